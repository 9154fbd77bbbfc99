// Queries and dumps of the metaMgr object over definitions filed through the repository's
// own insert calls (each case under documents of its own: the repository is process-wide).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HookKern.h"
#include "MdrActions.h"
#include "MdrMpa.h"
#include "MdrUtil.h"
#include "mdr_test_support.h"
#include "mis/MdrServerVariant.h"
#include "mis/MetaFlags.h"
#include "mis/Repository.h"

using namespace mdrtest;

namespace {

// Encodes the bytes of s as one primitive value under whatever tag is given, so one helper makes
// context-tagged labels, GraphicStrings and OCTET STRINGs. The length is passed separately, so
// contents that are not text work too, such as the cut-off OID bytes in DumpsAreByteExact.
Asn1Value text(const Asn1Tag& tag, const std::string& s) {
    Asn1Value v;
    v.encode_octets(tag, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}

// The tag can be overridden so that the same number can be sent with the wrong type: enumerated(5)
// is the ENUMERATED the decoders want, enumerated(5, TAG_INT) an INTEGER they have to reject. Some
// expected results also use it for plain INTEGER or context-tagged numbers.
Asn1Value enumerated(long n, const Asn1Tag& tag = TAG_ENUM) {
    Asn1Value v;
    v.encode_enum(tag, n);
    return v;
}

// Builds the by-name form of a template identification, which decode_template_id takes: two
// PrintableStrings in a SEQUENCE, document first.
Asn1Value doc_label(const std::string& d, const std::string& l) {
    return construct(TAG_SEQ, {printable(d), printable(l)});
}

// Text of the exception on top of the PMIException stack, or "" if none is pending. A handler
// reports failure by returning false and leaving an exception there; its reason quotes the step
// that failed, which is why the cases search it for pieces of source text.
std::string reason() {
    const ExceptionType* e = PMIException::top()->get();
    return e ? e->reason() : "";
}

// Gives the kind of the pending exception without its text. It reads the top frame
// unconditionally; the cases that call it declare a PMIException of their own first, so what they
// read belongs to the call just made.
ExceptionValue pending() {
    return static_cast<ExceptionValue>(*PMIException::top());
}

// The server's variant with its look-up hooks, once per process. What a case files is
// taken away after it.
class Queries : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        mdr_server_variant_select(&remember_shortname);
        init_oidname(nullptr);
    }
    // GoogleTest builds a new fixture object for each case, so mark is created before the body
    // runs, and TearDown is called even when an ASSERT has left the body early. Entries filed
    // before a failed assertion are therefore forgotten as well.
    void TearDown() override { mark.forget(); }
    RepositoryMark mark;
};

// A class hierarchy with packages, a behaviour, an action and a notification, filed under
// document doc (OIDs under arc).
struct Fixture {
    // Files the hierarchy c2 -> c1 -> top. top has the mandatory package p0 (a2); c1 has mandatory
    // p1 (a1, act1, n1, b1) and conditional pc (a2 again); c2 has no package of its own. Below
    // arc, .3 holds classes, .4 packages, .6 bindings, .7 attributes, .9 actions and .10
    // notifications. p0, pc and b1 have no OID and can be reached only by label or through what
    // refers to them. Several cases depend on these gaps.
    Fixture(const std::string& d, const std::string& arc) : doc(d), base(arc) {
        const char* D = doc.c_str();
        modules();
        // a1 gets its syntax by reference into a module while a2 carries its type directly, so
        // queries over the fixture meet both kinds. The reference is to TypeA, which modules() has
        // just defined.
        AttributeRepository::insert(D, "a1", o(".7.1"), InfoReference("Get-Test-A", "TypeA"),
                                    NAMED_SYNTAX, F_EQUALITY);
        AttributeRepository::insert(D, "a2", o(".7.2"), Asn1Type(AK_BOOLEAN), F_EQUALITY);
        // The text is laid out for the look-ups: searching "ID:" with the end string "42" captures
        // " 42", and the two line breaks show where a capture without an end string stops.
        BehaviourRepository::insert(D, "b1", Oid(), "ID: 42\nnext line\nthird");
        ActionRepository::insert(D, "act1", o(".9.1"), 1, Asn1Type(), Asn1Type());
        auto* n = NotificationRepository::insert(D, "n1", o(".10.1"), Asn1Type(), Asn1Type());
        n->insert_and_attr_ids(D, "a1", "field1");
        auto* p0 = PackageRepository::insert(D, "p0", Oid());
        p0->insert_attrinfo(D, "a2", AP_GET, Asn1Value(), Asn1Value(), Asn1Type(), Asn1Type());
        auto* p1 = PackageRepository::insert(D, "p1", o(".4.1"));
        p1->insert_attrinfo(D, "a1", AP_GET | AP_REPLACE, Asn1Value(), Asn1Value(), Asn1Type(),
                            Asn1Type());
        p1->insert_actioninfo(D, "act1");
        p1->insert_notifinfo(D, "n1");
        p1->insert_behaviour(D, "b1");
        auto* pc = PackageRepository::insert(D, "pc", Oid());
        pc->insert_attrinfo(D, "a2", AP_GET, Asn1Value(), Asn1Value(), Asn1Type(), Asn1Type());
        auto* top = OCRepository::insert(D, "top", o(".3.1"), 0);
        top->insert_manda_pkg(D, "p0");
        auto* c1 = OCRepository::insert(D, "c1", o(".3.2"), STD_ENROL);
        c1->insert_derived_from(D, "top");
        c1->insert_manda_pkg(D, "p1");
        c1->insert_opt_pkg(D, "pc", "if wanted");
        auto* c2 = OCRepository::insert(D, "c2", o(".3.3"), 0);
        c2->insert_derived_from(D, "c1");
        // Superior top, subordinate c1, named by a1. The flag extends the binding to subclasses of
        // c1, which is why c2 turns up in the getNB result although no binding names it.
        NBRepository::insert(D, "c1-top", o(".6.1"), InfoReference(D, "top"),
                             InfoReference(D, "c1"), InfoReference(D, "a1"),
                             NBP_INFERIOR_DERIVED_CLASSES);
        NBRepository* nb = NBRepository::retrieve(D, "c1-top");
        nb->insert_behaviour(D, "b1");
    }
    // Get-Test-A defines TypeA; Get-Test-B imports it and defines TypeB.
    static void modules() {
        // Static, so that cases which need the modules but not the class hierarchy can call it
        // without building a Fixture. Each module is completed before it is handed to add_module.
        Asn1Module a(DataUnit("Get-Test-A"), Oid("1.3.9.99.1"), IMPLICIT_TAGGING);
        a.add_type(DataUnit("TypeA"), Asn1Type(AK_OCTET_STRING));
        Asn1Module::add_module(a);
        Asn1Module b(DataUnit("Get-Test-B"), Oid("1.3.9.99.2"), IMPLICIT_TAGGING);
        // The array has to be sized before slot 0 is assigned. The import names its source module
        // by name alone, with an empty OID; through it a reference to TypeA in Get-Test-B can be
        // resolved although the type is defined in Get-Test-A.
        DataUnitArray symbols;
        symbols.alloc(1);
        symbols[0] = DataUnit("TypeA");
        b.add_import(DataUnit("Get-Test-A"), Oid(), symbols);
        b.add_type(DataUnit("TypeB"), Asn1Type(AK_BOOLEAN));
        Asn1Module::add_module(b);
    }
    Oid o(const std::string& tail) const { return Oid((base + tail).c_str()); }
    // The same OID as o(), but encoded as an OBJECT IDENTIFIER, the form in which most queries
    // take their argument. The dump queries want it under [1] instead and use helpers of their
    // own.
    Asn1Value oid(const std::string& tail) const {
        return oid_value(TAG_OID, (base + tail).c_str());
    }
    std::string doc, base;
};

// Clears rv before calling the handler, so nothing from an earlier query can pass for output of
// this one. The checks that rv is empty after a call rest on this, as do those that look at what a
// failing handler had already written.
bool run(bool (*h)(const Asn1Value&, Asn1Value&), const Asn1Value& info, Asn1Value& rv) {
    rv = Asn1Value();
    return h(info, rv);
}

// ---------------------------------------------------------------------------
// Names, OIDs and labels

TEST_F(Queries, SmallEncodingsAreByteExact) {
    Asn1Value out;
    // The expected bytes by hand: 06 01 55 is the OID, since 2.5 packs into 2*40+5 = 85 = 0x55; 13
    // 03 74 6F 70 is PrintableString "top"; 3 + 5 bytes give the SEQUENCE length 08.
    ASSERT_TRUE(MdrGetActions::encode_oidname(Oid("2.5"), "top", out));
    EXPECT_EQ(hex(out), "30080601551303746F70");

    OIDRepository* r = OIDRepository::insert("D", "L", Oid("1.2"), 0, nullptr);
    ASSERT_TRUE(r);
    // Here the OID travels as dotted text, not as an OBJECT IDENTIFIER: 80 03 31 2E 32 is "1.2"
    // under [0]. The label list follows, 30 08 around one 30 06 entry with document [0] "D" and
    // label [1] "L". 5 + 10 bytes make 0F.
    ASSERT_TRUE(MdrGetActions::encode_oid(*r, out));
    EXPECT_EQ(hex(out),
              "300F8003312E3230083006800144810"
              "14C");

    // encode_doc_n_label appends to a SEQUENCE the caller has started, unlike the encoders above,
    // which produce the whole value. It writes the document as a PrintableString (13), where
    // encode_doclabel uses [0] (80); only the label is [1] in both.
    Asn1Value seq;
    seq.start_construct(TAG_SEQ, 0);
    ASSERT_TRUE(MdrGetActions::encode_doc_n_label(*r, seq));
    EXPECT_EQ(hex(seq),
              "3006"
              "130144"
              "81014C");

    // A name in three documents: three inner sequences in registration order.
    OIDRepository::insert("D2", "L2", Oid("1.2"), 0, nullptr);
    // The three entries share OID 1.2 but have different labels, so the list reached from r alone
    // is held together by the OID. The inner sequences take 8, 10 and 10 bytes, together 28 = 1C.
    OIDRepository::insert("D3", "L3", Oid("1.2"), 0, nullptr);
    ASSERT_TRUE(MdrGetActions::encode_doclabel(*r, out));
    EXPECT_EQ(hex(out),
              "301C"
              "3006800144810"
              "14C"
              "30088002443281024C32"
              "30088002443381024C33");

    // An entry without an OID: the encoder fails naming the step, the SEQUENCE started.
    OIDRepository* none = OIDRepository::insert("D", "noOid", Oid(), 0, nullptr);
    ASSERT_TRUE(none);
    PMIException frame;
    Asn1Value bad;
    EXPECT_FALSE(MdrGetActions::encode_oid(*none, bad));
    EXPECT_NE(reason().find("\"oid = r.oid_value()\""), std::string::npos) << reason();
    EXPECT_EQ(hex(bad), "3000");
    // No names: an empty label list, and nothing appended.
    ASSERT_TRUE(MdrGetActions::encode_doclabel(*none, out));
}

// ---------------------------------------------------------------------------
// Arguments

TEST_F(Queries, TemplateIdentificationForms) {
    // trans is 1 for the document and label form and 0 for the OID form. An empty oid or why means
    // that the row does not check it. The rows show that a third string is ignored while a missing
    // second one is an error. The long label needs 102 + 82 = 184 content bytes, so its SEQUENCE
    // has a long-form length, and both strings must come back whole.
    struct Row {
        const char* what;
        Asn1Value av;
        bool ok;
        int trans;
        std::string doc, label, oid, why;
    } rows[] = {
        {"three strings", construct(TAG_SEQ, {printable("d"), printable("l"), printable("x")}),
         true, 1, "d", "l", "", ""},
        {"IA5String first", construct(TAG_SEQ, {text(TAG_UNIV(22), "d"), printable("l")}), false, 0,
         "", "", "", "elem.tag() == TAG_PRINTSTR"},
        {"one component", construct(TAG_SEQ, {printable("d")}), false, 0, "", "", "",
         "av.next_component(elem, elem)"},
        {"an OID", oid_value(TAG_OID, "2.9.3.2.7.4"), true, 0, "", "", "2.9.3.2.7.4", ""},
        {"INTEGER", enumerated(3, TAG_INT), false, 0, "", "", "", ""},
        {"PrintableString", printable("d"), false, 0, "", "", "", ""},
        {"a long label", doc_label(std::string(100, 'd'), std::string(80, 'l')), true, 1,
         std::string(100, 'd'), std::string(80, 'l'), "", ""},
    };
    for (auto& r : rows) {
        // A frame per row, so the exception examined below comes from this row and not from an
        // earlier failing one.
        PMIException frame;
        std::string doc, label;
        Oid oid;
        // Starts as the OID form, so a row that expects 1 passes only if the decoder really sets
        // it.
        MdrGetActions::TransType trans = MdrGetActions::TRANS_BY_OID;
        int type = 0;
        EXPECT_EQ(MdrGetActions::decode_template_id(r.av, doc, label, oid, trans, type), r.ok)
            << r.what;
        if (r.ok) {
            EXPECT_EQ(trans, r.trans) << r.what;
            EXPECT_EQ(doc, r.doc) << r.what;
            EXPECT_EQ(label, r.label) << r.what;
            if (!r.oid.empty()) {
                EXPECT_EQ(mdr_dotted_oid(oid), r.oid) << r.what;
            }
        } else {
            EXPECT_EQ(pending(), InvalidXValue) << r.what;
            if (!r.why.empty()) {
                EXPECT_NE(reason().find("\"" + r.why + "\""), std::string::npos)
                    << r.what << reason();
            }
        }
    }
}

TEST_F(Queries, GetOidAndOidNameForms) {
    // The request is either a bare label under [1] or a [0] holding an ENUMERATED type followed by
    // one of three names: [0] { document, label }, [1] OID or [2] label. The INTEGER rows carry a
    // right-looking number under the wrong tag, once inside [0] and once alone, and must fail both
    // times.
    struct Row {
        const char* what;
        Asn1Value av;
        bool ok;
        int trans, type;
        std::string doc, label, oid, why;
    } rows[] = {
        {"[1] label", text(TAG_CONT(1), "system"), true, 1, -1, "", "system", "", ""},
        {"[0] { 5, [2] label }",
         construct(TAG_CONT(0), {enumerated(5), text(TAG_CONT(2), "system")}), true, 1, 5, "",
         "system", "", ""},
        {"[0] { 3, [0] { d, l } }",
         construct(TAG_CONT(0),
                   {enumerated(3), construct(TAG_CONT(0), {printable("d"), printable("l")})}),
         true, 1, 3, "d", "l", "", ""},
        {"[0] { 1, [1] oid }",
         construct(TAG_CONT(0), {enumerated(1), oid_value(TAG_CONT(1), "1.2.3")}), true, 0, 1, "",
         "", "1.2.3", ""},
        {"[0] { INTEGER 5 }",
         construct(TAG_CONT(0), {enumerated(5, TAG_INT), text(TAG_CONT(2), "x")}), false, 0, 0, "",
         "", "", "comp.tag() == TAG_ENUM"},
        {"INTEGER 5", enumerated(5, TAG_INT), false, 0, 0, "", "", "", ""},
    };
    for (auto& r : rows) {
        PMIException frame;
        std::string doc, label;
        Oid oid;
        MdrGetActions::TransType trans = MdrGetActions::TRANS_BY_OID;
        // Starts at -1, a value no request here carries. The bare [1] label row expects it back,
        // as that form has no type to give; in the other good rows 5, 3 and 1 have to come from
        // the ENUMERATED.
        int type = -1;
        EXPECT_EQ(MdrGetActions::decode_oid(r.av, doc, label, oid, trans, type), r.ok) << r.what;
        if (r.ok) {
            EXPECT_EQ(trans, r.trans) << r.what;
            EXPECT_EQ(type, r.type) << r.what;
            EXPECT_EQ(doc, r.doc) << r.what;
            EXPECT_EQ(label, r.label) << r.what;
            if (!r.oid.empty()) {
                EXPECT_EQ(mdr_dotted_oid(oid), r.oid) << r.what;
            }
        } else {
            EXPECT_EQ(pending(), InvalidXValue) << r.what;
            if (!r.why.empty()) {
                EXPECT_NE(reason().find("\"" + r.why + "\""), std::string::npos)
                    << r.what << reason();
            }
        }
    }
    // A PrintableString is taken as a name, an OBJECT IDENTIFIER or a GraphicString as an OID. A
    // GraphicString that is not a dotted OID, such as "no.oid", still decodes successfully in the
    // OID form, with an empty oid; callers cannot take success to mean that they hold a usable
    // OID.
    struct NameRow {
        Asn1Value av;
        bool ok;
        int trans;
        std::string name, oid;
    } names[] = {
        {printable("system"), true, 1, "system", ""},
        {oid_value(TAG_OID, "2.9.3.2.7.4"), true, 0, "", "2.9.3.2.7.4"},
        {text(TAG_UNIV(25), "2.9.3.2.7.4"), true, 0, "", "2.9.3.2.7.4"},
        {text(TAG_UNIV(25), "no.oid"), true, 0, "", ""},
        {enumerated(1, TAG_INT), false, 0, "", ""},
    };
    for (auto& r : names) {
        PMIException frame;
        Oid oid;
        std::string name;
        // Seeded with the label form, the opposite of the loops above, so here it is the OID rows
        // that prove the decoder sets it.
        MdrGetActions::TransType trans = MdrGetActions::TRANS_BY_LABEL;
        EXPECT_EQ(MdrGetActions::decode_oidname(r.av, oid, name, trans), r.ok) << hex(r.av);
        if (!r.ok) continue;
        EXPECT_EQ(trans, r.trans) << hex(r.av);
        EXPECT_EQ(name, r.name);
        // An empty Oid is shown as "" directly and not passed to mdr_dotted_oid; the "no.oid" row
        // takes this way.
        EXPECT_EQ(oid.size() ? mdr_dotted_oid(oid) : "", r.oid) << hex(r.av);
    }
}

// ---------------------------------------------------------------------------
// Classes, packages and look-ups

TEST_F(Queries, PropertiesInClassAndPackageResults) {
    Fixture f("PropsDoc", "1.3.9.1");
    Asn1Value rv;
    {
        // This frame ends with the block, so it covers just the first query and its message.
        PMIException fr;
        bool ok_ = run(&MdrGetActions::get_oc, f.oid(".3.2"), rv);
        ASSERT_TRUE(ok_) << reason();
    }
    // oid, labels, attributes (a2 of the superclass first, then a1), actions.
    ASSERT_EQ(rv.num_comps(), 4u);
    Asn1Value c, attrs, a2, a1, props;
    rv.first_component(c);
    rv.next_component(c, c);
    rv.next_component(c, attrs);
    // a2 sits both in the mandatory p0 of top and in the conditional pc of c1, yet the class
    // result lists it once. Two components therefore mean that duplicates across packages are
    // merged.
    ASSERT_EQ(attrs.num_comps(), 2u);
    attrs.first_component(a2);
    attrs.next_component(a2, a1);
    a1.first_component(props);
    // Passing the same value as position and result steps forward in place. Three steps from the
    // first component reach the fourth, the properties.
    for (int i = 0; i < 3; ++i) a1.next_component(props, props);
    // A SET of three ENUMERATED values, 0, 1 and 5, each 3 bytes, hence length 09. The package
    // query further down gives the same attribute only 0 and 1, so the 5 is added by the class
    // query. a2, filed with AP_GET alone, has 0 and 5.
    EXPECT_EQ(hex(props), "31090A01000A01010A0105");
    a2.first_component(props);
    for (int i = 0; i < 3; ++i) a2.next_component(props, props);
    EXPECT_EQ(hex(props), "31060A01000A0105");  // the superclass's mandatory package

    ASSERT_TRUE(run(&MdrGetActions::get_package, f.oid(".4.1"), rv)) << reason();
    Asn1Value pattrs, entry;
    rv.first_component(c);
    rv.next_component(c, c);
    rv.next_component(c, pattrs);
    pattrs.first_component(entry);
    // An attribute entry in a package result has eight components: types is the third, four value
    // and type lists follow, and the properties come last, seven steps from the first.
    ASSERT_EQ(entry.num_comps(), 8u);
    entry.first_component(props);
    for (int i = 0; i < 7; ++i) entry.next_component(props, props);
    EXPECT_EQ(hex(props), "31060A01000A0101");
    // types: the assignment of TypeA in its module, retagged SEQUENCE; no values.
    Asn1Value types;
    entry.first_component(types);
    entry.next_component(types, types);
    entry.next_component(types, types);
    EXPECT_EQ(hex(types).substr(0, 2), "30");
    // substr(4) drops the tag and length of the encoded string (13 05) and leaves 5479706541, the
    // characters of "TypeA". The search thus does not depend on the tag under which the name was
    // written.
    EXPECT_NE(hex(types).find(hex(printable("TypeA")).substr(4)), std::string::npos) << hex(types);
    // Components four to seven stay empty sequences because the fixture filed a1 in p1 with empty
    // values and types.
    for (int i = 0; i < 4; ++i) {
        entry.next_component(types, types);
        EXPECT_EQ(hex(types), "3000") << i;
    }
    // The notification's attribute label is the quoted reference.
    Asn1Value acts, notifs;
    rv.next_component(pattrs, acts);
    rv.next_component(acts, notifs);
    EXPECT_NE(hex(notifs).find(hex(text(TAG_CONT(2), "\"PropsDoc\":a1"))), std::string::npos);
    // An action without syntaxes: { [0] doc, [1] label, 30 00 }.
    Asn1Value none;
    none.start_construct(TAG_SEQ, 0);
    EXPECT_EQ(hex(acts),
              hex(construct(TAG_SET, {construct(TAG_SEQ, {text(TAG_CONT(0), "PropsDoc"),
                                                          text(TAG_CONT(1), "act1"), none})})));

    // A class without actions has an empty actions SET.
    ASSERT_TRUE(run(&MdrGetActions::get_oc, f.oid(".3.1"), rv));
    Asn1Value last;
    // Walks to the last component: c runs one ahead, and when there is no further component the
    // loop ends with last still on the final one. The empty body is intended. The same walk is
    // used in ObjectClassValues.
    for (rv.first_component(last); rv.next_component(last, c) && c; last = c) {
    }
    EXPECT_EQ(hex(last), "3100");
}

TEST_F(Queries, PackageAttributeTypesThroughTheModules) {
    Fixture f("TypesDoc", "1.3.9.8");
    const char* D = "TypesDoc";
    // The rows separate two kinds of absence. A name that the module lacks is a normal reply with
    // an empty type list, while a module that does not exist makes the whole package query fail.
    struct Row {
        const char* what;
        InfoReference syntax;
        bool ok;
        std::string types;  // "" for a failure, "3000" for none found, else the name inside
    } rows[] = {
        {"imported", InfoReference("Get-Test-B", "TypeA"), true, "TypeA"},
        {"own module", InfoReference("Get-Test-B", "TypeB"), true, "TypeB"},
        {"not in the module", InfoReference("Get-Test-B", "Nope"), true, "3000"},
        {"no such module", InfoReference("Get-Test-None", "TypeA"), false, ""},
    };
    int n = 0;
    for (auto& r : rows) {
        // Each row files its own attribute and package. The first gets t0 and tp0 with the tail
        // ".20", so OIDs 1.3.9.8.7.20 and 1.3.9.8.4.20; starting at 20 keeps clear of the
        // fixture's .7.1, .7.2 and .4.1. n is raised only after both labels have used it.
        std::string label = "t" + std::to_string(n), pkg = "tp" + std::to_string(n);
        std::string tail = "." + std::to_string(20 + n++);
        AttributeRepository::insert(D, label.c_str(), f.o(".7" + tail), r.syntax, NAMED_SYNTAX,
                                    F_EQUALITY);
        PackageRepository::insert(D, pkg.c_str(), f.o(".4" + tail))
            ->insert_attrinfo(D, label.c_str(), AP_GET, Asn1Value(), Asn1Value(), Asn1Type(),
                              Asn1Type());
        PMIException frame;
        Asn1Value rv;
        EXPECT_EQ(run(&MdrGetActions::get_package, f.oid(".4" + tail), rv), r.ok)
            << r.what << reason();
        // getAttribute sends the reference itself, whatever the module.
        Asn1Value attr;
        // Runs between the package query and the check of its reason, so a successful getAttribute
        // must also leave the pending exception as it was.
        EXPECT_TRUE(run(&MdrGetActions::get_attr, f.oid(".7" + tail), attr)) << r.what;
        if (!r.ok) {
            // The failure shows when the first component of the module's value is read: a missing
            // module gives an empty value rather than an error of its own, as the getModule query
            // in AnyTypesModulesAndPlaceholders also shows.
            EXPECT_NE(reason().find("\"mod_asn.first_component(mod_id)\""), std::string::npos)
                << reason();
            continue;
        }
        Asn1Value c, entry, types;
        rv.first_component(c);
        rv.next_component(c, c);
        rv.next_component(c, c);
        c.first_component(entry);
        entry.first_component(types);
        entry.next_component(types, types);
        entry.next_component(types, types);
        if (r.types == "3000")
            EXPECT_EQ(hex(types), "3000") << r.what;
        else
            EXPECT_NE(hex(types).find(hex(printable(r.types)).substr(4)), std::string::npos)
                << r.what;
    }
}

TEST_F(Queries, BehaviourLookUps) {
    auto look = [](std::vector<Asn1Value> parts) { return construct(TAG_SEQ, parts); };
    const char* text_ = "ID: 42\nnext line\nthird";
    // Each element is { start string, end string } and each answer { start string, capture, found
    // }. The capture begins after the start string and includes the end string. With an empty end
    // string it runs to the last line break, so "third" is left out. "3300" is an empty
    // PrintableString with the constructed bit set (0x13 + 0x20), which marks not found; "1300" is
    // a string that was found with nothing after it.
    struct Row {
        const char* what;
        Asn1Value element;
        std::string capture;  // hex of the capture component
        long found;
        int error;  // MdrErrorType, 0 none
    } rows[] = {
        {"empty end string", look({printable("ID:"), printable("")}),
         hex(printable(" 42\nnext line\n")), 1, 0},
        {"end string 42", look({printable("ID:"), printable("42")}), hex(printable(" 42")), 1, 0},
        {"not found", look({printable("XYZ"), printable("")}), "3300", 0, 0},
        {"ends the text", look({printable("third"), printable("")}), "1300", 1, 0},
        {"one component, not found", look({printable("XYZ")}), "3300", 0, 0},
        {"one component, found", look({printable("ID:")}), "", 0, 4},
        {"IA5String", look({text(TAG_UNIV(22), "ID:"), printable("")}), "", 0, 3},
    };
    for (auto& r : rows) {
        PMIException frame;
        Asn1Value out;
        bool ok = MdrGetActions::behaviour_lookups(text_, construct(TAG_SEQ, {r.element}), out);
        if (r.error) {
            EXPECT_FALSE(ok) << r.what;
            // The exception kind alone does not carry the MdrErrorType, so the concrete class is
            // needed to read error().
            auto* e = dynamic_cast<const MdrAsn1ErrorX*>(PMIException::top()->get());
            ASSERT_TRUE(e) << r.what;
            EXPECT_EQ(e->error(), r.error) << r.what;
            continue;
        }
        ASSERT_TRUE(ok) << r.what << reason();
        Asn1Value el, c;
        out.first_component(el);
        el.first_component(c);
        el.next_component(c, c);
        EXPECT_EQ(hex(c), r.capture) << r.what;
        el.next_component(c, c);
        EXPECT_EQ(hex(c), hex(enumerated(r.found))) << r.what;
    }
}

TEST_F(Queries, ObjectClassValues) {
    Fixture f("ValuesDoc", "1.3.9.2");
    Asn1Value rv;
    // A list of look-ups with one element. The whole argument is { class, look-ups }, and the
    // second part may be left out.
    auto lookups = construct(TAG_SEQ, {construct(TAG_SEQ, {printable("ID:"), printable("42")})});
    ASSERT_TRUE(
        run(&MdrGetActions::get_oc_values, construct(TAG_SEQ, {f.oid(".3.2"), lookups}), rv))
        << reason();
    // The four components of the plain class query, with the look-up results as a fifth.
    ASSERT_EQ(rv.num_comps(), 5u);
    Asn1Value c, last;
    for (rv.first_component(last); rv.next_component(last, c) && c; last = c) {
    }
    // Traced: "ID:" and " 42" take 5 bytes each and the found flag 0A 01 01 takes 3, so the
    // element is 30 0D and the list around it 30 0F.
    EXPECT_EQ(hex(last), "300F300D" + hex(printable("ID:")) + hex(printable(" 42")) + "0A0101");
    // Attribute elements carry NULL defaults and initial values.
    Asn1Value attrs, a1;
    rv.first_component(c);
    rv.next_component(c, c);
    rv.next_component(c, attrs);
    attrs.first_component(a1);
    EXPECT_EQ(a1.num_comps(), 6u);
    // All packages inherited: look-ups fail, the same query without them ends with 30 00.
    PMIException frame;
    // c2 inherits p1, and with it b1, but has no package of its own. Look-ups work on the class's
    // own packages only, so they fail here instead of searching the superclass.
    EXPECT_FALSE(
        run(&MdrGetActions::get_oc_values, construct(TAG_SEQ, {f.oid(".3.3"), lookups}), rv));
    EXPECT_NE(reason().find("\"r.pkginfo.nmq()\""), std::string::npos) << reason();
    // Clears the exception of the expected failure before the next query runs in the same frame.
    frame.set(nullptr);
    ASSERT_TRUE(run(&MdrGetActions::get_oc_values, construct(TAG_SEQ, {f.oid(".3.3")}), rv));
    for (rv.first_component(last); rv.next_component(last, c) && c; last = c) {
    }
    EXPECT_EQ(hex(last), "3000");
}

// A class-values reply gives every attribute's syntax as { module, notation }: a type
// reference as its value form [17] { module, name }, any other syntax (the server's own
// metaName is a tagged, constrained OCTET STRING) as [17] { "", notation }, whose notation
// parses back to the same type. The class query keeps the type's value form.
TEST_F(Queries, ObjectClassValuesGiveEverySyntaxAsNotation) {
    Fixture::modules();
    const char* D = "NotationDoc";
    const std::string kMetaName = "[UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64))";
    // Types parsed from notation under an empty module name. The asserts after each one make sure
    // the text was understood; an empty type would otherwise be filed as a reference by the loop
    // below and would test something else.
    const Asn1Type tagged(DataUnit(""), kMetaName.c_str(), 0);
    ASSERT_TRUE(tagged);
    // With no module of its own, this type has to name TypeA with its module, so printing it must
    // keep the qualified name for the text to be readable again.
    const Asn1Type bits(DataUnit(""), "SEQUENCE { a BOOLEAN, b [0] IMPLICIT Get-Test-A.TypeA OPTIONAL }", 0);
    ASSERT_TRUE(bits);
    // Longer than the printer's first buffer.
    std::string many = "SEQUENCE {";
    // Eighty components, c0 [0] BOOLEAN to c79 [79] BOOLEAN, make about 1430 characters of
    // notation.
    for (int i = 0; i < 80; ++i) many += (i ? ", c" : " c") + std::to_string(i) + " [" + std::to_string(i) + "] BOOLEAN";
    const Asn1Type wide(DataUnit(""), (many + " }").c_str(), 0);
    ASSERT_TRUE(wide);
    struct Case {
        const char* label;
        Asn1Type syntax;
        std::string module, notation;  // expected; "" module and notation: the reference
    } cases[] = {
        {"named", Asn1Type(), "Get-Test-A", "TypeA"},
        {"builtin", Asn1Type(AK_BOOLEAN), "", "BOOLEAN"},
        {"tagged", tagged, "", "[UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE (0 .. 64))"},
        {"constructed", bits, "", ""},
        {"wide", wide, "", ""},
    };
    auto* p = PackageRepository::insert(D, "p", Oid("1.3.9.7.4.1"));
    int n = 1;
    for (Case& c : cases) {
        const Oid oid(("1.3.9.7.7." + std::to_string(n++)).c_str());
        // An empty syntax, which only the "named" case has, selects the insert that takes a
        // reference; the others store the type itself.
        if (c.syntax)
            AttributeRepository::insert(D, c.label, oid, c.syntax, F_EQUALITY, 0);
        else
            AttributeRepository::insert(D, c.label, oid, InfoReference("Get-Test-A", "TypeA"), NAMED_SYNTAX,
                                        F_EQUALITY);
        // Attributes join the package in the order of cases, and the checks below pair results
        // with cases by index, so this order matters.
        p->insert_attrinfo(D, c.label, AP_GET, Asn1Value(), Asn1Value(), Asn1Type(), Asn1Type());
    }
    OCRepository::insert(D, "c", Oid("1.3.9.7.3.1"), 0)->insert_manda_pkg(D, "p");

    // Runs a query and collects the syntax, the third component, of every attribute element in the
    // third component of the reply. A failure is recorded with ADD_FAILURE because the ASSERT
    // macros return without a value and cannot be used in a function that returns a vector.
    auto syntaxes = [&](bool (*h)(const Asn1Value&, Asn1Value&), const Asn1Value& arg) {
        Asn1Value rv, c, attrs, e, syn;
        std::vector<Asn1Value> out;
        if (!run(h, arg, rv)) {
            ADD_FAILURE() << reason();
            return out;
        }
        rv.first_component(c);
        rv.next_component(c, c);
        rv.next_component(c, attrs);
        for (attrs.first_component(e); e; attrs.next_component(e, e)) {
            e.first_component(syn);
            e.next_component(syn, syn);
            e.next_component(syn, syn);
            out.push_back(syn);
        }
        return out;
    };
    const std::vector<Asn1Value> values =
        syntaxes(&MdrGetActions::get_oc_values, construct(TAG_SEQ, {oid_value(TAG_OID, "1.3.9.7.3.1")}));
    const std::vector<Asn1Value> plain = syntaxes(&MdrGetActions::get_oc, oid_value(TAG_OID, "1.3.9.7.3.1"));
    // Both sizes are fixed by assertion before the loop, which indexes values and plain by case.
    ASSERT_EQ(values.size(), std::size(cases));
    ASSERT_EQ(plain.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const Asn1Value& v = values[i];
        ASSERT_EQ(v.tag(), TAG_CONT(17)) << c.label << " " << hex(v);
        Asn1Value m, t;
        ASSERT_TRUE(v.first_component(m)) << c.label;
        // Stepping from a copy keeps m on the module string while t moves on to the notation.
        t = m;
        ASSERT_TRUE(v.next_component(t, t)) << c.label;
        DataUnit mo, to;
        ASSERT_TRUE(m.decode_octets(mo) && t.decode_octets(to)) << c.label;
        const std::string module(reinterpret_cast<const char*>(static_cast<const unsigned char*>(mo)), mo.size());
        const std::string notation(reinterpret_cast<const char*>(static_cast<const unsigned char*>(to)), to.size());
        EXPECT_EQ(module, c.module) << c.label;
        // The "constructed" and "wide" cases leave notation empty: their text is not compared
        // literally and only has to pass the round trip below.
        if (!c.notation.empty()) {
            EXPECT_EQ(notation, c.notation) << c.label;
        }
        // The notation reads back as the type the repository holds.
        const Asn1Type back(DataUnit(module.c_str()), notation.c_str(), 0);
        EXPECT_EQ(hex(static_cast<Asn1Value>(back)), hex(plain[i])) << c.label << ": " << notation;
        // For anything but a reference the two queries must differ, or the class query would have
        // started to send notation as well. For the reference both forms are the same, which the
        // last check states.
        if (std::string(c.label) != "named") {
            EXPECT_NE(hex(plain[i]), hex(v)) << c.label;
        }
    }
    EXPECT_EQ(hex(plain[0]), hex(values[0]));
}

TEST_F(Queries, PackagesByClass) {
    Fixture f("PkgDoc", "1.3.9.3");
    const char* D = "PkgDoc";
    // Expected element for one package: document, label, and 0 for mandatory or 1 for conditional.
    auto pkg = [&](const char* label, int type) {
        return hex(construct(TAG_SEQ, {printable(D), printable(label), enumerated(type)}));
    };
    Asn1Value rv;
    ASSERT_TRUE(run(&MdrGetActions::get_packages_by_oc, f.oid(".3.3"), rv)) << reason();
    // c2 has none; c1: p1 mandatory, pc conditional; top: p0 mandatory.
    std::string body = pkg("p1", 0) + pkg("pc", 1) + pkg("p0", 0);
    // Skips the outer tag and one length byte. That holds while the content stays below 128 bytes:
    // each element takes 17 bytes here, three of them 51.
    EXPECT_EQ(hex(rv).substr(4), body);

    // Two superclasses: only the first chain is walked.
    auto* two = OCRepository::insert(D, "two", f.o(".3.10"), 0);
    two->insert_derived_from(D, "top");
    two->insert_derived_from(D, "c1");
    ASSERT_TRUE(run(&MdrGetActions::get_packages_by_oc, f.oid(".3.10"), rv));
    // c1 would add p1 and pc, so seeing p0 alone shows that the second DERIVED FROM was not
    // followed.
    EXPECT_EQ(hex(rv).substr(4), pkg("p0", 0));

    // A missing package: MdrStringErrorX 8 after the elements before it.
    auto* miss = OCRepository::insert(D, "miss", f.o(".3.11"), 0);
    miss->insert_manda_pkg(D, "p1");
    miss->insert_manda_pkg(D, "nowhere");
    {
        PMIException frame;
        EXPECT_FALSE(run(&MdrGetActions::get_packages_by_oc, f.oid(".3.11"), rv));
        EXPECT_EQ(pending(), MdrStringErrorXValue);
        // The reply is written while the walk goes on and is not cleared on failure, so p1 is
        // still there. Callers have to go by the return value and not by whether rv has contents.
        EXPECT_EQ(hex(rv).substr(4), pkg("p1", 0));
    }
    // A DERIVED FROM cycle ends the query.
    auto* x = OCRepository::insert(D, "x", f.o(".3.12"), 0);
    auto* y = OCRepository::insert(D, "y", f.o(".3.13"), 0);
    // x and y derive from each other, so an unbounded walk up the superclasses would go x, y, x
    // and so on without end. The query has to stop and report an error, not return a shortened
    // list as a success.
    x->insert_derived_from(D, "y");
    y->insert_derived_from(D, "x");
    x->insert_manda_pkg(D, "p0");
    {
        PMIException frame;
        EXPECT_FALSE(run(&MdrGetActions::get_packages_by_oc, f.oid(".3.12"), rv));
        auto* e = dynamic_cast<const MdrStringErrorX*>(PMIException::top()->get());
        ASSERT_TRUE(e);
        EXPECT_EQ(e->error(), MDR_ERR_ABSENT);
    }
}

TEST_F(Queries, DocumentsBehavioursNotificationsAndOids) {
    // The document name has a space, a full stop and a colon. References to it must be quoted, as
    // in "Rec. Q:1":c1, since the colon also separates document and label.
    Fixture f("Rec. Q:1", "1.3.9.4");
    Asn1Value rv;
    // getDocument and getNameBindings; a missing document gives 30 00.
    ASSERT_TRUE(run(&MdrGetActions::get_document, printable("Rec. Q:1"), rv));
    // One entry for each of top, c1 and c2.
    EXPECT_EQ(rv.num_comps(), 3u);
    EXPECT_NE(hex(rv).find(hex(text(TAG_CONT(1), "1.3.9.4.3.2"))), std::string::npos);
    ASSERT_TRUE(run(&MdrGetActions::get_name_bindings, printable("Rec. Q:1"), rv));
    // The label takes 2 + 6 bytes and the OID text "1.3.9.4.6.1" 2 + 11, so the entry is 21 = 15
    // long and the list 23 = 17.
    EXPECT_EQ(hex(rv),
              "3017"
              "3015" +
                  hex(text(TAG_CONT(0), "c1-top")) + hex(text(TAG_CONT(1), "1.3.9.4.6.1")));
    // A class and a binding without an OID are in the document's label tables, and listed.
    OCRepository::insert("Rec. Q:1", "unregistered", Oid(), 0);
    NBRepository::insert("Rec. Q:1", "unregistered-top", Oid(), InfoReference("Rec. Q:1", "top"),
                         InfoReference("Rec. Q:1", "unregistered"), InfoReference("Rec. Q:1", "a1"), 0);
    ASSERT_TRUE(run(&MdrGetActions::get_document, printable("Rec. Q:1"), rv));
    EXPECT_EQ(rv.num_comps(), 4u);
    // An entry without an OID keeps its [1] component with empty contents, so the shape of the
    // entries does not vary.
    EXPECT_NE(hex(rv).find(hex(construct(TAG_SEQ, {text(TAG_CONT(0), "unregistered"), text(TAG_CONT(1), "")}))),
              std::string::npos);
    ASSERT_TRUE(run(&MdrGetActions::get_name_bindings, printable("Rec. Q:1"), rv));
    EXPECT_EQ(rv.num_comps(), 2u);
    EXPECT_NE(hex(rv).find(hex(text(TAG_CONT(0), "unregistered-top"))), std::string::npos);
    ASSERT_TRUE(run(&MdrGetActions::get_document, printable("No such document"), rv));
    EXPECT_EQ(hex(rv), "3000");
    ASSERT_TRUE(run(&MdrGetActions::get_all_documents, enumerated(1, TAG_INT), rv));
    // Searched for and not compared as a whole, because the list covers every document in the
    // process-wide repository.
    EXPECT_NE(hex(rv).find(hex(construct(TAG_SEQ, {text(TAG_CONT(0), "Rec. Q:1")}))),
              std::string::npos);

    // getBehaviour by label, by class OID, and missing.
    ASSERT_TRUE(run(&MdrGetActions::get_behaviour, doc_label("Rec. Q:1", "b1"), rv));
    EXPECT_EQ(hex(rv), hex(text(TAG_UNIV(25), "ID: 42\nnext line\nthird")));
    // By class OID the text is found through the class's packages: c1 has p1, which refers to b1.
    // An absent behaviour is a success with an empty GraphicString (19 00), not an error.
    ASSERT_TRUE(run(&MdrGetActions::get_behaviour, f.oid(".3.2"), rv));
    EXPECT_EQ(hex(rv), hex(text(TAG_UNIV(25), "ID: 42\nnext line\nthird")));
    ASSERT_TRUE(run(&MdrGetActions::get_behaviour, doc_label("Rec. Q:1", "none"), rv));
    EXPECT_EQ(hex(rv), "1900");
    ASSERT_TRUE(run(&MdrGetActions::get_behaviour, f.oid(".3.1"), rv));  // package without one
    EXPECT_EQ(hex(rv), "1900");

    // Notifications of a class and the attribute ids of a notification.
    ASSERT_TRUE(run(&MdrGetActions::get_notifs_by_oc, f.oid(".3.2"), rv));
    EXPECT_EQ(hex(rv), hex(construct(TAG_SET, {doc_label("Rec. Q:1", "n1")})));
    ASSERT_TRUE(run(&MdrGetActions::get_notification_attributes, f.oid(".10.1"), rv));
    EXPECT_EQ(hex(rv), hex(construct(
                           TAG_SET, {construct(TAG_SEQ, {oid_value(TAG_CONT(0), "1.3.9.4.7.1"),
                                                         text(TAG_CONT(1), "field1"),
                                                         text(TAG_CONT(2), "\"Rec. Q:1\":a1")})})));
    {
        PMIException frame;
        EXPECT_FALSE(run(&MdrGetActions::get_notification_attributes, printable("x"), rv));
        EXPECT_EQ(pending(), InvalidXValue);
        // Without clearing, the next check could be satisfied by the exception the previous query
        // left behind.
        frame.set(nullptr);
        EXPECT_FALSE(run(&MdrGetActions::get_notification_attributes, f.oid(".10.99"), rv));
        EXPECT_EQ(pending(), NoSuchXValue);
        frame.set(nullptr);
        // A missing attribute: NoSuchX.
        auto* n2 =
            NotificationRepository::insert("Rec. Q:1", "n2", f.o(".10.2"), Asn1Type(), Asn1Type());
        // "gone" is never filed. The notification itself is found, so the failure comes from
        // resolving the attribute reference, and one such reference fails the whole reply.
        n2->insert_and_attr_ids("Rec. Q:1", "gone", "f");
        EXPECT_FALSE(run(&MdrGetActions::get_notification_attributes, f.oid(".10.2"), rv));
        EXPECT_EQ(pending(), NoSuchXValue);
    }

    // getOid by label alone: 0, 1 and 2 documents.
    ASSERT_TRUE(run(&MdrGetActions::get_oid, text(TAG_CONT(1), "nowhereLabel"), rv));
    EXPECT_EQ(hex(rv), "A100");
    OIDRepository::insert("OidDoc1", "twoDocs", Oid("1.3.9.4.20"), 0, nullptr);
    ASSERT_TRUE(run(&MdrGetActions::get_oid, text(TAG_CONT(1), "twoDocs"), rv));
    EXPECT_EQ(rv.num_comps(), 1u);
    OIDRepository::insert("OidDoc2", "twoDocs", Oid("1.3.9.4.21"), 0, nullptr);
    ASSERT_TRUE(run(&MdrGetActions::get_oid, text(TAG_CONT(1), "twoDocs"), rv));
    EXPECT_EQ(rv.num_comps(), 2u);
    EXPECT_EQ(rv.tag(), TAG_CONT(1));
    // By document and label, and by OID: the OID entry.
    ASSERT_TRUE(
        run(&MdrGetActions::get_oid,
            construct(TAG_CONT(0), {enumerated(5), construct(TAG_CONT(0), {printable("OidDoc1"),
                                                                           printable("twoDocs")})}),
            rv));
    // The length shows that only one entry came back: "1.3.9.4.20" takes 12 bytes, the label list
    // with "OidDoc1" and "twoDocs" 2 + 2 + 9 + 9 = 22, together 34 = 22 in hex. The same label in
    // OidDoc2 has another OID and must not be merged in.
    EXPECT_EQ(hex(rv).substr(0, 4), "3022");
    ASSERT_TRUE(run(&MdrGetActions::get_oid,
                    construct(TAG_CONT(0), {enumerated(5), oid_value(TAG_CONT(1), "1.3.9.4.21")}),
                    rv));
    EXPECT_NE(hex(rv).find(hex(text(TAG_CONT(1), "twoDocs"))), std::string::npos);

    // getOidName by name, OID and GraphicString; an OID without name fails.
    ASSERT_TRUE(run(&MdrGetActions::get_oidname, oid_value(TAG_OID, "1.3.9.4.3.2"), rv))
        << reason();
    EXPECT_EQ(hex(rv),
              hex(construct(TAG_SET, {construct(TAG_SEQ, {oid_value(TAG_OID, "1.3.9.4.3.2"),
                                                          printable("\"Rec. Q:1\":c1")})})));
    Asn1Value by_text;
    // The dotted text in a GraphicString has to give the same reply as the encoded OID.
    ASSERT_TRUE(run(&MdrGetActions::get_oidname, text(TAG_UNIV(25), "1.3.9.4.3.2"), by_text));
    EXPECT_EQ(hex(by_text), hex(rv));
    ASSERT_TRUE(run(&MdrGetActions::get_oidname, printable("\"Rec. Q:1\":c1"), rv)) << reason();
    EXPECT_EQ(rv.tag(), TAG_SET);
    PMIException frame;
    EXPECT_FALSE(run(&MdrGetActions::get_oidname, oid_value(TAG_OID, "1.3.9.4.99.99"), rv));
}

TEST_F(Queries, NameBindingsBySuperiorAndSubordinate) {
    Fixture f("NbDoc", "1.3.9.5");
    Asn1Value rv;
    // getNB under top: c1 and, by AND SUBCLASSES, c2 with the binding's OID.
    ASSERT_TRUE(run(&MdrGetActions::get_nb, f.oid(".3.1"), rv)) << reason();
    // The binding's OID as dotted text under [2]. Joined to label and document in the searches
    // below, it also proves that the three fields stand next to each other in one entry; finding
    // them separately would not.
    std::string nb = hex(text(TAG_CONT(2), "1.3.9.5.6.1"));
    EXPECT_EQ(rv.num_comps(), 2u);
    EXPECT_NE(hex(rv).find(hex(text(TAG_CONT(0), "c1")) + hex(text(TAG_CONT(1), "NbDoc")) + nb),
              std::string::npos);
    EXPECT_NE(hex(rv).find(hex(text(TAG_CONT(0), "c2")) + hex(text(TAG_CONT(1), "NbDoc")) + nb),
              std::string::npos);
    // A class that is nobody's superior: 30 00; a name that does not resolve fails.
    ASSERT_TRUE(run(&MdrGetActions::get_nb, f.oid(".3.2"), rv));
    EXPECT_EQ(hex(rv), "3000");
    {
        PMIException frame;
        EXPECT_FALSE(run(&MdrGetActions::get_nb, printable("\"NbDoc\":nothing"), rv));
        EXPECT_NE(reason().find("OidNameRegistry::find_oid_by_name(name,oid)"), std::string::npos);
    }
    // getSupNB of c1: the binding's label, its OID and the naming attribute's OID.
    ASSERT_TRUE(run(&MdrGetActions::get_sup_nb, printable("\"NbDoc\":c1"), rv)) << reason();
    EXPECT_EQ(hex(rv),
              hex(construct(TAG_SEQ, {construct(TAG_SEQ, {text(TAG_CONT(0), "c1-top"),
                                                          text(TAG_CONT(1), "1.3.9.5.6.1"),
                                                          text(TAG_CONT(2), "1.3.9.5.7.1")})})));
    // getNBValues with and without look-ups.
    auto lookups = construct(TAG_SEQ, {construct(TAG_SEQ, {printable("ID:"), printable("42")})});
    // The look-ups read the behaviour attached to the binding itself, b1 from the fixture. A
    // capture followed at once by 0A 01 01 is a found entry; without look-ups an empty SEQUENCE
    // comes directly after the binding's OID.
    ASSERT_TRUE(
        run(&MdrGetActions::get_nb_values, construct(TAG_SEQ, {f.oid(".3.1"), lookups}), rv))
        << reason();
    EXPECT_NE(hex(rv).find(hex(printable(" 42")) + "0A0101"), std::string::npos);
    ASSERT_TRUE(run(&MdrGetActions::get_nb_values, construct(TAG_SEQ, {f.oid(".3.1")}), rv));
    EXPECT_NE(hex(rv).find(nb + "3000"), std::string::npos);
}

TEST_F(Queries, AnyTypesModulesAndPlaceholders) {
    Asn1Value rv;
    // An ANY name no handler knows: an empty result; a SET instead of a SEQUENCE fails.
    ASSERT_TRUE(run(
        &MdrGetActions::get_anytype,
        construct(TAG_SEQ, {printable("noSuchAny"), printable("x"), enumerated(1, TAG_INT)}), rv));
    EXPECT_FALSE(rv);
    PMIException frame;
    EXPECT_FALSE(run(&MdrGetActions::get_anytype, construct(TAG_SET, {}), rv));
    EXPECT_NE(reason().find("\"av.tag() == TAG_SEQ\""), std::string::npos);
    frame.set(nullptr);
    // A module name has to be a PrintableString: a GraphicString fails, while an unknown name in
    // the right type succeeds with an empty result.
    EXPECT_FALSE(run(&MdrGetActions::get_module, text(TAG_UNIV(25), "CMIP-1"), rv));
    frame.set(nullptr);
    ASSERT_TRUE(run(&MdrGetActions::get_module, printable("No-Such-Module"), rv));
    EXPECT_FALSE(rv);
    // Five handlers given an empty value must each raise InvalidX. The frame is cleared at the
    // start of every round so that the exception read is the one this handler raised.
    for (auto h : {&MdrGetActions::get_notification, &MdrGetActions::get_parameter,
                   &MdrGetActions::get_action, &MdrGetActions::get_attrsecty,
                   &MdrGetActions::get_actionsecty}) {
        frame.set(nullptr);
        EXPECT_FALSE(run(h, Asn1Value(), rv));
        EXPECT_EQ(pending(), InvalidXValue);
    }
}

// ---------------------------------------------------------------------------
// Dumps

TEST_F(Queries, DumpsAreByteExact) {
    Fixture f("DumpDoc", "1.3.9.6");
    // Dump requests carry the OID under [1], not as a universal OBJECT IDENTIFIER; the form with
    // the universal tag is rejected further down.
    auto by_oid = [&](const char* tail) {
        return oid_value(TAG_CONT(1), ("1.3.9.6" + std::string(tail)).c_str());
    };
    Asn1Value rv;
    // A class with a superclass, a mandatory and a conditional package.
    ASSERT_TRUE(run(&MdrGetActions::get_oc_rep, by_oid(".3.2"), rv)) << reason();
    // A list with a single reference, { document, [1] label }, under the tag of its field: [3]
    // superclasses, [4] mandatory and [5] conditional packages.
    auto refs = [](const Asn1Tag& tag, const char* l) {
        return construct(tag, {construct(TAG_SEQ, {printable("DumpDoc"), text(TAG_CONT(1), l)})});
    };
    Asn1Value events;
    // The events word uses [2], the same tag as the OID before it, so a reader of a class dump
    // must tell the two apart by position.
    events.encode_unsigned(TAG_CONT(2), STD_ENROL);
    EXPECT_EQ(hex(rv), hex(construct(TAG_SEQ, {printable("DumpDoc"), text(TAG_CONT(1), "c1"),
                                               oid_value(TAG_CONT(2), "1.3.9.6.3.2"), events,
                                               refs(TAG_CONT(3), "top"), refs(TAG_CONT(4), "p1"),
                                               refs(TAG_CONT(5), "pc")})));
    // A class without references: names, OID, events and an empty [4].
    ASSERT_TRUE(run(&MdrGetActions::get_oc_rep, by_oid(".3.3"), rv));
    // 82 01 00 is the events word with no flags set, followed directly by A3, the superclass list.
    EXPECT_NE(hex(rv).find("8201"
                           "00"
                           "A3"),
              std::string::npos);  // c2 has a superclass
    // The package by document and label: no [2]; attributes with flags; actions, notifications.
    ASSERT_TRUE(
        run(&MdrGetActions::get_pack_rep,
            construct(TAG_CONT(2), {text(TAG_UNIV(25), "DumpDoc"), text(TAG_UNIV(25), "p0")}), rv))
        << reason();
    EXPECT_EQ(
        hex(rv),
        hex(construct(TAG_SEQ,
                      {printable("DumpDoc"), text(TAG_CONT(1), "p0"),
                       construct(TAG_CONT(3),
                                 {construct(TAG_SEQ, {printable("DumpDoc"), text(TAG_CONT(1), "a2"),
                                                      enumerated(2, TAG_CONT(2))})})})));
    ASSERT_TRUE(run(&MdrGetActions::get_pack_rep, by_oid(".4.1"), rv));
    EXPECT_NE(hex(rv).find("A6"), std::string::npos);
    EXPECT_NE(hex(rv).find("A7"), std::string::npos);
    // The action and the notification without syntaxes.
    ASSERT_TRUE(run(&MdrGetActions::get_action_rep, by_oid(".9.1"), rv));
    EXPECT_EQ(hex(rv), hex(construct(TAG_SEQ, {printable("DumpDoc"), text(TAG_CONT(1), "act1"),
                                               oid_value(TAG_CONT(2), "1.3.9.6.9.1"), [] {
                                                   Asn1Value b;
                                                   b.encode_boolean(TAG_UNIV(1), 1);
                                                   return b;
                                               }()})));
    ASSERT_TRUE(run(&MdrGetActions::get_notif_rep, by_oid(".10.1"), rv));
    EXPECT_EQ(
        hex(rv),
        hex(construct(
            TAG_SEQ,
            {printable("DumpDoc"), text(TAG_CONT(1), "n1"), oid_value(TAG_CONT(2), "1.3.9.6.10.1"),
             construct(TAG_CONT(4),
                       {construct(TAG_SEQ, {printable("DumpDoc"), text(TAG_CONT(1), "a1"),
                                            text(TAG_CONT(2), "field1")})})})));
    // The bindings of c1 and of c2 (by AND SUBCLASSES), one binding.
    ASSERT_TRUE(run(&MdrGetActions::get_nb_rep, by_oid(".3.2"), rv)) << reason();
    std::string element = hex(construct(
        TAG_SEQ,
        {printable("DumpDoc"), text(TAG_CONT(1), "c1-top"), oid_value(TAG_OID, "1.3.9.6.3.1"),
         oid_value(TAG_OID, "1.3.9.6.7.1"), oid_value(TAG_OID, "1.3.9.6.6.1"),
         enumerated(NBP_INFERIOR_DERIVED_CLASSES, TAG_INT)}));
    // Finds the length byte of the outer SEQUENCE by encoding a dummy string as long as element
    // and taking its second byte, hex digits 2 and 3. Two hex digits stand for one byte, hence
    // size() / 2. It works only for content under 128 bytes, where the length is a single byte.
    EXPECT_EQ(
        hex(rv),
        "30" + hex(text(TAG_OCTSTR, std::string(element.size() / 2, 'x'))).substr(2, 2) + element);
    ASSERT_TRUE(run(&MdrGetActions::get_nb_rep, by_oid(".3.99"), rv));  // unknown class
    EXPECT_EQ(hex(rv), "3000");
    ASSERT_TRUE(run(&MdrGetActions::get_nb_info, by_oid(".6.1"), rv)) << reason();
    EXPECT_EQ(rv.num_comps(), 7u);

    // Requests of other forms, bad [1] contents, unregistered names.
    PMIException frame;
    EXPECT_FALSE(run(&MdrGetActions::get_oc_rep, oid_value(TAG_OID, "1.3.9.6.3.2"), rv));
    EXPECT_FALSE(rv);
    EXPECT_FALSE(
        run(&MdrGetActions::get_oc_rep, text(TAG_CONT(1), std::string("\x2B\x86", 2)), rv));
    auto* e = dynamic_cast<const MdrAsn1ErrorX*>(PMIException::top()->get());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->error(), 4);
    frame.set(nullptr);
    EXPECT_FALSE(
        run(&MdrGetActions::get_oc_rep,
            construct(TAG_CONT(2), {printable("DumpDoc"), printable("c1"), printable("x")}), rv) &&
        false);
    EXPECT_FALSE(run(&MdrGetActions::get_attr_rep,
                     construct(TAG_CONT(2), {printable("DumpDoc"), printable("none")}), rv));
}

// The fields the fixture above leaves out: an attribute entry with every field, action
// and notification syntaxes, one binding in full, a class's bindings without 0x80 beside
// one registered by OIDs alone (never listed).
TEST_F(Queries, DumpsWithEveryFieldAreByteExact) {
    const char* D = "FullDoc";
    Fixture::modules();
    // The contents of a type reference under a chosen tag. With [17] it is the value form a type
    // is built from; with the other tags it is what a dump should contain once the reference has
    // been retagged.
    auto ref = [](const Asn1Tag& tag) {
        return construct(tag, {printable("Get-Test-A"), printable("TypeA")});
    };
    Asn1Type type(ref(TAG_CONT(17)));
    // Different bytes, so a dump that swapped default and initial value would not match.
    Asn1Value dflt = text(TAG_OCTSTR, "d"), init = text(TAG_OCTSTR, "i");
    AttributeRepository::insert(D, "fa", Oid("1.3.9.61.7.1"), InfoReference("Get-Test-A", "TypeA"), NAMED_SYNTAX,
                                F_EQUALITY);
    PackageRepository* p = PackageRepository::insert(D, "fp", Oid("1.3.9.61.4.1"));
    ASSERT_TRUE(p);
    p->insert_attrinfo(D, "fa", AP_GET | AP_REPLACE, dflt, init, type, type);
    ActionRepository::insert(D, "fact", Oid("1.3.9.61.9.1"), 1, type, type);
    NotificationRepository::insert(D, "fn", Oid("1.3.9.61.10.1"), type, type);
    OCRepository::insert(D, "sup", Oid("1.3.9.61.3.1"), 0);
    OCRepository::insert(D, "sub", Oid("1.3.9.61.3.2"), 0);
    NBRepository::insert(D, "byRef", Oid("1.3.9.61.6.1"), InfoReference(D, "sup"), InfoReference(D, "sub"),
                         InfoReference(D, "fa"), NBP_CREATE_OK);
    // Ties together the same superior, subordinate and attribute as byRef, but by OID. Only byRef
    // may appear in the list for sub, although both describe the same relation.
    NBRepository::insert(D, "byOid", Oid("1.3.9.61.6.2"), Oid("1.3.9.61.3.1"), Oid("1.3.9.61.3.2"),
                         Oid("1.3.9.61.7.1"), NBP_CREATE_OK);
    // Wraps the complete encoding of v, tag and length included, as the contents of another tag.
    // The default 04 01 64 becomes 83 03 04 01 64 under [3]. The package dump carries its values
    // and types this way.
    auto bytes = [](const Asn1Tag& tag, const Asn1Value& v) {
        DataUnit d = v;
        return text(tag, std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)), d.size()));
    };
    auto word = [](const Asn1Tag& tag, unsigned long n) {
        Asn1Value v;
        v.encode_unsigned(tag, n);
        return v;
    };
    // Records a failed query and goes on, so the comparison after it also shows what was written
    // up to then.
    auto dump = [&](bool (*h)(const Asn1Value&, Asn1Value&), const char* oid) {
        Asn1Value rv;
        EXPECT_TRUE(run(h, oid_value(TAG_CONT(1), oid), rv)) << reason();
        return hex(rv);
    };
    Asn1Value type_value = static_cast<Asn1Value>(type);
    EXPECT_EQ(dump(&MdrGetActions::get_pack_rep, "1.3.9.61.4.1"),
              hex(construct(TAG_SEQ, {printable(D), text(TAG_CONT(1), "fp"), oid_value(TAG_CONT(2), "1.3.9.61.4.1"),
                                      construct(TAG_CONT(3),
                                                {construct(TAG_SEQ, {printable(D), text(TAG_CONT(1), "fa"),
                                                                     word(TAG_CONT(2), AP_GET | AP_REPLACE),
                                                                     bytes(TAG_CONT(3), dflt), bytes(TAG_CONT(4), init),
                                                                     bytes(TAG_CONT(5), type_value),
                                                                     bytes(TAG_CONT(6), type_value)})})})));
    Asn1Value yes;
    yes.encode_boolean(TAG_UNIV(1), 1);
    // Action syntaxes are references with the [17] replaced by the field's tag, not wrapped as
    // bytes like the types in a package dump.
    EXPECT_EQ(dump(&MdrGetActions::get_action_rep, "1.3.9.61.9.1"),
              hex(construct(TAG_SEQ, {printable(D), text(TAG_CONT(1), "fact"), oid_value(TAG_CONT(2), "1.3.9.61.9.1"),
                                      yes, ref(TAG_CONT(3)), ref(TAG_CONT(4))})));
    // [2] occurs twice again, first for the OID and then for the first syntax, so the order of the
    // components tells them apart.
    EXPECT_EQ(dump(&MdrGetActions::get_notif_rep, "1.3.9.61.10.1"),
              hex(construct(TAG_SEQ, {printable(D), text(TAG_CONT(1), "fn"), oid_value(TAG_CONT(2), "1.3.9.61.10.1"),
                                      ref(TAG_CONT(2)), ref(TAG_CONT(3))})));
    // The attribute dump keeps its syntax under [17] and puts the matching rules under [4].
    EXPECT_EQ(dump(&MdrGetActions::get_attr_rep, "1.3.9.61.7.1"),
              hex(construct(TAG_SEQ, {printable(D), text(TAG_CONT(1), "fa"), oid_value(TAG_CONT(2), "1.3.9.61.7.1"),
                                      ref(TAG_CONT(17)), word(TAG_CONT(4), F_EQUALITY)})));
    Asn1Value flags;
    flags.encode_int(TAG_INT, NBP_CREATE_OK);
    // The full form of a binding gives superior, subordinate, naming attribute and the binding's
    // own OID, in that order. The list for a class below omits the subordinate; with no flag for
    // derived classes, here that is just the class asked about.
    EXPECT_EQ(dump(&MdrGetActions::get_nb_info, "1.3.9.61.6.1"),
              hex(construct(TAG_SEQ, {printable(D), text(TAG_CONT(1), "byRef"), oid_value(TAG_OID, "1.3.9.61.3.1"),
                                      oid_value(TAG_OID, "1.3.9.61.3.2"), oid_value(TAG_OID, "1.3.9.61.7.1"),
                                      oid_value(TAG_OID, "1.3.9.61.6.1"), flags})));
    EXPECT_EQ(dump(&MdrGetActions::get_nb_rep, "1.3.9.61.3.2"),
              hex(construct(TAG_SEQ, {construct(TAG_SEQ, {printable(D), text(TAG_CONT(1), "byRef"),
                                                          oid_value(TAG_OID, "1.3.9.61.3.1"),
                                                          oid_value(TAG_OID, "1.3.9.61.7.1"),
                                                          oid_value(TAG_OID, "1.3.9.61.6.1"), flags})})));
}

TEST_F(Queries, AttributeDumpFollowsTheDerivation) {
    const char* D = "DerivDoc";
    AttributeRepository::insert(D, "base", Oid("1.3.9.7.1"), InfoReference("Mod-A", "TypeA"),
                                NAMED_SYNTAX, F_EQUALITY);
    AttributeRepository::insert(D, "mid", Oid("1.3.9.7.2"), InfoReference(D, "base"), DERIVED_ATTR,
                                2);
    // Three levels: top derives from mid and mid from base. Only base names a syntax, so the dump
    // has to follow two references to find it.
    AttributeRepository::insert(D, "top", Oid("1.3.9.7.3"), InfoReference(D, "mid"), DERIVED_ATTR,
                                4);
    Asn1Value rv;
    ASSERT_TRUE(run(&MdrGetActions::get_attr_rep, oid_value(TAG_CONT(1), "1.3.9.7.3"), rv))
        << reason();
    std::string ref = hex(construct(TAG_CONT(17), {printable("Mod-A"), printable("TypeA")}));
    // 84 01 04 is top's own 4 under [4], not the 2 of mid or the rule of base: the syntax is taken
    // from the end of the chain, the matching rule from the attribute asked for.
    EXPECT_NE(hex(rv).find(ref + "840104"), std::string::npos) << hex(rv);  // its own rule
    // A derivation cycle ends as an unresolvable reference.
    AttributeRepository::insert(D, "loopA", Oid("1.3.9.7.4"), InfoReference(D, "loopB"),
                                DERIVED_ATTR, 0);
    AttributeRepository::insert(D, "loopB", Oid("1.3.9.7.5"), InfoReference(D, "loopA"),
                                DERIVED_ATTR, 0);
    PMIException frame;
    EXPECT_FALSE(run(&MdrGetActions::get_attr_rep, oid_value(TAG_CONT(1), "1.3.9.7.4"), rv));
    EXPECT_NE(reason().find("rnew = AttributeRepository::retrieve"), std::string::npos) << reason();
}

}  // namespace
