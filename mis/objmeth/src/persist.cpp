// Persistent storage secretaries: attribute values, containment and instance records
// kept in three backing stores, and the start-up step that opens them.
#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <typeinfo>
#include <string>
#include <unordered_map>

#include "mis/ChildSet.h"
#include "mis/InitConf.h"
#include "mis/OamFilter.h"
#include "mis/OamLock.h"
#include "mis/Persist.h"
#include "pmi/DebugI18n.h"
#include "pmi/PMIException.h"
#include "pmi/SortByNumber.h"

char xa_rollback = 1;

namespace {

// Trace lines of the write-time decisions.
Debug xa_info("XA_info", 0, stderr);

const char* const kAttrImpl = "1.3.6.1.2.1.32473.0.10.1010";
const char* const kContainImpl = "1.3.6.1.2.1.32473.0.11.1010";
const char* const kInstanceImpl = "1.3.6.1.2.1.32473.0.12.1010";

BlobBackingStore* g_objects = nullptr;
BlobBackingStore* g_values = nullptr;
Type2BlobBackingStore* g_children = nullptr;
BackingStore* g_values_override = nullptr;
Type2BlobBackingStore* g_children_override = nullptr;

void put32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

uint32_t get32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint32_t instance_number(const ManagedObjectInstance& moi, uint32_t* type = nullptr) {
    LocalMOIUnid u(const_cast<ManagedObjectInstance&>(moi).puid().value());
    if (type) *type = u.type;
    return u.number;
}

std::string hex_of(const DataUnit& d) {
    std::string s;
    const unsigned char* p = d;
    char b[4];
    for (size_t i = 0; p && i < d.size(); ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

// A catalogue message of the server on oam_error.
void cat_error(int number, const char* def) {
    oam_error.print("%s", DebugI18n::lookup(number, def));
}

// Opens one store unless it is open and binds it to the shared transaction context;
// false with the reason current. `transactional` is cleared when a store refuses
// transaction mode (a store opened earlier keeps the answer it gave then).
template <class S, class Make>
bool open_store(S*& slot, bool& slot_transactional, const char* name, Make make,
                bool& transactional) {
    if (!slot) {
        slot = make();
        if (!slot) return om_fail(new ResourceLimX);
        if (!slot->ok()) {
            delete slot;
            slot = nullptr;
            return om_fail(new ProcessFailX("Failed to open the store \"%s\"", name));
        }
        slot_transactional =
            slot->set_bs_context(DataUnit("XA_Mode")) && slot->set_xact_mode(XACT_TRANSACTIONAL);
    }
    if (!slot_transactional) transactional = false;
    return true;
}

bool g_objects_xact = false, g_values_xact = false, g_children_xact = false;

}  // namespace

// ---------------------------------------------------------------------------
// Stores and start-up

BackingStore* persist_instance_store() {
    return g_objects;
}
BackingStore* persist_value_store() {
    return g_values_override ? g_values_override : g_values;
}
Type2BlobBackingStore* persist_children_store() {
    return g_children_override ? g_children_override : g_children;
}
Type2BlobBackingStore* persist_set_children_store(Type2BlobBackingStore* store) {
    Type2BlobBackingStore* old = persist_children_store();
    g_children_override = store;
    return old;
}
BackingStore* persist_set_value_store(BackingStore* store) {
    BackingStore* old = persist_value_store();
    g_values_override = store;
    return old;
}

void persist_close_stores() {
    delete g_objects;
    delete g_values;
    delete g_children;
    g_objects = nullptr;
    g_values = nullptr;
    g_children = nullptr;
}

namespace {

// One serves every instance of a class; each instance keeps its row in its own block.
AttrSectyRegistry persist_attr_registry(Oid(kAttrImpl), &PersistAttrSecty::new_secty, nullptr,
                                        nullptr, true, true);
// It keeps nothing of an instance but reads its number during each call: one serves every
// instance of a class.
ContainSectyRegistry persist_contain_registry(Oid(kContainImpl), &PersistContainSecty::new_secty,
                                              true);
InstanceSectyRegistry persist_instance_registry(Oid(kInstanceImpl),
                                                &PersistInstanceSecty::new_secty, nullptr);

// Enters a secretary definition of document "VX" unless it is there.
template <class R, class Insert>
bool enter_definition(const char* label, const char* expr, Insert insert) {
    if (R::retrieve("VX", label)) return true;
    PMIException frame;
    R* r = insert();
    if (!r && !frame.get())
        om_fail(new InvalidX("Failed \"%s\" in %s line %d", expr, "oamsvc/persist", __LINE__));
    if (frame.get()) {
        om_pass_on(frame);
        return false;
    }
    return true;
}

}  // namespace

char persist_init(void*) {
    xa_rollback = 1;
    bool transactional = true;
    const int flags = O_RDWR | O_CREAT;
    const int mode = 0666;
    if (!open_store(g_objects, g_objects_xact, "vx_object",
                    [&] { return new (std::nothrow) BlobBackingStore("vx_object", flags, mode,
                                                                     "DEFAULT"); },
                    transactional))
        return 0;
    if (!open_store(g_values, g_values_xact, "vx_objectvalues",
                    [&] { return new (std::nothrow) BlobBackingStore("vx_objectvalues", flags,
                                                                     mode, "DEFAULT"); },
                    transactional))
        return 0;
    if (!open_store(g_children, g_children_xact, "avx_children",
                    // The back end opens a two-key store read-write with create, like the
                    // others.
                    [&] { return new (std::nothrow) Type2BlobBackingStore("avx_children",
                                                                          "DEFAULT"); },
                    transactional))
        return 0;
    if (!transactional) xa_rollback = 0;

    if (!enter_definition<AttrSectyRepository>(
            "persist-attr",
            "AttrSectyRepository::insert(DOC_VX, \"persist-attr\", Oid(OID_MGMT_ENTERPRISE "
            "\".0.10.1010\"), input_list, output_list, FALSE)",
            [] {
                AttrSectyInfoRepositoryArray in;
                OCImplElementArray out;
                return AttrSectyRepository::insert("VX", "persist-attr", Oid(kAttrImpl), in, out,
                                                   0);
            }))
        return 0;
    if (!enter_definition<ContainSectyRepository>(
            "persist-contain",
            "ContainSectyRepository::insert(DOC_VX, \"persist-contain\", Oid(OID_MGMT_ENTERPRISE "
            "\".0.11.1010\"), FALSE)",
            [] { return ContainSectyRepository::insert("VX", "persist-contain", Oid(kContainImpl), 0); }))
        return 0;
    if (!enter_definition<InstanceSectyRepository>(
            "persist-instance",
            "InstanceSectyRepository::insert(DOC_VX, \"persist-instance\", "
            "Oid(OID_MGMT_ENTERPRISE \".0.12.1010\"), FALSE)",
            [] {
                return InstanceSectyRepository::insert("VX", "persist-instance",
                                                       Oid(kInstanceImpl), 0);
            }))
        return 0;
    return 1;
}

namespace {
InitConf persist_step(persist_init, nullptr, "Persistence", 4, INIT_KEY_PERSISTENCE);
}  // namespace

// ---------------------------------------------------------------------------
// Row formats

DataUnit persist_attr_key(uint32_t number, const std::vector<uint32_t>& tmpl_key) {
    std::string b;
    persist_attr_key(number, tmpl_key, b);
    return DataUnit(b.size(), reinterpret_cast<const unsigned char*>(b.data())).copy();
}

void persist_attr_key(uint32_t number, const std::vector<uint32_t>& tmpl_key, std::string& out) {
    out.resize(4 + 4 * tmpl_key.size());
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    put32(p, number);
    for (size_t i = 0; i < tmpl_key.size(); ++i) put32(p + 4 + 4 * i, tmpl_key[i]);
}

DataUnit persist_instance_key(uint32_t number) {
    unsigned char b[4];
    put32(b, number);
    return DataUnit(4, b).copy();
}

bool persist_child_key(uint32_t parent, const Asn1Value& ava, DataUnit& key) {
    key = DataUnit();
    DataUnit enc;
    try {
        enc = ava;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
    if (enc.size() > kPersistMaxChildKey - 4) return false;
    std::string b(4 + enc.size(), '\0');
    auto* p = reinterpret_cast<unsigned char*>(b.data());
    put32(p, parent);
    const unsigned char* e = enc;
    for (size_t i = 0; e && i < enc.size(); ++i) p[4 + i] = e[i];
    key = DataUnit(b.size(), p).copy();
    return true;
}

bool persist_decode_child_row(const Asn1ValueArray& row, PersistChildRow& out) {
    if (row.size != 4) return OM_FAIL_PROCESS("pick.size == 4");
    for (uint32_t i = 0; i < 2; ++i)
        if (!row[i] || row[i].tag() != TAG_OID) return OM_FAIL_PROCESS("pick[i].tag() == TAG_OID");
    if (!row[0].decode_oid(out.cls)) return OM_FAIL_PROCESS("oc.decode_oid(target_oc)");
    if (!row[1].decode_oid(out.impl)) return OM_FAIL_PROCESS("impl.decode_oid(target_impl)");
    if (!row[2]) return OM_FAIL_PROCESS("pick[2]");
    out.ava = row[2];
    out.key = row[3];
    return true;
}

int persist_decode_instance_record(const Asn1ValueArray& row, PersistInstanceRecord& out) {
    if (row.size < 5) return 1;
    if (!row[0] || row[0].tag() != TAG_INT || !row[2] || row[2].tag() != TAG_OID || !row[3] ||
        row[3].tag() != TAG_BITSTR || !row[4] || row[4].tag() != TAG_OCTSTR || !row[1])
        return 2;
    long n = 0;
    unsigned long bits = 0;
    if (!row[0].decode_int(n) || n < 0 || n > 0xFFFFFFFFL) return 2;
    if (!row[2].decode_oid(out.nb)) return 2;
    if (!row[3].decode_bits(out.packages, bits) || bits != 8 * out.packages.size()) return 2;
    if (!row[4].decode_octets(out.parent)) return 2;
    out.number = static_cast<uint32_t>(n);
    out.ava = row[1];
    return 0;
}

// ---------------------------------------------------------------------------
// Listed parents

namespace {
constexpr long kListingVersion = 1;
std::set<uint32_t>& listed_parents() {
    static auto* s = new std::set<uint32_t>;
    return *s;
}
// The parent number of an identity; 0 when it is not a local instance's.
uint32_t number_of(const Puid& p) {
    return LocalMOIUnid(PuidImpl(p).value()).number;
}
}  // namespace

void persist_list_children_of(uint32_t parent, bool listed) {
    if (listed)
        listed_parents().insert(parent);
    else
        listed_parents().erase(parent);
}

bool persist_lists_children_of(uint32_t parent) {
    return parent != 0 && listed_parents().count(parent) > 0;
}

DataUnit persist_listing_key(uint32_t parent) {
    unsigned char b[5];
    put32(b, parent);
    b[4] = 0;  // a naming value's encoding never starts so
    return DataUnit(5, b).copy();
}

bool persist_listing_complete(uint32_t parent) {
    Type2BlobBackingStore* s = persist_children_store();
    if (!s) return OM_FAIL_PROCESS("children_bs()");
    DataUnit key = persist_listing_key(parent);
    {
        PMIException frame;
        bool there = s->probe(key);
        if (frame.get()) frame.set(nullptr);
        if (!there) return false;
    }
    Asn1ValueArray row;
    if (!s->fetch(key, row)) return false;
    long version = 0, number = -1;
    if (row.size != 2 || !row[0] || row[0].tag() != TAG_INT || !row[1] ||
        row[1].tag() != TAG_INT || !row[0].decode_int(version) || !row[1].decode_int(number))
        return om_fail(new ProcessFailX("the listing mark of %u is not one", unsigned(parent)));
    if (version != kListingVersion || number != long(parent))
        return om_fail(new ProcessFailX("the listing mark of %u has version %ld, parent %ld",
                                        unsigned(parent), version, number));
    return true;
}

bool persist_mark_listing(uint32_t parent) {
    Type2BlobBackingStore* s = persist_children_store();
    if (!s) return OM_FAIL_PROCESS("children_bs()");
    Asn1ValueArray row;
    if (!row.alloc(2) || !row[0].encode_int(TAG_INT, kListingVersion) ||
        !row[1].encode_int(TAG_INT, long(parent)))
        return OM_FAIL_PROCESS("listing mark");
    // Its second key is its own key, which no parent's children share.
    DataUnit key = persist_listing_key(parent);
    return s->store(key, key, row);
}

bool persist_child_row(const LocalMOI& child, const Asn1Value& ava, const Asn1Value& key,
                       Asn1ValueArray& row) {
    ManagedObjectClass* cmoc = ManagedObjectClass::find_class(child.object_class());
    if (!cmoc) return OM_FAIL_INVALID("cmoc");
    Oid impl = cmoc->class_oid();
    if (auto* om = dynamic_cast<ObjMethMOC*>(cmoc)) impl = om->impl();
    if (!row.alloc(4)) return OM_FAIL_PROCESS("pick.alloc(4)");
    if (!row[0].encode_oid(TAG_OID, cmoc->class_oid()) || !row[1].encode_oid(TAG_OID, impl))
        return OM_FAIL_PROCESS("pick[0..1].encode_oid");
    row[2] = ava.copy();
    row[3] = key.copy();
    return true;
}

// ---------------------------------------------------------------------------
// PersistAttrSecty

PersistAttrSecty::PersistAttrSecty(ObjMethMOI& m, const AttrSecty* parent,
                                   const AttrSectyTmpl& t)
    : AttrSecty(m, parent, t) {
    if (om_error_current()) return;
    uint32_t type = 0;
    (void)instance_number(m, &type);
    if (type != POBJ_TYPE_MOI) {
        OM_FAIL_INVALID("unid.type == OAM_MOI");
        return;
    }
}

AttrSecty* PersistAttrSecty::new_secty(ObjMethMOI& moi, const AttrSecty* parent,
                                       const AttrSectyTmpl& tmpl) {
    return om_build<PersistAttrSecty>(moi, parent, tmpl);
}

BackingStore* PersistAttrSecty::bs() {
    return persist_value_store();
}

OmSectyState& PersistAttrSecty::kept() const {
    if (shared())
        if (OmSectyState* s = moi().attr_state(tmpl.state_slot)) return *s;
    return own_;
}

bool PersistAttrSecty::keyed() const {
    uint32_t type = 0;
    (void)instance_number(moi(), &type);
    return type == POBJ_TYPE_MOI;
}

void PersistAttrSecty::drop_written() const {
    OmSectyState& k = kept();
    delete static_cast<Asn1ValueArray*>(k.more);
    k.more = nullptr;
}

DataUnit PersistAttrSecty::lookupkey() const {
    return persist_attr_key(instance_number(moi()), tmpl.key);
}

// The block: positions() 32-bit big-endian end offsets (from the start of the octets
// behind them), then the octets of every value in position order; an empty value ends
// where the one before it ends.
Asn1Value PersistAttrSecty::value_at(uint32_t p) const {
    if (const Asn1ValueArray* w = written()) return p < w->size ? (*w)[p] : Asn1Value();
    const uint32_t n = positions();
    const DataUnit& block = kept().block;
    const unsigned char* b = block;
    if (!b || p >= n) return Asn1Value();
    const unsigned long head = 4ul * n;
    const uint32_t from = p ? get32(b + 4 * (p - 1)) : 0, to = get32(b + 4 * p);
    if (to <= from) return Asn1Value();
    return Asn1Value(block.fragment(head + from, to - from));
}

bool PersistAttrSecty::octets_at(uint32_t p, const unsigned char*& encoding,
                                 unsigned long& size) const {
    if (written()) return false;
    const uint32_t n = positions();
    const DataUnit& block = kept().block;
    const unsigned char* b = block;
    size = 0;
    if (!b || p >= n) return true;
    const unsigned long head = 4ul * n;
    const uint32_t from = p ? get32(b + 4 * (p - 1)) : 0, to = get32(b + 4 * p);
    if (to <= from) return true;
    // The block's own bounds, as fragment checks them for value_at.
    if (head + to > block.size()) return false;
    encoding = b + head + from;
    size = to - from;
    return true;
}

bool PersistAttrSecty::row(Asn1ValueArray& out) const {
    const uint32_t n = positions();
    if (!out.alloc(n) && n) return OM_FAIL_PROCESS("pick.alloc(n)");
    for (uint32_t i = 0; i < n; ++i) out[i] = value_at(i);
    return true;
}

bool PersistAttrSecty::keep(const Asn1ValueArray& r) {
    const uint32_t n = positions();
    std::vector<DataUnit> enc(n);
    unsigned long total = 0;
    try {
        for (uint32_t i = 0; i < n && i < r.size; ++i) {
            if (!r[i]) continue;
            enc[i] = r[i];
            total += enc[i].size();
        }
    } catch (ExceptionType* e) {
        delete e;
        return OM_FAIL_PROCESS("encode the row");
    }
    if (total > 0xFFFFFFFFul - 4ul * n) return OM_FAIL_PROCESS("row size");
    DataUnit block(4ul * n + total, 0);
    unsigned long off = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (enc[i].size()) block.copyin(enc[i], 4ul * n + off, enc[i].size());
        off += enc[i].size();
        unsigned char b[4];
        put32(b, static_cast<uint32_t>(off));
        block.copyin(b, 4ul * i, 4);
    }
    kept().block = n ? block : DataUnit();
    drop_written();
    return true;
}

bool PersistAttrSecty::create_row() {
    Asn1ValueArray empty;
    if (!row(empty)) return false;
    if (!bs()) return OM_FAIL_PROCESS("bs()->store(lookupkey, pick)");
    if (!keep(empty)) return false;
    kept().word = MODIFIED | kUnwritten;
    return true;
}

bool PersistAttrSecty::write_new_row() {
    if (!(kept().word & kUnwritten)) return true;
    if (!written()) return write_row();  // the row is still the empty one made
    // Values written since and not stored: the store gets the empty row, as it would have
    // at the create; the values stay modified.
    Asn1ValueArray empty;
    if (!empty.alloc(positions()) && positions()) return OM_FAIL_PROCESS("pick.alloc(n)");
    BackingStore* s = bs();
    if (!s || !s->store(lookupkey(), empty)) return OM_FAIL_PROCESS("bs()->store(lookupkey, pick)");
    kept().word &= ~kUnwritten;
    return true;
}

bool PersistAttrSecty::write_row() {
    Asn1ValueArray r;
    if (!row(r)) return false;
    BackingStore* s = bs();
    if (!s || !s->store(lookupkey(), r)) return OM_FAIL_PROCESS("bs()->store(lookupkey, pick)");
    // Kept in the block: none of the written values' received octets stay alive.
    if (!keep(r)) return false;
    kept().word = CLEAN;
    return true;
}

bool PersistAttrSecty::fetch(const AttrSectyInfo&, const Callback& done) {
    if (state() == CLEAN || state() == MODIFIED) {
        done.exec(nullptr);
        return true;
    }
    BackingStore* store = bs();
    Asn1ValueArray row;
    if (!store || !store->fetch(lookupkey(), row))
        return OM_FAIL_PROCESS("bs()->fetch(lookupkey, pick)");
    if (row.size != positions()) {
        // A class that gained or lost attributes since the row was written: the row
        // needs a migration; until then every fetch of it fails.
        oam_error.print("PersistAttrSecty: stored row of class %s key %s holds %u values, "
                        "the secretary %u\n",
                        om_dotted(moi().object_class()).c_str(), hex_of(lookupkey()).c_str(),
                        unsigned(row.size), unsigned(positions()));
        return OM_FAIL_PROCESS("pick.size == tmpl.super_dict.num_elems()");
    }
    if (!keep(row)) return false;
    set_state(CLEAN);
    done.exec(nullptr);
    return true;
}

bool PersistAttrSecty::read(const AttrSectyInfo& e, Asn1Value& value) {
    uint32_t p = tmpl.super_dict.position(&e);
    if (p == kNoIndex || p >= positions()) return OM_FAIL_INVALID("position(info) < pick.size");
    value = value_at(p);
    return true;
}

bool PersistAttrSecty::write(const AttrSectyInfo& e, const Asn1Value& value) {
    uint32_t p = tmpl.super_dict.position(&e);
    if (p == kNoIndex || p >= positions()) return OM_FAIL_INVALID("position(info) < pick.size");
    Asn1ValueArray* w = written();
    if (!w) {
        auto made = std::make_unique<Asn1ValueArray>();
        if (!row(*made)) return false;
        w = made.release();
        kept().more = w;
    }
    (*w)[p] = value.copy();
    set_state(MODIFIED);
    return true;
}

bool PersistAttrSecty::store(const AttrSectyInfo&, const Callback& done) {
    if (state() == NOT_LOADED) {
        done.exec(nullptr);
        return true;
    }
    if (state() == CLEAN) {
        // The row is what the store holds (written by an earlier store of this
        // transaction, or read back): it stays, so that reads and filters need no
        // page-file read.
        done.exec(nullptr);
        return true;
    }
    if (!write_row()) return false;
    done.exec(nullptr);
    return true;
}

bool PersistAttrSecty::delete_prepare(int32_t type) {
    xa_info.print("PersistAttrSecty::Preparing to delete an instance\n");
    if (!xa_rollback) return true;
    BackingStore* s = bs();
    PMIException frame;
    if (type == DEL_CMIS) {
        if (!s || !s->destroy(lookupkey())) {
            frame.set(nullptr);
            cat_error(392, "~PersistAttr: Couldn't destroy!\n");
        }
    } else if (state() == MODIFIED) {
        Asn1ValueArray r;
        if (!s || !row(r) || !s->store(lookupkey(), r)) {
            frame.set(nullptr);
            cat_error(393, "~PersistAttr: Couldn't destroy!\n");
        } else {
            kept().word = CLEAN;  // written
        }
    }
    frame.set(nullptr);
    return true;
}

PersistAttrSecty::~PersistAttrSecty() {
    // A shared secretary goes with its class, when no instance is left; one built for an
    // instance goes with it.
    if (!shared()) release(delete_mark != 0);
}

void PersistAttrSecty::release(bool deleted) {
    if (xa_rollback != 1 && keyed()) {
        BackingStore* s = bs();
        PMIException frame;
        // Only a deleted instance loses its row; one dropped from memory keeps it.
        if (deleted && moi().get_del_type() == DEL_CMIS) {
            if (!s || !s->destroy(lookupkey())) {
                frame.set(nullptr);
                cat_error(394, "~PersistAttr: Couldn't destroy!\n");
            }
        } else if (state() == MODIFIED) {
            Asn1ValueArray r;
            if (!s || !row(r) || !s->store(lookupkey(), r)) {
                frame.set(nullptr);
                cat_error(395, "~PersistAttr: Couldn't destroy!\n");
            }
        }
        frame.set(nullptr);
    }
    drop_written();
}

// ---------------------------------------------------------------------------
// PersistContainSecty

PersistContainSecty::PersistContainSecty(ObjMethMOI& m, const Oid& impl) : ContainSecty(m, impl) {}

PersistContainSecty::~PersistContainSecty() {
    if (!shared()) release(delete_mark != 0);
}

void PersistContainSecty::release(bool deleted) {
    if (xa_rollback != 1 && deleted && moi().get_del_type() == DEL_CMIS) clean_up(true);
}

ContainSecty* PersistContainSecty::new_secty(ObjMethMOI& moi, const Oid& impl) {
    return om_build<PersistContainSecty>(moi, impl);
}

uint32_t PersistContainSecty::parent_number() const {
    return instance_number(moi());
}

BackingStore* PersistContainSecty::child_bs() {
    return persist_children_store();
}
Type2BlobBackingStore* PersistContainSecty::children_bs() {
    return persist_children_store();
}

void PersistContainSecty::clean_up(bool at_destruction) {
    Type2BlobBackingStore* s = children_bs();
    if (!s) return;
    DataUnit key = persist_instance_key(parent_number());
    bool exists;
    {
        PMIException frame;
        exists = s->row_exists(key);
        if (frame.get()) {
            frame.set(nullptr);
            return;
        }
    }
    if (!exists) return;
    if (at_destruction)
        cat_error(398, "~PersistContain: child nodes exist!\n");
    else
        cat_error(396, "~PersistContain: Children exists!\n");
    PMIException frame;
    if (!s->destroy_keyval(key))
        OM_FAIL_PROCESS("((Type2BlobBackingStore *)children_bs())->destroy_keyval(key)");
    if (frame.get()) {
        frame.set(nullptr);
        if (at_destruction)
            cat_error(399, "~PersistContain: Failed to clean up children\n");
        else
            cat_error(397, "~PersistContain: Error While cleaning up child nodes\n");
    }
}

bool PersistContainSecty::delete_prepare(int32_t type) {
    xa_info.print("PersisContSecty::Preparing to delete an instance\n");
    if (xa_rollback == 1 && type == DEL_CMIS) clean_up(false);
    return true;
}

bool PersistContainSecty::lookup_probe() {
    Type2BlobBackingStore* s = children_bs();
    if (!s) return false;
    PMIException frame;
    bool yes = s->row_exists(persist_instance_key(parent_number()));
    frame.set(nullptr);
    return yes;
}

bool PersistContainSecty::add_child(const Asn1Value& ava, const Oid&, LocalMOI* child,
                                    const Asn1Value& key, char persistent, LookupData&) {
    if (!persistent) return true;
    DataUnit key1;
    if (!persist_child_key(parent_number(), ava, key1))
        return om_fail(new InvalidX("Failed \"key1.size <= %u\"", kPersistMaxChildKey));
    BackingStore* one = child_bs();
    Type2BlobBackingStore* all = children_bs();
    if (!one || !all) return OM_FAIL_PROCESS("children_bs()");
    bool recorded = false;
    {
        PMIException frame;
        Asn1ValueArray old;
        recorded = one->fetch(key1, old) && old.size > 0;
        frame.set(nullptr);
    }
    if (recorded) return om_fail(new WouldBlockX);
    if (!child) return OM_FAIL_INVALID("cmoc");
    Asn1ValueArray row;
    if (!persist_child_row(*child, ava, key, row)) return false;
    DataUnit key2 = persist_instance_key(parent_number());
    if (!all->store(key1, key2, row))
        return OM_FAIL_PROCESS("((Type2BlobBackingStore *)children_bs())->store(key1,key2, pick)");
    return true;
}

bool PersistContainSecty::delete_child(const Asn1Value& ava, LocalMOI* child, const Asn1Value&,
                                       char persistent) {
    // Only a child deleted by a request loses its row: one dropped from memory (unloaded,
    // paged out, a restart) must be found again.
    if (!persistent || !child || child->get_del_type() != DEL_CMIS) return true;
    DataUnit key1;
    if (!persist_child_key(parent_number(), ava, key1))
        return om_fail(new InvalidX("Failed \"key1.size <= %u\"", kPersistMaxChildKey));
    BackingStore* s = child_bs();
    if (!s || !s->destroy(key1)) return OM_FAIL_PROCESS("child_bs()->destroy(key1)");
    return true;
}

bool PersistContainSecty::reconstitute_child(const Oid& cls, const Oid& impl, const Asn1Value& key,
                                             const Callback& done, LookupData& ld) {
    auto* cmoc = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(cls));
    if (!cmoc) return OM_FAIL_PROCESS("cmoc->renew_instance");
    LocalMOI* m = ObjMethMOC::renew_instance(cls, impl, key, moi(), ld);
    if (!m)
        return OM_FAIL_PROCESS(
            "(*cmoc->renew_instance)(target_oc, target_impl, key, (ManagedObjectInstance &)moi, "
            "ld)");
    done.exec(&ld);
    return true;
}

void PersistContainSecty::rule_lookup_child(const Asn1Value& ava, const Callback& done) {
    LookupData ld;
    ld.ava = ava;
    DataUnit key1;
    bool answered = false;
    // A name whose row is there but whose object cannot be read (damaged) stays taken:
    // processingFailure, never noSuchObjectInstance.
    bool stored = false;
    if (persist_child_key(parent_number(), ava, key1)) {
        PMIException frame;
        Asn1ValueArray row;
        PersistChildRow r;
        BackingStore* s = child_bs();
        if (!s) {
            OM_FAIL_PROCESS("child_bs()");
        } else if (!s->fetch(key1, row)) {
            stored = s->probe(key1);
        } else if (persist_decode_child_row(row, r)) {
            stored = true;
            answered = reconstitute_child(r.cls, r.impl, r.key, done, ld);
        } else {
            stored = true;
        }
        if (stored && !answered) {
            const ExceptionType* e = frame.get();
            oam_error.print("rule_lookup_child: a stored object cannot be served: %s\n",
                            e && e->type() != NoException ? e->reason() : "its row does not decode");
        }
        frame.set(nullptr);
    }
    if (answered) return;
    LookupData miss;
    miss.type = LOOKUP_ERROR;
    miss.error = stored ? MessType::ProcessFailure : MessType::NoSuchOI;
    miss.ava = ava;
    done.exec(&miss);
}

namespace {

// The values of a stored child of an object-method class whose attributes the class's
// plain top secretary routes to persist-attr secretaries: read from their rows as the
// rebuilt object's secretaries would read them. Anything else (another secretary, a
// row that does not read or does not fit the class) is not told.
// Where the class's plain top secretary routes `info` to a persist-attr secretary: its
// template, the entry and the value's position in the row; null otherwise.
const AttrSectyTmpl* persist_route(const ObjMethMOC& cls, const AttributeInfo& info,
                                   const AttrSectyInfo*& e, uint32_t& position) {
    if (info.afs.fetch != &ObjMethMOC::fetch || info.afs.read != &ObjMethMOC::read)
        return nullptr;
    e = static_cast<const AttrSectyInfo*>(info.secretary);
    const AttrSectyTmpl* top = cls.attr_tmpl;
    if (!e || !top || !cls.attr_reg || cls.attr_reg->ns_func != &AttrSectyRegistry::new_secty)
        return nullptr;
    if (!e->routed() || e->sub_index >= top->sub.size() || !top->sub[e->sub_index])
        return nullptr;
    const AttrSectyTmpl& t = *top->sub[e->sub_index];
    if (t.registry.ns_func != &PersistAttrSecty::new_secty ||
        e->attr_index >= t.super_dict.num_elems())
        return nullptr;
    position = t.super_dict.position(&t.super_dict[e->attr_index]);
    return position == kNoIndex ? nullptr : &t;
}

class StoredRows : public StoredValueSource {
  public:
    StoredRows(const ObjMethMOC& cls, uint32_t number, BlobBackingStore* store)
        : cls_(cls), number_(number), store_(store) {}
    // The row of `placed` lies where the store's read_order said (`order`).
    StoredRows(const ObjMethMOC& cls, uint32_t number, BlobBackingStore* store,
               const AttrSectyTmpl* placed, long order)
        : cls_(cls), number_(number), store_(store), placed_(placed), order_(order) {}

    bool view(const AttributeInfo& info, const unsigned char*& at, size_t& size) override {
        const AttrSectyInfo* e = nullptr;
        uint32_t p = 0;
        const AttrSectyTmpl* t = persist_route(cls_, info, e, p);
        if (!t || !store_) return false;
        // The key in a buffer kept from value to value: nothing allocated per value.
        persist_attr_key(number_, t->key, key_);
        uint32_t count = 0;
        BlobDatum v;
        const BlobDatum key(reinterpret_cast<const unsigned char*>(key_.data()), key_.size());
        const long order = t == placed_ ? order_ : -1;
        if (!store_->fetch_at(key, order, p, count, v) || count != t->super_dict.num_elems() ||
            p >= count)
            return false;
        at = v.dptr;
        size = v.dptr ? v.dsize : 0;
        return true;
    }

    bool value(const AttributeInfo& info, Asn1Value& out) override {
        const AttrSectyInfo* e = nullptr;
        uint32_t p = 0;
        const AttrSectyTmpl* t = persist_route(cls_, info, e, p);
        if (!t) return false;
        // The one value from a view of the row; the row read whole when the view
        // cannot tell it.
        uint32_t count = 0;
        if (store_ && store_->fetch_at(persist_attr_key(number_, t->key), p, count, out))
            return count == t->super_dict.num_elems() && p < count;
        const Asn1ValueArray* row = row_of(*t);
        if (!row || p >= row->size) return false;
        out = (*row)[p];
        return true;
    }

  private:
    const Asn1ValueArray* row_of(const AttrSectyTmpl& t) {
        for (auto& [tmpl, row] : rows_)
            if (tmpl == &t) return &row;
        BackingStore* s = persist_value_store();
        if (!s) return nullptr;
        Asn1ValueArray row;
        bool ok;
        {
            PMIException frame;
            ok = s->fetch(persist_attr_key(number_, t.key), row);
            if (frame.get()) ok = false;
            frame.set(nullptr);
        }
        if (!ok || row.size != t.super_dict.num_elems()) return nullptr;
        rows_.emplace_back(&t, std::move(row));
        return &rows_.back().second;
    }

    const ObjMethMOC& cls_;
    uint32_t number_;
    BlobBackingStore* store_;
    const AttrSectyTmpl* placed_ = nullptr;
    long order_ = -1;
    std::string key_;
    std::vector<std::pair<const AttrSectyTmpl*, Asn1ValueArray>> rows_;
};

}  // namespace

// The steps of value_in_memory's reads: the instance's state beside its slots (the
// secretary is the class's), the chunk of the row's block it names, the block's bytes.
void ObjMethMOC::fetch_ahead(LocalMOI& moi, const AttributeInfo& info, int step) const {
    const AttrSectyInfo* e = nullptr;
    uint32_t p = 0;
    const AttrSectyTmpl* t = persist_route(*this, info, e, p);
    if (!t || t->state_slot == kNoIndex) return;
    auto* m = dynamic_cast<ObjMethMOI*>(&moi);
    if (!m || &m->cls != this) return;
    const OmSectyState* st = m->attr_state(t->state_slot);
    if (!st) return;
    if (step == 0) {
        __builtin_prefetch(st);
        return;
    }
    if (step == 1) {
        st->block.prefetch();
        return;
    }
    if (const unsigned char* b = st->block) __builtin_prefetch(b + 64);
}

namespace {

// The loaded row of the persist-attr secretary that holds `info` of `moi` in memory, with
// the value's position, and `read` run on it while the secretary serves `moi`; false when
// there is none (a row not loaded yet is read by the usual fetch).
template <class Read>
bool with_loaded_row(const ObjMethMOC& cls, LocalMOI& moi, const AttributeInfo& info,
                     Read read) {
    const AttrSectyInfo* e = nullptr;
    uint32_t p = 0;
    const AttrSectyTmpl* t = persist_route(cls, info, e, p);
    auto* m = t ? dynamic_cast<ObjMethMOI*>(&moi) : nullptr;
    if (!m || &m->cls != &cls) return false;
    AttrSecty* s = m->attr_sub_secty(e->sub_index);
    if (!s || &s->tmpl != t) return false;
    auto* row = static_cast<PersistAttrSecty*>(s);  // the template's factory made it
    OmSectyBinding bound(*row, *m);
    if (row->state() != PersistAttrSecty::CLEAN && row->state() != PersistAttrSecty::MODIFIED)
        return false;
    if (p >= t->super_dict.num_elems()) return false;
    return read(*row, p);
}

}  // namespace

bool ObjMethMOC::value_in_memory(LocalMOI& moi, const AttributeInfo& info,
                                 Asn1Value& out) const {
    return with_loaded_row(*this, moi, info, [&](const PersistAttrSecty& row, uint32_t p) {
        out = row.value_at(p);
        return true;
    });
}

bool ObjMethMOC::octets_in_memory(LocalMOI& moi, const AttributeInfo& info,
                                  const unsigned char*& encoding, unsigned long& size) const {
    return with_loaded_row(*this, moi, info, [&](const PersistAttrSecty& row, uint32_t p) {
        return row.octets_at(p, encoding, size);
    });
}

namespace {

// What a children look-up knows of one class of its stored children (one entry per
// distinct class and implementation bytes of the rows it reads).
struct StoredChildClass {
    std::string cls_bytes, impl_bytes;  // the row's encodings of both
    bool decoded = false;               // both read as object identifiers
    Oid cls, impl;
    ManagedObjectClass* moc = nullptr;
    bool pageable = false;
    // Whether a filter can judge its instances from their stored rows: values all read
    // from rows, secretaries that answer at once, instances the persist-instance
    // secretary renews (numbered by their key); see ObjMethMOC::renew_instance.
    ObjMethMOC* screenable = nullptr;
    // The first persist-attr row of the class: its page orders the screen's reads.
    const AttrSectyTmpl* first_row = nullptr;
};

// The value whose encoding `d` holds (empty for none), copied out of the caller's bytes;
// false with the error pending when it does not decode.
bool stored_value(const BlobDatum& d, Asn1Value& out) {
    out = Asn1Value();
    if (!d.dptr) return true;
    try {
        out = Asn1Value(DataUnit(d.dsize, d.dptr));
        return true;
    } catch (ExceptionType* e) {
        pobj_raise(e);
        return false;
    }
}

StoredChildClass make_child_class(const BlobDatum& c, const BlobDatum& i) {
    StoredChildClass k;
    k.cls_bytes.assign(reinterpret_cast<const char*>(c.dptr), c.dptr ? c.dsize : 0);
    k.impl_bytes.assign(reinterpret_cast<const char*>(i.dptr), i.dptr ? i.dsize : 0);
    if (!c.dptr || !i.dptr) return k;
    PMIException frame;
    Asn1Value cv, iv;
    k.decoded = stored_value(c, cv) && stored_value(i, iv) && cv.tag() == TAG_OID &&
                iv.tag() == TAG_OID && cv.decode_oid(k.cls) && iv.decode_oid(k.impl) &&
                !frame.get();
    frame.set(nullptr);
    if (!k.decoded) return k;
    k.moc = ManagedObjectClass::find_class(k.cls);
    k.pageable = k.moc && k.moc->is_pageable() != PAGING_OFF;
    auto* cls = dynamic_cast<ObjMethMOC*>(k.moc);
    if (!cls || oamasyntblif::IsAsynSecty(k.cls)) return k;
    if (cls->instance_sectys.empty() ||
        !dynamic_cast<PersistInstanceSecty*>(cls->instance_sectys.front()))
        return k;
    k.screenable = cls;
    if (const AttrSectyTmpl* top = cls->attr_tmpl)
        for (const auto& sub : top->sub)
            if (sub && sub->registry.ns_func == &PersistAttrSecty::new_secty) {
                k.first_row = sub;
                break;
            }
    return k;
}

// The instance number a children row's key names (an octet string of four octets); false
// when it names none.
bool child_number(const BlobDatum& key, uint32_t& number) {
    // The primitive universal OCTET STRING of four octets, as persist_instance_key writes.
    if (!key.dptr || key.dsize != 6 || key.dptr[0] != 0x04 || key.dptr[1] != 4) return false;
    number = get32(key.dptr + 2);
    return true;
}

// Whether the look-up whose screen this is would pass over the stored child numbered
// `number` of class `cls`: its filter is false on the child's stored values.
bool screened_out(const ChildScreen& screen, ObjMethMOC& cls, uint32_t number,
                  BlobBackingStore* store, const AttrSectyTmpl* placed, long order) {
    StoredRows values(cls, number, store, placed, order);
    FilterResult judged = screen.compiled ? screen.compiled->judge(cls, values) : FR_PROCESS;
    if (judged == FR_PROCESS)
        judged = filter_on_stored(screen.filter, cls, values, screen.readable_only);
    return judged == FR_FALSE;
}

}  // namespace

void PersistContainSecty::rule_lookup_children(const Callback& done) {
    // A look-up that passes over children its filter rejects: those are judged from
    // their stored rows and not built; the child set is then read again next time.
    ChildScreen screen;
    bool screening = false;
    if (const ChildScreen* s = running_child_screen(moi().puid())) {
        screen = *s;
        screening = true;
    }
    bool passed_over = false;
    // The rows are read as views of their bytes and what a child is rebuilt from is kept
    // as bytes; the walk ends before anything is judged or rebuilt (both read the stores).
    // A row kept: the encodings of its name and key in `kept_bytes` (one after the other,
    // each where the row holds one), its class, and for a child the filter may judge from
    // its stored rows, its number and the place of its first row.
    struct Kept {
        uint32_t at, size, key_size;  // the name at `at`, the key after it
        uint32_t cls;                 // in `classes`
        uint32_t number = 0;
        bool has_name = false, has_key = false;
        bool screen = false;
        long place = 0;  // among the rows in the order they were added
    };
    std::vector<Kept> kept;
    std::string kept_bytes;
    std::vector<StoredChildClass> classes;
    Type2BlobBackingStore* s = children_bs();
    if (s) {
        PMIException frame;
        DataUnit key2 = persist_instance_key(parent_number());
        const bool known_children = moi().total_children() > 0;
        BlobDatum row;
        if (s->first_sec_row(key2, row)) {
            // Room for every row the walk lists, taken at once (a large walk that grew
            // it step by step would copy it over and over).
            const size_t rows = s->walk_size();
            kept.reserve(rows);
            do {
                BlobDatum v[4];
                uint32_t count = 0;
                if (!row_values(row, v, 4, count)) {
                    // As a row that does not decode ends a walk of decoded rows.
                    OM_FAIL_PROCESS("UnwrapAsn1ValueArray(av, pick)");
                    break;
                }
                if (count == 0) continue;
                Asn1Value ava;
                if (count == 4 && v[2].dptr && known_children && stored_value(v[2], ava) &&
                    moi().child_known(ava)) {
                    oam_debug.print("Already in childset ...\n%s\n", hex_of(key2).c_str());
                    continue;
                }
                Kept k{static_cast<uint32_t>(kept_bytes.size()), 0, 0, 0};
                k.place = s->walk_place();
                if (k.place < 0) k.place = static_cast<long>(kept.size());
                if (count == 4) {
                    auto same = [&](const StoredChildClass& c) {
                        return c.cls_bytes.size() == v[0].dsize &&
                               c.impl_bytes.size() == v[1].dsize &&
                               (v[0].dsize == 0 ||
                                !std::memcmp(c.cls_bytes.data(), v[0].dptr, v[0].dsize)) &&
                               (v[1].dsize == 0 ||
                                !std::memcmp(c.impl_bytes.data(), v[1].dptr, v[1].dsize));
                    };
                    size_t c = 0;
                    while (c < classes.size() && !same(classes[c])) ++c;
                    if (c == classes.size()) classes.push_back(make_child_class(v[0], v[1]));
                    k.cls = static_cast<uint32_t>(c);
                    const StoredChildClass& sc = classes[c];
                    k.screen = screening && sc.decoded && !sc.pageable && sc.screenable &&
                               v[2].dptr && child_number(v[3], k.number);
                } else {
                    k.cls = UINT32_MAX;  // not a children row: reported below
                }
                if (count == 4) {
                    k.has_name = v[2].dptr != nullptr;
                    k.has_key = v[3].dptr != nullptr;
                    k.size = k.has_name ? static_cast<uint32_t>(v[2].dsize) : 0;
                    k.key_size = k.has_key ? static_cast<uint32_t>(v[3].dsize) : 0;
                    if (k.has_name)
                        kept_bytes.append(reinterpret_cast<const char*>(v[2].dptr), v[2].dsize);
                    if (k.has_key)
                        kept_bytes.append(reinterpret_cast<const char*>(v[3].dptr), v[3].dsize);
                    // The names and keys of the other rows as long as the first's.
                    if (kept.empty() && rows > 1)
                        kept_bytes.reserve(kept_bytes.size() * rows + 64);
                }
                kept.push_back(k);
            } while (s->next_sec_row(row));
        }
        frame.set(nullptr);
    }
    // The children the filter may judge, in the order of their first rows in the store,
    // so that rows sharing a page are read together. Those it passes over are marked in a
    // map of bits that stays in the cache, not in `kept`.
    std::vector<bool> rejected(kept.size());
    if (screening) {
        auto* values = dynamic_cast<BlobBackingStore*>(persist_value_store());
        // What the screen needs travels with the order, so that judging in the store's
        // order does not wander over `kept`.
        struct Judged {
            long at;
            uint32_t number, cls, i;
        };
        std::vector<Judged> order;
        order.reserve(kept.size());
        std::string key_bytes;  // kept from child to child
        for (uint32_t i = 0; i < kept.size(); ++i) {
            const Kept& k = kept[i];
            if (!k.screen) continue;
            const AttrSectyTmpl* first = classes[k.cls].first_row;
            long at = -1;  // not known
            if (values && first) {
                persist_attr_key(k.number, first->key, key_bytes);
                at = values->read_order(BlobDatum(
                    reinterpret_cast<const unsigned char*>(key_bytes.data()), key_bytes.size()));
            }
            order.push_back(Judged{at, k.number, k.cls, i});
        }
        // Built in the order of `kept`: sorted by place alone, ties stay in that order.
        std::vector<Judged> room;
        sort_by_number(order, [](const Judged& j) { return j.at; }, room);
        for (const Judged& j : order) {
            PMIException frame;
            bool drop = screened_out(screen, *classes[j.cls].screenable, j.number, values,
                                     classes[j.cls].first_row, j.at);
            frame.set(nullptr);
            if (drop) {
                rejected[j.i] = true;
                passed_over = true;
            }
        }
    }
    // The children are told in the order they were added, however the store read them.
    std::vector<std::pair<long, uint32_t>> told;
    told.reserve(kept.size());
    for (uint32_t i = 0; i < kept.size(); ++i)
        if (!rejected[i]) told.emplace_back(kept[i].place, i);
    {
        std::vector<std::pair<long, uint32_t>> room;
        sort_by_number(told, [](const std::pair<long, uint32_t>& t) { return t.first; }, room);
    }
    for (const auto& [place, i] : told) {
        const Kept& k = kept[i];
        PMIException frame;
        // The row's name and key as the walk found them.
        const auto* at = reinterpret_cast<const unsigned char*>(kept_bytes.data()) + k.at;
        BlobDatum v[4];
        if (k.has_name) v[2] = BlobDatum(at, k.size);
        if (k.has_key) v[3] = BlobDatum(at + k.size, k.key_size);
        const StoredChildClass* sc = k.cls == UINT32_MAX ? nullptr : &classes[k.cls];
        Asn1Value ava, key;
        if (!sc) {
            OM_FAIL_PROCESS("pick.size == 4");
        } else if (!sc->decoded) {
            OM_FAIL_PROCESS("oc.decode_oid(target_oc)");
        } else if (!v[2].dptr) {
            OM_FAIL_PROCESS("pick[2]");
        } else if (!stored_value(v[2], ava) || !stored_value(v[3], key)) {
            // reported below
        } else if (sc->pageable) {
            ObjMethPageIn rec;
            rec.cls = dynamic_cast<LocalMOC*>(sc->moc);
            rec.ava = ava;
            rec.key = key;
            rec.superior = PuidImpl(moi().puid());
            LookupData ld;
            ld.type = LOOKUP_LOCAL;
            ld.ava = rec.ava;
            ld.pagein = &rec;
            frame.set(nullptr);
            done.exec(&ld);
            continue;
        } else {
            LookupData ld;
            if (!reconstitute_child(sc->cls, sc->impl, key, done, ld))
                OM_FAIL_PROCESS(
                    "reconstitute_child(qec->avr[0], qec->avr[1], qec->avr[2], qec->avr[3], cb, "
                    "ldc)");
        }
        if (frame.get()) {
            frame.set(nullptr);
            char text[512] = "";
            char dn[512] = "";
            if (!!ava) ava.print(text, sizeof text, 0);
            moi().fdn().print(dn, sizeof dn, 0);
            oam_error.print("reconstitute failed :AVA%s Parent Fdn:\n%s\n", text, dn);
        }
    }
    if (passed_over) moi().make_child_set_dirty();
    LookupData end;
    end.type = LOOKUP_DONE;
    done.exec(&end);
}

// ---------------------------------------------------------------------------
// PersistInstanceSecty

namespace {
// Writes the children row of a new instance below a listed parent.
bool list_child(ObjMethMOI& m) {
    uint32_t parent = number_of(m.parent());
    if (!persist_lists_children_of(parent)) return true;
    DataUnit key1;
    if (!persist_child_key(parent, m.ava(), key1))
        return om_fail(new InvalidX("Failed \"key1.size <= %u\"", kPersistMaxChildKey));
    Asn1ValueArray row;
    Type2BlobBackingStore* all = persist_children_store();
    if (!all) return OM_FAIL_PROCESS("children_bs()");
    return persist_child_row(m, m.ava(), m.key(), row) &&
           all->store(key1, persist_instance_key(parent), row);
}
// Calls f on every persist-attr secretary of an instance, bound to it: the class's shared
// ones, which keep its row in its block, and any built for the instance alone; false as
// soon as f is.
template <class F>
bool every_row(ObjMethMOI& m, F&& f) {
    for (const AttrSectyTmpl* t : m.cls.attr_state_slots)
        if (auto* p = dynamic_cast<PersistAttrSecty*>(t->shared_built())) {
            OmSectyBinding bound(*p, m);
            if (!f(*p)) return false;
        }
    for (OmSectyRef* r = m._secty_q.fiq(); r; r = m._secty_q.niq(r))
        if (auto* p = dynamic_cast<PersistAttrSecty*>(&r->secty))
            if (!f(*p)) return false;
    return true;
}

// Makes the empty rows of every persist-attr secretary of a new instance.
bool create_rows(ObjMethMOI& m) {
    return every_row(m, [](PersistAttrSecty& p) { return p.create_row(); });
}
std::unordered_map<std::string, PersistInstanceRegistry*>& instance_factories() {
    static auto* t = new std::unordered_map<std::string, PersistInstanceRegistry*>;
    return *t;
}
}  // namespace

bool persist_write_new_rows(ObjMethMOI& m) {
    return every_row(m, [](PersistAttrSecty& p) { return p.write_new_row(); });
}

PersistInstanceRegistry::PersistInstanceRegistry(const Oid& c, const Oid& i, Factory f)
    : cls(c), impl(i), factory(f) {}

PersistInstanceRegistry::~PersistInstanceRegistry() {
    unregister_elem();
}

bool PersistInstanceRegistry::register_elem() {
    auto& t = instance_factories();
    std::string k = oid_impl_key(cls, impl);
    if (t.count(k)) return om_fail(new WouldBlockX);
    t[k] = this;
    return true;
}

bool PersistInstanceRegistry::unregister_elem() {
    auto& t = instance_factories();
    auto it = t.find(oid_impl_key(cls, impl));
    if (it != t.end() && it->second == this) t.erase(it);
    return true;
}

PersistInstanceRegistry* PersistInstanceRegistry::lookup(const Oid& c, const Oid& i) {
    auto& t = instance_factories();
    auto it = t.find(oid_impl_key(c, i));
    return it == t.end() ? nullptr : it->second;
}

PersistInstanceSecty::PersistInstanceSecty(ObjMethMOC& c, const Oid& i,
                                           std::vector<uint32_t> indices)
    : InstanceSecty(c, i, std::move(indices)) {}

InstanceSecty* PersistInstanceSecty::new_secty(ObjMethMOC& cls, const Oid& impl,
                                               std::vector<uint32_t>& indices) {
    auto* s = om_build<PersistInstanceSecty>(cls, impl, indices);
    if (s) cls.persistent_containment = 1;
    return s;
}

BackingStore* PersistInstanceSecty::bs() {
    return persist_instance_store();
}

DataUnit PersistInstanceSecty::bskey(ObjMethMOI* moi) {
    return moi ? persist_instance_key(instance_number(*moi)) : DataUnit();
}

DataUnit PersistInstanceSecty::bskey(const Asn1Value& key) {
    DataUnit du;
    if (!key || key.tag() != TAG_OCTSTR) return DataUnit();
    Asn1Value k = key;
    if (!k.decode_octets(du)) return DataUnit();
    return du;
}

bool PersistInstanceSecty::create_vote(const ObjMethCreate&) {
    return true;
}

bool PersistInstanceSecty::destroy(const Asn1Value&, LocalMOI*) {
    return true;
}

bool PersistInstanceSecty::boot_info(ObjMethMOI* moi, Asn1ValueArray& values) {
    if (!moi) return OM_FAIL_INVALID("moi");
    DataUnit pack;
    {
        PMIException frame;
        if (!moi->object_pkginfo(pack)) OM_FAIL_INVALID("moi->object_pkginfo(pack)");
        if (frame.get() || pack.size() == 0) {
            frame.set(nullptr);
            unsigned char zero = 0;
            pack = DataUnit(1, &zero).copy();
        }
    }
    Asn1ValueArray v;
    if (!v.alloc(5)) return OM_FAIL_PROCESS("pick.alloc(5)");
    DataUnit parent = PuidImpl(moi->parent()).value();
    if (!v[0].encode_int(TAG_INT, long(instance_number(*moi))) ||
        !v[2].encode_oid(TAG_OID, moi->nb()) ||
        !v[3].encode_bits(TAG_BITSTR, pack, 8 * pack.size()) ||
        !v[4].encode_octets(TAG_OCTSTR, parent))
        return OM_FAIL_INVALID("bsvalue(moi, k, pick)");
    v[1] = moi->ava().copy();
    values = v;
    return true;
}

ObjMethMOI* PersistInstanceSecty::new_moi(const ObjMethMOC& k, const Asn1Value& fdn,
                                          const Asn1Value& ava, const Puid& parent, const Oid& nb,
                                          const DataUnit& packages, const Puid& identity,
                                          LookupData& ld) {
    ObjMethMOI* m = nullptr;
    PMIException frame;
    if (PersistInstanceRegistry* r = PersistInstanceRegistry::lookup(k.cls(), k.impl()))
        m = r->factory(k, fdn, ava, parent, nb, k, packages, identity);
    else
        m = new (std::nothrow) ObjMethMOI(k, fdn, ava, parent, nb, k, packages, identity);
    if (!m && !frame.get()) OM_FAIL_INVALID("moi");
    if (frame.get()) {
        delete m;
        om_pass_on(frame);
        return nullptr;
    }
    ld.type = LOOKUP_LOCAL;
    ld.ava = m->ava();  // the superior's entry shares the instance's own copy of the name
    m->init_moh(ld.local);
    Asn1Value key;
    DataUnit b = bskey(m);
    key.encode_octets(TAG_OCTSTR, b);
    m->set_key(key);
    return m;
}

ObjMethMOI* PersistInstanceSecty::new_instance(const ObjMethCreate& cr, LookupData& ld) {
    DataUnit pack;
    if (cr.params && !cr.params->pack_status.empty()) {
        std::string p(cr.params->pack_status.size(), '\0');
        for (size_t i = 0; i < p.size(); ++i) p[i] = cr.params->pack_status[i] == 2 ? 1 : 0;
        pack = DataUnit(p.size(), reinterpret_cast<const unsigned char*>(p.data())).copy();
    }
    DataUnit canon;
    if (!cls.canon_pkginfo(pack, canon)) {
        OM_FAIL_INVALID("moc->canon_pkginfo(pack, canon)");
        return nullptr;
    }
    ObjMethMOI* m = nullptr;
    {
        PMIException frame;
        m = new_moi(cls, cr.fdn, cr.ava, cr.superior, cr.nb, canon, PuidImpl(), ld);
        if (m && !frame.get() && !create_vote(cr)) om_fail(new ResourceLimX);
        if (frame.get()) {
            ld.type = LOOKUP_ERROR;
            delete m;
            om_pass_on(frame);
            return nullptr;
        }
    }
    bool stored = false;
    ExceptionType* why = nullptr;
    {
        PMIException frame;
        Asn1ValueArray record;
        BackingStore* s = bs();
        stored = boot_info(m, record) && s && s->store(bskey(m), record) &&
                 create_rows(*m) && list_child(*m);
        if (!stored && frame.get() && frame.get()->type() != NoException)
            why = frame.get()->copy();
        frame.set(nullptr);
    }
    if (!stored) {
        ld.type = LOOKUP_ERROR;
        m->set_del_type(DEL_MEMORY);
        delete m;
        // The create fails with the stores' reason (its transaction takes back what was
        // written): an instance the stores do not keep must not be made in memory by
        // another secretary, answered and then lost at the next start.
        om_fail(why ? why : new ProcessFailX("the stores cannot keep the new object"));
        return nullptr;
    }
    // A new instance has no stored children (instance numbers are never handed out
    // twice): unless a secretary of another kind answers for children, a walk of its
    // children needs no scan of the children rows.
    bool only_stored_children = true;
    for (ContainSecty* c : m->_contain)
        if (typeid(*c) != typeid(PersistContainSecty) && typeid(*c) != typeid(ContainSecty))
            only_stored_children = false;
    if (only_stored_children) m->children_in_memory();
    return m;
}

ObjMethMOI* PersistInstanceSecty::renew_instance(const Asn1Value& key, const Puid& parent,
                                                 LookupData& ld) {
    DataUnit k = bskey(key);
    Asn1ValueArray row;
    bool fetched = false;
    {
        PMIException frame;
        BackingStore* s = bs();
        fetched = k.size() && s && s->fetch(k, row);
        frame.set(nullptr);
    }
    if (!fetched) {
        oam_error.print("renew: fetch fails ...\n");
        return nullptr;
    }
    PersistInstanceRecord rec;
    int bad = persist_decode_instance_record(row, rec);
    if (bad == 1) oam_debug.print("renew: pick.size < 5");
    if (bad) return nullptr;

    Asn1Value fdn;
    {
        PMIException frame;
        LocalMOIUnid pu(rec.parent);
        MOIHandle h(LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, pu.number)));
        ManagedObjectInstance* p = h.oi();
        if (!p) {
            OM_FAIL_PROCESS("h.oi()");
        } else {
            Asn1Value rdn;
            fdn = p->fdn().copy();
            if (!rdn.start_construct(TAG_SET, 0))
                OM_FAIL_PROCESS("rdn.start_construct(TAG_SET)");
            else if (!rdn.add_component(rec.ava))
                OM_FAIL_PROCESS("rdn.add_component(ava)");
            else if (!!fdn && !fdn.add_component(rdn))
                OM_FAIL_PROCESS("fdn.add_component(rdn)");
        }
        if (frame.get()) {
            frame.set(nullptr);
            return nullptr;
        }
    }
    oam_debug.print("Renewing unid %u ...\n", rec.number);
    ObjMethMOI* m = nullptr;
    {
        PMIException frame;
        m = new_moi(cls, fdn, rec.ava, parent, rec.nb, rec.packages,
                    LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, rec.number)), ld);
        frame.set(nullptr);
    }
    ld.renewed = true;
    return m;
}

bool PersistInstanceSecty::delete_instance(LocalMOI* moi, DeleteReqXact*, DeleteType) {
    if (!moi) return OM_FAIL_INVALID("moi");
    if (!destroy(moi->fdn(), moi)) {
        if (!om_error_current()) om_fail(new ResourceLimX);
        return false;
    }
    DataUnit k = bskey(moi->key());
    BackingStore* s = bs();
    if (!s || !k.size() || !s->destroy(k)) return OM_FAIL_PROCESS("bs()->destroy(key)");
    uint32_t parent = number_of(moi->parent());
    if (persist_lists_children_of(parent)) {
        DataUnit key1;
        Type2BlobBackingStore* c = persist_children_store();
        if (!persist_child_key(parent, moi->ava(), key1) || !c || !c->destroy(key1))
            return OM_FAIL_PROCESS("children_bs()->destroy(key1)");
    }
    return true;
}
