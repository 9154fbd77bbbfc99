// Fuzz target: the CMIS port's association library with the whole stack above the
// socket (presentation, ACSE, ROSE and CMIP), fed the PDUs of one incoming connection by
// a stand-in transport whose sends start failing at a step the input chooses. A failed
// send reports the connection's end the way the socket transport does: from a posted
// callback, once the request that found it has returned. The host answers requests
// when the input says so, with plain or linked replies.
//
// Input: octet 0 the send that fails first (0: none); octet 1 flags (1 the peer is not
// on the allow-list, 2 the host answers after each PDU, 4 with linked replies, 8 the
// connection is reset at the end rather than closed); then BER-framed PDUs.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "Mpa.h"
#include "pmi/PMIException.h"
#include "pmi/Presentation.h"
#include "pmi/Scheduler.h"
#include "stack_private.h"

namespace {

// The transport's upper half without a socket.
class FailingTcp : public Lpp_TCP_Connection {
  public:
    FailingTcp(bool* alive, int fail_at)
        : Lpp_TCP_Connection(nullptr, nullptr), alive_(alive), fail_at_(fail_at) {
        *alive_ = true;
    }
    ~FailingTcp() override {
        *alive_ = false;
        purge_callback_data(this);
    }
    bool tcp_send(DataUnit&, bool, bool, long, TCP_TimeoutAction) override {
        if (failed_) return false;
        if (fail_at_ > 0 && ++sends_ >= fail_at_) {
            failed_ = true;
            post_callback(Callback(&FailingTcp::report, this), nullptr);
            return false;
        }
        return true;
    }
    bool tcp_allocate(unsigned long) override { return true; }
    bool tcp_close(bool release) override {
        if (release) {
            delete this;
            return true;
        }
        post_callback(Callback(&FailingTcp::closed, this), nullptr);
        return true;
    }
    bool tcp_abort() override { return tcp_terminate(TCP_LOCAL_ABORT); }

  private:
    static void report(void* t, void*) { static_cast<FailingTcp*>(t)->tcp_terminate(TCP_RESET); }
    static void closed(void* t, void*) { static_cast<FailingTcp*>(t)->tcp_terminate(TCP_CLOSED); }

    bool* alive_;
    int fail_at_;
    int sends_ = 0;
    bool failed_ = false;
};

// The host: keeps the requests it is handed and answers them when told.
class HostSap : public MessageSAP {
  public:
    struct Held {
        MessagePtr m;
        Callback cb;
    };
    bool send(Message* m, long) override {
        MessagePtr taken(m);  // what the host is told needs no answer
        return true;
    }
    bool send(Message* m, const Callback& cb, long) override {
        held.push_back({MessagePtr(m), cb});
        return true;
    }
    bool receive_request(Message*&) override { return false; }
    bool receive_response(ResponseHandle, Message*& m) override {
        if (replies.empty()) return false;
        m = replies.front().release();
        replies.pop_front();
        return true;
    }
    void cancel_callback(long id) override {
        std::erase_if(held, [id](const Held& h) { return h.m->id == id; });
    }
    void cancel_callback(const Callback& cb) override {
        std::erase_if(held, [&cb](const Held& h) { return h.cb == cb; });
    }
    // Answers every held request (a reply of the matching type; linked ones first).
    void answer(bool linked) {
        while (!held.empty()) {
            Held h = std::move(held.front());
            held.erase(held.begin());
            int t = static_cast<int>(h.m->type());
            if (t >= 0 && t <= 6) {
                for (int i = 0; i < (linked ? 2 : 0); ++i)
                    replies.push_back(reply(h.m.get(), t, true));
                replies.push_back(reply(h.m.get(), t, false));
            }
            h.m.reset();
            h.cb.exec(nullptr);
            clear_replies();
        }
    }
    void clear() {
        held.clear();
        clear_replies();
    }

  private:
    static MessagePtr reply(const Message* req, int t, bool linked) {
        MessagePtr r(Message::new_message(static_cast<MessType>(t + 7)));
        r->id = req->id;
        r->src = req->dst;
        r->dst = req->src;
        static_cast<ResMess*>(r.get())->linked = linked;
        return r;
    }
    void clear_replies() { replies.clear(); }

    std::vector<Held> held;
    std::deque<MessagePtr> replies;
};

struct World {
    World() {
        new_lower_pconn[2] = new_lpp_p_connection;
        nl_acse_init();
        mpa_load_settings();
        mpa_sap = &host;
        sap = new MPA_SAP(DataUnit());  // incoming connections find this one
    }
    HostSap host;
    MPA_SAP* sap;
};

World& world() {
    static World* w = new World;
    return *w;
}

// Runs what the stack posted (failure reports, reaps, later sends) and lets the host
// answer when the input says so.
void pump(World& w, bool answer, bool linked) {
    for (int i = 0; i < 3; ++i) dispatch_recursive(0);
    if (answer) {
        w.host.answer(linked);
        for (int i = 0; i < 3; ++i) dispatch_recursive(0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    VXMutexLock lock(stack_lock());
    World& w = world();
    int fail_at = data[0];
    unsigned flags = data[1];
    std::vector<DataUnit> pdus;
    size_t off = 2;
    while (off < size && pdus.size() < 64) {
        size_t len = 0;
        if (ber_frame(data + off, size - off, 1u << 20, len) != 1) break;
        pdus.push_back(
            DataUnit(static_cast<unsigned long>(len), const_cast<unsigned char*>(data + off))
                .copy());
        off += len;
    }
    if (pdus.empty()) return 0;

    bool alive = false;
    auto* t = new FailingTcp(&alive, fail_at);
    in_addr_t from = (flags & 1) ? inet_addr("192.0.2.1") : htonl(INADDR_LOOPBACK);
    t->tcp_passive_open_success(from, 40000);
    bool answer = flags & 2, linked = flags & 4;
    for (const DataUnit& p : pdus) {
        if (!alive) break;
        DataUnit copy = p;
        t->tcp_deliver(copy, false);
        pump(w, answer, linked);
    }
    if (alive) {
        if (flags & 8)
            t->tcp_terminate(TCP_RESET);
        else
            t->tcp_closing();
    }
    pump(w, answer, linked);
    // Whatever the input left behind goes, so that inputs do not pile up.
    while (MPA_Association* a = MPA_Association::aa_list.fiq()) delete a;
    pump(w, false, false);
    w.host.clear();
    return 0;
}
