// Filters evaluated against the object of an event.
#include <gtest/gtest.h>

#include "hi_d3_fixture.h"
#include "hi_test_support.h"
#include "pmi/Asn1Tag.h"

// This file's cases and helpers, apart from the other files built with it.
namespace filter_test_cases {

namespace {

// Builds a constructed value under a context tag. An empty list gives an element without contents,
// as the local-form case uses.
Asn1Value cons(unsigned long tag, std::initializer_list<Asn1Value> comps) {
    Asn1Value v;
    v.start_construct(TAG_CONT(tag), 0);
    for (const Asn1Value& c : comps) v.add_component(c);
    return v;
}
// Context tag 0 is the form need_type accepts for a registry lookup.
Asn1Value global_id(const char* oid) {
    Asn1Value v;
    v.encode_oid(TAG_CONT(0), Oid(oid));
    return v;
}
Asn1Value num(long n) {
    Asn1Value v;
    v.encode_int(TAG_INT, n);
    return v;
}
Asn1Value equality(const Asn1Value& id, const Asn1Value& asserted) {
    return cons(8, {cons(0, {id, asserted})});
}

// Counts calls of image_value, so a test can tell whether the answer came from the object or from
// the event.
int image_reads = 0;
Asn1Value image_value(const CurrentEvent&, const Oid&, const DataUnit& name) {
    ++image_reads;
    // The object holds 4 while the event's attribute list holds 7, so the asserted number shows
    // which source was used. Other names get an empty value.
    return hitest::s(name) == "\"Doc : 1\":a" ? num(4) : Asn1Value();
}

class D3Filter : public ::testing::Test {
  protected:
    void SetUp() override {
        d3test::install();
        D3HiFilter::set_image_value_fn(image_value);
        image_reads = 0;
    }
    // The function is shared by all filters in the process, so it is cleared to keep later tests
    // from reading through this one.
    void TearDown() override { D3HiFilter::set_image_value_fn(nullptr); }

    // An objectCreation event about /a=1 (or a log record) of class someClass with a=7.
    CurrentEvent event(bool log_record, bool with_list) {
        auto* m = new EventReq;
        m->oc = name2oc(DataUnit("globalForm:someClass"));
        m->oi = fdn2oi(DataUnit(log_record ? "/b=1/s=2" : "/b=1/a=2"));
        m->event_type.encode_oid(TAG_CONT(6), oid_objectCreation);
        // Without the list event_info stays empty, and need_value passes over its objectCreation
        // branch and asks the object.
        if (with_list) {
            Asn1Value info, e, set, pair;
            info.start_construct(TAG_SEQ, 0);
            e.encode_enum(TAG_ENUM, 0);
            set.start_construct(TAG_SET, 0);
            pair.start_construct(TAG_SEQ, 0);
            pair.add_component(global_id("1.3.6.1.4.1.32473.9.1"));
            pair.add_component(num(7));
            set.add_component(pair);
            // The ENUMERATED has to come before the SET, since need_value checks the first two
            // components in that order.
            info.add_component(e);
            info.add_component(set);
            m->event_info = info;
        }
        auto* d = new CurrentEventData(m, nullptr);
        return CurrentEvent(d);
    }

    FilterResult run(const Asn1Value& f, const CurrentEvent& ev) {
        // Each run has its own filter and so an empty cache; no value carries over from one case
        // to the next.
        D3HiFilter filter(f, ev);
        EXPECT_TRUE(filter.start_filter());
        EXPECT_EQ(filter.running, 0);  // every answer here is given at once
        return filter.result;
    }
};

// Checks both the result and the number of object reads. The attribute list case finds 7 in the
// event with 0 reads. Without the list, the same attribute is read from the object as 4 with 1
// read. The local-form identifier has no type, so it yields FR_FALSE and the object is never
// asked.
TEST_F(D3Filter, AnsweredFromTheEventOrTheObject) {
    Asn1Value oc = name2oc(DataUnit("globalForm:someClass"));
    Asn1Value other = name2oc(DataUnit("globalForm:{1 2 3}"));
    struct Case {
        const char* what;
        Asn1Value filter;
        bool log_record, list;
        FilterResult want;
        int image_reads;
    } cases[] = {
        {"class from the event", equality(global_id("2.9.3.2.7.60"), oc), false, false, FR_TRUE, 0},
        {"another class", equality(global_id("2.9.3.2.7.60"), other), false, false, FR_FALSE, 0},
        {"attribute list", equality(global_id("1.3.6.1.4.1.32473.9.1"), num(7)), false, true, FR_TRUE, 0},
        {"no list: the object", equality(global_id("1.3.6.1.4.1.32473.9.1"), num(4)), false, false, FR_TRUE, 1},
        {"local-form identifier", cons(8, {cons(0, {cons(1, {}), num(4)})}), false, false, FR_FALSE, 0},
    };
    for (Case& c : cases) {
        image_reads = 0;
        // Must run before the count is compared, because the evaluation is what raises
        // image_reads.
        EXPECT_EQ(run(c.filter, event(c.log_record, c.list)), c.want) << c.what;
        EXPECT_EQ(image_reads, c.image_reads) << c.what;
    }
    // The same attribute named twice reads the object once.
    image_reads = 0;
    // The first assertion stores 4 in the filter's cache and the second finds it there, so the
    // count stays at 1.
    Asn1Value twice = cons(9, {equality(global_id("1.3.6.1.4.1.32473.9.1"), num(4)),
                               equality(global_id("1.3.6.1.4.1.32473.9.1"), num(4))});
    EXPECT_EQ(run(twice, event(false, false)), FR_TRUE);
    EXPECT_EQ(image_reads, 1);
}

}  // namespace

}  // namespace filter_test_cases
