// The access-control API end to end on loopback: two applications on the API (vx_ac_test_app)
// against the stand-in's access-control tree, with the whole platform of host_platform.h.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host_platform.h"
#include "vx_test_require.h"

// This file's cases and helpers, apart from the other files built with it.
namespace access_control_platform_test_cases {

namespace {

const char* const kType = "vx_hi_test_app";

// Waits for a line `want` accepts among the lines the application printed from index
// `from` on, those already read first; the index after it, or 0 when none came in time.
size_t seen(mistest::Child& app, size_t from, const std::function<bool(const std::string&)>& want,
            std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    for (size_t i = from; i < app.lines.size(); ++i)
        if (want(app.lines[i])) return i + 1;
    auto deadline = std::chrono::steady_clock::now() + bound;
    std::string got;
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!app.next_line(got, left)) return 0;
        app.lines.push_back(got);
        if (want(got)) return app.lines.size();
    }
    return 0;
}

bool saw(mistest::Child& app, const std::string& want, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    return seen(app, 0, [&](const std::string& l) { return l == want; }, bound) != 0;
}

std::string ask(mistest::Child& app, const std::string& line) {
    return hostplatform::World::ask(app, line);
}

// One step of a script: who is asked (or, with `then` set, who must print a line: the
// exact line, or with `prefix` any line beginning with it, printed since the step before
// that asked the same application).
struct Step {
    char who;  // 'A' or 'B'
    std::string line;
    std::string want;
    bool wait = false;
};

struct Script {
    hostplatform::World& w;
    std::map<char, mistest::Child*> apps;
    std::map<char, size_t> mark;

    void run(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            mistest::Child& app = *apps.at(s.who);
            if (s.wait) {
                size_t at = seen(app, mark[s.who], [&](const std::string& l) { return l.rfind(s.line, 0) == 0; });
                EXPECT_NE(at, 0u) << s.who << " printed no line beginning " << s.line;
                continue;
            }
            mark[s.who] = app.lines.size();
            EXPECT_EQ(ask(app, s.line), s.want) << s.who << ": " << s.line << "\n" << w.errors("standin");
            // The lines printed while the command ran count for the waits after it.
            mark[s.who] = std::min(mark[s.who] + 1, app.lines.size());
            for (size_t i = mark[s.who] - 1; i < app.lines.size(); ++i)
                if (app.lines[i].rfind("CHANGED ", 0) == 0 || app.lines[i].rfind("EVENT ", 0) == 0) {
                    mark[s.who] = i;
                    break;
                }
        }
    }
};

Step wait_for(char who, const std::string& prefix) {
    return Step{who, prefix, "", true};
}

TEST(AccessControlPlatformTest, AGroupOneApplicationMakesReachesAnotherFromTheCreationEvent) {
    hostplatform::World w({}, {}, true);
    ASSERT_TRUE(w.ok) << w.why;
    mistest::Child a, b;
    ASSERT_TRUE(w.start_program(a, "vx_ac_test_app", kType)) << (a.lines.empty() ? "" : a.lines.back());
    ASSERT_TRUE(w.start_program(b, "vx_ac_test_app", kType, "bob")) << (b.lines.empty() ? "" : b.lines.back());
    EXPECT_EQ(ask(b, "watch-groups"), "OK") << w.errors("standin");
    EXPECT_EQ(ask(b, "groups"), "LIST ops");
    EXPECT_EQ(ask(a, "group e2e"), "OK") << w.errors("standin");
    EXPECT_TRUE(saw(b, "CHANGED groups-created e2e"));
    EXPECT_EQ(ask(b, "groups"), "LIST ops,e2e");
    // The new group is on the server under its name; a user in no group has no
    // application either way.
    mistest::Child image;
    ASSERT_TRUE(w.start_api_app(image, kType)) << (image.lines.empty() ? "" : image.lines.back());
    EXPECT_EQ(ask(image, "boot /vx-name=\"accessControlContainer\"/vx-name=\"groupContainer\"/"
                         "accessControlObjectName=\"e2e\" groupMemberList"),
              "BOOT UP groupMemberList={");
    EXPECT_EQ(ask(b, "privileges nobody"), "PRIV NONE");
    EXPECT_EQ(ask(b, "authorized nobody"), "PRIV NONE");
}

// A services request for `user` to the login daemon over UDP from a socket bound to `src`:
// bytes 2 and 3 of the reply in hex ("0000": a super user on a trusted host), or "none".
std::string services_bytes(unsigned short port, const char* src, const std::string& user) {
    // Bound to any address, as a client's socket is (the daemon answers no port another
    // account could share), sending from `src`.
    int fd = logintest::bound_socket(SOCK_DGRAM, "0.0.0.0", 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    std::string packet = "\x80" + user + std::string(1, '\0');
    std::string out = "none";
    if (fd >= 0 && logintest::send_from(fd, src, packet, to) == static_cast<ssize_t>(packet.size())) {
        pollfd p{fd, POLLIN, 0};
        unsigned char reply[64];
        ssize_t n = poll(&p, 1, 5000) == 1 ? recv(fd, reply, sizeof reply, 0) : -1;
        if (n == 7) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "%02x%02x", reply[2], reply[3]);
            out = hex;
        }
    }
    close(fd);
    return out;
}

// Asks until the answer is `want` (the daemon follows the server's events), bounded.
std::string services_until(unsigned short port, const char* src, const std::string& user, const std::string& want) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        got = services_bytes(port, src, user);
        if (got == want) break;
        poll(nullptr, 0, 50);
    } while (std::chrono::steady_clock::now() < deadline);
    return got;
}

// The login daemon answers from the server's access-control tree and follows its changes
// without a restart: a user made a super user, a host trusted and no longer trusted. The
// daemon runs in a mount namespace of its own whose host table names 127.0.0.3 "vxpeer",
// a host that is not this one.
TEST(AccessControlPlatformTest, LoginDaemonFollowsSuperUsersAndTrustedHosts) {
    VX_REQUIRE(std::system("unshare -m true >/dev/null 2>&1") == 0, "unshare -m (root in a mount namespace)");
    mistest::TempDir hosts_dir;
    std::string hosts = hosts_dir.file("hosts", mistest::slurp("/etc/hosts") + "\n127.0.0.3 vxpeer\n", 0644);
    const std::vector<std::string> own_hosts = {"unshare", "-m", "sh", "-c",
                                                "mount --bind " + hosts + " /etc/hosts && exec \"$0\" \"$@\""};
    hostplatform::World w({}, {{}, {}, own_hosts}, true);
    ASSERT_TRUE(w.ok) << w.why << w.errors("login");
    ASSERT_FALSE(w.login.lines.empty());
    EXPECT_EQ(w.login.lines.back(), "vx_login: answering from the access-control tree");
    mistest::Child a;
    ASSERT_TRUE(w.start_program(a, "vx_ac_test_app", kType)) << (a.lines.empty() ? "" : a.lines.back());
    const pid_t daemon = w.login.pid();
    const unsigned short port = w.login_port;
    const char* local = "127.0.0.1";
    const char* peer = "127.0.0.3";

    // bob: known to the daemon, a super user of nobody yet.
    EXPECT_EQ(services_bytes(port, local, "bob"), "0101") << w.errors("login");
    EXPECT_EQ(hostplatform::World::ask(a, "superuser bob"), "OK") << w.errors("standin");
    EXPECT_EQ(services_until(port, local, "bob", "0000"), "0000") << w.errors("login");
    // A super user from a host that is not trusted is not one.
    EXPECT_EQ(services_bytes(port, peer, "bob"), "0101");
    EXPECT_EQ(hostplatform::World::ask(a, "trust-host vxpeer"), "OK") << w.errors("standin");
    EXPECT_EQ(services_until(port, peer, "bob", "0000"), "0000") << w.errors("login");
    EXPECT_EQ(services_bytes(port, peer, "carol"), "0101");
    EXPECT_EQ(hostplatform::World::ask(a, "untrust-host vxpeer"), "OK") << w.errors("standin");
    EXPECT_EQ(services_until(port, peer, "bob", "0101"), "0101") << w.errors("login");
    EXPECT_EQ(services_bytes(port, local, "bob"), "0000");
    // The same daemon throughout.
    EXPECT_EQ(w.login.pid(), daemon);
    EXPECT_EQ(kill(daemon, 0), 0);

    // The server goes: the daemon ends with -1 and says why.
    w.standin.stop(SIGTERM);
    int status = w.login.wait_end(std::chrono::seconds(20));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_NE(w.errors("login").find("LoginServer:: Platform disconected\n"), std::string::npos) << w.errors("login");
}

// A writes every kind of object; B holds facades and containers before, and reads them
// afterwards from what they tracked (a facade of the same name shares the held one).
TEST(AccessControlPlatformTest, EveryKindOneApplicationWritesAnotherFollows) {
    hostplatform::World w({}, {}, true);
    ASSERT_TRUE(w.ok) << w.why;
    mistest::Child a, b;
    ASSERT_TRUE(w.start_program(a, "vx_ac_test_app", kType)) << (a.lines.empty() ? "" : a.lines.back());
    ASSERT_TRUE(w.start_program(b, "vx_ac_test_app", kType, "bob")) << (b.lines.empty() ? "" : b.lines.back());
    Script s{w, {{'A', &a}, {'B', &b}}, {}};
    s.run({
        {'B', "watch groups", "OK"},
        {'B', "watch applications", "OK"},
        {'B', "watch rules", "OK"},
        {'B', "watch targets", "OK"},
        // Applications and features.
        {'A', "application vx_new_app", "OK"},
        wait_for('B', "CHANGED applications-created vx_new_app"),
        {'A', "feature vx_new_app report", "OK"},
        {'B', "list applications", "LIST vx_new_app"},
        // A group, its members and grants, followed by B's held facade.
        {'A', "group e2e", "OK"},
        wait_for('B', "CHANGED groups-created e2e"),
        {'B', "hold group e2e", "OK"},
        {'B', "members e2e", "LIST -"},
        {'A', "member e2e bob", "OK"},
        wait_for('B', "CHANGED group-changed e2e"),
        {'B', "members e2e", "LIST bob"},
        {'A', "grant e2e vx_new_app", "OK"},
        wait_for('B', "CHANGED group-changed e2e"),
        {'B', "grants e2e", "LIST vx_new_app"},
        {'B', "user-groups bob", "LIST ops,e2e"},
        {'A', "group e2f", "OK"},
        {'A', "grant-feature e2f vx_new_app report", "OK"},
        {'B', "grants e2f", "LIST vx_new_app"},
        // Targets and rules.
        {'A', "targets t1 group", "OK"},
        wait_for('B', "CHANGED targets-created t1"),
        {'A', "rule r1 e2e t1", "OK"},
        wait_for('B', "CHANGED rules-created r1"),
        {'B', "rule-groups r1", "LIST e2e"},
        {'B', "rule-targets r1", "LIST t1"},
    });
}

}  // namespace

}  // namespace access_control_platform_test_cases
