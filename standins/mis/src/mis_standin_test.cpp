// The stand-in as a process: association refusals, own objects over the wire, the address
// query, relaying to the engine host (linked replies, cancel-get, failures), events by
// discriminator, release, and what the debug output and the record hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "mis_access.h"
#include "mis_store.h"
#include "mis_test_support.h"
#include "vx_test_port.h"

using namespace mistest;
using mis::ber;
using mis::int_value;
using mis::oid_value;
using mis::rdn;
using mis::text_value;

namespace {

// Attributes of the engine host's objects: the first names the objects below "sys", the second is
// read where a get should finish, the third where it should stay open.
const char* const kEngineNameAttr = "1.3.6.1.4.1.32473.99.7.1";
const char* const kEngineCountAttr = "1.3.6.1.4.1.32473.99.7.20";
const char* const kEngineSlowAttr = "1.3.6.1.4.1.32473.99.7.23";

class Standin : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The fixture comes first because both children use its directory. The login daemon is
        // given port 0 and reports the port it got, which standin() later needs; a zero here means
        // the line was not found.
        fixture = new Fixture;
        login = new Child;
        ASSERT_TRUE(login->start({bin("vx_login")},
                                 {"VX_LOGIN_SERVER_PORT=0", "VX_LOGIN_STANDALONE=TRUE",
                                  "VX_LOGIN_PASSWORD_FILE=" + fixture->passwords},
                                 "vx_login: listening on port", fixture->dir.path + "/login.err"));
        login_port = login->number_after("vx_login: listening on port ");
        ASSERT_NE(login_port, 0);
        engine = new Child;
        ASSERT_TRUE(engine->start({bin("vx_engine_host"), "-data", fixture->dir.path + "/DBM", "-slow", "60000"},
                                  {"VX_MPA_LISTEN_ADDRESS=127.0.0.1", "VX_ACE_PERMIT_ALL=TRUE", "VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS, "VX_RUNTIME=" + fixture->dir.path},
                                  "PORT ", fixture->dir.path + "/engine.err"));
        engine_port = engine->number_after("PORT ");
        ASSERT_NE(engine_port, 0);
        Client::sap();
    }
    static void TearDownTestSuite() {
        // The children go before the fixture whose directory they use. The pointers start as null,
        // so this also works when the set-up stopped half way.
        delete engine;
        delete login;
        delete fixture;
    }

    // A stand-in with the suite's settings and `extra` ones after them.
    static std::unique_ptr<Child> standin(const std::vector<std::string>& extra = {},
                                          const std::string& flags = "") {
        auto c = std::make_unique<Child>();
        std::vector<std::string> env = {
            "VX_MIS_PORT=0",
            "VX_MIS_LABELS=compiled",
            "VX_MIS_DEBUG_PORT=0",
            "system=hostA",
            "VX_MDR_HOST=hostA",
            "VX_MDR_PORT=5599",
            "VX_RUNTIME=" + fixture->dir.path,
            "VX_MIS_DATA_FILE=" + fixture->dir.path + "/objects.ber",
            "VX_LOGIN_SERVER_PORT=" + std::to_string(login_port),
            "VX_MIS_LOGIN_TIMEOUT=1",
            "VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS,
            "VX_MIS_ZUZ_HOST=127.0.0.1",
            "VX_ZUZ_DEFAULT_PORT=" + std::to_string(engine_port),
            "VX_MIS_ROUTES=/2.9.3.2.7.4=\"sys\" -> zuz",
        };
        // Tests repeat names already in the list, such as VX_ZUZ_DEFAULT_PORT, and count on the
        // later entry taking effect, so `extra` has to stay at the end.
        env.insert(env.end(), extra.begin(), extra.end());
        std::vector<std::string> argv = {bin("vx_mis_standin")};
        if (!flags.empty()) {
            argv.push_back("-D");
            argv.push_back(flags);
        }
        // Null when the ready line does not come, so a test must check the pointer before it asks
        // for a port.
        if (!c->start(argv, env, "vx_mis ready", fixture->dir.path + "/standin.err")) return nullptr;
        return c;
    }
    static unsigned short port_of(const Child& c) {
        return static_cast<unsigned short>(c.number_after("vx_mis port "));
    }

    static Fixture* fixture;
    static Child* login;
    static Child* engine;
    static long login_port;
    static long engine_port;
};

Fixture* Standin::fixture = nullptr;
Child* Standin::login = nullptr;
Child* Standin::engine = nullptr;
long Standin::login_port = 0;
long Standin::engine_port = 0;

// Builds the association's user information as an application would: user and cookie in the login
// part, the application type in the request part. An empty cookie makes the "no cookie" case.
Asn1Value request_ui(const std::string& user, const std::string& cookie, const std::string& app) {
    AiLogin l;
    l.login_user = user;
    l.cookie = cookie;
    AiRequest r;
    r.application_type = app;
    Asn1Value ui;
    ai_make_request_ui(ui, l, r);
    return ui;
}

// The user information with its bytes changed (every `from` replaced by `to`).
Asn1Value patched(const Asn1Value& v, const std::string& from, const std::string& to) {
    // Works on the encoded bytes, so `from` and `to` must have the same length: the BER lengths
    // around them are not recomputed. The search goes on behind the inserted text, so a
    // replacement containing `from` cannot loop.
    std::string b = ber(v);
    for (size_t at = b.find(from); at != std::string::npos; at = b.find(from, at + to.size()))
        b.replace(at, from.size(), to);
    // The DataUnit is built over the bytes of `b`, which ends with this function; the value
    // therefore gets a copy.
    return Asn1Value(DataUnit(b.size(), reinterpret_cast<const unsigned char*>(b.data())).copy());
}

// Puts an association answer into one line that can be compared with a table entry, such as
// "result 1 source 0 diag 1 refuse 17". The refusal form is tried first, then the acceptance; if
// neither parses, the line ends after the diagnostic.
std::string answer_text(const RawAnswer& a) {
    if (!a.answered) return "no answer";
    std::string s = "result " + std::to_string(a.result) + " source " + std::to_string(a.source) +
                    " diag " + std::to_string(a.diag);
    AiRefuse r;
    AiAccept acc;
    if (ai_read_refuse_ui(a.user_info, r) == AiParse::ok)
        s += " refuse " + std::to_string(r.error_type);
    else if (ai_read_accept_ui(a.user_info, acc) == AiParse::ok)
        s += " accept";
    return s;
}

Asn1Value vxmis_rdn() {
    return rdn(mis::kSubsystemIdAttr, text_value("VX-MIS"));
}

// Full name below systemId "sys" with one RDN for each string, outermost first. An empty list
// names the "sys" object itself, the base of the scoped gets.
Asn1Value engine_dn(const std::vector<std::string>& below) {
    std::vector<Asn1Value> r{rdn(mis::kSystemIdAttr, text_value("sys"))};
    for (const std::string& n : below) r.push_back(rdn(kEngineNameAttr, text_value(n, TAG_OCTSTR)));
    return dn(TAG_CONT(2), r);
}

Asn1Value attr_list(const std::vector<const char*>& ids) {
    std::vector<Asn1Value> v;
    for (const char* id : ids) v.push_back(oid_value(TAG_CONT(0), id));
    return dn(TAG_CONT(12), v);
}

// M-SET of one attribute (replace) of the client's own application object.
SetReq* set_own(long tag, const char* attr, const Asn1Value& value) {
    // The name is a local one, without the system's RDN, and `tag` is the number the association
    // got when it was accepted. The actual-class identifier saves the caller from naming the
    // object's class.
    auto* s = request<SetReq>(MessType::SetReq, oid_value(TAG_CONT(0), mis::kActualClass),
                              dn(TAG_CONT(4), {vxmis_rdn(), rdn(mis::kApplicationIdAttr, int_value(tag))}));
    Asn1Value item;
    item.start_construct(TAG_SEQ, 0);
    // The item holds an identifier and a value but no operator; CMIP then takes the modification
    // as a replace.
    item.add_component(oid_value(TAG_CONT(0), attr));
    item.add_component(value);
    s->mod_list = dn(TAG_CONT(12), {item});
    // The caller owns the message and deletes it after sending.
    return s;
}

// The first message with this type and id, or null, which makes it usable as a condition in
// wait_for(). The message still belongs to the list, so the pointer is good until the list is
// cleared.
Message* find(std::vector<MessagePtr>& ms, MessType t, long id) {
    for (auto& m : ms)
        if (m->type() == t && m->id == id) return m.get();
    return nullptr;
}

// Takes the second component of the specific error information as the code. Null, another message
// type or an undecodable value gives -1, so the result of find() can be passed straight in while
// the failure has not yet come.
long spec_code(Message* m) {
    if (!m || m->type() != MessType::ProcessFailure) return -1;
    Asn1Value info = static_cast<ProcessFailure*>(m)->spec_err_info, id, code;
    long n = -1;
    if (info.first_component(id) && info.next_component(id, code)) code.decode_int(n);
    return n;
}

// Runs a table of associations against five servers, four of which differ from the suite's
// settings in one value. The rows run in order on shared servers, and the two rows about the last
// tag depend on that order.
TEST_F(Standin, RefusalTable) {
    auto normal = standin();
    ASSERT_TRUE(normal);
    // Nothing is expected to listen on port 1, so the login check cannot be made: the server
    // answers result 2, where the other refusals have result 1.
    auto dead_login = standin({"VX_LOGIN_SERVER_PORT=1"});
    auto only_one = standin({"VX_MIS_ALLOWED_PEERS=127.0.0.1"});
    // 2147483647 is the highest first tag load_settings() takes. The first association accepted by
    // this server uses it up, and the next one finds none left and is refused with 24.
    auto tag_limit = standin({"VX_MIS_TEST_FIRST_TAG=2147483647"});
    // With another data file alice's password is still good, but the access-control tree does not
    // know her: refusal 20, not 18 or 19.
    auto no_rules = standin({"VX_MIS_DATA_FILE=" + fixture->dir.path + "/empty-tree.ber"});
    ASSERT_TRUE(dead_login && only_one && tag_limit && no_rules);
    // CMIP user information without the login and request parts, which the server refuses with 17.
    Asn1Value plain;
    make_cmip_ui(plain, AI_FUNCTIONAL_UNITS);
    Asn1Value alice = request_ui("alice", fixture->cookie("alice"), "vx_datad");
    // id-aiLogin (.300.1.2) written as an identifier of the same length that is none of ours.
    Asn1Value wrong_ref = patched(alice, std::string("\x82\x2C\x01\x02", 4), std::string("\x82\x2C\x01\x09", 4));
    struct Case {
        const char* what;
        Child* server;
        Asn1Value ui;
        const char* source;
        const char* want;
    } cases[] = {
        {"accepted", normal.get(), alice, "127.0.0.1", "result 0 source 0 diag 0 accept"},
        {"empty called selector", normal.get(), alice, "127.0.0.1", "result 0 source 0 diag 0 accept"},
        {"no AI slots", normal.get(), plain, "127.0.0.1", "result 1 source 0 diag 1 refuse 17"},
        {"bad CMIP user information", normal.get(), stacktest::user_info(), "127.0.0.1",
         "result 1 source 0 diag 1 refuse 17"},
        {"wrong direct-reference", normal.get(), wrong_ref, "127.0.0.1", "result 1 source 0 diag 1 refuse 17"},
        {"login daemon down", dead_login.get(), alice, "127.0.0.1", "result 2 source 0 diag 1 refuse 15"},
        {"unknown user", normal.get(), request_ui("nobody-here", "abcdefghijklm", "vx_datad"), "127.0.0.1",
         "result 1 source 0 diag 1 refuse 18"},
        {"wrong password", normal.get(), request_ui("alice", mistest::des("guess", "ab"), "vx_datad"),
         "127.0.0.1", "result 1 source 0 diag 1 refuse 19"},
        {"no cookie", normal.get(), request_ui("alice", "", "vx_datad"), "127.0.0.1",
         "result 1 source 0 diag 1 refuse 19"},
        {"empty access-control tree", no_rules.get(), alice, "127.0.0.1", "result 1 source 0 diag 1 refuse 20"},
        {"in no group", normal.get(), request_ui("carol", fixture->cookie("carol"), "vx_datad"), "127.0.0.1",
         "result 1 source 0 diag 1 refuse 21"},
        {"no connection privilege", normal.get(), request_ui("bob", fixture->cookie("bob"), "vx_datad"),
         "127.0.0.1", "result 1 source 0 diag 1 refuse 22"},
        {"last tag", tag_limit.get(), alice, "127.0.0.1", "result 0 source 0 diag 0 accept"},
        {"past the last tag", tag_limit.get(), alice, "127.0.0.1", "result 1 source 0 diag 1 refuse 24"},
        {"peer not allowed", only_one.get(), alice, "127.0.0.2", "result 1 source 0 diag 1 refuse 25"},
        {"allowed peer", only_one.get(), alice, "127.0.0.1", "result 0 source 0 diag 0 accept"},
    };
    for (const Case& c : cases) {
        // The row is recognised by its text. If "empty called selector" is reworded in the table
        // alone, the row silently goes back to the selector "Kernel".
        bool empty_sel = std::string(c.what) == "empty called selector";
        RawAnswer a = raw_associate(port_of(*c.server), c.ui, c.source, empty_sel ? "" : "Kernel");
        EXPECT_EQ(answer_text(a), c.want) << c.what;
    }
    // standin() gives the five servers the same error file, so one read serves the checks on them.
    std::ifstream in(fixture->dir.path + "/standin.err", std::ios::binary);
    std::string log(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(log.find(fixture->cookie("alice")), std::string::npos) << "no cookie in the error output";
    // Each refusal of the connection privilege says its own reason.
    for (const char* line : {"application vx_datad, user alice, error 20: User does not exist in Access Control Objects\n",
                             "application vx_datad, user carol, error 21: User does not belong to any group\n",
                             "application vx_datad, user bob, error 22: User does not have connection privilege\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

// Works on one association and on what the server answers by itself, with nothing relayed: the
// repository's address, the client's own application object, an unknown name, a stray reply and a
// cancel without a get.
TEST_F(Standin, OwnObjectsAndAddressQuery) {
    auto server = standin();
    ASSERT_TRUE(server);
    Client c;
    ASSERT_EQ(c.open(port_of(*server), "alice", fixture->cookie("alice"), "vx_datad").rfind("accept ", 0), 0u);
    EXPECT_EQ(c.platform_objname, "/systemId=name:\"hostA\"");
    // The address query of the repository's entry: its first attribute, byte for byte.
    auto* q = request<GetReq>(
        MessType::GetReq, oid_value(TAG_CONT(0), mis::kFdnEntryClass),
        dn(TAG_CONT(4), {rdn(mis::kFdnContainerAttr, text_value("CMIP")), rdn(mis::kFdnEntryAttr, text_value("vx_mdr"))}));
    q->attr_id_list = dn(TAG_SET, {oid_value(TAG_CONT(0), mis::kAgentAddressInfoAttr)});
    long qid = c.send(q);
    // send() does not take the message over. The request is deleted here and its id kept, since
    // the id is what ties the reply to it.
    Message::delete_message(q);
    // The subscription: M-SET of administrativeState on the local name.
    SetReq* sub = set_own(c.tag, mis::kAdministrativeStateAttr, mis::enum_value(1));
    long sid = c.send(sub);
    Message::delete_message(sub);
    // Waits for both replies together, so their order does not matter.
    ASSERT_TRUE(c.wait_for([&](auto& ms) { return find(ms, MessType::GetRes, qid) && find(ms, MessType::SetRes, sid); }));
    auto* got = static_cast<GetRes*>(find(c.got, MessType::GetRes, qid));
    Asn1Value first;
    ASSERT_TRUE(got->attr_list.first_component(first));
    // The lengths can be checked by hand: 0x21 is 33, made of the identifier (2 + 14 bytes) and
    // the string (2 + 15 bytes). The text holds VX_MDR_HOST and VX_MDR_PORT as standin() sets
    // them, so changing either there changes these bytes.
    const char expect[] = "\x30\x21\x80\x0e\x2b\x06\x01\x04\x01\x81\xfd\x59\x02\x02\x02\x0a\x07\x01"
                          "\x04\x0f{,,,hostA:5599}";
    // One less than the array's size, to leave out the terminating zero. Both sides are compared
    // in hex so that a failure is readable.
    EXPECT_EQ(mis::hex(ber(first)), mis::hex(std::string(expect, sizeof expect - 1)));
    // The subscription reply: the class, the full name, the new state.
    auto* set = static_cast<SetRes*>(find(c.got, MessType::SetRes, sid));
    // The request named the actual class and a local name; the reply must carry the real class and
    // the name with the system's RDN in front.
    EXPECT_EQ(ber(set->oc), ber(oid_value(TAG_CONT(0), mis::kApplicationClass)));
    EXPECT_EQ(ber(set->oi), ber(dn(TAG_CONT(2), {rdn(mis::kSystemIdAttr, text_value("hostA")), vxmis_rdn(),
                                                  rdn(mis::kApplicationIdAttr, int_value(c.tag))})));
    // Context tag 6 with 12 bytes, holding a sequence of 10: the attribute identifier (2 + 5) and
    // the enumerated state 1 (3).
    EXPECT_EQ(mis::hex(ber(set->attr_list)), "a60c300a8005590302071f0a0101");
    // A name nobody holds, and a non-specific one.
    auto* none = request<GetReq>(MessType::GetReq, oid_value(TAG_CONT(0), mis::kActualClass),
                                 dn(TAG_CONT(4), {rdn(mis::kSubsystemIdAttr, text_value("VX-NONE"))}));
    long nid = c.send(none);
    Message::delete_message(none);
    ASSERT_TRUE(c.wait_for([&](auto& ms) { return find(ms, MessType::NoSuchOI, nid); }));
    // A reply from the application matches nothing: never answered.
    auto* stray = static_cast<GetRes*>(Message::new_message(MessType::GetRes));
    stray->id = 999;
    c.send(stray);
    Message::delete_message(stray);
    // Cancel of a get nobody made.
    auto* cg = static_cast<CancelGetReq*>(Message::new_message(MessType::CancelGetReq));
    cg->mode = CONFIRMED;
    cg->get_id = 77;
    long cid = c.send(cg);
    Message::delete_message(cg);
    ASSERT_TRUE(c.wait_for([&](auto& ms) { return find(ms, MessType::NoSuchMessageId, cid); }));
    // Counted after the cancel, which was sent later than the stray reply, has been answered. The
    // release then serves as an end mark: an answer to the stray reply arriving before it is
    // confirmed would raise the count.
    size_t before = c.messages().size();
    c.release();
    EXPECT_TRUE(c.u->saw_prefix("rel_cnf")) << "the release is confirmed";
    EXPECT_EQ(c.messages().size(), before) << "the stray reply was not answered";
}

// Follows two applications on one server: a subscribes before b exists, both use the engine host
// at once, a cancels while b runs into the time limit, and a then hears b go. Each stage builds on
// the associations of the one before.
TEST_F(Standin, RelayEventsAndRelease) {
    // Two seconds instead of the default 900, so that the get left open near the end fails within
    // the test.
    auto server = standin({"VX_MIS_RELAY_TIMEOUT=2"});
    ASSERT_TRUE(server);
    unsigned short port = port_of(*server);
    Client a, b;
    ASSERT_EQ(a.open(port, "alice", fixture->cookie("alice"), "vx_datad").rfind("accept ", 0), 0u);
    // a hears every event: and:{} and unlocked.
    SetReq* unlock = set_own(a.tag, mis::kAdministrativeStateAttr, mis::enum_value(1));
    long uid = a.send(unlock);
    Message::delete_message(unlock);
    ASSERT_TRUE(a.wait_for([&](auto& ms) { return find(ms, MessType::SetRes, uid); }));
    // b associates after a's unlock has been confirmed. Sooner, its creation event could pass
    // before a was subscribed.
    ASSERT_EQ(b.open(port, "alice", fixture->cookie("alice"), "vx_gui").rfind("accept ", 0), 0u);
    EXPECT_NE(a.tag, b.tag);
    // b's creation reached a, with b's tag as the INTEGER of the third RDN.
    ASSERT_TRUE(a.wait_for([&](auto& ms) {
        for (auto& m : ms)
            if (m->type() == MessType::EventReq) {
                auto& e = static_cast<EventReq&>(*m);
                if (ber(e.oi) == ber(dn(TAG_CONT(2), {rdn(mis::kSystemIdAttr, text_value("hostA")), vxmis_rdn(),
                                                        rdn(mis::kApplicationIdAttr, int_value(b.tag))})))
                    return true;
            }
        return false;
    }));
    // Relayed scoped M-GETs of both at once: each gets only its own linked replies.
    auto scoped = [](long) {
        // The scope covers the "sys" object and everything below it, so the engine host answers
        // with linked replies, one for each object, and a closing one.
        auto* g = request<GetReq>(MessType::GetReq, oid_value(TAG_CONT(0), mis::kActualClass), engine_dn({}));
        g->scope = MessScope(ALL_LEVELS, 0);
        g->attr_id_list = attr_list({kEngineCountAttr});
        return g;
    };
    GetReq* ga = scoped(0);
    GetReq* gb = scoped(0);
    // Both gets are sent before either is waited for, so the relay has two open at once and must
    // sort the replies by association.
    long ida = a.send(ga), idb = b.send(gb);
    Message::delete_message(ga);
    Message::delete_message(gb);
    // The reply without a linked id closes a scoped get. Requests are ruled out before the cast,
    // as events from the server lie in the same list and are no ResMess.
    auto finals = [](std::vector<MessagePtr>& ms, long id) {
        for (auto& m : ms)
            if (m->id == id && !m->is_request() && !static_cast<ResMess&>(*m).linked) return true;
        return false;
    };
    ASSERT_TRUE(a.wait_for([&](auto& ms) { return finals(ms, ida); }));
    ASSERT_TRUE(b.wait_for([&](auto& ms) { return finals(ms, idb); }));
    // Linked replies are counted for each application and must carry the id of its own get. Both
    // asked the same question of the same objects, so the counts must agree.
    size_t la = 0, lb = 0;
    for (auto& m : a.got)
        if (m->type() == MessType::GetRes && static_cast<ResMess&>(*m).linked) {
            EXPECT_EQ(m->id, ida);
            ++la;
        }
    for (auto& m : b.got)
        if (m->type() == MessType::GetRes && static_cast<ResMess&>(*m).linked) {
            EXPECT_EQ(m->id, idb);
            ++lb;
        }
    // When too few came, the failure text lists type and id of whatever a received.
    EXPECT_GT(la, 2u) << [&] {
        std::string t;
        for (auto& m : a.got) t += std::to_string(static_cast<int>(m->type())) + "/" + std::to_string(m->id) + " ";
        return t;
    }();
    EXPECT_EQ(la, lb);
    // A slow scoped get on each; a cancels its own: CancelGetRes to the cancel,
    // operationCancelled to the get; b's stays open.
    auto slow = []() {
        auto* g = request<GetReq>(MessType::GetReq, oid_value(TAG_CONT(0), mis::kActualClass), engine_dn({}));
        g->scope = MessScope(ALL_LEVELS, 0);
        g->attr_id_list = attr_list({kEngineSlowAttr});
        return g;
    };
    GetReq* sa = slow();
    GetReq* sb = slow();
    long sida = a.send(sa), sidb = b.send(sb);
    Message::delete_message(sa);
    Message::delete_message(sb);
    auto* cancel = static_cast<CancelGetReq*>(Message::new_message(MessType::CancelGetReq));
    cancel->mode = CONFIRMED;
    // The get to cancel is named by the id it had on a's association, which is the only id the
    // application knows.
    cancel->get_id = static_cast<int32_t>(sida);
    long cid = a.send(cancel);
    Message::delete_message(cancel);
    // Two answers are due: one under the cancel's own id, one that ends the cancelled get under
    // the get's id.
    ASSERT_TRUE(a.wait_for([&](auto& ms) {
        return find(ms, MessType::CancelGetRes, cid) && find(ms, MessType::OpCancelled, sida);
    })) << "cancel answered";
    // A relay that cancelled for both applications would show here. The wait that follows confirms
    // it: b's get must end by the time limit with 1003, not by a cancel.
    EXPECT_FALSE(find(b.messages(), MessType::OpCancelled, sidb)) << "the other get goes on";
    // b's slow get has had no reply for longer than the relay limit: 1003.
    ASSERT_TRUE(b.wait_for([&](auto& ms) { return spec_code(find(ms, MessType::ProcessFailure, sidb)) == 1003; },
                           std::chrono::seconds(15)));
    // Release: a hears b's objectDeletion.
    b.release();
    ASSERT_TRUE(a.wait_for([&](auto& ms) {
        for (auto& m : ms)
            if (m->type() == MessType::EventReq &&
                ber(static_cast<EventReq&>(*m).event_type) == ber(oid_value(TAG_CONT(6), mis::kObjectDeletion)))
                return true;
        return false;
    }));
    a.release();
}

// Tells two failures of the relay target apart: 1001 when it cannot be reached, 1002 when it goes
// away with a request open.
TEST_F(Standin, RelayTargetAbsentOrLost) {
    // A port that refuses connections stands for the engine host. The association is accepted all
    // the same; the missing host shows when a request has to be relayed.
    stacktest::RefusingPort nobody;
    auto server = standin({"VX_ZUZ_DEFAULT_PORT=" + std::to_string(nobody.port())});
    ASSERT_TRUE(server);
    Client a;
    ASSERT_EQ(a.open(port_of(*server), "alice", fixture->cookie("alice"), "vx_datad").rfind("accept ", 0), 0u);
    auto* g = request<GetReq>(MessType::GetReq, oid_value(TAG_CONT(0), mis::kActualClass), engine_dn({}));
    long id = a.send(g);
    Message::delete_message(g);
    ASSERT_TRUE(a.wait_for([&](auto& ms) { return spec_code(find(ms, MessType::ProcessFailure, id)) == 1001; }));
    a.release();

    // An engine host of its own, killed while a get waits on it: 1002.
    Child own;
    // A second engine host with a data directory of its own, since the suite's must outlive this
    // test.
    ASSERT_TRUE(own.start({bin("vx_engine_host"), "-data", fixture->dir.path + "/DBM2", "-slow", "60000"},
                          {"VX_MPA_LISTEN_ADDRESS=127.0.0.1", "VX_ACE_PERMIT_ALL=TRUE", "VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS, "VX_RUNTIME=" + fixture->dir.path}, "PORT ",
                          fixture->dir.path + "/engine2.err"));
    auto server2 = standin({"VX_ZUZ_DEFAULT_PORT=" + std::to_string(own.number_after("PORT "))});
    ASSERT_TRUE(server2);
    Client b;
    ASSERT_EQ(b.open(port_of(*server2), "alice", fixture->cookie("alice"), "vx_datad").rfind("accept ", 0), 0u);
    auto* s = request<GetReq>(MessType::GetReq, oid_value(TAG_CONT(0), mis::kActualClass), engine_dn({}));
    s->scope = MessScope(ALL_LEVELS, 0);
    s->attr_id_list = attr_list({kEngineSlowAttr});
    long sid = b.send(s);
    Message::delete_message(s);
    // Once the get waits on the engine host, the host goes.
    unsigned short dport = static_cast<unsigned short>(server2->number_after("vx_mis debug port "));
    // Polls the route listing until it shows a get in flight. Killing the host sooner could catch
    // the request before it was relayed, which is another failure than the one wanted.
    ASSERT_TRUE(holds_within(
        [&] { return debug_command(dport, "mis routes").find("up in-flight 1") != std::string::npos; },
        std::chrono::seconds(30)));
    // SIGKILL cannot be caught, so the host has no chance to answer the get or to release the
    // association.
    own.stop(SIGKILL);
    ASSERT_TRUE(b.wait_for([&](auto& ms) { return spec_code(find(ms, MessType::ProcessFailure, sid)) == 1002; }));
    b.release();
}

// Five applications differ in filter and state; the sender emits two events and each of the others
// must receive exactly what its settings let through: two, none, none and one.
TEST_F(Standin, EventsFollowDiscriminators) {
    auto server = standin();
    ASSERT_TRUE(server);
    unsigned short port = port_of(*server);
    Client sender, all, none, locked, by_class;
    for (Client* c : {&sender, &all, &none, &locked, &by_class})
        ASSERT_EQ(c->open(port, "alice", fixture->cookie("alice"), "vx_datad").rfind("accept ", 0), 0u);
    // A CMIS "or" without terms is false, so this filter matches no event, where an empty "and"
    // would match them all.
    Asn1Value or_nothing = dn(TAG_CONT(10), {});
    // equality on managedObjectClass: the test class only.
    Asn1Value ava;
    // An equality item: attribute identifier, then the value to match. It is wrapped as a filter
    // item (tag 8), the form the discriminator takes when it has one condition and no "and" or
    // "or".
    ava.start_construct(TAG_CONT(0), 0);
    ava.add_component(oid_value(TAG_CONT(0), "2.9.3.2.7.60"));
    ava.add_component(oid_value(TAG_CONT(0), "1.3.6.1.4.1.32473.99.3.2"));
    Asn1Value by_class_filter = dn(TAG_CONT(8), {ava});
    struct Setup {
        Client* c;
        bool unlock;
        Asn1Value filter;
    } setups[] = {{&sender, true, Asn1Value()}, {&all, true, Asn1Value()}, {&none, true, or_nothing},
                  {&locked, false, Asn1Value()}, {&by_class, true, by_class_filter}};
    for (Setup& s : setups) {
        std::vector<long> ids;
        // An empty value means the application keeps the filter it was created with, which passes
        // everything.
        if (s.filter) {
            SetReq* f = set_own(s.c->tag, mis::kDiscriminatorConstructAttr, s.filter);
            ids.push_back(s.c->send(f));
            Message::delete_message(f);
        }
        // `locked` skips this, so its filter would pass the events but its state holds them back.
        // That separates the effect of the state from that of the filter.
        if (s.unlock) {
            SetReq* u = set_own(s.c->tag, mis::kAdministrativeStateAttr, mis::enum_value(1));
            ids.push_back(s.c->send(u));
            Message::delete_message(u);
        }
        // Filter and unlock must both be confirmed before an event is sent, or the event could
        // overtake them.
        for (long id : ids) ASSERT_TRUE(s.c->wait_for([&](auto& ms) { return find(ms, MessType::SetRes, id); }));
    }
    // Drops what the set-up produced, so the counts below start from zero.
    for (Client* c : {&sender, &all, &none, &locked, &by_class}) c->got.clear();
    // Two events from the sender: one of the test class, one of another.
    for (const char* cls : {"1.3.6.1.4.1.32473.99.3.2", "1.3.6.1.4.1.32473.99.3.3"}) {
        auto* e = request<EventReq>(MessType::EventReq, oid_value(TAG_CONT(0), cls), engine_dn({"x"}));
        // An unconfirmed event has no reply, so the test can wait for it only at the receivers.
        e->mode = UNCONFIRMED;
        e->event_type = oid_value(TAG_CONT(6), "2.9.3.2.10.1");
        sender.send(e);
        Message::delete_message(e);
    }
    // These two waits come before the checks for zero. Checked at once, a zero would prove
    // nothing, as the events might still be on their way.
    ASSERT_TRUE(all.wait_for([&](auto&) { return all.count(MessType::EventReq) == 2; }));
    ASSERT_TRUE(by_class.wait_for([&](auto&) { return by_class.count(MessType::EventReq) == 1; }));
    // Those that take nothing have had time to get what they would.
    EXPECT_EQ(sender.count(MessType::EventReq), 0u) << "no echo";
    EXPECT_EQ(none.count(MessType::EventReq), 0u) << "or:{}";
    EXPECT_EQ(locked.count(MessType::EventReq), 0u) << "locked";
    for (auto& m : all.got)
        if (m->type() == MessType::EventReq) {
            // The sender left the event time out, so a time found here was put in by the server.
            EXPECT_TRUE(static_cast<EventReq&>(*m).event_time) << "time added";
        }
    for (Client* c : {&sender, &all, &none, &locked, &by_class}) c->release();
}

// Turns on the debug output and the recording, makes one good and one failed login, then searches
// whatever the server wrote for the cookies and the password.
TEST_F(Standin, NoSecretInAnyOutput) {
    auto server = standin({}, "*");
    ASSERT_TRUE(server);
    // "mis record on" through the debug port.
    std::string reply =
        debug_command(static_cast<unsigned short>(server->number_after("vx_mis debug port ")), "mis record on");
    EXPECT_NE(reply.find("recording"), std::string::npos) << reply;
    Client c, wrong;
    ASSERT_EQ(c.open(port_of(*server), "alice", fixture->cookie("alice"), "vx_datad").rfind("accept ", 0), 0u);
    // The refused login matters as much as the good one: its cookie must not show up in the error
    // messages either.
    EXPECT_EQ(wrong.open(port_of(*server), "alice", mistest::des("n0t-it", "ab"), "vx_datad"), "refuse 19");
    SetReq* u = set_own(c.tag, mis::kAdministrativeStateAttr, mis::enum_value(1));
    long id = c.send(u);
    Message::delete_message(u);
    ASSERT_TRUE(c.wait_for([&](auto& ms) { return find(ms, MessType::SetRes, id); }));
    c.release();
    // Stopped before the files are read, so that they no longer grow while being searched.
    server->stop();
    std::string everything;
    for (const char* f : {"/standin.err", "/debug/vx_mis_standin.rec"}) {
        std::ifstream in(fixture->dir.path + f, std::ios::binary);
        everything.append(std::istreambuf_iterator<char>(in), {});
    }
    // The lines taken from the server's own output are searched together with the two files.
    for (const std::string& l : server->lines) everything += l + "\n";
    // Guards the search below: with an empty record it would pass without having tested anything.
    EXPECT_NE(everything.find("set request"), std::string::npos) << "the record holds the messages";
    // The accepted cookie, the refused one, and alice's password in clear text.
    for (const std::string& secret : {fixture->cookie("alice"), mistest::des("n0t-it", "ab"),
                                      fixture->clear.at("alice")})
        EXPECT_EQ(everything.find(secret), std::string::npos) << "found " << secret;
}

TEST_F(Standin, MetaMgrRelayed) {
    // vx_mdr on a port of its own.
    std::string rt = fixture->dir.path + "/mdr";
    std::filesystem::create_directories(rt + "/data/ASN1");
    std::filesystem::create_directories(rt + "/usr/data/ASN1");
    // A port for vx_mdr that no other process is handed before it binds it.
    const unsigned short mport = vxtest::free_port();
    ASSERT_NE(mport, 0);
    std::string conf = fixture->dir.file("mdr_config", "VX_MDR_MPA_DBG_PORT: -1\nVX_MIS_DEFAULT_HOST: localhost\nVX_MDR_MPA_DEFAULT_PORT: " +
                                                           std::to_string(mport) + "\n");
    // vx_mdr is started without a ready line to look for. The marker file exists beforehand, and
    // its disappearance tells the test that the repository is ready.
    std::string marker = fixture->dir.file("mdr_notready", "");
    Child mdr;
    ASSERT_TRUE(mdr.start({bin("vx_mdr")},
                          {"VX_MDR_CONFIG_FILE=" + conf, "VX_MDR_NOT_READY_FILE=" + marker, "VX_RUNTIME=" + rt,
                           "VX_MPA_LISTEN_ADDRESS=127.0.0.1"},
                          "", fixture->dir.path + "/mdr.err"));
    ASSERT_TRUE(holds_within([&] { return !std::filesystem::exists(marker); }, std::chrono::seconds(60),
                             std::chrono::milliseconds(10)))
        << "vx_mdr ready";
    auto server = standin({"VX_MDR_HOST=127.0.0.1", "VX_MDR_PORT=" + std::to_string(mport)});
    ASSERT_TRUE(server);
    Client app, direct;
    ASSERT_EQ(app.open(port_of(*server), "alice", fixture->cookie("alice"), "vx_datad").rfind("accept ", 0), 0u);
    Asn1Value plain;
    make_cmip_ui(plain, AI_FUNCTIONAL_UNITS);
    ASSERT_EQ(direct.open_with(mport, plain), "accept ?") << "vx_mdr takes a plain CMIP association";
    Asn1Value meta_oc = oid_value(TAG_CONT(0), "1.3.6.1.2.1.32473.0.3.1050");
    Asn1Value meta_oi = dn(TAG_CONT(4), {rdn(mis::kMetaNameAttr, text_value("MDR", TAG_PRINTSTR))});
    // Without an argument the action asks for something the repository does not have, which brings
    // the error reply wanted for the first comparison.
    auto action = [&](const char* type, const Asn1Value& info = text_value("no such thing", TAG_OCTSTR)) {
        auto* a = request<ActionReq>(MessType::ActionReq, meta_oc, meta_oi);
        a->action_type = oid_value(TAG_CONT(2), type);
        a->action_info = info;
        return a;
    };
    // The same request through the stand-in and straight to vx_mdr: the same answer.
    auto answer = [&](Client& c, Message* m) -> std::string {
        long id = c.send(m);
        Message::delete_message(m);
        std::string got;
        c.wait_for([&](auto& ms) {
            for (auto& r : ms)
                if (r->id == id && !r->is_request() && !static_cast<ResMess&>(*r).linked) {
                    // The id is the one thing that may differ between the two paths, since each
                    // association numbers its own requests. It is set to 1 before encoding so that
                    // equal answers give equal bytes.
                    r->id = 1;
                    Asn1Value apdu;
                    Message* complaint = nullptr;
                    CmipEncode(1, r.get(), apdu, complaint);
                    Message::delete_message(complaint);
                    // The type as a decimal number, a blank, then the reply in hex. The callers
                    // compare the type together with the blank, so that "8 " does not match a type
                    // such as 80. The text stays empty when no closing reply comes.
                    got = std::to_string(static_cast<int>(r->type())) + " " + mis::hex(ber(apdu));
                    return true;
                }
            return false;
        });
        return got;
    };
    std::string relayed = answer(app, action("1.3.6.1.2.1.32473.0.2.1052"));
    ASSERT_FALSE(relayed.empty());
    EXPECT_EQ(relayed, answer(direct, action("1.3.6.1.2.1.32473.0.2.1052"))) << "error replies pass unchanged";
    auto* g = request<GetReq>(MessType::GetReq, meta_oc, meta_oi);
    std::string got = answer(app, g);
    EXPECT_EQ(got.substr(0, 2), "8 ") << got;
    // The load actions (setDocument .7.0 to setOID .7.10) of an unprivileged login are
    // refused by the stand-in; the dumps beside them (.7.11 on) are relayed.
    Asn1Value doc = text_value("Doc Relayed", TAG_PRINTSTR);
    // The first of the load actions and the last two, so the upper edge of the refused range is
    // tested, with .7.11 as its neighbour on the other side.
    for (const char* t : {"1.3.6.4.1.32473.1.1.2.7.0", "1.3.6.4.1.32473.1.1.2.7.9", "1.3.6.4.1.32473.1.1.2.7.10"})
        EXPECT_EQ(answer(app, action(t, doc)).substr(0, 3), "16 ") << t;
    EXPECT_EQ(answer(app, action("1.3.6.4.1.32473.1.1.2.7.11")),
              answer(direct, action("1.3.6.4.1.32473.1.1.2.7.11")));
    // A privileged login (root from a socket of root) loads through the stand-in: the
    // repository does it, and everyone reads the new document.
    Client root;
    // No cookie is given here, although RefusalTable shows alice refused with 19 without one.
    ASSERT_EQ(root.open(port_of(*server), "root", "", "vx_datad").rfind("accept ", 0), 0u);
    std::string loaded = answer(root, action("1.3.6.4.1.32473.1.1.2.7.0", doc));
    EXPECT_EQ(loaded.substr(0, 3), "10 ") << loaded;
    // A sequence of 5 bytes: the enumerated value 0 (0a 01 00) and an empty printable string (13
    // 00).
    EXPECT_NE(loaded.find("30050a01001300"), std::string::npos) << "done: " << loaded;
    // Asked by alice, not by root: the document must be readable for a login that was not allowed
    // to load it.
    std::string docs = answer(app, action("1.3.6.1.2.1.32473.0.2.1068", text_value("", TAG_PRINTSTR)));
    EXPECT_NE(docs.find(mis::hex(ber(text_value("Doc Relayed", TAG_CONT(0))))), std::string::npos) << docs;
    // What the relay sent on, counted by action type: the refused loads are not among them.
    EXPECT_EQ(debug_command(static_cast<unsigned short>(server->number_after("vx_mis debug port ")), "mis actions"),
              "mdr 1.3.6.1.2.1.32473.0.2.1052 1\nmdr 1.3.6.1.2.1.32473.0.2.1068 1\n"
              "mdr 1.3.6.4.1.32473.1.1.2.7.0 1\nmdr 1.3.6.4.1.32473.1.1.2.7.11 1\n");
    root.release();
    app.release();
    direct.release();
}

// Lets the server's queue to one application overflow and checks what is given up: events may be
// dropped, but the reply to a request must still arrive.
TEST_F(Standin, SlowReaderLosesOldestEventsNeverReplies) {
    // Five instead of the default 10000, so a moderate number of events is enough to overflow the
    // queue.
    auto server = standin({"VX_MIS_MAX_QUEUED=5"});
    ASSERT_TRUE(server);
    unsigned short port = port_of(*server);
    Client sender, slow;
    ASSERT_EQ(sender.open(port, "alice", fixture->cookie("alice"), "vx_datad").rfind("accept ", 0), 0u);
    ASSERT_EQ(slow.open(port, "alice", fixture->cookie("alice"), "vx_datad").rfind("accept ", 0), 0u);
    SetReq* u = set_own(slow.tag, mis::kAdministrativeStateAttr, mis::enum_value(1));
    long uid = slow.send(u);
    Message::delete_message(u);
    ASSERT_TRUE(slow.wait_for([&](auto& ms) { return find(ms, MessType::SetRes, uid); }));
    slow.got.clear();
    // The slow application stops reading; the server's output to it backs up.
    slow.u->common->input_paused = 1;
    const int events = 300;
    // 300 events of 60000 bytes come to about 18 MB. The data has to fill the socket buffers
    // first; until they are full, nothing stays queued in the server.
    std::string big(60000, 'x');
    for (int i = 0; i < events; ++i) {
        auto* e = request<EventReq>(MessType::EventReq, oid_value(TAG_CONT(0), "1.3.6.1.4.1.32473.99.3.2"),
                                    engine_dn({"x"}));
        e->mode = UNCONFIRMED;
        e->event_type = oid_value(TAG_CONT(6), "2.9.3.2.10.1");
        e->event_info = text_value(big, TAG_OCTSTR);
        long sent = sender.send(e);
        Message::delete_message(e);
        ASSERT_GT(sent, 0) << "event " << i << " was not sent";
        // Gives the sender's output a turn after each event; this one process runs both clients,
        // so otherwise the events would pile up here instead of in the server.
        dispatch_recursive(0);
    }
    // A request of the slow application: its reply waits behind the events, never dropped.
    auto* g = request<GetReq>(MessType::GetReq, oid_value(TAG_CONT(0), mis::kActualClass), dn(TAG_CONT(4), {}));
    // Sent while input is paused: the server gets the request, but its reply has to queue behind
    // the events.
    long gid = slow.send(g);
    Message::delete_message(g);
    unsigned short dport = static_cast<unsigned short>(server->number_after("vx_mis debug port "));
    std::string counters;
    // The result is not used: when the time runs out, the check below fails and prints the
    // counters last seen.
    holds_within(
        [&] {
            for (int k = 0; k < 10; ++k) dispatch_recursive(0);  // the sender's output goes on
            counters = debug_command(dport, "mis counters");
            // Both conditions are needed. An empty or failed debug reply has no "dropped_events 0
            // " in it either and would otherwise end the wait too soon.
            return counters.find("dropped_events ") != std::string::npos &&
                   counters.find("dropped_events 0 ") == std::string::npos;
        },
        std::chrono::seconds(60));
    EXPECT_EQ(counters.find("dropped_events 0 "), std::string::npos) << counters;
    // Reading again: the reply comes, and fewer events than were sent.
    slow.u->common->input_paused = 0;
    // Clearing the flag does not by itself read what has already arrived, so the input handler is
    // posted by hand.
    if (slow.u->common->cb[0].handler) post_callback(slow.u->common->cb[0], nullptr);
    ASSERT_TRUE(slow.wait_for([&](auto& ms) { return find(ms, MessType::GetRes, gid); }, std::chrono::seconds(30)));
    // Fewer than sent shows that events were lost on this path; more than none shows that the
    // queue was not simply thrown away.
    EXPECT_LT(slow.count(MessType::EventReq), static_cast<size_t>(events));
    EXPECT_GT(slow.count(MessType::EventReq), 0u);
    sender.release();
    slow.release();
}

// The access-control tree over real associations: only a privileged login writes it; the
// login daemon's kind of association (locked, matching no event, asking for
// access-control events) hears of every change with the object's class, others do not;
// a restarted server keeps the tree.
TEST_F(Standin, AccessTreeWritesEventsAndRestart) {
    // A copy, because this test changes the tree and the other tests use the fixture's file. The
    // path is kept for the second server.
    std::string file = fixture->dir.path + "/ac-tree.ber";
    std::filesystem::copy_file(fixture->objects, file, std::filesystem::copy_options::overwrite_existing);
    auto server = standin({"VX_MIS_DATA_FILE=" + file});
    ASSERT_TRUE(server);
    unsigned short port = port_of(*server);
    Client root, watcher, other;
    ASSERT_EQ(root.open(port, "root", "", "vx_datad").rfind("accept ", 0), 0u);
    ASSERT_EQ(watcher.open(port, "alice", fixture->cookie("alice"), "vx_datad").rfind("accept ", 0), 0u);
    ASSERT_EQ(other.open(port, "alice", fixture->cookie("alice"), "vx_gui").rfind("accept ", 0), 0u);
    Asn1Value or_nothing = dn(TAG_CONT(10), {});
    auto set_and_wait = [&](Client& c, SetReq* s) {
        long id = c.send(s);
        Message::delete_message(s);
        // A failed ASSERT leaves this lambda, not the test, which then goes on with the next step.
        ASSERT_TRUE(c.wait_for([&](auto& ms) { return find(ms, MessType::SetRes, id); }));
    };
    // The watcher's filter matches nothing and it is never unlocked, so an event can reach it only
    // through the special-events attribute set next.
    set_and_wait(watcher, set_own(watcher.tag, mis::kDiscriminatorConstructAttr, or_nothing));
    set_and_wait(watcher, set_own(watcher.tag, mis::kSpecialEventsAttr, dn(TAG_SET, {mis::enum_value(0)})));
    set_and_wait(other, set_own(other.tag, mis::kDiscriminatorConstructAttr, or_nothing));
    // The counterpart: unlocked, with the same empty "or", but without asking for special events.
    // Its count of zero shows that the request for them makes the difference.
    set_and_wait(other, set_own(other.tag, mis::kAdministrativeStateAttr, mis::enum_value(1)));
    watcher.got.clear();
    other.got.clear();

    auto group_dn = [](const std::string& g) {
        return dn(TAG_CONT(2), {rdn(mis::kVxNameAttr, text_value("accessControlContainer")),
                                rdn(mis::kVxNameAttr, text_value("groupContainer")),
                                rdn(mis::kAcObjectNameAttr, text_value(g))});
    };
    auto reply_type = [&](Client& c, Message* m) {
        long id = c.send(m);
        Message::delete_message(m);
        // TimedOut serves as the mark for "no reply yet", and is what the caller gets when the
        // wait ends without one.
        MessType t = MessType::TimedOut;
        c.wait_for([&](auto& ms) {
            for (auto& r : ms)
                if (r->id == id && !r->is_request()) t = r->type();
            return t != MessType::TimedOut;
        });
        return t;
    };
    Asn1Value group_class = oid_value(TAG_CONT(0), mis::kAcGroupClass);
    // The watcher makes this attempt itself, and it must leave no event: the count of exactly one
    // further down belongs to root's create.
    EXPECT_EQ(reply_type(watcher, request<CreateReq>(MessType::CreateReq, group_class, group_dn("mine"))),
              MessType::AccessDenied)
        << "an unprivileged login writes nothing";
    EXPECT_EQ(reply_type(root, request<CreateReq>(MessType::CreateReq, group_class, group_dn("admins"))),
              MessType::CreateRes);
    ASSERT_TRUE(watcher.wait_for([&](auto&) { return watcher.count(MessType::EventReq) == 1; }));
    for (auto& m : watcher.got)
        if (m->type() == MessType::EventReq) {
            auto& e = static_cast<EventReq&>(*m);
            EXPECT_EQ(ber(e.oc), ber(group_class));
            EXPECT_EQ(ber(e.event_type), ber(oid_value(TAG_CONT(6), mis::kObjectCreation)));
            // The event must name the group root created, in full.
            EXPECT_EQ(ber(e.oi), ber(group_dn("admins")));
        }
    // The one that asked for nothing special has had time to get it.
    EXPECT_EQ(other.count(MessType::EventReq), 0u);
    for (Client* c : {&root, &watcher, &other}) c->release();

    // Ends the first server before the next starts on the same file. Assigning alone would start
    // the second one first, as the right side is evaluated before the old Child is destroyed.
    server.reset();
    server = standin({"VX_MIS_DATA_FILE=" + file});
    ASSERT_TRUE(server);
    Client again;
    ASSERT_EQ(again.open(port_of(*server), "alice", fixture->cookie("alice"), "vx_datad").rfind("accept ", 0), 0u);
    // The group was created in the first server, so finding it here shows that it went through the
    // file. Alice may read it, though she could not write.
    EXPECT_EQ(reply_type(again, request<GetReq>(MessType::GetReq, group_class, group_dn("admins"))),
              MessType::GetRes);
    again.release();
}

}  // namespace
