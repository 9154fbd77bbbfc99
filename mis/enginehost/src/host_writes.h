// Write requests for the engine host's objects, beside the reads of host_process.h:
// M-SET of the test class, M-CREATE and M-DELETE of the creatable class (host_creatable.h,
// a host started with -creatable), and a description of the event reports a host
// started with -events prints.
//
//   auto r = mgr.exchange(host.address(),
//                         hosttest::set_req({"a"}, {{hosttest::kReplace, kHostCountAttr,
//                         num(5)}}));
//   auto c = mgr.exchange(host.address(), hosttest::create_req({"x"}, hosttest::cr_required()));
//   auto d = mgr.exchange(host.address(), hosttest::delete_req({"x"}));
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "host_process.h"
#include "mis/OamNotif.h"
#include "mpa_test_support.h"

namespace hosttest {

inline Asn1Value num(long n) {
    Asn1Value v;
    v.encode_int(TAG_INT, n);
    return v;
}

inline Asn1Value octets(const std::string& s) {
    Asn1Value v;
    v.encode_octets(TAG_UNIV(4), reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}

inline Asn1Value int_set(std::initializer_list<long> ns) {
    Asn1Value v;
    v.start_construct(TAG_SET, 0);
    for (long n : ns) v.add_component(num(n));
    return v;
}

// Modify operators of M-SET; kNoOperator leaves the field out (replace).
enum ModOp { kNoOperator = -1, kReplace = 0, kAdd = 1, kRemove = 2, kSetToDefault = 3 };

struct Mod {
    int op;
    const char* attr;
    Asn1Value value;  // empty: none
};

// An M-SET of the host object named by `below_system` (the test class).
inline SetReq* set_req(const std::vector<std::string>& below_system, const std::vector<Mod>& mods,
                       MessSync sync = BEST_EFFORT) {
    auto* s = static_cast<SetReq*>(Message::new_message(MessType::SetReq));
    s->mode = CONFIRMED;
    s->sync = sync;
    s->oc = oid_value(TAG_CONT(0), kTestClass);
    s->oi = host_dn(below_system);
    s->mod_list.start_construct(TAG_CONT(12), 0);
    for (const Mod& m : mods) {
        Asn1Value item;
        item.start_construct(TAG_SEQ, 0);
        if (m.op >= 0) {
            Asn1Value op;
            op.encode_enum(TAG_CONT(2), m.op);
            item.add_component(op);
        }
        item.add_component(oid_value(TAG_CONT(0), m.attr));
        if (m.value) item.add_component(m.value);
        s->mod_list.add_component(item);
    }
    return s;
}

// The distinguished name [2] of an object of the creatable class: the system, then the
// names below it (each named by the creatable class's naming attribute).
inline Asn1Value cr_dn(const std::vector<std::string>& below_system) {
    Asn1Value dn = host_dn({});
    for (const std::string& n : below_system)
        dn.add_component(OamTree::rdn({CrClass::name_ava(n)}));
    return dn;
}

// {[0] id, value}, for the attribute list of an M-CREATE.
inline Asn1Value attribute(const char* id, const Asn1Value& v) {
    Asn1Value a;
    a.start_construct(TAG_SEQ, 0);
    a.add_component(oid_value(TAG_CONT(0), id));
    a.add_component(v);
    return a;
}
// The attributes a create of the creatable class must give: req 1, req2 2.
inline std::vector<Asn1Value> cr_required() {
    return {attribute(kCrReq, num(1)), attribute(kCrReq2, num(2))};
}

// An M-CREATE of the creatable class: `oi` names the instance (empty: the superior
// `sup` does), `ref` a reference object (empty: none).
inline CreateReq* create_req(const Asn1Value& oi, const std::vector<Asn1Value>& attrs,
                             const Asn1Value& sup = Asn1Value(),
                             const Asn1Value& ref = Asn1Value()) {
    auto* c = static_cast<CreateReq*>(Message::new_message(MessType::CreateReq));
    c->mode = CONFIRMED;
    c->oc = oid_value(TAG_CONT(0), kCrClass);
    c->oi = oi;
    c->superior_oi = sup;
    c->reference_oi = ref;
    if (!attrs.empty()) {
        c->attr_list.start_construct(TAG_CONT(7), 0);
        for (const Asn1Value& a : attrs) c->attr_list.add_component(a);
    }
    return c;
}

// An M-DELETE of the creatable class's object named by `below_system`.
inline DeleteReq* delete_req(const std::vector<std::string>& below_system) {
    auto* d = static_cast<DeleteReq*>(Message::new_message(MessType::DeleteReq));
    d->mode = CONFIRMED;
    d->oc = oid_value(TAG_CONT(0), kCrClass);
    d->oi = cr_dn(below_system);
    return d;
}

// A line of a host started with -events as "<kind> <object>", kind one of created,
// deleted, avc or other; then for a change the changes "<attr>:<old>><new> ...", for a
// creation with attributes "<attr>=<value> ..."; "?" for a line that is not a report.
inline std::string event_text(const std::string& line) {
    char type[512], oi[4096], info[8192];
    if (line.size() >= sizeof info ||
        std::sscanf(line.c_str(), "EVENT %511s %4095s %8191s", type, oi, info) != 3)
        return "?";
    Oid t;
    if (!mpatest::hex_value(type).decode_oid(t)) return "?";
    std::string s = t == objectCreationOid         ? "created"
                    : t == objectDeletionOid       ? "deleted"
                    : t == attributeValueChangeOid ? "avc"
                                                   : "other";
    s += " " + dn_text(mpatest::hex_value(oi));
    if (std::string(info) == "-") return s;
    // SEQUENCE { ENUMERATED source, SET OF ... }
    Asn1Value ev = mpatest::hex_value(info), src, list, change;
    ev.first_component(src);
    ev.next_component(src, list);
    if (t == objectCreationOid) {  // ... the attributes { id, value }
        for (bool more = list.first_component(change); more && change;
             more = list.next_component(change, change)) {
            Asn1Value id, v;
            change.first_component(id);
            change.next_component(id, v);
            s += " " + attr_name(id) + "=" + value_text(v);
        }
        return s;
    }
    if (t != attributeValueChangeOid) return s;
    // ... the changes { id, [1] old, [2] new }
    for (bool more = list.first_component(change); more && change;
         more = list.next_component(change, change)) {
        Asn1Value id, o, n, ov, nv;
        change.first_component(id);
        change.next_component(id, o);
        change.next_component(o, n);
        o.tagged_component(ov);
        n.tagged_component(nv);
        s += " " + attr_name(id) + ":" + value_text(ov) + ">" + value_text(nv);
    }
    return s;
}

}  // namespace hosttest
