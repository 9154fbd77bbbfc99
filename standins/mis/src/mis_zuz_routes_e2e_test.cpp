// What the stand-in sends to the ZUZ server's port: the names and create requests routed
// there, those it keeps or refuses, and the relay, which is made on the first routed
// request and never for an event report, whatever the event's object; a request that
// comes while the relay's next opening attempt is held waits for that attempt.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "mis_test_support.h"

using namespace mistest;
using mis::ber;
using mis::int_value;
using mis::oid_value;
using mis::rdn;
using mis::text_value;

namespace {

// One stand-in whose ZUZ port refuses: a request routed there is answered with the
// relay's opening failure (1001), one routed nowhere with noSuchObjectInstance.
class ZuzRoutes : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        fx = new Fixture;
        zuz = new stacktest::RefusingPort;
        login = new Child;
        ASSERT_TRUE(login->start({bin("vx_login")},
                                 {"VX_LOGIN_SERVER_PORT=0", "VX_LOGIN_STANDALONE=TRUE",
                                  "VX_LOGIN_PASSWORD_FILE=" + fx->passwords},
                                 "vx_login: listening on port", fx->dir.path + "/login.err"));
        long login_port = login->number_after("vx_login: listening on port ");
        standin = new Child;
        ASSERT_TRUE(standin->start(
            {bin("vx_mis_standin")},
            {"VX_MIS_PORT=0", "VX_MIS_LABELS=compiled", "VX_MIS_DEBUG_PORT=0", "system=hostA",
             "VX_MDR_HOST=hostA", "VX_MDR_PORT=5599", "VX_RUNTIME=" + fx->dir.path,
             "VX_MIS_DATA_FILE=" + fx->objects, "VX_LOGIN_SERVER_PORT=" + std::to_string(login_port),
             "VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS, "VX_MIS_ZUZ_HOST=127.0.0.1",
             "VX_ZUZ_DEFAULT_PORT=" + std::to_string(zuz->port())},
            "vx_mis ready", fx->dir.path + "/standin.err"));
        port = static_cast<unsigned short>(standin->number_after("vx_mis port "));
        dport = static_cast<unsigned short>(standin->number_after("vx_mis debug port "));
        Client::sap();
    }
    static void TearDownTestSuite() {
        delete standin;
        delete login;
        delete zuz;
        delete fx;
    }
    static std::string relays() {
        std::string all = debug_command(dport, "mis routes"), out;
        for (size_t at = all.find("relay "); at != std::string::npos; at = all.find("relay ", at + 1))
            out += all.substr(at, all.find('\n', at) - at) + "\n";
        return out;
    }

    static Fixture* fx;
    static stacktest::RefusingPort* zuz;
    static Child* login;
    static Child* standin;
    static unsigned short port, dport;
};

Fixture* ZuzRoutes::fx = nullptr;
stacktest::RefusingPort* ZuzRoutes::zuz = nullptr;
Child* ZuzRoutes::login = nullptr;
Child* ZuzRoutes::standin = nullptr;
unsigned short ZuzRoutes::port = 0;
unsigned short ZuzRoutes::dport = 0;

const char* const kEfdClass = "2.9.3.2.3.4";
const char* const kQueuedCount = "1.3.6.1.4.1.32473.2.2.2.1.9.11";

Asn1Value sys() {
    return rdn(mis::kSystemIdAttr, text_value("hostA"));
}
Asn1Value app_db() {
    return rdn(mis::kApplicationTypeAttr, text_value("ZevodOdediv"));
}
Asn1Value domain() {
    return rdn(mis::kDomainIdAttr, text_value("east"));
}
Asn1Value zuz_subsystem() {
    return rdn(mis::kSubsystemIdAttr, text_value("VX-ZUZ"));
}

// "1001" for the relay's opening failure, "own" for a reply of the stand-in's own, "15"
// for noSuchObjectInstance, else the reply's type.
std::string outcome(Client& c, long id) {
    Message* m = c.wait_reply(id);
    if (!m) return "no reply";
    if (m->type() == MessType::NoSuchOI) return "15";
    if (m->type() == MessType::ProcessFailure) {
        Asn1Value info = static_cast<ProcessFailure&>(*m).spec_err_info, oid, code;
        long n = -1;
        if (info.first_component(oid) && info.next_component(oid, code)) code.decode_int(n);
        return std::to_string(n);
    }
    if (m->type() == MessType::ActionRes) return "own";
    return "type " + std::to_string(static_cast<int>(m->type()));
}

TEST_F(ZuzRoutes, RoutedRequestsOpenTheRelayEventReportsNever) {
    Client sender, listener;
    for (Client* c : {&sender, &listener})
        ASSERT_EQ(c->open(port, "alice", fx->cookie("alice"), "vx_datad").rfind("accept ", 0), 0u);
    auto* unlock = request<SetReq>(MessType::SetReq, oid_value(TAG_CONT(0), mis::kActualClass),
                                   dn(TAG_CONT(4), {rdn(mis::kSubsystemIdAttr, text_value("VX-MIS")),
                                                    rdn(mis::kApplicationIdAttr, int_value(listener.tag))}));
    Asn1Value item;
    item.start_construct(TAG_SEQ, 0);
    item.add_component(oid_value(TAG_CONT(0), mis::kAdministrativeStateAttr));
    item.add_component(mis::enum_value(1));
    unlock->mod_list = dn(TAG_CONT(12), {item});
    long uid = listener.send(unlock);
    Message::delete_message(unlock);
    ASSERT_TRUE(listener.wait_for([&](auto& ms) {
        for (auto& m : ms)
            if (m->id == uid && m->type() == MessType::SetRes) return true;
        return false;
    }));

    // Event reports about objects the ZUZ server holds are distributed, not relayed.
    for (const Asn1Value& oi : {dn(TAG_CONT(4), {app_db()}), dn(TAG_CONT(2), {domain()}),
                                dn(TAG_CONT(2), {sys(), zuz_subsystem()})}) {
        auto* e = request<EventReq>(MessType::EventReq, oid_value(TAG_CONT(0), kEfdClass), oi);
        e->mode = UNCONFIRMED;
        e->event_type = oid_value(TAG_CONT(6), "2.9.3.2.10.1");
        sender.send(e);
        Message::delete_message(e);
    }
    ASSERT_TRUE(listener.wait_for([&](auto&) { return listener.count(MessType::EventReq) >= 3; }));
    EXPECT_EQ(relays(), "") << "no relay for event reports";

    struct Case {
        const char* what;
        MessType type;
        Asn1Value oi, superior;
        const char* cls;
        const char* want;
    } cases[] = {
        {"application database, local name", MessType::GetReq, dn(TAG_CONT(4), {app_db()}), {}, kEfdClass, "1001"},
        {"below an application database, full name", MessType::GetReq,
         dn(TAG_CONT(2), {sys(), app_db(), rdn("1.3.6.1.4.1.32473.99.7.1", text_value("nc"))}), {}, kEfdClass,
         "1001"},
        {"domain under the root", MessType::GetReq, dn(TAG_CONT(2), {domain()}), {}, kEfdClass, "1001"},
        {"domain under the system: nobody's", MessType::GetReq, dn(TAG_CONT(4), {domain()}), {}, kEfdClass, "15"},
        {"application type under the root: nobody's", MessType::GetReq, dn(TAG_CONT(2), {app_db()}), {}, kEfdClass,
         "15"},
        {"create within the ZUZ subsystem", MessType::CreateReq, {}, dn(TAG_CONT(4), {zuz_subsystem()}), kEfdClass,
         "1001"},
        {"create of a class the stand-in does not hold", MessType::CreateReq, {}, {}, kEfdClass, "1001"},
        {"queued count, whatever the object", MessType::ActionReq, dn(TAG_CONT(4), {zuz_subsystem()}), {},
         mis::kActualClass, "own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjReqMess* m;
        if (c.type == MessType::GetReq) {
            m = request<GetReq>(c.type, oid_value(TAG_CONT(0), c.cls), c.oi);
        } else if (c.type == MessType::CreateReq) {
            auto* cr = request<CreateReq>(c.type, oid_value(TAG_CONT(0), c.cls), c.oi);
            cr->superior_oi = c.superior;
            m = cr;
        } else {
            auto* a = request<ActionReq>(c.type, oid_value(TAG_CONT(0), c.cls), c.oi);
            a->action_type = oid_value(TAG_CONT(2), kQueuedCount);
            m = a;
        }
        long id = sender.send(m);
        Message::delete_message(m);
        EXPECT_EQ(outcome(sender, id), c.want);
    }
    // One relay, to the ZUZ port, made by the first routed request.
    std::string r = relays();
    EXPECT_EQ(r.rfind("relay zuz 127.0.0.1:" + std::to_string(zuz->port()) + " ", 0), 0u) << r;
    EXPECT_EQ(std::count(r.begin(), r.end(), '\n'), 1) << r;
    for (Client* c : {&sender, &listener}) c->release();
}

// A port that takes each connection and closes it at once, counting them: every opening
// attempt of a relay to it fails, and is seen.
class ClosingPort {
  public:
    ClosingPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || listen(fd_, 16) != 0)
            return;
        port_ = ntohs(a.sin_port);
        taker_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) != 1) continue;
                int c = accept(fd_, nullptr, nullptr);
                if (c < 0) continue;
                ++accepted;
                close(c);
            }
        });
    }
    ~ClosingPort() {
        stop_ = true;
        if (taker_.joinable()) taker_.join();
        if (fd_ >= 0) close(fd_);
    }
    unsigned short port() const { return port_; }
    std::atomic<int> accepted{0};

  private:
    int fd_;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread taker_;
};

// Two requests for the ZUZ server one after the other while it cannot be reached: each
// gets the opening failure only after an opening attempt of its own; the second, sent
// right after the first was answered, when the relay holds back its next attempt for a
// second, waits for that attempt instead of failing at once (as a request did right after
// the server was started again).
TEST(ZuzRelayOpening, ARequestWaitsForTheNextAttemptRatherThanFailingWithoutOne) {
    Fixture fx;
    ClosingPort zuz;
    ASSERT_NE(zuz.port(), 0);
    Child login;
    long login_port = fx.start_login(login);
    ASSERT_NE(login_port, 0);
    Child standin;
    ASSERT_TRUE(standin.start(
        {bin("vx_mis_standin")},
        fx.standin_env(login_port, {"VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS, "VX_MIS_ZUZ_HOST=127.0.0.1",
                                    "VX_ZUZ_DEFAULT_PORT=" + std::to_string(zuz.port())}),
        "vx_mis ready", fx.dir.path + "/standin.err"));
    auto port = static_cast<unsigned short>(standin.number_after("vx_mis port "));
    auto dport = static_cast<unsigned short>(standin.number_after("vx_mis debug port "));
    Client app;
    ASSERT_EQ(app.open(port, "alice", fx.cookie("alice"), "vx_datad").rfind("accept ", 0), 0u);
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        auto* g = request<GetReq>(MessType::GetReq, oid_value(TAG_CONT(0), kEfdClass), dn(TAG_CONT(4), {app_db()}));
        long id = app.send(g);
        Message::delete_message(g);
        EXPECT_EQ(outcome(app, id), "1001");
        EXPECT_EQ(zuz.accepted.load(), i) << "an opening attempt for each request";
        // The failed association is gone before the next request (one sent while it still
        // went would share its attempt).
        ASSERT_TRUE(holds_within(
            [&] { return debug_command(dport, "mis routes").find(" down in-flight") != std::string::npos; },
            std::chrono::seconds(30), std::chrono::milliseconds(10)))
            << debug_command(dport, "mis routes");
    }
    app.release();
}

}  // namespace
