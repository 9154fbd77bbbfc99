// The server takes the identifiers of its access-control tree from the repository's
// documents: with the documents registered under other identifiers, the tree is built
// with those. Until the repository answers for every label, the server waits and serves
// nothing; a route written with a label the repository does not know stops start-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mis_access.h"
#include "mis_test_support.h"
#include "vx_test_port.h"

using namespace mistest;

namespace {

namespace fs = std::filesystem;

// The documents "VX ZUVE" and "VX Access Control" as the project writes them, but with
// every identifier of theirs moved to the test arc .79.100.
const char* const kMovedContainer = "1.3.6.1.4.1.32473.79.100.15.3.1";
const char* const kMovedGroupContainer = "1.3.6.1.4.1.32473.79.100.15.3.3";
const char* const kMovedVxName = "1.3.6.1.4.1.32473.79.100.57.7.1";

std::string moved(const std::string& text) {
    return replace_all(replace_all(text, "32473 2 2 2 15 ", "32473 79 100 15 "), "32473 2 2 2 57 ",
                       "32473 79 100 57 ");
}

// A real vx_mdr on a chosen port with X.721, X.723 and the module VX-GMI-ASN1; the
// access-control documents are loaded when asked.
struct Repository {
    logintest::TempDir& dir;
    fs::path rt;
    unsigned short port = 0;
    Child mdr;
    std::string why;

    explicit Repository(logintest::TempDir& d) : dir(d), rt(d.path + "/mdr") {
        fs::create_directories(rt / "data/ASN1");
        fs::create_directories(rt / "usr/data/ASN1");
        fs::create_directories(rt / "modules");
        for (auto& e : fs::directory_iterator(VX_MDR_TEST_ASN1))
            if (e.is_regular_file() && e.path().filename().string()[0] != '.')
                fs::copy_file(e.path(), rt / "data/ASN1" / e.path().filename());
        fs::path std_dir(VX_TEST_STANDARDS);
        int status = -1;
        logintest::run(bin("vx_mdr_asn1") + " " + (rt / "modules").string() + " " + (std_dir / "X.711.asn").string() +
                           " " + (std_dir / "X.227.asn").string() + " " + (std_dir / "X.501-1988.asn").string() + " " +
                           (std_dir / "X.721.asn").string() + " " + (std_dir / "X.741.asn").string() + " " +
                           (fs::path(VX_MDR_DOCUMENTS) / "VX-GMI-ASN1.asn").string() + " 2>&1",
                       &status);
        for (auto& e : fs::directory_iterator(rt / "modules"))
            if (!fs::exists(rt / "data/ASN1" / e.path().filename()))
                fs::copy_file(e.path(), rt / "data/ASN1" / e.path().filename());
        std::string x741 = x741_templates(VX_TEST_STANDARDS, why);
        std::ofstream(rt / "vx-zuve.gdmo") << moved(slurp(fs::path(VX_MDR_DOCUMENTS) / "vx-zuve.gdmo"));
        std::ofstream(rt / "vx-access-control.gdmo")
            << moved(slurp(fs::path(VX_MDR_DOCUMENTS) / "vx-access-control.gdmo")) << "\n" << x741;
        // Of "VX GMI", the naming attributes of application databases and domains, moved
        // to .79.100.1.
        std::string gmi = slurp(fs::path(VX_MDR_DOCUMENTS) / "vx-gmi.gdmo"), part;
        for (const char* label : {"vxApplicationType ATTRIBUTE", "vxDomainID ATTRIBUTE"}) {
            size_t from = gmi.find(label), to = gmi.find("};", from);
            if (from != std::string::npos && to != std::string::npos) part += gmi.substr(from, to + 2 - from) + "\n\n";
        }
        // The two classes "VX ZUVE"'s bindings name, without their packages: the
        // repository refuses a binding whose classes a loaded document lacks.
        for (const char* cls : {"vxKernel", "vxApplicationDatabase"})
            part += std::string(cls) + " MANAGED OBJECT CLASS\n    DERIVED FROM \"Rec. X.721 | ISO/IEC 10165-2 : 1992\":top;\n" +
                    "REGISTERED AS { 1 3 6 1 4 1 32473 79 100 1 3 " + (cls[2] == 'K' ? "1" : "2") + " };\n\n";
        std::ofstream(rt / "vx-gmi.gdmo") << "--< GDMO.Document \"VX GMI\" >--\nMODULE \"VX GMI\"\n\n"
                                          << replace_all(part, "32473 2 2 2 1 7 ", "32473 79 100 1 7 ");
        port = vxtest::free_port();  // for vx_mdr: no other process is handed it before it binds it
        if (port == 0) why = "no port free for vx_mdr below the kernel's range";
    }

    bool start() {
        std::string conf = dir.file("mdr_config", "VX_MDR_MPA_DBG_PORT: -1\nVX_MIS_DEFAULT_HOST: localhost\n"
                                                  "VX_MDR_MPA_DEFAULT_PORT: " + std::to_string(port) + "\n");
        std::string marker = dir.file("mdr_notready", "");
        if (!mdr.start({bin("vx_mdr")},
                       {"VX_MDR_CONFIG_FILE=" + conf, "VX_MDR_NOT_READY_FILE=" + marker, "VX_RUNTIME=" + rt.string(),
                        "VX_MPA_LISTEN_ADDRESS=127.0.0.1"},
                       "", dir.path + "/mdr.err"))
            return false;
        return holds_within([&] { return !fs::exists(marker); }, std::chrono::seconds(30),
                            std::chrono::milliseconds(10));
    }

    std::string load_documents() {
        int status = -1;
        return logintest::run(bin("vx_mdr_load") + " -to 127.0.0.1:" + std::to_string(port) +
                           " -d 'Rec. X.721 | ISO/IEC 10165-2 : 1992' " + (fs::path(VX_TEST_STANDARDS) / "X.721.gdmo").string() +
                           " -d 'VX ZUVE' " + (rt / "vx-zuve.gdmo").string() + " -d 'VX Access Control' " +
                           (rt / "vx-access-control.gdmo").string() + " -d 'VX GMI' " + (rt / "vx-gmi.gdmo").string() +
                           " -d 'VX DB Info' " +
                           (fs::path(VX_MDR_DOCUMENTS) / "vx-db-info.gdmo").string() + " 2>&1",
                       &status);
    }
};

std::vector<std::string> standin_env(const logintest::TempDir& dir, unsigned short mdr_port,
                                     const std::string& routes = "") {
    return {"VX_MIS_PORT=0", "VX_MIS_DEBUG_PORT=0", "system=hostA", "VX_RUNTIME=" + dir.path,
            "VX_MIS_DATA_FILE=" + dir.path + "/objects.ber", "VX_MDR_HOST=127.0.0.1",
            "VX_MDR_PORT=" + std::to_string(mdr_port), "VX_MDR_REQUEST_TIMEOUT=20", "VX_MIS_ROUTES=" + routes,
            "VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS};
}

// Waits (bounded) for `text` in a file.
bool file_says(const std::string& path, const std::string& text) {
    return holds_within([&] { return slurp(path).find(text) != std::string::npos; }, std::chrono::seconds(20),
                        std::chrono::milliseconds(10));
}

}  // namespace

TEST(MisLabelsTest, TheTreeTakesTheRepositorysIdentifiersAndWaitsForThem) {
    logintest::TempDir dir;
    Repository repo(dir);
    ASSERT_TRUE(repo.why.empty()) << repo.why;
    // No repository yet, then one without the documents: the server waits and says why.
    Child standin;
    ASSERT_TRUE(standin.start({bin("vx_mis_standin")}, standin_env(dir, repo.port), "", dir.path + "/standin.err"));
    EXPECT_TRUE(file_says(dir.path + "/standin.err", "cannot be reached")) << slurp(dir.path + "/standin.err");
    ASSERT_TRUE(repo.start()) << slurp(dir.path + "/mdr.err");
    // The repository answers an unknown label with an empty identifier: not found.
    EXPECT_TRUE(file_says(dir.path + "/standin.err", "No such label")) << slurp(dir.path + "/standin.err");
    EXPECT_EQ(standin.wait_line("vx_mis port", std::chrono::milliseconds(10)), "") << "served before resolution";
    // With the documents the labels resolve, and the tree is built with their identifiers.
    std::string loaded = repo.load_documents();
    ASSERT_EQ(standin.wait_line("vx_mis ready", std::chrono::seconds(60)), "vx_mis ready")
        << slurp(dir.path + "/standin.err") << loaded;
    auto dport = static_cast<unsigned short>(standin.number_after("vx_mis debug port "));
    std::string top = std::string("/") + kMovedVxName + "=\"accessControlContainer\"";
    std::string objects = debug_command(dport, "mis objects " + top);
    EXPECT_NE(objects.find(std::string(kMovedContainer) + " " + top + "\n"), std::string::npos) << objects;
    EXPECT_NE(objects.find(std::string(kMovedGroupContainer) + " " + top + "/" + kMovedVxName + "=\"groupContainer\""),
              std::string::npos)
        << objects;
    EXPECT_EQ(objects.find(mis::kAcContainerClass + std::string(" ")), std::string::npos) << objects;
    std::string routes = debug_command(dport, "mis routes");
    EXPECT_NE(routes.find(top + " -> own"), std::string::npos);
    // Application databases and domains go to the ZUZ server by the repository's identifiers.
    EXPECT_NE(routes.find("local  1.3.6.1.4.1.32473.79.100.1.7.8=* -> zuz\n"), std::string::npos) << routes;
    EXPECT_NE(routes.find("rooted /1.3.6.1.4.1.32473.79.100.1.7.5=* -> zuz\n"), std::string::npos) << routes;
    standin.stop();

    // Routes written with labels: one the repository knows is taken, one it does not
    // stops start-up with the reason.
    struct Case {
        const char* routes;
        bool starts;
    } cases[] = {{"/\"VX ZUVE\":vx-name=\"elsewhere\" -> zuz", true}, {"/noSuchLabel=\"x\" -> zuz", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.routes);
        Child s;
        fs::remove(dir.path + "/standin2.err");
        bool ready = s.start({bin("vx_mis_standin")}, standin_env(dir, repo.port, c.routes), "vx_mis ready",
                             dir.path + "/standin2.err");
        EXPECT_EQ(ready, c.starts) << slurp(dir.path + "/standin2.err");
        if (!c.starts) {
            EXPECT_GE(s.wait_end(std::chrono::seconds(20)), 0);
            EXPECT_NE(slurp(dir.path + "/standin2.err").find("noSuchLabel"), std::string::npos);
        }
    }
}
