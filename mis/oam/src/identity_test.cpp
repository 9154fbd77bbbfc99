// Identities of local instances from the counters of a page-file store that is reopened
// to stand for a restart of the server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "mis/Counter.h"
#include "mis/Pxact.h"
#include "oam_fixture.h"
#include "pmi/PMIException.h"
#include "xact_test_support.h"

namespace {

using xact_testing::TempDir;

// Checks that each new identity carries a number made of an epoch shifted left plus a running
// index, so runs over the same store draw from separate ranges. The fixture keeps the stores in a
// temporary directory and reaches them through the globals PlatformCounter and PlatformData, which
// restart() closes and reopens while the files stay. Tests that change a stored counter do it with
// a request's context current, then restore the previous context before ending the request. The
// later tests cover the byte form of an identity, the stored range width, instance keys and
// unusable store directories.
class Identities : public ::testing::Test {
  protected:
    // Both directories must be set before restart() opens the stores. The DBM directory does not
    // exist yet; opening creates it.
    void SetUp() override {
        unsetenv("VX_DB_SERVER_TYPE");
        dbm = dir.path + "/DBM";
        BlobBackingStore::set_pagefile_dir(dbm.c_str());
        set_sys_dbm_dir(dbm.c_str());
        restart();
    }
    void TearDown() override { stop(); }

    // A new run: the stores are closed and opened again, the run's state forgotten.
    void restart() {
        stop();
        // Without this the process could go on counting in the old range, and the reopened store
        // would not be asked for a new epoch.
        LocalMOI::reset_identity_state();
        ASSERT_TRUE(oam_open_platform_stores());
    }
    void stop() {
        // Both globals are nulled after closing, so stop() can run again from restart() or
        // TearDown() with nothing open.
        delete PlatformCounter;
        PlatformCounter = nullptr;
        if (PlatformData) OidDBMHandle::release(PlatformData);
        PlatformData = nullptr;
    }
    uint32_t next_number() {
        PuidImpl p = Puid::new_puid(nullptr, POBJ_TYPE_MOI);
        EXPECT_EQ(p.value().size(), 8u);
        return LocalMOIUnid(p.value()).number;
    }

    TempDir dir;
    std::string dbm;
    PMIException frame;
};

TEST_F(Identities, EpochsKeepRunsApart) {
    EXPECT_EQ(next_number(), 262144u);  // epoch 1, shift 18
    EXPECT_EQ(next_number(), 262145u);
    // The counter holds the next epoch to give out, not the current one: this run uses 1, so 2 is
    // stored.
    EXPECT_EQ(PlatformCounter->counter(loi_epoch_key()), 2u);
    EXPECT_EQ(PlatformCounter->counter(loi_shift_key()), 18u);
    restart();
    // 2 << 18 = 524288. The 262142 numbers the first run left unused in epoch 1 are given up.
    EXPECT_EQ(next_number(), 524288u);
    EXPECT_EQ(PlatformCounter->counter(loi_epoch_key()), 3u);
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);

    struct stat st {};
    ASSERT_EQ(stat(dbm.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    int stores = 0;
    for (auto& e : std::filesystem::directory_iterator(dbm)) {
        std::string n = e.path().filename().string();
        // rfind with position 0 tests for a prefix; other files in the directory are not checked.
        if (n.rfind("PCounter", 0) != 0 && n.rfind("PData", 0) != 0) continue;
        ASSERT_EQ(stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << n;
        ++stores;
    }
    // Keeps the loop from passing without having checked a file for both stores.
    EXPECT_GE(stores, 2);
}

TEST_F(Identities, AnAbortedFirstRequestDoesNotGiveItsEpochAway) {
    DataUnit x = PxactTm::mgr().ap_start();
    SchedContext prev = SchedContext::swtch(SchedContext(x));
    EXPECT_EQ(next_number(), 262144u);  // the epoch is taken inside the request
    // The veto makes ap_end abort the request, yet the next run must still start at epoch 2. Were
    // the epoch's advance undone with the request, the restart would hand out 262144 a second
    // time.
    PxactVetoRm no;
    DataUnit joined = x;
    ASSERT_TRUE(PxactTm::mgr().rm_join(no.puid(), joined));
    SchedContext::swtch(prev);
    ASSERT_TRUE(PxactTm::mgr().ap_end(x));  // the request aborts
    restart();
    EXPECT_EQ(next_number(), 524288u);
}

TEST_F(Identities, UnidBytes) {
    LocalMOIUnid u(POBJ_TYPE_MOI, 5);
    DataUnit b = u.bytes();
    ASSERT_EQ(b.size(), 8u);
    // Four bytes of type, then four of number, each with the most significant byte first: 0xB5 is
    // 181, the type of a local instance.
    const unsigned char want[] = {0, 0, 0, 0xB5, 0, 0, 0, 5};
    EXPECT_EQ(std::memcmp(static_cast<const unsigned char*>(b), want, 8), 0);
    LocalMOIUnid back(b);
    EXPECT_EQ(back.type, 181u);
    EXPECT_EQ(back.number, 5u);
    // Only exactly 8 bytes are decoded. One byte too few or too many gives type 0 and number 0
    // instead of a partial result.
    for (size_t n : {7u, 9u}) {
        unsigned char raw[9] = {0, 0, 0, 0xB5, 0, 0, 0, 5, 1};
        LocalMOIUnid bad(DataUnit(n, raw));
        EXPECT_EQ(bad.type, 0u);
        EXPECT_EQ(bad.number, 0u);
    }
    LocalMOIPuid p(u), q;
    q = static_cast<const Puid&>(PuidImpl(b, POBJ_TYPE_MOI));
    EXPECT_EQ(q.number(), 5u);
    // equiv works like a comparison: 0 means equal.
    EXPECT_EQ(p.equiv(q), 0);
    EXPECT_NE(p.equiv(LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 6))), 0);
}

// A run whose range is used up takes the next epoch, stored as a restart stores it; the
// numbers never repeat and stop only when no epoch fits above the range any more.
TEST_F(Identities, AUsedUpRangeTakesTheNextEpochAndStopsAtTheLastOne) {
    // A shift of 2 leaves room for 4 identities per epoch.
    DataUnit x = PxactTm::mgr().ap_start();
    SchedContext prev = SchedContext::swtch(SchedContext(x));
    // No number has been drawn in this run yet, so the first draw picks up these values without a
    // restart.
    ASSERT_TRUE(PlatformCounter->update(loi_epoch_key(), 7u));
    ASSERT_TRUE(PlatformCounter->update(loi_shift_key(), 2u));
    SchedContext::swtch(prev);
    ASSERT_TRUE(PxactTm::mgr().ap_end(x));
    // Epoch 7 gives 28 to 31; the fifth draw moves on to epoch 8, which gives 32 to 35.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(next_number(), (7u << 2) + i);
    EXPECT_EQ(PlatformCounter->counter(loi_epoch_key()), 8u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(next_number(), (8u << 2) + i);
    EXPECT_EQ(PlatformCounter->counter(loi_epoch_key()), 9u);
    // Drawing 36 takes epoch 9 and leaves 10 stored, so the restart skips 37 to 39 and begins at
    // 40.
    EXPECT_EQ(next_number(), 9u << 2);
    restart();
    EXPECT_EQ(next_number(), 10u << 2);
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);

    // The last epoch that fits above a shift of 2.
    x = PxactTm::mgr().ap_start();
    prev = SchedContext::swtch(SchedContext(x));
    // With 2 bits for the index, 30 remain for the epoch. This one gives 4294967292 to 4294967295,
    // the last 32-bit numbers, so the next draw must fail rather than wrap to 0.
    ASSERT_TRUE(PlatformCounter->update(loi_epoch_key(), (1u << 30) - 1));
    SchedContext::swtch(prev);
    ASSERT_TRUE(PxactTm::mgr().ap_end(x));
    restart();
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(next_number(), (((1u << 30) - 1) << 2) + i);
    {
        PMIException inner;
        EXPECT_EQ(Puid::new_puid(nullptr, POBJ_TYPE_MOI).value().size(), 0u);
        EXPECT_EQ(static_cast<ExceptionValue>(inner), ResourceLimXValue);
    }
    // An epoch that no longer fits above the shift.
    x = PxactTm::mgr().ap_start();
    prev = SchedContext::swtch(SchedContext(x));
    // 1 << 14 shifted by 18 is 1 << 32, just past 32 bits, so even the first draw is refused;
    // 16383 would still fit.
    ASSERT_TRUE(PlatformCounter->update(loi_epoch_key(), 1u << 14));
    ASSERT_TRUE(PlatformCounter->update(loi_shift_key(), 18u));
    SchedContext::swtch(prev);
    ASSERT_TRUE(PxactTm::mgr().ap_end(x));
    restart();
    PMIException inner;
    EXPECT_EQ(Puid::new_puid(nullptr, POBJ_TYPE_MOI).value().size(), 0u);
    EXPECT_EQ(static_cast<ExceptionValue>(inner), ResourceLimXValue);
}

// The width of the range is set for a store when its counters are made, and kept.
TEST(IdentityWidth, TheSettingAppliesToNewCountersOnly) {
    // A setting of 3 is taken as it is; 1, 25 and x fall back to 18.
    struct Case {
        const char* setting;
        uint32_t shift;
    } cases[] = {{"3", 3}, {"1", 18}, {"25", 18}, {"x", 18}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        TempDir dir;
        std::string dbm = dir.path + "/DBM";
        BlobBackingStore::set_pagefile_dir(dbm.c_str());
        set_sys_dbm_dir(dbm.c_str());
        setenv("VX_MOI_IDENTITY_BITS", c.setting, 1);
        PMIException frame;
        for (int run = 0; run < 2; ++run) {
            LocalMOI::reset_identity_state();
            ASSERT_TRUE(oam_open_platform_stores());
            PuidImpl p = Puid::new_puid(nullptr, POBJ_TYPE_MOI);
            // For the setting 3 the two runs start at 8 and 16.
            EXPECT_EQ(LocalMOIUnid(p.value()).number, uint32_t(run + 1) << c.shift);
            EXPECT_EQ(PlatformCounter->counter(loi_shift_key()), c.shift);
            delete PlatformCounter;
            PlatformCounter = nullptr;
            OidDBMHandle::release(PlatformData);
            PlatformData = nullptr;
            setenv("VX_MOI_IDENTITY_BITS", "5", 1);  // a later setting changes nothing
        }
        unsetenv("VX_MOI_IDENTITY_BITS");
        EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
    }
}

TEST_F(Identities, AShortEpochRecordIsRefused) {
    DataUnit x = PxactTm::mgr().ap_start();
    SchedContext prev = SchedContext::swtch(SchedContext(x));
    unsigned char three[3] = {0, 0, 1};
    // The qualified call stores raw bytes, which allows a record of three bytes. The draw reports
    // a processing failure, unlike the resource limit of a used-up range.
    ASSERT_TRUE(PlatformCounter->BaseCounter::update(loi_epoch_key(), BlobDatum(three, 3)));
    SchedContext::swtch(prev);
    ASSERT_TRUE(PxactTm::mgr().ap_end(x));
    PMIException inner;
    EXPECT_EQ(Puid::new_puid(nullptr, POBJ_TYPE_MOI).value().size(), 0u);
    EXPECT_EQ(static_cast<ExceptionValue>(inner), ProcessFailXValue);
}

TEST_F(Identities, InstancesTakeTheirIdentityFromTheCounters) {
    OamTree tree;
    LocalMOI* m = tree.add(tree.system, OamTree::name_ava("x"));
    EXPECT_EQ(m->puid().type(), 181u);
    // The first number of epoch 1: building the tree has drawn none from the counters.
    EXPECT_EQ(LocalMOIUnid(m->puid().value()).number, 262144u);
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
}

// The key of an instance reads back the very octets it was given, whether it is the
// instance number's (built from the identity when asked) or any other (kept aside).
TEST_F(Identities, AKeyReadsBackTheOctetsItWasGiven) {
    OamTree tree;
    LocalMOI* m = tree.add(tree.system, OamTree::name_ava("x"));
    LocalMOI* other = tree.add(tree.system, OamTree::name_ava("y"));
    const uint32_t n = LocalMOIUnid(m->puid().value()).number;
    auto octets = [](std::initializer_list<unsigned char> b) {
        Asn1Value v;
        v.encode_octets(TAG_OCTSTR, std::data(b), b.size());
        return v;
    };
    // The number as four octets, most significant first; 262144 becomes 0, 4, 0, 0.
    const Asn1Value number =
        octets({static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
    // Until a key is set the instance reports none, though number_key() can already build one.
    EXPECT_FALSE(!!m->key());
    EXPECT_EQ(DataUnit(m->number_key()), DataUnit(number));
    struct Case {
        const char* what;
        Asn1Value key;
    } cases[] = {
        {"the instance number", number},
        {"another instance's number", other->number_key()},
        {"longer octets", octets({0, 0, 0, 1, 2})},
        {"the number again", number},
        {"no key", Asn1Value()},
    };
    // The cases run on one instance in this order, so each key must fully replace the one before,
    // including the return from longer octets to the number and then to no key.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m->set_key(c.key);
        EXPECT_EQ(!!m->key(), !!c.key);
        if (c.key) {
            EXPECT_EQ(DataUnit(m->key()), DataUnit(c.key));
        }
    }
    // Giving m the number of the other instance must not set a key there.
    EXPECT_FALSE(!!other->key());
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
}

}  // namespace

namespace {

// The reason must contain the text of the failed condition. For a plain file, creating the
// directory fails with EEXIST, which is accepted, and the directory check then fails. With a
// missing parent, creation fails with a different error, so the EEXIST check itself fails.
TEST(ObjectAccessModule, APageFileDirectoryThatCannotBeUsedStopsTheStep) {
    TempDir dir;
    std::string file = dir.path + "/plain";
    std::ofstream(file) << "x";
    struct Case {
        std::string path;
        const char* reason;
    } cases[] = {
        {file, "S_ISDIR(sbuf.st_mode)"},
        {dir.path + "/missing/DBM", "errno == EEXIST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        set_sys_dbm_dir(c.path.c_str());
        PMIException frame;
        EXPECT_FALSE(oam_open_platform_stores());
        // Must stop the test on null, since the next line reads the reason through this pointer.
        ASSERT_NE(frame.get(), nullptr);
        EXPECT_NE(std::string(frame.get()->reason()).find(c.reason), std::string::npos);
        EXPECT_EQ(PlatformCounter, nullptr);
    }
}

}  // namespace
