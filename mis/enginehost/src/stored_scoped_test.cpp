// Filtered one-level M-GETs of stored objects, end to end: right after a restart the
// objects below the scoped one are not in memory and the filter is judged on what is
// stored; the replies are those the same requests had with every object in memory, and
// the objects left out stay whole for every later request.
#include <gtest/gtest.h>

#include <algorithm>

#include "host_process.h"

// This file's cases and helpers, apart from the other files built with it.
namespace stored_scoped_test_cases {

namespace {

using hosttest::Manager;

const char* const kHost = VX_TEST_BIN_DIR "/vx_engine_host";
const char* const kObjectClass = "2.9.3.2.7.65";

Asn1Value equal(const char* attr, const Asn1Value& value) {
    Asn1Value ava, item;
    ava.start_construct(TAG_CONT(0), 0);
    ava.add_component(hosttest::oid_value(TAG_CONT(0), attr));
    ava.add_component(value);
    item.start_construct(TAG_CONT(8), 0);
    item.add_component(ava);
    return item;
}
Asn1Value single_is(const char* text) {
    return equal(kPerfSingleAttr, hosttest::perf_text(text));
}
Asn1Value either(const Asn1Value& a, const Asn1Value& b) {
    Asn1Value o;
    o.start_construct(TAG_CONT(10), 0);
    o.add_component(a);
    o.add_component(b);
    return o;
}

class StoredScopedGet : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
        setenv("VX_ASN1_MODULE_DIR", VX_TEST_STANDARDS, 1);
    }
    void SetUp() override { ASSERT_TRUE(Manager::get().ok()) << "no CMIS port for the manager"; }
    std::string run(Message* request) {
        Manager::Exchange x = Manager::get().exchange(host.address(), request);
        EXPECT_TRUE(x.final_seen);
        return hosttest::joined(x.replies);
    }
    // The replies of a one-level get below "bulk", sorted (the order of linked replies
    // is the walk's).
    std::string scoped(const Asn1Value& filter) {
        GetReq* g = hosttest::perf_get({"bulk"}, MessScope(NTH_LEVEL, 1));
        g->filter = filter;
        Manager::Exchange x = Manager::get().exchange(host.address(), g);
        EXPECT_TRUE(x.final_seen);
        std::vector<std::string> r = x.replies;
        std::sort(r.begin(), r.end());
        return hosttest::joined(r);
    }
    bool restart() {
        host.kill_now();
        return host.start(kHost, {"-stored"});
    }
    hosttest::HostProcess host;
};

TEST_F(StoredScopedGet, AfterARestartTheRepliesAreThoseOfTheObjectsInMemory) {
    ASSERT_TRUE(host.start(kHost, {"-stored"}));
    ASSERT_EQ(run(hosttest::perf_create({"bulk"}, "b")).rfind("create response", 0), 0u);
    const std::pair<const char*, const char*> kids[] = {
        {"k1", "match"}, {"k2", "other"}, {"k3", "match"}, {"k4", ""}, {"k5", "other"}};
    for (const auto& [name, single] : kids)
        ASSERT_EQ(run(hosttest::perf_create({"bulk", name}, single)).rfind("create response", 0),
                  0u);

    struct Case {
        const char* what;
        Asn1Value filter;
        std::string in_memory;
    } cases[] = {
        {"one value", single_is("match"), ""},
        {"a value nobody has", single_is("none"), ""},
        {"not", hosttest::filter_not(single_is("match")), ""},
        {"or", either(single_is("other"), single_is("")), ""},
        {"the naming attribute", equal(kPerfIdAttr, hosttest::perf_text("k2")), ""},
        {"the class, answered by the object", equal(kObjectClass, [] {
             Asn1Value v;
             v.encode_oid(TAG_OID, Oid(kPerfPersistentClass));
             return v;
         }()),
         ""},
        {"no filter", Asn1Value(), ""},
    };
    for (Case& c : cases) c.in_memory = scoped(c.filter);
    EXPECT_EQ(cases[0].in_memory,
              "get response | get response L sys/bulk/k1 single=match | "
              "get response L sys/bulk/k3 single=match");
    // Each case on a fresh restart, and all of them in turn on one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(restart());
        EXPECT_EQ(scoped(c.filter), c.in_memory);
        EXPECT_EQ(scoped(c.filter), c.in_memory);
        EXPECT_EQ(scoped(Asn1Value()), cases[6].in_memory);
    }
    ASSERT_TRUE(restart());
    for (const Case& c : cases) EXPECT_EQ(scoped(c.filter), c.in_memory) << c.what;

    // Objects left out are found by name, changed, and then selected with their new value,
    // before and after the next restart.
    ASSERT_TRUE(restart());
    EXPECT_EQ(scoped(single_is("match")), cases[0].in_memory);
    EXPECT_EQ(run(hosttest::perf_get({"bulk", "k2"})), "get response sys/bulk/k2 single=other");
    EXPECT_EQ(run(hosttest::perf_set({"bulk", "k5"}, "match")).rfind("set response", 0), 0u);
    const std::string now =
        "get response | get response L sys/bulk/k1 single=match | "
        "get response L sys/bulk/k3 single=match | get response L sys/bulk/k5 single=match";
    EXPECT_EQ(scoped(single_is("match")), now);
    ASSERT_TRUE(restart());
    EXPECT_EQ(scoped(single_is("match")), now);
    EXPECT_EQ(run(hosttest::perf_delete({"bulk", "k3"})), "delete response sys/bulk/k3");
    EXPECT_EQ(scoped(single_is("match")),
              "get response | get response L sys/bulk/k1 single=match | "
              "get response L sys/bulk/k5 single=match");
}

}  // namespace

}  // namespace stored_scoped_test_cases
