// The installation's relay secret (RelaySecret.h).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "ace/RelaySecret.h"
#include "pmi/PMIException.h"

namespace {

// Keeps a 32-octet secret in a file and lets two ends prove to each other that they hold it. load
// opens and checks the file and keeps the descriptor, through which refresh reads again;
// load_or_make first creates a missing file, and renew writes a new secret in place. In the
// handshake the relay sends a nonce (challenge), the object server returns its own nonce and a
// digest (answer), the relay checks that and returns its digest (check_answer), and the server
// compares it with the one it expects (confirms).
constexpr const char* kHeader = "vx relay secret 1";
// The header's last character: the file's version.
constexpr size_t kVersionAt = 16;
// The three lines of version 1: the header (18 octets with its newline), the secret's
// line (65), the checksum's (9).
constexpr size_t kKeyAt = 18, kCrcAt = 83, kBaseSize = 92;
// A renewal's record: "<16 hex> <64 hex> <8 hex>\n"; version 2 holds two after the three lines.
constexpr size_t kRecordSize = 91, kRecords = 2, kVersion2Size = kBaseSize + kRecords * kRecordSize;
// The longest file read: version 2 with room to spare.
constexpr size_t kMaxFile = 512;

// The common reflected CRC-32, one bit at a time. The term 0 - (c & 1) is all ones when the low
// bit is set and zero otherwise, so the polynomial is applied without a branch. The text
// "123456789" gives cbf43926. It detects torn or damaged data and proves nothing about who wrote
// it.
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

// Overwrites the characters before clearing, since clear alone sets the length to 0 and leaves the
// digits in memory.
void wipe(std::string& s) {
    if (!s.empty()) wipe(s.data(), s.size());
    s.clear();
}

// Upper-case digits give -1 as well: the files are written in lower case, and nothing else is
// read.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The text must have exactly two digits for each octet; "1f" gives 1 << 4 | 15 = 31. On failure
// some of the output may already be written, so callers must not use it.
bool parse_hex(std::string_view text, unsigned char* out, size_t n) {
    if (text.size() != 2 * n) return false;
    for (size_t i = 0; i < n; ++i) {
        int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

// Must be called before another system call replaces errno.
std::string errno_text() {
    return std::strerror(errno);
}

}  // namespace

RelaySecret::~RelaySecret() {
    clear();
    if (fd_ >= 0) ::close(fd_);
}

// Leaves the descriptor and the path alone, because refresh clears the old secret and then reads
// through that same descriptor.
void RelaySecret::clear() {
    wipe(bytes_.data(), bytes_.size());
    present_ = false;
    generation_ = 0;
}

// An empty result means that VX_RUNTIME is unset or empty; load, load_or_make and renew turn an
// empty path into an error with its own text.
std::string RelaySecret::default_path() {
    const char* rt = std::getenv("VX_RUNTIME");
    if (!rt || !*rt) return "";
    return std::string(rt) + "/data/" + kFileName;
}

namespace {

// The secret a file's text holds: its version, the secret in force and its generation,
// and which record holds it (-1: the three lines).
struct FileSecret {
    char version = 0;
    std::array<unsigned char, RelaySecret::kSize> key{};
    uint64_t generation = 0;
    int record = -1;
    // Wipes the key on every way out of the functions that hold one of these, early returns
    // included.
    ~FileSecret() { wipe(key.data(), key.size()); }
};

// Covers the generation, highest octet first, together with the key. A record whose generation
// comes from one write and whose key comes from another therefore fails its check.
uint32_t record_crc(uint64_t generation, const unsigned char* key) {
    unsigned char m[8 + RelaySecret::kSize];
    for (int i = 0; i < 8; ++i) m[i] = static_cast<unsigned char>(generation >> (56 - 8 * i));
    std::memcpy(m + 8, key, RelaySecret::kSize);
    uint32_t c = crc32(m, sizeof m);
    wipe(m, sizeof m);
    return c;
}

// The first octet is the highest, matching the %08x the checksums are written with. The casts come
// before the shifts because an octet of 128 or more shifted by 24 would not fit a signed int.
uint32_t be32(const unsigned char* b) {
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
           static_cast<uint32_t>(b[2]) << 8 | b[3];
}

// Whether `c` may stand at offset `at` of a record: a digit where the record has digits,
// its separators, or a NUL (what a crash may leave of a file being made longer).
bool fits_record(char c, size_t at) {
    if (c == '\0') return true;
    if (at == 16 || at == 81) return c == ' ';
    if (at == kRecordSize - 1) return c == '\n';
    return hex_digit(c) >= 0;
}

// A record's generation and secret; false for one that is torn, empty or malformed.
bool read_record(const std::string& text, size_t at, uint64_t& generation, unsigned char* key) {
    // Views of the text: no copy of the secret's digits is left behind.
    const std::string_view r = std::string_view(text).substr(at, kRecordSize);
    unsigned char g[8], crc[4];
    // The length is compared first, so that the fixed positions after it exist. A record is 16 + 1
    // + 64 + 1 + 8 + 1 = 91 characters, which puts the separators at 16 and 81 and the newline at
    // 90.
    bool ok = r.size() == kRecordSize && r[16] == ' ' && r[81] == ' ' && r[90] == '\n' &&
              parse_hex(r.substr(0, 16), g, 8) && parse_hex(r.substr(17, 64), key, RelaySecret::kSize) &&
              parse_hex(r.substr(82, 8), crc, 4);
    generation = 0;
    for (unsigned char x : g) generation = generation << 8 | x;
    // Generation 0 is refused even when its checksum is right: renew fills the unused second place
    // of a converted file with such a record.
    return ok && generation != 0 && record_crc(generation, key) == be32(crc);
}

// Parses the file's text; false with the reason after "relay secret <path> refused: ".
bool parse_file(const std::string& text, FileSecret& out, std::string& reason) {
    reason = "not a relay secret file of version 1 or 2";
    // The size test comes first because the positions tested after it must exist. Only the 16
    // characters before the version digit are compared with the header, so both versions pass
    // here.
    if (text.size() < kBaseSize || text.size() > kMaxFile || text.compare(0, kVersionAt, kHeader, kVersionAt) != 0 ||
        text[kVersionAt + 1] != '\n' || text[kCrcAt - 1] != '\n' || text[kBaseSize - 1] != '\n')
        return false;
    out.version = text[kVersionAt];
    if (out.version == '1') {
        // After the three lines only what an unfinished renewal writes.
        if (text.size() > kVersion2Size) return false;
        // The remainder turns a file offset into a place within a record: offset 199 is (199 - 92)
        // % 91 = 16, where a space belongs. A tail cut off at any point is accepted, as the three
        // lines are still what counts.
        for (size_t i = kBaseSize; i < text.size(); ++i)
            if (!fits_record(text[i], (i - kBaseSize) % kRecordSize)) return false;
        unsigned char crc[4];
        if (!parse_hex(std::string_view(text).substr(kKeyAt, 64), out.key.data(), RelaySecret::kSize) ||
            !parse_hex(std::string_view(text).substr(kCrcAt, 8), crc, 4))
            return false;
        if (crc32(out.key.data(), RelaySecret::kSize) != be32(crc)) {
            reason = "its checksum does not match";
            return false;
        }
        // Version 1 has no generation of its own and counts as 0, so its first renewal makes
        // generation 1.
        out.generation = 0;
        out.record = -1;
        return true;
    }
    if (out.version != '2' || text.size() != kVersion2Size) return false;
    out.record = -1;
    // The valid record with the highest generation wins. With 4 and 5 both whole, 5 is in force;
    // if 5 is torn, 4 is used instead. The secret in the three lines is no longer looked at in
    // version 2.
    for (size_t r = 0; r < kRecords; ++r) {
        uint64_t g;
        unsigned char key[RelaySecret::kSize];
        if (read_record(text, kBaseSize + r * kRecordSize, g, key) && (out.record < 0 || g > out.generation)) {
            out.record = static_cast<int>(r);
            out.generation = g;
            std::memcpy(out.key.data(), key, sizeof key);
        }
        // Done for refused records too, because read_record may have filled the key before it
        // found the fault.
        wipe(key, sizeof key);
    }
    if (out.record < 0) {
        reason = "it holds no valid secret";
        return false;
    }
    return true;
}

// The file's text, up to one octet more than kMaxFile; false with errno set.
bool read_text(int fd, std::string& text) {
    // One octet more than the limit: a longer file comes back as 513 octets, and parse_file
    // refuses it by its size instead of parsing a cut-off text.
    text.assign(kMaxFile + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        // Reads at explicit offsets from the start, so the descriptor's own position does not
        // matter and refresh can use the same one again and again.
        ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            wipe(text);
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    return true;
}

// Whether the open file `fd` may be the secret's: a regular file of `owner` that no one
// else may read, write or run.
bool check_file(int fd, const std::string& path, uid_t owner, std::string& why) {
    // Looks at the open descriptor and not at the path, so that the file checked is the file read,
    // even if the name is given to another one in between.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        why = "relay secret " + path + ": " + errno_text();
        return false;
    }
    // The mask 077 picks the bits of group and others: mode 0640 leaves 040 and is refused, mode
    // 0600 leaves 0.
    if (!S_ISREG(st.st_mode) || st.st_uid != owner || (st.st_mode & 077) != 0) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        why = "relay secret " + path + " refused: it must be a regular file of user " + std::to_string(owner) +
              " with mode 0600 (it is " + (S_ISREG(st.st_mode) ? "a file" : "not a regular file") + " of user " +
              std::to_string(st.st_uid) + ", mode " + mode + ")";
        return false;
    }
    return true;
}

// The file's secret, read through `fd`.
bool read_secret(int fd, const std::string& path, FileSecret& out, std::string& why) {
    std::string text, reason;
    if (!read_text(fd, text)) {
        why = "relay secret " + path + ": " + errno_text();
        return false;
    }
    bool ok = parse_file(text, out, reason);
    // The text holds the secret's digits, so it is wiped whether or not it could be parsed.
    wipe(text);
    if (!ok) why = "relay secret " + path + " refused: " + reason;
    return ok;
}

}  // namespace

// The descriptor and the path stay with the original: if both objects held the same descriptor,
// each destructor would close it.
RelaySecret::RelaySecret(const RelaySecret& other)
    : bytes_(other.bytes_), present_(other.present_), generation_(other.generation_) {}

// Assigning to itself must stop here, because clear would wipe the source. The target gives up its
// own file, after which its refresh reads nothing and only reports whether a secret is present.
RelaySecret& RelaySecret::operator=(const RelaySecret& other) {
    if (this == &other) return *this;
    clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
    bytes_ = other.bytes_;
    present_ = other.present_;
    generation_ = other.generation_;
    return *this;
}

// Clears first and fills the members only after both checks passed, so a failed reading leaves no
// secret, not the previous one.
bool RelaySecret::read_from(int fd, const std::string& path, uid_t owner, std::string& why) {
    clear();
    FileSecret got;
    if (!check_file(fd, path, owner, why) || !read_secret(fd, path, got, why)) return false;
    bytes_ = got.key;
    generation_ = got.generation;
    present_ = true;
    return true;
}

bool RelaySecret::load(const std::string& path, std::string& why) {
    clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_ = path;
    if (path.empty()) {
        why = "no relay secret file (VX_RUNTIME unset)";
        return false;
    }
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = "relay secret " + path + ": " + errno_text();
        return false;
    }
    if (!read_from(fd, path, ::geteuid(), why)) {
        ::close(fd);
        return false;
    }
    // The descriptor stays open for refresh. As renew writes into the same file and does not
    // replace it, a new secret shows through this descriptor. The owner is kept too, so a later
    // change of the effective user does not alter what refresh accepts.
    fd_ = fd;
    owner_ = ::geteuid();
    return true;
}

bool RelaySecret::refresh(std::string& why) {
    if (fd_ < 0) {
        if (!present_) why = "no relay secret file was read";
        return present_;
    }
    return read_from(fd_, path_, owner_, why);
}

bool RelaySecret::load_or_make(const std::string& path, std::string& why) {
    if (path.empty()) {
        why = "no relay secret file (VX_RUNTIME unset)";
        return false;
    }
    struct stat st;
    // Only a name that does not exist leads to a new file. Everything else, including a dangling
    // link, which lstat does find, goes to load, which reports what is wrong and overwrites
    // nothing.
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return load(path, why);
    size_t slash = path.rfind('/');
    // Makes the last folder only, not its parents. The test for slash > 0 skips a path such as
    // "/name", whose folder is the root.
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
    // The first newline ends the secret's line. With the header's 18 octets and 64 digits these 10
    // make 92, which is kBaseSize.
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
    // fchmod sets the mode again because the umask may have taken bits from the one given to open.
    // The sync comes before the link, so the final name never stands for contents that are not yet
    // on disk.
    bool written = ::fchmod(fd, 0600) == 0 &&
                   ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                   ::fsync(fd) == 0;
    wipe(text);
    // The close stands on the left so that it runs even after a failed write; its own error counts
    // as a failure too.
    written = ::close(fd) == 0 && written;
    if (!written) {
        why = "relay secret " + tmp + ": " + errno_text();
        ::unlink(tmp.c_str());
        return false;
    }
    // link fails when the name exists, where rename would replace the other maker's file. EEXIST
    // is thus no error: the load below reads the secret that got there first.
    if (::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        why = "relay secret " + path + ": " + errno_text();
        ::unlink(tmp.c_str());
        return false;
    }
    ::unlink(tmp.c_str());
    return load(path, why);
}

namespace {

// getrandom may give fewer octets than asked or be interrupted, so it is repeated until the buffer
// is full. On false the buffer may be partly filled.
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
    // Eight octets of spare room let a somewhat longer string be decoded and then refused by its
    // length. For n = 32 the room is 320 bits, and only a result of exactly 256 is taken.
    std::vector<unsigned char> got(n + 8);
    unsigned long bits = got.size() * 8;
    bool read;
    try {
        read = v.decode_bits(got.data(), bits);
    } catch (ExceptionType* e) {
        // The exception arrives as a pointer, so the handler has to delete it; a value that does
        // not decode then counts as unreadable.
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
    // The length includes the closing NUL, which separates the role text from the nonce after it.
    std::vector<unsigned char> material(roles, roles + std::strlen(roles) + 1);
    material.insert(material.end(), relay_nonce.begin(), relay_nonce.end());
    material.insert(material.end(), server_nonce.begin(), server_nonce.end());
    // The port goes in high octet first, so both ends build the same material: 1234 is 0x04D2 and
    // gives 04, D2. An answer made for one port does not verify for another.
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

// The caller keeps the nonce and hands it to check_answer later; the value carries the same octets
// to the other end.
bool RelaySecret::challenge(Nonce& mine, Asn1Value& value) const {
    if (!present_ || !random_octets(mine.data(), mine.size())) return false;
    value = bits_value(mine.data(), mine.size());
    return true;
}

// Run by the object server. It computes two digests over the same nonces and port: its own, which
// goes out, and the relay's, which is left in expect for confirms to compare when the confirmation
// arrives.
bool RelaySecret::answer(const Asn1Value& challenge, unsigned short called_port,
                         Asn1Value& answer, Digest& expect) const {
    Nonce relay_nonce, server_nonce;
    Digest mine;
    if (!present_ || !read_bits(challenge, relay_nonce.data(), relay_nonce.size()) ||
        !random_octets(server_nonce.data(), server_nonce.size()) ||
        !keyed_digest(bytes_, Prover::object_server, relay_nonce, server_nonce, called_port, mine) ||
        !keyed_digest(bytes_, Prover::relay, relay_nonce, server_nonce, called_port, expect))
        return false;
    // The server's nonce comes first and its digest second, 64 octets in all; check_answer splits
    // them at the same place.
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
    // The order matters: the relay's own digest is computed only after the server's has matched,
    // so an end that does not hold the secret gets no digest back. CRYPTO_memcmp takes the same
    // time wherever the first difference lies.
    if (!keyed_digest(bytes_, Prover::object_server, mine, server_nonce, called_port, want) ||
        CRYPTO_memcmp(want.data(), theirs.data(), kSize) != 0 ||
        !keyed_digest(bytes_, Prover::relay, mine, server_nonce, called_port, ours))
        return false;
    confirm = bits_value(ours.data(), ours.size());
    wipe(ours.data(), ours.size());
    return true;
}

// Covers a renewal between two readings of the secret: if the server answered with the earlier
// one, the current secret fails and the one in opened is tried. With equal generations the second
// try is skipped. Without a current secret the result is false, whatever opened holds.
bool RelaySecret::check_answer_across(const RelaySecret& now, const RelaySecret& opened, const Nonce& mine,
                                      const Asn1Value& answer, unsigned short called_port, Asn1Value& confirm) {
    if (!now.present_) return false;
    return now.check_answer(mine, answer, called_port, confirm) ||
           (opened.generation_ != now.generation_ && opened.check_answer(mine, answer, called_port, confirm));
}

// Expects the digest that answer left with the object server. A confirmation of another length or
// tag is refused before the comparison.
bool RelaySecret::confirms(const Digest& expect, const Asn1Value& confirm) {
    Digest got;
    if (!read_bits(confirm, got.data(), got.size())) return false;
    bool same = CRYPTO_memcmp(got.data(), expect.data(), got.size()) == 0;
    wipe(got.data(), got.size());
    return same;
}

namespace {

// Goes on after a short write: if 100 of 182 octets go to offset 92, the next call writes the
// other 82 at 192. On false a part may already be in the file.
bool write_at(int fd, const std::string& bytes, size_t at) {
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool durable(int fd) {
    while (::fsync(fd) != 0)
        if (errno != EINTR) return false;
    return true;
}

// Appends a record to `r`, which the caller has made room for (no copy of the secret's
// digits is left behind in a buffer given up).
void append_record(std::string& r, uint64_t generation, const unsigned char* key) {
    static const char digits[] = "0123456789abcdef";
    // Writes the generation from its highest four bits down, always 16 digits: 26 ends in "1a".
    // read_record relies on this fixed width.
    for (int i = 15; i >= 0; --i) r += digits[(generation >> (4 * i)) & 15];
    r += ' ';
    for (size_t i = 0; i < RelaySecret::kSize; ++i) {
        r += digits[key[i] >> 4];
        r += digits[key[i] & 15];
    }
    char crc[16];
    std::snprintf(crc, sizeof crc, " %08x\n", static_cast<unsigned>(record_crc(generation, key)));
    r += crc;
}

// Closes a descriptor at the end of its scope.
struct Fd {
    int fd;
    // In renew this close also gives up the lock, on whichever return the function takes.
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool RelaySecret::renew(const std::string& path, uint64_t& generation, std::string& why) {
    if (path.empty()) {
        why = "no relay secret file (VX_RUNTIME unset)";
        return false;
    }
    Fd f{::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC)};
    if (f.fd < 0) {
        why = "relay secret " + path + ": " + errno_text();
        return false;
    }
    if (!check_file(f.fd, path, ::geteuid(), why)) return false;
    // Renewals take turns; readers take no lock: the records' checksums tell them.
    while (::flock(f.fd, LOCK_EX) != 0)
        if (errno != EINTR) {
            why = "relay secret " + path + ": " + errno_text();
            return false;
        }
    // Read only once the lock is held, so that the generation counted up from is the one the last
    // renewal left.
    FileSecret now;
    if (!read_secret(f.fd, path, now, why)) return false;
    unsigned char fresh[kSize];
    if (!random_octets(fresh, kSize)) {
        why = "no random octets for the relay secret: " + errno_text();
        return false;
    }
    const uint64_t next = now.generation + 1;
    std::string rec;
    // Room for two records and one character more, 183 in all. This keeps the string from moving
    // to a new buffer while digits are appended.
    rec.reserve(kRecords * kRecordSize + 1);
    append_record(rec, next, fresh);
    bool written;
    if (now.version == '1') {
        // The records first, durable, then the one octet that puts them in force.
        unsigned char none[kSize] = {};
        // Fills the second place with a record of generation 0, which readers refuse, so that the
        // file reaches the exact size version 2 requires. A crash before the version octet is
        // written leaves a version 1 file with a tail that parse_file accepts.
        append_record(rec, 0, none);
        written = write_at(f.fd, rec, kBaseSize) && durable(f.fd) && write_at(f.fd, "2", kVersionAt);
    } else {
        // Writes over the record that is not in force: with record 0 in force the new one goes to
        // 92 + 91 = 183. If this write is torn, the record in force is untouched and readers go on
        // using it.
        size_t into = now.record == 0 ? 1 : 0;
        written = write_at(f.fd, rec, kBaseSize + into * kRecordSize);
    }
    wipe(rec);
    // Saved at once, because the sync and the reading below may change errno. It means something
    // only when the write failed.
    const int write_error = errno;
    bool kept = written && durable(f.fd);
    const int sync_error = errno;
    FileSecret after;
    std::string reread;
    // The file itself decides which secret is in force, not the result of the write: a write
    // reported as failed may still have left the whole record. The reason for a failed reading
    // goes into reread, apart from the caller's text.
    bool in_force = read_secret(f.fd, path, after, reread) && after.generation == next &&
                    CRYPTO_memcmp(after.key.data(), fresh, kSize) == 0;
    wipe(fresh, sizeof fresh);
    if (!written) {
        why = "relay secret " + path + " not renewed: " + std::strerror(write_error) +
              (in_force ? "" : "; the secret before stays in force");
        return false;
    }
    if (!in_force) {
        why = "relay secret " + path + " not renewed: the file does not give the new secret back" +
              (reread.empty() ? "" : " (" + reread + ")");
        return false;
    }
    // False here does not mean that the old secret is still used: readers already get the new one.
    // The caller's generation is set only on full success.
    if (!kept) {
        why = "relay secret " + path + ": the new secret (generation " + std::to_string(next) +
              ") is in force but not durable: " + std::strerror(sync_error) +
              "; a crash may bring the one before back to both servers alike";
        return false;
    }
    generation = next;
    return true;
}
