// CMIP encoder: the arguments, results and error parameters of the CMIP-1 module and
// their ROSE wrapping.
#include <climits>
#include <cstdint>
#include <new>

#include "pmi/Cmip.h"
#include "pmi/GenInt.h"
#include "probe/probe.h"
#include "stack/cmip_internal.h"

using namespace cmipx;

namespace {

// An empty value fails the test through its first operand, so callers can pass an unset message
// field. With bounds 8 and 11, tags [8] to [11] pass, and a universal tag fails whatever its
// number.
bool is_cont(const Asn1Value& v, unsigned lo, unsigned hi) {
    return v && v.tag().tclass == CLASS_CONT && v.tag().value >= lo && v.tag().value <= hi;
}

// ObjectClass [0]/[1], ObjectInstance [2]/[3]/[4], AttributeId [0]/[1],
// ActionTypeId [2]/[3], EventTypeId [6]/[7]: stored as the chosen alternative.
const Asn1Value& need(const Asn1Value& v, unsigned lo, unsigned hi) {
    // A missing value and a wrongly tagged one are treated alike. The throw has to happen inside a
    // builder run by build_arg or build_value, which turn it into a false return.
    if (!is_cont(v, lo, hi)) throw Bad();
    return v;
}
// The identifier choices (attribute, action and event type) are an OBJECT
// IDENTIFIER or an INTEGER under their tag, so always primitive: a peer's decoder
// refuses anything else.
const Asn1Value& need_id(const Asn1Value& v, unsigned lo, unsigned hi) {
    if (need(v, lo, hi).constructed()) throw Bad();
    return v;
}
// This wrapper and the four below fix the tag range, which gives them the one-argument signature
// that add_opt and id_with_class take as a function pointer.
const Asn1Value& oc_of(const Asn1Value& v) {
    return need(v, 0, 1);
}
const Asn1Value& oi_to_encode(const Asn1Value& v) {
    return need(v, 2, 4);
}
const Asn1Value& attr_id_of(const Asn1Value& v) {
    return need_id(v, 0, 1);
}
const Asn1Value& action_type_of(const Asn1Value& v) {
    return need_id(v, 2, 3);
}
const Asn1Value& event_type_of(const Asn1Value& v) {
    return need_id(v, 6, 7);
}

// Builders start from this and append components in wire order. Returned with nothing added, it is
// the encoding of a mandatory list that has no elements, such as the [12] of a set request without
// modifications.
Asn1Value seq_of(const Asn1Tag& tag) {
    Asn1Value s;
    s.start_construct(tag, 0);
    return s;
}

// An implicitly tagged field: the stored value under the wire tag.
void add_implicit(Asn1Value& seq, const Asn1Value& v, const Asn1Tag& tag) {
    // The tag is changed on a local because v is a const reference into the message. The original
    // tag is lost on the wire, so the receiver must know the type from the field's position and
    // tag alone.
    Asn1Value c = v;
    c.retag(tag);
    seq.add_component(std::move(c));
}

// An explicitly tagged field: the stored inner value wrapped in the tag.
void add_explicit(Asn1Value& seq, const Asn1Value& v, const Asn1Tag& tag) {
    Asn1Value w;
    // The inner tag survives inside the wrapper. That is needed for choices and open types, where
    // it tells the receiver what the content is.
    w.make_explicit_tagged(tag, v, 0);
    seq.add_component(std::move(w));
}

// Absence is accepted, but a value that is present with a wrong tag still throws through check, so
// a bad optional field fails the encoding instead of disappearing from it.
void add_opt(Asn1Value& seq, const Asn1Value& v, const Asn1Value& (*check)(const Asn1Value&)) {
    if (v) seq.add_component(check(v));
}

// A level as the decoder keeps it: a 64-bit two's-complement number, so that the level of
// a scope refused with invalidScope goes back as it came (negative ones too).
Asn1Value level_value(const Asn1Tag& tag, unsigned long level) {
    // Where unsigned long has 64 bits, a stored level with all bits set becomes -1 here and is
    // sent as -1, not as a huge positive number.
    auto n = static_cast<int64_t>(level);
    // Numbers in the 32-bit range fit a long on platforms where long is 32 bits as well, so the
    // cast loses nothing. A level of 2147483648 is one too large for that and goes through GenInt.
    if (n >= INT32_MIN && n <= INT32_MAX) return int_value(tag, static_cast<long>(n));
    Asn1Value v;
    v.encode_int(tag, GenInt(static_cast<long long>(n)));
    return v;
}

// Yields one alternative of the scope choice: a plain INTEGER 0, 1 or 2 for the named scopes, or a
// level under [1] or [2]. BASE_TO_NTH_LEVEL with level 3 becomes [2] 3.
Asn1Value scope_value(const MessScope& s) {
    switch (s.type) {
        case BASE_OBJECT:
            return int_value(TAG_INT, 0);
        case NTH_LEVEL:
            // Level 1 has a named number of its own and is sent as INTEGER 1, while level 2 is
            // sent as [1] 2. BASE_TO_NTH_LEVEL has no such short form, so its level 1 stays [2] 1.
            return s.level == 1 ? int_value(TAG_INT, 1) : level_value(TAG_CONT(1), s.level);
        case BASE_TO_NTH_LEVEL:
            return level_value(TAG_CONT(2), s.level);
        case ALL_LEVELS:
            return int_value(TAG_INT, 2);
        default:
            throw Bad();  // no protocol form
    }
}

// The filter's DEFAULT is and:{}: no filter, or an empty [9].
bool filter_is_default(const Asn1Value& f) {
    // A nested or non-empty and-filter is not the default: [9] holding one component is sent in
    // full.
    return !f || (f.tag() == TAG_CONT(9) && f.constructed() && f.num_comps() == 0);
}

// Used where a parameter must carry some filter even though the message has none, as for
// InvalidFilter.
Asn1Value empty_and_filter() {
    return seq_of(TAG_CONT(9));
}

// BaseManagedObjectId, accessControl, synchronization, scope and filter of a scoped
// request.
Asn1Value scoped_head(const ScopedReqMess* m) {
    // The components must be added in this order, because a SEQUENCE is matched by position.
    // Callers append their own [12] afterwards. Fields equal to their default are left out: with
    // no access, BEST_EFFORT, BASE_OBJECT and no filter, just the class and the instance remain.
    Asn1Value seq = seq_of(TAG_SEQ);
    seq.add_component(oc_of(m->oc));
    seq.add_component(oi_to_encode(m->oi));
    if (m->access) add_explicit(seq, m->access, TAG_CONT(5));
    if (m->sync != BEST_EFFORT) seq.add_component(enum_value(TAG_CONT(6), m->sync));
    // Scope is a choice, so [7] has to be an explicit wrapper: an implicit tag would replace the
    // inner tag that tells the alternatives apart. A whole subtree goes out as [7] { INTEGER 2 }.
    if (m->scope.type != BASE_OBJECT) add_explicit(seq, scope_value(m->scope), TAG_CONT(7));
    if (!filter_is_default(m->filter)) {
        // The four filter alternatives carry their own tags [8] to [11], so an accepted filter is
        // added as it stands, without a wrapper.
        if (!is_cont(m->filter, 8, 11)) throw Bad();
        seq.add_component(m->filter);
    }
    return seq;
}

// Runs an argument builder: a field that cannot be encoded gives MistypedArg, a
// shortage ResourceLimit.
template <class F>
bool build_arg(Message* m, Message** extra, F&& f) {
    // Set in each catch block and read after them; the success path has returned by then. With a
    // null extra the caller learns of the failure through the false return alone.
    MessType why;
    try {
        f();
        return true;
    } catch (const Bad&) {
        why = MessType::MistypedArg;
    } catch (ExceptionType* e) {
        why = e->type() == ResourceLimXValue ? MessType::ResourceLimit : MessType::MistypedArg;
        // The exception is thrown by pointer, so the handler owns it. Its type has to be read
        // before the delete.
        delete e;
    } catch (const std::bad_alloc&) {
        why = MessType::ResourceLimit;
    }
    if (extra) complain(why, m, *extra);
    return false;
}

// Runs a result or parameter builder.
template <class F>
bool build_value(F&& f) {
    // Unlike build_arg this makes no complaint: all three kinds of failure collapse into false,
    // and CmipEncode chooses the complaint for replies.
    try {
        f();
        return true;
    } catch (const Bad&) {
    } catch (ExceptionType* e) {
        delete e;
    } catch (const std::bad_alloc&) {
    }
    return false;
}

// managedObjectClass, managedObjectInstance and currentTime of a reply, each optional.
void reply_head(Asn1Value& seq, const ResMess* r) {
    // With all three fields unset nothing is added, and encode_res_apdu depends on that to
    // recognise a reply without a result. A field that is set must still pass its tag check.
    add_opt(seq, r->oc, oc_of);
    add_opt(seq, r->oi, oi_to_encode);
    if (r->curr_time) add_implicit(seq, r->curr_time, TAG_CONT(5));
}

// GetResult, SetResult, CreateResult (attribute list [6]), DeleteResult.
Asn1Value attr_result(const ResMess* r, const Asn1Value* attrs, const Asn1Tag& tag) {
    // The tag argument lets one builder serve both forms: TAG_SEQ for a plain result, and a
    // context tag such as [0] for a linked get result. A null attrs pointer means the type has no
    // list, as for delete; an unset list is skipped in the same way.
    Asn1Value seq = seq_of(tag);
    reply_head(seq, r);
    if (attrs && *attrs) add_implicit(seq, *attrs, TAG_CONT(6));
    return seq;
}

Asn1Value action_result(const ActionRes* r, const Asn1Tag& tag) {
    Asn1Value seq = seq_of(tag);
    reply_head(seq, r);
    // Reply information can't be sent without the type that says how to read it, so this
    // combination is refused.
    if (r->action_reply && !r->action_type) throw Bad();
    // A type no ActionTypeId can carry is a fault of the replier even when there is no
    // information to send with it: refused, not silently dropped.
    if (r->action_type) action_type_of(r->action_type);
    // actionReplyInfo is not optional: a reply without information carries no
    // ActionReply at all.
    if (r->action_type && r->action_reply) {
        // The resulting element is [6] { type, [4] { reply } }, with the reply's own tag kept
        // inside [4].
        Asn1Value ar = seq_of(TAG_CONT(6));
        ar.add_component(action_type_of(r->action_type));
        add_explicit(ar, r->action_reply, TAG_CONT(4));
        seq.add_component(ar);
    }
    return seq;
}

Asn1Value event_result(const EventRes* r) {
    Asn1Value seq = seq_of(TAG_SEQ);
    reply_head(seq, r);
    // Information needs a type here too, but the reverse differs from action_result: an event type
    // without information is still sent, in a sequence holding the type alone.
    if (r->event_info && !r->event_type) throw Bad();
    if (r->event_type) {
        Asn1Value er = seq_of(TAG_SEQ);
        er.add_component(event_type_of(r->event_type));
        if (r->event_info) add_explicit(er, r->event_info, TAG_CONT(8));
        seq.add_component(er);
    }
    return seq;
}

// GetListError / SetListError.
Asn1Value list_error(const ResMess* r, const Asn1Value& list, const Asn1Tag& tag) {
    // The list is mandatory in this form, so an unset list becomes an empty [6] instead of being
    // left out as in attr_result.
    Asn1Value seq = seq_of(tag);
    reply_head(seq, r);
    if (list)
        add_implicit(seq, list, TAG_CONT(6));
    else
        seq.add_component(seq_of(TAG_CONT(6)));
    return seq;
}

// The class and the specific information are mandatory and the instance is optional, so a message
// with an instance but no class throws in oc_of.
Asn1Value processing_failure(const ProcessFailure* r, const Asn1Tag& tag) {
    Asn1Value seq = seq_of(tag);
    seq.add_component(oc_of(r->oc));
    add_opt(seq, r->oi, oi_to_encode);
    if (!r->spec_err_info) throw Bad();
    add_explicit(seq, r->spec_err_info, TAG_CONT(5));
    return seq;
}

// ActionInfo of an invalid action argument, under the given tag.
Asn1Value action_info(const Asn1Value& v, const Asn1Tag& tag) {
    // The stored value already holds the type and the information as its components, so replacing
    // the outer tag is enough. A primitive value can't have that structure and is refused.
    if (!v || !v.constructed()) throw Bad();
    Asn1Value c = v;
    c.retag(tag);
    return c;
}

// Builds { class, id } under the given tag. With class_needed a missing class throws; without it
// the class is left out. The id is mandatory in both cases, since check throws on an empty value.
Asn1Value id_with_class(const ResMess* r, const Asn1Value& id, bool class_needed,
                        const Asn1Value& (*check)(const Asn1Value&), const Asn1Tag& tag) {
    Asn1Value seq = seq_of(tag);
    if (class_needed)
        seq.add_component(oc_of(r->oc));
    else
        add_opt(seq, r->oc, oc_of);
    seq.add_component(check(id));
    return seq;
}

// The type is mandatory. The information is optional and goes under [8], as in an event report
// request.
Asn1Value event_value(const Asn1Value& type, const Asn1Value& info, const Asn1Tag& tag) {
    Asn1Value seq = seq_of(tag);
    seq.add_component(event_type_of(type));
    if (info) add_explicit(seq, info, TAG_CONT(8));
    return seq;
}

// An unchecked downcast: the caller must have established the message type first, as the type
// tests and switch labels before its uses do.
template <class T>
const T* as(const Message* m) {
    return static_cast<const T*>(m);
}

}  // namespace

// ---------------------------------------------------------------------------
// complain

void complain(MessType t, Message* m, Message*& out) {
    // Cleared before anything can fail, so a caller that finds null afterwards knows that no
    // complaint could be made.
    out = nullptr;
    MessagePtr c(Message::new_message(t));
    if (!c) return;
    try {
        if (m) {
            c->id = m->id;
            // The addresses are swapped because the complaint travels back to the sender of m,
            // while the id is kept so that it can be matched to the message it concerns.
            c->src = m->dst;
            c->dst = m->src;
        }
    } catch (...) {
        return;  // no complaint rather than a half-made one
    }
    // Ownership passes to the caller. On the early return above, MessagePtr destroys the
    // unfinished message instead.
    out = c.release();
}

// ---------------------------------------------------------------------------
// Request arguments

bool encode_event_report_req_apdu(Message* m, Asn1Value& value, Message** extra) {
    // A null message or a wrong type is a misuse by the caller, not a bad field, so it returns
    // false without a complaint.
    if (!m || m->type() != MessType::EventReq) return false;
    return build_arg(m, extra, [&] {
        const EventReq* r = as<EventReq>(m);
        Asn1Value seq = seq_of(TAG_SEQ);
        seq.add_component(oc_of(r->oc));
        seq.add_component(oi_to_encode(r->oi));
        if (r->event_time) add_implicit(seq, r->event_time, TAG_CONT(5));
        seq.add_component(event_type_of(r->event_type));
        if (r->event_info) add_explicit(seq, r->event_info, TAG_CONT(8));
        // Assigned last, so value keeps its previous content when a check above throws. The other
        // request encoders follow the same pattern.
        value = seq;
    });
}

bool encode_get_req_apdu(Message* m, Asn1Value& value, Message** extra) {
    if (!m || m->type() != MessType::GetReq) return false;
    return build_arg(m, extra, [&] {
        const GetReq* r = as<GetReq>(m);
        Asn1Value seq = scoped_head(r);
        // Left out when unset, which in CMIP asks for all attributes of the selected objects. An
        // empty list that is set is still sent as an empty [12].
        if (r->attr_id_list) add_implicit(seq, r->attr_id_list, TAG_CONT(12));
        value = seq;
    });
}

bool encode_set_req_apdu(Message* m, Asn1Value& value, Message** extra) {
    if (!m || m->type() != MessType::SetReq) return false;
    return build_arg(m, extra, [&] {
        const SetReq* r = as<SetReq>(m);
        Asn1Value seq = scoped_head(r);
        // Unlike the attribute list of a get request, the modification list is mandatory, so an
        // unset one is sent as an empty [12].
        if (r->mod_list)
            add_implicit(seq, r->mod_list, TAG_CONT(12));
        else
            seq.add_component(seq_of(TAG_CONT(12)));
        value = seq;
    });
}

bool encode_action_req_apdu(Message* m, Asn1Value& value, Message** extra) {
    if (!m || m->type() != MessType::ActionReq) return false;
    return build_arg(m, extra, [&] {
        const ActionReq* r = as<ActionReq>(m);
        Asn1Value seq = scoped_head(r);
        // Action type and information share one [12] element: [12] { type, [4] { information } }.
        // The type is required; without information the [4] is left out.
        Asn1Value info = seq_of(TAG_CONT(12));
        info.add_component(action_type_of(r->action_type));
        if (r->action_info) add_explicit(info, r->action_info, TAG_CONT(4));
        seq.add_component(info);
        value = seq;
    });
}

bool encode_create_req_apdu(Message* m, Asn1Value& value, Message** extra) {
    if (!m || m->type() != MessType::CreateReq) return false;
    return build_arg(m, extra, [&] {
        const CreateReq* r = as<CreateReq>(m);
        Asn1Value seq = seq_of(TAG_SEQ);
        seq.add_component(oc_of(r->oc));
        if (r->oi && r->superior_oi) throw Bad();  // one or the other
        if (r->oi) seq.add_component(oi_to_encode(r->oi));
        // The position follows the definition of the argument and not the tag numbers: [8] stands
        // in the place of the instance, ahead of [5], [6] and [7]. It is a wrapper because the
        // instance is itself a choice with its own tag.
        if (r->superior_oi) add_explicit(seq, oi_to_encode(r->superior_oi), TAG_CONT(8));
        if (r->access) add_explicit(seq, r->access, TAG_CONT(5));
        if (r->reference_oi) add_explicit(seq, oi_to_encode(r->reference_oi), TAG_CONT(6));
        if (r->attr_list) add_implicit(seq, r->attr_list, TAG_CONT(7));
        value = seq;
    });
}

bool encode_delete_req_apdu(Message* m, Asn1Value& value, Message** extra) {
    if (!m || m->type() != MessType::DeleteReq) return false;
    return build_arg(m, extra, [&] { value = scoped_head(as<DeleteReq>(m)); });
}

bool encode_cancel_get_req_apdu(Message* m, Asn1Value& value, Message** extra) {
    if (!m || m->type() != MessType::CancelGetReq) return false;
    // The argument is a bare INTEGER, the invoke id of the get to be cancelled, with no sequence
    // around it.
    return build_arg(m, extra, [&] { value = int_value(TAG_INT, as<CancelGetReq>(m)->get_id); });
}

// ---------------------------------------------------------------------------
// Results

bool encode_res_apdu(Message* m, Asn1Value& value) {
    // Cleared first because an empty value with a true return has a meaning of its own: the reply
    // is valid and carries no result.
    value = Asn1Value();
    // The range test relies on the result types being contiguous in MessType, from EventRes to
    // CancelGetRes.
    if (!m || m->type() < MessType::EventRes || m->type() > MessType::CancelGetRes) return false;
    return build_value([&] {
        const ResMess* r = as<ResMess>(m);
        Asn1Value seq;
        switch (m->type()) {
            case MessType::EventRes:
                seq = event_result(as<EventRes>(m));
                break;
            case MessType::GetRes:
                seq = attr_result(r, &as<GetRes>(m)->attr_list, TAG_SEQ);
                break;
            case MessType::SetRes:
                seq = attr_result(r, &as<SetRes>(m)->attr_list, TAG_SEQ);
                break;
            case MessType::ActionRes:
                seq = action_result(as<ActionRes>(m), TAG_SEQ);
                break;
            case MessType::CreateRes:
                seq = attr_result(r, &as<CreateRes>(m)->attr_list, TAG_SEQ);
                break;
            case MessType::DeleteRes:
                seq = attr_result(r, nullptr, TAG_SEQ);
                break;
            default:
                // Leaves just the lambda: build_value still returns true and value stays empty.
                return;  // M-CANCEL-GET has no result
        }
        // Every field empty: the reply carries no result at all.
        if (seq.num_comps() != 0) value = seq;
    });
}

// Tells which replies can be sent as one of several linked replies. CmipEncode sends other types,
// such as CreateRes, in their plain form even if they are marked as linked.
bool cmip_has_linked_form(const Message* m) {
    if (!m) return false;
    switch (m->type()) {
        case MessType::GetRes:
        case MessType::SetRes:
        case MessType::ActionRes:
        case MessType::DeleteRes:
        case MessType::GetListErr:
        case MessType::SetListErr:
        case MessType::ProcessFailure:
        case MessType::AccessDenied:
        case MessType::NoSuchAction:
        case MessType::NoSuchActionArg:
        case MessType::InvalidActionArg:
            return true;
        default:
            return false;
    }
}

namespace {

// ActionError [7] with the error status and its errorInfo.
Asn1Value action_error(const ResMess* r, long status, const Asn1Value& info) {
    // The result is [7] { reply head, [6] { SEQUENCE { status, info } } }. For NoSuchAction the
    // status is 9 and info is the action type itself.
    Asn1Value seq = seq_of(TAG_CONT(7));
    reply_head(seq, r);
    Asn1Value aei = seq_of(TAG_SEQ);
    aei.add_component(enum_value(TAG_ENUM, status));
    aei.add_component(info);
    add_explicit(seq, aei, TAG_CONT(6));
    return seq;
}

// The wrapping step of add_explicit on its own, for callers that pass the wrapped value on instead
// of appending it to a sequence.
Asn1Value wrapped(const Asn1Tag& tag, const Asn1Value& inner) {
    Asn1Value w;
    w.make_explicit_tagged(tag, inner, 0);
    return w;
}

}  // namespace

bool encode_linked_reply_apdu(Message* m, Asn1Value& value) {
    // Also rejects null. The switch below leans on this filter: its default branch casts to
    // InvalidActionArg, so a type added to cmip_has_linked_form needs a case of its own here.
    if (!cmip_has_linked_form(m)) return false;
    return build_value([&] {
        const ResMess* r = as<ResMess>(m);
        switch (m->type()) {
            case MessType::GetRes:
                // The outer tag [0] to [8] is what tells the receiver which kind of linked reply
                // this is, so it replaces the SEQUENCE tag used in the plain form.
                value = attr_result(r, &as<GetRes>(m)->attr_list, TAG_CONT(0));
                break;
            case MessType::GetListErr:
                value = list_error(r, as<GetListErr>(m)->get_info_list, TAG_CONT(1));
                break;
            case MessType::SetRes:
                value = attr_result(r, &as<SetRes>(m)->attr_list, TAG_CONT(2));
                break;
            case MessType::SetListErr:
                value = list_error(r, as<SetListErr>(m)->set_info_list, TAG_CONT(3));
                break;
            case MessType::ActionRes:
                value = action_result(as<ActionRes>(m), TAG_CONT(4));
                break;
            case MessType::ProcessFailure:
                value = processing_failure(as<ProcessFailure>(m), TAG_CONT(5));
                break;
            case MessType::DeleteRes:
                value = attr_result(r, nullptr, TAG_CONT(6));
                break;
            case MessType::AccessDenied: {
                const AccessDenied* a = as<AccessDenied>(m);
                // Denied access has two linked forms. With an action type it is an action error
                // with status 2; without one it is an [8] element holding the reply head and the
                // same status under [6].
                if (a->action_type) {
                    value = action_error(r, 2, action_type_of(a->action_type));
                } else {
                    Asn1Value seq = seq_of(TAG_CONT(8));
                    reply_head(seq, r);
                    add_explicit(seq, enum_value(TAG_ENUM, 2), TAG_CONT(6));
                    value = seq;
                }
                break;
            }
            case MessType::NoSuchAction:
                value = action_error(r, 9, action_type_of(as<NoSuchAction>(m)->action_type));
                break;
            case MessType::NoSuchActionArg: {
                // Two levels of [0] are needed: the outer one selects the kind of error
                // information, and the inner one says that the argument belongs to an action. The
                // result is [0] { [0] { type } }.
                Asn1Value id = seq_of(TAG_CONT(0));
                id.add_component(action_type_of(as<NoSuchActionArg>(m)->action_type));
                value = action_error(r, 14, wrapped(TAG_CONT(0), id));
                break;
            }
            default: {  // InvalidActionArg
                // The same nesting as for a missing argument, but with [1] outside for an invalid
                // value: [1] { [0] { type, information } }.
                Asn1Value ai = action_info(as<InvalidActionArg>(m)->action_info, TAG_CONT(0));
                value = action_error(r, 15, wrapped(TAG_CONT(1), ai));
                break;
            }
        }
    });
}

// ---------------------------------------------------------------------------
// Errors

const Oid& cmipx::attribute_status_error_id() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const Oid id("1.3.6.1.4.1.32473.2.9.1");
    return id;
}

namespace {

// ProcessingFailure {class, instance, [5] {errorId, {errorStatus, [2] operator}}}.
Asn1Value attribute_status_failure(const ResMess* r) {
    Asn1Value info = seq_of(TAG_SEQ);
    bool op = r->type() == MessType::InvalidOperator;
    info.add_component(enum_value(TAG_ENUM, op ? 25 : 24));
    // The cast depends on op having confirmed the type. InvalidOperator with mod_op 3 gives { 25,
    // [2] 3 }, and the other type gives { 24 } with no second component.
    if (op)
        info.add_component(int_value(TAG_CONT(2), static_cast<const InvalidOperator*>(r)->mod_op));
    Asn1Value id;
    id.encode_oid(TAG_OID, attribute_status_error_id());
    Asn1Value spec = seq_of(TAG_SEQ);
    spec.add_component(id);
    spec.add_component(info);
    Asn1Value seq = seq_of(TAG_SEQ);
    // The class is mandatory, so oc_of throws if it is unset. encode_error_apdu tests for it
    // beforehand and then sends the error without a parameter.
    seq.add_component(oc_of(r->oc));
    add_opt(seq, r->oi, oi_to_encode);
    add_explicit(seq, spec, TAG_CONT(5));
    return seq;
}

}  // namespace

bool encode_error_apdu(Message* m, long& code, Asn1Value& param) {
    // An empty param with a true return means an error without a parameter. On a false return code
    // may already have been set, so callers must test the return value before using it.
    param = Asn1Value();
    // The upper bound also guards the table lookup below: later types are ROSE problems, which
    // CmipEncode sends as rejects.
    if (!m || !m->is_error() || m->type() > MessType::OpCancelled) return false;
    static const long kCode[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                   14, 14, 15, 15, 16, 17, 18, 19, 20, 21, 10, 10, 22, 23};
    // The table starts at message type 14, so type 30 reads entry 16 and gives code 15. Several
    // types share a code: 28 and 29 both give 14, and 38 and 39 give 10, the processingFailure
    // code. The order of the table must follow MessType.
    code = kCode[static_cast<int>(m->type()) - 14];
    return build_value([&] {
        const ResMess* r = as<ResMess>(m);
        switch (m->type()) {
            case MessType::NoSuchOC:
                param = oc_of(r->oc);
                break;
            case MessType::NoSuchOI:
            case MessType::DuplicateOI:
            case MessType::NoSuchRefOI:
            case MessType::InvalidOI:
                // The parameter is the instance alone, and it is mandatory for all four errors:
                // without one the encoding fails.
                param = oi_to_encode(r->oi);
                break;
            case MessType::SyncNotSupp:
                param = enum_value(TAG_ENUM, as<SyncNotSupp>(m)->sync);
                break;
            case MessType::InvalidFilter: {
                const Asn1Value& f = as<InvalidFilter>(m)->filter;
                if (f && !is_cont(f, 8, 11)) throw Bad();
                // The parameter can't be left out here, so a message without a filter reports the
                // empty and-filter, which is the default.
                param = f ? f : empty_and_filter();
                break;
            }
            case MessType::NoSuchAttr:
                param = attr_id_of(as<NoSuchAttr>(m)->attr_id);
                break;
            case MessType::InvalidAttrVal: {
                const Asn1Value& a = as<InvalidAttrVal>(m)->attr;
                // The attribute must be constructed, since it holds an identifier and a value.
                // Only its outer tag is changed, to that of a standalone SEQUENCE.
                if (!a || !a.constructed()) throw Bad();
                Asn1Value c = a;
                c.retag(TAG_SEQ);
                param = c;
                break;
            }
            case MessType::GetListErr:
                // The same content as the linked form [1], under the universal SEQUENCE tag.
                param = list_error(r, as<GetListErr>(m)->get_info_list, TAG_SEQ);
                break;
            case MessType::SetListErr:
                param = list_error(r, as<SetListErr>(m)->set_info_list, TAG_SEQ);
                break;
            case MessType::NoSuchAction:
                param = id_with_class(r, as<NoSuchAction>(m)->action_type, true, action_type_of,
                                      TAG_SEQ);
                break;
            case MessType::ProcessFailure: {
                // Setting a single one of the three fields commits the encoder to the whole
                // parameter. With just the instance set, for example, processing_failure throws
                // because the class is missing.
                const ProcessFailure* p = as<ProcessFailure>(m);
                // The parameter is optional: absent when there is nothing to say.
                if (p->oc || p->oi || p->spec_err_info) param = processing_failure(p, TAG_SEQ);
                break;
            }
            case MessType::NoSuchEvent:
                param =
                    id_with_class(r, as<NoSuchEvent>(m)->event_type, true, event_type_of, TAG_SEQ);
                break;
            case MessType::NoSuchActionArg:
                // Action and event variants share one error code, so the outer tag has to separate
                // them: [0] for an action, [1] for an event. The class is optional here, unlike
                // for NoSuchAction.
                param = id_with_class(r, as<NoSuchActionArg>(m)->action_type, false, action_type_of,
                                      TAG_CONT(0));
                break;
            case MessType::NoSuchEventArg:
                param = id_with_class(r, as<NoSuchEventArg>(m)->event_type, false, event_type_of,
                                      TAG_CONT(1));
                break;
            case MessType::InvalidActionArg:
                param = action_info(as<InvalidActionArg>(m)->action_info, TAG_CONT(0));
                break;
            case MessType::InvalidEventArg: {
                const InvalidEventArg* e = as<InvalidEventArg>(m);
                param = event_value(e->event_type, e->event_info, TAG_CONT(1));
                break;
            }
            case MessType::InvalidScope:
                // A scope is sent bare, without the [7] of a request, and the base object is
                // written out as INTEGER 0 because a parameter has no default to fall back on.
                param = scope_value(as<InvalidScope>(m)->scope);
                break;
            case MessType::MissingAttrVal: {
                const Asn1Value& l = as<MissingAttrVal>(m)->attr_id_list;
                if (l) {
                    Asn1Value c = l;
                    c.retag(TAG_SET);
                    param = c;
                } else {
                    // An unset list still yields a parameter, an empty SET, so the receiver finds
                    // the expected type.
                    param = seq_of(TAG_SET);
                }
                break;
            }
            case MessType::ClassInstConfl: {
                Asn1Value seq = seq_of(TAG_SEQ);
                // Both halves of the conflict are mandatory, so a missing class or instance fails
                // the encoding.
                seq.add_component(oc_of(r->oc));
                seq.add_component(oi_to_encode(r->oi));
                param = seq;
                break;
            }
            case MessType::ComplexLimit: {
                const ComplexLimit* c = as<ComplexLimit>(m);
                // Each member is wrapped in its own tag, [0] to [2], because members of a SET are
                // identified by tag. Defaults are skipped, and if nothing is left param stays
                // empty. Level 2 with BEST_EFFORT and no filter gives SET { [0] { [1] 2 } }.
                Asn1Value set = seq_of(TAG_SET);
                if (c->scope.type != BASE_OBJECT)
                    add_explicit(set, scope_value(c->scope), TAG_CONT(0));
                if (!filter_is_default(c->filter)) {
                    if (!is_cont(c->filter, 8, 11)) throw Bad();
                    add_explicit(set, c->filter, TAG_CONT(1));
                }
                if (c->sync != BEST_EFFORT)
                    add_explicit(set, enum_value(TAG_ENUM, c->sync), TAG_CONT(2));
                if (set.num_comps() != 0) param = set;
                break;
            }
            case MessType::InvalidOperation:
            case MessType::InvalidOperator:
                // Attribute error statuses, not CMIP errors: they travel as a
                // processingFailure whose specific error information names them (the
                // parameter needs the object class; without one the status is lost).
                if (r->oc) param = attribute_status_failure(r);
                break;
            case MessType::NoSuchMessageId: {
                // A negative id stands for no usable invoke id and is sent as NULL: -1 gives NULL,
                // while 0 and 7 are sent as INTEGER.
                if (r->get_id < 0) {
                    Asn1Value n;
                    n.encode_null(TAG_NULL);
                    param = n;
                } else {
                    param = int_value(TAG_INT, r->get_id);
                }
                break;
            }
            default:  // accessDenied, mistypedOperation, operationCancelled, invalidOperation
                break;
        }
    });
}

// ---------------------------------------------------------------------------
// CmipEncode

bool CmipEncode(long invoke_id, Message* m, Asn1Value& apdu, Message*& complaint) {
    // Cleared before the first return, so a false return with a null complaint means that there is
    // nothing to send back.
    complaint = nullptr;
    if (!m) return false;
    int t = static_cast<int>(m->type());
    VX_PROBE2(cmip_encode, t, invoke_id);
    // Keeps t within the reach of the tables below. The last problem type is 56, which is 42 plus
    // the highest index, 14, of the reject table.
    if (t < 0 || t > 56) return false;

    if (m->is_request()) {
        // Indexed directly by the message type, so the request types must be numbered 0 to 6 in
        // the order of these entries.
        static bool (*const kArg[7])(Message*, Asn1Value&, Message**) = {
            encode_event_report_req_apdu, encode_get_req_apdu,    encode_set_req_apdu,
            encode_action_req_apdu,       encode_create_req_apdu, encode_delete_req_apdu,
            encode_cancel_get_req_apdu,
        };
        const ReqMess* r = as<ReqMess>(m);
        // Matters for events, sets and actions, which have two operation codes each: an
        // unconfirmed action is 6, a confirmed one 7. The remaining requests have a single code
        // and ignore the mode.
        bool unconfirmed = r->mode == UNCONFIRMED;
        long op;
        switch (m->type()) {
            case MessType::EventReq:
                op = unconfirmed ? 0 : 1;
                break;
            case MessType::GetReq:
                op = 3;
                break;
            case MessType::SetReq:
                op = unconfirmed ? 4 : 5;
                break;
            case MessType::ActionReq:
                op = unconfirmed ? 6 : 7;
                break;
            case MessType::CreateReq:
                op = 8;
                break;
            case MessType::DeleteReq:
                op = 9;
                break;
            default:
                op = 10;
                break;
        }
        Asn1Value arg;
        // The argument encoder fills in the complaint itself, so none is made here, in contrast to
        // the reply paths below.
        if (!kArg[t](m, arg, &complaint)) return false;
        return add_rose_invoke_req(apdu, op, arg, invoke_id, m, complaint, false);
    }

    if (t >= 42) {
        // ROSE problems go out as a reject of the message's invoke id.
        static const long kProblem[15] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15};
        // The table skips 11, so type 52 gives problem 10 and type 53 gives 12. The id comes from
        // the message, as the reject concerns the peer's invocation; invoke_id is not used.
        return rose_reject_u_req(kProblem[t - 42], m->id, 0, apdu);
    }

    const ResMess* r = as<ResMess>(m);
    // Problems have been dealt with above, so this cast sees results and errors. The flag alone is
    // not enough: a type without a linked form goes on to the plain branches below.
    if (r->linked && cmip_has_linked_form(m)) {
        Asn1Value arg;
        if (!encode_linked_reply_apdu(m, arg)) {
            complain(m->is_error() ? MessType::MistypedRes : MessType::MistypedError, m, complaint);
            return false;
        }
        // A linked reply is an invocation of its own, operation 2, and therefore takes invoke_id
        // like a request does.
        return add_rose_invoke_req(apdu, 2, arg, invoke_id, m, complaint, true);
    }

    if (!m->is_error()) {
        // Indexed from the first result type, 7, and holding the confirmed operation codes, since
        // an unconfirmed request gets no result. Type 10 reads entry 3 and gives 7, the confirmed
        // action.
        static const long kOp[7] = {1, 3, 5, 7, 8, 9, 10};
        Asn1Value res;
        if (!encode_res_apdu(m, res)) {
            complain(MessType::MistypedError, m, complaint);
            return false;
        }
        // res may be empty here, for a cancel-get or for a reply with no fields set.
        return rose_result_req(apdu, kOp[t - 7], res, m, complaint);
    }

    long code = 0;
    Asn1Value param;
    if (!encode_error_apdu(m, code, param)) {
        complain(MessType::MistypedRes, m, complaint);
        return false;
    }
    // param may be empty, as for accessDenied, in which case the code alone describes the error.
    return rose_error_req(apdu, code, param, m, complaint);
}
