// The alarm service list and the annotation database over vx_zuz's CMIS port, their own
// requests going through the stand-in: the topology and alarm-log fixtures answer the
// alarm actions, and the annotations' M-CREATE and M-SET come back to the server. One
// world and one server for the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "cmis_manager_test_support.h"
#include "cmis_request_test_support.h"
#include "erlang_test_support.h"
#include "pmi/Message.h"
#include "stack_test_support.h"
#include "wire_test_support.h"
#include "zuz_world.h"

namespace {

using namespace zuztest;

const char* const kSystemId = "2.9.3.2.7.4";
const char* const kSubsystemId = "2.9.3.5.7.11";
const char* const kLogId = "2.9.3.2.7.2";
const char* const kTopoDbAttr = "1.3.6.1.4.1.32473.2.2.2.40.7.5";
const char* const kAlarmClass = "1.3.6.1.4.1.32473.2.2.2.1.3.11";
const char* const kListName = "1.3.6.1.4.1.32473.2.2.2.1.7.122";
const char* const kLogList = "1.3.6.1.4.1.32473.2.2.2.1.7.140";
const char* const kGetAlarms = "1.3.6.1.4.1.32473.2.2.2.1.9.70";
const char* const kClearAlarms = "1.3.6.1.4.1.32473.2.2.2.1.9.71";
const char* const kAnnoDbClass = "1.3.6.1.4.1.32473.2.2.2.6.3.2";
const char* const kAnnoClass = "1.3.6.1.4.1.32473.2.2.2.6.3.1";
const char* const kAnnoDbId = "1.3.6.1.4.1.32473.2.2.2.6.7.2";
const char* const kAnnoId = "1.3.6.1.4.1.32473.2.2.2.6.7.1";
const char* const kAnnoText = "1.3.6.1.4.1.32473.2.2.2.6.7.3";
const char* const kFindByMOs = "1.3.6.1.4.1.32473.2.2.2.6.9.1";
const char* const kFindByTypes = "1.3.6.1.4.1.32473.2.2.2.6.9.2";
const char* const kSetAnnotation = "1.3.6.1.4.1.32473.2.2.2.6.9.3";

using wiretest::hex;
std::string H(const Asn1Value& v) {
    return v ? hex(stacktest::bytes_of(v)) : "";
}

Asn1Value oid_v(const Asn1Tag& tag, const char* dotted) {
    return cmistest::oid_value(tag, dotted);
}
Asn1Value text_v(const std::string& t) {
    return cmistest::graphic(t);
}
Asn1Value int_v(long n, const Asn1Tag& tag = TAG_INT) {
    Asn1Value v;
    v.encode_int(tag, n);
    return v;
}
Asn1Value seq(const std::vector<Asn1Value>& parts, const Asn1Tag& tag = TAG_SEQ) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& p : parts) v.add_component(p);
    return v;
}
using cmistest::rdn;
Asn1Value log_oi(const std::string& name) {
    return seq({rdn(kLogId, text_v(name))}, TAG_CONT(4));
}
// A node query reply of the topology service: SEQUENCE { INTEGER, object } per entry.
Asn1Value topo_reply(const std::vector<Asn1Value>& objects) {
    std::vector<Asn1Value> entries;
    for (size_t i = 0; i < objects.size(); ++i) entries.push_back(seq({int_v(static_cast<long>(i) + 1), objects[i]}));
    return seq(entries, TAG_SET);
}

struct Reply {
    int type = -1;
    bool linked = false;
    std::string value;  // action reply, attribute list (hex)
};

// A manager on this process's own CMIS port.
class Manager {
  public:
    static Manager& get() {
        static Manager m;
        return m;
    }
    bool ok() const { return cmistest::Manager::get().ok(); }
    // Sends the requests (taken over) together and waits (bounded) for the final reply of
    // each: the replies of each, in order.
    std::vector<std::vector<Reply>> exchange(unsigned short port, std::vector<Message*> requests) {
        cmistest::Manager& mgr = cmistest::Manager::get();
        std::vector<cmistest::Exchange*> xs;
        for (Message* request : requests) xs.push_back(mgr.send(port, request));
        stacktest::dispatch_until(
            [&] {
                for (auto* x : xs)
                    if (!x->final_seen) return false;
                return true;
            },
            std::chrono::seconds(30));
        std::vector<std::vector<Reply>> out;
        for (auto* x : xs) {
            std::vector<Reply> replies;
            for (const MessagePtr& m : x->messages) {
                Reply r;
                r.type = static_cast<int>(m->type());
                if (m->type() == MessType::ActionRes) r.value = H(static_cast<const ActionRes&>(*m).action_reply);
                if (m->type() == MessType::CreateRes) r.value = H(static_cast<const CreateRes&>(*m).attr_list);
                if (m->type() == MessType::GetRes) r.value = H(static_cast<const GetRes&>(*m).attr_list);
                if (!m->is_request()) r.linked = static_cast<const ResMess*>(m.get())->linked;
                replies.push_back(r);
            }
            out.push_back(std::move(replies));
        }
        return out;
    }
    Reply one(unsigned short port, Message* request) {
        std::vector<Reply> r = exchange(port, {request})[0];
        return r.empty() ? Reply() : r.back();
    }
};

const int kActionRes = static_cast<int>(MessType::ActionRes);
const int kCreateRes = static_cast<int>(MessType::CreateRes);
const int kProcessFailure = static_cast<int>(MessType::ProcessFailure);

// The fixture: node 3 has three managed objects whose last entry names the log, node 6
// none, node 4 is answered with a failure, node 5 with a linked reply and an empty final
// one, nodes 7 to 9 with replies of no use (primitive, a primitive entry, an entry of one
// component).
const Asn1Value& alarms() {
    static Asn1Value v = seq({text_v("alarm 1"), text_v("alarm 2")}, TAG_SET);
    return v;
}
std::vector<Asn1Value> node3_objects() {
    return {log_oi("sw1"), log_oi("sw2"), log_oi("alarmLog")};
}

ZuzWorld* world = nullptr;
Child* server = nullptr;
std::string* fixture_dir = nullptr;

class VxZuzAlarmAnno : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/vx_alarmanno_XXXXXX";
        fixture_dir = new std::string(mkdtemp(tmpl) ? tmpl : "");
        std::string file = *fixture_dir + "/fixtures";
        std::ofstream(file) << "log " << H(log_oi("alarmLog")) << "\nalarms " << H(alarms()) << "\ntopology 3 "
                            << H(topo_reply(node3_objects())) << "\ntopology 4 failure\ntopology 5 "
                            << H(topo_reply({log_oi("alarmLog")})) << " linked\ntopology 6 3100\n"
                            << "topology 7 020105 raw\ntopology 8 3103020105 raw\ntopology 9 310430020500 raw\n";
        world = new ZuzWorld({"VX_MIS_FIXTURES=" + file});
        if (!world->ok) return;
        // The server's system is named as the stand-in's, so that its own requests for
        // its objects find their way back.
        world->write_config(world->mis_port);
        std::string config = slurp(world->runtime + "/conf/VX-config");
        config.replace(config.find("system: sys"), 11, "system: " + world->local_host);
        std::ofstream(world->runtime + "/conf/VX-config") << config;
        server = new Child;
        world->start_ready(*server, {}, current_user());
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
        delete world;
        world = nullptr;
        if (fixture_dir && !fixture_dir->empty()) std::filesystem::remove_all(*fixture_dir);
        delete fixture_dir;
        fixture_dir = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(world->ok) << world->why;
        ASSERT_TRUE(Manager::get().ok());
    }
    ZuzWorld& w = *world;

    Asn1Value name(const std::vector<Asn1Value>& below_kernel) const {
        std::vector<Asn1Value> rdns = {rdn(kSystemId, text_v(w.local_host)), rdn(kSubsystemId, text_v("VX-ZUZ"))};
        rdns.insert(rdns.end(), below_kernel.begin(), below_kernel.end());
        return seq(rdns, TAG_CONT(2));
    }
    // `attrs`: the entries of the attribute list, each SEQUENCE { id, value }.
    Message* create(const char* cls, const Asn1Value& oi, const std::vector<Asn1Value>& attrs) const {
        CreateReq* c = cmistest::create_req(cls, oi, {});
        if (!attrs.empty()) c->attr_list = seq(attrs, TAG_CONT(7));
        return c;
    }
    Message* action(const char* cls, const Asn1Value& oi, const char* type, const Asn1Value& info) const {
        return cmistest::action_req(cls, oi, type, info);
    }
    Message* get(const char* cls, const Asn1Value& oi) const { return cmistest::get_req(cls, oi); }
    Reply one(Message* m) { return Manager::get().one(w.zuz_port, m); }
    // The stand-in's record of what its fixtures were asked: "<kind> <count> <info>".
    struct Seen {
        long count = 0;
        std::string info, access;
    };
    std::map<std::string, Seen> seen() const {
        std::map<std::string, Seen> out;
        std::istringstream lines(mistest::debug_command(w.debug_port, "mis fixtures"));
        std::string kind;
        Seen s;
        while (lines >> kind >> s.count >> s.info >> s.access) out[kind] = s;
        return out;
    }
    Asn1Value alarm_list() const { return name({rdn(kListName, text_v("alarms"))}); }
};

// The list is created once below the kernel, a second one is refused; the actions go to
// the topology service and the alarm log of the fixture as the table says, and the
// server stays in service after a failure, a linked reply and an empty node.
TEST_F(VxZuzAlarmAnno, AlarmServiceThroughTheFixtures) {
    Reply made = one(create(kAlarmClass, alarm_list(), {seq({oid_v(TAG_CONT(0), kLogList), seq({}, TAG_SET)})}));
    ASSERT_EQ(made.type, kCreateRes) << w.errors();
    Reply second = one(create(kAlarmClass, name({rdn(kListName, text_v("more"))}), {}));
    EXPECT_NE(second.type, kCreateRes);

    Asn1Value set3 = seq(node3_objects(), TAG_SET);
    Asn1Value op = text_v("operator");
    struct Row {
        const char* what;
        const char* action;
        Asn1Value info;
        int type;
        std::string reply;   // hex
        const char* log;     // the log action asked: "get", "clear" or "" (none)
        std::string log_info;
    } rows[] = {
        {"get", kGetAlarms, int_v(3), kActionRes, H(alarms()), "get", H(set3)},
        {"clear", kClearAlarms, seq({int_v(3), op}), kActionRes, "", "clear", H(seq({op, set3}))},
        {"clear without operator reads", kClearAlarms, seq({int_v(3)}), kActionRes, H(alarms()), "get", H(set3)},
        {"empty node", kGetAlarms, int_v(6), kActionRes, "3100", "", ""},
        {"unknown node", kClearAlarms, seq({int_v(99), op}), kActionRes, "3100", "", ""},
        {"topology failure", kGetAlarms, int_v(4), kProcessFailure, "", "", ""},
        {"linked topology reply", kGetAlarms, int_v(5), kActionRes, H(alarms()), "get",
         H(seq({log_oi("alarmLog")}, TAG_SET))},
        {"not a node number", kGetAlarms, text_v("x"), -2, "", "", ""},
        {"primitive topology reply", kGetAlarms, int_v(7), kProcessFailure, "", "", ""},
        {"primitive entry", kGetAlarms, int_v(8), kProcessFailure, "", "", ""},
        {"entry of one component", kClearAlarms, seq({int_v(9), op}), kProcessFailure, "", "", ""},
    };
    for (const Row& r : rows) {
        auto before = seen();
        Reply got = one(action(kAlarmClass, alarm_list(), r.action, r.info));
        if (r.type == -2) {
            EXPECT_NE(got.type, kActionRes) << r.what;
        } else {
            EXPECT_EQ(got.type, r.type) << r.what << "\n" << w.errors();
            if (r.type == kActionRes) {
                EXPECT_EQ(got.value, r.reply) << r.what;
            }
        }
        auto after = seen();
        for (const char* kind : {"get", "clear"}) {
            bool asked = std::string(r.log) == kind;
            EXPECT_EQ(after[kind].count - before[kind].count, asked ? 1 : 0) << r.what << " " << kind;
            if (asked) {
                EXPECT_EQ(after[kind].info, r.log_info) << r.what;
            }
        }
    }
    // The requests carry the access-control value of the action, else the server's default.
    auto octets = [](const std::string& t) {
        Asn1Value v;
        v.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(t.data()), t.size());
        return v;
    };
    for (const std::string& key : {std::string("manager-key"), std::string()}) {
        Message* m = action(kAlarmClass, alarm_list(), kGetAlarms, int_v(3));
        if (!key.empty()) static_cast<ActionReq*>(m)->access = octets(key);
        EXPECT_EQ(one(m).type, kActionRes);
        std::string expected = H(octets(key.empty() ? "yzabzjhj" : key));
        EXPECT_EQ(seen()["topology"].access, expected) << key;
        EXPECT_EQ(seen()["get"].access, expected) << key;
    }
    // Several at once, each with its own answer.
    auto both = Manager::get().exchange(
        w.zuz_port, {action(kAlarmClass, alarm_list(), kGetAlarms, int_v(3)),
                     action(kAlarmClass, alarm_list(), kGetAlarms, int_v(6))});
    ASSERT_FALSE(both[0].empty());
    ASSERT_FALSE(both[1].empty());
    EXPECT_EQ(both[0].back().value, H(alarms()));
    EXPECT_EQ(both[1].back().value, "3100");
}

// setAnnotation creates the annotation (the removeValues and setToDefault modifications
// passed over), changes it when it exists, answers a partly refused change with its
// set-information list; two at once on a new identifier both succeed; the searches are
// one processing failure each.
TEST_F(VxZuzAlarmAnno, AnnotationsThroughTheLoopBack) {
    Asn1Value db = name({rdn(kAnnoDbId, text_v("db"))});
    ASSERT_EQ(one(create(kAnnoDbClass, db, {})).type, kCreateRes) << w.errors();
    auto modification = [](long op, const char* attr, const Asn1Value& v) {
        std::vector<Asn1Value> parts;
        if (op >= 0) parts.push_back(int_v(op, TAG_CONT(2)));
        parts.push_back(oid_v(TAG_CONT(0), attr));
        parts.push_back(v);
        return seq(parts);
    };
    auto set_info = [&](const std::string& type, const std::vector<Asn1Value>& mods) {
        Asn1Value id = seq({log_oi("sw1"), text_v(type)});
        return seq({oid_v(TAG_CONT(0), kAnnoClass), id, seq(mods, TAG_CONT(12))});
    };
    auto annotation = [&](const std::string& type) {
        return seq({rdn(kSystemId, text_v(w.local_host)), rdn(kSubsystemId, text_v("VX-ZUZ")),
                    rdn(kAnnoDbId, text_v("db")), rdn(kAnnoId, seq({log_oi("sw1"), text_v(type)}))},
                   TAG_CONT(2));
    };
    auto text_of = [&](const std::string& type) {
        Reply g = one(get(kAnnoClass, annotation(type)));
        return g.type == static_cast<int>(MessType::GetRes) ? g.value : "(" + std::to_string(g.type) + ")";
    };
    const std::string hello = H(text_v("hello")), bye = H(text_v("bye"));

    // Created: the text from the replace, the removeValues and setToDefault ones skipped.
    Reply made = one(action(kAnnoDbClass, db, kSetAnnotation,
                            set_info("note", {modification(2, kAnnoText, text_v("gone")),
                                              modification(0, kAnnoText, text_v("hello")),
                                              modification(3, kAnnoText, text_v("default"))})));
    ASSERT_EQ(made.type, kActionRes) << w.errors();
    EXPECT_NE(made.value.find(hello), std::string::npos) << made.value;
    EXPECT_EQ(made.value.find(H(text_v("gone"))), std::string::npos) << made.value;
    EXPECT_NE(text_of("note").find(hello), std::string::npos);
    // Changed: the same identifier again.
    Reply changed = one(action(kAnnoDbClass, db, kSetAnnotation, set_info("note", {modification(0, kAnnoText, text_v("bye"))})));
    ASSERT_EQ(changed.type, kActionRes) << w.errors();
    EXPECT_NE(changed.value.find(bye), std::string::npos) << changed.value;
    EXPECT_NE(text_of("note").find(bye), std::string::npos);
    // A change of the naming attribute is refused: the set-information list answers.
    Reply refused = one(action(kAnnoDbClass, db, kSetAnnotation,
                               set_info("note", {modification(0, kAnnoId, seq({log_oi("x"), text_v("y")}))})));
    EXPECT_EQ(refused.type, kActionRes) << w.errors();
    EXPECT_NE(text_of("note").find(bye), std::string::npos);

    // Two at once on an identifier no annotation has: one creates, the other changes.
    auto two = Manager::get().exchange(
        w.zuz_port, {action(kAnnoDbClass, db, kSetAnnotation, set_info("twice", {modification(0, kAnnoText, text_v("hello"))})),
                     action(kAnnoDbClass, db, kSetAnnotation, set_info("twice", {modification(0, kAnnoText, text_v("bye"))}))});
    for (const auto& r : two) {
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].type, kActionRes) << w.errors();
    }
    std::string last = text_of("twice");
    EXPECT_TRUE(last.find(hello) != std::string::npos || last.find(bye) != std::string::npos) << last;

    // The searches.
    for (const char* find : {kFindByMOs, kFindByTypes}) {
        Asn1Value arg = find == kFindByMOs ? seq({log_oi("sw1")}, TAG_SET) : seq({text_v("note")}, TAG_SET);
        auto r = Manager::get().exchange(w.zuz_port, {action(kAnnoDbClass, db, find, arg)})[0];
        ASSERT_EQ(r.size(), 1u) << find;
        EXPECT_EQ(r[0].type, kProcessFailure) << find;
    }
}

// Walks a decoded APDU: its kind, every action result as "ACTION <dotted type> <reply
// BER hex or ->", every attribute of an attribute list as "ATTR <dotted id> <BER hex>".
const char* const kActionDriver = R"erl(
line(L) ->
  case catch cmip:decode('ROSEapdus', unhex(L)) of
    {ok, T} -> [io_lib:format("APDU ~s~n", [element(1, T)]) | walk(T)];
    E -> io_lib:format("DECFAIL ~0p~n", [E])
  end.
dotted(O) -> string:join([integer_to_list(X) || X <- tuple_to_list(O)], ".").
bytes({asn1_OPENTYPE, V}) -> bytes(V);
bytes(V) when is_binary(V) -> hex(V);
bytes(V) -> io_lib:format("?~0p", [V]).
walk(M) when is_map(M) ->
  Here = case M of
           #{actionType := {globalForm, O}} ->
             [io_lib:format("ACTION ~s ~s~n", [dotted(O), case M of #{actionReplyInfo := R} -> bytes(R); _ -> "-" end])];
           _ -> []
         end,
  Here ++ lists:append([case K of attributeList -> [attr(A) || A <- V]; _ -> walk(V) end
                        || {K, V} <- maps:to_list(M)]);
walk(T) when is_tuple(T) -> walk(tuple_to_list(T));
walk(L) when is_list(L) -> lists:append([walk(X) || X <- L]);
walk(_) -> [].
attr(#{id := {globalForm, O}, value := V}) -> io_lib:format("ATTR ~s ~s~n", [dotted(O), bytes(V)]);
attr(A) -> io_lib:format("ATTR ? ~0p~n", [A]).
)erl";

// The alarm and annotation replies as they travel, on a connection of their own through
// a relay on loopback: every APDU the server sent decodes with the standard's CMIP
// modules in Erlang, each action result names its action and carries the very reply the
// manager read (the log's alarms, none for a clear, the annotation's attributes); the
// processing failure of a search is a returnError. dumpasn1 reads every APDU.
TEST_F(VxZuzAlarmAnno, RepliesDecodeElsewhere) {
    VX_REQUIRE_ERLANG();
    VX_REQUIRE(erltest::on_path("dumpasn1"), "dumpasn1");
    // The list and the database exist when this case runs alone.
    (void)one(create(kAlarmClass, alarm_list(), {seq({oid_v(TAG_CONT(0), kLogList), seq({}, TAG_SET)})}));
    Asn1Value db = name({rdn(kAnnoDbId, text_v("wire"))});
    ASSERT_EQ(one(create(kAnnoDbClass, db, {})).type, kCreateRes) << w.errors();
    Asn1Value op = text_v("operator");
    Asn1Value mod = seq({int_v(0, TAG_CONT(2)), oid_v(TAG_CONT(0), kAnnoText), text_v("on the wire")});
    Asn1Value set_info = seq({oid_v(TAG_CONT(0), kAnnoClass), seq({log_oi("sw2"), text_v("wire")}), seq({mod}, TAG_CONT(12))});

    erltest::Relay relay(w.zuz_port);
    ASSERT_NE(relay.port, 0);
    struct Sent {
        const char* what;
        const char* action;
        Message* request;
        int type;
        std::string reply;  // hex of the manager's action reply
    } sent[] = {
        {"get", kGetAlarms, action(kAlarmClass, alarm_list(), kGetAlarms, int_v(3)), -1, ""},
        {"clear", kClearAlarms, action(kAlarmClass, alarm_list(), kClearAlarms, seq({int_v(3), op})), -1, ""},
        {"empty node", kGetAlarms, action(kAlarmClass, alarm_list(), kGetAlarms, int_v(6)), -1, ""},
        {"setAnnotation", kSetAnnotation, action(kAnnoDbClass, db, kSetAnnotation, set_info), -1, ""},
        {"search", kFindByTypes, action(kAnnoDbClass, db, kFindByTypes, seq({text_v("wire")}, TAG_SET)), -1, ""},
    };
    for (Sent& s : sent) {
        auto r = Manager::get().exchange(relay.port, {s.request})[0];
        ASSERT_EQ(r.size(), 1u) << s.what;
        s.type = r[0].type;
        s.reply = erltest::upper(r[0].value);
    }
    EXPECT_EQ(sent[0].reply, erltest::upper(H(alarms())));
    EXPECT_EQ(sent[1].reply, "");
    EXPECT_EQ(sent[2].reply, "3100");
    EXPECT_NE(sent[3].reply.find(erltest::upper(H(text_v("on the wire")))), std::string::npos);
    EXPECT_EQ(sent[4].type, kProcessFailure);

    // The server's APDUs, as it sent them, in the order of the requests.
    std::vector<std::string> apdus = erltest::rose_apdus(relay.from_server());
    ASSERT_EQ(apdus.size(), std::size(sent)) << erltest::hex_text(relay.from_server());
    erltest::TempDir tmp("vx_alarm_anno_wire_");
    ASSERT_FALSE(tmp.path.empty());
    erltest::copy_cmip_modules(tmp.path);
    {
        std::ofstream in(tmp.path / "in.txt");
        for (const std::string& a : apdus) in << a << "\n";
        std::ofstream(tmp.path / "terms.txt");
        std::ofstream(tmp.path / "rt.erl") << erltest::kRoundTripHead << kActionDriver << erltest::kNoTerms;
    }
    ASSERT_TRUE(erltest::run_erlang(tmp.path, {"-bber +der +maps cmip.set.asn"}, "rt"))
        << "see " << tmp.path / "erlc.log";
    // One block of lines per APDU, each starting with its kind.
    std::vector<std::vector<std::string>> blocks;
    std::istringstream out(slurp((tmp.path / "out.txt").string()));
    for (std::string l; std::getline(out, l);) {
        if (l.rfind("APDU ", 0) == 0 || l.rfind("DECFAIL", 0) == 0) blocks.emplace_back();
        if (!blocks.empty()) blocks.back().push_back(l);
    }
    ASSERT_EQ(blocks.size(), std::size(sent)) << slurp((tmp.path / "out.txt").string());
    for (size_t i = 0; i < std::size(sent); ++i) {
        const Sent& s = sent[i];
        std::vector<std::string>& b = blocks[i];
        if (s.type == kProcessFailure) {
            EXPECT_EQ(b[0], "APDU returnError") << s.what;
            continue;
        }
        ASSERT_EQ(b[0], "APDU returnResult") << s.what << "\n" << ::testing::PrintToString(b);
        if (s.reply.empty()) {
            // No reply value: the result carries no action reply, or one without information.
            for (const std::string& l : b)
                if (l.rfind("ACTION ", 0) == 0) {
                    EXPECT_EQ(l, std::string("ACTION ") + s.action + " -") << s.what;
                }
            continue;
        }
        std::string want = std::string("ACTION ") + s.action + " " + s.reply;
        EXPECT_NE(std::find(b.begin(), b.end(), want), b.end()) << s.what << "\n" << ::testing::PrintToString(b);
    }

    // dumpasn1 reads each APDU without a complaint, and shows the alarms and the text.
    for (size_t i = 0; i < apdus.size(); ++i) {
        std::string file = (tmp.path / ("apdu" + std::to_string(i) + ".ber")).string();
        std::ofstream(file, std::ios::binary) << erltest::unhex_text(apdus[i]);
        std::string dump = file + ".txt";
        int rc = std::system(("dumpasn1 -z -e '" + file + "' >'" + dump + "' 2>&1").c_str());
        std::string text = slurp(dump);
        EXPECT_EQ(rc, 0) << sent[i].what << "\n" << text;
        EXPECT_EQ(text.find("Error"), std::string::npos) << sent[i].what << "\n" << text;
        EXPECT_EQ(text.find("Warning"), std::string::npos) << sent[i].what << "\n" << text;
        if (i == 0) {
            EXPECT_NE(text.find("'alarm 1'"), std::string::npos) << text;
        }
        if (i == 3) {
            EXPECT_NE(text.find("'on the wire'"), std::string::npos) << text;
        }
    }
}

// A second annotation database answers its setAnnotation as the first does: the create
// of its annotation does not wait behind the lock of the action that sent it.
TEST_F(VxZuzAlarmAnno, EveryAnnotationDatabaseAnswers) {
    for (const char* db_name : {"one", "two", "three"}) {
        SCOPED_TRACE(db_name);
        Asn1Value db = name({rdn(kAnnoDbId, text_v(db_name))});
        ASSERT_EQ(one(create(kAnnoDbClass, db, {})).type, kCreateRes) << w.errors();
        Asn1Value mod = seq({int_v(0, TAG_CONT(2)), oid_v(TAG_CONT(0), kAnnoText), text_v(db_name)});
        Asn1Value info = seq({oid_v(TAG_CONT(0), kAnnoClass), seq({log_oi("sw3"), text_v("n")}), seq({mod}, TAG_CONT(12))});
        for (int round = 0; round < 2; ++round) {  // created, then changed
            auto r = Manager::get().exchange(w.zuz_port, {action(kAnnoDbClass, db, kSetAnnotation, info)})[0];
            ASSERT_EQ(r.size(), 1u) << "round " << round;
            EXPECT_EQ(r[0].type, kActionRes) << "round " << round << "\n" << w.errors();
            EXPECT_NE(r[0].value.find(H(text_v(db_name))), std::string::npos) << r[0].value;
        }
    }
}

// The annotation database's own M-CREATE and M-SET carry the access-control value of the
// setAnnotation that started them, else the server's default: the stand-in's record of
// what the server sent it shows each.
TEST_F(VxZuzAlarmAnno, AnnotationRequestsCarryTheActionsAccess) {
    Asn1Value db = name({rdn(kAnnoDbId, text_v("keyed"))});
    ASSERT_EQ(one(create(kAnnoDbClass, db, {})).type, kCreateRes) << w.errors();
    std::string on = mistest::debug_command(w.debug_port, "mis record on");
    ASSERT_EQ(on.rfind("recording to ", 0), 0u) << on;
    const std::string file = on.substr(13, on.find_last_not_of("\r\n") - 12);
    auto octets = [](const std::string& t) {
        Asn1Value v;
        v.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(t.data()), t.size());
        return v;
    };
    // The record's text of what the stand-in received while one setAnnotation ran.
    auto record_of = [&](const std::string& key, const std::string& type) {
        std::ofstream(file, std::ios::trunc).flush();
        Asn1Value mod = seq({int_v(0, TAG_CONT(2)), oid_v(TAG_CONT(0), kAnnoText), text_v("t")});
        Asn1Value info = seq({oid_v(TAG_CONT(0), kAnnoClass), seq({log_oi("sw4"), text_v(type)}), seq({mod}, TAG_CONT(12))});
        Message* m = action(kAnnoDbClass, db, kSetAnnotation, info);
        if (!key.empty()) static_cast<ActionReq*>(m)->access = octets(key);
        EXPECT_EQ(one(m).type, kActionRes) << w.errors();
        return slurp(file);
    };
    auto shows = [](const std::string& text, const std::string& kind, const std::string& value) {
        // The access line of the first request of that kind.
        size_t at = text.find(kind + " request");
        if (at == std::string::npos) return std::string("no " + kind);
        size_t end = text.find(" request", at + kind.size() + 8);
        std::string block = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::string hexed = hex(value), upper_hex = hexed;
        for (char& c : upper_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        bool has = block.find("\"" + value + "\"") != std::string::npos || block.find(hexed) != std::string::npos ||
                   block.find(upper_hex) != std::string::npos;
        return has ? std::string("yes") : block;
    };
    // Created with the manager's key, changed with it, then created with none.
    std::string created = record_of("manager-key", "k1");
    EXPECT_EQ(shows(created, "create", "manager-key"), "yes") << created;
    std::string changed = record_of("manager-key", "k1");
    EXPECT_EQ(shows(changed, "set", "manager-key"), "yes") << changed;
    std::string plain = record_of("", "k2");
    EXPECT_EQ(shows(plain, "create", "yzabzjhj"), "yes") << plain;
    mistest::debug_command(w.debug_port, "mis record off");
}

}  // namespace
