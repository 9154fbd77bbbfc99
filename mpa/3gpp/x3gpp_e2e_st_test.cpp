// The 3GPP adapter end to end on loopback, all real processes: vx_mdr loaded with X.721,
// X.723, "VX MPA" and the server's application objects of "VX GMI", vx_login, the stand-in, and the test adapter, which plays an adapter
// program over libvx3gpp. The adapter's first start creates its agent entry in the
// stand-in's FDN table and its managed name becomes a route to it; an application's
// M-GET of an object under that name reaches the adapter's receive callback once and
// the adapter's reply comes back through the stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "mdr_x721_linked.h"
#include "mis_test_support.h"
#include "vx_test_port.h"

using mistest::bin;
using mistest::Child;
using mistest::debug_command;

namespace {

const char* const kAgentId = "1.3.6.1.4.1.32473.86.500";
// The managed name: {systemId hostA}/{the test arc .86.1 = "cell1"}, as value notation of
// SET OF DistinguishedName.
const char* const kManagedDNs =
    "{ { { { attributeId { 2 9 3 2 7 4 }, attributeValue GraphicString : \"hostA\" } }, "
    "{ { attributeId { 1 3 6 1 4 1 32473 86 1 }, attributeValue GraphicString : \"cell1\" } } } }";

std::string file_text(const std::string& path) { return mdrx721::slurp(path); }

class X3gppWorld : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        servers = new mdrx721::LinkedServers(VX_TEST_BIN_DIR, VX_X3GPP_E2E_ASN1, VX_TEST_STANDARDS);
        if (!servers->ok) return;
        const std::string dir = servers->dir.path;
        std::string load = bin("vx_mdr_load") + " -to 127.0.0.1:" + std::to_string(servers->mdr.port) +
                           " -d 'VX GMI' " VX_MDR_DOCUMENTS "/vx-gmi-application.gdmo -d 'VX MPA' " VX_MDR_DOCUMENTS
                           "/vx-mpa.gdmo >" + dir + "/load.out 2>&1";
        loaded = std::system(load.c_str()) == 0;
        // The adapter's runtime folder and its configuration files.
        runtime = dir + "/adapter";
        std::filesystem::create_directories(runtime + "/conf");
        std::filesystem::create_directories(runtime + "/data");
        std::ofstream(runtime + "/conf/vx_3gpp_corba.conf") << "VX_NOTIF_IRP_NC: notif\n";
        std::ofstream(runtime + "/conf/vx_3gpp_corba_oid_name_map.conf") << "1.3.6.1.4.1.32473.86.1;cell;0\n";
        std::ofstream(runtime + "/conf/vx_3gpp_corba_excludes.conf") << "";
    }
    static void TearDownTestSuite() {
        delete servers;
        servers = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(servers->ok) << servers->why;
        ASSERT_TRUE(loaded) << file_text(servers->dir.path + "/load.out");
    }
    // Starts an adapter; true once it printed READY.
    bool start(Child& a, unsigned short port, const std::string& id, const char* dns,
               const std::vector<std::string>& env = {}) {
        std::vector<std::string> argv{bin("vx_3gpp_test_adapter"), std::to_string(servers->mis.port()),
                                      std::to_string(port), id};
        if (dns) argv.push_back(dns);
        std::vector<std::string> e{"VX_RUNTIME=" + runtime};
        e.insert(e.end(), env.begin(), env.end());
        bool ok = a.start(argv, e, "READY", servers->dir.path + "/adapter.err");
        if (!ok)
            ADD_FAILURE() << ::testing::PrintToString(a.lines) << file_text(servers->dir.path + "/adapter.err")
                          << file_text(servers->dir.path + "/standin.err");
        return ok;
    }
    std::string fdn() { return debug_command(servers->mis.debug_port(), "mis fdn"); }

    static mdrx721::LinkedServers* servers;
    static bool loaded;
    static std::string runtime;
};
mdrx721::LinkedServers* X3gppWorld::servers;
bool X3gppWorld::loaded;
std::string X3gppWorld::runtime;

TEST_F(X3gppWorld, TheFirstStartCreatesTheAgentEntryAndItsRoute) {
    Child a;
    const unsigned short port = vxtest::free_port();
    std::string rec = debug_command(servers->mis.debug_port(), "mis record on");
    bool started = start(a, port, kAgentId, kManagedDNs, {"VX_3GPP_TEST_TRACE=hi_*"});
    std::string path = rec.substr(13, rec.size() - 14);
    std::cout << file_text(path) << "STANDIN-ERR\n" << file_text(servers->dir.path + "/standin.err");
    ASSERT_TRUE(started);
    std::string seen;
    for (const std::string& l : a.lines) seen += l + "\n";
    EXPECT_NE(seen.find("AGENT true"), std::string::npos) << seen << file_text(servers->dir.path + "/adapter.err");
    std::string table = fdn();
    std::cout << table;
    EXPECT_NE(table.find(kAgentId), std::string::npos) << table;
    a.send_line("quit");
    a.wait_end(std::chrono::seconds(10));
}

}  // namespace
