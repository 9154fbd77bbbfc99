// An ACSE association over the RFC 1085 provider and the TCP transport on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>

#include "pmi/PAddr.h"
#include "stack_test_support.h"

using namespace stacktest;

namespace {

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
        Asn1Value ctx, acn, none, ui, dflt;
        u->init_context_def_list(ctx);
        u->add_context_def(ctx, 1, Oid("2.9.1.1.4"));
        acn.encode_oidstr(reinterpret_cast<const unsigned char*>("2.9.0.0.2"), TAG_OID);
        Asn1Value ext;
        ext.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>("hi"), 2);
        init_a_user_info(ui);
        add_a_user_info(ui, ext);
        DataUnit calling, called, psel, ssel;
        get_lpp_addr(calling);
        unsigned long ip = htonl(INADDR_LOOPBACK);
        make_up_paddr(called, psel, ssel, &ip, &to_port);
        s_qos q;
        s_conn_id cid;
        int fd = 0;
        bool ok =
            u->a_associate_req(acn, none, none, 0, 0, none, none, 0, 0, 0, ui, calling, called, ctx,
                               dflt, q, 0, 2, 2, 0, false, false, false, cid, fd);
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
    DataUnit calling, good, psel, ssel;
    get_lpp_addr(calling);
    unsigned long ip = htonl(INADDR_LOOPBACK);
    make_up_paddr(good, psel, ssel, &ip, &port);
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
        Asn1Value ctx, acn, none, dflt;
        u->init_context_def_list(ctx);
        u->add_context_def(ctx, 1, Oid("2.9.1.1.4"));
        acn.encode_oidstr(reinterpret_cast<const unsigned char*>("2.9.0.0.2"), TAG_OID);
        s_qos q;
        s_conn_id cid;
        int fd = -1;
        EXPECT_FALSE(u->a_associate_req(acn, none, none, 0, 0, none, none, 0, 0, 0, none, calling,
                                        c.called, ctx, dflt, q, c.p_req, 2, c.s_req, 0, false,
                                        false, false, cid, fd))
            << c.name;
        EXPECT_EQ(fd, 0) << c.name;
        EXPECT_EQ(static_cast<NL_A_Association*>(u->peer)->state, 0) << c.name;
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
    // A port that was just free: bind and close a listener.
    auto* probe = new Lpp_TCP_SAP(0);
    unsigned short dead = probe->port();
    delete probe;
    bool at_once = false;
    User* u = open(dead, &at_once);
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
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    const unsigned char junk[] = {0x00, 0x00, 0x30, 0x00};
    ASSERT_EQ(write(fd, junk, sizeof junk), static_cast<ssize_t>(sizeof junk));
    char b;
    // The stack closes that connection.
    ASSERT_TRUE(dispatch_until([&] {
        ssize_t n = recv(fd, &b, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }));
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

}  // namespace
