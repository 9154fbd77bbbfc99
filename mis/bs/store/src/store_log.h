// The write-ahead log of the page-file stores of one folder: ".vx_wal".
//
// A transaction's changes reach the page files only after its record is durable in the
// log (no page of an unfinished transaction is ever written), so the record is its commit
// point: one append and one sync per commit, whatever the number of stores and rows. The
// page files are synced at checkpoints, after which the log starts again empty.
//
// The file: a header (format and version), then records, each
//   magic, length, checksum of the length, body, checksum of the body
// and a body is a kind byte and the transaction's gtid, then for the kinds that carry
// changes, per store (its name in the folder and whether its rows have a second key) the
// changes in order: a row stored, a row removed, every row of a second key removed.
// Kinds: 'C' committed changes; 'P' prepared changes of a transaction with several
// durable participants (committed when the folder's decision names it, or when its 'M'
// record follows); 'M' the mark that a prepared transaction committed.
//
// Recovery (at the first open of the folder in a process) replays the changes of every
// committed transaction in order onto the page files (each change sets a row or removes
// rows, so replaying what is there already changes nothing), syncs them and empties the
// log. A record cut short at the end of the file (a kill or power loss in its append) is
// ignored; a damaged record with more after it is refused, leaving every file as it is.
// When the log holds committed records only, 512 KiB or more, the replayed changes are not
// written at the open: they stay gathered in the stores replayed (take_replayed hands each
// to its opener), and the log keeps its records (a record cut short cut off), the later
// ones appended after them, until its next checkpoint has every store write them. A
// restart so does the work of reading the log, not that of writing the pages again; a
// kill before that checkpoint replays the same records again.
//
// With syncing on, the file is grown ahead of its records in steps of zeros (make_room), so
// that a record is written over blocks the file already holds: its sync then writes the
// record alone, not also the file's new size. A reader takes the zeros after the last
// record for the end of the log, and a last record whose end and everything after it are
// zeros for one cut short (its write never finished): the same file an appending writer
// leaves, read the same way.
//
// Commits that wait for the disk together share one sync (group commit): a commit that
// finds a sync running waits for it, and the next sync covers every record appended
// meanwhile. A caller that must not block (the engine's one thread) hands the sync to the
// log's own thread instead (sync_later) and learns from the notice after each sync which
// records are durable: the commits of every association that arrive meanwhile share it.
// Such a caller that finds nothing else to do and no sync running syncs on its own thread
// instead (sync_here): one commit alone then costs no hand-over to the log's thread and
// back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vxbs {

class PageFileBlobStore;

class StoreLog {
  public:
    // One change of a row.
    struct Change {
        char kind = 'S';  // 'S' stored, 'D' removed, 'K' every row of key2 removed
        bool with_key2 = false;
        std::string key, key2, value;
    };
    struct StoreChanges {
        std::string store;  // the store's name in the folder
        bool has_key2 = false;
        std::vector<Change> changes;
        // When set, the changes are read from there instead (a transaction's own list,
        // encoded where it is rather than copied); it must outlive the encode.
        const std::vector<Change>* held = nullptr;
        const std::vector<Change>& list() const { return held ? *held : changes; }
    };

    // The log of folder dir, opened (and recovered) by the first user in this process.
    // Null, with the reason in err, when it cannot be read or recovered (the files stay as
    // they are for the next open).
    static std::shared_ptr<StoreLog> open(const std::string& dir, std::string& err);
    ~StoreLog();

    const std::string& folder() const { return dir_; }
    const std::string& path() const { return path_; }

    // The checksum of the records (FNV-1a), also that of the undo files of before.
    static uint32_t checksum(const char* p, size_t n);

    // The body of a record.
    static std::string encode(char kind, const std::string& gtid,
                              const std::vector<StoreChanges>& stores);

    // Appends a record; `end` is where it ends, to give sync_to. On failure what went in
    // is cut off again (false, errno set).
    bool append(const std::string& body, uint64_t& end);
    // Makes every record up to end durable (when syncing is on). A commit that arrives
    // while a sync runs waits for it and then shares the next one. False when the sync
    // failed: the records it was to make durable are cut off (their commits failed).
    bool sync_to(uint64_t end);
    // Makes every record up to end durable on the calling thread unless a sync runs now
    // (false: the caller hands them to the log's thread instead). True when they are
    // durable or were lost to a failed sync (lost set). Nobody is told (no notice): the
    // caller applies what is settled itself.
    bool sync_here(uint64_t end, bool& lost);
    // Starts the disk's write of the records not yet durable, without waiting for it (when
    // syncing is on and no sync runs): the sync that follows finds them written or on their
    // way and waits for the disk's flush alone. For a commit that will sync by itself with
    // work still to do before its sync; commits synced together gain nothing from it (a
    // page appended to while its write runs is written again).
    void write_ahead();
    // Has the log's thread (started at the first call) make every record up to end
    // durable, without waiting; the notice runs on that thread after each sync.
    void sync_later(uint64_t end);
    // Whether the records up to end are durable (true), not yet (false), or were lost
    // to a failed sync (true, with lost set).
    bool settled(uint64_t end, bool& lost);
    // Called after each sync of a log whose thread has records to sync, whatever its
    // result: from the log's thread after its own syncs, and from the caller of sync_to
    // after the others (set once, before any sync_later; it must be safe to call from any
    // thread). Returns the one set before.
    using Notice = void (*)();
    static Notice set_notice(Notice notice);

    // Prepared records whose changes are not yet applied: no checkpoint may drop them.
    void hold() { ++held_; }
    void unhold() { --held_; }
    // Bytes in the log.
    uint64_t size();
    // Empties the log once the caller has synced every store of the folder: false when
    // it cannot (it stays, and is replayed at the next open).
    bool checkpoint();

    // For tests: the number of syncs the log made, and a function run in place of each
    // sync's first step (to hold a sync while other commits arrive).
    uint64_t syncs();
    void set_sync_hook(std::function<void()> hook) { hook_ = std::move(hook); }
    // Commits waiting for a sync to end.
    int waiting();

    // Whether the log at path still holds a prepared record of one of gtids without
    // its mark (the decision of such a transaction must stay).
    static bool holds_prepared(const std::string& path, const std::vector<std::string>& gtids);

    // The store (its name in the folder) as the open replayed the log into it, its changes
    // gathered in memory (PageFileBlobStore::set_lazy), handed over once; null when the
    // open replayed nothing into it or wrote what it replayed.
    std::unique_ptr<PageFileBlobStore> take_replayed(const std::string& store);

    // The committed changes of store (its name in the folder) that the open could not
    // write into the page files (a full disk), in order, handed over once: the store
    // keeps them in memory for its reads until its page files take them.
    std::vector<Change> take_unreplayed(const std::string& store);

  private:
    StoreLog(std::string dir, int fd);
    bool recover(std::string& err);
    bool replay_later(std::map<std::string, std::vector<Change>> changes, uint64_t end,
                      const std::string& why);
    // Makes the file hold at least `need` bytes, with zeros after its records (mu_ held).
    void make_room(uint64_t need);

    std::string dir_, path_;
    int fd_;
    std::mutex mu_;
    std::condition_variable cv_;         // a sync ended (for the callers of sync_to)
    std::condition_variable thread_cv_;  // the log's thread has work (or is to stop)
    bool lost(uint64_t end) const;
    // Syncs what is written (mu_ held, no sync running); false when it failed.
    bool sync_now(std::unique_lock<std::mutex>& l);
    void run_syncs();

    // Positions count every byte ever appended (they go on across checkpoints); the file
    // holds what was appended since the last one.
    uint64_t written_ = 0;   // end of the records appended
    uint64_t durable_ = 0;   // end of the records known durable
    uint64_t file_end_ = 0;  // where the records in the file end
    uint64_t alloc_end_ = 0;  // the size of the file: zeros follow the records up to it
    std::vector<std::pair<uint64_t, uint64_t>> lost_;  // cut off by failed syncs
    bool syncing_ = false;
    bool broken_ = false;  // a failed append could not be cut off: no more commits
    int waiting_ = 0;
    int held_ = 0;
    uint64_t syncs_ = 0;
    std::function<void()> hook_;
    std::map<std::string, std::vector<Change>> unreplayed_;  // see take_unreplayed
    std::map<std::string, std::unique_ptr<PageFileBlobStore>> replayed_;  // see take_replayed
    // The log's thread and the end it is to make durable.
    std::thread syncer_;
    uint64_t wanted_ = 0;
    bool stop_ = false;
};

}  // namespace vxbs
