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
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "ace/RelaySecret.h"
#include "pmi/PMIException.h"

namespace {

constexpr const char* kHeader = "vx relay secret 1";
// The longest file read: the three lines with room to spare.
constexpr size_t kMaxFile = 256;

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
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        why = "relay secret " + path + ": " + errno_text();
        ::close(fd);
        return false;
    }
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
    bool written = ::fchmod(fd, 0600) == 0 &&
                   ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                   ::fsync(fd) == 0;
    wipe(text);
    written = ::close(fd) == 0 && written;
    if (!written) {
        why = "relay secret " + tmp + ": " + errno_text();
        ::unlink(tmp.c_str());
        return false;
    }
    if (::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        why = "relay secret " + path + ": " + errno_text();
        ::unlink(tmp.c_str());
        return false;
    }
    ::unlink(tmp.c_str());
    return load(path, why);
}

namespace {

bool random_octets(unsigned char* out, size_t n) {
    for (size_t got = 0; got < n;) {
        ssize_t r = ::getrandom(out + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// The octets of a [1] IMPLICIT BIT STRING of exactly `n` octets; false for anything else.
bool read_bits(const Asn1Value& v, unsigned char* out, size_t n) {
    if (!v || v.constructed() || !(v.tag() == TAG_CONT(1))) return false;
    std::vector<unsigned char> got(n + 8);
    unsigned long bits = got.size() * 8;
    bool read;
    try {
        read = v.decode_bits(got.data(), bits);
    } catch (ExceptionType* e) {
        delete e;
        read = false;
    }
    read = read && bits == n * 8;
    if (read) std::memcpy(out, got.data(), n);
    wipe(got.data(), got.size());
    return read;
}

Asn1Value bits_value(const unsigned char* p, size_t n) {
    Asn1Value v;
    v.encode_bits(TAG_CONT(1), p, n * 8);
    return v;
}

// Who proves to whom: each end's digest names both roles in its own order, so that one
// end's digest is never the other's.
enum class Prover { object_server, relay };

// HMAC-SHA-256 under the secret over the roles, both nonces and the called port.
bool keyed_digest(const std::array<unsigned char, RelaySecret::kSize>& key, Prover who,
                  const RelaySecret::Nonce& relay_nonce, const RelaySecret::Nonce& server_nonce,
                  unsigned short called_port, RelaySecret::Digest& out) {
    const char* roles = who == Prover::object_server ? "vx relay proof 1: object server to relay"
                                                     : "vx relay proof 1: relay to object server";
    std::vector<unsigned char> material(roles, roles + std::strlen(roles) + 1);
    material.insert(material.end(), relay_nonce.begin(), relay_nonce.end());
    material.insert(material.end(), server_nonce.begin(), server_nonce.end());
    material.push_back(static_cast<unsigned char>(called_port >> 8));
    material.push_back(static_cast<unsigned char>(called_port & 0xFF));
    unsigned int len = 0;
    bool ok = HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), material.data(),
                   material.size(), out.data(), &len) != nullptr &&
              len == out.size();
    wipe(material.data(), material.size());
    return ok;
}

}  // namespace

bool RelaySecret::challenge(Nonce& mine, Asn1Value& value) const {
    if (!present_ || !random_octets(mine.data(), mine.size())) return false;
    value = bits_value(mine.data(), mine.size());
    return true;
}

bool RelaySecret::answer(const Asn1Value& challenge, unsigned short called_port,
                         Asn1Value& answer, Digest& expect) const {
    Nonce relay_nonce, server_nonce;
    Digest mine;
    if (!present_ || !read_bits(challenge, relay_nonce.data(), relay_nonce.size()) ||
        !random_octets(server_nonce.data(), server_nonce.size()) ||
        !keyed_digest(bytes_, Prover::object_server, relay_nonce, server_nonce, called_port, mine) ||
        !keyed_digest(bytes_, Prover::relay, relay_nonce, server_nonce, called_port, expect))
        return false;
    unsigned char both[2 * kSize];
    std::memcpy(both, server_nonce.data(), kSize);
    std::memcpy(both + kSize, mine.data(), kSize);
    answer = bits_value(both, sizeof both);
    return true;
}

bool RelaySecret::check_answer(const Nonce& mine, const Asn1Value& answer,
                               unsigned short called_port, Asn1Value& confirm) const {
    unsigned char both[2 * kSize];
    Nonce server_nonce;
    Digest want, theirs, ours;
    if (!present_ || !read_bits(answer, both, sizeof both)) return false;
    std::memcpy(server_nonce.data(), both, kSize);
    std::memcpy(theirs.data(), both + kSize, kSize);
    // A server that sends back the relay's own nonce would have it sign its own challenge.
    if (server_nonce == mine) return false;
    if (!keyed_digest(bytes_, Prover::object_server, mine, server_nonce, called_port, want) ||
        CRYPTO_memcmp(want.data(), theirs.data(), kSize) != 0 ||
        !keyed_digest(bytes_, Prover::relay, mine, server_nonce, called_port, ours))
        return false;
    confirm = bits_value(ours.data(), ours.size());
    wipe(ours.data(), ours.size());
    return true;
}

bool RelaySecret::confirms(const Digest& expect, const Asn1Value& confirm) {
    Digest got;
    if (!read_bits(confirm, got.data(), got.size())) return false;
    bool same = CRYPTO_memcmp(got.data(), expect.data(), got.size()) == 0;
    wipe(got.data(), got.size());
    return same;
}
