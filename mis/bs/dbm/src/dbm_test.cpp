// Tests of the dbm store (bs/dbm.h): store, fetch, replace and delete, splits and reopen,
// pairs too large, iteration, damaged pages reported, segment files, read-only stores,
// and writers killed in a split or a stream of stores.
#include "bs/dbm.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

datum D(const std::string& s) {
    return datum{const_cast<char*>(s.data()), static_cast<int>(s.size())};
}
std::string S(datum d) {
    return d.dptr ? std::string(d.dptr, d.dsize) : std::string("<none>");
}

std::string KeyOf(int i) {
    return "key" + std::to_string(static_cast<long long>(i) * 104729 % 1000003);
}
std::string ValueOf(int i) {
    return std::string(static_cast<size_t>(i % 53 + 1), static_cast<char>('a' + i % 26));
}

class DbmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vxdbm.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        base_ = dir_ + "/store";
    }
    void TearDown() override {
        nftw(
            dir_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 8,
            FTW_DEPTH | FTW_PHYS);
    }
    DBM* Open(int flags = O_RDWR | O_CREAT) { return dbm_open(base_.c_str(), flags, 0666); }
    off_t FileSize(const std::string& suffix) {
        struct stat st;
        return stat((base_ + suffix).c_str(), &st) == 0 ? st.st_size : -1;
    }
    // Writes one raw page into the page file.
    void WritePage(long blkno, const unsigned char* page) {
        int fd = open((base_ + ".pag").c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, page, PBLKSIZ, blkno * PBLKSIZ), PBLKSIZ);
        close(fd);
    }
    void VerifyKeys(DBM* db, int count) {
        for (int i = 0; i < count; i++) ASSERT_EQ(S(dbm_fetch(db, D(KeyOf(i)))), ValueOf(i)) << i;
    }

    std::string dir_, base_;
};

TEST_F(DbmTest, HashKeepsItsValuesAcrossMachines) {
    const struct {
        std::string bytes;
        uint32_t hash;
    } cases[] = {{"", 0}, {"a", 1409082175u}, {"abc", 2881866549u}, {"\xff\x80", 2607279013u}};
    for (const auto& c : cases) EXPECT_EQ(dbm_calchash(D(c.bytes)), c.hash) << c.bytes;
    // Every byte value, at positions that go all round the hash's table.
    std::string up, down;
    for (int b = 0; b < 256; b++) up.push_back(static_cast<char>(b));
    for (int r = 0; r < 3; r++)
        for (int b = 255; b >= 0; b--) down.push_back(static_cast<char>(b));
    EXPECT_EQ(dbm_calchash(D(up)), 1178936296u);
    EXPECT_EQ(dbm_calchash(D(down)), 1811305376u);
}

TEST_F(DbmTest, StoreFetchReplaceDelete) {
    DBM* db = Open();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(S(dbm_fetch(db, D("k"))), "<none>");
    EXPECT_EQ(dbm_store(db, D("k"), D("v1"), DBM_INSERT), 0);
    EXPECT_EQ(dbm_store(db, D("k"), D("v2"), DBM_INSERT), 1);  // exists: nothing changes
    EXPECT_EQ(S(dbm_fetch(db, D("k"))), "v1");
    EXPECT_EQ(dbm_store(db, D("k"), D("v3"), DBM_REPLACE), 0);
    EXPECT_EQ(S(dbm_fetch(db, D("k"))), "v3");
    EXPECT_EQ(dbm_store(db, D(""), D("empty key"), DBM_INSERT), 0);
    EXPECT_EQ(S(dbm_fetch(db, D(""))), "empty key");
    EXPECT_EQ(dbm_delete(db, D("k")), 0);
    EXPECT_EQ(dbm_delete(db, D("k")), -1);
    EXPECT_EQ(S(dbm_fetch(db, D("k"))), "<none>");
    EXPECT_EQ(S(dbm_fetch(db, D(""))), "empty key");
    EXPECT_EQ(dbm_close_status(db), 0);
}

// Thousands of pairs force many splits; every pair must stay reachable, be
// listed once by the iteration and survive a reopen, with either write mode.
TEST_F(DbmTest, ManyPairsSplitAndSurviveReopen) {
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode == 0 ? "immediate writes" : mode == 1 ? "deferred writes" : "lazy splits");
        DBM* db = dbm_open(base_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
        ASSERT_NE(db, nullptr);
        if (mode == 1) dbm_setdefwrite(db);
        if (mode == 2) dbm_setlazy(db, 1);
        const int n = 4000;
        for (int i = 0; i < n; i++) ASSERT_EQ(dbm_store(db, D(KeyOf(i)), D(ValueOf(i)), 0), 0) << i;
        VerifyKeys(db, n);
        std::set<std::string> seen;
        for (datum k = dbm_firstkey(db); k.dptr != nullptr; k = dbm_nextkey(db)) {
            ASSERT_TRUE(seen.insert(S(k)).second) << "listed twice: " << S(k);
        }
        EXPECT_EQ(seen.size(), static_cast<size_t>(n));
        // Lazy splits are all still in memory: the close writes them.
        if (mode == 2)
            EXPECT_EQ(FileSize(".dir"), 0);
        else
            EXPECT_GT(FileSize(".dir"), 0);
        ASSERT_EQ(dbm_close_status(db), 0);
        EXPECT_GT(FileSize(".dir"), 0);

        db = Open();
        ASSERT_NE(db, nullptr);
        VerifyKeys(db, n);
        for (int i = 0; i < n; i += 2) ASSERT_EQ(dbm_delete(db, D(KeyOf(i))), 0);
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(S(dbm_fetch(db, D(KeyOf(i)))), i % 2 ? ValueOf(i) : "<none>");
        }
        EXPECT_FALSE(dbm_error(db));
        dbm_close(db);
    }
}

TEST_F(DbmTest, PairTooLargeForAPageIsRefusedAndTheHandleStaysUsable) {
    DBM* db = Open();
    ASSERT_NE(db, nullptr);
    std::string key(17, 'k');
    EXPECT_EQ(dbm_store(db, D(key), D(std::string(1000, 'v')), 0), 0);  // 1017 bytes fit
    errno = 0;
    EXPECT_EQ(dbm_store(db, D("other"), D(std::string(1013, 'v')), 0), -1);  // 1018 do not
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(dbm_error(db));
    EXPECT_EQ(dbm_store(db, D(key), D(std::string(1001, 'v')), 1), -1);  // a failed replace
    EXPECT_EQ(S(dbm_fetch(db, D(key))), std::string(1000, 'v'));         // keeps the old value
    EXPECT_EQ(dbm_store(db, D("small"), D("fine"), 0), 0);
    EXPECT_EQ(S(dbm_fetch(db, D("small"))), "fine");
    dbm_close(db);
}

TEST_F(DbmTest, KeysOfOneHashThatCannotShareAPageGetNoSpace) {
    // Find two keys with the same hash (a birthday search over a fixed list).
    std::unordered_map<uint32_t, std::string> seen;
    std::string a, b;
    for (int i = 0; a.empty() && i < 2000000; i++) {
        std::string k = "c" + std::to_string(i);
        auto [it, fresh] = seen.emplace(dbm_calchash(D(k)), k);
        if (!fresh) a = it->second, b = k;
    }
    ASSERT_FALSE(a.empty());
    DBM* db = Open();
    ASSERT_NE(db, nullptr);
    for (int i = 0; i < 200; i++) ASSERT_EQ(dbm_store(db, D(KeyOf(i)), D(ValueOf(i)), 0), 0);
    ASSERT_EQ(dbm_store(db, D(a), D(std::string(600, 'a')), 0), 0);
    errno = 0;
    EXPECT_EQ(dbm_store(db, D(b), D(std::string(600, 'b')), 0), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(dbm_error(db));
    EXPECT_EQ(S(dbm_fetch(db, D(a))), std::string(600, 'a'));
    EXPECT_EQ(dbm_store(db, D(b), D(std::string(300, 'b')), 0), 0);  // both fit together
    EXPECT_EQ(S(dbm_fetch(db, D(b))), std::string(300, 'b'));
    VerifyKeys(db, 200);
    dbm_close(db);
}

TEST_F(DbmTest, IterationWithinABucketStartsAtTheGreatestKey) {
    DBM* db = Open();
    ASSERT_NE(db, nullptr);
    for (const char* k : {"a", "cca", "bb", "ccc", "\xff\xff\xff"})
        ASSERT_EQ(dbm_store(db, D(k), D("v"), 0), 0);
    std::vector<std::string> order;
    for (datum k = dbm_firstkey(db); k.dptr != nullptr; k = dbm_nextkey(db)) order.push_back(S(k));
    // By size first, then by bytes taken as signed values.
    EXPECT_EQ(order, (std::vector<std::string>{"ccc", "cca", "\xff\xff\xff", "bb", "a"}));
    dbm_close(db);
}

TEST_F(DbmTest, InconsistentPagesAreReportedNotFollowed) {
    struct Case {
        const char* what;
        std::vector<int> words;  // count, then offsets
    };
    const Case cases[] = {
        {"odd count", {3, 1020, 1016, 1012}},
        {"negative count", {-2, 1020, 1016}},
        {"count beyond the page", {600}},
        {"increasing offsets", {2, 1000, 1010}},
        {"offset beyond the page", {2, 2000, 1000}},
        {"entries over the offset table", {4, 1020, 1016, 1012, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char page[PBLKSIZ] = {};
        for (size_t i = 0; i < c.words.size(); i++) {
            page[2 * i] = static_cast<unsigned char>((c.words[i] >> 8) & 0xff);
            page[2 * i + 1] = static_cast<unsigned char>(c.words[i] & 0xff);
        }
        unlink((base_ + ".dir").c_str());
        WritePage(0, page);
        DBM* db = Open();
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(S(dbm_fetch(db, D("k"))), "<none>");
        EXPECT_TRUE(dbm_error(db));
        EXPECT_EQ(S(dbm_firstkey(db)), "<none>");
        EXPECT_EQ(S(dbm_nextkey(db)), "<none>");
        EXPECT_EQ(dbm_store(db, D("k"), D("v"), 0), -1);
        EXPECT_EQ(dbm_delete(db, D("k")), -1);
        dbm_close(db);
    }
}

// Gathered pages the handle wrote whole are not checked again when loaded; one made of a
// part written over the files' page still is, as that page was never checked.
TEST_F(DbmTest, APageGatheredFromAPartWriteIsStillChecked) {
    unsigned char page[PBLKSIZ] = {};
    const int words[] = {3, 1020, 1016, 1012};  // an odd count of entries
    for (size_t i = 0; i < 4; i++) {
        page[2 * i] = static_cast<unsigned char>((words[i] >> 8) & 0xff);
        page[2 * i + 1] = static_cast<unsigned char>(words[i] & 0xff);
    }
    WritePage(0, page);
    DBM* db = Open();
    ASSERT_NE(db, nullptr);
    dbm_setlazy(db, 1);
    char head[8];
    memcpy(head, page, sizeof head);
    ASSERT_EQ(mylseek_write(db, 0, head, sizeof head), 0);
    EXPECT_EQ(S(dbm_fetch(db, D("k"))), "<none>");
    EXPECT_TRUE(dbm_error(db));
    dbm_close(db);
}

TEST_F(DbmTest, PagesBeyondTheFirstSegmentLiveInNumberedFiles) {
    DBM* db = Open();
    ASSERT_NE(db, nullptr);
    char out[PBLKSIZ], in[PBLKSIZ];
    for (long blk : {long(DBM_SEGSIZ) - 1, long(DBM_SEGSIZ), 3L * DBM_SEGSIZ + 2}) {
        memset(out, static_cast<int>(blk & 0x7f), sizeof out);
        ASSERT_EQ(mylseek_write(db, blk, out, PBLKSIZ), 0) << blk;
        ASSERT_EQ(mylseek_read(db, blk, in, PBLKSIZ), 0) << blk;
        EXPECT_EQ(memcmp(in, out, PBLKSIZ), 0) << blk;
    }
    EXPECT_EQ(FileSize(".pag"), off_t(DBM_SEGSIZ) * PBLKSIZ);  // last page of segment 0
    EXPECT_EQ(FileSize(".pag1"), PBLKSIZ);                     // page 2^21 is at offset 0
    EXPECT_EQ(FileSize(".pag3"), 3 * PBLKSIZ);
    EXPECT_EQ(mylseek_read(db, 5L * DBM_SEGSIZ, in, PBLKSIZ), -1);  // never written
    dbm_close(db);
    struct stat st;
    ASSERT_EQ(stat((base_ + ".pag1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u);  // owner-only write permission
}

TEST_F(DbmTest, ReadOnlyStoresRefuseChanges) {
    DBM* db = Open();
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(dbm_store(db, D("k"), D("v"), 0), 0);
    dbm_close(db);
    db = dbm_open(base_.c_str(), O_RDONLY, 0);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(S(dbm_fetch(db, D("k"))), "v");
    errno = 0;
    EXPECT_EQ(dbm_store(db, D("x"), D("y"), 0), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(dbm_delete(db, D("k")), -1);
    EXPECT_EQ(errno, EPERM);
    dbm_close(db);
    EXPECT_EQ(dbm_open((dir_ + "/absent").c_str(), O_RDONLY, 0), nullptr);
}

// ---- a writer killed with SIGKILL ----

int g_kill_stage = -1;
int g_kill_after = 0;

// Runs a child that stores pairs 0, 1, 2, ... and reports each completed one
// on a pipe until it is killed; returns the number of pairs it reported.
// With a stage it kills itself inside the g_kill_after-th split at that stage;
// without, the parent kills it after `kill_at` reported pairs.
int RunKilledWriter(const std::string& base, int kill_at) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (g_kill_stage >= 0) {
            dbm_split_hook = [](int stage) {
                if (stage == g_kill_stage && --g_kill_after == 0) raise(SIGKILL);
            };
        }
        DBM* db = dbm_open(base.c_str(), O_RDWR | O_CREAT, 0600);
        if (db == nullptr) _exit(2);
        for (int i = 0; i < 1000000; i++) {
            if (dbm_store(db, D(KeyOf(i)), D(ValueOf(i)), 0) != 0) _exit(3);
            if (write(fds[1], &i, sizeof i) != sizeof i) _exit(4);
        }
        _exit(0);
    }
    close(fds[1]);
    int reported = 0, i;
    while (read(fds[0], &i, sizeof i) == sizeof i) {
        reported = i + 1;
        if (kill_at > 0 && reported == kill_at) kill(pid, SIGKILL);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) return -1;
    return reported;
}

TEST_F(DbmTest, WriterKilledDuringASplitLeavesEveryStoredPair) {
    for (int stage = 0; stage <= 3; stage++) {
        SCOPED_TRACE("killed at split stage " + std::to_string(stage));
        for (const char* sfx : {".dir", ".pag", ".jnl"}) unlink((base_ + sfx).c_str());
        g_kill_stage = stage;
        g_kill_after = 40;
        int stored = RunKilledWriter(base_, 0);
        g_kill_stage = -1;
        ASSERT_GT(stored, 0);
        DBM* db = Open();
        ASSERT_NE(db, nullptr);
        VerifyKeys(db, stored);
        int listed = 0;
        for (datum k = dbm_firstkey(db); k.dptr != nullptr; k = dbm_nextkey(db)) listed++;
        EXPECT_EQ(listed, stored);  // no pair lost, none left behind twice
        for (int i = stored; i < stored + 500; i++)
            ASSERT_EQ(dbm_store(db, D(KeyOf(i)), D(ValueOf(i)), 0), 0);
        VerifyKeys(db, stored + 500);
        EXPECT_FALSE(dbm_error(db));
        dbm_close(db);
    }
}

// With lazy writes, a writer killed after its last sync leaves the store as that sync
// (or a later write of what gathered) left it, whole: every pair stored before it is
// there, and whatever came after either is there or not, never damaged, listed once. Both
// with everything since the sync in memory and with some of it written in between.
TEST_F(DbmTest, WriterWithLazyWritesKilledAfterASyncKeepsWhatTheSyncWrote) {
    for (int after : {5000, 80000}) {
        SCOPED_TRACE(std::to_string(after) + " pairs after the sync");
        for (const char* sfx : {".dir", ".pag", ".jnl"}) unlink((base_ + sfx).c_str());
        const int synced = 3000;
        pid_t pid = fork();
        if (pid == 0) {
            DBM* db = dbm_open(base_.c_str(), O_RDWR | O_CREAT, 0600);
            if (db == nullptr) _exit(2);
            dbm_setsync(db, 1);
            dbm_setlazy(db, 1);
            for (int i = 0; i < synced; i++)
                if (dbm_store(db, D(KeyOf(i)), D(ValueOf(i)), 0) != 0) _exit(3);
            if (dbm_sync(db) != 0) _exit(4);
            for (int i = synced; i < synced + after; i++) {
                if (dbm_store(db, D(KeyOf(i)), D(ValueOf(i)), 0) != 0) _exit(5);
                if (i % 20000 == 0 && dbm_flushlazy(db) != 0) _exit(7);
            }
            raise(SIGKILL);
            _exit(6);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed: " << WEXITSTATUS(status);
        DBM* db = Open();
        ASSERT_NE(db, nullptr);
        VerifyKeys(db, synced);
        std::set<std::string> seen;
        for (datum k = dbm_firstkey(db); k.dptr != nullptr; k = dbm_nextkey(db))
            ASSERT_TRUE(seen.insert(S(k)).second) << "listed twice: " << S(k);
        EXPECT_GE(seen.size(), static_cast<size_t>(synced));
        for (int i = synced; i < synced + after; i++) {
            std::string v = S(dbm_fetch(db, D(KeyOf(i))));
            ASSERT_TRUE(v == "<none>" || v == ValueOf(i)) << i;
            ASSERT_EQ(v != "<none>", seen.count(KeyOf(i)) == 1) << i;
        }
        EXPECT_FALSE(dbm_error(db));
        dbm_close(db);
    }
}

TEST_F(DbmTest, WriterKilledInAStreamOfStoresLeavesEveryStoredPair) {
    int stored = RunKilledWriter(base_, 6000);
    ASSERT_GE(stored, 6000);
    DBM* db = Open();
    ASSERT_NE(db, nullptr);
    VerifyKeys(db, stored);
    EXPECT_FALSE(dbm_error(db));
    dbm_close(db);
}


// A segment file that cannot be opened (too many open files) is an error, never an
// empty page: a fetch fails instead of finding nothing, a store into that page is
// refused instead of writing back a page that holds only the new pair, and once
// descriptors are free again everything is there.
TEST_F(DbmTest, ASegmentThatFailsToOpenIsAnErrorNotAnEmptyPage) {
    // A key whose bucket, 22 hash bits deep, lies in the second segment file.
    std::string key;
    uint32_t h = 0;
    for (int i = 0; key.empty(); i++) {
        std::string k = "k" + std::to_string(i);
        h = dbm_calchash(D(k));
        if (h & (1u << 21)) key = k;
    }
    const int kDepth = 22;
    std::string dir(size_t(1) << (kDepth - 3), '\0');
    for (int level = 0; level < kDepth; level++) {
        uint64_t m = (uint64_t(1) << level) - 1, bit = (h & m) + m;
        dir[bit / 8] = static_cast<char>(dir[bit / 8] | (1 << (bit % 8)));
    }
    int fd = open((base_ + ".dir").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, dir.data(), dir.size(), 0), static_cast<ssize_t>(dir.size()));
    close(fd);
    long blk = static_cast<long>(h & ((1u << kDepth) - 1));
    ASSERT_GE(blk, long(DBM_SEGSIZ));
    {
        DBM* db = Open();
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(dbm_store(db, D(key), D("value"), DBM_INSERT), 0);
        dbm_close(db);
    }
    ASSERT_GE(FileSize(".pag1"), 0) << "the pair is not in the second segment";

    pid_t pid = fork();
    if (pid == 0) {
        DBM* db = Open();
        if (db == nullptr) _exit(10);
        // No descriptor is left for the second segment.
        struct rlimit lim;
        getrlimit(RLIMIT_NOFILE, &lim);
        int top = dup(0);
        close(top);
        struct rlimit low = {static_cast<rlim_t>(top), lim.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(11);
        if (dbm_fetch(db, D(key)).dptr != nullptr) _exit(12);
        if (!dbm_error(db)) _exit(13);  // "not found" would be a lie
        std::string other;
        for (int i = 0; other.empty(); i++) {
            std::string k = "o" + std::to_string(i);
            if ((dbm_calchash(D(k)) & ((1u << kDepth) - 1)) == static_cast<uint32_t>(blk))
                other = k;
            if (i > 50000000) _exit(14);
        }
        if (dbm_store(db, D(other), D("other"), DBM_INSERT) != -1) _exit(15);
        setrlimit(RLIMIT_NOFILE, &lim);
        datum v = dbm_fetch(db, D(key));
        if (v.dptr == nullptr || std::string(v.dptr, v.dsize) != "value") _exit(16);
        if (dbm_store(db, D(other), D("other"), DBM_INSERT) != 0) _exit(17);
        v = dbm_fetch(db, D(key));
        if (v.dptr == nullptr || std::string(v.dptr, v.dsize) != "value") _exit(18);
        dbm_close(db);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed at step " << WEXITSTATUS(status);
}

// Pages kept in memory never show other bytes than the files: a mix of stores, replaces
// and deletes with splits, gathered (lazy) writes and their flush, read back through
// caches of every size (none, a few pages that turn over all the time, all of them), with
// each pair checked after each step against what was stored and again after a reopen.
TEST_F(DbmTest, KeptPagesAlwaysReadAsTheFiles) {
    const struct {
        const char* what;
        long pages;
        bool lazy;
    } cases[] = {
        {"no pages kept", 0, false},
        {"three pages kept", 3, false},
        {"every page kept", 100000, false},
        {"three pages kept, lazy writes", 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unlink((base_ + ".dir").c_str());
        unlink((base_ + ".pag").c_str());
        DBM* db = Open();
        ASSERT_NE(db, nullptr);
        dbm_setcache(db, c.pages);
        if (c.lazy) dbm_setlazy(db, 1);
        std::map<std::string, std::string> model;
        auto want = [&](int i) {
            auto it = model.find(KeyOf(i));
            return it == model.end() ? std::string("<none>") : it->second;
        };
        const int kKeys = 600;
        for (int round = 0; round < 3; round++) {
            for (int i = round; i < kKeys; i += 1 + round) {
                std::string v = ValueOf(i + round) + std::to_string(round);
                if (round == 2 && i % 3 == 0) {
                    dbm_delete(db, D(KeyOf(i)));
                    model.erase(KeyOf(i));
                } else {
                    ASSERT_EQ(dbm_store(db, D(KeyOf(i)), D(v), DBM_REPLACE), 0) << i;
                    model[KeyOf(i)] = v;
                }
                // A key read right after its page changed, and one of another page.
                ASSERT_EQ(S(dbm_fetch(db, D(KeyOf(i)))), want(i));
                int j = (i * 7 + 1) % kKeys;
                ASSERT_EQ(S(dbm_fetch(db, D(KeyOf(j)))), want(j));
            }
            if (c.lazy) {
                ASSERT_EQ(dbm_flushlazy(db), 0);
            }
            for (int i = 0; i < kKeys; i++) ASSERT_EQ(S(dbm_fetch(db, D(KeyOf(i)))), want(i)) << i;
        }
        EXPECT_LE(dbm_cachedpages(db), c.pages);
        if (c.pages > 100) {
            EXPECT_GT(dbm_cachedpages(db), 3);
        }
        dbm_close(db);
        db = Open();
        ASSERT_NE(db, nullptr);
        for (int i = 0; i < kKeys; i++) ASSERT_EQ(S(dbm_fetch(db, D(KeyOf(i)))), want(i)) << i;
        dbm_close(db);
    }
}

// A walk goes up the page file, so pages come in runs of one read: every pair is found
// as stored, whatever the handle keeps; a damaged page among those of a run is not kept
// but reported when the walk reaches it.
TEST_F(DbmTest, PagesReadInRunsReadAsTheFiles) {
    const int kKeys = 3000;
    {
        DBM* db = Open();
        ASSERT_NE(db, nullptr);
        for (int i = 0; i < kKeys; i++) ASSERT_EQ(dbm_store(db, D(KeyOf(i)), D(ValueOf(i)), 0), 0);
        dbm_close(db);
    }
    const long pages = FileSize(".pag") / PBLKSIZ;
    ASSERT_GT(pages, 40);
    auto walk = [&](long kept, std::map<std::string, std::string>& seen) {
        DBM* db = Open(O_RDONLY);
        EXPECT_NE(db, nullptr);
        if (!db) return true;
        dbm_setcache(db, kept);
        for (datum k = dbm_firstkey(db); k.dptr; k = dbm_nextkey(db)) {
            std::string key = S(k);
            seen[key] = S(dbm_fetch(db, k));
        }
        const bool failed = dbm_error(db);
        dbm_close(db);
        return failed;
    };
    for (long kept : {0L, 3L, 256L}) {
        SCOPED_TRACE(kept);
        std::map<std::string, std::string> seen;
        EXPECT_FALSE(walk(kept, seen));
        ASSERT_EQ(seen.size(), static_cast<size_t>(kKeys));
        for (int i = 0; i < kKeys; i++) EXPECT_EQ(seen[KeyOf(i)], ValueOf(i)) << i;
    }
    unsigned char bad[PBLKSIZ] = {0, 3};  // an odd count of entries
    WritePage(pages / 2, bad);
    std::map<std::string, std::string> seen;
    EXPECT_TRUE(walk(256, seen));
    EXPECT_LT(seen.size(), static_cast<size_t>(kKeys));
    std::map<std::string, std::string> stored;
    for (int i = 0; i < kKeys; i++) stored[KeyOf(i)] = ValueOf(i);
    for (auto& [key, value] : seen) EXPECT_EQ(stored[key], value) << key;
}

// A place told before the store grew (its bucket split since, the key moved to the new
// page) still finds the key, as does the place of another key, a place past the directory
// and no place; a key that is not there is not found from any of them.
TEST_F(DbmTest, AFetchFromAPlaceFindsTheKeyWhereverItMovedSince) {
    DBM* db = Open();
    ASSERT_NE(db, nullptr);
    const int kFirst = 40, kKeys = 3000;
    for (int i = 0; i < kFirst; i++) ASSERT_EQ(dbm_store(db, D(KeyOf(i)), D(ValueOf(i)), 0), 0);
    std::vector<long> early;
    for (int i = 0; i < kFirst; i++) early.push_back(dbm_fplace(db, D(KeyOf(i))));
    for (int i = kFirst; i < kKeys; i++) ASSERT_EQ(dbm_store(db, D(KeyOf(i)), D(ValueOf(i)), 0), 0);
    int moved = 0;
    for (int i = 0; i < kFirst; i++) {
        const long now = dbm_fplace(db, D(KeyOf(i)));
        EXPECT_GE(now / 64, early[i] / 64);  // a split moves pairs up the file only
        moved += now != early[i];
        EXPECT_EQ(S(dbm_fetch_placed(db, D(KeyOf(i)), early[i])), ValueOf(i)) << i;
        EXPECT_EQ(S(dbm_fetch_placed(db, D(KeyOf(i)), now)), ValueOf(i)) << i;
    }
    EXPECT_GT(moved, 0);  // the store split buckets of the early keys
    const long other = dbm_fplace(db, D(KeyOf(7)));
    for (long place : {other, long(-1), long(1) << 40, (long(1) << 20) * 64 + 20, long(63)}) {
        SCOPED_TRACE(place);
        EXPECT_EQ(S(dbm_fetch_placed(db, D(KeyOf(11)), place)), ValueOf(11));
        EXPECT_EQ(S(dbm_fetch_placed(db, D("absent"), place)), "<none>");
        EXPECT_FALSE(dbm_error(db));
    }
    // Places ascend with the pages: reads in their order go up the file.
    std::vector<std::pair<long, int>> order;
    for (int i = 0; i < kKeys; i++) order.emplace_back(dbm_fplace(db, D(KeyOf(i))), i);
    std::sort(order.begin(), order.end());
    for (size_t j = 1; j < order.size(); j++)
        EXPECT_LE(dbm_forder(db, D(KeyOf(order[j - 1].second))),
                  dbm_forder(db, D(KeyOf(order[j].second))));
    dbm_close(db);
}

// A place is the bucket a fetch walks down to from the top of the directory, wherever the
// search for it starts (the depth the last one found, far above or below it) and while
// stores split buckets between the look-ups.
TEST_F(DbmTest, APlaceIsTheBucketTheFetchFindsFromAnyStartingDepth) {
    DBM* db = Open();
    ASSERT_NE(db, nullptr);
    const int kKeys = 6000;
    auto walked = [&](int i) {
        EXPECT_EQ(S(dbm_fetch(db, D(KeyOf(i)))), ValueOf(i)) << i;
        int depth = 0;
        for (uint64_t m = db->dbm_hmask; m != 0; m >>= 1) ++depth;
        return db->dbm_blkno * 64 + depth;
    };
    std::mt19937 rng(7);
    int stored = 0;
    for (int round = 0; round < 6; round++) {
        const int upto = kKeys * (round + 1) / 6;
        for (; stored < upto; stored++)
            ASSERT_EQ(dbm_store(db, D(KeyOf(stored)), D(ValueOf(stored)), 0), 0);
        for (int n = 0; n < 300; n++) {
            const int i = static_cast<int>(rng() % stored);
            const int start[] = {db->dbm_orderdepth, 0, 1, 3, 9, 30, 62};
            db->dbm_orderdepth = start[n % 7];
            const long place = dbm_fplace(db, D(KeyOf(i)));
            ASSERT_EQ(place, walked(i)) << i << " from depth " << start[n % 7];
        }
    }
    EXPECT_GT(db->dbm_orderdepth, 3);  // the store has split to several levels
    dbm_close(db);
}

// Pages that came in one read of a run are served from it, and a store into one of them
// meanwhile is seen by the next fetch from it, as after the run is read again.
TEST_F(DbmTest, PagesOfARunFollowTheHandlesWrites) {
    const int kKeys = 4000;
    {
        DBM* db = Open();
        ASSERT_NE(db, nullptr);
        for (int i = 0; i < kKeys; i++) ASSERT_EQ(dbm_store(db, D(KeyOf(i)), D(ValueOf(i)), 0), 0);
        dbm_close(db);
    }
    DBM* db = Open();
    ASSERT_NE(db, nullptr);
    dbm_setcache(db, 3);  // fewer pages kept than a run brings
    std::vector<std::pair<long, int>> order;
    for (int i = 0; i < kKeys; i++) order.emplace_back(dbm_fplace(db, D(KeyOf(i))), i);
    std::sort(order.begin(), order.end());
    std::map<int, std::string> want;
    for (int i = 0; i < kKeys; i++) want[i] = ValueOf(i);
    for (size_t j = 0; j < order.size(); j++) {
        const int i = order[j].second;
        ASSERT_EQ(S(dbm_fetch_placed(db, D(KeyOf(i)), order[j].first)), want[i]) << i;
        // Every tenth step changes a key a few pages on, whose page the run holds.
        if (j % 10 == 0 && j + 30 < order.size()) {
            const int k = order[j + 30].second;
            want[k] = "changed" + std::to_string(k);
            ASSERT_EQ(dbm_store(db, D(KeyOf(k)), D(want[k]), DBM_REPLACE), 0);
        }
    }
    for (int i = 0; i < kKeys; i++) ASSERT_EQ(S(dbm_fetch(db, D(KeyOf(i)))), want[i]) << i;
    dbm_close(db);
    db = Open(O_RDONLY);
    ASSERT_NE(db, nullptr);
    for (int i = 0; i < kKeys; i++) ASSERT_EQ(S(dbm_fetch(db, D(KeyOf(i)))), want[i]) << i;
    dbm_close(db);
}

// A split whose writes fail half-way (the file may not grow) leaves its journal; the same
// handle applies it once the files can grow again. Pages kept from before the failure,
// the one whose write failed among them, then read as the files hold them: every pair
// stored before, and the one whose store failed, are found with their values.
TEST_F(DbmTest, KeptPagesFollowASplitFinishedByItsJournal) {
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        DBM* db = Open();
        if (db == nullptr) _exit(10);
        dbm_setcache(db, 100000);
        std::map<std::string, std::string> model;
        int i = 0;
        for (; i < 300; i++) {
            if (dbm_store(db, D(KeyOf(i)), D(ValueOf(i)), DBM_INSERT) != 0) _exit(11);
            model[KeyOf(i)] = ValueOf(i);
        }
        for (int k = 0; k < i; k++) dbm_fetch(db, D(KeyOf(k)));  // every page kept
        struct rlimit lim;
        getrlimit(RLIMIT_FSIZE, &lim);
        struct rlimit low = {static_cast<rlim_t>(FileSize(".pag")), lim.rlim_max};
        if (setrlimit(RLIMIT_FSIZE, &low) != 0) _exit(12);
        // Stores until a split needs a page past the end of the file.
        std::string failed;
        for (; failed.empty() && i < 5000; i++) {
            if (dbm_store(db, D(KeyOf(i)), D(ValueOf(i)), DBM_INSERT) != 0) {
                failed = KeyOf(i);
                break;
            }
            model[KeyOf(i)] = ValueOf(i);
        }
        if (failed.empty()) _exit(13);
        if (FileSize(".jnl") <= 0) _exit(14);  // the split's journal waits
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(15);
        for (auto& [k, v] : model) {
            datum d = dbm_fetch(db, D(k));
            if (d.dptr == nullptr || std::string(d.dptr, d.dsize) != v) _exit(16);
        }
        if (FileSize(".jnl") != 0) _exit(17);
        if (dbm_store(db, D(failed), D("again"), DBM_INSERT) != 0) _exit(18);
        model[failed] = "again";
        for (auto& [k, v] : model) {
            datum d = dbm_fetch(db, D(k));
            if (d.dptr == nullptr || std::string(d.dptr, d.dsize) != v) _exit(19);
        }
        dbm_close(db);
        db = Open();
        for (auto& [k, v] : model) {
            datum d = dbm_fetch(db, D(k));
            if (d.dptr == nullptr || std::string(d.dptr, d.dsize) != v) _exit(20);
        }
        dbm_close(db);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed at step " << WEXITSTATUS(status);
}

}  // namespace
