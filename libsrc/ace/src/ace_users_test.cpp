// The engine's users and groups: the first reading through the auxiliary server, the
// readings that events start (one at a time), replies the engine cannot use, and the
// callbacks, which run from the dispatch loop only.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ace/ACE.h"
#include "ace/ACEUser.h"
#include "pmi/Message.h"
#include "pmi/Scheduler.h"

// This file's cases and helpers, apart from the other files built with it.
namespace ace_users_test_cases {

namespace {

namespace ad = ace_directory;

// Plays the auxiliary server for the engine and checks what its users and groups become. A reading
// sends two requests, one for the user list and one for the groups; the fake server records them,
// and a case answers by running the recorded reply callbacks. The create, delete and modify
// callbacks write to a shared journal, which stays empty until run_posted turns the dispatch loop.
// So a case answers first, then runs the loop, then compares the journal and the memberships.
Asn1Value text(const std::string& t) {
    Asn1Value v;
    v.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(t.data()), t.size());
    return v;
}

// The caller picks the tag because the place decides it: attribute ids and event classes here go
// under TAG_CONT(0).
Asn1Value oid(const Asn1Tag& tag, const char* dotted) {
    Asn1Value v;
    v.encode_oid(tag, Oid(dotted));
    return v;
}

// An attribute list of one attribute.
Asn1Value attr_list(const char* id, const Asn1Value& value) {
    Asn1Value list, a;
    list.start_construct(TAG_SET, 0);
    a.start_construct(TAG_SEQ, 0);
    a.add_component(oid(TAG_CONT(0), id));
    a.add_component(value);
    list.add_component(a);
    return list;
}

// Each user becomes a sequence of two strings, so {"bob"} gives one element holding "bob" and
// "Full bob". No users give an empty set, which is still a readable list, unlike the malformed
// values tried further down.
Asn1Value user_set(const std::vector<std::string>& users) {
    Asn1Value s;
    s.start_construct(TAG_SET, 0);
    for (const std::string& u : users) {
        Asn1Value e;
        e.start_construct(TAG_SEQ, 0);
        e.add_component(text(u));
        e.add_component(text("Full " + u));
        s.add_component(e);
    }
    return s;
}

Asn1Value name_set(const std::vector<std::string>& names) {
    Asn1Value s;
    s.start_construct(TAG_SET, 0);
    for (const std::string& n : names) s.add_component(text(n));
    return s;
}

// A linked result is one of several replies to the same request; an unlinked one is the last. The
// group request therefore gets one linked result for each group and then an empty unlinked one.
Message* get_res(const Asn1Value& oi, const Asn1Value& attrs, bool linked) {
    auto* r = static_cast<GetRes*>(Message::new_message(MessType::GetRes));
    r->oi = oi;
    r->attr_list = attrs;
    r->linked = linked;
    return r;
}

// Records the requests; the test answers them.
class ScriptedAux : public AuxServerUtils {
  public:
    // The callback is kept by value, so that a case can run it long after the request was made,
    // even once the engine is destroyed.
    struct Sent {
        Asn1Value instance;
        MessScope scope;
        Callback reply;
    };
    std::vector<Sent> sent;
    // While set, a request returns 0 and leaves neither an entry in sent nor an id.
    bool refuse = false;

    FilterResult check_filter(const Asn1Value&, const Asn1Value&, const void*) override { return FR_INVALID; }
    Asn1Value determine_class(const Asn1Value&, const void*) override { return Asn1Value(); }
    // The id is the number of requests recorded so far, so the first gets 1 and ids do not repeat
    // within one server. The request is only noted here: no reply runs before the engine's call
    // returns.
    char aux_get_req(MessageSAP*, const Asn1Value& instance, const MessScope& scope, const Callback& reply,
                     const Asn1Value&, const Asn1Value&, const Asn1Value&, const Asn1Value&, const MessSync&,
                     long& id, const unsigned long, const char&) override {
        if (refuse) return 0;
        sent.push_back({instance, scope, reply});
        id = static_cast<long>(sent.size());
        return 1;
    }
    // Replies are run with the message itself as the handle, so a cast is enough to get it back; a
    // null handle stays null.
    Message* extract_message(void* h) override { return static_cast<Message*>(h); }
    FilterResult aux_check_create_filter(const Message*, const Asn1Value&) override { return FR_INVALID; }
    FilterResult aux_check_event_filter(const Message*, const Asn1Value&) override { return FR_INVALID; }

    // Answers the reading whose two requests are sent[at], sent[at + 1].
    void answer(size_t at, const std::vector<std::string>& users,
                const std::vector<std::pair<std::string, std::vector<std::string>>>& groups) {
        // The user list is complete in one unlinked reply. The groups follow, and the closing
        // empty result ends the second request even when there are no groups at all.
        sent[at].reply.exec(get_res(sent[at].instance, attr_list(ad::kUserListSetAttr, user_set(users)), false));
        for (const auto& [g, members] : groups)
            sent[at + 1].reply.exec(
                get_res(ad::group_dn(g), attr_list(ad::kGroupMemberListAttr, name_set(members)), true));
        sent[at + 1].reply.exec(get_res(Asn1Value(), Asn1Value(), false));
    }
};

std::vector<std::string> journal;

void on_create(void*, void* d) {
    journal.push_back("create " + static_cast<ACEDBCallbackData*>(d)->get_object_name());
}
void on_delete(void*, void* d) {
    journal.push_back("delete " + static_cast<ACEDBCallbackData*>(d)->get_object_name());
}
// A modify callback is expected to carry no data. If it does, the entry becomes "modify ?" and the
// comparison with the journal fails.
void on_modify(void*, void* d) {
    journal.push_back(d ? "modify ?" : "modify");
}

void run_posted() {
    for (int i = 0; i < 4; ++i) dispatch_recursive(0);
}

// Walks the known users and asks each about the group, not the group about its members. A name
// that the group lists but the user list lacks is therefore left out, as "carl" is below.
std::vector<std::string> members_of(const std::string& group) {
    std::vector<std::string> out;
    Asn1Value oi = ACEGroup(group).get_oi();
    for (ACEContainerIterator it = ACEUser::create_user_container_iterator(); it.next();)
        if (ACEUser(it.key()).belongs_to_group(oi)) out.push_back(it.key());
    return out;
}

class AceUsers : public ::testing::Test {
  protected:
    void SetUp() override {
        ad::reset();
        journal.clear();
        ACEUser::add_create_callback(Callback(&on_create, nullptr));
        ACEUser::add_delete_callback(Callback(&on_delete, nullptr));
        ACEGroup::add_modify_callback(Callback(&on_modify, nullptr));
    }
    // Callbacks still queued must run before the reset, or they would write into the journal of
    // the next case.
    void TearDown() override {
        run_posted();
        ad::reset();
    }
};

MessagePtr event_of(const char* oc) {
    MessagePtr m(Message::new_message(MessType::EventReq));
    auto* e = static_cast<EventReq*>(m.get());
    e->oc = oid(TAG_CONT(0), oc);
    e->event_type.encode_oid(TAG_CONT(6), Oid("2.9.3.2.10.1"));
    return m;
}

TEST_F(AceUsers, ReadingsFromTheServerAndTheEventsThatStartThem) {
    ScriptedAux aux;
    auto ace = std::make_unique<ACE>(ACEDomain(DataUnit("MisAccessControl"), nullptr), aux);
    ASSERT_EQ(aux.sent.size(), 2u);  // the user list, and the groups one level below their container
    EXPECT_EQ(aux.sent[0].scope, MessScope());
    EXPECT_EQ(aux.sent[1].scope, MessScope(NTH_LEVEL, 1));

    aux.answer(0, {"alice", "bob"}, {{"ops", {"alice"}}, {"dev", {"bob", "carl"}}});
    EXPECT_TRUE(journal.empty());  // nothing runs inside the reply
    run_posted();
    EXPECT_EQ(journal, (std::vector<std::string>{"create alice", "create bob", "modify"}));
    EXPECT_EQ(members_of("ops"), std::vector<std::string>{"alice"});
    EXPECT_EQ(members_of("dev"), std::vector<std::string>{"bob"});  // carl is no listed user
    EXPECT_FALSE(ACEUser("carl").get_user_id());
    EXPECT_FALSE(ACEGroup("nobody").get_name());

    // Events of other classes start nothing; events of the user list and groups start one
    // reading, and those during it one more.
    journal.clear();
    ACE::lo_process_ace_event(ace.get(), event_of("1.3.6.1.4.1.32473.2.2.2.15.3.5").get());
    EXPECT_EQ(aux.sent.size(), 2u);
    // The first of these three events starts a reading, taking the requests from 2 to 4. The other
    // two arrive while it is open and together cause one more, which is sent only when this one
    // has been answered (4 to 6).
    ACE::lo_process_ace_event(ace.get(), event_of(ad::kGroupClass).get());
    ACE::lo_process_ace_event(ace.get(), event_of(ad::kUserListClass).get());
    ACE::lo_process_ace_event(ace.get(), event_of(ad::kGroupClass).get());
    ASSERT_EQ(aux.sent.size(), 4u);
    // Against the first answer alice leaves the user list and dora joins it. The group "ops" still
    // names alice, but as she is no user any more only dora counts as a member.
    aux.answer(2, {"bob", "dora"}, {{"ops", {"alice", "dora"}}, {"dev", {"bob", "carl"}}});
    ASSERT_EQ(aux.sent.size(), 6u);
    run_posted();
    EXPECT_EQ(journal, (std::vector<std::string>{"create dora", "delete alice", "modify"}));
    EXPECT_EQ(members_of("ops"), std::vector<std::string>{"dora"});

    // The same answer again changes nothing and calls no one.
    journal.clear();
    // Groups and members come in another order than before, so this also shows that order alone is
    // no change. It is the third reading applied, after those at 0 and 2.
    aux.answer(4, {"bob", "dora"}, {{"dev", {"carl", "bob"}}, {"ops", {"dora", "alice"}}});
    run_posted();
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(ad::stats().applied, 3u);
}

TEST_F(AceUsers, RepliesThatCannotBeUsedChangeNothing) {
    ScriptedAux aux;
    auto ace = std::make_unique<ACE>(ACEDomain(DataUnit("MisAccessControl"), nullptr), aux);
    aux.answer(0, {"alice"}, {{"ops", {"alice"}}});
    run_posted();
    journal.clear();

    Asn1Value not_a_set = text("alice");
    Asn1Value bad_element;  // an element whose user is no string
    bad_element.start_construct(TAG_SET, 0);
    Asn1Value e;
    e.start_construct(TAG_SEQ, 0);
    e.add_component(name_set({"x"}));
    bad_element.add_component(e);
    struct Case {
        const char* what;
        Message* users;
    } cases[] = {
        {"no set", get_res(Asn1Value(), attr_list(ad::kUserListSetAttr, not_a_set), false)},
        {"constructed user", get_res(Asn1Value(), attr_list(ad::kUserListSetAttr, bad_element), false)},
        {"error reply", Message::new_message(MessType::ProcessFailure)},
        {"no reply", nullptr},
    };
    // Starts at 2, after the first reading's requests, and moves on by two for each case, so it
    // ends at 10.
    size_t at = aux.sent.size();
    for (const Case& c : cases) {
        ACE::lo_process_ace_event(ace.get(), event_of(ad::kUserListClass).get());
        ASSERT_EQ(aux.sent.size(), at + 2) << c.what;
        aux.sent[at].reply.exec(c.users);
        // The group request gets a proper end, so the user list's reply alone makes the reading
        // fail, and the reading is finished before the next event comes.
        aux.sent[at + 1].reply.exec(get_res(Asn1Value(), Asn1Value(), false));
        at += 2;
        run_posted();
        EXPECT_TRUE(journal.empty()) << c.what;
        EXPECT_TRUE(ACEUser("alice").get_user_id()) << c.what;
    }
    EXPECT_EQ(ad::stats().failed, 4u);

    // A reading the server would not take leaves the engine ready for the next one.
    aux.refuse = true;
    // Nothing is recorded for this event; the two new requests counted below belong to the event
    // after it.
    ACE::lo_process_ace_event(ace.get(), event_of(ad::kUserListClass).get());
    aux.refuse = false;
    ACE::lo_process_ace_event(ace.get(), event_of(ad::kUserListClass).get());
    EXPECT_EQ(aux.sent.size(), at + 2);

    // Replies that come after the engine went away find nothing and are dropped.
    ace.reset();
    // This reading was open when the engine was destroyed. Had its answer been applied, the
    // journal would show "create zed".
    aux.answer(at, {"zed"}, {});
    run_posted();
    EXPECT_TRUE(journal.empty());
}

TEST_F(AceUsers, TestHooksChangeUsersAndGroupsLikeAReading) {
    // The repeated "alice" must count once, both as a user and as a member: one create entry, and
    // one place in the group.
    ad::set_users({"alice", "bob", "alice"});
    ad::set_group("ops", {"alice", "bob", "alice"});
    run_posted();
    EXPECT_EQ(journal, (std::vector<std::string>{"create alice", "create bob", "modify", "modify"}));
    EXPECT_EQ(members_of("ops"), (std::vector<std::string>{"alice", "bob"}));
    journal.clear();
    ad::set_group("ops", {"bob"});
    ad::remove_group("ops");
    ad::remove_group("ops");  // no change
    ad::set_users({"bob"});
    run_posted();
    EXPECT_EQ(journal, (std::vector<std::string>{"modify", "modify", "delete alice"}));
    EXPECT_FALSE(ACEGroup("ops").get_oi());
}

}  // namespace

}  // namespace ace_users_test_cases
