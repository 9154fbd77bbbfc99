// Relationship sets: the in-memory set of the elements related to one object, walked
// in passes that each visit every element once (ring order, from where the last pass
// stopped), with removals that become final when the removing transaction commits and
// are undone when it aborts.
//
//   set.add_element(elem);                      // at once
//   set.delete_element(elem.puid);              // inside a transaction
//   set.lookup_elements(Callback(each, ctx));   // notify per element, then
//                                               // rule_lookup_elements at the end
//
// A pass asked for while one runs (from inside a notify) is served after it, by the
// loop already running. Single-threaded.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_set>

#include "mis/OamMoi.h"
#include "pmi/PointerTable.h"
#include "mis/Pxact.h"

enum RelType : int32_t {
    REL_NONE = 0,
    REL_ACTIVE = 1,
    REL_REMOVED = 2,
    REL_INVALID = 3,
    REL_SENTINEL = 4,
};

class RelSet;

class RelElement {
  public:
    explicit RelElement(const Puid& id);
    virtual void notify(const Callback& cb) = 0;
    virtual ~RelElement();

    RelType type = REL_NONE;
    bool in_table = false;  // holds an entry of its set's element table
    bool paged_out = false;
    LocalMOIPuid puid;

  private:
    friend class RelSet;
    RelElement* prev_ = nullptr;
    RelElement* next_ = nullptr;
};

// A question a pass may put to each element before it notifies it: an element the
// filter passes over is not notified in that pass.
class RelPassFilter {
  public:
    virtual bool passes_over(RelElement& e) = 0;
    // Told of the elements 1 to kAhead places ahead of the one asked about, so that
    // what passes_over will read of them can be fetched from memory meanwhile: the
    // further one first, the rest one step further each time they come nearer.
    static constexpr int kAhead = 12;
    virtual void ahead(RelElement& e, int distance) {
        (void)e;
        (void)distance;
    }

  protected:
    ~RelPassFilter() = default;
};

class RelSet {
  public:
    explicit RelSet(const Puid& owner);
    virtual ~RelSet();
    virtual void rule_lookup_element(void* key, const Callback& cb) = 0;
    virtual void rule_lookup_elements(const Callback& cb) = 0;
    virtual void notify_last(const Callback& cb) = 0;

    bool add_element(RelElement& e);
    // Marks the element removed for the current transaction (false without one).
    bool delete_element(const Puid& id);
    bool element_in_set(const Puid& id) const;
    RelElement* find_element(const Puid& id) const;
    bool lookup_element(void* key, const Callback& cont);
    // `filter` serves a pass that runs within the call only: a pass asked for while one
    // runs is served later, unfiltered.
    bool lookup_elements(const Callback& cont, RelPassFilter* filter = nullptr);
    void advance_clock(const Callback& cont, RelPassFilter* filter = nullptr);
    uint32_t total_elements() const { return elem_count; }
    uint32_t active_elements() const { return elem_active; }

    // Takes an element out at once (not transactional) and deletes it.
    void remove_now(RelElement* e);

    // The process-wide resource manager of removals; made by the "Relationship
    // Management" start-up step (tests call it). False with the reason raised.
    static bool init_rm();

    const Puid& owner() const { return owner_; }

  protected:
    uint32_t elem_count = 0;
    uint32_t elem_active = 0;

  private:
    friend class RelXactRmImpl;
    void unlink(RelElement* e);
    void insert_before_hand(RelElement* e);

    PuidImpl owner_;
    bool advancing_ = false;
    RelElement* sentinel_;
    RelElement* hand_;
    std::deque<Callback> waiters_;
    // The elements by identity (type and value): the table holds the element itself and
    // finds it by its own puid, so an entry is one pointer in the table's array.
    static size_t hash_of(const RelElement* e) { return pobj_view_hash(pobj_view(e->puid)); }
    RelElement* find_by(const PuidView& id) const;
    PointerTable<RelElement> elem_table_;
};

Pstatistic& relset_stats();
