// The topology and alarm-log fixtures: files refused with the reason, and the answers of
// the fixture objects to the requests the alarm service and the topology clients send.
#include "mis_fixtures.h"

#include <gtest/gtest.h>

// This file's cases and helpers, apart from the other files built with it.
namespace mis_fixtures_test_cases {

using namespace mis;

namespace {

const char* const kTopoDbAttr = "1.3.6.1.4.1.32473.2.2.2.40.7.5";
const char* const kLogId = "2.9.3.2.7.2";
const char* const kNodeAttr = "1.3.6.1.4.1.32473.79.200.1";
const char* const kNodeSetAttr = "1.3.6.1.4.1.32473.79.200.2";

Asn1Value null_v() {
    Asn1Value v;
    v.encode_null(TAG_NULL);
    return v;
}

Asn1Value local(const std::vector<Asn1Value>& rdns) {
    Asn1Value v;
    v.start_construct(TAG_CONT(4), 0);
    for (const Asn1Value& r : rdns) v.add_component(r);
    return v;
}

Asn1Value log_oi(const std::string& name) {
    return local({rdn(kLogId, text_value(name))});
}

// A node query reply: SEQUENCE { INTEGER n, object } per entry.
Asn1Value topo_reply(const std::vector<Asn1Value>& objects) {
    Asn1Value set;
    set.start_construct(TAG_SET, 0);
    long n = 0;
    for (const Asn1Value& o : objects) {
        Asn1Value e;
        e.start_construct(TAG_SEQ, 0);
        e.add_component(int_value(++n));
        e.add_component(o);
        set.add_component(e);
    }
    return set;
}

std::string H(const Asn1Value& v) {
    return hex(ber(v));
}

Asn1Value topo_db() {
    return local({rdn(kTopoDbAttr, null_v())});
}

// The node query's argument: SEQUENCE { TRUE, SET { INTEGER id } }
Asn1Value query(long id) {
    Asn1Value info, flag, ids;
    info.start_construct(TAG_SEQ, 0);
    flag.encode_boolean(TAG_BOOL, 1);
    ids.start_construct(TAG_SET, 0);
    ids.add_component(int_value(id));
    info.add_component(flag);
    info.add_component(ids);
    return info;
}

std::unique_ptr<ActionReq, MessageDeleter> action(const Asn1Value& oi, const char* type, const Asn1Value& info) {
    std::unique_ptr<ActionReq, MessageDeleter> m(static_cast<ActionReq*>(Message::new_message(MessType::ActionReq)));
    m->id = 7;
    m->oc = oid_value(TAG_CONT(0), "1.3.6.1.4.1.32473.2.2.2.40.3.2");
    m->oi = oi;
    m->action_type = oid_value(TAG_CONT(2), type);
    m->action_info = info;
    return m;
}

struct Served {
    bool taken = false;
    std::vector<int> types;
    std::vector<std::string> values;  // action replies (hex), attribute lists of gets
    std::vector<bool> linked;
};

Served serve(Fixtures& f, const System& sys, Message& m) {
    Served s;
    Name n;
    EXPECT_EQ(normalise(static_cast<ObjReqMess&>(m).oi, sys, n), NormalResult::ok);
    Outcome out;
    s.taken = f.serve(m, n, out);
    for (MessagePtr& r : out.replies) {
        s.types.push_back(static_cast<int>(r->type()));
        if (r->type() == MessType::ActionRes) {
            auto& a = static_cast<ActionRes&>(*r);
            s.values.push_back(a.action_reply ? H(a.action_reply) : "");
            s.linked.push_back(a.linked);
        } else if (r->type() == MessType::GetRes) {
            s.values.push_back(H(static_cast<GetRes&>(*r).attr_list));
            s.linked.push_back(false);
        }
    }
    return s;
}

const int kActionRes = static_cast<int>(MessType::ActionRes);

TEST(MisFixtures, FilesRefusedWithTheirReason) {
    System sys("host");
    std::string good = H(topo_reply({log_oi("a"), log_oi("alarmLog")}));
    std::string other_log = H(topo_reply({log_oi("alarmLog"), log_oi("elsewhere")}));
    Asn1Value flat;
    flat.start_construct(TAG_SET, 0);
    flat.add_component(int_value(1));
    struct Row {
        std::string text;
        const char* reason;  // empty: accepted
    } rows[] = {
        {"# comment\n\nlog " + H(log_oi("alarmLog")) + "\ntopology 3 " + good + "\n", ""},
        {"topology 3 020105 raw\n", ""},
        {"topology 3 " + good + "\n", "names another log"},
        {"log " + H(log_oi("alarmLog")) + "\ntopology 3 " + other_log + "\n", "names another log"},
        {"topology 3 " + H(flat) + "\n", "entries of two components"},
        {"topology 3 3100\ntopology 3 failure\n", "given twice"},
        {"topology -3 3100\n", "not a node number"},
        {"topology 3 31\n", "entries of two components"},
        {"topology 3 3100 twice\n", "unknown word"},
        {"log 0400\n", "not an object instance"},
        {"log a4023100ff\n", "not an object instance"},
        {"node 020109 3100\n", "without node-attributes"},
        {"frobnicate\n", "not understood"},
    };
    for (const Row& r : rows) {
        Fixtures f;
        std::string why;
        bool ok = f.parse(r.text, sys, why);
        if (!*r.reason) {
            EXPECT_TRUE(ok) << r.text << why;
        } else {
            EXPECT_FALSE(ok) << r.text;
            EXPECT_NE(why.find(r.reason), std::string::npos) << r.text << " gave: " << why;
            EXPECT_TRUE(f.empty());
        }
    }
}

TEST(MisFixtures, TopologyLogAndNodesAnswer) {
    System sys("host");
    Asn1Value alarms = text_value("open alarms");
    Asn1Value mo_set;
    mo_set.start_construct(TAG_SET, 0);
    mo_set.add_component(log_oi("x"));
    std::string text = "log " + H(log_oi("alarmLog")) + "\nalarms " + H(alarms) + "\ntopology 3 " +
                       H(topo_reply({log_oi("a"), log_oi("alarmLog")})) + "\ntopology 4 failure\ntopology 5 " +
                       H(topo_reply({log_oi("alarmLog")})) + " linked\ntopology 6 3100\nnode-attributes " +
                       kNodeAttr + " " + kNodeSetAttr + "\nnode " + H(int_value(9)) + " " + H(mo_set) + "\n";
    Fixtures f;
    std::string why;
    ASSERT_TRUE(f.parse(text, sys, why)) << why;
    Routes routes;
    f.add_routes(routes);
    Name n;
    ASSERT_EQ(normalise(log_oi("alarmLog"), sys, n), NormalResult::ok);
    EXPECT_EQ(routes.route(n).kind, Target::own);
    ASSERT_EQ(normalise(local({rdn(kTopoDbAttr, null_v()), rdn(kNodeAttr, int_value(9))}), sys, n),
              NormalResult::ok);
    EXPECT_EQ(routes.route(n).kind, Target::own);

    struct Row {
        long node;
        std::vector<int> types;
        std::vector<bool> linked;
    } rows[] = {
        {3, {kActionRes}, {false}},
        {4, {static_cast<int>(MessType::ProcessFailure)}, {}},
        {5, {kActionRes, kActionRes}, {true, false}},
        {6, {kActionRes}, {false}},
        {77, {kActionRes}, {false}},  // unknown: no managed objects
    };
    for (const Row& r : rows) {
        auto m = action(topo_db(), "1.3.6.1.4.1.32473.2.2.2.40.9.8", query(r.node));
        Served s = serve(f, sys, *m);
        EXPECT_TRUE(s.taken);
        EXPECT_EQ(s.types, r.types) << r.node;
        EXPECT_EQ(s.linked, r.linked) << r.node;
    }
    EXPECT_EQ(f.topology_seen.count, 5);
    EXPECT_EQ(f.topology_seen.info, H(query(77)));
    Served s = serve(f, sys, *action(topo_db(), "1.3.6.1.4.1.32473.2.2.2.40.9.8", query(77)));
    ASSERT_EQ(s.values.size(), 1u);
    EXPECT_EQ(s.values[0], "3100");

    // The log: get answers the fixture's value, clear an empty result; the argument is kept.
    Served g = serve(f, sys, *action(log_oi("alarmLog"), "1.3.6.1.4.1.32473.2.2.2.1.9.8", mo_set));
    ASSERT_EQ(g.values.size(), 1u);
    EXPECT_EQ(g.values[0], H(alarms));
    EXPECT_EQ(f.get_seen.info, H(mo_set));
    Served c = serve(f, sys, *action(log_oi("alarmLog"), "1.3.6.1.4.1.32473.2.2.2.1.9.10", mo_set));
    ASSERT_EQ(c.values.size(), 1u);
    EXPECT_EQ(c.values[0], "");
    EXPECT_EQ(f.clear_seen.count, 1);
    Served other = serve(f, sys, *action(log_oi("alarmLog"), "1.3.6.1.4.1.32473.2.2.2.1.9.99", mo_set));
    EXPECT_EQ(other.types, std::vector<int>{static_cast<int>(MessType::NoSuchAction)});
    // Another log is not a fixture object.
    EXPECT_FALSE(serve(f, sys, *action(log_oi("other"), "1.3.6.1.4.1.32473.2.2.2.1.9.8", mo_set)).taken);

    // Nodes: their set of managed objects; a missing one is no such object.
    for (long node : {9L, 10L}) {
        std::unique_ptr<GetReq, MessageDeleter> get(static_cast<GetReq*>(Message::new_message(MessType::GetReq)));
        get->oi = local({rdn(kTopoDbAttr, null_v()), rdn(kNodeAttr, int_value(node))});
        Served r = serve(f, sys, *get);
        if (node == 9) {
            Asn1Value list;
            list.start_construct(TAG_CONT(6), 0);
            list.add_component(attribute(Oid(kNodeSetAttr), mo_set));
            EXPECT_EQ(r.values, std::vector<std::string>{H(list)});
        } else {
            EXPECT_EQ(r.types, std::vector<int>{static_cast<int>(MessType::NoSuchOI)});
        }
    }
}

}  // namespace

}  // namespace mis_fixtures_test_cases
