// The start-up load of the class cache and the naming questions of the 3GPP adapter.
#include "MdrSubr3gpp.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Tag.h"
#include "pmi/PMIException.h"

namespace x3gpp {

namespace {

const char* const kSource = "mdr_subr_3gpp";

using Guard = std::lock_guard<std::recursive_mutex>;

std::string key_of(const Oid& o) {
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(o)), o.size());
}

// The name bindings moved aside while every class fetches its bindings again. However
// the refresh ends, each earlier entry goes back, or hands its naming attribute to the
// new entry of its OID and goes.
class MovedBindings {
  public:
    // Emptying the table makes find_binding miss, so that parse_mdr_nb enters fresh bindings
    // instead of skipping the OIDs it already knows. The entries themselves live on in moved_.
    MovedBindings() {
        for (MT_BaseNBI* b : mit_binding_snapshot()) moved_[key_of(b->get_id())] = b;
        MT_BaseNBI::nb_table.clear();
    }
    ~MovedBindings() {
        for (auto& [key, old] : moved_) {
            MT_BaseNBI* now = MT_BaseNBI::find_binding(old->get_id());
            if (!now) {
                // The table's key points at the id inside the entry, so it is valid just as long
                // as the entry is.
                MT_BaseNBI::nb_table.store(const_cast<Oid*>(&old->get_id()), old);
                continue;
            }
            // A binding made from a subordinates reply has no naming attribute; a
            // superior-bindings reply sets it. Without this hand-over the name fetched earlier
            // would be lost.
            now->set_nm_id(old->get_nm_id());
            now->set_nm_index(old->get_nm_index());
            // Out of the table already: its destructor leaves the new entry in place.
            delete old;
        }
    }
    MovedBindings(const MovedBindings&) = delete;
    MovedBindings& operator=(const MovedBindings&) = delete;

  private:
    std::map<std::string, MT_BaseNBI*> moved_;
};

// The subordinate classes of sup with their naming attributes (fetched when missing).
void subordinates(const Oid& sup, OidArray& classes, OidArray& naming) {
    // On 0 the arrays were not touched, so they are emptied here and the callers' loops find
    // nothing.
    if (!MdrSubr::get_subord_ocs(sup, classes, naming)) {
        classes.alloc(0);
        naming.alloc(0);
    }
}

}  // namespace

char MdrSubr_3gpp::init(MessageSAP* sap, RWCString classes) {
    Guard g(mdr_cache_mutex());
    // Must come before the load, since a request throws while MIS_SAP is null.
    MIS_SAP = sap;
    return load_mdr_info(RWCString(classes));
}

char MdrSubr_3gpp::load_mdr_info(RWCString classes) {
    Guard g(mdr_cache_mutex());
    // Being empty, this list makes clear_subords_info set the entry's request pointer to null, so
    // no entry keeps the address of this local.
    MT_LookupReqArray none;
    const std::string text(classes.data(), classes.length());
    size_t at = 0;
    // Walks the comma-separated names and skips empty ones. For "A,,B" the steps are "A" with at
    // moving to 2, an empty name with at 3, then "B" with at 5, which is past the size of 4 and
    // ends the loop.
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        const std::string name = text.substr(at, comma - at);
        at = comma + 1;
        if (name.empty()) continue;
        Oid oid;
        OidNameRegistry::find_oid_by_name(DataUnit(name.size(), reinterpret_cast<unsigned char*>(const_cast<char*>(name.data()))),
                                          oid);
        // An unknown name ends the load with 0; classes named before it stay cached, but no
        // documents are fetched.
        if (oid.size() == 0) return 0;
        MT_BaseOC* c = MT_BaseOC::find_class(oid);
        if (!c) {
            c = new (std::nothrow) MT_BaseOC(oid, 0, 1, 0, nullptr);
            if (!c) throw ResourceLimX().copy();
        }
        if (!c->subords_in_cache()) {
            MdrSubr::update_subord_oc(0);
            // Lives only to the end of this block: its destructor has to refill the table before
            // get_mdr_sup_nb below looks for bindings to complete.
            MovedBindings aside;
            for (const Oid& o : mit_class_snapshot())
                if (MT_BaseOC* each = MT_BaseOC::find_class(o)) {
                    // Without this reset of the cached mark, get_mdr_nb would return at once and
                    // ask nothing.
                    each->clear_subords_info(&none);
                    each->get_mdr_nb(&none);
                }
        }
        c->get_mdr_sup_nb();
    }
    // The documents of the cached classes, each fetched once.
    for (const Oid& o : mit_class_snapshot()) {
        MT_BaseOC* c = MT_BaseOC::find_class(o);
        if (!c) continue;
        DataUnit doc = mit_get_doc_name(c->get_full_name());
        // A document enters its table on construction, so a second class of the same module is
        // skipped here.
        if (doc.size() == 0 || DocRepository::find_doc(doc)) continue;
        auto* d = new (std::nothrow) DocRepository(doc);
        if (!d) throw ResourceLimX().copy();
        d->get_mdr_doc();
    }
    return 1;
}

char MdrSubr_3gpp::get_nb(const Oid& oc, Asn1Value& nb) {
    Guard g(mdr_cache_mutex());
    if (!MT_BaseOC::find_class(oc)) return 0;
    for (MT_BaseNBI* b : mit_binding_snapshot())
        if (b->inferior_oc() == oc) {
            nb = b->get_asn_id();
            return 1;
        }
    return 0;
}

char MdrSubr_3gpp::get_subordinate_class(const Oid& sup, Asn1Value& naming, Oid& sub) {
    Guard g(mdr_cache_mutex());
    OidArray classes, names;
    subordinates(sup, classes, names);
    Oid wanted;
    bool ok = false;
    // Exceptions travel as pointers that the catcher deletes. A naming value that is empty,
    // constructed or undecodable ends in the one failure below.
    try {
        ok = naming && !naming.constructed() && naming.decode_oid(wanted);
    } catch (ExceptionType* e) {
        delete e;
    }
    if (!ok) throw ProcessFailX("Failed \"rdn.decode_oid(rdn_oid)\" in %s line %d", kSource, __LINE__).copy();
    for (unsigned long i = 0; i < names.size; ++i)
        if (names[i] == wanted) {
            sub = classes[i];
            return 1;
        }
    return 0;
}

char MdrSubr_3gpp::get_rdn(const Oid& sup, const Oid& sub, Asn1Value& naming) {
    Guard g(mdr_cache_mutex());
    OidArray classes, names;
    subordinates(sup, classes, names);
    for (unsigned long i = 0; i < classes.size; ++i)
        if (classes[i] == sub) {
            Asn1Value v;
            if (!v.encode_oid(TAG_OID, names[i]))
                throw ProcessFailX("Failed \"rdn.encode_oid(TAG_OID,id_list[i])\" in %s line %d", kSource, __LINE__).copy();
            naming = v;
            return 1;
        }
    return 0;
}

}  // namespace x3gpp
