// The socket classes in forked children: rebinding, a taken port, and what init_server
// leaves behind in the detached process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "login_test_support.h"
#include "pmi/Socket.h"

using namespace logintest;

namespace {

// Runs body in a child with the given descriptor (standard output or error) on a pipe and
// the other on /dev/null; the exit status and what came through the pipe.
std::pair<int, std::string> in_child(const std::function<void()>& body, int which = 1) {
    int out[2];
    if (pipe(out) != 0) return {-1, ""};
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], which);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, which == 1 ? 2 : 1);
        close(out[0]);
        body();
        std::fflush(nullptr);
        _exit(0);
    }
    close(out[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 10000) == 1 && (n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, n);
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return {st, text};
}

TEST(SocketTest, TcpRebindsAtOnceAfterAnActiveClose) {
    unsigned short port;
    {
        TCPServerSocket first(0, std::nothrow);
        ASSERT_GE(first.get_sd(), 0);
        port = first.get_port();
        ASSERT_NE(port, 0);
        EXPECT_EQ(first.get_inet_address().sin_port, htons(port));
        // An accepted connection closed by the server side leaves the port in TIME_WAIT.
        int c = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(port);
        ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        int s = accept(first.get_sd(), nullptr, nullptr);
        ASSERT_GE(s, 0);
        close(s);
        close(c);
    }
    TCPServerSocket second(port, std::nothrow);
    EXPECT_GE(second.get_sd(), 0);
    EXPECT_EQ(second.get_port(), port);
}

TEST(SocketTest, TakenPortEndsTheProcessWithStatusOne) {
    UDPServerSocket udp(0, std::nothrow);
    TCPServerSocket tcp(0, std::nothrow);
    ASSERT_GE(udp.get_sd(), 0);
    ASSERT_GE(tcp.get_sd(), 0);
    // The holder is this process's user.
    const std::string me = "uid " + std::to_string(geteuid());
    struct Case {
        const char* what;
        std::function<void()> body;
        std::string said;
    } cases[] = {
        {"UDP", [&] { UDPServerSocket s(udp.get_port()); },
         "UDP port " + std::to_string(udp.get_port()) + " is held by " + me},
        {"TCP", [&] { TCPServerSocket s(tcp.get_port()); },
         "TCP port " + std::to_string(tcp.get_port()) + " is held by " + me},
        {"datagram server", [&] {
             struct S : SocketServer {
                 using SocketServer::SocketServer;
                 void serve() override {}
             } s(udp.get_port());
         }, "UDP port " + std::to_string(udp.get_port()) + " is held by " + me},
    };
    // The reason goes to the error stream, where an operator who started the server looks;
    // nothing of it to standard output.
    for (auto& k : cases) {
        auto [st, err] = in_child(k.body, 2);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << k.what << " status " << st;
        EXPECT_EQ(err.rfind("Can't bind local address: " + k.said, 0), 0u) << k.what << ": " << err;
        auto [st_out, out] = in_child(k.body, 1);
        EXPECT_TRUE(WIFEXITED(st_out) && WEXITSTATUS(st_out) == 1) << k.what << " status " << st_out;
        EXPECT_EQ(out, "") << k.what;
    }
    Socket none(-1);  // closes nothing
}

TEST(SocketTest, InitServerDetachesOntoDevNull) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    int extra = open("/dev/null", O_RDONLY);  // a descriptor below 20 that must be closed
    ASSERT_LT(extra, 20);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        pid_t before = getpgrp();
        umask(0);
        SocketServer::init_server(report[1]);
        // The detached grandchild describes itself.
        std::string r;
        for (int fd = 0; fd < 3; ++fd) {
            char link[256] = {0};
            std::string path = "/proc/self/fd/" + std::to_string(fd);
            if (readlink(path.c_str(), link, sizeof link - 1) < 0) std::strcpy(link, "closed");
            r += std::string(link) + "\n";
        }
        mode_t m = umask(0);
        char cwd[256] = {0};
        if (!getcwd(cwd, sizeof cwd)) std::strcpy(cwd, "?");
        r += std::to_string(m) + "\n" + cwd + "\n";
        r += std::string(fcntl(extra, F_GETFD) == -1 ? "closed" : "open") + "\n";
        r += std::string(getpgrp() != before ? "new group" : "same group") + "\n";
        printf("this goes to /dev/null\n");
        (void)!write(report[1], r.data(), r.size());
        _exit(0);
    }
    close(report[1]);
    close(extra);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);  // the first parent leaves at once
    std::string text;
    char buf[512];
    ssize_t n;
    pollfd p{report[0], POLLIN, 0};
    while (poll(&p, 1, 10000) == 1 && (n = read(report[0], buf, sizeof buf)) > 0) text.append(buf, n);
    close(report[0]);
    EXPECT_EQ(text, "/dev/null\n/dev/null\n/dev/null\n18\n/\nclosed\nnew group\n");
}

}  // namespace
