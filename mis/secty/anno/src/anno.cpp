// The annotation database module: the secretary definitions of the database class, its
// action secretary (setAnnotation through M-CREATE or M-SET of the annotation, sent as
// requests of the server's own), the composition of both classes and the client
// functions.
#include "mis/Anno.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "mis/ActionReqXact.h"
#include "mis/ActionSecty.h"
#include "mis/AttrSecty.h"
#include "mis/InitConf.h"
#include "mis/MdrAccess.h"
#include "mis/MdrCompose.h"
#include "mis/ObjMethMOC.h"
#include "mis/ObjMethMOI.h"
#include "mis/OamMoi.h"
#include "mis/Registry.h"
#include "mis/Repository.h"
#include "mis/ServReq.h"
#include "mis/ServReqAccess.h"
#include "pmi/DebugI18n.h"
#include "pmi/PMIException.h"

// Turns each setAnnotation action on a database object into requests for the child object that its
// identifier names. The action's check opens a record under a fresh key, and start fills it from
// the argument, then either sends the M-SET or looks the child up first. The look-up, create and
// set callbacks find the record by that key in one shared table and move it on, until finish
// answers the requester and erases it. At start-up annoreg_conf enters the implementations in the
// repositories and registries before it composes the classes that refer to them by OID, and it
// encodes the identifier that start needs. The client functions at the end build the argument in
// the order in which start reads it.
Debug anno_trace("anno_trace", 0, stdout);
Debug anno_info("anno_info", 0, stderr);
Debug anno_debug("anno_debug", 0, stderr);
DebugI18n anno_error("anno_error", 0, stderr);

namespace {

const char* const ANNO_REG = "ANNOREG";
const char* const ANNO_GDMO = "VX Annotation";
const char* const DOC_VX = "VX";
const char* const X721 = "Rec. X.721 | ISO/IEC 10165-2 : 1992";
const char* const setAnnotationOid = "1.3.6.1.4.1.32473.2.2.2.6.9.3";
// The secretary that carries the three actions, below the class's action secretary.
const char* const annotationDatabaseActionSectyOid = "1.3.6.1.4.1.32473.2.2.2.6.11.2";

const char* const kActions[] = {"findAnnotationsByMOs", "findAnnotationsByTypes", "setAnnotation"};
const char* const kTop[] = {"objectClass", "nameBinding", "packages", "allomorphs"};

// The last column is the number that check sees as e.local: 2 leads to setAnnotation, 0 and 1 are
// answered with a failure. The row with empty names ends the table.
const ActionSectyInfoMap AnnoDB_ActionSectyInfoMap[] = {{ANNO_GDMO, "findAnnotationsByMOs", 0},
                                                        {ANNO_GDMO, "findAnnotationsByTypes", 1},
                                                        {ANNO_GDMO, "setAnnotation", 2},
                                                        {"", "", static_cast<uint32_t>(-1)}};

// The database class as an object class value, and the annotationID identifier.
Asn1Value annoBDoc;
// Filled by the last block of annoreg_conf; start puts it into the name of every annotation, so no
// action can be served before that block has run.
Asn1Value annoIDasn;

// Sets an error only when none is current, so in a chain of failing checks the innermost text
// survives. The result is false in either case, which lets callers return it directly.
bool fail_at(const char* text, const char* file, int line) {
    if (!om_error_current()) PMIException::top()->set(new InvalidX("Failed \"%s\" in %s line %d", text, file, line));
    return false;
}
// Leaves the enclosing function, which must return bool. Inside a lambda it leaves only the
// lambda, so block still sees the failure and prints it.
#define ANNO_CHECK(expr)                                           \
    do {                                                           \
        if (!(expr)) return fail_at(#expr, __FILE__, __LINE__);    \
    } while (0)

// ---------------------------------------------------------------------------
// setAnnotations in progress. Each is known by a key that its look-up and request
// callbacks carry; its record stays in the table until the step that answers the
// requester. A callback that finds no record (a further linked reply) drops what it got.

struct AnnoLookupData {
    Callback cb;        // the requester's check callback
    Asn1Value id;       // the annotation identifier
    Asn1Value oc;       // the annotation's class
    // Kept whole: create_anno is given only the values picked from it, while set_anno sends all of
    // it.
    Asn1Value mod_list;
    Asn1Value ava;      // SEQUENCE { annotationID, id }
    Asn1Value instance; // the annotation's full name
    // Taken in start while the action's own request is current, so that requests sent from later
    // callbacks carry the same access.
    Asn1Value access;   // what the requests carry
};

// The table is allocated once and not destroyed at exit, so a late callback still finds a valid
// one. Pointers to its elements survive insertions of other records, but not the erase in finish.
std::unordered_map<uintptr_t, AnnoLookupData>& records() {
    static auto* t = new std::unordered_map<uintptr_t, AnnoLookupData>();
    return *t;
}
// Starts at 1, so a null key matches no record. Keys are counted up and not reused, so a late
// reply to a finished action cannot reach a newer one.
uintptr_t next_key = 1;

// The pointer holds only until finish erases the record; look it up again after any call that may
// have answered.
AnnoLookupData* record(void* key) {
    auto it = records().find(reinterpret_cast<uintptr_t>(key));
    return it == records().end() ? nullptr : &it->second;
}

// Answers the requester once and forgets the record.
void finish(void* key, int status, const Asn1Value& value = Asn1Value()) {
    auto it = records().find(reinterpret_cast<uintptr_t>(key));
    if (it == records().end()) return;
    // Copied out first, because the erase destroys the record that holds it.
    Callback cb = it->second.cb;
    // Erased before the callback runs: whatever the requester does in there, a second finish for
    // this key finds nothing, and anno_pending no longer counts it.
    records().erase(it);
    CheckData cd;
    cd.status = status;
    cd.value = value;
    // Status 3 is the failure answer and needs a message; the successful answers in this module
    // use status 2 and carry a value instead.
    if (status == 3) cd.message = Message::new_message(MessType::ProcessFailure);
    cb.exec(&cd);
}

// Declared ahead because the senders below name these callbacks, while anno_create_cb in turn
// calls set_anno.
void anno_set_cb(void* key, void* reply);
void anno_create_cb(void* key, void* reply);

// The M-SET of the annotation: false with the error current when it cannot be sent.
bool set_anno(void* key) {
    AnnoLookupData* d = record(key);
    ANNO_CHECK(d);
    int32_t op = 0;
    // The record is not touched after this call: a reply that arrives during it may already have
    // led to finish, which leaves d dangling.
    if (!set_req(d->oc, d->instance, d->mod_list, MessScope(), Asn1Value(), d->access, BEST_EFFORT,
                 Callback(&anno_set_cb, key), op, 0, false)) {
        // ResourceLimX stands in only when the failed request left no error of its own.
        if (!om_error_current()) om_fail(new ResourceLimX);
        return false;
    }
    return true;
}

// The M-CREATE of the annotation with its first values.
bool create_anno(void* key, const Asn1Value& attrs) {
    AnnoLookupData* d = record(key);
    ANNO_CHECK(d);
    int32_t op = 0;
    // The full name is given, so the new object gets exactly the name that the look-up asked for.
    // As in set_anno, d must not be used once the request is out.
    if (!create_req(d->oc, d->instance, Asn1Value(), Asn1Value(), attrs, d->access, Callback(&anno_create_cb, key),
                    op, 0, false)) {
        if (!om_error_current()) om_fail(new ResourceLimX);
        return false;
    }
    return true;
}

// The first values of a new annotation: the replace and addValues modifications (and
// those without an operator) of the list.
bool initial_attributes(const Asn1Value& mod_list, Asn1Value& attrs) {
    // The attribute list is built under context tag 7. An empty modification list gives an empty
    // attribute list, not a failure.
    ANNO_CHECK(attrs.start_construct(TAG_CONT(7), 0));
    Asn1Value list = mod_list.copy();
    ANNO_CHECK(list && list.constructed());
    Asn1Value mcomp;
    // next_component takes the current element as its position and overwrites it with the
    // following one, so mcomp must not be changed inside the loop.
    for (bool more = list.first_component(mcomp); more && mcomp; more = list.next_component(mcomp, mcomp)) {
        Asn1Value tmp, id, value;
        ANNO_CHECK(mcomp.constructed() && mcomp.first_component(tmp) && tmp);
        // The operator is optional, and only its tag tells it from an attribute identifier.
        // Without it the first component is already the identifier.
        if (tmp.tag() == TAG_CONT(2)) {
            long mod_op = -1;
            ANNO_CHECK(tmp.decode_int(mod_op));
            // 0 is replace and 1 is addValues; removing values or setting defaults means nothing
            // for an object that does not exist yet. For example { [2] 0, a, v } and { a, v } both
            // give { a, v }, while { [2] 2, a, v } gives nothing. The skip comes before the value
            // is demanded, so a modification without a value passes here if its operator is one of
            // the skipped ones.
            if (mod_op != 0 && mod_op != 1) continue;
            ANNO_CHECK(mcomp.next_component(tmp, id) && id);
        } else {
            id = tmp;
        }
        ANNO_CHECK(mcomp.next_component(id, value) && value);
        Asn1Value a;
        ANNO_CHECK(a.start_construct(TAG_SEQ, 0) && a.add_component(id) && a.add_component(value));
        ANNO_CHECK(attrs.add_component(a));
    }
    return true;
}

// Decides between create and set once the look-up has answered. Only NoSuchOI leads to the
// M-CREATE and only a local object to the M-SET; any other outcome, a missing answer included,
// ends as a processing failure.
void anno_lookup_cb(void* key, void* arg) {
    if (!record(key)) return;
    auto* ld = static_cast<LookupData*>(arg);
    bool ok = false;
    {
        // Errors raised in this block stay in its own frame, which is cleared at the end. The
        // requester learns of them through finish, not through the error state of whoever ran the
        // callback.
        PMIException frame;
        try {
            if (ld && ld->type == LOOKUP_ERROR && ld->error == MessType::NoSuchOI) {
                Asn1Value attrs;
                ok = initial_attributes(record(key)->mod_list, attrs) && create_anno(key, attrs);
            } else if (ld && ld->type == LOOKUP_LOCAL) {
                ok = set_anno(key);
            } else {
                om_fail(new InvalidX);
            }
        } catch (ExceptionType* x) {
            // Exceptions are thrown as pointers, so the handler has to delete what it caught.
            delete x;
            ok = false;
        }
        frame.set(nullptr);
    }
    if (!ok) {
        anno_error.print(413, "AnnoDB_ActionSecty: Couldn't do create!\n");
        finish(key, 3);
    }
}

void anno_create_cb(void* key, void* reply) {
    // Wrapped before the record is checked, so that a reply nobody waits for is released as well.
    MessagePtr m(static_cast<Message*>(reply));
    if (!record(key)) return;
    if (m && m->type() == MessType::CreateRes) {
        // Copied because the list belongs to the message, which goes away with m.
        finish(key, 2, static_cast<CreateRes&>(*m).attr_list.copy());
    } else if (m && m->type() == MessType::DuplicateOI) {
        // The annotation appeared meanwhile: change it instead. The record goes with the M-SET.
        bool sent;
        {
            PMIException frame;
            // Sends the complete modification list, not the values picked for the create, so
            // removals and defaults now take effect too.
            sent = set_anno(key);
            frame.set(nullptr);
        }
        if (!sent) {
            anno_error.print(415, "AnnoDB_ActionSecty: Unable to set response!\n");
            finish(key, 3);
        }
    } else {
        anno_error.print(416, "AnnoDB_ActionSecty: Not a create response!\n");
        finish(key, 3);
    }
}

void anno_set_cb(void* key, void* reply) {
    MessagePtr m(static_cast<Message*>(reply));
    if (!record(key)) return;
    if (m && m->type() == MessType::SetRes) {
        finish(key, 2, static_cast<SetRes&>(*m).attr_list.copy());
    } else if (m && m->type() == MessType::SetListErr) {
        // A set that failed for some attributes is still answered with status 2; the requester has
        // to look into the returned list to see which ones were not changed.
        finish(key, 2, static_cast<SetListErr&>(*m).set_info_list.copy());
    } else {
        anno_error.print(417, "AnnoDB_ActionSecty: Not a set response!\n");
        finish(key, 3);
    }
}

// Action secretary of one database object. It keeps no state of its own: what an action needs
// between its steps is in the shared records, reached through the key.
class AnnoDB_ActionSecty : public ActionSecty {
  public:
    using ActionSecty::ActionSecty;

    void check(const ActionSectyInfo& e, const ActionInfo*, const Asn1Value& av, const Callback& cb) override {
        exempt();
        if (e.local != 2) {
            // Searches are not served: one processing failure.
            CheckData cd;
            cd.status = 3;
            cd.message = Message::new_message(MessType::ProcessFailure);
            cb.exec(&cd);
            return;
        }
        // The key is drawn before anything can fail, so that the failure path below can answer
        // through the same table.
        uintptr_t key = next_key++;
        void* k = reinterpret_cast<void*>(key);
        bool ok = false;
        {
            PMIException frame;
            try {
                ok = start(k, av, cb);
            } catch (ExceptionType* x) {
                delete x;
                ok = false;
            }
            frame.set(nullptr);
        }
        if (!ok) {
            anno_error.print(414, "AnnoDB_ActionSecty: Couldn't do create!\n");
            // start stores the record only after the argument has been read. If it failed before
            // that, a record with just the callback is made here, because finish answers nobody
            // without one. If the M-SET could not be sent, the full record is there already.
            if (!record(k)) records()[key].cb = cb;
            finish(k, 3);
        }
    }

    // The factory entered in the registry by annoreg_initsectyreg. The exemption is made as soon
    // as the object has its secretary, so it holds before the first action; a failed build is
    // handed on as null.
    static ActionSecty* new_secty(ObjMethMOI& moi, const ActionSecty* above, const ActionSectyTmpl& t) {
        AnnoDB_ActionSecty* s = om_build_passing<AnnoDB_ActionSecty>(moi, above, t);
        if (s) s->exempt();
        return s;
    }

  private:
    // Actions on the database take no lock: a setAnnotation waits for requests on the
    // database's own children, which the lock of the action would hold up. The first
    // database is the request engine's special object; every other one is exempt too, or
    // its first setAnnotation would wait for itself and never be answered.
    void exempt() {
        PuidImpl self(moi().puid());
        // An empty value means that no special object has been chosen yet; later databases leave
        // the first choice alone.
        if (!oam_action_really_special_moi.value().size()) oam_action_really_special_moi = self;
        oam_action_add_unlocked_moi(self);
    }

    bool start(void* key, const Asn1Value& av, const Callback& cb) {
        // Filled as a local and moved into the table only when complete, so a malformed argument
        // leaves no half-filled record behind.
        AnnoLookupData d;
        d.cb = cb;
        ANNO_CHECK(av && av.constructed());
        // The argument is a sequence of class, identifier and modification list, in that order, as
        // doSetAnnotation builds it.
        Asn1Value oc, id, mod_list;
        ANNO_CHECK(av.first_component(oc) && oc);
        ANNO_CHECK(av.next_component(oc, id) && id);
        ANNO_CHECK(av.next_component(id, mod_list) && mod_list && mod_list.constructed());
        // The record outlives this call, so it takes copies instead of relying on the caller's
        // argument.
        d.oc = oc.copy();
        d.id = id.copy();
        d.mod_list = mod_list.copy();
        Asn1Value rdn;
        // Builds the last step of the name. With identifier X below database D, ava is {
        // annotationID, X }, rdn is the set holding it, and the instance becomes the name of D
        // followed by rdn.
        ANNO_CHECK(d.ava.start_construct(TAG_SEQ, 0) && d.ava.add_component(annoIDasn) && d.ava.add_component(d.id));
        ANNO_CHECK(rdn.start_construct(TAG_SET, 0) && rdn.add_component(d.ava));
        Asn1Value fdn = moi().fdn();
        ANNO_CHECK(fdn);
        // The name is extended on a copy, so that the database's own name stays as it is.
        d.instance = fdn.copy();
        ANNO_CHECK(d.instance.add_component(rdn));
        d.access = current_request_access();
        // Must come before any request or look-up, since their callbacks find the action only
        // through the table. From here on d is moved from and must not be read.
        records()[reinterpret_cast<uintptr_t>(key)] = std::move(d);
        AnnoLookupData& r = *record(key);
        // A child already known here needs no look-up and goes straight to the M-SET.
        if (moi().child_known(r.ava)) return set_anno(key);
        // The answer may come at once; the record stays until it has answered.
        moi().rule_lookup_child(r.ava, Callback(&anno_lookup_cb, key));
        // Says only that the look-up was started; success or failure of the action itself is
        // reported from the callbacks.
        return true;
    }
};

// Divides the five attributes of the database class between two attribute secretaries: the four
// X.721 ones go to topAttrSecty, the database's own identifier to persist-attr. An attribute added
// to the inputs also needs a place in one of the outputs.
bool annoreg_loadattrsecty() {
    AttrSectyInfoRepositoryArray in;
    ANNO_CHECK(in.alloc(5));
    for (int i = 0; i < 4; ++i) in[i].name.set(X721, kTop[i]);
    in[4].name.set(ANNO_GDMO, "annotationDatabaseID");
    OCImplElementArray out;
    ANNO_CHECK(out.alloc(2));
    out[0].secty.set(X721, "topAttrSecty");
    ANNO_CHECK(out[0].attrs.alloc(4));
    for (int i = 0; i < 4; ++i) out[0].attrs[i].set(X721, kTop[i]);
    out[1].secty.set(DOC_VX, "persist-attr");
    ANNO_CHECK(out[1].attrs.alloc(1));
    out[1].attrs[0].set(ANNO_GDMO, "annotationDatabaseID");
    ANNO_CHECK(AttrSectyRepository::insert(ANNO_REG, "annotationDatabaseMetaAttrSecty",
                                           Oid(OID_ANNO_annotationDatabaseMetaAttrSectyOid), in, out, 0));
    return true;
}

// Makes two entries. The first serves the three actions itself and so has no outputs; the second,
// which the class refers to, lists the same actions and passes all of them to the first.
bool annoreg_loadactionsecty() {
    ActionSectyInfoRepositoryArray own;
    OCImplElementArray none;
    ANNO_CHECK(own.alloc(3));
    for (int i = 0; i < 3; ++i) own[i].name.set(ANNO_GDMO, kActions[i]);
    ANNO_CHECK(ActionSectyRepository::insert(ANNO_REG, "annotationDatabaseActionSecty",
                                             Oid(annotationDatabaseActionSectyOid), own, none, 0));
    ActionSectyInfoRepositoryArray in;
    ANNO_CHECK(in.alloc(3));
    for (int i = 0; i < 3; ++i) in[i].name.set(ANNO_GDMO, kActions[i]);
    OCImplElementArray out;
    ANNO_CHECK(out.alloc(1));
    out[0].secty.set(ANNO_REG, "annotationDatabaseActionSecty");
    ANNO_CHECK(out[0].attrs.alloc(3));
    for (int i = 0; i < 3; ++i) out[0].attrs[i].set(ANNO_GDMO, kActions[i]);
    ANNO_CHECK(ActionSectyRepository::insert(ANNO_REG, "annotationDatabaseMetaActionSecty",
                                             Oid(OID_ANNO_annotationDatabaseMetaActionSectyOid), in, out, 0));
    return true;
}

// Ties the attribute and action entries together by name with the containment and instance
// secretaries. The OID given here is the one that annoreg_conf hands to compose_oc.
bool annoreg_loadocimpl() {
    InfoReferenceArray contain, instance;
    ANNO_CHECK(contain.alloc(1));
    contain[0].set(DOC_VX, "persist-contain");
    ANNO_CHECK(instance.alloc(2));
    instance[0].set(DOC_VX, "persist-instance");
    instance[1].set(DOC_VX, "autoname");
    ANNO_CHECK(OCImplRepository::insert(ANNO_REG, "annotationDatabaseMetaImplSecty",
                                        Oid(OID_ANNO_annotationDatabaseMetaImplSectyOid),
                                        InfoReference(ANNO_REG, "annotationDatabaseMetaAttrSecty"),
                                        InfoReference(ANNO_REG, "annotationDatabaseMetaActionSecty"), contain,
                                        instance, 1, 0));
    return true;
}

// The attribute entry is made first, and finding it is taken to mean that all three exist. The
// pointers are not kept: the constructed objects are reached through their registry.
bool annoreg_initsectyreg() {
    if (AttrSectyRegistry::find(Oid(OID_ANNO_annotationDatabaseMetaAttrSectyOid))) return true;
    ANNO_CHECK(new (std::nothrow)
                   AttrSectyRegistry(Oid(OID_ANNO_annotationDatabaseMetaAttrSectyOid), nullptr, nullptr, nullptr));
    ANNO_CHECK(new (std::nothrow) ActionSectyRegistry(Oid(OID_ANNO_annotationDatabaseMetaActionSectyOid), nullptr,
                                                      nullptr, nullptr));
    // Only this entry has a factory and an action map, so this is where AnnoDB_ActionSecty comes
    // into use.
    ANNO_CHECK(new (std::nothrow) ActionSectyRegistry(Oid(annotationDatabaseActionSectyOid),
                                                      &AnnoDB_ActionSecty::new_secty, nullptr,
                                                      AnnoDB_ActionSectyInfoMap));
    return true;
}

// Runs one block of the start-up; an error out of it is printed as message `number`.
template <class F>
bool block(int number, const char* def, const char* what, F f) {
    // The text in def must hold exactly one %s, which is filled with what.
    bool ok;
    {
        PMIException frame;
        try {
            ok = f();
        } catch (ExceptionType* x) {
            delete x;
            ok = false;
        }
        if (!ok) {
            anno_error.print(number, def, what);
            // A step may return false without leaving an error. One is supplied, so that the outer
            // frame receives a reason in any case.
            if (static_cast<ExceptionValue>(frame) == NoException) frame.set(new ResourceLimX);
            om_pass_on(frame);
        } else {
            // A step that succeeded may have left an error from an attempt it recovered from; it
            // must not look like a failure later.
            frame.set(nullptr);
        }
    }
    return ok;
}

char annoreg_step(void* arg) {
    return annoreg_conf(arg) ? 1 : 0;
}

InitConf ANNOREG_Conf(&annoreg_step, nullptr, "annoreg", 9, INIT_KEY_ANNOREG);

}  // namespace

bool annoreg_conf(void*) {
    // Set only at the very end, so a failed start-up runs again from the top on the next call,
    // while calls after a success return at once.
    static bool done = false;
    if (done) return true;
    MdrAccess::fetch_missing_modules();
    if (!annoreg_loadattrsecty()) return fail_at("annoreg_loadattrsecty()", __FILE__, __LINE__);
    if (!annoreg_loadactionsecty()) return fail_at("annoreg_loadactionsecty()", __FILE__, __LINE__);
    if (!annoreg_loadocimpl()) return fail_at("annoreg_loadocimpl()", __FILE__, __LINE__);
    if (!annoreg_initsectyreg()) return fail_at("annoreg_initsectyreg()", __FILE__, __LINE__);
    // Needs the entries loaded above, since the class is composed from the implementation OID
    // registered there. A class that already exists is kept, but its name binding is loaded either
    // way.
    if (!block(418, "Unable to instantiate object class: %s\n", OID_ANNO_annotationDatabaseOCOid, [] {
            if (!ManagedObjectClass::find_class(Oid(OID_ANNO_annotationDatabaseOCOid))) {
                // The metadata server is asked only when the local repository lacks the
                // definition.
                if (!OCRepository::retrieve(Oid(OID_ANNO_annotationDatabaseOCOid)))
                    MdrAccess::mdr_retrieve(Oid(OID_ANNO_annotationDatabaseOCOid));
                ANNO_CHECK(ObjMethMOC::compose_oc(Oid(OID_ANNO_annotationDatabaseOCOid),
                                                  Oid(OID_ANNO_annotationDatabaseMetaImplSectyOid)));
            }
            return ObjMethMOC::load_binding(Oid(OID_ANNO_annotationDatabaseNbOid));
        }))
        return false;
    // The annotation class gets no implementation entry from this module; its OID alone is handed
    // to mdr_compose_oc.
    if (!block(419, "Unable to compose object class: %s\n", OID_ANNO_annotationOCOid, [] {
            if (ManagedObjectClass::find_class(Oid(OID_ANNO_annotationOCOid))) return true;
            Asn1Value oc;
            ANNO_CHECK(oc.encode_oid(TAG_OID, Oid(OID_ANNO_annotationOCOid)));
            return mdr_compose_oc(oc, true);
        }))
        return false;
    if (!block(420, "Unable to load name binding: %s\n", OID_ANNO_annotationNbOid,
               [] { return ObjMethMOC::load_binding(Oid(OID_ANNO_annotationNbOid)); }))
        return false;
    if (!block(421, "Unable to create Asn1Value from: %s\n", OID_ANNO_annotationDatabaseOCOid, [] {
            ANNO_CHECK(annoBDoc.encode_oid(TAG_CONT(0), Oid(OID_ANNO_annotationDatabaseOCOid)));
            ANNO_CHECK(annoIDasn.encode_oid(TAG_OID, Oid(OID_ANNO_annotationIDOid)));
            return true;
        }))
        return false;
    done = true;
    return true;
}

// Falls as soon as finish starts to answer, so a requester's callback no longer sees its own
// action counted.
size_t anno_pending() {
    return records().size();
}

// Whatever the list held before is dropped, so call this once, before the first
// addAnnotationModification.
bool annotationModificationList(Asn1Value& list) {
    list = Asn1Value();
    ANNO_CHECK(list.start_construct(TAG_CONT(12), 0));
    return true;
}

bool addAnnotationModification(const Asn1Value& modify_operator, const Asn1Value& attribute_id,
                               const Asn1Value& attribute_value, Asn1Value& list) {
    Asn1Value seq;
    ANNO_CHECK(seq.start_construct(TAG_SEQ, 0));
    if (modify_operator) {
        // The caller's operator stays untouched: a copy is retagged, so that an INTEGER 0 goes out
        // as [2] 0, the tag by which initial_attributes recognises it.
        Asn1Value op = modify_operator.copy();
        ANNO_CHECK(op.retag(TAG_CONT(2)));
        ANNO_CHECK(seq.add_component(op));
    }
    ANNO_CHECK(seq.add_component(attribute_id));
    ANNO_CHECK(seq.add_component(attribute_value));
    // The element is joined to the list only when complete, so a failure in an earlier step leaves
    // the list as it was.
    ANNO_CHECK(list.add_component(seq));
    return true;
}

bool annotationId(const Asn1Value& managed_object, const Asn1Value& annotation_type, Asn1Value& id) {
    // Emptied before the inputs are read, so id must not be the same object as either of them.
    id = Asn1Value();
    ANNO_CHECK(id.start_construct(TAG_SEQ, 0));
    ANNO_CHECK(id.add_component(managed_object));
    ANNO_CHECK(id.add_component(annotation_type));
    return true;
}

// True means that the request was sent, not that the annotation changed; the outcome comes to cb.
bool doSetAnnotation(const Asn1Value& database, const Asn1Value& oc, const Asn1Value& id, const Asn1Value& mod_list,
                     const Callback& cb, int32_t& op_id) {
    Asn1Value type, info;
    ANNO_CHECK(type.encode_oid(TAG_CONT(2), Oid(setAnnotationOid)));
    ANNO_CHECK(info.start_construct(TAG_SEQ, 0) && info.add_component(oc) && info.add_component(id) &&
               info.add_component(mod_list));
    Asn1Value db_class;
    ANNO_CHECK(db_class.encode_oid(TAG_CONT(0), Oid(OID_ANNO_annotationDatabaseOCOid)));
    if (!action_req(db_class, database, Asn1Value(), BEST_EFFORT, MessScope(), Asn1Value(), type, info, cb, op_id, 0,
                    false, AddressClass::DEF, 0))
        return fail_at("action_req(annoBDoc, annoDBoi, Asn1Value(), BEST_EFFORT, MessScope(), Asn1Value(), "
                       "actionType, actionInfoArg, cb, op_id)",
                       __FILE__, __LINE__);
    return true;
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef ANNO_CHECK
