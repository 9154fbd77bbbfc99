// BER encoder and decoder of Asn1Value bodies.
//
// The decoder checks every read against its input: lengths are compared in 64 bits,
// an indefinite-length value must end with its end-of-contents octets, and nesting is
// limited to kAsn1MaxDepth levels, so that no input reads out of bounds or exhausts
// the stack. Decoding never copies octets: bodies are windows on the input.
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "asn1/asn1_internal.h"
#include "asn1/asn1_pool.h"

using namespace asn1;

namespace asn1 {

unsigned long real_size(double d) {
    if (d == 0) return 0;
    int e = 0;
    double f = std::fabs(std::frexp(d, &e));
    unsigned long moct = 0;
    do {
        f *= 256;
        f -= static_cast<unsigned>(f);
        ++moct;
        e -= 8;
    } while (f != 0);
    unsigned long eoct;
    if (e >= -128 && e <= 127)
        eoct = 1;
    else if (e >= -32768 && e <= 32767)
        eoct = 2;
    else if (e >= -8388608 && e <= 8388607)
        eoct = 3;
    else
        eoct = 5;  // count octet and four exponent octets
    return 1 + eoct + moct;
}

unsigned long put_real(unsigned char* out, double d) {
    if (d == 0) return 0;
    int e = 0;
    double f = std::frexp(d, &e);
    bool neg = f < 0;
    f = std::fabs(f);
    unsigned char man[16];
    unsigned long moct = 0;
    do {
        f *= 256;
        unsigned o = static_cast<unsigned>(f);
        f -= o;
        man[moct++] = static_cast<unsigned char>(o);
        e -= 8;
    } while (f != 0 && moct < sizeof man);
    unsigned long pos = 1;
    unsigned fmt;
    if (e >= -128 && e <= 127) {
        fmt = 0;
        put_be(out + pos, static_cast<uint64_t>(e), 1);
        pos += 1;
    } else if (e >= -32768 && e <= 32767) {
        fmt = 1;
        put_be(out + pos, static_cast<uint64_t>(e), 2);
        pos += 2;
    } else if (e >= -8388608 && e <= 8388607) {
        fmt = 2;
        put_be(out + pos, static_cast<uint64_t>(e), 3);
        pos += 3;
    } else {
        fmt = 3;
        out[pos++] = 4;
        put_be(out + pos, static_cast<uint64_t>(static_cast<int64_t>(e)), 4);
        pos += 4;
    }
    out[0] = static_cast<unsigned char>(0x80 | (neg ? 0x40 : 0) | fmt);
    std::memcpy(out + pos, man, moct);
    return pos + moct;
}

}  // namespace asn1

namespace {

// Fixes the contents length of every body of the tree that has no octets yet and
// returns the full encoded size of `b`.
uint64_t size_pass(AVData* b) {
    if (b->encoded.size()) return b->encoded.size();
    switch (b->kind) {
        case AV_UNDEFINED:
            throw_invalid();
        case AV_BOOLEAN:
        case AV_PLUS_INF:
        case AV_MINUS_INF:
            b->clen = 1;
            break;
        case AV_SIGNED:
            b->clen = static_cast<uint32_t>(int_size(b->scalar.l));
            break;
        case AV_UNSIGNED:
            b->clen = static_cast<uint32_t>(uint_size(b->scalar.ul));
            break;
        case AV_REAL:
            b->clen = static_cast<uint32_t>(real_size(b->scalar.d));
            break;
        case AV_PRIMITIVE:
            b->clen = static_cast<uint32_t>(b->contents.size());
            break;
        case AV_CONSTRUCTED: {
            if (b->contents.size()) b->decode_all();
            uint64_t sum = 0;
            for (AVQe* qe = b->first; qe; qe = qe->next) {
                sum += size_pass(qe->av.avd);
                if (sum > 0xFFFFFFF0ull) throw_reslim();
            }
            b->clen = static_cast<uint32_t>(sum);
            b->eoc_len = 0;
            break;
        }
    }
    bool ind = b->kind == AV_CONSTRUCTED && b->indef;
    uint64_t total = b->tag.size() + (ind ? 3 : length_size(b->clen)) + uint64_t(b->clen);
    if (total > 0xFFFFFFF0ull) throw_reslim();
    return total;
}

inline void advance(DataUnit& window, unsigned long n) {
    narrow(window, n, window.size() - n);
}

// `dst` views the octets of `src`: without a count when `src` is lent.
inline void view(DataUnit& dst, const DataUnit& src) {
    if (src.is_lent())
        dst = DataUnit::lent(src.duc, src.start, src.len);
    else
        dst = src;
}

}  // namespace

void AVData::encode_self() {
    VX_PROBE1(asn1_encode, this);
    uint64_t total = size_pass(this);
    DataUnit buf = new_unit(total);
    if (total && !buf.size()) throw_reslim();
    encoded = std::move(buf);
    try {
        encode();
    } catch (...) {
        encoded = DataUnit();
        idlen = hdrlen = 0;
        throw;
    }
}

namespace {

// Primitive components from this many contents octets on keep their octets as a window
// on the encoding, which lets go of the contents they were built with (a large value
// is then held once, not twice). Smaller ones are written in place and keep nothing:
// a window would take a count on the buffer per component, to make and to free.
constexpr uint32_t kWindowContentsFrom = 1024;

// Writes the `n` octets (as sized by size_pass) of the encoding of `b` at `off` in `buf`.
void write_value(AVData* b, const DataUnit& buf, unsigned long off, unsigned long n) {
    unsigned char* p = wptr(buf) + off;
    if (b->kind == AV_UNDEFINED) throw_invalid();
    const uint32_t clen = b->clen;
    bool cons = b->kind == AV_CONSTRUCTED;
    bool ind = cons && b->indef;
    if (b->tag.size() + (ind ? 3 : length_size(clen)) + uint64_t(clen) != n) throw_invalid();
    unsigned long pos;
    if (b->tag.value <= 30) {
        p[0] = static_cast<unsigned char>((static_cast<unsigned>(b->tag.tclass) & 3u) << 6 |
                                          (cons ? 0x20u : 0u) | b->tag.value);
        pos = 1;
    } else {
        pos = encode_tag(p, b->tag, cons);
    }
    if (ind)
        p[pos++] = 0x80;
    else
        pos += put_length(p + pos, clen);
    switch (b->kind) {
        case AV_BOOLEAN:
            p[pos++] = b->scalar.b ? 0xFF : 0x00;
            break;
        case AV_SIGNED:
        case AV_UNSIGNED:
            put_be(p + pos, static_cast<uint64_t>(b->scalar.l), clen);
            pos += clen;
            break;
        case AV_REAL:
            pos += put_real(p + pos, b->scalar.d);
            break;
        case AV_PLUS_INF:
            p[pos++] = 0x40;
            break;
        case AV_MINUS_INF:
            p[pos++] = 0x41;
            break;
        case AV_PRIMITIVE:
            if (clen) std::memcpy(p + pos, static_cast<const unsigned char*>(b->contents), clen);
            pos += clen;
            break;
        case AV_CONSTRUCTED:
            for (AVQe* qe = b->first; qe; qe = qe->next) {
                AVData* c = qe->av.avd;
                unsigned long sz = c->encoded.size();
                if (sz) {
                    if (pos + sz > n) throw_invalid();
                    std::memcpy(p + pos, static_cast<const unsigned char*>(c->encoded), sz);
                } else {
                    // full_size() of a body without octets, as size_pass has just sized it
                    sz = c->tag.size() +
                         (c->kind == AV_CONSTRUCTED && c->indef ? 3 : length_size(c->clen)) +
                         c->clen;
                    if (pos + sz > n) throw_invalid();
                    if (c->kind == AV_PRIMITIVE && c->clen >= kWindowContentsFrom) {
                        c->encoded = buf.fragment(off + pos, sz);
                        c->encode();
                    } else {
                        write_value(c, buf, off + pos, sz);
                    }
                }
                pos += sz;
            }
            if (ind) {
                p[pos++] = 0;
                p[pos++] = 0;
            }
            break;
        default:
            throw_invalid();
    }
    if (pos != n) throw_invalid();
}

}  // namespace

bool AVData::encode() {
    write_value(this, encoded, 0, encoded.size());
    bool ind = kind == AV_CONSTRUCTED && indef;
    idlen = static_cast<uint32_t>(tag.size());
    hdrlen = static_cast<uint32_t>(idlen + (ind ? 1 : length_size(clen)));
    if (kind == AV_PRIMITIVE) contents = encoded.fragment(hdrlen, clen);
    return true;
}

bool AVData::decode() {
    const unsigned char* p = encoded;
    const uint64_t n = encoded.size();
    if (n < 2) throw_invalid();
    const unsigned char b0 = p[0];
    const bool cons = (b0 & 0x20) != 0;
    uint32_t num = b0 & 0x1F;
    uint64_t i = 1;
    if (num == 0x1F) {
        num = 0;
        for (;;) {
            if (i >= n) throw_procfail();
            unsigned char g = p[i++];
            if (num >> 25) throw_invalid();  // the number would pass 32 bits
            num = num << 7 | (g & 0x7F);
            if (!(g & 0x80)) break;
        }
    }
    tag = Asn1Tag(static_cast<Asn1TagClass>(b0 >> 6), num);
    // Universal tag 0 is reserved for the end-of-contents octets, which decode_component
    // takes from the octets themselves: anywhere else it is bad input, not a value.
    if (tag == TAG_EOC) throw InvalidX("BER: universal tag 0 outside end-of-contents").copy();
    clen = 0;
    idlen = static_cast<uint32_t>(i);
    if (i >= n) throw_procfail();  // no length octets
    const unsigned char l0 = p[i++];
    if (l0 == 0x80) {
        if (!cons) pmi_throw_failed_invalid("encoded[0] & 0x20", __FILE__, __LINE__);
        hdrlen = static_cast<uint32_t>(i);
        kind = AV_CONSTRUCTED;
        view(contents, encoded);
        narrow(contents, i, n - i);
        last_eoc = 0;
        while (contents.size() && !last_eoc) decode_component();
        if (!last_eoc) throw ProcessFailX("BER: end-of-contents octets missing").copy();
        uint64_t sum = last_eoc;
        for (AVQe* qe = first; qe; qe = qe->next) sum += qe->av.avd->encoded.size();
        if (hdrlen + sum > n || sum > 0xFFFFFFF0ull) throw_procfail();
        clen = static_cast<uint32_t>(sum);
        eoc_len = last_eoc;
        narrow(encoded, 0, hdrlen + sum);
        return true;
    }
    uint64_t len;
    if (l0 & 0x80) {
        unsigned cnt = l0 & 0x7F;
        if (i + cnt > n) throw_procfail();
        len = 0;
        for (unsigned k = 0; k < cnt; ++k) {
            if (len >= 0x1000000) throw_reslim();
            len = len << 8 | p[i++];
        }
    } else {
        len = l0;
    }
    hdrlen = static_cast<uint32_t>(i);
    if (i + len > n) throw_procfail();
    narrow(encoded, 0, i + len);
    view(contents, encoded);
    narrow(contents, i, len);
    clen = static_cast<uint32_t>(len);
    kind = cons ? AV_CONSTRUCTED : AV_PRIMITIVE;
    return true;
}

bool AVData::decode_component() {
    if (!contents.size()) return true;
    if (depth >= kAsn1MaxDepth)
        throw InvalidX("BER: values nested deeper than %u levels", kAsn1MaxDepth).copy();
    // Only the two octets 00 00 end the components, and only those of an indefinite-length
    // value. Octets after a marker inside a definite length would be read by another
    // decoder as more components, so such a value is refused rather than cut short.
    if (contents.size() >= 2 && contents[0] == 0 && contents[1] == 0) {
        const bool indefinite = idlen < encoded.size() && encoded[idlen] == 0x80;
        if (!indefinite)
            throw InvalidX("BER: end-of-contents inside a definite-length value").copy();
        last_eoc = 2;
        contents = DataUnit();
        return true;
    }
    // The lending chunk the component views its octets through: ours when we view ours
    // through one, else one made for our own octets (held by this body).
    DataUnit::DUChunk* k = contents.duc;
    DataUnit::DUChunk* lend = nullptr;
    if (k->real) {
        lend = k;
    } else if (!lender) {
        lend = held.load(std::memory_order_relaxed);
        if (!lend) {
            lend = DataUnit::DUChunk::make_lending(k);
            held.store(lend, std::memory_order_release);
        }
        if (lend->real != k) lend = nullptr;  // our octets changed: count as before
    }
    // Body and entry in one block.
    void* block = asn1pool::alloc(sizeof(AVData) + sizeof(AVQe));
    if (!block) throw_reslim();
    AVData* c = ::new (block) AVData;
    c->embeds = true;
    c->depth = static_cast<uint16_t>(depth + 1);
    if (lend) {
        c->lender = lend;
        c->encoded = DataUnit::lent(lend, contents.start, contents.len);
    } else {
        c->encoded = contents;
    }
    try {
        c->decode();
    } catch (...) {
        destroy(c);
        throw;
    }
    advance(contents, c->encoded.size());
    AVQe* qe = ::new (c->inner_entry()) AVQe;
    qe->av.avd = c;
    append(qe);
    return true;
}

bool AVData::decode_bit_component(unsigned char*& val, unsigned long& len, unsigned long& shift,
                                  unsigned long& offset) {
    if (len == 0) return true;
    if (kind == AV_CONSTRUCTED) {
        decode_all();
        for (AVQe* qe = first; qe && len; qe = qe->next) {
            if (!qe->av.avd) throw_invalid();
            qe->av.avd->decode_bit_component(val, len, shift, offset);
        }
        return true;
    }
    DataUnit c = primitive_contents();
    const unsigned long n = c.size();
    if (n == 0) throw_invalid();
    const unsigned char* p = c;
    const unsigned unused = p[0];
    if (unused > 7) throw InvalidX("BIT STRING with %u unused bits", unused).copy();
    for (unsigned long k = 1; k < n; ++k) {
        const unsigned char o = p[k];
        if (k + 1 < n) {
            shift = shift << 8 | o;
            *val++ = static_cast<unsigned char>(shift >> offset);
            shift &= (1ul << offset) - 1;
            if (--len == 0) return true;
        } else {
            const unsigned keep = 8 - unused;
            shift = shift << keep | (o >> unused);
            offset += keep;
            if (offset >= 8) {
                offset -= 8;
                *val++ = static_cast<unsigned char>(shift >> offset);
                shift &= (1ul << offset) - 1;
                if (--len == 0) return true;
            }
        }
    }
    return true;
}
