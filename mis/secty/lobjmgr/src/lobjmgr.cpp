// The local object manager: class vxLObjMgr, its instance under the kernel, the compose
// actions and the compose table with its start-up replay.
#include "mis/LObjMgr.h"

#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "mis/AttrSecty.h"
#include "mis/InitConf.h"
#include "mis/MdrAccess.h"
#include "mis/MdrCompose.h"
#include "mis/ObjMethMOC.h"
#include "mis/ObjMethMOI.h"
#include "mis/Pxact.h"
#include "mis/Repository.h"
#include "pmi/PMIException.h"

// The kernel instance, set by the kernel's bootstrap when that module is linked in.
extern ManagedObjectInstance* kernelMOI __attribute__((weak));

ManagedObjectInstance* lObjMgrMOI = nullptr;
BlobBackingStore* LObjMgrSecty::composeBlobBSp = nullptr;
// Non-null means the table is open: compose_act refuses to work before that, and
// reconstitute_compose opens the table only while this is null.
BlobDB* LObjMgrSecty::composeBlobDBp = nullptr;

namespace {

const char* const DOC_VX_GMI = "VX GMI";
const char* const X721 = "Rec. X.721 | ISO/IEC 10165-2 : 1992";
const char* const X723 = "Rec. X.723 | ISO/IEC 10165-5";
const char* const VX_LMGR = "1.3.6.1.4.1.32473.2.2.2.1.3.10";
const char* const kNamingValue = "LocalObjectManager";
constexpr int BLOB_REPLACE = 1;

// The tail brings its own leading dot: ".3" gives the class identifier followed by .3.
Oid lmgr(const char* tail) {
    return Oid((std::string(VX_LMGR) + tail).c_str());
}

// The last column reaches check as e.local and becomes the kind of compose_act, which is also the
// byte stored in the table. Renumbering it would make existing records replay as another action.
// The closing row's -1 becomes 4294967295, which check refuses like any other value from 3 up.
const ActionSectyInfoMap LObjMgrSectyInfoMap[] = {{DOC_VX_GMI, "composeOc", 0},
                                                  {DOC_VX_GMI, "composePoc", 1},
                                                  {DOC_VX_GMI, "composeNb", 2},
                                                  {"", "", static_cast<uint32_t>(-1)}};

const char* const kActions[3] = {"composeOc", "composePoc", "composeNb"};

// Classes composed in this run whose record could not be written, with the kind of
// their action: a later action on the class (answered 9) writes the record.
std::map<std::string, unsigned char>& unrecorded() {
    // Built on first use and never deleted, so it remains usable until the process ends.
    static auto* m = new std::map<std::string, unsigned char>();
    return *m;
}

// An error already in the top frame is kept, so the first and most specific cause survives a chain
// of failing checks. The false it returns becomes 0 in the functions that return char.
bool lm_fail(const char* text, const char* file, int line) {
    if (!PMIException::top()->get())
        PMIException::top()->set(new InvalidX("Failed \"%s\" in %s line %d", text, file, line));
    return false;
}
// Returns from the innermost function, which inside a lambda is the lambda alone. The expression
// is evaluated once, so it may do work such as an allocation or an insert.
#define LM_CHECK(expr)                                            \
    do {                                                          \
        if (!(expr)) return lm_fail(#expr, __FILE__, __LINE__);   \
    } while (0)

// The table key is the encoded argument itself, taken with its length because BER may contain zero
// bytes. A value without bytes gives an empty key, which add_compose_data_to_bs refuses.
std::string key_of(const Asn1Value& arg) {
    DataUnit du = arg;
    const unsigned char* p = static_cast<const unsigned char*>(du);
    return p ? std::string(reinterpret_cast<const char*>(p), du.size()) : std::string();
}

// The reply is assigned only after all parts are built, so a failure leaves the caller's value as
// it was.
bool success_reply(Asn1Value& reply) {
    Asn1Value seq, code, text;
    if (!seq.start_construct(TAG_SEQ, 0) || !code.encode_enum(TAG_ENUM, 0) ||
        !text.encode_octets(TAG_PRINTSTR, reinterpret_cast<const unsigned char*>(""), 0) ||
        !seq.add_component(code) || !seq.add_component(text))
        return false;
    reply = seq;
    return true;
}

// The error of a frame as a reply: the metadata errors keep their code.
void reply_for(const ExceptionType* e, Asn1Value& reply) {
    // Only the two metadata error types carry a code, and the type is tested before each cast. An
    // InvalidX from LM_CHECK, for example, is answered with MDR_ERR_OTHER and its reason as text.
    MdrErrorType code = MDR_ERR_OTHER;
    if (e->type() == MdrAsn1ErrorXValue)
        code = static_cast<const MdrAsn1ErrorX*>(e)->error();
    else if (e->type() == MdrStringErrorXValue)
        code = static_cast<const MdrStringErrorX*>(e)->error();
    process_err(code, e->reason(), reply);
}

// The replay's transaction: started and made the current scheduling context.
struct ReplayXact {
    DataUnit xid;
    SchedContext prev;
};

}  // namespace

bool process_err(MdrErrorType code, const char* text, Asn1Value& reply) {
    std::string t = text ? text : "";
    for (char& c : t) {
        // Plain char may be signed, so the range test is done on the unsigned byte. Blanking works
        // byte by byte: a tab becomes one blank, a two-byte UTF-8 letter becomes two.
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x7F) c = ' ';
    }
    Asn1Value seq, e, s;
    if (!seq.start_construct(TAG_SEQ, 0) || !e.encode_enum(TAG_ENUM, code) ||
        !s.encode_octets(TAG_PRINTSTR, reinterpret_cast<const unsigned char*>(t.data()), t.size()) ||
        !seq.add_component(e) || !seq.add_component(s))
        return false;
    reply = seq;
    return true;
}

ActionSecty* LObjMgrSecty::new_secty(ObjMethMOI& moi, const ActionSecty* above,
                                     const ActionSectyTmpl& tmpl) {
    return om_build_passing<LObjMgrSecty>(moi, above, tmpl);
}

// Failures of the composition itself travel in the reply, not as an exception: compose_act hands
// the reply to done, and the frame is cleared before it ends. Only an index outside the three
// actions is raised as an error, and then done is not called from here.
void LObjMgrSecty::check(const ActionSectyInfo& e, const ActionInfo*, const Asn1Value& arg,
                         const Callback& done) {
    const uint32_t k = e.local;
    if (k >= 3) {
        om_fail(new InvalidX);
        return;
    }
    PMIException frame;
    Asn1Value reply;
    compose_act(k, arg, reply, done);
    frame.set(nullptr);
}

// Leaves the reply untouched, as do the two functions after it. compose_act ignores their results
// and judges by the error in its frame, so a failure has to raise one to be noticed.
bool LObjMgrSecty::compose_oc(const Asn1Value& arg, Asn1Value&) {
    return mdr_compose_oc(arg, false);
}

bool LObjMgrSecty::compose_poc(const Asn1Value& arg, Asn1Value&) {
    return mdr_compose_oc(arg, true);
}

bool LObjMgrSecty::compose_nb(const Asn1Value& arg, Asn1Value&) {
    Oid oid;
    if (!mdr_compose_decode_oid(arg, oid)) {
        mdr_raise(new MdrAsn1ErrorX(MDR_ERR_BAD_OID, arg));
        return false;
    }
    // A binding the server already holds is not fetched again, yet its implementation is still
    // loaded below. Repeating composeNb is therefore no "exists already" case, unlike composing a
    // class twice.
    NBRepository* ref = NBRepository::retrieve(oid);
    if (!ref) {
        bool unknown = false;
        {
            PMIException frame;
            ref = MdrAccess::mdr_retrieve_nb(oid);
            if (!ref) {
                const ExceptionType* e = frame.get();
                // Three outcomes count as unknown to the repository: no error at all, a
                // ProcessFailX with this wording, and a string error with MDR_ERR_ABSENT. The
                // second depends on the message text, so rewording that message would turn the
                // answer into a general failure. Any other error is passed on with its own code.
                unknown = !e ||
                          (e->type() == ProcessFailXValue &&
                           std::strstr(e->reason(), "is not known to the metadata repository server")) ||
                          (e->type() == MdrStringErrorXValue &&
                           static_cast<const MdrStringErrorX*>(e)->error() == MDR_ERR_ABSENT);
                if (!unknown) mdr_reraise(frame);
            }
            frame.set(nullptr);
        }
        // Raised after the inner frame has ended, so the error lands in the caller's frame and is
        // not wiped by the clearing above.
        if (unknown) mdr_raise(new MdrAsn1ErrorX(MDR_ERR_ABSENT, arg));
        if (!ref) return false;
    }
    LM_CHECK(ref->load_impl());
    return true;
}

bool LObjMgrSecty::add_compose_data_to_bs(const Asn1Value& arg, unsigned long kind) {
    LM_CHECK(composeBlobDBp);
    const std::string key = key_of(arg);
    LM_CHECK(!key.empty());
    const unsigned char val = static_cast<unsigned char>(kind);
    // Both datums point into the local key and val, which have to live until store returns.
    BlobDatum keyDatum(reinterpret_cast<const unsigned char*>(key.data()), key.size());
    BlobDatum valDatum(&val, 1);
    // Replacing lets a repeated composeNb write its record again under the same key, leaving one
    // record per argument. A negative result is the failure.
    LM_CHECK(composeBlobDBp->store(keyDatum, valDatum, BLOB_REPLACE) >= 0);
    return true;
}

bool LObjMgrSecty::compose_act(unsigned long kind, const Asn1Value& arg, Asn1Value& reply,
                               const Callback& cb) {
    // An empty reply is the sign of success further down: each failure path fills it, and only a
    // reply still empty leads to writing the record.
    reply = Asn1Value();
    if (!composeBlobDBp) {
        // Before the table is open an action could compose a class that no record keeps.
        process_err(MDR_ERR_OTHER, "The compose table is not open", reply);
    } else {
        PMIException frame;
        if (kind == 0)
            compose_oc(arg, reply);
        else if (kind == 1)
            compose_poc(arg, reply);
        else
            compose_nb(arg, reply);
        if (const ExceptionType* e = frame.get()) {
            reply_for(e, reply);
            // A class this run composed without its record: the record is written now.
            const bool present = e->type() == MdrAsn1ErrorXValue &&
                                 static_cast<const MdrAsn1ErrorX*>(e)->error() == MDR_ERR_PRESENT;
            // Clearing the frame ends the use of e, so the reply and the present flag are taken
            // from it first.
            frame.set(nullptr);
            auto it = present ? unrecorded().find(key_of(arg)) : unrecorded().end();
            if (it != unrecorded().end()) {
                PMIException write_frame;
                // Writes the kind of the action that composed the class, not of this one: after an
                // unrecorded composePoc, a later composeOc on the same class still stores 1. The
                // answer remains "exists already". If writing fails again, the entry stays for
                // another attempt.
                if (add_compose_data_to_bs(arg, it->second)) unrecorded().erase(it);
                write_frame.set(nullptr);
            }
        }
    }
    if (!reply) {
        PMIException frame;
        // A failed write does not undo the composition. Classes are remembered in unrecorded()
        // because repeating their action is refused as present; a binding needs no entry, since a
        // repeated composeNb succeeds and comes back here to write.
        if (add_compose_data_to_bs(arg, kind)) {
            success_reply(reply);
        } else {
            // Composed for this run, but the next start would not know it.
            if (kind < 2) unrecorded()[key_of(arg)] = static_cast<unsigned char>(kind);
            // The reason is copied before the frame is cleared. The store's own message, if it has
            // one, follows after a colon.
            std::string why = frame.get() ? frame.get()->reason() : "the record was not written";
            const std::string store_why = composeBlobDBp ? composeBlobDBp->failure() : "";
            if (!store_why.empty()) why += ": " + store_why;
            process_err(MDR_ERR_OTHER, why.c_str(), reply);
        }
        frame.set(nullptr);
    }
    // cd lives on this stack, so the receiver can use the pointer only during exec. The paths
    // above all meet here, which gives one answer per call; the returned true says nothing about
    // success.
    CheckData cd;
    cd.status = 2;
    cd.value = reply;
    cb.exec(&cd);
    return true;
}

char LObjMgrSecty::reconstitute_compose(void* arg) {
    const bool late = arg != nullptr;
    ReplayXact x;
    x.prev = SchedContext::current();
    // This check may return directly because the scheduling context has not been switched yet.
    LM_CHECK((x.xid = PxactTm::mgr().ap_start()).size());
    SchedContext::swtch(SchedContext(x.xid));
    // From here on a failure is noted in this flag instead of returned, so that the old context is
    // restored and the transaction ended in either case.
    bool opened = true;
    if (!composeBlobDBp) {
        const char* env = std::getenv("VX_DB_SERVER_TYPE");
        // A variable that is set but empty counts as not set.
        const char* type = env && *env ? env : "DBM";
        if (!BlobBackingStoreIntf::lookup(type)) {
            PMIException::top()->set(
                new ProcessFailX("No back end \"%s\" for the store \"compose_table\"", type));
            opened = false;
        } else {
            auto* bs = new (std::nothrow) BlobBackingStore("compose_table", O_RDWR | O_CREAT, 0666, "DEFAULT");
            if (!bs || !bs->ok()) {
                delete bs;
                if (!PMIException::top()->get())
                    PMIException::top()->set(
                        new ProcessFailX("Failed to open the store \"compose_table\""));
                opened = false;
            } else {
                // Context and transaction mode are set before the handle is taken and published,
                // so users of composeBlobDBp meet a store that is already transactional.
                bs->set_bs_context(DataUnit("XA_Mode"));
                bs->set_xact_mode(XACT_TRANSACTIONAL);
                composeBlobBSp = bs;
                composeBlobDBp = bs->get_BlobDB();
            }
        }
    }
    if (opened) {
        // The records first, then the work: composing does not disturb the walk.
        std::vector<std::pair<std::string, unsigned char>> records;
        {
            PMIException frame;
            for (BlobDatum k = composeBlobDBp->firstkey(); k.dptr && k.dsize;
                 k = composeBlobDBp->nextkey()) {
                // Key and first value byte are copied, so the list does not depend on the store's
                // buffers once the walk moves on. A record with an empty value is left out.
                std::string key(reinterpret_cast<const char*>(k.dptr), k.dsize);
                BlobDatum v = composeBlobDBp->fetch(k);
                if (v.dptr && v.dsize) records.emplace_back(key, v.dptr[0]);
            }
            frame.set(nullptr);
        }
        // A record that fails to decode or compose does not fail the step. Nothing here deletes it
        // from the table, so the next start tries it again.
        for (auto& r : records) {
            const unsigned char kind = r.second;
            // The early pass takes kinds 0 and 1, the late pass only 2. A byte such as 7 is
            // skipped by both.
            if (late ? kind != 2 : kind > 1) continue;
            PMIException frame;
            try {
                DataUnit bytes(r.first.size(), reinterpret_cast<unsigned char*>(r.first.data()));
                // Hides the parameter of the same name, which is no longer needed since late was
                // derived from it. Decoding can throw a pointer, which the handler below deletes.
                Asn1Value arg(bytes);
                Asn1Value unused;
                if (arg) {
                    if (kind == 0)
                        compose_oc(arg, unused);
                    else if (kind == 1)
                        compose_poc(arg, unused);
                    else
                        compose_nb(arg, unused);
                }
            } catch (ExceptionType* e) {
                delete e;
            }
            frame.set(nullptr);  // a failing record is dropped
        }
    }
    // Switched back before the transaction ends, so the current context does not name a finished
    // one.
    SchedContext::swtch(x.prev);
    if (!PxactTm::mgr().ap_end(x.xid)) return lm_fail("PxactTm::mgr().ap_end(xid)", __FILE__, __LINE__);
    return opened ? 1 : 0;
}

// ---------------------------------------------------------------------------
// The class and its instance

namespace {

using LObjMgrMOI = RegisteredMOI;

// Describes five attributes and who serves them: four go to topAttrSecty, and subsystemId goes to
// volatile-attr. Its place at index 4 matters beyond this function, as vxFdn_bootstrap takes the
// naming attribute from elems[4].
char register_attr_secty() {
    // Input list in the class's attribute order (by identifier): the X.721 attributes
    // sort before subsystemId.
    const char* const x721_by_oid[4] = {"allomorphs", "nameBinding", "objectClass", "packages"};
    const char* const top[4] = {"objectClass", "nameBinding", "packages", "allomorphs"};
    AttrSectyInfoRepositoryArray in;
    LM_CHECK(in.alloc(5));
    for (int i = 0; i < 4; ++i) in[i].name.set(X721, x721_by_oid[i]);
    in[4].name.set(X723, "subsystemId");
    OCImplElementArray out;
    LM_CHECK(out.alloc(2));
    out[0].secty.set(X721, "topAttrSecty");
    LM_CHECK(out[0].attrs.alloc(4));
    for (int i = 0; i < 4; ++i) out[0].attrs[i].set(X721, top[i]);
    out[1].secty.set("VX", "volatile-attr");
    LM_CHECK(out[1].attrs.alloc(1));
    out[1].attrs[0].set(X723, "subsystemId");
    LM_CHECK(AttrSectyRepository::insert(DOC_VX_GMI, "vxLObjMgr-attr-impl-1", lmgr(".1.1"), in, out, 0));
    return 1;
}

// Two entries build on each other: localObjectManager lists the three actions with no further
// delegation, and vxLObjMgr-action-impl-1 assigns the same three to it.
char register_action_secty() {
    ActionSectyInfoRepositoryArray own;
    OCImplElementArray none;
    LM_CHECK(own.alloc(3));
    for (int i = 0; i < 3; ++i) own[i].name.set(DOC_VX_GMI, kActions[i]);
    LM_CHECK(ActionSectyRepository::insert(DOC_VX_GMI, "localObjectManager", lmgr(".2.2"), own, none, 0));
    ActionSectyInfoRepositoryArray in;
    LM_CHECK(in.alloc(3));
    for (int i = 0; i < 3; ++i) in[i].name.set(DOC_VX_GMI, kActions[i]);
    OCImplElementArray out;
    LM_CHECK(out.alloc(1));
    out[0].secty.set(DOC_VX_GMI, "localObjectManager");
    LM_CHECK(out[0].attrs.alloc(3));
    for (int i = 0; i < 3; ++i) out[0].attrs[i].set(DOC_VX_GMI, kActions[i]);
    LM_CHECK(ActionSectyRepository::insert(DOC_VX_GMI, "vxLObjMgr-action-impl-1", lmgr(".2.1"), in, out, 0));
    return 1;
}

// Joins the attribute and action entries by name, so both names must match the ones inserted
// above. FdnInitialize composes the class from this entry, .3.
char register_oc_impl() {
    InfoReferenceArray contain, instance;
    LM_CHECK(OCImplRepository::insert(DOC_VX_GMI, "vxLObjMgr-impl-1", lmgr(".3"),
                                      InfoReference(DOC_VX_GMI, "vxLObjMgr-attr-impl-1"),
                                      InfoReference(DOC_VX_GMI, "vxLObjMgr-action-impl-1"), contain,
                                      instance, 1, 0));
    return 1;
}

// The lookups keep a second run from creating an entry twice. Only .2.2 has a factory and an
// action map, which lead to LObjMgrSecty; the other two are registered without either.
char register_sectys() {
    if (!AttrSectyRegistry::find(lmgr(".1.1")))
        LM_CHECK(new (std::nothrow) AttrSectyRegistry(lmgr(".1.1"), nullptr, nullptr, nullptr));
    if (!ActionSectyRegistry::find(lmgr(".2.1")))
        LM_CHECK(new (std::nothrow) ActionSectyRegistry(lmgr(".2.1"), nullptr, nullptr, nullptr));
    if (!ActionSectyRegistry::find(lmgr(".2.2")))
        LM_CHECK(new (std::nothrow) ActionSectyRegistry(lmgr(".2.2"), &LObjMgrSecty::new_secty,
                                                        nullptr, LObjMgrSectyInfoMap));
    return 1;
}

}  // namespace

char FdnInitialize(void*) {
    LM_CHECK(register_attr_secty());
    LM_CHECK(register_action_secty());
    LM_CHECK(register_oc_impl());
    LM_CHECK(register_sectys());
    // Composed last because .3 refers to the entries made by the steps above, and skipped when the
    // class already exists.
    if (!ManagedObjectClass::find_class(Oid(VX_LMGR)))
        LM_CHECK(ObjMethMOC::compose_oc(Oid(VX_LMGR), lmgr(".3")));
    return 1;
}

char vxFdn_bootstrap(void*) {
    // Every name below comes from the steps before this one; a missing one fails the
    // step (start-up then ends) instead of ending the process.
    ManagedObjectInstance* kernel = &kernelMOI ? kernelMOI : nullptr;
    // Null in two cases: the weak symbol has no address because no kernel module is linked, or the
    // kernel's bootstrap has not set its instance yet.
    LM_CHECK(kernel);
    // The cast gives null both for a missing class and for one of another type. FdnInitialize has
    // to have run before.
    auto* cls = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(Oid(VX_LMGR)));
    LM_CHECK(cls);
    OIDRepository* id_entry = OIDRepository::retrieve(X723, "subsystemId");
    LM_CHECK(id_entry);
    NBRepository* nb = NBRepository::retrieve(X723, "subsystem-system");
    LM_CHECK(nb);
    Asn1Value fdn = kernel->fdn();
    LM_CHECK(fdn);
    // Copied because the new name is made by appending to it; without the copy the kernel's own
    // name could grow as well. What is appended is a SET holding one SEQUENCE of the subsystemId
    // identifier and "LocalObjectManager".
    fdn = fdn.copy();
    Asn1Value rdn, ava, attrid, attrval;
    LM_CHECK(rdn.start_construct(TAG_SET, 0));
    LM_CHECK(ava.start_construct(TAG_SEQ, 0));
    LM_CHECK(attrid.encode_oid(TAG_OID, id_entry->oid_value()));
    LM_CHECK(ava.add_component(attrid));
    LM_CHECK(attrval.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(kNamingValue),
                                   std::strlen(kNamingValue)));
    LM_CHECK(ava.add_component(attrval));
    LM_CHECK(rdn.add_component(ava));
    LM_CHECK(fdn.add_component(rdn));
    const unsigned char bytes[2] = {1, 0};
    DataUnit pack(2, bytes);
    LocalMOIUnid unid(POBJ_TYPE_MOI, 6);
    LObjMgrMOI* made = nullptr;
    PMIException frame;
    // The lambda confines LM_CHECK's return, so a failing step still reaches the cleanup below.
    // Its result is ignored; the frame tells whether it failed.
    [&]() -> char {
        DataUnit xid;
        LM_CHECK((xid = PxactTm::mgr().ap_start()).size());
        LM_CHECK(made = new (std::nothrow) LObjMgrMOI(*cls, fdn, ava, kernel->puid(), nb->oid_value(),
                                                      *cls, pack.copy(), LocalMOIPuid(unid)));
        // A constructor cannot return a failure, so the frame is asked after it, and again after
        // write and store.
        if (frame.get()) return 0;
        const OidAttributeInfoDict& attrs = cls->attrs;
        LM_CHECK(attrs.count > 4);
        // Index 4 is subsystemId, the last in the identifier order used by register_attr_secty.
        // Its value is written first and then stored, each only if the attribute has such a
        // function.
        const AttributeInfo& id = attrs.elems[4];
        if (id.afs.write) id.afs.write(made, id, attrval);
        if (frame.get()) return 0;
        if (id.afs.store) id.afs.store(made, id, Callback());
        if (frame.get()) return 0;
        LM_CHECK(PxactTm::mgr().ap_end(xid));
        return 1;
    }();
    if (frame.get()) {
        if (made) {
            // Unregistered before deletion, so that no registration is left pointing at freed
            // memory.
            made->unregister_self();
            delete made;
        }
        om_pass_on(frame);
        return 0;
    }
    lObjMgrMOI = made;
    return 1;
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef LM_CHECK
