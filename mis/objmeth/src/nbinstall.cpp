// Installation of a name binding of the repository cache in the object model.
#include <new>
#include <string>

#include "mis/MdrAccess.h"
#include "mis/ObjMethMOC.h"
#include "mis/OmSecty.h"
#include "mis/Registry.h"
#include "mis/Repository.h"
#include "pmi/PMIException.h"

namespace {

// The document name that end_class puts in place of the binding's own when the superior is
// labelled "root", so it has to be the one the root class entry is registered under.
const char* const kRootDocument = "Rec. X.660 | ISO/IEC 9834-1 : 1992";

// The results fill %s places in error texts, where a null pointer must not be passed.
const char* nb_str(const char* s) {
    return s ? s : "";
}

// How a class or attribute of the binding is shown: its label when given by reference,
// else its dotted OID.
std::string shown(const InfoReference& ref, const Oid& oid) {
    return !ref.label().empty() ? ref.label() : om_dotted(oid);
}

// The class registry entry of one end of the binding; null with the reason recorded.
OCRegistry* end_class(const InfoReference& ref, const Oid& oid, bool superior) {
    // A label takes precedence: when the reference has one, the OID argument is not looked at. The
    // reference goes straight to the registry, so a class that is defined in the repository but
    // has no registry entry is reported as missing from the Registry.
    if (!ref.label().empty()) {
        const char* doc = ref.doc_name();
        // The binding may name a different document for the root class, so that document is
        // ignored for the lookup. This holds for the superior alone; an inferior labelled "root"
        // is looked up under its own document.
        if (superior && ref.label() == "root") doc = kRootDocument;
        OCRegistry* e = OCRegistry::retrieve(doc, ref.label_name());
        if (!e)
            om_fail(new InvalidX(superior ? "Couldn't find superior object class (%s:%s) in Registry"
                                          : "Couldn't find inferior object class (%s:%s) in Registry",
                                 nb_str(ref.doc_name()), nb_str(ref.label_name())));
        return e;
    }
    const std::string text = om_dotted(oid);
    // The registry is searched here by document and label, so an OID is first turned into its
    // repository definition, whose names can then be tried.
    OCRepository* def = OCRepository::retrieve(oid);
    if (!def) {
        om_fail(new InvalidX(superior
                                 ? "Couldn't find superior object class (%s) in metadata repository"
                                 : "Couldn't find inferior object class (%s) in metadata repository",
                             text.c_str()));
        return nullptr;
    }
    // One OID can carry several names while the registry entry exists under just one of them.
    // Stopping after the first name would refuse a class that is present under its second; the
    // first name with an entry wins.
    for (LabelRepositoryElem* le = def->alias().fiq(); le; le = def->alias().niq(le)) {
        if (OCRegistry* e = OCRegistry::retrieve(le->doc_name(), le->label_name())) return e;
    }
    om_fail(new InvalidX(superior ? "Superior object class (%s) has not been instantiated"
                                  : "Inferior object class (%s) has not been instantiated",
                         text.c_str()));
    return nullptr;
}

}  // namespace

bool NBRepository::load_impl() {
    // The superior is resolved first and a failure returns at once, so a binding with both ends
    // missing reports the superior.
    OCRegistry* sup = end_class(superior, superior_oc, true);
    if (!sup) return false;
    OCRegistry* sub = end_class(inferior, inferior_oc, false);
    if (!sub) return false;

    Oid attr;
    if (!naming.label().empty()) {
        AttributeRepository* a = AttributeRepository::retrieve(naming.doc_name(), naming.label_name());
        if (!a)
            return om_fail(new InvalidX("Couldn't find naming attribute (%s:%s) in metadata "
                                        "repository",
                                        nb_str(naming.doc_name()), nb_str(naming.label_name())));
        attr = a->oid_value();
    } else {
        // An OID needs no translation, but it must still belong to a known attribute.
        if (!AttributeRepository::retrieve(naming_attr))
            return om_fail(new InvalidX("Couldn't find naming attribute (%s) in metadata "
                                        "repository",
                                        om_dotted(naming_attr).c_str()));
        attr = naming_attr;
    }

    ExceptionType* err = nullptr;
    {
        // A constructor cannot return a failure, so the inner frame catches what NBRegistry
        // raises. It closes before the om_fail calls below, which then record their error in the
        // caller's frame.
        PMIException frame;
        if (NameBindingInfo::find_binding(oid_value())) {
            OM_FAIL_INVALID("!NameBindingInfo::find_binding(oid_value())");
        } else {
            LabelRepositoryElem* le = alias().fiq();
            // The pointer serves just to test the allocation, and the entry is not deleted here. A
            // binding without a name is entered with an empty document and label.
            auto* r = new (std::nothrow)
                NBRegistry(le ? le->doc_name() : "", le ? le->label_name() : "", oid_value(),
                           *sup, *sub, attr, props);
            if (!r) om_fail(new ResourceLimX);
        }
        if (frame.get()) {
            // Copied before the frame is cleared, because err is used after the block.
            err = frame.get()->copy();
            frame.set(nullptr);
        }
    }
    if (!err) return true;
    // An InvalidX is replaced by one message naming both classes and the attribute, so its own
    // text is dropped. A second installation of a binding ends here too. An error of another type
    // is handed on as it is.
    if (err->type() == InvalidXValue) {
        delete err;
        return om_fail(new InvalidX("OAM rejects name binding (%s, %s, %s)",
                                    shown(superior, superior_oc).c_str(),
                                    shown(inferior, inferior_oc).c_str(),
                                    shown(naming, naming_attr).c_str()));
    }
    return om_fail(err);
}

bool ObjMethMOC::load_binding(const Oid& nb) {
    NBRepository* r = MdrAccess::mdr_retrieve_nb(nb);  // the cache first, then the server
    // This test has to come before load_impl, which treats a binding that is already installed as
    // an error, whereas here it counts as success.
    if (r && NameBindingInfo::find_binding(r->oid_value())) return true;
    if (r && r->load_impl()) return true;
    // A reason already recorded is more precise and is kept. Otherwise the text tells which step
    // failed: the retrieval when r is null, the installation when it is not.
    if (!om_error_current()) OM_FAIL_INVALID(r ? "r->load_impl()" : "r = MdrAccess::mdr_retrieve_nb(nb)");
    return false;
}
