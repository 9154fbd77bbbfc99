// The name-service request client against a recording fake of the name server.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ns_test_support.h"
#include "pmi/Scheduler.h"

using namespace nstest;

namespace {

const Oid kT1("1.3.6.1.4.1.32473.2.2.2.14.10.0.0.1.3.0.1.0");
const Oid kT2("1.3.6.1.4.1.32473.2.2.2.14.10.0.0.2.3.0.16.0");
constexpr uint32_t GET = 1, SET = 2, DEL = 3, LIST = 4;

// The order of the members matters: impl is built from the address of sap, so sap must be
// constructed first and destroyed last.
class NsClient : public ::testing::Test {
  protected:
    void SetUp() override {
        // impl already exists when SetUp runs, so the identifiers have to be ready before the
        // first request, not before the client is built.
        AETNamesImpl::build_identifiers();
        // The cache is shared by the whole process; an entry left by an earlier test would turn an
        // expected miss into a hit that sends nothing.
        reset_cache();
        data1 = entry_data("{,,,alpha:5001}");
        data2 = entry_data("{,,,beta:5002}", "{,,,gamma:5003}");
    }
    void TearDown() override {
        reset_cache();
        // The environment outlives a test, so the short limit set by the time-out test must not
        // reach the next one.
        unsetenv("VX_NS_TIMEOUT");
    }
    // Builds a successful get reply: tag [0] around a SEQUENCE of the title, the INTEGER that
    // comes back as vola, and the entry value as an OCTET STRING.
    static Asn1Value found(const Oid& t, long vola, const DataUnit& d) {
        return constructed(TAG_CONT(0), {constructed(TAG_SEQ, {oid_value(t), int_value(vola), octets(TAG_OCTSTR, d)})});
    }
    FakeNsSAP sap;
    AETAppImpl impl{&sap};
    DataUnit data1, data2;
};

TEST_F(NsClient, GetAnswersFromTheCacheOrTheServer) {
    // A hit sends nothing and leaves match alone.
    new AETCache(kT1, data1, 5);
    // 42 is a marker: finding it unchanged after the call shows that a cache hit does not write
    // match.
    AETNames::NS_Result match = 42;
    DataUnit data;
    AETNames::PersistType vola = 0;
    EXPECT_TRUE(impl.fetch_raw(kT1, match, data, &vola, nullptr));
    EXPECT_EQ(match, 42);
    EXPECT_EQ(data, data1);
    EXPECT_EQ(vola, 5);
    EXPECT_TRUE(sap.sent.empty());

    // With the complete-cache flag a miss is an answer: not found, nothing sent.
    impl.set_property(DataUnit("PRE_CACHE_ALL_TITLES"), DataUnit("YES"));
    // The return value says that the question was answered, not that the title exists, so a
    // certain miss gives true with NS_NOT_FOUND.
    EXPECT_TRUE(impl.fetch_raw(kT2, match, data, nullptr, nullptr));
    EXPECT_EQ(match, AETNames::NS_NOT_FOUND);
    EXPECT_TRUE(sap.sent.empty());
}

TEST_F(NsClient, GetRepliesMapToResults) {
    // ok is the return value and match the finer result: a reply with another tag is still an
    // answer (true, NS_NOT_FOUND), while a reply without a value is a failure (false, NS_ERROR).
    struct Row {
        const char* name;
        std::optional<Asn1Value> reply;
        bool ok;
        AETNames::NS_Result match;
        bool cached;
    } rows[] = {
        {"found [0]", found(kT2, 7, data2), true, AETNames::NS_FOUND, true},
        {"other tag", null_value(TAG_CONT(1)), true, AETNames::NS_NOT_FOUND, false},
        {"no reply value", std::nullopt, false, AETNames::NS_ERROR, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The first row leaves kT2 in the cache. Without this reset the later rows would be hits
        // and their scripted replies would not be asked for.
        reset_cache();
        sap.script.push_back({r.reply});
        AETNames::NS_Result match = AETNames::NS_FOUND;
        DataUnit data;
        AETNames::PersistType vola = -1;
        AETCache* entry = nullptr;
        EXPECT_EQ(impl.fetch_raw(kT2, match, data, &vola, &entry), r.ok);
        EXPECT_EQ(match, r.match);
        EXPECT_EQ(AETCache::lookup(kT2) != nullptr, r.cached);
        if (r.cached) {
            EXPECT_EQ(data, data2);
            EXPECT_EQ(vola, 7);
            EXPECT_EQ(entry, AETCache::lookup(kT2));
            Address addr, mpa;
            // fetch decodes the entry that fetch_raw has just cached, giving the first address in
            // addr and the second in mpa.
            EXPECT_TRUE(impl.fetch(kT2, match, addr, &mpa, nullptr, nullptr));
            EXPECT_EQ(addr, Address(3, 8, DataUnit("{,,,beta:5002}")));
            EXPECT_EQ(mpa, Address(3, 8, DataUnit("{,,,gamma:5003}")));
        }
    }
    EXPECT_EQ(sap.count(GET), 3u);  // the last fetch was a cache hit
    Asn1Value sent_info = sap.sent[0].info;
    EXPECT_EQ(hex(sent_info), hex(ns_wire::title_info(kT2)));
}

TEST_F(NsClient, AFullCacheStillAnswersWithTheServersData) {
    AETCache::max_number = 0;
    sap.script.push_back({found(kT2, 7, data2)});
    // Since nothing can be cached with a limit of zero, the second call below asks the server
    // again and needs a reply of its own.
    sap.script.push_back({found(kT2, 7, data2)});
    AETNames::NS_Result match = AETNames::NS_FOUND;
    DataUnit data;
    // A non-null marker that is never dereferenced; null afterwards proves that the client cleared
    // the pointer rather than left it alone.
    AETCache* entry = reinterpret_cast<AETCache*>(1);
    EXPECT_TRUE(impl.fetch_raw(kT2, match, data, nullptr, &entry));
    EXPECT_EQ(match, AETNames::NS_FOUND);
    EXPECT_EQ(data, data2);
    EXPECT_EQ(entry, nullptr);
    Address addr, mpa;
    EXPECT_TRUE(impl.fetch(kT2, match, addr, &mpa, nullptr, nullptr));
    EXPECT_EQ(addr, Address(3, 8, DataUnit("{,,,beta:5002}")));
    EXPECT_EQ(mpa, Address(3, 8, DataUnit("{,,,gamma:5003}")));
    EXPECT_EQ(AETCache::get_num_entries(), 0);
}

TEST_F(NsClient, AddNeverOverwritesATitleTheServerHas) {
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cached" : "not cached");
        reset_cache();
        sap.sent.clear();
        sap.store.put(kT1, 1, data1);
        if (cached) new AETCache(kT1, data1, 1);
        AETNames::NS_Result result = AETNames::NS_SUCCESS;
        // The fourth argument 0 asks for an add, which first gets the title from the server; the
        // tests that pass 1 overwrite without asking.
        EXPECT_FALSE(impl.store_raw(kT1, data2, 2, 0, result));
        EXPECT_EQ(result, AETNames::NS_EXISTS);
        // One get in both rounds: even a cached title is checked with the server, and its positive
        // answer stops the add before a set is sent.
        EXPECT_EQ(sap.count(GET), 1u);
        EXPECT_EQ(sap.count(SET), 0u);
        EXPECT_EQ(sap.store.entries.begin()->second.second.data, data1);
        EXPECT_NE(AETCache::lookup(kT1), nullptr);  // the check's answer is kept
    }
    // A title the server lacks is added.
    AETNames::NS_Result result = AETNames::NS_ERROR;
    EXPECT_TRUE(impl.store_raw(kT2, data2, 2, 0, result));
    EXPECT_EQ(result, AETNames::NS_SUCCESS);
    EXPECT_EQ(hex(sap.sent.back().info), hex(ns_wire::set_info(kT2, data2, 2)));
}

TEST_F(NsClient, SetRepliesMapToResults) {
    // Codes 0 and 3 both end with result 0, code 2 means that the title was not found, and a code
    // such as 7 is thrown as NoSuchX.
    struct Row {
        long code;
        AETNames::NS_Result result;
        bool throws;
    } rows[] = {{0, 0, false}, {3, 0, false}, {2, AETNames::NS_NOT_FOUND, false}, {7, 0, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        new AETCache(kT1, data1, 1);
        sap.script.push_back({int_value(r.code)});
        AETNames::NS_Result result = 99;
        if (r.throws) {
            try {
                impl.store_raw(kT1, data2, 1, 1, result);
                ADD_FAILURE() << "no exception";
            } catch (ExceptionType* e) {
                EXPECT_EQ(e->type(), NoSuchXValue);
                // Exceptions are thrown as pointers, so whoever catches one has to delete it.
                delete e;
            }
        } else {
            EXPECT_TRUE(impl.store_raw(kT1, data2, 1, 1, result));
            EXPECT_EQ(result, r.result);
        }
        // A set forgets the cached entry whatever the reply.
        EXPECT_EQ(AETCache::lookup(kT1), nullptr);
    }
    // No reply value, or not an INTEGER: an error.
    for (std::optional<Asn1Value> reply : {std::optional<Asn1Value>(), std::optional<Asn1Value>(null_value(TAG_NULL))}) {
        sap.script.push_back({reply});
        AETNames::NS_Result result = 0;
        EXPECT_NE(thrown([&] { impl.store_raw(kT1, data2, 1, 1, result); }), NoException);
    }
}

TEST_F(NsClient, DeleteRepliesMapToResults) {
    // Code 3 is a failure for a delete, although the same code is a success for a set; a missing
    // reply value throws too.
    struct Row {
        std::optional<Asn1Value> reply;
        AETNames::NS_Result match;
        bool throws;
    } rows[] = {{int_value(0), 0, false}, {int_value(2), AETNames::NS_NOT_FOUND, false},
                {int_value(3), 0, true}, {std::nullopt, 0, true}};
    for (const Row& r : rows) {
        new AETCache(kT1, data1, 1);
        sap.script.push_back({r.reply});
        AETNames::NS_Result match = 99;
        if (r.throws) {
            try {
                impl.remove(kT1, match);
                ADD_FAILURE();
            } catch (ExceptionType* e) {
                EXPECT_EQ(e->type(), NoSuchXValue);
                delete e;
            }
        } else {
            EXPECT_TRUE(impl.remove(kT1, match));
            EXPECT_EQ(match, r.match);
        }
        EXPECT_EQ(AETCache::lookup(kT1), nullptr);
    }
}

TEST_F(NsClient, ListRepliesMapToResults) {
    AETNames::NS_Result match = 0;
    OidArray titles;
    // Matching any substring is turned down before a request is made, which is why sent stays
    // empty.
    EXPECT_FALSE(impl.list(Oid(), match, titles, AETNames::any_substring));
    EXPECT_EQ(match, AETNames::NS_UNSUPPORTED);
    EXPECT_TRUE(sap.sent.empty());

    struct Row {
        const char* name;
        std::optional<Asn1Value> reply;
        bool ok;
        AETNames::NS_Result match;
        long count;  // -1: titles untouched
    } rows[] = {
        {"[0] empty SET", constructed(TAG_CONT(0), {constructed(TAG_SET, {})}), true, 0, 0},
        {"[0] two", constructed(TAG_CONT(0), {constructed(TAG_SET, {constructed(TAG_SEQ, {oid_value(kT1)}), constructed(TAG_SEQ, {oid_value(kT2), int_value(1)})})}), true, 0, 2},
        {"[1] failure", null_value(TAG_CONT(1)), false, AETNames::NS_NO_SAP, -1},
        {"[2] no match", null_value(TAG_CONT(2)), true, AETNames::NS_NOT_FOUND, -1},
        {"no reply value", std::nullopt, false, AETNames::NS_ERROR, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        OidArray out;
        // One slot beforehand makes an untouched array visible: it keeps size 1, whereas an empty
        // SET brings the size to 0.
        out.alloc(1);
        sap.script.push_back({r.reply});
        match = 55;
        EXPECT_EQ(impl.list(Oid("1.3.6"), match, out, AETNames::initial_substring), r.ok);
        EXPECT_EQ(match, r.match);
        EXPECT_EQ(static_cast<long>(out.size), r.count < 0 ? 1 : r.count);
        if (r.count == 2) {
            EXPECT_EQ(out[0], kT1);
            EXPECT_EQ(out[1], kT2);
        }
    }
    EXPECT_EQ(hex(sap.sent[0].info), hex(ns_wire::list_info(Oid("1.3.6"), 0)));
}

TEST_F(NsClient, ListGrowsPastTenThousandTitles) {
    // The last arc is i itself, so no two titles are equal; the quotient and remainder by 200
    // spread the arcs before it. For example, i = 10049 ends in 50.49.3.0.16.10049.
    for (int i = 0; i < 10050; ++i)
        sap.store.put(Oid(("1.3.6.1.4.1.32473.2.2.2.14.10.0." + std::to_string(i / 200) + "." +
                           std::to_string(i % 200) + ".3.0.16." + std::to_string(i)).c_str()),
                      0, data1);
    AETNames::NS_Result match = 0;
    OidArray titles;
    EXPECT_TRUE(impl.list(Oid(), match, titles, AETNames::initial_substring));
    EXPECT_EQ(titles.size, 10050u);
    // The final substring matches the last arcs: 2.40.16.7 finds one.
    EXPECT_TRUE(impl.list(Oid("2.40.16.7"), match, titles, AETNames::final_substring));
    // Only the title for i = 7 ends in 16.7, because the last arc is i.
    ASSERT_EQ(titles.size, 1u);
}

TEST_F(NsClient, WithoutASapNothingIsSent) {
    AETAppImpl unbound;
    AETNames::NS_Result match = 3;
    DataUnit data;
    OidArray titles;
    EXPECT_FALSE(unbound.fetch_raw(kT1, match, data, nullptr, nullptr));
    EXPECT_EQ(match, AETNames::NS_NO_SAP);
    match = 3;
    EXPECT_FALSE(unbound.list(kT1, match, titles, AETNames::initial_substring));
    EXPECT_EQ(match, AETNames::NS_NO_SAP);
    // Unlike the two calls above, store_raw and remove only return false here and leave match as
    // it was, so match tells a caller nothing after such a failure.
    match = 3;
    EXPECT_FALSE(unbound.store_raw(kT1, data1, 0, 1, match));
    EXPECT_FALSE(unbound.remove(kT1, match));
    EXPECT_EQ(match, 3);
}

// A reply handler that fails inside another caller's wait: each caller gets its own
// answer, the failure goes to the caller whose reply it was.
TEST_F(NsClient, AFailingHandlerInsideAnotherWaitLeavesBothCallersCorrect) {
    // Both entries are needed in the store because the second half makes an unscripted request for
    // kT2, which the fake answers from here.
    sap.store.put(kT1, 1, data1);
    sap.store.put(kT2, 2, data2);
    bool inner_failed = false;
    AETNames::NS_Result inner_match = 0;
    FakeNsSAP::Scripted outer;
    outer.reply = found(kT1, 1, data1);
    outer.hold = true;  // the outer reply waits until the inner call is over
    // Runs when the outer request reaches the fake, so the inner get is made and finished while
    // the outer caller is still without its answer.
    outer.on_request = [&] {
        FakeNsSAP::Scripted inner;
        inner.reply = found(kT2, 2, data2);
        inner.broken_handle = true;  // its handler cannot take the reply
        sap.script.push_back(inner);
        DataUnit d;
        try {
            impl.fetch_raw(kT2, inner_match, d, nullptr, nullptr);
        } catch (ExceptionType* e) {
            inner_failed = e->type() == ProcessFailXValue;
            delete e;
        }
        // Only now may the held outer reply go out; were it never released, the outer wait would
        // end in a time-out.
        sap.release();
    };
    sap.script.push_back(outer);
    AETNames::NS_Result match = 0;
    DataUnit data;
    EXPECT_TRUE(impl.fetch_raw(kT1, match, data, nullptr, nullptr));
    EXPECT_EQ(match, AETNames::NS_FOUND);
    EXPECT_EQ(data, data1);
    EXPECT_TRUE(inner_failed);
    EXPECT_EQ(AETCache::lookup(kT2), nullptr);

    // And the other way round: the outer reply arrives during the inner wait.
    reset_cache();
    bool inner_ok = false;
    FakeNsSAP::Scripted outer2;
    outer2.reply = found(kT1, 1, data1);
    // This reply is not held, so it can come in while the inner call is waiting, and it still has
    // to reach the outer caller.
    outer2.on_request = [&] {
        DataUnit d;
        AETNames::NS_Result m = 0;
        inner_ok = impl.fetch_raw(kT2, m, d, nullptr, nullptr) && m == AETNames::NS_FOUND && d == data2;
    };
    sap.script.push_back(outer2);
    EXPECT_TRUE(impl.fetch_raw(kT1, match, data, nullptr, nullptr));
    EXPECT_EQ(data, data1);
    EXPECT_TRUE(inner_ok);
}

TEST_F(NsClient, AWaitEndsAfterTheTimeOutAndALateReplyIsHarmless) {
    setenv("VX_NS_TIMEOUT", "0.2", 1);
    FakeNsSAP::Scripted silent;
    silent.reply = found(kT1, 1, data1);
    silent.hold = true;
    sap.script.push_back(silent);
    AETNames::NS_Result match = 0;
    DataUnit data;
    try {
        impl.fetch_raw(kT1, match, data, nullptr, nullptr);
        ADD_FAILURE() << "no time-out";
    } catch (ExceptionType* e) {
        EXPECT_EQ(e->type(), ProcessFailXValue);
        EXPECT_NE(std::string(e->reason()).find("get"), std::string::npos) << e->reason();
        delete e;
    }
    EXPECT_EQ(sap.cancelled.size(), 1u);
    // A few scheduler rounds let anything still queued run; it must not bring the title into the
    // cache after the caller has given up.
    for (int i = 0; i < 3; ++i) dispatch_recursive(0);
    EXPECT_EQ(AETCache::lookup(kT1), nullptr);
}

TEST_F(NsClient, AWaitEndsWhenTheAssociationIsLost) {
    MessageSAP* a = nullptr;
    MessageSAP* b = nullptr;
    // b is deleted in its own request callback below, so the test has only a left to delete.
    ASSERT_TRUE(create_kern_sap_pair(&a, &b));
    // The peer takes the request and goes away without answering.
    b->request_cb = Callback([](void* peer, void*) { delete static_cast<MessageSAP*>(peer); }, b);
    AETAppImpl client(a);
    AETNames::NS_Result match = 0;
    DataUnit data;
    try {
        client.fetch_raw(kT1, match, data, nullptr, nullptr);
        ADD_FAILURE() << "no failure";
    } catch (ExceptionType* e) {
        EXPECT_EQ(e->type(), ProcessFailXValue);
        // A time-out throws the same type, so the reason is what tells a lost association from an
        // expired wait.
        EXPECT_NE(std::string(e->reason()).find("lost"), std::string::npos) << e->reason();
        delete e;
    }
    delete a;
}

TEST_F(NsClient, UnconfirmedRequestsAnswerAtOnce) {
    AETNames names;  // the identifiers and the process-wide handle
    AETNames::NS_Result result = 9;
    DUArray none;
    // Unconfirmed requests wait for no reply, so the result is written at once and does not tell
    // whether the server accepted the change.
    EXPECT_TRUE(AET_request_add_aetitle(&sap, kT1, result, Address(3, 8, DataUnit("{,,,a:1}")),
                                        Address(), none, 4));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(AET_request_delete_aetitle(&sap, kT1, result));
    ASSERT_EQ(sap.sent.size(), 2u);
    EXPECT_EQ(sap.sent[0].action, SET);
    EXPECT_EQ(sap.sent[0].mode, UNCONFIRMED);
    EXPECT_EQ(sap.sent[1].action, DEL);
    EXPECT_EQ(sap.sent[1].mode, UNCONFIRMED);
    EXPECT_FALSE(AET_request_delete_aetitle(nullptr, kT1, result));
}

}  // namespace
