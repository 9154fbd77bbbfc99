// The folder log's group commit: commits that wait while a sync runs share the next one,
// also when the syncs run on the log's own thread (deferred commits).
#include "store_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bs/PageFileBlobStore.h"
#include "mis/BlobBackingStore.h"
#include "mis/Pxact.h"
#include "mis/PxactDurable.h"
#include "mis/PxactLog.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"
#include "store_test_support.h"

// This file's cases and helpers, apart from the other files built with it.
namespace store_log_test_cases {

namespace {

// A log in a fresh folder with syncing switched on while it lives (as it was again
// after); log is null, and err says why, when it could not be opened.
struct SyncedLog {
    TempDir dir;
    bool was = PxactLog::sync_enabled();
    std::string err;
    std::shared_ptr<vxbs::StoreLog> log;
    SyncedLog() {
        PxactLog::set_sync(true);
        log = vxbs::StoreLog::open(dir.path, err);
    }
    ~SyncedLog() { PxactLog::set_sync(was); }
    SyncedLog(const SyncedLog&) = delete;
    SyncedLog& operator=(const SyncedLog&) = delete;
};

// Waits (bounded) until cond holds.
template <class F>
bool wait_for(F cond) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// The first commit's sync is held while two more commits append and wait: they share one
// sync after it, and every commit is durable when its sync_to returns.
TEST(StoreLogGroupCommit, CommitsWaitingTogetherShareOneSync) {
    SyncedLog synced;
    ASSERT_TRUE(synced.log) << synced.err;
    auto& log = synced.log;

    std::mutex mu;
    std::condition_variable cv;
    bool in_first = false, release = false;
    int hooked = 0;
    log->set_sync_hook([&] {
        std::unique_lock<std::mutex> l(mu);
        if (++hooked > 1) return;
        in_first = true;
        cv.notify_all();
        cv.wait(l, [&] { return release; });
    });
    uint64_t before = log->syncs();
    auto commit = [&](const std::string& gtid, std::atomic<int>& ok) {
        uint64_t end = 0;
        ok = log->append(vxbs::StoreLog::encode('M', gtid, {}), end) && log->sync_to(end);
    };
    std::atomic<int> ok1{-1}, ok2{-1}, ok3{-1};
    std::thread first(commit, "first", std::ref(ok1));
    {
        std::unique_lock<std::mutex> l(mu);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return in_first; }));
    }
    std::thread second(commit, "second", std::ref(ok2)), third(commit, "third", std::ref(ok3));
    bool both_wait = wait_for([&] { return log->waiting() == 2; });
    {
        std::lock_guard<std::mutex> l(mu);
        release = true;
    }
    cv.notify_all();
    first.join();
    second.join();
    third.join();
    ASSERT_TRUE(both_wait) << "the later commits did not wait for the running sync";
    EXPECT_EQ(ok1, 1);
    EXPECT_EQ(ok2, 1);
    EXPECT_EQ(ok3, 1);
    EXPECT_EQ(log->syncs() - before, 2u) << "three commits, the two that waited together";
    EXPECT_EQ(hooked, 2);
    EXPECT_TRUE(vxbs::StoreLog::holds_prepared(log->path(), {"x"}) == false);
    log->set_sync_hook(nullptr);
}

// A sync made by a caller of sync_to covers a record handed to the log's thread just
// before (while that sync was under way): the thread then finds nothing left to sync, and
// the waiter for the record is told by the caller's sync instead of never.
TEST(DeferredCommits, ASyncOfAnotherCallerTellsTheWaiterOfTheLogThread) {
    SyncedLog synced;
    ASSERT_TRUE(synced.log) << synced.err;
    auto& log = synced.log;
    static std::atomic<int> notices{0};
    notices = 0;
    vxbs::StoreLog::Notice before = vxbs::StoreLog::set_notice([] { ++notices; });
    uint64_t deferred_end = 0, end = 0;
    ASSERT_TRUE(log->append(vxbs::StoreLog::encode('M', "deferred", {}), deferred_end));
    ASSERT_TRUE(log->append(vxbs::StoreLog::encode('M', "other", {}), end));
    int hooked = 0;
    // The deferred record is handed to the log's thread while this caller's sync runs.
    log->set_sync_hook([&] {
        if (hooked++ == 0) log->sync_later(deferred_end);
    });
    EXPECT_TRUE(log->sync_to(end));
    bool told = wait_for([&] { return notices.load() > 0; });
    bool lost = false;
    EXPECT_TRUE(log->settled(deferred_end, lost));
    EXPECT_FALSE(lost);
    EXPECT_TRUE(told) << "the record handed to the log's thread was synced and no one was told";
    log->set_sync_hook(nullptr);
    vxbs::StoreLog::set_notice(before);
}

// Holds the log's first sync (in its hook) until released; later syncs pass.
struct HeldSync {
    std::mutex mu;
    std::condition_variable cv;
    bool in_first = false, release = false;
    int hooked = 0;
    void hook() {
        std::unique_lock<std::mutex> l(mu);
        if (++hooked > 1) return;
        in_first = true;
        cv.notify_all();
        cv.wait(l, [&] { return release; });
    }
    bool wait_first() {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, std::chrono::seconds(20), [&] { return in_first; });
    }
    bool started() {
        std::lock_guard<std::mutex> l(mu);
        return in_first;
    }
    void let_go() {
        std::lock_guard<std::mutex> l(mu);
        release = true;
        cv.notify_all();
    }
};

std::string text(const BlobBackingStore& s, const char* key) {
    Asn1ValueArray a;
    PMIException frame;
    if (!s.fetch(DataUnit(key), a) || a.size != 1) return "";
    return octets_text(a[0]);
}

// One transaction storing key = value; whether it committed.
bool commit(BlobBackingStore& s, const char* key, const std::string& value) {
    DataUnit x = PxactTm::mgr().ap_start();
    SchedContext prev = SchedContext::swtch(SchedContext(x));
    Asn1ValueArray v = one(value);
    bool ok = s.store(DataUnit(key), v);
    SchedContext::swtch(prev);
    PxactTm::mgr().ap_end(x);
    return ok && PxactTmImpl::last_outcome() == PxactTmImpl::OUTCOME_COMMITTED;
}

// Runs the scheduler (which learns of the log thread's syncs) until every commit so far
// is durable.
bool dispatch_until_covered() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pxact_durable::covered(pxact_durable::last())) {
        if (std::chrono::steady_clock::now() > until) return false;
        dispatch_recursive(1);
    }
    return true;
}

// On one thread with deferred syncs (the engine's way), commits return at once and the
// log's thread syncs those that come together (two in one pass here, so that none is
// synced on the committing thread): the commits made while its first sync runs share the
// next one,
// none counts as durable (for the replies) before its sync, reads see them meanwhile, and
// the page files hold them all once they are durable. A transaction that writes a row of a
// commit still waiting for its sync waits for it rather than being refused.
TEST(DeferredCommits, CommitsOfOneThreadShareTheLogThreadsSyncs) {
    TempDir dir;
    bool was = PxactLog::sync_enabled();
    PxactLog::set_sync(true);
    pxact_durable::set_deferred(true);
    const std::string path = dir.path + "/s";
    {
        BlobBackingStore s(path.c_str(), O_RDWR | O_CREAT, 0644, "DBM");
        ASSERT_TRUE(s.ok());
        ASSERT_TRUE(s.set_bs_context(DataUnit("Deferred")));
        ASSERT_TRUE(s.set_xact_mode(XACT_TRANSACTIONAL));
        std::string err;
        auto log = vxbs::StoreLog::open(dir.path, err);
        ASSERT_TRUE(log) << err;
        HeldSync held;
        log->set_sync_hook([&] { held.hook(); });
        uint64_t before = log->syncs();

        ASSERT_TRUE(commit(s, "k0", "a"));
        ASSERT_TRUE(commit(s, "k3", "d"));
        const uint64_t first = pxact_durable::last();
        // The sync is asked for once the passes of the engine that made the commit ran.
        ASSERT_TRUE(wait_for([&] {
            dispatch_recursive(0);
            return held.started();
        }));
        ASSERT_TRUE(held.wait_first());
        ASSERT_TRUE(commit(s, "k1", "b"));
        ASSERT_TRUE(commit(s, "k2", "c"));
        EXPECT_FALSE(pxact_durable::covered(first)) << "durable before its sync ended";
        EXPECT_EQ(text(s, "k1"), "b");
        held.let_go();
        ASSERT_TRUE(dispatch_until_covered());
        EXPECT_EQ(log->syncs() - before, 2u)
            << "four commits, two in one pass, the two made meanwhile together";

        ASSERT_TRUE(commit(s, "k0", "a2"));
        EXPECT_FALSE(pxact_durable::covered(pxact_durable::last()));
        ASSERT_TRUE(commit(s, "k0", "a3")) << "a row of a commit waiting for its sync";
        EXPECT_EQ(text(s, "k0"), "a3");
        ASSERT_TRUE(dispatch_until_covered());
        log->set_sync_hook(nullptr);
    }
    pxact_durable::set_deferred(false);
    {
        BlobBackingStore s(path.c_str(), O_RDWR, 0644, "DBM");
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(text(s, "k0"), "a3");
        EXPECT_EQ(text(s, "k1"), "b");
        EXPECT_EQ(text(s, "k2"), "c");
        EXPECT_EQ(text(s, "k3"), "d");
    }
    PxactLog::set_sync(was);
}

// Keeps the engine busy: queued again at every run while `on`.
std::atomic<bool> busy_on{false};
void busy(void*, void*) {
    if (busy_on) post_callback(Callback(&busy, nullptr), nullptr);
}

void nothing(void*, void*) {}

// Commits alone until one is synced on the committing thread: work that arrived during
// such a sync (an earlier run of the test below) leaves the next hand-overs to the log's
// thread.
void settle_lone_commits() {
    TempDir dir;
    const std::string path = dir.path + "/settle";
    BlobBackingStore s(path.c_str(), O_RDWR | O_CREAT, 0644, "DBM");
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.set_bs_context(DataUnit("Settle")));
    ASSERT_TRUE(s.set_xact_mode(XACT_TRANSACTIONAL));
    std::string err;
    auto log = vxbs::StoreLog::open(dir.path, err);
    ASSERT_TRUE(log) << err;
    const std::thread::id me = std::this_thread::get_id();
    std::atomic<bool> here{false};
    log->set_sync_hook([&] { here = std::this_thread::get_id() == me; });
    for (int i = 0; i < 200 && !here; ++i) {
        ASSERT_TRUE(commit(s, "k", "v"));
        ASSERT_TRUE(dispatch_until_covered());
    }
    log->set_sync_hook(nullptr);
    ASSERT_TRUE(here) << "lone commits still handed to the log's thread";
}

// A commit that is the only one of its passes, made while the engine has nothing else to
// do, is synced on the committing thread (no hand-over to the log's thread and back);
// commits that come together, or one made while other work waits, are synced by the
// log's thread as before, and so are the next ones after work arrived during a sync made
// on the committing thread (requests in flight, which should not wait for the disk).
// Either way a commit counts as durable only after its sync, and its row is in the page
// files at the next open.
TEST(DeferredCommits, ACommitAloneOnAnIdleEngineIsSyncedWhereItWasMade) {
    struct Case {
        const char* what;
        int commits;       // in one pass, then one more alone
        bool other_work;   // a callback keeps the run queue busy meanwhile
        bool arrives;      // work arrives during the first sync
        bool here;         // the first sync runs on the committing thread
        bool next_here;    // and the sync of the commit after it
    } cases[] = {
        {"one commit, nothing else to do", 1, false, false, true, true},
        {"one commit, other work queued", 1, true, false, false, true},
        {"two commits in one pass", 2, false, false, false, true},
        // Last: the hand-overs after it go to the log's thread for a while.
        {"one commit, work arriving during its sync", 1, false, true, true, false},
    };
    bool was = PxactLog::sync_enabled();
    PxactLog::set_sync(true);
    pxact_durable::set_deferred(true);
    settle_lone_commits();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.path + "/s";
        {
            BlobBackingStore s(path.c_str(), O_RDWR | O_CREAT, 0644, "DBM");
            ASSERT_TRUE(s.ok());
            ASSERT_TRUE(s.set_bs_context(DataUnit("Alone")));
            ASSERT_TRUE(s.set_xact_mode(XACT_TRANSACTIONAL));
            std::string err;
            auto log = vxbs::StoreLog::open(dir.path, err);
            ASSERT_TRUE(log) << err;
            std::mutex mu;
            std::vector<std::thread::id> synced_on;
            log->set_sync_hook([&] {
                std::lock_guard<std::mutex> l(mu);
                if (c.arrives && synced_on.empty()) post_callback(Callback(&nothing, nullptr), nullptr);
                synced_on.push_back(std::this_thread::get_id());
            });
            const uint64_t before = log->syncs();
            if (c.other_work) {
                busy_on = true;
                post_callback(Callback(&busy, nullptr), nullptr);
            }
            for (int i = 0; i < c.commits; ++i)
                ASSERT_TRUE(commit(s, ("k" + std::to_string(i)).c_str(), "v"));
            EXPECT_FALSE(pxact_durable::covered(pxact_durable::last())) << "durable before its sync";
            ASSERT_TRUE(dispatch_until_covered());
            busy_on = false;
            for (int i = 0; i < 3; ++i) dispatch_recursive(0);  // the queued callbacks' last runs
            EXPECT_EQ(log->syncs() - before, 1u);
            ASSERT_TRUE(commit(s, "next", "w"));
            // After a commit synced alone its record's write is started at once
            // (write_ahead): it still counts as durable only after its sync.
            EXPECT_FALSE(pxact_durable::covered(pxact_durable::last())) << "durable before its sync";
            ASSERT_TRUE(dispatch_until_covered());
            EXPECT_EQ(log->syncs() - before, 2u);
            log->set_sync_hook(nullptr);
            std::lock_guard<std::mutex> l(mu);
            ASSERT_EQ(synced_on.size(), 2u);
            EXPECT_EQ(synced_on[0] == std::this_thread::get_id(), c.here);
            EXPECT_EQ(synced_on[1] == std::this_thread::get_id(), c.next_here);
        }
        BlobBackingStore s(path.c_str(), O_RDWR, 0644, "DBM");
        ASSERT_TRUE(s.ok());
        for (int i = 0; i < c.commits; ++i) EXPECT_EQ(text(s, ("k" + std::to_string(i)).c_str()), "v");
        EXPECT_EQ(text(s, "next"), "w");
    }
    pxact_durable::set_deferred(false);
    PxactLog::set_sync(was);
}

// With syncing on the log's file is grown ahead of its records, so that a commit's sync
// writes its record alone. A process that ends without its checkpoint leaves the records
// with zeros after them: the next open replays every whole record, also when the last
// one's write never finished (its end still zeros), and takes nothing of that one.
TEST(StoreLogRoom, RecordsWrittenIntoTheRoomAreReplayedAndAnUnfinishedLastOneIsNot) {
    for (bool torn : {false, true}) {
        SCOPED_TRACE(torn ? "the last record's end never written" : "every record whole");
        SyncedLog synced;
        ASSERT_TRUE(synced.log) << synced.err;
        const std::string wal = synced.log->path();
        ASSERT_TRUE(vxbs::PageFileBlobStore::open((synced.dir.path + "/s").c_str(),
                                                  O_RDWR | O_CREAT, 0600, false));
        auto row = [](const std::string& key, const std::string& value) {
            vxbs::StoreLog::StoreChanges sc;
            sc.store = "s";
            vxbs::StoreLog::Change c;
            c.key = key;
            c.value = value;
            sc.changes.push_back(c);
            return vxbs::StoreLog::encode('C', "", {sc});
        };
        uint64_t end = 0;
        ASSERT_TRUE(synced.log->append(row("k1", "v1"), end) && synced.log->sync_to(end));
        ASSERT_TRUE(synced.log->append(row("k2", "v2"), end) && synced.log->sync_to(end));
        EXPECT_EQ(synced.log->size(), end + 8) << "the records follow the header";
        EXPECT_GE(std::filesystem::file_size(wal), uint64_t(1) << 20) << "no room made";
        synced.log->hold();  // ends as a killed process would: no checkpoint
        synced.log.reset();
        if (torn) {
            std::fstream f(wal, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(long(end + 8) - 1);
            f.put('\0');
        }
        std::string err;
        auto again = vxbs::StoreLog::open(synced.dir.path, err);
        ASSERT_TRUE(again) << err;
        again.reset();
        auto kv = vxbs::PageFileBlobStore::open((synced.dir.path + "/s").c_str(), O_RDWR, 0600,
                                                false);
        ASSERT_TRUE(kv);
        vxbs::Bytes v;
        EXPECT_EQ(kv->fetch(vxbs::Bytes("k1", 2), v), vxbs::kBsOk);
        EXPECT_EQ(kv->fetch(vxbs::Bytes("k2", 2), v), torn ? vxbs::kBsNotFound : vxbs::kBsOk);
    }
}

// A checkpoint syncs the stores of its folder side by side (a thread each) before it cuts
// the log: every store holds every row committed before it, read while they stay open and
// again after they are opened anew.
TEST(StoreLogCheckpoint, TheStoresOfAFolderSyncedSideBySideHoldEveryRow) {
    SyncedLog synced;
    ASSERT_TRUE(synced.log) << synced.err;
    const char* names[] = {"s", "t", "u"};
    auto value = [](int n, int store) {
        return std::to_string(n) + std::string(200 * 1024, static_cast<char>('a' + store));
    };
    int last = 0;
    {
        std::vector<std::unique_ptr<BlobBackingStore>> stores;
        for (const char* name : names) {
            std::string path = synced.dir.path + "/" + name;
            stores.push_back(std::make_unique<BlobBackingStore>(path.c_str(), O_RDWR | O_CREAT,
                                                                0644, "DBM"));
            ASSERT_TRUE(stores.back()->ok());
            ASSERT_TRUE(stores.back()->set_bs_context(DataUnit("SideBySide")));
            ASSERT_TRUE(stores.back()->set_xact_mode(XACT_TRANSACTIONAL));
        }
        // Each transaction writes a row of its own and rewrites a shared one in every store.
        for (uint64_t before = 0; last < 100;) {
            ++last;
            DataUnit x = PxactTm::mgr().ap_start();
            SchedContext prev = SchedContext::swtch(SchedContext(x));
            bool ok = true;
            for (size_t i = 0; i < stores.size(); ++i) {
                PMIException frame;
                Asn1ValueArray v = one(value(last, int(i)));
                std::string own = "r" + std::to_string(last);
                ok = stores[i]->store(DataUnit(own.c_str()), v) && ok;
                ok = stores[i]->store(DataUnit("shared"), v) && ok;
            }
            SchedContext::swtch(prev);
            PxactTm::mgr().ap_end(x);
            ASSERT_TRUE(ok && PxactTmImpl::last_outcome() == PxactTmImpl::OUTCOME_COMMITTED);
            uint64_t size = synced.log->size();
            if (size < before) break;  // cut by a checkpoint
            before = size;
        }
        ASSERT_LT(last, 100) << "no checkpoint";
        for (size_t i = 0; i < stores.size(); ++i)
            EXPECT_EQ(text(*stores[i], "shared"), value(last, int(i))) << names[i];
    }
    synced.log.reset();
    for (size_t i = 0; i < std::size(names); ++i) {
        std::string path = synced.dir.path + "/" + names[i];
        BlobBackingStore s(path.c_str(), O_RDWR, 0644, "DBM");
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(text(s, "shared"), value(last, int(i))) << names[i];
        for (int n = 1; n <= last; ++n) {
            std::string own = "r" + std::to_string(n);
            EXPECT_EQ(text(s, own.c_str()), value(n, int(i))) << names[i] << " " << own;
        }
    }
}

}  // namespace

}  // namespace store_log_test_cases
