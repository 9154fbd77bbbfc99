// Look-ups through a counting fake of the repository's metaMgr object.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "hi_d3_fixture.h"
#include "hi_manual_clock.h"
#include "hi_test_support.h"
#include "pmi/Asn1Tag.h"
#include "pmi/MessageSAP.h"

// This file's cases and helpers, apart from the other files built with it.
namespace hook_appl_test_cases {

using hitest::s;
using hitest::thrown;

namespace {

Asn1Value pair_of(const char* oid, const char* name) {
    Asn1Value p, o, n;
    o.encode_oid(TAG_OID, Oid(oid));
    n.encode_octets(TAG_PRINTSTR, reinterpret_cast<const unsigned char*>(name), strlen(name));
    p.start_construct(TAG_SEQ, 0);
    p.add_component(o);
    p.add_component(n);
    return p;
}
Asn1Value set_of(std::initializer_list<Asn1Value> items) {
    Asn1Value v;
    v.start_construct(TAG_SET, 0);
    for (auto& i : items) v.add_component(i);
    return v;
}

time_t fake_now = 1000;
time_t fake_clock() {
    return fake_now;
}

// The metaMgr object: answers each action by its argument's text from a script and counts
// the requests by that text. An argument without a script entry gets no answer.
class FakeMetaMgr {
  public:
    FakeMetaMgr() {
        client.set_peer(&server);
        server.request_cb = Callback(&FakeMetaMgr::serve, this);
    }
    ~FakeMetaMgr() { client.set_peer(nullptr); }

    static std::string arg_text(const Asn1Value& arg) {
        Oid oid;
        DataUnit d;
        if (arg.tag() == TAG_OID && arg.decode_oid(oid)) {
            char buf[256];
            oid.format(buf, sizeof buf);
            return buf;
        }
        if (arg.tag() == TAG_SEQ) {  // getAnyType: the defining value's identifier
            Asn1Value a, b, v;
            arg.first_component(a);
            arg.next_component(a, b);
            arg.next_component(b, v);
            return "any:" + arg_text(v);
        }
        if (arg.decode_octets(d)) return hi_str(d);
        return "?";
    }

    static void serve(void* self, void*) {
        auto* f = static_cast<FakeMetaMgr*>(self);
        Message* m = nullptr;
        while (f->server.receive_request(m)) {
            MessagePtr own(m);
            auto* req = static_cast<ActionReq*>(m);
            std::string k = arg_text(req->action_info);
            {
                std::lock_guard<std::mutex> l(f->lock);
                ++f->counts[k];
            }
            ++f->total;
            auto it = f->script.find(k);
            if (it == f->script.end()) continue;
            Message* r = it->second(req);
            r->id = req->id;
            f->server.send(r);
        }
    }

    int count(const std::string& k) {
        std::lock_guard<std::mutex> l(lock);
        return counts[k];
    }

    ApplMessageSAP client, server;
    std::map<std::string, std::function<Message*(ActionReq*)>> script;
    std::mutex lock;
    std::map<std::string, int> counts;
    std::atomic<int> total{0};
};

Message* answer(const Asn1Value& v) {
    auto* r = new ActionRes;
    r->action_reply = v;
    return r;
}

class HookAppl : public ::testing::Test {
  protected:
    void SetUp() override {
        p = d3test::platform();
        Platform::set_default_platform(p);
        hook_appl_set_clock(fake_clock);
        init_oidname(&mgr.client);
        hook_appl_hash_cleanup();
    }
    void TearDown() override {
        set_mysap();
        hook_appl_hash_cleanup();
        hook_appl_set_clock(nullptr);
        OidNameRegistry::register_n2o(d3test::n2o);
        OidNameRegistry::register_o2n(d3test::o2n);
        p.set_prop(duDEFAULT_TIMEOUT, DataUnit("3600"));
    }
    Platform p;
    FakeMetaMgr mgr;
};

TEST_F(HookAppl, OneRequestPerNewLabel) {
    mgr.script["x"] = [](ActionReq*) { return answer(set_of({pair_of("1.2.3.1", "\"DocA\":x")})); };
    mgr.script["\"DocA\":y"] = [](ActionReq*) { return answer(set_of({pair_of("1.2.3.2", "\"DocA\":y")})); };
    mgr.script["nothing"] = [](ActionReq*) { return answer(set_of({})); };
    Oid o;
    struct Case {
        const char* name;
        const char* oid;
        const char* counted;  // the request it needs the first time
    } cases[] = {{"x", "1.2.3.1", "x"}, {"\"DocA\":x", "1.2.3.1", nullptr}, {"\"DocA\":y", "1.2.3.2", "\"DocA\":y"}};
    for (const Case& c : cases) {
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(name_to_oid_hook(DataUnit(c.name), o)) << c.name;
            EXPECT_TRUE(o == Oid(c.oid)) << c.name;
        }
        if (c.counted) {
            EXPECT_EQ(mgr.count(c.counted), 1) << c.name;
        }
    }
    DataUnit n;
    ASSERT_TRUE(oid_to_name_hook(Oid("1.2.3.1"), n));
    EXPECT_EQ(s(n), "\"DocA\":x");
    EXPECT_EQ(mgr.total.load(), 2);
    EXPECT_EQ(thrown([&] { name_to_oid_hook(DataUnit("nothing"), o); }), "NoSuchX: No such label 'nothing' exists");
    EXPECT_EQ(thrown([&] { name_to_oid_hook(DataUnit("nothing"), o); }), "NoSuchX: No such label 'nothing' exists");
    EXPECT_EQ(mgr.count("nothing"), 2);  // a failed look-up is asked again
}

TEST_F(HookAppl, LabelOfTwoDocumentsGivesThePreferredIdentifier) {
    gdmo_doc_path.append_doc("\"HighDoc\"");
    gdmo_doc_path.append_doc("\"LowDoc\"");
    mgr.script["dup"] = [](ActionReq*) {
        return answer(set_of({pair_of("1.2.4.2", "\"LowDoc\":dup"), pair_of("1.2.4.1", "\"HighDoc\":dup")}));
    };
    for (int round = 0; round < 2; ++round) {
        Oid o;
        EXPECT_EQ(thrown([&] { name_to_oid_hook(DataUnit("dup"), o); }),
                  "MultiplyDefinedX: Label dup is multiply defined in the platform");
        EXPECT_TRUE(o == Oid("1.2.4.1"));
    }
    EXPECT_EQ(mgr.count("dup"), 1);
    Oid q;
    EXPECT_TRUE(name_to_oid_hook(DataUnit("\"LowDoc\":dup"), q));
    EXPECT_TRUE(q == Oid("1.2.4.2"));
    EXPECT_EQ(mgr.total.load(), 1);
}

// An answer whose pair has an empty identifier or an empty name is no answer: the
// look-up is not found and is asked again, and a pair beside it still counts.
TEST_F(HookAppl, EmptyIdentifierOrNameIsNotFoundAndNotCached) {
    mgr.script["hollow"] = [](ActionReq*) { return answer(set_of({pair_of("", "\"DocA\":hollow")})); };
    mgr.script["1.2.9.1"] = [](ActionReq*) { return answer(set_of({pair_of("1.2.9.1", "")})); };
    mgr.script["half"] = [](ActionReq*) {
        return answer(set_of({pair_of("", "\"DocA\":half"), pair_of("1.2.9.2", "\"DocA\":half")}));
    };
    Oid o;
    DataUnit n;
    for (int round = 1; round <= 2; ++round) {
        EXPECT_EQ(thrown([&] { name_to_oid_hook(DataUnit("hollow"), o); }),
                  "NoSuchX: No such label 'hollow' exists");
        EXPECT_EQ(mgr.count("hollow"), round);
        EXPECT_FALSE(name2oid_nomdr(DataUnit("\"DocA\":hollow"), o));
        EXPECT_FALSE(oid_to_name_hook(Oid("1.2.9.1"), n));
        EXPECT_EQ(mgr.count("1.2.9.1"), round);
        EXPECT_FALSE(oid2name_nonmdr(Oid("1.2.9.1"), n));
    }
    EXPECT_TRUE(name_to_oid_hook(DataUnit("half"), o));
    EXPECT_TRUE(o == Oid("1.2.9.2"));
    EXPECT_TRUE(name_to_oid_hook(DataUnit("half"), o));
    EXPECT_EQ(mgr.count("half"), 1);
}

TEST_F(HookAppl, TwoThreadsOneRequest) {
    std::mutex m;
    std::condition_variable cv;
    bool second_asking = false;
    mgr.script["z"] = [&](ActionReq*) {
        std::unique_lock<std::mutex> l(m);
        cv.wait_for(l, std::chrono::seconds(5), [&] { return second_asking; });
        return answer(set_of({pair_of("1.2.5.1", "\"DocA\":z")}));
    };
    Oid a, b;
    std::thread first([&] { name_to_oid_hook(DataUnit("z"), a); });
    while (mgr.count("z") == 0) std::this_thread::yield();
    std::thread second([&] {
        {
            std::lock_guard<std::mutex> l(m);
            second_asking = true;
        }
        cv.notify_all();
        name_to_oid_hook(DataUnit("z"), b);
    });
    first.join();
    second.join();
    EXPECT_TRUE(a == Oid("1.2.5.1"));
    EXPECT_TRUE(b == Oid("1.2.5.1"));
    EXPECT_EQ(mgr.count("z"), 1);
}

TEST_F(HookAppl, NoSapAndFailedReplies) {
    set_mysap();
    Oid o;
    DataUnit n;
    EXPECT_EQ(thrown([&] { name_to_oid_hook(DataUnit("x"), o); }), "ProcessFailX: SAP to the MIS is not initialized");
    EXPECT_FALSE(oid_to_name_hook(Oid("1.2.3.1"), n));
    EXPECT_FALSE(any_type_hook(DataUnit("a"), DataUnit("b"), Asn1Value()));
    EXPECT_FALSE(module_lookup_hook(Oid(), DataUnit("M")));
    init_oidname(&mgr.client);
    // A reply that is no SET: no name, not asked again within 120 s, then asked again.
    mgr.script["1.2.6.1"] = [](ActionReq*) {
        Asn1Value v;
        v.encode_int(TAG_INT, 1);
        return answer(v);
    };
    EXPECT_FALSE(oid_to_name_hook(Oid("1.2.6.1"), n));
    EXPECT_FALSE(oid_to_name_hook(Oid("1.2.6.1"), n));
    EXPECT_EQ(mgr.count("1.2.6.1"), 1);
    fake_now += 121;
    EXPECT_FALSE(oid_to_name_hook(Oid("1.2.6.1"), n));
    EXPECT_EQ(mgr.count("1.2.6.1"), 2);
    // A reply of another type fails in the reply callback: the wait ends as without reply.
    mgr.script["odd"] = [](ActionReq*) { return new GetRes; };
    EXPECT_EQ(thrown([&] { name_to_oid_hook(DataUnit("odd"), o); }),
              "ProcessFailX: Couldn't get the oid/name pair from MDR");
    // The association's answer to a request it could not send: a failure of its own, which
    // the readers of an image pass on instead of taking the name as unknown.
    for (MessType t : {MessType::ResourceLimit, MessType::MistypedArg}) {
        mgr.script["unsent"] = [t](ActionReq*) { return Message::new_message(t); };
        EXPECT_EQ(thrown([&] { name_to_oid_hook(DataUnit("unsent"), o); }),
                  "ProcessFailX: The request cannot be sent: the association does not take it");
    }
    // No answer at all: inside a call with a time-out the wait ends after the caller's
    // time-out, whatever the platform's; outside one after the platform's.
    {
        LookupTimeout caller(0.2);
        std::string silent = thrown([&] { name_to_oid_hook(DataUnit("silent"), o); });
        EXPECT_EQ(silent.substr(0, 9), "TimeoutX:") << silent;
    }
    p.set_prop(duDEFAULT_TIMEOUT, DataUnit("0.2"));
    std::string silent = thrown([&] { name_to_oid_hook(DataUnit("silent"), o); });
    EXPECT_EQ(silent.substr(0, 9), "TimeoutX:") << silent;
}

// The look-ups inside one scope share its time: each waits what is left of it, and one
// that finds nothing left raises at once and sends nothing. A scope that chooses nothing
// leaves the enclosing one in force, the innermost that chooses counts, and outside every
// scope the platform's DEFAULT_TIMEOUT bounds the wait. The clock moves only when told.
TEST_F(HookAppl, LookUpsShareTheTimeOfTheirScope) {
    HiManualClock clock;
    mgr.script["early"] = [](ActionReq*) {
        return answer(set_of({pair_of("1.2.9.1", "\"DocE\":early")}));
    };
    mgr.script["late"] = [](ActionReq*) {
        return answer(set_of({pair_of("1.2.9.2", "\"DocE\":late")}));
    };
    Oid o;
    double left = 0;
    EXPECT_FALSE(LookupTimeout::left(left));
    {
        LookupTimeout call(10);
        clock.advance(4000);
        ASSERT_TRUE(LookupTimeout::left(left));
        EXPECT_DOUBLE_EQ(left, 6);
        struct Case {
            double inner;
            double waits;
        } cases[] = {{0, 6}, {-1, 6}, {2, 2}, {1e9, 1e9}};
        for (const Case& c : cases) {
            LookupTimeout inner(c.inner);
            EXPECT_DOUBLE_EQ(hook_appl_timeout(), c.waits) << c.inner;
        }
        EXPECT_DOUBLE_EQ(hook_appl_timeout(), 6);
        ASSERT_TRUE(name_to_oid_hook(DataUnit("early"), o));
        clock.advance(6000);
        EXPECT_EQ(hook_appl_timeout(), 0);
        std::string late = thrown([&] { name_to_oid_hook(DataUnit("late"), o); });
        EXPECT_EQ(late.substr(0, 9), "TimeoutX:") << late;
        EXPECT_EQ(mgr.count("late"), 0);
    }
    EXPECT_FALSE(LookupTimeout::left(left));
    p.set_prop(duDEFAULT_TIMEOUT, DataUnit("7"));
    EXPECT_DOUBLE_EQ(hook_appl_timeout(), 7);
    ASSERT_TRUE(name_to_oid_hook(DataUnit("late"), o));
    EXPECT_EQ(mgr.count("late"), 1);
}

// A call's bound carried to another thread (where its replies are decoded): the look-ups
// there wait what is left of the call's time, one made after its end raises at once naming
// the call's whole time and sends nothing, and the call's own scope hears of it. An empty
// bound chooses nothing.
TEST_F(HookAppl, ACallsBoundCarriedToAnotherThreadBoundsTheLookUpsThere) {
    HiManualClock clock;
    mgr.script["late"] = [](ActionReq*) {
        return answer(set_of({pair_of("1.2.9.2", "\"DocE\":late")}));
    };
    p.set_prop(duDEFAULT_TIMEOUT, DataUnit("7"));
    Oid o;
    LookupTimeout call(5);
    clock.advance(2000);
    const LookupTimeout::Bound bound = LookupTimeout::current();
    double waits = 0, unbound = 0;
    std::string late;
    std::thread([&] {
        {
            LookupTimeout none{LookupTimeout::Bound{}};
            unbound = hook_appl_timeout();
        }
        LookupTimeout carried(bound);
        waits = hook_appl_timeout();
        clock.advance(3000);
        late = thrown([&] { name_to_oid_hook(DataUnit("late"), o); });
    }).join();
    EXPECT_DOUBLE_EQ(unbound, 7);
    EXPECT_DOUBLE_EQ(waits, 3);
    EXPECT_EQ(late, "TimeoutX: No response after 5 seconds");
    EXPECT_EQ(mgr.count("late"), 0);
    EXPECT_TRUE(call.expired());
    EXPECT_EQ(thrown([&] { call.raise_if_expired(); }), "TimeoutX: No response after 5 seconds");
}

// Work of an ended call done on this thread while another call waits (the late reply of a
// request whose call ran out of time, decoded with that call's bound): a look-up of it
// that runs out of time marks the ended call, never the call that waits.
TEST_F(HookAppl, ALookUpOfAnEndedCallIsNotTheOutcomeOfTheCallThatWaits) {
    HiManualClock clock;
    mgr.script["late"] = [](ActionReq*) {
        return answer(set_of({pair_of("1.2.9.2", "\"DocE\":late")}));
    };
    Oid o;
    LookupTimeout::Bound ended;
    std::unique_ptr<LookupTimeout> first(new LookupTimeout(5));
    ended = LookupTimeout::current();
    first.reset();
    clock.advance(6000);
    LookupTimeout waits(30);
    std::string late;
    {
        LookupTimeout carried(ended);
        late = thrown([&] { name_to_oid_hook(DataUnit("late"), o); });
    }
    EXPECT_EQ(late, "TimeoutX: No response after 5 seconds");
    EXPECT_TRUE(ended.ran_out->load());
    EXPECT_FALSE(waits.expired());
    EXPECT_EQ(thrown([&] { waits.raise_if_expired(); }), "");
    // Its own look-ups still are its outcome.
    clock.advance(30000);
    EXPECT_EQ(thrown([&] { name_to_oid_hook(DataUnit("late"), o); }).substr(0, 9), "TimeoutX:");
    EXPECT_TRUE(waits.expired());
}

// A look-up that runs out of time inside a call is that call's outcome: TimeoutX naming
// the wait the look-up had (the call's whole time, or the platform's outside a call),
// never a parse or encoding failure of the call's own, and never a remainder cut to
// whole seconds ("after 1 seconds" for a wait of 2).
TEST_F(HookAppl, ALookUpsTimeOutIsTheOutcomeOfItsCall) {
    p.set_prop(duDEFAULT_TIMEOUT, DataUnit("1"));
    HiDUArray silent(1);
    silent[0] = DataUnit("silentAttr");
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* outcome;
    } cases[] = {
        {"a handle named with an unanswered label", [&] { Image(DataUnit("silentRdn=1"), DataUnit(""), p); },
         "TimeoutX: No response after 1 seconds"},
        {"an M-GET of an unanswered label",
         [&] {
             Image i(DataUnit("{}"), DataUnit(""), p);
             i.boot(silent, 2);
         },
         "TimeoutX: No response after 2 seconds"},
    };
    for (const Case& c : cases) {
        hook_appl_hash_cleanup();
        EXPECT_EQ(thrown(c.call), c.outcome) << c.what;
    }
}

TEST_F(HookAppl, AnyTypesAndClassDescriptions) {
    Asn1Value id;
    id.encode_oid(TAG_OID, Oid("1.2.7.1"));
    mgr.script["any:1.2.7.1"] = [](ActionReq*) {
        Asn1Value null;
        null.encode_null(TAG_NULL);
        return answer(null);
    };
    EXPECT_FALSE(any_type_hook(DataUnit("v"), DataUnit("k"), id));
    EXPECT_FALSE(any_type_hook(DataUnit("v"), DataUnit("k"), id));
    EXPECT_EQ(mgr.count("any:1.2.7.1"), 1);
    fake_now += 121;
    EXPECT_FALSE(any_type_hook(DataUnit("v"), DataUnit("k"), id));
    EXPECT_EQ(mgr.count("any:1.2.7.1"), 2);

    // A class with one attribute of type BOOLEAN: its labels and the attribute's type
    // need no request afterwards.
    Asn1Value cls, cid, attrs, attr, aid;
    cid.encode_oid(TAG_CONT(0), Oid("1.2.8.1"));
    aid.encode_oid(TAG_CONT(0), Oid("1.2.8.2"));
    attr.start_construct(TAG_SEQ, 0);
    attr.add_component(aid);
    attr.add_component(d3test::labels_of("DocC", "flagAttr"));
    attr.add_component(static_cast<Asn1Value>(Asn1Type(AK_BOOLEAN)));
    attrs.start_construct(TAG_SEQ, 0);
    attrs.add_component(attr);
    cls.start_construct(TAG_SEQ, 0);
    cls.add_component(cid);
    cls.add_component(d3test::labels_of("DocC", "thing"));
    cls.add_component(attrs);
    int before = mgr.total.load();
    scavenge_objectclass(cls);
    Oid o;
    DataUnit n;
    EXPECT_TRUE(name_to_oid_hook(DataUnit("thing"), o) && o == Oid("1.2.8.1"));
    EXPECT_TRUE(name_to_oid_hook(DataUnit("\"DocC\":flagAttr"), o) && o == Oid("1.2.8.2"));
    EXPECT_TRUE(oid_to_name_hook(Oid("1.2.8.2"), n));
    EXPECT_EQ(s(n), "\"DocC\":flagAttr");
    Asn1Value aidv;
    aidv.encode_oid(TAG_OID, Oid("1.2.8.2"));
    EXPECT_EQ(any_type_hook(DataUnit("attributeValue"), DataUnit("attributeId"), aidv).kind(), AK_BOOLEAN);
    EXPECT_EQ(mgr.total.load(), before);
}

}  // namespace

}  // namespace hook_appl_test_cases
