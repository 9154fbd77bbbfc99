// What the action-template and poll-rate secretaries keep: the engine object is made
// once, from whichever trigger completes the values, and later writes change it only
// when the value changes; values that do not decode are refused before anything is
// stored or changed.
#include "nc_keepers.h"

#include <gtest/gtest.h>

#include "nce/Nce.h"

#include <string>
#include <vector>

#include "nc_test_values.h"
#include "pmi/PMIException.h"

// This file's cases and helpers, apart from the other files built with it.
namespace nc_keepers_test_cases {

using namespace ncv;

namespace {

const bool kRecording = (nce_record_calls(true), true);

// A formats value: one component per syntax text, each { text, "description" }.
Asn1Value formats(std::initializer_list<const char*> syntaxes) {
    Asn1Value f;
    f.start_construct(TAG_SET, 0);
    for (const char* s : syntaxes) f.add_component(seq({str(s), str("an argument")}));
    return f;
}

std::string reason(const PMIException& frame) {
    return frame.get() ? frame.get()->reason() : "";
}

TEST(ActionTemplateFormats, EachComponentGivesTheTypeOfItsSyntaxText) {
    struct Case {
        const char* name;
        Asn1Value value;
        std::vector<Asn1Kind> kinds;  // empty with bad: refused
        bool bad;
    };
    const Case cases[] = {
        {"two arguments", formats({"INTEGER", "OCTET STRING"}), {AK_INTEGER, AK_OCTET_STRING}, false},
        {"a string of another kind", cons(TAG_SEQ, {seq({str("BOOLEAN", TAG_GRAPHSTR)})}),
         {AK_BOOLEAN}, false},
        {"no components", formats({}), {}, false},
        {"a syntax that is no type", formats({"INTEGER", "NOT A TYPE {"}), {}, true},
        {"a first element that is no string", cons(TAG_SET, {seq({integer(2)})}), {}, true},
        {"a component that is not constructed", cons(TAG_SET, {str("INTEGER")}), {}, true},
        {"a value that is not constructed", str("INTEGER"), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PMIException frame;
        Asn1TypeArray types;
        bool ok = nc_formats_types(c.value, types);
        EXPECT_EQ(ok, !c.bad);
        if (c.bad) {
            EXPECT_NE(reason(frame), "");
            frame.set(nullptr);
            continue;
        }
        ASSERT_EQ(types.size, c.kinds.size());
        for (size_t i = 0; i < c.kinds.size(); ++i) EXPECT_EQ(types[i].kind(), c.kinds[i]);
    }
}

TEST(ActionTemplateKeeper, MadeOnceFromReadsInEitherOrderOrFromThePlacement) {
    long live = NCEActionTemplate::live();
    // Reads of a stored instance, formats first; the caller's name keeps its case.
    ActionTemplateKeeper a;
    Asn1Value out;
    EXPECT_FALSE(a.cached_formats(out));
    ASSERT_TRUE(a.read_formats(formats({"INTEGER"})));
    EXPECT_EQ(a.engine(), nullptr);
    ASSERT_TRUE(a.read_name(str("Page_Operator")));
    ASSERT_NE(a.engine(), nullptr);
    EXPECT_TRUE(a.name() == "Page_Operator");
    EXPECT_TRUE(a.engine()->name() == "page_operator");
    EXPECT_EQ(a.engine()->args().size, 1u);
    ASSERT_TRUE(a.cached_formats(out));
    EXPECT_TRUE(a.register_parent()) << "the placement after the reads finds it made";
    ASSERT_TRUE(a.read_name(str("Page_Operator")));
    EXPECT_EQ(NCEActionTemplate::live(), live + 1);

    // Created by M-CREATE: the writes, then the placement.
    ActionTemplateKeeper b;
    ASSERT_TRUE(b.write_name(str("sendMail")));
    ASSERT_TRUE(b.write_name(str("another"))) << "a held name is not replaced";
    ASSERT_TRUE(b.write_formats(formats({})));
    EXPECT_EQ(b.engine(), nullptr);
    ASSERT_TRUE(b.register_parent());
    ASSERT_NE(b.engine(), nullptr);
    EXPECT_TRUE(b.engine()->name() == "sendmail");
    EXPECT_EQ(b.engine()->args().size, 0u) << "no components: no arguments";
    EXPECT_EQ(NCEActionTemplate::live(), live + 2);

    PMIException frame;
    ActionTemplateKeeper c;
    EXPECT_FALSE(c.read_name(integer(5)));
    EXPECT_NE(reason(frame).find("av.decode_octets(name)"), std::string::npos);
}

TEST(ActionTemplateKeeper, ArgumentsChangeOnlyForADifferentValueThatDecodes) {
    ActionTemplateKeeper k;
    ASSERT_TRUE(k.write_name(str("notify")));
    ASSERT_TRUE(k.write_formats(formats({"INTEGER"})));
    ASSERT_TRUE(k.register_parent());
    NCEActionTemplate* t = k.engine();
    ASSERT_NE(t, nullptr);

    EXPECT_TRUE(k.write_formats(formats({"INTEGER"}))) << "the same value again";
    EXPECT_EQ(t->changes(), 0u);

    {
        PMIException frame;
        EXPECT_FALSE(k.write_formats(formats({"INTEGER", "}{"})));
        EXPECT_NE(reason(frame), "");
    }
    EXPECT_EQ(t->changes(), 0u) << "a refused write leaves the template";
    EXPECT_EQ(t->args().size, 1u);

    ASSERT_TRUE(k.write_formats(formats({"BOOLEAN", "REAL", "NULL"})));
    EXPECT_EQ(t->changes(), 1u);
    ASSERT_EQ(t->args().size, 3u);
    EXPECT_EQ(t->args()[2].kind(), AK_NULL);
    EXPECT_TRUE(k.register_parent());
    EXPECT_EQ(k.engine(), t);
}

TEST(PollRateKeeper, OneEngineObjectPerNameChangedOnlyOnAChange) {
    nce_take_calls();
    long rates = nce_live().poll_rates;
    // A stored instance read interval first: made on the second read, with both values.
    PollRateKeeper a;
    ASSERT_TRUE(a.read_interval(integer(30)));
    EXPECT_EQ(a.engine(), nullptr);
    ASSERT_TRUE(a.read_name(str("every-half-minute")));
    ASSERT_NE(a.engine(), nullptr);
    EXPECT_EQ(a.engine()->interval(), 30);
    ASSERT_TRUE(a.read_name(str("every-half-minute")));
    ASSERT_TRUE(a.read_interval(integer(30)));

    // Placements after the reads, and again: still the one object.
    ASSERT_TRUE(a.register_parent());
    ASSERT_TRUE(a.register_parent());
    ASSERT_TRUE(a.write_interval(integer(60)));
    ASSERT_TRUE(a.write_interval(integer(60)));
    EXPECT_EQ(a.engine()->interval(), 60);
    EXPECT_EQ(nce_take_calls(),
              "NCEPollRate \"every-half-minute\" 30; changeInterval \"every-half-minute\" 60");

    // The same poll rate renewed (a new secretary): the engine object of its name is
    // taken, brought to the held interval.
    PollRateKeeper renewed;
    ASSERT_TRUE(renewed.read_name(str("every-half-minute")));
    ASSERT_TRUE(renewed.read_interval(integer(45)));
    EXPECT_EQ(renewed.engine(), a.engine());
    EXPECT_EQ(nce_take_calls(), "changeInterval \"every-half-minute\" 45");

    // Created by M-CREATE: a write before the object exists only changes the held value.
    PollRateKeeper b;
    ASSERT_TRUE(b.write_name(str("fast")));
    ASSERT_TRUE(b.write_interval(integer(5)));
    ASSERT_TRUE(b.write_interval(integer(7)));
    EXPECT_EQ(b.engine(), nullptr);
    ASSERT_TRUE(b.register_parent());
    EXPECT_EQ(b.engine()->interval(), 7);
    ASSERT_TRUE(b.register_parent());
    EXPECT_EQ(nce_take_calls(), "NCEPollRate \"fast\" 7");
    EXPECT_EQ(nce_live().poll_rates, rates + 2);

    PMIException frame;
    EXPECT_FALSE(b.write_interval(str("soon")));
    EXPECT_NE(reason(frame).find("av.decode_int(new_interval)"), std::string::npos);
    frame.set(nullptr);
    EXPECT_EQ(b.interval(), 7) << "a refused write changes nothing";
    PollRateKeeper c;
    EXPECT_FALSE(c.read_name(integer(1)));
    EXPECT_NE(reason(frame).find("av.decode_octets(name)"), std::string::npos);
}

}  // namespace

}  // namespace nc_keepers_test_cases
