// The CMIS port between two host processes over loopback: this test program is one
// host (A); it starts itself again with --mpa-peer as the other host (B), which answers
// requests by the marker in their object instance and obeys commands on its standard
// input. Raw ACSE users in this process speak to A's port with hand-made requests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "erlang_test_support.h"
#include "mpa_peer_host.h"
#include "mpa_raw_peer.h"
#include "pmi/AiClient.h"
#include "pmi/Config.h"
#include "pmi/LoginServer.h"

using namespace mpatest;

namespace {

// ---------------------------------------------------------------------------
// Host A: this process

struct Got {
    MessType type;
    int32_t id;
    bool linked;
    int32_t get_id;
    Address src, dst;
};

class Host {
  public:
    void start() {
        vx_mis_state = 1;
        init_mpa(0, &sap);
        ASSERT_EQ(static_cast<ExceptionValue>(*PMIException::top()), NoException);
        ASSERT_TRUE(sap);
        ASSERT_NE(mpa_listen_port(), 0);
        sap->request_cb = Callback(&Host::on_request, this);
    }

    // Sends a request from the host's own address; its host id.
    int32_t send(Message* m, const Address& dst) {
        m->id = static_cast<int32_t>(sap->new_id());
        m->src = self;
        m->dst = dst;
        int32_t id = m->id;
        bool ok = m->is_request() && static_cast<ReqMess*>(m)->mode == CONFIRMED
                      ? sap->send(m, Callback(&Host::on_reply, this))
                      : sap->send(m);
        EXPECT_TRUE(ok);
        return id;
    }
    // Replies received for a host id, in order.
    std::vector<Got> replies_for(int32_t id) const {
        std::vector<Got> out;
        for (const Got& g : replies)
            if (g.id == id) out.push_back(g);
        return out;
    }
    bool has_final(int32_t id) const {
        for (const Got& g : replies)
            if (g.id == id && !g.linked) return true;
        return false;
    }
    Message* take_request() {
        if (requests.empty()) return nullptr;
        Message* m = requests.front();
        requests.erase(requests.begin());
        return m;
    }
    void drain_orphans() {
        Message* m = nullptr;
        while (sap->receive_response(ResponseHandle(nullptr), m) && m) {
            record(m);
            m = nullptr;
        }
    }

    static void on_request(void* self, void*) {
        auto* h = static_cast<Host*>(self);
        Message* m = nullptr;
        while (h->sap->receive_request(m) && m) {
            h->requests.push_back(m);
            m = nullptr;
        }
    }
    static void on_reply(void* self, void* handle) {
        auto* h = static_cast<Host*>(self);
        Message* m = nullptr;
        while (h->sap->receive_response(ResponseHandle(handle), m) && m) {
            h->record(m);
            m = nullptr;
        }
    }
    void record(Message* m) {
        auto* r = static_cast<ResMess*>(m);
        replies.push_back({m->type(), m->id, r->linked, r->get_id, m->src, m->dst});
        Message::delete_message(m);
    }

    MessageSAP* sap = nullptr;
    Address self{Address::APP, 1, DataUnit("host-a")};
    std::vector<Got> replies;
    std::vector<Message*> requests;
};

Host host;

Peer peer;

class HostEnv : public ::testing::Environment {
  public:
    void SetUp() override {
        host.start();
        // The peer listens on the loopback address only.
        peer.env = {{"VX_MPA_LISTEN_ADDRESS", "127.0.0.1"}};
        ASSERT_TRUE(peer.start()) << "the peer host did not start";
    }
    void TearDown() override { peer.stop(); }
};

int association_count() {
    return MPA_Association::aa_list.nmq();
}

bool listed(const MPA_Association* a) {
    for (MPA_Association* x = MPA_Association::aa_list.fiq(); x;
         x = MPA_Association::aa_list.niq(x))
        if (x == a) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Two hosts

TEST(MpaTwoHosts, EveryOperationIsAnsweredUnderTheHostId) {
    // Sent at once: they wait while the association opens and leave in order.
    int32_t get = host.send(request(MessType::GetReq, "linked:2"), peer.addr);
    int32_t set = host.send(request(MessType::SetReq, "s"), peer.addr);
    int32_t act = host.send(request(MessType::ActionReq, "a"), peer.addr);
    int32_t cre = host.send(request(MessType::CreateReq, "c"), peer.addr);
    int32_t del = host.send(request(MessType::DeleteReq, "d"), peer.addr);
    Message* ev = request(MessType::EventReq, "e");
    static_cast<ReqMess*>(ev)->mode = UNCONFIRMED;
    static_cast<ReqMess*>(ev)->flags = ReqMess::OVERRIDE_NB_PERMS | ReqMess::OVERRIDE_ATTR_CHECKS;
    host.send(ev, peer.addr);
    ASSERT_TRUE(dispatch_until([&] {
        return host.has_final(get) && host.has_final(set) && host.has_final(act) &&
               host.has_final(cre) && host.has_final(del);
    }));
    std::vector<Got> g = host.replies_for(get);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_TRUE(g[0].linked && g[1].linked && !g[2].linked);
    for (const Got& x : g) {
        EXPECT_EQ(x.type, MessType::GetRes);
        EXPECT_EQ(x.dst, host.self);  // back to the sender
        EXPECT_EQ(x.src, peer.addr);
    }
    const std::pair<int32_t, MessType> finals[] = {{set, MessType::SetRes},
                                                   {act, MessType::ActionRes},
                                                   {cre, MessType::CreateRes},
                                                   {del, MessType::DeleteRes}};
    for (auto& f : finals) {
        std::vector<Got> r = host.replies_for(f.first);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].type, f.second);
    }
    // The event reached B's host with the empty destination, the association's peer
    // address as source, and the overriding flags cleared.
    ASSERT_TRUE(peer.wait_line("REQ type=0"));
    EXPECT_EQ(peer.last, "REQ type=0 flags=0 dst=0/0 src=3/2");
}

TEST(MpaTwoHosts, LinkedRepliesOfALargeGetArriveInOrder) {
    const int n = 3000;
    int32_t get = host.send(request(MessType::GetReq, "linked:" + std::to_string(n)), peer.addr);
    ASSERT_TRUE(dispatch_until([&] { return host.has_final(get); }, std::chrono::seconds(30)));
    std::vector<Got> g = host.replies_for(get);
    ASSERT_EQ(g.size(), static_cast<size_t>(n + 1));
    for (int i = 0; i < n; ++i) ASSERT_TRUE(g[static_cast<size_t>(i)].linked) << i;
    EXPECT_FALSE(g.back().linked);
}

TEST(MpaTwoHosts, CancelGetCancelsOnlyTheNamedGet) {
    int32_t g1 = host.send(request(MessType::GetReq, "slow"), peer.addr);
    ASSERT_TRUE(peer.wait_line("HELD kid="));
    int32_t g2 = host.send(request(MessType::GetReq, "slow"), peer.addr);
    ASSERT_TRUE(peer.wait_line("HELD kid="));
    std::string g2_kid = peer.last.substr(9);

    auto* c = static_cast<CancelGetReq*>(request(MessType::CancelGetReq, ""));
    c->get_id = g2;
    int32_t cancel = host.send(c, peer.addr);
    ASSERT_TRUE(dispatch_until([&] { return host.has_final(cancel) && host.has_final(g2); }));
    // B's host was handed the kernel id under which it got the second get.
    ASSERT_TRUE(peer.wait_line("CANCELLED kid="));
    EXPECT_EQ(peer.last.substr(14), g2_kid);
    EXPECT_EQ(host.replies_for(g2)[0].type, MessType::OpCancelled);
    std::vector<Got> cr = host.replies_for(cancel);
    ASSERT_EQ(cr.size(), 1u);
    EXPECT_EQ(cr[0].type, MessType::CancelGetRes);
    EXPECT_EQ(cr[0].get_id, g2);  // in the host's own terms again
    EXPECT_FALSE(host.has_final(g1));

    // A cancel-get for a get that is not pending is answered here.
    auto* c2 = static_cast<CancelGetReq*>(request(MessType::CancelGetReq, ""));
    c2->get_id = g2;
    int32_t cancel2 = host.send(c2, peer.addr);
    ASSERT_TRUE(dispatch_until([&] { return host.has_final(cancel2); }));
    EXPECT_EQ(host.replies_for(cancel2)[0].type, MessType::NoSuchMessageId);
    EXPECT_EQ(host.replies_for(cancel2)[0].get_id, g2);

    peer.command("answer");
    ASSERT_TRUE(dispatch_until([&] { return host.has_final(g1); }));
    EXPECT_EQ(host.replies_for(g1)[0].type, MessType::GetRes);
}

TEST(MpaTwoHosts, ReleaseByThePeer) {
    // While this side awaits a reply it answers the release "not finished"; the
    // lightweight presentation protocol has no refused release, so the connection ends
    // and the awaited request is answered with AssocReleased.
    int32_t hold = host.send(request(MessType::ActionReq, "hold"), peer.addr);
    ASSERT_TRUE(peer.wait_line("HELD kid="));
    peer.command("release");
    ASSERT_TRUE(peer.wait_line("RELEASING "));
    ASSERT_EQ(peer.last, "RELEASING 1");
    ASSERT_TRUE(dispatch_until([&] { return host.has_final(hold); }));
    EXPECT_EQ(host.replies_for(hold)[0].type, MessType::AssocReleased);
    peer.command("answer");
    ASSERT_TRUE(peer.wait_line("ANSWERED 1"));

    // With nothing awaited the release is accepted and both ends let go.
    int32_t get = host.send(request(MessType::GetReq, "g"), peer.addr);
    ASSERT_TRUE(dispatch_until([&] { return host.has_final(get); }));
    int before = association_count();
    peer.command("release");
    ASSERT_TRUE(peer.wait_line("RELEASING 1"));
    ASSERT_TRUE(dispatch_until([&] { return association_count() == before - 1; }));
    bool peer_empty = dispatch_until([&] {
        peer.command("states");
        return peer.wait_line("STATES") && peer.last == "STATES";
    });
    EXPECT_TRUE(peer_empty) << peer.last;
}

TEST(MpaTwoHosts, PendingRequestsOnAbortAndOnRelease) {
    // The peer aborts: the awaited request is answered with AssocReleased.
    int32_t hold = host.send(request(MessType::ActionReq, "hold"), peer.addr);
    ASSERT_TRUE(peer.wait_line("HELD kid="));
    peer.command("abort");
    ASSERT_TRUE(peer.wait_line("ABORTED"));
    ASSERT_TRUE(dispatch_until([&] { return host.has_final(hold); }));
    EXPECT_EQ(host.replies_for(hold)[0].type, MessType::AssocReleased);
    EXPECT_EQ(host.replies_for(hold)[0].src, peer.addr);
    peer.command("answer");  // B's host drops its late reply
    ASSERT_TRUE(peer.wait_line("ANSWERED 1"));

    // This side releases while a reply is awaited: the peer (which awaits nothing)
    // answers the request first and accepts the release after its reply.
    int32_t hold2 = host.send(request(MessType::ActionReq, "hold"), peer.addr);
    ASSERT_TRUE(peer.wait_line("HELD kid="));
    MPA_Association* a = nullptr;
    for (MPA_Association* x = MPA_Association::aa_list.fiq(); x;
         x = MPA_Association::aa_list.niq(x))
        if (x->peer_addr == peer.addr && x->state == 1) a = x;
    ASSERT_TRUE(a);
    int before = association_count();
    ASSERT_TRUE(a->a_release_req(0, Asn1Value()));
    dispatch_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(host.has_final(hold2));
    EXPECT_EQ(association_count(), before);
    peer.command("answer");
    ASSERT_TRUE(peer.wait_line("ANSWERED 1"));
    ASSERT_TRUE(dispatch_until([&] { return host.has_final(hold2); }));
    EXPECT_EQ(host.replies_for(hold2)[0].type, MessType::ActionRes);
    ASSERT_TRUE(dispatch_until([&] { return association_count() == before - 1; }));
}

TEST(MpaTwoHosts, AnUnansweredRequestTimesOutAndItsLateReplyIsDropped) {
    Installation::theInstallationObject.store("VX_MPA_REPLY_TIMEOUT", "0.3");
    mpa_load_settings();
    mpa_start_ageing();
    auto started = std::chrono::steady_clock::now();
    int32_t hold = host.send(request(MessType::ActionReq, "hold"), peer.addr);
    ASSERT_TRUE(peer.wait_line("HELD kid="));
    ASSERT_TRUE(dispatch_until([&] { return host.has_final(hold); }));
    auto waited = std::chrono::steady_clock::now() - started;
    Installation::theInstallationObject.store("VX_MPA_REPLY_TIMEOUT", nullptr);
    mpa_load_settings();
    mpa_start_ageing();
    EXPECT_EQ(host.replies_for(hold)[0].type, MessType::TimedOut);
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    long stray = mpa_stray_replies;
    peer.command("answer");
    ASSERT_TRUE(dispatch_until([&] { return mpa_stray_replies == stray + 1; }));
    EXPECT_EQ(host.replies_for(hold).size(), 1u);
}

bool tcp_connects(const char* dotted, unsigned short port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = inet_addr(dotted);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

TEST(MpaTwoHosts, ThePortListensOnTheConfiguredAddressOnly) {
    EXPECT_TRUE(tcp_connects("127.0.0.1", peer.port));
    EXPECT_FALSE(tcp_connects("127.0.0.2", peer.port));
    // This side was given no address: it listens on all of them.
    EXPECT_TRUE(tcp_connects("127.0.0.2", mpa_listen_port()));
}

// A port that was free a moment ago.
TEST(MpaTwoHosts, RequestsToUnusableDestinationsAreAnsweredHere) {
    stacktest::RefusingPort dead;
    ASSERT_NE(dead.port(), 0);
    struct Case {
        const char* name;
        Address dst;
        MessType answer;
    } cases[] = {
        {"tag neither 2 nor 4", Address(Address::PRIM, 3, loopback_paddr(peer.port)),
         MessType::DestUnreach},
        {"no address", Address(), MessType::DestUnreach},
        {"unreadable presentation address", Address(Address::PRIM, 2, DataUnit("junk")),
         MessType::DestUnreach},
        {"nobody listening", Address(Address::PRIM, 2, loopback_paddr(dead.port())),
         MessType::DestUnreach},
    };
    for (auto& c : cases) {
        int32_t id = host.send(request(MessType::GetReq, "x"), c.dst);
        ASSERT_TRUE(dispatch_until([&] { return host.has_final(id); })) << c.name;
        EXPECT_EQ(host.replies_for(id)[0].type, c.answer) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Association set-up against hand-made requests

class MpaRawPeer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { sap = new RawSap(DataUnit("raw-peer")); }
    static void TearDownTestSuite() {
        delete sap;
        sap = nullptr;
    }
    // Opens an association and waits for its confirmation.
    RawUser* associate(const Request& rq) {
        RawUser* u = open_raw(*sap, mpa_listen_port(), rq);
        if (!u) return nullptr;
        if (!dispatch_until([&] { return u->confirmed; })) {
            delete u;
            return nullptr;
        }
        return u;
    }
    static RawSap* sap;
};
RawSap* MpaRawPeer::sap;

const char* kGoodUnits = "80 02 06 40 81 02 03 E8";

TEST_F(MpaRawPeer, UserInformationDecidesAcceptance) {
    struct Case {
        const char* name;
        Asn1Value ui;
        bool accepted;
    } cases[] = {
        {"version2, units E8", user_info_with(kGoodUnits), true},
        {"as make_cmip_ui writes it",
         [] {
             Asn1Value v;
             make_cmip_ui(v, 0xE8);
             return v;
         }(),
         true},
        {"every unit but extendedService", user_info_with("80 02 06 40 81 02 03 E8"), true},
        {"extendedService requested", user_info_with("80 02 06 40 81 02 03 F8"), false},
        {"version1 only", user_info_with("80 02 07 80 81 02 03 E8"), false},
        {"only protocolVersion", user_info_with("80 02 06 40"), false},
        {"functionalUnits first", user_info_with("81 02 03 E8 80 02 06 40"), false},
        {"empty user information", Asn1Value(), false},
        {"not an EXTERNAL", hex_value("BE 04 04 02 68 69"), false},
        {"octet-aligned encoding", hex_value("BE 09 28 07 02 01 01 81 02 30 00"), false},
        {"empty CMIPUserInfo", user_info_with(""), false},
    };
    for (auto& c : cases) {
        int before = association_count();
        long refused = mpa_refused_associations;
        Request rq;
        rq.user_info = c.ui;
        RawUser* u = associate(rq);
        ASSERT_TRUE(u) << c.name;
        if (c.accepted) {
            EXPECT_EQ(u->result, 0) << c.name;
            EXPECT_EQ(u->resp_ui, bytes_of(c.ui)) << c.name;  // returned unchanged
            EXPECT_EQ(mpa_refused_associations, refused) << c.name;
        } else {
            EXPECT_EQ(u->result, 1) << c.name;
            EXPECT_EQ(u->source, 0) << c.name;
            EXPECT_EQ(u->diag, 1) << c.name;
            EXPECT_EQ(mpa_refused_associations, refused + 1) << c.name;
        }
        delete u;
        // Accepted or refused, the port's association goes with the connection.
        EXPECT_TRUE(dispatch_until([&] { return association_count() == before; })) << c.name;
    }
}

// The server's proof: the AARQ's challenge is answered in the AARE, and the peer is
// proven only once its confirming action (one per association) has been checked; the
// port answers that action itself. A request is proven only while it comes over that
// association.
Asn1Value proof_seen;
bool challenge_for_test(const Asn1Value& auth, const DataUnit&, Asn1Value& answer, std::string& expect) {
    proof_seen = auth;
    if (bytes_of(auth) != bytes_of(hex_value("81 03 00 AB CD"))) return false;
    answer = hex_value("81 03 00 12 34");
    expect = "confirm";
    return true;
}
bool confirm_for_test(const std::string& expect, const Asn1Value& shown, const DataUnit&) {
    return expect == "confirm" && bytes_of(shown) == bytes_of(hex_value("81 03 00 56 78"));
}
const MpaPeerProof test_proof = {&challenge_for_test, &confirm_for_test, "1.3.6.1.4.1.32473.99.77"};

TEST_F(MpaRawPeer, RequestsAreProvenOnlyOverAnAssociationItsPeerProved) {
    mpa_set_peer_proof(&test_proof);
    const char* right = "81 03 00 56 78";
    const char* wrong = "81 03 00 56 79";
    struct Case {
        const char* name;
        Asn1Value auth;
        const char* answer;                 // the AARE's value, hex ("" none)
        std::vector<const char*> confirms;  // the confirming actions sent, in order
        std::vector<MessType> replies;      // their answers
        bool proven;
    } cases[] = {
        {"challenge, then the confirmation", hex_value("81 03 00 AB CD"), "81 03 00 12 34", {right}, {MessType::ActionRes}, true},
        {"challenge, a wrong confirmation, then the right one", hex_value("81 03 00 AB CD"), "81 03 00 12 34",
         {wrong, right}, {MessType::AccessDenied, MessType::AccessDenied}, false},
        {"challenge, no confirmation", hex_value("81 03 00 AB CD"), "81 03 00 12 34", {}, {}, false},
        {"another challenge", hex_value("81 03 00 AB CE"), "", {right}, {MessType::AccessDenied}, false},
        {"no challenge", Asn1Value(), "", {right}, {MessType::AccessDenied}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<MPA_Association*> before;
        for (MPA_Association* x = MPA_Association::aa_list.fiq(); x; x = MPA_Association::aa_list.niq(x))
            before.insert(x);
        int count = association_count();
        Request rq;
        rq.user_info = user_info_with(kGoodUnits);
        rq.authentication = c.auth;
        proof_seen = hex_value("05 00");
        RawUser* u = associate(rq);
        ASSERT_TRUE(u);
        ASSERT_EQ(u->result, 0);
        EXPECT_EQ(bytes_of(proof_seen), bytes_of(c.auth)) << "the proof is asked with what the request carried";
        EXPECT_EQ(bytes_of(u->responding_authentication), *c.answer ? bytes_of(hex_value(c.answer)) : "");
        MPA_Association* a = nullptr;
        for (MPA_Association* x = MPA_Association::aa_list.fiq(); x; x = MPA_Association::aa_list.niq(x))
            if (!before.count(x)) a = x;
        ASSERT_TRUE(a);
        EXPECT_FALSE(a->authentication) << "not kept";
        EXPECT_FALSE(a->proven) << "not before the confirmation";
        long invoke = 1;
        for (const char* v : c.confirms) {
            auto* act = static_cast<ActionReq*>(request(MessType::ActionReq, "proof"));
            act->mode = CONFIRMED;
            act->action_type.encode_oid(TAG_CONT(2), Oid(test_proof.action));
            act->action_info = hex_value(v);
            ASSERT_TRUE(u->send(act, invoke++));
        }
        ASSERT_TRUE(dispatch_until([&] { return u->received.size() == c.replies.size(); }));
        for (size_t i = 0; i < c.replies.size(); ++i) EXPECT_EQ(u->received[i]->type(), c.replies[i]) << i;
        EXPECT_EQ(a->proven, c.proven);
        EXPECT_EQ(a->proof_expected.empty(), !c.confirms.empty() || !*c.answer) << "wiped once confirmed or refused";
        MessagePtr get(Message::new_message(MessType::GetReq));
        get->src = a->peer_addr;
        EXPECT_FALSE(mpa_request_proven(get.get())) << "one that arrived before the proof";
        // As the association marks a request that arrives once its peer is proven.
        static_cast<ReqMess&>(*get).flags |= ReqMess::PEER_PROVEN;
        EXPECT_EQ(mpa_request_proven(get.get()), c.proven);
        get->src = Address(Address::PRIM, 2, loopback_paddr(1));
        EXPECT_FALSE(mpa_request_proven(get.get())) << "from elsewhere";
        get->src = a->peer_addr;
        delete u;
        ASSERT_TRUE(dispatch_until([&] { return association_count() == count; }));
        EXPECT_FALSE(mpa_request_proven(get.get())) << "once the association is gone";
    }
    mpa_set_peer_proof(nullptr);
}

TEST_F(MpaRawPeer, ResponseEchoesContextNameAndInvocationIdentifiers) {
    Request rq;
    rq.user_info = user_info_with(kGoodUnits);
    rq.acn = "1.2.3.4.5";
    rq.called_aeid = 77;
    rq.presence = A_CALLED_AEID;
    RawUser* u = associate(rq);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->result, 0);
    Asn1Value acn;
    acn.encode_oidstr(reinterpret_cast<const unsigned char*>("1.2.3.4.5"), TAG_OID);
    EXPECT_EQ(u->resp_acn, bytes_of(acn));
    EXPECT_EQ(u->resp_presence, A_CALLING_AEID);
    EXPECT_EQ(u->resp_aeid, 77);
    // The port's side records the peer by its calling address.
    MPA_Association* a = MPA_Association::aa_list.liq();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->state, 1);
    EXPECT_EQ(a->peer_addr.aclass, Address::PRIM);
    EXPECT_EQ(a->peer_addr.atag, 2);
    delete u;
}

TEST_F(MpaRawPeer, PeersOutsideTheAllowListAreRefused) {
    Installation::theInstallationObject.store("VX_MPA_ALLOWED_PEERS", "192.0.2.1");
    mpa_load_settings();
    Request rq;
    rq.user_info = user_info_with(kGoodUnits);
    RawUser* u = associate(rq);
    Installation::theInstallationObject.store("VX_MPA_ALLOWED_PEERS", nullptr);
    mpa_load_settings();
    ASSERT_TRUE(u);
    EXPECT_EQ(u->result, 1);
    EXPECT_EQ(u->diag, 1);
    delete u;
    u = associate(rq);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->result, 0);
    delete u;
}

TEST(MpaAllowList, Table) {
    struct Case {
        const char* setting;  // null: not set
        const char* server;   // VX_SERVER, null: not set
        const char* peer;
        bool allowed;
    } cases[] = {
        {nullptr, nullptr, "127.0.0.1", true},
        {nullptr, nullptr, "127.4.5.6", true},
        {nullptr, nullptr, "192.0.2.7", false},
        {nullptr, "192.0.2.9", "192.0.2.9", true},
        {nullptr, "localhost", "192.0.2.9", false},
        {"192.0.2.7", nullptr, "192.0.2.7", true},
        {"192.0.2.7", nullptr, "127.0.0.1", false},  // the list replaces the default
        {"192.0.2.7, 198.51.100.3", nullptr, "198.51.100.3", true},
        {"192.0.2.7 localhost", nullptr, "127.0.0.1", true},
        {"no-such-host.invalid", nullptr, "192.0.2.7", false},
    };
    for (auto& c : cases) {
        Installation::theInstallationObject.store("VX_MPA_ALLOWED_PEERS", c.setting);
        Installation::theInstallationObject.store("VX_SERVER", c.server);
        mpa_load_settings();
        EXPECT_EQ(mpa_peer_allowed(paddr_of(c.peer, 4000)), c.allowed)
            << (c.setting ? c.setting : "(default)") << " / " << (c.server ? c.server : "-")
            << " / " << c.peer;
    }
    EXPECT_FALSE(mpa_peer_allowed(DataUnit("junk")));
    DataUnit no_ip, psel, ssel;
    make_up_paddr(no_ip, psel, ssel, nullptr, nullptr);
    EXPECT_FALSE(mpa_peer_allowed(no_ip));
    Installation::theInstallationObject.store("VX_MPA_ALLOWED_PEERS", nullptr);
    Installation::theInstallationObject.store("VX_SERVER", nullptr);
    mpa_load_settings();
}

// ---------------------------------------------------------------------------
// Message flow against hand-made PDUs

TEST_F(MpaRawPeer, StrayRepliesAreDroppedCountedAndNeverAnswered) {
    Request rq;
    rq.user_info = user_info_with(kGoodUnits);
    RawUser* u = associate(rq);
    ASSERT_TRUE(u);
    ASSERT_EQ(u->result, 0);
    struct Case {
        const char* name;
        MessType type;
        bool linked;
    } cases[] = {
        {"final result", MessType::GetRes, false},
        {"linked result", MessType::GetRes, true},
        {"error", MessType::NoSuchOI, false},
        {"reject: unrecognised operation", MessType::UnrecOp, false},
        {"reject: resource limitation", MessType::ResourceLimit, false},
        {"reject: mistyped result", MessType::MistypedRes, false},
    };
    long stray = mpa_stray_replies;
    for (auto& c : cases) {
        Message* m = Message::new_message(c.type);
        m->id = 4242;
        static_cast<ResMess*>(m)->linked = c.linked;
        static_cast<ResMess*>(m)->oc = oc_local();
        static_cast<ResMess*>(m)->oi = oi_marker("x");
        ASSERT_TRUE(u->send(m, 4242)) << c.name;
        ++stray;
        ASSERT_TRUE(dispatch_until([&] { return mpa_stray_replies == stray; })) << c.name;
    }
    // A request after them is the first thing answered.
    ASSERT_TRUE(u->send(request(MessType::SetReq, "after"), 9));
    ASSERT_TRUE(dispatch_until([&] { return !host.requests.empty(); }));
    Message* req = host.take_request();
    EXPECT_EQ(req->type(), MessType::SetReq);
    ASSERT_TRUE(host.sap->send(reply_to(req, MessType::SetRes)));
    Message::delete_message(req);
    ASSERT_TRUE(dispatch_until([&] { return u->pdus > 0; }));
    dispatch_for(std::chrono::milliseconds(100));
    ASSERT_EQ(u->received.size(), 1u);
    EXPECT_EQ(u->received[0]->type(), MessType::SetRes);
    EXPECT_EQ(u->received[0]->id, 9);  // the peer's own invoke id
    delete u;
}

TEST_F(MpaRawPeer, CancelGetFromAPeerNamesTheKernelIdOfItsGet) {
    Request rq;
    rq.user_info = user_info_with(kGoodUnits);
    RawUser* u = associate(rq);
    ASSERT_TRUE(u);
    ASSERT_TRUE(u->send(request(MessType::GetReq, "g"), 5));
    ASSERT_TRUE(dispatch_until([&] { return !host.requests.empty(); }));
    Message* get = host.take_request();
    ASSERT_EQ(get->type(), MessType::GetReq);
    EXPECT_EQ(get->dst, Address());  // peer requests reach the host unaddressed

    // A cancel naming an unknown get is answered by the port itself.
    auto* bad = static_cast<CancelGetReq*>(request(MessType::CancelGetReq, ""));
    bad->get_id = 6;
    ASSERT_TRUE(u->send(bad, 7));
    ASSERT_TRUE(dispatch_until([&] { return u->received.size() == 1; }));
    EXPECT_EQ(u->received[0]->type(), MessType::NoSuchMessageId);
    EXPECT_EQ(u->received[0]->id, 7);
    EXPECT_EQ(static_cast<ResMess*>(u->received[0])->get_id, 6);

    auto* c = static_cast<CancelGetReq*>(request(MessType::CancelGetReq, ""));
    c->get_id = 5;
    ASSERT_TRUE(u->send(c, 8));
    ASSERT_TRUE(dispatch_until([&] { return !host.requests.empty(); }));
    Message* cancel = host.take_request();
    ASSERT_EQ(cancel->type(), MessType::CancelGetReq);
    EXPECT_EQ(static_cast<CancelGetReq*>(cancel)->get_id, get->id);
    EXPECT_NE(cancel->id, get->id);
    // The host cancels the get and confirms the cancel.
    ASSERT_TRUE(host.sap->send(reply_to(get, MessType::OpCancelled)));
    Message* cr = reply_to(cancel, MessType::CancelGetRes);
    ASSERT_TRUE(host.sap->send(cr));
    ASSERT_TRUE(dispatch_until([&] { return u->received.size() == 3; }));
    EXPECT_EQ(u->received[1]->type(), MessType::OpCancelled);
    EXPECT_EQ(u->received[1]->id, 5);
    EXPECT_EQ(u->received[2]->type(), MessType::CancelGetRes);
    EXPECT_EQ(u->received[2]->id, 8);
    Message::delete_message(get);
    Message::delete_message(cancel);

    // The get is answered finally: a second cancel finds nothing.
    auto* late = static_cast<CancelGetReq*>(request(MessType::CancelGetReq, ""));
    late->get_id = 5;
    ASSERT_TRUE(u->send(late, 10));
    ASSERT_TRUE(dispatch_until([&] { return u->received.size() == 4; }));
    EXPECT_EQ(u->received[3]->type(), MessType::NoSuchMessageId);
    delete u;
}

// The peer asks for the release while the host still answers its request: a request it
// sends after the release request is rejected (initiatorReleasing), the host's reply
// still goes out, and the release is confirmed after it.
TEST_F(MpaRawPeer, ReleaseIsConfirmedAfterTheRepliesOwed) {
    Request rq;
    rq.user_info = user_info_with(kGoodUnits);
    RawUser* u = associate(rq);
    ASSERT_TRUE(u);
    ASSERT_EQ(u->result, 0);
    ASSERT_TRUE(u->send(request(MessType::GetReq, "before"), 1));
    ASSERT_TRUE(dispatch_until([&] { return !host.requests.empty(); }));
    Message* get = host.take_request();
    ASSERT_TRUE(u->a_release_req(0, Asn1Value()));
    ASSERT_TRUE(u->send(request(MessType::GetReq, "after"), 2));
    ASSERT_TRUE(dispatch_until([&] { return u->received.size() == 1; }));
    EXPECT_EQ(u->received[0]->type(), MessType::AssocReleased);
    EXPECT_EQ(u->received[0]->id, 2);
    EXPECT_TRUE(host.requests.empty());  // the host never saw it
    EXPECT_FALSE(u->released);
    ASSERT_TRUE(host.sap->send(reply_to(get, MessType::GetRes)));
    Message::delete_message(get);
    ASSERT_TRUE(dispatch_until([&] { return u->released; }));
    EXPECT_EQ(u->release_result, 0);
    ASSERT_EQ(u->received.size(), 2u);
    EXPECT_EQ(u->received[1]->type(), MessType::GetRes);
    EXPECT_EQ(u->received[1]->id, 1);
    delete u;
}

// ROSE answers what it cannot take with a reject naming the invoke id; user data that
// is no ROSE APDU at all ends the association with a provider abort.
TEST_F(MpaRawPeer, UndecodableApdusAreRejectedOrAborted) {
    struct Case {
        const char* name;
        const char* apdu;
        const char* reject;  // null: none, the association is aborted
    } cases[] = {
        // Reject: invokeId 7, invokeProblem [1] unrecognizedOperation (1).
        {"unknown operation", "A1 08 02 01 07 02 01 63 05 00", "A4 06 02 01 07 81 01 01"},
        // Reject: invokeId 8, invokeProblem mistypedArgument (2).
        {"argument of the wrong type", "A1 09 02 01 08 02 01 03 02 01 05",
         "A4 06 02 01 08 81 01 02"},
        {"no ROSE APDU", "04 02 68 69", nullptr},
    };
    for (const Case& c : cases) {
        Request rq;
        rq.user_info = user_info_with(kGoodUnits);
        RawUser* u = associate(rq);
        ASSERT_TRUE(u) << c.name;
        MPA_Association* a = MPA_Association::aa_list.liq();
        ASSERT_TRUE(a);
        long errors = a->error_count1;
        ASSERT_TRUE(u->send_apdu(hex_value(c.apdu))) << c.name;
        if (!c.reject) {
            ASSERT_TRUE(dispatch_until([&] { return u->aborted; })) << c.name;
            EXPECT_EQ(u->abort_source, 1) << c.name;  // the port's ACSE provider, not its user
            EXPECT_FALSE(listed(a)) << c.name;
            EXPECT_EQ(u->pdus, 0) << c.name;
        } else {
            ASSERT_TRUE(dispatch_until([&] { return u->pdus == 1; })) << c.name;
            EXPECT_EQ(u->raw[0], hex_bytes(c.reject)) << c.name;
            EXPECT_EQ(a->error_count1, errors + 1) << c.name;
            // The association goes on: a request is still answered.
            size_t before = u->received.size();
            ASSERT_TRUE(u->send(request(MessType::GetReq, "after"), 9)) << c.name;
            ASSERT_TRUE(dispatch_until([&] { return host.requests.size() == 1; })) << c.name;
            Message* got = host.take_request();
            ASSERT_TRUE(host.sap->send(reply_to(got, MessType::GetRes)));
            Message::delete_message(got);
            ASSERT_TRUE(dispatch_until([&] { return u->received.size() == before + 1; })) << c.name;
            EXPECT_EQ(u->received.back()->type(), MessType::GetRes) << c.name;
            EXPECT_FALSE(u->aborted) << c.name;
        }
        delete u;
    }
}

// Encodes ROSE APDUs given as Erlang terms (X.711 names) with Erlang's ASN.1 compiler
// over the CMIP-1 and ROS modules of the standard; the hex of each, in order.
std::vector<std::string> outside_encode(const std::vector<std::string>& terms) {
    erltest::TempDir tmp("vx_mpa_erl_");
    if (tmp.path.empty()) return {};
    const std::filesystem::path& dir = tmp.path;
    erltest::copy_cmip_modules(dir);
    {
        std::ofstream(dir / "enc.erl")
            << "-module(enc).\n-export([main/0]).\n"
               "hex(B) -> lists:flatten([io_lib:format(\"~2.16.0B\",[X]) || <<X>> <= B]).\n"
               "main() -> {ok, Ts} = file:consult(\"terms.txt\"),\n"
               "  R = [case cmip:encode('ROSEapdus', T) of {ok, B} -> hex(B) ++ \"\\n\";\n"
               "       E -> io_lib:format(\"ENCFAIL ~0p~n\", [E]) end || T <- Ts],\n"
               "  ok = file:write_file(\"out.txt\", R).\n";
        std::ofstream t(dir / "terms.txt");
        for (const std::string& term : terms) t << term << "\n";
    }
    if (!erltest::run_erlang(dir, {"-bber +maps cmip.set.asn"}, "enc")) return {};
    std::vector<std::string> out;
    std::ifstream in(dir / "out.txt");
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

TEST_F(MpaRawPeer, StandardRequestFromAnOutsideCodecIsAnswered) {
    VX_REQUIRE_ERLANG();
    std::vector<std::string> pdus =
        outside_encode({"{invoke,#{invokeId => {present,21}, opcode => {local,3}, argument => "
                        "#{baseManagedObjectClass => {localForm,5}, baseManagedObjectInstance => "
                        "{nonSpecificForm,<<\"outside\">>}, scope => {individualLevels,2}, "
                        "attributeIdList => [{localForm,9}]}}}."});
    ASSERT_EQ(pdus.size(), 1u) << "the outside codec failed";
    ASSERT_EQ(pdus[0].find("ENCFAIL"), std::string::npos) << pdus[0];

    Request rq;
    rq.user_info = user_info_with(kGoodUnits);
    RawUser* u = associate(rq);
    ASSERT_TRUE(u);
    ASSERT_EQ(u->result, 0);
    u->pending[21] = MessType::GetReq;
    ASSERT_TRUE(u->send_apdu(hex_value(pdus[0].c_str())));
    ASSERT_TRUE(dispatch_until([&] { return !host.requests.empty(); }));
    Message* get = host.take_request();
    ASSERT_EQ(get->type(), MessType::GetReq);
    auto* g = static_cast<GetReq*>(get);
    EXPECT_EQ(marker_of(g->oi), "outside");
    EXPECT_EQ(bytes_of(g->oc), bytes_of(oc_local()));
    ASSERT_TRUE(host.sap->send(reply_to(get, MessType::GetRes)));
    Message::delete_message(get);
    ASSERT_TRUE(dispatch_until([&] { return !u->received.empty(); }));
    EXPECT_EQ(u->received[0]->type(), MessType::GetRes);
    EXPECT_EQ(u->received[0]->id, 21);
    EXPECT_EQ(marker_of(static_cast<ResMess*>(u->received[0])->oi), "outside");
    delete u;
}

// ---------------------------------------------------------------------------
// The index of the associations by their peer's address

TEST(MpaPeerIndex, FindsThePeersAssociationsInOrderAndForgetsThoseGone) {
    const std::string long_address(300, 'x');  // past the look-up's key in place
    struct Peer {
        const char* name;
        Address addr;
    } peers[] = {
        {"one", Address(Address::PRIM, 2, DataUnit("peer one"))},
        {"two, twice", Address(Address::PRIM, 2, DataUnit("peer two"))},
        {"same octets, another tag", Address(Address::PRIM, 4, DataUnit("peer one"))},
        {"a long address", Address(Address::PRIM, 2, DataUnit(long_address.c_str()))},
    };
    std::vector<MPA_Association*> made;
    for (const Peer& p : peers) {
        auto* a = new MPA_Association(nullptr, nullptr);
        a->peer_addr = p.addr.copy();
        made.push_back(a);
    }
    auto* second = new MPA_Association(nullptr, nullptr);
    second->peer_addr = peers[1].addr.copy();
    mpa_peers_changed();  // the addresses were set here directly
    for (size_t i = 0; i < std::size(peers); ++i) {
        SCOPED_TRACE(peers[i].name);
        std::vector<MPA_Association*> want{made[i]};
        if (i == 1) want.push_back(second);
        EXPECT_EQ(mpa_associations_with_peer(peers[i].addr), want);
    }
    EXPECT_TRUE(mpa_associations_with_peer(Address(Address::PRIM, 2, DataUnit("nobody"))).empty());
    delete made[1];
    EXPECT_EQ(mpa_associations_with_peer(peers[1].addr), std::vector<MPA_Association*>{second})
        << "an association that went is forgotten";
    delete second;
    EXPECT_TRUE(mpa_associations_with_peer(peers[1].addr).empty());
    for (size_t i : {0u, 2u, 3u}) delete made[i];
    EXPECT_TRUE(mpa_associations_with_peer(peers[0].addr).empty());
}

// The index follows associations as they come, go and have their peer set, without being
// built again, and the association a message goes out on is the first of its peer's
// that is neither released nor releasing.
TEST(MpaPeerIndex, FollowsPeersSetOneAtATimeAndFindsTheFirstLiveAssociation) {
    const Address one(Address::PRIM, 2, DataUnit("peer one")), two(Address::PRIM, 2, DataUnit("peer two"));
    using List = std::vector<MPA_Association*>;
    EXPECT_TRUE(mpa_associations_with_peer(one).empty());  // the index is current from here on
    auto* first = new MPA_Association(nullptr, nullptr);
    auto* second = new MPA_Association(nullptr, nullptr);
    for (MPA_Association* a : {second, first}) {  // filed in the order of aa_list all the same
        a->peer_addr = one.copy();
        a->state = 1;
        mpa_peer_set(a);
    }
    EXPECT_EQ(mpa_associations_with_peer(one), (List{first, second}));

    MessagePtr reply(Message::new_message(MessType::GetRes));
    reply->dst = one;
    EXPECT_EQ(MPA_Association::find_association(reply.get()), first);
    for (int state : {2, 3}) {
        SCOPED_TRACE(state);
        first->state = state;
        EXPECT_EQ(MPA_Association::find_association(reply.get()), second);
    }
    first->state = 1;

    first->peer_addr = two.copy();
    mpa_peer_set(first);
    EXPECT_EQ(mpa_associations_with_peer(one), List{second});
    EXPECT_EQ(mpa_associations_with_peer(two), List{first});
    EXPECT_EQ(MPA_Association::find_association(reply.get()), second);
    first->peer_addr = one.copy();
    mpa_peer_set(first);
    EXPECT_EQ(mpa_associations_with_peer(one), (List{first, second}));
    EXPECT_TRUE(mpa_associations_with_peer(two).empty());

    delete first;
    EXPECT_EQ(MPA_Association::find_association(reply.get()), second);
    delete second;
    EXPECT_TRUE(mpa_associations_with_peer(one).empty());
    EXPECT_EQ(MPA_Association::find_association(reply.get()), nullptr)
        << "a reply opens no association";
}

// ---------------------------------------------------------------------------
// Purge and ageing on bare associations

TEST(MpaPurge, OutcomesByState) {
    for (int state : {0, 1}) {
        RecordingScope scope;
        auto* a = new MPA_Association(nullptr, nullptr);
        a->state = state;
        a->peer_addr = Address(Address::PRIM, 2, DataUnit("peer"));
        auto queued = [&](MessType t, int32_t id) {
            Message* m = request(t, "q");
            m->id = id;
            m->src = host.self;
            a->outgoing.enq(m);
        };
        queued(MessType::GetReq, 101);
        queued(MessType::SetReq, 102);
        Message* reply = Message::new_message(MessType::GetRes);
        reply->id = 103;
        a->outgoing.enq(reply);
        a->out_pending.enq(new MpaOutPend(MessType::ActionReq, 104, 0, host.self));
        auto* cg = new MpaOutPend(MessType::CancelGetReq, 106, 1, host.self);
        cg->host_get_id = 104;
        a->out_pending.enq(cg);
        a->in_pending.enq(new MpaInPend(MessType::GetReq, 1, 105, Address()));
        delete a;
        const auto& sent = scope.rec.sent;
        ASSERT_EQ(sent.size(), 4u) << state;  // nothing for the reply or the peer's request
        MessType queued_answer = state == 1 ? MessType::TimedOut : MessType::DestUnreach;
        EXPECT_EQ(sent[0].id, 101);
        EXPECT_EQ(sent[0].type, queued_answer);
        EXPECT_EQ(sent[1].id, 102);
        EXPECT_EQ(sent[1].type, queued_answer);
        EXPECT_EQ(sent[2].id, 104);
        EXPECT_EQ(sent[2].type, MessType::AssocReleased);
        EXPECT_EQ(sent[2].src, Address(Address::PRIM, 2, DataUnit("peer")));
        EXPECT_EQ(sent[2].dst, host.self);
        EXPECT_EQ(sent[3].id, 106);
        EXPECT_EQ(sent[3].get_id, 104);
        // The host's late reply to the peer's request is dropped by the SAP.
        EXPECT_EQ(scope.rec.cancelled_ids, std::vector<long>{105});
        EXPECT_EQ(scope.rec.cancelled_callbacks, 1);
    }
}

TEST(MpaAgeing, EntriesTimeOutAfterTheirTicks) {
    RecordingScope scope;
    auto* a = new MPA_Association(nullptr, nullptr);
    a->state = 1;
    struct Case {
        int ttl;
        int32_t host_id;
    } cases[] = {{1, 201}, {2, 202}, {OutPendElem::kTimeToLive, 203}};
    for (auto& c : cases) {
        auto* e = new MpaOutPend(MessType::GetReq, c.host_id, c.host_id, host.self);
        e->ttl = c.ttl;
        a->out_pending.enq(e);
    }
    for (int tick = 1; tick <= OutPendElem::kTimeToLive; ++tick) {
        mpa_age_pending(nullptr, nullptr);
        for (auto& c : cases) {
            bool pending = a->find_out_pending(c.host_id) != nullptr;
            EXPECT_EQ(pending, tick < c.ttl) << "tick " << tick << " entry " << c.host_id;
        }
    }
    ASSERT_EQ(scope.rec.sent.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(scope.rec.sent[i].id, cases[i].host_id);
        EXPECT_EQ(scope.rec.sent[i].type, MessType::TimedOut);
        EXPECT_EQ(scope.rec.sent[i].dst, host.self);
    }
    delete a;
}

// A release is refused while this side awaits the peer or has yet to ask it something;
// replies owed to the peer (a request the host is answering, a reply still queued) hold
// the acceptance back (state 3) until the last of them has left.
TEST(MpaRelease, RefusedWhileAwaitingAndHeldBackByRepliesOwed) {
    struct Case {
        const char* name;
        bool queued_request;
        bool queued_reply;
        bool awaited;
        bool in_pending;
        int state_after;
    } cases[] = {
        {"nothing", false, false, false, false, 2},
        {"a peer request the host has not answered", false, false, false, true, 3},
        {"a reply queued for the peer", false, true, false, false, 3},
        {"a queued request", true, false, false, false, 1},
        {"an awaited reply", false, false, true, false, 1},
        {"an awaited reply and a request the host answers", false, false, true, true, 1},
    };
    for (auto& c : cases) {
        RecordingScope scope;
        auto* a = new MPA_Association(nullptr, nullptr);
        a->state = 1;
        if (c.queued_request) a->outgoing.enq(request(MessType::GetReq, "q"));
        if (c.queued_reply) {
            MessagePtr req(request(MessType::GetReq, "r"));
            a->outgoing.enq(reply_to(req.get(), MessType::GetRes));
        }
        if (c.awaited) a->out_pending.enq(new MpaOutPend(MessType::GetReq, 1, 1, host.self));
        MpaInPend* owed = nullptr;
        if (c.in_pending) {
            MessagePtr req(request(MessType::GetReq, "p"));
            req->id = 1;
            owed = a->add_in_pending(req.get());
        }
        a->a_release_ind(0, 0, Asn1Value());
        EXPECT_EQ(a->state, c.state_after) << c.name;
        if (c.state_after == 3) {
            // The host's answer, then the queue emptied (here the reply is dropped,
            // there being no connection): the release is accepted.
            if (owed) a->remove_in_pending(owed);
            Message::delete_message(a->outgoing.deq());
            a->send_outgoing();
            EXPECT_EQ(a->state, 2) << c.name;
        }
        if (a->state == 2) {
            // A released association is freed on the next pass.
            ASSERT_TRUE(dispatch_until([&] { return !listed(a); })) << c.name;
        } else {
            delete a;
        }
    }
}

TEST(MpaUserInfo, WrittenOctetByOctet) {
    Asn1Value v;
    ASSERT_TRUE(make_cmip_ui(v, 0xE8));
    EXPECT_EQ(bytes_of(v), bytes_of(hex_value("BE 11 28 0F 02 01 01 A0 0A 30 08 80 02 06 40 81 "
                                              "02 03 E8")));
    ASSERT_TRUE(make_cmip_ui(v, 0xFF));  // only the five high bits count
    EXPECT_EQ(bytes_of(v), bytes_of(hex_value("BE 11 28 0F 02 01 01 A0 0A 30 08 80 02 06 40 81 "
                                              "02 03 F8")));
}

// An application that asks this port for its association to the management information
// server finds no acceptance in the user information the port echoes, and fails with
// "Could not parse connection reply" (13).
TEST(MpaUserInfo, AnApplicationAssociationFailsWith13) {
    // The process's own login daemon: "vx_login" on its own host needs no password.
    setenv("VX_LOGIN_SERVER_PORT", std::to_string(LoginServer::instance(0)->get_port()).c_str(), 1);
    DataUnit paddr, psel("Kernel"), ssel;
    unsigned long ip = htonl(INADDR_LOOPBACK);
    unsigned short port = mpa_listen_port();
    ASSERT_TRUE(make_up_paddr(paddr, psel, ssel, &ip, &port));
    ApplMessageSAP app;
    AiLoginParams login;
    login.time_limit_ms = 10000;
    AiConnection c;
    EXPECT_EQ(init_ai(DataUnit("vx_login"), Address(Address::PRIM, 2, paddr), &app, login, c), 0);
    EXPECT_EQ(c.error, 13u);
    EXPECT_EQ(c.error_text, "Could not parse connection reply");
    EXPECT_FALSE(ai_connected());
    unsetenv("VX_LOGIN_SERVER_PORT");
}

}  // namespace

// ---------------------------------------------------------------------------
// Hostile peers: raw octets from a child process that resets where it hurts

using mparaw::PeerProcess;
using mparaw::Step;

// Answers every request the host has received with its plain result.
void answer_all() {
    while (Message* m = host.take_request()) {
        MessType t = m->type() == MessType::GetReq ? MessType::GetRes : MessType::SetRes;
        if (!host.sap->send(reply_to(m, t))) ADD_FAILURE() << "host reply refused";
        Message::delete_message(m);
    }
}

std::string get_request(long invoke_id, const char* marker = "g") {
    return mparaw::message_pdu(request(MessType::GetReq, marker), invoke_id);
}

// A reset reported by a send inside a request never frees the layers the request is
// still running in: the peer's release request arrives with a request before it and
// the connection is reset before the release response can leave; and a connect request
// followed by a reset, from an allowed peer and from a refused one.
TEST(MpaHostilePeer, ResetsWhileTheResponseIsSent) {
    const std::string connect = mparaw::connect_request(user_info_with(kGoodUnits));
    struct Case {
        const char* name;
        const char* allowed_peers;  // null: the default (this host)
        bool associate_first;       // the reset follows a GET and a release request
    } cases[] = {
        {"release response", nullptr, true},
        {"connect response, allowed peer", nullptr, false},
        {"connect response, refused peer", "192.0.2.1", false},
    };
    // Associations of earlier tests still going away are gone first.
    dispatch_until([&] { return false; }, std::chrono::milliseconds(100));
    for (const Case& c : cases) {
        if (c.allowed_peers) {
            Installation::theInstallationObject.store("VX_MPA_ALLOWED_PEERS", c.allowed_peers);
            mpa_load_settings();
        }
        int before = association_count();
        long refused = mpa_refused_associations;
        std::vector<Step> steps;
        if (c.associate_first)
            steps = {{Step::kWrite, connect},
                     {Step::kReadSome, ""},
                     {Step::kSignal, ""},
                     {Step::kWait, ""},
                     {Step::kWrite, get_request(1) + mparaw::release_request()},
                     {Step::kReset, ""}};
        else
            steps = {{Step::kSignal, ""},
                     {Step::kWait, ""},
                     {Step::kWrite, connect},
                     {Step::kReset, ""}};
        PeerProcess peer_process(mpa_listen_port(), steps);
        ASSERT_TRUE(peer_process.started()) << c.name;
        ASSERT_TRUE(peer_process.wait_signal()) << c.name;
        if (c.associate_first) {
            ASSERT_EQ(association_count(), before + 1) << c.name;
        } else {
            // The connection is accepted before the peer goes on.
            dispatch_until([&] { return false; }, std::chrono::milliseconds(50));
        }
        peer_process.go();
        // Everything the peer did, reset included, is in the socket before the port
        // reads any of it.
        ASSERT_EQ(peer_process.wait_exit(), 0) << c.name;
        ASSERT_TRUE(dispatch_until([&] {
            answer_all();
            return association_count() == before &&
                   (!c.allowed_peers || mpa_refused_associations == refused + 1);
        })) << c.name;
        if (c.allowed_peers) {
            Installation::theInstallationObject.store("VX_MPA_ALLOWED_PEERS", nullptr);
            mpa_load_settings();
        }
        dispatch_until([&] { return false; }, std::chrono::milliseconds(20));
        answer_all();
    }
}

// Connections that never associate hold little and not for ever: a PDU over the
// initial limit before the association closes the connection at once, and a
// connection that stays silent is closed after the idle time.
TEST(MpaHostilePeer, ConnectionsWithoutAnAssociationAreBounded) {
    Installation::theInstallationObject.store("VX_MPA_INITIAL_PDU_LIMIT", "4096");
    Installation::theInstallationObject.store("VX_MPA_IDLE_TIMEOUT", "0.3");
    mpa_load_settings();
    // An OCTET STRING that claims 1 MiB; only its head is sent.
    std::string huge("\x04\x83\x10\x00\x00", 5);
    huge += std::string(100, 'x');
    struct Case {
        const char* name;
        std::string octets;
    } cases[] = {{"claimed PDU over the limit", huge}, {"silent", ""}};
    for (const Case& c : cases) {
        long timed_out = tcp_timed_out_connections.load();
        int fd = mparaw::connect_tcp(mpa_listen_port());
        ASSERT_GE(fd, 0);
        if (!c.octets.empty()) {
            ASSERT_TRUE(mparaw::write_all(fd, c.octets));
        }
        // The port closes the connection: this side reads the end.
        bool closed = dispatch_until([&] {
            char b[64];
            ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        });
        EXPECT_TRUE(closed) << c.name;
        if (c.octets.empty()) {
            EXPECT_EQ(tcp_timed_out_connections.load(), timed_out + 1) << c.name;
        }
        close(fd);
    }
    Installation::theInstallationObject.store("VX_MPA_INITIAL_PDU_LIMIT", nullptr);
    Installation::theInstallationObject.store("VX_MPA_IDLE_TIMEOUT", nullptr);
    mpa_load_settings();
}

// Many peers connecting at once are not lost to a short listen queue.
TEST(MpaHostilePeer, ListenQueueTakesABurstOfConnects) {
    EXPECT_EQ(mparaw::completed_without_accept(mpa_listen_port(), 32), 32);
    dispatch_until([&] { return false; }, std::chrono::milliseconds(50));
}

// A peer that sends requests and never reads the replies: once the replies waiting
// for it pass the output bound the port stops reading its requests, so what the port
// holds for it stays bounded; the association is aborted when it stays stopped.
TEST(MpaHostilePeer, APeerThatNeverReadsIsHeldBackThenCutOff) {
    Installation::theInstallationObject.store("VX_MPA_OUTPUT_BOUND", "65536");
    Installation::theInstallationObject.store("VX_MPA_STALL_TIMEOUT", "1");
    mpa_load_settings();
    const std::string connect = mparaw::connect_request(user_info_with(kGoodUnits));
    // Requests of about 2 KB, whose replies are as long: the kernel's buffers on the way
    // back (a few MB on loopback) fill after about two thousand of them, so the hold
    // comes soon also on a loaded machine under a sanitizer. The peer could send ten
    // times that many.
    constexpr long kBursts = 20, kPerBurst = 2000;
    std::string burst;
    for (long i = 0; i < kPerBurst; ++i) burst += get_request(i, std::string(2000, 'm').c_str());
    dispatch_until([&] { return false; }, std::chrono::milliseconds(100));
    int before = association_count();
    std::vector<Step> steps = {{Step::kWrite, connect}, {Step::kReadSome, ""}, {Step::kSignal, ""}};
    for (long i = 0; i < kBursts; ++i) steps.push_back({Step::kWrite, burst});
    steps.push_back({Step::kSignal, ""});
    PeerProcess peer_process(mpa_listen_port(), steps);
    ASSERT_TRUE(peer_process.wait_signal());
    ASSERT_EQ(association_count(), before + 1);
    MPA_Association* a = MPA_Association::aa_list.liq();
    size_t most_queued = 0;
    long requests = 0;
    auto pump = [&] {
        requests += static_cast<long>(host.requests.size());
        answer_all();
        if (listed(a)) most_queued = std::max<size_t>(most_queued, a->outgoing.nmq());
    };
    // Bounds for a loaded machine: the sanitized suite runs two programs per core.
    constexpr std::chrono::seconds kBound(30);
    ASSERT_TRUE(dispatch_until([&] {
        pump();
        return listed(a) && a->common->input_hold;
    }, kBound));
    // Stopped: no more requests are read while it stays so, until the abort.
    long at_hold = requests;
    ASSERT_TRUE(dispatch_until([&] {
        pump();
        return association_count() == before;
    }, kBound));
    // Requests already read when the hold began are still answered, nothing beyond
    // what one read brings in.
    EXPECT_LT(requests - at_hold, kPerBurst);
    EXPECT_LT(most_queued, 4000u);
    EXPECT_LT(requests, kBursts * kPerBurst);
    Installation::theInstallationObject.store("VX_MPA_OUTPUT_BOUND", nullptr);
    Installation::theInstallationObject.store("VX_MPA_STALL_TIMEOUT", nullptr);
    mpa_load_settings();
}

// A peer that sends more requests than the host may work on at once: past the bound the
// rest wait unread in the socket, and each answer lets the next one in.
TEST(MpaHostilePeer, RequestsPastTheBoundWaitUntilTheHostAnswers) {
    Installation::theInstallationObject.store("VX_MPA_REQUEST_BOUND", "3");
    mpa_load_settings();
    const std::string connect = mparaw::connect_request(user_info_with(kGoodUnits));
    std::string burst;
    for (int i = 0; i < 8; ++i) burst += get_request(i);
    dispatch_until([&] { return false; }, std::chrono::milliseconds(100));
    std::vector<Step> steps = {{Step::kWrite, connect},
                               {Step::kReadSome, ""},
                               {Step::kWrite, burst},
                               {Step::kSignal, ""},
                               {Step::kWait, ""}};
    PeerProcess peer_process(mpa_listen_port(), steps);
    ASSERT_TRUE(peer_process.wait_signal());
    // Each round: the host holds the bound's worth, and no more arrive until it answers.
    for (size_t want : {3u, 3u, 2u}) {
        ASSERT_TRUE(dispatch_until([&] { return host.requests.size() >= want; }));
        dispatch_until([&] { return false; }, std::chrono::milliseconds(100));
        EXPECT_EQ(host.requests.size(), want);
        answer_all();
    }
    peer_process.go();
    ASSERT_EQ(peer_process.wait_exit(), 0);
    Installation::theInstallationObject.store("VX_MPA_REQUEST_BOUND", nullptr);
    mpa_load_settings();
}

// A destination that accepts the TCP connection and never answers: a request waiting
// for the association times out like one sent, and the association's set-up is cut
// off after its own limit, answering what still waits for it.
TEST(MpaHostilePeer, RequestsToASilentPeerAreAnswered) {
    int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t sl = sizeof sa;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(silent, SOMAXCONN), 0);  // the kernel completes connects; nobody reads
    getsockname(silent, reinterpret_cast<sockaddr*>(&sa), &sl);
    Address dst(Address::PRIM, 2, loopback_paddr(ntohs(sa.sin_port)));
    struct Case {
        const char* name;
        const char* reply_timeout;
        const char* setup_timeout;
        MessType answer;
    } cases[] = {
        {"queued request times out", "0.3", "30", MessType::TimedOut},
        {"set-up limit passes", "0", "0.5", MessType::DestUnreach},
    };
    for (const Case& c : cases) {
        Installation::theInstallationObject.store("VX_MPA_REPLY_TIMEOUT", c.reply_timeout);
        Installation::theInstallationObject.store("VX_MPA_SETUP_TIMEOUT", c.setup_timeout);
        mpa_load_settings();
        mpa_start_ageing();
        int before = association_count();
        int32_t id = host.send(request(MessType::GetReq, "silent"), dst);
        ASSERT_TRUE(dispatch_until([&] { return host.has_final(id); })) << c.name;
        EXPECT_EQ(host.replies_for(id)[0].type, c.answer) << c.name;
        if (c.answer == MessType::DestUnreach) {
            EXPECT_EQ(association_count(), before) << c.name;
        }
        // Whatever the case left open goes before the next one.
        for (MPA_Association* x = MPA_Association::aa_list.fiq(); x;) {
            MPA_Association* next = MPA_Association::aa_list.niq(x);
            if (x->peer_addr == dst) delete x;
            x = next;
        }
    }
    Installation::theInstallationObject.store("VX_MPA_REPLY_TIMEOUT", nullptr);
    Installation::theInstallationObject.store("VX_MPA_SETUP_TIMEOUT", nullptr);
    mpa_load_settings();
    mpa_start_ageing();
    close(silent);
}

namespace {

// Linked replies are invocations of their own: each has a fresh invoke id, and their
// linked id names the request.
TEST_F(MpaRawPeer, LinkedRepliesCarryFreshInvokeIds) {
    Request rq;
    rq.user_info = user_info_with(kGoodUnits);
    RawUser* u = associate(rq);
    ASSERT_TRUE(u);
    ASSERT_TRUE(u->send(request(MessType::GetReq, "linked"), 5));
    ASSERT_TRUE(dispatch_until([&] { return !host.requests.empty(); }));
    Message* req = host.take_request();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(host.sap->send(reply_to(req, MessType::GetRes, true)));
    ASSERT_TRUE(host.sap->send(reply_to(req, MessType::GetRes)));
    Message::delete_message(req);
    ASSERT_TRUE(dispatch_until([&] { return u->pdus == 4; }));
    std::set<long> invoke_ids;
    for (int i = 0; i < 3; ++i) {
        Asn1Value apdu(
            DataUnit(u->raw[i].size(), reinterpret_cast<const unsigned char*>(u->raw[i].data()))
                .copy());
        ASSERT_EQ(apdu.tag(), TAG_CONT(1)) << i;  // an invoke
        Asn1Value id, linked;
        apdu.first_component(id);
        apdu.next_component(id, linked);
        long inv = -1, link = -1;
        ASSERT_TRUE(id.decode_int(inv));
        ASSERT_EQ(linked.tag(), TAG_CONT(0));
        ASSERT_TRUE(linked.decode_int(link));
        EXPECT_EQ(link, 5) << i;
        EXPECT_NE(inv, 5) << i;
        invoke_ids.insert(inv);
    }
    EXPECT_EQ(invoke_ids.size(), 3u);
    EXPECT_EQ(u->received.size(), 4u);  // the peer's codec takes all four
    delete u;
}

// The replies of one request are held back for the ones that follow them, but never
// past the scheduler's turn: linked replies whose final reply has not been given yet
// still reach the peer. An association that goes while it holds its output lets go of
// the hold.
TEST_F(MpaRawPeer, LinkedRepliesLeaveBeforeTheirFinalReplyIsGiven) {
    Request rq;
    rq.user_info = user_info_with(kGoodUnits);
    RawUser* u = associate(rq);
    ASSERT_TRUE(u);
    ASSERT_TRUE(u->send(request(MessType::GetReq, "linked"), 5));
    ASSERT_TRUE(dispatch_until([&] { return !host.requests.empty(); }));
    Message* req = host.take_request();
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(host.sap->send(reply_to(req, MessType::GetRes, true)));
    ASSERT_TRUE(dispatch_until([&] { return u->pdus == 2; }));
    ASSERT_TRUE(host.sap->send(reply_to(req, MessType::GetRes)));
    Message::delete_message(req);
    ASSERT_TRUE(dispatch_until([&] { return u->pdus == 3; }));
    ASSERT_EQ(u->received.size(), 3u);
    EXPECT_TRUE(static_cast<ResMess*>(u->received[1])->linked);
    EXPECT_FALSE(static_cast<ResMess*>(u->received[2])->linked);

    // A linked reply given and the peer gone before the rest.
    const int before = association_count();
    ASSERT_TRUE(u->send(request(MessType::GetReq, "linked"), 6));
    ASSERT_TRUE(dispatch_until([&] { return !host.requests.empty(); }));
    req = host.take_request();
    ASSERT_TRUE(host.sap->send(reply_to(req, MessType::GetRes, true)));
    delete u;
    ASSERT_TRUE(dispatch_until([&] { return association_count() < before; }));
    // The request's answer finds no association: dropped.
    host.sap->send(reply_to(req, MessType::GetRes));
    Message::delete_message(req);
}

// A reply given while the peer has other requests outstanding is held for theirs, but
// never past the scheduler's turn: it reaches the peer though the others are never
// answered, and replies given together arrive in the order given.
TEST_F(MpaRawPeer, RepliesHeldForOtherOutstandingRequestsStillLeave) {
    Request rq;
    rq.user_info = user_info_with(kGoodUnits);
    RawUser* u = associate(rq);
    ASSERT_TRUE(u);
    int id = 5;
    for (const char* name : {"one", "two", "three"})
        ASSERT_TRUE(u->send(request(MessType::GetReq, name), id++));
    ASSERT_TRUE(dispatch_until([&] { return host.requests.size() == 3; }));
    Message* first = host.take_request();
    Message* second = host.take_request();
    Message* third = host.take_request();
    ASSERT_TRUE(host.sap->send(reply_to(first, MessType::GetRes)));
    ASSERT_TRUE(dispatch_until([&] { return u->pdus == 1; }));
    ASSERT_TRUE(host.sap->send(reply_to(third, MessType::GetRes)));
    ASSERT_TRUE(host.sap->send(reply_to(second, MessType::GetRes)));
    ASSERT_TRUE(dispatch_until([&] { return u->pdus == 3; }));
    ASSERT_EQ(u->received.size(), 3u);
    EXPECT_EQ(u->received[0]->id, 5);  // the peer's own invoke ids
    EXPECT_EQ(u->received[1]->id, 7);
    EXPECT_EQ(u->received[2]->id, 6);
    for (Message* m : {first, second, third}) Message::delete_message(m);
    delete u;
}

TEST_F(MpaRawPeer, AReplyThatCannotBeEncodedReachesTheManagerAsProcessingFailure) {
    // Replies whose contents the codec refuses, linked and final: the manager gets a
    // processing failure in each one's place, under the identifiers it would have had.
    Request rq;
    rq.user_info = user_info_with(kGoodUnits);
    RawUser* u = associate(rq);
    ASSERT_TRUE(u);
    ASSERT_TRUE(u->send(request(MessType::GetReq, "unencodable"), 9));
    ASSERT_TRUE(dispatch_until([&] { return !host.requests.empty(); }));
    Message* req = host.take_request();
    Asn1Value primitive;
    primitive.encode_int(TAG_INT, 1);
    Message* linked = reply_to(req, MessType::ProcessFailure, true);  // without its error
    ASSERT_FALSE(static_cast<ProcessFailure*>(linked)->spec_err_info);
    ASSERT_TRUE(host.sap->send(linked));
    Message* final_reply = reply_to(req, MessType::InvalidAttrVal);
    static_cast<InvalidAttrVal*>(final_reply)->attr = primitive;
    ASSERT_TRUE(host.sap->send(final_reply));
    Message::delete_message(req);
    ASSERT_TRUE(dispatch_until([&] { return u->received.size() == 2; }));
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Message* got = u->received[i];
        EXPECT_EQ(got->type(), MessType::ProcessFailure);
        EXPECT_EQ(got->id, 9);
        EXPECT_EQ(static_cast<const ResMess*>(got)->linked, i == 0);
        if (i == 0) {
            EXPECT_TRUE(static_cast<const ProcessFailure*>(got)->spec_err_info);
        }
    }
    delete u;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("VX_MPA_TEST_TRACE")) Debug::able("cmip_info", 1, Debug::ableizer, nullptr);
    if (argc > 1 && std::strcmp(argv[1], "--mpa-peer") == 0) return run_peer();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new HostEnv);
    return RUN_ALL_TESTS();
}
