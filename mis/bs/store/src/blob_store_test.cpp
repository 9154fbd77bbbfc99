// Behaviour of the blob backing stores on every back end that can run here, the
// transaction joining of backing stores, and crash safety of the page-file back end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bs/infx/blob_table.h"
#include "mis/BlobBackingStore.h"
#include "mis/BlobInfx.h"
#include "mis/InitConf.h"
#include "mis/PxactLog.h"
#include "pmi/DebugCommand.h"
#include "pmi/PMIException.h"
#include "store_test_support.h"
#include "vx_test_require.h"

namespace {

namespace fs = std::filesystem;

// Runs the blob stores through their public calls and compares what is read back with what was
// written, first for the row encoding alone, then for the StoreBehaviour tests, which run once for
// each back end name. The transaction tests start a transaction with PxactTm, make it current with
// SchedContext::swtch, write, switch back and call ap_end; a NoVoter joined along the way turns
// that end into an abort. Later tests cover how stores share one manager through a named context,
// what reopened page files hold after a prepared commit, and the statistics counters. Rows are
// compared as encoded bytes or as the text of their single value.
Asn1Value int_value(long v) {
    Asn1Value a;
    a.encode_int(TAG_UNIV(2), v);
    return a;
}

// A resource manager that votes no.
class NoVoter : public PxactVetoRm {
  public:
    // Enlists this object in the transaction that is current when it is called, so callers switch
    // to that transaction first. The xid that rm_join fills in is not needed. The object has to
    // live until ap_end has asked for its vote.
    bool join() {
        DataUnit xid;
        return PxactTm::mgr().rm_join(puid(), xid);
    }
};

// The size is passed along with the pointer, so zero bytes inside the data do not cut the string
// short.
std::string bytes_of(const DataUnit& d) {
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                       d.size());
}

// Two values count as equal in these tests when their encodings match byte for byte, tag and
// length included.
std::string enc(const Asn1Value& v) {
    return bytes_of(static_cast<DataUnit>(v));
}

// Gives "<bad>" unless the array holds exactly one value that is not empty, so a wrongly shaped
// row fails the text comparison instead of being indexed past its end.
std::string first_text(const Asn1ValueArray& a) {
    if (a.size != 1 || !a[0]) return "<bad>";
    return octets_text(a[0]);
}

TEST(WrapAsn1ValueArray, EmptyAndPrivateElementsSurviveTheRoundTrip) {
    // This value is the hard case: private tag 29 with no content encodes as dd 00, the same two
    // bytes that stand for an empty element in a wrapped array.
    Asn1Value empty29(Asn1Tag(CLASS_PRIV, 29), 0, DataUnit());
    Asn1ValueArray pick(4);
    pick[0] = int_value(5);
    // pick[1] stays empty
    pick[2] = empty29;
    pick[3] = int_value(-1);
    Asn1Value av;
    ASSERT_TRUE(WrapAsn1ValueArray(pick, av));
    // The 12 (0x0c) content bytes are 02 01 05 for the number 5, dd 00 for the empty element, fe
    // 02 dd 00 for the real private value inside a box, and 02 01 ff for -1. Without the box,
    // elements 1 and 2 could not be told apart.
    EXPECT_EQ(enc(av), std::string("\x30\x0c\x02\x01\x05\xdd\x00\xfe\x02\xdd\x00\x02\x01\xff", 14));

    Asn1ValueArray back;
    // The wrapped value is turned into bytes and decoded again first, so unwrapping works from the
    // encoding alone.
    ASSERT_TRUE(UnwrapAsn1ValueArray(Asn1Value(static_cast<DataUnit>(av)), back));
    ASSERT_EQ(back.size, 4u);
    EXPECT_EQ(enc(back[0]), enc(pick[0]));
    EXPECT_FALSE(back[1]);
    EXPECT_EQ(enc(back[2]), enc(empty29));
    EXPECT_EQ(enc(back[3]), enc(pick[3]));

    Asn1ValueArray none;
    Asn1Value empty_seq;
    // An array without elements still wraps, to a sequence of length zero, which is different from
    // the missing value refused in the next test.
    ASSERT_TRUE(WrapAsn1ValueArray(none, empty_seq));
    EXPECT_EQ(enc(empty_seq), std::string("\x30\x00", 2));
}

TEST(WrapAsn1ValueArray, RefusesWhatIsNotAWrappedArray) {
    PMIException frame;
    Asn1ValueArray out;
    EXPECT_FALSE(UnwrapAsn1ValueArray(Asn1Value(), out));
    EXPECT_NE(std::strstr(frame.get()->reason(), "Failed \"av\""), nullptr);
    // Clears the first failure, so that the reason read below can come only from the second call.
    frame.set(nullptr);
    EXPECT_FALSE(UnwrapAsn1ValueArray(int_value(3), out));
    EXPECT_NE(std::strstr(frame.get()->reason(), "av.tag() == TAG_SEQ"), nullptr);
}

// ---------------------------------------------------------------------------

class StoreBehaviour : public ::testing::TestWithParam<const char*> {
  protected:
    // Makes the environment for the back end named by the test parameter. It has to be there
    // before a test body runs, because name() goes through env_ to get a store name.
    void SetUp() override {
        env_ = store_test_env(GetParam());
        VX_REQUIRE(env_, "the back end " << GetParam());
    }
    std::string name(const char* base) { return env_->store_name(base); }
    // Held by the fixture, so it outlives the stores, which are locals of the test bodies and are
    // closed before it goes away.
    std::unique_ptr<StoreTestEnv> env_;
    // Receives the errors raised while a test runs. Tests that expect a failure clear it with
    // set(nullptr), so a later check for NoException or for a reason text is not answered by an
    // old error.
    PMIException frame;
};

TEST_P(StoreBehaviour, StoreFetchReplaceDestroyAndIteration) {
    BlobBackingStore s(name("objects").c_str(), O_RDWR | O_CREAT, 0644, GetParam());
    // The arrays have one value each, which is what first_text needs to tell which write a row
    // came from.
    Asn1ValueArray a = one("alpha"), b = one("beta"), got;
    struct Step {
        const char* op;
        const char* key;
        Asn1ValueArray* value;
        bool ok;
        const char* expect;  // fetched text afterwards, null: missing
    } steps[] = {
        {"create", "k1", &a, true, "alpha"},
        {"create", "k1", &b, false, "alpha"},  // exists: refused, unchanged
        {"store", "k1", &b, true, "beta"},     // replace
        {"store", "k2", &a, true, "alpha"},
        {"destroy", "k1", nullptr, true, nullptr},
        {"destroy", "k1", nullptr, true, nullptr},  // missing: "not found" is not a failure
    };
    for (auto& st : steps) {
        SCOPED_TRACE(std::string(st.op) + " " + st.key);
        DataUnit key(st.key);
        // Picks the call by name. What is neither "create" nor "store" falls through to destroy,
        // which takes no value, so those steps carry a null pointer that is never followed.
        bool ok = std::strcmp(st.op, "create") == 0  ? s.create(key, *st.value)
                  : std::strcmp(st.op, "store") == 0 ? s.store(key, *st.value)
                                                     : s.destroy(key);
        EXPECT_EQ(ok, st.ok);
        // A refused create may have left an error behind; it is dropped here so that the reason
        // checked further down belongs to the fetch.
        frame.set(nullptr);
        // probe and fetch have to agree after each step: either both see the row, or probe says
        // false and fetch fails with its reason.
        EXPECT_EQ(s.probe(key), st.expect != nullptr);
        if (st.expect) {
            ASSERT_TRUE(s.fetch(key, got));
            EXPECT_EQ(first_text(got), st.expect);
        } else {
            EXPECT_FALSE(s.fetch(key, got));
            EXPECT_NE(std::strstr(frame.get()->reason(), "Failed \"val\""), nullptr);
            frame.set(nullptr);
        }
    }
    // Large values and iteration over all keys.
    Asn1ValueArray big = one(std::string(64 * 1024, 'x'));
    ASSERT_TRUE(s.store(DataUnit("k3"), big));
    ASSERT_TRUE(s.fetch(DataUnit("k3"), got));
    EXPECT_EQ(first_text(got).size(), 64u * 1024);
    std::vector<std::string> keys;
    BlobDB* db = s.get_BlobDB();
    // The walk ends at a datum with a null pointer. k1 was destroyed by the steps above, so k2 and
    // k3 are the keys left.
    for (BlobDatum k = db->firstkey(); k.dptr; k = db->nextkey())
        keys.emplace_back(reinterpret_cast<char*>(k.dptr), k.dsize);
    // The keys come in an order of the back end's choosing, so they are sorted before the
    // comparison.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"k2", "k3"}));
}

// A view of one value of a row (fetch_at) answers what the whole row read back holds at
// that place, for every shape of value a row keeps; what is not a row is left to fetch.
TEST_P(StoreBehaviour, OneValueOfARowReadsAsTheWholeRowHoldsIt) {
    BlobBackingStore s(name("values").c_str(), O_RDWR | O_CREAT, 0644, GetParam());
    // A nested sequence, so that finding a value by its place has to step over a whole inner
    // structure and not count the elements inside it.
    Asn1Value seq;
    seq.start_construct(TAG_SEQ, 0);
    seq.add_component(int_value(1));
    seq.add_component(one("in")[0]);
    Asn1ValueArray varied(6);
    varied[0] = int_value(5);
    // varied[1] stays empty
    varied[2] = Asn1Value(Asn1Tag(CLASS_PRIV, 29), 0, DataUnit());  // boxed when stored
    varied[3] = seq;
    // 70000 is 0x011170, above the 65535 that two length octets can hold, so the length is written
    // as 83 01 11 70.
    varied[4] = one(std::string(70000, 'x'))[0];  // a three-octet length
    // Tag numbers above 30 do not fit in the first octet. 200 is 1 * 128 + 72, so it follows in
    // two more octets, 81 48.
    varied[5] = Asn1Value(Asn1Tag(CLASS_CONT, 200), 0, DataUnit("t"));  // a long tag
    Asn1ValueArray none;
    Asn1ValueArray small(2);  // read from a view of its page, not from an overflow run
    small[0] = seq;
    small[1] = int_value(7);
    struct {
        const char* key;
        Asn1ValueArray* row;
    } rows[] = {{"varied", &varied}, {"none", &none}, {"small", &small}};
    for (auto& r : rows) {
        ASSERT_TRUE(s.store(DataUnit(r.key), *r.row));
        Asn1ValueArray whole;
        ASSERT_TRUE(s.fetch(DataUnit(r.key), whole));
        // Runs one place past the end on purpose: fetch_at still succeeds there, with the right
        // count and an empty value. For the row without values, place 0 is already that case.
        for (uint32_t at = 0; at <= whole.size; ++at) {
            SCOPED_TRACE(std::string(r.key) + " at " + std::to_string(at));
            // The count and the value start out as something wrong, 99 and the number 42, so an
            // output that fetch_at left untouched would fail the checks below.
            uint32_t count = 99;
            Asn1Value one_value = int_value(42);
            ASSERT_TRUE(s.fetch_at(DataUnit(r.key), at, count, one_value));
            EXPECT_EQ(count, whole.size);
            if (at < whole.size && whole[at]) {
                EXPECT_EQ(enc(one_value), enc(whole[at]));
            } else {
                EXPECT_FALSE(one_value);  // empty, or past the end
            }
        }
    }
    // Not there, or not a row: fetch_at leaves it to fetch, and raises nothing.
    BlobDB* db = s.get_BlobDB();
    // In turn: a number instead of a sequence; a sequence that claims 5 content bytes and has 2; a
    // sequence of indefinite length; and a sequence whose inner value claims 5 bytes where 1 is
    // left.
    const std::string not_rows[] = {std::string("\x02\x01\x05", 3),
                                    std::string("\x30\x05\x02\x01", 4),
                                    std::string("\x30\x80\x00\x00", 4),
                                    std::string("\x30\x03\x02\x05\x01", 5)};
    for (size_t i = 0; i < std::size(not_rows); ++i) {
        std::string key = "bad" + std::to_string(i);
        const std::string& bytes = not_rows[i];
        // Goes to the BlobDB underneath the store, since the store's own calls take value arrays
        // and would wrap them into proper rows.
        ASSERT_GE(db->store(BlobDatum(DataUnit(key.c_str())),
                            BlobDatum(reinterpret_cast<const unsigned char*>(bytes.data()),
                                      bytes.size()),
                            1),
                  0);
        uint32_t count = 0;
        Asn1Value v;
        EXPECT_FALSE(s.fetch_at(DataUnit(key.c_str()), 0, count, v)) << key;
    }
    uint32_t count = 0;
    Asn1Value v;
    EXPECT_FALSE(s.fetch_at(DataUnit("missing"), 0, count, v));
    // None of the refused calls above raised an error, neither those on malformed bytes nor the
    // one on a missing key.
    EXPECT_EQ(frame.get(), nullptr);
}

// Rows are stored under their own key (the child) and a second key (the parent), and the walk, the
// existence check and the removal below all go by the second key.
TEST_P(StoreBehaviour, SecondKeyListsAndRemovesOnlyItsOwnRows) {
    Type2BlobBackingStore s(name("children").c_str(), GetParam());
    struct {
        const char* child;
        const char* parent;
    } rows[] = {{"c1", "p1"}, {"c2", "p1"}, {"c3", "p2"}, {"c4", "p1"}};
    for (auto& r : rows) {
        Asn1ValueArray v = one(r.child);
        ASSERT_TRUE(s.store(DataUnit(r.child), DataUnit(r.parent), v));
    }
    auto children = [&](const char* parent) {
        std::vector<std::string> out;
        Asn1ValueArray v;
        // fetch_sec_key starts the walk and gives the first row, next_sec_key the following ones,
        // and a false result ends it. For a parent without rows the first call is already false
        // and the list stays empty.
        for (bool ok = s.fetch_sec_key(DataUnit(parent), v); ok; ok = s.next_sec_key(v))
            out.push_back(first_text(v));
        // The end of a walk is an expected false result, so an error it may have raised is not
        // kept for later checks.
        frame.set(nullptr);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(children("p1"), (std::vector<std::string>{"c1", "c2", "c4"}));
    EXPECT_EQ(children("p2"), (std::vector<std::string>{"c3"}));
    // The argument is a second key: p2 is the parent of c3 and not the key of a row.
    EXPECT_TRUE(s.row_exists(DataUnit("p2")));
    EXPECT_FALSE(s.row_exists(DataUnit("p3")));
    EXPECT_TRUE(s.destroy_keyval(DataUnit("p1")));
    EXPECT_TRUE(children("p1").empty());
    EXPECT_FALSE(s.row_exists(DataUnit("p1")));
    // Removing the three rows of p1 must leave the row of the other parent alone.
    EXPECT_EQ(children("p2"), (std::vector<std::string>{"c3"}));
}

// The walk that hands out rows as bytes, in whichever order the back end reads fastest:
// every row of the second key once, each with its values as views and its place in the
// order the rows were added, and (page files) in the order of the files.
TEST_P(StoreBehaviour, RowWalkTellsEveryRowWithItsPlace) {
    Type2BlobBackingStore s(name("rowwalk").c_str(), GetParam());
    const int n = 300;
    auto child = [](int i) { return "c" + std::to_string(i); };
    for (int i = 0; i < n; ++i) {
        // The child's name, an empty value, and a number.
        Asn1ValueArray v(3);
        v[0] = one(child(i).c_str())[0];
        v[2] = int_value(i);
        ASSERT_TRUE(s.store(DataUnit(child(i).c_str()), DataUnit("p1"), v));
    }
    Asn1ValueArray other = one("x");
    // A row under another second key. If the walk of p1 strayed into it, the count of 300 below
    // would be wrong.
    ASSERT_TRUE(s.store(DataUnit("x"), DataUnit("p2"), other));
    std::vector<std::pair<long, int>> seen;  // place, child
    // The lowest possible value, so the first row passes the order check whatever read_order
    // answers.
    long last_order = LONG_MIN;
    BlobDatum row;
    size_t told_size = 0;  // what the walk said it hands out, where it says
    for (bool ok = s.first_sec_row(DataUnit("p1"), row); ok; ok = s.next_sec_row(row)) {
        // Asked once, after the first row has been handed out, since the walk has to be under way
        // to have a size.
        if (seen.empty()) told_size = s.walk_size();
        // There is room for four values but the row has three, so the count comes from the row and
        // not from the size of the array.
        BlobDatum v[4];
        uint32_t count = 0;
        ASSERT_TRUE(row_values(row, v, 4, count));
        ASSERT_EQ(count, 3u);
        EXPECT_EQ(v[1].dptr, nullptr);  // the empty value
        // Each view covers the complete encoding of a value, with its tag and length, so it can be
        // decoded as it stands. The number after the "c" gives back the index of the child.
        Asn1Value name(DataUnit(v[0].dsize, v[0].dptr));
        int i = std::stoi(octets_text(name).substr(1));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(v[2].dptr), v[2].dsize),
                  enc(int_value(i)));
        long order = s.read_order(DataUnit(child(i).c_str()));
        // Places may repeat but must not go backwards, so a back end that gives the same order for
        // each row passes too.
        EXPECT_GE(order, last_order) << "not in the order of the files";
        last_order = order;
        long place = s.walk_place();
        // A negative place means that the walk does not tell one. The position of arrival is used
        // then, so such a back end has to hand the rows out in the order they were added.
        seen.emplace_back(place < 0 ? static_cast<long>(seen.size()) : place, i);
    }
    EXPECT_EQ(frame.get(), nullptr);
    ASSERT_EQ(seen.size(), static_cast<size_t>(n));
    // The size told by the walk is compared for the page files alone; other back ends are not held
    // to it.
    if (std::string(GetParam()) == "DBM") {
        EXPECT_EQ(told_size, seen.size());
    }
    std::sort(seen.begin(), seen.end());
    // After sorting, place i must belong to child i. A row handed out twice, left out or given a
    // wrong place would break one of these pairs.
    for (int i = 0; i < n; ++i) EXPECT_EQ(seen[i], std::make_pair(static_cast<long>(i), i));
    // Bytes that are not a row.
    const std::string not_rows[] = {std::string("\x02\x01\x05", 3),
                                    std::string("\x30\x05\x02\x01", 4),
                                    std::string("\x30\x03\xdf\x1e\x00", 5)};
    for (const std::string& bytes : not_rows) {
        BlobDatum v[2];
        uint32_t count = 0;
        EXPECT_FALSE(row_values(
            BlobDatum(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), v, 2,
            count));
    }
}

TEST_P(StoreBehaviour, InterleavedTransactionsCommitAndAbortIndependently) {
    DataUnit ctx("XA_Mode");
    BlobBackingStore s(name("xact").c_str(), O_RDWR | O_CREAT, 0644, GetParam());
    ASSERT_TRUE(s.set_bs_context(ctx));
    ASSERT_TRUE(s.set_xact_mode(XACT_TRANSACTIONAL));
    Asn1ValueArray old_v = one("old"), a = one("from-a"), b = one("from-b"), got;
    {
        // The store is in transactional mode already, so even the starting row is written in a
        // transaction of its own and committed before the two under test begin.
        DataUnit x = PxactTm::mgr().ap_start();
        SchedContext prev = SchedContext::swtch(SchedContext(x));
        ASSERT_TRUE(s.store(DataUnit("shared"), old_v));
        SchedContext::swtch(prev);
        ASSERT_TRUE(PxactTm::mgr().ap_end(x));
    }
    DataUnit xa = PxactTm::mgr().ap_start();
    DataUnit xb = PxactTm::mgr().ap_start();
    // Runs one call with the given transaction as the current one and puts the earlier context
    // back afterwards. This lets a single thread take turns between two open transactions.
    auto in = [&](const DataUnit& x, auto fn) {
        SchedContext prev = SchedContext::swtch(SchedContext(x));
        bool ok = fn();
        SchedContext::swtch(prev);
        return ok;
    };
    EXPECT_TRUE(in(xa, [&] { return s.store(DataUnit("a1"), a); }));
    EXPECT_TRUE(in(xb, [&] { return s.store(DataUnit("b1"), b); }));
    EXPECT_TRUE(in(xa, [&] { return s.store(DataUnit("a2"), a); }));
    EXPECT_TRUE(in(xb, [&] { return s.destroy(DataUnit("shared")); }));
    // The last write belonged to xb, yet the store answers xa here: its transaction id follows the
    // current context and not the latest work.
    EXPECT_TRUE(in(xa, [&] { return s.bsxid() == xa; }));

    if (std::string(GetParam()) == "DBM") {
        // A row written by one open transaction is refused to the other (the database
        // keeps its own row locks).
        EXPECT_FALSE(in(xb, [&] { return s.store(DataUnit("a1"), b); }));
        frame.set(nullptr);
    }

    ASSERT_TRUE(PxactTm::mgr().ap_end(xb));  // b commits while a still runs
    // Both of b's changes show, its removal and its new row, although the same store still holds
    // uncommitted work of a.
    EXPECT_FALSE(s.probe(DataUnit("shared")));
    EXPECT_TRUE(s.probe(DataUnit("b1")));

    NoVoter no;  // a ends with a no vote: everything it wrote is undone
    EXPECT_TRUE(in(xa, [&] { return no.join(); }));
    // ap_end returns true for the aborted transaction too, so the outcome is read from the rows
    // and not from this result.
    ASSERT_TRUE(PxactTm::mgr().ap_end(xa));
    EXPECT_FALSE(s.probe(DataUnit("a1")));
    EXPECT_FALSE(s.probe(DataUnit("a2")));
    EXPECT_TRUE(s.probe(DataUnit("b1")));
    EXPECT_EQ(s.precommit_rv(xa), 0);  // the record went with the transaction
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
}

// A key looked up and not found is found as soon as a row of it is written, whichever
// way the row is written (the page-file store remembers keys it found absent).
TEST_P(StoreBehaviour, AKeyFoundAbsentIsFoundOnceWritten) {
    DataUnit ctx("Absent");
    BlobBackingStore s(name("absent").c_str(), O_RDWR | O_CREAT, 0644, GetParam());
    ASSERT_TRUE(s.set_bs_context(ctx));
    Asn1ValueArray v = one("made"), got;
    // Makes x current for the length of one call, then restores the context that was there before.
    auto in = [&](const DataUnit& x, auto fn) {
        SchedContext prev = SchedContext::swtch(SchedContext(x));
        bool ok = fn();
        SchedContext::swtch(prev);
        return ok;
    };
    enum Way { kOutside, kCommitted, kAbortedThenCommitted };
    for (Way way : {kOutside, kCommitted, kAbortedThenCommitted}) {
        SCOPED_TRACE(int(way));
        // Each way has a key of its own (k0, k1, k2), so a row left by an earlier round cannot
        // make a later lookup succeed.
        const std::string text = "k" + std::to_string(int(way));
        DataUnit key(text.c_str());
        ASSERT_TRUE(s.set_xact_mode(way == kOutside ? XACT_AUTOCOMMIT : XACT_TRANSACTIONAL));
        // These two lookups are the point of the setup: they let the store note the key as absent
        // before the row is written.
        EXPECT_FALSE(s.probe(key));
        EXPECT_FALSE(s.fetch(key, got));
        frame.set(nullptr);
        if (way == kOutside) {
            ASSERT_TRUE(s.create(key, v));
        } else {
            if (way == kAbortedThenCommitted) {
                DataUnit x = PxactTm::mgr().ap_start();
                NoVoter no;
                // The row is made and the no vote joined within the same transaction, so ap_end
                // undoes the create.
                EXPECT_TRUE(in(x, [&] { return s.create(key, v) && no.join(); }));
                ASSERT_TRUE(PxactTm::mgr().ap_end(x));
                // The aborted row must not be seen, and this lookup finds the key absent once
                // more, right before the create that has to succeed.
                EXPECT_FALSE(s.probe(key));
            }
            DataUnit x = PxactTm::mgr().ap_start();
            EXPECT_TRUE(in(x, [&] { return s.create(key, v); }));
            ASSERT_TRUE(PxactTm::mgr().ap_end(x));
        }
        EXPECT_TRUE(s.probe(key));
        ASSERT_TRUE(s.fetch(key, got));
        EXPECT_EQ(first_text(got), "made");
        if (way != kOutside && std::string(GetParam()) == "DBM") {
            // Once the row is committed, a create in a new transaction has to be refused, so the
            // key must not still pass for absent on the writing side.
            DataUnit x = PxactTm::mgr().ap_start();
            EXPECT_FALSE(in(x, [&] { return s.create(key, v); }))
                << "a row that is there is not made again";
            frame.set(nullptr);
            PxactTm::mgr().ap_end(x);
        }
    }
    ASSERT_TRUE(s.set_xact_mode(XACT_AUTOCOMMIT));
}

// A committed transaction's rows reach the store as its last change of each left them,
// whether the row was there before it or made by it (and removed and made again).
TEST_P(StoreBehaviour, ACommitLeavesEachRowAsItsLastChange) {
    DataUnit ctx("LastChange");
    BlobBackingStore s(name("last").c_str(), O_RDWR | O_CREAT, 0644, GetParam());
    ASSERT_TRUE(s.set_bs_context(ctx));
    Asn1ValueArray before = one("before"), a = one("a"), b = one("b"), got;
    // Written in auto-commit mode, so this row is in the store before the transaction starts.
    ASSERT_TRUE(s.store(DataUnit("old"), before));
    ASSERT_TRUE(s.set_xact_mode(XACT_TRANSACTIONAL));
    DataUnit x = PxactTm::mgr().ap_start();
    SchedContext prev = SchedContext::swtch(SchedContext(x));
    // The key "new" is made, removed and made again with another value, so of its three changes
    // only the last, "b", may reach the store.
    EXPECT_TRUE(s.create(DataUnit("new"), a));
    EXPECT_TRUE(s.destroy(DataUnit("new")));
    EXPECT_TRUE(s.create(DataUnit("new"), b));
    EXPECT_TRUE(s.store(DataUnit("old"), a));
    // Made and removed within the transaction: the commit has nothing to write for it, and must
    // not leave a trace of the row.
    EXPECT_TRUE(s.create(DataUnit("gone"), a));
    EXPECT_TRUE(s.destroy(DataUnit("gone")));
    SchedContext::swtch(prev);
    ASSERT_TRUE(PxactTm::mgr().ap_end(x));
    ASSERT_TRUE(s.set_xact_mode(XACT_AUTOCOMMIT));
    ASSERT_TRUE(s.fetch(DataUnit("new"), got));
    EXPECT_EQ(first_text(got), "b");
    ASSERT_TRUE(s.fetch(DataUnit("old"), got));
    EXPECT_EQ(first_text(got), "a");
    EXPECT_FALSE(s.probe(DataUnit("gone")));
    std::vector<std::string> keys;
    BlobDB* db = s.get_BlobDB();
    // Walking the keys checks more than probe does: a leftover entry for "gone" or a second one
    // for "new" would show up here.
    for (BlobDatum k = db->firstkey(); k.dptr; k = db->nextkey())
        keys.emplace_back(reinterpret_cast<char*>(k.dptr), k.dsize);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"new", "old"}));
    frame.set(nullptr);
}

TEST_P(StoreBehaviour, ClosingAStoreKeepsItsRows) {
    std::string n = name("kept");
    Asn1ValueArray v = one("still-here"), got;
    {
        BlobBackingStore s(n.c_str(), O_RDWR | O_CREAT, 0644, GetParam());
        ASSERT_TRUE(s.store(DataUnit("k"), v));
    }
    // The first store was closed at the end of the block above, so this one has to find the row in
    // what was kept. Opening with O_CREAT must not empty a store that exists.
    BlobBackingStore again(n.c_str(), O_RDWR | O_CREAT, 0644, GetParam());
    ASSERT_TRUE(again.fetch(DataUnit("k"), got));
    EXPECT_EQ(first_text(got), "still-here");
}

TEST_P(StoreBehaviour, ReadsDoNotJoinTheTransaction) {
    BlobBackingStore s(name("reads").c_str(), O_RDWR | O_CREAT, 0644, GetParam());
    Asn1ValueArray v = one("r"), got;
    ASSERT_TRUE(s.store(DataUnit("k"), v));  // auto-commit, before the mode switch
    ASSERT_TRUE(s.set_bs_context(DataUnit("XA_Mode")));
    ASSERT_TRUE(s.set_xact_mode(XACT_TRANSACTIONAL));
    DataUnit x = PxactTm::mgr().ap_start();
    SchedContext prev = SchedContext::swtch(SchedContext(x));
    EXPECT_TRUE(s.fetch(DataUnit("k"), got));
    EXPECT_TRUE(s.probe(DataUnit("k")));
    EXPECT_EQ(s.bsxid().size(), 0u);  // not joined
    EXPECT_EQ(s.precommit_rv(x), 0);
    // The transaction object is looked up while x is open and is used only up to ap_end.
    PxactImpl* t = dynamic_cast<PxactImpl*>(PxactImpl::lookup(x)->obj());
    EXPECT_EQ(t->joined_count(), 0u);
    // With this write the store gets a transaction id and a pending vote, and the count of joined
    // managers goes from 0 to 1.
    EXPECT_TRUE(s.store(DataUnit("k2"), v));  // the first write joins
    EXPECT_EQ(s.bsxid(), x);
    EXPECT_EQ(s.precommit_rv(x), BS_VOTE_PENDING);
    EXPECT_EQ(t->joined_count(), 1u);
    SchedContext::swtch(prev);
    ASSERT_TRUE(PxactTm::mgr().ap_end(x));
    EXPECT_TRUE(s.probe(DataUnit("k2")));
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
}

// The stores of a context are settled by one of them, whatever its own mode: a
// transactional store's work commits even when the store that answers for the
// context was left in auto-commit mode.
TEST_P(StoreBehaviour, AContextCommitsWhateverTheModeOfItsFirstStore) {
    DataUnit ctx("XA_Mode");
    BlobBackingStore first(name("first").c_str(), O_RDWR | O_CREAT, 0644, GetParam());
    BlobBackingStore second(name("second").c_str(), O_RDWR | O_CREAT, 0644, GetParam());
    ASSERT_TRUE(first.set_bs_context(ctx) && second.set_bs_context(ctx));
    // Only the second store is switched. The first one stays in auto-commit mode, though both
    // belong to the same context.
    ASSERT_TRUE(second.set_xact_mode(XACT_TRANSACTIONAL));
    Asn1ValueArray v = one("written"), got;
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "abort");
        DataUnit key(commit ? "kept" : "undone");
        DataUnit x = PxactTm::mgr().ap_start();
        SchedContext prev = SchedContext::swtch(SchedContext(x));
        ASSERT_TRUE(second.store(key, v));
        SchedContext::swtch(prev);
        // Declared outside the condition so that it is still alive when ap_end asks the joined
        // managers for their votes.
        NoVoter no;
        if (!commit) {
            prev = SchedContext::swtch(SchedContext(x));
            ASSERT_TRUE(no.join());
            SchedContext::swtch(prev);
        }
        ASSERT_TRUE(PxactTm::mgr().ap_end(x));
        EXPECT_EQ(second.probe(key), commit);
        if (std::string(GetParam()) == "informix") {
            // Both scan flags together make one complete scan of the prepared branches, and the
            // result is how many were found. Zero means that the commit and the abort each settled
            // their branch.
            XID left[4];
            EXPECT_EQ(xa.xa_recover(left, 4, rmid, TMSTARTRSCAN | TMENDRSCAN), 0)
                << "a branch was left prepared";
        }
    }
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
}

// A store opened while a transaction's work is under way is made outside that
// transaction: its abort neither removes the new store nor keeps the old work.
TEST_P(StoreBehaviour, AStoreMadeDuringATransactionOutlivesItsAbort) {
    DataUnit ctx("XA_Mode");
    BlobBackingStore first(name("before").c_str(), O_RDWR | O_CREAT, 0644, GetParam());
    ASSERT_TRUE(first.set_bs_context(ctx) && first.set_xact_mode(XACT_TRANSACTIONAL));
    Asn1ValueArray v = one("v"), got;
    DataUnit x = PxactTm::mgr().ap_start();
    SchedContext prev = SchedContext::swtch(SchedContext(x));
    // This write joins the transaction before the second store is opened, so its work is under way
    // when the new store is made.
    ASSERT_TRUE(first.store(DataUnit("k"), v));
    std::string later_name = name("during");
    auto later =
        std::make_unique<BlobBackingStore>(later_name.c_str(), O_RDWR | O_CREAT, 0644, GetParam());
    ASSERT_TRUE(later->set_bs_context(ctx) && later->set_xact_mode(XACT_TRANSACTIONAL));
    // Opening the other store must not have ended or detached the transaction. If it had, this row
    // could survive the abort and the probe of k2 would find it.
    ASSERT_TRUE(first.store(DataUnit("k2"), v));  // the transaction goes on
    NoVoter no;
    ASSERT_TRUE(no.join());
    SchedContext::swtch(prev);
    ASSERT_TRUE(PxactTm::mgr().ap_end(x));
    EXPECT_FALSE(first.probe(DataUnit("k")));
    EXPECT_FALSE(first.probe(DataUnit("k2")));
    // Closed first, so that the checks below look at what was left behind and not at a store that
    // is still open.
    later.reset();
    if (std::string(GetParam()) == "informix") {
        EXPECT_EQ(infx_table_exists(later_name.c_str()), 0) << "the table went with the abort";
    }
    // A fresh store starts without the context and the transactional mode given to the earlier
    // one, so the write below takes effect at once.
    BlobBackingStore again(later_name.c_str(), O_RDWR | O_CREAT, 0644, GetParam());
    EXPECT_TRUE(again.store(DataUnit("k"), v));  // auto-commit
    EXPECT_TRUE(again.probe(DataUnit("k")));
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
}

// The back end name becomes the last part of the test name, as in
// BackEnds/StoreBehaviour.ClosingAStoreKeepsItsRows/DBM, so one back end can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(BackEnds, StoreBehaviour, ::testing::Values("DBM", "informix"),
                         [](const auto& info) { return std::string(info.param); });

// ---------------------------------------------------------------------------

TEST(BackingStoreJoin, StoresOfOneContextJoinThroughOneManager) {
    TempDir dir;
    PMIException frame;
    BlobBackingStore s1((dir.path + "/one").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
    BlobBackingStore s2((dir.path + "/two").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
    DataUnit ctx("Join_Test"), other("Other_Test");
    ASSERT_TRUE(s1.set_bs_context(ctx));
    ASSERT_TRUE(s1.set_bs_context(ctx));     // same name: nothing changes
    EXPECT_FALSE(s1.set_bs_context(other));  // a manager belongs to one context
    ASSERT_TRUE(s2.set_bs_context(ctx));
    EXPECT_EQ(s1.xact_impl(), s2.xact_impl());
    // One user for each store: naming the same context twice for s1 did not count it again.
    EXPECT_EQ(s1.xact_impl()->num_users(), 2);

    DataUnit none;
    EXPECT_FALSE(s1.join(none));  // no transaction
    frame.set(nullptr);

    // No context switch follows here. The joins below find x as the current transaction straight
    // after ap_start.
    DataUnit x = PxactTm::mgr().ap_start();
    DataUnit j1, j2;
    unsigned long hits = 0, v;
    char* d;
    // The counters belong to the whole process and earlier tests have moved them, so only the
    // difference from this reading is checked.
    bs_stats().getvalue(const_cast<char*>("join_hit"), hits, d);
    ASSERT_TRUE(s1.join(j1));
    ASSERT_TRUE(s2.join(j2));
    bs_stats().getvalue(const_cast<char*>("join_hit"), v, d);
    // Of the two joins only the second is a hit: s1 brought the shared manager into the
    // transaction, and s2 found it there already. That is also why joined_count is 1 for two
    // stores.
    EXPECT_EQ(v, hits + 1);
    EXPECT_EQ(j1, x);
    PxactImpl* t = dynamic_cast<PxactImpl*>(PxactImpl::lookup(x)->obj());
    EXPECT_EQ(t->joined_count(), 1u);
    EXPECT_EQ(s1.precommit_rv(x), BS_VOTE_PENDING);
    ASSERT_TRUE(PxactTm::mgr().ap_end(x));
    EXPECT_EQ(s1.precommit_rv(x), 0);
}

// With no back end named in the settings the page-file store serves, so a server runs
// without a database; the database back end answers to its old name.
TEST(BlobBackingStore, TheDefaultBackEndIsThePageFileStore) {
    TempDir dir;
    PMIException frame;
    const char* was = std::getenv("VX_DB_SERVER_TYPE");
    // The text is copied because setenv and unsetenv may invalidate what getenv returned. Later on
    // the old pointer is only compared with null, to tell an unset variable from an empty one.
    std::string saved = was ? was : "";
    // A variable that is not set and one that is set to nothing have to lead to the same choice.
    for (const char* setting : {static_cast<const char*>(nullptr), ""}) {
        if (setting)
            setenv("VX_DB_SERVER_TYPE", setting, 1);
        else
            unsetenv("VX_DB_SERVER_TYPE");
        BlobBackingStore s((dir.path + "/default").c_str(), O_RDWR | O_CREAT, 0644, "DEFAULT");
        EXPECT_EQ(s.xact_group(), BlobBackingStoreIntf::lookup("DBM"));
        Asn1ValueArray v = one("v");
        ASSERT_TRUE(s.store(DataUnit("k"), v));
    }
    EXPECT_FALSE(fs::is_empty(dir.path));  // its page files
    EXPECT_NE(BlobBackingStoreIntf::lookup("informix"), nullptr);
    ASSERT_NE(BlobBackingStoreIntf::lookup("yzabzjhj"), nullptr);  // its second name
    // Both names lead to the same create function, so it does not matter which of them a setting
    // uses.
    EXPECT_EQ(BlobBackingStoreIntf::lookup("yzabzjhj")->create,
              BlobBackingStoreIntf::lookup("informix")->create);
    // Puts the environment back as it was, since later tests in this process read the same
    // variable.
    if (was)
        setenv("VX_DB_SERVER_TYPE", saved.c_str(), 1);
    else
        unsetenv("VX_DB_SERVER_TYPE");
}

TEST(BlobBackingStoreDeathTest, AnUnknownBackEndStopsTheProcessWithItsName) {
    TempDir dir;
    std::string path = dir.path + "/s";
    // The constructor runs in a child process, and the text is matched against what that child
    // wrote to its error output before it died.
    EXPECT_DEATH(BlobBackingStore(path.c_str(), O_RDWR | O_CREAT, 0644, "nosuch"),
                 "Couldn't find nosuch");
}

TEST(BackingStoreJoin, AContextTakesTheStoresOfOneBackEndOnly) {
    std::unique_ptr<StoreTestEnv> env = store_test_env("informix");
    VX_REQUIRE(env, "the database back end");
    TempDir dir;
    DataUnit ctx("Mixed_Test");
    BlobBackingStore pages((dir.path + "/pages").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
    BlobBackingStore table(env->store_name("table").c_str(), O_RDWR | O_CREAT, 0644, "informix");
    BlobBackingStore more((dir.path + "/more").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
    // The first store to name the context settles which back end the context belongs to.
    ASSERT_TRUE(pages.set_bs_context(ctx));
    EXPECT_FALSE(table.set_bs_context(ctx));  // its work could not be settled
    // The refused store keeps a manager of its own, and the context is still open to another
    // page-file store, as the next lines show.
    EXPECT_NE(table.xact_impl(), pages.xact_impl());
    EXPECT_TRUE(more.set_bs_context(ctx));
    EXPECT_EQ(more.xact_impl(), pages.xact_impl());
}

TEST(BackingStoreJoin, TheLastStoreOfAContextReleasesIt) {
    TempDir dir;
    DataUnit ctx("Release_Test");
    // Both rounds use the same context name with a different store, so the second one works only
    // if the first gave the name up completely.
    for (const char* n : {"/first", "/second"}) {
        SCOPED_TRACE(n);
        {
            BlobBackingStore s((dir.path + n).c_str(), O_RDWR | O_CREAT, 0644, "DBM");
            ASSERT_TRUE(s.set_bs_context(ctx));
            BsContext* c = BsContext::find_bscontext(ctx);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->get_impl(), s.xact_impl());
        }
        // The store was the sole user of the context and went away with the block above, so
        // looking the name up must find nothing.
        EXPECT_EQ(BsContext::find_bscontext(ctx), nullptr);
    }
}

// A transaction that wrote in two page-file stores in two directories (two logs) is
// found, after a kill, either wholly committed (its decision was recorded in the store
// folder) or wholly rolled back: its prepared records are replayed by the decision.
TEST(PageFileCommit, ATransactionOverStoresInTwoDirectoriesCommitsAsAWhole) {
    TempDir live_a, live_b;
    PMIException frame;
    DataUnit ctx("Two_Stores");
    BlobBackingStore a((live_a.path + "/a").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
    BlobBackingStore b((live_b.path + "/b").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
    Asn1ValueArray old_v = one("old"), new_v = one("new"), got;
    // The old values are written before the stores change to transactional mode, so they are
    // committed and serve as the state to fall back to.
    ASSERT_TRUE(a.store(DataUnit("k"), old_v));
    ASSERT_TRUE(b.store(DataUnit("k"), old_v));
    ASSERT_TRUE(a.set_bs_context(ctx) && b.set_bs_context(ctx));
    ASSERT_TRUE(a.set_xact_mode(XACT_TRANSACTIONAL) && b.set_xact_mode(XACT_TRANSACTIONAL));
    DataUnit x = PxactTm::mgr().ap_start();
    SchedContext prev = SchedContext::swtch(SchedContext(x));
    ASSERT_TRUE(a.store(DataUnit("k"), new_v));
    ASSERT_TRUE(b.store(DataUnit("k"), new_v));
    SchedContext::swtch(prev);
    // The global id is taken now because the decision for this transaction is recorded and looked
    // up under it further down.
    std::string gtid = PxactLog::gtid(x);
    std::vector<std::string> parts;
    a.durable_parts(x, parts);
    // One part for each directory: every log that holds prepared changes has to be named in the
    // decision.
    ASSERT_EQ(parts.size(), 2u);
    // Does the first half of the commit and stops there. The transaction stays open, so both cases
    // can copy the live files in the same prepared state.
    ASSERT_TRUE(a.prepare_durably(x));  // both logs hold the prepared changes now

    // The files as a kill at each point of the commit would leave them.
    struct {
        const char* when;
        bool decided;
        const char* expect;
    } cases[] = {
        {"before the decision", false, "old"},
        {"after the decision", true, "new"},
    };
    std::string folder = PxactLog::folder();
    for (auto& c : cases) {
        SCOPED_TRACE(c.when);
        TempDir copy_a, copy_b, copy_folder;
        // Each case works on its own copies, so settling the prepared records in one case does not
        // change what the next one starts from.
        for (auto& [from, to] : {std::pair{&live_a, &copy_a}, std::pair{&live_b, &copy_b}})
            for (auto& e : fs::directory_iterator(from->path))
                fs::copy(e.path(), to->path + "/" + e.path().filename().string());
        // Points the log of decisions at an empty folder, so in the first case no decision can be
        // found for the prepared changes.
        PxactLog::set_folder(copy_folder.path);
        if (c.decided) {
            std::string err;
            // The decision names the copied logs and not the live ones, because the copies are
            // what is opened and settled below.
            ASSERT_TRUE(PxactLog::record_commit(gtid,
                                                {PxactLog::log_part(copy_a.path + "/.vx_wal"),
                                                 PxactLog::log_part(copy_b.path + "/.vx_wal")},
                                                &err))
                << err;
        }
        {
            // Opening the stores is what settles the prepared records: by the decision if there is
            // one, and back to the old values if there is none.
            BlobBackingStore a2((copy_a.path + "/a").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
            BlobBackingStore b2((copy_b.path + "/b").c_str(), O_RDWR | O_CREAT, 0644, "DBM");
            ASSERT_TRUE(a2.fetch(DataUnit("k"), got));
            EXPECT_EQ(first_text(got), c.expect);
            ASSERT_TRUE(b2.fetch(DataUnit("k"), got));
            EXPECT_EQ(first_text(got), c.expect);
        }
        // Read after both stores are closed. The decision has to last until both logs are settled,
        // and must be gone once they are.
        EXPECT_EQ(PxactLog::decision(gtid), PxactLog::NONE) << "the decision outlived its work";
        EXPECT_EQ(fs::file_size(copy_a.path + "/.vx_wal"), 8u);
        EXPECT_EQ(fs::file_size(copy_b.path + "/.vx_wal"), 8u);
        // Back to the folder of the running process, which the live transaction needs for its own
        // commit after the loop.
        PxactLog::set_folder(folder);
    }

    // The live transaction was prepared but never ended, so it can still commit; the copies opened
    // above did not touch its files.
    ASSERT_TRUE(PxactTm::mgr().ap_end(x));  // the real commit leaves no decision behind
    EXPECT_EQ(PxactTmImpl::last_outcome(), PxactTmImpl::OUTCOME_COMMITTED);
    EXPECT_TRUE(PxactLog::decided().empty());
    ASSERT_TRUE(b.fetch(DataUnit("k"), got));
    EXPECT_EQ(first_text(got), "new");
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
}

TEST(BackingStoreStats, StartUpRegistersTheNodeOfTheStoreRecords) {
    // The node looked up next is registered by the start-up functions, so they have to run first.
    ASSERT_TRUE(InitConf::run_all(2));
    DbgStatsNode* node = DbgStatsNode::lookup_node("bs");
    ASSERT_NE(node, nullptr);
    char* words[] = {const_cast<char*>("bs")};
    DbgStatsArgv args(words, 1, 1);
    // The handler answers by setting args.stat, which must point at the very record that
    // bs_stats() returns and not at a copy.
    node->handler.exec(&args);
    ASSERT_EQ(args.stat, &bs_stats());
    struct {
        Pstatistic& rec;
        const char* name;
        const char* title;
        unsigned long count;
        const char* last;
        const char* last_descr;
    } records[] = {
        {bs_stats(), "BsStats", "Backing Store statistics", 18, "join_miss",
         "Join, doesn't find xid"},
        {bs_sys_stats(), "BsSysStats", "Backing Store system call statistics", 5, "c_lseek",
         "Calls to lseek()"},
        {bs_read_stats(), "BsReadStats", "Backing Store read statistics", 15, "r_error",
         "Read error"},
        {bs_write_stats(), "BsWriteStats", "Backing Store write statistics", 15, "w_error",
         "Write error"},
    };
    for (auto& r : records) {
        SCOPED_TRACE(r.name);
        char *name, *title;
        ASSERT_TRUE(r.rec.info(name, title));
        EXPECT_STREQ(name, r.name);
        EXPECT_STREQ(title, r.title);
        DataUnit values;
        PstatTmpl* tmpl = nullptr;
        unsigned long n = 0;
        ASSERT_TRUE(r.rec.getallvalues(values, tmpl, n));
        // The number of counters together with the name and text of the last one catches an entry
        // that was added, dropped or moved to the end.
        ASSERT_EQ(n, r.count);
        EXPECT_STREQ(tmpl[n - 1].name, r.last);
        EXPECT_STREQ(tmpl[n - 1].descr, r.last_descr);
    }
    unsigned long v;
    char* d;
    ASSERT_TRUE(bs_write_stats().getvalue(const_cast<char*>("w_8192"), v, d));
    EXPECT_STREQ(d, "Write 8192 byte chunk");
}

TEST(BackingStoreStats, ReadSizesAreCountedByResult) {
    // A pipe gives control over how many bytes a read can return: what was written to one end is
    // what waits at the other.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    struct {
        int length;
        const char* counter;
    } cases[] = {{0, "r_2"}, {3, "r_4"}, {8192, "r_8192"}, {8193, "r_larger"}};
    // The sizes sit at the edges of the counters: 0 counts under r_2, 3 goes up to r_4, 8192 still
    // fits r_8192, and one byte more falls into r_larger.
    std::vector<char> buf(9000, 'z');
    for (auto& c : cases) {
        unsigned long before = 0, after = 0;
        char* d;
        // Read before each case, because the counters keep running across tests and only the step
        // of one matters.
        bs_read_stats().getvalue(const_cast<char*>(c.counter), before, d);
        if (c.length) {
            ASSERT_EQ(write(fds[1], buf.data(), c.length), c.length);
        }
        // The bytes are written before the read starts, so one bs_read can take them together and
        // is counted once. Split into pieces, the same bytes would land in the counters of smaller
        // sizes.
        int got = 0;
        if (c.length == 0) {
            int z = open("/dev/null", O_RDONLY);
            // Asks for 10 bytes and gets 0, the end of the file. The count goes to r_2, which
            // shows that the result is counted and not the size asked for.
            got = bs_read(z, buf.data(), 10);
            close(z);
        } else {
            while (got < c.length) got += bs_read(fds[0], buf.data(), c.length - got);
        }
        bs_read_stats().getvalue(const_cast<char*>(c.counter), after, d);
        EXPECT_EQ(after, before + 1) << c.counter;
    }
    unsigned long err_before = 0, err_after = 0;
    char* d;
    bs_read_stats().getvalue(const_cast<char*>("r_error"), err_before, d);
    // An invalid descriptor makes the read fail. The -1 is passed on to the caller and counted as
    // an error.
    EXPECT_EQ(bs_read(-1, buf.data(), 1), -1);
    bs_read_stats().getvalue(const_cast<char*>("r_error"), err_after, d);
    EXPECT_EQ(err_after, err_before + 1);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
