// The stand-in's event distribution module (mis_eds.h): the object "EDRManager" that takes
// the ZUZ server's forwarding entries, and the entries that send events on.
#include "mis_eds.h"

#include <cstdio>
#include <tuple>

#include "mis/EdsMsg.h"
#include "mis/EdsSchedule.h"
#include "mis_store.h"
#include "pmi/Debug.h"
#include "pmi/PMIException.h"

namespace mis {

// Keeps a table of forwarding entries and answers which destinations an event goes to. Action
// messages are decoded and checked, then stored, merged or erased under a key of discriminator
// name and target octets. For an event, the table judges the filter of an entry first and its
// schedule second, and collects the destinations as BER octets. Switching to a backup changes the
// destination of the matching entries and builds a report event for the caller to send. Names and
// titles are compared by their encoded octets throughout, so two spellings of one value with
// different tags do not match.
const char* const kEdrManagerNamingAttr = "1.3.6.1.4.1.32473.2.2.2.279.7.1";
const char* const kEdrManagerClass = "1.3.6.1.4.1.32473.2.2.2.279.3.1";
const char* const kEfdClass = "2.9.3.2.3.4";
const char* const kActiveDestinationAttr = "2.9.3.2.7.49";
const char* const kActiveDestinationReport = "1.3.6.1.4.1.32473.2.2.2.1.105.10.1";

namespace {

// Copies by length, not up to a terminator, since BER octets may contain zero bytes.
std::string bytes(const DataUnit& d) {
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)), d.size());
}

bool is_null(const Asn1Value& v) {
    return v && !v.constructed() && v.tag() == TAG_NULL;
}

// The value whose BER the octets are (undefined when they hold none).
Asn1Value value_of_ber(const std::string& octets) {
    if (octets.empty()) return Asn1Value();
    try {
        // The DataUnit is built over the string's buffer, so it is copied before the value is made
        // from it.
        Asn1Value v(DataUnit(octets.size(), reinterpret_cast<const unsigned char*>(octets.data())).copy());
        return v;
    } catch (ExceptionType* x) {
        // The exceptions caught here arrive as pointers, so the handler has to delete them.
        delete x;
        return Asn1Value();
    }
}

// The text value of a name's last RDN ("" when it has none).
std::string last_rdn_text(const Asn1Value& dn) {
    try {
        Asn1Value rdn, last, ava, id, val;
        // The same variable is both cursor and result: each step asks for the component after rdn
        // and stores it back in rdn.
        for (bool more = dn.constructed() && dn.first_component(rdn); more && rdn; more = dn.next_component(rdn, rdn))
            last = rdn;
        std::string out;
        // Reads the first id and value pair of the last RDN; any further pairs in that RDN are
        // ignored.
        if (last && last.constructed() && last.first_component(ava) && ava && ava.constructed() &&
            ava.first_component(id) && id && ava.next_component(id, val) && val && value_text(val, out))
            return out;
    } catch (ExceptionType* x) {
        delete x;
    }
    return "";
}

// The backup destinations' BER octets, from the [94] list.
bool backup_titles(const Asn1Value& list, std::vector<std::string>& out, std::string& why) {
    // On failure out is left as it was, because it is cleared after the list has been unpacked.
    AddressArray a;
    if (!EDSMessageIf::unpack_backups(list, a)) {
        why = "malformed backup destinations";
        return false;
    }
    out.clear();
    for (const Address& d : a) out.push_back(bytes(d.aval));
    return true;
}

// The unpacked arrays are thrown away: this is a check at the door, and the entry keeps the
// encoded lists, which available() hands to the schedule code.
bool schedule_lists_ok(const Asn1Value& intervals, const Asn1Value& weekmask, std::string& why) {
    IntervalArray ia;
    WeekMaskArray wa;
    if (!EDSMessageIf::unpack_intervals(intervals, ia)) {
        why = "malformed intervals";
        return false;
    }
    if (!EDSMessageIf::unpack_weekmask(weekmask, wa)) {
        why = "malformed week mask";
        return false;
    }
    return true;
}

}  // namespace

// Both branches give BER octets of a title: the active value is encoded here, while the target
// address already carries the encoding. That lets takers() compare them in one set.
std::string EdsEntry::destination() const {
    if (active) return ber(active);
    return bytes(target.aval);
}

bool EdsEntry::available() const {
    Asn1Value start, stop;
    try {
        // Without a duration both bounds stay undefined, and with a start alone just the stop
        // does.
        if (duration && duration.constructed() && duration.first_component(start) && start)
            duration.next_component(start, stop);
    } catch (ExceptionType* x) {
        delete x;
        // A duration that cannot be read closes the entry instead of leaving it open without
        // bounds.
        return false;
    }
    PMIException scope;
    return eds_is_available(start, stop, intervals, weekmask);
}

// Expects exactly two RDNs in this order, subsystem then manager, in a name that is not rooted; a
// full name that still begins with the system has three and is no match.
bool EdsTable::is_manager(const Name& n) {
    if (n.rooted || n.rdns.size() != 2) return false;
    static const std::string subsystem = ber(rdn(kSubsystemIdAttr, text_value("VX-MIS")));
    static const std::string manager = ber(rdn(kEdrManagerNamingAttr, text_value("EDRManager")));
    return ber(n.rdns[0]) == subsystem && ber(n.rdns[1]) == manager;
}

// All decoding and checking comes before the first write to an entry, so a refused message leaves
// the table as it was. Every path that returns false sets why and counts in refused.
bool EdsTable::apply(const ActionReq& r, std::string& why) {
    PMIException scope;
    EdsMessageType kind = EDSMessageIf::message_type(&r);
    Asn1Value filter, user, gateway, duration, intervals, weekmask, backups, efd, active;
    Address target;
    bool ok = false;
    switch (kind) {
        case EDS_ADD_MSG:
            ok = EDSMessageIf::decode_add_info(r.action_info, filter, user, target, gateway, duration, intervals,
                                               weekmask, backups, efd, active);
            break;
        case EDS_CHANGE_MSG:
        case EDS_DELETE_MSG:
            // This form carries no gateway and no active destination, so those two stay undefined
            // and a change message cannot alter them directly.
            ok = EDSMessageIf::decode_info(r.action_info, filter, user, target, duration, intervals, weekmask,
                                           backups, efd);
            break;
        default:
            why = "not an entry message";
            ++refused;
            return false;
    }
    if (!ok) {
        why = "malformed entry information";
        ++refused;
        return false;
    }
    std::vector<std::string> titles;
    if ((backups && !backup_titles(backups, titles, why)) || !schedule_lists_ok(intervals, weekmask, why)) {
        ++refused;
        return false;
    }
    // One discriminator with three targets makes three entries, and a change or delete reaches
    // just the one whose target it names.
    Key key{ber(efd), bytes(target.aval)};
    auto it = entries_.find(key);
    if (kind == EDS_ADD_MSG) {
        // The bound applies to new keys alone: with 10000 entries held, an add for a known key
        // still replaces its entry.
        if (it == entries_.end() && entries_.size() >= kMaxEntries) {
            why = "entry table full";
            ++refused;
            return false;
        }
        // An add starts from an empty entry and does not merge: fields missing from the message
        // are lost from the old entry, as is an active destination set by switch_backup().
        EdsEntry e;
        e.efd_name = efd;
        e.target = target.copy();
        e.filter = filter;
        e.user = user;
        e.gateway = gateway;
        e.duration = duration;
        e.intervals = intervals;
        e.weekmask = weekmask;
        e.backups = backups;
        e.backup_titles = titles;
        // The active destination is one of the backups, or none.
        if (active && backups) e.active = active;
        entries_[key] = std::move(e);
        return true;
    }
    if (it == entries_.end()) {
        why = "no such entry";
        ++refused;
        return false;
    }
    if (kind == EDS_DELETE_MSG) {
        entries_.erase(it);
        return true;
    }
    EdsEntry& e = it->second;
    // A change of filter comes as the pair [0] { old, new }.
    if (filter.tag() == TAG_CONT(0) && filter.constructed()) {
        Asn1Value old, nf;
        try {
            // The old filter is read to step on to the new one; it is not compared with the filter
            // the entry holds.
            if (!filter.first_component(old) || !old || !filter.next_component(old, nf) || !nf) nf = Asn1Value();
        } catch (ExceptionType* x) {
            delete x;
            nf = Asn1Value();
        }
        // This refusal has to come before the assignments below, or a bad message would leave the
        // entry half changed.
        if (!nf) {
            why = "malformed filter pair";
            ++refused;
            return false;
        }
        e.filter = nf;
    }
    // An absent field means "keep", so a change can replace these values but not remove them.
    if (user) e.user = user;
    if (duration) e.duration = duration;
    if (intervals) e.intervals = intervals;
    if (weekmask) e.weekmask = weekmask;
    if (backups) {
        e.backups = backups;
        e.backup_titles = titles;
        // An active destination that is no longer a backup gives way to the target.
        bool still = false;
        for (const std::string& b : titles) still = still || (e.active && b == ber(e.active));
        // With B active and the list going from {A, B} to {A, C}, no title matches, active is
        // cleared and destination() falls back to the target. With {B, C} it would stay.
        if (!still) e.active = Asn1Value();
    }
    return true;
}

// The result is a set, so a destination named by several accepting entries gets the event once.
std::set<std::string> EdsTable::takers(const ValueOf& value_of_event, const TypeOf& type_of_attr) {
    std::set<std::string> out;
    // Every entry asks about the same few fields of one event: each is looked up once.
    std::vector<std::pair<Oid, Asn1Value>> values;
    std::vector<std::tuple<Oid, Asn1Type, bool>> types;
    const ValueOf value_of = [&](const Oid& id) {
        for (const auto& [k, v] : values)
            if (k == id) return v;
        // An undefined answer is remembered too, so a field the event lacks is not looked up
        // again.
        values.emplace_back(id, value_of_event(id));
        return values.back().second;
    };
    const TypeOf type_of = [&](const Oid& id, bool& is_set) {
        for (const auto& [k, t, s] : types)
            if (k == id) {
                is_set = s;
                return t;
            }
        // Starts as false so that the flag has a definite value even if the lookup does not set
        // it.
        bool set = false;
        Asn1Type t = type_of_attr(id, set);
        types.emplace_back(id, t, set);
        is_set = set;
        return t;
    };
    // Results depend on the event, so this memory lasts for one call. Its key is the filter's
    // encoding, which also lets different discriminators with equal filters share a result.
    std::map<std::string, FilterResult> judged;
    for (auto& [key, e] : entries_) {
        std::string dest = e.destination();
        // A destination already chosen is skipped before its filter and schedule are looked at, so
        // such entries add nothing to the counters.
        if (dest.empty() || out.count(dest)) continue;
        if (e.filter && !is_null(e.filter)) {
            // The entries of one discriminator share its filter: each filter is judged once.
            std::string f = ber(e.filter);
            auto known = judged.find(f);
            FilterResult fr = known != judged.end() ? known->second
                                                    : judged.emplace(f, evaluate_filter(e.filter, value_of, type_of)).first->second;
            if (fr != FR_TRUE) {
                // Counted per entry, even when the result came from judged: three entries sharing
                // one failing filter add 3.
                if (fr != FR_FALSE) ++filter_failures;
                continue;
            }
        }
        // Asked after the filter, so unavailable_skips counts events that the entry would
        // otherwise have taken.
        if (!e.available()) {
            ++unavailable_skips;
            continue;
        }
        out.insert(dest);
    }
    return out;
}

// The target is the one from the entry's key, not its active destination. The pointer holds until
// the entry is erased; an add for the same key changes the entry behind it.
const EdsEntry* EdsTable::find(const std::string& efd_ber, const std::string& target) const {
    auto it = entries_.find(Key{efd_ber, target});
    return it == entries_.end() ? nullptr : &it->second;
}

bool EdsTable::switch_backup(const std::string& efd, long n, MessagePtr& report, std::string& why) {
    std::string octets;
    // The argument may be hex of the encoded name or plain text. Text such as "ab" is also valid
    // hex, so both readings are tried on each entry.
    bool by_ber = unhex(efd, octets) && !octets.empty();
    std::vector<EdsEntry*> hits;
    for (auto& [key, e] : entries_)
        if ((by_ber && key.first == octets) || (!efd.empty() && last_rdn_text(e.efd_name) == efd)) hits.push_back(&e);
    if (hits.empty()) {
        why = "no entry of " + efd;
        return false;
    }
    // The first match in key order decides whether n is valid and which old and new destinations
    // the report names.
    EdsEntry& first = *hits.front();
    // n counts from 1: with two backups, 2 selects backup_titles[1] and 3 is refused. Testing n <
    // 1 first keeps a negative number out of the unsigned cast.
    if (n < 1 || static_cast<size_t>(n) > first.backup_titles.size()) {
        why = "no backup destination " + std::to_string(n) + " (" + std::to_string(first.backup_titles.size()) +
              " known)";
        return false;
    }
    Asn1Value old_dest = first.active ? first.active : value_of_ber(bytes(first.target.aval));
    Asn1Value new_dest = value_of_ber(first.backup_titles[n - 1]);
    // Checked before the loop below, so an unreadable title switches no entry.
    if (!new_dest) {
        why = "backup destination " + std::to_string(n) + " is no value";
        return false;
    }
    // Matching entries may hold lists of different lengths; one with fewer than n backups keeps
    // its present destination.
    for (EdsEntry* e : hits)
        if (static_cast<size_t>(n) <= e->backup_titles.size()) e->active = value_of_ber(e->backup_titles[n - 1]);
    report = active_destination_report(first.efd_name, old_dest, new_dest);
    if (!report) {
        why = "report not made";
        return false;
    }
    return true;
}

std::string EdsTable::describe() const {
    std::string out;
    for (const auto& [key, e] : entries_) {
        // -1 is printed when the field is absent or could not be decoded.
        long flags = -1, gw = -1;
        try {
            Asn1Value f;
            if (e.user && e.user.constructed() && e.user.first_component(f) && f) f.decode_int(flags);
            if (e.gateway && !e.gateway.constructed()) e.gateway.decode_enum(gw);
        } catch (ExceptionType* x) {
            delete x;
        }
        std::string name = last_rdn_text(e.efd_name);
        out += "entry " + (name.empty() ? std::string("-") : name) + " efd " + hex(key.first) + " target " +
               hex(key.second) + " active " + (e.active ? hex(ber(e.active)) : std::string("-")) + " backups " +
               std::to_string(e.backup_titles.size()) + " flags " + std::to_string(flags) + " gateway " +
               std::to_string(gw) + " filter " + (e.filter ? hex(ber(e.filter)) : std::string("-")) +
               " schedule " + (e.duration || e.intervals || e.weekmask ? "yes" : "no") + " available " +
               (e.available() ? "1" : "0") + "\n";
    }
    return out;
}

MessagePtr active_destination_report(const Asn1Value& efd_name, const Asn1Value& old_dest,
                                     const Asn1Value& new_dest) {
    auto* e = static_cast<EventReq*>(Message::new_message(MessType::EventReq));
    // Ownership passes to p at once, so the message is released on every way out that does not
    // return it.
    MessagePtr p(e);
    if (!e) return p;
    try {
        e->mode = UNCONFIRMED;
        e->oc = oid_value(TAG_CONT(0), kEfdClass);
        e->oi = efd_name;
        e->event_type = oid_value(TAG_CONT(6), kActiveDestinationReport);
        e->event_time = time_now();
        Asn1Value id = oid_value(TAG_CONT(0), kActiveDestinationAttr);
        Asn1Value source = enum_value(1), ids, defs, def, oldw, neww, info;
        // The information is built from the inside out as { source, [1] { id }, SET { { id, [1]
        // old, [2] new } } }.
        ids.start_construct(TAG_CONT(1), 0);
        ids.add_component(id);
        def.start_construct(TAG_SEQ, 0);
        def.add_component(id);
        // An undefined old destination is left out; the distinct tags [1] and [2] still tell a
        // reader which value is present.
        if (old_dest) {
            oldw.make_explicit_tagged(TAG_CONT(1), old_dest, 0);
            def.add_component(oldw);
        }
        // Explicit tagging wraps the title, so its own tag and octets remain whole inside the
        // report.
        neww.make_explicit_tagged(TAG_CONT(2), new_dest, 0);
        def.add_component(neww);
        defs.start_construct(TAG_SET, 0);
        defs.add_component(def);
        info.start_construct(TAG_SEQ, 0);
        info.add_component(source);
        info.add_component(ids);
        info.add_component(defs);
        e->event_info = info;
    } catch (ExceptionType* x) {
        delete x;
        return MessagePtr();
    }
    return p;
}

}  // namespace mis
