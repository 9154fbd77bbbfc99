// The per-thread free lists behind asn1_pool_alloc and asn1_pool_free, for the value
// code's own hot paths (decoding a component, freeing a tree): the same lists, reached
// without a call.
#pragma once

#include <cstddef>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define VX_ASN1_NO_POOL 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VX_ASN1_NO_POOL 1
#endif
#endif

namespace asn1pool {

#ifndef VX_ASN1_NO_POOL

// Two size classes: component entries, and bodies (a decoded component's body carries
// its entry in the same block).
constexpr size_t kSmall = 32;
constexpr size_t kLarge = 160;
// Blocks a thread keeps for reuse in each class: some 6 MiB, what the values of a PDU of
// some 100 KB take, so that decoding and freeing such PDUs one after another no longer
// goes to malloc for most of them. Larger PDUs go to malloc past the bound; a peer
// cannot make a thread hold more than this once their values are freed.
constexpr unsigned kKeep = 32768;

struct FreeBlock {
    FreeBlock* next;
};

enum ListState : unsigned char { kFresh, kArmed, kEnded };

struct FreeList {
    FreeBlock* head[2];
    unsigned count[2];
    ListState state;
};

// A trivially destructible thread-local of the initial-exec model: an offset from the
// thread pointer, where the default model of a shared library calls __tls_get_addr on
// each use and a destructor adds a guard.
extern constinit thread_local FreeList t_list __attribute__((tls_model("initial-exec")));

// Registers the thread's list for draining at thread exit; false once it has ended.
bool arm(FreeList& l);

inline int class_of(size_t size) {
    return size <= kSmall ? 0 : 1;
}

inline void* alloc(size_t size) noexcept {
    if (size <= kLarge) {
        const int k = class_of(size);
        FreeList& l = t_list;
        if (FreeBlock* b = l.head[k]) {
            l.head[k] = b->next;
            --l.count[k];
            return b;
        }
        return std::malloc(k ? kLarge : kSmall);
    }
    return std::malloc(size);
}

inline void free(void* p, size_t size) noexcept {
    if (!p) return;
    if (size <= kLarge) {
        const int k = class_of(size);
        FreeList& l = t_list;
        if (l.count[k] < kKeep && (l.state == kArmed || arm(l))) {
            FreeBlock* b = static_cast<FreeBlock*>(p);
            b->next = l.head[k];
            l.head[k] = b;
            ++l.count[k];
            return;
        }
    }
    std::free(p);
}

#else

inline void* alloc(size_t size) noexcept {
    return std::malloc(size);
}

inline void free(void* p, size_t) noexcept {
    std::free(p);
}

#endif

}  // namespace asn1pool
