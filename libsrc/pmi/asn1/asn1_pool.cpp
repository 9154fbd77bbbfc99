// Per-thread free lists of value bodies and component entries.
//
// A block freed in another thread than the one that allocated it simply joins that
// thread's list: all blocks are plain malloc blocks of one size class. Each list keeps
// at most kKeep blocks; the rest go back to malloc. Under AddressSanitizer the lists
// are not used, so that it sees every use after free.
#include <cstdlib>

#include "pmi/Asn1Value.h"

#if defined(__SANITIZE_ADDRESS__)
#define VX_ASN1_NO_POOL 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VX_ASN1_NO_POOL 1
#endif
#endif

namespace {

#ifndef VX_ASN1_NO_POOL
constexpr size_t kClass = 128;  // every pooled block has this size
constexpr unsigned kKeep = 4096;
static_assert(sizeof(AVData) <= kClass && sizeof(AVQe) <= kClass);
#endif

struct FreeBlock {
    FreeBlock* next;
};

struct FreeList {
    FreeBlock* head = nullptr;
    unsigned count = 0;
    ~FreeList() {
        while (head) {
            FreeBlock* b = head;
            head = b->next;
            std::free(b);
        }
    }
};

#ifndef VX_ASN1_NO_POOL
thread_local FreeList t_list;
#endif

}  // namespace

void* asn1_pool_alloc(size_t size) noexcept {
#ifndef VX_ASN1_NO_POOL
    if (size <= kClass) {
        FreeList& l = t_list;
        if (FreeBlock* b = l.head) {
            l.head = b->next;
            --l.count;
            return b;
        }
        return std::malloc(kClass);
    }
#endif
    return std::malloc(size);
}

void asn1_pool_free(void* p, size_t size) noexcept {
    if (!p) return;
#ifndef VX_ASN1_NO_POOL
    if (size <= kClass) {
        FreeList& l = t_list;
        if (l.count < kKeep) {
            FreeBlock* b = static_cast<FreeBlock*>(p);
            b->next = l.head;
            l.head = b;
            ++l.count;
            return;
        }
    }
#else
    (void)size;
#endif
    std::free(p);
}
