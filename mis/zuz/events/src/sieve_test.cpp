// The event sieves: which events a sieve accepts, when its fast path decides without
// the filter, the flags, the queues, and the answers of the sieve filter.
#include <gtest/gtest.h>

#include <memory>

#include "mis/OmniSieve.h"
#include "mis/SieveFilter.h"
#include "mis/ZuzVxm.h"
#include "sieve_fixture.h"

using namespace sieve_test;

namespace {

// Runs sieves and the sieve filter against events built by the fixture helpers. A Probe stands in
// for a real sieve: it counts deliveries, and its answer can be set by a test. The check_sieve
// tests compare its return value with that count, and the first of them also reads
// SieveFilter::evaluations to tell a cached decision from an evaluated one. Later tests leave the
// sieve out and drive SieveFilter, EventInfo and acc_check_event_filter directly. SetUp defines
// the event attributes before each test, since the filters look attributes up by OID.
class SieveTest : public ::testing::Test {
  protected:
    void SetUp() override { define_event_attributes(); }
};

// The rows pin down when a cached construct may answer alone. A hit on class or type accepts at
// once, even if the other one is missing from the event. A miss is final only if the event has
// both: with or_of({classA}), class B plus a type is refused without the filter, while an event
// with no class goes to the filter and is refused there.
TEST_F(SieveTest, DecisionTable) {
    const Oid none;
    // Binding the temporary to a const reference keeps it alive until the end of the test.
    const Oid& creation = Oid("2.9.3.2.10.6");
    const Asn1Value classA = eq(moc_OID, oc_value(kClassA));
    const Asn1Value typeC = eq(eventType_OID, type_value(creation));
    // A substrings item, nested as filter item [8], substrings [1], initial string [0]. It sits
    // inside an or, so the row shows that the kind of item, and not just the outer or, decides
    // whether the cache can cover the construct.
    const Asn1Value substrings = construct(
        TAG_CONT(8), {construct(TAG_CONT(1), {construct(TAG_CONT(0), {oid_value(TAG_CONT(0), kLevelAttr),
                                                                        int_value(TAG_INT, 1)})})});
    struct Case {
        const char* what;
        Asn1Value construct;
        Oid oc, type;
        bool cached;     // the fast path covers the construct
        bool accepted;
        bool evaluated;  // the filter was evaluated for the event
    };
    // Cached rows hold an or whose members are all equality tests on class or type; the empty or
    // counts as such. An and, a not, a bare item, a nested and or another attribute turns the
    // cache off, and then the filter is evaluated for accepted and refused events alike.
    const Case cases[] = {
        {"class hit", or_of({classA}), kClassA, kOtherType, true, true, false},
        {"class miss, type an OID", or_of({classA}), kClassB, kOtherType, true, false, false},
        {"no class", or_of({classA}), none, kOtherType, true, false, true},
        {"type hit", or_of({classA, typeC}), kClassB, creation, true, true, false},
        {"type hit without class", or_of({classA, typeC}), none, creation, true, true, false},
        {"class hit without type", or_of({classA, typeC}), kClassA, none, true, true, false},
        {"both missing", or_of({classA, typeC}), none, none, true, false, true},
        {"empty or", or_of({}), kClassA, creation, true, false, false},
        {"empty or, no type", or_of({}), kClassA, none, true, false, true},
        {"and", and_of({classA}), kClassA, creation, false, true, true},
        {"and, other class", and_of({classA}), kClassB, creation, false, false, true},
        {"not", not_of(classA), kClassB, creation, false, true, true},
        {"item outside or", classA, kClassA, creation, false, true, true},
        {"or holding an and", or_of({and_of({classA})}), kClassA, creation, false, true, true},
        {"substrings", or_of({substrings}), kClassA, creation, false, false, true},
        {"item on another attribute", or_of({eq(kLevelAttr, int_value(TAG_INT, 1))}), kClassA,
         creation, false, false, true},
        {"empty construct", Asn1Value(), kClassB, none, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Probe sieve(c.construct);
        EXPECT_EQ(sieve.cache_ready(), c.cached);
        std::unique_ptr<EventReq, MessageDeleter> ev(event(c.oc, c.type));
        // The counter is static and grows with each SieveFilter built in the process, so the test
        // compares a difference and not an absolute number.
        uint64_t before = SieveFilter::evaluations;
        EXPECT_EQ(sieve.check_sieve(ev.get(), nullptr), c.accepted ? 1 : 0);
        EXPECT_EQ(sieve.delivered, c.accepted ? 1 : 0);
        EXPECT_EQ(SieveFilter::evaluations - before, c.evaluated ? 1u : 0u);
    }
}

// The flags are checked against two opposite filters: the empty construct, which passes every
// event here, and the empty or, which passes none. A result that goes against the filter must
// therefore come from the flags.
TEST_F(SieveTest, LogRecordAndAccessControlFlags) {
    const Asn1Value refuse_all = or_of({});
    struct Case {
        const char* what;
        Asn1Value construct;
        uint32_t event_flags;
        char log_record, access_control;
        bool accepted;
    };
    // A log record event is refused unless the sieve takes them, even when it is also marked
    // processed and the sieve takes processed events. For a processed event,
    // SetAccessControlEvent(1) skips the filter, whereas 0 leaves the decision to it.
    const Case cases[] = {
        {"log record, sieve not for them", Asn1Value(), ReqMess::LOG_RECORD_EVENT, 0, 0, false},
        {"log record, sieve for them", Asn1Value(), ReqMess::LOG_RECORD_EVENT, 1, 0, true},
        {"log record and processed, sieve takes processed", Asn1Value(),
         ReqMess::LOG_RECORD_EVENT | ReqMess::ACE_PROCESSED, 0, 1, false},
        {"processed, sieve takes them despite its filter", refuse_all, ReqMess::ACE_PROCESSED, 0,
         1, true},
        {"processed, sieve filters them", refuse_all, ReqMess::ACE_PROCESSED, 0, 0, false},
        {"processed, passing filter", Asn1Value(), ReqMess::ACE_PROCESSED, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Probe sieve(c.construct);
        // Read after the sieve is built and before the flag is set. With log_record 1 the count
        // must rise by one and not by two, although the setter is called twice.
        int counted = OmniSieveQ::logRecordEventSieves;
        sieve.SetLogRecordEvent(c.log_record);
        sieve.SetLogRecordEvent(c.log_record);  // no change the second time
        EXPECT_EQ(OmniSieveQ::logRecordEventSieves, counted + c.log_record);
        sieve.SetAccessControlEvent(c.access_control);
        std::unique_ptr<EventReq, MessageDeleter> ev(event(kClassA, kOtherType, c.event_flags));
        EXPECT_EQ(sieve.check_sieve(ev.get(), nullptr), c.accepted ? 1 : 0);
    }
}

TEST_F(SieveTest, AnswerOfDeliverEventAndCacheLookups) {
    Probe sieve(or_of({eq(moc_OID, oc_value(kClassA))}));
    // With an answer of 0 the event is still handed over, so delivered becomes 1 while check_sieve
    // returns 0: its return value is the answer of the delivery, not just the filter's decision.
    sieve.answer = 0;
    std::unique_ptr<EventReq, MessageDeleter> ev(event(kClassA, kOtherType));
    EXPECT_EQ(sieve.check_sieve(ev.get(), nullptr), 0);
    EXPECT_EQ(sieve.delivered, 1);
    EXPECT_EQ(sieve.inObjectClassCache(oc_value(kClassA)), FR_TRUE);
    EXPECT_EQ(sieve.inObjectClassCache(oc_value(kClassB)), FR_FALSE);
    // FR_INVALID marks a value from which no OID can be read, here an empty one and an integer
    // under [1]. FR_FALSE is kept for a readable OID that is not listed.
    EXPECT_EQ(sieve.inObjectClassCache(Asn1Value()), FR_INVALID);
    EXPECT_EQ(sieve.inObjectClassCache(int_value(TAG_CONT(1), 3)), FR_INVALID);
    // The construct names no event type, so a readable type is simply not found: FR_FALSE, not
    // FR_INVALID.
    EXPECT_EQ(sieve.inEventTypeCache(type_value(kOtherType)), FR_FALSE);
}

TEST_F(SieveTest, StatesPlaceTheSieveInItsQueue) {
    // Braces are needed: with parentheses, Probe a(Asn1Value()) would declare a function.
    Probe a{Asn1Value()}, b{Asn1Value()};
    auto* active = OmniSieveQ::p_omni_active_sieve_q;
    ASSERT_NE(active, nullptr);
    EXPECT_TRUE(a.is_active());
    EXPECT_EQ(active->liq(), static_cast<OmniSieveQ*>(&b));
    // Either state alone takes the sieve out of the active queue: locked but enabled here,
    // unlocked but disabled below. Both must be right again before it returns.
    a.set_states(ADMIN_LOCKED, OPER_ENABLED);
    EXPECT_FALSE(a.is_active());
    a.set_states(ADMIN_UNLOCKED, OPER_DISABLED);
    EXPECT_FALSE(a.is_active());
    a.set_states(ADMIN_UNLOCKED, OPER_ENABLED);
    EXPECT_TRUE(a.is_active());
    EXPECT_EQ(active->liq(), static_cast<OmniSieveQ*>(&a));  // back at the tail
    int before = active->nmq();
    {
        // The inner scope ends the sieve's life, which must take it off the queue as well;
        // otherwise the queue would keep a pointer to a dead sieve.
        Probe c{Asn1Value()};
        EXPECT_EQ(active->nmq(), before + 1);
    }
    EXPECT_EQ(active->nmq(), before);
}

// ---------------------------------------------------------------------------
// The sieve filter's answers

FilterResult evaluate(const Asn1Value& f, EventReq* ev, NotificationRepository* notif) {
    // The constructor classifies the event's type, start_filter runs the evaluation, and
    // end_filter stores the result that is read afterwards. The result is read straight after the
    // start, so the evaluation has to finish within that call.
    SieveFilter s(f, ev, notif);
    EXPECT_TRUE(s.start_filter());
    return s.get_filter_result();
}

TEST_F(SieveTest, SieveFilterAnswers) {
    NotificationRepository* notif = NotificationRepository::retrieve(kTestNotif);
    ASSERT_NE(notif, nullptr);
    auto with_level = [](long level) {
        EventReq* e = event(kClassA, kTestNotif);
        // The level sits under [1] in the event information. It can be reached only through the
        // notification template, which maps the attribute to a field.
        e->event_info = construct(TAG_SEQ, {int_value(TAG_CONT(1), level)});
        return e;
    };
    std::unique_ptr<EventReq, MessageDeleter> leveled(with_level(3));
    std::unique_ptr<EventReq, MessageDeleter> local(event(kClassA, Oid()));
    local->event_type = int_value(TAG_CONT(7), 12);
    // Both events carry the same information, so a different answer for the level can come only
    // from the localForm type.
    local->event_info = leveled->event_info;
    Asn1Value time;
    time.encode_octets(TAG_CONT(5), reinterpret_cast<const unsigned char*>("20261213220000"), 14);
    std::unique_ptr<EventReq, MessageDeleter> timed(with_level(3));
    timed->event_time = time;

    const Asn1Value level3 = eq(kLevelAttr, int_value(TAG_INT, 3));
    struct Case {
        const char* what;
        Asn1Value filter;
        EventReq* ev;
        NotificationRepository* notif;
        FilterResult result;
    };
    // An absent attribute makes an equality false, not undefined, so its negation is true: level3
    // without a template gives FR_FALSE and not_of(level3) gives FR_TRUE.
    const Case cases[] = {
        {"class from the event", eq(moc_OID, oc_value(kClassA)), leveled.get(), nullptr, FR_TRUE},
        {"other class", eq(moc_OID, oc_value(kClassB)), leveled.get(), nullptr, FR_FALSE},
        {"type from the event", eq(eventType_OID, type_value(kTestNotif)), leveled.get(), nullptr,
         FR_TRUE},
        {"mapped attribute", level3, leveled.get(), notif, FR_TRUE},
        {"mapped attribute, other value", eq(kLevelAttr, int_value(TAG_INT, 4)), leveled.get(),
         notif, FR_FALSE},
        {"mapped attribute without template: absent", level3, leveled.get(), nullptr, FR_FALSE},
        {"mapped attribute without template: not present", not_of(level3), leveled.get(), nullptr,
         FR_TRUE},
        {"localForm type: class still answered", eq(moc_OID, oc_value(kClassA)), local.get(),
         notif, FR_TRUE},
        {"localForm type: mapped attribute absent", level3, local.get(), notif, FR_FALSE},
        {"no event time: absent", eq(eventTime_OID, time), leveled.get(), notif, FR_FALSE},
        {"event time", eq(eventTime_OID, time), timed.get(), notif, FR_TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(evaluate(c.filter, c.ev, c.notif), c.result);
    }

    // A localForm attribute id: no type, and not a well-known one.
    SieveFilter s(Asn1Value(), leveled.get(), notif);
    Asn1Value v;
    // An id that yields no OID is not recognised and returns 0. The next call returns 1 with an
    // empty value: the return tells whether the attribute is a well-known one, not whether the
    // event has it.
    EXPECT_EQ(s.well_known(int_value(TAG_CONT(1), 60), v), 0);
    EXPECT_EQ(s.well_known(oid_value(TAG_CONT(0), moi_OID), v), 1);
    EXPECT_FALSE(v);  // the event has no instance
    FilterResult r = evaluate(eq(Oid("1.2.3"), int_value(TAG_INT, 1)), leveled.get(), notif);
    EXPECT_EQ(r, FR_FALSE);  // an unknown attribute is absent
}

// Decoding and classifying are separate answers. The test notification decodes, giving 1, but
// stays EV_NOTYPE; an OID under the plain OID tag is refused, because the type must carry [6] or
// [7].
TEST_F(SieveTest, EventKinds) {
    struct Case {
        Asn1Value type;
        char decoded;
        int kind;
    };
    const Case cases[] = {
        {type_value(Oid("1.2.124.360501.5.20")), 1, EventInfo::NC_EVENT},
        {type_value(kTestNotif), 1, EventInfo::EV_NOTYPE},
        {int_value(TAG_CONT(7), 5), 0, EventInfo::EV_NOTYPE},
        {oid_value(TAG_OID, kTestNotif), 0, EventInfo::EV_NOTYPE},
        {Asn1Value(), 0, EventInfo::EV_NOTYPE},
    };
    for (const Case& c : cases) {
        EventInfo info(Asn1Value(), c.type);
        EXPECT_EQ(info.find_ev_type(), c.decoded);
        EXPECT_EQ(info.kind(), c.kind);
    }
    EventInfo twice(Asn1Value(), type_value(Oid("1.2.124.360501.5.20")));
    EXPECT_EQ(twice.find_ev_type(), 1);
    // The second call returns 0 because the kind is already set. A decodable type that stays
    // EV_NOTYPE would return 1 again.
    EXPECT_EQ(twice.find_ev_type(), 0);  // already classified
}

// An empty filter lets the event through, as it does for a sieve.
TEST_F(SieveTest, AccessControlFilterCheck) {
    std::unique_ptr<EventReq, MessageDeleter> ev(event(kClassA, kTestNotif));
    EXPECT_EQ(acc_check_event_filter(eq(moc_OID, oc_value(kClassA)), ev.get()), FR_TRUE);
    EXPECT_EQ(acc_check_event_filter(eq(moc_OID, oc_value(kClassB)), ev.get()), FR_FALSE);
    EXPECT_EQ(acc_check_event_filter(Asn1Value(), ev.get()), FR_TRUE);
    // A malformed filter does not end in true.
    EXPECT_NE(acc_check_event_filter(int_value(TAG_CONT(8), 1), ev.get()), FR_TRUE);
}

}  // namespace
