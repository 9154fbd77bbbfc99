// The ZUZ server's database classes on the engine host: definitions, secretaries,
// composition, name bindings and the fixed objects above them.
#include "host_zuz.h"

#include <cstring>
#include <vector>

#include "mis/ActionSecty.h"
#include "mis/AttrSecty.h"
#include "mis/BlobBackingStore.h"
#include "mis/MetaFlags.h"
#include "mis/ObjMethMOC.h"
#include "mis/OmSecty.h"
#include "mis/PersistSecty.h"
#include "mis/VxPerf.h"
#include "vx_perf_definitions.h"
#include "mis/X721Classes.h"
#include "pmi/PMIException.h"

namespace {

// Enters the database classes into the repositories, then places the fixed subsystem and container
// in the tree and renews the stored objects below them. Two tables, kAttrs and kClasses, drive the
// definitions, the secretaries, the composition and the choice of class for a stored record.
// host_add_zuz starts it all through load_classes, which runs the steps in a fixed order because
// later ones refer to earlier entries by label or identifier. The loaded container class is kept
// in a static, so a successful load happens once per process.
const char* const D = "VX DB Info";
const char* const X = X721_DOCUMENT_NAME;
const char* const VX = "VX";
const char* const kArc = "1.3.6.1.4.1.32473.2.2.2.56";
const char* const kSubsystemIdAttr = "2.9.3.5.7.11";
const char* const kDbNameAttr = "1.3.6.1.4.1.32473.2.2.2.56.7.1";
// Fixed identities of the subsystem and the container, below the range of the counters
// (their epochs start at 1 << shift) and above the fixture tree's own.
const uint32_t kSubsystemNumber = 0xff01;
// Goes into the container's puid, and a stored object's record names its parent by that puid. With
// another number the records already on the page files would no longer match the container and
// would be passed over at start-up.
const uint32_t kContainerNumber = 0xff02;

// Turns a table's tail into a full identifier below kArc: "7.1" becomes
// 1.3.6.1.4.1.32473.2.2.2.56.7.1, the same attribute as kDbNameAttr.
Oid arc(const char* tail) {
    return Oid((std::string(kArc) + "." + tail).c_str());
}

bool fail(const char* what) {
    return OM_FAIL_INVALID(what);
}

// Takes the text of the error held by the frame. Both a missing exception and one of type
// NoException count as no error, so a caller can append the result without a check.
std::string reason(PMIException& frame) {
    const ExceptionType* e = frame.get();
    return e && e->type() != NoException ? e->reason() : "no reason given";
}

// Parses an ASN.1 type from text. A parse error arrives as a thrown pointer, which is deleted here
// and turned into an empty type; enter_definitions recognises that by the kind AK_NONE.
Asn1Type syntax(const char* text) {
    try {
        return Asn1Type(DataUnit(), text, 0);
    } catch (ExceptionType* e) {
        delete e;
        return Asn1Type();
    }
}

// Builds a naming pair as a SEQUENCE of the attribute's identifier and a GraphicString.
// read_naming depends on this order: identifier first, value second. The string's terminating zero
// is not encoded.
Asn1Value graphic_ava(const char* attr, const char* text) {
    Asn1Value ava, id, v;
    ava.start_construct(TAG_SEQ, 0);
    id.encode_oid(TAG_OID, Oid(attr));
    v.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
    ava.add_component(id);
    ava.add_component(v);
    return ava;
}

struct AttrDef {
    const char* label;
    const char* tail;
    const char* syntax;
    uint32_t matches;
};
// The labels are the link to kClasses, whose attribute lists name these entries by label. Single
// strings can be matched by substring and the set-valued lists by set comparison and intersection,
// while the owner sequence allows equality alone.
const AttrDef kAttrs[] = {
    {"vxDbName", "7.1", "GraphicString", F_EQUALITY | F_SUBSTRINGS},
    {"vxDbObjectName", "7.4", "GraphicString", F_EQUALITY | F_SUBSTRINGS},
    {"vxDbObjectTableList", "7.5", "SET OF GraphicString",
     F_EQUALITY | F_SET_COMPARISON | F_SET_INTERSECTION},
    {"vxDbObjectAccessList", "7.6", "SET OF GraphicString",
     F_EQUALITY | F_SET_COMPARISON | F_SET_INTERSECTION},
    {"vxAuxObjectName", "7.7", "GraphicString", F_EQUALITY | F_SUBSTRINGS},
    {"vxAuxObjectOwner", "7.8",
     "SEQUENCE { owner-type ENUMERATED { user(0), group(1) }, owner-id GraphicString }",
     F_EQUALITY},
};

struct Attr {
    const char* label;
    uint32_t props;
};
// A stored class: its label, class and implementation arcs, package and attributes
// (the naming one first), binding below the container.
struct ClassDef {
    const char* label;
    const char* cls;
    const char* impl;
    const char* attr_secty;
    const char* package;
    const char* package_arc;
    std::vector<Attr> attrs;
    // Tail of the naming attribute, which has to be the one listed first in attrs: "7.4" is
    // vxDbObjectName in kAttrs.
    const char* naming;
    const char* binding;
    const char* nb;
};
// Within a row the last number agrees across the arcs: vxDbObject has class 3.2, implementation
// 21.2, secretary 20.2, package 4.2 and binding 6.2. A new row must avoid the arcs used outside
// the table: class 3.1, binding 6.1 and action secretary 20.4.
const ClassDef kClasses[] = {
    {"vxDbObject",
     "3.2",
     "21.2",
     "20.2",
     "vxDbObjectPackage",
     "4.2",
     {{"vxDbObjectName", AP_GET},
      {"vxDbObjectTableList", AP_GET | AP_REPLACE | AP_ADD | AP_REMOVE},
      {"vxDbObjectAccessList", AP_GET | AP_REPLACE | AP_ADD | AP_REMOVE}},
     "7.4",
     "vxDbObject-vxDbInfo",
     "6.2"},
    {"vxAuxObject",
     "3.3",
     "21.3",
     "20.3",
     "vxAuxObjectPackage",
     "4.3",
     {{"vxAuxObjectName", AP_GET}, {"vxAuxObjectOwner", AP_GET | AP_REPLACE}},
     "7.7",
     "vxAuxObject-vxDbInfo",
     "6.3"},
};

// Enters attributes first, then the container's class, then each package before the class that
// includes it. The first failure returns at once and leaves the earlier entries in place.
bool enter_definitions() {
    for (const AttrDef& a : kAttrs) {
        Asn1Type t = syntax(a.syntax);
        if (t.kind() == AK_NONE) return fail(a.syntax);
        if (!AttributeRepository::insert(D, a.label, arc(a.tail), t, a.matches))
            return fail(a.label);
    }
    // The event flags are 0, in contrast to the stored classes below.
    OCRepository* info = OCRepository::insert(D, "vxDbInfo", arc("3.1"), 0);
    if (!info) return fail("vxDbInfo");
    info->insert_derived_from(X, "top");
    for (const ClassDef& c : kClasses) {
        PackageRepository* p = PackageRepository::insert(D, c.package, arc(c.package_arc));
        if (!p) return fail(c.package);
        for (const Attr& a : c.attrs)
            p->insert_attrinfo(D, a.label, a.props, Asn1Value(), Asn1Value(), Asn1Type(),
                               Asn1Type());
        // The ZUZ server reports the creation, deletion and changes of these objects:
        // applications' tracked images and albums follow them, and the creation of a
        // database object makes its auxiliary object.
        OCRepository* oc = OCRepository::insert(D, c.label, arc(c.cls),
                                                STD_ENROL | STD_DEENROL | STD_CHANGE | STD_ADDVAL | STD_RMVAL);
        if (!oc) return fail(c.label);
        oc->insert_derived_from(X, "top");
        oc->insert_manda_pkg(D, c.package);
    }
    return true;
}

// Each class: its attributes on VX's persist-attr, top's on the performance module's
// top secretary; instances on persist-instance.
bool enter_secretaries() {
    const char* const top[] = {"objectClass", "nameBinding", "packages", "allomorphs"};
    // The classes have no actions: an action secretary that routes none.
    ActionSectyInfoRepositoryArray no_actions;
    OCImplElementArray no_routes;
    if (!ActionSectyRepository::insert(D, "vxDb-act", arc("20.4"), no_actions, no_routes))
        return fail("vxDb-act");
    new ActionSectyRegistry(arc("20.4"), nullptr, nullptr, nullptr);
    for (const ClassDef& c : kClasses) {
        size_t n = c.attrs.size();
        AttrSectyInfoRepositoryArray in;
        // The first four places hold top's attributes and the rest the class's own. For vxDbObject
        // n is 3, so there are 7 places and its own attributes take 4 to 6.
        in.alloc(4 + n);
        for (int k = 0; k < 4; ++k) in[k].name.set(X, top[k]);
        for (size_t k = 0; k < n; ++k) in[4 + k].name.set(D, c.attrs[k].label);
        OCImplElementArray out;
        // Two routes that together cover the list above, each attribute in exactly one of them. An
        // attribute added to the input list needs a place here too.
        out.alloc(2);
        out[0].secty.set(X, "topAttrSecty");  // the top module's, or the test definitions'
        out[0].attrs.alloc(4);
        for (int k = 0; k < 4; ++k) out[0].attrs[k].set(X, top[k]);
        out[1].secty.set(VX, "persist-attr");
        out[1].attrs.alloc(n);
        for (size_t k = 0; k < n; ++k) out[1].attrs[k].set(D, c.attrs[k].label);
        std::string label = std::string(c.label) + "-attr";
        if (!AttrSectyRepository::insert(D, label.c_str(), arc(c.attr_secty), in, out))
            return fail(c.label);
        new AttrSectyRegistry(arc(c.attr_secty), nullptr, nullptr, nullptr);
        InfoReferenceArray contain, instance;
        instance.alloc(1);
        instance[0].set(VX, "persist-instance");
        std::string impl = std::string(c.label) + "-impl";
        // The implementation names its secretaries by label, so both have been inserted by this
        // point. It has no containment secretary, and one instance secretary.
        if (!OCImplRepository::insert(D, impl.c_str(), arc(c.impl), InfoReference(D, label.c_str()),
                                      InfoReference(D, "vxDb-act"), contain, instance, 1))
            return fail(impl.c_str());
    }
    return true;
}

// Composes each class from its definition and implementation, then loads its binding. Classes and
// bindings that are already present are not built again.
bool compose_and_bind() {
    for (const ClassDef& c : kClasses) {
        if (!ManagedObjectClass::find_class(arc(c.cls)) &&
            !ObjMethMOC::compose_oc(arc(c.cls), arc(c.impl)))
            return false;
        NBRepository* nb = NBRepository::insert(D, c.binding, arc(c.nb), arc("3.1"), arc(c.cls),
                                                arc(c.naming), NBP_CREATE_OK | NBP_DELETE_OK);
        if (!nb) return fail(c.binding);
        if (!NameBindingInfo::find_binding(arc(c.nb)) && !nb->load_impl()) return false;
    }
    return true;
}

// The container's class: its name, class and binding, read from the instance.
void read_naming(LocalMOI* moi, const AttributeInfo&, Asn1Value& out) {
    Asn1Value id;
    // The first call steps over the identifier, and the second goes on from there to the value,
    // which is all the reader returns.
    moi->ava().first_component(id);
    moi->ava().next_component(id, out);
}
void read_binding(LocalMOI* moi, const AttributeInfo&, Asn1Value& out) {
    out = Asn1Value();
    out.encode_oid(TAG_OID, moi->nb());
}
void read_class(LocalMOI* moi, const AttributeInfo&, Asn1Value& out) {
    out = Asn1Value();
    out.encode_oid(TAG_CONT(0), moi->object_class());  // globalForm
}

// Builds the container's class by hand from three read functions, since it has no entry in
// kClasses and no secretaries. The arrays are static so that they outlive the call. The package
// array has one element because C++ allows no empty array, but the count passed is 0.
LocalMOC* container_class() {
    static PackageInfo no_packages[1];
    static AttributeInfo attrs[3];
    struct Row {
        const char* id;
        void (*read)(LocalMOI*, const AttributeInfo&, Asn1Value&);
    } rows[3] = {{kDbNameAttr, read_naming},  // in identifier order
                 {"2.9.3.2.7.63", read_binding},
                 {"2.9.3.2.7.65", read_class}};
    for (int i = 0; i < 3; ++i) {
        AttrAccessFuncs afs;
        afs.read = rows[i].read;
        // Looks up the attribute's template, so load_classes makes the one for kDbNameAttr before
        // it calls this function.
        attrs[i].initialize(AttributeTmpl::find_attribute(Oid(rows[i].id)), U32PackageIndexDict(),
                            AP_GET | AP_MANDATORY, Asn1Value(), Asn1Value(), Asn1Type(), Asn1Type(),
                            afs, nullptr, nullptr);
    }
    // Registered, so that the bindings below it can name it as their superior.
    if (!OCRegistry::retrieve(Oid(kZuzDbInfoClass)))
        new OCRegistry(D, "vxDbInfo", Oid(kZuzDbInfoClass), 0, 0, nullptr);
    return new LocalMOC(Oid(kZuzDbInfoClass), U32PackageInfoDict(no_packages, 0),
                        OidAttributeInfoDict(attrs, 3), OidAttributeGroupInfoDict(),
                        OidActionInfoDict(), 0);
}

// The container's class, once the classes are entered; null with the reason as the
// current error when they cannot be.
LocalMOC* load_classes() {
    static LocalMOC* info = nullptr;
    if (info) return info;
    // Evaluated left to right and stopped at the first failure, so the secretaries are entered
    // only when the definitions they name are in.
    if (!vx_perf_enter_test_definitions() || !vx_perf_load() || !enter_definitions() || !enter_secretaries()) return nullptr;
    // Names are read by their attributes' syntaxes: X.723's SubsystemId and DbName.
    for (const char* a : {kSubsystemIdAttr, kDbNameAttr})
        if (!AttributeTmpl::find_attribute(Oid(a)))
            new AttributeTmpl(Oid(a), syntax("GraphicString"), 0);
    LocalMOC* made = container_class();
    if (!compose_and_bind()) return nullptr;
    // Set only after everything has succeeded. After a failure it stays null, and the next call
    // goes through the steps again.
    info = made;
    return info;
}

}  // namespace

// These must stay equal to arc("3.1"), arc("3.2") and arc("3.3"): the container's class is made
// from the constant, while the bindings name it through arc.
const char* const kZuzDbInfoClass = "1.3.6.1.4.1.32473.2.2.2.56.3.1";
const char* const kZuzDbObjectClass = "1.3.6.1.4.1.32473.2.2.2.56.3.2";
const char* const kZuzAuxObjectClass = "1.3.6.1.4.1.32473.2.2.2.56.3.3";

bool host_add_zuz(OamTree& tree, long& renewed, std::string& why) {
    renewed = 0;
    // Declared before the classes are loaded, because the failure texts below are read from it.
    PMIException frame;
    LocalMOC* cls = load_classes();
    if (!cls) {
        why = "the database classes: " + reason(frame);
        return false;
    }
    LocalMOI* sub =
        tree.add(tree.system, graphic_ava(kSubsystemIdAttr, "VX-ZUZ"),
                 LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, kSubsystemNumber)), Oid("2.9.3.5.6.6"));
    // Kept for the life of the process, as the tree is.
    Asn1Value ava = graphic_ava(kDbNameAttr, "dbObjectContainer");
    // A copy, so that adding the container's own component leaves the subsystem's name as it was.
    Asn1Value fdn = sub->fdn().copy();
    fdn.add_component(OamTree::rdn({ava}));
    auto* info = new LocalMOI(fdn, ava, sub->puid(), arc("6.1"), *cls,
                              LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, kContainerNumber)));
    LookupData at;
    at.type = LOOKUP_LOCAL;
    at.ava = ava;
    // Fills the local part of the lookup data, which register_self then takes, so the order
    // matters.
    info->init_moh(at.local);
    info->register_self(at);
    BackingStore* store = persist_instance_store();
    if (!store) {
        why = "the instance store is not open";
        return false;
    }
    // Only a blob store offers the key scan used here. With another kind of store the key list
    // stays empty, and the function succeeds with nothing renewed.
    auto* b = dynamic_cast<BlobBackingStore*>(store);
    BlobDB* db = b ? b->get_BlobDB() : nullptr;
    // The keys are copied out first, so that fetching and renewing do not touch the database in
    // the middle of a firstkey and nextkey scan.
    std::vector<DataUnit> keys;
    if (db)
        for (BlobDatum k = db->firstkey(); k.dptr; k = db->nextkey())
            keys.push_back(DataUnit(k.dsize, static_cast<const unsigned char*>(k.dptr)).copy());
    DataUnit parent = PuidImpl(info->puid()).value();
    for (const DataUnit& key : keys) {
        Asn1ValueArray row;
        PersistInstanceRecord rec;
        if (!store->fetch(key, row) || persist_decode_instance_record(row, rec) != 0) {
            // Clears the error of the skipped record, so that it cannot appear as the reason for a
            // later failure.
            frame.set(nullptr);
            continue;  // the engine host's own start-up reports damaged records
        }
        // The store also holds records of objects elsewhere in the tree; only direct children of
        // the container are taken.
        if (!(rec.parent == parent)) continue;
        const ClassDef* c = nullptr;
        for (const ClassDef& k : kClasses)
            if (rec.nb == arc(k.nb)) c = &k;
        Asn1Value kv;
        LookupData ld;
        // An unknown binding leaves c null, and testing it first keeps c->cls from being read. One
        // object that cannot be renewed ends the whole run, with `renewed` holding the count
        // reached so far.
        if (!c || !kv.encode_octets(TAG_OCTSTR, key) ||
            !ObjMethMOC::renew_instance(arc(c->cls), Oid(), kv, *info, ld)) {
            why = "cannot rebuild stored database object " + std::to_string(rec.number) + ": " +
                  reason(frame);
            return false;
        }
        ++renewed;
    }
    return true;
}
