// The answer of an action check, handed to the check's Callback as a CheckData*.
#pragma once

#include "pmi/Asn1Value.h"

class Message;

struct CheckData {
    // 1 passed (the perform step follows); 2 the check has answered the action, `value`
    // being the reply information; any other value refused (3 as a rule), answered with
    // `reply` when there is one.
    int status = 0;
    // The refusal's reply. The Callback takes it by setting the pointer to null; what
    // is left there is deleted by the secretary that made it once the Callback returns.
    Message* reply = nullptr;
    Asn1Value value;
};
