// Big-endian 32-bit fields and the FNV-1a checksum used by the page files' own
// headers and records (journal, overflow map).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vxbs {

inline void put32(unsigned char* p, uint32_t v) {
    p[0] = v >> 24, p[1] = v >> 16, p[2] = v >> 8, p[3] = v;
}
inline uint32_t get32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint32_t fnv(const unsigned char* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
    return h;
}

}  // namespace vxbs
