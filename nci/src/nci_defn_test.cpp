// Request templates, states, transitions and their value forms on the in-process double,
// in an environment over its local MIS that holds two poll rates, two severities, two
// conditions and two action templates.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "nci/NcDefn.h"
#include "nci_double.h"
#include "pmi/Asn1Tag.h"

// This file's cases and helpers, apart from the other files built with it.
namespace nci_defn_test_cases {

namespace {

using namespace ncitest;

// The length is passed along with the bytes, so the content is taken exactly as given, quotes and
// newlines included. The default tag serves the syntax name in an action format; labels and
// expressions pass their own tag.
Asn1Value octets(const std::string& s, const Asn1Tag& tag = TAG_OCTSTR) {
    Asn1Value v;
    v.encode_octets(tag, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}

// Components go in by vector order, and the tests rely on it: argument positions, state order and
// transition order are all positions within such a value.
Asn1Value cons(const Asn1Tag& tag, const std::vector<Asn1Value>& comps) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& c : comps) v.add_component(c);
    return v;
}

// Two lowercase digits stand for one byte, so byte n of the value starts at character 2n of the
// text. The golden test cuts single elements out of the text by that arithmetic.
std::string hex(const Asn1Value& v) {
    DataUnit d = static_cast<DataUnit>(v);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < d.size(); ++i) {
        unsigned char c = static_cast<const unsigned char*>(d)[i];
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A null handle or one without a value gives an empty text instead of being dereferenced, so a
// missing value shows up as a plain mismatch in a comparison.
std::string hex(Morf m) {
    return m && m.has_value() ? hex(m.get_value()) : "";
}

// Lists the states in the iterator's order, not by number, so a test can check order and numbering
// at once. A ground state shows as a negative number, such as "four=-4".
std::vector<std::string> ids(NC_Defn& d) {
    std::vector<std::string> out;
    NC_Defn_StateIterator it(d);
    // The iterator signals its end with a handle that tests false, so the loop needs no count.
    for (NC_State s = it(); s; s = it())
        out.push_back(std::string(s.name()) + "=" + std::to_string(s.state_id()));
    return out;
}

// Each test runs on a fresh world and environment, so objects stored by one are not seen by the
// next. The environment works on the platform handle of w, so w is declared first and outlives it.
struct DefnTest : ::testing::Test {
    DoubleWorld w;
    std::unique_ptr<NCEnv> env;
    DataUnit mis{DoubleWorld::kMis};
    // Shared by the calls of a test. A message has to be read right after the call it belongs to,
    // before another call gets the same variable.
    DataUnit err;

    // Builds the full name that also serves as the key into w.server.objects. For a container C,
    // attribute conditionName and name c1 the result is C/conditionName="c1".
    std::string in(const char* rdn, const std::string& attr, const std::string& name) {
        return DoubleWorld::container(rdn) + "/" + attr + "=\"" + name + "\"";
    }
    // The containers come first, then the objects inside them, and the environment last, so that
    // whatever it reads from the world is already there.
    void SetUp() override {
        nci_set_in_use_check(&NC_DefnContainer::templates_use);
        w.add_containers();
        for (auto [name, every] : {std::pair{"default_rate", "60"}, {"fast", "5"}})
            w.add(in(NCDefines::NC_POLL_RATE_FDN, "pollRateName", name), "pollRate",
                  {{"pollRateName", name}, {"pollInterval", every}});
        for (auto [name, value] : {std::pair{"Normal", "0"}, {"Major", "3"}})
            w.add(in(NCDefines::NC_SEVERITY_FDN, "severityName", name), "severity",
                  {{"severityName", name}, {"severityValue", value}});
        for (auto [name, expr] : {std::pair{"c1", "$a = 1;"}, {"c2", "$b = 2;"}}) {
            std::string n = in(NCDefines::NC_COND_FDN, "conditionName", name);
            w.add(n, "condition", {{"conditionName", name}, {"conditionDesc", ""}});
            // The expression is put in as an encoded value, not as text, because its tag matters:
            // the same PrintableString turns up inside the implementation value that the golden
            // test compares.
            w.server.objects[n].raws["conditionExpression"] =
                raw_morf(w.p, octets(expr, TAG_PRINTSTR));
        }
        // The number of pairs fixes how many arguments an action takes: CONDITION has one, page
        // has two at index 0 and 1. The test of the partly read template depends on page refusing
        // a third.
        add_template("CONDITION", {{"GraphicString", "condition"}});
        add_template("page", {{"GraphicString", "who"}, {"INTEGER", "how often"}});
        env = std::make_unique<NCEnv>(w.p);
        // The library finds the environment through this global pointer, so it has to be set
        // before a test body calls anything that looks up conditions, rates or templates.
        NCDefines::pNCIEnv = env.get();
    }
    void TearDown() override {
        // The global is cleared before the environment is destroyed, so it does not point at a
        // dead object between two tests.
        NCDefines::pNCIEnv = nullptr;
        env.reset();
    }
    // Turns each pair of syntax and label into a SEQUENCE of an OCTET STRING and a GraphicString,
    // and wraps these in an outer SEQUENCE. The order of the pairs becomes the order of the
    // arguments.
    void add_template(const std::string& name,
                      const std::vector<std::pair<std::string, std::string>>& args) {
        std::string n = in(NCDefines::NC_ATMPL_FDN, "actionTemplateName", name);
        w.add(n, "actionTemplate", {{"actionTemplateName", name}, {"actionTemplateDesc", ""}});
        std::vector<Asn1Value> elems;
        for (const auto& [syn, label] : args)
            elems.push_back(cons(TAG_SEQ, {octets(syn), octets(label, TAG_GRAPHSTR)}));
        w.server.objects[n].raws["actionTemplateFormats"] = raw_morf(w.p, cons(TAG_SEQ, elems));
    }
    // Takes the first element of the environment as the local MIS and dereferences it unchecked,
    // so it may be used only after SetUp has built the environment.
    NCEnvElem& local() { return *env->fiq(); }
    NC_DefnContainer& defns() { return *local().ncDefnContainer().castToDefnContainer(); }
    NC_Cond cond(const char* name) { return ncCond_Find(name, mis); }

    // A template of states added in order (the names given), not yet created.
    NC_Defn with_states(const char* name, const std::vector<const char*>& states) {
        // A new state is free and has no number of its own until add_state takes it in, so the
        // order of the names decides the numbers: {"idle", "busy"} gives idle 1 and busy 2. The
        // checks are EXPECT because a fatal assertion cannot be used in a function that returns a
        // value.
        NC_Defn d = defns().nc_create_new(name, "a template");
        for (const char* s : states) {
            NC_State st = d.nc_create_state(s);
            EXPECT_TRUE(d.add_state(st)) << s;
        }
        return d;
    }
    // A committed transition with a condition (and no actions).
    NC_Transition link(NC_Defn& d, const char* from, const char* to, const char* c) {
        // Creating the transition only places it in the free pool. The condition is set next, and
        // Store then checks the whole and enters it in the from state; before Store that state
        // does not count it.
        NC_Transition t = d.nc_create_transition(from, to);
        NC_Cond k = cond(c);
        EXPECT_TRUE(t.set_cond(k, err)) << str(err);
        EXPECT_TRUE(t.Store(err)) << str(err);
        return t;
    }
    // A valid template: ground "idle" (Normal) -> "busy" on c1, back on c2.
    NC_Defn simple(const char* name) {
        // Validation asks for a ground state that is Normal and has a transition. Both states
        // start out as Normal with default_rate, which exist in this world, so only the ground
        // mark and the two links must be added.
        NC_Defn d = with_states(name, {"idle", "busy"});
        NC_State idle = d.find_state("idle");
        d.set_ground_state(idle);
        link(d, "idle", "busy", "c1");
        link(d, "busy", "idle", "c2");
        return d;
    }
};

// ---------------------------------------------------------------------------
// States

TEST_F(DefnTest, StatesAreNumberedInOrderAndRenumberedWhenOneLeaves) {
    NC_Defn d = with_states("t", {"one", "two", "three", "four"});
    NC_State four = d.find_state("four");
    // Marking the ground state negates its number, here 4 to -4. Looking up number 0 finds it all
    // the same, and get_ground_state_id gives the number without its sign.
    d.set_ground_state(four);
    EXPECT_EQ(ids(d), (std::vector<std::string>{"one=1", "two=2", "three=3", "four=-4"}));
    EXPECT_STREQ(d.find_state(0L).name(), "four");
    EXPECT_EQ(d.body()->get_ground_state_id(), 4);

    // The plain state behind the gap moves up, three going from 3 to 2, while the ground state
    // keeps -4.
    ASSERT_TRUE(d.delete_state("two"));
    EXPECT_EQ(ids(d), (std::vector<std::string>{"one=1", "three=2", "four=-4"}));
    NC_State five = d.nc_create_state("five");
    // A state outside the template carries the free marker in place of a number, and starts with
    // the default severity and poll rate. With three states left, adding it gives it 4.
    EXPECT_EQ(five.state_id(), NC_FREE_STATE_ID);
    EXPECT_STREQ(five.severity(), "Normal");
    EXPECT_STREQ(five.poll_rate(), "default_rate");
    ASSERT_TRUE(d.add_state(five));
    EXPECT_EQ(five.state_id(), 4);

    EXPECT_FALSE(d.delete_state("two"));
    EXPECT_EQ(str(nci_error_reason), "State 'two' does not exist\n");
    EXPECT_TRUE(!d.nc_create_state("one"));  // already there
    // A state may be created under the placeholder "NoName", but the template does not take it in
    // until it has a real name.
    NC_State unnamed = d.nc_create_state("NoName");
    EXPECT_FALSE(d.add_state(unnamed));
    // A handle without a body answers with -1 instead of failing, and a template without states
    // gives a null handle for its ground state.
    EXPECT_EQ(NC_State().state_id(), -1);
    EXPECT_TRUE(!with_states("none", {}).find_state(0L));
}

// A state numbered 0 is the ground state as it stands in a stored value. Marking it gives it the
// lowest positive number that no other state uses, negated: with 0, 1, 3 the number 2 is free, so
// 0 becomes -2; with 1, 0, 2 it becomes -3.
TEST_F(DefnTest, TheGroundStateIsMarkedWhereStateZeroStood) {
    struct Case {
        std::vector<long> in;
        std::vector<long> out;
    } cases[] = {
        {{0, 1, 3}, {-2, 1, 3}},
        {{1, 2, 3}, {1, 2, 3}},  // no state numbered 0
        {{1, 0, 2}, {1, -3, 2}},
        {{0, 2}, {-1, 2}},
        {{2, 1}, {2, 1}},
    };
    for (const Case& c : cases) {
        NC_Defn d = defns().nc_create_new("g", "");
        for (size_t k = 0; k < c.in.size(); ++k) {
            // The number is given to the constructor, and add_state leaves it alone because it is
            // not the free marker. That is how a 0 or a gap in the numbers gets into the template.
            NC_State s(("s" + std::to_string(k)).c_str(), d, c.in[k], "");
            ASSERT_TRUE(d.add_state(s));
        }
        d.mark_ground_id();
        std::vector<long> got;
        NC_Defn_StateIterator it(d);
        // The marking changes only the number. The states must still come out in the order in
        // which they were added.
        for (NC_State s = it(); s; s = it()) got.push_back(s.state_id());
        EXPECT_EQ(got, c.out) << ::testing::PrintToString(c.in);
    }
}

// Every case starts from a fresh valid template and breaks one thing, so the message can only come
// from that fault. The bad severities, rates and names are written straight into the body, since
// the setters would refuse them.
TEST_F(DefnTest, ValidateNamesTheFirstFault) {
    using Fault = void (*)(NC_Defn&);
    struct Case {
        const char* what;
        Fault fault;
        const char* err;
    } cases[] = {
        {"valid", [](NC_Defn&) {}, ""},
        {"no ground", [](NC_Defn& d) { NC_State none; d.set_ground_state(none); },
         "There seems to be no ground state."},
        {"ground without transitions",
         [](NC_Defn& d) {
             // This state is valid in itself but has no links, so making it the ground state
             // leaves only the missing transitions to complain about.
             NC_State end = d.nc_create_state("end");
             d.add_state(end);
             d.set_ground_state(end);
         },
         "Ground state has no transitions."},
        {"ground not Normal",
         [](NC_Defn& d) { d.find_state(0L).body()->severity = DataUnit("Major").copy(); },
         "Ground state should have 'Normal' severity."},
        {"unknown severity",
         [](NC_Defn& d) { d.find_state("busy").body()->severity = DataUnit("Gone").copy(); },
         "Severity Gone not found."},
        {"unknown poll rate",
         [](NC_Defn& d) { d.find_state("busy").body()->poll_rate = DataUnit("slow").copy(); },
         "Poll Rate not found."},
        {"unnamed state", [](NC_Defn& d) { d.find_state("busy").body()->set_noname(); },
         "State must have a name."},
        {"transition without condition",
         [](NC_Defn& d) { NC_Transition t = d.nc_create_transition("busy", "busy");
                          // The transition is added directly to its state, which accepts it
                          // without a condition and so leaves the fault for validate to find.
                          DataUnit e; NC_State b = d.find_state("busy"); b.add_transition(t, e); },
         "Condition not specified."},
    };
    for (const Case& c : cases) {
        NC_Defn d = simple("v");
        c.fault(d);
        DataUnit e;
        // An empty expected text stands for a valid template, so the result and the message are
        // checked from the same field.
        EXPECT_EQ(d.validate(e), *c.err == 0) << c.what;
        EXPECT_EQ(str(e), c.err) << c.what;
    }
}

TEST_F(DefnTest, SettersOfPollRateSeverityAndName) {
    NC_Defn d = simple("s");
    NC_State busy = d.find_state("busy"), idle = d.find_state("idle");
    // A refused setter must leave the old value in place, which is why the getter is read again
    // after the failure.
    EXPECT_FALSE(busy.set_poll_rate(DataUnit("slow"), err));
    EXPECT_EQ(str(err), "Poll Rate not found.");
    EXPECT_STREQ(busy.poll_rate(), "default_rate");
    EXPECT_TRUE(busy.set_poll_rate(DataUnit("fast"), err));
    EXPECT_STREQ(busy.poll_rate(), "fast");

    EXPECT_FALSE(busy.set_severity(DataUnit("Minor"), err));
    EXPECT_EQ(str(err), "Severity 'Minor' not found.");
    EXPECT_TRUE(busy.set_severity(DataUnit("Major"), err));
    // Major exists and was just accepted for busy. It is refused here because idle is the ground
    // state, which validation requires to be Normal.
    EXPECT_FALSE(idle.set_severity(DataUnit("Major"), err));
    EXPECT_EQ(str(err), "Ground state should have Normal severity.");
    EXPECT_STREQ(idle.severity(), "Normal");

    // A rename onto another state's name is refused; onto its own name, and any name
    // of a free state that no template state bears, is allowed.
    DataUnit two("busy"), same("idle"), fresh("waiting");
    EXPECT_FALSE(idle.set_name(two, err));
    EXPECT_EQ(str(err), "State already exists.");
    EXPECT_STREQ(idle.name(), "idle");
    EXPECT_TRUE(idle.set_name(same, err));
    NC_State loose = d.nc_create_state("loose");
    EXPECT_TRUE(loose.set_name(fresh, err));
    EXPECT_STREQ(loose.name(), "waiting");
    // A free state is checked against the names in its template too, although it is not part of
    // that template yet.
    EXPECT_FALSE(loose.set_name(two, err));
    DataUnit empty;
    EXPECT_FALSE(busy.set_name(empty, err));
    EXPECT_EQ(str(err), "Invalid Name.");
}

TEST_F(DefnTest, PoolsKeepFreeObjectsAndDeferTheirDeletion) {
    NC_Defn d = with_states("p", {"a", "b"});
    NC_DefnData* b = d.body();
    {
        // Two handles now refer to this state, the pool's and this one. When the block ends, only
        // the pool's is left, and the state moves from the free pool to the deferred one.
        NC_State loose = d.nc_create_state("loose");
        EXPECT_EQ(b->free_states(), 1u);
    }
    // Only the pool's handle was left: it waits in the deferred-delete pool.
    EXPECT_EQ(b->free_states(), 0u);
    EXPECT_EQ(b->deferred(), 1u);
    {
        // Creating any object first clears what was deferred, so the state from the block above is
        // really deleted here. The transition then goes the same way when its own handle ends.
        NC_Transition t = d.nc_create_transition("a", "b");
        EXPECT_EQ(b->deferred(), 0u);  // emptied by the creation
        EXPECT_EQ(b->free_transitions(), 1u);
    }
    EXPECT_EQ(b->free_transitions(), 0u);
    EXPECT_EQ(b->deferred(), 1u);

    // A state leaves its template and comes back to the free pool.
    ASSERT_TRUE(d.delete_state("b"));
    EXPECT_EQ(b->free_states(), 1u);
    // Both ends must be states of the template at the time of creation. As b has just left, the
    // result is a null handle.
    EXPECT_TRUE(!d.nc_create_transition("a", "b"));

    // A state and a transition whose template is gone, or that never had one, end
    // without a pool.
    NC_Defn lone(DataUnit("NONE"), DataUnit("minigerDef"));
    // This template is built by hand outside the container, so the test can drop its data while
    // handles to its states and transition are still alive.
    lone.set_dataptr(new NC_DefnData);
    NC_State kept = lone.nc_create_state("kept");
    NC_State x = lone.nc_create_state("x"), y = lone.nc_create_state("y");
    lone.add_state(x);
    lone.add_state(y);
    NC_Transition xy = lone.nc_create_transition("x", "y");
    // The handles kept, x, y and xy outlive the data and are destroyed at the end of the test,
    // when there is no pool left to return to. The check is that this ends without a crash.
    lone.delete_data();
    // A state body that never belonged to a template, held by two handles. The last handle to go
    // must free it without looking for a pool.
    NC_State orphan(new NC_StateData);
    NC_State copy = orphan;
}

TEST_F(DefnTest, ACopyOfAStateBodySharesItsTransitions) {
    NC_Defn d = simple("c");
    NC_State busy = d.find_state("busy");
    NC_StateData shallow;
    // The copy holds its own list, but the entries refer to the same transition bodies, so a
    // change to a transition is seen through both.
    shallow.copy(busy.body(), 0);
    EXPECT_EQ(shallow.transitions.size(), 1u);
    EXPECT_EQ(shallow.transitions[0]->body(), busy.body()->transitions[0]->body());
    // Dup gives a new body with the same name and no transitions, so the duplicate can be changed
    // without touching the links of the original.
    NC_State dup = busy.Dup();
    EXPECT_NE(dup.body(), busy.body());
    EXPECT_EQ(dup.get_nof_transitions(), 0u);
    EXPECT_STREQ(dup.name(), "busy");
}

// ---------------------------------------------------------------------------
// Transitions

TEST_F(DefnTest, DuplicateTransitionsAreRefused) {
    NC_Defn d = simple("d");
    NC_Cond c1 = cond("c1");
    // A transition is identified by its two states and its condition together. Creating a second
    // one from idle to busy is therefore allowed, and the clash appears only when it is given c1.
    NC_Transition again = d.nc_create_transition("idle", "busy");
    EXPECT_FALSE(again.set_cond(c1, err));
    EXPECT_EQ(str(err), "Transition already exists.");
    NC_Cond none;
    EXPECT_FALSE(again.set_cond(none, err));
    EXPECT_EQ(str(err), "Condition not specified.");

    NC_Transition other = d.nc_create_transition("busy", "busy");
    ASSERT_TRUE(other.set_cond(c1, err));
    NC_State idle = d.find_state("idle"), busy = d.find_state("busy"), empty;
    // From busy to busy on c1 is unique, but moving its start to idle would make it equal to the
    // existing idle to busy on c1, so the setter refuses.
    EXPECT_FALSE(other.set_from_state(idle, err));
    EXPECT_EQ(str(err), "Transition already exists (while setting From State).");
    EXPECT_FALSE(other.set_from_state(empty, err));
    EXPECT_EQ(str(err), "From state is not valid.");
    // Neither of the two refusals changed the pending from state.
    EXPECT_STREQ(other.new_from_state().name(), "busy");
    EXPECT_FALSE(other.set_to_state(empty, err));
    EXPECT_EQ(str(err), "To state is not valid.");

    // The same transition twice on one state is kept once.
    NC_Transition t = idle.find_transition("c1", busy);
    ASSERT_TRUE(t);
    // Adding a transition that the state already holds succeeds without adding it again. With a
    // single entry there is also nowhere to move it, so both moves below fail.
    EXPECT_TRUE(idle.add_transition(t, err));
    EXPECT_EQ(idle.get_nof_transitions(), 1u);
    EXPECT_FALSE(idle.move_up(t));
    EXPECT_FALSE(idle.move_down(t));
}

TEST_F(DefnTest, StoreCommitsAMoveAndAFailedOneLeavesTheOldFromState) {
    NC_Defn d = with_states("m", {"one", "two", "three"});
    NC_State one = d.find_state("one"), two = d.find_state("two"), three = d.find_state("three");
    NC_Transition t3 = link(d, "three", "two", "c1");
    // The new from state is only noted on the transition. Until Store, the state three still holds
    // it and from_state still answers three.
    ASSERT_TRUE(t3.set_from_state(one, err));  // pending
    EXPECT_EQ(three.get_nof_transitions(), 1u);
    // Meanwhile one gets a transition on c1 to two: the move would duplicate it.
    NC_Transition t1 = link(d, "one", "two", "c1");
    // The check made when the from state was set no longer holds, so Store has to check again. It
    // does so before taking the transition out of three; otherwise a refusal would leave it in no
    // state.
    EXPECT_FALSE(t3.Store(err));
    EXPECT_EQ(str(err), "Transition already exists.");
    EXPECT_EQ(three.get_nof_transitions(), 1u);
    EXPECT_STREQ(t3.from_state().name(), "three");
    EXPECT_EQ(one.get_nof_transitions(), 1u);

    // With the other one gone, the move is committed.
    ASSERT_TRUE(t1.Delete(err)) << str(err);
    ASSERT_TRUE(t3.Store(err)) << str(err);
    EXPECT_EQ(three.get_nof_transitions(), 0u);
    EXPECT_EQ(one.get_nof_transitions(), 1u);
    EXPECT_STREQ(t3.from_state().name(), "one");

    // A to-state of another template is not this template's state.
    NC_Defn other = with_states("o", {"two", "four"});
    NC_State two2 = other.find_state("two"), four = other.find_state("four");
    // The setter accepts a state of another template, and Store then looks the name up in its own.
    // "two" is found but is a different state, while "four" is not found at all, hence the two
    // messages.
    ASSERT_TRUE(t3.set_to_state(two2, err));
    EXPECT_FALSE(t3.Store(err));
    EXPECT_EQ(str(err), "To State not same as selected state.");
    ASSERT_TRUE(t3.set_to_state(four, err));
    EXPECT_FALSE(t3.Store(err));
    EXPECT_EQ(str(err), "To state 'four' does not exist.");
    // The refused target is still pending, but to_state gives the committed one. That link is also
    // what now keeps both of its end states from being deleted.
    EXPECT_STREQ(t3.to_state().name(), "two");
    EXPECT_EQ(one.get_nof_transitions(), 1u);
    EXPECT_FALSE(two.Delete(err));
    EXPECT_EQ(str(err), "State has incoming transitions.");
    EXPECT_FALSE(one.Delete(err));
    EXPECT_EQ(str(err), "State has outgoing transitions.");
}

// The name ends at the first left parenthesis and the arguments at the last right one, so "f(a))"
// gives the arguments "a)". In "x)(" the right parenthesis stands before the left one and does not
// count.
TEST_F(DefnTest, ActionTextsSplitAtTheirParentheses) {
    struct Case {
        const char* text;
        bool ok;
        const char* name;
        const char* args;
        const char* err;
    } cases[] = {
        {"page(\"ops\",3)", true, "page", "\"ops\",3", ""},
        {"f()", true, "f", "", ""},
        {"f(a))", true, "f", "a)", ""},
        {"nothing", false, "nothing", nullptr, "Invalid format in action.Missing left parenthesis."},
        {"x)(", false, "x)", "", "Invalid format in action.Missing right parenthesis."},
        {"(", false, "", "", "Invalid format in action.Missing right parenthesis."},
        {"g(a", false, "g", "a", "Invalid format in action.Missing right parenthesis."},
    };
    for (const Case& c : cases) {
        // The call takes a pointer to writable characters, which the literals in the table cannot
        // provide, so each text is copied first.
        std::string buf = c.text;
        char *name = nullptr, *args = nullptr;
        DataUnit e;
        EXPECT_EQ(NC_Transition::expr2data(buf.data(), name, args, e) != 0, c.ok) << c.text;
        EXPECT_STREQ(name, c.name) << c.text;
        // The arguments are compared only on success, since a text without a left parenthesis has
        // none to compare. The name is checked in both cases.
        if (c.ok) {
            EXPECT_STREQ(args, c.args) << c.text;
        }
        EXPECT_EQ(str(e), c.err) << c.text;
    }
}

TEST_F(DefnTest, TransitionsByConditionFollowTheTemplatesAndOutliveTheCondition) {
    NC_Defn a = simple("a");
    // Create puts the template into its container, and the walk by condition goes through the
    // templates there. Each of the two has one transition on c1, so two are expected.
    ASSERT_TRUE(a.Create(mis, err)) << str(err);
    NC_Defn b = simple("b");
    ASSERT_TRUE(b.Create(mis, err)) << str(err);
    NC_Cond c1 = cond("c1");
    std::vector<std::string> got;
    {
        TransitionsByCond by(c1);
        for (NC_Transition t = by(); t; t = by())
            got.push_back(std::string(t.from_state().name()) + ">" + t.to_state().name());
    }
    EXPECT_EQ(got.size(), 2u);
    DataUnit used;
    EXPECT_TRUE(a.is_cond_used(c1, used));
    EXPECT_EQ(str(used), "Condition being used between idle and busy states in Template a");

    // The condition is deleted in the MIS: the transitions keep the handle, which no
    // longer counts as their condition.
    std::string cname = in(NCDefines::NC_COND_FDN, "conditionName", "c1");
    Image ci = c1.image();
    w.remove(cname);
    // The image is marked DOWN by hand here, which is what makes the transition treat its
    // condition as gone although it still holds the handle.
    static_cast<DoubleImageData*>(ci.body())->state = ImageData::DOWN;
    // The walk matches on the handle that the transitions kept, so it still finds them after the
    // deletion. That lets a caller name the affected transitions, while condition() gives null and
    // validation fails.
    TransitionsByCond after(c1);
    NC_Transition t = after();
    ASSERT_TRUE(t);
    EXPECT_TRUE(!t.condition());
    EXPECT_FALSE(t.validate(err));
    EXPECT_EQ(str(err), "Condition between idle and busy does not exist.");
}

// ---------------------------------------------------------------------------
// Value forms

// Five states, the ground state third; transitions with and without a condition and
// actions, one action firing a condition.
TEST_F(DefnTest, GoldenValuesOfAFiveStateTemplate) {
    NC_Defn d = with_states("gold", {"A", "B", "G", "D", "E"});
    NC_State g = d.find_state("G");
    // With the numbers 1 to 5 in the order given, G becomes -3. In the states value it is written
    // as 0 and changes places with the first state, giving G, B, A, D, E, whereas the
    // implementation value keeps A, B, G, D, E.
    d.set_ground_state(g);
    NC_State bs = d.find_state("B");
    ASSERT_TRUE(bs.set_poll_rate(DataUnit("fast"), err));
    ASSERT_TRUE(bs.set_severity(DataUnit("Major"), err));
    NC_State ds = d.find_state("D");
    // Both fields are emptied directly in the body to show that they are then left out of the
    // values altogether, not written as empty strings.
    ds.body()->poll_rate = DataUnit();
    ds.body()->severity = DataUnit();
    NC_Transition ga = link(d, "G", "A", "c1");
    // The argument of this action is the name of a condition. The transitions value stores just
    // that name, while the implementation value holds the expression text of c2, followed by the
    // text of the page action.
    NC_AInstance fire = ga.ai_add("CONDITION");
    ASSERT_TRUE(fire.set_arg(0, DataUnit("c2"), err, 0)) << str(err);
    NC_AInstance pg = ga.ai_add("page");
    ASSERT_TRUE(pg.set_arg(0, DataUnit("\"ops\""), err, 0)) << str(err);
    ASSERT_TRUE(pg.set_arg(1, DataUnit("3"), err, 0)) << str(err);
    link(d, "A", "G", "c2");
    NC_Transition bare = d.nc_create_transition("E", "D");  // no condition, no action
    NC_State e = d.find_state("E");
    // The transition is added without Store and has no condition. The transitions value omits the
    // missing condition, whereas the implementation value writes an empty string in its place.
    ASSERT_TRUE(e.add_transition(bare, err));

    const std::string states = hex(d.states2morf());
    const std::string trans = hex(d.body()->transitions2morf(err));
    // This form refers to target states by number and to severities by their value, so Normal is 0
    // and Major is 3, and it writes out the conditions' expressions. The other two forms hold
    // names throughout.
    const std::string impl = hex(d.body()->data2mgrimpl());
    // The description field with its tag and length. No state here sets its own, so the same bytes
    // close every entry of the states value.
    const std::string descr = "1918506c6561736520456e746572204465736372697074696f6e";
    EXPECT_EQ(states,
              "3081f9"
              "3036020100190147800c64656661756c745f7261746581064e6f726d616c" + descr +  // G as 0
              "302d02010219014280046661737481054d616a6f72" + descr +                   // B
              "3036020101190141800c64656661756c745f7261746581064e6f726d616c" + descr +  // A
              "3020020104190144" + descr +                                            // D
              "3036020105190145800c64656661756c745f7261746581064e6f726d616c" + descr);  // E
    EXPECT_EQ(trans,
              "303a"
              "300a19014180026332190147"  // A -c2-> G
              "3024190147800263" "31"     // G -c1-> ...
              "a118190263323012190470616765300a1905226f707322190133"  // c2, page("ops", 3)
              "190141"                                                // ... A
              "3006190145190144");                                    // E -> D, bare
    EXPECT_EQ(impl,
              "3081a2"
              "3026020101810100820c64656661756c745f72617465"  // A: Normal is 0
              "3010a10ea10913072462203d20323b830100"          // on "$b = 2;" to 0
              "300e020102810103820466617374" "3000"           // B: Major is 3
              "3040020100810100820c64656661756c745f72617465"  // G as 0
              "302aa128a10913072461203d20313b"                // on "$a = 1;"
              "a21813162462203d20323b7061676528226f7073222c33293b0a"  // c2's text, page(...)
              "830101"                                        // to A
              "3005020104" "3000"                              // D: no severity, no rate
              "301f020105810100820c64656661756c745f72617465"  // E
              "3009a107a1021300830104");                       // no condition, to D

    // An outside reader of BER reads the three values whole.
    if (std::system("command -v dumpasn1 >/dev/null 2>&1") == 0) {
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // not a pointer to a literal.
        char dir[] = "/tmp/vx_nci_golden_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::pair<const std::string*, std::vector<const char*>> shown[] = {
            {&states, {"INTEGER 0", "GraphicString 'G'", "[0] 'default_rate'", "[1] 'Major'"}},
            {&trans, {"GraphicString 'A'", "[1] {", "GraphicString 'page'"}},
            {&impl, {"[1] {", "PrintableString '$a = 1;'", "[3] 01", "[2] 'fast'"}}};
        int k = 0;
        for (const auto& [h, parts] : shown) {
            std::string file = std::string(dir) + "/v" + std::to_string(k++) + ".ber";
            std::string bytes;
            for (size_t i = 0; i + 1 < h->size(); i += 2)
                bytes += static_cast<char>(std::stoi(h->substr(i, 2), nullptr, 16));
            // The stream is a temporary that is closed at the end of this statement, so the file
            // is complete on disk before dumpasn1 opens it.
            std::ofstream(file, std::ios::binary) << bytes;
            std::string out = file + ".txt";
            // (its exit status counts the texts outside their alphabets: '"' and '$' here)
            (void)!std::system(("dumpasn1 -z " + file + " >" + out + " 2>&1").c_str());
            std::ifstream in(out);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (const char* p : parts) EXPECT_NE(text.find(p), std::string::npos) << p << " in " << text;
            // Both files go before the next round, because rmdir removes only an empty directory.
            std::remove(out.c_str());
            std::remove(file.c_str());
        }
        rmdir(dir);
    }

    // Read back, the ground state comes first and gets its number again; the actions
    // are rebuilt, the "CONDITION" one from its condition name.
    std::string name = in(NCDefines::NC_DEF_FDN, "minigerDefName", "gold");
    // The description differs from that of the source template, so finding "back" later proves
    // that it was read from this object.
    w.add(name, "minigerDef", {{"minigerDefName", "gold"}, {"minigerDefDesc", "back"}});
    w.server.objects[name].raws["minigerDefStates"] = d.states2morf();
    w.server.objects[name].raws["minigerDefTrans"] = d.body()->transitions2morf(err);
    Image i(du(name), du("minigerDef"), w.p);
    i.boot(0);
    NC_Defn back(DataUnit("NONE"), DataUnit("minigerDef"));
    back.set_dataptr(new NC_DefnData);
    ASSERT_TRUE(back.image2data(i));
    EXPECT_FALSE(back.body()->incomplete);
    // G is stored as 0 and is numbered again on reading: 1, 2, 4 and 5 are taken, so the lowest
    // free number 3 makes it -3. The order is that of the stored value.
    EXPECT_EQ(ids(back), (std::vector<std::string>{"G=-3", "B=2", "A=1", "D=4", "E=5"}));
    EXPECT_STREQ(back.descr(), "back");
    NC_State bg = back.find_state("G"), ba = back.find_state("A");
    NC_Transition t = bg.find_transition("c1", ba);
    ASSERT_TRUE(t);
    AInstanceIterator ai(t);
    // The two initialisers run from left to right, so a1 is the first action and a2 the second.
    NC_AInstance a1 = ai(), a2 = ai();
    EXPECT_STREQ(a1.name(), "CONDITION");
    EXPECT_EQ(str(a1.arg(0)), "c2");
    EXPECT_STREQ(a2.name(), "page");
    EXPECT_EQ(str(a2.arg(0)), "\"ops\"");
    EXPECT_EQ(str(a2.arg(1)), "3");
    // The same elements, grouped in the new order of the states.
    EXPECT_EQ(hex(back.body()->transitions2morf(err)),
              "303a" + trans.substr(28, 76) + trans.substr(4, 24) + trans.substr(104));
    // This template was given its data by hand and is not in the container, so the test ends that
    // data itself.
    back.delete_data();
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Life cycle

TEST_F(DefnTest, CreateStoreAndDeleteAndTheirRefusals) {
    NC_Defn unnamed = defns().nc_create_new("NoName", "");
    // The name is checked before anything is sent, which the count of zero creates on the server
    // confirms.
    EXPECT_FALSE(unnamed.Create(mis, err));
    EXPECT_EQ(str(err), "Name not given yet.");
    EXPECT_EQ(w.server.creates, 0);

    NC_Defn d = simple("life");
    ASSERT_TRUE(d.Create(mis, err)) << str(err);
    std::string name = in(NCDefines::NC_DEF_FDN, "minigerDefName", "life");
    ASSERT_TRUE(w.server.objects.count(name));
    EXPECT_EQ(w.server.objects[name].attrs["minigerDefDesc"], "a template");
    EXPECT_TRUE(w.server.objects[name].raws.count("minigerDefStates"));
    EXPECT_TRUE(defns().find("life"));
    EXPECT_TRUE(!defns().find("nothing"));
    EXPECT_EQ(str(nci_error_reason), "Template 'nothing' not found.");

    int stores = w.server.stores;
    ASSERT_TRUE(d.Store(err)) << str(err);  // nothing changed: nothing sent
    EXPECT_EQ(w.server.stores, stores);

    // The implementation value is that of the stored template; local edits stay.
    const std::string stored = hex(d.data2mgrimpl());
    NC_State busy = d.find_state("busy");
    ASSERT_TRUE(busy.set_poll_rate(DataUnit("fast"), err));
    EXPECT_EQ(hex(d.data2mgrimpl()), stored);
    EXPECT_STREQ(d.find_state("busy").poll_rate(), "fast");
    ASSERT_TRUE(d.Store(err)) << str(err);
    EXPECT_NE(hex(d.data2mgrimpl()), stored);

    // A refused M-SET is a failure with the attribute errors.
    w.server.refuse_store.insert(name);
    // The rate has to change again first, since a Store without changes sends nothing and so could
    // not be refused.
    ASSERT_TRUE(busy.set_poll_rate(DataUnit("default_rate"), err));
    EXPECT_FALSE(d.Store(err));
    EXPECT_NE(str(err).find("minigerDefStates: refused by the server\n"), std::string::npos) << str(err);
    w.server.refuse_store.clear();

    // A request manager of the template's name: neither stored nor deleted.
    // (named as the library writes names: "attr = value")
    std::string mgr = DoubleWorld::container(NCDefines::NC_ALARM_FDN) + "/minigerName = \"life\"";
    w.add(mgr, "minigerImplementation");
    const char* in_use = "The template is in use by a running Nerve Center request.";
    // The rate changed above is still waiting to be stored, so this Store has something to send
    // and is stopped by the running request alone.
    EXPECT_FALSE(d.Store(err));
    EXPECT_EQ(str(err), in_use);
    EXPECT_FALSE(d.Delete(err));
    EXPECT_EQ(str(err), in_use);
    w.server.objects.erase(mgr);

    // What a template names is not deleted under it.
    NC_PollRate fast = ncPollRate_Find("fast", mis);
    ASSERT_TRUE(d.Store(err)) << str(err);
    NC_State b2 = d.find_state("busy");
    ASSERT_TRUE(b2.set_poll_rate(DataUnit("fast"), err));
    // The template is stored before the deletion is tried, so that the use of the rate is on
    // record in the MIS as well as in the local copy.
    ASSERT_TRUE(d.Store(err)) << str(err);
    EXPECT_FALSE(fast.Delete(err));
    EXPECT_EQ(str(err), "PollRate 'fast' is being used by atleast one template (life)\n");
    NC_Severity major = ncSeverity_Find("Major", mis);
    ASSERT_TRUE(b2.set_severity(DataUnit("Major"), err));
    ASSERT_TRUE(d.Store(err)) << str(err);
    EXPECT_FALSE(major.Delete(err));
    EXPECT_EQ(str(err), "Severity 'Major' is being used by atleast one template (life)\n");

    // A destroy that fails keeps the template in its container.
    w.server.objects.erase(name);
    EXPECT_FALSE(d.Delete(err));
    EXPECT_EQ(str(err), "no such object");
    EXPECT_TRUE(defns().find("life"));
}

TEST_F(DefnTest, APartlyReadTemplateIsNotStoredBackUntilReverted) {
    NC_Defn d = simple("part");
    NC_State idle = d.find_state("idle"), busy = d.find_state("busy");
    NC_Transition t = idle.find_transition("c1", busy);
    NC_AInstance a = t.ai_add("page");
    ASSERT_TRUE(a.set_arg(0, DataUnit("\"ops\""), err, 0));
    ASSERT_TRUE(a.set_arg(1, DataUnit("3"), err, 0));
    ASSERT_TRUE(d.Create(mis, err)) << str(err);
    std::string name = in(NCDefines::NC_DEF_FDN, "minigerDefName", "part");

    // The stored action gets an argument more than its template takes.
    Asn1Value trans = w.server.objects[name].raws["minigerDefTrans"].get_value();
    std::string h = hex(trans);
    const std::string three = "190133";  // the argument "3"
    // Makes sure that the stored value really holds the argument before a longer variant replaces
    // it; otherwise the test would start from a wrong picture of the encoding.
    ASSERT_NE(h.find(three), std::string::npos);
    // Rebuilds the two transitions of the template with two differences: page gets a third
    // argument "4", which its format does not allow, and a second action follows that fires c2.
    Asn1Value bad = cons(TAG_SEQ, {cons(TAG_SEQ, {octets("idle", TAG_GRAPHSTR), octets("c1", TAG_CONT(0)),
                                                  cons(TAG_CONT(1), {cons(TAG_SEQ, {octets("page", TAG_GRAPHSTR),
                                                      cons(TAG_SEQ, {octets("\"ops\"", TAG_GRAPHSTR),
                                                                     octets("3", TAG_GRAPHSTR),
                                                                     octets("4", TAG_GRAPHSTR)})}),
                                                      octets("c2", TAG_GRAPHSTR)}),
                                                  octets("busy", TAG_GRAPHSTR)}),
                                   cons(TAG_SEQ, {octets("busy", TAG_GRAPHSTR), octets("c2", TAG_CONT(0)),
                                                  octets("idle", TAG_GRAPHSTR)})});
    w.server.objects[name].raws["minigerDefTrans"] = raw_morf(w.p, bad);
    Image i = d.image();
    ASSERT_TRUE(d.image2data(i));
    // Reading succeeds as a whole, but the page action cannot be rebuilt and is dropped, so the
    // template is marked incomplete. Only the action firing c2 remains, which is the count of one
    // below.
    EXPECT_TRUE(d.body()->incomplete);
    // The other action of the transition is kept.
    NC_State nb = d.find_state("busy");
    NC_Transition back = d.find_state("idle").find_transition("c1", nb);
    ASSERT_TRUE(back);
    EXPECT_EQ(back.num_ais(), 1u);
    // Storing now would overwrite the MIS with a template that lacks the dropped action. The
    // implementation value is withheld for the same reason and comes back null.
    EXPECT_FALSE(d.Store(err));
    EXPECT_EQ(str(err), "Template was read incompletely; Revert first.");
    EXPECT_TRUE(!d.data2mgrimpl());

    w.server.objects[name].raws["minigerDefTrans"] = raw_morf(w.p, trans);
    // Revert reads the template again from the repaired object. That clears the incomplete mark,
    // and storing is allowed again.
    ASSERT_TRUE(d.Revert());
    EXPECT_FALSE(d.body()->incomplete);
    EXPECT_TRUE(d.Store(err)) << str(err);
}

}  // namespace

namespace {

// The queue of values a list is built from: delmfq empties it and frees its elements;
// a value still held elsewhere stays.
TEST(MorfQueue, DelmfqEmptiesTheQueue) {
    DoubleWorld w;
    Asn1Value v;
    v.encode_int(TAG_INT, 7);
    Morf kept = raw_morf(w.p, v);
    MorfElemQueue q(kQueueUnlocked);
    // The elements are allocated here but freed by delmfq, so the test must not delete them
    // itself. The first shares its value with the handle kept, the second has no other holder.
    q.enq(new MorfElem(kept));
    q.enq(new MorfElem(raw_morf(w.p, v)));
    ASSERT_EQ(q.nmq(), 2);
    delmfq(q);
    EXPECT_EQ(q.nmq(), 0);
    EXPECT_EQ(q.fiq(), nullptr);
    // Freeing the element gave up only its own hold on the value. The bytes are still those of an
    // INTEGER of length 1 with the content 7.
    EXPECT_EQ(hex(kept), "020107");
    delmfq(q);  // an empty queue stays empty
    EXPECT_EQ(q.nmq(), 0);
}

}  // namespace

}  // namespace nci_defn_test_cases
