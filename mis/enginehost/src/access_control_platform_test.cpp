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
        // A database object open to the group, on the engine host's ZUZ subsystem.
        {'B', "watch dbobjects", "OK"},
        {'A', "dbobject d1 e2e", "OK"},
        {'B', "db-access d1", "LIST e2e"},
    });
}

}  // namespace
