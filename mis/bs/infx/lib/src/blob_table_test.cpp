// Tests of the database blob table (blob_table.h, TableBlobStore.h), besides the shared
// conformance suite: key hashes, table names and their limit, keys that hash alike, bad
// stored lengths, cursors, and rows written in an XA branch.
#include "bs/infx/blob_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "bs/infx/TableBlobStore.h"
#include "bs/testing/BlobKVConformance.h"
#include "ifx/sql.h"
#include "ifx/testing/PgServer.h"
#include "ifx/xa.h"

namespace {

using vxbs::Bytes;
using vxbs::TableBlobStore;

const unsigned char* U(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
int L(const std::string& s) {
    return static_cast<int>(s.size());
}

bool Connect() {
    auto& pg = ifx::testing::PgServer::instance();
    if (!pg.ok()) return false;
    if (ifx::connected()) return true;
    pg.create_database("vxmisdb");
    return infx_connect("vxmisdb") == 0;
}

std::string FreshTable() {
    static int n = 0;
    return "kv_" + std::to_string(getpid()) + "_" + std::to_string(n++);
}

std::unique_ptr<vxbs::BlobKV> MakeTableStore(bool with_key2) {
    if (!Connect()) return nullptr;
    return TableBlobStore::open(FreshTable().c_str(), with_key2);
}

}  // namespace

namespace vxbs::testing {
INSTANTIATE_TEST_SUITE_P(Table, BlobKVConformance,
                         ::testing::Values(BlobKVFactory{"Table", MakeTableStore}), FactoryName);
}  // namespace vxbs::testing

namespace {

class BlobTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Connect()) << ifx::testing::PgServer::instance().error()
                               << ifx::diagnostics().message;
    }
    // Two different keys of the given length with the same key hash.
    static std::pair<std::string, std::string> Colliding(int length) {
        std::map<int32_t, std::string> seen;
        std::string k(length, 'a');
        for (int i = 0; i < 26 * 26 * 26 * 26; i++) {
            for (int j = 0, r = i; j < 4; j++, r /= 26) k[j] = static_cast<char>('a' + r % 26);
            auto [it, fresh] = seen.emplace(infx_key_hash(U(k), L(k)), k);
            if (!fresh) return {it->second, k};
        }
        return {};
    }
    // Inserts a raw row with the given key hash columns.
    static void InsertRaw(const BlobTableContext& ctx, int32_t hash, int32_t hash2,
                          const std::string& blob) {
        std::string sql = std::string("INSERT INTO ") + ctx.table_name +
                          (ctx.type == 1 ? " VALUES (?, ?, ?)" : " VALUES (?, ?)");
        ASSERT_EQ(ifx::prepare("raw_ins", sql), 0);
        std::vector<ifx::Param> p = {ifx::Param::integer(hash)};
        if (ctx.type == 1) p.push_back(ifx::Param::integer(hash2));
        p.push_back(ifx::Param::bytes(blob.data(), blob.size()));
        ASSERT_EQ(ifx::execute("raw_ins", p), 0) << ifx::diagnostics().message;
    }
    static std::string Be32(int32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; i++)
            s[i] = static_cast<char>(static_cast<uint32_t>(v) >> (24 - 8 * i));
        return s;
    }
};

TEST(BlobTableHashTest, KeyHashValues) {
    const std::string k200(200, 'z');
    EXPECT_EQ(infx_key_hash(U("abc"), 3), 910410);
    EXPECT_EQ(infx_key_hash(U("a"), 1), 29585);
    EXPECT_EQ(infx_key_hash(U(""), 0), 0);
    EXPECT_EQ(infx_key_hash(U(k200), 200), infx_key_hash(U(k200), 128));
    EXPECT_NE(infx_key_hash(U(k200), 127), infx_key_hash(U(k200), 128));
}

TEST(BlobTableSlotTest, NamesAndTheTwentyTableLimit) {
    // No database is needed to hand out slots.
    struct Case {
        const char* name;
        bool accepted;
    };
    BlobTableContext held[INFX_MAX_TABLES];
    ASSERT_EQ(init_xa_context(&held[0], "abcdefghijklmnopqr_one", 0), 0);
    ASSERT_EQ(init_xa_context(&held[1], "zbcdefghijklmn_xx", 0), 0);
    EXPECT_STREQ(held[0].table_name, "abcdefghijklmnopqr");
    EXPECT_STREQ(held[0].index_name, "abcdefghijklmn_idx");
    const Case cases[] = {
        {"abcdefghijklmnopqr_two", false},  // the same 18-character table name
        {"zbcdefghijklmn_yy", false},       // the same index name
        {"abcdefghijklmnopqr_one", true},   // the same table: shares its slot
        {"ABCDEFGHIJKLMNOPQR_ONE", true},   // names are case-insensitive
        {"a;drop table x", false},         {"1abc", false}, {"", false}, {nullptr, false},
    };
    for (const auto& c : cases) {
        BlobTableContext ctx;
        EXPECT_EQ(init_xa_context(&ctx, c.name, 0) == 0, c.accepted) << (c.name ? c.name : "null");
        if (c.accepted) {
            EXPECT_EQ(ctx.slot, held[0].slot);
        }
    }
    for (int i = 2; i < INFX_MAX_TABLES; i++) {
        ASSERT_EQ(init_xa_context(&held[i], ("table_" + std::to_string(i)).c_str(), 0), 0) << i;
    }
    std::set<int> slots;
    for (const auto& h : held) slots.insert(h.slot);
    EXPECT_EQ(slots.size(), static_cast<size_t>(INFX_MAX_TABLES));

    testing::internal::CaptureStderr();
    BlobTableContext extra;
    EXPECT_EQ(init_xa_context(&extra, "table_21", 0), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("exceeded max table count of 20"),
              std::string::npos);
    EXPECT_EQ(extra.slot, -1);
    const unsigned char* v;
    int n;
    EXPECT_EQ(infx_store(&extra, U("k"), 1, U("v"), 1, 0), -1);  // never another table's slot
    EXPECT_EQ(infx_fetch(&extra, U("k"), 1, v, n), -1);

    infx_release_context(&held[5]);  // a released slot is given out again
    EXPECT_EQ(init_xa_context(&extra, "table_21", 0), 0);
    EXPECT_EQ(extra.slot, 5);
}

TEST_F(BlobTableTest, KeysThatHashAlikeAreToldApart) {
    auto [a, b] = Colliding(4);
    ASSERT_FALSE(a.empty());
    auto kv = TableBlobStore::open(FreshTable().c_str(), false);
    ASSERT_TRUE(kv);
    ASSERT_EQ(kv->store(a, "value a", 0), 0);
    ASSERT_EQ(kv->store(b, "value b", 0), 0);
    Bytes v;
    ASSERT_EQ(kv->fetch(a, v), 0);
    EXPECT_EQ(v.view(), "value a");
    ASSERT_EQ(kv->fetch(b, v), 0);
    EXPECT_EQ(v.view(), "value b");
    ASSERT_EQ(kv->store(b, "value b2", 1), 0);
    ASSERT_EQ(kv->destroy(a), 0);
    EXPECT_EQ(kv->fetch(a, v), vxbs::kBsNotFound);
    ASSERT_EQ(kv->fetch(b, v), 0);
    EXPECT_EQ(v.view(), "value b2");
}

TEST_F(BlobTableTest, SecondKeysThatHashAlikeAreToldApart) {
    auto [p, q] = Colliding(5);
    ASSERT_FALSE(p.empty());
    auto kv = TableBlobStore::open(FreshTable().c_str(), true);
    ASSERT_TRUE(kv);
    ASSERT_EQ(kv->store("c1", p, "child of p", 0), 0);
    ASSERT_EQ(kv->store("c2", q, "child of q", 0), 0);
    Bytes v;
    ASSERT_EQ(kv->first_key2_val(q, v), 0);
    EXPECT_EQ(v.view(), "child of q");
    EXPECT_EQ(kv->next_key2_val(v), vxbs::kBsNotFound);
    EXPECT_EQ(kv->destroy_key2(p), 0);
    EXPECT_EQ(kv->row_exists(p), 0);
    EXPECT_EQ(kv->row_exists(q), 1);  // the row of the other second key stays
    ASSERT_EQ(kv->fetch("c2", v), 0);
    EXPECT_EQ(v.view(), "child of q");
}

TEST_F(BlobTableTest, BadStoredLengthsAreDecodeErrors) {
    auto kv = TableBlobStore::open(FreshTable().c_str(), true);
    ASSERT_TRUE(kv);
    BlobTableContext& ctx = kv->context();
    const std::string key = "k";
    int32_t h = infx_key_hash(U(key), 1);
    const std::string rows[] = {
        Be32(0) + "k" + Be32(1) + "p" + "v",    // key length 0
        Be32(-3) + "k" + Be32(1) + "p" + "v",   // negative key length
        Be32(100) + "k" + Be32(1) + "p" + "v",  // key beyond the row
        Be32(1) + "k" + Be32(50) + "p" + "v",   // second key beyond the row
        Be32(1) + "k" + Be32(-1) + "p" + "v",   // negative second-key length
        Be32(1) + "k",                          // no second-key length
        "ab",                                   // shorter than a length
    };
    for (const auto& r : rows) InsertRaw(ctx, h, infx_key_hash(U("p"), 1), r);
    testing::internal::CaptureStderr();
    Bytes v;
    EXPECT_EQ(kv->fetch(key, v), vxbs::kBsFailed);
    EXPECT_TRUE(v.null());
    EXPECT_EQ(kv->row_exists("p"), 0);
    Bytes k;
    EXPECT_EQ(kv->firstkey(k), vxbs::kBsNotFound);  // bad rows are skipped
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("decode_blob: ERROR: decoded key length of 0"), std::string::npos) << err;
    // A good row under the same hash is still found.
    ASSERT_EQ(kv->store(key, "p", "good", 0), 0);
    ASSERT_EQ(kv->fetch(key, v), 0);
    EXPECT_EQ(v.view(), "good");
}

TEST_F(BlobTableTest, ClosingKeepsTheTableAndCursorFailuresAreErrors) {
    std::string name = FreshTable();
    {
        auto kv = TableBlobStore::open(name.c_str(), true);
        ASSERT_TRUE(kv);
        ASSERT_EQ(kv->store("k", "p", "v", 0), 0);
    }
    EXPECT_EQ(infx_table_exists(name.c_str()), 0);
    auto kv = TableBlobStore::open(name.c_str(), true);
    ASSERT_TRUE(kv);
    EXPECT_EQ(kv->row_exists("p"), 1);
    BlobTableContext& ctx = kv->context();
    testing::internal::CaptureStdout();
    EXPECT_EQ(infx_create_table(&ctx, name.c_str()), -1);  // exists already
    ASSERT_EQ(infx_drop_table(&ctx), 0);
    EXPECT_EQ(infx_table_exists(name.c_str()), 1);
    EXPECT_LT(kv->row_exists("p"), 0);  // not "exists"
    Bytes v;
    EXPECT_LT(kv->fetch("k", v), 0);
    testing::internal::GetCapturedStdout();
}

TEST_F(BlobTableTest, RowsWrittenInAnXaBranchCommitOrRollBackWithIt) {
    auto kv = TableBlobStore::open(FreshTable().c_str(), true);
    ASSERT_TRUE(kv);
    ASSERT_EQ(kv->store("kept", "p", "old", 0), 0);
    for (bool commit : {false, true}) {
        XID x{};
        x.formatID = 99;
        x.gtrid_length = 4;
        x.bqual_length = 4;
        x.data[3] = commit ? 1 : 2;
        ASSERT_EQ(infx_xa_switch.xa_start_entry(&x, 1, TMNOFLAGS), XA_OK);
        ASSERT_EQ(kv->store("new", "p", "n", 0), 0);
        ASSERT_EQ(kv->store("kept", "p", "changed", 1), 0);
        ASSERT_EQ(infx_xa_switch.xa_end_entry(&x, 1, TMSUCCESS), XA_OK);
        ASSERT_EQ(infx_xa_switch.xa_prepare_entry(&x, 1, TMNOFLAGS), XA_OK);
        if (commit) {
            ASSERT_EQ(infx_xa_switch.xa_commit_entry(&x, 1, TMNOFLAGS), XA_OK);
        } else {
            ASSERT_EQ(infx_xa_switch.xa_rollback_entry(&x, 1, TMNOFLAGS), XA_OK);
        }
        Bytes v;
        ASSERT_EQ(kv->fetch("kept", v), 0);
        EXPECT_EQ(v.view(), commit ? "changed" : "old");
        EXPECT_EQ(kv->fetch("new", v), commit ? vxbs::kBsOk : vxbs::kBsNotFound);
    }
}

}  // namespace
