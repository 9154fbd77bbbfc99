// The memory and request tests of the object server's performance node (the node and
// its tree tests: mis/OamPerf.h).
//
// Single-threaded (the server's dispatch loop).
#pragma once

#include <cstdint>
#include <vector>

// Sizes of the "malloc" test from its size word: pieces between commas read as
// decimal numbers; empty pieces, zero and what is no positive number are skipped; at
// most 128 sizes.
std::vector<uint32_t> oam_perf_sizes(const char* word);
// The most memory the "malloc" test may hold (release mode: per iteration; otherwise
// over the whole command), and what the copies kept by "getmalloc" may take, at 1 KiB a
// copy. VX_PERF_MALLOC_LIMIT in bytes, 256 MiB by default.
unsigned long oam_perf_malloc_limit();

// The completion of a request that a test sent (argument: the response handle, or null
// in "null" mode).
void OamSetTestMsg_donecreate(void* data, void* handle);
void OamActionTestMsg_donecreate(void* data, void* handle);
