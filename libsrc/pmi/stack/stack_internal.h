// Private declarations of the OSI upper-layer stack.
#pragma once

#include <vector>

#include "pmi/CmipTrace.h"
#include "pmi/DataUnit.h"
#include "pmi/Debug.h"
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

// Ends a pair from one half: unlinks the other half and frees it.
template <class Half>
void delete_peer(Half*& peer) {
    if (!peer) return;
    Half* p = peer;
    peer = nullptr;
    p->peer = nullptr;
    delete p;
}
