#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>

#include "bs/PageFileBlobStore.h"
#include "bs/testing/BlobKVConformance.h"

namespace vxbs::testing {
namespace {

// One temporary folder per test program, removed at exit.
struct TempDir {
    std::string path;
    int next = 0;
    TempDir() {
        char tmpl[] = "/tmp/vxpfb.XXXXXX";
        if (mkdtemp(tmpl) != nullptr) path = tmpl;
    }
    ~TempDir() {
        nftw(
            path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 8,
            FTW_DEPTH | FTW_PHYS);
    }
    std::string fresh() { return path + "/store" + std::to_string(next++); }
};

TempDir& Dir() {
    static TempDir dir;
    return dir;
}

std::unique_ptr<BlobKV> MakePageFileStore(bool with_key2) {
    return PageFileBlobStore::open(Dir().fresh().c_str(), O_RDWR | O_CREAT, 0600, with_key2);
}

INSTANTIATE_TEST_SUITE_P(PageFile, BlobKVConformance,
                         ::testing::Values(BlobKVFactory{"PageFile", MakePageFileStore}),
                         FactoryName);

TEST(PageFileBlobStoreTest, RowsSurviveReopen) {
    std::string path = Dir().fresh();
    std::string big(50000, 'x');
    {
        auto kv = PageFileBlobStore::open(path.c_str(), O_RDWR | O_CREAT, 0600, true);
        ASSERT_TRUE(kv);
        ASSERT_EQ(kv->store("child", "parent", big, 0), kBsOk);
    }
    auto kv = PageFileBlobStore::open(path.c_str(), O_RDWR, 0, true);
    ASSERT_TRUE(kv);
    Bytes v;
    ASSERT_EQ(kv->first_key2_val("parent", v), kBsOk);
    EXPECT_EQ(v.view(), big);
}

// Many rows under one second key, spread over several member segments: listing, removal
// from the middle, re-adding after removal and dropping them all.
TEST(PageFileBlobStoreTest, ManyRowsUnderOneSecondKey) {
    auto kv = PageFileBlobStore::open(Dir().fresh().c_str(), O_RDWR | O_CREAT, 0600, true);
    ASSERT_TRUE(kv);
    auto rows = [&] {
        std::multiset<std::string> got;
        Bytes v;
        for (int rc = kv->first_key2_val("parent", v); rc == kBsOk; rc = kv->next_key2_val(v))
            got.insert(std::string(v.view()));
        return got;
    };
    std::multiset<std::string> want;
    for (int i = 0; i < 300; i++) {
        ASSERT_EQ(kv->store("c" + std::to_string(i), "parent", "v" + std::to_string(i), 0), kBsOk);
        want.insert("v" + std::to_string(i));
    }
    ASSERT_EQ(kv->store("other", "elsewhere", "x", 0), kBsOk);
    EXPECT_EQ(rows(), want);
    for (int i = 0; i < 300; i += 3) {
        ASSERT_EQ(kv->destroy("c" + std::to_string(i)), kBsOk);
        want.erase("v" + std::to_string(i));
    }
    EXPECT_EQ(rows(), want);
    ASSERT_EQ(kv->store("c0", "parent", "again", 0), kBsOk);
    want.insert("again");
    EXPECT_EQ(rows(), want);
    EXPECT_EQ(kv->row_exists("parent"), 1);
    EXPECT_EQ(kv->destroy_key2("parent"), kBsOk);
    EXPECT_EQ(kv->row_exists("parent"), 0);
    EXPECT_TRUE(rows().empty());
    Bytes v;
    EXPECT_EQ(kv->fetch("c1", v), kBsNotFound);
    EXPECT_EQ(kv->fetch("other", v), kBsOk);
}

TEST(PageFileBlobStoreTest, DamagedRowHeadsAreFailuresNotCrashes) {
    auto kv = PageFileBlobStore::open(Dir().fresh().c_str(), O_RDWR | O_CREAT, 0600, false);
    ASSERT_TRUE(kv);
    const std::string heads[] = {
        std::string("\0", 1),  // shorter than a head
        std::string("\0\0\0\0\x09"
                    "abc",
                    8),  // inline length beyond the pair
        std::string("\x01\0\0\x10\0"
                    "12345678",
                    13),  // chunks that were never written
        std::string("\0\0\0\0\x01"
                    "\x01",
                    6),  // row shorter than its header
        std::string("\0\0\0\0\x05"
                    "\x01\x00\x09"
                    "ab",
                    10),  // second key beyond the row
    };
    for (const auto& h : heads) {
        std::string k = PageFileBlobStore::row_key("bad");
        ASSERT_EQ(dbm_store(kv->dbm(), datum{k.data(), int(k.size())},
                            datum{const_cast<char*>(h.data()), int(h.size())}, 1),
                  0);
        Bytes v;
        EXPECT_EQ(kv->fetch("bad", v), kBsFailed);
        EXPECT_TRUE(v.null());
    }
}

TEST(PageFileBlobStoreTest, OverlongKeysAreRefused) {
    auto kv = PageFileBlobStore::open(Dir().fresh().c_str(), O_RDWR | O_CREAT, 0600, true);
    ASSERT_TRUE(kv);
    std::string long_key(PageFileBlobStore::kMaxKey + 1, 'k');
    std::string long_key2(PageFileBlobStore::kMaxKey2 + 1, 'p');
    EXPECT_EQ(kv->store(long_key, "p", "v", 0), kBsFailed);
    EXPECT_EQ(kv->store("k", long_key2, "v", 0), kBsFailed);
    EXPECT_EQ(kv->store(std::string(PageFileBlobStore::kMaxKey, 'k'),
                        std::string(PageFileBlobStore::kMaxKey2, 'p'), std::string(3000, 'v'), 0),
              kBsOk);
}

}  // namespace
}  // namespace vxbs::testing
