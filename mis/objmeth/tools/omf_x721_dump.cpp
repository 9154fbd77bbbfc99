// Composes the X.721 classes the server composes (top, system, discriminator,
// eventForwardingDiscriminator and log) from the definitions the registration files at
// start-up and the classes and packages X721Classes.h enters, and prints the attribute
// dictionary of each composed class, one line per class:
//   <class label> <attribute label>/<properties> ...      (attribute labels sorted)
// the properties being G (get), R (replace), W (replace with default), A (add and
// remove) and D (a default value).
// With -mis host:port the tool is the object server instead: it logs in to the management
// information server there as "vx_zuz", links to the metadata repository server that
// server names, enters no definition of its own and composes every X.721 class
// (smi2MObjectClass 1, 2, ... up to the first the repository does not know) from the
// definitions fetched on the cache misses; after the classes it prints each name binding
// the repository client entered, one line each:
//   NAME-BINDING <binding label> <subordinate class label> <superior class label>
// Used by the outside check against the standard's GDMO text (scripts/check-omf-x721).
#include <algorithm>
#include <cstring>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "mis/DmiReg.h"
#include "mis/MdrAccess.h"
#include "mis/MdrConnect.h"
#include "mis/ModuleLoader.h"
#include "mis/ObjMethMOC.h"
#include "mis/Repository.h"
#include "mis/X721Classes.h"
#include "pmi/PMIException.h"

namespace {

const char* const X = X721_DOCUMENT_NAME;
const char* const OWN = "OMF-X721-CHECK";  // the implementation definitions of this tool

// The X.721 classes the server composes, as X721Classes.h enters them.
const char* const kClasses[] = {"top", "system", "discriminator", "eventForwardingDiscriminator",
                                "log"};

// The attributes of a class in the cache, its superclasses' included, in OID order.
void class_attrs(OCRepository* c, std::vector<Oid>& out, std::set<std::string>& seen) {
    for (InfoRepository* s = c->ocinfo.fiq(); s; s = c->ocinfo.niq(s))
        if (OCRepository* sc = OCRepository::retrieve(s->doc_name(), s->label_name()))
            class_attrs(sc, out, seen);
    auto pkg = [&](InfoRepository* r) {
        PackageRepository* p = PackageRepository::retrieve(r->doc_name(), r->label_name());
        if (!p) return;
        for (AttributeInfoRepository* a = p->attrinfo.fiq(); a; a = p->attrinfo.niq(a)) {
            AttributeRepository* ad = AttributeRepository::retrieve(a->doc_name(), a->label_name());
            if (!ad) continue;
            std::string key(oid_key(ad->oid_value()));
            if (seen.insert(key).second) out.push_back(ad->oid_value());
        }
    };
    for (InfoRepository* r = c->pkginfo.fiq(); r; r = c->pkginfo.niq(r)) pkg(r);
    for (OptPackageInfoRepository* r = c->optpkginfo.fiq(); r; r = c->optpkginfo.niq(r)) pkg(r);
}

// The properties a manager sees of a class's attribute: G get, R replace, W replace with
// default, A add and remove (set-valued), D a default value.
std::string props(const AttributeInfo& a) {
    std::string p;
    if (a.flags & AP_GET) p += 'G';
    if (a.flags & AP_REPLACE) p += 'R';
    if (a.flags & AP_REPLACE_WITH_DEFAULT) p += 'W';
    if (a.flags & (AP_ADD | AP_REMOVE)) p += 'A';
    if (!!a.default_val) p += 'D';
    return p;
}

int fail(const char* what, PMIException& frame) {
    std::fprintf(stderr, "%s: %s\n", what, frame.get() ? frame.get()->reason() : "no reason");
    return 1;
}

std::string label_of(const Repository* r) {
    LabelRepositoryElem* le = r ? r->alias().fiq() : nullptr;
    return le && le->label_name() ? le->label_name() : "?";
}

// Composes the class of `r` with secretaries of its own (number n of this tool's arc) and
// prints its attribute dictionary; 0, or 1 after printing why.
int compose_and_print(OCRepository* r, unsigned n, PMIException& frame) {
    const std::string label = label_of(r);
    std::vector<Oid> attrs;
    std::set<std::string> seen;
    class_attrs(r, attrs, seen);
    std::sort(attrs.begin(), attrs.end(), [](const Oid& a, const Oid& b) {
        return cmpOid(const_cast<Oid*>(&a), const_cast<Oid*>(&b)) < 0;
    });
    ActionSectyInfoRepositoryArray no_in;
    OCImplElementArray no_out;
    AttrSectyInfoRepositoryArray in;
    in.alloc(attrs.size());
    for (size_t k = 0; k < attrs.size(); ++k) {
        LabelRepositoryElem* le = AttributeRepository::retrieve(attrs[k])->alias().fiq();
        in[k].name.set(le->doc_name(), le->label_name());
    }
    std::string slabel = label + "-attr";
    Oid sid(("1.3.6.1.4.1.32473.78." + std::to_string(n)).c_str());
    AttrSectyRepository* s = AttrSectyRepository::insert(OWN, slabel.c_str(), sid, in, no_out);
    if (!s) return fail(slabel.c_str(), frame);
    new AttrSectyRegistry(sid, nullptr, nullptr, nullptr);
    InfoReferenceArray none1, none2;
    std::string impl = label + "-impl";
    Oid iid(("1.3.6.1.4.1.32473.78.100." + std::to_string(n)).c_str());
    if (!OCImplRepository::insert(OWN, impl.c_str(), iid, InfoReference(OWN, slabel.c_str()),
                                  InfoReference(OWN, "no-action"), none1, none2, 1))
        return fail(impl.c_str(), frame);
    if (!ObjMethMOC::compose_oc(r->oid_value(), iid)) return fail(label.c_str(), frame);

    auto* moc = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(r->oid_value()));
    std::vector<std::string> labels;
    for (uint32_t k = 0; k < moc->attrs.count; ++k) {
        const AttributeInfo& info = moc->attrs.elems[k];
        const AttributeTmpl* t = info.tmpl;
        AttributeRepository* a = t ? AttributeRepository::retrieve(t->id) : nullptr;
        labels.push_back(label_of(a) + "/" + props(info));
    }
    std::sort(labels.begin(), labels.end());
    std::printf("%s", label.c_str());
    for (const std::string& l : labels) std::printf(" %s", l.c_str());
    std::printf("\n");
    return 0;
}

// A class's label from its OID, or the reference's label when the OID is empty.
std::string class_label(const Oid& oid, const InfoReference& ref) {
    if (oid.num_ids() > 0)
        if (OCRepository* c = OCRepository::retrieve(oid)) return label_of(c);
    return ref.label_name() ? ref.label_name() : "?";
}

bool not_known(const ExceptionType* e) {
    return e && e->type() == ProcessFailXValue && std::strstr(e->reason(), "is not known to the metadata");
}

// The object server's run: every class of X.721 from the repository server.
int fetch_all(const char* mis, PMIException& frame) {
    static ApplMessageSAP app;
    std::string why;
    if (!connect_object_server(mis, &app, why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    unsigned n = 1;
    for (unsigned arc = 1;; ++arc) {
        Oid oid(("2.9.3.2.3." + std::to_string(arc)).c_str());
        OCRepository* r = MdrAccess::mdr_retrieve(oid);
        if (!r) {
            if (arc > 1 && not_known(frame.get())) break;
            return fail(("class 2.9.3.2.3." + std::to_string(arc)).c_str(), frame);
        }
        if (int rc = compose_and_print(r, ++n, frame)) return rc;
    }
    std::vector<std::pair<Oid, NBRepository*>> nbs;
    OidRepository_hash& table = NBRepository::_hash();
    for (size_t i = 0; i < table.entries(); ++i) {
        auto* nb = static_cast<NBRepository*>(table.at(i));
        nbs.emplace_back(nb->oid_value(), nb);
    }
    std::sort(nbs.begin(), nbs.end(), [](const auto& a, const auto& b) {
        return cmpOid(const_cast<Oid*>(&a.first), const_cast<Oid*>(&b.first)) < 0;
    });
    for (auto& [oid, nb] : nbs)
        std::printf("NAME-BINDING %s %s %s\n", label_of(nb).c_str(),
                    class_label(nb->inferior_oc, nb->inferior).c_str(),
                    class_label(nb->superior_oc, nb->superior).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* mis = nullptr;
    if (argc == 4 && std::strcmp(argv[1], "-mis") == 0) {
        mis = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s [-mis host:port] <folder of the standards>\n", argv[0]);
        return 2;
    }
    PMIException frame;
    if (!asn1_load_module_dir(argv[1])) return fail("loading the ASN.1 modules", frame);
    // Secretaries: a leaf attribute secretary per class that declares the class's
    // attributes, and one leaf action secretary for all (the classes have no actions).
    auto action_secretary = [&] {
        ActionSectyInfoRepositoryArray no_in;
        OCImplElementArray no_out;
        ActionSectyRepository* act = ActionSectyRepository::insert(
            OWN, "no-action", Oid("1.3.6.1.4.1.32473.78.1"), no_in, no_out);
        if (!act) return false;
        new ActionSectyRegistry(act->oid_value(), nullptr, nullptr, nullptr);
        return true;
    };
    if (mis) {
        if (!action_secretary()) return fail("action secretary", frame);
        return fetch_all(mis, frame);
    }
    if (!dmi_reg(nullptr)) return fail("the X.721 registration", frame);
    if (!x721_enter_classes()) return fail("the X.721 classes", frame);
    if (!action_secretary()) return fail("action secretary", frame);
    unsigned n = 1;
    for (const char* label : kClasses) {
        OCRepository* r = OCRepository::retrieve(X, label);
        if (!r) return fail(label, frame);
        if (int rc = compose_and_print(r, ++n, frame)) return rc;
    }
    return 0;
}
