// The name server's change notifications applied to the cache.
#include <gtest/gtest.h>

#include "ns_test_support.h"

using namespace nstest;

namespace {

// Feeds hand-built change notifications straight to the name-service implementation and checks
// what the process-wide cache holds afterwards. The helpers nest the ASN.1 from the inside out:
// tagged values go into a change, and changes go into the action information of a request. The
// fixture builds the identifiers and empties the cache before a test, since both are shared by the
// whole process. The tests cover the effect of well-formed changes, the refusal of messages that
// are not the name server's update, and what remains when a later change fails.
const Oid kT("1.3.6.1.4.1.32473.2.2.2.14.10.0.0.1.3.0.16.0");

// One old or new value: [tag] { title, INTEGER vola, OCTET STRING data or NULL }.
Asn1Value value(unsigned long tag, long vola, const DataUnit* data, const Oid& t = kT) {
    // In these tests tag 1 carries the old value and tag 2 the new one. A null data pointer
    // becomes an ASN.1 NULL, which as a new value means deletion.
    return constructed(TAG_CONT(tag), {oid_value(t), int_value(vola),
                                       data ? octets(TAG_OCTSTR, *data) : null_value(TAG_NULL)});
}

// A change definition: SET { SEQUENCE { attribute id, values... } }.
Asn1Value change(std::initializer_list<Asn1Value> values) {
    Asn1Value seq;
    seq.start_construct(TAG_SEQ, 0);
    seq.add_component(oid_value(Oid("2.9.3.2.7.99")));
    for (const Asn1Value& v : values) seq.add_component(v);
    return constructed(TAG_SET, {seq});
}

MessagePtr notification(std::initializer_list<Asn1Value> components) {
    MessagePtr m(Message::new_message(MessType::ActionReq));
    auto* a = static_cast<ActionReq*>(m.get());
    a->mode = UNCONFIRMED;
    // Class, instance and action type must all match the name server's own, or process_ns_event
    // throws InvalidXValue. They come from AETNames, so build_identifiers has to run first.
    a->oc = AETNames::get_ns_oc();
    a->oi = AETNames::get_ns_oi();
    a->action_type = AETNames::get_ns_updateaction();
    a->action_info.start_construct(TAG_SEQ, 0);
    for (const Asn1Value& c : components) a->action_info.add_component(c);
    return m;
}

class NsNotify : public ::testing::Test {
  protected:
    void SetUp() override {
        AETNamesImpl::build_identifiers();
        reset_cache();
        d1 = entry_data("{,,,one:1}");
        d2 = entry_data("{,,,two:2}");
    }
    // Also puts max_number back to 10000, so a test that lowers the limit does not affect the next
    // one.
    void TearDown() override { reset_cache(); }
    // The caller's MessagePtr keeps ownership of the message.
    void apply(Message* m) { impl.process_ns_event(m); }
    AETAppImpl impl;
    DataUnit d1, d2;
};

TEST_F(NsNotify, ChangesReachTheCache) {
    Asn1Value oi = instance(2, 3);
    DataUnit with_agent = entry_data("{,,,one:1}", "{,,,m:9}", oi);
    DataUnit key = AETCache::agent_key(oi);
    struct Row {
        const char* name;
        bool cached_before;  // cached with d1, vola 1
        std::vector<Asn1Value> comps;
        bool cached_after;
        const char* ent;  // entity address text after, when cached
        // An update keeps the cached type: cached with 1, new value says 2, still 1 afterwards. An
        // add has no earlier entry and takes the 5 it was sent.
        long vola;
    } rows[] = {
        {"update of an uncached title", false, {change({value(1, 1, &d1), value(2, 2, &d2)})}, false, nullptr, 0},
        {"update keeps the persistence type", true, {change({value(1, 1, &d1), value(2, 2, &d2)})}, true, "{,,,two:2}", 1},
        {"new before old", true, {change({value(2, 2, &d2), value(1, 1, &d1)})}, true, "{,,,two:2}", 1},
        {"add", false, {change({value(2, 5, &d2)})}, true, "{,,,two:2}", 5},
        {"delete", true, {change({value(1, 1, &d1)})}, false, nullptr, 0},
        {"a NULL new value deletes", true, {change({value(1, 1, &d1), value(2, 2, nullptr)})}, false, nullptr, 0},
        {"a component that is not a SET is skipped", false, {constructed(TAG_CONT(3), {}), change({value(2, 5, &d2)})}, true, "{,,,two:2}", 5},
        {"a fourth component is ignored", false, {int_value(1), int_value(2), int_value(3), change({value(2, 5, &d2)})}, false, nullptr, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        reset_cache();
        if (r.cached_before) new AETCache(kT, d1, 1);
        // The components are added afterwards because a row holds a vector, while notification
        // takes an initializer list.
        MessagePtr m = notification({});
        for (const Asn1Value& c : r.comps) static_cast<ActionReq*>(m.get())->action_info.add_component(c);
        apply(m.get());
        AETCache* e = AETCache::lookup(kT);
        ASSERT_EQ(e != nullptr, r.cached_after);
        if (e) {
            EXPECT_EQ(e->get_ent_addr(), Address(3, 8, DataUnit(r.ent)));
            EXPECT_EQ(e->get_vola_type(), r.vola);
        }
    }

    // A delete removes the agent key its old data names.
    reset_cache();
    new AETCache(kT, with_agent, 1);
    // Without this check, the final one would also pass if the key had never been registered.
    ASSERT_TRUE(AETCache::agents().contains(&key));
    MessagePtr m = notification({change({value(1, 1, &with_agent)})});
    apply(m.get());
    EXPECT_EQ(AETCache::lookup(kT), nullptr);
    EXPECT_FALSE(AETCache::agents().contains(&key));
}

TEST_F(NsNotify, OnlyTheNameServersUpdateIsApplied) {
    Asn1Value other_oc = constructed(TAG_CONT(0), {});
    other_oc.encode_oid(TAG_CONT(0), Oid("2.9.3.2.3.13"));
    // Each pass spoils one field of an otherwise valid add, so an empty cache shows that the
    // refusal came before any change was applied.
    for (int field = 0; field < 3; ++field) {
        SCOPED_TRACE(field);
        MessagePtr m = notification({change({value(2, 5, &d2)})});
        auto* a = static_cast<ActionReq*>(m.get());
        if (field == 0) a->oc = other_oc;
        if (field == 1) a->oi = instance(2, 1);
        if (field == 2) a->action_type = AETNames::get_ns_setaction();
        EXPECT_EQ(thrown([&] { apply(m.get()); }), InvalidXValue);
        EXPECT_EQ(AETCache::lookup(kT), nullptr);
    }
    MessagePtr reply(Message::new_message(MessType::ActionRes));
    EXPECT_EQ(thrown([&] { apply(reply.get()); }), InvalidXValue);
}

TEST_F(NsNotify, BadChangesFailWithoutUndoingEarlierOnes) {
    const Oid t2("1.3.6.1.4.1.32473.2.2.2.14.10.0.0.1.3.0.16.1");
    DataUnit bad = unhex("0500");
    // The good change comes first: it stays cached although the second one throws.
    MessagePtr m = notification({change({value(2, 5, &d2)}), change({value(2, 5, &bad, t2)})});
    EXPECT_NE(thrown([&] { apply(m.get()); }), NoException);
    EXPECT_NE(AETCache::lookup(kT), nullptr);
    EXPECT_EQ(AETCache::lookup(t2), nullptr);
    EXPECT_EQ(AETCache::get_num_entries(), 1);

    // An Add on a full cache is dropped (and logged), not thrown.
    AETCache::max_number = 1;
    // The entry for kT still fills the only place, so this valid add finds no room.
    MessagePtr full = notification({change({value(2, 5, &d2, t2)})});
    EXPECT_EQ(thrown([&] { apply(full.get()); }), NoException);
    EXPECT_EQ(AETCache::lookup(t2), nullptr);
}

}  // namespace
