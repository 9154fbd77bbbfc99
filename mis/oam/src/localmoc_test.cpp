// Local classes: package order, and the rules an M-CREATE uses for packages, starting
// values and name bindings.
#include "mis/LocalMOC.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oam_fixture.h"
#include "pmi/PMIException.h"

namespace {

// Exercises package order, package presence, starting values, binding selection and the listing of
// packages from a presence map. ClassFixture builds a small LocalMOC over its own tables, and the
// tests pass it differing class identifiers. The create tests fill a CreateReqParams by hand, call
// one resolve method and check what it recorded there. The last test feeds maps from
// canon_pkginfo, and maps written out by hand, to real instances and reads the identifiers back.
const char* const kArc = "1.3.6.1.4.1.32473.99.8";
std::string oid(const char* tail) {
    return std::string(kArc) + "." + tail;
}

// Universal tag 4 is OCTET STRING, the syntax the fixture gives its attributes, so that
// resolve_attr can compare a supplied value with the initial one.
Asn1Value octets(const std::string& s) {
    Asn1Value v;
    v.encode_octets(TAG_UNIV(4), reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}

// A class with packages given out of identifier order and four attributes (sorted by
// identifier): 0 plain, 1 with an initial value, 2 mandatory, 3 no-create.
struct ClassFixture {
    // The tables are declared before cls and so are destroyed after it.
    PackageInfo pkgs[3];
    // Package 1 holds attribute 0 alone, so a value for that attribute decides whether the package
    // is present.
    uint32_t pkg1_attrs[1] = {0};
    AttributeInfo attrs[4];
    std::vector<AttributeTmpl*> tmpls;
    std::unique_ptr<LocalMOC> cls;

    explicit ClassFixture(const char* cls_tail) {
        // Package 0 is the mandatory one. It stands before 5.2 but sorts after it, which makes
        // table index and position differ.
        pkgs[0].initialize(Oid(oid("5.9").c_str()), U32AttributeIndexDict(), 1);
        pkgs[1].initialize(Oid(oid("5.2").c_str()), U32AttributeIndexDict(pkg1_attrs, 1), 0);
        pkgs[2].initialize(Oid(), U32AttributeIndexDict(), 0);  // no identifier
        const char* tails[] = {"7.1", "7.2", "7.3", "7.4"};
        uint32_t flags[] = {AP_GET, AP_GET, AP_GET | AP_MANDATORY, AP_GET | AP_NOCREATE};
        for (int i = 0; i < 4; ++i) {
            // Several fixtures use the same four identifiers, so a template that is already there
            // is used again.
            const AttributeTmpl* t = AttributeTmpl::find_attribute(Oid(oid(tails[i]).c_str()));
            if (!t) t = new AttributeTmpl(Oid(oid(tails[i]).c_str()), Asn1Type(AK_OCTET_STRING), 0);
            // Attribute 1 alone gets a value here; the others have no source besides what a test
            // supplies.
            attrs[i].initialize(t, U32PackageIndexDict(), flags[i], Asn1Value(),
                                i == 1 ? octets("init") : Asn1Value(), Asn1Type(), Asn1Type(),
                                AttrAccessFuncs(), nullptr, nullptr);
        }
        cls = std::make_unique<LocalMOC>(Oid(oid(cls_tail).c_str()), U32PackageInfoDict(pkgs, 3),
                                         OidAttributeInfoDict(attrs, 4),
                                         OidAttributeGroupInfoDict(), OidActionInfoDict(), 0);
    }
};

TEST(LocalMOCs, PackagePresenceIsRecordedInIdentifierOrder) {
    ClassFixture f("3.1");
    ASSERT_TRUE(f.cls->ok());
    EXPECT_EQ(f.cls->pkg_position(0), 1);  // 5.9 sorts after 5.2
    EXPECT_EQ(f.cls->pkg_position(1), 0);
    EXPECT_EQ(f.cls->pkg_position(2), -1);
    // Indexed by package: 5.9 and the package without identifier are present, 5.2 is not. The
    // result has two bytes, 5.2 then 5.9, and the third input byte leaves no trace.
    unsigned char in[3] = {1, 0, 1};
    DataUnit out;
    ASSERT_TRUE(f.cls->canon_pkginfo(DataUnit(3, in), out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(static_cast<const unsigned char*>(out)[0], 0);
    EXPECT_EQ(static_cast<const unsigned char*>(out)[1], 1);
}

TEST(LocalMOCs, AConditionalPackageIsPresentWhenOneOfItsAttributesIsGiven) {
    ClassFixture f("3.2");
    // Two requests are needed because the answer for a package is remembered in pack_status;
    // asking again with the first would repeat "absent".
    CreateReqParams none, given;
    EXPECT_TRUE(f.cls->resolve_package(none, 0));   // mandatory
    EXPECT_FALSE(f.cls->resolve_package(none, 1));  // nothing of it supplied
    // 1 records a decision for absence, where 0 would mean not yet decided.
    EXPECT_EQ(none.pack_status[1], 1);
    given.attr_status.resize(4);
    given.attr_status[0].val = octets("x");
    EXPECT_TRUE(f.cls->resolve_package(given, 1));
    EXPECT_EQ(given.pack_status[1], 2);
}

// The state numbers are those resolve_attr moves through: 0 not considered, 1 unwanted, 2 wanted,
// 3 being resolved, 4 resolved. In the first row an undecided optional attribute goes from 0 to 1
// and the answer is false; with state 2 and a supplied "s" it ends at 4 and keeps "s".
TEST(LocalMOCs, StartingValuesByState) {
    ClassFixture f("3.3");
    struct Case {
        const char* what;
        uint32_t attr;
        int state;
        const char* supplied;  // null: none
        bool answer;
        int state_after;
        const char* value_after;  // null: none
        ExceptionValue raised;
    } cases[] = {
        {"plain, undecided: unwanted", 0, 0, nullptr, false, 1, nullptr, NoException},
        {"plain, wanted, supplied", 0, 2, "s", true, 4, "s", NoException},
        {"plain, wanted, nothing", 0, 2, nullptr, false, 2, nullptr, NoException},
        {"already resolved", 0, 4, "s", true, 4, "s", NoException},
        {"being resolved: a cycle", 0, 3, nullptr, false, 3, nullptr, ProcessFailXValue},
        {"plain, unwanted stays", 0, 1, nullptr, false, 1, nullptr, NoException},
        {"initial value taken", 1, 2, nullptr, true, 4, "init", NoException},
        {"initial value, equal supply kept", 1, 2, "init", true, 4, "init", NoException},
        {"initial value, other supply refused", 1, 2, "other", false, 4, "other", InvalidXValue},
        {"mandatory, undecided, supplied", 2, 0, "m", true, 4, "m", NoException},
        {"mandatory, unwanted is resolved", 2, 1, "m", true, 4, "m", NoException},
        {"no-create moves its value aside", 3, 2, "n", false, 4, nullptr, NoException},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CreateReqParams p;
        p.attr_status.resize(4);
        p.attr_status[c.attr].state = c.state;
        if (c.supplied) p.attr_status[c.attr].val = octets(c.supplied);
        // Receives what resolve_attr raises, so the call returns and its answer can be checked. A
        // new one for each case keeps an earlier exception from showing up in a later row.
        PMIException frame;
        EXPECT_EQ(f.cls->resolve_attr(p, c.attr), c.answer);
        EXPECT_EQ(static_cast<ExceptionValue>(frame), c.raised);
        EXPECT_EQ(p.attr_status[c.attr].state, c.state_after);
        const Asn1Value& v = p.attr_status[c.attr].val;
        if (c.value_after) {
            DataUnit d;
            ASSERT_TRUE(v.decode_octets(d));
            EXPECT_EQ(
                std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                            d.size()),
                c.value_after);
        } else {
            EXPECT_FALSE(v);
        }
        // The no-create row must find its supplied value in refval, not merely gone from val.
        if (c.attr == 3) {
            EXPECT_TRUE(p.attr_status[3].refval);
        }
    }
}

// A composer that always declines: the registry entries need one, while the test builds its
// classes itself through ClassFixture.
bool no_compose(const Oid&, const Oid&, uint32_t, const U32PackageInfoDict&,
                const OidAttributeInfoDict&, const OidAttributeGroupInfoDict&,
                const OidActionInfoDict&, const U32BackingStoreInfoDict&) {
    return false;
}

TEST(LocalMOCs, BindingsInOrderAndThroughSuperclasses) {
    // base <- derived; derived has no binding of its own.
    ClassFixture base("3.10"), derived("3.11"), other("3.12");
    auto* base_reg = new OCRegistry("T", "base", Oid(oid("3.10").c_str()), 1, 0, no_compose);
    auto* derived_reg = new OCRegistry("T", "derived", Oid(oid("3.11").c_str()), 2, 0, no_compose);
    // Registered although it has no bindings, because resolve_nb_oid returns before choosing a
    // reply when the class has no registry entry.
    new OCRegistry("T", "other", Oid(oid("3.12").c_str()), 3, 0, no_compose);
    // This link is the path by which the search for the derived class reaches the base's bindings.
    derived_reg->add_elem(*new OCRegistryHandle(base_reg));
    Oid sup1(oid("3.90").c_str()), sup2(oid("3.91").c_str());
    Oid naming0(oid("7.1").c_str()), naming2(oid("7.3").c_str());
    // Two bindings of the base; only the second lets derived classes use it.
    ASSERT_NE(NameBindingInfo::create(Oid(oid("6.1").c_str()), sup1, Oid(oid("3.10").c_str()),
                                      naming0, NBP_CREATE_OK),
              nullptr);
    ASSERT_NE(NameBindingInfo::create(Oid(oid("6.2").c_str()), sup2, Oid(oid("3.10").c_str()),
                                      naming2, NBP_CREATE_OK | NBP_INFERIOR_DERIVED_CLASSES),
              nullptr);

    // Both naming attributes have a value and no superior is given, so both bindings would fit and
    // their order decides. Afterwards sup_oc holds the superior of the chosen binding.
    CreateReqParams p;  // the base, naming attribute supplied: the first binding
    p.attr_status.resize(4);
    p.attr_status[0].val = octets("n");
    p.attr_status[2].val = octets("m");
    ASSERT_TRUE(base.cls->resolve_nb(p));
    EXPECT_TRUE(p.nbinfo->id == Oid(oid("6.1").c_str()));
    EXPECT_TRUE(p.sup_oc == sup1);
    EXPECT_EQ(p.avaix, 0);

    // The search finds nothing under 3.11 and moves to the base, where 6.1 is passed over for
    // lacking the derived-classes flag. 6.2 names by 7.3, which is attribute 2.
    CreateReqParams q;  // the derived class: only the binding open to derived classes
    q.attr_status.resize(4);
    q.attr_status[0].val = octets("n");
    q.attr_status[2].val = octets("m");
    ASSERT_TRUE(derived.cls->resolve_nb(q));
    EXPECT_TRUE(q.nbinfo->id == Oid(oid("6.2").c_str()));
    EXPECT_EQ(q.avaix, 2);

    // Both superiors fail check_sup before any naming attribute is looked at, so missing_attr
    // stays empty and superior_given selects the reply.
    CreateReqParams r;  // a superior of another class: no binding fits
    r.attr_status.resize(4);
    r.attr_status[0].val = octets("n");
    r.sup_oc = Oid(oid("3.99").c_str());
    r.superior_given = true;
    EXPECT_FALSE(base.cls->resolve_nb(r));
    EXPECT_EQ(int(r.reply), int(MessType::ClassInstConfl));

    CreateReqParams s;  // a class without any binding
    EXPECT_FALSE(other.cls->resolve_nb(s));
    EXPECT_EQ(int(s.reply), int(MessType::ProcessFailure));
}

// What an instance's packages attribute lists for the presence map it holds: the map has
// one byte per package with an identifier, in identifier order, as canon_pkginfo makes it
// (from a create), as the store keeps it (an empty map as one zero byte) and as the
// bootstrap instances are made with; the package without identifier has no byte, and
// bytes beyond the identified packages name nothing (never an empty identifier).
TEST(LocalMOCs, PackagesListedFromThePresenceMap) {
    ClassFixture f("3.5");
    ASSERT_TRUE(f.cls->ok());
    OamTree tree;
    const std::string p52 = oid("5.2"), p59 = oid("5.9");
    // Takes bytes in table order (5.9, 5.2, unnamed) and returns them in identifier order: {1, 0,
    // 1} becomes {0, 1}. EXPECT is used because a fatal assertion cannot return from a lambda that
    // yields a value.
    auto canon = [&](std::vector<unsigned char> by_index) {
        DataUnit out;
        EXPECT_TRUE(f.cls->canon_pkginfo(DataUnit(by_index.size(), by_index.data()), out));
        return std::vector<unsigned char>(static_cast<const unsigned char*>(out),
                                          static_cast<const unsigned char*>(out) + out.size());
    };
    struct Case {
        const char* what;
        std::vector<unsigned char> map;
        std::vector<std::string> listed;
    } cases[] = {
        {"created with every package", canon({1, 1, 1}), {p52, p59}},
        {"created with the mandatory and the unnamed package", canon({1, 0, 1}), {p59}},
        {"created with the conditional package alone", canon({0, 1, 0}), {p52}},
        {"first byte: the lowest identifier", {1, 0}, {p52}},
        {"second byte", {0, 1}, {p59}},
        {"none", {0, 0}, {}},
        {"empty map", {}, {}},
        {"stored empty map", {0}, {}},
        {"bytes beyond the identified packages", {0, 1, 1, 1}, {p59}},
    };
    // Gives the instances distinct names and identifiers, pk0 with 7000, pk1 with 7001 and so on.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Asn1Value ava = OamTree::name_ava("pk" + std::to_string(n));
        // Copied before the relative name is appended, so the superior's own name stays as it was.
        Asn1Value fdn = tree.system->fdn().copy();
        fdn.add_component(OamTree::rdn({ava}));
        LocalMOI moi(fdn, ava, tree.system->puid(), Oid(), *f.cls,
                     LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 7000 + n++)));
        ASSERT_TRUE(moi.insert_pkginfo(DataUnit(c.map.size(), c.map.data()).copy()));
        OidArray got;
        ASSERT_TRUE(moi.convert_pkginfo(got));
        std::vector<std::string> listed;
        for (uint32_t i = 0; i < got.size; ++i) {
            char text[256] = "";
            // An empty identifier here would mean that the unnamed package, or a byte past the two
            // positions, had been listed.
            EXPECT_GT(got[i].size(), 0u);
            got[i].format(text, sizeof text);
            listed.push_back(text);
        }
        // Compares order as well as content: with both packages present, 5.2 has to come before
        // 5.9.
        EXPECT_EQ(listed, c.listed);
    }
}

}  // namespace
