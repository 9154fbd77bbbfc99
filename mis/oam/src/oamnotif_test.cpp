// Event reports of the server's own objects: what the builders put into a report, what
// they refuse, and the road out through issue_evr.
#include "mis/OamNotif.h"

#include <gtest/gtest.h>

#include <string>

#include "mis/OamReqXact.h"
#include "mis/ZuzVxm.h"
#include "oam_fixture.h"
#include "pmi/PMIException.h"

namespace {

// Checks the path of an event report from builder to recorder. The make_notif tests look at the
// message fields and the catalogue texts on stderr, and the issue_notif tests look at numbering,
// the recorder's bound and a road that refuses. The recorder, the issue_evr road and the debug
// category are process-wide, so whatever a test changes there has to be put back. The outer
// exception frame in the fixture shows whether a call leaked an exception to its caller.
std::string oid_text(const Asn1Value& v) {
    Oid o;
    if (!v.decode_oid(o)) return "?";
    char buf[512];
    o.print(buf);
    return buf;
}

Asn1Value text_info(const char* s) {
    Asn1Value v;
    v.encode_octets(TAG_UNIV(4), reinterpret_cast<const unsigned char*>(s), strlen(s));
    return v;
}

// Empties the recorder before and after each test. The destructor also restores the capacity and
// the default road, so a test may change both and still leave early through a failed ASSERT.
class OamNotifTest : public ::testing::Test {
  protected:
    OamNotifTest() { EvrRecorder::instance().clear(); }
    ~OamNotifTest() override {
        EvrRecorder::instance().clear();
        EvrRecorder::instance().set_capacity(EvrRecorder::kDefaultCapacity);
        set_issue_evr(issue_evr_record);
    }
    OamTree tree;
    // Stays open for the whole test; anything a call raises outside a narrower scope shows up
    // here.
    PMIException frame;
};

// Walks the valid kinds, the unused numbers 2, 4 and 5 between them, and one value beyond either
// end. The cast lets numbers through that have no enumerator.
TEST_F(OamNotifTest, ReportOfEachKind) {
    struct Case {
        int kind;
        const char* event_type;  // null: refused with message 371
    } cases[] = {
        {OamNotif::ENROL_EVENT, "2.9.3.2.10.6"},
        {OamNotif::DEENROL_EVENT, "2.9.3.2.10.7"},
        {2, nullptr},
        {OamNotif::ATTRCHG_EVENT, "2.9.3.2.10.1"},
        {4, nullptr},
        {5, nullptr},
        {OamNotif::SERVER_EVENT, "1.3.6.1.2.1.32473.0.3.59.3"},
        {OamNotif::STATECHG_EVENT, "2.9.3.2.10.14"},
        {-1, nullptr},
        {8, nullptr},
    };
    Asn1Value dn = tree.dn({"a"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        testing::internal::CaptureStderr();
        MessagePtr m(OamNotif::make_notif(static_cast<OamNotif::NotificationType>(c.kind), dn,
                                          Oid(kTestClass), text_info("why")));
        std::string said = testing::internal::GetCapturedStderr();
        // A refused kind is reported by text and a null result alone, so the frame must stay clear
        // for those cases too.
        EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
        if (!c.event_type) {
            EXPECT_FALSE(m);
            EXPECT_NE(said.find("OamNotif::make_notif: unknown type"), std::string::npos) << said;
            continue;
        }
        ASSERT_TRUE(m);
        // A successful build must print nothing, which also requires the debug category to be off
        // here.
        EXPECT_EQ(said, "");
        ASSERT_EQ(m->type(), MessType::EventReq);
        auto* e = static_cast<EventReq*>(m.get());
        EXPECT_EQ(e->mode, UNCONFIRMED);
        EXPECT_EQ(e->dst.aclass, Address::DEF);
        EXPECT_EQ(e->dst.atag, 1);
        EXPECT_EQ(e->dst.aval.size(), 0u);
        EXPECT_EQ(e->oc.tag(), TAG_CONT(0));
        EXPECT_EQ(oid_text(e->oc), kTestClass);
        EXPECT_EQ(DataUnit(e->oi), DataUnit(dn));
        EXPECT_EQ(e->event_type.tag(), TAG_CONT(6));
        EXPECT_EQ(oid_text(e->event_type), c.event_type);
        EXPECT_EQ(e->event_time.tag(), TAG_CONT(5));
        EXPECT_EQ(DataUnit(e->event_info), DataUnit(text_info("why")));
    }
    // Empty information stays empty.
    MessagePtr m(OamNotif::make_notif(OamNotif::ENROL_EVENT, dn, Oid(kTestClass), Asn1Value()));
    ASSERT_TRUE(m);
    EXPECT_FALSE(static_cast<EventReq*>(m.get())->event_info);
}

TEST_F(OamNotifTest, BadArgumentsAreRefused) {
    Asn1Value seq_dn = tree.dn({"a"}).copy();
    // Only the outer tag changes, so the name's content stays valid and the refusal can come from
    // nothing but the tag check.
    ASSERT_TRUE(seq_dn.retag(TAG_SEQ));
    Asn1Value event, event_univ;
    event.encode_oid(TAG_CONT(6), objectCreationOid);
    // Same OID under the universal tag: the value decodes, yet it is not the [6] form that the
    // report needs.
    event_univ.encode_oid(TAG_OID, objectCreationOid);
    struct Case {
        const char* what;
        Asn1Value type, instance;
    } cases[] = {
        {"instance as SEQUENCE", event, seq_dn},
        {"no instance", event, Asn1Value()},
        {"universal event type", event_univ, tree.dn({"a"})},
        {"no event type", Asn1Value(), tree.dn({"a"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        Message* m = OamNotif::make_notif(c.type, c.instance, Oid(kTestClass), Asn1Value());
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(m, nullptr);
        EXPECT_NE(said.find("OamNotif::make_notif: bad arguments"), std::string::npos) << said;
    }
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
}

TEST_F(OamNotifTest, DebugCategoryPrintsEachReport) {
    Debug::able("oamnot_debug", 1, Debug::ableizer, nullptr);
    testing::internal::CaptureStderr();
    MessagePtr m(OamNotif::make_notif(OamNotif::STATECHG_EVENT, tree.dn({"a"}), Oid(kTestClass),
                                      Asn1Value()));
    std::string said = testing::internal::GetCapturedStderr();
    // Switched off before the first ASSERT, since a failed ASSERT returns from the test and would
    // leave the category on for those that follow.
    Debug::able("oamnot_debug", 0, Debug::ableizer, nullptr);
    ASSERT_TRUE(m);
    size_t at = said.find("M-Event-Report Message =");
    ASSERT_NE(at, std::string::npos) << said;
    // The message itself follows the title line.
    EXPECT_NE(said.find("event_type: [6] '5903020A0E'H", at), std::string::npos) << said;
}

TEST_F(OamNotifTest, IssueNotifNumbersAndRecords) {
    LocalMOI* a = tree.add(tree.system, OamTree::name_ava("a"));
    EvrRecorder& r = EvrRecorder::instance();
    int32_t first = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(OamReqXact::issue_notif(a, OamNotif::ENROL_EVENT, Asn1Value()));
        ASSERT_EQ(r.size(), static_cast<size_t>(i + 1));
        // Ids run on across tests in one process, so the expected numbers are relative to the
        // first one seen here.
        if (i == 0) first = r.at(0)->id;
        EXPECT_EQ(r.at(i)->id, first + i);
    }
    EXPECT_EQ(DataUnit(static_cast<const EventReq*>(r.at(0))->oi), DataUnit(a->fdn()));
    // A kind that is not one gives no report and no exception.
    EXPECT_FALSE(
        OamReqXact::issue_notif(a, static_cast<OamNotif::NotificationType>(2), Asn1Value()));
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
    EXPECT_EQ(r.size(), 3u);

    // The recorder keeps the newest reports within its bound.
    r.set_capacity(2);
    EXPECT_EQ(r.size(), 2u);
    // Of the ids first, first + 1 and first + 2, the bound of 2 drops the oldest.
    EXPECT_EQ(r.at(0)->id, first + 1);
    ASSERT_TRUE(OamReqXact::issue_notif(a, OamNotif::DEENROL_EVENT, Asn1Value()));
    EXPECT_EQ(r.size(), 2u);
    // The fourth report pushes out first + 1, which leaves first + 2 and first + 3; take() then
    // returns the former.
    EXPECT_EQ(r.at(1)->id, first + 3);
    MessagePtr oldest = r.take();
    EXPECT_EQ(oldest->id, first + 2);
}

TEST_F(OamNotifTest, RefusedReportFailsTheCallAndIsFreed) {
    LocalMOI* a = tree.add(tree.system, OamTree::name_ava("a"));
    // Replaces the road for the whole process; the fixture's destructor puts the default back.
    set_issue_evr([](Message*) { return false; });
    {
        // Catches the exception that issue_notif raises, so that its kind and reason can be read
        // before the scope ends.
        PMIException scope;
        EXPECT_FALSE(OamReqXact::issue_notif(a, OamNotif::ATTRCHG_EVENT, Asn1Value()));
        ASSERT_EQ(static_cast<ExceptionValue>(scope), InvalidXValue);
        EXPECT_NE(std::string(scope.get()->reason()).find("issue_evr(mp)"), std::string::npos);
    }
    EXPECT_EQ(EvrRecorder::instance().size(), 0u);
    // The default road refuses anything but an event report.
    MessagePtr get(Message::new_message(MessType::GetReq));
    EXPECT_FALSE(issue_evr_record(get.get()));
    EXPECT_FALSE(issue_evr_record(nullptr));
}

}  // namespace
