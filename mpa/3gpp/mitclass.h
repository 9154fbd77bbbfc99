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
// MT_BaseOC is a class entry: its attributes, behaviour text and the answers to look-ups
// in it, fetched from the repository with M-ACTIONs on its manager object (mdr_oc,
// mdr_oi) through MIS_SAP, the adapter's association to the management information
// server:
//
//   MT_BaseOC* c = MT_BaseOC::find_class(oid);
//   if (!c) c = new MT_BaseOC(oid, 1, 1, 0, nullptr);   // seeded: fetched at once
//
// A request's reply is kept by its handler and read by the thread that waits for it.
// That wait runs the scheduler's dispatch steps and ends at VX_MDR_REQUEST_TIMEOUT
// (mdr_request_timeout_ms): the entry is then RESOLVE_FAILED and the call throws
// TimeoutX. A reply that is no action result, or of the wrong shape, leaves the entry
// RESOLVE_FAILED. MIS_SAP unset: ProcessFailX "MIS_SAP is not initialized".
//
// Threads: one recursive cache mutex (mdr_cache_mutex) serialises the public entry
// points, waits included, so an entry never has two requests outstanding and a second
// thread asking for the same class waits for the first fetch. Reply handlers take no
// cache lock. The template table has its own lock as well.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <new>
#include <cstdint>
#include <string>
#include <vector>

#include "pmi/Asn1Type.h"
#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"
#include "pmi/Debug.h"
#include "pmi/HashTable.h"
#include "pmi/MessageSAP.h"
#include "pmi/VXAssert.h"
#include "pmi/Oid.h"

namespace x3gpp {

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

// The cache's mutex: every public entry point of the cache holds it.
std::recursive_mutex& mdr_cache_mutex();

// Look-up requests in behaviour texts: kinds 0, 2 and 4 apply to classes, 1, 3 and 4 to
// name bindings.
struct MT_LookupReq {
    DataUnit lookupString;
    DataUnit captureEndString;
    int kind = 0;
};
struct MT_LookupRes {
    DataUnit lookupString;
    DataUnit captureEndString;
    int kind = 0;
    DataUnit captureString;  // the text the repository captured
    int lookupResult = 0;    // 1 found, 0 not found
};

// Arrays of them: alloc(n) replaces the elements by n default ones (a non-null marker for
// n 0, null when allocation failed); an index at or past size fails the assertion
// "subscript < size".
template <class T>
class MT_LookupArray {
  public:
    MT_LookupArray() = default;
    ~MT_LookupArray() { delete[] elems_; }
    MT_LookupArray(const MT_LookupArray&) = delete;
    MT_LookupArray& operator=(const MT_LookupArray&) = delete;
    T* alloc(unsigned long n) {
        delete[] elems_;
        elems_ = nullptr;
        size = 0;
        if (n == 0) return reinterpret_cast<T*>(this);
        elems_ = new (std::nothrow) T[n];
        if (elems_) size = n;
        return elems_;
    }
    T& operator[](unsigned long i) {
        VX_ASSERT(i < size && "subscript < size");
        return elems_[i];
    }
    const T& operator[](unsigned long i) const {
        VX_ASSERT(i < size && "subscript < size");
        return elems_[i];
    }
    unsigned long size = 0;

  private:
    T* elems_ = nullptr;
};
using MT_LookupReqArray = MT_LookupArray<MT_LookupReq>;
using MT_LookupResArray = MT_LookupArray<MT_LookupRes>;

// The adapter's association to the management information server; set by
// MdrSubr_3gpp::init, never freed here.
extern MessageSAP* MIS_SAP;

// One request to the repository and the reply its handler keeps for the waiting thread.
struct MdrRequest;

// Sends the action `type` with `arg` for `entry` (which goes to `while_state`), waits for
// the reply within the request time limit and hands the action result's information to
// `parse`; any other reply leaves the entry RESOLVE_FAILED. `fn` is the handler the
// access point runs, `handler` its name in the failure text.
void mit_request(MT_Repository& entry, const Asn1Value& type, const Asn1Value& arg, ResolveState while_state,
                 const char* handler, CallbackFunc fn, const std::function<void(Asn1Value&)>& parse);
// The reply handler every request uses: keeps the reply for the waiting thread.
void mit_keep_reply(void* request, void* calldata);

class MT_BaseOC : public MT_Repository {
  public:
    VX_DECLARE_HASH(OidMT_BaseOC_hash, Oid, MT_BaseOC, OidFnvKeyOps);

    // A class entry in RESOLVE_NOT_STARTED; a seeded one (seeded exactly 1) fetches its
    // class information at once and returns once it is handled (RESOLVE_DONE or
    // RESOLVE_FAILED; TimeoutX at the limit, and then no entry is made).
    MT_BaseOC(const Oid& oid, char complete, char seeded, char keep_behaviour, MT_LookupReqArray* behaviour_req);
    // A class entry from what the caller holds, RESOLVE_DONE; nothing is fetched.
    MT_BaseOC(const Oid& oid, int num_attrs, int num_evnts, int num_actns, int, char, char, unsigned long,
              char complete, char seeded, char keep_behaviour, MT_LookupReqArray* behaviour_req,
              const DataUnit& behaviour);
    ~MT_BaseOC() override;

    static MT_BaseOC* find_class(const Oid& oid);

    const Oid& get_id() const { return id; }
    const DataUnit& get_full_name() const { return full_name; }
    const Asn1Value& get_asn_id() const { return asn_id; }
    int numb_attrs() const { return num_attrs; }
    int numb_actns() const { return num_actns; }
    int numb_evnts() const { return num_evnts; }
    char subords_in_cache() const { return subords_cached; }
    void enter_subords_in_cache(char c) { subords_cached = c; }

    // The template of attribute entry i, and the entry; InvalidX past the end.
    const AttributeTmpl* get_attr_tmpl(unsigned long i) const;
    AttributeInfo& attr_info(unsigned long i);
    // The first entry from position start whose OID is attr (*index its position), or null.
    const AttributeInfo* lookup_attr(const Oid& attr, unsigned long* index, int start) const;
    // Its position, or ~0UL when absent. The second form takes a CMIP attribute
    // identifier ([0] OID; anything else throws InvalidX).
    unsigned long index_of_attr(const Oid& attr, unsigned long start) const;
    unsigned long index_of_attr(const Asn1Value& attribute_id, unsigned long start) const;

    // Send the class-information (behaviour) request; TRUE. They do not wait.
    char get_class_info();
    char get_mdr_behaviour();
    // The behaviour text, fetched when empty (an empty text when the fetch failed); TRUE.
    char get_behaviour(DataUnit& text);
    // The answer to look-up request `key`: value its captured text, TRUE when found.
    char lookup_behaviour_key(const DataUnit& key, DataUnit& value);

    // Index 0: the class's object-class value; 1 to 3: an empty value; i >= 4: text read
    // as a value of the syntax of attribute entry i. InvalidX past the end.
    virtual Asn1Value encode_value_at_index(unsigned long index, const char* text, const int unused);
    Asn1Value format_encode_at_index(unsigned long index, const char* text, const int unused);
    // Prints value by the syntax of attribute entry index (type receives the syntax).
    virtual char decode_value_at_index(unsigned long index, const Asn1Value& value, char*& buffer,
                                       unsigned long& length, const Asn1Type*& type, unsigned long indent,
                                       Asn1Tagging tagging, const DataUnit module, unsigned long flags);
    char format_decode_at_index(unsigned long index, const Asn1Value& value, char*& buffer, unsigned long& length,
                                const Asn1Type*& type, unsigned long indent, Asn1Tagging tagging,
                                const DataUnit module, unsigned long flags);

    void print(Debug& category) const;

    // The name bindings in which this class is superior, with their subordinate classes
    // (fetched, with their superior bindings, when new); once, until clear_subords_info.
    // TRUE.
    char get_mdr_nb(MT_LookupReqArray* reqs);
    // The bindings in which this class is subordinate: completes their naming attributes.
    char get_mdr_sup_nb();
    // New look-up requests (null or empty: none, the answers stay); the subordinate
    // information is no longer cached.
    void clear_subords_info(MT_LookupReqArray* reqs);

    // Reply handlers (the scheduler runs them; the user data is the request record).
    static void get_mdr_cb(void* request, void* calldata);
    static void get_mdr_behaviour_cb(void* request, void* calldata);
    static void get_mdr_nb_cb(void* request, void* calldata);
    static void get_mdr_sup_nb_cb(void* request, void* calldata);
    // Reply decoders, run by the waiting thread under the cache mutex.
    void parse_oc_info(Asn1Value& reply);
    void parse_mdr_behaviour(Asn1Value& reply);
    void parse_mdr_nb(Asn1Value& reply);
    void parse_mdr_sup_nb(Asn1Value& reply);
    MT_LookupReqArray* get_behaviour_req() const { return behaviour_req; }
    // Whether a class-information reply has filled this entry (a later failed fetch does
    // not take it back).
    bool class_info_resolved() const { return info_resolved; }

    static OidMT_BaseOC_hash oc_table;
    static int num_ocs;

  private:
    void build_results(MT_LookupReqArray* req, bool class_kinds_only);
    // Sends an action of `type` with `arg`, then waits for its reply and hands the action
    // result's information to `parse` (anything but an action result: RESOLVE_FAILED).
    void request(const Asn1Value& type, const Asn1Value& arg, ResolveState while_state, const char* handler,
                 void (MT_BaseOC::*parse)(Asn1Value&));

    Oid id;
    DataUnit full_name;
    Asn1Value asn_id;
    int num_attrs = 0;
    int num_evnts = 0;
    int num_actns = 0;
    int given_int = 0;
    char given_c1 = 0, given_c2 = 0;
    unsigned long given_ul = 0;
    OidAttributeInfoVDict attrs;
    char subords_cached = 0;
    char keep_behaviour;
    DataUnit behaviour;
    MT_LookupResArray results;
    MT_LookupReqArray* behaviour_req = nullptr;
    bool info_resolved = false;
};

// The OIDs of every class entry now in oc_table: walks go over such a snapshot, finding
// each entry again, so that entries added or removed meanwhile do not disturb them.
std::vector<Oid> mit_class_snapshot();

constexpr unsigned long NBP_CREATE_OK = 1;

// A name-binding entry: a subordinate class named by an attribute below a superior class.
class MT_BaseNBI : public MT_Repository {
  public:
    VX_DECLARE_HASH(OidMT_BaseNBI_hash, Oid, MT_BaseNBI, OidFnvKeyOps);

    // RESOLVE_DONE when complete, else RESOLVE_PARTIAL (its naming attribute comes with a
    // superior-binding reply of the subordinate class). `text` is not used.
    MT_BaseNBI(const Oid& nboid, MT_BaseOC& sup, MT_BaseOC& sub, const Oid* naming, unsigned long properties,
               char complete, char seeded, char keep_behaviour, MT_LookupReqArray* behaviour_req,
               const DataUnit& text = DataUnit());
    ~MT_BaseNBI() override;

    static MT_BaseNBI* find_binding(const Oid& nboid);
    // The bindings in nb_table whose superior class is sup, through an index by superior
    // class kept beside the table (in order of creation).
    static std::vector<MT_BaseNBI*> bindings_below(const Oid& sup);

    const Oid& get_id() const { return id; }
    const Asn1Value& get_asn_id() const { return asn_id; }
    MT_BaseOC* get_sup_class() const { return superior; }
    MT_BaseOC* get_sub_class() const { return subordinate; }
    const Oid& superior_oc() const { return superior->get_id(); }
    const Oid& inferior_oc() const { return subordinate->get_id(); }
    const Oid& get_nm_id() const { return nm_id; }
    void set_nm_id(const Oid& o) { nm_id = o.copy(); }
    int get_nm_index() const { return nm_index; }
    void set_nm_index(int i) { nm_index = i; }
    unsigned long get_properties() const { return properties; }
    char check_sup(const Oid& oid, void* context) const;
    char check_inf(const Oid& oid, void* context) const;
    char get_behaviour(DataUnit& text) const;
    char lookup_behaviour_key(const DataUnit& key, DataUnit& value);
    MT_LookupResArray& get_results() { return results; }
    void print(Debug& category) const;

    static OidMT_BaseNBI_hash nb_table;
    static int num_nbis;

  private:
    Oid id;
    Asn1Value asn_id;
    Oid nm_id;
    int nm_index = -1;
    unsigned long properties;
    MT_BaseOC* superior;
    MT_BaseOC* subordinate;
    char keep_behaviour;
    DataUnit behaviour;
    MT_LookupResArray results;
    MT_LookupReqArray* behaviour_req = nullptr;
    std::string sup_key_;  // the superior's OID octets, the binding's key in the index
};

// Every name binding now in nb_table, in the table's order.
std::vector<MT_BaseNBI*> mit_binding_snapshot();

// A GDMO document: the classes it defines, fetched with getDocument.
class DocRepository : public MT_Repository {
  public:
    explicit DocRepository(const DataUnit& name);
    ~DocRepository() override;

    static DocRepository* find_doc(const DataUnit& name);
    const DataUnit& get_id() const { return id; }
    // The document's classes: the list of the last reply (rebuilt at every call), the new
    // classes fetched. TRUE.
    char get_mdr_doc();
    static void get_mdr_doc_cb(void* request, void* calldata);
    void parse_mdr_doc(Asn1Value& reply);
    const std::vector<MT_BaseOC*>& get_classes() const { return classes; }
    // A class that goes is taken off the list.
    void forget_class(const MT_BaseOC* c);

    static TypedHash<char, DocRepository, CharKeyOps> doc_table;
    static int num_docs;

  private:
    std::vector<MT_BaseOC*> classes;
    DataUnit id;
    std::string key_;
};

// The document name inside a class's registered name ("\"doc\":label" gives doc): the
// characters after the first and before the one just before the last ':' (else the last
// '.'); empty when there is neither, or it stands at position 0 or 1.
DataUnit mit_get_doc_name(const DataUnit& full_name);

}  // namespace x3gpp

// The cache's exported names, for adapters that use them unqualified; the symbols stay in
// x3gpp, so that the object server's classes of the same names (AttributeInfo,
// DocRepository, ...) never meet these in one program's link.
using x3gpp::AttributeInfo;
using x3gpp::AttributeTmpl;
using x3gpp::DocRepository;
using x3gpp::MIS_SAP;
using x3gpp::mit_get_doc_name;
using x3gpp::MT_BaseNBI;
using x3gpp::MT_BaseOC;
using x3gpp::MT_LookupReq;
using x3gpp::MT_LookupReqArray;
using x3gpp::MT_LookupRes;
using x3gpp::MT_LookupResArray;
using x3gpp::MT_Repository;
using x3gpp::NBP_CREATE_OK;
using x3gpp::OidAttributeInfoDict;
using x3gpp::OidAttributeInfoVDict;
using x3gpp::ResolveState;
using x3gpp::RESOLVE_DONE;
using x3gpp::RESOLVE_FAILED;
using x3gpp::RESOLVE_NOT_STARTED;
using x3gpp::RESOLVE_PARTIAL;
using x3gpp::RESOLVE_WAITING;
