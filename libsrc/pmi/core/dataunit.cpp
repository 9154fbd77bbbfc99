// DataUnit: shared, reference-counted byte strings.
#include "pmi/DataUnit.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <malloc.h>

#include "pmi/Debug.h"
#include "pmi/PMIException.h"
#include "pmi/Recycled.h"
#include "pmi/Sanitizer.h"
#include "probe/probe.h"

namespace {

char emptyStr[1] = "";

// Chunk sizes are 32-bit; a larger request cannot be represented.
uint32_t checked_size(unsigned long n) {
    if (n > UINT32_MAX - sizeof(DataUnit::DUChunk) - 1) throw new ResourceLimX;
    return static_cast<uint32_t>(n);
}

// Large blocks are kept for reuse when their chunk goes, a few at a time. The C library
// hands blocks this large back to the kernel when they are freed, and a fresh one costs a
// page fault for every page written to it: far more than the copy that fills it, so a
// program that builds a large value for every reply would spend its time in faults.
class LargeBlocks {
  public:
    static constexpr size_t kMin = 64 * 1024;  // smaller blocks stay with malloc

    // A kept block of at least `need` octets and not much more, or null.
    void* take(size_t need) {
        std::lock_guard<std::mutex> l(m_);
        for (size_t i = 0; i < n_; ++i) {
            if (kept_[i].size < need || kept_[i].size - need > need / 2 + kMin) continue;
            void* p = kept_[i].block;
            bytes_ -= kept_[i].size;
            kept_[i] = kept_[--n_];
            return p;
        }
        return nullptr;
    }

    // Keeps the block (malloc'ed, `size` usable octets) when there is room; false when
    // the caller is to free it. Under AddressSanitizer every block is freed, so that a use
    // after the chunk went is still caught.
    bool keep(void* block, size_t size) {
#if VX_ASAN
        (void)block;
        (void)size;
        return false;
#endif
        std::lock_guard<std::mutex> l(m_);
        if (n_ == kSlots || bytes_ + size > kBytes) return false;
        kept_[n_++] = {block, size};
        bytes_ += size;
        return true;
    }

  private:
    static constexpr size_t kSlots = 4;
    static constexpr size_t kBytes = 16u << 20;
    struct Kept {
        void* block;
        size_t size;
    };
    std::mutex m_;
    Kept kept_[kSlots] = {};
    size_t n_ = 0, bytes_ = 0;
};

// Never destroyed: chunks may go after static destructors have run.
LargeBlocks& large_blocks() {
    static LargeBlocks* b = new LargeBlocks;
    return *b;
}

// Small chunks (identities, attribute values, short PDUs: several for every request)
// reuse the blocks their thread freed last (pmi/Recycled.h); the others come from
// malloc.
constexpr size_t kSmallChunk = 256;

// The octets of a chunk's block.
size_t block_octets(const DataUnit::DUChunk* c) {
    return c->owning() ? sizeof(DataUnit::DUChunk) + c->size + 1 : sizeof(DataUnit::DUChunk);
}

void* small_block(size_t want) {
    void* p = recycled::allocate(want, std::nothrow);
    if (!p) throw new ResourceLimX;
    return p;
}

}  // namespace

DataUnit::DUChunk* DataUnit::DUChunk::make_owning(unsigned long size) {
    uint32_t n = checked_size(size);
    size_t want = sizeof(DUChunk) + n + 1;
    void* block = nullptr;
    if (want <= kSmallChunk)
        block = small_block(want);
    else if (want >= LargeBlocks::kMin)
        block = large_blocks().take(want);
    if (!block) block = std::malloc(want);
    if (!block) throw new ResourceLimX;
    DUChunk* c = new (block) DUChunk;
    c->count.store(1, std::memory_order_relaxed);
    c->head = reinterpret_cast<unsigned char*>(c + 1);
    c->real = nullptr;
    c->size = n;
    c->head[n] = 0;
    return c;
}

DataUnit::DUChunk* DataUnit::DUChunk::make_wrapping(unsigned long size, const unsigned char* data) {
    uint32_t n = checked_size(size);
    DUChunk* c = static_cast<DUChunk*>(small_block(sizeof(DUChunk)));
    new (c) DUChunk;
    c->count.store(1, std::memory_order_relaxed);
    c->head = const_cast<unsigned char*>(data);
    c->real = nullptr;
    c->size = n;
    return c;
}

DataUnit::DUChunk* DataUnit::DUChunk::make_lending(DUChunk* real) {
    VX_ASSERT(real && !real->real);
    DUChunk* c = static_cast<DUChunk*>(small_block(sizeof(DUChunk)));
    new (c) DUChunk;
    c->count.store(1, std::memory_order_relaxed);
    c->head = real->head;
    c->size = real->size;
    ref(real);
    c->real = real;
    return c;
}

void DataUnit::DUChunk::destroy(DUChunk* c) {
    DUChunk* real = c->real;
    const size_t octets = block_octets(c);
    c->~DUChunk();
    if (octets <= kSmallChunk)
        recycled::deallocate(c, octets);
    else if (octets < LargeBlocks::kMin || !large_blocks().keep(c, malloc_usable_size(c)))
        std::free(c);
    if (real) unref(real);
}

DataUnit::DataUnit(unsigned long length, unsigned char* source) : duc(nullptr), start(0), len(0) {
    if (length == 0) return;
    DUChunk* c = DUChunk::make_owning(length);
    if (source) std::memcpy(c->head, source, length);
    adopt(c, length);
}

DataUnit::DataUnit(unsigned long length, int fill) : duc(nullptr), start(0), len(0) {
    if (length == 0) return;
    DUChunk* c = DUChunk::make_owning(length);
    std::memset(c->head, static_cast<unsigned char>(fill), length);
    adopt(c, length);
}

DataUnit::DataUnit(char* string) : duc(nullptr), start(0), len(0) {
    if (!string || !*string) return;
    size_t n = std::strlen(string);
    DUChunk* c = DUChunk::make_owning(n);
    std::memcpy(c->head, string, n);
    adopt(c, n);
}

DataUnit::DataUnit(unsigned long length, const unsigned char* data)
    : duc(nullptr), start(0), len(0) {
    if (length == 0) return;
    adopt(DUChunk::make_wrapping(length, data), length);
}

DataUnit::DataUnit(const char* string) : duc(nullptr), start(0), len(0) {
    if (!string || !*string) return;
    size_t n = std::strlen(string);
    adopt(DUChunk::make_wrapping(n, reinterpret_cast<const unsigned char*>(string)), n);
}

DataUnit DataUnit::fragment(unsigned long st, unsigned long ln) const {
    DataUnit f;
    if (!duc) {
        VX_ASSERT(st == 0 && ln == 0);
        return f;
    }
    VX_ASSERT(ln <= len && st <= len - ln);
    f = *this;
    f.start = start + static_cast<uint32_t>(st);
    f.len = static_cast<uint32_t>(ln);
    return f;
}

DataUnit DataUnit::copy() const {
    if (!duc || len == 0) return DataUnit();
    DataUnit c;
    DUChunk* k = DUChunk::make_owning(len);
    std::memcpy(k->head, duc->head + start, len);
    c.adopt(k, len);
    return c;
}

void DataUnit::unshare() {
    if (duc && (duc->real || duc->count.load(std::memory_order_acquire) > 1)) *this = copy();
}

void DataUnit::copy(unsigned long pos, unsigned long ln, const DataUnit& du, unsigned long du_pos) {
    VX_ASSERT(ln <= size() && pos <= size() - ln);
    VX_ASSERT(ln <= du.size() && du_pos <= du.size() - ln);
    if (ln == 0) return;
    std::memmove(duc->head + start + pos, du.duc->head + du.start + du_pos, ln);
}

void DataUnit::copyin(const unsigned char* source, unsigned long pos, unsigned long ln) {
    VX_ASSERT(ln <= size() && pos <= size() - ln);
    if (ln == 0) return;
    std::memmove(duc->head + start + pos, source, ln);
}

void DataUnit::copyout(unsigned char* destination, unsigned long pos, unsigned long ln) const {
    VX_ASSERT(ln <= size() && pos <= size() - ln);
    if (ln == 0) return;
    std::memmove(destination, duc->head + start + pos, ln);
}

char* DataUnit::chp() const {
    if (!duc || len == 0) return emptyStr;
    if (!(duc->owning() && start + len >= duc->size)) {
        DataUnit* self = const_cast<DataUnit*>(this);
        *self = copy();
    }
    VX_ASSERT(start + len == duc->size);
    VX_ASSERT(duc->head[start + len] == 0);
    return reinterpret_cast<char*>(duc->head + start);
}

bool DataUnit::operator==(const DataUnit& o) const {
    if (size() != o.size()) return false;
    if (size() == 0) return true;
    if (duc == o.duc && start == o.start) return true;
    if (!duc || !o.duc) return false;
    return std::memcmp(duc->head + start, o.duc->head + o.start, len) == 0;
}

bool DataUnit::operator==(const char* s) const {
    size_t n = s ? std::strlen(s) : 0;
    if (size() != n) return false;
    return n == 0 || std::memcmp(duc->head + start, s, n) == 0;
}

namespace {

// Writes the dump of `len` bytes into out (6 characters per byte plus 4 at most).
size_t dump(const unsigned char* p, unsigned long len, char* out) {
    char* o = out;
    *o++ = '"';
    for (unsigned long i = 0; i < len; ++i) {
        if (std::isprint(p[i]))
            *o++ = static_cast<char>(p[i]);
        else
            o += std::snprintf(o, 7, "[%#02x]", p[i]);
    }
    *o++ = '"';
    *o++ = '\n';
    *o = '\0';
    return static_cast<size_t>(o - out);
}

const char kNoData[] = "Du: no data unit allocated\n";

}  // namespace

void DataUnit::print(char* buffer) const {
    if (!duc) {
        std::memcpy(buffer, kNoData, sizeof kNoData);
        return;
    }
    dump(duc->head + start, len, buffer);
}

void DataUnit::print(FILE* out) const {
    if (!duc) {
        std::fputs(kNoData, out);
        return;
    }
    char* buf = static_cast<char*>(std::malloc(static_cast<size_t>(len) * 6 + 4));
    if (!buf) throw new ResourceLimX;
    size_t n = dump(duc->head + start, len, buf);
    std::fwrite(buf, 1, n, out);
    std::free(buf);
}

void DataUnit::print(const Debug& d) const {
    if (!d.is_on()) return;
    if (!duc) {
        d.print("Du: no data unit allocated\n");
        return;
    }
    char* buf = static_cast<char*>(std::malloc(static_cast<size_t>(len) * 6 + 4));
    if (!buf) throw new ResourceLimX;
    size_t n = dump(duc->head + start, len, buf);
    // Written as an argument, so that a percent sign of the data prints as itself; the
    // format carries the newline so that it closes the category's line.
    buf[n - 1] = '\0';
    d.print("%s\n", buf);
    std::free(buf);
}

DataUnit DataUnit::printf(const char* format, ...) {
    constexpr size_t kRoom = 65536;
    char* buf = static_cast<char*>(std::malloc(kRoom));
    if (!buf) throw new ResourceLimX;
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, kRoom, format, ap);
    va_end(ap);
    size_t len = n < 0 ? 0 : std::min(static_cast<size_t>(n), kRoom - 1);
    DataUnit r(len, reinterpret_cast<unsigned char*>(buf));
    std::free(buf);
    return r;
}

namespace {

constexpr int8_t kWeights[16] = {61, 59, 53, 47, 43, 41, 37, 31, 29, 23, 17, 13, 11, 7, 3, 1};

}  // namespace

unsigned long DataUnit::hash(DataUnit* du) {
    VX_PROBE1(dataunit_hash, du);
    if (!du || du->size() == 0) return 0;
    unsigned long n = du->len < 128 ? du->len : 128;
    const unsigned char* last = du->duc->head + du->start + du->len - 1;
    uint32_t h = 0;
    for (unsigned long i = 0; i < n; ++i) {
        unsigned long k = n - 1 - i;
        int32_t b = static_cast<int8_t>(last[-static_cast<long>(i)]);
        int32_t w = kWeights[k % 16];
        h = (h + static_cast<uint32_t>(b * w)) * 5u;
    }
    return h;
}

int DataUnit::equiv(void* a, void* b) {
    VX_PROBE2(dataunit_equiv, a, b);
    return *static_cast<DataUnit*>(a) == *static_cast<DataUnit*>(b) ? 0 : 1;
}

DataUnit catenate(const DataUnit& a, const DataUnit& b) {
    VX_PROBE2(dataunit_catenate, &a, &b);
    if (!a.duc) return b;
    if (!b.duc) return a;
    unsigned long n = a.size() + b.size();
    if (n == 0) return DataUnit();
    DataUnit r;
    DataUnit::DUChunk* c = DataUnit::DUChunk::make_owning(n);
    std::memcpy(c->head, a.duc->head + a.start, a.len);
    std::memcpy(c->head + a.len, b.duc->head + b.start, b.len);
    r.adopt(c, n);
    return r;
}

int cmp(const DataUnit& a, const DataUnit& b) {
    VX_PROBE2(dataunit_cmp, &a, &b);
    if (a.len == b.len && a.duc == b.duc && a.start == b.start) return 0;
    if (!a.duc) return b.duc ? -1 : 0;
    if (!b.duc) return 1;
    uint32_t n = a.len < b.len ? a.len : b.len;
    int c = n ? std::memcmp(a.duc->head + a.start, b.duc->head + b.start, n) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    if (a.len == b.len) return 0;
    return a.len > b.len ? 1 : -1;
}
