// Repository core and entry kinds: insertion rules, names, OID names, the clock, list
// inserts and attribute syntaxes.
#include "mis/Repository.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "meta_test_util.h"
#include "pmi/Asn1Views.h"

using metatest::Schema;
using testing::HasSubstr;

namespace {

// Walks the entry's alias list from fiq() through niq() until null and keeps the list's own order,
// so a test can check the order of the names as well as which names are there.
std::vector<std::pair<std::string, std::string>> names_of(const Repository& r) {
    std::vector<std::pair<std::string, std::string>> v;
    for (LabelRepositoryElem* n = r.alias().fiq(); n; n = r.alias().niq(n))
        v.emplace_back(n->doc_name(), n->label_name());
    return v;
}

// One insertion: in document d (0 or 1 of the case's two documents), under label, with
// OID id (0: empty); expect is the index of the step whose entry is returned, -1 for null.
struct Step {
    int d;
    const char* label;
    unsigned id;
    int expect;
};
// Afterwards the name (d, label) retrieves the entry of step `entry` (-1: nothing).
struct NameCheck {
    int d;
    const char* label;
    int entry;
};
// Indexes in both lists refer to positions in steps. In the case "one label in two documents with
// two OIDs", entry 1 in a name check means whatever the second insertion returned.
struct InsertCase {
    const char* what;
    std::vector<Step> steps;
    std::vector<NameCheck> names;
};

TEST(RepositoryInsert, RulesTable) {
    const InsertCase cases[] = {
        {"same triple twice returns the first entry",
         {{0, "a", 1, 0}, {0, "a", 1, 0}},
         {{0, "a", 0}}},
        {"known OID under a new name adds the name and returns null",
         {{0, "a", 1, 0}, {1, "b", 1, -1}},
         {{0, "a", 0}, {1, "b", 0}}},
        {"known name with a new OID is refused", {{0, "a", 1, 0}, {0, "a", 2, -1}}, {{0, "a", 0}}},
        {"empty OID works once", {{0, "a", 0, 0}, {0, "a", 0, -1}}, {{0, "a", 0}}},
        {"two names without OIDs are two entries",
         {{0, "a", 0, 0}, {0, "b", 0, 1}},
         {{0, "a", 0}, {0, "b", 1}}},
        {"one label in two documents with two OIDs",
         {{0, "a", 1, 0}, {1, "a", 2, 1}},
         {{0, "a", 0}, {1, "a", 1}, {1, "b", -1}}},
    };
    for (const InsertCase& c : cases) {
        SCOPED_TRACE(c.what);
        // New schemas for each case: the table reuses labels and ids such as "a" and 1, and its
        // expectations hold only if these are new to the repository when the case starts.
        Schema s0, s1;
        const Schema* docs[2] = {&s0, &s1};
        std::vector<OCRepository*> got;
        for (const Step& st : c.steps) {
            // The OID is taken from s0 even when the document is s1, so equal ids mean the same
            // OID in both documents. The step {1, "b", 1, -1} depends on that to meet an OID the
            // first step has already registered.
            OCRepository* r = OCRepository::insert(docs[st.d]->doc(), st.label, s0.oid(st.id), 0);
            // Pushed before the comparison because a step may name its own index. In the first
            // case both steps expect 0, so the second insertion has to give back the pointer of
            // the first.
            got.push_back(r);
            EXPECT_EQ(r, st.expect < 0 ? nullptr : got[st.expect]) << st.label;
        }
        for (const NameCheck& n : c.names) {
            LabelRepositoryElem* le = nullptr;
            // le is filled with the name element that matched, which for an entry with several
            // names need not be the first one.
            OCRepository* r = OCRepository::retrieve(docs[n.d]->doc(), n.label, le);
            EXPECT_EQ(r, n.entry < 0 ? nullptr : got[n.entry]) << n.label;
            if (r) {
                EXPECT_STREQ(le->label_name(), n.label);
            }
        }
        // Filed under an OID exactly when it has one; never under the empty OID.
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] && c.steps[i].id) {
                EXPECT_EQ(OCRepository::retrieve(s0.oid(c.steps[i].id)), got[i]);
            }
        EXPECT_EQ(OCRepository::retrieve(Oid()), nullptr);
    }
}

// Null from insert does not mean that nothing changed. Here the OID is known, so no entry is made,
// yet the existing entry gains the second name, placed after the first.
TEST(RepositoryInsert, NewNameForKnownOidKeepsNamesInOrder) {
    Schema a, b;
    OCRepository* first = OCRepository::insert(a.doc(), "x", a.oid(1), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(OCRepository::insert(b.doc(), "y", a.oid(1), 0), nullptr);
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(names_of(*first), (std::vector<P>{{a.doc(), "x"}, {b.doc(), "y"}}));
    // The OID name is registered once, for the first name.
    OIDRepository* on = OIDRepository::retrieve(a.oid(1));
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(on->get_meta(), first);
}

// An error is already pending when both insertions are refused. They report the refusal by
// returning null alone, so the kind and the reason read afterwards must still be those raised
// before the calls.
TEST(RepositoryInsert, RefusedInsertLeavesCallersErrorAlone) {
    Schema s;
    ASSERT_NE(s.cls("c", 1), nullptr);
    PMIException frame;
    mdr_raise(new ProcessFailX("caller's own"));
    EXPECT_EQ(OCRepository::insert(s.doc(), "c", s.oid(2), 0), nullptr);  // "orp"
    EXPECT_EQ(OCRepository::insert(s.doc(), "d", s.oid(1), 0), nullptr);  // known OID
    EXPECT_EQ(metatest::pending_kind(), ProcessFailXValue);
    EXPECT_THAT(metatest::pending_reason(), HasSubstr("caller's own"));
}

TEST(RepositoryInsert, DuplicateIsReportedOnMdrDebug) {
    Schema s;
    ASSERT_NE(s.cls("c", 1), nullptr);
    // Switched on just around the duplicate insertion and off again before the check, so the debug
    // setting does not carry over into the tests that run later in this process.
    Debug::able("mdr_debug", 1, Debug::ableizer, nullptr);
    testing::internal::CaptureStderr();
    s.cls("c", 1);
    std::string out = testing::internal::GetCapturedStderr();
    Debug::able("mdr_debug", 0, Debug::ableizer, nullptr);
    EXPECT_THAT(out,
                HasSubstr(std::string("Ignoring duplicate insertion of \"") + s.doc() + "\":c"));
}

// An object class and an attribute may share document and label as long as their OIDs differ,
// because each kind looks names up among its own entries.
TEST(RepositoryInsert, KindsKeepTheirNamesApart) {
    Schema s;
    OCRepository* oc = s.cls("same", 1);
    AttributeRepository* at = s.attr("same", 2);
    ASSERT_NE(oc, nullptr);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(OCRepository::retrieve(s.doc(), "same"), oc);
    EXPECT_EQ(AttributeRepository::retrieve(s.doc(), "same"), at);
    // Every registered OID has an OID name leading to its entry, whatever the kind.
    PackageRepository* p = s.pkg("p", 3, {});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(OIDRepository::retrieve(s.oid(3))->get_meta(), p);
}

TEST(RepositoryInsert, RetrieveOfMissingNameLeavesNameArgument) {
    Schema s;
    s.cls("c", 1);
    // An address that is no real element. It is only compared, never dereferenced, and shows that
    // a failed look-up does not even write null into the argument.
    LabelRepositoryElem* sentinel = reinterpret_cast<LabelRepositoryElem*>(0x1);
    LabelRepositoryElem* le = sentinel;
    EXPECT_EQ(OCRepository::retrieve("no such document", "c", le), nullptr);
    EXPECT_EQ(OCRepository::retrieve(s.doc(), "no such label", le), nullptr);
    // A null document name counts as not found.
    EXPECT_EQ(OCRepository::retrieve(nullptr, "c", le), nullptr);
    EXPECT_EQ(le, sentinel);
}

TEST(OidNames, OneNamePerDocumentAndKindsShareOidNames) {
    Schema a, b;
    OCRepository* oc = a.cls("dup", 1);
    ASSERT_NE(oc, nullptr);
    // The same (document, label, OID) registered by another kind: the OID name keeps the
    // first element it named.
    ASSERT_NE(AttributeRepository::insert(a.doc(), "dup", a.oid(1), Asn1Type(), 0), nullptr);
    EXPECT_EQ(OIDRepository::retrieve(a.oid(1))->get_meta(), oc);

    // The queries below take a label without a document and so look across documents. Building the
    // label from this schema's document name keeps other tests' entries out of the result.
    const std::string label = std::string("multi-") + a.doc();
    EXPECT_FALSE(OIDRepository::label_is_multiply_defined(label.c_str()));
    EXPECT_EQ(OIDRepository::get_oid_name_list(label.c_str()).num_comps(), 0u);
    a.cls(label.c_str(), 2);
    // One definition is not multiple: the answer goes from false with none, through false with
    // one, to true once a second document defines the label.
    EXPECT_FALSE(OIDRepository::label_is_multiply_defined(label.c_str()));
    b.cls(label.c_str(), 3);
    EXPECT_TRUE(OIDRepository::label_is_multiply_defined(label.c_str()));

    // SET OF SEQUENCE { OBJECT IDENTIFIER, PrintableString "\"doc\":label" }, as a set.
    Asn1Value list = OIDRepository::get_oid_name_list(label.c_str());
    EXPECT_EQ(list.tag(), TAG_SET);
    // Collected into a std::set because the order of components in a SET OF carries no meaning, so
    // the comparison must not depend on it.
    std::set<std::pair<std::string, std::string>> got;
    Asn1Value seq;
    // Passing seq as both arguments steps to the following component in place; the loop ends when
    // seq becomes an empty value.
    for (list.first_component(seq); seq; list.next_component(seq, seq)) {
        Asn1Value id, text;
        seq.first_component(id);
        seq.next_component(id, text);
        Oid oid;
        DataUnit du;
        ASSERT_TRUE(id.decode_oid(oid));
        ASSERT_TRUE(text.decode_octets(du));
        EXPECT_EQ(text.tag(), TAG_PRINTSTR);
        char dotted[128];
        oid.format(dotted, sizeof dotted);
        // The text is built from pointer and length, since the octets of a decoded string need not
        // end in a zero byte.
        got.emplace(dotted, std::string(reinterpret_cast<const char*>((const unsigned char*)du),
                                        du.size()));
    }
    char o2[128], o3[128];
    a.oid(2).format(o2, sizeof o2);
    b.oid(3).format(o3, sizeof o3);
    EXPECT_EQ(got, (std::set<std::pair<std::string, std::string>>{
                       {o2, "\"" + std::string(a.doc()) + "\":" + label},
                       {o3, "\"" + std::string(b.doc()) + "\":" + label}}));
}

// Counterpart of the case where both kinds use one OID. Here the attribute brings the same
// document and label with a different OID: the existing OID name keeps its value, oid(1), but now
// leads to the attribute, and no OID name is made for oid(2).
TEST(OidNames, NameUnderAnotherOidNamesTheNewElement) {
    Schema s;
    OCRepository* oc = s.cls("n", 1);
    AttributeRepository* at =
        AttributeRepository::insert(s.doc(), "n", s.oid(2), Asn1Type(), F_EQUALITY);
    ASSERT_NE(oc, nullptr);
    ASSERT_NE(at, nullptr);
    OIDRepository* on = OIDRepository::retrieve(s.oid(1));
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(on->oid_value(), s.oid(1));
    EXPECT_EQ(on->get_meta(), at);
    EXPECT_EQ(OIDRepository::retrieve(s.oid(2)), nullptr);
}

// The clock is a counter that moves on with each call: tv_usec runs from 0 to 100000, which is
// 100001 values, and then tv_sec goes up by one. Successive readings are therefore strictly
// increasing, which is what the loop asserts.
TEST(RepositoryClock, RollsOverAfter100000) {
    RepTime t0;
    Repository::gettimeofday(&t0);
    // Walk to the top of the current second, then one more call moves to the next one.
    RepTime t = t0, prev = t0;
    for (int i = 0; i < 100000; ++i) {
        prev = t;
        Repository::gettimeofday(&t);
        ASSERT_TRUE(t.tv_sec > prev.tv_sec || t.tv_usec > prev.tv_usec);
    }
    // 100000 calls after (s, u) read (s, u - 1) of the next second's cycle of 100001.
    uint64_t start = uint64_t(t0.tv_sec) * 100001 + t0.tv_usec;
    // Comparing flattened counts covers both outcomes. From (5, 7) the count is 500012, and 100000
    // more gives 600012, which is (6, 6). From (5, 0) the clock ends at (5, 100000), still in the
    // same second.
    EXPECT_EQ(uint64_t(t.tv_sec) * 100001 + t.tv_usec, start + 100000);
    while (t.tv_usec != 100000) Repository::gettimeofday(&t);
    RepTime top = t;
    Repository::gettimeofday(&t);
    EXPECT_EQ(t.tv_sec, top.tv_sec + 1);
    EXPECT_EQ(t.tv_usec, 0u);
    // A null argument is accepted and still returns 0.
    EXPECT_EQ(Repository::gettimeofday(nullptr), 0);
}

TEST(RepositoryKinds, ListInsertsAndChecks) {
    Schema s;
    // Behaviour and attribute-group texts are required.
    EXPECT_EQ(BehaviourRepository::insert(s.doc(), "b0", s.oid(1), ""), nullptr);
    EXPECT_EQ(BehaviourRepository::insert(s.doc(), "b0", s.oid(1), nullptr), nullptr);
    // The refused insertions must not leave the name behind either.
    EXPECT_EQ(BehaviourRepository::retrieve(s.doc(), "b0"), nullptr);
    EXPECT_EQ(AttributeGroupRepository::insert(s.doc(), "g0", s.oid(2), 1, ""), nullptr);
    ASSERT_NE(BehaviourRepository::insert(s.doc(), "b1", s.oid(3), "defined as"), nullptr);

    // Lists keep repeated references.
    PackageRepository* p = s.pkg("p", 4, {});
    ASSERT_NE(p, nullptr);
    p->insert_behaviour(s.doc(), "b1");
    p->insert_behaviour(s.doc(), "b1");
    EXPECT_EQ(p->behaviourinfo.nmq(), 2);

    // Name-binding parameters: 0 to the create list, anything else to the delete list.
    NBRepository* nb = s.binding("nb", 5, 6, 7, 8);
    ASSERT_NE(nb, nullptr);
    nb->insert_parameter(s.doc(), "cp", 0);
    nb->insert_parameter(s.doc(), "dp", 1);
    // The value 7 shows that the flag is tested for zero or not zero, not compared with 1, so the
    // delete list ends with two parameters.
    nb->insert_parameter(s.doc(), "dp2", 7);
    EXPECT_EQ(nb->create_params.nmq(), 1);
    EXPECT_EQ(nb->delete_params.nmq(), 2);
}

TEST(RepositoryKinds, SecretaryArraysAreTakenOverOnlyWhenAnEntryIsMade) {
    Schema s;
    // The same name and OID twice: the second insert is a duplicate that constructs
    // nothing, so it leaves the arrays alone and the entry keeps the first ones.
    struct Case {
        unsigned in, out;
        bool taken;
    } cases[] = {{2, 1, true}, {3, 3, false}};
    // The order of the cases matters. Both use the one schema, so the first makes the entry and
    // the second meets it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.taken ? "new entry" : "duplicate");
        AttrSectyInfoRepositoryArray in;
        OCImplElementArray out;
        in.alloc(c.in);
        out.alloc(c.out);
        // The result is an entry both times and cannot tell a new one from a duplicate; the sizes
        // left in the caller's arrays can. Arrays that were taken over come back with size 0.
        ASSERT_NE(AttrSectyRepository::insert(s.doc(), "as", s.oid(1), in, out), nullptr);
        EXPECT_EQ(in.size, c.taken ? 0u : c.in);
        EXPECT_EQ(out.size, c.taken ? 0u : c.out);
        // Stays 2 in both rounds: the duplicate's three elements do not replace the first list.
        EXPECT_EQ(AttrSectyRepository::retrieve(s.oid(1))->input_list.size, 2u);
    }
}

TEST(RepositoryKinds, NamedSyntaxModuleName) {
    Schema s;
    struct Case {
        std::string module;
        std::string expect;
    } cases[] = {
        {std::string("Mod\0", 4), "Mod"},  // a trailing zero byte is left out
        {"Mod", "Mod"},
        {"", ""},  // the predefined module
    };
    unsigned id = 1;
    for (const Case& c : cases) {
        // The module is given with its explicit length, so the first case really passes four
        // bytes, the last of them zero, and expects the three of "Mod" back.
        InfoReference info{DataUnit(c.module.size(), reinterpret_cast<unsigned char*>(
                                                         const_cast<char*>(c.module.data()))),
                           DataUnit("T")};
        // A new label and OID for each case, "attr1" with oid(1) first; otherwise the second
        // insertion would meet the first entry instead of storing its own syntax.
        std::string label = "attr" + std::to_string(id);
        AttributeRepository* a =
            AttributeRepository::insert(s.doc(), label.c_str(), s.oid(id++), info, NAMED_SYNTAX, 0);
        ASSERT_NE(a, nullptr);
        Asn1TypeDefinedType t(a->syntax());
        const unsigned char* m = t.module();
        // module() may give a null pointer for the empty name, and std::string must not be built
        // from null, hence the replacement by "".
        EXPECT_EQ(std::string(m ? reinterpret_cast<const char*>(m) : "", t.module().size()),
                  c.expect);
        EXPECT_EQ(t.name(), DataUnit("T"));
    }
}

TEST(NBRefIndex, FirstBindingOfAPairStays) {
    Schema s;
    NBRepository* a = s.binding("nb-a", 1, 10, 11, 12);
    // Same pair as nb-a, ids 10 and 11. Inserting it into the index still returns true, so the
    // result does not show whether a binding became the one that find gives.
    NBRepository* b = s.binding("nb-b", 2, 10, 11, 12);
    // Differs from the others in the second id of the pair, 13, and so gets an index entry of its
    // own.
    NBRepository* c = s.binding("nb-c", 3, 10, 13, 12);
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(NBRefRepository::insert(*a));
    EXPECT_TRUE(NBRefRepository::insert(*b));
    EXPECT_TRUE(NBRefRepository::insert(*c));
    EXPECT_EQ(NBRefRepository::find(s.oid(10), s.oid(11)), a);
    EXPECT_EQ(NBRefRepository::find(s.oid(10), s.oid(13)), c);
}

TEST(Asn1Refs, ModuleReferences) {
    Schema s;
    DocRepository* d = DocRepository::find(s.doc());
    ASSERT_EQ(d, nullptr);
    // Inserting a definition is what creates the document's entry; the look-up just before it
    // finds none.
    s.cls("c", 1);
    d = DocRepository::find(s.doc());
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->insert_asn1ref("Attribute-ASN1Module"), nullptr);
    EXPECT_STREQ(d->asn1refs().fiq()->doc_name(), "Attribute-ASN1Module");

    const std::string name = std::string("Module-") + s.doc();
    Asn1RefRepository* m1 = Asn1RefRepository::insert(name.c_str());
    ASSERT_NE(m1, nullptr);
    ASSERT_NE(m1->insert_ref("Imported"), nullptr);
    // Inserting a module name again makes a new entry, and find gives that one from then on.
    // Pointers to the earlier entry remain valid, which the last check uses by reading its
    // imports.
    Asn1RefRepository* m2 = Asn1RefRepository::insert(name.c_str());
    EXPECT_NE(m1, m2);
    EXPECT_EQ(Asn1RefRepository::find(name.c_str()), m2);
    EXPECT_EQ(m1->imports.nmq(), 1);  // the replaced entry stays usable
}

}  // namespace
