// Requests the server sends itself, against a scripted stand-in for its connection:
// linked replies reach the caller in order and the pending entry ends with the final
// one; cancel, detach and refused sends end requests cleanly; access values.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mis/FdnCache.h"
#include "mis/OamAct.h"
#include "mis/OamAp.h"
#include "mis/OamMgmntAct.h"
#include "mis/OamNotif.h"
#include "mis/Pxact.h"
#include "mis/ServReq.h"
#include "mis/ZuzVxm.h"
#include "oam_fixture.h"
#include "pmi/Config.h"
#include "pmi/PMIException.h"

// This file's cases and helpers, apart from the other files built with it.
namespace servreq_test_cases {

namespace {

// The server's connection as tests see it: records every message taken, answers
// confirmed requests from a script of replies per request type when told to play, and
// refuses sends on demand (false, or a throw as when the peer is gone). Pending entries
// stay after their final reply, so a stray reply can still be pushed at the caller.
class ScriptSap : public MessageSAP {
  public:
    enum Mode { TAKE, REFUSE, GONE };
    struct Reply {
        MessType type;
        bool linked;
    };

    ~ScriptSap() override {
        for (auto& [id, p] : pending_)
            for (Message* m : p.queue) Message::delete_message(m);
    }

    bool send(Message* m, long) override { return take(m); }
    bool send(Message* m, const Callback& cb, long) override {
        int32_t id = m->id;
        MessType t = m->type();
        if (!take(m)) return false;
        Pending& p = pending_[id];
        p.cb = cb;
        auto s = script.find(t);
        if (s != script.end()) p.todo.assign(s->second.begin(), s->second.end());
        order_.push_back(id);
        return true;
    }
    bool receive_request(Message*&) override { return false; }
    bool receive_response(ResponseHandle h, Message*& m) override {
        for (auto& [id, p] : pending_) {
            if (&p != h || p.queue.empty()) continue;
            m = p.queue.front();
            p.queue.pop_front();
            return true;
        }
        return false;
    }
    void cancel_callback(long) override {}
    void cancel_callback(const Callback&) override {}

    // Hands every scripted reply still owed to its request, in send order; each reply
    // posts the request's callback once, as the real connection does.
    void play() {
        for (int32_t id : order_) {
            Pending& p = pending_[id];
            while (!p.todo.empty()) {
                Reply r = p.todo.front();
                p.todo.pop_front();
                push(id, r.type, r.linked);
            }
        }
    }
    // One reply for request `id`, scripted or not.
    void push(int32_t id, MessType t, bool linked) {
        Pending& p = pending_[id];
        auto* r = static_cast<ResMess*>(Message::new_message(t));
        r->id = id;
        r->linked = linked;
        p.queue.push_back(r);
        post_callback(p.cb, &p);
    }
    size_t queued() const {
        size_t n = 0;
        for (const auto& [id, p] : pending_) n += p.queue.size();
        return n;
    }
    void detach() { detach_cb.exec(this); }

    template <class T>
    T* last() const {
        return sent.empty() ? nullptr : dynamic_cast<T*>(sent.back().get());
    }

    Mode mode = TAKE;
    std::map<MessType, std::vector<Reply>> script;
    std::vector<MessagePtr> sent;

  private:
    struct Pending {
        Callback cb;
        std::deque<Reply> todo;
        std::deque<Message*> queue;
    };
    bool take(Message* m) {
        if (mode == GONE) throw new NoSuchX("The service access point has no peer");
        if (mode == REFUSE) return false;
        sent.emplace_back(m);
        return true;
    }
    std::map<int32_t, Pending> pending_;
    std::vector<int32_t> order_;
};

// What a caller's reply callback saw: "<type>" or "<type>L" (linked) per reply, "null"
// for the end without reply.
struct Seen {
    std::vector<std::string> got;
    static void cb(void* me, void* arg) {
        auto* m = static_cast<Message*>(arg);
        std::string s = "null";
        if (m) {
            s = std::to_string(static_cast<int>(m->type()));
            if (auto* r = dynamic_cast<ResMess*>(m); r && r->linked) s += "L";
        }
        static_cast<Seen*>(me)->got.push_back(s);
        Message::delete_message(m);
    }
    Callback callback() { return Callback(&Seen::cb, this); }
    std::string str() const { return joined(got); }
};

Asn1Value octets(const char* text) {
    Asn1Value v;
    v.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(text), strlen(text));
    return v;
}

std::string octets_text(const Asn1Value& v) {
    if (!v) return "<empty>";
    DataUnit d;
    if (!v.decode_octets(d)) return "<not octets>";
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                       d.size());
}

Asn1Value oc_value() {
    Asn1Value v;
    v.encode_oid(TAG_CONT(0), Oid("2.9.3.2.3.13"));
    return v;
}

// The request kinds the tests send, through the builders with every argument.
enum Kind { GET, SET, CREATE, DEL, ACTION };
const char* kind_name(Kind k) {
    static const char* const names[] = {"get", "set", "create", "delete", "action"};
    return names[k];
}

bool send_kind(Kind k, const Callback& cb, int32_t& id, const Asn1Value& access = Asn1Value(),
               bool local = false) {
    Asn1Value oc = oc_value(), oi = OamTree::local_dn({"x"});
    switch (k) {
        case GET:
            return get_req(oc, oi, Asn1Value(), MessScope(), Asn1Value(), access, ATOMIC, cb, id, 0,
                           local);
        case SET:
            return set_req(oc, oi, Asn1Value(), MessScope(), Asn1Value(), access, ATOMIC, cb, id,
                           ReqMess::OVERRIDE_ATTR_CHECKS, local);
        case CREATE:
            return create_req(oc, oi, Asn1Value(), Asn1Value(), Asn1Value(), access, cb, id,
                              ReqMess::OVERRIDE_NB_PERMS, local);
        case DEL:
            return del_req(oc, oi, MessScope(), Asn1Value(), access, ATOMIC, cb, id, 0, local);
        case ACTION:
            return action_req(oc, oi, access, ATOMIC, MessScope(), Asn1Value(), Asn1Value(),
                              Asn1Value(), cb, id, 0x20, local, AddressClass::APP, 7);
    }
    return false;
}

class ServerReqTest : public ::testing::Test {
  protected:
    void SetUp() override {
        PMIException::top()->set(nullptr);
        set_raw_sap(&sap);
    }
    void TearDown() override {
        set_raw_sap(nullptr);
        drain();
        PMIException::top()->set(nullptr);
        EXPECT_EQ(Op_req::pending(), 0u);
    }
    ScriptSap sap;
    Seen seen;
};

TEST_F(ServerReqTest, LinkedRepliesReachTheCallerInOrderUntilTheFinalOne) {
    sap.script[MessType::GetReq] = {{MessType::GetRes, true},
                                    {MessType::GetRes, true},
                                    {MessType::GetRes, true},
                                    {MessType::GetRes, false}};
    int32_t id = 0;
    ASSERT_TRUE(send_kind(GET, seen.callback(), id));
    EXPECT_EQ(sap.last<GetReq>()->id, id);
    EXPECT_EQ(Op_req::pending(), 1u);
    sap.play();
    EXPECT_TRUE(seen.got.empty());  // replies are posted, never run inside the SAP's call
    drain();
    EXPECT_EQ(seen.str(), "8L 8L 8L 8");
    EXPECT_EQ(Op_req::find(id), nullptr);

    // A fifth reply under the same identifier is taken from the SAP and dropped.
    uint64_t dropped = server_req_stats().dropped;
    sap.push(id, MessType::GetRes, false);
    drain();
    EXPECT_EQ(seen.str(), "8L 8L 8L 8");
    EXPECT_EQ(sap.queued(), 0u);
    EXPECT_EQ(server_req_stats().dropped, dropped + 1);
}

TEST_F(ServerReqTest, AnErrorReplyEndsTheRequestAndAMissingReplyEndsItWithNull) {
    sap.script[MessType::SetReq] = {{MessType::SetRes, true}, {MessType::ProcessFailure, false}};
    int32_t a = 0, b = 0;
    Seen other;
    ASSERT_TRUE(send_kind(SET, seen.callback(), a));
    ASSERT_TRUE(send_kind(DEL, other.callback(), b));
    EXPECT_NE(a, b);
    sap.play();
    drain();
    EXPECT_EQ(seen.str(), "9L 24");
    // The SAP announces a reply for the delete that it then cannot hand out.
    Op_req::op_callback(reinterpret_cast<void*>(static_cast<intptr_t>(b)), nullptr);
    drain();
    EXPECT_EQ(other.str(), "null");
    EXPECT_EQ(Op_req::pending(), 0u);
}

TEST_F(ServerReqTest, CancelForgetsThePendingRequest) {
    sap.script[MessType::GetReq] = {{MessType::GetRes, true}, {MessType::GetRes, false}};
    int32_t id = 0;
    ASSERT_TRUE(send_kind(GET, seen.callback(), id));
    EXPECT_TRUE(Cancel_Op(id));
    EXPECT_FALSE(Cancel_Op(id));
    EXPECT_FALSE(Cancel_Op(id + 1000));
    sap.play();
    drain();
    EXPECT_TRUE(seen.got.empty());
    EXPECT_EQ(sap.queued(), 0u);  // the late replies were taken and released
}

// Set, create, delete and action without a callback function go out unconfirmed and keep
// nothing; a get is always confirmed, and the get form refuses a callback without one.
TEST_F(ServerReqTest, WithoutCallbackRequestsAreUnconfirmedAndKeepNoEntry) {
    for (Kind k : {SET, CREATE, DEL, ACTION}) {
        SCOPED_TRACE(kind_name(k));
        int32_t id = 0;
        ASSERT_TRUE(send_kind(k, Callback(), id));
        auto* m = dynamic_cast<ReqMess*>(sap.sent.back().get());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->mode, UNCONFIRMED);
        EXPECT_EQ(m->id, id);
        EXPECT_EQ(Op_req::pending(), 0u);
    }
    testing::internal::CaptureStderr();
    size_t before = sap.sent.size();
    int32_t id = -5;
    EXPECT_FALSE(send_get_req(oc_value(), Asn1Value(), Callback(), Asn1Value(), &id, MessScope(),
                              Asn1Value(), BEST_EFFORT, Asn1Value()));
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("oamsvc error: Sending UNCONFIRMED Get Request"), std::string::npos);
    EXPECT_EQ(sap.sent.size(), before);
    EXPECT_EQ(id, -5);
}

// Addresses, mode and flags of what each builder sends, confirmed.
TEST_F(ServerReqTest, BuildersFillTheRequestHeader) {
    struct Case {
        Kind kind;
        MessType type;
        int32_t dst_class, dst_tag;
        uint32_t flags;
    };
    const Case cases[] = {
        {GET, MessType::GetReq, Address::DEF, 0, 0},
        {SET, MessType::SetReq, Address::DEF, 0, ReqMess::OVERRIDE_ATTR_CHECKS},
        {CREATE, MessType::CreateReq, Address::DEF, 0, ReqMess::OVERRIDE_NB_PERMS},
        {DEL, MessType::DeleteReq, Address::DEF, 0, 0},
        {ACTION, MessType::ActionReq, Address::APP, 7, 0},  // the flags are not passed on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kind_name(c.kind));
        int32_t id = 0;
        ASSERT_TRUE(send_kind(c.kind, seen.callback(), id));
        auto* m = dynamic_cast<ReqMess*>(sap.sent.back().get());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->type(), c.type);
        EXPECT_EQ(m->mode, CONFIRMED);
        EXPECT_EQ(m->src.aclass, Address::PRIM);
        EXPECT_EQ(m->src.atag, 0);
        EXPECT_EQ(m->dst.aclass, c.dst_class);
        EXPECT_EQ(m->dst.atag, c.dst_tag);
        EXPECT_EQ(m->flags, c.flags);
        if (auto* s = dynamic_cast<ScopedReqMess*>(m)) {
            EXPECT_EQ(s->sync, c.type == MessType::SetReq ? ATOMIC : BEST_EFFORT);
        }
        EXPECT_TRUE(Cancel_Op(id));
    }
}

// Set, create and delete without an access value carry the server's own; traces never
// show an access value.
TEST_F(ServerReqTest, DefaultAccessValueAndHiddenTraces) {
    struct Case {
        Kind kind;
        const char* given;
        const char* sent;
    };
    const Case cases[] = {
        {SET, nullptr, "yzabzjhj"}, {CREATE, nullptr, "yzabzjhj"}, {DEL, nullptr, "yzabzjhj"},
        {GET, nullptr, "<empty>"},  {ACTION, nullptr, "<empty>"},  {SET, "mine", "mine"},
        {CREATE, "mine", "mine"},   {DEL, "mine", "mine"},         {GET, "mine", "mine"},
        {ACTION, "mine", "mine"},
    };
    auto access_of = [](Message* m) {
        if (auto* s = dynamic_cast<ScopedReqMess*>(m)) return s->access;
        if (auto* c = dynamic_cast<CreateReq*>(m)) return c->access;
        return Asn1Value();
    };
    oamsvc_info.able("oamsvc_info", 1, Debug::ableizer, nullptr);
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kind_name(c.kind)) + " " + (c.given ? c.given : "none"));
        int32_t id = 0;
        ASSERT_TRUE(send_kind(c.kind, Callback(), id, c.given ? octets(c.given) : Asn1Value()));
        Asn1Value a = access_of(sap.sent.back().get());
        EXPECT_EQ(octets_text(a), c.sent);
        if (a) {
            EXPECT_EQ(a.tag(), TAG_OCTSTR);
        }
    }
    std::string trace = testing::internal::GetCapturedStderr();
    oamsvc_info.able("oamsvc_info", 0, Debug::ableizer, nullptr);
    EXPECT_NE(trace.find("access: <hidden>"), std::string::npos);
    EXPECT_EQ(trace.find("yzabzjhj"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("mine"), std::string::npos) << trace;

    // The value is a setting.
    Installation::theInstallationObject.store("VX_SERVER_REQUEST_ACCESS", "site-key");
    int32_t id = 0;
    ASSERT_TRUE(send_kind(SET, Callback(), id));
    EXPECT_EQ(octets_text(access_of(sap.sent.back().get())), "site-key");
    Installation::theInstallationObject.store("VX_SERVER_REQUEST_ACCESS", nullptr);
}

// A refused hand-over releases the message, keeps no entry, leaves NoSuchX current and
// names the request kind in its diagnostic.
TEST_F(ServerReqTest, RefusedSendsNameTheRequestKind) {
    struct Case {
        Kind kind;
        bool confirmed;
        const char* text;
    };
    const Case cases[] = {
        {CREATE, true, "SEND_CREATE_REQ::Couldn't send request message"},
        {GET, true, "SEND_GET_REQ::Couldn't send request message"},
        {SET, false, "SEND_SET_REQ::Couldn't send unconfirmed request message"},
        {DEL, false, "SEND_DELETE_REQ::Couldn't send unconfirmed request message"},
        {ACTION, true, "SEND_ACTION_REQ::Couldn't send request message"},
    };
    for (ScriptSap::Mode mode : {ScriptSap::REFUSE, ScriptSap::GONE}) {
        sap.mode = mode;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind_name(c.kind)) + (mode == ScriptSap::GONE ? " gone" : ""));
            PMIException frame;
            int32_t id = 0;
            testing::internal::CaptureStderr();
            EXPECT_FALSE(send_kind(c.kind, c.confirmed ? seen.callback() : Callback(), id));
            std::string said = testing::internal::GetCapturedStderr();
            EXPECT_NE(said.find(c.text), std::string::npos) << said;
            EXPECT_EQ(static_cast<ExceptionValue>(frame), NoSuchXValue);
            EXPECT_EQ(Op_req::pending(), 0u);
        }
    }
    EXPECT_TRUE(sap.sent.empty());
    drain();
    EXPECT_TRUE(seen.got.empty());

    // Without any connection nothing is built.
    set_raw_sap(nullptr);
    PMIException frame;
    int32_t id = 0;
    EXPECT_FALSE(send_kind(SET, seen.callback(), id));
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoSuchXValue);
}

TEST_F(ServerReqTest, DetachEndsEveryPendingRequestWithNull) {
    int chained = 0;
    auto count = [](void* n, void*) { ++*static_cast<int*>(n); };
    set_raw_sap(nullptr);
    sap.detach_cb = Callback(count, &chained);
    set_raw_sap(&sap);

    Seen a, b;
    int32_t ia = 0, ib = 0, ic = 0;
    ASSERT_TRUE(send_kind(GET, a.callback(), ia));
    ASSERT_TRUE(send_kind(ACTION, b.callback(), ib));
    ASSERT_TRUE(send_kind(SET, Callback(), ic));  // unconfirmed: nothing waits
    sap.push(ib, MessType::ActionRes, true);
    drain();
    EXPECT_EQ(Op_req::pending(), 2u);

    sap.detach();
    EXPECT_EQ(chained, 1);  // the callback the connection had still runs
    EXPECT_EQ(raw_sap, nullptr);
    EXPECT_EQ(Op_req::pending(), 0u);
    drain();
    EXPECT_EQ(a.str(), "null");
    EXPECT_EQ(b.str(), "10L null");

    // Requests fail until a connection is set again; late replies are dropped.
    PMIException frame;
    int32_t id = 0;
    EXPECT_FALSE(send_kind(GET, a.callback(), id));
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoSuchXValue);
    set_raw_sap(&sap);
    EXPECT_EQ(sap.detach_cb.data, &sap);
    frame.set(nullptr);
    ASSERT_TRUE(send_kind(GET, a.callback(), id));
    EXPECT_TRUE(Cancel_Op(id));
}

// A step of a served request, made the current transaction while the test calls in.
class ServingStep : public OamActXact {
  public:
    using OamActXact::OamActXact;
    OamActXactType type() override { return OAM_XACT_REPLIES; }
    bool perform(const Callback& done) override {
        done.exec(nullptr);
        return true;
    }
};

class ServedRequest {
  public:
    ServedRequest(MessType t, MessMode mode, MessageSAP& sap) {
        auto* req = static_cast<ObjReqMess*>(Message::new_message(t));
        req->id = 42;
        req->mode = mode;
        req->src = Address(Address::APP, 3, DataUnit("mgr"));
        req->dst = Address(Address::DIR, 4, DataUnit("zuz"));
        req->oc = oc_value();
        if (auto* a = dynamic_cast<ActionReq*>(req)) a->action_type = oc_value();
        act = new OamMgmntActivity(req, sap);
        auto* d = new OamActXactDesc(*act, &act->desc, BOND_COMMIT, nullptr);
        d->xact = new ServingStep(*d);
        PxactImplCurrent = d->xact;
    }
    ~ServedRequest() {
        PxactImplCurrent = nullptr;
        delete act;
    }
    OamMgmntActivity* act;
};

TEST_F(ServerReqTest, LinkedActionRepliesGoToTheManagerOfTheServedAction) {
    Asn1Value reply = octets("partial");
    {
        PMIException frame;
        EXPECT_FALSE(send_linked_action_resp(reply));
        ASSERT_EQ(static_cast<ExceptionValue>(frame), InvalidXValue);
        EXPECT_STREQ(frame.get()->reason(), "xid\n");
    }
    ScriptSap mgr;
    struct Case {
        MessType type;
        MessMode mode;
        bool sent;
    };
    const Case cases[] = {{MessType::ActionReq, CONFIRMED, true},
                          {MessType::ActionReq, UNCONFIRMED, false},
                          {MessType::GetReq, CONFIRMED, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type) * 10 + c.mode);
        PMIException frame;
        size_t before = mgr.sent.size();
        ServedRequest served(c.type, c.mode, mgr);
        EXPECT_EQ(send_linked_action_resp(reply), c.sent);
        EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
        ASSERT_EQ(mgr.sent.size(), before + (c.sent ? 1 : 0));
    }
    auto* res = mgr.last<ActionRes>();
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->id, 42);
    EXPECT_TRUE(res->linked);
    EXPECT_EQ(res->src, Address(Address::DIR, 4, DataUnit("zuz")));
    EXPECT_EQ(res->dst, Address(Address::APP, 3, DataUnit("mgr")));
    EXPECT_EQ(octets_text(res->action_reply), "partial");
    EXPECT_TRUE(res->action_type);

    // A manager that has gone away, or a send the manager's SAP refuses.
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way);
        ServedRequest served(MessType::ActionReq, CONFIRMED, mgr);
        if (way == 0) OamMgmntActivity::detach(mgr);
        mgr.mode = way == 0 ? ScriptSap::TAKE : ScriptSap::GONE;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(send_linked_action_resp(reply));
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("send_linked_action_resp::Couldn't send linked Action Response"),
                  std::string::npos);
        mgr.mode = ScriptSap::TAKE;
    }
}

// Event reports of the server's own objects are never confirmed; once built they are
// issued and the answer is true even when issuing fails.
TEST_F(ServerReqTest, EventReportsAreUnconfirmedAndSurviveAFailedIssue) {
    EvrRecorder::instance().clear();
    Asn1Value type, info, when, oi = OamTree::local_dn({"a"});
    type.encode_oid(TAG_OID, Oid("2.9.3.2.10.14"));
    info.encode_int(TAG_INT, 7);
    when.encode_octets(TAG_CONT(5), reinterpret_cast<const unsigned char*>("20261213"), 8);
    Asn1Value dn;  // [2] holding the local name's RDNs
    dn = OamTree::local_dn({"a"});
    dn.retag(TAG_CONT(2));

    testing::internal::CaptureStderr();
    int32_t id = -1;
    EXPECT_FALSE(send_event_req(oc_value(), dn, type, info, when, seen.callback(), &id));
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("oamsvc error: Sending CONFIRMED Event Request"), std::string::npos);
    EXPECT_EQ(EvrRecorder::instance().size(), 0u);
    EXPECT_EQ(id, -1);

    ASSERT_TRUE(send_event_req(oc_value(), dn, type, info, when, Callback(), &id));
    EXPECT_EQ(id, 0);
    ASSERT_EQ(EvrRecorder::instance().size(), 1u);
    auto* e = dynamic_cast<const EventReq*>(EvrRecorder::instance().at(0));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->mode, UNCONFIRMED);
    EXPECT_EQ(e->event_type.tag(), TAG_CONT(6));
    Oid t, k;
    ASSERT_TRUE(e->event_type.decode_oid(t));
    EXPECT_EQ(t, Oid("2.9.3.2.10.14"));
    ASSERT_TRUE(e->oc.decode_oid(k));
    EXPECT_EQ(k, Oid("2.9.3.2.3.13"));
    EXPECT_EQ(DataUnit(e->event_time), DataUnit(when));
    EXPECT_EQ(DataUnit(e->event_info), DataUnit(info));
    EXPECT_TRUE(sap.sent.empty());  // reports go through the server's sieves, not the SAP

    // The sieves refuse it: reported, counted, still true.
    IssueEvrFunc old = set_issue_evr([](Message*) { return false; });
    uint64_t failed = server_req_stats().evr_failed;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(send_event_req(oc_value(), dn, type, info, Asn1Value(), Callback(), nullptr));
    said = testing::internal::GetCapturedStderr();
    set_issue_evr(old);
    EXPECT_EQ(server_req_stats().evr_failed, failed + 1);
    EXPECT_NE(said.find("send_event_req::Couldn't send Event Report request message"),
              std::string::npos);
    EXPECT_EQ(EvrRecorder::instance().size(), 1u);

    // Arguments that make no report: false, nothing issued.
    Asn1Value seq;
    seq.start_construct(TAG_SEQ, 0);
    EXPECT_FALSE(send_event_req(seq, dn, type, info, when, Callback(), nullptr));
    EXPECT_FALSE(send_event_req(oc_value(), dn, Asn1Value(), info, when, Callback(), nullptr));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(send_event_req(oc_value(), Asn1Value(), type, info, when, Callback(), nullptr));
    said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("oamsvc error: Could not create Notification"), std::string::npos);
    EXPECT_EQ(EvrRecorder::instance().size(), 1u);
    EvrRecorder::instance().clear();
}

// Requests marked local go to the server's own access point, which serves them as
// internal requests of the transaction that makes them.
class LocalPathTest : public ServerReqTest {
  protected:
    LocalPathTest() {
        tree.add(tree.system, OamTree::name_ava("a"));
        MisAccessControl::SetAce(&permit);
        fdn_cache_clear();
    }
    ~LocalPathTest() override {
        drain();
        MisAccessControl::SetAce(nullptr);
        fdn_cache_clear();
        for (OamXactStatCounter k : {OX_A_ACT, OX_A_MGMNTACT, OX_A_INTERNACT, OX_A_DESC, OX_A_XACT,
                                     OX_A_REQXACT, OX_A_OBJXACT})
            EXPECT_EQ(oamxact_stats().counter(k), 0u) << "counter " << k;
    }
    OamTree tree;
    ACE permit{ace_policy::fixed(ACE_PERMIT)};
};

// The step of an M-ACTION being served that reads objects through the local path: it
// is the current transaction while it sends, and finishes when its last read has ended.
class LocalReader : public OamActXact {
  public:
    LocalReader(ActXactDesc& d, std::vector<std::string> names, Seen& seen)
        : OamActXact(d), names_(std::move(names)), seen_(seen) {}
    OamActXactType type() override { return OAM_XACT_REPLIES; }
    bool perform(const Callback& done) override {
        done_ = done;
        next();
        return true;
    }
    std::vector<int32_t> ids;
    bool refused = false;

  private:
    void next() {
        if (names_.empty()) {
            done_.exec(nullptr);
            return;
        }
        Asn1Value oc;
        oc.encode_oid(TAG_CONT(0), Oid(kTestClass));
        Asn1Value oi = OamTree::local_dn({names_.front()});
        names_.erase(names_.begin());
        int32_t id = 0;
        PxactImpl* before = PxactImplCurrent;
        PxactImplCurrent = this;
        bool ok = get_req(oc, oi, Asn1Value(), MessScope(), Asn1Value(), Asn1Value(), BEST_EFFORT,
                          Callback(&LocalReader::reply, this), id, 0, true);
        PxactImplCurrent = before;
        ids.push_back(id);
        if (!ok) {
            refused = true;
            done_.exec(nullptr);
        }
    }
    static void reply(void* me, void* arg) {
        auto* r = static_cast<LocalReader*>(me);
        bool end = arg == nullptr;
        Seen::cb(&r->seen_, arg);
        if (end) r->next();
    }
    std::vector<std::string> names_;
    Seen& seen_;
    Callback done_;
};

TEST_F(LocalPathTest, ServedInsideTheCallersTransaction) {
    ScriptSap mgr;
    auto* req = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
    req->id = 77;
    auto* act = new OamMgmntActivity(req, mgr);
    auto* d = new OamActXactDesc(*act, &act->desc, BOND_ATOMIC, nullptr);
    auto* step = new LocalReader(*d, {"a", "nothing"}, seen);
    d->xact = step;
    int32_t next = static_cast<int32_t>(sap.new_id()) + 1;
    ASSERT_TRUE(act->perform(nullptr));
    drain();  // the activity has ended and destroyed itself
    EXPECT_EQ(seen.str(), "8 null 15 null");
    EXPECT_EQ(mgr.sent.size(), 1u);  // the action's own answer, nothing else
    EXPECT_TRUE(sap.sent.empty());

    // Numbered by the connection's counter all the same.
    int32_t id = 0;
    Asn1Value oc;
    oc.encode_oid(TAG_CONT(0), Oid(kTestClass));
    ASSERT_TRUE(send_kind(GET, seen.callback(), id));
    EXPECT_EQ(id, next + 2);
    EXPECT_TRUE(Cancel_Op(id));

    // Outside any transaction the access point cannot take it.
    PMIException frame;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(get_req(oc, OamTree::local_dn({"a"}), Asn1Value(), MessScope(), Asn1Value(),
                         Asn1Value(), BEST_EFFORT, seen.callback(), id, 0, true));
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("SEND_GET_REQ::Couldn't send confirmed request message"),
              std::string::npos);
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoSuchXValue);
    drain();
    EXPECT_EQ(seen.str(), "8 null 15 null");
}

// An access point that keeps what it is given and serves it when told: the flags of
// the caller reach it, and a cancelled local request drops its replies.
struct HeldAccessPoint {
    static inline std::vector<MessagePtr> taken;
    static inline std::vector<Callback> done;
    static inline MessageQueue replies;
    static bool receive(Message* m, const Callback& d) {
        taken.emplace_back(m);
        done.push_back(d);
        return true;
    }
    static MessageQueue* queue(void*) { return &replies; }
    // Serves request i with one linked reply and one final one.
    static void serve(size_t i) {
        for (bool linked : {true, false}) {
            auto* r = static_cast<ResMess*>(Message::new_message(MessType::SetRes));
            r->linked = linked;
            replies.enq(r);
        }
        done[i].exec(&replies);
    }
};

TEST_F(ServerReqTest, LocalRequestsKeepTheCallersFlags) {
    const LocalAccessPoint held = {&HeldAccessPoint::receive, &HeldAccessPoint::queue, nullptr};
    const LocalAccessPoint* old = set_local_access_point(&held);
    HeldAccessPoint::taken.clear();
    HeldAccessPoint::done.clear();
    int32_t ids[3];
    ASSERT_TRUE(send_kind(SET, seen.callback(), ids[0], Asn1Value(), true));
    ASSERT_TRUE(send_kind(CREATE, seen.callback(), ids[1], Asn1Value(), true));
    ASSERT_TRUE(send_kind(DEL, seen.callback(), ids[2], Asn1Value(), true));
    ASSERT_EQ(HeldAccessPoint::taken.size(), 3u);
    const uint32_t want[] = {ReqMess::OVERRIDE_ATTR_CHECKS, ReqMess::OVERRIDE_NB_PERMS, 0};
    for (size_t i = 0; i < 3; ++i) {
        auto* m = static_cast<ReqMess*>(HeldAccessPoint::taken[i].get());
        EXPECT_EQ(m->flags, want[i]) << i;
        EXPECT_EQ(m->id, ids[i]);
    }
    EXPECT_TRUE(sap.sent.empty());

    // Without a callback a local request is unconfirmed and still stays in the process.
    int32_t quiet = 0;
    ASSERT_TRUE(send_kind(DEL, Callback(), quiet, Asn1Value(), true));
    ASSERT_EQ(HeldAccessPoint::taken.size(), 4u);
    EXPECT_EQ(static_cast<ReqMess*>(HeldAccessPoint::taken[3].get())->mode, UNCONFIRMED);
    EXPECT_TRUE(sap.sent.empty());
    HeldAccessPoint::done[3].exec(nullptr);  // served: nothing to tell anyone
    EXPECT_EQ(Op_req::pending(), 3u);

    // A detach of the connection leaves local requests alone; a cancelled one drops its
    // replies.
    sap.detach();
    EXPECT_EQ(Op_req::pending(), 3u);
    EXPECT_TRUE(Cancel_Op(ids[1]));
    for (size_t i = 0; i < 3; ++i) HeldAccessPoint::serve(i);
    EXPECT_EQ(HeldAccessPoint::replies.nmq(), 0);
    drain();
    EXPECT_EQ(seen.str(), "9L 9 null 9L 9 null");
    set_local_access_point(old);
    HeldAccessPoint::taken.clear();
    HeldAccessPoint::done.clear();
}

}  // namespace

}  // namespace servreq_test_cases
