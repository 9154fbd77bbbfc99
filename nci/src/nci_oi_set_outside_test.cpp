// The set of object instances a condition looks at, as the condition language types it
// (nc_oi_set_type, CollectionInterestedObjects of the nerve-center module): the type
// resolves once the module store holds that module and CMIP-1, an operand of it holds a
// set of names in each form, and Erlang's ASN.1 compiler, given the module with the 1997
// CMIP-1 beside it, decodes the value and encodes it again to the same octets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "erlang_test_support.h"
#include "hi_d3_fixture.h"
#include "nce/NcOperand.h"

namespace {

// SET { SEQUENCE { OBJECT IDENTIFIER id, GraphicString text } }: one RDN.
Asn1Value rdn(const char* id, const std::string& text) {
    Asn1Value ava, oid, value, set;
    oid.encode_oid(TAG_OID, Oid(id));
    value.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(text.data()),
                        text.size());
    ava.start_construct(TAG_SEQ, 0);
    ava.add_component(oid);
    ava.add_component(value);
    set.start_construct(TAG_SET, 0);
    set.add_component(ava);
    return set;
}

// A name of the RDNs under the given tag: [2] distinguishedName, [4] localDistinguishedName.
Asn1Value name(unsigned tag, std::initializer_list<Asn1Value> rdns) {
    Asn1Value n;
    n.start_construct(TAG_CONT(tag), 0);
    for (const Asn1Value& r : rdns) n.add_component(r);
    return n;
}

std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void check_oi_set() {
    d3test::install();
    {
        std::string nc = slurp(VX_NC_ASN1_MODULE), err;
        ASSERT_TRUE(asn1_parse_modules(nc.c_str(), nc.size(), d3test::add_module, nullptr, err))
            << err;
    }
    const Asn1Type& t = nc_oi_set_type();
    ASSERT_TRUE(t);
    EXPECT_EQ(t.base_kind(), AK_SET_OF);
    ASSERT_TRUE(nc_oi_type());

    Asn1Value set;
    set.start_construct(TAG_SET, 0);
    set.add_component(
        name(2, {rdn("2.9.3.5.7.11", "sys"), rdn("1.3.6.1.4.1.32473.9.4", "node 7")}));
    set.add_component(name(4, {rdn("1.3.6.1.4.1.32473.9.4", "local")}));
    NCOperand op(set, t);
    Asn1Value held;
    Asn1Type type;
    ASSERT_TRUE(op.get_operand(held, type));
    EXPECT_EQ(type.base_kind(), AK_SET_OF);
    EXPECT_TRUE(type.validate(held)) << erltest::hex(held);

    erltest::TempDir dir("nci_oi_set_outside");
    ASSERT_FALSE(dir.path.empty());
    for (const char* m :
         {"CMIP-1.asn", "Remote-Operations-Generic-ROS-PDUs.asn",
          "Remote-Operations-Information-Objects.asn", "Remote-Operations-Useful-Definitions.asn"})
        std::filesystem::copy_file(erltest::cmip_standards() / m, dir.path / m);
    std::filesystem::copy_file(VX_NC_ASN1_MODULE, dir.path / "VX-NC-ASN1.asn");
    const std::string in = erltest::hex(held);
    std::ofstream(dir.path / "in.txt") << "CollectionInterestedObjects:" << in << "\n";
    std::ofstream(dir.path / "terms.txt");
    std::ofstream(dir.path / "rt.erl")
        << erltest::kRoundTripHead << erltest::typed_line("VX-NC-ASN1") << erltest::kNoTerms;
    // The imported module is compiled as itself, so that the nerve-center module's
    // decoder finds it under its own name.
    ASSERT_TRUE(erltest::run_erlang(dir.path,
                                    {"-bber +maps CMIP-1.asn", "-bber +maps VX-NC-ASN1.asn"}, "rt"))
        << slurp(dir.path / "erlc.log");
    erltest::DriverOutput out = erltest::read_driver_output(dir.path);
    ASSERT_EQ(out.answers.size(), 1u) << slurp(dir.path / "out.txt");
    EXPECT_EQ(out.answers[0].re_hex, in) << out.answers[0].term;
    const std::string& term = out.answers[0].term;
    EXPECT_NE(term.find("{distinguishedName,"), std::string::npos) << term;
    EXPECT_NE(term.find("{localDistinguishedName,"), std::string::npos) << term;
    EXPECT_NE(term.find("<<25,6,110,111,100,101,32,55>>"), std::string::npos) << term;  // "node 7"
}

TEST(NcOiSetType, AnOperandOfObjectInstancesDecodesAsCollectionInterestedObjects) {
    VX_REQUIRE_ERLANG();
    try {
        check_oi_set();
    } catch (ExceptionType* e) {
        ADD_FAILURE() << e->name() << ": " << e->reason();
        delete e;
    }
}

}  // namespace
