// Symbol tables of the condition language.
//
//   DefnSymTab    names a condition uses ($ variables, attributes by identifier,
//                 managed objects by class and instance) to entries with stable indices
//   SamplesTable  one entry: flags (alias, running foreach variable), value type, the
//                 most recent samples of the name, its index and its key
//   StackFrame    per index, the entries an evaluator reads operands from
//
// Keys are values of DefnSymTab::key_type(). Indices are never reused: deleting an
// entry does not lower the count. Calls outside the bounds of a table or a frame answer
// failure or an empty value; they never touch memory they do not own.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pmi/Asn1Type.h"
#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"
#include "pmi/Oid.h"

class SamplesTable {
  public:
    SamplesTable() = default;
    SamplesTable(long index, long samples, const Asn1Type& type, const Asn1Value& key, char alias);
    SamplesTable(const SamplesTable& o);
    SamplesTable& operator=(const SamplesTable& o);
    ~SamplesTable() = default;

    // Stores v after the last sample held, dropping the oldest when the room is full;
    // false (nothing stored) for an entry made without room.
    bool add_sample(const Asn1Value& v);
    // Sample i; an empty value (not stored anywhere) outside the room.
    Asn1Value& operator[](long i);
    long room() const { return static_cast<long>(samples_.size()); }
    long stored() const { return stored_; }

    // The value type; null while none is set.
    Asn1Type* type() const { return type_.get(); }
    // Replaces the type with a copy (null: no type).
    void set_type(const Asn1Type* t);
    long tindex() const { return index_; }
    void set_index(long i) { index_ = i; }
    const Asn1Value& key() const { return key_; }

    void set_alias(char on) { set_flag(1, on); }
    char is_alias() const { return (flags_ & 1) != 0; }
    void set_for_var(char on) { set_flag(2, on); }
    char is_for_var() const { return (flags_ & 2) != 0; }

  private:
    void set_flag(char bit, char on) { flags_ = on ? (flags_ | bit) : (flags_ & ~bit); }

    char flags_ = 0;
    std::unique_ptr<Asn1Type> type_;
    std::vector<Asn1Value> samples_;
    long index_ = 0;
    long stored_ = 0;
    Asn1Value key_;
    Asn1Value none_;  // handed out for positions outside the room
};

class StackFrame {
  public:
    // n empty entries in use.
    explicit StackFrame(long n, long unused = 0);

    // Entry i (below the capacity); an empty scratch entry outside it.
    SamplesTable& operator[](long i);
    long stk_size() const { return used_; }
    long capacity() const { return static_cast<long>(entries_.size()); }
    // Appends an entry with the type, an empty key and `value` as its first sample,
    // reusing a position freed by shrink_stk; returns its index.
    long grow_stk(const Asn1Type& type, const Asn1Value& value, long samples);
    // Drops n entries from use (never below 0); n <= 0 does nothing.
    void shrink_stk(long n);

  private:
    std::vector<SamplesTable> entries_;
    long used_ = 0;
    SamplesTable scratch_;
};

class DefnSymTab {
  public:
    enum BaseKeyType { VARIABLE_KEY = 0, ATTRIBUTE_KEY = 1, CLASS_INSTANCE_KEY = 2 };

    DefnSymTab();
    ~DefnSymTab();
    DefnSymTab(const DefnSymTab&) = delete;
    DefnSymTab& operator=(const DefnSymTab&) = delete;

    // The type every key must have: CHOICE { variable OCTET STRING, classAndInstance
    // SEQUENCE {...}, attributeId OBJECT IDENTIFIER }; built once per process.
    static const Asn1Type& key_type();

    // Deletes every entry (the count stays).
    void destroy();

    // The index of the key's entry, made (room for `samples`, the type) when the key is
    // new; an existing entry without a type takes `type`. An invalid key is reported as
    // message 205 on nce_error and answers -1.
    long create_table(const Asn1Value& key);
    long create_table(const Asn1Value& key, long samples, const Asn1Type& type);
    // Like create_table with one sample, a new entry being an alias of `target` (its
    // first sample). An invalid key leaves InvalidX current (unless an error is set)
    // and answers -1.
    long create_alias(const Asn1Value& key, const Asn1Type& type, const Asn1Value& target);
    void delete_table(const Asn1Value& key);
    // The entry of a key; null when none (also for a key that is not of the key type).
    SamplesTable* lookup(const Asn1Value& key) const;
    // create_table(key) that answers the entry (found or made) instead of its index; null
    // when the key is not valid.
    SamplesTable* enter(const Asn1Value& key);
    // -1: no entry (or an alias whose target has none); -2: not an alias; else the index
    // of the alias's target.
    long alias_lookup(const Asn1Value& key) const;

    // The same for a variable by its name's bytes (the key get_var_asn1 makes of it),
    // without encoding the key: enter_variable is enter(key), lookup_variable
    // lookup(key), delete_variable delete_table(key).
    SamplesTable* enter_variable(std::string_view name);
    SamplesTable* lookup_variable(std::string_view name) const;
    void delete_variable(std::string_view name);
    // For an alias's entry: the index of its target, -1 when the target has no entry.
    long alias_target(SamplesTable& alias) const;

    // A frame with one entry per index ever given; deleted entries leave empty places.
    StackFrame* create_stack_frame() const;
    static void delete_stack_frame(StackFrame* f) { delete f; }

    // The key of a variable: an OCTET STRING of the name's bytes.
    static void get_var_asn1(const char* name, Asn1Value& key);
    static BaseKeyType get_base_type(const Asn1Value& key);

    long count() const { return count_; }
    unsigned long entries() const {
        return static_cast<unsigned long>(vars_.size() + table_.size());
    }

  private:
    // Found by a std::string_view as by a std::string.
    struct BytesHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>()(s);
        }
    };
    using Table = std::unordered_map<std::string, std::unique_ptr<SamplesTable>, BytesHash,
                                     std::equal_to<>>;

    SamplesTable* enter(const Asn1Value& key, long samples, const Asn1Type& type);
    SamplesTable* enter_variable(std::string_view name, const Asn1Value* key, long samples,
                                 const Asn1Type& type);
    static bool valid_key(const Asn1Value& key);
    // A variable's key (a primitive OCTET STRING) gives its name's bytes and true; every
    // other key its whole encoding and false.
    static bool canonical(const Asn1Value& key, std::string& out);

    // Variables by their name's bytes; every other key by its encoding.
    Table vars_;
    Table table_;
    long count_ = 0;
};

// The OID registered under an attribute label (or "document":label); false when none.
char nclookup_oid(const DataUnit& name, Oid& oid);
// The value type of an attribute, from the ANY DEFINED BY registry's "attributeValue"
// defined by "attributeId"; the empty type when there is none or the identifier cannot
// be had.
Asn1Type nclookup_type(const Asn1Value& value);
Asn1Type nclookup_type(const Oid& oid);
