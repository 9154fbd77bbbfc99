// The grants of a group are distinguished names on the server (no object-instance
// choice): the default forms write value notation of that type and read its values back.
#include <gtest/gtest.h>

#include "ac_instances.h"
#include "hi_d3_fixture.h"

// This file's cases and helpers, apart from the other files built with it.
namespace ac_grant_forms_test_cases {

namespace {

std::string s(const RWCString& r) {
    return std::string(r.data(), r.length());
}

TEST(GrantForms, DistinguishedNamesBothWays) {
    d3test::install();
    for (const char* dn : {"/a=1", "/a=1/b=2", "/name=\"x y\"/a=3"}) {
        const std::string text = s(ac_default_grant_formal(RWCString(dn)));
        EXPECT_EQ(text.rfind("distinguishedName", 0), std::string::npos) << text;
        Asn1Value v = enc("InformationFramework", "DistinguishedName", text.c_str());
        ASSERT_TRUE(v) << dn << " wrote " << text;
        EXPECT_EQ(s(ac_grant_value_dn(v)), dn);
        // A value stored as an object instance still reads.
        EXPECT_EQ(s(ac_grant_value_dn(fdn2oi(DataUnit(dn)))), dn);
    }
}

}  // namespace

}  // namespace ac_grant_forms_test_cases
