// Tests of the generic arrays (GenArrays.h): ownership of the elements, alloc results,
// element access, and the index check that stops the process.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>

#include "pmi/DataUnit.h"
#include "pmi/GenArrays.h"

namespace {

// Counts live objects so that the tests see every construction and destruction.
struct Counted {
    // Shared by all cases, so a case that leaks would also upset the counts of the cases after it.
    static int live;
    Counted() { ++live; }
    ~Counted() { --live; }
    int v = 7;
};
int Counted::live = 0;
VX_DECLARE_OBJ_ARRAY(CountedArray, Counted);

// Each case starts from two empty arrays and runs its operation on them; the expected sizes and
// live count are compared while both arrays still exist.
TEST(GenArray, OwnsAndReleasesItsElements) {
    struct Case {
        const char* name;
        std::function<void(CountedArray&, CountedArray&)> ops;
        uint32_t size_a, size_b;
        int live;
    };
    const Case cases[] = {
        {"constructed",
         [](CountedArray& a, CountedArray&) {
             // The assignment takes the three elements out of x, so x's destructor at the end of
             // the lambda releases nothing and live stays 3.
             CountedArray x(3);
             a = x;
         },
         3, 0, 3},
        {"alloc grows",
         [](CountedArray& a, CountedArray&) {
             a.alloc(2);
             // The second alloc replaces the first two elements instead of adding to them: live
             // ends at 5, not 7.
             a.alloc(5);
         },
         5, 0, 5},
        {"alloc shrinks",
         [](CountedArray& a, CountedArray&) {
             a.alloc(5);
             a.alloc(1);
         },
         1, 0, 1},
        {"alloc 0 releases",
         [](CountedArray& a, CountedArray&) {
             a.alloc(4);
             a.alloc(0);
         },
         0, 0, 0},
        {"assignment moves and releases the target's elements",
         [](CountedArray& a, CountedArray& b) {
             a.alloc(2);
             b.alloc(3);
             // The two old elements of a are destroyed and the three of b change owner, so live
             // goes from 5 to 3.
             a = b;
         },
         3, 0, 3},
        {"self-assignment keeps the elements",
         [](CountedArray& a, CountedArray&) {
             a.alloc(2);
             CountedArray& same = a;
             // Releasing the target before taking over the source would destroy both elements
             // here.
             a = same;
         },
         2, 0, 2},
        {"copy construction moves",
         [](CountedArray& a, CountedArray& b) {
             b.alloc(4);
             // Ownership passes twice, from b to c and then from c to a, leaving b and c empty
             // with no element created or destroyed.
             CountedArray c(b);
             a = c;
             EXPECT_EQ(c.size, 0u);
             EXPECT_EQ(static_cast<void*>(c), nullptr);
         },
         4, 0, 4},
        {"returned by value",
         [](CountedArray& a, CountedArray&) {
             auto make = [] {
                 CountedArray r(6);
                 // A value other than the default 7 shows that the caller gets this very content,
                 // not newly constructed elements.
                 r[5].v = 42;
                 return r;
             };
             a = make();
             EXPECT_EQ(a[5].v, 42);
         },
         6, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            CountedArray a, b;
            c.ops(a, b);
            EXPECT_EQ(a.size, c.size_a);
            EXPECT_EQ(b.size, c.size_b);
            EXPECT_EQ(static_cast<void*>(b), nullptr);
            EXPECT_EQ(Counted::live, c.live);
        }
        // Checked after the block, once the destructors of a and b have run.
        EXPECT_EQ(Counted::live, 0);
    }
}

TEST(GenArray, AllocResultsAndElementAccess) {
    charArray buf;
    EXPECT_EQ(buf.size, 0u);
    EXPECT_EQ(static_cast<void*>(buf), nullptr);
    // A null result means failure, so a successful alloc(0) has to return something else; the
    // pointer must not be dereferenced.
    char* token = buf.alloc(0);
    EXPECT_NE(token, nullptr);  // success, but no storage
    EXPECT_EQ(static_cast<void*>(buf), nullptr);
    EXPECT_EQ(buf.size, 0u);

    // A growable character buffer: each alloc gives fresh storage of the new size.
    for (unsigned long n : {16ul, 4096ul, 3ul}) {
        char* p = buf.alloc(n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(buf.size, n);
        EXPECT_EQ(static_cast<void*>(buf), p);
        std::memset(p, 'x', n);
        EXPECT_EQ(&buf[n - 1], p + n - 1);
    }

    // More elements than the 32-bit count can describe: no storage, empty array.
    U32Array big(2);
    // This is 2^32, one above the largest 32-bit count; cut to 32 bits it would become 0 and pass
    // for a successful empty alloc.
    EXPECT_EQ(big.alloc(0x100000000ul), nullptr);
    EXPECT_EQ(big.size, 0u);
    // A constructor has no result to return, so the same failure arrives as an exception.
    EXPECT_THROW(U32Array(0x100000000ul), std::bad_alloc);

    // Class elements are default-constructed; writes through a const array land.
    const DataUnitArray names(2);
    EXPECT_EQ(names[0].size(), 0u);
    names[1] = DataUnit("ifIndex");
    EXPECT_TRUE(names[1] == "ifIndex");

    DbgProtoArgArray words(3);
    words[0] = const_cast<char*>("rcdebug");
    EXPECT_STREQ(words[0], "rcdebug");
}

TEST(GenArrayDeathTest, IndexMustBeBelowSize) {
    // This style runs the test binary again for the child process, which avoids relying on the
    // state of a forked multi-threaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void()> misuse;
    };
    const Case cases[] = {
        {"index equal to size",
         [] {
             U32Array a(4);
             a[4] = 1;
         }},
        {"any index of an empty array",
         [] {
             DataUnitArray a;
             (void)a[0];
         }},
        {"index after shrinking",
         [] {
             BooleanArray a(8);
             a.alloc(2);
             // Index 2 was valid while the size was 8, so the check must use the size after
             // shrinking; volatile keeps the index from being treated as a compile-time constant.
             volatile unsigned long past = 2;
             a[past] = true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The misuse runs in a child process, so the loop goes on; the text must match what the
        // failed check prints to stderr.
        EXPECT_DEATH(c.misuse(), "subscript < size");
    }
}

}  // namespace
