// Precondition checks of the management API.
//
// A failed precondition is a programming error of the caller: the expression,
// the file and the line are reported on standard error and the process stops.
// The checks stay active in optimised builds, so that an out-of-range index
// never turns into a silent memory overwrite.
#pragma once

extern "C" [[noreturn]] void vx_assert_fail(const char* expr, const char* file, int line);

#define VX_ASSERT(e) (__builtin_expect(!!(e), 1) ? (void)0 : vx_assert_fail(#e, __FILE__, __LINE__))
