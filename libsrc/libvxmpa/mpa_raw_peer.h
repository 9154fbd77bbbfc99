// A raw peer of the CMIS port for the tests and the soak program: the octets of the
// lightweight-presentation PDUs a peer stack would send (built with the stack's own
// encoders), and a child process that speaks them on a plain socket, step by step, and
// can reset the connection wherever a test needs it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "pmi/Cmip.h"
#include "pmi/Scheduler.h"
#include "pmi/Timer.h"
#include "socket_test_support.h"
#include "stack_private.h"

namespace mparaw {

inline std::string octets_of(const Asn1Value& v) {
    DataUnit du = v;
    const unsigned char* p = du;
    return p ? std::string(reinterpret_cast<const char*>(p), du.size()) : std::string();
}

inline std::string lpp_octets(LppPdu& p) {
    Asn1Value v;
    return encode_lpp_pdu(p, v) ? octets_of(v) : std::string();
}

// A connect request carrying an AARQ for CMIP with the given user information.
inline std::string connect_request(const Asn1Value& user_info) {
    AcseApdu a;
    a.acn.encode_oid(TAG_OID, Oid("2.9.0.0.2"));
    a.user_info = user_info;
    Asn1Value aarq;
    acse_encode_aarq(a, aarq);
    LppPdu p;
    p.kind = LPP_CONNECT_REQ;
    p.asn = Oid("2.9.1.1.4");
    p.user_data = aarq;
    return lpp_octets(p);
}

// User data carrying one ROSE APDU.
inline std::string user_data(const Asn1Value& apdu) {
    LppPdu p;
    p.kind = LPP_USER_DATA;
    p.user_data = apdu;
    return lpp_octets(p);
}

// The message encoded as a ROSE APDU with the invoke id, as user data.
inline std::string message_pdu(Message* message, long invoke_id) {
    MessagePtr m(message);
    Asn1Value apdu;
    Message* complaint = nullptr;
    bool ok = CmipEncode(invoke_id, m.get(), apdu, complaint);
    MessagePtr dropped(complaint);
    return ok ? user_data(apdu) : std::string();
}

// A release request (RLRQ, reason normal).
inline std::string release_request() {
    Asn1Value rlrq;
    acse_encode_rlrq(0, Asn1Value(), rlrq);
    LppPdu p;
    p.kind = LPP_RELEASE_REQ;
    p.user_data = rlrq;
    return lpp_octets(p);
}

// A connection to the port on loopback; with `rcvbuf`, its receive buffer is made that
// small first (a peer that reads slowly or never fills it at once).
inline int connect_tcp(unsigned short port, int rcvbuf = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool write_all(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Waits up to ms for fd to become readable.
inline bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// Ends the connection with a reset instead of an orderly close.
inline void reset(int fd) {
    linger lg{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(fd);
}

// What the child does, in order.
struct Step {
    enum Kind {
        kWrite,     // the octets, in one write
        kReadSome,  // waits (up to 10 s) until something arrives, and reads it
        kSignal,    // tells the test process it got here
        kWait,      // waits until the test process says go
        kReset,     // resets the connection (the child then ends)
    } kind;
    std::string octets;
};

// The child process: connects to the port and runs the steps. The test process learns
// of each kSignal through wait_signal and lets each kWait pass with go().
class PeerProcess {
  public:
    PeerProcess(unsigned short port, std::vector<Step> steps, int rcvbuf = 0) {
        int down[2], up[2];
        if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            ::close(down[1]);
            ::close(up[0]);
            _exit(run(port, rcvbuf, steps, down[0], up[1]));
        }
        ::close(down[0]);
        ::close(up[1]);
        to_child_ = down[1];
        from_child_ = up[0];
    }
    ~PeerProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (to_child_ >= 0) ::close(to_child_);
        if (from_child_ >= 0) ::close(from_child_);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool started() const { return pid_ > 0; }

    // Waits for the child's next signal, dispatching meanwhile (the port has to answer
    // it) unless told not to.
    bool wait_signal(bool dispatching = true,
                     std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + bound;
        bool got = false;
        while (!got && std::chrono::steady_clock::now() < deadline) {
            if (readable(from_child_, dispatching ? 0 : 50)) {
                char c;
                got = ::read(from_child_, &c, 1) == 1;
                break;
            }
            if (!dispatching) continue;
            // The child's pipe wakes the dispatch pass, and so does the bound.
            post_fd_read_callback(from_child_, Callback(&PeerProcess::nothing, nullptr));
            post_timer(Timer(100, 0, &PeerProcess::nothing, this));
            dispatch_recursive(1);
            purge_timer(Timer(0, 0, &PeerProcess::nothing, this));
        }
        purge_fd_callbacks(from_child_);
        return got;
    }
    void go() { (void)!::write(to_child_, "g", 1); }

    // Waits until the child has ended, without dispatching: what it did last is then
    // all in this process's socket before the port reads any of it. The child's status.
    int wait_exit(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            readable(from_child_, 10);
        }
        return -1;
    }

  private:
    static void nothing(void*, void*) {}

    static int run(unsigned short port, int rcvbuf, const std::vector<Step>& steps, int in,
                   int out) {
        int fd = connect_tcp(port, rcvbuf);
        if (fd < 0) return 2;
        char buf[65536];
        for (const Step& s : steps) {
            switch (s.kind) {
                case Step::kWrite:
                    if (!write_all(fd, s.octets)) return 3;
                    break;
                case Step::kReadSome:
                    if (!readable(fd, 10000) || ::read(fd, buf, sizeof buf) <= 0) return 4;
                    break;
                case Step::kSignal:
                    if (::write(out, "s", 1) != 1) return 5;
                    break;
                case Step::kWait: {
                    char c;
                    if (!readable(in, 20000) || ::read(in, &c, 1) != 1) return 6;
                    break;
                }
                case Step::kReset:
                    reset(fd);
                    return 0;
            }
        }
        ::close(fd);
        return 0;
    }

    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
};

using socktest::completed_without_accept;

}  // namespace mparaw
