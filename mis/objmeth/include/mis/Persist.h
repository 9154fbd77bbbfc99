// Persistent and volatile storage secretaries of composed classes.
//
// "persist-attr" (PersistAttrSecty) keeps the values of its attributes for one instance
// as one row of the attribute-value store; "persist-contain" (PersistContainSecty) keeps
// one row per contained child in the children store so that children can be found and
// rebuilt after a restart or page-out; "persist-instance" (PersistInstanceSecty) writes
// an instance record per instance to the instance store and rebuilds instances from it.
// ("volatile-attr", which keeps values in memory for the life of the instance object
// only, is mis/Volatile.h's.)
//
// The three stores are opened once by the start-up step "Persistence" (persist_init):
//
//   table             key                                   value
//   "vx_object"       instance number (4 bytes, big-endian)  [INTEGER number, naming AVA,
//                                                            name binding, BIT STRING
//                                                            package map, OCTET STRING
//                                                            parent identity]
//   "vx_objectvalues" instance number + 4 bytes per entry    the secretary's values, in
//                     of the secretary template's key         its dictionary's order
//   "avx_children"    parent number + BER of the child's AVA  [class OID, implementation
//                     (at most 4096 bytes); second key:       OID, naming AVA, key value]
//                     the parent number
//   "avx_children"    parent number + one zero byte          [INTEGER version (1), INTEGER
//                     (second key: the same)                  parent number]: the listing
//                                                             mark of a listed parent
//
// A listed parent is one that keeps no children rows of its own (a host's system object):
// the persist-instance secretary writes the children row of each persistent child made
// below it, and removes it with the child, in the request's transaction. Its listing mark
// says that every stored child of the parent has its row; stores made before the mark
// have none, and a reader then finds the children from the instance records.
//
// These formats are what stored data holds: they do not change once data exists.
//
// Single-threaded: the server's scheduler.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mis/AttrSecty.h"
#include "mis/BlobBackingStore.h"
#include "mis/ContainSecty.h"
#include "mis/ObjMethMOI.h"

// 1: persistence secretaries write their final changes for an instance that goes away in
// delete_prepare (inside the deleting request's transaction); 0: when they are destroyed.
// Set by persist_init: 0 when a store refuses transaction mode.
extern char xa_rollback;

// The longest children-store key: the parent number and the encoded naming value.
inline constexpr uint32_t kPersistMaxChildKey = 4096;

// The body of the "Persistence" step: opens the three stores (type "DEFAULT", read-write
// with create, in the page-file directory), binds them to the "XA_Mode" context, asks for
// transaction mode, decides xa_rollback and enters the persistence secretaries in the
// repository (document "VX"). 1 on success; otherwise 0 with the reason as the current
// exception. Stores already open are kept.
char persist_init(void*);
// Closes the three stores (a new run of the server in the same process; tests). The
// next persist_init opens them again.
void persist_close_stores();

// The process-wide stores (null before persist_init).
BackingStore* persist_instance_store();
BackingStore* persist_value_store();
Type2BlobBackingStore* persist_children_store();
// Replace the attribute-value store and the children store (not owned) and answer the
// ones they replace; null restores the opened one.
BackingStore* persist_set_value_store(BackingStore* store);
Type2BlobBackingStore* persist_set_children_store(Type2BlobBackingStore* store);

// ---------------------------------------------------------------------------
// Row formats

// The key of a persist-attr row: the instance number, then each entry of the template
// key, all 32-bit big-endian.
DataUnit persist_attr_key(uint32_t number, const std::vector<uint32_t>& tmpl_key);
// The same key written into `out`, whose room is kept for the next.
void persist_attr_key(uint32_t number, const std::vector<uint32_t>& tmpl_key, std::string& out);
// The instance key: the 4-byte big-endian instance number.
DataUnit persist_instance_key(uint32_t number);
// The children-store key of a child: parent number + BER of `ava`; false (key empty)
// when it would exceed kPersistMaxChildKey bytes.
bool persist_child_key(uint32_t parent, const Asn1Value& ava, DataUnit& key);

// Parents whose children the persist-instance secretary lists (see above), by instance
// number. Listing is a setting of the process, made before any request is served
// (`listed` false takes it back: tests).
void persist_list_children_of(uint32_t parent, bool listed = true);
bool persist_lists_children_of(uint32_t parent);

// Writes the rows a new instance's create made and no store of it wrote (see
// PersistAttrSecty::create_row): called once the create's values are in; false with the
// reason current.
bool persist_write_new_rows(ObjMethMOI& m);
// The key of a listed parent's listing mark.
DataUnit persist_listing_key(uint32_t parent);
// True when the parent's listing mark is stored and is one (the version this build
// writes, the parent's number). False when it is absent; false with the reason current
// when it cannot be read or is not a mark.
bool persist_listing_complete(uint32_t parent);
// Stores the parent's listing mark (in the caller's transaction); false with the reason
// current.
bool persist_mark_listing(uint32_t parent);
// The children row of `child` named `ava` with instance key `key`, as persist-contain
// writes it; false with the reason current.
bool persist_child_row(const LocalMOI& child, const Asn1Value& ava, const Asn1Value& key,
                       Asn1ValueArray& row);

// A children row as decoded.
struct PersistChildRow {
    Oid cls;
    Oid impl;
    Asn1Value ava;
    Asn1Value key;
};
// Checks and decodes a children row; false (with ProcessFailX) when it is not one.
bool persist_decode_child_row(const Asn1ValueArray& row, PersistChildRow& out);

// An instance record as decoded.
struct PersistInstanceRecord {
    uint32_t number = 0;
    Asn1Value ava;
    Oid nb;
    DataUnit packages;  // one byte per package position
    DataUnit parent;    // the parent's identity bytes
};
// Checks and decodes an instance record. 0 when it is one; 1 when it has fewer than five
// values; 2 when a value has the wrong type or cannot be decoded.
int persist_decode_instance_record(const Asn1ValueArray& row, PersistInstanceRecord& out);

// ---------------------------------------------------------------------------
// Attribute secretaries

// Keeps its instance's row in one block: the values as the row holds them, encoded once
// and back to back behind their end offsets (one 32-bit offset per position of the
// template's entries, the class's layout), so that a cached row costs one allocation
// whatever its values. Written values wait in a row of their own until they are stored.
//
// Registered as shared with instance state: one secretary serves every instance of a
// class, and the block, the state and the written row of each instance are kept in that
// instance's OmSectyState (ObjMethMOI::attr_state at the template's state_slot). Every
// call reads the instance it is bound to (OmSectyBinding; the framework binds it on the
// way down from the instance). A secretary built for one instance (a registry of its own
// that does not share it) keeps them in itself.
class PersistAttrSecty : public AttrSecty {
  public:
    enum State : int32_t { NOT_LOADED = 1, CLEAN = 3, MODIFIED = 4 };

    // Raises InvalidX when the instance is not a local instance (no row key then).
    PersistAttrSecty(ObjMethMOI& moi, const AttrSecty* parent, const AttrSectyTmpl& tmpl);
    ~PersistAttrSecty() override;
    // The registry's factory: null (no exception left) when it cannot be made.
    static AttrSecty* new_secty(ObjMethMOI& moi, const AttrSecty* parent,
                                const AttrSectyTmpl& tmpl);

    bool delete_prepare(int32_t type) override;
    // Loads the whole row once; later fetches answer from the cache.
    bool fetch(const AttrSectyInfo& e, const Callback& done) override;
    bool read(const AttrSectyInfo& e, Asn1Value& value) override;
    bool write(const AttrSectyInfo& e, const Asn1Value& value) override;
    // Writes the row when modified; an unmodified row already is what the store holds
    // and is kept.
    bool store(const AttrSectyInfo& e, const Callback& done) override;
    // The instance goes: when the stores are not transactional, a deleted instance's row
    // is removed and a modified one written; its block and written row are let go.
    void release(bool deleted) override;
    virtual BackingStore* bs();
    // Makes the row of a new instance with every value empty, so that attributes the
    // create left unset read as empty rather than failing; false with the reason current.
    // The row is written once, by the first store of the create (with the values it
    // gives) or else by write_new_row when the create's values are in.
    bool create_row();
    // Writes a row create_row made that no store has written since: the empty row it
    // made (values written since stay to be stored, as after any write). True when there
    // is none; false with the reason current.
    bool write_new_row();

    // The row's key: the instance number, then the template's key.
    DataUnit lookupkey() const;
    // The value at position p of the row as this secretary holds it (the undefined value
    // when empty or past the row).
    Asn1Value value_at(uint32_t p) const;
    // The encoding of that value in the kept block, without building it (size 0 when
    // empty); false while written values stand in for the block.
    bool octets_at(uint32_t p, const unsigned char*& encoding, unsigned long& size) const;

    // The state of the instance's row (a State).
    int32_t state() const {
        const int32_t w = kept().word & ~kUnwritten;
        return w ? w : NOT_LOADED;
    }
    // Sets the state; a row create_row made stays unwritten until written.
    void set_state(int32_t s) { kept().word = s | (kept().word & kUnwritten); }

  private:
    // Beside the state in the kept word: the row create_row made is not written yet.
    static constexpr int32_t kUnwritten = 0x100;
    // Writes the row as held (the written values while modified) and keeps it.
    bool write_row();

    // What is kept of the instance served: in its block when shared, else own_.
    OmSectyState& kept() const;
    Asn1ValueArray* written() const { return static_cast<Asn1ValueArray*>(kept().more); }
    void drop_written() const;
    uint32_t positions() const { return tmpl.super_dict.num_elems(); }
    // Whether the instance served is a local instance (it has a row key).
    bool keyed() const;
    // The values as a row (the written ones while modified).
    bool row(Asn1ValueArray& out) const;
    // Keeps `row` as the block (written values dropped); false with the reason current.
    bool keep(const Asn1ValueArray& row);

    mutable OmSectyState own_;  // of a secretary built for one instance
};

// ---------------------------------------------------------------------------
// Containment

class PersistContainSecty : public ContainSecty {
  public:
    PersistContainSecty(ObjMethMOI& moi, const Oid& impl);
    ~PersistContainSecty() override;
    static ContainSecty* new_secty(ObjMethMOI& moi, const Oid& impl);

    bool delete_prepare(int32_t type) override;
    // An instance deleted by a request loses its children rows (unless its deletion
    // removed them already).
    void release(bool deleted) override;
    bool lookup_probe() override;
    void rule_lookup_child(const Asn1Value& ava, const Callback& done) override;
    // Answers each stored child not yet in the child set: rebuilt (status 1 with its
    // handle) or, for a pageable class, status 1 with a page-in record (ObjMethPageIn,
    // valid during the call only) and no handle; then once with status 6.
    void rule_lookup_children(const Callback& done) override;
    bool add_child(const Asn1Value& ava, const Oid& nb, LocalMOI* child, const Asn1Value& key,
                   char persistent, LookupData& ld) override;
    bool delete_child(const Asn1Value& ava, LocalMOI* child, const Asn1Value& key,
                      char persistent) override;
    virtual BackingStore* child_bs();
    virtual Type2BlobBackingStore* children_bs();
    virtual bool reconstitute_child(const Oid& cls, const Oid& impl, const Asn1Value& key,
                                    const Callback& done, LookupData& ld);

    uint32_t parent_number() const;

  private:
    void clean_up(bool at_destruction);
};

// ---------------------------------------------------------------------------
// Instances

class PersistInstanceSecty : public InstanceSecty {
  public:
    PersistInstanceSecty(ObjMethMOC& cls, const Oid& impl, std::vector<uint32_t> indices);
    // Marks the class's containment persistent.
    static InstanceSecty* new_secty(ObjMethMOC& cls, const Oid& impl,
                                    std::vector<uint32_t>& indices);

    ObjMethMOI* new_instance(const ObjMethCreate& create, LookupData& ld) override;
    ObjMethMOI* renew_instance(const Asn1Value& key, const Puid& parent, LookupData& ld) override;
    bool delete_instance(LocalMOI* moi, DeleteReqXact* xact, DeleteType type) override;

    virtual BackingStore* bs();
    DataUnit bskey(ObjMethMOI* moi);
    // The octets of an OCTET STRING key value; empty when it is not one.
    DataUnit bskey(const Asn1Value& key);
    virtual bool boot_info(ObjMethMOI* moi, Asn1ValueArray& values);
    virtual ObjMethMOI* new_moi(const ObjMethMOC& cls, const Asn1Value& fdn, const Asn1Value& ava,
                                const Puid& parent, const Oid& nb, const DataUnit& packages,
                                const Puid& identity, LookupData& ld);
    // Veto hooks of derived secretaries.
    virtual bool create_vote(const ObjMethCreate& create);
    virtual bool destroy(const Asn1Value& fdn, LocalMOI* moi);
};

// A module's own instance objects for a (class, implementation): both creation and
// renewal use the factory instead of a plain ObjMethMOI.
class PersistInstanceRegistry {
  public:
    typedef ObjMethMOI* (*Factory)(const ObjMethMOC& cls, const Asn1Value& fdn,
                                   const Asn1Value& ava, const Puid& parent, const Oid& nb,
                                   const LocalMOC& oc, const DataUnit& packages,
                                   const Puid& identity);
    PersistInstanceRegistry(const Oid& cls, const Oid& impl, Factory factory);
    ~PersistInstanceRegistry();
    PersistInstanceRegistry(const PersistInstanceRegistry&) = delete;
    PersistInstanceRegistry& operator=(const PersistInstanceRegistry&) = delete;
    // Enters the entry; false with WouldBlockX when the key is taken.
    bool register_elem();
    bool unregister_elem();
    static PersistInstanceRegistry* lookup(const Oid& cls, const Oid& impl);

    Oid cls;
    Oid impl;
    Factory factory;
};
