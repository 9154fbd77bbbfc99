// vx_mdr as a process: start-up over settings files, signals, and a manager on the
// adapter library speaking to it over loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Mpa.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "mdr_process_support.h"
#include "mdr_test_support.h"
#include "pmi/PAddr.h"
#include "stack_test_support.h"

namespace fs = std::filesystem;
using namespace mdrtest;

TEST(MdrStartup, SettingsThatStopTheServer) {
    struct Row {
        const char* what;
        std::string dbg, host, port;
        int status;
        const char* text;
    } rows[] = {
        {"missing host", "-1", "", "5599", 255, "does not specify VX_MIS_DEFAULT_HOST \n"},
        {"missing port", "-1", "h", "", 255, "does not specify VX_MDR_MPA_DEFAULT_PORT\n "},
        {"debug port 0, before host and port", "0", "", "", 255, "in VX_MDR_MPA_DBG_PORT\n"},
        {"debug port letters", "abc", "h", "5599", 255, "in VX_MDR_MPA_DBG_PORT\n"},
        {"no debug port at all", "", "h", "5599", 255, "in VX_MDR_MPA_DBG_PORT\n"},
        {"blanks only", "-1", "   ", "5599", 255, "does not specify VX_MIS_DEFAULT_HOST"},
        {"port 65536", "-1", "h", "65536", 255, "in VX_MDR_MPA_DEFAULT_PORT\n"},
        // Never cut to its low 16 bits (4464), nor read up to its first letter.
        {"port 70000", "-1", "h", "70000", 255,
         "vx_mdr: VX_MDR_MPA_DEFAULT_PORT is not a port number (1 to 65535): \"70000\"\n"},
        {"port 12abc", "-1", "h", "12abc", 255,
         "vx_mdr: VX_MDR_MPA_DEFAULT_PORT is not a port number (1 to 65535): \"12abc\"\n"},
    };
    for (auto& r : rows) {
        Runtime rt;
        rt.marker();
        rt.settings(settings(r.dbg, r.host == "   " ? "" : r.host, r.port, rt));
        if (r.host == "   ")
            rt.settings("VX_MDR_MPA_DBG_PORT: -1\nVX_MIS_DEFAULT_HOST:    \n"
                        "VX_MDR_MPA_DEFAULT_PORT: 5599\n");
        Server s(rt);
        EXPECT_EQ(s.wait_exit(), r.status) << r.what;
        EXPECT_NE(s.output().find(r.text), std::string::npos) << r.what << ": " << s.output();
        // The last line names the file the key was looked for in.
        EXPECT_NE(s.output().find("vx_mdr: in the settings file " + rt.path("mdr_mpa_config") + "\n"),
                  std::string::npos)
            << r.what << ": " << s.output();
        EXPECT_TRUE(rt.marker_exists()) << r.what;
    }
}

TEST(MdrStartup, MissingSettingsFileAndRuntime) {
    {
        Runtime rt;
        rt.marker();
        Server s(rt);  // no settings file at all
        EXPECT_EQ(s.wait_exit(), 255);
        EXPECT_NE(s.output().find("in VX_MDR_MPA_DBG_PORT"), std::string::npos);
        EXPECT_NE(s.output().find("vx_mdr: cannot read the settings file " + rt.path("mdr_mpa_config") +
                                  ": No such file or directory (VX_MDR_CONFIG_FILE names another)\n"),
                  std::string::npos)
            << s.output();
    }
    {
        Runtime rt;
        rt.marker();
        rt.settings(settings("-1", "h", std::to_string(free_port()), rt));
        fs::remove_all(rt.root / "data/ASN1");
        Server s(rt);
        EXPECT_EQ(s.wait_exit(), 1);
        EXPECT_TRUE(rt.marker_exists());
        std::ifstream log(rt.path("vx_mdr.log"));
        std::stringstream t;
        t << log.rdbuf();
        EXPECT_NE(t.str().find("Cannot access " + rt.path("data/ASN1") + ", exiting."),
                  std::string::npos)
            << t.str();
        // And on the error stream it was started with, where its starter looks.
        EXPECT_NE(s.output().find("Cannot access " + rt.path("data/ASN1") + ", exiting."), std::string::npos)
            << s.output();
    }
    {
        Runtime rt;
        rt.marker();
        rt.settings(settings("-1", "h", std::to_string(free_port()), rt));
        Server s(rt, {{"VX_RUNTIME", ""}});
        EXPECT_EQ(s.wait_exit(), 1);
        EXPECT_TRUE(rt.marker_exists());
    }
}

TEST(MdrStartup, APortInUseKeepsTheMarker) {
    Runtime rt;
    rt.marker();
    int busy = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    socklen_t len = sizeof a;
    getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len);
    rt.settings(settings("-1", "h", std::to_string(ntohs(a.sin_port)), rt));
    Server s(rt);
    EXPECT_EQ(s.wait_exit(), 1);
    EXPECT_TRUE(rt.marker_exists());
    // The reason on the error stream it was started with, not in the log alone.
    EXPECT_NE(s.output().find("Cannot open the CMIS port " + std::to_string(ntohs(a.sin_port)) + ": "),
              std::string::npos)
        << s.output();
    close(busy);
}

TEST(MdrStartup, ReadyThenSignals) {
    struct Row {
        int sig;
        int status;
    } rows[] = {{SIGTERM, 0}, {SIGABRT, 1}};
    for (auto& r : rows) {
        Runtime rt;
        rt.marker();
        rt.settings(settings("-1", "h", std::to_string(free_port()), rt, false) + "VX_MDR_MPA_LOG_FILE: " +
                    rt.path("vx_mdr.log") + "\n");
        Server s(rt);
        ASSERT_TRUE(s.wait_ready()) << s.output();
        // Ready means detached: a session of its own, no controlling terminal.
        EXPECT_EQ(getsid(s.pid), s.pid);
        kill(s.pid, r.sig);
        EXPECT_EQ(s.wait_exit(), r.status);
    }
}

// ---------------------------------------------------------------------------
// A manager on the adapter library

TEST(MdrEndToEnd, ExactRepliesOverLoopback) {
    Runtime rt;
    rt.marker();
    unsigned short port = free_port();
    rt.settings(settings("-1", "h", std::to_string(port), rt));
    Server s(rt);
    ASSERT_TRUE(s.wait_ready()) << s.output();
    Manager& m = manager();
    m.server = Address(Address::PRIM, 2, stacktest::loopback_paddr(port));

    Asn1Value oi = dn({rdn("1.3.6.1.2.1.32473.0.1.1050", printable("MDR"))});
    Asn1Value never = construct(TAG_CONT(11), {construct(TAG_CONT(9), {})});
    Asn1Value always = construct(TAG_CONT(9), {});
    auto scoped = [&](MessType t, MessScope scope, MessSync sync, Asn1Value filter) {
        auto* r = static_cast<ScopedReqMess*>(Message::new_message(t));
        r->oc = meta_class();
        r->oi = oi;
        r->scope = scope;
        r->sync = sync;
        r->filter = filter;
        if (t == MessType::ActionReq)
            static_cast<ActionReq*>(r)->action_type = oid_value(TAG_CONT(2), "1.2.3");
        if (t == MessType::SetReq)
            static_cast<SetReq*>(r)->mod_list = construct(
                TAG_CONT(12), {construct(TAG_SEQ, {oid_value(TAG_CONT(0), "1.3.6.1.2.1.32473.0.1.1050"),
                                                   printable("x")})});
        return static_cast<Message*>(r);
    };
    struct Row {
        const char* what;
        Message* req;
        std::vector<std::pair<MessType, bool>> replies;
    } rows[] = {
        {"get base", scoped(MessType::GetReq, {}, BEST_EFFORT, {}), {{MessType::GetRes, false}}},
        {"get all levels best effort", scoped(MessType::GetReq, {ALL_LEVELS, 0}, BEST_EFFORT, {}),
         {{MessType::GetRes, true}, {MessType::GetRes, false}}},
        {"get all levels atomic", scoped(MessType::GetReq, {ALL_LEVELS, 0}, ATOMIC, {}),
         {{MessType::GetRes, true}, {MessType::GetRes, false}}},
        {"get nth level 1", scoped(MessType::GetReq, {NTH_LEVEL, 1}, BEST_EFFORT, {}),
         {{MessType::ProcessFailure, false}}},
        {"get filter true", scoped(MessType::GetReq, {}, BEST_EFFORT, always),
         {{MessType::GetRes, false}}},
        {"get filter false", scoped(MessType::GetReq, {}, BEST_EFFORT, never),
         {{MessType::NoSuchOI, false}}},
        {"set", scoped(MessType::SetReq, {}, BEST_EFFORT, {}), {{MessType::SetListErr, false}}},
        {"delete", scoped(MessType::DeleteReq, {}, BEST_EFFORT, {}),
         {{MessType::ProcessFailure, false}}},
        {"action of a type the object does not have", scoped(MessType::ActionReq, {}, BEST_EFFORT, {}),
         {{MessType::NoSuchAction, false}}},
        {"create", [&] {
             auto* c = static_cast<CreateReq*>(Message::new_message(MessType::CreateReq));
             c->oc = meta_class();
             c->oi = oi;
             return static_cast<Message*>(c);
         }(),
         {{MessType::ProcessFailure, false}}},
        {"another class", get_req(oid_value(TAG_CONT(0), "2.9.3.2.3.13"), oi),
         {{MessType::NoSuchOI, false}}},
    };
    for (auto& r : rows) {
        auto got = m.replies_for(m.send(r.req));
        ASSERT_EQ(got.size(), r.replies.size()) << r.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i]->type(), r.replies[i].first) << r.what << " " << i;
            EXPECT_EQ(static_cast<ResMess*>(got[i])->linked, r.replies[i].second) << r.what;
        }
        if (got[0]->type() == MessType::GetRes && !r.replies[0].second) {
            EXPECT_EQ(hex(static_cast<GetRes*>(got[0])->attr_list).substr(0, 4), "A643") << r.what;
        }
    }
    // A stray cancel: the adapter library answers it, nothing reaches a queued get.
    auto* cg = static_cast<CancelGetReq*>(Message::new_message(MessType::CancelGetReq));
    cg->get_id = 999;
    auto got = m.replies_for(m.send(cg));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->type(), MessType::NoSuchMessageId);
    kill(s.pid, SIGTERM);
    EXPECT_EQ(s.wait_exit(), 0);
}

// The ports handed to servers started as processes: one held by another test process
// (its byte of the lock file locked through another open of it) or bound by any socket
// is never handed out, nor one this process has already, and an exhausted range gives 0.
// The range is one no other test asks for.
TEST(TestPorts, HeldPortsAreNeverHandedOut) {
    unsigned lo = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> lo;
    // Three ports of the range that no other process holds, the first locked by `other`
    // and the second bound. The ports a run reserves stay its process's, and a second copy
    // of the suite (a sanitized one runs this test in one long process) may hold others.
    const unsigned first = (lo > 12000 && lo <= 65535 ? lo : 32768) - 1000;
    int other = open(vxtest::port_lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    int bound = -1;
    unsigned short base = 0;
    for (unsigned k = 0; k < 100 && bound < 0; ++k) {
        base = static_cast<unsigned short>(first + 3 * ((unsigned(getpid()) + k) % 100));
        struct flock l{};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        l.l_start = base;
        l.l_len = 1;
        if (fcntl(other, F_OFD_SETLK, &l) != 0) continue;
        struct flock rest = l;
        rest.l_start = base + 1;
        rest.l_len = 2;
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<unsigned short>(base + 1));
        if (fcntl(other, F_OFD_GETLK, &rest) == 0 && rest.l_type == F_UNLCK && vxtest::detail::unused(base) &&
            vxtest::detail::unused(static_cast<unsigned short>(base + 2)) && s >= 0 &&
            bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            bound = s;
            break;
        }
        if (s >= 0) close(s);
        l.l_type = F_UNLCK;
        fcntl(other, F_OFD_SETLK, &l);
    }
    ASSERT_GE(bound, 0) << "no three ports of the test's range are free";

    auto last = static_cast<unsigned short>(base + 2);
    EXPECT_EQ(vxtest::reserve_port(base, last), last);
    EXPECT_EQ(vxtest::reserve_port(base, last), 0);
    close(bound);
    EXPECT_EQ(vxtest::reserve_port(base, last), base + 1);
    close(other);  // the other process ends: its port may be handed out again
    EXPECT_EQ(vxtest::reserve_port(base, last), base);

    unsigned short p = vxtest::free_port(), q = vxtest::free_port();
    EXPECT_NE(p, 0);
    EXPECT_NE(p, q);
    EXPECT_LT(p, lo);
}
