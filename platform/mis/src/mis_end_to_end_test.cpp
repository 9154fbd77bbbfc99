// End to end on loopback, all real processes: the stand-in, vx_login connected to it, the
// engine host standing for the ZUZ server, and two applications on the API's association
// under different login users and application types.
#include <gtest/gtest.h>

#include "mis_store.h"
#include "mis_test_support.h"
#include "pmi/HostAddr.h"

using namespace mistest;

namespace {

// A port free at the moment (UDP and TCP), for a daemon started after its users.
unsigned short free_port() {
    for (int tries = 0; tries < 20; ++tries) {
        int t = socket(AF_INET, SOCK_STREAM, 0), u = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof a;
        unsigned short port = 0;
        if (bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(t, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
            bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            port = ntohs(a.sin_port);
        close(t);
        close(u);
        if (port) return port;
    }
    return 0;
}

// The hex of the full name of an application object of system "hostA".
std::string app_name_hex(long tag) {
    return mis::hex(mis::ber(dn(TAG_CONT(2), {mis::rdn(mis::kSystemIdAttr, mis::text_value("hostA")),
                                               mis::rdn(mis::kSubsystemIdAttr, mis::text_value("VX-MIS")),
                                               mis::rdn(mis::kApplicationIdAttr, mis::int_value(tag))})));
}

}  // namespace

TEST(MisEndToEnd, RealProcesses) {
    Fixture fx;
    unsigned short login_port = free_port();
    ASSERT_NE(login_port, 0);
    Child engine;
    ASSERT_TRUE(engine.start({bin("vx_engine_host"), "-data", fx.dir.path + "/DBM", "-slow", "60000"},
                             {"VX_MPA_LISTEN_ADDRESS=127.0.0.1", "VX_ACE_PERMIT_ALL=TRUE",
                              "VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS, "VX_RUNTIME=" + fx.dir.path},
                             "PORT ", fx.dir.path + "/engine.err"));
    Child standin;
    ASSERT_TRUE(standin.start({bin("vx_mis_standin")},
                              {"VX_MIS_PORT=0", "VX_MIS_DEBUG_PORT=0", "system=hostA",
                               "VX_RUNTIME=" + fx.dir.path, "VX_MIS_DATA_FILE=" + fx.dir.path + "/objects.ber",
                               "VX_LOGIN_SERVER_PORT=" + std::to_string(login_port),
                               "VX_ACCESS_STANDIN_FILE=" + fx.access, "VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS,
                               "VX_MIS_ZUZ_HOST=127.0.0.1",
                               "VX_ZUZ_DEFAULT_PORT=" + std::to_string(engine.number_after("PORT ")),
                               "VX_MIS_ROUTES=/2.9.3.2.7.4=\"sys\" -> zuz"},
                              "vx_mis ready", fx.dir.path + "/standin.err"));
    std::string port = std::to_string(standin.number_after("vx_mis port "));
    unsigned short dport = static_cast<unsigned short>(standin.number_after("vx_mis debug port "));
    // The login daemon connects first, as "vx_login", privileged by the daemon rule.
    Child login;
    ASSERT_TRUE(login.start({bin("vx_login")},
                            {"VX_LOGIN_SERVER_PORT=" + std::to_string(login_port), "VX_MIS_PORT=" + port,
                             "VX_LOGIN_PASSWORD_FILE=" + fx.passwords, "VX_ACCESS_STANDIN_FILE=" + fx.access},
                            "vx_login: access-control events asked for", fx.dir.path + "/login.err"));
    std::string assoc = debug_command(dport, "mis assoc");
    EXPECT_NE(assoc.find("application vx_login user root privileged 1"), std::string::npos) << assoc;

    char host[256] = {0};
    ASSERT_TRUE(get_local_host(host));
    auto client = [&](Child& c, const char* app, const std::string& user) {
        return c.start({bin("vx_mis_test_client"), port, app, user},
                       {"VX_ACCESS_USER=" + user, "VX_ACCESS_EUSER=" + user, std::string("VX_ACCESS_HOST=") + host,
                        "VX_ACCESS_COOKIE=" + fx.cookie(user), "VX_LOGIN_SERVER_PORT=" + std::to_string(login_port)},
                       "TAG ", fx.dir.path + "/client.err");
    };
    Child one, two;
    ASSERT_TRUE(client(one, "vx_datad", "alice")) << (one.lines.empty() ? "" : one.lines.back());
    long tag1 = one.number_after("TAG ");
    one.send_line("events");
    ASSERT_NE(one.wait_line("EVENTS"), "");
    ASSERT_TRUE(client(two, "vx_gui", "alice")) << (two.lines.empty() ? "" : two.lines.back());
    long tag2 = two.number_after("TAG ");
    EXPECT_NE(tag1, tag2);
    // The second's creation reached the first, with its tag in RDN 3.
    EXPECT_NE(one.wait_line("EVENT 2.9.3.2.10.6 " + app_name_hex(tag2)), "");
    // Relayed scoped M-GETs of both at once: each its own linked replies.
    one.send_line("get 2.9.3.2.7.4=sys");
    two.send_line("get 2.9.3.2.7.4=sys");
    std::string g1 = one.wait_line("GET "), g2 = two.wait_line("GET ");
    ASSERT_NE(g1, "");
    ASSERT_NE(g2, "");
    std::istringstream s1(g1.substr(4)), s2(g2.substr(4));
    long id1, n1, t1, id2, n2, t2;
    s1 >> id1 >> n1 >> t1;
    s2 >> id2 >> n2 >> t2;
    EXPECT_GT(n1, 2);
    EXPECT_EQ(n1, n2);
    EXPECT_EQ(t1, 8);
    EXPECT_EQ(t2, 8);
    // A cancel of one's slow get leaves the other's alone.
    one.send_line("slow 2.9.3.2.7.4=sys");
    two.send_line("slow 2.9.3.2.7.4=sys");
    std::string started = one.wait_line("STARTED ");
    ASSERT_NE(started, "");
    ASSERT_NE(two.wait_line("STARTED "), "");
    one.send_line("cancel " + started.substr(8));
    EXPECT_EQ(one.wait_line("CANCEL "), "CANCEL 13");
    std::string ended;
    for (const std::string& l : one.lines)
        if (l.rfind("GET " + started.substr(8) + " ", 0) == 0) ended = l;
    if (ended.empty()) ended = one.wait_line("GET " + started.substr(8) + " ");
    ASSERT_NE(ended, "");
    EXPECT_EQ(ended.substr(ended.rfind(' ') + 1), "41") << "operationCancelled";
    // Shutdown of the stand-in: the applications see the loss, the login daemon exits -1.
    standin.stop(SIGTERM);
    EXPECT_EQ(one.wait_line("DISCONNECTED"), "DISCONNECTED");
    EXPECT_EQ(two.wait_line("DISCONNECTED"), "DISCONNECTED");
    int st = login.wait_end(std::chrono::seconds(10));
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 255);
}
