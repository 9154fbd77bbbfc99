// The OID-keyed store and the persistent counters on page files in a temporary
// directory; reopening a store stands for a restart of the server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "mis/Counter.h"
#include "mis/Pxact.h"
#include "pmi/PMIException.h"
#include "xact_test_support.h"

namespace {

using xact_testing::TempDir;
using xact_testing::in_xact;

// Checks handle sharing, record keys, counter arithmetic and the errors raised for missing or
// odd-length records. The OidStore fixture gives each test its own directory and an outer
// exception frame; tests that expect an error open an inner frame, so the outer one can still be
// checked for NoException. Changes to an open store run inside in_xact, while reads are made
// directly. The helper below shows a missing record and an empty one as the same empty string, so
// absence is tested on dptr instead.
std::string bytes(const BlobDatum& d) {
    return d.dptr ? std::string(reinterpret_cast<const char*>(d.dptr), d.dsize) : std::string();
}

class OidStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // Drops a value inherited from the environment, so each test starts with the variable
        // unset.
        unsetenv("VX_DB_SERVER_TYPE");
        BlobBackingStore::set_pagefile_dir(dir.path.c_str());
    }
    std::string path(const char* n) const { return dir.path + "/" + n; }
    // As a fixture member it outlives the counters local to a test body, so the path stays valid
    // while they close.
    TempDir dir;
    PMIException frame;
};

TEST_F(OidStore, HandlesAreSharedByNameAndKeysAreTheEncodings) {
    std::string p = path("PData");
    OidDBMHandle* a = OidDBMHandle::new_handle(p.c_str(), O_RDWR | O_CREAT, 0640, 0);
    ASSERT_NE(a, nullptr);
    // The name alone decides: zero flags and mode still return the handle that is already open,
    // and its count goes from 1 to 2.
    OidDBMHandle* again = OidDBMHandle::new_handle(p.c_str(), 0, 0, 0);
    EXPECT_EQ(again, a);
    EXPECT_EQ(a->use_count, 2);
    std::string q = path("Other");
    OidDBMHandle* b = OidDBMHandle::new_handle(q.c_str(), O_RDWR | O_CREAT, 0640, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);

    // k2 is k1 with one more arc, so a lookup that matched on a prefix would wrongly find the
    // record of k1.
    Oid k1("1.3.6.1"), k2("1.3.6.1.0");
    EXPECT_EQ(a->dbm->fetch(k1).dptr, nullptr);
    const unsigned char v[] = {'x', 'y'};
    ASSERT_TRUE(in_xact([&] { return a->dbm->store(k1, BlobDatum(v, 2), 1) == 1; }));
    // The key is built anew from the text, so the match must rest on its content and not on the
    // object used to store.
    EXPECT_EQ(bytes(a->dbm->fetch(Oid("1.3.6.1"))), "xy");
    EXPECT_EQ(a->dbm->fetch(k2).dptr, nullptr);  // a different encoding, another record
    ASSERT_TRUE(in_xact([&] { return a->dbm->destroy(k1) == 1; }));
    EXPECT_EQ(a->dbm->fetch(k1).dptr, nullptr);

    // again and a are one pointer, yet each new_handle call needs its own release. The first takes
    // the count from 2 to 1 and the name is still found; the second ends the handle, and a must
    // not be used after it.
    OidDBMHandle::release(again);
    EXPECT_EQ(OidDBMHandle::find(p.c_str()), a);
    OidDBMHandle::release(a);
    EXPECT_EQ(OidDBMHandle::find(p.c_str()), nullptr);
    OidDBMHandle::release(b);
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
}

TEST_F(OidStore, AStoreThatCannotOpenGivesNoHandle) {
    std::string p = path("missing-dir/PData");
    {
        PMIException inner;
        // O_CREAT makes a file but not its parent directory, so this open has to fail.
        EXPECT_EQ(OidDBMHandle::new_handle(p.c_str(), O_RDWR | O_CREAT, 0640, 0), nullptr);
        EXPECT_EQ(static_cast<ExceptionValue>(inner), InvalidXValue);
    }
    EXPECT_EQ(OidDBMHandle::find(p.c_str()), nullptr);
    // Built directly and not through a handle, so there is an object to call although its store
    // did not open.
    OidDBM closed(p.c_str(), O_RDWR | O_CREAT, 0640, 0);
    Oid k("1.2.3");
    EXPECT_EQ(closed.store(k, BlobDatum(), 1), 0);
    EXPECT_EQ(closed.destroy(k), 0);
    // The same key as a raw datum picks the other overloads, which answer -1 where the Oid ones
    // answer 0. A caller must therefore compare with 1 and not just test for nonzero.
    BlobDatum raw(static_cast<const unsigned char*>(k), k.size());
    EXPECT_EQ(closed.store(raw, raw, 1), -1);
    EXPECT_EQ(closed.destroy(raw), -1);
    EXPECT_EQ(closed.fetch(k).dptr, nullptr);
}

TEST_F(OidStore, CountersCountAcrossARestartAndWrap) {
    std::string p = path("PCounter");
    Oid key("1.3.6.1.2.1.32473.0.12.1000.1");
    {
        // The block ends this counter and releases the only handle, so the next block opens the
        // store afresh from its files.
        U32Counter c(p.c_str(), O_RDWR | O_CREAT, 0640, 0);
        ASSERT_TRUE(c.ok());
        EXPECT_EQ(c.counter(key), U32_NO_COUNTER);
        EXPECT_FALSE(c.probe(key));
        {
            PMIException inner;  // never created by a step
            EXPECT_FALSE(in_xact([&] { return c.increment(key); }));
            EXPECT_EQ(static_cast<ExceptionValue>(inner), InvalidXValue);
        }
        EXPECT_FALSE(c.probe(key));
        // Both calls share one in_xact, so increment has to see the zero that update has just
        // written.
        ASSERT_TRUE(in_xact([&] { return c.update(key, 0u) && c.increment(key); }));
        // The explicit length is needed because a string built from the literal alone would stop
        // at its first zero byte.
        EXPECT_EQ(bytes(c.BaseCounter::counter(key)), std::string("\0\0\0\1", 4));
    }
    {
        U32Counter c(p.c_str(), O_RDWR | O_CREAT, 0640, 0);  // the next run
        EXPECT_EQ(c.counter(key), 1u);
        ASSERT_TRUE(in_xact([&] { return c.update(key, 0xFFFFFFFFu) && c.increment(key); }));
        EXPECT_EQ(c.counter(key), 0u);
        ASSERT_TRUE(in_xact([&] { return c.decrement(key); }));
        EXPECT_EQ(c.counter(key), U32_NO_COUNTER);  // indistinguishable from absent
        EXPECT_TRUE(c.probe(key));
    }
    struct stat st {};
    ASSERT_EQ(stat(dir.path.c_str(), &st), 0);
    bool found = false;
    for (auto& e : std::filesystem::directory_iterator(dir.path)) {
        // rfind from position 0 is a starts-with test, so files that carry a suffix after the
        // store name are checked too.
        if (e.path().filename().string().rfind("PCounter", 0) != 0) continue;
        ASSERT_EQ(stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << e.path();
        found = true;
    }
    // Without this the test would pass when no file matched and no mode was compared.
    EXPECT_TRUE(found);
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
}

TEST_F(OidStore, RecordsOfAnotherLengthAreRefusedAndKept) {
    std::string p = path("PCounter");
    U32Counter c(p.c_str(), O_RDWR | O_CREAT, 0640, 0);
    // Opened on the same name, so it shares the handle of c and reads what c writes.
    U32Counter shared(p.c_str(), O_RDWR | O_CREAT, 0640, 0);
    EXPECT_EQ(OidDBMHandle::find(p.c_str())->use_count, 2);
    Oid key("1.3.6.1.4.1.32473.2.2.2.5.3.1.5");
    struct Case {
        std::string rec;
        // Only the three-byte record makes counter() fail; a step refuses both lengths.
        bool counter_fails;
    } cases[] = {{std::string("\0\0\7", 3), true}, {std::string("\0\0\0\7\1", 5), false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rec.size());
        BlobDatum v(reinterpret_cast<const unsigned char*>(k.rec.data()), k.rec.size());
        // Goes through the base class to get past the four-byte encoding of U32Counter::update.
        ASSERT_TRUE(in_xact([&] { return c.BaseCounter::update(key, v); }));
        for (bool up : {true, false}) {
            // A new frame for each step, so the error of the first cannot satisfy the check on the
            // second.
            PMIException inner;
            EXPECT_FALSE(in_xact([&] { return up ? c.increment(key) : c.decrement(key); }));
            // Must stop the test on failure, because the next line dereferences the exception.
            ASSERT_EQ(static_cast<ExceptionValue>(inner), ProcessFailXValue);
            EXPECT_NE(std::string(inner.get()->reason()).find("U32(value.dsize) == sizeof(U32)"),
                      std::string::npos);
        }
        EXPECT_EQ(bytes(shared.BaseCounter::counter(key)), k.rec);  // unchanged
        EXPECT_TRUE(shared.probe(key));
        PMIException inner;
        U32 n = c.counter(key);
        if (k.counter_fails) {
            EXPECT_EQ(n, U32_NO_COUNTER);
            ASSERT_EQ(static_cast<ExceptionValue>(inner), ProcessFailXValue);
            EXPECT_NE(std::string(inner.get()->reason()).find("corrupt counter record"),
                      std::string::npos);
        } else {
            // The first four bytes 0, 0, 0, 7 give 7 and the fifth is ignored.
            EXPECT_EQ(n, 7u);
            EXPECT_EQ(static_cast<ExceptionValue>(inner), NoException);
        }
    }
}

}  // namespace
