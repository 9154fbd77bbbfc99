// Blob rows of any size in a page-file store (PageFileBlobStore.h): rows laid out over
// pairs of at most a page, large values in the overflow file, every record checksummed.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <unordered_set>

#include "bs/PageFileBlobStore.h"
#include "crc32.h"
#include "overflow.h"
#include "pmi/Debug.h"
#include "pmi/SortByNumber.h"

extern Debug dbm_error_log;

namespace vxbs {
namespace {

constexpr size_t kMaxPair = 500;  // two pairs of one hash always fit a page
constexpr size_t kHead = 9;       // flags, length, checksum
constexpr size_t kRunRef = 8;     // the first block of the value's run in the overflow file
constexpr unsigned char kOverflow = 1;

// The record "V" names the format of the records; a store without it that holds records
// was written by an earlier format and is refused.
constexpr uint32_t kFormatVersion = 2;
const char kFormatMagic[8] = {'V', 'X', 'P', 'F', 'B', 'L', 'O', 'B'};
const std::string kFormatKey = "V";

// The checksum of a record covers its key too, so that a record found under another
// key is damage as well.
uint32_t record_sum(std::string_view rkey, const char* payload, size_t n) {
    return crc32(crc32(0, rkey.data(), rkey.size()), payload, n);
}

// A key as text for a message: printable bytes as they are, others in hex.
std::string printable(const char* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n && out.size() < 200; i++) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

void put_u32(std::string& s, uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
    s.append(b, 4);
}
void put_u64(std::string& s, uint64_t v) {
    for (int i = 7; i >= 0; i--) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
uint64_t get_be(const char* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

datum as_datum(std::string_view s) {
    return datum{const_cast<char*>(s.data()), static_cast<int>(s.size())};
}

// A record key: the tag, a digest of the caller's bytes, then the bytes. The page file's
// own hash spreads keys that differ only in a few characters (numbered names) so badly
// that more keys of one hash than a page holds come together, and a store is then
// refused; the digest in front spreads them.
constexpr size_t kTagged = 5;  // tag, digest

// The digest of bytes that follow those digested into `h` (FNV-1a).
constexpr uint32_t kDigestStart = 2166136261u;
uint32_t digest_more(uint32_t h, const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

uint32_t digest_of(Bytes b) {
    return digest_more(kDigestStart, b.data, b.size);
}

// Into `s`, whose room is kept: a reader builds its keys in a buffer it reuses.
void tagged_into(std::string& s, char tag, Bytes b) {
    const uint32_t d = digest_of(b);
    s.resize(kTagged + b.size);
    char* p = s.data();
    p[0] = tag;
    p[1] = static_cast<char>(d >> 24);
    p[2] = static_cast<char>(d >> 16);
    p[3] = static_cast<char>(d >> 8);
    p[4] = static_cast<char>(d);
    if (b.size) memcpy(p + kTagged, b.data, b.size);
}

std::string tagged(char tag, Bytes b) {
    std::string s;
    tagged_into(s, tag, b);
    return s;
}

// The check of every key of a page read: tagged keys carry the digest of their bytes,
// chunk keys and the format key have their own sizes. A damaged page (a shifted offset
// makes keys of other bytes) is so refused rather than read as a page without the row.
int key_is_ours(const char* key, int size) {
    if (size < 1) return 0;
    switch (key[0]) {
        case 'K':
        case 'L':
        case 'S': {
            if (size < static_cast<int>(kTagged)) return 0;
            Bytes rest(key + kTagged, size - kTagged);
            return get_be(key + 1, 4) == digest_of(rest);
        }
        case 'V':
            return size == 1;
        default:
            return 0;
    }
}

// The stamp record: under the row tag with an empty key (no row has one, key walks pass
// it by, and its size is never that of a head naming a run).
const char kStampMagic[8] = {'V', 'X', 'P', 'F', 'S', 'T', 'M', 'P'};
constexpr int kStampSize = 28;  // magic, number, random word, CRC-32

const std::string& stamp_key() {
    static const std::string k = tagged('K', Bytes());
    return k;
}

uint64_t random_word() {
    uint64_t w = 0;
    try {
        std::random_device rd;
        w = (uint64_t(rd()) << 32) ^ rd();
    } catch (...) {
    }
    // Never zero, and different per process even without a random device.
    w ^= uint64_t(::getpid()) << 17 ^
         uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    return w ? w : 1;
}

constexpr size_t kSegMembers = 64;  // keys per member segment
constexpr size_t kWalkRoomMax = size_t(1) << 27;  // the most a walk reserves at its start
constexpr uint32_t kNoSeg = UINT32_MAX;

// The key of a member segment: tagged 'S' over the segment number then the second key.
void seg_key_into(std::string& s, Bytes key2, uint32_t seg) {
    unsigned char body[4] = {static_cast<unsigned char>(seg >> 24),
                             static_cast<unsigned char>(seg >> 16),
                             static_cast<unsigned char>(seg >> 8), static_cast<unsigned char>(seg)};
    // The digest of the body without building it.
    uint32_t h = digest_more(digest_more(kDigestStart, body, 4), key2.data, key2.size);
    s.clear();
    s.reserve(kTagged + 4 + key2.size);
    s.push_back('S');
    put_u32(s, h);
    s.append(reinterpret_cast<const char*>(body), 4);
    s.append(reinterpret_cast<const char*>(key2.data), key2.size);
}

std::string seg_key(Bytes key2, uint32_t seg) {
    std::string s;
    seg_key_into(s, key2, seg);
    return s;
}

// Row flags: 0 no second key; 1 a second key; 2 a second key and its member segment.
constexpr char kRowPlain = 0, kRowKey2 = 1, kRowKey2Seg = 2;

// Why the page file failed the last call: the damaged page, or the system's error.
std::string read_failure(const DBM* db) {
    if (dbm_damaged_page(db) >= 0)
        return "page " + std::to_string(dbm_damaged_page(db)) + " is damaged";
    return strerror(errno);
}

}  // namespace

std::string PageFileBlobStore::row_key(Bytes key) {
    return tagged('K', key);
}

std::unique_ptr<PageFileBlobStore> PageFileBlobStore::open(const char* path, int flags, int mode,
                                                           bool with_key2) {
    DBM* db = dbm_open(path, flags, mode);
    if (db == nullptr) return nullptr;
    dbm_setkeycheck(db, key_is_ours);
    std::unique_ptr<PageFileBlobStore> s(new PageFileBlobStore(db, with_key2, path));
    if (!s->check_format()) {
        errno = EPROTO;
        return nullptr;
    }
    std::string why;
    bool writable = (flags & O_ACCMODE) != O_RDONLY;
    if (!s->ovf_->open(path, writable, mode, why)) {
        int e = errno;
        s->fail("%s", why.c_str());
        errno = e;
        return nullptr;
    }
    s->writable_ = writable;
    if (writable) {
        s->read_stamp();
        s->nonce_ = random_word();
    }
    // After a writer that did not close: the copy of the map kept with the records' last
    // batch when it belongs to the records as they are, else the map rebuilt from the
    // records. A map rebuilt in memory that cannot be written (a full disk) serves this
    // open.
    if (writable && s->ovf_->needs_rebuild()) {
        std::string why;
        if (s->stamp_number_ != 0 &&
            s->ovf_->adopt_checkpoint({s->stamp_number_, s->stamp_nonce_}, why))
            return s;
        if (s->ovf_->needs_rebuild() && !s->rebuild_overflow() && s->ovf_->needs_rebuild()) {
            errno = EIO;
            return nullptr;
        }
    }
    return s;
}

PageFileBlobStore::PageFileBlobStore(DBM* db, bool with_key2, std::string path)
    : db_(db), key2_(with_key2), ovf_(std::make_unique<OverflowFile>()), path_(std::move(path)) {}

PageFileBlobStore::~PageFileBlobStore() {
    // The overflow map is consistent with the records again: the next open need not
    // rebuild it.
    const char* what = nullptr;
    bool written = write_batch(false, what);
    if (written && dbm_flush(db_) == 0 && ovf_->is_open()) ovf_->set_clean(true);
    dbm_close(db_);
}

void PageFileBlobStore::read_stamp() {
    datum v = dbm_fetch(db_, as_datum(stamp_key()));
    if (v.dptr == nullptr || v.dsize != kStampSize || std::memcmp(v.dptr, kStampMagic, 8) != 0 ||
        get_be(v.dptr + 24, 4) != crc32(0, v.dptr, 24))
        return;
    stamp_number_ = get_be(v.dptr + 8, 8);
    stamp_nonce_ = get_be(v.dptr + 16, 8);
}

bool PageFileBlobStore::stamp_batch(uint64_t& next) {
    next = stamp_number_ + 1;
    std::string v(kStampMagic, sizeof kStampMagic);
    put_u64(v, next);
    put_u64(v, nonce_);
    put_u32(v, crc32(0, v.data(), v.size()));
    return dbm_store(db_, as_datum(stamp_key()), as_datum(v), DBM_REPLACE) == 0;
}

bool PageFileBlobStore::write_batch(bool sync, const char*& what) {
    what = "can't write the kept member segments";
    if (write_kept() != kBsOk) return false;
    // The runs that written records name are durable before them.
    what = "can't make the overflow file durable";
    if (!ovf_->sync()) return false;
    what = "can't make the changes durable";
    if (dbm_flush(db_) != 0) return false;
    // A batch of records carries a stamp of its own: a copy of the overflow map made for
    // an earlier state of the records never matches them.
    bool batch = lazy_ && writable_ && dbm_lazyblocks(db_) > 0;
    uint64_t next = 0;
    what = "can't write the stamp of the changes";
    if (batch && !stamp_batch(next)) return false;
    what = "can't make the changes durable";
    if ((sync ? dbm_sync(db_) : dbm_flushlazy(db_)) != 0) return false;
    if (batch) {
        stamp_number_ = next;
        stamp_nonce_ = nonce_;
        stamp_ours_ = true;
    }
    // No record in the files names the runs given back since the last write any more.
    bool released = lazy_ && ovf_->has_held();
    if (lazy_) ovf_->release_held();
    // The map now holds the runs the records in the files name, no more.
    if (lazy_ && stamp_ours_ && (batch || released))
        ovf_->write_checkpoint({stamp_number_, stamp_nonce_});
    what = "can't make the overflow map durable";
    return !sync || ovf_->sync();
}

int PageFileBlobStore::before_direct_change() {
    if (lazy_ || !writable_ || direct_stamped_ || stamp_number_ == 0) return kBsOk;
    // The stamp is durable before any change it stands for.
    uint64_t next = 0;
    if (!stamp_batch(next) || dbm_flush(db_) != 0 ||
        ((db_->dbm_flags & DBM_SYNC) && dbm_sync(db_) != 0))
        return fail("can't write the stamp of the changes: %s", strerror(errno));
    stamp_number_ = next;
    stamp_nonce_ = nonce_;
    stamp_ours_ = false;
    direct_stamped_ = true;
    ovf_->drop_checkpoint();
    return kBsOk;
}

void PageFileBlobStore::set_sync(bool on) {
    dbm_setsync(db_, on ? 1 : 0);
    ovf_->set_sync(on);
}

void PageFileBlobStore::set_lazy(bool on) {
    // What is gathered goes out as a stamped batch; changes from now on are written
    // straight and stamped by before_direct_change.
    const char* what = nullptr;
    if (!on && lazy_) (void)write_batch(false, what);
    direct_stamped_ = false;
    dbm_setlazy(db_, on ? 1 : 0);
    lazy_ = db_->dbm_lazy != nullptr;
    ovf_->hold_releases(lazy_);
    if (!lazy_) ovf_->release_held();
}

int PageFileBlobStore::set_kept_members(bool on) {
    int rc = write_kept();
    keep_members_ = on && lazy_;  // written whole with the rows, never after them
    return rc;
}

int PageFileBlobStore::sync() {
    // The marks of the runs given back are durable too before the caller relies on the
    // files (a checkpoint cuts the log after this).
    if (int rc = write_kept(); rc != kBsOk) return rc;
    const char* what = nullptr;
    if (!write_batch(true, what)) return fail("%s: %s", what, strerror(errno));
    return kBsOk;
}

int PageFileBlobStore::after_change(int rc) {
    // Past this many gathered blocks, a change that is whole (never one half done) writes
    // them; a failure leaves them gathered for the next time.
    constexpr long kLazyMaxBlocks = 16384;
    // The kept segments go in first, so that the files never hold a row without the
    // segment naming it.
    const char* what = nullptr;
    if (lazy_ && dbm_lazyblocks(db_) >= kLazyMaxBlocks) (void)write_batch(false, what);
    return rc;
}

// After a writer that did not close cleanly: the runs that records name are the taken
// ones; every other run (left by a killed process) is given back.
bool PageFileBlobStore::rebuild_overflow() {
    rebuilt_map_ = true;
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    std::vector<std::string> keys;
    for (datum k = dbm_firstkey(db_); k.dptr != nullptr; k = dbm_nextkey(db_))
        keys.emplace_back(k.dptr, k.dsize);
    if (dbm_error(db_)) {
        fail("can't read the records to rebuild the overflow map: %s", strerror(errno));
        return false;
    }
    for (auto& k : keys) {
        datum h = dbm_fetch(db_, as_datum(k));
        if (h.dptr == nullptr || h.dsize != static_cast<int>(kHead + kRunRef) ||
            !(h.dptr[0] & kOverflow))
            continue;
        uint64_t len = get_be(h.dptr + 1, 4);
        runs.emplace_back(get_be(h.dptr + kHead, 8),
                          std::max<uint64_t>(1, OverflowFile::blocks_for(len)));
    }
    std::string why;
    if (!ovf_->rebuild(runs, why)) {
        fail("%s", why.c_str());
        return false;
    }
    return true;
}

int PageFileBlobStore::fail(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    error_ = "page-file store " + path_ + ": " + buf;
    damage_ = false;
    dbm_error_log.print("%s\n", error_.c_str());
    return kBsFailed;
}

int PageFileBlobStore::damaged(std::string_view rkey, const char* what) {
    // Record keys are a tag, a digest and the caller's bytes.
    size_t skip = rkey.size() > kTagged ? kTagged : 0;
    int rc = fail("damaged record (%s) for key \"%s\"", what,
                  printable(rkey.data() + skip, rkey.size() - skip).c_str());
    damage_ = true;
    return rc;
}

// Checks the format record, writing it into a store that holds nothing yet.
bool PageFileBlobStore::check_format() {
    datum v = dbm_fetch(db_, as_datum(kFormatKey));
    if (v.dptr == nullptr) {
        if (dbm_error(db_)) {
            fail("can't read the format record: %s", strerror(errno));
            return false;
        }
        datum any = dbm_firstkey(db_);
        if (any.dptr != nullptr || dbm_error(db_)) {
            fail("holds records of an unknown format version (written before version %u)",
                 kFormatVersion);
            return false;
        }
        if (dbm_rdonly(db_)) return true;  // empty and read-only: nothing to read anyway
        std::string rec(kFormatMagic, sizeof kFormatMagic);
        put_u32(rec, kFormatVersion);
        put_u32(rec, crc32(0, rec.data(), rec.size()));
        if (dbm_store(db_, as_datum(kFormatKey), as_datum(rec), DBM_REPLACE) != 0) {
            fail("can't write the format record: %s", strerror(errno));
            return false;
        }
        return true;
    }
    if (v.dsize != 16 || std::memcmp(v.dptr, kFormatMagic, 8) != 0 ||
        get_be(v.dptr + 12, 4) != crc32(0, v.dptr, 12)) {
        fail("the format record is damaged");
        return false;
    }
    uint32_t version = static_cast<uint32_t>(get_be(v.dptr + 8, 4));
    if (version != kFormatVersion) {
        fail("unknown format version %u (this program reads version %u)", version, kFormatVersion);
        return false;
    }
    return true;
}

// ---- records of any size: [flags][length][checksum] then the bytes, or the chunks' id
// ---- and chunk size ----

int PageFileBlobStore::put_record(const std::string& rkey, const std::string& payload, bool is_new) {
    if (payload.size() > UINT32_MAX) return fail("record too large");
    // Remember the run of the record being replaced.
    uint64_t old_block = 0, old_len = 0;
    bool old_run = false;
    datum old = is_new ? datum{nullptr, 0} : dbm_fetch(db_, as_datum(rkey));
    if (old.dptr == nullptr && dbm_error(db_)) return fail("can't read: %s", strerror(errno));
    if (old.dptr != nullptr && old.dsize == static_cast<int>(kHead + kRunRef) &&
        (old.dptr[0] & kOverflow)) {
        old_run = true;
        old_len = get_be(old.dptr + 1, 4);
        old_block = get_be(old.dptr + kHead, 8);
    }

    std::string head(1, '\0');
    put_u32(head, static_cast<uint32_t>(payload.size()));
    put_u32(head, record_sum(rkey, payload.data(), payload.size()));
    uint64_t block = 0;
    bool run = rkey.size() + head.size() + payload.size() > kMaxPair;
    if (!run) {
        head += payload;
    } else {
        std::string why;
        if (!ovf_->put(payload, block, why)) return fail("%s", why.c_str());
        head[0] = static_cast<char>(kOverflow);
        put_u64(head, block);
    }
    if (dbm_store(db_, as_datum(rkey), as_datum(head), DBM_REPLACE) != 0) {
        int e = errno;
        if (run) ovf_->release(block, payload.size());
        return fail("can't write: %s", strerror(e));
    }
    if (old_run) ovf_->release(old_block, old_len);
    return kBsOk;
}

int PageFileBlobStore::get_record(std::string_view rkey, std::string& payload) {
    std::string_view record;
    bool viewed = false;
    int rc = view_record(rkey, payload, record, viewed);
    if (rc == kBsOk && viewed) payload.assign(record);
    return rc;
}

int PageFileBlobStore::view_record(std::string_view rkey, std::string& payload,
                                   std::string_view& record, bool& viewed, long place) {
    viewed = false;
    datum head = place < 0 ? dbm_fetch(db_, as_datum(rkey))
                           : dbm_fetch_placed(db_, as_datum(rkey), place);
    if (head.dptr == nullptr) {
        if (dbm_error(db_)) return fail("can't read: %s", read_failure(db_).c_str());
        return kBsNotFound;
    }
    if (head.dsize < static_cast<int>(kHead)) return damaged(rkey, "short head");
    uint32_t len = static_cast<uint32_t>(get_be(head.dptr + 1, 4));
    uint32_t sum = static_cast<uint32_t>(get_be(head.dptr + 5, 4));
    if (head.dptr[0] & ~kOverflow) return damaged(rkey, "unknown flags");
    if (!(head.dptr[0] & kOverflow)) {
        if (static_cast<size_t>(head.dsize) != kHead + len) return damaged(rkey, "length");
        record = std::string_view(head.dptr + kHead, len);
        viewed = true;
    } else {
        if (head.dsize != static_cast<int>(kHead + kRunRef)) return damaged(rkey, "head size");
        uint64_t block = get_be(head.dptr + kHead, 8);
        std::string why;
        if (!ovf_->get(block, len, payload, why)) return damaged(rkey, why.c_str());
        record = payload;
    }
    if (record_sum(rkey, record.data(), record.size()) != sum) return damaged(rkey, "checksum");
    return kBsOk;
}

int PageFileBlobStore::del_record(const std::string& rkey) {
    datum head = dbm_fetch(db_, as_datum(rkey));
    if (head.dptr == nullptr) {
        if (dbm_error(db_)) return fail("can't read: %s", read_failure(db_).c_str());
        return kBsNotFound;
    }
    bool run = head.dsize == static_cast<int>(kHead + kRunRef) && (head.dptr[0] & kOverflow);
    uint64_t len = run ? get_be(head.dptr + 1, 4) : 0;
    uint64_t block = run ? get_be(head.dptr + kHead, 8) : 0;
    if (dbm_delete(db_, as_datum(rkey)) != 0) return fail("can't delete: %s", strerror(errno));
    if (run) ovf_->release(block, len);
    return kBsOk;
}

// ---- rows: [flags][key2 length, 2 bytes][key2][segment, 4 bytes, flags 2 only][value] ----

int PageFileBlobStore::get_row(Bytes key, Row& row) {
    // The key and the record in buffers kept between calls: a scan reads a row per object.
    tagged_into(read_key_, 'K', key);
    return read_row(read_key_, row);
}

namespace {
// The value of a row's record (see put_row); false when the record is not laid out as one.
bool row_value(std::string_view payload, std::string_view& value) {
    if (payload.size() < 3) return false;
    const char flags = payload[0];
    if (flags != kRowPlain && flags != kRowKey2 && flags != kRowKey2Seg) return false;
    size_t k2len = get_be(payload.data() + 1, 2);
    size_t seglen = flags == kRowKey2Seg ? 4 : 0;
    if (3 + k2len + seglen > payload.size()) return false;
    value = payload.substr(3 + k2len + seglen);
    return true;
}
}  // namespace

int PageFileBlobStore::fetch_view(Bytes key, Bytes& value) {
    return fetch_view(key, value, -1);
}

int PageFileBlobStore::fetch_view(Bytes key, Bytes& value, long place) {
    value = Bytes();
    if (key.size == 0 || key.size > kMaxKey) return kBsNotFound;
    tagged_into(read_key_, 'K', key);
    std::string_view record, v;
    bool viewed = false;
    int rc = view_record(read_key_, read_payload_, record, viewed, place);
    if (rc != kBsOk) return rc;
    if (!row_value(record, v)) return fetch(key, value);  // which tells what is wrong
    value = Bytes(v.data(), v.size());
    return kBsOk;
}

int PageFileBlobStore::read_row(std::string_view rkey, Row& row) {
    std::string& payload = read_payload_;
    int rc = get_record(rkey, payload);
    if (rc != kBsOk) return rc;
    if (payload.size() < 3) return damaged(rkey, "short row");
    char flags = payload[0];
    if (flags != kRowPlain && flags != kRowKey2 && flags != kRowKey2Seg)
        return damaged(rkey, "row flags");
    row.has_key2 = flags != kRowPlain;
    size_t k2len = get_be(payload.data() + 1, 2);
    size_t seglen = flags == kRowKey2Seg ? 4 : 0;
    if (3 + k2len + seglen > payload.size()) return damaged(rkey, "row layout");
    row.key2.assign(payload, 3, k2len);
    row.seg = seglen ? static_cast<uint32_t>(get_be(payload.data() + 3 + k2len, 4)) : kNoSeg;
    row.value.assign(payload, 3 + k2len + seglen, std::string::npos);
    return kBsOk;
}

int PageFileBlobStore::put_row(Bytes key, const Row& row, bool is_new) {
    bool with_seg = row.has_key2 && row.seg != kNoSeg;
    std::string payload(1, row.has_key2 ? (with_seg ? kRowKey2Seg : kRowKey2) : kRowPlain);
    payload.push_back(static_cast<char>((row.key2.size() >> 8) & 0xff));
    payload.push_back(static_cast<char>(row.key2.size() & 0xff));
    payload += row.key2;
    if (with_seg) put_u32(payload, row.seg);
    payload += row.value;
    return put_record(tagged('K', key), payload, is_new);
}

// ---- member segments ----

int PageFileBlobStore::seg_count(Bytes key2, uint32_t& count) {
    count = 0;
    if (keep_members_) {
        KeptCount* kc;
        if (int rc = kept_count(key2, kc); rc != kBsOk) return rc;
        if (!kc->present) return kBsNotFound;
        count = kc->count;
        return kBsOk;
    }
    std::string payload;
    int rc = get_record(tagged('L', key2), payload);
    if (rc != kBsOk) return rc;
    if (payload.size() != 4) return damaged(tagged('L', key2), "segment count");
    count = static_cast<uint32_t>(get_be(payload.data(), 4));
    return kBsOk;
}

int PageFileBlobStore::get_seg(Bytes key2, uint32_t seg, std::vector<std::string>& members) {
    members.clear();
    if (keep_members_) {
        // A kept segment as kept; any other is read from the files and not kept, so that
        // reading the members of many rows holds no more in memory than writing them.
        auto it = kept_segs_.find(seg_key(key2, seg));
        if (it != kept_segs_.end()) {
            members = it->second.members;
            return kBsOk;
        }
    }
    const std::string& rkey = read_key_;
    std::string& payload = read_payload_;
    seg_key_into(read_key_, key2, seg);
    int rc = get_record(rkey, payload);
    if (rc == kBsNotFound) return kBsOk;  // emptied, or never written
    if (rc != kBsOk) return rc;
    for (size_t pos = 0; pos < payload.size();) {
        if (pos + 2 > payload.size()) return damaged(rkey, "segment layout");
        size_t n = get_be(payload.data() + pos, 2);
        if (pos + 2 + n > payload.size()) return damaged(rkey, "segment layout");
        members.emplace_back(payload, pos + 2, n);
        pos += 2 + n;
    }
    return kBsOk;
}

namespace {

std::string seg_payload(const std::vector<std::string>& members) {
    size_t size = 0;
    for (const auto& m : members) size += 2 + m.size();
    std::string payload;
    payload.reserve(size);
    for (const auto& m : members) {
        payload.push_back(static_cast<char>((m.size() >> 8) & 0xff));
        payload.push_back(static_cast<char>(m.size() & 0xff));
        payload += m;
    }
    return payload;
}

}  // namespace

int PageFileBlobStore::put_seg(Bytes key2, uint32_t seg, const std::vector<std::string>& members) {
    if (keep_members_) {
        KeptSeg* ks;
        if (int rc = kept_seg(key2, seg, ks); rc != kBsOk) return rc;
        ks->members = members;
        ks->dirty = true;
        return kBsOk;
    }
    if (members.empty()) {
        int rc = del_record(seg_key(key2, seg));
        return rc == kBsNotFound ? kBsOk : rc;
    }
    return put_record(seg_key(key2, seg), seg_payload(members));
}

// The count of `key2` as kept, read from the files the first time.
int PageFileBlobStore::kept_count(Bytes key2, KeptCount*& kc) {
    std::string rkey = tagged('L', key2);
    auto it = kept_counts_.find(rkey);
    if (it == kept_counts_.end()) {
        KeptCount c;
        std::string payload;
        int rc = get_record(rkey, payload);
        if (rc != kBsOk && rc != kBsNotFound) return rc;
        if (rc == kBsOk) {
            if (payload.size() != 4) return damaged(rkey, "segment count");
            c.count = static_cast<uint32_t>(get_be(payload.data(), 4));
            c.present = true;
        }
        it = kept_counts_.emplace(std::move(rkey), c).first;
    }
    kc = &it->second;
    return kBsOk;
}

// Segment `seg` of `key2` as kept, read from the files the first time.
int PageFileBlobStore::kept_seg(Bytes key2, uint32_t seg, KeptSeg*& ks) {
    std::string rkey = seg_key(key2, seg);
    auto it = kept_segs_.find(rkey);
    if (it == kept_segs_.end()) {
        KeptSeg k;
        bool was = keep_members_;
        keep_members_ = false;
        int rc = get_seg(key2, seg, k.members);
        keep_members_ = was;
        if (rc != kBsOk) return rc;
        it = kept_segs_.emplace(std::move(rkey), std::move(k)).first;
    }
    ks = &it->second;
    return kBsOk;
}

// Writes the changed kept segments and counts; each written one is no longer kept, so a
// failure leaves the rest kept (and read from here) for the next time.
int PageFileBlobStore::write_kept() {
    for (auto it = kept_segs_.begin(); it != kept_segs_.end();) {
        if (it->second.dirty) {
            int rc = it->second.members.empty() ? del_record(it->first)
                                                : put_record(it->first, seg_payload(it->second.members));
            if (rc != kBsOk && rc != kBsNotFound) return rc;
        }
        it = kept_segs_.erase(it);
    }
    for (auto it = kept_counts_.begin(); it != kept_counts_.end();) {
        if (it->second.dirty) {
            std::string n;
            put_u32(n, it->second.count);
            int rc = it->second.present ? put_record(it->first, n) : del_record(it->first);
            if (rc != kBsOk && rc != kBsNotFound) return rc;
        }
        it = kept_counts_.erase(it);
    }
    return kBsOk;
}

// Names `key` in the last segment of `key2`, or in a new one when that is full.
int PageFileBlobStore::add_member(Bytes key2, Bytes key, uint32_t& seg) {
    if (keep_members_) {
        // In place: the kept segment grows by the one key.
        KeptCount* kc;
        KeptSeg* ks = nullptr;
        int rc = kept_count(key2, kc);
        if (rc != kBsOk) return rc;
        uint32_t count = kc->present ? kc->count : 0;
        seg = count ? count - 1 : 0;
        if (count && (rc = kept_seg(key2, seg, ks)) != kBsOk) return rc;
        if (!count || ks->members.size() >= kSegMembers) {
            seg = count;
            if ((rc = kept_seg(key2, seg, ks)) != kBsOk) return rc;
        }
        ks->members.emplace_back(key.view());
        ks->dirty = true;
        if (seg == count) {
            kc->count = count + 1;
            kc->present = true;
            kc->dirty = true;
        }
        return kBsOk;
    }
    uint32_t count = 0;
    int rc = seg_count(key2, count);
    if (rc != kBsOk && rc != kBsNotFound) return rc;
    std::vector<std::string> members;
    seg = count ? count - 1 : 0;
    if (count && (rc = get_seg(key2, seg, members)) != kBsOk) return rc;
    if (!count || members.size() >= kSegMembers) {
        seg = count;
        if ((rc = get_seg(key2, seg, members)) != kBsOk) return rc;
    }
    members.emplace_back(key.view());
    if ((rc = put_seg(key2, seg, members)) != kBsOk) return rc;
    if (seg == count) {
        std::string n;
        put_u32(n, count + 1);
        if ((rc = put_record(tagged('L', key2), n)) != kBsOk) return rc;
    }
    return kBsOk;
}

// Removes `key` from segment `seg` of `key2` (from every segment when it is unknown).
int PageFileBlobStore::remove_member(Bytes key2, Bytes key, uint32_t seg) {
    uint32_t count = 0;
    int rc = seg_count(key2, count);
    if (rc == kBsNotFound) return kBsOk;
    if (rc != kBsOk) return rc;
    uint32_t first = seg == kNoSeg ? 0 : seg;
    uint32_t last = seg == kNoSeg ? count : std::min(seg + 1, count);
    for (uint32_t s = first; s < last; s++) {
        std::vector<std::string> members;
        if ((rc = get_seg(key2, s, members)) != kBsOk) return rc;
        auto end = std::remove(members.begin(), members.end(), key.view());
        if (end == members.end()) continue;
        members.erase(end, members.end());
        if ((rc = put_seg(key2, s, members)) != kBsOk) return rc;
    }
    return kBsOk;
}

int PageFileBlobStore::drop_members(Bytes key2) {
    uint32_t count = 0;
    int rc = seg_count(key2, count);
    if (rc == kBsNotFound) return kBsOk;
    if (rc != kBsOk) return rc;
    if (keep_members_) {
        for (uint32_t s = 0; s < count; s++) kept_segs_[seg_key(key2, s)] = KeptSeg{{}, true};
        KeptCount* kc;
        if ((rc = kept_count(key2, kc)) != kBsOk) return rc;
        *kc = KeptCount{0, false, true};
        return kBsOk;
    }
    for (uint32_t s = 0; s < count; s++) {
        rc = del_record(seg_key(key2, s));
        if (rc != kBsOk && rc != kBsNotFound) return rc;
    }
    rc = del_record(tagged('L', key2));
    return rc == kBsNotFound ? kBsOk : rc;
}

// Every key named under `key2`, each once, in the order they were added.
int PageFileBlobStore::list_members(Bytes key2, std::vector<std::string>& members) {
    members.clear();
    uint32_t count = 0;
    int rc = seg_count(key2, count);
    if (rc != kBsOk) return rc;
    std::vector<std::string>& part = list_part_;
    for (uint32_t s = 0; s < count; s++) {
        if ((rc = get_seg(key2, s, part)) != kBsOk) return rc;
        for (auto& m : part) members.push_back(std::move(m));
    }
    // A key listed twice is kept where it first shows; the set holds views of `members`,
    // which no longer grows, and is kept between calls with its buckets.
    list_seen_.clear();
    list_keep_.assign(members.size(), false);
    size_t kept = 0;
    for (size_t i = 0; i < members.size(); i++) {
        if (!list_seen_.insert(std::string_view(members[i])).second) continue;
        list_keep_[i] = true;
        kept++;
    }
    if (kept != members.size()) {
        size_t to = 0;
        for (size_t i = 0; i < members.size(); i++)
            if (list_keep_[i]) {
                if (to != i) members[to] = std::move(members[i]);
                to++;
            }
        members.resize(to);
    }
    list_seen_.clear();
    return kBsOk;
}

int PageFileBlobStore::store_row(Bytes key, const Bytes* key2, Bytes value, int replace,
                                 bool known_new) {
    if (key.size == 0 || key.null() || key.size > kMaxKey || value.size == 0 || value.null() ||
        (key2 != nullptr) != key2_ ||
        (key2 != nullptr && (key2->size == 0 || key2->null() || key2->size > kMaxKey2))) {
        errno = EINVAL;
        return kBsFailed;
    }
    Row row;
    int rc = known_new ? kBsNotFound : get_row(key, row);
    if (rc == kBsOk) {
        if (!replace) return kBsExists;
        row.value.assign(value.view());  // the row keeps its second key
        return put_row(key, row);
    }
    if (rc != kBsNotFound) return rc;
    row.has_key2 = key2 != nullptr;
    if (row.has_key2) {
        // A segment names the row before the row exists; a listed key without
        // its row (or with another second key) is skipped by every reader.
        row.key2.assign(key2->view());
        if ((rc = add_member(*key2, key, row.seg)) != kBsOk) return rc;
    }
    row.value.assign(value.view());
    return put_row(key, row, true);  // just read: not there
}

int PageFileBlobStore::store(Bytes key, Bytes value, int replace) {
    if (int rc = before_direct_change(); rc != kBsOk) return rc;
    return after_change(store_row(key, nullptr, value, replace));
}

int PageFileBlobStore::store(Bytes key, Bytes key2, Bytes value, int replace) {
    if (int rc = before_direct_change(); rc != kBsOk) return rc;
    return after_change(store_row(key, &key2, value, replace));
}

int PageFileBlobStore::store_new(Bytes key, const Bytes* key2, Bytes value) {
    if (int rc = before_direct_change(); rc != kBsOk) return rc;
    return after_change(store_row(key, key2, value, 1, true));
}

int PageFileBlobStore::fetch(Bytes key, Bytes& value) {
    value = Bytes();
    if (key.size == 0 || key.size > kMaxKey) return kBsNotFound;
    Row& row = read_row_;
    int rc = get_row(key, row);
    if (rc != kBsOk) return rc;
    out_.swap(row.value);
    value = Bytes(out_.data(), out_.size());
    return kBsOk;
}

int PageFileBlobStore::destroy(Bytes key) {
    if (int rc = before_direct_change(); rc != kBsOk) return rc;
    return after_change(destroy_row(key));
}

int PageFileBlobStore::destroy_row(Bytes key) {
    if (key.size == 0 || key.size > kMaxKey) return kBsNotFound;
    Row row;
    int rc = get_row(key, row);
    if (rc != kBsOk) return rc;
    if ((rc = del_record(tagged('K', key))) != kBsOk) return rc;
    if (row.has_key2) remove_member(row.key2, key, row.seg);
    return kBsOk;
}

int PageFileBlobStore::firstkey(Bytes& key) {
    key = Bytes();
    for (datum d = dbm_firstkey(db_); d.dptr != nullptr; d = dbm_nextkey(db_)) {
        if (d.dsize > static_cast<int>(kTagged) && d.dptr[0] == 'K') {
            out_.assign(d.dptr + kTagged, d.dsize - kTagged);
            key = Bytes(out_.data(), out_.size());
            return kBsOk;
        }
    }
    return dbm_error(db_) ? fail("the key walk stopped: %s", read_failure(db_).c_str())
                          : kBsNotFound;
}

int PageFileBlobStore::nextkey(Bytes& key) {
    key = Bytes();
    for (datum d = dbm_nextkey(db_); d.dptr != nullptr; d = dbm_nextkey(db_)) {
        if (d.dsize > static_cast<int>(kTagged) && d.dptr[0] == 'K') {
            out_.assign(d.dptr + kTagged, d.dsize - kTagged);
            key = Bytes(out_.data(), out_.size());
            return kBsOk;
        }
    }
    return dbm_error(db_) ? fail("the key walk stopped: %s", read_failure(db_).c_str())
                          : kBsNotFound;
}

int PageFileBlobStore::next_member_row(Bytes& value) {
    value = Bytes();
    while (walk_next_ < walk_steps_.size()) {
        const WalkStep& w = walk_steps_[walk_next_++];
        // The row's value as a view of its page (valid until the next call), read from the
        // place the listing found for it.
        const std::string_view rkey = std::string_view(walk_keys_).substr(w.at, w.size);
        std::string_view record;
        bool viewed = false;
        int rc = view_record(rkey, read_payload_, record, viewed, w.where);
        if (rc == kBsNotFound) continue;
        if (rc != kBsOk) return rc;
        // Laid out as read_row reads it.
        if (record.size() < 3) return damaged(rkey, "short row");
        const char flags = record[0];
        if (flags != kRowPlain && flags != kRowKey2 && flags != kRowKey2Seg)
            return damaged(rkey, "row flags");
        const size_t k2len = get_be(record.data() + 1, 2);
        const size_t seglen = flags == kRowKey2Seg ? 4 : 0;
        if (3 + k2len + seglen > record.size()) return damaged(rkey, "row layout");
        if (flags == kRowPlain || record.substr(3, k2len) != walk_key2_) continue;
        const std::string_view v = record.substr(3 + k2len + seglen);
        value = Bytes(v.data(), v.size());
        return kBsOk;
    }
    end_walk();
    return kBsNotFound;
}

namespace {
// The rows of a walk whose room is kept for the next; that of a walk over more rows (a
// million children hold a hundred megabytes here) is given back.
constexpr size_t kKeptRows = 4096;
// Gives back the room of `v`.
template <class V>
void give_back(V& v) {
    V().swap(v);
}
}  // namespace

void PageFileBlobStore::end_walk() {
    walk_next_ = 0;
    if (walk_steps_.capacity() > kKeptRows) {
        walk_keys_ = std::string();
        walk_laid_ = std::string();
        walk_rows_ = std::vector<WalkRow>();
        walk_sort_ = std::vector<WalkSort>();
        walk_room_ = std::vector<WalkSort>();
        walk_order_ = std::vector<uint32_t>();
        walk_steps_ = std::vector<WalkStep>();
    } else {
        walk_steps_.clear();
    }
}

int PageFileBlobStore::first_key2_val(Bytes key2, Bytes& value) {
    return first_member_row(key2, value, false);
}

int PageFileBlobStore::first_key2_val_by_page(Bytes key2, Bytes& value) {
    return first_member_row(key2, value, true);
}

// The row keys of every member, each once (where it first shows), in one buffer with
// nothing allocated per member: a walk lists a row per child.
int PageFileBlobStore::first_member_row(Bytes key2, Bytes& value, bool by_page) {
    value = Bytes();
    walk_key2_.assign(key2.view());
    walk_next_ = 0;
    walk_steps_.clear();
    walk_rows_.clear();
    walk_keys_.clear();
    uint32_t count = 0;
    int rc = seg_count(key2, count);
    if (rc != kBsOk) return rc;
    // Room for full segments, taken at once: a large walk that grew its listing step by
    // step would copy it over and over. Room not used is never touched; what a count
    // read from the files asks for is bounded all the same.
    auto room = [](size_t bytes, size_t each) { return std::min(bytes, kWalkRoomMax) / each; };
    walk_rows_.reserve(room(size_t(count) * kSegMembers * sizeof(WalkRow), sizeof(WalkRow)));
    auto add = [&](const char* m, size_t n) {
        uint32_t digest = digest_of(Bytes(m, n));
        walk_rows_.push_back(WalkRow{static_cast<uint32_t>(walk_keys_.size()),
                                     static_cast<uint32_t>(kTagged + n), digest});
        const char head[kTagged] = {'K', static_cast<char>(digest >> 24),
                                    static_cast<char>(digest >> 16),
                                    static_cast<char>(digest >> 8), static_cast<char>(digest)};
        walk_keys_.append(head, kTagged);
        walk_keys_.append(m, n);
    };
    for (uint32_t s = 0; s < count; s++) {
        if (keep_members_) {
            auto it = kept_segs_.find(seg_key(key2, s));
            if (it != kept_segs_.end()) {
                for (const auto& m : it->second.members) add(m.data(), m.size());
                continue;
            }
        }
        const std::string& rkey = read_key_;
        std::string& payload = read_payload_;
        seg_key_into(read_key_, key2, s);
        rc = get_record(rkey, payload);
        if (rc == kBsNotFound) continue;  // emptied, or never written
        if (rc != kBsOk) return rc;
        // The keys of the segments to come as long as this one's, with their tags.
        if (walk_keys_.empty())
            walk_keys_.reserve(room(size_t(count - s) * (payload.size() + kSegMembers * 3), 1));
        for (size_t pos = 0; pos < payload.size();) {
            if (pos + 2 > payload.size()) return damaged(rkey, "segment layout");
            size_t n = get_be(payload.data() + pos, 2);
            if (pos + 2 + n > payload.size()) return damaged(rkey, "segment layout");
            add(payload.data() + pos + 2, n);
            pos += 2 + n;
        }
    }
    const std::string_view keys(walk_keys_);
    auto key_of = [&](uint32_t i) { return keys.substr(walk_rows_[i].at, walk_rows_[i].size); };
    // Grouped by page (or, not by page, by digest), in the order added within a group: a
    // key listed twice has one page and one digest, so is found within its group, and is
    // kept where it first shows. Sorted on numbers alone, so that the sort does not go
    // to the keys.
    std::vector<WalkSort>& order = walk_sort_;
    order.clear();
    order.reserve(walk_rows_.size());
    for (uint32_t i = 0; i < walk_rows_.size(); i++) {
        const WalkRow& w = walk_rows_[i];
        long group =
            by_page ? dbm_fplace(db_, datum{walk_keys_.data() + w.at, static_cast<int>(w.size)})
                    : static_cast<long>(w.digest);
        order.push_back(WalkSort{group, i, w.digest});
    }
    // Stable: within a group, in the order added.
    sort_by_number(order, [](const WalkSort& w) { return w.group; }, walk_room_);
    // A large walk gives back what it no longer needs before the steps and keys below
    // take room, and keeps only those.
    const bool large = order.size() > kKeptRows;
    if (large) give_back(walk_room_);
    size_t kept = 0, group_start = 0;
    for (size_t i = 0; i < order.size(); i++) {
        if (kept > group_start && order[kept - 1].group != order[i].group) group_start = kept;
        bool twice = false;
        for (size_t j = group_start; j < kept && !twice; j++)
            twice = order[j].group == order[i].group && order[j].digest == order[i].digest &&
                    key_of(order[j].place) == key_of(order[i].place);
        if (!twice) order[kept++] = order[i];
    }
    order.resize(kept);
    walk_steps_.reserve(order.size());
    if (!by_page) {
        // In the order they were added.
        walk_order_.clear();
        walk_order_.reserve(kept);
        for (const WalkSort& w : order) walk_order_.push_back(w.place);
        std::sort(walk_order_.begin(), walk_order_.end());
        for (uint32_t i : walk_order_)
            walk_steps_.push_back(WalkStep{walk_rows_[i].at, walk_rows_[i].size, i, -1});
    } else {
        // The keys laid out again in the order they are read, so that reading them goes
        // through memory in order too; each with its place, so that it is not looked up
        // again.
        std::string& laid = walk_laid_;
        laid.clear();
        laid.reserve(walk_keys_.size());
        for (const WalkSort& o : order) {
            const WalkRow& w = walk_rows_[o.place];
            walk_steps_.push_back(
                WalkStep{static_cast<uint32_t>(laid.size()), w.size, o.place, o.group});
            laid.append(walk_keys_, w.at, w.size);
        }
        walk_keys_.swap(laid);
    }
    if (large) {
        give_back(walk_laid_);
        give_back(walk_sort_);
        give_back(walk_order_);
        give_back(walk_rows_);
    }
    return next_member_row(value);
}

long PageFileBlobStore::walk_place() const {
    return walk_next_ == 0 || walk_next_ > walk_steps_.size() ? -1
                                                              : walk_steps_[walk_next_ - 1].place;
}

long PageFileBlobStore::order_of(Bytes key) {
    tagged_into(order_key_, 'K', key);
    return dbm_fplace(db_, as_datum(order_key_));
}

int PageFileBlobStore::next_key2_val(Bytes& value) {
    return next_member_row(value);
}

int PageFileBlobStore::row_exists(Bytes key2) {
    uint32_t count = 0;
    int rc = seg_count(key2, count);
    if (rc == kBsNotFound) return 0;
    if (rc != kBsOk) return rc;
    // Segment by segment: the first live row answers.
    std::vector<std::string> members;
    for (uint32_t s = 0; s < count; s++) {
        if ((rc = get_seg(key2, s, members)) != kBsOk) return rc;
        for (const auto& m : members) {
            Row row;
            rc = get_row(m, row);
            if (rc == kBsOk && row.has_key2 && row.key2 == key2.view()) return 1;
            if (rc != kBsOk && rc != kBsNotFound) return rc;
        }
    }
    return 0;
}

int PageFileBlobStore::destroy_key2(Bytes key2) {
    if (int rc = before_direct_change(); rc != kBsOk) return rc;
    return after_change(destroy_rows_of(key2));
}

int PageFileBlobStore::destroy_rows_of(Bytes key2) {
    std::vector<std::string> members;
    int rc = list_members(key2, members);
    if (rc != kBsOk) return rc;
    bool removed = false;
    for (const auto& m : members) {
        Row row;
        rc = get_row(m, row);
        if (rc == kBsNotFound) continue;
        if (rc != kBsOk) return rc;
        if (!row.has_key2 || row.key2 != key2.view()) continue;
        if ((rc = del_record(tagged('K', m))) != kBsOk) return rc;
        removed = true;
    }
    if ((rc = drop_members(key2)) != kBsOk) return rc;
    return removed ? kBsOk : kBsNotFound;
}

}  // namespace vxbs
