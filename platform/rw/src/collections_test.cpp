// Tests of the collection classes: singly linked value and pointer lists, hash maps and
// multisets with custom and default hashes, and the ordered vector.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "rw/cstring.h"
#include "rw/tpslist.h"
#include "rw/tvhmap.h"
#include "rw/tvhmset.h"
#include "rw/tvordvec.h"
#include "rw/tvslist.h"

namespace {

template <class L>
std::vector<int> values(const L& l) {
    return std::vector<int>(l.begin(), l.end());
}

struct Counted {
    static int live;
    int v;
    explicit Counted(int x) : v(x) { ++live; }
    ~Counted() { --live; }
    bool operator==(const Counted& o) const { return v == o.v; }
};
int Counted::live = 0;

unsigned same_bucket(const RWCString&) {
    return 7;
}  // every key collides

}  // namespace

TEST(RWTValSlist, OrderAndRemovalByValue) {
    RWTValSlist<int> l;
    l.append(2);
    l.append(3);
    l.prepend(1);
    l.insertAt(3, 2);
    EXPECT_EQ(values(l), (std::vector<int>{1, 2, 3, 2}));
    EXPECT_EQ(l.index(2), 1u);
    EXPECT_EQ(l.index(9), RW_NPOS);
    EXPECT_TRUE(l.remove(2));  // the first equal value only
    EXPECT_EQ(values(l), (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(l.removeAll(2), 1u);
    EXPECT_FALSE(l.remove(2));
    EXPECT_EQ(l.get(), 1);
    EXPECT_EQ(l.removeLast(), 3);
    EXPECT_TRUE(l.isEmpty());
    EXPECT_THROW(l.get(), std::out_of_range);
    EXPECT_THROW(l.first(), std::out_of_range);
    EXPECT_THROW(l.insertAt(1, 0), std::out_of_range);
}

TEST(RWTValSlist, IteratorRemovalContinuesWithTheSuccessor) {
    RWTValSlist<int> l;
    for (int i = 1; i <= 6; ++i) l.append(i);
    RWTValSlistIterator<int> it(l);
    std::vector<int> seen;
    while (it()) {
        seen.push_back(it.key());
        if (it.key() % 2 == 0 || it.key() == 1) {
            EXPECT_TRUE(it.remove());
        }
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(values(l), (std::vector<int>{3, 5}));
    EXPECT_FALSE(it());  // stays at the end
    it.reset();
    ASSERT_TRUE(it());
    EXPECT_EQ(it.key(), 3);
}

TEST(RWTPtrSlist, SearchesCompareValuesAndDoNotOwn) {
    Counted a(1), b(2), c(1);
    RWTPtrSlist<Counted> l;
    l.append(&a);
    l.append(&b);
    Counted key(1);
    EXPECT_TRUE(l.contains(&c));  // another object with an equal value
    EXPECT_EQ(l.find(&c), &a);
    EXPECT_EQ(l.index(&b), 1u);
    EXPECT_EQ(l.remove(&key), &a);
    EXPECT_EQ(l.remove(&key), nullptr);
    EXPECT_EQ(l.find(nullptr), nullptr);
    l.clear();
    EXPECT_EQ(Counted::live, 4);  // clear deletes nothing
    EXPECT_EQ(l.get(), nullptr);
    EXPECT_EQ(l.first(), nullptr);
}

TEST(RWTPtrSlist, ClearAndDestroyDeletesEveryItem) {
    int before = Counted::live;
    RWTPtrSlist<Counted> l;
    for (int i = 0; i < 3; ++i) l.append(new Counted(i));
    RWTPtrSlistIterator<Counted> it(l);
    while (Counted* p = it()) {
        if (p->v == 1) delete it.remove();
    }
    EXPECT_EQ(l.entries(), 2u);
    l.clearAndDestroy();
    EXPECT_TRUE(l.isEmpty());
    EXPECT_EQ(Counted::live, before);
}

TEST(RWTValHashMap, UniqueKeysWithACustomHashFunction) {
    RWTValHashMap<RWCString, int> m(same_bucket, 64);
    EXPECT_TRUE(m.insert("a", 1));
    EXPECT_TRUE(m.insert("b", 2));
    EXPECT_FALSE(m.insert("a", 3));  // the first value stays
    int v = 0;
    ASSERT_TRUE(m.findValue("a", v));
    EXPECT_EQ(v, 1);
    EXPECT_FALSE(m.findValue("c", v));
    RWCString k;
    ASSERT_TRUE(m.findKeyAndValue("b", k, v));
    EXPECT_EQ(k, "b");
    EXPECT_EQ(v, 2);
    m["c"] += 5;
    EXPECT_EQ(m.entries(), 3u);
    EXPECT_TRUE(m.remove("a"));
    EXPECT_FALSE(m.remove("a"));

    RWTValHashMapIterator<RWCString, int> it(m);
    int sum = 0;
    while (it()) {
        sum += it.value();
        it.value() = 0;
    }
    EXPECT_EQ(sum, 7);
    ASSERT_TRUE(m.findValue("c", v));
    EXPECT_EQ(v, 0);
    EXPECT_THROW(it.key(), std::out_of_range);
}

TEST(RWTValHashMap, DefaultHashUsesTheKeysOwnHash) {
    RWTHasher<RWCString> h;
    EXPECT_EQ(h(RWCString("x")), RWCString("x").hash());
    RWTValHashMap<unsigned long, int> ids;  // std::hash for plain keys
    EXPECT_TRUE(ids.insert(42, 1));
    EXPECT_TRUE(ids.contains(42));
}

// Duplicates are kept and counted; removal takes one or all; a colliding hash function
// changes nothing of that. The visiting order is not looked at.
TEST(RWTValHashMultiSet, KeepsDuplicatesWithAnyHashFunction) {
    for (auto fn : {same_bucket, static_cast<unsigned (*)(const RWCString&)>(nullptr)}) {
        RWTValHashMultiSet<RWCString, RWTHasher<RWCString>, std::equal_to<RWCString>> s(
            RWTHasher<RWCString>(fn), 64);
        for (const char* v : {"root", "ann", "root", "bob", "root"}) s.insert(v);
        EXPECT_EQ(s.entries(), 5u);
        EXPECT_EQ(s.occurrencesOf("root"), 3u);
        EXPECT_TRUE(s.contains("ann"));
        EXPECT_FALSE(s.contains("Ann"));  // exact comparison
        EXPECT_TRUE(s.remove("root"));
        EXPECT_EQ(s.occurrencesOf("root"), 2u);
        EXPECT_EQ(s.removeAll("root"), 2u);
        EXPECT_FALSE(s.remove("root"));
        EXPECT_FALSE(s.contains("root"));

        std::multiset<std::string> seen;
        RWTValHashMultiSetIterator<RWCString, RWTHasher<RWCString>, std::equal_to<RWCString>> it(s);
        while (it()) seen.insert(std::string(it.key().data()));
        EXPECT_EQ(seen, (std::multiset<std::string>{"ann", "bob"}));
        EXPECT_THROW(it.key(), std::out_of_range);
        it.reset();
        EXPECT_TRUE(it());

        RWTValHashMultiSet<RWCString, RWTHasher<RWCString>, std::equal_to<RWCString>> copy = s;
        s.clear();
        EXPECT_TRUE(s.isEmpty());
        EXPECT_EQ(copy.entries(), 2u);
    }
}

TEST(RWTValOrderedVector, PositionsAndBounds) {
    RWTValOrderedVector<unsigned long> v;
    v.insert(10);
    v.insert(30);
    v.insertAt(1, 20);
    v.prepend(5);
    EXPECT_EQ(values(v), (std::vector<int>{5, 10, 20, 30}));
    EXPECT_EQ(v.index(20), 2u);
    EXPECT_TRUE(v.remove(10));
    EXPECT_FALSE(v.remove(10));
    EXPECT_EQ(v.removeAt(0), 5u);
    EXPECT_EQ(v.first(), 20u);
    EXPECT_EQ(v.last(), 30u);
    EXPECT_THROW(v[2], std::out_of_range);
    EXPECT_THROW(v.insertAt(3, 1), std::out_of_range);
    v.clear();
    EXPECT_THROW(v.removeLast(), std::out_of_range);
    EXPECT_THROW(v.last(), std::out_of_range);
}
