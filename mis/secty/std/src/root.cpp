// The root class and the root instance.
#include <new>

#include "mis/ChildSet.h"
#include "mis/InitConf.h"
#include "mis/ObjMethMOC.h"
#include "mis/ObjMethMOI.h"
#include "mis/Pxact.h"
#include "mis/Repository.h"
#include "mis/Root.h"
#include "mis/Top.h"
#include "std_check.h"

namespace {

// Brings up the top of the object tree in three start-up steps. Root_init1 enters the class and
// its secretaries in the repositories, Root_init2 composes the class from them and keeps it in
// Root_MOC, and Root_bootstrap makes the one instance and publishes it as
// ManagedObjectInstance::root. Each step uses what the one before left behind, so levels 4, 6 and
// 7 must keep that order.
const char* const OID_ATTRIBUTE_Xroot_attr_1 = "1.3.6.1.2.1.32473.0.10.2010";
const char* const OID_ACTION_Xroot_action_1 = "1.3.6.1.2.1.32473.0.11.2010";
const char* const OID_MOC_Xroot_impl_1 = "1.3.6.1.2.1.32473.0.13.2010";
const char* const kImplDoc = "sas";

ObjMethMOC* Root_MOC = nullptr;

// The root instance: nothing of its own beyond the composed instance.
class RootMOI : public ObjMethMOI {
  public:
    using ObjMethMOI::ObjMethMOI;
};

}  // namespace

// Built on the first call, not at load, so a static initialiser elsewhere that asks for it gets a
// finished Oid.
const Oid& root_oid() {
    static const Oid oid("1.3.6.1.2.1.32473.0.3.999");
    return oid;
}

ObjMethMOC* std_root_class() {
    return Root_MOC;
}

char Root_init1(void*) {
    OCRepository* oc;
    STD_CHECK(oc = OCRepository::insert(ROOT_DOC, "root", root_oid(), 0, 0));
    STD_CHECK(oc->insert_derived_from(DMI_DOC, "top", 0));
    const char* const top[] = {"objectClass", "nameBinding", "packages", "allomorphs"};
    AttrSectyInfoRepositoryArray input_list;
    STD_CHECK(input_list.alloc(4));
    for (int i = 0; i < 4; ++i) input_list[i].name.set(DMI_DOC, top[i]);
    // A single route hands all four attributes to topAttrSecty; the root has no attribute of its
    // own to serve.
    OCImplElementArray output_list;
    STD_CHECK(output_list.alloc(1));
    STD_CHECK(output_list[0].attrs.alloc(4));
    output_list[0].secty.set(DMI_DOC, "topAttrSecty");
    for (int i = 0; i < 4; ++i) output_list[0].attrs[i].set(DMI_DOC, top[i]);
    STD_CHECK(AttrSectyRepository::insert(kImplDoc, "Xroot-attr-1", Oid(OID_ATTRIBUTE_Xroot_attr_1),
                                          input_list, output_list, 0));
    ActionSectyInfoRepositoryArray no_actions;
    OCImplElementArray no_routes;
    STD_CHECK(ActionSectyRepository::insert(kImplDoc, "Xroot-action-1", Oid(OID_ACTION_Xroot_action_1),
                                            no_actions, no_routes, 0));
    // No factory and no attribute map, unlike the entry of topAttrSecty: this secretary only
    // routes.
    STD_CHECK(new (std::nothrow) AttrSectyRegistry(Oid(OID_ATTRIBUTE_Xroot_attr_1), 0, 0, 0));
    STD_CHECK(new (std::nothrow) ActionSectyRegistry(Oid(OID_ACTION_Xroot_action_1), 0, 0, 0));
    InfoReferenceArray contain, instance;
    STD_CHECK(contain.alloc(1));
    contain[0].set(DOC_VX, "persist-contain");
    STD_CHECK(OCImplRepository::insert(kImplDoc, "Xroot-impl-1", Oid(OID_MOC_Xroot_impl_1),
                                       InfoReference(kImplDoc, "Xroot-attr-1"),
                                       InfoReference(kImplDoc, "Xroot-action-1"), contain, instance,
                                       1, 0));
    return 1;
}

char Root_init2(void*) {
    if (!ManagedObjectClass::find_class(root_oid()))
        STD_CHECK(ObjMethMOC::compose_oc(root_oid(), Oid(OID_MOC_Xroot_impl_1)));
    // A class registered under this OID that is not an ObjMethMOC casts to null and fails the
    // step, so Root_bootstrap can dereference Root_MOC untested.
    STD_CHECK(Root_MOC = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(root_oid())));
    return 1;
}

char Root_bootstrap(void*) {
    Asn1Value rootfdn, ava;
    if (!rootfdn.start_construct(TAG_CONT(2), 0)) {
        // Nothing the process can go on from.
        PMIException::top()->set(new InvalidX("rootfdn.start_construct(TAG_CONT(2)) == OK"));
        return 0;
    }
    // One byte for each of top's two packages with an identifier, 2.9.3.2.4.16 and .17; both are
    // 0, so neither is present.
    const unsigned char bytes[2] = {0, 0};
    DataUnit pack(2, bytes);
    LocalMOIUnid unid(POBJ_TYPE_MOI, 1);
    RootMOI* made = nullptr;
    {
        PMIException frame;
        // STD_CHECK returns from the enclosing function. Inside a lambda that ends only this
        // block, so the clean-up below still runs, with the reason held in frame.
        [&]() -> char {
            DataUnit xid;
            STD_CHECK((xid = PxactTm::mgr().ap_start()).size());
            STD_CHECK(made = new (std::nothrow) RootMOI(*Root_MOC, rootfdn, ava, PuidImpl(), Oid(),
                                                        *Root_MOC, pack.copy(), LocalMOIPuid(unid)));
            if (om_error_current()) return 0;
            // Below the root are the bootstrap instances, made anew at every start and
            // entered as they are made; nothing is stored there.
            made->children_in_memory();
            if (ChildSet* set = made->child_set()) set->dirty = 0;
            ManagedObjectInstance::root = made;
            STD_CHECK(PxactTm::mgr().ap_end(xid));
            return 1;
        }();
        if (static_cast<ExceptionValue>(frame) != NoException) {
            // The root is published before ap_end, so a failure there must withdraw the pointer
            // before the object is deleted. If construction failed, made is null and the delete
            // does nothing.
            if (ManagedObjectInstance::root == made) ManagedObjectInstance::root = nullptr;
            delete made;
            om_pass_on(frame);
            return 0;
        }
    }
    return 1;
}

namespace {
// One start-up table of the bootstrap steps of the root and the system, so that their
// order holds whatever the order of static construction.
InitConf RootInitMetadata(&Root_init1, nullptr, "Root Init Metadata", 4, INIT_KEY_ROOT_INIT_METADATA);
// System_bootstrap is also at level 7 and fails without ManagedObjectInstance::root, so this step
// has to come first within the level.
InitConf RootBootstrapInstance(&Root_bootstrap, nullptr, "Root Bootstrap Instance", 7,
                               INIT_KEY_ROOT_BOOTSTRAP_INSTANCE);
InitConf RootInitImpl(&Root_init2, nullptr, "Root Init Impl", 6, INIT_KEY_ROOT_INIT_IMPL);
}  // namespace
