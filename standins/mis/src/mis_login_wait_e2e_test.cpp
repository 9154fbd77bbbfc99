// The stand-in while the login daemon does not answer (stopped with SIGSTOP): association
// requests wait for their logins beside the server's thread, an associated application is
// served meanwhile, and past 64 waiting logins a request is refused at once (transient).
// While another account holds the daemon's port, a login is refused with the login
// client's reason, which the stand-in's operator reads on its error stream.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>

#include "mis_login.h"
#include "mis_store.h"
#include "mis_test_support.h"
#include "vx_test_port.h"

using namespace mistest;
using mis::oid_value;
using mis::rdn;
using mis::text_value;

namespace {

// Sends an association request with `ui` and leaves its answer unread; the socket, or -1.
int send_aarq(unsigned short port, const Asn1Value& ui) {
    int fd = stacktest::connect_to(port);
    if (fd < 0) return -1;
    if (!send_aarq_on(fd, ui)) {
        close(fd);
        return -1;
    }
    return fd;
}

long counter(const std::string& counters, const std::string& name) {
    size_t at = counters.find(name + " ");
    return at == std::string::npos ? -1 : std::atol(counters.c_str() + at + name.size() + 1);
}

}  // namespace

TEST(StandinLoginWait, AssociatedApplicationIsServedWhileLoginsWait) {
    Fixture fx;
    Child login;
    long login_port = fx.start_login(login);
    ASSERT_NE(login_port, 0);
    Child server;
    ASSERT_TRUE(server.start(
        {bin("vx_mis_standin")},
        fx.standin_env(login_port, {"VX_MIS_LOGIN_TIMEOUT=20", "VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS}),
        "vx_mis ready", fx.dir.path + "/standin.err"));
    auto port = static_cast<unsigned short>(server.number_after("vx_mis port "));
    auto dport = static_cast<unsigned short>(server.number_after("vx_mis debug port "));
    Client::sap();
    Client app;
    ASSERT_EQ(app.open(port, "alice", fx.cookie("alice"), "vx_datad").rfind("accept ", 0), 0u);

    ASSERT_EQ(kill(login.pid(), SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{login.pid()};
    const Asn1Value ui = login_ui("alice", fx.cookie("alice"));
    std::vector<int> waiting;
    auto wait_for_waiting = [&](long want) {
        std::string c;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            c = debug_command(dport, "mis counters");
            if (counter(c, "logins_waiting") == want) break;
        }
        return c;
    };
    for (int i = 0; i < 10; ++i) {
        waiting.push_back(send_aarq(port, ui));
        ASSERT_GE(waiting.back(), 0);
    }
    std::string c = wait_for_waiting(10);
    ASSERT_EQ(counter(c, "logins_waiting"), 10) << c;

    // The associated application's M-GETs of its own object, each answered at once.
    std::chrono::steady_clock::duration worst{};
    for (int i = 0; i < 20; ++i) {
        auto* q = request<GetReq>(
            MessType::GetReq, oid_value(TAG_CONT(0), mis::kActualClass),
            dn(TAG_CONT(4), {rdn(mis::kSubsystemIdAttr, text_value("VX-MIS")),
                             rdn(mis::kApplicationIdAttr, mis::int_value(app.tag))}));
        auto t0 = std::chrono::steady_clock::now();
        long id = app.send(q);
        Message::delete_message(q);
        ASSERT_TRUE(app.wait_reply(id));
        worst = std::max(worst, std::chrono::steady_clock::now() - t0);
    }
    // Well under 100 ms on a quiet machine (the figure is printed); a request held up by the
    // waiting logins would wait for their time-out (20 s), so the bound is loose enough for
    // sanitizer builds on loaded machines.
    std::printf("worst answer: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(worst).count()));
    EXPECT_LT(worst, std::chrono::seconds(5))
        << std::chrono::duration_cast<std::chrono::milliseconds>(worst).count() << " ms";

    // Up to 64 wait; the next one is refused at once, transient, with 24.
    for (int i = 10; i < mis::LoginRunner::MAX_WAITING; ++i) {
        waiting.push_back(send_aarq(port, ui));
        ASSERT_GE(waiting.back(), 0);
    }
    c = wait_for_waiting(mis::LoginRunner::MAX_WAITING);
    ASSERT_EQ(counter(c, "logins_waiting"), mis::LoginRunner::MAX_WAITING) << c;
    auto t0 = std::chrono::steady_clock::now();
    RawAnswer over = raw_associate(port, ui);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));  // not the logins' 20 s
    ASSERT_TRUE(over.answered);
    EXPECT_EQ(over.result, 2) << "transient";
    AiRefuse refused;
    ASSERT_EQ(ai_read_refuse_ui(over.user_info, refused), AiParse::ok);
    EXPECT_EQ(refused.error_type, 24);
    EXPECT_EQ(counter(debug_command(dport, "mis counters"), "login_overflow"), 1);

    // The daemon back: every waiting request gets its answer (accepted, or refused with
    // 15, transient, when its check ran out of time).
    kill(login.pid(), SIGCONT);
    int accepted = 0, timed_out = 0;
    for (int fd : waiting) {
        std::string got;
        ASSERT_TRUE(read_element(fd, got, std::chrono::seconds(20)));
        LppPdu r;
        DataUnit du(got.size(), reinterpret_cast<const unsigned char*>(got.data()));
        AcseApdu re;
        ASSERT_TRUE(decode_lpp_pdu(du.copy(), r) && r.user_data && acse_decode(r.user_data, 1, re));
        AiRefuse ref;
        if (re.result == 0)
            ++accepted;
        else if (re.result == 2 && ai_read_refuse_ui(re.user_info, ref) == AiParse::ok &&
                 ref.error_type == 15)
            ++timed_out;
        close(fd);
    }
    EXPECT_EQ(accepted + timed_out, mis::LoginRunner::MAX_WAITING);
    EXPECT_EQ(counter(debug_command(dport, "mis counters"), "logins_waiting"), 0);
    // The application was never held up.
    EXPECT_EQ(app.count(MessType::NoSuchOI) + app.count(MessType::ProcessFailure), 0u);
}

// The daemon's port held by uid 65534 (no daemon there): the application is refused with
// error 15 and the login client's text; the stand-in writes one line naming the
// application, the user and that reason. A refused password writes none.
TEST(StandinLoginWait, ARefusalOtherThanThePasswordIsWrittenWithItsReason) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hold the daemon's port as uid 65534";
    Fixture fx;
    const unsigned short held = vxtest::free_port();
    ASSERT_NE(held, 0);
    logintest::HeldSocket squatter(65534, [&] { return logintest::squat_socket(SOCK_DGRAM, "0.0.0.0", held); });
    ASSERT_TRUE(squatter.bound());
    Child server;
    const std::string err = fx.dir.path + "/standin.err";
    ASSERT_TRUE(server.start({bin("vx_mis_standin")},
                             fx.standin_env(held, {"VX_LOGIN_CLIENT_PROTOCOL=UDP", "VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS}),
                             "vx_mis ready", err));
    auto port = static_cast<unsigned short>(server.number_after("vx_mis port "));
    Client::sap();
    Client app;
    EXPECT_EQ(app.open(port, "alice", fx.cookie("alice"), "vx_datad"), "refuse 15");
    const std::string reason = "LoginClient: port " + std::to_string(held) +
                               " of the login daemon is held by uid 65534, not by root or this process's user: "
                               "nothing was sent to it";
    const std::string line = "vx_mis: login refused: application vx_datad, user alice, error 15: "
                             "login daemon could not be asked (" + reason + ")\n";
    EXPECT_TRUE(logintest::wait_for_text(err, line, std::chrono::seconds(10))) << logintest::file_text(err);
    EXPECT_EQ(logintest::file_text(err).find("vx_mis: login refused:"), logintest::file_text(err).find(line))
        << "one line: " << logintest::file_text(err);
    EXPECT_EQ(squatter.release(), 0) << "the squatter received a request";
}

// The line as the table of refusals makes it: none for an accepted login and for a refused
// password (the user's to mend); the rule and, when there is one, the login client's text.
TEST(StandinLoginWait, RefusalLines) {
    struct Row {
        int error;
        const char* rule;
        const char* text;
        const char* line;
    } rows[] = {
        {0, "login checked", "", ""},
        {19, "cookie not verified", "", ""},
        {18, "user unknown to the login daemon", "",
         "vx_mis: login refused: application vx_demo, user bob, error 18: user unknown to the login daemon"},
        {22, "User does not have connection privilege", "",
         "vx_mis: login refused: application vx_demo, user bob, error 22: User does not have connection privilege"},
        {15, "login daemon could not be asked", "LoginClient: the kernel does not tell who holds port 5561",
         "vx_mis: login refused: application vx_demo, user bob, error 15: login daemon could not be asked "
         "(LoginClient: the kernel does not tell who holds port 5561)"},
    };
    for (const Row& r : rows) {
        mis::LoginVerdict v;
        v.error = r.error;
        v.rule = r.rule;
        v.text = r.text;
        EXPECT_EQ(mis::refusal_line("vx_demo", "bob", v), r.line) << r.error;
    }
}
