// Helpers of the stack tests (and of the port tests over the stack): bounded waiting on
// the scheduler, loopback addresses and sockets, a recording ACSE user.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pmi/Acse.h"
#include "pmi/Message.h"
#include "pmi/MessageSAP.h"
#include "pmi/PAddr.h"
#include "pmi/Scheduler.h"
#include "pmi/Timer.h"

namespace stacktest {

// Reads one line of a child's output from fd within bound; buf keeps what was read past
// it. False on end of output or when the bound passes.
inline bool read_line(int fd, std::string& buf, std::string& line, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        size_t nl = buf.find('\n');
        if (nl != std::string::npos) {
            line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char b[512];
        ssize_t n = read(fd, b, sizeof b);
        if (n <= 0) return false;
        buf.append(b, static_cast<size_t>(n));
    }
    return false;
}

inline void noop(void*, void*) {}

// Dispatches until pred holds or the bound passes; pred is asked once per pass.
inline bool dispatch_until(const std::function<bool()>& pred,
                           std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    static int token;
    auto deadline = std::chrono::steady_clock::now() + bound;
    post_timer(Timer(static_cast<long>(bound.count()), 0, &noop, &token));
    // The predicate runs once per pass and never again once it holds: it may act.
    bool held = pred();
    while (!held && std::chrono::steady_clock::now() < deadline) {
        dispatch_recursive(1);
        held = pred();
    }
    purge_timer_data(&token);
    return held;
}

inline std::string bytes_of(const Asn1Value& v) {
    DataUnit du = v;
    const unsigned char* p = du;
    return p ? std::string(reinterpret_cast<const char*>(p), du.size()) : std::string();
}

// The presentation address of 127.0.0.1 at the port.
inline DataUnit loopback_paddr(unsigned short port) {
    DataUnit out, psel, ssel;
    unsigned long ip = htonl(INADDR_LOOPBACK);
    make_up_paddr(out, psel, ssel, &ip, &port);
    return out;
}

// A socket connected to 127.0.0.1 at the port, or -1.
inline int connect_to(unsigned short port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A loopback port where nobody listens: bound but never listening, so connections to it
// are refused, and held until destroyed, so no other process can listen on it meanwhile.
class RefusingPort {
  public:
    RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~RefusingPort() {
        if (fd_ >= 0) close(fd_);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    unsigned short port() const { return port_; }

  private:
    int fd_;
    unsigned short port_ = 0;
};

inline Asn1Value oid(const char* dotted) {
    Asn1Value v;
    v.encode_oidstr(reinterpret_cast<const unsigned char*>(dotted), TAG_OID);
    return v;
}

// ACSE user information holding one EXTERNAL (direct-reference, single-ASN1-type).
inline Asn1Value user_info() {
    Asn1Value ui, ext, single;
    single.make_explicit_tagged(TAG_CONT(0), oid("1.2.3"), 0);
    ext.encode_ext(TAG_EXT, Oid("2.9.0.2.1"), 0, DataUnit(), single, 0);
    init_a_user_info(ui);
    add_a_user_info(ui, ext);
    return ui;
}

// The events an object under test heard of, in order; `m` also guards what the owner
// records beside them.
struct EventLog {
    void note(const std::string& e) {
        std::lock_guard<std::mutex> l(m);
        events.push_back(e);
    }
    bool saw(const std::string& e) {
        std::lock_guard<std::mutex> l(m);
        for (auto& x : events)
            if (x == e) return true;
        return false;
    }
    bool saw_prefix(const std::string& e) {
        std::lock_guard<std::mutex> l(m);
        for (auto& x : events)
            if (x.compare(0, e.size(), e) == 0) return true;
        return false;
    }
    size_t count(const std::string& e) {
        std::lock_guard<std::mutex> l(m);
        size_t n = 0;
        for (auto& x : events) n += x == e;
        return n;
    }

    std::mutex m;
    std::vector<std::string> events;
};

// An ACSE user that records what reaches it; as responder it accepts (or refuses) and
// echoes data.
class User : public ACSE_Association, public EventLog {
  public:
    User(A_SAP* sap, ConnectionCommon* c) : ACSE_Association(sap, c) {}

    bool a_associate_ind(const Asn1Value& acn, const Asn1Value&, const Asn1Value&, long, long,
                         const Asn1Value&, const Asn1Value&, long, long, unsigned long,
                         const Asn1Value& ui, const DataUnit&, const DataUnit&, Asn1Value&,
                         Asn1Value& ctx_res, const Asn1Value&, s_qos& qos, unsigned long, P_Mode,
                         unsigned short, long, bool, bool, bool, s_conn_id& cid) override {
        note("ind");
        last_ui = bytes_of(ui);
        Asn1Value none;
        return a_associate_res(acn, none, none, 0, 0, 0, ui, refuse ? 1 : 0, refuse ? 1 : 0,
                               DataUnit(), ctx_res, 0, qos, 0, 2, 0, false, false, cid);
    }
    bool a_associate_cnf(const Asn1Value&, const Asn1Value&, const Asn1Value&, long, long,
                         unsigned long, const Asn1Value& ui, A_AssocResult r, A_AssocResultSource s,
                         A_AssocDiag d, const DataUnit&, Asn1Value&, P_Result, s_qos&,
                         unsigned long, unsigned short, long, bool, bool, s_conn_id&) override {
        note("cnf:" + std::to_string(r) + "/" + std::to_string(s) + "/" + std::to_string(d));
        last_ui = bytes_of(ui);
        return true;
    }
    // Counted last: a test that waits on the count then reads the events, the data kept
    // and the echo, which are there by then.
    bool p_data_ind(Asn1Value& ud) override {
        if (record) {
            std::string b = bytes_of(ud);
            note("data:" + std::to_string(b.size()));
            {
                std::lock_guard<std::mutex> l(m);
                received.push_back(b);
                if (keep) kept.push_back(ud);
            }
            if (echo) p_data_req(ud);
        }
        data_count.fetch_add(1);
        return true;
    }
    bool a_release_ind(A_RelReqReason r, unsigned long, const Asn1Value&) override {
        note("rel_ind:" + std::to_string(r));
        return a_release_res(0, Asn1Value(), 0);
    }
    bool a_release_cnf(A_RelResReason r, unsigned long, const Asn1Value&,
                       P_ReleaseResult x) override {
        note("rel_cnf:" + std::to_string(r) + "/" + std::to_string(x));
        return true;
    }
    bool a_abort_ind(A_AssocResultSource s, const Asn1Value&) override {
        note("abort:" + std::to_string(s));
        return true;
    }
    bool a_p_abort_ind(P_ProvAbortReason) override {
        note("p_abort");
        return true;
    }

    std::vector<std::string> received;
    std::vector<Asn1Value> kept;  // the values themselves, held past delivery (with keep)
    bool keep = false;
    std::string last_ui;
    bool echo = true;
    bool refuse = false;
    bool record = true;  // keep events and data (off: count data only)
    std::atomic<size_t> data_count{0};
};

// A SAP whose associations are recording users; it keeps them for the test to inspect.
class Sap : public A_SAP {
  public:
    explicit Sap(const DataUnit& a) : A_SAP(a) {}
    ~Sap() override {
        VXMutexLock l(stack_lock());
        for (User* u : made) delete u;
    }
    ACSE_Association* alloc_upper_half(ConnectionCommon* c) override {
        auto* u = new User(this, c);
        u->refuse = refuse;
        u->echo = echo;
        u->record = record;
        std::lock_guard<std::mutex> l(m);
        made.push_back(u);
        return u;
    }
    User* last() {
        std::lock_guard<std::mutex> l(m);
        return made.empty() ? nullptr : made.back();
    }
    // Frees a user (and its association) made by this SAP.
    void release(User* u) {
        VXMutexLock l(stack_lock());
        {
            std::lock_guard<std::mutex> g(m);
            for (auto it = made.begin(); it != made.end(); ++it)
                if (*it == u) {
                    made.erase(it);
                    break;
                }
        }
        delete u;
    }
    std::mutex m;
    std::vector<User*> made;
    bool refuse = false;
    bool echo = true;
    bool record = true;
};

// Asks for an association from u's side to `called`, from this process's own address,
// with the CMIP application context and abstract syntax; fd gets what the request
// returns.
inline bool request_association(User* u, const DataUnit& called, const Asn1Value& ui, int& fd,
                                unsigned long p_req = 0, unsigned short s_req = 2) {
    Asn1Value ctx, none, dflt;
    u->init_context_def_list(ctx);
    u->add_context_def(ctx, 1, Oid("2.9.1.1.4"));
    DataUnit calling;
    get_lpp_addr(calling);
    s_qos q;
    s_conn_id cid;
    return u->a_associate_req(oid("2.9.0.0.2"), none, none, 0, 0, none, none, 0, 0, 0, ui, calling,
                              called, ctx, dflt, q, p_req, 2, s_req, 0, false, false, false, cid,
                              fd);
}

// A service access point that keeps every message sent on it, in order; nothing comes
// in on it.
class KeepingSap : public MessageSAP {
  public:
    bool send(Message* m, long) override {
        sent.emplace_back(m);
        return true;
    }
    bool send(Message* m, const Callback&, long) override { return send(m, 0); }
    bool receive_request(Message*&) override { return false; }
    bool receive_response(ResponseHandle, Message*&) override { return false; }
    void cancel_callback(long) override {}
    void cancel_callback(const Callback&) override {}
    std::vector<MessagePtr> sent;
};

}  // namespace stacktest
