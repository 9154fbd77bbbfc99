// The application's association to the server against a scripted server on loopback:
// the set-up's outcomes (acceptance, refusals, a peer that knows no envelope, silence,
// abort), the messages both ways, and the loss.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pmi/AiClient.h"
#include "pmi/AiEnvelope.h"
#include "pmi/Cmip.h"
#include "pmi/HostAddr.h"
#include "pmi/LoginServer.h"
#include "pmi/PAddr.h"
#include "pmi/Presentation.h"
#include "pmi/Rose.h"
#include "ai_test_support.h"
#include "vx_test_port.h"

using namespace stacktest;
using namespace aitest;

namespace {

TEST(AiClientTest, SetUpOutcomes) {
    struct Case {
        const char* what;
        Answer answer;
        long code;
        std::optional<std::string> text;
        unsigned want_error;
        std::string want_text;
        AiOutcome outcome;
    } cases[] = {
        {"accepted", Answer::accept, 0, {}, 0, "", AiOutcome::accepted},
        {"a CMIS port echoes the request", Answer::echo, 0, {}, 13,
         "Could not parse connection reply", AiOutcome::failed},
        {"refused with a text", Answer::refuse, 19, "Invalid password on the MIS host", 19,
         "Invalid password on the MIS host", AiOutcome::refused},
        {"refused, the table's text", Answer::refuse, 22, {}, 22,
         "User does not have connection privilege", AiOutcome::refused},
        {"refused for the moment", Answer::refuse_transient, 0, {}, 15,
         "Could not get login information from vx_login", AiOutcome::refused},
        {"refused without a reason", Answer::refuse_plain, 0, {}, 13,
         "Could not parse connection reply", AiOutcome::refused},
        // Said as such (its text naming the server's port and the bound, below), however
        // long after the bound the wait ends.
        {"no answer in time", Answer::silent, 0, {}, 1, "", AiOutcome::no_answer},
        {"aborted", Answer::abort, 0, {}, 1, "", AiOutcome::failed},
    };
    Fixture f;
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        f.sap->answer = k.answer;
        f.sap->refuse_code = k.code;
        f.sap->refuse_text = k.text;
        ApplMessageSAP app;
        AiLoginParams login;
        login.real_user = "alice";
        login.effective_user = "bob";
        login.time_limit_ms = k.answer == Answer::silent ? 300 : 10000;
        AiConnection c;
        int d = init_ai(DataUnit("vx_login"), f.server(f.port), &app, login, c);
        int tag = 0;
        if (k.want_error == 0) {
            EXPECT_GT(d, 0);
            EXPECT_EQ(c.error, 0u) << c.error_text;
            EXPECT_EQ(c.tag, 7);
            EXPECT_EQ(c.platform_objname, "/systemId=name:\"hostA\"");
            EXPECT_EQ(c.ticket, "");
            EXPECT_EQ(c.super_user, 1);
            EXPECT_TRUE(get_assoc_tag(&tag));
            EXPECT_EQ(tag, 7);
        } else {
            EXPECT_EQ(d, 0);
            EXPECT_EQ(c.error, k.want_error);
            if (!k.want_text.empty()) {
                EXPECT_EQ(c.error_text, k.want_text);
            }
            EXPECT_FALSE(get_assoc_tag(&tag));
            EXPECT_FALSE(ai_connected());
        }
        EXPECT_EQ(c.outcome, k.outcome);
        if (k.outcome == AiOutcome::no_answer)
            EXPECT_NE(c.error_text.find(", port " + std::to_string(f.port) + ", within 0.3 seconds"), std::string::npos)
                << c.error_text;
        // What the server was sent: the login and the application, as the envelope says.
        ASSERT_TRUE(f.sap->last);
        AiLogin l;
        AiRequest r;
        std::string ui = f.sap->last->last_ui;
        Asn1Value v(DataUnit(ui.size(), reinterpret_cast<unsigned char*>(ui.data())));
        ASSERT_EQ(ai_read_request_ui(v, l, r), AiParse::ok);
        EXPECT_EQ(l.login_user, "alice");
        EXPECT_EQ(l.cookie, "");
        EXPECT_EQ(r.application_type, "vx_login");
        EXPECT_EQ(r.real_user, "alice");
        EXPECT_EQ(r.effective_user, "bob");
        delete_aa();
    }
}

TEST(AiClientTest, NoServerIsATransportFailure) {
    Fixture f;
    // Nothing listens there: a port below the kernel's range for ports it picks, which no
    // other test process is handed meanwhile.
    const unsigned short closed = vxtest::free_port();
    ASSERT_NE(closed, 0);
    ApplMessageSAP app;
    AiLoginParams login;
    login.time_limit_ms = 5000;
    AiConnection c;
    EXPECT_EQ(init_ai(DataUnit("vx_login"), f.server(closed), &app, login, c), 0);
    EXPECT_EQ(c.error, 1u);
    EXPECT_FALSE(ai_connected());
}

struct Seen {
    std::vector<MessagePtr> replies;
    int disconnects = 0;
    MessageSAP* disconnected_sap = nullptr;
    ApplMessageSAP* app = nullptr;
};

void on_reply(void* ctx, void* handle) {
    auto* s = static_cast<Seen*>(ctx);
    Message* m = nullptr;
    while (s->app->receive_response(ResponseHandle(handle), m) && m) s->replies.emplace_back(m);
}

void on_disconnect(void* ctx, void* sap) {
    auto* s = static_cast<Seen*>(ctx);
    ++s->disconnects;
    s->disconnected_sap = static_cast<MessageSAP*>(sap);
}

MessType lookup_get(void*, void*, Lookup*) {
    return MessType::GetReq;
}

// An application associated with the scripted server, its replies and disconnects seen.
struct Connected {
    Fixture f;
    Seen seen;
    ApplMessageSAP app;
    AiConnection c;
    Server* srv = nullptr;
    bool open() {
        seen.app = &app;
        app.detach_cb = Callback(on_disconnect, &seen);
        AiLoginParams login;
        if (init_ai(DataUnit("vx_login"), f.server(f.port), &app, login, c) <= 0) return false;
        srv = f.sap->last;
        return srv != nullptr;
    }
    // An M-GET of the application under its id `id`.
    bool send_get(int32_t id) {
        auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
        g->id = id;
        g->oc = Asn1Value(DataUnit("\x80\x03\x2A\x03\x04"));
        g->oi = Asn1Value(DataUnit("\xA2\x0D\x31\x0B\x30\x09\x06\x03\x55\x04\x03\x13\x02\x6E\x65"));
        return app.send(g, Callback(on_reply, &seen));
    }
    // The i-th message the server was sent, as the server reads it; null when it is not
    // there or does not read.
    MessagePtr received(size_t i) {
        if (!dispatch_until([&] { return srv->kept.size() > i; })) return MessagePtr();
        Asn1Value item, apdu, reject;
        P_UserDataType t = P_ARBITRARY;
        long ctx = 0;
        Message* got = nullptr;
        Lookup lk(lookup_get, nullptr);
        if (!srv->first_user_data(srv->kept[i], item, t, ctx, apdu) ||
            !CmipDecode(apdu, got, reject, lk, false))
            return MessagePtr();
        return MessagePtr(got);
    }
};

TEST(AiClientTest, MessagesBothWaysThenLoss) {
    Connected k;
    ASSERT_TRUE(k.open()) << k.c.error_text;
    Seen& seen = k.seen;
    ApplMessageSAP& app = k.app;
    Server* srv = k.srv;

    // A request of the application reaches the server under the association's own
    // invoke id; the reply comes back under the application's.
    ASSERT_TRUE(k.send_get(500));
    MessagePtr req = k.received(0);
    ASSERT_TRUE(req);
    ASSERT_EQ(req->type(), MessType::GetReq);
    EXPECT_NE(req->id, 500);  // the association numbers what it sends
    MessagePtr res(Message::new_message(MessType::GetRes));
    res->id = req->id;
    ASSERT_TRUE(srv->send(res.get(), req->id));
    ASSERT_TRUE(dispatch_until([&] { return seen.replies.size() == 1; }));
    EXPECT_EQ(seen.replies[0]->type(), MessType::GetRes);
    EXPECT_EQ(seen.replies[0]->id, 500);

    // An event report of the server reaches the application's SAP as a request.
    MessagePtr ev(Message::new_message(MessType::EventReq));
    static_cast<ReqMess*>(ev.get())->mode = UNCONFIRMED;
    static_cast<EventReq*>(ev.get())->oc = Asn1Value(DataUnit("\x80\x03\x2A\x03\x04"));
    static_cast<EventReq*>(ev.get())->oi =
        Asn1Value(DataUnit("\xA2\x0D\x31\x0B\x30\x09\x06\x03\x55\x04\x03\x13\x02\x6E\x65"));
    static_cast<EventReq*>(ev.get())->event_type = Asn1Value(DataUnit("\x86\x02\x2A\x03"));
    ASSERT_TRUE(srv->send(ev.get(), 9));
    Message* in = nullptr;
    ASSERT_TRUE(dispatch_until([&] { return app.receive_request(in) && in; }));
    MessagePtr event(in);
    EXPECT_EQ(event->type(), MessType::EventReq);

    // The server goes: the outstanding request is answered, the disconnect callback runs
    // once with the application's SAP, and the tag is gone.
    ASSERT_TRUE(k.send_get(501));
    ASSERT_TRUE(dispatch_until([&] { return srv->kept.size() == 2; }));
    ASSERT_TRUE(srv->a_abort_req(Asn1Value()));
    ASSERT_TRUE(dispatch_until([&] { return seen.disconnects == 1 && seen.replies.size() == 2; }));
    EXPECT_EQ(seen.disconnected_sap, &app);
    EXPECT_EQ(seen.replies[1]->type(), MessType::AssocReleased);
    EXPECT_EQ(seen.replies[1]->id, 501);
    EXPECT_FALSE(app.detach_cb.handler);
    int tag = 0;
    EXPECT_FALSE(get_assoc_tag(&tag));
    dispatch_until([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(seen.disconnects, 1);
}

// A reply the stack cannot read (a result, an error or a linked reply whose contents do
// not decode) still names the request it answers: that request ends at once with the
// stack's answer for a reply it could not read, under the application's id, instead of
// waiting for its time-out; the server is told with a reject, and the association stays.
// A relay in between passes that answer on as a reject, which ends the request alike.
TEST(AiClientTest, AnUnreadableReplyEndsItsRequestAtOnce) {
    Connected conn;
    ASSERT_TRUE(conn.open()) << conn.c.error_text;
    Seen& seen = conn.seen;
    Server* srv = conn.srv;
    auto integer = [](const Asn1Tag& t, long v) {
        Asn1Value i;
        i.encode_int(t, v);
        return i;
    };
    auto of = [](const Asn1Tag& tag, const std::vector<Asn1Value>& comps) {
        Asn1Value v;
        v.start_construct(tag, 0);
        for (const Asn1Value& c : comps) v.add_component(c);
        return v;
    };
    Asn1Value null;
    null.encode_null(TAG_NULL);
    // Each APDU for the request's invoke id; a null stands where the operation's code or
    // the error's code belongs.
    struct Case {
        const char* what;
        std::function<Asn1Value(long)> apdu;
    } cases[] = {
        {"a result",
         [&](long id) {
             return of(TAG_CONT(2), {integer(TAG_INT, id), of(TAG_SEQ, {null})});
         }},
        {"an error",
         [&](long id) {
             return of(TAG_CONT(3), {integer(TAG_INT, id), null});
         }},
        {"a linked reply",
         [&](long id) {
             return of(TAG_CONT(1), {integer(TAG_INT, 77), integer(TAG_CONT(0), id), null});
         }},
        // What a relay passes on when its own association ended a request so: the
        // reject of a mistyped result, under the request's invoke id.
        {"a relay's reject of a mistyped result",
         [&](long id) {
             MessagePtr m(Message::new_message(MessType::MistypedRes));
             m->id = static_cast<int32_t>(id);
             Asn1Value a;
             Message* complaint = nullptr;
             EXPECT_TRUE(CmipEncode(id, m.get(), a, complaint));
             Message::delete_message(complaint);
             return a;
         }},
    };
    int32_t app_id = 600;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        size_t before = srv->kept.size();
        ASSERT_TRUE(conn.send_get(++app_id));
        MessagePtr req = conn.received(before);
        ASSERT_TRUE(req);
        Asn1Value bad = k.apdu(req->id), ud;
        ASSERT_TRUE(srv->init_user_data(ud) && srv->add_user_data(ud, P_SINGLE_ASN1, 1, bad) &&
                    srv->p_data_req(ud));
        size_t replies = seen.replies.size();
        // Well inside the association's own time-out of a request (a minute).
        ASSERT_TRUE(dispatch_until([&] { return seen.replies.size() == replies + 1; },
                                   std::chrono::seconds(20)));
        EXPECT_EQ(seen.replies.back()->type(), MessType::MistypedRes);
        EXPECT_EQ(seen.replies.back()->id, app_id);
        // The server hears of an APDU it sent that could not be read: a reject comes back.
        if (bad.tag() != TAG_CONT(4))
            EXPECT_TRUE(dispatch_until([&] { return srv->kept.size() == before + 2; }));
    }
    EXPECT_EQ(seen.disconnects, 0);
    EXPECT_TRUE(ai_connected());
}

}  // namespace

