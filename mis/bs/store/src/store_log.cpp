// The write-ahead log of the page-file stores of one folder (see store_log.h).
#include "store_log.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "bs/PageFileBlobStore.h"
#include "mis/PxactLog.h"
#include "pmi/Debug.h"

extern Debug bsblob_error;
extern Debug store_error;

namespace vxbs {

namespace {

constexpr uint32_t kRecordMagic = 0x5657414c;  // "VWAL"
// The first bytes of the log: its format and version.
const char kHeader[8] = {'V', 'X', 'W', 'A', 'L', '\0', '\0', '\1'};
constexpr uint64_t kHeaderSize = sizeof kHeader;

void put_u32(std::string& s, uint32_t v) {
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    s.append(b, 4);
}

void put_str(std::string& s, const std::string& v) {
    put_u32(s, static_cast<uint32_t>(v.size()));
    s += v;
}

struct Reader {
    std::string_view s;
    size_t pos = 0;
    bool u32(uint32_t& v) {
        if (s.size() - pos < 4) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
        v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        pos += 4;
        return true;
    }
    bool byte(char& c) {
        if (pos >= s.size()) return false;
        c = s[pos++];
        return true;
    }
    bool str(std::string_view& out) {
        uint32_t n;
        if (!u32(n) || s.size() - pos < n) return false;
        out = s.substr(pos, n);
        pos += n;
        return true;
    }
};

uint32_t checksum(const char* p, size_t n) {
    return StoreLog::checksum(p, n);
}

std::string frame(const std::string& body) {
    std::string rec;
    put_u32(rec, kRecordMagic);
    put_u32(rec, static_cast<uint32_t>(body.size()));
    put_u32(rec, checksum(rec.data() + 4, 4));
    rec += body;
    put_u32(rec, checksum(body.data(), body.size()));
    return rec;
}

// A log as read: its bytes, and its records, stores and changes as views of them (no
// copy of any key or value, a few vectors for the whole log).
struct ChangeView {
    char kind = 0;
    bool with_key2 = false;
    std::string_view key, key2, value;
};
struct StoreView {
    std::string_view store;
    bool has_key2 = false;
    size_t first = 0, count = 0;  // its changes
};
struct Record {
    char kind = 0;
    std::string_view gtid;
    size_t first = 0, count = 0;  // its stores
};
struct Log {
    std::string bytes;           // the file as read, or
    void* mapped = MAP_FAILED;   // the file mapped
    size_t mapped_size = 0;
    std::vector<Record> recs;
    std::vector<StoreView> stores;
    std::vector<ChangeView> changes;
    size_t end = 0;  // where the last whole record ends (what follows is cut short)
    Log() = default;
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;
    ~Log() {
        if (mapped != MAP_FAILED) ::munmap(mapped, mapped_size);
    }
};

bool decode(std::string_view body, Record& r, Log& log) {
    Reader in{body};
    uint32_t n;
    if (!in.byte(r.kind) || !in.str(r.gtid)) return false;
    if (r.kind == 'M') return in.pos == body.size();
    if ((r.kind != 'C' && r.kind != 'P') || !in.u32(n)) return false;
    r.first = log.stores.size();
    for (uint32_t i = 0; i < n; ++i) {
        StoreView sc;
        char k2;
        uint32_t m;
        if (!in.str(sc.store) || !in.byte(k2) || !in.u32(m)) return false;
        sc.has_key2 = k2 == 1;
        sc.first = log.changes.size();
        for (uint32_t j = 0; j < m; ++j) {
            ChangeView c;
            char w;
            if (!in.byte(c.kind) || !in.byte(w) || !in.str(c.key) || !in.str(c.key2) ||
                !in.str(c.value))
                return false;
            if (c.kind != 'S' && c.kind != 'D' && c.kind != 'K') return false;
            c.with_key2 = w == 1;
            log.changes.push_back(c);
        }
        sc.count = m;
        log.stores.push_back(sc);
    }
    r.count = n;
    return in.pos == body.size();
}

// Reads the records of a log. A record cut short at the end (or a tail of zeros: blocks
// of a growing file that never got their data, or the room made ahead of the records) is
// where the log ends, and so is a last record whose own last byte and all after it are
// zeros (its write into that room never finished); anything else that does not read back
// is damage (false, err).
// With map, the file is mapped rather than read (no copy, no zeroed buffer): only for a
// log nobody else writes or cuts while it is read (the folder's own, at its recovery).
bool read_log(const std::string& path, Log& log, bool& absent, std::string& err,
              bool map = false) {
    absent = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            absent = true;
            return true;
        }
        err = "can't open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (map && ::fstat(fd, &st) == 0 && st.st_size > 0) {
        log.mapped = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                            fd, 0);
        if (log.mapped != MAP_FAILED) log.mapped_size = size_t(st.st_size);
    }
    if (log.mapped == MAP_FAILED) {
        bool ok = PxactLog::read_all(fd, log.bytes);
        int e = errno;
        if (!ok) {
            ::close(fd);
            err = "can't read " + path + ": " + std::strerror(e);
            return false;
        }
    }
    ::close(fd);
    std::string_view all = log.mapped != MAP_FAILED
                               ? std::string_view(static_cast<const char*>(log.mapped),
                                                  log.mapped_size)
                               : std::string_view(log.bytes);
    // About what the log holds (a row of an object takes 100 bytes and more, a commit
    // 300 and more), so that the lists are seldom grown and copied.
    log.changes.reserve(all.size() / 100);
    log.stores.reserve(all.size() / 100);
    log.recs.reserve(all.size() / 300);
    if (all.size() < kHeaderSize) {
        if (std::string_view(kHeader, all.size()) == all) return true;  // made, header cut short
        err = path + " is of an unknown format";
        return false;
    }
    if (all.compare(0, kHeaderSize, kHeader, kHeaderSize) != 0) {
        err = path + " is of an unknown format or version";
        return false;
    }
    std::string magic;
    put_u32(magic, kRecordMagic);
    size_t pos = kHeaderSize;
    auto zeros_from = [&](size_t at) {
        return all.find_first_not_of('\0', at) == std::string_view::npos;
    };
    auto damaged = [&](size_t at) {
        err = path + ": damaged record at offset " + std::to_string(at);
        return false;
    };
    log.end = pos;
    while (pos < all.size()) {
        size_t at = pos, left = all.size() - at;
        if (zeros_from(at)) return true;
        if (left < 12) {
            if (all.compare(at, std::min<size_t>(4, left), magic, 0, std::min<size_t>(4, left)) ==
                0)
                return true;  // a header cut short
            return damaged(at);
        }
        Reader in{all, at};
        uint32_t m = 0, len = 0, lsum = 0, sum = 0;
        in.u32(m);
        in.u32(len);
        in.u32(lsum);
        // A last record whose write never finished, in a file grown ahead of its records:
        // its last byte (that of its checksum) and everything after it are still zeros.
        if (m != kRecordMagic || lsum != checksum(all.data() + at + 4, 4))
            return zeros_from(at + 11) ? true : damaged(at);
        if (left - 12 < size_t(len) + 4) return true;  // the last record, cut short
        std::string_view body(all.data() + at + 12, len);
        in.pos = at + 12 + len;
        in.u32(sum);
        pos = in.pos;
        Record r;
        if (sum != checksum(body.data(), body.size()) || !decode(body, r, log))
            return zeros_from(pos - 1) ? true : damaged(at);
        log.recs.push_back(r);
        log.end = pos;
    }
    return true;
}

std::map<std::string, std::weak_ptr<StoreLog>>& logs() {
    static auto* m = new std::map<std::string, std::weak_ptr<StoreLog>>();
    return *m;
}

// The decision of a transaction whose participant is a log stays while the log holds its
// prepared record without the mark.
bool log_pending(const std::string& part, const std::vector<std::string>& gtids) {
    return StoreLog::holds_prepared(part.substr(4), gtids);
}

const bool part_check_set = (PxactLog::set_part_check("wal ", &log_pending), true);


// The committed changes of the records, by store, in order.
std::map<std::string, std::vector<StoreLog::Change>> changes_by_store(
    const Log& log, const std::vector<const Record*>& committed) {
    std::map<std::string, std::vector<StoreLog::Change>> out;
    for (const Record* r : committed)
        for (size_t si = r->first; si < r->first + r->count; ++si) {
            const StoreView& sc = log.stores[si];
            auto& to = out[std::string(sc.store)];
            for (size_t ci = sc.first; ci < sc.first + sc.count; ++ci) {
                const ChangeView& c = log.changes[ci];
                StoreLog::Change ch;
                ch.kind = c.kind;
                ch.with_key2 = c.with_key2;
                ch.key = std::string(c.key);
                ch.key2 = std::string(c.key2);
                ch.value = std::string(c.value);
                to.push_back(std::move(ch));
            }
        }
    return out;
}
}  // namespace

uint32_t StoreLog::checksum(const char* p, size_t n) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 16777619u;
    return h;
}

StoreLog::StoreLog(std::string dir, int fd)
    : dir_(std::move(dir)), path_(dir_ + "/.vx_wal"), fd_(fd) {}

StoreLog::~StoreLog() {
    {
        std::lock_guard<std::mutex> l(mu_);
        stop_ = true;
        thread_cv_.notify_all();
    }
    if (syncer_.joinable()) syncer_.join();
    // Every store of the folder was synced as it closed: nothing here is needed any more.
    if (held_ == 0) checkpoint();
    if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<StoreLog> StoreLog::open(const std::string& dir, std::string& err) {
    (void)part_check_set;
    auto& m = logs();
    auto it = m.find(dir);
    if (it != m.end())
        if (auto live = it->second.lock()) return live;
    std::string path = dir + "/.vx_wal";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        err = "can't open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::shared_ptr<StoreLog> log(new StoreLog(dir, fd));
    if (!log->recover(err)) {
        log->held_ = 1;  // left as it is for the next open
        return nullptr;
    }
    m[dir] = log;
    return log;
}

bool StoreLog::recover(std::string& err) {
    Log log;
    bool absent;
    if (!read_log(path_, log, absent, err, true)) return false;
    std::set<std::string_view> marked;
    for (auto& r : log.recs)
        if (r.kind == 'M') marked.insert(r.gtid);
    std::map<std::string, std::unique_ptr<PageFileBlobStore>, std::less<>> stores;
    std::vector<std::string> decided;
    // The records whose changes are committed, in order.
    std::vector<const Record*> committed;
    for (auto& r : log.recs) {
        if (r.kind == 'M') continue;
        if (r.kind == 'P' && !marked.count(r.gtid)) {
            std::string why, gtid(r.gtid);
            PxactLog::Decision d = PxactLog::decision(gtid, nullptr, &why);
            if (d == PxactLog::DAMAGED) {
                err = "can't tell whether " + gtid + " committed: " + why;
                return false;
            }
            if (d != PxactLog::COMMITTED) continue;  // never decided: rolled back
            decided.push_back(gtid);
        }
        committed.push_back(&r);
    }
    for (const Record* rp : committed) {
        const Record& r = *rp;
        for (size_t si = r.first; si < r.first + r.count; ++si) {
            const StoreView& sc = log.stores[si];
            auto at = stores.find(sc.store);
            if (at == stores.end()) at = stores.emplace(std::string(sc.store), nullptr).first;
            auto& kv = at->second;
            if (!kv) {
                std::string p = dir_ + "/" + std::string(sc.store);
                kv = PageFileBlobStore::open(p.c_str(), O_RDWR, 0600, sc.has_key2);
                if (!kv) {
                    err = "can't open " + p + " to finish its commits: " + std::strerror(errno);
                    return false;
                }
                kv->set_sync(PxactLog::sync_enabled());
                kv->set_lazy(true);  // written whole by the sync below
                // A parent's member segment is written once for all the rows added below
                // it here, not once a row.
                kv->set_kept_members(true);
            }
            for (size_t ci = sc.first; ci < sc.first + sc.count; ++ci) {
                const ChangeView& c = log.changes[ci];
                int rc;
                if (c.kind == 'S')
                    rc = c.with_key2 ? kv->store(Bytes(c.key), Bytes(c.key2), Bytes(c.value), 1)
                                     : kv->store(Bytes(c.key), Bytes(c.value), 1);
                else if (c.kind == 'D')
                    rc = kv->destroy(Bytes(c.key));
                else
                    rc = kv->destroy_key2(Bytes(c.key2));
                if (rc != kBsOk && rc != kBsNotFound) {
                    if (kv->last_damaged()) {
                        // The row stays damaged, and is reported where it is read; the
                        // rest of the store is not held back for it.
                        store_error.print("a committed change of %s was not replayed: %s\n",
                                          std::string(sc.store).c_str(),
                                          kv->last_error().c_str());
                        continue;
                    }
                    return replay_later(changes_by_store(log, committed), log.end,
                                        "can't finish a commit in " + std::string(sc.store) +
                                            ": " + kv->last_error());
                }
            }
        }
    }
    off_t size = ::lseek(fd_, 0, SEEK_END);
    // Committed changes only (no prepared record, whose decision must stay until its
    // changes are in the page files): they stay gathered in memory, in the stores handed
    // to their openers, and the log keeps them until its next checkpoint writes them,
    // instead of the start writing them all now. A kill meanwhile replays the same log.
    // A short log is written at once: it costs little, and the folder is left whole.
    constexpr size_t kKeepFrom = 512u << 10;
    bool prepared = false;
    for (auto& r : log.recs) prepared = prepared || r.kind != 'C';
    if (!prepared && !stores.empty() && log.end >= kKeepFrom && size >= off_t(kHeaderSize)) {
        // A record cut short at the end is cut off, so that the next ones follow whole ones.
        if (size > off_t(log.end) &&
            (::ftruncate(fd_, off_t(log.end)) != 0 ||
             (PxactLog::sync_enabled() && ::fdatasync(fd_) != 0)))
            return replay_later(changes_by_store(log, committed), log.end,
                                "can't cut " + path_ + ": " + std::strerror(errno));
        if (::lseek(fd_, off_t(log.end), SEEK_SET) != off_t(log.end))
            return replay_later(changes_by_store(log, committed), log.end,
                                "can't read " + path_ + ": " + std::strerror(errno));
        for (auto& [name, kv] : stores) replayed_.emplace(name, std::move(kv));
        file_end_ = alloc_end_ = log.end;
        return true;
    }
    for (auto& [name, kv] : stores)
        if (kv->sync() != kBsOk)
            return replay_later(changes_by_store(log, committed), log.end,
                                "can't sync " + name + ": " + kv->last_error());
    stores.clear();
    if (size < off_t(kHeaderSize)) {
        // A fresh log (or one killed before its header was written whole).
        if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0 ||
            !PxactLog::write_all(fd_, std::string(kHeader, kHeaderSize)) ||
            (PxactLog::sync_enabled() && (::fdatasync(fd_) != 0 || !PxactLog::sync_dir(dir_)))) {
            err = "can't make " + path_ + ": " + std::strerror(errno);
            return false;
        }
    } else if (size > off_t(kHeaderSize)) {
        // Its records are all in the page files now.
        if (::ftruncate(fd_, off_t(kHeaderSize)) != 0)
            return replay_later(changes_by_store(log, committed), log.end,
                                "can't empty " + path_ + ": " + std::strerror(errno));
        // Cut: its records, mapped above, are no longer there to be read. A cut that is
        // not durable leaves records the page files already hold, which the next open
        // replays again; this one is refused rather than settle decisions on it.
        if (::lseek(fd_, off_t(kHeaderSize), SEEK_SET) != off_t(kHeaderSize) ||
            (PxactLog::sync_enabled() && ::fdatasync(fd_) != 0)) {
            err = "can't empty " + path_ + ": " + std::strerror(errno);
            return false;
        }
    }
    file_end_ = alloc_end_ = kHeaderSize;
    for (auto& g : decided) PxactLog::settle(g, nullptr);
    return true;
}

// The replay could not finish (a full disk): the stores open all the same, each holding
// the committed changes of the log in memory for its reads (take_unreplayed), and the log
// stays whole, records appended after it, until an open of a later process finishes it.
bool StoreLog::replay_later(std::map<std::string, std::vector<Change>> changes, uint64_t end,
                            const std::string& why) {
    off_t size = ::lseek(fd_, 0, SEEK_END);
    if (size < off_t(kHeaderSize) || end < kHeaderSize || off_t(end) > size) return false;
    // The next records follow the last whole one: what lies after it (zeros of a tail
    // made ready for records, a record cut short) is cut off first.
    if ((off_t(end) < size && ::ftruncate(fd_, off_t(end)) != 0) ||
        ::lseek(fd_, off_t(end), SEEK_SET) != off_t(end))
        broken_ = true;
    unreplayed_ = std::move(changes);
    file_end_ = alloc_end_ = end;
    held_ = 1;  // no checkpoint drops what the page files do not hold
    store_error.print("%s is finished at the next open (%s): its stores open with its "
                      "committed changes in memory\n",
                      path_.c_str(), why.c_str());
    return true;
}

std::vector<StoreLog::Change> StoreLog::take_unreplayed(const std::string& store) {
    std::lock_guard<std::mutex> l(mu_);
    auto it = unreplayed_.find(store);
    if (it == unreplayed_.end()) return {};
    std::vector<Change> out = std::move(it->second);
    unreplayed_.erase(it);
    return out;
}

std::string StoreLog::encode(char kind, const std::string& gtid,
                             const std::vector<StoreChanges>& stores) {
    std::string b(1, kind);
    put_str(b, gtid);
    if (kind == 'M') return b;
    put_u32(b, static_cast<uint32_t>(stores.size()));
    for (auto& sc : stores) {
        put_str(b, sc.store);
        b += sc.has_key2 ? '\1' : '\0';
        put_u32(b, static_cast<uint32_t>(sc.list().size()));
        for (auto& c : sc.list()) {
            b += c.kind;
            b += c.with_key2 ? '\1' : '\0';
            put_str(b, c.key);
            put_str(b, c.key2);
            put_str(b, c.value);
        }
    }
    return b;
}

void StoreLog::make_room(uint64_t need) {
    // A step is written once per few thousand commits; the sync after it writes the zeros
    // and the new size once for all of them.
    constexpr uint64_t kStep = 1u << 20;
    if (need <= alloc_end_ || !PxactLog::sync_enabled()) return;
    static const std::string zeros(64u << 10, '\0');
    uint64_t to = (need + kStep - 1) / kStep * kStep;
    for (uint64_t at = alloc_end_; at < to;) {
        size_t n = size_t(std::min<uint64_t>(zeros.size(), to - at));
        ssize_t w = ::pwrite(fd_, zeros.data(), n, off_t(at));
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            // No room (a full disk): the records are appended as they come, and the zeros
            // that went in stay after them (read as the end of the log).
            break;
        }
        at += uint64_t(w);
        alloc_end_ = at;
    }
}

bool StoreLog::append(const std::string& body, uint64_t& end) {
    std::string rec = frame(body);
    std::lock_guard<std::mutex> l(mu_);
    if (broken_) {
        errno = EIO;
        return false;
    }
    make_room(file_end_ + rec.size());
    if (!PxactLog::write_all(fd_, rec)) {
        int e = errno;
        // What went in is cut off, so that no later record follows a torn one.
        if (::ftruncate(fd_, off_t(file_end_)) != 0 ||
            ::lseek(fd_, off_t(file_end_), SEEK_SET) != off_t(file_end_))
            broken_ = true;
        alloc_end_ = file_end_;
        bsblob_error.print("DBM: can't write %s: %s\n", path_.c_str(), std::strerror(e));
        errno = e;
        return false;
    }
    file_end_ += rec.size();
    alloc_end_ = std::max(alloc_end_, file_end_);
    written_ += rec.size();
    end = written_;
    return true;
}

bool StoreLog::lost(uint64_t end) const {
    for (auto& [lo, hi] : lost_)
        if (end > lo && end <= hi) return true;
    return false;
}

namespace {
std::atomic<void (*)()> durable_notice{nullptr};
}  // namespace

bool StoreLog::sync_to(uint64_t end) {
    std::unique_lock<std::mutex> l(mu_);
    if (!PxactLog::sync_enabled()) {
        if (!syncing_) durable_ = written_;
        return !lost(end);
    }
    for (;;) {
        if (lost(end)) return false;
        if (durable_ >= end) return true;
        if (!syncing_) break;
        ++waiting_;
        cv_.wait(l);
        --waiting_;
    }
    bool ok = sync_now(l);
    int e = errno;
    // Records handed to the log's thread may be among those this sync made durable (or
    // lost): their waiter is told as after the thread's own syncs, since the thread, finding
    // nothing left to sync, tells no one.
    bool tell = syncer_.joinable();
    l.unlock();
    if (tell)
        if (auto notice = durable_notice.load()) notice();
    errno = e;
    return ok;
}

bool StoreLog::sync_now(std::unique_lock<std::mutex>& l) {
    syncing_ = true;
    uint64_t target = written_;
    std::function<void()> hook = hook_;
    l.unlock();
    if (hook) hook();
    bool ok = ::fdatasync(fd_) == 0;
    int e = errno;
    l.lock();
    ++syncs_;
    syncing_ = false;
    if (ok) {
        durable_ = std::max(durable_, target);
    } else {
        // Whether those records reached the disk is unknown: they are cut off, and
        // their commits fail.
        bsblob_error.print("DBM: can't sync %s: %s\n", path_.c_str(), std::strerror(e));
        // Records appended during the sync go as well: they follow the cut ones.
        uint64_t keep = file_end_ - (written_ - durable_);
        lost_.emplace_back(durable_, written_);
        durable_ = written_;
        if (::ftruncate(fd_, off_t(keep)) != 0 ||
            ::lseek(fd_, off_t(keep), SEEK_SET) != off_t(keep))
            broken_ = true;
        file_end_ = alloc_end_ = keep;
    }
    if (waiting_ > 0) cv_.notify_all();
    // Records handed to the log's thread while this sync ran (its thread found it running).
    if (wanted_ > durable_) thread_cv_.notify_one();
    errno = e;
    return ok;
}

StoreLog::Notice StoreLog::set_notice(Notice notice) {
    return durable_notice.exchange(notice);
}

void StoreLog::sync_later(uint64_t end) {
    {
        std::lock_guard<std::mutex> l(mu_);
        wanted_ = std::max(wanted_, end);
        if (!syncer_.joinable()) {
            syncer_ = std::thread([this] { run_syncs(); });
            return;
        }
    }
    // Told after the lock is let go, so that the log's thread does not wake only to wait
    // for it.
    thread_cv_.notify_one();
}

bool StoreLog::sync_here(uint64_t end, bool& was_lost) {
    std::unique_lock<std::mutex> l(mu_);
    was_lost = lost(end);
    if (was_lost || durable_ >= end) return true;
    if (syncing_) return false;
    if (!PxactLog::sync_enabled()) {
        durable_ = written_;
        return true;
    }
    if (!sync_now(l)) was_lost = lost(end);
    return true;
}

void StoreLog::write_ahead() {
    std::lock_guard<std::mutex> l(mu_);
    if (broken_ || syncing_ || written_ <= durable_ || !PxactLog::sync_enabled()) return;
    // The records not yet durable are the last ones of the file.
    uint64_t from = file_end_ - (written_ - durable_);
    (void)::sync_file_range(fd_, off_t(from), off_t(file_end_ - from), SYNC_FILE_RANGE_WRITE);
}

void StoreLog::run_syncs() {
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
        while (!stop_ && (syncing_ || wanted_ <= durable_)) thread_cv_.wait(l);
        if (stop_) return;
        if (PxactLog::sync_enabled()) {
            (void)sync_now(l);
        } else {
            durable_ = std::max(durable_, written_);
            if (waiting_ > 0) cv_.notify_all();
        }
        l.unlock();
        if (auto notice = durable_notice.load()) notice();
        l.lock();
    }
}

bool StoreLog::settled(uint64_t end, bool& was_lost) {
    std::lock_guard<std::mutex> l(mu_);
    was_lost = lost(end);
    return was_lost || durable_ >= end;
}

uint64_t StoreLog::syncs() {
    std::lock_guard<std::mutex> l(mu_);
    return syncs_;
}

int StoreLog::waiting() {
    std::lock_guard<std::mutex> l(mu_);
    return waiting_;
}

uint64_t StoreLog::size() {
    std::lock_guard<std::mutex> l(mu_);
    return file_end_;
}

std::unique_ptr<PageFileBlobStore> StoreLog::take_replayed(const std::string& store) {
    auto it = replayed_.find(store);
    if (it == replayed_.end()) return nullptr;
    std::unique_ptr<PageFileBlobStore> kv = std::move(it->second);
    replayed_.erase(it);
    return kv;
}

bool StoreLog::checkpoint() {
    // The replayed stores nobody opened write what they gathered first.
    for (auto& [name, kv] : replayed_)
        if (kv->sync() != kBsOk) return false;
    std::lock_guard<std::mutex> l(mu_);
    if (held_ > 0 || syncing_ || broken_ || fd_ < 0) return false;
    if (PxactLog::sync_enabled() && durable_ != written_) return false;
    if (file_end_ == kHeaderSize) return true;
    if (::ftruncate(fd_, off_t(kHeaderSize)) != 0 ||
        ::lseek(fd_, off_t(kHeaderSize), SEEK_SET) != off_t(kHeaderSize)) {
        broken_ = true;
        return false;
    }
    file_end_ = alloc_end_ = kHeaderSize;
    // Durable before the next record goes in: records of before the checkpoint must never
    // come back after newer ones.
    if (PxactLog::sync_enabled() && ::fdatasync(fd_) != 0) {
        broken_ = true;
        return false;
    }
    return true;
}

bool StoreLog::holds_prepared(const std::string& path, const std::vector<std::string>& gtids) {
    Log log;
    bool absent;
    std::string err;
    if (!read_log(path, log, absent, err)) return true;  // can't tell: the decision stays
    std::set<std::string_view> want(gtids.begin(), gtids.end()), marked, prepared;
    for (auto& r : log.recs) {
        if (!want.count(r.gtid)) continue;
        if (r.kind == 'M') marked.insert(r.gtid);
        if (r.kind == 'P') prepared.insert(r.gtid);
    }
    for (auto& g : prepared)
        if (!marked.count(g)) return true;
    return false;
}

}  // namespace vxbs
