// The engine in this process behind a recording service access point: requests go in
// the way the CMIS port hands them over, replies are kept in the order they were sent.
// For the fuzz target and the benchmark.
//
//   InProcEngine& e = InProcEngine::get();   // start-up levels 2 and 3, objects
//   e.submit(request);                       // taken over
//   e.drain();                               // runs the engine until it is idle
//   e.sap.sent                               // the replies
#pragma once

#include <string>
#include <vector>

#include "engine_host.h"
#include "pmi/MessageSAP.h"

class RecordingMessageSap : public MessageSAP {
  public:
    bool send(Message* m, long) override {
        sent.push_back(m);
        return true;
    }
    bool send(Message* m, const Callback&, long block) override { return send(m, block); }
    bool receive_request(Message*&) override { return false; }
    bool receive_response(ResponseHandle, Message*&) override { return false; }
    void cancel_callback(long) override {}
    void cancel_callback(const Callback&) override {}
    void clear() {
        for (Message* m : sent) Message::delete_message(m);
        sent.clear();
    }
    ~RecordingMessageSap() override { clear(); }
    std::vector<Message*> sent;
};

class InProcEngine {
  public:
    // One per process: the start-up steps run once. `extra` more objects n0... under the
    // system (only the first call's count counts).
    static InProcEngine& get(long extra = 0);

    void submit(Message* request) { host_receive_req(request, sap); }
    // Runs posted work until none is left (bounded); true when the engine went idle.
    bool drain(int max_passes = 100000);

    RecordingMessageSap sap;
    OamTree* tree = nullptr;
    HostModel* model = nullptr;
    std::string failure;  // why the start-up failed; empty when it did not
};
