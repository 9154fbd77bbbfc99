// The per-thread keep of recycled blocks: one list per 16-octet size class.
#include "mis/Recycled.h"

#include <cstdint>

namespace recycled {
namespace {

constexpr std::size_t kGrain = 16;
constexpr std::size_t kClasses = kLargestBlock / kGrain;

struct Spare {
    Spare* next;
};

struct Keep {
    Spare* lists[kClasses] = {};
    std::size_t bytes = 0;
    std::size_t blocks = 0;
    ~Keep();
};

// Set once the thread's keep is gone (its destructor ran at thread end): blocks freed
// later, by other destructors of the thread, go to the heap.
thread_local bool keep_gone = false;
thread_local Keep keep;

Keep::~Keep() {
    for (Spare*& head : lists)
        while (Spare* s = head) {
            head = s->next;
            ::operator delete(s);
        }
    bytes = 0;
    blocks = 0;
    keep_gone = true;
}

// The size class of a block of n octets (n rounded up to the grain).
inline std::size_t class_of(std::size_t n) {
    return (n + kGrain - 1) / kGrain - 1;
}

}  // namespace

constexpr bool kKeeping = VX_RECYCLED_KEEPS != 0;

void* take(std::size_t n) noexcept {
    if (!kKeeping || n == 0 || n > kLargestBlock || keep_gone) return nullptr;
    Spare*& head = keep.lists[class_of(n)];
    Spare* s = head;
    if (!s) return nullptr;
    head = s->next;
    keep.bytes -= (class_of(n) + 1) * kGrain;
    --keep.blocks;
    return s;
}

bool give(void* p, std::size_t n) noexcept {
    if (!kKeeping || n == 0 || n > kLargestBlock || keep_gone) return false;
    const std::size_t size = (class_of(n) + 1) * kGrain;
    if (keep.bytes + size > kKeepBytes) return false;
    // Blocks were taken from the heap whole for their class (block_size).
    auto* s = static_cast<Spare*>(p);
    Spare*& head = keep.lists[class_of(n)];
    s->next = head;
    head = s;
    keep.bytes += size;
    ++keep.blocks;
    return true;
}

std::size_t kept() {
    return keep_gone ? 0 : keep.blocks;
}

}  // namespace recycled
