// In-process SAP pairs under the scheduler.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pmi/MessageSAP.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"

namespace {

// Runs posted callbacks until everything posted before this call has run (bounded).
void drain() {
    bool ran = false;
    post_callback(Callback([](void* d, void*) { *static_cast<bool*>(d) = true; }, &ran), nullptr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ran && std::chrono::steady_clock::now() < deadline) dispatch_recursive(0);
    ASSERT_TRUE(ran);
}

// Records every callback run: its label, with the SAP or handle as arg.
struct Log {
    std::vector<std::string> calls;
    std::vector<void*> args;
    void clear() {
        calls.clear();
        args.clear();
    }
};
struct Hook {
    Log* log;
    std::string label;
};
void record(void* data, void* arg) {
    auto* h = static_cast<Hook*>(data);
    h->log->calls.push_back(h->label);
    h->log->args.push_back(arg);
}

using Strings = std::vector<std::string>;

// Two connected SAPs: a kernel pair, or two application SAPs linked with set_peer.
struct Pair {
    Log log;
    Hook req_a{&log, "req_a"}, req_b{&log, "req_b"}, det_a{&log, "det_a"}, det_b{&log, "det_b"},
        reply{&log, "reply"};
    std::unique_ptr<MessageSAP> a, b;
    explicit Pair(bool appl = false) {
        if (appl) {
            auto* x = new ApplMessageSAP;
            auto* y = new ApplMessageSAP;
            x->set_peer(y);
            a.reset(x);
            b.reset(y);
        } else {
            MessageSAP *x = nullptr, *y = nullptr;
            EXPECT_TRUE(create_kern_sap_pair(&x, &y));
            a.reset(x);
            b.reset(y);
        }
        a->request_cb = Callback(&record, &req_a);
        b->request_cb = Callback(&record, &req_b);
        a->detach_cb = Callback(&record, &det_a);
        b->detach_cb = Callback(&record, &det_b);
    }
    Callback reply_cb() { return Callback(&record, &reply); }
    // Runs what is posted and forgets the calls so far.
    void settle() {
        drain();
        log.clear();
    }
};

// Runs f; the kind of the exception it throws (deleted), NoException when none.
template <class F>
ExceptionValue thrown(F f) {
    try {
        f();
    } catch (ExceptionType* e) {
        ExceptionValue v = e->type();
        delete e;
        return v;
    }
    return NoException;
}

ReqMess* request(MessType t, int32_t id, uint32_t flags = 0) {
    auto* m = static_cast<ReqMess*>(Message::new_message(t));
    m->id = id;
    m->flags = flags;
    return m;
}

ResMess* reply(MessType t, int32_t id, bool linked = false) {
    auto* m = static_cast<ResMess*>(Message::new_message(t));
    m->id = id;
    m->linked = linked;
    return m;
}

std::vector<int32_t> take_requests(MessageSAP& s) {
    std::vector<int32_t> ids;
    Message* m = nullptr;
    while (s.receive_request(m)) {
        ids.push_back(m->id);
        Message::delete_message(m);
    }
    return ids;
}

std::vector<MessType> take_replies(MessageSAP& s, ResponseHandle h) {
    std::vector<MessType> got;
    Message* m = nullptr;
    while (s.receive_response(h, m)) {
        got.push_back(m->type());
        Message::delete_message(m);
    }
    return got;
}

// Sends a confirmed request from a to b with the pair's reply callback and lets b take it.
void pending_request(Pair& p, int32_t id, uint32_t flags = 0) {
    ASSERT_TRUE(p.a->send(request(MessType::GetReq, id, flags), p.reply_cb()));
    take_requests(*p.b);
    p.settle();
}

TEST(KernelSap, IdsAndAddresses) {
    Pair p;
    EXPECT_EQ(p.a->new_id(), 1);
    EXPECT_EQ(p.a->new_id(), 2);
    EXPECT_EQ(p.b->new_id(), 1);  // each SAP counts on its own
    EXPECT_NE(p.a->addr(), p.b->addr());
    EXPECT_NE(p.a->addr(), 0u);
}

// How a request is queued and when the receiver's request callback runs, for both kinds
// of SAP: at once (inside send) or posted.
TEST(Sap, RequestDelivery) {
    struct Case {
        bool appl;
        uint32_t flags;
        bool at_once;
        std::vector<int32_t> order;  // queue order after requests 1 (no flags) and 2
    } cases[] = {
        {false, 0, false, {1, 2}},
        {false, ReqMess::DELIVER_NOW, true, {1, 2}},
        {false, ReqMess::DELIVER_FIRST, true, {2, 1}},
        {false, ReqMess::REPLY_NOW, false, {1, 2}},
        {true, 0, false, {1, 2}},
        {true, ReqMess::DELIVER_NOW, true, {1, 2}},
        {true, ReqMess::DELIVER_FIRST, true, {2, 1}},
        {true, ReqMess::REPLY_NOW, true, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.appl ? "appl " : "kernel ") + std::to_string(c.flags));
        Pair p(c.appl);
        ASSERT_TRUE(p.a->send(request(MessType::GetReq, 1)));
        p.settle();
        ASSERT_TRUE(p.a->send(request(MessType::ActionReq, 2, c.flags)));
        EXPECT_EQ(p.log.calls.size(), c.at_once ? 1u : 0u);
        drain();
        ASSERT_EQ(p.log.calls, Strings{"req_b"});
        EXPECT_EQ(p.log.args[0], p.b.get());
        EXPECT_EQ(take_requests(*p.b), c.order);
    }
}

// Linked replies then the final one: each runs the reply callback with the entry's
// handle (kernel: at once; application SAP: posted, or at once with REPLY_NOW). After
// the final reply has been taken the handle is stale and a late reply is deleted.
TEST(Sap, LinkedRepliesThenFinalThenStaleHandle) {
    struct Case {
        bool appl;
        uint32_t flags;
        bool at_once;
    } cases[] = {
        {false, 0, true},
        {true, 0, false},
        {true, ReqMess::REPLY_NOW, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.appl ? "appl " : "kernel ") + std::to_string(c.flags));
        Pair p(c.appl);
        pending_request(p, 7, c.flags);
        ASSERT_TRUE(p.b->send(reply(MessType::GetRes, 7, true)));
        ASSERT_TRUE(p.b->send(reply(MessType::NoSuchAttr, 7, true)));
        ASSERT_TRUE(p.b->send(reply(MessType::GetRes, 7, false)));
        EXPECT_EQ(p.log.calls.size(), c.at_once ? 3u : 0u);
        drain();
        ASSERT_EQ(p.log.calls, (Strings{"reply", "reply", "reply"}));
        ResponseHandle h = p.log.args[0];
        EXPECT_EQ(p.log.args[2], h);
        EXPECT_EQ(
            take_replies(*p.a, h),
            (std::vector<MessType>{MessType::GetRes, MessType::NoSuchAttr, MessType::GetRes}));
        Message* m = reinterpret_cast<Message*>(1);
        EXPECT_FALSE(p.a->receive_response(h, m));
        EXPECT_EQ(m, nullptr);
        // A late reply with the same id matches nothing: deleted, no callback.
        p.log.clear();
        ASSERT_TRUE(p.b->send(reply(MessType::GetRes, 7)));
        drain();
        EXPECT_TRUE(p.log.calls.empty());
        EXPECT_FALSE(p.a->receive_response(h, m));
        EXPECT_FALSE(p.a->receive_response(nullptr, m));
    }
}

// Entries with the same id are answered oldest first; a reply callback may take its reply
// inside the callback.
TEST(KernelSap, RepliesMatchTheOldestOpenEntry) {
    Pair p;
    pending_request(p, 4);
    pending_request(p, 4);
    ASSERT_TRUE(p.b->send(reply(MessType::GetRes, 4)));
    ASSERT_TRUE(p.b->send(reply(MessType::NoSuchOI, 4)));
    ASSERT_EQ(p.log.args.size(), 2u);
    EXPECT_NE(p.log.args[0], p.log.args[1]);
    EXPECT_EQ(take_replies(*p.a, p.log.args[1]), std::vector<MessType>{MessType::NoSuchOI});
    EXPECT_EQ(take_replies(*p.a, p.log.args[0]), std::vector<MessType>{MessType::GetRes});
}

// Two open requests with one invoke id (each with its own reply callback): the first
// final reply answers the request sent first, the second the one sent after it.
TEST(Sap, OpenEntriesWithOneIdAreAnsweredInOrder) {
    for (bool appl : {false, true}) {
        SCOPED_TRACE(appl ? "application SAPs" : "kernel SAPs");
        Pair p(appl);
        Hook first{&p.log, "first"}, second{&p.log, "second"};
        ASSERT_TRUE(p.a->send(request(MessType::GetReq, 9), Callback(&record, &first)));
        ASSERT_TRUE(p.a->send(request(MessType::GetReq, 9), Callback(&record, &second)));
        EXPECT_EQ(take_requests(*p.b), (std::vector<int32_t>{9, 9}));
        p.settle();
        ASSERT_TRUE(p.b->send(reply(MessType::GetRes, 9)));
        drain();
        ASSERT_TRUE(p.b->send(reply(MessType::NoSuchOI, 9)));
        drain();
        ASSERT_EQ(p.log.calls, (Strings{"first", "second"}));
        EXPECT_EQ(take_replies(*p.a, p.log.args[0]), std::vector<MessType>{MessType::GetRes});
        EXPECT_EQ(take_replies(*p.a, p.log.args[1]), std::vector<MessType>{MessType::NoSuchOI});
    }
}

// After a cancel, queued and later replies are deleted and no callback runs, not even
// one posted before the cancel; other entries are untouched.
TEST(Sap, CancelByIdAndByCallback) {
    for (bool appl : {false, true}) {
        for (bool by_id : {true, false}) {
            SCOPED_TRACE(std::string(appl ? "appl " : "kernel ") + (by_id ? "id" : "callback"));
            Pair p(appl);
            pending_request(p, 5);
            Hook other{&p.log, "other"};
            ASSERT_TRUE(p.a->send(request(MessType::GetReq, 6), Callback(&record, &other)));
            take_requests(*p.b);
            p.settle();
            ASSERT_TRUE(p.b->send(reply(MessType::GetRes, 5, true)));
            ResponseHandle h5 = appl ? nullptr : p.log.args.at(0);
            p.log.clear();
            if (by_id)
                p.a->cancel_callback(5L);
            else
                p.a->cancel_callback(p.reply_cb());
            ASSERT_TRUE(p.b->send(reply(MessType::GetRes, 5, true)));
            ASSERT_TRUE(p.b->send(reply(MessType::GetRes, 5)));
            ASSERT_TRUE(p.b->send(reply(MessType::GetRes, 6)));
            drain();
            EXPECT_EQ(p.log.calls, Strings{"other"});
            Message* m = nullptr;
            if (h5) {
                EXPECT_FALSE(p.a->receive_response(h5, m));
            }
            EXPECT_EQ(take_replies(*p.a, p.log.args[0]), std::vector<MessType>{MessType::GetRes});
            p.a->cancel_callback(5L);  // nothing left: harmless
            p.a->cancel_callback(99L);
        }
    }
}

// Cancelling by callback removes every entry that has it.
TEST(KernelSap, CancelByCallbackRemovesEveryEntry) {
    Pair p;
    pending_request(p, 1);
    pending_request(p, 2);
    Hook other{&p.log, "other"};
    ASSERT_TRUE(p.a->send(request(MessType::GetReq, 3), Callback(&record, &other)));
    take_requests(*p.b);
    p.a->cancel_callback(p.reply_cb());
    for (int32_t id : {1, 2, 3}) ASSERT_TRUE(p.b->send(reply(MessType::GetRes, id)));
    EXPECT_EQ(p.log.calls, Strings{"other"});
    EXPECT_EQ(take_replies(*p.a, p.log.args[0]), std::vector<MessType>{MessType::GetRes});
}

TEST(KernelSap, DetachAndNoSuchXAfterwards) {
    Pair p;
    ASSERT_TRUE(p.b->send(request(MessType::GetReq, 2), p.reply_cb()));
    drain();
    take_requests(*p.a);
    // Left behind in b: a queued request with its posted request callback, and a pending
    // entry with a queued reply.
    ASSERT_TRUE(p.a->send(request(MessType::GetReq, 1)));
    ASSERT_TRUE(p.a->send(reply(MessType::GetRes, 2, true)));
    p.log.clear();
    p.b.reset();
    ASSERT_EQ(p.log.calls, Strings{"det_a"});
    EXPECT_EQ(p.log.args[0], p.a.get());
    drain();  // nothing b posted runs
    EXPECT_EQ(p.log.calls.size(), 1u);

    Message* m = request(MessType::GetReq, 3);
    EXPECT_EQ(thrown([&] { p.a->send(m); }), NoSuchXValue);
    EXPECT_EQ(thrown([&] { p.a->send(m, p.reply_cb()); }), NoSuchXValue);
    Message* r = reply(MessType::GetRes, 3);
    EXPECT_EQ(thrown([&] { p.a->send(r); }), NoSuchXValue);
    Message::delete_message(m);  // still the sender's
    Message::delete_message(r);
}

// Posted callbacks never outlive their SAP: a SAP deleted by the first of its posted
// callbacks gets no further one, and the posted reply callbacks of a deleted
// application SAP do nothing.
TEST(Sap, PostedCallbacksDieWithTheSap) {
    {
        Pair p;
        struct Killer {
            std::unique_ptr<MessageSAP>* sap;
            int runs = 0;
        } k{&p.b};
        p.b->request_cb = Callback(
            [](void* d, void*) {
                auto* k = static_cast<Killer*>(d);
                ++k->runs;
                k->sap->reset();
            },
            &k);
        for (int32_t id : {1, 2, 3}) ASSERT_TRUE(p.a->send(request(MessType::GetReq, id)));
        drain();
        EXPECT_EQ(k.runs, 1);
        EXPECT_EQ(p.b, nullptr);
        EXPECT_EQ(p.log.calls, Strings{"det_a"});
    }
    {
        Pair p(true);
        pending_request(p, 8);
        ASSERT_TRUE(p.b->send(request(MessType::GetReq, 9)));
        ASSERT_TRUE(p.b->send(reply(MessType::GetRes, 8, true)));
        ASSERT_TRUE(p.b->send(reply(MessType::GetRes, 8)));
        p.a.reset();  // an application SAP goes silently
        drain();
        EXPECT_TRUE(p.log.calls.empty());
        Message* m = request(MessType::GetReq, 10);
        EXPECT_EQ(thrown([&] { p.b->send(m); }), NoSuchXValue);
        Message::delete_message(m);
    }
}

TEST(KernelSap, MisuseIsRefused) {
    Pair p;
    Message* m = reply(MessType::GetRes, 1);
    EXPECT_EQ(thrown([&] { p.a->send(m, p.reply_cb()); }), InvalidXValue);
    Message::delete_message(m);
    EXPECT_FALSE(p.a->send(nullptr));
    Message* out = nullptr;
    EXPECT_FALSE(p.a->receive_response(reinterpret_cast<void*>(12345), out));
    EXPECT_FALSE(p.a->receive_response(nullptr, out));
    EXPECT_FALSE(p.a->receive_request(out));
    MessageSAP* x = nullptr;
    EXPECT_FALSE(create_kern_sap_pair(&x, nullptr));
    EXPECT_EQ(x, nullptr);
}

// An unconfirmed request sent with a reply callback leaves no entry behind.
TEST(KernelSap, UnconfirmedRequestKeepsNoEntry) {
    Pair p;
    ReqMess* r = request(MessType::SetReq, 3);
    r->mode = UNCONFIRMED;
    ASSERT_TRUE(p.a->send(r, p.reply_cb()));
    EXPECT_EQ(take_requests(*p.b), std::vector<int32_t>{3});
    p.settle();
    ASSERT_TRUE(p.b->send(reply(MessType::SetRes, 3)));
    EXPECT_TRUE(p.log.calls.empty());
}

// Entries are released and taken again in bursts larger than what a SAP keeps of
// released entries: each final reply reaches the handle of its own request alone, an
// entry cancelled with a reply queued leaves nothing to the request that takes its
// place, and no handle comes back.
TEST(KernelSap, EntriesTakenAgainAnswerOnlyTheirOwnRequest) {
    Pair p;
    std::set<void*> handles;
    constexpr int kBurst = 40;
    // Odd requests get a linked reply, are cancelled and then get their final reply.
    auto cancel_odd = [&] {
        for (int i = 1; i < kBurst; i += 2) {
            ASSERT_TRUE(p.b->send(reply(MessType::GetRes, 100 + i, true)));
            p.a->cancel_callback(100 + i);
            ASSERT_TRUE(p.b->send(reply(MessType::GetRes, 100 + i)));
        }
        p.log.clear();
    };
    // Even requests are answered last first; each reply is taken from its own handle.
    auto answer_even = [&] {
        for (int i = kBurst - 2; i >= 0; i -= 2)
            ASSERT_TRUE(p.b->send(reply(MessType::NoSuchOI, 100 + i)));
        ASSERT_EQ(p.log.args.size(), static_cast<size_t>(kBurst / 2));
        for (size_t k = 0; k < p.log.args.size(); ++k) {
            ResponseHandle h = p.log.args[k];
            EXPECT_TRUE(handles.insert(h).second);
            Message* m = nullptr;
            ASSERT_TRUE(p.a->receive_response(h, m));
            EXPECT_EQ(m->id, 100 + kBurst - 2 - 2 * static_cast<int32_t>(k));
            Message::delete_message(m);
            EXPECT_FALSE(p.a->receive_response(h, m));
        }
        p.log.clear();
    };
    // Whichever half is released first leaves its entries for the next round.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < kBurst; ++i) pending_request(p, 100 + i);
        if (round % 2) {
            cancel_odd();
            answer_even();
        } else {
            answer_even();
            cancel_odd();
        }
    }
}

#if VX_PMI_MT
// Two threads send requests on both halves at once; each request is answered inside its
// request callback and each reply taken inside its reply callback. Nothing is lost.
struct Echo {
    MessageSAP* sap;
    std::atomic<int> replies{0};
};
void echo_requests(void* data, void*) {
    auto* e = static_cast<Echo*>(data);
    Message* m = nullptr;
    while (e->sap->receive_request(m)) {
        Message* r = Message::new_message(MessType::ActionRes);
        r->id = m->id;
        Message::delete_message(m);
        if (!e->sap->send(r)) Message::delete_message(r);
    }
}
void count_reply(void* data, void* handle) {
    auto* e = static_cast<Echo*>(data);
    Message* m = nullptr;
    while (e->sap->receive_response(handle, m)) {
        Message::delete_message(m);
        e->replies.fetch_add(1);
    }
}

TEST(KernelSap, ConcurrentSendersLoseNothing) {
    MessageSAP *x = nullptr, *y = nullptr;
    ASSERT_TRUE(create_kern_sap_pair(&x, &y));
    std::unique_ptr<MessageSAP> a(x), b(y);
    Echo ea{a.get()}, eb{b.get()};
    a->request_cb = Callback(&echo_requests, &ea);
    b->request_cb = Callback(&echo_requests, &eb);
    constexpr int kEach = 2000;
    auto sender = [](MessageSAP* s, Echo* e) {
        for (int i = 0; i < kEach; ++i) {
            auto* m = static_cast<ReqMess*>(Message::new_message(MessType::ActionReq));
            m->id = static_cast<int32_t>(s->new_id());
            m->flags = ReqMess::DELIVER_NOW;
            s->send(m, Callback(&count_reply, e));
        }
    };
    std::thread t1(sender, a.get(), &ea), t2(sender, b.get(), &eb);
    t1.join();
    t2.join();
    EXPECT_EQ(ea.replies.load(), kEach);
    EXPECT_EQ(eb.replies.load(), kEach);
}
#endif

TEST(ApplSap, SetPeerLinksRelinksAndUnlinks) {
    ApplMessageSAP a, b, c;
    Log log;
    Hook det_a{&log, "det_a"}, det_b{&log, "det_b"};
    a.detach_cb = Callback(&record, &det_a);
    b.detach_cb = Callback(&record, &det_b);
    Message* m = request(MessType::DeleteReq, 1);
    EXPECT_EQ(thrown([&] { a.send(m); }), NoSuchXValue);  // not bound yet
    Message::delete_message(m);
    a.set_peer(&b);
    ASSERT_TRUE(b.send(request(MessType::DeleteReq, 1)));
    EXPECT_EQ(take_requests(a), std::vector<int32_t>{1});
    b.set_peer(&c);  // a loses its peer silently
    EXPECT_TRUE(log.calls.empty());
    EXPECT_FALSE(a.connected());
    ASSERT_TRUE(c.send(request(MessType::DeleteReq, 2)));
    EXPECT_EQ(take_requests(b), std::vector<int32_t>{2});
    c.set_peer(nullptr);
    EXPECT_FALSE(b.connected());
    EXPECT_FALSE(c.connected());
    EXPECT_TRUE(log.calls.empty());
}

// The name look-up service hears of every deleted thread-safe application SAP.
TEST(ApplSap, DeletionHookOfTheThreadSafeSap) {
    static MessageSAP* seen = nullptr;
    TDApplMessageSAP::on_delete = [](MessageSAP* s) { seen = s; };
    auto* s = new TDApplMessageSAP;
    MessageSAP* as_base = s;
    delete as_base;
    EXPECT_EQ(seen, s);
    TDApplMessageSAP::on_delete = nullptr;
    seen = nullptr;
    { ApplMessageSAP plain; }
    EXPECT_EQ(seen, nullptr);
}

}  // namespace
