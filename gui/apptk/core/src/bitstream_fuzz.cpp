// Any bytes as a packed stream from another client, read with every kind of get in an
// order the first byte chooses: no read leaves the stored bytes (the address sanitizer
// watches), a refused get moves nothing, and strings come back NUL-terminated within the
// input.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "apptk/BitStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned order = data[0];
    // The stream's own copy sits in a buffer with spare room after the stored bytes; the
    // sanitizer sees only reads outside the allocation, so the gets are also checked
    // against the count of stored bytes left.
    BitStream in(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    long left = static_cast<long>(size - 1);
    for (unsigned step = 0; step < 4 * size; ++step) {
        int got = 0, used = 0;
        switch ((order >> ((step % 4) * 2)) & 3) {
            case 0: {
                char c;
                got = in.get(c);
                used = 1;
                break;
            }
            case 1: {
                int i;
                got = in.get(i);
                used = 4;
                break;
            }
            case 2: {
                char* s = nullptr;
                got = in.get(s);
                if (got) {
                    used = static_cast<int>(std::strlen(s)) + 1;
                    delete[] s;
                }
                break;
            }
            default: {
                CMISFilterTreeNode::CMISFilterTreeNodeType t;
                got = in.get(t);
                used = 4;
                if (got && t != CMISFilterTreeNode::ITEM_NODE &&
                    t != CMISFilterTreeNode::AND_NODE && t != CMISFilterTreeNode::OR_NODE &&
                    t != CMISFilterTreeNode::NOT_NODE)
                    std::abort();
                break;
            }
        }
        if (got) {
            left -= used;
            if (left < 0) std::abort();
        }
        if (left == 0) break;
    }
    return 0;
}
