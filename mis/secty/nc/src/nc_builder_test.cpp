// The miniger-definition builder against the calls the engine records: what each form of
// state and transition becomes, and that every bad value fails the build with its message
// and its reason, keeps the pair built before and leaves no engine object behind.
#include "nc_builder.h"

#include <gtest/gtest.h>

#include "nce/Nce.h"

#include <string>

#include "nc_log.h"
#include "nc_test_values.h"
#include "nce/NceLanguage.h"
#include "pmi/PMIException.h"

using namespace ncv;

namespace {

// The comma expression switches recording on during static initialisation, before a test runs. The
// constant itself is only a place to make the call; without it nce_take_calls would have nothing
// to compare.
const bool kRecording = (nce_record_calls(true), true);

// Constructed but empty. The transitions of a state are not optional, so even a state without any
// needs this component.
const Asn1Value kNoTransitions = seq({});

// Null and "" differ in `calls`: null skips the comparison, while "" demands that nothing was
// recorded after the three opening calls. A null `reason` marks a case that must succeed.
struct Case {
    const char* name;
    Asn1Value info;
    Asn1Value poll;      // defaultPollInterval
    const char* calls;   // the engine calls of the build (null: not compared)
    const char* logged;  // message numbers printed
    const char* reason;  // a part of the error left (null: the build succeeds)
};

// Runs each value through a fresh builder and compares four things: the result, the recorded
// engine calls, the printed message numbers and the reason left in the frame. Afterwards the
// counts of live objects must be back where they began.
TEST(MinigerBuilderCases, EachFormBecomesItsEngineCalls) {
    const Asn1Value dflt = str("dflt");
    // The builder makes these calls before it looks at `info`, so they open the record of failing
    // builds too.
    const char* head = "Rurivav -1; MinigerDef; set_mdef; ";
    // "stmts n" in the expected calls is the number of transitions found in the value, not of
    // statements added. The unknown target shows it: "stmts 1" is recorded, yet no add_stmt
    // follows. In the case with a later target, both add_state calls come before the first
    // SimpleStatement, which pins the two passes of the build.
    const Case cases[] = {
        {"[0] polling", seq({seq({integer(1), integer(30, TAG_CONT(0)), kNoTransitions})}), dflt,
         "NCState 1 interval 30 stmts 0; add_state 1; validate_defn 1", "", nullptr},
        {"[2] polling",
         seq({seq({integer(1), str("fast", TAG_CONT(2)), kNoTransitions})}), dflt,
         "NCState 1 rate \"fast\" stmts 0; add_state 1; validate_defn 1", "", nullptr},
        {"the default poll rate, the state value passed by",
         seq({seq({integer(1), cons(TAG_CONT(1), {integer(5)}), kNoTransitions})}), dflt,
         "NCState 1 rate \"dflt\" stmts 0; add_state 1; validate_defn 1", "", nullptr},
        {"a transition with only [3], to a later state",
         seq({seq({integer(1), seq({transition({integer(2, TAG_CONT(3))})})}),
              seq({integer(2), integer(10, TAG_CONT(0)), kNoTransitions})}),
         dflt,
         "NCState 1 rate \"dflt\" stmts 1; add_state 1; NCState 2 interval 10 stmts 0; "
         "add_state 2; SimpleStatement; set_transition 2; add_stmt 1; validate_defn 1",
         "", nullptr},
        {"condition, action and target; a condition bound to an attribute",
         seq({seq({integer(1),
                   seq({transition({expl(TAG_CONT(1), text_cond("x > 1")),
                                    expl(TAG_CONT(2), text_cond("raise()")),
                                    integer(1, TAG_CONT(3))}),
                        transition({expl(TAG_CONT(1),
                                         cons(TAG_CONT(1), {integer(7, TAG_CONT(4)),
                                                            str("y < 2")}))})})})}),
         dflt,
         "NCState 1 rate \"dflt\" stmts 2; add_state 1; SimpleStatement; set_cond \"x > 1\"; "
         "set_action \"raise()\"; set_transition 1; add_stmt 1; SimpleStatement; "
         "set_cond \"y < 2\"; add_stmt 1; validate_defn 1",
         "", nullptr},
        {"a condition tagged [0]",
         seq({seq({integer(1),
                   seq({transition({expl(TAG_CONT(1), integer(0, TAG_CONT(0)))})})})}),
         dflt, nullptr, "", "Tag C0 for condition value not implemented"},
        {"a condition of another tag",
         seq({seq({integer(1), seq({transition({expl(TAG_CONT(1), integer(3))})})})}), dflt,
         nullptr, "", "expected C0 or U19"},
        {"an unknown target",
         seq({seq({integer(1), seq({transition({integer(9, TAG_CONT(3))})})})}), dflt,
         "NCState 1 rate \"dflt\" stmts 1; add_state 1; SimpleStatement", "473",
         "No state with id 9"},
        {"a component after the target",
         seq({seq({integer(1), seq({transition({integer(1, TAG_CONT(3)), integer(0, TAG_CONT(4))})})})}),
         dflt, nullptr, "473", "Invalid component in transition"},
        {"a component of no known tag",
         seq({seq({integer(1), seq({transition({integer(0, TAG_CONT(7))})})})}), dflt, nullptr,
         "473", "Invalid component in transition"},
        {"a transition not tagged [1]",
         seq({seq({integer(1), seq({cons(TAG_CONT(2), {integer(1, TAG_CONT(3))})})})}), dflt,
         nullptr, "474", "Invalid tag for choice in transition"},
        {"a primitive transition", seq({seq({integer(1), seq({integer(1, TAG_CONT(1))})})}), dflt,
         nullptr, "474", "Invalid tag for choice in transition"},
        {"a state id that is no integer", seq({seq({str("one"), kNoTransitions})}), dflt,
         "", "475", "comp.decode_int(state_id)"},
        {"a state without transitions", seq({seq({integer(4), integer(30, TAG_CONT(0))})}), dflt,
         "", "475", "the_state.next_component"},
        {"[0] with no default poll rate",
         seq({seq({integer(1), integer(30, TAG_CONT(0)), kNoTransitions})}), Asn1Value(), "",
         "475", "defPollInterval.decode_octets(pollRateName)"},
        {"transitions that are not constructed", seq({seq({integer(1), integer(0)})}), dflt, "",
         "475", "\"comp\""},
        {"a state that is not constructed", seq({integer(1)}), dflt, "", "475",
         "the_state.first_component"},
        {"the engine refuses: no polling",
         seq({seq({integer(1), integer(0, TAG_CONT(0)), kNoTransitions})}), dflt,
         "NCState 1 interval 0 stmts 0; add_state 1; validate_defn 0 state 1 has no polling",
         "476", "Invalid definition"},
        {"the engine refuses: no state", seq({}), dflt, "validate_defn 0 no state", "476",
         "Invalid definition.  Error: no state"},
        {"the engine refuses: two states of one id",
         seq({seq({integer(1), kNoTransitions}), seq({integer(1), kNoTransitions})}), dflt,
         nullptr, "476", "two states with id 1"},
        {"no definition value", integer(1), dflt, "", "", "\"info\""},
    };
    // Taken once before the loop, so an object left behind by one case makes that case fail and
    // the later ones too.
    NceLive before = nce_live();
    long parsers = NCConditionParser::live();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases with null `calls` never take their record, so it is emptied here, together with
        // the messages, before the next build adds to it.
        nce_take_calls();
        nc_take_logged();
        // Declared outside the builder's block so that the reason can be read after the build, and
        // new for each case so that no earlier error is mistaken for this one.
        PMIException frame;
        {
            // The builder lives in an inner block: its destructor must have dropped the pair
            // before the live objects are counted below.
            MinigerBuilder b;
            bool ok = b.create_miniger_impl(c.info, c.poll);
            EXPECT_EQ(ok, c.reason == nullptr);
            EXPECT_EQ(b.built(), ok);
            if (c.calls) {
                // `head` ends in a separator, which the record lacks when nothing follows, so the
                // short form is spelled out without it.
                std::string want = *c.calls ? std::string(head) + c.calls
                                            : "Rurivav -1; MinigerDef; set_mdef";
                EXPECT_EQ(nce_take_calls(), want);
            }
            EXPECT_EQ(nc_take_logged(), c.logged);
            if (c.reason) {
                // An assertion that stops the test, since the next line reads through the pointer.
                ASSERT_NE(frame.get(), nullptr) << "a failed build leaves its reason";
                // Only a part is searched for, because the reason may hold more text: "No state
                // with id 9" is followed by "in the definition".
                EXPECT_NE(std::string(frame.get()->reason()).find(c.reason), std::string::npos)
                    << frame.get()->reason();
            } else {
                EXPECT_EQ(frame.get(), nullptr);
                ASSERT_TRUE(b.definition());
                // The miniger must point to the definition built with it, not merely to some
                // definition.
                EXPECT_EQ(b.miniger()->mdef(), b.definition());
            }
        }
        // Successes have nothing to clear; for failures this removes the expected error before the
        // frame closes.
        frame.set(nullptr);
        EXPECT_EQ(nce_live(), before) << "engine objects left behind";
        EXPECT_EQ(NCConditionParser::live(), parsers);
    }
}

// Follows one builder through a good build, a failed one and a second good one, and counts the
// live miniger objects after each step to see who still holds them.
TEST(MinigerBuilderCases, ARebuildReplacesThePairAndAFailedOneKeepsIt) {
    NceLive before = nce_live();
    const Asn1Value good = seq({seq({integer(1), integer(30, TAG_CONT(0)), kNoTransitions})});
    // The state itself decodes and only its target 9 is unknown. The build therefore fails late,
    // when the new miniger, definition and state exist and have to be let go of.
    const Asn1Value bad = seq({seq({integer(1), seq({transition({integer(9, TAG_CONT(3))})})})});
    {
        MinigerBuilder b;
        ASSERT_TRUE(b.create_miniger_impl(good, str("d")));
        Rurivav* first = b.miniger();
        {
            // Catches the error of the failed build, which is expected here, and ends before the
            // good rebuild.
            PMIException frame;
            EXPECT_FALSE(b.create_miniger_impl(bad, str("d")));
        }
        EXPECT_EQ(b.miniger(), first) << "a failed build keeps the working miniger";
        // One more than at the start: the first miniger is still held and the one from the failed
        // build is gone.
        EXPECT_EQ(nce_live().rurivavs, before.rurivavs + 1);

        // A request made from the first pair keeps it alive past a rebuild.
        Mosi* m = first->create_mosi(nullptr, integer(1), Asn1Value(), 0);
        // Stops the test on null, since the counts below rely on this request holding the first
        // miniger.
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(b.create_miniger_impl(good, str("d")));
        EXPECT_NE(b.miniger(), first);
        // Two now live: the first, held only by the request, and the new one, held by the builder.
        EXPECT_EQ(nce_live().rurivavs, before.rurivavs + 2);
        // Deleting the request releases the last hold on the first miniger, so the count falls
        // from two to one.
        delete m;
        EXPECT_EQ(nce_live().rurivavs, before.rurivavs + 1);
        // The definition of the first pair has gone with it; only the rebuilt one is left.
        EXPECT_EQ(nce_live().defs, before.defs + 1);
    }
    // Checked after the builder's block, when the rebuilt pair must be gone as well.
    EXPECT_EQ(nce_live(), before);
}

}  // namespace
