// Running requests, their containers and runtime entries, from values of the
// nerve-center module VX-NC-ASN1 (request lists, statuses, runtime information) and of
// a small module of runtime entries in both forms.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hi_d3_fixture.h"
#include "nci/NcApi.h"
#include "nci/NcAsyncReq.h"
#include "nci/NcMosi.h"
#include "pmi/Scheduler.h"

namespace {

// Drives running-request handles, their container and the asynchronous start with ASN.1 values
// written as text, and checks counts, callback order, object identity and error texts. Raw handle
// bytes become hex strings, those go into value notation, and the notation is read against
// syntaxes loaded once for the program. The callbacks record what they receive in file-level
// vectors, which the fixture empties before each test. Several tests build on the state their
// earlier steps left behind, so the order of steps inside a test matters.
const char kEntries[] = R"(
NciMosiEntries DEFINITIONS IMPLICIT TAGS ::= BEGIN
Entry ::= CHOICE {
    attributeValueList [0] SEQUENCE { attribute GraphicString,
                                      values SEQUENCE OF SEQUENCE OF GraphicString },
    variableValueList [1] SEQUENCE { name GraphicString, type GraphicString,
                                     values SEQUENCE OF GraphicString } }
BadEntry ::= CHOICE {
    attributeValueList [0] SEQUENCE { attribute GraphicString,
                                      values SEQUENCE OF SEQUENCE OF GraphicString,
                                      extra INTEGER },
    variableValueList [1] SEQUENCE { name GraphicString, values SEQUENCE OF GraphicString } }
Info ::= SEQUENCE { handle OCTET STRING, stateId INTEGER, severity INTEGER,
                    entries SEQUENCE { a Entry, b INTEGER, c Entry, d Entry } }
BadInfo ::= SEQUENCE { handle OCTET STRING, stateId INTEGER, severity INTEGER,
                       entries SEQUENCE { a BadEntry, c BadEntry } }
END
)";

// Takes the length from the unit rather than from a terminating zero, so zero bytes stay in the
// text and an empty result means a unit of no bytes.
std::string str(const DataUnit& d) {
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                       d.size());
}

// Writes bytes in the notation of an OCTET STRING value: "1+" becomes '312B'H.
std::string hex(const std::string& s) {
    static const char* digits = "0123456789ABCDEF";
    std::string out = "'";
    // The loop variable is unsigned because a byte above 127 read as a negative char would index
    // outside the digit table.
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + "'H";
}

// The type is given as "Module.Type". The static initializer loads the modules on the first call,
// before the syntax is looked up. Notation that does not fit the type shows up as a Morf without
// value, which is why callers check has_value.
Morf value(const char* type, const std::string& notation) {
    static bool loaded = [] {
        d3test::install();
        std::ifstream f(VX_NC_ASN1_MODULE);
        std::stringstream ss;
        ss << f.rdbuf();
        std::string nc = ss.str(), err;
        asn1_parse_modules(nc.c_str(), nc.size(), d3test::add_module, nullptr, err);
        // The size less one leaves out the array's terminating zero, which is not part of the
        // module text.
        asn1_parse_modules(kEntries, sizeof kEntries - 1, d3test::add_module, nullptr, err);
        return true;
    }();
    (void)loaded;
    Syntax sy = d3test::syntax(type);
    return Morf(new D3MorfData(sy, DataUnit(notation.c_str())));
}

// {handle, success, text} statuses of the nerve-center module.
MorfArray statuses(const std::vector<std::pair<std::string, bool>>& items) {
    // One successful item with handle "A" gives {{handle '41'H, success TRUE, text "why"}}; the
    // fixed text is what a failure reason is later compared with.
    std::string n = "{";
    for (size_t i = 0; i < items.size(); ++i)
        n += std::string(i ? ", " : "") + "{handle " + hex(items[i].first) + ", success " +
             (items[i].second ? "TRUE" : "FALSE") + ", text \"why\"}";
    n += "}";
    Morf list = value("VX-NC-ASN1.RequestStatusList", n);
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns one.
    EXPECT_TRUE(list.has_value()) << n;
    return list.split_array();
}

// A snapshot taken during the callback: a request's reason can change later, as it does when the
// request is deleted.
struct Seen {
    std::string handle;  // "(null)" for no request
    int reason;
};
std::vector<Seen> seen;
// Holding the handles keeps the reported requests alive after the container call returns, so their
// identity can still be compared.
std::vector<NC_Mosi> kept;
std::vector<std::string> failed;

void on_request(void*, void* arg) {
    NC_Mosi m(arg);  // adopts this call's reference
    // With a null argument m is an empty handle, whose reason reads NC_CB_NONE; the placeholder
    // text keeps such a call visible in the record.
    seen.push_back({arg ? str(m.get_req_handle()) : "(null)", m.cb_reason()});
    if (arg) kept.push_back(m);
}

void on_failed(void*, void* arg) {
    Morf status(arg, 0);
    // Component 0 of a status is the handle, so the record names the request that failed.
    failed.push_back(str(status.split_array()[0].get_str(0)));
}

// The records are file-level and would otherwise carry over from one test to the next; clearing
// kept also drops the references it holds.
struct MosiTest : ::testing::Test {
    void SetUp() override {
        seen.clear();
        kept.clear();
        failed.clear();
    }
};

// Requests taken from a plain handle list have no runtime information yet, so state id and
// severity read -1, while the reason already says included.
TEST_F(MosiTest, ContainerFromTheRequestList) {
    Morf list = value("VX-NC-ASN1.RequestHandleSet", "{" + hex("1++1+t+m+0+9") + ", " +
                                                          hex("2++1+t+m+0+9") + ", " +
                                                          hex("3++1+t+m+0+9") + "}");
    ASSERT_TRUE(list.has_value());
    NC_MosiContainer c(list, DataUnit("/systemId=name:\"m\"/subsystemId=\"VX-ZUZ\"/x=1"));
    ASSERT_FALSE(!c);
    EXPECT_EQ(c.num_nc_requests(), 3);
    for (const char* h : {"1++1+t+m+0+9", "2++1+t+m+0+9", "3++1+t+m+0+9"}) {
        NC_Mosi m = c.find(h);
        ASSERT_FALSE(!m) << h;
        EXPECT_EQ(m.state_id(), -1);
        EXPECT_EQ(m.severity(), -1);
        EXPECT_EQ(m.cb_reason(), NC_CB_INCLUDED);
    }
    // Exact bytes only.
    EXPECT_TRUE(!c.find("1++1+T+m+0+9"));
    // A null name is answered with an empty handle rather than a failure.
    EXPECT_TRUE(!c.find(nullptr));
    // The caller owns the iterator. It must be advanced by a call before key and value are read,
    // as the loop does.
    std::unique_ptr<NC_MosiContainerIterator> it(c.get_mosi_container_iterator());
    int n = 0;
    while ((*it)()) {
        EXPECT_EQ(str(it->key()), str(it->value().get_req_handle()));
        ++n;
    }
    EXPECT_EQ(n, 3);

    // A list without value: an empty container; init fills only an empty handle.
    Morf none;
    NC_MosiContainer e;
    EXPECT_EQ(e.num_nc_requests(), 0);
    // The delete would free the iterator if the call returned one; the expected throw happens
    // before it runs.
    EXPECT_THROW(delete e.get_mosi_container_iterator(), NCException);
    e.init(list);
    EXPECT_EQ(e.num_nc_requests(), 3);
    // A second init, here with a list without value, leaves the three requests in place.
    e.init(none);
    EXPECT_EQ(e.num_nc_requests(), 3);
}

TEST_F(MosiTest, CreationAndDeletionStatuses) {
    NC_MosiContainer c;
    Callback cb(&on_request, nullptr), fcb(&on_failed, nullptr);
    c.add_callback(cb, nullptr);  // no body yet: ignored
    MorfArray first = statuses({{"1++0+t+m+0+9", true}});
    DataUnit mgr("/systemId=name:\"m\"/subsystemId=\"VX-ZUZ\"/x=1");
    c.add_nc_requests(first, mgr);
    EXPECT_EQ(c.num_nc_requests(), 1);
    // The request was stored but nothing was reported, because the registration made before the
    // container had a body left no trace.
    EXPECT_TRUE(seen.empty());

    c.add_callback(cb, nullptr);
    // The same function with other userdata is a registration of its own, which can later be
    // removed without touching the first.
    c.add_callback(cb, reinterpret_cast<void*>(1));  // twice: runs twice
    c.add_request_creation_failed_callback(fcb);
    // One new request, one failed creation and one handle that is stored already.
    MorfArray mixed = statuses({{"2++0+t+m+0+9", true}, {"3++0+t+m+0+9", false},
                                {"1++0+t+m+0+9", true}});
    NC_Mosi before = c.find("1++0+t+m+0+9");
    c.add_nc_requests(mixed, mgr);
    EXPECT_EQ(c.num_nc_requests(), 2);
    EXPECT_EQ(failed, std::vector<std::string>{"3++0+t+m+0+9"});
    // Two successful statuses times two registrations give four calls, grouped by status; the
    // failed creation went to the failure callback alone.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].handle, "2++0+t+m+0+9");
    EXPECT_EQ(seen[1].handle, "2++0+t+m+0+9");
    EXPECT_EQ(seen[2].handle, "1++0+t+m+0+9");
    // A duplicate keeps the stored request; the callbacks got the new one.
    EXPECT_TRUE(c.find("1++0+t+m+0+9").impl() == before.impl());
    // No call so far had a null argument, so kept and seen share their indexes, and kept[2] is the
    // request reported for the duplicate.
    EXPECT_FALSE(kept[2].impl() == before.impl());

    seen.clear();
    // One registration remains, so a reported deletion now gives one call instead of two.
    c.rm_callback(cb, reinterpret_cast<void*>(1));
    MorfArray gone = statuses({{"2++0+t+m+0+9", true}, {"1++0+t+m+0+9", false},
                               {"7++0+t+m+0+9", true}});
    // This handle keeps the request alive after the container lets go of it, so its reason and
    // handle can still be read below.
    NC_Mosi held = c.find("2++0+t+m+0+9");
    c.delete_nc_requests(gone, mgr);
    EXPECT_EQ(c.num_nc_requests(), 1);
    // The calls come from the deleted 2 and the unknown 7. The refused deletion of 1 runs no
    // callback and leaves that request stored, hence the count of one.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].handle, "2++0+t+m+0+9");
    EXPECT_EQ(seen[0].reason, NC_CB_EXCLUDED);
    // An unknown deletion still runs the callbacks, with null.
    EXPECT_EQ(seen[1].handle, "(null)");
    EXPECT_EQ(held.cb_reason(), NC_CB_EXCLUDED);
    EXPECT_EQ(str(held.get_req_handle()), "2++0+t+m+0+9");
    c.remove_request_creation_failed_callback(fcb);
    c.rm_callbacks();
}

TEST_F(MosiTest, RuntimeInformation) {
    NC_Mosi m(DataUnit("1++0+t+m+0+9"));
    // The server's own runtime information: no entry list.
    Morf real = value("VX-NC-ASN1.RuntimeInfo",
                      "{handle " + hex("1++0+t+m+0+9") + ", stateId 2, running FALSE, polls 5}");
    // The fourth component of this type is a number and not a list, so the update sets the values
    // and keeps no entries.
    m.impl()->update(real);
    EXPECT_EQ(m.state_id(), 2);
    EXPECT_EQ(m.severity(), 0);
    EXPECT_EQ(m.impl()->num_infos(), 0u);

    Morf info = value("NciMosiEntries.Info",
                      "{handle '00'H, stateId 4, severity 7, entries {"
                      "a attributeValueList : {attribute \"load\", values {{\"nosuchsyntax\", \"x\"}}},"
                      " b 5,"
                      " c variableValueList : {name \"$v\", type \"INTEGER\", values {\"12\", \"13\"}},"
                      " d variableValueList : {name \"$w\", type \"T\", values {}}}}");
    ASSERT_TRUE(info.has_value());
    testing::internal::CaptureStderr();
    m.impl()->update(info);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.state_id(), 4);
    EXPECT_EQ(m.severity(), 7);
    std::unique_ptr<NC_MosiInfoIterator> it(m.get_mosi_info_iterator());
    std::vector<std::vector<std::string>> entries;
    while ((*it)()) entries.push_back({str(it->key().name()), str(it->key().type()), str(it->key().value())});
    // Four components but three entries: b is a plain integer and is passed over.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0][0], "load");
    EXPECT_EQ(entries[0][1], "UNKNOWN");
    EXPECT_NE(entries[0][2], "");
    // Of the values "12" and "13" the first is kept; an entry with no values, like $w, gets an
    // empty text.
    EXPECT_EQ(entries[1], (std::vector<std::string>{"$v", "INTEGER", "12"}));
    EXPECT_EQ(entries[2], (std::vector<std::string>{"$w", "T", ""}));

    // Wrong counts: the entries stay, with empty texts.
    Morf wrong = value("NciMosiEntries.BadInfo",
                       "{handle '00'H, stateId 5, severity 1, entries {"
                       "a attributeValueList : {attribute \"load\", values {}, extra 1},"
                       " c variableValueList : {name \"$v\", values {\"12\"}}}}");
    // BadInfo gives the first form three components instead of two and the second form two instead
    // of three.
    ASSERT_TRUE(wrong.has_value());
    m.impl()->update(wrong);
    it.reset(m.get_mosi_info_iterator());
    int n = 0;
    while ((*it)()) {
        EXPECT_EQ(str(it->key().name()), "");
        EXPECT_EQ(str(it->key().value()), "");
        ++n;
    }
    EXPECT_EQ(n, 2);

    // Three components: the line on standard error, nothing kept, the values stay.
    Morf three = value("VX-NC-ASN1.RequestStatus", "{handle '41'H, success TRUE, text \"x\"}");
    testing::internal::CaptureStderr();
    try {
        m.impl()->update(three);
        ADD_FAILURE();
    } catch (const NCException& e) {
        EXPECT_STREQ(e.what(), "NCException : Invalid request runtime info passed for mosi update\n");
    }
    std::string err = testing::internal::GetCapturedStderr();
    // rfind limited to position 0 tests for a prefix; the rest of the line is left open.
    EXPECT_EQ(err.rfind("Size = 3 : ", 0), 0u) << err;
    // The failed update dropped the two entries of the update before it, while the state id 5 from
    // that update remains.
    EXPECT_EQ(m.impl()->num_infos(), 0u);
    EXPECT_EQ(m.state_id(), 5);

    Morf empty;
    EXPECT_THROW(m.impl()->update(empty), NCException);
    EXPECT_THROW(NC_MosiImpl::create(empty), NCException);
    EXPECT_THROW(NC_MosiImpl::create(DataUnit()), NCException);
    RCPtr<NC_MosiImpl> decoded = NC_MosiImpl::create(info);

    // The state id comes from the value, but the handle reads back as no bytes at all although the
    // value carries the single byte '00'H.
    EXPECT_EQ(decoded->state_id(), 4);
    EXPECT_EQ(str(decoded->get_req_handle()), "");
}

// An empty handle answers reads with defaults and ignores a set reason, but refuses iteration and
// refresh with an exception.
TEST_F(MosiTest, EmptyHandles) {
    NC_Mosi m;
    EXPECT_EQ(m.severity(), -1);
    EXPECT_EQ(m.state_id(), -1);
    EXPECT_EQ(m.get_req_handle().size(), 0u);
    EXPECT_EQ(m.ref(), nullptr);
    EXPECT_EQ(m.cb_reason(), NC_CB_NONE);
    m.set_cb_reason(NC_CB_INCLUDED);
    try {
        delete m.get_mosi_info_iterator();
        ADD_FAILURE();
    } catch (const NCException& e) {
        EXPECT_STREQ(e.what(), "NCException : Mosi not initialized\n");
    }
    try {
        m.refresh();
        ADD_FAILURE();
    } catch (const NCException& e) {
        EXPECT_STREQ(e.what(), "NCException : Mosi not initialized\n");
    }
    NC_MosiInfo a, b;
    EXPECT_EQ(a.name().size(), 0u);
    a = b;
}

// A container reports what it adds to the asynchronous start whose invoke id the handle
// carries, and hands each failed status, as a value of the module, to that start's
// failure callback: the start takes its own handles and nothing else, and nothing leaves
// the container.
TEST_F(MosiTest, CreationReportsReachTheirStart) {
    NCTopoInfoList l;
    // Three entries for the same MIS name end up in one part, which the size check below relies
    // on.
    for (int i = 0; i < 3; ++i) l.add_topo_info(0, DataUnit("m"));
    // 4242 is the invoke id, the field before the last in a handle, by which a report finds its
    // start.
    auto* rec = new NCAsyncReqData("t", 4242, nullptr, Callback(), l);
    rec->waiter = Waiter(rec, Callback(&NCAsyncReq::completed, rec), 0);
    NCAsyncReqMonitor::store(rec);
    rec->worker = new NCAsyncReq(rec);
    ASSERT_EQ(rec->worker->parts.size(), 1u);
    // A reference into the record: it must not be used once the completed record has gone.
    NCAsyncReqByMis& part = *rec->worker->parts[0];
    // The handles are copied out as text because the last reports need them after the part is
    // gone.
    std::vector<std::string> mine;
    {
        IteratorPtr<NCAsyncResByMis::Iterator> it(part.results().create_iterator());
        while ((*it)()) mine.push_back(str(it->key().first));
    }
    ASSERT_EQ(mine.size(), 3u);
    for (size_t i = 0; i < 3; ++i) rec->waiter.inc();  // as if the three were sent
    part.holds_mis_count = false;
    part.requests_counted = 3;

    Callback failed_cb = part.failed_cb;  // the part goes with its start
    NC_MosiContainer c;
    const DataUnit mgr("/systemId=name:\"m\"/subsystemId=\"VX-ZUZ\"/x=1");
    // This success reaches the start with no callback registered on the container.
    MorfArray first = statuses({{mine[0], true}});
    c.add_nc_requests(first, mgr);
    c.add_request_creation_failed_callback(failed_cb);
    // Another start's handle, a malformed one, this start's failure, and a foreign
    // handle carrying this start's invoke id.
    const std::string other = "9++0+t+m+4243+1", foreign = "9++0+t+elsewhere+4242+1";
    MorfArray mixed = statuses({{other, false}, {"x", false}, {mine[1], false}, {foreign, false},
                                {mine[2], true}});
    c.add_nc_requests(mixed, mgr);
    std::vector<int> status;
    for (const std::string& h : mine) {
        // Starting from the no-outcome value makes a look-up that wrote nothing show in the
        // comparison.
        NCAsyncReqStatus st = NC_ASYNC_REQ_NO_OUTCOME;
        EXPECT_TRUE(part.results().get_request_status(DataUnit(h.c_str()), st));
        status.push_back(st);
    }
    EXPECT_EQ(status, (std::vector<int>{2, 3, 2}));
    NCAsyncResDatum d;
    ASSERT_TRUE(part.results().get_res_datum(DataUnit(mine[1].c_str()), d));
    EXPECT_EQ(d.get_error_reason(), "why");
    // Three tokens were taken and three outcomes of this start arrived; the other three reports
    // took none.
    EXPECT_EQ(rec->waiter.body()->tokens, 0u);
    // Completed: the record goes at the next pass, and a report after it finds nothing.
    for (int i = 0; i < 4; ++i) dispatch_recursive(0);
    EXPECT_EQ(NCAsyncReqMonitor::fetch(4242), nullptr);
    // failed_cb is still registered while the record is gone, so this covers a late success and a
    // late failure alike.
    MorfArray late = statuses({{mine[0], true}, {mine[1], false}});
    c.add_nc_requests(late, mgr);
    c.remove_request_creation_failed_callback(failed_cb);
}

}  // namespace
