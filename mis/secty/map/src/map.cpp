// The map module: the class of the document "VX Map", six attributes kept by
// "persist-attr" beside the X.721 ones, and the instance secretary "mapautoname" that
// names maps created without a name (map_autoname.h).
#include <new>

#include "map_autoname.h"
#include "mis/ActionSecty.h"
#include "mis/AttrSecty.h"
#include "mis/ContainSecty.h"
#include "mis/InitConf.h"
#include "mis/Map.h"
#include "mis/ObjMethMOC.h"
#include "pmi/DebugI18n.h"
#include "pmi/PMIException.h"

// At start-up level 9 this code enters the map class's implementation into the repositories,
// composes the class from it and loads two name bindings. The repository entries refer to each
// other by document and label, while the registries and compose_oc use the OIDs, so both sets of
// names must stay in step. map_chain runs the steps in order and stops at the first that fails;
// the reason travels to map_step through the current PMIException. Once the class serves requests,
// MapAutoSecty draws names from PlatformCounter, which it shares with the rest of the process.
#define OID_MAP_MOC "1.3.6.1.4.1.32473.2.2.2.5.3.1"
#define OID_MAP_vxApplicationDatabase_NB "1.3.6.1.4.1.32473.2.2.2.5.6.1"
#define OID_MAP_map_NB "1.3.6.1.4.1.32473.2.2.2.5.6.2"

namespace {

const char* const MAP_DOC = "VX Map";
const char* const DMI_DOC = X721_DOCUMENT_NAME;
const char* const DOC_VX = "VX";
// The suffix joins by literal concatenation, which is why OID_MAP_MOC is a macro and not a
// pointer. Arcs .1 to .4 are used here and .5 is the counter's key, so a new OID needs another
// arc.
const char* const OID_MAP_attr_impl_1 = OID_MAP_MOC ".1";
const char* const OID_MAP_action_impl_1 = OID_MAP_MOC ".2";
const char* const OID_MAP_impl_1 = OID_MAP_MOC ".3";
const char* const OID_MAP_mapautoname = OID_MAP_MOC ".4";

const char* const kTopAttrs[] = {"objectClass", "nameBinding", "packages", "allomorphs"};
const char* const kMapAttrs[] = {"mapId",         "mapTopoId",          "mapPosition",
                                 "mapBackgroundImage", "mapConfigFile", "mapInitialGeoArea"};

Debug map_trace("map_trace", 0, stderr);
Debug map_debug("map_debug", 0, stderr);
DebugI18n map_error("map_error", 0, stderr);

class MapAutoSecty : public InstanceSecty {
  public:
    MapAutoSecty(ObjMethMOC& cls, const Oid& impl, std::vector<uint32_t> idx)
        : InstanceSecty(cls, impl, std::move(idx)) {}
    static InstanceSecty* new_secty(ObjMethMOC& cls, const Oid& impl, std::vector<uint32_t>& idx) {
        return om_build<MapAutoSecty>(cls, impl, idx);
    }
    // The number comes from the counter under counter_oid: a missing counter starts at 0 and gives
    // AUTO_00000000, and a value of 26 gives AUTO_0000001A. Without a counter store the call fails
    // and leaves name untouched.
    bool auto_name(CreateReqXact*, Asn1Value& name) override {
        if (!PlatformCounter) return om_fail(new InvalidX("no counter store"));
        return map_auto_name(*PlatformCounter, counter_oid, name);
    }
    static const Oid counter_oid;
};
// Key of the persistent counter; under a different key the numbering would begin again at 0 and
// repeat names already given.
const Oid MapAutoSecty::counter_oid(OID_MAP_MOC ".5");

// Ties the OID to the factory that builds the secretary; register_autoname files the label
// "mapautoname" under the same OID.
InstanceSectyRegistry MapAutoNameSecty(Oid(OID_MAP_mapautoname), &MapAutoSecty::new_secty, nullptr);

// Records a reason only when none is pending, so the innermost failure survives the further
// fail_at calls in map_chain. Returns false so that callers can return it directly.
bool fail_at(const char* text, int line) {
    if (!om_error_current())
        PMIException::top()->set(new InvalidX("Failed \"%s\" in %s line %d", text, __FILE__, line));
    return false;
}
// The do/while makes the check a single statement, as the unbraced if in map_chain requires. It
// returns from the enclosing function, which must therefore return bool.
#define MAP_CHECK(expr)                                  \
    do {                                                 \
        if (!(expr)) return fail_at(#expr, __LINE__);    \
    } while (0)

bool register_autoname() {
    MAP_CHECK(InstanceSectyRepository::insert(MAP_DOC, "mapautoname", Oid(OID_MAP_mapautoname), 0));
    return true;
}

bool register_attr_secty() {
    AttrSectyInfoRepositoryArray inputs;
    OCImplElementArray outputs;
    MAP_CHECK(inputs.alloc(10));
    for (int i = 0; i < 4; ++i) inputs[i].name.set(DMI_DOC, kTopAttrs[i]);
    // The map attributes follow the four of top: mapId lands in slot 4 and mapInitialGeoArea in
    // slot 9, filling the ten allocated. Each input is also listed under one of the two outputs
    // below.
    for (int i = 0; i < 6; ++i) inputs[4 + i].name.set(MAP_DOC, kMapAttrs[i]);
    MAP_CHECK(outputs.alloc(2));
    outputs[0].secty.set(DMI_DOC, "topAttrSecty");
    MAP_CHECK(outputs[0].attrs.alloc(4));
    for (int i = 0; i < 4; ++i) outputs[0].attrs[i].set(DMI_DOC, kTopAttrs[i]);
    outputs[1].secty.set(DOC_VX, "persist-attr");
    MAP_CHECK(outputs[1].attrs.alloc(6));
    for (int i = 0; i < 6; ++i) outputs[1].attrs[i].set(MAP_DOC, kMapAttrs[i]);
    MAP_CHECK(AttrSectyRepository::insert(MAP_DOC, "map-attr-impl-1", Oid(OID_MAP_attr_impl_1),
                                          inputs, outputs, 0));
    return true;
}

bool register_action_secty() {
    ActionSectyInfoRepositoryArray inputs;
    OCImplElementArray outputs;
    MAP_CHECK(ActionSectyRepository::insert(MAP_DOC, "map-action-impl-1",
                                            Oid(OID_MAP_action_impl_1), inputs, outputs, 0));
    return true;
}

bool register_oc_impl() {
    InfoReferenceArray cont, inst;
    MAP_CHECK(cont.alloc(1));
    cont[0].set(DOC_VX, "persist-contain");
    MAP_CHECK(inst.alloc(2));
    inst[0].set(DOC_VX, "persist-instance");
    inst[1].set(MAP_DOC, "mapautoname");
    MAP_CHECK(OCImplRepository::insert(MAP_DOC, "map-impl-1", Oid(OID_MAP_impl_1),
                                       InfoReference(MAP_DOC, "map-attr-impl-1"),
                                       InfoReference(MAP_DOC, "map-action-impl-1"), cont, inst,
                                       1, 0));
    return true;
}

bool register_sectys() {
    // Set after both registrations succeed, so a repeated call does not register the OIDs twice.
    static bool done = false;  // the registries live for the process
    if (done) return true;
    MAP_CHECK(new (std::nothrow) AttrSectyRegistry(Oid(OID_MAP_attr_impl_1), 0, 0, 0));
    // The nothrow form yields null when memory runs out, which the check turns into an ordinary
    // failure.
    MAP_CHECK(new (std::nothrow) ActionSectyRegistry(Oid(OID_MAP_action_impl_1), 0, 0, 0));
    done = true;
    return true;
}

bool load_binding(const char* oid) {
    NBRepository* nb;
    MAP_CHECK(nb = NBRepository::retrieve(Oid(oid)));
    // A binding that is already active counts as success and is not loaded again.
    if (NameBindingInfo::find_binding(Oid(oid))) return true;
    MAP_CHECK(nb->load_impl());
    return true;
}

bool map_chain() {
    if (!register_autoname()) return fail_at("register_autoname()", __LINE__);
    if (!register_attr_secty()) return fail_at("register_attr_secty()", __LINE__);
    if (!register_action_secty()) return fail_at("register_action_secty()", __LINE__);
    if (!register_oc_impl()) return fail_at("register_oc_impl()", __LINE__);
    if (!register_sectys()) return fail_at("register_sectys()", __LINE__);
    // compose_oc is skipped when the class is already present; the bindings are still loaded.
    if (!ManagedObjectClass::find_class(Oid(OID_MAP_MOC)))
        MAP_CHECK(ObjMethMOC::compose_oc(Oid(OID_MAP_MOC), Oid(OID_MAP_impl_1)));
    MAP_CHECK(load_binding(OID_MAP_vxApplicationDatabase_NB));
    MAP_CHECK(load_binding(OID_MAP_map_NB));
    return true;
}

}  // namespace

// A map class that cannot be brought in is reported and start-up goes on without it.
char map_step(void*) {
    PMIException frame;
    if (!map_chain()) {
        const ExceptionType* e = frame.get();
        map_error.print(426, "Couldn't initialize map object class\n");
        map_debug.print("map: %s\n", e ? e->reason() : "");
        // Clears the failure once it is reported, since the step returns 1 either way.
        frame.set(nullptr);
    }
    return 1;
}

namespace {
InitConf MapInit(&map_step, nullptr, "map object", 9, INIT_KEY_MAP_OBJECT);
}  // namespace

// This file's macros end with it: its library compiles several sources as one unit.
#undef OID_MAP_MOC
#undef OID_MAP_vxApplicationDatabase_NB
#undef OID_MAP_map_NB
#undef MAP_CHECK
