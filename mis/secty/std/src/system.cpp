// The X.721 system class and the system instance, named below the root by its systemId.
#include <cstring>
#include <new>

#include "mis/AttrSecty.h"
#include "mis/InitConf.h"
#include "mis/MetaFlags.h"
#include "mis/ObjMethMOC.h"
#include "mis/ObjMethMOI.h"
#include "mis/Pxact.h"
#include "mis/Repository.h"
#include "mis/Root.h"
#include "mis/System.h"
#include "mis/Top.h"
#include "pmi/AETGlobals.h"
#include "pmi/Config.h"
#include "pmi/HostAddr.h"
#include "std_check.h"

// Defines the system class and makes its one instance in three start-up steps. System_init1 files
// packages, class, secretaries and implementation in the repositories; System_init2 composes the
// class, fixes the system's name and AE title and loads the name binding; System_bootstrap builds
// the distinguished name and creates the instance below the root. The steps hand their results on
// through System_MOC, system_id and system_aet_oid, and SystemAttrSecty answers reads from the
// last two. The steps must run in that order, with the root instance in place before the last.
char theHostName[257] = "";

namespace {

const char* const SYSTEM_ATTR_SECTY_OID = "1.3.6.1.4.1.32473.3.2.4.2.1.1";
const char* const SYSTEM_OC_ATTR_SECTY_OID = "1.3.6.1.4.1.32473.3.2.4.2.1.2";
const char* const SYSTEM_OC_ACTION_SECTY_OID = "1.3.6.1.4.1.32473.3.2.4.2.1.3";
const char* const SYSTEM_OC_IMPL = "1.3.6.1.4.1.32473.3.2.4.2.5.1";
const char* const kSystemClass = "2.9.3.2.3.13";
const char* const kSystemNb = "1.3.6.1.2.1.32473.0.4.1499";
const char* const kSystemIdAttr = "2.9.3.2.7.4";

ObjMethMOC* System_MOC = nullptr;
// Holds at most 255 characters and a terminator. Both the systemId attribute and the instance's
// distinguished name are encoded from this buffer, so it must not change once System_bootstrap has
// run, or the two would disagree.
char system_id[256] = "";
Oid system_aet_oid;

// The numbers are the e.local values that SystemAttrSecty switches on in read and bounds in write,
// so a new attribute needs a row here, a case there and a wider range. The row with -1 ends the
// table.
const AttrSectyInfoMap SystemAttrSectyInfoMap[] = {{SYSTEM_DOCUMENT, "systemId", 1},
                                                   {SYSTEM_DOCUMENT, "systemTitle", 2},
                                                   {SYSTEM_DOCUMENT, "operationalState", 3},
                                                   {SYSTEM_DOCUMENT, "usageState", 4},
                                                   {SYSTEM_DOCUMENT, "administrativeState", 5},
                                                   {SYSTEM_DOCUMENT, "supportedFeatures", 6},
                                                   {"", "", static_cast<uint32_t>(-1)}};

// The order matters: system_loadpackage puts the first four into the mandatory systemPackage by
// index, while the last two belong to conditional packages and are entered there by name.
const char* const kSystemAttrs[] = {"systemId",   "systemTitle",         "operationalState",
                                    "usageState", "administrativeState", "supportedFeatures"};
const char* const kTopAttrs[] = {"objectClass", "nameBinding", "packages", "allomorphs"};

// The six attributes of the system: its name, its AE title and fixed states. The first
// write (the bootstrap's systemId) is taken without effect; every later write is refused.
class SystemAttrSecty : public AttrSecty {
  public:
    using AttrSecty::AttrSecty;

    // Encodes into a local value and assigns it only at the end, so a failed read leaves the
    // caller's value as it was.
    bool read(const AttrSectyInfo& e, Asn1Value& value) override {
        Asn1Value av;
        switch (e.local) {
            // The length comes from strlen, so the terminator is not part of the encoded name.
            case 1:
                if (!av.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(system_id),
                                      std::strlen(system_id)))
                    return std_fail(
                        "av.encode_octets(TAG_GRAPHSTR, (const Octet *)SystemBootstrap_arg, "
                        "strlen((char *)SystemBootstrap_arg))",
                        __FILE__, __LINE__);
                break;
            case 2:
                if (!av.encode_oid(TAG_OID, system_aet_oid))
                    return std_fail("av.encode_oid(TAG_OID, system_aet_oid)", __FILE__, __LINE__);
                break;
            // The three states are constants: each reads as the enumerated value 1, whatever the
            // server is doing.
            case 3:
            case 4:
            case 5:
                if (!av.encode_enum(TAG_ENUM, 1))
                    return std_fail("av.encode_enum( TAG_ENUM, 1 )", __FILE__, __LINE__);
                break;
            // An empty SET is still a value, unlike top's packages attribute, which gives no value
            // at all when it has nothing to list.
            case 6:
                if (!av.start_construct(TAG_SET, 0))
                    return std_fail("av.start_construct(TAG_SET)", __FILE__, __LINE__);
                break;
            default:
                return om_fail(new InvalidX);
        }
        value = av;
        return true;
    }

    // One flag covers all six attributes: after a write with local 1, a write with local 3 is
    // refused as well. The flag belongs to the secretary object, so the secretary cannot be shared
    // between instances the way TopAttrSecty is. The value passed in is not looked at.
    bool write(const AttrSectyInfo& e, const Asn1Value&) override {
        if (e.local < 1 || e.local > 6 || written_) return om_fail(new InvalidX);
        written_ = true;
        return true;
    }

    static AttrSecty* new_secty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& t) {
        return om_build_passing<SystemAttrSecty>(moi, above, t);
    }

  private:
    bool written_ = false;
};

// The system instance: entered below the root as soon as it is built.
using SystemMOI = RegisteredMOI;

char system_loadattr() {
    return 1;  // the X.721 registration files the attributes
}

// The mandatory package is entered with an empty Oid, the two conditional ones with registered
// identifiers. Only packages with an identifier have a byte in the presence string that
// System_bootstrap passes, so giving a package an identifier or adding one changes that string's
// layout.
char system_loadpackage() {
    const Asn1Value none;
    const Asn1Type no_type;
    PackageRepository* p;
    STD_CHECK(p = PackageRepository::insert(SYSTEM_DOCUMENT, "systemPackage", Oid(), 0));
    for (int i = 0; i < 4; ++i)
        STD_CHECK(p->insert_attrinfo(SYSTEM_DOCUMENT, kSystemAttrs[i], AP_GET, none, none, no_type,
                                     no_type, 0));
    STD_CHECK(p = PackageRepository::insert(SYSTEM_DOCUMENT, "administrativeStatePackage",
                                            Oid("2.9.3.2.4.14"), 0));
    STD_CHECK(p->insert_attrinfo(SYSTEM_DOCUMENT, "administrativeState", AP_GET, none, none, no_type,
                                 no_type, 0));
    STD_CHECK(p = PackageRepository::insert(SYSTEM_DOCUMENT, "supportedFeaturesPackage",
                                            Oid("2.9.3.2.4.15"), 0));
    STD_CHECK(p->insert_attrinfo(SYSTEM_DOCUMENT, "supportedFeatures", AP_GET | AP_REPLACE, none,
                                 none, no_type, no_type, 0));
    return 1;
}

// Two conditional packages are added here and two more come from top, which makes the four bytes
// used in System_bootstrap.
char system_loadoc() {
    OCRepository* oc;
    STD_CHECK(oc = OCRepository::insert(SYSTEM_DOCUMENT, "system", Oid(kSystemClass), 0, 0));
    STD_CHECK(oc->insert_derived_from(TOP_DOCUMENT, "top", 0));
    STD_CHECK(oc->insert_manda_pkg(SYSTEM_DOCUMENT, "systemPackage", 0));
    STD_CHECK(oc->insert_opt_pkg(SYSTEM_DOCUMENT, "administrativeStatePackage", nullptr, 0));
    STD_CHECK(oc->insert_opt_pkg(SYSTEM_DOCUMENT, "supportedFeaturesPackage", nullptr, 0));
    return 1;
}

// Describes the class's implementation in two layers: system-attr-1 takes all ten attributes and
// only routes them, while systemAttrSecty and topAttrSecty do the work. The labels here must match
// those under which the secretaries are entered.
char system_loadanno() {
    AttrSectyInfoRepositoryArray input_list;
    STD_CHECK(input_list.alloc(10));
    for (int i = 0; i < 4; ++i) input_list[i].name.set(TOP_DOCUMENT, kTopAttrs[i]);
    // Top's four names take places 0 to 3, so systemId lands at 4 and supportedFeatures at 9,
    // which fills the ten allocated.
    for (int i = 0; i < 6; ++i) input_list[4 + i].name.set(SYSTEM_DOCUMENT, kSystemAttrs[i]);
    OCImplElementArray output_list;
    STD_CHECK(output_list.alloc(2));
    output_list[0].secty.set(SYSTEM_DOCUMENT, "systemAttrSecty");
    STD_CHECK(output_list[0].attrs.alloc(6));
    for (int i = 0; i < 6; ++i) output_list[0].attrs[i].set(SYSTEM_DOCUMENT, kSystemAttrs[i]);
    // The two routes split the ten attributes without overlap, six to the system's own secretary
    // and four to top's.
    output_list[1].secty.set(TOP_DOCUMENT, "topAttrSecty");
    STD_CHECK(output_list[1].attrs.alloc(4));
    for (int i = 0; i < 4; ++i) output_list[1].attrs[i].set(TOP_DOCUMENT, kTopAttrs[i]);
    STD_CHECK(AttrSectyRepository::insert(SYSTEM_DOCUMENT, "system-attr-1", Oid(SYSTEM_OC_ATTR_SECTY_OID),
                                          input_list, output_list, 0));
    ActionSectyInfoRepositoryArray no_actions;
    OCImplElementArray no_action_routes;
    STD_CHECK(ActionSectyRepository::insert(SYSTEM_DOCUMENT, "system-action-1",
                                            Oid(SYSTEM_OC_ACTION_SECTY_OID), no_actions,
                                            no_action_routes, 0));
    // The system's own secretary lists its six attributes and has no routes, since it answers them
    // itself.
    AttrSectyInfoRepositoryArray own_list;
    OCImplElementArray no_routes;
    STD_CHECK(own_list.alloc(6));
    for (int i = 0; i < 6; ++i) own_list[i].name.set(SYSTEM_DOCUMENT, kSystemAttrs[i]);
    STD_CHECK(AttrSectyRepository::insert(SYSTEM_DOCUMENT, "systemAttrSecty", Oid(SYSTEM_ATTR_SECTY_OID),
                                          own_list, no_routes, 0));
    STD_CHECK(new (std::nothrow) AttrSectyRegistry(Oid(SYSTEM_OC_ATTR_SECTY_OID), 0, 0, 0));
    STD_CHECK(new (std::nothrow) ActionSectyRegistry(Oid(SYSTEM_OC_ACTION_SECTY_OID), 0, 0, 0));
    // Of the three registry entries this one alone has a factory and a map. The map turns an
    // attribute's document and label into the local number the secretary works with.
    STD_CHECK(new (std::nothrow) AttrSectyRegistry(Oid(SYSTEM_ATTR_SECTY_OID), &SystemAttrSecty::new_secty,
                                                   0, SystemAttrSectyInfoMap));
    InfoReferenceArray contain, instance;
    STD_CHECK(contain.alloc(1));
    contain[0].set(DOC_VX, "persist-contain");
    // Joins the two routing secretaries and persist-contain under the OID that System_init2
    // composes from. The instance list stays empty.
    STD_CHECK(OCImplRepository::insert(SYSTEM_DOCUMENT, "system-impl-1", Oid(SYSTEM_OC_IMPL),
                                       InfoReference(SYSTEM_DOCUMENT, "system-attr-1"),
                                       InfoReference(SYSTEM_DOCUMENT, "system-action-1"), contain,
                                       instance, 1, 0));
    return 1;
}

char system_loadmdata() {
    STD_CHECK(system_loadattr());
    STD_CHECK(system_loadpackage());
    STD_CHECK(system_loadoc());
    STD_CHECK(system_loadanno());
    return 1;
}

// Lets an object of the system class be named below the root by its systemId. System_bootstrap
// later retrieves the same entry by its label, so the label must agree in both places.
char system_loadnb() {
    NBRepository* r;
    STD_CHECK(r = NBRepository::insert(DOC_VX, "system_nb_1", Oid(kSystemNb), root_oid(), Oid(kSystemClass),
                                       Oid(kSystemIdAttr), 0x19, 0));
    // Loaded only when no binding with this OID is registered yet, so an earlier installation is
    // left alone.
    if (!NameBindingInfo::find_binding(r->oid_value())) STD_CHECK(r->load_impl());
    return 1;
}

}  // namespace

// Returns the static buffer itself, which the caller must not free. It is an empty string until
// System_init2 has run.
const char* std_system_id() {
    return system_id;
}

ObjMethMOC* std_system_class() {
    return System_MOC;
}

char System_init1(void*) {
    STD_CHECK(system_loadmdata());
    return 1;
}

// A module that installs bindings below the system before the class is composed leaves a
// bare registry entry of the class (no superclass, packages or composition): it is given
// them here, so that the composition below builds on the entry the bindings hold.
char adopt_bare_entry() {
    OCRegistry* entry = OCRegistry::retrieve(Oid(kSystemClass));
    // Three cases need no work: no entry at all, an entry that already has a callback, or a class
    // already composed.
    if (!entry || entry->callback || ManagedObjectClass::find_class(Oid(kSystemClass))) return 1;
    OCRepository* def;
    STD_CHECK(def = OCRepository::retrieve(SYSTEM_DOCUMENT, "system"));
    // The callback also marks the entry as adopted, so a further call returns at the test above.
    entry->callback = &ObjMethMOC::compose_oc_callback;
    STD_CHECK(ObjMethMOC::process_oc(*def, entry));
    return 1;
}

char System_init2(void*) {
    STD_CHECK(adopt_bare_entry());
    // An entry of the right OID that is not an ObjMethMOC counts as not composed, so composition
    // is tried for it too. The lookup after this decides whether the step succeeds.
    if (!ManagedObjectClass::find_class(Oid(kSystemClass)) ||
        !dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(Oid(kSystemClass))))
        STD_CHECK(ObjMethMOC::compose_oc(Oid(kSystemClass), Oid(SYSTEM_OC_IMPL)));
    STD_CHECK(System_MOC = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(Oid(kSystemClass))));
    const char* configured = vx_config.fetch("system", nullptr);
    // A setting that is present but empty counts as not set, and the host name is used.
    if (configured && *configured) {
        std::strncpy(system_id, configured, sizeof system_id - 1);
    } else {
        // Asks for the local name only if nothing has filled theHostName yet; the result stays in
        // the global for other users.
        if (!theHostName[0]) STD_CHECK(get_local_host(theHostName));
        std::strncpy(system_id, theHostName, sizeof system_id - 1);
    }
    // strncpy writes no terminator when the source fills the count. A host name of 256 characters,
    // the most theHostName can hold, is cut to 255 and ended here.
    system_id[sizeof system_id - 1] = 0;
    STD_CHECK(AETGlobals::make_up_aetitle(AETGlobals::AET_MIS, 0, system_aet_oid));
    STD_CHECK(system_loadnb());
    return 1;
}

char System_bootstrap(void*) {
    // The name, the binding and the identifiers follow from the metadata steps; a
    // failure here is a fault of the server, which the step reports as one.
    OIDRepository* id_entry = OIDRepository::retrieve(SYSTEM_DOCUMENT, "systemId");
    NBRepository* nb = NBRepository::retrieve(DOC_VX, "system_nb_1");
    STD_CHECK(id_entry);
    STD_CHECK(nb);
    Asn1Value systemfdn, rdn, ava, attrid, attrval;
    // The name is filled from the inside out. For a system called alpha it becomes a context tag 2
    // sequence holding one SET, which holds one SEQUENCE of the systemId identifier and the string
    // alpha. The root's name has the same outer tag and no components.
    STD_CHECK(systemfdn.start_construct(TAG_CONT(2), 0));
    STD_CHECK(rdn.start_construct(TAG_SET, 0));
    STD_CHECK(ava.start_construct(TAG_SEQ, 0));
    STD_CHECK(attrid.encode_oid(TAG_OID, id_entry->oid_value()));
    STD_CHECK(ava.add_component(attrid));
    STD_CHECK(attrval.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(system_id),
                                    std::strlen(system_id)));
    STD_CHECK(ava.add_component(attrval));
    STD_CHECK(rdn.add_component(ava));
    STD_CHECK(systemfdn.add_component(rdn));
    // The new instance takes its parent's puid from the root, so Root_bootstrap must already have
    // succeeded.
    STD_CHECK(ManagedObjectInstance::root);
    // One byte per package with an identifier, in identifier order (2.9.3.2.4.14 to .17):
    // administrativeStatePackage and packagesPackage present.
    const unsigned char bytes[4] = {1, 0, 1, 0};
    DataUnit pack = DataUnit(4, bytes).copy();
    LocalMOIUnid unid(POBJ_TYPE_MOI, 3);
    SystemMOI* made = nullptr;
    PMIException frame;
    // The lambda keeps STD_CHECK's return inside this block, so the code after it can take a
    // half-made instance down again.
    [&]() -> char {
        DataUnit xid;
        STD_CHECK((xid = PxactTm::mgr().ap_start()).size());
        STD_CHECK(made = new (std::nothrow) SystemMOI(
                      *System_MOC, systemfdn, ava, ManagedObjectInstance::root->puid(),
                      nb->oid_value(), *System_MOC, pack, LocalMOIPuid(unid)));
        // A constructor has no return value, so its failure shows only as a current error.
        if (om_error_current()) return 0;
        const OidAttributeInfoDict& attrs = System_MOC->attrs;
        if (attrs.count > 0) {
            const AttributeInfo& first = attrs.elems[0];
            // The name is passed through the composed class's own write and store callbacks,
            // either of which may be absent. Each reports through the current error, hence the
            // test after each call.
            if (first.afs.write) first.afs.write(made, first, attrval);
            if (om_error_current()) return 0;
            if (first.afs.store) first.afs.store(made, first, Callback());
            if (om_error_current()) return 0;
        }
        STD_CHECK(PxactTm::mgr().ap_end(xid));
        return 1;
    }();
    if (static_cast<ExceptionValue>(frame) != NoException) {
        if (made) {
            // The instance enters itself below the root while it is built. It must leave there
            // before the delete, or the root would keep a pointer to a dead child.
            made->unregister_self();
            delete made;
        }
        om_pass_on(frame);
        return 0;
    }
    // Published only after the transaction has ended well, so the failure path above has no global
    // pointer to withdraw.
    ManagedObjectInstance::systemMOI = made;
    return 1;
}

namespace {
InitConf SystemInitMetadata(&System_init1, nullptr, "System Init Metadata", 4,
                            INIT_KEY_SYSTEM_INIT_METADATA);
InitConf SystemInitImpl(&System_init2, nullptr, "System Init Impl", 6, INIT_KEY_SYSTEM_INIT_IMPL);
InitConf SystemBootstrapInstance(&System_bootstrap, nullptr, "System Bootstrap Instance", 7,
                                 INIT_KEY_SYSTEM_BOOTSTRAP_INSTANCE);
}  // namespace
