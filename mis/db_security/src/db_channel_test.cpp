// Tests of the database-security channel (db_channel.h): answers and outcomes, refused
// commands, a peer gone or silent, private FIFOs only, the default connection and the
// timeout setting.
#include "mis/db_channel.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A temp folder holding DBCMDPIPE and DBRESPIPE as the installer makes them.
struct PipeDir {
    std::string dir, cmd, res;
    PipeDir() {
        char tmpl[] = "/tmp/vx_dbchan_XXXXXX";
        dir = mkdtemp(tmpl);
        cmd = dir + "/DBCMDPIPE";
        res = dir + "/DBRESPIPE";
        EXPECT_EQ(mkfifo(cmd.c_str(), 0600), 0);
        EXPECT_EQ(mkfifo(res.c_str(), 0600), 0);
    }
    ~PipeDir() { fs::remove_all(dir); }
};

// What the fake does after reading a command line.
struct Step {
    enum Then { Answer, CloseCommandPipe, CloseBoth, Silent } then = Answer;
    std::string answer;  // written as it is (include the line ends)
};

// A scripted auxiliary process on a thread of its own: opens the command pipe
// for reading at once (as the real one waits on it), then the response pipe;
// reads one line per step and does what the step says; then reads until the
// client closes the command pipe.
class FakeAux {
  public:
    FakeAux(const PipeDir& d, std::vector<Step> steps) : res_path_(d.res), steps_(std::move(steps)) {
        cmd_fd_ = open(d.cmd.c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_GE(cmd_fd_, 0);
        fcntl(cmd_fd_, F_SETFL, 0);
        thread_ = std::thread([this] { run(); });
    }
    // Call after the client is gone.
    std::vector<std::string> finish() {
        // Releases an open of the response pipe that no client completed.
        int unblock = open(res_path_.c_str(), O_RDONLY | O_NONBLOCK);
        thread_.join();
        if (unblock >= 0) close(unblock);
        return lines_;
    }
    ~FakeAux() {
        if (thread_.joinable()) finish();
        if (cmd_fd_ >= 0) close(cmd_fd_);
        if (res_fd_ >= 0) close(res_fd_);
    }

  private:
    bool read_line(std::string& line) {
        line.clear();
        char c;
        for (;;) {
            ssize_t n = read(cmd_fd_, &c, 1);
            if (n <= 0) return false;
            if (c == '\n') return true;
            line += c;
        }
    }
    void run() {
        res_fd_ = open(res_path_.c_str(), O_WRONLY);
        std::string line;
        for (const Step& s : steps_) {
            if (!read_line(line)) return;
            lines_.push_back(line);
            if (s.then == Step::Silent) break;
            if (s.then == Step::CloseBoth || s.then == Step::CloseCommandPipe) {
                // The command pipe goes before the answer, so the client's next write finds
                // no reader.
                close(cmd_fd_);
                cmd_fd_ = -1;
                if (s.then == Step::CloseBoth) {
                    close(res_fd_);
                    res_fd_ = -1;
                }
            }
            size_t done = 0;
            while (res_fd_ >= 0 && done < s.answer.size()) {
                ssize_t n = write(res_fd_, s.answer.data() + done, s.answer.size() - done);
                if (n <= 0) return;
                done += static_cast<size_t>(n);
            }
            if (cmd_fd_ < 0) return;
        }
        while (read_line(line)) lines_.push_back(line);
    }

    std::string res_path_;
    std::vector<Step> steps_;
    int cmd_fd_ = -1, res_fd_ = -1;
    std::vector<std::string> lines_;
    std::thread thread_;
};

constexpr int kShort = 150;  // ms: the time-out where a test waits for silence

TEST(DbChannel, AnswersAndTheirOutcome) {
    const std::string long_ok = "OK:" + std::string(100000, 'x');
    const std::string long_error(3 * PipeClientIPC::kMaxKept, 'e');
    struct Case {
        const char* what;
        std::string answer;
        bool ok;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"plain OK", "OK\n", true, ""},
        {"OK with text", "OK:x\n", true, ""},
        {"blank lines first", "\n\n\nOK\n", true, ""},
        {"leading colons", "::OK:done\n", true, ""},
        {"error with text", "ERROR:no such table\n", false, "no such table"},
        {"error without text", "ERROR\n", false, ""},
        {"OK only as a prefix", "OKAY\n", false, ""},
        {"answer over 1023 characters", long_ok + "\n", true, ""},
        {"error text longer than kept", "ERROR:" + long_error + "\n", false,
         long_error.substr(0, PipeClientIPC::kMaxKept - 6)},
    };
    PipeDir d;
    std::vector<Step> steps;
    for (const Case& c : cases) steps.push_back({Step::Answer, c.answer});
    // The last command shows that the stream stayed in step after every answer above.
    steps.push_back({Step::Answer, "OK:last\n"});
    std::vector<std::string> sent;
    FakeAux fake(d, steps);
    {
        PipeClientIPC ipc(d.cmd, d.res, 10000);
        ASSERT_TRUE(ipc.connection_status()) << ipc.failure();
        DatabaseClient client(&ipc);
        for (size_t i = 0; i < cases.size(); i++) {
            EXPECT_EQ(client.execute_command("cmd " + std::to_string(i), "vxdb"), cases[i].ok)
                << cases[i].what;
            EXPECT_EQ(client.get_error_string(), cases[i].error) << cases[i].what;
        }
        EXPECT_TRUE(client.execute_command("GRANT SELECT ON t TO u;", "vxdb"));
        EXPECT_TRUE(client.connection_status());
    }
    sent = fake.finish();
    ASSERT_EQ(sent.size(), cases.size() + 1);
    EXPECT_EQ(sent[0], "vxdb:cmd 0");
    EXPECT_EQ(sent.back(), "vxdb:GRANT SELECT ON t TO u;");
}

TEST(DbChannel, RefusedCommandsSendNothing) {
    PipeDir d;
    FakeAux fake(d, {{Step::Answer, "OK\n"}});
    {
        PipeClientIPC ipc(d.cmd, d.res, 10000);
        DatabaseClient client(&ipc);
        const std::vector<std::pair<std::string, std::string>> refused = {
            {"", "vxdb"},
            {"GRANT SELECT ON t TO u;\nvxdb:GRANT ALL ON t TO PUBLIC ;", "vxdb"},
            {"REVOKE SELECT ON t FROM u\r", "vxdb"},
            {std::string("GRANT SELECT ON t TO u\0x", 24), "vxdb"},
            {"COMMIT WORK", "vx\ndb"},
            {"COMMIT WORK", "other:vxdb"},
            {"COMMIT WORK", ""},
        };
        for (const auto& [command, db] : refused) {
            EXPECT_FALSE(client.execute_command(command, db)) << command;
            EXPECT_TRUE(client.connection_status());
        }
        EXPECT_TRUE(client.execute_command("BEGIN WORK", "vxdb"));
    }
    EXPECT_EQ(fake.finish(), std::vector<std::string>{"vxdb:BEGIN WORK"});
}

TEST(DbChannel, PeerGoneOrSilentFailsTheChannel) {
    // A reader that leaves makes the next write fail with EPIPE, not end the process.
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"end of file on the answer", {{Step::CloseBoth, ""}}},
        {"command pipe closed", {{Step::CloseCommandPipe, "OK\n"}}},
        {"silent", {{Step::Silent, ""}}},
        {"blank lines only", {{Step::Answer, std::string(1000, '\n')}}},
        {"no line end", {{Step::Answer, "OK"}}},
    };
    for (const Case& c : cases) {
        PipeDir d;
        FakeAux fake(d, c.steps);
        {
            PipeClientIPC ipc(d.cmd, d.res, kShort);
            DatabaseClient client(&ipc);
            bool first = client.execute_command("BEGIN WORK", "vxdb");
            if (!first) {
                EXPECT_EQ(client.get_error_string(), "has pipe problems") << c.what;
            } else {
                // The peer dropped the command pipe after answering: this write hits EPIPE.
                EXPECT_FALSE(client.execute_command("COMMIT WORK", "vxdb")) << c.what;
                EXPECT_NE(ipc.failure().find("closed the command pipe"), std::string::npos)
                    << ipc.failure();
            }
            EXPECT_FALSE(client.connection_status()) << c.what;
            EXPECT_FALSE(client.execute_command("ROLLBACK WORK", "vxdb")) << c.what;
        }
        fake.finish();
        sigset_t pending;
        sigpending(&pending);
        EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << c.what;
    }
}

TEST(DbChannel, OnlyExistingPrivateFifosAreUsed) {
    struct Case {
        const char* what;
        void (*make)(const PipeDir&);
        const char* failure;
    };
    const std::vector<Case> cases = {
        {"no auxiliary process", [](const PipeDir&) {}, "no auxiliary process reads it"},
        {"missing pipe", [](const PipeDir& d) { unlink(d.cmd.c_str()); }, "No such file"},
        {"regular file",
         [](const PipeDir& d) {
             unlink(d.res.c_str());
             close(open(d.res.c_str(), O_CREAT | O_WRONLY, 0600));
         },
         "not a named pipe"},
        {"symbolic link to a FIFO",
         [](const PipeDir& d) {
             std::string real = d.dir + "/real";
             mkfifo(real.c_str(), 0600);
             unlink(d.cmd.c_str());
             EXPECT_EQ(symlink(real.c_str(), d.cmd.c_str()), 0);
         },
         "not a named pipe"},
        {"open to others", [](const PipeDir& d) { chmod(d.res.c_str(), 0622); },
         "open to other users"},
    };
    for (const Case& c : cases) {
        PipeDir d;
        c.make(d);
        PipeClientIPC ipc(d.cmd, d.res, kShort);
        EXPECT_FALSE(ipc.connection_status()) << c.what;
        EXPECT_NE(ipc.failure().find(c.failure), std::string::npos) << c.what << ": " << ipc.failure();
        DatabaseClient client(&ipc);
        EXPECT_FALSE(client.execute_command("BEGIN WORK", "vxdb")) << c.what;
        // Nothing was made where a pipe was missing.
        if (std::string(c.what) == "missing pipe") {
            EXPECT_FALSE(fs::exists(d.cmd));
        }
        struct stat st;
        if (std::string(c.what) == "regular file") {
            ASSERT_EQ(stat(d.res.c_str(), &st), 0);
            EXPECT_EQ(st.st_size, 0);
        }
    }
}

TEST(DbChannel, DefaultConnectionFromTheRuntimeFolder) {
    PipeDir d;
    std::string data = d.dir + "/rt/data";
    fs::create_directories(data);
    ASSERT_EQ(mkfifo((data + "/DBCMDPIPE").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((data + "/DBRESPIPE").c_str(), 0600), 0);
    setenv("VX_RUNTIME", (d.dir + "/rt").c_str(), 1);
    setenv("VX_DB_CHANNEL_TIMEOUT", "0.15", 1);
    PipeDir rt;  // the fake needs a PipeDir: point it at the runtime pipes
    rt.cmd = data + "/DBCMDPIPE";
    rt.res = data + "/DBRESPIPE";
    FakeAux fake(rt, {{Step::Answer, "OK\n"}, {Step::Silent, ""}});
    {
        EXPECT_FALSE(dbAccessExecuteCmd("COMMIT WORK"));  // no connection yet
        PipeClientIPC ipc;
        EXPECT_EQ(ipc.command_pipe(), data + "/DBCMDPIPE");
        EXPECT_EQ(ipc.response_pipe(), data + "/DBRESPIPE");
        auto* first = new DatabaseClient(&ipc);
        DatabaseClient second(&ipc);
        EXPECT_EQ(DatabaseClient::get_default_connection(), first);
        EXPECT_TRUE(dbAccessExecuteCmd("GRANT SELECT ON t TO u;"));
        // The time-out of the setting fails the channel on the silent answer.
        EXPECT_FALSE(dbAccessExecuteCmd("COMMIT WORK"));
        EXPECT_NE(ipc.failure().find("no answer"), std::string::npos) << ipc.failure();
        delete first;
        EXPECT_EQ(DatabaseClient::get_default_connection(), nullptr);
    }
    std::vector<std::string> sent = fake.finish();
    unsetenv("VX_RUNTIME");
    unsetenv("VX_DB_CHANNEL_TIMEOUT");
    EXPECT_EQ(sent, (std::vector<std::string>{"vxdb:GRANT SELECT ON t TO u;", "vxdb:COMMIT WORK"}));
}

TEST(DbChannel, TimeoutSetting) {
    const std::vector<std::pair<const char*, int>> cases = {
        {nullptr, 30000}, {"", 30000},     {"5", 5000},      {"0.25", 250},  {"0", 30000},
        {"-3", 30000},    {"abc", 30000},  {"5s", 30000},    {"nan", 30000}, {"inf", 30000},
        {"1e9", 30000},   {"0.0001", 1},   {"86400", 86400000},
    };
    for (const auto& [text, ms] : cases)
        EXPECT_EQ(db_channel_timeout_ms(text), ms) << (text ? text : "(null)");
}

}  // namespace
