// The pointer table against a reference multimap: entries under shared and colliding
// hashes, taken out in every order the cases give, are all found until they are taken
// out and never after, across growth and the shifting back of entries behind a gap.
#include "pmi/PointerTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

struct Elem {
    size_t hash;
    int id;
};

size_t hash_of(const Elem* e) {
    return e->hash;
}

TEST(PointerTable, EveryEntryIsFoundUntilItIsTakenOut) {
    struct Case {
        const char* what;
        size_t n;
        size_t hashes;  // distinct hashes among the entries
        unsigned seed;
    };
    const Case cases[] = {
        {"one hash for all (one run of slots)", 40, 1, 1},
        {"a few hashes, many to each", 300, 7, 2},
        {"mostly distinct", 2000, 1500, 3},
        {"hashes that differ in their high bits only", 500, 500, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Elem> elems(c.n);
        for (size_t i = 0; i < c.n; ++i) {
            size_t h = i % c.hashes;
            if (c.seed == 4) h <<= 40;  // low bits all zero
            elems[i] = Elem{h, int(i)};
        }
        PointerTable<Elem> t;
        for (Elem& e : elems) ASSERT_TRUE(t.insert(&e, e.hash, &hash_of));
        EXPECT_EQ(t.size(), c.n);
        std::vector<Elem*> order;
        for (Elem& e : elems) order.push_back(&e);
        std::shuffle(order.begin(), order.end(), std::mt19937(c.seed));
        std::map<int, Elem*> in;
        for (Elem& e : elems) in[e.id] = &e;
        for (size_t k = 0; k < order.size(); ++k) {
            Elem* gone = order[k];
            ASSERT_TRUE(t.erase(gone, gone->hash, &hash_of));
            EXPECT_FALSE(t.erase(gone, gone->hash, &hash_of));
            in.erase(gone->id);
            // Every few removals, every entry still in is found and the one gone is not.
            if (k % 17 == 0 || k + 1 == order.size()) {
                for (auto& entry : in) {
                    const int id = entry.first;
                    Elem* e = entry.second;
                    ASSERT_EQ(t.find(e->hash, [&](Elem* p) { return p->id == id; }), e) << id;
                }
                EXPECT_EQ(t.find(gone->hash, [&](Elem* p) { return p->id == gone->id; }), nullptr);
                size_t seen = 0;
                t.for_each([&](Elem*) { ++seen; });
                EXPECT_EQ(seen, in.size());
            }
        }
        EXPECT_TRUE(t.empty());
        // Empty again, it takes entries as a new table does.
        ASSERT_TRUE(t.insert(&elems[0], elems[0].hash, &hash_of));
        EXPECT_EQ(t.find(elems[0].hash, [](Elem*) { return true; }), &elems[0]);
    }
}

}  // namespace
