// A client of the process's own debug port for tests that run the server in the test
// process: while it waits for an answer it runs this thread's scheduler, which serves
// the port (and whatever the command sets off). Every wait is bounded.
//
//   DebugClient c;
//   std::string out = c.run("perf -c 3 oam getsys");   // until the server closes
//   std::string out = c.run("perf oam xyz", "')");      // until that text arrives
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "pmi/DebugPort.h"
#include "pmi/DebugService.h"
#include "pmi/Scheduler.h"

// Serves the standard debug port in this process, as a server connected to the
// management information server: the protocol commands, the optional services given
// (DbgStats_init, DbgPerf_init ...) and the port on a free number. Answers the port's
// number, 0 when it could not be opened.
template <class... Service>
unsigned short open_debug_port(Service... services) {
    vx_mis_state = 1;
    DbgProto_init(nullptr);
    (services(nullptr), ...);
    int any = 0;
    DbgPort_init(&any);
    return StdDbgPort ? StdDbgPort->port : 0;
}

class DebugClient {
  public:
    DebugClient() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(StdDbgPort ? StdDbgPort->port : 0);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~DebugClient() { ::close(fd_); }
    DebugClient(const DebugClient&) = delete;
    DebugClient& operator=(const DebugClient&) = delete;

    // Sends the command line and collects the answer until the server closes the
    // connection or, with `until`, until the answer holds that text.
    std::string run(const std::string& command, const std::string& until = "",
                    std::chrono::seconds bound = std::chrono::seconds(60)) {
        std::string line = command + "\n";
        size_t sent = 0;
        std::string out;
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (!closed && std::chrono::steady_clock::now() < deadline) {
            if (sent < line.size()) {
                ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
                if (n > 0) sent += static_cast<size_t>(n);
            }
            dispatch_recursive(0);
            char buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n > 0) out.append(buf, static_cast<size_t>(n));
            if (n == 0) closed = true;
            if (!until.empty() && out.find(until) != std::string::npos) break;
            if (n < 0) {
                pollfd p{fd_, POLLIN, 0};
                ::poll(&p, 1, 1);
            }
        }
        return out;
    }
    bool closed = false;

  private:
    int fd_ = -1;
};
