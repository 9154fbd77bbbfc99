// Automatic map names over the persistent counter store in a temporary directory;
// reopening the store stands for a restart of the server.
#include "map_autoname.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mis/BlobBackingStore.h"
#include "mis/Pxact.h"
#include "pmi/PMIException.h"
#include "xact_test_support.h"

namespace {

using xact_testing::TempDir;
using xact_testing::in_xact;

// The one entry the tests share: next() steps it, and the tests read or overwrite it directly to
// set up a state.
const Oid kKey("1.3.6.1.4.1.32473.2.2.2.5.3.1.5");

class MapNaming : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("VX_DB_SERVER_TYPE");
        BlobBackingStore::set_pagefile_dir(dir.path.c_str());
    }
    std::string store() const { return dir.path + "/PCounter"; }
    // The next name as text with its tag checked, or "" when naming failed.
    std::string next(U32Counter& c) {
        Asn1Value v;
        // Naming runs inside in_xact, as the counter's updates do. An empty string can stand for
        // failure because a name that was made always starts with "AUTO_".
        if (!in_xact([&] { return map_auto_name(c, kKey, v); })) return "";
        EXPECT_EQ(v.tag(), TAG_GRAPHSTR);
        DataUnit d;
        EXPECT_TRUE(v.decode_octets(d));
        return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)), d.size());
    }
    TempDir dir;
    PMIException frame;
};

TEST_F(MapNaming, NumbersFollowTheStoredCounterAcrossRestarts) {
    {
        U32Counter c(store().c_str(), O_RDWR | O_CREAT, 0640, 0);
        ASSERT_TRUE(c.ok());
        EXPECT_EQ(next(c), "AUTO_00000000");
        EXPECT_EQ(next(c), "AUTO_00000001");
        // The entry holds the next number, not the last one given: after names 0 and 1 it reads 2.
        EXPECT_EQ(c.counter(kKey), 2u);
    }
    {
        // The first counter object went out of scope with its block, so only the stored value can
        // make this name continue at 2.
        U32Counter c(store().c_str(), O_RDWR | O_CREAT, 0640, 0);  // the next run
        EXPECT_EQ(next(c), "AUTO_00000002");
        // 0x2A checks both the padding to eight digits and the upper-case letter, which the names
        // 0 to 2 cannot show.
        ASSERT_TRUE(in_xact([&] { return c.update(kKey, 0x2Au); }));
        EXPECT_EQ(next(c), "AUTO_0000002A");
    }
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
}

TEST_F(MapNaming, TheLastNumberIsGivenOnceThenNamingIsRefused) {
    U32Counter c(store().c_str(), O_RDWR | O_CREAT, 0640, 0);
    ASSERT_TRUE(in_xact([&] { return c.update(kKey, kMapLastAutoNumber); }));
    EXPECT_EQ(next(c), "AUTO_FFFFFFFD");
    // Asking twice shows that a refusal does not step the counter. Giving FFFFFFFD left it at
    // FFFFFFFE, and it must still read so after each round.
    for (int i = 0; i < 2; ++i) {
        PMIException inner;
        EXPECT_EQ(next(c), "");
        EXPECT_EQ(static_cast<ExceptionValue>(inner), ResourceLimXValue);
        EXPECT_EQ(c.counter(kKey), kMapLastAutoNumber + 1);  // never reads as no counter
    }
}

TEST_F(MapNaming, ACorruptCounterIsNotTakenForAMissingOne) {
    U32Counter c(store().c_str(), O_RDWR | O_CREAT, 0640, 0);
    const unsigned char two[] = {0, 1};
    // The base class stores raw bytes, so this writes a two-byte entry that the U32 update could
    // not produce.
    ASSERT_TRUE(in_xact([&] { return c.BaseCounter::update(kKey, BlobDatum(two, 2)); }));
    PMIException inner;
    EXPECT_EQ(next(c), "");
    EXPECT_EQ(static_cast<ExceptionValue>(inner), ProcessFailXValue);
    EXPECT_EQ(c.BaseCounter::counter(kKey).dsize, 2u);  // not restarted at 0
}

}  // namespace
