// The "DBM" back end: blob rows in page files, with transactions.
//
// Auto-commit mode writes each row at once. In transaction mode a write first joins
// the current transaction, takes the row for that transaction (another transaction's
// write of the same row is refused until the first one ends), appends the row's old
// contents to the transaction's undo file "<path>.undo.<gtid>" (gtid: the run epoch
// and the xid, so that no other run's transaction has the same name) and then changes
// the row in place. The vote syncs the undo file and the page files; commit deletes the
// undo file (the commit point of a store); abort puts the old rows back and then
// deletes it.
//
// A transaction with more than one participant (undo files of several stores, or a
// store and a database branch) has its commit decision recorded by the transaction
// manager before the undo files are deleted (PxactLog). Opening a store finishes what
// a killed process left: an undo file whose transaction the decision log names as
// committed is deleted, any other is rolled back (presumed abort). So after a crash
// the stores hold exactly the committed transactions, whole.
//
// Each row is kept with its own key and second key in front of the value, so that the
// rows of a second key can be saved before they are removed together.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bs/PageFileBlobStore.h"
#include "mis/BlobBackingStore.h"
#include "mis/PxactLog.h"
#include "pmi/Debug.h"

extern Debug bsblob_error;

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

bool get_u32(const std::string& s, size_t& pos, uint32_t& v) {
    if (s.size() < pos + 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
    v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    pos += 4;
    return true;
}

bool get_bytes(const std::string& s, size_t& pos, std::string& out) {
    uint32_t n;
    if (!get_u32(s, pos, n) || s.size() - pos < n) return false;
    out.assign(s, pos, n);
    pos += n;
    return true;
}

uint32_t checksum(const char* p, size_t n) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 16777619u;
    return h;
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
    bool decode(const std::string& s) {
        size_t pos = 0;
        if (!get_bytes(s, pos, key) || !get_bytes(s, pos, key2)) return false;
        value.assign(s, pos, std::string::npos);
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
    BlobDbm(std::unique_ptr<PageFileBlobStore> kv, std::string path, BackingStore& bs)
        : BlobDB(&bs), kv_(std::move(kv)), path_(std::move(path)) {
        live().insert(this);
    }
    ~BlobDbm() override {
        // Work of transactions still open is rolled back now (and would be at the
        // next open otherwise).
        std::vector<std::string> open;
        for (auto& t : xacts_) open.push_back(t.first);
        for (auto& x : open) rollback(x);
        live().erase(this);
    }

    // Finishes what a killed process left for this store: undo files of committed
    // transactions are deleted, the others rolled back. False (files left for the
    // next open) when that cannot be done now, for example on a full disk.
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
                    if (!apply(*it)) {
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

    BlobDatum fetch(const BlobDatum& key) override {
        Bytes v;
        failure_.clear();
        if (!key.dptr || !got(kv_->fetch(Bytes(key.dptr, key.dsize), v))) return {};
        return unwrap(v);
    }

    std::string failure() const override { return failure_; }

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
        if (t ? !save_row(*t, k) : held(k)) return -1;
        return removed(t, kv_->destroy(Bytes(k)));
    }

    int destroy_keyval(const BlobDatum& key2) override {
        if (!key2.dptr) return -1;
        if (!kv_->has_key2()) return destroy(key2);
        std::string k2 = str(key2);
        Txn* t = nullptr;
        if (!prepare_write(t)) return -1;
        if (t) {
            std::vector<std::string> keys;
            Bytes v;
            for (int rc = kv_->first_key2_val(Bytes(k2), v); rc == vxbs::kBsOk;
                 rc = kv_->next_key2_val(v)) {
                Envelope e;
                if (!e.decode(std::string(v.view()))) return -1;
                keys.push_back(e.key);
            }
            for (auto& k : keys)
                if (!save_row(*t, k)) return -1;
        }
        return removed(t, kv_->destroy_key2(Bytes(k2)));
    }

    // A walk that cannot go on (a damaged page) ends with the failure raised, so that
    // its caller does not take the keys seen so far for all of them.
    BlobDatum firstkey() override {
        Bytes k;
        failure_.clear();
        if (!walked(kv_->firstkey(k))) return {};
        return BlobDatum(k.data, k.size);
    }
    BlobDatum nextkey() override {
        Bytes k;
        failure_.clear();
        if (!walked(kv_->nextkey(k))) return {};
        return BlobDatum(k.data, k.size);
    }
    bool rowExists(const BlobDatum& key2) override {
        return key2.dptr && kv_->row_exists(Bytes(key2.dptr, key2.dsize)) > 0;
    }
    BlobDatum firstkeyval(const BlobDatum& key2) override {
        Bytes v;
        failure_.clear();
        if (!key2.dptr || !got(kv_->first_key2_val(Bytes(key2.dptr, key2.dsize), v))) return {};
        return unwrap(v);
    }
    BlobDatum nextkeyval() override {
        Bytes v;
        failure_.clear();
        if (!got(kv_->next_key2_val(v))) return {};
        return unwrap(v);
    }

    // The phases settle the transaction's work in every page-file store, whichever
    // store's resource manager is asked (stores of one context share one manager).
    bool precommit(const DataUnit& xid) override {
        bool ok = true;
        for (BlobDbm* s : live()) ok = s->vote(pobj_bytes(xid)) && ok;
        set_precommit_rv(xid, ok ? 0 : -1);
        return ok;
    }
    // The undo files of the transaction are deleted in every store first and each
    // folder holding one is synced once after, before the commit is reported: the
    // deletions become durable together, so two stores in one folder cost one sync.
    // Nothing is acknowledged, and no decision record forgotten, before that sync.
    bool commit(const DataUnit& xid) override {
        std::string x = pobj_bytes(xid);
        bool ok = true;
        std::set<std::string> dirs;
        for (BlobDbm* s : snapshot()) ok = s->finish(x, dirs) && ok;
        if (PxactLog::sync_enabled())
            for (auto& d : dirs)
                if (!PxactLog::sync_dir(d))
                    bsblob_error.print("DBM: can't sync the directory %s: %s\n", d.c_str(),
                                       std::strerror(errno));
        return ok;
    }
    void durable_parts(const DataUnit& xid, std::vector<std::string>& parts) override {
        std::string x = pobj_bytes(xid);
        for (BlobDbm* s : live()) {
            auto it = s->xacts_.find(x);
            if (it != s->xacts_.end() && it->second.fd >= 0)
                parts.push_back(PxactLog::file_part(s->undo_path(it->second)));
        }
    }
    bool abort(const DataUnit& xid) override {
        bool ok = true;
        for (BlobDbm* s : snapshot()) ok = s->rollback(pobj_bytes(xid)) && ok;
        return ok;
    }

  private:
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

    struct Undo {
        std::string key;
        bool had_before = false;
        std::string before;  // the stored row (envelope)
    };
    struct Txn {
        DataUnit xid;
        std::string gtid;  // names the undo file
        int fd = -1;
        off_t size = sizeof kUndoHeader;  // bytes of the undo file written whole
        bool failed = false;
        std::vector<Undo> undo;
        std::set<std::string> saved;  // rows whose old contents are saved
    };

    // The result of a removal; a failed one fails the transaction it was part of.
    static int removed(Txn* t, int rc) {
        if (rc == vxbs::kBsOk || rc == vxbs::kBsNotFound) return rc;
        if (t) t->failed = true;
        return -1;
    }

    static std::vector<BlobDbm*> snapshot() { return {live().begin(), live().end()}; }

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
        Envelope e;
        if (!e.decode(std::string(v.view()))) {
            failure_ = "page-file store " + path_ + ": a row of an unknown layout";
            bsblob_error.print("DBM: undecodable row in %s\n", path_.c_str());
            return {};
        }
        out_ = std::move(e.value);
        return BlobDatum(reinterpret_cast<const unsigned char*>(out_.data()), out_.size());
    }

    // Joins the current transaction in transaction mode; t is null in auto-commit mode.
    bool prepare_write(Txn*& t) {
        t = nullptr;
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
        if (!locks_.count(key)) return false;
        bsblob_error.print("DBM: row in use by a transaction\n");
        return true;
    }

    // Takes the row for the transaction and saves its old contents (once).
    bool save_row(Txn& t, const std::string& key) {
        std::string self = pobj_bytes(t.xid);
        auto lock = locks_.find(key);
        if (lock != locks_.end() && lock->second != self) {
            bsblob_error.print("DBM: row in use by another transaction\n");
            return false;
        }
        if (t.saved.count(key)) return true;
        Undo u;
        u.key = key;
        Bytes v;
        int rc = kv_->fetch(Bytes(key), v);
        if (rc == vxbs::kBsOk) {
            u.had_before = true;
            u.before.assign(v.view());
        } else if (rc != vxbs::kBsNotFound) {
            t.failed = true;
            return false;
        }
        if (!append_undo(t, u)) {
            t.failed = true;
            return false;
        }
        t.undo.push_back(std::move(u));
        t.saved.insert(key);
        locks_[key] = self;
        return true;
    }

    std::string undo_path(const Txn& t) const { return path_ + ".undo." + t.gtid; }

    // Appends the old contents of a row to the undo file, durably (with sync on) before
    // the row changes: the row's page may reach the disk at any time after, and only a
    // durable record lets recovery put it back. A fresh file's header goes out with its
    // first record in one write and one sync, and its name is made durable (the folder
    // synced) before the row changes too; a kill that leaves the header or the record
    // torn left no row changed, which reading the file tells.
    bool append_undo(Txn& t, const Undo& u) {
        bool fresh = t.fd < 0;
        if (fresh) {
            t.gtid = PxactLog::gtid(t.xid);
            if (t.gtid.empty()) {
                bsblob_error.print("DBM: no run identity for the undo file of %s\n", path_.c_str());
                return false;
            }
            std::string f = undo_path(t);
            t.fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (t.fd < 0) {
                bsblob_error.print("DBM: can't make %s: %s\n", f.c_str(), std::strerror(errno));
                return false;
            }
        }
        std::string body;
        body += u.had_before ? '\1' : '\0';
        put_u32(body, static_cast<uint32_t>(u.key.size()));
        body += u.key;
        put_u32(body, static_cast<uint32_t>(u.before.size()));
        body += u.before;
        // magic, length, checksum of the length, body, checksum of the body: a torn last
        // record is told from a damaged one by its header.
        std::string rec;
        put_u32(rec, kUndoMagic);
        put_u32(rec, static_cast<uint32_t>(body.size()));
        put_u32(rec, checksum(rec.data() + 4, 4));
        rec += body;
        put_u32(rec, checksum(body.data(), body.size()));
        if (fresh) rec.insert(0, kUndoHeader, sizeof kUndoHeader);
        if (!PxactLog::write_all(t.fd, rec) ||
            (PxactLog::sync_enabled() &&
             (::fdatasync(t.fd) != 0 || (fresh && !PxactLog::sync_dir(dir_of(path_)))))) {
            if (fresh) {
                // Nothing of the transaction changed in this store yet: the file goes.
                bsblob_error.print("DBM: can't write %s: %s\n", undo_path(t).c_str(),
                                   std::strerror(errno));
                ::close(t.fd);
                t.fd = -1;
                ::unlink(undo_path(t).c_str());
                return false;
            }
            bsblob_error.print("DBM: can't write the undo file of %s: %s\n", path_.c_str(),
                               std::strerror(errno));
            // What went in of this record is cut off again, so that a later record of
            // this transaction cannot follow a torn one.
            struct stat st;
            if (::fstat(t.fd, &st) == 0) (void)::ftruncate(t.fd, t.size);
            return false;
        }
        t.size += static_cast<off_t>(rec.size()) - (fresh ? sizeof kUndoHeader : 0);
        return true;
    }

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
                (body[0] != '\0' && body[0] != '\1') || !get_bytes(body, bp, u.key) ||
                !get_bytes(body, bp, u.before) || bp != body.size()) {
                err = f + ": damaged undo record at offset " + std::to_string(at);
                return false;
            }
            u.had_before = body[0] == '\1';
            out.push_back(std::move(u));
        }
        return true;
    }

    // Puts one row back as it was.
    bool apply(const Undo& u) {
        int rc = kv_->destroy(Bytes(u.key));
        if (rc != vxbs::kBsOk && rc != vxbs::kBsNotFound) return false;
        if (!u.had_before) return true;
        if (kv_->has_key2()) {
            Envelope e;
            if (!e.decode(u.before)) return false;
            return kv_->store(Bytes(u.key), Bytes(e.key2), Bytes(u.before), 1) == vxbs::kBsOk;
        }
        return kv_->store(Bytes(u.key), Bytes(u.before), 1) == vxbs::kBsOk;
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
        if (t ? !save_row(*t, e.key) : held(e.key)) return -1;
        std::string env = e.encode();
        int rc = key2 && kv_->has_key2()
                     ? kv_->store(Bytes(e.key), Bytes(e.key2), Bytes(env), replace)
                     : kv_->store(Bytes(e.key), Bytes(env), replace);
        if (rc == vxbs::kBsOk) return 0;
        if (t && rc != vxbs::kBsExists) t->failed = true;
        return rc == vxbs::kBsExists ? -239 : -1;
    }

    // Yes when every change of the transaction is in place and durable (with sync on),
    // so that deleting the undo file commits. The undo file needs no sync here: each of
    // its records was synced before its row changed, and nothing is written to it after.
    // The page files are synced, each only when written since its last sync.
    bool vote(const std::string& x) {
        auto it = xacts_.find(x);
        if (it == xacts_.end()) return true;
        Txn& t = it->second;
        if (!t.failed && t.fd >= 0 && PxactLog::sync_enabled() && kv_->sync() != vxbs::kBsOk) {
            bsblob_error.print("DBM: can't sync %s for the commit\n", path_.c_str());
            t.failed = true;
        }
        return !t.failed;
    }

    void release(const std::string& x, Txn& t) {
        for (auto& k : t.saved) {
            auto l = locks_.find(k);
            if (l != locks_.end() && l->second == x) locks_.erase(l);
        }
        if (t.fd >= 0) ::close(t.fd);
        t.fd = -1;
    }

    // Commits the transaction in this store: its undo file goes (the commit point).
    // When it cannot be deleted, the transaction is committed only if the decision log
    // says so (recovery deletes the file later); otherwise it is rolled back now, as
    // recovery would, and false tells the manager that it did not commit.
    // The folder to sync for the deletion is added to `dirs` (the caller syncs it).
    bool finish(const std::string& x, std::set<std::string>& dirs) {
        auto it = xacts_.find(x);
        if (it == xacts_.end()) return true;
        Txn& t = it->second;
        bool ok = true;
        if (t.fd >= 0) {
            std::string f = undo_path(t);
            if (::unlink(f.c_str()) == 0) {
                // Gone from the directory: committed. Only its durability is in question.
                dirs.insert(dir_of(path_));
            } else {
                bsblob_error.print("DBM: can't commit %s (%s): %s\n", path_.c_str(), f.c_str(),
                                   std::strerror(errno));
                ok = false;
                if (PxactLog::decision(t.gtid) != PxactLog::COMMITTED) return rollback(x) && false;
            }
        }
        release(x, t);
        xacts_.erase(it);
        return ok;
    }

    // Puts the transaction's rows back and deletes its undo file. A failure is tried
    // once more; when that fails too, the undo file stays for the next open and the
    // rows stay taken, so that no later transaction changes what that open will undo.
    bool rollback(const std::string& x) {
        auto it = xacts_.find(x);
        if (it == xacts_.end()) return true;
        Txn& t = it->second;
        bool ok = false;
        for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
            ok = true;
            for (auto u = t.undo.rbegin(); u != t.undo.rend(); ++u) ok = apply(*u) && ok;
            if (t.fd >= 0 && ok) ok = kv_->sync() == vxbs::kBsOk;
            if (t.fd >= 0 && ok) ok = ::unlink(undo_path(t).c_str()) == 0 || errno == ENOENT;
        }
        if (!ok) {
            bsblob_error.print("DBM: can't roll back in %s (the next open does): %s\n",
                               path_.c_str(), kv_->last_error().c_str());
            for (auto& k : t.saved) locks_[k] = kStuck;
        }
        release(x, t);
        xacts_.erase(it);
        return ok;
    }

    // The holder of rows whose rollback is left to the next open.
    static constexpr const char* kStuck = "\x01rollback at the next open";

    std::unique_ptr<PageFileBlobStore> kv_;
    std::string path_;
    std::string out_;
    std::string failure_;  // why the last read gave nothing ("" for an absent row)
    std::map<std::string, Txn> xacts_;
    std::map<std::string, std::string> locks_;  // row key -> xid of its writer
};

BlobDB* create_dbm(char* path, int first, int second, BackingStore& store) {
    // The original platform's 258 means read-write-and-create; files are never writable
    // by group or others.
    int flags = O_RDWR | O_CREAT;
    int mode = (second ? second : 0644) & ~(S_IWGRP | S_IWOTH);
    auto kv = PageFileBlobStore::open(path, flags, mode, first == 1);
    if (!kv) {
        bsblob_error.print("DBM: can't open %s: %s\n", path, std::strerror(errno));
        return nullptr;
    }
    kv->set_sync(PxactLog::sync_enabled());
    auto* db = new BlobDbm(std::move(kv), path, store);
    if (!db->recover()) {
        bsblob_error.print("DBM: can't roll back the unfinished transactions of %s\n", path);
        delete db;
        return nullptr;
    }
    return db;
}

BlobBackingStoreIntf dbm_intf("DBM", create_dbm);

}  // namespace
