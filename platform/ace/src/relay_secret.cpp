// The installation's relay secret (RelaySecret.h).
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ace/RelaySecret.h"
#include "pmi/PMIException.h"

namespace {

constexpr const char* kHeader = "vx relay secret 1";
// The longest file read: the three lines with room to spare.
constexpr size_t kMaxFile = 256;

// Reflected CRC-32, bit by bit. The mask is all ones when the low bit of c is set, else zero.
// Writer and reader both run it over the raw octets, not the hex digits.
uint32_t crc32(const unsigned char* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

// Overwrites a buffer in a way the compiler keeps.
void wipe(void* p, size_t n) {
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--) *v++ = 0;
}

void wipe(std::string& s) {
    if (!s.empty()) wipe(s.data(), s.size());
    s.clear();
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "3f" gives 3 << 4 | 15 = 63. A bad digit midway leaves out partly filled, so load clears bytes_
// on failure.
bool parse_hex(const std::string& text, unsigned char* out, size_t n) {
    if (text.size() != 2 * n) return false;
    for (size_t i = 0; i < n; ++i) {
        int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

std::string errno_text() {
    return std::strerror(errno);
}

}  // namespace

RelaySecret::~RelaySecret() {
    clear();
}

void RelaySecret::clear() {
    wipe(bytes_.data(), bytes_.size());
    present_ = false;
}

std::string RelaySecret::default_path() {
    const char* rt = std::getenv("VX_RUNTIME");
    if (!rt || !*rt) return "";
    return std::string(rt) + "/data/" + kFileName;
}

bool RelaySecret::load(const std::string& path, std::string& why) {
    // Dropped first, so a failed load leaves no earlier secret in use.
    clear();
    if (path.empty()) {
        why = "no relay secret file (VX_RUNTIME unset)";
        return false;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = "relay secret " + path + ": " + errno_text();
        return false;
    }
    // The checks use the open descriptor, not the path, so they describe the very file read below.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        why = "relay secret " + path + ": " + errno_text();
        ::close(fd);
        return false;
    }
    // Any group or other bit refuses the file: 0640 & 077 is 040. 0400 passes, as the owner's bits
    // are not examined.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        why = "relay secret " + path + " refused: it must be a regular file of user " +
              std::to_string(::geteuid()) + " with mode 0600 (it is " +
              (S_ISREG(st.st_mode) ? "a file" : "not a regular file") + " of user " +
              std::to_string(st.st_uid) + ", mode " + mode + ")";
        ::close(fd);
        return false;
    }
    // One octet over the limit, so a longer file shows up as got == 257 and is refused without
    // reading the rest.
    std::string text(kMaxFile + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    bool ok = got <= kMaxFile;
    text.resize(got);
    // "<header>\n<64 hex>\n<8 hex>\n"
    size_t a = text.find('\n'), b = a == std::string::npos ? a : text.find('\n', a + 1),
           c = b == std::string::npos ? b : text.find('\n', b + 1);
    // The third newline must be the last character. For an empty file c and text.size() - 1 are
    // both npos, so there the header comparison refuses. A good file has 18 + 65 + 9 = 92
    // characters.
    ok =
        ok && c == text.size() - 1 && text.compare(0, a, kHeader) == 0 && a == std::strlen(kHeader);
    std::string key = ok ? text.substr(a + 1, b - a - 1) : std::string();
    unsigned char crc_bytes[4];
    ok = ok && parse_hex(key, bytes_.data(), kSize) &&
         parse_hex(text.substr(b + 1, c - b - 1), crc_bytes, 4);
    wipe(key);
    wipe(text);
    if (!ok) {
        clear();
        why = "relay secret " + path + " refused: not a relay secret file of version 1";
        return false;
    }
    uint32_t want = static_cast<uint32_t>(crc_bytes[0]) << 24 |
                    static_cast<uint32_t>(crc_bytes[1]) << 16 |
                    static_cast<uint32_t>(crc_bytes[2]) << 8 | crc_bytes[3];
    if (crc32(bytes_.data(), kSize) != want) {
        clear();
        why = "relay secret " + path + " refused: its checksum does not match";
        return false;
    }
    present_ = true;
    return true;
}

bool RelaySecret::load_or_make(const std::string& path, std::string& why) {
    if (path.empty()) {
        why = "no relay secret file (VX_RUNTIME unset)";
        return false;
    }
    struct stat st;
    // Only a missing name leads to making a file. lstat sees a link itself, so even a dangling one
    // goes to load and is refused.
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return load(path, why);
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        std::string dir = path.substr(0, slash);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            why = "relay secret folder " + dir + ": " + errno_text();
            return false;
        }
    }
    unsigned char fresh[kSize];
    for (size_t got = 0; got < kSize;) {
        ssize_t n = ::getrandom(fresh + got, kSize - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = "no random octets for the relay secret: " + errno_text();
            return false;
        }
        got += static_cast<size_t>(n);
    }
    std::string text = std::string(kHeader) + "\n";
    static const char digits[] = "0123456789abcdef";
    for (unsigned char x : fresh) {
        text += digits[x >> 4];
        text += digits[x & 15];
    }
    char crc[16];
    std::snprintf(crc, sizeof crc, "\n%08x\n", static_cast<unsigned>(crc32(fresh, kSize)));
    text += crc;
    wipe(fresh, sizeof fresh);
    // Written whole under a name of its own, then linked into place: a reader never sees
    // half a file, and of two makers at once the first link wins and both read it.
    std::string tmp = path + "." + std::to_string(::getpid()) + ".new";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        wipe(text);
        why = "relay secret " + tmp + ": " + errno_text();
        return false;
    }
    // fchmod gives exactly 0600 whatever the umask. A short write counts as failure, and fsync
    // comes before the link so the final name refers to flushed data.
    bool written = ::fchmod(fd, 0600) == 0 &&
                   ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                   ::fsync(fd) == 0;
    wipe(text);
    // close stands first in the condition so that it runs even after a failed write.
    written = ::close(fd) == 0 && written;
    if (!written) {
        why = "relay secret " + tmp + ": " + errno_text();
        ::unlink(tmp.c_str());
        return false;
    }
    // link does not replace an existing name; on EEXIST the other maker's file stays and this one
    // is dropped.
    if (::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        why = "relay secret " + path + ": " + errno_text();
        ::unlink(tmp.c_str());
        return false;
    }
    ::unlink(tmp.c_str());
    return load(path, why);
}

Asn1Value RelaySecret::authentication_value() const {
    Asn1Value v;
    if (present_) v.encode_bits(TAG_CONT(1), bytes_.data(), kSize * 8);
    return v;
}

bool RelaySecret::matches(const Asn1Value& auth) const {
    if (!present_ || !auth || auth.constructed() || !(auth.tag() == TAG_CONT(1))) return false;
    // Twice the secret's size, so a somewhat longer value still decodes and is refused by its
    // length. bits goes in as capacity and comes back as length.
    unsigned char got[2 * kSize];
    unsigned long bits = sizeof got * 8;
    bool read;
    try {
        read = auth.decode_bits(got, bits);
    } catch (ExceptionType* e) {
        delete e;
        read = false;
    }
    if (!read || bits != kSize * 8) {
        wipe(got, sizeof got);
        return false;
    }
    // Differences are gathered over all octets instead of stopping at the first, so the time taken
    // does not show where they begin.
    unsigned char diff = 0;
    for (size_t i = 0; i < kSize; ++i)
        diff = static_cast<unsigned char>(diff | (got[i] ^ bytes_[i]));
    wipe(got, sizeof got);
    return diff == 0;
}
