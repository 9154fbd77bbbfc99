// A service access point for tests of the request engine: it records every message sent
// on it as "<type>[L]#<id>" (L for a linked reply) and keeps the messages, can refuse a
// send or throw as a SAP without peer does, queues requests for the engine to take and
// answers response handles from a script.
//
//   RecordingSap sap;
//   sap.incoming.push_back(request);      // taken by receive_request
//   oam_receive_msgs(&sap, nullptr);
//   EXPECT_EQ(sap.joined(), "8#5");
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "pmi/MessageSAP.h"
#include "pmi/PMIException.h"

class RecordingSap : public MessageSAP {
  public:
    enum Mode { TAKE, REFUSE, GONE };
    ~RecordingSap() override {
        for (Message* m : kept) Message::delete_message(m);
        for (Message* m : incoming) Message::delete_message(m);
        for (auto& [h, m] : responses) Message::delete_message(m);
    }

    bool send(Message* m, long) override {
        if (mode == GONE) throw new NoSuchX("The service access point has no peer");
        if (mode == REFUSE) return false;
        sent.push_back(describe(m));
        kept.push_back(m);
        return true;
    }
    bool send(Message* m, const Callback&, long block) override { return send(m, block); }
    bool receive_request(Message*& m) override {
        if (incoming.empty()) return false;
        m = incoming.front();
        incoming.pop_front();
        return true;
    }
    // The scripted response of a handle, taken once.
    bool receive_response(ResponseHandle h, Message*& m) override {
        auto it = responses.find(h);
        if (it == responses.end()) return false;
        m = it->second;
        responses.erase(it);
        return true;
    }
    void cancel_callback(long id) override { cancelled.push_back(id); }
    void cancel_callback(const Callback&) override {}

    static std::string describe(const Message* m) {
        std::string s = std::to_string(static_cast<int>(m->type()));
        if (!m->is_request() && static_cast<const ResMess*>(m)->linked) s += "L";
        return s + "#" + std::to_string(m->id);
    }
    std::string joined() const {
        std::string s;
        for (const auto& e : sent) s += (s.empty() ? "" : " ") + e;
        return s;
    }
    void clear() {
        sent.clear();
        for (Message* m : kept) Message::delete_message(m);
        kept.clear();
    }

    Mode mode = TAKE;
    std::vector<std::string> sent;
    std::vector<Message*> kept;  // the messages sent, in order (owned)
    std::deque<Message*> incoming;
    std::map<ResponseHandle, Message*> responses;
    std::vector<long> cancelled;
};
