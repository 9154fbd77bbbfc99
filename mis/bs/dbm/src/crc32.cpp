// CRC-32 of the page files' records, as zlib computes it (crc32.h), sixteen bytes a step.
#include "crc32.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VX_CRC32_FOLD 1
#endif

namespace vxbs {
namespace {

struct Crc32Tables {
    uint32_t t[16][256];
    Crc32Tables() {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; i++)
            for (int k = 1; k < 16; k++) t[k][i] = t[0][t[k - 1][i] & 0xff] ^ (t[k - 1][i] >> 8);
    }
};

const Crc32Tables& tables() {
    static const Crc32Tables t;
    return t;
}

inline uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The running (not inverted) remainder after `n` more bytes, sixteen a step.
uint32_t by_tables(uint32_t crc, const unsigned char* p, size_t n) {
    const auto& t = tables().t;
    for (; n >= 16; n -= 16, p += 16) {
        const uint32_t a = crc ^ le32(p), b = le32(p + 4), c = le32(p + 8), d = le32(p + 12);
        crc = t[15][a & 0xff] ^ t[14][(a >> 8) & 0xff] ^ t[13][(a >> 16) & 0xff] ^ t[12][a >> 24] ^
              t[11][b & 0xff] ^ t[10][(b >> 8) & 0xff] ^ t[9][(b >> 16) & 0xff] ^ t[8][b >> 24] ^
              t[7][c & 0xff] ^ t[6][(c >> 8) & 0xff] ^ t[5][(c >> 16) & 0xff] ^ t[4][c >> 24] ^
              t[3][d & 0xff] ^ t[2][(d >> 8) & 0xff] ^ t[1][(d >> 16) & 0xff] ^ t[0][d >> 24];
    }
    // What is left (a key, the end of a record) eight and four bytes a step where it can.
    if (n >= 8) {
        const uint32_t a = crc ^ le32(p), b = le32(p + 4);
        crc = t[7][a & 0xff] ^ t[6][(a >> 8) & 0xff] ^ t[5][(a >> 16) & 0xff] ^ t[4][a >> 24] ^
              t[3][b & 0xff] ^ t[2][(b >> 8) & 0xff] ^ t[1][(b >> 16) & 0xff] ^ t[0][b >> 24];
        p += 8;
        n -= 8;
    }
    if (n >= 4) {
        const uint32_t a = crc ^ le32(p);
        crc = t[3][a & 0xff] ^ t[2][(a >> 8) & 0xff] ^ t[1][(a >> 16) & 0xff] ^ t[0][a >> 24];
        p += 4;
        n -= 4;
    }
    for (; n > 0; n--) crc = t[0][(crc ^ *p++) & 0xff] ^ (crc >> 8);
    return crc;
}

#ifdef VX_CRC32_FOLD
#define VX_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

VX_FOLD_TARGET inline __m128i load(const unsigned char* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// `x` carried on by the distance the pair `k` stands for, added to `next`.
VX_FOLD_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// The running remainder after `n` more bytes (a multiple of 16, at least 16), folded with
// carry-less multiplication: from 64 bytes on, four lanes of sixteen bytes carried 512 bits
// on at a time and then folded into one; sixteen bytes carried 128 bits on per further
// sixteen bytes; then brought down to 32 bits (a last fold, then a Barrett reduction). The
// constants are powers of x modulo the polynomial, bit-reflected: x^(4*128+32) and
// x^(4*128-32) for the four lanes, x^(128+32) and x^(128-32) for one, x^64 for the step
// to 64 bits, then the polynomial itself and floor(x^64 / P) for the reduction.
VX_FOLD_TARGET uint32_t by_folding(uint32_t crc, const unsigned char* p, size_t n) {
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    p += 16;
    n -= 16;
    if (n >= 48) {
        __m128i x2 = load(p), x3 = load(p + 16), x4 = load(p + 32);
        p += 48;
        n -= 48;
        for (; n >= 64; n -= 64, p += 64) {
            x1 = fold(x1, k1k2, load(p));
            x2 = fold(x2, k1k2, load(p + 16));
            x3 = fold(x3, k1k2, load(p + 32));
            x4 = fold(x4, k1k2, load(p + 48));
        }
        x1 = fold(x1, k3k4, x2);
        x1 = fold(x1, k3k4, x3);
        x1 = fold(x1, k3k4, x4);
    }
    for (; n >= 16; n -= 16, p += 16) x1 = fold(x1, k3k4, load(p));
    // 128 bits to 64, with 32 zero bits appended.
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x10), _mm_srli_si128(x1, 8));
    // 64 to 32.
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00),
                       _mm_srli_si128(x1, 4));
    // Barrett reduction to the 32-bit remainder.
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

bool cpu_folds() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}
#endif

}  // namespace

bool crc32_folds() {
#ifdef VX_CRC32_FOLD
    static const bool folds = cpu_folds();
    return folds;
#else
    return false;
#endif
}

uint32_t crc32_tables(uint32_t crc, const void* data, size_t n) {
    return ~by_tables(~crc, static_cast<const unsigned char*>(data), n);
}

uint32_t crc32(uint32_t crc, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    crc = ~crc;
#ifdef VX_CRC32_FOLD
    if (n >= 16 && crc32_folds()) {
        const size_t folded = n & ~size_t(15);
        crc = by_folding(crc, p, folded);
        p += folded;
        n -= folded;
    }
#endif
    return ~by_tables(crc, p, n);
}

}  // namespace vxbs

// This file's macros end with it: its library compiles several sources as one unit.
#undef VX_CRC32_FOLD
#undef VX_FOLD_TARGET
