// ROSE APDU encoders and decoders in the form CMIP uses them.
#include "pmi/Rose.h"

#include <new>

#include "pmi/Cmip.h"
#include "stack/cmip_internal.h"
#include "stack_internal.h"

using namespace cmipx;

namespace {

constexpr Asn1Tag kInvoke = TAG_CONT(1);
constexpr Asn1Tag kResult = TAG_CONT(2);
constexpr Asn1Tag kError = TAG_CONT(3);
constexpr Asn1Tag kReject = TAG_CONT(4);

// Runs a builder; false when the value layer failed.
template <class F>
bool build(F&& f) {
    return false_on_throw([&] {
        f();
        return true;
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// Encoders

bool add_rose_invoke_req(Asn1Value& apdu, long op, const Asn1Value& arg, long invoke_id, Message* m,
                         Message*& complaint, bool linked) {
    bool ok = build([&] {
        Asn1Value a;
        a.start_construct(kInvoke, 0);
        a.add_component(int_value(TAG_INT, invoke_id));
        if (linked) a.add_component(int_value(TAG_CONT(0), m ? m->id : 0));
        a.add_component(int_value(TAG_INT, op));
        if (arg) a.add_component(arg);
        apdu = std::move(a);
    });
    if (!ok) complain(MessType::ResourceLimit, m, complaint);
    return ok;
}

bool rose_result_req(Asn1Value& apdu, long op, const Asn1Value& result, Message* m,
                     Message*& complaint) {
    Asn1Value a;
    if (!build([&] {
            a.start_construct(kResult, 0);
            a.add_component(int_value(TAG_INT, m ? m->id : 0));
        }))
        return false;
    bool ok = build([&] {
        if (result) {
            Asn1Value seq;
            seq.start_construct(TAG_SEQ, 0);
            seq.add_component(int_value(TAG_INT, op));
            seq.add_component(result);
            a.add_component(seq);
        }
        apdu = std::move(a);
    });
    if (!ok) complain(MessType::MistypedError, m, complaint);
    return ok;
}

bool rose_error_req(Asn1Value& apdu, long code, const Asn1Value& param, Message* m,
                    Message*& complaint) {
    bool ok = build([&] {
        Asn1Value a;
        a.start_construct(kError, 0);
        a.add_component(int_value(TAG_INT, m ? m->id : 0));
        a.add_component(int_value(TAG_INT, code));
        if (param) a.add_component(param);
        apdu = std::move(a);
    });
    if (!ok) complain(MessType::MistypedRes, m, complaint);
    return ok;
}

bool rose_reject_u_req(long problem, long invoke_id, long, Asn1Value& apdu) {
    if (problem < 0 || problem > 15) return false;
    return build([&] {
        Asn1Value a;
        a.start_construct(kReject, 0);
        a.add_component(int_value(TAG_INT, invoke_id));
        if (problem <= 7)
            a.add_component(int_value(TAG_CONT(1), problem));
        else if (problem <= 10)
            a.add_component(int_value(TAG_CONT(2), problem - 8));
        else
            a.add_component(int_value(TAG_CONT(3), problem - 11));
        apdu = std::move(a);
    });
}

bool rose_reject_p(long problem, bool id_known, long invoke_id, Asn1Value& apdu) {
    return build([&] {
        Asn1Value a, id;
        a.start_construct(kReject, 0);
        if (id_known)
            id = int_value(TAG_INT, invoke_id);
        else
            id.encode_null(TAG_NULL);
        a.add_component(id);
        a.add_component(int_value(TAG_CONT(0), problem));
        apdu = std::move(a);
    });
}

// ---------------------------------------------------------------------------
// Decoders

namespace {

// Reads the invoke identifier at the head of an APDU, building the general-problem
// reject when it is missing, of another type or undecodable.
bool read_invoke_id(Comps& c, long& id, Asn1Value& reject) {
    if (!c.more()) {
        rose_reject_p(ROSE_BADLY_STRUCTURED_APDU, false, 0, reject);
        return false;
    }
    const Asn1Value& v = c.peek();
    if (v.tag() != TAG_INT || v.constructed()) {
        rose_reject_p(ROSE_MISTYPED_APDU, false, 0, reject);
        return false;
    }
    v.decode_int(id);
    c.skip();
    return true;
}

// Runs body(c, id) on the components after the invoke identifier of an APDU. A
// violation of the structure or a value-layer failure gives a badly-structured reject
// (with the invoke id once it is known).
template <class F>
bool after_invoke_id(const Asn1Value& apdu, Asn1Value& reject, F&& body) {
    long id = 0;
    bool known = false;
    try {
        Comps c(apdu);
        if (!read_invoke_id(c, id, reject)) return false;
        known = true;
        return body(c, id);
    } catch (ExceptionType* e) {
        delete e;
    } catch (const Bad&) {
    } catch (const std::bad_alloc&) {
    }
    rose_reject_p(ROSE_BADLY_STRUCTURED_APDU, known, id, reject);
    return false;
}

bool is_integer(const Asn1Value& v) {
    return v && v.tag() == TAG_INT && !v.constructed();
}

}  // namespace

bool rose_decode_invoke_apdu(const Asn1Value& apdu, Message*& m, Asn1Value& reject) {
    m = nullptr;
    return after_invoke_id(apdu, reject, [&](Comps& c, long id) -> bool {
        bool has_linked = false;
        long linked_id = 0;
        if (c.at_cont(0)) {
            has_linked = true;
            linked_id = read_int(c.take(), TAG_CONT(0));
        } else if (c.at_cont(1)) {
            // The explicit "absent" form of the linked-ID.
            Asn1Value absent = c.take();
            if (absent.constructed()) throw Bad();
        }
        Asn1Value opv = c.take();
        Asn1Value arg = c.take();
        c.end();
        if (!is_integer(opv)) {
            rose_reject_u_req(ROSE_MISTYPED_ARGUMENT, id, 0, reject);
            return false;
        }
        long op = 0;
        opv.decode_int(op);
        if (has_linked && op != 2) {
            rose_reject_u_req(ROSE_UNEXPECTED_CHILD_OPERATION, id, 0, reject);
            return false;
        }
        if (op < 0 || op > 10) {
            rose_reject_u_req(ROSE_UNRECOGNIZED_OPERATION, id, 0, reject);
            return false;
        }
        // The decoder and mode of each operation code; 2, the linked reply, goes apart.
        static const struct {
            CmipReqDecoder decode;
            MessMode mode;
        } kOps[11] = {
            {cmip_event_report_req_apdu, UNCONFIRMED},
            {cmip_event_report_req_apdu, CONFIRMED},
            {nullptr, CONFIRMED},
            {cmip_get_req_apdu, CONFIRMED},
            {cmip_set_req_apdu, UNCONFIRMED},
            {cmip_set_req_apdu, CONFIRMED},
            {cmip_action_req_apdu, UNCONFIRMED},
            {cmip_action_req_apdu, CONFIRMED},
            {cmip_create_req_apdu, CONFIRMED},
            {cmip_delete_req_apdu, CONFIRMED},
            {cmip_cancel_get_req_apdu, CONFIRMED},
        };
        if (op != 2) return kOps[op].decode(m, reject, arg, id, kOps[op].mode);
        // A linked reply that names no outstanding operation.
        if (!has_linked) {
            rose_reject_u_req(ROSE_UNRECOGNIZED_LINKED_ID, id, 0, reject);
            return false;
        }
        return parse_linked_op_apdu(m, reject, arg, id, linked_id);
    });
}

bool parse_linked_op_apdu(Message*& m, Asn1Value& reject, const Asn1Value& arg, long invoke_id,
                          long linked_id) {
    static const CmipResDecoder kLinked[9] = {
        cmip_get_res_0_apdu,       cmip_get_list_err_1_apdu,
        cmip_set_res_2_apdu,       cmip_set_list_err_3_apdu,
        cmip_action_res_4_apdu,    cmip_process_failure_5_apdu,
        cmip_delete_res_6_apdu,    nullptr,
        cmip_access_denied_8_apdu,
    };
    m = nullptr;
    if (!arg || arg.tag().tclass != CLASS_CONT || arg.tag().value > 8) {
        rose_reject_u_req(ROSE_MISTYPED_ARGUMENT, invoke_id, 0, reject);
        return false;
    }
    unsigned n = arg.tag().value;
    if (n == 7) return parse_action_error_apdu(m, reject, arg, invoke_id, linked_id);
    return kLinked[n](m, reject, arg, invoke_id, true, linked_id);
}

bool parse_action_error_apdu(Message*& m, Asn1Value& reject, const Asn1Value& arg, long invoke_id,
                             long linked_id) {
    m = nullptr;
    long status = -1;
    try {
        Comps c(arg);
        if (c.at_cont(0) || c.at_cont(1)) c.take();
        if (c.at_cont(2) || c.at_cont(3) || c.at_cont(4)) c.take();
        if (c.at_cont(5)) c.take();
        Asn1Value info = explicit_inner(c.take_tag(TAG_CONT(6)));
        Comps ic(info);
        status = read_int(ic.take(), TAG_ENUM);
    } catch (ExceptionType* e) {
        delete e;
        status = -1;
    } catch (const Bad&) {
        status = -1;
    }
    CmipResDecoder f = nullptr;
    switch (status) {
        case 2:
            f = cmip_access_denied_7_apdu;
            break;
        case 9:
            f = cmip_no_such_action_7_apdu;
            break;
        case 14:
            f = cmip_no_such_action_arg_7_apdu;
            break;
        case 15:
            f = cmip_invalid_action_arg_7_apdu;
            break;
        default:
            rose_reject_u_req(ROSE_MISTYPED_ARGUMENT, invoke_id, 0, reject);
            return false;
    }
    return f(m, reject, arg, invoke_id, true, linked_id);
}

bool rose_decode_result_apdu(const Asn1Value& apdu, Message*& m, Asn1Value& reject, Lookup& lk) {
    m = nullptr;
    return after_invoke_id(apdu, reject, [&](Comps& c, long id) -> bool {
        long op;
        Asn1Value result;
        if (!c.more()) {
            static const long kOpOfRequest[7] = {1, 3, 5, 7, 8, 9, 10};
            long key = id;
            int t = static_cast<int>(lk.exec(&key));
            if (t < 0 || t > 6) {
                rose_reject_u_req(ROSE_RR_UNRECOGNIZED_INVOCATION, id, 0, reject);
                return false;
            }
            op = kOpOfRequest[t];
        } else {
            Asn1Value seq = c.take();
            c.end();
            if (seq.tag() != TAG_SEQ || !seq.constructed()) {
                rose_reject_p(ROSE_MISTYPED_APDU, true, id, reject);
                return false;
            }
            Comps sc(seq);
            if (!is_integer(sc.peek())) {
                rose_reject_p(ROSE_MISTYPED_APDU, true, id, reject);
                return false;
            }
            sc.peek().decode_int(op);
            sc.take();
            result = sc.take();
            sc.end();
        }
        CmipResDecoder f;
        switch (op) {
            case 1:
                f = cmip_event_report_res_apdu;
                break;
            case 3:
                f = cmip_get_res_apdu;
                break;
            case 5:
                f = cmip_set_res_apdu;
                break;
            case 7:
                f = cmip_action_res_apdu;
                break;
            case 8:
                f = cmip_create_res_apdu;
                break;
            case 9:
                f = cmip_delete_res_apdu;
                break;
            case 10:
                f = cmip_cancel_get_res_apdu;
                break;
            default:
                rose_reject_u_req(ROSE_MISTYPED_RESULT, id, 0, reject);
                return false;
        }
        return f(m, reject, result, id, false, 0);
    });
}

bool rose_decode_error_apdu(const Asn1Value& apdu, Message*& m, Asn1Value& reject) {
    static const CmipResDecoder kErrors[26] = {
        cmip_no_such_oc_apdu,
        cmip_no_such_oi_apdu,
        cmip_access_denied_apdu,
        cmip_sync_not_supp_apdu,
        cmip_invalid_filter_apdu,
        cmip_no_such_attr_apdu,
        cmip_invalid_attr_val_apdu,
        cmip_get_list_err_apdu,
        cmip_set_list_err_apdu,
        cmip_no_such_action_apdu,
        cmip_process_failure_apdu,
        cmip_duplicate_oi_apdu,
        cmip_no_such_ref_oi_apdu,
        cmip_no_such_event_apdu,
        nullptr,
        nullptr,
        cmip_invalid_scope_apdu,
        cmip_invalid_oi_apdu,
        cmip_missing_attr_val_apdu,
        cmip_class_inst_confl_apdu,
        cmip_complex_limit_apdu,
        cmip_mistyped_op_apdu,
        cmip_no_such_message_id_apdu,
        cmip_op_cancelled_apdu,
        cmip_invalid_operation_apdu,
        cmip_invalid_operator_apdu,
    };
    m = nullptr;
    return after_invoke_id(apdu, reject, [&](Comps& c, long id) -> bool {
        Asn1Value codev = c.take();
        Asn1Value param;
        if (c.more()) param = c.take();
        c.end();
        if (!is_integer(codev)) {
            rose_reject_u_req(ROSE_MISTYPED_PARAMETER, id, 0, reject);
            return false;
        }
        long code = 0;
        codev.decode_int(code);
        if (code < 0 || code > 25) {
            rose_reject_u_req(ROSE_UNRECOGNIZED_ERROR, id, 0, reject);
            return false;
        }
        if (code == 14) return parse_no_such_argument_apdu(m, reject, param, id);
        if (code == 15) return parse_invalid_argument_apdu(m, reject, param, id);
        return kErrors[code](m, reject, param, id, false, 0);
    });
}

namespace {

// An error parameter that is a choice of an action ([0]) or an event ([1]) form.
bool action_or_event(Message*& m, Asn1Value& reject, const Asn1Value& param, long invoke_id,
                     CmipResDecoder action, CmipResDecoder event) {
    m = nullptr;
    if (param && param.tag() == TAG_CONT(0)) return action(m, reject, param, invoke_id, false, 0);
    if (param && param.tag() == TAG_CONT(1)) return event(m, reject, param, invoke_id, false, 0);
    rose_reject_u_req(ROSE_MISTYPED_PARAMETER, invoke_id, 0, reject);
    return false;
}

}  // namespace

bool parse_no_such_argument_apdu(Message*& m, Asn1Value& reject, const Asn1Value& param,
                                 long invoke_id) {
    return action_or_event(m, reject, param, invoke_id, cmip_no_such_action_arg_apdu,
                           cmip_no_such_event_arg_apdu);
}

bool parse_invalid_argument_apdu(Message*& m, Asn1Value& reject, const Asn1Value& param,
                                 long invoke_id) {
    return action_or_event(m, reject, param, invoke_id, cmip_invalid_action_arg_apdu,
                           cmip_invalid_event_arg_apdu);
}

bool rose_decode_reject_apdu(const Asn1Value& apdu, Message*& m) {
    using ProblemFn = bool (*)(Message*&, long);
    static const ProblemFn kInvoke[8] = {
        cmip_dup_message_id_apdu,   cmip_unrec_op_apdu,       cmip_mistyped_arg_apdu,
        cmip_resource_limit_apdu,   cmip_assoc_released_apdu, cmip_unrec_linked_id_apdu,
        cmip_linked_res_unexp_apdu, cmip_unexp_child_op_apdu,
    };
    static const ProblemFn kResult[3] = {cmip_unrec_message_id_apdu, cmip_unexp_res_apdu,
                                         cmip_mistyped_res_apdu};
    static const ProblemFn kError[5] = {cmip_unrec_message_id_apdu, cmip_error_res_unexp_apdu,
                                        cmip_unrec_error_apdu, cmip_unexp_error_apdu,
                                        cmip_mistyped_error_apdu};
    m = nullptr;
    // A reject is never answered: anything malformed is dropped.
    try {
        Comps c(apdu);
        Asn1Value idv = c.take();
        long id = -1;  // no identifier: the peer could not read ours
        if (is_integer(idv))
            idv.decode_int(id);
        else if (idv.tag() != TAG_NULL || idv.constructed())
            return true;
        Asn1Value prob = c.take();
        c.end();
        if (prob.tag().tclass != CLASS_CONT || prob.constructed()) return true;
        long p = 0;
        prob.decode_int(p);
        switch (prob.tag().value) {
            case 1:
                if (p >= 0 && p < 8) return kInvoke[p](m, id);
                break;
            case 2:
                if (p >= 0 && p < 3) return kResult[p](m, id);
                break;
            case 3:
                if (p >= 0 && p < 5) return kError[p](m, id);
                break;
            default:
                break;
        }
    } catch (ExceptionType* e) {
        delete e;
    } catch (const Bad&) {
    } catch (const std::bad_alloc&) {
    }
    if (m) {
        Message::delete_message(m);
        m = nullptr;
    }
    return true;
}
