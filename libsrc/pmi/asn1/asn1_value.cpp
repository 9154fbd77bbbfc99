// Asn1Value handles and bodies, typed constructors and readers, EXTERNAL helpers.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "asn1/asn1_internal.h"
#include "asn1/asn1_pool.h"
#include "pmi/Debug.h"
#include "pmi/GenInt.h"
#include "pmi/Oid.h"

using namespace asn1;

// Holds ASN.1 values as reference-counted bodies behind small handles and converts between those
// bodies and C++ types. A typed encoder builds a complete body, as a scalar or as contents octets,
// and then installs it in its handle; encoded octets are made later, when a conversion or a reader
// asks for them. Typed readers may store what they learn back on the body and change its kind, so
// even const readers write to state that other handles share. Constructed values split their
// contents into component entries on demand. make_private gives a writer its own body, and
// drop_encoded discards cached octets and recomputes the length.
Debug asn_trace("asn_trace", 0, stdout);
Debug asn_info("asn_info", 0, stderr);
Debug asn_debug("asn_debug", 0, stderr);
DebugError asn_error("asn_error", 0, stderr);

const Asn1Value EMPTY_ASN1_VALUE;

namespace {


// Turns pool exhaustion into an exception, so callers use the result without a null test. The body
// must go back through the pool with the same size, as free_body does.
AVData* new_body() {
    void* block = asn1pool::alloc(sizeof(AVData));
    if (!block) throw_reslim();
    return ::new (block) AVData;
}

// `delete` of a body or an entry, the pool reached without a call.
inline void free_body(AVData* b) {
    // The destructor has to run before the block returns to the pool, because the placement new in
    // new_body separated construction from allocation.
    b->~AVData();
    asn1pool::free(b, sizeof(AVData));
}
inline void free_entry_block(AVQe* qe) {
    qe->~AVQe();
    asn1pool::free(qe, sizeof(AVQe));
}

// A body with a primitive kind whose contents are computed from the scalar.
AVData* scalar_body(const Asn1Tag& tag, AVKind kind, uint32_t clen) {
    // clen is the length the contents will have once encoded. It is set now so that full_size can
    // answer without producing octets.
    AVData* b = new_body();
    b->kind = kind;
    b->tag = tag;
    b->clen = clen;
    return b;
}

AVData* octets_body(const Asn1Tag& tag, const DataUnit& contents) {
    AVData* b = new_body();
    b->kind = AV_PRIMITIVE;
    b->tag = tag;
    b->contents = contents;
    b->clen = static_cast<uint32_t>(contents.size());
    return b;
}

// The parts of the binary form of REAL contents.
struct RealParts {
    // The value is mantissa * 2^scale * 2^(base_shift * exponent), negated when neg is set. In
    // base 8 with exponent 2 and scale 1, the mantissa is shifted by 3 * 2 + 1 = 7 bits.
    bool neg = false;
    unsigned base_shift = 1;  // 1, 3 or 4 bits per exponent unit (base 2, 8, 16)
    unsigned scale = 0;       // the scale factor F
    DataUnit exponent;        // two's complement exponent octets
    DataUnit mantissa;        // unsigned mantissa octets
};

// Splits non-empty REAL contents; `max_exp` limits the exponent octets (0: no limit).
RealParts parse_real(const DataUnit& c, unsigned long max_exp) {
    // The first octet carries the binary flag (80), the sign (40), two base bits, two scale bits
    // and two exponent format bits. For 80 01 05 the exponent is 01 and the mantissa 05, which
    // gives 5 * 2^1 = 10. The caller handles empty contents, since p[0] is read at once.
    RealParts r;
    const unsigned char* p = c;
    unsigned long n = c.size();
    unsigned char b0 = p[0];
    if (!(b0 & 0x80)) throw_procfail();  // decimal form or special value
    // The shortest binary form is a first octet, one exponent octet and one mantissa octet. This
    // test also makes the read of p[1] below valid.
    if (n < 3) throw_invalid();
    unsigned long pos = 1;
    unsigned long elen = (b0 & 3u) + 1;
    // Formats 0 to 2 mean one to three exponent octets. Format 3 puts a count octet in front, so
    // the exponent starts one position later and can be up to 255 octets long.
    if ((b0 & 3u) == 3) {
        elen = p[1];
        pos = 2;
        if (elen == 0) throw_invalid();
        // Callers that compute the exponent in 64 bits pass 4 here; the GenInt reader passes 0 and
        // takes an exponent of whatever length the count gives.
        if (max_exp && elen > max_exp) throw_reslim();
    }
    // At least one mantissa octet, in every exponent format. The length rule that counts
    // only the exponent octets would let format 3 (which has a count octet in front) end
    // without one, as in 83 01 00; such contents could only mean zero, whose encoding is
    // the empty contents, and other readers (pyasn1) refuse them too.
    if (n < pos + elen + 1) throw_invalid();
    switch ((b0 >> 4) & 3u) {
        case 0:
            r.base_shift = 1;
            break;
        case 1:
            r.base_shift = 3;
            break;
        case 2:
            r.base_shift = 4;
            break;
        default:
            throw_invalid();
    }
    r.neg = (b0 & 0x40) != 0;
    r.scale = (b0 >> 2) & 3u;
    r.exponent = c.fragment(pos, elen);
    r.mantissa = c.fragment(pos + elen, n - pos - elen);
    return r;
}

// Sign-extends by starting from -1 when the top bit is set: FF gives -1 * 256 + 255 = -1, and 80
// gives -128. It needs at least one octet, and the result fits because both callers have limited
// the exponent to 4 octets.
int64_t read_exponent(const DataUnit& e) {
    const unsigned char* p = e;
    int64_t v = (p[0] & 0x80) ? -1 : 0;
    for (unsigned long i = 0; i < e.size(); ++i) v = v * 256 + p[i];
    return v;
}

// The double of REAL contents; `exact` tells whether the double holds the value exactly.
double real_value(const DataUnit& c, bool& exact) {
    exact = true;
    // Zero is encoded as empty contents, so it has to be answered before parse_real, which reads
    // the first octet.
    if (c.size() == 0) return 0.0;
    RealParts r = parse_real(c, 4);
    int64_t e = read_exponent(r.exponent) * r.base_shift + r.scale;
    const unsigned char* m = r.mantissa;
    double N = 0;
    for (unsigned long i = 0; i < r.mantissa.size(); ++i) N = N * 256 + m[i];
    // The bound itself counts as inexact, because 2^53 + 1 has already been rounded to 2^53 by the
    // time it is compared.
    if (N >= 9007199254740992.0) exact = false;  // beyond 53 bits
    // The clamp keeps the cast to int in range. A shift of this size already goes past what a
    // double can hold in either direction, so clamping does not alter the outcome for a finite N.
    if (e > 100000) e = 100000;
    if (e < -100000) e = -100000;
    double d = std::ldexp(N, static_cast<int>(e));
    // A subnormal result may have lost low bits and an infinity means overflow. Marking them
    // inexact stops decode_real from replacing the original octets with the double.
    if (d != 0 && !std::isnormal(d)) exact = false;
    return r.neg ? -d : d;
}

void check_oid_name_numeric(const char* s, bool& numeric) {
    // Text is numeric when it holds just digits and dots and does not start with a dot: 1.2.840
    // is, id-name is not. Empty text counts as numeric too.
    numeric = s[0] != '.';
    for (const char* q = s; *q && numeric; ++q)
        if (!(*q == '.' || (*q >= '0' && *q <= '9'))) numeric = false;
}

// Null until set_oid_name_resolver stores a function. oid_to_asn1_value treats null the same as a
// resolver that finds nothing.
Asn1OidNameResolver g_oid_resolver = nullptr;

// The fields every copy of a body takes from its source: the header and the scalar. The
// octets are the copier's choice (shared or private).
void copy_header(AVData* b, const AVData* s) {
    b->kind = s->kind;
    b->tag = s->tag;
    b->clen = s->clen;
    b->idlen = s->idlen;
    b->hdrlen = s->hdrlen;
    b->indef = s->indef;
    b->eoc_len = s->eoc_len;
    b->depth = s->depth;
    // The comparison relies on the scalar kinds being contiguous in AVKind, from AV_BOOLEAN to
    // AV_REAL. For other kinds the scalar may hold a cursor into the source's own entry list,
    // which must not reach the copy.
    if (s->kind >= AV_BOOLEAN && s->kind <= AV_REAL) b->scalar = s->scalar;
}

// The component list of `s` on `b`, the components themselves shared. `b` must already
// have an owner: a failure part-way leaves it to that owner to free.
void share_components(AVData* b, const AVData* s) {
    for (AVQe* qe = s->first; qe; qe = qe->next) {
        // Entries cannot be shared, because each has one pair of links and so belongs to one list.
        // The new entry holds the same component, and append rebuilds the count.
        AVQe* n = new (std::nothrow) AVQe;
        if (!n) throw_reslim();
        n->av = qe->av;
        b->append(n);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Bodies

void AVData::destroy(AVData* body) {
    // Iterative, so that releasing a deep tree does not recurse. A body that holds a
    // lending chunk is freed last: the components of the pass may still view its
    // octets, and one that survives takes a count on its lender first.
    AVData* dead = body;
    // Both work lists are threaded through scalar.cursor, which a dying body no longer needs, so
    // tearing down a tree allocates nothing. The caller must hold the last reference to the body.
    AVData* late = nullptr;
    body->scalar.cursor = nullptr;
    while (dead) {
        AVData* cur = dead;
        // The next body is taken off the list before the components are visited, since they push
        // themselves onto the same list.
        dead = reinterpret_cast<AVData*>(cur->scalar.cursor);
        AVQe* qe = cur->first;
        while (qe) {
            // Read before anything is freed: the entry may go now, or may lie inside its
            // component's block and go with that.
            AVQe* nx = qe->next;
            AVData* c = qe->av.avd;
            // The handle is emptied so that the entry's destructor does not release the component
            // a second time; its count is settled below.
            qe->av.avd = nullptr;
            // An entry in its component's block goes with the component; the others now.
            if (!c || !c->embeds || qe != c->inner_entry()) free_entry_block(qe);
            if (c) {
                // A count of one means this entry is the sole holder, so the atomic decrement can
                // be skipped.
                if (c->refs.load(std::memory_order_acquire) == 1) {
                    if (!c->first && !c->held.load(std::memory_order_acquire)) {
                        // A leaf that lends nothing: nothing of the pass views it.
                        free_body(c);
                    } else {
                        c->scalar.cursor = reinterpret_cast<AVQe*>(dead);
                        dead = c;
                    }
                } else {
                    // Another holder exists, so the component may outlive this tree while its
                    // octets still lie in a lent chunk. It needs its own count on that chunk
                    // before our reference goes, because after the decrement another thread could
                    // free it.
                    if (c->lender && !c->held.load(std::memory_order_acquire)) keep_lender(c);
                    // fetch_sub returns the earlier value, so 1 means the other holders let go
                    // after the load above and this thread has become the last one.
                    if (c->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                        c->scalar.cursor = reinterpret_cast<AVQe*>(dead);
                        dead = c;
                    }
                }
            }
            qe = nx;
        }
        // The entries have been dealt with, so the body must not point at them any more when its
        // destructor runs.
        cur->first = cur->last = nullptr;
        // Bodies holding a chunk wait until the first loop has finished, since components still on
        // the list may have windows on that chunk.
        if (cur->held.load(std::memory_order_acquire)) {
            cur->scalar.cursor = reinterpret_cast<AVQe*>(late);
            late = cur;
        } else {
            free_body(cur);
        }
    }
    while (late) {
        AVData* cur = late;
        late = reinterpret_cast<AVData*>(cur->scalar.cursor);
        // The pointer is saved first and the count dropped last: free_body destroys the body's own
        // windows, which may lie on this same chunk, and after it the body can no longer be read.
        DataUnit::DUChunk* h = cur->held.load(std::memory_order_acquire);
        free_body(cur);
        DataUnit::DUChunk::unref(h);
    }
}

void AVData::free_entry(AVQe* qe) {
    // The address is compared as well as the flag, because a component with an embedded entry can
    // also be held by separately allocated entries, such as those share_components makes.
    AVData* c = qe->av.avd;
    if (c && c->embeds && qe == c->inner_entry())
        qe->~AVQe();  // the block is the component's; the entry's handle keeps it till here
    else
        delete qe;
}

// Turns a plain lender pointer into a counted hold, so that a component can outlive the body its
// octets came from. The component must have a lender; destroy tests for that before calling.
void AVData::keep_lender(AVData* c) {
    if (c->held.load(std::memory_order_acquire)) return;
    if (c->refs.load(std::memory_order_acquire) <= 1) return;  // the caller's alone
    DataUnit::DUChunk* l = c->lender;
    // The count is taken before the pointer is published, so a chunk seen in held is already
    // counted. If two threads get here together, the exchange lets one win and the loser returns
    // its count.
    DataUnit::DUChunk::ref(l);
    DataUnit::DUChunk* none = nullptr;
    if (!c->held.compare_exchange_strong(none, l, std::memory_order_acq_rel))
        DataUnit::DUChunk::unref(l);
}

// Overwrites both links, so the entry must not be on a list at this point. The list owns it from
// here on.
void AVData::append(AVQe* qe) {
    qe->next = nullptr;
    qe->prev = last;
    if (last)
        last->next = qe;
    else
        first = qe;
    last = qe;
    ++ncomps;
}

// Takes the entry out without freeing it. scalar.cursor is left alone, so a caller removing the
// entry under the cursor has to move or clear the cursor itself.
void AVData::unlink(AVQe* qe) {
    if (qe->prev)
        qe->prev->next = qe->next;
    else
        first = qe->next;
    if (qe->next)
        qe->next->prev = qe->prev;
    else
        last = qe->prev;
    qe->next = qe->prev = nullptr;
    --ncomps;
}

// Matches by body identity, not by value. Trying the cursor first makes a walk from component to
// component cheap; it also settles which entry is meant when the same body occurs twice, where the
// list search would return the first.
AVQe* AVData::find(const AVData* comp) const {
    if (scalar.cursor && scalar.cursor->av.avd == comp) return scalar.cursor;
    for (AVQe* qe = first; qe; qe = qe->next)
        if (qe->av.avd == comp) return qe;
    return nullptr;
}

// Cached octets give the exact size. Otherwise the size is computed, where 3 stands for the 80
// length octet plus two end-of-contents octets: a one-octet tag with 5 contents octets takes 1 + 1
// + 5 = 7 in definite form and 1 + 3 + 5 = 9 in indefinite form.
unsigned long AVData::full_size() const {
    if (encoded.size()) return encoded.size();
    bool ind = kind == AV_CONSTRUCTED && indef;
    return tag.size() + (ind ? 3 : length_size(clen)) + clen;
}

void AVData::decode_all() {
    // Each decode_component call is expected to take octets off the front of contents, so empty
    // contents means that the component list is complete. Other kinds have no components and are
    // left alone.
    if (kind != AV_CONSTRUCTED) return;
    while (contents.size()) decode_component();
}

// Discards the cached encoding and makes clen describe the form that will be built from the body's
// current state. A constructed body must have had its components decoded first, because their
// sizes are summed.
void AVData::drop_encoded() {
    if (!encoded.size()) return;
    encoded = DataUnit();
    // These fields are offsets and flags of the octets just dropped. Clearing indef also means
    // that a value received in indefinite form is sized in definite form from now on.
    idlen = hdrlen = 0;
    indef = false;
    eoc_len = 0;
    // The received length may not suit the new form. decode_int accepts 00 05, for instance, which
    // leaves clen at 2 although the number alone is kept, so the length is worked out again from
    // the scalar.
    switch (kind) {
        case AV_BOOLEAN:
        case AV_PLUS_INF:
        case AV_MINUS_INF:
            clen = 1;
            break;
        case AV_SIGNED:
            clen = static_cast<uint32_t>(int_size(scalar.l));
            break;
        case AV_UNSIGNED:
            clen = static_cast<uint32_t>(uint_size(scalar.ul));
            break;
        case AV_REAL:
            clen = static_cast<uint32_t>(real_size(scalar.d));
            break;
        case AV_PRIMITIVE:
            clen = static_cast<uint32_t>(contents.size());
            break;
        case AV_CONSTRUCTED: {
            // Every component is decoded here: sum their sizes, so that the length no
            // longer counts end-of-contents octets or octets after an inner marker.
            uint64_t sum = 0;
            for (AVQe* qe = first; qe; qe = qe->next) sum += qe->av.avd->full_size();
            // The sum is held in 64 bits and checked before it is narrowed, since clen has 32.
            if (sum > 0xFFFFFFF0ull) throw_reslim();
            clen = static_cast<uint32_t>(sum);
            break;
        }
        default:
            break;
    }
}

// Gives the contents octets of a non-constructed body, whichever kind it has. Scalar kinds are
// encoded on first use, and the contents are then the clen octets after the header.
DataUnit AVData::primitive_contents() {
    if (kind == AV_PRIMITIVE) return contents;
    if (!encoded.size()) encode_self();
    // The header fields may describe more octets than are present, so the window is checked before
    // it is cut.
    if (hdrlen + clen > encoded.size()) throw_invalid();
    return encoded.fragment(hdrlen, clen);
}

// Same result as primitive_contents without making a DataUnit. The pointer is borrowed from the
// body and is good only while the body keeps those octets.
const unsigned char* AVData::primitive_bytes(unsigned long& n) {
    if (kind == AV_PRIMITIVE) {
        n = contents.size();
        return contents;
    }
    if (!encoded.size()) encode_self();
    if (hdrlen + clen > encoded.size()) throw_invalid();
    n = clen;
    return static_cast<const unsigned char*>(encoded) + hdrlen;
}

// ---------------------------------------------------------------------------
// Handles

Asn1Value::Asn1Value(const DataUnit& du) : avd(nullptr) {
    VX_PROBE1(asn1_value_decode, du.size());
    // Empty input gives a handle without a body, which readers such as decode_int reject and size
    // reports as 0.
    if (du.size() == 0) return;
    AVData* b = new_body();
    try {
        // Bit 20 of the identifier octet marks the constructed form.
        if (du[0] & 0x20) {
            // Constructed: the body views the octets through a lending chunk it holds, made
            // now rather than by the first component, so that neither its own windows nor
            // its components' take a count on the input.
            DataUnit::DUChunk* real = du.duc->real ? du.duc->real : du.duc;
            DataUnit::DUChunk* lend = DataUnit::DUChunk::make_lending(real);
            // Stored before anything that can throw, so that destroy finds the chunk and drops its
            // count. Relaxed order is enough because no other thread can see this body yet.
            b->held.store(lend, std::memory_order_relaxed);
            b->encoded = DataUnit::lent(lend, du.start, du.len);
        } else {
            b->encoded = du;
        }
        b->decode();
    } catch (...) {
        // The handle's destructor does not run when its constructor throws, so the body is freed
        // here. destroy also takes care of the held chunk and of components already split off.
        AVData::destroy(b);
        throw;
    }
    avd = b;
}

// With constr set, du is the run of encoded components without the outer header, and decode_all
// splits it up later.
Asn1Value::Asn1Value(const Asn1Tag& tag, char constr, const DataUnit& du) : avd(nullptr) {
    AVData* b = octets_body(tag, du);
    if (constr) b->kind = AV_CONSTRUCTED;
    avd = b;
}

// Takes over the count the new body was created with. The encoders finish the body before calling
// this, so an exception while building leaves the old value in place.
void Asn1Value::install(AVData* body) {
    release();
    avd = body;
}

Asn1Value Asn1Value::copy() const {
    Asn1Value r;
    if (!avd) return r;
    AVData* s = avd;
    AVData* b = new_body();
    // The result owns the body from here on, so an exception in a later step releases it.
    r.avd = b;
    copy_header(b, s);
    // The encoded octets are duplicated here, whereas make_private goes on sharing them.
    if (s->encoded.size()) b->encoded = s->encoded.copy();
    switch (s->kind) {
        case AV_PRIMITIVE:
            b->contents = s->contents;
            break;
        case AV_CONSTRUCTED: {
            // The undecoded component octets: a window on the private copy when they lie
            // within the source's octets.
            const unsigned char* cp = s->contents;
            // The offset is carried over from one buffer to the other: if the undecoded part
            // starts 5 octets into the source's encoding, it starts 5 octets into the copy. Null
            // pointers are excluded first, as an empty unit may have no octets.
            const unsigned char* ep = s->encoded;
            if (cp && ep && cp >= ep && cp + s->contents.size() <= ep + s->encoded.size())
                b->contents = b->encoded.fragment(cp - ep, s->contents.size());
            else
                b->contents = s->contents;
            share_components(b, s);
            break;
        }
        case AV_UNDEFINED:
            // The copy of an undefined body becomes a primitive one, with its contents cut from
            // behind the header when the encoding is long enough.
            b->kind = AV_PRIMITIVE;
            if (s->encoded.size() >= s->hdrlen + static_cast<unsigned long>(s->clen))
                b->contents = s->encoded.fragment(s->hdrlen, s->clen);
            break;
        default:
            break;
    }
    return r;
}

// Copy on write: a body shared with other handles or entries is replaced by a private
// copy whose components stay shared. The cached octets are shared too: every writer of
// octets makes them private first.
void Asn1Value::make_private() {
    // A sole holder may write in place. The handle must have a body, since it is used without a
    // test.
    if (avd->refs.load(std::memory_order_acquire) <= 1) return;
    AVData* s = avd;
    AVData* b = new_body();
    // A temporary owner for the new body: share_components can throw part-way, and this handle
    // then frees what was built.
    Asn1Value keep;
    keep.avd = b;
    copy_header(b, s);
    b->encoded = s->encoded;
    b->contents = s->contents;
    share_components(b, s);
    // Ownership passes to install, so the temporary handle has to let go or the body would be
    // released twice.
    keep.avd = nullptr;
    install(b);
}

Asn1Value::operator DataUnit() const {
    if (!avd) return DataUnit();
    // Encoding happens on first request and stays cached on the body, so later conversions and
    // other handles to it reuse the octets.
    if (!avd->encoded.size()) avd->encode_self();
    return avd->encoded;
}

unsigned long Asn1Value::size() const {
    return avd ? avd->full_size() : 0;
}

bool Asn1Value::indefinite_length() const {
    if (!avd) return false;
    // idlen is the offset of the first length octet, where 80 means indefinite. Without cached
    // octets the answer comes from the flag instead.
    if (avd->encoded.size())
        return avd->idlen < avd->encoded.size() && avd->encoded[avd->idlen] == 0x80;
    return avd->kind == AV_CONSTRUCTED && avd->indef;
}

// With incl_embed the headers of the components count, otherwise just the octets of the leaves. An
// octet string made of pieces of 2 and 3 octets has 4 + 5 = 9 contents octets with headers and 5
// without. decode_octets sizes its buffer with the second figure.
bool Asn1Value::contents_size(unsigned long& sz, char incl_embed) const {
    if (!avd) throw_invalid();
    if (avd->kind != AV_CONSTRUCTED || incl_embed) {
        sz = avd->clen;
        return true;
    }
    avd->decode_all();
    unsigned long total = 0;
    for (AVQe* qe = avd->first; qe; qe = qe->next) {
        unsigned long s = 0;
        qe->av.contents_size(s, 0);
        total += s;
    }
    sz = total;
    return true;
}

unsigned long Asn1Value::num_comps() const {
    if (!avd || avd->kind != AV_CONSTRUCTED) return 0;
    // Components are split off lazily, so the count is final only after decoding the rest.
    avd->decode_all();
    return avd->ncomps;
}

Asn1RealType Asn1Value::real_type() const {
    if (!avd || avd->kind == AV_CONSTRUCTED || avd->kind == AV_UNDEFINED) return REAL_NOT_REAL;
    switch (avd->kind) {
        case AV_REAL:
            return REAL_NORMAL;
        case AV_PLUS_INF:
            return REAL_PLUS_INFINITY;
        case AV_MINUS_INF:
            return REAL_MINUS_INFINITY;
        default:
            break;
    }
    DataUnit c = avd->primitive_contents();
    // A finite non-zero binary REAL takes at least three octets and zero takes none, so a single
    // octet must be one of the two infinities or something else. Longer contents are reported as
    // normal without being parsed.
    if (c.size() != 1) return REAL_NORMAL;
    if (c[0] == 0x40) return REAL_PLUS_INFINITY;
    if (c[0] == 0x41) return REAL_MINUS_INFINITY;
    return REAL_NOT_REAL;
}

// Adds to total, so the caller starts it at zero. The walk encodes and decodes as it goes, which
// can itself enlarge the body, and a component held by two entries is counted twice.
void Asn1Value::compute_total_size(unsigned long& total) const {
    total += sizeof(Asn1Value);
    if (!avd) return;
    total += sizeof(AVData);
    total += static_cast<DataUnit>(*this).size();
    total += avd->contents.size() * (avd->kind == AV_CONSTRUCTED);
    avd->decode_all();
    for (AVQe* qe = avd->first; qe; qe = qe->next) {
        total += sizeof(AVQe);
        qe->av.compute_total_size(total);
    }
}

// ---------------------------------------------------------------------------
// Typed constructors

bool Asn1Value::encode_boolean(const Asn1Tag& tag, const char val) {
    AVData* b = scalar_body(tag, AV_BOOLEAN, 1);
    b->scalar.b = val;
    install(b);
    return true;
}

bool Asn1Value::encode_int(const Asn1Tag& tag, const long val) {
    // long can be wider than 32 bits, but the range here is that of decode_int into a long, so
    // what this accepts can be read back. Larger numbers take the GenInt overload.
    if (val < INT32_MIN || val > INT32_MAX)
        throw InvalidX("INTEGER %ld does not fit 32 bits", val).copy();
    AVData* b = scalar_body(tag, AV_SIGNED, static_cast<uint32_t>(int_size(val)));
    b->scalar.l = val;
    install(b);
    return true;
}

bool Asn1Value::encode_enum(const Asn1Tag& tag, const long val) {
    return encode_int(tag, val);
}

bool Asn1Value::encode_int(const Asn1Tag& tag, const GenInt& val) {
    // The number is kept as octets rather than as a scalar, which is why no 32-bit limit applies
    // here.
    install(octets_body(tag, val.encode()));
    return true;
}

bool Asn1Value::encode_enum(const Asn1Tag& tag, const GenInt& val) {
    return encode_int(tag, val);
}

bool Asn1Value::encode_unsigned(const Asn1Tag& tag, const unsigned long val) {
    if (val > UINT32_MAX) throw InvalidX("INTEGER %lu does not fit 32 bits", val).copy();
    AVData* b = scalar_body(tag, AV_UNSIGNED, static_cast<uint32_t>(uint_size(val)));
    b->scalar.ul = val;
    install(b);
    return true;
}

// len counts bits. For 12 bits there are 2 data octets and (8 - 4) % 8 = 4 unused bits, so the
// contents are 04, the first octet, and the second masked with F0. An empty string still has its
// leading count octet, 00.
bool Asn1Value::encode_bits(const Asn1Tag& tag, const unsigned char* val, unsigned long len) {
    unsigned long nbytes = len / 8 + (len % 8 != 0);
    // Leaves room for the count octet within the 32-bit length.
    if (nbytes >= 0xFFFFFFF0ul || (nbytes && !val)) throw_invalid();
    DataUnit c = new_unit(nbytes + 1);
    unsigned char* p = wptr(c);
    // The outer remainder turns 8 into 0 when the length is a multiple of 8.
    unsigned unused = static_cast<unsigned>((8 - len % 8) % 8);
    p[0] = static_cast<unsigned char>(unused);
    if (nbytes) {
        std::memcpy(p + 1, val, nbytes);
        p[nbytes] &= static_cast<unsigned char>(0xFF << unused);
    }
    install(octets_body(tag, c));
    return true;
}

bool Asn1Value::encode_bits(const Asn1Tag& tag, const DataUnit& val, unsigned long len) {
    unsigned long nbytes = len / 8 + (len % 8 != 0);
    // The pointer overload cannot know how many octets are behind val, so the check is made here.
    if (val.size() < nbytes) throw_invalid();
    return encode_bits(tag, static_cast<const unsigned char*>(val), len);
}

bool Asn1Value::encode_octets(const Asn1Tag& tag, const unsigned char* val, unsigned long len) {
    DataUnit c;
    // A length of zero gives empty contents without looking at val, which may then be null.
    if (len > 0) {
        if (!val || len >= 0xFFFFFFF0ul) throw_invalid();
        c = DataUnit(len, const_cast<unsigned char*>(val));
    }
    install(octets_body(tag, c));
    return true;
}

bool Asn1Value::encode_octets(const Asn1Tag& tag, const DataUnit& du) {
    install(octets_body(tag, du));
    return true;
}

bool Asn1Value::encode_null(const Asn1Tag& tag) {
    install(octets_body(tag, DataUnit()));
    return true;
}

bool Asn1Value::encode_oid(const Asn1Tag& tag, const Oid& oid) {
    // An Oid already holds the contents octets of its encoding, so no conversion is needed.
    return encode_octets(tag, static_cast<const DataUnit&>(oid));
}

// Turns dotted decimal text into contents octets. Errors are thrown before install, so the handle
// keeps its old value; null or empty text gives empty contents.
bool Asn1Value::encode_oidstr(const unsigned char* dot_str, const Asn1Tag& tag) {
    const char* s = reinterpret_cast<const char*>(dot_str);
    unsigned char local[64];
    unsigned char* buf = local;
    unsigned long cap = sizeof local, used = 0;
    DataUnit heap;
    // Writes one number in base 128, high group first, with the top bit set on each octet but the
    // last. 840 is 6 * 128 + 72, so it becomes 86 48. The groups come out low end first, hence the
    // reversed loop at the end.
    auto put_arc = [&](uint64_t v) {
        unsigned char groups[10];
        int n = 0;
        do {
            groups[n++] = static_cast<unsigned char>(v & 0x7F);
            v >>= 7;
        } while (v);
        if (used + n > cap) {
            // used is at most cap, so doubling and adding n leaves room for this arc whatever its
            // size.
            unsigned long ncap = cap * 2 + n;
            DataUnit bigger = new_unit(ncap);
            std::memcpy(wptr(bigger), buf, used);
            // The old octets are copied before heap is replaced, because buf may point into the
            // old heap block.
            heap = bigger;
            buf = wptr(heap);
            cap = ncap;
        }
        for (int i = n - 1; i >= 0; --i) buf[used++] = groups[i] | (i ? 0x80 : 0);
    };
    unsigned long narcs = 0;
    uint64_t first = 0;
    if (s && *s) {
        const char* q = s;
        for (;;) {
            uint64_t arc = 0;
            bool any = false;
            while (*q && *q != '.') {
                if (*q < '0' || *q > '9') throw InvalidX("OID text %s: not a number", s).copy();
                arc = arc * 10 + static_cast<unsigned>(*q - '0');
                // Testing after each digit keeps arc within 32 bits before the next multiplication
                // by 10, so the 64-bit variable cannot overflow on long input.
                if (arc > UINT32_MAX) throw InvalidX("OID text %s: arc beyond 32 bits", s).copy();
                any = true;
                ++q;
            }
            if (!any && !*q) break;  // a trailing dot ends nothing more
            ++narcs;
            if (narcs == 1) {
                if (arc > 2) throw InvalidX("OID text %s: first arc above 2", s).copy();
                first = arc;
            } else if (narcs == 2) {
                // The first two arcs share one number, and without this limit 1.40 and 2.0 would
                // both give 80.
                if (first < 2 && arc > 39)
                    throw InvalidX("OID text %s: second arc above 39", s).copy();
                // For example 1.2 gives 42, the single octet 2A, while 2.999 gives 1079, the
                // octets 88 37. The combined number can pass 32 bits although both arcs fit, hence
                // the second test.
                uint64_t v = first * 40 + arc;
                if (v > UINT32_MAX) throw InvalidX("OID text %s: arc beyond 32 bits", s).copy();
                put_arc(v);
            } else {
                put_arc(arc);
            }
            if (!*q) break;
            ++q;
        }
    }
    DataUnit c;
    if (used) c = DataUnit(used, buf);
    install(octets_body(tag, c));
    return true;
}

bool Asn1Value::encode_real(const Asn1Tag& tag, double val) {
    if (std::isnan(val)) throw InvalidX("REAL value is not a number").copy();
    // Infinities have body kinds of their own and no finite parts, and NaN has been refused above.
    if (std::isinf(val)) return val > 0 ? encode_plus_infinity(tag) : encode_minus_infinity(tag);
    AVData* b = scalar_body(tag, AV_REAL, static_cast<uint32_t>(real_size(val)));
    b->scalar.d = val;
    install(b);
    return true;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
static void throw_real_overflow() {
    throw InvalidX(pmi_cat_text(510)).copy();
}
#pragma GCC diagnostic pop

// Builds base-2 REAL contents from a sign, exponent octets and mantissa magnitude octets.
static DataUnit real_contents(bool neg, const unsigned char* exp, unsigned long elen,
                              const unsigned char* man, unsigned long mlen) {
    // Up to three exponent octets are expressed by the format bits; more need a count octet, which
    // cannot exceed 255. elen must be at least 1. For -5 * 2^3 the result is C0 03 05: binary flag
    // and sign, exponent, mantissa. Base and scale bits stay zero.
    if (elen > 255) throw_procfail();
    unsigned fmt = elen <= 3 ? static_cast<unsigned>(elen - 1) : 3u;
    unsigned long n = 1 + (fmt == 3) + elen + mlen;
    DataUnit c = new_unit(n);
    unsigned char* p = wptr(c);
    p[0] = static_cast<unsigned char>(0x80 | (neg ? 0x40 : 0) | fmt);
    unsigned long pos = 1;
    if (fmt == 3) p[pos++] = static_cast<unsigned char>(elen);
    std::memcpy(p + pos, exp, elen);
    std::memcpy(p + pos + elen, man, mlen);
    return c;
}

bool Asn1Value::encode_real(const Asn1Tag& tag, long mantissa, unsigned char base, long exponent) {
    if (base == 10) {
        errno = 0;
        // Base 10 goes through a double, so the stored value is the nearest one the arithmetic
        // gives. NaN is tested as well as infinity because a zero mantissa times an infinite power
        // is NaN.
        double d = static_cast<double>(mantissa) * std::pow(10.0, static_cast<double>(exponent));
        if (std::isinf(d) || std::isnan(d)) throw_real_overflow();
        return encode_real(tag, d);
    }
    if (base != 2) throw_invalid();
    // Zero is encoded as empty contents whatever the exponent.
    if (mantissa == 0) {
        install(octets_body(tag, DataUnit()));
        return true;
    }
    bool neg = mantissa < 0;
    // Negating in unsigned arithmetic also works for the smallest long, whose magnitude does not
    // fit in a long.
    uint64_t mag = neg ? 0 - static_cast<uint64_t>(mantissa) : static_cast<uint64_t>(mantissa);
    unsigned char e[8], m[8];
    unsigned long elen = int_size(exponent), mlen = mag_size(mag);
    // The cast keeps the two's complement bits, so the low elen octets are the signed exponent; -1
    // comes out as FF.
    put_be(e, static_cast<uint64_t>(exponent), elen);
    put_be(m, mag, mlen);
    install(octets_body(tag, real_contents(neg, e, elen, m, mlen)));
    return true;
}

bool Asn1Value::encode_real(const Asn1Tag& tag, const GenInt& mantissa, unsigned char base,
                            const GenInt& exponent) {
    if (base == 10) {
        double d = static_cast<double>(mantissa) * std::pow(10.0, static_cast<double>(exponent));
        if (std::isinf(d) || std::isnan(d)) throw_real_overflow();
        return encode_real(tag, d);
    }
    if (base != 2) throw_invalid();
    if (mantissa.sign() == 0) {
        install(octets_body(tag, DataUnit()));
        return true;
    }
    DataUnit e = exponent.encode();
    // The octets in du are used as the magnitude, and the sign travels separately in the first
    // contents octet.
    const DataUnit& m = mantissa.du;
    install(octets_body(tag, real_contents(mantissa.sign() < 0, e, e.size(), m, m.size())));
    return true;
}

bool Asn1Value::encode_plus_infinity(const Asn1Tag& tag) {
    install(scalar_body(tag, AV_PLUS_INF, 1));
    return true;
}

bool Asn1Value::encode_minus_infinity(const Asn1Tag& tag) {
    install(scalar_body(tag, AV_MINUS_INF, 1));
    return true;
}

// ---------------------------------------------------------------------------
// Typed readers

static void check_primitive(const AVData* b) {
    // Rejects an empty handle too, so the readers that call this can use the body without a
    // further test.
    if (!b || b->kind == AV_CONSTRUCTED) throw_invalid();
}

bool Asn1Value::decode_boolean(char& val) const {
    check_primitive(avd);
    if (avd->kind == AV_BOOLEAN) {
        val = avd->scalar.b ? 1 : 0;
        return true;
    }
    // The reader goes by the contents, not by the tag, so it also works on implicitly tagged
    // values. A non-zero octet counts as true, and the result is kept on the body for the next
    // call.
    unsigned long n = 0;
    const unsigned char* p = avd->primitive_bytes(n);
    if (n != 1) throw_invalid();
    val = p[0] ? 1 : 0;
    avd->scalar.b = val;
    avd->kind = AV_BOOLEAN;
    return true;
}

bool Asn1Value::decode_int(long& val) const {
    check_primitive(avd);
    if (avd->kind == AV_SIGNED) {
        val = static_cast<long>(avd->scalar.l);
        return true;
    }
    unsigned long n = 0;
    const unsigned char* p = avd->primitive_bytes(n);
    if (n == 0) throw_invalid();
    int64_t v = (p[0] & 0x80) ? -1 : 0;
    for (unsigned long i = 0; i < n; ++i) {
        // Tested before each multiplication so that the result stays within 32 signed bits. 80 00
        // 00 00 passes with -8388608 before the last octet and gives -2147483648; 00 80 00 00 00
        // reaches 8388608 and is refused. Redundant leading octets do no harm.
        if (v < -8388608 || v > 8388607) throw_invalid();
        v = v * 256 + p[i];
    }
    val = static_cast<long>(v);
    avd->scalar.l = v;
    avd->kind = AV_SIGNED;
    return true;
}

bool Asn1Value::decode_enum(long& val) const {
    return decode_int(val);
}

bool Asn1Value::decode_int(GenInt& val) const {
    check_primitive(avd);
    if (avd->kind == AV_SIGNED) {
        val = GenInt(static_cast<long>(avd->scalar.l));
        return true;
    }
    DataUnit c = avd->primitive_contents();
    if (c.size() == 0) throw_invalid();
    val = GenInt(c);
    // Once the kind is primitive, readers take the octets from contents, so contents has to be
    // filled in with the kind change. There is no length limit on this path.
    avd->contents = c;
    avd->kind = AV_PRIMITIVE;
    return true;
}

bool Asn1Value::decode_unsigned(unsigned long& val) const {
    check_primitive(avd);
    if (avd->kind == AV_SIGNED) {
        val = static_cast<uint32_t>(static_cast<int32_t>(avd->scalar.l));
        return true;
    }
    if (avd->kind == AV_UNSIGNED) {
        val = static_cast<unsigned long>(avd->scalar.ul);
        return true;
    }
    unsigned long n = 0;
    const unsigned char* p = avd->primitive_bytes(n);
    uint64_t v = 0;
    for (unsigned long i = 0; i < n; ++i) {
        // Allows four significant octets after leading zeros: 00 FF FF FF FF gives 4294967295. The
        // octets are read as unsigned here, so FF gives 255.
        if (v > 0xFFFFFF) throw_invalid();
        v = v << 8 | p[i];
    }
    val = static_cast<unsigned long>(v);
    // Kept only when the octets mean the same number as a signed INTEGER, so that a
    // later re-encoding from the kept number does not change the value.
    if (n && !(p[0] & 0x80)) {
        avd->scalar.ul = v;
        avd->kind = AV_UNSIGNED;
    }
    return true;
}

// Appends the octets of the primitive leaves of `b` to out (up to `room`).
static void join_leaves(AVData* b, unsigned char* out, unsigned long room, unsigned long& used) {
    // Walks nested constructed values depth first, so segments are joined in order. used does not
    // exceed room, which keeps room - used from wrapping; octets beyond the room are dropped
    // without an error.
    if (b->kind == AV_CONSTRUCTED) {
        b->decode_all();
        for (AVQe* qe = b->first; qe && used < room; qe = qe->next)
            join_leaves(qe->av.avd, out, room, used);
        return;
    }
    DataUnit c = b->primitive_contents();
    unsigned long n = c.size();
    if (n > room - used) n = room - used;
    if (n) std::memcpy(out + used, static_cast<const unsigned char*>(c), n);
    used += n;
}

// On entry len is the capacity of val, on return the number of octets written. A longer value is
// cut off, so a caller that needs it whole asks contents_size first.
bool Asn1Value::decode_octets(unsigned char* val, unsigned long& len) const {
    if (!avd) throw_invalid();
    unsigned long used = 0;
    join_leaves(avd, val, len, used);
    len = used;
    return true;
}

bool Asn1Value::decode_octets(DataUnit& du) const {
    if (!avd) throw_invalid();
    if (avd->kind == AV_PRIMITIVE) {
        du = avd->contents;
        return true;
    }
    if (avd->kind != AV_CONSTRUCTED) {
        // A body held as a scalar is turned back into octets, and both fields are updated so that
        // the next call takes the short path above.
        DataUnit c = avd->primitive_contents();
        avd->contents = c;
        avd->kind = AV_PRIMITIVE;
        du = c;
        return true;
    }
    unsigned long sz = 0;
    // This counts the same leaf octets that join_leaves copies, so the buffer is filled exactly.
    contents_size(sz, 0);
    DataUnit j;
    if (sz) {
        j = new_unit(sz);
        unsigned long used = 0;
        join_leaves(avd, wptr(j), sz, used);
    }
    // The joined octets are kept: the value now reads as a primitive string, and its
    // length follows the joined octets once the cached constructed form is dropped.
    avd->contents = j;
    avd->kind = AV_PRIMITIVE;
    // The cursor marked a position in the component list, which a primitive body is not walked by.
    avd->scalar.cursor = nullptr;
    if (!avd->encoded.size()) avd->clen = static_cast<uint32_t>(sz);
    du = j;
    return true;
}

namespace {

// True when the contents are whole subidentifiers that each fit 32 bits: the last octet
// ends a subidentifier, and none runs past five octets or carries more than 32 bits.
bool oid_contents_well_formed(const DataUnit& du) {
    const unsigned char* p = du;
    size_t n = du.size();
    uint32_t val = 0;
    for (size_t i = 0; i < n; ++i) {
        // A value of 25 bits or less can take seven more and still fit 32. 8F FF FF FF 7F passes
        // as 4294967295, while 90 80 80 80 00 reaches 2^25 after four octets and is refused.
        if (val >= (1u << 25)) return false;
        val = (val << 7) | (p[i] & 0x7f);
        if (!(p[i] & 0x80)) val = 0;
    }
    // Empty contents count as well formed; otherwise the last octet must have its top bit clear,
    // or the final number is cut short.
    return n == 0 || !(p[n - 1] & 0x80);
}

}  // namespace

bool Asn1Value::decode_oid(Oid& oid) const {
    if (constructed()) return false;
    // A peer's malformed identifier is refused here, not when it is first printed.
    Oid got;
    if (!decode_octets(static_cast<DataUnit&>(got))) return false;
    if (!oid_contents_well_formed(got)) return false;
    oid = got;
    return true;
}

bool Asn1Value::decode_bits(unsigned char* val, unsigned long& len) const {
    if (!avd) throw_invalid();
    unsigned long room_bits = len;
    // On entry len is the room in bits, rounded up here to whole octets; on return it is the
    // number of bits delivered.
    unsigned long room = room_bits / 8 + (room_bits % 8 != 0);
    unsigned char* out = val;
    unsigned long left = room, shift = 0, offset = 0;
    avd->decode_bit_component(out, left, shift, offset);
    unsigned long bits = (room - left) * 8;
    // Bits that did not fill an octet are still in shift and go out left-aligned: three pending
    // bits 101 become 5 << 5 = A0. With no octet left they are dropped.
    if (offset && left) {
        *out = static_cast<unsigned char>((shift << (8 - offset)) & 0xFF);
        bits += offset;
    }
    // The room may not be a multiple of 8, in which case whole octets can hold more bits than were
    // asked for.
    len = bits < room_bits ? bits : room_bits;
    return true;
}

bool Asn1Value::decode_bits(DataUnit& du, unsigned long& len) const {
    if (!avd) throw_invalid();
    if (avd->kind == AV_PRIMITIVE && avd->contents.size() && avd->contents[0] == 0) {
        // No unused bits: the data octets are the bits, shared as they are.
        du = avd->contents.size() > 1 ? avd->contents.fragment(1, avd->contents.size() - 1)
                                      : DataUnit();
        len = du.size() * 8;
        return true;
    }
    unsigned long sz = 0;
    contents_size(sz, 0);
    // A primitive BIT STRING needs at least its count octet. A constructed one may have no
    // components and is then an empty string.
    if (sz == 0 && avd->kind != AV_CONSTRUCTED) throw_invalid();
    DataUnit buf = new_unit(sz ? sz : 1);
    // An upper bound, since sz also counts the leading count octet of each segment; decode_bits
    // replaces it with the real number.
    unsigned long bits = sz * 8;
    decode_bits(wptr(buf), bits);
    len = bits;
    unsigned long nbytes = bits / 8 + (bits % 8 != 0);
    du = nbytes ? buf.fragment(0, nbytes) : DataUnit();
    return true;
}

// The contents octets of a REAL in its parts form; an infinity has no parts.
static DataUnit finite_real_contents(AVData* avd) {
    check_primitive(avd);
    // This catches infinities known by their kind. One still held as the octet 40 or 41 is refused
    // in parse_real.
    if (avd->kind == AV_PLUS_INF || avd->kind == AV_MINUS_INF) throw_invalid();
    return avd->primitive_contents();
}

bool Asn1Value::decode_real(double& val) const {
    check_primitive(avd);
    if (avd->kind == AV_REAL) {
        val = avd->scalar.d;
        return true;
    }
    DataUnit c = finite_real_contents(avd);
    bool exact = true;
    val = real_value(c, exact);
    // The double replaces the octets as the body's value only when nothing was lost, so a later
    // re-encoding cannot change the number.
    if (exact) {
        avd->scalar.d = val;
        avd->kind = AV_REAL;
    }
    return true;
}

// Folds base 8 or 16 into a base 2 exponent and the scale factor into the mantissa. 94 02 03 has
// base 8, scale 1, exponent 2 and mantissa 3, giving man 3 << 1 = 6 and exp 2 * 3 = 6, that is
// 384.
bool Asn1Value::decode_real(long& man, unsigned char& base, long& exp) const {
    DataUnit c = finite_real_contents(avd);
    if (c.size() == 0) {
        // Zero has no parts in its encoding, and base 0 tells the caller so.
        man = 0, base = 0, exp = 0;
        return true;
    }
    RealParts r = parse_real(c, 4);
    if (r.mantissa.size() > 4) throw_invalid();
    const unsigned char* m = r.mantissa;
    uint64_t N = 0;
    for (unsigned long i = 0; i < r.mantissa.size(); ++i) N = N << 8 | m[i];
    // The magnitude is limited to 31 bits before and after scaling, so either sign fits 32 bits
    // and the shift cannot overflow.
    if (N >= 0x80000000ull) throw_reslim();
    N <<= r.scale;
    if (N >= 0x80000000ull) throw_reslim();
    int64_t e = read_exponent(r.exponent) * r.base_shift;
    if (e < INT32_MIN || e > INT32_MAX) throw_reslim();
    man = r.neg ? -static_cast<long>(N) : static_cast<long>(N);
    base = 2;
    exp = static_cast<long>(e);
    return true;
}

bool Asn1Value::decode_real(GenInt& mantissa, unsigned char& base, GenInt& exponent) const {
    DataUnit c = finite_real_contents(avd);
    if (c.size() == 0) {
        mantissa = GenInt();
        exponent = GenInt();
        base = 0;
        return true;
    }
    // No limit on the exponent, as GenInt can hold whatever size arrives.
    RealParts r = parse_real(c, 0);
    DataUnit mo = r.mantissa;
    // GenInt reads octets as two's complement, so an unsigned mantissa such as FF would come out
    // negative without another octet in front.
    if (mo.size() && (mo[0] & 0x80)) {
        DataUnit z(1, 0);
        mo = catenate(z, mo);
    }
    GenInt m = mo.size() ? GenInt(mo) : GenInt();
    if (r.scale) m = m * GenInt(static_cast<long>(1L << r.scale));
    // The exponent octets are already two's complement and can be taken as they are.
    GenInt e(r.exponent);
    if (r.base_shift != 1) e = e * GenInt(static_cast<long>(r.base_shift));
    mantissa = r.neg ? -m : m;
    exponent = e;
    base = 2;
    return true;
}

// ---------------------------------------------------------------------------
// EXTERNAL

bool Asn1Value::encode_ext(const Asn1Tag& tag, const Oid& oid, long indir, const DataUnit& odes,
                           const Asn1Value& encoding, char indefinite) {
    // The argument may be this very value, whose body start_construct replaces, so a handle to it
    // is kept first.
    Asn1Value keep(encoding);
    PMI_CHECK_PROCFAIL(start_construct(tag, indefinite));
    Asn1Value tmp;
    // An empty oid, an indir of zero or less and an empty odes leave their component out. The
    // order of the parts must stay as it is, because decode_ext expects them in this sequence.
    if (oid.size()) {
        PMI_CHECK_PROCFAIL(tmp.encode_oid(TAG_OID, oid));
        PMI_CHECK_PROCFAIL(add_component(tmp));
    }
    if (indir > 0) {
        // Encoding installs a new body in tmp, so the component added before is not altered by the
        // reuse.
        PMI_CHECK_PROCFAIL(tmp.encode_int(TAG_INT, indir));
        PMI_CHECK_PROCFAIL(add_component(tmp));
    }
    if (odes.size()) {
        PMI_CHECK_PROCFAIL(tmp.encode_octets(TAG_ODES, odes));
        PMI_CHECK_PROCFAIL(add_component(tmp));
    }
    PMI_CHECK_PROCFAIL(add_component(keep));
    return true;
}

bool Asn1Value::decode_ext(Oid& oid, long& indir, DataUnit& odes, Asn1Value& encoding) const {
    PMI_CHECK_PROCFAIL(constructed());
    Asn1Value comp;
    PMI_CHECK_PROCFAIL(first_component(comp));
    PMI_CHECK_INVALID(comp);
    // The leading parts are optional and recognised by tag, but something must follow each of
    // them, since the encoding itself is required. oid is cleared when absent; indir and odes are
    // written only when present, so a caller sets its defaults first.
    if (comp.tag() == TAG_OID) {
        PMI_CHECK_PROCFAIL(comp.decode_oid(oid));
        PMI_CHECK_PROCFAIL(next_component(comp, comp));
        PMI_CHECK_INVALID(comp);
    } else {
        oid = Oid();
    }
    if (comp.tag() == TAG_INT) {
        PMI_CHECK_PROCFAIL(comp.decode_int(indir));
        PMI_CHECK_PROCFAIL(next_component(comp, comp));
        PMI_CHECK_INVALID(comp);
    }
    if (comp.tag() == TAG_ODES) {
        PMI_CHECK_PROCFAIL(comp.decode_octets(odes));
        PMI_CHECK_PROCFAIL(next_component(comp, comp));
        PMI_CHECK_INVALID(comp);
    }
    const Asn1Tag& t = comp.tag();
    // The last part must be one of the three permitted encodings; encoding is assigned only after
    // this test.
    if (t != TAG_EXT_SINGLE && t != TAG_EXT_OCTET && t != TAG_EXT_ARB) throw_invalid();
    encoding = comp;
    return true;
}

// ---------------------------------------------------------------------------
// OID names

void set_oid_name_resolver(Asn1OidNameResolver resolver) {
    g_oid_resolver = resolver;
}

Asn1Value oid_to_asn1_value(const DataUnit& name) {
    DataUnit text = name;
    const char* s = text.chp();
    bool numeric = false;
    // Dotted numbers are encoded directly and need no resolver; other text is looked up by name.
    // Either way the result is tagged TAG_CONT(0), and a name that is not found throws NoSuchX.
    check_oid_name_numeric(s, numeric);
    Asn1Value v;
    if (numeric) {
        v.encode_oidstr(reinterpret_cast<const unsigned char*>(s), TAG_CONT(0));
        return v;
    }
    Oid oid;
    if (!g_oid_resolver || !g_oid_resolver(name, oid)) throw NoSuchX("OID %s not found", s).copy();
    v.encode_oid(TAG_CONT(0), oid);
    return v;
}
