// Tests of GenInt: documented corner cases, and every operation cross-checked against GMP
// on random operands built to hit the awkward paths of long division.
#include "pmi/GenInt.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core_test_util.h"
#include "pmi/PMIException.h"

namespace {

std::string text(const GenInt& g) {
    // An octet adds fewer than three decimal digits; the 16 spare places cover the sign, the NUL
    // and format's rounding up to nine-digit groups.
    std::vector<char> buf(g.du.size() * 3 + 16);
    unsigned long n = g.format(buf.data(), buf.size());
    // format returns the buffer length when the text does not fit, so a smaller result shows that
    // it was written in full.
    EXPECT_LT(n, buf.size());
    return std::string(buf.data(), n);
}

using coretest::hex;

DataUnit unhex(const std::string& h) {
    std::vector<unsigned char> v = coretest::unhex(h);
    return DataUnit(v.size(), v.data());  // copies
}

// Runs f and returns the reason of the InvalidX it throws, or a marker text if it returns
// normally. Other exceptions pass through to the test framework.
template <class F>
std::string invalid_reason(F f) {
    try {
        f();
    } catch (InvalidX* x) {
        // The library throws a heap object by pointer, so the handler has to free it. The returned
        // string is built before owned is destroyed.
        std::unique_ptr<InvalidX> owned(x);
        return x->reason();
    }
    return "<no InvalidX>";
}

TEST(GenInt, ArithmeticCornerCases) {
    struct Case {
        const char* a;
        char op;
        const char* b;
        const char* want;
    } cases[] = {
        {"1", '+', "-5", "-4"},
        {"-5", '+', "5", "0"},
        {"0", '-', "5", "-5"},
        {"0", '-', "-3", "3"},
        {"5", '-', "7", "-2"},
        {"-5", '-', "-7", "2"},
        {"255", '*', "257", "65535"},
        {"-3", '*', "0", "0"},
        {"-4", '*', "-6", "24"},
        {"100000000000000000000", '/', "10000000000", "10000000000"},
        {"100000000000000000000", '%', "10000000000", "0"},
        {"7", '/', "2", "3"},
        {"7", '%', "2", "1"},
        {"-7", '/', "2", "-3"},
        {"-7", '%', "2", "-1"},
        {"7", '%', "-2", "-1"},
        {"1", '/', "300", "0"},
        {"1", '%', "300", "1"},
        {"-1", '/', "300", "0"},
        {"-1", '%', "300", "-1"},
        // The remainder follows the quotient's sign rule whatever the operand lengths.
        {"1", '%', "-300", "-1"},
        {"300", '%', "-301", "-300"},
        {"-6", '%', "3", "0"},
    };
    for (const Case& c : cases) {
        GenInt a(c.a), b(c.b), r;
        switch (c.op) {
            case '+':
                r = a + b;
                break;
            case '-':
                r = a - b;
                break;
            case '*':
                r = a * b;
                break;
            case '/':
                r = a / b;
                break;
            case '%':
                r = a % b;
                break;
        }
        // The text checks what a user sees; the second comparison also checks magnitude and sign
        // flag against a freshly parsed value.
        EXPECT_EQ(text(r), c.want) << c.a << ' ' << c.op << ' ' << c.b;
        EXPECT_EQ(r, GenInt(c.want)) << c.a << ' ' << c.op << ' ' << c.b;
    }
}

TEST(GenInt, ZeroIsNeverNegative) {
    // Each entry reaches zero by another route: parsing, division, addition of opposites,
    // multiplication, remainder, an explicit sign flag, negation and decoding of zero octets.
    GenInt zeros[] = {GenInt("-0"),
                      GenInt("-"),
                      GenInt("-000"),
                      GenInt(-1) / GenInt(300),
                      GenInt(-5) + GenInt(5),
                      GenInt(-3) * GenInt(0),
                      GenInt(-6) % GenInt(3),
                      GenInt(GenInt(0), 1),
                      -GenInt(0),
                      GenInt(unhex("0000"))};
    for (const GenInt& z : zeros) {
        EXPECT_EQ(z.sign(), 0);
        EXPECT_FALSE(z.negative());
        EXPECT_EQ(z, GenInt(0));
        // Code in the library tests du.size() to recognise zero, so an empty magnitude is required
        // here, not merely one that compares equal.
        EXPECT_EQ(z.du.size(), 0u);
        EXPECT_EQ(hex(z.encode()), "00");
        EXPECT_EQ(text(z), "0");
    }
}

TEST(GenInt, DivisionByZeroRaisesInvalidX) {
    GenInt rem;
    EXPECT_NE(invalid_reason([] { (void)(GenInt(5) / GenInt(0)); }), "<no InvalidX>");
    // Zero divided by zero must throw as well, which works because the divisor is tested before
    // the magnitudes are compared. The divisor "-0" parses to plain zero.
    EXPECT_NE(invalid_reason([] { (void)(GenInt(0) % GenInt("-0")); }), "<no InvalidX>");
    EXPECT_NE(invalid_reason([&] { (void)GenInt(5).div(GenInt(), rem); }), "<no InvalidX>");
}

// The values sit on both sides of the points where the length changes: 127 fits one octet and 128
// needs a leading 00, -128 fits one octet and -129 needs a leading FF. The last two rows need a
// 64-bit long.
TEST(GenInt, TwosComplementOctets) {
    struct Case {
        long value;
        const char* octets;
    } cases[] = {
        {0, "00"},
        {1, "01"},
        {127, "7F"},
        {128, "0080"},
        {255, "00FF"},
        {256, "0100"},
        {-1, "FF"},
        {-128, "80"},
        {-129, "FF7F"},
        {-256, "FF00"},
        {-32768, "8000"},
        {-32769, "FF7FFF"},
        {LONG_MIN, "8000000000000000"},
        {LONG_MAX, "7FFFFFFFFFFFFFFF"},
    };
    for (const Case& c : cases) {
        GenInt g(c.value);
        EXPECT_EQ(hex(g.encode()), c.octets) << c.value;
        // Decoding the same octets must give the value back, so each row checks both directions.
        EXPECT_EQ(GenInt(unhex(c.octets)), g) << c.octets;
    }
    // Redundant leading octets are accepted when reading.
    EXPECT_EQ(GenInt(unhex("FFFF80")), GenInt(-128));
    EXPECT_EQ(GenInt(unhex("000080")), GenInt(128));
    // An empty unit decodes to zero instead of being rejected.
    EXPECT_EQ(GenInt(DataUnit()).sign(), 0);
}

// Reading stops at the first character that is not a digit, so "12ab" is 12, while a plus sign or
// a space in front leaves no digits at all. The 30-digit row is too long for the 64-bit path and
// takes the nine-digit groups.
TEST(GenInt, DecimalTextInput) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"-12345", "-12345"},
        {"12ab", "12"},
        {"", "0"},
        {"+5", "0"},
        {" 5", "0"},
        {"007", "7"},
        {"-0009x", "-9"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(GenInt(c.in)), c.want) << c.in;
    EXPECT_EQ(GenInt(static_cast<const char*>(nullptr)), GenInt(0));
}

// The space demanded is counted in groups of nine digits plus the NUL, so 12345 is refused at 9
// places and 1234567890, with two started groups, at 10 but not at 19. The sign adds a place only
// when the last group leaves none free.
TEST(GenInt, FormatBufferContract) {
    struct Case {
        long value;
        unsigned long len;
        unsigned long ret;
        const char* out;  // null: buffer too small
    } cases[] = {
        {12345, 10, 5, "12345"},
        {12345, 9, 9, nullptr},
        {123456789, 10, 9, "123456789"},
        {-123456789, 10, 10, nullptr},
        {-123456789, 11, 10, "-123456789"},
        {1234567890, 10, 10, nullptr},
        {1234567890, 19, 10, "1234567890"},
        {0, 5, 1, "0"},
    };
    for (const Case& c : cases) {
        char buf[32];
        // The filler makes a write at or beyond position len visible; the largest len in the
        // table, 19, stays well inside the array.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(GenInt(c.value).format(buf, c.len), c.ret) << c.value << " in " << c.len;
        // In the rows without text the return value, equal to len, is the sign of failure.
        if (c.out) {
            EXPECT_STREQ(buf, c.out);
        }
        EXPECT_EQ(buf[c.len], 'x') << "wrote past the buffer";
    }
    // Zero into a one-character buffer is written as strncpy does: no room for the NUL.
    char one[2] = {'x', 'x'};
    EXPECT_EQ(GenInt(0).format(one, 1), 1u);
    EXPECT_EQ(one[0], '0');
    EXPECT_EQ(one[1], 'x');

    char buf[4];
    // A length of zero leaves no room even for an empty string, so it is reported by exception and
    // not by return value.
    EXPECT_EQ(invalid_reason([&] { GenInt(5).format(buf, 0); }),
              "Invalid buf_len passed to GenInt::format()\n");
}

// The expected values hold even where long has 64 bits: just the low 32 bits survive, as a signed
// number for long and as the bare magnitude for unsigned long.
TEST(GenInt, MachineConversionsKeep32BitResults) {
    EXPECT_EQ(static_cast<long>(GenInt("-12345")), -12345);
    // 2^31 has only bit 31 set, which reads as the smallest 32-bit integer.
    EXPECT_EQ(static_cast<long>(GenInt("2147483648")), INT32_MIN);
    EXPECT_EQ(static_cast<long>(GenInt("4294967301")), 5);  // 2^32 + 5
    // The low 32 bits of the magnitude are all ones; negating them modulo 2^32 gives 1.
    EXPECT_EQ(static_cast<long>(GenInt("-4294967295")), 1);
    EXPECT_EQ(static_cast<unsigned long>(GenInt(-1)), 1ul);
    EXPECT_EQ(static_cast<unsigned long>(GenInt("4294967295")), 4294967295ul);
    EXPECT_EQ(text(GenInt(INT32_MIN)), "-2147483648");
    EXPECT_EQ(text(GenInt(ULONG_MAX)), "18446744073709551615");
    // 2^64 is a power of two and so exact in a double, which allows comparison without a
    // tolerance.
    EXPECT_EQ(static_cast<double>(GenInt("-18446744073709551616")), -18446744073709551616.0);
    EXPECT_EQ(static_cast<double>(GenInt(0)), 0.0);
}

// Negative operands take part with their shortest octets and are not sign-extended: -1 is the
// single octet FF, so -1 & 0x1234 keeps only 0x34, which is 52. Results are non-negative unless
// one operand is zero and the other is returned as it is.
TEST(GenInt, BitOperatorsOnEncodings) {
    struct Case {
        long a;
        char op;
        long b;
        const char* want;
    } cases[] = {
        {-1, '&', 5, "5"},      {-1, '|', 5, "255"},        {-1, '&', 0x1234, "52"},
        {-1, '^', 1, "254"},    {0, '|', -5, "-5"},         {-5, '^', 0, "-5"},
        {0, '&', 7, "0"},       {0x0F0, '&', 0x0FF, "240"}, {0x100, '|', 1, "257"},
        {0xFF, '^', 0xFF, "0"},
    };
    for (const Case& c : cases) {
        GenInt a(c.a), b(c.b);
        GenInt r = c.op == '&' ? (a & b) : c.op == '|' ? (a | b) : (a ^ b);
        EXPECT_EQ(text(r), c.want) << c.a << ' ' << c.op << ' ' << c.b;
    }
    EXPECT_EQ(text(~GenInt(0)), "4294967295");
    // All eight bits flip to zero, and the result must shrink to the plain zero.
    EXPECT_EQ(text(~GenInt(0xFF)), "0");
    EXPECT_EQ(text(~GenInt(0x0F00)), "61695");  // 0xF0FF
    EXPECT_EQ(text(~GenInt(-1)), "254");
}

// --- Cross-check against GMP ------------------------------------------------------------

struct Mpz {
    mpz_t v;
    Mpz() { mpz_init(v); }
    ~Mpz() { mpz_clear(v); }
    // A copy would share the limbs of v, and both destructors would then clear them.
    Mpz(const Mpz&) = delete;
    std::string str() const {
        // With a null buffer GMP allocates the string itself, by default with malloc, hence the
        // deleter std::free.
        std::unique_ptr<char, void (*)(void*)> s(mpz_get_str(nullptr, 10, v), std::free);
        return s.get();
    }
};

// The value of g read straight from its magnitude octets and flag.
void to_mpz(const GenInt& g, Mpz& m) {
    const unsigned char* p = g.du;
    // Most significant octet first, one octet per word. Reading du directly keeps format and
    // encode, which are under test, out of the reference value.
    mpz_import(m.v, g.du.size(), 1, 1, 0, 0, p);
    if (g.negative()) mpz_neg(m.v, m.v);
}

// g built straight from magnitude octets and flag, independent of parsing.
GenInt from_mag(const std::vector<unsigned char>& mag, bool negative) {
    size_t skip = 0;
    while (skip < mag.size() && mag[skip] == 0) ++skip;
    GenInt g;
    std::vector<unsigned char> m(mag.begin() + skip, mag.end());
    // Setting du directly skips the constructors that strip leading zeros, so the loop above has
    // to do it.
    g.du = DataUnit(m.size(), m.data());
    // The two-argument constructor drops the flag for an empty magnitude, so a random sign cannot
    // create a negative zero.
    return GenInt(g, negative ? 1 : 0);
}

// Random magnitudes whose 32-bit groups are often 0, 1, 0x7fffffff, 0x80000000 or
// 0xffffffff: such groups exercise carries and borrows across whole limbs and the
// correction of the quotient estimate in long division.
std::vector<unsigned char> random_mag(std::mt19937_64& rng) {
    static const uint32_t special[] = {0,           1,           0x7fffffffu, 0x80000000u,
                                       0xffffffffu, 0xffff0000u, 0x00008000u};
    // Lengths of 0 to 69 octets give empty operands, values for the 64-bit paths and numbers of up
    // to 18 limbs.
    size_t n = rng() % 70;
    std::vector<unsigned char> m(n);
    for (size_t i = 0; i < n; i += 4) {
        uint32_t w = (rng() % 3 == 0) ? special[rng() % 7] : static_cast<uint32_t>(rng());
        for (size_t k = 0; k < 4 && i + k < n; ++k)
            m[i + k] = static_cast<unsigned char>(w >> (8 * k));
    }
    return m;
}

// mpz_cmp promises only the sign of its result, not its size.
int sgn(int c) {
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TEST(GenInt, MatchesGmpOnRandomOperands) {
    // The fixed seed makes a failing iteration repeatable, and ctx prints its operands.
    std::mt19937_64 rng(20240611);
    Mpz a, b, want, t, absr;
    for (int iter = 0; iter < 20000; ++iter) {
        GenInt x = from_mag(random_mag(rng), rng() & 1);
        GenInt y = from_mag(random_mag(rng), rng() & 1);
        to_mpz(x, a);
        to_mpz(y, b);
        std::string ctx = "a=" + a.str() + " b=" + b.str();

        mpz_add(want.v, a.v, b.v);
        ASSERT_EQ(text(x + y), want.str()) << ctx;
        mpz_sub(want.v, a.v, b.v);
        ASSERT_EQ(text(x - y), want.str()) << ctx;
        mpz_mul(want.v, a.v, b.v);
        ASSERT_EQ(text(x * y), want.str()) << ctx;

        int c = sgn(mpz_cmp(a.v, b.v));
        ASSERT_EQ(x < y, c < 0) << ctx;
        ASSERT_EQ(x > y, c > 0) << ctx;
        ASSERT_EQ(x <= y, c <= 0) << ctx;
        ASSERT_EQ(x >= y, c >= 0) << ctx;
        ASSERT_EQ(x == y, c == 0) << ctx;

        // Division by zero throws and has its own test.
        if (y.sign() != 0) {
            // Truncates towards zero, as div does.
            mpz_tdiv_q(want.v, a.v, b.v);
            GenInt rem;
            GenInt q = x.div(y, rem);
            ASSERT_EQ(text(q), want.str()) << ctx;
            ASSERT_EQ(text(x / y), want.str()) << ctx;
            // Remainder: |a| mod |b|, negative when exactly one operand is.
            mpz_abs(t.v, a.v);
            mpz_abs(absr.v, b.v);
            mpz_tdiv_r(want.v, t.v, absr.v);
            // mpz_tdiv_r would give the remainder the sign of a; working on absolute values and
            // negating here follows GenInt's rule instead, so 7 % -2 is -1.
            if (mpz_sgn(a.v) * mpz_sgn(b.v) < 0) mpz_neg(want.v, want.v);
            ASSERT_EQ(text(rem), want.str()) << ctx;
            ASSERT_EQ(text(x % y), want.str()) << ctx;
        }

        // Decimal text in both directions.
        ASSERT_EQ(text(x), a.str());
        ASSERT_EQ(GenInt(a.str().c_str()), x) << ctx;

        // Two's-complement octets: the minimal k with -2^(8k-1) <= a < 2^(8k-1), and the
        // value a mod 2^(8k) in k octets.
        DataUnit enc = x.encode();
        // Tries lengths from one octet upwards. For a = 128 and k = 1 the limit is 128 and the
        // first comparison fails, so k becomes 2; a = -128 meets the lower bound and stays at 1.
        size_t k = 1;
        while (true) {
            mpz_set_ui(t.v, 1);
            mpz_mul_2exp(t.v, t.v, 8 * k - 1);
            if (mpz_cmp(a.v, t.v) < 0) {
                mpz_neg(t.v, t.v);
                if (mpz_cmp(a.v, t.v) >= 0) break;
            }
            ++k;
        }
        ASSERT_EQ(enc.size(), k) << ctx;
        // The floor remainder is non-negative even for negative a: -129 modulo 2^16 is 65407, the
        // octets FF 7F.
        mpz_fdiv_r_2exp(t.v, a.v, 8 * k);
        std::vector<unsigned char> expect(k, 0);
        size_t count = 0;
        // mpz_export writes no leading zero octets, so the start moves right and the zeros already
        // in the vector remain: 128 writes 80 behind a 00. mpz_sizeinbase reports 1 for zero,
        // which the sign factor turns into 0.
        mpz_export(expect.data() + k - (mpz_sizeinbase(t.v, 256) * (mpz_sgn(t.v) != 0)), &count, 1,
                   1, 0, 0, t.v);
        ASSERT_EQ(0, std::memcmp(static_cast<const unsigned char*>(enc), expect.data(), k)) << ctx;
        ASSERT_EQ(GenInt(enc), x) << ctx;

        // Bitwise operators agree with plain bit arithmetic on non-negative operands.
        GenInt px(x, 0), py(y, 0);
        to_mpz(px, a);
        to_mpz(py, b);
        mpz_and(want.v, a.v, b.v);
        ASSERT_EQ(text(px & py), want.str()) << ctx;
        mpz_ior(want.v, a.v, b.v);
        ASSERT_EQ(text(px | py), want.str()) << ctx;
        mpz_xor(want.v, a.v, b.v);
        ASSERT_EQ(text(px ^ py), want.str()) << ctx;
    }
}

TEST(GenInt, LongDivisionAddBackCases) {
    // Operand pairs for which a quotient estimate is still one too large after its
    // correction against the second divisor limb, so that the partial remainder turns
    // negative and the divisor is added back (random operands almost never do this).
    struct Case {
        const char* a;
        const char* b;
    } cases[] = {
        {"0x200000000000000000", "0x10000000000000001"},
        {"0x20000000100000000", "0x10000000080000001"},
        {"0x800000000000000000000003", "0x200000000000000000000001"},
        {"0xffffffff00000000fffffffe00000000", "0xffffffff00000000ffffffff"},
    };
    for (const Case& c : cases) {
        Mpz a, b, q, r;
        // The + 2 skips the 0x prefix, which mpz_set_str does not accept when the base is given as
        // 16.
        mpz_set_str(a.v, c.a + 2, 16);
        mpz_set_str(b.v, c.b + 2, 16);
        // Both operands are positive, so GMP's truncated remainder and GenInt's agree without any
        // sign adjustment.
        mpz_tdiv_qr(q.v, r.v, a.v, b.v);
        GenInt x(a.str().c_str()), y(b.str().c_str()), rem;
        EXPECT_EQ(text(x.div(y, rem)), q.str()) << c.a << " / " << c.b;
        EXPECT_EQ(text(rem), r.str()) << c.a << " % " << c.b;
    }
}

}  // namespace
