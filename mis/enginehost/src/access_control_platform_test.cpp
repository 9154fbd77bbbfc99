// The access-control API end to end on loopback: two applications on the API (vx_ac_test_app)
// against the stand-in's access-control tree, with the whole platform of host_platform.h.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host_platform.h"

namespace {

const char* const kType = "vx_hi_test_app";

// Waits for `want` among the lines the application printed, those already read first.
bool saw(mistest::Child& app, const std::string& want, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    for (const std::string& l : app.lines)
        if (l == want) return true;
    auto deadline = std::chrono::steady_clock::now() + bound;
    std::string got;
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!app.next_line(got, left)) return false;
        app.lines.push_back(got);
        if (got == want) return true;
    }
    return false;
}

TEST(AccessControlPlatformTest, AGroupOneApplicationMakesReachesAnotherFromTheCreationEvent) {
    hostplatform::World w({}, {}, true);
    ASSERT_TRUE(w.ok) << w.why;
    auto ask = [](mistest::Child& app, const std::string& line) { return hostplatform::World::ask(app, line); };
    mistest::Child a, b;
    ASSERT_TRUE(w.start_program(a, "vx_ac_test_app", kType)) << (a.lines.empty() ? "" : a.lines.back());
    ASSERT_TRUE(w.start_program(b, "vx_ac_test_app", kType, "bob")) << (b.lines.empty() ? "" : b.lines.back());
    EXPECT_EQ(ask(b, "watch-groups"), "OK") << w.errors("standin");
    EXPECT_EQ(ask(b, "groups"), "LIST ops");
    EXPECT_EQ(ask(a, "group e2e"), "OK") << w.errors("standin");
    EXPECT_TRUE(saw(b, "CHANGED group-created e2e"));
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

}  // namespace
