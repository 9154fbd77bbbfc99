// The alarm service list in a process of its own without a management information
// server: the class's definitions (as mpa/mdr/documents/vx-gmi-alarm.gdmo gives them) are
// entered into the repository cache before the start-up, the module's step composes the
// class, and the requests reach the instance through the request engine behind a
// recording service access point. With no connection for the server's own requests the
// first request of an action cannot go out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ace/ACE.h"
#include "asn1_test_util.h"
#include "in_process_server.h"
#include "mis/ActionReqXact.h"
#include "mis/AlarmSvc.h"
#include "mis/CreateReqXact.h"
#include "mis/FdnCache.h"
#include "mis/MetaFlags.h"
#include "mis/OamAp.h"
#include "mis/Repository.h"
#include "mis/ServReq.h"
#include "oam_fixture.h"
#include "pmi/PMIException.h"
#include "recording_sap.h"
#include "vx_perf_definitions.h"

namespace {

const char* const D = "VX GMI";
const char* const kClass = "1.3.6.1.4.1.32473.2.2.2.1.3.11";
const char* const kBinding = "1.3.6.1.4.1.32473.2.2.2.1.6.12";
const char* const kListName = "1.3.6.1.4.1.32473.2.2.2.1.7.122";
const char* const kLogList = "1.3.6.1.4.1.32473.2.2.2.1.7.140";
const char* const kGetAlarms = "1.3.6.1.4.1.32473.2.2.2.1.9.70";
const char* const kClearAlarms = "1.3.6.1.4.1.32473.2.2.2.1.9.71";
const char* const kSystemClass = "2.9.3.2.3.13";
const char* const k411 = "Error processing M-Action request: vxGetOpenAlarmByTopoId";

xact_testing::TempDir g_dir("vx_alarmsvc");
OamTree* g_tree = nullptr;
std::string g_failure;

using asn1test::syntax;

// The class as the document gives it; its binding names the system as superior here
// (the process has no kernel).
bool enter_alarm_definitions() {
    Asn1Type text = syntax("GraphicString"), texts = syntax("SET OF GraphicString"),
             node = syntax("INTEGER"), any = syntax("ANY"),
             clear = syntax("SEQUENCE { topoId INTEGER, clearOperator ANY OPTIONAL }");
    if (text.kind() == AK_NONE || texts.kind() == AK_NONE || node.kind() == AK_NONE || clear.kind() == AK_NONE)
        return false;
    if (!AttributeRepository::insert(D, "listname", Oid(kListName), text, F_EQUALITY) ||
        !AttributeRepository::insert(D, "vxAlarmLogList", Oid(kLogList), texts, F_EQUALITY) ||
        !ActionRepository::insert(D, "vxGetOpenAlarmByTopoId", Oid(kGetAlarms), 1, node, any) ||
        !ActionRepository::insert(D, "vxClearAlarmByTopoId", Oid(kClearAlarms), 1, clear, any))
        return false;
    PackageRepository* p = PackageRepository::insert(D, "vxAlarmServiceListPackage", Oid());
    if (!p) return false;
    p->insert_attrinfo(D, "listname", AP_GET, Asn1Value(), Asn1Value(), Asn1Type(), Asn1Type());
    p->insert_attrinfo(D, "vxAlarmLogList", AP_GET | AP_REPLACE, Asn1Value(), Asn1Value(), Asn1Type(),
                       Asn1Type());
    p->insert_actioninfo(D, "vxGetOpenAlarmByTopoId");
    p->insert_actioninfo(D, "vxClearAlarmByTopoId");
    OCRepository* c = OCRepository::insert(D, "vxAlarmServiceList", Oid(kClass), 0);
    if (!c) return false;
    c->insert_derived_from("Rec. X.721 | ISO/IEC 10165-2 : 1992", "top");
    c->insert_manda_pkg(D, "vxAlarmServiceListPackage");
    return NBRepository::insert(D, "vxAlarmServiceList-vxKernel", Oid(kBinding), Oid(kSystemClass), Oid(kClass),
                                Oid(kListName), NBP_CREATE_OK | NBP_DELETE_OK) != nullptr;
}

bool serve() {
    if (g_dir.path.empty()) return (g_failure = "mkdtemp"), false;
    enter_server_folder(g_dir.path);
    g_tree = new OamTree();
    {
        PMIException frame;
        if (!vx_perf_enter_test_definitions() || !enter_alarm_definitions())
            return (g_failure = std::string("definitions: ") + (frame.get() ? frame.get()->reason() : "")), false;
    }
    return run_start_up(std::chrono::seconds(30), &g_failure);
}

class AlarmService : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static bool ok = serve();
        ASSERT_TRUE(ok) << g_failure;
    }
    void SetUp() override {
        ObjReqXact::set_factory(MessType::CreateReq, &CreateReqXact::new_xact);
        ObjReqXact::set_factory(MessType::ActionReq, &ActionReqXact::new_xact);
        MisAccessControl::SetAce(&permit);
        fdn_cache_clear();
    }
    void TearDown() override {
        drain();
        MisAccessControl::SetAce(nullptr);
        ObjReqXact::set_factory(MessType::CreateReq, nullptr);
        ObjReqXact::set_factory(MessType::ActionReq, nullptr);
        fdn_cache_clear();
    }
    static Asn1Value oid_v(const Asn1Tag& tag, const char* dotted) {
        Asn1Value v;
        v.encode_oid(tag, Oid(dotted));
        return v;
    }
    // [2] { {system}, {listname "alarms"} }
    Asn1Value list_dn() const {
        Asn1Value ava, id, name, d;
        id.encode_oid(TAG_OID, Oid(kListName));
        name.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>("alarms"), 6);
        ava.start_construct(TAG_SEQ, 0);
        ava.add_component(id);
        ava.add_component(name);
        d.start_construct(TAG_CONT(2), 0);
        d.add_component(OamTree::rdn({g_tree->system_ava}));
        d.add_component(OamTree::rdn({ava}));
        return d;
    }
    // The replies the engine sent for one request, described.
    std::string run(Message* m) {
        sap.clear();
        OamAp::receive_req(m, sap);
        drain();
        return sap.joined();
    }

    ACE permit{ace_policy::fixed(ACE_PERMIT)};
    RecordingSap sap;
};

// The first request of an action cannot go out (no connection for the server's own
// requests, a send refused, a connection whose peer has gone): the manager gets one
// processing failure, message 411 is printed once, and nothing of the action is left
// waiting. A connection that takes the request leaves the action waiting for its reply.
TEST_F(AlarmService, AFirstRequestThatCannotBeSentFailsTheActionOnce) {
    auto* c = static_cast<CreateReq*>(Message::new_message(MessType::CreateReq));
    c->id = 31;
    c->mode = CONFIRMED;
    c->oc = oid_v(TAG_CONT(0), kClass);
    c->oi = list_dn();
    {
        // [7] { {[0] vxAlarmLogList, {}} }
        Asn1Value logs, a;
        logs.start_construct(TAG_SET, 0);
        a.start_construct(TAG_SEQ, 0);
        a.add_component(oid_v(TAG_CONT(0), kLogList));
        a.add_component(logs);
        c->attr_list.start_construct(TAG_CONT(7), 0);
        c->attr_list.add_component(a);
    }
    ASSERT_EQ(run(c), std::to_string(static_cast<int>(MessType::CreateRes)) + "#31");

    Asn1Value get_info, clear_info, three, op;
    get_info.encode_unsigned(TAG_INT, 3);
    three.encode_unsigned(TAG_INT, 3);
    op.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>("operator"), 8);
    clear_info.start_construct(TAG_SEQ, 0);
    clear_info.add_component(three);
    clear_info.add_component(op);
    const std::string failure = std::to_string(static_cast<int>(MessType::ProcessFailure)) + "#32";
    struct Case {
        const char* what;
        const char* action;
        const Asn1Value& info;
        int connection;  // 0: none, else the mode of the server's access point
        bool sent;  // the first request of the server's own went out
    } cases[] = {
        {"get, no connection", kGetAlarms, get_info, 0, false},
        {"get, send refused", kGetAlarms, get_info, 1 + RecordingSap::REFUSE, false},
        {"get, peer gone", kGetAlarms, get_info, 1 + RecordingSap::GONE, false},
        {"clear, peer gone", kClearAlarms, clear_info, 1 + RecordingSap::GONE, false},
        {"get, request taken", kGetAlarms, get_info, 1 + RecordingSap::TAKE, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RecordingSap server;
        if (k.connection) server.mode = static_cast<RecordingSap::Mode>(k.connection - 1);
        raw_sap = k.connection ? &server : nullptr;
        const size_t pending = alarmsvc_pending();
        auto* a = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
        a->id = 32;
        a->mode = CONFIRMED;
        a->oc = oid_v(TAG_CONT(0), kClass);
        a->oi = list_dn();
        a->action_type = oid_v(TAG_CONT(2), k.action);
        a->action_info = k.info;
        ::testing::internal::CaptureStderr();
        std::string replies = run(a);
        std::string err = ::testing::internal::GetCapturedStderr();
        raw_sap = nullptr;
        const std::string action_req = std::to_string(static_cast<int>(MessType::ActionReq)) + "#";
        EXPECT_EQ(server.sent.size(), k.sent ? 1u : 0u);
        if (k.sent && !server.sent.empty()) {
            EXPECT_EQ(server.sent[0].rfind(action_req, 0), 0u);
        }
        size_t first = err.find(k411);
        if (k.sent) {
            EXPECT_EQ(replies, "");  // waiting for the topology service
            EXPECT_EQ(first, std::string::npos) << err;
            EXPECT_EQ(alarmsvc_pending(), pending + 1);
        } else {
            EXPECT_EQ(replies, failure);
            EXPECT_NE(first, std::string::npos) << err;
            EXPECT_EQ(err.find(k411, first + 1), std::string::npos) << err;
            EXPECT_EQ(alarmsvc_pending(), pending);
        }
    }
}

}  // namespace
