// What the stand-in's process tests share: child processes (the stand-in, vx_login, the
// engine host), a raw association request from a chosen source address, and a client on
// this process's own stack that speaks CMIP to the stand-in.
#pragma once

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "login_test_support.h"
#include "mis_access.h"
#include "mis_names.h"
#include "mis_store.h"
#include "pmi/AiEnvelope.h"
#include "pmi/Cmip.h"
#include "pmi/Presentation.h"
#include "stack_private.h"
#include "stack_test_support.h"

namespace mistest {

using logintest::TempDir;

// A child process: its environment (NAME=value, added to this one's), its standard output
// read line by line, its standard error to a file.
class Child {
  public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    // Starts and reads lines until one starts with `marker` (bounded; an empty marker
    // waits for nothing). `wrapper` runs the
    // program (for example setpriv ...).
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& marker, const std::string& err_path,
               const std::vector<std::string>& wrapper = {}) {
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        if (pipe2(in, O_CLOEXEC) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (e >= 0) dup2(e, 2);
            for (const std::string& kv : env) putenv(strdup(kv.c_str()));
            std::vector<std::string> all = wrapper;
            all.insert(all.end(), argv.begin(), argv.end());
            std::vector<char*> av;
            for (std::string& a : all) av.push_back(a.data());
            av.push_back(nullptr);
            execvp(av[0], av.data());
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        out_ = out[0];
        in_ = in[1];
        failure.clear();
        if (marker.empty()) return true;  // the caller waits in its own way
        std::string line;
        // A program under the address sanitizer on a busy machine may spend most of a
        // minute between two lines of its start-up.
        while (next_line(line, std::chrono::seconds(60))) {
            lines.push_back(line);
            if (line.rfind(marker, 0) == 0) return true;
        }
        // Its output may have ended with it: the end is seen here a moment before the
        // process has become a child that ended, so that moment is waited (bounded).
        const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (running() && std::chrono::steady_clock::now() < settle) poll(nullptr, 0, 10);
        failure = "no line \"" + marker + "\" within 60 s of the last one; " + state();
        return false;
    }
    // Whether the process runs (an ended one is not reaped: its status stays to be read).
    bool running() const {
        siginfo_t info{};
        return pid_ > 0 && waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }
    // Why a start waited in vain ("" after one that saw its marker): the line that never
    // came and the process's state then (see state()).
    std::string failure;

    // Whether the process runs or how it ended, its last lines of standard output and,
    // while it runs, where each of its threads waits (a stack from eu-stack): what a
    // server that never became ready is reported with.
    std::string state() {
        std::string s;
        siginfo_t info{};
        if (pid_ <= 0) {
            s = "not started";
        } else if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            s = "its state unknown";
        } else if (info.si_pid == 0) {
            s = "it still runs";
        } else if (info.si_code == CLD_EXITED) {
            s = "it ended with status " + std::to_string(info.si_status);
        } else {
            s = "it ended by signal " + std::to_string(info.si_status);
        }
        const size_t shown = lines.size() < 10 ? lines.size() : 10;
        if (shown == 0) s += "; nothing on its standard output";
        else s += "; its last lines:";
        for (size_t i = lines.size() - shown; i < lines.size(); ++i) s += "\n  " + lines[i];
        if (pid_ > 0 && info.si_pid == 0) s += "\nwhere it waits:\n" + stack_of(pid_);
        return s;
    }

    // The threads' stacks of process `pid` (eu-stack of the Debian package elfutils),
    // cut at 8,000 characters; or why there are none.
    static std::string stack_of(pid_t pid) {
        const std::string command = "timeout 30 eu-stack -p " + std::to_string(pid) + " 2>&1";
        FILE* p = popen(command.c_str(), "r");
        if (!p) return "(eu-stack did not run)";
        std::string out;
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
            if (out.size() < 8000) out.append(chunk, n);
        const int status = pclose(p);
        if (out.size() > 8000) out = out.substr(0, 8000) + "\n(cut)";
        if (out.empty()) out = "(eu-stack said nothing, status " + std::to_string(status) + ")";
        return out;
    }
    bool next_line(std::string& line, std::chrono::milliseconds bound) {
        return stacktest::read_line(out_, buf_, line, bound);
    }
    // Writes one line to the child's standard input.
    // One that has ended fails the write and leaves this process be: the test goes on to
    // report it and to stop the rest of its world.
    bool send_line(const std::string& line) {
        if (in_ < 0) return false;
        std::string l = line + "\n";
        sigset_t pipe_only, before;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
        const bool sent = write(in_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
        // The signal of a write to a closed pipe goes to the writing thread: taken here.
        if (!sent && errno == EPIPE && !sigismember(&before, SIGPIPE)) {
            const timespec now{0, 0};
            sigtimedwait(&pipe_only, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return sent;
    }
    // Reads lines (kept in `lines`) until one starts with `prefix`; that line, or "".
    std::string wait_line(const std::string& prefix, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + bound;
        std::string line;
        while (std::chrono::steady_clock::now() < deadline &&
               next_line(line, std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()))) {
            lines.push_back(line);
            if (line.rfind(prefix, 0) == 0) return line;
        }
        return "";
    }
    // The number after `prefix` in a line read so far; 0 when none.
    long number_after(const std::string& prefix) const {
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) return std::atol(l.c_str() + prefix.size());
        return 0;
    }
    // Stops the process (SIGSTOP), stopped when this returns; resume() lets it go on.
    bool pause() { return pause_.hold(pid_); }
    bool resume() { return pause_.release(pid_); }
    // Sends a signal and waits for the end (bounded by time: a server's orderly end takes
    // seconds on a loaded machine; then SIGKILL); the exit status.
    int stop(int sig = SIGTERM) {
        int status = -1;
        if (pid_ > 0) {
            kill(pid_, sig);
            pause_.ending(pid_);  // one paused ends too
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            bool gone = false;
            while (!gone && std::chrono::steady_clock::now() < deadline) {
                gone = waitpid(pid_, &status, WNOHANG) == pid_;
                if (!gone) poll(nullptr, 0, 20);
            }
            if (!gone) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
            pid_ = -1;
        }
        if (out_ >= 0) close(out_);
        if (in_ >= 0) close(in_);
        out_ = in_ = -1;
        return status;
    }
    // Waits (bounded) for the process to end by itself; its status, or -1.
    int wait_end(std::chrono::milliseconds bound) {
        auto deadline = std::chrono::steady_clock::now() + bound;
        int status = -1;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            poll(nullptr, 0, 20);
        }
        return -1;
    }
    pid_t pid() const { return pid_; }
    std::vector<std::string> lines;

  private:
    pid_t pid_ = -1;
    logintest::Pause pause_;
    int out_ = -1, in_ = -1;
    std::string buf_;
};

// A test application's command line: sends `line` and returns its answer, the first line
// that is not an event or a change ("EVENT ...", "CHANGED ...", kept in the lines with the
// answer); "" when none came in time.
inline std::string ask_app(Child& app, const std::string& line,
                           std::chrono::milliseconds bound = std::chrono::seconds(120)) {
    app.send_line(line);
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!app.next_line(got, left)) return "";
        app.lines.push_back(got);
        if (got.rfind("EVENT ", 0) != 0 && got.rfind("CHANGED ", 0) != 0) return got;
    }
    return "";
}

// Asks `probe` again until it holds or `bound` has passed, with `pause` between two asks
// (what another process does is seen here only by asking again); whether it held. The
// bound is a time, not a number of asks: a loaded machine gets as long as an idle one.
inline bool holds_within(const std::function<bool()>& probe, std::chrono::milliseconds bound,
                         std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (probe()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (pause.count() > 0) poll(nullptr, 0, static_cast<int>(pause.count()));
    }
}

// Asks `line` until the answer is `want` (what another process wrote reaches this one by
// events), bounded; the last answer.
inline std::string ask_until(Child& app, const std::string& line, const std::string& want) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        got = ask_app(app, line);
        if (got == want) break;
        poll(nullptr, 0, 50);
    } while (std::chrono::steady_clock::now() < deadline);
    return got;
}

inline std::string bin(const char* name) {
    return std::string(VX_TEST_BIN_DIR) + "/" + name;
}

// The whole content of a file ("" when it cannot be read).
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The DES crypt() text of a password with a two-character salt.
inline std::string des(const std::string& password, const char* salt) {
    crypt_data d{};
    const char* h = crypt_r(password.c_str(), salt, &d);
    return h ? h : "";
}

// A group of the access-control tree: its members and the applications it grants ("*":
// every application).
struct AccessGroup {
    std::string name;
    std::vector<std::string> members, applications;
};

// Writes a server data file whose access-control tree holds the users and groups (and
// nothing else); false with `why`.
inline bool write_access_tree(const std::string& path, const std::vector<std::string>& users,
                              const std::vector<AccessGroup>& groups, std::string& why) {
    using namespace mis;
    std::remove(path.c_str());
    System sys("seed");
    Store store(sys, path, false, "");
    install_access_tree(store, true);
    if (!store.boot(why)) return false;
    auto set_of = [](const std::vector<Asn1Value>& items) {
        Asn1Value s;
        s.start_construct(TAG_SET, 0);
        for (const Asn1Value& i : items) s.add_component(i);
        return s;
    };
    std::vector<Asn1Value> entries;
    for (const std::string& u : users) {
        Asn1Value e;
        e.start_construct(TAG_SEQ, 0);
        e.add_component(text_value(u));
        e.add_component(text_value(u));
        entries.push_back(e);
    }
    Object* list = const_cast<Object*>(store.find(access_name({{kAccessUserListIdAttr, "accessUserList"}})));
    list->put(Oid(kUserListSetAttr), set_of(entries));
    const ClassDef* gc = store.class_of(Oid(kAcGroupClass));
    for (const AccessGroup& g : groups) {
        Object& o = store.insert(access_name({{kVxNameAttr, "groupContainer"}, {kAcObjectNameAttr, g.name}}), *gc);
        for (const AttrDef& a : gc->attrs)
            if (a.dflt) o.put(Oid(a.id.c_str()), a.dflt);
        o.put(Oid(kAcObjectNameAttr), text_value(g.name));
        std::vector<Asn1Value> members, grants;
        for (const std::string& m : g.members) members.push_back(text_value(m));
        for (const std::string& app : g.applications) {
            Name n = app == "*" ? access_name({{kVxNameAttr, "applicationContainer"}})
                                : access_name({{kVxNameAttr, "applicationContainer"}, {kApplicationNameAttr, app}});
            Asn1Value dn;
            dn.start_construct(TAG_SEQ, 0);
            for (const Asn1Value& r : n.rdns) dn.add_component(r);
            grants.push_back(dn);
        }
        o.put(Oid(kGroupMemberListAttr), set_of(members));
        o.put(Oid(kApplAndFeatureListAttr), set_of(grants));
    }
    return store.save_now(why);
}

// The fixture users: DES hashes in a password file; the users and groups of the server's
// access-control tree in its data file "objects.ber".
// root is a super user of this host: a local login of root from a socket of root needs
// no password and is privileged.
// daemon is a Unix user of this host too: a process the tests run under its uid logs in
// as "daemon", with its password here.
struct Fixture {
    TempDir dir;
    std::map<std::string, std::string> clear{
        {"alice", "wonder1"}, {"bob", "b0b-pw"}, {"carol", "c4r0l"}, {"root", "r00t-pw"}, {"daemon", "d43m0n"}};
    std::string passwords, objects;
    Fixture() {
        std::string t;
        for (auto& [u, pw] : clear) t += u + ":" + des(pw, "ab") + "\n";
        passwords = dir.file("passwd", t);
        objects = dir.path + "/objects.ber";
        std::string why;
        if (!write_access_tree(objects, {"alice", "bob", "carol"},
                               {{"ops", {"alice"}, {"vx_datad", "vx_gui"}}, {"viewers", {"bob"}, {"vx_other"}}},
                               why))
            std::fprintf(stderr, "fixture: %s\n", why.c_str());
    }
    std::string cookie(const std::string& user) const { return des(clear.at(user), "ab"); }
    // Starts vx_login, standalone on a port of its choosing, over these passwords (its
    // errors in login.err): its port, or 0 when it did not come up.
    long start_login(Child& login) const {
        if (!login.start({bin("vx_login")},
                         {"VX_LOGIN_SERVER_PORT=0", "VX_LOGIN_STANDALONE=TRUE", "VX_LOGIN_PASSWORD_FILE=" + passwords},
                         "vx_login: listening on port", dir.path + "/login.err"))
            return 0;
        return login.number_after("vx_login: listening on port ");
    }
    // The stand-in's settings over this fixture (system hostA, its objects and runtime
    // here) with the login daemon at login_port, then `more`.
    std::vector<std::string> standin_env(long login_port, const std::vector<std::string>& more) const {
        std::vector<std::string> e = {"VX_MIS_PORT=0", "VX_MIS_LABELS=compiled", "VX_MIS_DEBUG_PORT=0",
                                      "system=hostA", "VX_MDR_HOST=hostA", "VX_MDR_PORT=5599",
                                      "VX_RUNTIME=" + dir.path, "VX_MIS_DATA_FILE=" + objects,
                                      "VX_LOGIN_SERVER_PORT=" + std::to_string(login_port)};
        e.insert(e.end(), more.begin(), more.end());
        return e;
    }
};

// ---------------------------------------------------------------------------
// A raw association request over a socket from a chosen source address.

struct RawAnswer {
    bool answered = false;
    long result = -1, source = -1, diag = -1;
    Asn1Value user_info;
};

inline bool read_element(int fd, std::string& out, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    out.clear();
    while (std::chrono::steady_clock::now() < deadline) {
        // Complete when the BER header says so.
        if (out.size() >= 2) {
            size_t need = 0;
            unsigned char l = static_cast<unsigned char>(out[1]);
            if (l < 0x80) {
                need = 2 + l;
            } else if (out.size() >= 2u + (l & 0x7F)) {
                size_t n = 0;
                for (size_t i = 0; i < (l & 0x7Fu); ++i) n = (n << 8) | static_cast<unsigned char>(out[2 + i]);
                need = 2 + (l & 0x7F) + n;
            }
            if (need && out.size() >= need) {
                out.resize(need);
                return true;
            }
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char b[4096];
        ssize_t n = recv(fd, b, sizeof b, 0);
        if (n <= 0) return false;
        out.append(b, static_cast<size_t>(n));
    }
    return false;
}

// The bytes of an association request (the connect PDU carrying an AARQ) with `ui` for
// the presentation selector `called_psel`; empty when it could not be encoded.
inline std::string aarq_bytes(const Asn1Value& ui, const char* called_psel = "Kernel") {
    AcseApdu rq;
    rq.kind = 0;
    rq.acn = stacktest::oid("2.9.0.0.2");
    rq.user_info = ui;
    Asn1Value aarq;
    acse_encode_aarq(rq, aarq);
    LppPdu c;
    c.kind = LPP_CONNECT_REQ;
    c.called_psel = DataUnit(called_psel).copy();
    c.asn = Oid("2.9.1.1.4");
    c.user_data = aarq;
    Asn1Value pdu;
    if (!encode_lpp_pdu(c, pdu)) return "";
    return stacktest::bytes_of(pdu);
}

// Sends that request on fd; false when it could not be encoded or sent whole.
inline bool send_aarq_on(int fd, const Asn1Value& ui, const char* called_psel = "Kernel") {
    const std::string b = aarq_bytes(ui, called_psel);
    return !b.empty() && send(fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
}

// The user information of an application's association request: a login of `user` with
// `cookie`, for vx_datad.
inline Asn1Value login_ui(const std::string& user, const std::string& cookie) {
    AiLogin l;
    l.login_user = user;
    l.cookie = cookie;
    AiRequest r;
    r.application_type = "vx_datad";
    Asn1Value ui;
    ai_make_request_ui(ui, l, r);
    return ui;
}

// Reads the AARE that answers an association request sent on fd, within `bound`; not
// answered when none comes whole in time or it does not decode.
inline RawAnswer read_answer(int fd, std::chrono::milliseconds bound) {
    RawAnswer a;
    std::string got;
    if (!read_element(fd, got, bound)) return a;
    LppPdu r;
    DataUnit du(got.size(), reinterpret_cast<const unsigned char*>(got.data()));
    AcseApdu re;
    if (decode_lpp_pdu(du.copy(), r) && r.user_data && acse_decode(r.user_data, 1, re)) {
        a.answered = true;
        a.result = re.result;
        a.source = re.source;
        a.diag = re.diag;
        a.user_info = re.user_info;
    }
    return a;
}

// Sends an AARQ with `ui` to the port from `source` and reads the AARE.
inline RawAnswer raw_associate(unsigned short port, const Asn1Value& ui, const char* source = "127.0.0.1",
                               const char* called_psel = "Kernel") {
    RawAnswer a;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(port);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0) close(fd);
        return a;
    }
    if (send_aarq_on(fd, ui, called_psel)) a = read_answer(fd, std::chrono::seconds(10));
    close(fd);
    return a;
}

// ---------------------------------------------------------------------------
// A CMIP client on this process's stack.

class Client {
  public:
    // The process's stack, once: listening and acting on a free port.
    static stacktest::Sap& sap() {
        static stacktest::Sap* s = [] {
            vx_mis_state = 1;
            nl_acse_init();
            lpp_pass_init(0);
            lpp_act_init(lpp_listen_sap()->port());
            DataUnit mine;
            get_lpp_addr(mine);
            auto* p = new stacktest::Sap(mine);
            p->echo = false;
            return p;
        }();
        return *s;
    }

    // Associates with the stand-in; "accept <tag>", "refuse <error>" or "none".
    std::string open(unsigned short port, const std::string& user, const std::string& cookie,
                     const std::string& application) {
        AiLogin login;
        login.login_user = user;
        login.cookie = cookie;
        AiRequest req;
        req.application_type = application;
        Asn1Value ui;
        if (!ai_make_request_ui(ui, login, req)) return "none";
        return open_with(port, ui);
    }
    // `authentication`: the ACSE authentication value the request carries (none: empty).
    std::string open_with(unsigned short port, const Asn1Value& ui, const Asn1Value& authentication = Asn1Value()) {
        u = static_cast<stacktest::User*>(sap().new_connection(1, nullptr));
        if (!u) return "none";
        u->authentication = authentication;
        DataUnit called, psel("Kernel"), ssel;
        unsigned long ip = htonl(INADDR_LOOPBACK);
        make_up_paddr(called, psel, ssel, &ip, &port);
        int fd = 0;
        if (!stacktest::request_association(u, called, ui, fd)) return "none";
        if (!stacktest::dispatch_until([&] { return u->saw_prefix("cnf:") || u->saw("p_abort"); }))
            return "none";
        Asn1Value back(DataUnit(u->last_ui.size(), reinterpret_cast<const unsigned char*>(u->last_ui.data())).copy());
        if (u->saw("cnf:0/0/0")) {
            AiAccept acc;
            if (ai_read_accept_ui(back, acc) != AiParse::ok) return "accept ?";
            tag = acc.association_tag;
            platform_objname = acc.platform_obj_name;
            return "accept " + std::to_string(tag);
        }
        AiRefuse ref;
        if (ai_read_refuse_ui(back, ref) != AiParse::ok) return "refuse ?";
        return "refuse " + std::to_string(ref.error_type);
    }

    // Sends a request or reply; requests take the client's next invoke id (returned), -1
    // when it could not be sent. Like an application, the client keeps to the stack's flow
    // control: while the association's output is over its bound (the peer reads slower
    // than this process writes, as on a loaded machine) the stack refuses more, so the
    // client dispatches until the output has drained (bounded) instead of losing the
    // message.
    long send(Message* m, std::chrono::milliseconds drain_bound = std::chrono::seconds(60)) {
        long id = m->is_request() ? next_invoke++ : m->id;
        if (m->is_request()) {
            m->id = static_cast<int32_t>(id);
            pending[id] = m->type();
        }
        Asn1Value apdu, ud;
        Message* complaint = nullptr;
        if (!CmipEncode(id, m, apdu, complaint)) return -1;
        Message::delete_message(complaint);
        if (u->common && u->common->output_busy &&
            !stacktest::dispatch_until([&] { return !u->common->output_busy; }, drain_bound))
            return -1;
        u->init_user_data(ud);
        u->add_user_data(ud, P_SINGLE_ASN1, 1, apdu);
        return u->p_data_req(ud) ? id : -1;
    }

    // Every message received so far, decoded (taken from the user's record).
    std::vector<MessagePtr>& messages() {
        std::vector<std::string> raw;
        {
            std::lock_guard<std::mutex> l(u->m);
            raw.swap(u->received);
        }
        for (const std::string& r : raw) {
            Asn1Value ud(DataUnit(r.size(), reinterpret_cast<const unsigned char*>(r.data())).copy());
            Asn1Value item, apdu;
            P_UserDataType t;
            long ctx = 0;
            if (!u->first_user_data(ud, item, t, ctx, apdu)) continue;
            Message* m = nullptr;
            Asn1Value rej;
            Lookup lk(
                [](void* self, void* key, Lookup*) {
                    auto* c = static_cast<Client*>(self);
                    auto it = c->pending.find(*static_cast<long*>(key));
                    return it == c->pending.end() ? MessType::TimedOut : it->second;
                },
                this);
            if (CmipDecode(apdu, m, rej, lk, true) && m) got.emplace_back(m);
        }
        return got;
    }
    // Waits until `pred` holds over the messages received.
    bool wait_for(const std::function<bool(std::vector<MessagePtr>&)>& pred,
                  std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        return stacktest::dispatch_until([&] { return pred(messages()); }, bound);
    }
    // Waits for the reply to request `id`: the reply (the client keeps it), or null when
    // none came within the bound.
    Message* wait_reply(long id, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        Message* reply = nullptr;
        wait_for(
            [&](auto& ms) {
                for (auto& m : ms)
                    if (m->id == id && !m->is_request()) {
                        reply = m.get();
                        return true;
                    }
                return false;
            },
            bound);
        return reply;
    }
    size_t count(MessType t) {
        size_t n = 0;
        for (auto& m : messages()) n += m->type() == t;
        return n;
    }
    void release() {
        if (u) u->a_release_req(0, Asn1Value());
        stacktest::dispatch_until([&] { return u->saw_prefix("rel_cnf"); }, std::chrono::seconds(5));
    }

    stacktest::User* u = nullptr;
    long tag = 0;
    std::string platform_objname;
    long next_invoke = 1;
    std::map<long, MessType> pending;
    std::vector<MessagePtr> got;
};

// One command line on a debug port; the reply text that came within the bound.
inline std::string debug_command(unsigned short port, const std::string& line,
                                 std::chrono::milliseconds bound = std::chrono::seconds(2)) {
    int fd = stacktest::connect_to(port);
    if (fd < 0) return "";
    std::string text = line + "\n", reply;
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        close(fd);
        return "";
    }
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) {
            if (!reply.empty()) break;  // the reply has come and nothing more follows
            continue;
        }
        // Each poll above waits for the reply itself; the bound ends a silent port.
        char b[4096];
        ssize_t n = recv(fd, b, sizeof b, 0);
        if (n <= 0) break;
        reply.append(b, static_cast<size_t>(n));
    }
    close(fd);
    return reply;
}

// Request builders.
template <class T>
T* request(MessType t, const Asn1Value& oc, const Asn1Value& oi) {
    auto* m = static_cast<T*>(Message::new_message(t));
    m->mode = CONFIRMED;
    m->oc = oc;
    m->oi = oi;
    return m;
}

inline Asn1Value dn(const Asn1Tag& tag, const std::vector<Asn1Value>& rdns) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& r : rdns) v.add_component(r);
    return v;
}

// The templates of Rec. X.741 that the document "VX Access Control" uses, read from the
// Recommendation's text in `standards` as it is: each from its first line to the
// registration that names it. Its other spellings of X.721's document are X.721's aliases,
// which the repository knows once X.721 is loaded.
inline std::string x741_templates(const std::string& standards, std::string& why) {
    std::string text = slurp(std::filesystem::path(standards) / "X.741.gdmo");
    struct Wanted {
        const char* label;
        const char* kind;
    } wanted[] = {{"accessControl", "MANAGED OBJECT CLASS"},   {"accessControlRules", "MANAGED OBJECT CLASS"},
                  {"rule", "MANAGED OBJECT CLASS"},            {"targets", "MANAGED OBJECT CLASS"},
                  {"accessControlObjectName", "ATTRIBUTE"},   {"accessControlList", "ATTRIBUTE"},
                  {"authenticationContext", "ATTRIBUTE"},     {"defaultAccess", "ATTRIBUTE"},
                  {"defaultDenialResponse", "ATTRIBUTE"},     {"denialGranularity", "ATTRIBUTE"},
                  {"domainIdentity", "ATTRIBUTE"},            {"enforcementAction", "ATTRIBUTE"},
                  {"filter", "ATTRIBUTE"},                    {"initiatorACImandated", "ATTRIBUTE"},
                  {"initiatorsList", "ATTRIBUTE"},            {"invalidAccessAttempts", "ATTRIBUTE"},
                  {"managedObjectClasses", "ATTRIBUTE"},      {"managedObjectInstances", "ATTRIBUTE"},
                  {"operationsList", "ATTRIBUTE"},            {"scope", "ATTRIBUTE"},
                  {"stateConditions", "ATTRIBUTE"},           {"targetsList", "ATTRIBUTE"},
                  {"validAccessAttempts", "ATTRIBUTE"}};
    std::string out;
    for (const Wanted& w : wanted) {
        std::string head = std::string("\n") + w.label + " " + w.kind + "\n";
        size_t at = text.find(head);
        std::smatch m;
        std::regex end(std::string("\\b") + w.label + "\\(\\d+\\) *\\};");
        std::string rest = at == std::string::npos ? "" : text.substr(at + 1);
        if (rest.empty() || !std::regex_search(rest, m, end)) {
            why = std::string("no template ") + w.label;
            return "";
        }
        out += rest.substr(0, static_cast<size_t>(m.position(0) + m.length(0))) + "\n";
    }
    return out;
}

}  // namespace mistest
