// The name server's change notifications, applied to the AE-title cache.
#include <memory>

#include "pmi/AETCache.h"
#include "pmi/AETNames.h"
#include "pmi/Acse.h"
#include "pmi/CmipTrace.h"
#include "pmi/PMIException.h"

namespace {

// A missing value equals nothing, not even another missing one, so an update without its
// identifiers is refused.
bool same_value(const Asn1Value& a, const Asn1Value& b) {
    if (!a || !b) return false;
    return static_cast<DataUnit>(a) == static_cast<DataUnit>(b);
}

}  // namespace

void AETAppImpl::process_ns_event(Message* msg) {
    entry_changed(msg);
}

// Reads one side of a change: the title, the volatility and optional data. A primitive value gives
// false, while a component with bad parts throws. val changes only if data is present and not
// NULL.
bool AETAppImpl::parse_chg_comp(Asn1Value& value, Asn1Value& aet, AETNames::PersistType& vola,
                                DataUnit*& val) {
    if (!value.constructed()) return false;
    Asn1Value aet_asn, vola_asn, data_asn;
    value.first_component(aet_asn);
    if (aet_asn) value.next_component(aet_asn, vola_asn);
    aet = aet_asn;
    long v = 0;
    // An empty component ends up here too, because vola_asn is then never filled.
    if (!vola_asn || vola_asn.constructed() || !vola_asn.decode_int(v))
        pmi_throw_failed_invalid("vola_asn.decode_int((I32 &)vola)", __FILE__, __LINE__);
    vola = static_cast<AETNames::PersistType>(v);
    value.next_component(vola_asn, data_asn);
    if (data_asn && data_asn.tag() != TAG_NULL) {
        auto p_val = std::make_unique<DataUnit>();
        if (data_asn.constructed() || !data_asn.decode_octets(*p_val))
            pmi_throw_failed_invalid("data_asn.decode_octets(*p_val)", __FILE__, __LINE__);
        *p_val = p_val->copy();
        // A second component with the same tag would otherwise leak the first value. The new one
        // stays in its unique_ptr until this point, so a failed decode frees it and leaves val
        // intact.
        delete val;
        val = p_val.release();
    }
    return true;
}

bool AETAppImpl::parse_chg_info(Asn1Value& chgdef, Asn1Value& aet,
                                AETNames::PersistType& oldvola, AETNames::PersistType& newvola,
                                DataUnit*& oldval, DataUnit*& newval) {
    oldval = nullptr;
    newval = nullptr;
    if (!chgdef.constructed()) return false;
    Asn1Value first;
    chgdef.first_component(first);
    if (!first || !first.constructed()) return false;
    Asn1Value comp;
    first.first_component(comp);
    // Position 0 is passed over and only the next two are read: tag [1] fills the old side, [2]
    // the new one. When both are present, aet is the title of the later one.
    for (int i = 0; i < 3 && comp; ++i) {
        if (i > 0) {
            if (comp.tag() == TAG_CONT(1)) {
                if (!parse_chg_comp(comp, aet, oldvola, oldval))
                    pmi_throw_failed_invalid("parse_chg_comp(comp, aet, oldvola, oldval)",
                                             __FILE__, __LINE__);
            } else if (comp.tag() == TAG_CONT(2)) {
                if (!parse_chg_comp(comp, aet, newvola, newval))
                    pmi_throw_failed_invalid("parse_chg_comp(comp, aet, newvola, newval)",
                                             __FILE__, __LINE__);
            }
        }
        first.next_component(comp, comp);
    }
    return true;
}

void AETAppImpl::entry_changed(Message* msg) {
    // Only the name server's update action on its own object changes the cache.
    auto* req = (msg && msg->type() == MessType::ActionReq) ? static_cast<ActionReq*>(msg) : nullptr;
    if (!req || !same_value(req->action_type, ns_update_aet_action) ||
        !same_value(req->oc, ns_oc) || !same_value(req->oi, ns_oi))
        pmi_throw_failed_invalid("msg is an update of the name server's object", __FILE__,
                                 __LINE__);

    cmip_info.print("NS-entry_changed>> count=%d, high=%d, low=%d\n", AETCache::get_num_entries(),
                    AETCache::get_high_number(), AETCache::get_low_number());
    msg->print(cmip_debug);

    const Asn1Value& info = req->action_info;
    Asn1Value chgdef;
    if (info && info.constructed()) info.first_component(chgdef);
    for (int i = 0; i < 3 && chgdef; ++i) {
        // Stepping on before the work means that a continue below moves to the next component
        // instead of meeting the same one again.
        Asn1Value current = chgdef;
        info.next_component(current, chgdef);
        if (current.tag() != TAG_SET) continue;

        Asn1Value aet_asn;
        AETNames::PersistType oldvola = 0, newvola = 0;
        DataUnit* oldp = nullptr;
        DataUnit* newp = nullptr;
        bool ok;
        // The old value may already be allocated when the new one throws, and the outputs are raw
        // pointers, so they have to be freed by hand here.
        try {
            ok = parse_chg_info(current, aet_asn, oldvola, newvola, oldp, newp);
        } catch (...) {
            delete oldp;
            delete newp;
            throw;
        }
        std::unique_ptr<DataUnit> oldval(oldp), newval(newp);
        if (!ok)
            pmi_throw_failed_invalid("parse_chg_info(chgdef, aet_asn, oldvola, newvola, oldval, newval)",
                                     __FILE__, __LINE__);
        Oid aet;
        if (!aet_asn || aet_asn.tag() != TAG_OID || aet_asn.constructed() || !aet_asn.decode_oid(aet))
            pmi_throw_failed_invalid("aet_asn.decode_oid(aet)", __FILE__, __LINE__);
        if (aet.size() == 0) continue;
        aet.num_ids();  // InvalidX for a malformed title
        // The copy gives the title its own bytes, because a cache entry made from it can outlive
        // the message.
        aet = Oid(aet.copy());

        cmip_info.print("NS-entry_changed: ");
        // The kind of change follows from which values came: old and new mean update, new alone
        // means add, and anything else, even neither, means delete.
        if (oldval && newval) {
            cmip_info.print("Update");
            // An update for a title that is not cached adds nothing.
            if (AETCache* e = AETCache::lookup(aet)) e->replace_data(*newval);
        } else if (newval) {
            cmip_info.print("Add");
            try {
                new AETCache(aet, *newval, newvola);
            } catch (ExceptionType* x) {
                // Only a full cache is tolerated; any other failure goes on to the caller.
                if (x->type() != ResourceLimXValue) throw;
                delete x;
                cmip_error.print("NS-entry_changed: the AE-title cache is full; Add dropped\n");
            }
        } else {
            cmip_info.print("Delete");
            AETCache::forget(aet);
            if (oldval) {
                Asn1Value old(*oldval);
                if (old && old.tag() == TAG_SEQ && old.constructed()) {
                    Asn1Value entity, second, agent;
                    old.first_component(entity);
                    if (entity) old.next_component(entity, second);
                    if (second) {
                        // In the old value the agent comes second if its tag is [2] or [4]. Tag
                        // [0] or [1] marks another part in between, so the agent is then taken
                        // from the one after it.
                        Asn1Tag t = second.tag();
                        if (t == TAG_CONT(2) || t == TAG_CONT(4))
                            agent = second;
                        else if (t == TAG_CONT(0) || t == TAG_CONT(1))
                            old.next_component(second, agent);
                    }
                    DataUnit key = AETCache::agent_key(agent);
                    // With an empty key there is no agent record to remove.
                    if (key.size()) AETCache::agents().destroy(&key);
                }
            }
        }
        cmip_info.print(" aet ");
        aet.print(cmip_info);  // the dotted title and a newline
    }
    cmip_info.print("NS-entry_changed<< count=%d, high=%d, low=%d\n", AETCache::get_num_entries(),
                    AETCache::get_high_number(), AETCache::get_low_number());
}
