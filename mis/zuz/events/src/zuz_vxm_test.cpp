// The two roads into the sieves (raw events and the server's own reports), and the
// helpers for event contents.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mis/ZuzVxm.h"
#include "pmi/Waiter.h"
#include "sieve_fixture.h"

using namespace sieve_test;

namespace {

using EventPtr = std::unique_ptr<EventReq, MessageDeleter>;

// Drives issue_evr and zuz_raw_event_cb with Probe sieves and a KeepingSap, which keeps sent
// messages or fails on demand. Probes write their names into the shared log, so its contents show
// which sieves took an event and in what order. frame receives the errors that the tested code
// leaves pending, and reason() reads their text. raw_sap is a global that may point at this
// fixture's sap, so it is cleared before and after each test. The later tests cover the content
// helpers and the destination registry.
class ZuzEventsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        define_event_attributes();
        raw_sap = nullptr;
    }
    void TearDown() override { raw_sap = nullptr; }
    std::string reason() {
        const ExceptionType* e = frame.get();
        return e ? e->reason() : "";
    }
    PMIException frame;
    KeepingSap sap;
    std::vector<std::string> log;
};

// Sieve b refuses everything, which must affect neither c behind it nor the send. The log
// therefore reads a, c, and the sap holds one message.
TEST_F(ZuzEventsTest, OwnEventRunsThroughEverySieveThenIsSent) {
    Probe a(Asn1Value(), &log, "a");
    Probe b(or_of({}), &log, "b");  // refuses
    Probe c(Asn1Value(), &log, "c");
    raw_sap = &sap;
    EventPtr ev(event(kClassA, kTestNotif));
    ASSERT_TRUE(issue_evr(ev.get()));
    // After a successful issue the sap holds the message, so the unique_ptr has to let go of it.
    // If the assertion above fails, the pointer still owns the event and frees it.
    EventReq* sent = ev.release();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(b.delivered, 0);
    ASSERT_EQ(sap.kept.size(), 1u);
    EXPECT_EQ(sap.kept[0], sent);
    // The id comes from the sap, assigned before the event was offered.
    EXPECT_GT(sent->id, 0);
    // The template of the event's type reaches the sieves.
    EXPECT_EQ(a.last_notif, NotificationRepository::retrieve(kTestNotif));
}

TEST_F(ZuzEventsTest, OwnEventRefusals) {
    Probe a(Asn1Value(), &log, "a");
    EventPtr ev(event(kClassA, kTestNotif));

    // Not connected: refused before any sieve runs.
    EXPECT_FALSE(issue_evr(ev.get()));
    EXPECT_NE(reason().find("Failed \"sap\""), std::string::npos);
    EXPECT_TRUE(log.empty());
    // Cleared so that the next check cannot pass on an error left over from this one.
    frame.set(nullptr);

    struct Case {
        KeepingSap::Mode mode;
        ExceptionValue error;
        const char* text;
    };
    // With REFUSE the text is the one issue_evr_default adds when a send fails without giving a
    // reason. With GONE the send raises its own error, and that one must come through unchanged.
    const Case cases[] = {
        {KeepingSap::REFUSE, NoSuchXValue, "Failed \"sap->send(mp)\""},
        {KeepingSap::GONE, NoSuchXValue, "has no peer"},
    };
    raw_sap = &sap;
    for (const Case& c : cases) {
        sap.mode = c.mode;
        log.clear();
        // The same event is used again for each case, which works because a failed issue leaves it
        // with the caller.
        EXPECT_FALSE(issue_evr(ev.get()));  // still ours
        EXPECT_EQ(static_cast<ExceptionValue>(frame), c.error);
        EXPECT_NE(reason().find(c.text), std::string::npos) << reason();
        EXPECT_EQ(log, (std::vector<std::string>{"a"}));  // the sieves ran first
        frame.set(nullptr);
    }
    EXPECT_TRUE(sap.kept.empty());
}

// The two sieves fail in different ways: a throws, b only sets an exception. Both must be
// contained, since c still has to be reached and an exception left pending would show up in frame.
TEST_F(ZuzEventsTest, AnErrorInASieveNeitherStopsTheWalkNorTheSend) {
    Probe a(Asn1Value(), &log, "a");
    a.on_deliver = [](Message*) { throw new InvalidX("a sieve fails"); };
    Probe b(Asn1Value(), &log, "b");
    b.on_deliver = [](Message*) { PMIException::top()->set(new ResourceLimX); };
    Probe c(Asn1Value(), &log, "c");
    raw_sap = &sap;
    EventPtr ev(event(kClassA, kTestNotif));
    ASSERT_TRUE(issue_evr(ev.get()));
    ev.release();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
}

TEST_F(ZuzEventsTest, WalkSurvivesSievesLeavingTheQueue) {
    // The first sieve locks itself and destroys the one after it; a sieve that locks the
    // next one is skipped past too.
    auto b = std::make_unique<Probe>(Asn1Value(), &log, "b");
    Probe a(Asn1Value(), &log, "a");
    auto c = std::make_unique<Probe>(Asn1Value(), &log, "c");
    Probe d(Asn1Value(), &log, "d");
    Probe e(Asn1Value(), &log, "e");
    // Setting states that b already has still moves it to the tail, so the queue order differs
    // from the order of construction.
    b->set_states(ADMIN_UNLOCKED, OPER_ENABLED);  // order: a c d e b
    // Trace: a is delivered, leaves the queue and destroys c; d is next and locks e; b comes last.
    // That makes three deliveries, a, d, b. A walk that held on to a next pointer fetched before
    // the delivery would run into the destroyed c.
    a.on_deliver = [&](Message*) {
        a.set_states(ADMIN_LOCKED, OPER_ENABLED);
        c.reset();
    };
    d.on_deliver = [&](Message*) { e.set_states(ADMIN_LOCKED, OPER_ENABLED); };
    EventPtr ev(event(kClassA, kTestNotif));
    EXPECT_EQ(offer_to_active_sieves(ev.get(), nullptr, zuz_info, "%d\n", "refused\n"), 3);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "d", "b"}));
}

TEST_F(ZuzEventsTest, RawEventIsCopiedForTheSieves) {
    Probe marker(Asn1Value(), &log, "marker");
    // Changes the event during delivery. The next sieve must see the flag, which proves that they
    // share one copy, and the received message must not show it.
    marker.on_deliver = [](Message* m) { static_cast<ReqMess*>(m)->flags |= ReqMess::ACE_PROCESSED; };
    Probe after(Asn1Value(), &log, "after");
    // The sap is connected on purpose: had the callback tried to send, the message would turn up
    // in sap.kept.
    raw_sap = &sap;
    EventReq* received = event(kClassA, kTestNotif);  // the event record owns it
    received->id = 77;
    CurrentEvent ev(new CurrentEventData(received, nullptr));
    zuz_raw_event_cb(nullptr, ev.body());
    EXPECT_EQ(log, (std::vector<std::string>{"marker", "after"}));
    EXPECT_EQ(after.last_flags, ReqMess::ACE_PROCESSED);  // the same copy, as changed
    EXPECT_EQ(received->flags, 0u);                       // the received one is not touched
    EXPECT_EQ(received->id, 77);
    EXPECT_TRUE(sap.kept.empty());  // nothing is sent

    // No message, or one that is not an event report: nothing runs.
    log.clear();
    // Two records that must be ignored: one without any message, and one holding a GetReq, which
    // has no event fields to look at.
    CurrentEvent empty(new CurrentEventData(nullptr, nullptr));
    zuz_raw_event_cb(nullptr, empty.body());
    CurrentEvent other(new CurrentEventData(Message::new_message(MessType::GetReq), nullptr));
    zuz_raw_event_cb(nullptr, other.body());
    EXPECT_TRUE(log.empty());
}

// A template is found only for a registered notification OID. An unregistered OID, a localForm
// integer and a missing type all give null.
TEST_F(ZuzEventsTest, NotificationTemplateOfTheEventType) {
    EventPtr ev(event(kClassA, kTestNotif));
    EXPECT_EQ(find_notification_info(ev.get()), NotificationRepository::retrieve(kTestNotif));
    ev->event_type = type_value(kOtherType);
    EXPECT_EQ(find_notification_info(ev.get()), nullptr);
    ev->event_type = int_value(TAG_CONT(7), 3);
    EXPECT_EQ(find_notification_info(ev.get()), nullptr);
    ev->event_type = Asn1Value();
    EXPECT_EQ(find_notification_info(ev.get()), nullptr);
}

// ---------------------------------------------------------------------------

Asn1Value ava(const char* value) {
    Asn1Value v;
    // Tag 19 is PrintableString. The result has the shape of a relative distinguished name: a set
    // holding one sequence of attribute id and value.
    v.encode_octets(TAG_UNIV(19), reinterpret_cast<const unsigned char*>(value),
                    std::string(value).size());
    return construct(TAG_SET, {construct(TAG_SEQ, {oid_value(TAG_OID, kLevelAttr), v})});
}

TEST_F(ZuzEventsTest, InstanceComparison) {
    const Asn1Value r1 = ava("one"), r2 = ava("two"), r3 = ava("three"), r4 = ava("four");
    const Asn1Value seq3 = construct(TAG_SEQ, {r1, r2, r3});
    const Asn1Value seq4 = construct(TAG_SEQ, {r1, r2, r3, r4});
    // Has four components, one more than seq3, so the comparison gets past the count check and
    // fails on the second component, r4 against r2.
    const Asn1Value seq_other = construct(TAG_SEQ, {r1, r4, r3, r4});
    const Asn1Value rel2 = construct(TAG_SEQ, {r2, r3});
    const Asn1Value dn3 = construct(TAG_CONT(2), {r1, r2, r3});
    const Asn1Value dn_other = construct(TAG_CONT(2), {r1, r2, r4});
    const Asn1Value dn1 = construct(TAG_CONT(2), {r1});
    const Asn1Value dn0 = construct(TAG_CONT(2), std::vector<Asn1Value>{});
    const Asn1Value rel1 = construct(TAG_SEQ, {r2});
    struct Case {
        const char* what;
        Asn1Value a, b;
        bool same;
    };
    // The cases come in mirrored pairs because argument order matters. dn3 against rel1 matches,
    // since r2 equals r2 and the relative name then runs out. {r2, r3, r4} against dn3 fails,
    // because the name runs out while r4 is still unmatched.
    const Case cases[] = {
        {"itself", seq3, seq3, true},
        {"prefix of a longer one", seq3, seq4, true},
        {"longer against shorter", seq4, seq3, false},
        {"differing prefix", seq3, seq_other, false},
        {"relative name against a name", rel2, dn3, true},
        {"relative name against another name", rel2, dn_other, false},
        {"name against relative name", dn3, rel2, true},
        {"name of one against a relative name", dn1, rel1, false},
        {"empty name", rel2, dn0, false},
        {"relative name longer than the name", construct(TAG_SEQ, {r2, r3, r4}), dn3, false},
        {"name longer than relative name", dn3, rel1, true},
        {"other tags", oid_value(TAG_OID, kClassA), int_value(TAG_INT, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(chk_log_oi(c.a, c.b), c.same);
    }
}

// Builds an extension in the layout GetClearOperator expects: id, significance under [1],
// information under [2]. The search steps over the second component and unwraps the third.
Asn1Value extension(const Oid& id, const Asn1Value& info) {
    Asn1Value significance;
    significance.encode_boolean(TAG_UNIV(1), 0);
    return construct(TAG_SEQ, {oid_value(TAG_OID, id), construct(TAG_CONT(1), {significance}),
                               construct(TAG_CONT(2), {info})});
}

TEST_F(ZuzEventsTest, ClearOperator) {
    const Asn1Value who = int_value(TAG_INT, 42);
    // The wanted extension comes second, so the search has to step past one with another id.
    Asn1Value with = construct(TAG_SET, {extension(kClassA, int_value(TAG_INT, 1)),
                                         extension(ClearOperatorOid, who)});
    EXPECT_EQ(DataUnit(GetClearOperator(with)), DataUnit(who));
    Asn1Value without = construct(TAG_SET, {extension(kClassA, int_value(TAG_INT, 1))});
    EXPECT_FALSE(GetClearOperator(without));
    Asn1Value empty_set = construct(TAG_SET, std::vector<Asn1Value>{});
    EXPECT_FALSE(GetClearOperator(empty_set));
    // Holds the right extension, but in a sequence. The outer tag alone must be enough to refuse
    // it.
    Asn1Value not_a_set = construct(TAG_SEQ, {extension(ClearOperatorOid, who)});
    EXPECT_FALSE(GetClearOperator(not_a_set));
    Asn1Value nothing;
    EXPECT_FALSE(GetClearOperator(nothing));
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);  // raised and dropped inside
}

TEST_F(ZuzEventsTest, CurrentEventTimeShape) {
    Asn1Value t = GetCurrentEventTime();
    ASSERT_TRUE(t);
    EXPECT_TRUE(t.tag() == TAG_CONT(0));
    EXPECT_EQ(t.num_comps(), 1u);
    Asn1Value inner;
    ASSERT_TRUE(t.first_component(inner));
    EXPECT_TRUE(inner.tag() == TAG_GENTIME);
    DataUnit text;
    ASSERT_TRUE(inner.decode_octets(text));
    // Four digits for the year and two each for month, day, hour, minute and second, with no zone.
    EXPECT_EQ(text.size(), 14u);
}

TEST_F(ZuzEventsTest, DestinationRegistry) {
    // The count is static and covers the whole process, so only its growth is checked.
    unsigned long before = vxm_dest_addr::num_dests;
    DataUnit address(const_cast<char*>("\x30\x03\x02\x01\x07"));
    // The same bytes in a separate DataUnit: the registry has to compare contents, not object
    // addresses.
    DataUnit same(const_cast<char*>("\x30\x03\x02\x01\x07"));
    DataUnit other(const_cast<char*>("\x30\x03\x02\x01\x08"));
    EXPECT_TRUE(add_vxm_dest_list(4, address));
    EXPECT_FALSE(add_vxm_dest_list(4, same));
    EXPECT_EQ(vxm_dest_addr::num_dests, before + 1);
    vxm_dest_addr* d = vxm_dest_addr::find_dest_addr(&same);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->number(), 4u);
    EXPECT_EQ(vxm_dest_addr::find_dest_addr(&other), nullptr);
    EXPECT_EQ(vxm_dest_addr::find_dest_addr(nullptr), nullptr);
}

}  // namespace
