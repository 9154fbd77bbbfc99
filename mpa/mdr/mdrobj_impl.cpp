// The metaMgr managed object and its request filter.
#include "MdrObjImpl.h"

#include <cstring>

#include "MdrActions.h"
#include "MdrDocLoad.h"
#include "MdrOid.h"
#include "MpaUtils.h"
#include "PendingRequest.h"
#include "mis/MdrError.h"
#include "pmi/Asn1Type.h"
#include "pmi/HostAddr.h"

// The pieces around expr are joined at compile time, so expr has to be a string literal, and a
// percent sign in it would be read as a format directive. __LINE__ is the line of the use, which
// tells apart two failures with the same text.
#define OBJ_FAILED(X, expr) \
    mdr_raise(new X("Failed \"" expr "\" in %s line %d", "mdrobj_impl", __LINE__))

// The four statics are filled together by the first get_instance call. Code that reads oc, nb or
// oi has to run after that call.
MdrObjImpl* MdrObjImpl::instancePtr = nullptr;
Asn1Value MdrObjImpl::oc;
Asn1Value MdrObjImpl::nb;
Asn1Value MdrObjImpl::oi;

namespace {

// The length comes from strlen, so the terminating zero is not encoded and text must not be null.
// "MDR" gives three content octets.
Asn1Value printable(const char* text) {
    Asn1Value v;
    v.encode_octets(TAG_PRINTSTR, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
    return v;
}

// Tests the form before decode_oid is tried. A null, constructed or differently tagged id gives
// false, and process_get_attr_list then lists it as an unknown attribute instead of failing the
// whole request.
bool is_oid_form(const Asn1Value& v) {
    return v && !v.constructed() && (v.tag() == TAG_CONT(0) || v.tag() == TAG_OID);
}

}  // namespace

// Builds the object on the first call and returns the same pointer afterwards. The statics must be
// encoded before the constructor runs, because it copies oc and nb into the attribute values. A
// null host name becomes an empty string here, since printable cannot take null.
MdrObjImpl* MdrObjImpl::get_instance() {
    if (instancePtr) return instancePtr;
    oc.encode_oid(TAG_CONT(0), MDROid::MDRServerOCOid);
    nb.encode_oid(TAG_OID, MDROid::OID_Mdr_metaMgr_systemx);
    const char* host = get_local_host();
    oi.start_construct(TAG_CONT(2), 0);
    oi.add_component(rdn_of(MDROid::systemIdOid, printable(host ? host : "")));
    oi.add_component(rdn_of(MDROid::metaNameATOid, printable("MDR")));
    instancePtr = new MdrObjImpl;
    return instancePtr;
}

// The two arrays run in parallel, and their order is fixed by a second user: value_index in
// filter_attr's table points into attr_values. Moving an attribute or adding one in the middle
// means changing that table too, or filters would compare the wrong value.
MdrObjImpl::MdrObjImpl() {
    attr_ids.alloc(3);
    attr_values.alloc(3);
    attr_ids[0] = MDROid::objectClassATOid;
    attr_ids[1] = MDROid::nameBindingATOid;
    attr_ids[2] = MDROid::metaNameATOid;
    attr_values[0] = oc.copy();
    attr_values[1] = nb.copy();
    attr_values[2] = printable("MDR");
}

// ---------------------------------------------------------------------------
// Filter gate

bool MdrObjImpl::filter_passes(PendingRequest* pr, bool& failed) {
    // A false result has two meanings that callers tell apart through failed. With failed set, an
    // error is pending and nothing was answered. With failed clear, the request has been completed
    // here, so callers return true and must not answer it again. A request without a filter passes
    // at once.
    failed = false;
    Asn1Value filter = pr->get_filter();
    if (!filter) return true;
    FilterResult result;
    {
        MsgFilter f(filter);
        if (!f.start_filter()) {
            // Raised just when nothing is pending, so that a more exact error from the evaluation
            // is not replaced.
            if (!mdr_pending()) mdr_raise(new ResourceLimX);
            failed = true;
            return false;
        }
        result = f.get_filter_result();
    }
    if (result == FR_TRUE) return true;
    // The object is not selected: one "no such object instance" when it was the only
    // object asked for; under a wider scope nothing for it, only the final reply.
    const auto* req = pr->get_orig_message();
    // The order of the two tests matters: the cast to ScopedReqMess is valid only once basetype
    // has shown a scoped request. An unscoped request names one object, so it is treated like base
    // scope.
    if (req->basetype() != MB_SCOPED_REQ ||
        static_cast<const ScopedReqMess*>(req)->scope.type == BASE_OBJECT) {
        MessagePtr n(Message::new_message(MessType::NoSuchOI));
        if (n) pr->send_resp(std::move(n), Asn1Value());
    }
    // Runs whether or not a response was sent above, even when the message could not be allocated,
    // so the request does not stay open.
    pr->get_done_cb().exec(this);
    return false;
}

// ---------------------------------------------------------------------------
// M-GET

bool MdrObjImpl::start_get_req(PendingRequest* pr, const Asn1Value& attr_ids_req) {
    // The outcome is read from this frame and not from the return value of process_get_attr_list,
    // so the helper has to raise an exception for each failure that should reach the caller.
    PMIException frame;
    bool failed = false;
    if (!filter_passes(pr, failed)) return !failed;
    process_get_attr_list(pr, attr_ids_req);
    if (static_cast<ExceptionValue>(frame) == ResourceLimXValue)
        mdr_server_debug.print(15, "Resource failure \n");
    return static_cast<ExceptionValue>(frame) == NoException;
}

// Builds either a full result or a list error, stores it in get_resp and then calls get_done. The
// slot must be filled before that call, because get_get_resp takes the message from there. A null
// or empty id list means all attributes of the object.
bool MdrObjImpl::process_get_attr_list(PendingRequest* pr, const Asn1Value& attr_ids_req) {
    const ObjReqMess* req = pr->get_orig_message();
    if (!attr_ids_req || attr_ids_req.num_comps() == 0) {
        if (!make_attr_resp_list(attr_ids, attr_values, get_attr_list)) {
            if (!mdr_pending()) mdr_raise(new ResourceLimX);
            return false;
        }
    } else {
        // Each requested id in request order: found ones as attributes, unknown ones as
        // noSuchAttribute naming the id as it was asked for.
        Asn1Value info, found_list;
        OidArray found_ids;
        Asn1ValueArray found_values;
        // All arrays are sized for the full request and share the index i with it. An id asked for
        // twice is looked up twice and gets two entries.
        unsigned long n = attr_ids_req.num_comps();
        bool any_missing = false;
        if (!info.start_construct(TAG_CONT(6), 0) || !found_ids.alloc(n) || !found_values.alloc(n)) {
            mdr_raise(new ResourceLimX);
            return false;
        }
        Asn1Value c;
        unsigned long i = 0;
        for (attr_ids_req.first_component(c); c && i < n; attr_ids_req.next_component(c, c), ++i) {
            Oid id;
            long at = -1;
            if (is_oid_form(c) && c.decode_oid(id)) {
                for (unsigned long k = 0; k < attr_ids.size; ++k)
                    if (attr_ids[k] == id) {
                        at = static_cast<long>(k);
                        break;
                    }
            }
            Asn1Value entry;
            if (at >= 0) {
                // An unknown id leaves its position in found_ids and found_values unset. That does
                // no harm, because both arrays are used only when any_missing stayed false and so
                // each position was filled.
                found_ids[i] = id;
                found_values[i] = attr_values[static_cast<unsigned long>(at)];
                Asn1Value ava;
                // make_ava builds a plain sequence. In the get-info list the tag tells the entries
                // apart: context 1 is an attribute with its value, context 0 an error.
                if (!make_ava(id, found_values[i], ava) || !ava.retag(TAG_CONT(1))) {
                    if (!mdr_pending()) mdr_raise(new ResourceLimX);
                    return false;
                }
                entry = ava;
            } else {
                any_missing = true;
                Asn1Value st, aid = c.copy();
                // The error entry carries the id in its context 0 global form, so a universal OID
                // tag is changed on the copy. An id with another tag goes back as it came.
                if (aid.tag() == TAG_OID) aid.retag(TAG_CONT(0));
                if (!entry.start_construct(TAG_CONT(0), 0) || !st.encode_enum(TAG_ENUM, 5) ||
                    !entry.add_component(st) || !entry.add_component(aid)) {
                    mdr_raise(new ResourceLimX);
                    return false;
                }
            }
            if (!info.add_component(entry)) {
                mdr_raise(new ResourceLimX);
                return false;
            }
        }
        // One unknown id turns the whole answer into a list error. For three ids with the second
        // unknown, info holds attribute, error, attribute in that order, and the found values
        // still reach the requester.
        if (any_missing) {
            MessagePtr m(Message::new_message(MessType::GetListErr));
            if (!m) {
                mdr_raise(new ResourceLimX);
                return false;
            }
            auto* e = static_cast<GetListErr*>(m.get());
            e->oc = oc;
            e->oi = req->oi;
            e->get_info_list = info;
            get_resp = std::move(m);
            return pr->get_done(this);
        }
        if (!make_attr_resp_list(found_ids, found_values, get_attr_list)) {
            if (!mdr_pending()) mdr_raise(new ResourceLimX);
            return false;
        }
    }
    MessagePtr m(Message::new_message(MessType::GetRes));
    if (!m) {
        mdr_raise(new ResourceLimX);
        return false;
    }
    auto* r = static_cast<GetRes*>(m.get());
    r->oc = oc;
    r->oi = req->oi;
    r->attr_list = get_attr_list;
    get_resp = std::move(m);
    return pr->get_done(this);
}

// ---------------------------------------------------------------------------
// M-SET

bool MdrObjImpl::start_set_req(PendingRequest* pr, const Asn1Value& mod_list) {
    // No modification is carried out. The list is parsed so that the answer can name each
    // attribute with its operator and value, and the reply is a set list error for the whole
    // request.
    PMIException frame;
    bool failed = false;
    if (!filter_passes(pr, failed)) return !failed;
    OidArray ids;
    Asn1ValueArray values;
    I32Array ops;
    // An empty modification list changes nothing and has no set-info entry to report:
    // a processing failure, so that the request is answered.
    if (!mod_list || mod_list.num_comps() == 0) return false;
    if (!parse_mod_attr_list(mod_list, ids, values, ops)) {
        if (!mdr_pending()) mdr_raise(new ResourceLimX);
        return false;
    }
    Asn1Value list;
    if (!list.start_construct(TAG_CONT(6), 0)) {
        mdr_raise(new ResourceLimX);
        return false;
    }
    // Every attribute of the object is read-only.
    for (unsigned long i = 0; i < ids.size; ++i)
        make_set_info_status(24, ids[i], values[i], list, ops[i]);
    // make_set_info_status is called without looking at its result. A failure in one of the calls
    // shows up here through the frame, before a partial list could be sent.
    if (static_cast<ExceptionValue>(frame) != NoException) return false;
    const ObjReqMess* req = pr->get_orig_message();
    MessagePtr m(Message::new_message(MessType::SetListErr));
    if (!m) return false;
    auto* e = static_cast<SetListErr*>(m.get());
    e->oc = req->oc;
    e->oi = req->oi;
    e->set_info_list = list;
    set_resp = std::move(m);
    return pr->set_done(this);
}

// ---------------------------------------------------------------------------
// M-ACTION

bool MdrObjImpl::start_action_req(PendingRequest* pr, const Asn1Value& action_type,
                                  const Asn1Value& action_info) {
    // Declared outside the block because it outlives the exception frame: the action fills it
    // inside, and the response is built from it after the frame has ended.
    Asn1Value reply;
    {
        PMIException frame;
        bool failed = false;
        if (!filter_passes(pr, failed)) return !failed;
        // An action type the object does not have is the protocol's noSuchAction.
        auto no_such_action = [&] {
            // Drops the pending exception first, since this case is answered with a regular
            // response and not reported as a failure of the request.
            frame.set(nullptr);
            MessagePtr m(Message::new_message(MessType::NoSuchAction));
            if (!m) return false;
            auto* n = static_cast<NoSuchAction*>(m.get());
            n->oc = oc;
            n->action_type = action_type;
            action_resp = std::move(m);
            return pr->action_done(this);
        };
        Oid action_oid;
        // Only the global form names an action of this object: none has a local form.
        if (action_type && !action_type.constructed() && action_type.tag() == TAG_CONT(3)) return no_such_action();
        // The tests run from left to right, so decode_oid sees only a primitive value with one of
        // the two accepted tags. Local forms have already left through the branch above.
        if (!action_type || action_type.constructed() ||
            (action_type.tag() != TAG_CONT(2) && action_type.tag() != TAG_OID) ||
            !action_type.decode_oid(action_oid)) {
            OBJ_FAILED(InvalidX, "actiontype.decode_oid(action_oid)");
            return false;
        }
        {
            // Loads in progress are kept per requester.
            const Address& src = pr->get_orig_message()->src;
            const unsigned char* p = src.aval;
            // The slashes keep the numbers apart: class 1 with tag 17 gives "1/17/", class 11 with
            // tag 7 gives "11/7/". The address bytes are appended with their length, so zero bytes
            // inside them count. The requester has to be set before the action runs.
            std::string who = std::to_string(src.aclass) + "/" + std::to_string(src.atag) + "/";
            if (p) who.append(reinterpret_cast<const char*>(p), src.aval.size());
            mdr_set_requester(std::move(who));
        }
        if (!MdrSetTransaction::perform_mdr_action(action_oid, action_info.copy(), reply)) {
            // Only a NoSuchX exception becomes the noSuchAction answer. Other errors stay in the
            // frame and make the test below return false, and a failure that raised nothing is
            // given ResourceLimX first.
            const ExceptionType* e = frame.get();
            if (e && e->type() == NoSuchXValue) return no_such_action();
            if (!mdr_pending()) mdr_raise(new ResourceLimX);
        }
        if (static_cast<ExceptionValue>(frame) != NoException) return false;
    }
    MessagePtr m(Message::new_message(MessType::ActionRes));
    if (!m) return false;
    auto* r = static_cast<ActionRes*>(m.get());
    r->oc = oc;
    r->oi = pr->get_orig_message()->oi;
    r->action_type = action_type;
    r->action_reply = reply;
    action_resp = std::move(m);
    return pr->action_done(this);
}

// ---------------------------------------------------------------------------
// M-DELETE, M-CREATE

bool MdrObjImpl::start_del_req(PendingRequest* pr) {
    // The filter still decides first. An object that is not selected is answered in filter_passes
    // and counts as handled, while a selected one gets the refusal below.
    bool failed = false;
    if (!filter_passes(pr, failed)) return !failed;
    return false;  // the object is never deleted
}

bool MdrObjImpl::start_cr_req(PendingRequest*, const Asn1Value&) {
    return false;
}

// ---------------------------------------------------------------------------
// Responses, handed over once

namespace {
// Ownership moves to the caller and the slot becomes empty, so a second call yields a null
// message. The result is true in both cases; callers have to look at m.
bool hand_over(MessagePtr& slot, Message*& m) {
    m = slot.release();
    return true;
}
}  // namespace

bool MdrObjImpl::get_get_resp(Message*& m) {
    return hand_over(get_resp, m);
}
bool MdrObjImpl::get_set_resp(Message*& m) {
    return hand_over(set_resp, m);
}
bool MdrObjImpl::get_cr_resp(Message*& m) {
    return hand_over(cr_resp, m);
}
bool MdrObjImpl::get_del_resp(Message*& m) {
    return hand_over(del_resp, m);
}
bool MdrObjImpl::get_action_resp(Message*& m) {
    return hand_over(action_resp, m);
}

// ---------------------------------------------------------------------------
// The request filter

namespace {

// Ties an attribute id to its place in attr_values and to the comparison rules that need_type
// passes on.
struct FilterAttr {
    const Oid* id;
    int value_index;  // -1: the object has no value
    unsigned long rules;
};

// packages and allomorphs are known attributes without a value here: need_type still gives their
// type and rules, while need_value gives an empty value. An id missing from the table gets
// neither.
const FilterAttr* filter_attr(const Oid& id) {
    static const FilterAttr table[] = {
        {&MDROid::objectClassATOid, 0, F_EQUALITY},
        {&MDROid::nameBindingATOid, 1, F_EQUALITY},
        {&MDROid::packagesATOid, -1, F_EQUALITY | F_SET_COMPARISON | F_SET_INTERSECTION},
        {&MDROid::allomorphsATOid, -1, F_EQUALITY | F_SET_COMPARISON | F_SET_INTERSECTION},
        {&MDROid::metaNameATOid, 2, F_EQUALITY},
    };
    for (const FilterAttr& a : table)
        if (*a.id == id) return &a;
    return nullptr;
}

// The global-form attribute id of a filter item, or null.
const FilterAttr* global_attr(const Asn1Value& id, Oid& oid) {
    // The form tests come before decode_oid, so a local-form id is treated as unknown. oid is only
    // scratch space for the caller and means nothing when the result is null.
    if (!id || id.constructed() || id.tag() != TAG_CONT(0) || !id.decode_oid(oid)) return nullptr;
    return filter_attr(oid);
}

}  // namespace

// Each path ends in provide_type. An unknown attribute, a failed lookup or an exception all lead
// to the empty type with no rules, so a bad filter item is answered and no exception leaves this
// method.
bool MsgFilter::need_type(const Asn1Value& attr_id) {
    Oid oid;
    const FilterAttr* a = nullptr;
    Asn1Type type;
    try {
        a = global_attr(attr_id, oid);
        if (a) {
            // The type lookup wants the id under the universal OID tag while the filter item
            // carries context 0. attr_id is const, so the retagging is done on a copy.
            Asn1Value probe = attr_id.copy();
            if (!probe || !probe.retag(TAG_OID)) {
                a = nullptr;
            } else {
                type = Asn1Type::lookup_type(DataUnit("attributeValue"), DataUnit("attributeId"),
                                             probe);
                if (!type) a = nullptr;
            }
        }
    } catch (ExceptionType* e) {
        delete e;
        a = nullptr;
    }
    if (!a) return provide_type(attr_id, Asn1Type(), 0, 0);
    return provide_type(attr_id, type, type.base_kind() == AK_SET_OF, a->rules);
}

bool MsgFilter::need_value(const Asn1Value& attr_id) {
    Oid oid;
    const FilterAttr* a = nullptr;
    try {
        a = global_attr(attr_id, oid);
    } catch (ExceptionType* e) {
        delete e;
    }
    // The negative index must be caught here, before the cast to unsigned long below would turn it
    // into a huge array position.
    if (!a || a->value_index < 0) return provide_value(attr_id, Asn1Value());
    MdrObjImpl* obj = MdrObjImpl::get_instance();
    return provide_value(attr_id, obj->attr_values[static_cast<unsigned long>(a->value_index)]);
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef OBJ_FAILED
