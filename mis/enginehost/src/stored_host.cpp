// The engine host's stored objects: loading the performance module, renewing the
// objects stored below the system and printing the stores.
#include "stored_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mis/AvaKey.h"
#include "mis/BlobBackingStore.h"
#include "mis/ChildSet.h"
#include "mis/ObjMethMOC.h"
#include "mis/Persist.h"
#include "mis/Pxact.h"
#include "mis/VxPerf.h"
#include "vx_perf_definitions.h"
#include "pmi/PMIException.h"

const char* const kPerfPersistentClass = "1.3.6.1.4.1.32473.2.2.2.1.3.9";
const char* const kPerfVolatileClass = "1.3.6.1.4.1.32473.2.2.2.1.3.8";
const char* const kPerfIdAttr = "1.3.6.1.4.1.32473.2.2.2.1.7.101";
const char* const kPerfSingleAttr = "1.3.6.1.4.1.32473.2.2.2.1.7.102";
const char* const kPerfMultiAttr = "1.3.6.1.4.1.32473.2.2.2.1.7.103";
const char* const kPerfAction = "1.3.6.1.4.1.32473.2.2.2.1.9.1";
const char* const kPerfSystemBinding = "1.3.6.1.4.1.32473.2.2.2.1.6.8";
const char* const kPerfBaseBinding = "1.3.6.1.4.1.32473.2.2.2.1.6.9";

namespace {

std::string reason(PMIException& frame) {
    const ExceptionType* e = frame.get();
    return e && e->type() != NoException ? e->reason() : "no reason given";
}

std::string hex(const unsigned char* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

uint32_t be32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The keys of a store, collected before any row is read (reading moves the scan). False,
// with the reason, when the walk could not read the whole store (a damaged page).
bool keys_of(BackingStore* bs, std::vector<DataUnit>& keys, std::string& why) {
    keys.clear();
    auto* b = dynamic_cast<BlobBackingStore*>(bs);
    BlobDB* db = b ? b->get_BlobDB() : nullptr;
    if (!db) return true;
    PMIException frame;
    for (BlobDatum k = db->firstkey(); k.dptr; k = db->nextkey())
        keys.push_back(DataUnit(k.dsize, static_cast<const unsigned char*>(k.dptr)).copy());
    if (frame.get() && frame.get()->type() != NoException) {
        why = frame.get()->reason();
        frame.set(nullptr);
        return false;
    }
    return true;
}

// A stored value as text: strings as they stand, anything else as "#<tag> <hex>".
std::string text_of(const Asn1Value& v) {
    if (!v) return "-";
    DataUnit d;
    Asn1Value c = v;
    if (!v.constructed() && c.decode_octets(d)) {
        const unsigned char* p = d;
        std::string s = p ? std::string(reinterpret_cast<const char*>(p), d.size()) : "";
        bool plain = std::all_of(s.begin(), s.end(),
                                 [](char ch) { return ch > ' ' && ch < 127 && ch != '|'; });
        if (plain) return s;
        return "#" + hex(p, d.size());
    }
    return "#?";
}

// The naming value of an AVA (SEQUENCE { id, value }).
std::string name_of(const Asn1Value& ava) {
    Asn1Value id, val;
    if (!ava || !ava.first_component(id) || !ava.next_component(id, val)) return "?";
    return text_of(val);
}

}  // namespace

namespace {

// The name of stored object `number` below the system, read from its values (the
// performance classes keep their naming attribute as the first value of package 1).
bool name_from_values(uint32_t number, Asn1Value& ava) {
    BackingStore* values = persist_value_store();
    Asn1ValueArray row;
    PMIException frame;
    Asn1Value id;
    bool ok = values && values->fetch(persist_attr_key(number, {1}), row) && row.size >= 1 &&
              row[0] && ava.start_construct(TAG_SEQ, 0) &&
              id.encode_oid(TAG_OID, Oid(kPerfIdAttr)) && ava.add_component(id) &&
              ava.add_component(row[0]);
    frame.set(nullptr);
    return ok;
}

// Keeps the name of a stored object whose record cannot be read taken. Below a stored
// object its children row keeps it (a look-up finds the row and answers
// processingFailure); below the system the name is read from the object's values. False
// when the name cannot be told: the server must not start and give it away.
bool hold_damaged(OamTree& tree, const DataUnit& key, const std::string& damage,
                  std::string& why) {
    uint32_t number = key.size() == 4 ? be32(key) : 0;
    if (BackingStore* children = persist_children_store()) {
        std::vector<DataUnit> keys;
        if (!keys_of(children, keys, why)) {
            why = "the children store: " + why;
            return false;
        }
        PMIException frame;
        uint32_t system = LocalMOIUnid(PuidImpl(tree.system->puid()).value()).number;
        for (const DataUnit& k : keys) {
            Asn1ValueArray row;
            PersistChildRow r;
            DataUnit named;
            if (k.size() > 4 && children->fetch(k, row) && persist_decode_child_row(row, r) &&
                r.key.decode_octets(named) && named.size() == 4 && be32(named) == number) {
                // The system's children rows are the host's own listing: the system
                // answers look-ups from memory, so the name is held there.
                if (be32(k) == system)
                    tree.system->hold_damaged_name(r.ava, "stored object " +
                                                              std::to_string(number) + " (" +
                                                              name_of(r.ava) +
                                                              ") is damaged: " + damage);
                return true;
            }
            frame.set(nullptr);
        }
    }
    Asn1Value ava;
    if (!name_from_values(number, ava)) {
        why = "stored object " + std::to_string(number) + " is damaged (" + damage +
              ") and its name cannot be told; restore the stores or remove its record";
        return false;
    }
    tree.system->hold_damaged_name(ava, "stored object " + std::to_string(number) + " (" +
                                             name_of(ava) + ") is damaged: " + damage);
    return true;
}

// One BER header at p (at most end): the tag byte, the content's length and where the
// content starts. False for what this quick reading does not take (a tag of several
// bytes, an indefinite length, a length past the end): the caller then decodes the
// record in full.
bool ber_header(const unsigned char*& p, const unsigned char* end, unsigned char& tag,
                size_t& len) {
    if (end - p < 2 || (p[0] & 0x1f) == 0x1f) return false;
    tag = p[0];
    unsigned char l = p[1];
    p += 2;
    if (l < 0x80) {
        len = l;
    } else {
        size_t n = l & 0x7f;
        if (n == 0 || n > 4 || size_t(end - p) < n) return false;
        len = 0;
        for (size_t i = 0; i < n; ++i) len = len << 8 | *p++;
    }
    return len <= size_t(end - p);
}

// The parent of an instance record read straight from the row's bytes (a SEQUENCE whose
// fifth component is the parent's key, an OCTET STRING), without decoding the row. False
// when the row is not laid out so: the caller decodes it in full and reports damage.
bool parent_of_row(const unsigned char* p, size_t n, const unsigned char*& parent,
                   size_t& parent_len) {
    const unsigned char* end = p + n;
    unsigned char tag;
    size_t len;
    if (!ber_header(p, end, tag, len) || tag != 0x30) return false;
    end = p + len;
    for (int i = 0; i < 5; ++i) {
        if (!ber_header(p, end, tag, len)) return false;
        if (i == 4) {
            if (tag != 0x04) return false;
            parent = p;
            parent_len = len;
            return true;
        }
        p += len;
    }
    return false;
}

// One listed child of the system, checked before anything is rebuilt.
struct Listed {
    PersistChildRow row;
    DataUnit key;
};

// The system's children from its children rows. False when a row or the record it names
// cannot be read or does not agree with the row: the caller then reads every instance
// record, as for stores made before the listing, and reports the damage as that walk
// does. Nothing is rebuilt before every row is checked.
bool listed_children(uint32_t system, const DataUnit& system_id, std::vector<Listed>& out) {
    out.clear();
    Type2BlobBackingStore* children = persist_children_store();
    BackingStore* records = persist_instance_store();
    if (!children || !records) return false;
    PMIException frame;
    DataUnit key2 = persist_instance_key(system);
    if (!children->row_exists(key2)) return !frame.get();
    std::vector<Asn1ValueArray> rows;
    Asn1ValueArray row;
    if (!children->fetch_sec_key(key2, row)) return false;
    for (;;) {
        rows.emplace_back();
        if (rows.back().alloc(row.size))
            for (uint32_t i = 0; i < row.size; ++i) rows.back()[i] = row[i];
        PMIException inner;
        Asn1ValueArray next;
        bool more = children->next_sec_key(next);
        inner.set(nullptr);
        if (!more) break;
        row = next;
    }
    for (Asn1ValueArray& r : rows) {
        Listed l;
        Asn1ValueArray rec_row;
        PersistInstanceRecord rec;
        if (!persist_decode_child_row(r, l.row) || !l.row.key.decode_octets(l.key) ||
            l.key.size() != 4 || !records->fetch(l.key, rec_row) ||
            persist_decode_instance_record(rec_row, rec) != 0 || !(rec.parent == system_id) ||
            rec.number != be32(l.key) || cmp_ava(rec.ava, l.row.ava) != 0)
            return false;
        l.key = l.key.copy();
        out.push_back(std::move(l));
    }
    return !frame.get();
}

// Rebuilds a stored child of the system from its instance key.
LocalMOI* renew_child(OamTree& tree, const Oid& cls, const Oid& impl, const DataUnit& key) {
    Asn1Value k;
    LookupData ld;
    if (!k.encode_octets(TAG_OCTSTR, key)) return nullptr;
    return ObjMethMOC::renew_instance(cls, impl, k, *tree.system, ld);
}

}  // namespace

bool host_list_system_children(OamTree& tree) {
    uint32_t system = LocalMOIUnid(PuidImpl(tree.system->puid()).value()).number;
    persist_list_children_of(system);
    return true;
}

bool host_load_stored(OamTree& tree, long& renewed, std::string& why, bool* from_listing) {
    renewed = 0;
    if (from_listing) *from_listing = false;
    PMIException frame;
    if (!vx_perf_enter_test_definitions() || !vx_perf_load()) {
        why = "the performance module: " + reason(frame);
        return false;
    }
    BackingStore* store = persist_instance_store();
    if (!store) {
        why = "the instance store is not open";
        return false;
    }
    DataUnit system = PuidImpl(tree.system->puid()).value();
    uint32_t system_number = LocalMOIUnid(system).number;
    host_list_system_children(tree);

    // The system's children rows, when the stores hold them whole (the listing mark):
    // only the objects below the system are read.
    bool listing = false;
    {
        PMIException frame;
        listing = persist_listing_complete(system_number);
        if (frame.get()) {
            std::fprintf(stderr,
                         "vx_engine_host: the listing of the system's children cannot be "
                         "read (%s); every instance record is read instead\n",
                         reason(frame).c_str());
            frame.set(nullptr);
            listing = false;
        }
    }
    if (listing) {
        std::vector<Listed> listed;
        if (listed_children(system_number, system, listed)) {
            for (const Listed& l : listed) {
                if (!renew_child(tree, l.row.cls, l.row.impl, l.key)) {
                    why = "cannot rebuild stored object " + std::to_string(be32(l.key)) + " (" +
                          name_of(l.row.ava) + "): " + reason(frame);
                    return false;
                }
                ++renewed;
            }
            if (from_listing) *from_listing = true;
            return true;
        }
        frame.set(nullptr);
        std::fprintf(stderr, "vx_engine_host: a children row of the system does not agree "
                             "with the stores; every instance record is read instead\n");
    }

    std::vector<DataUnit> keys;
    if (!keys_of(store, keys, why)) {
        why = "the instance store cannot be read whole: " + why;
        return false;
    }
    // The children found, for the rows the listing writes after the walk; none is written
    // when a record is damaged (the walk keeps holding its name at each start).
    std::vector<LocalMOI*> found;
    bool clean = true;
    auto* blob = dynamic_cast<BlobBackingStore*>(store);
    BlobDB* db = blob ? blob->get_BlobDB() : nullptr;
    for (const DataUnit& key : keys) {
        // Most records name a stored parent, whose children rows keep their names: their
        // parent is read from the row's bytes (checked whole by the store) and they are
        // passed by. A row that cannot be read so is decoded in full below.
        if (db) {
            BlobDatum raw = db->fetch(BlobDatum(key));
            const unsigned char* parent = nullptr;
            size_t parent_len = 0;
            if (raw.dptr &&
                parent_of_row(static_cast<const unsigned char*>(raw.dptr), raw.dsize, parent,
                              parent_len) &&
                !(parent_len == system.size() &&
                  std::memcmp(parent, static_cast<const unsigned char*>(system), parent_len) == 0))
                continue;
            frame.set(nullptr);
        }
        Asn1ValueArray row;
        PersistInstanceRecord rec;
        bool read = store->fetch(key, row) && persist_decode_instance_record(row, rec) == 0;
        if (!read) {
            // The record stays as it is for the operator to see, and the object's name
            // stays taken: requests naming it are refused until the record is removed.
            const ExceptionType* e = frame.get();
            std::string damage =
                e && e->type() != NoException ? e->reason() : "the record does not decode";
            frame.set(nullptr);
            std::fprintf(stderr, "vx_engine_host: stored object %s cannot be served: %s\n",
                         hex(key, key.size()).c_str(), damage.c_str());
            if (!hold_damaged(tree, key, damage, why)) return false;
            clean = false;
            continue;
        }
        if (!(rec.parent == system)) continue;
        LocalMOI* m = renew_child(tree, Oid(kPerfPersistentClass), Oid(), key);
        if (!m) {
            why = "cannot rebuild stored object " + std::to_string(rec.number) + " (" +
                  name_of(rec.ava) + "): " + reason(frame);
            return false;
        }
        found.push_back(m);
        ++renewed;
    }
    if (!clean) return true;
    // The rows of the children found and the mark, in one commit: the next start reads
    // these alone. Without them (the commit failed) it walks again.
    bool listed = pxact_own_transaction(
        [&] {
            Type2BlobBackingStore* children = persist_children_store();
            if (!children) return false;
            DataUnit key2 = persist_instance_key(system_number);
            for (LocalMOI* m : found) {
                DataUnit key1;
                Asn1ValueArray row;
                if (!persist_child_key(system_number, m->ava(), key1) ||
                    !persist_child_row(*m, m->ava(), m->key(), row) ||
                    !children->store(key1, key2, row))
                    return false;
            }
            return persist_mark_listing(system_number);
        },
        "the listing of the system's children");
    if (!listed) {
        std::fprintf(stderr, "vx_engine_host: the system's children could not be listed (%s); "
                             "the next start reads every instance record again\n",
                     reason(frame).c_str());
        frame.set(nullptr);
    }
    return true;
}

std::string host_dump_stores() {
    std::vector<std::string> lines;
    PMIException frame;
    std::vector<DataUnit> keys;
    std::string why;
    auto walk = [&](BackingStore* s, const char* name) {
        if (!keys_of(s, keys, why)) lines.push_back(std::string("BAD ") + name + " walk: " + why);
        return keys;
    };
    if (BackingStore* s = persist_instance_store()) {
        for (const DataUnit& key : walk(s, "vx_object")) {
            Asn1ValueArray row;
            PersistInstanceRecord rec;
            if (!s->fetch(key, row) || persist_decode_instance_record(row, rec) != 0) {
                lines.push_back("BAD vx_object " + hex(key, key.size()));
                frame.set(nullptr);
                continue;
            }
            lines.push_back("OBJ " + std::to_string(rec.number) +
                            " parent=" + std::to_string(LocalMOIUnid(rec.parent).number) +
                            " name=" + name_of(rec.ava));
        }
    }
    if (BackingStore* s = persist_children_store()) {
        for (const DataUnit& key : walk(s, "avx_children")) {
            Asn1ValueArray row;
            long version = 0;
            if (key.size() == 5 && static_cast<const unsigned char*>(key)[4] == 0 &&
                s->fetch(key, row) && row.size == 2 && !!row[0] && row[0].tag() == TAG_INT &&
                row[0].decode_int(version)) {
                lines.push_back("LIST " + std::to_string(be32(key)) +
                                " version=" + std::to_string(version));
                continue;
            }
            frame.set(nullptr);
            PersistChildRow r;
            DataUnit k;
            if (key.size() < 4 || !s->fetch(key, row) || !persist_decode_child_row(row, r) ||
                !r.key.decode_octets(k) || k.size() != 4) {
                lines.push_back("BAD avx_children " + hex(key, key.size()));
                frame.set(nullptr);
                continue;
            }
            lines.push_back("CHILD " + std::to_string(be32(key)) + " name=" + name_of(r.ava) +
                            " key=" + std::to_string(be32(k)));
        }
    }
    if (BackingStore* s = persist_value_store()) {
        for (const DataUnit& key : walk(s, "vx_objectvalues")) {
            Asn1ValueArray row;
            if (key.size() < 4 || key.size() % 4 || !s->fetch(key, row)) {
                lines.push_back("BAD vx_objectvalues " + hex(key, key.size()));
                frame.set(nullptr);
                continue;
            }
            std::string l = "VAL " + std::to_string(be32(key)) + " [";
            for (size_t i = 4; i < key.size(); i += 4)
                l += (i > 4 ? "," : "") +
                     std::to_string(be32(static_cast<const unsigned char*>(key) + i));
            l += "]";
            for (uint32_t i = 0; i < row.size; ++i) l += (i ? "|" : " ") + text_of(row[i]);
            lines.push_back(l);
        }
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}
