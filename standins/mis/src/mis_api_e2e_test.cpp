// The object API end to end on loopback, all real processes: vx_mdr loaded with X.721,
// X.723, their modules, ASN-1, a reduced SNMPv2-SMI and a small test document (one label
// that X.721 also defines, and the server's application naming attribute); vx_login; the
// stand-in, which relays the metaMgr requests to that vx_mdr; and an application on the
// thread-safe library. The application connects and learns the name of its object;
// events injected at the stand-in reach its callbacks in order; labels resolve over its
// own repository association and class descriptions through the stand-in's relay; the
// queued-message count and the flush work against the stand-in; an abort of its
// association gives DISCONNECTED; a server that does not answer fails the connect, and a
// repository that does not answer is a time-out naming it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "mdr_x721_linked.h"
#include "mis_test_support.h"

// This file's cases and helpers, apart from the other files built with it.
namespace mis_api_e2e_test_cases {

using mistest::bin;
using mistest::Child;
using mistest::debug_command;

namespace {

std::string hex(const Asn1Value& v) {
    DataUnit octets = v;
    std::string out;
    for (unsigned long i = 0; i < octets.size(); ++i) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", octets[i]);
        out += h;
    }
    return out;
}

// An EventReportArgument of the type about /systemId=name:"e2e-<n>".
std::string event_report(const char* type, int n) {
    Asn1Value arg, oc, oi, rdn, ava, id, choice, value, et;
    std::string name = "e2e-" + std::to_string(n);
    bool ok = arg.start_construct(TAG_SEQ, 0) && oc.encode_oid(TAG_CONT(0), Oid("2.9.3.2.3.13")) &&
              oi.start_construct(TAG_CONT(2), 0) && rdn.start_construct(TAG_SET, 0) &&
              ava.start_construct(TAG_SEQ, 0) && id.encode_oid(TAG_OID, Oid("2.9.3.2.7.4")) &&
              value.encode_octets(Asn1Tag(CLASS_UNIV, 25), reinterpret_cast<const unsigned char*>(name.data()),
                                  name.size()) &&
              ava.add_component(id) && ava.add_component(value) && rdn.add_component(ava) &&
              oi.add_component(rdn) && et.encode_oid(TAG_CONT(6), Oid(type)) && arg.add_component(oc) &&
              arg.add_component(oi) && arg.add_component(et);
    return ok ? hex(arg) : "";
}

std::string file_text(const std::string& path) {
    return mdrx721::slurp(path);
}

TEST(ApiEndToEnd, ConnectEventsLookUpsFlushAndAbort) {
    mdrx721::LinkedServers servers(VX_TEST_BIN_DIR, VX_MIS_API_ASN1, VX_TEST_STANDARDS);
    ASSERT_TRUE(servers.ok) << servers.why;
    const std::string dir = servers.dir.path;
    std::string load = bin("vx_mdr_load") + " -to 127.0.0.1:" + std::to_string(servers.mdr.port) +
                       " -d 'VX API test' " VX_MIS_API_TESTDATA "/api_e2e.gdmo >" + dir + "/load.out 2>&1";
    ASSERT_EQ(std::system(load.c_str()), 0) << file_text(dir + "/load.out");

    Child app;
    bool started = app.start({bin("vx_api_test_app"), std::to_string(servers.mis.port()), "vx_zuz", "stateChange"},
                             {}, "OBJNAME ", dir + "/app.err");
    std::string seen;
    for (const std::string& l : app.lines) seen += l + "\n";
    ASSERT_TRUE(started) << seen << file_text(dir + "/app.err") << file_text(dir + "/standin.err");
    std::smatch m;
    const std::string objname = app.lines.back();
    ASSERT_TRUE(std::regex_match(objname, m, std::regex("OBJNAME subsystemId=\"VX-MIS\"/vxApplicationID=([0-9]+)")))
        << objname;
    const std::string tag = m[1];
    EXPECT_EQ(app.wait_line("LINK "), "LINK direct");

    auto ask = [&](const std::string& command, const std::string& prefix) {
        app.send_line(command);
        std::string l = app.wait_line(prefix, std::chrono::seconds(30));
        if (l.empty()) ADD_FAILURE() << command << ": nothing; so far:\n" << ::testing::PrintToString(app.lines);
        return l;
    };
    // Labels over the repository link: one in two documents gives the preferred identifier
    // with MultiplyDefinedX.
    EXPECT_EQ(ask("label stateChange", "OID"), "OID 2.9.3.2.10.14");
    std::string multi = ask("label alarmStatus", "MULTI");
    EXPECT_TRUE(multi == "MULTI 2.9.3.2.7.32" || multi == "MULTI 1.3.6.1.4.1.32473.9.20") << multi;
    EXPECT_EQ(ask("name 2.9.3.2.10.14", "NAME").substr(0, 5), "NAME ");
    // A class description through the stand-in's relay.
    std::string cls = ask("class system", "CLASS");
    EXPECT_NE(cls.find(":systemId"), std::string::npos) << cls;
    EXPECT_NE(cls.find(":operationalState"), std::string::npos) << cls;
    // The IpAddress type of SNMPv2-SMI with its coder.
    EXPECT_EQ(ask("ip 10.1.2.3", "IP"), "IP 10.1.2.3 0a010203");

    // Events in order, each to its callbacks in dispatch order.
    unsigned short dport = servers.mis.debug_port();
    ASSERT_NE(dport, 0);
    for (auto [type, n] : {std::pair{"2.9.3.2.10.14", 1}, {"2.9.3.2.10.14", 2}, {"2.9.3.2.10.6", 3}})
        EXPECT_EQ(debug_command(dport, "mis inject " + event_report(type, n)), "injected\n");
    std::vector<std::string> calls;
    for (int i = 0; i < 12; ++i) {
        std::string l = app.wait_line("CB ", std::chrono::seconds(20));
        if (l.empty()) break;
        std::smatch e;
        calls.push_back(std::regex_search(l, e, std::regex("^CB (\\S+) .*e2e-([0-9])")) ? e[1].str() + " " + e[2].str()
                                                                                       : l);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"RAW_EVENT 1", "label 1", "2.9.3.2.10.14 1", "STATE_CHANGED 1",
                                               "MISC_EVENT 1", "RAW_EVENT 2", "label 2", "2.9.3.2.10.14 2",
                                               "STATE_CHANGED 2", "MISC_EVENT 2", "RAW_EVENT 3", "MISC_EVENT 3"}));

    // Queued-message count and flush against the stand-in.
    EXPECT_EQ(ask("count", "COUNT"), "COUNT 0");
    EXPECT_EQ(ask("flush", "FLUSHED"), "FLUSHED");

    // The association aborted at the stand-in.
    EXPECT_EQ(debug_command(dport, "mis abort " + tag), "aborted " + tag + "\n");
    EXPECT_EQ(app.wait_line("CB DISCONNECTED", std::chrono::seconds(20)).substr(0, 15), "CB DISCONNECTED");
    app.send_line("quit");
    app.wait_end(std::chrono::seconds(10));
}

// A connect that fails leaves the application's main normally: it reports the failure and
// ends with status 1 through the exit-time destructors of the library (its settings table
// among them), not with a signal.
TEST(ApiEndToEnd, FailedConnectEndsNormally) {
    mistest::TempDir dir;
    Child app;
    ASSERT_TRUE(app.start({bin("vx_api_test_app"), "0", "vx_zuz", "stateChange"}, {}, "ERROR ", dir.path + "/app.err"))
        << ::testing::PrintToString(app.lines);
    EXPECT_NE(app.lines.back().find("VX_MIS_PORT"), std::string::npos) << app.lines.back();
    int status = app.wait_end(std::chrono::seconds(20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << file_text(dir.path + "/app.err");
}

// A loopback port whose connections the kernel completes and nobody answers: a server
// that takes the connection and says nothing.
struct SilentListener {
    int fd = -1;
    long port = 0;
    SilentListener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd, 8) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    ~SilentListener() {
        if (fd >= 0) ::close(fd);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
};

// A connect to a server that does not answer ends at its bound one way every time: the
// connect's failure (ProcessFailX), naming the server's host, its port and the bound.
// Both a stand-in stopped with SIGSTOP (the kernel still takes the connection) and a bare
// listener; the login daemon answers meanwhile.
TEST(ApiEndToEnd, AConnectToASilentServerFailsNamingItsPortAndBound) {
    mistest::Fixture fx;
    Child login;
    const long login_port = fx.start_login(login);
    ASSERT_NE(login_port, 0) << file_text(fx.dir.path + "/login.err");
    Child server;
    ASSERT_TRUE(server.start({bin("vx_mis_standin")}, fx.standin_env(login_port, {}), "vx_mis ready",
                             fx.dir.path + "/standin.err"))
        << file_text(fx.dir.path + "/standin.err");
    const long stopped_port = server.number_after("vx_mis port ");
    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{server.pid()};
    SilentListener listener;
    ASSERT_NE(listener.port, 0);
    // The bound: the platform's DEFAULT_TIMEOUT, which the connect is given (a generous
    // one: the login before it must not take it up on a loaded machine).
    constexpr int kBound = 4;
    const struct {
        const char* what;
        long port;
    } servers[] = {{"a stopped stand-in", stopped_port},
                   {"a listener that never answers", listener.port}};
    for (const auto& srv : servers) {
        const std::string want_head = "ERROR ProcessFailX Could not connect to MIS on 127.0.0.1.|";
        const std::string want_tail = ", port " + std::to_string(srv.port) + ", within " +
                                      std::to_string(kBound) + " seconds";
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(std::string(srv.what) + " run " + std::to_string(run));
            const std::string err = fx.dir.path + "/app" + std::to_string(srv.port) + "-" +
                                    std::to_string(run) + ".err";
            Child app;
            ASSERT_TRUE(app.start({bin("vx_api_test_app"), std::to_string(srv.port), "vx_datad",
                                   "stateChange", std::to_string(kBound)},
                                  {"VX_LOGIN_SERVER_PORT=" + std::to_string(login_port)}, "ERROR ",
                                  err))
                << ::testing::PrintToString(app.lines) << file_text(err);
            const std::string got = app.lines.back();
            EXPECT_EQ(got.rfind(want_head, 0), 0u) << got;
            EXPECT_NE(got.find("no answer from the server on "), std::string::npos) << got;
            EXPECT_EQ(
                got.size() >= want_tail.size() ? got.substr(got.size() - want_tail.size()) : got,
                want_tail)
                << got;
            const int status = app.wait_end(std::chrono::seconds(20));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        }
    }
}

// A connect whose repository server takes the connection and says nothing runs out of its
// time waiting for it: the time-out names the repository, its host and its port.
TEST(ApiEndToEnd, AConnectToASilentRepositoryIsATimeOutNamingIt) {
    mistest::Fixture fx;
    Child login;
    const long login_port = fx.start_login(login);
    ASSERT_NE(login_port, 0) << file_text(fx.dir.path + "/login.err");
    SilentListener mdr;
    ASSERT_NE(mdr.port, 0);
    Child server;
    ASSERT_TRUE(server.start(
        {bin("vx_mis_standin")},
        fx.standin_env(login_port,
                       {"VX_MDR_HOST=127.0.0.1", "VX_MDR_PORT=" + std::to_string(mdr.port)}),
        "vx_mis ready", fx.dir.path + "/standin.err"))
        << file_text(fx.dir.path + "/standin.err");
    const long port = server.number_after("vx_mis port ");
    constexpr int kBound = 4;
    const std::string err = fx.dir.path + "/app.err";
    Child app;
    ASSERT_TRUE(app.start({bin("vx_api_test_app"), std::to_string(port), "vx_datad", "stateChange",
                           std::to_string(kBound)},
                          {"VX_LOGIN_SERVER_PORT=" + std::to_string(login_port)}, "ERROR ", err))
        << ::testing::PrintToString(app.lines) << file_text(err);
    EXPECT_EQ(app.lines.back(),
              "ERROR TimeoutX No response after " + std::to_string(kBound) +
                  " seconds from the metadata repository server on 127.0.0.1, port " +
                  std::to_string(mdr.port));
    const int status = app.wait_end(std::chrono::seconds(20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

}  // namespace

}  // namespace mis_api_e2e_test_cases
