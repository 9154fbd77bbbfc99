// Shared objects, maps and collections over the ZUZ server's CMIS port: objects made by
// M-CREATE below application databases, users and maps; names the server gives; the
// shared object's name lists checked by the server at create and at set; everything
// found again after a new start of the server on the same stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "zuz_classes_test_support.h"

// This file's cases and helpers, apart from the other files built with it.
namespace vx_zuz_shared_e2e_test_cases {

namespace {

using namespace zuzclasses;

const char* const kMapClass = "1.3.6.1.4.1.32473.2.2.2.5.3.1";
const char* const kMapId = "1.3.6.1.4.1.32473.2.2.2.59.7.1";
const char* const kMapTopoId = "1.3.6.1.4.1.32473.2.2.2.59.7.2";
const char* const kMapPosition = "1.3.6.1.4.1.32473.2.2.2.59.7.3";
const char* const kMapConfigFile = "1.3.6.1.4.1.32473.2.2.2.59.7.5";
const char* const kCollClass = "1.3.6.1.4.1.32473.2.2.2.2.3.1";
const char* const kCollId = "1.3.6.1.4.1.32473.2.2.2.60.7.1";
const char* const kCollInfoList = "1.3.6.1.4.1.32473.2.2.2.2.7.2";
const char* const kSharedClass = "1.3.6.1.4.1.32473.2.2.2.201.3.3";
const char* const kSharedName = "1.3.6.1.4.1.32473.2.2.2.201.7.6";
const char* const kDnList = "1.3.6.1.4.1.32473.2.2.2.201.7.7";
const char* const kAppDbClass = "1.3.6.1.4.1.32473.2.2.2.1.3.1";
const char* const kAppType = "1.3.6.1.4.1.32473.2.2.2.1.7.8";
const char* const kDomainClass = "1.3.6.1.4.1.32473.2.2.2.1.3.3";
const char* const kDomainId = "1.3.6.1.4.1.32473.2.2.2.1.7.5";
const char* const kDomainTitle = "1.3.6.1.4.1.32473.2.2.2.1.7.6";
const char* const kUserClass = "1.3.6.1.4.1.32473.2.2.2.1.3.5";
const char* const kUserId = "1.3.6.1.4.1.32473.2.2.2.1.7.7";
const char* const kOperrErrorId = "2.9.3.2.7.18";

int T(MessType t) {
    return static_cast<int>(t);
}

Asn1Value printable(const std::string& s) {
    Asn1Value v;
    v.encode_octets(TAG_PRINTSTR, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}

// A name of the form [tag] from its relative names, each of the given assertions.
using Ava = std::pair<const char*, Asn1Value>;
Asn1Value name(int tag, const std::vector<std::vector<Ava>>& rdns) {
    Asn1Value n;
    n.start_construct(TAG_CONT(tag), 0);
    for (const auto& r : rdns) {
        Asn1Value set;
        set.start_construct(TAG_SET, 0);
        for (const auto& [attr, value] : r) {
            Asn1Value ava;
            ava.start_construct(TAG_SEQ, 0);
            ava.add_component(oidv(TAG_OID, attr));
            ava.add_component(value);
            set.add_component(ava);
        }
        n.add_component(set);
    }
    return n;
}
// A full name from the root, one assertion per relative name.
Asn1Value full(const std::vector<Ava>& path) {
    std::vector<std::vector<Ava>> rdns;
    for (const Ava& a : path) rdns.push_back({a});
    return name(2, rdns);
}
Ava sys() {
    return {kSystemId, text("sys")};
}

// Requests on explicit names (the support's builders name objects below the system).
Message* named(Message* m, const Asn1Value& oi) {
    if (m->type() == MessType::CreateReq) static_cast<CreateReq*>(m)->oi = oi;
    if (m->type() == MessType::GetReq) static_cast<GetReq*>(m)->oi = oi;
    if (m->type() == MessType::SetReq) static_cast<SetReq*>(m)->oi = oi;
    return m;
}
Message* create_below(const char* cls, const Asn1Value& superior, const std::vector<Attr>& attrs) {
    CreateReq* c = create_req(cls, {}, attrs, true);
    c->superior_oi = superior;
    return c;
}

// The last relative name's value of a reply's object name, whole.
Asn1Value last_value(const Message* m) {
    const Asn1Value& oi = static_cast<const ResMess*>(m)->oi;
    Asn1Value r, last, ava, id, v;
    for (bool more = oi && oi.first_component(r); more && r; more = oi.next_component(r, r)) last = r;
    if (last && last.first_component(ava) && ava.first_component(id)) ava.next_component(id, v);
    return v;
}

// The specific error information of a processing failure as (identifier, integer).
std::pair<std::string, long> failure_info(const Message* m) {
    if (!m || m->type() != MessType::ProcessFailure) return {"", -1};
    Asn1Value v = static_cast<const ProcessFailure*>(m)->spec_err_info, id, code;
    Oid o;
    long n = -1;
    char dotted[128] = "";
    if (v && v.first_component(id) && id.decode_oid(o)) {
        o.format(dotted, sizeof dotted);
        if (v.next_component(id, code)) code.decode_int(n);
    }
    return {dotted, n};
}

class ZuzShared : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(world().ok) << world().why; }

    // An application database below the system.
    static Asn1Value app_db(const std::string& type) {
        Asn1Value n = full({sys(), {kAppType, text(type)}});
        auto* x = world().ask(named(create_req(kAppDbClass, {}, {}), n));
        EXPECT_EQ(x->type(), T(MessType::CreateRes)) << show(x->last()) << world().errors();
        return n;
    }
    static const Message* get(const char* cls, const Asn1Value& oi, const std::vector<const char*>& attrs) {
        return world().ask(named(get_req(cls, {}, attrs), oi))->last();
    }
};

// Maps created without a name get AUTO_00000000, AUTO_00000001, ... as GraphicStrings, below
// application databases and below maps; a map named by its creator takes no number; the
// numbering and the maps' values go on after a new start.
TEST_F(ZuzShared, MapsNamedByServerAcrossRestart) {
    World& w = world();
    w.kill_zuz();
    std::filesystem::remove_all(w.runtime + "/data/DBM");
    w.write_config();
    ASSERT_TRUE(w.start()) << w.errors();
    const Asn1Value db = app_db("maps");

    auto* x = w.ask(create_below(kMapClass, db, {{kMapTopoId, integer(42)}}));
    ASSERT_EQ(x->type(), T(MessType::CreateRes)) << show(x->last()) << w.errors();
    EXPECT_EQ(bytes(last_value(x->last())), bytes(text("AUTO_00000000")));
    x = w.ask(create_below(kMapClass, db, {}));
    ASSERT_EQ(x->type(), T(MessType::CreateRes)) << show(x->last());
    EXPECT_EQ(bytes(last_value(x->last())), bytes(text("AUTO_00000001")));

    Asn1Value point;
    point.start_construct(TAG_SEQ, 0);
    point.add_component(integer(3));
    point.add_component(integer(-4));
    const Asn1Value world_map = full({sys(), {kAppType, text("maps")}, {kMapId, text("world")}});
    x = w.ask(named(create_req(kMapClass, {}, {{kMapPosition, point}, {kMapConfigFile, text("w.cfg")}}), world_map));
    ASSERT_EQ(x->type(), T(MessType::CreateRes)) << show(x->last());
    x = w.ask(create_below(kMapClass, world_map, {}));
    ASSERT_EQ(x->type(), T(MessType::CreateRes)) << show(x->last());
    EXPECT_EQ(bytes(last_value(x->last())), bytes(text("AUTO_00000002")));

    ASSERT_TRUE(w.start()) << w.errors();
    const Message* m = get(kMapClass, full({sys(), {kAppType, text("maps")}, {kMapId, text("AUTO_00000000")}}),
                           {kMapTopoId, kMapId});
    ASSERT_EQ(T(m->type()), T(MessType::GetRes)) << show(m) << w.errors();
    EXPECT_EQ(bytes(value_in(m, kMapTopoId)), bytes(integer(42)));
    EXPECT_EQ(bytes(value_in(m, kMapId)), bytes(text("AUTO_00000000")));
    m = get(kMapClass, world_map, {kMapPosition, kMapConfigFile});
    ASSERT_EQ(T(m->type()), T(MessType::GetRes)) << show(m);
    EXPECT_EQ(bytes(value_in(m, kMapPosition)), bytes(point));
    EXPECT_EQ(bytes(value_in(m, kMapConfigFile)), bytes(text("w.cfg")));
    x = w.ask(create_below(kMapClass, world_map, {}));
    ASSERT_EQ(x->type(), T(MessType::CreateRes)) << show(x->last());
    EXPECT_EQ(bytes(last_value(x->last())), bytes(text("AUTO_00000003")));
}

// Collections below application databases and below users, with their lists changed and
// found again after a new start; a collection without a name is refused and leaves
// nothing behind.
TEST_F(ZuzShared, CollectionsBelowDatabasesAndUsersAcrossRestart) {
    World& w = world();
    w.write_config();
    ASSERT_TRUE(w.start()) << w.errors();
    const Asn1Value db = app_db("collections");
    const Asn1Value domain = full({{kDomainId, text("d51")}});
    const Asn1Value user = full({{kDomainId, text("d51")}, {kUserId, text("u51")}});
    auto* x = w.ask(named(create_req(kDomainClass, {}, {{kDomainTitle, text("maps and lists")}}), domain));
    ASSERT_EQ(x->type(), T(MessType::CreateRes)) << show(x->last()) << w.errors();
    x = w.ask(named(create_req(kUserClass, {}, {}), user));
    ASSERT_EQ(x->type(), T(MessType::CreateRes)) << show(x->last()) << w.errors();

    const Asn1Value in_db = full({sys(), {kAppType, text("collections")}, {kCollId, text("c1")}});
    const Asn1Value in_user = full({{kDomainId, text("d51")}, {kUserId, text("u51")}, {kCollId, text("c2")}});
    x = w.ask(named(create_req(kCollClass, {}, {{kCollInfoList, set_of({db})}}), in_db));
    ASSERT_EQ(x->type(), T(MessType::CreateRes)) << show(x->last()) << w.errors();
    x = w.ask(named(create_req(kCollClass, {}, {{kCollInfoList, set_of({})}}), in_user));
    ASSERT_EQ(x->type(), T(MessType::CreateRes)) << show(x->last()) << w.errors();
    x = w.ask(named(set_req(kCollClass, {}, {{kCollInfoList, set_of({user})}}, 1), in_db));
    EXPECT_EQ(x->type(), T(MessType::SetRes)) << show(x->last());
    x = w.ask(named(set_req(kCollClass, {}, {{kCollInfoList, set_of({domain, user})}}), in_user));
    EXPECT_EQ(x->type(), T(MessType::SetRes)) << show(x->last());

    x = w.ask(create_below(kCollClass, db, {{kCollInfoList, set_of({})}}));
    EXPECT_NE(x->type(), T(MessType::CreateRes));
    ASSERT_TRUE(x->final_seen);
    auto* all = w.ask(named(get_req(kAppDbClass, {}, {kCollId}, MessScope(NTH_LEVEL, 1)), db));
    ASSERT_TRUE(all->final_seen);
    size_t found = 0;
    for (const MessagePtr& r : all->messages)
        if (r->type() == MessType::GetRes && value_in(r.get(), kCollId)) ++found;
    EXPECT_EQ(found, 1u) << "collections below the database";

    ASSERT_TRUE(w.start()) << w.errors();
    const Message* m = get(kCollClass, in_db, {kCollInfoList, kCollId});
    ASSERT_EQ(T(m->type()), T(MessType::GetRes)) << show(m) << w.errors();
    EXPECT_EQ(bytes(value_in(m, kCollId)), bytes(text("c1")));
    Asn1Value list = value_in(m, kCollInfoList);
    std::vector<std::string> got, want = {bytes(db), bytes(user)};
    Asn1Value c;
    for (bool more = list && list.first_component(c); more && c; more = list.next_component(c, c))
        got.push_back(bytes(c));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    m = get(kCollClass, in_user, {kCollInfoList});
    ASSERT_EQ(T(m->type()), T(MessType::GetRes)) << show(m);
    EXPECT_EQ(value_in(m, kCollInfoList).num_comps(), 2);
}

// The shared object's list of names through the server: a list whose names lie within one
// another (or carry relative names of other than one assertion, or no relative names at
// all) is refused at create and at set, and the stored list stays, after a new start too;
// lists of names apart, and the empty list, are kept.
TEST_F(ZuzShared, SharedObjectListsCheckedAtCreateAndSetAcrossRestart) {
    World& w = world();
    w.write_config();
    ASSERT_TRUE(w.start()) << w.errors();
    const Asn1Value db = app_db("connections");
    const Ava a1 = {kAppType, text("a")}, b1 = {kPerfId, text("b1")}, b2 = {kPerfId, text("b2")},
              c1 = {kToId, text("c")};
    const Asn1Value ab1 = full({sys(), a1, b1}), ab2 = full({sys(), a1, b2}), abc = full({sys(), a1, b1, c1}),
                    local_a = name(4, {{a1}}), two_avas = name(2, {{sys()}, {a1, b1}});
    Asn1Value no_rdns;
    no_rdns.encode_octets(TAG_CONT(3), reinterpret_cast<const unsigned char*>("x"), 1);
    const Asn1Value apart = set_of({ab1, ab2});

    auto* x = w.ask(create_below(kSharedClass, db, {}));
    ASSERT_EQ(x->type(), T(MessType::CreateRes)) << show(x->last()) << w.errors();
    const Asn1Value auto_name = last_value(x->last());
    EXPECT_EQ(auto_name.tag(), TAG_PRINTSTR);
    EXPECT_EQ(bytes(auto_name).find("AUTO_"), 2u);

    // Refused at create: no object is left.
    const Asn1Value s1 = full({sys(), {kAppType, text("connections")}, {kSharedName, printable("s1")}});
    x = w.ask(named(create_req(kSharedClass, {}, {{kDnList, set_of({ab1, abc})}}), s1));
    EXPECT_NE(x->type(), T(MessType::CreateRes));
    EXPECT_EQ(T(get(kSharedClass, s1, {kDnList})->type()), T(MessType::NoSuchOI));
    x = w.ask(named(create_req(kSharedClass, {}, {{kDnList, apart}}), s1));
    ASSERT_EQ(x->type(), T(MessType::CreateRes)) << show(x->last()) << w.errors();

    struct Case {
        const char* what;
        Asn1Value list;
        bool kept;
    };
    const Case cases[] = {
        {"nested", set_of({ab1, abc}), false},
        {"nested, the longer first", set_of({abc, ab1}), false},
        {"a full name below a local one", set_of({ab1, local_a}), false},
        {"a local name above a full one", set_of({local_a, ab1}), false},
        {"two assertions in a relative name", set_of({two_avas, ab2}), false},
        {"no relative names", set_of({no_rdns, ab1}), false},
        {"one name", set_of({abc}), true},
        {"the empty list", set_of({}), true},
        {"names apart", apart, true},
    };
    Asn1Value stored = apart;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        x = w.ask(named(set_req(kSharedClass, {}, {{kDnList, c.list}}), s1));
        ASSERT_TRUE(x->final_seen);
        if (c.kept) {
            EXPECT_EQ(x->type(), T(MessType::SetRes)) << show(x->last());
            stored = c.list;
        } else {
            // The object holds a list: the request fails when the list would be stored.
            EXPECT_EQ(failure_info(x->last()), std::make_pair(std::string(kOperrErrorId), 8L))
                << show(x->last());
        }
        const Message* m = get(kSharedClass, s1, {kDnList});
        ASSERT_EQ(T(m->type()), T(MessType::GetRes)) << show(m);
        EXPECT_EQ(bytes(value_in(m, kDnList)), bytes(stored));
    }

    // The request engine takes a SET value as a set: a name given twice reaches the object
    // once and is kept.
    x = w.ask(named(set_req(kSharedClass, {}, {{kDnList, set_of({ab2, ab2})}}), s1));
    EXPECT_EQ(x->type(), T(MessType::SetRes)) << show(x->last());
    const Message* twice = get(kSharedClass, s1, {kDnList});
    ASSERT_EQ(T(twice->type()), T(MessType::GetRes)) << show(twice);
    EXPECT_EQ(bytes(value_in(twice, kDnList)), bytes(set_of({ab2})));
    x = w.ask(named(set_req(kSharedClass, {}, {{kDnList, apart}}), s1));
    ASSERT_EQ(x->type(), T(MessType::SetRes)) << show(x->last());

    // A refused list after a new start leaves the list kept before it, now and after
    // the next start.
    ASSERT_TRUE(w.start()) << w.errors();
    x = w.ask(named(set_req(kSharedClass, {}, {{kDnList, set_of({ab1, abc})}}), s1));
    EXPECT_NE(x->type(), T(MessType::SetRes));
    ASSERT_TRUE(w.start()) << w.errors();
    const Message* m = get(kSharedClass, s1, {kDnList, kSharedName});
    ASSERT_EQ(T(m->type()), T(MessType::GetRes)) << show(m) << w.errors();
    EXPECT_EQ(bytes(value_in(m, kDnList)), bytes(apart));
    EXPECT_EQ(bytes(value_in(m, kSharedName)), bytes(printable("s1")));
    const Asn1Value auto_obj = full({sys(), {kAppType, text("connections")}, {kSharedName, auto_name}});
    m = get(kSharedClass, auto_obj, {kSharedName});
    ASSERT_EQ(T(m->type()), T(MessType::GetRes)) << show(m);
}

}  // namespace

}  // namespace vx_zuz_shared_e2e_test_cases
