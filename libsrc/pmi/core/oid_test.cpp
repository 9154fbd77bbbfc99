// Tests of Oid: the encoding and the dotted text, arc access with the place cursor,
// building, prefixes, ordering and hashing, and the text helpers.
#include "pmi/Oid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core_test_util.h"
#include "pmi/HashTable.h"
#include "pmi/PMIException.h"
#include "rw/cstring.h"

namespace {

VX_DECLARE_HASH(OidInt_hash, Oid, int, OidKeyOps);

using coretest::hex;
using coretest::unhex;

std::string text(const Oid& o) {
    char buf[600];
    EXPECT_TRUE(o.format(buf, sizeof buf));
    return buf;
}

// Runs f; returns the name of the exception of the family it threw, or "none".
template <class F>
std::string thrown(F f, std::string* reason = nullptr) {
    try {
        f();
    } catch (ExceptionType* x) {
        std::unique_ptr<ExceptionType> owned(x);
        if (reason) *reason = x->reason();
        return x->name();
    }
    return "none";
}

TEST(Oid, DottedTextAndEncoding) {
    struct Case {
        const char* dotted;
        const char* octets;
        unsigned long arcs;
        const char* back;  // the text read back, when it differs
    } cases[] = {
        {"1.3.6.1", "2B0601", 4, nullptr},
        {"2.100.3", "813403", 3, nullptr},
        {"0.0", "00", 2, nullptr},
        {"0.39", "27", 2, nullptr},
        {"1.0", "28", 2, nullptr},
        {"2.999", "8837", 2, nullptr},
        {"1.2.840.113549", "2A864886F70D", 4, nullptr},
        {"1.3.6.1.4.1.4294967295", "2B060104018FFFFFFF7F", 7, nullptr},
        {"2.4294967215", "8FFFFFFF7F", 2, nullptr},
        {"1.3.0.127.128.16383.16384", "2B00 7F 8100 FF7F 818000", 7, nullptr},
        {"1.3.6.", "2B06", 3, "1.3.6"},
        {"01.003.0006", "2B06", 3, "1.3.6"},
    };
    for (const Case& c : cases) {
        std::string want = c.octets;
        want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
        Oid o(c.dotted);
        EXPECT_EQ(hex(o), want) << c.dotted;
        EXPECT_EQ(o.num_ids(), c.arcs) << c.dotted;
        EXPECT_EQ(text(o), c.back ? c.back : c.dotted);
    }
    EXPECT_EQ(Oid("").size(), 0u);
    EXPECT_EQ(Oid(static_cast<const char*>(nullptr)).size(), 0u);
}

TEST(Oid, TextThatIsNoIdentifierRaisesInvalidX) {
    const char* bad[] = {
        "1.3.x",
        "1..3",
        ".1.3",
        ".",
        "3.1",
        "0.40",
        "1.40",
        "1",
        "12",
        " 1.3",
        "1.3 ",
        "-1.3",
        "1.3.-6",
        "1.3.6.1a",
        "1.3.4294967296",
        "2.4294967216",
        "1.3.99999999999999999999",
    };
    for (const char* t : bad) {
        EXPECT_EQ(thrown([&] { Oid o(t); }), "InvalidX") << t;
    }
}

TEST(Oid, ArcAccessWithPlaceCursor) {
    Oid o("1.3.6.1.4");
    const uint32_t want[] = {1, 3, 6, 1, 4};
    uint32_t id = 99;
    unsigned long place = 0;
    for (unsigned long i = 1; i <= 5; ++i) {  // running cursor
        ASSERT_TRUE(o.get_id(i, id, place)) << i;
        EXPECT_EQ(id, want[i - 1]);
    }
    EXPECT_EQ(place, o.size());
    EXPECT_FALSE(o.get_id(6, id, place));
    for (unsigned long i = 1; i <= 5; ++i) {  // located from the start each time
        unsigned long fresh = 0;
        ASSERT_TRUE(o.get_id(i, id, fresh)) << i;
        EXPECT_EQ(id, want[i - 1]);
    }
    unsigned long fresh = 0;
    EXPECT_FALSE(o.get_id(6, id, fresh));
    fresh = 0;
    EXPECT_FALSE(o.get_id(1000000, id, fresh));

    Oid big("2.100.3");
    unsigned long wide = 0;
    unsigned long p2 = 0;
    ASSERT_TRUE(big.get_id(1, wide, p2));
    EXPECT_EQ(wide, 2u);
    ASSERT_TRUE(big.get_id(2, wide, p2));
    EXPECT_EQ(wide, 100u);

    EXPECT_EQ(thrown([&] { o.get_id(0, id, place); }), "InvalidX");
    EXPECT_EQ(thrown([] { (void)Oid().num_ids(); }), "InvalidX");
    EXPECT_EQ(thrown([] {
                  uint32_t v;
                  unsigned long p = 0;
                  Oid().get_id(1, v, p);
              }),
              "InvalidX");
}

// Bad encodings from a peer: never read outside the octets, never a wrong answer.
TEST(Oid, BadEncodingsAreRejectedWithinBounds) {
    struct Case {
        const char* octets;
        const char* to_text;  // "InvalidX" or the text
        const char* num_ids;  // "InvalidX" or the count
        bool arc3;            // get_id(3) succeeds
    } cases[] = {
        {"2B86", "InvalidX", "2", false},                  // last subidentifier cut short
        {"86", "InvalidX", "0", false},                    // first subidentifier cut short
        {"2B069080808000", "InvalidX", "InvalidX", true},  // arc 4 is 2^32
        {"2B0680808080808001", "1.3.6.1", "4", true},      // redundant 0x80 octets
        {"8FFFFFFF7F", "2.4294967215", "2", false},
        {"2B068FFFFFFF7F", "1.3.6.4294967295", "4", true},
        {"FFFFFFFF7F", "InvalidX", "InvalidX", false},  // first subidentifier too wide
    };
    for (const Case& c : cases) {
        // Exactly sized heap bytes, wrapped: a read past them is a fault a sanitizer sees.
        std::vector<unsigned char> bytes = unhex(c.octets);
        auto heap = std::make_unique<unsigned char[]>(bytes.size());
        std::memcpy(heap.get(), bytes.data(), bytes.size());
        Oid o(bytes.size(), static_cast<const unsigned char*>(heap.get()));

        char buf[64];
        unsigned long len = 0;
        std::string got = thrown([&] { oid2string(o.size(), o, sizeof buf, len, buf); });
        EXPECT_EQ(got == "none" ? std::string(buf) : got, c.to_text) << c.octets;

        std::string n;
        got = thrown([&] { n = std::to_string(o.num_ids()); });
        EXPECT_EQ(got == "none" ? n : got, c.num_ids) << c.octets;

        uint32_t id;
        unsigned long place = 0;
        bool ok = false;
        thrown([&] { ok = o.get_id(3, id, place); });
        EXPECT_EQ(ok, c.arc3) << c.octets;
        place = 1000;  // a cursor past the end is no arc
        EXPECT_FALSE(o.get_id(3, id, place)) << c.octets;
    }
}

TEST(Oid, TextBuffersAreNeverOverrun) {
    Oid o("1.3.6.1");
    char buf[16];
    unsigned long len = 0;
    std::memset(buf, 'x', sizeof buf);
    EXPECT_TRUE(oid2string(o.size(), o, 8, len, buf));
    EXPECT_STREQ(buf, "1.3.6.1");
    EXPECT_EQ(len, 7u);
    for (unsigned long room : {7ul, 5ul, 1ul, 0ul}) {
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(thrown([&] { oid2string(o.size(), o, room, len, buf); }), "ProcessFailX") << room;
        EXPECT_EQ(buf[room], 'x') << room;
    }
    EXPECT_FALSE(oid2string(o.size(), o, 8, len, nullptr));
    EXPECT_TRUE(oid2string(0, nullptr, 1, len, buf));
    EXPECT_STREQ(buf, "");

    unsigned char enc[8];
    std::memset(enc, 0xEE, sizeof enc);
    unsigned long n = 0;
    EXPECT_TRUE(string2oid(3, enc, n, "1.3.6.1"));  // exactly the room needed
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(enc[3], 0xEE);
    EXPECT_EQ(thrown([&] { string2oid(2, enc, n, "1.3.6.1"); }), "ProcessFailX");
    EXPECT_EQ(thrown([&] { string2oid(3, enc, n, "1.3.6.200"); }), "ProcessFailX");
    EXPECT_FALSE(string2oid(8, nullptr, n, "1.3"));
}

TEST(Oid, BuildingByAppendingArcs) {
    unsigned long place = 99;
    Oid o(2, 1, 3, place);  // a small buffer: later arcs make it grow
    EXPECT_EQ(place, 1u);
    const unsigned long arcs[] = {6, 1, 4, 1, 200000, 4294967295ul};
    for (unsigned long a : arcs) ASSERT_TRUE(o.add_id(a, place));
    o.add_last_id(7, place);
    EXPECT_EQ(o.size(), place);
    EXPECT_EQ(text(o), "1.3.6.1.4.1.200000.4294967295.7");

    std::string why;
    EXPECT_FALSE(o.add_id(4294967296ul, place));
    EXPECT_EQ(thrown([&] { o.add_last_id(4294967296ul, place); }, &why), "ProcessFailX");
    EXPECT_NE(why.find("Failed \"add_id(id, place)\" in "), std::string::npos) << why;

    unsigned long p = 0;
    Oid wide(0, 2, 4294967215ul, p);
    EXPECT_EQ(p, 5u);
    EXPECT_EQ(text(Oid(wide.fragment(0, p))), "2.4294967215");
    const std::pair<unsigned long, unsigned long> bad_arcs[] = {
        {3, 0}, {0, 40}, {1, 40}, {2, 4294967216ul}};
    for (const auto& arcs : bad_arcs) {
        EXPECT_EQ(thrown([&] { Oid bad(8, arcs.first, arcs.second, p); }), "InvalidX")
            << arcs.first << '.' << arcs.second;
    }
}

TEST(Oid, WritesNeverReachBytesTheOidOnlyWraps) {
    static const unsigned char table[] = {0x2B, 0x06, 0x01};
    Oid o(3, table);
    unsigned long place = 1;
    ASSERT_TRUE(o.add_id(5, place));
    EXPECT_EQ(text(o), "1.3.5.1");
    EXPECT_EQ(table[1], 0x06);
}

TEST(Oid, PrefixTest) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"1.3.6", "1.3.6.1.4", true},    {"1.3.6.1.4", "1.3.6", true}, {"1.3.6", "1.3.7.1", false},
        {"1.3.6", "1.3.6", true},        {"2.100", "2.100.3", true},   {"1.3.6", "1.3.60", false},
        {"1.3.127", "1.3.16383", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Oid::is_same_prefix(Oid(c.a), Oid(c.b)), c.same) << c.a << " " << c.b;
    EXPECT_EQ(thrown([] { Oid::is_same_prefix(Oid(), Oid("1.3")); }), "InvalidX");
}

TEST(Oid, AppendLeavesSharersAlone) {
    struct Case {
        const char* front;
        const char* back;
        const char* want;
    } cases[] = {
        {"1.3.6", "1.2", "1.3.6.1.2"},
        {"1.3", "2.100.7", "1.3.2.100.7"},
        {"2.5", "0.0", "2.5.0.0"},
    };
    for (const Case& c : cases) {
        Oid front(c.front);
        Oid keep = front;
        ASSERT_TRUE(Oid::append(front, Oid(c.back), 0));
        EXPECT_EQ(text(front), c.want);
        EXPECT_EQ(text(keep), c.front);
    }
    // A front that is a window on a larger buffer (as a decoded value is) leaves the
    // bytes behind it untouched.
    DataUnit buffer(4, (unsigned char*)"\x2B\x06\x7F\x7F");
    Oid front(buffer.fragment(0, 2));
    ASSERT_TRUE(Oid::append(front, Oid("1.2")));
    EXPECT_EQ(text(front), "1.3.6.1.2");
    EXPECT_EQ(hex(buffer), "2B067F7F");
}

TEST(Oid, CopyIsPrivate) {
    Oid from("1.3.6.1");
    Oid to;
    ASSERT_TRUE(Oid::copy_oid(from, to));
    unsigned long place = 0;
    ASSERT_TRUE(from.add_id(42, place));  // writes in place into from's own chunk
    EXPECT_EQ(text(to), "1.3.6.1");
}

TEST(Oid, OrderHashAndTables) {
    struct Case {
        const char* a;
        const char* b;
        int cmp;
    } cases[] = {
        {"1.3.6", "1.3.6.1", -1},       {"1.3.7", "1.3.6.1", 1}, {"1.3.6.1", "1.3.6.1", 0},
        {"1.3.6.127", "1.3.6.128", -1}, {"2.1", "1.39", 1},      {"1.3.6.1", "1.3.6", 1},
    };
    for (const Case& c : cases) {
        Oid a(c.a), b(c.b);
        EXPECT_EQ(cmpOid(&a, &b), c.cmp) << c.a << " " << c.b;
        EXPECT_EQ(hash_oidcmp(&a, &b), c.cmp == 0 ? 0 : 1) << c.a << " " << c.b;
    }
    Oid a("1.3.6.1");
    EXPECT_EQ(hashOid(&a), 50u);
    std::vector<unsigned char> sum2100(8, 0xFF);
    sum2100.push_back(0x3C);
    Oid s(sum2100.size(), sum2100.data());
    EXPECT_EQ(hashOid(&s), 52u);
    EXPECT_EQ(hash_oidhash(&s), 52u);

    OidInt_hash table;
    Oid k1("1.3.6.1.2.1"), k2("1.3.6.1.2.2");
    int v1 = 1, v2 = 2;
    table.store(&k1, &v1);
    table.store(&k2, &v2);
    Oid probe("1.3.6.1.2.2");  // equal key, another object
    EXPECT_EQ(table.fetch(&probe), &v2);
    Oid missing("1.3.6.1.2.3");
    EXPECT_EQ(table.fetch(&missing), nullptr);
}

TEST(Oid, Printing) {
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    ASSERT_NE(f, nullptr);
    Oid("1.3.6.1").print(f);
    Oid().print(f);
    // Longer than 512 characters of text: still printed whole to a stream.
    std::string longtext = "1.3";
    for (int i = 0; i < 60; ++i) longtext += ".4294967295";
    Oid long_oid(longtext.c_str());
    long_oid.print(f);
    std::fclose(f);
    EXPECT_EQ(std::string(data, size), "1.3.6.1\nDu: no data unit allocated\n" + longtext + "\n");
    std::free(data);

    char buf[600];
    Oid("2.100.3").print(buf);
    EXPECT_STREQ(buf, "2.100.3");
    Oid().print(buf);
    EXPECT_STREQ(buf, "Du: no data unit allocated\n");
    EXPECT_EQ(thrown([&] { long_oid.print(buf); }), "ProcessFailX");
}

TEST(Oid, TextHelpers) {
    char buf[16];
    EXPECT_STREQ(oid_dot2space("1.3.6", buf, 10), "1 3 6");
    EXPECT_STREQ(oid_dot2space("1.3.6", buf, 2), "1 ");
    EXPECT_STREQ(oid_dot2space("1.3.6", buf, 0), "");
    EXPECT_STREQ(oid_dot2space("1.3.6", buf, -4), "");
    EXPECT_EQ(oid_dot2space(nullptr, buf, 10), nullptr);
    EXPECT_EQ(oid_dot2space("1.3", nullptr, 10), nullptr);

    struct Case {
        const char* t;
        OidFormat f;
    } cases[] = {
        {"1.3.6", OID_FORMAT_NUMERIC}, {".1.3", OID_FORMAT_NAME},    {"ifIndex", OID_FORMAT_NAME},
        {"12", OID_FORMAT_NUMERIC},    {"", OID_FORMAT_NUMERIC},     {"1.3.6a", OID_FORMAT_NAME},
        {"1.3 6", OID_FORMAT_NAME},    {"1.3.", OID_FORMAT_NUMERIC},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get_oid_format(RWCString(c.t)), c.f) << c.t;
        EXPECT_EQ(get_oid_format(c.t), c.f) << c.t;
    }
}

}  // namespace
