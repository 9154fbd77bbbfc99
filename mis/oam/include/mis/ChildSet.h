// The set of the contained instances of one local instance, keyed by each child's
// naming AVA. A name the set does not know is looked up through the owner's containment
// rules (LocalMOI::rule_lookup_child); every caller that asks for the same name meanwhile
// waits on one placeholder and receives the same answer.
//
// Keys are compared by attribute and, for an attribute with a template, by its syntax;
// the hash is made from the attribute OID and a canonical form of the value, so equal
// names always meet in one bucket. AVAs must pass validate_ava before they reach a set.
//
// Single-threaded.
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "mis/OamRltn.h"
#include "pmi/PointerTable.h"

enum ChildType : int32_t { CHILD_UNKNOWN = 0, CHILD_LOCAL = 1, CHILD_REMOTE = 2 };

class ChildSet;

class Child : public RelElement {
  public:
    // Keeps the encoding of `ava` in a block of its own.
    Child(ChildType kind, const Asn1Value& ava, const Puid& id);
    // Shares `octets`, the encoding of the name kept by its instance.
    Child(ChildType kind, const DataUnit& octets, const Puid& id);
    void notify(const Callback& cb) override;
    ~Child() override;

    // Entries of the size of Child come from blocks of many entries (see childset.cpp):
    // a walk of a large set reads entries that lie together in memory.
    static void* operator new(std::size_t n);
    static void* operator new(std::size_t n, const std::nothrow_t&) noexcept;
    static void operator delete(void* p, std::size_t n) noexcept;

    // The instance of a local child, when it was found in memory since the last time an
    // instance left memory (ManagedObjectInstance::generation()); null otherwise. A walk
    // of the set reaches the instances it has found before without looking their
    // identities up again.
    ManagedObjectInstance* instance() const {
        return held_ && held_gen_ == ManagedObjectInstance::generation() ? held_ : nullptr;
    }
    // Forgets the instance found (every set does so when the generation goes round).
    void forget_instance() { held_ = nullptr; }

    ChildType ctype;

  private:
    uint32_t held_gen_ = 0;  // the generation held_ was found in (fills ctype's padding)

  public:
    // The naming value's encoding (read as a value where one is needed): a local child
    // shares the block its instance keeps, so the name is held once and nothing decoded
    // from it stays.
    DataUnit ava;
    ChildSet* table = nullptr;  // set while the name is in the set's table
    uint64_t key_hash = 0;      // its bucket there
    // The look-ups waiting for a placeholder's answer (made with the first; a child in
    // the set holds none).
    std::unique_ptr<std::vector<Callback>> waiters;
    void wait(const Callback& cb);

  private:
    friend class ChildSet;
    void remember(ManagedObjectInstance* m) {
        held_ = m;
        held_gen_ = ManagedObjectInstance::generation();
    }
    ManagedObjectInstance* held_ = nullptr;
};

class RemoteChild : public Child {
  public:
    explicit RemoteChild(const LookupData& ld);
    void notify(const Callback& cb) override;
    ~RemoteChild() override;

    Asn1Value name1, name2, name3;
    Oid roc;
    Address address;
    static uint32_t id;  // the number of the next remote child
};

// The exception of a name that is already a child.
class WouldBlockX : public StringExceptionType {
  public:
    WouldBlockX() : StringExceptionType(ExceptionValue(5)) {}
    ExceptionValue type() const override { return ExceptionValue(5); }
    const char* name() const override { return "WouldBlockX"; }
    WouldBlockX* copy() const override { return new WouldBlockX(*this); }
};

class ChildSet : public RelSet {
  public:
    explicit ChildSet(LocalMOI& owner);
    ~ChildSet() override;
    void rule_lookup_element(void* key, const Callback& cb) override;
    void rule_lookup_elements(const Callback& cb) override;
    void notify_last(const Callback& cb) override;

    bool add_child(LookupData& ld);
    bool delete_child(const Asn1Value& ava, bool in_xact);
    bool child_in_set(const Asn1Value& ava) const;
    bool lookup_child(const Asn1Value& ava, const Callback& cb);
    // Walks the children; a walk asked for with a screen (see ChildScreen) passes over the
    // children in memory that the screen rejects, without reporting them.
    bool lookup_children(const Callback& cb);
    static void process_rule_child(void* set, void* ld);
    // The answer of a rule look-up, through its token.
    static void process_rule_answer(void* token, void* ld);

    // The entry of a name, or null (placeholders included).
    Child* find(const Asn1Value& ava) const;
    size_t table_size() const { return table_.size(); }
    // Every set forgets the instances its children found (the generation has gone
    // round, so an old value could come back).
    static void forget_all_instances();

    uint32_t dirty = 1;
    LocalMOI& moi;

  private:
    friend class Child;
    struct RuleToken {
        ChildSet* set;
    };
    // False (nothing entered) when the table cannot grow.
    bool enter(Child* c);
    void leave(Child* c);
    static size_t hash_of(const Child* c) { return size_t(c->key_hash); }
    // The entries by the hash of their names (key_hash), several to a hash.
    PointerTable<Child> table_;
    std::vector<RuleToken*> tokens_;  // rule look-ups not answered yet
    // Every set, for forget_all_instances.
    ChildSet* prev_set_ = nullptr;
    ChildSet* next_set_ = nullptr;
};

Pstatistic& child_stats();
