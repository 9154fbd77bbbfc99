// The access-control sieve and the start of access control, in process: what reaches the
// engine and how the event is marked, and the status and text the start answers for a
// filter that cannot be built and for an engine that fails.
#include "mis/ACSieve.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "mis/ModuleLoader.h"
#include "mis/ZuzVxm.h"
#include "mis/MisAuxServer.h"
#include "pmi/PMIException.h"
#include "pmi/Debug.h"

namespace {

const char* kGroupClass = "1.3.6.1.4.1.32473.2.2.2.15.3.10";

MessagePtr group_event() {
    MessagePtr m(Message::new_message(MessType::EventReq));
    auto* e = static_cast<EventReq*>(m.get());
    e->oc.encode_oid(TAG_CONT(0), Oid(kGroupClass));
    e->oi.start_construct(TAG_CONT(2), 0);
    e->event_type.encode_oid(TAG_CONT(6), Oid("2.9.3.2.10.6"));
    return m;
}

// A debug category writing into a temporary file, and what it wrote.
struct Captured {
    FILE* out = std::tmpfile();
    Debug debug{"ac_test_err", 1, out};
    ~Captured() { std::fclose(out); }
    std::string text() {
        std::fflush(out);
        std::rewind(out);
        std::string s;
        char buf[512];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) s.append(buf, n);
        return s;
    }
};

// Whether every line of `want` appears in `text`, in order (the category adds its header
// to a line).
bool lines_in_order(const std::string& text, const std::string& want) {
    size_t at = 0, from = 0;
    while (from < want.size()) {
        size_t end = want.find('\n', from);
        std::string line = want.substr(from, end == std::string::npos ? end : end - from + 1);
        at = text.find(line, at);
        if (at == std::string::npos) return false;
        at += line.size();
        from = end == std::string::npos ? want.size() : end + 1;
    }
    return want.empty() == text.empty();
}

class AcSieve : public ::testing::Test {
  protected:
    // CMIP-1 and the X.721 modules, as the server's start-up loads them.
    static void SetUpTestSuite() {
        PMIException frame;
        ASSERT_TRUE(asn1_load_module_dir(VX_TEST_STANDARDS));
    }
    void TearDown() override {
        MisAccessControl::SetEngineFactory(nullptr);
        // The engine a test built is dropped with its auxiliary server.
        if (ACE* ace = MisAccessControl::Installed()) {
            MisAccessControl::SetAce(nullptr);
            delete ace->aux();
            delete ace;
        }
    }
};

TEST_F(AcSieve, BeforeTheEngineNothingThenEventsReachItMarked) {
    Asn1Value none;
    ACSieveQ sieve(static_cast<OPER_VAL>(1), static_cast<ADMIN_VAL>(1), none);
    MessagePtr ev = group_event();
    // No engine yet: refused, unmarked.
    EXPECT_EQ(sieve.deliver_event(ev.get(), nullptr), 0);
    EXPECT_EQ(static_cast<EventReq*>(ev.get())->flags & ReqMess::ACE_PROCESSED, 0u);

    Captured err;
    AcStartStatus s = ac_start_engine(err.debug);
    ASSERT_EQ(s.status, 0) << s.text;
    ACE* ace = MisAccessControl::Installed();
    ASSERT_NE(ace, nullptr);
    EXPECT_EQ(ace->domain_name(), DataUnit("MisAccessControl"));
    EXPECT_NE(dynamic_cast<MisAuxServer*>(ace->aux()), nullptr);
    EXPECT_EQ(err.text(), "");

    EXPECT_EQ(sieve.deliver_event(ev.get(), nullptr), 1);
    EXPECT_EQ(static_cast<EventReq*>(ev.get())->flags & ReqMess::ACE_PROCESSED,
              ReqMess::ACE_PROCESSED);
    EXPECT_EQ(ace->journal().total(), 1u);
    EXPECT_EQ(ace_debug_command("events"), std::string("events 1\nclass ") + kGroupClass +
                                               " 1\n1 " + kGroupClass + " / 2.9.3.2.10.6\n");
    // The message is still the caller's and whole.
    EXPECT_EQ(ev->type(), MessType::EventReq);
}

TEST_F(AcSieve, StartFailuresAnswerTheirStatusAndText) {
    struct Case {
        const char* what;
        const char* filter;  // null: the built-in one, which needs the repository
        MisAccessControl::EngineFactory factory;
        int status;
        std::string text;     // what the start answers
        std::string printed;  // what it printed on the caller's category
    } cases[] = {
        {"filter text that does not parse", "or : { item : nonsense",
         nullptr, 1, "Access Control filter initialization failed (", ""},
        {"engine throwing its own exception", "and : { }",
         [](const ACEDomain&, AuxServerUtils&) -> ACE* { throw ACEException("no policy store"); },
         1, "no policy store\nACE initialization failed. MIS exiting ...\n",
         "no policy store\nACE initialization failed. MIS exiting ...\n"},
        {"engine throwing anything else", "and : { }",
         [](const ACEDomain&, AuxServerUtils&) -> ACE* { throw 17; }, 1,
         "Unknown exception caught during ACE initialization\nACE initialization failed. MIS "
         "exiting ...\n",
         "Unknown exception caught during ACE initialization\nACE initialization failed. MIS "
         "exiting ...\n"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        MisAccessControl::SetEngineFactory(c.factory);
        Captured err;
        AcStartStatus s = ac_start(err.debug, c.filter);
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.text.substr(0, c.text.size()), c.text);
        EXPECT_TRUE(lines_in_order(err.text(), c.printed)) << err.text();
        EXPECT_EQ(MisAccessControl::Installed(), nullptr);
    }
}

}  // namespace

namespace {

// On the active queue behind the server's other sieves, the sieve decides by the event's
// class: a group event is offered to the engine, marked, and counted accepted; an event
// about another class is not.
TEST_F(AcSieve, OnTheActiveQueueAGroupEventReachesTheEngine) {
    Asn1Value filter, item, eq, id, value;
    filter.start_construct(TAG_CONT(10), 0);
    item.start_construct(TAG_CONT(8), 0);
    eq.start_construct(TAG_CONT(0), 0);
    id.encode_oid(TAG_CONT(0), Oid("2.9.3.2.7.60"));
    value.encode_oid(TAG_CONT(0), Oid(kGroupClass));
    eq.add_component(id);
    eq.add_component(value);
    item.add_component(eq);
    filter.add_component(item);
    // The sieve an earlier start left is taken off the queue.
    if (ACSieveInit* started = ac_started_sieve()) started->sieve->state_update(ADMIN_LOCKED, OPER_ENABLED);
    ACSieveQ sieve(static_cast<OPER_VAL>(1), static_cast<ADMIN_VAL>(1), filter);
    ASSERT_TRUE(sieve.is_active());
    Captured err;
    ASSERT_EQ(ac_start_engine(err.debug).status, 0);
    Debug quiet("ac_test_walk", 0, stderr);
    MessagePtr ev = group_event();
    EXPECT_EQ(offer_to_active_sieves(static_cast<EventReq*>(ev.get()), nullptr, quiet, "%d\n", "no\n"), 1);
    EXPECT_EQ(static_cast<EventReq*>(ev.get())->flags & ReqMess::ACE_PROCESSED, ReqMess::ACE_PROCESSED);
    MessagePtr other = group_event();
    static_cast<EventReq*>(other.get())->oc.encode_oid(TAG_CONT(0), Oid("2.9.3.2.3.13"));
    EXPECT_EQ(offer_to_active_sieves(static_cast<EventReq*>(other.get()), nullptr, quiet, "%d\n", "no\n"), 0);
    EXPECT_EQ(MisAccessControl::Installed()->journal().total(), 1u);
}

}  // namespace
