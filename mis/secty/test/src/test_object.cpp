// The test object class: registration of its implementation under the document "sas",
// composition, the two attribute adjustments and the name bindings.
#include "mis/TestObject.h"

#include <cstdlib>
#include <new>

#include "mis/ActionSecty.h"
#include "mis/AttrSecty.h"
#include "mis/InitConf.h"
#include "mis/MetaFlags.h"
#include "mis/MdrAccess.h"
#include "mis/ObjMethMOC.h"
#include "mis/ObjMethMOI.h"
#include "mis/OmSecty.h"
#include "mis/Repository.h"
#include "mis/Top.h"
#include "pmi/Config.h"
#include "pmi/PMIException.h"

// Brings one test class into the server at start-up: enters its attribute, action and class
// implementations under "sas", composes the class, adjusts two of its attributes and installs two
// name bindings. TestInit runs the registrations first and learns of their failure only through
// the exception left in its own frame; testobj_start then composes from what they entered, so it
// runs only after a clean pass. The shared static fto_conformant starts at 1, may be overwritten
// from the configuration, and at 0 makes the second attribute AP_NOCREATE as well.
int fto_conformant = 1;

namespace {

const char* const VOL4_DOC = "OP1 Library Vol. 4";
const char* const kImplDoc = "sas";
// testobj_start composes with this OID and that of kOcImpl written out again as literals, so a
// change here has to be made there too.
const char* const kClass = "1.2.124.360501.3.50";
// The attribute and action OIDs below are each used twice, for the repository entry and for the
// registry made in test_initsectyreg; the two uses must name the same OID.
const char* const kAttrImpl = "1.3.6.1.2.1.32473.0.10.1007";
const char* const kActionImpl = "1.3.6.1.2.1.32473.0.11.1005";
const char* const kActionLeaf = "1.3.6.1.2.1.32473.0.11.1006";
const char* const kOcImpl = "1.3.6.1.2.1.32473.0.13.1006";

const char* const kTopAttrs[] = {"objectClass", "nameBinding", "packages", "allomorphs"};
// The loops over this table and kTopAttrs use literal bounds of 5 and 4, and the array sizes in
// test_loadattrsecty are computed by hand from them; a new name means changing all of these.
const char* const kOwnAttrs[] = {"toID", "toInteger", "toMultivalued", "toOrdering", "toSubstring"};

// Keeps a reason that is already current, since the callee that failed knows more than the text of
// the check; make is called only when there is none. Returns 0 so that the macros can return it
// directly.
char test_fail(ExceptionType* (*make)(const char*, const char*, int), const char* text,
               const char* file, int line) {
    if (!om_error_current()) PMIException::top()->set(make(text, file, line));
    return 0;
}
ExceptionType* invalid(const char* text, const char* file, int line) {
    return new InvalidX("Failed \"%s\" in %s line %d", text, file, line);
}
ExceptionType* processfail(const char* text, const char* file, int line) {
    return new ProcessFailX("Failed \"%s\" in %s line %d", text, file, line);
}

// Returns from the enclosing function, which must therefore have a result that 0 can stand for.
// The expression is evaluated once, so an assignment inside it is fine.
#define TEST_CHECK(expr)                                                        \
    do {                                                                        \
        if (!(expr)) return test_fail(&invalid, #expr, __FILE__, __LINE__);     \
    } while (0)
// The same with ProcessFailX, for look-ups that should succeed once the class is composed.
#define TEST_CHECK_PF(expr)                                                     \
    do {                                                                        \
        if (!(expr)) return test_fail(&processfail, #expr, __FILE__, __LINE__); \
    } while (0)

char test_loadoid() { return 1; }
char test_loadattr() { return 1; }
char test_loadaction() { return 1; }
char test_loadpackage() { return 1; }
char test_loadoc() { return 1; }

char test_loadattrsecty() {
    AttrSectyInfoRepositoryArray in;
    // Ten names: 0 to 3 from kTopAttrs, 4 to 8 from kOwnAttrs, 9 for alarmStatus. The two routes
    // below divide the same ten as 4 and 6, so each name handled here has a secretary.
    TEST_CHECK(in.alloc(10));
    for (int i = 0; i < 4; ++i) in[i].name.set(DMI_DOC, kTopAttrs[i]);
    for (int i = 0; i < 5; ++i) in[4 + i].name.set(VOL4_DOC, kOwnAttrs[i]);
    in[9].name.set(DMI_DOC, "alarmStatus");
    OCImplElementArray out;
    TEST_CHECK(out.alloc(2));
    out[0].secty.set(DMI_DOC, "topAttrSecty");
    TEST_CHECK(out[0].attrs.alloc(4));
    for (int i = 0; i < 4; ++i) out[0].attrs[i].set(DMI_DOC, kTopAttrs[i]);
    out[1].secty.set(DOC_VX, "persist-attr");
    TEST_CHECK(out[1].attrs.alloc(6));
    for (int i = 0; i < 5; ++i) out[1].attrs[i].set(VOL4_DOC, kOwnAttrs[i]);
    out[1].attrs[5].set(DMI_DOC, "alarmStatus");
    TEST_CHECK(AttrSectyRepository::insert(kImplDoc, "forum-impl-1-attr", Oid(kAttrImpl), in, out, 0));
    return 1;
}

// Enters two levels: "forum-impl-1-action", which routes toTrigger to "forum-1-action", and that
// leaf itself, which has neither actions nor routes of its own.
char test_loadactionsecty() {
    ActionSectyInfoRepositoryArray in;
    TEST_CHECK(in.alloc(1));
    in[0].name.set(VOL4_DOC, "toTrigger");
    OCImplElementArray out;
    TEST_CHECK(out.alloc(1));
    out[0].secty.set(kImplDoc, "forum-1-action");
    TEST_CHECK(out[0].attrs.alloc(1));
    out[0].attrs[0].set(VOL4_DOC, "toTrigger");
    TEST_CHECK(ActionSectyRepository::insert(kImplDoc, "forum-impl-1-action", Oid(kActionImpl), in, out, 0));
    ActionSectyInfoRepositoryArray no_actions;
    OCImplElementArray no_routes;
    TEST_CHECK(ActionSectyRepository::insert(kImplDoc, "forum-1-action", Oid(kActionLeaf), no_actions,
                                             no_routes, 0));
    return 1;
}

char test_loadocimpl() {
    InfoReferenceArray contain, instance;
    TEST_CHECK(contain.alloc(1));
    contain[0].set(DOC_VX, "persist-contain");
    TEST_CHECK(instance.alloc(2));
    instance[0].set(DOC_VX, "persist-instance");
    instance[1].set(DOC_VX, "autogrname");
    // The attribute and action implementations are referred to by document and label, so these
    // strings must match the labels inserted by the two functions above.
    TEST_CHECK(OCImplRepository::insert(kImplDoc, "forum-impl-1", Oid(kOcImpl),
                                        InfoReference(kImplDoc, "forum-impl-1-attr"),
                                        InfoReference(kImplDoc, "forum-impl-1-action"), contain, instance,
                                        1, 0));
    return 1;
}

char test_initsectyreg() {
    static bool done = false;  // a registry exists once per implementation
    if (done) return 1;
    TEST_CHECK(new (std::nothrow) AttrSectyRegistry(Oid(kAttrImpl), 0, 0, 0));
    TEST_CHECK(new (std::nothrow) ActionSectyRegistry(Oid(kActionImpl), 0, 0, 0));
    TEST_CHECK(new (std::nothrow) ActionSectyRegistry(Oid(kActionLeaf), 0, 0, 0));
    // Set only after all three registries exist, so a failed pass is not taken for a finished one.
    done = true;
    return 1;
}

char test_loadmdata() {
    TEST_CHECK(test_loadoid());
    TEST_CHECK(test_loadattr());
    TEST_CHECK(test_loadaction());
    TEST_CHECK(test_loadpackage());
    TEST_CHECK(test_loadoc());
    TEST_CHECK(test_loadattrsecty());
    TEST_CHECK(test_loadactionsecty());
    TEST_CHECK(test_loadocimpl());
    return 1;
}

// Drops both results and always returns null: a failure shows only as the current exception, which
// TestInit inspects. The second call runs even if the first failed, and test_fail then leaves the
// earlier reason in place.
void* testobj_init() {
    (void)test_initsectyreg();
    (void)test_loadmdata();
    return nullptr;
}

// The binding, fetched from the repository server when the class's fetch left it out.
NBRepository* binding(const char* oid) {
    if (NBRepository* r = NBRepository::retrieve(Oid(oid))) return r;
    // Takes up whatever the fetch reports, and is emptied before returning, so that only the
    // second look-up decides; a miss reaches the caller as null.
    PMIException frame;
    (void)MdrAccess::mdr_retrieve_nb(Oid(oid));
    frame.set(nullptr);
    return NBRepository::retrieve(Oid(oid));
}

char test_loadnb() {
    NBRepository* r;
    TEST_CHECK(r = binding("1.2.124.360501.4.111"));
    // An installed binding is left alone, so running the step again does not load it twice.
    if (!NameBindingInfo::find_binding(r->oid_value())) TEST_CHECK(r->load_impl());
    TEST_CHECK(r = binding("1.2.124.360501.4.110"));
    if (!NameBindingInfo::find_binding(r->oid_value())) TEST_CHECK(r->load_impl());
    return 1;
}

char testobj_start() {
    // Composed only when missing, which lets the step be repeated.
    if (!ManagedObjectClass::find_class(Oid(kClass)))
        TEST_CHECK(ObjMethMOC::compose_oc(Oid("1.2.124.360501.3.50"), Oid("1.3.6.1.2.1.32473.0.13.1006")));
    ObjMethMOC* oc;
    TEST_CHECK_PF(oc = (ObjMethMOC*) ManagedObjectClass:: find_class(Oid("1.2.124.360501.3.50")));
    const AttributeInfo* ai;
    TEST_CHECK_PF(ai = oc->attrs.lookup(Oid("2.9.3.2.7.65")));
    // Changes the composed class's own attribute entry, hence the cast from the const look-up
    // result.
    const_cast<AttributeInfo*>(ai)->flags |= AP_NOCREATE;
    // Must come before the test of fto_conformant below. Without the key the present value stays;
    // text that is not a number gives 0 from atoi and so acts like a configured 0.
    if (const char* v = vx_config.fetch("fto_conformant", nullptr)) fto_conformant = std::atoi(v);
    TEST_CHECK_PF(ai = oc->attrs.lookup(Oid("2.9.3.2.7.32")));
    Asn1Value empty;
    // Builds a SET with no components to serve as the attribute's default; if that fails without a
    // reason of its own, ResourceLimX is reported.
    if (!empty.start_construct(TAG_SET, 0)) {
        if (!om_error_current()) PMIException::top()->set(new ResourceLimX);
        return 0;
    }
    auto* as = const_cast<AttributeInfo*>(ai);
    as->default_val = empty;
    // The flag is only ever added: a later run with another setting does not take it away.
    if (fto_conformant == 0) as->flags |= AP_NOCREATE;
    TEST_CHECK(test_loadnb());
    return 1;
}

}  // namespace

char TestInit(void*) {
    // The class's types are those of a platform document: fetched with the definitions.
    MdrAccess::fetch_missing_modules();
    ExceptionType* failed = nullptr;
    {
        PMIException frame;
        (void)testobj_init();
        // Copied because the frame is emptied on the next line and ends with the block, while the
        // reason has to outlive both.
        if (const ExceptionType* e = frame.get(); e && e->type() != NoException) failed = e->copy();
        frame.set(nullptr);
    }
    if (failed) {
        // Outside the block, so top() is the caller's frame again and the start-up code sees the
        // reason.
        PMIException::top()->set(failed);
        return 0;
    }
    return testobj_start();
}

namespace {
// Being a namespace-scope object, it is constructed with the program's other statics; nothing has
// to call TestInit by name.
InitConf TestObjectInit(&TestInit, nullptr, "Test object", 8, INIT_KEY_TEST_OBJECT);
}  // namespace

// This file's macros end with it: its library compiles several sources as one unit.
#undef TEST_CHECK
#undef TEST_CHECK_PF
