// The debug service of a single-threaded server: the test program dbg_test_server (linked
// with the single-threaded library, as the servers are) started as a child process and
// spoken to over loopback connections.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "dbgport_test_support.h"

using dbgtest::Client;
using dbgtest::version_reply;

namespace {

// dbg_test_server on an ephemeral port; the port is the first line it prints.
class ChildServer {
  public:
    ChildServer() {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            const std::string prog = std::string(VX_TEST_BIN_DIR) + "/dbg_test_server";
            ::execl(prog.c_str(), prog.c_str(), "0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (line.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{out[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char c;
            if (::read(out[0], &c, 1) != 1) break;
            line += c;
        }
        out_ = out[0];  // kept open: later output of the server must not meet a closed pipe
        port_ = static_cast<unsigned short>(std::atoi(line.c_str()));
    }
    ~ChildServer() { stop(); }

    unsigned short port() const { return port_; }

    // Ends the server with SIGTERM; returns the signal that ended it (or -1).
    int stop() {
        int sig = -1;
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            if (WIFSIGNALED(status)) sig = WTERMSIG(status);
        }
        pid_ = -1;
        if (out_ >= 0) ::close(out_);
        out_ = -1;
        return sig;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    unsigned short port_ = 0;
};

std::string ask(unsigned short port, const std::string& request) {
    Client c(port);
    c.send(request);
    return c.read_to_eof();
}

}  // namespace

TEST(SingleThreadedDebugService, ServesTheStandardCommands) {
    ChildServer server;
    ASSERT_NE(server.port(), 0) << "dbg_test_server did not start";
    const std::string V = version_reply();
    EXPECT_EQ(ask(server.port(), "version\n"), V);
    EXPECT_EQ(ask(server.port(), "VERSION\n"), V);
    // An unknown command leaves the connection open for the next line.
    EXPECT_EQ(ask(server.port(), "version2\nversion\n"), "ERROR ('Unknown node').\n" + V);
    EXPECT_EQ(ask(server.port(), "stats dbgport\n"), "ERROR ('Processing error').\n");
    EXPECT_EQ(ask(server.port(), "perf -x null\n"), "ERROR ('Unknown control').\n");
    EXPECT_TRUE(
        dbgtest::like(ask(server.port(), "rusage\n"), "user time used #, system time used #\n"));
    EXPECT_EQ(server.stop(), SIGTERM);
}

TEST(SingleThreadedDebugService, OneDispatchingThreadServesEveryConnection) {
    ChildServer server;
    ASSERT_NE(server.port(), 0) << "dbg_test_server did not start";

    // A half-sent line waits in its connection while others are served; a streaming
    // connection receives the trace of the connections that come and go meanwhile.
    Client stream(server.port());
    stream.send("rcdebug on dbgport_trace\n");
    ASSERT_EQ(stream.read_bytes(3), "OK\n");

    Client half(server.port());
    half.send("vers");
    EXPECT_EQ(ask(server.port(), "version\n"), version_reply());
    std::string trace = stream.read_lines(2);
    EXPECT_NE(trace.find("connection "), std::string::npos) << trace;
    EXPECT_NE(trace.find(" from 127.0.0.1"), std::string::npos) << trace;

    half.send("ion\n");
    EXPECT_EQ(half.read_to_eof(), version_reply());

    // The stream ends only when its client closes; the server goes on serving.
    stream.close();
    EXPECT_EQ(ask(server.port(), "version\n"), version_reply());
    EXPECT_EQ(server.stop(), SIGTERM);
}
