// Reuse of the blocks of the request engine's short-lived records. Every request makes
// and drops the same few records (object handles, descriptors, lock records, the nodes
// of the tables that find them); their blocks are kept, by size, by the thread that
// freed them and handed to the next record of that size instead of going back to the
// heap. A record class opts in by deriving from RecycledBlocks; a standard container
// by taking RecyclingAllocator (RecyclingMap for the usual table).
//
//   class RsrcLockRef : public RecycledBlocks { ... };       // new/delete reuse blocks
//   RecyclingMap<std::string, RsrcLock*> table;              // so do its nodes
//
// Per thread: a block freed on one thread is kept by that one. What a thread keeps is
// bounded (kRecycledKeepBytes) and freed when the thread ends.
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <unordered_map>

#include "pmi/Sanitizer.h"

// Under AddressSanitizer nothing is kept: a block used after it was freed must stay
// visible to it.
#define VX_RECYCLED_KEEPS (!VX_ASAN)

namespace recycled {

// Blocks up to this size are kept; larger ones go straight to the heap.
constexpr std::size_t kLargestBlock = 2048;
// What one thread keeps at most, in bytes.
constexpr std::size_t kKeepBytes = 256 << 10;

// Blocks are kept in size classes that fill the heap's chunks: the heap hands out
// chunks of multiples of 16 octets with an 8-octet header, so a class holds 24, 40,
// 56 ... octets (16 k + 24) and a block taken from the heap whole for its class uses its
// chunk to the end. Any request of the class fits it.
constexpr std::size_t class_of(std::size_t n) {
    return n <= 24 ? 0 : (n - 24 + 15) / 16;
}
constexpr std::size_t class_bytes(std::size_t c) {
    return 16 * c + 24;
}
inline std::size_t block_size(std::size_t n) {
    return n <= kLargestBlock ? class_bytes(class_of(n)) : n;
}

// A kept block of at least n bytes, or null when none is kept.
void* take(std::size_t n) noexcept;
// Keeps the block of n bytes (true), or leaves it to the caller to free (false).
bool give(void* p, std::size_t n) noexcept;
// Blocks the calling thread keeps now (for tests).
std::size_t kept();

inline void* allocate(std::size_t n) {
    if (void* p = take(n)) return p;
    return ::operator new(block_size(n));
}
inline void* allocate(std::size_t n, const std::nothrow_t&) noexcept {
    if (void* p = take(n)) return p;
    return ::operator new(block_size(n), std::nothrow);
}
inline void deallocate(void* p, std::size_t n) noexcept {
    if (p && !give(p, n)) ::operator delete(p);
}

}  // namespace recycled

// new and delete of a class deriving from this reuse blocks (its derived classes' too:
// a virtual destructor hands delete the size of the object's own class).
struct RecycledBlocks {
    static void* operator new(std::size_t n) { return recycled::allocate(n); }
    static void* operator new(std::size_t n, const std::nothrow_t& nt) noexcept {
        return recycled::allocate(n, nt);
    }
    static void operator delete(void* p, std::size_t n) noexcept { recycled::deallocate(p, n); }
};

template <class T>
struct RecyclingAllocator {
    using value_type = T;
    RecyclingAllocator() noexcept = default;
    template <class U>
    RecyclingAllocator(const RecyclingAllocator<U>&) noexcept {}  // NOLINT
    T* allocate(std::size_t n) { return static_cast<T*>(recycled::allocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { recycled::deallocate(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const RecyclingAllocator<U>&) const noexcept {
        return true;
    }
};

template <class K, class V, class H = std::hash<K>>
using RecyclingMap =
    std::unordered_map<K, V, H, std::equal_to<K>, RecyclingAllocator<std::pair<const K, V>>>;
