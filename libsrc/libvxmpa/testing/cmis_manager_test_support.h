// A manager for the tests and benchmarks that reach an agent's CMIS port from outside:
// this process's own CMIS port (libvxmpa), one per process, sending requests and keeping
// what comes back for each. A reply is kept whole, or as a line of text when the manager
// was given a way to describe replies (or asked for their types alone).
//
//   cmistest::Manager& mgr = cmistest::Manager::get();
//   cmistest::Exchange* x = mgr.exchange(port, get_request);   // bounded wait
//   // x->final_seen, x->messages (the replies), x->last(), x->type()
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Mpa.h"
#include "pmi/Message.h"
#include "pmi/MessageSAP.h"
#include "pmi/PMIException.h"
#include "stack_test_support.h"

namespace cmistest {

// One request and what came back for it, in order of arrival.
struct Exchange {
    int32_t id = 0;
    std::vector<MessagePtr> messages;  // the replies whole (a manager that keeps them)
    std::vector<std::string> replies;  // the replies as text (a manager that describes them)
    bool ids_match = true;             // every reply carried the request's id
    bool final_seen = false;
    const Message* last() const { return messages.empty() ? nullptr : messages.back().get(); }
    int type() const { return messages.empty() ? -1 : static_cast<int>(messages.back()->type()); }
};

class Manager {
  public:
    using Exchange = cmistest::Exchange;
    using Describe = std::string (*)(const Message*);

    static Manager& get() {
        static Manager* m = new Manager();
        return *m;
    }
    bool ok() const { return sap_ != nullptr; }

    // Replies kept as the text `describe` gives (null: whole), from the next reply on.
    void describe_with(Describe describe) { describe_ = describe; }
    // Replies kept as their type alone ("<type text>[ L]"): benchmarks measure the agent,
    // not the printing of its replies.
    void set_brief(bool on) { brief_ = on; }
    // The application name this manager's requests carry (before the first request).
    void set_name(const char* name) { self_ = Address(Address::APP, 1, DataUnit(name).copy()); }

    // Sends the request (taken over); the exchange fills as replies come and stays until
    // taken (a reply may still come for it).
    Exchange* send(const Address& to, Message* request) {
        MessagePtr m(request);
        auto* x = new Exchange();
        exchanges_.emplace_back(x);
        m->id = static_cast<int32_t>(sap_->new_id());
        m->src = self_;
        m->dst = to;
        x->id = m->id;
        bool confirmed = !m->is_request() || static_cast<ReqMess*>(m.get())->mode == CONFIRMED;
        if (!sap_->send(m.get(), confirmed ? Callback(&Manager::on_reply, x) : Callback())) {
            x->final_seen = true;
            x->replies.push_back("NOT SENT");
            return x;
        }
        m.release();
        return x;
    }
    Exchange* send(unsigned short port, Message* request) { return send(to_port(port), request); }

    // Sends and waits (bounded) for the final reply.
    Exchange* exchange(const Address& to, Message* request,
                       std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        Exchange* x = send(to, request);
        wait_final(*x, bound);
        return x;
    }
    Exchange* exchange(unsigned short port, Message* request,
                       std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        return exchange(to_port(port), request, bound);
    }
    static bool wait_final(Exchange& x, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        return stacktest::dispatch_until([&] { return x.final_seen; }, bound);
    }

    // Moves what the exchange holds out; a finished exchange is let go, an unfinished one
    // stays for the replies that may still come.
    Exchange take(Exchange* x) {
        Exchange done = std::move(*x);
        if (done.final_seen) forget(x);
        return done;
    }

    // The loopback address of a CMIS port.
    static Address to_port(unsigned short port) {
        return Address(Address::PRIM, 2, stacktest::loopback_paddr(port));
    }

  private:
    Manager() {
        PMIException frame;
        vx_mis_state = 1;
        setenv("VX_MPA_LISTEN_ADDRESS", "127.0.0.1", 0);
        init_mpa(0, &sap_);
        if (static_cast<ExceptionValue>(frame) != NoException || !mpa_listen_port()) sap_ = nullptr;
        frame.set(nullptr);
    }

    static void on_reply(void* ctx, void* handle) {
        Manager& self = get();
        auto* x = static_cast<Exchange*>(ctx);
        Message* taken = nullptr;
        while (self.sap_->receive_response(ResponseHandle(handle), taken) && taken) {
            MessagePtr m(taken);
            taken = nullptr;
            const bool final = m->is_request() || !static_cast<ResMess*>(m.get())->linked;
            if (m->id != x->id) x->ids_match = false;
            if (self.brief_) {
                std::string t = mess_type_text(static_cast<int>(m->type()));
                if (!final) t += " L";
                x->replies.push_back(std::move(t));
            } else if (self.describe_) {
                x->replies.push_back(self.describe_(m.get()));
            } else {
                x->messages.push_back(std::move(m));
            }
            if (final) x->final_seen = true;
        }
    }

    void forget(Exchange* x) {
        for (size_t i = exchanges_.size(); i-- > 0;)
            if (exchanges_[i].get() == x) {
                exchanges_[i] = std::move(exchanges_.back());
                exchanges_.pop_back();
                return;
            }
    }

    MessageSAP* sap_ = nullptr;
    Describe describe_ = nullptr;
    bool brief_ = false;
    Address self_{Address::APP, 1, DataUnit("manager")};
    std::vector<std::unique_ptr<Exchange>> exchanges_;
};

}  // namespace cmistest
