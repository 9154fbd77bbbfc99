// Per-thread free lists of value bodies and component entries.
//
// A block freed in another thread than the one that allocated it simply joins that
// thread's list: all blocks are plain malloc blocks of their size class. Each list keeps
// at most kKeep blocks; the rest go back to malloc. Under AddressSanitizer the lists
// are not used, so that it sees every use after free.
//
// Every value decoded or built takes blocks from here, so the list is reached without a
// call: it is a trivially destructible thread-local of the initial-exec model (an
// offset from the thread pointer, where the default model of a shared library calls
// __tls_get_addr on each use and a destructor adds a guard). What a thread still keeps
// when it ends is freed by a thread-specific key's destructor, registered the first
// time the thread keeps a block.
#include <pthread.h>

#include <cstdlib>

#include "pmi/Asn1Value.h"

#if defined(__SANITIZE_ADDRESS__)
#define VX_ASN1_NO_POOL 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VX_ASN1_NO_POOL 1
#endif
#endif

#ifndef VX_ASN1_NO_POOL

namespace {

// Two size classes: component entries, and bodies (a decoded component's body carries
// its entry in the same block).
constexpr size_t kSmall = 32;
constexpr size_t kLarge = 160;
// Blocks a thread keeps for reuse in each class: some 6 MiB, what the values of a PDU of
// some 100 KB take, so that decoding and freeing such PDUs one after another no longer
// goes to malloc for most of them. Larger PDUs go to malloc past the bound; a peer
// cannot make a thread hold more than this once their values are freed.
constexpr unsigned kKeep = 32768;
static_assert(sizeof(AVQe) <= kSmall && sizeof(AVData) + sizeof(AVQe) <= kLarge);

inline int class_of(size_t size) {
    return size <= kSmall ? 0 : 1;
}
constexpr size_t kClassSize[2] = {kSmall, kLarge};

struct FreeBlock {
    FreeBlock* next;
};

enum ListState : unsigned char { kFresh, kArmed, kEnded };

struct FreeList {
    FreeBlock* head[2];
    unsigned count[2];
    ListState state;
};

constinit thread_local FreeList t_list
    __attribute__((tls_model("initial-exec"))) = {{nullptr, nullptr}, {0, 0}, kFresh};

// Frees what the ending thread keeps; blocks freed later in that thread (by other
// thread-exit destructors) go straight back to malloc.
void drain(void*) {
    FreeList& l = t_list;
    for (int k = 0; k < 2; ++k) {
        while (FreeBlock* b = l.head[k]) {
            l.head[k] = b->next;
            std::free(b);
        }
        l.count[k] = 0;
    }
    l.state = kEnded;
}

pthread_key_t drain_key() {
    static const pthread_key_t key = [] {
        pthread_key_t k;
        pthread_key_create(&k, drain);
        return k;
    }();
    return key;
}

// Registers the thread's list for draining at thread exit; false once it has ended.
bool arm(FreeList& l) {
    if (l.state == kEnded) return false;
    pthread_setspecific(drain_key(), &l);
    l.state = kArmed;
    return true;
}

}  // namespace

void* asn1_pool_alloc(size_t size) noexcept {
    if (size <= kLarge) {
        const int k = class_of(size);
        FreeList& l = t_list;
        if (FreeBlock* b = l.head[k]) {
            l.head[k] = b->next;
            --l.count[k];
            return b;
        }
        return std::malloc(kClassSize[k]);
    }
    return std::malloc(size);
}

void asn1_pool_free(void* p, size_t size) noexcept {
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

void* asn1_pool_alloc(size_t size) noexcept {
    return std::malloc(size);
}

void asn1_pool_free(void* p, size_t) noexcept {
    std::free(p);
}

#endif
