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

#include <arpa/inet.h>
#include <netinet/in.h>

#include "Mpa.h"
#include "cmis_manager_test_support.h"
#include "pmi/PAddr.h"
#include "creatable_class.h"
#include "host_model.h"
#include "pmi/PMIException.h"
#include "stack_test_support.h"
#include "stored_host.h"

namespace hosttest {

// The engine host as a child process with a page-file directory of its own; the
// process ends (and the directory goes) with this object.
class HostProcess {
  public:
    HostProcess() = default;
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;
    ~HostProcess() { stop(); }

    // Starts `program` with the extra arguments and waits (bounded) for its port. The
    // directory (page files in its DBM folder; the host's VX_RUNTIME unless this process
    // names one) is made on the first start and kept by later ones, so a host started
    // again finds its stores.
    bool start(const std::string& program, const std::vector<std::string>& args = {}) {
        if (dir_.empty()) {
            // Under TMPDIR when it is set: benchmarks put their stores on the disk measured.
            const char* tmp = std::getenv("TMPDIR");
            std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vx_engine_host_XXXXXX";
            if (!mkdtemp(tmpl.data())) return false;
            dir_ = tmpl;
        }
        buf_.clear();
        stored = -1;
        stored_from.clear();
        debug_port = 0;
        steps.clear();
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
        std::vector<std::string> argv = wrapper;
        for (const std::string& a :
             {program, std::string("-data"), dir_ + "/DBM", std::string("-watch")})
            argv.push_back(a);
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = fork();
        if (pid_ == 0) {
            setenv("VX_MPA_LISTEN_ADDRESS", "127.0.0.1", 0);  // loopback only
            setenv("VX_RUNTIME", dir_.c_str(), 0);
            dup2(in[0], 0);
            dup2(out[1], 1);
            to_error_log();
            std::vector<char*> av;
            for (std::string& a : argv) av.push_back(a.data());
            av.push_back(nullptr);
            execvp(av[0], av.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (pid_ > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_line(line, left)) return false;
            if (line.rfind("STORED ", 0) == 0) {
                stored = std::stol(line.substr(7));
                size_t sp = line.find(' ', 7);
                stored_from = sp == std::string::npos ? "" : line.substr(sp + 1);
            }
            if (line.rfind("DEBUG ", 0) == 0)
                debug_port = static_cast<unsigned short>(std::stoi(line.substr(6)));
            if (line.rfind("STEP ", 0) == 0) steps.push_back(line.substr(5));
            if (line.rfind("PORT ", 0) == 0) break;
        }
        if (pid_ < 0) return false;
        port = static_cast<unsigned short>(std::stoi(line.substr(5)));
        return port != 0;
    }

    // Kills the host at once (SIGKILL) and keeps its directory.
    void kill_now() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
        to_ = from_ = -1;
        port = 0;
    }

    // What the stores of the directory hold (`program` -dump), or "" with `ok` false when
    // the program fails or takes longer than the bound.
    std::string dump(const std::string& program, bool& ok) const {
        ok = false;
        int out[2];
        if (dir_.empty() || pipe2(out, O_CLOEXEC) != 0) return "";
        pid_t pid = fork();
        if (pid == 0) {
            setenv("VX_RUNTIME", dir_.c_str(), 0);
            dup2(out[1], 1);
            to_error_log();
            std::string data = dir_ + "/DBM";
            execl(program.c_str(), program.c_str(), "-data", data.c_str(), "-dump",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool eof = false;
        while (pid > 0 && !eof && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char b[4096];
            ssize_t n = read(out[0], b, sizeof b);
            if (n <= 0)
                eof = true;
            else
                text.append(b, static_cast<size_t>(n));
        }
        close(out[0]);
        if (pid < 0) return "";
        if (!eof) kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ok = eof && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return text;
    }

    const std::string& dir() const { return dir_; }
    pid_t pid() const { return pid_; }

    // With log_errors set before a start, the standard error of the host (and of its
    // dumps) goes to a file in its directory: its error log, read by errors().
    bool log_errors = false;
    std::string errors() const {
        std::string text;
        FILE* f = std::fopen((dir_ + "/errors.log").c_str(), "r");
        if (!f) return text;
        char b[4096];
        for (size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) text.append(b, n);
        std::fclose(f);
        return text;
    }

    // Ends the host: its standard input closes, then it is killed when it lingers. The
    // directory goes unless `keep_dir` (a host started again finds its stores).
    void stop(bool keep_dir = false) {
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
        if (!dir_.empty() && !keep_dir) {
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
    // The same port under presentation selector `i`: each selector is an association of
    // its own.
    Address address(int i) const {
        std::string sel = std::to_string(i);  // the selector's bytes, kept while used
        DataUnit out, psel(sel.c_str()), ssel;
        unsigned long ip = htonl(INADDR_LOOPBACK);
        unsigned short p = port;
        make_up_paddr(out, psel, ssel, &ip, &p);
        return Address(Address::PRIM, 2, out);
    }

    unsigned short port = 0;
    long stored = -1;
    // How they were found: "listed" (the system's children rows) or "walked" (every
    // instance record read).
    std::string stored_from;
    unsigned short debug_port = 0;   // with -debug
    std::vector<std::string> steps;  // with -steps: "<level> <name>" of each step run
    // A command that runs the host (for example {"taskset", "-c", "3"}); empty: none.
    std::vector<std::string> wrapper;  // objects rebuilt at start-up (-stored), else -1

  private:
    // In the child: standard error to the error log, when asked for.
    void to_error_log() const {
        if (!log_errors) return;
        int fd = open((dir_ + "/errors.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) dup2(fd, 2);
    }

    bool read_line(std::string& line, std::chrono::milliseconds bound) {
        return stacktest::read_line(from_, buf_, line, bound);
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

// The distinguished name [2] of a host object: the system (systemId, the GraphicString
// "sys"), then the names below it.
inline Asn1Value host_dn(const std::vector<std::string>& below_system) {
    Asn1Value sys, id, name;
    id.encode_oid(TAG_OID, Oid(kSystemIdAttr));
    name.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>("sys"), 3);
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

// A confirmed M-CANCEL-GET of the get that travelled with identifier `get_id`.
inline CancelGetReq* cancel_get_req(int32_t get_id) {
    auto* c = static_cast<CancelGetReq*>(Message::new_message(MessType::CancelGetReq));
    c->mode = CONFIRMED;
    c->get_id = get_id;
    return c;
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

// --- requests on the stored objects (-stored) ------------------------------------------

// An AVA of the performance classes' naming attribute.
inline Asn1Value perf_ava(const std::string& name) {
    Asn1Value a, id, v;
    id.encode_oid(TAG_OID, Oid(kPerfIdAttr));
    v.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(name.data()), name.size());
    a.start_construct(TAG_SEQ, 0);
    a.add_component(id);
    a.add_component(v);
    return a;
}

// The distinguished name of a stored object: the system, then the names below it.
inline Asn1Value perf_dn(const std::vector<std::string>& below_system) {
    Asn1Value dn = host_dn({});
    for (const std::string& n : below_system) dn.add_component(OamTree::rdn({perf_ava(n)}));
    return dn;
}

inline Asn1Value perf_text(const std::string& text) {
    Asn1Value v;
    v.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return v;
}

// An M-CREATE of a persistent object named by `path`; with `auto_named`, `path` names the
// superior and the class names the new object. `single` (when not null) is the value of
// the single attribute.
inline CreateReq* perf_create(const std::vector<std::string>& path, const char* single,
                              bool auto_named = false, const char* cls = kPerfPersistentClass) {
    auto* c = static_cast<CreateReq*>(Message::new_message(MessType::CreateReq));
    c->mode = CONFIRMED;
    c->oc = oid_value(TAG_CONT(0), cls);
    if (auto_named)
        c->superior_oi = perf_dn(path);
    else
        c->oi = perf_dn(path);
    if (single) {
        Asn1Value a;
        a.start_construct(TAG_SEQ, 0);
        a.add_component(oid_value(TAG_CONT(0), kPerfSingleAttr));
        a.add_component(perf_text(single));
        c->attr_list.start_construct(TAG_CONT(7), 0);
        c->attr_list.add_component(a);
    }
    return c;
}

inline GetReq* perf_get(const std::vector<std::string>& path, MessScope scope = MessScope()) {
    auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
    g->mode = CONFIRMED;
    g->oc = oid_value(TAG_CONT(0), path.empty() ? kSystemClass : kPerfPersistentClass);
    g->oi = perf_dn(path);
    g->scope = scope;
    g->attr_id_list.start_construct(TAG_CONT(12), 0);
    g->attr_id_list.add_component(oid_value(TAG_CONT(0), kPerfSingleAttr));
    return g;
}

// Replaces the single attribute's value.
inline SetReq* perf_set(const std::vector<std::string>& path, const std::string& single) {
    auto* s = static_cast<SetReq*>(Message::new_message(MessType::SetReq));
    s->mode = CONFIRMED;
    s->oc = oid_value(TAG_CONT(0), kPerfPersistentClass);
    s->oi = perf_dn(path);
    Asn1Value item, op;
    op.encode_enum(TAG_CONT(2), 0);
    item.start_construct(TAG_SEQ, 0);
    item.add_component(op);
    item.add_component(oid_value(TAG_CONT(0), kPerfSingleAttr));
    item.add_component(perf_text(single));
    s->mod_list.start_construct(TAG_CONT(12), 0);
    s->mod_list.add_component(item);
    return s;
}

inline ActionReq* perf_action(const std::vector<std::string>& path, const std::string& arg) {
    auto* a = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
    a->mode = CONFIRMED;
    a->oc = oid_value(TAG_CONT(0), kPerfPersistentClass);
    a->oi = perf_dn(path);
    a->action_type = oid_value(TAG_CONT(2), kPerfAction);
    a->action_info = perf_text(arg);
    return a;
}

inline DeleteReq* perf_delete(const std::vector<std::string>& path) {
    auto* d = static_cast<DeleteReq*>(Message::new_message(MessType::DeleteReq));
    d->mode = CONFIRMED;
    d->oc = oid_value(TAG_CONT(0), kPerfPersistentClass);
    d->oi = perf_dn(path);
    return d;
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
    } known[] = {{kTestNameAttr, "name"},
                 {kHostCountAttr, "count"},
                 {kHostLabelAttr, "label"},
                 {kHostSecretAttr, "secret"},
                 {kHostSlowAttr, "slow"},
                 {kSystemIdAttr, "systemId"},
                 {kHostTagsAttr, "tags"},
                 {kCrName, "crname"},
                 {kCrReq, "req"},
                 {kCrReq2, "req2"},
                 {kPerfIdAttr, "vxPerfID"},
                 {kPerfSingleAttr, "single"},
                 {kPerfMultiAttr, "multi"},
                 {"2.9.3.2.7.65", "objectClass"},
                 {"2.9.3.2.7.63", "nameBinding"},
                 {"2.9.3.2.7.66", "packages"},
                 {"2.9.3.2.7.50", "allomorphs"}};
    for (const Known& k : known)
        if (std::strcmp(dotted, k.oid) == 0) return k.name;
    return dotted;
}

// Integers in decimal, strings as they stand, object identifiers dotted (also the
// globalForm [0] of an object class).
inline std::string value_text(const Asn1Value& v) {
    long n = 0;
    DataUnit d;
    Oid o;
    char dotted[256];
    if (v.tag() == TAG_INT && v.decode_int(n)) return std::to_string(n);
    if ((v.tag() == TAG_UNIV(4) || v.tag() == TAG_GRAPHSTR) && v.decode_octets(d)) {
        const unsigned char* p = d;
        return p ? std::string(reinterpret_cast<const char*>(p), d.size()) : "";
    }
    if ((v.tag() == TAG_OID || v.tag() == TAG_CONT(0)) && !v.constructed() && v.decode_oid(o) &&
        o.format(dotted, sizeof dotted))
        return dotted;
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

// This process's CMIS port as a manager (cmis_manager_test_support.h) with the replies
// described as above: sends requests to a host and collects their replies.
class Manager {
  public:
    using Exchange = cmistest::Exchange;

    static Manager& get() {
        static Manager* m = new Manager();
        return *m;
    }
    bool ok() const { return shared().ok(); }
    // Replies recorded by their type alone ("<type text>[ L]"): benchmarks measure the
    // host, not the printing of its replies.
    void set_brief(bool on) { shared().set_brief(on); }

    // Sends the request (taken over); the exchange fills as replies come.
    Exchange* send(const Address& to, Message* request) { return shared().send(to, request); }
    // Sends and waits (bounded) for the final reply.
    Exchange exchange(const Address& to, Message* request,
                      std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        return shared().take(shared().exchange(to, request, bound));
    }
    static bool wait_final(Exchange& x, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        return cmistest::Manager::wait_final(x, bound);
    }

  private:
    Manager() { shared().describe_with(&describe); }
    static cmistest::Manager& shared() { return cmistest::Manager::get(); }
};

inline std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& e : v) s += (s.empty() ? "" : " | ") + e;
    return s;
}

}  // namespace hosttest
