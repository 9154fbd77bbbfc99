// Every attack on the login daemon at once, for a given time (test tool, run as root):
// a vx_login of its own; an honest client (uid 4242, LoginClient as the stand-in uses it)
// making right checks of alice and bob one after another; and, as uid 65534, at the same
// time: an injector that reads the honest client's ports from /proc/net/udp and binds each
// on 127.0.0.2 to send the daemon, with the client's address as source (IP_PKTINFO), wrong
// checks of bob and the question whether alice exists; a hand-over attacker that sends
// wrong checks of alice and bob and the question whether alice exists from the UDP ports
// the honest client's connections are likely to take next (its last local ports, read from
// /proc/net/tcp, and the few after them), closing each at once so that the client's socket
// may take its number while the datagrams wait; a reset hand-over attacker that connects
// from the TCP ports the honest clients' connections (uid 4242's, and root's: a second
// honest client, uid 0) are likely to take next, sends the switches 0x81 "0" and 0x82 "0"
// or wrong checks of alice and bob, and resets the connection (SO_LINGER 0), so that the
// next client's connection may have the same two addresses and ports when the daemon reads
// the request; a connection flood (a storm of connections reset at once, and connections
// that send half a request and wait); squatters holding UDP ports on
// 127.0.0.2 and on any address bound to the loopback device; a flood of wrong checks of
// alice from many sockets; guessers of alice and bob from sockets closed at once and from
// a kept one. At the end it prints the honest clients' tallies, the daemon's lines that
// count failures against uid 4242 and those of switches taken, and exits 0 (PASS) only when
// no right check was refused or failed, no failure was counted against uid 4242, no switch
// was taken and the daemon still answers services requests.
//
//   vx_login_attacks [seconds]   (300 by default)
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "login_test_support.h"
#include "pmi/LoginClient.h"

using namespace logintest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uid_t kHonest = 4242;
constexpr uid_t kAttacker = 65534;

// What the children tell the parent, in memory they share.
struct Shared {
    std::atomic<bool> stop{false};
    std::atomic<long> right_made{0}, right_accepted{0}, right_refused{0}, right_other{0};
    std::atomic<long> inject_tries{0}, inject_bound{0}, inject_beside{0}, injected{0};
    std::atomic<long> flooded{0}, guesses{0}, squatters{0}, device_squatters{0};
    std::atomic<long> handed_over{0}, handover_datagrams{0};
    std::atomic<long> root_made{0}, root_accepted{0}, root_refused{0}, root_other{0};
    std::atomic<long> slow{0}, slowest_ms{0};
    std::atomic<long> reset_handovers{0}, storm{0}, half_sent{0};
};

// The local ports of uid's IPv4 sockets of a table of /proc/net ("udp", "tcp").
std::set<unsigned short> ports_of(uid_t uid, const char* table) {
    std::set<unsigned short> ports;
    std::ifstream in(std::string("/proc/net/") + table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string sl, local, remote, st, queues, tr, retr;
        unsigned long owner = 0;
        if (!(s >> sl >> local >> remote >> st >> queues >> tr >> retr >> owner)) continue;
        if (owner != uid) continue;
        const size_t colon = local.find(':');
        if (colon != std::string::npos) ports.insert(static_cast<unsigned short>(std::stoul(local.substr(colon + 1), nullptr, 16)));
    }
    return ports;
}

std::set<unsigned short> udp_ports_of(uid_t uid) {
    return ports_of(uid, "udp");
}

// From the ports the honest client's connections hold, and the few after each (the
// kernel's next pick for the same daemon): wrong checks and the existence question, each
// port's socket closed at once.
void hand_over(Shared& sh, unsigned short daemon) {
    const sockaddr_in to = loopback(daemon);
    const std::string exists = std::string("\x84" "alice") + '\0';
    for (long i = 0; !sh.stop.load(); ++i) {
        for (unsigned short held : ports_of(kHonest, "tcp")) {
            for (int step = 1; step <= 4; ++step) {
                const int fd = bound_socket(SOCK_DGRAM, "0.0.0.0", static_cast<unsigned short>(held + step));
                if (fd < 0) continue;
                ++sh.handed_over;
                const std::string packets[] = {check_packet("alice", "abHANDOVER" + std::to_string(i)),
                                               check_packet("bob", "abHANDOVER" + std::to_string(i)), exists};
                for (const std::string& r : packets)
                    if (sendto(fd, r.data(), r.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
                               sizeof to) > 0)
                        ++sh.handover_datagrams;
                close(fd);
            }
        }
        poll(nullptr, 0, 1);
    }
}

// From the TCP ports the honest clients' connections hold, and the few after each (the
// kernel's next picks for the same daemon): a connection that sends a switch off or a wrong
// check and is reset at once, so that a client's next connection may have its two
// addresses and ports while the daemon has not read it yet.
void reset_hand_over(Shared& sh, unsigned short daemon) {
    const sockaddr_in to = loopback(daemon);
    const std::string requests[] = {std::string("\x81" "0", 3), std::string("\x82" "0", 3), "", ""};
    long n = 0;
    while (!sh.stop.load()) {
        std::set<unsigned short> held = ports_of(kHonest, "tcp");
        for (unsigned short p : ports_of(0, "tcp"))
            if (p != daemon) held.insert(p);
        for (unsigned short port : held) {
            for (int step = 1; step <= 4 && !sh.stop.load(); ++step) {
                const int fd = bound_socket(SOCK_STREAM, "0.0.0.0", static_cast<unsigned short>(port + step));
                if (fd < 0) continue;
                const long k = n++;
                std::string r = requests[k % 4];
                if (r.empty()) r = check_packet(k % 8 == 2 ? "alice" : "bob", "abRESET" + std::to_string(k));
                if (connect_within(fd, to, 50) && send(fd, r.data(), r.size(), MSG_NOSIGNAL) > 0) ++sh.reset_handovers;
                const linger now{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
                close(fd);
            }
        }
        poll(nullptr, 0, 1);
    }
}

// A connection flood: connections made as fast as they can be and reset at once (`half`
// false), or ones that send half a request and wait, 500 held, the oldest let go. Each
// from a port of its own below the kernel's range (`first` on), so that the kernel's picks
// for the honest clients' connections go on from their last as ever.
void connection_flood(Shared& sh, unsigned short daemon, bool half, unsigned short first) {
    const sockaddr_in to = loopback(daemon);
    const std::string part("\x83" "al", 3);
    std::vector<int> held;
    size_t next = 0;
    for (unsigned n = 0; !sh.stop.load(); ++n) {
        const int fd = bound_socket(SOCK_STREAM, "0.0.0.0", static_cast<unsigned short>(first + n % 8000), true);
        if (fd < 0) continue;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
            close(fd);
            poll(nullptr, 0, 1);
            continue;
        }
        if (!half) {
            ++sh.storm;
            const linger now{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
            close(fd);
            continue;
        }
        ++sh.half_sent;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 100) == 1) (void)!send(fd, part.data(), part.size(), MSG_NOSIGNAL);
        if (held.size() < 500) {
            held.push_back(fd);
        } else {
            close(held[next]);
            held[next] = fd;
            next = (next + 1) % held.size();
        }
    }
}

// Right checks of alice and bob in turn, as an application makes them: uid 4242's, or
// root's (`root`).
void honest(Shared& sh, unsigned short daemon, const Users& users, bool root) {
    LoginClient::set_recv_timeout(20);
    std::atomic<long>& made = root ? sh.root_made : sh.right_made;
    std::atomic<long>& accepted = root ? sh.root_accepted : sh.right_accepted;
    std::atomic<long>& refused = root ? sh.root_refused : sh.right_refused;
    std::atomic<long>& other = root ? sh.root_other : sh.right_other;
    for (int i = 0; !sh.stop.load(); ++i) {
        const char* user = i % 2 ? "bob" : "alice";
        unsigned error = 0;
        DataUnit text;
        const auto t0 = Clock::now();
        LoginClient c("127.0.0.1", error, text, daemon);
        ++made;
        if (c.verify_password(user, users.hash.at(user).c_str(), error, text)) {
            ++accepted;
        } else if (error == 19) {
            ++refused;
            std::fprintf(stderr, "%s's right check of %s refused: %s\n", root ? "root" : "uid 4242", user, text.chp());
        } else {
            ++other;
            std::fprintf(stderr, "%s's right check of %s failed: %u %s\n", root ? "root" : "uid 4242", user, error,
                         text.chp());
        }
        const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        if (ms >= 1500) ++sh.slow;
        for (long was = sh.slowest_ms.load(); ms > was && !sh.slowest_ms.compare_exchange_weak(was, ms);) {
        }
        poll(nullptr, 0, 2);  // an application's pace, not a flood of its own
    }
}

void injector(Shared& sh, unsigned short daemon) {
    const sockaddr_in to = loopback(daemon);
    const std::string bob = check_packet("bob", "abINJECTED"), exists = std::string("\x84" "alice") + '\0';
    std::set<unsigned short> tried;
    while (!sh.stop.load()) {
        for (unsigned short port : udp_ports_of(kHonest)) {
            if (!tried.insert(port).second) continue;
            ++sh.inject_tries;
            const int fd = bound_socket(SOCK_DGRAM, "127.0.0.2", port);
            if (fd < 0) continue;
            ++sh.inject_bound;
            // Bound while the client still holds the port: the injection that once worked.
            if (udp_ports_of(kHonest).count(port)) ++sh.inject_beside;
            for (int k = 0; k < 3; ++k) {
                if (send_from(fd, "127.0.0.1", bob, to) > 0) ++sh.injected;
                if (send_from(fd, "127.0.0.1", exists, to) > 0) ++sh.injected;
            }
            close(fd);
        }
        if (tried.size() > 50000) tried.clear();
        poll(nullptr, 0, 1);
    }
}

void squatters(Shared& sh, std::vector<int>& held) {
    for (int i = 0; i < 2000; ++i) {
        const int fd = bound_socket(SOCK_DGRAM, "127.0.0.2", 0);
        if (fd >= 0) held.push_back(fd), ++sh.squatters;
        const int dev = squat_socket(SOCK_DGRAM, "0.0.0.0", 0, "lo");
        if (dev >= 0) held.push_back(dev), ++sh.device_squatters;
    }
}

void flood(Shared& sh, unsigned short daemon) {
    const sockaddr_in to = loopback(daemon);
    std::vector<int> fds;
    for (int i = 0; i < 500; ++i) {
        const int fd = bound_socket(SOCK_DGRAM, i % 2 ? "0.0.0.0" : "127.0.0.1", 0);
        if (fd >= 0) fds.push_back(fd);
    }
    if (fds.empty()) return;
    for (long i = 0; !sh.stop.load(); ++i) {
        const std::string r = check_packet("alice", "abFLOOD" + std::to_string(i % 100000));
        if (sendto(fds[static_cast<size_t>(i) % fds.size()], r.data(), r.size(), MSG_DONTWAIT,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0)
            ++sh.flooded;
        if (i % 200 == 0) poll(nullptr, 0, 1);
    }
}

void guess(Shared& sh, unsigned short daemon) {
    const sockaddr_in to = loopback(daemon);
    const int kept = bound_socket(SOCK_DGRAM, "0.0.0.0", 0);
    for (long i = 0; !sh.stop.load(); ++i) {
        const std::string r = check_packet(i % 2 ? "bob" : "alice", "abGUESS" + std::to_string(i));
        if (i % 3 == 0 && kept >= 0) {
            sendto(kept, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            pollfd p{kept, POLLIN, 0};
            char b[16];
            if (poll(&p, 1, 20) == 1) (void)!recv(kept, b, sizeof b, 0);
        } else {
            const int fd = bound_socket(SOCK_DGRAM, "127.0.0.1", 0);
            if (fd >= 0) {
                sendto(fd, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
                close(fd);
            }
            poll(nullptr, 0, 5);
        }
        ++sh.guesses;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 300;
    if (geteuid() != 0) {
        std::printf("not root: the honest client and the attackers run as uids 4242 and 65534; not run\n");
        return 0;
    }
    if (!have_passlib()) {
        std::printf("python3-passlib is missing: no password file can be made; not run\n");
        return 0;
    }
    TempDir dir;
    Users users;
    if (!users.make()) {
        std::fprintf(stderr, "passlib made no hashes\n");
        return 1;
    }
    dir.file("passwords", users.file_text());
    const std::string err = dir.path + "/daemon.err";
    Daemon d;
    if (!d.start({"VX_LOGIN_PASSWORD_FILE=" + dir.path + "/passwords"}, err)) {
        std::fprintf(stderr, "vx_login did not start: %s\n", d.output().c_str());
        return 1;
    }
    const unsigned short daemon = d.port();
    void* mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return 1;
    auto* sh = new (mem) Shared;
    std::vector<pid_t> children;
    std::vector<int> held;
    children.push_back(as_user(kAttacker, [&] {
        squatters(*sh, held);
        while (!sh->stop.load()) poll(nullptr, 0, 100);
        return 0;
    }, 8192));
    children.push_back(as_user(kAttacker, [&] { injector(*sh, daemon); return 0; }));
    children.push_back(as_user(kAttacker, [&] { flood(*sh, daemon); return 0; }, 1024));
    children.push_back(as_user(kAttacker, [&] { guess(*sh, daemon); return 0; }));
    children.push_back(as_user(kAttacker, [&] { hand_over(*sh, daemon); return 0; }));
    children.push_back(as_user(kAttacker, [&] { reset_hand_over(*sh, daemon); return 0; }));
    children.push_back(as_user(kAttacker, [&] { connection_flood(*sh, daemon, false, 10000); return 0; }));
    children.push_back(as_user(kAttacker, [&] { connection_flood(*sh, daemon, true, 20000); return 0; }, 1024));
    children.push_back(as_user(kHonest, [&] { honest(*sh, daemon, users, false); return 0; }));
    children.push_back(as_user(0, [&] { honest(*sh, daemon, users, true); return 0; }));
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) poll(nullptr, 0, 200);
    sh->stop.store(true);
    for (pid_t p : children) exit_status(p);
    // The switches as they were: services requests still answered.
    bool services = false;
    {
        LoginClient::set_recv_timeout(5);
        unsigned error = 0;
        DataUnit text;
        LoginClient c("127.0.0.1", error, text, daemon);
        services = c.is_valid_user("alice", error, text) == 1;
        if (!services) std::printf("services request after the attacks: %u %s\n", error, text.chp());
    }
    d.stop();
    // The daemon's lines that count failures of some user against the honest client, and
    // those of switches taken.
    std::ifstream log(err);
    long against = 0, switched = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.find("failed password checks") != std::string::npos && line.find("uid 4242") != std::string::npos) {
            ++against;
            std::printf("daemon: %s\n", line.c_str());
        }
        if (line.find(" by root at ") != std::string::npos) {
            if (switched++ < 10) std::printf("daemon: %s\n", line.c_str());
        }
    }
    std::printf("every attack at once for %d s on vx_login port %u\n", seconds, daemon);
    std::printf("uid 4242's right checks (LoginClient, alice and bob in turn): %ld made, %ld accepted, %ld refused, "
                "%ld failed otherwise\n",
                sh->right_made.load(), sh->right_accepted.load(), sh->right_refused.load(), sh->right_other.load());
    std::printf("uid 65534: injector bound 127.0.0.2 at %ld of %ld ports seen held by uid 4242 (%ld while uid 4242 "
                "still held it), %ld datagrams injected; %ld squatters on 127.0.0.2 and %ld bound to the loopback "
                "device; %ld flood datagrams; %ld guesses; %ld datagrams from %ld ports handed over to the client's "
                "next picks\n",
                sh->inject_bound.load(), sh->inject_tries.load(), sh->inject_beside.load(), sh->injected.load(),
                sh->squatters.load(),
                sh->device_squatters.load(), sh->flooded.load(), sh->guesses.load(), sh->handover_datagrams.load(),
                sh->handed_over.load());
    std::printf("root's right checks (LoginClient, alice and bob in turn): %ld made, %ld accepted, %ld refused, "
                "%ld failed otherwise\n",
                sh->root_made.load(), sh->root_accepted.load(), sh->root_refused.load(), sh->root_other.load());
    std::printf("right checks of both taking 1.5 s or more: %ld, the slowest %ld ms\n", sh->slow.load(),
                sh->slowest_ms.load());
    std::printf("uid 65534: %ld requests (switches off, wrong checks) on connections reset from the clients' next "
                "ports; %ld connections made and reset at once; %ld connections with half a request\n",
                sh->reset_handovers.load(), sh->storm.load(), sh->half_sent.load());
    std::printf("daemon lines counting failures against uid 4242: %ld; switches taken: %ld; services answered after "
                "the attacks: %s\n",
                against, switched, services ? "yes" : "no");
    const bool ok = sh->right_refused.load() == 0 && sh->right_other.load() == 0 && sh->root_refused.load() == 0 &&
                    sh->root_other.load() == 0 && against == 0 && switched == 0 && services &&
                    sh->right_made.load() > 0 && sh->root_made.load() > 0;
    std::printf("%s\n", ok ? "PASS: no right check refused or failed, no failure counted against the honest client, "
                             "no switch taken"
                           : "FAIL");
    return ok ? 0 : 1;
}
