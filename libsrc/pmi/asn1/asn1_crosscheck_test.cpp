// Cross-checks with BER codecs written elsewhere: Python's pyasn1 and OpenSSL's
// asn1parse, run as child processes over a few thousand generated values.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "asn1_test_util.h"
#include "pmi/Asn1Value.h"
#include "pmi/GenInt.h"
#include "pmi/Oid.h"
#include "vx_test_require.h"

// This file's cases and helpers, apart from the other files built with it.
namespace asn1_crosscheck_test_cases {

using namespace asn1test;

namespace {

// Used in both directions: the number of values built by Generator, and the count handed to the
// script, whose output must then have exactly this many lines.
const int kCases = 3000;

// Two digits per octet, high half first, so an octet of 10 gives "0a" and leading zeros survive.
// An empty unit gives an empty string.
std::string lower_hex(const DataUnit& du) {
    static const char* d = "0123456789abcdef";
    std::string s;
    const unsigned char* p = du;
    for (unsigned long i = 0; i < du.size(); ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

std::string genint_text(const GenInt& g) {
    char buf[2048];
    unsigned long n = g.format(buf, sizeof buf);
    return std::string(buf, n);
}

// m × 2^e with m odd (or 0).
std::string real_text(GenInt m, GenInt e) {
    // Zero has to leave here: halving it leaves remainder 0 each time, so the loop below would not
    // end.
    if (m.sign() == 0) return "REAL:0";
    GenInt two(2L), one(1L), rem;
    for (;;) {
        GenInt q = m.div(two, rem);
        // A nonzero remainder of either sign means m is odd. For 12 × 2^3 the loop goes 12, 6, 3
        // while e goes 3, 4, 5, and the text is "REAL:3*2^5". Equal values thus get equal text
        // however mantissa and exponent were split.
        if (rem.sign() != 0) break;
        m = q;
        e = e + one;
    }
    return "REAL:" + genint_text(m) + "*2^" + genint_text(e);
}

std::string real_text(double d) {
    if (std::isinf(d)) return d > 0 ? "REAL:inf" : "REAL:-inf";
    // True for negative zero as well, so both zeros share one text.
    if (d == 0) return "REAL:0";
    int e = 0;
    double f = std::frexp(d, &e);
    // frexp leaves |f| in [0.5, 1), and a double has 53 significant bits, so f × 2^53 is a whole
    // number that fits a long long. For 0.75, f is 0.75 and e is 0: m is 3 × 2^51 with exponent
    // -53, which real_text reduces to "REAL:3*2^-2".
    long long m = static_cast<long long>(std::ldexp(f, 53));
    return real_text(GenInt(m), GenInt(static_cast<long>(e - 53)));
}

// The description of a decoded value, by its universal tag.
std::string describe(const Asn1Value& v) {
    const Asn1Tag& t = v.tag();
    if (t == TAG_SEQ || t == TAG_SET) {
        std::string s = t == TAG_SEQ ? "SEQ{" : "SET{";
        Asn1Value c;
        // One handle serves as both previous and next component, which next_component allows; the
        // loop ends when it comes back empty. The comma follows every component, the last
        // included, as in Generator::value: "SEQ{INT:1,NULL,}".
        for (v.first_component(c); c; v.next_component(c, c)) s += describe(c) + ",";
        return s + "}";
    }
    if (t == TAG_INT || t == TAG_ENUM) {
        // A GenInt, because the generated integers run to 60 digits.
        GenInt g;
        v.decode_int(g);
        return (t == TAG_INT ? "INT:" : "ENUM:") + genint_text(g);
    }
    if (t == TAG_BOOL) {
        char b;
        v.decode_boolean(b);
        return b ? "BOOL:1" : "BOOL:0";
    }
    if (t == TAG_NULL) return "NULL";
    if (t == TAG_OCTSTR) {
        DataUnit d;
        // The text does not tell a primitive string from a constructed one: a string built from
        // segments must read back as the joined octets.
        v.decode_octets(d);
        return "OCTS:" + lower_hex(d);
    }
    if (t == TAG_BITSTR) {
        DataUnit d;
        unsigned long n = 0;
        v.decode_bits(d, n);
        std::string s = "BITS:";
        // Bit 0 is the top bit of the first octet: bit 9 is found in octet 1 after a shift by 6.
        for (unsigned long i = 0; i < n; ++i) s += (d[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
        return s;
    }
    if (t == TAG_OID) {
        Oid o;
        v.decode_oid(o);
        char buf[1024];
        o.format(buf, sizeof buf);
        return std::string("OID:") + buf;
    }
    if (t == TAG_REAL) {
        // The infinities have no mantissa or exponent to print, so they are answered before
        // decode_real.
        switch (v.real_type()) {
            case REAL_PLUS_INFINITY:
                return "REAL:inf";
            case REAL_MINUS_INFINITY:
                return "REAL:-inf";
            default:
                break;
        }
        GenInt m, e;
        unsigned char base;
        v.decode_real(m, base, e);
        return real_text(m, e);
    }
    return "?";
}

// Random values and their descriptions, built from a model (not from the decoder).
class Generator {
  public:
    // The seed fixes the sequence of raw numbers. All choices draw from this one sequence, so an
    // added or removed draw changes the cases after it.
    explicit Generator(uint64_t seed) : rng_(seed) {}

    Asn1Value value(int depth, std::string& d) {
        // Draws 10 and 11 reach the default branch, which builds a SEQUENCE or SET. From depth 3
        // on they cannot occur, so the recursion ends with simple values inside at most three
        // nested containers.
        int kinds = depth < 3 ? 12 : 10;
        Asn1Value v;
        switch (r(kinds)) {
            case 0: {
                // Small values lie on both sides of the points where the contents grow by an
                // octet, such as 127 and 128 or -128 and -129; half the draws are replaced by a
                // full 32-bit value.
                long x = static_cast<long>(r(401)) - 200;
                if (r(2)) x = static_cast<int32_t>(rng_());
                v.encode_int(TAG_INT, x);
                d = "INT:" + std::to_string(x);
                break;
            }
            case 1: {
                uint32_t u = static_cast<uint32_t>(rng_());
                // Values with the top bit set need a leading zero octet in the contents, or they
                // would read back as negative.
                v.encode_unsigned(TAG_INT, u);
                d = "INT:" + std::to_string(u);
                break;
            }
            case 2: {
                std::string text = r(2) ? "-" : "";
                // The first digit is 1 to 9, so the text has no leading zero and is never "-0"; it
                // can be compared directly with the formatted number.
                text += static_cast<char>('1' + r(9));
                for (uint64_t i = 0, n = r(60); i < n; ++i) text += static_cast<char>('0' + r(10));
                v.encode_int(TAG_INT, GenInt(text.c_str()));
                d = "INT:" + text;
                break;
            }
            case 3: {
                long x = static_cast<long>(r(1000));
                v.encode_enum(TAG_ENUM, x);
                d = "ENUM:" + std::to_string(x);
                break;
            }
            case 4: {
                bool b = r(2);
                v.encode_boolean(TAG_BOOL, b ? static_cast<char>(1 + r(100)) : 0);
                d = b ? "BOOL:1" : "BOOL:0";
                break;
            }
            case 5:
                v.encode_null(TAG_NULL);
                d = "NULL";
                break;
            case 6:
                v = octets(d);
                break;
            case 7:
                v = bits(d);
                break;
            case 8:
                v = oid(d);
                break;
            case 9:
                v = real(d);
                break;
            default: {
                bool seq = r(2);
                v.start_construct(seq ? TAG_SEQ : TAG_SET, r(4) == 0);
                d = seq ? "SEQ{" : "SET{";
                // The count is drawn once, in the loop's initializer, and is at least 1, so these
                // containers are never empty.
                for (uint64_t i = 0, n = 1 + r(4); i < n; ++i) {
                    std::string cd;
                    // The temporary selects the overload that takes over the handle's count. The
                    // call also fills cd, which is why the description is appended in a separate
                    // statement.
                    v.add_component(value(depth + 1, cd));
                    d += cd + ",";
                }
                d += "}";
            }
        }
        return v;
    }

  private:
    // Gives 0 to n - 1; n must not be 0.
    uint64_t r(uint64_t n) { return rng_() % n; }

    Asn1Value octets(std::string& d) {
        std::string bytes;
        for (uint64_t i = 0, n = r(40); i < n; ++i) bytes += static_cast<char>(r(256));
        DataUnit all(bytes.size(), reinterpret_cast<unsigned char*>(bytes.data()));
        d = "OCTS:" + lower_hex(all);
        Asn1Value v;
        if (r(3)) {
            v.encode_octets(TAG_OCTSTR, all);
            return v;
        }
        // One string in three is built from segments, in the definite or indefinite form. With no
        // octets the loop adds nothing and the value stays an empty constructed string.
        v.start_construct(TAG_OCTSTR, r(2));
        for (size_t pos = 0; pos < bytes.size();) {
            // Segments have 1 to 8 octets, cut to what is left: 10 octets with draws of 8 and 5
            // become 8 and 2.
            size_t n = std::min<size_t>(1 + r(8), bytes.size() - pos);
            Asn1Value seg;
            seg.encode_octets(TAG_OCTSTR, all.fragment(pos, n));
            v.add_component(seg);
            pos += n;
        }
        return v;
    }

    Asn1Value bits(std::string& d) {
        unsigned long nbits = r(100);
        // The extra octet keeps the vector non-empty when nbits is 0, so data() still points at
        // storage. The zero fill leaves the unused bits of the last octet clear.
        std::vector<unsigned char> packed((nbits + 7) / 8 + 1, 0);
        d = "BITS:";
        for (unsigned long i = 0; i < nbits; ++i) {
            bool one = r(2);
            d += one ? '1' : '0';
            if (one) packed[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
        }
        Asn1Value v;
        if (r(3)) {
            v.encode_bits(TAG_BITSTR, packed.data(), nbits);
            return v;
        }
        // Segments of whole octets; only the last has unused bits.
        v.start_construct(TAG_BITSTR, r(2));
        unsigned long pos = 0;
        while (pos < nbits) {
            // A multiple of eight unless cut short by the end: 20 bits with a first draw of 16
            // give 16 and 4. So pos is on an octet boundary whenever a segment starts, and pos / 8
            // loses nothing.
            unsigned long n = std::min<unsigned long>(8 * (1 + r(3)), nbits - pos);
            Asn1Value seg;
            seg.encode_bits(TAG_BITSTR, packed.data() + pos / 8, n);
            v.add_component(seg);
            pos += n;
        }
        return v;
    }

    Asn1Value oid(std::string& d) {
        uint64_t first = r(3);
        // The first two arcs are encoded together as 40 × first + second, so the second must stay
        // below 40 when the first is 0 or 1. Under 2 it has no such limit.
        uint64_t second = first < 2 ? r(40) : r(1 << 20);
        std::string text = std::to_string(first) + "." + std::to_string(second);
        for (uint64_t i = 0, n = r(8); i < n; ++i) {
            uint64_t arc;
            // The arcs cover the one-octet range, arbitrary 32-bit values, and the largest 32-bit
            // value, which takes five octets at seven bits each.
            switch (r(3)) {
                case 0:
                    arc = r(128);
                    break;
                case 1:
                    arc = static_cast<uint32_t>(rng_());
                    break;
                default:
                    arc = 4294967295ull;
            }
            text += "." + std::to_string(arc);
        }
        Asn1Value v;
        v.encode_oidstr(reinterpret_cast<const unsigned char*>(text.c_str()), TAG_OID);
        d = "OID:" + text;
        return v;
    }

    Asn1Value real(std::string& d) {
        Asn1Value v;
        switch (r(4)) {
            case 0: {
                double x;
                // Raw bit patterns also reach subnormals and extreme exponents. A NaN is drawn
                // again, since real_text has no text for it.
                do {
                    uint64_t b = rng_();
                    std::memcpy(&x, &b, sizeof x);
                } while (std::isnan(x));
                v.encode_real(TAG_REAL, x);
                d = real_text(x);
                break;
            }
            case 1: {
                // The divisor is a power of two from 1 to 2048, so the quotient is exact: 3 / 8 is
                // described as "REAL:3*2^-3".
                double x = (static_cast<double>(r(2001)) - 1000) / static_cast<double>(1 << r(12));
                if (r(20) == 0) x = r(2) ? HUGE_VAL : -HUGE_VAL;
                v.encode_real(TAG_REAL, x);
                d = real_text(x);
                break;
            }
            default: {
                long m = static_cast<int32_t>(rng_());
                // These exponents go past the range of a double, so the expected text is made from
                // the integers themselves.
                long e = static_cast<long>(r(4001)) - 2000;
                v.encode_real(TAG_REAL, m, 2, e);
                d = real_text(GenInt(m), GenInt(e));
                break;
            }
        }
        return v;
    }

    std::mt19937_64 rng_;
};

class TempDir {
  public:
    TempDir() {
        char t[] = "/tmp/vx_asn1_xcheck_XXXXXX";
        // mkdtemp writes the final name into t, which must therefore be a writable array. On
        // failure the path stays empty, ok() is false and the destructor removes nothing.
        path_ = mkdtemp(t) ? t : "";
    }
    ~TempDir() {
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    std::string file(const char* name) const { return path_ + "/" + name; }
    bool ok() const { return !path_.empty(); }

  private:
    std::string path_;
};

// Output lines of a shell command (empty and *status set on failure).
std::vector<std::string> run(const std::string& cmd, int* status) {
    std::vector<std::string> lines;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        *status = -1;
        return lines;
    }
    char buf[1 << 16];
    std::string cur;
    // A line longer than the buffer arrives in pieces, which cur collects until the newline comes.
    // popen passes on standard output alone, so a caller that wants error text adds 2>&1.
    while (fgets(buf, sizeof buf, p)) {
        cur += buf;
        if (!cur.empty() && cur.back() == '\n') {
            cur.pop_back();
            lines.push_back(cur);
            cur.clear();
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    *status = pclose(p);
    return lines;
}

std::string python() {
    if (access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
    return "python3";
}

std::string script() {
    return std::string(VX_TEST_FIXTURES) + "/asn1/pyasn1_check.py";
}

bool have_pyasn1() {
    // Nonzero when the import fails and also when the interpreter cannot be started, so one test
    // covers both.
    int st = 0;
    run(python() + " -c 'import pyasn1' 2>/dev/null", &st);
    return st == 0;
}

// One row per element as asn1parse shows it: offset, depth, header length, contents
// length (-1 for the indefinite form), constructed.
struct Row {
    long off, depth, hl, len;
    bool cons;
    bool operator==(const Row& o) const {
        return off == o.off && depth == o.depth && hl == o.hl && len == o.len && cons == o.cons;
    }
};

// Adds rows in the order asn1parse prints them, parent before components. `base` must be the start
// of the buffer `v` was decoded from: offsets are differences between pointers into it.
void rows_of(const Asn1Value& v, const unsigned char* base, long depth, std::vector<Row>& rows) {
    DataUnit e = v;
    long off = static_cast<const unsigned char*>(e) - base;
    bool indef = v.indefinite_length();
    rows.push_back({off, depth, static_cast<long>(v.avd->hdrlen),
                    indef ? -1 : static_cast<long>(v.avd->clen), v.constructed()});
    if (!v.constructed()) return;
    Asn1Value c;
    for (v.first_component(c); c; v.next_component(c, c)) rows_of(c, base, depth + 1, rows);
    // asn1parse shows the end-of-contents octets as a row of their own, one level deeper. For 30
    // 80 05 00 00 00 at offset 0 the rows start at 0, 2 and 4, the last one being 0 + 6 - 2.
    if (indef) rows.push_back({off + static_cast<long>(e.size()) - 2, depth + 1, 2, 0, false});
}

bool parse_row(const std::string& line, Row& r) {
    long off, depth, hl;
    int used = 0;
    // A blank in the format matches any run of blanks, and %n is not counted in the result, so a
    // full match returns 3.
    if (sscanf(line.c_str(), "%ld:d=%ld hl=%ld%n", &off, &depth, &hl, &used) != 3 || !used)
        return false;
    // The leading blank keeps this from matching inside "hl=".
    size_t l = line.find(" l=");
    if (l == std::string::npos) return false;
    const char* p = line.c_str() + l + 3;
    while (*p == ' ') ++p;
    // The indefinite form becomes -1, as in rows_of.
    r.len = strncmp(p, "inf", 3) == 0 ? -1 : strtol(p, nullptr, 10);
    r.off = off, r.depth = depth, r.hl = hl;
    r.cons = line.find("cons:") != std::string::npos;
    return true;
}

TEST(Asn1CrossCheck, OurEncodingsReadByPyasn1AndOpenssl) {
    VX_REQUIRE(have_pyasn1(), "pyasn1");
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    Generator gen(20240613);
    std::vector<std::string> descs;
    std::string all;
    {
        // The inner block closes the file, so everything is written out before the script reads
        // it.
        std::ofstream hexes(tmp.file("cases.hex"));
        for (int i = 0; i < kCases; ++i) {
            std::string d;
            Asn1Value v = gen.value(0, d);
            DataUnit e = v;
            ASSERT_EQ(e.size(), v.size());
            // Our own decoder reads the model's value back.
            ASSERT_EQ(describe(Asn1Value(e)), d) << to_hex(e);
            hexes << lower_hex(e) << "\n";
            // The encodings follow each other without separators; each one carries its own end.
            all.append(reinterpret_cast<const char*>(static_cast<const unsigned char*>(e)),
                       e.size());
            descs.push_back(d);
        }
    }
    int st = 0;
    auto out = run(python() + " " + script() + " decode < " + tmp.file("cases.hex"), &st);
    ASSERT_EQ(st, 0);
    // Lines and cases are paired by index, so the counts must agree first.
    ASSERT_EQ(out.size(), descs.size());
    int bad = 0;
    for (size_t i = 0; i < descs.size() && bad < 5; ++i)
        if (out[i] != descs[i]) {
            ++bad;
            ADD_FAILURE() << "case " << i << ": ours " << descs[i] << " pyasn1 " << out[i];
        }

    {
        std::ofstream der(tmp.file("all.der"), std::ios::binary);
        der.write(all.data(), static_cast<std::streamsize>(all.size()));
    }
    auto lines = run("openssl asn1parse -inform DER -in " + tmp.file("all.der") + " 2>&1", &st);
    VX_REQUIRE(st == 0 || !lines.empty(), "openssl");
    ASSERT_EQ(st, 0) << (lines.empty() ? "" : lines.back());
    std::vector<Row> want;
    DataUnit buf(all.size(), reinterpret_cast<const unsigned char*>(all.data()));
    for (unsigned long pos = 0; pos < buf.size();) {
        // The value is given the whole rest of the buffer, and its size() then tells where the
        // next one starts.
        Asn1Value v(buf.fragment(pos, buf.size() - pos));
        rows_of(v, buf, 0, want);
        pos += v.size();
    }
    std::vector<Row> got;
    std::vector<std::string> shown;
    for (const auto& l : lines) {
        // (a printed string may carry line breaks: only rows are taken)
        Row r;
        if (!parse_row(l, r)) continue;
        got.push_back(r);
        shown.push_back(l);
    }
    // Equal counts keep both indexes in range below, where the first differing row ends the test.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE(got[i] == want[i]) << "row " << i << ": " << shown[i];
}

TEST(Asn1CrossCheck, Pyasn1EncodingsReadHere) {
    VX_REQUIRE(have_pyasn1(), "pyasn1");
    int st = 0;
    auto lines = run(python() + " " + script() + " generate " + std::to_string(kCases) + " 7", &st);
    ASSERT_EQ(st, 0);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kCases));
    int bad = 0;
    for (const auto& line : lines) {
        // A line is the encoding in hex, a blank, and the description; the split is at the first
        // blank because the rest is compared whole.
        size_t sp = line.find(' ');
        ASSERT_NE(sp, std::string::npos);
        std::string want = line.substr(sp + 1);
        DataUnit in = hex(line.substr(0, sp).c_str());
        std::string got;
        std::string reason;
        // If decoding throws, got stays empty and reason carries the text for the report.
        ExceptionValue err = thrown([&] { got = describe(Asn1Value(in)); }, &reason);
        if (err != NoException || got != want) {
            ADD_FAILURE() << line << "\n  here: " << got << " " << reason;
            if (++bad == 5) break;
            continue;
        }
        // Kept octets are the input; a fresh encoding reads the same.
        Asn1Value v(in);
        // Has to come before drop_encoding, which forgets the kept octets and makes the next
        // conversion encode from the components.
        EXPECT_EQ(to_hex(static_cast<DataUnit>(v)), to_hex(in));
        v.drop_encoding();
        // Descriptions are compared, not octets: BER allows several encodings of one value, and
        // the fresh one may differ from the input.
        EXPECT_EQ(describe(Asn1Value(static_cast<DataUnit>(v))), want);
    }
}

}  // namespace

}  // namespace asn1_crosscheck_test_cases
