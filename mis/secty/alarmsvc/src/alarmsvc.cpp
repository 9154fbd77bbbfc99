// The alarm service list module: its secretary definitions, the persistent attributes, the
// two actions carried out by requests of the server's own, the one instance and the
// composition of the class (defined in the document "VX GMI" of the metadata repository
// server) with its binding below the kernel.
#include "mis/AlarmSvc.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <unordered_map>

#include "mis/ActionSecty.h"
#include "mis/AttrSecty.h"
#include "mis/InitConf.h"
#include "mis/MdrAccess.h"
#include "mis/ObjMethMOC.h"
#include "mis/ObjMethMOI.h"
#include "mis/Persist.h"
#include "mis/Registry.h"
#include "mis/Repository.h"
#include "mis/ServReq.h"
#include "mis/ServReqAccess.h"
#include "pmi/DebugI18n.h"
#include "pmi/PMIException.h"

// Carries the two actions as a chain of asynchronous requests joined by a shared table. The action
// secretary decodes the argument and sends the topology request, whose reply handler builds the
// alarm log request, whose reply handler answers the requester. Between those points an action
// exists solely as a table entry, found again by the key its callback carries. At start-up the
// secretaries must be entered before the class implementation that refers to them by name, and
// both before the class is composed.
DebugI18n alarmsvc_error("alarmsvc_error", 1, stderr);
Debug alarmsvc_debug("alarmsvc_debug", 0, stderr);

namespace {

const char* const DOC_VX_GMI = "VX GMI";
const char* const DOC_VX = "VX";
const char* const X721 = "Rec. X.721 | ISO/IEC 10165-2 : 1992";

const char* const OID_MOC_vxAlarmServiceList = "1.3.6.1.4.1.32473.2.2.2.1.3.11";
const char* const ALARM_SVC_A_SECTY_OID = "1.3.6.1.4.1.32473.2.2.2.1.3.11.1.1.1";
const char* const ALARM_SVC_OC_ATTR_SECTY_OID = "1.3.6.1.4.1.32473.2.2.2.1.3.11.1.1.2";
const char* const ALARM_SVC_OC_ACTION_SECTY_OID = "1.3.6.1.4.1.32473.2.2.2.1.3.11.1.1.3";
// Ties three places together: the implementation entered in OCImplRepository, the instance factory
// in PersistInstanceRegistry and the compose_oc call all use this identifier, so it must stay the
// same in each.
const char* const ALARM_SVC_OC_IMPL = "1.3.6.1.4.1.32473.2.2.2.1.3.11.1.1.5";
// The secretary that carries the two actions, below the class's action secretary.
const char* const ALARM_SVC_ACTION_SECTY_OID = "1.3.6.1.4.1.32473.2.2.2.1.3.11.1.1.6";
const char* const OID_NB_vxAlarmServiceList_vxKernel = "1.3.6.1.4.1.32473.2.2.2.1.6.12";

// What the actions address outside the server.
const char* const kTopoClass = "1.3.6.1.4.1.32473.2.2.2.40.3.2";
const char* const kTopoAction = "1.3.6.1.4.1.32473.2.2.2.40.9.8";
const char* const kTopoNaming = "1.3.6.1.4.1.32473.2.2.2.40.7.5";
const char* const kLogClass = "2.9.3.2.3.6";
const char* const kLogGetAction = "1.3.6.1.4.1.32473.2.2.2.1.9.8";
const char* const kLogClearAction = "1.3.6.1.4.1.32473.2.2.2.1.9.10";

// The class's attributes, in the order of their identifiers.
const char* const kAttrs[] = {"vxAlarmLogList", "listname"};
const char* const kActions[] = {"vxGetOpenAlarmByTopoId", "vxClearAlarmByTopoId"};
const char* const kTopByOid[] = {"allomorphs", "nameBinding", "objectClass", "packages"};
// The same four names as kTopByOid in another order: that one fills the input list of the class's
// attribute secretary, this one the output element handed to topAttrSecty.
const char* const kTop[] = {"objectClass", "nameBinding", "packages", "allomorphs"};

const AttrSectyInfoMap AlarmSvcSectyInfoMap[] = {{DOC_VX_GMI, "vxAlarmLogList", 0},
                                                 {DOC_VX_GMI, "listname", 1},
                                                 {"", "", static_cast<uint32_t>(-1)}};
// The third column is the number that check() and decode_argument() see as e.local: 0 takes a bare
// INTEGER, 1 a SEQUENCE. Renumbering a row without changing both would decode the wrong argument
// form. The entry with empty names and number -1 ends the map.
const ActionSectyInfoMap AlarmSvcActionSectyInfoMap[] = {{DOC_VX_GMI, "vxGetOpenAlarmByTopoId", 0},
                                                         {DOC_VX_GMI, "vxClearAlarmByTopoId", 1},
                                                         {"", "", static_cast<uint32_t>(-1)}};

// Leaves the enclosing function with false, so it fits functions returning bool. An error already
// current is kept, because it tells more than the text of the failed expression, which is reported
// otherwise.
#define ALARM_CHECK(expr)                                   \
    do {                                                    \
        if (!(expr)) {                                      \
            if (!om_error_current()) OM_FAIL_INVALID(#expr); \
            return false;                                   \
        }                                                   \
    } while (0)

// ---------------------------------------------------------------------------
// Actions in progress. Each request the server sends for an action is known by a key of
// its own, which its reply callback carries; the action's state lives in this table until
// the reply that finishes its step. A reply that finds no entry (a further linked reply,
// the final reply after a linked one) is dropped.

struct Step {
    Callback cb;          // the requester's check callback
    Asn1Value access;     // the access-control value the requests carry
    Asn1Value clear_op;   // empty: read the alarms
    bool clear = false;   // vxClearAlarmByTopoId
};

// Allocated once and never destroyed, so a reply that arrives while static objects are being torn
// down still finds a valid table.
std::unordered_map<uintptr_t, Step>& steps() {
    static auto* t = new std::unordered_map<uintptr_t, Step>();
    return *t;
}
// Keys are counted up rather than taken from addresses, so a late reply to a finished step cannot
// match a newer one. Starting at 1 keeps the null pointer from being a key.
uintptr_t next_key = 1;

// Reports the outcome to the requester. The handlers here use status 2 when the action was carried
// out and 3 for each failure. The CheckData is on the stack and lasts only for the call.
void answer(const Callback& cb, int status, const Asn1Value& value = Asn1Value()) {
    CheckData cd;
    cd.status = status;
    cd.value = value;
    cb.exec(&cd);
}

// Encodes a dotted identifier under the given tag; a failed encoding shows as an empty value, not
// as a false result.
Asn1Value oid_value(const Asn1Tag& tag, const char* dotted) {
    Asn1Value v;
    if (!v.encode_oid(tag, Oid(dotted))) return Asn1Value();
    return v;
}

// Takes the step of a reply's key out of the table; false (the reply dropped) when the
// step has already been finished.
bool take_step(void* key, Step& out) {
    auto it = steps().find(reinterpret_cast<uintptr_t>(key));
    if (it == steps().end()) {
        alarmsvc_debug.print("alarmsvc: a further reply dropped\n");
        return false;
    }
    // The entry leaves the table before the caller answers or sends again, so the requester's
    // callback runs with this step no longer counted as pending.
    out = std::move(it->second);
    steps().erase(it);
    return true;
}

// Sends an M-ACTION for the step (entered under a new key); false with the step gone and
// the error current when it cannot be sent.
bool send_step(Step&& s, const Asn1Value& oc, const Asn1Value& oi, const Asn1Value& type,
               const Asn1Value& info, CallbackFunc handler) {
    uintptr_t key = next_key++;
    // Copied first, because the next line moves the whole step, its access value included, into
    // the table.
    Asn1Value access = s.access;
    // Entered before the request goes out, so that a reply delivered from within action_req
    // already finds its step.
    steps().emplace(key, std::move(s));
    int32_t op_id = 0;
    bool sent = false;
    {
        PMIException frame;
        sent = action_req(oc, oi, access, MessSync(), MessScope(), Asn1Value(), type, info,
                          Callback(handler, reinterpret_cast<void*>(key)), op_id, 0, false, AddressClass::DEF, 0);
        // A refusal that left no error is given ResourceLimX, so a false result comes with a
        // reason for the caller. The error is then passed out of this frame; after a successful
        // send whatever the frame holds is cleared instead.
        if (!sent && static_cast<ExceptionValue>(frame) == NoException) frame.set(new ResourceLimX);
        if (!sent) om_pass_on(frame);
        else frame.set(nullptr);
    }
    // Without this the step would stay in the table with no request behind it, and
    // alarmsvc_pending() would count it for good.
    if (!sent) steps().erase(key);
    return sent;
}

// The alarm log's reply.
void log_reply(void* key, void* reply) {
    MessagePtr m(static_cast<Message*>(reply));
    Step s;
    if (!take_step(key, s)) return;
    // A missing message or another message type ends the action as failed. The step is already out
    // of the table, so nothing that follows under this key can change that answer.
    if (!m || m->type() != MessType::ActionRes) {
        answer(s.cb, 3);
        return;
    }
    // The log's value is copied because it belongs to the message held by this function. A clear
    // leaves out whatever value the log sent.
    answer(s.cb, 2, s.clear ? Asn1Value() : static_cast<ActionRes&>(*m).action_reply.copy());
}

// The topology service's reply: the entries' second components are the managed objects of
// the node; the last one's names the alarm log.
void topology_reply(void* key, void* reply) {
    MessagePtr m(static_cast<Message*>(reply));
    Step s;
    if (!take_step(key, s)) return;
    if (!m || m->type() != MessType::ActionRes) {
        answer(s.cb, 3);
        return;
    }
    // A reference into the message, so m has to live until the entries have been read.
    const Asn1Value& v = static_cast<ActionRes&>(*m).action_reply;
    Asn1Value set, log;
    bool usable = false, empty = false;
    try {
        // A reply that is absent or not constructed leaves usable false and ends as a failure.
        // That is kept apart from a well-formed reply without entries, which sets both usable and
        // empty.
        if (v && v.constructed() && set.start_construct(TAG_SET, 0)) {
            Asn1Value entry;
            usable = true;
            empty = !v.first_component(entry) || !entry;
            for (bool more = !empty; usable && more && entry; more = v.next_component(entry, entry)) {
                Asn1Value first, second;
                // Each entry needs at least two components; the first serves merely to step to the
                // second. One malformed entry makes the whole reply unusable, so the log is never
                // sent a partial set.
                usable = entry.constructed() && entry.first_component(first) && first &&
                         entry.next_component(first, second) && second && set.add_component(second.copy());
                // Overwritten on each round, so the last entry wins. Entries {a, X}, {b, Y}, {c,
                // Z} give the set {X, Y, Z} and the log name Z, which therefore also stands in the
                // set.
                if (usable) log = second.copy();
            }
        }
    } catch (ExceptionType* x) {
        // These exceptions are thrown as pointers, so the handler that catches one has to delete
        // it.
        delete x;
        usable = false;
    }
    if (!usable) {
        answer(s.cb, 3);
        return;
    }
    // With no entry there is no log name to address, so the action ends here as carried out, with
    // an empty SET and no second request.
    if (empty) {
        Asn1Value none;
        none.start_construct(TAG_SET, 0);
        answer(s.cb, 2, none);
        return;
    }
    // A read sends the bare SET of objects; a clear wraps it as SEQUENCE { operator, SET }.
    Asn1Value info = set;
    if (s.clear) {
        info = Asn1Value();
        if (!info.start_construct(TAG_SEQ, 0) || !info.add_component(s.clear_op) || !info.add_component(set)) {
            answer(s.cb, 3);
            return;
        }
    }
    // send_step moves the step into the table and erases it again on failure, so the callback must
    // be copied beforehand for the failure answer to reach the requester.
    Callback cb = s.cb;
    Asn1Value type = oid_value(TAG_CONT(2), s.clear ? kLogClearAction : kLogGetAction);
    // Errors of the second request stop in this frame: the handler runs as a reply callback and
    // tells the requester through status 3 instead.
    PMIException frame;
    // The step goes back into the table under a new key. A further linked topology reply still
    // carries the old one and is dropped, so the log is asked once.
    if (!send_step(std::move(s), oid_value(TAG_CONT(0), kLogClass), log, type, info, &log_reply)) answer(cb, 3);
    frame.set(nullptr);
}

// The first request: the managed objects of the node. False (the error current) when it
// cannot be built or sent; nothing is reported to the requester then.
bool get_mo_set(unsigned long topo_id, Step&& s) {
    Asn1Value oi, rdn, ava, id, null, info, flag, ids, n;
    // The topology object's name is built as one RDN with a single attribute whose value is NULL:
    // [4] { { { naming, NULL } } }. Up to the send the step has not entered the table, so an early
    // return leaves nothing to take back.
    ALARM_CHECK(oi.start_construct(TAG_CONT(4), 0) && rdn.start_construct(TAG_SET, 0) &&
                ava.start_construct(TAG_SEQ, 0));
    ALARM_CHECK(id.encode_oid(TAG_OID, Oid(kTopoNaming)) && null.encode_null(TAG_NULL));
    ALARM_CHECK(ava.add_component(id) && ava.add_component(null) && rdn.add_component(ava) &&
                oi.add_component(rdn));
    // The argument is SEQUENCE { TRUE, SET { node } }; node 7 gives { TRUE, { 7 } }.
    ALARM_CHECK(info.start_construct(TAG_SEQ, 0) && flag.encode_boolean(TAG_BOOL, 1) &&
                ids.start_construct(TAG_SET, 0) && n.encode_unsigned(TAG_INT, topo_id));
    ALARM_CHECK(ids.add_component(n) && info.add_component(flag) && info.add_component(ids));
    return send_step(std::move(s), oid_value(TAG_CONT(0), kTopoClass), oi, oid_value(TAG_CONT(2), kTopoAction),
                     info, &topology_reply);
}

// The action's argument: the node, and for a clear the operator (empty when the SEQUENCE
// holds the node alone).
bool decode_argument(uint32_t local, const Asn1Value& av, unsigned long& topo_id, Asn1Value& clear_op) {
    try {
        // The get has no SEQUENCE around its node: the argument itself must decode as an unsigned
        // number.
        if (local == 0) return av && av.decode_unsigned(topo_id);
        Asn1Value comp;
        if (!av || av.tag() != TAG_SEQ || !av.constructed()) return false;
        if (!av.first_component(comp) || !comp || !comp.decode_unsigned(topo_id)) return false;
        Asn1Value op;
        // A missing second component is no error and leaves clear_op empty. Components after the
        // second are not looked at.
        if (av.next_component(comp, op) && op) clear_op = op.copy();
        return true;
    } catch (ExceptionType* x) {
        delete x;
        return false;
    }
}

// Starts the actions and returns without waiting. For each call it either hands the callback to
// the reply handlers or answers with failure itself, not both.
class AlarmSvcActionSecty : public ActionSecty {
  public:
    using ActionSecty::ActionSecty;

    void check(const ActionSectyInfo& e, const ActionInfo*, const Asn1Value& av, const Callback& cb) override {
        bool started = false;
        {
            PMIException frame;
            unsigned long topo_id = 0;
            Step s;
            s.cb = cb;
            // Taken while the manager's request is being handled and kept in the step, because the
            // second request is sent later, from a reply callback, and has to carry the same
            // access value.
            s.access = current_request_access();
            if (e.local > 1) {
                OM_FAIL_INVALID("PerformDispatch[ai.local_value()](ai, t, av, cb)");
            } else if (!decode_argument(e.local, av, topo_id, s.clear_op)) {
                OM_FAIL_INVALID(e.local == 0 ? "av.decode_unsigned(topoId)" : "av.tag() == TAG_SEQ");
            } else {
                // The operator's presence decides here, not e.local: { 7, op } becomes a clear,
                // while { 7 } alone goes on as a read of node 7.
                s.clear = s.clear_op ? true : false;
                started = get_mo_set(topo_id, std::move(s));
            }
            // The reason for a failure ends with this frame; the requester sees just the status
            // sent below.
            frame.set(nullptr);
        }
        // From here on the reply handlers own the answer. Their failures send status 3 without
        // printing message 411, which stands for an action that could not be started.
        if (started) return;
        alarmsvc_error.print(411, "Error processing M-Action request: vxGetOpenAlarmByTopoId\n");
        answer(cb, 3);
    }

    static ActionSecty* new_secty(ObjMethMOI& moi, const ActionSecty* above, const ActionSectyTmpl& t) {
        return om_build_passing<AlarmSvcActionSecty>(moi, above, t);
    }
};

// Hands both attributes on to the secretary below, persist-attr in the repository entry, and makes
// sure that a failed read or write leaves an error current, ResourceLimX when the layer below set
// none.
class AlarmSvcAttrSecty : public AttrSecty {
  public:
    using AttrSecty::AttrSecty;
    bool read(const AttrSectyInfo& e, Asn1Value& value) override {
        // The map numbers two attributes, 0 and 1; a higher number is refused before the layer
        // below is asked.
        if (e.local > 1) return om_fail(new NoSuchX);
        if (!AttrSecty::subread(e, value)) {
            if (!om_error_current()) om_fail(new ResourceLimX);
            return false;
        }
        return true;
    }
    bool write(const AttrSectyInfo& e, const Asn1Value& value) override {
        if (!AttrSecty::subwrite(e, value)) {
            if (!om_error_current()) om_fail(new ResourceLimX);
            return false;
        }
        return true;
    }
    static AttrSecty* new_secty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& t) {
        return om_build_passing<AlarmSvcAttrSecty>(moi, above, t);
    }
};

// The one instance: a second is refused.
class ALARM_SVC_MOI : public ObjMethMOI {
  public:
    // Counts the objects alive, including one that is being refused.
    static int count;
    ALARM_SVC_MOI(const ObjMethMOC& cls, const Asn1Value& fdn, const Asn1Value& ava, const Puid& parent,
                  const Oid& nb, const LocalMOC& oc, const DataUnit& packages, const Puid& puid)
        : ObjMethMOI(cls, fdn, ava, parent, nb, oc, packages, puid) {
        // A constructor cannot return a failure, so the refusal is left as the current error for
        // make() to find. The second object brings the count to 2, is deleted there, and the
        // destructor sets it back to 1.
        if (++count > 1) om_fail(new ResourceLimX);
    }
    ~ALARM_SVC_MOI() override { --count; }
    static ObjMethMOI* make(const ObjMethMOC& cls, const Asn1Value& fdn, const Asn1Value& ava, const Puid& parent,
                            const Oid& nb, const LocalMOC& oc, const DataUnit& packages, const Puid& identity) {
        PMIException frame;
        auto* m = new (std::nothrow) ALARM_SVC_MOI(cls, fdn, ava, parent, nb, oc, packages, identity);
        if (!m) om_fail(new ResourceLimX);
        // The object exists even when its construction failed, so the frame is what tells. This
        // covers errors left by the base class as well as the refusal of a second instance.
        if (m && static_cast<ExceptionValue>(frame) != NoException) {
            delete m;
            m = nullptr;
        }
        // Moves the error out to the caller's frame; it would otherwise end with this one, and the
        // caller would get a null pointer without a reason.
        if (!m) om_pass_on(frame);
        return m;
    }
};
int ALARM_SVC_MOI::count = 0;

// Enters the secretaries in layers: those that serve the attributes and actions first, then the
// class-level ones that name them in their output lists. The registry objects that supply the
// constructors come last.
bool load_alarmsvc_sectys() {
    AttrSectyInfoRepositoryArray input_list;
    ALARM_CHECK(input_list.alloc(2));
    for (int i = 0; i < 2; ++i) input_list[i].name.set(DOC_VX_GMI, kAttrs[i]);
    OCImplElementArray output_list;
    ALARM_CHECK(output_list.alloc(1));
    // Both attributes are passed down to persist-attr, which is where subread and subwrite of
    // AlarmSvcAttrSecty lead.
    output_list[0].secty.set(DOC_VX, "persist-attr");
    ALARM_CHECK(output_list[0].attrs.alloc(2));
    for (int i = 0; i < 2; ++i) output_list[0].attrs[i].set(DOC_VX_GMI, kAttrs[i]);
    ALARM_CHECK(AttrSectyRepository::insert(DOC_VX_GMI, "alarmsvc-attr", Oid(ALARM_SVC_A_SECTY_OID), input_list,
                                            output_list, 0));

    AttrSectyInfoRepositoryArray FO_input_list;
    ALARM_CHECK(FO_input_list.alloc(6));
    // Six attributes come in at class level and are split between two secretaries: the four
    // inherited from top go to topAttrSecty, the module's own two to alarmsvc-attr. Each input
    // name has to appear in one of the output elements.
    for (int i = 0; i < 4; ++i) FO_input_list[i].name.set(X721, kTopByOid[i]);
    FO_input_list[4].name.set(DOC_VX_GMI, "listname");
    FO_input_list[5].name.set(DOC_VX_GMI, "vxAlarmLogList");
    OCImplElementArray FO_output_list;
    ALARM_CHECK(FO_output_list.alloc(2));
    FO_output_list[0].secty.set(X721, "topAttrSecty");
    ALARM_CHECK(FO_output_list[0].attrs.alloc(4));
    for (int i = 0; i < 4; ++i) FO_output_list[0].attrs[i].set(X721, kTop[i]);
    FO_output_list[1].secty.set(DOC_VX_GMI, "alarmsvc-attr");
    ALARM_CHECK(FO_output_list[1].attrs.alloc(2));
    for (int i = 0; i < 2; ++i) FO_output_list[1].attrs[i].set(DOC_VX_GMI, kAttrs[i]);
    ALARM_CHECK(AttrSectyRepository::insert(DOC_VX_GMI, "alarmsvc-attr-impl-1", Oid(ALARM_SVC_OC_ATTR_SECTY_OID),
                                            FO_input_list, FO_output_list, 0));

    ActionSectyInfoRepositoryArray own;
    // Left unallocated on purpose of the layout: alarmsvc-action passes nothing further down,
    // since check() carries out both actions itself.
    OCImplElementArray none;
    ALARM_CHECK(own.alloc(2));
    for (int i = 0; i < 2; ++i) own[i].name.set(DOC_VX_GMI, kActions[i]);
    ALARM_CHECK(ActionSectyRepository::insert(DOC_VX_GMI, "alarmsvc-action", Oid(ALARM_SVC_ACTION_SECTY_OID), own,
                                              none, 0));
    ActionSectyInfoRepositoryArray in;
    ALARM_CHECK(in.alloc(2));
    for (int i = 0; i < 2; ++i) in[i].name.set(DOC_VX_GMI, kActions[i]);
    OCImplElementArray out;
    ALARM_CHECK(out.alloc(1));
    out[0].secty.set(DOC_VX_GMI, "alarmsvc-action");
    ALARM_CHECK(out[0].attrs.alloc(2));
    for (int i = 0; i < 2; ++i) out[0].attrs[i].set(DOC_VX_GMI, kActions[i]);
    ALARM_CHECK(ActionSectyRepository::insert(DOC_VX_GMI, "alarmsvc-action-1", Oid(ALARM_SVC_OC_ACTION_SECTY_OID), in,
                                              out, 0));

    // The start-up step can be run again after a failure, and this lookup keeps the registry
    // objects from being made twice. One identifier stands for the whole group.
    if (!AttrSectyRegistry::find(Oid(ALARM_SVC_A_SECTY_OID))) {
        ALARM_CHECK(new (std::nothrow) AttrSectyRegistry(Oid(ALARM_SVC_A_SECTY_OID), &AlarmSvcAttrSecty::new_secty,
                                                         nullptr, AlarmSvcSectyInfoMap));
        // The class-level entries have no constructor and no number map, unlike the two that are
        // backed by classes of this module.
        ALARM_CHECK(new (std::nothrow) AttrSectyRegistry(Oid(ALARM_SVC_OC_ATTR_SECTY_OID), nullptr, nullptr, nullptr));
        ALARM_CHECK(new (std::nothrow)
                        ActionSectyRegistry(Oid(ALARM_SVC_OC_ACTION_SECTY_OID), nullptr, nullptr, nullptr));
        ALARM_CHECK(new (std::nothrow) ActionSectyRegistry(Oid(ALARM_SVC_ACTION_SECTY_OID),
                                                           &AlarmSvcActionSecty::new_secty, nullptr,
                                                           AlarmSvcActionSectyInfoMap));
        // Binds class and implementation to ALARM_SVC_MOI::make, so that instances are built
        // through the check for a second one. Unlike the entries above, this one is registered by
        // an explicit call.
        auto* instances = new (std::nothrow) PersistInstanceRegistry(
            Oid(OID_MOC_vxAlarmServiceList), Oid(ALARM_SVC_OC_IMPL), &ALARM_SVC_MOI::make);
        ALARM_CHECK(instances);
        ALARM_CHECK(instances->register_elem());
    }
    return true;
}

bool alarmsvc_loadocimpl() {
    InfoReferenceArray contain, instance;
    ALARM_CHECK(contain.alloc(1));
    contain[0].set(DOC_VX, "persist-contain");
    ALARM_CHECK(instance.alloc(2));
    instance[0].set(DOC_VX, "persist-instance");
    instance[1].set(DOC_VX, "autoname");
    // Refers to the class-level attribute and action secretaries by name, so these strings must
    // match the ones load_alarmsvc_sectys() entered.
    ALARM_CHECK(OCImplRepository::insert(DOC_VX_GMI, "alarmsvc-impl-1", Oid(ALARM_SVC_OC_IMPL),
                                         InfoReference(DOC_VX_GMI, "alarmsvc-attr-impl-1"),
                                         InfoReference(DOC_VX_GMI, "alarmsvc-action-1"), contain, instance, 1, 0));
    return true;
}

// The class and its binding, when the repository server holds them.
bool alarmsvc_start(bool& served) {
    const Oid cls(OID_MOC_vxAlarmServiceList);
    served = false;
    // A class that is already composed is not composed again; only its binding is loaded.
    if (!ManagedObjectClass::find_class(cls)) {
        bool known;
        {
            PMIException frame;
            // The local cache is asked first; the repository server is reached only when it has no
            // entry.
            known = OCRepository::retrieve(cls) || MdrAccess::mdr_retrieve(cls);
            if (!known)
                std::fprintf(stderr, "alarmsvc: the class vxAlarmServiceList is not served: %s\n",
                             frame.get() && frame.get()->reason() ? frame.get()->reason() : "");
            // Cleared after the message is printed, because the reason text belongs to the
            // exception in the frame.
            frame.set(nullptr);
        }
        // A class that is not served counts as a successful start, with served left false, so the
        // rest of the server still comes up.
        if (!known) return true;
        ALARM_CHECK(ObjMethMOC::compose_oc(Oid(OID_MOC_vxAlarmServiceList), Oid(ALARM_SVC_OC_IMPL)));
    }
    ALARM_CHECK(ObjMethMOC::load_binding(Oid(OID_NB_vxAlarmServiceList_vxKernel)));
    served = true;
    return true;
}

// Constructing this static object hands the step to the start-up sequence; nothing else here calls
// AlarmSvcInitialize.
InitConf ALARMSVC_Conf(&AlarmSvcInitialize, nullptr, "alarmsvc", 8, INIT_KEY_ALARMSVC);

}  // namespace

// Returns 1 on success, also when the class is not served or the step has already run, and 0 with
// an error current on failure. The done flag is set only at the end, so a failed run can be
// repeated.
char AlarmSvcInitialize(void*) {
    static bool done = false;
    if (done) return 1;
    // The class's types are those of a platform document: fetched with the definitions.
    MdrAccess::fetch_missing_modules();
    bool served = false;
    if (!load_alarmsvc_sectys()) {
        if (!om_error_current()) OM_FAIL_INVALID("load_alarmsvc_sectys( not_used)");
        return 0;
    }
    if (!alarmsvc_loadocimpl()) {
        if (!om_error_current()) OM_FAIL_INVALID("alarmsvc_loadocimpl()");
        return 0;
    }
    if (!alarmsvc_start(served)) {
        if (!om_error_current()) OM_FAIL_INVALID("alarmsvc_start()");
        return 0;
    }
    done = true;
    return 1;
}

// Counts an action once, whether it waits for the topology service or for the log, since its first
// entry is removed before the second is made.
size_t alarmsvc_pending() {
    return steps().size();
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef ALARM_CHECK
