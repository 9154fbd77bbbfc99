// The per-thread free lists of value blocks: what a thread keeps for reuse goes back to
// malloc when the thread ends, also blocks freed by its own thread-exit destructors.
#include <gtest/gtest.h>
#include <malloc.h>

#include <thread>

#include "pmi/Asn1Value.h"

// This file's cases and helpers, apart from the other files built with it.
namespace asn1_pool_test_cases {

namespace {

// A SET OF `n` INTEGERs: two blocks per element (body and component entry).
Asn1Value integer_set(long n) {
    Asn1Value set, v;
    set.start_construct(TAG_SET, 0);
    for (long i = 0; i < n; ++i) {
        v.encode_int(TAG_INT, i);
        set.add_component(v);
    }
    return set;
}

TEST(Asn1Pool, WhatAThreadKeepsIsFreedWhenItEnds) {
    auto in_use = [] { return mallinfo2().uordblks; };
    const size_t before = in_use();
    for (int t = 0; t < 20; ++t) {
        std::thread([] {
            // Freed by the thread's exit, after the values freed in the body.
            static thread_local Asn1Value kept;
            Asn1Value freed = integer_set(20000);
            kept = integer_set(1000);
            freed = Asn1Value();
        }).join();
    }
    // Each thread kept megabytes of free blocks; none of them may stay behind.
    const size_t after = in_use();
    EXPECT_LT(after > before ? after - before : 0, size_t{4} << 20);
}

}  // namespace

}  // namespace asn1_pool_test_cases
