// The ZUZ server's start-up over the real programs: vx_mdr, the management information
// server stand-in, vx_login and vx_zuz itself, each in a temporary runtime folder, on
// loopback ports of their own.
#include <gtest/gtest.h>

#include "pmi/Sanitizer.h"
#include "zuz_world.h"

namespace {

using mistest::Child;
using zuztest::current_user;
using zuztest::exists;
using zuztest::status_of;
using zuztest::ZuzWorld;

ZuzWorld* world = nullptr;

class VxZuz : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { world = new ZuzWorld(); }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(world->ok) << world->why;
        std::ofstream(world->errors_path(), std::ios::trunc);
        world->write_config(world->mis_port);
    }
    ZuzWorld& w = *world;
};

const char* const kUsage = "Usage: vx_zuz [-help] [-d]\n";
const char* const kUsageLines[] = {kUsage, "\t-help \t\t: This message\n", "\t-d \t\t: Debug mode\n"};

// The exit report without a stack listing: its lines, with nothing between the second and
// the last.
std::string quiet_report(pid_t pid) {
    return "exit() function called in vx_zuz pid=" + std::to_string(pid) +
           " \n////// STACK TRACE ON EXIT //////\n////// END STACK TRACE //////////\n";
}

// The command line: each row starts the server, waits until it is ready or has ended,
// and ends it with SIGTERM; the status and what it wrote are checked. Neither a usage
// request nor a stop by SIGTERM is a failure: their exit report lists no stacks.
TEST_F(VxZuz, CommandLineTable) {
    struct Row {
        std::vector<std::string> args;
        bool starts;
        int status;
        bool logged;  // the output after start-up went to the log file
        const char* says;
    };
    const Row rows[] = {
        {{}, true, 0, false, "vx_zuz started \n"},
        {{"-d"}, true, 0, true, "vx_zuz started \n"},
        {{"-d", "-d"}, true, 0, true, "vx_zuz started \n"},
        {{"-dx"}, false, 1, false, "vx_zuz: unknown option \"-dx\"\n"},
        {{"-help"}, false, 1, false, kUsage},
        {{"-h"}, false, 1, false, kUsage},
        {{"-x"}, false, 1, false, "vx_zuz: unknown option \"-x\"\n"},
    };
    for (const Row& r : rows) {
        std::string shown = r.args.empty() ? "(none)" : r.args[0] + (r.args.size() > 1 ? " " + r.args[1] : "");
        SCOPED_TRACE(shown);
        std::ofstream(w.errors_path(), std::ios::trunc);
        std::filesystem::remove(w.runtime + "/debug/vx_zuz.log");
        Child zuz;
        ASSERT_TRUE(w.start(zuz, r.args, current_user()));
        EXPECT_EQ(w.ready(zuz), r.starts) << w.errors();
        pid_t pid = zuz.pid();
        int st = r.starts ? zuz.stop(SIGTERM) : zuz.wait_end(std::chrono::seconds(30));
        EXPECT_EQ(status_of(st), r.status) << w.errors();
        std::string said = w.errors() + w.log();
        EXPECT_NE(said.find(r.says), std::string::npos) << said;
        EXPECT_EQ(said.find("stack listing of "), std::string::npos) << said;
        if (!r.starts) {
            for (const char* l : kUsageLines) EXPECT_NE(said.find(l), std::string::npos) << said;
            EXPECT_NE(said.find(quiet_report(pid)), std::string::npos) << said;
            EXPECT_TRUE(exists(w.marker));
            continue;
        }
        EXPECT_FALSE(exists(w.marker));
        std::string report = r.logged ? w.log() : w.errors();
        EXPECT_NE(report.find(quiet_report(pid)), std::string::npos) << report;
        if (r.logged) {
            EXPECT_NE(w.log().find("ZUZ Server started"), std::string::npos) << w.log();
        }
    }
}

// Started again for its heap on huge pages, the server keeps the name it was started under
// (what ps -C, pgrep -x and top read, cut at 15 characters as the kernel cuts it) and its
// arguments, whether started through its own file or through a link of another name.
TEST_F(VxZuz, KeepsItsNameAndArgumentsWhenStartedAgainForHugePages) {
    const char* was = std::getenv("GLIBC_TUNABLES");
    const std::string saved = was ? was : "";
    unsetenv("GLIBC_TUNABLES");  // the server's own choice: started again
    const std::string own = mistest::bin("vx_zuz");
    const struct {
        const char* what;
        std::string program;
        const char* comm;
    } rows[] = {
        {"its own file", own, "vx_zuz"},
        {"a link", w.fx.dir.path + "/zuz_linked", "zuz_linked"},
        {"a link of a long name", w.fx.dir.path + "/vx_zuz_under_a_long_name", "vx_zuz_under_a_"},
    };
    auto proc_file = [](pid_t pid, const char* name) {
        return zuztest::slurp("/proc/" + std::to_string(pid) + "/" + name);
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.program != own) std::filesystem::create_symlink(own, r.program);
        Child zuz;
        ASSERT_TRUE(w.start(zuz, {"-d"}, current_user(), {}, r.program.c_str()));
        ASSERT_TRUE(w.ready(zuz)) << w.not_ready(zuz);
        const std::string environ = proc_file(zuz.pid(), "environ");
        const std::string comm = proc_file(zuz.pid(), "comm"), cmdline = proc_file(zuz.pid(), "cmdline");
        EXPECT_EQ(status_of(zuz.stop(SIGTERM)), 0) << w.errors();
        // Under a sanitizer the server is not started again.
        EXPECT_EQ(environ.find(std::string("GLIBC_TUNABLES=glibc.malloc.hugetlb=1") + '\0') != std::string::npos,
                  !(VX_ASAN || VX_TSAN));
        EXPECT_EQ(comm, r.comm + std::string("\n"));
        EXPECT_EQ(cmdline, r.program + '\0' + "-d" + '\0');
    }
    if (was) setenv("GLIBC_TUNABLES", saved.c_str(), 1);
}

// No management information server: five attempts, counted by a listener that takes
// each connection and closes it at once, then status 1; the marker stays.
TEST_F(VxZuz, NoServerFiveAttemptsThenStatusOne) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(fd, 16), 0);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    w.write_config(ntohs(sa.sin_port));
    std::atomic<int> accepted{0};
    std::atomic<bool> done{false};
    std::thread taker([&] {
        while (!done) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            int c = accept(fd, nullptr, nullptr);
            if (c >= 0) {
                ++accepted;
                close(c);
            }
        }
    });
    Child zuz;
    ASSERT_TRUE(w.start(zuz, {}, current_user()));
    int st = zuz.wait_end(std::chrono::seconds(120));
    done = true;
    taker.join();
    close(fd);
    EXPECT_EQ(status_of(st), 1) << w.errors();
    EXPECT_EQ(accepted.load(), 5);
    EXPECT_NE(w.errors().find("vx_zuz is unable to connect to vx_mis exiting .....\n"), std::string::npos)
        << w.errors();
    EXPECT_TRUE(exists(w.marker));
}

// A store folder that cannot be made ends the start with the cause of its making (not a
// later "No such file or directory" of a file in it); the server's runtime folder is one of
// its own, whose data folder is read-only to it: as root (whom no mode keeps from writing)
// a read-only bind mount in a mount namespace of its own, otherwise a folder of mode 0555.
TEST_F(VxZuz, AStoreFolderThatCannotBeMadeSaysWhy) {
    const std::string rt = w.fx.dir.path + "/rt-read-only";
    for (const char* sub : {"/conf", "/data"}) std::filesystem::create_directories(rt + sub);
    std::filesystem::copy_file(w.runtime + "/conf/VX-config", rt + "/conf/VX-config");
    std::filesystem::copy_file(w.runtime + "/data/vx_mis_relay.secret", rt + "/data/vx_mis_relay.secret");
    std::vector<std::string> wrap = {"sh", "-c", "chmod 555 \"$1\" && shift && exec \"$@\"", "-", rt + "/data"};
    if (geteuid() == 0) {
        if (std::system("unshare -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mount namespace (unshare -m)";
        wrap = {"unshare", "-m", "sh", "-c", "mount --bind -o ro \"$1\" \"$1\" && shift && exec \"$@\"", "-",
                rt + "/data"};
    }
    std::vector<std::string> env = w.env(current_user());
    env.push_back("VX_RUNTIME=" + rt);
    Child zuz;
    ASSERT_TRUE(zuz.start({mistest::bin("vx_zuz")}, env, "", w.errors_path(), wrap));
    const int st = zuz.wait_end(std::chrono::seconds(90));
    chmod((rt + "/data").c_str(), 0755);
    EXPECT_EQ(status_of(st), 1) << w.errors();
    const std::string said = "vx_zuz: the store folder " + rt + "/data/DBM: ";
    const size_t at = w.errors().find(said);
    ASSERT_NE(at, std::string::npos) << w.errors();
    const std::string cause = w.errors().substr(at + said.size(), w.errors().find('\n', at) - at - said.size());
    EXPECT_EQ(cause, std::string(geteuid() == 0 ? "Read-only file system" : "Permission denied") + "; not started")
        << w.errors();
    EXPECT_FALSE(exists(rt + "/data/DBM"));
}

// A failing start-up step (no version file: the system's AE title cannot be made) ends
// the server with status 1 after message 400; it never answers and the marker stays.
TEST_F(VxZuz, FailingStepEndsWithStatusOneAndKeepsTheMarker) {
    std::filesystem::rename(w.home + "/.version", w.home + "/.version.kept");
    Child zuz;
    ASSERT_TRUE(w.start(zuz, {}, current_user()));
    int st = zuz.wait_end(std::chrono::seconds(90));
    std::filesystem::rename(w.home + "/.version.kept", w.home + "/.version");
    EXPECT_EQ(status_of(st), 1) << w.errors();
    EXPECT_NE(w.errors().find("Warning: " + w.home + "/.version is missing.\n"), std::string::npos) << w.errors();
    EXPECT_NE(w.errors().find("Initialization of 'System Init Impl' fails."), std::string::npos) << w.errors();
    EXPECT_EQ(w.errors().find("vx_zuz started"), std::string::npos) << w.errors();
    EXPECT_TRUE(exists(w.marker));
}

// The pageable-classes list: comments, a negative count (warning 146, kept), a class the
// server does not have (warning 701 after start-up), an over-long line and entries
// beyond the hundredth (left out, named by line); the server starts all the same.
TEST_F(VxZuz, PageableListWarnings) {
    std::string path = w.runtime + "/conf/vx_pageable_classes";
    std::string text = "# pageable classes\n1.3.6.1.4.1.32473.2.2.2.1.3.9 -1\n1.2.3.4.5 10\n";
    text += std::string(600, '7') + " 3\n";  // line 4
    for (int i = 0; i < 100; ++i) text += "2.999." + std::to_string(i) + " 1\n";  // lines 5..104
    std::ofstream(path) << text;
    Child zuz;
    ASSERT_TRUE(w.start(zuz, {}, current_user()));
    bool up = w.ready(zuz);
    int st = zuz.stop(SIGTERM);
    std::filesystem::remove(path);
    ASSERT_TRUE(up) << w.errors();
    EXPECT_EQ(status_of(st), 0);
    std::string e = w.errors();
    EXPECT_NE(e.find("Warning: Invalid number of pageable instances (-1)...\n"), std::string::npos) << e;
    EXPECT_NE(e.find("Warning: Pageable oid (1.2.3.4.5) may be invalid or an ZUZ object class...\n"),
              std::string::npos)
        << e;
    EXPECT_EQ(e.find("Pageable oid (1.3.6.1.4.1.32473.2.2.2.1.3.9)"), std::string::npos) << e;
    EXPECT_NE(e.find(path + " line 4: longer than 511 characters"), std::string::npos) << e;
    EXPECT_NE(e.find(path + " line 103: more than 100 entries"), std::string::npos) << e;
    EXPECT_NE(e.find(path + " line 104: more than 100 entries"), std::string::npos) << e;
    EXPECT_EQ(e.find(path + " line 102:"), std::string::npos) << e;
}

// Ends of a running server: its association aborted by the management information
// server (0), SIGABRT (1, with the report).
TEST_F(VxZuz, EndsByDisconnectAndAbort) {
    {
        Child zuz;
        ASSERT_TRUE(w.start(zuz, {}, current_user()));
        ASSERT_TRUE(w.ready(zuz)) << w.not_ready(zuz);
        std::string tag = w.assoc_tag("vx_zuz");
        ASSERT_FALSE(tag.empty()) << mistest::debug_command(w.debug_port, "mis assoc");
        EXPECT_EQ(mistest::debug_command(w.debug_port, "mis abort " + tag), "aborted " + tag + "\n");
        EXPECT_EQ(status_of(zuz.wait_end(std::chrono::seconds(30))), 0) << w.errors();
        EXPECT_NE(w.errors().find("vx_mis has exited .............\n"), std::string::npos) << w.errors();
    }
    std::ofstream(w.errors_path(), std::ios::trunc);
    {
        Child zuz;
        ASSERT_TRUE(w.start(zuz, {}, current_user()));
        ASSERT_TRUE(w.ready(zuz)) << w.not_ready(zuz);
        pid_t pid = zuz.pid();
        EXPECT_EQ(status_of(zuz.stop(SIGABRT)), 1) << w.errors();
        std::string e = w.errors();
        EXPECT_NE(e.find("exit() function called in vx_zuz pid=" + std::to_string(pid) +
                         " \n////// STACK TRACE ON EXIT //////\nstack listing of " + std::to_string(pid) +
                         "\n////// END STACK TRACE //////////\n"),
                  std::string::npos)
            << e;
    }
}

// The database user: one that does not exist ends start-up with status 1.
TEST_F(VxZuz, MissingUserEndsWithStatusOne) {
    Child zuz;
    ASSERT_TRUE(w.start(zuz, {}, "no_such_user_zuz"));
    EXPECT_EQ(status_of(zuz.wait_end(std::chrono::seconds(60))), 1) << w.errors();
    EXPECT_NE(w.errors().find("vx_zuz: Can't find user \"no_such_user_zuz\"\n"), std::string::npos) << w.errors();
    EXPECT_NE(w.errors().find(kUsage), std::string::npos) << w.errors();
    // A failure, though the usage follows: the report lists the stacks.
    EXPECT_NE(w.errors().find("STACK TRACE ON EXIT //////\nstack listing of "), std::string::npos) << w.errors();
    EXPECT_TRUE(exists(w.marker));
}

// Started as root for the user nobody, the server holds nobody's IDs in every field.
TEST_F(VxZuz, BecomesTheDatabaseUserInEveryId) {
    if (getuid() != 0) GTEST_SKIP() << "needs root";
    struct passwd* pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    std::string uid = std::to_string(pw->pw_uid), gid = std::to_string(pw->pw_gid);
    // The server's folders are the user's from then on; the marker is removed by it.
    chmod(w.fx.dir.path.c_str(), 0777);
    std::string data = w.fx.dir.path + "/rt_nobody";
    std::filesystem::create_directories(data + "/data");
    std::filesystem::create_directories(data + "/debug");
    std::filesystem::copy(w.runtime + "/conf", data + "/conf", std::filesystem::copy_options::recursive);
    for (const auto& e : std::filesystem::recursive_directory_iterator(data))
        (void)chown(e.path().c_str(), pw->pw_uid, pw->pw_gid);
    (void)chown(data.c_str(), pw->pw_uid, pw->pw_gid);
    Child zuz;
    ASSERT_TRUE(w.start(zuz, {}, "nobody", {"VX_RUNTIME=" + data}));
    bool up = w.ready(zuz);
    std::string status = zuztest::slurp("/proc/" + std::to_string(zuz.pid()) + "/status");
    EXPECT_EQ(status_of(zuz.stop(SIGTERM)), 0) << w.errors();
    chmod(w.fx.dir.path.c_str(), 0700);
    ASSERT_TRUE(up) << w.errors();
    std::string uids, gids;
    std::istringstream lines(status);
    for (std::string l; std::getline(lines, l);) {
        if (l.rfind("Uid:", 0) == 0) uids = l;
        if (l.rfind("Gid:", 0) == 0) gids = l;
    }
    EXPECT_EQ(uids, "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid) << status;
    EXPECT_EQ(gids, "Gid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid) << status;
}

// The engine's requests on the server's CMIS port over the root, the system and the
// stored objects below the system; the objects are there again after a SIGKILL and a
// new start on the same stores.
TEST_F(VxZuz, StoredObjectsSurviveAKill) {
    std::filesystem::remove_all(w.runtime + "/data/DBM");
    Child zuz;
    ASSERT_TRUE(w.start(zuz, {}, current_user()));
    ASSERT_TRUE(w.ready(zuz)) << w.not_ready(zuz);
    std::string out;
    EXPECT_EQ(w.manager("work", out), 0) << out << w.errors();
    zuz.stop(SIGKILL);
    Child again;
    ASSERT_TRUE(w.start(again, {}, current_user()));
    ASSERT_TRUE(w.ready(again)) << w.not_ready(again);
    EXPECT_EQ(w.manager("check", out), 0) << out << w.errors();
    EXPECT_NE(out.find("sys/demo1"), std::string::npos) << out;
    EXPECT_EQ(status_of(again.stop(SIGTERM)), 0) << w.errors();
}

}  // namespace
