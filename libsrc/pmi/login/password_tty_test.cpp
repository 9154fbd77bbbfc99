// Password entry on a pseudo-terminal against a real vx_login, the hand-off of a login to
// children, and the cookie against passlib's DES crypt.
#include <gtest/gtest.h>
#include <pthread.h>
#include <pty.h>
#include <sys/mman.h>

#include <functional>

#include "login_test_support.h"
#include "pmi/HostAddr.h"
#include "pmi/LoginClient.h"
#include "pmi/PasswordTty.h"
#include "vx_test_require.h"

using namespace logintest;

namespace {

// Results of one get_password call. The defaults are values a good run does not give, so a call
// that never filled them in cannot pass for a success.
struct Outcome {
    int rc = -1;
    unsigned error = 0;
    std::string text, login_user, cookie;
    char super_user = -1;
    bool password_left = true;  // the clear password found on the stack afterwards
};

// Runs get_password on a thread whose stack is ours, then looks for `typed` on it.
Outcome get_password_on_own_stack(const char* user, const char* host, const char* typed) {
    struct Call {
        const char* user;
        const char* host;
        Outcome out;
    } call{user, host, {}};
    const size_t size = 1 << 20;
    // Anonymous pages start as zeros, so a match found later was put there by this run.
    void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, size);
    pthread_t t;
    pthread_create(
        &t, &attr,
        [](void* p) -> void* {
            auto* c = static_cast<Call*>(p);
            char login_user[PasswordTty::BUFFER_SIZE] = {0}, cookie[PasswordTty::BUFFER_SIZE] = {0};
            char su = -1;
            unsigned error = 0;
            DataUnit text;
            c->out.rc = PasswordTty::get_password(c->user, c->user, "app", c->host, login_user,
                                                  cookie, su, error, text);
            c->out.error = error;
            c->out.text = text.size() ? text.chp() : "";
            c->out.login_user = login_user;
            c->out.cookie = cookie;
            c->out.super_user = su;
            return nullptr;
        },
        &call);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    // Finds only an unbroken copy of the typed bytes. For the one-byte "\x04" a match means
    // nothing, and the test below does not look at that flag.
    call.out.password_left = memmem(stack, size, typed, std::strlen(typed)) != nullptr;
    munmap(stack, size);
    return call.out;
}

// Each test gets a daemon of its own, reading a password file written for it. Members are
// destroyed in reverse order, so the directory goes after the daemon that uses it.
class PasswordTtyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VX_REQUIRE(have_passlib(), "python3-passlib");
        ASSERT_TRUE(users_.make());
        dir_.file("passwords", users_.file_text());
        ASSERT_TRUE(daemon_.start({"VX_LOGIN_PASSWORD_FILE=" + dir_.path + "/passwords"}, dir_.path + "/err"))
            << daemon_.output();
    }
    TempDir dir_;
    Users users_;
    Daemon daemon_;
};

// The child side: every outcome as "name rc error super_user left cookie|login_user|text".
void report(int fd, const char* name, const Outcome& o) {
    std::string line = std::string(name) + " " + std::to_string(o.rc) + " " +
                       std::to_string(o.error) + " " + std::to_string(int(o.super_user)) + " " +
                       (o.password_left ? "1" : "0") + " " + o.cookie + "|" + o.login_user + "|" +
                       o.text + "\n";
    (void)!write(fd, line.data(), line.size());
}

// The child runs on a pseudo-terminal that is its controlling terminal, so /dev/tty leads to the
// parent, which plays the user. Outcomes return through a separate pipe, which keeps the screen
// text clean for the echo and prompt checks.
TEST_F(PasswordTtyTest, PromptsWithoutEchoAndHandsTheLoginDown) {
    const std::string pw = users_.clear["alice"];
    int results[2];
    ASSERT_EQ(pipe(results), 0);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(results[0]);
        setenv("VX_LOGIN_SERVER_PORT", std::to_string(daemon_.port()).c_str(), 1);
        LoginClient::set_protocol("UDP");
        // A hand-off inherited from the environment of the test run would suppress the first
        // prompt.
        clear_magic_cookie();
        Outcome first = get_password_on_own_stack("alice", "localhost", pw.c_str());
        report(results[1], "first", first);
        // Puts the login into this process's environment, which the children forked below inherit.
        save_magic_cookie("localhost", "alice", first.login_user.c_str(), first.cookie.c_str());
        // Children started now: the same host inherits the login, another is prompted.
        for (const char* host : {"localhost", "127.0.0.1"}) {
            pid_t c = fork();
            if (c == 0) {
                report(results[1], host, get_password_on_own_stack("alice", host, pw.c_str()));
                // Leaves without unwinding, so the forked copy does not run the fixture's teardown
                // on the parent's daemon and directory.
                _exit(0);
            }
            // Waiting for each child keeps the prompts on the shared terminal in the order the
            // parent's steps expect.
            waitpid(c, nullptr, 0);
        }
        clear_magic_cookie();
        char lu[100], ck[100];
        Outcome cleared;
        cleared.rc = find_magic_cookie("localhost", "alice", lu, ck);
        report(results[1], "cleared", cleared);
        // Ctrl-D on an empty line ends the input without a character, so the prompter returns 0
        // and get_password reports 14.
        report(results[1], "eof", get_password_on_own_stack("alice", "localhost", "\x04"));
        // An unknown user is prompted like a known one; the failure shows only afterwards, as
        // error 15.
        report(results[1], "unknown", get_password_on_own_stack("vxnosuchuser", "localhost", "secret9"));
        _exit(0);
    }
    // Without this the parent would hold a write end itself and its read of the results would
    // never reach end of file.
    close(results[1]);
    // The terminal side: answer each prompt in turn.
    const std::string prompt = "Enter password for \"alice\": ";
    struct Step {
        std::string prompt, answer;
    } steps[] = {{prompt, pw + "\n"},
                 {prompt, pw + "\n"},
                 {prompt, "\x04"},
                 {"Enter password for \"vxnosuchuser\": ", "secret9\n"}};
    std::string screen;
    size_t seen = 0;
    int prompts = 0;
    // Returns false on a timeout, and also when the child side of the terminal has closed, which
    // ends the draining loop below.
    auto read_some = [&](int ms) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return false;
        char buf[512];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return false;
        screen.append(buf, n);
        return true;
    };
    for (auto& s : steps) {
        size_t at;
        // Searching from seen matters because three of the prompts are identical; an earlier one
        // must not count as the next.
        while ((at = screen.find(s.prompt, seen)) == std::string::npos)
            ASSERT_TRUE(read_some(10000)) << "waiting for " << s.prompt << " after: " << screen;
        seen = at + s.prompt.size();
        ++prompts;
        ASSERT_EQ(write(master, s.answer.data(), s.answer.size()), ssize_t(s.answer.size()));
    }
    // Drains the screen before waiting, so the child cannot block on a full terminal and late
    // output still enters the echo checks.
    while (read_some(10000)) {
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    std::map<std::string, std::vector<std::string>> got;
    {
        // Read only after the child has exited, so the few result lines have to fit in the pipe's
        // buffer.
        std::string all;
        char buf[1024];
        ssize_t n;
        while ((n = read(results[0], buf, sizeof buf)) > 0) all.append(buf, n);
        close(results[0]);
        std::istringstream in(all);
        for (std::string l; std::getline(in, l);) {
            std::istringstream w(l);
            std::vector<std::string> f;
            for (std::string x; w >> x;) f.push_back(x);
            if (!f.empty()) got[f[0]] = f;
        }
    }
    // Exactly the four prompts: none for the inherited login.
    size_t count = 0;
    for (size_t p = 0; (p = screen.find("Enter password for", p)) != std::string::npos; ++p) ++count;
    EXPECT_EQ(count, 4u) << screen;
    EXPECT_EQ(screen.find(pw), std::string::npos) << "echoed: " << screen;
    EXPECT_EQ(screen.find("secret9"), std::string::npos) << "echoed: " << screen;

    // Hashing the right password with the salt of the stored hash gives that hash again, so the
    // cookie must equal it.
    const std::string cookie = users_.hash["alice"];
    ASSERT_EQ(got["first"].size(), 6u);
    EXPECT_EQ(got["first"][1], "1");
    EXPECT_EQ(got["first"][3], "0");  // access control applies to alice
    EXPECT_EQ(got["first"][4], "0") << "clear password left on the stack";
    EXPECT_EQ(got["first"][5], cookie + "|alice|");
    ASSERT_EQ(got["localhost"].size(), 6u);
    EXPECT_EQ(got["localhost"][1], "1");
    EXPECT_EQ(got["localhost"][5], cookie + "|alice|");
    ASSERT_EQ(got["127.0.0.1"].size(), 6u);
    EXPECT_EQ(got["127.0.0.1"][1], "1");
    // The same cookie as for localhost, but reached by a fresh prompt, since the host text differs
    // from the saved one.
    EXPECT_EQ(got["127.0.0.1"][5], cookie + "|alice|");
    EXPECT_EQ(got["cleared"][1], "0");
    ASSERT_GE(got["eof"].size(), 6u);
    EXPECT_EQ(got["eof"][1], "0");
    EXPECT_EQ(got["eof"][2], "14");
    ASSERT_GE(got["unknown"].size(), 6u);
    EXPECT_EQ(got["unknown"][1], "0");
    EXPECT_EQ(got["unknown"][2], "15");
    EXPECT_EQ(got["unknown"][4], "0") << "clear password left on the stack after a failure";
}

// A prompter of the application's own replaces the terminal; root on the local host
// needs no password and is super user.
TEST_F(PasswordTtyTest, OwnPrompterAndNoPasswordNeeded) {
    // Constructing this object registers it through the base constructor, so get_password uses it
    // and creates no terminal prompter. The counter is mutable because password_function is const.
    struct Fixed : PasswordTty {
        std::string pw;
        mutable int calls = 0;
        int password_function(const char*, char* password) const override {
            ++calls;
            std::memcpy(password, pw.c_str(), pw.size() + 1);
            return 1;
        }
    } prompter;
    prompter.pw = users_.clear["bob"];
    setenv("VX_LOGIN_SERVER_PORT", std::to_string(daemon_.port()).c_str(), 1);
    clear_magic_cookie();
    LoginClient::set_protocol("UDP");
    char lu[100], ck[100];
    char su = -1;
    unsigned error = 0;
    DataUnit text;
    EXPECT_EQ(PasswordTty::get_password("bob", "bob", "app", "localhost", lu, ck, su, error, text), 1);
    EXPECT_EQ(prompter.calls, 1);
    EXPECT_STREQ(ck, users_.hash["bob"].c_str());
    EXPECT_EQ(su, 0);
    su = -1;
    EXPECT_EQ(PasswordTty::get_password("root", "root", "app", "localhost", lu, ck, su, error, text), 1);
    // Still 1: root was not asked for a password. The cookie buffer held bob's hash from the call
    // before, so the empty string below shows that get_password clears it.
    EXPECT_EQ(prompter.calls, 1);
    EXPECT_STREQ(ck, "");
    EXPECT_EQ(su, 1);
    // A process that merely calls itself vx_login is not taken for the daemon.
    EXPECT_EQ(PasswordTty::get_password("carol", "carol", "vx_login", get_local_host(), lu, ck,
                                        su, error, text),
              1);
    // The count rising to 2 shows that the shortcut for the daemon was not taken. The prompter
    // still answers with bob's password and the call succeeds, because get_password makes a cookie
    // from the answer without comparing it.
    EXPECT_EQ(prompter.calls, 2);
    unsetenv("VX_LOGIN_SERVER_PORT");
}

TEST(LoginCookieTest, EqualsPasslibDesCrypt) {
    VX_REQUIRE(have_passlib(), "python3-passlib");
    // Pairs of password and salt. 12345678 and 123456789 share a salt and yield the same cookie,
    // because DES crypt uses only the first eight characters. The others cover an empty password,
    // bytes above 127 and the salt characters '.' and '/'.
    std::vector<std::pair<std::string, std::string>> in = {
        {"wonder1", "ab"},  {"", "zz"},           {"x", "./"},         {"12345678", "AZ"},
        {"123456789", "AZ"}, {"pass word", "9a"}, {"\xe9t\xe9", "Qq"}, {"~!@#$%^&*()", "/."},
    };
    auto want = passlib_des(in);
    ASSERT_EQ(want.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        char cookie[PasswordTty::BUFFER_SIZE];
        unsigned error = 0;
        DataUnit text;
        ASSERT_EQ(make_login_cookie(in[i].first.c_str(), in[i].second.c_str(), cookie, error, text), 1);
        EXPECT_EQ(want[i], cookie) << "salt " << in[i].second;
    }
    // A salt outside the crypt alphabet gives no cookie.
    char cookie[PasswordTty::BUFFER_SIZE];
    unsigned error = 0;
    DataUnit text;
    EXPECT_EQ(make_login_cookie("pw", "  ", cookie, error, text), 0);
    EXPECT_EQ(error, 1u);
    // The cookie is emptied before hashing, so a failure leaves no stale bytes behind.
    EXPECT_STREQ(cookie, "");
}

TEST(LoginHandOffTest, FindsOnlyAWholeMatchingHandOff) {
    char lu[100], ck[100];
    // The login name differs from the user, which shows that the lookup goes by user and hands
    // back the login name.
    ASSERT_EQ(save_magic_cookie("hostA", "alice", "alice2", "abCOOKIECOOKI"), 1);
    struct Case {
        const char* host;
        const char* user;
        int found;
    } cases[] = {{"hostA", "alice", 1}, {"hostB", "alice", 0}, {"hostA", "bob", 0}};
    for (auto& k : cases) {
        EXPECT_EQ(find_magic_cookie(k.host, k.user, lu, ck), k.found) << k.host << k.user;
        if (k.found) {
            EXPECT_STREQ(lu, "alice2");
            EXPECT_STREQ(ck, "abCOOKIECOOKI");
        }
    }
    ASSERT_EQ(clear_magic_cookie(), 1);
    EXPECT_EQ(find_magic_cookie("hostA", "alice", lu, ck), 0);
    // Clearing sets the variables to empty strings rather than removing them.
    EXPECT_STREQ(getenv("VX_ACCESS_COOKIE"), "");
    setenv("VX_ACCESS_USER", "alice", 1);
    setenv("VX_ACCESS_HOST", "hostA", 1);
    // One character over the limit. The cookie, cleared but still set, passes the presence test,
    // so it is the length check that refuses this hand-off.
    setenv("VX_ACCESS_EUSER", std::string(100, 'e').c_str(), 1);
    EXPECT_EQ(find_magic_cookie("hostA", "alice", lu, ck), 0);  // does not fit: not cut
    // The environment is shared by the whole process, so later tests must not see these values.
    clear_magic_cookie();
}

}  // namespace
