// Batch deletion of running requests with the manager look-up and the action replaced:
// grouping by MIS and template, the order within a group, handles sent in the server's
// form, and the failures that stop a batch before anything is sent.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "nci/NcApi.h"
#include "nci/NcReqDeletor.h"
#include "nci_double.h"

namespace {

using namespace ncitest;

// A hierarchical name whose client and server spellings differ, so a handle that carries it shows
// whether the conversion took place.
const std::string kHier = "/systemId=name:\"top\"/serverTableType=1/systemId=name:\"sub\"";

// One inner vector per action sent, in call order, with the handles as text. The list outlives a
// single test, so SetUp clears it.
std::vector<std::vector<std::string>>& sent() {
    static std::vector<std::vector<std::string>> s;
    return s;
}
std::vector<std::string>& looked_up() {
    static std::vector<std::string> s;
    return s;
}

// Stands in for the manager look-up. The handle is recorded before either throw, so a failed
// look-up is listed too. Template "nomgr" throws an NCException by value, and MIS "/bad" throws a
// NoSuchX by pointer, so the caller meets both ways of throwing.
NC_Alarm fake_find(const DataUnit& handle) {
    looked_up().push_back(str(handle));
    NCParsedReqHandle p(handle);
    if (p.get_template_name() == "nomgr")
        throw NCException("Could not find the relevant minigerImplementation object");
    if (p.get_mis_name() == "/bad")
        throw new NoSuchX("No such object %s", p.get_mis_name().c_str());
    return NC_Alarm();
}

// Unpacks the action argument, which must be a construct of octet strings with one handle each.
// The ASSERT macros return early, so an argument that can't be decoded adds no entry to sent().
void fake_send(NC_Alarm&, const Asn1Value& arg) {
    Asn1ValueArray comps;
    ASSERT_TRUE(arg.get_components(comps));
    std::vector<std::string> hs;
    for (unsigned long i = 0; i < comps.size; ++i) {
        EXPECT_TRUE(comps[i].tag() == TAG_OCTSTR);
        DataUnit d;
        ASSERT_TRUE(comps[i].decode_octets(d));
        hs.push_back(str(d));
    }
    sent().push_back(hs);
}

struct DeletorTest : ::testing::Test {
    DoubleWorld w;
    void SetUp() override {
        // The replaced functions, the two record lists and nci_error_reason all live outside the
        // fixture, so they are set anew before each test.
        NCReqDeletor::set_io(&fake_find, &fake_send);
        sent().clear();
        looked_up().clear();
        nci_error_reason = DataUnit();
    }
    void TearDown() override { NCReqDeletor::set_io(nullptr, nullptr); }
    static std::string h(const std::string& mis, const char* templ, unsigned long topo) {
        return str(NCReqHandle(templ, mis.c_str(), topo, "", 0).get_req_handle());
    }
    static DUArray arr(const std::vector<std::string>& v) {
        DUArray a(v.size());
        for (size_t i = 0; i < v.size(); ++i) a[i] = du(v[i]);
        return a;
    }
};

// Seven handles fall into four groups: (m1,t) has 0, 3 and 6, (m1,u) has 2, (m2,t) has 1 and 5,
// and the hierarchy MIS has 4. Sending goes MIS by MIS, so handle 2 leaves before handle 1, while
// the look-ups follow the array, one at the first handle of each group.
TEST_F(DeletorTest, OneActionPerMisAndTemplateInArrayOrder) {
    const std::string m1 = "m1", m2 = "m2";
    std::vector<std::string> in = {h(m1, "t", 1),    h(m2, "t", 2), h(m1, "u", 3), h(m1, "t", 4),
                                   h(kHier, "t", 5), h(m2, "t", 6), h(m1, "t", 7)};
    ASSERT_EQ(nci_requests_delete(arr(in)), 1);
    const std::string srv5 = str(strip_nc_obj(du(in[4])));
    // If both forms were equal, the check on the last group would pass without any conversion.
    ASSERT_NE(srv5, in[4]);
    // MISes and templates in the order first named; within a group, the array's order;
    // the hierarchy MIS sent in the server's form and looked up in the client's.
    std::vector<std::vector<std::string>> want = {
        {in[0], in[3], in[6]}, {in[2]}, {in[1], in[5]}, {srv5}};
    EXPECT_EQ(sent(), want);
    EXPECT_EQ(looked_up(), (std::vector<std::string>{in[0], in[1], in[2], in[4]}));

    sent().clear();
    EXPECT_EQ(nci_requests_delete(DUArray(0)), 1);
    EXPECT_TRUE(sent().empty());
}

TEST_F(DeletorTest, BatchFailuresSendNothing) {
    // A good handle leads each case, so anything sent before the whole batch is checked would show
    // up in sent(). The duplicates stand apart, at 1 and 3, so comparing neighbours wouldn't find
    // them.
    const std::string good = h("m1", "t", 1), dup = h("m2", "t", 2);
    struct Case {
        const char* name;
        std::vector<std::string> handles;
        std::string what;
        std::string reason;  // nci_error_reason afterwards
    };
    const std::vector<Case> cases = {
        {"duplicate",
         {good, dup, h("m3", "t", 9), dup},
         "NCException : Duplicate request handle passed to be deleted: " + dup + "\n",
         "Duplicate request handle passed to be deleted: " + dup + "\n"},
        {"no manager",
         {good, h("m2", "nomgr", 3)},
         "NCException : Could not find the relevant minigerImplementation object",
         ""},
        {"malformed", {good, "not a handle"}, "NCException : Invalid requestHandle", ""},
        {"empty", {good, ""}, "NCException : Invalid requestHandle", ""},
        {"unreadable MIS", {good, h("/bad", "t", 4)}, "NCException : Invalid requestHandle", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent().clear();
        // Without this reset the text left by the duplicate case would fail the later cases, which
        // expect an empty reason.
        nci_error_reason = DataUnit();
        try {
            nci_requests_delete(arr(c.handles));
            ADD_FAILURE() << "no exception";
        } catch (const NCException& e) {
            // For "/bad" the look-up throws a NoSuchX pointer, which this handler can't catch, so
            // the case passes only if the deletion turns it into an NCException.
            EXPECT_EQ(std::string(e.what()), c.what);
        }
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(str(nci_error_reason), c.reason);
    }
}

}  // namespace
