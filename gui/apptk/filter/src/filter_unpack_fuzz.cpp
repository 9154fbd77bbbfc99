// Bytes from any client read as a dropped or pasted subtree: no crash, no leak (the
// sanitizer watches), a refused stream leaves the parent without a child, and an accepted
// one packs back to the bytes it was read from.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "apptk/FilterExchange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    BitStream in(reinterpret_cast<const char*>(data), static_cast<int>(size));
    CMISFilterTreeAndNode parent("AND");
    CMISFilterTreeNode* got = filter_unpack(in, &parent);
    if (!got) {
        if (parent.get_num_children() != 0) std::abort();
        return 0;
    }
    if (parent.get_num_children() != 1 || got->get_parent() != &parent) std::abort();
    BitStream out;
    if (!filter_pack(out, got)) std::abort();
    const int used = static_cast<int>(size) - in.remaining();
    if (out.length() != used || std::memcmp(out.data(), data, static_cast<size_t>(used)) != 0) std::abort();
    return 0;
}
