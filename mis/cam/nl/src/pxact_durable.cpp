// Commits whose durable sync runs off the committing thread (see mis/PxactDurable.h).
#include "mis/PxactDurable.h"

#include <set>
#include <vector>

namespace pxact_durable {

namespace {

struct State {
    bool deferred = false;
    uint64_t last = 0;
    // Commits begun and not yet durable; every number up to last outside it is.
    std::set<uint64_t> open;
    std::vector<void (*)()> listeners;
};

State& state() {
    static auto* s = new State();
    return *s;
}

}  // namespace

void set_deferred(bool on) {
    state().deferred = on;
}

bool deferred() {
    return state().deferred;
}

uint64_t begin() {
    State& s = state();
    s.open.insert(++s.last);
    return s.last;
}

void done(uint64_t n) {
    State& s = state();
    auto it = s.open.find(n);
    if (it == s.open.end()) return;
    bool oldest = it == s.open.begin();
    s.open.erase(it);
    if (!oldest) return;
    for (auto fn : s.listeners) fn();
}

uint64_t last() {
    return state().last;
}

bool covered(uint64_t n) {
    const State& s = state();
    return s.open.empty() || *s.open.begin() > n;
}

bool waiting() {
    return !state().open.empty();
}

void add_listener(void (*fn)()) {
    state().listeners.push_back(fn);
}

}  // namespace pxact_durable
