// The name-service client across processes: a scripted name server on a CMIS port of its
// own (ns_scripted_peer), reached over a real ACSE association on loopback. The client's
// SAP is the CMIS port's, with each request addressed to the server: it stands in for the
// application's association to the management information server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Mpa.h"
#include "erlang_test_support.h"
#include "ns_test_support.h"
#include "pmi/Cmip.h"
#include "pmi/PAddr.h"
#include "pmi/Scheduler.h"

using namespace nstest;

namespace {

const char* kSeed = "1.3.6.1.4.1.32473.2.2.2.14.127.0.0.1.3.0.3.0";
const std::string kPeer = std::string(VX_TEST_BIN_DIR) + "/ns_scripted_peer";

using Peer = ScriptedPeer;

bool loopback(const char*, unsigned char ip[4]) {
    ip[0] = 127, ip[1] = 0, ip[2] = 0, ip[3] = 1;
    return true;
}

// The port is opened once and the pointer kept for the process, so both tests share it. The
// environment has to be set before init_mpa opens the port.
MessageSAP* port_sap() {
    static MessageSAP* sap = [] {
        setenv("VX_MPA_LISTEN_ADDRESS", "127.0.0.1", 1);
        vx_mis_state = 1;
        MessageSAP* s = nullptr;
        init_mpa(0, &s);
        return s;
    }();
    return sap;
}

Oid title(int i) {
    return Oid(("1.3.6.1.4.1.32473.2.2.2.14.127.0.0.1.3.0.16." + std::to_string(i)).c_str());
}

// Returns what the command wrote to standard output, or an empty string if popen fails.
std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, f)) out += buf;
        pclose(f);
    }
    return out;
}

// Writes bytes the way Erlang prints a binary, to be searched for in its output: bytes 1 and 255
// give <<1,255>>, no bytes give <<>>.
std::string erlang_binary(const DataUnit& d) {
    std::string s = "<<";
    const unsigned char* p = d;
    for (unsigned long i = 0; i < d.size(); ++i) s += (i ? "," : "") + std::to_string(p[i]);
    return s + ">>";
}

TEST(NsAcrossProcesses, TheClientWorksOverARealAssociation) {
    Peer server(kPeer, {"server", kSeed, "{,,,127.0.0.1:5581}"});
    ASSERT_NE(server.port, 0) << "the scripted name server did not start";
    ASSERT_NE(port_sap(), nullptr);
    AETGlobals::set_host_resolver(&loopback);
    RoutedSAP routed(port_sap(), server.address());

    // What crosses the association, as the CMIP encoder writes it: for the outside check.
    struct Seen {
        std::string hex;
        bool request;
        uint32_t action;
        DataUnit info;
    };
    std::vector<Seen> seen;
    routed.observe = [&](Message* m) {
        // Twelve messages are enough for the outside check; without the limit the 10,000 sets
        // further down would all be encoded and kept.
        if (seen.size() >= 12) return;
        Asn1Value apdu;
        Message* complaint = nullptr;
        if (!CmipEncode(m->id, m, apdu, complaint)) return;
        Message::delete_message(complaint);
        if (m->type() == MessType::ActionReq) {
            auto* a = static_cast<ActionReq*>(m);
            // copy() detaches the information from the message, since seen is read long after the
            // message has been dealt with.
            seen.push_back({hex(apdu), true, action_number(a->action_type), static_cast<DataUnit>(a->action_info).copy()});
        } else if (m->type() == MessType::ActionRes) {
            auto* a = static_cast<ActionRes*>(m);
            seen.push_back({hex(apdu), false, action_number(a->action_type), static_cast<DataUnit>(a->action_reply).copy()});
        }
    };

    // init finds the seed entry by its final arcs and learns the version and the address.
    AETNames names;
    ASSERT_TRUE(names.init(&routed));
    EXPECT_STREQ(AETGlobals::vx_version.data(), "3.0");
    EXPECT_EQ(AETGlobals::vx_ns_addr_by_psaddr.atag, 2);
    Oid own;
    ASSERT_TRUE(AETGlobals::make_up_aetitle(AETGlobals::AET_SER_NS, 0, own));
    EXPECT_EQ(own, Oid(kSeed));

    // set, add, get, delete and list.
    AETNames::NS_Result r = 0;
    DUArray none;
    ASSERT_TRUE(names.set_aetitle(title(1), r, Address(3, 8, DataUnit("{,,,one:1}")), Address(), none, 1));
    EXPECT_EQ(r, AETNames::NS_SUCCESS);
    ASSERT_TRUE(names.add_aetitle(title(2), r, Address(3, 8, DataUnit("{,,,two:2}")), Address(3, 8, DataUnit("{,,,mpa:3}")), none, 2));
    // Through AETNames a duplicate add is thrown, where AETAppImpl::store_raw just returns false;
    // r says NS_EXISTS in both cases.
    EXPECT_EQ(thrown([&] { names.add_aetitle(title(2), r, DataUnit("x"), 0); }), ProcessFailXValue);
    EXPECT_EQ(r, AETNames::NS_EXISTS);
    Address addr, mpa;
    AETNames::PersistType vola = 0;
    ASSERT_TRUE(names.get_aetitle(title(2), r, addr, &mpa, nullptr, &vola));
    EXPECT_EQ(r, AETNames::NS_FOUND);
    EXPECT_EQ(addr, Address(3, 8, DataUnit("{,,,two:2}")));
    EXPECT_EQ(mpa, Address(3, 8, DataUnit("{,,,mpa:3}")));
    EXPECT_EQ(vola, 2);
    ASSERT_TRUE(names.delete_aetitle(title(1), r));
    EXPECT_EQ(r, AETNames::NS_SUCCESS);
    // Deleting a title twice is not a failure: the call still returns true and only r tells the
    // difference.
    ASSERT_TRUE(names.delete_aetitle(title(1), r));
    EXPECT_EQ(r, AETNames::NS_NOT_FOUND);
    OidArray titles;
    ASSERT_TRUE(names.list_aetitles(Oid("1.3.6.1.4.1.32473.2.2.2.14.127.0.0.1"), r, titles));
    // Two remain: the seed, which shares this prefix, and title(2); title(1) was deleted above.
    EXPECT_EQ(titles.size, 2u);

    // A second client process sees the first one's titles.
    std::string other = run(kPeer + " get " + std::to_string(server.port) + " 1.3.6.1.4.1.32473.2.2.2.14.127.0.0.1.3.0.16.2");
    // The title asked for is title(2) written out, so a separate process reads back what this one
    // added.
    EXPECT_EQ(other, "found {,,,two:2}\n");

    // 10,000 titles stored, listed and read back.
    for (int i = 100; i < 10100; ++i) {
        std::string text = "{,,,h" + std::to_string(i) + ":1}";
        Asn1Value data;
        ASSERT_TRUE(AETCache::encode(data, Address(3, 8, DataUnit(text.c_str())), Address(), none));
        // The 1 asks for a set that overwrites, so no existence check has to go ahead of each
        // title.
        ASSERT_TRUE(AET_request_store_raw(&routed, title(i), static_cast<DataUnit>(data), 0, 1, r));
    }
    ASSERT_TRUE(names.list_aetitles(Oid("1.3.6.1.4.1.32473.2.2.2.14.127.0.0.1.3.0.16"), r, titles));
    // The 10,000 new titles plus title(2). The seed has 3.0.3 where this prefix has 3.0.16, so it
    // is left out.
    EXPECT_EQ(titles.size, 10001u);
    int read_back = 0;
    for (const Oid& t : titles) {
        AETNames::NS_Result m = 0;
        Address a;
        if (names.get_aetitle(t, m, a) && m == AETNames::NS_FOUND && a.aclass == 3 && a.atag == 8) ++read_back;
    }
    EXPECT_EQ(read_back, 10001);

    // Outside check: Erlang's CMIP codec decodes what crossed, with the action types and
    // information as sent.
    if (!vx_referee(erltest::on_path("erlc") && erltest::on_path("erl"), "Erlang (erlc, erl)")) return;
    erltest::TempDir tmp("vx_ns_erl_");
    ASSERT_FALSE(tmp.path.empty());
    erltest::copy_cmip_modules(tmp.path);
    std::ofstream(tmp.path / "rt.erl") << erltest::rose_driver(erltest::kRoseDecoded, erltest::kNoTerms);
    {
        std::ofstream in(tmp.path / "in.txt");
        // One message goes on each line; the decoder's output is paired with seen by position
        // below, so the order must stay.
        for (const Seen& s : seen) in << s.hex << "\n";
        std::ofstream(tmp.path / "terms.txt");
    }
    ASSERT_TRUE(erltest::run_erlang(tmp.path, {"-bber +der +maps cmip.set.asn"}, "rt"))
        << "see " << tmp.path / "erlc.log";
    std::ifstream out(tmp.path / "out.txt");
    std::string line;
    size_t n = 0;
    // Without a minimum the comparison could pass on no messages at all.
    ASSERT_GE(seen.size(), 8u);
    while (std::getline(out, line) && n < seen.size()) {
        const Seen& s = seen[n++];
        SCOPED_TRACE(line);
        EXPECT_NE(line.find(" ok "), std::string::npos);
        // The action number is the last arc of the action type. A request must also name the
        // server's object, whereas a response is only recognised as a returnResult.
        EXPECT_NE(line.find("{1,3,6,1,4,1,32473,2,2,2,20,9," + std::to_string(s.action) + "}"), std::string::npos);
        EXPECT_NE(line.find(s.request ? "{1,3,6,1,4,1,32473,2,2,2,20,3,1}" : "returnResult"), std::string::npos);
        EXPECT_NE(line.find(erlang_binary(s.info)), std::string::npos) << erlang_binary(s.info);
    }
    // Catches a decoder that stopped early: the loop above ends quietly when the output runs out.
    EXPECT_EQ(n, seen.size());
}

TEST(NsAcrossProcesses, AServerThatRefusesWritesGivesNoSuchX) {
    Peer server(kPeer, {"server", kSeed, "{,,,127.0.0.1:5581}", "read-only"});
    ASSERT_NE(server.port, 0);
    ASSERT_NE(port_sap(), nullptr);
    RoutedSAP routed(port_sap(), server.address());
    AETNamesImpl::build_identifiers();
    // The test before may have left the seed in the cache, and the final fetch would then succeed
    // without reaching the server.
    reset_cache();
    AETAppImpl client(&routed);
    AETNames::NS_Result r = 0;
    EXPECT_EQ(thrown([&] { client.store_raw(title(5), entry_data("{,,,x:1}"), 0, 1, r); }), NoSuchXValue);
    // The exception does not replace the result: r has gone from 0 to NS_ERROR as well.
    EXPECT_EQ(r, AETNames::NS_ERROR);
    DataUnit data;
    r = 0;
    // Only writes are refused; a get through the same client still works.
    EXPECT_TRUE(client.fetch_raw(Oid(kSeed), r, data, nullptr, nullptr));
    EXPECT_EQ(r, AETNames::NS_FOUND);
}

}  // namespace
