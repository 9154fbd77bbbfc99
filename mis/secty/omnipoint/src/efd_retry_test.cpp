// The add of a discriminator whose destination is written before its filter: held back,
// retried by a timer, and sent exactly once when the retry finds the filter; an instance
// deleted while its add is held back sends nothing and leaves no timer or queued retry.
// The class here has the destination ("efd-attr") and the discriminator ("discrim-attr")
// over rows in memory; the entries go to a recording connection; the retry is fired
// through the timer queue and the run queue.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "discrim_holder.h"
#include "mis/Discrim.h"
#include "mis/EdsMsg.h"
#include "mis/Efd.h"
#include "mis/Repository.h"
#include "oam_fixture.h"
#include "om_module.h"
#include "pmi/PMIException.h"
#include "pmi/Timer.h"
#include "sieve_fixture.h"
#include "stack_test_support.h"

using namespace sieve_test;

namespace {

const char* const kDestination = discrimtest::kDestinationAttr;
const char* const kConstruct = discrimtest::kConstructAttr;
const char* const kAdminState = discrimtest::kAdminStateAttr;

using discrimtest::RowSecty;

// The connection to the distribution server: keeps what is sent.
using RecordingSap = stacktest::KeepingSap;

// "vxEfdHolder": top, destination through "efd-attr", the discriminator attributes
// through "discrim-attr", both over the rows.
ObjMethMOC* compose_holder() {
    return discrimtest::compose_holder("vxEfdHolder", true);
}

class EfdRetry : public ::testing::Test {
  protected:
    void SetUp() override {
        define_event_attributes();
        cls = compose_holder();
        ASSERT_NE(cls, nullptr);
        EDSInterface::set_system_name(tree.dn({}));
        EDSInterface::set_sap(&sap);
        timers_before = timer_q.size();
    }
    void TearDown() override { EDSInterface::set_sap(nullptr); }

    // A new instance with no stored values (an earlier one's rows may sit at its address).
    std::unique_ptr<ObjMethMOI> make(const std::string& name) {
        RowSecty::rows().clear();
        PMIException frame;
        std::unique_ptr<ObjMethMOI> m(EFD_MOI::make(*cls, tree.dn({name}), OamTree::name_ava(name),
                                                    tree.system->puid(), Oid(), *cls, DataUnit(), om::next_puid()));
        EXPECT_EQ(cur_except, NoException) << (frame.get() ? frame.get()->reason() : "");
        return m;
    }
    void write(ObjMethMOI* moi, const char* oid, const Asn1Value& v) {
        PMIException frame;
        const AttributeInfo* ai = cls->attrs.lookup(Oid(oid));
        ASSERT_NE(ai, nullptr) << oid;
        ai->afs.write(moi, *ai, v);
        ASSERT_EQ(cur_except, NoException) << frame.get()->reason();
    }
    // Every timer due within a minute onto the run queue, and the run queue run.
    static void fire() {
        timer_q.process_expired_timers(TOD::now() + 60000);
        sched_q.wakeup_now();
    }
    // The kinds of the entry messages sent since the last look.
    std::vector<EdsMessageType> sent() {
        std::vector<EdsMessageType> kinds;
        for (auto& m : sap.sent) kinds.push_back(EDSMessageIf::message_type(static_cast<ActionReq*>(m.get())));
        sap.sent.clear();
        return kinds;
    }

    OamTree tree;
    RecordingSap sap;
    ObjMethMOC* cls = nullptr;
    size_t timers_before = 0;
};

TEST_F(EfdRetry, AnAddBeforeTheFilterIsSentOnceByTheRetry) {
    auto efd = make("early");
    ASSERT_NE(efd, nullptr);
    Asn1Value dest = oid_value(TAG_OID, Oid("1.3.6.1.4.1.32473.99.3.2"));
    write(efd.get(), kDestination, dest);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(timer_q.size(), timers_before + 1);
    write(efd.get(), kConstruct, or_of({eq(moc_OID, oc_value(kClassA))}));
    write(efd.get(), kAdminState, int_value(TAG_ENUM, ADMIN_UNLOCKED));
    EXPECT_TRUE(sent().empty()) << "held back until the retry";
    fire();
    EXPECT_EQ(sent(), std::vector<EdsMessageType>{EDS_ADD_MSG});
    EXPECT_EQ(timer_q.size(), timers_before);
    fire();
    EXPECT_TRUE(sent().empty()) << "no second add";

    efd.reset();
    EXPECT_EQ(sent(), std::vector<EdsMessageType>{EDS_DELETE_MSG});
}

TEST_F(EfdRetry, DeletedWhileHeldBackSendsNothingAndLeavesNoRetry) {
    Asn1Value dest = oid_value(TAG_OID, Oid("1.3.6.1.4.1.32473.99.3.3"));
    // The timer still queued; then the timer expired onto the run queue but not yet run.
    for (bool expired : {false, true}) {
        SCOPED_TRACE(expired ? "retry on the run queue" : "retry on the timer queue");
        auto efd = make(expired ? "gone2" : "gone1");
        ASSERT_NE(efd, nullptr);
        write(efd.get(), kDestination, dest);
        ASSERT_EQ(timer_q.size(), timers_before + 1);
        if (expired) timer_q.process_expired_timers(TOD::now() + 60000);
        efd.reset();
        EXPECT_EQ(timer_q.size(), timers_before);
        sched_q.wakeup_now();
        fire();
        EXPECT_TRUE(sent().empty());
    }
}

}  // namespace
