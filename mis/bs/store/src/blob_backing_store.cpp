// Blob backing stores, the registry of back ends and the wrapping of value arrays.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mis/BlobBackingStore.h"
#include "mis/PxactLog.h"
#include "mis/mis_cat.h"
#include "pmi/Debug.h"
#include "pmi/PMIException.h"

// Stores arrays of values as single encoded rows. Writing goes through put, which wraps the array
// in a SEQUENCE and passes the bytes to the BlobDB of the chosen back end; reading goes through
// read_back, which decodes a whole row, or through fetch_at and row_values, which step over the
// encoding and return views of its bytes. Back ends register themselves in a linked list that the
// constructor searches by name. A store that did not open has a null db_, which the operations
// test before use.
Debug bsblob_error("bsblob_error", 0, stderr);
Debug bsblob_trace("bsblob_trace", 0, stdout);
// Damage and refused store folders: on from the start, for the operator.
Debug store_error("store_error", 1, stderr);

namespace {

// Marks an empty value inside a row, and kBoxTag wraps a value whose own tag is one of these two.
// Both numbers are part of the stored format: changing them would make existing rows read
// differently.
constexpr Asn1Tag kEmptyTag(CLASS_PRIV, 29);
constexpr Asn1Tag kBoxTag(CLASS_PRIV, 30);

// Initialised at compile time, so static back-end objects in other source files can register
// whatever order their constructors run in.
BlobBackingStoreIntf* registry_head = nullptr;  // registration order via next

std::string& pagefile_dir() {
    static auto* d = new std::string();
    return *d;
}

#define RAISE_PF(expr) \
    pobj_raise(new ProcessFailX("Failed \"" expr "\" in %s line %d", __FILE__, __LINE__))

// Runs `fn`; an exception of the family thrown inside becomes the pending error.
template <class F>
bool guarded(F fn) {
    // Only exceptions thrown as ExceptionType pointers are turned into the pending error; others
    // pass through to the caller.
    try {
        return fn();
    } catch (ExceptionType* e) {
        pobj_raise(e);
        return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Registry

BlobBackingStoreIntf::BlobBackingStoreIntf(const char* n, CreateFn fn)
    : name(DataUnit(std::strlen(n) + 1, reinterpret_cast<const unsigned char*>(n)).copy()),
      create(fn) {
    // Kept as a singly linked list through `next`, in registration order.
    next = nullptr;
    // The new entry goes at the end of the list, so of two back ends with the same name lookup
    // finds the one registered first. The name is stored with its terminating zero, which the
    // strcmp there relies on.
    prev = nullptr;
    BlobBackingStoreIntf** p = &registry_head;
    while (*p) p = reinterpret_cast<BlobBackingStoreIntf**>(&(*p)->next);
    *p = this;
}

// Walks the links themselves rather than the entries, so removing the head needs no special case;
// an entry that is not in the list is left alone.
BlobBackingStoreIntf::~BlobBackingStoreIntf() {
    BlobBackingStoreIntf** p = &registry_head;
    while (*p && *p != this) p = reinterpret_cast<BlobBackingStoreIntf**>(&(*p)->next);
    if (*p) *p = static_cast<BlobBackingStoreIntf*>(next);
}

BlobBackingStoreIntf* BlobBackingStoreIntf::lookup(const char* n) {
    if (!n) return nullptr;
    for (BlobBackingStoreIntf* i = registry_head; i;
         i = static_cast<BlobBackingStoreIntf*>(i->next))
        if (std::strcmp(reinterpret_cast<const char*>(static_cast<const unsigned char*>(i->name)),
                        n) == 0)
            return i;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Wrapping

bool WrapAsn1ValueArray(const Asn1ValueArray& pick, Asn1Value& av) {
    return guarded([&] {
        if (!av.start_construct(TAG_SEQ, 0)) {
            pobj_raise(new ResourceLimX());
            return false;
        }
        // The values 5, empty, 7 become 30 08 02 01 05 DD 00 02 01 07: the integers go in as they
        // are, and the empty one as a marker without contents, so positions are kept.
        for (uint32_t i = 0; i < pick.size; ++i) {
            const Asn1Value& el = pick[i];
            bool ok;
            if (!el) {
                Asn1Value empty(kEmptyTag, 0, DataUnit());
                ok = av.add_component(empty);
            } else if (el.tag() == kEmptyTag || el.tag() == kBoxTag) {
                // Without the box, a value that carries the marker's tag would read back as empty,
                // and one with the box's tag would be unwrapped by mistake.
                Asn1Value box;
                ok = box.start_construct(kBoxTag, 0) && box.add_component(el) &&
                     av.add_component(box);
            } else {
                ok = av.add_component(el);
            }
            if (!ok) {
                pobj_raise(new ResourceLimX());
                return false;
            }
        }
        return true;
    });
}

// Reverses WrapAsn1ValueArray. The result is built in `out` and assigned at the end, so a row that
// fails to decode leaves the caller's array as it was.
bool UnwrapAsn1ValueArray(const Asn1Value& av, Asn1ValueArray& pick) {
    return guarded([&] {
        if (!av) {
            RAISE_PF("av");
            return false;
        }
        if (av.tag() != TAG_SEQ || !av.constructed()) {
            RAISE_PF("av.tag() == TAG_SEQ");
            return false;
        }
        unsigned long n = av.num_comps();
        Asn1ValueArray out(n);
        Asn1Value comp;
        av.first_component(comp);
        for (unsigned long i = 0; i < n; ++i) {
            if (!comp) {
                RAISE_PF("comp");
                return false;
            }
            if (comp.tag() == kBoxTag) {
                if (!comp.constructed()) {
                    RAISE_PF("comp");
                    return false;
                }
                Asn1Value inner;
                comp.first_component(inner);
                out[i] = inner;
            } else if (comp.tag() != kEmptyTag) {
                // For the empty marker neither branch runs, and out[i] keeps its default, an empty
                // value.
                out[i] = comp;
            }
            Asn1Value next;
            av.next_component(comp, next);
            comp = next;
        }
        // A component left over after n steps means the count and the contents disagree, so the
        // row is refused.
        if (comp) {
            RAISE_PF("!comp");
            return false;
        }
        pick = out;
        return true;
    });
}

// ---------------------------------------------------------------------------
// Stores

bool bs_report_failure(const std::string& text) {
    store_error.print("%s\n", text.c_str());
    pobj_raise(new ProcessFailX("%s", text.c_str()));
    return false;
}

namespace {

// Gives "/a" for "/a/b", "/" for "/b" and "." for a bare "b", so there is always a folder to
// claim.
std::string dir_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void BlobBackingStore::set_pagefile_dir(const char* dir) {
    // Null counts as empty, and an empty setting makes the constructor fall back to
    // VX_PAGEFILE_DIR. Stores already open keep the path they were given.
    pagefile_dir() = dir ? dir : "";
    // The transactions keep their run identity and decisions in the same folder.
    PxactLog::set_folder(pagefile_dir());
}

BlobBackingStore::BlobBackingStore(const char* name, int first, int second, const char* type)
    : db_(nullptr), intf_(nullptr) {
    const char* chosen = type;
    // Only the exact word "DEFAULT" consults the environment, and an empty variable counts as
    // unset. A null type is not a default: lookup finds nothing for it.
    if (type && std::strcmp(type, "DEFAULT") == 0) {
        const char* env = std::getenv("VX_DB_SERVER_TYPE");
        chosen = env && *env ? env : "DBM";
    }
    BlobBackingStoreIntf* intf = BlobBackingStoreIntf::lookup(chosen);
    // An unknown back end ends the process, unlike a store that cannot be opened, which is only
    // reported and left unusable.
    if (!intf) {
        bsblob_error.print(vx_mis_cat_text(110), type ? type : "(null)");
        std::fprintf(stderr, vx_mis_cat_text(110), type ? type : "(null)");
        std::abort();
    }
    std::string path;
    // A name starting with a slash is used as it stands. Others go under the directory set by
    // set_pagefile_dir, then VX_PAGEFILE_DIR, then ".": "vx_object" with "/data" gives
    // "/data/vx_object".
    if (name && name[0] == '/') {
        path = name;
    } else {
        std::string dir = pagefile_dir();
        if (dir.empty()) {
            const char* env = std::getenv("VX_PAGEFILE_DIR");
            dir = env && *env ? env : ".";
        }
        path = dir + "/" + (name ? name : "");
    }
    intf_ = intf;
    // Up to 1023 characters are accepted. A longer path returns before a folder is claimed, so the
    // destructor has nothing to release.
    if (path.size() > 1023) {
        bsblob_error.print(vx_mis_cat_text(111), path.c_str());
        return;
    }
    // The folder stays this process's while the store is open: another process
    // recovering it would roll back this one's open transactions.
    std::string why;
    if (!PxactLog::open_store(dir_of(path), folder_, &why)) {
        store_error.print("can't open the store %s: %s\n", path.c_str(), why.c_str());
        bsblob_error.print(vx_mis_cat_text(111), path.c_str());
        return;
    }
    // The path is a local string, so its pointer is good only until the constructor returns. The
    // folder is claimed before this call because the back end may start recovering files in it.
    db_ = intf->create(path.data(), first, second, *this);
    if (!db_) {
        bsblob_error.print(vx_mis_cat_text(111), path.c_str());
        PxactLog::close_store(folder_);
        // Emptied so that the destructor does not release the folder a second time.
        folder_.clear();
    }
}

BlobBackingStore::~BlobBackingStore() {
    // The back end goes first, while the folder is still claimed; releasing the folder earlier
    // would let another process in while this one may still be using its files.
    delete db_;
    if (!folder_.empty()) PxactLog::close_store(folder_);
}

// The common path of create and both store methods: encode, then hand over. A null key2 selects
// the back end's single-key store, and a negative result from it counts as failure.
bool BlobBackingStore::put(const DataUnit& key, const DataUnit* key2, Asn1ValueArray& pick,
                           int replace) const {
    if (!db_) return false;
    Asn1Value av;
    if (!WrapAsn1ValueArray(pick, av)) {
        RAISE_PF("WrapAsn1ValueArray(pick, av)");
        return false;
    }
    // BlobDatum only borrows memory, so `bytes` has to stay alive until the back end's store call
    // has returned.
    DataUnit bytes;
    if (!guarded([&] {
            bytes = av;
            return true;
        }))
        return false;
    int rv = key2 ? db_->store(BlobDatum(key), BlobDatum(*key2), BlobDatum(bytes), replace)
                  : db_->store(BlobDatum(key), BlobDatum(bytes), replace);
    return rv >= 0;
}

bool BlobBackingStore::create(const DataUnit& key, Asn1ValueArray& pick) const {
    return put(key, nullptr, pick, 0);
}

bool BlobBackingStore::store(const DataUnit& key, Asn1ValueArray& pick) const {
    return put(key, nullptr, pick, 1);
}

// Turns what a back end returned into values. A null row is always an error here: a failure text
// from the back end is reported to the operator, while a plain absence raises only ProcessFailX.
// The end of a next_sec_key walk therefore raises as well.
bool BlobBackingStore::read_back(BlobDatum val, Asn1ValueArray& pick) const {
    if (!val.dptr) {
        std::string why = db_ ? db_->failure() : "";
        if (!why.empty()) return bs_report_failure(why);
        RAISE_PF("val");
        return false;
    }
    DataUnit bytes(val.dsize, val.dptr);  // a private copy: the back end reuses its buffer
    bool ok = guarded([&] {
        Asn1Value av(bytes);
        return UnwrapAsn1ValueArray(av, pick);
    });
    if (!ok) RAISE_PF("UnwrapAsn1ValueArray(av, pick)");
    return ok;
}

bool BlobBackingStore::fetch(const DataUnit& key, Asn1ValueArray& pick) const {
    return read_back(db_ ? db_->fetch(BlobDatum(key)) : BlobDatum(), pick);
}

namespace {

// One element of a row's encoding: its tag and where its contents lie. Definite
// lengths only, as rows are written.
struct Tlv {
    // The top two bits of the first header byte; is_tag compares them with the class of an
    // Asn1Tag.
    unsigned char tclass = 0;
    bool constructed = false;
    unsigned long number = 0;
    const unsigned char* start = nullptr;  // the element, its header included
    const unsigned char* contents = nullptr;
    const unsigned char* end = nullptr;  // after the element
};

// Reads one header at p and checks that the whole element ends by `limit`. For 30 08 it gives
// class 0, constructed, number 16 and 8 bytes of contents. False means the header is cut short,
// unsupported or claims too much, and t may then be partly filled.
bool read_tlv(const unsigned char* p, const unsigned char* limit, Tlv& t) {
    if (p >= limit) return false;
    t.start = p;
    unsigned char b = *p++;
    t.tclass = b >> 6;
    t.constructed = (b & 0x20) != 0;
    t.number = b & 0x1f;
    // All five low bits set means the number follows in 7-bit groups, the high bit marking that
    // more come: 81 01 gives 1 * 128 + 1 = 129. At most four groups are taken, so the number stays
    // within 28 bits.
    if (t.number == 0x1f) {
        t.number = 0;
        for (int i = 0;; ++i) {
            if (p >= limit || i == 4) return false;
            b = *p++;
            t.number = t.number << 7 | (b & 0x7f);
            if (!(b & 0x80)) break;
        }
    }
    if (p >= limit) return false;
    b = *p++;
    unsigned long len = b;
    // With the high bit set, the low bits say how many length bytes follow: 82 01 00 means two
    // bytes, giving 256. Without it the byte is the length itself, up to 127.
    if (b & 0x80) {
        int k = b & 0x7f;
        if (k == 0 || k > 4) return false;  // indefinite, or longer than any row
        len = 0;
        for (int i = 0; i < k; ++i) {
            if (p >= limit) return false;
            len = len << 8 | *p++;
        }
    }
    // Compared with the bytes remaining, rather than by computing p + len first, which could point
    // outside the buffer.
    if (len > static_cast<unsigned long>(limit - p)) return false;
    t.contents = p;
    t.end = p + len;
    return true;
}

bool is_tag(const Tlv& t, const Asn1Tag& tag) {
    return t.tclass == static_cast<unsigned char>(tag.tclass) && t.number == tag.value;
}

// The value an element of a row holds: the element itself, the one in its box, or none
// (the element marking an empty value: null out). False when a box does not read.
bool element_value(const Tlv& el, BlobDatum& out) {
    out = BlobDatum();
    if (is_tag(el, kEmptyTag)) return true;
    Tlv at = el;
    if (is_tag(el, kBoxTag)) {
        // The inner element is read within the box's own end, so its length cannot reach into the
        // next element of the row.
        if (!el.constructed || !read_tlv(el.contents, el.end, at)) return false;
    }
    // The view begins at the header, so it is a complete encoding that can be decoded by itself.
    out = BlobDatum(at.start, static_cast<unsigned long>(at.end - at.start));
    return true;
}

// The elements of a row's encoding, each handed to `each(index, element)` until it
// returns false; their number in `count`. False when the bytes do not read as a row.
template <class Each>
bool walk_row(BlobDatum val, uint32_t& count, Each each) {
    count = 0;
    if (!val.dptr) return false;
    const unsigned char* limit = val.dptr + val.dsize;
    Tlv row;
    // The outer SEQUENCE must fill the datum exactly; trailing bytes make it unreadable as a row.
    if (!read_tlv(val.dptr, limit, row) || row.end != limit || !row.constructed ||
        row.tclass != 0 || row.number != TAG_SEQ.value)
        return false;
    bool more = true;
    for (const unsigned char* p = row.contents; p < row.end; ++count) {
        Tlv c;
        if (!read_tlv(p, row.end, c)) return false;
        // Once the callback declines, it is not called again, but the loop goes on: the count must
        // cover the whole row, and damage behind the wanted element must still be noticed.
        if (more && !each(count, c)) more = false;
        p = c.end;
    }
    return true;
}

}  // namespace

bool row_values(BlobDatum row, BlobDatum* values, uint32_t max, uint32_t& count) {
    bool ok = true;
    return walk_row(row, count,
                    [&](uint32_t i, const Tlv& c) {
                        // element_value stands before `&& ok` so that it runs, and sets values[i],
                        // even after an earlier element failed. With max 2 and a row of five, two
                        // entries are written and count is 5; entries beyond the row's end are not
                        // touched.
                        if (i < max) ok = element_value(c, values[i]) && ok;
                        return true;
                    }) &&
           ok;
}

bool BlobBackingStore::fetch_at(const DataUnit& key, uint32_t position, uint32_t& count,
                                BlobDatum& out) const {
    return fetch_at(BlobDatum(key), position, count, out);
}

bool BlobBackingStore::fetch_at(const BlobDatum& key, uint32_t position, uint32_t& count,
                                BlobDatum& out) const {
    // A negative order means that the caller has none, and selects the plain fetch_view.
    return fetch_at(key, -1, position, count, out);
}

// The other overloads end up here. A position beyond the row is no failure: asking for position 5
// in a row of three returns true with count 3 and an empty view.
bool BlobBackingStore::fetch_at(const BlobDatum& key, long order, uint32_t position,
                                uint32_t& count, BlobDatum& out) const {
    out = BlobDatum();
    if (!db_) return false;
    Tlv at;
    bool found = false;
    const BlobDatum row = order < 0 ? db_->fetch_view(key) : db_->fetch_view(key, order);
    if (!walk_row(row, count, [&](uint32_t i, const Tlv& c) {
            if (i != position) return true;
            at = c;
            found = true;
            return false;
        }))
        return false;
    // `at` holds pointers into the back end's row, so the view must be used before the next call
    // on the store.
    return !found || element_value(at, out);
}

bool BlobBackingStore::fetch_at(const DataUnit& key, uint32_t position, uint32_t& count,
                                Asn1Value& out) const {
    BlobDatum v;
    if (!fetch_at(key, position, count, v)) return false;
    out = Asn1Value();
    // A null view stands for an empty value or a position past the end; both give an empty
    // Asn1Value and success, and count tells them apart.
    if (!v.dptr) return true;
    return guarded([&] {
        out = Asn1Value(DataUnit(v.dsize, v.dptr));
        return true;
    });
}

bool BlobBackingStore::destroy(const DataUnit& key) const {
    return db_ && db_->destroy(BlobDatum(key)) >= 0;
}

// An absent row gives false with nothing raised, unlike fetch. For a damaged one the result is
// true and an error is raised too, so callers may meet both together.
bool BlobBackingStore::probe(const DataUnit& key) const {
    if (!db_) return false;
    if (db_->fetch(BlobDatum(key)).dptr) return true;
    // A damaged row is there all the same: it is reported, and its key stays taken.
    std::string why = db_->failure();
    if (why.empty()) return false;
    bs_report_failure(why);
    return true;
}

// A store that did not open votes no and cannot commit, whereas abort and prepare_durably succeed
// for it because it holds no work.
bool BlobBackingStore::precommit(const DataUnit& xid) const {
    return db_ && db_->precommit(xid);
}
bool BlobBackingStore::commit(const DataUnit& xid) const {
    return db_ && db_->commit(xid);
}
bool BlobBackingStore::abort(const DataUnit& xid) const {
    return !db_ || db_->abort(xid);
}
void BlobBackingStore::durable_parts(const DataUnit& xid, std::vector<std::string>& parts) const {
    if (db_) db_->durable_parts(xid, parts);
}

bool BlobBackingStore::prepare_durably(const DataUnit& xid) const {
    return !db_ || db_->prepare_durably(xid);
}

bool BlobBackingStore::set_bs_context(const DataUnit& name) {
    // The shared manager comes first: if the context refuses this store, the back end is never
    // told of the name and keeps its former setting.
    if (!db_ || !set_xact_impl(name)) return false;
    db_->set_bs_context(name);
    return true;
}

bool BlobBackingStore::set_xact_mode(XACT_MODE mode) {
    return db_ && db_->set_xact_mode(mode);
}

Type2BlobBackingStore::Type2BlobBackingStore(const char* name, const char* type)
    : BlobBackingStore(name, 1, 0, type) {}

// Passes the second key along and replace 1, as the single-key store does. The using declaration
// in the class keeps that other overload visible.
bool Type2BlobBackingStore::store(const DataUnit& key, const DataUnit& key2,
                                  Asn1ValueArray& pick) const {
    return put(key, &key2, pick, 1);
}

bool Type2BlobBackingStore::destroy_keyval(const DataUnit& key2) const {
    return db_ && db_->destroy_keyval(BlobDatum(key2)) >= 0;
}

bool Type2BlobBackingStore::row_exists(const DataUnit& key2) const {
    return db_ && db_->rowExists(BlobDatum(key2));
}

// Starts a walk over the rows of key2 and returns the first. The position is kept in the back end,
// not here, so next_sec_key goes on with the walk begun last.
bool Type2BlobBackingStore::fetch_sec_key(const DataUnit& key2, Asn1ValueArray& pick) const {
    return read_back(db_ ? db_->firstkeyval(BlobDatum(key2)) : BlobDatum(), pick);
}

bool Type2BlobBackingStore::next_sec_key(Asn1ValueArray& pick) const {
    return read_back(db_ ? db_->nextkeyval() : BlobDatum(), pick);
}

namespace {
// A row a walk handed out, or its end (false), or a failure (false, raised).
bool walked(BlobDB* db, BlobDatum val, BlobDatum& row) {
    // Set before the test, so at the end of a walk the caller's row is null and not a leftover of
    // the previous step.
    row = val;
    if (val.dptr) return true;
    std::string why = db ? db->failure() : "";
    if (!why.empty()) return bs_report_failure(why);
    return false;
}
}  // namespace

// Same rows as fetch_sec_key but possibly in another order, and undecoded. Here the end of the
// walk is a plain false with nothing raised, so a caller tells it from damage by the pending
// error.
bool Type2BlobBackingStore::first_sec_row(const DataUnit& key2, BlobDatum& row) const {
    return walked(db_, db_ ? db_->firstkeyval_in_file_order(BlobDatum(key2)) : BlobDatum(), row);
}

bool Type2BlobBackingStore::next_sec_row(BlobDatum& row) const {
    return walked(db_, db_ ? db_->nextkeyval() : BlobDatum(), row);
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef RAISE_PF
