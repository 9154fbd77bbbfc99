// The action-manager client against a loopback peer played by the test: the bytes of
// the messages it sends, the messages it refuses to send, and what it does with what a
// hostile peer sends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mis/DaziClient.h"
#include "pmi/Scheduler.h"
#include "vx_test_port.h"
#include "vx_test_require.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

// A listening loopback socket the client's DAZI_HOST and DAZI_PORT name.
class Peer {
  public:
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back.
    // The environment is set only when every step worked; otherwise port_ stays 0, which some
    // tests check for.
    Peer() {
        lfd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t sl = sizeof sa;
        if (bind(lfd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(lfd_, 4) != 0 ||
            getsockname(lfd_, reinterpret_cast<sockaddr*>(&sa), &sl) != 0)
            return;
        port_ = ntohs(sa.sin_port);
        setenv("DAZI_HOST", "127.0.0.1", 1);
        setenv("DAZI_PORT", std::to_string(port_).c_str(), 1);
    }
    ~Peer() {
        close_conn();
        if (lfd_ >= 0) close(lfd_);
        unsetenv("DAZI_HOST");
        unsetenv("DAZI_PORT");
    }
    // Accepts the client's connection (it is queued already: connect has returned).
    bool accept_one() {
        // One connection is held at a time. The earlier one is closed before the next is taken, so
        // a test can call this again to receive the client's replacement connection.
        close_conn();
        pollfd p{lfd_, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) return false;
        fd_ = accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
        int one = 1;
        // Small chunks must leave at once: with Nagle's algorithm on, a one-byte piece could wait
        // for the acknowledgement of the data before it.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd_ >= 0;
    }
    void close_conn() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    // Exactly n bytes, or fewer when the stream ends or nothing comes within 5 s.
    Bytes read_n(size_t n) {
        // The buffer is cut to what arrived, so a short result tells the caller that the stream
        // ended or went quiet. The 5 s apply to each wait, not to the whole read.
        Bytes out(n);
        size_t got = 0;
        while (got < n) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1) break;
            ssize_t r = recv(fd_, out.data() + got, n - got, 0);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        out.resize(got);
        return out;
    }
    // One whole message as the header frames it.
    Bytes read_message() {
        Bytes h = read_n(3);
        if (h.size() != 3) return h;
        // Octets 1 and 2 hold the total length, high octet first, with the three header octets
        // counted in. For 00 20 that is 32, so 29 more are read.
        Bytes rest = read_n(((h[1] << 8) | h[2]) - 3u);
        h.insert(h.end(), rest.begin(), rest.end());
        return h;
    }
    // MSG_NOSIGNAL turns a write to a connection the client has closed into a failed send;
    // otherwise SIGPIPE would end the test process.
    bool write(const Bytes& b) { return send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size()); }
    int fd() const { return fd_; }
    unsigned short port() const { return port_; }

  private:
    int lfd_ = -1;
    int fd_ = -1;
    unsigned short port_ = 0;
};

// BER INTEGER for 0 to 255. From 128 on, the top bit of a single octet would read as a sign, so a
// zero octet goes in front: 5 is 02 01 05, 200 is 02 02 00 c8.
Bytes ber_int(long v) {
    return v < 128 ? Bytes{0x02, 0x01, static_cast<unsigned char>(v)}
                   : Bytes{0x02, 0x02, 0x00, static_cast<unsigned char>(v)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Writes the short-form length only, so the text must stay below 128 bytes: "a" gives 04 01 61.
Bytes octets(const std::string& s) {
    Bytes out{0x04, static_cast<unsigned char>(s.size())};
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

// Waits until the descriptor has bytes to read or has ended.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 5000) == 1;
}

// A connection over loopback: the client's end adopted, the peer's end kept.
struct Wired {
    // Declared first, so the port is known when the constructor body runs, and destroyed after am
    // has been deleted, so the peer's socket is still open while the client object goes.
    Peer peer;
    Interface2_AM* am = nullptr;
    Wired() {
        int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(peer.port());
        // Connecting and accepting on one thread works because the kernel completes the handshake
        // into the listen queue. On failure am stays null, which the tests check before using it.
        if (connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || !peer.accept_one()) {
            close(c);
            return;
        }
        am = new Interface2_AM(c);
    }
    ~Wired() { delete am; }
};

TEST(ActionManagerClient, RequestFrameHasTheHandDerivedBytes) {
    Peer peer;
    ASSERT_NE(peer.port(), 0);
    Open_AM_port facade;
    ASSERT_TRUE(facade.connect());
    ASSERT_TRUE(peer.accept_one());
    Asn1Value arg;
    ASSERT_TRUE(arg.encode_int(TAG_INT, 5));
    ASSERT_TRUE(facade.send_init_req(arg, "a", "b"));
    // Five integers, the third and fourth being the low octets of the process's user and group id,
    // then the two texts, then the argument. When both ids give values below 128, this is 5 * 3 +
    // 3 + 3 + 3 = 24 octets.
    Bytes inner = cat({ber_int(0), ber_int(1), ber_int(getuid() & 0xff), ber_int(getgid() & 0xff), ber_int(0),
                       octets("a"), octets("b"), ber_int(5)});
    Bytes body = cat({{0xa2, static_cast<unsigned char>(inner.size())}, inner});
    // Six octets frame the body: three of header and three zero octets as the end mark. With inner
    // at 24 octets the body has 26 and the total is 32, written 00 20.
    size_t total = body.size() + 6;
    Bytes expected = cat({{0x01, static_cast<unsigned char>(total >> 8), static_cast<unsigned char>(total)},
                          body, {0, 0, 0}});
    EXPECT_EQ(peer.read_message(), expected);

    // The list request, then the die message when the facade goes.
    ASSERT_TRUE(facade.get_action_list());
    Bytes list = peer.read_message();
    ASSERT_GE(list.size(), 6u);
    EXPECT_EQ(list[0], kAmListRequest);
    EXPECT_NE(std::string(list.begin(), list.end()).find("dazi_get_list"), std::string::npos);
}

TEST(ActionManagerClient, DieMessageWhenReleasedAndNothingBeforeConnect) {
    Peer peer;
    {
        // A facade that never called connect() sends nothing and opens no connection by itself,
        // unlike one that was connected and then lost its connection.
        Open_AM_port never;
        Asn1Value arg;
        arg.encode_int(TAG_INT, 1);
        EXPECT_FALSE(never.send_die_msg());
        EXPECT_FALSE(never.send_launch_req(arg, "x", "y"));
        EXPECT_EQ(Open_AM_port::Kernel_int, nullptr);
    }
    {
        // The inner block ends the facade's life while the peer lives on, so the message written
        // at its release can be read afterwards.
        Open_AM_port facade;
        ASSERT_TRUE(facade.connect());
        ASSERT_TRUE(peer.accept_one());
    }
    Bytes die = peer.read_message();
    ASSERT_GE(die.size(), 6u);
    EXPECT_EQ(die[0], kAmDie);
    std::string text(die.begin(), die.end());
    EXPECT_NE(text.find("dazi_die"), std::string::npos);
    EXPECT_NE(text.find("dummy"), std::string::npos);
    EXPECT_EQ(peer.read_n(1).size(), 0u) << "the connection ends after it";
}

TEST(ActionManagerClient, TextsAndBodiesOverTheLimitsAreRefusedWithNothingWritten) {
    Wired w;
    ASSERT_TRUE(w.am);
    Asn1Value arg;
    ASSERT_TRUE(arg.encode_int(TAG_INT, 0));
    // The two lengths sit on either side of the limit, and each text is put over it in turn, so a
    // check that covered only one of them would show.
    const std::string t255(255, 'x'), t256(256, 'y');
    struct Case {
        const std::string* t1;
        const std::string* t2;
        bool sent;
    } cases[] = {{&t255, &t255, true}, {&t256, &t255, false}, {&t255, &t256, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(w.am->send_term_req(arg, c.t1->c_str(), c.t2->c_str()), c.sent);
        if (c.sent) {
            Bytes m = w.peer.read_message();
            ASSERT_GE(m.size(), 6u);
            // Both texts whole: an OCTET STRING of 255 bytes has a long-form length.
            std::string s(m.begin(), m.end());
            EXPECT_NE(s.find(std::string("\x04\x81\xff", 3) + t255 + std::string("\x04\x81\xff", 3) + t255),
                      std::string::npos);
        }
    }
    // Bodies: the largest one the length field frames goes out, one byte more does not.
    auto body_with = [&](size_t n, Asn1Value& big) {
        // Leaves the encoded argument in big and returns the size of the body built around it, so
        // the search and the send use the same value.
        big.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(std::string(n, 'z').data()), n);
        Asn1Value h = Interface2_AM::make_header(1, "a", "b");
        h.add_component(big);
        return DataUnit(h).size();
    };
    // A start just under the limit keeps the search short. At this size the length fields take
    // three octets whatever n is, so each step adds one octet and the loop cannot step over
    // kAmMaxBody.
    size_t n = 65400;
    Asn1Value big;
    while (body_with(n, big) < kAmMaxBody) ++n;
    ASSERT_EQ(body_with(n, big), kAmMaxBody);
    ASSERT_TRUE(w.am->send_init_req(big, "a", "b"));
    Bytes m = w.peer.read_message();
    // 65535 is the most that two length octets can express; less the six octets of framing, 65529
    // are left for the body.
    ASSERT_EQ(m.size(), 65535u);
    EXPECT_EQ(m[1], 0xff);
    EXPECT_EQ(m[2], 0xff);
    body_with(n + 1, big);
    EXPECT_FALSE(w.am->send_init_req(big, "a", "b"));
    // Nothing of the refused ones reached the peer: the next bytes are the list request.
    ASSERT_TRUE(w.am->get_list());
    Bytes next = w.peer.read_message();
    ASSERT_GE(next.size(), 1u);
    EXPECT_EQ(next[0], kAmListRequest);
}

Bytes frame(unsigned char kind, const std::string& body, Bytes eom = {0, 0, 0}) {
    // The length counts the header and the end mark as well: "hello" gives 5 + 6 = 11, so the
    // message starts 01 00 0b. The end mark is a parameter so that a case can spoil it.
    size_t total = body.size() + 6;
    return cat({{kind, static_cast<unsigned char>(total >> 8), static_cast<unsigned char>(total)},
                Bytes(body.begin(), body.end()), eom});
}

TEST(ActionManagerClient, HostilePeerInputIsRefusedWithoutCrashOrHang) {
    Bytes oversize = frame(1, std::string(3000, 'q'));
    Bytes short_len = {1, 0x00, 0x02};
    Bytes good = frame(1, "hello");
    Bytes truncated = {1, 0x00, 0x20, 'a', 'b', 'c'};  // 32 announced, 6 sent, then EOF
    // Whether the connection survives turns on the framing. A length of 4 leaves one octet for the
    // three-octet end mark but still tells where the next message starts; a length of 2 does not
    // even cover the header, so that place is lost.
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;  // each written once the client has read the one before
        bool eof_after;
        bool open_after;
        unsigned long received, dropped;
    } cases[] = {
        {"good message", {good}, false, true, 1, 0},
        {"oversize length read off, next message read", {cat({oversize, good})}, false, true, 0, 1},
        {"length below 3 loses the framing", {short_len}, false, false, 0, 1},
        {"length of 4: no end mark", {{1, 0x00, 0x04, 0}}, false, true, 0, 1},
        {"bad end mark dropped", {frame(1, "x", {0, 1, 0})}, false, true, 0, 1},
        {"split header", {{1}, {0x00}, Bytes(good.begin() + 2, good.end())}, false, true, 1, 0},
        {"split body", {Bytes(good.begin(), good.begin() + 5), Bytes(good.begin() + 5, good.end())}, false, true, 1,
         0},
        {"end of stream inside a message", {truncated}, true, false, 0, 0},
        {"end of stream inside the header", {{1, 0x00}}, true, false, 0, 0},
        {"kind 2 is logged, then the connection closes", {frame(2, "bye")}, false, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wired w;
        ASSERT_TRUE(w.am);
        // Taken before Read(), because the client closes its socket in some cases and
        // get_sock_id() then no longer returns this number.
        int client = w.am->get_sock_id();
        // The peer writes each chunk once the client has taken everything before it.
        std::thread writer([&] {
            for (size_t i = 0; i < c.chunks.size(); ++i) {
                if (i) {
                    auto until = Clock::now() + std::chrono::seconds(5);
                    int queued = 1;
                    // FIONREAD gives the octets still unread in the client's socket; zero means
                    // the previous chunk was consumed. The wait also ends after 5 s, or when ioctl
                    // fails because the client has closed its end.
                    while (Clock::now() < until && ioctl(client, FIONREAD, &queued) == 0 && queued > 0)
                        std::this_thread::yield();
                }
                w.peer.write(c.chunks[i]);
            }
            // Only the sending side is shut, so the client sees the end of the stream while the
            // peer's descriptor stays open.
            if (c.eof_after) shutdown(w.peer.fd(), SHUT_WR);
        });
        ASSERT_TRUE(readable(client));
        w.am->Read();
        // An oversize message and the good one after it: a second read takes the latter.
        if (c.dropped && c.open_after && c.chunks[0].size() > kAmReceiveLimit) {
            ASSERT_TRUE(readable(client));
            w.am->Read();
            EXPECT_EQ(w.am->received, 1u);
        } else {
            EXPECT_EQ(w.am->received, c.received);
        }
        writer.join();
        EXPECT_EQ(w.am->dropped, c.dropped);
        EXPECT_EQ(w.am->get_sock_id() > 0, c.open_after);
    }
}

TEST(ActionManagerClient, ClosedConnectionIsReplacedOnTheNextCall) {
    Peer peer;
    Open_AM_port facade;
    ASSERT_TRUE(facade.connect());
    ASSERT_TRUE(peer.accept_one());
    // The action manager says goodbye: the client closes.
    ASSERT_TRUE(peer.write(frame(2, "bye")));
    ASSERT_TRUE(readable(Open_AM_port::Kernel_int->get_sock_id()));
    Open_AM_port::Kernel_int->Read();
    // The object stays in Kernel_int with its socket closed, and the next send finds it so and
    // connects again. The peer's listening socket has stayed open, so accept_one() can take the
    // second connection.
    EXPECT_LE(Open_AM_port::Kernel_int->get_sock_id(), 0);
    Asn1Value arg;
    arg.encode_int(TAG_INT, 7);
    ASSERT_TRUE(facade.send_launch_req(arg, "job", "host"));
    ASSERT_TRUE(peer.accept_one()) << "a new connection";
    Bytes m = peer.read_message();
    ASSERT_GE(m.size(), 6u);
    EXPECT_EQ(m[0], kAmRequest);
}

TEST(ActionManagerClient, ExceptionOnTheSocketReleasesTheConnectionAndTheFacadeConnectsAgain) {
    Peer peer;
    Open_AM_port facade;
    ASSERT_TRUE(facade.connect());
    ASSERT_TRUE(peer.accept_one());
    vx_mis_state = 1;
    // Urgent data is the socket's exception condition.
    ASSERT_EQ(send(peer.fd(), "!", 1, MSG_OOB), 1);
    auto until = Clock::now() + std::chrono::seconds(10);
    auto released = [] {
        std::lock_guard<std::recursive_mutex> l(Open_AM_port::lock);
        return Open_AM_port::Kernel_int == nullptr;
    };
    // The scheduler has to run for the exception condition to be noticed; each call gives it a
    // turn, for up to 10 s.
    while (!released() && Clock::now() < until) {
        dispatch_recursive(0);
        std::this_thread::yield();
    }
    ASSERT_TRUE(released());
    // Must come before the send below: get_action_list() does not connect by itself, whereas
    // send_init_req() does.
    ASSERT_TRUE(facade.get_action_list() == false) << "no connection object, no check";
    Asn1Value arg;
    arg.encode_int(TAG_INT, 7);
    ASSERT_TRUE(facade.send_init_req(arg, "a", "b"));
    ASSERT_TRUE(peer.accept_one());
    Bytes m = peer.read_message();
    ASSERT_GE(m.size(), 6u);
    EXPECT_EQ(m[0], kAmRequest);
}

TEST(ActionManagerClient, NoActionManagerListeningFailsCleanly) {
    // A port where nothing listens: below the kernel's range for ports it picks, and handed
    // to no other test process meanwhile.
    const unsigned short port = vxtest::free_port();
    ASSERT_NE(port, 0);
    setenv("DAZI_HOST", "127.0.0.1", 1);
    setenv("DAZI_PORT", std::to_string(port).c_str(), 1);
    Open_AM_port facade;
    EXPECT_FALSE(facade.connect());
    EXPECT_EQ(Open_AM_port::Kernel_int, nullptr);
    // The second way to fail is the name lookup rather than a refused connection. Names under
    // .invalid are reserved and do not resolve.
    setenv("DAZI_HOST", "no-such-host.invalid", 1);
    EXPECT_FALSE(facade.connect());
    unsetenv("DAZI_HOST");
    unsetenv("DAZI_PORT");
}

// dumpasn1 reads the body of each message the client sends (an init request with its
// argument and texts, the list request) as one [2] value, without a complaint.
TEST(ActionManagerClient, Dumpasn1ReadsTheBodies) {
    VX_REQUIRE(std::system("command -v dumpasn1 >/dev/null 2>&1") == 0, "dumpasn1");
    Peer peer;
    ASSERT_NE(peer.port(), 0);
    Open_AM_port facade;
    ASSERT_TRUE(facade.connect());
    ASSERT_TRUE(peer.accept_one());
    Asn1Value arg;
    ASSERT_TRUE(arg.encode_int(TAG_INT, 300));
    ASSERT_TRUE(facade.send_init_req(arg, "alpha", "bravo"));
    Bytes init = peer.read_message();
    ASSERT_TRUE(facade.get_action_list());
    Bytes list = peer.read_message();

    // A writable array, since mkdtemp puts the generated name over the X's in place.
    char tmpl[] = "/tmp/vx_dazi_dump_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // The destructor removes the directory even when an ASSERT leaves the test early.
    struct Gone {
        std::string d;
        ~Gone() { std::filesystem::remove_all(d); }
    } gone{dir};
    struct Case {
        const char* what;
        Bytes message;
        std::vector<const char*> shows;
    } cases[] = {
        {"init request", init, {"[2] {", "INTEGER 300", "OCTET STRING 'alpha'", "OCTET STRING 'bravo'"}},
        {"list request", list, {"[2] {", "'dazi_get_list'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The body: the BER value after the three octets of the header.
        ASSERT_GE(c.message.size(), 5u);
        // Decodes the outer BER length. Below 128 the octet is the length itself; otherwise its
        // low seven bits count the length octets that follow. For 82 01 2c, n is 2, len becomes
        // 300 and at ends at 7, the first content octet.
        size_t len = c.message[4], at = 5;
        if (len & 0x80) {
            size_t n = len & 0x7f;
            ASSERT_LE(n, 2u);
            len = 0;
            for (size_t i = 0; i < n; ++i) len = len << 8 | c.message.at(at++);
        }
        ASSERT_EQ(c.message[3], 0xa2);
        ASSERT_LE(at + len, c.message.size());
        const std::string file = dir + "/body.ber", dump = dir + "/body.txt";
        // Writes the tag, the length and the content. The end mark stays out of the file, as it is
        // not part of the BER value.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.message.data() + 3), static_cast<std::streamsize>(at + len - 3));
        int rc = std::system(("dumpasn1 -z -e '" + file + "' >'" + dump + "' 2>&1").c_str());
        std::ifstream f(dump);
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(rc, 0) << text;
        EXPECT_EQ(text.find("Error"), std::string::npos) << text;
        EXPECT_EQ(text.find("Warning"), std::string::npos) << text;
        for (const char* want : c.shows) EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    }
}

}  // namespace
