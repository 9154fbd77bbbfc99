// The login rule table: application ("vx_login" or another) x peer (this host or not) x
// claimed user x the uid owning the peer's socket x cookie (empty, wrong, right), against
// a real vx_login with fixture passwords. The sockets of other uids are made by clients
// started under those uids with setpriv.
#include "mis_login.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "mis_test_support.h"
#include "pmi/LoginChecks.h"

using namespace mistest;
using mis::LoginRequest;
using mis::LoginVerdict;

namespace {

// A TCP connection to `port` from a client process under `uid` (setpriv); its local port,
// 0 when it could not be made. The process holds the connection while the object lives.
class PeerSocket {
  public:
    bool open(unsigned short port, long uid, const std::string& err) {
        std::vector<std::string> wrapper;
        if (uid != static_cast<long>(geteuid()))
            wrapper = {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                       "--clear-groups"};
        std::string script = "import socket,sys\n"
                             "s=socket.create_connection(('127.0.0.1'," + std::to_string(port) + "))\n"
                             "print('PORT', s.getsockname()[1], flush=True)\n"
                             "sys.stdin.read()\n";
        if (!child.start({access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3", "-c", script}, {}, "PORT ", err, wrapper)) return false;
        local_port = static_cast<unsigned short>(child.number_after("PORT "));
        return local_port != 0;
    }
    Child child;
    unsigned short local_port = 0;
};

}  // namespace

TEST(MisLoginTest, RuleTable) {
    Fixture fx;
    // root in the fixture file too: a super user on this host needs no password.
    std::string rootpw = "r00t-pw";
    std::string passwords = fx.dir.file("passwd2", "root:" + des(rootpw, "ab") + "\n" +
                                                      "alice:" + des(fx.clear.at("alice"), "ab") + "\n");
    Child login;
    ASSERT_TRUE(login.start({bin("vx_login")},
                            {"VX_LOGIN_SERVER_PORT=0", "VX_LOGIN_STANDALONE=TRUE",
                             "VX_LOGIN_PASSWORD_FILE=" + passwords},
                            "vx_login: listening on port", fx.dir.path + "/login.err"));
    mis::Settings s;
    s.login_port = static_cast<unsigned short>(login.number_after("vx_login: listening on port "));
    s.login_timeout = 20;  // vx_login answers every check; the bound is for a loaded machine
    // The connection privilege comes from the fixture's access-control tree.
    mis::System sys("hostA");
    mis::Store store(sys, fx.objects, false, "");
    mis::install_access_tree(store, true);
    std::string why;
    ASSERT_TRUE(store.boot(why)) << why;
    auto privilege = [&](const std::string& user, const std::string& app) {
        return mis::connection_privilege(store, user, app);
    };

    // The listening end the peers connect to (its port is the "local port" of the rule).
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(lfd, 16), 0);
    ASSERT_EQ(getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    unsigned short lport = ntohs(a.sin_port);

    long me = static_cast<long>(geteuid());
    long other = mis::user_uid("nobody");
    bool can_change_uid = me == 0 && other > 0;
    if (!can_change_uid)
        std::fprintf(stderr, "MisLoginTest: not root or no user nobody: the rows of other uids are left out\n");
    long root_uid = mis::user_uid("root");
    std::string alice = fx.cookie("alice"), root_cookie = des(rootpw, "ab"), wrong = des("guess", "ab");
    enum Peer { local, remote };
    struct Case {
        const char* app;
        Peer peer;
        const char* user;
        long uid;  // of the peer's socket (local peers)
        std::string cookie;
        int error;
        bool privileged;
    } cases[] = {
        {"vx_login", local, "root", root_uid, "", 0, true},
        {"vx_login", local, "root", other, "", 19, false},
        {"vx_login", remote, "root", -1, "", 19, false},
        {"vx_login", local, "alice", other, "", 19, false},
        {"vx_login", local, "root", other, root_cookie, 0, true},
        {"vx_datad", local, "root", root_uid, "", 0, true},
        {"vx_datad", local, "root", other, "", 19, false},
        {"vx_datad", local, "root", other, root_cookie, 0, true},
        {"vx_datad", local, "root", other, wrong, 19, false},
        {"vx_datad", remote, "root", -1, "", 19, false},
        {"vx_datad", local, "alice", other, alice, 0, false},
        {"vx_datad", remote, "alice", -1, alice, 0, false},
        {"vx_datad", local, "alice", other, wrong, 19, false},
        {"vx_datad", local, "alice", other, "", 19, false},
        {"vx_gui2", local, "alice", other, alice, 22, false},
        {"vx_datad", local, "nobody-here", other, alice, 18, false},
    };
    for (const Case& c : cases) {
        std::string what = std::string(c.app) + (c.peer == local ? " local " : " remote ") + c.user +
                           " uid " + std::to_string(c.uid) + " cookie " +
                           (c.cookie.empty() ? "empty" : c.cookie == wrong ? "wrong" : "right");
        if (c.peer == local && c.uid != me && !can_change_uid) continue;
        PeerSocket peer;
        int afd = -1;
        LoginRequest r;
        r.login_user = c.user;
        r.cookie = c.cookie;
        r.application = c.app;
        if (c.peer == local) {
            ASSERT_TRUE(peer.open(lport, c.uid, fx.dir.path + "/peer.err")) << what;
            afd = accept(lfd, nullptr, nullptr);
            ASSERT_GE(afd, 0);
            r.peer_ip = htonl(INADDR_LOOPBACK);
            r.peer_port = peer.local_port;
            r.peer_uid = mis::connection_uid(afd);
            EXPECT_EQ(r.peer_uid, c.uid) << what << ": the owner of the connection's other end";
        } else {
            inet_pton(AF_INET, "192.0.2.7", &r.peer_ip);  // not this host
            r.peer_port = 40000;
        }
        LoginVerdict v = mis::check_login(s, privilege, r);
        EXPECT_EQ(v.error, c.error) << what << ": " << v.rule;
        if (!v.error) {
            EXPECT_EQ(v.privileged, c.privileged) << what;
        }
        EXPECT_TRUE(r.cookie.empty()) << what << ": the cookie is wiped";
        if (afd >= 0) close(afd);
    }
    close(lfd);
}

// The runner of checks beside the server's thread: at most MAX_WAITING at a time, the rest
// refused at once; verdicts come back through collect() on the caller's thread, with the
// cookie wiped.
TEST(MisLoginTest, RunnerBoundsWaitingChecksAndHandsVerdictsBack) {
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    mis::LoginRunner runner([gate](LoginRequest& r) {
        std::unique_lock<std::mutex> l(gate->m);
        gate->cv.wait(l, [&] { return gate->open; });
        LoginVerdict v;
        v.error = r.login_user == "alice" ? 0 : 18;
        return v;
    });
    ASSERT_GE(runner.ready_fd(), 0);
    std::vector<std::pair<std::string, int>> verdicts;
    const std::thread::id me = std::this_thread::get_id();
    for (int i = 0; i <= mis::LoginRunner::MAX_WAITING; ++i) {
        auto r = std::make_unique<LoginRequest>();
        r->login_user = i % 2 ? "alice" : "nobody";
        r->cookie = "abJnggxhB/yWI";
        bool started = runner.start(std::move(r), [&, me](LoginVerdict& v, LoginRequest& req) {
            EXPECT_EQ(std::this_thread::get_id(), me);
            EXPECT_TRUE(req.cookie.empty());
            verdicts.emplace_back(req.login_user, v.error);
        });
        EXPECT_EQ(started, i < mis::LoginRunner::MAX_WAITING) << i;
    }
    EXPECT_EQ(runner.running(), mis::LoginRunner::MAX_WAITING);
    EXPECT_EQ(runner.collect(), 0);
    {
        std::lock_guard<std::mutex> l(gate->m);
        gate->open = true;
    }
    gate->cv.notify_all();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (verdicts.size() < size_t(mis::LoginRunner::MAX_WAITING) && std::chrono::steady_clock::now() < deadline) {
        pollfd p{runner.ready_fd(), POLLIN, 0};
        if (poll(&p, 1, 100) == 1) runner.collect();
    }
    ASSERT_EQ(verdicts.size(), size_t(mis::LoginRunner::MAX_WAITING));
    for (auto& [user, error] : verdicts) EXPECT_EQ(error, user == "alice" ? 0 : 18) << user;
    EXPECT_EQ(runner.running(), 0);
}
