// The name server's object in process: the replies of its four actions, matching by arcs,
// rights, information that does not read, the seed entry, and the entries across a restart
// (snapshot, log, compaction, a torn log tail).
#include "mis_ns.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "login_test_support.h"
#include "pmi/HostAddr.h"

// This file's cases and helpers, apart from the other files built with it.
namespace mis_ns_test_cases {

using namespace mis;

namespace {

using logintest::TempDir;

const char* const kPrefix = "1.3.6.1.4.1.32473.2.2.2.14.10.0.0.1.3.0";

Asn1Value seq(std::initializer_list<Asn1Value> comps, const Asn1Tag& tag = TAG_SEQ) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& c : comps) v.add_component(c);
    return v;
}

Asn1Value title(const std::string& dotted) {
    return oid_value(TAG_OID, dotted.c_str());
}

Asn1Value get_info(const std::string& t) {
    return seq({title(t)});
}

Asn1Value set_info(const std::string& t, long type, const std::string& data) {
    return seq({title(t), int_value(type), text_value(data)});
}

Asn1Value list_info(const std::string& prefix, unsigned long type) {
    return seq({seq({title(prefix)}, TAG_CONT(type))}, TAG_CONT(11));
}

// One action on a server: "<reply type> <hex of the reply value>".
std::string act(NameServer& ns, const System& sys, unsigned n, const Asn1Value& info, bool privileged = true,
                const char* cls = kNsClass) {
    std::unique_ptr<ActionReq, MessageDeleter> a(static_cast<ActionReq*>(Message::new_message(MessType::ActionReq)));
    a->id = 7;
    a->mode = CONFIRMED;
    a->oc = oid_value(TAG_CONT(0), cls);
    a->oi = sys.full_dn(NameServer::name());
    a->action_type = oid_value(TAG_CONT(2), (std::string(kNsActionArc) + "." + std::to_string(n)).c_str());
    a->action_info = info;
    Outcome out;
    ns.serve(*a, Requester{3, privileged}, out);
    if (out.replies.size() != 1 || !out.replies[0]) return "replies " + std::to_string(out.replies.size());
    std::string s = std::to_string(static_cast<int>(out.replies[0]->type()));
    if (out.replies[0]->type() == MessType::ActionRes)
        s += " " + hex(ber(static_cast<ActionRes&>(*out.replies[0]).action_reply));
    return s;
}

std::string title_hex(const std::string& t) {
    return hex(ber(title(t)));
}

// A server over a store of its own, booted from the data file.
struct Server {
    System sys;
    Store store;
    NameServer ns;
    explicit Server(const std::string& data_file, const std::string& system = "localhost")
        : sys(system), store(sys, data_file, false, "{,,,x:1}"), ns(sys, store, data_file) {
        ns.attach();
        std::string why;
        booted = store.boot(why) && ns.boot(why);
        EXPECT_TRUE(booted) << why;
    }
    bool booted = false;
};

}  // namespace

TEST(MisNameServer, ActionsAnswerAsTheTableSays) {
    Server s("");
    const std::string a = std::string(kPrefix) + ".16.1", b = std::string(kPrefix) + ".16.2";
    // The entry of a as the get and list replies carry it.
    Asn1Value e = seq({title(a), int_value(1), text_value("{a:1}", TAG_OCTSTR)});
    std::string entry = hex(ber(e));
    std::string found = hex(ber(seq({e}, TAG_CONT(0))));
    std::string listed = hex(ber(seq({seq({e}, TAG_SET)}, TAG_CONT(0))));
    struct Case {
        const char* what;
        unsigned action;
        Asn1Value info;
        bool privileged;
        std::string want;
    };
    std::vector<Case> cases = {
        {"get of an absent title", 1, get_info(a), false, "10 8100"},
        {"set adds", 2, set_info(a, 1, "{a:0}"), true, "10 020103"},
        {"set replaces", 2, set_info(a, 1, "{a:1}"), true, "10 020100"},
        {"get finds", 1, get_info(a), false, "10 " + found},
        {"unprivileged set", 2, set_info(b, 0, "{b}"), false, "16"},
        {"unprivileged delete", 3, get_info(a), false, "16"},
        {"delete of an absent title", 3, get_info(b), true, "10 020102"},
        {"list by initial arcs", 4, list_info(kPrefix, 0), false, "10 " + listed},
        {"list by final arcs", 4, list_info("2.40.16.1", 2), false, "10 " + listed},
        {"list by final arcs, no match", 4, list_info("2.40.16.3", 2), false, "10 8200"},
        {"list by any substring", 4, list_info(kPrefix, 1), false, "10 8100"},
        {"list of another host", 4, list_info("1.3.6.1.4.1.32473.2.2.2.14.10.0.0.2", 0), false, "10 8200"},
        {"delete", 3, get_info(a), true, "10 020100"},
        {"get after delete", 1, get_info(a), false, "10 8100"},
        // Information that does not read, and an action the object has not.
        {"get without a title", 1, seq({int_value(1)}), false, "30"},
        {"set without data", 2, seq({title(a), int_value(1)}), true, "30"},
        {"set with constructed data", 2, seq({title(a), int_value(1), seq({})}), true, "30"},
        {"list of tag [3]", 4, list_info(kPrefix, 3), false, "30"},
        {"list without [11]", 4, seq({title(kPrefix)}), false, "30"},
        {"get of a primitive value", 1, int_value(4), false, "30"},
        {"update", 5, get_info(a), true, "23"},
        {"data past the bound", 2, set_info(a, 1, std::string(kMaxNsData + 1, 'x')), true, "30"},
    };
    for (Case& c : cases) EXPECT_EQ(act(s.ns, s.sys, c.action, c.info, c.privileged), c.want) << c.what;
    EXPECT_EQ(s.ns.size(), 0u);
    EXPECT_EQ(act(s.ns, s.sys, 1, get_info(a), true, kRootClass), "35") << "another class";
    EXPECT_EQ(act(s.ns, s.sys, 1, get_info(a), true, kActualClass), "10 8100") << "actualClass";
}

TEST(MisNameServer, TitlesMatchByArcsNeverByOctets) {
    Server s("");
    // Titles whose octets end like a pattern's, or begin like a prefix's, without the arcs
    // agreeing: 131.0 ends in the octets of 3.0 (81 03 00), 14.10.0.0.1 against 14.10.0.0.1.3.
    const std::vector<std::string> titles = {
        std::string(kPrefix) + ".3.0",   std::string(kPrefix) + ".131.0", std::string(kPrefix) + ".16.3.0",
        "1.3.6.1.4.1.32473.2.2.2.14.10.0.0.1", "1.3.6.1.4.1.32473.2.2.2.14.10.0.0.10.3.0",
    };
    for (const std::string& t : titles) ASSERT_EQ(act(s.ns, s.sys, 2, set_info(t, 0, "x")), "10 020103") << t;
    auto listed = [&](const std::string& p, unsigned long type) {
        std::string r = act(s.ns, s.sys, 4, list_info(p, type));
        std::string out;
        for (size_t i = 0; i < titles.size(); ++i)
            if (r.find(title_hex(titles[i])) != std::string::npos) out += std::to_string(i);
        return out;
    };
    EXPECT_EQ(listed("2.40.3.0", 2), "024");
    EXPECT_EQ(listed("2.40.131.0", 2), "1");
    EXPECT_EQ(listed("2.40", 2), "01234") << "a pattern of only the placeholder arcs matches all";
    EXPECT_EQ(listed(kPrefix, 0), "012");
    EXPECT_EQ(listed("1.3.6.1.4.1.32473.2.2.2.14.10.0.0.1", 0), "0123");
    // The empty prefix, as the pre-caching of every title sends it, lists all.
    Asn1Value empty;
    empty.encode_oid(TAG_OID, Oid());
    std::string all = act(s.ns, s.sys, 4, seq({seq({empty}, TAG_CONT(0))}, TAG_CONT(11)));
    for (const std::string& t : titles) EXPECT_NE(all.find(title_hex(t)), std::string::npos) << t;
}

TEST(MisNameServer, SeedEntryIsTheServersOwnTitle) {
    TempDir dir;
    dir.file(".version", "3.0 (build 7)\n");
    setenv("VX_MIS_HOME", dir.path.c_str(), 1);
    Server s("");
    unsetenv("VX_MIS_HOME");
    // Found by its final arcs, as the registry's start-up asks; the data is the cache
    // entry of the name server's address.
    std::string seed = "1.3.6.1.4.1.32473.2.2.2.14.127.0.0.1.3.0.3.0";
    std::string r = act(s.ns, s.sys, 4, list_info("2.40.3.0", 2), false);
    std::string data = ber(seq({seq({enum_value(3), int_value(8), text_value("{,,,localhost:5581}")})}));
    EXPECT_EQ(hex(data), "301d301b0a010302010819137b2c2c2c6c6f63616c686f73743a353538317d");
    Asn1Value entry = seq({title(seed), int_value(0), text_value(data, TAG_OCTSTR)});
    EXPECT_EQ(r, "10 " + hex(ber(seq({seq({entry}, TAG_SET)}, TAG_CONT(0)))));
    EXPECT_EQ(s.ns.size(), 1u);
    // No version, no seed.
    for (const char* v : {"", "3.x", "1.2.3.4.5", "3..0"}) {
        TempDir d;
        d.file(".version", v);
        setenv("VX_MIS_HOME", d.path.c_str(), 1);
        Server none("");
        unsetenv("VX_MIS_HOME");
        EXPECT_EQ(none.ns.size(), 0u) << v;
    }
}

// The seed's host is looked up only when the system's name is a host name: a label never
// reaches a resolver (one that cannot be reached holds a start for 5 s a try).
TEST(MisNameServer, SeedLooksUpTheSystemNameOnlyWhenItIsAHostName) {
    const std::vector<std::string> own = {"vm", "vm.example.org"};
    struct Case {
        const char* name;
        SystemNameKind kind;
    } cases[] = {
        {"127.0.0.1", SystemNameKind::address}, {"10.1.2.3", SystemNameKind::address},
        {"localhost", SystemNameKind::this_host}, {"LocalHost", SystemNameKind::this_host},
        {"vm", SystemNameKind::this_host},       {"VM.example.org", SystemNameKind::this_host},
        {"sys", SystemNameKind::label},         {"hostA", SystemNameKind::label},
        {"vm.other.org", SystemNameKind::label}, {"10.1.2", SystemNameKind::label},
        {"", SystemNameKind::label},
    };
    for (const Case& c : cases) EXPECT_EQ(system_name_kind(c.name, own), c.kind) << '"' << c.name << '"';

    // A system named by a label gets the entry of this machine, under this machine's name.
    char local[256] = {0};
    ASSERT_TRUE(get_local_host(local));
    TempDir dir;
    dir.file(".version", "3.0\n");
    setenv("VX_MIS_HOME", dir.path.c_str(), 1);
    Server label("", "sys"), host("", local);
    unsetenv("VX_MIS_HOME");
    ASSERT_EQ(label.ns.size(), 1u);
    std::string listed = act(label.ns, label.sys, 4, list_info("2.40.3.0", 2), false);
    EXPECT_EQ(listed, act(host.ns, host.sys, 4, list_info("2.40.3.0", 2), false));
    EXPECT_NE(listed.find(hex(std::string("{,,,") + local + ":5581}")), std::string::npos) << listed;
}

TEST(MisNameServer, EntriesSurviveARestart) {
    TempDir dir;
    std::string file = dir.path + "/objects.ber";
    const std::string a = std::string(kPrefix) + ".16.1", b = std::string(kPrefix) + ".16.2";
    {
        Server s(file);
        ASSERT_TRUE(s.booted);
        EXPECT_EQ(act(s.ns, s.sys, 2, set_info(a, 4, "{a}")), "10 020103");
        EXPECT_EQ(act(s.ns, s.sys, 2, set_info(b, 5, "{b}")), "10 020103");
        EXPECT_EQ(act(s.ns, s.sys, 3, get_info(b)), "10 020100");
        EXPECT_EQ(s.ns.log_records(), 3);
    }
    {
        Server s(file);
        EXPECT_EQ(s.ns.size(), 1u);
        EXPECT_EQ(act(s.ns, s.sys, 1, get_info(a)),
                  "10 " + hex(ber(seq({seq({title(a), int_value(4), text_value("{a}", TAG_OCTSTR)})}, TAG_CONT(0)))));
        EXPECT_EQ(act(s.ns, s.sys, 1, get_info(b)), "10 8100");
        // Past the compaction bound the data file takes the entries and the log starts again.
        for (long i = 0; i < NameServer::kCompactAfter + 10; ++i)
            ASSERT_EQ(act(s.ns, s.sys, 2, set_info(std::string(kPrefix) + ".17." + std::to_string(i), 0, "{x}")),
                      "10 020103");
        EXPECT_LT(s.ns.log_records(), 20);
    }
    // A torn last record (a crash mid-write) is cut off; everything before it stays.
    {
        std::ofstream(file + ".ns-log", std::ios::app) << std::string("\x00\x00\x00\x30\x30\x2e", 6);
    }
    {
        Server s(file);
        EXPECT_EQ(s.ns.size(), static_cast<size_t>(NameServer::kCompactAfter + 11));
        EXPECT_EQ(act(s.ns, s.sys, 2, set_info(b, 5, "{b}")), "10 020103");
    }
    {
        Server s(file);
        EXPECT_EQ(act(s.ns, s.sys, 1, get_info(b)),
                  "10 " + hex(ber(seq({seq({title(b), int_value(5), text_value("{b}", TAG_OCTSTR)})}, TAG_CONT(0)))))
            << "written after the cut";
    }
    // A log that cannot be opened: the entries are read, writes are refused, not lost.
    {
        std::filesystem::remove(file + ".ns-log");
        std::filesystem::create_directory(file + ".ns-log");
        Server s(file);
        // The snapshot of the compaction: a and the titles set until the log held
        // kCompactAfter records (three of them from before the restart).
        EXPECT_EQ(s.ns.size(), static_cast<size_t>(NameServer::kCompactAfter - 2));
        EXPECT_EQ(act(s.ns, s.sys, 2, set_info(a, 1, "{z}")), "24");
        EXPECT_EQ(act(s.ns, s.sys, 3, get_info(a)), "24");
        EXPECT_EQ(act(s.ns, s.sys, 1, get_info(a)),
                  "10 " + hex(ber(seq({seq({title(a), int_value(4), text_value("{a}", TAG_OCTSTR)})}, TAG_CONT(0)))));
        std::filesystem::remove(file + ".ns-log");
    }
    // A log of another format stops the start-up; the file is left alone.
    {
        std::ofstream(file + ".ns-log", std::ios::trunc) << "VXNSLOG2";
        System sys("localhost");
        Store store(sys, file, false, "{,,,x:1}");
        NameServer ns(sys, store, file);
        ns.attach();
        std::string why;
        ASSERT_TRUE(store.boot(why)) << why;
        EXPECT_FALSE(ns.boot(why));
        EXPECT_NE(why.find("version 2"), std::string::npos) << why;
    }
}

TEST(MisNameServer, ObjectAnswersGetAndRefusesOtherOperations) {
    Server s("");
    std::unique_ptr<GetReq, MessageDeleter> g(static_cast<GetReq*>(Message::new_message(MessType::GetReq)));
    g->id = 3;
    g->mode = CONFIRMED;
    g->oc = oid_value(TAG_CONT(0), kActualClass);
    g->oi = s.sys.full_dn(NameServer::name());
    Outcome out;
    s.ns.serve(*g, Requester{1, false}, out);
    ASSERT_EQ(out.replies.size(), 1u);
    ASSERT_EQ(out.replies[0]->type(), MessType::GetRes);
    EXPECT_EQ(static_cast<GetRes&>(*out.replies[0]).attr_list.num_comps(), 2u);
    std::unique_ptr<DeleteReq, MessageDeleter> d(static_cast<DeleteReq*>(Message::new_message(MessType::DeleteReq)));
    d->id = 4;
    d->mode = CONFIRMED;
    d->oc = g->oc;
    d->oi = g->oi;
    Outcome del;
    s.ns.serve(*d, Requester{1, true}, del);
    ASSERT_EQ(del.replies.size(), 1u);
    EXPECT_EQ(del.replies[0]->type(), MessType::AccessDenied);
}

}  // namespace mis_ns_test_cases
