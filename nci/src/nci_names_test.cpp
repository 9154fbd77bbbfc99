// Request handles, the client's and the server's forms of names, and the counted
// handles: text tables, with the library platform on the in-process double where a
// handle takes its MIS from it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "nci/NcApi.h"
#include "nci/rcptr.h"
#include "nci_double.h"

namespace {

using ncitest::du;
using ncitest::str;

std::string pid() {
    return std::to_string(static_cast<long>(getpid()));
}

std::string what_of(const DataUnit& handle) {
    try {
        NCParsedReqHandle p(handle);
    } catch (const NCException& e) {
        return e.what();
    }
    return "";
}

TEST(NciHandles, WrittenWithASharedCounterFromOne) {
    ncitest::DoubleWorld w;
    // No handle has been built yet in this program.
    ASSERT_EQ(NCReqHandle::req_counter, 1);
    EXPECT_EQ(str(NCReqHandle("t", "host1", 12, nullptr, 0).get_req_handle()),
              "1++12+t+host1+0+" + pid());
    EXPECT_EQ(str(NCReqHandle("t", "host1", 12, "", 7).get_req_handle()),
              "2++12+t+host1+7+" + pid());
    // No MIS: the library platform's, cut out of /systemId=name:"sys".
    EXPECT_EQ(str(NCReqHandle("t", nullptr, 0, "tag", 0).get_req_handle()),
              "3+tag+0+t+sys+0+" + pid());
    EXPECT_EQ(str(NCReqHandle("t", "", 4294967295UL, "x", 0).get_req_handle()),
              "4+x+4294967295+t+sys+0+" + pid());
    // A "+" in the tag or the template would shift every later field.
    for (const char* tag : {"a+b", "+", "b+"})
        EXPECT_THROW(NCReqHandle("t", "h", 1, tag, 0), NCException) << tag;
    EXPECT_THROW(NCReqHandle("t+u", "h", 1, "", 0), NCException);
    std::string huge(70000, 'a');
    EXPECT_THROW(NCReqHandle(huge.c_str(), "h", 1, "", 0), NCException);
    // The platform's name is read by position: a ":" among its last two characters or
    // none at all is a corrupt name, not a negative length.
    for (const char* bad : {"/systemId=name", "/systemId=name:", "/systemId=name:\"", "x"}) {
        w.p.body()->platform_objname = DataUnit(bad);
        nci_error_reason = DataUnit();
        try {
            NCReqHandle h("t", nullptr, 0, "", 0);
            ADD_FAILURE() << bad;
        } catch (const NCException& e) {
            EXPECT_EQ(std::string(e.what()), std::string("NCException : Corrupt mis_fdn ") + bad + ".");
            EXPECT_EQ(str(nci_error_reason), std::string("Corrupt mis_fdn ") + bad + ".");
        }
    }
    w.p.body()->platform_objname = DataUnit("/systemId=name:\"\"");
    EXPECT_EQ(str(NCReqHandle("t", nullptr, 0, "", 0).get_req_handle()).substr(1), "++0+t++0+" + pid());
}

TEST(NciHandles, ReadBack) {
    struct Case {
        const char* handle;
        const char* error;  // "" when it parses
        unsigned long topo = 0, invoke = 0;
        const char* templ = "";
        const char* mis = "";
        const char* tag = "";
    } cases[] = {
        {"1++12+t+host1+0+4711", "", 12, 0, "t", "host1", ""},
        {"3+x+7+t+host1+0+99", "", 7, 0, "t", "host1", "x"},
        {"5+tag+0x1Fl+tmpl+/systemId=name:\"a\"+42+1", "", 31, 42, "tmpl", "/systemId=name:\"a\"", "tag"},
        {"5+tag++tmpl+m+0x10+", "", 0, 16, "tmpl", "m", "tag"},
        // The invoke id must be followed by "+".
        {"1+a+12+t+host1+0", "Invalid request handle was passed to parse\n"},
        {"", "Invalid request handle was passed to parse\n"},
        {"no separators", "Invalid request handle was passed to parse\n"},
        // An empty field 5: whatever follows is refused, and nothing past the end is read.
        {"1+a+12+t+host1++4711+", "Fatal request handle parse error. This is a possible class-library bug!"},
        {"1+a+12+t+host1++4711", "Invalid request handle was passed to parse\n"},
        {"1+a+12+t+host1++", "Invalid request handle was passed to parse\n"},
        {"++++++", "Invalid request handle was passed to parse\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.handle);
        DataUnit h = du(k.handle);
        if (*k.error) {
            EXPECT_EQ(what_of(h), std::string("NCException : ") + k.error);
            continue;
        }
        NCParsedReqHandle p(h);
        EXPECT_EQ(p.get_topo_id(), k.topo);
        EXPECT_EQ(p.get_invoke_id(), k.invoke);
        EXPECT_EQ(p.get_template_name(), k.templ);
        EXPECT_EQ(p.get_mis_name(), k.mis);
        EXPECT_EQ(p.get_tag(), k.tag);
    }
}

TEST(NciHandles, ParseHandleFunction) {
    DataUnit templ = du("before"), topo = du("before");
    nci_error_reason = DataUnit();
    EXPECT_TRUE(nci_parse_handle(du("3+x+7+t+host1+0+99"), templ, topo));
    EXPECT_EQ(str(templ), "t");
    EXPECT_EQ(str(topo), "7");
    EXPECT_EQ(str(nci_error_reason), "");

    templ = du("kept");
    topo = du("kept");
    EXPECT_FALSE(nci_parse_handle(DataUnit(), templ, topo));
    EXPECT_EQ(str(nci_error_reason), "Invalid request handle.");
    EXPECT_FALSE(nci_parse_handle(du("1+a+12+t+host1+0"), templ, topo));
    EXPECT_EQ(str(nci_error_reason), "NCException : Invalid request handle was passed to parse\n");
    EXPECT_EQ(str(templ), "kept");
    EXPECT_EQ(str(topo), "kept");
}

TEST(NciNames, Hierarchies) {
    struct Case {
        const char* name;
        const char* hierarchy;
        const char* stripped;
    } cases[] = {
        {"/systemId=name:\"a\"/subsystemId=\"VX-ZUZ\"/x=1", "", "/systemId=name:\"a\"/subsystemId=\"VX-ZUZ\"/x=1"},
        {"", "", ""},
        {"/A/serverTableType=1/B/S/R", "/A/serverTableType=1", "/B/S/R"},
        {"/A/T1serverTableType/B/T2serverTableType/C/S/R", "/A/T1serverTableType/B/T2serverTableType",
         "/C/S/R"},
        {"1++0+t+/A/serverTableType=1/B+0+9", "/A/serverTableType=1", "1++0+t+/B+0+9"},
        // Malformed: the walk ends when it runs out of "/".
        {"serverTableType", "", "serverTableType"},
        {"/serverTableType", "/serverTableType", ""},
        {"/A/serverTableType", "/A/serverTableType", ""},
        {"x/serverTableType/", "/serverTableType/", "x"},
        {"serverTableType/////", "/////", "serverTableType"},
        {"///serverTableType", "///serverTableType", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DataUnit n = du(k.name);
        DataUnit h = get_conn_hierarchy(n);
        EXPECT_EQ(str(h), k.hierarchy);
        if (!*k.hierarchy) {
            EXPECT_EQ(h.size(), 0u);
        }
        EXPECT_EQ(str(strip_nc_obj(n)), k.stripped);
        EXPECT_EQ(str(n), k.name);
    }
}

TEST(NciNames, ClientFormOfAHandle) {
    const char* src = "/A/serverTableType=1/systemId=name:\"b\"/subsystemId=\"VX-ZUZ\"/m=1";
    struct Case {
        const char* source;
        const char* handle;
        const char* client;
    } cases[] = {
        // No hierarchy in the source: the handle as it is.
        {"/systemId=name:\"b\"/subsystemId=\"VX-ZUZ\"", "1++0+t+/systemId=name:\"b\"+0+9",
         "1++0+t+/systemId=name:\"b\"+0+9"},
        {src, "1++0+t+/systemId=name:\"b\"+0+9",
         "1++0+t+/A/serverTableType=1/systemId=name:\"b\"+0+9"},
        // A "/" in the tag or the template does not move the splice.
        {src, "1+a/b+0+t/u+/systemId=name:\"b\"+0+9",
         "1+a/b+0+t/u+/A/serverTableType=1/systemId=name:\"b\"+0+9"},
        {src, "1+/+0+/+/systemId=name:\"b\"+0+9", "1+/+0+/+/A/serverTableType=1/systemId=name:\"b\"+0+9"},
        // A MIS given by name, a short handle, a source without a subsystem: as it is.
        {src, "1++0+t+b+0+9", "1++0+t+b+0+9"},
        {src, "1++0+t+/x", "1++0+t+/x"},
        {"/A/serverTableType=1/B", "1++0+t+/B+0+9", "1++0+t+/B+0+9"},
        {"/subsystemId=1/serverTableType", "1++0+t+/B+0+9", "1++0+t+/B+0+9"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.source) + " " + k.handle);
        DataUnit s = du(k.source), h = du(k.handle);
        EXPECT_EQ(str(set_req_hndl_str(s, h)), k.client);
    }
}

struct Body : RCObject {
    explicit Body(int* d) : deaths(d) {}
    ~Body() override { ++*deaths; }
    int* deaths;
};

TEST(NciCounted, Lifecycle) {
    int deaths = 0;
    {
        RCPtr<Body> a(new Body(&deaths));
        EXPECT_EQ(a->ref_count(), 1);
        {
            RCPtr<Body> b(a);
            EXPECT_EQ(a->ref_count(), 2);
            EXPECT_TRUE(a == b);
            b = a;  // the same body: nothing changes
            a = a;
            EXPECT_EQ(a->ref_count(), 2);
        }
        EXPECT_EQ(a->ref_count(), 1);
        // A reference handed out and adopted leaves the count where it was.
        void* r = a->ref();
        EXPECT_EQ(a->ref_count(), 2);
        { RCPtr<Body> adopted(r); }
        EXPECT_EQ(a->ref_count(), 1);
        // Assigning the empty handle releases the last reference.
        a = RCPtr<Body>();
        EXPECT_EQ(deaths, 1);
        EXPECT_TRUE(!a);
        EXPECT_EQ(static_cast<void*>(a), nullptr);
    }
    EXPECT_EQ(deaths, 1);
    {
        RCPtr<Body> x(new Body(&deaths)), y(new Body(&deaths));
        x = y;
        EXPECT_EQ(deaths, 2);
        EXPECT_EQ(y->ref_count(), 2);
        EXPECT_TRUE(x != RCPtr<Body>());
    }
    EXPECT_EQ(deaths, 3);
    RCPtr<Body> empty;
    EXPECT_TRUE(empty == RCPtr<Body>());
    try {
        empty->ref_count();
        ADD_FAILURE();
    } catch (const NullPointerException& e) {
        EXPECT_STREQ(e.what(),
                     "NullPointerException : Null pointer is being accessed for a reference "
                     "counted object\n");
    }
}

TEST(NciNames, ObjectInstanceSets) {
    ncitest::DoubleWorld w;
    Asn1Value set;
    DUArray none;
    fdnSet2oiSet(none, set);
    EXPECT_TRUE(set.tag() == TAG_SET);
    EXPECT_EQ(set.num_comps(), 0u);
    // A name the API cannot read: its error passes through, not caught as the library's.
    DUArray bad(1);
    bad[0] = du("/no such attribute=1");
    bool api_error = false;
    try {
        fdnSet2oiSet(bad, set);
    } catch (ExceptionType* e) {
        api_error = true;
        delete e;
    }
    EXPECT_TRUE(api_error);
    EXPECT_EQ(set.num_comps(), 0u);
}

}  // namespace
