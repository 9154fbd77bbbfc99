// The application-instance filter: which events it takes, and its creation and deletion
// callbacks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mis/AppInstFilter.h"
#include "mis/ZuzVxm.h"
#include "sieve_fixture.h"

using namespace sieve_test;

namespace {

// Drives the filter through check_sieve and also calls the two exec methods directly, then
// compares what ran by the strings the callbacks append to calls, such as x:del7 for argument x
// and tag 7. The callback queues and appFiltPtr outlive a test, so SetUp clears calls and TearDown
// empties the creation queue. A test must use up or unregister its own deletion callbacks. The
// OIDs are written out again here, so a change of them in the filter makes these tests fail.
const Oid kApplInstClass("1.3.6.1.4.1.32473.2.2.2.1.3.2");
const Oid kCreation("2.9.3.2.10.6");
const Oid kDeletion("2.9.3.2.10.7");

std::vector<std::string> calls;
// The arguments are told apart by address when unregistering and by text in calls.
char x[] = "x", y[] = "y", z[] = "z";

bool created(void* user, Asn1Value&, unsigned long tag, unsigned&, DataUnit&) {
    calls.push_back(std::string(static_cast<const char*>(user)) + ":cr" + std::to_string(tag));
    return true;
}

bool refused(void* user, Asn1Value&, unsigned long, unsigned& number, DataUnit&) {
    calls.push_back(std::string(static_cast<const char*>(user)) + ":refuse");
    // Lets a test see that what a refusing callback wrote reaches the caller.
    number = 9;
    return false;
}

void deleted(void* user, int tag) {
    calls.push_back(std::string(static_cast<const char*>(user)) + ":del" + std::to_string(tag));
}

// Unregisters the deletion callback of z for tag 7 while it runs.
void deleted_and_drop_z(void* user, int tag) {
    deleted(user, tag);
    // With x, z and y queued, the cursor already stands at z when x runs, so this removes the very
    // element the walk would take next.
    appInstFilter::unregister_del_cb(7, &deleted, z);
}

// Unregisters itself and z's creation callback.
bool created_and_leave(void* user, Asn1Value& v, unsigned long tag, unsigned& n, DataUnit& t) {
    created(user, v, tag, n, t);
    appInstFilter::unregister_cr_cb(&created_and_leave, user);
    appInstFilter::unregister_cr_cb(&created, z);
    return true;
}

// The distinguished name of an application instance with `tag` in its third name.
Asn1Value instance_name(const Asn1Value& third) {
    // Each name component is a SET of one SEQUENCE of an OID and a value, the nesting
    // extract_appTag steps through; the first two values only fill places.
    auto rdn = [](const Asn1Value& value) {
        return construct(TAG_SET, {construct(TAG_SEQ, {oid_value(TAG_OID, kClassB), value})});
    };
    return construct(TAG_CONT(2), {rdn(int_value(TAG_INT, 1)), rdn(int_value(TAG_INT, 2)),
                                   rdn(third)});
}

class AppInstFilterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        define_event_attributes();
        calls.clear();
        appInstFilter::init_appInstFilt(nullptr);
        ASSERT_NE(appFiltPtr, nullptr);
    }
    void TearDown() override {
        while (appInstFilter::create_callbacks()) {
            // The chain stops at the first success, so each pass removes one element. When none
            // matches, the break keeps a leftover of another kind from looping forever.
            if (!appInstFilter::unregister_cr_cb(&created, x) &&
                !appInstFilter::unregister_cr_cb(&created, y) &&
                !appInstFilter::unregister_cr_cb(&created, z) &&
                !appInstFilter::unregister_cr_cb(&refused, y))
                break;
        }
    }
    // Offers an event to the filter: 1 when it took it.
    int offer(const Oid& cls, const Oid& type, const Asn1Value& name) {
        // check_sieve would still answer for an inactive sieve or a filter outside the fast path,
        // so both are checked here.
        EXPECT_TRUE(appFiltPtr->is_active());
        EXPECT_TRUE(appFiltPtr->cache_ready());
        std::unique_ptr<EventReq, MessageDeleter> ev(event(cls, type));
        ev->oi = name;
        return appFiltPtr->check_sieve(ev.get(), find_notification_info(ev.get()));
    }
};

TEST_F(AppInstFilterTest, DeletionCallbacksRunOnceInOrder) {
    EXPECT_TRUE(appInstFilter::register_del_cb(7, &deleted, x));
    EXPECT_TRUE(appInstFilter::register_del_cb(8, &deleted, y));
    EXPECT_TRUE(appInstFilter::register_del_cb(7, &deleted, z));
    EXPECT_FALSE(appInstFilter::unregister_del_cb(7, &deleted, y));  // another argument
    EXPECT_EQ(appInstFilter::delete_callbacks(), 3u);

    EXPECT_EQ(offer(kApplInstClass, kDeletion, instance_name(int_value(TAG_INT, 7))), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"x:del7", "z:del7"}));
    EXPECT_EQ(appInstFilter::delete_callbacks(), 1u);  // the one for 8 stays
    calls.clear();
    // Both callbacks for 7 were used up, so the event is taken but nothing runs.
    EXPECT_EQ(offer(kApplInstClass, kDeletion, instance_name(int_value(TAG_INT, 7))), 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(appInstFilter::unregister_del_cb(8, &deleted, y));
}

TEST_F(AppInstFilterTest, UnregisteringDuringTheDeletionWalk) {
    EXPECT_TRUE(appInstFilter::register_del_cb(7, &deleted_and_drop_z, x));
    EXPECT_TRUE(appInstFilter::register_del_cb(7, &deleted, z));
    EXPECT_TRUE(appInstFilter::register_del_cb(7, &deleted, y));
    // z is gone before its turn, so two run instead of three.
    EXPECT_EQ(appInstFilter::exec_del_cb(7), 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"x:del7", "y:del7"}));
    EXPECT_EQ(appInstFilter::delete_callbacks(), 0u);
}

TEST_F(AppInstFilterTest, CreationCallbacks) {
    // A pair registered twice runs twice; one unregistration removes one of them.
    EXPECT_TRUE(appInstFilter::register_cr_cb(&created, x));
    EXPECT_TRUE(appInstFilter::register_cr_cb(&created, x));
    EXPECT_TRUE(appInstFilter::register_cr_cb(&created_and_leave, y));
    EXPECT_TRUE(appInstFilter::register_cr_cb(&created, z));
    EXPECT_EQ(offer(kApplInstClass, kCreation, instance_name(int_value(TAG_INT, 5))), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"x:cr5", "x:cr5", "y:cr5"}));
    // Four were registered; y removed itself and z, which leaves the two for x.
    EXPECT_EQ(appInstFilter::create_callbacks(), 2u);
    EXPECT_TRUE(appInstFilter::unregister_cr_cb(&created, x));
    EXPECT_EQ(appInstFilter::create_callbacks(), 1u);

    // A refusal stops the walk.
    calls.clear();
    EXPECT_TRUE(appInstFilter::register_cr_cb(&refused, y));
    EXPECT_TRUE(appInstFilter::register_cr_cb(&created, z));
    Asn1Value info;
    unsigned number = 0;
    DataUnit text;
    EXPECT_FALSE(appInstFilter::exec_cr_cb(info, 3, number, text));
    // One x is left from before; y refuses, so the z registered after it does not run.
    EXPECT_EQ(calls, (std::vector<std::string>{"x:cr3", "y:refuse"}));
    EXPECT_EQ(number, 9u);
}

TEST_F(AppInstFilterTest, WhichEventsTheFilterTakes) {
    EXPECT_TRUE(appInstFilter::register_cr_cb(&created, x));
    // Registered for 0, so that a name giving no tag still has a deletion callback to run.
    EXPECT_TRUE(appInstFilter::register_del_cb(0, &deleted, y));
    const Asn1Value tagged = instance_name(int_value(TAG_INT, 5));
    // Another class: not taken, nothing runs.
    EXPECT_EQ(offer(kClassA, kCreation, tagged), 0);
    // The class with another event type: taken, nothing runs.
    EXPECT_EQ(offer(kApplInstClass, kOtherType, tagged), 1);
    EXPECT_TRUE(calls.empty());
    // A name without the tag's shape gives tag 0.
    EXPECT_EQ(offer(kApplInstClass, kCreation, instance_name(oid_value(TAG_OID, kClassA))), 1);
    // The name has one component, an INTEGER, so the search ends before a third is reached.
    EXPECT_EQ(offer(kApplInstClass, kDeletion, construct(TAG_CONT(2), {int_value(TAG_INT, 1)})),
              1);
    EXPECT_EQ(calls, (std::vector<std::string>{"x:cr0", "y:del0"}));
}

}  // namespace
