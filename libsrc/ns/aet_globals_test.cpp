// AE-title registry, title formation and the entry encodings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ns_test_support.h"
#include "vx_test_require.h"
#include "pmi/Config.h"
#include "pmi/HostAddr.h"

using namespace nstest;

namespace {

const char* kLocal = "1.3.6.1.4.1.32473.2.2.2.14.192.168.7.12.3.0";

bool fake_resolver(const char* host, unsigned char ip[4]) {
    std::string h(host);
    if (h == "no-ipv4") return false;
    unsigned char other[4] = {10, 1, 2, 3}, local[4] = {192, 168, 7, 12};
    std::memcpy(ip, h == "otherhost" ? other : local, 4);
    return true;
}

// Shared by all tests in this process, so SetUp clears it; a name left by one test would otherwise
// change the host that the next init uses.
std::string platform_objname;
// An empty platform_objname makes the hook answer false and leave objname alone; init then forms
// its titles from the local host.
bool platform_hook(RWCString& objname) {
    if (platform_objname.empty()) return false;
    objname = RWCString(platform_objname);
    return true;
}

// Oid::print writes into a buffer the caller supplies, so the text is copied into a std::string
// before buf goes out of scope.
std::string dotted(const Oid& o) {
    char buf[512];
    o.print(buf);
    return buf;
}

// Gives each test its own home directory with a .version file, and installs the fake resolver and
// platform hook. The tests call init themselves, because several of them change the inputs first.
class AetGlobals : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name together keep the directories apart when several test
        // processes run at once.
        home_ = std::filesystem::temp_directory_path() /
                ("ns_home_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The directory has to exist before write_version, since std::ofstream creates files but
        // not their parent directories.
        std::filesystem::create_directories(home_);
        write_version("3.0 build 17 (test)\n");
        const char* old = std::getenv("VX_MIS_HOME");
        // The old value is copied before setenv, which may invalidate the pointer returned by
        // getenv. had_home_ tells an unset variable from one set to an empty string, so TearDown
        // can restore either state.
        old_home_ = old ? old : "";
        had_home_ = old != nullptr;
        setenv("VX_MIS_HOME", home_.c_str(), 1);
        AETGlobals::set_host_resolver(&fake_resolver);
        AETGlobals::set_platform_name_hook(&platform_hook);
        platform_objname.clear();
    }
    void TearDown() override {
        // The hooks are process-wide, so they are taken out again here and don't reach tests that
        // run without this fixture.
        AETGlobals::set_host_resolver(nullptr);
        AETGlobals::set_platform_name_hook(nullptr);
        if (had_home_)
            setenv("VX_MIS_HOME", old_home_.c_str(), 1);
        else
            unsetenv("VX_MIS_HOME");
        std::filesystem::remove_all(home_);
    }
    void write_version(const char* text) {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before a following init reads it. Opening truncates, so a second call replaces the
        // earlier version.
        std::ofstream(home_ / ".version") << text;
    }
    std::filesystem::path home_;
    std::string old_home_;
    bool had_home_ = false;
};

TEST_F(AetGlobals, InitFormsTheLocalTitles) {
    ASSERT_TRUE(AETGlobals::init(AETGlobals::INIT_ON_SERVER_HOST));
    EXPECT_EQ(dotted(AETGlobals::vx_instance_oid), kLocal);
    EXPECT_STREQ(AETGlobals::vx_version.data(), "3.0");
    Oid t;
    ASSERT_TRUE(AETGlobals::make_up_aetitle(AETGlobals::AET_MIS, 0, t));
    EXPECT_EQ(dotted(t), std::string(kLocal) + ".1.0");
    // A qualifier of -1 leaves the last arc out: the title ends in .1, where a qualifier of 0
    // gives .1.0.
    ASSERT_TRUE(AETGlobals::make_up_aetitle(AETGlobals::AET_MIS, -1, t));
    EXPECT_EQ(dotted(t), std::string(kLocal) + ".1");
    // The name server's own title as an address, and its presentation address.
    EXPECT_EQ(AETGlobals::vx_ns_addr_by_aet.aclass, 0);
    EXPECT_EQ(AETGlobals::vx_ns_addr_by_aet.atag, 4);
    // DER of the title kLocal.3.0: tag 06, length 0x16 = 22, then the arcs in base 128. For
    // example 32473 becomes 81 fd 59, 192 becomes 81 40 and 168 becomes 81 28; the closing 03 00
    // 03 00 is version 3.0, register id 3 and qualifier 0.
    EXPECT_EQ(hex(AETGlobals::vx_ns_addr_by_aet.aval),
              "06162b0601040181fd590202020e81408128070c03000300");
    EXPECT_EQ(AETGlobals::vx_ns_addr_by_psaddr.aclass, 3);
    EXPECT_EQ(AETGlobals::vx_ns_addr_by_psaddr.atag, 2);
    // A second init replaces the registry instead of doubling it.
    ASSERT_TRUE(AETGlobals::init(AETGlobals::INIT_ON_SERVER_HOST));
    EXPECT_EQ(AETRegisElem::count(), 22u);
    EXPECT_EQ(AETGlobals::get_register_id(AETGlobals::AET_LOGIN), 32);
}

TEST_F(AetGlobals, RegisterIdsAndLabels) {
    ASSERT_TRUE(AETGlobals::init(AETGlobals::INIT_ON_SERVER_HOST));
    // Unregistered labels: 999 plus the byte-string hash, which every process shares
    // (pinned: a change of the hash changes titles on the wire).
    struct Row {
        // The arc is 999 plus the hash, so 37599 for "x" means a hash of 36600. The first two arcs
        // are above 2147483647, which is why they are held and compared as uint32_t.
        const char* label;
        uint32_t arc;
    } rows[] = {{"vx_finial", 3388762943u}, {"vx_plinth", 3404225443u}, {"x", 37599u}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        // get_register_id answers a plain 999 for a label outside the registry; the hash shows up
        // in the title that make_up_aetitle builds and in the id looked up from it.
        EXPECT_EQ(AETGlobals::get_register_id(RWCString(r.label)), 999);
        Oid t;
        ASSERT_TRUE(AETGlobals::make_up_aetitle(RWCString(r.label), 0, t));
        EXPECT_EQ(dotted(t), std::string(kLocal) + "." + std::to_string(r.arc) + ".0");
        AETGlobals::RegisterId id = 0;
        ASSERT_TRUE(AETGlobals::look_up_registry(t, id));
        EXPECT_EQ(static_cast<uint32_t>(id), r.arc);
        // A hash can't be turned back into its label, so the look-up succeeds with an empty text.
        // The starting value "was" proves that the label is really overwritten.
        RWCString label("was");
        ASSERT_TRUE(AETGlobals::look_up_registry(t, label));
        EXPECT_STREQ(label.data(), "");
    }
    EXPECT_EQ(AETGlobals::get_register_id(AETGlobals::AET_ALARM_MGR), 35);
    Oid t;
    AETGlobals::make_up_aetitle(AETGlobals::AET_SER_NS, 0, t);
    RWCString label;
    ASSERT_TRUE(AETGlobals::look_up_registry(t, label));
    EXPECT_STREQ(label.data(), "vx_ns_server");
    AETGlobals::RegisterId id = 0;
    // The bare instance title has no register arc after the version; the look-up still succeeds
    // and reports 998.
    ASSERT_TRUE(AETGlobals::look_up_registry(AETGlobals::vx_instance_oid, id));
    EXPECT_EQ(id, 998);
    // The overload for an encoded title must agree with the Oid one: both find id 3 for the name
    // server.
    EXPECT_TRUE(AETGlobals::look_up_registry(static_cast<DataUnit>(oid_value(t)), id));
    EXPECT_EQ(id, 3);
    EXPECT_EQ(AETGlobals::extract_aequalifier_from_aet(t), 3);
    EXPECT_EQ(AETGlobals::extract_aptitle_from_aet(t).size(), 0u);

    ASSERT_TRUE(AETGlobals::shutdown());
    // Shutdown empties the registry, so even a label that init had registered is now answered with
    // 999 like an unknown one.
    EXPECT_EQ(AETGlobals::get_register_id(AETGlobals::AET_MIS), 999);
}

TEST_F(AetGlobals, VersionOfATitle) {
    ASSERT_TRUE(AETGlobals::init(AETGlobals::INIT_ON_SERVER_HOST));
    Oid t("1.3.6.1.4.1.32473.2.2.2.14.10.1.2.3.3.1.16.0");
    EXPECT_STREQ(AETGlobals::extract_version_from_aet(t).data(), "3.1");
    struct Row {
        // The level is the title's version 3.1 measured against ref: 1 when the title is newer, -1
        // when it is older, 0 when they match. "3.1.5" also gives 0, so the extra arc in the
        // reference doesn't count.
        const char* ref;
        int level;
    } rows[] = {{"3.0", 1}, {"3.1.5", 0}, {"4", -1}, {"3.1", 0}, {"3.2", -1}};
    for (const Row& r : rows) {
        // No row expects 7, so a call that leaves level unwritten fails the comparison.
        AETGlobals::VersionLevel level = 7;
        RWCString ref(r.ref);
        AETGlobals::extract_version_from_aet(t, &level, &ref);
        EXPECT_EQ(level, r.level) << r.ref;
    }
    // Here the register id follows the address directly, so there are no version arcs and the
    // result is an empty string.
    EXPECT_STREQ(AETGlobals::extract_version_from_aet(Oid("1.3.6.1.4.1.32473.2.2.2.14.10.1.2.3.16.0")).data(), "");
    // More than four version arcs: no version.
    EXPECT_STREQ(AETGlobals::extract_version_from_aet(Oid("1.3.6.1.4.1.32473.2.2.2.14.10.1.2.3.1.2.3.4.5.16.0")).data(), "");
    EXPECT_STREQ(AETGlobals::extract_version_from_aet(static_cast<DataUnit>(oid_value(t))).data(), "3.1");
}

TEST_F(AetGlobals, OtherHostsAndVersions) {
    ASSERT_TRUE(AETGlobals::init(AETGlobals::INIT_ON_SERVER_HOST));
    Oid t;
    // The version is cut at the first character that doesn't fit: "4.2(beta) more" gives the arcs
    // 4 and 2.
    RWCString version("4.2(beta) more");
    ASSERT_TRUE(AETGlobals::make_up_aetitle(AETGlobals::AET_MIS, "otherhost", t, 0, &version));
    EXPECT_EQ(dotted(t), "1.3.6.1.4.1.32473.2.2.2.14.10.1.2.3.4.2.1.0");
    EXPECT_STREQ(version.data(), "4.2(beta) more");  // the caller's text stays
    // With no version given, the local 3.0 is used for the other host too, and with no qualifier
    // the title stops at register id 1.
    ASSERT_TRUE(AETGlobals::make_up_aetitle(AETGlobals::AET_MIS, "otherhost", t));
    EXPECT_EQ(dotted(t), "1.3.6.1.4.1.32473.2.2.2.14.10.1.2.3.3.0.1");
    // Not every registered label can be formed for another host: AET_LOGIN is refused although
    // "otherhost" resolves, while the next call fails because the resolver has no address.
    EXPECT_FALSE(AETGlobals::make_up_aetitle(AETGlobals::AET_LOGIN, "otherhost", t));
    EXPECT_FALSE(AETGlobals::make_up_aetitle(AETGlobals::AET_MIS, "no-ipv4", t));
    RWCString v("3.0");
    // The local form takes its version from init, so passing one explicitly is an error that
    // throws instead of returning false.
    EXPECT_EQ(thrown([&] { AETGlobals::make_up_aetitle(AETGlobals::AET_MIS, 0, t, &v); }), InvalidXValue);
    Address a;
    ASSERT_TRUE(AETGlobals::make_up_aetitle(AETGlobals::AET_MIS, 0, a));
    EXPECT_EQ(a.aclass, 3);
    EXPECT_EQ(a.atag, 4);
    // The address holds the same DER as the name server's title checked earlier, but with register
    // id 1 in place of 3.
    EXPECT_EQ(hex(a.aval), "06162b0601040181fd590202020e81408128070c03000100");

    // The platform's host when it is up; fewer than two quotes fall back to the local host.
    platform_objname = "/systemId=\"otherhost\"/x";
    ASSERT_TRUE(AETGlobals::init(AETGlobals::INIT_ON_SERVER_HOST));
    EXPECT_EQ(dotted(AETGlobals::vx_instance_oid), "1.3.6.1.4.1.32473.2.2.2.14.10.1.2.3.3.0");
    platform_objname = "/systemId=\"otherhost";
    ASSERT_TRUE(AETGlobals::init(AETGlobals::INIT_ON_SERVER_HOST));
    EXPECT_EQ(dotted(AETGlobals::vx_instance_oid), kLocal);
}

TEST_F(AetGlobals, InitRefusesWhatItCannotUse) {
    // Each row spoils one input of init. A platform host without an address makes init fail; it
    // does not fall back to the local host as a badly quoted name does.
    struct Row {
        const char* name;
        const char* version;  // null: VX_MIS_HOME unset
        const char* platform;
        AETGlobals::InitMode mode;
    } rows[] = {
        {"VX_MIS_HOME unset", nullptr, "", AETGlobals::INIT_ON_SERVER_HOST},
        {"five version arcs", "1.2.3.4.5\n", "", AETGlobals::INIT_ON_SERVER_HOST},
        {"not a version", "three\n", "", AETGlobals::INIT_ON_SERVER_HOST},
        {"no IPv4 address", "3.0\n", "/systemId=\"no-ipv4\"", AETGlobals::INIT_ON_SERVER_HOST},
        {"no name-service handle", "3.0\n", "", AETGlobals::INIT_FROM_NAME_SERVICE},
    };
    // The last row needs a process without a name-service handle, so the global one is set aside.
    // The loop uses EXPECT, which doesn't leave the test early, so the handle is put back below.
    AETNames* saved = AET_names_handle;
    AET_names_handle = nullptr;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        platform_objname = r.platform;
        if (r.version) {
            setenv("VX_MIS_HOME", home_.c_str(), 1);
            // The home directory is known both to the environment and to the Installation object,
            // so each row changes both; a stale entry in either could hide the case under test.
            Installation::theInstallationObject.store("VX_MIS_HOME", home_.c_str());
            write_version(r.version);
        } else {
            unsetenv("VX_MIS_HOME");
            Installation::theInstallationObject.store("VX_MIS_HOME", nullptr);
        }
        EXPECT_FALSE(AETGlobals::init(r.mode));
    }
    AET_names_handle = saved;
}

// ---------------------------------------------------------------------------
// Encodings: byte-exact, and read back by openssl.

TEST(AetEncodings, EntryValuesAreByteExact) {
    // The agent is a [4] holding a SET of one SEQUENCE: an OID and the GraphicString "x". In the
    // expected hex it is the tail beginning with a40e.
    Asn1Value agent = constructed(TAG_CONT(4), {constructed(TAG_SET, {constructed(TAG_SEQ, {oid_value(Oid("2.9.3.2.7.1")), octets(TAG_GRAPHSTR, DataUnit("x"))})})});
    // The entity address as a SEQUENCE of 16 bytes: ENUMERATED 3 for the class, INTEGER 8 for the
    // tag and the eight characters {,,,h:1} as a GraphicString. The outer length counts these 18
    // bytes plus what follows: 0x12 alone, 0x1c with the ten-byte adapter, 0x16 with the four-byte
    // empty one, 0x22 with the sixteen-byte agent.
    const std::string ent = "30100a01030201081908" "7b2c2c2c683a317d";
    struct Row {
        const char* name;
        Address mpa;
        bool with_agent;
        bool ok;
        std::string hex;
    } rows[] = {
        {"entity only", Address(), false, true, "3012" + ent},
        {"with adapter", Address(3, 8, DataUnit("{,,,m:2}")), false, true, "301c" + ent + "a008300619016d020102"},
        {"empty adapter", Address(3, 8, DataUnit()), false, true, "3016" + ent + "a1020500"},
        {"with agent", Address(), true, true, "3022" + ent + "a40e310c300a0605590302070119" "0178"},
        {"adapter class 1 tag 2", Address(1, 2, DataUnit("{,,,m:2}")), false, false, ""},
    };
    // When openssl is used it serves as a second, independent parser; the byte comparisons run
    // either way.
    bool openssl = vx_referee(have_openssl(), "openssl");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        DUArray options;
        if (r.with_agent) {
            // Two slots are allocated but only the first is filled; the agent is taken from there.
            options.alloc(2);
            options[0] = static_cast<DataUnit>(agent);
        }
        Asn1Value out;
        ASSERT_EQ(encode_aetcache_data(out, Address(3, 8, DataUnit("{,,,h:1}")), r.mpa, options), r.ok);
        if (!r.ok) continue;
        DataUnit ber = static_cast<DataUnit>(out);
        EXPECT_EQ(hex(ber), r.hex);
        Asn1Value same;
        // AETCache::encode has to produce the same bytes as encode_aetcache_data, so that both
        // ways of writing an entry stay interchangeable.
        ASSERT_TRUE(AETCache::encode(same, Address(3, 8, DataUnit("{,,,h:1}")), r.mpa, options));
        EXPECT_EQ(hex(same), r.hex);
        if (openssl) {
            EXPECT_NE(openssl_parse(ber).find("SEQUENCE"), std::string::npos);
        }
    }
    // An empty first option writes no agent, whatever follows.
    DUArray options;
    options.alloc(2);
    options[1] = static_cast<DataUnit>(agent);
    Asn1Value out;
    ASSERT_TRUE(encode_aetcache_data(out, Address(3, 8, DataUnit("{,,,h:1}")), Address(), options));
    EXPECT_EQ(hex(out), "3012" + ent);
}

TEST(AetEncodings, AddressAndActionInformationAreByteExact) {
    // The get_ns_ getters return statics of AETNamesImpl. No AETNames is constructed in this test,
    // so the identifiers are built explicitly first.
    AETNamesImpl::build_identifiers();
    const Oid title("1.3.6.1.4.1.32473.2.2.2.14.192.168.7.12.3.0.1.0");
    const std::string oidv = "06162b0601040181fd590202020e81408128070c03000100";
    // In the set row the outer length 0x1f is 31: 24 bytes of title, three for INTEGER 5 and four
    // for the GraphicString "ab". In the list rows the type picks the inner tag: 0 gives a0 and 2
    // gives a2, both inside ab.
    struct Row {
        const char* name;
        DataUnit ber;
        std::string hex;
    } rows[] = {
        {"get/delete", ns_wire::title_info(title), "3018" + oidv},
        {"set", ns_wire::set_info(title, DataUnit("ab"), 5), "301f" + oidv + "020105" "19026162"},
        {"list initial", ns_wire::list_info(Oid("1.3.6"), 0), "ab06a00406022b06"},
        {"list final", ns_wire::list_info(Oid("2.40.3.0"), 2), "ab07a205060378" "0300"},
        {"ns_oc", AETNames::get_ns_oc(), "800e2b0601040181fd5902020214" "0301"},
        {"ns_oi", AETNames::get_ns_oi(),
         "a2223120301e060e2b0601040181fd59020202140701190c76785f6e735f736572766572"},
        {"ns_update", AETNames::get_ns_updateaction(), "820e2b0601040181fd5902020214" "0905"},
    };
    bool openssl = vx_referee(have_openssl(), "openssl");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(hex(r.ber), r.hex);
        if (openssl) {
            // Several of these values start with a context tag that carries no type name to look
            // for, so it is enough that openssl can parse them.
            EXPECT_NE(openssl_parse(r.ber), "");
        }
    }
}

TEST_F(AetGlobals, TheTitleAddressIsByteExact) {
    ASSERT_TRUE(AETGlobals::init(AETGlobals::INIT_ON_SERVER_HOST));
    Asn1Value out;
    ASSERT_TRUE(AETGlobals::encode_aet_address(AETGlobals::AET_MIS, 0, out));
    DataUnit ber = static_cast<DataUnit>(out);
    // A SEQUENCE of 32 bytes: INTEGER 3 and INTEGER 4, the class and tag of the title address,
    // then an OCTET STRING of 24 bytes wrapping the DER of the title.
    EXPECT_EQ(hex(ber), "3020020103020104041806162b0601040181fd590202020e81408128070c03000100");
    if (vx_referee(have_openssl(), "openssl")) {
        std::string parsed = openssl_parse(ber);
        EXPECT_NE(parsed.find("OCTET STRING"), std::string::npos) << parsed;
    }
    RWCString v;
    EXPECT_EQ(thrown([&] { AETGlobals::encode_aet_address(AETGlobals::AET_MIS, 0, out, &v); }), InvalidXValue);
}

TEST(AetEncodings, EntryValuesReadBack) {
    // The first argument is the context tag that the instance carries: [2] is read as the agent by
    // this decoder, [4] is not.
    Asn1Value agent2 = instance(2, 3);
    Asn1Value agent4 = instance(4, 2);
    struct Row {
        const char* name;
        // The optional part after the entity decides what is touched. A [0] sets the adapter and
        // also replaces the agent, emptying it if none follows; a [1] leaves both alone, even with
        // an agent behind it. The leading x in "{x,,,m:2}" is lost, since a [0] keeps just the
        // last field.
        DataUnit data;
        bool mpa_read;
        const char* mpa;
        int agent;  // 0 unchanged, 2 / 4 that instance, -1 emptied
    } rows[] = {
        {"entity only", entry_data("{,,,h:1}"), false, nullptr, 0},
        {"with [0]", entry_data("{,,,h:1}", "{x,,,m:2}"), true, "{,,,m:2}", -1},
        {"[0] then [2]", entry_data("{,,,h:1}", "{,,,m:2}", agent2), true, "{,,,m:2}", 2},
        {"[1] then [4] ignored", entry_data("{,,,h:1}", "", agent4), false, nullptr, 0},
        {"[2]", entry_data("{,,,h:1}", nullptr, agent2), false, nullptr, 2},
        {"[4] in second place is not read here", entry_data("{,,,h:1}", nullptr, agent4), false, nullptr, 0},
    };
    // The sentinel and the old (9, 9) adapter make "left unchanged" visible, which empty starting
    // values could not tell from "emptied".
    Asn1Value sentinel = int_value(77);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Asn1Value agent = sentinel;
        Address addr, mpa(9, 9, DataUnit("old"));
        ASSERT_TRUE(decode_aetcache_data(r.data, agent, addr, mpa));
        EXPECT_EQ(addr, Address(3, 8, DataUnit("{,,,h:1}")));
        if (r.mpa_read)
            EXPECT_EQ(mpa, Address(3, 8, DataUnit(r.mpa)));
        else
            EXPECT_EQ(mpa, Address(9, 9, DataUnit("old")));
        if (r.agent == 0) {
            EXPECT_EQ(hex(agent), hex(sentinel));
        }
        if (r.agent == -1) {
            EXPECT_FALSE(agent);
        }
        if (r.agent == 2) {
            EXPECT_EQ(hex(agent), hex(agent2));
        }
    }
    Asn1Value agent;
    Address a, m;
    // Malformed data throws instead of returning false: first a value that is no SEQUENCE, then a
    // SEQUENCE whose first element is no entity address.
    EXPECT_NE(thrown([&] { decode_aetcache_data(static_cast<DataUnit>(int_value(1)), agent, a, m); }), NoException);
    EXPECT_NE(thrown([&] {
                  decode_aetcache_data(static_cast<DataUnit>(constructed(TAG_SEQ, {int_value(1)})),
                                       agent, a, m);
              }),
              NoException);
}

TEST(AetEncodings, PmiGlobalsAndFormalNames) {
    Oid empty;
    EXPECT_EQ(PMIGlobals::hash_oid(&empty), 0);
    Oid a(DataUnit("\x01\x02\x03")), b(DataUnit("\x03\x02\x01"));
    // The hash of bytes 1, 2, 3 is their sum, 6, so the reversed bytes collide. Different OIDs can
    // therefore share a hash value, and comp_oids has to tell them apart.
    EXPECT_EQ(PMIGlobals::hash_oid(&a), 6);
    EXPECT_EQ(PMIGlobals::hash_oid(&a), PMIGlobals::hash_oid(&b));
    EXPECT_NE(PMIGlobals::comp_oids(&a, &b), 0);
    EXPECT_EQ(PMIGlobals::comp_oids(&a, &a), 0);
    EXPECT_EQ(PMIGlobals::null_msg_id, -1);

    Asn1Tag tag = TAG_INT;
    set_fdn2formal_hook(nullptr);  // the one the library installs when it is loaded
    // Without a converter the result is empty and the tag keeps the value the caller put in.
    EXPECT_EQ(fdn2formal_return_tag(DataUnit("/a=1"), &tag).size(), 0u);  // no converter
    EXPECT_EQ(tag, TAG_INT);
    // Returns one text for each form the function distinguishes. The two distinguished-name
    // prefixes are stripped and turned into tags [2] and [4]; the nonSpecificForm text is passed
    // on whole with tag [3].
    set_fdn2formal_hook([](const DataUnit& fdn) -> DataUnit {
        if (fdn == "dn") return DataUnit("distinguishedName:{}");
        if (fdn == "ldn") return DataUnit("localDistinguishedName:{ x }");
        return DataUnit("nonSpecificForm:'00'H");
    });
    struct Row {
        const char* in;
        const char* out;
        Asn1Tag tag;
    } rows[] = {{"dn", "{}", TAG_CONT(2)}, {"ldn", "{ x }", TAG_CONT(4)}, {"other", "nonSpecificForm:'00'H", TAG_CONT(3)}};
    for (const Row& r : rows) {
        DataUnit f = fdn2formal_return_tag(DataUnit(r.in), &tag);
        EXPECT_STREQ(f.chp(), r.out);
        EXPECT_EQ(tag, r.tag);
    }
    set_fdn2formal_hook(nullptr);
}

}  // namespace
