// The servers started without a setting, a file or a port they need, or with one they
// cannot use: each ends with a non-zero status and an error line that names what is
// missing and where it was looked for, or the value it refused quoted whole (a port that
// is taken: the port, the system's error and whose socket holds it; a data folder it
// cannot write: the folder and the system's error), instead of an empty reason, a message
// about something else or a start on something it was not told. One row per server and
// piece; each runs the real program in a temporary folder of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Ran {
    bool ended = false;  // within the bound
    int status = -1;     // the exit status, or -1 when it did not exit
    std::string output;  // standard output and error together
};

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Runs the program in `dir` with the environment changed as `env` says (no value: the
// setting removed), standard input empty, until it ends or `limit` passes (then it is
// killed).
Ran run(const std::vector<std::string>& argv, const Env& env, const fs::path& dir, std::chrono::seconds limit) {
    Ran r;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [name, value] : env) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        int null = open("/dev/null", O_RDONLY);
        if (null < 0 || dup2(null, 0) < 0 || dup2(out[1], 1) < 0 || dup2(out[1], 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        std::vector<char*> av;
        for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
        av.push_back(nullptr);
        execvp(av[0], av.data());
        _exit(127);
    }
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return r;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) {
            r.ended = true;  // every writer closed: the program (and what it started) ended
            break;
        }
        r.output.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    if (!r.ended) kill(pid, SIGKILL);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    return r;
}

struct Row {
    const char* what;
    const char* program;
    std::vector<std::string> args;  // after the program; "@" and "#" as in()
    Env env;                        // values too
    std::string said;               // in the output
    std::vector<std::pair<std::string, std::string>> files = {};  // made in the folder first
    std::vector<std::string> wrap = {};  // the words that run the program, before it
};

// "@" stands for the row's folder, "#" for a port another socket listens on.
std::string in(const fs::path& dir, std::string s, unsigned short busy) {
    for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, dir.string());
    for (size_t at; (at = s.find('#')) != std::string::npos;) s.replace(at, 1, std::to_string(busy));
    return s;
}

// A socket listening on a free loopback port, held while it lives: the port is busy.
struct BusyPort {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unsigned short port = 0;
    BusyPort() {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t sl = sizeof sa;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 1) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &sl) == 0)
            port = ntohs(sa.sin_port);
    }
    ~BusyPort() {
        if (fd >= 0) ::close(fd);
    }
};

// The words that run a program (without arguments) with the folder "@/ro" there and
// read-only to it: as root (whom no mode keeps from writing) a read-only bind mount in a
// mount namespace of its own, otherwise a folder of mode 0555; none when neither can be
// had.
std::vector<std::string> read_only_folder_wrap() {
    if (geteuid() != 0) return {"sh", "-c", "mkdir @/ro && chmod 555 @/ro && exec \"$0\""};
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) return {};
    return {"unshare", "-m", "sh", "-c", "mkdir @/ro && mount --bind -o ro @/ro @/ro && exec \"$0\""};
}

// The settings file of vx_mdr with the CMIS port and debug port given.
std::pair<std::string, std::string> mdr_settings(const std::string& port, const std::string& debug = "-1") {
    return {"mdr_mpa_config", "VX_MDR_MPA_DBG_PORT: " + debug + "\nVX_MIS_DEFAULT_HOST: localhost\n"
                              "VX_MDR_MPA_DEFAULT_PORT: " + port + "\nVX_MDR_MPA_LOG_FILE: @/vx_mdr.log\n"};
}

// vx_zuz's settings file with its CMIS port and the management information server's port
// given.
std::pair<std::string, std::string> zuz_settings(const std::string& port, const std::string& mis = "1") {
    return {"conf/VX-config",
            "VX_MIS_PORT: " + mis + "\nVX_ZUZ_DEFAULT_PORT: " + port + "\nVX_ZUZ_DEFAULT_DEBUG_PORT: 2\n"};
}

TEST(ServerSettings, WhatAServerCannotUseEndsItsStartNamed) {
    const std::optional<std::string> unset;
    // Settings every row fixes, so that the test's own environment (other tests set some)
    // does not decide: loopback only, no access control, markers and runtime in the folder.
    const Env common = {{"VX_MPA_LISTEN_ADDRESS", "127.0.0.1"},
                        {"VX_ACE_PERMIT_ALL", "TRUE"},
                        {"VX_ACE_RULES", unset},
                        {"VX_RUNTIME", "@"},
                        {"VX_PAGEFILE_DIR", unset},
                        {"VX_MDR_NOT_READY_FILE", "@/mdrNotReady"},
                        {"VX_MIS_LABELS", "compiled"},
                        {"VX_MIS_PORT", "0"},
                        {"VX_MIS_FIXTURES", unset}};
    const Row rows[] = {
        {"the engine host without the modules' folder",
         "vx_engine_host",
         {"-data", "@/data"},
         {{"VX_ASN1_MODULE_DIR", unset}},
         "vx_engine_host: start-up failed at 'Loading ASN.1 modules': VX_ASN1_MODULE_DIR is not set (looked for "
         "in the environment and the settings file): it names the folder of the ASN.1 module files "
         "X.501-1988.asn, X.227.asn, X.711.asn, X.721.asn"},
        {"the engine host with a modules' folder without the files",
         "vx_engine_host",
         {"-data", "@/data"},
         {{"VX_ASN1_MODULE_DIR", "@/none"}},
         "cannot read ASN.1 module file @/none/X.501-1988.asn"},
        {"the repository server without its settings file",
         "vx_mdr",
         {},
         {{"VX_MDR_CONFIG_FILE", "@/absent/mdr_mpa_config"}},
         "vx_mdr: cannot read the settings file @/absent/mdr_mpa_config: No such file or directory "
         "(VX_MDR_CONFIG_FILE names another)"},
        {"the repository server without its runtime folder",
         "vx_mdr",
         {},
         {{"VX_MDR_CONFIG_FILE", "@/mdr_mpa_config"}, {"VX_RUNTIME", unset}},
         "Cannot access VX_RUNTIME, exiting.",
         // The log file cannot be opened: the messages stay on standard error.
         {{"mdr_mpa_config", "VX_MDR_MPA_DBG_PORT: -1\nVX_MIS_DEFAULT_HOST: localhost\n"
                             "VX_MDR_MPA_DEFAULT_PORT: 1\nVX_MDR_MPA_LOG_FILE: @/absent/vx_mdr.log\n"}}},
        {"the engine host on a port another socket listens on",
         "vx_engine_host",
         {"-data", "@/data", "-port", "#"},
         {{"VX_ASN1_MODULE_DIR", VX_TEST_STANDARDS}},
         "vx_engine_host: cannot open the CMIS port #: cannot listen: Address already in use (TCP port # is held by "
         "uid " + std::to_string(geteuid())},
        {"the stand-in with a modules' folder without the files",
         "vx_mis_standin",
         {},
         {{"VX_ASN1_MODULE_DIR", "@/none"}},
         "vx_mis_standin: ASN.1 modules: cannot read ASN.1 module file @/none/X.501-1988.asn"},
        {"the stand-in without its fixture file",
         "vx_mis_standin",
         {},
         {{"VX_ASN1_MODULE_DIR", unset}, {"VX_MIS_FIXTURES", "@/absent.fixtures"}},
         "vx_mis_standin: cannot read the fixture file @/absent.fixtures"},
    };
    const std::vector<std::string> read_only = read_only_folder_wrap();
    const std::string refused = " is not a port number (";
    const std::vector<Row> values = {
        // vx_mdr: a port key's value as written, or refused with the file it is in.
        {"the repository server on the CMIS port 70000", "vx_mdr", {}, {{"VX_MDR_CONFIG_FILE", "@/mdr_mpa_config"}},
         "vx_mdr: VX_MDR_MPA_DEFAULT_PORT" + refused + "1 to 65535): \"70000\"\n",
         {mdr_settings("70000")}},
        {"the repository server on the CMIS port -1", "vx_mdr", {}, {{"VX_MDR_CONFIG_FILE", "@/mdr_mpa_config"}},
         "vx_mdr: VX_MDR_MPA_DEFAULT_PORT" + refused + "1 to 65535): \"-1\"", {mdr_settings("-1")}},
        {"the repository server on the CMIS port 12abc", "vx_mdr", {}, {{"VX_MDR_CONFIG_FILE", "@/mdr_mpa_config"}},
         "vx_mdr: VX_MDR_MPA_DEFAULT_PORT" + refused + "1 to 65535): \"12abc\"", {mdr_settings("12abc")}},
        {"the repository server without a CMIS port value", "vx_mdr", {}, {{"VX_MDR_CONFIG_FILE", "@/mdr_mpa_config"}},
         "Configuration file does not specify VX_MDR_MPA_DEFAULT_PORT", {mdr_settings("")}},
        {"the repository server on the debug port 5x", "vx_mdr", {}, {{"VX_MDR_CONFIG_FILE", "@/mdr_mpa_config"}},
         "vx_mdr: VX_MDR_MPA_DBG_PORT" + refused + "-1 to 65535): \"5x\"", {mdr_settings("1", "5x")}},
        {"the repository server given an option", "vx_mdr", {"-port", "5599"},
         {{"VX_MDR_CONFIG_FILE", "@/mdr_mpa_config"}}, "vx_mdr: unknown option \"-port\"\nUsage: vx_mdr",
         {mdr_settings("1")}},
        {"the repository server on a port another socket listens on", "vx_mdr", {},
         {{"VX_MDR_CONFIG_FILE", "@/mdr_mpa_config"}},
         "Cannot open the CMIS port #: cannot listen: Address already in use (TCP port # is held by uid " +
             std::to_string(geteuid()),
         {mdr_settings("#")}},
        {"the repository server on a debug port another socket listens on", "vx_mdr", {},
         {{"VX_MDR_CONFIG_FILE", "@/mdr_mpa_config"}},
         "vx_mdr: debug port #: TCP port # is held by uid " +
             std::to_string(geteuid()),
         {mdr_settings("1", "#")}},
        // The stand-in: its port settings, its options, its data folder.
        {"the stand-in on the port 70000", "vx_mis_standin", {}, {{"VX_MIS_PORT", "70000"}},
         "vx_mis_standin: VX_MIS_PORT" + refused + "0 to 65535): \"70000\"\n"},
        {"the stand-in on an empty port", "vx_mis_standin", {}, {{"VX_MIS_PORT", ""}},
         "vx_mis_standin: VX_MIS_PORT" + refused + "0 to 65535): \"\"\n"},
        {"the stand-in on the debug port 12abc", "vx_mis_standin", {}, {{"VX_MIS_DEBUG_PORT", "12abc"}},
         "vx_mis_standin: VX_MIS_DEBUG_PORT" + refused + "-1 to 65535): \"12abc\"\n"},
        {"the stand-in given an option", "vx_mis_standin", {"-port", "1"}, {},
         "vx_mis_standin: unknown option \"-port\"\nusage: vx_mis_standin"},
        {"the stand-in on a port another socket listens on", "vx_mis_standin", {}, {{"VX_MIS_PORT", "#"}},
         "vx_mis_standin: cannot listen on port #: Address already in use (TCP port # is held by uid " +
             std::to_string(geteuid())},
        // vx_zuz: a port key of its settings file, an option.
        {"the object server on the port 70000", "vx_zuz", {}, {{"VX_MIS_HOME", "@"}},
         "vx_zuz: VX_ZUZ_DEFAULT_PORT" + refused + "1 to 65535): \"70000\" in VX-config; not started\n",
         {zuz_settings("70000")}},
        {"the object server on the port 12abc", "vx_zuz", {}, {{"VX_MIS_HOME", "@"}},
         "vx_zuz: VX_ZUZ_DEFAULT_PORT" + refused + "1 to 65535): \"12abc\" in VX-config; not started\n",
         {zuz_settings("12abc")}},
        {"the object server on an empty port", "vx_zuz", {}, {{"VX_MIS_HOME", "@"}},
         "vx_zuz: VX_ZUZ_DEFAULT_PORT" + refused + "1 to 65535): \"\" in VX-config; not started\n",
         {zuz_settings("")}},
        // The management information server's port, refused before any connection is tried.
        {"the object server connecting to the port abc", "vx_zuz", {}, {{"VX_MIS_HOME", "@"}},
         "vx_zuz: VX_MIS_PORT" + refused + "1 to 65535): \"abc\" in VX-config; not started\n",
         {zuz_settings("1", "abc")}},
        {"the object server connecting to the port 0", "vx_zuz", {}, {{"VX_MIS_HOME", "@"}},
         "vx_zuz: VX_MIS_PORT" + refused + "1 to 65535): \"0\" in VX-config; not started\n",
         {zuz_settings("1", "0")}},
        {"the object server connecting to the port 70000", "vx_zuz", {}, {{"VX_MIS_HOME", "@"}},
         "vx_zuz: VX_MIS_PORT" + refused + "1 to 65535): \"70000\" in VX-config; not started\n",
         {zuz_settings("1", "70000")}},
        {"the object server connecting to an empty port", "vx_zuz", {}, {{"VX_MIS_HOME", "@"}},
         "vx_zuz: VX_MIS_PORT" + refused + "1 to 65535): \"\" in VX-config; not started\n",
         {zuz_settings("1", "")}},
        {"the object server given an option it does not know", "vx_zuz", {"-dx"}, {{"VX_MIS_HOME", "@"}},
         "vx_zuz: unknown option \"-dx\"\n", {zuz_settings("1")}},
        {"the object server detached into a log below a missing folder", "vx_zuz", {"-d"},
         {{"VX_MIS_HOME", "@"}, {"VX_ZUZ_LOG_FILE", "@/gone/debug/vx_zuz.log"}},
         "vx_zuz: cannot open the log file @/gone/debug/vx_zuz.log (VX_ZUZ_LOG_FILE): its folder @/gone/debug: No "
         "such file or directory; not started\n",
         {zuz_settings("1")}},
        // vx_login: its own port (0 an ephemeral one), its options.
        {"the login daemon on an empty port", "vx_login", {}, {{"VX_LOGIN_SERVER_PORT", ""}},
         "vx_login: VX_LOGIN_SERVER_PORT" + refused + "0 to 65535): \"\"\n"},
        {"the login daemon on the port 55x", "vx_login", {}, {{"VX_LOGIN_SERVER_PORT", "55x"}},
         "vx_login: VX_LOGIN_SERVER_PORT" + refused + "0 to 65535): \"55x\"\n"},
        {"the login daemon given an option it does not know", "vx_login", {"-bogus"}, {},
         "vx_login: unknown option \"-bogus\"\nusage: vx_login"},
        {"the login daemon given -D without its pattern", "vx_login", {"-D"}, {},
         "vx_login: option wants a pattern after it: \"-D\"\nusage: vx_login"},
        // The engine host: its options.
        {"the engine host given an option it does not know", "vx_engine_host", {"-data", "@/data", "-bogus"}, {},
         "vx_engine_host: unknown option \"-bogus\"\nUsage: vx_engine_host"},
        {"the engine host with its data folder two levels deep", "vx_engine_host", {"-data", "@/gone/data"},
         {{"VX_ASN1_MODULE_DIR", VX_TEST_STANDARDS}},
         "vx_engine_host: the data folder @/gone/data: No such file or directory\n"},
        {"the engine host on the port 70000", "vx_engine_host", {"-data", "@/data", "-port", "70000"}, {},
         "vx_engine_host: option \"-port\" does not take \"70000\"\nUsage: vx_engine_host"},
    };
    std::vector<Row> all(std::begin(rows), std::end(rows));
    all.insert(all.end(), values.begin(), values.end());
    if (!read_only.empty())
        all.push_back({"the stand-in on a data folder it cannot write", "vx_mis_standin", {},
                       {{"VX_MIS_DATA_FILE", "@/ro/objects.ber"}}, "vx_mis_standin: data folder @/ro: ", {}, read_only});
    else
        std::printf("no read-only folder to be had (unshare -m): the stand-in's row on one is left out\n");
    const BusyPort busy;
    ASSERT_NE(busy.port, 0) << "no loopback port to hold";
    for (const Row& row : all) {
        SCOPED_TRACE(row.what);
        auto in = [&](const fs::path& dir, const std::string& s) { return ::in(dir, s, busy.port); };
        char tmpl[] = "/tmp/vx_server_settings_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const fs::path dir = tmpl;
        for (const auto& [name, text] : row.files) {
            fs::create_directories((dir / name).parent_path());
            FILE* f = std::fopen((dir / name).c_str(), "w");
            ASSERT_NE(f, nullptr) << name;
            std::fputs(in(dir, text).c_str(), f);
            std::fclose(f);
        }
        std::vector<std::string> argv;
        for (const std::string& w : row.wrap) argv.push_back(in(dir, w));
        argv.push_back(std::string(VX_TEST_BIN_DIR) + "/" + row.program);
        for (const std::string& a : row.args) argv.push_back(in(dir, a));
        Env env;
        for (const Env* e : {&common, &row.env})
            for (const auto& [name, value] : *e) env.emplace_back(name, value ? std::optional(in(dir, *value)) : unset);
        const Ran r = run(argv, env, dir, std::chrono::seconds(60));
        EXPECT_TRUE(r.ended) << "still running after 60 s:\n" << r.output;
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(in(dir, row.said)), std::string::npos) << r.output;
        // Refused, so never ready, and at the start: no connection tried.
        EXPECT_EQ(r.output.find("vx_mis ready"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("connection attempt"), std::string::npos) << r.output;
        // Under the sanitizers the way out is checked too (a leak or a fault on exit).
        EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
}

}  // namespace
