// Requests the server sends itself over a real association: this process is the
// server, with a CMIS port of its own (libvxmpa) whose requests go to a peer process on
// loopback; the peer (this program started again with --mpa-peer) answers by the marker
// in each request's instance: "linked:N" gives N linked replies and the final one, "slow"
// is held (no answer until told), anything else its result at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mis/ServReq.h"
#include "mpa_peer_host.h"

namespace {

// Started again as the peer: serve until standard input closes. This runs before main,
// so that the test program needs no main of its own.
struct PeerEntry {
    PeerEntry() {
        FILE* f = std::fopen("/proc/self/cmdline", "rb");
        if (!f) return;
        char buf[256] = {};
        size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        size_t first = std::strlen(buf);
        if (first + 1 < n && std::strcmp(buf + first + 1, "--mpa-peer") == 0)
            _exit(mpatest::run_peer());
    }
} peer_entry;

// The server's connection as the server gives it: every request goes to the peer's
// address through the server's CMIS port; replies come back on the port's pending
// entries.
class PeerSap : public MessageSAP {
  public:
    PeerSap(MessageSAP& port, const Address& peer) : port_(port), peer_(peer) {}
    bool send(Message* m, long block) override {
        m->dst = peer_.copy();
        return port_.send(m, block);
    }
    bool send(Message* m, const Callback& cb, long block) override {
        m->dst = peer_.copy();
        return port_.send(m, cb, block);
    }
    bool receive_request(Message*&) override { return false; }
    bool receive_response(ResponseHandle h, Message*& m) override {
        return port_.receive_response(h, m);
    }
    void cancel_callback(long id) override { port_.cancel_callback(id); }
    void cancel_callback(const Callback& cb) override { port_.cancel_callback(cb); }

  private:
    MessageSAP& port_;
    Address peer_;
};

struct Seen {
    std::vector<std::string> got;
    bool ended = false;
    static void cb(void* me, void* arg) {
        auto* s = static_cast<Seen*>(me);
        auto* m = static_cast<Message*>(arg);
        if (!m) {
            s->got.push_back("null");
            s->ended = true;
            return;
        }
        auto* r = dynamic_cast<ResMess*>(m);
        s->got.push_back(std::to_string(static_cast<int>(m->type())) + (r && r->linked ? "L" : ""));
        s->ended = !(r && r->linked);
        Message::delete_message(m);
    }
    Callback callback() { return Callback(&Seen::cb, this); }
    std::string str() const {
        std::string s;
        for (const std::string& g : got) s += (s.empty() ? "" : " ") + g;
        return s;
    }
};

class ServerReqLoopbackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VX_MPA_LISTEN_ADDRESS", "127.0.0.1", 0);
        vx_mis_state = 1;
        ASSERT_TRUE(peer.start());
        if (!port) {
            init_mpa(0, &port);
            ASSERT_NE(port, nullptr);
        }
        sap = std::make_unique<PeerSap>(*port, peer.addr);
        set_raw_sap(sap.get());
    }
    void TearDown() override {
        set_raw_sap(nullptr);
        peer.stop();
        EXPECT_EQ(Op_req::pending(), 0u);
    }
    // Sends a confirmed M-GET for the marker; its identifier.
    int32_t get(const std::string& marker, Seen& seen) {
        int32_t id = 0;
        EXPECT_TRUE(get_req(mpatest::oc_local(), mpatest::oi_marker(marker), Asn1Value(),
                            MessScope(), Asn1Value(), Asn1Value(), BEST_EFFORT, seen.callback(), id,
                            0, false));
        return id;
    }
    static MessageSAP* port;
    mpatest::Peer peer;
    std::unique_ptr<PeerSap> sap;
};
MessageSAP* ServerReqLoopbackTest::port = nullptr;

TEST_F(ServerReqLoopbackTest, LinkedRepliesThenTheFinalOne) {
    Seen seen, set_seen;
    int32_t id = get("linked:3", seen);
    ASSERT_TRUE(mpatest::dispatch_until([&] { return seen.ended; }));
    EXPECT_EQ(seen.str(), "8L 8L 8L 8");
    EXPECT_EQ(Op_req::find(id), nullptr);

    // A set and an unconfirmed delete: the first answered, the second leaves nothing.
    int32_t sid = 0, did = 0;
    ASSERT_TRUE(set_req(mpatest::oc_local(), mpatest::oi_marker("x"), Asn1Value(), MessScope(),
                        Asn1Value(), Asn1Value(), BEST_EFFORT, set_seen.callback(), sid, 0, false));
    ASSERT_TRUE(del_req(mpatest::oc_local(), mpatest::oi_marker("x"), MessScope(), Asn1Value(),
                        Asn1Value(), BEST_EFFORT, Callback(), did, 0, false));
    EXPECT_EQ(Op_req::pending(), 1u);
    ASSERT_TRUE(mpatest::dispatch_until([&] { return set_seen.ended; }));
    EXPECT_EQ(set_seen.str(), "9");
    ASSERT_TRUE(peer.wait_line("REQ type=5"));  // the delete reached the peer
}

TEST_F(ServerReqLoopbackTest, CancelledRequestDropsItsLateReply) {
    Seen seen;
    int32_t id = get("slow", seen);
    ASSERT_TRUE(peer.wait_line("HELD"));
    EXPECT_TRUE(Cancel_Op(id));
    uint64_t dropped = server_req_stats().dropped;
    ASSERT_TRUE(peer.command("answer"));
    ASSERT_TRUE(peer.wait_line("ANSWERED 1"));
    ASSERT_TRUE(mpatest::dispatch_until([&] { return server_req_stats().dropped == dropped + 1; }));
    EXPECT_TRUE(seen.got.empty());
}

// The peer goes away while a request waits: the request ends once, with the port's
// "association released" error, and nothing is left pending.
TEST_F(ServerReqLoopbackTest, LostAssociationEndsAWaitingRequest) {
    Seen seen;
    get("slow", seen);
    ASSERT_TRUE(peer.wait_line("HELD"));
    ASSERT_TRUE(peer.command("abort"));
    ASSERT_TRUE(mpatest::dispatch_until([&] { return seen.ended; }));
    mpatest::dispatch_for(std::chrono::milliseconds(50));  // nothing more comes
    EXPECT_EQ(seen.str(), "46");                           // association released, once
    EXPECT_EQ(Op_req::pending(), 0u);
}

}  // namespace
