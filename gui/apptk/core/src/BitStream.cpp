// The packed-tree byte buffer: big-endian ints, NUL-terminated strings, bounded reads.
#include "apptk/BitStream.h"

#include <climits>
#include <cstring>
#include <new>

BitStream::BitStream() : buffer_(new char[kGrowth]), capacity_(kGrowth) {}

BitStream::BitStream(const char* bytes, int count) {
    if (!bytes || count < 0) count = 0;
    capacity_ = count + kGrowth;
    buffer_.reset(new char[static_cast<size_t>(capacity_)]);
    if (count) std::memcpy(buffer_.get(), bytes, static_cast<size_t>(count));
    length_ = count;
}

BitStream::~BitStream() = default;

int BitStream::allocate() {
    if (capacity_ > INT_MAX - kGrowth) return 0;
    const int grown = capacity_ + kGrowth;
    std::unique_ptr<char[]> b(new (std::nothrow) char[static_cast<size_t>(grown)]);
    if (!b) return 0;
    if (length_) std::memcpy(b.get(), buffer_.get(), static_cast<size_t>(length_));
    buffer_ = std::move(b);
    capacity_ = grown;
    return 1;
}

bool BitStream::room(long n) {
    if (n > static_cast<long>(INT_MAX) - length_) return false;
    while (static_cast<long>(capacity_) - length_ < n)
        if (!allocate()) return false;
    return true;
}

void BitStream::clear() {
    buffer_.reset(new char[kGrowth]);
    capacity_ = kGrowth;
    length_ = 0;
    read_ = 0;
}

int BitStream::store(const char& c) {
    if (!room(1)) return 0;
    buffer_[static_cast<size_t>(length_++)] = c;
    return 1;
}

int BitStream::store(const int& i) {
    if (!room(4)) return 0;
    const auto u = static_cast<unsigned int>(i);
    for (int shift = 24; shift >= 0; shift -= 8)
        buffer_[static_cast<size_t>(length_++)] = static_cast<char>((u >> shift) & 0xff);
    return 1;
}

int BitStream::store(const char* s) {
    if (!s) return 0;
    const size_t n = std::strlen(s) + 1;
    if (n > static_cast<size_t>(INT_MAX) || !room(static_cast<long>(n))) return 0;
    std::memcpy(buffer_.get() + length_, s, n);
    length_ += static_cast<int>(n);
    return 1;
}

int BitStream::store(const CMISFilterTreeNode::CMISFilterTreeNodeType& t) {
    const int v = t;
    return store(v);
}

int BitStream::get(char& c) {
    if (!readable(1)) return 0;
    c = buffer_[static_cast<size_t>(read_++)];
    return 1;
}

int BitStream::get(int& i) {
    if (!readable(4)) return 0;
    unsigned int u = 0;
    for (int k = 0; k < 4; ++k)
        u = (u << 8) | static_cast<unsigned char>(buffer_[static_cast<size_t>(read_ + k)]);
    read_ += 4;
    i = static_cast<int>(u);
    return 1;
}

int BitStream::get(char*& s) {
    const char* from = buffer_.get() + read_;
    const void* nul = std::memchr(from, '\0', static_cast<size_t>(length_ - read_));
    if (!nul) return 0;
    const size_t n = static_cast<size_t>(static_cast<const char*>(nul) - from) + 1;
    s = new char[n];
    std::memcpy(s, from, n);
    read_ += static_cast<int>(n);
    return 1;
}

int BitStream::get(CMISFilterTreeNode::CMISFilterTreeNodeType& t) {
    if (!readable(4)) return 0;
    const int before = read_;
    int v = 0;
    get(v);
    switch (v) {
        case CMISFilterTreeNode::ITEM_NODE:
        case CMISFilterTreeNode::AND_NODE:
        case CMISFilterTreeNode::OR_NODE:
        case CMISFilterTreeNode::NOT_NODE:
            t = static_cast<CMISFilterTreeNode::CMISFilterTreeNodeType>(v);
            return 1;
        default:
            read_ = before;
            return 0;
    }
}
