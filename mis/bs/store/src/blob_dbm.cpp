// The "DBM" back end: blob rows in page files, with transactions.
//
// Auto-commit mode writes each row at once. In transaction mode a write first joins
// the current transaction and takes the row for it (another transaction's write of the
// same row is refused until the first one ends); the change is kept with the
// transaction, and every read of the store sees it from then on. The page files are not
// touched before the commit: commit writes the changes of every store of the transaction
// as one record to the write-ahead log of the stores' folder (StoreLog) and syncs it, the
// commit point, and then applies them to the page files. Abort forgets them.
//
// A transaction with more than one participant (the logs of several folders, or a store
// and a database branch) writes its changes as a prepared record before the transaction
// manager records its decision (PxactLog), and a mark after it. Opening the first store of
// a folder replays the log: committed records, and prepared ones whose decision says
// committed. So after a crash the stores hold exactly the committed transactions, whole.
//
// With deferred syncs (mis/PxactDurable.h, the engine's one thread) a commit of one folder
// appends its record and hands the sync to the log's thread once the engine's dispatch
// passes that made commits have run (sync_after_pass), or, when it was the only commit of
// those passes and the log's thread is not syncing, syncs it there and then (the engine
// has nothing else to do meanwhile): the transaction stays with
// its changes (every read sees them) until the sync is done, and its changes then reach
// the page files. A later transaction that needs one of its rows, a change outside
// transactions to one of them, a checkpoint and the closing of a store wait for the sync
// instead. A sync that fails after commits were taken stops the process: its replies were
// never sent, and the next start recovers the stores as the log left them.
//
// Undo files ("<path>.undo.<gtid>") of an earlier version of this back end, left by a
// killed process, are still finished at open: deleted when the decision log names their
// transaction as committed, rolled back otherwise.
//
// Each row is kept with its own key and second key in front of the value, so that the
// rows of a second key can be listed with their keys.
#include <dirent.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bs/PageFileBlobStore.h"
#include "mis/BlobBackingStore.h"
#include "mis/PxactDurable.h"
#include "mis/PxactLog.h"
#include "pmi/Debug.h"
#include "pmi/Scheduler.h"
#include "store_log.h"

extern Debug bsblob_error;
extern Debug store_error;

namespace {

using vxbs::Bytes;
using vxbs::PageFileBlobStore;

constexpr uint32_t kUndoMagic = 0x556e446f;  // "UnDo"
// The first bytes of an undo file: its format and version.
const char kUndoHeader[8] = {'V', 'X', 'U', 'N', 'D', 'O', '\0', '\1'};

void put_u32(std::string& s, uint32_t v) {
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    s.append(b, 4);
}

bool get_u32(std::string_view s, size_t& pos, uint32_t& v) {
    if (s.size() < pos + 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
    v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    pos += 4;
    return true;
}

// Past a length-prefixed field; its bytes in `out` when asked.
bool get_bytes(std::string_view s, size_t& pos, std::string* out) {
    uint32_t n;
    if (!get_u32(s, pos, n) || s.size() - pos < n) return false;
    if (out) out->assign(s.substr(pos, n));
    pos += n;
    return true;
}

using vxbs::StoreLog;
uint32_t checksum(const char* p, size_t n) {
    return StoreLog::checksum(p, n);
}

// A stored row: key, second key, value.
struct Envelope {
    std::string key, key2, value;
    std::string encode() const {
        std::string s;
        put_u32(s, static_cast<uint32_t>(key.size()));
        s += key;
        put_u32(s, static_cast<uint32_t>(key2.size()));
        s += key2;
        s += value;
        return s;
    }
    bool decode(std::string_view s) { return decode(s, &key, &key2, value); }
    // The fields asked for (null: skipped) into the strings given, whose room is reused.
    static bool decode(std::string_view s, std::string* key, std::string* key2,
                       std::string& value) {
        size_t pos = 0;
        if (!get_bytes(s, pos, key) || !get_bytes(s, pos, key2)) return false;
        value.assign(s.substr(pos));
        return true;
    }
};

std::string str(const BlobDatum& d) {
    return d.dptr ? std::string(reinterpret_cast<const char*>(d.dptr), d.dsize) : std::string();
}

class BlobDbm;
std::set<BlobDbm*>& live() {
    static auto* s = new std::set<BlobDbm*>();
    return *s;
}

class BlobDbm : public BlobDB {
  public:
    BlobDbm(std::unique_ptr<PageFileBlobStore> kv, std::string path, BackingStore& bs,
            std::shared_ptr<vxbs::StoreLog> log)
        : BlobDB(&bs),
          kv_(std::move(kv)),
          path_(std::move(path)),
          log_(std::move(log)),
          part_(PxactLog::log_part(log_->path())) {
        live().insert(this);
    }
    ~BlobDbm() override {
        // Commits waiting for their sync are finished first.
        finish_deferred(nullptr);
        // Committed changes the page files refused so far get one more try.
        bool all_in = finish_stuck();
        // Work of transactions still open is forgotten (it never reached the page files).
        std::vector<std::string> open;
        for (auto& t : xacts_) open.push_back(t.first);
        for (auto& x : open) rollback(x);
        // What this store applied is made durable now: the log may be emptied without it.
        // When it cannot be, the log stays for the next open to apply again.
        if (!all_in || kv_->sync() != vxbs::kBsOk) log_->hold();
        live().erase(this);
    }

    // Finishes what a killed process of an earlier version left for this store: undo
    // files of committed transactions are deleted, the others rolled back. False (files
    // left for the next open) when that cannot be done now, for example on a full disk.
    bool recover() {
        std::string dir = dir_of(path_), base = path_.substr(path_.rfind('/') + 1);
        std::string prefix = base + ".undo.";
        std::vector<std::string> names;
        for (auto& n : list_dir(dir))
            if (n.compare(0, prefix.size(), prefix) == 0) names.push_back(n);
        for (auto& n : names) {
            std::string f = dir + "/" + n, gtid = n.substr(prefix.size()), err;
            PxactLog::Decision d = PxactLog::decision(gtid, nullptr, &err);
            if (d == PxactLog::DAMAGED) {
                bsblob_error.print("DBM: %s: can't tell whether %s committed: %s\n", path_.c_str(),
                                   gtid.c_str(), err.c_str());
                return false;
            }
            if (d == PxactLog::NONE) {
                std::vector<Undo> undo;
                if (!read_undo_file(f, undo, err)) {
                    bsblob_error.print("DBM: %s\n", err.c_str());
                    return false;
                }
                for (auto it = undo.rbegin(); it != undo.rend(); ++it)
                    if (!apply_undo(*it)) {
                        bsblob_error.print("DBM: can't roll back %s: %s\n", f.c_str(),
                                           kv_->last_error().c_str());
                        return false;
                    }
                if (kv_->sync() != vxbs::kBsOk) return false;
            }
            if (::unlink(f.c_str()) != 0 && errno != ENOENT) return false;
            if (PxactLog::sync_enabled()) PxactLog::sync_dir(dir);
            if (d == PxactLog::COMMITTED) PxactLog::settle(gtid, nullptr);
        }
        return true;
    }

    BlobDatum fetch(const BlobDatum& key) override { return fetch_row(key, false); }
    BlobDatum fetch_view(const BlobDatum& key) override { return fetch_row(key, true); }
    // The order is the row's place in the page files (read_order).
    BlobDatum fetch_view(const BlobDatum& key, long order) override {
        return fetch_row(key, true, order);
    }

    // `view`: the value may be handed out as a view of the page's bytes; `place`: where
    // read_order found the row, -1 when not known.
    BlobDatum fetch_row(const BlobDatum& key, bool view, long place = -1) {
        failure_.clear();
        if (!key.dptr) return {};
        std::string& k = fetch_key_;  // kept: a scan fetches a row per object
        k.assign(reinterpret_cast<const char*>(key.dptr), key.dsize);
        if (const Op* op = pending(k)) {
            if (op->kind != 'S') return {};
            return unwrap(Bytes(op->value));
        }
        if (absent_.count(k)) return {};
        Bytes v;
        int rc = view ? kv_->fetch_view(Bytes(k), v, place) : kv_->fetch(Bytes(k), v);
        if (rc == vxbs::kBsNotFound) note_absent(k);
        if (!got(rc)) return {};
        if (!view) return unwrap(v);
        // The value is what follows the key and the second key.
        std::string_view s = v.view();
        size_t pos = 0;
        if (!get_bytes(s, pos, nullptr) || !get_bytes(s, pos, nullptr)) return unwrap(v);
        return BlobDatum(v.data + pos, static_cast<unsigned long>(s.size() - pos));
    }

    std::string failure() const override { return failure_; }

    long read_order(const BlobDatum& key) override {
        return key.dptr ? kv_->order_of(Bytes(key.dptr, key.dsize)) : 0;
    }
    size_t walk_size() const override { return kv_->walk_size() + walk_extra_.size(); }
    long walk_place() const override {
        // The rows open transactions made come after every row of the files.
        constexpr long kMadeRows = 1L << 40;
        return walk_in_kv_ ? kv_->walk_place() : kMadeRows + static_cast<long>(walk_next_);
    }

    int store(const BlobDatum& key, const BlobDatum& value, int replace) override {
        return write_row(key, nullptr, value, replace);
    }
    int store(const BlobDatum& key, const BlobDatum& key2, const BlobDatum& value,
              int replace) override {
        return write_row(key, &key2, value, replace);
    }

    int destroy(const BlobDatum& key) override {
        if (!key.dptr) return -1;
        std::string k = str(key);
        Txn* t = nullptr;
        if (!prepare_write(t)) return -1;
        if (!t) {
            Op c;
            c.kind = 'D';
            c.key = k;
            return held(k) || !logged(c) ? -1 : removed(kv_->destroy(Bytes(k)));
        }
        if (!may_take(*t, k)) return -1;
        int ex = exists(k);
        if (ex < 0) {
            t->failed = true;
            return -1;
        }
        if (ex == 0) return vxbs::kBsNotFound;
        vxbs::StoreLog::Change c;
        c.kind = 'D';
        c.key = k;
        add(*t, std::move(c), ex == 1);
        return vxbs::kBsOk;
    }

    int destroy_keyval(const BlobDatum& key2) override {
        if (!key2.dptr) return -1;
        if (!kv_->has_key2()) return destroy(key2);
        std::string k2 = str(key2);
        Txn* t = nullptr;
        if (!prepare_write(t)) return -1;
        if (!t) {
            // The rows of k2 that waiting commits made are in the page files first.
            if (!deferred().empty()) finish_deferred(nullptr);
            Op c;
            c.kind = 'K';
            c.key2 = k2;
            return logged(c) ? removed(kv_->destroy_key2(Bytes(k2))) : -1;
        }
        std::vector<std::string> keys;
        if (!rows_of(k2, keys)) {
            t->failed = true;
            return -1;
        }
        for (auto& k : keys)
            if (!may_take(*t, k)) return -1;
        if (keys.empty()) return vxbs::kBsNotFound;
        vxbs::StoreLog::Change c;
        c.kind = 'K';
        c.key2 = k2;
        t->changes.push_back(std::move(c));
        size_t at = t->changes.size() - 1;
        for (auto& k : keys) touch(*t, k, at, true, false);
        return vxbs::kBsOk;
    }

    // Walks see the changes of open transactions as they are: the rows of the page files
    // (with the open changes of each), then the rows open transactions made that the page
    // files do not hold. A walk that cannot go on (a damaged page) ends with the failure
    // raised, so that its caller does not take the keys seen so far for all of them.
    BlobDatum firstkey() override {
        failure_.clear();
        walk_extra_.clear();
        walk_in_kv_ = true;
        Bytes k;
        return next_key(kv_->firstkey(k), k);
    }
    BlobDatum nextkey() override {
        failure_.clear();
        Bytes k;
        return next_key(walk_in_kv_ ? kv_->nextkey(k) : vxbs::kBsNotFound, k);
    }
    bool rowExists(const BlobDatum& key2) override {
        if (!key2.dptr) return false;
        std::string k2 = str(key2);
        if (locks_.empty()) return kv_->row_exists(Bytes(k2)) > 0;
        std::vector<std::string> keys;
        return rows_of(k2, keys, true) && !keys.empty();
    }
    BlobDatum firstkeyval(const BlobDatum& key2) override { return first_val(key2, false); }
    BlobDatum firstkeyval_in_file_order(const BlobDatum& key2) override {
        return first_val(key2, true);
    }
    BlobDatum nextkeyval() override {
        failure_.clear();
        Bytes v;
        return next_val(walk_in_kv_ ? kv_->next_key2_val(v) : vxbs::kBsNotFound, v);
    }

    // The phases settle the transaction's work in every page-file store, whichever
    // store's resource manager is asked (stores of one context share one manager).
    bool precommit(const DataUnit& xid) override {
        bool ok = true;
        for (BlobDbm* s : live()) ok = s->vote(pobj_bytes(xid)) && ok;
        set_precommit_rv(xid, ok ? 0 : -1);
        return ok;
    }
    // One log per folder: the participants of a transaction are the logs its stores
    // write to.
    // Each log is named once: the stores of one folder (most transactions) give one part.
    void durable_parts(const DataUnit& xid, std::vector<std::string>& parts) override {
        std::string x = pobj_bytes(xid);
        for (BlobDbm* s : live()) {
            auto t = s->xacts_.find(x);
            if (t == s->xacts_.end() || t->second.changes.empty()) continue;
            if (std::find(parts.begin(), parts.end(), s->part_) == parts.end())
                parts.push_back(s->part_);
        }
    }
    // The changes go to every log as a prepared record, synced, before the decision.
    bool prepare_durably(const DataUnit& xid) override {
        std::string x = pobj_bytes(xid);
        auto groups = by_log(x);
        if (groups.empty()) return true;
        std::string g = PxactLog::gtid(xid);
        if (g.empty()) return false;
        bool ok = true;
        for (auto& [log, stores] : groups) {
            if (stores.front()->xacts_[x].prepared) continue;  // prepared already
            std::vector<vxbs::StoreLog::StoreChanges> all;
            for (BlobDbm* s : stores) all.push_back(s->changes_of(x));
            uint64_t end = 0;
            if (!log->append(vxbs::StoreLog::encode('P', g, all), end) || !log->sync_to(end)) {
                ok = false;
                continue;
            }
            log->hold();
            for (BlobDbm* s : stores) s->xacts_[x].prepared = true;
        }
        return ok;
    }
    // The commit point: the record of the transaction's changes in each folder's log is
    // durable (commits waiting together share one sync). The changes are then applied to
    // the page files. A transaction whose record could not be made durable is rolled back
    // (false), unless a recorded decision committed it already.
    bool commit(const DataUnit& xid) override {
        std::string x = pobj_bytes(xid);
        auto groups = by_log(x);
        bool ok = true;
        for (auto& [log, stores] : groups) {
            bool prepared = stores.front()->xacts_[x].prepared;
            if (!prepared && groups.size() == 1 && defer_syncs()) {
                ok = commit_later(log, stores, x) && ok;
                continue;
            }
            std::string body;
            if (prepared) {
                body = vxbs::StoreLog::encode('M', stores.front()->xacts_[x].gtid(), {});
            } else {
                std::vector<vxbs::StoreLog::StoreChanges> all;
                for (BlobDbm* s : stores) all.push_back(s->changes_of(x));
                body = vxbs::StoreLog::encode('C', "", all);
            }
            uint64_t end = 0;
            bool durable = log->append(body, end) && log->sync_to(end);
            if (!durable) {
                ok = false;
                bsblob_error.print("DBM: can't commit in %s: %s\n", log->folder().c_str(),
                                   std::strerror(errno));
                if (!prepared) {
                    for (BlobDbm* s : stores) s->rollback(x);
                    continue;
                }
                // Committed by the decision: the log's prepared record is applied by the
                // next open should this process end first.
            }
            // The record is durable: the transaction is committed, whether or not the page
            // files take its changes now (those they refuse are finished at the next open).
            for (BlobDbm* s : stores) s->apply_changes(x);
            if (prepared) log->unhold();
            maybe_checkpoint(*log);
        }
        return ok;
    }
    bool abort(const DataUnit& xid) override {
        std::string x = pobj_bytes(xid);
        for (BlobDbm* s : snapshot()) {
            auto it = s->xacts_.find(x);
            if (it != s->xacts_.end() && it->second.prepared) {
                s->log_->unhold();
                for (BlobDbm* o : snapshot())
                    if (o != s && o->log_ == s->log_ && o->xacts_.count(x))
                        o->xacts_[x].prepared = false;
            }
            s->rollback(x);
        }
        return true;
    }

  private:
    using Op = vxbs::StoreLog::Change;

    // A commit whose record waits for the log's thread to sync it.
    struct Deferred {
        std::shared_ptr<vxbs::StoreLog> log;
        uint64_t end = 0;     // where its record ends in the log
        uint64_t number = 0;  // its number for the replies (pxact_durable)
        std::string x;
        std::vector<BlobDbm*> stores;
    };
    // In the order of their records.
    static std::deque<Deferred>& deferred() {
        static auto* q = new std::deque<Deferred>();
        return *q;
    }

    // The eventfd through which the logs' threads wake the engine's thread after a sync.
    static std::atomic<int>& notice_fd() {
        static std::atomic<int> fd{-1};
        return fd;
    }
    static void notice() {
        uint64_t one = 1;
        int fd = notice_fd().load();
        if (fd >= 0) (void)!::write(fd, &one, sizeof one);
    }
    static void on_notice(void*, void*) {
        // One read takes the whole count (and finds none when another pass took it).
        uint64_t n;
        int fd = notice_fd().load();
        (void)!::read(fd, &n, sizeof n);
        apply_settled();
        post_fd_read_callback(fd, Callback(&BlobDbm::on_notice, nullptr));
    }

    // Whether this commit hands its sync on: deferred syncs are on, commits are synced,
    // and the engine's thread can be told when a sync is done.
    static bool defer_syncs() {
        if (!pxact_durable::deferred() || !PxactLog::sync_enabled()) return false;
        if (notice_fd().load() >= 0) return true;
        int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd < 0) return false;
        notice_fd() = fd;
        vxbs::StoreLog::set_notice(&BlobDbm::notice);
        post_fd_read_callback(fd, Callback(&BlobDbm::on_notice, nullptr));
        return true;
    }

    // Appends the transaction's record and hands its sync to the log's thread; its
    // changes stay with it until the sync is done.
    static bool commit_later(const std::shared_ptr<vxbs::StoreLog>& log,
                             const std::vector<BlobDbm*>& stores, const std::string& x) {
        maybe_checkpoint(*log);
        std::vector<vxbs::StoreLog::StoreChanges> all;
        for (BlobDbm* s : stores) all.push_back(s->changes_of(x));
        uint64_t end = 0;
        if (!log->append(vxbs::StoreLog::encode('C', "", all), end)) {
            bsblob_error.print("DBM: can't commit in %s: %s\n", log->folder().c_str(),
                               std::strerror(errno));
            for (BlobDbm* s : stores) s->rollback(x);
            return false;
        }
        for (BlobDbm* s : stores) s->xacts_[x].committed = true;
        log->hold();
        deferred().push_back(Deferred{log, end, pxact_durable::begin(), x, stores});
        // Commits one at a time: this one will most likely sync alone too (hand_syncs), after
        // the rest of its request's work; the disk writes its record meanwhile.
        if (solo_last() && unsynced().logs.empty()) log->write_ahead();
        sync_after_pass(log, end);
        return true;
    }

    // The logs whose records wait to be handed to their thread, with where their last
    // record ends, and the commits among them.
    struct Unsynced {
        std::vector<std::pair<std::shared_ptr<vxbs::StoreLog>, uint64_t>> logs;
        size_t commits = 0;       // since the last hand-over
        size_t seen = 0;          // of those, the ones the last look saw
        unsigned passes = 0;      // the passes they waited
    };
    static Unsynced& unsynced() {
        static auto* u = new Unsynced();
        return *u;
    }
    // A commit's sync is asked for at the end of a dispatch pass that made no commit,
    // or once 64 commits or 16 passes gathered: while the engine is busy with requests of
    // other associations their commits join the same sync, and the log's thread does not
    // take the engine's CPU for each of them (with 32 creates in flight, about half of
    // them share a sync while the other half's runs). A pass of nothing (the engine idle)
    // hands them over at once.
    static void sync_after_pass(const std::shared_ptr<vxbs::StoreLog>& log, uint64_t end) {
        Unsynced& u = unsynced();
        if (u.logs.empty()) post_callback(Callback(&BlobDbm::hand_syncs, nullptr), nullptr);
        ++u.commits;
        for (auto& [l, e] : u.logs)
            if (l == log) {
                e = std::max(e, end);
                return;
            }
        u.logs.emplace_back(log, end);
    }
    static void hand_syncs(void*, void*) {
        constexpr size_t kGather = 64;
        constexpr unsigned kPasses = 16;
        Unsynced& u = unsynced();
        if (u.commits > u.seen && u.commits < kGather && ++u.passes < kPasses) {
            u.seen = u.commits;
            post_callback(Callback(&BlobDbm::hand_syncs, nullptr), nullptr);
            return;
        }
        auto logs = std::move(u.logs);
        // One commit alone, the engine idle: its sync runs here, unless the log's thread
        // is syncing already (the record then waits for it as others do). Handing it to
        // the thread would cost two wake-ups and the reply's wait for both; commits that
        // come together keep sharing the thread's syncs while the engine goes on. When
        // work arrived while a sync ran here (requests in flight, not one at a time), it
        // waited for the disk: the next hand-overs go to the thread again.
        constexpr unsigned kHandOversAfterBusy = 64;
        unsigned& skip = solo_skip();
        const bool alone = u.commits == 1 && logs.size() == 1 && skip == 0 &&
                           sched_nothing_pending();
        if (skip > 0) --skip;
        u = Unsynced();
        bool here = false;
        for (auto& [log, end] : logs) {
            bool lost = false;
            if (log->settled(end, lost)) continue;  // synced meanwhile
            if (alone && log->sync_here(end, lost)) {
                here = true;
                continue;
            }
            log->sync_later(end);
        }
        solo_last() = here;
        if (!here) return;
        if (!sched_nothing_pending()) {
            skip = kHandOversAfterBusy;
            solo_last() = false;
        }
        apply_settled();
    }
    // Whether the last hand-over synced one commit alone on the engine's thread, the engine
    // idle after it.
    static bool& solo_last() {
        static bool b = false;
        return b;
    }
    // Hand-overs left that go to the log's thread whatever they hold (see hand_syncs).
    static unsigned& solo_skip() {
        static unsigned n = 0;
        return n;
    }

    // Applies the deferred commits whose records are durable, in order. They count as
    // durable first, so that their replies leave before their rows are written into the
    // page files (their transactions keep the rows, and every read sees them, until then).
    static void apply_settled() {
        auto& q = deferred();
        std::vector<uint64_t> done;
        for (const Deferred& d : q) {
            bool lost = false;
            if (!d.log->settled(d.end, lost)) break;
            if (lost) stop_for_lost(*d.log);
            done.push_back(d.number);
        }
        for (uint64_t n : done) pxact_durable::done(n);
        done.clear();
        while (!q.empty()) {
            bool lost = false;
            if (!q.front().log->settled(q.front().end, lost)) break;
            Deferred d = std::move(q.front());
            q.pop_front();
            if (lost) stop_for_lost(*d.log);
            for (BlobDbm* s : d.stores) s->apply_changes(d.x);
            d.log->unhold();
            done.push_back(d.number);
        }
        for (uint64_t n : done) pxact_durable::done(n);
    }

    // Makes the deferred commits durable and applies them: every one up to that of
    // transaction x, or (x null) all of them.
    static void finish_deferred(const std::string* x) {
        auto& q = deferred();
        size_t n = q.size();
        if (x)
            for (size_t i = 0; i < q.size(); ++i)
                if (q[i].x == *x) n = i + 1;
        for (size_t i = 0; i < n && i < q.size(); ++i)
            if (!q[i].log->sync_to(q[i].end)) stop_for_lost(*q[i].log);
        apply_settled();
    }

    // Commits were taken (the engine's objects hold them) that the log could not make
    // durable: their replies were never sent, and a restart recovers what the log holds.
    [[noreturn]] static void stop_for_lost(const vxbs::StoreLog& log) {
        store_error.print("commits in %s could not be made durable: the process stops, "
                          "without answering them\n",
                          log.folder().c_str());
        std::fflush(nullptr);
        ::_exit(70);
    }

    // Whether the transaction holding a row is one whose commit waits for its sync.
    bool committed_holder(const std::string& holder) {
        auto t = xacts_.find(holder);
        return t != xacts_.end() && t->second.committed;
    }

    static std::string dir_of(const std::string& path) {
        size_t slash = path.rfind('/');
        if (slash == std::string::npos) return ".";
        return slash == 0 ? "" : path.substr(0, slash);
    }

    static std::vector<std::string> list_dir(const std::string& dir) {
        std::vector<std::string> names;
        DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
        if (!d) return names;
        while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
        closedir(d);
        return names;
    }

    // A row a transaction changed: its last change, whether the page files hold the row
    // (before the transaction), and whether a stored row has the second key of its change
    // (it was made by the transaction) rather than that of the page files' row.
    struct Touch {
        size_t change = 0;
        bool in_kv = false;
        bool own_key2 = false;
    };
    struct Txn {
        DataUnit xid;
        bool failed = false;
        bool prepared = false;  // its changes are in the log as a prepared record
        bool committed = false;  // committed, its record waiting for its sync
        std::vector<Op> changes;
        std::map<std::string, Touch> rows;
        std::string gtid() const { return PxactLog::gtid(xid); }
    };

    // The result of a removal outside a transaction.
    static int removed(int rc) {
        return rc == vxbs::kBsOk || rc == vxbs::kBsNotFound ? rc : -1;
    }

    static std::vector<BlobDbm*> snapshot() { return {live().begin(), live().end()}; }

    // The stores holding changes of x, by the log of their folder.
    static std::map<std::shared_ptr<vxbs::StoreLog>, std::vector<BlobDbm*>> by_log(
        const std::string& x) {
        std::map<std::shared_ptr<vxbs::StoreLog>, std::vector<BlobDbm*>> out;
        for (BlobDbm* s : snapshot()) {
            auto it = s->xacts_.find(x);
            if (it == s->xacts_.end()) continue;
            if (it->second.changes.empty() && !it->second.prepared) {
                s->rollback(x);  // joined, nothing written: nothing to commit
                continue;
            }
            out[s->log_].push_back(s);
        }
        return out;
    }

    // Empties the log of a folder once it has grown, after syncing the folder's stores.
    // The bound is what a restart after a kill replays at most (about 0.1 s a MiB).
    static void maybe_checkpoint(vxbs::StoreLog& log) {
        constexpr uint64_t kCheckpointBytes = 4u << 20;
        if (log.size() < kCheckpointBytes) return;
        if (!deferred().empty()) finish_deferred(nullptr);
        std::vector<PageFileBlobStore*> kvs;
        for (BlobDbm* s : live()) {
            if (s->log_.get() != &log) continue;
            if (!s->finish_stuck()) return;
            kvs.push_back(s->kv_.get());
        }
        // The log is cut only once the page files hold everything it holds.
        if (sync_all(kvs)) log.checkpoint();
    }

    // Syncs the stores, each on a thread of its own (the calling thread takes one): a
    // store's writing and its waits for the disk go on beside the others' instead of after
    // them. Each store is touched by its thread alone, and nothing else runs on them
    // until all are done. True when every one is durable.
    static bool sync_all(const std::vector<PageFileBlobStore*>& kvs) {
        if (kvs.empty()) return true;
        std::vector<int> rc(kvs.size(), vxbs::kBsOk);
        std::vector<std::thread> helpers;
        for (size_t i = 1; i < kvs.size(); ++i) {
            try {
                helpers.emplace_back([&rc, &kvs, i] { rc[i] = kvs[i]->sync(); });
            } catch (const std::system_error&) {
                rc[i] = kvs[i]->sync();  // no thread to be had: synced here
            }
        }
        rc[0] = kvs[0]->sync();
        for (auto& h : helpers) h.join();
        return std::all_of(rc.begin(), rc.end(), [](int r) { return r == vxbs::kBsOk; });
    }

    vxbs::StoreLog::StoreChanges changes_of(const std::string& x) {
        vxbs::StoreLog::StoreChanges sc;
        sc.store = path_.substr(path_.rfind('/') + 1);
        sc.has_key2 = kv_->has_key2();
        auto it = xacts_.find(x);
        if (it != xacts_.end()) sc.held = &it->second.changes;  // encoded at once, not copied
        return sc;
    }

    // The open change of a row, or null.
    const Op* pending(const std::string& key, const Touch** touch = nullptr) {
        if (locks_.empty()) return nullptr;
        auto l = locks_.find(key);
        if (l == locks_.end()) return nullptr;
        auto t = xacts_.find(l->second);
        if (t == xacts_.end()) return nullptr;
        auto r = t->second.rows.find(key);
        if (r == t->second.rows.end()) return nullptr;
        if (touch) *touch = &r->second;
        return &t->second.changes[r->second.change];
    }

    // 1 when the row is there (as open transactions left it), 0 when not, -1 on failure.
    int exists(const std::string& key) {
        if (const Op* op = pending(key)) return op->kind == 'S' ? 1 : 0;
        if (absent_.count(key)) return 0;
        Bytes v;
        int rc = kv_->fetch(Bytes(key), v);
        if (rc == vxbs::kBsOk) return 1;
        if (rc != vxbs::kBsNotFound) return -1;
        note_absent(key);
        return 0;
    }

    // Rows the page files were found not to hold, until a row of the key is written to
    // them: a create looks its new name up several times (the name's check, the row's
    // own, its commit's) before its row is written, and each would read the name's page.
    void note_absent(const std::string& key) {
        constexpr size_t kAbsentKept = 4096;
        if (absent_.size() >= kAbsentKept) absent_.clear();
        absent_.insert(key);
    }
    // Every write of a row to the page files goes through here first.
    void written(const std::string& key) {
        if (!absent_.empty()) absent_.erase(key);
    }

    // The keys of the rows of second key k2 as open transactions left them. With `one`,
    // the first found is enough.
    bool rows_of(const std::string& k2, std::vector<std::string>& keys, bool one = false) {
        Bytes v;
        int rc;
        for (rc = kv_->first_key2_val(Bytes(k2), v); rc == vxbs::kBsOk; rc = kv_->next_key2_val(v)) {
            Envelope e;
            if (!e.decode(v.view())) return false;
            const Touch* tc = nullptr;
            const Op* op = pending(e.key, &tc);
            if (op && (op->kind != 'S' || tc->own_key2)) continue;
            keys.push_back(e.key);
            if (one) return true;
        }
        if (rc != vxbs::kBsNotFound) return false;
        for (auto& k : made_rows(k2, false)) keys.push_back(k);
        return true;
    }

    // Rows that open transactions stored and the page files' walk does not give: for a
    // second key, those made with that key; for all keys (k2 empty), those the page files
    // do not hold.
    std::vector<std::string> made_rows(const std::string& k2, bool all_keys) {
        std::vector<std::string> out;
        for (auto& [x, t] : xacts_)
            for (auto& [k, tc] : t.rows) {
                const Op& op = t.changes[tc.change];
                if (op.kind != 'S') continue;
                if (all_keys ? !tc.in_kv : (tc.own_key2 && op.key2 == k2)) out.push_back(k);
            }
        return out;
    }

    BlobDatum next_key(int rc, Bytes k) {
        while (walk_in_kv_) {
            if (rc == vxbs::kBsOk) {
                std::string key(k.view());
                const Op* op = pending(key);
                if (op && op->kind != 'S') {
                    rc = kv_->nextkey(k);
                    continue;
                }
                key_out_ = key;
                return BlobDatum(reinterpret_cast<const unsigned char*>(key_out_.data()),
                                 key_out_.size());
            }
            // The page files' walk ended: the rows they do not hold follow. A walk that
            // failed ends here, its failure raised.
            if (rc != vxbs::kBsNotFound) {
                walked(rc);
                return {};
            }
            walk_in_kv_ = false;
            walk_extra_ = made_rows("", true);
            walk_next_ = 0;
        }
        if (walk_next_ >= walk_extra_.size()) return {};
        key_out_ = walk_extra_[walk_next_++];
        return BlobDatum(reinterpret_cast<const unsigned char*>(key_out_.data()), key_out_.size());
    }

    BlobDatum first_val(const BlobDatum& key2, bool by_page) {
        failure_.clear();
        if (!key2.dptr) return {};
        walk_key2_ = str(key2);
        walk_extra_.clear();
        walk_in_kv_ = true;
        Bytes v;
        return next_val(by_page ? kv_->first_key2_val_by_page(Bytes(walk_key2_), v)
                                : kv_->first_key2_val(Bytes(walk_key2_), v),
                        v);
    }

    BlobDatum next_val(int rc, Bytes v) {
        while (walk_in_kv_) {
            if (rc == vxbs::kBsOk) {
                if (locks_.empty()) return unwrap(v);
                Envelope e;
                if (!e.decode(v.view())) return unwrap(v);
                const Touch* tc = nullptr;
                const Op* op = pending(e.key, &tc);
                if (!op) return unwrap(v);
                if (op->kind == 'S' && !tc->own_key2) return unwrap(Bytes(op->value));
                rc = kv_->next_key2_val(v);
                continue;
            }
            if (rc != vxbs::kBsNotFound) {
                got(rc);
                return {};
            }
            walk_in_kv_ = false;
            walk_extra_ = made_rows(walk_key2_, false);
            walk_next_ = 0;
        }
        while (walk_next_ < walk_extra_.size()) {
            const Op* op = pending(walk_extra_[walk_next_++]);
            if (op && op->kind == 'S') return unwrap(Bytes(op->value));
        }
        return {};
    }

    // Whether a read found its row; a failure (not an absent row) is kept for failure().
    bool got(int rc) {
        if (rc == vxbs::kBsOk) return true;
        if (rc != vxbs::kBsNotFound) failure_ = kv_->last_error();
        return false;
    }
    bool walked(int rc) {
        if (got(rc)) return true;
        if (!failure_.empty()) bs_report_failure(failure_);
        return false;
    }

    BlobDatum unwrap(Bytes v) {
        // Only the value is wanted: read straight into out_, without a copy of the row.
        if (!Envelope::decode(v.view(), nullptr, nullptr, out_)) {
            failure_ = "page-file store " + path_ + ": a row of an unknown layout";
            bsblob_error.print("DBM: undecodable row in %s\n", path_.c_str());
            return {};
        }
        return BlobDatum(reinterpret_cast<const unsigned char*>(out_.data()), out_.size());
    }

    // Joins the current transaction in transaction mode; t is null in auto-commit mode.
    bool prepare_write(Txn*& t) {
        t = replaying_;
        if (t) return true;
        if (mode_ != XACT_TRANSACTIONAL) return true;
        DataUnit xid;
        if (!join(xid)) {
            bsblob_error.print("DBM: can't join the transaction\n");
            return false;
        }
        std::string k = pobj_bytes(xid);
        auto it = xacts_.find(k);
        if (it == xacts_.end()) {
            it = xacts_.emplace(k, Txn()).first;
            it->second.xid = xid.copy();
        }
        t = &it->second;
        return true;
    }

    // A row written by an open transaction is not changed outside it.
    bool held(const std::string& key) {
        auto l = locks_.find(key);
        if (l == locks_.end()) return false;
        if (committed_holder(l->second)) {
            std::string holder = l->second;
            finish_deferred(&holder);
            if (!locks_.count(key)) return false;
        }
        bsblob_error.print("DBM: row in use by a transaction\n");
        return true;
    }

    // Whether the transaction may change the row (no other open transaction has).
    bool may_take(Txn& t, const std::string& key) {
        auto lock = locks_.find(key);
        if (lock != locks_.end() && committed_holder(lock->second)) {
            // A commit waiting for its sync: the row is the next transaction's once its
            // changes are in the page files.
            std::string holder = lock->second;
            finish_deferred(&holder);
            lock = locks_.find(key);
        }
        if (lock != locks_.end() && lock->second != pobj_bytes(t.xid)) {
            bsblob_error.print("DBM: row in use by another transaction\n");
            return false;
        }
        return true;
    }

    // Records that change `at` of t is the last of row key, and takes the row.
    void touch(Txn& t, const std::string& key, size_t at, bool in_kv, bool own_key2) {
        auto r = t.rows.find(key);
        if (r == t.rows.end()) {
            t.rows[key] = Touch{at, in_kv, own_key2};
            locks_[key] = pobj_bytes(t.xid);
        } else {
            r->second.change = at;
            r->second.own_key2 = own_key2;
        }
    }

    void add(Txn& t, Op c, bool in_kv, bool own_key2 = false) {
        std::string key = c.key;
        t.changes.push_back(std::move(c));
        touch(t, key, t.changes.size() - 1, in_kv, own_key2);
    }

    int write_row(const BlobDatum& key, const BlobDatum* key2, const BlobDatum& value,
                  int replace) {
        if (!key.dptr || !value.dptr) return -1;
        Envelope e;
        e.key = str(key);
        if (key2) e.key2 = str(*key2);
        e.value = str(value);
        Txn* t = nullptr;
        if (!prepare_write(t)) return -1;
        std::string env = e.encode();
        bool with_key2 = key2 && kv_->has_key2();
        if (!t) {
            if (held(e.key)) return -1;
            if (replace || exists(e.key) != 1) {
                Op c;
                c.kind = 'S';
                c.with_key2 = with_key2;
                c.key = e.key;
                c.key2 = e.key2;
                c.value = env;
                if (!logged(c)) return -1;
            }
            written(e.key);
            int rc = with_key2 ? kv_->store(Bytes(e.key), Bytes(e.key2), Bytes(env), replace)
                               : kv_->store(Bytes(e.key), Bytes(env), replace);
            if (rc == vxbs::kBsOk) return 0;
            return rc == vxbs::kBsExists ? -239 : -1;
        }
        if (!may_take(*t, e.key)) return -1;
        // What the page files would refuse is refused now: the commit must not fail on it.
        if (e.key.empty() || e.key.size() > PageFileBlobStore::kMaxKey || env.empty() ||
            with_key2 != kv_->has_key2() ||
            (with_key2 && (e.key2.empty() || e.key2.size() > PageFileBlobStore::kMaxKey2))) {
            t->failed = true;
            return -1;
        }
        const Touch* tc = nullptr;
        const Op* op = pending(e.key, &tc);
        int ex = op ? (op->kind == 'S' ? 1 : 0) : exists(e.key);
        if (ex < 0) {
            t->failed = true;
            return -1;
        }
        if (ex == 1 && !replace) return -239;
        if (op && op->kind == 'S') {
            // Stored again: the row keeps the second key it has.
            t->changes[tc->change].value = std::move(env);
            return 0;
        }
        Op c;
        c.kind = 'S';
        c.with_key2 = with_key2;
        c.key = e.key;
        c.key2 = e.key2;
        c.value = std::move(env);
        // A row the page files hold keeps their second key; one made now has this one.
        bool in_kv = op ? tc->in_kv : ex == 1;
        add(*t, std::move(c), in_kv, ex == 0);
        return 0;
    }

    // A change outside transactions goes to the log as well (not synced: it was never
    // durable at once), so that a replay after a kill keeps it after the commits before it.
    bool logged(const Op& c) {
        maybe_checkpoint(*log_);
        vxbs::StoreLog::StoreChanges sc = changes_of("");
        if (sc.held) sc.changes = *sc.held;
        sc.held = nullptr;
        sc.changes.push_back(c);
        uint64_t end;
        return log_->append(vxbs::StoreLog::encode('C', "", {sc}), end);
    }

    // Yes when every change of the transaction was taken.
    bool vote(const std::string& x) {
        auto it = xacts_.find(x);
        return it == xacts_.end() || !it->second.failed;
    }

    void release(const std::string& x, Txn& t) {
        for (auto& [k, tc] : t.rows) {
            auto l = locks_.find(k);
            if (l != locks_.end() && l->second == x) locks_.erase(l);
        }
    }

    // Applies a committed transaction's changes to the page files. A change that fails is
    // tried once more; when that fails too, the store is left to the next open (its log
    // holds the changes) and the rows stay taken, so that no later transaction builds on
    // what is not there.
    bool apply_changes(const std::string& x) {
        auto it = xacts_.find(x);
        if (it == xacts_.end()) return true;
        Txn& t = it->second;
        bool ok = true;
        for (size_t i = 0; i < t.changes.size(); ++i) {
            const Op& c = t.changes[i];
            // A row the transaction made (none was there when it took the row) is
            // written without looking for one: no one else wrote it since.
            bool made = false;
            if (c.kind == 'S') {
                written(c.key);
                auto r = t.rows.find(c.key);
                made = r != t.rows.end() && r->second.change == i && !r->second.in_kv;
            }
            int rc = vxbs::kBsFailed;
            for (int attempt = 0; attempt < 2 && rc != vxbs::kBsOk && rc != vxbs::kBsNotFound;
                 ++attempt) {
                if (c.kind == 'S' && made && attempt == 0) {
                    Bytes k2(c.key2);
                    rc = kv_->store_new(Bytes(c.key), c.with_key2 ? &k2 : nullptr, Bytes(c.value));
                } else if (c.kind == 'S')
                    rc = c.with_key2
                             ? kv_->store(Bytes(c.key), Bytes(c.key2), Bytes(c.value), 1)
                             : kv_->store(Bytes(c.key), Bytes(c.value), 1);
                else if (c.kind == 'D')
                    rc = kv_->destroy(Bytes(c.key));
                else
                    rc = kv_->destroy_key2(Bytes(c.key2));
            }
            if (rc != vxbs::kBsOk && rc != vxbs::kBsNotFound) ok = false;
        }
        if (!ok) {
            bsblob_error.print("DBM: committed changes of %s are finished at the next open: %s\n",
                               path_.c_str(), kv_->last_error().c_str());
            // The rows stay taken by the committed changes, which reads see; no later
            // transaction builds on what the page files do not hold, and the log keeps them
            // until the page files have taken them.
            Txn done = std::move(t);
            done.committed = done.prepared = false;
            xacts_.erase(it);
            std::string holder = stuck(x) ? x : kStuck + x;
            for (auto& [k, tc] : done.rows) locks_[k] = holder;
            xacts_.emplace(holder, std::move(done));
        } else {
            release(x, t);
            xacts_.erase(it);
        }
        return ok;
    }

  public:
    // Takes the committed changes the folder's log could not write into the page files
    // when it was opened (a full disk): they are held as a commit the page files have yet
    // to take, read as any other, and tried again with the others (finish_stuck).
    void adopt_unreplayed() {
        std::vector<Op> changes = log_->take_unreplayed(path_.substr(path_.rfind('/') + 1));
        if (changes.empty()) return;
        std::string holder = std::string(kStuck) + "replay";
        Txn& t = xacts_[holder];
        t.xid = DataUnit(holder.size(), reinterpret_cast<unsigned char*>(holder.data()));  // a copy
        replaying_ = &t;
        auto datum = [](const std::string& b) {
            return BlobDatum(reinterpret_cast<const unsigned char*>(b.data()), b.size());
        };
        for (auto& c : changes) {
            if (c.kind == 'S') {
                Envelope e;
                if (!e.decode(c.value)) continue;
                BlobDatum k2 = datum(e.key2);
                write_row(datum(e.key), c.with_key2 ? &k2 : nullptr, datum(e.value), 1);
            } else if (c.kind == 'D') {
                destroy(datum(c.key));
            } else {
                destroy_keyval(datum(c.key2));
            }
        }
        replaying_ = nullptr;
    }

  private:

    // Tries again to write the committed changes the page files refused; true when none
    // is left.
    bool finish_stuck() {
        std::vector<std::string> held;
        for (auto& [x, t] : xacts_)
            if (stuck(x)) held.push_back(x);
        bool ok = true;
        for (auto& x : held) ok = apply_changes(x) && ok;
        return ok;
    }

    // Forgets the transaction's changes.
    void rollback(const std::string& x) {
        auto it = xacts_.find(x);
        if (it == xacts_.end()) return;
        release(x, it->second);
        xacts_.erase(it);
    }

    // The holder of rows whose changes are left to the next open.
    static constexpr const char* kStuck = "\x01finished at the next open";
    static bool stuck(const std::string& holder) { return holder.rfind(kStuck, 0) == 0; }

    // Undo files of an earlier version.
    struct Undo {
        std::string key;
        bool had_before = false;
        std::string before;  // the stored row (envelope)
    };

    // Reads the records of an undo file. Only the last record may be torn (cut short
    // by a kill while it was appended: its change never happened); anything else that
    // does not read back is damage, and the file is refused rather than half applied.
    static bool read_undo_file(const std::string& f, std::vector<Undo>& out, std::string& err) {
        int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            err = "can't open " + f + ": " + std::strerror(errno);
            return false;
        }
        std::string all;
        if (!PxactLog::read_all(fd, all)) {
            err = "can't read " + f + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        ::close(fd);
        if (all.size() < sizeof kUndoHeader) {
            // Made and killed before its header was written whole: no row was changed.
            if (std::string(kUndoHeader, all.size()) == all) return true;
            err = f + " is of an unknown format";
            return false;
        }
        if (all.compare(0, sizeof kUndoHeader, kUndoHeader, sizeof kUndoHeader) != 0) {
            err = f + " is of an unknown format or version";
            return false;
        }
        size_t pos = sizeof kUndoHeader;
        while (pos < all.size()) {
            size_t at = pos;
            uint32_t magic = 0, len = 0, lsum = 0, sum = 0;
            if (all.size() - at < 12) {
                // A header cut short: torn when what there is matches a record's start.
                std::string head;
                put_u32(head, kUndoMagic);
                if (all.compare(at, std::min<size_t>(4, all.size() - at), head, 0,
                                std::min<size_t>(4, all.size() - at)) == 0)
                    return true;
                err = f + ": damaged undo record at offset " + std::to_string(at);
                return false;
            }
            get_u32(all, pos, magic);
            get_u32(all, pos, len);
            get_u32(all, pos, lsum);
            if (magic != kUndoMagic || lsum != checksum(all.data() + at + 4, 4)) {
                err = f + ": damaged undo record at offset " + std::to_string(at);
                return false;
            }
            if (all.size() - pos < size_t(len) + 4) return true;  // torn last record
            std::string body = all.substr(pos, len);
            pos += len;
            get_u32(all, pos, sum);
            size_t bp = 1;
            Undo u;
            if (magic != kUndoMagic || sum != checksum(body.data(), body.size()) || body.empty() ||
                (body[0] != '\0' && body[0] != '\1') || !get_bytes(body, bp, &u.key) ||
                !get_bytes(body, bp, &u.before) || bp != body.size()) {
                err = f + ": damaged undo record at offset " + std::to_string(at);
                return false;
            }
            u.had_before = body[0] == '\1';
            out.push_back(std::move(u));
        }
        return true;
    }

    // Puts one row back as it was.
    bool apply_undo(const Undo& u) {
        int rc = kv_->destroy(Bytes(u.key));
        if (rc != vxbs::kBsOk && rc != vxbs::kBsNotFound) return false;
        if (!u.had_before) return true;
        written(u.key);
        if (kv_->has_key2()) {
            Envelope e;
            if (!e.decode(u.before)) return false;
            return kv_->store(Bytes(u.key), Bytes(e.key2), Bytes(u.before), 1) == vxbs::kBsOk;
        }
        return kv_->store(Bytes(u.key), Bytes(u.before), 1) == vxbs::kBsOk;
    }


    std::unique_ptr<PageFileBlobStore> kv_;
    std::string path_;
    std::shared_ptr<vxbs::StoreLog> log_;
    std::string part_;  // the log as a durable participant (PxactLog::log_part)
    std::string out_, key_out_;
    std::string fetch_key_;  // the key of the last fetch
    std::unordered_set<std::string> absent_;  // see note_absent
    std::string failure_;  // why the last read gave nothing ("" for an absent row)
    std::map<std::string, Txn> xacts_;
    Txn* replaying_ = nullptr;  // the holder of what adopt_unreplayed takes in
    std::map<std::string, std::string> locks_;  // row key -> xid of its writer
    // The walk of all keys or of a second key's rows: first the page files', then those
    // of open transactions.
    std::string walk_key2_;
    bool walk_in_kv_ = false;
    std::vector<std::string> walk_extra_;
    size_t walk_next_ = 0;
};

BlobDB* create_dbm(char* path, int first, int second, BackingStore& store) {
    // Callers pass 258 for read-write-and-create (O_RDWR | O_CREAT in the flag numbering
    // the store's callers were written against); every store opens that way, and its
    // files are never writable by group or others.
    int flags = O_RDWR | O_CREAT;
    int mode = (second ? second : 0644) & ~(S_IWGRP | S_IWOTH);
    std::string p = path, dir;
    size_t slash = p.rfind('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    // The folder's log first: its recovery finishes the commits of every store there.
    std::string err;
    auto log = vxbs::StoreLog::open(dir, err);
    if (!log) {
        bsblob_error.print("DBM: can't open the log of %s: %s\n", path, err.c_str());
        store_error.print("can't open the store %s: %s\n", path, err.c_str());
        return nullptr;
    }
    // The store as the log's recovery left it (its replayed changes gathered in memory),
    // else opened from its files.
    std::unique_ptr<PageFileBlobStore> kv = log->take_replayed(p.substr(slash + 1));
    if (kv && kv->has_key2() != (first == 1) && kv->sync() == vxbs::kBsOk)
        kv.reset();  // replayed with the log's layout: written, and opened with this one
    if (!kv) kv = PageFileBlobStore::open(path, flags, mode, first == 1);
    if (!kv) {
        bsblob_error.print("DBM: can't open %s: %s\n", path, std::strerror(errno));
        return nullptr;
    }
    kv->set_sync(PxactLog::sync_enabled());
    // The folder's log holds every change since the stores' last sync: the page files are
    // written at that sync (a checkpoint), or once enough changes gathered. The member
    // segments a commit adds a row to are kept in memory until then too, so that a row
    // made costs one name appended, not a segment read and written again.
    kv->set_lazy(true);
    kv->set_kept_members(true);
    auto* db = new BlobDbm(std::move(kv), path, store, std::move(log));
    if (!db->recover()) {
        bsblob_error.print("DBM: can't roll back the unfinished transactions of %s\n", path);
        delete db;
        return nullptr;
    }
    db->adopt_unreplayed();
    return db;
}

BlobBackingStoreIntf dbm_intf("DBM", create_dbm);

}  // namespace
