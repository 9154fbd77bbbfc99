// An adapter's use of the class cache written with the names adapter programs use, none
// of them qualified: this file compiling and linking against libvx3gpp is most of the
// test (it is compiled as a unit of its own, so no other file's using-directive helps it).
#include <gtest/gtest.h>

#include <string>

#include "MdrSubr3gpp.h"
#include "pmi/PMIException.h"
#include "x3gpp_test_support.h"

namespace {

// What an adapter asks of a class before it maps it.
struct ClassFacts {
    OidArray mandatory, subords, naming;
};

char facts_of(const Oid& oc, ClassFacts& f) {
    return MdrSubr::validate_oc(oc) && MdrSubr::get_manda_attrs(oc, f.mandatory) &&
           MdrSubr::get_subord_ocs(oc, f.subords, f.naming);
}

}  // namespace

TEST(UnqualifiedNames, AnAdapterWrittenToTheExportedNamesBuildsAndRuns) {
    MessageSAP* saved = MIS_SAP;
    MIS_SAP = nullptr;

    // A class the adapter already holds goes into the cache without a fetch.
    const Oid known("1.3.6.1.4.1.32473.86.300.1");
    MT_LookupReqArray lookups;
    ASSERT_NE(lookups.alloc(1), nullptr);
    lookups[0].lookupString = DataUnit("REGISTERED AS");
    auto* c = new MT_BaseOC(known, 0, 0, 0, 0, 0, 0, 0UL, 1, 1, 0, &lookups, DataUnit("text"));
    EXPECT_EQ(MT_BaseOC::find_class(known), c);
    EXPECT_EQ(c->get_state(), RESOLVE_DONE);
    EXPECT_EQ(DocRepository::find_doc(DataUnit("none")), nullptr);
    DataUnit doc = mit_get_doc_name(DataUnit("\"DOC\":label"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(doc)), doc.size()), "DOC");
    EXPECT_EQ(NBP_CREATE_OK, 1UL);
    timeval a{}, b{};
    MT_Repository::gettimeofday(&a);
    MT_Repository::gettimeofday(&b);
    EXPECT_TRUE(MdrSubr::recent(b, a));
    MT_BaseOCElemQueue work;
    MT_BaseOCElem elem(c);
    work.enq(&elem);
    EXPECT_EQ(work.deq(), &elem);

    // One it lacks needs the association, which it has not set up yet.
    ClassFacts f;
    EXPECT_EQ(x3gpp_test::reason([&] { facts_of(Oid("1.3.6.1.4.1.32473.86.300.2"), f); })
                  .rfind("ProcessFailX: MIS_SAP is not initialized", 0),
              0u);
    EXPECT_EQ(x3gpp_test::reason([] { MdrSubr_3gpp::load_mdr_info(RWCString("")); }), "");

    delete c;
    MIS_SAP = saved;
}
