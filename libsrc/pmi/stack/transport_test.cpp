// The TCP transport against a raw peer socket on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stack_test_support.h"
#include "transport_internal.h"

using namespace stacktest;

namespace {

// An upper half that records what the transport reports.
class RecConn : public TCP_Connection, public EventLog {
  public:
    RecConn(TCP_SAP* s, ConnectionCommon* c) : TCP_Connection(s, c) {}
    ~RecConn() override {
        if (on_free) *on_free = true;
    }
    bool tcp_passive_open_success(unsigned long, unsigned short) override {
        note("open");
        return tcp_allocate(0);
    }
    bool tcp_active_open_success() override {
        note("active_open");
        return tcp_allocate(0);
    }
    int tcp_active_open_failure() override {
        note("active_failure");
        return 2;
    }
    bool tcp_deliver(DataUnit& d, bool) override {
        const unsigned char* p = d;
        std::lock_guard<std::mutex> l(m);
        pdus.emplace_back(reinterpret_cast<const char*>(p), d.size());
        kept.push_back(d);  // the unit is the receiver's own: it may keep it uncopied
        return true;
    }
    bool tcp_closing() override {
        note("closing");
        return true;
    }
    bool tcp_terminate(TCP_TerminateReason r) override {
        note("terminate:" + std::to_string(r));
        gone.store(true);
        return true;
    }
    bool tcp_error(TCP_Error e) override {
        note("error:" + std::to_string(e));
        return true;
    }
    size_t npdus() {
        std::lock_guard<std::mutex> l(m);
        return pdus.size();
    }
    std::vector<std::string> pdus;
    std::vector<DataUnit> kept;
    std::atomic<bool> gone{false};
    std::atomic<bool>* on_free = nullptr;
};

class RecSap : public TCP_SAP {
  public:
    explicit RecSap(TCP_Mode mode) : TCP_SAP(mode, 0) {}
    TCP_Connection* alloc_upper_half(ConnectionCommon* c) override {
        auto* r = new RecConn(this, c);
        last.store(r);
        if (keep_all) all.push_back(r);
        made.fetch_add(1);  // counted last: a test that saw the count reads the rest
        return r;
    }
    std::atomic<RecConn*> last{nullptr};
    std::atomic<int> made{0};
    bool keep_all = false;
    std::vector<RecConn*> all;
};

void send_all(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = write(fd, s.data() + off, s.size() - off);
        ASSERT_GT(n, 0);
        off += static_cast<size_t>(n);
    }
}

std::string octets(size_t n) {
    // An OCTET STRING of n content octets, long-form length.
    std::string s("\x04\x83", 2);
    s.push_back(static_cast<char>(n >> 16));
    s.push_back(static_cast<char>(n >> 8));
    s.push_back(static_cast<char>(n));
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i * 7));
    return s;
}

class Transport : public ::testing::Test {
  protected:
    void SetUp() override {
        vx_mis_state = 1;
        sap = new RecSap(TCP_PASSIVE);
        ASSERT_NE(sap->port(), 0);
        fd = connect_to(sap->port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(
            dispatch_until([&] { return sap->last.load() && sap->last.load()->saw("open"); }));
        conn = sap->last.load();
    }
    void TearDown() override {
        if (fd >= 0) close(fd);
        {
            VXMutexLock l(stack_lock());
            if (conn && !conn->gone) delete conn;
        }
        delete sap;
    }
    RecSap* sap = nullptr;
    RecConn* conn = nullptr;
    int fd = -1;
};

TEST_F(Transport, DeliversWholeValuesHoweverTheyArrive) {
    const std::string small("\x30\x03\x02\x01\x05", 5);
    const std::string big = octets(5000);
    const std::string indefinite("\x30\x80\x31\x80\x04\x01\x09\x00\x00\x00\x00", 11);
    // Larger than what one read takes, behind a small value in the same write (past the
    // limit of a connection without an association).
    const std::string large = octets(200000);
    tcp_mark_established(conn);
    // One octet at a time, then several values in one write.
    for (char ch : big) {
        send_all(fd, std::string(1, ch));
        dispatch_recursive(0);
    }
    // Written from another thread: the socket buffers need not hold it all.
    std::thread writer([&] { send_all(fd, small + indefinite + small + large + small + big); });
    const std::vector<std::string> expected{big, small, indefinite, small, large, small, big};
    bool all = dispatch_until([&] { return conn->npdus() == expected.size(); });
    if (!all) shutdown(fd, SHUT_RDWR);  // a writer still blocked gives up
    writer.join();
    ASSERT_TRUE(all);
    std::lock_guard<std::mutex> l(conn->m);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(conn->pdus[i], expected[i]) << "value " << i;
        // What arrived later did not overwrite a unit handed up earlier.
        const DataUnit& k = conn->kept[i];
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(k)),
                              k.size()),
                  expected[i])
            << "kept unit " << i;
    }
}

TEST_F(Transport, EndingsAreReportedWithTheirReason) {
    struct Case {
        const char* name;
        std::string bytes;
        size_t max_pdu;
        const char* event;
    } cases[] = {
        {"end-of-contents at depth 0", std::string("\x00\x00", 2), 0, "terminate:1"},
        {"five length octets", std::string("\x04\x85\x01\x00\x00\x00\x00", 7), 0, "terminate:1"},
        {"over the size limit", octets(300), 100, "terminate:1"},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        tcp_set_max_pdu(c.max_pdu);
        send_all(fd, c.bytes);
        EXPECT_TRUE(dispatch_until([&] { return conn->saw(c.event); })) << c.name;
        EXPECT_EQ(conn->npdus(), 0u) << c.name;
        tcp_set_max_pdu(0);
    }
}

TEST_F(Transport, PeerCloseAndReset) {
    send_all(fd, std::string("\x05\x00", 2));
    close(fd);
    fd = -1;
    ASSERT_TRUE(dispatch_until([&] { return conn->saw("closing"); }));
    EXPECT_EQ(conn->npdus(), 1u);  // the value before the end still arrived
    // Closing our side now completes the close.
    EXPECT_TRUE(conn->tcp_close(false));
    EXPECT_TRUE(conn->saw("terminate:4"));

    TearDown();
    SetUp();
    linger lg{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(fd);
    fd = -1;
    ASSERT_TRUE(dispatch_until([&] { return conn->saw("terminate:0") || conn->saw("closing"); }));
}

std::atomic<int> drained_calls{0};
void on_drained(void*, void*) {
    ++drained_calls;
}

TEST_F(Transport, OneUnitAtATimeAndCloseAfterOutput) {
    conn->common->cb[2] = Callback(on_drained, nullptr);
    drained_calls = 0;
    // Reads what the peer gets, dispatching meanwhile, until done() or the bound.
    size_t got = 0;
    bool eof = false;
    auto pump = [&](const std::function<bool()>& done) {
        char buf[65536];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got += static_cast<size_t>(n);
            if (n == 0) eof = true;
            dispatch_recursive(0);
        }
        return done();
    };
    // More than the socket buffers hold, while the peer does not read.
    DataUnit big(static_cast<unsigned long>(16u << 20), 'x');
    ASSERT_TRUE(conn->tcp_send(big, false, false, 0, TCP_TIMEOUT_NONE));
    ASSERT_TRUE(conn->common->output_busy);
    DataUnit more(4, 'y');
    EXPECT_FALSE(conn->tcp_send(more, false, false, 0, TCP_TIMEOUT_NONE));
    // Once the queue drains the sender hears of it, once.
    ASSERT_TRUE(pump([&] { return drained_calls.load() == 1; }));
    EXPECT_FALSE(conn->common->output_busy);
    ASSERT_TRUE(conn->tcp_send(more, false, false, 0, TCP_TIMEOUT_NONE));
    // Closing finishes the output first; closing again is an error report.
    EXPECT_TRUE(conn->tcp_close(false));
    EXPECT_TRUE(conn->tcp_close(false));
    EXPECT_TRUE(conn->saw("error:2"));
    ASSERT_TRUE(pump([&] { return eof; }));
    EXPECT_EQ(got, big.size() + more.size());
    close(fd);
    fd = -1;
    ASSERT_TRUE(dispatch_until([&] { return conn->saw("terminate:4"); }));
}

// A gathering connection writes what it was given during a pass at the end of the pass,
// in order; an abort still lets out what was gathered before it.
TEST_F(Transport, GatheredOutputLeavesAtTheEndOfThePass) {
    char buf[16];
    std::string got;
    auto read_some = [&] {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        return n;
    };
    // Written at once while not gathering (the socket is then known to take output).
    DataUnit first(1, 'a');
    ASSERT_TRUE(conn->tcp_send(first, false, false, 0, TCP_TIMEOUT_NONE));
    ASSERT_TRUE(dispatch_until([&] {
        read_some();
        return got == "a";
    }));
    conn->common->gather_output = 1;
    for (char c : {'b', 'c', 'd'}) {
        DataUnit u(1, c);
        ASSERT_TRUE(conn->tcp_send(u, false, false, 0, TCP_TIMEOUT_NONE));
    }
    EXPECT_EQ(recv(fd, buf, sizeof buf, MSG_DONTWAIT), -1) << "nothing written inside the pass";
    ASSERT_TRUE(dispatch_until([&] {
        read_some();
        return got.size() >= 4;
    }));
    EXPECT_EQ(got, "abcd");
    DataUnit last(1, 'e');
    ASSERT_TRUE(conn->tcp_send(last, false, false, 0, TCP_TIMEOUT_NONE));
    EXPECT_TRUE(conn->tcp_abort());
    ASSERT_TRUE(dispatch_until([&] { return read_some() <= 0 && got.size() >= 5; }));
    EXPECT_EQ(got, "abcde");
}

// Whether the socket has input within `ms` milliseconds (no pass of the scheduler runs).
static bool readable_within(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// Output sent under a hold waits for the last hold to end and then leaves in one write;
// a burst past one write's worth leaves at once; an abort lets out what was held.
TEST_F(Transport, HeldOutputLeavesWhenTheLastHoldEnds) {
    std::string got;
    auto read_now = [&] {
        char buf[4096];
        for (;;) {
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) return;
            got.append(buf, static_cast<size_t>(n));
        }
    };
    auto send = [&](const std::string& s) {
        DataUnit u(static_cast<unsigned long>(s.size()),
                   reinterpret_cast<const unsigned char*>(s.data()));
        DataUnit own = u.copy();
        return conn->tcp_send(own, false, false, 0, TCP_TIMEOUT_NONE);
    };
    ConnectionCommon* common = conn->common;
    // Written at once while not held (the socket is then known to take output).
    ASSERT_TRUE(send("a"));
    ASSERT_TRUE(dispatch_until([&] {
        read_now();
        return got == "a";
    }));
    tcp_hold_output(common);
    {
        OutputHold inner(common);
        ASSERT_TRUE(send("b"));
        ASSERT_TRUE(send("c"));
    }
    EXPECT_EQ(recv(fd, nullptr, 0, MSG_DONTWAIT | MSG_PEEK), -1) << "written under a hold";
    tcp_release_output(common);
    // Written by the release itself: readable without a pass of the scheduler.
    ASSERT_TRUE(readable_within(fd, 5000));
    read_now();
    EXPECT_EQ(got, "abc");

    // One write's worth held is written at once, with what was held before it.
    got.clear();
    const std::string big(70000, 'x');
    {
        OutputHold hold(common);
        ASSERT_TRUE(send("d"));
        ASSERT_TRUE(send(big));
        ASSERT_TRUE(readable_within(fd, 5000)) << "a long burst streams under a hold";
        ASSERT_TRUE(send("e"));
    }
    ASSERT_TRUE(dispatch_until([&] {
        read_now();
        return got.size() >= big.size() + 2;
    }));
    EXPECT_EQ(got, "d" + big + "e");

    // An abort under a hold lets out what was held before it closes.
    got.clear();
    tcp_hold_output(common);
    ASSERT_TRUE(send("f"));
    EXPECT_TRUE(conn->tcp_abort());
    tcp_release_output(common);
    ASSERT_TRUE(dispatch_until([&] {
        read_now();
        return got == "f";
    }));
}

// A pair let go of with output still queued is freed, without a report, when the peer
// resets the connection before the output could be written.
TEST_F(Transport, ReleasedPairIsFreedWhenThePeerResets) {
    std::atomic<bool> freed{false};
    conn->on_free = &freed;
    DataUnit big(static_cast<unsigned long>(16u << 20), 'x');
    ASSERT_TRUE(conn->tcp_send(big, false, false, 0, TCP_TIMEOUT_NONE));
    ASSERT_TRUE(conn->common->output_busy);
    ASSERT_TRUE(conn->tcp_close(true));
    linger lg{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(fd);
    fd = -1;
    ASSERT_TRUE(dispatch_until([&] { return freed.load(); }));
    conn = nullptr;
}

TEST(TransportActive, OpensWithInitialDataOrReportsFailure) {
    vx_mis_state = 1;
    RecSap listener(TCP_PASSIVE), active(TCP_ACTIVE);
    ASSERT_NE(listener.port(), 0);
    TCP_Connection* up = active.new_connection(nullptr);
    ASSERT_TRUE(up);
    auto* rec = static_cast<RecConn*>(up);
    DataUnit hello(const_cast<char*>("\x04\x02hi"));
    int fd = up->tcp_active_open(htonl(INADDR_LOOPBACK), listener.port(), 0, TCP_TIMEOUT_NONE,
                                 hello, false, false);
    ASSERT_GT(fd, 0);
    ASSERT_TRUE(dispatch_until([&] {
        RecConn* l = listener.last.load();
        return rec->saw("active_open") && l && l->npdus() == 1;
    }));
    EXPECT_EQ(listener.last.load()->pdus[0], std::string("\x04\x02hi", 4));
    {
        VXMutexLock l(stack_lock());
        delete up;
        delete listener.last.load();
    }
    // Nobody listens on the port: bound and held, never listening.
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    const unsigned short dead = refusing.port();
    up = active.new_connection(nullptr);
    rec = static_cast<RecConn*>(up);
    DataUnit none;
    int r =
        up->tcp_active_open(htonl(INADDR_LOOPBACK), dead, 0, TCP_TIMEOUT_NONE, none, false, false);
    if (r > 0) {
        ASSERT_TRUE(dispatch_until([&] { return rec->saw("active_failure"); }));
    }
    EXPECT_TRUE(rec->saw("active_failure"));
    VXMutexLock l(stack_lock());
    delete up;
}

// The descriptor of this process whose peer is the given socket's local end.
static int local_peer_of(int fd) {
    sockaddr_in me{};
    socklen_t l = sizeof me;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&me), &l) != 0) return -1;
    for (int d = 3; d < 1024; ++d) {
        if (d == fd) continue;
        sockaddr_in peer{};
        socklen_t pl = sizeof peer;
        if (getpeername(d, reinterpret_cast<sockaddr*>(&peer), &pl) == 0 &&
            peer.sin_port == me.sin_port && peer.sin_addr.s_addr == me.sin_addr.s_addr)
            return d;
    }
    return -1;
}

static bool nodelay(int fd) {
    int v = 0;
    socklen_t l = sizeof v;
    return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &l) == 0 && v != 0;
}

// A reply of several PDUs must not wait for the peer's delayed acknowledgement between
// them: accepted and opened connections both send without Nagle's delay.
TEST(TransportOptions, ConnectionsSendWithoutNagleDelay) {
    vx_mis_state = 1;
    RecSap listener(TCP_PASSIVE), active(TCP_ACTIVE);
    ASSERT_NE(listener.port(), 0);
    TCP_Connection* up = active.new_connection(nullptr);
    ASSERT_TRUE(up);
    auto* rec = static_cast<RecConn*>(up);
    DataUnit none;
    int fd = up->tcp_active_open(htonl(INADDR_LOOPBACK), listener.port(), 0, TCP_TIMEOUT_NONE,
                                 none, false, false);
    ASSERT_GT(fd, 0);
    ASSERT_TRUE(dispatch_until([&] {
        RecConn* l = listener.last.load();
        return rec->saw("active_open") && l && l->saw("open");
    }));
    EXPECT_TRUE(nodelay(fd)) << "opened connection";
    int accepted = local_peer_of(fd);
    ASSERT_GE(accepted, 0);
    EXPECT_TRUE(nodelay(accepted)) << "accepted connection";
    VXMutexLock l(stack_lock());
    delete up;
    delete listener.last.load();
}

// A send that fails inside a request is a failure for the caller, and the termination
// reaches the upper half only afterwards, from the scheduler: an upper layer may free
// itself when it hears of it, and the request has to unwind first.
TEST_F(Transport, SendFailureIsReportedAfterTheRequestReturns) {
    {
        VXMutexLock l(stack_lock());  // no callback of the transport runs meanwhile
        linger lg{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        close(fd);
        fd = -1;
        DataUnit d(const_cast<char*>("\x05\x00"));
        bool sent = true;
        // The reset reaches the socket at once on loopback; the first send may still be
        // taken by the kernel, the next fails.
        for (int i = 0; i < 3 && sent; ++i)
            sent = conn->tcp_send(d, false, false, 0, TCP_TIMEOUT_NONE);
        EXPECT_FALSE(sent);
        EXPECT_FALSE(conn->saw("terminate:0") || conn->saw("terminate:1"));
    }
    ASSERT_TRUE(dispatch_until([&] { return conn->gone.load(); }));
    EXPECT_TRUE(conn->saw("terminate:0") || conn->saw("terminate:1"));
}

// A value larger than the peer takes is refused at once, before any of it leaves; the
// connection stays open and the next value goes out whole.
TEST_F(Transport, ValuesOverTheLimitAreRefusedAndTheConnectionGoesOn) {
    tcp_set_max_pdu(100);
    std::string small = octets(100 - 5);
    DataUnit over(101, 'x');
    DataUnit fits(static_cast<unsigned long>(small.size()), reinterpret_cast<const unsigned char*>(small.data()));
    EXPECT_FALSE(conn->tcp_send(over, false, false, 0, TCP_TIMEOUT_NONE));
    EXPECT_TRUE(conn->tcp_send(fits, false, false, 0, TCP_TIMEOUT_NONE));
    tcp_set_max_pdu(0);
    std::string got;
    char buf[256];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < small.size() && std::chrono::steady_clock::now() < deadline) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        dispatch_recursive(0);
    }
    EXPECT_EQ(got, small);
    EXPECT_FALSE(conn->gone.load());
    EXPECT_FALSE(conn->saw("terminate:0") || conn->saw("terminate:1"));
}

// What a connection may hold before anything runs on it: PDUs up to the initial limit,
// and an idle time after which it is closed. Marked established, neither applies.
TEST_F(Transport, UnestablishedConnectionsHaveASmallPduLimitAndAnIdleTimeOut) {
    struct Case {
        const char* name;
        bool established;
        size_t pdu;       // octets of content sent (0: nothing)
        const char* end;  // what the upper half hears (null: nothing, the PDU arrives)
    } cases[] = {
        {"large PDU before", false, 5000, "terminate:1"},
        {"large PDU after", true, 5000, nullptr},
        {"idle", false, 0, "terminate:2"},
        {"idle after", true, 0, nullptr},
    };
    for (const Case& c : cases) {
        TearDown();
        tcp_set_limits(4096, 300, 0, 0);
        SetUp();
        if (c.established) tcp_mark_established(conn);
        long timed_out = tcp_timed_out_connections.load();
        if (c.pdu) send_all(fd, octets(c.pdu));
        if (c.end) {
            EXPECT_TRUE(dispatch_until([&] { return conn->saw(c.end); })) << c.name;
            EXPECT_EQ(conn->npdus(), 0u) << c.name;
            if (!c.pdu) {
                EXPECT_EQ(tcp_timed_out_connections.load(), timed_out + 1) << c.name;
            }
        } else if (c.pdu) {
            EXPECT_TRUE(dispatch_until([&] { return conn->npdus() == 1; })) << c.name;
        } else {
            // Well past the idle time: still open.
            dispatch_until([] { return false; }, std::chrono::milliseconds(600));
            EXPECT_FALSE(conn->gone.load()) << c.name;
        }
        tcp_set_limits(0, 0, 0, 0);
    }
}

// Before an association runs on a connection, what it receives (the association request,
// with its credentials) stays in the unit handed up only: the reception buffer keeps none
// of it.
TEST_F(Transport, ValuesBeforeTheAssociationLeaveNoCopyInTheBuffer) {
    const std::string secret("\x04\x0d" "abJnggxhB/yWI", 15);
    send_all(fd, secret);
    ASSERT_TRUE(dispatch_until([&] { return conn->npdus() == 1; }));
    VXMutexLock l(stack_lock());
    EXPECT_EQ(conn->pdus[0], secret);
    auto* sock = static_cast<SOCK_TCP_Connection*>(conn->peer);
    ASSERT_NE(sock, nullptr);
    std::string held = sock->rbuf ? std::string(reinterpret_cast<const char*>(sock->rbuf), sock->rcap) : "";
    EXPECT_EQ(held.find("abJnggxhB"), std::string::npos);
}

// A peer that sends without reading: past the output bound the connection's input is
// no longer read (the peer's own sends then stall in TCP), senders wait, and the input
// resumes once the output has drained; a peer that never drains it is cut off.
TEST_F(Transport, OutputOverTheBoundHoldsInputUntilItDrains) {
    TearDown();
    tcp_set_limits(0, 0, 256 << 10, 5000);
    SetUp();
    DataUnit unit(static_cast<unsigned long>(64 << 10), 'x');
    int units = 0;
    while (!conn->common->output_busy && units < 1000) {
        ASSERT_TRUE(conn->tcp_send(unit, false, false, 0, TCP_TIMEOUT_NONE));
        ++units;
    }
    ASSERT_TRUE(conn->common->output_busy);
    EXPECT_TRUE(conn->common->input_hold);
    EXPECT_FALSE(conn->tcp_send(unit, false, false, 0, TCP_TIMEOUT_NONE));
    send_all(fd, std::string("\x05\x00", 2));
    dispatch_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(conn->npdus(), 0u) << "input read while the output is over the bound";
    // The peer reads everything: the held PDU arrives.
    size_t want = static_cast<size_t>(units) * unit.size(), got = 0;
    char buf[65536];
    ASSERT_TRUE(dispatch_until([&] {
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) got += static_cast<size_t>(n);
        return conn->gone.load() || (got == want && conn->npdus() == 1);
    }));
    EXPECT_EQ(got, want);
    EXPECT_EQ(conn->npdus(), 1u);
    EXPECT_FALSE(conn->common->input_hold);
    EXPECT_FALSE(conn->gone.load());

    // Now it never reads: the stall time-out ends the connection, and says so.
    tcp_set_limits(0, 0, 256 << 10, 300);
    testing::internal::CaptureStderr();
    // The kernel's buffers may still grow and take what was queued: the sender keeps
    // the output over the bound, as a peer's requests would.
    bool ended = dispatch_until([&] {
        while (!conn->gone && !conn->common->output_busy)
            if (!conn->tcp_send(unit, false, false, 0, TCP_TIMEOUT_NONE)) break;
        return conn->saw("terminate:2");
    });
    std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_NE(said.find("Connection from 127.0.0.1:"), std::string::npos) << said;
    EXPECT_NE(said.find(" octets of replies unread for 300 ms"), std::string::npos) << said;
    tcp_set_limits(0, 0, 0, 0);
}

// Raises the soft descriptor limit to at least n; false when the hard limit is lower.
bool raise_fd_limit(rlim_t n, rlimit& saved) {
    getrlimit(RLIMIT_NOFILE, &saved);
    if (saved.rlim_cur >= n) return true;
    if (saved.rlim_max < n) return false;
    rlimit r = saved;
    r.rlim_cur = n;
    return setrlimit(RLIMIT_NOFILE, &r) == 0;
}

// Thousands of connections: descriptors above FD_SETSIZE are served like the others,
// and a listener that ran out of descriptors rests instead of spinning, and takes the
// waiting connections once descriptors are free again.
TEST_F(Transport, ListenerServesPastFdSetSizeAndSurvivesTheDescriptorLimit) {
    rlimit saved{};
    if (!raise_fd_limit(2600, saved)) GTEST_SKIP() << "descriptor limit too low";
    sap->keep_all = true;
    int made = sap->made.load();
    std::vector<int> idle;
    for (int i = 0; i < 1100; ++i) {
        int c = connect_to(sap->port());
        ASSERT_GE(c, 0);
        idle.push_back(c);
    }
    ASSERT_TRUE(
        dispatch_until([&] { return sap->made.load() == made + 1100; }, std::chrono::seconds(30)));
    EXPECT_EQ(tcp_unserved_connections.load(), 0);
    // The newest connection, far above FD_SETSIZE on this side too, carries a value.
    send_all(idle.back(), std::string("\x05\x00", 2));
    ASSERT_TRUE(dispatch_until([&] { return sap->all.back()->npdus() == 1; }));

    // This side opens a connection too: its descriptor is above FD_SETSIZE as well.
    {
        RecSap active(TCP_ACTIVE);
        TCP_Connection* up = active.new_connection(nullptr);
        ASSERT_TRUE(up);
        DataUnit hello(const_cast<char*>("\x04\x02hi"));
        int afd = up->tcp_active_open(htonl(INADDR_LOOPBACK), sap->port(), 0, TCP_TIMEOUT_NONE,
                                      hello, false, false);
        EXPECT_GE(afd, FD_SETSIZE);
        ASSERT_TRUE(dispatch_until([&] {
            return static_cast<RecConn*>(up)->saw("active_open") &&
                   sap->made.load() == made + 1101 && sap->all.back()->npdus() == 1;
        }));
        VXMutexLock l(stack_lock());
        delete up;
    }

    // At the descriptor limit: accept fails with EMFILE. The listener must not spin.
    rlimit tight{};
    getrlimit(RLIMIT_NOFILE, &tight);
    int probe = dup(0);
    close(probe);
    rlimit low = tight;
    low.rlim_cur = static_cast<rlim_t>(probe + 1);  // exactly one free descriptor
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    int waiting = connect_to(sap->port());  // takes the last descriptor
    ASSERT_GE(waiting, 0);
    long unserved = tcp_unserved_connections.load();
    // The listener's refused accept first (however long a loaded machine takes to get
    // there), then the passes of the 300 ms after it: a few while it rests.
    EXPECT_TRUE(dispatch_until([&] { return tcp_unserved_connections.load() > unserved; }));
    int passes = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
        dispatch_recursive(1);
        ++passes;
    }
    EXPECT_EQ(sap->made.load(), made + 1101);
    EXPECT_LT(passes, 100) << "the listener spins at the descriptor limit";
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    RecConn* last = sap->last.load();
    ASSERT_TRUE(dispatch_until([&] { return sap->last.load() != last; }));
    send_all(waiting, std::string("\x05\x00", 2));
    ASSERT_TRUE(dispatch_until([&] { return sap->last.load()->npdus() == 1; }));
    close(waiting);
    for (int c : idle) close(c);
    {
        VXMutexLock l(stack_lock());
        for (RecConn* r : sap->all) delete r;
    }
    setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
