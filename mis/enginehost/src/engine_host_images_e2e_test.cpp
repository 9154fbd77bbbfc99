// Images of the engine host's objects in applications on the object API, through the
// management information server on loopback (host_platform.h): reading, storing,
// creating (named and named by the server), actions, deleting and its failure, booting a
// missing object, and the images that follow what another application changes.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "host_platform.h"

namespace {

const std::string kSys = "/systemId=name:\"sys\"";
const std::string kLogStates = "administrativeState=unlocked,operationalState=enabled,logFullAction=halt";

std::string host_object(const std::string& n) {
    return kSys + "/hostName=\"" + n + "\"";
}

std::string log_object(long id) {
    return kSys + "/logId=number:" + std::to_string(id);
}

struct Step {
    std::string line, want;  // the answer starts with want
};

// Sends a command and returns its answer; the lines the application prints on its own
// meanwhile (events, changes its images took, deletions they heard of, albums' notes) are
// kept.
std::string ask(mistest::Child& app, const std::string& line) {
    app.send_line(line);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string got;
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!app.next_line(got, left)) return "";
        app.lines.push_back(got);
        bool own = false;
        for (const char* p : {"EVENT ", "CHANGED ", "TOOK ", "GONE ", "NOTE "}) own = own || got.rfind(p, 0) == 0;
        if (!own) return got;
    }
    return "";
}

// Runs the steps on the application; the answers that did not start as wanted fail.
void run_steps(hostplatform::World& w, mistest::Child& app, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        std::string got = ask(app, step.line);
        EXPECT_EQ(got.rfind(step.want, 0), 0u) << step.line << "\n got: " << got << "\n" << w.errors("app");
    }
}

// A's requests on the host's objects: every answer comes, the failures with their reason.
TEST(EngineHostImages, AnApplicationReadsStoresCreatesActsOnAndDeletesTheHostsObjects) {
    hostplatform::World w({"-objects", "3"});
    ASSERT_TRUE(w.ok) << w.why;
    mistest::Child a;
    ASSERT_TRUE(w.start_api_app(a, "vx_hi_test_app")) << (a.lines.empty() ? "" : a.lines.back());
    run_steps(w, a,
              {
                  {"boot " + host_object("n1") + " count,label", "BOOT UP count=1 label=n1-label"},
                  {"set " + host_object("n1") + " count 42", "STORED"},
                  {"boot " + host_object("n1") + " count", "BOOT UP count=42"},
                  {"call " + host_object("n1") + " bump 8", "CALLED 50"},
                  {"create " + log_object(7) + " log " + kLogStates, "CREATED " + log_object(7)},
                  {"exists " + log_object(7), "EXISTS UP YES"},
                  {"within " + kSys + " log " + kLogStates, "CREATED " + kSys + "/"},
                  {"destroy " + log_object(7), "DESTROYED"},
                  {"exists " + log_object(7), "EXISTS UP NO"},
                  // Deleting what is not there fails with its reason, and the application
                  // goes on.
                  {"destroy " + log_object(7), "ERROR Can't destroy object: No Such Object Instance"},
                  {"destroy " + host_object("nobody"), "ERROR Can't destroy object: No Such Object Instance"},
                  {"exists " + host_object("nobody"), "EXISTS UP NO"},
                  {"boot " + host_object("n2") + " count", "BOOT UP count=2"},
                  // Objects the host does not delete: the reason names the error.
                  {"destroy " + host_object("n2"),
                   "ERROR Processing Failure: { errorId miscellaneousError, errorInfo NULL }"},
                  {"destroy " + kSys, "ERROR Processing Failure: { errorId miscellaneousError, errorInfo NULL }"},
                  {"destroy /subsystemId=\"VX-MIS\"/vxApplicationID=99", "ERROR Can't destroy object: No Such Object Instance"},
                  {"destroy /systemId=name:\"nosys\"", "ERROR Can't destroy object: No Such Object Instance"},
                  {"boot " + host_object("n2") + " count", "BOOT UP count=2"},
                  // A failed delete of an image another handle holds ends its turn: the
                  // held image still answers and boots again.
                  {"hold " + host_object("n0") + " SNAP count", "HELD UP YES"},
                  {"destroy " + host_object("n0"),
                   "ERROR Processing Failure: { errorId miscellaneousError, errorInfo NULL }"},
                  {"look " + host_object("n0") + " count", "LOOK UP YES 0"},
                  {"boot " + host_object("n0") + " count", "BOOT UP count=0"},
              });
}

// A holds images of the host's objects while B changes them: the tracking image takes
// B's new value, the snapshot keeps what it read.
TEST(EngineHostImages, ATrackingImageTakesAnotherApplicationsChangesASnapshotDoesNot) {
    hostplatform::World w({"-objects", "3"});
    ASSERT_TRUE(w.ok) << w.why;
    mistest::Child a, b;
    ASSERT_TRUE(w.start_api_app(a, "vx_hi_test_app")) << (a.lines.empty() ? "" : a.lines.back());
    ASSERT_TRUE(w.start_api_app(b, "vx_hi_test_app", "bob")) << (b.lines.empty() ? "" : b.lines.back());
    run_steps(w, a,
              {
                  {"hold " + host_object("n1") + " TRACK count", "HELD UP YES"},
                  {"hold " + host_object("n2") + " SNAP count", "HELD UP YES"},
              });
    // B's changes, the snapshot's object first: once A took the change of n1, the
    // report of n2's change, sent before it on the same association, has been handled.
    run_steps(w, b,
              {
                  {"set " + host_object("n2") + " count 20", "STORED"},
                  {"set " + host_object("n1") + " count 10", "STORED"},
              });
    auto seen = [&](const std::string& prefix) {
        for (const std::string& l : a.lines)
            if (l.rfind(prefix, 0) == 0) return true;
        return !a.wait_line(prefix, std::chrono::seconds(30)).empty();
    };
    EXPECT_TRUE(seen("TOOK " + host_object("n1"))) << w.errors("app");
    run_steps(w, a,
              {
                  {"look " + host_object("n1") + " count", "LOOK UP YES 10"},
                  {"look " + host_object("n2") + " count", "LOOK UP YES 2"},
              });

    // B creates a log and deletes it while A tracks it: A's image hears of the deletion.
    run_steps(w, b, {{"create " + log_object(9) + " log " + kLogStates, "CREATED " + log_object(9)}});
    run_steps(w, a, {{"hold " + log_object(9) + " TRACK operationalState", "HELD UP YES"}});
    run_steps(w, b, {{"destroy " + log_object(9), "DESTROYED"}});
    EXPECT_TRUE(seen("GONE " + log_object(9))) << w.errors("app");
    run_steps(w, a,
              {{"look " + log_object(9) + " operationalState",
                "ERROR Can't get real attribute from non-existent object"}});
}

// The object server dies under an image's pending boot: the server answers the request
// with a processing failure that says why.
TEST(EngineHostImages, APendingBootEndsWhenTheObjectServerDies) {
    hostplatform::World w({"-slow", "60000"});
    ASSERT_TRUE(w.ok) << w.why;
    mistest::Child a;
    ASSERT_TRUE(w.start_api_app(a, "vx_hi_test_app")) << (a.lines.empty() ? "" : a.lines.back());
    a.send_line("boot " + host_object("a") + " slow");
    // The boot first looks its names up in the repository, then goes out.
    bool in_flight = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!in_flight && std::chrono::steady_clock::now() < deadline)
        in_flight = w.debug("mis routes").find("up in-flight 1") != std::string::npos;
    ASSERT_TRUE(in_flight) << w.debug("mis routes");
    w.host.stop(SIGKILL);
    std::string got = a.wait_line("ERROR ", std::chrono::seconds(30));
    const std::string gone =
        "Processing Failure: the object server ended before it answered (relay code 1002)";
    EXPECT_NE(got.find(gone), std::string::npos) << got;
    EXPECT_EQ(got.find(gone + "..."), std::string::npos) << got;  // whole, not cut
    // The application goes on.
    EXPECT_EQ(ask(a, "mem").rfind("MEM ", 0), 0u);
}

// The metadata repository stops answering (SIGSTOP) once the application is connected:
// every kind of call that needs a look-up it has not made yet ends with the time-out,
// naming the wait it had, within about that time; none with a parse or encoding failure
// of its own, and none returns as if it had worked.
TEST(EngineHostImages, AStoppedRepositoryGivesTimeOutsNamingTheirWait) {
    hostplatform::World w({"-objects", "3"});
    ASSERT_TRUE(w.ok) << w.why;
    mistest::Child a, b;
    ASSERT_TRUE(w.start_api_app(a, "vx_hi_test_app")) << (a.lines.empty() ? "" : a.lines.back());
    ASSERT_TRUE(w.start_api_app(b, "vx_hi_test_app", "bob")) << (b.lines.empty() ? "" : b.lines.back());
    ASSERT_EQ(ask(a, "timeout 3"), "TIMEOUT 3");
    ASSERT_EQ(ask(b, "timeout 3"), "TIMEOUT 3");
    // B derives an album before the stop (its members known, none of their attributes
    // read yet) for the album's get; A has looked nothing up.
    const std::string derived = ask(b, "album alb0 SNAP " + kSys + "/LV(1)");
    ASSERT_EQ(derived.rfind("ALBUM ", 0), 0u) << derived << "\n" << w.errors("app");
    ASSERT_EQ(kill(w.mdr.pid, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{w.mdr.pid};
    struct Row {
        const char* what;
        mistest::Child* app;
        std::string line;
    } rows[] = {
        {"handle construction", &a, "exists " + host_object("n1")},
        {"get", &a, "boot " + kSys + " operationalState"},
        {"set", &a, "set " + kSys + " administrativeState locked"},
        {"album derivation", &a, "derive alb1 usageState " + kSys + "/LV(1)"},
        {"album derivation of every attribute", &a, "derive alb2 - " + kSys + "/LV(1)"},
        // Its members' look-ups and its own wait run out at the same moment: it answers
        // false with the album's last error "TimeoutX: <reason>", or raises the wait's
        // TimeoutX, whichever comes first.
        {"album get", &b, "allboot alb0"},
    };
    for (const Row& r : rows) {
        auto t0 = std::chrono::steady_clock::now();
        std::string got = ask(*r.app, r.line);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("[ figure ] %s: %.1f s: %s\n", r.what, took, got.c_str());
        std::fflush(stdout);
        EXPECT_EQ(got.rfind("ERROR ", 0), 0u) << r.what << ": " << got << "\n" << w.errors("app");
        EXPECT_NE(got.find("No response after 3 seconds"), std::string::npos) << r.what << ": " << got;
        // Within its wait, with room for a loaded machine: the look-ups that decode the
        // replies (on the thread that dispatches them) share the call's time, where each
        // of them waiting the platform's time-out of its own took two or three times it.
        EXPECT_LT(took, 4.5) << r.what;
    }
    // A member of the album whose look-ups ran out, listed as a program lists one (its
    // attribute names, then a value): the failure names its cause, the time-out, and no
    // expression of the library's source.
    auto t0 = std::chrono::steady_clock::now();
    std::string got = ask(b, "first alb0");
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("[ figure ] album member listed: %.1f s: %s\n", took, got.c_str());
    EXPECT_EQ(got.rfind("ERROR ", 0), 0u) << got;
    EXPECT_NE(got.find("No response after 3 seconds"), std::string::npos) << got;
    EXPECT_EQ(got.find("Failed \""), std::string::npos) << got;
    EXPECT_EQ(got.find(" line "), std::string::npos) << got;
    EXPECT_LT(took, 4.5);
}

}  // namespace
