// Recycled blocks: a freed record's block serves the next record of its size class on
// the same thread; what a thread keeps is bounded, large blocks are never kept, and a
// block freed on one thread is not handed out on another.
#include "pmi/Recycled.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

#if !VX_RECYCLED_KEEPS
#define SKIP_UNDER_ASAN() GTEST_SKIP() << "blocks are not kept under AddressSanitizer"
#else
#define SKIP_UNDER_ASAN() (void)0
#endif

struct Small : RecycledBlocks {
    char bytes[40];
};
struct Larger : Small {
    char more[200];
};

TEST(RecycledTest, BlocksServeTheirSizeClassOnTheirThread) {
    SKIP_UNDER_ASAN();
    // A block of 40 octets serves any request of 25 to 40; one of 240 does not.
    auto* a = new Small;
    void* at = a;
    delete a;
    auto* b = new Small;
    EXPECT_EQ(static_cast<void*>(b), at);
    delete b;
    void* c = recycled::allocate(25);
    EXPECT_EQ(c, at);
    recycled::deallocate(c, 25);
    void* c2 = recycled::allocate(41);
    EXPECT_NE(c2, at);
    recycled::deallocate(c2, 41);
    auto* d = new Larger;  // a class of its own, through the base's operators
    EXPECT_NE(static_cast<void*>(d), at);
    delete d;
    auto* e = new Larger;
    EXPECT_EQ(e, d);
    delete e;

    // Another thread neither gets this thread's blocks nor gives it its own.
    const size_t before = recycled::kept();
    void* other = nullptr;
    std::thread([&] {
        void* p = recycled::allocate(40);
        other = p;
        EXPECT_NE(p, at);
        recycled::deallocate(p, 40);
        EXPECT_EQ(recycled::kept(), 1u);
    }).join();
    EXPECT_EQ(recycled::kept(), before);
    (void)other;

    // Large blocks go back to the heap.
    void* big = recycled::allocate(recycled::kLargestBlock + 1);
    recycled::deallocate(big, recycled::kLargestBlock + 1);
    EXPECT_EQ(recycled::kept(), before);
}

// A class's block fills the heap's chunk: 8 octets short of a multiple of 16, so that
// with the heap's header it takes its chunk whole; every size in the class fits it.
TEST(RecycledTest, ClassesFillTheHeapsChunks) {
    struct Case {
        size_t n, block;
    };
    const Case cases[] = {{1, 24}, {24, 24}, {25, 40}, {40, 40}, {41, 56},
                          {240, 248}, {248, 248}, {249, 264}, {2048, 2056}};
    for (const Case& c : cases) {
        EXPECT_EQ(recycled::block_size(c.n), c.block) << c.n;
        EXPECT_EQ((recycled::block_size(c.n) + 8) % 16, 0u) << c.n;
    }
    EXPECT_EQ(recycled::block_size(recycled::kLargestBlock + 1), recycled::kLargestBlock + 1);
}

TEST(RecycledTest, WhatAThreadKeepsIsBounded) {
    SKIP_UNDER_ASAN();
    std::thread([] {
        std::vector<void*> blocks;
        const size_t n = recycled::kKeepBytes / 1024 + 100;
        for (size_t i = 0; i < n; ++i) blocks.push_back(recycled::allocate(1024));
        for (void* p : blocks) recycled::deallocate(p, 1024);
        EXPECT_EQ(recycled::kept(), recycled::kKeepBytes / recycled::block_size(1024));
    }).join();
}

TEST(RecycledTest, TablesReuseTheirNodes) {
    SKIP_UNDER_ASAN();
    RecyclingMap<std::string, int> t;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 100; ++i) t[std::to_string(i)] = i;
        EXPECT_EQ(t.size(), 100u);
        EXPECT_EQ(t["42"], 42);
        const size_t kept = recycled::kept();
        t.clear();
        EXPECT_EQ(recycled::kept(), kept + 100);  // each node's block is kept
    }
}

}  // namespace
