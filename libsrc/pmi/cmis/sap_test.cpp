// In-process SAP pairs under the scheduler.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <string>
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

// Records every callback run: "<label>:<arg>" with the SAP or handle as arg.
struct Log {
    std::vector<std::string> calls;
    std::vector<void*> args;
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

struct Pair {
    Log log;
    Hook req_a{&log, "req_a"}, req_b{&log, "req_b"}, det_a{&log, "det_a"}, det_b{&log, "det_b"},
        reply{&log, "reply"};
    std::unique_ptr<MessageSAP> a, b;
    Pair() {
        MessageSAP *x = nullptr, *y = nullptr;
        EXPECT_TRUE(create_kern_sap_pair(&x, &y));
        a.reset(x);
        b.reset(y);
        a->request_cb = Callback(&record, &req_a);
        b->request_cb = Callback(&record, &req_b);
        a->detach_cb = Callback(&record, &det_a);
        b->detach_cb = Callback(&record, &det_b);
    }
    Callback reply_cb() { return Callback(&record, &reply); }
    // Runs what is posted and forgets the calls so far.
    void settle() {
        drain();
        log.calls.clear();
        log.args.clear();
    }
};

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

TEST(KernelSap, IdsAndAddresses) {
    Pair p;
    EXPECT_EQ(p.a->new_id(), 1);
    EXPECT_EQ(p.a->new_id(), 2);
    EXPECT_EQ(p.b->new_id(), 1);  // each SAP counts on its own
    EXPECT_NE(p.a->addr(), p.b->addr());
    EXPECT_NE(p.a->addr(), 0u);
}

// How a request is queued and when the receiver's request callback runs.
TEST(KernelSap, RequestDelivery) {
    struct Case {
        uint32_t flags;
        bool at_once;
        std::vector<int32_t> order;  // queue order after requests 1 (no flags) and 2
    } cases[] = {
        {0, false, {1, 2}},
        {ReqMess::DELIVER_NOW, true, {1, 2}},
        {ReqMess::DELIVER_FIRST, true, {2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        Pair p;
        ASSERT_TRUE(p.a->send(request(MessType::GetReq, 1)));
        p.settle();
        ASSERT_TRUE(p.a->send(request(MessType::ActionReq, 2, c.flags)));
        EXPECT_EQ(p.log.calls.size(), c.at_once ? 1u : 0u);
        drain();
        ASSERT_EQ(p.log.calls, std::vector<std::string>{"req_b"});
        EXPECT_EQ(p.log.args[0], p.b.get());
        EXPECT_EQ(take_requests(*p.b), c.order);
    }
}

TEST(KernelSap, ReplyToPendingEntryThenStaleHandle) {
    Pair p;
    ASSERT_TRUE(p.a->send(request(MessType::GetReq, 7), p.reply_cb()));
    Message* req = nullptr;
    ASSERT_TRUE(p.b->receive_request(req));
    Message::delete_message(req);
    p.settle();

    // Two linked replies, then the final one; each posts the callback with the handle.
    ASSERT_TRUE(p.b->send(reply(MessType::GetRes, 7, true)));
    ASSERT_TRUE(p.b->send(reply(MessType::NoSuchAttr, 7, true)));
    ASSERT_TRUE(p.b->send(reply(MessType::GetRes, 7, false)));
    EXPECT_TRUE(p.log.calls.empty());
    drain();
    ASSERT_EQ(p.log.calls, (std::vector<std::string>{"reply", "reply", "reply"}));
    ResponseHandle h(p.log.args[0]);
    EXPECT_EQ(p.log.args[1], h.h);

    std::vector<MessType> got;
    Message* m = nullptr;
    while (p.a->receive_response(h, m)) {
        got.push_back(m->type());
        Message::delete_message(m);
    }
    EXPECT_EQ(got,
              (std::vector<MessType>{MessType::GetRes, MessType::NoSuchAttr, MessType::GetRes}));
    // The final reply released the entry: the handle is stale, and a late reply with
    // the same id matches nothing.
    EXPECT_FALSE(p.a->receive_response(h, m));
    EXPECT_EQ(m, nullptr);
    ASSERT_TRUE(p.b->send(reply(MessType::GetRes, 7)));
    ASSERT_TRUE(p.a->receive_response(ResponseHandle(), m));
    Message::delete_message(m);
}

TEST(KernelSap, ReplyNowRunsTheCallbackInsideSend) {
    Pair p;
    ASSERT_TRUE(p.a->send(request(MessType::ActionReq, 3, ReqMess::REPLY_NOW), p.reply_cb()));
    take_requests(*p.b);
    p.settle();
    ASSERT_TRUE(p.b->send(reply(MessType::ActionRes, 3)));
    ASSERT_EQ(p.log.calls, std::vector<std::string>{"reply"});
    Message* m = nullptr;
    ASSERT_TRUE(p.a->receive_response(p.log.args[0], m));
    EXPECT_EQ(m->type(), MessType::ActionRes);
    Message::delete_message(m);
}

// After a cancel, queued and later replies are dropped and no callback runs, not even
// one posted before the cancel.
TEST(KernelSap, CancelByIdAndByCallback) {
    for (bool by_id : {true, false}) {
        SCOPED_TRACE(by_id);
        Pair p;
        ASSERT_TRUE(p.a->send(request(MessType::GetReq, 5), p.reply_cb()));
        Hook other{&p.log, "other"};
        ASSERT_TRUE(p.a->send(request(MessType::GetReq, 6), Callback(&record, &other)));
        take_requests(*p.b);
        p.settle();
        ASSERT_TRUE(p.b->send(reply(MessType::GetRes, 5, true)));
        if (by_id)
            EXPECT_TRUE(p.a->cancel_callback(5L));
        else
            EXPECT_TRUE(p.a->cancel_callback(p.reply_cb()));
        ASSERT_TRUE(p.b->send(reply(MessType::GetRes, 5)));
        ASSERT_TRUE(p.b->send(reply(MessType::GetRes, 6)));
        drain();
        EXPECT_EQ(p.log.calls, std::vector<std::string>{"other"});
        Message* m = nullptr;
        EXPECT_FALSE(p.a->receive_response(ResponseHandle(), m));  // dropped, not orphaned
        EXPECT_FALSE(p.a->cancel_callback(5L));  // the final reply released the entry
        ASSERT_TRUE(p.a->receive_response(p.log.args[0], m));
        Message::delete_message(m);
    }
}

TEST(KernelSap, DetachAndNoSuchXAfterwards) {
    Pair p;
    ASSERT_TRUE(p.b->send(request(MessType::GetReq, 2), p.reply_cb()));
    drain();
    take_requests(*p.a);
    // Left behind in b: a queued request with its posted request callback, a pending
    // entry with a queued reply and its posted reply callback.
    ASSERT_TRUE(p.a->send(request(MessType::GetReq, 1)));
    ASSERT_TRUE(p.a->send(reply(MessType::GetRes, 2)));
    p.log.calls.clear();
    p.log.args.clear();
    p.b.reset();
    ASSERT_EQ(p.log.calls, std::vector<std::string>{"det_a"});
    EXPECT_EQ(p.log.args[0], p.a.get());
    drain();  // nothing b posted runs
    EXPECT_EQ(p.log.calls.size(), 1u);

    Message* m = request(MessType::GetReq, 3);
    try {
        p.a->send(m);
        ADD_FAILURE() << "send without a peer";
    } catch (NoSuchX* e) {
        delete e;
    }
    Message::delete_message(m);  // still the sender's
}

TEST(KernelSap, MisuseIsRefused) {
    Pair p;
    Message* m = reply(MessType::GetRes, 1);
    try {
        p.a->send(m, p.reply_cb());
        ADD_FAILURE() << "a reply sent with a reply callback";
    } catch (InvalidX* e) {
        delete e;
    }
    Message::delete_message(m);
    EXPECT_FALSE(p.a->send(nullptr));
    EXPECT_FALSE(p.a->cancel_callback(99L));
    Message* out = nullptr;
    EXPECT_FALSE(p.a->receive_response(reinterpret_cast<void*>(12345), out));
    MessageSAP* x = nullptr;
    EXPECT_FALSE(create_kern_sap_pair(&x, nullptr));
    EXPECT_EQ(x, nullptr);
}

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
            m->flags = ReqMess::DELIVER_NOW | ReqMess::REPLY_NOW;
            s->send(m, Callback(&count_reply, e));
        }
    };
    std::thread t1(sender, a.get(), &ea), t2(sender, b.get(), &eb);
    t1.join();
    t2.join();
    EXPECT_EQ(ea.replies.load(), kEach);
    EXPECT_EQ(eb.replies.load(), kEach);
}

TEST(ApplSap, SetPeerLinksAndRelinks) {
    ApplMessageSAP a, b, c;
    Log log;
    Hook det_a{&log, "det_a"};
    a.detach_cb = Callback(&record, &det_a);
    a.set_peer(&b);
    ASSERT_TRUE(b.send(request(MessType::DeleteReq, 1)));
    EXPECT_EQ(take_requests(a), std::vector<int32_t>{1});
    b.set_peer(&c);  // a loses its peer
    EXPECT_EQ(log.calls, std::vector<std::string>{"det_a"});
    EXPECT_FALSE(a.connected());
    ASSERT_TRUE(c.send(request(MessType::DeleteReq, 2)));
    EXPECT_EQ(take_requests(b), std::vector<int32_t>{2});
}

}  // namespace
