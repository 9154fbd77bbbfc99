// Helpers of the stack tests: bounded waiting on the scheduler, a recording ACSE user.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pmi/Acse.h"
#include "pmi/Scheduler.h"
#include "pmi/Timer.h"

namespace stacktest {

inline void noop(void*, void*) {}

// Dispatches until pred holds or the bound passes.
inline bool dispatch_until(const std::function<bool()>& pred,
                           std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    static int token;
    auto deadline = std::chrono::steady_clock::now() + bound;
    post_timer(Timer(static_cast<long>(bound.count()), 0, &noop, &token));
    while (!pred() && std::chrono::steady_clock::now() < deadline) dispatch_recursive(1);
    purge_timer_data(&token);
    return pred();
}

inline std::string bytes_of(const Asn1Value& v) {
    DataUnit du = v;
    const unsigned char* p = du;
    return p ? std::string(reinterpret_cast<const char*>(p), du.size()) : std::string();
}

// An ACSE user that records what reaches it; as responder it accepts (or refuses) and
// echoes data.
class User : public ACSE_Association {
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
    bool p_data_ind(Asn1Value& ud) override {
        data_count.fetch_add(1);
        if (!record) return true;
        std::string b = bytes_of(ud);
        note("data:" + std::to_string(b.size()));
        {
            std::lock_guard<std::mutex> l(m);
            received.push_back(b);
        }
        if (echo) p_data_req(ud);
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
    std::vector<std::string> received;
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

}  // namespace stacktest
