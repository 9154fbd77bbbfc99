// Tests of the page-file blob store (PageFileBlobStore.h), besides the shared conformance
// suite: reopen, walks, damaged rows and flipped bytes reported, record sums, foreign
// formats refused, and runs left by a killed writer reclaimed.
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bs/PageFileBlobStore.h"
#include "bs/testing/BlobKVConformance.h"

namespace vxbs::testing {
namespace {

// One temporary folder per test program, removed at exit.
struct TempDir {
    std::string path;
    int next = 0;
    TempDir() {
        char tmpl[] = "/tmp/vxpfb.XXXXXX";
        if (mkdtemp(tmpl) != nullptr) path = tmpl;
    }
    ~TempDir() {
        nftw(
            path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 8,
            FTW_DEPTH | FTW_PHYS);
    }
    std::string fresh() { return path + "/store" + std::to_string(next++); }
};

TempDir& Dir() {
    static TempDir dir;
    return dir;
}

std::unique_ptr<BlobKV> MakePageFileStore(bool with_key2) {
    return PageFileBlobStore::open(Dir().fresh().c_str(), O_RDWR | O_CREAT, 0600, with_key2);
}

INSTANTIATE_TEST_SUITE_P(PageFile, BlobKVConformance,
                         ::testing::Values(BlobKVFactory{"PageFile", MakePageFileStore}),
                         FactoryName);

TEST(PageFileBlobStoreTest, RowsSurviveReopen) {
    std::string path = Dir().fresh();
    std::string big(50000, 'x');
    {
        auto kv = PageFileBlobStore::open(path.c_str(), O_RDWR | O_CREAT, 0600, true);
        ASSERT_TRUE(kv);
        ASSERT_EQ(kv->store("child", "parent", big, 0), kBsOk);
    }
    auto kv = PageFileBlobStore::open(path.c_str(), O_RDWR, 0, true);
    ASSERT_TRUE(kv);
    Bytes v;
    ASSERT_EQ(kv->first_key2_val("parent", v), kBsOk);
    EXPECT_EQ(v.view(), big);
}

// Many rows under one second key, spread over several member segments: listing, removal
// from the middle, re-adding after removal and dropping them all.
TEST(PageFileBlobStoreTest, ManyRowsUnderOneSecondKey) {
    auto kv = PageFileBlobStore::open(Dir().fresh().c_str(), O_RDWR | O_CREAT, 0600, true);
    ASSERT_TRUE(kv);
    auto rows = [&] {
        std::multiset<std::string> got;
        Bytes v;
        for (int rc = kv->first_key2_val("parent", v); rc == kBsOk; rc = kv->next_key2_val(v))
            got.insert(std::string(v.view()));
        return got;
    };
    std::multiset<std::string> want;
    for (int i = 0; i < 300; i++) {
        ASSERT_EQ(kv->store("c" + std::to_string(i), "parent", "v" + std::to_string(i), 0), kBsOk);
        want.insert("v" + std::to_string(i));
    }
    ASSERT_EQ(kv->store("other", "elsewhere", "x", 0), kBsOk);
    EXPECT_EQ(rows(), want);
    for (int i = 0; i < 300; i += 3) {
        ASSERT_EQ(kv->destroy("c" + std::to_string(i)), kBsOk);
        want.erase("v" + std::to_string(i));
    }
    EXPECT_EQ(rows(), want);
    ASSERT_EQ(kv->store("c0", "parent", "again", 0), kBsOk);
    want.insert("again");
    EXPECT_EQ(rows(), want);
    EXPECT_EQ(kv->row_exists("parent"), 1);
    EXPECT_EQ(kv->destroy_key2("parent"), kBsOk);
    EXPECT_EQ(kv->row_exists("parent"), 0);
    EXPECT_TRUE(rows().empty());
    Bytes v;
    EXPECT_EQ(kv->fetch("c1", v), kBsNotFound);
    EXPECT_EQ(kv->fetch("other", v), kBsOk);
}

// Rows stored as known new (store_new) read back as any other, with and without second
// keys and with values in pages or in overflow runs, also after a reopen; a row stored
// over one of them replaces it.
TEST(PageFileBlobStoreTest, RowsStoredAsNewReadBackAsAnyOther) {
    for (bool with_key2 : {false, true}) {
        SCOPED_TRACE(with_key2 ? "second keys" : "no second keys");
        std::string path = Dir().fresh();
        const std::string big(50000, 'b');
        {
            auto kv = PageFileBlobStore::open(path.c_str(), O_RDWR | O_CREAT, 0600, with_key2);
            ASSERT_TRUE(kv);
            Bytes parent("parent");
            const Bytes* k2 = with_key2 ? &parent : nullptr;
            ASSERT_EQ(kv->store_new("small", k2, "s"), kBsOk);
            ASSERT_EQ(kv->store_new("large", k2, big), kBsOk);
            ASSERT_EQ(kv->store_new("replaced", k2, "first"), kBsOk);
            ASSERT_EQ(with_key2 ? kv->store("replaced", "parent", "second", 1)
                                : kv->store("replaced", "second", 1),
                      kBsOk);
        }
        auto kv = PageFileBlobStore::open(path.c_str(), O_RDWR, 0, with_key2);
        ASSERT_TRUE(kv);
        Bytes v;
        ASSERT_EQ(kv->fetch("small", v), kBsOk);
        EXPECT_EQ(v.view(), "s");
        ASSERT_EQ(kv->fetch("large", v), kBsOk);
        EXPECT_EQ(v.view(), big);
        ASSERT_EQ(kv->fetch("replaced", v), kBsOk);
        EXPECT_EQ(v.view(), "second");
        if (with_key2) {
            std::multiset<std::string> got;
            for (int rc = kv->first_key2_val("parent", v); rc == kBsOk; rc = kv->next_key2_val(v))
                got.insert(std::string(v.view()));
            EXPECT_EQ(got, (std::multiset<std::string>{"s", big, "second"}));
        }
    }
}

// Many rows under one second key walked in the order of their pages and in the order
// they were added, each walk after one that gave back its room: every row once, the
// places of the walk by page being the order of the other.
TEST(PageFileBlobStoreTest, WalksByPageAndInOrderListTheSameRows) {
    auto kv = PageFileBlobStore::open(Dir().fresh().c_str(), O_RDWR | O_CREAT, 0600, true);
    ASSERT_TRUE(kv);
    const int n = 5000;  // past the room a walk keeps
    std::vector<std::string> want;
    for (int i = 0; i < n; i++) {
        ASSERT_EQ(kv->store("child-" + std::to_string(i), "parent", "v" + std::to_string(i), 0),
                  kBsOk);
        want.push_back("v" + std::to_string(i));
    }
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        std::vector<std::string> in_order;
        Bytes v;
        for (int rc = kv->first_key2_val("parent", v); rc == kBsOk; rc = kv->next_key2_val(v))
            in_order.emplace_back(v.view());
        EXPECT_EQ(in_order, want);
        std::vector<std::pair<long, std::string>> by_page;
        long last = -1;
        for (int rc = kv->first_key2_val_by_page("parent", v); rc == kBsOk;
             rc = kv->next_key2_val(v)) {
            by_page.emplace_back(kv->walk_place(), std::string(v.view()));
            long page = kv->order_of("child-" + by_page.back().second.substr(1));
            EXPECT_GE(page, last);
            last = page;
        }
        std::sort(by_page.begin(), by_page.end());
        ASSERT_EQ(by_page.size(), want.size());
        for (int i = 0; i < n; i++) EXPECT_EQ(by_page[i], std::make_pair(long(i), want[i]));
    }
}

// A writer that keeps its member segments in memory between batches: the segments a
// batch wrote are read from the files (and not kept) beside those kept since, rows
// removed from either are gone, and everything reads back the same after a reopen.
TEST(PageFileBlobStoreTest, KeptMemberSegmentsReadBesideWrittenOnes) {
    std::string path = Dir().fresh();
    auto rows = [](PageFileBlobStore& kv) {
        std::multiset<std::string> got;
        Bytes v;
        for (int rc = kv.first_key2_val("parent", v); rc == kBsOk; rc = kv.next_key2_val(v))
            got.insert(std::string(v.view()));
        return got;
    };
    std::multiset<std::string> want;
    {
        auto kv = PageFileBlobStore::open(path.c_str(), O_RDWR | O_CREAT, 0600, true);
        ASSERT_TRUE(kv);
        kv->set_lazy(true);
        ASSERT_EQ(kv->set_kept_members(true), kBsOk);
        auto add = [&](int from, int to) {
            for (int i = from; i < to; i++) {
                ASSERT_EQ(kv->store("c" + std::to_string(i), "parent", "v" + std::to_string(i), 0),
                          kBsOk);
                want.insert("v" + std::to_string(i));
            }
        };
        add(0, 150);  // three segments, written by the sync
        ASSERT_EQ(kv->sync(), kBsOk);
        add(150, 250);  // the last written segment filled up, and new ones kept
        EXPECT_EQ(rows(*kv), want);
        for (int i = 0; i < 250; i += 7) {
            ASSERT_EQ(kv->destroy("c" + std::to_string(i)), kBsOk);
            want.erase("v" + std::to_string(i));
        }
        EXPECT_EQ(rows(*kv), want);
        ASSERT_EQ(kv->sync(), kBsOk);
    }
    auto kv = PageFileBlobStore::open(path.c_str(), O_RDWR, 0, true);
    ASSERT_TRUE(kv);
    EXPECT_EQ(rows(*kv), want);
}

TEST(PageFileBlobStoreTest, DamagedRowHeadsAreFailuresNotCrashes) {
    auto kv = PageFileBlobStore::open(Dir().fresh().c_str(), O_RDWR | O_CREAT, 0600, false);
    ASSERT_TRUE(kv);
    const std::string heads[] = {
        std::string("\0", 1),  // shorter than a head
        std::string("\0\0\0\0\x09"
                    "abc",
                    8),  // inline length beyond the pair
        std::string("\x01\0\0\x10\0"
                    "12345678",
                    13),  // chunks that were never written
        std::string("\0\0\0\0\x01"
                    "\x01",
                    6),  // row shorter than its header
        std::string("\0\0\0\0\x05"
                    "\x01\x00\x09"
                    "ab",
                    10),  // second key beyond the row
    };
    for (const auto& h : heads) {
        std::string k = PageFileBlobStore::row_key("bad");
        ASSERT_EQ(dbm_store(kv->dbm(), datum{k.data(), int(k.size())},
                            datum{const_cast<char*>(h.data()), int(h.size())}, 1),
                  0);
        Bytes v;
        EXPECT_EQ(kv->fetch("bad", v), kBsFailed);
        EXPECT_TRUE(v.null());
    }
}

// One flipped byte anywhere in the pairs of a page (its count, its offsets, keys or
// values) gives a clear error or the right value for every row, never another value as
// success and never a row that silently went missing.
TEST(PageFileBlobStoreTest, FlippedBytesInPagesAreReportedNeverReadAsData) {
    std::string path = Dir().fresh();
    std::map<std::string, std::string> rows;
    for (int i = 0; i < 12; i++)
        rows["row" + std::to_string(i)] =
            std::string(i % 3 == 0 ? 1500 + 37 * i : 20 + 9 * i, static_cast<char>('a' + i));
    {
        auto kv = PageFileBlobStore::open(path.c_str(), O_RDWR | O_CREAT, 0600, false);
        ASSERT_TRUE(kv);
        for (auto& [k, v] : rows) ASSERT_EQ(kv->store(k, v, 0), kBsOk);
    }
    int fd = open((path + ".pag").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    off_t size = lseek(fd, 0, SEEK_END);
    struct Region {
        const char* what;
        int flips = 0, errors = 0;
    };
    Region count{"count"}, offsets{"offsets"}, data{"keys and values"};
    for (off_t page = 0; page < size; page += PBLKSIZ) {
        unsigned char buf[PBLKSIZ];
        ASSERT_EQ(pread(fd, buf, PBLKSIZ, page), PBLKSIZ);
        int n = (buf[0] << 8) | buf[1];
        if (n == 0) continue;
        int low = (buf[2 * n] << 8) | buf[2 * n + 1];
        std::vector<std::pair<int, Region*>> spots = {{1, &count}};
        for (int b = 2; b < 2 * (n + 1); b++) spots.push_back({b, &offsets});
        for (int b = low; b < PBLKSIZ; b += 5) spots.push_back({b, &data});
        for (auto [at, region] : spots) {
            for (unsigned char mask : {0x02, 0x40}) {
                SCOPED_TRACE(std::string(region->what) + " byte " + std::to_string(at) +
                             " of page " + std::to_string(page / PBLKSIZ));
                unsigned char flipped = buf[at] ^ mask;
                ASSERT_EQ(pwrite(fd, &flipped, 1, page + at), 1);
                region->flips++;
                bool reported = false;
                auto kv = PageFileBlobStore::open(path.c_str(), O_RDONLY, 0, false);
                if (!kv) {
                    reported = true;  // the format record itself was hit
                } else {
                    for (auto& [k, v] : rows) {
                        Bytes got;
                        int rc = kv->fetch(k, got);
                        if (rc == kBsFailed) {
                            reported = true;
                            EXPECT_NE(kv->last_error().find(path), std::string::npos);
                            continue;
                        }
                        ASSERT_EQ(rc, kBsOk) << k << " went missing";
                        ASSERT_EQ(got.view(), v) << k << " read back wrong";
                    }
                }
                region->errors += reported;
                ASSERT_EQ(pwrite(fd, &buf[at], 1, page + at), 1);
            }
        }
    }
    close(fd);

    // Values kept in the overflow file.
    Region values{"overflow values"};
    fd = open((path + ".ovf").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    size = lseek(fd, 0, SEEK_END);
    for (off_t at = 0; at < size; at += 61) {
        SCOPED_TRACE("overflow byte " + std::to_string(at));
        unsigned char b;
        ASSERT_EQ(pread(fd, &b, 1, at), 1);
        unsigned char flipped = b ^ 0x08;
        ASSERT_EQ(pwrite(fd, &flipped, 1, at), 1);
        values.flips++;
        auto kv = PageFileBlobStore::open(path.c_str(), O_RDONLY, 0, false);
        ASSERT_TRUE(kv);
        bool reported = false;
        for (auto& [k, v] : rows) {
            Bytes got;
            int rc = kv->fetch(k, got);
            if (rc == kBsFailed) {
                reported = true;
                EXPECT_NE(kv->last_error().find(k), std::string::npos) << kv->last_error();
                continue;
            }
            ASSERT_EQ(rc, kBsOk) << k << " went missing";
            ASSERT_EQ(got.view(), v) << k << " read back wrong";
        }
        values.errors += reported;
        ASSERT_EQ(pwrite(fd, &b, 1, at), 1);
    }
    close(fd);
    for (Region* r : {&count, &offsets, &data, &values}) {
        EXPECT_GT(r->flips, 0) << r->what;
        // A flip can only go unnoticed where it changes nothing that is read.
        EXPECT_GT(r->errors, r->flips / 2) << r->what;
    }
}

// A record's checksum is the CRC-32 of zlib over its key and its payload, whatever their
// length: stores written by earlier builds read as their sums say.
TEST(PageFileBlobStoreTest, RecordSumsAreTheCrc32OfKeyAndPayload) {
    std::string path = Dir().fresh();
    std::map<std::string, std::string> rows;
    for (size_t n : {1, 7, 15, 16, 17, 31, 32, 100, 333})
        rows["row" + std::to_string(n)] = std::string(n, static_cast<char>('a' + n % 26));
    {
        auto kv = PageFileBlobStore::open(path.c_str(), O_RDWR | O_CREAT, 0600, false);
        ASSERT_TRUE(kv);
        for (auto& [k, v] : rows) ASSERT_EQ(kv->store(Bytes(k), Bytes(v), 0), kBsOk);
    }
    auto bitwise = [](uint32_t crc, const char* p, size_t n) {
        crc = ~crc;
        for (size_t i = 0; i < n; i++) {
            crc ^= static_cast<unsigned char>(p[i]);
            for (int b = 0; b < 8; b++) crc = (crc & 1) ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
        }
        return ~crc;
    };
    DBM* db = dbm_open(path.c_str(), O_RDONLY, 0);
    ASSERT_NE(db, nullptr);
    int checked = 0;
    for (auto& [k, v] : rows) {
        std::string rkey = PageFileBlobStore::row_key(k);
        datum head = dbm_fetch(db, datum{rkey.data(), int(rkey.size())});
        ASSERT_GE(head.dsize, 9) << k;
        ASSERT_EQ(head.dptr[0], 0) << k;  // held in its page
        uint32_t sum = 0;
        for (int i = 0; i < 4; i++) sum = sum << 8 | static_cast<unsigned char>(head.dptr[5 + i]);
        EXPECT_EQ(sum, bitwise(bitwise(0, rkey.data(), rkey.size()), head.dptr + 9,
                               static_cast<size_t>(head.dsize - 9)))
            << k;
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int>(rows.size()));
    dbm_close(db);
}

// A store written before the blob format had a version (records but no format record)
// and one of a later version are refused at open, with the reason.
TEST(PageFileBlobStoreTest, StoresOfAnotherFormatAreRefusedAtOpen) {
    std::string old_store = Dir().fresh();
    {
        DBM* db = dbm_open(old_store.c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_NE(db, nullptr);
        std::string k = PageFileBlobStore::row_key("row"), v("\0\0\0\0\x01x", 6);
        ASSERT_EQ(dbm_store(db, datum{k.data(), int(k.size())}, datum{v.data(), int(v.size())}, 0),
                  0);
        dbm_close(db);
    }
    errno = 0;
    EXPECT_EQ(PageFileBlobStore::open(old_store.c_str(), O_RDWR, 0, false), nullptr);
    EXPECT_EQ(errno, EPROTO);

    std::string later = Dir().fresh();
    ASSERT_TRUE(PageFileBlobStore::open(later.c_str(), O_RDWR | O_CREAT, 0600, false));
    {
        DBM* db = dbm_open(later.c_str(), O_RDWR, 0);
        ASSERT_NE(db, nullptr);
        datum key{const_cast<char*>("V"), 1};
        datum v = dbm_fetch(db, key);
        ASSERT_EQ(v.dsize, 16);
        std::string rec(v.dptr, v.dsize);
        rec[11] = 3;  // version 3, with its checksum (CRC-32) made anew
        uint32_t crc = 0xffffffffu;
        for (int i = 0; i < 12; i++) {
            crc ^= static_cast<unsigned char>(rec[i]);
            for (int b = 0; b < 8; b++) crc = (crc & 1) ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
        }
        crc = ~crc;
        for (int i = 0; i < 4; i++) rec[12 + i] = static_cast<char>(crc >> (24 - 8 * i));
        ASSERT_EQ(dbm_store(db, key, datum{rec.data(), 16}, DBM_REPLACE), 0);
        dbm_close(db);
    }
    errno = 0;
    EXPECT_EQ(PageFileBlobStore::open(later.c_str(), O_RDWR, 0, false), nullptr);
    EXPECT_EQ(errno, EPROTO);
}

// Runs of the overflow file that a killed writer left taken (nothing names them) are
// given back at the next open, and so are reused.
TEST(PageFileBlobStoreTest, RunsLeftByAKilledWriterAreReclaimed) {
    std::string path = Dir().fresh();
    std::string big(20000, 'b');
    pid_t pid = fork();
    if (pid == 0) {
        auto kv = PageFileBlobStore::open(path.c_str(), O_RDWR | O_CREAT, 0600, false);
        for (int i = 0; kv && i < 8; i++) kv->store("row" + std::to_string(i), big, 1);
        _exit(kv ? 0 : 1);  // no close: as if killed
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Every block of the map taken, as writes cut off by kills would leave it.
    {
        int fd = open((path + ".ovm").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        off_t size = lseek(fd, 0, SEEK_END);
        std::string all_taken(size - 32 + 64, '\xff');
        ASSERT_EQ(pwrite(fd, all_taken.data(), all_taken.size(), 32),
                  static_cast<ssize_t>(all_taken.size()));
        close(fd);
    }
    struct stat before;
    ASSERT_EQ(stat((path + ".ovf").c_str(), &before), 0);
    {
        auto kv = PageFileBlobStore::open(path.c_str(), O_RDWR, 0, false);
        ASSERT_TRUE(kv);
        EXPECT_TRUE(kv->rebuilt_map());
        for (int i = 0; i < 4; i++) ASSERT_EQ(kv->destroy("row" + std::to_string(i)), kBsOk);
        for (int i = 0; i < 4; i++) ASSERT_EQ(kv->store("new" + std::to_string(i), big, 0), kBsOk);
        Bytes v;
        ASSERT_EQ(kv->fetch("row7", v), kBsOk);
        EXPECT_EQ(v.view(), big);
    }
    struct stat after;
    ASSERT_EQ(stat((path + ".ovf").c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size) << "the freed runs were not reused";
}

// ---- the copy of the overflow map kept with each batch of a lazy writer ----

std::string read_file(const std::string& f) {
    std::string out;
    int fd = open(f.c_str(), O_RDONLY);
    if (fd < 0) return out;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, n);
    close(fd);
    return out;
}

void write_file(const std::string& f, const std::string& bytes) {
    int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// The blocks the overflow map calls taken (its bits, trailing free ones left off).
std::string taken_blocks(const std::string& path) {
    std::string m = read_file(path + ".ovm");
    m = m.size() > 32 ? m.substr(32) : "";
    while (!m.empty() && m.back() == '\0') m.pop_back();
    return m;
}

// Runs `writer` on the store in a child that ends without closing it, as a kill would.
void killed_writer(const std::string& path, void (*writer)(PageFileBlobStore&)) {
    pid_t pid = fork();
    if (pid == 0) {
        auto kv = PageFileBlobStore::open(path.c_str(), O_RDWR | O_CREAT, 0600, false);
        if (kv) writer(*kv);
        _exit(kv ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::string value(char c, int n) {
    return std::string(2000 + 100 * n, c);
}

// Two batches written whole, the copy of the first kept aside, then changes gathered and
// never written (their runs taken in the map all the same).
void two_batches_then_killed(PageFileBlobStore& kv) {
    kv.set_lazy(true);
    for (int i = 0; i < 6; i++) kv.store("row" + std::to_string(i), value('a', i), 1);
    if (kv.sync() != kBsOk) _exit(2);
    std::string first = read_file(kv.path() + ".ovc");
    write_file(kv.path() + ".ovc.first", first);
    for (int i = 0; i < 3; i++) kv.store("row" + std::to_string(i), value('b', i), 1);
    kv.store("row6", value('b', 6), 1);
    if (kv.sync() != kBsOk) _exit(3);
    kv.store("row7", value('c', 7), 1);
    kv.store("row3", value('c', 3), 1);
    kv.destroy("row4");
}

// After a lazy writer was killed, the open takes the map from the copy of its last batch
// when the copy belongs to the records in the files; a copy that is missing, damaged, cut
// short or of an earlier batch, a damaged stamp, or a store written before stamps, is not
// used: the map is rebuilt from the records. Either way the map is the one the records
// give (the runs of changes never written are free again, no named run is) and every row
// reads back as the last batch left it.
TEST(PageFileBlobStoreTest, TheOverflowMapComesFromItsCopyOnlyWhenTheCopyMatches) {
    std::string stamp = PageFileBlobStore::row_key(Bytes());
    struct Case {
        const char* name;
        bool adopted;
        void (*spoil)(const std::string& path, const std::string& stamp);
    } cases[] = {
        {"the copy of the last batch", true, [](const std::string&, const std::string&) {}},
        {"no copy", false,
         [](const std::string& p, const std::string&) { unlink((p + ".ovc").c_str()); }},
        {"a copy with a flipped bit", false,
         [](const std::string& p, const std::string&) {
             std::string c = read_file(p + ".ovc");
             c[c.size() - 1] ^= 0x10;
             write_file(p + ".ovc", c);
         }},
        {"a copy cut short", false,
         [](const std::string& p, const std::string&) {
             std::string c = read_file(p + ".ovc");
             write_file(p + ".ovc", c.substr(0, c.size() / 2));
         }},
        {"the copy of the batch before", false,
         [](const std::string& p, const std::string&) {
             write_file(p + ".ovc", read_file(p + ".ovc.first"));
         }},
        {"a damaged stamp", false,
         [](const std::string& p, const std::string& k) {
             DBM* db = dbm_open(p.c_str(), O_RDWR, 0);
             ASSERT_NE(db, nullptr);
             datum key{const_cast<char*>(k.data()), int(k.size())};
             datum v = dbm_fetch(db, key);
             ASSERT_EQ(v.dsize, 28);
             std::string rec(v.dptr, v.dsize);
             rec[15] ^= 1;  // the number, its checksum left as it was
             ASSERT_EQ(dbm_store(db, key, datum{rec.data(), int(rec.size())}, DBM_REPLACE), 0);
             dbm_close(db);
         }},
        {"a store of before stamps (no stamp, no copy)", false,
         [](const std::string& p, const std::string& k) {
             DBM* db = dbm_open(p.c_str(), O_RDWR, 0);
             ASSERT_NE(db, nullptr);
             ASSERT_EQ(dbm_delete(db, datum{const_cast<char*>(k.data()), int(k.size())}), 0);
             dbm_close(db);
             unlink((p + ".ovc").c_str());
         }},
    };
    // What the records give: the map rebuilt from them.
    std::string reference = Dir().fresh();
    killed_writer(reference, two_batches_then_killed);
    unlink((reference + ".ovc").c_str());
    {
        auto kv = PageFileBlobStore::open(reference.c_str(), O_RDWR, 0, false);
        ASSERT_TRUE(kv);
        ASSERT_TRUE(kv->rebuilt_map());
    }
    const std::string want_map = taken_blocks(reference);
    ASSERT_FALSE(want_map.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Dir().fresh();
        killed_writer(path, two_batches_then_killed);
        c.spoil(path, stamp);
        {
            auto kv = PageFileBlobStore::open(path.c_str(), O_RDWR, 0, false);
            ASSERT_TRUE(kv);
            EXPECT_EQ(kv->rebuilt_map(), !c.adopted);
        }
        EXPECT_EQ(taken_blocks(path), want_map);
        auto kv = PageFileBlobStore::open(path.c_str(), O_RDWR, 0, false);
        ASSERT_TRUE(kv);
        EXPECT_FALSE(kv->rebuilt_map()) << "closed cleanly";
        // New runs go only where nothing is named: every row still reads as written.
        for (int i = 0; i < 8; i++) ASSERT_EQ(kv->store("new" + std::to_string(i), value('n', i), 0), kBsOk);
        std::set<std::string> keys;
        Bytes k;
        for (int rc = kv->firstkey(k); rc == kBsOk; rc = kv->nextkey(k)) keys.insert(std::string(k.view()));
        EXPECT_EQ(keys.size(), 15u) << "row0-6 and new0-7, the stamp not among them";
        for (int i = 0; i < 7; i++) {
            Bytes v;
            ASSERT_EQ(kv->fetch("row" + std::to_string(i), v), kBsOk) << i;
            EXPECT_EQ(v.view(), value(i < 3 || i == 6 ? 'b' : 'a', i)) << i;
        }
        Bytes v;
        EXPECT_EQ(kv->fetch("row7", v), kBsNotFound);
        for (int i = 0; i < 8; i++) {
            ASSERT_EQ(kv->fetch("new" + std::to_string(i), v), kBsOk);
            EXPECT_EQ(v.view(), value('n', i));
        }
    }
}

// Changes written straight to the files (not lazily) after a lazy writer's batch make its
// copy of the map stale: a kill after them rebuilds the map, so that their runs stay
// taken.
TEST(PageFileBlobStoreTest, ChangesWrittenStraightMakeTheCopyStale) {
    std::string path = Dir().fresh();
    killed_writer(path, [](PageFileBlobStore& kv) {
        kv.set_lazy(true);
        for (int i = 0; i < 4; i++) kv.store("row" + std::to_string(i), value('a', i), 1);
        if (kv.sync() != kBsOk) _exit(2);
    });
    killed_writer(path, [](PageFileBlobStore& kv) {
        if (kv.rebuilt_map()) _exit(2);  // the copy matched
        for (int i = 0; i < 4; i++) kv.store("late" + std::to_string(i), value('d', i), 1);
    });
    auto kv = PageFileBlobStore::open(path.c_str(), O_RDWR, 0, false);
    ASSERT_TRUE(kv);
    EXPECT_TRUE(kv->rebuilt_map());
    for (int i = 0; i < 8; i++) ASSERT_EQ(kv->store("new" + std::to_string(i), value('n', i), 0), kBsOk);
    for (int i = 0; i < 4; i++) {
        Bytes v;
        ASSERT_EQ(kv->fetch("late" + std::to_string(i), v), kBsOk);
        EXPECT_EQ(v.view(), value('d', i));
        ASSERT_EQ(kv->fetch("row" + std::to_string(i), v), kBsOk);
        EXPECT_EQ(v.view(), value('a', i));
    }
}

TEST(PageFileBlobStoreTest, OverlongKeysAreRefused) {
    auto kv = PageFileBlobStore::open(Dir().fresh().c_str(), O_RDWR | O_CREAT, 0600, true);
    ASSERT_TRUE(kv);
    std::string long_key(PageFileBlobStore::kMaxKey + 1, 'k');
    std::string long_key2(PageFileBlobStore::kMaxKey2 + 1, 'p');
    EXPECT_EQ(kv->store(long_key, "p", "v", 0), kBsFailed);
    EXPECT_EQ(kv->store("k", long_key2, "v", 0), kBsFailed);
    EXPECT_EQ(kv->store(std::string(PageFileBlobStore::kMaxKey, 'k'),
                        std::string(PageFileBlobStore::kMaxKey2, 'p'), std::string(3000, 'v'), 0),
              kBsOk);
}

}  // namespace
}  // namespace vxbs::testing
