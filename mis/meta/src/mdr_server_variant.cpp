// The metadata repository server's variant of the repository and its two own queries.
#include "mis/MdrServerVariant.h"

#include <string>
#include <vector>

#include "meta_internal.h"
#include "mis/MdrAccess.h"
#include "mis/MdrSubr.h"
#include "mis/MetaFlags.h"
#include "mis/Repository.h"
#include "pmi/Asn1Tag.h"

namespace {
#define MDR_FILE "mdr_subr"

bool selected = false;
MdrNewNameHook new_name_hook = nullptr;
}  // namespace

void mdr_server_variant_select(MdrNewNameHook hook) {
    selected = true;
    new_name_hook = hook;
}

void mdr_server_variant_clear() {
    selected = false;
    new_name_hook = nullptr;
}

bool mdr_server_variant_selected() {
    return selected;
}

MdrNewNameHook mdr_new_name_hook() {
    return new_name_hook;
}

std::string mdr_dotted_oid(const Oid& oid) {
    const unsigned char* p = oid;
    if (!p || !oid.size()) return std::string();
    // An arc takes at most ten digits and a dot, and at least one octet.
    std::string buf(oid.size() * 11 + 16, '\0');
    unsigned long len = 0;
    try {
        if (!oid2string(oid.size(), p, buf.size(), len, buf.data())) return std::string();
    } catch (ExceptionType* e) {
        delete e;
        return std::string();
    }
    buf.resize(len);
    return buf;
}

// ---------------------------------------------------------------------------
// Documents that define a label, the OIDs as text

Asn1Value OIDRepository::get_oid_name_list_str(const char* label) {
    return mdr::oid_name_list(label, [](const Oid& oid) {
        // The dotted text has no fixed room: an OID of any length is written whole.
        std::string dotted = mdr_dotted_oid(oid);
        Asn1Value id;
        id.encode_octets(TAG_PRINTSTR, reinterpret_cast<const unsigned char*>(dotted.data()),
                         dotted.size());
        return id;
    });
}

// ---------------------------------------------------------------------------
// Name bindings that can name a class, in detail

namespace {

// The entry of kind K that a binding's reference names: by (document, label) when the
// reference names a document, else by the binding's OID field.
template <class K>
K* by_reference_or_oid(const InfoReference& ref, const Oid& oid) {
    if (ref.doc_name()) return K::retrieve(ref.doc_name(), ref.label_name() ? ref.label_name() : "");
    return oid.size() ? K::retrieve(oid) : nullptr;
}

struct Detail {
    Oid superior, naming, nb;
    int props;
};

}  // namespace

char MdrSubr::get_derived_sup_nb_detail(const Oid& oc, OidArray& superiors, OidArray& naming_attrs,
                                        OidArray& nb_oids, intArray& props) {
    OCRepository* ocr = OCRepository::retrieve(oc);
    if (!ocr) return 0;
    PMIException frame;
    try {
        std::vector<Detail> records;
        OidRepository_hash& nbs = NBRepository::_hash();
        for (size_t i = 0; i < nbs.entries() && !mdr_pending(); ++i) {
            auto* nb = static_cast<NBRepository*>(nbs.at(i));
            OCRepository* sub = by_reference_or_oid<OCRepository>(nb->inferior, nb->inferior_oc);
            if (!sub) continue;
            AttributeRepository* naming =
                by_reference_or_oid<AttributeRepository>(nb->naming, nb->naming_attr);
            if (!naming) continue;
            const Oid& sub_oid = sub->oid_value();
            char answer = 0;
            if (!is_subclass_of(*ocr, sub_oid, answer)) {
                MDR_FAILED(InvalidX, "is_subclass_of(*ocr, oid, answer)");
                break;
            }
            if (!(sub_oid == ocr->oid_value() || (answer && (nb->props & NBP_INFERIOR_DERIVED_CLASSES))))
                continue;
            // The superior comes from its reference only.
            OIDRepository* sup = nb->superior.doc_name() && nb->superior.label_name()
                                     ? OIDRepository::retrieve(nb->superior.doc_name(),
                                                               nb->superior.label_name())
                                     : nullptr;
            if (!sup) continue;
            Detail d{sup->oid_value(), naming->oid_value(), nb->oid_value(),
                     static_cast<int>(nb->props)};
            if (!d.superior.size() || !d.naming.size() || !d.nb.size()) {
                mdr_raise(new ResourceLimX);
                break;
            }
            records.push_back(d);
        }
        if (!mdr_pending()) {
            if (!superiors.alloc(records.size()) || !naming_attrs.alloc(records.size()) ||
                !nb_oids.alloc(records.size()) || !props.alloc(records.size())) {
                mdr_raise(new ResourceLimX);
            } else {
                for (size_t i = 0; i < records.size(); ++i) {
                    superiors[i] = records[i].superior;
                    naming_attrs[i] = records[i].naming;
                    nb_oids[i] = records[i].nb;
                    props[i] = records[i].props;
                }
            }
        }
    } catch (std::bad_alloc&) {
        mdr_raise(new ResourceLimX);
    }
    if (static_cast<ExceptionValue>(frame) != NoException) {
        mdr_info.print("exception in MdrSubr::get_derived_sup_nb_detail()\n");
        superiors.alloc(0);
        naming_attrs.alloc(0);
        nb_oids.alloc(0);
        props.alloc(0);
        return 0;
    }
    return 1;
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef MDR_FILE
