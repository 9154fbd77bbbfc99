// Per-thread free lists of value bodies and component entries (see asn1_pool.h).
//
// A block freed in another thread than the one that allocated it simply joins that
// thread's list: all blocks are plain malloc blocks of their size class. Each list keeps
// at most kKeep blocks; the rest go back to malloc. Under AddressSanitizer the lists
// are not used, so that it sees every use after free. What a thread still keeps when it
// ends is freed by a thread-specific key's destructor, registered the first time the
// thread keeps a block.
#include "asn1/asn1_pool.h"

#include <pthread.h>

#include "pmi/Asn1Value.h"

#ifndef VX_ASN1_NO_POOL

namespace asn1pool {

static_assert(sizeof(AVQe) <= kSmall && sizeof(AVData) + sizeof(AVQe) <= kLarge);

constinit thread_local FreeList t_list
    __attribute__((tls_model("initial-exec"))) = {{nullptr, nullptr}, {0, 0}, kFresh};

namespace {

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

}  // namespace

bool arm(FreeList& l) {
    if (l.state == kEnded) return false;
    pthread_setspecific(drain_key(), &l);
    l.state = kArmed;
    return true;
}

}  // namespace asn1pool

#endif

void* asn1_pool_alloc(size_t size) noexcept {
    return asn1pool::alloc(size);
}

void asn1_pool_free(void* p, size_t size) noexcept {
    asn1pool::free(p, size);
}
