// Tests of the syntax cache (Syntax.h): one build shared by threads, a failed build
// retried, copies that outlive a clear, coder generations, the IP-address coder and
// Morf handles.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hi_test_support.h"
#include "hi_fakes.h"
#include "pmi/Syntax.h"

namespace {

using namespace hitest;



// Members are built in the order declared and destroyed in reverse, so the fake factory is
// installed before the platform is made and is still there when the platform goes. Keep `bodies`
// first.
struct SyntaxTest : ::testing::Test {
    FakeBodies bodies;
    Platform p{duVX, DataUnit("p")};
    void TearDown() override {
        syntax_cache.clear();
        // A coder holds its platform: the registrations go before the platform can.
        for (const char* n : {"IpAddress", "Other"}) p.set_attr_coder(DataUnit(n), Coder());
    }
};

// Atomic because the test thread sets it while builders spin on it. The value outlives a test, so
// each test that installs the gate sets it back to 0 before it starts a thread.
std::atomic<int> gate_open{0};
void wait_at_gate() {
    // The first builder holds its reservation until the other thread waits on it.
    while (!gate_open.load()) std::this_thread::yield();
}

// The fake counts a build before it stops at the gate. Waiting for a non-zero count therefore
// proves that t1 is inside its build before t2 asks for the same name.
TEST_F(SyntaxTest, TwoThreadsBuildOneSyntaxOnce) {
    bodies.build_gate = &wait_at_gate;
    gate_open = 0;
    Syntax a, b;
    std::thread t1([&] { a = Syntax(DataUnit("operationalState"), p); });
    while (bodies.named_builds.load() == 0) std::this_thread::yield();
    std::thread t2([&] { b = Syntax(DataUnit("operationalState"), p); });
    // The gate may open before t2 has reached the cache. The checks hold either way: t2 waits for
    // the running build or finds the finished one, and the count stays at 1.
    gate_open = 1;
    t1.join();
    t2.join();
    EXPECT_EQ(bodies.named_builds.load(), 1);
    EXPECT_EQ(a.body(), b.body());
    EXPECT_EQ(s(a.get(0)), "TYPE-operationalState");
    EXPECT_EQ(a.body()->hi_refs(), 3u);  // a, b and the cache
}

// The factory empties its failure list when it throws, so the second attempt succeeds. It runs on
// another thread to show that the failed build left nothing behind that blocks others.
TEST_F(SyntaxTest, FailedBuildThenRetryOnAnotherThread) {
    bodies.fail_names = {"badAttr"};
    EXPECT_EQ(thrown([&] { Syntax x(DataUnit("badAttr"), p); }), "InvalidX: no type for badAttr");
    Syntax y;
    std::thread([&] { y = Syntax(DataUnit("badAttr"), p); }).join();
    ASSERT_TRUE(y);
    // The failed attempt counts too, since the counter rises before the failure is decided: one
    // failure and one success make 2.
    EXPECT_EQ(bodies.named_builds.load(), 2);
    Syntax z(DataUnit("badAttr"), p);  // now cached
    EXPECT_EQ(z.body(), y.body());
    EXPECT_EQ(bodies.named_builds.load(), 2);
}

// `held` and `a` must go on sharing a body after the clear, while a new fetch of the same name
// comes back empty.
TEST_F(SyntaxTest, CacheHandsOutCopiesThatOutliveClear) {
    Syntax a(DataUnit("x"), p);
    Syntax held = syntax_cache.fetch(DataUnit("x"), 0);
    syntax_cache.clear();
    EXPECT_EQ(held.body(), a.body());
    EXPECT_EQ(s(held.get(0)), "TYPE-x");
    EXPECT_FALSE(syntax_cache.fetch(DataUnit("x"), 0));
}

// Both ways to make a syntax, by attribute name and by type text, have to refuse a platform with
// another id.
TEST_F(SyntaxTest, OnlyPlatformIdOne) {
    p.body()->plat_id = 2;
    EXPECT_EQ(thrown([&] { Syntax x(DataUnit("y"), p); }), "InvalidX: (no reason provided)");
    EXPECT_EQ(thrown([&] { Syntax x(p, DataUnit("INTEGER")); }),
              "InvalidX: (no reason provided)");
}

// A coder that tags its texts, to see which path a value took.
struct TagCoder : CoderData {
    using CoderData::CoderData;
    // The fixed text ignores the stored value, so reading "coded" proves the coder was asked, and
    // reading the text that was set proves it was not.
    DataUnit get_str(Morf&, unsigned long) override { return DataUnit("coded"); }
    Morf& set_str(Morf& v, const DataUnit&, unsigned long) override { return v; }
};

// Both m and n exist before their coder does. Reading "coded" from them afterwards shows that a
// value looks for its coder when used and does not fix it when made.
TEST_F(SyntaxTest, CoderGenerationReachesValuesMadeBefore) {
    Syntax sy(p, DataUnit("[APPLICATION 0] IMPLICIT IpAddress"));
    Morf m(sy);
    m.set_str(DataUnit("plain"), 0);
    EXPECT_EQ(s(m.get_str(0)), "plain");
    unsigned long g = coder_generation.load();
    // Registered under the last word of a one-line type text.
    p.set_attr_coder(DataUnit("IpAddress"), Coder(new TagCoder(p)));
    EXPECT_EQ(coder_generation.load(), g + 1);
    EXPECT_EQ(s(m.get_str(0)), "coded");
    p.set_attr_coder(DataUnit("IpAddress"), Coder());  // replacing raises nothing
    EXPECT_EQ(coder_generation.load(), g + 1);
    // The second path: the coder is put on the syntax itself, not registered by name in the
    // platform, and must still reach the older value n.
    Syntax other(p, DataUnit("Other"));
    Morf n(other);
    other.set_coder(Coder(new TagCoder(p)));
    EXPECT_EQ(s(n.get_str(0)), "coded");
    EXPECT_EQ(thrown([] { Syntax().set_coder(Coder()); }), "InvalidX: (no reason provided)");
}

TEST_F(SyntaxTest, IpAddressCoderTable) {
    Syntax sy(p, DataUnit("IpAddress"));
    sy.set_coder(Coder(new IpAddressCoderData(p)));
    // `error` is the expected result of thrown(), empty where the text is accepted. `back` is what
    // get_str() then returns, empty after a refusal.
    struct Case {
        const char* text;
        std::string error;
        std::string back;
    };
    for (const Case& c : std::vector<Case>{
             {"10.0.0.1", "", "10.0.0.1"},
             {"255.255.255.255", "", "255.255.255.255"},
             {"10.0.0", "InvalidX: Not an IP address: 10.0.0", ""},
             {"10.0.0.256", "InvalidX: Not an IP address: 10.0.0.256", ""},
             {"a.b.c.d", "InvalidX: Not an IP address: a.b.c.d", ""},
             {"1.2.3.4x", "InvalidX: Not an IP address: 1.2.3.4x", ""},
             {"", "InvalidX: Not an IP address: ", ""}}) {
        SCOPED_TRACE(c.text);
        Morf m(sy);
        EXPECT_EQ(thrown([&] { m.set_str(DataUnit(c.text), 0); }), c.error);
        if (c.error.empty()) {
            EXPECT_EQ(m.get_value().tag(), Asn1Tag(CLASS_APPL, 0));
        } else {
            // A refused text must leave the value without any bytes, not half written.
            EXPECT_EQ(m.get_value().size(), 0u);
        }
        EXPECT_EQ(s(m.get_str(0)), c.back);
    }
    // Other lengths come back as their octets, never more than 15 of them.
    for (size_t n : {6u, 20u}) {
        // The value is set as raw octets, past the text check in set_str(). With 6 octets all 6
        // come back; with 20 the expected text is the first 15.
        Morf m(sy);
        std::string octets(n, 'a');
        Asn1Value v;
        v.encode_octets(Asn1Tag(CLASS_APPL, 0),
                        reinterpret_cast<const unsigned char*>(octets.data()), n);
        m.set_value(v);
        EXPECT_EQ(s(m.get_str(0)), octets.substr(0, n > 15 ? 15 : n));
    }
}

TEST_F(SyntaxTest, MorfHandles) {
    Syntax sy(p, DataUnit("INTEGER"));
    // b is a second handle on a's body, not a copy of the value, which is why 42 set through a is
    // read through b further down.
    Morf a(sy), b(a), empty, empty2;
    EXPECT_EQ(a == b, 1);
    EXPECT_EQ(empty == empty2, 1);
    EXPECT_EQ(a == empty, 0);
    EXPECT_EQ(empty.get_long(), 0);
    EXPECT_EQ(empty.get_str(0).size(), 0u);
    EXPECT_EQ(thrown([&] { empty.set_long(1); }), "InvalidX: (no reason provided)");
    a.set_long(42);
    EXPECT_EQ(b.get_long(), 42);
    EXPECT_EQ(thrown([&] { Morf m(static_cast<void*>(a.body()), 0); }),
              "ProcessFailX: You can't  construct a Morf from Ptr without using ref()");
    // ref() adds a reference that travels with the raw pointer: a, b and the pointer make 3. The
    // Morf built from it takes that reference over and drops it at the end of its block, leaving 2
    // and no open token.
    void* t = a.ref();
    EXPECT_EQ(a.body()->hi_refs(), 3u);
    { Morf k(t, 0); }
    EXPECT_EQ(a.body()->hi_refs(), 2u);
    EXPECT_EQ(a.body()->tokens, 0u);
    HiArray<Morf> arr(2);
    arr[0] = a;
    // Copying a HiArray hands its elements over, so the source ends with size 0. The new array has
    // size 2, and index 2 is the first one out of range.
    HiArray<Morf> moved(arr);
    EXPECT_EQ(arr.size, 0u);
    EXPECT_EQ(thrown([&] { moved[2]; }), "InvalidX: Index 2 is out of range (size 2)");
}

TEST_F(SyntaxTest, ClearWakesTheThreadsWaitingForAReservation) {
    bodies.build_gate = &wait_at_gate;
    gate_open = 0;
    Syntax a, b;
    std::thread builder([&] { a = Syntax(DataUnit("held"), p); });
    while (bodies.named_builds.load() == 0) std::this_thread::yield();
    std::thread waiter([&] { b = Syntax(DataUnit("held"), p); });
    // The waiter must not stay behind a reservation the clean-up dropped.
    while (bodies.named_builds.load() < 2) {
        // Repeated because the waiter may not have reached the reservation at the first clear. A
        // count of 2 means it gave up waiting and started a build of its own.
        syntax_cache.clear();
        std::this_thread::yield();
    }
    // Opened after the second build has begun. Were it opened earlier, the waiter could take the
    // first builder's result, the count would stay at 1 and the loop above would not end.
    gate_open = 1;
    builder.join();
    waiter.join();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
}

// There are no value checks: the test passes when all threads finish. Seven names over 300 rounds
// make the threads meet on the same entries.
TEST(SyntaxThreads, EightThreadsShareCachedSyntaxes) {
    FakeBodies bodies;
    Platform p(duVX, DataUnit("p"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                Syntax a(hi_du("attr" + std::to_string(i % 7)), p);
                Morf m(a);
                Morf c(m);
                // Thread t clears at rounds t, t + 50 and so on, six times each, so the clears of
                // the eight threads fall on different rounds.
                if (i % 50 == t) syntax_cache.clear();
            }
        });
    for (auto& t : threads) t.join();
    // Empties the cache while the platform and the factory still exist, as TearDown does for the
    // fixture's tests.
    syntax_cache.clear();
}

}  // namespace
