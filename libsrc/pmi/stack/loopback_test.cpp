// An ACSE association over the RFC 1085 provider and the TCP transport on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <memory>
#include <string>

#include "acse_internal.h"
#include "lpp_internal.h"
#include "pmi/PAddr.h"
#include "stack_test_support.h"
#include "transport_internal.h"

using namespace stacktest;

namespace {

// Waits until the other end closes the socket (or it fails).
bool closed_by_peer(int fd) {
    return dispatch_until([&] {
        char b;
        ssize_t n = recv(fd, &b, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    });
}

class Loopback : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        vx_mis_state = 1;  // descriptors are dispatched
        nl_acse_init();
        ASSERT_TRUE(lpp_pass_init(0));
        port = lpp_listen_sap()->port();
        ASSERT_NE(port, 0);
        ASSERT_TRUE(lpp_act_init(port));
        responder = new Sap(DataUnit());  // the listening user: the empty address
        DataUnit mine;
        ASSERT_TRUE(get_lpp_addr(mine));
        initiator = new Sap(mine);
        initiator->echo = false;  // only the responder answers data, or it would bounce
    }
    static void TearDownTestSuite() {
        delete initiator;
        delete responder;
        lpp_shutdown();
    }

    // Opens an association to `to_port`; the initiator's user (null when the request
    // was refused at once).
    static User* open(unsigned short to_port, bool* refused_at_once = nullptr) {
        auto* u = static_cast<User*>(initiator->new_connection(1, nullptr));
        if (!u) return nullptr;
        Asn1Value ui, ext;
        ext.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>("hi"), 2);
        init_a_user_info(ui);
        add_a_user_info(ui, ext);
        int fd = 0;
        bool ok = request_association(u, loopback_paddr(to_port), ui, fd);
        if (refused_at_once) *refused_at_once = !ok;
        if (!ok) {
            EXPECT_EQ(fd, 0);
        }
        return u;
    }

    static unsigned short port;
    static Sap* responder;
    static Sap* initiator;
};
unsigned short Loopback::port;
Sap* Loopback::responder;
Sap* Loopback::initiator;

TEST_F(Loopback, AssociationCarriesDataBothWaysAndReleases) {
    User* u = open(port);
    ASSERT_TRUE(u);
    ASSERT_TRUE(dispatch_until([&] { return u->saw_prefix("cnf:"); }));
    EXPECT_TRUE(u->saw("cnf:0/0/0"));
    User* r = responder->last();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->saw("ind"));
    EXPECT_EQ(r->last_ui, u->last_ui);  // the user information came back unchanged
    EXPECT_FALSE(u->last_ui.empty());
    // ACSE travels in presentation context 3 on both sides.
    EXPECT_EQ(static_cast<NL_A_Association*>(u->peer)->acse_ctx, 3);
    EXPECT_EQ(static_cast<NL_A_Association*>(r->peer)->acse_ctx, 3);

    // P-DATA: the responder echoes what it receives.
    for (size_t size : {size_t(100), size_t(70000)}) {
        Asn1Value v;
        std::string payload(size, 'x');
        v.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(payload.data()),
                        payload.size());
        size_t before = u->count("data:" + std::to_string(bytes_of(v).size()));
        ASSERT_TRUE(dispatch_until([&] { return u->p_data_req(v); }));
        ASSERT_TRUE(dispatch_until(
            [&] { return u->count("data:" + std::to_string(bytes_of(v).size())) == before + 1; }));
        std::lock_guard<std::mutex> l(u->m);
        EXPECT_EQ(u->received.back(), bytes_of(v));
    }

    ASSERT_TRUE(u->a_release_req(0, Asn1Value()));
    ASSERT_TRUE(dispatch_until([&] { return u->saw_prefix("rel_cnf"); }));
    EXPECT_TRUE(u->saw("rel_cnf:0/0"));  // the responder answered "normal"
    EXPECT_TRUE(r->saw("rel_ind:0"));
    initiator->release(u);
    // The orderly close after a release is no abort: wait until the responder's transport
    // has gone, then look.
    auto* lpp =
        static_cast<Lpp_P_Connection*>(static_cast<NL_A_Association*>(r->peer)->pconn->peer);
    ASSERT_TRUE(dispatch_until([&] {
        VXMutexLock l(stack_lock());
        return lpp->tcp == nullptr;
    }));
    EXPECT_FALSE(r->saw("p_abort"));
    responder->release(r);
}

// A user may keep what it was given: the values of earlier deliveries stay as they
// arrived while later PDUs are read into the connection's buffer.
TEST_F(Loopback, ReceivedValuesOutliveTheirDelivery) {
    User* u = open(port);
    ASSERT_TRUE(dispatch_until([&] { return u->saw_prefix("cnf:"); }));
    User* r = responder->last();
    {
        std::lock_guard<std::mutex> l(u->m);
        u->keep = true;
    }
    std::vector<std::string> sent;
    for (char fill : {'a', 'b', 'c'}) {
        Asn1Value v;
        std::string payload(200, fill);
        v.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(payload.data()),
                        payload.size());
        size_t before = u->data_count.load();
        ASSERT_TRUE(dispatch_until([&] { return u->p_data_req(v); }));
        ASSERT_TRUE(dispatch_until([&] { return u->data_count.load() == before + 1; }));
        sent.push_back(bytes_of(v));
    }
    {
        std::lock_guard<std::mutex> l(u->m);
        ASSERT_EQ(u->kept.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(bytes_of(u->kept[i]), sent[i]) << i;
        u->kept.clear();
    }
    ASSERT_TRUE(u->a_abort_req(Asn1Value()));
    ASSERT_TRUE(dispatch_until([&] { return r->saw_prefix("abort:"); }));
    initiator->release(u);
    responder->release(r);
}

TEST_F(Loopback, UserAbortReachesThePeer) {
    User* u = open(port);
    ASSERT_TRUE(dispatch_until([&] { return u->saw_prefix("cnf:"); }));
    User* r = responder->last();
    ASSERT_TRUE(u->a_abort_req(Asn1Value()));
    ASSERT_TRUE(dispatch_until([&] { return r->saw_prefix("abort:"); }));
    EXPECT_TRUE(r->saw("abort:0"));
    EXPECT_FALSE(r->saw("p_abort"));
    initiator->release(u);
    responder->release(r);
}

TEST_F(Loopback, LosingThePeerGivesAProviderAbort) {
    User* u = open(port);
    ASSERT_TRUE(dispatch_until([&] { return u->saw_prefix("cnf:"); }));
    User* r = responder->last();
    initiator->release(u);  // the peer goes away without a word
    ASSERT_TRUE(dispatch_until([&] { return r->saw("p_abort"); }));
    responder->release(r);
}

TEST_F(Loopback, RefusalReachesTheInitiator) {
    responder->refuse = true;
    User* u = open(port);
    ASSERT_TRUE(dispatch_until([&] { return u->saw_prefix("cnf:"); }));
    responder->refuse = false;
    EXPECT_TRUE(u->saw("cnf:1/0/1"));
    initiator->release(u);
    responder->release(responder->last());
}

// Requests the provider refuses outright fail at once, with no confirmation later.
TEST_F(Loopback, OutrightRefusalsFailAtOnce) {
    DataUnit good = loopback_paddr(port);
    struct Case {
        const char* name;
        DataUnit called;
        unsigned long p_req;
        unsigned short s_req;
    } cases[] = {
        {"empty called address", DataUnit(), 0, 2},
        {"unreadable called address", DataUnit(const_cast<char*>("junk")), 0, 2},
        {"presentation requirements", good, 1, 2},
        {"session requirements", good, 0, 0},
    };
    for (auto& c : cases) {
        auto* u = static_cast<User*>(initiator->new_connection(1, nullptr));
        ASSERT_TRUE(u);
        int fd = -1;
        EXPECT_FALSE(request_association(u, c.called, Asn1Value(), fd, c.p_req, c.s_req)) << c.name;
        EXPECT_EQ(fd, 0) << c.name;
        EXPECT_EQ(static_cast<NL_A_Association*>(u->peer)->state, AcseState::idle) << c.name;
        for (int i = 0; i < 3; ++i) dispatch_recursive(0);
        {
            std::lock_guard<std::mutex> l(u->m);
            EXPECT_TRUE(u->events.empty()) << c.name;
        }
        initiator->made.pop_back();
        VXMutexLock sl(stack_lock());
        delete u;
    }
}

TEST_F(Loopback, NobodyListeningEndsTheRequest) {
    RefusingPort dead;
    ASSERT_NE(dead.port(), 0);
    bool at_once = false;
    User* u = open(dead.port(), &at_once);
    ASSERT_TRUE(u);
    if (!at_once) {
        ASSERT_TRUE(dispatch_until([&] { return u->saw_prefix("cnf:"); }));
        EXPECT_TRUE(u->saw("cnf:1/2/0"));
    }
    initiator->release(u);
}

TEST_F(Loopback, GarbageFromAPeerEndsOnlyThatConnection) {
    User* u = open(port);
    ASSERT_TRUE(dispatch_until([&] { return u->saw_prefix("cnf:"); }));
    User* r = responder->last();
    // A raw client that sends an end-of-contents at depth 0.
    int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    const unsigned char junk[] = {0x00, 0x00, 0x30, 0x00};
    ASSERT_EQ(write(fd, junk, sizeof junk), static_cast<ssize_t>(sizeof junk));
    // The stack closes that connection.
    ASSERT_TRUE(closed_by_peer(fd));
    close(fd);
    // The association still works.
    Asn1Value v;
    v.encode_int(TAG_INT, 7);
    ASSERT_TRUE(dispatch_until([&] { return u->p_data_req(v); }));
    ASSERT_TRUE(dispatch_until([&] { return u->data_count.load() > 0; }));
    ASSERT_TRUE(u->a_release_req(-1, Asn1Value()));
    ASSERT_TRUE(dispatch_until([&] { return u->saw_prefix("rel_cnf"); }));
    initiator->release(u);
    responder->release(r);
}

// A raw peer socket speaking RFC 1085 by hand.
struct RawPeer {
    int fd = -1;
    std::string in;  // received, not yet taken
    ~RawPeer() {
        if (fd >= 0) close(fd);
    }
    bool send(const Asn1Value& v) {
        std::string b = bytes_of(v);
        return write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size());
    }
    // The next whole PDU, dispatching meanwhile; empty at end of stream or time-out.
    std::string next_pdu(bool* eof = nullptr) {
        std::string pdu;
        bool closed = false;
        dispatch_until([&] {
            if (!pdu.empty() || closed) return true;
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) in.append(buf, static_cast<size_t>(n));
            if (n == 0) closed = true;
            size_t len = 0;
            if (!in.empty() && ber_frame(reinterpret_cast<const unsigned char*>(in.data()),
                                         in.size(), 1u << 20, len) == 1) {
                pdu = in.substr(0, len);
                in.erase(0, len);
                return true;
            }
            return closed;
        });
        if (eof) *eof = closed;
        return pdu;
    }
};

LppPdu decoded(const std::string& s) {
    LppPdu p;
    DataUnit du(static_cast<unsigned long>(s.size()),
                reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())));
    EXPECT_TRUE(decode_lpp_pdu(du.copy(), p)) << s.size();
    return p;
}

// The responder side against hand-built PDUs: a connect request is answered with a
// connect response carrying an accepting AARE; a PDU out of place gets an abort PDU with
// reason unexpected-ppdu, the transport closes, and the local user hears of a provider
// abort.
TEST_F(Loopback, ResponderAnswersHandBuiltPdus) {
    RawPeer peer;
    peer.fd = connect_to(port);
    ASSERT_GE(peer.fd, 0);

    AcseApdu aarq;
    aarq.acn.encode_oidstr(reinterpret_cast<const unsigned char*>("2.9.0.0.2"), TAG_OID);
    LppPdu cr;
    cr.kind = LPP_CONNECT_REQ;
    cr.calling_psel = DataUnit(const_cast<char*>("raw"));
    cr.asn = Oid("2.9.1.1.4");
    acse_encode_aarq(aarq, cr.user_data);
    Asn1Value v;
    ASSERT_TRUE(encode_lpp_pdu(cr, v));
    ASSERT_TRUE(peer.send(v));
    LppPdu resp = decoded(peer.next_pdu());
    EXPECT_EQ(resp.kind, LPP_CONNECT_RES);
    EXPECT_EQ(resp.reason, -1);  // accepted
    AcseApdu aare;
    ASSERT_TRUE(acse_decode(resp.user_data, 1, aare));
    EXPECT_EQ(aare.result, 0);
    User* r = responder->last();
    ASSERT_TRUE(r && r->saw("ind"));

    // Data in the user's context reaches the user and comes back (the user echoes).
    LppPdu data;
    data.kind = LPP_USER_DATA;
    data.user_data.encode_int(TAG_INT, 99);
    ASSERT_TRUE(encode_lpp_pdu(data, v));
    ASSERT_TRUE(peer.send(v));
    LppPdu echo = decoded(peer.next_pdu());
    EXPECT_EQ(echo.kind, LPP_USER_DATA);
    EXPECT_EQ(bytes_of(echo.user_data), bytes_of(data.user_data));

    // A second connect request is out of place.
    ASSERT_TRUE(encode_lpp_pdu(cr, v));
    ASSERT_TRUE(peer.send(v));
    LppPdu ab = decoded(peer.next_pdu());
    EXPECT_EQ(ab.kind, LPP_ABORT);
    EXPECT_EQ(ab.reason, LPP_UNEXPECTED_PPDU);
    EXPECT_FALSE(ab.user_data);
    EXPECT_TRUE(closed_by_peer(peer.fd));
    ASSERT_TRUE(dispatch_until([&] { return r->saw("p_abort"); }));
    responder->release(r);
}

// A first PDU that is not a connect request is refused the same way.
TEST_F(Loopback, FirstPduMustBeAConnectRequest) {
    RawPeer peer;
    peer.fd = connect_to(port);
    ASSERT_GE(peer.fd, 0);
    User* before = responder->last();
    LppPdu data;
    data.kind = LPP_USER_DATA;
    data.user_data.encode_int(TAG_INT, 1);
    Asn1Value v;
    ASSERT_TRUE(encode_lpp_pdu(data, v));
    ASSERT_TRUE(peer.send(v));
    LppPdu ab = decoded(peer.next_pdu());
    EXPECT_EQ(ab.kind, LPP_ABORT);
    EXPECT_EQ(ab.reason, LPP_UNEXPECTED_PPDU);
    EXPECT_TRUE(closed_by_peer(peer.fd));
    EXPECT_EQ(responder->last(), before);  // no association was made
}

// The initiator against a hand-driven responder that answers the connect request with
// a provider's abort PDU, or with a provider's refusal: the user hears of a provider
// abort, or of a refusal by the presentation provider.
TEST_F(Loopback, InitiatorHearsTheResponderProvider) {
    struct Case {
        const char* name;
        LppPduKind kind;
        long reason;
        const char* wire;
        const char* event;
    } cases[] = {
        {"provider abort", LPP_ABORT, LPP_UNRECOGNIZED_PPDU, "\xa4\x05\x30\x03\x81\x01\x01",
         "p_abort"},
        {"address unknown", LPP_CONNECT_RES, 1, "\xa1\x03\x82\x01\x01", "cnf:1/2/0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int lfd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t sl = sizeof sa;
        ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        ASSERT_EQ(listen(lfd, 1), 0);
        ASSERT_EQ(getsockname(lfd, reinterpret_cast<sockaddr*>(&sa), &sl), 0);
        fcntl(lfd, F_SETFL, O_NONBLOCK);
        User* u = open(ntohs(sa.sin_port));
        ASSERT_TRUE(u);
        RawPeer peer;
        ASSERT_TRUE(dispatch_until([&] {
            if (peer.fd < 0) peer.fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK);
            return peer.fd >= 0;
        }));
        close(lfd);
        LppPdu cr = decoded(peer.next_pdu());
        ASSERT_EQ(cr.kind, LPP_CONNECT_REQ);
        EXPECT_TRUE(cr.asn == Oid("2.9.1.1.4"));
        AcseApdu aarq;
        ASSERT_TRUE(acse_decode(cr.user_data, 0, aarq));
        LppPdu answer;
        answer.kind = c.kind;
        answer.reason = c.reason;
        Asn1Value v;
        ASSERT_TRUE(encode_lpp_pdu(answer, v));
        EXPECT_EQ(bytes_of(v), std::string(c.wire));
        ASSERT_TRUE(peer.send(v));
        ASSERT_TRUE(dispatch_until([&] { return u->saw(c.event); }));
        EXPECT_FALSE(u->saw_prefix("abort:"));
        initiator->release(u);
    }
}

// Run only as the peer process of PeerProcessKilledGivesAProviderAbort: associates with
// the port named by VX_STACK_PEER_PORT and holds the association until it is killed.
TEST_F(Loopback, DISABLED_PeerProcess) {
    const char* to = getenv("VX_STACK_PEER_PORT");
    if (!to) GTEST_SKIP() << "only as a peer process";
    User* u = open(static_cast<unsigned short>(atoi(to)));
    ASSERT_TRUE(u);
    ASSERT_TRUE(dispatch_until([&] { return u->saw("cnf:0/0/0"); }));
    for (;;) dispatch_recursive(1);
}

extern "C" char** environ;

TEST_F(Loopback, PeerProcessKilledGivesAProviderAbort) {
    size_t before;
    {
        std::lock_guard<std::mutex> l(responder->m);
        before = responder->made.size();
    }
    std::string env_port = "VX_STACK_PEER_PORT=" + std::to_string(port);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(env_port.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char also[] = "--gtest_also_run_disabled_tests";
    char filter[] = "--gtest_filter=Loopback.DISABLED_PeerProcess";
    char* argv[] = {self, also, filter, nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t child;
    int rc = posix_spawn(&child, self, &quiet, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(rc, 0);
    struct Reap {
        pid_t pid;
        ~Reap() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reap{child};
    User* r = nullptr;
    ASSERT_TRUE(dispatch_until(
        [&] {
            std::lock_guard<std::mutex> l(responder->m);
            if (responder->made.size() > before) r = responder->made[before];
            return r != nullptr;
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(dispatch_until([&] { return r->saw("ind"); }));
    // The association is up on this side; the peer process dies without a word.
    kill(child, SIGKILL);
    ASSERT_TRUE(dispatch_until([&] { return r->saw("p_abort"); }, std::chrono::seconds(30)));
    EXPECT_FALSE(r->saw_prefix("abort:"));
    responder->release(r);
}

void count_unblock(void* data, void*) {
    ++*static_cast<std::atomic<int>*>(data);
}

// A sender blocked by a unit still queued hears through the unblock slot when it drained.
TEST_F(Loopback, BlockedSenderIsToldWhenOutputDrains) {
    responder->echo = false;
    User* u = open(port);
    ASSERT_TRUE(dispatch_until([&] { return u->saw_prefix("cnf:"); }));
    User* r = responder->last();
    responder->echo = true;
    // The kernel's buffers on loopback grow with the load and may take several MiB at
    // once: units are sent, with nothing dispatched (so the peer reads nothing), until
    // the connection says it is busy. Units the socket took at once unblock their
    // sender at once; only the unblocking after the busy state counts here.
    u->common->cb[2] = Callback();
    std::string payload(1u << 20, 'z');
    Asn1Value v;
    v.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(payload.data()),
                    payload.size());
    size_t sent = 0;
    while (!u->common->output_busy && sent < 256) {
        ASSERT_TRUE(u->p_data_req(v)) << "unit " << sent;
        ++sent;
    }
    ASSERT_TRUE(u->common->output_busy) << sent << " MiB sent without blocking";
    std::atomic<int> unblocked{0};
    u->common->cb[2] = Callback(count_unblock, &unblocked);
    EXPECT_FALSE(u->p_data_req(v));  // refused while blocked
    ASSERT_TRUE(dispatch_until([&] { return unblocked.load() == 1; }));
    EXPECT_FALSE(u->common->output_busy);
    ASSERT_TRUE(dispatch_until([&] { return r->data_count.load() == sent; }));
    Asn1Value small;
    small.encode_int(TAG_INT, 5);
    EXPECT_TRUE(u->p_data_req(small));
    ASSERT_TRUE(dispatch_until([&] { return r->data_count.load() == sent + 1; }));
    u->common->cb[2] = Callback();
    ASSERT_TRUE(u->a_release_req(0, Asn1Value()));
    ASSERT_TRUE(dispatch_until([&] { return u->saw_prefix("rel_cnf"); }));
    initiator->release(u);
    responder->release(r);
}

}  // namespace
