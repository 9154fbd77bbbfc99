// End to end on loopback, all real processes: the stand-in, vx_login beside it (alone: its
// own connection to the server is the whole platform's tests', mis/enginehost), the
// engine host standing for the ZUZ server, and three applications on the API's association
// under different login users, application types and uids.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "mis_login.h"
#include "mis_store.h"
#include "mis_test_support.h"
#include "pmi/HostAddr.h"
#include "vx_test_account.h"
#include "vx_test_port.h"

// This file's cases and helpers, apart from the other files built with it.
namespace mis_end_to_end_test_cases {

using namespace mistest;

namespace {

// A port free for UDP and TCP and kept from other test processes, for a daemon started
// after its users.
unsigned short free_port() { return vxtest::free_port(); }

// The hex of the full name of an application object of system "hostA".
std::string app_name_hex(long tag) {
    return mis::hex(mis::ber(dn(TAG_CONT(2), {mis::rdn(mis::kSystemIdAttr, mis::text_value("hostA")),
                                               mis::rdn(mis::kSubsystemIdAttr, mis::text_value("VX-MIS")),
                                               mis::rdn(mis::kApplicationIdAttr, mis::int_value(tag))})));
}

// A line read so far that starts with `prefix`.
bool has_line(const Child& c, const std::string& prefix) {
    for (const std::string& l : c.lines)
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

// The hex of a full name below the engine host's system "sys".
std::string engine_name_hex(const std::string& below) {
    Asn1Value v;
    v.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(below.data()), below.size());
    return mis::hex(mis::ber(dn(TAG_CONT(2), {mis::rdn(mis::kSystemIdAttr, mis::text_value("sys")),
                                               mis::rdn("1.3.6.1.4.1.32473.99.7.1", v)})));
}

}  // namespace

// Three applications on the API's association, each a process under a uid of its own:
// alice (vx_datad) and bob (vx_other) with their passwords, root (vx_admin) from a socket
// of root, privileged.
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
                              {"VX_MIS_PORT=0", "VX_MIS_DEBUG_PORT=0", "VX_MIS_LABELS=compiled", "system=hostA",
                               "VX_RUNTIME=" + fx.dir.path, "VX_MIS_DATA_FILE=" + fx.dir.path + "/objects.ber",
                               "VX_LOGIN_SERVER_PORT=" + std::to_string(login_port),
                               "VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS,
                               "VX_MIS_ZUZ_HOST=127.0.0.1", "VX_MIS_RELAY_TIMEOUT=2",
                               "VX_ZUZ_DEFAULT_PORT=" + std::to_string(engine.number_after("PORT ")),
                               "VX_MIS_ROUTES=/2.9.3.2.7.4=\"sys\" -> zuz"},
                              "vx_mis ready", fx.dir.path + "/standin.err"));
    std::string port = std::to_string(standin.number_after("vx_mis port "));
    unsigned short dport = static_cast<unsigned short>(standin.number_after("vx_mis debug port "));
    Child login;
    ASSERT_TRUE(login.start({bin("vx_login")},
                            {"VX_LOGIN_SERVER_PORT=" + std::to_string(login_port), "VX_LOGIN_STANDALONE=TRUE",
                             "VX_LOGIN_PASSWORD_FILE=" + fx.passwords},
                            "vx_login: listening on port", fx.dir.path + "/login.err"));

    char host[256] = {0};
    ASSERT_TRUE(get_local_host(host));
    long me = static_cast<long>(geteuid());
    // A client under another uid runs where that uid reaches it and the libraries it loads.
    std::map<long, std::unique_ptr<vxtest::OtherAccount>> accounts;
    auto client = [&](Child& c, const char* app, const std::string& user, long uid) {
        std::vector<std::string> wrapper;
        std::string program = bin("vx_mis_test_client");
        if (uid != me) {
            program = accounts.at(uid)->program(program);
            wrapper = accounts.at(uid)->wrapper();
        }
        std::string cookie = user == "root" ? "" : fx.cookie(user);
        return c.start({program, port, app, user},
                       {"VX_ACCESS_USER=" + user, "VX_ACCESS_EUSER=" + user, std::string("VX_ACCESS_HOST=") + host,
                        "VX_ACCESS_COOKIE=" + cookie, "VX_LOGIN_SERVER_PORT=" + std::to_string(login_port)},
                       "TAG ", fx.dir.path + "/client.err", wrapper);
    };
    long alice_uid = mis::user_uid("nobody"), bob_uid = mis::user_uid("daemon");
    if (me != 0 || alice_uid <= 0 || bob_uid <= 0) {
        std::fprintf(stderr, "MisEndToEnd: not root or no users nobody and daemon: the clients run as this user\n");
        alice_uid = bob_uid = me;
    }
    for (long uid : {alice_uid, bob_uid}) {
        if (uid == me || accounts.count(uid)) continue;
        auto account = std::make_unique<vxtest::OtherAccount>(static_cast<uid_t>(uid), static_cast<gid_t>(uid));
        account->program(bin("vx_mis_test_client"));
        if (!vxtest::account_ready(*account, "MisEndToEnd: the clients under uids of their own")) {
            alice_uid = bob_uid = me;
            break;
        }
        accounts[uid] = std::move(account);
    }
    Child one, two, admin;
    ASSERT_TRUE(client(one, "vx_datad", "alice", alice_uid)) << (one.lines.empty() ? "" : one.lines.back());
    long tag1 = one.number_after("TAG ");
    one.send_line("events");
    ASSERT_NE(one.wait_line("EVENTS"), "");
    ASSERT_TRUE(client(two, "vx_other", "bob", bob_uid)) << (two.lines.empty() ? "" : two.lines.back());
    long tag2 = two.number_after("TAG ");
    ASSERT_TRUE(client(admin, "vx_admin", "root", me)) << (admin.lines.empty() ? "" : admin.lines.back());
    long tag3 = admin.number_after("TAG ");
    EXPECT_NE(tag1, tag2);
    EXPECT_NE(tag2, tag3);
    // The creations reached the first, each with its tag in RDN 3.
    EXPECT_NE(one.wait_line("EVENT 2.9.3.2.10.6 " + app_name_hex(tag2)), "");
    EXPECT_NE(one.wait_line("EVENT 2.9.3.2.10.6 " + app_name_hex(tag3)), "");
    std::string assoc = debug_command(dport, "mis assoc");
    for (const char* line : {"application vx_datad user alice privileged 0", "application vx_other user bob privileged 0",
                             "application vx_admin user root privileged 1"})
        EXPECT_NE(assoc.find(line), std::string::npos) << line << " in " << assoc;

    // Only its owner writes an application object; privilege does not change that.
    for (Child* c : {&two, &admin}) {
        c->send_line("state " + std::to_string(tag1) + " 0");
        std::string r = c->wait_line("REPLY ");
        EXPECT_EQ(r.substr(r.rfind(' ') + 1), "22") << r;
    }

    // Events follow the discriminators: bob unlocks with or:{} (nothing), root stays locked.
    two.send_line("events");
    ASSERT_NE(two.wait_line("EVENTS"), "");
    two.send_line("nothing");
    ASSERT_NE(two.wait_line("REPLY "), "");
    two.send_line("event 2.9.3.2.7.4=sys/1.3.6.1.4.1.32473.99.7.1=from-bob");
    one.send_line("event 2.9.3.2.7.4=sys/1.3.6.1.4.1.32473.99.7.1=from-alice");
    EXPECT_NE(one.wait_line("EVENT 2.9.3.2.10.1 " + engine_name_hex("from-bob")), "") << [&] {
        std::string t;
        for (Child* c : {&one, &two})
            for (const std::string& l : c->lines) t += l + "\n";
        return t;
    }();
    // One request of each after the events: its reply comes behind anything they brought.
    one.send_line("state " + std::to_string(tag1) + " 1");
    ASSERT_NE(one.wait_line("REPLY "), "");
    for (Child* c : {&two, &admin}) {
        c->send_line("nothing");
        ASSERT_NE(c->wait_line("REPLY "), "");
    }
    EXPECT_FALSE(has_line(one, "EVENT 2.9.3.2.10.1 " + engine_name_hex("from-alice"))) << "no echo";
    EXPECT_FALSE(has_line(two, "EVENT 2.9.3.2.10.1")) << "or:{} takes nothing";
    EXPECT_FALSE(has_line(admin, "EVENT ")) << "a locked object takes nothing";

    // Relayed scoped M-GETs of two applications at once: each its own linked replies.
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
    // A cancel of one's slow get leaves the other's alone, which runs into the relay's
    // time limit (1003).
    one.send_line("slow 2.9.3.2.7.4=sys");
    two.send_line("slow 2.9.3.2.7.4=sys");
    std::string started = one.wait_line("STARTED ");
    ASSERT_NE(started, "");
    std::string started2 = two.wait_line("STARTED ");
    ASSERT_NE(started2, "");
    one.send_line("cancel " + started.substr(8));
    EXPECT_EQ(one.wait_line("CANCEL "), "CANCEL 13");
    std::string ended;
    for (const std::string& l : one.lines)
        if (l.rfind("GET " + started.substr(8) + " ", 0) == 0) ended = l;
    if (ended.empty()) ended = one.wait_line("GET " + started.substr(8) + " ");
    ASSERT_NE(ended, "");
    EXPECT_EQ(ended.substr(ended.rfind(' ') + 1), "41") << "operationCancelled";
    EXPECT_EQ(two.wait_line("GET " + started2.substr(8) + " "), "GET " + started2.substr(8) + " 0 24 1003");

    // The engine host killed under a waiting get: 1002; then absent: 1001.
    one.send_line("slow 2.9.3.2.7.4=sys");
    std::string waiting = one.wait_line("STARTED ");
    ASSERT_NE(waiting, "");
    ASSERT_TRUE(holds_within(
        [&] { return debug_command(dport, "mis routes").find("up in-flight 1") != std::string::npos; },
        std::chrono::seconds(30)));
    engine.stop(SIGKILL);
    EXPECT_EQ(one.wait_line("GET " + waiting.substr(8) + " "), "GET " + waiting.substr(8) + " 0 24 1002");
    one.send_line("get 2.9.3.2.7.4=sys");
    std::string absent = one.wait_line("GET ");
    EXPECT_EQ(absent.substr(absent.find(' ', 4) + 1), "0 24 1001") << absent;

    // Release (bob) and abort (root's process killed): their objects go, with objectDeletion.
    two.send_line("quit");
    EXPECT_NE(one.wait_line("EVENT 2.9.3.2.10.7 " + app_name_hex(tag2)), "");
    admin.stop(SIGKILL);
    EXPECT_NE(one.wait_line("EVENT 2.9.3.2.10.7 " + app_name_hex(tag3)), "");

    // Shutdown of the stand-in: the application sees the loss.
    standin.stop(SIGTERM);
    EXPECT_EQ(one.wait_line("DISCONNECTED"), "DISCONNECTED");
}

}  // namespace mis_end_to_end_test_cases
