// The metadata repository server's variant: new names offered to the hook, empty
// behaviour texts, the label list with OIDs as text, the name bindings of a class in
// detail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meta_test_util.h"
#include "mis/MdrServerVariant.h"
#include "mis/MdrSubr.h"
#include "mis/MetaFlags.h"

using metatest::Schema;

namespace {

// Kept at namespace scope because note() is a plain function with nowhere else to put what it was
// given.
std::vector<std::pair<std::string, std::string>> offered;
void note(const char* label, const Oid& oid) {
    // An OID without octets is recorded as an empty string, since mdr_dotted_oid() returns that
    // for it.
    offered.emplace_back(label, mdr_dotted_oid(oid));
}

// Selects the variant for one case and restores the object server's behaviour after it.
class ServerVariant : public ::testing::Test {
  protected:
    void SetUp() override {
        offered.clear();
        mdr_server_variant_select(&note);
    }
    // The selection is process-wide, and gtest runs this even after a fatal assertion in the case,
    // so a failed case does not leave the hook installed for the next one.
    void TearDown() override { mdr_server_variant_clear(); }
};

std::string text(const Asn1Value& v) {
    DataUnit d;
    // A value that does not decode turns into "?", so the caller's comparison fails instead of
    // reading an unset unit.
    if (!v.decode_octets(d)) return "?";
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)), d.size());
}

TEST_F(ServerVariant, NewEntriesOfferTheirNames) {
    Schema s;
    ASSERT_TRUE(s.attr("offeredAttr", 7));
    bool seen = false;
    for (auto& o : offered) seen |= o.first == "offeredAttr" && o.second == mdr_dotted_oid(s.oid(7));
    EXPECT_TRUE(seen);
    // An entry without an OID offers its label too (the hook decides what to keep).
    offered.clear();
    ASSERT_TRUE(BehaviourRepository::insert(s.doc(), "noOid", Oid(), "text"));
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].second, "");
}

TEST_F(ServerVariant, AnEmptyBehaviourTextIsKept) {
    Schema s;
    BehaviourRepository* b = BehaviourRepository::insert(s.doc(), "emptyBehaviour", s.oid(1), "");
    ASSERT_TRUE(b);
    EXPECT_STREQ(b->definition(), "");
    EXPECT_TRUE(BehaviourRepository::insert(s.doc(), "nullBehaviour", s.oid(2), nullptr));
    // The object server's own repository still refuses it.
    mdr_server_variant_clear();
    // An exception raised by the refusal stays in this frame. The second clear in TearDown() does
    // no harm, as it sets the same values again.
    PMIException frame;
    EXPECT_FALSE(BehaviourRepository::insert(s.doc(), "refused", s.oid(3), ""));
}

TEST_F(ServerVariant, ALabelInThreeDocumentsListsEachOid) {
    Schema a, b, c;
    OIDRepository::insert(a.doc(), "threeDocs", a.oid(1), 1, nullptr);
    OIDRepository::insert(b.doc(), "threeDocs", b.oid(1), 1, nullptr);
    OIDRepository::insert(c.doc(), "threeDocs", c.oid(1), 1, nullptr);
    Asn1Value set = OIDRepository::get_oid_name_list_str("threeDocs");
    ASSERT_EQ(set.tag(), TAG_SET);
    ASSERT_EQ(set.num_comps(), 3u);
    std::vector<std::pair<std::string, std::string>> got;
    Asn1Value seq, first, second;
    // The same value is passed as the current and the next component, and the loop ends once it
    // tests false, after the last pair.
    for (set.first_component(seq); seq; set.next_component(seq, seq)) {
        seq.first_component(first);
        seq.next_component(first, second);
        EXPECT_EQ(first.tag(), TAG_PRINTSTR);
        got.emplace_back(text(first), text(second));
    }
    // The test relies on no order among the documents, so it searches for each expected pair; for
    // a document D the second part reads "D":threeDocs.
    for (Schema* s : {&a, &b, &c}) {
        std::pair<std::string, std::string> want(mdr_dotted_oid(s->oid(1)),
                                                 std::string("\"") + s->doc() + "\":threeDocs");
        EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << want.second;
    }
    EXPECT_EQ(OIDRepository::get_oid_name_list_str("nobodyDefinesThis").num_comps(), 0u);
}

TEST_F(ServerVariant, NameBindingsOfAClassInDetail) {
    Schema s;
    s.cls("top", 1);
    s.cls("sup", 2);
    s.cls("base", 3);
    s.cls("leaf", 4, {"base"});
    s.attr("name", 5);
    const InfoReference sup(s.doc(), "sup"), base(s.doc(), "base"), leaf(s.doc(), "leaf"),
        name(s.doc(), "name");
    // Direct, inferior-derived, derived without the flag, and by OIDs only.
    NBRepository::insert(s.doc(), "direct", s.oid(10), sup, leaf, name, NBP_CREATE_OK);
    // leaf derives from base, so the flag alone decides between this binding, which is listed, and
    // notDerived, which is skipped.
    NBRepository::insert(s.doc(), "derived", s.oid(11), sup, base, name,
                         NBP_INFERIOR_DERIVED_CLASSES);
    NBRepository::insert(s.doc(), "notDerived", s.oid(12), sup, base, name, 0);
    // The query reads the superior from a reference alone, so this binding is dropped although its
    // inferior and naming attribute resolve by OID; two records remain.
    s.binding("oidsOnly", 13, 2, 4, 5);
    OidArray sups, names, nbs;
    intArray props;
    ASSERT_EQ(MdrSubr::get_derived_sup_nb_detail(s.oid(4), sups, names, nbs, props), 1);
    ASSERT_EQ(nbs.size, 2u);
    for (unsigned i = 0; i < nbs.size; ++i) {
        EXPECT_EQ(sups[i], s.oid(2));
        EXPECT_EQ(names[i], s.oid(5));
        EXPECT_TRUE(nbs[i] == s.oid(10) || nbs[i] == s.oid(11));
        EXPECT_EQ(props[i], nbs[i] == s.oid(10) ? static_cast<int>(NBP_CREATE_OK)
                                                : static_cast<int>(NBP_INFERIOR_DERIVED_CLASSES));
    }
    // A class not held: false, the lists untouched.
    ASSERT_EQ(MdrSubr::get_derived_sup_nb_detail(s.oid(99), sups, names, nbs, props), 0);
    EXPECT_EQ(nbs.size, 2u);
}

TEST_F(ServerVariant, ABrokenChainGivesEmptyListsAndNothingPending) {
    Schema s;
    s.cls("sup", 1);
    s.cls("orphan", 2, {"missingSuperclass"});
    s.attr("name", 3);
    // The binding's inferior and naming attribute both resolve, so the query gets as far as asking
    // whether orphan derives from sup, and that walk fails on the missing superclass.
    NBRepository::insert(s.doc(), "nb", s.oid(4), InfoReference(s.doc(), "sup"),
                         InfoReference(s.doc(), "sup"), InfoReference(s.doc(), "name"),
                         NBP_INFERIOR_DERIVED_CLASSES);
    OidArray sups, names, nbs;
    intArray props;
    PMIException frame;
    EXPECT_EQ(MdrSubr::get_derived_sup_nb_detail(s.oid(2), sups, names, nbs, props), 0);
    EXPECT_EQ(nbs.size, 0u);
    EXPECT_EQ(props.size, 0u);
    // The query raised its error in a frame of its own, which ended with it, so this outer frame
    // stays empty and the caller learns of the failure from the returned 0.
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
}

}  // namespace
