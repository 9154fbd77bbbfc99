// The CMIP codec: CMIS messages to and from the ROSE APDUs of the CMIP-1 protocol
// (BER, explicit tagging by default).
//
// Encoding writes one APDU per message:
//   requests              ROIV with the operation's argument
//   linked replies        ROIV m-Linked-Reply (operation 2) with the LinkedReplyArgument
//   results               RORS (no result when every field is empty)
//   errors                ROER with the error parameter
//   ROSE problems 42..56  RORJ
// Optional components equal to their DEFAULT (scope, synchronization, filter) are left
// out. Field values follow one storage rule: an IMPLICITLY tagged component is stored
// with its context tag, an EXPLICITLY tagged one as its inner value, a CHOICE as the
// chosen alternative; the encoder re-tags implicit fields, so a list built with a
// universal tag is accepted.
//
// Decoding checks the structure (tags, order, presence, no trailing components) and
// keeps the values as received; open types are not resolved, and no ASN.1 module is
// needed. A malformed PDU never throws out of CmipDecode: it becomes a reject.
#pragma once

#include <cstdint>

#include "pmi/Address.h"
#include "pmi/Asn1Value.h"
#include "pmi/Message.h"
#include "pmi/Queue.h"
#include "pmi/Rose.h"

// Encodes `m` into `apdu`. Requests use `invoke_id` as their invoke identifier; linked
// replies use it for the m-Linked-Reply invoke and carry m->id as linked-ID; results
// and errors answer m->id. On failure returns false and may set `complaint` to a new
// message for the sender (null when there is none); the caller owns it.
bool CmipEncode(long invoke_id, Message* m, Asn1Value& apdu, Message*& complaint);

// Decodes one received APDU (inside optional [5]/[21]/[101] wrappers). True with a new
// message in `m` (null for an ignored reject); false with `reject` holding the reject
// APDU to send back (empty only when a received reject found no memory for its
// message: a reject is never answered). Never throws for malformed input. The
// Lookup's key is a long* holding the invoke id of a result that names no operation.
// `flag` is accepted for callers that pass it and has no effect.
bool CmipDecode(const Asn1Value& pdu, Message*& m, Asn1Value& reject, Lookup& lk, bool flag);

// The invoke id of this side's request that a received APDU answers, read without
// decoding the rest (for an APDU CmipDecode refused): a result's or an error's invoke
// id, a linked reply's linked-ID. False for anything else (a request, a reject, no
// readable id). Never throws.
bool CmipAnsweredInvokeId(const Asn1Value& pdu, long& id);

// `out` becomes a new message of type t with m's id, source = m's destination and
// destination = m's source; null when none can be made.
void complain(MessType t, Message* m, Message*& out);

// Argument, result and error-parameter builders used by CmipEncode. Each writes the
// bare CMIP value (no ROSE wrapper); on failure it returns false and may leave a
// complaint in *extra (for the argument builders) for the caller to delete.
bool encode_event_report_req_apdu(Message* m, Asn1Value& value, Message** extra);
bool encode_get_req_apdu(Message* m, Asn1Value& value, Message** extra);
bool encode_set_req_apdu(Message* m, Asn1Value& value, Message** extra);
bool encode_action_req_apdu(Message* m, Asn1Value& value, Message** extra);
bool encode_create_req_apdu(Message* m, Asn1Value& value, Message** extra);
bool encode_delete_req_apdu(Message* m, Asn1Value& value, Message** extra);
bool encode_cancel_get_req_apdu(Message* m, Asn1Value& value, Message** extra);
// The result of a reply of types 7..13; `value` is left empty when there is none.
bool encode_res_apdu(Message* m, Asn1Value& value);
// The LinkedReplyArgument of a linked reply; false when the type has no linked form.
bool encode_linked_reply_apdu(Message* m, Asn1Value& value);
// The ROSE error code of an error message and its parameter (empty when none).
bool encode_error_apdu(Message* m, long& code, Asn1Value& param);
// Whether the reply type has a LinkedReplyArgument form.
bool cmip_has_linked_form(const Message* m);

// Request decoders: id = invoke id, mode as given.
using CmipReqDecoder = bool (*)(Message*& m, Asn1Value& rej, const Asn1Value& arg, long invoke_id,
                                MessMode mode);
#define CMIP_REQ_DECODER(name) \
    bool name(Message*& m, Asn1Value& rej, const Asn1Value& arg, long invoke_id, MessMode mode)
CMIP_REQ_DECODER(cmip_event_report_req_apdu);
CMIP_REQ_DECODER(cmip_get_req_apdu);
CMIP_REQ_DECODER(cmip_set_req_apdu);
CMIP_REQ_DECODER(cmip_action_req_apdu);
CMIP_REQ_DECODER(cmip_create_req_apdu);
CMIP_REQ_DECODER(cmip_delete_req_apdu);
CMIP_REQ_DECODER(cmip_cancel_get_req_apdu);

// Result, linked-reply and error decoders. With `linked`, the message is marked linked
// and its id is `linked_id`; otherwise its id is `invoke_id`.
#define CMIP_RES_DECODER(name)                                                                \
    bool name(Message*& m, Asn1Value& rej, const Asn1Value& res, long invoke_id, bool linked, \
              long linked_id)
CMIP_RES_DECODER(cmip_event_report_res_apdu);
CMIP_RES_DECODER(cmip_get_res_apdu);
CMIP_RES_DECODER(cmip_set_res_apdu);
CMIP_RES_DECODER(cmip_action_res_apdu);
CMIP_RES_DECODER(cmip_create_res_apdu);
CMIP_RES_DECODER(cmip_delete_res_apdu);
CMIP_RES_DECODER(cmip_cancel_get_res_apdu);
CMIP_RES_DECODER(cmip_get_res_0_apdu);
CMIP_RES_DECODER(cmip_get_list_err_1_apdu);
CMIP_RES_DECODER(cmip_set_res_2_apdu);
CMIP_RES_DECODER(cmip_set_list_err_3_apdu);
CMIP_RES_DECODER(cmip_action_res_4_apdu);
CMIP_RES_DECODER(cmip_process_failure_5_apdu);
CMIP_RES_DECODER(cmip_delete_res_6_apdu);
CMIP_RES_DECODER(cmip_access_denied_7_apdu);
CMIP_RES_DECODER(cmip_no_such_action_7_apdu);
CMIP_RES_DECODER(cmip_no_such_action_arg_7_apdu);
CMIP_RES_DECODER(cmip_invalid_action_arg_7_apdu);
CMIP_RES_DECODER(cmip_access_denied_8_apdu);
CMIP_RES_DECODER(cmip_no_such_oc_apdu);
CMIP_RES_DECODER(cmip_no_such_oi_apdu);
CMIP_RES_DECODER(cmip_access_denied_apdu);
CMIP_RES_DECODER(cmip_sync_not_supp_apdu);
CMIP_RES_DECODER(cmip_invalid_filter_apdu);
CMIP_RES_DECODER(cmip_no_such_attr_apdu);
CMIP_RES_DECODER(cmip_invalid_attr_val_apdu);
CMIP_RES_DECODER(cmip_get_list_err_apdu);
CMIP_RES_DECODER(cmip_set_list_err_apdu);
CMIP_RES_DECODER(cmip_no_such_action_apdu);
CMIP_RES_DECODER(cmip_process_failure_apdu);
CMIP_RES_DECODER(cmip_duplicate_oi_apdu);
CMIP_RES_DECODER(cmip_no_such_ref_oi_apdu);
CMIP_RES_DECODER(cmip_no_such_event_apdu);
CMIP_RES_DECODER(cmip_no_such_action_arg_apdu);
CMIP_RES_DECODER(cmip_no_such_event_arg_apdu);
CMIP_RES_DECODER(cmip_invalid_action_arg_apdu);
CMIP_RES_DECODER(cmip_invalid_event_arg_apdu);
CMIP_RES_DECODER(cmip_invalid_scope_apdu);
CMIP_RES_DECODER(cmip_invalid_oi_apdu);
CMIP_RES_DECODER(cmip_missing_attr_val_apdu);
CMIP_RES_DECODER(cmip_class_inst_confl_apdu);
CMIP_RES_DECODER(cmip_complex_limit_apdu);
CMIP_RES_DECODER(cmip_mistyped_op_apdu);
CMIP_RES_DECODER(cmip_no_such_message_id_apdu);
CMIP_RES_DECODER(cmip_op_cancelled_apdu);
CMIP_RES_DECODER(cmip_invalid_operation_apdu);
CMIP_RES_DECODER(cmip_invalid_operator_apdu);
#undef CMIP_RES_DECODER
using CmipResDecoder = bool (*)(Message*& m, Asn1Value& rej, const Asn1Value& res, long invoke_id,
                                bool linked, long linked_id);

// Reject-problem decoders: a new message of the problem's type with the id.
bool cmip_dup_message_id_apdu(Message*& m, long invoke_id);
bool cmip_unrec_op_apdu(Message*& m, long invoke_id);
bool cmip_mistyped_arg_apdu(Message*& m, long invoke_id);
bool cmip_resource_limit_apdu(Message*& m, long invoke_id);
bool cmip_assoc_released_apdu(Message*& m, long invoke_id);
bool cmip_unrec_linked_id_apdu(Message*& m, long invoke_id);
bool cmip_linked_res_unexp_apdu(Message*& m, long invoke_id);
bool cmip_unexp_child_op_apdu(Message*& m, long invoke_id);
bool cmip_unrec_message_id_apdu(Message*& m, long invoke_id);
bool cmip_unexp_res_apdu(Message*& m, long invoke_id);
bool cmip_mistyped_res_apdu(Message*& m, long invoke_id);
bool cmip_error_res_unexp_apdu(Message*& m, long invoke_id);
bool cmip_unrec_error_apdu(Message*& m, long invoke_id);
bool cmip_unexp_error_apdu(Message*& m, long invoke_id);
bool cmip_mistyped_error_apdu(Message*& m, long invoke_id);

// Pending entries of the protocol adapter.
class OutPendElem : public QueueElem {
  public:
    static constexpr int kTimeToLive = 13;
    OutPendElem(MessType t, long host, long invoke, const Address& source)
        : type(t), host_id(host), invoke_id(invoke), src(source), ttl(kTimeToLive) {}
    void reset_time_to_live() { ttl = kTimeToLive; }
    MessType type;
    long host_id;
    long invoke_id;
    Address src;
    int ttl;
};
VX_DECLARE_QUEUE(OutPendElem);

class InPendElem : public QueueElem {
  public:
    InPendElem(MessType t, long peer, long kernel, const Address& address)
        : type(t), peer_id(peer), kernel_id(kernel), addr(address), ttl(0) {}
    MessType type;
    long peer_id;
    long kernel_id;
    Address addr;
    int ttl;
};
VX_DECLARE_QUEUE(InPendElem);
