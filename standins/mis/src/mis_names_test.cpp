// Normal forms of object instances and the route table.
#include "mis_names.h"

#include <gtest/gtest.h>

#include "pmi/HostAddr.h"

// This file's cases and helpers, apart from the other files built with it.
namespace mis_names_test_cases {

using namespace mis;

namespace {

// Builds object instances by hand, normalises them for one system and checks which target the
// route table picks; a second test feeds in broken route texts and checks the message and that the
// table stays unchanged. The helpers use the same value builders as the table, so equal names have
// equal octets, which matching needs. Each Name goes straight from normalise to route, and its
// rooted flag is checked in between to show which of the two went wrong.
Asn1Value dn(const Asn1Tag& tag, const std::vector<Asn1Value>& rdns) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& r : rdns) v.add_component(r);
    return v;
}

Asn1Value sys_rdn(const std::string& name) {
    return rdn(kSystemIdAttr, text_value(name));
}

Asn1Value sub(const char* name) {
    return rdn(kSubsystemIdAttr, text_value(name));
}

}  // namespace

TEST(MisNamesTest, RoutingTable) {
    System sys("hostA.example.org");
    char local[256] = {0};
    // The local host name is looked up at run time, so the alias case below fits the machine that
    // runs the test.
    ASSERT_TRUE(get_local_host(local));
    Routes routes;
    std::string why;
    // Uses both separators and covers an any-value step, a rooted prefix and an integer value. Two
    // entries start with the same systemId "sys" but differ in rootedness and target, so mixing up
    // local and rooted entries would show.
    ASSERT_TRUE(routes.add_text("2.9.3.2.7.4=\"sys\"/1.3.6.1.4.1.32473.99.7.1=* -> 127.0.0.1:7000;"
                                "/2.9.3.2.7.4=\"sys\" -> zuz\n"
                                "1.3.6.1.4.1.32473.99.7.2=5 -> mdr",
                                why))
        << why;
    Asn1Value test_rdn = rdn("1.3.6.1.4.1.32473.99.7.1", text_value("x"));
    // A PrintableString instead of the default GraphicString; it still matches because the
    // metaName entry takes any value.
    Asn1Value meta = rdn(kMetaNameAttr, text_value("MDR", TAG_PRINTSTR));
    // In "other system" the foreign systemId RDN stays in front and the name is rooted, so the
    // local VX-MIS entry cannot apply. In "configured peer" the local form keeps its systemId RDN,
    // which the configured prefix needs.
    struct Case {
        const char* what;
        Asn1Value oi;
        Target::Kind want;
        bool rooted;
    } cases[] = {
        {"local, the system", dn(TAG_CONT(4), {}), Target::own, false},
        {"full, the own system", dn(TAG_CONT(2), {sys_rdn("hostA.example.org")}), Target::own, false},
        {"full, the root", dn(TAG_CONT(2), {}), Target::own, true},
        {"local VX-MIS", dn(TAG_CONT(4), {sub("VX-MIS")}), Target::own, false},
        {"full VX-MIS", dn(TAG_CONT(2), {sys_rdn("hostA.example.org"), sub("VX-MIS")}), Target::own,
         false},
        {"alias: short name, other case", dn(TAG_CONT(2), {sys_rdn("HOSTA"), sub("VX-ZUZ")}),
         Target::zuz, false},
        {"alias: the local host name", dn(TAG_CONT(2), {sys_rdn(local), sub("VX-ZUZ")}), Target::zuz,
         false},
        {"local VX-ZUZ", dn(TAG_CONT(4), {sub("VX-ZUZ"), test_rdn}), Target::zuz, false},
        {"discriminator", dn(TAG_CONT(4), {rdn(kDiscriminatorIdAttr, int_value(3))}), Target::zuz,
         false},
        {"metaMgr local", dn(TAG_CONT(4), {meta}), Target::mdr, false},
        {"metaMgr full", dn(TAG_CONT(2), {sys_rdn("hostA"), meta}), Target::mdr, false},
        {"FDN table", dn(TAG_CONT(4), {rdn(kFdnContainerAttr, text_value("CMIP"))}), Target::own,
         false},
        {"other system", dn(TAG_CONT(2), {sys_rdn("elsewhere"), sub("VX-MIS")}), Target::none, true},
        {"rooted route", dn(TAG_CONT(2), {sys_rdn("sys"), test_rdn}), Target::zuz, true},
        {"configured peer", dn(TAG_CONT(4), {sys_rdn("sys"), test_rdn}), Target::peer, false},
        {"configured integer value", dn(TAG_CONT(4), {rdn("1.3.6.1.4.1.32473.99.7.2", int_value(5))}),
         Target::mdr, false},
        {"value differs", dn(TAG_CONT(4), {rdn("1.3.6.1.4.1.32473.99.7.2", int_value(6))}),
         Target::none, false},
        {"unknown subsystem", dn(TAG_CONT(4), {sub("VX-OTHER")}), Target::none, false},
    };
    for (const Case& c : cases) {
        Name n;
        // Stops the test on failure, since n would be an empty local name and would route to own.
        ASSERT_EQ(normalise(c.oi, sys, n), NormalResult::ok) << c.what;
        EXPECT_EQ(n.rooted, c.rooted) << c.what;
        Target t = routes.route(n);
        EXPECT_EQ(t.kind, c.want) << c.what << ": " << t.text();
        if (c.want == Target::peer) {
            EXPECT_EQ(t.text(), "127.0.0.1:7000");
        }
    }
    // A non-specific name has no route; a malformed one is told apart.
    Name n;
    EXPECT_EQ(normalise(text_value("x", TAG_CONT(3)), sys, n), NormalResult::non_specific);
    // The malformed cases differ in where they fail: a primitive value under [2], a component that
    // is not a set, and an undefined value.
    EXPECT_EQ(normalise(int_value(1, TAG_CONT(2)), sys, n), NormalResult::malformed);
    EXPECT_EQ(normalise(dn(TAG_CONT(2), {int_value(1)}), sys, n), NormalResult::malformed);
    EXPECT_EQ(normalise(Asn1Value(), sys, n), NormalResult::malformed);
    // The full name of a normal-form name starts with the own system's RDN.
    Name vxmis;
    // rooted keeps its default of false, so full_dn has to add the system's RDN.
    vxmis.rdns.push_back(sub("VX-MIS"));
    EXPECT_EQ(ber(sys.full_dn(vxmis)),
              ber(dn(TAG_CONT(2), {sys_rdn("hostA.example.org"), sub("VX-MIS")})));
    EXPECT_EQ(sys.platform_objname(), "/systemId=name:\"hostA.example.org\"");
}

TEST(MisNamesTest, RouteTextErrors) {
    // The texts stop at different checks: x has no '=', the open quote is found before any step is
    // read, and abc is not a number. "nowhere" has no colon, while "host:0" has one but a port
    // below 1. The last text has no arrow.
    struct Case {
        const char* text;
        const char* says;
    } cases[] = {
        {"x -> own", "is not <dotted OID>=<value>"},
        {"1.2.3=\"a -> own", "unbalanced quotes"},
        {"1.2.3=abc -> own", "neither"},
        {"1.2.3=* -> nowhere", "is not own, zuz, mdr or host:port"},
        {"1.2.3=* -> host:0", "is not own, zuz, mdr or host:port"},
        {"1.2.3=*", "expected"},
    };
    for (const Case& c : cases) {
        Routes r;
        // A new table already lists its fixed entries, one line each, so an entry added by mistake
        // would change the text.
        std::string before = r.describe(), why;
        EXPECT_FALSE(r.add_text(c.text, why)) << c.text;
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        EXPECT_EQ(r.describe(), before) << "nothing added for " << c.text;
    }
}

}  // namespace mis_names_test_cases
