// The class table and the page-out of pageable classes.
#include <cstring>
#include <unordered_map>

#include "mis/ChildSet.h"
#include "mis/FdnCache.h"
#include "mis/OamMoi.h"
#include "mis/RsrcLock.h"
#include "pmi/PMIException.h"
#include "pmi/VXAssert.h"

// Keeps one class object per object identifier and, for classes listed in a pageable table, drops
// old instances from memory once too many are loaded. A class object enters the table when
// constructed and looks up its paging hint then, so the pageable table must be set before the
// classes are built. Instances join and leave a per-class list, which pageOut() walks from the
// front. The two hooks let other code hold an instance back or learn that it is going.
Debug swap_debug("swap_debug", 0, stderr);
Debug swap_error("swap_error", 0, stderr);

namespace {

enum MocCounter : unsigned long { T_MOC, A_MOC, MOC_NCOUNTERS };
const PstatTmpl kMocTmpl[] = {
    {"t_moc", "Total MOCs", T_MOC},
    {"a_moc", "Active MOCs", A_MOC},
};

std::unordered_map<std::string, ManagedObjectClass*>& oc_table() {
    // Built on first use and never destroyed, so class objects constructed or destroyed during
    // static start-up and exit still find a live table.
    static auto* t = new std::unordered_map<std::string, ManagedObjectClass*>();
    return *t;
}

std::string moc_oid_key(const Oid& o) {
    // The explicit length keeps zero octets in the key; a plain C string would stop at the first
    // one and make different identifiers collide.
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(o)),
                       o.size());
}

const PageableClass* const* g_pageable = nullptr;
PageOutHeldFn g_held = nullptr;
PageOutNotifyFn g_notify = nullptr;

// An instance that a request holds or waits for stays: its lock must find it again.
bool locked(const Puid& moi) {
    if (g_held && g_held(moi)) return true;
    RsrcLock* lock = nullptr;
    // The result of the test is ignored: what counts is the lock it leaves behind, and a null one
    // means nobody owns or awaits the instance.
    RsrcLock::test(moi, PuidImpl(), LOCK_SHARE, lock);
    return lock && (lock->nowners() > 0 || lock->nwaiters() > 0);
}

}  // namespace

Pstatistic& oam_moc_stats() {
    static auto* s = new Pstatistic("OamMocStats", "OAM MOC statistics", kMocTmpl, MOC_NCOUNTERS);
    return *s;
}

// Only the pointer is kept, so the table must end with a null entry and outlive its use. Classes
// already constructed are not revisited.
void ManagedObjectClass::set_pageable_classes(const PageableClass* const* table) {
    g_pageable = table;
    if (!table) return;
    for (int i = 0; table[i]; ++i) {
        if (i >= kMaxPageable)
            swap_error.print("pageable class %.127s ignored: only %d classes can be paged\n",
                             table[i]->oid, kMaxPageable);
    }
}

void set_page_out_held(PageOutHeldFn fn) {
    g_held = fn;
}
void set_page_out_notify(PageOutNotifyFn fn) {
    g_notify = fn;
}

ManagedObjectClass::ManagedObjectClass(const Oid& classOid, char flag)
    : persistent_containment(flag), oid_(classOid) {
    ++oam_moc_stats().counter(T_MOC);
    ++oam_moc_stats().counter(A_MOC);
    std::string key = moc_oid_key(oid_);
    VX_ASSERT(oc_table().find(key) == oc_table().end());
    oc_table()[key] = this;
    if (!g_pageable) return;
    char text[1024];
    // A class whose identifier cannot be formatted is still registered, but gets no hint from the
    // table.
    if (!oid_.format(text, sizeof text)) return;
    for (int i = 0; g_pageable[i] && i < kMaxPageable; ++i) {
        const PageableClass* rec = g_pageable[i];
        if (strncmp(text, rec->oid, sizeof rec->oid) == 0) {
            hint_ = rec->hint;
            paging_ = PAGING_ON;
            break;
        }
    }
}

ManagedObjectClass::~ManagedObjectClass() {
    auto it = oc_table().find(moc_oid_key(oid_));
    // Erases the entry only if it is this object's own, so another object registered under the
    // same identifier stays findable.
    if (it != oc_table().end() && it->second == this) oc_table().erase(it);
    --oam_moc_stats().counter(A_MOC);
}

ManagedObjectClass* ManagedObjectClass::find_class(const Oid& id) {
    auto it = oc_table().find(moc_oid_key(id));
    return it == oc_table().end() ? nullptr : it->second;
}

// Turns paging off for a class that was pageable. The list is emptied but its instances stay in
// memory, and later ones are no longer listed.
void ManagedObjectClass::not_renewable(const char* why) {
    if (paging_ != PAGING_ON) return;
    char text[1024] = "?";
    oid_.format(text, sizeof text);
    swap_error.print("class %s is not pageable: %s\n", text, why ? why : "");
    paging_ = PAGING_OFF;
    hint_ = 0;
    pages_.clear();
}

void ManagedObjectClass::pageListCreate(void* moi) {
    // Appending keeps the list in order of arrival, so pageOut() meets the oldest entries first.
    if (paging_ == PAGING_ON && moi) pages_.push_back(static_cast<LocalMOI*>(moi));
}

void ManagedObjectClass::pageListDelete(void* moi) {
    if (paging_ != PAGING_ON) return;
    for (auto it = pages_.begin(); it != pages_.end(); ++it) {
        if (*it == moi) {
            pages_.erase(it);
            return;
        }
    }
}

std::vector<LocalMOI*> ManagedObjectClass::page_list() const {
    return std::vector<LocalMOI*>(pages_.begin(), pages_.end());
}

// Returns false only when the class is not pageable; true does not mean that anything was paged
// out.
bool ManagedObjectClass::pageOut() {
    if (paging_ != PAGING_ON) return false;
    size_t n = pages_.size();
    if (n == size_t(with_children)) {
        swap_debug.print("Using page_cache_hint %d\n", int(n));
        return true;
    }
    if (n < hint_) return true;
    // The quota follows the hint, not the list's length: a hint of 50 gives 5, and a hint of 5
    // gives 0, raised to 1.
    uint32_t quota = hint_ / 10;
    if (quota < 1) quota = 1;
    uint32_t out = 0;
    for (auto it = pages_.begin(); it != pages_.end() && out <= quota;) {
        LocalMOI* moi = *it;
        auto next = std::next(it);
        // An instance already marked for deletion just leaves the list; it is not destroyed here
        // and does not count as paged out.
        if (moi->get_del_type() != DEL_NONE) {
            pages_.erase(it);
            it = next;
            continue;
        }
        if (swap_debug.is_on()) {
            std::fputs("Swapping out...........\n", stdout);
            moi->fdn().print(stdout, 0);
            std::fputs("========================\n", stdout);
        }
        // A parent stays because its children reach it through their parent identity, also to
        // build their names.
        if (moi->total_children() > 0 || moi == ManagedObjectInstance::root ||
            moi == ManagedObjectInstance::systemMOI || locked(moi->puid())) {
            it = next;
            continue;
        }
        PobjHandle* ph = pobj_published(moi->parent());
        auto* pmoi = ph ? dynamic_cast<LocalMOI*>(ph->obj()) : nullptr;
        if (pmoi) pmoi->make_child_set_dirty();
        if (g_notify) g_notify(moi);
        if (pmoi) {
            // Catches what is raised while marking the parent's entry; it is logged and cleared
            // below, so the caller never sees it.
            PMIException frame;
            if (!pmoi->child_set()) {
                pobj_raise(
                    new InvalidX("Failed \"pmoi->child_set\" in %s line %d", __FILE__, __LINE__));
            } else if (RelElement* e = pmoi->child_set()->find_element(moi->puid())) {
                // Tells a paged-out child from a deleted one, and is set before unregister_self()
                // calls the parent's delete_child().
                e->paged_out = true;
            } else {
                pobj_raise(
                    new InvalidX("Failed \"ref = pmoi->child_set->elem_table.fetch(&moi->puid())\" "
                                 "in %s line %d",
                                 __FILE__, __LINE__));
            }
            if (static_cast<ExceptionValue>(frame) != NoException) {
                swap_error.print("PageOut:: Exception %s %d\n", frame.get()->name(), int(n));
                frame.set(nullptr);
            }
        }
        // Needs the instance alive, since its name may have to be built from its superiors.
        fdn_cache_remove(moi->fdn());
        moi->unregister_self();
        pages_.erase(it);  // the instance leaves the list before it goes
        delete moi;
        ++out;
        n = pages_.size();
        it = next;
    }
    return true;
}
