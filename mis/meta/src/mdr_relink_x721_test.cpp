// The repository link of the management API against a real vx_mdr that is killed and
// started again: the same client, its link set up once, asks the restarted server at its
// next look-up and finds a class loaded after the restart; asked while the server is
// away, it is answered at once. A program of its own (the look-ups' caches and the link
// are the process's).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mdr_x721_server.h"
#include "pmi/Asn1Registry.h"
#include "pmi/MdrLink.h"
#include "pmi/PMIException.h"
#include "pmi/hi_d3.h"

namespace {

std::string dotted(const Oid& o) {
    char buf[256] = "";
    o.format(buf, sizeof buf);
    return buf;
}

// The identifier the repository gives the label, dotted, or the kind of the look-up's
// failure in angle brackets.
std::string oid_of(const std::string& label) {
    Oid oid;
    try {
        if (!OidNameRegistry::find_oid_by_name(DataUnit(label.c_str()), oid)) return "<not found>";
    } catch (ExceptionType* e) {
        std::string kind = e->name();
        delete e;
        return "<" + kind + ">";
    }
    return dotted(oid);
}

// Loads a document holding one class derived from X.721's top into the server.
bool load_class(const mdrx721::X721Server& server, const std::string& label, const std::string& oid,
                std::string& why) {
    const std::filesystem::path gdmo = server.root / (label + ".gdmo"), out = server.root / (label + ".out");
    std::string arcs = oid;
    for (char& c : arcs)
        if (c == '.') c = ' ';
    std::ofstream(gdmo) << label << " MANAGED OBJECT CLASS\n"
                        << "    DERIVED FROM \"Rec. X.721 | ISO/IEC 10165-2 : 1992\":top;\n"
                        << "REGISTERED AS { " << arcs << " };\n";
    const std::string cmd = std::string(VX_TEST_BIN) + "/vx_mdr_load -to 127.0.0.1:" + std::to_string(server.port) +
                            " -d 'VX Relink " + label + "' " + gdmo.string() + " >" + out.string() + " 2>&1";
    if (std::system(cmd.c_str()) == 0) return true;
    why = "vx_mdr_load: " + mdrx721::slurp(out);
    return false;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST(MdrRelink, ARepositoryKilledAndRestartedIsAskedAgainByTheSameClient) {
    setenv("VX_MDR_CONNECT_TIMEOUT", "10", 1);
    mdrx721::X721Server server(VX_TEST_BIN, VX_MDR_ASN1, VX_TEST_STANDARDS_DIR, true,
                               [](const std::filesystem::path&, std::string&) { return true; });
    ASSERT_TRUE(server.ok) << server.why;
    init_oidname(get_mdr_sap());
    set_mdrsap(get_mdr_sap(), false);
    hook_appl_set_timeout(10);
    struct Forget {
        ~Forget() {
            set_mdrsap(nullptr, false);
            hook_appl_hash_cleanup();
        }
    } forget;
    ASSERT_EQ(oid_of("system"), "2.9.3.2.3.13");

    // Identifiers outside the product arc: only this test's server knows them.
    struct Row {
        const char* name;
        bool asked_while_away;  // a look-up while the server is away (else the link lies idle)
        const char* label;      // a class loaded after the restart
        const char* oid;
        const char* asked_away;  // a label not asked before, asked while away
    } rows[] = {
        {"killed and restarted between two look-ups", false, "relinkProbeOne", "1.2.3.60.1", nullptr},
        {"asked while away, then restarted", true, "relinkProbeTwo", "1.2.3.60.2", "operationalState"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(oid_of(r.label), "<NoSuchX>") << "not loaded yet";
        server.kill_server();
        if (r.asked_while_away) {
            const auto asked = std::chrono::steady_clock::now();
            EXPECT_EQ(oid_of(r.asked_away), "<ProcessFailX>");
            EXPECT_LT(seconds_since(asked), 3.0) << "nothing listens: answered at once";
        }
        ASSERT_TRUE(server.restart()) << server.why;
        std::string why;
        ASSERT_TRUE(load_class(server, r.label, r.oid, why)) << why;
        EXPECT_EQ(oid_of(r.label), r.oid);
        if (r.asked_away) {
            EXPECT_EQ(oid_of(r.asked_away), "2.9.3.2.7.35");
        }
    }
}

}  // namespace
