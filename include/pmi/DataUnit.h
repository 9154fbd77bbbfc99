// DataUnit: the byte string of the management API.
//
// A DataUnit is a small handle onto a reference-counted chunk of bytes. Copying,
// assigning and cutting fragments share the chunk; there is no copy-on-write, so a
// write through one handle is seen by every sharer unless the writer calls unshare().
//
// The constness of the pointer given to a constructor decides between copying and
// wrapping: `char*` / `unsigned char*` sources are copied into a new chunk, `const
// char*` / `const unsigned char*` sources are wrapped without a copy (the caller keeps
// the bytes alive while any handle on them exists).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "pmi/VXAssert.h"

class Debug;

class DataUnit {
  public:
    // The shared chunk. An owning chunk is one allocation: the header, `size` bytes and
    // a NUL behind them; `head` points just behind the header. A wrapping chunk is a
    // header whose `head` points at the caller's bytes.
    //
    // A lending chunk stands for another chunk (`real`: same bytes, on which it holds one
    // count) so that many units can view those bytes without counting each: a unit on a
    // lending chunk holds no count, and a copy of it is a counted unit on `real`. Whoever
    // makes such units keeps the lending chunk alive with ref/unref for as long as they
    // exist (the values decoded from one input share one this way).
    struct DUChunk {
        std::atomic<uint32_t> count;
        uint32_t size;
        unsigned char* head;
        DUChunk* real;

        bool owning() const { return head == reinterpret_cast<const unsigned char*>(this + 1); }
        static DUChunk* make_owning(unsigned long size);
        static DUChunk* make_wrapping(unsigned long size, const unsigned char* data);
        // A lending chunk for `real` (not itself a lending chunk), with one count.
        static DUChunk* make_lending(DUChunk* real);
        static void ref(DUChunk* c) { c->count.fetch_add(1, std::memory_order_relaxed); }
        static void unref(DUChunk* c) {
            if (c->count.load(std::memory_order_acquire) == 1 ||
                c->count.fetch_sub(1, std::memory_order_acq_rel) == 1)
                destroy(c);
        }
        static void destroy(DUChunk* c);
    };

    DataUnit() : duc(nullptr), start(0), len(0) {}
    DataUnit(const DataUnit& o) : duc(o.duc), start(o.start), len(o.len) {
        if (duc) {
            if (duc->real) duc = duc->real;
            duc->count.fetch_add(1, std::memory_order_relaxed);
        }
    }
    DataUnit(DataUnit&& o) noexcept : duc(o.duc), start(o.start), len(o.len) {
        o.duc = nullptr;
        o.start = o.len = 0;
    }
    // Copies `length` bytes from `source` (left unset when source is null).
    DataUnit(unsigned long length, unsigned char* source);
    // `length` bytes, each set to `fill`.
    DataUnit(unsigned long length, int fill);
    // Copies the NUL-terminated string.
    DataUnit(char* string);
    // Wraps `length` bytes at `data` without copying.
    DataUnit(unsigned long length, const unsigned char* data);
    // Wraps the NUL-terminated string without copying.
    DataUnit(const char* string);

    ~DataUnit() { release(); }

    DataUnit& operator=(const DataUnit& o) {
        // The copy holds `o` (which may be this handle) before the old chunk is let go.
        DataUnit held(o);
        std::swap(duc, held.duc);
        std::swap(start, held.start);
        std::swap(len, held.len);
        return *this;
    }
    DataUnit& operator=(DataUnit&& o) noexcept {
        if (this != &o) {
            release();
            duc = o.duc;
            start = o.start;
            len = o.len;
            o.duc = nullptr;
            o.start = o.len = 0;
        }
        return *this;
    }

    unsigned long size() const { return duc ? len : 0; }
    operator const unsigned char*() const { return duc ? duc->head + start : nullptr; }
    // Asks for the chunk's first line from memory without waiting for it (an owning
    // chunk's bytes follow its header there).
    void prefetch() const {
        if (duc) __builtin_prefetch(duc);
    }

    unsigned char& operator*() {
        VX_ASSERT(duc);
        return duc->head[start];
    }
    const unsigned char& operator*() const {
        VX_ASSERT(duc);
        return duc->head[start];
    }
    unsigned char& operator[](unsigned long index) {
        VX_ASSERT(duc && len > index);
        return duc->head[start + index];
    }
    const unsigned char& operator[](unsigned long index) const {
        VX_ASSERT(duc && len > index);
        return duc->head[start + index];
    }

    // A unit viewing `ln` bytes from `st` on of the lending chunk `c` without a count:
    // valid while the lender's holder keeps `c`. Any copy of it is an ordinary unit.
    static DataUnit lent(DUChunk* c, uint32_t st, uint32_t ln) {
        DataUnit u;
        u.duc = c;
        u.start = st;
        u.len = ln;
        return u;
    }
    bool is_lent() const { return duc && duc->real; }

    // A unit on the same chunk: `ln` bytes from `st` on.
    DataUnit fragment(unsigned long st, unsigned long ln) const;
    // A private copy of the bytes (empty for an empty or zero-length unit).
    DataUnit copy() const;
    // Replaces a shared chunk by a private copy.
    void unshare();
    // In-place copies; every sharer sees the change.
    void copy(unsigned long pos, unsigned long ln, const DataUnit& du, unsigned long du_pos);
    void copyin(const unsigned char* source, unsigned long pos, unsigned long ln);
    void copyout(unsigned char* destination, unsigned long pos, unsigned long ln) const;

    // The bytes as a NUL-terminated string. A unit that does not end at the NUL of an
    // owning chunk is switched to a private copy first (the handle changes although
    // the operation is const; other handles are unaffected).
    char* chp() const;

    bool operator==(const DataUnit& o) const;
    bool operator!=(const DataUnit& o) const { return !(*this == o); }
    bool operator==(const char* s) const;
    bool operator!=(const char* s) const { return !(*this == s); }

    // Printable dump: "..." with unprintable bytes as [%#02x], then a newline.
    void print(FILE* out) const;
    void print(const Debug& d) const;
    // Writes into `buffer`, which must hold 6 characters per byte plus 4.
    void print(char* buffer) const;

    // Formats into a new owning unit (at most 65,535 characters; longer text is cut).
    static DataUnit printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // Hash of the last (at most) 128 bytes, 32-bit wrap-around.
    static unsigned long hash(DataUnit* du);
    // Hash-table compare callback: 0 when equal, 1 otherwise.
    static int equiv(void* a, void* b);

    DUChunk* duc;
    uint32_t start;
    uint32_t len;

  private:
    friend DataUnit catenate(const DataUnit& a, const DataUnit& b);
    void release() {
        if (duc) {
            DUChunk* c = duc;
            duc = nullptr;
            if (!c->real) DUChunk::unref(c);
        }
    }
    void adopt(DUChunk* c, unsigned long length) {
        duc = c;
        start = 0;
        len = static_cast<uint32_t>(length);
    }
};

// `a` followed by `b`; shares the other's chunk when one side is empty. Throws a heap
// ResourceLimX when no storage can be obtained.
DataUnit catenate(const DataUnit& a, const DataUnit& b);

// Total order: -1, 0 or 1. A unit without a chunk sorts before every unit with one.
int cmp(const DataUnit& a, const DataUnit& b);
