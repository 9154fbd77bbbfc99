// The "oam" performance node end to end: this test process is a server of its own (the
// start-up levels, root and system, the performance module, the CMIS port and the debug
// port, all in a temporary directory); the commands come over the real debug port and
// the node's requests go out on the server's CMIS SAP to its own port.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <map>
#include <vector>

#include "Mpa.h"
#include "ace/ACE.h"
#include "debug_client.h"
#include "in_process_server.h"
#include "mis/ActionReqXact.h"
#include "mis/BlobBackingStore.h"
#include "mis/GetReqXact.h"
#include "mis/OamAp.h"
#include "mis/OamPerf.h"
#include "mis/Persist.h"
#include "mis/SetReqXact.h"
#include "mis/VxPerf.h"
#include "vx_perf_definitions.h"
#include "oam_fixture.h"
#include "pmi/DebugPort.h"
#include "pmi/PAddr.h"
#include "pmi/DebugService.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"

namespace {

// The server's directory goes with the process.
xact_testing::TempDir g_dir("vxperf");
OamTree* g_tree = nullptr;
std::string g_failure;

bool serve() {
    if (g_dir.path.empty()) return false;
    enter_server_folder(g_dir.path);
    setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
    std::string why;
    if (!MisAccessControl::init(ace_error, &why)) return (g_failure = why), false;
    // The root and the system stand in for the object-class modules that make them
    // before this module's step runs.
    g_tree = new OamTree();
    if (!run_start_up(std::chrono::seconds(30), &g_failure)) return false;
    PMIException frame;
    if (!vx_perf_enter_test_definitions() || !vx_perf_load()) {
        g_failure = std::string("module: ") + (frame.get() ? frame.get()->reason() : "");
        return false;
    }
    vx_mis_state = 1;
    zuz_port_num = 0;
    if (!OamAp::initialize(nullptr) || !oam_sap) return (g_failure = "CMIS port"), false;
    if (!open_debug_port(DbgPerf_init)) return (g_failure = "debug port"), false;
    return true;
}

class OamPerfNode : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static bool ok = serve();
        ASSERT_TRUE(ok) << g_failure;
    }
    static Asn1Value ava(const std::string& name) {
        Asn1Value a, id, v;
        id.encode_oid(TAG_OID, Oid("1.3.6.1.4.1.32473.2.2.2.1.7.101"));
        v.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(name.data()),
                        name.size());
        a.start_construct(TAG_SEQ, 0);
        a.add_component(id);
        a.add_component(v);
        return a;
    }
};

// A report of a CMIS test: times, then the four backing-store records.
void expect_cmis_report(const std::string& out) {
    size_t t = out.find("/overall time used/");
    size_t a = out.find("/[BsStats] ");
    size_t b = out.find("/[BsSysStats] ");
    size_t c = out.find("/[BsReadStats] ");
    size_t d = out.find("/[BsWriteStats] ");
    EXPECT_TRUE(t == 0 && t < a && a < b && b < c && c < d && d != std::string::npos) << out;
}

long counter_of(const std::string& out, const std::string& line) {
    size_t p = out.find(line);
    return p == std::string::npos ? -1 : std::atol(out.c_str() + p + line.size());
}

// Rows of a store of the persistence secretaries.
long rows(BackingStore* bs) {
    auto* b = dynamic_cast<BlobBackingStore*>(bs);
    if (!b || !b->get_BlobDB()) return -1;
    long n = 0;
    for (BlobDatum k = b->get_BlobDB()->firstkey(); k.dptr; k = b->get_BlobDB()->nextkey()) ++n;
    return n;
}

std::string name(int iteration, int index) {
    return "ITER" + std::to_string(iteration) + "." + std::to_string(index);
}

TEST_F(OamPerfNode, TreesAreCreatedAndDeletedWithTheSameWords) {
    struct Case {
        const char* cls;  // "v" or "p"
        bool stored;
    };
    for (const Case& k : {Case{"v", false}, Case{"p", true}}) {
        SCOPED_TRACE(k.cls);
        // Other cases may have left objects of their own.
        long objects_before = rows(persist_instance_store());
        long values_before = rows(persist_value_store());
        long children_before = rows(persist_children_store());
        {
            DebugClient c;
            std::string out = c.run(std::string("perf -c 3 oam ") + k.cls + "create calloam 2 2");
            EXPECT_TRUE(c.closed);
            expect_cmis_report(out);
            // One committed store transaction per stored object.
            if (k.stored) {
                EXPECT_EQ(counter_of(out, "/[BsStats] Call commit/"), 18) << out;
            }
        }
        // Three trees: two objects on level 0, each with two children.
        for (int i = 1; i <= 3; ++i)
            for (int a = 0; a < 2; ++a)
                EXPECT_TRUE(g_tree->system->child_known(ava(name(i, a)))) << name(i, a);
        if (k.stored) {
            EXPECT_EQ(rows(persist_instance_store()), objects_before + 18);
            // The children of stored parents.
            EXPECT_EQ(rows(persist_children_store()), children_before + 12);
        }
        {
            DebugClient c;
            std::string out = c.run(std::string("perf -c 3 oam ") + k.cls + "delete calloam 2 2");
            EXPECT_TRUE(c.closed);
            expect_cmis_report(out);
        }
        for (int i = 1; i <= 3; ++i)
            for (int a = 0; a < 2; ++a) EXPECT_FALSE(g_tree->system->child_known(ava(name(i, a))));
        EXPECT_EQ(rows(persist_instance_store()), objects_before);
        EXPECT_EQ(rows(persist_value_store()), values_before);
        EXPECT_EQ(rows(persist_children_store()), children_before);
    }
}


// Per-object transactions of the engine, by kind, so that a test shows how many
// requests reached objects.
struct Reached {
    unsigned long get = get_req_stats().counter(GR_T_XACT);
    unsigned long set = set_req_stats().counter(SR_T_XACT);
    unsigned long action = action_req_stats().counter(AR_T_XACT);
};

TEST_F(OamPerfNode, EveryTestReachesTheObjectsItNames) {
    {
        DebugClient c;
        c.run("perf -c 2 oam vcreate calloam 2 2 TREE");
        ASSERT_TRUE(c.closed);
        ASSERT_TRUE(g_tree->system->child_known(ava("TREE2.1")));
    }
    struct Case {
        const char* words;
        unsigned long get, set, action;
    };
    const Case cases[] = {
        {"perf -c 3 oam", 3, 0, 0},  // the system object
        {"perf -c 3 oam getsys", 3, 0, 0},
        {"perf -c 2 oam vbget calloam 2 2 TREE", 12, 0, 0},
        {"perf -c 2 oam vbget calloam 2 2 TREE 2", 24, 0, 0},  // two per object
        {"perf -c 2 oam vbget null 2 2 TREE", 0, 0, 0},        // built, never sent
        // Whole subtrees of the level-0 objects: each reaches three objects.
        {"perf -c 2 oam vsget calloam 2 2 TREE", 12, 0, 0},
        {"perf -c 2 oam vset calloam 2 2 TREE", 0, 12, 0},
        {"perf -c 2 oam vaction calloam 2 2 TREE", 0, 0, 12},
        // One object made for the test; a second run finds it there.
        {"perf -c 2 oam vset-test", 0, 2, 0},
        {"perf -c 2 oam vset-test s", 0, 2, 0},
        {"perf -c 2 oam vaction-test", 0, 0, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.words);
        Reached before;
        DebugClient c;
        std::string out = c.run(k.words);
        EXPECT_TRUE(c.closed);
        expect_cmis_report(out);
        Reached after;
        EXPECT_EQ(after.get - before.get, k.get);
        EXPECT_EQ(after.set - before.set, k.set);
        EXPECT_EQ(after.action - before.action, k.action);
    }
    EXPECT_TRUE(g_tree->system->child_known(ava("SET-TEST")));
    DebugClient c;
    c.run("perf -c 2 oam vdelete calloam 2 2 TREE");
    EXPECT_FALSE(g_tree->system->child_known(ava("TREE1.0")));
}



// A manager's M-CREATE without a name, sent on the server's CMIS SAP to its own port.
struct Reply {
    MessType type = MessType(-1);
    Asn1Value oi;
    bool done = false;
    static void cb(void* me, void* handle) {
        auto* r = static_cast<Reply*>(me);
        Message* m = nullptr;
        if (oam_sap->receive_response(static_cast<ResponseHandle>(handle), m) && m) {
            r->type = m->type();
            r->oi = static_cast<ResMess*>(m)->oi;
            Message::delete_message(m);
        }
        r->done = true;
    }
};

Reply create_unnamed(const char* cls) {
    auto* m = static_cast<CreateReq*>(Message::new_message(MessType::CreateReq));
    m->oc.encode_oid(TAG_CONT(0), Oid(cls));
    m->superior_oi = g_tree->dn({});
    DataUnit paddr, psel, ssel;
    unsigned long ip = htonl(INADDR_LOOPBACK);
    unsigned short port = mpa_listen_port();
    make_up_paddr(paddr, psel, ssel, &ip, &port);
    m->dst = Address(Address::PRIM, 2, paddr);
    static int32_t id = 9000;
    m->id = ++id;
    Reply r;
    if (!oam_sap->send(m, Callback(&Reply::cb, &r))) {
        Message::delete_message(m);
        return r;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!r.done && std::chrono::steady_clock::now() < deadline) dispatch_recursive(0);
    return r;
}

// The last relative name's value of a distinguished name.
std::string last_name(const Asn1Value& dn) {
    Asn1Value rdn, last;
    for (dn.first_component(rdn); rdn; dn.next_component(rdn, rdn)) last = rdn;
    Asn1Value ava, id, value;
    if (!last) return "";
    last.first_component(ava);
    ava.first_component(id);
    ava.next_component(id, value);
    DataUnit du;
    if (!value || !value.decode_octets(du)) return "";
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(du)),
                       du.size());
}

TEST_F(OamPerfNode, ObjectsCreatedWithoutANameAreNamedInSequence) {
    std::vector<std::string> names;
    for (const char* cls : {"1.3.6.1.4.1.32473.2.2.2.1.3.9", "1.3.6.1.4.1.32473.2.2.2.1.3.8",
                            "1.3.6.1.4.1.32473.2.2.2.1.3.9"}) {
        Reply r = create_unnamed(cls);
        ASSERT_TRUE(r.done);
        EXPECT_EQ(r.type, MessType::CreateRes);
        names.push_back(last_name(r.oi));
    }
    // One sequence for both classes; no name repeats.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].rfind("AUTOG_", 0), 0u) << names[0];
    EXPECT_EQ(names[0].size(), 14u);
    unsigned long first = std::stoul(names[0].substr(6), nullptr, 16);
    for (size_t i = 1; i < names.size(); ++i) {
        char want[16];
        std::snprintf(want, sizeof want, "AUTOG_%08lX", first + i);
        EXPECT_EQ(names[i], want);
    }
    for (const std::string& n : names) EXPECT_TRUE(g_tree->system->child_known(ava(n))) << n;
}


// Stands in for the server's CMIS SAP: records what the node sends and answers by a
// script, so that the requests' order, names and values show.
class ScriptedSap : public MessageSAP {
  public:
    enum Answer { FINAL, NONE, LINKED };  // one reply; the callback without a reply; two
                                          // linked replies and then the last
    Answer answer = FINAL;
    std::vector<std::string> sent;  // "<type> <names>[ = <value>]"

    bool send(Message* m, long) override {
        Message::delete_message(m);
        return true;
    }
    bool send(Message* m, const Callback& cb, long) override {
        record(*m);
        long h = ++handles_;
        int replies = answer == NONE ? 1 : answer == LINKED ? 3 : 1;
        for (int i = 0; i < replies; ++i) {
            if (answer != NONE) {
                // The result type of the request (7 types on).
                auto* r = static_cast<ResMess*>(
                    Message::new_message(static_cast<int>(m->type()) + 7));
                r->linked = answer == LINKED && i < 2;
                queued_[h].push_back(r);
            }
            post_callback(cb, reinterpret_cast<void*>(h));
        }
        Message::delete_message(m);
        return true;
    }
    bool receive_request(Message*&) override { return false; }
    bool receive_response(ResponseHandle h, Message*& m) override {
        auto& q = queued_[reinterpret_cast<long>(h)];
        if (q.empty()) return false;
        m = q.front();
        q.erase(q.begin());
        return true;
    }
    void cancel_callback(long) override {}
    void cancel_callback(const Callback&) override {}

  private:
    static std::string text(const Asn1Value& v) {
        DataUnit du;
        Asn1Value c = v;
        if (!c || !c.decode_octets(du)) return "?";
        return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(du)),
                           du.size());
    }
    void record(const Message& m) {
        static const char* const kType[] = {"event", "get", "set", "action", "create", "delete"};
        int t = static_cast<int>(m.type());
        std::string line = t < 6 ? kType[t] : "?";
        const auto& o = static_cast<const ObjReqMess&>(m);
        std::string names;
        Asn1Value rdn;
        for (o.oi.first_component(rdn); rdn; o.oi.next_component(rdn, rdn)) {
            Asn1Value ava, id, value;
            rdn.first_component(ava);
            ava.first_component(id);
            ava.next_component(id, value);
            names += (names.empty() ? "" : "/") + text(value);
        }
        line += " " + names;
        Asn1Value item, part;
        if (m.type() == MessType::SetReq) {  // {[2] op, [0] attribute, value}
            static_cast<const SetReq&>(m).mod_list.first_component(item);
            item.first_component(part);
            item.next_component(part, part);
            item.next_component(part, part);
            line += " = " + text(part);
        } else if (m.type() == MessType::ActionReq) {
            line += " = " + text(static_cast<const ActionReq&>(m).action_info);
        } else if (m.type() == MessType::CreateReq && static_cast<const CreateReq&>(m).attr_list) {
            static_cast<const CreateReq&>(m).attr_list.first_component(item);
            item.first_component(part);
            item.next_component(part, part);
            line += " = " + text(part);
        }
        sent.push_back(line);
    }
    long handles_ = 0;
    std::map<long, std::vector<Message*>> queued_;
};

TEST_F(OamPerfNode, RequestsFollowTheTreeAndCarryTheirValues) {
    struct Case {
        const char* words;
        ScriptedSap::Answer answer;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"perf -c 1 oam vcreate calloam 1 3 C", ScriptedSap::FINAL,
         {"create C1.0", "create C1.0/C1.0", "create C1.0/C1.0/C1.0"}},
        {"perf -c 1 oam vdelete calloam 1 3 C", ScriptedSap::FINAL,
         {"delete C1.0/C1.0/C1.0", "delete C1.0/C1.0", "delete C1.0"}},
        {"perf -c 3 oam vcreate calloam 1 1 C", ScriptedSap::FINAL,
         {"create C1.0", "create C2.0", "create C3.0"}},
        {"perf -c 1 oam pcreate calloam 2 1 C single", ScriptedSap::FINAL,
         {"create C1.0 = Inital value", "create C1.1 = Inital value"}},
        {"perf -c 1 oam vcreate calloam 1 1 C single V", ScriptedSap::FINAL, {"create C1.0 = V"}},
        // The value counts the requests sent to the object before.
        {"perf -c 2 oam vset calloam 2 1 S", ScriptedSap::FINAL,
         {"set S1.0 = ITER 0", "set S1.1 = ITER 1", "set S2.0 = ITER 1", "set S2.1 = ITER 1"}},
        {"perf -c 1 oam vset calloam 1 1 S 3", ScriptedSap::FINAL,
         {"set S1.0 = ITER 0", "set S1.0 = ITER 1", "set S1.0 = ITER 2"}},
        {"perf -c 2 oam paction calloam 1 1 A", ScriptedSap::FINAL,
         {"action A1.0 = ITER 1", "action A2.0 = ITER 2"}},
        {"perf -c 1 oam vbget calloam 2 1 G 2", ScriptedSap::FINAL,
         {"get G1.0", "get G1.0", "get G1.1", "get G1.1"}},
        // A continuation without a reply ends that request like its reply would.
        {"perf -c 1 oam vbget calloam 2 1 G", ScriptedSap::NONE, {"get G1.0", "get G1.1"}},
        // A scoped get waits for its last linked reply before the next request.
        {"perf -c 1 oam vsget calloam 2 5 G", ScriptedSap::LINKED, {"get G1.0", "get G1.1"}},
        {"perf -c 2 oam vset-test", ScriptedSap::FINAL,
         {"create SET-TEST = START", "set SET-TEST = SET-TEST.1", "set SET-TEST = SET-TEST.2"}},
        {"perf -c 1 oam vaction-test", ScriptedSap::FINAL,
         {"create SET-TEST", "action SET-TEST = SET-TEST.1"}},
    };
    MessageSAP* server_sap = oam_sap;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        ScriptedSap sap;
        sap.answer = c.answer;
        oam_sap = &sap;
        DebugClient client;
        std::string out = client.run(c.words);
        oam_sap = server_sap;
        EXPECT_TRUE(client.closed);
        expect_cmis_report(out);
        EXPECT_EQ(sap.sent, c.sent);
        drain();
    }

    // A single-object test whose create is not answered with its object is refused.
    ScriptedSap sap;
    sap.answer = ScriptedSap::NONE;
    oam_sap = &sap;
    DebugClient client;
    std::string out = client.run("perf -c 2 oam vset-test");
    oam_sap = server_sap;
    EXPECT_EQ(out, "ERROR ('Processing error').\n");
    EXPECT_TRUE(client.closed);
    EXPECT_EQ(sap.sent, std::vector<std::string>{"create SET-TEST = START"});
}

}  // namespace
