// Constructed values: building, walking and editing.
//
// Components are shared by reference; an edit of a body shared with other handles or
// entries copies it first. Every edit drops the cached octets; the first edit of a
// value that still has them recomputes its contents length from its components, so
// that lengths taken over from the input (end-of-contents octets, octets after an
// inner end-of-contents marker) never reach a new encoding.
#include <new>

#include "asn1/asn1_internal.h"

using namespace asn1;

namespace {

void check_constructed(const AVData* b) {
    if (!b || b->kind != AV_CONSTRUCTED) throw_invalid();
}

AVQe* new_entry(const Asn1Value& comp) {
    AVQe* qe = new (std::nothrow) AVQe;
    if (!qe) throw_reslim();
    qe->av = comp;
    return qe;
}

// An entry holding `comp` (not undefined) with its count raised once. A count of one is
// the caller's handle alone, which this thread uses: nobody else can change it meanwhile,
// so it is raised without a locked instruction.
AVQe* new_entry_of(const Asn1Value& comp) {
    AVQe* qe = new (std::nothrow) AVQe;
    if (!qe) throw_reslim();
    AVData* c = comp.avd;
    if (c->refs.load(std::memory_order_acquire) == 1)
        c->refs.store(2, std::memory_order_relaxed);
    else
        c->refs.fetch_add(1, std::memory_order_relaxed);
    qe->av.avd = c;
    return qe;
}

void add_clen(AVData* b, uint64_t add, uint64_t sub) {
    uint64_t v = uint64_t(b->clen) + add;
    v = v >= sub ? v - sub : 0;
    if (v > 0xFFFFFFF0ull) throw_reslim();
    b->clen = static_cast<uint32_t>(v);
}

}  // namespace

// Decodes every component and forgets the cached octets before a change.
static void begin_edit(AVData* b) {
    b->decode_all();
    b->drop_encoded();
}

bool Asn1Value::start_construct(const Asn1Tag& tag, char indefinite) {
    VX_PROBE0(asn1_start_construct);
    AVData* b = new (std::nothrow) AVData;
    if (!b) throw_reslim();
    b->kind = AV_CONSTRUCTED;
    b->tag = tag;
    b->indef = indefinite != 0;
    install(b);
    return true;
}

bool Asn1Value::add_component(const Asn1Value& comp) {
    VX_PROBE0(asn1_add_component);
    check_constructed(avd);
    if (!comp) throw_invalid();
    // The entry holds the component before this body is touched, so that adding a value
    // to itself copies this body (now shared) first instead of making a cycle.
    AVQe* qe = new_entry_of(comp);
    try {
        make_private();
        begin_edit(avd);
        add_clen(avd, qe->av.avd->full_size(), 0);
    } catch (...) {
        delete qe;
        throw;
    }
    avd->append(qe);
    return true;
}

bool Asn1Value::add_component(Asn1Value&& comp) {
    if (&comp == this) return add_component(static_cast<const Asn1Value&>(comp));
    VX_PROBE0(asn1_add_component);
    check_constructed(avd);
    if (!comp) throw_invalid();
    AVQe* qe = new (std::nothrow) AVQe;
    if (!qe) throw_reslim();
    // The entry views the component on the handle's count until nothing can fail, then
    // takes that count over. Adding a body to itself through another handle still
    // copies this body first: that handle's count makes it shared.
    qe->av.avd = comp.avd;
    try {
        make_private();
        begin_edit(avd);
        add_clen(avd, qe->av.avd->full_size(), 0);
    } catch (...) {
        qe->av.avd = nullptr;
        delete qe;
        throw;
    }
    comp.avd = nullptr;
    avd->append(qe);
    return true;
}

bool Asn1Value::add_components(const Asn1ValueArray& comps) {
    for (unsigned long i = 0; i < comps.size; ++i) PMI_CHECK_INVALID(add_component(comps[i]));
    return true;
}

bool Asn1Value::make_explicit_tagged(const Asn1Tag& tag, const Asn1Value& comp, char indefinite) {
    // The entry holds the component first: `comp` may be this handle.
    AVQe* qe = comp ? new_entry_of(comp) : nullptr;
    try {
        start_construct(tag, indefinite);
        if (!qe) throw_invalid();
        add_clen(avd, qe->av.avd->full_size(), 0);
    } catch (...) {
        delete qe;
        throw;
    }
    avd->append(qe);
    return true;
}

namespace {

// `h` takes the component `c` that decode_component has just made: only its tree (used
// by this thread) reaches it yet, so the count is raised without a locked instruction.
// The old value of `h` is let go last: it may be the parent itself.
inline void take_fresh(Asn1Value& h, AVData* c) {
    c->refs.store(c->refs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    Asn1Value old(std::move(h));
    h.avd = c;
}

// `h` takes the component of entry `qe` of a tree this thread uses. A count of one is
// that entry's alone: nobody else can change it meanwhile, so it is raised without a
// locked instruction, as for a component just decoded.
inline void take_entry(Asn1Value& h, const AVQe* qe) {
    AVData* c = qe->av.avd;
    if (c && c->refs.load(std::memory_order_acquire) == 1)
        take_fresh(h, c);
    else
        h = qe->av;
}

// The walking handle `h` lets go of the component of entry `qe` it holds. A count of two
// is then that entry's (in the tree this thread uses) and this handle's: nobody else can
// change it meanwhile, so it drops without a locked instruction.
inline void drop_walked(Asn1Value& h, const AVQe* qe) {
    AVData* old = h.avd;
    if (old && old == qe->av.avd && old->refs.load(std::memory_order_acquire) == 2) {
        old->refs.store(1, std::memory_order_relaxed);
        h.avd = nullptr;
    }
}

}  // namespace

bool Asn1Value::first_component(Asn1Value& comp) const {
    VX_PROBE0(asn1_first_component);
    check_constructed(avd);
    if (!avd->first && avd->contents.size()) {
        avd->decode_component();
        if (avd->first) {
            avd->scalar.cursor = avd->first;
            take_fresh(comp, avd->first->av.avd);
            return true;
        }
    }
    avd->scalar.cursor = avd->first;
    if (avd->first)
        take_entry(comp, avd->first);
    else
        comp = Asn1Value();
    return true;
}

bool Asn1Value::next_component(const Asn1Value& prev, Asn1Value& next) const {
    VX_PROBE0(asn1_next_component);
    check_constructed(avd);
    AVQe* qe = avd->find(prev.avd);
    if (!qe || !prev.avd) throw_nosuch();
    // `prev` may be `next`: it is not read after drop_walked.
    if (qe->next) {
        avd->scalar.cursor = qe->next;
        drop_walked(next, qe);
        take_entry(next, qe->next);
        return true;
    }
    avd->scalar.cursor = nullptr;
    if (!avd->contents.size()) {
        next = Asn1Value();
        return true;
    }
    unsigned long had = avd->ncomps;
    avd->decode_component();
    if (avd->ncomps != had) {
        avd->scalar.cursor = avd->last;
        drop_walked(next, qe);
        take_fresh(next, avd->last->av.avd);
    } else {
        next = Asn1Value();
    }
    return true;
}

bool Asn1Value::get_components(Asn1ValueArray& comps) const {
    check_constructed(avd);
    unsigned long n = num_comps();
    PMI_CHECK_INVALID(comps.alloc(n));
    unsigned long i = 0;
    for (AVQe* qe = avd->first; qe && i < n; qe = qe->next) comps[i++] = qe->av;
    avd->scalar.cursor = avd->last;
    return true;
}

bool Asn1Value::delete_component(const Asn1Value& zap, Asn1Value& next) {
    VX_PROBE0(asn1_delete_component);
    check_constructed(avd);
    Asn1Value gone(zap);
    if (!gone || !avd->find(gone.avd)) throw_nosuch();
    make_private();
    begin_edit(avd);
    AVQe* qe = avd->find(gone.avd);
    if (!qe) throw_nosuch();
    AVQe* after = qe->next;
    avd->scalar.cursor = after;
    add_clen(avd, 0, gone.size());
    avd->unlink(qe);
    AVData::free_entry(qe);
    if (after)
        next = after->av;
    else
        next = Asn1Value();
    return true;
}

bool Asn1Value::replace_component(const Asn1Value& zap, const Asn1Value& replace) {
    VX_PROBE0(asn1_replace_component);
    check_constructed(avd);
    if (!replace) throw_invalid();
    Asn1Value gone(zap), keep(replace);
    if (!gone || !avd->find(gone.avd)) throw_nosuch();
    make_private();
    begin_edit(avd);
    AVQe* qe = avd->find(gone.avd);
    if (!qe) throw_nosuch();
    AVQe* nq = new_entry(keep);
    add_clen(avd, keep.size(), gone.size());
    // The new entry takes the old one's place.
    nq->prev = qe->prev;
    nq->next = qe->next;
    if (qe->prev)
        qe->prev->next = nq;
    else
        avd->first = nq;
    if (qe->next)
        qe->next->prev = nq;
    else
        avd->last = nq;
    qe->next = qe->prev = nullptr;
    avd->scalar.cursor = nq->next;
    AVData::free_entry(qe);
    return true;
}

bool Asn1Value::tagged_component(Asn1Value& comp) const {
    Asn1Value tmp_av;
    PMI_CHECK_PROCFAIL(first_component(comp));
    PMI_CHECK_INVALID(comp);
    PMI_CHECK_PROCFAIL(next_component(comp, tmp_av));
    PMI_CHECK_INVALID(!tmp_av);
    return true;
}

bool Asn1Value::retag(const Asn1Tag& tag) {
    VX_PROBE0(asn1_retag);
    if (!avd) throw_invalid();
    if (avd->tag == tag) return true;
    make_private();
    AVData* b = avd;
    if (b->kind == AV_CONSTRUCTED && b->contents.size() && b->encoded.size()) {
        // The cached octets hold the undecoded components: keep them and write the new
        // identifier into a private copy.
        unsigned long rest = b->encoded.size() - b->idlen;
        unsigned long nid = tag.size();
        DataUnit buf = new_unit(nid + rest);
        unsigned char* p = wptr(buf);
        encode_tag(p, tag, true);
        std::memcpy(p + nid, static_cast<const unsigned char*>(b->encoded) + b->idlen, rest);
        b->hdrlen = static_cast<uint32_t>(b->hdrlen - b->idlen + nid);
        b->idlen = static_cast<uint32_t>(nid);
        b->encoded = buf;
        b->tag = tag;
        return true;
    }
    bool was_indef = b->encoded.size() ? b->encoded[b->idlen] == 0x80 : b->indef;
    b->decode_all();
    b->drop_encoded();
    b->indef = b->kind == AV_CONSTRUCTED && was_indef;
    b->tag = tag;
    return true;
}

bool Asn1Value::drop_encoding() {
    if (!avd) throw_invalid();
    if (avd->kind == AV_CONSTRUCTED) {
        try {
            avd->decode_all();
        } catch (ExceptionType* e) {
            delete e;
            pmi_throw_failed_invalid("avd->decode_component()", __FILE__, __LINE__);
        }
    } else if (avd->kind == AV_PRIMITIVE) {
        avd->contents.unshare();
    }
    avd->drop_encoded();
    return true;
}
