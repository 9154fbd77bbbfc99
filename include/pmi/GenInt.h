// GenInt: an integer of unlimited size.
//
// A GenInt keeps a sign and a magnitude of big-endian octets in a DataUnit. It is the
// integer behind every ASN.1 INTEGER (and the mantissa and exponent of REAL values): it
// converts from and to machine integers, decimal text and the two's-complement contents
// octets of BER, and offers arithmetic, comparison and bit operators.
//
// Normal form: the magnitude has no leading zero octet and zero has an empty magnitude.
// Every operation returns its result in normal form, and a zero is never negative.
// Results share octets with their operands where a magnitude is passed on unchanged.
#pragma once

#include <cstdint>

#include "pmi/DataUnit.h"

class GenInt {
  public:
    // The magnitude, most significant octet first; empty for zero.
    DataUnit du;

    GenInt() : neg(0) {}
    GenInt(const GenInt& o) = default;
    // The magnitude of o with the given negative flag (ignored for zero).
    GenInt(const GenInt& o, char negative);
    GenInt(int v) : GenInt(static_cast<long long>(v)) {}
    GenInt(long v) : GenInt(static_cast<long long>(v)) {}
    GenInt(long long v);
    GenInt(unsigned int v) : GenInt(static_cast<unsigned long long>(v)) {}
    GenInt(unsigned long v) : GenInt(static_cast<unsigned long long>(v)) {}
    GenInt(unsigned long long v);
    // Decimal text: an optional leading '-', then digits up to the first character that is
    // not a digit. A null text gives zero.
    GenInt(const char* text);
    // Two's-complement contents octets, as in a BER INTEGER; an empty unit gives zero.
    explicit GenInt(const DataUnit& twos_complement);

    GenInt& operator=(const GenInt& o) = default;

    // -1, 0 or 1.
    int sign() const { return du.size() == 0 ? 0 : (neg ? -1 : 1); }
    bool negative() const { return neg != 0; }

    // The low 32 bits of the magnitude, negated for a negative value, as a 32-bit number.
    explicit operator long() const;
    // The low 32 bits of the magnitude without the sign.
    explicit operator unsigned long() const;
    explicit operator double() const;

    GenInt operator-() const;
    GenInt operator+(const GenInt& v) const;
    GenInt operator-(const GenInt& v) const;
    GenInt operator*(const GenInt& v) const;
    GenInt& operator*=(const GenInt& v);
    // Truncating division; negative when exactly one operand is negative. A zero divisor
    // raises InvalidX.
    GenInt operator/(const GenInt& v) const;
    // The remainder of the magnitudes, negative when exactly one operand is negative
    // (the quotient's sign rule: 7 % -2 is -1, -7 % 2 is -1). A zero divisor raises InvalidX.
    GenInt operator%(const GenInt& v) const;
    // Quotient as by operator/, and the remainder as by operator% into rem.
    GenInt div(const GenInt& v, GenInt& rem) const;

    bool operator<(const GenInt& v) const;
    bool operator>(const GenInt& v) const { return v < *this; }
    bool operator<=(const GenInt& v) const { return !(*this > v); }
    bool operator>=(const GenInt& v) const { return !(*this < v); }
    bool operator==(const GenInt& v) const;
    bool operator!=(const GenInt& v) const { return !(*this == v); }

    // Bitwise on the two's-complement encodings, aligned at their least significant octet;
    // the longer operand's high octets pass unchanged for | and ^ and count as zero for &.
    // The result is the combined octets taken as a non-negative number.
    GenInt operator&(const GenInt& v) const;
    GenInt operator|(const GenInt& v) const;
    GenInt operator^(const GenInt& v) const;
    // Each octet of the magnitude inverted (non-negative result); ~0 is 2^32 - 1.
    GenInt operator~() const;

    // Writes the decimal text into buf and returns its length (without the NUL). The digits
    // are produced in groups of 9 from the end of the buffer, so the buffer needs 9 places
    // for every started group, one for the sign of a negative value and one for the NUL;
    // when it is too small the result is len (a result below len means success). Zero
    // writes "0" as strncpy does and returns 1. A len of 0 raises InvalidX.
    unsigned long format(char* buf, unsigned long len) const;

    // The minimal two's-complement contents octets of a BER INTEGER (zero gives 0x00).
    DataUnit encode() const;

    // Drops leading zero octets of the magnitude; an all-zero magnitude becomes empty.
    void normalize();

  private:
    unsigned char neg;  // non-zero when the value is negative (never for zero)
};
