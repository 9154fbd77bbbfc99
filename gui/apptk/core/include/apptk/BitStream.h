// BitStream: the growable byte buffer into which the filter editor packs trees for the
// clipboard and for drag and drop, and from which it unpacks them. Values follow one
// another without tags or gaps: a char as one byte, an int and a node type as four bytes
// big-endian (on every host), a string as its bytes and its NUL.
//
//   BitStream out; int n = 2; out.store(n); out.store("item : present : x");
//   BitStream in(out.data(), out.length());
//   int m; char* s = nullptr; if (in.get(m) && in.get(s)) { ...; delete[] s; }
//
// The bytes to read may come from another client: every get checks that what it reads
// lies within the stored bytes and reports failure instead, leaving the read position
// where it was. One caller at a time.
#pragma once

#include <memory>

#include "apptk/CMISFilterTree.h"

class BitStream {
  public:
    static constexpr int kGrowth = 200;

    // Empty, with a buffer of kGrowth bytes.
    BitStream();
    // A copy of `count` bytes (none for null or a count below 1), kGrowth bytes to spare,
    // read from the start.
    BitStream(const char* bytes, int count);
    BitStream(const BitStream&) = delete;
    BitStream& operator=(const BitStream&) = delete;
    ~BitStream();

    // Appends the value; 0 when the buffer cannot grow to hold it (nothing is stored). A
    // null string stores nothing.
    int store(const char& c);
    int store(const int& i);
    int store(const char* s);
    int store(const CMISFilterTreeNode::CMISFilterTreeNodeType& t);

    // Reads the next value and moves past it; 0, and nothing read, when the stored bytes
    // end first (a string's NUL missing) or a node type is none of the four. A string
    // comes as a new array (its length plus one) that the caller deletes with delete[].
    int get(char& c);
    int get(int& i);
    int get(char*& s);
    int get(CMISFilterTreeNode::CMISFilterTreeNodeType& t);

    const char* data() const { return buffer_.get(); }
    // The stored bytes not yet read.
    int remaining() const { return length_ - read_; }
    int length() const { return length_; }
    int capacity() const { return capacity_; }
    // Starts again with a fresh buffer of kGrowth bytes, nothing stored, read from the
    // start.
    void clear();
    // Grows the buffer by kGrowth bytes, keeping what it holds and the read position; 0
    // when it cannot.
    int allocate();

  private:
    // Grows until `n` more bytes fit.
    bool room(long n);
    bool readable(long n) const { return n <= length_ - read_; }

    std::unique_ptr<char[]> buffer_;
    int capacity_ = 0;
    int length_ = 0;
    int read_ = 0;  // the read position, from the start
};
