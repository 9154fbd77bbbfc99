// Albums of the engine host's objects through the management information server, end to
// end (host_platform.h): two applications on the object API, A (alice) and B (bob), on one
// host. A derives filtered albums and runs scoped operations over them, cancels a slow
// scoped get, and its tracking album follows the creations, deletions and changes that B
// causes; both have the same invoke identifiers in flight and each gets its own replies;
// B's discriminator narrows its events to one class, and the scheduler's descriptor
// hand-over leaves it as it found it.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "host_platform.h"

// This file's cases and helpers, apart from the other files built with it.
namespace engine_host_albums_e2e_test_cases {

namespace {

const std::string kSys = "/systemId=name:\"sys\"";
const std::string kLogValues = " log administrativeState=unlocked,operationalState=enabled,logFullAction=halt";

std::string host_obj(const std::string& n) {
    return kSys + "/hostName=\"" + n + "\"";
}
std::string log_obj(int id) {
    return kSys + "/logId=number:" + std::to_string(id);
}

// An application of the test: its answers, and the notes and events it printed meanwhile.
struct App {
    mistest::Child c;
    size_t mark = 0;  // lines before it were looked at by seen()

    // Sends a command and returns its answer line ("" when none came in time).
    std::string ask(const std::string& line) {
        c.send_line(line);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string got;
        while (std::chrono::steady_clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (!c.next_line(got, left)) return "";
            c.lines.push_back(got);
            if (got.rfind("EVENT ", 0) != 0 && got.rfind("CHANGED ", 0) != 0 && got.rfind("NOTE ", 0) != 0) return got;
        }
        return "";
    }
    // The first line from the mark on that starts with `prefix`, read now when needed
    // (bounded); "" when none came.
    std::string await(const std::string& prefix) {
        for (size_t i = mark; i < c.lines.size(); ++i)
            if (c.lines[i].rfind(prefix, 0) == 0) return c.lines[i];
        return c.wait_line(prefix, std::chrono::seconds(30));
    }
    // Lines from the mark on holding `text`.
    int count(const std::string& text) const {
        int n = 0;
        for (size_t i = mark; i < c.lines.size(); ++i) n += c.lines[i].find(text) != std::string::npos;
        return n;
    }
    void set_mark() { mark = c.lines.size(); }
};

struct Step {
    App* app;
    std::string line, want;
};

void run(const std::vector<Step>& steps, hostplatform::World& w) {
    for (const Step& s : steps) {
        std::string got = s.app->ask(s.line);
        EXPECT_EQ(got, s.want) << s.line << "\n" << w.errors("app");
    }
}

// "<n> <name> ..." as the application lists objects (sorted).
std::string listing(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    std::string out = std::to_string(names.size());
    for (const std::string& n : names) out += " " + n;
    return out;
}

// Waits (bounded) until the stand-in's relay to the host has `n` requests in flight.
bool in_flight(hostplatform::World& w, int n) {
    const std::string want = "up in-flight " + std::to_string(n);
    for (int i = 0; i < 1000; ++i)
        if (w.debug("mis routes").find(want) != std::string::npos) return true;
    return false;
}

// The discriminatorConstruct line of an application's object in the stand-in (the tag of
// its association from its application object name).
std::string discriminator_of(hostplatform::World& w, const std::string& app_objname) {
    std::smatch m;
    if (!std::regex_search(app_objname, m, std::regex("vxApplicationID=([0-9]+)"))) return "no tag in " + app_objname;
    const std::string tag = m[1];
    std::string objects = w.debug("mis objects"), name;
    for (std::istringstream in(objects); std::getline(in, name);)
        if (name.size() > tag.size() + 1 && name.compare(name.size() - tag.size() - 1, std::string::npos, "=" + tag) == 0)
            break;
    std::string attrs = w.debug("mis attrs " + name.substr(name.find(' ') + 1));
    size_t at = attrs.find("2.9.3.2.7.56 ");
    return at == std::string::npos ? "none in " + attrs : attrs.substr(at, attrs.find('\n', at) - at);
}

TEST(EngineHostAlbums, ScopedOperationsTrackingAndIsolationThroughTheServer) {
    // a 1, d 4, n0 0 ... n4 4 below the system; the slow attribute answers only when told.
    hostplatform::World w({"-objects", "5", "-slow", "3600000", "-watch"});
    ASSERT_TRUE(w.ok) << w.why;
    App a, b;
    ASSERT_TRUE(w.start_api_app(a.c, "vx_hi_test_app")) << (a.c.lines.empty() ? "" : a.c.lines.back());
    ASSERT_TRUE(w.start_api_app(b.c, "vx_hi_test_app", "bob")) << (b.c.lines.empty() ? "" : b.c.lines.back());
    const std::string b_objname = b.c.lines.back().substr(std::string("CONNECTED ").size());

    // A filtered album (a count of at least 3: the asserted value is at most the
    // attribute's) and the scoped operations over its derivation.
    const std::string at_least_3 = kSys + "/LV(1)/CMISFilter(item:lessOrEqual:{count, 3})";
    const std::string logs = kSys + "/LV(1)/CMISFilter(or:{item:equality:{logId, 5}, item:equality:{logId, 6}})";
    run({
            {&a, "album flt SNAP " + at_least_3, "ALBUM " + listing({host_obj("d"), host_obj("n3"), host_obj("n4")})},
            {&a, "mset flt count hostTestObject 7", "MSET " + listing({host_obj("d"), host_obj("n3"), host_obj("n4")})},
            {&a, "boot " + host_obj("n3") + " count", "BOOT UP count=7"},
            {&a, "mact flt bump 2",
             "MACT " + listing({host_obj("d") + "=9", host_obj("n3") + "=9", host_obj("n4") + "=9"})},
            {&a, "boot " + host_obj("a") + " count", "BOOT UP count=1"},
            // A scoped delete over the logs A made.
            {&a, "create " + log_obj(5) + kLogValues, "CREATED " + log_obj(5)},
            {&a, "create " + log_obj(6) + kLogValues, "CREATED " + log_obj(6)},
            {&a, "album logs SNAP " + logs, "ALBUM " + listing({log_obj(5), log_obj(6)})},
            {&a, "mdel logs", "MDEL " + listing({log_obj(5), log_obj(6)})},
            {&a, "album nologs SNAP " + logs, "ALBUM 0"},
        },
        w);

    // The same invoke identifier in flight from both: each gets its own replies.
    run({{&b, "album bal SNAP " + host_obj("a") + "/LV(1)",
          "ALBUM " + listing({kSys + "/hostName=\"a\"/hostName=\"b\"", kSys + "/hostName=\"a\"/hostName=\"c\""})},
         {&a, "ids 900", "IDS 900"},
         {&b, "ids 900", "IDS 900"},
         {&a, "mstart flt ga slow", "MSTARTED ga 900"},
         {&b, "mstart bal gb slow", "MSTARTED gb 900"}},
        w);
    ASSERT_TRUE(in_flight(w, 2)) << w.debug("mis routes");
    w.host.send_line("slow 0");
    EXPECT_NE(w.host.wait_line("SLOW ", std::chrono::seconds(20)), "");
    EXPECT_EQ(a.await("NOTE DONE ga "), "NOTE DONE ga 3 OK");
    EXPECT_EQ(b.await("NOTE DONE gb "), "NOTE DONE gb 2 OK");
    for (const std::string& n : {host_obj("d"), host_obj("n3"), host_obj("n4")}) EXPECT_EQ(a.count("NOTE REPLY ga " + n), 1) << n;
    for (const char* n : {"/hostName=\"b\"", "/hostName=\"c\""})
        EXPECT_EQ(b.count("NOTE REPLY gb " + kSys + "/hostName=\"a\"" + n), 1) << n;
    EXPECT_EQ(a.count("NOTE REPLY gb"), 0);
    EXPECT_EQ(b.count("NOTE REPLY ga"), 0);

    // A's tracking album follows what B does.
    run({{&a, "album trk TRACK " + kSys + "/LV(1)/CMISFilter(or:{item:equality:{objectClass, log}, item:lessOrEqual:{count, 3}})",
          "ALBUM " + listing({host_obj("d"), host_obj("n3"), host_obj("n4")})}},
        w);
    struct Track {
        std::string b_line, b_want, a_note;
    } track[] = {
        {"create " + log_obj(8) + kLogValues, "CREATED " + log_obj(8), "NOTE INCLUDED trk " + log_obj(8)},
        {"set " + host_obj("n4") + " count 1", "STORED", "NOTE EXCLUDED trk " + host_obj("n4")},
        {"set " + host_obj("n2") + " count 3", "STORED", "NOTE INCLUDED trk " + host_obj("n2")},
        {"destroy " + log_obj(8), "DESTROYED", "NOTE EXCLUDED trk " + log_obj(8)},
    };
    for (const Track& t : track) {
        EXPECT_EQ(b.ask(t.b_line), t.b_want) << t.b_line;
        EXPECT_EQ(a.await(t.a_note), t.a_note) << t.b_line;
    }
    EXPECT_EQ(a.ask("members trk"), "MEMBERS " + listing({host_obj("d"), host_obj("n2"), host_obj("n3")}));

    // B narrows its events to the test class; the descriptor hand-over lets every event
    // through for a moment, pings, and puts B's discriminator back.
    EXPECT_EQ(b.ask("classes hostTestObject"), "REPLACED");
    const std::string narrowed = discriminator_of(w, b_objname);
    EXPECT_NE(narrowed.find("2.9.3.2.7.56 a8"), std::string::npos) << narrowed;  // item:equality
    a.set_mark();
    std::string fds = b.ask("fds");
    EXPECT_TRUE(std::regex_match(fds, std::regex("FDS [0-2] SYNCED"))) << fds;
    EXPECT_EQ(a.await("EVENT RAW_EVENT /systemId=name:\"edssync\""), "EVENT RAW_EVENT /systemId=name:\"edssync\"");
    EXPECT_EQ(discriminator_of(w, b_objname), narrowed);
    // B's creation of a log reaches A only; B's change of a test object reaches both.
    b.set_mark();
    run({{&b, "create " + log_obj(9) + kLogValues, "CREATED " + log_obj(9)},
         {&b, "set " + host_obj("n0") + " count 5", "STORED"}},
        w);
    EXPECT_NE(b.await("EVENT RAW_EVENT " + host_obj("n0")), "");
    EXPECT_NE(a.await("EVENT RAW_EVENT " + log_obj(9)), "");
    EXPECT_NE(a.await("EVENT RAW_EVENT " + host_obj("n0")), "");
    EXPECT_EQ(b.count("EVENT RAW_EVENT " + log_obj(9)), 0) << "B's discriminator takes the test class only";
    EXPECT_EQ(b.count("edssync"), 0);

    // A slow scoped get cancelled: the waiter ends at once, the server's relay ends (the
    // host answers operationCancelled) and nothing more comes, not even once the host's
    // fetches are answered.
    w.host.send_line("slow 3600000");
    EXPECT_NE(w.host.wait_line("SLOW ", std::chrono::seconds(20)), "");
    std::string started = a.ask("mstart flt slow1 slow");
    ASSERT_EQ(started.rfind("MSTARTED slow1 ", 0), 0u) << started;
    ASSERT_TRUE(in_flight(w, 1)) << w.debug("mis routes");
    EXPECT_EQ(a.ask("mcancel slow1"), "MCANCELLED slow1 0");
    EXPECT_EQ(a.await("NOTE DONE slow1 "), "NOTE DONE slow1 0 ERROR CanceledX: Canceled by application request");
    EXPECT_TRUE(in_flight(w, 0)) << w.debug("mis routes");
    a.set_mark();
    w.host.send_line("slow 0");
    EXPECT_NE(w.host.wait_line("SLOW ", std::chrono::seconds(20)), "");
    EXPECT_EQ(a.count("NOTE REPLY slow1"), 0);
    EXPECT_NE(w.debug("mis counters").find("stray_replies 0 "), std::string::npos) << w.debug("mis counters");
    // What the cancelled get held is released: the same objects are read and written at once.
    run({{&a, "boot " + host_obj("n3") + " count", "BOOT UP count=9"},
         {&b, "set " + host_obj("n3") + " count 4", "STORED"}},
        w);
}

}  // namespace

}  // namespace engine_host_albums_e2e_test_cases
