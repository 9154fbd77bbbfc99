// Oid: object identifiers kept as BER contents octets, and their text forms.
#include "pmi/Oid.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "pmi/Debug.h"
#include "pmi/PMIException.h"
#include "rw/cstring.h"

namespace {

constexpr uint32_t kMaxArc = 0xFFFFFFFFu;

// Encoded length of a subidentifier value.
unsigned enc_len(uint32_t d) {
    if (d < (1u << 7)) return 1;
    if (d < (1u << 14)) return 2;
    if (d < (1u << 21)) return 3;
    if (d < (1u << 28)) return 4;
    return 5;
}

// Writes d as a subidentifier at p (enc_len(d) octets).
void put_subid(unsigned char* p, uint32_t d) {
    unsigned n = enc_len(d);
    for (unsigned k = 0; k < n; ++k) {
        unsigned shift = 7 * (n - 1 - k);
        p[k] = static_cast<unsigned char>(((d >> shift) & 0x7f) | (k + 1 < n ? 0x80 : 0));
    }
}

[[noreturn]] void too_wide() {
    throw new InvalidX("Object identifier arc beyond 32 bits");
}

// Reads the subidentifier that starts at pos and advances pos behind it. False when the
// octets end before the subidentifier does.
bool read_subid(const unsigned char* p, size_t n, size_t& pos, uint32_t& v) {
    uint32_t val = 0;
    while (pos < n) {
        if (val >= (1u << 25)) too_wide();  // the next shift would pass 32 bits
        unsigned char c = p[pos++];
        val = (val << 7) | (c & 0x7f);
        if (!(c & 0x80)) {
            v = val;
            return true;
        }
    }
    return false;
}

// Skips the subidentifier that starts at pos; false when it is cut short.
bool skip_subid(const unsigned char* p, size_t n, size_t& pos) {
    while (pos < n) {
        if (!(p[pos++] & 0x80)) return true;
    }
    return false;
}

void split_first(uint32_t v, uint32_t& a1, uint32_t& a2) {
    a1 = v < 40 ? 0 : (v < 80 ? 1 : 2);
    a2 = v - 40 * a1;
}

// Decimal digits of v into out (no NUL); returns their count.
unsigned put_decimal(char* out, uint32_t v) {
    char tmp[10];
    unsigned k = 0;
    do {
        tmp[k++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    for (unsigned i = 0; i < k; ++i) out[i] = tmp[k - 1 - i];
    return k;
}

unsigned decimal_len(uint32_t v) {
    unsigned k = 1;
    while (v >= 10) {
        v /= 10;
        ++k;
    }
    return k;
}

// Room for the dotted text of an encoding of n octets, with its NUL.
size_t text_room(size_t n) {
    return 11 * (n + 1) + 2;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Text conversions

bool oid2string(unsigned long enc_len_, const unsigned char* octets, unsigned long buf_len,
                unsigned long& text_len, char* buf) {
    if (!buf) return false;
    text_len = 0;
    if (buf_len == 0) throw new ProcessFailX("Buffer too small for an object identifier");
    size_t n = octets ? enc_len_ : 0;
    size_t pos = 0;
    bool first = true;
    while (pos < n) {
        uint32_t v;
        if (!read_subid(octets, n, pos, v)) {
            buf[text_len] = '\0';
            throw new InvalidX("Object identifier encoding cut short");
        }
        uint32_t arcs[2];
        int count = 0;
        if (first) {
            split_first(v, arcs[0], arcs[1]);
            count = 2;
        } else {
            arcs[0] = v;
            count = 1;
        }
        for (int a = 0; a < count; ++a) {
            bool dot = !(first && a == 0);
            unsigned digits = decimal_len(arcs[a]);
            // The arc, its dot and the NUL behind it must fit.
            if (text_len + (dot ? 1 : 0) + digits + 1 > buf_len) {
                buf[text_len] = '\0';
                throw new ProcessFailX("Buffer too small for an object identifier");
            }
            if (dot) buf[text_len++] = '.';
            text_len += put_decimal(buf + text_len, arcs[a]);
        }
        first = false;
    }
    buf[text_len] = '\0';
    return true;
}

bool string2oid(unsigned long buf_len, unsigned char* buf, unsigned long& enc_len_,
                const char* text) {
    if (!buf) return false;
    enc_len_ = 0;
    if (!text || !*text) return true;

    unsigned long written = 0;
    auto put = [&](uint32_t d) {
        unsigned n = enc_len(d);
        if (written + n > buf_len)
            throw new ProcessFailX("Buffer too small for an object identifier");
        put_subid(buf + written, d);
        written += n;
    };

    const char* p = text;
    unsigned long arcs = 0;
    uint32_t first = 0;
    while (*p) {
        if (*p < '0' || *p > '9') {
            throw new InvalidX("Invalid object identifier \"%s\"", text);
        }
        uint64_t value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + static_cast<unsigned>(*p - '0');
            if (value > kMaxArc)
                throw new InvalidX("Object identifier arc beyond 32 bits in \"%s\"", text);
            ++p;
        }
        if (*p == '.') {
            ++p;
        } else if (*p) {
            throw new InvalidX("Invalid object identifier \"%s\"", text);
        }
        ++arcs;
        if (arcs == 1) {
            if (value > 2)
                throw new InvalidX("Invalid first arc in object identifier \"%s\"", text);
            first = static_cast<uint32_t>(value);
        } else if (arcs == 2) {
            if ((first < 2 && value > 39) || 80 + value > kMaxArc) {
                throw new InvalidX("Invalid second arc in object identifier \"%s\"", text);
            }
            put(static_cast<uint32_t>(40 * first + value));
        } else {
            put(static_cast<uint32_t>(value));
        }
    }
    if (arcs < 2) throw new InvalidX("Object identifier \"%s\" has a single arc", text);
    enc_len_ = written;
    return true;
}

// ---------------------------------------------------------------------------------------
// Oid

Oid::Oid(const char* dotted) {
    if (!dotted || !*dotted) return;
    size_t n = std::strlen(dotted) + 8;  // the encoding is never longer than the text
    DataUnit scratch(n, static_cast<unsigned char*>(nullptr));
    unsigned long used = 0;
    string2oid(n, const_cast<unsigned char*>(static_cast<const unsigned char*>(scratch)), used,
               dotted);
    if (used) DataUnit::operator=(scratch.fragment(0, used));
}

Oid::Oid(unsigned long buf_len, unsigned long first, unsigned long second, unsigned long& place) {
    if (first > 2 || (first < 2 && second > 39) || second > kMaxArc - 80) {
        throw new InvalidX("Invalid first arcs %lu.%lu of an object identifier", first, second);
    }
    if (buf_len) DataUnit::operator=(DataUnit(buf_len, 0));
    unsigned long p = 0;
    if (!add_id(40 * first + second, p)) {
        DataUnit::operator=(DataUnit());
        return;
    }
    place = p;
}

bool Oid::get_id(unsigned long i, uint32_t& id, unsigned long& place) const {
    size_t n = size();
    if (i == 0 || n == 0) throw new InvalidX();
    const unsigned char* p = *this;
    if (i <= 2) {
        size_t pos = 0;
        uint32_t v, a1, a2;
        if (!read_subid(p, n, pos, v)) return false;
        split_first(v, a1, a2);
        id = i == 1 ? a1 : a2;
        place = i == 1 ? 0 : pos;
        return true;
    }
    size_t pos = place;
    if (pos == 0) {
        // Locate arc i: skip the first subidentifier and arcs 3 to i - 1.
        for (unsigned long k = 2; k < i; ++k) {
            if (!skip_subid(p, n, pos)) return false;
        }
    }
    if (pos >= n) return false;
    uint32_t v;
    if (!read_subid(p, n, pos, v)) return false;
    id = v;
    place = pos;
    return true;
}

bool Oid::get_id(unsigned long i, unsigned long& id, unsigned long& place) const {
    uint32_t v;
    if (!get_id(i, v, place)) return false;
    id = v;
    return true;
}

unsigned long Oid::num_ids() const {
    size_t n = size();
    if (n == 0) throw new InvalidX();
    const unsigned char* p = *this;
    size_t pos = 0;
    uint32_t v;
    if (!read_subid(p, n, pos, v)) return 0;
    unsigned long count = 2;
    while (pos < n && read_subid(p, n, pos, v)) ++count;
    return count;
}

bool Oid::add_id(unsigned long id, unsigned long& place) {
    if (id > kMaxArc) return false;
    unsigned len_ = enc_len(static_cast<uint32_t>(id));
    unsigned long needed = place + len_;
    if (needed > kMaxArc || needed < place) return false;
    if (duc && !duc->owning()) {
        // Never write into bytes this unit only wraps: they belong to the caller and may
        // be read-only.
        DataUnit::operator=(DataUnit::copy());
    }
    if (needed > size()) {
        DataUnit grown = catenate(*this, DataUnit(std::max(needed - size(), 20ul), 0));
        if (grown.size() == 0) throw new ResourceLimX();
        DataUnit::operator=(grown);
    }
    put_subid(&(*this)[place], static_cast<uint32_t>(id));
    place = needed;
    return true;
}

void Oid::add_last_id(unsigned long id, unsigned long& place) {
    if (!add_id(id, place)) {
        throw new ProcessFailX("Failed \"add_id(id, place)\" in %s line %d", __FILE__, __LINE__);
    }
    DataUnit::operator=(fragment(0, place));
}

bool Oid::format(char* buf, unsigned long len) const {
    unsigned long text_len;
    return oid2string(size(), *this, len, text_len, buf);
}

namespace {

// The dotted text of an Oid in a buffer as large as it needs.
std::vector<char> dotted_text(const Oid& o) {
    std::vector<char> buf(text_room(o.size()));
    unsigned long text_len;
    oid2string(o.size(), o, buf.size(), text_len, buf.data());
    return buf;
}

const char kNoData[] = "Du: no data unit allocated\n";

}  // namespace

void Oid::print(FILE* out) const {
    if (size() == 0) {
        std::fputs(kNoData, out);
        return;
    }
    std::fprintf(out, "%s\n", dotted_text(*this).data());
}

void Oid::print(const Debug& d) const {
    if (size() == 0) {
        d.print("%s", kNoData);
        return;
    }
    d.print("%s\n", dotted_text(*this).data());
}

void Oid::print(char* buf) const {
    if (size() == 0) {
        std::strcpy(buf, kNoData);
        return;
    }
    unsigned long text_len;
    oid2string(size(), *this, 512, text_len, buf);
}

bool Oid::is_same_prefix(const Oid& o1, const Oid& o2) {
    unsigned long n = std::min(o1.num_ids(), o2.num_ids());
    unsigned long o1_place = 0, o2_place = 0;
    for (unsigned long cnt = 1; cnt <= n; ++cnt) {
        uint32_t o1_id, o2_id;
        if (!o1.get_id(cnt, o1_id, o1_place)) {
            throw new ProcessFailX("Failed \"o1.get_id (cnt, o1_id, o1_place)\" in %s line %d",
                                   __FILE__, __LINE__);
        }
        if (!o2.get_id(cnt, o2_id, o2_place)) {
            throw new ProcessFailX("Failed \"o2.get_id (cnt, o2_id, o2_place)\" in %s line %d",
                                   __FILE__, __LINE__);
        }
        if (o1_id != o2_id) return false;
    }
    return true;
}

bool Oid::copy_oid(const Oid& from, Oid& to) {
    to = Oid(from.copy());
    return true;
}

bool Oid::append(Oid& front, const Oid& back, unsigned long) {
    uint32_t id;
    unsigned long front_place = 0;
    if (!front.get_id(front.num_ids(), id, front_place)) {
        throw new ProcessFailX(
            "Failed \"front.get_id(front.num_ids(), id, front_place)\" in %s line %d", __FILE__,
            __LINE__);
    }
    // Build on a unit that ends at the last arc, so that the new arcs go into fresh storage
    // and never over octets that other units share.
    Oid result(front.fragment(0, front_place));
    unsigned long n = back.num_ids();
    unsigned long back_place = 0;
    for (unsigned long i = 1; i <= n; ++i) {
        if (!back.get_id(i, id, back_place)) {
            throw new ProcessFailX("Failed \"back.get_id(i, id, back_place)\" in %s line %d",
                                   __FILE__, __LINE__);
        }
        if (!result.add_id(id, front_place)) {
            throw new ProcessFailX("Failed \"front.add_id(id, front_place)\" in %s line %d",
                                   __FILE__, __LINE__);
        }
    }
    result = Oid(result.fragment(0, front_place));
    if (result.size() == 0) {
        throw new ProcessFailX("Failed \"front = front.fragment(0, front_place)\" in %s line %d",
                               __FILE__, __LINE__);
    }
    front = result;
    return true;
}

// ---------------------------------------------------------------------------------------
// Hashing and ordering

uint32_t hashOid(const Oid* oid) {
    if (!oid) return 0;
    const unsigned char* p = *oid;
    uint32_t sum = 0;
    for (unsigned long i = 0, n = oid->size(); i < n; ++i) sum += p[i];
    return sum & 0x7ff;
}

int cmpOid(void* a, void* b) {
    const Oid& x = *static_cast<const Oid*>(a);
    const Oid& y = *static_cast<const Oid*>(b);
    size_t nx = x.size(), ny = y.size();
    size_t n = std::min(nx, ny);
    if (n) {
        int c = std::memcmp(static_cast<const unsigned char*>(x),
                            static_cast<const unsigned char*>(y), n);
        if (c) return c < 0 ? -1 : 1;
    }
    return nx == ny ? 0 : (nx < ny ? -1 : 1);
}

uint32_t hash_oidhash(Oid* oid) {
    return hashOid(oid);
}

int hash_oidcmp(void* a, void* b) {
    return cmpOid(a, b) == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------------------
// Text helpers

char* oid_dot2space(const char* text, char* buf, int length) {
    if (!text || !buf) return nullptr;
    int k = 0;
    for (; k < length && text[k]; ++k) buf[k] = text[k] == '.' ? ' ' : text[k];
    buf[k] = '\0';
    return buf;
}

OidFormat get_oid_format(const char* text) {
    if (!text) return OID_FORMAT_NUMERIC;
    if (text[0] == '.') return OID_FORMAT_NAME;
    for (const char* p = text; *p; ++p) {
        if ((*p < '0' || *p > '9') && *p != '.') return OID_FORMAT_NAME;
    }
    return OID_FORMAT_NUMERIC;
}

OidFormat get_oid_format(const RWCString& text) {
    const char* p = text.data();
    size_t n = text.length();
    if (n && p[0] == '.') return OID_FORMAT_NAME;
    for (size_t i = 0; i < n; ++i) {
        if ((p[i] < '0' || p[i] > '9') && p[i] != '.') return OID_FORMAT_NAME;
    }
    return OID_FORMAT_NUMERIC;
}
