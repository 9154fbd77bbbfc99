// The AE-title cache: capacity, counters, decoding and the agent index.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ns_test_support.h"

using namespace nstest;

namespace {

Oid title(int n) {
    return Oid(("1.3.6.1.4.1.32473.2.2.2.14.10.0.0.1.3.0.16." + std::to_string(n)).c_str());
}

// Makes the next init read the settings again (tests only).
void reinit_cache() {
    reset_cache();
    delete AETCache::p_cache;
    delete AETCache::p_q;
    // init() does nothing while either pointer is set, so deleting the objects is not enough.
    AETCache::p_cache = nullptr;
    AETCache::p_q = nullptr;
    AETAppImpl::p_aet_cache = nullptr;
    // A failed ASSERT returns from this helper only; the test that called it goes on.
    ASSERT_NE(AETCache::init(), nullptr);
    EXPECT_EQ(AETCache::init(), nullptr);  // once only
}

// The cache is static and outlives each test, so the fixture empties it beforehand and afterwards
// puts the default capacity back.
class AetCache : public ::testing::Test {
  protected:
    void SetUp() override { reset_cache(); }
    void TearDown() override {
        // Must come before reinit_cache(), because init() reads the variable and would otherwise
        // hand this test's limit to the next one.
        unsetenv("NS_MPA_DEFAULT_MAX_ENTRIES");
        reinit_cache();
    }
};

TEST_F(AetCache, CapacityComesFromTheSettings) {
    struct Row {
        const char* setting;
        // "zero" has no digits to convert and so acts like "0": no entry fits.
        unsigned max;
    } rows[] = {{nullptr, 10000}, {"0", 0}, {"zero", 0}, {"3", 3}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.setting ? r.setting : "unset");
        if (r.setting)
            setenv("NS_MPA_DEFAULT_MAX_ENTRIES", r.setting, 1);
        else
            unsetenv("NS_MPA_DEFAULT_MAX_ENTRIES");
        reinit_cache();
        EXPECT_EQ(AETCache::get_max_number(), r.max);
        int made = 0;
        for (int i = 0; i < 5; ++i) {
            try {
                // No pointer is kept, since the constructor registers the entry and the cache can
                // find it by title.
                new AETCache(title(i), entry_data("{,,,h:1}"), 0);
                ++made;
            } catch (ExceptionType* e) {
                EXPECT_EQ(e->type(), ResourceLimXValue);
                // The cache throws a pointer, so the catcher has to free it.
                delete e;
            }
        }
        // With a limit of 3, titles 0 to 2 are made and 3 and 4 throw. Title 4 is the fifth, found
        // only where there is room for five.
        EXPECT_EQ(made, static_cast<int>(std::min(r.max, 5u)));
        EXPECT_EQ(AETCache::get_num_entries(), made);
        EXPECT_EQ(AETCache::lookup(title(4)) != nullptr, r.max >= 5);
    }
}

TEST_F(AetCache, CountersFollowCreationAndDestruction) {
    AETCache* a = new AETCache(title(1), entry_data("{,,,h:1}"), 0);
    new AETCache(title(2), entry_data("{,,,h:2}"), 0);
    new AETCache(title(3), entry_data("{,,,h:3}"), 0);
    delete a;
    EXPECT_EQ(AETCache::get_num_entries(), 2);
    // The high mark stays at 3, as deleting an entry lowers only the current number.
    EXPECT_EQ(AETCache::get_high_number(), 3);
    EXPECT_EQ(AETCache::get_low_number(), 0);
    EXPECT_EQ(AETCache::p_q->nmq(), 2);
    EXPECT_EQ(AETCache::lookup(title(1)), nullptr);
    // A newer entry for a cached title takes its place.
    AETCache* b = new AETCache(title(2), entry_data("{,,,h:22}"), 4);
    EXPECT_EQ(AETCache::lookup(title(2)), b);
    // Still 2, because the constructor deletes the older entry for title 2 before it counts the
    // new one.
    EXPECT_EQ(AETCache::get_num_entries(), 2);
    EXPECT_EQ(b->get_vola_type(), 4);
}

TEST_F(AetCache, EntriesDecodeIntoAddressesAndAgentKeys) {
    Asn1Value oi2 = instance(2, 3), oi4 = instance(4, 2);
    DataUnit key2 = AETCache::agent_key(oi2), key4 = AETCache::agent_key(oi4);
    // An empty key would never be indexed, so the agent rows below would prove nothing.
    ASSERT_GT(key2.size(), 0u);
    ASSERT_GT(key4.size(), 0u);
    const Address ent(3, 8, DataUnit("{,,,h:1}")), mpa(3, 8, DataUnit("{,,,m:2}"));
    struct Row {
        const char* name;
        DataUnit data;
        Address mpa;
        const DataUnit* key;  // null: no agent
    } rows[] = {
        {"entity only", entry_data("{,,,h:1}"), Address(), nullptr},
        {"with [0]", entry_data("{,,,h:1}", "{,,,m:2}"), mpa, nullptr},
        {"with [1]", entry_data("{,,,h:1}", ""), Address(3, 8, DataUnit()), nullptr},
        {"with [2]", entry_data("{,,,h:1}", nullptr, oi2), Address(), &key2},
        {"with [4]", entry_data("{,,,h:1}", nullptr, oi4), Address(), &key4},
        {"[0] then [2]", entry_data("{,,,h:1}", "{,,,m:2}", oi2), mpa, &key2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The counts below are for one row, so whatever the previous row left has to go first.
        reset_cache();
        auto* e = new AETCache(title(1), r.data, 0);
        EXPECT_EQ(e->get_ent_addr(), ent);
        EXPECT_EQ(e->get_mpa_addr(), r.mpa);
        EXPECT_EQ(e->options.size, r.key ? 1u : 0u);
        EXPECT_EQ(AETCache::agents().entries(), r.key ? 1u : 0u);
        if (r.key) {
            EXPECT_EQ(e->options[0], *r.key);
            Address got_ent, got_mpa;
            ASSERT_TRUE(AETCache::agents().fetch(r.key, got_ent, &got_mpa));
            EXPECT_EQ(got_ent, ent);
            // The index holds the MPA address too, taken from the entry after it was updated.
            EXPECT_EQ(got_mpa, r.mpa);
            EXPECT_TRUE(e->agent_fdn);
        } else {
            EXPECT_FALSE(e->agent_fdn);
        }
    }
}

TEST_F(AetCache, ANewerEntryReplacesAnAgentKey) {
    Asn1Value oi = instance(2, 3);
    DataUnit key = AETCache::agent_key(oi);
    new AETCache(title(1), entry_data("{,,,old:1}", nullptr, oi), 0);
    auto* newer = new AETCache(title(2), entry_data("{,,,new:2}", "{,,,m:3}", oi), 0);
    Address ent, mpa;
    ASSERT_TRUE(AETCache::agents().fetch(&key, ent, &mpa));
    EXPECT_EQ(ent, Address(3, 8, DataUnit("{,,,new:2}")));
    // Both entries name the same agent, so the second store replaced the first address instead of
    // adding one.
    EXPECT_EQ(AETCache::agents().entries(), 1u);
    // Destroying the entry leaves its agent key.
    delete newer;
    EXPECT_TRUE(AETCache::agents().contains(&key));
}

TEST_F(AetCache, AnEntryThatDoesNotDecodeIsNeitherReachableNorCounted) {
    // In turn: a bare integer, a sequence whose entity is not constructed, an entity holding a
    // single integer, a sequence header announcing three bytes that do not follow, and no data at
    // all.
    DataUnit bad[] = {
        static_cast<DataUnit>(int_value(5)),
        static_cast<DataUnit>(constructed(TAG_SEQ, {int_value(5)})),
        static_cast<DataUnit>(constructed(TAG_SEQ, {constructed(TAG_SEQ, {int_value(3)})})),
        unhex("3003"),
        DataUnit(),
    };
    for (const DataUnit& d : bad) {
        SCOPED_TRACE(hex(d));
        // When a constructor throws, the destructor does not run, so nothing would take back a
        // registration or a count made too early.
        EXPECT_NE(thrown([&] { new AETCache(title(9), d, 0); }), NoException);
        EXPECT_EQ(AETCache::lookup(title(9)), nullptr);
        EXPECT_EQ(AETCache::get_num_entries(), 0);
        EXPECT_EQ(AETCache::p_q->nmq(), 0);
    }
    // Replacing the data of a cached entry with data that does not decode changes nothing.
    auto* e = new AETCache(title(1), entry_data("{,,,h:1}"), 0);
    EXPECT_NE(thrown([&] { e->replace_data(bad[0]); }), NoException);
    // The old bytes are still there because replace_data() decodes a copy before it assigns.
    EXPECT_EQ(e->get_data(), entry_data("{,,,h:1}"));
}

}  // namespace
