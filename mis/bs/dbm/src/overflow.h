// The overflow file of a page-file blob store: values too large for a page are kept
// whole in "<name>.ovf", in runs of 256-byte blocks, out of the hashed pages (which
// would spread them over sparse pages). "<name>.ovm" holds which blocks are taken: a
// header (magic, version, clean flag, checksum) and one bit per block.
//
// A run is taken (and its bits written) before the value is written and before the
// record that names it; it is given back after that record changed. A killed process
// so leaves at worst runs taken that nothing names; the clean flag, cleared while the
// store is open for writing, makes the next open rebuild the map from the records that
// name runs (rebuild), which gives them back.
//
// Rebuilding reads every record of the store. To spare it, a store that writes its
// records in whole batches (PageFileBlobStore::set_lazy) keeps after each batch a copy of
// the map as it then stood, "<name>.ovc": the runs the records of that batch's state name,
// no more, under the stamp the batch wrote into the records (its generation). After a
// writer that did not close, an open whose records carry the copy's stamp takes the copy
// as the map (adopt_checkpoint): what was taken after that batch is named by nothing in
// the files. A copy that is missing, damaged, of another version or of another stamp is
// not used: the map is rebuilt from the records as before.
//
// The copy: magic "VXOVFCKP", version, the stamp (two 64-bit words), the length of the
// bits, an FNV-1a checksum of everything else, then the bits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxbs {

class OverflowFile {
  public:
    static constexpr uint64_t kBlock = 256;

    ~OverflowFile();
    // Opens (creating for writing) the files of `base`. needs_rebuild() tells whether
    // the last writer did not close cleanly. False with errno and a reason on failure.
    bool open(const std::string& base, bool writable, int mode, std::string& why);
    bool needs_rebuild() const { return unclean_; }
    // Replaces the map by the runs named by the records (block, count pairs).
    bool rebuild(const std::vector<std::pair<uint64_t, uint64_t>>& runs, std::string& why);
    // The stamp of a batch of records: a number that grows with each batch and a word
    // drawn at random per writer, so that the copy of another history never matches.
    struct Stamp {
        uint64_t number = 0, nonce = 0;
        bool operator==(const Stamp& o) const { return number == o.number && nonce == o.nonce; }
    };
    // Writes the copy of the map for the batch stamped `stamp`, whose records are all in
    // the files: false when it cannot (the copy is then removed; the next unclean open
    // rebuilds).
    bool write_checkpoint(const Stamp& stamp);
    // Takes the copy as the map when it is whole and carries `stamp` (the stamp of the
    // records in the files), writing it as the map; false, with the reason, otherwise
    // (the caller rebuilds).
    bool adopt_checkpoint(const Stamp& stamp, std::string& why);
    // Removes the copy: the files are about to change outside stamped batches.
    void drop_checkpoint();
    // Marks the store open for writing (clean 0) or closed cleanly (clean 1).
    bool set_clean(bool clean);

    // Takes a run for `size` bytes and writes them; the run's first block.
    bool put(const std::string& bytes, uint64_t& block, std::string& why);
    bool get(uint64_t block, uint64_t size, std::string& out, std::string& why);
    // Gives a run back (or, while releases are held, once they are let go).
    bool release(uint64_t block, uint64_t size);
    // While on, runs given back stay taken until release_held: the page files may still
    // hold, as a kill would leave them, the record that names such a run.
    void hold_releases(bool on) { hold_ = on; }
    bool release_held();
    bool has_held() const { return !held_.empty(); }
    static uint64_t blocks_for(uint64_t size) { return (size + kBlock - 1) / kBlock; }

    // Makes the data and the map durable (with sync on; otherwise nothing is synced).
    bool sync();
    void set_sync(bool on) { sync_ = on; }
    bool is_open() const { return data_fd_ >= 0; }

  private:
    bool taken(uint64_t b) const { return b < bits_ && (map_[b / 8] >> (b % 8)) & 1; }
    void mark(uint64_t block, uint64_t n, bool on);
    bool write_map(uint64_t block, uint64_t n);
    bool write_header();
    // Writes the whole map in memory as the map file, durable before it is called clean.
    bool write_whole(std::string& why);
    uint64_t find_free(uint64_t n);

    std::string base_;
    int mode_ = 0600;  // the mode the store was opened with (the copy's when the map's is unknown)
    int data_fd_ = -1, map_fd_ = -1;
    std::vector<unsigned char> map_;
    uint64_t bits_ = 0;  // blocks the map covers
    uint64_t next_ = 0;  // where the search for a free run starts
    bool unclean_ = false, clean_on_disk_ = false, writable_ = false, sync_ = false;
    // Written since the last sync (what an earlier writer left counts as written).
    bool data_unsynced_ = true, map_unsynced_ = true;
    bool hold_ = false;
    std::vector<std::pair<uint64_t, uint64_t>> held_;  // block, size
};

}  // namespace vxbs
