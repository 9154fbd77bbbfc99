// End to end on loopback: applications on the high-level object API (vx_hi_test_app, the
// thread-safe library) reach the engine host's objects through the management information
// server stand-in, beside vx_login, with the engine host as the object server.
#include <gtest/gtest.h>

#include "host_platform.h"

namespace {

// Starts the application with the login environment of `user` and waits up to 60 s for its first
// line, which decides the result; its error output goes to app.err in the fixture's folder.
bool start_app(hostplatform::World& w, mistest::Child& app, const std::string& type, const std::string& user) {
    std::vector<std::string> env = w.login_env(user);
    env.push_back("VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS);
    if (!app.start({mistest::bin("vx_hi_test_app"), type}, env, "", w.fx.dir.path + "/app.err"))
        return false;
    std::string line;
    if (!app.next_line(line, std::chrono::seconds(60))) return false;
    app.lines.push_back(line);
    // On any other first line the loop below joins what follows onto the same entry, until a read
    // of 2 s brings nothing, so the caller finds the whole message in lines.back().
    if (line.rfind("CONNECTED", 0) == 0) return true;
    while (app.next_line(line, std::chrono::seconds(2))) app.lines.back() += " " + line;
    return false;
}

// Returns the first line that is not an EVENT or CHANGED notice, or "" when none came in time;
// skipped notices stay in app.lines.
std::string ask(mistest::Child& app, const std::string& line, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    app.send_line(line);
    std::string got;
    // The deadline covers the whole wait: a notice after 20 s leaves 40 s of the default 60.
    for (auto deadline = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < deadline;) {
        if (!app.next_line(got, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())))
            return "";
        app.lines.push_back(got);
        if (got.rfind("EVENT ", 0) != 0 && got.rfind("CHANGED ", 0) != 0) return got;
    }
    return "";
}

TEST(HiEndToEnd, Explore) {
    hostplatform::World w;
    ASSERT_TRUE(w.ok) << w.why;
    mistest::Child a;
    w.debug("mis record on");
    // The streamed diagnostics, the recording included, are gathered only when the assertion
    // fails.
    ASSERT_TRUE(start_app(w, a, "vx_datad", "alice")) << w.errors("app") << (a.lines.empty() ? "" : a.lines.back()) << w.errors("standin") << w.errors("login") << w.debug("mis assoc") << [&]{ std::ifstream f(w.fx.dir.path + "/debug/vx_mis_standin.rec"); return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()); }();
    std::printf("%s\n", a.lines.back().c_str());
    for (const char* cmd : {"boot /systemId=\"sys\" systemId", "boot /systemId=\"sys\" -", "mem",
                            "derive al - /systemId=\"sys\"/LV(1)"}) {
        std::printf("%s -> %s\n", cmd, ask(a, cmd).c_str());
    }
    std::printf("%s\n", w.errors("app").c_str());
}

}  // namespace
