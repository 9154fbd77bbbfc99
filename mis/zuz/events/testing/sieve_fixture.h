// Builders for the tests, fuzzer and benchmark of the event sieves: filter constructs,
// event reports, a sieve that records what it is given, a service access point that
// keeps what is sent on it, and the attribute and notification definitions the sieve
// filter looks up (document "VX SIEVE TEST", arc 1.3.6.1.4.1.32473.80).
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "mis/OmniSieve.h"
#include "mis/Repository.h"
#include "mis/SieveFilter.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Asn1Type.h"
#include "pmi/MessageSAP.h"
#include "pmi/PMIException.h"

namespace sieve_test {

inline constexpr const char* kDoc = "VX SIEVE TEST";
// A mapped attribute: the `level` field of the test notification's information.
inline const Oid kLevelAttr("1.3.6.1.4.1.32473.80.7.1");
// The test notification, which maps kLevelAttr onto `level`.
inline const Oid kTestNotif("1.3.6.1.4.1.32473.80.10.1");
inline const Oid kClassA("1.3.6.1.4.1.32473.80.3.1");
inline const Oid kClassB("1.3.6.1.4.1.32473.80.3.2");
inline const Oid kOtherType("1.3.6.1.4.1.32473.80.10.2");

inline Asn1Type notation(const char* text) {
    return Asn1Type(DataUnit(""), text, 0);
}

// The attributes the filter asks types for, and the test notification. Once.
inline void define_event_attributes() {
    static bool done = false;
    if (done) return;
    done = true;
    AttributeRepository::insert(
        kDoc, "managedObjectClass", moc_OID,
        notation("CHOICE { globalForm [0] IMPLICIT OBJECT IDENTIFIER, localForm [1] IMPLICIT INTEGER }"),
        F_EQUALITY);
    AttributeRepository::insert(
        kDoc, "eventType", eventType_OID,
        notation("CHOICE { globalForm [6] IMPLICIT OBJECT IDENTIFIER, localForm [7] IMPLICIT INTEGER }"),
        F_EQUALITY);
    AttributeRepository::insert(kDoc, "eventTime", eventTime_OID,
                                notation("[5] IMPLICIT GeneralizedTime"), F_EQUALITY | F_ORDERING);
    AttributeRepository::insert(kDoc, "level", kLevelAttr, notation("INTEGER"),
                                F_EQUALITY | F_ORDERING);
    NotificationRepository* n = NotificationRepository::insert(
        kDoc, "testNotification", kTestNotif,
        notation("SEQUENCE { level [1] IMPLICIT INTEGER, note [2] IMPLICIT GraphicString OPTIONAL }"),
        Asn1Type());
    if (n) n->insert_and_attr_ids(kDoc, "level", "level");
}

inline Asn1Value oid_value(const Asn1Tag& tag, const Oid& oid) {
    Asn1Value v;
    v.encode_oid(tag, oid);
    return v;
}
inline Asn1Value oc_value(const Oid& oid) {
    return oid_value(TAG_CONT(0), oid);
}
inline Asn1Value type_value(const Oid& oid) {
    return oid_value(TAG_CONT(6), oid);
}
inline Asn1Value int_value(const Asn1Tag& tag, long n) {
    Asn1Value v;
    v.encode_int(tag, n);
    return v;
}

inline Asn1Value construct(const Asn1Tag& tag, std::initializer_list<Asn1Value> parts) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& p : parts) v.add_component(p);
    return v;
}
inline Asn1Value construct(const Asn1Tag& tag, const std::vector<Asn1Value>& parts) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& p : parts) v.add_component(p);
    return v;
}

// [8] item { [0] equality { attribute id, value } } and its relatives.
inline Asn1Value item(int kind, const Oid& attr, const Asn1Value& value) {
    return construct(TAG_CONT(8),
                     {construct(TAG_CONT(kind), {oid_value(TAG_CONT(0), attr), value})});
}
inline Asn1Value eq(const Oid& attr, const Asn1Value& value) {
    return item(0, attr, value);
}
inline Asn1Value or_of(std::vector<Asn1Value> parts) {
    return construct(TAG_CONT(10), parts);
}
inline Asn1Value and_of(std::vector<Asn1Value> parts) {
    return construct(TAG_CONT(9), parts);
}
inline Asn1Value not_of(const Asn1Value& f) {
    return construct(TAG_CONT(11), {f});
}

// An event report; an empty Oid leaves the field out.
inline EventReq* event(const Oid& oc, const Oid& type, uint32_t flags = 0) {
    auto* e = static_cast<EventReq*>(Message::new_message(MessType::EventReq));
    if (oc.size()) e->oc = oc_value(oc);
    if (type.size()) e->event_type = type_value(type);
    e->flags = flags;
    e->mode = UNCONFIRMED;
    return e;
}

// A sieve that records every event it is given and answers `answer`; `on_deliver` runs
// first when set.
class Probe : public OmniSieveQ {
  public:
    explicit Probe(const Asn1Value& f, std::vector<std::string>* log = nullptr,
                   std::string name = "")
        : OmniSieveQ(OPER_ENABLED, ADMIN_UNLOCKED, f), log_(log), name_(std::move(name)) {}
    char deliver_event(Message* ev, void* notif) override {
        ++delivered;
        last_notif = notif;
        last_flags = static_cast<ReqMess*>(ev)->flags;
        if (log_) log_->push_back(name_);
        if (on_deliver) on_deliver(ev);
        return answer;
    }
    // Moves the sieve as a state change would.
    void set_states(ADMIN_VAL a, OPER_VAL o) {
        state_update(a, o);
        admin_ = a;
        oper_ = o;
    }
    int delivered = 0;
    void* last_notif = nullptr;
    uint32_t last_flags = 0;
    char answer = 1;
    std::function<void(Message*)> on_deliver;

  private:
    std::vector<std::string>* log_;
    std::string name_;
};

// Keeps what is sent on it; can refuse or fail as a service access point without a peer.
class KeepingSap : public MessageSAP {
  public:
    enum Mode { TAKE, REFUSE, GONE };
    ~KeepingSap() override {
        for (Message* m : kept) Message::delete_message(m);
    }
    bool send(Message* m, long) override {
        if (mode == GONE) throw new NoSuchX("The service access point has no peer");
        if (mode == REFUSE) return false;
        kept.push_back(m);
        return true;
    }
    bool send(Message* m, const Callback&, long block) override { return send(m, block); }
    bool receive_request(Message*&) override { return false; }
    bool receive_response(ResponseHandle, Message*&) override { return false; }
    void cancel_callback(long) override {}
    void cancel_callback(const Callback&) override {}
    Mode mode = TAKE;
    std::vector<Message*> kept;
};

}  // namespace sieve_test
