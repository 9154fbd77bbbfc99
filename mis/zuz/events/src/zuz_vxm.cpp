// Raw events from vx_mis, the issue of the server's own event reports, and the helpers
// for event contents.
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>

#include "asn1_walk.h"
#include "mis/OmniSieve.h"
#include "mis/Repository.h"
#include "mis/ZuzVxm.h"
#include "pmi/Asn1Tag.h"
#include "pmi/MessageSAP.h"
#include "pmi/PMIException.h"
#include "pmi/Waiter.h"

// Brings events to the active sieves by two roads. zuz_raw_event_cb offers a copy of a received
// report and sends nothing; issue_evr offers the server's own report itself and then sends it
// through raw_sap, which must be set beforehand. Both roads find the notification template by
// event type first and drop whatever errors the sieves raise. The remaining helpers compare object
// instances, build and pick apart event contents, and keep a registry of destinations by address.
MessageSAP* raw_sap = nullptr;

Debug zuz_info("zuz_info", 0, stderr);

const Oid ClearOperatorOid("1.3.6.1.4.1.32473.2.2.2.16.7.7");

bool sieve_oid_of(const Asn1Value& v, Oid& out);

// ---------------------------------------------------------------------------

NotificationRepository* find_notification_info(EventReq* ev) {
    if (!ev) return nullptr;
    Oid type;
    // A localForm or missing type has no OID and so no template. Callers pass the null on to the
    // sieves, which then cannot resolve mapped attributes.
    if (!sieve_oid_of(ev->event_type, type)) return nullptr;
    try {
        return NotificationRepository::retrieve(type);
    } catch (ExceptionType* e) {
        delete e;
        return nullptr;
    }
}

void zuz_raw_event_cb(void*, void* event) {
    PMIException scope;
    // Declared outside the try so that the copy is released below on every path, including after
    // an exception.
    EventReq* copy = nullptr;
    try {
        CurrentEvent ev(event);
        auto* received = static_cast<Message*>(ev.get_message());
        // Only an event report carries the fields the sieves look at.
        if (received && received->type() == MessType::EventReq) {
            // Sieves may change the event they are offered. They all share this one copy, so a
            // later sieve sees an earlier one's changes, while the received message stays as it
            // came.
            copy = static_cast<EventReq*>(received->dup());
            if (copy) {
                NotificationRepository* notif = find_notification_info(copy);
                offer_to_active_sieves(copy, notif, zuz_info,
                                       "zuz rcv: Omni sieve list contains %d sieves \n",
                                       "zuz receive: check_sieve did not send\n");
            }
        }
    } catch (ExceptionType* e) {
        delete e;
    }
    // Drops errors that were set but not thrown; the callback reports nothing to its caller.
    scope.set(nullptr);
    Message::delete_message(copy);
}

// ---------------------------------------------------------------------------
// issue_evr

namespace {

// The pointer lives inside the function, so it is initialised before its first use, even if that
// happens during static initialisation. Null selects issue_evr_default.
IssueEvrFunc& installed() {
    static IssueEvrFunc f = nullptr;
    return f;
}

}  // namespace

bool issue_evr(Message* m) {
    IssueEvrFunc f = installed();
    return f ? f(m) : issue_evr_default(m);
}

// Returns the previous function so that a caller can put it back later. A null result means the
// default was in use, and passing null restores it.
IssueEvrFunc set_issue_evr(IssueEvrFunc f) {
    IssueEvrFunc old = installed();
    installed() = f;
    return old;
}

// On true the message has been handed to raw_sap; on false the caller still owns it and an
// exception is pending.
bool issue_evr_default(Message* mp) {
    if (!raw_sap) {
        if (cur_except == NoException)
            PMIException::top()->set(
                new ProcessFailX("Failed \"sap\" in %s line %d", "zuz_vxm", __LINE__));
        return false;
    }
    if (!mp || mp->type() != MessType::EventReq) {
        if (cur_except == NoException)
            PMIException::top()->set(new InvalidX(
                "Failed \"mp->type() == EventReq\" in %s line %d", "zuz_vxm", __LINE__));
        return false;
    }
    // The id is assigned before the sieves run, so they see the report with the id it is sent
    // under.
    mp->id = static_cast<int32_t>(raw_sap->new_id());
    {
        // Sieves come before the send because a successful send gives the message away. Their
        // errors stay in this scope, so a failing sieve cannot stop the report from going out.
        PMIException scope;
        try {
            auto* ev = static_cast<EventReq*>(mp);
            NotificationRepository* notif = find_notification_info(ev);
            offer_to_active_sieves(ev, notif, zuz_info,
                                   "zuz issue evr: Omni sieve list contains %d sieves \n",
                                   "zuz issue evr: check_sieve did not send\n");
        } catch (ExceptionType* e) {
            delete e;
        }
        scope.set(nullptr);
    }
    // Holds the send error beyond the inner scope, which drops its own exception when it is
    // cleared. That is why a copy is taken, to be set on the caller's scope at the end.
    ExceptionType* failure = nullptr;
    {
        PMIException scope;
        try {
            // A send that returns false may have set its own error, which is then kept. NoSuchX
            // fills in only where there is none.
            if (!raw_sap->send(mp, MessageSAP::NO_BLOCK_LIMIT) &&
                static_cast<ExceptionValue>(scope) == NoException)
                scope.set(new NoSuchX("Failed \"sap->send(mp)\" in %s line %d", "zuz_vxm",
                                      __LINE__));
        } catch (ExceptionType* e) {
            scope.set(e);
        }
        if (static_cast<ExceptionValue>(scope) != NoException)
            failure = scope.get() ? scope.get()->copy() : new NoSuchX();
        scope.set(nullptr);
    }
    if (!failure) return true;
    PMIException::top()->set(failure);
    return false;
}

// ---------------------------------------------------------------------------
// Object-instance comparison

namespace {

// Compares whole encodings, so tag and length count as well as content.
bool same_encoding(const Asn1Value& a, const Asn1Value& b) {
    return DataUnit(a) == DataUnit(b);
}

// Compares the components of `plain` with those of the distinguished name `dn` from its
// second on. `dn_first`: the name is the first argument of chk_log_oi, whose running out
// after a compared pair then still counts as a match.
bool compare_without_first_rdn(const Asn1Value& plain, const Asn1Value& dn, bool dn_first) {
    Asn1Value p, d, dn_next;
    // Example: plain {r2, r3} against name {r1, r2, r3}. r1 is skipped, r2 and r3 match, the plain
    // one runs out, and the result is true.
    if (!zuz::first_of(dn, d)) return false;  // no component
    // A name of one component has nothing left after the skip. As first argument it matches
    // nothing; as second it matches only a plain value without components.
    if (!zuz::next_of(dn, d, dn_next)) return dn_first ? false : !zuz::first_of(plain, p);
    d = dn_next;
    bool more = zuz::first_of(plain, p);
    while (more) {
        if (!same_encoding(p, d)) return false;
        Asn1Value pn;
        more = zuz::next_of(plain, p, pn);
        // Tested before the name is advanced, so when both run out together the result is true in
        // either argument order.
        if (!more) return true;  // the plain one ran out
        p = pn;
        if (!zuz::next_of(dn, d, dn_next)) return dn_first;  // the name ran out first
        d = dn_next;
    }
    // Reached only when plain has no components and the loop never ran.
    return true;
}

}  // namespace

// Not symmetric. Under equal tags, a must equal b or be a leading part of it: {r1, r2, r3} matches
// {r1, r2, r3, r4}, but not the other way round. If just one side is a distinguished name, tagged
// [2], its first component is left out of the comparison. Two empty values match, an empty and a
// filled one do not, and an error gives false.
bool chk_log_oi(const Asn1Value& a, const Asn1Value& b) {
    PMIException scope;
    bool r = false;
    try {
        if (!a || !b) {
            r = !a && !b;
        } else if (a.tag() == b.tag()) {
            if (same_encoding(a, b)) {
                r = true;
            } else if (a.constructed() && b.constructed() && b.num_comps() > a.num_comps()) {
                // Starts as a match and is withdrawn at the first differing pair. The loop ends
                // when a runs out, since b has more components; an a without components matches at
                // once.
                r = true;
                Asn1Value x, y;
                bool more = zuz::first_of(a, x) && zuz::first_of(b, y);
                while (more) {
                    if (!same_encoding(x, y)) {
                        r = false;
                        break;
                    }
                    Asn1Value xn, yn;
                    more = zuz::next_of(a, x, xn) && zuz::next_of(b, y, yn);
                    x = xn;
                    y = yn;
                }
            }
        } else if (b.tag() == TAG_CONT(2) && b.constructed() && a.constructed()) {
            r = compare_without_first_rdn(a, b, false);
        } else if (a.tag() == TAG_CONT(2) && a.constructed() && b.constructed()) {
            r = compare_without_first_rdn(b, a, true);
        }
    } catch (ExceptionType* e) {
        delete e;
        r = false;
    }
    scope.set(nullptr);
    return r;
}

// ---------------------------------------------------------------------------

Asn1Value GetCurrentEventTime() {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char text[32];
    // Local time as 14 digits without a zone: 13 December 2026, 22:00:00 becomes 20261213220000.
    // tm_year counts from 1900 and tm_mon from 0, hence the additions.
    snprintf(text, sizeof text, "%4d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    Asn1Value time, outer;
    PMIException scope;
    try {
        time.encode_octets(TAG_GENTIME, reinterpret_cast<const unsigned char*>(text),
                           strlen(text));
        // The time is wrapped in an explicit [0]. If encoding throws, an empty value is returned
        // instead of a partial one.
        outer.start_construct(TAG_CONT(0), 0);
        outer.add_component(time);
    } catch (ExceptionType* e) {
        delete e;
        outer = Asn1Value();
    }
    scope.set(nullptr);
    return outer;
}

// Walks the set of extensions, each a sequence of id, significance and information, and returns
// what is inside the third component of the first one with ClearOperatorOid. An empty answer
// stands for every failure: the exceptions set here are used only to clear the answer, then
// dropped.
Asn1Value GetClearOperator(Asn1Value& addInfo) {
    Asn1Value answer;
    PMIException scope;
    try {
        Asn1Value elem;
        if (!addInfo || !(addInfo.tag() == TAG_SET) || !addInfo.constructed()) {
            if (static_cast<ExceptionValue>(scope) == NoException)
                scope.set(new InvalidX("Failed \"addInfo.tag() == TAG_SET\" in %s line %d",
                                       "zuz_vxm", __LINE__));
        } else if (!zuz::first_of(addInfo, elem)) {
            scope.set(new InvalidX("Failed \"addInfo.first_component(seq)\" in %s line %d",
                                   "zuz_vxm", __LINE__));
        } else {
            bool more = true;
            while (more) {
                Asn1Value id, second, third, info;
                Oid oid;
                // An element that is not constructed or is empty ends the search, so extensions
                // after it are not looked at.
                if (!elem.constructed() || !zuz::first_of(elem, id)) break;
                if (sieve_oid_of(id, oid) && oid == ClearOperatorOid) {
                    if (zuz::next_of(elem, id, second) &&
                        zuz::next_of(elem, second, third) && third.constructed() &&
                        zuz::first_of(third, info))
                        answer = info;
                    // The first matching id settles the search, even if its information is missing
                    // and the answer stays empty.
                    break;
                }
                Asn1Value next;
                more = zuz::next_of(addInfo, elem, next);
                elem = next;
            }
        }
    } catch (ExceptionType* e) {
        delete e;
        answer = Asn1Value();
    }
    if (static_cast<ExceptionValue>(scope) != NoException) answer = Asn1Value();
    scope.set(nullptr);
    return answer;
}

// ---------------------------------------------------------------------------
// Destination registry

namespace {

// Allocated once and never freed, so the map stays usable while other static objects are being
// destroyed.
std::unordered_map<std::string, vxm_dest_addr*>& dest_registry() {
    static auto* r = new std::unordered_map<std::string, vxm_dest_addr*>;
    return *r;
}

// Builds the key with an explicit length, so zero bytes within an address count and do not cut it
// short.
std::string key_of(const DataUnit& du) {
    const unsigned char* p = du;
    return std::string(p ? reinterpret_cast<const char*>(p) : "", du.size());
}

}  // namespace

unsigned long vxm_dest_addr::num_dests = 0;

// The object registers itself under its own copy of the address, so the caller's buffer need not
// outlive the call. The number is kept in 32 bits.
vxm_dest_addr::vxm_dest_addr(unsigned long number, DataUnit& address)
    : number_(static_cast<uint32_t>(number)), address_(address.copy()) {
    ++num_dests;
    dest_registry()[key_of(address_)] = this;
}

vxm_dest_addr* vxm_dest_addr::find_dest_addr(DataUnit* address) {
    if (!address) return nullptr;
    auto it = dest_registry().find(key_of(*address));
    return it == dest_registry().end() ? nullptr : it->second;
}

// The address alone decides: a known one is refused even with a different number, and the first
// entry stays. The new object needs no variable here, as its constructor puts it into the
// registry.
bool add_vxm_dest_list(unsigned long number, DataUnit& address) {
    if (vxm_dest_addr::find_dest_addr(&address)) return false;
    new vxm_dest_addr(number, address);
    return true;
}
