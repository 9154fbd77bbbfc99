// The requests this implementation puts on the wire against an outside codec: the event
// subscription's M-SET and the metaMgr actions (getOidName by label and by identifier,
// getAnyType, getAsn1Module, getObjectClass) are encoded as ROSE APDUs by the stack, and
// Erlang's ASN.1 compiler over the CMIP modules of the 1997 standard decodes each and
// re-encodes it (DER) to the same octets.
#include <gtest/gtest.h>

#include <fstream>

#include "erlang_test_support.h"
#include "hi_d3_fixture.h"
#include "hi_test_support.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Cmip.h"

using erltest::hex;
using erltest::TempDir;

namespace {

// A server that keeps every request and answers only the subscription.
struct Recorder {
    ApplMessageSAP server;
    std::vector<MessagePtr> got;
    static void take(void* self, void*) {
        auto* r = static_cast<Recorder*>(self);
        Message* m = nullptr;
        while (r->server.receive_request(m)) {
            r->got.emplace_back(m);
            if (m->type() != MessType::SetReq) continue;
            auto* res = new SetRes;
            res->id = m->id;
            res->oi = fdn2oi(DataUnit("/s=1/subsystemId=\"VX-MIS\"/vxApplicationID=0"));
            r->server.send(res);
        }
    }
};

TEST(RequestsOutside, ErlangDecodesTheSubscriptionAndTheMetaMgrActions) {
    VX_REQUIRE_ERLANG();
    Platform p = d3test::platform();
    Platform::set_default_platform(p);
    init_mirel3g_types(p);
    p.body()->default_timeout = 0.2;  // nothing answers the look-ups

    Recorder platform_side, lookup_side;
    auto* body = new D3PlatformData(DataUnit("outside"));
    Platform plat(body);
    body->default_timeout = 0.2;
    auto* client = new ApplMessageSAP;
    client->set_peer(&platform_side.server);
    platform_side.server.request_cb = Callback(&Recorder::take, &platform_side);
    body->attach_sap(client);
    ApplMessageSAP look;
    look.set_peer(&lookup_side.server);
    lookup_side.server.request_cb = Callback(&Recorder::take, &lookup_side);

    ASSERT_EQ(hitest::thrown([&] { body->request_events(); }), "");
    init_oidname(&look);  // as the association's set-up does first
    // The class description goes over the platform's association, the look-ups over theirs.
    HiClass cls;
    ASSERT_EQ(hitest::thrown([&] { cls = HiClass(DataUnit("globalForm:{1 3 6 1 4 1 32473 9 6}"), plat); }), "");
    auto* cb = dynamic_cast<D3HiClassData*>(cls.body());
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(hitest::thrown([&] { cb->oc(); }).substr(0, 9), "TimeoutX:");
    Oid oid;
    DataUnit name;
    hitest::thrown([&] { name_to_oid_hook(DataUnit("outsideLabel"), oid); });
    hitest::thrown([&] { oid_to_name_hook(Oid("1.3.6.1.4.1.32473.9.99"), name); });
    Asn1Value defining;
    defining.encode_oid(TAG_OID, Oid("1.3.6.1.4.1.32473.9.98"));
    hitest::thrown([&] { any_type_hook(DataUnit("attributeValue"), DataUnit("attributeId"), defining); });
    hitest::thrown([&] { module_lookup_hook(Oid(), DataUnit("Outside-Module")); });
    set_mysap();
    OidNameRegistry::register_n2o(d3test::n2o);
    OidNameRegistry::register_o2n(d3test::o2n);

    std::vector<Message*> requests;
    for (auto& m : platform_side.got) requests.push_back(m.get());
    for (auto& m : lookup_side.got) requests.push_back(m.get());
    ASSERT_EQ(requests.size(), 6u);
    // What each must decode into (Erlang's printing of the identifiers and names).
    const char* const expected[] = {
        "{1,3,6,1,4,1,32473,2,2,2,1,7,1}",  // the subscription names the application entry
        "{1,3,6,1,2,1,32473,0,2,1053}",     // getObjectClass
        "{1,3,6,1,2,1,32473,0,2,1052}",     // getOidName of a label
        "{1,3,6,1,2,1,32473,0,2,1052}",     // getOidName of an identifier
        "{1,3,6,1,2,1,32473,0,2,1055}",     // getAnyType
        "{1,3,6,1,2,1,32473,0,2,1054}",     // getAsn1Module
    };

    TempDir tmp("vx_hi_d3_req_erl_");
    ASSERT_FALSE(tmp.path.empty());
    erltest::copy_cmip_modules(tmp.path);
    std::ofstream(tmp.path / "rt.erl") << erltest::rose_driver(erltest::kRoseReencoded, erltest::kNoTerms);
    std::vector<std::string> sent;
    {
        std::ofstream in(tmp.path / "in.txt");
        for (Message* m : requests) {
            Asn1Value apdu;
            Message* complaint = nullptr;
            ASSERT_TRUE(CmipEncode(m->id, m, apdu, complaint)) << static_cast<int>(m->type());
            MessagePtr dropped(complaint);
            sent.push_back(hex(apdu));
            in << sent.back() << "\n";
        }
        std::ofstream(tmp.path / "terms.txt");
    }
    ASSERT_TRUE(erltest::run_erlang(tmp.path, {"-bber +der +maps cmip.set.asn"}, "rt"))
        << std::ifstream(tmp.path / "erlc.log").rdbuf();
    const erltest::DriverOutput out = erltest::read_driver_output(tmp.path);
    ASSERT_EQ(out.answers.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        const erltest::RoundTrip& r = out.answers[i];
        EXPECT_EQ(r.in_hex, sent[i]);
        EXPECT_EQ(r.re_hex, sent[i]) << r.term;
        EXPECT_NE(r.term.find(expected[i]), std::string::npos) << r.term;
    }
    body->delete_raw_sap();
    p.body()->default_timeout = 3600.0;
}

}  // namespace
