// The ZUZ server's start-up over the real programs: vx_mdr, the management information
// server stand-in, vx_login and vx_zuz itself, each in a temporary runtime folder, on
// loopback ports of their own.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "mdr_x721_server.h"
#include "mis_test_support.h"
#include "pmi/HostAddr.h"

namespace {

using mistest::Child;

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

int status_of(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

std::string current_user() {
    struct passwd* pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

// The platform the server needs, and the server's own folders and settings.
struct ZuzWorld {
    mdrx721::X721Server mdr{VX_TEST_BIN_DIR, VX_ZUZ_CLASSES_ASN1, VX_TEST_STANDARDS, false};
    mistest::Fixture fx;
    Child standin, login;
    unsigned short mis_port = 0, debug_port = 0, login_port = 0, zuz_port = 0, zuz_debug = 0;
    std::string local_host, runtime, home, marker;
    bool ok = false;
    std::string why;

    ZuzWorld() {
        // The applications encode their names with the standards' modules.
        setenv("VX_ASN1_MODULE_DIR", VX_TEST_STANDARDS, 1);
        if (!mdr.ok) {
            why = mdr.why;
            return;
        }
        // The documents of the server's classes.
        std::string load = mistest::bin("vx_mdr_load") + " -to 127.0.0.1:" + std::to_string(mdr.port) +
                           " -d 'VX GMI' " VX_ZUZ_DOCUMENTS "/vx-gmi-perf.gdmo -d 'OP1 Library Vol. 4' " VX_ZUZ_DOCUMENTS
                           "/op1-library-vol4.gdmo >" + fx.dir.path + "/load.out 2>&1";
        if (std::system(load.c_str()) != 0) {
            why = "the class documents did not load: " + slurp(fx.dir.path + "/load.out");
            return;
        }
        if (!mistest::write_access_tree(fx.dir.path + "/objects.ber", {"alice"},
                                        {{"ops", {"alice"}, {"vx_zuz", "vx_datad"}}}, why))
            return;
        char name[256] = "";
        if (!get_local_host(name)) {
            why = "no local host name";
            return;
        }
        local_host = name;
        login_port = mdrx721::free_port();
        zuz_port = mdrx721::free_port();
        zuz_debug = mdrx721::free_port();
        const std::string dir = fx.dir.path;
        runtime = dir + "/rt";
        home = dir + "/home";
        marker = dir + "/zuzNotReady";
        for (const char* sub : {"/rt/conf", "/rt/data", "/rt/debug", "/home"})
            std::filesystem::create_directories(dir + sub);
        std::ofstream(home + "/.version") << "3.0 (build 7)\n";
        if (!standin.start({mistest::bin("vx_mis_standin")},
                           {"VX_MIS_PORT=0", "VX_MIS_DEBUG_PORT=0", "system=" + local_host, "VX_RUNTIME=" + dir,
                            "VX_MIS_DATA_FILE=" + dir + "/objects.ber", "VX_MDR_HOST=127.0.0.1",
                            "VX_MDR_PORT=" + std::to_string(mdr.port),
                            "VX_LOGIN_SERVER_PORT=" + std::to_string(login_port),
                            "VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS, "VX_MIS_ZUZ_HOST=127.0.0.1",
                            "VX_ZUZ_DEFAULT_PORT=" + std::to_string(zuz_port), "VX_MIS_LABELS=compiled"},
                           "vx_mis ready", dir + "/standin.err")) {
            why = "vx_mis_standin did not start: " + slurp(dir + "/standin.err");
            return;
        }
        mis_port = static_cast<unsigned short>(standin.number_after("vx_mis port "));
        debug_port = static_cast<unsigned short>(standin.number_after("vx_mis debug port "));
        if (!login.start({mistest::bin("vx_login")},
                         {"VX_LOGIN_SERVER_PORT=" + std::to_string(login_port), "VX_LOGIN_STANDALONE=TRUE",
                          "VX_LOGIN_PASSWORD_FILE=" + fx.passwords},
                         "vx_login: listening on port", dir + "/login.err")) {
            why = "vx_login did not connect: " + slurp(dir + "/login.err");
            return;
        }
        write_config(mis_port);
        ok = true;
    }

    void write_config(unsigned short port_of_mis, const std::string& extra = "") const {
        std::ofstream(runtime + "/conf/VX-config")
            << "VX_MIS_PORT: " << port_of_mis << "\nVX_SERVER: localhost\nVX_MDR_HOST: 127.0.0.1\n"
            << "VX_MDR_PORT: " << mdr.port << "\nVX_ZUZ_DEFAULT_PORT: " << zuz_port
            << "\nVX_ZUZ_DEFAULT_DEBUG_PORT: " << zuz_debug << "\nsystem: sys\n"
            << extra;
    }

    std::vector<std::string> env(const std::string& db_user) const {
        std::vector<std::string> e = {
            "VX_ACCESS_USER=alice", "VX_ACCESS_EUSER=alice", "VX_ACCESS_HOST=" + local_host,
            "VX_ACCESS_COOKIE=" + fx.cookie("alice"), "VX_LOGIN_SERVER_PORT=" + std::to_string(login_port),
            "VX_RUNTIME=" + runtime, "VX_MIS_HOME=" + home, "VX_DB_USER_NAME=" + db_user,
            "VX_ACE_PERMIT_ALL=TRUE", "VX_MPA_LISTEN_ADDRESS=127.0.0.1",
            "VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS, "VX_ZUZ_NOT_READY_FILE=" + marker,
            "VX_ZUZ_STACK_TOOL=/bin/echo stack listing of %d", "VX_MDR_REQUEST_TIMEOUT=20"};
        return e;
    }

    // Starts vx_zuz with `args`; its standard error goes to zuz.err (appended).
    bool start(Child& zuz, const std::vector<std::string>& args, const std::string& db_user,
               const std::vector<std::string>& more_env = {}) const {
        std::ofstream(marker) << "";
        std::vector<std::string> argv = {mistest::bin("vx_zuz")};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> e = env(db_user);
        e.insert(e.end(), more_env.begin(), more_env.end());
        return zuz.start(argv, e, "", errors_path());
    }
    std::string errors_path() const { return fx.dir.path + "/zuz.err"; }
    std::string errors() const { return slurp(errors_path()); }
    std::string log() const { return slurp(runtime + "/debug/vx_zuz.log"); }

    // Waits until the marker is gone (the server is ready: true) or the server ended.
    bool ready(Child& zuz) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!exists(marker)) return true;
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(zuz.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                info.si_pid != 0)
                return false;
            poll(nullptr, 0, 20);
        }
        return false;
    }

    std::string assoc_tag(const std::string& application) const {
        std::istringstream lines(mistest::debug_command(debug_port, "mis assoc"));
        for (std::string l; std::getline(lines, l);)
            if (l.find(" application " + application + " ") != std::string::npos) {
                std::istringstream w(l);
                std::string tag, n;
                w >> tag >> n;
                return n;
            }
        return "";
    }

    // The demonstration's manager on the server's CMIS port: its output and exit status.
    int manager(const std::string& what, std::string& out) const {
        std::string file = fx.dir.path + "/manager.out";
        std::string cmd = mistest::bin("vx_engine_manager") + " " + std::to_string(zuz_port) + " " + what + " >" +
                          file + " 2>&1";
        int st = std::system(cmd.c_str());
        out = slurp(file);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};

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

// The command line: each row starts the server, waits until it is ready or has ended,
// and ends it with SIGTERM; the status and what it wrote are checked.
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
        {{"-dx"}, true, 0, false, "ignoring argument '-dx'\n"},
        {{"-help"}, false, 1, false, kUsage},
        {{"-x"}, false, 1, false, kUsage},
    };
    for (const Row& r : rows) {
        std::string shown = r.args.empty() ? "(none)" : r.args[0] + (r.args.size() > 1 ? " " + r.args[1] : "");
        SCOPED_TRACE(shown);
        std::ofstream(w.errors_path(), std::ios::trunc);
        std::filesystem::remove(w.runtime + "/debug/vx_zuz.log");
        Child zuz;
        ASSERT_TRUE(w.start(zuz, r.args, current_user()));
        EXPECT_EQ(w.ready(zuz), r.starts) << w.errors();
        int st = r.starts ? zuz.stop(SIGTERM) : zuz.wait_end(std::chrono::seconds(30));
        EXPECT_EQ(status_of(st), r.status) << w.errors();
        std::string said = w.errors() + w.log();
        EXPECT_NE(said.find(r.says), std::string::npos) << said;
        if (!r.starts) {
            for (const char* l : kUsageLines) EXPECT_NE(said.find(l), std::string::npos) << said;
            EXPECT_TRUE(exists(w.marker));
            continue;
        }
        EXPECT_FALSE(exists(w.marker));
        // The exit report, with the stack tool's output between its lines.
        std::string report = r.logged ? w.log() : w.errors();
        size_t at = report.find("////// STACK TRACE ON EXIT //////\n");
        EXPECT_NE(at, std::string::npos) << report;
        EXPECT_NE(report.find("stack listing of "), std::string::npos) << report;
        EXPECT_NE(report.find("////// END STACK TRACE //////////\n"), std::string::npos) << report;
        if (r.logged) {
            EXPECT_NE(w.log().find("ZUZ Server started"), std::string::npos) << w.log();
        }
        EXPECT_EQ(said.find("ignoring argument") != std::string::npos, r.args == std::vector<std::string>{"-dx"});
    }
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
        ASSERT_TRUE(w.ready(zuz)) << w.errors();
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
        ASSERT_TRUE(w.ready(zuz)) << w.errors();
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
    std::string status = slurp("/proc/" + std::to_string(zuz.pid()) + "/status");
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
    ASSERT_TRUE(w.ready(zuz)) << w.errors();
    std::string out;
    EXPECT_EQ(w.manager("work", out), 0) << out << w.errors();
    zuz.stop(SIGKILL);
    Child again;
    ASSERT_TRUE(w.start(again, {}, current_user()));
    ASSERT_TRUE(w.ready(again)) << w.errors();
    EXPECT_EQ(w.manager("check", out), 0) << out << w.errors();
    EXPECT_NE(out.find("sys/demo1"), std::string::npos) << out;
    EXPECT_EQ(status_of(again.stop(SIGTERM)), 0) << w.errors();
}

}  // namespace
