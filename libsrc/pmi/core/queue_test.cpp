// Tests of the intrusive queues (Queue.h): ring order, locked and unlocked joins,
// neighbours at the ends, self-joins refused, destroying a non-empty queue, traversal,
// preconditions and concurrent joins.
#include "pmi/Queue.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pmi/Debug.h"
#include "pmi/Sanitizer.h"

namespace {

// The moment an inserting thread lets go of a queue's lock: this program's
// pthread_mutex_unlock runs the real one, then, for the armed mutex released by the armed
// thread, runs `turn` on a thread of its own and waits for it, before the insertion goes
// on. Another thread's take of the element falls exactly there.
std::atomic<pthread_mutex_t*> armed_mutex{nullptr};
std::atomic<pthread_t> armed_thread{};
std::function<void()> turn;

}  // namespace

#if !VX_TSAN  // the thread sanitizer's own unlock must see every release
extern "C" int pthread_mutex_unlock(pthread_mutex_t* m) noexcept {
    using Unlock = int (*)(pthread_mutex_t*);
    static std::atomic<Unlock> real{nullptr};
    Unlock f = real.load();
    if (!f) {
        f = reinterpret_cast<Unlock>(dlsym(RTLD_NEXT, "pthread_mutex_unlock"));
        real.store(f);
    }
    int rc = f(m);
    if (m == armed_mutex.load() && pthread_equal(pthread_self(), armed_thread.load()))
        std::thread(turn).join();
    return rc;
}
#endif

namespace {

struct Item : QueueElem {
    explicit Item(int i = 0) : id(i) {}
    int id;
};
VX_DECLARE_QUEUE(Item);

// An element of a class with virtual functions, whose downcasts the undefined-behaviour
// sanitizer checks (as it does a message's).
struct Job : QueueElem {
    explicit Job(int i) : id(i) {}
    virtual ~Job() = default;
    int id;
};
VX_DECLARE_QUEUE(Job);

// Walks the queue both ways, checks that the ring is consistent and returns
// the ids from the first element on.
std::vector<int> ids(const ItemQueue& q) {
    std::vector<int> fwd;
    for (Item* e = q.fiq(); e; e = q.niq(e)) {
        EXPECT_EQ(static_cast<Item*>(e->next->prev), e);
        EXPECT_EQ(static_cast<Item*>(e->prev->next), e);
        fwd.push_back(e->id);
    }
    std::vector<int> back;
    for (Item* e = q.liq(); e; e = q.piq(e)) back.insert(back.begin(), e->id);
    EXPECT_EQ(fwd, back);
    EXPECT_EQ(q.nmq(), static_cast<int>(fwd.size()));
    return fwd;
}

bool unlinked(const QueueElem& e) {
    return e.next == nullptr && e.prev == nullptr;
}

void drain(ItemQueue& q) {
    while (q.deq()) {
    }
}

// Output of cfm_error while f runs.
std::string error_output(const std::function<void()>& f) {
    Debug::able("cfm_error", 1, Debug::ableizer, nullptr);
    testing::internal::CaptureStderr();
    f();
    std::string out = testing::internal::GetCapturedStderr();
    Debug::able("cfm_error", 0, Debug::ableizer, nullptr);
    return out;
}

struct Items {
    Item e[8];
    Items() {
        for (int i = 0; i < 8; ++i) e[i].id = i;
    }
};

TEST(Queue, InsertAndRemoveKeepTheRingInOrder) {
    struct Case {
        const char* name;
        std::function<void(ItemQueue&, Item*)> ops;
        std::vector<int> expect;
    };
    const Case cases[] = {
        {"enq appends",
         [](ItemQueue& q, Item* e) {
             q.enq(&e[1]);
             q.enq(&e[2]);
             q.enq(&e[3]);
         },
         {1, 2, 3}},
        {"prq puts first",
         [](ItemQueue& q, Item* e) {
             q.enq(&e[1]);
             q.prq(&e[2]);
             q.prq(&e[3]);
         },
         {3, 2, 1}},
        {"inq before head becomes head",
         [](ItemQueue& q, Item* e) {
             q.enq(&e[1]);
             q.enq(&e[2]);
             q.inq(&e[1], &e[3]);
         },
         {3, 1, 2}},
        {"inq before another keeps head",
         [](ItemQueue& q, Item* e) {
             q.enq(&e[1]);
             q.enq(&e[2]);
             q.inq(&e[2], &e[3]);
         },
         {1, 3, 2}},
        {"deq removes head",
         [](ItemQueue& q, Item* e) {
             q.enq(&e[1]);
             q.enq(&e[2]);
             EXPECT_EQ(q.deq(), &e[1]);
         },
         {2}},
        {"exq of head",
         [](ItemQueue& q, Item* e) {
             q.enq(&e[1]);
             q.enq(&e[2]);
             q.exq(&e[1]);
         },
         {2}},
        {"exq of middle",
         [](ItemQueue& q, Item* e) {
             q.enq(&e[1]);
             q.enq(&e[2]);
             q.enq(&e[3]);
             q.exq(&e[2]);
         },
         {1, 3}},
        {"exq of tail",
         [](ItemQueue& q, Item* e) {
             q.enq(&e[1]);
             q.enq(&e[2]);
             q.enq(&e[3]);
             q.exq(&e[3]);
         },
         {1, 2}},
        {"exq of the only one",
         [](ItemQueue& q, Item* e) {
             q.enq(&e[1]);
             q.exq(&e[1]);
         },
         {}},
        {"deq of empty", [](ItemQueue& q, Item*) { EXPECT_EQ(q.deq(), nullptr); }, {}},
        {"removed element can be queued again",
         [](ItemQueue& q, Item* e) {
             q.enq(&e[1]);
             q.enq(&e[2]);
             q.enq(q.deq());
         },
         {2, 1}},
    };
    for (bool locked : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (locked ? "" : " (unlocked)"));
            Items it;
            auto q = locked ? std::make_unique<ItemQueue>() : std::make_unique<ItemQueue>(kQueueUnlocked);
            EXPECT_EQ(q->impl().locked(), locked);
            c.ops(*q, it.e);
            EXPECT_EQ(ids(*q), c.expect);
            drain(*q);
            for (const Item& e : it.e) EXPECT_TRUE(unlinked(e)) << e.id;
        }
    }
}

TEST(Queue, UnlockedAndLockedQueuesJoinEitherWay) {
    Items it;
    ItemQueue locked, unlocked(kQueueUnlocked);
    locked.enq(&it.e[1]);
    unlocked.enq(&it.e[2]);
    unlocked.enq(&it.e[3]);
    EXPECT_EQ(locked.apq(unlocked), &it.e[2]);
    EXPECT_EQ(ids(locked), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ids(unlocked), std::vector<int>{});
    unlocked.enq(&it.e[4]);
    EXPECT_EQ(unlocked.ppq(locked), &it.e[1]);
    EXPECT_EQ(ids(unlocked), (std::vector<int>{1, 2, 3, 4}));
    drain(unlocked);
}

TEST(Queue, NeighboursStopAtTheEnds) {
    Items it;
    ItemQueue q;
    EXPECT_EQ(q.fiq(), nullptr);
    EXPECT_EQ(q.liq(), nullptr);
    EXPECT_EQ(q.nmq(), 0);
    q.enq(&it.e[1]);
    EXPECT_EQ(q.niq(&it.e[1]), nullptr);
    EXPECT_EQ(q.piq(&it.e[1]), nullptr);
    q.enq(&it.e[2]);
    EXPECT_EQ(q.niq(&it.e[1]), &it.e[2]);
    EXPECT_EQ(q.niq(&it.e[2]), nullptr);
    EXPECT_EQ(q.piq(&it.e[2]), &it.e[1]);
    EXPECT_EQ(q.piq(&it.e[1]), nullptr);
    drain(q);
}

TEST(Queue, JoinsMoveWholeRings) {
    struct Case {
        const char* name;
        std::vector<int> mine, theirs;
        bool front;
        int returned;  // id of the result, -1 for null
        std::vector<int> expect;
    };
    const Case cases[] = {
        {"apq of empty onto non-empty", {1, 2}, {}, false, -1, {1, 2}},
        {"apq onto empty", {}, {3, 4}, false, 3, {3, 4}},
        {"apq of two rings", {1, 2}, {3, 4, 5}, false, 3, {1, 2, 3, 4, 5}},
        {"apq of single elements", {1}, {2}, false, 2, {1, 2}},
        {"ppq of two empty queues", {}, {}, true, -1, {}},
        {"ppq onto empty", {}, {3, 4}, true, 3, {3, 4}},
        {"ppq of two rings", {1, 2}, {3, 4, 5}, true, 3, {3, 4, 5, 1, 2}},
        {"ppq of empty onto non-empty", {1, 2}, {}, true, -1, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Items it;
        ItemQueue a, b;
        for (int i : c.mine) a.enq(&it.e[i]);
        for (int i : c.theirs) b.enq(&it.e[i]);
        std::string out = error_output([&] {
            Item* r = c.front ? a.ppq(b) : a.apq(b);
            EXPECT_EQ(r ? r->id : -1, c.returned);
        });
        EXPECT_EQ(out, "");
        EXPECT_EQ(ids(a), c.expect);
        EXPECT_EQ(b.fiq(), nullptr);
        drain(a);
    }
}

TEST(Queue, JoiningAQueueToItselfIsRefused) {
    Items it;
    ItemQueue q;
    q.enq(&it.e[1]);
    q.enq(&it.e[2]);
    Item* r = nullptr;
    std::string out = error_output([&] { r = q.apq(q); });
    EXPECT_NE(out.find("Attempt to append a queue to itself"), std::string::npos) << out;
    EXPECT_EQ(r, &it.e[1]);
    out = error_output([&] { r = q.ppq(q); });
    EXPECT_NE(out.find("Attempt to prepend a queue to itself"), std::string::npos) << out;
    EXPECT_EQ(r, &it.e[1]);
    EXPECT_EQ(ids(q), (std::vector<int>{1, 2}));
    drain(q);
}

TEST(Queue, DestroyingANonEmptyQueueReportsAndLeavesElementsAlone) {
    Items it;
    std::string out = error_output([&] {
        ItemQueue q;
        q.enq(&it.e[1]);
        q.enq(&it.e[2]);
    });
    EXPECT_NE(out.find("Queue not empty"), std::string::npos) << out;
    EXPECT_EQ(it.e[1].next, &it.e[2]);
    EXPECT_EQ(it.e[2].next, &it.e[1]);
    EXPECT_EQ(error_output([] { ItemQueue empty; }), "");
}

TEST(Queue, TraverseStopsOnFalseAndAllowsNestedUse) {
    Items it;
    ItemQueue q;
    for (int i = 1; i <= 4; ++i) q.enq(&it.e[i]);

    std::vector<int> seen;
    q.traverse([&](Item* e) {
        seen.push_back(e->id);
        return e->id != 2;
    });
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));

    // The walk covers the ring once although the function appends to it.
    seen.clear();
    q.traverse([&](Item* e) {
        seen.push_back(e->id);
        if (e->id == 1) q.enq(&it.e[5]);
        return true;
    });
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));

    // A plain function with a char result and a user pointer.
    int count = 0;
    q.traverse(
        +[](Item*, void* arg) -> char { return ++*static_cast<int*>(arg) < 3; }, &count);
    EXPECT_EQ(count, 3);

    // A function that unlinks its own element ends the walk instead of
    // following a cleared link.
    seen.clear();
    q.traverse([&](Item* e) {
        seen.push_back(e->id);
        if (e->id == 2) q.exq(e);
        return true;
    });
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_EQ(ids(q), (std::vector<int>{1, 3, 4, 5}));
    drain(q);
}

TEST(QueueDeathTest, PreconditionsStopTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void()> misuse;
        const char* message;
    };
    const Case cases[] = {
        {"enq of a queued element",
         [] {
             ItemQueue a, b;
             Item e;
             a.enq(&e);
             b.enq(&e);
         },
         "qe->next == 0 && qe->prev == 0"},
        {"prq of a queued element",
         [] {
             ItemQueue a;
             Item e;
             a.enq(&e);
             a.prq(&e);
         },
         "qe->next == 0 && qe->prev == 0"},
        {"inq of a queued element",
         [] {
             ItemQueue a;
             Item e, f;
             a.enq(&e);
             a.enq(&f);
             a.inq(&e, &f);
         },
         "nqe->next == 0 && nqe->prev == 0"},
        {"inq before an element in no queue",
         [] {
             ItemQueue a;
             Item e, f;
             a.inq(&e, &f);
         },
         "oqe->next != 0 && oqe->prev != 0"},
        {"exq of an element in no queue",
         [] {
             ItemQueue a;
             Item e;
             a.exq(&e);
         },
         "qe->next != 0 && qe->prev != 0"},
        {"exq of another queue's only element",
         [] {
             ItemQueue a, b;
             Item e, f;
             a.enq(&e);
             b.enq(&f);
             a.exq(&f);
         },
         "head_ == qe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(c.misuse(), c.message);
    }
}

// Joins in opposite directions from several threads at once: the shared
// join lock keeps them from deadlocking, and no element is lost.
TEST(Queue, ConcurrentOppositeJoinsKeepEveryElement) {
    constexpr int kElems = 64;
    std::vector<std::unique_ptr<Item>> items;
    ItemQueue a, b;
    for (int i = 0; i < kElems; ++i) {
        items.push_back(std::make_unique<Item>(i));
        (i % 2 ? a : b).enq(items.back().get());
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            ItemQueue& to = t % 2 ? a : b;
            ItemQueue& from = t % 2 ? b : a;
            for (int i = 0; i < 5000; ++i) {
                if (i % 3 == 0) {
                    if (Item* e = from.deq()) to.enq(e);
                } else if (i % 2) {
                    to.apq(from);
                } else {
                    to.ppq(from);
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    std::vector<int> all = ids(a);
    std::vector<int> rest = ids(b);
    all.insert(all.end(), rest.begin(), rest.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<size_t>(kElems));
    for (int i = 0; i < kElems; ++i) EXPECT_EQ(all[i], i);
    drain(a);
    drain(b);
}

// An element put in a queue belongs to whoever takes it: a consumer may take it and free
// it the moment the producer's insertion releases the queue's lock, before the insertion
// has returned. The insertion must not look at it again (under the undefined-behaviour
// sanitizer a downcast of the element's links read its freed type, and ended a thread-safe
// application that sent requests from one thread while another took them).
TEST(Queue, AnElementTakenAsSoonAsItIsQueuedIsNotLookedAtAgain) {
#if VX_TSAN
    GTEST_SKIP() << "the interleaving is forced through pthread_mutex_unlock";
#endif
    struct Case {
        const char* name;
        bool after_one;  // the queue holds an element first (the new one goes before it)
        std::function<Job*(JobQueue&, Job*)> insert;
    };
    const Case cases[] = {
        {"enq", false, [](JobQueue& q, Job* j) { return q.enq(j); }},
        {"prq", true, [](JobQueue& q, Job* j) { return q.prq(j); }},
        {"inq", true, [](JobQueue& q, Job* j) { return q.inq(q.fiq(), j); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobQueue q;
        if (c.after_one) q.enq(new Job(0));
        std::vector<int> taken;
        // The consumer's turn at each release: once the lock is free (an insertion may
        // release an inner level of it first), it takes and frees every element.
        turn = [&] {
            if (!q.get_lock().try_lock()) return;
            while (Job* j = q.deq()) {
                taken.push_back(j->id);
                delete j;
            }
            q.get_lock().unlock();
            armed_mutex.store(nullptr);
        };
        Job* job = new Job(1);
        const auto handed = reinterpret_cast<uintptr_t>(job);
        armed_thread.store(pthread_self());
        armed_mutex.store(&q.get_lock().get_mutex());
        const auto returned = reinterpret_cast<uintptr_t>(c.insert(q, job));
        armed_mutex.store(nullptr);
        turn = nullptr;
        EXPECT_EQ(returned, handed);
        EXPECT_EQ(taken, (c.after_one ? std::vector<int>{1, 0} : std::vector<int>{1}))
            << "the consumer had no turn once the lock was free";
        EXPECT_EQ(q.fiq(), nullptr);
    }
}

}  // namespace
