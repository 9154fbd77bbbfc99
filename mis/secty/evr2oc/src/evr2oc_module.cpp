// The event2ObjectClass module: its secretary definitions, the attribute secretary of
// the list attributes, its instances, and the composition of the class (defined in the
// document "VX GMI" of the metadata repository server) with its binding below the system.
#include <new>

#include "mis/ActionSecty.h"
#include "mis/AttrSecty.h"
#include "mis/CreateReqXact.h"
#include "mis/DeleteReqXact.h"
#include "mis/Evr2oc.h"
#include "mis/Evr2ocModule.h"
#include "mis/InitConf.h"
#include "mis/MdrAccess.h"
#include "mis/ObjMethMOC.h"
#include "mis/ObjMethMOI.h"
#include "mis/Persist.h"
#include "mis/Registry.h"
#include "mis/Repository.h"
#include "pmi/PMIException.h"

#include <cstdio>

// Registers the secretaries and the implementation of the event2ObjectClass class, then composes
// the class so that the request engine can create, name and delete its instance. evr2oc_load runs
// three steps in a fixed order: secretary definitions and factories, the implementation element
// that refers to them by name, then the composition that uses that element's OID. Reads and writes
// of the list attributes enter the attribute secretary, pass through Evr2ocLists by local number,
// and come back to the secretary below for storage. Failures return false with an error pending.
void evr2oc_error_line(const char* why);

namespace {

// Each secretary OID is used twice, in the repository definition and in the registry, and must be
// the same in both for the two to meet.
const char* const EVR2OC_A_SECTY_OID = "1.3.6.1.2.1.32473.0.10.5022.8";
const char* const EVR2OC_OC_ATTR_SECTY_OID = "1.3.6.1.4.1.32473.3.2.4.2.20.4";
const char* const EVR2OC_OC_ACTION_SECTY_OID = "1.3.6.1.4.1.32473.3.2.4.2.30.3";
const char* const EVR2OC_OC_IMPL = "1.3.6.1.4.1.32473.3.2.4.2.10.47";
const char* const DOC_VX = "VX";
const char* const DMI_DOC = "Rec. X.721 | ISO/IEC 10165-2 : 1992";

const char* const kListAttrs[] = {"evr2oclist", "newitem", "listname"};
const char* const kListOids[] = {OID_ATTR_evr2oclist, OID_ATTR_newitem, OID_ATTR_listname};
const char* const kModuleTopAttrs[] = {"objectClass", "nameBinding", "packages", "allomorphs"};

// The local numbers index kListOids, so both must keep the same order: "newitem" is 1, and
// kListOids[1] is OID_ATTR_newitem. The entry with empty names ends the table.
const AttrSectyInfoMap evr2ocSectyInfoMap[] = {{EVR2OC_DOC, "evr2oclist", 0},
                                               {EVR2OC_DOC, "newitem", 1},
                                               {EVR2OC_DOC, "listname", 2},
                                               {"", "", static_cast<uint32_t>(-1)}};

// The list attributes of the instance, kept through "persist-attr".
class evr2ocAttrSecty : public AttrSecty, public Evr2ocLists {
  public:
    using AttrSecty::AttrSecty;
    // The entry is reduced to its local number here; Evr2ocLists does the list handling and
    // reaches the store through stored_read and stored_write.
    bool read(const AttrSectyInfo& e, Asn1Value& value) override { return Evr2ocLists::read(e.local, value); }
    bool write(const AttrSectyInfo& e, const Asn1Value& value) override {
        return Evr2ocLists::write(e.local, value);
    }
    static AttrSecty* new_secty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& t) {
        return om_build_passing<evr2ocAttrSecty>(moi, above, t);
    }

  protected:
    bool stored_read(uint32_t local, Asn1Value& value) override {
        // The bound is tested before kListOids is indexed, so a local of 3 or more, the end
        // marker's included, gives false without a subread.
        return local < 3 && AttrSecty::subread(Oid(kListOids[local]), value);
    }
    bool stored_write(uint32_t local, const Asn1Value& value) override {
        return local < 3 && AttrSecty::subwrite(Oid(kListOids[local]), value);
    }
};

// The one instance: a second is refused, the last one going empties the table.
class EVR2OC_MOI : public ObjMethMOI {
  public:
    EVR2OC_MOI(const ObjMethMOC& cls, const Asn1Value& fdn, const Asn1Value& ava, const Puid& parent,
               const Oid& nb, const LocalMOC& oc, const DataUnit& packages, const Puid& puid)
        : ObjMethMOI(cls, fdn, ava, parent, nb, oc, packages, puid) {
        // An instance whose base construction already failed does not enter, so it cannot take the
        // single place.
        if (!om_error_current()) entered_ = Evr2ocInstances::enter();
    }
    ~EVR2OC_MOI() override {
        // Only the instance that entered leaves. Without this test, destroying a refused second
        // instance would empty the table of the first.
        if (entered_) Evr2ocInstances::leave();
    }
    static ObjMethMOI* make(const ObjMethMOC& cls, const Asn1Value& fdn, const Asn1Value& ava, const Puid& parent,
                            const Oid& nb, const LocalMOC& oc, const DataUnit& packages, const Puid& identity) {
        // Only a failed allocation gives null. An instance refused by Evr2ocInstances::enter still
        // comes back as a pointer, with the refusal as the pending error.
        auto* m = new (std::nothrow) EVR2OC_MOI(cls, fdn, ava, parent, nb, oc, packages, identity);
        if (!m) om_fail(new ResourceLimX);
        return m;
    }

  private:
    bool entered_ = false;
};

// An error already raised by the failing call is kept, since it says more than the expression text
// used otherwise. The macro returns false, so it fits only functions returning bool.
#define EVR2OC_CHECK(expr)                                                 \
    do {                                                                   \
        if (!(expr)) {                                                     \
            if (!om_error_current()) OM_FAIL_INVALID(#expr);               \
            return false;                                                  \
        }                                                                  \
    } while (0)

bool load_evr2oc_sectys() {
    AttrSectyInfoRepositoryArray input_list;
    EVR2OC_CHECK(input_list.alloc(3));
    // All three inputs go to the one output element, "persist-attr"; an attribute added to
    // kListAttrs needs the counts of 3 changed throughout.
    for (int i = 0; i < 3; ++i) input_list[i].name.set(EVR2OC_DOC, kListAttrs[i]);
    OCImplElementArray output_list;
    EVR2OC_CHECK(output_list.alloc(1));
    output_list[0].secty.set(DOC_VX, "persist-attr");
    EVR2OC_CHECK(output_list[0].attrs.alloc(3));
    for (int i = 0; i < 3; ++i) output_list[0].attrs[i].set(EVR2OC_DOC, kListAttrs[i]);
    EVR2OC_CHECK(AttrSectyRepository::insert(EVR2OC_DOC, "evr2oc-attr", Oid(EVR2OC_A_SECTY_OID), input_list,
                                             output_list, 0));

    AttrSectyInfoRepositoryArray FO_input_list;
    // Seven inputs: slots 0 to 3 are the X.721 attributes, slots 4 to 6 the list attributes. The
    // outputs split them the same way, four to "topAttrSecty" and three to "evr2oc-attr".
    EVR2OC_CHECK(FO_input_list.alloc(7));
    for (int i = 0; i < 4; ++i) FO_input_list[i].name.set(DMI_DOC, kModuleTopAttrs[i]);
    for (int i = 0; i < 3; ++i) FO_input_list[4 + i].name.set(EVR2OC_DOC, kListAttrs[i]);
    OCImplElementArray FO_output_list;
    EVR2OC_CHECK(FO_output_list.alloc(2));
    FO_output_list[0].secty.set(DMI_DOC, "topAttrSecty");
    EVR2OC_CHECK(FO_output_list[0].attrs.alloc(4));
    for (int i = 0; i < 4; ++i) FO_output_list[0].attrs[i].set(DMI_DOC, kModuleTopAttrs[i]);
    FO_output_list[1].secty.set(EVR2OC_DOC, "evr2oc-attr");
    EVR2OC_CHECK(FO_output_list[1].attrs.alloc(3));
    for (int i = 0; i < 3; ++i) FO_output_list[1].attrs[i].set(EVR2OC_DOC, kListAttrs[i]);
    EVR2OC_CHECK(AttrSectyRepository::insert(EVR2OC_DOC, "evr2oc-attr-impl-1", Oid(EVR2OC_OC_ATTR_SECTY_OID),
                                             FO_input_list, FO_output_list, 0));

    ActionSectyInfoRepositoryArray no_actions;
    OCImplElementArray no_routes;
    EVR2OC_CHECK(ActionSectyRepository::insert(EVR2OC_DOC, "evr2oc-action-1", Oid(EVR2OC_OC_ACTION_SECTY_OID),
                                               no_actions, no_routes, 0));

    static AttrSectyRegistry* own = nullptr;
    // The registries are built once per process, while the repository inserts above run on every
    // call; the pointer serves only as the mark.
    if (!own) {
        own = new (std::nothrow) AttrSectyRegistry(Oid(EVR2OC_A_SECTY_OID), &evr2ocAttrSecty::new_secty, nullptr,
                                                   evr2ocSectyInfoMap);
        EVR2OC_CHECK(own);
        EVR2OC_CHECK(new (std::nothrow) AttrSectyRegistry(Oid(EVR2OC_OC_ATTR_SECTY_OID), nullptr, nullptr, nullptr));
        EVR2OC_CHECK(new (std::nothrow)
                         ActionSectyRegistry(Oid(EVR2OC_OC_ACTION_SECTY_OID), nullptr, nullptr, nullptr));
        // Ties EVR2OC_MOI::make to the same pair of class and implementation OIDs that
        // evr2oc_start passes to compose_oc.
        auto* instances = new (std::nothrow)
            PersistInstanceRegistry(Oid(OID_MOC_evr2oc), Oid(EVR2OC_OC_IMPL), &EVR2OC_MOI::make);
        EVR2OC_CHECK(instances);
        EVR2OC_CHECK(instances->register_elem());
    }
    return true;
}

bool evr2oc_loadocimpl() {
    InfoReferenceArray contain, instance;
    EVR2OC_CHECK(contain.alloc(1));
    contain[0].set(DOC_VX, "persist-contain");
    EVR2OC_CHECK(instance.alloc(2));
    instance[0].set(DOC_VX, "persist-instance");
    instance[1].set(DOC_VX, "autoname");
    EVR2OC_CHECK(OCImplRepository::insert(EVR2OC_DOC, "evr2oc-impl-1", Oid(EVR2OC_OC_IMPL),
                                          InfoReference(EVR2OC_DOC, "evr2oc-attr-impl-1"),
                                          InfoReference(EVR2OC_DOC, "evr2oc-action-1"), contain, instance, 1, 0));
    return true;
}

// What the request engine calls for the class, handed on to the composed class.
LocalMOI* create_instance(CreateReqXact& x, LookupData& ld) {
    ObjMethCreate cr;
    cr.cls = dynamic_cast<ObjMethMOC*>(&x.moc());
    cr.xact = &x;
    cr.params = &x.params;
    cr.fdn = x.fdn;
    cr.ava = x.ava;
    cr.superior = PuidImpl(x.parent_h.puid());
    // Without binding information in the request, cr.nb keeps its default value.
    if (x.params.nbinfo) cr.nb = x.params.nbinfo->id;
    return ObjMethMOC::new_instance(cr, ld);
}

bool name_instance(CreateReqXact& x, Asn1Value& value) {
    auto* cls = dynamic_cast<ObjMethMOC*>(&x.moc());
    // A class that is not an ObjMethMOC gives false and leaves value untouched.
    return cls && ObjMethMOC::auto_name(*cls, &x, value);
}

bool remove_instance(LocalMOI* moi, OamReqXact* x, int) {
    return ObjMethMOC::delete_instance(moi, dynamic_cast<DeleteReqXact*>(x), DEL_CMIS);
}

// The class and its binding, when the repository server holds them. A server whose
// repository lacks the document "VX GMI" runs without the class (and says so).
bool evr2oc_start() {
    const Oid cls(OID_MOC_evr2oc);
    // A class already present skips the fetch and the composition, but still gets its hooks and
    // binding below.
    if (!ManagedObjectClass::find_class(cls)) {
        bool known;
        {
            PMIException frame;
            // The local repository is asked first; the server is contacted only when that misses.
            known = OCRepository::retrieve(cls) || MdrAccess::mdr_retrieve(cls);
            // The reason is read while the frame still holds the error, which is cleared just
            // after.
            if (!known)
                evr2oc_error_line(frame.get() ? frame.get()->reason() : "");
            frame.set(nullptr);
        }
        // Counts as success, so evr2oc_load marks itself done and does not look for the class
        // again.
        if (!known) return true;
        EVR2OC_CHECK(ObjMethMOC::compose_oc(Oid(OID_MOC_evr2oc), Oid(EVR2OC_OC_IMPL)));
    }
    auto* k = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(cls));
    EVR2OC_CHECK(k);
    // The hooks are set through the base reference because ObjMethMOC has static functions of the
    // same names, which hide the LocalMOC members.
    LocalMOC& hooks = *k;
    hooks.new_instance = &create_instance;
    hooks.auto_name = &name_instance;
    hooks.delete_instance = &remove_instance;
    EVR2OC_CHECK(ObjMethMOC::load_binding(Oid(OID_NAMEBINDING_event2objectclass_system)));
    return true;
}

char evr2oc_step(void*) {
    return evr2oc_load() ? 1 : 0;
}

InitConf evr2ocInit(&evr2oc_step, nullptr, "evr2oc", 8, INIT_KEY_EVR2OC);

}  // namespace

void evr2oc_error_line(const char* why) {
    // Passing null to %s is undefined, hence the empty string.
    fprintf(stderr, "evr2oc: the class event2ObjectClass is not served: %s\n", why ? why : "");
}

bool evr2oc_load() {
    // Set only after all three steps succeed; after a failure the next call starts again from the
    // first.
    static bool done = false;
    if (done) return true;
    if (!load_evr2oc_sectys()) {
        if (!om_error_current()) OM_FAIL_INVALID("load_evr2oc_sectys( not_used)");
        return false;
    }
    if (!evr2oc_loadocimpl()) {
        if (!om_error_current()) OM_FAIL_INVALID("evr2oc_loadocimpl()");
        return false;
    }
    if (!evr2oc_start()) {
        if (!om_error_current()) OM_FAIL_INVALID("evr2oc_start()");
        return false;
    }
    done = true;
    return true;
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef EVR2OC_CHECK
