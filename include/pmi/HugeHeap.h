// The server programs' heap on huge pages. A scan over many objects in memory spends most
// of its time waiting for the lines of their values; with the heap on 2 MiB pages the
// walk misses the address translation far less (a filtered scope over 200,000 objects
// ran 30-40% faster). glibc's malloc takes this from its tunables, which it reads only
// when a program starts, so a program that wants it starts itself again once.
#pragma once

#include <cstdlib>

#include <unistd.h>

#include "pmi/Sanitizer.h"

// Called first in main: unless GLIBC_TUNABLES is set (the operator's choice stands,
// e.g. GLIBC_TUNABLES=glibc.malloc.hugetlb=0 keeps the heap on small pages), starts the
// program again with glibc.malloc.hugetlb=1; returns when that is not done or fails.
// Nothing under a sanitizer, whose allocator replaces malloc.
inline void vx_heap_on_huge_pages(char** argv) {
#if VX_ASAN || VX_TSAN
    (void)argv;
#else
    if (!argv || std::getenv("GLIBC_TUNABLES")) return;
    if (setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1", 1) != 0) return;
    execv("/proc/self/exe", argv);
    unsetenv("GLIBC_TUNABLES");  // still this program: go on as it is
#endif
}
