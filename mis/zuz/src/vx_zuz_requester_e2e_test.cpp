// Who a request comes from, over the platform's four servers (vx_mdr, the management
// information server stand-in, vx_login and vx_zuz as separate processes): five
// requesters (alice and root through the stand-in, plain associations to the server's
// CMIS port naming alice or no one, and one that offers a challenge it cannot follow
// with the relay's confirmation) send every
// operation at objects whose rules permit alice, permit anyone, or refuse. A request is
// answered as the rules say for the requester the server may believe (a user only through
// the stand-in), and a server started afterwards without access control shows that
// nothing refused was made, changed or deleted.
#include <gtest/gtest.h>
#include <sys/random.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ace/ACE.h"
#include "cmis_request_test_support.h"
#include "mis_test_support.h"
#include "zuz_world.h"

#ifndef VX_PIPELINE_ROUNDS
#define VX_PIPELINE_ROUNDS 10
#endif

namespace {

using mistest::Child;
using mistest::Client;
using zuztest::ZuzWorld;

const char* const kPersistentClass = "1.3.6.1.4.1.32473.2.2.2.1.3.9";
const char* const kPerfId = "1.3.6.1.4.1.32473.2.2.2.1.7.101";
const char* const kPerfSingle = "1.3.6.1.4.1.32473.2.2.2.1.7.102";
const char* const kPerfAction = "1.3.6.1.4.1.32473.2.2.2.1.9.1";
const char* const kSystemId = "2.9.3.2.7.4";

enum class Via { standin, plain, wrong_secret };
struct Requester {
    const char* what;
    Via via;
    const char* login;  // through the stand-in
    bool names_alice;   // the access-control field the application writes
    bool is_alice;      // who the server may believe asked
};
const Requester kRequesters[] = {
    {"alice through the stand-in", Via::standin, "alice", false, true},
    {"root through the stand-in (naming alice)", Via::standin, "root", true, false},
    {"a plain association naming alice", Via::plain, nullptr, true, false},
    {"a plain association naming no one", Via::plain, nullptr, false, false},
    {"a challenge without the confirmation naming alice", Via::wrong_secret, nullptr, true, false},
};

enum Rules { permit_alice, permit_anyone, refuse };
const char* const kRulesText[] = {"permit alice", "permit anyone", "refuse"};
bool permitted(const Requester& r, int rules) {
    return rules == permit_anyone || (rules == permit_alice && r.is_alice);
}

enum Op { get, set, create, del, action, cancel_get };
const char* const kOps[] = {"get", "set", "create", "delete", "action", "cancel-get"};

std::string object(size_t requester, int op, int rules) {
    return "r" + std::to_string(requester) + "-" + kOps[op] + "-" + std::to_string(rules);
}
Asn1Value name_of(const std::string& object) {
    return cmistest::dn({{kSystemId, "sys"}, {kPerfId, object}});
}
Asn1Value text(const std::string& s) {
    return cmistest::graphic(s);
}

ZuzWorld* world = nullptr;
Child* server = nullptr;

// The final reply to each of `ids` on `c`, within the bound; missing ones are absent.
std::map<long, const Message*> replies(Client& c, const std::vector<long>& ids,
                                       std::chrono::seconds bound = std::chrono::seconds(20)) {
    std::map<long, const Message*> got;
    const std::set<long> wanted(ids.begin(), ids.end());
    c.wait_for(
        [&](auto& ms) {
            for (auto& m : ms)
                if (!m->is_request() && !static_cast<const ResMess*>(m.get())->linked &&
                    wanted.count(m->id))
                    got[m->id] = m.get();
            return got.size() == wanted.size();
        },
        bound);
    return got;
}

MessType ask(Client& c, Message* m) {
    long id = c.send(m);
    Message::delete_message(m);
    auto r = replies(c, {id});
    return r.count(id) ? r[id]->type() : MessType::TimedOut;
}

Asn1Value cmip_ui() {
    Asn1Value ui;
    make_cmip_ui(ui, 0xE8);
    return ui;
}

// Starts the server, with access control from `rules` (empty: every request permitted).
bool start_server(const std::string& rules) {
    if (server) server->stop(SIGKILL);
    delete server;
    server = new Child;
    std::vector<std::string> env;
    if (!rules.empty()) env = {"VX_ACE_PERMIT_ALL=FALSE", "VX_ACE_RULES=" + rules};
    return world->start(*server, {}, zuztest::current_user(), env, "vx_zuz") &&
           world->ready(*server);
}

// Until the stand-in has seen the old server's association end, it answers what it
// relays with a processing failure: waits (bounded) until a get reaches the new server.
bool reaches_server(Client& c) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        MessType t = ask(c, cmistest::get_req(kPersistentClass, name_of("probe"), {kPerfSingle}));
        if (t != MessType::ProcessFailure && t != MessType::TimedOut) return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

class ZuzRequester : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        world = new ZuzWorld({"VX_MIS_ROUTES=/2.9.3.2.7.4=\"sys\" -> zuz"});
        if (!world->ok) return;
        std::filesystem::remove_all(world->runtime + "/data/DBM");
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
        delete world;
        world = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(world->ok) << world->why; }
};

TEST_F(ZuzRequester, EachRequesterIsAnsweredAsTheRulesSay) {
    // 1. Every object an operation needs (all but the creates), with access control off.
    ASSERT_TRUE(start_server("")) << world->errors();
    {
        Client setup;
        ASSERT_EQ(setup.open_with(world->zuz_port, cmip_ui()).rfind("accept", 0), 0u);
        std::vector<long> ids;
        for (size_t r = 0; r < std::size(kRequesters); ++r)
            for (int op : {get, set, del, action, cancel_get})
                for (int rules : {permit_alice, permit_anyone, refuse}) {
                    Message* c =
                        cmistest::create_req(kPersistentClass, name_of(object(r, op, rules)),
                                             {{kPerfSingle, text("before")}});
                    ids.push_back(setup.send(c));
                    Message::delete_message(c);
                }
        auto got = replies(setup, ids);
        for (long id : ids)
            ASSERT_TRUE(got.count(id) && got[id]->type() == MessType::CreateRes) << id;
        setup.release();
    }

    // 2. The rules: each object's own line, then everything else permitted.
    const std::string rules_path = world->fx.dir.path + "/rules";
    {
        std::ofstream rules(rules_path);
        for (size_t r = 0; r < std::size(kRequesters); ++r)
            for (int op = get; op <= cancel_get; ++op)
                for (int col : {permit_alice, permit_anyone, refuse}) {
                    std::string prefix =
                        std::string("/") + kSystemId + "=sys/" + kPerfId + "=" + object(r, op, col);
                    if (col == permit_alice) rules << "alice * * " << prefix << " 4\n";
                    rules << "* * * " << prefix << (col == permit_anyone ? " 4\n" : " 1\n");
                }
        rules << "* * * * 4\n";
    }
    ASSERT_TRUE(start_server(rules_path)) << world->errors();

    std::vector<std::unique_ptr<Client>> clients;
    for (const Requester& r : kRequesters) {
        auto c = std::make_unique<Client>();
        std::string opened;
        if (r.via == Via::standin) {
            opened = c->open(world->mis_port, r.login, world->fx.cookie(r.login), "vx_datad");
        } else {
            Asn1Value wrong;
            if (r.via == Via::wrong_secret) {
                unsigned char octets[32];
                ASSERT_EQ(getrandom(octets, sizeof octets, 0), static_cast<ssize_t>(sizeof octets));
                wrong.encode_bits(TAG_CONT(1), octets, 256);
            }
            opened = c->open_with(world->zuz_port, cmip_ui(), wrong);
        }
        ASSERT_EQ(opened.rfind("accept", 0), 0u) << r.what << ": " << opened;
        clients.push_back(std::move(c));
    }
    ASSERT_TRUE(reaches_server(*clients[0]));

    // 3. The table: every request of a requester leaves at once; each is answered.
    const Asn1Value alice = ace_requester_value("alice", "vx_datad");
    for (size_t r = 0; r < std::size(kRequesters); ++r) {
        const Requester& who = kRequesters[r];
        Client& c = *clients[r];
        struct Sent {
            int op, rules;
            long id;
            long get_id;  // cancel-get: the get it cancels
        };
        std::vector<Sent> sent;
        std::vector<long> ids;
        for (int op = get; op <= cancel_get; ++op)
            for (int rules : {permit_alice, permit_anyone, refuse}) {
                const Asn1Value oi = name_of(object(r, op, rules));
                Message* m = nullptr;
                switch (op) {
                    case get:
                    case cancel_get:
                        m = cmistest::get_req(kPersistentClass, oi, {kPerfSingle});
                        break;
                    case set:
                        m = cmistest::set_req(kPersistentClass, oi, {{kPerfSingle, text("after")}});
                        break;
                    case create:
                        m = cmistest::create_req(kPersistentClass, oi,
                                                 {{kPerfSingle, text("made")}});
                        break;
                    case del:
                        m = cmistest::delete_req(kPersistentClass, oi);
                        break;
                    case action:
                        m = cmistest::action_req(kPersistentClass, oi, kPerfAction, text("act"));
                        break;
                }
                if (who.names_alice) {
                    if (m->type() == MessType::CreateReq)
                        static_cast<CreateReq*>(m)->access = alice;
                    else
                        static_cast<ScopedReqMess*>(m)->access = alice;
                }
                Sent s{op, rules, c.send(m), -1};
                Message::delete_message(m);
                ids.push_back(s.id);
                if (op == cancel_get) {
                    auto* cg =
                        static_cast<CancelGetReq*>(Message::new_message(MessType::CancelGetReq));
                    cg->mode = CONFIRMED;
                    cg->get_id = static_cast<int32_t>(s.id);
                    s.get_id = s.id;
                    s.id = c.send(cg);
                    Message::delete_message(cg);
                    ids.push_back(s.id);
                }
                sent.push_back(s);
            }
        auto got = replies(c, ids);
        for (const Sent& s : sent) {
            SCOPED_TRACE(std::string(who.what) + ", " + kOps[s.op] + ", " + kRulesText[s.rules]);
            const bool yes = permitted(who, s.rules);
            ASSERT_TRUE(got.count(s.id)) << "no answer";
            MessType t = got[s.id]->type();
            switch (s.op) {
                case get:
                    EXPECT_EQ(t, yes ? MessType::GetRes : MessType::AccessDenied);
                    break;
                case set:
                    EXPECT_EQ(t, yes ? MessType::SetRes : MessType::AccessDenied);
                    break;
                case create:
                    EXPECT_EQ(t, yes ? MessType::CreateRes : MessType::AccessDenied);
                    break;
                case del:
                    EXPECT_EQ(t, yes ? MessType::DeleteRes : MessType::AccessDenied);
                    break;
                case action:
                    EXPECT_EQ(t, yes ? MessType::ActionRes : MessType::AccessDenied);
                    break;
                case cancel_get: {
                    // The cancel-get of one's own get is answered, and the get either as
                    // the rules say or as cancelled (never with a value it was refused).
                    ASSERT_TRUE(got.count(s.get_id)) << "no answer to the get";
                    MessType g = got[s.get_id]->type();
                    EXPECT_TRUE(g == (yes ? MessType::GetRes : MessType::AccessDenied) ||
                                g == MessType::OpCancelled)
                        << static_cast<int>(g);
                    EXPECT_TRUE(t == MessType::CancelGetRes || t == MessType::NoSuchMessageId)
                        << static_cast<int>(t);
                    break;
                }
            }
        }
    }
    for (auto& c : clients) c->release();

    // 4. What stands afterwards, read by a server with access control off.
    ASSERT_TRUE(start_server("")) << world->errors();
    Client reader;
    ASSERT_EQ(reader.open_with(world->zuz_port, cmip_ui()).rfind("accept", 0), 0u);
    for (size_t r = 0; r < std::size(kRequesters); ++r)
        for (int op : {set, create, del})
            for (int rules : {permit_alice, permit_anyone, refuse}) {
                SCOPED_TRACE(std::string(kRequesters[r].what) + ", " + kOps[op] + ", " +
                             kRulesText[rules]);
                const bool yes = permitted(kRequesters[r], rules);
                Message* g = cmistest::get_req(kPersistentClass, name_of(object(r, op, rules)),
                                               {kPerfSingle});
                long id = reader.send(g);
                Message::delete_message(g);
                auto got = replies(reader, {id});
                ASSERT_TRUE(got.count(id));
                const Message* m = got[id];
                if (op == create || op == del) {
                    bool there = m->type() == MessType::GetRes;
                    EXPECT_EQ(there, op == create ? yes : !yes) << static_cast<int>(m->type());
                } else {
                    ASSERT_EQ(m->type(), MessType::GetRes);
                    const Asn1Value& list = static_cast<const GetRes*>(m)->attr_list;
                    std::string want = stacktest::bytes_of(text(yes ? "after" : "before"));
                    EXPECT_NE(stacktest::bytes_of(list).find(want), std::string::npos);
                }
            }
    reader.release();

    // The server named the associations that did not prove themselves (at most a line a
    // second), never the secret; the stand-in's relay proved itself.
    const std::string said = world->errors();
    EXPECT_NE(said.find("is without the relay secret"), std::string::npos) << said;
    const std::string standin = zuztest::slurp(world->fx.dir.path + "/standin.err");
    EXPECT_EQ(standin.find("prove"), std::string::npos) << standin;
    std::string secret = zuztest::slurp(world->runtime + "/data/vx_mis_relay.secret");
    ASSERT_GT(secret.size(), 82u);
    EXPECT_EQ(said.find(secret.substr(18, 64)), std::string::npos);
}

// Requests pipelined through the stand-in over distinct objects: every one of 64
// outstanding requests gets its own reply, round after round.
TEST_F(ZuzRequester, PipelinedRequestsThroughTheStandInAreEachAnswered) {
    ASSERT_TRUE(start_server("")) << world->errors();
    constexpr int kObjects = 64;
    auto object_name = [](int i) { return "pipe-" + std::to_string(i); };
    Client c;
    ASSERT_EQ(
        c.open(world->mis_port, "alice", world->fx.cookie("alice"), "vx_datad").rfind("accept ", 0),
        0u);
    ASSERT_TRUE(reaches_server(c));
    std::vector<long> ids;
    for (int i = 0; i < kObjects; ++i) {
        Message* m = cmistest::create_req(kPersistentClass, name_of(object_name(i)),
                                          {{kPerfSingle, text(object_name(i))}});
        ids.push_back(c.send(m));
        Message::delete_message(m);
    }
    auto made = replies(c, ids);
    for (long id : ids)
        ASSERT_TRUE(made.count(id) && made[id]->type() == MessType::CreateRes) << id;
    for (int round = 0; round < VX_PIPELINE_ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round == 0) {
            // The first round reads the objects from the page files again.
            ASSERT_TRUE(start_server("")) << world->errors();
            ASSERT_TRUE(reaches_server(c));
        }
        std::map<long, int> object_of;
        ids.clear();
        for (int i = 0; i < kObjects; ++i) {
            Message* m =
                cmistest::get_req(kPersistentClass, name_of(object_name(i)), {kPerfSingle});
            long id = c.send(m);
            Message::delete_message(m);
            object_of[id] = i;
            ids.push_back(id);
        }
        auto got = replies(c, ids, std::chrono::seconds(10));
        ASSERT_EQ(got.size(), ids.size())
            << "requests without an answer" << world->errors()
            << zuztest::slurp(world->fx.dir.path + "/standin.err").substr(0, 3000);
        for (const auto& [id, i] : object_of) {
            const Message* m = got[id];
            ASSERT_EQ(m->type(), MessType::GetRes) << object_name(i);
            EXPECT_NE(stacktest::bytes_of(static_cast<const GetRes*>(m)->attr_list)
                          .find(stacktest::bytes_of(text(object_name(i)))),
                      std::string::npos)
                << "the reply of another object";
        }
    }
    c.release();
}

// The same through an application of the thread-safe object API: 64 images booted at once,
// each booted again as soon as its reply came, 1280 boots in a run, each in a process of
// its own. Its association once took one invoke identifier for two requests sent from
// two threads: the second reply matched nothing, was dropped, and the boot waited for
// ever (about one run in three).
TEST_F(ZuzRequester, PipelinedRequestsOfTheThreadSafeApiAreEachAnswered) {
    ASSERT_TRUE(start_server("")) << world->errors();
    constexpr int kObjects = 64;
    {
        Client c;
        ASSERT_EQ(c.open(world->mis_port, "alice", world->fx.cookie("alice"), "vx_datad")
                      .rfind("accept ", 0),
                  0u);
        ASSERT_TRUE(reaches_server(c));
        std::vector<long> ids;
        for (int i = 0; i < kObjects; ++i) {
            const std::string n = "api-" + std::to_string(i);
            Message* m =
                cmistest::create_req(kPersistentClass, name_of(n), {{kPerfSingle, text(n)}});
            ids.push_back(c.send(m));
            Message::delete_message(m);
        }
        auto made = replies(c, ids);
        for (long id : ids)
            ASSERT_TRUE(made.count(id) && made[id]->type() == MessType::CreateRes) << id;
        c.release();
    }
    const std::vector<std::string> env = {
        "VX_ACCESS_USER=alice",
        "VX_ACCESS_EUSER=alice",
        "VX_ACCESS_HOST=" + world->local_host,
        "VX_ACCESS_COOKIE=" + world->fx.cookie("alice"),
        "VX_LOGIN_SERVER_PORT=" + std::to_string(world->login_port),
        "VX_MIS_PORT=" + std::to_string(world->mis_port),
        "VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS};
    const std::string images = "/systemId=name:\"sys\"/vxPerfID=\"api-%\"";
    for (int run = 0; run < VX_PIPELINE_ROUNDS; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Child app;
        ASSERT_TRUE(app.start({mistest::bin("vx_hi_test_app"), "vx_datad"}, env, "",
                              world->fx.dir.path + "/app.err"));
        std::string line;
        ASSERT_TRUE(app.next_line(line, std::chrono::seconds(30)));
        ASSERT_EQ(line.rfind("CONNECTED", 0), 0u)
            << line << zuztest::slurp(world->fx.dir.path + "/app.err");
        std::string got = mistest::ask_app(app, "loop " + images + " vxPerfSingleAttribute 1280 64",
                                           std::chrono::seconds(20));
        ASSERT_EQ(got.rfind("LOOP 1280 ", 0), 0u)
            << "no answer to every boot: " << got << "\nthe application's error output:\n"
            << zuztest::slurp(world->fx.dir.path + "/app.err");
        // Each image holds its own object's value.
        for (int i : {0, 31, 63}) {
            std::string n = "api-" + std::to_string(i);
            got = mistest::ask_app(
                app, "boot /systemId=name:\"sys\"/vxPerfID=\"" + n + "\" vxPerfSingleAttribute");
            EXPECT_EQ(got, "BOOT UP vxPerfSingleAttribute=" + n);
        }
        app.stop(SIGTERM);
    }
}

}  // namespace
