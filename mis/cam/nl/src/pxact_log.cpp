// The instance id, run epoch and commit decisions of the transactions (see PxactLog.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

#include "mis/PxactLog.h"
#include "pmi/Debug.h"

extern Debug xactimpl_error;

namespace {

const char kRunMagic[8] = {'V', 'X', 'R', 'U', 'N', '\0', '\0', '\1'};
const char kDecisionMagic[8] = {'V', 'X', 'D', 'E', 'C', '\0', '\0', '\1'};
const char* const kRunFile = ".vx_run";
const char* const kDecisionPrefix = ".vx_commit.";

struct State {
    std::string folder;
    bool folder_set = false;
    std::string stores_folder;  // the folder of the stores opened, when none is set
    int sync = -1;  // -1: not decided yet
    bool have_identity = false;
    uint32_t instance = 0, epoch = 0;
};

State& state() {
    static auto* s = new State();
    return *s;
}

// The folders this process has locked and the stores open in each.
struct Locks {
    std::map<std::string, int> fds;     // folder -> the descriptor holding its lock
    std::map<std::string, int> stores;  // folder -> stores open in it
    int open = 0;                       // stores open in all
};

Locks& locks() {
    static auto* l = new Locks();
    return *l;
}

// The folder as one name, whichever way it was reached.
std::string canonical(const std::string& dir) {
    char buf[PATH_MAX];
    if (::realpath(dir.empty() ? "/" : dir.c_str(), buf)) return buf;
    return dir;
}

const char* env_folder() {
    const char* env = std::getenv("VX_PAGEFILE_DIR");
    return env && *env ? env : nullptr;
}

uint32_t fnv(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

void put_u32(std::string& s, uint32_t v) {
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    s.append(b, 4);
}

uint32_t get_u32(const std::string& s, size_t pos) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

std::string hex(const unsigned char* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The whole file, or false with errno (ENOENT when it is not there).
bool read_file(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = PxactLog::read_all(fd, out);
    int e = errno;
    ::close(fd);
    errno = e;
    return ok;
}

// Writes `path` whole or not at all: a temporary file, synced, renamed over it.
bool replace_file(const std::string& dir, const std::string& path, const std::string& bytes,
                  std::string* err) {
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && PxactLog::write_all(fd, bytes) &&
              (!PxactLog::sync_enabled() || ::fdatasync(fd) == 0);
    int e = errno;
    if (fd >= 0) ::close(fd);
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        e = errno;
    }
    if (ok && PxactLog::sync_enabled() && !PxactLog::sync_dir(dir)) {
        // Renamed but maybe not durable: reported as not written, so it must not stay.
        ok = false;
        e = errno;
        ::unlink(path.c_str());
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        if (err) *err = "can't write " + path + ": " + std::strerror(e);
        errno = e;
    }
    return ok;
}

// Removes what a killed process left half written: decisions and run files that never
// got their name. Only the holder of the folder's lock writes them.
void remove_leftovers(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> gone;
    size_t plen = std::strlen(kDecisionPrefix);
    std::string run_tmp = std::string(kRunFile) + ".tmp";
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if ((n.compare(0, plen, kDecisionPrefix) == 0 && n.size() > plen + 4 &&
             n.compare(n.size() - 4, 4, ".tmp") == 0) ||
            n == run_tmp)
            gone.push_back(n);
    }
    ::closedir(d);
    for (auto& n : gone) ::unlink((dir + "/" + n).c_str());
    if (!gone.empty() && PxactLog::sync_enabled()) PxactLog::sync_dir(dir);
}

// Locks the folder for this process (once; the lock is kept). A folder locked by
// another process is refused, naming that process (busy set).
bool lock_folder(const std::string& dir, std::string* err, bool* busy = nullptr) {
    if (busy) *busy = false;
    Locks& l = locks();
    std::string path = (dir == "/" ? "" : dir) + "/" + kRunFile + ".lock";
    auto it = l.fds.find(dir);
    if (it != l.fds.end()) {
        struct stat held, now;
        if (::fstat(it->second, &held) == 0 && ::stat(path.c_str(), &now) == 0 &&
            held.st_ino == now.st_ino && held.st_dev == now.st_dev)
            return true;
        ::close(it->second);  // the folder was removed (and maybe made again)
        l.fds.erase(it);
    }
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (err) *err = "can't open " + path + ": " + std::strerror(errno);
        return false;
    }
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        int e = errno;
        std::string holder;
        if (e == EWOULDBLOCK && PxactLog::read_all(fd, holder)) {
            while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' '))
                holder.pop_back();
            if (holder.size() > 20 || holder.find_first_not_of("0123456789") != std::string::npos)
                holder.clear();
        }
        ::close(fd);
        if (busy) *busy = e == EWOULDBLOCK;
        if (err)
            *err = e == EWOULDBLOCK ? "the store folder " + dir + " is in use by another process" +
                                          (holder.empty() ? "" : " (" + holder + ")")
                                    : "can't lock " + path + ": " + std::strerror(e);
        return false;
    }
    // The holder's number, for the message of a process refused.
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
    remove_leftovers(dir);
    l.fds[dir] = fd;
    return true;
}

// Once every store is closed the folders are free for another process. Closing (rather
// than unlocking) leaves the lock to a process forked from this one that still holds it.
void release_all() {
    Locks& l = locks();
    for (auto& held : l.fds) ::close(held.second);
    l.fds.clear();
    state().have_identity = false;  // the next run identity is taken under the lock again
}

}  // namespace

bool PxactLog::open_store(const std::string& dir, std::string& claimed, std::string* err) {
    Locks& l = locks();
    State& s = state();
    claimed = canonical(dir);
    // Only a folder another process holds is refused: one that cannot be used at all is
    // reported by the back end's own open.
    bool busy = false;
    std::string why;
    if (!lock_folder(claimed, &why, &busy) && busy) {
        if (err) *err = why;
        claimed.clear();
        if (l.open == 0) release_all();
        return false;
    }
    if (l.open == 0 && !s.folder_set && !env_folder() && s.stores_folder != claimed) {
        s.stores_folder = claimed;
        s.have_identity = false;  // another folder is another instance
    }
    // The store folder too: its decisions and temporary files are this process's now.
    // (A folder that cannot be used otherwise is reported when the run identity is
    // taken.)
    if (!lock_folder(canonical(folder()), &why, &busy) && busy) {
        if (err) *err = why;
        claimed.clear();
        if (l.open == 0) release_all();
        return false;
    }
    ++l.stores[claimed];
    ++l.open;
    return true;
}

void PxactLog::close_store(const std::string& claimed) {
    Locks& l = locks();
    auto it = l.stores.find(claimed);
    if (it == l.stores.end()) return;
    if (--it->second == 0) l.stores.erase(it);
    if (--l.open == 0) release_all();
}

void PxactLog::set_folder(const std::string& dir) {
    State& s = state();
    if (s.folder_set && s.folder == dir) return;
    s.folder = dir;
    s.folder_set = !dir.empty();
    s.have_identity = false;  // another folder is another instance
}

std::string PxactLog::folder() {
    State& s = state();
    if (s.folder_set) return s.folder;
    if (const char* env = env_folder()) return env;
    return s.stores_folder.empty() ? "." : s.stores_folder;
}

bool PxactLog::sync_enabled() {
    State& s = state();
    if (s.sync < 0) {
        const char* env = std::getenv("VX_STORE_SYNC");
        s.sync = env && (std::strcmp(env, "0") == 0 || std::strcmp(env, "off") == 0) ? 0 : 1;
    }
    return s.sync == 1;
}

void PxactLog::set_sync(bool on) {
    state().sync = on ? 1 : 0;
}

bool PxactLog::read_all(int fd, std::string& out) {
    out.clear();
    // Read straight into the string, sized from the file (a log of megabytes is read at
    // every recovery); the file may still grow or shrink meanwhile.
    struct stat st;
    size_t want = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    size_t have = 0;
    for (;;) {
        if (have == out.size()) out.resize(std::max(want + 1, have + 65536));
        ssize_t n = ::read(fd, out.data() + have, out.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.clear();
            return false;
        }
        if (n == 0) {
            out.resize(have);
            return true;
        }
        have += static_cast<size_t>(n);
    }
}

bool PxactLog::write_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool PxactLog::sync_dir(const std::string& dir) {
    int fd = ::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    int e = errno;
    ::close(fd);
    errno = e;
    return ok;
}

bool PxactLog::run_identity(uint32_t& instance, uint32_t& epoch, std::string* err) {
    State& s = state();
    if (!s.have_identity) {
        std::string dir = folder();
        std::string path = dir + "/" + kRunFile;
        // The folder's lock, kept: one process at a time uses the folder.
        std::string lock_err;
        if (!lock_folder(canonical(dir), &lock_err)) {
            if (err) *err = lock_err;
            xactimpl_error.print("Transactions: %s\n", lock_err.c_str());
            return false;
        }
        std::string bytes;
        uint32_t inst = 0, ep = 0;
        bool ok = true;
        if (read_file(path, bytes)) {
            if (bytes.size() != 20 || std::memcmp(bytes.data(), kRunMagic, 8) != 0 ||
                get_u32(bytes, 16) != fnv(bytes.substr(0, 16))) {
                if (err) *err = path + " is damaged or of an unknown version";
                ok = false;
            } else {
                inst = get_u32(bytes, 8);
                ep = get_u32(bytes, 12);
            }
        } else if (errno == ENOENT) {
            std::random_device rd;
            do inst = rd();
            while (inst == 0);
        } else {
            if (err) *err = "can't read " + path + ": " + std::strerror(errno);
            ok = false;
        }
        if (ok) {
            ++ep;
            std::string out(kRunMagic, 8);
            put_u32(out, inst);
            put_u32(out, ep);
            put_u32(out, fnv(out));
            ok = replace_file(dir, path, out, err);
        }
        if (!ok) {
            xactimpl_error.print("Transactions: %s\n", err ? err->c_str() : path.c_str());
            return false;
        }
        s.instance = inst;
        s.epoch = ep;
        s.have_identity = true;
    }
    instance = s.instance;
    epoch = s.epoch;
    return true;
}

std::string PxactLog::gtid(uint32_t epoch, const unsigned char* xid8) {
    unsigned char e[4] = {
        static_cast<unsigned char>(epoch >> 24), static_cast<unsigned char>(epoch >> 16),
        static_cast<unsigned char>(epoch >> 8), static_cast<unsigned char>(epoch)};
    return hex(e, 4) + "-" + hex(xid8, 8);
}

std::string PxactLog::gtid(const DataUnit& xid) {
    uint32_t inst, epoch;
    if (!run_identity(inst, epoch)) return "";
    unsigned char b[8] = {};
    for (unsigned long i = 0; i < 8 && i < xid.size(); ++i) b[i] = xid[i];
    return gtid(epoch, b);
}

bool PxactLog::record_commit(const std::string& g, const std::vector<std::string>& parts,
                             std::string* err) {
    std::string body(kDecisionMagic, 8);
    put_u32(body, static_cast<uint32_t>(g.size()));
    body += g;
    put_u32(body, static_cast<uint32_t>(parts.size()));
    for (auto& p : parts) {
        put_u32(body, static_cast<uint32_t>(p.size()));
        body += p;
    }
    put_u32(body, fnv(body));
    std::string dir = folder();
    return replace_file(dir, dir + "/" + kDecisionPrefix + g, body, err);
}

void PxactLog::forget(const std::string& g) {
    ::unlink((folder() + "/" + kDecisionPrefix + g).c_str());
}

namespace {

// The decision file of exactly g.
PxactLog::Decision read_decision(const std::string& g, std::vector<std::string>* parts,
                                 std::string* err) {
    std::string path = PxactLog::folder() + "/" + kDecisionPrefix + g;
    using D = PxactLog;
    std::string b;
    if (!read_file(path, b)) {
        if (errno == ENOENT) return D::NONE;
        if (err) *err = "can't read " + path + ": " + std::strerror(errno);
        return D::DAMAGED;
    }
    auto damaged = [&] {
        if (err) *err = path + " is damaged or of an unknown version";
        return D::DAMAGED;
    };
    if (b.size() < 20 || std::memcmp(b.data(), kDecisionMagic, 8) != 0 ||
        get_u32(b, b.size() - 4) != fnv(b.substr(0, b.size() - 4)))
        return damaged();
    size_t end = b.size() - 4, pos = 8;
    auto take = [&](std::string& out) {
        if (end - pos < 4) return false;
        uint32_t n = get_u32(b, pos);
        pos += 4;
        if (end - pos < n) return false;
        out.assign(b, pos, n);
        pos += n;
        return true;
    };
    std::string named;
    if (!take(named) || named != g || end - pos < 4) return damaged();
    uint32_t count = get_u32(b, pos);
    pos += 4;
    std::vector<std::string> got;
    for (uint32_t i = 0; i < count; ++i) {
        std::string p;
        if (!take(p)) return damaged();
        got.push_back(std::move(p));
    }
    if (pos != end) return damaged();
    if (parts) *parts = std::move(got);
    return D::COMMITTED;
}

// The name of the decision that holds gtid g: its own, or that of a group naming it as
// a member ("" when none does); the decision read, with its participants.
PxactLog::Decision find_decision(const std::string& g, std::string& name,
                                 std::vector<std::string>* parts, std::string* err) {
    name = g;
    PxactLog::Decision d = read_decision(g, parts, err);
    if (d != PxactLog::NONE) return d;
    std::string member = PxactLog::member_part(g), damaged;
    for (auto& other : PxactLog::decided()) {
        std::vector<std::string> got;
        std::string e;
        PxactLog::Decision od = read_decision(other, &got, &e);
        if (od == PxactLog::DAMAGED) {
            // It might be the group of g: no answer is safe while it cannot be read.
            if (damaged.empty()) damaged = e;
            continue;
        }
        if (od != PxactLog::COMMITTED) continue;  // gone meanwhile
        for (auto& p : got)
            if (p == member) {
                name = other;
                if (parts) *parts = std::move(got);
                return PxactLog::COMMITTED;
            }
    }
    name.clear();
    if (!damaged.empty()) {
        if (err) *err = damaged;
        return PxactLog::DAMAGED;
    }
    return PxactLog::NONE;
}

}  // namespace

PxactLog::Decision PxactLog::decision(const std::string& g, std::vector<std::string>* parts,
                                      std::string* err) {
    std::string name;
    return find_decision(g, name, parts, err);
}

std::vector<std::string> PxactLog::decided() {
    std::vector<std::string> out;
    std::string dir = folder();
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    size_t plen = std::strlen(kDecisionPrefix);
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n.compare(0, plen, kDecisionPrefix) == 0 && n.size() > plen &&
            n.compare(n.size() - 4, 4, ".tmp") != 0)
            out.push_back(n.substr(plen));
    }
    ::closedir(d);
    return out;
}

namespace {
std::vector<std::pair<std::string, bool (*)(const std::string&, const std::vector<std::string>&)>>&
part_checks() {
    static auto* v = new std::vector<
        std::pair<std::string, bool (*)(const std::string&, const std::vector<std::string>&)>>();
    return *v;
}
}  // namespace

void PxactLog::set_part_check(const char* prefix,
                              bool (*pending)(const std::string& part,
                                              const std::vector<std::string>& gtids)) {
    part_checks().emplace_back(prefix, pending);
}

void PxactLog::settle(const std::string& g, const std::vector<std::string>* prepared) {
    std::vector<std::string> parts;
    std::string name;
    if (find_decision(g, name, &parts, nullptr) != COMMITTED) return;
    std::vector<std::string> gtids = {name};
    for (auto& p : parts)
        if (p.compare(0, 7, "member ") == 0) gtids.push_back(p.substr(7));
    for (auto& p : parts) {
        bool checked = false;
        for (auto& [prefix, pending] : part_checks())
            if (p.compare(0, prefix.size(), prefix) == 0) {
                if (pending(p, gtids)) return;
                checked = true;
            }
        if (checked) {
            continue;
        } else if (p.compare(0, 7, "member ") == 0) {
            continue;  // its participants are listed here too
        } else if (p.compare(0, 5, "file ") == 0) {
            struct stat st;
            if (::stat(p.c_str() + 5, &st) == 0 || errno != ENOENT) return;
        } else if (p.compare(0, 3, "xa ") == 0) {
            if (!prepared) return;
            for (auto& x : *prepared)
                if (x == p) return;
        } else {
            return;  // a participant this program does not know: keep the decision
        }
    }
    forget(name);
}

void PxactLog::reset_for_tests() {
    State& s = state();
    s = State();
}
