// The access-control tree in the server's store: the objects of the first start, writes
// with replace, include and exclude, creation below the right superior only, the deletion
// rules, the events with the objects' classes, the rights, the connection privilege read
// from the tree, and the tree across a restart.
#include "mis_access.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "login_test_support.h"

// This file's cases and helpers, apart from the other files built with it.
namespace mis_access_test_cases {

using namespace mis;

namespace {

using logintest::TempDir;

// The flag is the privilege: the tests expect creation, deletion and writes to be refused without
// it, while reads are answered for kUser too.
const Requester kAdmin{1, true};
const Requester kUser{2, false};

// Despite the name, the tag decides the kind: callers build sets, sequences and context-tagged
// lists with it. Components stay in the order given, which matters because expected values are
// compared byte by byte.
Asn1Value seq(const Asn1Tag& tag, const std::vector<Asn1Value>& items) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& i : items) v.add_component(i);
    return v;
}

// The name as it travels in a request or event, under context tag 2. Inside an attribute value a
// name is a plain SEQUENCE instead, see dn in the privilege test.
Asn1Value full(const Name& n) {
    return seq(TAG_CONT(2), n.rdns);
}

// Builds the name only. The same call therefore serves to create, to look up and to ask for a
// group that does not exist.
Name group(const std::string& g) {
    return access_name({{kVxNameAttr, "groupContainer"}, {kAcObjectNameAttr, g}});
}
Name application(const std::string& a) {
    return access_name({{kVxNameAttr, "applicationContainer"}, {kApplicationNameAttr, a}});
}
// The application's name with one more component, which makes the application the superior. It
// must be created before its feature.
Name feature(const std::string& a, const std::string& f) {
    Name n = application(a);
    n.rdns.push_back(rdn(kFeatureNameAttr, text_value(f)));
    return n;
}
// Both components use the same naming attribute, so only their position tells the rules object
// from the rule below it.
Name rule(const std::string& r) {
    return access_name({{kAcObjectNameAttr, "accessControlRules"}, {kAcObjectNameAttr, r}});
}
Name rules_object() {
    return access_name({{kAcObjectNameAttr, "accessControlRules"}});
}
Name user_list() {
    return access_name({{kAccessUserListIdAttr, "accessUserList"}});
}

template <class T>
std::unique_ptr<T, MessageDeleter> req(MessType t, const Name& n, const char* cls = kActualClass) {
    // The cast is not checked: T and t must name the same message type. The class defaults to the
    // actual-class marker, which fits requests on existing objects; a creation has to pass the
    // real class.
    std::unique_ptr<T, MessageDeleter> m(static_cast<T*>(Message::new_message(t)));
    m->id = 5;
    m->mode = CONFIRMED;
    m->oc = oid_value(TAG_CONT(0), cls);
    m->oi = full(n);
    return m;
}

// The BER of a set of strings.
Asn1Value strings(const std::vector<std::string>& items) {
    std::vector<Asn1Value> v;
    for (const std::string& s : items) v.push_back(text_value(s));
    return seq(TAG_SET, v);
}

// The strings of a set value, in order.
std::string texts(const Asn1Value* v) {
    // A null value gives "{}" just as an empty set does, so a test that must tell the two apart
    // has to look the object up itself.
    std::string out;
    Asn1Value c;
    if (v)
        for (bool more = v->first_component(c); more && c; more = v->next_component(c, c)) {
            std::string t;
            value_text(c, t);
            out += (out.empty() ? "" : ",") + t;
        }
    return "{" + out + "}";
}

// Member order matters. The file path is built from dir, and the store is declared last so that it
// is destroyed first, before the system it was built with and before the directory that holds its
// file.
struct Tree {
    TempDir dir;
    System sys{"hostA"};
    std::string file = dir.path + "/objects.ber";
    std::unique_ptr<Store> store;
    explicit Tree(bool switch_on = true) { restart(switch_on); }
    void restart(bool switch_on = true) {
        // The old store is dropped before the new one is built on the same file. Without this,
        // make_unique would construct the second store while the first was still alive.
        store.reset();
        store = std::make_unique<Store>(sys, file, false, "");
        // The switch setting is only the initial value: once the file holds a stored switch, boot
        // uses that one.
        install_access_tree(*store, switch_on);
        std::string why;
        EXPECT_TRUE(store->boot(why)) << why;
    }
    Outcome serve(const Message& m, const Requester& who = kAdmin) {
        Outcome out;
        Name n;
        // Valid only for requests that carry an object instance, since the cast is unchecked. The
        // store is given the name normalised against this system, not the raw one.
        normalise(static_cast<const ObjReqMess&>(m).oi, sys, n);
        store->serve(m, n, who, out);
        return out;
    }
    // M-CREATE of a class below the tree; the first reply's type.
    MessType create(const Name& n, const char* cls, const Requester& who = kAdmin) {
        auto c = req<CreateReq>(MessType::CreateReq, n, cls);
        Outcome o = serve(*c, who);
        // TimedOut stands for "no reply at all". It differs from the types the cases expect, so a
        // missing reply fails the comparison instead of indexing an empty list.
        return o.replies.empty() ? MessType::TimedOut : o.replies[0]->type();
    }
    // M-SET of one attribute with an operator (-1 replace); the outcome.
    Outcome set(const Name& n, long op, const char* attr, const Asn1Value& v, const Requester& who = kAdmin) {
        auto s = req<SetReq>(MessType::SetReq, n);
        Asn1Value item;
        item.start_construct(TAG_SEQ, 0);
        // A negative op leaves the operator out, which M-SET reads as replace. With op 1 the item
        // becomes SEQUENCE { [2] 1, [0] id, value }, and the store adds the values instead.
        if (op >= 0) item.add_component(int_value(op, TAG_CONT(2)));
        item.add_component(oid_value(TAG_CONT(0), attr));
        item.add_component(v);
        s->mod_list = seq(TAG_CONT(12), {item});
        return serve(*s, who);
    }
    // The pointer leads into the store's own object, so it must not be kept across restart, which
    // destroys that store. A missing object gives null.
    const Asn1Value* value(const Name& n, const char* attr) const {
        const Object* o = store->find(n);
        return o ? o->get(Oid(attr)) : nullptr;
    }
};

// The event type comes first and the class second, both as dotted text. The expected strings in
// the tests are written in that order.
std::string event_line(const Message& m) {
    const auto& e = static_cast<const EventReq&>(m);
    Oid cls, type;
    global_oid(e.oc, cls);
    global_oid(e.event_type, type);
    return oid_text(type) + " " + oid_text(cls);
}

}  // namespace

TEST(MisAccessTest, FirstStartMakesTheFixedObjectsWithTheirInitialValues) {
    // Each round gets a new Tree and so an empty directory. With a shared file the second round
    // would load the stored switch and never show the initial value for false.
    for (bool on : {true, false}) {
        Tree t(on);
        struct Want {
            Name name;
            const char* cls;
            // When null, only the object's presence and class are checked.
            const char* attr;
            // The empty sets are written as tag 0x31 and length 0. Their strings are built with an
            // explicit length of 2, because a plain C string would end at the zero byte and lose
            // the length octet.
            std::string ber;
        } wants[] = {
            {access_container_name(), kAcContainerClass, kVxNameAttr, ber(text_value("accessControlContainer"))},
            {access_name({{kVxNameAttr, "applicationContainer"}}), kAcApplicationContainerClass, nullptr, ""},
            {access_name({{kVxNameAttr, "groupContainer"}}), kAcGroupContainerClass, nullptr, ""},
            {access_name({{kVxNameAttr, "targetsContainer"}}), kAcTargetsContainerClass, nullptr, ""},
            {rules_object(), kAcRulesClass, kAcSwitchAttr, ber(enum_value(on ? 1 : 0))},
            {rules_object(), kAcRulesClass, kTrustedHostListAttr, std::string("\x31\x00", 2)},
            {user_list(), kAcUserListClass, kUserListSetAttr, std::string("\x31\x00", 2)},
            {user_list(), kAcUserListClass, kSuperUserListAttr, std::string("\x31\x00", 2)},
            {access_name({{kAcObjectNameAttr, "vxNotificationEmitter"}}), kAcEmitterClass,
             "1.3.6.1.4.1.32473.2.2.2.15.7.15", ber(enum_value(1))},  // securityLevel level1
            {access_name({{kAcObjectNameAttr, "vxNotificationEmitter"}}), kAcEmitterClass,
             "2.9.2.9.7.29", ber(int_value(0))},  // validAccessAttempts
        };
        for (const Want& w : wants) {
            const Object* o = t.store->find(w.name);
            ASSERT_TRUE(o) << w.cls;
            EXPECT_EQ(o->cls->oid, w.cls);
            if (w.attr) {
                const Asn1Value* v = o->get(Oid(w.attr));
                ASSERT_TRUE(v) << w.attr;
                EXPECT_EQ(ber(*v), w.ber) << w.attr;
            }
        }
        // The container's first level, as the albums derive it.
        auto g = req<GetReq>(MessType::GetReq, access_container_name());
        // Level 1 reaches only the direct subordinates, not the container itself: the three inner
        // containers, the rules object, the user list and the emitter. With the closing reply that
        // makes seven.
        g->scope.type = NTH_LEVEL;
        g->scope.level = 1;
        Outcome o = t.serve(*g, kUser);
        EXPECT_EQ(o.replies.size(), 7u) << "six objects and the end";
    }
}

TEST(MisAccessTest, ReplaceIncludeAndExcludeOnSetValuedAttributes) {
    Tree t;
    ASSERT_EQ(t.create(group("ops"), kAcGroupClass), MessType::CreateRes);
    EXPECT_EQ(texts(t.value(group("ops"), kGroupMemberListAttr)), "{}");
    std::string description;
    value_text(*t.value(group("ops"), "1.3.6.1.4.1.32473.2.2.2.15.7.9"), description);
    EXPECT_EQ(description, "{}") << "the description preset is two characters";
    // The steps build on one another, each starting from the set the previous one left. From
    // {ann,bob}, including {bob,cy} appends only cy; excluding ann leaves {bob,cy}; including ann
    // again puts it last, giving {bob,cy,ann}. So the order is that of arrival, and inserting a
    // step changes all results up to the next replace.
    struct Step {
        long op;  // -1 replace, 1 include (addValues), 2 exclude (removeValues)
        std::vector<std::string> values;
        std::string after;
    } steps[] = {
        {-1, {"ann", "bob"}, "{ann,bob}"},
        {1, {"bob", "cy"}, "{ann,bob,cy}"},  // bob is there: added once
        {2, {"ann", "zed"}, "{bob,cy}"},     // zed is not there: nothing
        {2, {}, "{bob,cy}"},
        {1, {"ann"}, "{bob,cy,ann}"},
        {-1, {}, "{}"},
    };
    for (const Step& s : steps) {
        Outcome o = t.set(group("ops"), s.op, kGroupMemberListAttr, strings(s.values));
        ASSERT_EQ(o.replies.size(), 1u);
        EXPECT_EQ(o.replies[0]->type(), MessType::SetRes) << s.after;
        EXPECT_EQ(texts(t.value(group("ops"), kGroupMemberListAttr)), s.after);
    }
    // Include on a single-valued attribute, the naming attribute, a value that is no BER.
    auto rejected = [&](long op, const char* attr, const Asn1Value& v) {
        // Returns the type of the first reply. Every write goes to the existing group by a
        // privileged requester, so neither a missing object nor a missing right can be the cause
        // of the refusal.
        Outcome o = t.set(group("ops"), op, attr, v);
        return o.replies.empty() ? MessType::TimedOut : o.replies[0]->type();
    };
    // The description holds one value, so there is no set to add to, even though the value itself
    // has the right type.
    EXPECT_EQ(rejected(1, "1.3.6.1.4.1.32473.2.2.2.15.7.9", text_value("x")), MessType::SetListErr);
    EXPECT_EQ(rejected(-1, kAcObjectNameAttr, text_value("other")), MessType::SetListErr);
    // Here the identifier is at fault: the same kind of text value is fine for the description,
    // but the group has no attribute 1.2.3.4.
    EXPECT_EQ(rejected(-1, "1.2.3.4", text_value("x")), MessType::SetListErr);
    // The emitter's counters are read only: the server counts nothing itself.
    Outcome counter = t.set(access_name({{kAcObjectNameAttr, "vxNotificationEmitter"}}), -1, "2.9.2.9.7.29",
                            int_value(7));
    ASSERT_EQ(counter.replies.size(), 1u);
    EXPECT_EQ(counter.replies[0]->type(), MessType::SetListErr);
}

TEST(MisAccessTest, CreationNeedsTheRightSuperiorANewNameAndAPrivilegedAssociation) {
    Tree t;
    // The rows run in order on one tree. "Same group again" needs the first row, and the feature
    // needs the application "mail" made just before it. The unprivileged row uses a fresh name
    // below the right superior, so that only the missing privilege can refuse it.
    struct Case {
        const char* what;
        Name name;
        const char* cls;
        Requester who;
        // A bad place and a forbidden class are told apart: a missing or wrong superior, or the
        // wrong naming attribute, gives InvalidOI, while a second rules object gives AccessDenied.
        MessType want;
    } cases[] = {
        {"group", group("g"), kAcGroupClass, kAdmin, MessType::CreateRes},
        {"same group again", group("g"), kAcGroupClass, kAdmin, MessType::DuplicateOI},
        {"unprivileged", group("h"), kAcGroupClass, kUser, MessType::AccessDenied},
        {"application", application("mail"), kAcApplicationClass, kAdmin, MessType::CreateRes},
        {"feature", feature("mail", "send"), kAcFeatureClass, kAdmin, MessType::CreateRes},
        {"feature of a missing application", feature("news", "read"), kAcFeatureClass, kAdmin, MessType::InvalidOI},
        {"group in the application container",
         access_name({{kVxNameAttr, "applicationContainer"}, {kAcObjectNameAttr, "g"}}), kAcGroupClass, kAdmin,
         MessType::InvalidOI},
        {"application named by the wrong attribute",
         access_name({{kVxNameAttr, "applicationContainer"}, {kAcObjectNameAttr, "x"}}), kAcApplicationClass,
         kAdmin, MessType::InvalidOI},
        {"rule (X.741 class)", rule("r1"), kAcRuleClass, kAdmin, MessType::CreateRes},
        {"targets", access_name({{kVxNameAttr, "targetsContainer"}, {kAcObjectNameAttr, "t"}}), kAcTargetsClass,
         kAdmin, MessType::CreateRes},
        {"vx targets", access_name({{kVxNameAttr, "targetsContainer"}, {kAcObjectNameAttr, "v"}}),
         kAcVxTargetsClass, kAdmin, MessType::CreateRes},
        {"a second rules object", access_name({{kAcObjectNameAttr, "more"}}), kAcRulesClass, kAdmin,
         MessType::AccessDenied},
    };
    for (const Case& c : cases) EXPECT_EQ(t.create(c.name, c.cls, c.who), c.want) << c.what;
    // Attributes given at creation: written ones are taken, the naming attribute only with
    // the name's own value.
    auto with = [&](const std::string& g, const char* attr, const Asn1Value& v) {
        auto c = req<CreateReq>(MessType::CreateReq, group(g), kAcGroupClass);
        // The list is a SET of SEQUENCE { [0] id, value }, with a single entry here. No operator
        // belongs in it, unlike in the items of an M-SET.
        c->attr_list = seq(TAG_SET, {seq(TAG_SEQ, {oid_value(TAG_CONT(0), attr), v})});
        Outcome o = t.serve(*c);
        return o.replies.empty() ? MessType::TimedOut : o.replies[0]->type();
    };
    EXPECT_EQ(with("m1", kGroupMemberListAttr, strings({"ann"})), MessType::CreateRes);
    EXPECT_EQ(texts(t.value(group("m1"), kGroupMemberListAttr)), "{ann}");
    EXPECT_EQ(with("m2", kAcObjectNameAttr, text_value("m2")), MessType::CreateRes);
    EXPECT_EQ(with("m3", kAcObjectNameAttr, text_value("other")), MessType::InvalidAttrVal);
    // The refused creation must leave nothing behind, not even an object with its preset values.
    EXPECT_FALSE(t.store->find(group("m3")));
    // Writes of an unprivileged association are refused attribute by attribute.
    Outcome o = t.set(user_list(), 1, kSuperUserListAttr, strings({"eve"}), kUser);
    ASSERT_EQ(o.replies.size(), 1u);
    // An unprivileged write is answered with the list error, since the refusal is given per
    // attribute. Creation and deletion, which concern the whole object, answer AccessDenied.
    EXPECT_EQ(o.replies[0]->type(), MessType::SetListErr);
    EXPECT_EQ(texts(t.value(user_list(), kSuperUserListAttr)), "{}");
    // A refused write announces nothing, so listeners hear only of changes that took place.
    EXPECT_TRUE(o.events.empty());
}

TEST(MisAccessTest, DeletionRulesAndTheirEvents) {
    Tree t;
    // The application comes first because its features are created below it. The rule is there so
    // that the rules object has a subordinate when its deletion is tried.
    ASSERT_EQ(t.create(application("mail"), kAcApplicationClass), MessType::CreateRes);
    ASSERT_EQ(t.create(feature("mail", "send"), kAcFeatureClass), MessType::CreateRes);
    ASSERT_EQ(t.create(feature("mail", "read"), kAcFeatureClass), MessType::CreateRes);
    ASSERT_EQ(t.create(group("g"), kAcGroupClass), MessType::CreateRes);
    ASSERT_EQ(t.create(rule("r"), kAcRuleClass), MessType::CreateRes);
    struct Case {
        const char* what;
        Name name;
        MessType want;
        // The whole list is compared, order included: subordinates are announced before their
        // superior. The two features give equal strings, so their order among themselves is not
        // checked.
        std::vector<std::string> events;  // "<type> <class>"
    } cases[] = {
        {"the container", access_container_name(), MessType::AccessDenied, {}},
        {"the group container", access_name({{kVxNameAttr, "groupContainer"}}), MessType::AccessDenied, {}},
        {"the user list", user_list(), MessType::AccessDenied, {}},
        {"the rules object, a rule below it", rules_object(), MessType::AccessDenied, {}},
        {"a rule", rule("r"), MessType::DeleteRes, {std::string("2.9.3.2.10.7 ") + kAcRuleClass}},
        {"a group", group("g"), MessType::DeleteRes, {std::string("2.9.3.2.10.7 ") + kAcGroupClass}},
        {"an application with two features",
         application("mail"),
         MessType::DeleteRes,
         {std::string("2.9.3.2.10.7 ") + kAcFeatureClass, std::string("2.9.3.2.10.7 ") + kAcFeatureClass,
          std::string("2.9.3.2.10.7 ") + kAcApplicationClass}},
        {"that application again", application("mail"), MessType::NoSuchOI, {}},
    };
    // The cases share one tree and depend on their order: the last one finds no application
    // because the one before removed it.
    for (const Case& c : cases) {
        auto d = req<DeleteReq>(MessType::DeleteReq, c.name);
        Outcome o = t.serve(*d);
        // One reply per request, however many objects go. Deleting "mail" with its two features
        // gives a single DeleteRes but three events.
        ASSERT_EQ(o.replies.size(), 1u) << c.what;
        EXPECT_EQ(o.replies[0]->type(), c.want) << c.what;
        std::vector<std::string> got;
        for (const MessagePtr& e : o.events) got.push_back(event_line(*e));
        EXPECT_EQ(got, c.events) << c.what;
    }
    // The events alone would not prove that the subordinates left the store, so one of them is
    // looked up.
    EXPECT_FALSE(t.store->find(feature("mail", "send")));
    // Unprivileged deletion is refused.
    ASSERT_EQ(t.create(group("h"), kAcGroupClass), MessType::CreateRes);
    auto d = req<DeleteReq>(MessType::DeleteReq, group("h"));
    Outcome o = t.serve(*d, kUser);
    EXPECT_EQ(o.replies[0]->type(), MessType::AccessDenied);
    // The refusal must also leave the object in place.
    EXPECT_TRUE(t.store->find(group("h")));
}

TEST(MisAccessTest, CreationAndChangeEventsCarryTheClassAndTheChange) {
    Tree t;
    auto c = req<CreateReq>(MessType::CreateReq, group("ops"), kAcGroupClass);
    Outcome created = t.serve(*c);
    ASSERT_EQ(created.events.size(), 1u);
    EXPECT_EQ(event_line(*created.events[0]), std::string("2.9.3.2.10.6 ") + kAcGroupClass);
    const auto& ce = static_cast<const EventReq&>(*created.events[0]);
    // The event carries the name with its tag and all components from the root down, so a listener
    // can use it without knowing the request.
    EXPECT_EQ(ber(ce.oi), ber(full(group("ops")))) << "the full name, rooted";
    Asn1Value source;
    // The first component of the creation event's information is the source of the change, checked
    // here by its encoding.
    ASSERT_TRUE(ce.event_info.first_component(source));
    EXPECT_EQ(ber(source), ber(enum_value(1))) << "managementOperation";

    // Gives the list a known old value. Its own event is not looked at; the one tested is that of
    // the include that follows.
    t.set(group("ops"), -1, kGroupMemberListAttr, strings({"ann"}));
    Outcome changed = t.set(group("ops"), 1, kGroupMemberListAttr, strings({"bob"}));
    ASSERT_EQ(changed.events.size(), 1u);
    EXPECT_EQ(event_line(*changed.events[0]), std::string("2.9.3.2.10.1 ") + kAcGroupClass);
    // SEQUENCE { ENUMERATED 1, [1] { [0] id }, SET { SEQUENCE { [0] id, [1] { old }, [2] { new } } } }
    Asn1Value info = static_cast<const EventReq&>(*changed.events[0]).event_info;
    Asn1Value want_ids = seq(TAG_CONT(1), {oid_value(TAG_CONT(0), kGroupMemberListAttr)});
    // Old and new hold the complete sets, not the difference: including bob in {ann} is announced
    // as {ann} and {ann,bob}. Both are explicitly tagged, so the SET's own tag stays inside [1]
    // and [2].
    Asn1Value oldw, neww;
    oldw.make_explicit_tagged(TAG_CONT(1), strings({"ann"}), 0);
    neww.make_explicit_tagged(TAG_CONT(2), strings({"ann", "bob"}), 0);
    Asn1Value def = seq(TAG_SEQ, {oid_value(TAG_CONT(0), kGroupMemberListAttr), oldw, neww});
    // Comparing the whole encoding also fixes the order of the components and rules out extra
    // ones.
    EXPECT_EQ(ber(info), ber(seq(TAG_SEQ, {enum_value(1), want_ids, seq(TAG_SET, {def})})));
    // The switch of the rules object is announced with the rules object's class.
    Outcome sw = t.set(rules_object(), -1, kAcSwitchAttr, enum_value(0));
    ASSERT_EQ(sw.events.size(), 1u);
    EXPECT_EQ(event_line(*sw.events[0]), std::string("2.9.3.2.10.1 ") + kAcRulesClass);
}

TEST(MisAccessTest, ConnectionPrivilegeIsReadFromTheTree) {
    Tree t;
    // An entry of the user list is a sequence of user and full name. The lookups below succeed
    // with the bare user, so the full name plays no part in them.
    auto entry = [](const std::string& user) {
        return seq(TAG_SEQ, {text_value(user), text_value("Full " + user)});
    };
    t.set(user_list(), -1, kUserListSetAttr, seq(TAG_SET, {entry("ann"), entry("bob"), entry("cy"), entry("dee")}));
    // Attribute values hold names as a plain SEQUENCE, so full() with its context tag would not
    // fit here.
    auto dn = [](const Name& n) { return seq(TAG_SEQ, n.rdns); };
    // Three kinds of grant: one application, the whole application container, and a feature next
    // to another application. No application objects are created, so the grants work by name
    // alone. The user cy is left out of every group on purpose.
    for (auto [g, members, grants] :
         std::vector<std::tuple<std::string, std::vector<std::string>, std::vector<Asn1Value>>>{
             {"ops", {"ann"}, {dn(application("vx_datad"))}},
             {"all", {"dee"}, {dn(access_name({{kVxNameAttr, "applicationContainer"}}))}},
             {"gui", {"bob"}, {dn(application("vx_gui")), dn(feature("vx_datad", "read"))}}}) {
        ASSERT_EQ(t.create(group(g), kAcGroupClass), MessType::CreateRes);
        // The results of these writes are not checked here; a write that failed would show as a
        // wrong code in the cases below.
        t.set(group(g), -1, kGroupMemberListAttr, strings(members));
        t.set(group(g), -1, kApplAndFeatureListAttr, seq(TAG_SET, grants));
    }
    // The codes follow how far the search gets. eve is not in the user list: 20. cy is listed but
    // in no group: 21. ann is in "ops", which grants vx_datad but not vx_gui: 0 and 22. dee's
    // group grants the container, so any application name gives 0. Names must match exactly: "Ann"
    // is an unknown user, and "vx_data" is not covered by the grant for vx_datad.
    struct Case {
        const char* user;
        const char* app;
        int want;
    } cases[] = {{"ann", "vx_datad", 0}, {"ann", "vx_gui", 22},   {"bob", "vx_gui", 0},
                 {"bob", "vx_datad", 22},  // a feature grant is not the application
                 {"cy", "vx_datad", 21},   {"dee", "anything", 0}, {"eve", "vx_datad", 20},
                 {"Ann", "vx_datad", 20},  {"ann", "vx_data", 22}};
    for (const Case& c : cases)
        EXPECT_EQ(connection_privilege(*t.store, c.user, c.app), c.want) << c.user << " " << c.app;
}

TEST(MisAccessTest, TheTreeSurvivesARestartAndADamagedFileIsRefused) {
    Tree t(true);
    // Covers what must come back from the file: nested objects, a replaced set, the switch and an
    // included value.
    ASSERT_EQ(t.create(application("mail"), kAcApplicationClass), MessType::CreateRes);
    ASSERT_EQ(t.create(feature("mail", "send"), kAcFeatureClass), MessType::CreateRes);
    ASSERT_EQ(t.create(group("ops"), kAcGroupClass), MessType::CreateRes);
    t.set(group("ops"), -1, kGroupMemberListAttr, strings({"ann", "bob"}));
    t.set(rules_object(), -1, kAcSwitchAttr, enum_value(0));
    t.set(rules_object(), 1, kTrustedHostListAttr, strings({"h1"}));
    // Saving happens along with the writes and its failures are only counted, so without this
    // check a failed save would first show up as missing data after the restart.
    EXPECT_EQ(t.store->save_failures, 0);
    // Stored values replace the initial ones, whatever the setting says now.
    t.restart(true);
    EXPECT_TRUE(t.store->find(feature("mail", "send")));
    EXPECT_EQ(texts(t.value(group("ops"), kGroupMemberListAttr)), "{ann,bob}");
    // The tree was first started with the switch on and then set to 0. restart(true) asks for on
    // again, yet the stored 0 has to win.
    EXPECT_EQ(ber(*t.value(rules_object(), kAcSwitchAttr)), ber(enum_value(0)));
    EXPECT_EQ(texts(t.value(rules_object(), kTrustedHostListAttr)), "{h1}");
    // The link between superior and subordinate has to be restored as well, since scoped reads and
    // the deletion of an application with its features depend on it.
    EXPECT_EQ(t.store->subordinates(application("mail")).size(), 1u);

    std::string bytes;
    {
        std::ifstream in(t.file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        bytes = ss.str();
    }
    // Makes sure there is real content to damage. With an empty string the index below would be
    // out of range.
    ASSERT_GT(bytes.size(), 40u);
    // Flips one bit in the middle and keeps the file's length, so the damage cannot be noticed by
    // size.
    bytes[bytes.size() / 2] ^= 0x20;
    // The temporary stream is closed at the end of this statement, so the damaged bytes are on
    // file before the next store reads them.
    std::ofstream(t.file, std::ios::binary | std::ios::trunc) << bytes;
    // A store of its own instead of restart(), because restart() expects boot to succeed.
    Store again(t.sys, t.file, false, "");
    install_access_tree(again, true);
    std::string why;
    EXPECT_FALSE(again.boot(why));
    // The reason has to name the checksum; a boot that failed for some other cause would not do.
    EXPECT_NE(why.find("checksum"), std::string::npos) << why;
}

TEST(MisAccessTest, AccessControlEventsAreTheTreesAndTheDatabaseClasses) {
    System sys("hostA");
    auto ev = [&](const char* cls, const Asn1Value& oi) {
        std::unique_ptr<EventReq, MessageDeleter> e(static_cast<EventReq*>(Message::new_message(MessType::EventReq)));
        e->oc = oid_value(TAG_CONT(0), cls);
        e->oi = oi;
        // The same event type for every case, so that only the class and the object name can make
        // the difference.
        e->event_type = oid_value(TAG_CONT(6), "2.9.3.2.10.6");
        return e;
    };
    // A name directly under the system, outside the access-control tree. It is used both for the
    // database classes and for a class that must not count.
    Asn1Value zuz_db = seq(TAG_CONT(2), {rdn(kSystemIdAttr, text_value("hostA")),
                                         rdn(kSubsystemIdAttr, text_value("VX-ZUZ"))});
    Asn1Value other_root = seq(TAG_CONT(2), {rdn(kVxNameAttr, text_value("somethingElse"))});
    // The rows are paired. With the same zuz_db name the database classes count and 2.9.3.2.3.13
    // does not, so there the class decides. With the same group class a name in the tree counts
    // and one under another root does not, so for the tree's classes the name decides too.
    struct Case {
        const char* what;
        const char* cls;
        Asn1Value oi;
        bool want;
    } cases[] = {
        {"a group", kAcGroupClass, full(group("g")), true},
        {"the container itself", kAcContainerClass, full(access_container_name()), true},
        {"a database object", kDbObjectClass, zuz_db, true},
        {"an auxiliary object", kAuxObjectClass, zuz_db, true},
        {"the database container", kDbInfoClass, zuz_db, true},
        {"another rooted object", kAcGroupClass, other_root, false},
        {"an object under the system", "2.9.3.2.3.13", zuz_db, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_access_control_event(*ev(c.cls, c.oi), sys), c.want) << c.what;
}

namespace {

// The rules object answers for its own class and for Rec. X.741's accessControlRules, the
// class the rule container asks with; other classes stay refused.
TEST(MisAccessTest, TheRulesObjectAnswersForTheClassItIsDerivedFrom) {
    Tree t;
    // The two refusals differ: a class the server knows but that does not fit this object gives
    // ClassInstConfl, while a class it does not know gives NoSuchOC.
    struct Case {
        const char* cls;
        MessType reply;
    } cases[] = {
        {kAcRulesClass, MessType::GetRes},
        {"2.9.2.9.3.2", MessType::GetRes},               // accessControlRules
        {kAcRuleClass, MessType::ClassInstConfl},        // a known class of another kind
        {"1.3.6.1.4.1.32473.9.9", MessType::NoSuchOC},  // unknown
    };
    for (const Case& c : cases) {
        auto g = req<GetReq>(MessType::GetReq, rules_object(), c.cls);
        // Asked without privilege, so the refusals here come from the class alone and the answers
        // show that reading needs no right.
        Outcome o = t.serve(*g, kUser);
        ASSERT_FALSE(o.replies.empty()) << c.cls;
        EXPECT_EQ(o.replies[0]->type(), c.reply) << c.cls;
    }
}

}  // namespace

}  // namespace mis_access_test_cases
