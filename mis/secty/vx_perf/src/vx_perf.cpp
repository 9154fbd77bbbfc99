// The performance module: the implementation of the test classes vxPerfTestVolatile and
// vxPerfTestPersistent of the document "VX GMI", whose definitions come from the metadata
// repository.
#include "mis/VxPerf.h"

#include <new>

#include "mis/ActionSecty.h"
#include "mis/AttrSecty.h"
#include "mis/InitConf.h"
#include "mis/MdrAccess.h"
#include "mis/ObjMethMOC.h"
#include "mis/ObjMethMOI.h"
#include "mis/OmSecty.h"
#include "mis/Repository.h"
#include "mis/Top.h"
#include "pmi/PMIException.h"

namespace {

// Makes the two performance test classes usable: enters their secretaries and class
// implementations in the repositories, creates the registries, composes each class from its
// implementation and installs the two name bindings. PerfInitialize runs these in that order,
// because composition uses the entries and registries, and stops at the first failure with the
// reason as the current exception. The classes share one action implementation and differ in where
// attributes, instances and children are kept. At run time the code here takes part only through
// PerfActionSecty, which answers vxPerfAction.
const char* const D = VX_PERF_DOC;

const char* const vxPerfTestVolatile_MOC = "1.3.6.1.4.1.32473.2.2.2.1.3.8";
const char* const vxPerfTestPersistent_MOC = "1.3.6.1.4.1.32473.2.2.2.1.3.9";
// Each implementation OID from here to vxPerf_action keys both a repository entry and a registry,
// and the two class implementation OIDs are given again to compose_oc; use the constants so that
// they stay equal.
const char* const vxPerfVolatile_attr_impl_1 = "1.3.6.1.4.1.32473.2.2.2.1.3.8.1.1";
const char* const vxPerfPersist_attr_impl_1 = "1.3.6.1.4.1.32473.2.2.2.1.3.9.1.1";
const char* const vxPerf_action_impl_1 = "1.3.6.1.4.1.32473.2.2.2.1.3.7.2.1";
const char* const vxPerf_action = "1.3.6.1.4.1.32473.2.2.2.1.3.7.2.2";
const char* const vxPerfTestVolatile_impl_1 = "1.3.6.1.4.1.32473.2.2.2.1.3.8.3";
const char* const vxPerfPersist_impl_1 = "1.3.6.1.4.1.32473.2.2.2.1.3.9.3";
// load_nb tells the bindings apart by the address of these constants, so pass them by name.
const char* const vxPerfTestBase_system = "1.3.6.1.4.1.32473.2.2.2.1.6.8";
const char* const vxPerfTestBase_vxPerfTestBase = "1.3.6.1.4.1.32473.2.2.2.1.6.9";

const char* const kPerfAttrs[] = {"vxPerfID", "vxPerfSingleAttribute", "vxPerfMultiAttribute"};
const char* const kTopAttrs[] = {"objectClass", "nameBinding", "packages", "allomorphs"};

// The local number 0 is what check() receives in e.local for vxPerfAction. The table is handed
// over without a length, so the entry numbered -1 has to stay last.
const ActionSectyInfoMap PerfActionSectyInfoMap[] = {{VX_PERF_DOC, "vxPerfAction", 0},
                                                     {"", "", static_cast<uint32_t>(-1)}};

// vxPerfAction, answered by its check: the reply is the argument.
class PerfActionSecty : public ActionSecty {
  public:
    using ActionSecty::ActionSecty;
    ~PerfActionSecty() override = default;

    // Answers before returning, exactly once on either path. For local number 0 the status is 2
    // and the value a copy of the argument; any other number gives status 3 and no value.
    void check(const ActionSectyInfo& e, const ActionInfo*, const Asn1Value& arg,
               const Callback& done) override {
        CheckData cd;
        if (e.local == 0) {
            cd.status = 2;
            cd.value = arg.copy();
        } else {
            cd.status = 3;
        }
        // cd lives on this stack frame, so the receiver has to take what it needs during the call.
        done.exec(&cd);
    }

    // The factory given to the registry of "perf-action" in register_sectys. It can build the
    // class with the base's arguments because the using declaration above inherits the base's
    // constructors.
    static ActionSecty* new_secty(ObjMethMOI& moi, const ActionSecty* above,
                                  const ActionSectyTmpl& t) {
        return om_build_passing<PerfActionSecty>(moi, above, t);
    }
};

// Sets an InvalidX only when no reason is current, so the one from the callee that failed is kept.
// Its 0 is the result that PERF_CHECK returns.
char perf_fail(const char* text, const char* file, int line) {
    if (!om_error_current())
        PMIException::top()->set(new InvalidX("Failed \"%s\" in %s line %d", text, file, line));
    return 0;
}

// Leaves the enclosing function with 0 on a false or null expression. The expression's own text
// goes into the reason: a failed in.alloc(7) reads Failed "in.alloc(7)", then file and line. It is
// evaluated once, so load_nb may assign inside it.
#define PERF_CHECK(expr)                                            \
    do {                                                            \
        if (!(expr)) return perf_fail(#expr, __FILE__, __LINE__);  \
    } while (0)

// The class attribute secretaries: top's four attributes to "topAttrSecty", the class's
// three to the platform's storage secretary `store` ("volatile-attr" or "persist-attr").
char register_one_attr_secty(const char* label, const char* oid, const char* store) {
    AttrSectyInfoRepositoryArray in;
    // Seven is 4 top attributes plus 3 of the class, at indexes 0 to 3 and 4 to 6. The routes
    // below must cover the same seven, as 4 and 3; a new entry in kPerfAttrs changes the 7 and
    // each 3.
    PERF_CHECK(in.alloc(7));
    for (int i = 0; i < 4; ++i) in[i].name.set(TOP_DOCUMENT, kTopAttrs[i]);
    for (int i = 0; i < 3; ++i) in[4 + i].name.set(D, kPerfAttrs[i]);
    OCImplElementArray out;
    PERF_CHECK(out.alloc(2));
    out[0].secty.set(TOP_DOCUMENT, "topAttrSecty");
    PERF_CHECK(out[0].attrs.alloc(4));
    for (int i = 0; i < 4; ++i) out[0].attrs[i].set(TOP_DOCUMENT, kTopAttrs[i]);
    out[1].secty.set(DOC_VX, store);
    PERF_CHECK(out[1].attrs.alloc(3));
    for (int i = 0; i < 3; ++i) out[1].attrs[i].set(D, kPerfAttrs[i]);
    PERF_CHECK(AttrSectyRepository::insert(D, label, Oid(oid), in, out, 0));
    return 1;
}

// Runs the same registration twice, so the two classes differ only in label, OID and storage
// secretary. register_oc_impl refers to these labels.
char register_attr_secty() {
    PERF_CHECK(register_one_attr_secty("vxPerfVolatile-attr-impl-1", vxPerfVolatile_attr_impl_1,
                                       "volatile-attr"));
    PERF_CHECK(register_one_attr_secty("vxPerfPersist-attr-impl-1", vxPerfPersist_attr_impl_1,
                                       "persist-attr"));
    return 1;
}

// Enters two levels: the class's implementation, which routes vxPerfAction to "perf-action", and
// "perf-action" itself, which names the action but routes it nowhere because PerfActionSecty
// handles it.
char register_action_secty() {
    ActionSectyInfoRepositoryArray in;
    PERF_CHECK(in.alloc(1));
    in[0].name.set(D, "vxPerfAction");
    OCImplElementArray out;
    PERF_CHECK(out.alloc(1));
    out[0].secty.set(D, "perf-action");
    PERF_CHECK(out[0].attrs.alloc(1));
    out[0].attrs[0].set(D, "vxPerfAction");
    PERF_CHECK(ActionSectyRepository::insert(D, "vxPerf-action-impl-1", Oid(vxPerf_action_impl_1), in,
                                             out, 0));
    ActionSectyInfoRepositoryArray leaf_in;
    PERF_CHECK(leaf_in.alloc(1));
    leaf_in[0].name.set(D, "vxPerfAction");
    OCImplElementArray none;
    PERF_CHECK(ActionSectyRepository::insert(D, "perf-action", Oid(vxPerf_action), leaf_in, none, 0));
    return 1;
}

char register_oc_impl() {
    // The volatile class names instances through "autogrname": without an instance
    // secretary that accepts them, the class takes no binding on M-CREATE.
    InfoReferenceArray no_contain, vol_instance;
    PERF_CHECK(vol_instance.alloc(1));
    vol_instance[0].set(DOC_VX, "autogrname");
    // References are by label, so the strings must match those entered by register_attr_secty and
    // register_action_secty. The containment list is left empty here, while the persistent class
    // names "persist-contain".
    PERF_CHECK(OCImplRepository::insert(D, "vxPerfVolatile-impl-1", Oid(vxPerfTestVolatile_impl_1),
                                        InfoReference(D, "vxPerfVolatile-attr-impl-1"),
                                        InfoReference(D, "vxPerf-action-impl-1"), no_contain,
                                        vol_instance, 1, 0));
    InfoReferenceArray contain, instance;
    PERF_CHECK(contain.alloc(1));
    contain[0].set(DOC_VX, "persist-contain");
    // "autogrname" names an instance created without a name, as the bindings allow.
    PERF_CHECK(instance.alloc(2));
    instance[0].set(DOC_VX, "persist-instance");
    instance[1].set(DOC_VX, "autogrname");
    PERF_CHECK(OCImplRepository::insert(D, "vxPerfPersist-impl-1", Oid(vxPerfPersist_impl_1),
                                        InfoReference(D, "vxPerfPersist-attr-impl-1"),
                                        InfoReference(D, "vxPerf-action-impl-1"), contain, instance,
                                        1, 0));
    return 1;
}

char register_sectys() {
    static bool done = false;  // a registry exists once per implementation
    if (done) return 1;
    // The first three registries get no factory and no table, as their implementations only route
    // to other secretaries; the last one brings its own class. A null from the nothrow new becomes
    // an ordinary failed check.
    PERF_CHECK(new (std::nothrow) AttrSectyRegistry(Oid(vxPerfVolatile_attr_impl_1), 0, 0, 0));
    PERF_CHECK(new (std::nothrow) AttrSectyRegistry(Oid(vxPerfPersist_attr_impl_1), 0, 0, 0));
    PERF_CHECK(new (std::nothrow) ActionSectyRegistry(Oid(vxPerf_action_impl_1), 0, 0, 0));
    // The action keeps nothing of an instance: one secretary serves every instance.
    PERF_CHECK(new (std::nothrow) ActionSectyRegistry(Oid(vxPerf_action), PerfActionSecty::new_secty,
                                                      0, PerfActionSectyInfoMap, true));
    // Reached only when all four exist, so a later call skips the work only after a complete pass.
    done = true;
    return 1;
}

// Makes sure the binding's definition is in the repository, fetching it if needed, and then
// installs it unless it is already there. Returns 0 with a reason if the definition cannot be
// found or loaded.
char load_nb(const char* oid) {
    NBRepository* nb;
    if (!NBRepository::retrieve(Oid(oid))) {
        // Normally fetched with the classes; a miss here is told by the look-up below.
        PMIException frame;
        (void)MdrAccess::mdr_retrieve_nb(Oid(oid));
        // Empties the frame so that an error of the fetch does not stay current; the look-up that
        // follows decides.
        frame.set(nullptr);
    }
    // Compares pointers, not text: an equal OID string held elsewhere would take the else branch.
    if (oid == vxPerfTestBase_system)
        PERF_CHECK(nb = NBRepository::retrieve(Oid(vxPerfTestBase_system)));
    else
        PERF_CHECK(nb = NBRepository::retrieve(Oid(vxPerfTestBase_vxPerfTestBase)));
    // Loading is skipped for an installed binding, so a repeated start-up step succeeds here.
    if (NameBindingInfo::find_binding(Oid(oid))) return 1;
    PERF_CHECK(nb->load_impl());
    return 1;
}

}  // namespace

// Can be called again: registries, composition and bindings are each skipped once present, whereas
// the repository entries are inserted on every call. The bindings come last, when the classes they
// concern have been composed.
char PerfInitialize(void*) {
    // The classes' types are those of a platform document: fetched with the definitions.
    MdrAccess::fetch_missing_modules();
    PERF_CHECK(register_attr_secty());
    PERF_CHECK(register_action_secty());
    PERF_CHECK(register_oc_impl());
    PERF_CHECK(register_sectys());
    // Each class is tested for separately, so if only the first was composed by an earlier call,
    // this one goes on with the second.
    if (!ManagedObjectClass::find_class(Oid(vxPerfTestVolatile_MOC)))
        PERF_CHECK(ObjMethMOC::compose_oc(Oid(vxPerfTestVolatile_MOC), Oid(vxPerfTestVolatile_impl_1)));
    if (!ManagedObjectClass::find_class(Oid(vxPerfTestPersistent_MOC)))
        PERF_CHECK(ObjMethMOC::compose_oc(Oid(vxPerfTestPersistent_MOC), Oid(vxPerfPersist_impl_1)));
    PERF_CHECK(load_nb(vxPerfTestBase_system));
    PERF_CHECK(load_nb(vxPerfTestBase_vxPerfTestBase));
    return 1;
}

// On false the reason is still the current exception, so a caller that wants it should hold a
// PMIException frame around the call.
bool vx_perf_load() {
    return PerfInitialize(nullptr) != 0;
}

// Constructed with the program's other statics, which makes PerfInitialize a level 7 step without
// an explicit call; vx_perf_load runs the same function directly.
InitConf VxPerfInit(&PerfInitialize, nullptr, "vxPerf object", 7, INIT_KEY_VXPERF_OBJECT);

// This file's macros end with it: its library compiles several sources as one unit.
#undef PERF_CHECK
