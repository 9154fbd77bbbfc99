// The far side of the application's SAP pair for the tests that talk to "the server":
// every request that arrives is handed to `answer`, and its reply, if any, goes back
// under the request's invocation id.
#pragma once

#include <functional>

#include "pmi/Message.h"
#include "pmi/MessageSAP.h"

struct HiFarSide {
    ApplMessageSAP near, far;
    std::function<Message*(Message*)> answer;

    HiFarSide() {
        near.set_peer(&far);
        far.request_cb = Callback(&on_request, this);
    }
    ~HiFarSide() { near.set_peer(nullptr); }
    HiFarSide(const HiFarSide&) = delete;
    HiFarSide& operator=(const HiFarSide&) = delete;

  private:
    static void on_request(void* d, void*) {
        auto* f = static_cast<HiFarSide*>(d);
        Message* m = nullptr;
        while (f->far.receive_request(m) && m) {
            if (Message* r = f->answer ? f->answer(m) : nullptr) {
                r->id = m->id;
                if (!f->far.send(r)) Message::delete_message(r);
            }
            Message::delete_message(m);
            m = nullptr;
        }
    }
};
