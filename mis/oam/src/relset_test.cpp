// Relationship sets: passes over the ring and removals that follow their transaction.
#include "mis/OamRltn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mis/Pxact.h"
#include "pmi/PMIException.h"

namespace {

// Names in the order their elements were notified, with a "|" wherever a pass reached its end, so
// one string shows both the visits and the pass boundaries.
struct Log {
    std::vector<std::string> seen;
};

class Elem : public RelElement {
  public:
    Elem(uint32_t n, std::string name, Log& log)
        : RelElement(LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, n))),
          name(std::move(name)),
          log(log) {
        type = REL_ACTIVE;
    }
    // Logs the name before running the callback, so anything the callback sets off is logged after
    // this visit.
    void notify(const Callback& cb) override {
        log.seen.push_back(name);
        cb.exec(this);
    }
    std::string name;
    Log& log;
};

class Set : public RelSet {
  public:
    explicit Set(Log& log) : RelSet(PuidImpl()), log(log) {}
    void rule_lookup_element(void*, const Callback&) override {}
    // Adds no elements of its own; the "|" it logs is what the tests read as the end of one pass.
    void rule_lookup_elements(const Callback&) override { log.seen.push_back("|"); }
    void notify_last(const Callback&) override {}
    Log& log;
};

void ignore(void*, void*) {}

// Clears the log first, so the string returned covers this pass alone: three elements a, b and c
// give "abc|", an empty set gives "|".
std::string pass(Set& s) {
    s.log.seen.clear();
    s.lookup_elements(Callback(ignore, nullptr));
    std::string out;
    for (auto& n : s.log.seen) out += n;
    return out;
}

class RelSets : public ::testing::Test {
  public:
    // A fatal failure in SetUp keeps the test body from running, so no test works on sets whose
    // resource manager did not start.
    void SetUp() override { ASSERT_TRUE(RelSet::init_rm()); }
    Elem* add(uint32_t n, const char* name) {
        auto* e = new Elem(n, name, log);
        EXPECT_TRUE(set.add_element(*e));
        return e;
    }
    // Runs fn in a transaction that commits, or aborts when `commit` is false.
    template <class F>
    void in_xact(bool commit, F fn) {
        DataUnit x = PxactTm::mgr().ap_start();
        SchedContext prev = SchedContext::swtch(SchedContext(x));
        fn();
        // Declared outside the `if` because it has to outlive ap_end, which is where a joined
        // resource manager gets its vote. It takes part only when joined below, so the commit case
        // never meets the veto.
        PxactVetoRm no;
        if (!commit) {
            DataUnit j = x;
            PxactTm::mgr().rm_join(no.puid(), j);
        }
        // The caller's context is put back before ap_end, so the transaction is ended from outside
        // itself. ap_end is expected to return true for the abort case too.
        SchedContext::swtch(prev);
        ASSERT_TRUE(PxactTm::mgr().ap_end(x));
    }
    // Outermost exception frame of each test. Tests that expect a failure open an inner frame to
    // catch it, so this one can still be checked for NoException at the end.
    PMIException frame;
    Log log;
    Set set{log};
    std::vector<Elem*> made;
    // Starts at 100 so that numbers drawn from it (101 onwards) cannot collide with the small ones
    // the tests write out.
    uint32_t next = 100;
};

TEST_F(RelSets, PassesVisitEveryElementOnceInRingOrder) {
    EXPECT_EQ(pass(set), "|");
    add(1, "a");
    add(2, "b");
    add(3, "c");
    EXPECT_EQ(pass(set), "abc|");
    EXPECT_EQ(pass(set), "abc|");
    {
        PMIException inner;
        // Same number as "b" under another name: the identity alone decides, so the add is refused
        // with InvalidXValue and the count stays at 3.
        Elem twin(2, "b2", log);
        EXPECT_FALSE(set.add_element(twin));
        EXPECT_EQ(static_cast<ExceptionValue>(inner), InvalidXValue);
    }
    EXPECT_EQ(set.total_elements(), 3u);
}

TEST_F(RelSets, ElementsAreFoundByTheirWholeIdentity) {
    Elem* a = add(1, "a");
    // 1 and 0x01000000 are the same four octets in opposite order, so a lookup that mixed up octet
    // order or looked at only part of the value would confuse a with b.
    Elem* b = add(0x01000000, "b");
    struct Case {
        PuidImpl id;
        Elem* want;
    };
    const Case cases[] = {
        {LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 1)), a},
        {LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 0x01000000)), b},
        {LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 2)), nullptr},
        // The same octets under another type, and a shorter value, are other identities.
        {PuidImpl(LocalMOIUnid(POBJ_TYPE_MOI, 1).bytes(), POBJ_TYPE_MOI + 1), nullptr},
        {PuidImpl(DataUnit(size_t(4), 0), POBJ_TYPE_MOI), nullptr},
        {PuidImpl(), nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(set.find_element(c.id), c.want);
    set.remove_now(a);
    EXPECT_EQ(set.find_element(LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 1))), nullptr);
    EXPECT_EQ(set.find_element(LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 0x01000000))), b);
    // The identity is free again.
    EXPECT_TRUE(set.add_element(*new Elem(1, "a2", log)));
}

TEST_F(RelSets, AnElementAddedDuringAPassIsSeenInTheNext) {
    add(1, "a");
    add(2, "b");
    struct Adder {
        RelSets* t;
        bool done = false;
        static void on(void* self, void* arg) {
            auto* a = static_cast<Adder*>(self);
            if (!a->done && static_cast<Elem*>(arg)->name == "a") {
                a->done = true;
                a->t->add(3, "n");
                // A pass asked for meanwhile runs after this one.
                a->t->set.lookup_elements(Callback(ignore, nullptr));
            }
        }
    } adder{this};
    log.seen.clear();
    set.lookup_elements(Callback(&Adder::on, &adder));
    std::string out;
    for (auto& n : log.seen) out += n;
    // The first pass gives "ab|" without n, though n was added while a was being visited. The
    // queued pass then gives "nab|". Both have run by the time the outer call returns, since the
    // log is read straight after it.
    EXPECT_EQ(out, "ab|nab|");
}

TEST_F(RelSets, RemovalsFollowTheirTransaction) {
    Elem* a = add(1, "a");
    add(2, "b");
    in_xact(false, [&] { EXPECT_TRUE(set.delete_element(a->puid)); });
    EXPECT_EQ(pass(set), "ab|");  // restored at abort
    EXPECT_EQ(set.active_elements(), 2u);
    in_xact(true, [&] {
        EXPECT_TRUE(set.delete_element(a->puid));
        EXPECT_EQ(pass(set), "b|");  // not visited while removed
        // Until commit the element is hidden from passes but still belongs to the set; afterwards
        // the total falls from 2 to 1 and the identity is no longer found.
        EXPECT_TRUE(set.element_in_set(a->puid));
    });
    EXPECT_EQ(pass(set), "b|");
    EXPECT_EQ(set.total_elements(), 1u);
    // The identity is built anew rather than read through `a`, so the check does not rely on the
    // element outliving its removal.
    EXPECT_FALSE(set.element_in_set(LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 1))));
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
}

TEST_F(RelSets, RemovalWithoutATransactionFails) {
    Elem* a = add(1, "a");
    PMIException inner;
    EXPECT_FALSE(set.delete_element(a->puid));
    EXPECT_NE(static_cast<ExceptionValue>(inner), NoException);
    EXPECT_EQ(set.active_elements(), 1u);
    EXPECT_EQ(pass(set), "a|");
}

// A filter of one pass: passes over the elements named in `skip`.
struct SkipFilter : RelPassFilter {
    RelSets* t;
    std::string skip;
    std::string asked;  // every element asked about, in order
    bool passes_over(RelElement& e) override {
        const std::string& n = static_cast<Elem&>(e).name;
        asked += n;
        // A substring search, which works as a set of names because the names used with it are
        // single letters.
        return skip.find(n) != std::string::npos;
    }
};

TEST_F(RelSets, AFilterServesThePassItCameWithOnly) {
    for (const char* n : {"a", "b", "c", "d", "e", "f"}) made.push_back(add(++next, n));
    struct Nested {
        RelSets* t;
        bool done = false;
        static void on(void* self, void* arg) {
            auto* x = static_cast<Nested*>(self);
            if (!x->done && static_cast<Elem*>(arg)->name == "a") {
                x->done = true;
                // Asked for from inside the filtered pass: served after it, unfiltered.
                SkipFilter other;
                // `other` is a local of this callback and is gone before the queued pass runs, so
                // the set must not hold on to it.
                other.t = x->t;
                other.skip = "abcdef";
                x->t->set.lookup_elements(Callback(ignore, nullptr), &other);
                EXPECT_EQ(other.asked, "");
            }
        }
    } nested{this};
    SkipFilter f;
    f.t = this;
    f.skip = "bd";
    log.seen.clear();
    set.lookup_elements(Callback(&Nested::on, &nested), &f);
    std::string out;
    for (auto& n : log.seen) out += n;
    // The first pass drops b and d, giving "acef|"; the queued one visits all six. `f` is asked
    // about six names and not twelve, so it did not carry over either.
    EXPECT_EQ(out, "acef|abcdef|");
    EXPECT_EQ(f.asked, "abcdef");
}

TEST_F(RelSets, AFilteredPassGoesOnWhenElementsAheadGo) {
    // The walk fetches elements a few places ahead of the one it asks about; elements
    // removed meanwhile (just ahead, or further) are neither asked about nor notified.
    struct Case {
        const char* removing;
        const char* when;
        const char* notified;
        const char* asked;
    };
    // The cases cover the next element, one four places ahead, the last of the ring, and the
    // element in hand. Only in the last does `asked` still hold the removed name, because the
    // question came before the removal.
    const Case cases[] = {
        {"b", "a", "acdefgh|", "acdefgh"},
        {"e", "a", "abcdfgh|", "abcdfgh"},
        {"h", "c", "abcdefg|", "abcdefg"},
        {"d", "d", "abcefgh|", "abcdefgh"},  // the one asked about itself
    };
    for (const Case& c : cases) {
        Log l;
        Set s(l);
        made.clear();
        for (const char* n : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
            auto* e = new Elem(++next, n, l);
            ASSERT_TRUE(s.add_element(*e));
            made.push_back(e);
        }
        struct Remover : RelPassFilter {
            Set* s;
            std::vector<Elem*>* made;
            std::string asked, removing, when;
            bool passes_over(RelElement& e) override {
                // A copy, not a reference: in the last case the removal takes out `e` itself, and
                // nothing after it may depend on `e`.
                const std::string n = static_cast<Elem&>(e).name;
                asked += n;
                if (n == when && !removing.empty()) {
                    for (Elem* x : *made)
                        if (x->name == removing) s->remove_now(x);
                    // Emptied so the removal happens once and the list, which now holds a removed
                    // element, is not searched again.
                    removing.clear();
                }
                return false;  // kept: a removed element is still never notified
            }
        } f;
        f.s = &s;
        f.made = &made;
        f.removing = c.removing;
        f.when = c.when;
        s.lookup_elements(Callback(ignore, nullptr), &f);
        std::string out;
        for (auto& n : l.seen) out += n;
        EXPECT_EQ(out, c.notified) << c.removing << " removed at " << c.when;
        EXPECT_EQ(f.asked, c.asked) << c.removing << " removed at " << c.when;
    }
    made.clear();
}

}  // namespace
