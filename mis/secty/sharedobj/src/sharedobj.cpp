// The shared-object module: the class of the document "Connection Manager Document"
// whose instances hold a name (sharedobjName) and a list of managed-object names
// (managedDNList), both kept by "persist-attr". Its attribute secretary lets a list
// reach storage only when no name of it lies within another (dn_list.h).
#include <new>

#include "dn_list.h"
#include "mis/AttrSecty.h"
#include "mis/ActionSecty.h"
#include "mis/ContainSecty.h"
#include "mis/InitConf.h"
#include "mis/ObjMethMOC.h"
#include "mis/ObjMethMOI.h"
#include "mis/OamLock.h"
#include "mis/Persist.h"
#include "mis/SharedObj.h"
#include "pmi/DebugI18n.h"
#include "pmi/PMIException.h"

// A string literal, so that the arcs below join to it at compile time: with ".1" it becomes
// 1.3.6.1.4.1.32473.2.2.2.201.3.3.1.
#define OID_MOC_sharedobj "1.3.6.1.4.1.32473.2.2.2.201.3.3"

namespace {

const char* const CLASS_DOC_NAME = "Connection Manager Document";
const char* const DMI_DOC = X721_DOCUMENT_NAME;
const char* const DOC_VX = "VX";
// These objects are built in the order written. They must stay above the static
// ActionSectyRegistry further down, whose constructor takes one of them.
const Oid sharedobj_oid(OID_MOC_sharedobj);
const Oid sharedobj_A_SECTY_OID(OID_MOC_sharedobj ".1");
const Oid sharedobj_OC_ATTR_SECTY_OID(OID_MOC_sharedobj ".2");
const Oid sharedobj_OC_ACTION_SECTY_OID(OID_MOC_sharedobj ".3");
const Oid sharedobj_INSTANCE_SECTY_OID(OID_MOC_sharedobj ".4");
const Oid sharedobj_OC_IMPL(OID_MOC_sharedobj ".5");
const Oid OID_NB_sharedobj("1.3.6.1.4.1.32473.2.2.2.201.6.2");

// The index of an attribute is used both as its place in kAttrs and as e.local in the secretary's
// methods, so the enum, kAttrs and sharedobj_SectyInfoMap must change together.
enum : uint32_t { IDX_sharedobjName = 0, IDX_managedDNList = 1, TOT_ATTRS = 2 };
const char* const kAttrs[TOT_ATTRS] = {"sharedobjName", "managedDNList"};
// The attributes that the class leaves to topAttrSecty; the literal 4 in load_sharedobj_sectys is
// the length of this array.
const char* const kTopAttrs[] = {"objectClass", "nameBinding", "packages", "allomorphs"};

// Gives each attribute name the index that arrives as e.local. The table is handed over without a
// length, so the entry with index -1 has to stay last.
const AttrSectyInfoMap sharedobj_SectyInfoMap[] = {
    {CLASS_DOC_NAME, "sharedobjName", IDX_sharedobjName},
    {CLASS_DOC_NAME, "managedDNList", IDX_managedDNList},
    {"", "", static_cast<uint32_t>(-1)}};

Debug sharedobj_trace("sharedobj_trace", 1, stdout);
Debug sharedobj_debug("sharedobj_debug", 1, stderr);
Debug sharedobj_info("sharedobj_info", 1, stderr);
DebugI18n sharedobj_error("sharedobj_error", 1, stderr);

class sharedobj_AttrSecty;

// An instance knows its attribute secretary (not owned).
class sharedobj_MOI : public ObjMethMOI {
  public:
    using ObjMethMOI::ObjMethMOI;
    // Factory given to PersistInstanceRegistry. When memory runs out it records ResourceLimX and
    // returns null.
    static ObjMethMOI* new_moi(const ObjMethMOC& cls, const Asn1Value& fdn, const Asn1Value& ava,
                               const Puid& parent, const Oid& nb, const LocalMOC& oc,
                               const DataUnit& packages, const Puid& identity) {
        auto* m = new (std::nothrow) sharedobj_MOI(cls, fdn, ava, parent, nb, oc, packages, identity);
        if (!m) om_fail(new ResourceLimX);
        return m;
    }
    // Set by the secretary's constructor and cleared by its destructor, so it is null while no
    // secretary is attached.
    sharedobj_AttrSecty* attr_secty = nullptr;
};

// Keeps the last name and the list storage holds; a list reaches "persist-attr" only
// after validation, and a refused store leaves storage with the list it held.
class sharedobj_AttrSecty : public AttrSecty {
  public:
    // The link is made only when the instance really is a sharedobj_MOI; for another kind of
    // instance the secretary works without it.
    sharedobj_AttrSecty(ObjMethMOI& m, const AttrSecty* above, const AttrSectyTmpl& t)
        : AttrSecty(m, above, t) {
        if (auto* s = dynamic_cast<sharedobj_MOI*>(&m)) s->attr_secty = this;
    }
    ~sharedobj_AttrSecty() override {
        auto* s = dynamic_cast<sharedobj_MOI*>(&moi());
        // Clears the link only if it still points here, so that destroying an older secretary does
        // not cut off one attached after it.
        if (s && s->attr_secty == this) s->attr_secty = nullptr;
    }
    static AttrSecty* new_secty(ObjMethMOI& m, const AttrSecty* above, const AttrSectyTmpl& t) {
        return om_build_passing<sharedobj_AttrSecty>(m, above, t);
    }

    // No condition is put on deletion: this secretary agrees to it whatever the instance holds.
    bool delete_prepare(int32_t) override { return true; }

    // Fetches the value from the secretary below and remembers it. For the list this is also what
    // tells the keeper that the instance has one: a bad list written before any read or accepted
    // store is refused at once, and one written later is held until the store.
    bool read(const AttrSectyInfo& e, Asn1Value& value) override {
        // After this check the index is 0 or 1, so the else branch below can only mean the list.
        if (e.local >= TOT_ATTRS) return false;
        if (!AttrSecty::subread(e, value)) return om_fail(new ResourceLimX);
        if (e.local == IDX_sharedobjName)
            name_ = value;
        else
            list_.on_read(value);
        return true;
    }

    // Only a list that passes validation goes down to storage. A refused one fails here with the
    // error already recorded by the keeper, and a held one reports success without touching
    // storage.
    bool write(const AttrSectyInfo& e, const Asn1Value& value) override {
        if (e.local == IDX_managedDNList) {
            switch (list_.on_write(value)) {
                case sharedobj::ListKeeper::WriteStep::refuse:
                    return false;
                case sharedobj::ListKeeper::WriteStep::hold:
                    sharedobj_debug.print("sharedobj: list held back, refused at store\n");
                    // True lets the request go on to its store. The keeper has nothing pending
                    // then, so on_store refuses and the failure is reported there.
                    return true;
                case sharedobj::ListKeeper::WriteStep::pass_on:
                    break;
            }
        } else if (e.local == IDX_sharedobjName) {
            name_ = value;
        } else {
            // An index outside the table fails without an error being recorded here.
            return false;
        }
        if (!AttrSecty::subwrite(e, value)) return om_fail(new ResourceLimX);
        return true;
    }

    // Ends what write began. A pending list becomes current and is passed to the store below; with
    // none pending, the current list is put back and the store is refused. The name has no such
    // check and goes straight down.
    bool store(const AttrSectyInfo& e, const Callback& done) override {
        // The index is tested first because on_store changes the keeper: it moves the pending list
        // to current. Calling it for the name, or twice for one store, would use up the list and
        // make the next call refuse.
        if (e.local == IDX_managedDNList &&
            list_.on_store() == sharedobj::ListKeeper::StoreStep::refuse) {
            // Storage may hold a list this request wrote: give it the stored one back so
            // that no later store takes the refused list to disk.
            if (list_.restore()) {
                // A frame of its own keeps an error from putting the list back out of the caller's
                // frame, where it could be taken for the reason of the refusal.
                PMIException frame;
                // Goes directly to the base class, not through write(), because this list is
                // already the keeper's current one and must not become pending again.
                if (!AttrSecty::subwrite(e, *list_.restore()))
                    sharedobj_error.print("sharedobj: the stored list could not be put back\n");
                frame.set(nullptr);
            }
            // The refusal is the store's outcome, told once: through the callback, as a
            // store that ends later tells it. A false result as well would count the
            // store as failed twice and the request would never be answered.
            if (done) {
                done.exec(new Operr(sharedobj::kStoreRefusedCode));
                return true;
            }
            // Without a callback the return value is the only way to tell the refusal, so here the
            // result is false with an error recorded.
            return om_fail(new ProcessFailX("%s", sharedobj::kNestedReason));
        }
        if (e.local >= TOT_ATTRS) return false;
        // Reached by the name, and by a list that on_store has just accepted; the callback is
        // handed on to the store below.
        return AttrSecty::substore(e, done);
    }

  private:
    Asn1Value name_;
    sharedobj::ListKeeper list_;
};

class sharedobj_InstanceSecty : public PersistInstanceSecty {
  public:
    using PersistInstanceSecty::PersistInstanceSecty;
    // Factory given to InstanceSectyRegistry. The persistence flag is set on the class, not on one
    // instance, and only once the secretary has been built.
    static InstanceSecty* new_secty(ObjMethMOC& cls, const Oid& impl, std::vector<uint32_t>& idx) {
        auto* s = om_build<sharedobj_InstanceSecty>(cls, impl, idx);
        if (s) cls.persistent_containment = 1;
        return s;
    }
    // Agrees to every creation; the contents of a list are judged in the attribute secretary
    // instead.
    bool create_vote(const ObjMethCreate&) override { return true; }
};

// Built by static initialisation, like the module's step.
ActionSectyRegistry sharedObjActionSecty(sharedobj_OC_ACTION_SECTY_OID, nullptr, nullptr, nullptr);

// Keeps an error that is already current, as it is closer to the cause, and records the failed
// expression and its line only when there is none. The result 0 is what SO_CHECK returns from the
// calling step.
char fail_at(const char* text, int line) {
    if (!om_error_current())
        PMIException::top()->set(new InvalidX("Failed \"%s\" in %s line %d", text, __FILE__, line));
    return 0;
}
// Evaluates the expression exactly once and leaves the calling function on failure. Insertions,
// allocations and assignments are written inside it, so it must never be compiled out as an
// assertion might be. The do-while form makes it one statement, which the brace-less if in
// sharedobj_start depends on.
#define SO_CHECK(expr)                                   \
    do {                                                 \
        if (!(expr)) return fail_at(#expr, __LINE__);    \
    } while (0)

// Enters the metadata that the later steps refer to by name. Two layers are described:
// sharedobj-attr passes both own attributes to persist-attr, and sharedobj-attr-impl-1 divides six
// attributes between topAttrSecty and sharedobj-attr. An own attribute therefore goes through the
// validation above before it reaches storage.
char load_sharedobj_sectys(void*) {
    AttrSectyInfoRepositoryArray input_list;
    OCImplElementArray output_list;
    SO_CHECK(input_list.alloc(TOT_ATTRS));
    for (uint32_t i = 0; i < TOT_ATTRS; ++i) input_list[i].name.set(CLASS_DOC_NAME, kAttrs[i]);
    SO_CHECK(output_list.alloc(1));
    output_list[0].secty.set(DOC_VX, "persist-attr");
    SO_CHECK(output_list[0].attrs.alloc(TOT_ATTRS));
    for (uint32_t i = 0; i < TOT_ATTRS; ++i) output_list[0].attrs[i].set(CLASS_DOC_NAME, kAttrs[i]);
    SO_CHECK(AttrSectyRepository::insert(CLASS_DOC_NAME, "sharedobj-attr", sharedobj_A_SECTY_OID,
                                         input_list, output_list, 0));

    AttrSectyInfoRepositoryArray FO_input_list;
    OCImplElementArray FO_output_list;
    // Six is the 4 top attributes plus TOT_ATTRS; a further own attribute needs a larger number
    // here.
    SO_CHECK(FO_input_list.alloc(6));
    for (int i = 0; i < 4; ++i) FO_input_list[i].name.set(DMI_DOC, kTopAttrs[i]);
    // The own attributes follow the top ones, at places 4 and 5.
    for (uint32_t i = 0; i < TOT_ATTRS; ++i) FO_input_list[4 + i].name.set(CLASS_DOC_NAME, kAttrs[i]);
    SO_CHECK(FO_output_list.alloc(2));
    FO_output_list[0].secty.set(DMI_DOC, "topAttrSecty");
    SO_CHECK(FO_output_list[0].attrs.alloc(4));
    for (int i = 0; i < 4; ++i) FO_output_list[0].attrs[i].set(DMI_DOC, kTopAttrs[i]);
    // Refers to the entry inserted above by its name, so the two strings must stay equal.
    FO_output_list[1].secty.set(CLASS_DOC_NAME, "sharedobj-attr");
    SO_CHECK(FO_output_list[1].attrs.alloc(TOT_ATTRS));
    for (uint32_t i = 0; i < TOT_ATTRS; ++i) FO_output_list[1].attrs[i].set(CLASS_DOC_NAME, kAttrs[i]);
    SO_CHECK(AttrSectyRepository::insert(CLASS_DOC_NAME, "sharedobj-attr-impl-1",
                                         sharedobj_OC_ATTR_SECTY_OID, FO_input_list,
                                         FO_output_list, 0));

    SO_CHECK(InstanceSectyRepository::insert(CLASS_DOC_NAME, "sharedobj-instance",
                                             sharedobj_INSTANCE_SECTY_OID, 0));
    // The class implementation names an action secretary, so an entry is made for it with empty
    // arrays: no actions are listed.
    ActionSectyInfoRepositoryArray no_actions;
    OCImplElementArray no_outputs;
    SO_CHECK(ActionSectyRepository::insert(CLASS_DOC_NAME, "sharedobj-action-impl-1",
                                           sharedobj_OC_ACTION_SECTY_OID, no_actions, no_outputs, 0));
    return 1;
}

// Ties the OIDs of the metadata to the factories that build the objects. The flag is set only
// after the last registration has succeeded; from then on a repeated call returns 1 without
// registering again.
char register_sectys() {
    static bool done = false;  // the registries live for the process
    if (done) return 1;
    // The pointer is tested for null and then dropped: the constructor does the work, and the
    // object is meant to stay until the process ends.
    SO_CHECK(new (std::nothrow) AttrSectyRegistry(sharedobj_A_SECTY_OID, &sharedobj_AttrSecty::new_secty,
                                                  nullptr, sharedobj_SectyInfoMap));
    // Has no factory and no attribute table: the entry for the combined attribute implementation
    // brings no secretary class of its own.
    SO_CHECK(new (std::nothrow) AttrSectyRegistry(sharedobj_OC_ATTR_SECTY_OID, nullptr, nullptr, nullptr));
    SO_CHECK(new (std::nothrow) InstanceSectyRegistry(sharedobj_INSTANCE_SECTY_OID,
                                                      &sharedobj_InstanceSecty::new_secty, nullptr));
    // Declared outside the macro, which opens its own scope, because the pointer is needed again
    // for register_elem. The single = in the check is an assignment whose result is tested.
    PersistInstanceRegistry* registry;
    SO_CHECK(registry = new (std::nothrow) PersistInstanceRegistry(sharedobj_oid, sharedobj_OC_IMPL,
                                                                   &sharedobj_MOI::new_moi));
    SO_CHECK(registry->register_elem());
    done = true;
    return 1;
}

// Joins the parts into the implementation sharedobj-impl-1. It refers to the attribute, action and
// instance entries by name, so these strings must match those in load_sharedobj_sectys.
char sharedobj_loadocimpl() {
    InfoReferenceArray cont, inst;
    SO_CHECK(cont.alloc(1));
    cont[0].set(DOC_VX, "persist-contain");
    // Two instance secretaries are listed: the module's own and autoname from the VX document.
    SO_CHECK(inst.alloc(2));
    inst[0].set(CLASS_DOC_NAME, "sharedobj-instance");
    inst[1].set(DOC_VX, "autoname");
    SO_CHECK(OCImplRepository::insert(CLASS_DOC_NAME, "sharedobj-impl-1", sharedobj_OC_IMPL,
                                      InfoReference(CLASS_DOC_NAME, "sharedobj-attr-impl-1"),
                                      InfoReference(CLASS_DOC_NAME, "sharedobj-action-impl-1"), cont,
                                      inst, 1, 0));
    return 1;
}

// Fetches the name binding from the repository and loads its implementation, unless the binding is
// already known.
char sharedobj_loadnb() {
    NBRepository* r;
    SO_CHECK(r = NBRepository::retrieve( Oid(OID_NB_sharedobj)));
    if (NameBindingInfo::find_binding(OID_NB_sharedobj)) return 1;
    SO_CHECK(r->load_impl());
    return 1;
}

// Composes the class from the implementation OID that sharedobj_loadocimpl entered, so it must run
// after that step. A class that already exists is left as it is, and the name binding is still
// looked after.
char sharedobj_start() {
    if (!ManagedObjectClass::find_class(sharedobj_oid))
        SO_CHECK(ObjMethMOC::compose_oc(sharedobj_oid, sharedobj_OC_IMPL));
    SO_CHECK(sharedobj_loadnb());
    return 1;
}

}  // namespace

// Runs the steps in the order they depend on each other: metadata, factories, class
// implementation, then the class and its name binding. The && chain stops at the first failure, so
// the error printed belongs to the step that failed. Returns 1 on success and 0 otherwise.
char sharedobj_init(void* not_used) {
    PMIException frame;
    bool ok = load_sharedobj_sectys(not_used) && register_sectys() && sharedobj_loadocimpl() &&
              sharedobj_start();
    if (ok) return 1;
    // The pointer may be null, so the message below has substitutes for the name and the reason.
    const ExceptionType* e = frame.get();
    sharedobj_error.print("Failed to initialize %s object class: %s: %s\n", "sharedobj",
                          e ? e->name() : "InvalidX", e ? e->reason() : "");
    // Cleared only after printing, because the printed name and reason belong to the error held by
    // the frame.
    frame.set(nullptr);
    return 0;
}

namespace {
// Level 15 comes after the levels of the root, system and top attribute steps (4 to 7), so
// topAttrSecty, which the metadata here refers to, has had its step by then.
InitConf sharedObjInit(&sharedobj_init, nullptr, "shared obj Attribute Secty", 15, INIT_KEY_SHAREDOBJ);
}  // namespace

// This file's macros end with it: its library compiles several sources as one unit.
#undef OID_MOC_sharedobj
#undef SO_CHECK
