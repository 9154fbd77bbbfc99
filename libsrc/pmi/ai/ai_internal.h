// What the application's association makes of the server's answer to its request.
#pragma once

#include <chrono>
#include <string>

#include "pmi/Acse.h"
#include "pmi/AiEnvelope.h"
#include "pmi/CmipAssociation.h"
#include "pmi/Scheduler.h"
#include "pmi/Timer.h"

// The outcome of an association confirmation: 0 with the acceptance in `accept`, or the
// error (an ErrorType) with its text. Result 0 without an acceptance is 13 (a peer that
// knows no envelope); a refusal by the server gives its AiRefuse (13 without one); a
// refusal by a provider is a transport failure (1). Never throws.
unsigned ai_reply_outcome(A_AssocResult result, A_AssocResultSource source, A_AssocDiag diag,
                          const Asn1Value& user_info, AiAccept& accept, std::string& text);

// Runs dispatch passes until `done` or the deadline (a timer ends a pass that would wait
// longer); true when done.
void ai_wake_up(void*, void*);
template <typename F>
bool ai_wait_until(std::chrono::steady_clock::time_point deadline, F done) {
    static int token;
    while (!done()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        Timer t(ms + 1, 0, ai_wake_up, &token);
        post_timer(t);
        dispatch_recursive(1);
        purge_timer(t);
    }
    return true;
}

// Ends an association: aborted when it is up, then freed (unless the abort freed it).
// Under the stack's lock.
inline void ai_end_association(CmipAssociation* a) {
    if (!a) return;
    if (a->state == 1) {
        std::shared_ptr<bool> alive = a->alive_token();
        try {
            a->a_abort_req(Asn1Value());
        } catch (ExceptionType* e) {
            delete e;
        }
        if (!*alive) return;
    }
    delete a;
}

// Answers a request of the SAP's user at once with a new message of type t (its id, the
// addresses exchanged); dropped when it cannot be made or sent.
inline void ai_answer_locally(MessageSAP* sap, MessType t, const Message& m) {
    MessagePtr n(Message::new_message(t));
    if (!n) return;
    n->id = m.id;
    n->src = m.dst;
    n->dst = m.src;
    try {
        if (sap->send(n.get(), MessageSAP::NO_BLOCK_LIMIT)) n.release();
    } catch (ExceptionType* e) {
        delete e;
    }
}
