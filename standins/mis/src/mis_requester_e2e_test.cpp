// Requests the stand-in relays name who asked: a request an application sends to the
// engine host through the stand-in arrives there with the association's login user and
// application type in its access-control field, whatever the application put there.
// The engine host records every APDU its CMIS port receives; the test decodes them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ace/ACE.h"
#include "mis_access.h"
#include "mis_store.h"
#include "mis_test_support.h"
#include "pmi/Cmip.h"

using namespace mistest;
using mis::oid_value;
using mis::rdn;
using mis::text_value;

namespace {

Asn1Value unhex(const std::string& h) {
    std::vector<unsigned char> b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return Asn1Value(DataUnit(b.size(), b.data()).copy());
}

TEST(StandinRequester, RelayedRequestsCarryTheAssociationsUserAndApplication) {
    Fixture fx;
    Child login;
    ASSERT_TRUE(login.start({bin("vx_login")},
                            {"VX_LOGIN_SERVER_PORT=0", "VX_LOGIN_STANDALONE=TRUE", "VX_LOGIN_PASSWORD_FILE=" + fx.passwords},
                            "vx_login: listening on port", fx.dir.path + "/login.err"));
    long login_port = login.number_after("vx_login: listening on port ");
    ASSERT_NE(login_port, 0);
    const std::string rec = fx.dir.path + "/host.rec";
    Child engine;
    ASSERT_TRUE(engine.start({bin("vx_engine_host"), "-data", fx.dir.path + "/DBM", "-record", rec},
                             {"VX_MPA_LISTEN_ADDRESS=127.0.0.1", "VX_ACE_PERMIT_ALL=TRUE",
                              "VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS, "VX_RUNTIME=" + fx.dir.path},
                             "PORT ", fx.dir.path + "/engine.err"));
    long engine_port = engine.number_after("PORT ");
    ASSERT_NE(engine_port, 0);
    Client::sap();
    Child standin;
    ASSERT_TRUE(standin.start({bin("vx_mis_standin")},
                              {"VX_MIS_PORT=0", "VX_MIS_LABELS=compiled", "VX_MIS_DEBUG_PORT=0", "system=hostA",
                               "VX_MDR_HOST=hostA", "VX_MDR_PORT=5599", "VX_RUNTIME=" + fx.dir.path,
                               "VX_MIS_DATA_FILE=" + fx.dir.path + "/objects.ber",
                               "VX_LOGIN_SERVER_PORT=" + std::to_string(login_port), "VX_MIS_LOGIN_TIMEOUT=1",
                               "VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS, "VX_MIS_ZUZ_HOST=127.0.0.1",
                               "VX_ZUZ_DEFAULT_PORT=" + std::to_string(engine_port),
                               "VX_MIS_ROUTES=/2.9.3.2.7.4=\"sys\" -> zuz"},
                              "vx_mis ready", fx.dir.path + "/standin.err"));
    auto port = static_cast<unsigned short>(standin.number_after("vx_mis port "));
    Client c;
    ASSERT_EQ(c.open(port, "alice", fx.cookie("alice"), "vx_datad").rfind("accept ", 0), 0u);

    // A get of the engine host's system with an access-control value of the
    // application's own.
    auto* g = request<GetReq>(MessType::GetReq, oid_value(TAG_CONT(0), mis::kActualClass),
                              dn(TAG_CONT(2), {rdn(mis::kSystemIdAttr, text_value("sys"))}));
    static const unsigned char forged[] = "bob";
    g->access.encode_octets(TAG_OCTSTR, forged, 3);
    long id = c.send(g);
    Message::delete_message(g);
    ASSERT_TRUE(c.wait_reply(id));

    // What the engine host received.
    std::ifstream in(rec);
    int gets = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("IN ", 0) != 0) continue;
        Message* m = nullptr;
        Asn1Value reject;
        Lookup lk;
        ASSERT_TRUE(CmipDecode(unhex(line.substr(3)), m, reject, lk, false)) << line;
        MessagePtr got(m);
        if (!got || got->type() != MessType::GetReq) continue;
        ++gets;
        std::string user, appl;
        EXPECT_TRUE(ace_requester_of(static_cast<GetReq&>(*got).access, user, appl));
        EXPECT_EQ(user, "alice");
        EXPECT_EQ(appl, "vx_datad");
    }
    EXPECT_EQ(gets, 1);
    c.release();
}

}  // namespace
