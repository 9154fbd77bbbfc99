// Loaded into a server by LD_PRELOAD to count, for a benchmark that reads the counts from
// outside: the blocks the process allocates (malloc, calloc, realloc, the aligned forms;
// operator new comes through malloc), the error frames (PMIException) it constructs, and
// the octets its live blocks hold (their usable sizes, less those freed).
// The counts go into the first three 64-bit words of the file that VX_BENCH_COUNT_FILE
// names (made by the benchmark, at least 24 octets), mapped shared, so the benchmark
// takes the difference over a loop of requests. Without the variable nothing is counted.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {
void* __libc_malloc(size_t n);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t n);
void* __libc_memalign(size_t align, size_t n);
void __libc_free(void* p);
}

namespace {

// [0] blocks allocated, [1] error frames made, [2] octets the live blocks hold
uint64_t* g_counts = nullptr;

inline void count(int which) {
    if (g_counts) __atomic_fetch_add(&g_counts[which], 1, __ATOMIC_RELAXED);
}

// The block `p` (null for none) is taken (+1) or given back (-1).
inline void held(void* p, int sign) {
    if (!g_counts || !p) return;
    const uint64_t n = malloc_usable_size(p);
    if (sign > 0)
        __atomic_fetch_add(&g_counts[2], n, __ATOMIC_RELAXED);
    else
        __atomic_fetch_sub(&g_counts[2], n, __ATOMIC_RELAXED);
}

inline void* taken(void* p) {
    held(p, 1);
    return p;
}

__attribute__((constructor)) void map_counts() {
    const char* path = std::getenv("VX_BENCH_COUNT_FILE");
    if (!path || !*path) return;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    void* p = mmap(nullptr, 3 * sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p != MAP_FAILED) g_counts = static_cast<uint64_t*>(p);
}

}  // namespace

extern "C" {

void* malloc(size_t n) {
    count(0);
    return taken(__libc_malloc(n));
}

void* calloc(size_t n, size_t size) {
    count(0);
    return taken(__libc_calloc(n, size));
}

void* realloc(void* p, size_t n) {
    if (!p) count(0);
    // The old block's size is read before it may go; a failed realloc keeps it.
    const uint64_t before = p && g_counts ? malloc_usable_size(p) : 0;
    void* q = __libc_realloc(p, n);
    if (g_counts && (q || n == 0)) {
        __atomic_fetch_sub(&g_counts[2], before, __ATOMIC_RELAXED);
        held(q, 1);
    }
    return q;
}

void free(void* p) {
    held(p, -1);
    __libc_free(p);
}

void* memalign(size_t align, size_t n) {
    count(0);
    return taken(__libc_memalign(align, n));
}

void* aligned_alloc(size_t align, size_t n) {
    count(0);
    return taken(__libc_memalign(align, n));
}

int posix_memalign(void** out, size_t align, size_t n) {
    count(0);
    void* p = __libc_memalign(align, n);
    if (!p) return 12;  // ENOMEM
    *out = taken(p);
    return 0;
}

// PMIException::PMIException(ExceptionType*): counted, then the library's own.
void _ZN12PMIExceptionC1EP13ExceptionType(void* self, void* e) {
    using Ctor = void (*)(void*, void*);
    static Ctor real = reinterpret_cast<Ctor>(dlsym(RTLD_NEXT, "_ZN12PMIExceptionC1EP13ExceptionType"));
    count(1);
    real(self, e);
}

}  // extern "C"
