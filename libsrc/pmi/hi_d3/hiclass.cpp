// Class bodies: the class value requests carry and the class description, fetched once
// from the metadata repository through the platform's association.
#include <string>

#include "pmi/Asn1Tag.h"
#include "pmi/Debug.h"
#include "pmi/hi_d3.h"

namespace {

constexpr unsigned long kClassFlags = FV_TRANSLATE_NAMES | FV_OMIT_ANYTYPES;

// The class value of the notation; empty when it cannot be read, with the reason the
// parse gave in `why` when it gave one.
Asn1Value parse_class(const std::string& text, std::string& why) {
    try {
        return oc_type.determine_real_val(oc_type.parse_value(DataUnit(), text.c_str(), kClassFlags), false,
                                          kClassFlags);
    } catch (ExceptionType* e) {
        why = e->reason() ? e->reason() : e->name();
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        delete e;
        return Asn1Value();
    }
}

// A class value from its notation, or from a label alone (its global form); empty, with
// the reason, when neither reads.
Asn1Value class_of(const std::string& text, std::string& why) {
    init_name_types();
    if (!oc_type) {
        why = "the platform has not connected yet (no class can be read before)";
        return Asn1Value();
    }
    Asn1Value v = parse_class(text, why);
    if (v) return v;
    std::string again;
    v = parse_class("globalForm:" + text, again);
    if (!v && why.empty()) why = again;
    return v;
}

// The failure of a class that cannot be read: the TimeoutX of a look-up that ran out
// since `since` began (the repository did not answer in time), else the class unknown,
// with the reason its notation gave.
ExceptionType* class_failure(const LookupExpiry& since, const std::string& name, const std::string& why) {
    return since.outcome(hi_exc_text<ProcessFailX>("Unknown object class \"" + name +
                                                   "\": " + (why.empty() ? "the repository does not know it" : why)));
}

HiClassData* make_class(const DataUnit& key, Platform& p) {
    return new D3HiClassData(key, p);
}
const bool installed = (hi_set_class_maker(&make_class), true);

}  // namespace

D3HiClassData::D3HiClassData(const DataUnit& name, Platform& p) : HiClassData(name, p) {
    (void)installed;
    const LookupExpiry since;
    std::string why;
    class_value = class_of(hi_str(name), why);
    if (!class_value) throw class_failure(since, hi_str(name), why);
}

D3HiClassData::~D3HiClassData() {}

Asn1Value D3HiClassData::oc() {
    std::lock_guard<std::recursive_mutex> l(lock_);
    snab_data();
    return class_value.copy();
}

void D3HiClassData::load_attr_info(ImageData*) {
    // Under the body's lock, as oc: concurrent first uses wait for one fetch.
    std::lock_guard<std::recursive_mutex> l(lock_);
    snab_data();
}

void D3HiClassData::load_attr_info() {
    std::lock_guard<std::recursive_mutex> l(lock_);
    snab_data();
    DataUnitArray ids(names.size);
    const LookupExpiry since;
    for (unsigned long i = 0; i < names.size; ++i) {
        if (names[i].size() == 0) continue;
        std::string why;
        Asn1Value v = class_of(hi_str(names[i]), why);
        Oid oid;
        if (!v || !v.decode_oid(oid)) throw class_failure(since, hi_str(names[i]), why);
        char buf[512];
        oid.format(buf, sizeof buf);
        ids[i] = DataUnit(buf).copy();
    }
    oids = ids;
}

void D3HiClassData::snab_data() {
    std::lock_guard<std::recursive_mutex> l(lock_);
    if (fetched) return;
    auto* d = dynamic_cast<D3PlatformData*>(platform.body());
    if (!when_list_vars[10] || !d) {
        really_snab_data();
        return;
    }
    CurrentEvent ev(new D3CurrentEventData(platform, nullptr));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    ev.set_name(DataUnit::printf(hi_text(130), hi_str(name()).c_str()));
#pragma GCC diagnostic pop
    d->when_list.dispatch(DataUnit("WAIT"), ev);
    really_snab_data();
    ev.set_name(DataUnit(""));
    d->when_list.dispatch(DataUnit("WAIT"), ev);
}

void D3HiClassData::really_snab_data() {
    Oid oid;
    if (!class_value.decode_oid(oid))
        throw hi_exc_text<InvalidX>("The object class " + hi_str(name()) + " is no object identifier");
    init_mirel3g_types(platform);
    auto* sap = static_cast<MessageSAP*>(platform.get_raw_sap());
    if (!sap) throw hi_not_connected();
    // Inside a call that gave its look-ups a time, the description waits what is left of
    // it (nothing is sent once it has run out); outside one the platform's DEFAULT_TIMEOUT.
    double wait = platform.body()->default_timeout;
    if (LookupTimeout::left(wait) && !(wait > 0))
        throw LookupExpiry::note(LookupExpiry::named_wait(wait));
    auto* m = new ActionReq;
    m->oc = mdr_oc;
    m->oi = mdr_oi;
    m->action_type = class_info_action;
    m->action_info.encode_oid(TAG_OID, oid);
    m->mode = CONFIRMED;
    MessagePtr r;
    try {
        r = hi_d3_exchange(sap, m, wait, d3_sap_gone, false);
    } catch (TimeoutX* e) {
        delete e;
        throw LookupExpiry::note(LookupExpiry::named_wait(wait));
    }
    try {
        if (!r)
            throw hi_exc_text<ProcessFailX>("No description of the object class " + hi_str(name()) +
                                            " came from the repository");
        if (r->type() != MessType::ActionRes)
            throw hi_exc<InvalidX>(131, hi_msg_type_text(static_cast<int>(r->type())));
        Asn1Value reply = static_cast<ActionRes*>(r.get())->action_reply;
        parse_objectclass(reply);
        scavenge_objectclass(reply);
        fetched = true;
    } catch (ExceptionType* e) {
        hi_error.print("Caught %s in callback: %s\n", e->name(), e->reason());
        delete e;
    }
}

void D3HiClassData::parse_objectclass(const Asn1Value& reply) {
    if (!reply || reply.tag() != TAG_SEQ) return;
    Asn1Value id, labels, attrs;
    if (!reply.first_component(id) || !reply.next_component(id, labels) || !reply.next_component(labels, attrs) ||
        !attrs || attrs.tag() != TAG_SEQ)
        return;
    std::vector<DataUnit> got;
    Asn1Value attr;
    for (bool more = attrs.first_component(attr); more && attr; more = attrs.next_component(attr, attr)) {
        Asn1Value aid, alabels;
        Oid o;
        if (attr.tag() != TAG_SEQ || !attr.first_component(aid) || aid.tag() != TAG_CONT(0) || !aid.decode_oid(o) ||
            !attr.next_component(aid, alabels) || !alabels || alabels.tag() != TAG_SEQ)
            continue;
        DataUnit name;
        Asn1Value entry;
        for (bool m = alabels.first_component(entry); m && entry; m = alabels.next_component(entry, entry)) {
            Asn1Value doc, label;
            DataUnit dd, ld;
            if (entry.tag() == TAG_SEQ && entry.first_component(doc) && doc.tag() == TAG_CONT(0) &&
                entry.next_component(doc, label) && label.tag() == TAG_CONT(1) && doc.decode_octets(dd) &&
                label.decode_octets(ld)) {
                name = hi_du("\"" + hi_str(dd) + "\":" + hi_str(ld));
                break;
            }
        }
        if (name.size()) got.push_back(name);  // an entry without a well-formed label is skipped
    }
    DataUnitArray n(got.size());
    for (size_t i = 0; i < got.size(); ++i) n[i] = got[i];
    names = n;
}
