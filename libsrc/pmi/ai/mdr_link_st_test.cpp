// The association to the metadata repository server against a scripted peer on
// loopback: the address query, invoke identifiers both ways, stray replies and the loss.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/select.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "ai_test_support.h"
#include "pmi/Cmip.h"
#include "pmi/MdrLink.h"
#include "pmi/Rose.h"
#include "pmi/Scheduler.h"

using namespace stacktest;
using namespace aitest;

namespace {

// The same attribute identifier the address query asks for. read_address takes the value of the
// first attribute in the reply and does not compare the identifier.
constexpr const char* kAddressAttr = "1.3.6.1.4.1.32473.2.2.2.10.7.1";

// One pass over the process's own descriptors and the link's; false once the deadline
// has passed.
bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    // The condition is tested before the clock, so one that came true during the last pass still
    // counts as met.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        dispatch_recursive(0);
        // Without a link mdr_dispatch_recursive throws, so it is called only while the state says
        // the link is up.
        if (vx_mdr_state.load()) {
            try {
                mdr_dispatch_recursive(0);
            } catch (ExceptionType* e) {
                // A loss noticed while dispatching may end in an exception. It is freed here and
                // the loop goes on, because the caller's condition, not the exception, decides the
                // outcome.
                delete e;
            }
        }
    }
    return true;
}

// The ROSE APDU kind (A1 invoke ...) and its invoke identifier.
struct Apdu {
    // The tag number without its class bits: A1 gives 1 (invoke), A2 gives 2 (result), A4 gives 4
    // (reject).
    int kind = 0;
    // Stays -1 when the APDU does not begin with an INTEGER.
    long invoke = -1;
    MessagePtr msg;
};

// Joins three parties: `app` sends the address query to `mis`, whose answer names the loopback
// port of the scripted repository in `f`, and the look-ups then travel through ti_mdrsap to that
// repository. What comes back to the look-up side is collected in `replies`.
class Link : public testing::Test {
  protected:
    void SetUp() override {
        app.set_peer(&mis);
        mis.request_cb = Callback(&Link::answer_query, this);
        // Ten seconds for a whole opening: init_mdr_ai sets one deadline that the address query
        // and the association share.
        setenv("VX_MDR_CONNECT_TIMEOUT", "10", 1);
    }
    void TearDown() override {
        // The link goes first, while the scripted peer in `f` still exists to see it end.
        cleanup_mdrsap();
        app.set_peer(nullptr);
        unsetenv("VX_MDR_CONNECT_TIMEOUT");
    }

    std::string address_text() const { return "{,,,127.0.0.1:" + std::to_string(f.port) + "}"; }

    // The scripted management information server: answers the address query.
    static void answer_query(void* self, void*) {
        auto* t = static_cast<Link*>(self);
        Message* m = nullptr;
        while (t->mis.receive_request(m) && m) {
            MessagePtr req(m);
            m = nullptr;
            t->queries.push_back(static_cast<GetReq&>(*req).attr_id_list ? "get" : "?");
            // The error reply also ends the wait in get_mdr_server_address, as it is not linked.
            // It leaves mdr_addr empty, and that is what makes init_mdr_ai return 0.
            MessagePtr r(Message::new_message(t->refuse_query ? MessType::NoSuchOI : MessType::GetRes));
            // The reply carries the query's id and its addresses swapped, so that it finds its way
            // back to the callback waiting for it.
            r->id = req->id;
            r->src = req->dst;
            r->dst = req->src;
            if (!t->refuse_query) {
                // Builds the nesting read_address walks down: a SET holding one SEQUENCE of
                // identifier and octet string.
                Asn1Value list, ava, id, v;
                list.start_construct(TAG_SET, 0);
                ava.start_construct(TAG_SEQ, 0);
                id.encode_oid(TAG_OID, Oid(kAddressAttr));
                std::string text = t->address_text();
                v.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(text.data()), text.size());
                ava.add_component(id);
                ava.add_component(v);
                list.add_component(ava);
                static_cast<GetRes&>(*r).attr_list = list;
            }
            // A successful send takes the message over. After a failed one `r` still owns it and
            // frees it.
            if (t->mis.send(r.get())) r.release();
        }
    }

    // The look-up side's replies, by id and type.
    static void on_reply(void* self, void* handle) {
        auto* t = static_cast<Link*>(self);
        Message* m = nullptr;
        // The SAP is looked up afresh on each turn because cleanup_mdrsap sets ti_mdrsap to null.
        while (ti_mdrsap && ti_mdrsap->receive_response(ResponseHandle(handle), m) && m) {
            t->replies.emplace_back(m->id, static_cast<int>(m->type()));
            Message::delete_message(m);
            m = nullptr;
        }
    }

    // Changes when a new association reaches the peer, so after a link is set up again received()
    // lists only what came over the new one.
    Server* server() { return f.sap->last; }

    // What the scripted peer received, as APDUs.
    std::vector<Apdu> received() {
        std::vector<Apdu> out;
        Server* s = server();
        if (!s) return out;
        std::lock_guard<std::mutex> l(s->m);
        for (Asn1Value& ud : s->kept) {
            Asn1Value item, apdu;
            P_UserDataType t = P_ARBITRARY;
            long ctx = 0;
            // User data without an APDU is left out, so the tests can count entries as ROSE
            // messages.
            if (!s->first_user_data(ud, item, t, ctx, apdu) || !apdu) continue;
            Apdu a;
            a.kind = static_cast<int>(apdu.tag().value);
            Asn1Value first;
            if (apdu.first_component(first) && first.tag() == TAG_INT) first.decode_int(a.invoke);
            Lookup lk;
            Message* m = nullptr;
            Asn1Value reject;
            // An APDU that does not decode is still listed, with `msg` null. Tests check `msg`
            // before they use it.
            if (CmipDecode(apdu, m, reject, lk, true)) a.msg.reset(m);
            out.push_back(std::move(a));
        }
        return out;
    }

    ActionReq* action() {
        auto* a = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
        a->oc.encode_oid(TAG_CONT(0), Oid("1.3.6.1.2.1.32473.0.3.1050"));
        a->oi.start_construct(TAG_CONT(4), 0);
        a->action_type.encode_oid(TAG_CONT(2), Oid("1.3.6.4.1.32473.1.1.2.7.12"));
        a->action_info.encode_oid(TAG_CONT(1), Oid("2.9.3.2.3.13"));
        // The id comes from the look-up SAP, so a SAP pair must exist. It does even after a failed
        // connection, since only cleanup_mdrsap and a new opening replace it.
        a->id = static_cast<int32_t>(ti_mdrsap->new_id());
        return a;
    }

    // The peer answers the request it got with invoke id `invoke`.
    void peer_answers(long invoke) {
        ActionRes r;
        r.id = static_cast<int32_t>(invoke);
        r.action_type.encode_oid(TAG_CONT(2), Oid("1.3.6.4.1.32473.1.1.2.7.12"));
        r.action_reply.encode_null(TAG_NULL);
        // The test thread enters the protocol stack directly here, so it takes the lock the link
        // code holds for its own calls.
        VXMutexLock l(stack_lock());
        ASSERT_TRUE(server()->send(&r, invoke));
    }

    int open() {
        int fd = init_mdr_ai(&app);
        return fd;
    }

    Fixture f;
    ApplMessageSAP app, mis;
    bool refuse_query = false;
    std::vector<std::string> queries;
    std::vector<std::pair<long, int>> replies;
};

TEST_F(Link, LookUpsGetConsecutiveInvokeIdsAndComeBackUnderTheirOwn) {
    int fd = open();
    ASSERT_GT(fd, 0);
    EXPECT_EQ(vx_mdr_state.load(), 1);
    EXPECT_TRUE(FD_ISSET(fd, &mdr_fd_mask));
    ASSERT_EQ(queries.size(), 1u);
    ASSERT_TRUE(server());
    ActionReq* a1 = action();
    ActionReq* a2 = action();
    // Copied now because a successful send gives the messages away.
    long id1 = a1->id, id2 = a2->id;
    a1->flags |= ReqMess::REPLY_NOW;
    a2->flags |= ReqMess::REPLY_NOW;
    ASSERT_TRUE(ti_mdrsap->send(a1, Callback(&Link::on_reply, this)));
    ASSERT_TRUE(ti_mdrsap->send(a2, Callback(&Link::on_reply, this)));
    ASSERT_TRUE(pump_until([&] { return received().size() == 2; }));
    auto got = received();
    EXPECT_EQ(got[0].kind, 1);
    // take_invoke_id counts up by one per association, so the two requests leave with neighbours
    // such as 0 and 1, whatever ids the look-up side gave them.
    EXPECT_EQ(got[1].invoke, got[0].invoke + 1);
    // Answered in the other order.
    peer_answers(got[1].invoke);
    peer_answers(got[0].invoke);
    ASSERT_TRUE(pump_until([&] { return replies.size() == 2; }));
    // Replies arrive in the order the peer answered, each under the look-up's own id rather than
    // the invoke id. 10 is the number of ActionRes.
    EXPECT_THAT(replies, testing::ElementsAre(std::make_pair(id2, 10), std::make_pair(id1, 10)));
}

TEST_F(Link, RepliesToThePeerAndStrayReplies) {
    ASSERT_GT(open(), 0);
    // A request of the peer reaches the look-up side; its linked reply leaves under a
    // fresh invoke id of this side, linked to the peer's.
    struct Answerer {
        static void run(void*, void*) {
            Message* m = nullptr;
            while (ti_mdrsap->receive_request(m) && m) {
                // The linked reply goes first, since the unlinked one is the final answer to the
                // request.
                for (bool linked : {true, false}) {
                    auto* r = static_cast<GetRes*>(Message::new_message(MessType::GetRes));
                    r->id = m->id;
                    r->linked = linked;
                    r->oc = static_cast<GetReq*>(m)->oc;
                    r->oi = static_cast<GetReq*>(m)->oi;
                    ti_mdrsap->send(r);
                }
                Message::delete_message(m);
                m = nullptr;
            }
        }
    };
    // Set only after open(), which creates a new SAP pair and would drop a callback set earlier.
    ti_mdrsap->request_cb = Callback(&Answerer::run, nullptr);
    {
        GetReq g;
        g.id = 77;
        g.oc.encode_oid(TAG_CONT(0), Oid("2.9.3.2.3.13"));
        g.oi.start_construct(TAG_CONT(4), 0);
        VXMutexLock l(stack_lock());
        ASSERT_TRUE(server()->send(&g, 77));
    }
    ASSERT_TRUE(pump_until([&] { return received().size() == 2; }));
    auto got = received();
    EXPECT_EQ(got[0].kind, 1) << "the linked reply is an invocation";
    // No request has gone out on this association yet, so the counter is at its start. The peer's
    // 77 travels inside as the linked id and comes back as the decoded message's id.
    EXPECT_EQ(got[0].invoke, 0) << "under this side's next invoke id";
    ASSERT_TRUE(got[0].msg);
    EXPECT_EQ(got[0].msg->id, 77);
    EXPECT_EQ(got[1].kind, 2);
    EXPECT_EQ(got[1].invoke, 77);

    // Replies that answer nothing: a ProcessFailure is dropped, anything else rejected.
    {
        VXMutexLock l(stack_lock());
        MessagePtr pf(Message::new_message(MessType::ProcessFailure));
        pf->id = 998;
        Asn1Value id, null, info;
        id.encode_oid(TAG_OID, Oid("2.9.3.2.5.1"));
        null.encode_null(TAG_NULL);
        info.start_construct(TAG_SEQ, 0);
        info.add_component(id);
        info.add_component(null);
        auto& failure = static_cast<ProcessFailure&>(*pf);
        failure.spec_err_info = info;
        failure.oc.encode_oid(TAG_CONT(0), Oid("2.9.3.2.3.13"));
        failure.oi.start_construct(TAG_CONT(4), 0);
        // Sent before the stray result on purpose: if it were answered, the third APDU would carry
        // 998 instead of 999.
        ASSERT_TRUE(server()->send(pf.get(), 998));
        ActionRes r;
        r.id = 999;
        r.action_type.encode_oid(TAG_CONT(2), Oid("1.3.6.4.1.32473.1.1.2.7.12"));
        r.action_reply.encode_null(TAG_NULL);  // a result that names its operation
        ASSERT_TRUE(server()->send(&r, 999));
    }
    ASSERT_TRUE(pump_until([&] { return received().size() == 3; }));
    got = received();
    EXPECT_EQ(got[2].kind, 4) << "a reject";
    EXPECT_EQ(got[2].invoke, 999);
    ASSERT_TRUE(got[2].msg);
    EXPECT_EQ(got[2].msg->type(), MessType::UnexpRes);
}

TEST_F(Link, LossLeavesTheAssociationInStateTwo) {
    for (bool provider : {true, false}) {
        SCOPED_TRACE(provider ? "provider abort" : "aborted by the peer");
        int fd = open();
        ASSERT_GT(fd, 0);
        A_MDR_Association* a = mdr_association;
        ASSERT_TRUE(a);
        // Shutting down both directions ends the stream without any abort from the peer, so the
        // loss has to be noticed on the connection itself.
        if (provider) {
            // The connection breaks under the association.
            shutdown(fd, SHUT_RDWR);
        } else {
            VXMutexLock l(stack_lock());
            server()->a_abort_req(Asn1Value());
        }
        // `a` stays valid to read: lost() only changes its state, and the object is deleted by
        // cleanup or by the next request, neither of which happens while pumping.
        ASSERT_TRUE(pump_until([&] { return a->state == 2; }));
        EXPECT_EQ(vx_mdr_state.load(), 0);
        EXPECT_FALSE(FD_ISSET(fd, &mdr_fd_mask));
        EXPECT_EQ(mdr_association, a) << "the association stays";
        // A look-up now fails at once.
        bool refused = false;
        try {
            mdr_dispatch_recursive(1);
        } catch (ExceptionType* e) {
            refused = e->type() == ProcessFailXValue;
            delete e;
        }
        EXPECT_TRUE(refused) << "MDR Disconnected";
        cleanup_mdrsap();
    }
}

// A link that was up and is lost is set up again by the next look-up, which then goes out
// on the new association and gets its reply; the old association is gone.
TEST_F(Link, ALostLinkIsSetUpAgainByTheNextRequest) {
    for (bool provider : {true, false}) {
        SCOPED_TRACE(provider ? "provider abort" : "aborted by the peer");
        int fd = open();
        ASSERT_GT(fd, 0);
        // Setting the link up again deletes this association, so the pointer must not be followed
        // once the next request has been sent.
        A_MDR_Association* lost = mdr_association;
        Server* old_peer = server();
        if (provider) {
            shutdown(fd, SHUT_RDWR);
        } else {
            VXMutexLock l(stack_lock());
            old_peer->a_abort_req(Asn1Value());
        }
        ASSERT_TRUE(pump_until([&] { return lost->state == 2; }));
        ASSERT_EQ(vx_mdr_state.load(), 0);

        replies.clear();
        ActionReq* a = action();
        const long id = a->id;
        a->flags |= ReqMess::REPLY_NOW;
        ASSERT_TRUE(ti_mdrsap->send(a, Callback(&Link::on_reply, this)));
        // No pumping is needed in between: the send runs td_mdr_receive_request, which waits for
        // relink_if_lost to finish before it takes the request.
        EXPECT_EQ(vx_mdr_state.load(), 1) << "set up again before the request went out";
        EXPECT_NE(server(), old_peer) << "a new association reached the repository";
        EXPECT_NE(mdr_association, nullptr);
        ASSERT_TRUE(pump_until([&] { return received().size() == 1; }));
        peer_answers(received()[0].invoke);
        ASSERT_TRUE(pump_until([&] { return replies.size() == 1; }));
        EXPECT_THAT(replies, testing::ElementsAre(std::make_pair(id, static_cast<int>(MessType::ActionRes))));
        // connect_link reuses mdr_addr, which a loss does not clear.
        EXPECT_EQ(queries.size(), 1u) << "the address is not asked again";
        cleanup_mdrsap();
        // Emptied so that the second pass, which opens from scratch and queries once more, also
        // counts to one.
        queries.clear();
    }
}

TEST_F(Link, SetUpFailures) {
    refuse_query = true;
    EXPECT_EQ(open(), 0) << "the address query answered with an error";
    EXPECT_EQ(vx_mdr_state.load(), 0);
    refuse_query = false;
    f.sap->answer = Answer::refuse_plain;
    // A refusal puts the association in state 2, which ends the wait early. connect_link then
    // deletes it, hence the null pointer checked next.
    EXPECT_EQ(open(), 0) << "the association refused";
    EXPECT_EQ(mdr_association, nullptr);
    // No answer in time.
    f.sap->answer = Answer::silent;
    // The setting is read anew at every opening, so this shortens the wait on the silent peer to
    // 300 ms.
    setenv("VX_MDR_CONNECT_TIMEOUT", "0.3", 1);
    EXPECT_EQ(open(), 0);
    // Without a link, a look-up is answered at once.
    ASSERT_TRUE(ti_mdrsap);
    ActionReq* a = action();
    a->flags |= ReqMess::REPLY_NOW;
    ASSERT_TRUE(ti_mdrsap->send(a, Callback(&Link::on_reply, this)));
    ASSERT_TRUE(pump_until([&] { return replies.size() == 1; }));
    // The link never came up, so relink_if_lost makes no attempt. With no association left the
    // answer is DestUnreach; one that remained but was not up would give AssocReleased.
    EXPECT_EQ(replies[0].second, static_cast<int>(MessType::DestUnreach));
}

}  // namespace
