// Support of the tests and benchmarks that reach the engine host from outside: the host
// as a child process, a manager on this process's own CMIS port (libvxmpa), request
// builders for the host's objects and a one-line description of each reply.
//
//   hosttest::HostProcess host;
//   ASSERT_TRUE(host.start(VX_TEST_BIN_DIR "/vx_engine_host"));
//   hosttest::Manager& mgr = hosttest::Manager::get();
//   auto r = mgr.exchange(host.address(), hosttest::get_req({"a"}, {kHostCountAttr}));
//   // r.replies: {"get_result sys/a count=1"}
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Mpa.h"
#include "creatable_class.h"
#include "host_model.h"
#include "pmi/PMIException.h"
#include "stack_test_support.h"

namespace hosttest {

// The engine host as a child process with a page-file directory of its own; the
// process ends (and the directory goes) with this object.
class HostProcess {
  public:
    HostProcess() = default;
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;
    ~HostProcess() { stop(); }

    // Starts `program` with the extra arguments and waits (bounded) for its port.
    bool start(const std::string& program, const std::vector<std::string>& args = {}) {
        char tmpl[] = "/tmp/vx_engine_host_XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        dir_ = tmpl;
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
        std::vector<std::string> argv = {program, "-data", dir_ + "/DBM", "-watch"};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = fork();
        if (pid_ == 0) {
            setenv("VX_MPA_LISTEN_ADDRESS", "127.0.0.1", 0);  // loopback only
            dup2(in[0], 0);
            dup2(out[1], 1);
            std::vector<char*> av;
            for (std::string& a : argv) av.push_back(a.data());
            av.push_back(nullptr);
            execv(program.c_str(), av.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        std::string line;
        if (pid_ < 0 || !read_line(line, std::chrono::seconds(60)) || line.rfind("PORT ", 0) != 0)
            return false;
        port = static_cast<unsigned short>(std::stoi(line.substr(5)));
        return port != 0;
    }

    // Ends the host: its standard input closes, then it is killed when it lingers.
    void stop() {
        if (to_ >= 0) close(to_);
        to_ = -1;
        if (pid_ > 0) {
            int status = 0;
            bool gone = false;
            for (int i = 0; i < 100 && !gone; ++i) {
                gone = waitpid(pid_, &status, WNOHANG) == pid_;
                if (!gone) poll(nullptr, 0, 20);
            }
            if (!gone) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                std::fprintf(stderr, "vx_engine_host ended with status %#x\n", status);
            }
            pid_ = -1;
        }
        if (from_ >= 0) close(from_);
        from_ = -1;
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
            dir_.clear();
        }
    }

    // The next line the host printed after its port (host_events.h); false when none
    // came within `bound`.
    bool next_line(std::string& line, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        return read_line(line, bound);
    }

    // Where managers send requests: the host's CMIS port on the loopback address.
    Address address() const { return Address(Address::PRIM, 2, stacktest::loopback_paddr(port)); }

    unsigned short port = 0;

  private:
    bool read_line(std::string& line, std::chrono::milliseconds bound) {
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            size_t nl = buf_.find('\n');
            if (nl != std::string::npos) {
                line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return true;
            }
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char b[256];
            ssize_t n = read(from_, b, sizeof b);
            if (n <= 0) return false;
            buf_.append(b, static_cast<size_t>(n));
        }
        return false;
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string dir_, buf_;
};

// --- requests -----------------------------------------------------------------------

inline Asn1Value oid_value(const Asn1Tag& tag, const char* dotted) {
    Asn1Value v;
    v.encode_oid(tag, Oid(dotted));
    return v;
}

// The distinguished name [2] of a host object: the system, then the names below it.
inline Asn1Value host_dn(const std::vector<std::string>& below_system) {
    Asn1Value sys, id, name;
    id.encode_oid(TAG_OID, Oid(kSystemIdAttr));
    name.encode_octets(TAG_UNIV(4), reinterpret_cast<const unsigned char*>("sys"), 3);
    sys.start_construct(TAG_SEQ, 0);
    sys.add_component(id);
    sys.add_component(name);
    Asn1Value dn;
    dn.start_construct(TAG_CONT(2), 0);
    dn.add_component(OamTree::rdn({sys}));
    for (const std::string& n : below_system)
        dn.add_component(OamTree::rdn({OamTree::name_ava(n)}));
    return dn;
}

// CMISFilter item equality [8] { [0] { attributeId [0], INTEGER } }.
inline Asn1Value filter_equal(const char* attr, long value) {
    Asn1Value v, ava, eq, item;
    v.encode_int(TAG_INT, value);
    ava.start_construct(TAG_CONT(0), 0);
    ava.add_component(oid_value(TAG_CONT(0), attr));
    ava.add_component(v);
    item.start_construct(TAG_CONT(8), 0);
    item.add_component(ava);
    return item;
}
// not [11] CMISFilter.
inline Asn1Value filter_not(const Asn1Value& f) {
    Asn1Value n;
    n.start_construct(TAG_CONT(11), 0);
    n.add_component(f);
    return n;
}

// An M-GET of the host object named by `below_system`; `attrs` empty asks for all.
inline GetReq* get_req(const std::vector<std::string>& below_system,
                       const std::vector<const char*>& attrs, MessScope scope = MessScope(),
                       const Asn1Value& filter = Asn1Value()) {
    auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
    g->mode = CONFIRMED;
    g->oc = oid_value(TAG_CONT(0), below_system.empty() ? kSystemClass : kTestClass);
    g->oi = host_dn(below_system);
    g->scope = scope;
    g->filter = filter;
    if (!attrs.empty()) {
        g->attr_id_list.start_construct(TAG_CONT(12), 0);
        for (const char* a : attrs) g->attr_id_list.add_component(oid_value(TAG_CONT(0), a));
    }
    return g;
}

// An M-ACTION "bump" with argument n on the host object.
inline ActionReq* bump_req(const std::vector<std::string>& below_system, long n) {
    auto* a = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
    a->mode = CONFIRMED;
    a->oc = oid_value(TAG_CONT(0), kTestClass);
    a->oi = host_dn(below_system);
    a->action_type = oid_value(TAG_CONT(2), kHostBumpAction);
    a->action_info.encode_int(TAG_INT, n);
    return a;
}

// --- replies ------------------------------------------------------------------------

inline std::string attr_name(const Asn1Value& id) {
    Oid o;
    if (!id.decode_oid(o)) return "?";
    char dotted[256];
    if (!o.format(dotted, sizeof dotted)) return "?";
    struct Known {
        const char* oid;
        const char* name;
    } known[] = {{kTestNameAttr, "name"},   {kHostCountAttr, "count"},
                 {kHostLabelAttr, "label"}, {kHostSecretAttr, "secret"},
                 {kHostSlowAttr, "slow"},   {kSystemIdAttr, "systemId"},
                 {kHostTagsAttr, "tags"},   {kCrName, "crname"},
                 {kCrReq, "req"},           {kCrReq2, "req2"}};
    for (const Known& k : known)
        if (std::strcmp(dotted, k.oid) == 0) return k.name;
    return dotted;
}

inline std::string value_text(const Asn1Value& v) {
    long n = 0;
    DataUnit d;
    if (v.tag() == TAG_INT && v.decode_int(n)) return std::to_string(n);
    if (v.tag() == TAG_UNIV(4) && v.decode_octets(d)) {
        const unsigned char* p = d;
        return p ? std::string(reinterpret_cast<const char*>(p), d.size()) : "";
    }
    if (v.tag() == TAG_SET) {  // "{1,2}", members in stored order
        std::string s;
        Asn1Value c;
        for (bool more = v.first_component(c); more && c; more = v.next_component(c, c))
            s += (s.empty() ? "" : ",") + value_text(c);
        return "{" + s + "}";
    }
    return "?";
}

// "sys/a/b" for a distinguished name of the host.
inline std::string dn_text(const Asn1Value& dn) {
    std::string s;
    Asn1Value rdn, ava, id, val;
    for (bool more = dn.first_component(rdn); more && rdn; more = dn.next_component(rdn, rdn)) {
        if (!rdn.first_component(ava) || !ava.first_component(id) || !ava.next_component(id, val))
            return s + "/?";
        s += (s.empty() ? "" : "/") + value_text(val);
    }
    return s;
}

// "<type text>[ L] <object> <attr>=<value> ... | E<status>:<attr>", with the object when
// the reply names one.
inline std::string describe(const Message* m) {
    std::string s = mess_type_text(static_cast<int>(m->type()));
    const auto* r = static_cast<const ResMess*>(m);
    if (r->linked) s += " L";
    if (r->oi) s += " " + dn_text(r->oi);
    Asn1Value list;
    if (m->type() == MessType::GetRes) list = static_cast<const GetRes*>(m)->attr_list;
    if (m->type() == MessType::GetListErr) list = static_cast<const GetListErr*>(m)->get_info_list;
    if (m->type() == MessType::SetRes) list = static_cast<const SetRes*>(m)->attr_list;
    if (m->type() == MessType::SetListErr) list = static_cast<const SetListErr*>(m)->set_info_list;
    if (m->type() == MessType::CreateRes) list = static_cast<const CreateRes*>(m)->attr_list;
    Asn1Value e;
    for (bool more = list && list.first_component(e); more && e; more = list.next_component(e, e)) {
        Asn1Value a, b;
        e.first_component(a);
        e.next_component(a, b);
        if (e.tag() == TAG_CONT(0)) {
            long st = -1;
            a.decode_enum(st);
            if (b.tag() == TAG_CONT(2)) e.next_component(b, b);  // a set error's operator
            s += " E" + std::to_string(st) + ":" + attr_name(b);
        } else {
            s += " " + attr_name(a) + "=" + value_text(b);
        }
    }
    if (m->type() == MessType::MissingAttrVal) {
        const Asn1Value& ids = static_cast<const MissingAttrVal*>(m)->attr_id_list;
        for (bool more = ids && ids.first_component(e); more && e; more = ids.next_component(e, e))
            s += " " + attr_name(e);
    }
    if (m->type() == MessType::ActionRes) {
        const auto* a = static_cast<const ActionRes*>(m);
        if (a->action_reply) s += " reply=" + value_text(a->action_reply);
    }
    return s;
}

// --- the manager --------------------------------------------------------------------

// This process's CMIS port as a manager: sends requests to a host and collects their
// replies. One per process (the port is process-wide).
class Manager {
  public:
    struct Exchange {
        int32_t id = 0;
        std::vector<std::string> replies;  // described
        bool ids_match = true;             // every reply carried the request's id
        bool final_seen = false;
    };

    static Manager& get() {
        static Manager* m = new Manager();
        return *m;
    }
    bool ok() const { return sap_ != nullptr; }

    // Sends the request (taken over); the exchange fills as replies come.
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
    // Sends and waits (bounded) for the final reply.
    Exchange exchange(const Address& to, Message* request,
                      std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        Exchange* x = send(to, request);
        wait_final(*x, bound);
        return *x;
    }
    static bool wait_final(Exchange& x,
                           std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        return stacktest::dispatch_until([&] { return x.final_seen; }, bound);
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
        auto* x = static_cast<Exchange*>(ctx);
        Message* taken = nullptr;
        while (get().sap_->receive_response(ResponseHandle(handle), taken) && taken) {
            MessagePtr m(taken);
            taken = nullptr;
            x->replies.push_back(describe(m.get()));
            if (m->id != x->id) x->ids_match = false;
            if (m->is_request() || !static_cast<ResMess*>(m.get())->linked) x->final_seen = true;
        }
    }

    MessageSAP* sap_ = nullptr;
    Address self_{Address::APP, 1, DataUnit("manager")};
    std::vector<std::unique_ptr<Exchange>> exchanges_;
};

inline std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& e : v) s += (s.empty() ? "" : " | ") + e;
    return s;
}

}  // namespace hosttest
