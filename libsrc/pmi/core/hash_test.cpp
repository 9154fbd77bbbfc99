// Tests of the hash tables (HashTable.h): the hash functions' known values, splitting and
// growth, replacing and destroying through the cursor, clearing, typed keys and
// concurrent use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pmi/DataUnit.h"
#include "pmi/HashTable.h"

namespace {

// Keys are small ints compared by value; the tests choose the hashes, so they
// decide which bucket each key lands in.
int int_cmp(void* a, void* b) {
    return *static_cast<int*>(a) != *static_cast<int*>(b);
}

struct Pool {
    std::vector<int> keys;
    explicit Pool(int n) : keys(n) {
        for (int i = 0; i < n; ++i) keys[i] = i;
    }
    void* k(int i) { return &keys[i]; }
};

// Every (key, hash) pair the cursor yields, in cursor order.
std::vector<std::pair<int, uint32_t>> walk(HashImpl& t) {
    std::vector<std::pair<int, uint32_t>> out;
    void* k;
    void* v;
    uint32_t h;
    t.iterate();
    while (t.next(k, v, h)) out.emplace_back(*static_cast<int*>(k), h);
    return out;
}

TEST(HashFunctions, KnownValues) {
    const std::string a200(200, 'x');
    const std::string a128(128, 'x');
    EXPECT_EQ(strhash(""), 0u);
    EXPECT_EQ(strhash("a"), 29585u);
    EXPECT_EQ(strhash("ab"), (29585u + 98u * 59u) * 5u);
    // Characters count as signed bytes.
    EXPECT_EQ(strhash("\xff"), static_cast<uint32_t>(-61 * 5));
    // Only the first 128 characters count; weights repeat every 16 characters.
    EXPECT_EQ(strhash(a200.c_str()), strhash(a128.c_str()));
    EXPECT_NE(strhash(a128.c_str()), strhash(a128.substr(1).c_str()));

    struct U32Case {
        uint32_t key;
        uint32_t hash;
    };
    const U32Case cases[] = {
        {0, 0},
        {0x61, 97u * 47u * 5u},                 // least significant byte, last weight
        {0x01000000, 61u * 5u * 5u * 5u * 5u},  // most significant byte first
        {0xff, static_cast<uint32_t>(-47 * 5)},
    };
    for (auto c : cases) {
        uint32_t key = c.key;
        EXPECT_EQ(hash_U32hash(&key), c.hash) << std::hex << c.key;
    }
    uint32_t x = 7, y = 7, z = 8;
    EXPECT_EQ(hash_U32cmp(&x, &y), 0);
    EXPECT_NE(hash_U32cmp(&x, &z), 0);
    char s1[] = "abc", s2[] = "abc", s3[] = "abd";
    EXPECT_EQ(hash_strcmp(s1, s2), 0);
    EXPECT_EQ(hash_strcmp(s1, s3), 1);
    EXPECT_EQ(hash_strhash(s1), strhash("abc"));
}

TEST(HashImpl, SplitsWhenMoreThanNinetyPercentOfBucketsAreFilled) {
    Pool p(16);
    HashImpl t(int_cmp);
    EXPECT_EQ(t.buckets(), 8);
    EXPECT_EQ(t.split_limit(), 6);
    // Keys 0..4 share bucket 0 (hashes 0, 8, 16, 24, 32); keys 5..10 fill
    // buckets 1..6. Chains do not count: only the seventh filled bucket splits.
    const uint32_t shared[] = {0, 8, 16, 24, 32};
    for (int i = 0; i < 5; ++i) t.store(p.k(i), shared[i], p.k(i));
    for (int b = 1; b <= 5; ++b) t.store(p.k(4 + b), b, p.k(4 + b));
    EXPECT_EQ(t.buckets(), 8);
    EXPECT_EQ(t.filled_buckets(), 6);
    t.store(p.k(10), 6 | 0x80000000u, p.k(10));  // bucket 6: the seventh
    EXPECT_EQ(t.buckets(), 16);
    EXPECT_EQ(t.split_limit(), 13);
    // Buckets 0..6 and 8 are in use after the split.
    EXPECT_EQ(t.filled_buckets(), 8);

    // Chain of bucket 0 was 4 3 2 1 0 (newest first). Entries whose hash
    // still selects bucket 0 keep their order; the others move to bucket 8
    // in reverse order.
    auto w = walk(t);
    std::vector<int> order;
    for (auto& [k, h] : w)
        if (k <= 4) order.push_back(k);
    EXPECT_EQ(order, (std::vector<int>{4, 2, 0, 1, 3}));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(t.fetch(p.k(i), shared[i]), p.k(i)) << i;
    for (int i = 5; i < 10; ++i) EXPECT_EQ(t.fetch(p.k(i), i - 4), p.k(i)) << i;
    EXPECT_EQ(t.fetch(p.k(10), 6 | 0x80000000u), p.k(10));
}

TEST(HashImpl, GrowsAndFindsEveryKey) {
    constexpr int kKeys = 5000;
    std::vector<std::string> keys;
    for (int i = 0; i < kKeys; ++i) keys.push_back("key" + std::to_string(i));
    HashImpl t(hash_strcmp);
    for (auto& k : keys) t.store(k.data(), strhash(k.c_str()), k.data());
    EXPECT_GE(t.buckets(), 1024);
    EXPECT_LE(t.filled_buckets(), t.split_limit());
    for (auto& k : keys) {
        std::string probe = k;  // an equal key in other storage
        EXPECT_EQ(t.fetch(probe.data(), strhash(probe.c_str())), k.data());
    }
    char missing[] = "key-missing";
    EXPECT_EQ(t.fetch(missing, strhash(missing)), nullptr);
    // Every entry is walked once, and the filled-bucket count that drives the
    // splits matches the buckets the entries are in.
    size_t walked = 0;
    std::set<uint32_t> used;
    void* k;
    void* v;
    uint32_t h;
    t.iterate();
    while (t.next(k, v, h)) {
        ++walked;
        used.insert(h & static_cast<uint32_t>(t.buckets() - 1));
    }
    EXPECT_EQ(walked, static_cast<size_t>(kKeys));
    EXPECT_EQ(static_cast<int32_t>(used.size()), t.filled_buckets());
}

// Deleters that record what they were given.
struct Deleted {
    static std::vector<void*> keys, values;
    static HashImpl* table;
    static void key(void* p) {
        keys.push_back(p);
        // The lock is recursive: a deleter may use the table.
        if (table) table->fetch(p, 0);
    }
    static void value(void* p) { values.push_back(p); }
    Deleted(HashImpl* t = nullptr) {
        keys.clear();
        values.clear();
        table = t;
    }
    ~Deleted() { table = nullptr; }
};
std::vector<void*> Deleted::keys, Deleted::values;
HashImpl* Deleted::table;

TEST(HashImpl, ReplacingAKeyDeletesTheOldPairOnly) {
    Pool p(8);
    HashImpl t(int_cmp, Deleted::key, Deleted::value);
    Deleted d(&t);
    int k0_again = 0;
    t.store(p.k(0), 5, p.k(1));
    t.store(&k0_again, 5, p.k(2));  // equal key: the old key and value go
    EXPECT_EQ(Deleted::keys, (std::vector<void*>{p.k(0)}));
    EXPECT_EQ(Deleted::values, (std::vector<void*>{p.k(1)}));
    EXPECT_EQ(t.fetch(p.k(0), 5), p.k(2));
    EXPECT_EQ(walk(t).size(), 1u);

    // Storing the pointers the table already holds frees nothing.
    t.store(&k0_again, 5, p.k(2));
    EXPECT_EQ(Deleted::keys.size(), 1u);
    EXPECT_EQ(Deleted::values.size(), 1u);

    // A missing key: nothing removed, no deleter called.
    t.destroy(p.k(3), 5);
    t.destroy(p.k(0), 6);  // equal key, other hash: not the same entry
    EXPECT_EQ(Deleted::keys.size(), 1u);
    EXPECT_EQ(t.fetch(p.k(3), 5), nullptr);

    t.destroy(p.k(0), 5);
    EXPECT_EQ(Deleted::keys.back(), &k0_again);
    EXPECT_EQ(Deleted::values.back(), p.k(2));
    EXPECT_EQ(t.fetch(p.k(0), 5), nullptr);
    EXPECT_EQ(t.filled_buckets(), 0);
}

TEST(HashImpl, DestroyingThroughTheCursorVisitsEveryOtherEntryOnce) {
    // Hash layouts: all in one chain, all in different buckets, a mix.
    struct Case {
        const char* name;
        uint32_t (*hash)(int);
        bool (*drop)(int);
    };
    const Case cases[] = {
        {"one chain, drop all", [](int) { return 3u; }, [](int) { return true; }},
        {"one chain, drop odd", [](int) { return 3u; }, [](int k) { return k % 2 == 1; }},
        {"spread, drop all", [](int k) { return uint32_t(k); }, [](int) { return true; }},
        {"mixed, drop even", [](int k) { return uint32_t(k % 5); },
         [](int k) { return k % 2 == 0; }},
        {"mixed, drop last of each chain", [](int k) { return uint32_t(k % 5); },
         [](int k) { return k < 5; }},
    };
    constexpr int kKeys = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pool p(kKeys);
        HashImpl t(int_cmp, nullptr, Deleted::value);
        Deleted d;
        for (int i = 0; i < kKeys; ++i) t.store(p.k(i), c.hash(i), p.k(i));
        std::multiset<int> seen;
        void* k;
        void* v;
        uint32_t h;
        t.iterate();
        while (t.next(k, v, h)) {
            int key = *static_cast<int*>(k);
            seen.insert(key);
            if (c.drop(key)) t.destroy(k, h);
        }
        EXPECT_EQ(seen.size(), static_cast<size_t>(kKeys));
        for (int i = 0; i < kKeys; ++i) {
            EXPECT_EQ(seen.count(i), 1u) << i;
            EXPECT_EQ(t.fetch(p.k(i), c.hash(i)) != nullptr, !c.drop(i)) << i;
        }
        size_t dropped = 0;
        for (int i = 0; i < kKeys; ++i) dropped += c.drop(i);
        EXPECT_EQ(Deleted::values.size(), dropped);
        EXPECT_EQ(walk(t).size(), kKeys - dropped);
    }
}

TEST(HashImpl, CursorStartsOverAfterTheEnd) {
    Pool p(4);
    HashImpl t(int_cmp);
    void* k;
    void* v;
    uint32_t h;
    t.iterate();
    EXPECT_FALSE(t.next(k, v, h));  // empty table
    for (int i = 0; i < 3; ++i) t.store(p.k(i), i * 7, p.k(i));
    auto first = walk(t);
    ASSERT_EQ(first.size(), 3u);
    // walk() ended with next() returning false: a further next restarts.
    ASSERT_TRUE(t.next(k, v, h));
    EXPECT_EQ(*static_cast<int*>(k), first[0].first);
    EXPECT_EQ(h, first[0].second);

    // traverse resets the cursor and stops on false.
    int calls = 0;
    t.traverse(
        +[](void*, void*, void* arg) -> char { return ++*static_cast<int*>(arg) < 2; }, &calls);
    EXPECT_EQ(calls, 2);

    // hash_dump prints each key, then its value.
    static std::vector<int> printed;
    printed.clear();
    hash_dump(
        t, [](void* key) { printed.push_back(*static_cast<int*>(key)); },
        [](void* value) { printed.push_back(100 + *static_cast<int*>(value)); });
    ASSERT_EQ(printed.size(), 6u);
    for (size_t i = 0; i < 6; i += 2) EXPECT_EQ(printed[i] + 100, printed[i + 1]);
    hash_dump(t, nullptr, nullptr);
}

TEST(HashImpl, ClearDeletesEveryEntryAndKeepsTheBuckets) {
    Pool p(40);
    HashImpl t(int_cmp, Deleted::key, Deleted::value);
    Deleted d;
    t.clear();
    EXPECT_TRUE(Deleted::keys.empty());
    EXPECT_EQ(t.buckets(), 8);
    for (int i = 0; i < 40; ++i) t.store(p.k(i), i, p.k(i));
    int32_t buckets = t.buckets();
    EXPECT_GT(buckets, 8);
    t.clear();
    EXPECT_EQ(Deleted::keys.size(), 40u);
    EXPECT_EQ(Deleted::values.size(), 40u);
    EXPECT_EQ(t.buckets(), buckets);
    EXPECT_EQ(t.filled_buckets(), 0);
    EXPECT_TRUE(walk(t).empty());
    t.store(p.k(1), 1, p.k(1));
    EXPECT_EQ(t.fetch(p.k(1), 1), p.k(1));
    t.clear();
}

TEST(TypedHash, CharAndDataUnitKeys) {
    {
        charchar_hash env;  // owns its malloc'ed keys and values
        env.store(strdup("HOME"), strdup("/root"));
        env.store(strdup("PATH"), strdup("/bin"));
        env.store(strdup("HOME"), strdup("/home/op"));  // replaces, frees the old pair
        char home[] = "HOME";
        ASSERT_NE(env.fetch(home), nullptr);
        EXPECT_STREQ(env.fetch(home), "/home/op");
        env.destroy(home);
        EXPECT_EQ(env.fetch(home), nullptr);
        char* k;
        char* v;
        env.iterate();
        ASSERT_TRUE(env.next(k, v));
        EXPECT_STREQ(k, "PATH");
        EXPECT_FALSE(env.next(k, v));
    }  // the destructor frees the rest

    DataUnitTimeElem_hash cache;
    DataUnit key1("19990101000000Z");
    DataUnit key2(const_cast<char*>("19990101000000Z"));  // equal bytes, own chunk
    auto* marker = reinterpret_cast<TimeElem*>(&key1);
    cache.store(&key1, marker);
    EXPECT_EQ(cache.fetch(&key2), marker);
    EXPECT_EQ(DataUnitTimeElem_hash::hash(&key2), static_cast<uint32_t>(DataUnit::hash(&key1)));
    cache.destroy(&key2);
    EXPECT_EQ(cache.fetch(&key1), nullptr);
}

TEST(HashImpl, ConcurrentStoresAndFetches) {
    constexpr int kThreads = 4, kPerThread = 2000;
    Pool p(kThreads * kPerThread);
    HashImpl t(int_cmp);
    std::vector<std::thread> threads;
    for (int th = 0; th < kThreads; ++th) {
        threads.emplace_back([&, th] {
            for (int i = th * kPerThread; i < (th + 1) * kPerThread; ++i) {
                t.store(p.k(i), hash_U32hash(reinterpret_cast<uint32_t*>(p.k(i))), p.k(i));
                EXPECT_EQ(t.fetch(p.k(i), hash_U32hash(reinterpret_cast<uint32_t*>(p.k(i)))),
                          p.k(i));
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(walk(t).size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
