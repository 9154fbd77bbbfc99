// Loading the standards' ASN.1 modules into the module store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mis/ModuleLoader.h"
#include "pmi/Asn1Module.h"
#include "pmi/PMIException.h"

namespace {

TEST(ModuleLoader, KeepsTheFirstModuleOfANameAndAliasesTheNamingTypes) {
    PMIException frame;
    testing::internal::CaptureStdout();
    bool loaded = asn1_load_module_dir(VX_TEST_STANDARDS);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded) << (frame.get() ? frame.get()->reason() : "");
    // X.711.asn holds two CMIP-1 modules; the second (a damaged conversion) lacks the
    // ROS-macro form's types.
    Asn1Module cmip = Asn1Module::find_module_by_name(DataUnit("CMIP-1"));
    ASSERT_TRUE(cmip);
    for (const char* t : {"EventTypeId", "ObjectClass", "ObjectInstance", "CMISFilter"})
        EXPECT_TRUE(cmip.find_type(DataUnit(t))) << t;
    for (const char* m : {"InformationFramework", "Information-Framework"})
        EXPECT_TRUE(Asn1Module::find_module_by_name(DataUnit(m)).find_type(DataUnit("RDNSequence")))
            << m;
    EXPECT_TRUE(Asn1Module::find_module_by_name(DataUnit("ACSE-1")));
    EXPECT_TRUE(Asn1Module::find_module_by_name(DataUnit("Attribute-ASN1Module")));
    // Loading again keeps what is held.
    testing::internal::CaptureStdout();
    loaded = asn1_load_module_dir(VX_TEST_STANDARDS);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(Asn1Module::find_module_by_name(DataUnit("CMIP-1")) == cmip);
    EXPECT_EQ(cur_except, NoException);
}

TEST(ModuleLoader, MissingFileIsAnErrorNamingIt) {
    PMIException frame;
    EXPECT_FALSE(asn1_load_module_dir("/nonexistent/vx-modules"));
    ASSERT_EQ(cur_except, InvalidXValue);
    EXPECT_NE(std::string(frame.get()->reason()).find("/nonexistent/vx-modules/X.501-1988.asn"),
              std::string::npos);
}

TEST(ModuleLoader, FileWithoutModulesIsAnError) {
    char dir[] = "/tmp/vx_modules_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/X.501-1988.asn";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("this is no ASN.1 module\n", f);
    std::fclose(f);
    PMIException frame;
    testing::internal::CaptureStdout();
    bool loaded = asn1_load_module_dir(dir);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(loaded);
    EXPECT_EQ(cur_except, InvalidXValue);
    EXPECT_NE(std::string(frame.get() ? frame.get()->reason() : "").find("no module in"),
              std::string::npos);
    std::remove(file.c_str());
    rmdir(dir);
}

}  // namespace
