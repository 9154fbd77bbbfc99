// The performance test classes and the test object class over the ZUZ server's CMIS port:
// create, get, set, action and delete, then a new start of the server on the same stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "zuz_classes_test_support.h"

namespace {

using namespace zuzclasses;

int T(MessType t) {
    return static_cast<int>(t);
}

// The members of a SET value, each as its encoding, in order.
std::vector<std::string> members(const Asn1Value& set) {
    std::vector<std::string> out;
    Asn1Value c;
    for (bool more = set && set.first_component(c); more && c; more = set.next_component(c, c))
        out.push_back(bytes(c));
    std::sort(out.begin(), out.end());
    return out;
}
std::vector<std::string> members(std::vector<Asn1Value> items) {
    return members(set_of(items));
}

std::string all_graphic_bytes() {
    std::string s;
    for (int c = 0x20; c < 0x7f; ++c) s += static_cast<char>(c);
    return s;
}

class ZuzClasses : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(world().ok) << world().why; }
};

// Both performance classes: values written, read back, changed; vxPerfAction answers with
// its argument's own bytes (one reply), at the top and one level down; after a new start
// the volatile objects are gone and the persistent ones keep their values and children.
TEST_F(ZuzClasses, PerfClassesCreateGetSetActionDeleteAndRestart) {
    World& w = world();
    w.kill_zuz();
    std::filesystem::remove_all(w.runtime + "/data/DBM");
    w.write_config();
    ASSERT_TRUE(w.start()) << w.errors();
    struct Cls {
        const char* prefix;
        const char* oid;
    } classes[] = {{"v", kVolatileClass}, {"p", kPersistentClass}};
    const std::string args[] = {"ITER 1", "", std::string(300, 'q'), all_graphic_bytes()};
    for (const Cls& c : classes) {
        SCOPED_TRACE(c.prefix);
        const std::string a = std::string(c.prefix) + "a", b = std::string(c.prefix) + "b",
                          gone = std::string(c.prefix) + "gone";
        auto* x = w.ask(create_req(c.oid, perf({a}),
                                   {{kPerfSingle, text("one")}, {kPerfMulti, set_of({text("x"), text("y")})}}));
        ASSERT_EQ(x->type(), T(MessType::CreateRes)) << show(x->last()) << w.errors();
        x = w.ask(create_req(c.oid, perf({a, b}), {{kPerfSingle, text("deep")}}));
        ASSERT_EQ(x->type(), T(MessType::CreateRes)) << show(x->last()) << w.errors();

        x = w.ask(get_req(c.oid, perf({a}), {kPerfSingle, kPerfMulti}));
        ASSERT_EQ(x->type(), T(MessType::GetRes));
        EXPECT_EQ(bytes(value_in(x->last(), kPerfSingle)), bytes(text("one")));
        EXPECT_EQ(members(value_in(x->last(), kPerfMulti)), members({text("x"), text("y")}));

        x = w.ask(set_req(c.oid, perf({a}), {{kPerfSingle, text("two")}}));
        EXPECT_EQ(x->type(), T(MessType::SetRes));
        x = w.ask(set_req(c.oid, perf({a}), {{kPerfMulti, set_of({text("z")})}}, 1));
        EXPECT_EQ(x->type(), T(MessType::SetRes));
        x = w.ask(get_req(c.oid, perf({a}), {kPerfSingle, kPerfMulti}));
        EXPECT_EQ(bytes(value_in(x->last(), kPerfSingle)), bytes(text("two")));
        EXPECT_EQ(members(value_in(x->last(), kPerfMulti)), members({text("x"), text("y"), text("z")}));

        for (const Path& p : {perf({a}), perf({a, b})})
            for (const std::string& arg : args) {
                SCOPED_TRACE(arg.substr(0, 20));
                x = w.ask(action_req(c.oid, p, kPerfAction, text(arg)));
                ASSERT_EQ(x->messages.size(), 1u);
                ASSERT_EQ(x->type(), T(MessType::ActionRes));
                EXPECT_EQ(bytes(static_cast<const ActionRes*>(x->last())->action_reply), bytes(text(arg)));
            }

        x = w.ask(create_req(c.oid, perf({gone}), {}));
        ASSERT_EQ(x->type(), T(MessType::CreateRes));
        x = w.ask(delete_req(c.oid, perf({gone})));
        EXPECT_EQ(x->type(), T(MessType::DeleteRes));
        x = w.ask(get_req(c.oid, perf({gone}), {kPerfSingle}));
        EXPECT_EQ(x->type(), T(MessType::NoSuchOI));
    }

    ASSERT_TRUE(w.start()) << w.errors();
    auto* x = w.ask(get_req(kVolatileClass, perf({"va"}), {kPerfSingle}));
    EXPECT_EQ(x->type(), T(MessType::NoSuchOI));
    x = w.ask(get_req(kPersistentClass, perf({"pa"}), {kPerfSingle, kPerfMulti}));
    ASSERT_EQ(x->type(), T(MessType::GetRes)) << w.errors();
    EXPECT_EQ(bytes(value_in(x->last(), kPerfSingle)), bytes(text("two")));
    EXPECT_EQ(members(value_in(x->last(), kPerfMulti)), members({text("x"), text("y"), text("z")}));
    x = w.ask(get_req(kPersistentClass, perf({"pa", "pb"}), {kPerfSingle}));
    ASSERT_EQ(x->type(), T(MessType::GetRes));
    EXPECT_EQ(bytes(value_in(x->last(), kPerfSingle)), bytes(text("deep")));
    x = w.ask(get_req(kPersistentClass, perf({"pgone"}), {kPerfSingle}));
    EXPECT_EQ(x->type(), T(MessType::NoSuchOI));
    x = w.ask(action_req(kPersistentClass, perf({"pa", "pb"}), kPerfAction, text("after")));
    ASSERT_EQ(x->type(), T(MessType::ActionRes));
    EXPECT_EQ(bytes(static_cast<const ActionRes*>(x->last())->action_reply), bytes(text("after")));
}

Path to(std::initializer_list<std::string> names) {
    Path p;
    for (const std::string& n : names) p.push_back({kToId, n});
    return p;
}

// The test object: alarmStatus takes the empty SET when the request gives none,
// objectClass given in the request is taken as magical, objects nest, values survive a new
// start, toTrigger gets one answer; with "fto_conformant" 0 alarmStatus takes the value
// given or none (no default).
TEST_F(ZuzClasses, TestObjectsDefaultsNestingTriggerAndRestart) {
    World& w = world();
    w.write_config();
    ASSERT_TRUE(w.start()) << w.errors();
    const Asn1Value empty_set = set_of({});
    auto* x = w.ask(create_req(kTestClass, to({"t1"}), {{kToInteger, integer(5)}}));
    ASSERT_EQ(x->type(), T(MessType::CreateRes)) << show(x->last()) << w.errors();
    x = w.ask(get_req(kTestClass, to({"t1"}), {kAlarmStatus, kToInteger}));
    ASSERT_EQ(x->type(), T(MessType::GetRes));
    EXPECT_EQ(bytes(value_in(x->last(), kAlarmStatus)), bytes(empty_set));
    EXPECT_EQ(bytes(value_in(x->last(), kToInteger)), bytes(integer(5)));

    x = w.ask(create_req(kTestClass, to({"t1", "t2"}), {{kObjectClass, oidv(TAG_CONT(0), kTestClass)}}));
    ASSERT_EQ(x->type(), T(MessType::CreateRes)) << show(x->last()) << w.errors();
    x = w.ask(get_req(kTestClass, to({"t1", "t2"}), {kObjectClass}));
    ASSERT_EQ(x->type(), T(MessType::GetRes));
    EXPECT_EQ(bytes(value_in(x->last(), kObjectClass)), bytes(oidv(TAG_CONT(0), kTestClass)));

    x = w.ask(set_req(kTestClass, to({"t1"}), {{kToMultivalued, set_of({integer(1), integer(2)})}}));
    EXPECT_EQ(x->type(), T(MessType::SetRes));

    // No secretary serves the action: the framework answers once, refusing the argument.
    x = w.ask(action_req(kTestClass, to({"t1"}), kToTrigger, text("go")));
    ASSERT_TRUE(x->final_seen);
    EXPECT_EQ(x->messages.size(), 1u);
    EXPECT_EQ(x->type(), T(MessType::InvalidActionArg));

    ASSERT_TRUE(w.start()) << w.errors();
    x = w.ask(get_req(kTestClass, to({"t1"}), {kAlarmStatus, kToInteger, kToMultivalued}));
    ASSERT_EQ(x->type(), T(MessType::GetRes)) << w.errors();
    EXPECT_EQ(bytes(value_in(x->last(), kAlarmStatus)), bytes(empty_set));
    EXPECT_EQ(bytes(value_in(x->last(), kToInteger)), bytes(integer(5)));
    EXPECT_EQ(members(value_in(x->last(), kToMultivalued)), members({integer(1), integer(2)}));
    x = w.ask(get_req(kTestClass, to({"t1", "t2"}), {kToId}));
    ASSERT_EQ(x->type(), T(MessType::GetRes));
    EXPECT_EQ(bytes(value_in(x->last(), kToId)), bytes(text("t2")));

    w.write_config("fto_conformant: 0\n");
    ASSERT_TRUE(w.start()) << w.errors();
    // The object gives the attribute no value: it is made, and its reply and a read say
    // so instead of leaving the request unanswered.
    x = w.ask(create_req(kTestClass, to({"t3"}), {}));
    ASSERT_EQ(x->type(), T(MessType::CreateRes)) << show(x->last()) << w.errors();
    EXPECT_FALSE(value_in(x->last(), kAlarmStatus));
    x = w.ask(get_req(kTestClass, to({"t3"}), {kAlarmStatus}));
    EXPECT_EQ(x->type(), T(MessType::GetListErr));
    // A value given for it is the object's own, in the reply, a read and after a new
    // start; one that is no alarm status is refused and leaves no object.
    const Asn1Value given = set_of({integer(1)});
    x = w.ask(create_req(kTestClass, to({"t4"}), {{kAlarmStatus, given}}));
    ASSERT_EQ(x->type(), T(MessType::CreateRes)) << show(x->last()) << w.errors();
    EXPECT_EQ(bytes(value_in(x->last(), kAlarmStatus)), bytes(given));
    x = w.ask(get_req(kTestClass, to({"t4"}), {kAlarmStatus}));
    ASSERT_EQ(x->type(), T(MessType::GetRes));
    EXPECT_EQ(bytes(value_in(x->last(), kAlarmStatus)), bytes(given));
    x = w.ask(create_req(kTestClass, to({"t5"}), {{kAlarmStatus, integer(1)}}));
    EXPECT_EQ(x->type(), T(MessType::InvalidAttrVal)) << show(x->last());
    ASSERT_TRUE(w.start()) << w.errors();
    x = w.ask(get_req(kTestClass, to({"t4"}), {kAlarmStatus}));
    ASSERT_EQ(x->type(), T(MessType::GetRes)) << w.errors();
    EXPECT_EQ(bytes(value_in(x->last(), kAlarmStatus)), bytes(given));
    x = w.ask(get_req(kTestClass, to({"t5"}), {kToId}));
    EXPECT_EQ(x->type(), T(MessType::NoSuchOI));
    w.write_config();
}

}  // namespace
