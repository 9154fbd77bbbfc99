// Who a request comes from, over the platform's four servers (vx_mdr, the management
// information server stand-in, vx_login and vx_zuz as separate processes): five
// requesters (alice and root through the stand-in, plain associations to the server's
// CMIS port naming alice or no one, and one that offers a challenge it cannot follow
// with the relay's confirmation) send every
// operation at objects whose rules permit alice, permit anyone, or refuse. A request is
// answered as the rules say for the requester the server may believe (a user only through
// the stand-in), and a server started afterwards without access control shows that
// nothing refused was made, changed or deleted.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ace/ACE.h"
#include "ace/RelaySecret.h"
#include "erlang_test_support.h"
#include "cmis_request_test_support.h"
#include "mis_test_support.h"
#include "vx_test_account.h"
#include "wire_test_support.h"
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

// A rules file in which only alice may create the `objects` (anyone else is refused) and
// everything else is open to all.
void write_alice_only_rules(const std::string& path, const std::vector<std::string>& objects) {
    std::ofstream rules(path);
    for (const std::string& o : objects) {
        std::string prefix = std::string("/") + kSystemId + "=sys/" + kPerfId + "=" + o;
        rules << "alice * * " << prefix << " 4\n* * * " << prefix << " 1\n";
    }
    rules << "* * * * 4\n";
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

// Another local user (uid 65534) opens associations to the stand-in naming a user with
// wrong cookies, more than enough to pace it: the user's own association with the right
// cookie is accepted at once, for alice as for root (the account the object server logs
// in as). The stand-in counts the failures per user and application's sender (it asks the
// login daemon for every application from one reserved port), logs once, naming the user
// and the sender, that the sender's checks of that user are made one a second, and checks
// each of its further attempts at its turn.
TEST_F(ZuzRequester, AnotherUsersWrongCookiesLockNoOneOut) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to open the wrong associations as uid 65534";
    // The guesser runs where uid 65534 reaches it and the libraries it loads (a checkout
    // below a folder of mode 0700 is out of its reach).
    vxtest::OtherAccount nobody(65534, 65534);
    const std::string guesser_program = nobody.program(mistest::bin("vx_mis_test_client"));
    if (!vxtest::account_ready(nobody, "the guesser under uid 65534")) return;
    const std::string err = world->fx.dir.path + "/guesser.err";
    for (const char* user : {"alice", "root"}) {
        SCOPED_TRACE(user);
        for (int i = 0; i < 12; ++i) {
            Child guesser;
            std::string wrong = "abAAAAAAAAAA" + std::string(1, static_cast<char>('a' + i));
            ASSERT_TRUE(guesser.start({guesser_program, std::to_string(world->mis_port), "vx_datad", "nobody"},
                                      {"VX_ACCESS_USER=nobody", std::string("VX_ACCESS_EUSER=") + user,
                                       "VX_ACCESS_HOST=" + world->local_host, "VX_ACCESS_COOKIE=" + wrong,
                                       "VX_LOGIN_SERVER_PORT=" + std::to_string(world->login_port)},
                                      "ERROR ", err, nobody.wrapper()))
                << i << ": " << zuztest::slurp(err);
            EXPECT_EQ(guesser.lines.back().rfind("ERROR 19", 0), 0u) << guesser.lines.back();
        }
        Client own;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(own.open(world->mis_port, user, world->fx.cookie(user), "vx_datad").rfind("accept", 0), 0u);
        const long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
        std::printf("%s's own association after 12 wrong ones of uid 65534: accepted in %ld ms\n", user, ms);
        // At once: within a check's time on a loaded machine, far from the pause's 30 s.
        EXPECT_LT(ms, 10000);
        own.release();
        const std::string standin = zuztest::slurp(world->fx.dir.path + "/standin.err");
        const std::string line = std::string("vx_mis: 10 failed logins within 60 s for user ") + user +
                                 ": its associations from uid 65534, which failed, are checked one a second";
        const size_t at = standin.find(line);
        EXPECT_NE(at, std::string::npos) << standin;
        EXPECT_EQ(standin.find(line, at + 1), std::string::npos) << "logged once: " << standin;
        EXPECT_EQ(standin.find("abAAAAAAAAAA"), std::string::npos) << "no cookie in the log";
    }
}

// A listener on the object server's port while the server is down: it accepts one
// connection and keeps what arrives on it, up to `bound`, until the peer closes or
// `quiet` passes without more.
struct Impostor {
    int fd = -1;
    explicit Impostor(unsigned short port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Impostor() {
        if (fd >= 0) ::close(fd);
    }
    // The connection, or -1 when none came within `wait`.
    int accept_one(std::chrono::milliseconds wait) const {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return -1;
        return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    static std::string take(int c, std::chrono::milliseconds first, std::chrono::milliseconds quiet) {
        std::string got;
        char buf[4096];
        for (auto wait = first;; wait = quiet) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) break;
            ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
};

// The length of the definite BER element (one-octet tag) at the start of `b`; 0 when it
// is not whole there.
size_t first_element(const std::string& b) {
    if (b.size() < 2) return 0;
    size_t len = static_cast<unsigned char>(b[1]), head = 2;
    if (len & 0x80) {
        size_t n = len & 0x7f;
        if (n == 0 || n > 4 || b.size() < 2 + n) return 0;
        len = 0;
        for (size_t i = 0; i < n; ++i) len = len << 8 | static_cast<unsigned char>(b[2 + i]);
        head += n;
    }
    return head + len <= b.size() ? head + len : 0;
}

// Each PDU of RFC 1085 in `hexes` decoded by Erlang's codec of the PDU module, its user
// data by its codec of the ACSE module (both typed in from the Recommendations): one
// term per PDU, "" when the codec failed.
std::vector<std::string> outside_terms(const std::vector<std::string>& hexes, const std::string& dir) {
    namespace fs = std::filesystem;
    const fs::path fixtures = fs::path(VX_TEST_FIXTURES) / "stack";
    fs::copy_file(fixtures / "ACSE-1.asn", fs::path(dir) / "ACSE-1.asn", fs::copy_options::overwrite_existing);
    fs::copy_file(fixtures / "RFC1085-PS.asn", fs::path(dir) / "RFC1085-PS.asn",
                  fs::copy_options::overwrite_existing);
    std::ofstream(fs::path(dir) / "rt.erl") << erltest::kRoundTripHead << R"erl(
line(L) ->
  {ok, P} = 'RFC1085-PS':decode('PDUs', unhex(L)),
  {_, M} = P,
  U = maps:get('user-data', M, <<>>),
  io_lib:format("~s ok ~0p ~0p~n", [L, P, 'ACSE-1':decode('ACSE-apdu', U)]).
term(_) -> "".
)erl";
    {
        std::ofstream in(fs::path(dir) / "in.txt");
        for (const std::string& h : hexes) in << h << "\n";
        std::ofstream(fs::path(dir) / "terms.txt");
    }
    std::vector<std::string> out;
    if (!erltest::run_erlang(dir, {"-bber +maps ACSE-1.asn", "-bber +maps RFC1085-PS.asn"}, "rt")) return out;
    std::ifstream f(fs::path(dir) / "out.txt");
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
}

// The stand-in relays nothing to what cannot prove it holds the installation's secret,
// and nothing recorded proves anything to the real server: an impostor on the port gets
// the AARQ alone (a challenge, never the secret); a server of another installation is
// refused and gets no request; the recorded AARQ replayed to the real server, followed
// by a confirmation of another association, makes no requester believed. Afterwards the
// stand-in's relay proves itself again.
TEST_F(ZuzRequester, NoImpostorNorRecordingIsBelieved) {
    const std::string rules_path = world->fx.dir.path + "/proof-rules";
    const std::vector<std::string> objects = {"proof-impostor", "proof-foreign", "proof-replayed", "proof-standin"};
    write_alice_only_rules(rules_path, objects);
    const Asn1Value alice = ace_requester_value("alice", "vx_datad");
    // The client sends a copy of the request's encoding; the request stays the caller's.
    auto create = [&](const std::string& o) {
        MessagePtr m(cmistest::create_req(kPersistentClass, name_of(o), {{kPerfSingle, text("made")}}));
        static_cast<CreateReq*>(m.get())->access = alice;
        return m;
    };
    ASSERT_TRUE(start_server(rules_path)) << world->errors();
    Client via;
    ASSERT_EQ(via.open(world->mis_port, "alice", world->fx.cookie("alice"), "vx_datad").rfind("accept", 0), 0u);
    ASSERT_TRUE(reaches_server(via));
    const std::string secret_file = world->runtime + "/data/vx_mis_relay.secret";
    const std::string secret = zuztest::slurp(secret_file);
    ASSERT_GT(secret.size(), 82u);
    const std::string secret_hex = secret.substr(18, 64);

    // 1. An impostor on the port while the server is down.
    server->stop(SIGKILL);
    std::string recorded;
    {
        Impostor impostor(world->zuz_port);
        ASSERT_GE(impostor.fd, 0) << "the port stays taken";
        int conn = -1;
        long id = -1;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The stand-in may still try the old server's port before it sees the listener.
        while (conn < 0 && std::chrono::steady_clock::now() < deadline) {
            id = via.send(create(objects[0]).get());
            conn = impostor.accept_one(std::chrono::milliseconds(2000));
            if (conn < 0) replies(via, {id}, std::chrono::seconds(5));
        }
        ASSERT_GE(conn, 0) << "the stand-in never called";
        recorded = Impostor::take(conn, std::chrono::seconds(5), std::chrono::milliseconds(300));
        ::close(conn);
        auto got = replies(via, {id});
        ASSERT_TRUE(got.count(id));
        EXPECT_EQ(got[id]->type(), MessType::ProcessFailure) << "an answer through the impostor";
    }
    ASSERT_FALSE(recorded.empty());
    size_t len = first_element(recorded);
    ASSERT_NE(len, 0u);
    EXPECT_EQ(len, recorded.size()) << "more than the association request reached the impostor";
    EXPECT_EQ(wiretest::hex(recorded).find(secret_hex), std::string::npos) << "the secret travelled";
    {
        auto terms = outside_terms({wiretest::hex(recorded.substr(0, len))}, world->fx.dir.path);
        ASSERT_EQ(terms.size(), 1u) << zuztest::slurp(world->fx.dir.path + "/erlc.log");
        EXPECT_NE(terms[0].find("{connectRequest,"), std::string::npos) << terms[0];
        EXPECT_NE(terms[0].find("'sender-acse-requirements' => [authentication]"), std::string::npos) << terms[0];
        EXPECT_NE(terms[0].find("'calling-authentication-value' => {bitstring,<<"), std::string::npos) << terms[0];
    }

    // 2. A server with another installation's secret.
    {
        std::filesystem::remove(secret_file);
        RelaySecret other;
        std::string why;
        ASSERT_TRUE(other.load_or_make(secret_file, why)) << why;
        ASSERT_TRUE(start_server(rules_path)) << world->errors();
        // The installation's file back under the name, as a new file: the server reads the
        // one it opened, which a write in place would renew.
        const std::string back = secret_file + ".back";
        std::ofstream(back) << secret;
        ::chmod(back.c_str(), 0600);
        ASSERT_EQ(::rename(back.c_str(), secret_file.c_str()), 0);
        long id = via.send(create(objects[1]).get());
        auto got = replies(via, {id});
        ASSERT_TRUE(got.count(id));
        EXPECT_EQ(got[id]->type(), MessType::ProcessFailure);
        const std::string said = zuztest::slurp(world->fx.dir.path + "/standin.err");
        EXPECT_NE(said.find("did not prove itself"), std::string::npos) << said;
        EXPECT_EQ(said.find(secret_hex), std::string::npos);
    }

    // 3. The real server: the recorded request replayed, then an association whose
    // challenge is the recorded one, confirmed with another association's digest.
    ASSERT_TRUE(start_server(rules_path)) << world->errors();
    {
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(world->zuz_port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::write(c, recorded.data(), recorded.size()), static_cast<ssize_t>(recorded.size()));
        std::string answer = Impostor::take(c, std::chrono::seconds(10), std::chrono::milliseconds(300));
        ::close(c);
        ASSERT_FALSE(answer.empty()) << world->errors();
        len = first_element(answer);
        ASSERT_NE(len, 0u);
        auto terms = outside_terms({wiretest::hex(answer.substr(0, len))}, world->fx.dir.path);
        ASSERT_EQ(terms.size(), 1u);
        // The server answers the replayed challenge with a fresh one of its own.
        EXPECT_NE(terms[0].find("'responding-authentication-value' => {bitstring,<<"), std::string::npos) << terms[0];
        EXPECT_EQ(wiretest::hex(answer).find(secret_hex), std::string::npos);
    }
    {
        const std::string aarq_hex = wiretest::hex(recorded);
        // The challenge as the AARQ carried it: [1] with 33 octets (no unused bits, 32 of nonce).
        size_t at = aarq_hex.find("812100");
        ASSERT_NE(at, std::string::npos);
        std::string nonce;
        for (size_t i = at + 6; i < at + 6 + 64; i += 2)
            nonce += static_cast<char>(std::stoi(aarq_hex.substr(i, 2), nullptr, 16));
        Asn1Value challenge, confirm;
        challenge.encode_bits(TAG_CONT(1), reinterpret_cast<const unsigned char*>(nonce.data()), 256);
        std::string stale(32, '\x5a');
        confirm.encode_bits(TAG_CONT(1), reinterpret_cast<const unsigned char*>(stale.data()), 256);
        Client replay;
        ASSERT_EQ(replay.open_with(world->zuz_port, cmip_ui(), challenge).rfind("accept", 0), 0u);
        Message* proof = cmistest::action_req("2.9.3.2.3.13", cmistest::dn({}), RelaySecret::kProofAction, confirm);
        EXPECT_EQ(ask(replay, proof), MessType::AccessDenied) << "a confirmation of another association";
        EXPECT_EQ(ask(replay, create(objects[2]).release()), MessType::AccessDenied) << "alice believed";
        replay.release();
    }

    // 4. The stand-in's own relay proves itself to the real server again.
    ASSERT_TRUE(reaches_server(via));
    EXPECT_EQ(ask(via, create(objects[3]).release()), MessType::CreateRes);
    via.release();
    const std::string said = world->errors();
    EXPECT_NE(said.find("does not prove the relay secret"), std::string::npos) << said;
    EXPECT_EQ(said.find(secret_hex), std::string::npos);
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
        ASSERT_TRUE(app.next_line(line, std::chrono::seconds(90)));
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

// The secret in force in the text of a relay secret file, as hexadecimal digits: the
// second line of version 1, the record of the highest generation of version 2.
std::string secret_in_force(const std::string& file) {
    if (file.rfind("vx relay secret 1\n", 0) == 0) return file.substr(18, 64);
    std::string best;
    unsigned long long top = 0;
    for (size_t at = 92; at + 91 <= file.size(); at += 91) {
        unsigned long long g = std::stoull(file.substr(at, 16), nullptr, 16);
        if (g > top) {
            top = g;
            best = file.substr(at + 17, 64);
        }
    }
    return best;
}

// This process's TCP connections to `port`: their descriptors.
std::set<int> connections_to(unsigned short port) {
    std::set<int> fds;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::atoi(e.path().filename().c_str());
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port)
            fds.insert(fd);
    }
    return fds;
}

// A digest of the relay's proof as the stand-in's README gives it, from the secret's
// digits: the server's (`server`) or the relay's, over both nonces and the server's port.
std::string proof_digest(const std::string& key_hex, bool server, const std::string& nr, const std::string& ns,
                         unsigned short port) {
    std::string key;
    for (size_t i = 0; i + 1 < key_hex.size(); i += 2)
        key += static_cast<char>(std::stoi(key_hex.substr(i, 2), nullptr, 16));
    std::string m = server ? "vx relay proof 1: object server to relay" : "vx relay proof 1: relay to object server";
    m.push_back('\0');
    m += nr + ns;
    m.push_back(static_cast<char>(port >> 8));
    m.push_back(static_cast<char>(port & 0xFF));
    unsigned char out[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(m.data()),
         m.size(), out, &len);
    return std::string(reinterpret_cast<const char*>(out), len);
}

// vx_mis_standin --renew-secret for the runtime folder `runtime` (empty: VX_RUNTIME unset;
// by default the stand-in's): its exit status, what it said in `said`.
int renew_secret(std::string& said, const std::string& runtime = world->fx.dir.path) {
    const std::string out = world->fx.dir.path + "/renew.out";
    const std::string cmd = (runtime.empty() ? "env -u VX_RUNTIME" : "VX_RUNTIME=" + runtime) + " " +
                            mistest::bin("vx_mis_standin") + " --renew-secret >" + out + " 2>&1";
    int status = std::system(cmd.c_str());
    said = zuztest::slurp(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The relay secret renewed while the stand-in and the server run, with requests on the
// way: every request before, during and after is believed (the association proven under
// the secret before stays until it closes); a new association proves itself under the
// new secret, and one under the secret before is not believed; each end started again
// after a renewal reads the new secret.
TEST_F(ZuzRequester, TheSecretIsRenewedWithoutAStop) {
    // In an installation the two share one runtime folder; here the server's name for the
    // file becomes a link to the stand-in's, so that both read the one file.
    const std::string standin_file = world->fx.dir.path + "/data/vx_mis_relay.secret";
    const std::string zuz_file = world->runtime + "/data/vx_mis_relay.secret";
    std::filesystem::remove(zuz_file);
    ASSERT_EQ(::link(standin_file.c_str(), zuz_file.c_str()), 0);
    const size_t standin_said_before = zuztest::slurp(world->fx.dir.path + "/standin.err").size();
    const std::vector<std::string> objects = {"renew-flow", "renew-new", "renew-old", "renew-zuz-again",
                                              "renew-standin-again", "renew-ahead"};
    const std::string rules_path = world->fx.dir.path + "/renew-rules";
    write_alice_only_rules(rules_path, objects);
    const Asn1Value alice = ace_requester_value("alice", "vx_datad");
    auto create = [&](const std::string& o) {
        Message* m = cmistest::create_req(kPersistentClass, name_of(o), {{kPerfSingle, text("made")}});
        static_cast<CreateReq*>(m)->access = alice;
        return m;
    };
    ASSERT_TRUE(start_server(rules_path)) << world->errors();
    Client via;
    ASSERT_EQ(via.open(world->mis_port, "alice", world->fx.cookie("alice"), "vx_datad").rfind("accept", 0), 0u);
    ASSERT_TRUE(reaches_server(via));
    ASSERT_EQ(ask(via, create(objects[0])), MessType::CreateRes);
    struct stat before;
    ASSERT_EQ(::stat(standin_file.c_str(), &before), 0);
    const std::string old_hex = secret_in_force(zuztest::slurp(standin_file));

    // 1. Renewed with requests on the way: alice's gets of an object only she may read.
    auto gets = [&](std::vector<long>& ids) {
        for (int i = 0; i < 64; ++i) {
            Message* g = cmistest::get_req(kPersistentClass, name_of(objects[0]), {kPerfSingle});
            ids.push_back(via.send(g));
            Message::delete_message(g);
        }
    };
    std::vector<long> ids;
    gets(ids);
    std::string said;
    ASSERT_EQ(renew_secret(said), 0) << said;
    EXPECT_NE(said.find("renewed (generation 1)"), std::string::npos) << said;
    gets(ids);
    {
        auto got = replies(via, ids);
        ASSERT_EQ(got.size(), ids.size());
        for (long id : ids) EXPECT_EQ(got[id]->type(), MessType::GetRes) << id;
    }
    struct stat after;
    ASSERT_EQ(::stat(standin_file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    const std::string new_hex = secret_in_force(zuztest::slurp(standin_file));
    ASSERT_EQ(new_hex.size(), 64u);
    EXPECT_NE(new_hex, old_hex);

    // 2. New associations to the server, as a relay holding each secret would open them.
    // Belief starts with the proof in the order the server reads: a request sent ahead of
    // the right proof in the same write (one read at the server) is not believed, the
    // ones after it are.
    struct Opening {
        const char* what;
        std::string key_hex;
        bool server_proves;
        MessType proof, create;
        const std::string& object;
        bool request_ahead;  // a create of the object ahead of the proof, in one write
    } openings[] = {
        {"a relay with the renewed secret", new_hex, true, MessType::ActionRes, MessType::CreateRes, objects[1], false},
        {"a relay with the secret before the renewal", old_hex, false, MessType::AccessDenied,
         MessType::AccessDenied, objects[2], false},
        {"a relay with the renewed secret, a request ahead of its proof in one write", new_hex, true,
         MessType::ActionRes, MessType::CreateRes, objects[5], true},
    };
    for (const Opening& o : openings) {
        SCOPED_TRACE(o.what);
        std::string nr(32, '\0');
        ASSERT_EQ(getrandom(nr.data(), nr.size(), 0), 32);
        Asn1Value challenge;
        challenge.encode_bits(TAG_CONT(1), reinterpret_cast<const unsigned char*>(nr.data()), 256);
        Client c;
        const std::set<int> before = connections_to(world->zuz_port);
        ASSERT_EQ(c.open_with(world->zuz_port, cmip_ui(), challenge).rfind("accept", 0), 0u);
        int fd = -1;
        for (int f : connections_to(world->zuz_port))
            if (!before.count(f)) fd = f;
        unsigned char answer[80];
        unsigned long bits = sizeof answer * 8;
        ASSERT_TRUE(c.u->responding_authentication.decode_bits(answer, bits));
        ASSERT_EQ(bits, 512u);
        const std::string ns(reinterpret_cast<const char*>(answer), 32);
        const std::string theirs(reinterpret_cast<const char*>(answer) + 32, 32);
        EXPECT_EQ(theirs == proof_digest(o.key_hex, true, nr, ns, world->zuz_port), o.server_proves);
        const std::string mine = proof_digest(o.key_hex, false, nr, ns, world->zuz_port);
        Asn1Value confirm;
        confirm.encode_bits(TAG_CONT(1), reinterpret_cast<const unsigned char*>(mine.data()), 256);
        Message* proof = cmistest::action_req("2.9.3.2.3.13", cmistest::dn({}), RelaySecret::kProofAction, confirm);
        if (o.request_ahead) {
            // Both leave in one segment: the connection is corked until both are written.
            ASSERT_GE(fd, 0) << "the test's connection to the server";
            int on = 1, off = 0;
            ASSERT_EQ(setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on), 0);
            int held = 0;
            auto held_grows = [&] {
                int before_send = held;
                return stacktest::dispatch_until([&] { return ioctl(fd, SIOCOUTQ, &held) == 0 && held > before_send; },
                                                 std::chrono::seconds(10));
            };
            Message* ahead = create(o.object);
            const long ahead_id = c.send(ahead);
            Message::delete_message(ahead);
            ASSERT_TRUE(held_grows());
            const long proof_id = c.send(proof);
            Message::delete_message(proof);
            ASSERT_TRUE(held_grows());
            ASSERT_EQ(setsockopt(fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off), 0);
            auto got = replies(c, {ahead_id, proof_id});
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[ahead_id]->type(), MessType::AccessDenied) << "the request ahead of the proof is not believed";
            EXPECT_EQ(got[proof_id]->type(), o.proof);
        } else {
            EXPECT_EQ(ask(c, proof), o.proof);
        }
        EXPECT_EQ(ask(c, create(o.object)), o.create) << "alice believed";
        c.release();
    }
    // The stand-in's association, proven under the secret before, still carries alice.
    EXPECT_EQ(ask(via, cmistest::get_req(kPersistentClass, name_of(objects[0]), {kPerfSingle})), MessType::GetRes);

    // 3. The server started again: the stand-in's next association proves itself under
    // the new secret.
    ASSERT_TRUE(start_server(rules_path)) << world->errors();
    ASSERT_TRUE(reaches_server(via));
    EXPECT_EQ(ask(via, create(objects[3])), MessType::CreateRes);
    via.release();

    // 4. Renewed again, then the stand-in started again (the server ends with its
    // association and is started again too): both read the newest secret.
    ASSERT_EQ(renew_secret(said), 0) << said;
    EXPECT_NE(said.find("renewed (generation 2)"), std::string::npos) << said;
    ASSERT_TRUE(world->restart_standin()) << world->why;
    ASSERT_TRUE(start_server(rules_path)) << world->errors();
    Client again;
    ASSERT_EQ(again.open(world->mis_port, "alice", world->fx.cookie("alice"), "vx_datad").rfind("accept", 0), 0u);
    ASSERT_TRUE(reaches_server(again));
    EXPECT_EQ(ask(again, create(objects[4])), MessType::CreateRes);
    again.release();

    // Neither end said a secret; the stand-in's relay never failed its proof.
    const std::string standin_said = zuztest::slurp(world->fx.dir.path + "/standin.err").substr(standin_said_before);
    EXPECT_EQ(standin_said.find("prove"), std::string::npos) << standin_said;
    for (const std::string& text : {standin_said, world->errors(), said}) {
        EXPECT_EQ(text.find(old_hex), std::string::npos);
        EXPECT_EQ(text.find(new_hex), std::string::npos);
    }
}

// A renewal that cannot be made says why and ends with a non-zero status; the file, which
// the running servers read, keeps the secret in force.
TEST_F(ZuzRequester, ARenewalRefusedSaysWhyAndChangesNothing) {
    const std::string standin_file = world->fx.dir.path + "/data/vx_mis_relay.secret";
    const std::string kept = zuztest::slurp(standin_file);
    struct Case {
        const char* what;
        std::string runtime;
        mode_t mode;
        const char* says;
    } cases[] = {
        {"the file open to others", world->fx.dir.path, 0644, "mode 0644"},
        {"no file in the runtime folder", world->fx.dir.path + "/nowhere", 0600, "No such file"},
        {"no runtime folder", "", 0600, "VX_RUNTIME unset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chmod(standin_file.c_str(), c.mode), 0);
        std::string said;
        EXPECT_EQ(renew_secret(said, c.runtime), 1) << said;
        EXPECT_NE(said.find("the relay secret was not renewed"), std::string::npos) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        ASSERT_EQ(::chmod(standin_file.c_str(), 0600), 0);
        EXPECT_EQ(zuztest::slurp(standin_file), kept);
    }
}

}  // namespace
