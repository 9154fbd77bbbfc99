// Tests of DataUnit: wrapping or copying, sharing counts and fragments, copy on change,
// equality, order and hash, catenation, printed forms, memory reuse, concurrent sharing
// and the preconditions that stop the process.
#include "pmi/DataUnit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pmi/PMIException.h"
#include "pmi/Recycled.h"
#include "pmi/Sanitizer.h"

namespace {

std::string bytes(const DataUnit& d) {
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                       d.size());
}

unsigned long count_of(const DataUnit& d) {
    return d.duc ? d.duc->count.load() : 0;
}

TEST(DataUnit, ConstnessDecidesBetweenWrappingAndCopying) {
    char buf[] = "hello";
    DataUnit copied(buf);                             // char*: copy
    DataUnit wrapped(static_cast<const char*>(buf));  // const char*: wrap
    DataUnit copied_n(5, reinterpret_cast<unsigned char*>(buf));
    DataUnit wrapped_n(5, reinterpret_cast<const unsigned char*>(buf));
    buf[0] = 'J';
    EXPECT_EQ(bytes(copied), "hello");
    EXPECT_EQ(bytes(copied_n), "hello");
    EXPECT_EQ(bytes(wrapped), "Jello");
    EXPECT_EQ(bytes(wrapped_n), "Jello");
    EXPECT_TRUE(copied.duc->owning());
    EXPECT_FALSE(wrapped.duc->owning());
    // An owning chunk is NUL-terminated behind its bytes.
    EXPECT_EQ(copied.duc->head[5], 0);

    DataUnit filled(3, 0x41);
    EXPECT_EQ(bytes(filled), "AAA");
}

TEST(DataUnit, EmptyConstructions) {
    char empty[] = "";
    const DataUnit units[] = {DataUnit(),
                              DataUnit(0, static_cast<unsigned char*>(nullptr)),
                              DataUnit(0, 7),
                              DataUnit(static_cast<char*>(nullptr)),
                              DataUnit(empty),
                              DataUnit(""),
                              DataUnit(static_cast<const char*>(nullptr)),
                              DataUnit(0, reinterpret_cast<const unsigned char*>("x"))};
    for (const DataUnit& d : units) {
        EXPECT_EQ(d.duc, nullptr);
        EXPECT_EQ(d.size(), 0u);
        EXPECT_EQ(static_cast<const unsigned char*>(d), nullptr);
        EXPECT_STREQ(d.chp(), "");
        EXPECT_TRUE(d == "");
    }
}

TEST(DataUnit, SharingCountsAndFrees) {
    DataUnit a(const_cast<char*>("abcdef"));
    EXPECT_EQ(count_of(a), 1u);
    {
        DataUnit b = a;
        DataUnit c;
        c = a;
        DataUnit f = a.fragment(1, 3);
        EXPECT_EQ(count_of(a), 4u);
        EXPECT_EQ(bytes(f), "bcd");
        c = c;  // self-assignment keeps the chunk alive
        EXPECT_EQ(count_of(a), 4u);
        EXPECT_EQ(bytes(c), "abcdef");
    }
    EXPECT_EQ(count_of(a), 1u);
}

TEST(DataUnit, FragmentSharesUntilUnshare) {
    DataUnit a(const_cast<char*>("abcdef"));
    DataUnit f = a.fragment(2, 2);
    f.copyin(reinterpret_cast<const unsigned char*>("XY"), 0, 2);
    EXPECT_EQ(bytes(a), "abXYef");

    f.unshare();
    EXPECT_NE(f.duc, a.duc);
    f.copyin(reinterpret_cast<const unsigned char*>("ZZ"), 0, 2);
    EXPECT_EQ(bytes(a), "abXYef");
    EXPECT_EQ(bytes(f), "ZZ");
    EXPECT_EQ(count_of(a), 1u);

    // A unit alone on its chunk keeps it.
    const DataUnit::DUChunk* before = a.duc;
    a.unshare();
    EXPECT_EQ(a.duc, before);

    // In-place copy between units, and copyout.
    DataUnit src(const_cast<char*>("1234"));
    a.copy(1, 3, src, 1);
    EXPECT_EQ(bytes(a), "a234ef");
    unsigned char out[3];
    a.copyout(out, 3, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "4ef");

    DataUnit empty;
    EXPECT_EQ(empty.fragment(0, 0).duc, nullptr);
    DataUnit zero = a.fragment(6, 0);
    EXPECT_NE(zero.duc, nullptr);
    EXPECT_EQ(zero.size(), 0u);
    EXPECT_NE(static_cast<const unsigned char*>(zero), nullptr);
}

TEST(DataUnit, LentUnitsCountNothingAndCopiesCountTheLender) {
    DataUnit base(6, reinterpret_cast<unsigned char*>(const_cast<char*>("abcdef")));
    DataUnit::DUChunk* lend = DataUnit::DUChunk::make_lending(base.duc);
    EXPECT_EQ(count_of(base), 2u);  // the lending chunk's own count on the bytes
    {
        DataUnit v = DataUnit::lent(lend, 1, 3);
        EXPECT_TRUE(v.is_lent());
        EXPECT_EQ(bytes(v), "bcd");
        EXPECT_EQ(lend->count.load(), 1u);  // a lent unit holds no count
        DataUnit copied(v);
        DataUnit assigned;
        assigned = v;
        DataUnit frag = v.fragment(1, 2);
        for (const DataUnit* d : {&copied, &assigned, &frag}) {
            EXPECT_EQ(d->duc, base.duc);  // copies are ordinary units on the bytes
            EXPECT_FALSE(d->is_lent());
        }
        EXPECT_EQ(bytes(frag), "cd");
        EXPECT_EQ(count_of(base), 5u);
        DataUnit own = v;
        own.unshare();  // a shared chunk: made private
        EXPECT_NE(own.duc, base.duc);
        DataUnit priv = DataUnit::lent(lend, 0, 2);
        priv.unshare();  // lent bytes are always shared
        EXPECT_FALSE(priv.is_lent());
        EXPECT_EQ(bytes(priv), "ab");
        EXPECT_EQ(std::string(v.chp()), "bcd");
        EXPECT_FALSE(v.is_lent());
    }
    EXPECT_EQ(count_of(base), 2u);
    DataUnit::DUChunk::unref(lend);
    EXPECT_EQ(count_of(base), 1u);
}

TEST(DataUnit, ChpSwitchesToPrivateCopyWhenNeeded) {
    static const char text[] = "wrapped text";
    DataUnit wrapped(text);
    DataUnit other = wrapped;
    char* p = wrapped.chp();
    EXPECT_STREQ(p, "wrapped text");
    EXPECT_NE(p, text);  // now a private copy
    EXPECT_NE(wrapped.duc, other.duc);
    EXPECT_EQ(static_cast<const unsigned char*>(other),
              reinterpret_cast<const unsigned char*>(text));

    DataUnit owner(const_cast<char*>("abcdef"));
    DataUnit tail = owner.fragment(3, 3);
    EXPECT_EQ(tail.chp(), reinterpret_cast<char*>(owner.duc->head + 3));  // ends at the NUL
    DataUnit mid = owner.fragment(1, 2);
    EXPECT_STREQ(mid.chp(), "bc");
    EXPECT_NE(mid.duc, owner.duc);
    EXPECT_EQ(bytes(owner), "abcdef");
}

TEST(DataUnit, EqualityAndOrder) {
    DataUnit base(const_cast<char*>("abcxyz"));
    DataUnit empty;
    DataUnit zero = base.fragment(0, 0);
    struct Case {
        DataUnit a, b;
        int order;
        bool equal;
    } cases[] = {
        {DataUnit("ab"), DataUnit("abc"), -1, false},
        {DataUnit("abc"), DataUnit("ab"), 1, false},
        {DataUnit("abc"), base.fragment(0, 3), 0, true},
        {empty, zero, -1, true},
        {zero, empty, 1, true},
        {empty, DataUnit(), 0, true},
        {DataUnit("\x80"), DataUnit("\x7f"), 1, false},
        {DataUnit("abd"), DataUnit("abc"), 1, false},
        {base.fragment(3, 3), base.fragment(3, 3), 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cmp(c.a, c.b), c.order) << bytes(c.a) << " vs " << bytes(c.b);
        EXPECT_EQ(c.a == c.b, c.equal) << bytes(c.a) << " vs " << bytes(c.b);
        EXPECT_EQ(c.a != c.b, !c.equal);
        EXPECT_EQ(DataUnit::equiv(const_cast<DataUnit*>(&c.a), const_cast<DataUnit*>(&c.b)),
                  c.equal ? 0 : 1);
    }
    EXPECT_TRUE(base == "abcxyz");
    EXPECT_FALSE(base == "abcxy");
    EXPECT_TRUE(empty == "");
    EXPECT_TRUE(empty == static_cast<const char*>(nullptr));
}

TEST(DataUnit, HashUsesLastBytesWithSignedWeights) {
    DataUnit a(const_cast<char*>("a"));
    EXPECT_EQ(DataUnit::hash(&a), 29585u);
    DataUnit empty;
    EXPECT_EQ(DataUnit::hash(&empty), 0u);

    // Bytes and weights are signed: 0xff counts as -1, the sum wraps at 32 bits.
    DataUnit ff(1, 0xff);
    EXPECT_EQ(DataUnit::hash(&ff), static_cast<uint32_t>(-61 * 5));
    // Two bytes: the last pairs with W[1], the one before it with W[0].
    DataUnit two(const_cast<char*>("ab"));
    EXPECT_EQ(DataUnit::hash(&two), static_cast<uint32_t>(((98 * 59) * 5 + 97 * 61) * 5));

    // Only the last 128 bytes take part.
    DataUnit x(200, 'q'), y(200, 'q');
    for (int i = 0; i < 72; ++i) y[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(DataUnit::hash(&x), DataUnit::hash(&y));
    y[72] = 'r';
    EXPECT_NE(DataUnit::hash(&x), DataUnit::hash(&y));
    // The hash never exceeds 32 bits.
    EXPECT_LE(DataUnit::hash(&x), 0xffffffffu);
}

TEST(DataUnit, Catenate) {
    DataUnit a(const_cast<char*>("abc")), b(const_cast<char*>("de")), empty;
    DataUnit ab = catenate(a, b);
    EXPECT_EQ(bytes(ab), "abcde");
    EXPECT_EQ(ab.duc->head[5], 0);
    EXPECT_EQ(catenate(empty, b).duc, b.duc);
    EXPECT_EQ(catenate(a, empty).duc, a.duc);
    EXPECT_EQ(catenate(a.fragment(0, 0), b.fragment(1, 0)).duc, nullptr);
}

TEST(DataUnit, PrintForms) {
    const unsigned char raw[] = {0x41, 0x00, 0x25, 0xff, 0x0a};
    DataUnit d(5, raw);
    const char expected[] = "\"A[00]%[0xff][0xa]\"\n";

    char buf[5 * 6 + 4];
    d.print(buf);
    EXPECT_STREQ(buf, expected);

    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    d.print(f);
    DataUnit().print(f);
    std::rewind(f);
    char got[128] = {};
    size_t n = std::fread(got, 1, sizeof got - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(got, n), std::string(expected) + "Du: no data unit allocated\n");

    DataUnit f1 = DataUnit::printf("%d-%s", 42, "x");
    EXPECT_EQ(bytes(f1), "42-x");
    EXPECT_TRUE(f1.duc->owning());
}

// Handles on one chunk copied and dropped from several threads keep the count exact.
// A large value copied for every reply reuses the memory of the last one: a fresh block
// from the kernel would cost a page fault for every page written (256 for a megabyte).
TEST(DataUnit, LargeCopiesReuseTheirMemory) {
#if VX_ASAN
    GTEST_SKIP() << "AddressSanitizer builds free every block";
#endif
    std::vector<unsigned char> src(1 << 20, 0x5A);
    auto faults = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return u.ru_minflt;
    };
    { DataUnit warm(src.size(), src.data()); }
    long before = faults();
    for (int i = 0; i < 100; ++i) {
        DataUnit copy(src.size(), src.data());
        ASSERT_EQ(static_cast<const unsigned char*>(copy)[src.size() - 1], 0x5A);
    }
    EXPECT_LT(faults() - before, 100) << "100 copies of a megabyte, 25,600 pages";
}

// Small chunks (owning and wrapping) go back to their thread's kept blocks and come out
// of them again; a chunk that moved to another thread is kept there, and its bytes stay
// intact wherever the last holder lets go.
TEST(DataUnit, SmallChunksReuseTheirThreadsBlocks) {
#if VX_ASAN
    GTEST_SKIP() << "AddressSanitizer builds free every block";
#endif
    unsigned char id[8] = {0, 0, 0, 181, 0, 0, 0, 7};
    { DataUnit warm(sizeof id, id); }
    const size_t kept = recycled::kept();
    {
        DataUnit owning(sizeof id, id);
        EXPECT_EQ(recycled::kept(), kept - 1);
        DataUnit wrapping(const_cast<char*>("wrapped"));
        DataUnit part = owning.fragment(1, 4);
        EXPECT_EQ(bytes(owning), std::string(reinterpret_cast<char*>(id), sizeof id));
        EXPECT_EQ(bytes(wrapping), "wrapped");
        EXPECT_EQ(part.size(), 4u);
    }
    EXPECT_GE(recycled::kept(), kept);

    // Made here, let go on another thread: kept there, not here.
    const size_t here = recycled::kept();
    auto* moved = new DataUnit(sizeof id, id);
    std::thread([moved, &id] {
        EXPECT_EQ(bytes(*moved), std::string(reinterpret_cast<char*>(id), sizeof id));
        const size_t there = recycled::kept();
        delete moved;
        EXPECT_EQ(recycled::kept(), there + 1);
    }).join();
    EXPECT_EQ(recycled::kept(), here - 1);
}

TEST(DataUnit, ConcurrentSharingKeepsCount) {
    DataUnit shared(const_cast<char*>("shared bytes"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                DataUnit c = shared;
                DataUnit f = c.fragment(1, 2);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(count_of(shared), 1u);
}

TEST(DataUnitDeathTest, PreconditionsStopTheProcess) {
    DataUnit d(const_cast<char*>("abc"));
    EXPECT_DEATH(d[3], "duc && len > index");
    EXPECT_DEATH(d.fragment(2, 2), "len");
    EXPECT_DEATH(*DataUnit(), "duc");
}

}  // namespace
