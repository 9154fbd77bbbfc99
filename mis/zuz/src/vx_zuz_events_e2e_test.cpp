// The ZUZ server's events over the real programs, started in their order: vx_mdr (with the
// access-control documents), the management information server stand-in, vx_login, then
// the test build of the server, vx_zuz_test, whose test module follows application
// instances and records what the sieves offer it ("zuztest sieved" on its debug port).
// One running server serves every case but the start failures, which start their own.
#include <regex>

#include <gtest/gtest.h>

#include "cmis_request_test_support.h"
#include "erlang_test_support.h"
#include "zuz_world.h"

namespace {

using mistest::Child;
using mistest::debug_command;
using zuztest::current_user;
using zuztest::status_of;
using zuztest::ZuzWorld;

const char* const kAppInstanceClass = "1.3.6.1.4.1.32473.2.2.2.1.3.2";
const char* const kGroupClass = "1.3.6.1.4.1.32473.2.2.2.15.3.10";
const char* const kObjectCreation = "2.9.3.2.10.6";

std::string hex(const DataUnit& octets) {
    std::string out;
    for (unsigned long i = 0; i < octets.size(); ++i) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", octets[i]);
        out += h;
    }
    return out;
}

std::string hex(const std::string& text) {
    return hex(DataUnit(text.size(), reinterpret_cast<const unsigned char*>(text.data())));
}

using cmistest::graphic;
using cmistest::rdn;

// An EventReportArgument, as the stand-in's "mis inject" takes it: class, instance,
// type and the information (explicitly tagged [8]) when given.
std::string event_report(const char* oc, const Asn1Value& oi, const char* type, const Asn1Value& info = {}) {
    Asn1Value arg, c, t, i;
    arg.start_construct(TAG_SEQ, 0);
    c.encode_oid(TAG_CONT(0), Oid(oc));
    t.encode_oid(TAG_CONT(6), Oid(type));
    arg.add_component(c);
    arg.add_component(oi);
    arg.add_component(t);
    if (info) {
        i.start_construct(TAG_CONT(8), 0);
        i.add_component(info);
        arg.add_component(i);
    }
    return hex(DataUnit(arg));
}

// Polls `probe` until `done` holds of its answer (bounded); the last answer.
std::string until(const std::function<std::string()>& probe, const std::function<bool(const std::string&)>& done,
                  std::chrono::seconds bound = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    std::string got = probe();
    while (!done(got) && std::chrono::steady_clock::now() < deadline) {
        poll(nullptr, 0, 20);
        got = probe();
    }
    return got;
}

// How often the test module's sieve saw events of `type` about an instance whose
// encoding holds `part` (hex).
unsigned long sieved(const std::string& list, const std::string& type, const std::string& part) {
    unsigned long n = 0;
    std::istringstream lines(list);
    for (std::string t, oi, cls, count; lines >> t >> oi >> cls >> count;)
        if (t == type && oi.find(part) != std::string::npos) n += std::stoul(count);
    return n;
}

ZuzWorld* world = nullptr;
Child* server = nullptr;

class VxZuzEvents : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        world = new ZuzWorld();
        if (!world->ok) return;
        std::filesystem::remove_all(world->runtime + "/data/DBM");
        server = new Child;
        world->start_ready(*server, {}, current_user(), {}, "vx_zuz_test");
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
        delete world;
        world = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(world->ok) << world->why; }
    ZuzWorld& w = *world;

    std::string system_name() const { return w.local_host; }
    Asn1Value system_rdn() const { return rdn("2.9.3.2.7.4", graphic(system_name())); }
    std::string inject(const std::string& report) const {
        return debug_command(w.debug_port, "mis inject " + report);
    }
    std::string sieve_list() const { return debug_command(w.zuz_debug, "zuztest sieved"); }
};

// The server is on the stand-in's association list under its application name, and an
// application instance's creation reaches the creation callback of the test module with
// the tag of the instance's third name.
TEST_F(VxZuzEvents, ListedAndAnApplicationInstanceReachesTheModule) {
    EXPECT_FALSE(w.assoc_tag("vx_zuz").empty()) << debug_command(w.debug_port, "mis assoc");

    Asn1Value oi, tag, info, source, attrs;
    tag.encode_int(TAG_INT, 4242);
    oi.start_construct(TAG_CONT(2), 0);
    oi.add_component(system_rdn());
    oi.add_component(rdn("2.9.3.5.7.11", graphic("VX-MIS")));
    oi.add_component(rdn("1.3.6.1.4.1.32473.2.2.2.1.7.1", tag));
    info.start_construct(TAG_SEQ, 0);
    source.encode_enum(TAG_ENUM, 0);
    attrs.start_construct(TAG_SET, 0);
    info.add_component(source);
    info.add_component(attrs);
    ASSERT_EQ(inject(event_report(kAppInstanceClass, oi, kObjectCreation, info)), "injected\n");
    const std::string said = "zuz test module: application instance 4242 created\n";
    std::string e = until([&] { return w.errors(); },
                          [&](const std::string& t) { return t.find(said) != std::string::npos; });
    EXPECT_NE(e.find(said), std::string::npos) << e;
}

// An event about a group passes the access-control sieve into the engine's journal, shown
// by "ace events" on the server's debug port.
TEST_F(VxZuzEvents, AGroupEventShowsInTheEngineJournal) {
    // Access control starts after the last start-up level, in the first dispatch pass.
    std::string started = until([&] { return debug_command(w.zuz_debug, "ace events"); },
                                [](const std::string& t) { return t.rfind("events ", 0) == 0; });
    ASSERT_EQ(started.rfind("events ", 0), 0u) << started;
    Asn1Value oi;
    oi.start_construct(TAG_CONT(2), 0);
    oi.add_component(system_rdn());
    ASSERT_EQ(inject(event_report(kGroupClass, oi, "2.9.3.2.10.1")), "injected\n");
    const std::string line = std::string("class ") + kGroupClass + " 1\n";
    std::string journal = until([&] { return debug_command(w.zuz_debug, "ace events"); },
                                [&](const std::string& t) { return t.find(line) != std::string::npos; });
    EXPECT_NE(journal.find(line), std::string::npos)
        << journal << debug_command(w.zuz_debug, "zuztest acfilter") << sieve_list();
    EXPECT_NE(journal.find(std::string(kGroupClass) + " "), std::string::npos) << journal;
}

// An M-CREATE on the server's CMIS port: its objectCreation reaches another application
// once and went through the server's sieves once (the report the server sends is not
// handed back to it). A marker event injected afterwards bounds the wait for a second.
TEST_F(VxZuzEvents, ACreationReachesAnotherApplicationOnceAndTheSievesOnce) {
    Child client;
    ASSERT_TRUE(client.start({mistest::bin("vx_mis_test_client"), std::to_string(w.mis_port), "vx_datad", "alice"},
                             {"VX_ACCESS_USER=alice", "VX_ACCESS_EUSER=alice", "VX_ACCESS_HOST=" + w.local_host,
                              "VX_ACCESS_COOKIE=" + w.fx.cookie("alice"),
                              "VX_LOGIN_SERVER_PORT=" + std::to_string(w.login_port)},
                             "TAG ", w.fx.dir.path + "/client.err"))
        << zuztest::slurp(w.fx.dir.path + "/client.err");
    ASSERT_TRUE(client.send_line("events"));
    ASSERT_EQ(client.wait_line("EVENTS"), "EVENTS");

    std::string out;
    ASSERT_EQ(w.manager("work", out), 0) << out << w.errors();
    Asn1Value marker;
    marker.start_construct(TAG_CONT(2), 0);
    marker.add_component(rdn("2.9.3.2.7.4", graphic("zuz-marker")));
    ASSERT_EQ(inject(event_report("2.9.3.2.3.13", marker, "2.9.3.2.10.14")), "injected\n");
    const std::string marker_hex = hex(std::string("zuz-marker"));
    std::string seen = client.wait_line("EVENT 2.9.3.2.10.14 ", std::chrono::seconds(30));
    EXPECT_NE(seen.find(marker_hex), std::string::npos) << seen;

    const std::string demo1 = hex(std::string("demo1"));
    int received = 0;
    for (const std::string& l : client.lines)
        received += l.rfind(std::string("EVENT ") + kObjectCreation + " ", 0) == 0 && l.find(demo1) != std::string::npos;
    EXPECT_EQ(received, 1) << ::testing::PrintToString(client.lines);

    std::string list = until([&] { return sieve_list(); },
                             [&](const std::string& t) { return sieved(t, "2.9.3.2.10.14", marker_hex) > 0; });
    EXPECT_EQ(sieved(list, "2.9.3.2.10.14", marker_hex), 1u) << list;
    EXPECT_EQ(sieved(list, kObjectCreation, demo1), 1u) << list;
    client.send_line("quit");
}

// What the server holds and what travels on its connection to the stand-in, read by
// outside codecs (Erlang's ASN.1 compiler over the standard's CMIP-1, openssl
// asn1parse): the access-control sieve's filter as the server built it from the
// repository's labels, a raw event the stand-in handed over (an application instance's
// creation) and an own event the server issued (the deletion of an object it serves).
TEST_F(VxZuzEvents, TheSieveFilterAndTheEventsDecodeElsewhere) {
    VX_REQUIRE_ERLANG();
    namespace fs = std::filesystem;
    const char* const kPerfClass = "1.3.6.1.4.1.32473.2.2.2.1.3.9";
    auto apdu = [&](const char* cls) { return debug_command(w.zuz_debug, std::string("zuztest apdu ") + cls); };
    if (apdu(kPerfClass) == "none\n") {
        std::string out;
        (void)w.manager("work", out);  // creates and deletes "gone"
    }
    Asn1Value oi, tag, info, source, attrs;
    tag.encode_int(TAG_INT, 4343);
    oi.start_construct(TAG_CONT(2), 0);
    oi.add_component(system_rdn());
    oi.add_component(rdn("2.9.3.5.7.11", graphic("VX-MIS")));
    oi.add_component(rdn("1.3.6.1.4.1.32473.2.2.2.1.7.1", tag));
    info.start_construct(TAG_SEQ, 0);
    source.encode_enum(TAG_ENUM, 0);
    attrs.start_construct(TAG_SET, 0);
    info.add_component(source);
    info.add_component(attrs);
    ASSERT_EQ(inject(event_report(kAppInstanceClass, oi, kObjectCreation, info)), "injected\n");
    const std::string said = "application instance 4343 created";
    (void)until([&] { return w.errors(); }, [&](const std::string& t) { return t.find(said) != std::string::npos; });

    auto first_word = [](const std::string& s) { return s.substr(0, s.find_first_of(" \n")); };
    struct Line {
        const char* what;
        const char* type;
        std::string value;
        const char* expect;
    } lines[] = {
        {"access-control filter", "CMISFilter", first_word(debug_command(w.zuz_debug, "zuztest acfilter")),
         "{'or',[{item,{equality,#{id => {globalForm,{2,9,3,2,7,60}}"},
        {"raw event", "ROSEapdus", first_word(apdu(kAppInstanceClass)),
         "managedObjectClass => {globalForm,{1,3,6,1,4,1,32473,2,2,2,1,3,2}}"},
        {"issued event", "ROSEapdus", first_word(apdu(kPerfClass)),
         "managedObjectClass => {globalForm,{1,3,6,1,4,1,32473,2,2,2,1,3,9}}"},
    };
    for (const Line& l : lines) ASSERT_TRUE(l.value.size() > 8 && l.value != "none") << l.what << ": " << l.value;
    erltest::TempDir tmp("vx_zuz_erl_");
    ASSERT_FALSE(tmp.path.empty());
    erltest::copy_cmip_modules(tmp.path);
    {
        std::ofstream in(tmp.path / "in.txt");
        for (const Line& l : lines) in << l.type << ":" << l.value << "\n";
        std::ofstream(tmp.path / "terms.txt");
        std::ofstream(tmp.path / "rt.erl") << erltest::kRoundTripHead << erltest::kTypedLineDecoder
                                           << erltest::kNoTerms;
    }
    ASSERT_TRUE(erltest::run_erlang(tmp.path, {"-bber +der +maps cmip.set.asn"}, "rt"))
        << "see " << tmp.path / "erlc.log";
    std::ifstream out(tmp.path / "out.txt");
    std::vector<std::string> answers;
    for (std::string s; std::getline(out, s);) answers.push_back(s);
    ASSERT_EQ(answers.size(), std::size(lines));
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(lines[i].what);
        EXPECT_NE(answers[i].find(" ok "), std::string::npos) << answers[i];
        EXPECT_NE(answers[i].find(lines[i].expect), std::string::npos) << answers[i];
    }
    if (!vx_referee(erltest::on_path("openssl"), "openssl")) return;
    for (const Line& l : lines) {
        SCOPED_TRACE(l.what);
        std::string bytes;
        for (size_t i = 0; i + 1 < l.value.size(); i += 2)
            bytes += static_cast<char>(std::stoi(l.value.substr(i, 2), nullptr, 16));
        fs::path f = tmp.path / "value.der";
        std::ofstream(f, std::ios::binary) << bytes;
        std::string cmd = "openssl asn1parse -inform DER -in '" + f.string() + "' >'" +
                          (tmp.path / "asn1parse.log").string() + "' 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << zuztest::slurp((tmp.path / "asn1parse.log").string());
    }
}

// Access control that cannot start ends the server with status 1 after the reason: a
// filter that does not parse (text 10), an engine that throws its exception (its text,
// then text 127). Access control starts in the first dispatch pass, after the start-up
// levels. Each row starts a server of its own on other ports and stores.
TEST_F(VxZuzEvents, AccessControlThatCannotStartEndsTheServer) {
    struct Row {
        std::string env;
        std::vector<std::string> says;
    };
    const Row rows[] = {
        {"VX_ZUZ_TEST_AC_FILTER=or : { item : no such thing }",
         {"Access Control filter initialization failed ("}},
        {"VX_ZUZ_TEST_ACE_REFUSES=the test engine refuses",
         {"the test engine refuses\n", "ACE initialization failed. MIS exiting ...\n"}},
    };
    const std::string rt = w.fx.dir.path + "/rt_failing";
    for (const char* sub : {"/conf", "/data", "/debug"}) std::filesystem::create_directories(rt + sub);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.env);
        std::ofstream(rt + "/conf/VX-config")
            << "VX_MIS_PORT: " << w.mis_port << "\nVX_SERVER: localhost\nVX_MDR_HOST: 127.0.0.1\n"
            << "VX_MDR_PORT: " << w.mdr.port << "\nVX_ZUZ_DEFAULT_PORT: " << mdrx721::free_port()
            << "\nVX_ZUZ_DEFAULT_DEBUG_PORT: " << mdrx721::free_port() << "\nsystem: sys\n";
        std::ofstream(w.errors_path(), std::ios::trunc);
        Child failing;
        ASSERT_TRUE(w.start(failing, {}, current_user(),
                            {"VX_RUNTIME=" + rt, r.env, "VX_ZUZ_NOT_READY_FILE=" + rt + "/notReady"}, "vx_zuz_test"));
        EXPECT_EQ(status_of(failing.wait_end(std::chrono::seconds(90))), 1) << w.errors();
        std::string e = w.errors();
        for (const std::string& s : r.says) EXPECT_NE(e.find(s), std::string::npos) << e;
    }
}

}  // namespace
