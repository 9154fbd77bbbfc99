// GenInt: integers of unlimited size.
//
// Magnitudes are big-endian octets in a DataUnit. Addition, subtraction and the bit
// operators work on the octets directly; multiplication, division and the decimal
// conversions work on little-endian 32-bit limbs, with a 64-bit fast path for the small
// numbers that make up most ASN.1 INTEGER traffic.
#include "pmi/GenInt.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "pmi/PMIException.h"

namespace {

using Limbs = std::vector<uint32_t>;  // least significant limb first

constexpr uint32_t kGroup = 1000000000u;  // 10^9: nine decimal digits per limb
constexpr int kGroupDigits = 9;

// A read-only view of a magnitude without its leading zero octets.
struct Mag {
    // Borrowed from the DataUnit given to mag_of, so that unit must outlive the view. For the
    // value zero n is 0 and p must not be read.
    const unsigned char* p;
    size_t n;
};

Mag mag_of(const DataUnit& du) {
    const unsigned char* p = du;
    size_t n = du.size();
    while (n > 0 && *p == 0) {
        ++p;
        --n;
    }
    return {p, n};
}

// A new owning unit of n bytes (unset), with a writable pointer to them.
DataUnit new_unit(size_t n, unsigned char*& out) {
    DataUnit d(static_cast<unsigned long>(n), static_cast<unsigned char*>(nullptr));
    // DataUnit yields const octets, so the cast is what lets callers fill the fresh unit. Its
    // contents are unset, so each octet that will be read later must be written first.
    out = const_cast<unsigned char*>(static_cast<const unsigned char*>(d));
    return d;
}

// The unit without its leading zero octets (a fragment on the same chunk).
DataUnit normalized(const DataUnit& d) {
    const unsigned char* p = d;
    size_t n = d.size();
    size_t skip = 0;
    while (skip < n && p[skip] == 0) ++skip;
    if (skip == 0) return d;
    // All octets were zero. The empty unit is the form of zero that the sign logic below relies on
    // when it tests du.size().
    if (skip == n) return DataUnit();
    return d.fragment(skip, n - skip);
}

// Comparing lengths first is valid only because mag_of has stripped leading zeros: with equal
// lengths, big-endian octets order the same way in memcmp as the numbers do. The result is reduced
// to -1, 0 or 1.
int cmp_mag(Mag a, Mag b) {
    if (a.n != b.n) return a.n < b.n ? -1 : 1;
    if (a.n == 0) return 0;
    int c = std::memcmp(a.p, b.p, a.n);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Octets beyond eight would be shifted out at the top without notice, so callers test m.n before
// using this.
uint64_t to_u64(Mag m) {  // m.n <= 8
    uint64_t v = 0;
    for (size_t i = 0; i < m.n; ++i) v = (v << 8) | m.p[i];
    return v;
}

DataUnit from_u64(uint64_t v) {
    if (v == 0) return DataUnit();
    // Significant bits rounded up to whole octets: 256 has 55 leading zero bits, so 9 bits remain
    // and (9 + 7) / 8 gives 2 octets.
    int bytes = (64 - std::countl_zero(v) + 7) / 8;
    unsigned char* p;
    DataUnit d = new_unit(bytes, p);
    for (int i = bytes - 1; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
    return d;
}

// Zero becomes the empty vector. Long division depends on this, since it takes the last limb as
// the non-zero top one.
void trim(Limbs& l) {
    while (!l.empty() && l.back() == 0) l.pop_back();
}

Limbs to_limbs(Mag m) {
    Limbs l((m.n + 3) / 4, 0);
    for (size_t i = 0; i < m.n; ++i) {
        // Octet i, counted from the low end, lands in limb i / 4 at bit 8 * (i % 4). The octets 01
        // 02 03 04 05 become the limbs 0x02030405, 0x01.
        l[i / 4] |= static_cast<uint32_t>(m.p[m.n - 1 - i]) << (8 * (i % 4));
    }
    trim(l);
    return l;
}

DataUnit from_limbs(Limbs l) {
    trim(l);
    if (l.empty()) return DataUnit();
    uint32_t top = l.back();
    // Only the top limb may be partly used. Limbs {0, 1} have one octet on top, so n is 4 + 1 and
    // the result is 01 00 00 00 00, without a leading zero.
    size_t top_bytes = (32 - std::countl_zero(top) + 7) / 8;
    size_t n = (l.size() - 1) * 4 + top_bytes;
    unsigned char* p;
    DataUnit d = new_unit(n, p);
    for (size_t i = 0; i < n; ++i) {
        p[n - 1 - i] = static_cast<unsigned char>(l[i / 4] >> (8 * (i % 4)));
    }
    return d;
}

// a + b on magnitudes.
DataUnit add_mag(const DataUnit& ad, const DataUnit& bd) {
    Mag a = mag_of(ad), b = mag_of(bd);
    if (a.n == 0) return normalized(bd);
    if (b.n == 0) return normalized(ad);
    // The loop runs over a, so a has to be the longer operand; missing octets of b count as zero.
    if (a.n < b.n) std::swap(a, b);
    // One octet more than the longer operand holds the final carry: FF + 01 gives a low octet of
    // 00 and a carry of 1, hence 01 00. Without a carry, normalized drops the extra octet.
    size_t n = a.n + 1;
    unsigned char* p;
    DataUnit d = new_unit(n, p);
    unsigned carry = 0;
    for (size_t i = 0; i < a.n; ++i) {
        unsigned s = a.p[a.n - 1 - i] + carry + (i < b.n ? b.p[b.n - 1 - i] : 0u);
        p[n - 1 - i] = static_cast<unsigned char>(s);
        carry = s >> 8;
    }
    p[0] = static_cast<unsigned char>(carry);
    return normalized(d);
}

// a - b on magnitudes; requires a >= b.
DataUnit sub_mag(const DataUnit& ad, const DataUnit& bd) {
    Mag a = mag_of(ad), b = mag_of(bd);
    if (b.n == 0) return normalized(ad);
    unsigned char* p;
    DataUnit d = new_unit(a.n, p);
    int borrow = 0;
    for (size_t i = 0; i < a.n; ++i) {
        // Going below zero borrows 256 from the next octet. For 01 00 - 01 the low octet is -1,
        // stored as FF, and the high one becomes 1 - 1 = 0, leaving FF. If a were smaller than b,
        // the last borrow would be lost and the result would wrap.
        int s = a.p[a.n - 1 - i] - borrow - (i < b.n ? b.p[b.n - 1 - i] : 0);
        borrow = s < 0;
        p[a.n - 1 - i] = static_cast<unsigned char>(s + (borrow ? 256 : 0));
    }
    return normalized(d);
}

DataUnit mul_mag(Mag a, Mag b) {
    if (a.n == 0 || b.n == 0) return DataUnit();
    if (a.n <= 8 && b.n <= 8) {
        // Two 64-bit factors give at most 128 bits, so this product cannot overflow. Products that
        // fit 64 bits skip the limb conversion.
        unsigned __int128 prod = static_cast<unsigned __int128>(to_u64(a)) * to_u64(b);
        uint64_t hi = static_cast<uint64_t>(prod >> 64);
        if (hi == 0) return from_u64(static_cast<uint64_t>(prod));
        Limbs l = {static_cast<uint32_t>(prod), static_cast<uint32_t>(prod >> 32),
                   static_cast<uint32_t>(hi), static_cast<uint32_t>(hi >> 32)};
        return from_limbs(std::move(l));
    }
    Limbs x = to_limbs(a), y = to_limbs(b);
    Limbs r(x.size() + y.size(), 0);
    for (size_t j = 0; j < y.size(); ++j) {
        uint64_t carry = 0;
        uint64_t yj = y[j];
        for (size_t i = 0; i < x.size(); ++i) {
            // This cannot overflow: (2^32 - 1)^2 plus two further values of at most 2^32 - 1 is
            // exactly 2^64 - 1.
            uint64_t t = x[i] * yj + r[i + j] + carry;
            r[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        // A plain assignment is enough, because earlier rows reached only up to r[j - 1 +
        // x.size()], so this limb is still zero.
        r[j + x.size()] = static_cast<uint32_t>(carry);
    }
    return from_limbs(std::move(r));
}

// u = q * d + remainder for a one-limb divisor; u is replaced by q.
uint32_t divmod_small(Limbs& u, uint32_t d) {
    uint64_t rem = 0;
    for (size_t i = u.size(); i-- > 0;) {
        // rem is below d, so the quotient of this 64-bit value fits in one limb. Working from the
        // top limb down carries each remainder into the next lower one.
        uint64_t cur = (rem << 32) | u[i];
        u[i] = static_cast<uint32_t>(cur / d);
        rem = cur % d;
    }
    trim(u);
    return static_cast<uint32_t>(rem);
}

// Long division of limbs (normalise the divisor so that its top bit is set, estimate
// each quotient limb from the top two remainder limbs, correct the estimate against the
// second divisor limb, multiply and subtract, add back once when it went negative).
// u and v are trimmed, v is not zero and u >= v.
void divmod_limbs(const Limbs& u, const Limbs& v, Limbs& q, Limbs& r) {
    size_t n = v.size(), m = u.size();
    // The general path reads the second divisor limb, vn[n - 2], so a one-limb divisor has to be
    // handled separately.
    if (n == 1) {
        q = u;
        r = {divmod_small(q, v[0])};
        trim(r);
        return;
    }
    // The shift that sets the top bit of the divisor. Dividend and divisor are shifted alike,
    // which leaves the quotient unchanged and scales the remainder by 2^s. The s == 0 cases are
    // split off below because shifting a 32-bit limb by 32 is undefined.
    int s = std::countl_zero(v[n - 1]);
    Limbs vn(n), un(m + 1);
    for (size_t i = n - 1; i > 0; --i) {
        vn[i] = s ? (v[i] << s) | (v[i - 1] >> (32 - s)) : v[i];
    }
    vn[0] = v[0] << s;
    // The extra limb takes the bits shifted out of the top of u; it also gives the first quotient
    // step its upper limb.
    un[m] = s ? u[m - 1] >> (32 - s) : 0;
    for (size_t i = m - 1; i > 0; --i) {
        un[i] = s ? (u[i] << s) | (u[i - 1] >> (32 - s)) : u[i];
    }
    un[0] = u[0] << s;

    const uint64_t base = uint64_t(1) << 32;
    q.assign(m - n + 1, 0);
    for (size_t j = m - n + 1; j-- > 0;) {
        uint64_t num = (static_cast<uint64_t>(un[j + n]) << 32) | un[j + n - 1];
        uint64_t qhat = num / vn[n - 1];
        uint64_t rhat = num % vn[n - 1];
        // The test for qhat >= base comes first, so the product on the right is formed only when
        // it fits 64 bits.
        while (qhat >= base || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
            --qhat;
            rhat += vn[n - 1];
            // With rhat at 2^32 or more the second-limb test can no longer hold, and rhat << 32
            // would lose bits.
            if (rhat >= base) break;
        }
        int64_t borrow = 0;
        uint64_t carry = 0;
        for (size_t i = 0; i < n; ++i) {
            uint64_t p = qhat * vn[i] + carry;
            carry = p >> 32;
            int64_t t =
                static_cast<int64_t>(un[i + j]) - static_cast<int64_t>(p & 0xffffffffu) - borrow;
            un[i + j] = static_cast<uint32_t>(t);
            borrow = t < 0;
        }
        // The top limb settles whether the estimate was too large: t is negative when qhat times
        // the divisor exceeds the current partial remainder.
        int64_t t = static_cast<int64_t>(un[j + n]) - static_cast<int64_t>(carry) - borrow;
        un[j + n] = static_cast<uint32_t>(t);
        // For 2^69 / (2^64 + 1) the estimate is 32 and passes the test above because the second
        // divisor limb is 0. Subtracting goes below zero, so q becomes 31 and one divisor is added
        // back; the carry of that addition cancels the wrapped top limb.
        if (t < 0) {
            --qhat;
            uint64_t c = 0;
            for (size_t i = 0; i < n; ++i) {
                uint64_t sum = static_cast<uint64_t>(un[i + j]) + vn[i] + c;
                un[i + j] = static_cast<uint32_t>(sum);
                c = sum >> 32;
            }
            un[j + n] += static_cast<uint32_t>(c);
        }
        q[j] = static_cast<uint32_t>(qhat);
    }
    r.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        // The low n limbs of un now hold the remainder times 2^s, so shifting right undoes the
        // scaling.
        r[i] = s ? (un[i] >> s) | (un[i + 1] << (32 - s)) : un[i];
    }
    trim(q);
    trim(r);
}

// set_reason is given a va_list, so this variadic wrapper exists to build one, even for calls
// without extra arguments.
void set_genint_reason(StringExceptionType& e, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    e.set_reason(format, ap);
    va_end(ap);
}

// The exception is thrown as a pointer to a heap object, so handlers must catch InvalidX* and
// delete it.
[[noreturn]] void throw_division_by_zero() {
    throw new InvalidX("GenInt division by zero");
}

// Quotient and remainder of the magnitudes of a and b (b not zero).
void divmod_mag(const DataUnit& ad, const DataUnit& bd, DataUnit& q, DataUnit& r) {
    Mag a = mag_of(ad), b = mag_of(bd);
    if (b.n == 0) throw_division_by_zero();
    // Besides answering 1 / 300 directly with quotient 0 and remainder 1, this ensures the u >= v
    // that divmod_limbs requires. q must not be the same object as ad, because it is cleared
    // before ad is read.
    if (cmp_mag(a, b) < 0) {
        q = DataUnit();
        r = normalized(ad);
        return;
    }
    if (a.n <= 8) {  // then b.n <= 8 too
        uint64_t x = to_u64(a), y = to_u64(b);
        q = from_u64(x / y);
        r = from_u64(x % y);
        return;
    }
    Limbs ql, rl;
    divmod_limbs(to_limbs(a), to_limbs(b), ql, rl);
    q = from_limbs(std::move(ql));
    r = from_limbs(std::move(rl));
}

// Decimal digits of a magnitude, most significant first ("" for zero).
std::string decimal_digits(Mag m) {
    std::string out;
    if (m.n == 0) return out;
    char tmp[24];
    if (m.n <= 8) {
        uint64_t v = to_u64(m);
        int k = 0;
        while (v) {
            tmp[k++] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        out.assign(tmp, k);
        std::reverse(out.begin(), out.end());
        return out;
    }
    Limbs l = to_limbs(m);
    std::vector<uint32_t> groups;  // least significant group first
    // Each group removes more than 29 bits, since 10^9 is above 2^29, so dividing the bit count by
    // 29 bounds the number of groups.
    groups.reserve(l.size() * 32 / 29 + 2);
    while (!l.empty()) {
        // Division by the constant 10^9 compiles to multiplications.
        uint64_t rem = 0;
        for (size_t i = l.size(); i-- > 0;) {
            uint64_t cur = (rem << 32) | l[i];
            l[i] = static_cast<uint32_t>(cur / kGroup);
            rem = cur % kGroup;
        }
        trim(l);
        // Each pass divides the whole number by 10^9 and the remainder is its lowest nine digits;
        // 10^20 yields the groups 0, 0, 100.
        groups.push_back(static_cast<uint32_t>(rem));
    }
    out.reserve(groups.size() * kGroupDigits);
    for (size_t g = groups.size(); g-- > 0;) {
        uint32_t v = groups[g];
        int k = 0;
        // Writing all nine places keeps the zeros inside the number: the two zero groups of 10^20
        // must each print as 000000000.
        for (int i = 0; i < kGroupDigits; ++i) {
            tmp[k++] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        if (g == groups.size() - 1) {  // the leading group drops its leading zeros
            while (k > 1 && tmp[k - 1] == '0') --k;
        }
        while (k > 0) out.push_back(tmp[--k]);
    }
    return out;
}

}  // namespace

// Takes the magnitude of o but the sign from the argument, ignoring the sign of o. An empty
// magnitude never gets the flag, so unary minus can pass 1 for zero.
GenInt::GenInt(const GenInt& o, char negative) : du(o.du), neg(negative && o.du.size() ? 1 : 0) {}

GenInt::GenInt(long long v) : neg(v < 0 ? 1 : 0) {
    // Negating in unsigned arithmetic keeps the smallest long long defined: its magnitude 2^63
    // does not fit the signed type.
    uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    du = from_u64(m);
}

GenInt::GenInt(unsigned long long v) : du(from_u64(v)), neg(0) {}

// Reads an optional minus and then digits up to the first other character. Null, a lone minus, a
// plus sign or a leading space all give zero.
GenInt::GenInt(const char* text) : neg(0) {
    if (!text) return;
    bool minus = false;
    if (*text == '-') {
        minus = true;
        ++text;
    }
    size_t nd = 0;
    while (text[nd] >= '0' && text[nd] <= '9') ++nd;
    while (nd > 0 && *text == '0') {  // leading zeros add nothing
        ++text;
        --nd;
    }
    // Returning before the sign is stored keeps "-0" and "-" from becoming a negative zero.
    if (nd == 0) return;
    // Nineteen digits stay below 10^19, which is less than 2^64; twenty digits could overflow.
    if (nd <= 19) {
        uint64_t v = 0;
        for (size_t i = 0; i < nd; ++i) v = v * 10 + static_cast<uint64_t>(text[i] - '0');
        du = from_u64(v);
    } else {
        // Nine digits at a time: value = value * 10^k + group.
        Limbs l;
        l.reserve(nd / 9 + 2);
        size_t pos = 0;
        // The odd-sized group goes first so that the others are full: 20 digits split into 2, 9
        // and 9. The multiplier then stays at or below 10^9 and fits 32 bits.
        size_t first = nd % kGroupDigits ? nd % kGroupDigits : kGroupDigits;
        while (pos < nd) {
            size_t k = pos == 0 ? first : kGroupDigits;
            uint32_t group = 0, mul = 1;
            for (size_t i = 0; i < k; ++i) {
                group = group * 10 + static_cast<uint32_t>(text[pos + i] - '0');
                mul *= 10;
            }
            pos += k;
            uint64_t carry = group;
            for (uint32_t& limb : l) {
                uint64_t t = static_cast<uint64_t>(limb) * mul + carry;
                limb = static_cast<uint32_t>(t);
                carry = t >> 32;
            }
            if (carry) l.push_back(static_cast<uint32_t>(carry));
        }
        du = from_limbs(std::move(l));
    }
    neg = minus ? 1 : 0;
}

GenInt::GenInt(const DataUnit& tc) : neg(0) {
    size_t n = tc.size();
    if (n == 0) return;
    const unsigned char* p = tc;
    // A clear top bit means a non-negative value, so the octets already are the magnitude.
    if (!(p[0] & 0x80)) {
        du = normalized(tc);
        return;
    }
    // Negative: the magnitude is the two's complement of the octets.
    unsigned char* m;
    DataUnit d = new_unit(n, m);
    // Inverts and adds one from the low end: FF 7F becomes 00 80, then 00 81, which is 129, so the
    // value is -129. The top bit is set here, so no carry leaves the first octet.
    unsigned carry = 1;
    for (size_t i = n; i-- > 0;) {
        unsigned v = static_cast<unsigned char>(~p[i]) + carry;
        m[i] = static_cast<unsigned char>(v);
        carry = v >> 8;
    }
    du = normalized(d);
    neg = du.size() ? 1 : 0;
}

// Keeps the low 32 bits of the signed value, whatever the width of long: 4294967301 gives 5, and
// -4294967295 gives 1.
GenInt::operator long() const {
    Mag m = mag_of(du);
    uint32_t u = 0;
    size_t from = m.n > 4 ? m.n - 4 : 0;
    for (size_t i = from; i < m.n; ++i) u = (u << 8) | m.p[i];
    if (neg) u = 0u - u;
    return static_cast<long>(static_cast<int32_t>(u));
}

// Returns the low 32 bits of the magnitude and ignores the sign, so -1 gives 1.
GenInt::operator unsigned long() const {
    Mag m = mag_of(du);
    uint32_t u = 0;
    size_t from = m.n > 4 ? m.n - 4 : 0;
    for (size_t i = from; i < m.n; ++i) u = (u << 8) | m.p[i];
    return u;
}

GenInt::operator double() const {
    Mag m = mag_of(du);
    double r = 0;
    // Exact while the magnitude fits the 53-bit significand; beyond that each step may round.
    for (size_t i = 0; i < m.n; ++i) r = r * 256.0 + m.p[i];
    return neg ? -r : r;
}

GenInt GenInt::operator-() const {
    return GenInt(*this, neg ? 0 : 1);
}

GenInt GenInt::operator+(const GenInt& v) const {
    if (sign() == 0) return v;
    if (v.sign() == 0) return *this;
    GenInt r;
    if (neg == v.neg) {
        r.du = add_mag(du, v.du);
        r.neg = neg;
        return r;
    }
    // With opposite signs the smaller magnitude is taken from the larger, as sub_mag requires, and
    // the larger one gives the sign: 5 + -7 becomes 7 - 5 with the sign of -7. Equal magnitudes
    // leave r at zero without a sign.
    int c = cmp_mag(mag_of(du), mag_of(v.du));
    if (c == 0) return r;
    if (c > 0) {
        r.du = sub_mag(du, v.du);
        r.neg = neg;
    } else {
        r.du = sub_mag(v.du, du);
        r.neg = v.neg;
    }
    return r;
}

GenInt GenInt::operator-(const GenInt& v) const {
    return *this + (-v);
}

GenInt GenInt::operator*(const GenInt& v) const {
    GenInt r;
    r.du = mul_mag(mag_of(du), mag_of(v.du));
    r.neg = (r.du.size() && (neg != 0) != (v.neg != 0)) ? 1 : 0;
    return r;
}

// The product is complete before the assignment, so x *= x works.
GenInt& GenInt::operator*=(const GenInt& v) {
    *this = *this * v;
    return *this;
}

// Quotients truncate towards zero. The remainder is negative when exactly one operand is, not when
// the dividend is: 7 / -2 gives -3 and 7 % -2 gives -1. rem is assigned only after both operands
// have been read, so it may be one of them.
GenInt GenInt::div(const GenInt& v, GenInt& rem) const {
    GenInt q;
    DataUnit r;
    divmod_mag(du, v.du, q.du, r);
    bool negative = (neg != 0) != (v.neg != 0);
    q.neg = negative && q.du.size() ? 1 : 0;
    rem = GenInt();
    rem.du = r;
    rem.neg = negative && r.size() ? 1 : 0;
    return q;
}

GenInt GenInt::operator/(const GenInt& v) const {
    GenInt rem;
    return div(v, rem);
}

GenInt GenInt::operator%(const GenInt& v) const {
    GenInt rem;
    div(v, rem);
    return rem;
}

bool GenInt::operator<(const GenInt& v) const {
    int a = sign(), b = v.sign();
    if (a != b) return a < b;
    if (a == 0) return false;
    int c = cmp_mag(mag_of(du), mag_of(v.du));
    // Between two negative values the larger magnitude is the smaller number, so the comparison is
    // reversed.
    return a > 0 ? c < 0 : c > 0;
}

bool GenInt::operator==(const GenInt& v) const {
    return cmp_mag(mag_of(du), mag_of(v.du)) == 0 && (neg != 0) == (v.neg != 0);
}

namespace {

enum class BitOp { And, Or, Xor };

GenInt bitwise(const GenInt& a, const GenInt& b, BitOp op) {
    if (a.sign() == 0 || b.sign() == 0) {
        // A zero operand ends the work early, and for Or and Xor the other operand comes back with
        // its sign: 0 | -5 is -5.
        if (op == BitOp::And) return GenInt();
        return a.sign() == 0 ? b : a;
    }
    // Works on the two's-complement octets, aligned at the low end. The shorter operand is
    // extended with zeros, not with its sign, and the result is read as non-negative: -1 | 5 is FF
    // | 05 = 255. ea and eb must stay alive while pa and pb are used.
    DataUnit ea = a.encode(), eb = b.encode();
    const unsigned char* pa = ea;
    const unsigned char* pb = eb;
    size_t na = ea.size(), nb = eb.size();
    if (na < nb) {
        std::swap(pa, pb);
        std::swap(na, nb);
    }
    unsigned char* p;
    DataUnit d = new_unit(na, p);
    size_t off = na - nb;  // the longer operand's extra high octets
    for (size_t i = 0; i < off; ++i) p[i] = op == BitOp::And ? 0 : pa[i];
    for (size_t i = 0; i < nb; ++i) {
        unsigned char x = pa[off + i], y = pb[i];
        p[off + i] = op == BitOp::And ? (x & y) : op == BitOp::Or ? (x | y) : (x ^ y);
    }
    GenInt r;
    r.du = normalized(d);
    return r;
}

}  // namespace

GenInt GenInt::operator&(const GenInt& v) const {
    return bitwise(*this, v, BitOp::And);
}
GenInt GenInt::operator|(const GenInt& v) const {
    return bitwise(*this, v, BitOp::Or);
}
GenInt GenInt::operator^(const GenInt& v) const {
    return bitwise(*this, v, BitOp::Xor);
}

// Inverts just the octets the magnitude occupies and ignores the sign, so the result depends on
// the length: 0x0F00 gives 0xF0FF, -1 gives 254. Zero has no octets and is treated as a 32-bit
// value.
GenInt GenInt::operator~() const {
    Mag m = mag_of(du);
    if (m.n == 0) return GenInt(0xFFFFFFFFul);
    unsigned char* p;
    DataUnit d = new_unit(m.n, p);
    for (size_t i = 0; i < m.n; ++i) p[i] = static_cast<unsigned char>(~m.p[i]);
    GenInt r;
    r.du = normalized(d);
    return r;
}

unsigned long GenInt::format(char* buf, unsigned long len) const {
    if (len == 0) {
        InvalidX* x = new InvalidX();
        set_genint_reason(*x, pmi_cat_text(500));
        throw x;
    }
    Mag m = mag_of(du);
    if (m.n == 0) {
        // strncpy fills the rest of the buffer with NULs, but with len 1 it writes only the digit
        // and no terminator.
        std::strncpy(buf, "0", len);
        return 1;
    }
    std::string digits = decimal_digits(m);
    // Room as the digits are produced: nine places per started group and the NUL; a
    // negative value needs one more place in front of its first digit.
    size_t groups = (digits.size() + kGroupDigits - 1) / kGroupDigits;
    bool negative = neg != 0;
    // 12345 needs 9 + 1 = 10 places although it has five digits; -123456789 needs 9 + 2 = 11. When
    // space is short the text is empty and len is returned, whereas a non-zero value that fits
    // returns less than len.
    if (groups * kGroupDigits + 1 > len || (negative && digits.size() + 2 > len)) {
        buf[0] = '\0';
        return len;
    }
    size_t k = 0;
    if (negative) buf[k++] = '-';
    std::memcpy(buf + k, digits.data(), digits.size());
    k += digits.size();
    buf[k] = '\0';
    return k;
}

DataUnit GenInt::encode() const {
    Mag m = mag_of(du);
    unsigned char* p;
    if (m.n == 0) {
        DataUnit d = new_unit(1, p);
        p[0] = 0;
        return d;
    }
    if (!neg) {
        // With the top bit set the octets would read as negative, so 128 becomes 00 80.
        if (!(m.p[0] & 0x80)) return normalized(du);
        DataUnit d = new_unit(m.n + 1, p);
        p[0] = 0;
        std::memcpy(p + 1, m.p, m.n);
        return d;
    }
    // Two's complement in as many octets as the magnitude, 0xFF in front when the
    // first octet would read as positive.
    DataUnit d = new_unit(m.n + 1, p);
    unsigned carry = 1;
    for (size_t i = m.n; i-- > 0;) {
        unsigned v = static_cast<unsigned char>(~m.p[i]) + carry;
        p[i + 1] = static_cast<unsigned char>(v);
        carry = v >> 8;
    }
    // -128 inverts to 80 and needs no prefix, so the unset p[0] is left out of the fragment; -129
    // gives 7F and becomes FF 7F.
    if (p[1] & 0x80) return d.fragment(1, m.n);
    p[0] = 0xFF;
    return d;
}

// Restores the form the operators produce, for a du that was set directly: no leading zero octets
// and no sign on zero.
void GenInt::normalize() {
    du = normalized(du);
    if (du.size() == 0) neg = 0;
}
