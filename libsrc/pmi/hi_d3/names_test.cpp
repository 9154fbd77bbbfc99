// Object and class names: the slash form to object instances and back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hi_d3_fixture.h"
#include "hi_test_support.h"

// This file's cases and helpers, apart from the other files built with it.
namespace names_test_cases {

using hitest::s;
using hitest::thrown;

namespace {

class Names : public ::testing::Test {
  protected:
    void SetUp() override { p = d3test::platform(); }
    D3PlatformData* fresh() {
        body.reset(new D3PlatformData(DataUnit("n")));
        return body.get();
    }
    Platform p;
    std::unique_ptr<D3PlatformData> body;
};

std::string formal(const char* name) {
    return s(fdn2formal(DataUnit(name)));
}

TEST_F(Names, SlashFormToFormalForm) {
    struct Case {
        const char* name;
        const char* formal;
    } cases[] = {
        {"/a=1/b=2", "distinguishedName:{{{a,1}},{{b,2}}}"},
        {"a=1/b=2", "localDistinguishedName:{{{a,1}},{{b,2}}}"},
        {"a=1/Z=2", "localDistinguishedName:{{{a,1}}}"},
        {"/", "distinguishedName:{}"},
        {"", "localDistinguishedName:{}"},
        {"a=x/", "localDistinguishedName:{{{a,x}}}"},
        {"  a=1", "localDistinguishedName:{{{a,1}}}"},
        {"name=\"x/y=z\"", "localDistinguishedName:{{{name,\"x/y=z\"}}}"},
        {"name=\"x/y", "localDistinguishedName:{{{name,\"x/y}}}"},
        {"\"Doc : 1\":a=1/b=2", "localDistinguishedName:{{{\"Doc : 1\":a,1}},{{b,2}}}"},
        {"{{{a,1}}}", "distinguishedName:{{{a,1}}}"},
        {"localDistinguishedName:{}", "localDistinguishedName:{}"},
    };
    for (const Case& c : cases) EXPECT_EQ(formal(c.name), c.formal) << c.name;
}

TEST_F(Names, NameToInstanceAndBack) {
    struct Case {
        const char* name;
        const char* rest;
        const char* back;  // oi2fdn of the result
    } cases[] = {
        {"/a=1/b=2", "", "/a=1/b=2"},
        {"a=1/b=2", "", "a=1/b=2"},
        {"a=1/B=2", "B=2", "a=1"},
        {"/", "", "/"},
        {"name=\"x/y=z\"", "", "name=\"x/y=z\""},
        {"\"Doc : 1\":a=7", "", "a=7"},
    };
    D3PlatformData* d = fresh();
    for (const Case& c : cases) {
        DataUnit rest("unchanged");
        Asn1Value oi = d->name2oi(DataUnit(c.name), rest, 0);
        ASSERT_TRUE(oi) << c.name;
        EXPECT_EQ(s(rest), c.rest) << c.name;
        EXPECT_EQ(s(oi2fdn(oi)), c.back) << c.name;
        EXPECT_EQ(s(oi2fdn(fdn2oi(DataUnit(c.name)))), c.back) << c.name;
    }
    EXPECT_FALSE(fdn2oi(DataUnit("q=1")));  // no such label: nothing encoded
}

TEST_F(Names, SystemIdentifier) {
    D3PlatformData* d = fresh();
    DataUnit rest;
    EXPECT_EQ(thrown([&] { d->name2oi(DataUnit("a=2"), rest, 1); }), "ProcessFailX: Can't encode name");
    // Learned from the first RDN of a two-RDN full name, which it then drops.
    Asn1Value two = fdn2oi(DataUnit("/s=1/a=2"));
    EXPECT_EQ(s(d->oi2name(two)), "a=2");
    EXPECT_EQ(d->system_id(), "/s=1");
    EXPECT_EQ(s(d->oi2fullname(two)), "\"Doc : 1\":a=2");
    EXPECT_EQ(s(oi2fdn(two)), "/s=1/a=2");
    // A first RDN that only contains the identifier is kept.
    EXPECT_EQ(s(d->oi2fullname(fdn2oi(DataUnit("/s=12/a=2")))), "/\"Doc : 1\":s=12/\"Doc : 1\":a=2");
    EXPECT_EQ(s(d->oi2name(fdn2oi(DataUnit("/s=1")))), "/s=1");  // one RDN: never shortened
    struct Case {
        const char* name;
        char absolute;
        const char* name_text;  // oi2name
        const char* fdn;        // oi2fdn, every RDN kept
    } cases[] = {
        {"/s=1", 0, "", nullptr},  // the empty local name
        {"/s=1/a=2", 0, "a=2", "a=2"},
        {"/s=12", 0, "/s=12", "/s=12"},
        {"a=2", 1, "a=2", "/s=1/a=2"},
        {"", 1, "/s=1", "/s=1"},
        {"/b=3", 1, "/b=3", "/b=3"},
    };
    for (const Case& c : cases) {
        Asn1Value oi = d->name2oi(DataUnit(c.name), rest, c.absolute);
        ASSERT_TRUE(oi) << c.name;
        EXPECT_EQ(s(d->oi2name(oi)), c.name_text) << c.name;
        if (c.fdn) {
            EXPECT_EQ(s(oi2fdn(oi)), c.fdn) << c.name;
        }
    }
    EXPECT_EQ(s(d->canonicalize_objname(DataUnit("/s=1/a=2"))), "a=2");
    EXPECT_EQ(s(d->canonicalize_objname(DataUnit("/t=1/a=2"))), "/t=1/a=2");
    // A local name teaches nothing.
    D3PlatformData* e = fresh();
    EXPECT_EQ(s(e->oi2name(fdn2oi(DataUnit("a=1/b=2")))), "a=1/b=2");
    EXPECT_EQ(e->system_id(), "");
}

TEST_F(Names, UnregisteredAttributeCannotBeDecoded) {
    // An assertion whose identifier has no name prints without a document: no ":".
    Asn1Value oi = fdn2oi(DataUnit("/a=1"));
    ASSERT_TRUE(oi);
    Asn1Value rdn, ava, id;
    std::string text = s(oi2fdn(oi));
    EXPECT_EQ(text, "/a=1");
    Asn1Value bad = enc("CMIP-1", "ObjectInstance", "distinguishedName:{{{{1 2 3},5}}}");
    if (bad) {  // the value's type is unknown to the registry: it may not encode at all
        EXPECT_EQ(thrown([&] { oi2fdn(bad); }), "ProcessFailX: Can't decode fdn");
    }
}

TEST_F(Names, ClassNamesAndLabels) {
    Asn1Value oc = name2oc(DataUnit("globalForm:someClass"));
    ASSERT_TRUE(oc);
    EXPECT_EQ(s(oc2name(oc)), "\"Doc : 1\":someClass");
    Asn1Value local = name2oc(DataUnit("localForm:5"));
    EXPECT_EQ(s(oc2name(local)), "localForm : 5");
    Asn1Value numeric = name2oc(DataUnit("globalForm:{1 2 3}"));
    EXPECT_EQ(s(oc2name(numeric)), "{ 1 2 3 }");
    D3PlatformData* d = fresh();
    EXPECT_EQ(s(d->get_fullname(DataUnit("a"))), "\"Doc : 1\":a");
    EXPECT_EQ(s(d->get_fullname(DataUnit("M.v"))), "M.v");
    EXPECT_EQ(thrown([&] { d->get_fullname(DataUnit("zz")); }),
              "NoSuchX: Attribute zz doesn't seem to be registered in the platform");
    EXPECT_EQ(s(d->get_shortname(DataUnit("\"Doc : 1\":a"))), "a");
    EXPECT_EQ(s(d->get_shortname(DataUnit("M.v"))), "v");
    EXPECT_EQ(s(d->get_shortname(DataUnit("a"))), "a");
}

// The octets of a value; "" for the empty value.
std::string octets(const Asn1Value& v) {
    return v ? s(static_cast<DataUnit>(v)) : std::string();
}

// What the class and attribute-list parses made of a name before the bare labels took
// their global form without the parser.
Asn1Value parsed_class(const char* name) {
    Asn1Value v = name2oc(DataUnit(name));
    return v ? v : name2oc(hi_du(std::string("globalForm:") + name));
}

bool throw_no_such(const DataUnit&, Oid&) {
    throw new NoSuchX("No such label");
}

// A bare label the registry knows takes its global form without the notation parser, in
// the octets the parser makes; every other name is still the parser's, and a label the
// registry does not know fails as its parse does.
TEST_F(Names, BareLabelsTakeTheParsersGlobalForm) {
    Platform pl = d3test::platform();
    init_mirel3g_types(pl);
    ASSERT_TRUE(attr_id_list_type);
    struct Case {
        const char* name;
        GlobalForm form;
    };
    const Case cases[] = {
        {"someClass", GlobalForm::built},      {"subsystemId", GlobalForm::built},
        {"vxApplicationID", GlobalForm::built}, {"\"Doc : 1\":a", GlobalForm::built},
        {"\"Doc : 1\":someClass", GlobalForm::built}, {"\"Doc : 2\":a", GlobalForm::parse_it},
        {"\"Doc \"\" 1\":a", GlobalForm::parse_it}, {"\"Doc : 1\" :a", GlobalForm::parse_it},
        {"globalForm:someClass", GlobalForm::parse_it}, {"localForm:5", GlobalForm::parse_it},
        {"globalForm:{1 2 3}", GlobalForm::parse_it},   {"zz", GlobalForm::parse_it},
        {"x-1", GlobalForm::parse_it},         {"1a", GlobalForm::parse_it},
        {"", GlobalForm::parse_it},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Asn1Value v;
        EXPECT_EQ(hi_d3_global_form(c.name, TAG_CONT(0), v), c.form);
        const std::string parsed = octets(parsed_class(c.name));
        EXPECT_EQ(octets(d3_class_value(DataUnit(c.name))), parsed);
        if (c.form == GlobalForm::built) {
            EXPECT_FALSE(parsed.empty());
            EXPECT_EQ(octets(v), parsed);
        }
    }
    // Attribute lists, in the order given.
    for (std::vector<const char*> labels : {std::vector<const char*>{"a"}, {"a", "b", "s"}, {"s", "record", "a"},
                                                 {"\"Doc : 1\":name", "b"}}) {
        std::string text = "{";
        Asn1Value list;
        list.start_construct(TAG_SET, 0);
        for (const char* l : labels) {
            text += std::string(text.size() > 1 ? "," : "") + l;
            Asn1Value id;
            ASSERT_EQ(hi_d3_global_form(l, TAG_CONT(0), id), GlobalForm::built) << l;
            list.add_component(id);
        }
        text += "}";
        SCOPED_TRACE(text);
        Asn1Value tree = attr_id_list_type.parse_value(DataUnit(), text.c_str(), 9);
        ASSERT_TRUE(tree);
        EXPECT_EQ(octets(list), octets(attr_id_list_type.determine_real_val(tree, false, 0)));
    }
    // A registry that knows no such label: no global form, and no parse either.
    OidNameRegistry::register_n2o(&throw_no_such);
    Asn1Value v;
    GlobalForm form = hi_d3_global_form("someClass", TAG_CONT(0), v);
    Asn1Value cls = d3_class_value(DataUnit("someClass"));
    Asn1Value parsed = parsed_class("someClass");
    OidNameRegistry::register_n2o(&d3test::n2o);
    EXPECT_EQ(form, GlobalForm::unknown);
    EXPECT_FALSE(cls);
    EXPECT_FALSE(parsed);
}

// Values of the distinguished-name syntax read and write object names through the coder
// the first connection installs; what get_str prints reads back as the same value.
TEST_F(Names, DistinguishedNameValuesAsText) {
    Platform p = d3test::platform();
    init_mirel3g_types(p);
    ASSERT_TRUE(dn_syntax);
    struct Case {
        const char* text;
        bool refused;
    } cases[] = {
        {"/s=1/a=2/name=\"x/y\"", false},
        {"/s=2/a=2", false},
        {"/s=1", false},
        {"/s=1/nosuch=3", true},
        {"/s=1/a=", true},
    };
    for (const Case& c : cases) {
        Morf m(dn_syntax);
        std::string err = thrown([&] { m.set_str(DataUnit(c.text), 0); });
        if (c.refused) {
            EXPECT_EQ(err.substr(0, 9), "InvalidX:") << c.text;
            continue;
        }
        ASSERT_EQ(err, "") << c.text;
        Asn1Value v = m.get_value();
        Asn1Value full = fdn2oi(DataUnit(c.text));
        full.retag(TAG_SEQ);
        EXPECT_EQ(s(DataUnit(v)), s(DataUnit(full))) << c.text;  // a plain DistinguishedName
        std::string printed = s(m.get_str(0));
        Morf back(dn_syntax);
        ASSERT_EQ(thrown([&] { back.set_str(hi_du(printed), 0); }), "") << printed;
        EXPECT_EQ(s(DataUnit(back.get_value())), s(DataUnit(v))) << c.text << " printed " << printed;
    }
}

}  // namespace

}  // namespace names_test_cases
