// Resource locks driven by one table of scenarios: each is a sequence of requests and
// releases; the transcript records what every continuation was told, in order, and
// "q" for a request that was queued (no continuation called). A freed lock is handed to
// its waiters in order: a waiter not in turn is never called. After each scenario every
// owner is released: both tables must be empty and every active-record counter 0.
#include "mis/RsrcLock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pmi/PMIException.h"

// This file's cases and helpers, apart from the other files built with it.
namespace rsrclock_test_cases {

namespace {

// The same n gives an equal identity on each call, so a later step can name the owner of an
// earlier request by its number alone.
PuidImpl owner(int n) {
    return PuidImpl(PuidImpl::make_bytes(POBJ_TYPE_ACTIVITY, 9000 + n), POBJ_TYPE_ACTIVITY);
}
// Compared by value: on_lock builds rsrc(n) afresh and expects it to equal the resource passed to
// the continuation.
PuidImpl rsrc(int n) {
    return PuidImpl(PuidImpl::make_bytes(POBJ_TYPE_MOI, 9000 + n), POBJ_TYPE_MOI);
}

// Entries are joined by single spaces, with none at the front, so the text can be compared
// directly with a scenario's transcript. Both tests write to it and clear it before each case.
std::string log;
void note(const std::string& s) {
    if (!log.empty()) log += " ";
    log += s;
}

// ACQ asks with a continuation and may be queued. ACQ1 uses the form that answers by return value,
// so a conflict comes back as "C" and leaves no wait. REL drops one owner's hold on one resource.
// OREL cancels all of an owner's waits, then drops all its holds.
enum Kind { ACQ, ACQ1, REL, OREL };
const RsrcLockType S = LOCK_SHARE, X = LOCK_EXCL;

// One step of a scenario. REL reads only owner and rsrc, and OREL only owner; the rows still fill
// the other fields, with tag 0 since neither step writes an entry of its own.
struct Op {
    Kind kind;
    char tag;
    int owner;
    int rsrc;
    RsrcLockType type;
    bool again;  // asks again on LOCK_FREE, from inside the continuation
    bool release_on_free = false;  // releases its owner instead, from inside the continuation
};

// The address of this record is the continuation's argument, so it must stay valid as long as a
// wait may still call it. It keeps its own copy of the step because on_lock needs it to ask again.
struct Request {
    Op op;
    bool called;
};
// Owns the requests of the current case. They are deleted only after every owner is released,
// since those releases can still call queued continuations.
std::vector<Request*> requests;

// A request already covered by a hold shows as "G": both acquire forms turn LOCK_DUPLICATE into
// LOCK_GRANTED. The "?" marks a result no transcript expects.
const char* word(int r) {
    switch (r) {
        case LOCK_FREE:
            return "F";
        case LOCK_GRANTED:
            return "G";
        case LOCK_CONFLICT:
            return "C";
        case LOCK_DEADLOCK:
            return "D";
        case LOCK_PROCESSERR:
            return "P";
    }
    return "?";
}

// Declared early because issue and on_lock call each other: a woken request is issued again from
// inside its own continuation.
void issue(Request* r);

// The result is noted before anything else is done, so a woken request that asks again reads "c:F
// c:G", in the order of the calls.
void on_lock(void* rq, void* data) {
    auto* r = static_cast<Request*>(rq);
    auto* d = static_cast<RsrcLockData*>(data);
    r->called = true;
    note(std::string(1, r->op.tag) + ":" + word(d->result));
    EXPECT_TRUE(d->rsrc == rsrc(r->op.rsrc));
    // It has to ask before returning: hand_on grants ahead of the queue only while its call to
    // this waiter is running. With again false the turn passes on, which gives "b:F c:F c:G".
    if (d->result == LOCK_FREE && r->op.again) issue(r);
    // The owner's record is pinned during this call, so release empties it and takes it out of the
    // table but leaves its deletion to the unpin that follows.
    if (d->result == LOCK_FREE && r->op.release_on_free) {
        EXPECT_TRUE(RsrcOwner::release(owner(r->op.owner)));
    }
}

// acquire also returns true for a deadlock or a queued request; false means that the hold or the
// wait could not be recorded.
void issue(Request* r) {
    // Cleared on every ask, since a woken request comes through here again with the flag still set
    // from its LOCK_FREE call.
    r->called = false;
    ASSERT_TRUE(
        RsrcLock::acquire(rsrc(r->op.rsrc), owner(r->op.owner), r->op.type, Callback(&on_lock, r)));
    // An immediate answer arrives before acquire returns, so a flag still false here means that
    // the request was queued.
    if (!r->called) note(std::string(1, r->op.tag) + ":q");
}

void run(const Op& op) {
    switch (op.kind) {
        case ACQ: {
            auto* r = new Request{op, false};
            requests.push_back(r);
            issue(r);
            break;
        }
        case ACQ1:
            note(std::string(1, op.tag) + "=" +
                 word(RsrcLock::acquire(rsrc(op.rsrc), owner(op.owner), op.type)));
            break;
        case REL:
            // Dropping the last hold wakes waiters inside this call, so their entries are in the
            // log before the next step runs.
            EXPECT_TRUE(RsrcLock::release(rsrc(op.rsrc), owner(op.owner)));
            break;
        case OREL:
            EXPECT_TRUE(RsrcOwner::release(owner(op.owner)));
            break;
    }
}

struct Scenario {
    const char* what;
    std::vector<Op> ops;
    const char* transcript;
    size_t locks_left;  // lock table entries before the final release of every owner
    size_t exclusive_left;  // of them exclusive (RsrcLock::exclusive_count)
};

// The counters are shared by the whole process, so the active ones return to 0 only if each record
// made has also been destroyed.
unsigned long stat(RsrcLockStatCounter c) {
    return rsrclock_stats().counter(c);
}

TEST(RsrcLockTest, Scenarios) {
    // In the first row, a and b share the lock, c queues because it wants it exclusively, and d
    // queues because c is ahead. Releasing owner 1 wakes nobody, as owner 2 still holds. Releasing
    // owner 2 calls c, which takes the lock and so stops the hand-on before d. Releasing owner 3
    // then wakes d, leaving one lock, shared.
    const Scenario scenarios[] = {
        {"shared with shared; exclusive waits; a later shared request queues behind it",
         {{ACQ, 'a', 1, 1, S, true},
          {ACQ, 'b', 2, 1, S, true},
          {ACQ, 'c', 3, 1, X, true},
          {ACQ, 'd', 4, 1, S, true},
          {REL, 0, 1, 1, S, false},
          {REL, 0, 2, 1, S, false},
          {OREL, 0, 3, 0, S, false}},
         "a:G b:G c:q d:q c:F c:G d:F d:G",
         1, 0},
        {"LOCK_FREE hands over in arrival order: shared waiters join, an exclusive one waits uncalled",
         {{ACQ, 'a', 1, 1, X, true},
          {ACQ, 'b', 2, 1, S, true},
          {ACQ, 'c', 3, 1, S, true},
          {ACQ, 'd', 4, 1, X, true},
          {REL, 0, 1, 1, S, false}},
         "a:G b:q c:q d:q b:F b:G c:F c:G",
         1, 0},
        {"each release wakes the next exclusive waiter alone, in arrival order",
         {{ACQ, 'a', 1, 1, X, true},
          {ACQ, 'b', 2, 1, X, true},
          {ACQ, 'c', 3, 1, X, true},
          {ACQ, 'd', 4, 1, X, true},
          {REL, 0, 1, 1, S, false},
          {OREL, 0, 2, 0, S, false},
          {OREL, 0, 3, 0, S, false}},
         "a:G b:q c:q d:q b:F b:G c:F c:G d:F d:G",
         1, 1},
        {"a woken waiter that does not ask again passes its turn to the next",
         {{ACQ, 'a', 1, 1, X, true},
          {ACQ, 'b', 2, 1, X, false},
          {ACQ, 'c', 3, 1, S, true},
          {ACQ, 'd', 4, 1, S, true},
          {REL, 0, 1, 1, S, false}},
         "a:G b:q c:q d:q b:F c:F c:G d:F d:G",
         1, 0},
        {"a woken exclusive waiter holds the lock: a later shared request waits",
         {{ACQ, 'a', 1, 1, S, true},
          {ACQ, 'b', 2, 1, X, true},
          {ACQ, 'c', 3, 1, S, true},
          {REL, 0, 1, 1, S, false},
          {ACQ1, 'd', 4, 1, S, false}},
         "a:G b:q c:q b:F b:G d=C",
         1, 1},
        {"covering and duplicate requests add nothing; one release frees",
         {{ACQ, 'a', 1, 1, X, false},
          {ACQ, 'b', 1, 1, S, false},
          {ACQ, 'c', 1, 1, X, false},
          {ACQ1, 'd', 2, 1, S, false},
          {ACQ1, 'e', 1, 1, S, false},
          {REL, 0, 1, 1, S, false},
          {ACQ1, 'f', 2, 1, X, false}},
         "a:G b:G c:G d=C e=G f=G",
         1, 1},
        {"a shared holder asking exclusive would wait for itself",
         {{ACQ, 'a', 1, 1, S, false}, {ACQ, 'b', 2, 1, S, false}, {ACQ, 'c', 1, 1, X, false}},
         "a:G b:G c:D",
         1, 0},
        {"an owner's release cancels its waits without calling them",
         {{ACQ, 'a', 1, 1, X, true},
          {ACQ, 'b', 2, 1, X, true},
          {ACQ, 'c', 2, 2, S, true},
          {ACQ, 'd', 3, 2, X, true},
          {OREL, 0, 2, 0, S, false},
          {REL, 0, 1, 1, S, false}},
         "a:G b:q c:G d:q d:F d:G",
         1, 1},
        {"one owner waiting twice for one resource keeps both waits",
         {{ACQ, 'a', 1, 1, X, true},
          {ACQ, 'b', 2, 1, S, true},
          {ACQ, 'c', 2, 1, S, true},
          {REL, 0, 1, 1, S, false}},
         "a:G b:q c:q b:F b:G c:F c:G",
         1, 0},
        {"an owner released while waiting twice is never called",
         {{ACQ, 'a', 1, 1, X, true},
          {ACQ, 'b', 2, 1, S, true},
          {ACQ, 'c', 2, 1, X, true},
          {OREL, 0, 2, 0, S, false},
          {REL, 0, 1, 1, S, false}},
         "a:G b:q c:q",
         0, 0},
        {"a two-owner cycle is answered LOCK_DEADLOCK and queues nothing",
         {{ACQ, 'a', 1, 1, X, true},
          {ACQ, 'b', 2, 2, X, true},
          {ACQ, 'c', 1, 2, X, true},
          {ACQ, 'd', 2, 1, X, true},
          {OREL, 0, 2, 0, S, false}},
         "a:G b:G c:q d:D c:F c:G",
         2, 2},
        {"a three-owner cycle is answered LOCK_DEADLOCK",
         {{ACQ, 'a', 1, 1, X, true},
          {ACQ, 'b', 2, 2, X, true},
          {ACQ, 'c', 3, 3, X, true},
          {ACQ, 'd', 1, 2, X, true},
          {ACQ, 'e', 2, 3, X, true},
          {ACQ, 'f', 3, 1, X, true}},
         "a:G b:G c:G d:q e:q f:D",
         3, 3},
        {"an owner released from inside its own wake-up: its holds go, the next waiter is woken",
         {{ACQ, 'a', 1, 1, X, true},
          {ACQ, 'd', 2, 2, S, true},
          {ACQ, 'b', 2, 1, X, false, true},
          {ACQ, 'c', 3, 1, X, true},
          {ACQ, 'e', 3, 2, X, true},
          {REL, 0, 1, 1, S, false}},
         "a:G d:G b:q c:q e:q b:F e:F e:G c:F c:G",
         2, 2},
        {"readers and writers of one object stay apart when its lock is made again from the "
         "blocks of the last one",
         {{ACQ, 'a', 1, 1, S, true},
          {ACQ, 'b', 2, 1, S, true},
          {OREL, 0, 1, 0, S, false},
          {OREL, 0, 2, 0, S, false},
          {ACQ, 'c', 3, 1, X, true},
          {ACQ, 'd', 1, 1, S, true},
          {ACQ1, 'e', 2, 1, S, false},
          {OREL, 0, 3, 0, S, false},
          {ACQ1, 'f', 4, 1, X, false},
          {ACQ1, 'g', 2, 1, S, false}},
         "a:G b:G c:G d:q e=C d:F d:G f=C g=G",
         1, 0},
        {"release of unknown resources and owners changes nothing",
         {{REL, 0, 5, 5, S, false}, {OREL, 0, 6, 0, S, false}, {ACQ1, 'a', 1, 1, X, false}},
         "a=G",
         1, 1},
    };
    for (const Scenario& sc : scenarios) {
        log.clear();
        for (const Op& op : sc.ops) run(op);
        // Compared before the final releases, which may add entries: in the second row d is still
        // queued here and is woken only when owners 2 and 3 have gone.
        EXPECT_EQ(log, sc.transcript) << sc.what;
        EXPECT_EQ(RsrcLock::lock_count(), sc.locks_left) << sc.what;
        EXPECT_EQ(RsrcLock::exclusive_count(), sc.exclusive_left) << sc.what;
        // One pass is enough although a release may hand a lock to a later owner: each release
        // cancels the owner's waits first, so an owner already passed has none left to be woken
        // by.
        for (int o = 1; o <= 4; ++o) RsrcOwner::release(owner(o));
        EXPECT_EQ(RsrcLock::lock_count(), 0u) << sc.what;
        EXPECT_EQ(RsrcLock::exclusive_count(), 0u) << sc.what;
        EXPECT_EQ(RsrcLock::owner_count(), 0u) << sc.what;
        // The table sizes would not show a hold or wait record left behind; these counters,
        // changed in the constructors and destructors, do.
        for (RsrcLockStatCounter c : {RL_A_LOCK, RL_A_LOCKWAITER, RL_A_LOCKREF, RL_A_OWNER,
                                      RL_A_OWNERWAITER, RL_A_OWNERREF})
            EXPECT_EQ(stat(c), 0u) << sc.what << " counter " << c;
        for (Request* r : requests) delete r;
        requests.clear();
    }
}

// What a reader that takes no lock asks: whether a shared request would be granted at
// once (free_to_read), and whether any writer took hold since (exclusive_grants).
TEST(RsrcLockTest, FreeToReadAndExclusiveGrants) {
    // The names read as resource, then asking owner. Owner 9 requests nothing in the ops, so it
    // stands for a newcomer, while owner 1 may hold the lock and then be covered by its own hold.
    struct Case {
        const char* what;
        std::vector<Op> ops;
        bool free_1_for_9, free_1_for_1, free_2_for_9;
        // In the last row the first writer is counted when its lock is constructed and the second
        // in append, when the lock is handed on, which makes 2.
        uint64_t grants;  // exclusive holds granted by the ops
        size_t waiting;
    } cases[] = {
        {"nothing held", {}, true, true, true, 0, 0},
        {"shared holders", {{ACQ, 'a', 1, 1, S, true}, {ACQ, 'b', 2, 1, S, true}}, true, true,
         true, 0, 0},
        {"a writer holds it; its own read is free", {{ACQ, 'a', 1, 1, X, true}}, false, true,
         true, 1, 0},
        {"a writer waits behind a reader: a new reader queues behind the writer",
         {{ACQ, 'a', 1, 1, S, true}, {ACQ, 'b', 3, 1, X, true}}, false, true, true, 0, 1},
        {"handed from one writer to the next: both count",
         {{ACQ, 'a', 1, 1, X, true}, {ACQ, 'b', 3, 1, X, true}, {OREL, 0, 1, 0, S, false}}, false,
         false, true, 2, 0},
    };
    for (const Case& c : cases) {
        log.clear();
        // The count runs on from earlier cases and tests, so only the difference is checked.
        const uint64_t before = RsrcLock::exclusive_grants();
        for (const Op& op : c.ops) run(op);
        // These questions leave no record: owner 9 is not among the owners released below, yet the
        // lock table must end up empty.
        EXPECT_EQ(RsrcLock::free_to_read(rsrc(1), owner(9)), c.free_1_for_9) << c.what;
        EXPECT_EQ(RsrcLock::free_to_read(rsrc(1), owner(1)), c.free_1_for_1) << c.what;
        EXPECT_EQ(RsrcLock::free_to_read(rsrc(2), owner(9)), c.free_2_for_9) << c.what;
        EXPECT_EQ(RsrcLock::exclusive_grants() - before, c.grants) << c.what;
        EXPECT_EQ(RsrcLock::waiting_count(), c.waiting) << c.what;
        for (int o = 1; o <= 4; ++o) RsrcOwner::release(owner(o));
        EXPECT_EQ(RsrcLock::waiting_count(), 0u) << c.what;
        EXPECT_EQ(RsrcLock::lock_count(), 0u) << c.what;
        for (Request* r : requests) delete r;
        requests.clear();
    }
}

TEST(RsrcLockTest, TestHasNoSideEffectsAndUpgradeIsRefused) {
    EXPECT_EQ(RsrcLock::test(rsrc(1), owner(1), X), LOCK_GRANTED);
    // A granted answer from test reserves nothing; only acquire makes the lock.
    EXPECT_EQ(RsrcLock::lock_count(), 0u);
    EXPECT_EQ(RsrcLock::upgrade(rsrc(1), owner(1), X), LOCK_PROCESSERR);
    // Set up before the continuation form of upgrade, which raises InvalidX as well as returning
    // false; the form above only returns LOCK_PROCESSERR.
    PMIException frame;
    bool called = false;
    EXPECT_FALSE(RsrcLock::upgrade(
        rsrc(1), owner(1), X,
        Callback([](void* c, void*) { *static_cast<bool*>(c) = true; }, &called)));
    // The refusal is told by the return value and the raised exception alone, so a caller must not
    // wait for its continuation.
    EXPECT_FALSE(called);
    EXPECT_EQ(static_cast<ExceptionValue>(frame), InvalidXValue);
}

}  // namespace

}  // namespace rsrclock_test_cases
