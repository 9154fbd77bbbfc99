// Presentation addresses and host helpers.
#include "pmi/PAddr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "pmi/HostAddr.h"
#include "pmi/PMIException.h"

namespace {

DataUnit du(const char* s) {
    return DataUnit(const_cast<char*>(s));
}

TEST(PAddr, MakeUpAndParseRoundTrip) {
    struct Case {
        const char* psel;
        const char* ssel;
        bool ip;
        bool port;
    } cases[] = {{"Kernel", "", true, true},
                 {"", "", true, true},
                 {"p", "s", false, true},
                 {"", "", false, false}};
    for (const auto& c : cases) {
        DataUnit psel = du(c.psel), ssel = du(c.ssel), out;
        unsigned long ip = htonl(0x7F000001);
        unsigned short port = 10203;
        ASSERT_TRUE(make_up_paddr(out, psel, ssel, c.ip ? &ip : nullptr, c.port ? &port : nullptr));
        DataUnit p2, s2;
        unsigned long ip2 = 0;
        unsigned short port2 = 0;
        bool hi, hp;
        ASSERT_TRUE(parse_paddr(out, p2, s2, ip2, hi, port2, hp)) << c.psel;
        EXPECT_TRUE(p2 == psel || (p2.size() == 0 && psel.size() == 0));
        EXPECT_TRUE(s2 == ssel || (s2.size() == 0 && ssel.size() == 0));
        EXPECT_EQ(hi, c.ip);
        EXPECT_EQ(hp, c.port);
        if (c.ip) {
            EXPECT_EQ(ip2, ip);
        }
        if (c.port) {
            EXPECT_EQ(port2, port);
        }
    }
    // The byte layout is part of the wire contract.
    DataUnit psel = du("K"), ssel, out;
    unsigned long ip = htonl(0x7F000001);
    unsigned short port = 0x1234;
    ASSERT_TRUE(make_up_paddr(out, psel, ssel, &ip, &port));
    const unsigned char want[] = {1, 'K', 255, 2, 0x12, 0x34, 4, 127, 0, 0, 1};
    ASSERT_EQ(out.size(), sizeof want);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(out)),
                          out.size()),
              std::string(reinterpret_cast<const char*>(want), sizeof want));
    std::string longsel(255, 'x');
    DataUnit tl = du(longsel.c_str());
    EXPECT_FALSE(make_up_paddr(out, tl, ssel, &ip, &port));
}

TEST(PAddr, CreateFromTextMatchesTheBinaryForm) {
    DataUnit a, b, none;
    unsigned long ip = htonl(0x7F000001);
    unsigned short port = 4711;
    ASSERT_TRUE(create_paddr("{,,,127.0.0.1:4711}", a));
    ASSERT_TRUE(make_up_paddr(b, none, none, &ip, &port));
    EXPECT_TRUE(a == b);
    DataUnit k = du("Kernel");
    ASSERT_TRUE(create_paddr("{Kernel,,,127.0.0.1:4711}", a));
    ASSERT_TRUE(make_up_paddr(b, k, none, &ip, &port));
    EXPECT_TRUE(a == b);
    ASSERT_TRUE(create_paddr("{,,99,127.0.0.1}", a));  // the T-selector gives the port
    port = 99;
    ASSERT_TRUE(make_up_paddr(b, none, none, &ip, &port));
    EXPECT_TRUE(a == b);
    ASSERT_TRUE(create_paddr("127.0.0.1", a));  // bare host: no port
    ASSERT_TRUE(make_up_paddr(b, none, none, &ip, nullptr));
    EXPECT_TRUE(a == b);
    for (const char* bad : {"", "{,,127.0.0.1:1}", "{,,,127.0.0.1:99999}", "{,,,:5}",
                            "{,,,no-such-host.invalid:5}", "{a,b,c,d,e}"})
        EXPECT_FALSE(create_paddr(bad, a)) << bad;
}

TEST(PAddr, ApplicationAddressKeepsThePreviousValue) {
    DataUnit prev, now;
    ASSERT_TRUE(set_ap_addr(du("one"), prev));
    ASSERT_TRUE(set_ap_addr(du("two"), prev));
    EXPECT_TRUE(prev == "one");
    ASSERT_TRUE(get_ap_addr(now));
    EXPECT_TRUE(now == "two");
}

TEST(PAddr, MpaAddressRoundTrip) {
    Address a, back;
    ASSERT_TRUE(build_cmot_config_address(nullptr, "hostx", 1234, a));
    EXPECT_TRUE(a.aval == "{,,,hostx:1234}");
    Asn1Value v;
    ASSERT_TRUE(encode_mpa_address(v, a));
    ASSERT_TRUE(decode_mpa_address(v, back));
    EXPECT_TRUE(back == a);
    Address empty(3, 8, DataUnit());
    ASSERT_TRUE(encode_mpa_address(v, empty));
    ASSERT_TRUE(decode_mpa_address(v, back));
    EXPECT_TRUE(back == empty);
    EXPECT_FALSE(encode_mpa_address(v, Address(1, 1, du("{,,,h:1}"))));
    Asn1Value bad;
    bad.encode_int(TAG_CONT(0), 5);
    try {
        decode_mpa_address(bad, back);
        ADD_FAILURE() << "no exception";
    } catch (ExceptionType* e) {
        EXPECT_TRUE(e->type() == InvalidXValue || e->type() == ProcessFailXValue);
        delete e;
    }
}

TEST(HostAddr, LocalHostAndLoopback) {
    char h[256];
    ASSERT_TRUE(get_local_host(h));
    EXPECT_EQ(std::string(h).find('.') == std::string::npos || getenv("VX_LOGICAL_HOST"), true);
    ASSERT_NE(get_local_host(), nullptr);
    EXPECT_STREQ(get_local_host(), h);
    // The thread-safe library gives each thread its own buffer.
    const char* mine = get_local_host();
    bool own_copy = false;
    std::thread([&] {
        const char* theirs = get_local_host();
        own_copy = theirs && theirs != mine && std::strcmp(theirs, mine) == 0;
    }).join();
    EXPECT_TRUE(own_copy);
    unsigned long ip = 0;
    ASSERT_TRUE(pmi_get_ip_addr("127.0.0.1", ip));
    EXPECT_EQ(ip, htonl(0x7F000001));
    EXPECT_FALSE(pmi_get_ip_addr("no-such-host.invalid", ip));
}

// Each case runs in a fresh process: the local host name is fixed by the first call, and
// settings once read stay known to the process.
class HostAddrSettings : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

[[noreturn]] void exit_with(bool ok) {
    std::exit(ok ? 0 : 1);
}

bool remote_domains_case() {
    bool ok = true;
    struct {
        const char* value;
        bool on;
    } cases[] = {{"TRUE", true}, {"true", false}, {"", false}, {"TRUE ", false}};
    for (auto& c : cases) {
        setenv("VX_REMOTE_DOMAIN_SUPPORTED", c.value, 1);
        ok = ok && pmi_remote_domain_supported() == c.on;
    }
    return ok;
}

bool logical_host_case() {
    setenv("VX_LOGICAL_HOST", "node7.example.org", 1);
    char h[256];
    bool ok = get_local_host(h) && std::string(h) == "node7.example.org";
    setenv("VX_LOGICAL_HOST", "other", 1);
    ok = ok && get_local_host(h) && std::string(h) == "node7.example.org";
    ok = ok && get_local_host() && std::string(get_local_host()) == "node7.example.org";
    // The resolver's "localhost" stands for the local host.
    char name[256];
    ok = ok && pmi_get_host("localhost", name) && std::string(name) == "node7.example.org";
    const unsigned char lo[4] = {127, 0, 0, 1};
    ok = ok && pmi_get_host(reinterpret_cast<const char*>(lo), 4, AF_INET, name) &&
         std::string(name) == "node7.example.org";
    return ok;
}

bool overlong_logical_host_case() {
    std::string longname(400, 'h');
    setenv("VX_LOGICAL_HOST", longname.c_str(), 1);
    char h[300];
    std::memset(h, 'x', sizeof h);
    return get_local_host(h) && std::strlen(h) == 255 && std::string(h) == longname.substr(0, 255);
}

bool domain_part_case() {
    const char* name = "localhost.vx-no-such-domain.invalid";
    hostent he;
    char buf[4096];
    unsetenv("VX_REMOTE_DOMAIN_SUPPORTED");
    // Looked up by its first label alone.
    bool ok = pmi_get_hostent(name, &he, buf, sizeof buf);
    unsigned long ip = 0;
    ok = ok && pmi_get_ip_addr(name, ip) && ip == htonl(INADDR_LOOPBACK);
    setenv("VX_REMOTE_DOMAIN_SUPPORTED", "TRUE", 1);
    ok = ok && !pmi_get_hostent(name, &he, buf, sizeof buf);
    // A dotted address is taken by address.
    ok = ok && pmi_get_ip_addr("127.0.0.1", ip) && ip == htonl(INADDR_LOOPBACK);
    ok = ok && !pmi_get_hostent(nullptr, &he, buf, sizeof buf) &&
         !pmi_get_hostent("localhost", nullptr, buf, sizeof buf);
    return ok;
}

TEST_F(HostAddrSettings, RemoteDomainsOnlyWithUpperCaseTrue) {
    EXPECT_EXIT(exit_with(remote_domains_case()), ::testing::ExitedWithCode(0), "");
}

TEST_F(HostAddrSettings, LogicalHostIsKeptWholeAndFixedForTheProcess) {
    EXPECT_EXIT(exit_with(logical_host_case()), ::testing::ExitedWithCode(0), "");
}

TEST_F(HostAddrSettings, OverlongLogicalHostIsCutAndTerminated) {
    EXPECT_EXIT(exit_with(overlong_logical_host_case()), ::testing::ExitedWithCode(0), "");
}

TEST_F(HostAddrSettings, DomainPartIsDroppedUnlessRemoteDomainsAreOn) {
    EXPECT_EXIT(exit_with(domain_part_case()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
