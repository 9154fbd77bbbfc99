// Blob rows of any size kept in a page-file store.
//
// A page holds pairs of at most about a thousand bytes, so rows are laid out
// over several pairs, each small enough that two pairs of one hash still
// share a page, and values too large for that go to the overflow file
// "<path>.ovf" (runs of 256-byte blocks, out of the hashed pages):
//   "K" key          the row head: flags, value length, checksum, and either
//                    the row inline or the first block of its run in the
//                    overflow file (like "L" and "S", the tag is followed by a
//                    4-byte digest of what comes after it);
//   "L" key2         the number of member segments of that second key;
//   "S" n key2       segment n: the keys of up to 64 rows that carry that
//                    second key, kept like a row. A row names its segment, so
//                    adding or removing one row touches one segment only.
//   "V"              the format record: magic, format version, checksum.
//   "K" (no key)     the stamp of the last batch of records written whole (set_lazy):
//                    magic, number, random word, CRC-32. Under the row tag with an empty
//                    key, which no row has and every key walk passes by, so that a
//                    program of before reads the store as it did.
// A change writes a new run before the head that names it and gives the old
// run back after it, so a killed process leaves at worst runs nothing names;
// the next open for writing finds them (the overflow map was not closed
// cleanly) and gives them back: from the copy of the map kept with the stamp of the
// records' last batch when the records carry that stamp (overflow.h), else by reading
// every record.
//
// Every head carries a CRC-32 of its key and its whole value (inline or chunked): a
// damaged record is refused (kBsFailed, with last_error() naming the store and the
// key) and never handed out as a value. A store of another format version (or of the
// format before it had one) is refused at open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bs/BlobKV.h"
#include "bs/dbm.h"

namespace vxbs {

class OverflowFile;

class PageFileBlobStore : public BlobKV {
  public:
    static constexpr size_t kMaxKey = 240;
    static constexpr size_t kMaxKey2 = 200;

    // Opens (creating when flags ask for it) the store at path ("<path>.dir",
    // "<path>.pag"...). Null with errno set on failure (EPROTO: a store of an unknown
    // format version, or a damaged format record; the reason is on the dbm_error
    // debug category).
    static std::unique_ptr<PageFileBlobStore> open(const char* path, int flags, int mode,
                                                   bool with_key2);
    ~PageFileBlobStore() override;

    bool has_key2() const override { return key2_; }
    int store(Bytes key, Bytes value, int replace) override;
    int store(Bytes key, Bytes key2, Bytes value, int replace) override;
    // Stores a row the caller knows the files do not hold (a writer that holds the key
    // and found no row of it), without looking for one first. key2 as for store: null for
    // a store without second keys.
    int store_new(Bytes key, const Bytes* key2, Bytes value);
    int fetch(Bytes key, Bytes& value) override;
    // The same value as fetch, where it can be a view of the page's bytes: valid only until
    // the next call of any kind on this store.
    int fetch_view(Bytes key, Bytes& value);
    // The same from the place order_of told for the key: the page of that place is read
    // without hashing the key or walking the directory again while the place still holds
    // (see dbm_fetch_placed).
    int fetch_view(Bytes key, Bytes& value, long place);
    int destroy(Bytes key) override;
    int firstkey(Bytes& key) override;
    int nextkey(Bytes& key) override;
    int first_key2_val(Bytes key2, Bytes& value) override;
    // The same walk reading the rows in the order of their pages, not in the order they
    // were added: rows sharing a page are read with one read of it, and the page files
    // from their start to their end. walk_place tells where each stands in the other order.
    int first_key2_val_by_page(Bytes key2, Bytes& value);
    int next_key2_val(Bytes& value) override;
    int row_exists(Bytes key2) override;
    int destroy_key2(Bytes key2) override;

    DBM* dbm() const { return db_; }
    const std::string& path() const { return path_; }
    // The last failure: the store, what failed and, for damage, the key.
    const std::string& last_error() const { return error_; }
    // Whether the last failure was a damaged record (not a failed call).
    bool last_damaged() const { return damage_; }
    // With on, sync() makes the changes durable and splits are synced as they happen.
    void set_sync(bool on);
    // With on, the written blocks gather in memory (dbm_setlazy) and reach the files,
    // whole, at sync() or once enough gathered, after a change that is whole: for a store
    // whose changes since its last sync a write-ahead log holds. Overflow runs given back
    // stay taken until then. Each such batch carries a new stamp and leaves the copy of
    // the overflow map that the next open after a kill takes instead of reading every
    // record.
    void set_lazy(bool on);
    // With on, the member segments that changes touch are kept in memory and written, each
    // once, before the gathered blocks are written (sync(), or once enough gathered) and
    // when turned off: a run of new rows of one second key rewrites its last segment once
    // instead of once a row. Readers of this object see the kept segments; a segment
    // only read is not kept. For a replay of many changes, and for the commits of a store
    // whose page files are written in batches; only with set_lazy on. Turning it off
    // returns what writing them did.
    int set_kept_members(bool on);
    // Makes every change so far durable (when sync is on; writes buffers otherwise).
    int sync();
    // The page-file key of the head of row `key`.
    static std::string row_key(Bytes key);
    // Where the row `key` lies in the page files, as a number: rows read in the ascending
    // order of their numbers read the files from start to end, and rows of one number
    // share a page. A row read between two calls may move (a split), so the number orders
    // reads and speeds up fetch_view; it names nothing.
    long order_of(Bytes key);
    // The place of the row the walk handed out last among those listed, in the order they
    // were added (from 0; -1 before any).
    long walk_place() const;
    // The rows the walk begun last lists (those not there any more among them).
    size_t walk_size() const { return walk_steps_.size(); }
    // Whether this open read every record to rebuild the overflow map (a writer before
    // did not close, and no copy of the map matched the records).
    bool rebuilt_map() const { return rebuilt_map_; }

  private:
    struct Row {
        bool has_key2 = false;
        std::string key2;
        uint32_t seg = UINT32_MAX;  // the member segment naming the row; unknown: UINT32_MAX
        std::string value;
    };

    PageFileBlobStore(DBM* db, bool with_key2, std::string path);

    bool check_format();
    bool rebuild_overflow();
    // Reads the stamp record (none or damaged: a zero stamp, which no copy carries).
    void read_stamp();
    // Writes the next stamp record (gathered with the batch when lazy); its number in
    // `next`.
    bool stamp_batch(uint64_t& next);
    // Writes the gathered blocks (kept segments first) under a new stamp, and the copy of
    // the overflow map for them; with `sync`, durably. False with the step that failed in
    // `what` (errno set).
    bool write_batch(bool sync, const char*& what);
    // Before the first change written straight to the files (not lazy): a new stamp,
    // durable first, so that no copy of the overflow map matches the files any more.
    int before_direct_change();
    int fail(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    int damaged(std::string_view rkey, const char* what);

    // is_new: the caller just found no record under rkey (there is no old run to give back).
    int put_record(const std::string& rkey, const std::string& payload, bool is_new = false);
    int get_record(std::string_view rkey, std::string& payload);
    // The same record as a view of the page's bytes (valid until the next call on db_);
    // false in `viewed` when it lies outside the pages (payload then holds it).
    int view_record(std::string_view rkey, std::string& payload, std::string_view& record,
                    bool& viewed, long place = -1);
    int del_record(const std::string& rkey);
    int get_row(Bytes key, Row& row);
    int read_row(std::string_view rkey, Row& row);  // by the row's record key
    int put_row(Bytes key, const Row& row, bool is_new = false);
    int list_members(Bytes key2, std::vector<std::string>& members);
    int seg_count(Bytes key2, uint32_t& count);
    int get_seg(Bytes key2, uint32_t seg, std::vector<std::string>& members);
    int put_seg(Bytes key2, uint32_t seg, const std::vector<std::string>& members);
    int add_member(Bytes key2, Bytes key, uint32_t& seg);
    int remove_member(Bytes key2, Bytes key, uint32_t seg);
    int drop_members(Bytes key2);
    int next_member_row(Bytes& value);
    int first_member_row(Bytes key2, Bytes& value, bool by_page);
    void end_walk();
    int store_row(Bytes key, const Bytes* key2, Bytes value, int replace, bool known_new = false);
    int destroy_row(Bytes key);
    int destroy_rows_of(Bytes key2);
    // Writes the gathered blocks once enough gathered; rc passes through.
    int after_change(int rc);
    // The kept member segments (set_kept_members).
    struct KeptSeg {
        std::vector<std::string> members;  // none: the segment record is removed
        bool dirty = false;
    };
    struct KeptCount {
        uint32_t count = 0;
        bool present = false;  // whether the count record is there
        bool dirty = false;
    };
    int kept_count(Bytes key2, KeptCount*& kc);
    int kept_seg(Bytes key2, uint32_t seg, KeptSeg*& ks);
    int write_kept();

    DBM* db_;
    bool key2_;
    std::unique_ptr<OverflowFile> ovf_;
    std::string path_;
    std::string error_;
    bool damage_ = false;
    bool lazy_ = false;
    bool keep_members_ = false;
    bool writable_ = false;
    bool direct_stamped_ = false;  // before_direct_change wrote its stamp
    // The stamp of the records in the files, and whether this writer wrote it with a batch
    // (the files changed by nothing else since).
    uint64_t stamp_number_ = 0, stamp_nonce_ = 0;
    bool stamp_ours_ = false;
    bool rebuilt_map_ = false;
    uint64_t nonce_ = 0;  // this writer's random word
    std::unordered_map<std::string, KeptSeg> kept_segs_;      // by segment record key
    std::unordered_map<std::string, KeptCount> kept_counts_;  // by count record key
    std::string out_;  // bytes handed back to the caller
    // The listing of rows by second key.
    std::string walk_key2_;
    // Its rows: their record keys one after the other in walk_keys_, each listed in
    // walk_rows_ (in the order added), and each once in walk_steps_ in the order walked.
    // Kept between walks with their room when small (end_walk).
    struct WalkRow {
        uint32_t at, size;  // in walk_keys_
        uint32_t digest;    // of the member's key
    };
    struct WalkSort {
        long group;  // the row's page, or its digest
        uint32_t place, digest;
    };
    struct WalkStep {
        uint32_t at, size;  // in walk_keys_
        uint32_t place;     // in walk_rows_
        long where;         // the row's place in the files (dbm_fplace); -1 when not known
    };
    std::string walk_keys_, walk_laid_;
    std::vector<WalkRow> walk_rows_;
    std::vector<WalkSort> walk_sort_, walk_room_;
    std::vector<uint32_t> walk_order_;
    std::vector<WalkStep> walk_steps_;
    size_t walk_next_ = 0;
    std::string order_key_;
    Row read_row_;  // the row of fetch and of the listing by second key
    // Buffers of the readers (get_row, get_seg, list_members), kept between calls.
    std::string read_key_, read_payload_;
    std::vector<std::string> list_part_;
    std::unordered_set<std::string_view> list_seen_;
    std::vector<bool> list_keep_;
};

}  // namespace vxbs
