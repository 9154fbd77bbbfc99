// The collection module: the class of the document "VX Collection", two attributes kept
// by "persist-attr" beside the X.721 ones, created under application databases and under
// users. Collections are named by their creator: the class gives no names.
#include <new>

#include "mis/ActionSecty.h"
#include "mis/AttrSecty.h"
#include "mis/Coll.h"
#include "mis/ContainSecty.h"
#include "mis/InitConf.h"
#include "mis/ObjMethMOC.h"
#include "pmi/DebugI18n.h"
#include "pmi/PMIException.h"

// Brings the collection class into the server at start-up. coll_step runs coll_chain, which first
// describes the attribute, action and class implementations in the repositories, then makes the
// registry entries, then composes the class and loads its two name bindings. The order matters,
// because each stage refers to earlier ones by name or by OID. The first failure ends the chain
// and is carried up as false, with the error current, to coll_step, which prints a message and
// reports 0.
#define OID_MOC_collection "1.3.6.1.4.1.32473.2.2.2.2.3.1"
#define OID_NAMEBINDING_collection_vxApplicationDatabase "1.3.6.1.4.1.32473.2.2.2.2.6.1"
#define OID_NAMEBINDING_collection_vxUser "1.3.6.1.4.1.32473.2.2.2.2.6.3"

namespace {

const char* const COLL_DOC = "VX Collection";
const char* const DMI_DOC = X721_DOCUMENT_NAME;
const char* const DOC_VX = "VX";
const char* const kTopAttrs[] = {"objectClass", "nameBinding", "packages", "allomorphs"};
const char* const kCollAttrs[] = {"collectionId", "collectionInfoList"};
const Oid collectionInfoListOid("1.3.6.1.4.1.32473.2.2.2.2.7.2");

Debug coll_trace("coll_trace", 0, stderr);
Debug coll_debug("coll_debug", 0, stderr);
DebugI18n coll_error("coll_error", 0, stderr);

// Keeps an error that is already current, so the text of the innermost failed check is what
// remains when the callers add their own.
bool fail_at(const char* text, int line) {
    if (!om_error_current())
        PMIException::top()->set(new InvalidX("Failed \"%s\" in %s line %d", text, __FILE__, line));
    return false;
}
#define COLL_CHECK(expr)                                 \
    do {                                                 \
        if (!(expr)) return fail_at(#expr, __LINE__);    \
    } while (0)

bool register_attr_secty() {
    AttrSectyInfoRepositoryArray inputs;
    OCImplElementArray outputs;
    COLL_CHECK(inputs.alloc(6));
    for (int i = 0; i < 4; ++i) inputs[i].name.set(DMI_DOC, kTopAttrs[i]);
    // The class's own attributes follow the four X.721 ones: collectionId takes index 4 and
    // collectionInfoList index 5, which fills the six places allocated above.
    for (int i = 0; i < 2; ++i) inputs[4 + i].name.set(COLL_DOC, kCollAttrs[i]);
    COLL_CHECK(outputs.alloc(2));
    outputs[0].secty.set(DMI_DOC, "topAttrSecty");
    COLL_CHECK(outputs[0].attrs.alloc(4));
    for (int i = 0; i < 4; ++i) outputs[0].attrs[i].set(DMI_DOC, kTopAttrs[i]);
    outputs[1].secty.set(DOC_VX, "persist-attr");
    COLL_CHECK(outputs[1].attrs.alloc(2));
    for (int i = 0; i < 2; ++i) outputs[1].attrs[i].set(COLL_DOC, kCollAttrs[i]);
    // Adjacent literals join, so the implementation OIDs are the class OID with one more arc: .1
    // for attributes, .2 for actions and .3 for the class implementation. The registry entries and
    // compose_oc must use the same ones.
    COLL_CHECK(AttrSectyRepository::insert(COLL_DOC, "collection-attr-impl-1",
                                           Oid(OID_MOC_collection ".1"), inputs, outputs, 0));
    return true;
}

// Both arrays stay empty because this module gives the class no actions; the entry must still
// exist, since register_oc_impl refers to it by name.
bool register_action_secty() {
    ActionSectyInfoRepositoryArray inputs;
    OCImplElementArray outputs;
    COLL_CHECK(ActionSectyRepository::insert(COLL_DOC, "collection-action-impl-1",
                                             Oid(OID_MOC_collection ".2"), inputs, outputs, 0));
    return true;
}

// The two references go by document and name, so they must match the strings used in the two
// inserts above.
bool register_oc_impl() {
    InfoReferenceArray cont, inst;
    COLL_CHECK(cont.alloc(1));
    cont[0].set(DOC_VX, "persist-contain");
    COLL_CHECK(inst.alloc(1));
    inst[0].set(DOC_VX, "persist-instance");
    COLL_CHECK(OCImplRepository::insert(COLL_DOC, "collection-impl-1", Oid(OID_MOC_collection ".3"),
                                        InfoReference(COLL_DOC, "collection-attr-impl-1"),
                                        InfoReference(COLL_DOC, "collection-action-impl-1"), cont,
                                        inst, 1, 0));
    return true;
}

bool register_sectys() {
    static bool done = false;  // the registries live for the process
    if (done) return true;
    // The pointer is only tested, not kept: the object is meant to stay for as long as the process
    // runs.
    COLL_CHECK(new (std::nothrow) AttrSectyRegistry(Oid(OID_MOC_collection ".1"), 0,0,0));
    COLL_CHECK(new (std::nothrow) ActionSectyRegistry(Oid(OID_MOC_collection ".2"),0,0,0));
    done = true;
    return true;
}

bool load_binding(const char* oid) {
    NBRepository* nb;
    // The definition is demanded even if the binding is already installed, so a missing one fails
    // in both cases.
    COLL_CHECK(nb = NBRepository::retrieve(Oid(oid)));
    // An installed binding is left alone, which lets the step run where another module has loaded
    // it before.
    if (NameBindingInfo::find_binding(Oid(oid))) return true;
    COLL_CHECK(nb->load_impl());
    return true;
}

bool coll_chain() {
    if (!register_attr_secty()) return fail_at("register_attr_secty()", __LINE__);
    if (!register_action_secty()) return fail_at("register_action_secty()", __LINE__);
    if (!register_oc_impl()) return fail_at("register_oc_impl()", __LINE__);
    if (!register_sectys()) return fail_at("register_sectys()", __LINE__);
    // A class that is already composed is kept; only a missing one is built from the
    // implementation registered above.
    if (!ManagedObjectClass::find_class(Oid(OID_MOC_collection)))
        COLL_CHECK(ObjMethMOC::compose_oc(Oid(OID_MOC_collection), Oid(OID_MOC_collection ".3")));
    COLL_CHECK(load_binding(OID_NAMEBINDING_collection_vxApplicationDatabase));
    COLL_CHECK(load_binding(OID_NAMEBINDING_collection_vxUser));
    return true;
}

}  // namespace

// A collection class that cannot be brought in stops start-up: the failure is printed
// on the start-up framework's own category, which is always on.
char coll_step(void*) {
    if (coll_chain()) return 1;
    // The text is fixed; the detailed reason stays in the current error that fail_at set or kept.
    init_error.print(422, "Couldn't initialize collection object class\n");
    return 0;
}

namespace {
// Constructing this static object is what enters coll_step in the start-up sequence, at level 9;
// nothing here calls the step directly.
InitConf CollInit(&coll_step, nullptr, "collection object", 9, INIT_KEY_COLLECTION_OBJECT);
}  // namespace

// This file's macros end with it: its library compiles several sources as one unit.
#undef OID_MOC_collection
#undef OID_NAMEBINDING_collection_vxApplicationDatabase
#undef OID_NAMEBINDING_collection_vxUser
#undef COLL_CHECK
