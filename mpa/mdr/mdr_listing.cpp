// The canonical listing of the definition store.
#include "MdrListing.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "HookKern.h"
#include "MdrActions.h"
#include "MdrMpa.h"
#include "mis/MdrServerVariant.h"
#include "mis/Repository.h"
#include "util/PortSetting.h"

namespace {

// Turns the in-memory definition store into sorted text lines, so that two states of it can be
// compared as plain strings. mdr_listing walks the document table, gathers the entries behind the
// labels of each document, and has details append the fields that depend on an entry's kind. Small
// helpers render names, octets, syntaxes and reference lists, with a dash for an absent value.
// mdr_rebuild_from runs recovery on a runtime folder, after which a listing shows the result. The
// walks read the global tables in place, so nothing may change the store meanwhile.
std::string name(const char* doc, const char* label) {
    return quoted_setting(doc ? doc : "") + ":" + quoted_setting(label ? label : "");
}

// Two upper-case digits per octet without separators: the octets 10 and 255 give 0AFF. A null
// pointer and a zero length both end as a dash, so the listing does not tell them apart.
std::string hex(const DataUnit& d) {
    const unsigned char* p = d;
    std::string out;
    char b[4];
    for (unsigned long i = 0; p && i < d.size(); ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        out += b;
    }
    return out.empty() ? "-" : out;
}

// A dash means no value, and a question mark means a value that is there but could not be turned
// into octets. One bad value thus costs its own field and not the whole listing.
std::string hex(const Asn1Value& v) {
    if (!v) return "-";
    try {
        return hex(static_cast<DataUnit>(v));
    } catch (ExceptionType* e) {
        // The exception arrives as a pointer, so the handler that swallows it has to delete it.
        delete e;
        return "?";
    }
}

// Goes through Asn1Value to reach the octets. This handler covers the first conversion; a failure
// in the second is already turned into a question mark by hex.
std::string type_text(const Asn1Type& t) {
    if (!t) return "-";
    try {
        return hex(static_cast<Asn1Value>(t));
    } catch (ExceptionType* e) {
        delete e;
        return "?";
    }
}

std::string oid_text(const Oid& oid) {
    std::string s = mdr_dotted_oid(oid);
    return s.empty() ? "-" : s;
}

// Works on any list with fiq and niq, where niq takes the current element to find the next. The
// list's own order is kept, so the same references in another order give a different line. An
// empty list gives [].
template <class Q>
std::string refs(Q& q) {
    std::string out = "[";
    bool first = true;
    for (auto* r = q.fiq(); r; r = q.niq(r)) {
        if (!first) out += " ";
        first = false;
        out += name(r->doc_name(), r->label_name());
    }
    return out + "]";
}

// Indexed by LabelKind, so the order must follow that enum. The array bound rejects a surplus
// name, but a missing one would compile and leave a null pointer that crashes when made into a
// string.
const char* const kListingKinds[LK_COUNT] = {"oidname",  "attribute", "action",       "attrgroup",
                                      "behaviour", "namebinding", "notification", "package",
                                      "parameter", "class",      "attrsecty",    "actionsecty",
                                      "containsecty", "instancesecty", "ocimpl"};

// The first alias serves as the entry's identity throughout the listing, so a change in alias
// order changes the lines that mention the entry.
std::string first_name(const Repository* e) {
    const LabelRepositoryElem* n = e->alias().fiq();
    return n ? name(n->doc_name(), n->label_name()) : "-";
}

// The casts are unchecked: labeltype must agree with the real class of the object. Each fragment
// starts with a space, so the result can follow the name directly.
std::string details(Repository* e) {
    std::string s = " oid=" + oid_text(e->oid_value());
    switch (e->labeltype()) {
        case LK_OID: {
            auto* o = static_cast<OIDRepository*>(e);
            Repository* m = o->get_meta();
            s += " for=" + (m ? std::string(kListingKinds[m->labeltype()]) + ":" + first_name(m) : "-");
            break;
        }
        case LK_OC: {
            auto* o = static_cast<OCRepository*>(e);
            char b[32];
            std::snprintf(b, sizeof b, " std=0x%x", o->std_events());
            s += b;
            s += " derived=" + refs(o->ocinfo) + " packages=" + refs(o->pkginfo) + " conditional=[";
            // Written out here because refs prints names alone, and the condition of each package
            // belongs in the listing too.
            bool first = true;
            for (auto* r = o->optpkginfo.fiq(); r; r = o->optpkginfo.niq(r)) {
                if (!first) s += " ";
                first = false;
                s += name(r->doc_name(), r->label_name()) + " if " + quoted_setting(r->condition());
            }
            s += "]";
            break;
        }
        case LK_PKG: {
            auto* p = static_cast<PackageRepository*>(e);
            s += " behaviours=" + refs(p->behaviourinfo) + " attributes=[";
            bool first = true;
            for (auto* a = p->attrinfo.fiq(); a; a = p->attrinfo.niq(a)) {
                if (!first) s += " ";
                first = false;
                char b[32];
                // The width is a minimum: 5 prints as 0x05, while a larger value keeps all its
                // digits.
                std::snprintf(b, sizeof b, "0x%02x", a->props);
                s += "(" + name(a->doc_name(), a->label_name()) + " " + b + " default=" +
                     hex(a->default_val) + " initial=" + hex(a->initial_val) +
                     " permitted=" + type_text(a->permitted_vals) +
                     " required=" + type_text(a->required_vals) +
                     " parameters=" + refs(a->parameters) + ")";
            }
            s += "] actions=[";
            // The flag is shared by the three lists and must be set again before each, or the
            // first item would get a leading space.
            first = true;
            for (auto* a = p->actioninfo.fiq(); a; a = p->actioninfo.niq(a)) {
                if (!first) s += " ";
                first = false;
                s += "(" + name(a->doc_name(), a->label_name()) + " " + refs(a->parameters) + ")";
            }
            s += "] notifications=[";
            first = true;
            for (auto* a = p->notifinfo.fiq(); a; a = p->notifinfo.niq(a)) {
                if (!first) s += " ";
                first = false;
                s += "(" + name(a->doc_name(), a->label_name()) + " " + refs(a->parameters) + ")";
            }
            s += "]";
            break;
        }
        case LK_PARAMETER: {
            auto* p = static_cast<ParameterRepository*>(e);
            char b[64];
            // The mask keeps the low eight bits, so a kind of -1 prints as 0xff and not
            // 0xffffffff.
            std::snprintf(b, sizeof b, " context=0x%02x", p->context().kind & 0xff);
            s += b;
            s += " keyword=" + name(p->context().ref.doc().c_str(), p->context().ref.label().c_str()) +
                 " field=" + quoted_setting(p->context().identifier);
            // The buffer can be reused because the context text was already appended to s.
            std::snprintf(b, sizeof b, " syntax_tag=%d", p->code());
            s += b;
            s += " syntax=" + name(p->ref().doc().c_str(), p->ref().label().c_str()) +
                 " behaviours=" + refs(p->behaviours);
            break;
        }
        case LK_NB: {
            auto* n = static_cast<NBRepository*>(e);
            char b[32];
            std::snprintf(b, sizeof b, " flags=0x%02x", n->props);
            s += " superior=" + name(n->superior.doc().c_str(), n->superior.label().c_str()) +
                 " subordinate=" + name(n->inferior.doc().c_str(), n->inferior.label().c_str()) +
                 " naming=" + name(n->naming.doc().c_str(), n->naming.label().c_str()) + b +
                 " behaviours=" + refs(n->behaviours) + " create=" + refs(n->create_params) +
                 " delete=" + refs(n->delete_params);
            break;
        }
        case LK_ATTR: {
            auto* a = static_cast<AttributeRepository*>(e);
            char b[48];
            std::snprintf(b, sizeof b, " kind=%d matches=0x%02x", static_cast<int>(a->syntax_kind()),
                          a->match_rule());
            s += b;
            s += " from=" + name(a->info().doc().c_str(), a->info().label().c_str()) +
                 " behaviours=" + refs(a->behaviours) + " parameters=" + refs(a->parameters);
            break;
        }
        case LK_BEHAVIOUR:
            s += " text=" + quoted_setting(static_cast<BehaviourRepository*>(e)->definition());
            break;
        case LK_ACTION: {
            auto* a = static_cast<ActionRepository*>(e);
            // The std::string wrapper is needed, since two character pointers cannot be added.
            s += std::string(" confirmed=") + (a->confirmed() ? "1" : "0") +
                 " info=" + type_text(a->info_syntax) + " reply=" + type_text(a->reply_syntax) +
                 " behaviours=" + refs(a->behaviours) + " parameters=" + refs(a->parameters);
            break;
        }
        case LK_NOTIFICATION: {
            auto* n = static_cast<NotificationRepository*>(e);
            s += " info=" + type_text(n->info_syntax) + " reply=" + type_text(n->reply_syntax) +
                 " behaviours=" + refs(n->behaviours) + " parameters=" + refs(n->parameters) +
                 " attribute_ids=[";
            bool first = true;
            for (auto* a = n->and_attr_ids.fiq(); a; a = n->and_attr_ids.niq(a)) {
                if (!first) s += " ";
                first = false;
                s += name(a->doc_name(), a->label_name()) + "=" + quoted_setting(a->field_name());
            }
            s += "]";
            break;
        }
        // Kinds without a case list just their oid.
        default:
            break;
    }
    return s;
}

}  // namespace

std::vector<std::string> mdr_listing() {
    std::vector<std::string> lines;
    // An entry with two names is met twice but must be described once. The set orders by address,
    // which differs between runs; the sort at the end removes that from the result.
    std::set<Repository*> seen;
    MdrTable<DocRepository>& docs = DocRepository::_hash();
    for (size_t i = 0; i < docs.entries(); ++i) {
        DocRepository* d = docs.at(i);
        lines.push_back("document " + quoted_setting(d->doc_name()) + " modules=" + refs(d->asn1refs()));
    }
    // Every entry is reached through its names.
    for (size_t i = 0; i < docs.entries(); ++i) {
        DocRepository* d = docs.at(i);
        for (int k = 0; k < LK_COUNT; ++k) {
            LabelRepository& t = d->labels(static_cast<LabelKind>(k));
            // A label with no entry behind it is passed over.
            for (size_t j = 0; j < t.entries(); ++j)
                if (Repository* e = t.at(j)->get_meta()) seen.insert(e);
        }
    }
    for (Repository* e : seen) {
        const char* kind = kListingKinds[e->labeltype()];
        lines.push_back(std::string(kind) + " " + first_name(e) + details(e));
        // The first alias gets a line as well, pointing to itself, so the name lines cover every
        // alias.
        for (auto* n = e->alias().fiq(); n; n = e->alias().niq(n))
            lines.push_back("name " + std::string(kind) + " " + name(n->doc_name(), n->label_name()) +
                            " -> " + first_name(e));
    }
    MdrTable<Asn1RefRepository>& cache = Asn1RefRepository::_hash();
    for (size_t i = 0; i < cache.entries(); ++i)
        lines.push_back("modulecache " + quoted_setting(cache.key_at(i)) + " " + refs(cache.at(i)->imports));
    // Makes the result independent of table order and addresses. It orders whole lines and leaves
    // the lists inside them alone.
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string mdr_listing_text() {
    std::string out;
    for (auto& l : mdr_listing()) out += l + "\n";
    return out;
}

// The variant, folders, action map, module lookup and base objects are all set up before recover
// runs. Read-only mode is switched on for that one call and off again afterwards.
void mdr_rebuild_from(const std::string& runtime) {
    mdr_server_variant_select(&remember_shortname);
    mdr_set_dirs(runtime);
    init_actions_map();
    Asn1Module::register_lookup(&asn1_lookup_module);
    init_oidname(nullptr);
    metaobj_init();
    mdr_recovery_read_only(true);
    MdrSetTransaction::recover();
    mdr_recovery_read_only(false);
}
