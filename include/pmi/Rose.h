// Remote operations (ROSE) APDUs as CMIP carries them: invoke [1], return result [2],
// return error [3] and reject [4], in BER with definite lengths.
//
// The encoders wrap a CMIP argument, result or error parameter built by the CMIP codec
// (pmi/Cmip.h); the decoders check the ROSE structure of a received APDU whose outer
// tag has been stripped to [1]..[4], pick the CMIP decoding function of the operation
// or error and so produce a Message, or build a reject APDU to send back.
//
// Reject problems travel inside the system as one flattened number:
//   0..7   invoke problems          ([1] 0..7)
//   8..10  return-result problems   ([2] 0..2)
//   11..15 return-error problems    ([3] 0..4)
// General problems ([0]) are written by rose_reject_p only.
#pragma once

#include "pmi/Asn1Value.h"
#include "pmi/Message.h"

// Flattened reject problems.
enum RoseProblem : long {
    ROSE_DUPLICATE_INVOCATION = 0,
    ROSE_UNRECOGNIZED_OPERATION = 1,
    ROSE_MISTYPED_ARGUMENT = 2,
    ROSE_RESOURCE_LIMITATION = 3,
    ROSE_INITIATOR_RELEASING = 4,
    ROSE_UNRECOGNIZED_LINKED_ID = 5,
    ROSE_LINKED_RESPONSE_UNEXPECTED = 6,
    ROSE_UNEXPECTED_CHILD_OPERATION = 7,
    ROSE_RR_UNRECOGNIZED_INVOCATION = 8,
    ROSE_RESULT_RESPONSE_UNEXPECTED = 9,
    ROSE_MISTYPED_RESULT = 10,
    ROSE_RE_UNRECOGNIZED_INVOCATION = 11,
    ROSE_ERROR_RESPONSE_UNEXPECTED = 12,
    ROSE_UNRECOGNIZED_ERROR = 13,
    ROSE_UNEXPECTED_ERROR = 14,
    ROSE_MISTYPED_PARAMETER = 15,
};

// General problems.
enum RoseGeneralProblem : long {
    ROSE_UNRECOGNIZED_APDU = 0,
    ROSE_MISTYPED_APDU = 1,
    ROSE_BADLY_STRUCTURED_APDU = 2,
};

// Answers "which request is pending under this invoke identifier?" for a return result
// that carries no operation value. The key given by the decoders points to a long.
class Lookup {
  public:
    using Fn = MessType (*)(void* user, void* key, Lookup* self);
    Lookup() : fn(nullptr), user(nullptr) {}
    Lookup(Fn f, void* u) : fn(f), user(u) {}
    // The type of the pending request, or a value outside 0..6 when there is none.
    MessType exec(void* key) { return fn ? fn(user, key, this) : static_cast<MessType>(-1); }
    Fn fn;
    void* user;
};

// Encoders: each builds the APDU into its first argument and returns false on failure.
// Complaints are new messages (see complain in pmi/Cmip.h) the caller owns.
bool add_rose_invoke_req(Asn1Value& apdu, long op, const Asn1Value& arg, long invoke_id, Message* m,
                         Message*& complaint, bool linked);
bool rose_result_req(Asn1Value& apdu, long op, const Asn1Value& result, Message* m,
                     Message*& complaint);
bool rose_error_req(Asn1Value& apdu, long code, const Asn1Value& param, Message* m,
                    Message*& complaint);
bool rose_reject_u_req(long problem, long invoke_id, long unused, Asn1Value& apdu);
bool rose_reject_p(long problem, bool id_known, long invoke_id, Asn1Value& apdu);

// Decoders of an APDU tagged [1]..[4]: true with a new message (none for an ignored
// reject), or false with a reject APDU built into `reject`.
bool rose_decode_invoke_apdu(const Asn1Value& apdu, Message*& m, Asn1Value& reject);
bool rose_decode_result_apdu(const Asn1Value& apdu, Message*& m, Asn1Value& reject, Lookup& lk);
bool rose_decode_error_apdu(const Asn1Value& apdu, Message*& m, Asn1Value& reject);
bool rose_decode_reject_apdu(const Asn1Value& apdu, Message*& m);

// Second-level selection inside linked replies and argument errors.
bool parse_linked_op_apdu(Message*& m, Asn1Value& reject, const Asn1Value& arg, long invoke_id,
                          long linked_id);
bool parse_action_error_apdu(Message*& m, Asn1Value& reject, const Asn1Value& arg, long invoke_id,
                             long linked_id);
bool parse_no_such_argument_apdu(Message*& m, Asn1Value& reject, const Asn1Value& param,
                                 long invoke_id);
bool parse_invalid_argument_apdu(Message*& m, Asn1Value& reject, const Asn1Value& param,
                                 long invoke_id);
