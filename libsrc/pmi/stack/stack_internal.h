// Private declarations of the OSI upper-layer stack.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

#include "pmi/CmipTrace.h"
#include "pmi/DataUnit.h"
#include "pmi/Debug.h"
#include "pmi/PMIException.h"
#include "pmi/Presentation.h"
#include "pmi/Transport.h"

// Diagnostics of the protocol stack (standard error): errors on, the rest off; the
// informational trace cmip_info is shared with the SAPs below.
extern DebugError cmip_error;
extern Debug cmip_debug;

// The common state a new half of a pair shares: the one given, or a new one; held
// either way (the half drops it when it goes).
inline ConnectionCommon* cc_join(ConnectionCommon* c) {
    if (!c) c = new ConnectionCommon;
    cc_hold(c);
    return c;
}

// Holds the stack lock for a scope. The thread-safe library serialises every request and
// callback of the stack on it; in the single-threaded library they all run on the
// scheduler's thread, so there is nothing to exclude and the guard takes nothing (an
// uncontended recursive mutex still costs two locked instructions per call, and a round
// trip makes dozens of these calls).
class [[maybe_unused]] StackGuard {
  public:
#if VX_PMI_MT
    StackGuard() : l_(stack_lock()) {}
#else
    StackGuard() = default;
#endif
    StackGuard(const StackGuard&) = delete;
    StackGuard& operator=(const StackGuard&) = delete;

#if VX_PMI_MT
  private:
    VXMutexLock l_;
#endif
};

// The SAPs of a layer, found by presentation address; the caller holds the stack lock.
// A SAP that registers replaces an earlier one of the same address.
template <class Sap>
Sap* find_sap(const std::vector<Sap*>& saps, const DataUnit& paddr) {
    for (Sap* s : saps)
        if (s->paddr == paddr) return s;
    return nullptr;
}
template <class Sap>
void unregister_sap(std::vector<Sap*>& saps, Sap* s) {
    for (auto it = saps.begin(); it != saps.end(); ++it) {
        if (*it == s) {
            saps.erase(it);
            return;
        }
    }
}
template <class Sap>
void register_sap(std::vector<Sap*>& saps, Sap* s) {
    if (Sap* old = find_sap(saps, s->paddr)) unregister_sap(saps, old);
    saps.push_back(s);
}

// Defines every list operation, pass-through request and pass-through indication of the
// class named VX_FORWARDING_CLASS as a call of the same operation on the peer half (the
// default result when there is none).
#define VX_FORWARD_TO_PEER(R, N, P, A) \
    R VX_FORWARDING_CLASS::N P {       \
        return peer ? peer->N A : R(); \
    }
#define VX_DEFINE_PEER_FORWARDING()        \
    VX_P_LIST_OPS(VX_FORWARD_TO_PEER)      \
    VX_P_PASS_REQUESTS(VX_FORWARD_TO_PEER) \
    VX_P_PASS_INDICATIONS(VX_FORWARD_TO_PEER)

// Runs f, which reads or builds values: what it returns, or false when the value layer
// threw (one of the library's exceptions, or no memory). Peer bytes never throw past it.
template <class F>
bool false_on_throw(F&& f) {
    try {
        return f();
    } catch (ExceptionType* e) {
        delete e;
    } catch (const std::bad_alloc&) {
    }
    return false;
}

// Makes a pair on the common state: the SAP's upper half and, from the factory for
// `mode`, the lower half. The upper half, or null with nothing left over.
template <class Half, class Sap, class Factory, size_t N>
Half* new_pair(Sap* sap, long mode, ConnectionCommon* common, Factory (&lower)[N]) {
    Half* up = sap->alloc_upper_half(common);
    if (!up) return nullptr;
    Half* low = nullptr;
    if (mode >= 0 && mode < static_cast<long>(N) && lower[mode]) low = lower[mode](sap, up->common);
    if (!low) {
        delete up;
        return nullptr;
    }
    up->peer = low;
    low->peer = up;
    return up;
}

// Ends a pair from one half: unlinks the other half and frees it.
template <class Half>
void delete_peer(Half*& peer) {
    if (!peer) return;
    Half* p = peer;
    peer = nullptr;
    p->peer = nullptr;
    delete p;
}
