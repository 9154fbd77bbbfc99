// The repository's documents "VX ZUVE", "VX Access Control" (with the Rec. X.741 classes
// and attributes it uses, taken from that Recommendation's text) and "VX DB Info", with
// the module VX-GMI-ASN1, loaded into a real vx_mdr: every class and attribute the
// server holds in its access-control tree is there under the identifier the server uses.
#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "mis_access.h"
#include "mis_store.h"
#include "mis_test_support.h"
#include "vx_test_port.h"

// This file's cases and helpers, apart from the other files built with it.
namespace mis_access_documents_test_cases {

using namespace mistest;

namespace {

namespace fs = std::filesystem;

}  // namespace

TEST(MisAccessDocumentsTest, DocumentsLoadIntoTheRepositoryWithTheServersIdentifiers) {
    logintest::TempDir dir;
    fs::path rt(dir.path + "/mdr");
    fs::create_directories(rt / "data/ASN1");
    fs::create_directories(rt / "usr/data/ASN1");
    for (auto& e : fs::directory_iterator(VX_MDR_TEST_ASN1))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.')
            fs::copy_file(e.path(), rt / "data/ASN1" / e.path().filename());
    // The module files of VX-GMI-ASN1 and of Rec. X.741's definitions, made with the tool.
    fs::path std_dir(VX_TEST_STANDARDS);
    fs::path docs(VX_MDR_DOCUMENTS);
    int status = -1;
    fs::create_directories(rt / "modules");
    std::string made = logintest::run(bin("vx_mdr_asn1") + " " + (rt / "modules").string() + " " +
                               (std_dir / "X.711.asn").string() + " " + (std_dir / "X.227.asn").string() + " " +
                               (std_dir / "X.501-1988.asn").string() + " " + (std_dir / "X.721.asn").string() +
                               " " + (std_dir / "X.741.asn").string() + " " + (docs / "VX-GMI-ASN1.asn").string() +
                               " 2>&1",
                           &status);
    for (const char* m : {"VX-GMI-ASN1", "AccessControlDefinitions"}) ASSERT_TRUE(fs::exists(rt / "modules" / m)) << made;
    for (auto& e : fs::directory_iterator(rt / "modules"))
        if (!fs::exists(rt / "data/ASN1" / e.path().filename()))
            fs::copy_file(e.path(), rt / "data/ASN1" / e.path().filename());
    // The documents: the standards' as they are, ours with the X.741 templates they use.
    std::string why;
    std::string x741 = x741_templates(VX_TEST_STANDARDS, why);
    ASSERT_FALSE(x741.empty()) << why;
    std::ofstream(rt / "vx-access-control.gdmo") << slurp(docs / "vx-access-control.gdmo") << "\n" << x741;

    // A port for vx_mdr that no other process is handed before it binds it.
    const unsigned short mport = vxtest::free_port();
    ASSERT_NE(mport, 0);
    std::ofstream(dir.path + "/mdr_config") << "VX_MDR_MPA_DBG_PORT: -1\nVX_MIS_DEFAULT_HOST: localhost\n"
                                            << "VX_MDR_MPA_DEFAULT_PORT: " << mport << "\n";
    std::string marker = dir.file("mdr_notready", "");
    {
        Child mdr;
        ASSERT_TRUE(mdr.start({bin("vx_mdr")},
                              {"VX_MDR_CONFIG_FILE=" + dir.path + "/mdr_config", "VX_MDR_NOT_READY_FILE=" + marker,
                               "VX_RUNTIME=" + rt.string(), "VX_MPA_LISTEN_ADDRESS=127.0.0.1"},
                              "", dir.path + "/mdr.err"));
        ASSERT_TRUE(holds_within([&] { return !fs::exists(marker); }, std::chrono::seconds(60),
                                 std::chrono::milliseconds(10)))
            << "vx_mdr ready";
        std::string out = logintest::run(bin("vx_mdr_load") + " -to 127.0.0.1:" + std::to_string(mport) +
                                  " -d 'Rec. X.721 | ISO/IEC 10165-2 : 1992' " + (std_dir / "X.721.gdmo").string() +
                                  " -d 'Rec. X.723 | ISO/IEC 10165-5' " + (std_dir / "X.723.gdmo").string() +
                                  " -d 'VX ZUVE' " + (docs / "vx-zuve.gdmo").string() +
                                  " -d 'VX Access Control' " + (rt / "vx-access-control.gdmo").string() +
                                  " -d 'VX DB Info' " + (docs / "vx-db-info.gdmo").string() + " 2>&1",
                              &status);
        // Only what the standards' own loading gives (see the repository's tests) fails;
        // the references into "VX GMI", which this repository does not hold, are warned of.
        std::istringstream lines(out);
        for (std::string l; std::getline(lines, l);) {
            bool known = l.rfind("skipped ATTRIBUTE GROUP", 0) == 0 || l.find("subsystemP1: failed") != std::string::npos ||
                         l.find(": warning: open reference: ") != std::string::npos;
            EXPECT_TRUE(known) << l;
        }
    }
    std::string listing = logintest::run(bin("vx_mdr_listing") + " " + rt.string() + " 2>/dev/null", &status);
    ASSERT_EQ(status, 0);
    // The server's classes and attributes: label, document and identifier.
    struct Def {
        const char* kind;
        const char* doc;
        const char* label;
        std::string oid;
    } defs[] = {
        {"class", "VX Access Control", "container", mis::kAcContainerClass},
        {"class", "VX Access Control", "applicationContainer", mis::kAcApplicationContainerClass},
        {"class", "VX Access Control", "groupContainer", mis::kAcGroupContainerClass},
        {"class", "VX Access Control", "targetsContainer", mis::kAcTargetsContainerClass},
        {"class", "VX Access Control", "vxAccessControlRules", mis::kAcRulesClass},
        {"class", "VX Access Control", "accessUserList", mis::kAcUserListClass},
        {"class", "VX Access Control", "vxNotificationEmitter", mis::kAcEmitterClass},
        {"class", "VX Access Control", "application", mis::kAcApplicationClass},
        {"class", "VX Access Control", "applicationFeature", mis::kAcFeatureClass},
        {"class", "VX Access Control", "group", mis::kAcGroupClass},
        {"class", "VX Access Control", "rule", mis::kAcRuleClass},
        {"class", "VX Access Control", "targets", mis::kAcTargetsClass},
        {"class", "VX Access Control", "vxTargets", mis::kAcVxTargetsClass},
        {"class", "VX DB Info", "vxDbInfo", mis::kDbInfoClass},
        {"class", "VX DB Info", "vxDbObject", mis::kDbObjectClass},
        {"class", "VX DB Info", "vxAuxObject", mis::kAuxObjectClass},
        {"attribute", "VX ZUVE", "vx-name", mis::kVxNameAttr},
        {"attribute", "VX Access Control", "accessControlObjectName", mis::kAcObjectNameAttr},
        {"attribute", "VX Access Control", "accessUserListId", mis::kAccessUserListIdAttr},
        {"attribute", "VX Access Control", "accessUserListSet", mis::kUserListSetAttr},
        {"attribute", "VX Access Control", "superUserList", mis::kSuperUserListAttr},
        {"attribute", "VX Access Control", "applicationName", mis::kApplicationNameAttr},
        {"attribute", "VX Access Control", "applicationFeatureName", mis::kFeatureNameAttr},
        {"attribute", "VX Access Control", "groupMemberList", mis::kGroupMemberListAttr},
        {"attribute", "VX Access Control", "applicationAndFeatureList", mis::kApplAndFeatureListAttr},
        {"attribute", "VX Access Control", "accessControlSwitch", mis::kAcSwitchAttr},
        {"attribute", "VX Access Control", "trustedHostList", mis::kTrustedHostListAttr},
        {"attribute", "VX Access Control", "defaultAccess", "2.9.2.9.7.8"},
        {"attribute", "VX Access Control", "enforcementAction", "2.9.2.9.7.12"},
        {"attribute", "VX DB Info", "vxDbObjectAccessList", "1.3.6.1.4.1.32473.2.2.2.56.7.6"},
    };
    for (const Def& d : defs) {
        std::string line = std::string(d.kind) + " \"" + d.doc + "\":\"" + d.label + "\" oid=" + d.oid + " ";
        EXPECT_NE(listing.find(line), std::string::npos) << line;
    }
    // Every class of the server's tree is among them.
    mis::System sys("h");
    mis::Store store(sys, "", false, "");
    mis::install_access_tree(store, true);
    for (const Def& d : defs)
        if (std::string(d.kind) == "class" && d.doc != std::string("VX DB Info")) {
            EXPECT_TRUE(store.class_of(Oid(d.oid.c_str()))) << d.label;
        }
}

}  // namespace mis_access_documents_test_cases
