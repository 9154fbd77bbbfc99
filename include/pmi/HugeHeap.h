// The server programs' heap on huge pages. A scan over many objects in memory spends most
// of its time waiting for the lines of their values; with the heap on 2 MiB pages the
// walk misses the address translation far less (a filtered scope over 200,000 objects
// ran 30-40% faster). glibc's malloc takes this from its tunables, which it reads only
// when a program starts, so a program that wants it starts itself again once.
//
// It starts again through /proc/self/exe, which is the file it runs even when that was
// replaced or removed since; the kernel names a program after the last part of the path
// it was started through, "exe" here, so the program takes back the name it had (what
// ps, pgrep -x, top and /proc/PID/comm show) before it does anything else. Its
// arguments, argv[0] among them, are passed on as they were.
#pragma once

#include <cstdlib>

#include <sys/prctl.h>
#include <unistd.h>

#include "pmi/Sanitizer.h"

// Where the name the program had before it started itself again is handed to it.
inline constexpr const char* kVxHeapProgramName = "VX_HEAP_PROGRAM_NAME";

// Called first in main: unless GLIBC_TUNABLES is set (the operator's choice stands,
// e.g. GLIBC_TUNABLES=glibc.malloc.hugetlb=0 keeps the heap on small pages), starts the
// program again with glibc.malloc.hugetlb=1; returns when that is not done or fails, and
// in the program started again, under the name it had. Nothing under a sanitizer, whose
// allocator replaces malloc.
inline void vx_heap_on_huge_pages(char** argv) {
#if VX_ASAN || VX_TSAN
    (void)argv;
#else
    // The name is taken only where the tunables are set, as they are in the program started
    // again; the programs this one starts do not see it.
    if (const char* name = std::getenv(kVxHeapProgramName)) {
        if (std::getenv("GLIBC_TUNABLES")) prctl(PR_SET_NAME, name);
        unsetenv(kVxHeapProgramName);
    }
    if (!argv || std::getenv("GLIBC_TUNABLES")) return;
    char name[16] = {};  // the kernel's bound, with the terminating null
    if (prctl(PR_GET_NAME, name) != 0) return;
    if (setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1", 1) != 0) return;
    if (setenv(kVxHeapProgramName, name, 1) == 0) execv("/proc/self/exe", argv);
    // Still this program: go on as it is.
    unsetenv("GLIBC_TUNABLES");
    unsetenv(kVxHeapProgramName);
#endif
}
