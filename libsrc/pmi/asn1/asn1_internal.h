// Private helpers of the ASN.1 value code.
#pragma once

#include <cstdint>
#include <cstring>

#include "pmi/Asn1Value.h"
#include "pmi/PMIException.h"
#include "probe/probe.h"

namespace asn1 {

[[noreturn]] inline void throw_invalid() {
    throw InvalidX().copy();
}
[[noreturn]] inline void throw_procfail() {
    throw ProcessFailX().copy();
}
[[noreturn]] inline void throw_reslim() {
    throw ResourceLimX().copy();
}
[[noreturn]] inline void throw_nosuch() {
    throw NoSuchX().copy();
}

// Writable address of a unit's first byte (the unit must have a chunk).
inline unsigned char* wptr(const DataUnit& du) {
    return const_cast<unsigned char*>(static_cast<const unsigned char*>(du));
}

// Narrows a unit to `n` bytes from `off` on, in place (no change of the chunk's count).
inline void narrow(DataUnit& du, unsigned long off, unsigned long n) {
    if (!du.duc) return;
    VX_ASSERT(off <= du.len && n <= du.len - off);
    du.start += static_cast<uint32_t>(off);
    du.len = static_cast<uint32_t>(n);
}

// A new owning unit of n bytes, contents unset.
inline DataUnit new_unit(unsigned long n) {
    return DataUnit(n, static_cast<unsigned char*>(nullptr));
}

// Octets of the definite length field for contents length L.
inline unsigned long length_size(unsigned long L) {
    if (L < 128) return 1;
    if (L <= 0xFF) return 2;
    if (L <= 0xFFFF) return 3;
    if (L <= 0xFFFFFF) return 4;
    return 5;
}

// Fewest octets of v in two's complement (1 to 8): its significant bits past the sign,
// and the sign bit.
inline unsigned long int_size(int64_t v) {
    const uint64_t x = static_cast<uint64_t>(v ^ (v >> 63));
    return x ? static_cast<unsigned long>(64 - __builtin_clzll(x)) / 8 + 1 : 1;
}

// Fewest octets of u as a non-negative two's complement number (1 to 9).
inline unsigned long uint_size(uint64_t u) {
    return u ? static_cast<unsigned long>(64 - __builtin_clzll(u)) / 8 + 1 : 1;
}

// Octets of an unsigned magnitude without leading zeros (at least 1).
inline unsigned long mag_size(uint64_t u) {
    unsigned long n = 1;
    while (n < 8 && (u >> (8 * n)) != 0) ++n;
    return n;
}

// Writes v big-endian in exactly n octets.
inline void put_be(unsigned char* out, uint64_t v, unsigned long n) {
    for (unsigned long i = n; i > 0; --i) {
        out[i - 1] = static_cast<unsigned char>(v & 0xFF);
        v >>= 8;
    }
}

// Writes the definite length octets of L; returns their number.
inline unsigned long put_length(unsigned char* out, unsigned long L) {
    unsigned long n = length_size(L);
    if (n == 1) {
        out[0] = static_cast<unsigned char>(L);
    } else {
        out[0] = static_cast<unsigned char>(0x80 | (n - 1));
        put_be(out + 1, L, n - 1);
    }
    return n;
}

// Contents octets of the binary REAL form of d (d finite).
unsigned long real_size(double d);
// Writes them; returns their number.
unsigned long put_real(unsigned char* out, double d);

}  // namespace asn1
