// CMIP decoder: the CMIP-1 arguments, results and error parameters into messages, and
// the entry point that strips the wrappers of a received APDU.
#include <cstdint>
#include <new>

#include "pmi/Cmip.h"
#include "pmi/GenInt.h"
#include "probe/probe.h"
#include "stack/cmip_internal.h"

using namespace cmipx;

namespace {

// Owns a message under construction until it is handed out.
template <class T>
class Owned {
  public:
    // The message sits in a MessagePtr from the start, so a decoder body that throws halfway frees
    // it while unwinding. get() casts back with static_cast, so T has to be the message's real
    // class or a base of it, as ErrMess is for the errors without fields of their own.
    explicit Owned(MessType t) : p_(new_msg<T>(t)) {}
    T* operator->() const { return get(); }
    T* get() const { return static_cast<T*>(p_.get()); }
    // Gives up ownership: afterwards the holder is empty and the caller must free the message. The
    // decoder bodies call it in their return statement, when the fields are filled and the checks
    // are done.
    Message* release() { return p_.release(); }

  private:
    MessagePtr p_;
};

// Runs a decoder body that returns the new message. A violation gives the reject
// `problem` for the invoke id, a shortage resourceLimitation.
template <class F>
bool run(Message*& m, Asn1Value& rej, long invoke_id, long problem, F&& f) {
    // Cleared first because the body hands its message over by returning it. When the body throws,
    // the assignment below does not take place, so the caller gets null together with the reject
    // and not a half-filled message.
    m = nullptr;
    long why;
    try {
        m = f();
        return true;
    } catch (const Bad&) {
        why = problem;
    } catch (const NoMem&) {
        why = ROSE_RESOURCE_LIMITATION;
    } catch (ExceptionType* e) {
        // The exception is thrown by pointer and has to be deleted here, so its type is read
        // before that. Running out of resources is told apart from a violation: the peer's value
        // may have been correct, and a mistyped problem would mislead it.
        why = e->type() == ResourceLimXValue ? ROSE_RESOURCE_LIMITATION : problem;
        delete e;
    } catch (const std::bad_alloc&) {
        why = ROSE_RESOURCE_LIMITATION;
    }
    // The reject names the peer's invoke id even for a linked reply, whose message carries a
    // different one. With invoke id 9 and linked-ID 5, a fault is rejected for 9, while
    // set_reply_id had given the message 5.
    rose_reject_u_req(why, invoke_id, 0, rej);
    return false;
}

// A null value gives false before its tag is looked at, so an absent component simply does not
// match. Both bounds are included, and a universal tag with the same number is refused by the
// class test.
bool cont_in(const Asn1Value& v, unsigned lo, unsigned hi) {
    return v && v.tag().tclass == CLASS_CONT && v.tag().value >= lo && v.tag().value <= hi;
}

// A primitive alternative ([0]/[1] class, [2]/[3] action type, [6]/[7] event type,
// [0]/[1] attribute id).
Asn1Value take_prim_choice(Comps& c, unsigned lo, unsigned hi) {
    // The component is checked before it is taken. With bounds 2 and 3, a primitive [2] or [3]
    // passes, while a universal INTEGER, a [4] or a [2] in constructed form throws.
    if (!cont_in(c.peek(), lo, hi) || c.peek().constructed()) throw Bad();
    return c.take();
}

bool at_oc(const Comps& c) {
    return cont_in(c.peek(), 0, 1);
}
Asn1Value take_oc(Comps& c) {
    return take_prim_choice(c, 0, 1);
}

bool at_oi(const Comps& c) {
    return cont_in(c.peek(), 2, 4);
}
// Takes a mandatory instance: an absent one throws, so callers for which it is optional ask at_oi
// first. A [3] passes in either form, since BER allows an OCTET STRING to be split into segments;
// [2] and [4] must be constructed.
Asn1Value take_oi(Comps& c) {
    if (!at_oi(c)) throw Bad();
    const Asn1Value& v = c.peek();
    // A distinguished name is a SEQUENCE OF; the non-specific form is an OCTET STRING.
    if (v.tag().value != 3 && !v.constructed()) throw Bad();
    return c.take();
}
// The same rule as take_oi, for a value that no longer sits in a component list: the inside of an
// explicit tag, or an error parameter that is itself the instance. A null value throws through
// cont_in.
Asn1Value oi_of(Asn1Value v) {
    if (!cont_in(v, 2, 4) || (v.tag().value != 3 && !v.constructed())) throw Bad();
    return v;
}

// For a mandatory constructed component. Where it is optional the caller tests the tag first, and
// this call then still refuses the right tag in primitive form, such as a list sent as 86 00.
Asn1Value take_cons(Comps& c, const Asn1Tag& t) {
    if (!c.at(t) || !c.peek().constructed()) throw Bad();
    return c.take();
}

Asn1Value take_prim(Comps& c, const Asn1Tag& t) {
    if (!c.at(t) || c.peek().constructed()) throw Bad();
    return c.take();
}

// The level of individualLevels or baseToNthLevel. X.711 gives it no range: whatever
// INTEGER arrives is kept, for the engine to refuse with invalidScope what it cannot
// walk and to echo it there. A negative level is kept as its 64-bit two's complement
// (far beyond any level walked, and written back as the same negative number); one
// beyond 64 bits as the nearest 64-bit number.
unsigned long scope_level(const Asn1Value& v) {
    GenInt g;
    v.decode_int(g);  // contents octets missing: malformed
    const unsigned char* p = g.du;
    // The magnitude is folded in from its most significant octet. Contents 00 80 00 00 00 are 2^31
    // and come out as 0x80000000. More than 8 octets of magnitude set `wide`, and the loop is
    // skipped so that no high octets are shifted out unnoticed.
    unsigned long n = g.du.size();
    bool wide = n > 8;
    uint64_t mag = 0;
    for (unsigned long i = 0; i < n && !wide; ++i) mag = mag << 8 | p[i];
    const uint64_t top = uint64_t{1} << 63;
    int64_t level;
    // The limits are tested before the casts, because 2^63 does not fit an int64_t and could not
    // be negated there. A magnitude of exactly 2^63 with a minus sign is INT64_MIN itself; 2^64
    // becomes INT64_MAX. Contents FF are -1, returned below as the unsigned number with all bits
    // set.
    if (g.negative())
        level = wide || mag >= top ? INT64_MIN : -static_cast<int64_t>(mag);
    else
        level = wide || mag >= top ? INT64_MAX : static_cast<int64_t>(mag);
    return static_cast<unsigned long>(level);
}

// A scope is either a universal INTEGER with a named number or a level tagged [1] or [2]. The
// named number 1 and a [1] holding 1 both give NTH_LEVEL with level 1, so later code cannot tell
// them apart. The named numbers end at 2: a 3 throws, whereas a tagged level may have any size.
MessScope read_scope(const Asn1Value& v) {
    if (!v || v.constructed()) throw Bad();
    if (v.tag() == TAG_INT) {
        long n = 0;
        v.decode_int(n);
        if (n == 0) return MessScope(BASE_OBJECT, 0);
        if (n == 1) return MessScope(NTH_LEVEL, 1);
        if (n == 2) return MessScope(ALL_LEVELS, 0);
        throw Bad();
    }
    if (v.tag() == TAG_CONT(1)) return MessScope(NTH_LEVEL, scope_level(v));
    if (v.tag() == TAG_CONT(2)) return MessScope(BASE_TO_NTH_LEVEL, scope_level(v));
    throw Bad();
}

// The tag is a parameter because the same value travels in two forms: implicitly tagged [6] in a
// request, and as a plain ENUMERATED in error parameters. The value is compared before the cast,
// so no number outside the two known modes gets into a MessSync.
MessSync read_sync(const Asn1Value& v, const Asn1Tag& tag) {
    long s = read_int(v, tag);
    if (s != BEST_EFFORT && s != ATOMIC) throw Bad();
    return static_cast<MessSync>(s);
}

// A CMISFilter: item [8] (explicit), and [9], or [10], not [11] (explicit).
bool at_filter(const Comps& c) {
    return cont_in(c.peek(), 8, 11);
}
// All four alternatives must be constructed: [8] and [11] wrap another value, [9] and [10] hold a
// set of filters. Just this outer form is checked here; the filter is kept whole and its inside is
// not interpreted.
Asn1Value filter_of(Asn1Value v) {
    if (!cont_in(v, 8, 11) || !v.constructed()) throw Bad();
    return v;
}

// The common part of GetArgument, SetArgument, ActionArgument and DeleteArgument.
void scoped_head(Comps& c, ScopedReqMess* m) {
    // Class and instance are mandatory, the rest optional, and the order is fixed. A component out
    // of order is not picked up: in [7] followed by [6], the [6] is still there when the caller
    // goes on to its own part and fails there. That is why callers must finish with end().
    m->oc = take_oc(c);
    m->oi = take_oi(c);
    if (c.at_cont(5)) m->access = explicit_inner(c.take());
    if (c.at_cont(6)) m->sync = read_sync(c.take(), TAG_CONT(6));
    if (c.at_cont(7)) m->scope = read_scope(explicit_inner(c.take()));
    if (at_filter(c)) m->filter = filter_of(c.take());
}

// managedObjectClass, managedObjectInstance and currentTime of a reply.
void reply_head(Comps& c, ResMess* r) {
    // Unlike in a request, class and instance may both be missing here. The tests run in wire
    // order, and what does not match is left for the caller, which continues with the component
    // that follows the head.
    if (at_oc(c)) r->oc = take_oc(c);
    if (at_oi(c)) r->oi = take_oi(c);
    if (c.at_cont(5)) r->curr_time = take_prim(c, TAG_CONT(5));
}

// A request from a peer: its id and mode. The override flags (name-binding permissions,
// attribute checks) are for in-process callers only and never come from the wire.
void start_request(ReqMess* r, long invoke_id, MessMode mode) {
    r->id = static_cast<int32_t>(invoke_id);
    r->mode = mode;
    // Clears exactly these two bits and leaves other flags as the new message has them. A request
    // handler can therefore treat a set override bit as proof that the request was made inside
    // this process.
    r->flags &= ~(ReqMess::OVERRIDE_NB_PERMS | ReqMess::OVERRIDE_ATTR_CHECKS);
}

// A linked reply is an invoke of the peer's own, so its invoke id says nothing about our request.
// The message gets the linked-ID instead, which is the id we sent: invoke id 9 with linked-ID 5
// gives a message with id 5.
void set_reply_id(ResMess* r, long invoke_id, bool linked, long linked_id) {
    r->linked = linked;
    r->id = static_cast<int32_t>(linked ? linked_id : invoke_id);
}

// Results answer a return result with mistypedResult; inside an m-Linked-Reply invoke
// the same fault is a mistyped argument of that invoke.
long result_problem(bool linked) {
    return linked ? ROSE_MISTYPED_ARGUMENT : ROSE_MISTYPED_RESULT;
}

// Opens a result: plain results are SEQUENCEs, linked ones carry their choice tag.
Comps open_result(const Asn1Value& res, bool linked) {
    // Both kinds must be constructed, but the tag is compared for plain results alone. A linked
    // one still carries the tag of its alternative, for example [0], where a plain result has
    // SEQUENCE.
    if (!res.constructed()) throw Bad();
    if (!linked && res.tag() != TAG_SEQ) throw Bad();
    return Comps(res);
}

// GetResult, SetResult, CreateResult and DeleteResult (no list).
template <class T>
bool attr_result(MessType t, Message*& m, Asn1Value& rej, const Asn1Value& res, long invoke_id,
                 bool linked, long linked_id, Asn1Value T::*list) {
    // An absent result is valid and gives a message with just its id and the linked mark: A2 03 02
    // 01 05 for a pending get becomes an empty GetRes with id 5. `list` names the field for the
    // [6] component; DeleteRes passes null, so a [6] there stays untaken and end() refuses it.
    return run(m, rej, invoke_id, result_problem(linked), [&]() -> Message* {
        Owned<T> r(t);
        set_reply_id(r.get(), invoke_id, linked, linked_id);
        if (res) {
            Comps c = open_result(res, linked);
            reply_head(c, r.get());
            // The raw pointer is needed because Owned offers operator-> but no ->* for member
            // pointers. take_cons repeats the tag test and adds the one for the constructed form.
            if (list && c.at_cont(6)) r.get()->*list = take_cons(c, TAG_CONT(6));
            c.end();
        }
        return r.release();
    });
}

// An error parameter that must be present.
const Asn1Value& need_param(const Asn1Value& p) {
    // Returns its argument so that a check can follow in the same expression. After
    // need_param(param) has passed, the rest of that condition may use param directly, since it is
    // known to be present.
    if (!p) throw Bad();
    return p;
}

void no_param(const Asn1Value& p) {
    if (p) throw Bad();
}

template <class T, class F>
bool error_msg(MessType t, Message*& m, Asn1Value& rej, const Asn1Value& param, long invoke_id,
               bool linked, long linked_id, F&& fill) {
    (void)param;  // read by `fill`
    // The id is set before `fill` runs, so the callers' lambdas deal with the parameter alone.
    // Whatever they throw becomes a mistypedParameter reject, for linked and unlinked errors
    // alike, and the message is freed by its holder.
    return run(m, rej, invoke_id, ROSE_MISTYPED_PARAMETER, [&]() -> Message* {
        Owned<T> r(t);
        set_reply_id(r.get(), invoke_id, linked, linked_id);
        fill(r.get());
        return r.release();
    });
}

// GetListError / SetListError body.
Asn1Value list_error(Comps& c, ResMess* r) {
    // The list is mandatory here, unlike in attr_result. It is returned and not stored because the
    // two error messages keep it under different names. Its components are not looked at, and it
    // keeps the [6] tag it came with.
    reply_head(c, r);
    Asn1Value l = take_cons(c, TAG_CONT(6));
    c.end();
    return l;
}

// ProcessingFailure body.
void processing_failure(Comps& c, ProcessFailure* r) {
    // The class is mandatory and there is no time, so reply_head cannot serve here: it would take
    // the [5] of the specific error information for the current time and throw on its constructed
    // form.
    r->oc = take_oc(c);
    if (at_oi(c)) r->oi = take_oi(c);
    r->spec_err_info = explicit_inner(take_cons(c, TAG_CONT(5)));
    c.end();
}

// ActionInfo {actionType, [4] actionInfoArg OPTIONAL}: checked, kept whole.
void check_action_info(const Asn1Value& v) {
    // Reads through its own component list and stores nothing, so the caller can keep the value as
    // one piece. The result of explicit_inner is dropped on purpose: the call is there for the
    // checks it makes on the [4] wrapper.
    Comps c(v);
    take_prim_choice(c, 2, 3);
    if (c.at_cont(4)) explicit_inner(c.take());
    c.end();
}

// ActionError [7]: the head, then the errorInfo of the given status.
template <class T, class F>
bool action_error(MessType t, long status, Message*& m, Asn1Value& rej, const Asn1Value& res,
                  long invoke_id, bool linked, long linked_id, F&& info) {
    return run(m, rej, invoke_id, result_problem(linked), [&]() -> Message* {
        Owned<T> r(t);
        set_reply_id(r.get(), invoke_id, linked, linked_id);
        Comps c(res);
        // Two levels are walked: the outer one holds the head and the [6] wrapper, the inner one
        // the status and its information. Each level is closed with end(), so surplus components
        // are refused at either. The status must be the one the calling decoder stands for,
        // otherwise the reply is mistyped.
        reply_head(c, r.get());
        Asn1Value aei = explicit_inner(take_cons(c, TAG_CONT(6)));
        c.end();
        Comps ac(aei);
        if (read_int(ac.take(), TAG_ENUM) != status) throw Bad();
        info(r.get(), ac.take());
        ac.end();
        return r.release();
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// Requests

bool cmip_event_report_req_apdu(Message*& m, Asn1Value& rej, const Asn1Value& arg, long invoke_id,
                                MessMode mode) {
    // The body follows the order on the wire. Time and information may be missing, the event type
    // may not, so an argument without [6] or [7] at that place is rejected as mistyped. The stored
    // information is the inside of the [8] wrapper, not the wrapper.
    return run(m, rej, invoke_id, ROSE_MISTYPED_ARGUMENT, [&]() -> Message* {
        Owned<EventReq> r(MessType::EventReq);
        start_request(r.get(), invoke_id, mode);
        if (arg.tag() != TAG_SEQ) throw Bad();
        Comps c(arg);
        r->oc = take_oc(c);
        r->oi = take_oi(c);
        if (c.at_cont(5)) r->event_time = take_prim(c, TAG_CONT(5));
        r->event_type = take_prim_choice(c, 6, 7);
        if (c.at_cont(8)) r->event_info = explicit_inner(c.take());
        c.end();
        return r.release();
    });
}

bool cmip_get_req_apdu(Message*& m, Asn1Value& rej, const Asn1Value& arg, long invoke_id,
                       MessMode mode) {
    return run(m, rej, invoke_id, ROSE_MISTYPED_ARGUMENT, [&]() -> Message* {
        Owned<GetReq> r(MessType::GetReq);
        start_request(r.get(), invoke_id, mode);
        if (arg.tag() != TAG_SEQ) throw Bad();
        Comps c(arg);
        scoped_head(c, r.get());
        // A get without an attribute list is valid and leaves the field null. Compare
        // cmip_set_req_apdu, where the component with the same tag must be there.
        if (c.at_cont(12)) r->attr_id_list = take_cons(c, TAG_CONT(12));
        c.end();
        return r.release();
    });
}

bool cmip_set_req_apdu(Message*& m, Asn1Value& rej, const Asn1Value& arg, long invoke_id,
                       MessMode mode) {
    return run(m, rej, invoke_id, ROSE_MISTYPED_ARGUMENT, [&]() -> Message* {
        Owned<SetReq> r(MessType::SetReq);
        start_request(r.get(), invoke_id, mode);
        if (arg.tag() != TAG_SEQ) throw Bad();
        Comps c(arg);
        scoped_head(c, r.get());
        // Taken without asking first, so a set request without a modification list throws and is
        // answered with mistypedArgument. The single modifications are not checked at this point.
        r->mod_list = take_cons(c, TAG_CONT(12));
        c.end();
        return r.release();
    });
}

bool cmip_action_req_apdu(Message*& m, Asn1Value& rej, const Asn1Value& arg, long invoke_id,
                          MessMode mode) {
    return run(m, rej, invoke_id, ROSE_MISTYPED_ARGUMENT, [&]() -> Message* {
        Owned<ActionReq> r(MessType::ActionReq);
        start_request(r.get(), invoke_id, mode);
        if (arg.tag() != TAG_SEQ) throw Bad();
        Comps c(arg);
        scoped_head(c, r.get());
        // The action type and its information sit one level down, inside [12]. The outer list is
        // closed before the inner one is read, which makes [12] the last component; `ic` then has
        // to be used up as well.
        Comps ic(take_cons(c, TAG_CONT(12)));
        c.end();
        r->action_type = take_prim_choice(ic, 2, 3);
        if (ic.at_cont(4)) r->action_info = explicit_inner(ic.take());
        ic.end();
        return r.release();
    });
}

bool cmip_create_req_apdu(Message*& m, Asn1Value& rej, const Asn1Value& arg, long invoke_id,
                          MessMode mode) {
    return run(m, rej, invoke_id, ROSE_MISTYPED_ARGUMENT, [&]() -> Message* {
        Owned<CreateReq> r(MessType::CreateReq);
        start_request(r.get(), invoke_id, mode);
        if (arg.tag() != TAG_SEQ) throw Bad();
        Comps c(arg);
        r->oc = take_oc(c);
        // Instance and superior exclude each other, and both may be missing. If a peer sends an
        // instance and then [8], the [8] is not looked for any more, matches none of the later
        // tags and is refused by end(). The superior is unwrapped first because ASN.1 tags a
        // CHOICE explicitly, leaving its own tag inside.
        if (at_oi(c))
            r->oi = take_oi(c);
        else if (c.at_cont(8))
            r->superior_oi = oi_of(explicit_inner(c.take()));
        if (c.at_cont(5)) r->access = explicit_inner(c.take());
        if (c.at_cont(6)) r->reference_oi = oi_of(explicit_inner(c.take()));
        if (c.at_cont(7)) r->attr_list = take_cons(c, TAG_CONT(7));
        c.end();
        return r.release();
    });
}

bool cmip_delete_req_apdu(Message*& m, Asn1Value& rej, const Asn1Value& arg, long invoke_id,
                          MessMode mode) {
    return run(m, rej, invoke_id, ROSE_MISTYPED_ARGUMENT, [&]() -> Message* {
        Owned<DeleteReq> r(MessType::DeleteReq);
        start_request(r.get(), invoke_id, mode);
        if (arg.tag() != TAG_SEQ) throw Bad();
        Comps c(arg);
        scoped_head(c, r.get());
        c.end();
        return r.release();
    });
}

bool cmip_cancel_get_req_apdu(Message*& m, Asn1Value& rej, const Asn1Value& arg, long invoke_id,
                              MessMode mode) {
    return run(m, rej, invoke_id, ROSE_MISTYPED_ARGUMENT, [&]() -> Message* {
        Owned<CancelGetReq> r(MessType::CancelGetReq);
        start_request(r.get(), invoke_id, mode);
        // The argument is a bare INTEGER, the id of the get to cancel, and so there is no SEQUENCE
        // to open. It is a different number from invoke_id, which names the cancel request itself.
        r->get_id = static_cast<int32_t>(read_int(arg, TAG_INT));
        return r.release();
    });
}

// ---------------------------------------------------------------------------
// Results and linked replies

bool cmip_event_report_res_apdu(Message*& m, Asn1Value& rej, const Asn1Value& res, long invoke_id,
                                bool linked, long linked_id) {
    return run(m, rej, invoke_id, result_problem(linked), [&]() -> Message* {
        Owned<EventRes> r(MessType::EventRes);
        set_reply_id(r.get(), invoke_id, linked, linked_id);
        if (res) {
            // Passing false demands a SEQUENCE even when `linked` is set, since an event report
            // result has no choice tag of its own to carry. The event reply inside is optional,
            // but once it is there it must name the event type.
            Comps c = open_result(res, false);
            reply_head(c, r.get());
            if (c.at(TAG_SEQ)) {
                Comps ec(take_cons(c, TAG_SEQ));
                r->event_type = take_prim_choice(ec, 6, 7);
                if (ec.at_cont(8)) r->event_info = explicit_inner(ec.take());
                ec.end();
            }
            c.end();
        }
        return r.release();
    });
}

bool cmip_get_res_apdu(Message*& m, Asn1Value& rej, const Asn1Value& res, long invoke_id,
                       bool linked, long linked_id) {
    return attr_result<GetRes>(MessType::GetRes, m, rej, res, invoke_id, linked, linked_id,
                               &GetRes::attr_list);
}

bool cmip_set_res_apdu(Message*& m, Asn1Value& rej, const Asn1Value& res, long invoke_id,
                       bool linked, long linked_id) {
    return attr_result<SetRes>(MessType::SetRes, m, rej, res, invoke_id, linked, linked_id,
                               &SetRes::attr_list);
}

bool cmip_create_res_apdu(Message*& m, Asn1Value& rej, const Asn1Value& res, long invoke_id,
                          bool linked, long linked_id) {
    return attr_result<CreateRes>(MessType::CreateRes, m, rej, res, invoke_id, linked, linked_id,
                                  &CreateRes::attr_list);
}

bool cmip_delete_res_apdu(Message*& m, Asn1Value& rej, const Asn1Value& res, long invoke_id,
                          bool linked, long linked_id) {
    return attr_result<DeleteRes>(MessType::DeleteRes, m, rej, res, invoke_id, linked, linked_id,
                                  nullptr);
}

bool cmip_action_res_apdu(Message*& m, Asn1Value& rej, const Asn1Value& res, long invoke_id,
                          bool linked, long linked_id) {
    return run(m, rej, invoke_id, result_problem(linked), [&]() -> Message* {
        Owned<ActionRes> r(MessType::ActionRes);
        set_reply_id(r.get(), invoke_id, linked, linked_id);
        if (res) {
            Comps c = open_result(res, linked);
            reply_head(c, r.get());
            if (c.at_cont(6)) {
                Comps ac(take_cons(c, TAG_CONT(6)));
                r->action_type = take_prim_choice(ac, 2, 3);
                // The reply is mandatory inside [6], where an event report result lets its
                // information be missing. An action without information to return therefore leaves
                // out [6] altogether, and action_type then stays null.
                r->action_reply = explicit_inner(take_cons(ac, TAG_CONT(4)));
                ac.end();
            }
            c.end();
        }
        return r.release();
    });
}

bool cmip_cancel_get_res_apdu(Message*& m, Asn1Value& rej, const Asn1Value& res, long invoke_id,
                              bool linked, long linked_id) {
    return run(m, rej, invoke_id, result_problem(linked), [&]() -> Message* {
        if (res) throw Bad();  // M-CANCEL-GET has no result
        Owned<CancelGetRes> r(MessType::CancelGetRes);
        set_reply_id(r.get(), invoke_id, linked, linked_id);
        return r.release();
    });
}

// The linked reply shares the body of the plain result. `linked` makes the difference there: the
// SEQUENCE check is dropped, the id comes from the linked-ID and a fault is reported as a mistyped
// argument.
bool cmip_get_res_0_apdu(Message*& m, Asn1Value& rej, const Asn1Value& res, long invoke_id,
                         bool linked, long linked_id) {
    return cmip_get_res_apdu(m, rej, res, invoke_id, linked, linked_id);
}

bool cmip_get_list_err_1_apdu(Message*& m, Asn1Value& rej, const Asn1Value& res, long invoke_id,
                              bool linked, long linked_id) {
    return run(m, rej, invoke_id, result_problem(linked), [&]() -> Message* {
        Owned<GetListErr> r(MessType::GetListErr);
        set_reply_id(r.get(), invoke_id, linked, linked_id);
        Comps c(res);
        r->get_info_list = list_error(c, r.get());
        return r.release();
    });
}

bool cmip_set_res_2_apdu(Message*& m, Asn1Value& rej, const Asn1Value& res, long invoke_id,
                         bool linked, long linked_id) {
    return cmip_set_res_apdu(m, rej, res, invoke_id, linked, linked_id);
}

bool cmip_set_list_err_3_apdu(Message*& m, Asn1Value& rej, const Asn1Value& res, long invoke_id,
                              bool linked, long linked_id) {
    return run(m, rej, invoke_id, result_problem(linked), [&]() -> Message* {
        Owned<SetListErr> r(MessType::SetListErr);
        set_reply_id(r.get(), invoke_id, linked, linked_id);
        Comps c(res);
        r->set_info_list = list_error(c, r.get());
        return r.release();
    });
}

bool cmip_action_res_4_apdu(Message*& m, Asn1Value& rej, const Asn1Value& res, long invoke_id,
                            bool linked, long linked_id) {
    return cmip_action_res_apdu(m, rej, res, invoke_id, linked, linked_id);
}

bool cmip_process_failure_5_apdu(Message*& m, Asn1Value& rej, const Asn1Value& res, long invoke_id,
                                 bool linked, long linked_id) {
    return run(m, rej, invoke_id, result_problem(linked), [&]() -> Message* {
        Owned<ProcessFailure> r(MessType::ProcessFailure);
        set_reply_id(r.get(), invoke_id, linked, linked_id);
        Comps c(res);
        processing_failure(c, r.get());
        return r.release();
    });
}

bool cmip_delete_res_6_apdu(Message*& m, Asn1Value& rej, const Asn1Value& res, long invoke_id,
                            bool linked, long linked_id) {
    return cmip_delete_res_apdu(m, rej, res, invoke_id, linked, linked_id);
}

bool cmip_access_denied_7_apdu(Message*& m, Asn1Value& rej, const Asn1Value& res, long invoke_id,
                               bool linked, long linked_id) {
    return action_error<AccessDenied>(MessType::AccessDenied, 2, m, rej, res, invoke_id, linked,
                                      linked_id, [](AccessDenied* r, const Asn1Value& info) {
                                          // The information for this status is the action type
                                          // itself, with no wrapper around it. It has already been
                                          // taken from its list, so the check of take_prim_choice
                                          // is written out on the value. Class and instance come
                                          // from the head.
                                          if (!cont_in(info, 2, 3) || info.constructed())
                                              throw Bad();
                                          r->action_type = info;
                                      });
}

bool cmip_no_such_action_7_apdu(Message*& m, Asn1Value& rej, const Asn1Value& res, long invoke_id,
                                bool linked, long linked_id) {
    return action_error<NoSuchAction>(MessType::NoSuchAction, 9, m, rej, res, invoke_id, linked,
                                      linked_id, [](NoSuchAction* r, const Asn1Value& info) {
                                          if (!cont_in(info, 2, 3) || info.constructed())
                                              throw Bad();
                                          r->action_type = info;
                                      });
}

bool cmip_no_such_action_arg_7_apdu(Message*& m, Asn1Value& rej, const Asn1Value& res,
                                    long invoke_id, bool linked, long linked_id) {
    return action_error<NoSuchActionArg>(MessType::NoSuchActionArg, 14, m, rej, res, invoke_id,
                                         linked, linked_id,
                                         [](NoSuchActionArg* r, const Asn1Value& info) {
                                             // [0] NoSuchArgument, whose actionId alternative is
                                             // [0].
                                             if (info.tag() != TAG_CONT(0)) throw Bad();
                                             // There are two layers to remove. The outer [0] is
                                             // explicit and goes with explicit_inner; the inner
                                             // [0] replaces a SEQUENCE tag, so its components are
                                             // read from it directly.
                                             Asn1Value id = explicit_inner(info);
                                             if (id.tag() != TAG_CONT(0)) throw Bad();
                                             Comps c(id);
                                             if (at_oc(c)) {
                                                 Asn1Value oc = take_oc(c);
                                                 // The class may appear in the head and again beside
                                                 // the action type. The head was read first and wins;
                                                 // the inner class just fills the gap when the head
                                                 // had none.
                                                 if (!r->oc) r->oc = oc;
                                             }
                                             r->action_type = take_prim_choice(c, 2, 3);
                                             c.end();
                                         });
}

bool cmip_invalid_action_arg_7_apdu(Message*& m, Asn1Value& rej, const Asn1Value& res,
                                    long invoke_id, bool linked, long linked_id) {
    return action_error<InvalidActionArg>(MessType::InvalidActionArg, 15, m, rej, res, invoke_id,
                                          linked, linked_id,
                                          [](InvalidActionArg* r, const Asn1Value& info) {
                                              // [1] InvalidArgumentValue, whose actionValue
                                              // alternative is [0] ActionInfo.
                                              if (info.tag() != TAG_CONT(1)) throw Bad();
                                              Asn1Value ai = explicit_inner(info);
                                              if (ai.tag() != TAG_CONT(0)) throw Bad();
                                              check_action_info(ai);
                                              Asn1Value v = ai;
                                              // Inside the choice the value carries [0] in place
                                              // of its SEQUENCE tag. Putting SEQUENCE back gives
                                              // the same stored form as
                                              // cmip_invalid_action_arg_apdu, so a reader of
                                              // action_info need not know which way the error
                                              // came.
                                              v.retag(TAG_SEQ);
                                              r->action_info = v;
                                          });
}

bool cmip_access_denied_8_apdu(Message*& m, Asn1Value& rej, const Asn1Value& res, long invoke_id,
                               bool linked, long linked_id) {
    return run(m, rej, invoke_id, result_problem(linked), [&]() -> Message* {
        Owned<AccessDenied> r(MessType::AccessDenied);
        set_reply_id(r.get(), invoke_id, linked, linked_id);
        Comps c(res);
        reply_head(c, r.get());
        // The status stands alone in its [6] wrapper, without the information that an action error
        // has. This decoder accepts the number 2 and nothing else, so the message needs no field
        // for it.
        if (read_int(explicit_inner(take_cons(c, TAG_CONT(6))), TAG_ENUM) != 2) throw Bad();
        c.end();
        return r.release();
    });
}

// ---------------------------------------------------------------------------
// Errors

#define ERR_ARGS \
    Message *&m, Asn1Value &rej, const Asn1Value &param, long invoke_id, bool linked, long linked_id
// These names must stay the same as those in ERR_ARGS, and their order that of the parameters of
// error_msg after the message type. `param` is passed along even though error_msg does not read
// it; the lambdas get it by reference.
#define ERR_PASS m, rej, param, invoke_id, linked, linked_id

bool cmip_no_such_oc_apdu(ERR_ARGS) {
    return error_msg<NoSuchOC>(MessType::NoSuchOC, ERR_PASS, [&](NoSuchOC* r) {
        // The parameter is the class itself, with no SEQUENCE around it. need_param comes first,
        // so constructed() is not asked of an absent value.
        if (!cont_in(need_param(param), 0, 1) || param.constructed()) throw Bad();
        r->oc = param;
    });
}

namespace {
template <class T>
bool oi_error(MessType t, ERR_ARGS) {
    return error_msg<T>(t, ERR_PASS, [&](T* r) { r->oi = oi_of(need_param(param)); });
}

// For errors that are complete without a parameter. One that is present all the same is a fault,
// not something to ignore: accessDenied followed by an INTEGER gives a mistypedParameter reject.
template <class T>
bool bare_error(MessType t, ERR_ARGS) {
    return error_msg<T>(t, ERR_PASS, [&](T*) { no_param(param); });
}
}  // namespace

bool cmip_no_such_oi_apdu(ERR_ARGS) {
    return oi_error<NoSuchOI>(MessType::NoSuchOI, ERR_PASS);
}

bool cmip_access_denied_apdu(ERR_ARGS) {
    return bare_error<AccessDenied>(MessType::AccessDenied, ERR_PASS);
}

bool cmip_sync_not_supp_apdu(ERR_ARGS) {
    return error_msg<SyncNotSupp>(MessType::SyncNotSupp, ERR_PASS, [&](SyncNotSupp* r) {
        r->sync = read_sync(need_param(param), TAG_ENUM);
    });
}

bool cmip_invalid_filter_apdu(ERR_ARGS) {
    return error_msg<InvalidFilter>(MessType::InvalidFilter, ERR_PASS, [&](InvalidFilter* r) {
        r->filter = filter_of(need_param(param));
    });
}

bool cmip_no_such_attr_apdu(ERR_ARGS) {
    return error_msg<NoSuchAttr>(MessType::NoSuchAttr, ERR_PASS, [&](NoSuchAttr* r) {
        if (!cont_in(need_param(param), 0, 1) || param.constructed()) throw Bad();
        r->attr_id = param;
    });
}

bool cmip_invalid_attr_val_apdu(ERR_ARGS) {
    return error_msg<InvalidAttrVal>(MessType::InvalidAttrVal, ERR_PASS, [&](InvalidAttrVal* r) {
        if (need_param(param).tag() != TAG_SEQ || !param.constructed()) throw Bad();
        // The list is opened to count: two components have to be there and a third is refused.
        // What is stored is the whole parameter, so that the attribute can be passed on as one
        // value.
        Comps c(param);
        c.take();
        c.take();
        c.end();
        r->attr = param;
    });
}

bool cmip_get_list_err_apdu(ERR_ARGS) {
    return error_msg<GetListErr>(MessType::GetListErr, ERR_PASS, [&](GetListErr* r) {
        if (need_param(param).tag() != TAG_SEQ) throw Bad();
        Comps c(param);
        r->get_info_list = list_error(c, r);
    });
}

bool cmip_set_list_err_apdu(ERR_ARGS) {
    return error_msg<SetListErr>(MessType::SetListErr, ERR_PASS, [&](SetListErr* r) {
        if (need_param(param).tag() != TAG_SEQ) throw Bad();
        Comps c(param);
        r->set_info_list = list_error(c, r);
    });
}

bool cmip_no_such_action_apdu(ERR_ARGS) {
    return error_msg<NoSuchAction>(MessType::NoSuchAction, ERR_PASS, [&](NoSuchAction* r) {
        if (need_param(param).tag() != TAG_SEQ) throw Bad();
        Comps c(param);
        r->oc = take_oc(c);
        r->action_type = take_prim_choice(c, 2, 3);
        c.end();
    });
}

// The attribute error status a processingFailure of ours names in its specific error
// information (24 invalidOperation, 25 invalidOperator), or 0; the operator with 25.
long attribute_status_of(const Asn1Value& spec, int32_t& mod_op) {
    // Returns 0 when the identifier is not ours, and the failure then stays a ProcessFailure. Once
    // the identifier matches, the information must fit exactly, and a deviation throws and has the
    // whole error rejected. Status 24 stands alone in its SEQUENCE; 25 is followed by the operator
    // as [2], and mod_op is written in that case alone.
    Comps c(spec);
    Asn1Value id = c.take();
    Oid oid;
    if (id.tag() != TAG_OID || id.constructed() || !id.decode_oid(oid) ||
        !(oid == attribute_status_error_id()))
        return 0;
    Asn1Value info = c.take();
    c.end();
    if (info.tag() != TAG_SEQ || !info.constructed()) throw Bad();
    Comps f(info);
    long status = read_int(f.take(), TAG_ENUM);
    if (status == 25) mod_op = static_cast<int32_t>(read_int(f.take(), TAG_CONT(2)));
    f.end();
    if (status != 24 && status != 25) throw Bad();
    return status;
}

bool cmip_process_failure_apdu(ERR_ARGS) {
    // Calls run() itself because the message type is not settled in advance: the body may return
    // one of three. When it returns another message, the ProcessFailure is freed by its holder as
    // the body ends.
    return run(m, rej, invoke_id, ROSE_MISTYPED_PARAMETER, [&]() -> Message* {
        Owned<ProcessFailure> r(MessType::ProcessFailure);
        set_reply_id(r.get(), invoke_id, linked, linked_id);
        if (!param) return r.release();  // the parameter is optional
        if (param.tag() != TAG_SEQ) throw Bad();
        Comps c(param);
        processing_failure(c, r.get());
        int32_t mod_op = 0;
        // A linked failure is not translated and keeps its information as received. Status is
        // therefore nonzero for unlinked errors alone, which is why the replacements below can be
        // given linked = false and a linked-ID of 0.
        long status = linked ? 0 : attribute_status_of(r->spec_err_info, mod_op);
        if (status == 0) return r.release();
        if (status == 24) {
            Owned<ErrMess> e(MessType::InvalidOperation);
            set_reply_id(e.get(), invoke_id, false, 0);
            e->oc = r->oc;
            e->oi = r->oi;
            return e.release();
        }
        Owned<InvalidOperator> e(MessType::InvalidOperator);
        set_reply_id(e.get(), invoke_id, false, 0);
        e->oc = r->oc;
        e->oi = r->oi;
        e->mod_op = mod_op;
        return e.release();
    });
}

bool cmip_duplicate_oi_apdu(ERR_ARGS) {
    return oi_error<DuplicateOI>(MessType::DuplicateOI, ERR_PASS);
}

bool cmip_no_such_ref_oi_apdu(ERR_ARGS) {
    return oi_error<NoSuchRefOI>(MessType::NoSuchRefOI, ERR_PASS);
}

bool cmip_no_such_event_apdu(ERR_ARGS) {
    return error_msg<NoSuchEvent>(MessType::NoSuchEvent, ERR_PASS, [&](NoSuchEvent* r) {
        if (need_param(param).tag() != TAG_SEQ) throw Bad();
        Comps c(param);
        r->oc = take_oc(c);
        r->event_type = take_prim_choice(c, 6, 7);
        c.end();
    });
}

bool cmip_no_such_action_arg_apdu(ERR_ARGS) {
    return error_msg<NoSuchActionArg>(MessType::NoSuchActionArg, ERR_PASS, [&](NoSuchActionArg* r) {
        if (need_param(param).tag() != TAG_CONT(0)) throw Bad();
        Comps c(param);
        if (at_oc(c)) r->oc = take_oc(c);
        r->action_type = take_prim_choice(c, 2, 3);
        c.end();
    });
}

bool cmip_no_such_event_arg_apdu(ERR_ARGS) {
    return error_msg<NoSuchEventArg>(MessType::NoSuchEventArg, ERR_PASS, [&](NoSuchEventArg* r) {
        // [1] is the event alternative, [0] the action one handled above. In A1 03 87 01 01 the
        // class is left out and [7] is the locally numbered event type.
        if (need_param(param).tag() != TAG_CONT(1)) throw Bad();
        Comps c(param);
        if (at_oc(c)) r->oc = take_oc(c);
        r->event_type = take_prim_choice(c, 6, 7);
        c.end();
    });
}

bool cmip_invalid_action_arg_apdu(ERR_ARGS) {
    return error_msg<InvalidActionArg>(MessType::InvalidActionArg, ERR_PASS,
                                       [&](InvalidActionArg* r) {
                                           if (need_param(param).tag() != TAG_CONT(0)) throw Bad();
                                           check_action_info(param);
                                           Asn1Value v = param;
                                           v.retag(TAG_SEQ);
                                           r->action_info = v;
                                       });
}

bool cmip_invalid_event_arg_apdu(ERR_ARGS) {
    return error_msg<InvalidEventArg>(MessType::InvalidEventArg, ERR_PASS, [&](InvalidEventArg* r) {
        if (need_param(param).tag() != TAG_CONT(1)) throw Bad();
        Comps c(param);
        r->event_type = take_prim_choice(c, 6, 7);
        if (c.at_cont(8)) r->event_info = explicit_inner(c.take());
        c.end();
    });
}

bool cmip_invalid_scope_apdu(ERR_ARGS) {
    return error_msg<InvalidScope>(MessType::InvalidScope, ERR_PASS, [&](InvalidScope* r) {
        r->scope = read_scope(need_param(param));
    });
}

bool cmip_invalid_oi_apdu(ERR_ARGS) {
    return oi_error<InvalidOI>(MessType::InvalidOI, ERR_PASS);
}

bool cmip_missing_attr_val_apdu(ERR_ARGS) {
    return error_msg<MissingAttrVal>(MessType::MissingAttrVal, ERR_PASS, [&](MissingAttrVal* r) {
        // The ids are a SET OF, kept whole with the SET tag. No component is opened here, so an
        // empty set is stored as well.
        if (need_param(param).tag() != TAG_SET || !param.constructed()) throw Bad();
        r->attr_id_list = param;
    });
}

bool cmip_class_inst_confl_apdu(ERR_ARGS) {
    return error_msg<ClassInstConfl>(MessType::ClassInstConfl, ERR_PASS, [&](ClassInstConfl* r) {
        if (need_param(param).tag() != TAG_SEQ) throw Bad();
        Comps c(param);
        r->oc = take_oc(c);
        r->oi = take_oi(c);
        c.end();
    });
}

bool cmip_complex_limit_apdu(ERR_ARGS) {
    return error_msg<ComplexLimit>(MessType::ComplexLimit, ERR_PASS, [&](ComplexLimit* r) {
        if (!param) return;  // the parameter is optional
        if (param.tag() != TAG_SET) throw Bad();
        // A SET: its components may come in any order, each at most once.
        Comps c(param);
        bool seen[3] = {false, false, false};
        while (c.more()) {
            Asn1Value v = c.take();
            // cont_in has to stand first: it limits the tag number to 0 to 2, which makes it a
            // valid index for `seen`. [2] before [0] is fine, a second [0] throws, and an empty
            // SET leaves the three fields as the new message has them.
            if (!cont_in(v, 0, 2) || seen[v.tag().value]) throw Bad();
            seen[v.tag().value] = true;
            Asn1Value inner = explicit_inner(v);
            if (v.tag().value == 0)
                r->scope = read_scope(inner);
            else if (v.tag().value == 1)
                r->filter = filter_of(inner);
            else
                r->sync = read_sync(inner, TAG_ENUM);
        }
    });
}

bool cmip_mistyped_op_apdu(ERR_ARGS) {
    return bare_error<ErrMess>(MessType::MistypedOp, ERR_PASS);
}

bool cmip_no_such_message_id_apdu(ERR_ARGS) {
    return error_msg<NoSuchMessageId>(MessType::NoSuchMessageId, ERR_PASS, [&](NoSuchMessageId* r) {
        // A NULL in place of an INTEGER means that the error names no get, and is stored as -1.
        // Other tags end in read_int, which is asked for an INTEGER.
        if (need_param(param).tag() == TAG_NULL && !param.constructed())
            r->get_id = -1;
        else
            r->get_id = static_cast<int32_t>(read_int(param, TAG_INT));
    });
}

bool cmip_op_cancelled_apdu(ERR_ARGS) {
    return bare_error<ErrMess>(MessType::OpCancelled, ERR_PASS);
}

bool cmip_invalid_operation_apdu(ERR_ARGS) {
    return bare_error<ErrMess>(MessType::InvalidOperation, ERR_PASS);
}

bool cmip_invalid_operator_apdu(ERR_ARGS) {
    return error_msg<InvalidOperator>(MessType::InvalidOperator, ERR_PASS, [&](InvalidOperator* r) {
        // Here the operator is a plain INTEGER parameter, while attribute_status_of finds it under
        // [2] inside a processing failure. Both ways lead to an InvalidOperator message, but this
        // one leaves class and instance unset.
        r->mod_op = static_cast<int32_t>(read_int(need_param(param), TAG_INT));
    });
}

#undef ERR_ARGS
#undef ERR_PASS

// ---------------------------------------------------------------------------
// Reject problems

namespace {
// A reject carries a problem and an id but no value to decode, so the message type says it all.
// When no message can be made, m is null and the result false, and there is no reject to go with
// it.
bool problem_msg(MessType t, Message*& m, long invoke_id) {
    m = Message::new_message(t);
    if (!m) return false;
    m->id = static_cast<int32_t>(invoke_id);
    return true;
}
}  // namespace

// `type` is pasted behind MessType::, so each line below pairs a function name with the message
// type it makes. The macro is undefined again after the list.
#define PROBLEM(name, type)                               \
    bool name(Message*& m, long invoke_id) {              \
        return problem_msg(MessType::type, m, invoke_id); \
    }
PROBLEM(cmip_dup_message_id_apdu, DupMessageId)
PROBLEM(cmip_unrec_op_apdu, UnrecOp)
PROBLEM(cmip_mistyped_arg_apdu, MistypedArg)
PROBLEM(cmip_resource_limit_apdu, ResourceLimit)
PROBLEM(cmip_assoc_released_apdu, AssocReleased)
PROBLEM(cmip_unrec_linked_id_apdu, UnrecLinkedId)
PROBLEM(cmip_linked_res_unexp_apdu, LinkedResUnexp)
PROBLEM(cmip_unexp_child_op_apdu, UnexpChildOp)
PROBLEM(cmip_unrec_message_id_apdu, UnrecMessageId)
PROBLEM(cmip_unexp_res_apdu, UnexpRes)
PROBLEM(cmip_mistyped_res_apdu, MistypedRes)
PROBLEM(cmip_error_res_unexp_apdu, ErrorResUnexp)
PROBLEM(cmip_unrec_error_apdu, UnrecError)
PROBLEM(cmip_unexp_error_apdu, UnexpError)
PROBLEM(cmip_mistyped_error_apdu, MistypedError)
#undef PROBLEM

// ---------------------------------------------------------------------------
// CmipDecode

namespace {

// Decodes every element of the tree, so that a malformed encoding anywhere in the PDU
// is found here and not later by whoever reads a stored field.
void check_tree(const Asn1Value& v) {
    // A primitive has no components, which ends the recursion. A fault does not come back as a
    // result: the value decoder throws when it reaches the bad element, and the exception passes
    // through to the caller.
    if (!v.constructed()) return;
    Asn1Value c;
    for (v.first_component(c); c; v.next_component(c, c)) check_tree(c);
}

// The same question as check_tree asked of the octets alone: it reads the identifier
// and length octets of every element, following the value decoder's rules, and builds
// nothing. Building the whole tree only to look at it was most of the cost of decoding
// a PDU whose fields are kept whole (attribute lists, values). A fault it reports is
// confirmed by check_tree, which stays the judge; so it may be stricter than the value
// decoder, never more lenient.
//
// The walk keeps the open constructed elements on a stack of its own rather than
// recursing: a call per element cost more than reading its octets.
uint64_t scan_element(const unsigned char* p, uint64_t n, unsigned depth) {
    // Where the components of each open element must end; with `indef` they end with
    // the end-of-contents octets, before `end`, which is the room its parent gave it.
    uint64_t end[kAsn1MaxDepth + 1];
    // A slot is written at index `open`, and the depth test in the loop lets a further element
    // open just while depth + open - 1 is below kAsn1MaxDepth. The highest index used is thus
    // kAsn1MaxDepth, which the extra slot covers.
    bool indef[kAsn1MaxDepth + 1];
    unsigned open = 0;  // open elements; the innermost is open - 1, at level depth + open - 1
    uint64_t at = 0;    // offset of the next identifier octet
    uint64_t limit = n;
    for (;;) {
        if (open) {
            const unsigned k = open - 1;
            // A definite element closes when its room is used up; an indefinite one that gets here
            // has no end marker. Elements ending at the same offset close one per turn. In 30 04
            // 30 02 05 00 both ends are 6: after the NULL the inner one closes, then the outer,
            // and 6 is returned.
            if (at == end[k]) {
                if (indef[k]) return 0;
                if (--open == 0) return at;
                continue;
            }
            // Tested after the end check, so an empty definite element may sit at the deepest
            // level and just a component inside it is refused. An empty indefinite one there is
            // sent on to check_tree, the stricter answer that is allowed here.
            if (depth + k >= kAsn1MaxDepth) return 0;
            // The subtraction cannot wrap, since `at` is not moved past the room of the innermost
            // element. Two zero octets close an indefinite element and are stepped over; in a
            // definite one they are a fault.
            if (end[k] - at >= 2 && p[at] == 0 && p[at + 1] == 0) {
                if (!indef[k]) return 0;
                at += 2;
                if (--open == 0) return at;
                continue;
            }
            limit = end[k];
        }
        // The element at p[at], with limit - at octets of room.
        const unsigned char* q = p + at;
        const uint64_t room = limit - at;
        // An element needs an identifier octet and a length octet at least. For the same reason a
        // successful scan returns 2 or more, and 0 is free to mean a fault.
        if (room < 2) return 0;
        const unsigned char b0 = q[0];
        const bool cons = (b0 & 0x20) != 0;
        uint32_t num = b0 & 0x1F;
        uint64_t i = 1;
        if (num == 0x1F) {
            num = 0;
            for (;;) {
                // Refuses before the shift would push bits out of 32: with num below 2^25, seven
                // more bits still fit. BF 65 is tag number 101 in one octet; BF 81 05 gives 1
                // shifted by 7 plus 5, which is 133.
                if (i >= room || (num >> 25)) return 0;
                const unsigned char g = q[i++];
                num = num << 7 | (g & 0x7F);
                if (!(g & 0x80)) break;
            }
        }
        // The end-of-contents marker is no element.
        if ((b0 >> 6) == 0 && num == 0) return 0;
        if (i >= room) return 0;
        const unsigned char l0 = q[i++];
        if (l0 == 0x80) {
            if (!cons) return 0;
            // The length is unknown, so the parent's limit serves as the farthest possible end.
            // This also keeps contents without an end marker from running into what follows the
            // parent.
            end[open] = limit;
            indef[open] = true;
            ++open;
            at += i;
            continue;
        }
        uint64_t len = l0;
        if (l0 & 0x80) {
            const unsigned cnt = l0 & 0x7F;
            // The length octets must lie inside the room before they are read. A count from l0 can
            // be as high as 127, far more than a short element has left.
            if (i + cnt > room) return 0;
            len = 0;
            for (unsigned k = 0; k < cnt; ++k) {
                // Keeps the length below 2^32, so i + len cannot overflow 64 bits further down.
                // For 89 01 00 00 00 and on, the length is 0x1000000 after four octets and the
                // fifth is refused. 84 7F FF FF FF passes here and fails the room test that
                // follows.
                if (len >= 0x1000000) return 0;
                len = len << 8 | q[i++];
            }
        }
        if (i + len > room) return 0;
        if (cons) {
            // The end is noted and the scan moves to the first octet of the contents, not past
            // them. Primitive contents are skipped in one step further down, as there is nothing
            // in them to check.
            end[open] = at + i + len;
            indef[open] = false;
            ++open;
            at += i;
            continue;
        }
        at += i + len;
        if (!open) return at;
    }
}

// Refuses (throws) what check_tree refuses, walking the tree only when the octets show
// a fault.
void check_encoding(const Asn1Value& apdu) {
    // A decoded APDU keeps its octets: read them in place, without a handle on them. One
    // built here is encoded once.
    DataUnit built;
    // Converting the value to a DataUnit encodes it, which is done just for an APDU without octets
    // of its own. `built` lives in this function so that the pointer taken from it stays valid
    // during the scan.
    if (!apdu.avd->encoded.size()) built = apdu;
    const DataUnit& octets = built.size() ? built : apdu.avd->encoded;
    const unsigned char* p = octets;
    const uint64_t n = octets.size();
    // The scan must cover the octets to the last one; a shorter result counts as doubt and goes to
    // check_tree. The depth of the APDU is passed in because wrappers already used up levels, and
    // both walks have to count them alike.
    if (p && n && scan_element(p, n, apdu.avd->depth) == n) return;
    check_tree(apdu);
}

}  // namespace

namespace {

// The APDU inside at most four [5]/[21]/[101] wrappers; without any, `pdu` itself. Null
// when a wrapper is empty.
const Asn1Value* unwrap_apdu(const Asn1Value& pdu, Asn1Value& holder) {
    // The result points to `pdu` or to `holder`, so both must outlive its use. With [5], [21] and
    // [101] around an invoke the loop runs three times. A fifth wrapper is left in place, and its
    // tag then makes CmipDecode answer with an unrecognized APDU.
    const Asn1Value* ap = &pdu;
    for (int i = 0; i < 4 && ap->constructed() && ap->tag().tclass == CLASS_CONT &&
                    (ap->tag().value == 5 || ap->tag().value == 21 || ap->tag().value == 101);
         ++i) {
        // A separate handle is needed because from the second turn on `ap` points to `holder`: the
        // component is read out completely before the holder that contains it is replaced.
        Asn1Value inner;
        ap->first_component(inner);
        if (!inner) return nullptr;
        holder = std::move(inner);
        ap = &holder;
    }
    return ap;
}

}  // namespace

// Finds which of our requests a PDU answers without decoding a message or creating a reject. A
// reject APDU, an invoke that is no linked reply and a malformed PDU give false, and `id` is to be
// used just when the result is true.
bool CmipAnsweredInvokeId(const Asn1Value& pdu, long& id) {
    try {
        Asn1Value holder;
        const Asn1Value* ap = pdu ? unwrap_apdu(pdu, holder) : nullptr;
        if (!ap || !ap->constructed() || ap->tag().tclass != CLASS_CONT) return false;
        long tag = static_cast<long>(ap->tag().value);
        if (tag < 1 || tag > 3) return false;
        Asn1Value first, second;
        ap->first_component(first);
        if (!first) return false;
        // Results and errors repeat the id of our request as their first component. The tag and
        // form are tested before decode_int, so another type in that place gives false.
        if (tag != 1) return first.tag() == TAG_INT && !first.constructed() && first.decode_int(id);
        // An invoke answers one of ours only as a linked reply: its linked-ID follows
        // its own invoke id.
        ap->next_component(first, second);
        // For an invoke with id 9 and [0] holding 5 the answer is 5. The linked-ID has to come
        // directly after the invoke id; an invoke with the operation in that place starts
        // something new and gives false.
        return second && second.tag() == TAG_CONT(0) && !second.constructed() &&
               second.decode_int(id);
    } catch (ExceptionType* e) {
        delete e;
    } catch (const std::bad_alloc&) {
    }
    return false;
}

bool CmipDecode(const Asn1Value& pdu, Message*& m, Asn1Value& reject, Lookup& lk, bool) {
    // Both outputs are reset before anything can fail, because the caller may pass in an
    // uninitialised pointer and the cleanup at the end deletes m when it is not null. The results
    // are then: true with a message, true with null when there is nothing to deliver, or false
    // with a reject to send.
    m = nullptr;
    reject = Asn1Value();
    // These three are declared outside the try block because the code after the handlers needs
    // them: the id for the reject, whether it was read, and whether an answer is permitted.
    long id = 0;
    bool known = false;
    bool is_reject = false;
    try {
        if (!pdu) throw Bad();
        Asn1Value unwrapped;
        const Asn1Value* ap = unwrap_apdu(pdu, unwrapped);
        if (!ap) throw Bad();
        const Asn1Value& apdu = *ap;
        const Asn1Tag& tag = apdu.tag();
        VX_PROBE1(cmip_decode, tag.value);
        if (tag.tclass != CLASS_CONT || tag.value < 1 || tag.value > 4 || !apdu.constructed()) {
            // With an unknown outer tag there is no telling where an invoke id would be, so the
            // reject goes out without one. The four known tags select the ROSE decoder further
            // down.
            rose_reject_p(ROSE_UNRECOGNIZED_APDU, false, 0, reject);
            return false;
        }
        // Set before the first component is read, since that can throw already. A malformed reject
        // would otherwise be answered with a reject of our own.
        is_reject = tag.value == 4;
        // The invoke id, for a reject of a malformed remainder. The handle goes at once:
        // the ROSE decoder's walk then finds the component held by its tree alone.
        {
            // `known` becomes true after the INTEGER was decoded, so a throw there leaves the
            // reject without an id. When the fault comes later, as in an argument cut short, the
            // reject can name the invoke it belongs to.
            Asn1Value first;
            apdu.first_component(first);
            if (first && first.tag() == TAG_INT && !first.constructed()) {
                first.decode_int(id);
                known = true;
            }
        }
        // Has to follow the reading of the id and come before the ROSE decoders. They keep some
        // fields whole without looking inside, so an INTEGER that claims too many octets within
        // the access control would otherwise get into a stored message.
        check_encoding(apdu);
        bool ok;
        switch (tag.value) {
            case 1:
                ok = rose_decode_invoke_apdu(apdu, m, reject);
                break;
            case 2:
                // Results alone need the lookup of pending requests, because an empty result does
                // not say which operation it belongs to. A2 03 02 01 05 becomes a GetRes when a
                // get with id 5 is pending, and is rejected when nothing is.
                ok = rose_decode_result_apdu(apdu, m, reject, lk);
                break;
            case 3:
                ok = rose_decode_error_apdu(apdu, m, reject);
                break;
            default:
                ok = rose_decode_reject_apdu(apdu, m);
                break;
        }
        // The message's fields are components of the PDU's tree: kept with it, they need
        // no count of their own on the received octets.
        if (m) m->keep_decoded(pdu);
        return ok;
    } catch (ExceptionType* e) {
        delete e;
    } catch (const Bad&) {
    } catch (const NoMem&) {
    } catch (const std::bad_alloc&) {
    }
    // A malformed PDU from a peer: answer with a reject and go on.
    if (m) {
        // Reached with a message when something threw after a ROSE decoder had delivered it. It is
        // deleted and m cleared, so the caller does not get a message together with a reject.
        Message::delete_message(m);
        m = nullptr;
    }
    if (is_reject) return true;  // a reject is never answered
    rose_reject_p(ROSE_BADLY_STRUCTURED_APDU, known, id, reject);
    return false;
}
