// The requests a test manager sends (cmis_manager_test_support.h): confirmed M-CREATE,
// M-GET, M-SET, M-ACTION and M-DELETE for one object, and the names and values they carry.
//
//   using cmistest::Name;
//   Asn1Value oi = cmistest::dn({{kSystemId, "sys"}, {kSubsystemId, "VX-ZUZ"}});
//   mgr.exchange(port, cmistest::create_req(cls, oi, {{attr, cmistest::graphic("x")}}));
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pmi/Asn1Value.h"
#include "pmi/Message.h"
#include "pmi/Oid.h"

namespace cmistest {

inline Asn1Value oid_value(const Asn1Tag& tag, const char* dotted) {
    Asn1Value v;
    v.encode_oid(tag, Oid(dotted));
    return v;
}

inline Asn1Value graphic(const std::string& s, const Asn1Tag& tag = TAG_GRAPHSTR) {
    Asn1Value v;
    v.encode_octets(tag, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}

// An RDN of one AVA.
inline Asn1Value rdn(const char* attr, const Asn1Value& value) {
    Asn1Value set, ava;
    ava.start_construct(TAG_SEQ, 0);
    ava.add_component(oid_value(TAG_OID, attr));
    ava.add_component(value);
    set.start_construct(TAG_SET, 0);
    set.add_component(ava);
    return set;
}

// A distinguished name [2] whose RDNs are each one attribute with a GraphicString, in
// order (none: the root).
using Name = std::vector<std::pair<const char*, std::string>>;
inline Asn1Value dn(const Name& rdns) {
    Asn1Value v;
    v.start_construct(TAG_CONT(2), 0);
    for (const auto& r : rdns) v.add_component(rdn(r.first, graphic(r.second)));
    return v;
}

// An attribute and its value, of a create's list or a set's modifications.
struct Attr {
    const char* id;
    Asn1Value value;
};

// `oi` empty: the server names the object; with `superior`, `oi` names the superior the
// server names it below. No attributes: no attribute list.
inline CreateReq* create_req(const char* cls, const Asn1Value& oi, const std::vector<Attr>& attrs,
                             bool superior = false) {
    auto* c = static_cast<CreateReq*>(Message::new_message(MessType::CreateReq));
    c->mode = CONFIRMED;
    c->oc = oid_value(TAG_CONT(0), cls);
    if (oi) (superior ? c->superior_oi : c->oi) = oi;
    if (!attrs.empty()) {
        c->attr_list.start_construct(TAG_CONT(7), 0);
        for (const Attr& a : attrs) {
            Asn1Value e;
            e.start_construct(TAG_SEQ, 0);
            e.add_component(oid_value(TAG_CONT(0), a.id));
            e.add_component(a.value);
            c->attr_list.add_component(e);
        }
    }
    return c;
}

// No attributes named: all of them.
inline GetReq* get_req(const char* cls, const Asn1Value& oi, const std::vector<const char*>& attrs = {},
                       MessScope scope = MessScope()) {
    auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
    g->mode = CONFIRMED;
    g->oc = oid_value(TAG_CONT(0), cls);
    g->oi = oi;
    g->scope = scope;
    if (!attrs.empty()) {
        g->attr_id_list.start_construct(TAG_CONT(12), 0);
        for (const char* a : attrs) g->attr_id_list.add_component(oid_value(TAG_CONT(0), a));
    }
    return g;
}

// Replaces (op 0), adds (1) or removes (2) values, or sets to the default (3).
inline SetReq* set_req(const char* cls, const Asn1Value& oi, const std::vector<Attr>& attrs, long op = 0) {
    auto* s = static_cast<SetReq*>(Message::new_message(MessType::SetReq));
    s->mode = CONFIRMED;
    s->oc = oid_value(TAG_CONT(0), cls);
    s->oi = oi;
    s->mod_list.start_construct(TAG_CONT(12), 0);
    for (const Attr& a : attrs) {
        Asn1Value item, o;
        o.encode_enum(TAG_CONT(2), op);
        item.start_construct(TAG_SEQ, 0);
        item.add_component(o);
        item.add_component(oid_value(TAG_CONT(0), a.id));
        item.add_component(a.value);
        s->mod_list.add_component(item);
    }
    return s;
}

inline ActionReq* action_req(const char* cls, const Asn1Value& oi, const char* action, const Asn1Value& arg) {
    auto* a = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
    a->mode = CONFIRMED;
    a->oc = oid_value(TAG_CONT(0), cls);
    a->oi = oi;
    a->action_type = oid_value(TAG_CONT(2), action);
    a->action_info = arg;
    return a;
}

inline DeleteReq* delete_req(const char* cls, const Asn1Value& oi) {
    auto* d = static_cast<DeleteReq*>(Message::new_message(MessType::DeleteReq));
    d->mode = CONFIRMED;
    d->oc = oid_value(TAG_CONT(0), cls);
    d->oi = oi;
    return d;
}

}  // namespace cmistest
