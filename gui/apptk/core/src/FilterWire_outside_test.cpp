// A filter printed by the editor's tree, in an M-GET, as outside readers see it: the
// platform's coder of discriminatorConstruct (on vx_mdr's definitions, through the
// stand-in, in the query application) encodes the printed text with the project's BER
// encoder; the M-GET's ROSE invoke around it is dissected by tshark's CMIP dissector and
// decoded by Erlang's codec of the 1997 CMIP modules. Both show the tree's and, or, not
// and item structure, in order, with the items' attribute identifiers.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "cmip_dissect.h"
#include "erlang_test_support.h"
#include "filter_test_support.h"
#include "zuz_world.h"

namespace {

using mistest::Child;

const std::string kX721 = "\"Rec. X.721 | ISO/IEC 10165-2 : 1992\"";

CMISFilterTreeNode* add(CMISFilterTreeNode* parent, CMISFilterTreeNode* child) {
    child->set_parent(parent);
    parent->insert_child(child);
    return child;
}

std::string hex_of(const std::string& bytes) {
    std::string h;
    for (unsigned char c : bytes) {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", c);
        h += b;
    }
    return h;
}

std::string bytes_of(const std::string& hex) {
    std::string b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return b;
}

// The words of `text` among and, or, not and item, in order.
std::vector<std::string> structure(const std::string& text, const std::regex& word) {
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word);
         it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str());
    return out;
}

TEST(FilterWire, AnMGetCarriesThePrintedTreeToOutsideReaders) {
    VX_REQUIRE(
        ::erltest::on_path("erlc") && ::erltest::on_path("erl") && ::erltest::on_path("tshark"),
        "Erlang and tshark");
    zuztest::ZuzWorld world;
    ASSERT_TRUE(world.ok) << world.why;
    Child app;
    ASSERT_TRUE(app.start(
        {mistest::bin("vx_filter_query_app"), std::to_string(world.mis_port), "vx_datad"},
        {"VX_ACCESS_USER=alice", "VX_ACCESS_EUSER=alice", "VX_ACCESS_HOST=" + world.local_host,
         "VX_ACCESS_COOKIE=" + world.fx.cookie("alice"),
         "VX_LOGIN_SERVER_PORT=" + std::to_string(world.login_port)},
        "READY", world.fx.dir.path + "/app.err"))
        << zuztest::slurp(world.fx.dir.path + "/app.err");

    // and(eventType, or(administrativeState, not(numberOfRecords)), additionalText)
    CMISFilterTreeAndNode root("AND");
    add(&root, new CMISFilterTreeItemNode(
                   ("item : equality : { attributeId eventType, attributeValue globalForm:" +
                    kX721 + ":attributeValueChange }")
                       .c_str()));
    CMISFilterTreeNode* o = add(&root, new CMISFilterTreeOrNode("OR"));
    add(o, new CMISFilterTreeItemNode(
               "item : equality : { attributeId administrativeState, attributeValue locked }"));
    add(add(o, new CMISFilterTreeNotNode("NOT")),
        new CMISFilterTreeItemNode(
            "item : lessOrEqual : { attributeId numberOfRecords, attributeValue 5 }"));
    add(&root, new CMISFilterTreeItemNode("item : substrings : { initialString : { attributeId "
                                          "additionalText, string \"ab\" }} "));
    const std::vector<std::string> shape = {"and", "item", "or", "item", "not", "item", "item"};
    const std::vector<std::string> ids = {"2.9.3.2.7.14", "2.9.3.2.7.31", "2.9.3.2.7.64",
                                          "2.9.3.2.7.7"};

    app.send_line("ber " + hex_of(filtertest::print(&root)));
    const std::string ber = app.wait_line("BER ", std::chrono::seconds(30));
    ASSERT_EQ(ber.rfind("BER ", 0), 0u);
    ASSERT_EQ(ber.find("BER none"), std::string::npos) << ber;
    const std::string filter = bytes_of(ber.substr(4));

    // ROSE invoke 1 of m-Get (3): GetArgument { globalForm system, an empty distinguished
    // name, the filter }.
    using wiretest::detail::tlv;
    std::string oc = wiretest::detail::oid("2.9.3.2.3.13");
    oc[0] = static_cast<char>(0x80);
    const std::string invoke =
        tlv(0xA1, tlv(0x02, "\x01") + tlv(0x02, "\x03") + tlv(0x30, oc + tlv(0xA2, "") + filter));

    // tshark.
    const std::string pcap = world.fx.dir.path + "/filter.pcap";
    ASSERT_TRUE(wiretest::write_osi_pcap(pcap, {wiretest::Apdu{false, invoke}}));
    const std::string dissected = wiretest::tshark(pcap, "-V");
    ASSERT_NE(dissected.find("opcode: local (0)\n            local: 3\n"), std::string::npos)
        << dissected;
    const size_t at = dissected.find("filter:");
    ASSERT_NE(at, std::string::npos) << dissected;
    const std::string f = dissected.substr(at);
    EXPECT_EQ(structure(f, std::regex(R"((?:filter|CMISFilter|not): (and|or|not|item) \()")), shape)
        << f;
    EXPECT_EQ(structure(f, std::regex(R"(globalForm: ([0-9.]+))")), ids) << f;

    // Erlang.
    erltest::TempDir dir("filter_wire_");
    ASSERT_FALSE(dir.path.empty());
    erltest::copy_cmip_modules(dir.path);
    std::ofstream(dir.path / "rt.erl")
        << erltest::rose_driver(erltest::kRoseDecoded, erltest::kNoTerms);
    std::ofstream(dir.path / "in.txt") << hex_of(invoke) << "\n";
    std::ofstream(dir.path / "terms.txt") << "";
    ASSERT_TRUE(erltest::run_erlang(dir.path, {"-bber +maps cmip.set.asn"}, "rt"))
        << mistest::slurp(dir.path / "erlc.log");
    erltest::DriverOutput out = erltest::read_driver_output(dir.path);
    ASSERT_EQ(out.answers.size(), 1u);
    ASSERT_EQ(out.answers[0].re_hex, "ok") << out.answers[0].term;
    const std::string term = out.answers[0].term;
    EXPECT_EQ(structure(term, std::regex(R"(\{'?(and|or|not|item)'?,)")), shape) << term;
    std::vector<std::string> erl_ids;
    for (std::string id : structure(term, std::regex(R"(id => \{globalForm,\{([0-9,]+)\}\})"))) {
        std::replace(id.begin(), id.end(), ',', '.');
        erl_ids.push_back(id);
    }
    EXPECT_EQ(erl_ids, ids) << term;
}

}  // namespace
