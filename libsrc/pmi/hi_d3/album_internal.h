// What the album files share: the record of one outstanding album request and the
// library-wide list of the records of derivations and scoped M-GETs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "pmi/HiLookupTime.h"
#include "pmi/hi_d3.h"

// One request of an album, from its send to its last reply or its cancel. The reply
// callback of the SAP and each queued interpretation hold one reference; the last one
// frees the record. The record holds the album (so a pending request keeps it alive)
// until the request completes.
class D3AlbumOp {
  public:
    enum Kind { DERIVE = 0, MGET = 1, MSET = 2, MACT = 3, MDEL = 4 };

    D3AlbumOp(Kind k, D3AlbumData* a, MessageSAP* s) : kind(k), album(a), sap(s) { ++live; }
    ~D3AlbumOp() { --live; }
    // Records alive in the process (tests).
    static inline std::atomic<long> live{0};

    void take() { refs.fetch_add(1); }
    void release() {
        if (refs.fetch_sub(1) == 1) delete this;
    }
    // True for the one caller that completes the request.
    bool finish_once() {
        std::lock_guard<std::mutex> l(lock);
        if (finished) return false;
        finished = true;
        return true;
    }
    bool is_finished() {
        std::lock_guard<std::mutex> l(lock);
        return finished;
    }
    // True once the last reply came or the SAP's entry was withdrawn.
    bool sap_given_back() {
        std::lock_guard<std::mutex> l(lock);
        return sap_released;
    }
    // Gives back the SAP's reference once: at the last reply or when it was withdrawn.
    void sap_done() {
        {
            std::lock_guard<std::mutex> l(lock);
            if (sap_released) return;
            sap_released = true;
        }
        release();
    }

    const Kind kind;
    long id = 0;
    uintptr_t serial = 0;  // the key of the record list (what a cancel hook carries)
    Waiter waiter;
    // The look-up time of the call that sent the request: its replies are decoded within
    // it, on whichever thread dispatches them.
    LookupTimeout::Bound lookups;
    Album album;  // empty once completed
    MessageSAP* sap;
    std::atomic<int> refs{1};
    std::mutex lock;
    bool finished = false;
    bool sap_released = false;
};

// The components of a constructed value, in order; none for anything else.
inline std::vector<Asn1Value> d3_components(const Asn1Value& v) {
    std::vector<Asn1Value> out;
    if (!v || !v.constructed()) return out;
    Asn1ValueArray all;
    if (!v.get_components(all)) return out;
    for (unsigned long i = 0; i < all.size; ++i) out.push_back(all[i]);
    return out;
}

// The reply callback of the SAP (user data: the record).
void d3_album_reply_cb(void* op, void* handle);
// Sends the request of an album operation with a new record; raises ProcessFailX 183
// when the SAP refuses it. The message belongs to the SAP afterwards, or is freed.
D3AlbumOp* d3_album_send(D3AlbumData* album, D3AlbumOp::Kind kind, Message* m, const Callback& cb);
// Completes a request (once): the waiter with `error` (may be null), the record taken out
// of the derivation list, the album handle given back. For a derivation the album is
// set UP and the members that no reply named are excluded.
void d3_album_complete(D3AlbumOp* op, const ExceptionType* error, Message* final_reply);
// Ends every pending request of an album sent on `sap` (its association is lost or the
// SAP is about to be deleted): the waiter fails with ProcessFailX "MIS Disconnected" once,
// the SAP's entry and the record are given back.
void d3_album_sap_lost(MessageSAP* sap);
// The cancel hook of a derivation or scoped M-GET (user data: the record).
void d3_album_cancel_get_cb(void* op, void* event);
// Interpretation of one reply of each kind (Part of the reply queue); true when more
// replies of the request follow.
// A linked reply of a scoped operation passes to its per-object event (m becomes null).
bool d3_album_interpret(D3AlbumOp* op, Message*& m, bool completed);

// A new heap exception of class X whose reason is catalogue text n with its one "%s"
// filled by `arg` whole: the exception's own "%s" would cut the argument at 100
// characters and mark it "...".
template <class X>
X* hi_album_exc(int n, const std::string& arg) {
    std::string text = hi_text(n);
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, arg);
    return hi_exc_text<X>(text);
}
