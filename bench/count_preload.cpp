// Loaded into a server by LD_PRELOAD to count, for a benchmark that reads the counts from
// outside: the blocks the process allocates (malloc, calloc, realloc, the aligned forms;
// operator new comes through malloc) and the error frames (PMIException) it constructs.
// The counts go into the first two 64-bit words of the file that VX_BENCH_COUNT_FILE
// names (made by the benchmark, at least 16 octets), mapped shared, so the benchmark
// takes the difference over a loop of requests. Without the variable nothing is counted.
#include <dlfcn.h>
#include <fcntl.h>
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
}

namespace {

uint64_t* g_counts = nullptr;  // [0] blocks allocated, [1] error frames made

inline void count(int which) {
    if (g_counts) __atomic_fetch_add(&g_counts[which], 1, __ATOMIC_RELAXED);
}

__attribute__((constructor)) void map_counts() {
    const char* path = std::getenv("VX_BENCH_COUNT_FILE");
    if (!path || !*path) return;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    void* p = mmap(nullptr, 2 * sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p != MAP_FAILED) g_counts = static_cast<uint64_t*>(p);
}

}  // namespace

extern "C" {

void* malloc(size_t n) {
    count(0);
    return __libc_malloc(n);
}

void* calloc(size_t n, size_t size) {
    count(0);
    return __libc_calloc(n, size);
}

void* realloc(void* p, size_t n) {
    if (!p) count(0);
    return __libc_realloc(p, n);
}

void* memalign(size_t align, size_t n) {
    count(0);
    return __libc_memalign(align, n);
}

void* aligned_alloc(size_t align, size_t n) {
    count(0);
    return __libc_memalign(align, n);
}

int posix_memalign(void** out, size_t align, size_t n) {
    count(0);
    void* p = __libc_memalign(align, n);
    if (!p) return 12;  // ENOMEM
    *out = p;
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
