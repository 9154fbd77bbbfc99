// The answer of an action check, and of a cancel asked by an M-CANCEL-GET: a status, a
// reply message or none, and a value. A check function calls its Callback once, now or
// later, with a pointer to one of these; the receiver owns `message`.
//
//   status 1  the check passed: the action is to be performed
//   status 2  done: the check has done the action and `value` is its reply information
//             (for a cancel: the matching gets, if any, were cancelled)
//   other     refused: `message` (when there is one) is the answer
#pragma once

#include <cstdint>

#include "pmi/Asn1Value.h"
#include "pmi/Message.h"

struct CheckData {
    int32_t status = 0;
    Message* message = nullptr;
    Asn1Value value;
};
