// The per-thread keep of recycled blocks: one list per size class (pmi/Recycled.h).
#include "pmi/Recycled.h"

#include <cstdint>

namespace recycled {
namespace {

constexpr std::size_t kClasses = class_of(kLargestBlock) + 1;

struct Spare {
    Spare* next;
};

struct Keep {
    Spare* lists[kClasses] = {};
    std::size_t bytes = 0;
    std::size_t blocks = 0;
    ~Keep();
};

Keep::~Keep() {
    for (Spare*& head : lists)
        while (Spare* s = head) {
            head = s->next;
            ::operator delete(s);
        }
}

// The thread's keep, made on its first use. Read on every allocation of the records it
// serves, so it is a word of the initial thread-local block (no look-up call per use),
// and the keep itself lives on the heap to keep that block small.
#define VX_TLS_IE __attribute__((tls_model("initial-exec")))
VX_TLS_IE thread_local Keep* keep_of_thread = nullptr;
// Set once the keep is gone (at thread end): blocks freed later, by other destructors
// of the thread, go to the heap.
VX_TLS_IE thread_local bool keep_gone = false;

// Frees the thread's keep when the thread ends.
struct KeepOwner {
    bool armed = false;
    ~KeepOwner() {
        delete keep_of_thread;
        keep_of_thread = nullptr;
        keep_gone = true;
    }
};
thread_local KeepOwner keep_owner;

Keep* keep() {
    if (Keep* k = keep_of_thread) return k;
    if (keep_gone) return nullptr;
    auto* k = new (std::nothrow) Keep;
    if (!k) return nullptr;
    keep_owner.armed = true;  // its destructor frees the keep
    keep_of_thread = k;
    return k;
}

}  // namespace

constexpr bool kKeeping = VX_RECYCLED_KEEPS != 0;

void* take(std::size_t n) noexcept {
    if (!kKeeping || n == 0 || n > kLargestBlock) return nullptr;
    Keep* k = keep_of_thread;
    if (!k) return nullptr;  // nothing given back yet
    Spare*& head = k->lists[class_of(n)];
    Spare* s = head;
    if (!s) return nullptr;
    head = s->next;
    k->bytes -= class_bytes(class_of(n));
    --k->blocks;
    return s;
}

bool give(void* p, std::size_t n) noexcept {
    if (!kKeeping || n == 0 || n > kLargestBlock) return false;
    Keep* k = keep();
    if (!k) return false;
    const std::size_t size = class_bytes(class_of(n));
    if (k->bytes + size > kKeepBytes) return false;
    // Blocks were taken from the heap whole for their class (block_size).
    auto* s = static_cast<Spare*>(p);
    Spare*& head = k->lists[class_of(n)];
    s->next = head;
    head = s;
    k->bytes += size;
    ++k->blocks;
    return true;
}

std::size_t kept() {
    return keep_of_thread ? keep_of_thread->blocks : 0;
}

}  // namespace recycled

// This file's macros end with it: its library compiles several sources as one unit.
#undef VX_TLS_IE
