// CRC-32 with the polynomial and conventions of zlib (reflected 0xedb88320, the sum
// taken over ~crc and given back inverted), the checksum of every record of the page
// files: a scan sums every row it reads, so this is on the path of every read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vxbs {

// The CRC-32 of `n` bytes at `data` following `crc` (0 to start): on x86-64 CPUs with
// carry-less multiplication, whole sixteen bytes are folded with it, sixty-four a step
// where there are as many; otherwise, and for what is left, through tables.
uint32_t crc32(uint32_t crc, const void* data, size_t n);

// The same, through the tables alone (what any CPU computes; the reference of the fold).
uint32_t crc32_tables(uint32_t crc, const void* data, size_t n);

// Whether crc32 folds with carry-less multiplication on this CPU.
bool crc32_folds();

}  // namespace vxbs
