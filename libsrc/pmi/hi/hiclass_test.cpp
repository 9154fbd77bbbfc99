// Tests of the class bodies of the high-level API (HiClass.h): one body per key, shared
// by eight threads, and the attribute records' modifier and tracker.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hi_test_support.h"
#include "hi_fakes.h"
#include "pmi/Asn1Registry.h"
#include "pmi/HiClass.h"

namespace {

using namespace hitest;


// The table and the maker are global, so each test installs the fake maker and afterwards clears
// both; otherwise bodies would reach the next test. The fake bodies are declared first and so
// exist before the platform is built.
struct HiClassTest : ::testing::Test {
    FakeBodies bodies;
    Platform p{duVX, DataUnit("p")};
    void SetUp() override { hi_set_class_maker(&FakeHiClassData::make); }
    void TearDown() override {
        hiclass_table_clear();
        hi_set_class_maker(nullptr);
    }
};

TEST_F(HiClassTest, OneBodyPerKey) {
    // The counter runs on across tests, so only the difference is checked.
    int before = FakeHiClassData::made.load();
    HiClass a(DataUnit("system"), p), b(DataUnit("system"), p);
    EXPECT_EQ(a.body(), b.body());
    EXPECT_EQ(s(a.name()), "full.system");  // a plain name is qualified by the platform
    HiClass oid(DataUnit("2.9.3.2.3.13"), p);
    EXPECT_EQ(s(oid.name()), "2.9.3.2.3.13");  // anything else is the key unchanged
    // Three handles but two bodies: "system" was made once and shared, the identifier was made
    // once.
    EXPECT_EQ(FakeHiClassData::made.load() - before, 2);
    EXPECT_EQ(a.body()->hi_refs(), 3u);  // table, a, b
    EXPECT_FALSE(HiClass(DataUnit(""), p));
    EXPECT_EQ(HiClass().name().size(), 0u);
    // The clean-up drops the table's reference; live handles keep their body.
    hiclass_table_clear();
    EXPECT_EQ(hiclass_table_size(), 0u);
    // Three references less the table's one.
    EXPECT_EQ(a.body()->hi_refs(), 2u);
}

// The threads race to create the same class, then copy and assign handles to it.
TEST_F(HiClassTest, EightThreadsShareOneBody) {
    std::vector<std::thread> threads;
    std::vector<HiClassData*> seen(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Each round takes and gives back three references. After 8 times 200 rounds only
                // the table's must be left, so a lost or doubled count shows in the final check.
                HiClass c(DataUnit("eventForwardingDiscriminator"), p);
                HiClass d(c);
                HiClass e;
                e = d;
                // Each thread writes only its own element, so no lock is needed. The bare pointer
                // stays valid after the handles go because the table still holds the body.
                seen[t] = e.body();
            }
        });
    for (auto& t : threads) t.join();
    for (HiClassData* b : seen) EXPECT_EQ(b, seen[0]);
    EXPECT_EQ(seen[0]->hi_refs(), 1u);
}

// The only name this registry hook knows; anything else is refused.
bool known(const DataUnit& name, Oid& oid) {
    if (hi_str(name) != "operationalState") return false;
    oid = Oid("2.9.3.2.7.35");
    return true;
}

TEST(AttrRecords, ModifierAndTracker) {
    // The hook is global, so it is taken out again once the names have been tried.
    OidNameRegistry::register_n2o(&known);
    AttrModifier m;
    EXPECT_EQ(m.set_name(DataUnit("operationalState")), 1);
    EXPECT_EQ(m.set_name(DataUnit("nosuch")), 0);
    // The refused name did not replace the last good one.
    EXPECT_EQ(s(m.get_name()), "operationalState");
    EXPECT_EQ(s(m.get_error()), "unregistered nosuch attribute");
    EXPECT_EQ(m.error_flag, 1u);
    EXPECT_EQ(m.set_name(DataUnit("")), 0);
    // The two spaces surround the empty name in the message.
    EXPECT_EQ(s(m.get_error()), "unregistered  attribute");
    OidNameRegistry::register_n2o(nullptr);

    struct Op {
        const char* text;
        char ok;
        const char* read;
    };
    // The rows run in order on one modifier, so a refused operator reads back as the one of the
    // row before: "add" leaves ADD, the empty text leaves REPLACE.
    for (const Op& o : std::vector<Op>{{"ADD", 1, "ADD"},
                                       {"add", 0, "ADD"},
                                       {"REMOVE", 1, "REMOVE"},
                                       {"SET_TO_DEFAULT", 1, "SET_TO_DEFAULT"},
                                       {"REPLACE", 1, "REPLACE"},
                                       {"", 0, "REPLACE"}}) {
        EXPECT_EQ(m.set_operator(DataUnit(o.text)), o.ok) << o.text;
        EXPECT_EQ(s(m.get_operator()), o.read) << o.text;
    }
    m.set_error(DataUnit("e1"));
    m.set_error(DataUnit(""));
    // The empty text did not wipe out the earlier error.
    EXPECT_EQ(s(m.get_error()), "e1");

    AttrTracker t(DataUnit("x"));
    EXPECT_EQ(t.operation, 0);
    EXPECT_EQ(t.existence + t.trackmode + t.changed, 3);
    EXPECT_EQ(t.set_op(DataUnit("DEFAULT")), 1);
    EXPECT_EQ(t.operation, 4);
    EXPECT_EQ(t.set_op(DataUnit("default")), 0);
    EXPECT_EQ(t.operation, 4);
}

TEST_F(HiClassTest, ModifierWithoutValueRefused) {
    // Both values have the same syntax; only v is given a value, so the refusal of the other is
    // due to its missing value alone.
    Syntax sy(p, DataUnit("INTEGER"));
    Morf empty(sy), v(sy);
    v.set_long(3);
    AttrModifier m;
    EXPECT_EQ(m.set_value(empty), 0);
    EXPECT_EQ(m.set_value(v), 1);
    // The modifier shares the body of the value it was given.
    EXPECT_EQ(m.get_value().body(), v.body());
}

}  // namespace
