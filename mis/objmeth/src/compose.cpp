// Class composition: registration of a class from the metadata repository cache,
// construction of its dictionaries and creation of its class object.
#include <new>

#include "mis/MdrAccess.h"
#include "mis/ObjMethMOI.h"
#include "mis/Repository.h"
#include "pmi/PMIException.h"

namespace {

// Turns a class definition held in the metadata repository into registry entries and then into a
// class object. compose_oc checks both identifiers, finds or makes the class's registry entry, has
// process_oc fill a new one from its base classes and packages (process_pkg fills each new package
// entry), and then calls compose on the entry. compose_body, installed by a static object, makes
// the class object and completes its attribute and action tables. Failures travel through
// PMIException frames: an inner frame collects an error, and the code then drops it, rewords it or
// passes it outward. Who deletes the class's registry entry changes once the class object has
// taken it.
const char* compose_str(const char* s) {
    return s ? s : "";
}

// The two names by which error texts call a class or package. The question marks stay when the
// element has no alias at all.
struct Names {
    const char* doc = "???";
    const char* label = "???";
};

// Takes the first alias only. An alias with a null name gives an empty string instead, so the
// result can be passed to %s in either case.
Names first_name(const Repository& r) {
    Names n;
    if (LabelRepositoryElem* le = r.alias().fiq()) {
        n.doc = compose_str(le->doc_name());
        n.label = compose_str(le->label_name());
    }
    return n;
}

// Passes on the result of om_fail, so that a caller can report and leave in one return statement.
bool fail_text(ExceptionType* e) {
    return om_fail(e);
}

// Runs once, during static initialization. kwr1_afs stands above install_body in this file, so it
// is filled before compose_body can be installed and copy it.
AttrAccessFuncs make_kwr1() {
    AttrAccessFuncs f;
    f.fetch = &ObjMethMOC::fetch;
    f.read = &ObjMethMOC::read;
    f.write = &ObjMethMOC::write;
    f.store = &ObjMethMOC::store;
    return f;
}

}  // namespace

// The access functions of every attribute of a composed class.
const AttrAccessFuncs kwr1_afs = make_kwr1();

// No registry entry is made until both identifiers are found and the class is known to have no
// class object. On failure the error is left for the caller's frame and false is returned.
bool ObjMethMOC::compose_oc(const Oid& cls, const Oid& impl) {
    const std::string C = om_dotted(cls), I = om_dotted(impl);
    // The cache is asked first; MdrAccess is tried only after a miss.
    OCRepository* def = OCRepository::retrieve(cls);
    if (!def) {
        // The seam reports its own miss; composition reports the class.
        PMIException frame;
        // A miss can come as a thrown exception or as an error left in the frame. The catch
        // deletes the first and frame.set(nullptr) drops the second, so what follows depends on
        // def alone.
        try {
            def = MdrAccess::mdr_retrieve(cls);
        } catch (ExceptionType* e) {
            delete e;
            def = nullptr;
        }
        frame.set(nullptr);
    }
    if (!def)
        return fail_text(new InvalidX("(%s, %s)\nUnable to find gdmo identifer in metadata "
                                      "repository",
                                      C.c_str(), I.c_str()));
    // Only presence is tested here; compose_body retrieves the element again when it needs its
    // contents.
    if (!OCImplRepository::retrieve(impl))
        return fail_text(new InvalidX(
            "(%s, %s)\nUnable to find annotation identifer in metadata repository", C.c_str(),
            I.c_str()));
    // A second class object of one class would take over the tables the first views.
    if (ManagedObjectClass::find_class(cls))
        return fail_text(
            new InvalidX("(%s, %s)\nObject class is already in the class table", C.c_str(), I.c_str()));

    OCRegistry* entry = nullptr;
    // The entry may exist already, because composing a subclass registers its base classes without
    // giving them class objects. Each alias is tried until one hits, and the error of a missed try
    // is dropped. An entry found here is not processed again.
    for (LabelRepositoryElem* le = def->alias().fiq(); le && !entry; le = def->alias().niq(le)) {
        PMIException frame;
        entry = OCRegistry::retrieve(le->doc_name(), le->label_name());
        frame.set(nullptr);
    }

    // Remembers whether this call made the entry, which decides below whether this call may delete
    // it.
    bool created = false;
    if (!entry) {
        LabelRepositoryElem* le = def->alias().fiq();
        {
            PMIException frame;
            // Memory shortage shows as a null pointer, a failing constructor as an error in the
            // frame, so both are tested. A class without aliases is registered under question
            // marks.
            entry = new (std::nothrow)
                OCRegistry(le ? le->doc_name() : "???", le ? le->label_name() : "???", cls, 0,
                           def->std_events(), &ObjMethMOC::compose_oc_callback);
            if (entry && frame.get()) {
                delete entry;
                entry = nullptr;
            }
            frame.set(nullptr);
        }
        if (!entry)
            return fail_text(new InvalidX("Unable to load object class into OAM Registry"));
        created = true;
        PMIException frame;
        // A false result without a reported error gets a plain InvalidX, so the frame is the one
        // thing to test. The reverse also occurs: process_oc can return true after a base class
        // has reported an error.
        if (!process_oc(*def, entry) && !frame.get()) om_fail(new InvalidX);
        if (frame.get()) {
            // No class object exists yet, so the entry still belongs to this call and is deleted
            // before the error goes outward.
            delete entry;
            om_pass_on(frame);
            return false;
        }
    }

    PMIException frame;
    if (!entry->compose(impl) && !frame.get()) om_fail(new InvalidX);
    if (frame.get()) {
        // One owner: once the class object has taken the entry, deleting the class object
        // takes the entry with it; the entry is never deleted a second time.
        auto* moc = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(cls));
        if (moc && moc->registry == entry) {
            // Clearing the pointer first keeps the class object's deletion from taking along an
            // entry that was there before this call.
            if (!created) moc->registry = nullptr;  // an entry of someone else stays
            delete moc;
        } else if (created) {
            delete entry;
        }
        om_pass_on(frame);
        return false;
    }
    return true;
}

// Links the entry to its base classes and then to its packages, stopping at the first one that
// cannot be found or linked. Entries that exist are shared; only those made here are filled in, so
// a base class common to several classes is processed once.
bool ObjMethMOC::process_oc(OCRepository& def, OCRegistry* entry) {
    const Names D = first_name(def);

    for (InfoRepository* r = def.ocinfo.fiq(); r; r = def.ocinfo.niq(r)) {
        LabelRepositoryElem* le = nullptr;
        // Retrieval also hands back the label element in le. The registry is then searched and
        // filled under le's names, while the error text uses the reference's names, since there is
        // no element to name on a miss.
        OCRepository* sd = OCRepository::retrieve(r->doc_name(), r->label_name(), le);
        if (!sd)
            return fail_text(new InvalidX(
                "'%s':'%s'\nUnable to find base class '%s':'%s' in metadata repository", D.doc,
                D.label, compose_str(r->doc_name()), compose_str(r->label_name())));
        OCRegistry* se = OCRegistry::retrieve(le->doc_name(), le->label_name());
        bool created = false;
        if (!se) {
            se = new (std::nothrow) OCRegistry(le->doc_name(), le->label_name(), sd->oid_value(),
                                               0, sd->std_events(), &ObjMethMOC::compose_oc_callback);
            created = se != nullptr;
        }
        auto* h = se ? new (std::nothrow) OCRegistryHandle(se, 0) : nullptr;
        // One branch covers a missing entry, a missing handle and a refused handle. The handle is
        // deleted only here; after add_elem has accepted it, this code leaves it alone.
        if (!h || !entry->add_elem(*h)) {
            delete h;
            return fail_text(new ResourceLimX);
        }
        // The result is not used: an error reported for the base class stays in compose_oc's
        // frame, which is tested whatever process_oc returns.
        if (created) process_oc(*sd, se);
    }

    // Serves both package lists, whose element types may differ. The flag picks the error text and
    // tells add_elem which kind of package it gets.
    auto packages = [&](auto& list, bool mandatory) -> bool {
        for (auto* r = list.fiq(); r; r = list.niq(r)) {
            LabelRepositoryElem* le = nullptr;
            PackageRepository* pd = PackageRepository::retrieve(r->doc_name(), r->label_name(), le);
            if (!pd)
                return fail_text(new InvalidX(
                    mandatory ? "'%s':'%s'\nUnable to find mandatory package '%s':'%s' in "
                                "metadata repository"
                              : "'%s':'%s'\nUnable to find optional package '%s':'%s' in "
                                "metadata repository",
                    D.doc, D.label, compose_str(r->doc_name()), compose_str(r->label_name())));
            PackageRegistry* pe = PackageRegistry::retrieve(le->doc_name(), le->label_name());
            bool created = false;
            if (!pe) {
                pe = new (std::nothrow)
                    PackageRegistry(le->doc_name(), le->label_name(), pd->oid_value());
                created = pe != nullptr;
            }
            auto* h = pe ? new (std::nothrow) PackageRegistryHandle(pe, 0) : nullptr;
            if (!h || !entry->add_elem(*h, mandatory)) {
                delete h;
                return fail_text(new ResourceLimX);
            }
            // A package entry that was already there has been filled by the call that made it.
            if (!created) continue;
            // The package's failure, taken out of its frame before it is reported.
            ExceptionType* err = nullptr;
            {
                PMIException frame;
                // process_pkg can return true although it reported something, as it does for a
                // missing attribute, so the frame is examined after either result.
                if (!process_pkg(*pd, pe)) OM_FAIL_INVALID("process_pkg(*pkg_refp, pkgp)");
                if (frame.get()) {
                    // Clearing the frame drops its error, so a copy is taken. It is reported after
                    // the inner frame has ended and so reaches the frame of compose_oc.
                    err = frame.get()->copy();
                    frame.set(nullptr);
                }
            }
            if (err) {
                // An InvalidX is reworded to name the class in front of the package's text: for
                // class eGhost with package eGhostPkg, the eGhost line comes first and the
                // eGhostPkg line follows. Another kind of error is passed on as it is, which keeps
                // its type.
                if (err->type() == InvalidXValue) {
                    const char* why = err->reason();
                    // The text is copied before err is deleted, because the pointer may lead into
                    // err.
                    std::string reason = why ? why : "???";
                    delete err;
                    om_fail(new InvalidX("'%s':'%s' (Process package):\n%s", D.doc, D.label,
                                         reason.c_str()));
                } else {
                    om_fail(err);
                }
                return false;
            }
        }
        return true;
    };
    if (!packages(def.pkginfo, true)) return false;
    if (!packages(def.optpkginfo, false)) return false;
    return true;
}

// Gives the package entry one info object for each attribute and action. A missing attribute is
// reported and skipped, so true does not mean that nothing was reported; other failures return at
// once.
bool ObjMethMOC::process_pkg(PackageRepository& def, PackageRegistry* entry) {
    const Names P = first_name(def);

    for (AttributeInfoRepository* a = def.attrinfo.fiq(); a; a = def.attrinfo.niq(a)) {
        LabelRepositoryElem* le = nullptr;
        AttributeRepository* ad = AttributeRepository::retrieve(a->doc_name(), a->label_name(), le);
        if (!ad) {
            // Reported; the package's other attributes and actions are still registered.
            om_fail(new InvalidX("'%s':'%s'\nUnable to find attribute '%s':'%s' in metadata "
                                 "repository",
                                 P.doc, P.label, compose_str(a->doc_name()), compose_str(a->label_name())));
            continue;
        }
        AttributeRegistry* ae = AttributeRegistry::retrieve(le->doc_name(), le->label_name());
        if (!ae) {
            Asn1Type syntax;
            bool resolved;
            {
                // The syntax counts as resolved only if nothing was reported and its kind is not
                // AK_NONE. A derived attribute whose parent is absent ends here; its own error is
                // dropped for one that names the package.
                PMIException frame;
                syntax = ad->syntax();
                resolved = !frame.get() && syntax.kind() != AK_NONE;
                frame.set(nullptr);
            }
            if (!resolved)
                return fail_text(new InvalidX(
                    "'%s':'%s'\nUnable to find syntax in metadata repository\n", P.doc, P.label));
            ae = new (std::nothrow) AttributeRegistry(le->doc_name(), le->label_name(),
                                                      ad->oid_value(), syntax,
                                                      ad->composit_match_rule());
            if (!ae)
                return OM_FAIL_INVALID(
                    "aap = new AttributeRegistry( lp->doc_name(), lp->label_name(), "
                    "attr_refp->oid_value(), attr_refp->syntax(), "
                    "attr_refp->composit_match_rule())");
        }
        Asn1Value default_val, initial_val;
        // Converts a value to the attribute's syntax and answers whether a value came out. Thrown
        // and reported errors are both dropped, since the caller reports the failed step. Text
        // given as the default of a boolean attribute, for example, yields false.
        auto convert = [&](const Asn1Value& given, Asn1Value& out) {
            PMIException frame;
            try {
                out = ae->syntax.determine_real_val(given, 0, 0);
            } catch (ExceptionType* e) {
                delete e;
                out = Asn1Value();
            }
            frame.set(nullptr);
            return !!out;
        };
        // An absent default is no failure: the conversion is skipped and default_val stays empty.
        // The same holds for the initial value below.
        if (!!a->default_val && !convert(a->default_val, default_val))
            return OM_FAIL_INVALID(
                "default_val = aap->syntax.determine_real_val(aip->default_val)");
        if (!!a->initial_val && !convert(a->initial_val, initial_val))
            return OM_FAIL_INVALID(
                "initial_val = aap->syntax.determine_real_val(aip->initial_val)");
        // The constructor receives the package and attribute entries; the pointer is only tested
        // for null and is neither kept nor deleted here.
        auto* info = new (std::nothrow)
            AttributeInfoRegistry(*entry, *ae, a->props, default_val, initial_val,
                                  a->permitted_vals, a->required_vals);
        if (!info)
            return OM_FAIL_INVALID(
                "new AttributeInfoRegistry(*pkgp, *aap, aip->props, default_val, initial_val, "
                "aip->permitted_vals, aip->required_vals)");
    }

    for (ActionInfoRepository* c = def.actioninfo.fiq(); c; c = def.actioninfo.niq(c)) {
        LabelRepositoryElem* le = nullptr;
        ActionRepository* cd = ActionRepository::retrieve(c->doc_name(), c->label_name(), le);
        // Unlike a missing attribute, a missing action ends the processing of the package.
        if (!cd)
            return fail_text(new InvalidX(
                "'%s':'%s'\nUnable to find action '%s':'%s' in metadata repository", P.doc,
                P.label, compose_str(c->doc_name()), compose_str(c->label_name())));
        ActionRegistry* ce = ActionRegistry::retrieve(le->doc_name(), le->label_name());
        if (!ce) {
            ce = new (std::nothrow) ActionRegistry(le->doc_name(), le->label_name(),
                                                   cd->oid_value(), cd->info_syntax,
                                                   cd->reply_syntax);
            if (!ce)
                return OM_FAIL_INVALID(
                    "cap = new ActionRegistry( lp->doc_name(), lp->label_name(), "
                    "action_refp->oid_value(), action_refp->info_syntax, "
                    "action_refp->reply_syntax)");
        }
        if (!new (std::nothrow) ActionInfoRegistry(*entry, *ce, nullptr, nullptr, nullptr))
            return OM_FAIL_INVALID("new ActionInfoRegistry(*pkgp, *cap, 0, 0, 0)");
    }
    return true;
}

namespace {

// Makes the class object for the dictionaries that the registry entry has built. Until the class
// object takes the entry, a failure is cleaned up here; after that, compose_oc deletes the class
// object and the entry with it.
bool compose_body(const Oid& cls, const Oid& impl, uint32_t, const U32PackageInfoDict& packages,
                  const OidAttributeInfoDict& attrs, const OidAttributeGroupInfoDict& groups,
                  const OidActionInfoDict& actions, const U32BackingStoreInfoDict&) {
    const std::string C = om_dotted(cls), I = om_dotted(impl);
    OCRepository* def = OCRepository::retrieve(cls);
    if (!def)
        return om_fail(new InvalidX(
            "(%s, %s):\nUnable to find gdmo object identifier in metadata repository", C.c_str(),
            I.c_str()));
    OCImplRepository* ie = OCImplRepository::retrieve(impl);
    if (!ie)
        return om_fail(new InvalidX(
            "(%s, %s):\nUnable to find annotation object identifier in metadata repository",
            C.c_str(), I.c_str()));
    // Null unless a factory is registered for exactly this class and implementation; a plain
    // ObjMethMOC is made then.
    OMSectyRegistry* factory = OMSectyRegistry::find(cls, impl);

    ObjMethMOCArgs args;
    args.cls = cls;
    args.impl = impl;
    args.packages = packages;
    args.attrs = attrs;
    args.groups = groups;
    args.actions = actions;
    args.atomic = ie->impl;
    args.std_events = def->std_events();
    args.new_instance = &ObjMethMOC::new_instance;
    args.auto_sup_oi = &ObjMethMOC::auto_sup_oi;
    args.auto_name = &ObjMethMOC::auto_name;

    ObjMethMOC* moc = nullptr;
    {
        PMIException frame;
        moc = factory ? factory->compose(args) : new (std::nothrow) ObjMethMOC(args);
        // A factory may return null without reporting, so an error is added. A class object that
        // came back together with an error is deleted as well, before it owns the entry.
        if (!moc) om_fail(new ResourceLimX);
        if (frame.get()) {
            delete moc;
            om_pass_on(frame);
            return false;
        }
    }

    // From here on the class object owns its class registry entry.
    moc->registry = OCRegistry::retrieve(cls);

    // The records are changed in place. The class object made above views the same tables and so
    // sees the access functions and secretaries set here.
    for (uint32_t k = 0; k < attrs.count; ++k) {
        AttributeInfo& rec = attrs.elems[k];
        rec.afs = kwr1_afs;
        // A record without a template and a template id without a secretary entry end in the same
        // error.
        const AttrSectyInfo* e = rec.tmpl ? moc->attr_entries().lookup(rec.tmpl->id) : nullptr;
        if (!e)
            return om_fail(
                new InvalidX("(%s, %s):\nError in Registry (attr)", C.c_str(), I.c_str()));
        rec.secretary = const_cast<AttrSectyInfo*>(e);
    }
    for (uint32_t k = 0; k < actions.count; ++k) {
        ActionInfo& rec = actions.elems[k];
        rec.check = &ObjMethMOC::check_action;
        rec.perform = &ObjMethMOC::perform_action;
        // Actions are looked up by object identifier, attributes above by template id.
        const ActionSectyInfo* e = moc->action_info.lookup(rec.oid);
        if (!e)
            return om_fail(
                new InvalidX("(%s, %s):\nError in Registry (action)", C.c_str(), I.c_str()));
        rec.arg = e;
    }
    return true;
}

// compose_body is local to this file, so the constructor of a static object hands out its address
// during static initialization.
struct InstallBody {
    InstallBody() { objmeth_set_compose_body(&compose_body); }
} install_body;

}  // namespace

// Deleting the class object also removes the registry entry it owns. The implementation identifier
// is ignored, and a class without an ObjMethMOC class object is a process failure.
bool ObjMethMOC::decompose_oc(const Oid& cls, const Oid&) {
    auto* moc = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(cls));
    if (!moc)
        return OM_FAIL_PROCESS("p_moc = (ObjMethMOC*) ManagedObjectClass:: find_class(gdmo)");
    delete moc;
    return true;
}
