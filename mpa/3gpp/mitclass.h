// The managed-object class cache of the 3GPP adapter: what the metadata repository
// server says about classes, name bindings and documents, kept in process memory.
//
// This header holds the base every cache entry shares and the two layers in which a
// class describes its attributes:
//
//   - MT_Repository: an entry's resolve state (how far its repository requests have
//     come), whether a user of the cache made it (seeded), and a logical clock;
//   - AttributeTmpl: one per attribute OID in the process, shared by every class that
//     has the attribute: its syntax (built from the repository's type description), its
//     labels and its matching-rule flags, found through AttributeTmpl::attr_table;
//   - AttributeInfo: what one class adds to an attribute: property flags and default and
//     initial values, turned into values of the syntax the first time they are asked for;
//   - OidAttributeInfoDict / OidAttributeInfoVDict: a class's attribute entries in the
//     order the repository listed them.
//
//   AttributeTmpl* t = AttributeTmpl::find_attribute(oid);
//   if (!t) t = new AttributeTmpl(oid, labels, type, 1);   // registered, kept for good
//
// Failures come as heap exceptions: InvalidX for a type text the ASN.1 parser refuses,
// a default or initial value that is no value of the syntax, and an index past the end
// of a class's attribute entries.
//
// Threads: the template table has its own lock; entries are otherwise changed only under
// the cache's mutex, which the cache's public entry points take.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "pmi/Asn1Type.h"
#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"
#include "pmi/HashTable.h"
#include "pmi/Oid.h"

enum ResolveState {
    RESOLVE_NOT_STARTED = 0,  // entry made, nothing fetched
    RESOLVE_FAILED = 1,       // the last reply was unusable
    RESOLVE_WAITING = 2,      // a name-binding, superior-binding, behaviour or document request is out
    RESOLVE_PARTIAL = 3,      // a class-information request is out, or classes found are not fetched yet
    RESOLVE_DONE = 4,         // fully resolved
};

// Hash of the cache's tables: FNV-1a over every octet of the OID (the sum of the octets
// would put identifiers that differ in order alone into one bucket).
struct OidFnvKeyOps {
    static uint32_t hash(Oid* key);
    static int cmp(void* a, void* b) { return hash_oidcmp(a, b); }
};

class MT_Repository {
  public:
    MT_Repository(ResolveState state, char complete, char seeded, char fourth);
    // Entries are deleted through the classes derived from this one; the destructor is
    // virtual all the same, so that deleting through the base is sound too.
    virtual ~MT_Repository() = default;
    MT_Repository(const MT_Repository&) = delete;
    MT_Repository& operator=(const MT_Repository&) = delete;

    virtual ResolveState get_state() const { return state.load(); }
    void set_state(ResolveState s) { state.store(s); }
    // TRUE for an entry a user of the cache made itself (kept when the cache is flushed).
    char being_seeded() const { return seeded; }

    // The logical clock: each call adds one microsecond to a process-wide (seconds,
    // microseconds) pair that starts at (0, 0); past 100000 microseconds it goes to the
    // next second. The new value goes to tv (when not null); the result is 0.
    static int gettimeofday(timeval* tv);

  protected:
    std::atomic<ResolveState> state;
    char complete;
    char fourth;
    char never_set = 0;
    char seeded;
};

class AttributeTmpl : public MT_Repository {
  public:
    VX_DECLARE_HASH(OidAttributeTmpl_hash, Oid, AttributeTmpl, OidFnvKeyOps);

    // The template of an attribute: `type` is the repository's description, SEQUENCE {
    // module octets, type-notation octets }; the syntax is that notation read in that
    // module. A match_rules of 1 is derived from the syntax: 31 for a SET OF (after
    // resolving references), else 3 when the type itself is BOOLEAN, INTEGER, ENUMERATED
    // or REAL, else 7; any other value is kept. The template is registered in attr_table
    // as the constructor's last step; a type the parser refuses throws InvalidX and
    // registers nothing.
    AttributeTmpl(Oid oid, Asn1Value labels, Asn1Value type, unsigned long match_rules);

    static AttributeTmpl* find_attribute(const Oid& oid);

    const Oid& get_id() const { return id; }
    const Asn1Type& get_syntax() const { return syntax; }
    const DataUnit& get_type_module() const { return type_module; }
    const DataUnit& get_type_name() const { return type_name; }
    unsigned long get_match_rules() const { return match_rules; }
    // SEQUENCE OF SEQUENCE { document, label }, as the repository sent it.
    const Asn1Value& get_labels() const { return labels; }

    // Templates, by attribute OID; never freed.
    static OidAttributeTmpl_hash attr_table;

  private:
    Oid id;
    Asn1Type syntax;
    unsigned long match_rules;
    Asn1Value labels;
    DataUnit type_module;
    DataUnit type_name;
};

// Property flags of an attribute in a class: bit e + 1 for value e of the repository's
// enumeration.
enum AttributeProps : unsigned long {
    ATTR_PROP_GET = 0x02,
    ATTR_PROP_REPLACE = 0x04,
    ATTR_PROP_ADD = 0x08,
    ATTR_PROP_REMOVE = 0x10,
    ATTR_PROP_REPLACE_WITH_DEFAULT = 0x20,
    ATTR_PROP_MANDATORY = 0x40,
};

class AttributeInfo {
  public:
    AttributeInfo() = default;

    // The template's OID and syntax (empty ones for an entry without a template).
    const Oid& get_oid() const;
    const Asn1Type& get_the_type() const;
    // value becomes the default (initial) value as a value of the syntax, converted the
    // first time and kept; an empty value when the class gives none. TRUE; InvalidX when
    // the value is no value of the syntax (the next call tries again).
    char get_the_def_val(Asn1Value& value);
    char get_the_init_val(Asn1Value& value);

    // Filled by the class-information reply decoder.
    const AttributeTmpl* tmpl = nullptr;
    unsigned long props = 0;
    Asn1Value default_val;  // as the repository sent it (a parsed value)
    Asn1Value initial_val;

  private:
    Asn1Type unused_type1, unused_type2;
    Asn1Value real_default;
    Asn1Value real_initial;
};

// A view of a table of attribute entries.
class OidAttributeInfoDict {
  public:
    OidAttributeInfoDict(const AttributeInfo* table, unsigned long len) : table(table), len(len) {}
    // Entry i; InvalidX for i at or past num_elems().
    const AttributeInfo& operator[](unsigned long i) const;
    unsigned long num_elems() const { return len; }

  protected:
    const AttributeInfo* table;
    unsigned long len;
};

// The attribute entries of a class, owned. A table installed with set_table is an array
// from new[]; the one it replaces stays valid (entries handed out before may still be
// used) until the dictionary goes, which frees every table it was given.
class OidAttributeInfoVDict : public OidAttributeInfoDict {
  public:
    OidAttributeInfoVDict(AttributeInfo* table = nullptr, unsigned long len = 0) : OidAttributeInfoDict(table, len) {}
    ~OidAttributeInfoVDict();
    OidAttributeInfoVDict(const OidAttributeInfoVDict&) = delete;
    OidAttributeInfoVDict& operator=(const OidAttributeInfoVDict&) = delete;

    void set_table(AttributeInfo* t, unsigned long n);
    // Lowers the length; the table stays as it is.
    void set_smaller_len(unsigned long n) {
        if (n < len) len = n;
    }
    AttributeInfo& at(unsigned long i);

  private:
    std::vector<AttributeInfo*> retired_;
};
