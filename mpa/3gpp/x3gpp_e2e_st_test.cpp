// The 3GPP adapter end to end on loopback, all real processes: vx_mdr loaded with X.721,
// X.723, "VX MPA" and the server's application objects of "VX GMI", vx_login, the
// stand-in, and the test adapter, which plays an adapter program over libvx3gpp. The
// adapter's first start creates its agent entry in the stand-in's FDN table (the create
// as the stand-in decodes it matches a golden text) and its managed name becomes a route
// to it; a second start finds the entry; an application's M-GET of an object under the
// managed name reaches the adapter's receive callback once and the adapter's reply comes
// back through the stand-in; a peer the adapter does not allow is refused; a port out of
// range ends the adapter. Outside readers check the wire and the values: tshark dissects
// the agent's M-CREATE and the routed M-GET, Erlang's codec (the 1997 CMIP-1 and the
// module VX-MPA-ASN1) and openssl decode the entry's values. The class cache loads on the
// adapter's association through the stand-in, which relays the repository queries; with
// the repository stopped or gone, queries and loads end with an error, never a hang.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "cmip_dissect.h"
#include "erlang_test_support.h"
#include "mdr_x721_linked.h"
#include "mis_test_support.h"
#include "vx_test_port.h"
#include "vx_test_require.h"

using mistest::bin;
using mistest::Child;
using mistest::Client;
using mistest::debug_command;

namespace {

const std::string kArc = "1.3.6.1.4.1.32473.86.";

// The managed names: {systemId "hostA"}/{.86.1 = "<cell>"} as value notation of SET OF
// DistinguishedName.
std::string managed_dns(const std::string& cell) {
    return "{ { { { { 2 9 3 2 7 4 }, GraphicString : \"hostA\" } }, "
           "{ { { 1 3 6 1 4 1 32473 86 1 }, GraphicString : \"" +
           cell + "\" } } } }";
}

// Two managed names: {systemId "hostA"}/{.86.1 = "<cell>"} and one that falls under the
// stand-in's fixed route to the ZUZ server, {systemId "hostA"}/{subsystemId "VX-ZUZ"}.
std::string managed_dns_and_zuz(const std::string& cell) {
    std::string one = managed_dns(cell);
    return one.substr(0, one.size() - 2) +
           ", { { { { 2 9 3 2 7 4 }, GraphicString : \"hostA\" } }, "
           "{ { { 2 9 3 5 7 11 }, GraphicString : \"VX-ZUZ\" } } } }";
}

std::string file_text(const std::string& path) { return mdrx721::slurp(path); }

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// The decoded messages of the stand-in's record from the first line that starts with
// `head` to the next direction line ("in ..." / "out ...").
std::string record_block(const std::string& record, const std::string& head) {
    size_t at = record.find("\n" + head);
    if (at == std::string::npos) return "";
    std::istringstream in(record.substr(at + 1));
    std::string out, line;
    std::getline(in, line);
    out = line + "\n";
    while (std::getline(in, line) && line.rfind("in ", 0) != 0 && line.rfind("out ", 0) != 0) out += line + "\n";
    return out;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

class X3gppWorld : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        mpa_loaded = test_loaded = false;
        servers = new mdrx721::LinkedServers(VX_TEST_BIN_DIR, VX_X3GPP_E2E_ASN1, VX_TEST_STANDARDS);
        if (!servers->ok) return;
        const std::string dir = servers->dir.path;
        // "VX GMI" names the applications' objects; "VX MPA" comes with load_mpa.
        std::string load = bin("vx_mdr_load") + " -to 127.0.0.1:" + std::to_string(servers->mdr.port) +
                           " -d 'VX GMI' " VX_MDR_DOCUMENTS "/vx-gmi-application.gdmo >" + dir + "/load.out 2>&1";
        loaded = std::system(load.c_str()) == 0;
        std::string rec = debug_command(servers->mis.debug_port(), "mis record on");
        if (rec.rfind("recording to ", 0) == 0) record = rec.substr(13, rec.size() - 14);
        // The adapter's runtime folder and its configuration files.
        runtime = dir + "/adapter";
        std::filesystem::create_directories(runtime + "/conf");
        std::filesystem::create_directories(runtime + "/data");
        std::ofstream(runtime + "/conf/vx_3gpp_corba.conf") << "VX_NOTIF_IRP_NC: notif\n";
        std::ofstream(runtime + "/conf/vx_3gpp_corba_oid_name_map.conf") << kArc + "1;cell;0\n";
        std::ofstream(runtime + "/conf/vx_3gpp_corba_excludes.conf") << "";
        char host[256] = "";
        if (get_local_host(host)) local_host = host;
    }
    static void TearDownTestSuite() {
        delete servers;
        servers = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(servers->ok) << servers->why;
        ASSERT_TRUE(loaded) << file_text(servers->dir.path + "/load.out");
        ASSERT_FALSE(record.empty());
    }
    static bool load_mpa() {
        if (mpa_loaded) return true;
        const std::string dir = servers->dir.path;
        std::string load = bin("vx_mdr_load") + " -to 127.0.0.1:" + std::to_string(servers->mdr.port) +
                           " -d 'VX MPA' " VX_MDR_DOCUMENTS "/vx-mpa.gdmo >" + dir + "/load-mpa.out 2>&1";
        mpa_loaded = std::system(load.c_str()) == 0;
        if (!mpa_loaded) ADD_FAILURE() << file_text(dir + "/load-mpa.out");
        return mpa_loaded;
    }
    static bool load_test_document() {
        if (test_loaded) return true;
        const std::string dir = servers->dir.path;
        std::string load = bin("vx_mdr_load") + " -to 127.0.0.1:" + std::to_string(servers->mdr.port) +
                           " -d 'VX 3GPP TEST' " VX_X3GPP_TESTDATA "/vx-3gpp-test.gdmo >" + dir + "/load-test.out 2>&1";
        test_loaded = std::system(load.c_str()) == 0;
        if (!test_loaded) ADD_FAILURE() << file_text(dir + "/load-test.out");
        return test_loaded;
    }
    // The M-ACTIONs the stand-in has sent on to the repository, by action type.
    static std::map<std::string, long> relayed() {
        std::map<std::string, long> out;
        std::istringstream in(debug_command(servers->mis.debug_port(), "mis actions"));
        std::string target, type;
        long count;
        while (in >> target >> type >> count) out[type] += count;
        return out;
    }
    // Starts an adapter and waits for READY (or its failure line, when `until` says so).
    bool start(Child& a, unsigned long port, const std::string& id, const std::string& dns,
               const std::vector<std::string>& env = {}, const std::string& until = "READY") {
        std::vector<std::string> argv{bin("vx_3gpp_test_adapter"), std::to_string(servers->mis.port()),
                                      std::to_string(port), id};
        if (!dns.empty()) argv.push_back(dns);
        std::vector<std::string> e{"VX_RUNTIME=" + runtime};
        e.insert(e.end(), env.begin(), env.end());
        std::filesystem::remove(err());
        bool ok = a.start(argv, e, until, err());
        if (!ok) ADD_FAILURE() << joined(a.lines) << file_text(err()) << file_text(servers->dir.path + "/standin.err");
        return ok;
    }
    static std::string err() { return servers->dir.path + "/adapter.err"; }
    static std::string fdn() { return debug_command(servers->mis.debug_port(), "mis fdn"); }
    // An M-GET from an application of the object {systemId hostA}/{.86.1 cell}/{.86.2 "x"}:
    // the type of the final answer, -1 for none.
    static int get_under(const std::string& cell) {
        Client c;
        if (c.open(servers->mis.port(), "root", mdrx721::des("wonder1"), "vx_3gpp_e2e").rfind("accept ", 0) != 0)
            return -1;
        auto* g = mistest::request<GetReq>(
            MessType::GetReq, mis::oid_value(TAG_CONT(0), mis::kActualClass),
            mistest::dn(TAG_CONT(2), {mis::rdn(mis::kSystemIdAttr, mis::text_value("hostA")),
                                      mis::rdn((kArc + "1").c_str(), mis::text_value(cell)),
                                      mis::rdn((kArc + "2").c_str(), mis::text_value("x"))}));
        long id = c.send(g);
        Message::delete_message(g);
        int type = -1;
        if (Message* reply = c.wait_reply(id, std::chrono::seconds(30))) type = static_cast<int>(reply->type());
        c.release();
        return type;
    }

    // The values of an agent entry as "mis fdn" shows them: attribute identifier to BER hex.
    static std::map<std::string, std::string> entry_values(const std::string& id) {
        const std::string table = fdn();
        const std::string head = "1.3.6.1.4.1.32473.2.2.2.10.7.3=" + id + "\n";
        std::map<std::string, std::string> out;
        size_t at = table.find(head);
        if (at == std::string::npos) return out;
        std::istringstream lines(table.substr(at + head.size()));
        for (std::string l; std::getline(lines, l) && l.rfind("  ", 0) == 0;) {
            std::istringstream w(l);
            std::string attr, value;
            w >> attr >> value;
            out[attr] = value;
        }
        return out;
    }

    static mdrx721::LinkedServers* servers;
    static bool loaded, mpa_loaded, test_loaded;
    static std::string runtime, record, local_host;
};
mdrx721::LinkedServers* X3gppWorld::servers;
bool X3gppWorld::loaded;
bool X3gppWorld::mpa_loaded;
bool X3gppWorld::test_loaded;
std::string X3gppWorld::runtime;
std::string X3gppWorld::record;
std::string X3gppWorld::local_host;

// Before "VX MPA" is in the repository its labels are unknown: the API's set_str raises
// NoSuchX for the first one, which reaches the adapter, and nothing is created.
TEST_F(X3gppWorld, AValueTheApiCannotSetEndsTheAttemptWithNothingSent) {
    if (mpa_loaded) GTEST_SKIP() << "runs only before \"VX MPA\" is loaded";
    Child a;
    ASSERT_TRUE(start(a, vxtest::free_port(), kArc + "501", managed_dns("cell9"), {}, "ERROR "));
    EXPECT_EQ(a.lines.back().rfind("ERROR NoSuchX No such label '\"VX MPA\":agentAddressInfo", 0), 0u)
        << joined(a.lines);
    EXPECT_EQ(joined(a.lines).find("AGENT"), std::string::npos);
    const std::string e = file_text(err());
    EXPECT_EQ(e.find("Boot failed"), std::string::npos) << e;
    EXPECT_EQ(e.find("Create failed"), std::string::npos) << e;
    int status = a.wait_end(std::chrono::seconds(10));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(file_text(record).find("create request"), std::string::npos);
    EXPECT_EQ(fdn().find(kArc + "501"), std::string::npos);
}

TEST_F(X3gppWorld, TheFirstStartCreatesTheEntryAndTheNextFindsIt) {
    ASSERT_TRUE(load_mpa());
    const unsigned short port = vxtest::free_port();
    const std::string id = kArc + "500";
    {
        Child a;
        ASSERT_TRUE(start(a, port, id, managed_dns("cell1")));
        const std::string out = joined(a.lines);
        EXPECT_NE(out.find("CONNECTED\nINITIALIZED\nLISTENING " + std::to_string(port) + "\nAGENT true\nLOCK 0\nREADY"),
                  std::string::npos)
            << out << file_text(err());
        EXPECT_EQ(file_text(err()).find("already exists"), std::string::npos);
        EXPECT_TRUE(std::filesystem::exists(runtime + "/data/vx_3gpp_test_adapter.lock"));

        // The entry with its eleven values, and the route of its managed name.
        const std::string table = fdn();
        const std::string entry = "entry /systemId=name:\"hostA\"/1.3.6.1.4.1.32473.2.2.2.10.7.4=\"CMIP\"/"
                                  "1.3.6.1.4.1.32473.2.2.2.10.7.3=" + id + "\n";
        size_t at = table.find(entry);
        ASSERT_NE(at, std::string::npos) << table;
        std::istringstream lines(table.substr(at + entry.size()));
        std::vector<std::string> attrs;
        for (std::string l; std::getline(lines, l) && l.rfind("  ", 0) == 0;) attrs.push_back(l.substr(2, l.find(' ', 2) - 2));
        const std::string vx = "1.3.6.1.4.1.32473.2.2.2.10.7.";
        EXPECT_EQ(attrs, (std::vector<std::string>{"2.9.3.2.7.65", "2.9.3.2.7.63", vx + "3", "2.9.3.2.7.31",
                                                   "2.9.3.2.7.35", vx + "1", vx + "101", vx + "103", vx + "102",
                                                   vx + "104", vx + "105", vx + "106", vx + "107", vx + "108"}))
            << table;
        EXPECT_NE(table.find("local  /systemId=name:\"hostA\"/" + kArc + "1=\"cell1\" -> " + local_host + ":" +
                             std::to_string(port) + "\n"),
                  std::string::npos)
            << table;

        // The create as the stand-in decoded it, host and port written as <host> and <port>.
        std::string create = record_block(file_text(record), "create request");
        create = replace_all(replace_all(create, std::to_string(port), "<port>"), "\"" + local_host, "\"<host>");
        create = replace_all(create, "," + local_host + ":", ",<host>:");
        EXPECT_EQ(create, file_text(VX_X3GPP_TESTDATA "/x3gpp_agent_create.golden"));

        // A second identifier makes a second entry.
        a.send_line("agent " + kArc + "502 " + managed_dns("cell2"));
        EXPECT_EQ(a.wait_line("AGENT ", std::chrono::seconds(30)), "AGENT true");
        EXPECT_NE(fdn().find("1.3.6.1.4.1.32473.2.2.2.10.7.3=" + kArc + "502\n"), std::string::npos);
        a.send_line("quit");
        a.wait_end(std::chrono::seconds(10));
    }
    // The lock file went with the adapter; the next start finds its entry.
    EXPECT_FALSE(std::filesystem::exists(runtime + "/data/vx_3gpp_test_adapter.lock"));
    Child again;
    ASSERT_TRUE(start(again, port, id, managed_dns("cell1")));
    EXPECT_NE(joined(again.lines).find("AGENT true"), std::string::npos);
    EXPECT_NE(file_text(err()).find("fdn table entry already exists, this is ok\n"), std::string::npos)
        << file_text(err());
    again.send_line("quit");
    again.wait_end(std::chrono::seconds(10));
}

TEST_F(X3gppWorld, AnApplicationsGetUnderTheManagedNameReachesTheAdapterOnce) {
    ASSERT_TRUE(load_mpa());
    Child a;
    ASSERT_TRUE(start(a, vxtest::free_port(), kArc + "503", managed_dns("cell3")));
    EXPECT_EQ(get_under("cell3"), static_cast<int>(MessType::GetRes)) << file_text(servers->dir.path + "/standin.err");
    a.send_line("requests");
    EXPECT_EQ(a.wait_line("REQUESTS "), "REQUESTS 1");
    int seen = 0;
    for (const std::string& l : a.lines) seen += l.rfind("REQUEST 1 ", 0) == 0;
    EXPECT_EQ(seen, 1);
    // A name under no managed name has no route.
    EXPECT_EQ(get_under("elsewhere"), static_cast<int>(MessType::NoSuchOI));
    a.send_line("quit");
    a.wait_end(std::chrono::seconds(10));
}

// The adapter's port accepts only the peers of VX_MPA_ALLOWED_PEERS: the stand-in's relay
// is refused, and the application's request is answered with a processing failure.
TEST_F(X3gppWorld, APeerOutsideTheAllowedListIsRefused) {
    ASSERT_TRUE(load_mpa());
    Child a;
    ASSERT_TRUE(start(a, vxtest::free_port(), kArc + "504", managed_dns("cell4"), {"VX_MPA_ALLOWED_PEERS=192.0.2.1"}));
    EXPECT_EQ(get_under("cell4"), static_cast<int>(MessType::ProcessFailure));
    a.send_line("requests");
    EXPECT_EQ(a.wait_line("REQUESTS "), "REQUESTS 0");
    a.send_line("quit");
    a.wait_end(std::chrono::seconds(10));
}

// Routes follow the entry: a managed name under a fixed route is left out with a log line;
// locking the entry takes its routes away, unlocking brings them back, deleting it takes
// them for good. Only a privileged association changes the entry.
TEST_F(X3gppWorld, LockingOrDeletingTheEntryTakesItsRoutesAway) {
    ASSERT_TRUE(load_mpa());
    Child a;
    const unsigned short port = vxtest::free_port();
    ASSERT_TRUE(start(a, port, kArc + "506", managed_dns_and_zuz("cell6")));
    const std::string route = "local  /systemId=name:\"hostA\"/" + kArc + "1=\"cell6\" -> " + local_host + ":" +
                              std::to_string(port) + "\n";
    std::string table = fdn();
    EXPECT_NE(table.find(route), std::string::npos) << table;
    EXPECT_EQ(table.find("VX-ZUZ\" ->"), std::string::npos) << table;
    EXPECT_NE(file_text(servers->dir.path + "/standin.err").find("2.9.3.5.7.11=\"VX-ZUZ\" falls under the route to"),
              std::string::npos)
        << file_text(servers->dir.path + "/standin.err");

    Client c;
    ASSERT_EQ(c.open(servers->mis.port(), "root", mdrx721::des("wonder1"), "vx_3gpp_e2e").rfind("accept ", 0), 0u);
    Asn1Value agent_id;
    agent_id.encode_oid(TAG_OID, Oid((kArc + "506").c_str()));
    const Asn1Value entry =
        mistest::dn(TAG_CONT(4), {mis::rdn(mis::kFdnContainerAttr, mis::text_value("CMIP")),
                                  mis::rdn(mis::kFdnEntryAttr, agent_id)});
    const Asn1Value oc = mis::oid_value(TAG_CONT(0), mis::kFdnEntryClass);
    auto answer = [&](Message* m) {
        long id = c.send(m);
        Message::delete_message(m);
        int type = -1;
        c.wait_for([&](auto& ms) {
            for (auto& r : ms)
                if (r->id == id && !r->is_request()) type = static_cast<int>(r->type());
            return type >= 0;
        });
        return type;
    };
    auto set_state = [&](long state) {
        auto* s = mistest::request<SetReq>(MessType::SetReq, oc, entry);
        Asn1Value mods, mod, id, v;
        mods.start_construct(TAG_CONT(12), 0);
        mod.start_construct(TAG_SEQ, 0);
        id.encode_oid(TAG_CONT(0), Oid(mis::kAdministrativeStateAttr));
        v.encode_enum(TAG_ENUM, state);
        mod.add_component(id);
        mod.add_component(v);
        mods.add_component(mod);
        s->mod_list = mods;
        return answer(s);
    };
    EXPECT_EQ(set_state(0), static_cast<int>(MessType::SetRes));
    EXPECT_EQ(fdn().find(route), std::string::npos);
    EXPECT_EQ(get_under("cell6"), static_cast<int>(MessType::NoSuchOI));
    EXPECT_EQ(set_state(1), static_cast<int>(MessType::SetRes));
    EXPECT_NE(fdn().find(route), std::string::npos);
    EXPECT_EQ(get_under("cell6"), static_cast<int>(MessType::GetRes));
    EXPECT_EQ(answer(mistest::request<DeleteReq>(MessType::DeleteReq, oc, entry)), static_cast<int>(MessType::DeleteRes));
    table = fdn();
    EXPECT_EQ(table.find(route), std::string::npos) << table;
    EXPECT_EQ(table.find(kArc + "506"), std::string::npos) << table;
    c.release();
    a.send_line("quit");
    a.wait_end(std::chrono::seconds(10));
}

// The adapter's association to the stand-in and an application's association, each
// through a relay, put on a full OSI stack for tshark's own CMIP dissector.
TEST_F(X3gppWorld, TsharkDissectsTheAgentCreateAndTheRoutedGet) {
    VX_REQUIRE(wiretest::have_tshark(), "tshark");
    ASSERT_TRUE(load_mpa());
    erltest::TempDir tmp("vx_3gpp_dissect_");
    ASSERT_FALSE(tmp.path.empty());
    Child a;
    {
        wiretest::Relay to_mis(servers->mis.port());
        ASSERT_NE(to_mis.port, 0);
        std::vector<std::string> argv{bin("vx_3gpp_test_adapter"), std::to_string(to_mis.port),
                                      std::to_string(vxtest::free_port()), kArc + "507", managed_dns("cell7")};
        ASSERT_TRUE(a.start(argv, {"VX_RUNTIME=" + runtime}, "READY", err())) << joined(a.lines) << file_text(err());
        ASSERT_NE(joined(a.lines).find("AGENT true"), std::string::npos) << joined(a.lines);
        const std::string pcap = (tmp.path / "create.pcap").string();
        ASSERT_TRUE(wiretest::write_osi_pcap(pcap, to_mis.apdus()));
        const std::string summary = wiretest::tshark(pcap, "");
        EXPECT_NE(summary.find("Invoke m_Create"), std::string::npos) << summary;
        EXPECT_NE(summary.find("ReturnResult m_Create"), std::string::npos) << summary;
        const std::string text = wiretest::tshark(pcap, "-V");
        // The class and the eleven attributes of the create, by their identifiers.
        for (const std::string& id : {std::string("1.3.6.1.4.1.32473.2.2.2.10.3.3"), std::string("2.9.3.2.7.31"),
                                      std::string("2.9.3.2.7.35"), std::string("1.3.6.1.4.1.32473.2.2.2.10.7.1"),
                                      std::string("1.3.6.1.4.1.32473.2.2.2.10.7.102"),
                                      std::string("1.3.6.1.4.1.32473.2.2.2.10.7.108")})
            EXPECT_NE(text.find(id), std::string::npos) << id;
        a.send_line("quit");
        a.wait_end(std::chrono::seconds(10));
    }
    // The adapter's entry stays; a new adapter on the same identifier answers the get.
    Child b;
    ASSERT_TRUE(start(b, vxtest::free_port(), kArc + "508", managed_dns("cell8")));
    wiretest::Relay app(servers->mis.port());
    Client c;
    ASSERT_EQ(c.open(app.port, "root", mdrx721::des("wonder1"), "vx_3gpp_e2e").rfind("accept ", 0), 0u);
    auto* g = mistest::request<GetReq>(
        MessType::GetReq, mis::oid_value(TAG_CONT(0), mis::kActualClass),
        mistest::dn(TAG_CONT(2), {mis::rdn(mis::kSystemIdAttr, mis::text_value("hostA")),
                                  mis::rdn((kArc + "1").c_str(), mis::text_value("cell8"))}));
    long id = c.send(g);
    Message::delete_message(g);
    ASSERT_TRUE(c.wait_reply(id));
    c.release();
    const std::string pcap = (tmp.path / "get.pcap").string();
    ASSERT_TRUE(wiretest::write_osi_pcap(pcap, app.apdus()));
    const std::string summary = wiretest::tshark(pcap, "");
    EXPECT_NE(summary.find("Invoke m_Get"), std::string::npos) << summary;
    EXPECT_NE(summary.find("ReturnResult m_Get"), std::string::npos) << summary;
    const std::string text = wiretest::tshark(pcap, "-V");
    EXPECT_NE(text.find("OperationalState: enabled (1)"), std::string::npos) << text;
    b.send_line("quit");
    b.wait_end(std::chrono::seconds(10));
}

// The entry's values as the stand-in keeps them, decoded by Erlang's codec over
// VX-MPA-ASN1 (DistinguishedName taken from the 1997 CMIP-1) and by openssl.
TEST_F(X3gppWorld, TheEntrysValuesDecodeOutside) {
    ASSERT_TRUE(load_mpa());
    Child a;
    const unsigned short port = vxtest::free_port();
    ASSERT_TRUE(start(a, port, kArc + "509", managed_dns("cell9")));
    const std::map<std::string, std::string> values = entry_values(kArc + "509");
    a.send_line("quit");
    a.wait_end(std::chrono::seconds(10));
    const std::string vx = "1.3.6.1.4.1.32473.2.2.2.10.7.";
    const std::string p = std::to_string(port), h = local_host;
    struct Case {
        std::string attr;
        const char* type;  // of VX-MPA-ASN1
        std::string term;  // as Erlang prints the decoded value
        std::string parsed;  // a piece of openssl's reading
    } cases[] = {
        {vx + "3", "AgentId", "{id,{1,3,6,1,4,1,32473,86,509}}", ":1.3.6.1.4.1.32473.86.509"},
        {vx + "1", "AgentAddressInfo", "<<\"{,,," + h + ":" + p + "}\">>", "OCTET STRING"},
        {vx + "101", "AgentAddressTag", "8", "INTEGER           :08"},
        {vx + "102", "ManagedDNs",
         "[[[#{id => {2,9,3,2,7,4},value => {asn1_OPENTYPE,<<25,5,104,111,115,116,65>>}}],"
         "[#{id => {1,3,6,1,4,1,32473,86,1},value => {asn1_OPENTYPE,<<25,5,99,101,108,108,57>>}}]]]",
         "GRAPHICSTRING"},
        {vx + "103", "ApplicationEntityTitle", "{objectIdentifier,{1,1,1,1}}", ":1.1.1.1"},
        {vx + "104", "MpaAddressInfo", "{mpaAddress,#{host => \"" + h + "\",port => " + p + "}}", "cont [ 0 ]"},
        {vx + "105", "NetworkSAP", "\"" + h + ":" + p + "\"", "GRAPHICSTRING"},
        {vx + "106", "Selector", "<<>>", "OCTET STRING"},
    };
    for (const Case& c : cases) ASSERT_EQ(values.count(c.attr), 1u) << c.attr;

    erltest::TempDir tmp("vx_3gpp_outside_");
    ASSERT_FALSE(tmp.path.empty());
    const std::filesystem::path dir = tmp.path;
    // openssl reads each value as DER.
    for (const Case& c : cases) {
        const std::string der = (dir / "v.der").string();
        {
            std::ofstream f(der, std::ios::binary);
            f << erltest::unhex_text(values.at(c.attr));
        }
        const std::string outp = (dir / "asn1parse.txt").string();
        ASSERT_EQ(std::system(("openssl asn1parse -inform DER -in '" + der + "' >'" + outp + "' 2>&1").c_str()), 0)
            << c.type << ": " << file_text(outp);
        EXPECT_NE(file_text(outp).find(c.parsed), std::string::npos) << c.type << ":\n" << file_text(outp);
    }
    if (!erltest::on_path("erlc") || !erltest::on_path("erl")) GTEST_SKIP() << "Erlang (erlc, erl) is not installed";
    erltest::copy_cmip_modules(dir);
    std::string module = file_text(VX_MDR_DOCUMENTS "/VX-MPA-ASN1.asn");
    module = std::regex_replace(module, std::regex("IMPORTS\\s*DistinguishedName FROM InformationFramework[^;]*;"),
                                "IMPORTS DistinguishedName FROM CMIP-1 { joint-iso-itu-t ms(9) cmip(1) modules(0) protocol(3) };");
    // Erlang wants the components of a SEQUENCE named; the names change no encoding.
    module = replace_all(module, "SEQUENCE { GraphicString, INTEGER }", "SEQUENCE { host GraphicString, port INTEGER }");
    std::ofstream(dir / "VX-MPA-ASN1.asn") << module;
    std::ofstream(dir / "cmip.set.asn", std::ios::app) << "VX-MPA-ASN1.asn\n";
    {
        std::ofstream in(dir / "in.txt");
        for (const Case& c : cases) in << c.type << ":" << values.at(c.attr) << "\n";
        std::ofstream(dir / "terms.txt");
    }
    std::ofstream(dir / "rt.erl") << erltest::kRoundTripHead << erltest::kTypedLineDecoder << erltest::kNoTerms;
    ASSERT_TRUE(erltest::run_erlang(dir, {"-bber +maps cmip.set.asn"}, "rt")) << file_text((dir / "erlc.log").string());
    erltest::DriverOutput out = erltest::read_driver_output(dir);
    ASSERT_EQ(out.answers.size(), std::size(cases)) << file_text((dir / "out.txt").string());
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(out.answers[i].re_hex, "ok") << cases[i].type << ": " << out.answers[i].term;
        EXPECT_NE(out.answers[i].term.find(cases[i].term), std::string::npos)
            << cases[i].type << ": " << out.answers[i].term;
    }
}

// The class cache on the adapter's association, against the real repository through the
// stand-in: the test document's cell class loads with the sector class its binding names
// and the document; get_rdn and get_subordinate_class are inverse.
TEST_F(X3gppWorld, TheClassCacheLoadsFromTheRepository) {
    ASSERT_TRUE(load_mpa());
    ASSERT_TRUE(load_test_document());
    Child a;
    ASSERT_TRUE(start(a, vxtest::free_port(), kArc + "510", managed_dns("cell10")));
    const std::string doc = "\"VX 3GPP TEST\":";
    a.send_line("load ,," + doc + "testClassA,");
    EXPECT_EQ(a.wait_line("LOADED", std::chrono::seconds(60)), "LOADED true") << joined(a.lines) << file_text(err());
    a.send_line("subords " + doc + "testClassA");
    EXPECT_EQ(a.wait_line("SUB", std::chrono::seconds(30)), "SUB 1.3.6.1.4.1.32473.86.600.3.2 1.3.6.1.4.1.32473.86.600.7.1");
    EXPECT_EQ(a.wait_line("SUBORDS"), "SUBORDS 1");
    a.send_line("rdn " + doc + "testClassA;" + doc + "testClassB");
    EXPECT_EQ(a.wait_line("RDN", std::chrono::seconds(30)), "RDN 1.3.6.1.4.1.32473.86.600.7.1");
    EXPECT_EQ(a.wait_line("BACK"), "BACK 1.3.6.1.4.1.32473.86.600.3.2");
    // A class the repository does not know: its error reply comes back through the stand-in
    // and the class is not kept; a known one is.
    a.send_line("validate 1.3.6.1.4.1.32473.86.600.3.99");
    EXPECT_EQ(a.wait_line("VALID", std::chrono::seconds(30)), "VALID false none");
    a.send_line("validate 1.3.6.1.4.1.32473.86.600.3.2");
    EXPECT_EQ(a.wait_line("VALID", std::chrono::seconds(30)), "VALID true 4");
    // A name the repository does not know: the look-up's error passes out.
    a.send_line("load " + doc + "noSuchClass");
    EXPECT_EQ(a.wait_line("ERROR", std::chrono::seconds(30)).rfind("ERROR NoSuchX", 0), 0u) << joined(a.lines);
    a.send_line("quit");
    a.wait_end(std::chrono::seconds(10));
}

// X.721's system with the test document's cell, as the adapter names them: the cache
// loads the classes named below the system (its bindings name the repository's own
// metaMgr, whose naming attribute has a constrained, tagged type) and below the cell, and
// the documents of every class. The stand-in sends on each of the five repository queries
// the cache sends, and only those: its count per action type equals what arrived from the
// adapter, as Erlang's codec reads the adapter's APDUs (CMIP-1 of 1997, the arguments by
// the module VX-MDR-3GPP-QUERIES); openssl reads every argument too. Each class is
// fetched once, each document once. What the cache holds of X.721's classes agrees with
// the standard's GDMO text (scripts/check-3gpp-x721).
TEST_F(X3gppWorld, SystemAndTheTestClassLoadThroughTheStandIn) {
    ASSERT_TRUE(load_mpa());
    ASSERT_TRUE(load_test_document());
    const std::string apdus = servers->dir.path + "/debug/vx_mis_standin.apdu";
    Child a;
    ASSERT_TRUE(start(a, vxtest::free_port(), kArc + "511", managed_dns("cell11")));
    // From here on only this adapter talks to the stand-in.
    const size_t from = std::filesystem::exists(apdus) ? std::filesystem::file_size(apdus) : 0;
    const std::map<std::string, long> before = relayed();
    a.send_line("load system,testClassA");
    ASSERT_EQ(a.wait_line("LOADED", std::chrono::seconds(60)), "LOADED true") << joined(a.lines) << file_text(err());
    a.send_line("rdn system;testClassA");
    EXPECT_EQ(a.wait_line("RDN", std::chrono::seconds(30)), "RDN 1.3.6.1.4.1.32473.86.600.7.1");
    EXPECT_EQ(a.wait_line("BACK"), "BACK 1.3.6.1.4.1.32473.86.600.3.1");
    a.send_line("rdn testClassA;testClassB");
    EXPECT_EQ(a.wait_line("RDN", std::chrono::seconds(30)), "RDN 1.3.6.1.4.1.32473.86.600.7.1");
    EXPECT_EQ(a.wait_line("BACK"), "BACK 1.3.6.1.4.1.32473.86.600.3.2");
    a.send_line("behaviour testClassA");
    EXPECT_NE(a.wait_line("BEHAVIOUR", std::chrono::seconds(30)).find(" A test cell."), std::string::npos)
        << joined(a.lines);
    a.send_line("cache");
    std::istringstream counts(a.wait_line("CACHE", std::chrono::seconds(30)).substr(5));
    long classes = -1, documents = -1;
    counts >> classes >> documents;
    a.send_line("dump Rec. X.721 | ISO/IEC 10165-2 : 1992");
    ASSERT_EQ(a.wait_line("DUMPED", std::chrono::seconds(60)).rfind("DUMPED ", 0), 0u) << joined(a.lines);
    std::string held;
    for (const std::string& l : a.lines)
        if (l.rfind("CLASS ", 0) == 0 || l.rfind("NAME-BINDING ", 0) == 0) held += l + "\n";
    a.send_line("quit");
    a.wait_end(std::chrono::seconds(10));
    std::map<std::string, long> sent = relayed();
    for (const auto& [type, n] : before) sent[type] -= n;

    const std::string q = "1.3.6.1.2.1.32473.0.2.";
    EXPECT_GT(classes, 20);  // X.721's, X.723's, the repository's own and the test document's
    EXPECT_EQ(sent[q + "1056"], classes);
    EXPECT_EQ(sent[q + "1069"], documents);
    EXPECT_EQ(sent[q + "1073"], 1);
    EXPECT_GE(sent[q + "1057"], 1);
    EXPECT_GE(sent[q + "1072"], 2);

    erltest::TempDir tmp("vx_3gpp_queries_");
    ASSERT_FALSE(tmp.path.empty());
    const std::filesystem::path dir = tmp.path;
    // The cache's view of X.721 against the standard's text.
    std::ofstream(dir / "x721.dump") << held;
    const std::string check = "python3 " VX_X3GPP_CHECK_X721 " '" + (dir / "x721.dump").string() + "' '" +
                              VX_TEST_STANDARDS "' >'" + (dir / "check.out").string() + "' 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << file_text((dir / "check.out").string()) << held;

    // The adapter's APDUs since the load.
    std::vector<std::string> in;
    {
        std::ifstream f(apdus);
        f.seekg(static_cast<std::streamoff>(from));
        for (std::string l; std::getline(f, l);)
            if (l.rfind("IN ", 0) == 0) in.push_back(l.substr(3));
    }
    ASSERT_FALSE(in.empty()) << apdus;
    if (!erltest::on_path("erlc") || !erltest::on_path("erl")) GTEST_SKIP() << "Erlang (erlc, erl) is not installed";
    erltest::copy_cmip_modules(dir);
    std::filesystem::copy_file(VX_X3GPP_TESTDATA "/VX-MDR-3GPP-QUERIES.asn", dir / "VX-MDR-3GPP-QUERIES.asn");
    {
        std::ofstream f(dir / "in.txt");
        for (const std::string& l : in) f << l << "\n";
        std::ofstream(dir / "terms.txt");
    }
    // Each APDU: "<hex> <action number> <argument hex> <argument term>" for a repository
    // query, "<hex> OTHER" for anything else, "<hex> DECFAIL <why>".
    std::ofstream(dir / "rt.erl") << erltest::kRoundTripHead << R"erl(
line(L) ->
  try cmip:decode('ROSEapdus', unhex(L)) of
    {ok, {invoke, #{opcode := {local, Op}, argument := A}}} when Op =:= 6; Op =:= 7 -> action(L, A);
    {ok, _} -> io_lib:format("~s OTHER~n", [L]);
    E -> io_lib:format("~s DECFAIL ~0p~n", [L, E])
  catch C:X -> io_lib:format("~s DECFAIL ~0p~n", [L, {C, X}])
  end.
action(L, #{actionInfo := #{actionType := {globalForm, Type}} = I}) ->
  B = case maps:get(actionInfoArg, I, <<>>) of {asn1_OPENTYPE, X} -> X; X -> X end,
  N = lists:last(tuple_to_list(Type)),
  T = case N of 1056 -> 'GetObjectClassValuesArg'; 1057 -> 'GetNBValuesArg'; 1069 -> 'GetDocumentArg';
                1072 -> 'GetSupNBArg'; 1073 -> 'GetBehaviourArg'; _ -> none end,
  case T of
    none -> io_lib:format("~s OTHER~n", [L]);
    _ -> case 'VX-MDR-3GPP-QUERIES':decode(T, B) of
           {ok, V} -> io_lib:format("~s ~b ~s ~0p~n", [L, N, hex(B), V]);
           E -> io_lib:format("~s ~b ~s DECFAIL ~0p~n", [L, N, hex(B), E])
         end
  end;
action(L, _) -> io_lib:format("~s OTHER~n", [L]).
)erl" << erltest::kNoTerms;
    ASSERT_TRUE(erltest::run_erlang(dir, {"-bber +maps cmip.set.asn", "-bber +maps VX-MDR-3GPP-QUERIES.asn"}, "rt"))
        << file_text((dir / "erlc.log").string());
    std::map<std::string, long> decoded;
    std::map<std::string, std::string> one_argument;  // a term of each action
    std::vector<std::string> arguments;
    std::ifstream out(dir / "out.txt");
    for (std::string l; std::getline(out, l);) {
        std::istringstream w(l);
        std::string hex, n, arg, term;
        w >> hex >> n;
        if (n == "OTHER") continue;
        ASSERT_NE(n, "DECFAIL") << l;
        w >> arg;
        std::getline(w, term);
        EXPECT_EQ(term.find("DECFAIL"), std::string::npos) << n << ": " << l;
        ++decoded[q + n];
        one_argument[q + n] = term;
        arguments.push_back(arg);
    }
    for (const char* n : {"1056", "1057", "1069", "1072", "1073"})
        EXPECT_EQ(decoded[q + n], sent[q + n]) << n << "\n" << file_text(record);
    // The cache asks by OID: the oid alternatives, no behaviour look-ups.
    EXPECT_NE(one_argument[q + "1056"].find("definition => {oid,{"), std::string::npos) << one_argument[q + "1056"];
    EXPECT_NE(one_argument[q + "1056"].find("behaviourLookups => []"), std::string::npos);
    EXPECT_NE(one_argument[q + "1072"].find("{oid,{"), std::string::npos) << one_argument[q + "1072"];
    EXPECT_NE(one_argument[q + "1073"].find("{oid,{1,3,6,1,4,1,32473,86,600,3,1}}"), std::string::npos)
        << one_argument[q + "1073"];
    EXPECT_NE(one_argument[q + "1069"].find("<<\""), std::string::npos) << one_argument[q + "1069"];
    // openssl reads every argument as DER.
    for (const std::string& arg : arguments) {
        {
            std::ofstream f(dir / "arg.der", std::ios::binary);
            f << erltest::unhex_text(arg);
        }
        const std::string o = (dir / "asn1parse.txt").string();
        EXPECT_EQ(std::system(("openssl asn1parse -inform DER -in '" + (dir / "arg.der").string() + "' >'" + o +
                               "' 2>&1").c_str()),
                  0)
            << arg << ": " << file_text(o);
    }
}

// With vx_mdr stopped (SIGSTOP) a query the stand-in sends on is not answered: it ends
// by the cache's bound (VX_MDR_REQUEST_TIMEOUT) with TimeoutX, the class is not kept and
// the adapter goes on; a load ends likewise, by its name look-up's time limit. Once vx_mdr runs again the same query is answered, and the late
// answer to the earlier one is dropped.
TEST_F(X3gppWorld, WithTheRepositoryStoppedAQueryEndsByTheBound) {
    ASSERT_TRUE(load_mpa());
    ASSERT_TRUE(load_test_document());
    Child a;
    ASSERT_TRUE(start(a, vxtest::free_port(), kArc + "512", managed_dns("cell12"),
                      {"VX_MDR_REQUEST_TIMEOUT=1", "VX_3GPP_TEST_TIMEOUT=1"}));
    // An empty list: the cache gets its access point and asks nothing.
    a.send_line("load ,");
    ASSERT_EQ(a.wait_line("LOADED", std::chrono::seconds(30)), "LOADED true") << joined(a.lines);
    ASSERT_GT(servers->mdr.pid, 0);
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{servers->mdr.pid};
    ASSERT_EQ(kill(servers->mdr.pid, SIGSTOP), 0);
    a.send_line("validate 1.3.6.1.4.1.32473.86.600.3.2");
    EXPECT_EQ(a.wait_line("ERROR", std::chrono::seconds(30)),
              "ERROR TimeoutX No reply from the metadata repository server after 1000 ms")
        << joined(a.lines);
    // The loader's name look-up, on the application's own link to the repository, ends by
    // the platform's time limit; its error passes out of the load.
    a.send_line("load testClassB");
    EXPECT_EQ(a.wait_line("ERROR", std::chrono::seconds(30)), "ERROR TimeoutX No response after 1 seconds")
        << joined(a.lines);
    a.send_line("cache");
    EXPECT_EQ(a.wait_line("CACHE", std::chrono::seconds(30)), "CACHE 0 0");
    ASSERT_EQ(kill(servers->mdr.pid, SIGCONT), 0);
    a.send_line("validate 1.3.6.1.4.1.32473.86.600.3.2");
    EXPECT_EQ(a.wait_line("VALID", std::chrono::seconds(30)), "VALID true 4") << joined(a.lines) << file_text(err());
    a.send_line("quit");
    EXPECT_EQ(a.wait_end(std::chrono::seconds(10)), 0);
}

TEST_F(X3gppWorld, APortOutOfRangeEndsTheAdapterBeforeAnythingOpens) {
    Child a;
    ASSERT_TRUE(start(a, 70000, kArc + "505", "", {}, "ERROR "));
    EXPECT_EQ(a.lines.back(), "ERROR InvalidX port 70000 is outside 1..65535");
    int status = a.wait_end(std::chrono::seconds(10));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

// A world of its own, whose repository goes for good.
class X3gppRepositoryGone : public X3gppWorld {};

// With vx_mdr gone (killed), the stand-in cannot send a query on and answers it with a
// processing failure, which the cache takes as no answer: the class is not kept, well
// before the cache's bound. The loader's name look-up on the application's lost link to
// the repository fails and its error passes out of the load. The adapter goes on.
TEST_F(X3gppRepositoryGone, AQueryIsAnsweredWithTheFailureAndTheLoadPassesItsErrorOut) {
    ASSERT_TRUE(load_mpa());
    Child a;
    ASSERT_TRUE(start(a, vxtest::free_port(), kArc + "513", managed_dns("cell13"),
                      {"VX_MDR_REQUEST_TIMEOUT=30", "VX_3GPP_TEST_TIMEOUT=30"}));
    a.send_line("load ,");
    ASSERT_EQ(a.wait_line("LOADED", std::chrono::seconds(30)), "LOADED true") << joined(a.lines);
    servers->mdr.stop();
    a.send_line("validate 1.3.6.1.4.1.32473.86.600.3.2");
    EXPECT_EQ(a.wait_line("VALID", std::chrono::seconds(15)), "VALID false none") << joined(a.lines) << file_text(err());
    a.send_line("load testClassB");
    EXPECT_EQ(a.wait_line("ERROR", std::chrono::seconds(15)),
              "ERROR ProcessFailX Couldn't get the oid/name pair from MDR")
        << joined(a.lines) << file_text(err());
    a.send_line("cache");
    EXPECT_EQ(a.wait_line("CACHE", std::chrono::seconds(15)), "CACHE 0 0") << joined(a.lines);
    a.send_line("quit");
    EXPECT_EQ(a.wait_end(std::chrono::seconds(10)), 0);
}

}  // namespace
