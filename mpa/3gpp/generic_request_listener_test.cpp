// The adapter's CMIS port: ports out of range are refused before anything opens, and a
// request from a peer association reaches the receive callback once, with the listener
// and its SAP, and the callback's reply goes back on that association.
#include "GenericRequestListener.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Mpa.h"
#include "pmi/Scheduler.h"
#include "mpa_test_support.h"
#include "vx_test_port.h"

using namespace mpatest;

namespace {

struct Seen {
    int calls = 0;
    void* listener = nullptr;
    void* sap = nullptr;
    std::string marker;
};
Seen seen;

// Answers every request it takes with an empty reply of the matching kind, as the test
// adapter does.
void answer(void* listener, void* sap) {
    ++seen.calls;
    seen.listener = listener;
    seen.sap = sap;
    auto* s = static_cast<MessageSAP*>(sap);
    Message* m = nullptr;
    while (s->receive_request(m)) {
        seen.marker = marker_of(static_cast<ObjReqMess*>(m)->oi);
        Message* r = reply_to(m, MessType::GetRes);
        Message::delete_message(m);
        s->send(r);
    }
}

TEST(GenericRequestListener, PortsOutsideOneTo65535AreRefusedBeforeAnythingOpens) {
    for (unsigned long port : {0UL, 65536UL, 70000UL, 4294967296UL}) {
        std::string why;
        try {
            GenericRequestListener l(port, &answer, &GenericRequestListener::null_cb);
        } catch (InvalidX* e) {
            why = e->reason();
            delete e;
        }
        EXPECT_NE(why.find("outside 1..65535"), std::string::npos) << port;
        EXPECT_EQ(mpa_listen_port(), 0) << port;
    }
}

TEST(GenericRequestListener, ARequestReachesTheReceiveCallbackAndItsReplyGoesBack) {
    // As in an adapter whose platform is connected: the dispatch loop runs.
    vx_mis_state = 1;
    const unsigned short port = vxtest::free_port();
    ASSERT_NE(port, 0);
    auto* l = new GenericRequestListener(port, &answer, &GenericRequestListener::null_cb);
    EXPECT_EQ(mpa_listen_port(), port);
    ASSERT_NE(l->get_sap(), nullptr);

    RawSap peer_sap(DataUnit("x3gpp-peer"));
    std::unique_ptr<RawUser> u = associate_cmip(peer_sap, port);
    ASSERT_TRUE(u);
    ASSERT_TRUE(u->send(request(MessType::GetReq, "managed-1"), 7));
    ASSERT_TRUE(dispatch_until([&] { return !u->received.empty(); }));
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.listener, l);
    EXPECT_EQ(seen.sap, l->get_sap());
    EXPECT_EQ(seen.marker, "managed-1");
    ASSERT_EQ(u->received.size(), 1u);
    EXPECT_EQ(u->received[0]->type(), MessType::GetRes);
    // The listener lives as long as the adapter: its SAP is never freed.
}

}  // namespace
