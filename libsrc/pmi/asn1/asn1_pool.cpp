// Per-thread free lists of value bodies and component entries.
//
// A block freed in another thread than the one that allocated it simply joins that
// thread's list: all blocks are plain malloc blocks of one size class. Each list keeps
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

constexpr size_t kClass = 128;  // every pooled block has this size
// Blocks a thread keeps for reuse: 4 MiB, what the values of a PDU of some 100 KB take
// (two blocks per element), so that decoding and freeing such PDUs one after another
// no longer goes to malloc for most of them. Larger PDUs go to malloc past the bound;
// a peer cannot make a thread hold more than this once their values are freed.
constexpr unsigned kKeep = 32768;
static_assert(sizeof(AVData) <= kClass && sizeof(AVQe) <= kClass);

struct FreeBlock {
    FreeBlock* next;
};

enum ListState : unsigned char { kFresh, kArmed, kEnded };

struct FreeList {
    FreeBlock* head;
    unsigned count;
    ListState state;
};

constinit thread_local FreeList t_list
    __attribute__((tls_model("initial-exec"))) = {nullptr, 0, kFresh};

// Frees what the ending thread keeps; blocks freed later in that thread (by other
// thread-exit destructors) go straight back to malloc.
void drain(void*) {
    FreeList& l = t_list;
    while (FreeBlock* b = l.head) {
        l.head = b->next;
        std::free(b);
    }
    l.count = 0;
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
    if (size <= kClass) {
        FreeList& l = t_list;
        if (FreeBlock* b = l.head) {
            l.head = b->next;
            --l.count;
            return b;
        }
        return std::malloc(kClass);
    }
    return std::malloc(size);
}

void asn1_pool_free(void* p, size_t size) noexcept {
    if (!p) return;
    if (size <= kClass) {
        FreeList& l = t_list;
        if (l.count < kKeep && (l.state == kArmed || arm(l))) {
            FreeBlock* b = static_cast<FreeBlock*>(p);
            b->next = l.head;
            l.head = b;
            ++l.count;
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
