// The behaviour tests every BlobKV back end passes (BlobKVConformance.h), run by each back
// end's test program on fresh, empty stores of its own.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "bs/testing/BlobKVConformance.h"

namespace vxbs::testing {
namespace {

std::string Pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xff);
    return s;
}

std::string Fetch(BlobKV& kv, std::string_view key, int* rc = nullptr) {
    Bytes v;
    int r = kv.fetch(key, v);
    if (rc != nullptr) *rc = r;
    return r == kBsOk ? std::string(v.view()) : std::string("<none>");
}

std::set<std::string> RowsOf(BlobKV& kv, std::string_view key2) {
    std::set<std::string> out;
    Bytes v;
    int rc = kv.first_key2_val(key2, v);
    while (rc == kBsOk) {
        EXPECT_TRUE(out.insert(std::string(v.view())).second) << "row returned twice";
        rc = kv.next_key2_val(v);
    }
    EXPECT_EQ(rc, kBsNotFound);
    return out;
}

TEST_P(BlobKVConformance, ValuesOfEverySizeRoundTrip) {
    auto kv = GetParam().make(false);
    ASSERT_TRUE(kv);
    const size_t sizes[] = {1, 17, 480, 1000, 4095, 4096, 5200, 70000};
    for (size_t n : sizes) {
        std::string key = "key-" + std::to_string(n);
        ASSERT_EQ(kv->store(key, Pattern(n, n), 0), kBsOk) << n;
    }
    for (size_t n : sizes) {
        EXPECT_EQ(Fetch(*kv, "key-" + std::to_string(n)), Pattern(n, n)) << n;
    }
    // Replacing shrinks and grows values in place of the old ones.
    ASSERT_EQ(kv->store("key-70000", Pattern(3, 9), 1), kBsOk);
    ASSERT_EQ(kv->store("key-1", Pattern(9000, 4), 1), kBsOk);
    EXPECT_EQ(Fetch(*kv, "key-70000"), Pattern(3, 9));
    EXPECT_EQ(Fetch(*kv, "key-1"), Pattern(9000, 4));
}

TEST_P(BlobKVConformance, InsertReplaceAndDestroy) {
    auto kv = GetParam().make(false);
    ASSERT_TRUE(kv);
    EXPECT_EQ(kv->store("a", "one", 1), kBsOk);  // replace of a missing key inserts
    EXPECT_EQ(kv->store("a", "two", 0), kBsExists);
    EXPECT_EQ(Fetch(*kv, "a"), "one");
    EXPECT_EQ(kv->store("a", "three", 1), kBsOk);
    EXPECT_EQ(Fetch(*kv, "a"), "three");

    int rc = 0;
    EXPECT_EQ(Fetch(*kv, "missing", &rc), "<none>");
    EXPECT_EQ(rc, kBsNotFound);
    EXPECT_EQ(kv->destroy("missing"), kBsNotFound);
    EXPECT_EQ(kv->destroy("a"), kBsOk);
    Fetch(*kv, "a", &rc);
    EXPECT_EQ(rc, kBsNotFound);
    EXPECT_EQ(kv->destroy("a"), kBsNotFound);
}

TEST_P(BlobKVConformance, RefusesEmptyKeysValuesAndTheWrongRowKind) {
    auto one = GetParam().make(false);
    auto two = GetParam().make(true);
    ASSERT_TRUE(one && two);
    EXPECT_LT(one->store("", "v", 0), 0);
    EXPECT_LT(one->store("k", "", 0), 0);
    EXPECT_LT(one->store("k", "p", "v", 0), 0);  // no second keys in a one-key store
    EXPECT_LT(two->store("k", "v", 0), 0);       // and rows of a second-key store need one
    int rc = 0;
    Fetch(*one, "k", &rc);
    EXPECT_EQ(rc, kBsNotFound);
}

TEST_P(BlobKVConformance, IterationVisitsEveryKeyOnce) {
    auto kv = GetParam().make(false);
    ASSERT_TRUE(kv);
    Bytes key;
    EXPECT_EQ(kv->firstkey(key), kBsNotFound);
    std::set<std::string> stored;
    for (int i = 0; i < 150; i++) {
        std::string k = "item/" + std::to_string(i * 7919);
        stored.insert(k);
        ASSERT_EQ(kv->store(k, Pattern(static_cast<size_t>(i % 3 == 0 ? 2000 : 40), i), 0), kBsOk);
    }
    std::set<std::string> seen;
    int rc = kv->firstkey(key);
    while (rc == kBsOk) {
        EXPECT_TRUE(seen.insert(std::string(key.view())).second) << key.view();
        rc = kv->nextkey(key);
    }
    EXPECT_EQ(rc, kBsNotFound);
    EXPECT_EQ(seen, stored);
}

TEST_P(BlobKVConformance, SecondKeyGroupsRows) {
    auto kv = GetParam().make(true);
    ASSERT_TRUE(kv);
    ASSERT_EQ(kv->store("c1", "p1", "v1", 0), kBsOk);
    ASSERT_EQ(kv->store("c2", "p1", Pattern(6000, 2), 0), kBsOk);
    ASSERT_EQ(kv->store("c3", "p2", "v3", 0), kBsOk);
    EXPECT_EQ(kv->store("c1", "p2", "again", 0), kBsExists);

    EXPECT_EQ(RowsOf(*kv, "p1"), (std::set<std::string>{"v1", Pattern(6000, 2)}));
    EXPECT_EQ(RowsOf(*kv, "p2"), (std::set<std::string>{"v3"}));
    EXPECT_EQ(RowsOf(*kv, "nobody"), std::set<std::string>{});
    EXPECT_EQ(kv->row_exists("p1"), 1);
    EXPECT_EQ(kv->row_exists("nobody"), 0);

    // A replace keeps the row's second key.
    ASSERT_EQ(kv->store("c3", "p1", "v3b", 1), kBsOk);
    EXPECT_EQ(RowsOf(*kv, "p2"), (std::set<std::string>{"v3b"}));
    EXPECT_EQ(Fetch(*kv, "c3"), "v3b");

    EXPECT_EQ(kv->destroy("c1"), kBsOk);
    EXPECT_EQ(RowsOf(*kv, "p1"), (std::set<std::string>{Pattern(6000, 2)}));

    EXPECT_EQ(kv->destroy_key2("p1"), kBsOk);
    EXPECT_EQ(kv->destroy_key2("p1"), kBsNotFound);
    EXPECT_EQ(kv->row_exists("p1"), 0);
    int rc = 0;
    Fetch(*kv, "c2", &rc);
    EXPECT_EQ(rc, kBsNotFound);
    EXPECT_EQ(Fetch(*kv, "c3"), "v3b");
}

TEST_P(BlobKVConformance, FetchAfterIterationSeesLaterChanges) {
    auto kv = GetParam().make(false);
    ASSERT_TRUE(kv);
    ASSERT_EQ(kv->store("k", "old", 0), kBsOk);
    Bytes key;
    ASSERT_EQ(kv->firstkey(key), kBsOk);
    ASSERT_EQ(kv->store("k", "new", 1), kBsOk);
    EXPECT_EQ(Fetch(*kv, "k"), "new");
    ASSERT_EQ(kv->firstkey(key), kBsOk);
    ASSERT_EQ(kv->destroy("k"), kBsOk);
    int rc = 0;
    Fetch(*kv, "k", &rc);
    EXPECT_EQ(rc, kBsNotFound);
}

}  // namespace
}  // namespace vxbs::testing
