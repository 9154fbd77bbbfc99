// The name service end to end on loopback, all real processes: the stand-in, vx_login and
// client processes whose name-service handles are bound by their associations. The
// registry starts from the stand-in's seed entry; titles written by one client are read
// by another; an unprivileged client's writes are refused; 10,000 titles are stored,
// listed and read back, and they survive the stand-in's death by SIGKILL.
#include <gtest/gtest.h>

#include "mis_ns.h"
#include "mis_test_support.h"
#include "pmi/HostAddr.h"

using namespace mistest;

namespace {

const std::string kPrefix = "1.3.6.1.4.1.32473.2.2.2.14.127.0.0.1.3.0.16";

struct NsRun {
    Fixture fx;
    std::string host;
    std::string access, passwords;
    Child login;
    long login_port = 0;

    NsRun() {
        char h[256] = {0};
        if (get_local_host(h)) host = h;
        fx.dir.file(".version", "3.0 (test)\n");
        // root logs in without a password from a socket of its own and is privileged; bob
        // may connect but is not.
        passwords = fx.dir.file("ns-passwd", "root:" + des("r00t-pw", "ab") + "\nbob:" + des(fx.clear.at("bob"), "ab") + "\n");
        access = fx.dir.file("ns-access", "switch on\nuser bob\ngroup ns members bob apps vx_ns_test\n");
        login.start({bin("vx_login")},
                     {"VX_LOGIN_SERVER_PORT=0", "VX_LOGIN_STANDALONE=TRUE", "VX_LOGIN_PASSWORD_FILE=" + passwords,
                      "VX_ACCESS_STANDIN_FILE=" + access},
                     "vx_login: listening on port", fx.dir.path + "/login.err");
        login_port = login.number_after("vx_login: listening on port ");
    }

    std::unique_ptr<Child> standin() {
        auto c = std::make_unique<Child>();
        if (!c->start({bin("vx_mis_standin")},
                      {"VX_MIS_PORT=0", "VX_MIS_DEBUG_PORT=-1", "system=" + host, "VX_RUNTIME=" + fx.dir.path,
                       "VX_MIS_HOME=" + fx.dir.path, "VX_MIS_DATA_FILE=" + fx.dir.path + "/objects.ber",
                       "VX_LOGIN_SERVER_PORT=" + std::to_string(login_port), "VX_ACCESS_STANDIN_FILE=" + access},
                      "vx_mis ready", fx.dir.path + "/standin.err"))
            return nullptr;
        return c;
    }

    bool client(Child& c, const Child& server, const std::string& user) {
        return c.start({bin("vx_ns_test_client"), std::to_string(server.number_after("vx_mis port ")), "vx_ns_test", user},
                       {"VX_ACCESS_USER=" + user, "VX_ACCESS_EUSER=" + user, "VX_ACCESS_HOST=" + host,
                        "VX_ACCESS_COOKIE=" + (user == "root" ? std::string() : fx.cookie(user)), "VX_LOGIN_SERVER_PORT=" + std::to_string(login_port)},
                       "NS ", fx.dir.path + "/client.err");
    }
};

// One command and the line that answers it.
std::string ask(Child& c, const std::string& line, const std::string& answer,
                std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    c.send_line(line);
    return c.wait_line(answer, bound);
}

}  // namespace

TEST(MisNameServiceEndToEnd, ClientsOfTheRealStandin) {
    if (geteuid() != 0) GTEST_SKIP() << "the privileged client logs in as root from a socket of root's";
    NsRun run;
    ASSERT_FALSE(run.host.empty());
    ASSERT_NE(run.login_port, 0);
    unsigned char ip[4] = {0};
    {
        hostent* he = gethostbyname(run.host.c_str());
        ASSERT_TRUE(he && he->h_addrtype == AF_INET) << run.host;
        std::memcpy(ip, he->h_addr_list[0], 4);
    }
    std::string own = "1.3.6.1.4.1.32473.2.2.2.14." + std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." +
                      std::to_string(ip[2]) + "." + std::to_string(ip[3]) + ".3.0.3.0";
    auto server = run.standin();
    ASSERT_TRUE(server);

    // The registry of each client starts from the seed entry: version and own title.
    Child one, two;
    ASSERT_TRUE(run.client(one, *server, "root")) << (one.lines.empty() ? "" : one.lines.back());
    EXPECT_EQ(one.lines.back(), "NS 3.0 " + own);
    ASSERT_TRUE(run.client(two, *server, "bob")) << (two.lines.empty() ? "" : two.lines.back());
    EXPECT_EQ(two.lines.back(), "NS 3.0 " + own);

    // set, add, get, delete and list over the association.
    const std::string t1 = kPrefix + ".1", t2 = kPrefix + ".2", t3 = kPrefix + ".3";
    EXPECT_EQ(ask(one, "set " + t1 + " {,,,one:1} 1", "SET"), "SET 0");
    EXPECT_EQ(ask(one, "add " + t2 + " {,,,two:2} 2", "ADD"), "ADD 0");
    EXPECT_EQ(ask(one, "add " + t2 + " {,,,two:3} 2", "ADD"), "ADD failed ProcessFailX -9");
    EXPECT_EQ(ask(one, "get " + t2, "GET"), "GET 1 {,,,two:2}");
    EXPECT_EQ(ask(one, "delete " + t1, "DELETE"), "DELETE 0");
    EXPECT_EQ(ask(one, "delete " + t1, "DELETE"), "DELETE -8");
    EXPECT_EQ(ask(one, "list " + kPrefix + " 0", "LIST"), "LIST 0 1");
    EXPECT_EQ(ask(one, "list 2.40.3.0 2", "LIST"), "LIST 0 1") << "the seed by its final arcs";

    // The second client reads the first one's titles; its writes are refused.
    EXPECT_EQ(ask(two, "get " + t2, "GET"), "GET 1 {,,,two:2}");
    EXPECT_EQ(ask(two, "set " + t3 + " {,,,three:3} 0", "SET"), "SET failed NoSuchX -4");
    EXPECT_EQ(ask(two, "delete " + t2, "DELETE"), "DELETE failed NoSuchX -4");
    EXPECT_EQ(ask(one, "get " + t3, "GET"), "GET -8 -");
    // The refusal on the wire is accessDenied.
    {
        Client raw;
        ASSERT_EQ(raw.open(static_cast<unsigned short>(server->number_after("vx_mis port ")), "bob",
                           run.fx.cookie("bob"), "vx_ns_test")
                      .rfind("accept ", 0),
                  0u);
        auto* a = request<ActionReq>(MessType::ActionReq, mis::oid_value(TAG_CONT(0), mis::kNsClass),
                                     dn(TAG_CONT(2), {mis::rdn(mis::kNsNameAttr, mis::text_value("vx_ns_server"))}));
        a->action_type = mis::oid_value(TAG_CONT(2), (std::string(mis::kNsActionArc) + ".3").c_str());
        a->action_info.start_construct(TAG_SEQ, 0);
        a->action_info.add_component(mis::oid_value(TAG_OID, t2.c_str()));
        long id = raw.send(a);
        Message::delete_message(a);
        ASSERT_TRUE(raw.wait_for([&](auto& ms) {
            for (auto& m : ms)
                if (m->id == id) return true;
            return false;
        }));
        for (auto& m : raw.messages()) {
            if (m->id == id) {
                EXPECT_EQ(m->type(), MessType::AccessDenied);
            }
        }
        raw.release();
    }

    // 10,000 titles stored (unconfirmed sets), listed and read back.
    EXPECT_EQ(ask(one, "fill " + kPrefix + ".9 0 10000", "FILLED"), "FILLED 10000");
    EXPECT_EQ(ask(one, "readall " + kPrefix, "READ", std::chrono::seconds(120)), "READ 10001 10001");

    // The stand-in dies without a chance to write anything more; what it answered stays.
    server->stop(SIGKILL);
    EXPECT_EQ(one.wait_line("DISCONNECTED"), "DISCONNECTED");
    EXPECT_EQ(two.wait_line("DISCONNECTED"), "DISCONNECTED");
    auto again = run.standin();
    ASSERT_TRUE(again);
    Child three;
    ASSERT_TRUE(run.client(three, *again, "bob"));
    EXPECT_EQ(three.lines.back(), "NS 3.0 " + own);
    EXPECT_EQ(ask(three, "get " + t2, "GET"), "GET 1 {,,,two:2}");
    EXPECT_EQ(ask(three, "get " + t1, "GET"), "GET -8 -");
    EXPECT_EQ(ask(three, "readall " + kPrefix, "READ", std::chrono::seconds(120)), "READ 10001 10001");
    three.send_line("quit");
}
