// The nerve-center engine: what a definition must hold to be used, how requests are made,
// started, polled through the scheduler's timer queue and stopped, and how long shared
// definitions live.
#include "nce/Nce.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nce/NceLanguage.h"
#include "pmi/Timer.h"

namespace {

// Drives the engine without waiting, by handing the timer queue a moment in the future and then
// running the run queue. The fixture notes the live-object counts before each test and compares
// them afterwards, so a test must delete its requests and rates and drop each definition and
// miniger it made. Recording is switched on by this constant's initialiser, before any test runs.
// The timer queue, run queue, refusal policy and call record are global, which is why tests
// measure against a starting value or reset them.
const bool kRecording = (nce_record_calls(true), true);

Asn1Value integer(long v) {
    Asn1Value a;
    a.encode_int(TAG_INT, v);
    return a;
}

Asn1Value octets(const char* s) {
    Asn1Value a;
    a.encode_octets(TAG_OCTSTR, DataUnit(s));
    return a;
}

// Fires every queued timer whose deadline is within `ms` from now, then runs the run
// queue: the expiries and whatever else was posted.
void advance(long ms) {
    // The clock itself does not move: `ms` counts from the real present, so successive calls do
    // not add up. A poll arms its next timer only when the run queue runs, after this pass, so one
    // call brings a request at most one poll here.
    timer_q.process_expired_timers(TOD::now() + ms);
    sched_q.wakeup_now();
}

// Wraps each test in a check that no engine object is left over, which covers the hold counting
// even in tests about something else.
class Engine : public ::testing::Test {
  protected:
    void SetUp() override {
        before = nce_live();
        // Empties the record, so a test that compares it sees its own calls only.
        nce_take_calls();
    }
    void TearDown() override {
        // The policy is static and would otherwise go on refusing handles in later tests.
        Rurivav::set_refusal(nullptr);
        // Runs whatever is still posted before the counts are compared.
        sched_q.wakeup_now();
        EXPECT_EQ(nce_live(), before) << "engine objects left behind";
    }
    NceLive before{};
};

// A statement with the given texts and target.
SimpleStatement* stmt(const char* cond, const char* action, NCState* target, bool set_target) {
    // A null text leaves the parser out, while "" makes a parser with empty text; validation
    // accepts the first and refuses the second. `set_target` likewise separates no transition from
    // a transition to null.
    auto* s = new SimpleStatement(nullptr);
    if (cond) s->set_cond(new NCConditionParser(DataUnit(cond)));
    if (action) s->set_action(new NCConditionParser(DataUnit(action)));
    if (set_target) s->set_transition(target);
    return s;
}

// Each case fills a fresh definition and names a part of the expected reason.
TEST_F(Engine, ValidationRefusesEveryUnusableDefinitionWithAReason) {
    struct Case {
        const char* name;
        std::function<void(MinigerDef&)> fill;
        const char* why;  // null: usable
    };
    MinigerDef* other = new MinigerDef;
    // Owned by `other`, which is dropped only after the loop: recording a transition reads the
    // target's id, so the state must still exist then.
    NCState* foreign = new NCState(9, 10, Asn1Value(), 0);
    other->add_state(foreign);
    const Case cases[] = {
        {"no state", [](MinigerDef&) {}, "no state"},
        {"two states, one id",
         [](MinigerDef& d) {
             d.add_state(new NCState(1, 10, Asn1Value(), 0));
             d.add_state(new NCState(1, 20, Asn1Value(), 0));
         },
         "two states with id 1"},
        {"no interval",
         [](MinigerDef& d) { d.add_state(new NCState(1, 0L, Asn1Value(), 0)); },
         "state 1 has no polling"},
        {"empty poll-rate name",
         [](MinigerDef& d) { d.add_state(new NCState(1, DataUnit(""), Asn1Value(), 0)); },
         "state 1 has no polling"},
        {"transition to another definition's state",
         [&](MinigerDef& d) {
             auto* s = new NCState(1, 10, Asn1Value(), 1);
             d.add_state(s);
             // Adding the statement after the state is fine, as the definition keeps the pointer
             // and looks at the statements when validating.
             s->add_stmt(stmt("a", "b", foreign, true));
         },
         "transition to a state not in the definition"},
        {"transition to no state",
         [](MinigerDef& d) {
             auto* s = new NCState(1, 10, Asn1Value(), 1);
             d.add_state(s);
             // The last argument is true, so null is set as a target and refused; the usable case
             // below passes false and is accepted.
             s->add_stmt(stmt(nullptr, nullptr, nullptr, true));
         },
         "transition to a state not in the definition"},
        {"empty condition",
         [](MinigerDef& d) {
             auto* s = new NCState(1, 10, Asn1Value(), 1);
             d.add_state(s);
             s->add_stmt(stmt("", "b", nullptr, false));
         },
         "empty condition"},
        {"empty action",
         [](MinigerDef& d) {
             auto* s = new NCState(1, 10, Asn1Value(), 1);
             d.add_state(s);
             s->add_stmt(stmt("a", "", nullptr, false));
         },
         "empty action"},
        {"usable: a transition to itself, a named rate, a statement without target",
         [](MinigerDef& d) {
             auto* s = new NCState(1, 10, Asn1Value(), 2);
             auto* t = new NCState(2, DataUnit("fast"), Asn1Value(), 0);
             d.add_state(s);
             d.add_state(t);
             // The target comes after its source in the list, so the membership check has to look
             // past the current state. The rate "fast" is in no table, which validation does not
             // mind.
             s->add_stmt(stmt("a", "b", t, true));
             s->add_stmt(stmt(nullptr, nullptr, nullptr, false));
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* d = new MinigerDef;
        c.fill(*d);
        DataUnit why;
        char ok = d->validate_defn(why);
        EXPECT_EQ(ok, c.why ? 0 : 1);
        EXPECT_EQ(d->validated(), ok == 1);
        if (c.why) {
            // A substring is enough, since the full reason also names the state, as in "state 1:
            // empty condition".
            EXPECT_NE(std::string(why.chp()).find(c.why), std::string::npos) << why.chp();
        }
        EXPECT_EQ(d->find_state_by_id(42), nullptr);
        // Frees the states and statements too, also for a refused definition.
        d->drop();
    }
    other->drop();
}

// Walks through the refusals in the order create_mosi tests them: no definition, one not
// validated, then the policy.
TEST_F(Engine, RequestsNeedAValidatedDefinitionAndPassThePolicy) {
    auto* r = new Rurivav(-1);
    EXPECT_EQ(r->create_mosi(nullptr, integer(1), octets("i"), 0), nullptr) << "no definition";
    auto* d = new MinigerDef;
    d->add_state(new NCState(7, 30, octets("v"), 0));
    r->set_mdef(d);
    EXPECT_EQ(r->create_mosi(nullptr, integer(1), octets("i"), 0), nullptr) << "not validated";
    DataUnit why;
    ASSERT_EQ(d->validate_defn(why), 1);

    Rurivav::set_refusal([](const Asn1Value& h) {
        long v = 0;
        // Refuses the handle 2 alone; a handle that does not decode as an integer is let through.
        return h.decode_int(v) && v == 2;
    });
    Asn1Value handle = integer(1);
    Mosi* a = r->create_mosi(this, handle, octets("info"), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(r->create_mosi(this, integer(2), octets("info"), 0), nullptr) << "refused";
    handle = integer(5);  // the request keeps its own copy
    long h = 0;
    ASSERT_TRUE(a->handle().decode_int(h));
    EXPECT_EQ(h, 1);
    EXPECT_EQ(a->state()->id(), 7);
    EXPECT_FALSE(a->running());
    EXPECT_EQ(a->owner(), this);
    // A request is deleted directly, whereas the definition and the miniger are given up by
    // dropping the maker's hold.
    delete a;
    d->drop();
    r->drop();
}

// Follows one request through a 10 s state and then a state at a named rate, counting polls after
// each step.
TEST_F(Engine, PollsComeFromTheTimerQueueAtTheStatesCurrentInterval) {
    auto* pr = new NCEPollRate(DataUnit("slow"), 60);
    auto* d = new MinigerDef;
    auto* first = new NCState(1, 10, Asn1Value(), 1);
    auto* second = new NCState(2, DataUnit("slow"), Asn1Value(), 0);
    d->add_state(first);
    d->add_state(second);
    first->add_stmt(stmt("x", "y", second, true));
    DataUnit why;
    ASSERT_EQ(d->validate_defn(why), 1);
    auto* r = new Rurivav(-1);
    r->set_mdef(d);
    d->drop();  // the miniger holds it now
    // The queue is shared by the process, so later checks are relative to this size.
    size_t timers = timer_q.size();

    Mosi* m = r->create_mosi(nullptr, octets("A"), octets("info"), 0);
    ASSERT_NE(m, nullptr);
    post_callback(Callback(&Mosi::start_mosi, m), nullptr);
    EXPECT_FALSE(m->running()) << "starts from the dispatch loop only";
    sched_q.wakeup_now();
    ASSERT_TRUE(m->running());
    EXPECT_EQ(timer_q.size(), timers + 1);

    advance(9'000);
    EXPECT_EQ(m->polls(), 0) << "not before its 10 s";
    // Just past the 10 s deadline gives the first poll, which arms a new timer; the next call
    // reaches that one and gives the second.
    advance(10'001);
    advance(20'002);
    EXPECT_EQ(m->polls(), 2);

    // The second state polls at its rate's interval, and a changed interval takes
    // effect from the next arming.
    ASSERT_TRUE(m->take_statement(0));
    EXPECT_EQ(m->state()->id(), 2);
    advance(59'000);
    EXPECT_EQ(m->polls(), 2);
    // The 60 s timer is already queued and keeps its deadline, so the third poll still needs
    // 60,001 ms. That poll arms the next at 5 s, and 5,001 ms then brings the fourth.
    pr->changeInterval(5);
    advance(60'001);
    EXPECT_EQ(m->polls(), 3);
    advance(5'001);
    EXPECT_EQ(m->polls(), 4);
    // The second state has no statements, so the index is out of range.
    EXPECT_FALSE(m->take_statement(3));

    Asn1Value info = m->get_runtime_info();
    ASSERT_TRUE(info);
    Asn1Value c;
    ASSERT_TRUE(info.first_component(c));
    DataUnit h;
    ASSERT_TRUE(c.decode_octets(h));
    EXPECT_TRUE(h == "A");
    long id = 0, polls = 0;
    char running = 0;
    // Steps from the current component to the one after it, reusing `c`; the reads must follow the
    // order in which get_runtime_info adds them.
    ASSERT_TRUE(info.next_component(c, c) && c.decode_int(id));
    ASSERT_TRUE(info.next_component(c, c) && c.decode_boolean(running));
    ASSERT_TRUE(info.next_component(c, c) && c.decode_int(polls));
    EXPECT_EQ(id, 2);
    EXPECT_TRUE(running);
    EXPECT_EQ(polls, 4);

    // Deleting stops it: its timer leaves the queue.
    delete m;
    EXPECT_EQ(timer_q.size(), timers);
    r->drop();
    // States keep only the rate's name, so the rate is the test's own to delete.
    delete pr;
}

// Deletes the request between posting its start and running the queue. It was never armed, so it
// is the purge of posted callbacks that is tested, not that of timers.
TEST_F(Engine, AStartPostedForADeletedRequestNeverRuns) {
    auto* d = new MinigerDef;
    d->add_state(new NCState(1, 10, Asn1Value(), 0));
    DataUnit why;
    ASSERT_EQ(d->validate_defn(why), 1);
    auto* r = new Rurivav(-1);
    r->set_mdef(d);
    d->drop();
    size_t timers = timer_q.size();
    Mosi* m = r->create_mosi(nullptr, integer(1), Asn1Value(), 0);
    ASSERT_NE(m, nullptr);
    post_callback(Callback(&Mosi::start_mosi, m), nullptr);
    delete m;
    sched_q.wakeup_now();  // would touch freed memory (and arm a timer) if still queued
    // A start that still ran would have armed a 10 s timer and made the queue longer by one.
    EXPECT_EQ(timer_q.size(), timers);
    r->drop();
}

TEST_F(Engine, AReplacedDefinitionLivesUntilItsLastRequestIsDeleted) {
    // Returns the pair with the maker's holds still on both, so the caller has to drop each.
    auto build = [] {
        auto* d = new MinigerDef;
        d->add_state(new NCState(1, 10, Asn1Value(), 0));
        DataUnit why;
        d->validate_defn(why);
        auto* r = new Rurivav(-1);
        r->set_mdef(d);
        return std::pair<Rurivav*, MinigerDef*>(r, d);
    };
    auto [r1, d1] = build();
    Mosi* a = r1->create_mosi(nullptr, integer(1), Asn1Value(), 0);
    // Never started, to show that a request holds its miniger and definition from creation on.
    Mosi* b = r1->create_mosi(nullptr, integer(2), Asn1Value(), 0);
    ASSERT_TRUE(a && b);
    post_callback(Callback(&Mosi::start_mosi, a), nullptr);
    sched_q.wakeup_now();

    // A second build takes the owner's place; the owner lets go of the first pair.
    auto [r2, d2] = build();
    r1->drop();
    // The first miniger is now held by `a` and `b`, and the first definition by that miniger and
    // both requests; with the second pair this makes two of each alive.
    d1->drop();
    EXPECT_EQ(nce_live().rurivavs, before.rurivavs + 2);
    EXPECT_EQ(nce_live().defs, before.defs + 2);
    advance(10'001);
    EXPECT_EQ(a->polls(), 1) << "the request runs on in the first definition's state";
    delete a;
    EXPECT_EQ(nce_live().defs, before.defs + 2);
    // The last request lets go of the definition and then of the miniger, whose deletion gives up
    // the definition's final hold. Only the second pair remains.
    delete b;
    EXPECT_EQ(nce_live().rurivavs, before.rurivavs + 1);
    EXPECT_EQ(nce_live().defs, before.defs + 1);
    r2->drop();
    d2->drop();
}

// Two rates share a name, and the earlier is deleted first, the order in which a careless removal
// would lose the later one's entry.
TEST_F(Engine, PollRatesAreOnePerNameInTheTable) {
    auto* a = new NCEPollRate(DataUnit("r"), 30);
    EXPECT_EQ(NCEPollRate::find(DataUnit("r")), a);
    auto* b = new NCEPollRate(DataUnit("r"), 40);
    EXPECT_EQ(NCEPollRate::find(DataUnit("r")), b) << "the later one takes the name";
    delete a;
    EXPECT_EQ(NCEPollRate::find(DataUnit("r")), b) << "the earlier one leaving keeps it";
    b->changeInterval(50);
    EXPECT_EQ(b->interval(), 50);
    delete b;
    EXPECT_EQ(NCEPollRate::find(DataUnit("r")), nullptr);
    // Lookups and deletions leave no line in the record, so just the two constructions and the
    // change appear.
    EXPECT_EQ(nce_take_calls(),
              "NCEPollRate \"r\" 30; NCEPollRate \"r\" 40; changeInterval \"r\" 50");
}

}  // namespace
