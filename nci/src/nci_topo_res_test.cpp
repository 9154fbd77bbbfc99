// Topology-node lists and the results of an asynchronous start on the in-process
// double: sharing of the counted bodies, the three states of an element's object set,
// the local MIS name, the order of the results' iterator, and the counted reference a
// completion callback adopts or gives back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nci/NcApi.h"
#include "nci/NcAsyncRes.h"
#include "nci_double.h"

namespace {

using namespace ncitest;

struct TopoTest : ::testing::Test {
    DoubleWorld w;
    void SetUp() override { nci_error_reason = DataUnit(); }
};

// The what() text of the NCException the call raises; a note of anything else.
template <class F>
std::string raised(F call) {
    try {
        call();
    } catch (const NCException& e) {
        return e.what();
    } catch (ExceptionType* e) {
        std::string t = std::string("the API's ") + e->name();
        delete e;
        return t;
    } catch (...) {
        return "another exception";
    }
    return "nothing raised";
}

std::vector<unsigned long> ids(const NCTopoInfoList& l) {
    std::vector<unsigned long> out;
    IteratorPtr<NCListIterator<NCTopoInfoElem>> it(l.create_iterator());
    while ((*it)()) out.push_back(it->key().get_topo_id());
    return out;
}

TEST_F(TopoTest, ListCopiesShareElementsInOrder) {
    NCTopoInfoList a;
    EXPECT_EQ(a.add_topo_info(3, DataUnit("m1")), 1);
    NCTopoInfoList b = a;
    DUArray none(0);
    EXPECT_EQ(b.add_topo_info(1, none, DataUnit("m2")), 1);
    EXPECT_EQ(a.add_topo_info(3, DataUnit("m1")), 1);  // duplicates are kept
    EXPECT_EQ(ids(a), (std::vector<unsigned long>{3, 1, 3}));
    EXPECT_EQ(ids(b), ids(a));
    NCTopoInfoList c;
    c = b;
    c = c;
    EXPECT_EQ(ids(c), ids(a));
}

TEST_F(TopoTest, ObjectSetStates) {
    // none: no value (the node's set is looked up); null: ASN.1 NULL.
    enum Kind { kNone, kNull };
    struct Case {
        unsigned long id;
        std::vector<std::string> names;
        bool by_names;
        Kind kind;
    };
    const std::string o1 = std::string(DoubleWorld::kMis) + "/a=1";
    const std::vector<Case> cases = {
        {0, {}, false, kNull},
        {5, {}, false, kNone},
        {0, {}, true, kNone},  // an empty name array: looked up, whatever the id
        {9, {}, true, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        DUArray names(c.names.size());
        for (size_t i = 0; i < c.names.size(); ++i) names[i] = du(c.names[i]);
        NCTopoInfoElem e = c.by_names ? NCTopoInfoElem(c.id, names, DataUnit("m"))
                                      : NCTopoInfoElem(c.id, DataUnit("m"));
        EXPECT_EQ(e.get_topo_id(), c.id);
        EXPECT_EQ(str(e.get_mis_name()), "m");
        Asn1Value& v = e.get_oi_set();
        if (c.kind == kNone) {
            EXPECT_TRUE(!v);
            continue;
        }
        ASSERT_FALSE(!v);
        EXPECT_TRUE(v.tag() == TAG_NULL);
    }
    // Names become object instances through the API; one it cannot read raises the
    // library's exception with the API's error as its reason, and nothing is appended.
    NCTopoInfoList l;
    DUArray bad(2);
    bad[0] = du(o1);
    bad[1] = du("/no such attribute=1");
    const std::string what = raised([&] { l.add_topo_info(7, bad, DataUnit("m")); });
    EXPECT_EQ(what, "NCException : " + str(nci_error_reason));
    EXPECT_NE(str(nci_error_reason).find("X: "), std::string::npos) << str(nci_error_reason);
    EXPECT_EQ(l.entries(), 0u);
    NCTopoInfoElem d;
    EXPECT_EQ(d.get_topo_id(), 0u);
    EXPECT_TRUE(!d.get_oi_set());
    EXPECT_EQ(d.get_mis_name().size(), 0u);
}

TEST_F(TopoTest, ElementsShareTheirSetAndCompareByBody) {
    NCTopoInfoElem a(4, DataUnit("m"));
    NCTopoInfoElem b = a;
    NCTopoInfoElem again(4, DataUnit("m"));
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == again);
    Asn1Value set;
    set.encode_null(TAG_NULL);
    b.set_oi_set(set);
    EXPECT_FALSE(!a.get_oi_set());
    EXPECT_TRUE(!again.get_oi_set());
}

TEST_F(TopoTest, EmptyMisNameIsTheLocalMis) {
    struct Case {
        std::string objname;
        std::string mis;  // empty: "Corrupt mis_fdn"
    };
    const std::vector<Case> cases = {
        {DoubleWorld::kMis, "sys"},
        {"/systemId=name:\"host7\"", "host7"},
        {"/systemId=nocolon", ""},
        {"/systemId=name:", ""},  // nothing after the colon: no read past the text
        {"/systemId=name:\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.objname);
        w.p.body()->platform_objname = du(c.objname);
        nci_error_reason = DataUnit();
        NCTopoInfoList l;
        if (c.mis.empty()) {
            const std::string want = "Corrupt mis_fdn " + c.objname + ".";
            EXPECT_EQ(raised([&] { l.add_topo_info(0, DataUnit()); }), "NCException : " + want);
            EXPECT_EQ(str(nci_error_reason), want);
            EXPECT_EQ(l.entries(), 0u);
            continue;
        }
        l.add_topo_info(0, DataUnit());
        IteratorPtr<NCListIterator<NCTopoInfoElem>> it(l.create_iterator());
        ASSERT_TRUE((*it)());
        EXPECT_EQ(str(it->key().get_mis_name()), c.mis);
        EXPECT_FALSE(!const_cast<NCTopoInfoElem&>(it->key()).get_oi_set());
    }
}

// Before nci_init the library has no platform: the local MIS cannot be named, and the
// list raises the library's exception naming the call, its reason in nci_error_reason.
TEST_F(TopoTest, BeforeInitTheLocalMisIsRefusedWithAReason) {
    NCEnv::itsPlatform = Platform();
    NCTopoInfoList l;
    DUArray names(1);
    names[0] = du("/a=1");
    const std::string want =
        "NCException : nci_init() must be called before calling NCTopoInfoList::add_topo_info()";
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(form);
        nci_error_reason = DataUnit();
        EXPECT_EQ(raised([&] {
                      if (form)
                          l.add_topo_info(0, names, DataUnit());
                      else
                          l.add_topo_info(4, DataUnit());
                  }),
                  want);
        EXPECT_EQ(str(nci_error_reason), want);
    }
    EXPECT_EQ(l.entries(), 0u);
    // A MIS named outright needs no platform.
    EXPECT_EQ(l.add_topo_info(4, DataUnit("m")), 1);
    NCEnv::itsPlatform = w.p;
}

// ---------------------------------------------------------------------------
// Results

DataUnit handle(const char* mis, unsigned long topo, unsigned long invoke = 1) {
    return NCReqHandle("t", mis, topo, "", invoke).get_req_handle();
}

struct Seen {
    std::string mis;
    unsigned long topo;
    int status;
    std::string reason;
    bool operator==(const Seen& o) const {
        return mis == o.mis && topo == o.topo && status == o.status && reason == o.reason;
    }
};

std::vector<Seen> walk(void* ref) {
    std::vector<Seen> out;
    NCAsyncResIterator it(ref);
    EXPECT_EQ(it.get_req_handle().size(), 0u);
    EXPECT_EQ(it.get_req_status(), NC_ASYNC_REQ_NO_OUTCOME);
    while (++it) {
        NCParsedReqHandle p(it.get_req_handle());
        out.push_back(
            {p.get_mis_name(), p.get_topo_id(), it.get_req_status(), it.get_error_reason()});
    }
    EXPECT_FALSE(++it);  // stays exhausted
    EXPECT_FALSE(++it);
    return out;
}

TEST_F(TopoTest, ResultsIterateMisByMisAndAdoptTheReference) {
    NCAsyncRes res;
    NCAsyncResByMis* b = NCAsyncResByMis::create(DataUnit("mB"));
    NCAsyncResByMis* a = NCAsyncResByMis::create(DataUnit("mA"));
    res.add_res_by_mis(b);  // first appearance first, not by name
    res.add_res_by_mis(a);
    DataUnit b1 = handle("mB", 1), b2 = handle("mB", 2), a1 = handle("mA", 3);
    b->insert(b1, NCTopoInfoElem(1, DataUnit("mB")));
    b->insert(b2, NCTopoInfoElem(2, DataUnit("mB")));
    a->insert(a1, NCTopoInfoElem(3, DataUnit("mA")));
    b->insert(b1, NCTopoInfoElem(9, DataUnit("mB")));  // a second insert keeps the first
    res.set_request_status(b1, NC_ASYNC_REQ_CREATED, "ignored");
    res.set_request_status(a1, NC_ASYNC_REQ_FAILED, "why");
    NCAsyncRes copy = res;  // copies share: a change through one is seen by the other
    copy.set_request_status(b2, NC_ASYNC_REQ_FAILED, "other");
    NCTopoInfoElem e;
    NCAsyncResDatum d;
    ASSERT_TRUE(b->get_res_datum(b1, d));
    EXPECT_EQ(d.get_topo_info().get_topo_id(), 1u);

    void* ref = res.ref();
    EXPECT_EQ(res.impl()->count, 3);
    std::vector<Seen> want = {{"mB", 1, 2, ""}, {"mB", 2, 3, "other"}, {"mA", 3, 3, "why"}};
    EXPECT_EQ(walk(ref), want);
    EXPECT_EQ(res.impl()->count, 2);  // the iterator gave the reference back
    NCAsyncRes::release(copy.ref());
    NCAsyncRes::release(nullptr);
    EXPECT_EQ(res.impl()->count, 2);
}

TEST_F(TopoTest, ResultsWithoutMisesAndUnknownHandles) {
    NCAsyncRes res;
    EXPECT_TRUE(walk(res.ref()).empty());
    NCAsyncResByMisIterator none(nullptr);
    EXPECT_EQ(none(), nullptr);

    NCAsyncResByMis* m = NCAsyncResByMis::create(DataUnit("m"));
    res.add_res_by_mis(m);
    DataUnit absent = handle("m", 5), other = handle("x", 5);
    NCAsyncReqStatus s = NC_ASYNC_REQ_CREATED;
    EXPECT_FALSE(m->get_request_status(absent, s));
    EXPECT_EQ(s, NC_ASYNC_REQ_CREATED);
    const std::vector<std::pair<DataUnit, std::string>> cases = {
        {absent, "NCException : Setting the status of a non-existent request handle" + str(absent)},
        {other, "NCException : No such request launch (" + str(other) + ") was made"},
    };
    for (const auto& [h, want] : cases) {
        try {
            res.set_request_status(h, NC_ASYNC_REQ_CREATED, "");
            ADD_FAILURE() << "no exception for " << str(h);
        } catch (const NCException& e) {
            EXPECT_EQ(std::string(e.what()), want);
        }
    }
}

TEST_F(TopoTest, HierarchyMisMatchesInServerForm) {
    const std::string client = "/systemId=name:\"top\"/serverTableType=1/systemId=name:\"sub\"";
    NCAsyncRes res;
    NCAsyncResByMis* m = NCAsyncResByMis::create(du(client));
    res.add_res_by_mis(m);
    // The start makes its handles with the server's form of the MIS...
    DataUnit server_handle = handle(str(strip_nc_obj(du(client))).c_str(), 4);
    m->insert(server_handle, NCTopoInfoElem(4, du(client)));
    // ...and a creation report comes back in the client's form.
    std::string h = str(server_handle);
    std::string srv = str(strip_nc_obj(du(client)));
    DataUnit client_handle = du(h.replace(h.find(srv), srv.size(), client));
    ASSERT_NE(str(client_handle), str(server_handle));
    res.set_request_status(client_handle, NC_ASYNC_REQ_CREATED, "");
    NCAsyncReqStatus s = NC_ASYNC_REQ_NO_OUTCOME;
    ASSERT_TRUE(m->get_request_status(server_handle, s));
    EXPECT_EQ(s, NC_ASYNC_REQ_CREATED);
}

}  // namespace
