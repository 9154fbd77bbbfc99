// The ZUZ server's side of its connection to vx_mis, in process over a pair of
// application SAPs: the unlocking of its application object, what it does with each kind
// of request the connection brings, and which associations prove they come from it.
#include "zuz_seams.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ace/RelaySecret.h"
#include "Mpa.h"
#include "mis/ZuzVxm.h"
#include "pmi/DebugI18n.h"
#include "pmi/MessageSAP.h"
#include "pmi/PAddr.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"
#include "sieve_fixture.h"

DTErrorI18n zuz_error_msg("zuz_error_msg", 1, stderr, 0);

using namespace sieve_test;

namespace {

std::string zuztest_slurp(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string hex(const Asn1Value& v) {
    DataUnit d = v;
    std::string out;
    for (unsigned long i = 0; i < d.size(); ++i) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", d[i]);
        out += h;
    }
    return out;
}

// The server's end (`zuz`) linked with a scripted vx_mis end (`mis`), which answers the
// requests it gets with `answer` (nothing when it gives null) and keeps the replies to
// what it sent.
struct Link {
    ApplMessageSAP zuz, mis;
    std::function<MessagePtr(const Message&)> answer;
    std::vector<MessagePtr> requests, replies;
    Link() {
        zuz.set_peer(&mis);
        mis.request_cb = Callback(&Link::serve, this);
    }
    ~Link() { zuz.set_peer(nullptr); }
    static void serve(void* self, void*) {
        auto* l = static_cast<Link*>(self);
        Message* m = nullptr;
        while (l->mis.receive_request(m) && m) {
            MessagePtr r = l->answer ? l->answer(*m) : MessagePtr();
            l->requests.emplace_back(m);
            if (r && l->mis.send(r.get())) r.release();
        }
    }
    static void reply(void* self, void* handle) {
        auto* l = static_cast<Link*>(self);
        Message* m = nullptr;
        while (l->mis.receive_response(handle, m) && m) l->replies.emplace_back(m);
    }
    // Sends from the vx_mis end; a confirmed request's replies are kept.
    void send(Message* m, bool confirmed) {
        static_cast<ReqMess*>(m)->mode = confirmed ? CONFIRMED : UNCONFIRMED;
        m->id = static_cast<int32_t>(mis.new_id());
        bool ok = confirmed ? mis.send(m, Callback(&Link::reply, this)) : mis.send(m);
        if (!ok) Message::delete_message(m);
    }
    void settle() {
        for (int i = 0; i < 20; ++i) dispatch_recursive(0);
    }
};

MessagePtr reply_of(MessType t, const Message& request) {
    MessagePtr r(Message::new_message(t));
    r->id = request.id;
    return r;
}

TEST(ZuzSeams, UnlockingTheApplicationObject) {
    struct Row {
        const char* what;
        MessType answer;  // TimedOut: no answer
        bool ok;
        const char* why;
    };
    const Row rows[] = {
        {"set result", MessType::SetRes, true, ""},
        {"processing failure", MessType::ProcessFailure, false, "the unlocking of the application object answered"},
        {"no answer", MessType::TimedOut, false, "Timeout"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Link l;
        l.answer = [&](const Message& m) {
            return r.answer == MessType::TimedOut ? MessagePtr() : reply_of(r.answer, m);
        };
        std::string why;
        PMIException frame;
        EXPECT_EQ(zuz_unlock_application(&l.zuz, 17, why, 0.3), r.ok) << why;
        EXPECT_NE(why.find(r.why), std::string::npos) << why;
        ASSERT_EQ(l.requests.size(), 1u);
        auto& set = static_cast<SetReq&>(*l.requests[0]);
        ASSERT_EQ(set.type(), MessType::SetReq);
        EXPECT_EQ(set.mode, CONFIRMED);
        EXPECT_EQ(hex(set.oc), "8005590304032a");  // actualClass
        // localDistinguishedName { subsystemId "VX-MIS", vxApplicationID 17 }
        EXPECT_EQ(hex(set.oi),
                  "a42a3111300f0605590305070b190656582d4d4953"
                  "31153013060e2b0601040181fd59020202010701020111");
        // administrativeState replaced by unlocked; the discriminator is left alone
        EXPECT_EQ(hex(set.mod_list), "ac0c300a8005590302071f0a0101");
    }
}

TEST(ZuzSeams, EachKindOfRequestOnTheConnection) {
    define_event_attributes();
    struct Row {
        const char* what;
        MessType type;
        bool confirmed;
        int sieved;
        std::vector<MessType> replies;
    };
    const Row rows[] = {
        {"event report", MessType::EventReq, false, 1, {}},
        {"confirmed event report", MessType::EventReq, true, 1, {MessType::EventRes}},
        {"confirmed get", MessType::GetReq, true, 0, {MessType::ProcessFailure}},
        {"unconfirmed set", MessType::SetReq, false, 0, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Probe all(and_of({}));
        Link l;
        l.zuz.request_cb = Callback(&zuz_receive_raw_events, &l.zuz);
        Message* m = r.type == MessType::EventReq ? event(kClassA, kTestNotif) : Message::new_message(r.type);
        l.send(m, r.confirmed);
        int32_t id = m->id;
        l.settle();
        EXPECT_EQ(all.delivered, r.sieved);
        ASSERT_EQ(l.replies.size(), r.replies.size());
        for (size_t i = 0; i < r.replies.size(); ++i) {
            EXPECT_EQ(l.replies[i]->type(), r.replies[i]);
            EXPECT_EQ(l.replies[i]->id, id);
        }
        Message* left = nullptr;
        EXPECT_FALSE(l.zuz.receive_request(left));  // nothing stays queued
    }
}

// Only the relay's exchange under this installation's secret proves an association;
// every other one is reported with its peer's address, never with what it sent, and the
// reports of many come at most one a second. Requests name their requester only over a
// proven association that is still there (none here).
TEST(ZuzSeams, OnlyTheRelaysExchangeProvesAnAssociation) {
    char tmpl[] = "/tmp/vx_zuz_seams_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    const std::string dir = tmpl, path = dir + "/secret";
    auto paddr = [](unsigned long ip, unsigned short port) {
        DataUnit out, psel, ssel;
        make_up_paddr(out, psel, ssel, &ip, &port);
        return out;
    };
    const DataUnit from = paddr(htonl(0x7f000002), 40001);
    std::string why;
    RelaySecret secret, other;
    ASSERT_TRUE(secret.load_or_make(path, why)) << why;
    ASSERT_TRUE(other.load_or_make(dir + "/other", why)) << why;
    const std::string file = zuztest_slurp(path);
    const std::string secret_hex = file.substr(file.find('\n') + 1, 64);

    // The relay's side of one exchange with `relay`, against the server's hooks.
    auto exchange = [&](const RelaySecret& relay, bool challenge, bool& answered) {
        RelaySecret::Nonce nonce;
        Asn1Value ch, answer, confirm;
        if (challenge) {
            EXPECT_TRUE(relay.challenge(nonce, ch));
        }
        std::string expect;
        answered = zuz_relay_challenge(ch, from, answer, expect);
        if (!answered) return false;
        // A relay with another secret cannot check the answer; it confirms with its own digest.
        if (!relay.check_answer(nonce, answer, mpa_listen_port(), confirm)) {
            RelaySecret::Digest own;
            Asn1Value own_answer;
            relay.answer(ch, mpa_listen_port(), own_answer, own);
            confirm.encode_bits(TAG_CONT(1), own.data(), 256);
        }
        return zuz_relay_confirmed(expect, confirm, from);
    };

    testing::internal::CaptureStderr();
    zuz_trust_relay_secret(dir + "/missing");
    bool answered = true;
    EXPECT_FALSE(exchange(secret, true, answered)) << "without a secret file";
    EXPECT_FALSE(answered);

    zuz_trust_relay_secret(path);
    struct Row {
        const char* what;
        const RelaySecret& relay;
        bool challenge, answered, proven;
    } rows[] = {
        {"the relay with this secret", secret, true, true, true},
        {"another installation's secret", other, true, true, false},
        {"no challenge", secret, false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(exchange(r.relay, r.challenge, answered), r.proven);
        EXPECT_EQ(answered, r.answered);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(dir + "/missing"), std::string::npos) << said;
    // Three associations failed within a second: the file's line and one report, naming
    // the peer, never the secret.
    EXPECT_NE(said.find("from 127.0.0.2:40001"), std::string::npos) << said;
    EXPECT_LE(std::count(said.begin(), said.end(), '\n'), 2) << said;
    EXPECT_EQ(said.find(secret_hex), std::string::npos);
    MessagePtr get(Message::new_message(MessType::GetReq));
    get->src = Address(Address::PRIM, 2, from);
    EXPECT_FALSE(zuz_request_from_mis(get.get())) << "no such association";
    EXPECT_FALSE(zuz_request_from_mis(nullptr));

    // A renewal counts from the next association on; the secret before proves nothing
    // then; a file opened to others since is refused.
    uint64_t generation = 0;
    ASSERT_TRUE(RelaySecret::renew(path, generation, why)) << why;
    RelaySecret renewed;
    ASSERT_TRUE(renewed.load(path, why)) << why;
    testing::internal::CaptureStderr();
    struct Step {
        const char* what;
        const RelaySecret& relay;
        mode_t mode;
        bool answered, proven;
    } steps[] = {
        {"the renewed secret", renewed, 0600, true, true},
        {"the secret before the renewal", secret, 0600, true, false},
        {"the renewed secret, the file open to others", renewed, 0644, false, false},
        {"the renewed secret, the file private again", renewed, 0600, true, true},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        ASSERT_EQ(::chmod(path.c_str(), st.mode), 0);
        EXPECT_EQ(exchange(st.relay, true, answered), st.proven);
        EXPECT_EQ(answered, st.answered);
    }
    const std::string later = testing::internal::GetCapturedStderr();
    EXPECT_NE(later.find("mode 0644"), std::string::npos) << later;
    EXPECT_EQ(later.find(file.substr(file.find('\n') + 1, 64)), std::string::npos);
    std::filesystem::remove_all(dir);
}

}  // namespace
