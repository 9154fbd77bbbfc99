// The nerve-center classes over the real programs: a manager application on the
// management information server stand-in creates a container below the server's kernel,
// a miniger definition and miniger implementations, and drives their requests; a second
// application receives the batches' events through the stand-in. The server is the test
// build, vx_zuz_test, whose engine refuses handles beginning with "refuse" and answers
// "zuztest nce" with the engine's request counts. One world and one server for the
// program; the cases restart and kill the server on the same stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "erlang_test_support.h"
#include "mis_test_support.h"
#include "wire_test_support.h"
#include "zuz_world.h"

namespace {

using mistest::Child;
using mistest::Client;
using mistest::debug_command;
using zuztest::ZuzWorld;

const char* const kContainerClass = "1.3.6.1.4.1.32473.2.2.2.8.3.1";
const char* const kMinigerDefClass = "1.3.6.1.4.1.32473.2.2.2.8.3.3";
const char* const kMinigerClass = "1.3.6.1.4.1.32473.2.2.2.8.3.11";
const char* const kSubsystemId = "2.9.3.5.7.11";
const char* const kVxName = "1.3.6.1.4.1.32473.2.2.2.57.7.1";
const char* const kMinigerDefName = "1.3.6.1.4.1.32473.2.2.2.8.7.1";
const char* const kMinigerDefDesc = "1.3.6.1.4.1.32473.2.2.2.8.7.2";
const char* const kMinigerDefStates = "1.3.6.1.4.1.32473.2.2.2.8.7.22";
const char* const kMinigerDefTrans = "1.3.6.1.4.1.32473.2.2.2.8.7.23";
const char* const kMinigerName = "1.3.6.1.4.1.32473.2.2.2.8.7.5";
const char* const kDefaultPoll = "1.3.6.1.4.1.32473.2.2.2.8.7.6";
const char* const kImplInfo = "1.3.6.1.4.1.32473.2.2.2.8.7.7";
const char* const kDefInstance = "1.3.6.1.4.1.32473.2.2.2.8.7.8";
const char* const kRequestInfoList = "1.3.6.1.4.1.32473.2.2.2.8.7.18";
const char* const kOperationalState = "2.9.3.2.7.35";
const char* const kAdministrativeState = "2.9.3.2.7.31";
const char* const kCreateRequests = "1.3.6.1.4.1.32473.2.2.2.8.9.1";
const char* const kDeleteRequests = "1.3.6.1.4.1.32473.2.2.2.8.9.2";
const char* const kRequestList = "1.3.6.1.4.1.32473.2.2.2.8.9.3";
const char* const kRuntimeInfo = "1.3.6.1.4.1.32473.2.2.2.8.9.4";
const char* const kCreationEvent = "1.3.6.1.4.1.32473.2.2.2.8.10.2";
const char* const kDeletionEvent = "1.3.6.1.4.1.32473.2.2.2.8.10.3";
const char* const kContainer = "minigerImplementationContainer";
const char* const kKernelClass = "1.3.6.1.4.1.32473.2.2.2.1.3.4";

// --- values ----------------------------------------------------------------------------

Asn1Value oidv(const Asn1Tag& tag, const char* dotted) {
    Asn1Value v;
    v.encode_oid(tag, Oid(dotted));
    return v;
}
Asn1Value graphic(const std::string& s) {
    Asn1Value v;
    v.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}
Asn1Value octets(const std::string& s) {
    Asn1Value v;
    v.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}
Asn1Value integer(long n, Asn1Tag tag = TAG_INT) {
    Asn1Value v;
    v.encode_int(tag, n);
    return v;
}
Asn1Value enumerated(long n) {
    Asn1Value v;
    v.encode_enum(TAG_ENUM, n);
    return v;
}
Asn1Value cons(Asn1Tag tag, const std::vector<Asn1Value>& items) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& i : items) v.add_component(i);
    return v;
}
std::string text_of(const Asn1Value& v) {
    DataUnit d;
    if (!v || v.constructed() || !v.decode_octets(d)) return "?";
    const unsigned char* p = d;
    return p ? std::string(reinterpret_cast<const char*>(p), d.size()) : "";
}
std::vector<Asn1Value> components(const Asn1Value& v) {
    std::vector<Asn1Value> out;
    Asn1Value c;
    for (bool more = v && v.constructed() && v.first_component(c); more && c; more = v.next_component(c, c))
        out.push_back(c);
    return out;
}

// {handle, information}
Asn1Value request(const std::string& handle) {
    return cons(TAG_SEQ, {octets(handle), octets("info of " + handle)});
}
Asn1Value requests(const std::vector<std::string>& handles) {
    std::vector<Asn1Value> v;
    for (const std::string& h : handles) v.push_back(request(h));
    return cons(TAG_SET, v);
}
Asn1Value handles(const std::vector<std::string>& hs) {
    std::vector<Asn1Value> v;
    for (const std::string& h : hs) v.push_back(octets(h));
    return cons(TAG_SEQ, v);
}

// A status list as "handle:1:" / "handle:0:text" entries, sorted.
std::string statuses(const Asn1Value& list) {
    std::vector<std::string> out;
    for (const Asn1Value& st : components(list)) {
        std::vector<Asn1Value> f = components(st);
        if (f.size() != 3) {
            out.push_back("?");
            continue;
        }
        long ok = -1;
        f[1].decode_int(ok);
        out.push_back(text_of(f[0]) + ":" + (f[1].tag() != TAG_BOOL ? "?" : ok ? "1" : "0") + ":" + text_of(f[2]));
    }
    std::sort(out.begin(), out.end());
    std::string s;
    for (const std::string& e : out) s += (s.empty() ? "" : " ") + e;
    return s;
}

// The handles of a list of handles or requests, sorted.
std::set<std::string> handle_set(const Asn1Value& list) {
    std::set<std::string> out;
    for (const Asn1Value& c : components(list)) {
        if (c.constructed()) {
            std::vector<Asn1Value> f = components(c);
            out.insert(f.empty() ? "?" : text_of(f[0]));
        } else {
            out.insert(text_of(c));
        }
    }
    return out;
}
std::set<std::string> set_of(std::initializer_list<std::string> s) {
    return std::set<std::string>(s);
}

// One state polled every 30 s, without transitions; `bad` makes a transition to a state
// the definition does not hold.
Asn1Value definition(bool bad = false) {
    Asn1Value transitions = bad ? cons(TAG_SEQ, {cons(TAG_CONT(1), {integer(9, TAG_CONT(3))})}) : cons(TAG_SEQ, {});
    return cons(TAG_SEQ, {cons(TAG_SEQ, {integer(1), integer(30, TAG_CONT(0)), transitions})});
}

// --- names -----------------------------------------------------------------------------

Asn1Value name(const std::vector<std::pair<const char*, std::string>>& rdns) {
    std::vector<Asn1Value> v = {mis::rdn(kSubsystemId, graphic("VX-ZUZ"))};
    for (const auto& [attr, value] : rdns) v.push_back(mis::rdn(attr, graphic(value)));
    return cons(TAG_CONT(4), v);
}
Asn1Value container() {
    return name({{kVxName, kContainer}});
}
Asn1Value miniger(const std::string& n) {
    return name({{kVxName, kContainer}, {kMinigerName, n}});
}

// --- the world ------------------------------------------------------------------------

ZuzWorld* world = nullptr;
Child* server = nullptr;
Client* manager = nullptr;
Client* listener = nullptr;

// Starts (or restarts) the server. Until the stand-in has seen the old server's association
// end, a request it relays is answered with a processing failure: once the manager is
// there, a restart waits (bounded) until an M-GET of the kernel reaches the new server.
bool start_server() {
    if (server) server->stop(SIGKILL);
    delete server;
    server = new Child;
    if (!world->start(*server, {}, zuztest::current_user(), {}, "vx_zuz_test") || !world->ready(*server)) return false;
    if (!manager) return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        auto* g = mistest::request<GetReq>(MessType::GetReq, oidv(TAG_CONT(0), kKernelClass), name({}));
        if (zuztest::answer_type(*manager, g, std::chrono::seconds(10)) == MessType::GetRes)
            return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

class VxZuzNc : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        world = new ZuzWorld();
        if (!world->ok) return;
        std::filesystem::remove_all(world->runtime + "/data/DBM");
        // The server's system is the stand-in's: its own M-DELETE comes back to it.
        world->write_config(world->mis_port, "", world->local_host);
        if (!start_server()) {
            world->why = "vx_zuz_test did not start: " + world->errors();
            world->ok = false;
            return;
        }
        manager = new Client;
        listener = new Client;
        for (Client* c : {manager, listener})
            if (c->open(world->mis_port, "alice", world->fx.cookie("alice"), "vx_datad").rfind("accept ", 0) != 0) {
                world->why = "no association with the stand-in";
                world->ok = false;
                return;
            }
        // The listener's application object unlocked: events reach it.
        auto* unlock = mistest::request<SetReq>(
            MessType::SetReq, oidv(TAG_CONT(0), mis::kActualClass),
            cons(TAG_CONT(4), {mis::rdn(kSubsystemId, graphic("VX-MIS")),
                               mis::rdn(mis::kApplicationIdAttr, integer(listener->tag))}));
        unlock->mod_list = cons(TAG_CONT(12), {cons(TAG_SEQ, {oidv(TAG_CONT(0), kAdministrativeState), enumerated(1)})});
        long id = listener->send(unlock);
        Message::delete_message(unlock);
        if (!listener->wait_for([&](auto& ms) {
                for (auto& m : ms)
                    if (m->id == id && m->type() == MessType::SetRes) return true;
                return false;
            })) {
            world->why = "the listener was not unlocked";
            world->ok = false;
            return;
        }
        // The container every case names its objects under, made by M-CREATE.
        const Message* made = create(kContainerClass, container(), {});
        if (type(made) != static_cast<int>(MessType::CreateRes)) {
            world->why = "no container: " + std::to_string(type(made)) + " " + world->errors();
            world->ok = false;
        }
    }
    static void TearDownTestSuite() {
        for (Client* c : {manager, listener})
            if (c && c->u) c->release();
        delete server;
        server = nullptr;
        delete world;
        world = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(world->ok) << world->why; }

    // Sends the request (taken over) and waits (bounded) for its final reply.
    static const Message* ask(Message* m, std::chrono::seconds bound = std::chrono::seconds(30)) {
        long id = manager->send(m);
        Message::delete_message(m);
        return reply_to(id, bound);
    }
    static const Message* reply_to(long id, std::chrono::seconds bound = std::chrono::seconds(30)) {
        const Message* got = nullptr;
        manager->wait_for(
            [&](auto& ms) {
                for (auto& r : ms)
                    if (r->id == id && !r->is_request()) got = r.get();
                return got != nullptr;
            },
            bound);
        return got;
    }
    static int type(const Message* m) { return m ? static_cast<int>(m->type()) : -1; }

    static const Message* create(const char* cls, const Asn1Value& oi,
                                 const std::vector<std::pair<const char*, Asn1Value>>& values) {
        auto* c = mistest::request<CreateReq>(MessType::CreateReq, oidv(TAG_CONT(0), cls), oi);
        if (!values.empty()) {
            std::vector<Asn1Value> items;
            for (const auto& [attr, v] : values) items.push_back(cons(TAG_SEQ, {oidv(TAG_CONT(0), attr), v}));
            c->attr_list = cons(TAG_CONT(7), items);
        }
        return ask(c);
    }
    static const Message* create_miniger(const std::string& n, bool bad = false) {
        return create(kMinigerClass, miniger(n),
                      {{kDefaultPoll, graphic("default")},
                       {kImplInfo, definition(bad)},
                       {kRequestInfoList, cons(TAG_SET, {})},
                       {kOperationalState, enumerated(1)},
                       {kAdministrativeState, enumerated(1)},
                       {kDefInstance, graphic("instance")}});
    }
    // The reply value of an action on a miniger implementation; empty (and the reply's
    // type in `reply_type`) when it was no action result.
    static Asn1Value act(const std::string& n, const char* action, const Asn1Value& arg, int* reply_type = nullptr) {
        auto* a = mistest::request<ActionReq>(MessType::ActionReq, oidv(TAG_CONT(0), kMinigerClass), miniger(n));
        a->action_type = oidv(TAG_CONT(2), action);
        a->action_info = arg;
        const Message* r = ask(a);
        if (reply_type) *reply_type = type(r);
        if (!r || r->type() != MessType::ActionRes) return Asn1Value();
        return static_cast<const ActionRes*>(r)->action_reply;
    }
    static Asn1Value stored_list(const std::string& n, int* reply_type = nullptr) {
        auto* g = mistest::request<GetReq>(MessType::GetReq, oidv(TAG_CONT(0), kMinigerClass), miniger(n));
        g->attr_id_list = cons(TAG_CONT(12), {oidv(TAG_CONT(0), kRequestInfoList)});
        const Message* r = ask(g);
        if (reply_type) *reply_type = type(r);
        if (!r || r->type() != MessType::GetRes) return Asn1Value();
        for (const Asn1Value& e : components(static_cast<const GetRes*>(r)->attr_list)) {
            std::vector<Asn1Value> f = components(e);
            if (f.size() == 2) return f[1];
        }
        return Asn1Value();
    }
    static std::string nce() { return debug_command(world->zuz_debug, "zuztest nce"); }
    // Waits (bounded) until the engine's counts read `want`.
    static std::string nce_until(const std::string& want) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string got = nce();
        while (got != want && std::chrono::steady_clock::now() < deadline) {
            poll(nullptr, 0, 20);
            got = nce();
        }
        return got;
    }
    // The information of the next event of `type` the listener receives (bounded); empty
    // when none came. Events taken are not looked at again.
    static std::string event_info(const char* event_type) {
        static size_t taken = 0;
        std::string info = "none";
        listener->wait_for([&](auto& ms) {
            for (; taken < ms.size(); ++taken) {
                if (ms[taken]->type() != MessType::EventReq) continue;
                auto* e = static_cast<const EventReq*>(ms[taken].get());
                Oid t;
                if (e->event_type.decode_oid(t) && t == Oid(event_type)) {
                    info = statuses(e->event_info);
                    ++taken;
                    return true;
                }
            }
            return false;
        });
        return info;
    }
};

// A definition and an implementation are made by M-CREATE through the stand-in below
// the container (made by the fixture, once); a definition that does not build refuses its implementation; the four actions
// answer as the requests are made, refused, duplicated, malformed, listed, read and
// deleted, and each batch's event reaches the other application.
TEST_F(VxZuzNc, ContainerDefinitionImplementationAndTheirRequests) {
    // Every class and binding of the repository's documents was composed at start-up.
    EXPECT_EQ(world->errors().find("Unable to"), std::string::npos) << world->errors();
    EXPECT_EQ(type(create(kContainerClass, container(), {})), static_cast<int>(MessType::DuplicateOI));
    EXPECT_EQ(type(create(kMinigerDefClass, name({{kVxName, kContainer}, {kMinigerDefName, "def1"}}),
                          {{kMinigerDefDesc, graphic("state 1 every 30 s")},
                           {kMinigerDefStates, cons(TAG_SEQ, {})},
                           {kMinigerDefTrans, cons(TAG_SEQ, {})}})),
              static_cast<int>(MessType::CreateRes));
    ASSERT_EQ(type(create_miniger("m1")), static_cast<int>(MessType::CreateRes)) << world->errors();

    EXPECT_EQ(type(create_miniger("bad", true)), static_cast<int>(MessType::ProcessFailure));
    int t = 0;
    stored_list("bad", &t);
    EXPECT_EQ(t, static_cast<int>(MessType::NoSuchOI)) << "no instance remains of a refused definition";

    Asn1Value r = act("m1", kCreateRequests, requests({"A", "B", "refuse-C"}));
    EXPECT_EQ(statuses(r), "A:1: B:1: refuse-C:0:Mosi creation failed.\n");
    EXPECT_EQ(event_info(kCreationEvent), "A:1: B:1: refuse-C:0:Mosi creation failed.\n");
    EXPECT_EQ(handle_set(stored_list("m1")), set_of({"A", "B"}));

    // A handle that runs already is refused alone; an element that is not a request
    // refuses the whole argument (its syntax) and changes nothing.
    EXPECT_EQ(statuses(act("m1", kCreateRequests, requests({"A", "D"}))), "A:0:Request handle already in use.\n D:1:");
    event_info(kCreationEvent);
    act("m1", kCreateRequests, cons(TAG_SET, {request("E"), octets("not a request")}), &t);
    EXPECT_EQ(t, static_cast<int>(MessType::NoSuchActionArg));
    EXPECT_EQ(handle_set(act("m1", kRequestList, Asn1Value())), set_of({"A", "B", "D"}));
    EXPECT_EQ(handle_set(stored_list("m1")), set_of({"A", "B", "D"}));

    // Run-time information up to the first handle that does not run.
    std::vector<Asn1Value> info = components(act("m1", kRuntimeInfo, handles({"A", "Z", "B"})));
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(text_of(components(info[0])[0]), "A");

    // An unknown handle gives no status.
    EXPECT_EQ(statuses(act("m1", kDeleteRequests, handles({"B", "unknown"}))), "B:1:");
    EXPECT_EQ(event_info(kDeletionEvent), "B:1:");
    EXPECT_EQ(handle_set(stored_list("m1")), set_of({"A", "D"}));
    EXPECT_EQ(nce_until("mosis 2 created 3 started 3\n"), "mosis 2 created 3 started 3\n");
}

// After a restart the stored requests run again from start-up, each exactly once: the
// first read or action on an implementation afterwards, in either order, starts nothing
// more; twice.
TEST_F(VxZuzNc, StoredRequestsRestartOnceInEitherOrder) {
    ASSERT_EQ(type(create_miniger("r1")), static_cast<int>(MessType::CreateRes)) << world->errors();
    ASSERT_EQ(type(create_miniger("r2")), static_cast<int>(MessType::CreateRes));
    EXPECT_EQ(statuses(act("r1", kCreateRequests, requests({"P"}))), "P:1:");
    EXPECT_EQ(statuses(act("r2", kCreateRequests, requests({"Q", "R"}))), "Q:1: R:1:");
    // m1 of the first case keeps its requests too (A and D) when it ran first.
    std::set<std::string> m1 = handle_set(stored_list("m1"));
    const long others = static_cast<long>(m1.size());

    const std::string want = "mosis " + std::to_string(3 + others) + " created " + std::to_string(3 + others) +
                             " started " + std::to_string(3 + others) + "\n";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(start_server()) << world->errors();
        // Start-up renews the implementations: their requests run with no request naming them.
        EXPECT_EQ(nce_until(want), want) << world->errors().substr(0, 4000);
        const std::string read_first = round == 0 ? "r1" : "r2", act_first = round == 0 ? "r2" : "r1";
        EXPECT_FALSE(handle_set(stored_list(read_first)).empty());
        std::set<std::string> listed = handle_set(act(act_first, kRequestList, Asn1Value()));
        EXPECT_EQ(listed, act_first == "r1" ? set_of({"P"}) : set_of({"Q", "R"}));
        EXPECT_EQ(handle_set(act(read_first, kRequestList, Asn1Value())),
                  read_first == "r1" ? set_of({"P"}) : set_of({"Q", "R"}));
        if (others) {
            EXPECT_EQ(handle_set(act("m1", kRequestList, Asn1Value())), m1);
        }
        // Reads and actions after start-up start nothing more.
        stored_list("r1");
        stored_list("r2");
        act("r1", kRequestList, Asn1Value());
        EXPECT_EQ(nce(), want);
    }
}

// Deleting the last request stores the empty list, reports the deletion and deletes the
// implementation through the management information server.
TEST_F(VxZuzNc, TheLastDeletionDeletesTheImplementation) {
    ASSERT_EQ(type(create_miniger("last")), static_cast<int>(MessType::CreateRes)) << world->errors();
    EXPECT_EQ(statuses(act("last", kCreateRequests, requests({"X"}))), "X:1:");
    event_info(kCreationEvent);
    EXPECT_EQ(statuses(act("last", kDeleteRequests, handles({"X"}))), "X:1:");
    EXPECT_EQ(event_info(kDeletionEvent), "X:1:");
    int t = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        stored_list("last", &t);
    } while (t != static_cast<int>(MessType::NoSuchOI) && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(t, static_cast<int>(MessType::NoSuchOI)) << world->errors().substr(0, 4000);
    // Not back after a restart either.
    ASSERT_TRUE(start_server()) << world->errors();
    stored_list("last", &t);
    EXPECT_EQ(t, static_cast<int>(MessType::NoSuchOI));
}

// The server killed while batches of creations stream in: after the restart every
// acknowledged batch is there whole, any other wholly or not at all.
TEST_F(VxZuzNc, AKillDuringBatchesKeepsEachBatchWholeOrNotAtAll) {
    ASSERT_EQ(type(create_miniger("k")), static_cast<int>(MessType::CreateRes)) << world->errors();
    constexpr int kBatches = 8, kSize = 300;
    auto batch = [&](int b) {
        std::vector<std::string> hs;
        for (int i = 0; i < kSize; ++i) hs.push_back("k" + std::to_string(b) + "-" + std::to_string(i));
        return hs;
    };
    long ids[kBatches];
    for (int b = 0; b < kBatches; ++b) {
        auto* a = mistest::request<ActionReq>(MessType::ActionReq, oidv(TAG_CONT(0), kMinigerClass), miniger("k"));
        a->action_type = oidv(TAG_CONT(2), kCreateRequests);
        a->action_info = requests(batch(b));
        ids[b] = manager->send(a);
        Message::delete_message(a);
    }
    // Killed as soon as the second batch is acknowledged.
    ASSERT_NE(reply_to(ids[1]), nullptr);
    server->stop(SIGKILL);
    std::set<long> acked;
    for (auto& m : manager->messages())
        for (int b = 0; b < kBatches; ++b)
            if (m->id == ids[b] && m->type() == MessType::ActionRes) acked.insert(b);

    ASSERT_TRUE(start_server()) << world->errors();
    std::set<std::string> kept = handle_set(act("k", kRequestList, Asn1Value()));
    EXPECT_EQ(handle_set(stored_list("k")), kept);
    size_t whole = 0;
    for (int b = 0; b < kBatches; ++b) {
        SCOPED_TRACE(b);
        size_t n = 0;
        for (const std::string& h : batch(b)) n += kept.count(h);
        EXPECT_TRUE(n == 0 || n == kSize) << n << " of the batch kept";
        if (acked.count(b)) {
            EXPECT_EQ(n, static_cast<size_t>(kSize)) << "an acknowledged batch is lost";
        }
        whole += n == kSize;
    }
    EXPECT_EQ(kept.size(), whole * kSize);
}

// --- the requests as they travel and as an application receives them ------------------

// Unlocks the application object of the client's association: events then reach it.
bool unlock(Client& c) {
    auto* unlock = mistest::request<SetReq>(
        MessType::SetReq, oidv(TAG_CONT(0), mis::kActualClass),
        cons(TAG_CONT(4), {mis::rdn(kSubsystemId, graphic("VX-MIS")), mis::rdn(mis::kApplicationIdAttr, integer(c.tag))}));
    unlock->mod_list = cons(TAG_CONT(12), {cons(TAG_SEQ, {oidv(TAG_CONT(0), kAdministrativeState), enumerated(1)})});
    long id = c.send(unlock);
    Message::delete_message(unlock);
    return c.wait_for([&](auto& ms) {
        for (auto& m : ms)
            if (m->id == id && m->type() == MessType::SetRes) return true;
        return false;
    });
}

const char* const kSystemIdAttr = "2.9.3.2.7.4";

std::string dotted(const Asn1Value& v) {
    Oid o;
    char buf[256] = "";
    if (v.decode_oid(o)) o.format(buf, sizeof buf);
    return buf;
}

// Walks each ROSE APDU of module cmip: "APDU <kind>", then, in the order of the walk,
// "CLASS <dotted>" for the managed object class, "RDN <dotted> <value hex>" for each name
// component, and for an action reply or an event's information "ACTION|EVENT <type>
// <value hex> <term>", the term being the value decoded by the module VX-NC-ASN1 as the
// action's or the event's syntax.
const char* const kRequestsDriver = R"erl(
line(L) ->
  try cmip:decode('ROSEapdus', unhex(L)) of
    {ok, T} -> [io_lib:format("APDU ~s~n", [element(1, T)]) | walk(T)];
    E -> io_lib:format("DECFAIL ~0p~n", [E])
  catch C:X -> io_lib:format("DECFAIL ~0p~n", [{C, X}])
  end.
walk(M) when is_map(M) -> own(M) ++ lists:append([walk(V) || {_, V} <- lists:sort(maps:to_list(M))]);
walk(T) when is_tuple(T) -> walk(tuple_to_list(T));
walk(L) when is_list(L) -> lists:append([walk(X) || X <- L]);
walk(_) -> [].
bin({asn1_OPENTYPE, B}) -> B;
bin(B) -> B.
dotted(O) -> string:join([integer_to_list(X) || X <- tuple_to_list(O)], ".").
own(M) ->
  [io_lib:format("CLASS ~s~n", [dotted(O)]) || {globalForm, O} <- [maps:get(managedObjectClass, M, none)]] ++
  [info("ACTION", O, bin(V)) || #{actionType := {globalForm, O}, actionReplyInfo := V} <- [M]] ++
  [info("EVENT", O, bin(V)) || #{eventType := {globalForm, O}, eventInfo := V} <- [M]] ++
  [io_lib:format("RDN ~s ~s~n", [dotted(I), hex(bin(V))])
   || #{id := I, value := V} <- [M], is_tuple(I), tuple_size(I) > 1, is_integer(element(1, I))].
syntax("1.3.6.1.4.1.32473.2.2.2.8.9.3") -> 'RequestHandleSet';
syntax("1.3.6.1.4.1.32473.2.2.2.8.9.4") -> 'RuntimeInfoList';
syntax(_) -> 'RequestStatusList'.
info(Kind, O, B) ->
  D = dotted(O),
  V = try 'VX-NC-ASN1':decode(syntax(D), B) of {ok, X} -> X; E -> {decfail, E} catch C:Y -> {decfail, {C, Y}} end,
  io_lib:format("~s ~s ~s ~0p~n", [Kind, D, hex(B), V]).
)erl";

// The four actions' replies and the two events as they travel from the stand-in to an
// application on an association of its own, through a relay on loopback: the ROSE APDUs
// of the stand-in's bytes are decoded by Erlang's compiler over the standard's CMIP
// modules and their values by the document's module; each reply and event there is the
// one the application was given, about the implementation acted on, and holds the
// statuses, handles and run-time information the requests had.
TEST_F(VxZuzNc, RepliesAndEventsDecodeElsewhere) {
    VX_REQUIRE_ERLANG();
    erltest::TempDir tmp("vx_zuz_nc_wire_");
    ASSERT_FALSE(tmp.path.empty());
    erltest::Relay relay(world->mis_port);
    ASSERT_NE(relay.port, 0);
    Client wired;
    ASSERT_EQ(wired.open(relay.port, "alice", world->fx.cookie("alice"), "vx_datad").rfind("accept ", 0), 0u);
    ASSERT_TRUE(unlock(wired));
    ASSERT_EQ(type(create_miniger("w")), static_cast<int>(MessType::CreateRes)) << world->errors();

    struct Step {
        const char* action;
        Asn1Value arg;
        const char* event;  // the event the step reports, or null
    };
    const Step steps[] = {
        {kCreateRequests, requests({"A", "refuse-B", "C"}), kCreationEvent},
        {kRequestList, Asn1Value(), nullptr},
        {kRuntimeInfo, handles({"A", "C"}), nullptr},
        {kDeleteRequests, handles({"A", "unknown"}), kDeletionEvent},
    };
    std::vector<std::pair<std::string, std::string>> replies, events;  // type, value hex
    for (const Step& s : steps) {
        SCOPED_TRACE(s.action);
        auto* a = mistest::request<ActionReq>(MessType::ActionReq, oidv(TAG_CONT(0), kMinigerClass), miniger("w"));
        a->action_type = oidv(TAG_CONT(2), s.action);
        a->action_info = s.arg;
        long id = wired.send(a);
        Message::delete_message(a);
        const ActionRes* got = nullptr;
        const EventReq* ev = nullptr;
        wired.wait_for(
            [&](auto& ms) {
                for (auto& m : ms) {
                    if (m->id == id && m->type() == MessType::ActionRes) got = static_cast<const ActionRes*>(m.get());
                    if (s.event && m->type() == MessType::EventReq) {
                        auto* e = static_cast<const EventReq*>(m.get());
                        if (dotted(e->event_type) == s.event) ev = e;
                    }
                }
                return got && (!s.event || ev);
            },
            std::chrono::seconds(30));
        ASSERT_NE(got, nullptr) << world->errors().substr(0, 4000);
        replies.push_back({dotted(got->action_type), erltest::hex(got->action_reply)});
        if (s.event) {
            ASSERT_NE(ev, nullptr);
            events.push_back({dotted(ev->event_type), erltest::hex(ev->event_info)});
        }
        wired.got.clear();
    }
    wired.release();

    std::vector<std::string> apdus = erltest::rose_apdus(relay.from_server());
    ASSERT_FALSE(apdus.empty());
    erltest::copy_cmip_modules(tmp.path);
    std::filesystem::copy_file(VX_ZUZ_MDR_DOCUMENTS "/VX-NC-ASN1.asn", tmp.path / "VX-NC-ASN1.asn");
    {
        std::ofstream in(tmp.path / "in.txt");
        for (const std::string& a : apdus) in << a << "\n";
        std::ofstream(tmp.path / "terms.txt");
        std::ofstream(tmp.path / "rt.erl") << erltest::kRoundTripHead << kRequestsDriver << erltest::kNoTerms;
    }
    ASSERT_TRUE(erltest::run_erlang(tmp.path, {"-bber +der +maps cmip.set.asn", "-bber +maps VX-NC-ASN1.asn"}, "rt"))
        << "see " << tmp.path / "erlc.log";
    const std::string out = zuztest::slurp((tmp.path / "out.txt").string());
    EXPECT_EQ(out.find("DECFAIL"), std::string::npos) << out;
    EXPECT_EQ(out.find("decfail"), std::string::npos) << out;

    // Per APDU: its object's class and name components, and its reply or information.
    struct Apdu {
        std::string cls;
        std::set<std::string> names;
        bool valued = false;
    };
    std::vector<Apdu> about;  // of the APDUs with a reply value or information
    std::vector<std::pair<std::string, std::string>> decoded_replies, decoded_events;
    std::vector<std::string> reply_terms, event_terms;
    Apdu cur;
    std::istringstream lines(out + "APDU end\n");
    for (std::string l; std::getline(lines, l);) {
        std::istringstream f(l);
        std::string kind, a, b, term;
        f >> kind >> a >> b;
        std::getline(f, term);
        if (kind == "APDU") {
            if (cur.valued) about.push_back(cur);
            cur = Apdu();
        } else if (kind == "CLASS") {
            cur.cls = a;
        } else if (kind == "RDN") {
            cur.names.insert(a + " " + b);
        } else if (kind == "ACTION" || kind == "EVENT") {
            (kind == "ACTION" ? decoded_replies : decoded_events).push_back({a, b});
            (kind == "ACTION" ? reply_terms : event_terms).push_back(term);
            cur.valued = true;
        }
    }
    EXPECT_EQ(decoded_replies, replies);
    EXPECT_EQ(decoded_events, events);
    EXPECT_EQ(about.size(), replies.size() + events.size());
    for (const Apdu& a : about) {
        EXPECT_EQ(a.cls, kMinigerClass);
        EXPECT_EQ(a.names, (std::set<std::string>{std::string(kSystemIdAttr) + " " + erltest::hex(graphic(world->local_host)),
                                                  std::string(kSubsystemId) + " " + erltest::hex(graphic("VX-ZUZ")),
                                                  std::string(kVxName) + " " + erltest::hex(graphic(kContainer)),
                                                  std::string(kMinigerName) + " " + erltest::hex(graphic("w"))}));
    }

    // What the values hold, as Erlang prints them.
    const char* const refused = "#{handle => <<\"refuse-B\">>,success => false,text => \"Mosi creation failed.\\n\"}";
    const std::vector<std::vector<const char*>> reply_holds = {
        {"#{handle => <<\"A\">>,success => true,text => []}", refused,
         "#{handle => <<\"C\">>,success => true,text => []}"},
        {"<<\"A\">>", "<<\"C\">>"},
        {"#{handle => <<\"A\">>,", "#{handle => <<\"C\">>,", "running => true,stateId => 1}"},
        {"[#{handle => <<\"A\">>,success => true,text => []}]"},
    };
    ASSERT_EQ(reply_terms.size(), reply_holds.size());
    for (size_t i = 0; i < reply_terms.size(); ++i)
        for (const char* part : reply_holds[i]) EXPECT_NE(reply_terms[i].find(part), std::string::npos) << part << " in " << reply_terms[i];
    EXPECT_EQ(reply_terms[1].find("refuse-B"), std::string::npos) << "a refused request does not run";
    EXPECT_EQ(reply_terms[3].find("unknown"), std::string::npos) << "no status for a handle that does not run";
    ASSERT_EQ(event_terms.size(), 2u);
    EXPECT_EQ(event_terms[0], reply_terms[0]) << "the event reports the batch's statuses";
    EXPECT_EQ(event_terms[1], reply_terms[3]);
}

// The event of a batch of creations reaches an application of the object API associated
// to the stand-in, under the notification's label as the repository names it and under
// its identifier, naming the implementation.
TEST_F(VxZuzNc, TheCreationEventReachesAnApplication) {
    Child app;
    // The user's login and the repository; the standards' modules (the process's own).
    std::vector<std::string> env = {"VX_MDR_HOST=127.0.0.1"};
    for (const std::string& e : world->env(""))
        if (e.rfind("VX_ACCESS_", 0) == 0 || e.rfind("VX_LOGIN_", 0) == 0) env.push_back(e);
    env.push_back("VX_MDR_PORT=" + std::to_string(world->mdr.port));
    const std::string err = world->fx.dir.path + "/app.err";
    bool started = app.start({mistest::bin("vx_api_test_app"), std::to_string(world->mis_port), "vx_datad",
                              "ncRequestsCreation"},
                             env, "OBJNAME ", err);
    ASSERT_TRUE(started) << ::testing::PrintToString(app.lines) << zuztest::slurp(err);
    ASSERT_EQ(type(create_miniger("ev")), static_cast<int>(MessType::CreateRes)) << world->errors();
    EXPECT_EQ(statuses(act("ev", kCreateRequests, requests({"E1", "refuse-E2"}))),
              "E1:1: refuse-E2:0:Mosi creation failed.\n");
    // The creation of the implementation is reported first (X.721's objectCreation);
    // then the batch: under its label and under its identifier, naming the implementation.
    const std::string named = " subsystemId=\"VX-ZUZ\"/vx-name=\"" + std::string(kContainer) + "\"/minigerName=\"ev\"";
    std::set<std::string> want = {"CB label" + named, std::string("CB ") + kCreationEvent + named}, seen;
    for (int i = 0; i < 20 && seen != want; ++i) {
        std::string l = app.wait_line("CB ", std::chrono::seconds(20));
        if (l.empty()) break;
        if (want.count(l)) seen.insert(l);
    }
    EXPECT_EQ(seen, want) << ::testing::PrintToString(app.lines);
    app.send_line("quit");
    app.wait_end(std::chrono::seconds(10));
}

// Conditions translated by an application against the repository: attribute labels, plain
// and qualified by their document, resolve to their identifiers and value types; an
// unknown label is reported.
TEST_F(VxZuzNc, ConditionsResolveTheirLabelsThroughTheRepository) {
    Child app;
    std::vector<std::string> env = {"VX_MDR_HOST=127.0.0.1", "VX_MDR_PORT=" + std::to_string(world->mdr.port)};
    for (const std::string& e : world->env(""))
        if (e.rfind("VX_ACCESS_", 0) == 0 || e.rfind("VX_LOGIN_", 0) == 0) env.push_back(e);
    const std::string err = world->fx.dir.path + "/nc_cond.err";
    ASSERT_TRUE(app.start({mistest::bin("nc_cond_test_app"), std::to_string(world->mis_port), "vx_datad"}, env,
                          "READY", err))
        << ::testing::PrintToString(app.lines) << zuztest::slurp(err);
    auto parse = [&](const std::string& text) {
        app.send_line("parse " + text);
        return app.wait_line("R ", std::chrono::seconds(30));
    };
    EXPECT_EQ(parse("operationalState == 1;"), "R OK @operationalState#0 1 == ; TYPES ENUMERATED");
    EXPECT_EQ(parse("if (\"Rec. X.721 | ISO/IEC 10165-2 : 1992\":administrativeState != 0) { $s = &operationalState; }"),
              "R OK @\"Rec. X.721 | ISO/IEC 10165-2 : 1992\":administrativeState#0 0 != GO_FALSE>L2 L1: "
              "&@operationalState#1 &$s#2 =() ; GOTO>L2 L2: TYPES ENUMERATED ENUMERATED NONE");
    EXPECT_EQ(parse("noSuchAttributeLabel == 1;"),
              "R ERR Line 1, Column 20:  Unable to lookup oid:noSuchAttributeLabel.");
    app.send_line("quit");
    app.wait_end(std::chrono::seconds(10));
}

}  // namespace
