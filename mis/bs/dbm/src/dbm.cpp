// Page-file key/value store.
//
// Every bucket is one 1024-byte page; a full bucket is split in two by one
// more bit of the key hash, and the directory bitmap records which buckets
// have been split. Pages are addressed through numbered segment files so that
// a store can grow past the size limit of one file.
//
// Crash safety: a plain store or delete rewrites one page with one write. A
// split changes two pages and a directory block; its three images are first
// written to the journal "<name>.jnl", then applied (new page, directory,
// old page), and the journal is emptied. dbm_open of a writable store replays
// a complete journal left behind by a killed process and discards an
// incomplete one, so a store always opens with every completed store intact.
// With lazy writes (dbm_setlazy) every written block gathers in memory and all go
// through one journal together.

#include "bs/dbm.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "be32.h"
#include "pmi/Debug.h"

// Failures of the page files: unreadable or damaged pages, failed writes.
Debug dbm_error_log("dbm_error", 0, stderr);

namespace {

const int kHitab[16] = {61, 57, 53, 49, 45, 41, 37, 33, 29, 25, 21, 17, 13, 9, 5, 1};

const uint32_t kHltab[64] = {
    822137535u,  823714782u, 883626866u, 671590471u,  372503910u, 558084953u, 651519112u,
    1000238937u, 930436694u, 814336635u, 417934725u,  215017944u, 446577492u, 1051365423u,
    228326062u,  791852123u, 837640450u, 1027376024u, 342253795u, 260918134u, 46627423u,
    342656921u,  474477855u, 614436662u, 611786819u,  532422221u, 512144378u, 937375398u,
    384643300u,  46339214u,  560879913u, 104248142u,  830447446u, 368090480u, 319825659u,
    952599729u,  699151109u, 726162885u, 1006935516u, 900332493u, 836056891u, 723806105u,
    170468307u,  145321629u, 805509791u, 150283701u,  862002182u, 604625816u, 212139698u,
    268482334u,  810970674u, 960789809u, 424556370u,  136526485u, 255393334u, 700960087u,
    259734073u,  848202262u, 511513480u, 263878901u,  659324540u, 512484956u, 799060155u,
    515294065u};

const datum kNullItem = {nullptr, 0};

// The blocks not written yet: page (kind 0) or directory block (kind 1) by number, with
// their latest image.
struct BlockHash {
    size_t operator()(const std::pair<int, int64_t>& b) const {
        return std::hash<int64_t>()(b.second * 2 + b.first);
    }
};
using BlockMap = std::unordered_map<std::pair<int, int64_t>, std::string, BlockHash>;
struct LazyBlocks {
    BlockMap blocks;  // looked up at every page read: hashed (a replay gathers thousands)
    // One bit per block number modulo its size, set for every block gathered: a read of a
    // block whose bit is clear (nearly every read of a scan while a replay's thousands of
    // blocks are gathered) is answered without walking the map's buckets. Cleared when
    // the map is emptied.
    static constexpr size_t kMarkBits = size_t(1) << 20;
    std::vector<uint64_t> marks = std::vector<uint64_t>(kMarkBits / 64);

    static size_t mark_of(int kind, int64_t blkno) {
        return (static_cast<uint64_t>(blkno) * 2 + static_cast<uint64_t>(kind)) & (kMarkBits - 1);
    }
    bool may_hold(int kind, int64_t blkno) const {
        size_t m = mark_of(kind, blkno);
        return (marks[m / 64] >> (m % 64)) & 1;
    }
    // The gathered image of a block, made (empty) when there is none.
    std::string& gather(int kind, int64_t blkno) {
        size_t m = mark_of(kind, blkno);
        marks[m / 64] |= uint64_t(1) << (m % 64);
        return blocks[{kind, blkno}];
    }
    void forget_marks() { std::fill(marks.begin(), marks.end(), 0); }
    // Gathered pages whose image is not wholly one the handle wrote (a part written over
    // the page as the files hold it, which was not checked): checked when loaded, as a
    // page read from the files is. Every other gathered page is a whole image the handle
    // made from pages found sound, and is not checked again (as with the pages kept in
    // memory). An entry left after its page went to the files costs a check, nothing more.
    std::unordered_set<int64_t> unchecked;
    // The blocks include those of a journal an open could not apply (a full disk).
    bool journal_held = false;
    void gathered_whole(int kind, int64_t blkno, bool whole) {
        if (kind != 0) return;
        if (whole)
            unchecked.erase(blkno);
        else
            unchecked.insert(blkno);
    }
};

inline LazyBlocks* lazy(const DBM* db) {
    return static_cast<LazyBlocks*>(db->dbm_lazy);
}

// The image of a gathered block, or null.
std::string* lazy_block(const DBM* db, int kind, int64_t blkno) {
    LazyBlocks* l = lazy(db);
    if (l == nullptr || l->blocks.empty() || !l->may_hold(kind, blkno)) return nullptr;
    auto it = l->blocks.find({kind, blkno});
    return it == l->blocks.end() ? nullptr : &it->second;
}

// ---- pages kept in memory ----
//
// Images of pages as the files hold them, each read once and found sound: a hash from
// the page number to its slot, and the slots on a list from the most to the least
// recently used. Every write to a page file goes through page_write_file, which updates
// the image kept (or forgets it when the write failed), so an image is never stale.
// Pages read in one read when those asked for go up the file a few apart (a walk in the
// order of the pages): the ones after the page asked for come with it. The first run of a
// walk is kReadRun pages, each next one twice the last up to kReadRunMax: a walk over a
// large store makes few system calls, a few reads up a small one read little more.
constexpr int kReadRun = 16;
constexpr int kReadRunMax = 256;

struct PageCache {
    struct Slot {
        int64_t blkno;
        uint32_t prev, next;  // on the use list; kNone at its ends
        char img[PBLKSIZ];
    };
    static constexpr uint32_t kNone = UINT32_MAX;
    size_t cap = 0;
    std::vector<Slot> slots;  // grows to cap, never beyond
    std::unordered_map<int64_t, uint32_t> index;
    uint32_t head = kNone, tail = kNone;  // most and least recently used
    int64_t last_read = -1;  // the page read from the files last (see read_run)
    std::vector<char> run;   // room for the pages of one read, kept
    // The pages of the last read of a run, served from `run` while they are the files'
    // (the handle's writes go into them too): run_pages from run_first, each checked once
    // when first served (bit set in run_checked).
    int64_t run_first = -1;
    int run_pages = 0;
    int run_next = kReadRun;  // the pages of the next read of a run
    std::bitset<kReadRunMax> run_checked;

    // The image of blkno from the last run, checked with `sound`; null when not there.
    template <class Sound>
    const char* from_run(int64_t blkno, Sound sound) {
        if (run_pages == 0 || blkno < run_first || blkno >= run_first + run_pages) return nullptr;
        const int i = static_cast<int>(blkno - run_first);
        const char* img = run.data() + static_cast<size_t>(i) * PBLKSIZ;
        if (!run_checked[i]) {
            if (!sound(img)) return nullptr;  // read again, and reported, by the caller
            run_checked[i] = true;
        }
        return img;
    }
    bool in_run(int64_t blkno) const {
        return run_pages > 0 && blkno >= run_first && blkno < run_first + run_pages;
    }
    void drop_run() { run_pages = 0; }

    void unlink(uint32_t i) {
        Slot& s = slots[i];
        if (s.prev != kNone)
            slots[s.prev].next = s.next;
        else
            head = s.next;
        if (s.next != kNone)
            slots[s.next].prev = s.prev;
        else
            tail = s.prev;
    }
    void push_front(uint32_t i) {
        Slot& s = slots[i];
        s.prev = kNone;
        s.next = head;
        if (head != kNone) slots[head].prev = i;
        head = i;
        if (tail == kNone) tail = i;
    }
    // The image of blkno, made the most recently used; null when not kept.
    const char* find(int64_t blkno) {
        auto it = index.find(blkno);
        if (it == index.end()) return nullptr;
        if (head != it->second) {
            unlink(it->second);
            push_front(it->second);
        }
        return slots[it->second].img;
    }
    void put(int64_t blkno, const char* img) {
        if (cap == 0) return;
        auto it = index.find(blkno);
        uint32_t i;
        if (it != index.end()) {
            i = it->second;
            unlink(i);
        } else if (slots.size() < cap) {
            i = static_cast<uint32_t>(slots.size());
            slots.emplace_back();
            index.emplace(blkno, i);
        } else {
            i = tail;
            unlink(i);
            // The entry of the page that goes is taken over: nothing is allocated.
            auto entry = index.extract(slots[i].blkno);
            entry.key() = blkno;
            index.insert(std::move(entry));
        }
        slots[i].blkno = blkno;
        memcpy(slots[i].img, img, PBLKSIZ);
        push_front(i);
    }
    // A write of the first `size` octets of blkno: the image kept takes them.
    void written(int64_t blkno, const char* buf, int size) {
        if (in_run(blkno)) {
            const int i = static_cast<int>(blkno - run_first);
            memcpy(run.data() + static_cast<size_t>(i) * PBLKSIZ, buf, size);
            run_checked[i] = false;
        }
        auto it = index.find(blkno);
        if (it != index.end()) memcpy(slots[it->second].img, buf, size);
    }
    void forget(int64_t blkno) {
        if (in_run(blkno)) drop_run();
        auto it = index.find(blkno);
        if (it == index.end()) return;
        uint32_t i = it->second;
        index.erase(it);
        unlink(i);
        // The last slot fills the hole, so that the slots in use stay the first ones.
        uint32_t last = static_cast<uint32_t>(slots.size() - 1);
        if (i != last) {
            unlink(last);
            slots[i] = slots[last];
            index[slots[i].blkno] = i;
            push_front(i);
        }
        slots.pop_back();
    }
    void clear() {
        drop_run();
        slots.clear();
        index.clear();
        head = tail = kNone;
    }
};

inline PageCache* page_cache(const DBM* db) {
    return static_cast<PageCache*>(db->dbm_cache);
}

// ---- page layout: 16-bit signed numbers, most significant byte first ----

inline int get16(const char* buf, int idx) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(buf) + 2 * idx;
    return static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1]));
}

inline void put16(char* buf, int idx, int v) {
    unsigned char* p = reinterpret_cast<unsigned char*>(buf) + 2 * idx;
    p[0] = static_cast<unsigned char>((v >> 8) & 0xff);
    p[1] = static_cast<unsigned char>(v & 0xff);
}

inline int entries(const char* buf) {
    return get16(buf, 0);
}

// A page is consistent when its entry count is even and fits, its offsets
// never increase, the last one leaves room for the offset table, and the free space
// between them is all zero (pairs removed are wiped, so that a damaged count or last
// offset, which would hide pairs or show stale ones, is found).
bool page_consistent(const char* buf) {
    int n = entries(buf);
    if (n < 0 || (n & 1) != 0 || 2 * (n + 1) > PBLKSIZ) return false;
    int prev = PBLKSIZ;
    for (int i = 1; i <= n; i++) {
        int o = get16(buf, i);
        if (o > prev) return false;
        prev = o;
    }
    if (n != 0 && prev < 2 * (n + 1)) return false;
    // The free space, eight octets at a time (a page is read and checked on every load).
    int b = 2 * (n + 1);
    for (; b + 8 <= prev; b += 8) {
        uint64_t w;
        memcpy(&w, buf + b, sizeof w);
        if (w != 0) return false;
    }
    for (; b < prev; b++)
        if (buf[b] != 0) return false;
    return true;
}

// Entry i (0-based: keys at even, values at odd positions) of a consistent page.
datum makdatum(char* buf, int i) {
    int n = entries(buf);
    if (i < 0 || i >= n) return kNullItem;
    int top = i > 0 ? get16(buf, i) : PBLKSIZ;
    int off = get16(buf, i + 1);
    datum d;
    d.dptr = buf + off;
    d.dsize = top - off;
    return d;
}

// Every fetch goes through the keys of its page: each is told from the key by its size and
// its first eight octets (the page file's keys mostly differ there) before the rest is
// compared.
int finddatum(char* buf, datum key) {
    const int n = entries(buf);
    uint64_t head = 0;
    const bool long_key = key.dsize >= 8;
    if (long_key) memcpy(&head, key.dptr, 8);
    int top = PBLKSIZ;
    for (int i = 0; i + 1 < n; i += 2) {
        const int off = get16(buf, i + 1);
        if (top - off == key.dsize) {
            if (!long_key) {
                if (key.dsize == 0 || memcmp(buf + off, key.dptr, key.dsize) == 0) return i;
            } else {
                uint64_t h;
                memcpy(&h, buf + off, 8);
                if (h == head && memcmp(buf + off + 8, key.dptr + 8, key.dsize - 8) == 0) return i;
            }
        }
        top = get16(buf, i + 2);
    }
    return -1;
}

// Key order: by size, then by bytes taken as signed 8-bit values.
int cmpdatum(datum a, datum b) {
    if (a.dsize != b.dsize) return a.dsize - b.dsize;
    for (int i = 0; i < a.dsize; i++) {
        int d = static_cast<signed char>(a.dptr[i]) - static_cast<signed char>(b.dptr[i]);
        if (d != 0) return d;
    }
    return 0;
}

int additem(char* buf, datum key, datum val) {
    int n = entries(buf);
    int free_end = n > 0 ? get16(buf, n) : PBLKSIZ;
    if (free_end - key.dsize - val.dsize <= 2 * (n + 3)) return -1;
    free_end -= key.dsize;
    if (key.dsize > 0) memcpy(buf + free_end, key.dptr, key.dsize);
    put16(buf, n + 1, free_end);
    free_end -= val.dsize;
    if (val.dsize > 0) memcpy(buf + free_end, val.dptr, val.dsize);
    put16(buf, n + 2, free_end);
    put16(buf, 0, n + 2);
    return 0;
}

// Removes the pair whose key is entry i.
int delitem(char* buf, int i) {
    int n = entries(buf);
    if (i < 0 || (i & 1) != 0 || i + 2 > n) return -1;
    int top = i > 0 ? get16(buf, i) : PBLKSIZ;
    int bottom = get16(buf, i + 2);
    int len = top - bottom;
    int low = get16(buf, n);
    if (i + 2 < n) {
        memmove(buf + low + len, buf + low, bottom - low);
        for (int j = i + 1; j <= n - 2; j++) put16(buf, j, get16(buf, j + 2) + len);
    }
    // The space given up is wiped: free space is all zero.
    memset(buf + low, 0, len);
    put16(buf, n - 1, 0);
    put16(buf, n, 0);
    put16(buf, 0, n - 2);
    return 0;
}

// ---- segment files ----

// The descriptor of the segment file of blkno; -1 with errno set when it cannot be
// opened. A segment that does not exist yet (and is only read) gives -2: its pages are
// empty. Any other failure to open (too many open files, permissions) is an error and
// never an empty page, or a later store would write back a page that lost its pairs.
int segment_fd(DBM* db, int64_t blkno, bool writing) {
    int64_t seg = blkno / DBM_SEGSIZ;
    if (seg >= db->dbm_segcnt) {
        int64_t cnt = (seg / DBM_SEGSTEP + 1) * DBM_SEGSTEP;
        int* table = static_cast<int*>(realloc(db->dbm_segfd, cnt * sizeof(int)));
        if (table == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        for (int64_t i = db->dbm_segcnt; i < cnt; i++) table[i] = -1;
        db->dbm_segfd = table;
        db->dbm_segcnt = static_cast<int>(cnt);
    }
    if (db->dbm_segfd[seg] < 0) {
        snprintf(db->dbm_segpath + db->dbm_segpathlen, 24, "%lld", static_cast<long long>(seg));
        int flags = db->dbm_oflags | (writing ? O_CREAT : 0);
        int fd = open(db->dbm_segpath, flags, db->dbm_omode);
        if (fd < 0) {
            int e = errno;
            if (!writing && e == ENOENT) {
                db->dbm_segpath[db->dbm_segpathlen] = '\0';
                return -2;
            }
            dbm_error_log.print("DBM: can't open %s: %s\n", db->dbm_segpath, strerror(e));
            db->dbm_segpath[db->dbm_segpathlen] = '\0';
            errno = e;
            return -1;
        }
        db->dbm_segpath[db->dbm_segpathlen] = '\0';
        db->dbm_segfd[seg] = fd;
    }
    return db->dbm_segfd[seg];
}

inline off_t segment_offset(int64_t blkno) {
    return static_cast<off_t>(blkno % DBM_SEGSIZ) * PBLKSIZ;
}

// 0: the page was read; 1: the page was never written (its segment or its place in the
// segment does not exist) and buf holds an empty page; -1: error, errno set.
int page_read(DBM* db, int64_t blkno, char* buf, int size) {
    if (blkno < 0 || size < 0 || size > PBLKSIZ) {
        errno = EINVAL;
        return -1;
    }
    if (const std::string* img = lazy_block(db, 0, blkno)) {
        memcpy(buf, img->data(), size);
        return 0;
    }
    int fd = segment_fd(db, blkno, false);
    if (fd == -2) {
        memset(buf, 0, size);
        return 1;
    }
    if (fd < 0) return -1;
    ssize_t got;
    do {
        got = pread(fd, buf, size, segment_offset(blkno));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        dbm_error_log.print("DBM: read of page %lld failed: %s\n", static_cast<long long>(blkno),
                            strerror(errno));
        return -1;
    }
    if (got < size) memset(buf + got, 0, size - got);  // beyond the end of the segment
    return got == 0 ? 1 : 0;
}

// Writes a page to its segment file, whatever is gathered. seg_size, when given, is what
// the caller knows of the size of that segment file (-1: not known yet), kept up to date
// here: a run of pages written into one file looks its size up once, not once a page.
int page_write_file(DBM* db, int64_t blkno, const char* buf, int size, off_t* seg_size = nullptr);

int page_write(DBM* db, int64_t blkno, const char* buf, int size) {
    if (blkno < 0 || size < 0 || size > PBLKSIZ) {
        errno = EINVAL;
        return -1;
    }
    if (LazyBlocks* l = lazy(db)) {
        std::string* img = lazy_block(db, 0, blkno);
        if (img == nullptr) {
            // Gathered whole: a part is written over the page as it is.
            std::string whole(PBLKSIZ, '\0');
            if (size < PBLKSIZ && page_read(db, blkno, whole.data(), PBLKSIZ) < 0) return -1;
            img = &l->gather(0, blkno);
            *img = std::move(whole);
        }
        img->replace(0, size, buf, size);
        l->gathered_whole(0, blkno, size == PBLKSIZ);
        return 0;
    }
    return page_write_file(db, blkno, buf, size);
}

int page_write_file(DBM* db, int64_t blkno, const char* buf, int size, off_t* seg_size) {
    int fd = segment_fd(db, blkno, true);
    if (fd < 0) {
        if (PageCache* c = page_cache(db)) c->forget(blkno);
        return -1;
    }
    off_t off = segment_offset(blkno);
    db->dbm_flags |= DBM_PAGUNSYNCED;
    off_t before = seg_size ? *seg_size : -1;
    if (before < 0) {
        struct stat st;
        before = fstat(fd, &st) == 0 ? st.st_size : -1;
        if (seg_size) *seg_size = before;
    }
    ssize_t put;
    do {
        put = pwrite(fd, buf, size, off);
    } while (put < 0 && errno == EINTR);
    if (put != size) {
        int e = put < 0 ? errno : ENOSPC;
        dbm_error_log.print("DBM: write of page %lld failed: %s\n", static_cast<long long>(blkno),
                            strerror(e));
        // A page that was to extend the file and went in only in part is taken away
        // again: the file keeps only whole pages that were written.
        if (before >= 0 && off >= before) (void)ftruncate(fd, before);
        if (PageCache* c = page_cache(db)) c->forget(blkno);  // the file's page is not known
        if (seg_size) *seg_size = -1;
        errno = e;
        return -1;
    }
    if (seg_size && *seg_size >= 0) *seg_size = std::max<off_t>(*seg_size, off + size);
    if (PageCache* c = page_cache(db)) c->written(blkno, buf, size);
    return 0;
}

// Whether a page image read from the files is sound: its layout, and its keys where the
// handle checks them.
bool page_sound(DBM* db, const char* buf) {
    if (!page_consistent(buf)) return false;
    if (db->dbm_keycheck != nullptr) {
        for (int i = 0; i + 1 < entries(buf); i += 2) {
            datum k = makdatum(const_cast<char*>(buf), i);
            if (db->dbm_keycheck(k.dptr, k.dsize) == 0) return false;
        }
    }
    return true;
}


// Reads blkno into the page buffer as page_read does; when the page read from the files
// before it lies a few pages below it, the pages after it come in the same read and stay
// in `cache`'s run, from which load_page takes them (each checked when first taken).
int read_run(DBM* db, PageCache& cache, int64_t blkno) {
    const bool ascending =
        cache.last_read >= 0 && blkno > cache.last_read && blkno - cache.last_read <= kReadRun;
    cache.last_read = blkno;
    const int64_t left = DBM_SEGSIZ - blkno % DBM_SEGSIZ;  // a read stays in its segment
    if (!ascending) cache.run_next = kReadRun;
    const int run = ascending ? static_cast<int>(std::min<int64_t>(cache.run_next, left)) : 1;
    if (ascending) cache.run_next = std::min(2 * cache.run_next, kReadRunMax);
    int fd = run > 1 ? segment_fd(db, blkno, false) : -1;
    if (fd < 0) return page_read(db, blkno, db->dbm_pagbuf, PBLKSIZ);
    cache.run.resize(static_cast<size_t>(run) * PBLKSIZ);
    ssize_t got;
    do {
        got = pread(fd, cache.run.data(), cache.run.size(), segment_offset(blkno));
    } while (got < 0 && errno == EINTR);
    // A failed or short read is left to page_read, which tells them apart.
    cache.drop_run();
    if (got < PBLKSIZ) return page_read(db, blkno, db->dbm_pagbuf, PBLKSIZ);
    memcpy(db->dbm_pagbuf, cache.run.data(), PBLKSIZ);
    // Whole pages only; the first is checked by the caller, as any page read.
    cache.run_first = blkno;
    cache.run_pages = static_cast<int>(got / PBLKSIZ);
    cache.run_checked.reset();
    return 0;
}

// Makes blkno the buffered page, writing back a dirty buffer first. -1 (with the
// I/O-error bit of this call set) when the page cannot be read or is inconsistent;
// nothing is buffered then.
int load_page(DBM* db, int64_t blkno) {
    if (db->dbm_pagbno == blkno) return 0;
    if (db->dbm_flags & DBM_PAGDIRTY) {
        db->dbm_flags &= ~DBM_PAGDIRTY;
        if (page_write(db, db->dbm_pagbno, db->dbm_pagbuf, PBLKSIZ) < 0) {
            db->dbm_pagbno = -1;
            db->dbm_flags |= DBM_IOERR;
            return -1;
        }
    }
    db->dbm_pagbno = -1;
    // A page kept was sound when read, and nothing but the handle's writes changed it
    // since; pages gathered in memory come before it.
    PageCache* cache = page_cache(db);
    const bool gathered = lazy_block(db, 0, blkno) != nullptr;
    if (cache != nullptr && !gathered) {
        // Pages of the last run come without a look-up (a walk up the files takes every
        // one of them in turn).
        if (const char* img =
                cache->from_run(blkno, [db](const char* page) { return page_sound(db, page); })) {
            memcpy(db->dbm_pagbuf, img, PBLKSIZ);
            db->dbm_pagbno = blkno;
            cache->last_read = blkno;  // the next read goes on up from here
            return 0;
        }
        if (const char* img = cache->find(blkno)) {
            memcpy(db->dbm_pagbuf, img, PBLKSIZ);
            db->dbm_pagbno = blkno;
            return 0;
        }
    }
    const int read = cache != nullptr && !gathered ? read_run(db, *cache, blkno)
                                                   : page_read(db, blkno, db->dbm_pagbuf, PBLKSIZ);
    if (read < 0) {
        db->dbm_flags |= DBM_IOERR;
        return -1;
    }
    // A page gathered whole was sound when the handle made it (see LazyBlocks::unchecked).
    const bool known_sound = gathered && lazy(db)->unchecked.count(blkno) == 0;
    if (!known_sound && !page_sound(db, db->dbm_pagbuf)) {
        dbm_error_log.print("DBM: page %lld of %s is damaged\n", static_cast<long long>(blkno),
                            db->dbm_segpath);
        db->dbm_flags |= DBM_IOERR;
        db->dbm_badpage = blkno;
        errno = EIO;
        return -1;
    }
    if (cache != nullptr && !gathered) cache->put(blkno, db->dbm_pagbuf);
    db->dbm_pagbno = blkno;
    return 0;
}

// ---- directory ----
//
// The directory is loaded block by block when a lookup first needs a block, so that
// opening a large store does not read its whole directory.

int write_dir_block(DBM* db) {
    if (LazyBlocks* l = lazy(db)) {
        l->gather(1, db->dbm_dirbno).assign(db->dbm_dirbuf, DBLKSIZ);
        return 0;
    }
    off_t off = static_cast<off_t>(db->dbm_dirbno) * DBLKSIZ;
    db->dbm_flags |= DBM_DIRUNSYNCED;
    return pwrite(db->dbm_dirf, db->dbm_dirbuf, DBLKSIZ, off) == DBLKSIZ ? 0 : -1;
}

inline bool block_loaded(const DBM* db, int64_t block) {
    return (db->dbm_dirloaded[block / 8] & (1 << (block % 8))) != 0;
}

// Grows the in-memory directory to hold `len` bytes (a multiple of the block size).
int grow_dircache(DBM* db, int64_t len) {
    if (len <= db->dbm_dircachelen) return 0;
    char* grown = static_cast<char*>(realloc(db->dbm_dircache, len));
    if (grown == nullptr) return -1;
    memset(grown + db->dbm_dircachelen, 0, len - db->dbm_dircachelen);
    int64_t oldmap = (db->dbm_dircachelen / DBLKSIZ + 7) / 8;
    int64_t newmap = (len / DBLKSIZ + 7) / 8;
    char* map = static_cast<char*>(realloc(db->dbm_dirloaded, newmap));
    if (map == nullptr) {
        db->dbm_dircache = grown;  // the larger cache is harmless; its length stays
        return -1;
    }
    memset(map + oldmap, 0, newmap - oldmap);
    db->dbm_dircache = grown;
    db->dbm_dirloaded = map;
    // Blocks beyond the file are all zero and need no read.
    for (int64_t blk = db->dbm_dircachelen / DBLKSIZ; blk < len / DBLKSIZ; blk++)
        map[blk / 8] |= static_cast<char>(1 << (blk % 8));
    db->dbm_dircachelen = len;
    return 0;
}

// Reads directory block `block` into the cache when it is not there yet.
int load_dir_block(DBM* db, int64_t block) {
    if (block_loaded(db, block)) return 0;
    char* at = db->dbm_dircache + block * DBLKSIZ;
    if (const std::string* img = lazy_block(db, 1, block)) {
        memcpy(at, img->data(), DBLKSIZ);
        db->dbm_dirloaded[block / 8] |= static_cast<char>(1 << (block % 8));
        return 0;
    }
    ssize_t got;
    do {
        got = pread(db->dbm_dirf, at, DBLKSIZ, static_cast<off_t>(block) * DBLKSIZ);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        dbm_error_log.print("DBM: read of directory block %lld failed: %s\n",
                            static_cast<long long>(block), strerror(errno));
        return -1;
    }
    if (got != DBLKSIZ) memset(at, 0, DBLKSIZ);  // a block not read whole is all zero
    db->dbm_dirloaded[block / 8] |= static_cast<char>(1 << (block % 8));
    return 0;
}

// 1 when the current bit is set, 0 when not, -1 when its block cannot be read.
int getbit(DBM* db) {
    if (db->dbm_bitno > db->dbm_maxbno || db->dbm_bitno < 0) return 0;
    int64_t bn = db->dbm_bitno / 8;
    if (bn >= db->dbm_dircachelen) return 0;
    // Every level of every lookup asks: the block read already is known without a call.
    if (!block_loaded(db, bn / DBLKSIZ) && load_dir_block(db, bn / DBLKSIZ) < 0) return -1;
    return (db->dbm_dircache[bn] & (1 << (db->dbm_bitno % 8))) != 0;
}

// Sets the current bit and leaves its block in the directory buffer (the
// caller writes it).
int setbit_in_buffer(DBM* db) {
    int64_t bn = db->dbm_bitno / 8;
    int64_t block = bn / DBLKSIZ;
    if (grow_dircache(db, (block + 1) * DBLKSIZ) < 0) return -1;
    if (load_dir_block(db, block) < 0) return -1;
    if (db->dbm_bitno > db->dbm_maxbno) db->dbm_maxbno = db->dbm_bitno;
    db->dbm_dircache[bn] |= static_cast<char>(1 << (db->dbm_bitno % 8));
    if (db->dbm_dirbno != block && (db->dbm_flags & DBM_DIRDIRTY)) {
        write_dir_block(db);
        db->dbm_flags &= ~DBM_DIRDIRTY;
    }
    db->dbm_dirbno = block;
    memcpy(db->dbm_dirbuf, db->dbm_dircache + block * DBLKSIZ, DBLKSIZ);
    return 0;
}

// Prepares the in-memory directory for a directory file of `size` bytes; nothing is
// read yet.
int load_dircache(DBM* db, off_t size) {
    free(db->dbm_dircache);
    free(db->dbm_dirloaded);
    db->dbm_dircache = nullptr;
    db->dbm_dirloaded = nullptr;
    db->dbm_dircachelen = 0;
    int64_t len = (static_cast<int64_t>(size) + DBLKSIZ - 1) / DBLKSIZ * DBLKSIZ;
    if (len == 0) len = DBLKSIZ;
    db->dbm_dircache = static_cast<char*>(calloc(len, 1));
    db->dbm_dirloaded = static_cast<char*>(calloc((len / DBLKSIZ + 7) / 8, 1));
    if (db->dbm_dircache == nullptr || db->dbm_dirloaded == nullptr) return -1;
    db->dbm_dircachelen = len;
    return 0;
}

// ---- journal ----

const char kJnlMagic[8] = {'V', 'X', 'D', 'B', 'M', 'J', '1', '\0'};
const int kJnlHeader = 16;     // magic, record count, checksum
const int kJnlRecHeader = 16;  // kind, padding, block number, size
const int kJnlMax = kJnlHeader + 3 * kJnlRecHeader + 2 * PBLKSIZ + DBLKSIZ;

enum { kJnlPage = 0, kJnlDir = 1 };

struct JnlRec {
    int kind;
    int64_t blkno;
    const char* data;
    int size;
};

using vxbs::get32;
using vxbs::put32;

char* journal_path(const DBM* db) {
    // "<name>.pag" -> "<name>.jnl"
    size_t len = db->dbm_segpathlen;
    char* path = static_cast<char*>(malloc(len + 1));
    if (path == nullptr) return nullptr;
    memcpy(path, db->dbm_segpath, len - 3);
    memcpy(path + len - 3, "jnl", 4);
    return path;
}

// seg_sizes: the sizes of the segment files as far as known (see page_write_file), for
// the records of one journal applied in a row.
int apply_record(DBM* db, const JnlRec& r, std::vector<off_t>& seg_sizes) {
    if (r.kind == kJnlPage) {
        size_t seg = static_cast<size_t>(r.blkno / DBM_SEGSIZ);
        if (seg >= seg_sizes.size()) seg_sizes.resize(seg + 1, -1);
        return page_write_file(db, r.blkno, r.data, r.size, &seg_sizes[seg]);
    }
    off_t off = static_cast<off_t>(r.blkno) * DBLKSIZ;
    db->dbm_flags |= DBM_DIRUNSYNCED;
    return pwrite(db->dbm_dirf, r.data, r.size, off) == r.size ? 0 : -1;
}

int journal_clear(DBM* db) {
    if (ftruncate(db->dbm_jnlf, 0) == 0) return 0;
    static const char zero[8] = {};
    return pwrite(db->dbm_jnlf, zero, sizeof zero, 0) == 8 ? 0 : -1;
}

// Syncs the files written since the last sync that succeeded: a file nobody wrote
// since then holds nothing that is not durable already, and a commit that wrote only
// the segments (most do) is spared the directory's sync. A failed sync leaves its flag
// set, so that the next sync tries that file again.
int sync_files(DBM* db) {
    int rc = 0;
    if (db->dbm_flags & DBM_PAGUNSYNCED) {
        int pag = 0;
        for (int i = 0; i < db->dbm_segcnt; i++)
            if (db->dbm_segfd[i] >= 0 && fdatasync(db->dbm_segfd[i]) < 0) pag = -1;
        if (pag == 0) db->dbm_flags &= ~DBM_PAGUNSYNCED;
        rc = pag;
    }
    if (db->dbm_flags & DBM_DIRUNSYNCED) {
        if (fdatasync(db->dbm_dirf) < 0)
            rc = -1;
        else
            db->dbm_flags &= ~DBM_DIRUNSYNCED;
    }
    return rc;
}

// Writes the records atomically: journal, apply in order, empty the journal. A journal
// that cannot be written leaves everything as it was (-1); a failure while applying
// leaves the journal for the next call or open to apply again.
int journal_write(DBM* db, const JnlRec* recs, int n);
int flush_lazy(DBM* db);

int journal_commit(DBM* db, const JnlRec* recs, int n) {
    if (LazyBlocks* l = lazy(db)) {
        // Gathered: written with the others by flush_lazy.
        for (int i = 0; i < n; i++) {
            l->gather(recs[i].kind, recs[i].blkno).assign(recs[i].data, recs[i].size);
            l->gathered_whole(recs[i].kind, recs[i].blkno, recs[i].size == PBLKSIZ);
        }
        return 0;
    }
    return journal_write(db, recs, n);
}

int journal_write(DBM* db, const JnlRec* recs, int n) {
    if (db->dbm_jnlf < 0) {
        char* path = journal_path(db);
        if (path == nullptr) return -1;
        db->dbm_jnlf = open(path, O_RDWR | O_CREAT | O_CLOEXEC, db->dbm_omode);
        int e = errno;
        free(path);
        if (db->dbm_jnlf < 0) {
            dbm_error_log.print("DBM: can't open the journal of %s: %s\n", db->dbm_segpath,
                                strerror(e));
            errno = e;
            return -1;
        }
    }
    size_t total = kJnlHeader;
    for (int i = 0; i < n; i++) total += kJnlRecHeader + recs[i].size;
    std::string jbuf(total, '\0');
    unsigned char* buf = reinterpret_cast<unsigned char*>(jbuf.data());
    size_t len = kJnlHeader;
    for (int i = 0; i < n; i++) {
        unsigned char* h = buf + len;
        memset(h, 0, kJnlRecHeader);
        h[0] = static_cast<unsigned char>(recs[i].kind);
        put32(h + 4, static_cast<uint32_t>(static_cast<uint64_t>(recs[i].blkno) >> 32));
        put32(h + 8, static_cast<uint32_t>(recs[i].blkno));
        put32(h + 12, static_cast<uint32_t>(recs[i].size));
        memcpy(h + kJnlRecHeader, recs[i].data, recs[i].size);
        len += kJnlRecHeader + recs[i].size;
    }
    memcpy(buf, kJnlMagic, 8);
    put32(buf + 8, static_cast<uint32_t>(n));
    put32(buf + 12, vxbs::fnv(buf + kJnlHeader, len - kJnlHeader));
    ssize_t put = pwrite(db->dbm_jnlf, buf, len, 0);
    // Nothing of a longer journal before may follow it (its last clearing failed).
    struct stat jst;
    if (put == static_cast<ssize_t>(len) && fstat(db->dbm_jnlf, &jst) == 0 &&
        jst.st_size > static_cast<off_t>(len) && ftruncate(db->dbm_jnlf, len) != 0)
        put = -1;
    if (put != static_cast<ssize_t>(len) ||
        ((db->dbm_flags & DBM_SYNC) && fdatasync(db->dbm_jnlf) < 0)) {
        int e = put < 0 ? errno : (put != static_cast<ssize_t>(len) ? ENOSPC : errno);
        dbm_error_log.print("DBM: can't write the journal of %s: %s\n", db->dbm_segpath,
                            strerror(e));
        (void)journal_clear(db);  // nothing was applied, and a torn journal is never replayed
        errno = e;
        return -1;
    }
    if (dbm_split_hook != nullptr) dbm_split_hook(0);
    std::vector<off_t> seg_sizes;
    for (int i = 0; i < n; i++) {
        if (apply_record(db, recs[i], seg_sizes) < 0) {
            db->dbm_flags |= DBM_RESYNC;
            return -1;
        }
        if (dbm_split_hook != nullptr) dbm_split_hook(i + 1);
    }
    if ((db->dbm_flags & DBM_SYNC) && sync_files(db) < 0) {
        db->dbm_flags |= DBM_RESYNC;
        return -1;
    }
    if (journal_clear(db) < 0) {
        db->dbm_flags |= DBM_RESYNC;
        return -1;
    }
    return 0;
}

// Writes the gathered splits through one journal. When the journal cannot be written
// they stay gathered (-1); a failure after it leaves the journal for the next call or open.
int journal_recover(DBM* db, bool hold);
int flush_lazy(DBM* db) {
    LazyBlocks* l = lazy(db);
    if (l != nullptr && l->journal_held) {
        // The journal an open could not apply goes to the files first (newer images of
        // its blocks follow below); until then it stays as it is.
        if (journal_recover(db, false) < 0) return -1;
        l->journal_held = false;
    }
    if (l == nullptr || l->blocks.empty()) return 0;
    BlockMap blocks;
    blocks.swap(l->blocks);
    std::vector<JnlRec> recs;
    recs.reserve(blocks.size());
    for (auto& [at, img] : blocks)
        recs.push_back(JnlRec{at.first, at.second, img.data(), static_cast<int>(img.size())});
    // In the files' order: pages, then directory blocks, each by number.
    std::sort(recs.begin(), recs.end(), [](const JnlRec& a, const JnlRec& b) {
        return a.kind != b.kind ? a.kind < b.kind : a.blkno < b.blkno;
    });
    if (journal_write(db, recs.data(), static_cast<int>(recs.size())) == 0) {
        if (l->blocks.empty()) {
            l->forget_marks();
            l->unchecked.clear();
        }
        return 0;
    }
    if (!(db->dbm_flags & DBM_RESYNC)) l->blocks.swap(blocks);  // nothing was applied
    return -1;
}

// Applies a complete journal left by an interrupted split, then empties it.
int journal_recover(DBM* db, bool hold) {
    char* path = journal_path(db);
    if (path == nullptr) return -1;
    int fd = db->dbm_jnlf >= 0 ? db->dbm_jnlf : open(path, O_RDWR | O_CLOEXEC);
    free(path);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    db->dbm_jnlf = fd;
    struct stat jst;
    if (fstat(fd, &jst) < 0) return -1;
    if (jst.st_size == 0) return 0;
    // One split's three images, or those of many gathered splits.
    size_t cap = std::max<size_t>(static_cast<size_t>(jst.st_size), kJnlMax);
    std::string jbuf(cap + 1, '\0');
    unsigned char* buf = reinterpret_cast<unsigned char*>(jbuf.data());
    ssize_t len = pread(fd, buf, cap + 1, 0);
    if (len <= 0) return len == 0 ? 0 : -1;
    bool valid = len >= kJnlHeader && static_cast<size_t>(len) <= cap &&
                 memcmp(buf, kJnlMagic, 8) == 0 &&
                 get32(buf + 12) == vxbs::fnv(buf + kJnlHeader, len - kJnlHeader);
    uint32_t n = valid ? get32(buf + 8) : 0;
    if (static_cast<size_t>(n) > static_cast<size_t>(len) / kJnlRecHeader) valid = false;
    std::vector<JnlRec> recs(valid ? n : 0);
    size_t pos = kJnlHeader;
    for (uint32_t i = 0; valid && i < n; i++) {
        if (pos + kJnlRecHeader > static_cast<size_t>(len)) {
            valid = false;
            break;
        }
        const unsigned char* h = buf + pos;
        JnlRec& r = recs[i];
        r.kind = h[0];
        r.blkno = static_cast<int64_t>((uint64_t(get32(h + 4)) << 32) | get32(h + 8));
        r.size = static_cast<int>(get32(h + 12));
        r.data = reinterpret_cast<const char*>(h + kJnlRecHeader);
        bool size_ok =
            (r.kind == kJnlPage && r.size == PBLKSIZ) || (r.kind == kJnlDir && r.size == DBLKSIZ);
        if (!size_ok || r.blkno < 0 || pos + kJnlRecHeader + r.size > static_cast<size_t>(len)) {
            valid = false;
            break;
        }
        pos += kJnlRecHeader + r.size;
    }
    if (valid && pos == static_cast<size_t>(len)) {
        std::vector<off_t> seg_sizes;
        bool applied = true;
        for (uint32_t i = 0; applied && i < n; i++) applied = apply_record(db, recs[i], seg_sizes) == 0;
        if (applied && (db->dbm_flags & DBM_SYNC) && sync_files(db) < 0) applied = false;
        if (!applied) {
            // A full disk at an open: the journal's blocks are held in memory and read as
            // the files' own; the journal is the only copy on disk of what the files lack,
            // so nothing writes it before it is applied (flush_lazy).
            const int e = errno;
            if (!hold || (e != ENOSPC && e != EDQUOT && e != EFBIG)) return -1;
            if (db->dbm_lazy == nullptr) db->dbm_lazy = new (std::nothrow) LazyBlocks();
            LazyBlocks* l = lazy(db);
            if (l == nullptr) return -1;
            for (const JnlRec& r : recs) {
                l->gather(r.kind, r.blkno).assign(r.data, r.size);
                l->gathered_whole(r.kind, r.blkno, true);
            }
            l->journal_held = true;
            dbm_error_log.print("DBM: the journal of %s is held in memory until it can be applied: %s\n",
                                db->dbm_segpath, strerror(e));
            return 0;
        }
    }
    return journal_clear(db);
}

// After a split that failed half-way: applies its journal again and forgets what is
// buffered, so that memory and files agree. -1 while that cannot be done yet.
int resync(DBM* db) {
    if (!(db->dbm_flags & DBM_RESYNC)) return 0;
    if (journal_recover(db, false) < 0) return -1;
    struct stat st;
    if (fstat(db->dbm_dirf, &st) < 0) return -1;
    if (load_dircache(db, st.st_size) < 0) return -1;
    db->dbm_maxbno = static_cast<int64_t>(st.st_size) * 8 - 1;
    // Directory blocks of gathered splits are the directory's as well.
    if (LazyBlocks* l = lazy(db))
        for (auto& [at, img] : l->blocks) {
            if (at.first != 1) continue;
            if (grow_dircache(db, (at.second + 1) * DBLKSIZ) < 0) return -1;
            memcpy(db->dbm_dircache + at.second * DBLKSIZ, img.data(), DBLKSIZ);
            db->dbm_dirloaded[at.second / 8] |= static_cast<char>(1 << (at.second % 8));
            db->dbm_maxbno = std::max(db->dbm_maxbno, (at.second + 1) * DBLKSIZ * 8 - 1);
        }
    db->dbm_pagbno = -1;
    db->dbm_dirbno = -1;
    db->dbm_flags &= ~(DBM_RESYNC | DBM_PAGDIRTY | DBM_DIRDIRTY);
    return 0;
}

// The start of every call: the error bit tells about this call only.
int begin_call(DBM* db) {
    db->dbm_flags &= ~DBM_IOERR;
    db->dbm_badpage = -1;
    if (resync(db) < 0) {
        db->dbm_flags |= DBM_IOERR;
        return -1;
    }
    return 0;
}

// ---- bucket lookup ----

// Loads the bucket of hash; -1 (error bit set) when it cannot be read.
int getpage(DBM* db, uint32_t hash) {
    uint64_t mask = 0;
    for (int level = 0; level < 32; level++) {
        db->dbm_blkno = hash & mask;
        db->dbm_bitno = db->dbm_blkno + static_cast<int64_t>(mask);
        int bit = getbit(db);
        if (bit < 0) {
            db->dbm_flags |= DBM_IOERR;
            return -1;
        }
        if (!bit) break;
        mask = 2 * mask + 1;
    }
    db->dbm_hmask = mask;
    return load_page(db, db->dbm_blkno);
}

uint32_t hashinc(DBM* db, uint32_t hash) {
    uint64_t h = hash & db->dbm_hmask;
    uint64_t bit = db->dbm_hmask + 1;
    for (;;) {
        bit >>= 1;
        if (bit == 0) return 0;
        if ((h & bit) == 0) return static_cast<uint32_t>(h | bit);
        h &= ~bit;
    }
}

int write_current_page(DBM* db) {
    if (db->dbm_flags & DBM_DEFWRITE) {
        db->dbm_flags |= DBM_PAGDIRTY;
        return 0;
    }
    if (page_write(db, db->dbm_pagbno, db->dbm_pagbuf, PBLKSIZ) < 0) {
        // The buffer holds a change the file does not: read the page again next time.
        db->dbm_pagbno = -1;
        db->dbm_flags |= DBM_IOERR;
        return -1;
    }
    return 0;
}

// Splits the current bucket by the next hash bit.
int split_page(DBM* db) {
    char ovf[PBLKSIZ];
    memset(ovf, 0, sizeof ovf);
    uint64_t bit = db->dbm_hmask + 1;
    for (int i = 0; i < entries(db->dbm_pagbuf);) {
        datum key = makdatum(db->dbm_pagbuf, i);
        datum val = makdatum(db->dbm_pagbuf, i + 1);
        if (val.dptr == nullptr) {
            db->dbm_flags |= DBM_IOERR;
            return -1;
        }
        if (dbm_calchash(key) & bit) {
            if (additem(ovf, key, val) < 0 || delitem(db->dbm_pagbuf, i) < 0) {
                db->dbm_flags |= DBM_IOERR;
                return -1;
            }
            continue;
        }
        i += 2;
    }
    int64_t newblk = db->dbm_blkno + static_cast<int64_t>(db->dbm_hmask) + 1;
    if (setbit_in_buffer(db) < 0) {
        db->dbm_flags |= DBM_IOERR | DBM_RESYNC;
        return -1;
    }
    JnlRec recs[3] = {
        {kJnlPage, newblk, ovf, PBLKSIZ},
        {kJnlDir, db->dbm_dirbno, db->dbm_dirbuf, DBLKSIZ},
        {kJnlPage, db->dbm_blkno, db->dbm_pagbuf, PBLKSIZ},
    };
    db->dbm_flags &= ~(DBM_PAGDIRTY | DBM_DIRDIRTY);
    if (journal_commit(db, recs, 3) < 0) {
        // Memory holds the split and the files may not: read them again.
        int e = errno;
        db->dbm_flags |= DBM_IOERR | DBM_RESYNC;
        (void)resync(db);
        errno = e;
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" {

void (*dbm_split_hook)(int stage) = nullptr;

// Each nibble of the key, low then high, moves a position through kHitab and adds the
// kHltab entry at the new position. Both nibbles of a byte are taken in one step from
// tables by byte and position (modulo 64, all that counts of it): every lookup hashes
// its key, twice for a read in the order of the pages.
uint32_t dbm_calchash(datum item) {
    struct Steps {
        uint8_t step[256];      // how far a byte moves the position
        uint32_t add[256][64];  // what it adds, by the position before it
    };
    static const Steps* t = [] {
        auto* s = new Steps;
        for (int c = 0; c < 256; c++) {
            int lo = kHitab[c & 0xf], hi = kHitab[(c >> 4) & 0xf];
            s->step[c] = static_cast<uint8_t>((lo + hi) & 63);
            for (int i = 0; i < 64; i++)
                s->add[c][i] = kHltab[(i + lo) & 63] + kHltab[(i + lo + hi) & 63];
        }
        return s;
    }();
    uint32_t h = 0;
    unsigned i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(item.dptr);
    for (int s = 0; s < item.dsize; s++) {
        h += t->add[p[s]][i];
        i = (i + t->step[p[s]]) & 63;
    }
    return h;
}

DBM* dbm_open(const char* file, int flags, int mode) {
    if (file == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    DBM* db = new (std::nothrow) DBM;
    if (db == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    memset(db, 0, sizeof *db);
    db->dbm_jnlf = -1;
    if ((flags & O_ACCMODE) == O_WRONLY) flags = (flags & ~O_ACCMODE) | O_RDWR;
    if ((flags & O_ACCMODE) == O_RDONLY) db->dbm_flags = DBM_RDONLY;
    // What an earlier writer left may not be durable yet: the first sync syncs it all.
    db->dbm_flags |= DBM_PAGUNSYNCED | DBM_DIRUNSYNCED;
    flags |= O_CLOEXEC;
    mode &= ~(S_IWGRP | S_IWOTH);

    size_t len = strlen(file);
    db->dbm_segpath = static_cast<char*>(malloc(len + 4 + 24));
    db->dbm_segfd = static_cast<int*>(malloc(DBM_SEGSTEP * sizeof(int)));
    if (db->dbm_segpath == nullptr || db->dbm_segfd == nullptr) {
        free(db->dbm_segpath);
        free(db->dbm_segfd);
        delete db;
        errno = ENOMEM;
        return nullptr;
    }
    db->dbm_segcnt = DBM_SEGSTEP;
    for (int i = 0; i < DBM_SEGSTEP; i++) db->dbm_segfd[i] = -1;
    memcpy(db->dbm_segpath, file, len);
    memcpy(db->dbm_segpath + len, ".pag", 5);
    db->dbm_segpathlen = static_cast<int>(len + 4);

    db->dbm_segfd[0] = open(db->dbm_segpath, flags, mode);
    if (db->dbm_segfd[0] < 0) {
        int e = errno;
        free(db->dbm_segpath);
        free(db->dbm_segfd);
        delete db;
        errno = e;
        return nullptr;
    }
    memcpy(db->dbm_segpath + len, ".dir", 5);
    db->dbm_dirf = open(db->dbm_segpath, flags, mode);
    memcpy(db->dbm_segpath + len, ".pag", 5);
    if (db->dbm_dirf < 0) {
        int e = errno;
        close(db->dbm_segfd[0]);
        free(db->dbm_segpath);
        free(db->dbm_segfd);
        delete db;
        errno = e;
        return nullptr;
    }
    // Further segments are opened with the same access, never truncated or exclusive.
    db->dbm_oflags = flags & ~(O_TRUNC | O_EXCL);
    db->dbm_omode = mode;
    db->dbm_pagbno = -1;
    db->dbm_dirbno = -1;
    db->dbm_badpage = -1;
    dbm_setcache(db, DBM_CACHEPAGES);

    if (!(db->dbm_flags & DBM_RDONLY)) {
        int rc = 0;
        if (flags & O_TRUNC) {
            char* path = journal_path(db);
            if (path != nullptr) unlink(path);
            free(path);
        } else {
            rc = journal_recover(db, true);
        }
        if (rc < 0) {
            int e = errno;
            dbm_close(db);
            errno = e != 0 ? e : EIO;
            return nullptr;
        }
    }
    struct stat st;
    if (fstat(db->dbm_dirf, &st) < 0) {
        int e = errno;
        dbm_close(db);
        errno = e;
        return nullptr;
    }
    db->dbm_maxbno = static_cast<int64_t>(st.st_size) * 8 - 1;
    if (load_dircache(db, st.st_size) < 0) {
        dbm_close(db);
        errno = ENOMEM;
        return nullptr;
    }
    // Directory blocks of a journal held in memory are the directory's as well.
    if (LazyBlocks* l = lazy(db))
        for (auto& [at, img] : l->blocks) {
            if (at.first != 1) continue;
            if (grow_dircache(db, (at.second + 1) * DBLKSIZ) < 0) {
                dbm_close(db);
                errno = ENOMEM;
                return nullptr;
            }
            memcpy(db->dbm_dircache + at.second * DBLKSIZ, img.data(), DBLKSIZ);
            db->dbm_dirloaded[at.second / 8] |= static_cast<char>(1 << (at.second % 8));
            db->dbm_maxbno = std::max(db->dbm_maxbno, (at.second + 1) * DBLKSIZ * 8 - 1);
        }
    return db;
}

int dbm_close_status(DBM* db) {
    if (db == nullptr) return -1;
    int rc = dbm_flush(db);
    if (flush_lazy(db) < 0) rc = -1;
    delete lazy(db);
    db->dbm_lazy = nullptr;
    delete page_cache(db);
    db->dbm_cache = nullptr;
    if (close(db->dbm_dirf) < 0) rc = -1;
    for (int i = 0; i < db->dbm_segcnt; i++) {
        if (db->dbm_segfd[i] >= 0 && close(db->dbm_segfd[i]) < 0) rc = -1;
    }
    if (db->dbm_jnlf >= 0 && close(db->dbm_jnlf) < 0) rc = -1;
    free(db->dbm_segfd);
    free(db->dbm_segpath);
    free(db->dbm_dircache);
    free(db->dbm_dirloaded);
    delete db;
    return rc;
}

void dbm_close(DBM* db) {
    (void)dbm_close_status(db);
}

int dbm_flushpag(DBM* db) {
    if (!(db->dbm_flags & DBM_PAGDIRTY)) return 0;
    db->dbm_flags &= ~DBM_PAGDIRTY;
    if (page_write(db, db->dbm_pagbno, db->dbm_pagbuf, PBLKSIZ) < 0) {
        db->dbm_flags |= DBM_IOERR;
        return -1;
    }
    return 0;
}

int dbm_flushdir(DBM* db) {
    if (!(db->dbm_flags & DBM_DIRDIRTY)) return 0;
    db->dbm_flags &= ~DBM_DIRDIRTY;
    return write_dir_block(db);
}

int dbm_flush(DBM* db) {
    int a = dbm_flushpag(db);
    int b = dbm_flushdir(db);
    return (a < 0 || b < 0) ? -1 : 0;
}

int dbm_sync(DBM* db) {
    if (db->dbm_flags & DBM_RDONLY) return 0;
    if (dbm_flush(db) < 0) return -1;
    if (begin_call(db) < 0 || flush_lazy(db) < 0) {
        dbm_error_log.print("DBM: can't write the splits of %s: %s\n", db->dbm_segpath,
                            strerror(errno));
        return -1;
    }
    if (!(db->dbm_flags & DBM_SYNC)) return 0;
    if (sync_files(db) < 0) {
        dbm_error_log.print("DBM: can't sync %s: %s\n", db->dbm_segpath, strerror(errno));
        return -1;
    }
    return 0;
}

void dbm_setkeycheck(DBM* db, int (*check)(const char* key, int size)) {
    db->dbm_keycheck = check;
    db->dbm_pagbno = -1;  // what is buffered was not checked
    if (PageCache* c = page_cache(db)) c->clear();
}

void dbm_setcache(DBM* db, long pages) {
    PageCache* c = page_cache(db);
    if (pages <= 0) {
        delete c;
        db->dbm_cache = nullptr;
        return;
    }
    if (c == nullptr) {
        c = new (std::nothrow) PageCache();
        if (c == nullptr) return;  // pages are read from the files each time
        db->dbm_cache = c;
    }
    if (static_cast<size_t>(pages) < c->slots.size()) c->clear();
    c->cap = static_cast<size_t>(pages);
}

long dbm_cachedpages(const DBM* db) {
    const PageCache* c = page_cache(db);
    return c ? static_cast<long>(c->slots.size()) : 0;
}

long dbm_lazyblocks(const DBM* db) {
    const LazyBlocks* l = lazy(db);
    return l ? static_cast<long>(l->blocks.size()) : 0;
}

int dbm_flushlazy(DBM* db) {
    if (db->dbm_flags & DBM_RDONLY) return 0;
    if (dbm_flush(db) < 0 || begin_call(db) < 0) return -1;
    return flush_lazy(db);
}

void dbm_setlazy(DBM* db, int on) {
    if (on && db->dbm_lazy == nullptr && !(db->dbm_flags & DBM_RDONLY))
        db->dbm_lazy = new (std::nothrow) LazyBlocks();
    if (!on && db->dbm_lazy != nullptr) {
        if (flush_lazy(db) < 0) return;  // kept until they can be written
        delete lazy(db);
        db->dbm_lazy = nullptr;
    }
}

void dbm_setsync(DBM* db, int on) {
    if (on)
        db->dbm_flags |= DBM_SYNC;
    else
        db->dbm_flags &= ~DBM_SYNC;
}

int dbm_setdefwrite(DBM* db) {
    db->dbm_flags |= DBM_DEFWRITE;
    return 0;
}

long dbm_forder(DBM* db, datum key) {
    const uint32_t hash = dbm_calchash(key);
    // The bits of a key's path through the directory are set down to its bucket and clear
    // from there (a bucket is split by setting its bit, only a bucket that is there is
    // split, and no bit is cleared): the bucket is where a set bit is followed by a clear
    // one. The buckets of a store lie at about one depth, so the search starts at the depth
    // the last one found and asks two or three bits instead of one a level. A directory
    // block that cannot be read sends it down from the top as before, each level asked.
    // Whatever the answer, a fetch from the place (dbm_fetch_placed) checks its bits and
    // looks the key up on its page.
    auto split = [&](int level) {
        const uint64_t mask = (uint64_t(1) << level) - 1;
        db->dbm_bitno = static_cast<int64_t>((hash & mask) + mask);
        return getbit(db);
    };
    int depth = db->dbm_orderdepth;
    bool failed = false;
    for (int b; depth > 0 && (b = split(depth - 1)) <= 0; depth--) failed |= b < 0;
    for (int b; !failed && depth < 63 && (b = split(depth)) != 0; depth++) failed |= b < 0;
    if (failed) {
        depth = 0;
        while (depth < 63 && split(depth) > 0) depth++;
    }
    db->dbm_orderdepth = depth;
    const uint64_t mask = (uint64_t(1) << depth) - 1;
    db->dbm_hmask = mask;
    db->dbm_blkno = static_cast<int64_t>(hash & mask);
    db->dbm_bitno = db->dbm_blkno + static_cast<int64_t>(mask);
    return static_cast<long>(db->dbm_blkno);
}

long dbm_fplace(DBM* db, datum key) {
    const long page = dbm_forder(db, key);
    int depth = 0;
    for (uint64_t m = db->dbm_hmask; m != 0; m >>= 1) ++depth;
    return page * 64 + depth;
}

datum dbm_fetch_placed(DBM* db, datum key, long place) {
    if (place < 0 || (place & 63) > 32) return dbm_fetch(db, key);
    if (begin_call(db) < 0) return kNullItem;
    // A bucket is split by setting its bit, and bits are never cleared: the page of the
    // place is still the key's bucket while its parent's bit is set and its own is not.
    const int depth = static_cast<int>(place & 63);
    const int64_t blkno = place / 64;
    const uint64_t mask = (uint64_t(1) << depth) - 1;
    if (static_cast<uint64_t>(blkno) > mask) return dbm_fetch(db, key);
    db->dbm_bitno = blkno + static_cast<int64_t>(mask);
    int bit = getbit(db);
    if (bit == 0 && depth > 0) {
        const uint64_t up = mask >> 1;
        db->dbm_bitno = static_cast<int64_t>((static_cast<uint64_t>(blkno) & up) + up);
        bit = getbit(db) == 1 ? 0 : 1;
    }
    if (bit != 0) return dbm_fetch(db, key);  // split since, or the directory unreadable
    db->dbm_blkno = blkno;
    db->dbm_hmask = mask;
    if (load_page(db, blkno) < 0) return kNullItem;
    int i = finddatum(db->dbm_pagbuf, key);
    if (i < 0) return dbm_fetch(db, key);
    return makdatum(db->dbm_pagbuf, i + 1);
}

datum dbm_fetch(DBM* db, datum key) {
    if (begin_call(db) < 0 || getpage(db, dbm_calchash(key)) < 0) return kNullItem;
    int i = finddatum(db->dbm_pagbuf, key);
    if (i < 0) return kNullItem;
    return makdatum(db->dbm_pagbuf, i + 1);
}

int dbm_delete(DBM* db, datum key) {
    if (begin_call(db) < 0) return -1;
    if (db->dbm_flags & DBM_RDONLY) {
        errno = EPERM;
        return -1;
    }
    if (getpage(db, dbm_calchash(key)) < 0) return -1;
    int i = finddatum(db->dbm_pagbuf, key);
    if (i < 0) return -1;
    if (delitem(db->dbm_pagbuf, i) < 0) {
        db->dbm_flags |= DBM_IOERR;
        return -1;
    }
    return write_current_page(db);
}

int dbm_store(DBM* db, datum key, datum content, int replace) {
    if (begin_call(db) < 0) return -1;
    if (db->dbm_flags & DBM_RDONLY) {
        errno = EPERM;
        return -1;
    }
    if (key.dsize < 0 || content.dsize < 0 || (key.dsize > 0 && key.dptr == nullptr) ||
        (content.dsize > 0 && content.dptr == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    // A pair that cannot fit even an empty page is refused before anything changes.
    if (key.dsize + content.dsize > DBM_MAXPAIR) {
        errno = ENOSPC;
        return -1;
    }
    uint32_t hash = dbm_calchash(key);
    for (int level = 0; level <= 33; level++) {
        if (getpage(db, hash) < 0) return -1;
        int i = finddatum(db->dbm_pagbuf, key);
        if (i >= 0 && !replace) return 1;
        // Build the new page aside so that the old pair stays until the new one fits.
        char page[PBLKSIZ];
        memcpy(page, db->dbm_pagbuf, PBLKSIZ);
        if ((i < 0 || delitem(page, i) == 0) && additem(page, key, content) == 0) {
            memcpy(db->dbm_pagbuf, page, PBLKSIZ);
            return write_current_page(db);
        }
        // Only keys of another hash can be split away from this one.
        bool separable = false;
        for (int k = 0; k < entries(db->dbm_pagbuf) && !separable; k += 2) {
            separable = dbm_calchash(makdatum(db->dbm_pagbuf, k)) != hash;
        }
        if (!separable) break;
        if (split_page(db) < 0) return -1;
    }
    errno = ENOSPC;
    return -1;
}

// The greatest key of the loaded page (below `limit` when one is given), made the
// position of the key walk; the null item when the page has none.
static datum take_greatest(DBM* db, const datum* limit) {
    datum best = kNullItem;
    int besti = -1;
    int n = entries(db->dbm_pagbuf);
    for (int i = 0; i + 1 < n; i += 2) {
        datum item = makdatum(db->dbm_pagbuf, i);
        if (limit && cmpdatum(item, *limit) >= 0) continue;
        if (besti < 0 || cmpdatum(best, item) < 0) {
            best = item;
            besti = i;
        }
    }
    if (besti >= 0) {
        db->dbm_blkptr = db->dbm_blkno;
        db->dbm_keyptr = besti + 2;
    }
    return best;
}

datum dbm_firsthash(DBM* db, long hash_arg) {
    uint32_t hash = static_cast<uint32_t>(hash_arg);
    for (;;) {
        if (getpage(db, hash) < 0) return kNullItem;
        datum best = take_greatest(db, nullptr);
        if (best.dptr != nullptr) return best;
        hash = hashinc(db, hash);
        if (hash == 0) return kNullItem;
    }
}

datum dbm_firstkey(DBM* db) {
    if (begin_call(db) < 0) return kNullItem;
    db->dbm_blkptr = 0;
    db->dbm_keyptr = 0;
    return dbm_firsthash(db, 0);
}

datum dbm_nextkey(DBM* db) {
    return dbm_do_nextkey(db, kNullItem);
}

datum dbm_do_nextkey(DBM* db, datum inkey) {
    if (begin_call(db) < 0) return kNullItem;
    if (inkey.dptr != nullptr) {
        if (getpage(db, dbm_calchash(inkey)) < 0) return kNullItem;
        int i = finddatum(db->dbm_pagbuf, inkey);
        if (i >= 0) {
            db->dbm_blkptr = db->dbm_blkno;
            db->dbm_keyptr = i + 2;
        }
    } else if (db->dbm_blkptr == 0 && db->dbm_keyptr == 0) {
        return dbm_firsthash(db, 0);
    }
    if (load_page(db, db->dbm_blkptr) < 0) return kNullItem;
    datum prev = makdatum(db->dbm_pagbuf, db->dbm_keyptr - 2);
    if (prev.dptr == nullptr || ((db->dbm_keyptr - 2) & 1) != 0) {
        // The walk position no longer names a key (the page changed under the walk).
        dbm_error_log.print("DBM: key walk of %s lost its place\n", db->dbm_segpath);
        return kNullItem;
    }
    char prevbuf[PBLKSIZ];
    memcpy(prevbuf, prev.dptr, prev.dsize);
    prev.dptr = prevbuf;
    // The bucket of the previous key sets the mask that the next-hash step walks.
    uint32_t hash = dbm_calchash(prev);
    if (getpage(db, hash) < 0) return kNullItem;
    datum best = take_greatest(db, &prev);
    if (best.dptr != nullptr) return best;
    hash = hashinc(db, hash);
    if (hash == 0) return kNullItem;
    return dbm_firsthash(db, hash);
}

int mylseek_read(DBM* db, long blkno, char* buf, int size) {
    return page_read(db, blkno, buf, size) == 0 ? 0 : -1;
}

int mylseek_write(DBM* db, long blkno, char* buf, int size) {
    return page_write(db, blkno, buf, size);
}

}  // extern "C"
