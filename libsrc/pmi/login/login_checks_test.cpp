// The password source and its order, super users, trusted hosts, the access-control file
// and the authorised-name sets.
#include <gtest/gtest.h>

#include "login_test_support.h"
#include "pmi/AuthPriv.h"
#include "pmi/HostAddr.h"
#include "pmi/LoginChecks.h"
#include "pmi/LogThrottle.h"

using namespace logintest;

namespace {

struct Env {
    std::vector<std::string> names;
    void set(const char* n, const std::string& v) {
        setenv(n, v.c_str(), 1);
        names.push_back(n);
    }
    ~Env() {
        for (auto& n : names) unsetenv(n.c_str());
    }
};

// Keeps two outcomes apart: "none" means no source had the user, an empty string means an entry
// with an empty hash.
std::string entry(const char* user) {
    DataUnit h;
    if (!user_password_entry(user, h)) return "none";
    return h.size() ? std::string(h.chp(), h.size()) : "";
}

TEST(LoginChecksTest, PasswordSourcesInOrder) {
    TempDir dir;
    std::string file = dir.file("pw",
                                "alice:abJnggxhB/yWI\n"
                                "root:zzFILEHASHzz\n"
                                "longuser:LUprefixhash1\n"
                                "empty:\n");
    // The same line as in the first file, so only the mode can account for the different answer.
    std::string open_file = dir.file("open", "alice:abJnggxhB/yWI\n", 0640);
    Env env;
    // One character over the limit of 99, so it is refused before any source is asked.
    const std::string long_name(100, 'a');
    // A null file or prefix means the variable is unset for that row. The row "longuse" shows that
    // a shorter name never matches a longer entry, and the one with a colon that a whole line
    // given as the name does not match itself.
    struct Case {
        const char* file;
        const char* prefix;
        const char* user;
        std::string want;
    } cases[] = {
        {nullptr, nullptr, "vxnosuchuser", "none"},
        {file.c_str(), nullptr, "alice", "abJnggxhB/yWI"},
        {file.c_str(), nullptr, "root", "zzFILEHASHzz"},  // the file comes first
        {file.c_str(), nullptr, "empty", ""},
        {file.c_str(), nullptr, "longuser9x", "none"},     // no prefix match by default
        {file.c_str(), "TRUE", "longuser9x", "LUprefixhash1"},
        {file.c_str(), "TRUE", "longuse", "none"},
        {file.c_str(), nullptr, "alice:abJnggxhB/yWI", "none"},
        {open_file.c_str(), nullptr, "alice", "none"},  // refused: open to the group
        {nullptr, nullptr, long_name.c_str(), "none"},
    };
    // Each row sets or clears both variables, so none inherits the settings of the row before.
    for (auto& k : cases) {
        if (k.file) setenv("VX_LOGIN_PASSWORD_FILE", k.file, 1);
        else unsetenv("VX_LOGIN_PASSWORD_FILE");
        if (k.prefix) setenv("VX_LOGIN_PREFIX_MATCH", k.prefix, 1);
        else unsetenv("VX_LOGIN_PREFIX_MATCH");
        EXPECT_EQ(entry(k.user), k.want) << k.user;
    }
    // Both are cleared before root is looked up again; with the file still set, its own root line
    // would answer instead of the system's files.
    unsetenv("VX_LOGIN_PASSWORD_FILE");
    unsetenv("VX_LOGIN_PREFIX_MATCH");
    // The system's own files: root is there whatever its hash.
    EXPECT_NE(entry("root"), "none");
    std::string why;
    EXPECT_FALSE(login_password_file_usable(open_file.c_str(), why));
    EXPECT_NE(why.find("open to group or others"), std::string::npos) << why;
    EXPECT_TRUE(login_password_file_usable(file.c_str(), why));
}

// Counts the questions about users, so that a test can tell a refusal made without asking from one
// made after asking. The counter is mutable because the overridden method is const.
struct CountingAccess : LoginAccessControl {
    mutable int superuser_questions = 0;
    bool is_superuser(const char* u) const override {
        ++superuser_questions;
        return std::strcmp(u, "opsadmin") == 0;
    }
    bool is_trusted_host(const char* h) const override { return std::strcmp(h, "ops.example") == 0; }
    bool access_control_switch() const override { return true; }
};

TEST(LoginChecksTest, SuperUsersAndTrustedHosts) {
    CountingAccess access;
    set_login_access_control(&access);
    unsetenv("VX_DB_USER_NAME");
    char local[256];
    ASSERT_TRUE(get_local_host(local));
    // The expected value of both is 1 only where the other two are. "opsadmin" and "ops.example"
    // pass only through the installed answers, the other accepted names without them, and "Root"
    // shows that case matters.
    struct Case {
        const char* user;
        const char* host;
        char super_user, trusted, both;
    } cases[] = {
        {"root", "localhost", 1, 1, 1},
        {"informix", local, 1, 1, 1},
        {"opsadmin", "ops.example", 1, 1, 1},
        {"alice", "localhost", 0, 1, 0},
        {"root", "elsewhere.example", 1, 0, 0},
        {"Root", "localhost", 0, 1, 0},
    };
    for (auto& k : cases) {
        EXPECT_EQ(is_super_user(k.user), k.super_user) << k.user;
        EXPECT_EQ(is_trusted_host(k.host), k.trusted) << k.host;
        EXPECT_EQ(is_super_user_on_valid_host(k.user, k.host), k.both) << k.user << "@" << k.host;
    }
    // An untrusted host is refused without a question about the user.
    access.superuser_questions = 0;
    EXPECT_EQ(is_super_user_on_valid_host("opsadmin", "elsewhere.example"), 0);
    EXPECT_EQ(access.superuser_questions, 0);
    setenv("VX_DB_USER_NAME", "dbowner", 1);
    EXPECT_EQ(is_super_user("dbowner"), 1);
    // The name that passed by default above is refused while the setting names another user.
    EXPECT_EQ(is_super_user("informix"), 0);
    unsetenv("VX_DB_USER_NAME");
    // Takes the pointer back while access still exists, since only its address was stored.
    set_login_access_control(nullptr);
}

// Without access-control answers (the daemon not connected to the server): nobody beyond
// root and the database user is a super user, no host but this one is trusted, and
// access control is on.
TEST(LoginChecksTest, DefaultAnswersWithoutAccessControl) {
    set_login_access_control(nullptr);
    unsetenv("VX_DB_USER_NAME");
    LoginAccessControl& none = login_access_control();
    EXPECT_TRUE(none.access_control_switch());
    // Even root gets no from the default object: is_super_user recognises root itself, before it
    // asks.
    EXPECT_FALSE(none.is_superuser("root"));
    EXPECT_FALSE(none.is_trusted_host("ops.example"));
    char local[256];
    ASSERT_TRUE(get_local_host(local));
    EXPECT_EQ(is_super_user_on_valid_host("root", local), 1);
    EXPECT_EQ(is_super_user_on_valid_host("opsadmin", local), 0);
    // Root is refused here because of the host alone; the same user passed from the local host
    // above.
    EXPECT_EQ(is_super_user_on_valid_host("root", "ops.example"), 0);
}

TEST(AuthPrivTest, Answers) {
    // Fills the set through the reference that names() returns; the flag and the call result are
    // left for the caller to set.
    auto filled = [](AuthPriv& a, std::initializer_list<const char*> names) {
        DataUnitArray arr(names.size());
        size_t i = 0;
        for (const char* n : names) arr[i++] = DataUnit(const_cast<char*>(n));
        a.names() = arr;
    };
    // The fields all and result are the raw values given to the setters, want_all is the answer
    // expected of all_authorized. The row with all 1 and result 0 shows that a failed call
    // outweighs both the flag and a matching name.
    struct Case {
        std::initializer_list<const char*> names;
        char all, result;
        const char* name;
        char want, want_all;
    } cases[] = {
        {{}, 0, 1, "x", 0, 0},                       // fresh: nothing
        {{"admin", "ops"}, 0, 1, "ops", 1, 0},
        {{"admin", "ops"}, 0, 1, "Ops", 0, 0},       // case-sensitive
        {{"admin", "ops"}, 0, 1, "op", 0, 0},
        {{"admin"}, 1, 1, "anything", 1, 1},
        {{"admin"}, 1, 0, "admin", 0, 0},            // failed look-up: nothing
        {{"admin"}, 0, 2, "admin", 0, 0},            // only a result of exactly 1 counts
    };
    for (auto& k : cases) {
        AuthApps a;
        filled(a, k.names);
        a.set_all_authorized(k.all);
        a.set_api_call_result(k.result);
        EXPECT_EQ(a.is_authorized(k.name), k.want) << k.name;
        // The second argument has no say: the two-argument form must answer as the one-argument
        // form does.
        EXPECT_EQ(a.is_authorized(k.name, "second"), k.want) << k.name;
        EXPECT_EQ(a.all_authorized(), k.want_all);
    }
    // With no setter called, a new object must authorise nobody.
    AuthFeatures fresh;
    EXPECT_EQ(fresh.is_authorized("x"), 0);
    EXPECT_EQ(fresh.all_authorized(), 0);
}

}  // namespace

// The throttle of lines that outside input causes: `burst` lines a period, the rest
// counted and their number given with the next line written.
TEST(LogThrottleTest, BurstsAPeriodAndCountsTheRest) {
    // In the first row, with a burst of 1, the line at 0 is written and those at 10 and 20 are
    // left out; the one at 1000 opens a new period and reports 2, 1500 is left out, and 2100
    // reports 1. The third row sets the edges: 999 still belongs to the first period, 1000 to the
    // next.
    struct Case {
        unsigned burst;
        std::vector<int> at_ms;             // when a line is offered
        std::vector<long> written;          // -1: left out; else the count given with it
    } cases[] = {
        {1, {0, 10, 20, 1000, 1500, 2100}, {0, -1, -1, 2, -1, 1}},
        {4, {0, 1, 2, 3, 4, 5, 1000, 1001}, {0, 0, 0, 0, -1, -1, 2, 0}},
        {2, {0, 999, 1000, 1999, 2000}, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.burst);
        LogThrottle::TimePoint now{};
        // The clock is a lambda that reads now by reference, so the loop moves time by assignment
        // and the test never sleeps.
        LogThrottle t(std::chrono::seconds(1), [&] { return now; }, c.burst);
        for (size_t i = 0; i < c.at_ms.size(); ++i) {
            now = LogThrottle::TimePoint{} + std::chrono::milliseconds(c.at_ms[i]);
            // No row expects 99, so a written line whose count was not filled in fails the
            // comparison.
            unsigned long left_out = 99;
            const bool written = t.admit(left_out);
            EXPECT_EQ(written, c.written[i] >= 0) << i;
            // The count is compared only for lines that are written; for the others the test asks
            // nothing of it.
            if (written) {
                EXPECT_EQ(static_cast<long>(left_out), c.written[i]) << i;
            }
        }
    }
}
