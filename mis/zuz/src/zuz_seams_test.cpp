// The ZUZ server's side of its connection to vx_mis, in process over a pair of
// application SAPs: the unlocking of its application object, what it does with each kind
// of request the connection brings, and which requests may name their requester.
#include "zuz_seams.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mis/ZuzEvents.h"
#include "pmi/DebugI18n.h"
#include "pmi/MessageSAP.h"
#include "pmi/PAddr.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"
#include "sieve_fixture.h"

DTErrorI18n zuz_error_msg("zuz_error_msg", 1, stderr, 0);

using namespace sieve_test;

namespace {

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

TEST(ZuzSeams, OnlyRequestsFromTheServersAddressNameTheirRequester) {
    auto paddr = [](unsigned long ip, unsigned short port) {
        DataUnit out, psel, ssel;
        make_up_paddr(out, psel, ssel, &ip, &port);
        return out;
    };
    const unsigned long mis_ip = htonl(0x7f000001), other_ip = htonl(0x7f000002);
    struct Row {
        const char* what;
        DataUnit src;
        bool trusted;
    };
    const Row rows[] = {
        {"the server", paddr(mis_ip, 5555), true},
        {"another port", paddr(mis_ip, 5556), false},
        {"another host", paddr(other_ip, 5555), false},
        {"no source", DataUnit(), false},
        {"not an address", DataUnit("\x01\x02\x03"), false},
    };
    MessagePtr get(Message::new_message(MessType::GetReq));
    zuz_set_mis_address(0, 0);
    get->src = Address(Address::PRIM, 2, rows[0].src);
    EXPECT_FALSE(zuz_request_from_mis(get.get())) << "before the address is known";
    zuz_set_mis_address(mis_ip, 5555);
    for (const Row& r : rows) {
        get->src = Address(Address::PRIM, 2, r.src);
        EXPECT_EQ(zuz_request_from_mis(get.get()), r.trusted) << r.what;
    }
    EXPECT_FALSE(zuz_request_from_mis(nullptr));
    zuz_set_mis_address(0, 0);
}

}  // namespace
