// The overflow file of a page-file blob store (overflow.h): values too large for a page,
// kept whole in runs of blocks in "<name>.ovf", with the map of taken blocks in "<name>.ovm".
#include "overflow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "be32.h"

namespace vxbs {
namespace {

const char kMapMagic[8] = {'V', 'X', 'O', 'V', 'F', 'M', 'A', 'P'};
constexpr uint32_t kMapVersion = 1;
constexpr off_t kMapHeader = 32;
const char kCkpMagic[8] = {'V', 'X', 'O', 'V', 'F', 'C', 'K', 'P'};
constexpr uint32_t kCkpVersion = 1;
constexpr size_t kCkpHeader = 40;  // magic, version, stamp (16), bits length (8), checksum

void put64(unsigned char* p, uint64_t v) {
    put32(p, static_cast<uint32_t>(v >> 32));
    put32(p + 4, static_cast<uint32_t>(v));
}
uint64_t get64(const unsigned char* p) {
    return (uint64_t(get32(p)) << 32) | get32(p + 4);
}
// The checksum of a copy: its header up to the checksum, then its bits.
uint32_t ckp_sum(const unsigned char* head, const unsigned char* bits, size_t n) {
    uint32_t h = fnv(head, kCkpHeader - 4);
    for (size_t i = 0; i < n; i++) h = (h ^ bits[i]) * 16777619u;
    return h;
}

bool pwrite_all(int fd, const void* buf, size_t n, off_t off) {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        p += w, n -= static_cast<size_t>(w), off += w;
    }
    return true;
}

}  // namespace

OverflowFile::~OverflowFile() {
    if (data_fd_ >= 0) ::close(data_fd_);
    if (map_fd_ >= 0) ::close(map_fd_);
}

bool OverflowFile::open(const std::string& base, bool writable, int mode, std::string& why) {
    writable_ = writable;
    base_ = base;
    mode_ = mode;
    int flags = (writable ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC;
    data_fd_ = ::open((base + ".ovf").c_str(), flags, mode);
    if (data_fd_ < 0) {
        if (!writable && errno == ENOENT) return true;  // no large value was ever stored
        why = "can't open " + base + ".ovf: " + std::strerror(errno);
        return false;
    }
    map_fd_ = ::open((base + ".ovm").c_str(), flags, mode);
    if (map_fd_ < 0) {
        if (!writable && errno == ENOENT) return true;
        why = "can't open " + base + ".ovm: " + std::strerror(errno);
        return false;
    }
    struct stat ds, ms;
    if (::fstat(data_fd_, &ds) != 0 || ::fstat(map_fd_, &ms) != 0) {
        why = "can't read the overflow files of " + base + ": " + std::strerror(errno);
        return false;
    }
    if (ms.st_size == 0) {
        // A new store; or one whose map never got written: rebuilt from the records.
        unclean_ = ds.st_size > 0;
        clean_on_disk_ = false;
        return true;
    }
    unsigned char head[kMapHeader];
    std::vector<unsigned char> bits(ms.st_size > kMapHeader ? ms.st_size - kMapHeader : 0);
    bool ok = ::pread(map_fd_, head, kMapHeader, 0) == kMapHeader &&
              (bits.empty() || ::pread(map_fd_, bits.data(), bits.size(), kMapHeader) ==
                                   static_cast<ssize_t>(bits.size()));
    if (!ok || std::memcmp(head, kMapMagic, 8) != 0 || get32(head + 8) != kMapVersion ||
        get32(head + 16) != fnv(head, 16)) {
        // The map is derived from the records: a damaged one is made anew.
        unclean_ = true;
        return true;
    }
    map_ = std::move(bits);
    bits_ = map_.size() * 8;
    clean_on_disk_ = get32(head + 12) == 1;
    unclean_ = !clean_on_disk_;
    return true;
}

bool OverflowFile::write_header() {
    unsigned char head[kMapHeader] = {};
    std::memcpy(head, kMapMagic, 8);
    put32(head + 8, kMapVersion);
    put32(head + 12, clean_on_disk_ ? 1 : 0);
    put32(head + 16, fnv(head, 16));
    map_unsynced_ = true;
    return pwrite_all(map_fd_, head, kMapHeader, 0);
}

bool OverflowFile::set_clean(bool clean) {
    if (!writable_ || map_fd_ < 0) return true;
    if (clean == clean_on_disk_) return true;
    bool was = clean_on_disk_;
    clean_on_disk_ = clean;
    // Not clean is durable before any run is taken; clean only after everything else.
    if ((clean && !sync()) || !write_header() || (!clean && sync_ && ::fdatasync(map_fd_) != 0)) {
        clean_on_disk_ = was;
        return false;
    }
    return true;
}

bool OverflowFile::rebuild(const std::vector<std::pair<uint64_t, uint64_t>>& runs,
                           std::string& why) {
    struct stat ds;
    uint64_t blocks = ::fstat(data_fd_, &ds) == 0 ? blocks_for(ds.st_size) : 0;
    for (auto& [b, n] : runs)
        if (b + n > blocks) blocks = b + n;
    map_.assign((blocks + 7) / 8, 0);
    bits_ = map_.size() * 8;
    for (auto& [b, n] : runs) mark(b, n, true);
    return write_whole(why);
}

bool OverflowFile::write_whole(std::string& why) {
    next_ = 0;
    clean_on_disk_ = false;
    // The rebuilt map is durable before it is called clean, whatever the sync setting:
    // this happens only after a writer that did not close.
    if (::ftruncate(map_fd_, kMapHeader) != 0 || !write_header() ||
        (!map_.empty() && !pwrite_all(map_fd_, map_.data(), map_.size(), kMapHeader)) ||
        ::fdatasync(map_fd_) != 0 || !set_clean(true)) {
        why = std::string("can't write the rebuilt overflow map: ") + std::strerror(errno);
        // The map in memory is whole: the store goes on with it (a full disk), and the
        // file, never called clean, is rebuilt again by the next open.
        clean_on_disk_ = false;
        unclean_ = false;
        return false;
    }
    unclean_ = false;
    return true;
}

bool OverflowFile::write_checkpoint(const Stamp& stamp) {
    if (!writable_ || map_fd_ < 0) return true;
    std::string all(kCkpHeader + map_.size(), '\0');
    auto* head = reinterpret_cast<unsigned char*>(all.data());
    std::memcpy(head, kCkpMagic, 8);
    put32(head + 8, kCkpVersion);
    put64(head + 12, stamp.number);
    put64(head + 20, stamp.nonce);
    put64(head + 28, map_.size());
    if (!map_.empty()) std::memcpy(head + kCkpHeader, map_.data(), map_.size());
    put32(head + 36, ckp_sum(head, head + kCkpHeader, map_.size()));
    // Written in place: a copy cut short by a kill fails its checksum and is not used. Made
    // with the map's mode (the store's, whoever opened it).
    struct stat ms;
    int mode = ::fstat(map_fd_, &ms) == 0 ? int(ms.st_mode & 0777) : mode_;
    int fd = ::open((base_ + ".ovc").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
    bool ok = fd >= 0 && pwrite_all(fd, all.data(), all.size(), 0) &&
              ::ftruncate(fd, static_cast<off_t>(all.size())) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) drop_checkpoint();
    return ok;
}

bool OverflowFile::adopt_checkpoint(const Stamp& stamp, std::string& why) {
    int fd = ::open((base_ + ".ovc").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = "no copy of the overflow map";
        return false;
    }
    struct stat st;
    std::string all;
    bool read = ::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(kCkpHeader);
    if (read) {
        all.resize(static_cast<size_t>(st.st_size));
        read = ::pread(fd, all.data(), all.size(), 0) == static_cast<ssize_t>(all.size());
    }
    ::close(fd);
    const auto* head = reinterpret_cast<const unsigned char*>(all.data());
    if (!read || std::memcmp(head, kCkpMagic, 8) != 0 || get32(head + 8) != kCkpVersion ||
        get64(head + 28) != all.size() - kCkpHeader ||
        get32(head + 36) != ckp_sum(head, head + kCkpHeader, all.size() - kCkpHeader)) {
        why = "the copy of the overflow map is damaged or of another version";
        return false;
    }
    Stamp s{get64(head + 12), get64(head + 20)};
    if (!(s == stamp)) {
        why = "the copy of the overflow map belongs to another state of the records";
        return false;
    }
    map_.assign(head + kCkpHeader, head + all.size());
    bits_ = map_.size() * 8;
    // Runs past the data file's end name nothing the files hold (the copy says so): the
    // data file only grows while runs are taken.
    return write_whole(why);
}

void OverflowFile::drop_checkpoint() {
    if (!base_.empty() && writable_) ::unlink((base_ + ".ovc").c_str());
}

void OverflowFile::mark(uint64_t block, uint64_t n, bool on) {
    for (uint64_t b = block; b < block + n; b++) {
        if (on)
            map_[b / 8] |= static_cast<unsigned char>(1u << (b % 8));
        else
            map_[b / 8] &= static_cast<unsigned char>(~(1u << (b % 8)));
    }
}

bool OverflowFile::write_map(uint64_t block, uint64_t n) {
    uint64_t first = block / 8, last = (block + n - 1) / 8;
    map_unsynced_ = true;
    return pwrite_all(map_fd_, map_.data() + first, last - first + 1,
                      kMapHeader + static_cast<off_t>(first));
}

// The first block of a free run of n blocks (next fit); beyond the map when none.
uint64_t OverflowFile::find_free(uint64_t n) {
    for (int pass = 0; pass < 2; pass++) {
        uint64_t start = pass == 0 ? next_ : 0, end = pass == 0 ? bits_ : next_;
        uint64_t run = 0;
        for (uint64_t b = start; b < end;) {
            if (b % 8 == 0 && b + 8 <= end && map_[b / 8] == 0xff) {
                run = 0;
                b += 8;
                continue;
            }
            if (taken(b)) {
                run = 0;
            } else if (++run == n) {
                return b + 1 - n;
            }
            b++;
        }
    }
    // None: at the end, taking in the free blocks the map ends with.
    uint64_t b = bits_;
    while (b > 0 && !taken(b - 1)) b--;
    return b;
}

bool OverflowFile::put(const std::string& bytes, uint64_t& block, std::string& why) {
    if (data_fd_ < 0 || !writable_) {
        why = "the overflow file is not open for writing";
        errno = EBADF;
        return false;
    }
    uint64_t n = blocks_for(bytes.size());
    if (n == 0) n = 1;
    if (!set_clean(false)) {
        why = std::string("can't mark the overflow map in use: ") + std::strerror(errno);
        return false;
    }
    block = find_free(n);
    if (block + n > bits_) {
        map_.resize((block + n + 7) / 8, 0);
        bits_ = map_.size() * 8;
    }
    mark(block, n, true);
    if (!write_map(block, n)) {
        int e = errno;
        mark(block, n, false);
        why = std::string("can't write the overflow map: ") + std::strerror(e);
        errno = e;
        return false;
    }
    data_unsynced_ = true;
    if (!pwrite_all(data_fd_, bytes.data(), bytes.size(), static_cast<off_t>(block * kBlock))) {
        int e = errno;
        release(block, bytes.size());
        why = std::string("can't write the overflow file: ") + std::strerror(e);
        errno = e;
        return false;
    }
    next_ = block + n;
    return true;
}

bool OverflowFile::get(uint64_t block, uint64_t size, std::string& out, std::string& why) {
    if (data_fd_ < 0) {
        why = "the overflow file is missing";
        return false;
    }
    out.resize(size);
    uint64_t done = 0;
    while (done < size) {
        ssize_t r = ::pread(data_fd_, out.data() + done, size - done,
                            static_cast<off_t>(block * kBlock + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            why = r == 0 ? "the overflow run lies beyond the overflow file"
                         : std::string("can't read the overflow file: ") + std::strerror(errno);
            return false;
        }
        done += static_cast<uint64_t>(r);
    }
    return true;
}

bool OverflowFile::release_held() {
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    runs.swap(held_);
    bool was = hold_, ok = true;
    hold_ = false;
    for (auto& [block, size] : runs) ok = release(block, size) && ok;
    hold_ = was;
    return ok;
}

bool OverflowFile::release(uint64_t block, uint64_t size) {
    if (hold_) {
        held_.emplace_back(block, size);
        return true;
    }
    uint64_t n = std::max<uint64_t>(1, blocks_for(size));
    if (!writable_ || block + n > bits_) return false;
    mark(block, n, false);
    if (block < next_) next_ = block;
    return write_map(block, n);  // a failure leaves the run taken until the next rebuild
}

bool OverflowFile::sync() {
    if (data_fd_ < 0 || !writable_ || !sync_) return true;
    // Only a file written since its last sync that succeeded is synced: the other holds
    // nothing that is not durable already. A failure keeps the flag for the next sync.
    if (data_unsynced_) {
        if (::fdatasync(data_fd_) != 0) return false;
        data_unsynced_ = false;
    }
    if (map_unsynced_) {
        if (::fdatasync(map_fd_) != 0) return false;
        map_unsynced_ = false;
    }
    return true;
}

}  // namespace vxbs
