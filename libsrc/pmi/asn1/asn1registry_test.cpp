// ANY DEFINED BY resolvers, per-thread contexts and the OID-name hooks.
#include "pmi/Asn1Registry.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>

#include "asn1type_test_util.h"

// This file's cases and helpers, apart from the other files built with it.
namespace asn1registry_test_cases {

using namespace typetest;

namespace {

// Resolvers answer with a type whose kind names them, and remember the names they got.
std::string g_seen;

Asn1Type exact(const DataUnit& any, const DataUnit& def, const Asn1Value&) {
    g_seen = text(any) + "/" + text(def);
    return Asn1Type(AK_BOOLEAN);
}
Asn1Type by_defining(const DataUnit& any, const DataUnit& def, const Asn1Value&) {
    g_seen = text(any) + "/" + text(def);
    return Asn1Type(AK_NULL);
}
Asn1Type nothing(const DataUnit& any, const DataUnit& def, const Asn1Value&) {
    g_seen = text(any) + "/" + text(def);
    return Asn1Type();
}
Asn1Type catch_all(const DataUnit&, const DataUnit&, const Asn1Value&) {
    return Asn1Type(AK_REAL);
}

class RegistryTest : public ::testing::Test {
  protected:
    void TearDown() override {
        asn1_type_hash_cleanup();
        OidNameRegistry::register_n2o(nullptr);
    }
};

TEST_F(RegistryTest, LookupOrderExactThenWildcards) {
    Asn1Value v = int_value(1);
    EXPECT_FALSE(Asn1Type::lookup_type(du("value"), du("eventType"), v));  // nothing registered

    EXPECT_TRUE(Asn1Type::register_any_handler(du("value"), du("eventType"), &exact));
    EXPECT_FALSE(Asn1Type::register_any_handler(du("value"), du("eventType"), &nothing));
    EXPECT_TRUE(Asn1Type::register_any_handler(du(""), du("eventType"), &by_defining));
    EXPECT_EQ(Asn1Type::lookup_type(du("value"), du("eventType"), v).kind(), AK_BOOLEAN);
    // The wildcard on the defining name answers for any ANY component, with its real name.
    EXPECT_EQ(Asn1Type::lookup_type(du("info"), du("eventType"), v).kind(), AK_NULL);
    EXPECT_EQ(g_seen, "info/eventType");

    // An exact resolver that does not know hands over to the wildcards in turn; the
    // catch-all's answer ends the search, empty or not.
    ASSERT_TRUE(Asn1Type::unregister_any_handler(du("value"), du("eventType"), nullptr));
    EXPECT_FALSE(Asn1Type::unregister_any_handler(du("value"), du("eventType"), nullptr));
    ASSERT_TRUE(Asn1Type::register_any_handler(du("value"), du("eventType"), &nothing));
    EXPECT_EQ(Asn1Type::lookup_type(du("value"), du("eventType"), v).kind(), AK_NULL);
    EXPECT_FALSE(Asn1Type::lookup_type(du("value"), du("actionType"), v));
    ASSERT_TRUE(Asn1Type::register_any_handler(du(""), du(""), &catch_all));
    EXPECT_EQ(Asn1Type::lookup_type(du("value"), du("actionType"), v).kind(), AK_REAL);
    ASSERT_TRUE(Asn1Type::unregister_any_handler(du(""), du("eventType"), nullptr));
    EXPECT_EQ(Asn1Type::lookup_type(du("value"), du("eventType"), v).kind(), AK_REAL);
    ASSERT_TRUE(Asn1Type::unregister_any_handler(du(""), du(""), nullptr));
    ASSERT_TRUE(Asn1Type::register_any_handler(du(""), du(""), &nothing));
    EXPECT_FALSE(Asn1Type::lookup_type(du("value"), du("eventType"), v));
}

TEST_F(RegistryTest, ContextsArePerThread) {
    // A thread that never opened a context has no queue (other tests open contexts on this
    // thread, so ask a fresh one).
    bool none = false;
    std::thread([&] { none = _any_context() == nullptr; }).join();
    EXPECT_TRUE(none);
    Asn1ValueArray values;
    // The element type of SEQUENCE types is not needed here: an empty array, never destroyed.
    alignas(Asn1ElementArray) static unsigned char storage[sizeof(Asn1ElementArray)] = {};
    const Asn1ElementArray& elements = *reinterpret_cast<const Asn1ElementArray*>(storage);
    std::latch both_open(2), both_checked(2);
    auto worker = [&](bool* ok) {
        Asn1ValueArray mine;
        AnyContext outer(mine, elements);
        AnyContext inner(mine, elements);
        both_open.arrive_and_wait();
        AnyContextQueue* q = _any_context();
        *ok = q && q->fiq() == &inner && q->niq(&inner) == &outer && q->nmq() == 2;
        both_checked.arrive_and_wait();
    };
    bool ok1 = false, ok2 = false;
    std::thread t1(worker, &ok1), t2(worker, &ok2);
    t1.join();
    t2.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
    {
        AnyContext c(values, elements);
        ASSERT_NE(_any_context(), nullptr);
        EXPECT_EQ(_any_context()->nmq(), 1);
    }
    EXPECT_EQ(_any_context()->nmq(), 0);
}

TEST_F(RegistryTest, OidNameHooks) {
    Oid o;
    EXPECT_FALSE(OidNameRegistry::find_oid_by_name(du("x"), o));
    EXPECT_TRUE(OidNameRegistry::find_oid_by_name_nomultiple(du("x"), o));
    EXPECT_EQ(o.size(), 0u);
    OidNameRegistry::register_n2o([](const DataUnit& name, Oid& out) -> bool {
        if (name == "twice") {
            out = Oid("1.2.3");
            throw new MultiplyDefinedX("twice");
        }
        if (name == "broken") throw new ProcessFailX("broken");
        out = Oid("1.2");
        return true;
    });
    EXPECT_TRUE(OidNameRegistry::find_oid_by_name_nomultiple(du("one"), o));
    EXPECT_EQ(o.size(), 1u);
    Oid m;
    EXPECT_TRUE(OidNameRegistry::find_oid_by_name_nomultiple(du("twice"), m));
    EXPECT_EQ(m.size(), 0u);  // known for several OIDs counts as none
    EXPECT_EQ(thrown([&] { OidNameRegistry::find_oid_by_name_nomultiple(du("broken"), m); }),
              ProcessFailXValue);
}

}  // namespace

}  // namespace asn1registry_test_cases
