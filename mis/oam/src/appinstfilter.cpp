// The creation and deletion callbacks of the application-instance event filter.
#include "mis/AppInstFilter.h"

#include <algorithm>
#include <vector>

namespace {

// A registration is identified by function and user pointer together, so one function may be
// registered for several users.
struct CreateEntry {
    appInstFilter::CreateCb cb;
    void* user;
    bool operator==(const CreateEntry& o) const { return cb == o.cb && user == o.user; }
};

// Here the instance is part of the identity too, so the same function and user can watch several
// instances.
struct DeleteEntry {
    int instance;
    appInstFilter::DeleteCb cb;
    void* user;
    bool operator==(const DeleteEntry& o) const {
        return instance == o.instance && cb == o.cb && user == o.user;
    }
};

std::vector<CreateEntry>& creates() {
    static std::vector<CreateEntry> v;
    return v;
}

std::vector<DeleteEntry>& deletes() {
    static std::vector<DeleteEntry> v;
    return v;
}

template <class E>
bool contains(const std::vector<E>& v, const E& e) {
    return std::find(v.begin(), v.end(), e) != v.end();
}

// Registering twice succeeds but stores one entry, so a single unregistration removes it.
template <class E>
bool add(std::vector<E>& v, const E& e) {
    if (!contains(v, e)) v.push_back(e);
    return true;
}

template <class E>
bool remove(std::vector<E>& v, const E& e) {
    auto it = std::find(v.begin(), v.end(), e);
    if (it == v.end()) return false;
    // Erasing keeps the order of the rest, and callbacks run in the order of registration.
    v.erase(it);
    return true;
}

}  // namespace

bool appInstFilter::register_cr_cb(CreateCb cb, void* user) {
    return cb ? add(creates(), CreateEntry{cb, user}) : false;
}

bool appInstFilter::unregister_cr_cb(CreateCb cb, void* user) {
    return remove(creates(), CreateEntry{cb, user});
}

bool appInstFilter::register_del_cb(int instance, DeleteCb cb, void* user) {
    return cb ? add(deletes(), DeleteEntry{instance, cb, user}) : false;
}

bool appInstFilter::unregister_del_cb(int instance, DeleteCb cb, void* user) {
    return remove(deletes(), DeleteEntry{instance, cb, user});
}

// The first callback that returns false ends the run, and later ones are not called. Without
// callbacks the result is true. All of them get the same info, so a change made by one is seen by
// the next.
bool appInstFilter::exec_cr_cb(Asn1Value& info, unsigned long flags, unsigned& error,
                               DataUnit& error_text) {
    // The callbacks may change the registrations: run over the ones registered now and
    // skip those unregistered meanwhile.
    std::vector<CreateEntry> run = creates();
    for (const CreateEntry& e : run) {
        if (!contains(creates(), e)) continue;
        if (!e.cb(e.user, info, flags, error, error_text)) return false;
    }
    return true;
}

// Returns how many callbacks were really called. If the first of two matching entries unregisters
// the second, the result is 1. Entries added during the run wait for the next one.
int appInstFilter::exec_del_cb(int instance) {
    std::vector<DeleteEntry> run;
    for (const DeleteEntry& e : deletes())
        if (e.instance == instance) run.push_back(e);
    int n = 0;
    for (const DeleteEntry& e : run) {
        if (!contains(deletes(), e)) continue;
        e.cb(e.user, instance);
        ++n;
    }
    return n;
}

size_t appInstFilter::create_callbacks() {
    return creates().size();
}

size_t appInstFilter::delete_callbacks() {
    return deletes().size();
}
