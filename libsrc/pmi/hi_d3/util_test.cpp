// Utilities of the implementation and the reserving cache its look-ups share.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hi_d3_fixture.h"
#include "hi_test_support.h"
#include "pmi/Asn1Tag.h"
#include "pmi/ReservingCache.h"

using hitest::s;
using hitest::thrown;

namespace {

// Encodes one valid time and reads it back, then spoils one field at a time and expects the same
// exception for each. The month counts from 0 and the year from 1900, so 2 and 101 come out as 03
// and 2001.
TEST(D3Util, EventTimes) {
    struct tm t = {};
    t.tm_year = 101;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    Asn1Value v;
    ASSERT_TRUE(tmToAsn1Time(v, &t));
    EXPECT_TRUE(v.tag() == TAG_CONT(5));
    DataUnit d;
    ASSERT_TRUE(v.decode_octets(d));
    EXPECT_EQ(s(d), "20010305070809");
    // Month 12, hour 24 and second 61 lie just past their upper limits, as second 60 is still
    // accepted. Year 9999 would mean 11899 and -2000 would mean -100, both outside 0 to 9999.
    struct Bad {
        int tm::*field;
        int value;
    } bad[] = {{&tm::tm_mon, 12}, {&tm::tm_mday, 0}, {&tm::tm_hour, 24}, {&tm::tm_min, -1},
               {&tm::tm_sec, 61}, {&tm::tm_year, 9999}, {&tm::tm_year, -2000}};
    for (const Bad& b : bad) {
        // A fresh copy for each case keeps exactly one field wrong, so the failure belongs to that
        // field.
        struct tm w = t;
        w.*b.field = b.value;
        EXPECT_EQ(thrown([&] { tmToAsn1Time(v, &w); }), "InvalidX: Incorrect time passed") << b.value;
    }
    delasn1val(nullptr);
    delasn1val(new Asn1Value(v));
}

TEST(D3Util, ErrorReplyTexts) {
    ProcessFailure pf;
    EXPECT_EQ(s(handle_processing_failure(&pf)), "Processing Failure: ???");
    // Error information no module types (an identifier outside the error set) still
    // says what it holds.
    struct Info {
        Asn1Value value;
        const char* want;
    };
    // Builds the SEQUENCE of identifier and value that the server sends. An empty value is left
    // out, which gives the case with an errorId only; the default identifier is not the relay's.
    auto info = [](const Asn1Value& v, const char* oid = "1.3.6.1.4.1.32473.99.77") {
        Asn1Value id, seq;
        id.encode_oid(TAG_OID, Oid(oid));
        seq.start_construct(TAG_SEQ, 0);
        seq.add_component(id);
        if (v) seq.add_component(v);
        return seq;
    };
    Asn1Value code, null, octets, bare, unreachable, late, other_code;
    // 1002 is used under both identifiers: under the default one it prints as a plain number,
    // under the probable cause as the relay's words.
    code.encode_int(TAG_INT, 1002);
    unreachable.encode_int(TAG_INT, 1001);
    late.encode_int(TAG_INT, 1003);
    // One past the table's last code, so it must stay in value notation even under the relay's
    // identifier.
    other_code.encode_int(TAG_INT, 1004);
    const char* const probable_cause = "2.9.3.2.7.18";
    null.encode_null(TAG_UNIV(5));
    // The expected 040201AB is the whole encoding: tag 04, length 02, then the two octets.
    octets.encode_octets(TAG_UNIV(4), reinterpret_cast<const unsigned char*>("\x01\xab"), 2);
    bare.encode_int(TAG_INT, 5);
    Info infos[] = {
        {info(code), "Processing Failure: { errorId 1.3.6.1.4.1.32473.99.77, errorInfo 1002 }"},
        {info(null), "Processing Failure: { errorId 1.3.6.1.4.1.32473.99.77, errorInfo NULL }"},
        {info(octets),
         "Processing Failure: { errorId 1.3.6.1.4.1.32473.99.77, errorInfo '040201AB'H }"},
        {info(Asn1Value()), "Processing Failure: { errorId 1.3.6.1.4.1.32473.99.77 }"},
        {bare, "Processing Failure: ???"},
        // The relay's failures to reach the object server, in words with their code.
        {info(unreachable, probable_cause),
         "Processing Failure: the object server is not running or cannot be reached (relay code 1001)"},
        {info(code, probable_cause),
         "Processing Failure: the object server ended before it answered (relay code 1002)"},
        {info(late, probable_cause),
         "Processing Failure: the object server did not answer in time (relay code 1003)"},
        {info(other_code, probable_cause),
         "Processing Failure: { errorId 2.9.3.2.7.18, errorInfo 1004 }"},
    };
    for (Info& i : infos) {
        pf.spec_err_info = i.value;
        EXPECT_EQ(s(handle_processing_failure(&pf)), i.want);
    }
    // The relay's code read back from either form of the text, and from nothing else.
    struct Reason {
        const char* text;
        long code;
    } reasons[] = {
        {"Processing Failure: the object server is not running or cannot be reached (relay code 1001)", 1001},
        {"Processing Failure: { errorId probableCause, errorInfo 1002 }", 1002},
        {"Could not boot: Processing Failure: { errorId 2.9.3.2.7.18, errorInfo 1003 }...", 1003},
        {"Processing Failure: { errorId probableCause, errorInfo 1004 }", 0},
        {"Processing Failure: { errorId probableCause, errorInfo 10011 }", 0},
        {"ProcessFailX: the object server is not running or cannot be reached (relay code 1001)",
         1001},
        {"the object server ended before it answered (relay code 1001)", 0},
        {"Processing Failure: ???", 0},
        {"", 0},
    };
    for (const Reason& r : reasons) EXPECT_EQ(relay_failure_code(r.text), r.code) << r.text;
    MissingAttrVal mv;
    EXPECT_EQ(s(handle_missing_attribute_value(&mv)), "???");
    // 60 is the first type past the range of known texts.
    EXPECT_STREQ(hi_msg_type_text(60), "???");
}

// Two threads asking for one new key: one builds, the other receives its value; a
// given-up reservation wakes the waiter, which builds for itself.
TEST(ReservingCacheTest, OneBuildPerKeyAndGivenUpReservations) {
    ReservingCache<std::string, int> cache;
    int v = 0;
    // A miss with true also reserves the key, so this thread now owes the cache a value or a
    // release.
    ASSERT_FALSE(cache.fetch("k", true, v));  // reserved here
    std::atomic<int> got{-1};
    std::thread waiter([&] {
        int w = 0;
        // A miss would store 0 and an unfinished thread leaves -1, so 7 can come only from the
        // stored value. It does not matter whether the waiter asks before or after the store.
        got = cache.fetch("k", true, w) ? w : 0;
    });
    cache.store("k", 7);
    waiter.join();
    EXPECT_EQ(got.load(), 7);
    ASSERT_FALSE(cache.fetch("j", true, v));
    std::atomic<bool> built{false};
    std::thread second([&] {
        int w = 0;
        if (!cache.fetch("j", true, w)) {  // the reservation was given up: build it now
            built = true;
            cache.store("j", 9);
        }
    });
    // Gives up the reservation without a value. If the second thread has not asked yet, it simply
    // reserves the key itself, so it builds in either order.
    cache.invalidate("j");
    // The join comes before the checks, so the value 9 is certain to be stored when they run.
    second.join();
    EXPECT_TRUE(built.load());
    EXPECT_TRUE(cache.fetch("j", false, v));
    EXPECT_EQ(v, 9);
    cache.erase("j");
    // Asked with false, so the miss makes no reservation, and the next line counts only "k".
    EXPECT_FALSE(cache.fetch("j", false, v));
    EXPECT_EQ(cache.size(), 1u);
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
