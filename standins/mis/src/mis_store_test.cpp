// The server's own objects: boot, discriminator checks, rights of owner and others, the
// persistent test class across a restart and across a SIGKILL while it writes.
#include "mis_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "login_test_support.h"

using namespace mis;

namespace {

using logintest::TempDir;

// Wraps the components in one constructed value. With the default tag [4] that is a name relative
// to the system, so an empty list names the system itself; [2] makes a full name, where an empty
// list names the root. The tests also use it for plain lists: [12] for attribute ids or
// modifications, [7] for the attributes of a create.
Asn1Value local(const std::vector<Asn1Value>& rdns, const Asn1Tag& tag = TAG_CONT(4)) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& r : rdns) v.add_component(r);
    return v;
}

// The tag is encoded as an INTEGER, not as text; the expected event name in the rights test
// depends on that.
Asn1Value app_rdn(long tag) {
    return rdn(kApplicationIdAttr, int_value(tag));
}

Asn1Value vxmis() {
    return rdn(kSubsystemIdAttr, text_value("VX-MIS"));
}

Asn1Value test_rdn(const std::string& n) {
    return rdn(kTestNameAttr, text_value(n));
}

// T has to be the class that new_message makes for t, because the cast is unchecked. Unless a
// class is passed, the request carries kActualClass, which lets the object answer with its own
// class. The result is typed so that a test can fill in scope, lists and the like before serving
// it.
template <class T>
std::unique_ptr<T, MessageDeleter> req(MessType t, const Asn1Value& oi, const char* cls = kActualClass) {
    std::unique_ptr<T, MessageDeleter> m(static_cast<T*>(Message::new_message(t)));
    m->id = 9;
    m->mode = CONFIRMED;
    m->oc = oid_value(TAG_CONT(0), cls);
    m->oi = oi;
    return m;
}

// One modification: operator (-1: none), attribute, value.
Asn1Value mod(long op, const char* id, const Asn1Value& v) {
    Asn1Value item;
    item.start_construct(TAG_SEQ, 0);
    // An absent operator means replace, the CMIP default. The others used here are 1 (add values)
    // and 3 (set to default).
    if (op >= 0) item.add_component(int_value(op, TAG_CONT(2)));
    item.add_component(oid_value(TAG_CONT(0), id));
    // Set-to-default carries no value, so a null one is left out instead of being encoded as an
    // empty component.
    if (v) item.add_component(v);
    Asn1Value list;
    list.start_construct(TAG_CONT(12), 0);
    list.add_component(item);
    return list;
}

// An "and" without members holds for every event. It is the discriminator a new application object
// starts with, and the one set-to-default must bring back.
Asn1Value filter_and() {
    Asn1Value f;
    f.start_construct(TAG_CONT(9), 0);
    return f;
}

// Builds a SET OF ENUMERATED, the form of the special events attribute; the order of the values is
// the order they are added in.
Asn1Value special(std::vector<long> values) {
    Asn1Value s;
    s.start_construct(TAG_SET, 0);
    for (long v : values) s.add_component(enum_value(v));
    return s;
}

// The reply types of a request, in order, with list-error statuses: "SetListErr[2]".
std::string types(const Outcome& o) {
    std::string out;
    for (const MessagePtr& m : o.replies) {
        if (!out.empty()) out += " ";
        out += std::to_string(static_cast<int>(m->type()));
        if (m->type() == MessType::SetListErr) {
            // The list mixes attributes that were set with errors. Only an error is tagged [0] and
            // starts with a status, so another kind of element shows as [-1]. One refused
            // modification with status 2 gives "22[2]".
            Asn1Value list = static_cast<SetListErr&>(*m).set_info_list, item, status;
            // The item is both the position to go on from and the place for the next one, so the
            // body must not change it.
            for (bool more = list.first_component(item); more && item; more = list.next_component(item, item)) {
                long s = -1;
                if (item.tag() == TAG_CONT(0) && item.first_component(status)) status.decode_enum(s);
                out += "[" + std::to_string(s) + "]";
            }
        }
    }
    return out;
}

// serve wants the instance in normal form beside the request, so each test passes the request's
// own oi through here, whichever form, [2] or [4], it was written in.
Name name_of(const Asn1Value& oi, const System& sys) {
    Name n;
    normalise(oi, sys, n);
    return n;
}

}  // namespace

TEST(MisStoreTest, BootAndSystemObjects) {
    System sys("hostA");
    Store store(sys, "", false, "{,,,hostA:5599}");
    std::string why;
    ASSERT_TRUE(store.boot(why)) << why;
    // The root answers an empty attribute list; the system has its attributes.
    Outcome root;
    auto g = req<GetReq>(MessType::GetReq, local({}, TAG_CONT(2)), kRootClass);
    // The list is present but empty, which asks for no attributes. Leaving it out, as the request
    // to the system below does, asks for all of them.
    g->attr_id_list.start_construct(TAG_CONT(12), 0);
    store.serve(*g, name_of(g->oi, sys), Requester{1, false}, root);
    ASSERT_EQ(types(root), "8");
    // The length 2 is needed because the second octet is zero: without it the string would end
    // after \xA6. The two octets are the tag [6], constructed, and the length 0.
    EXPECT_EQ(ber(static_cast<GetRes&>(*root.replies[0]).attr_list), std::string("\xA6\x00", 2));
    Outcome system;
    auto s = req<GetReq>(MessType::GetReq, local({}));
    store.serve(*s, name_of(s->oi, sys), Requester{1, false}, system);
    ASSERT_EQ(types(system), "8");
    auto& res = static_cast<GetRes&>(*system.replies[0]);
    EXPECT_EQ(ber(res.oc), ber(oid_value(TAG_CONT(0), kSystemClass)));
    // The request named the system by an empty relative name; the reply must give the full name,
    // with the system's own RDN in it.
    EXPECT_EQ(ber(res.oi), ber(local({rdn(kSystemIdAttr, text_value("hostA"))}, TAG_CONT(2))));
    EXPECT_EQ(res.attr_list.num_comps(), 3u);
    // The system is read-only; unknown attributes and classes are told apart.
    struct Case {
        const char* what;
        MessagePtr m;
        const char* want;
    };
    std::vector<Case> cases;
    auto set_sys = req<SetReq>(MessType::SetReq, local({}));
    set_sys->mod_list = mod(-1, kSystemIdAttr, text_value("x"));
    // release() hands the message to the case, so the typed pointer is null afterwards and the
    // modification list has to be filled in before this line. Status 2 is accessDenied.
    cases.push_back({"set on the system", MessagePtr(set_sys.release()), "22[2]"});
    auto unknown_attr = req<GetReq>(MessType::GetReq, local({}));
    unknown_attr->attr_id_list = local({oid_value(TAG_CONT(0), "1.2.3.4")}, TAG_CONT(12));
    cases.push_back({"unknown attribute", MessagePtr(unknown_attr.release()), "21"});
    cases.push_back({"unknown class", MessagePtr(req<GetReq>(MessType::GetReq, local({}), "1.2.3").release()), "14"});
    // The class exists but is not that of the system, which must be told apart from an unknown
    // class (14) and from a missing object (15).
    cases.push_back({"another class", MessagePtr(req<GetReq>(MessType::GetReq, local({}), kRootClass).release()), "35"});
    cases.push_back({"no such object", MessagePtr(req<GetReq>(MessType::GetReq, local({vxmis(), app_rdn(4)})).release()), "15"});
    cases.push_back({"delete the subsystem", MessagePtr(req<DeleteReq>(MessType::DeleteReq, local({vxmis()})).release()), "16"});
    Asn1Value table = local({rdn(kFdnContainerAttr, text_value("CMIP"))});
    cases.push_back({"the FDN table", MessagePtr(req<GetReq>(MessType::GetReq, table, kFdnContainerClass).release()), "8"});
    auto set_table = req<SetReq>(MessType::SetReq, table);
    set_table->mod_list = mod(-1, kFdnContainerAttr, text_value("x"));
    cases.push_back({"set on the FDN table", MessagePtr(set_table.release()), "22[2]"});
    cases.push_back({"delete the FDN table", MessagePtr(req<DeleteReq>(MessType::DeleteReq, table).release()), "16"});
    for (Case& c : cases) {
        Outcome o;
        // The requester is privileged, so the refusals among these cases come from the rules of
        // the objects and not from a lack of rights.
        store.serve(*c.m, name_of(static_cast<ObjReqMess&>(*c.m).oi, sys), Requester{1, true}, o);
        EXPECT_EQ(types(o), c.want) << c.what;
    }
    // A scope from the system reaches the FDN table, then the repository's entry in it:
    // each with its class and name binding.
    Outcome all;
    auto scoped = req<GetReq>(MessType::GetReq, local({}));
    scoped->scope = MessScope(ALL_LEVELS, 0);
    // Asking for the name binding alone makes it the first and only component to look for in each
    // reply.
    scoped->attr_id_list = local({oid_value(TAG_CONT(0), kNameBindingAttr)}, TAG_CONT(12));
    store.serve(*scoped, name_of(scoped->oi, sys), Requester{1, false}, all);
    std::vector<std::string> seen;
    for (const MessagePtr& m : all.replies) {
        auto& r = static_cast<GetRes&>(*m);
        // The last reply is the unlinked one that ends the sequence; it describes no object.
        if (!r.linked) continue;
        Oid c;
        global_oid(r.oc, c);
        Asn1Value nb;
        std::string binding;
        if (r.attr_list.first_component(nb)) binding = hex(ber(nb));
        seen.push_back(oid_text(c) + " " + binding);
    }
    // Gives the position of a class among the replies, or -1. The space after the class belongs to
    // the comparison: without it an identifier would also match a longer one that starts with the
    // same digits.
    auto at = [&](const char* cls) {
        for (size_t i = 0; i < seen.size(); ++i)
            if (seen[i].rfind(std::string(cls) + " ", 0) == 0) return static_cast<long>(i);
        return -1L;
    };
    ASSERT_GE(at(kFdnContainerClass), 0);
    // Superiors must come before their subordinates. As the container's position is at least 0, an
    // entry that was not reached (-1) fails here too.
    EXPECT_LT(at(kFdnContainerClass), at(kFdnEntryClass));
    EXPECT_NE(seen[static_cast<size_t>(at(kFdnContainerClass))].find(
                  hex(ber(oid_value(TAG_OID, "1.3.6.1.4.1.32473.2.2.2.10.6.101")))),
              std::string::npos);
    EXPECT_NE(seen[static_cast<size_t>(at(kFdnEntryClass))].find(
                  hex(ber(oid_value(TAG_OID, "1.3.6.1.4.1.32473.2.2.2.10.6.102")))),
              std::string::npos);
    // The repository's entry answers the address query's attribute first.
    Outcome q;
    auto entry = req<GetReq>(MessType::GetReq,
                             local({rdn(kFdnContainerAttr, text_value("CMIP")), rdn(kFdnEntryAttr, text_value("vx_mdr"))}),
                             kFdnEntryClass);
    entry->attr_id_list = local({oid_value(TAG_CONT(0), kAgentAddressInfoAttr)}, TAG_CONT(12));
    store.serve(*entry, name_of(entry->oi, sys), Requester{1, false}, q);
    ASSERT_EQ(types(q), "8");
    Asn1Value first;
    static_cast<GetRes&>(*q.replies[0]).attr_list.first_component(first);
    // The address is the text given to the constructor, unchanged, as an OCTET STRING.
    EXPECT_EQ(ber(first), ber(attribute(Oid(kAgentAddressInfoAttr), text_value("{,,,hostA:5599}", TAG_OCTSTR))));
}

TEST(MisStoreTest, ApplicationObjectRights) {
    System sys("hostA");
    Store store(sys, "", false, "{,,,hostA:5599}");
    std::string why;
    ASSERT_TRUE(store.boot(why));
    MessagePtr created = store.add_application(7);
    ASSERT_TRUE(created);
    auto& ev = static_cast<EventReq&>(*created);
    // The tag is the INTEGER of the third RDN of the full name.
    EXPECT_EQ(ber(ev.oi), ber(local({rdn(kSystemIdAttr, text_value("hostA")), vxmis(), app_rdn(7)}, TAG_CONT(2))));
    EXPECT_EQ(ber(ev.event_type), ber(oid_value(TAG_CONT(6), kObjectCreation)));
    // A second application, so that there is somebody other than the owner to try the writes
    // below.
    store.add_application(8);
    Asn1Value mine = local({vxmis(), app_rdn(7)});
    // The outer tag [8] is one a filter may have, but its content is a bare integer. The check
    // must therefore look inside the value and not only at its tag.
    Asn1Value not_a_filter = int_value(3, TAG_CONT(8));
    Asn1Value or_nothing;
    // An "or" without members matches nothing, yet it is well formed and has to be accepted.
    or_nothing.start_construct(TAG_CONT(10), 0);
    struct Case {
        const char* what;
        long who;
        bool privileged;
        long op;
        const char* attr;
        Asn1Value value;
        const char* want;
    } cases[] = {
        {"owner unlocks", 7, false, -1, kAdministrativeStateAttr, enum_value(1), "9"},
        {"owner sets or:{}", 7, false, -1, kDiscriminatorConstructAttr, or_nothing, "9"},
        {"owner sets a non-filter", 7, false, -1, kDiscriminatorConstructAttr, not_a_filter, "22[6]"},
        {"owner sets state 9", 7, false, -1, kAdministrativeStateAttr, enum_value(9), "22[6]"},
        {"owner sets special events", 7, false, -1, kSpecialEventsAttr, special({0}), "9"},
        {"owner adds a second copy", 7, false, 1, kSpecialEventsAttr, special({0}), "9"},
        {"owner sets an unknown special event", 7, false, -1, kSpecialEventsAttr, special({4}), "22[6]"},
        {"owner writes the tag", 7, false, -1, kApplicationIdAttr, int_value(9), "22[2]"},
        {"owner writes an unknown attribute", 7, false, -1, "1.2.3.4", int_value(1), "22[5]"},
        {"another application", 8, false, -1, kAdministrativeStateAttr, enum_value(1), "22[2]"},
        {"a privileged other", 8, true, -1, kAdministrativeStateAttr, enum_value(0), "22[2]"},
        {"owner resets the filter", 7, false, 3, kDiscriminatorConstructAttr, Asn1Value(), "9"},
    };
    // The cases run in order on the same object, so each starts from what the earlier ones left;
    // the checks after the loop look at the sum of them. In the wanted text, status 2 is
    // accessDenied, 5 noSuchAttribute and 6 invalidAttributeValue.
    for (const Case& c : cases) {
        auto s = req<SetReq>(MessType::SetReq, mine);
        s->mod_list = mod(c.op, c.attr, c.value);
        Outcome o;
        store.serve(*s, name_of(mine, sys), Requester{c.who, c.privileged}, o);
        EXPECT_EQ(types(o), c.want) << c.what;
        EXPECT_TRUE(o.events.empty()) << c.what << ": application objects report no changes";
    }
    const Object* o = store.application(7);
    ASSERT_TRUE(o);
    // Still the 1 of the first case: neither the invalid 9 nor the 0 from the privileged other
    // application may have got through.
    EXPECT_EQ(ber(*o->get(Oid(kAdministrativeStateAttr))), ber(enum_value(1)));
    // The owner had replaced it with or:{}, so and:{} can only come from the reset.
    EXPECT_EQ(ber(*o->get(Oid(kDiscriminatorConstructAttr))), ber(filter_and())) << "set to default";
    EXPECT_EQ(ber(*o->get(Oid(kSpecialEventsAttr))), ber(special({0}))) << "added once";
    // Applications are neither created nor deleted by requests.
    Outcome del;
    // The requester is the owner and privileged as well, and is refused all the same: these
    // objects come and go with add_application and remove_application.
    store.serve(*req<DeleteReq>(MessType::DeleteReq, mine), name_of(mine, sys), Requester{7, true}, del);
    EXPECT_EQ(types(del), "16");
    Outcome cre;
    auto c = req<CreateReq>(MessType::CreateReq, local({vxmis(), app_rdn(9)}), kApplicationClass);
    store.serve(*c, name_of(c->oi, sys), Requester{7, true}, cre);
    EXPECT_EQ(types(cre), "16");
    // A scoped get from the subsystem reaches both applications: linked replies, then the end.
    auto g = req<GetReq>(MessType::GetReq, local({vxmis()}));
    g->scope = MessScope(BASE_TO_NTH_LEVEL, 1);
    Outcome scoped;
    store.serve(*g, name_of(g->oi, sys), Requester{8, false}, scoped);
    // Base to level 1 takes in the subsystem and the two applications, which makes three linked
    // replies, and the fourth ends the sequence.
    EXPECT_EQ(types(scoped), "8 8 8 8");
    EXPECT_TRUE(static_cast<ResMess&>(*scoped.replies[0]).linked);
    EXPECT_FALSE(static_cast<ResMess&>(*scoped.replies[3]).linked);
    MessagePtr gone = store.remove_application(7);
    ASSERT_TRUE(gone);
    EXPECT_EQ(ber(static_cast<EventReq&>(*gone).event_type), ber(oid_value(TAG_CONT(6), kObjectDeletion)));
    EXPECT_FALSE(store.application(7));
    EXPECT_FALSE(store.remove_application(7));
}

namespace {

// Creates `name` (and sets its value) in the persistent test class.
std::string create(Store& store, const System& sys, const std::string& name, const std::string& value,
                   bool privileged = true) {
    auto c = req<CreateReq>(MessType::CreateReq, local({test_rdn(name)}), kTestClass);
    // The value travels in the create itself, so one request makes the complete object. The result
    // is "11" when created, "25" when the name is taken and "16" when refused.
    c->attr_list = local({attribute(Oid(kTestValueAttr), text_value(value))}, TAG_CONT(7));
    Outcome o;
    store.serve(*c, name_of(c->oi, sys), Requester{1, privileged}, o);
    return types(o);
}

std::string value_of(Store& store, const System& sys, const std::string& name) {
    Name n;
    // Looks into the store directly, without a request. The name holds the test RDN alone, as
    // normal form leaves out the system's RDN.
    n.rdns.push_back(test_rdn(name));
    const Object* o = store.find(n);
    if (!o || !o->get(Oid(kTestValueAttr))) return "(none)";
    std::string t;
    value_text(*o->get(Oid(kTestValueAttr)), t);
    (void)sys;
    return t;
}

}  // namespace

TEST(MisStoreTest, PersistentClassSurvivesRestart) {
    TempDir dir;
    std::string file = dir.path + "/objects.ber", why;
    System sys("hostA");
    {
        Store store(sys, file, true, "");
        ASSERT_TRUE(store.boot(why)) << why;
        EXPECT_EQ(create(store, sys, "a", "one"), "11");
        // The duplicate carries another value; that "one" is read back after the restart shows
        // that the refused create changed nothing.
        EXPECT_EQ(create(store, sys, "a", "again"), "25");
        EXPECT_EQ(create(store, sys, "b", "two", false), "16") << "unprivileged";
        EXPECT_EQ(create(store, sys, "b", "two"), "11");
        auto s = req<SetReq>(MessType::SetReq, local({test_rdn("b")}));
        s->mod_list = mod(-1, kTestValueAttr, text_value("three"));
        Outcome o;
        store.serve(*s, name_of(s->oi, sys), Requester{1, true}, o);
        EXPECT_EQ(types(o), "9");
        ASSERT_EQ(o.events.size(), 1u) << "attributeValueChange";
        store.add_application(1);  // volatile
    }
    {
        Store again(sys, file, true, "");
        // Nothing above asked for a save, so what is read here was written while the requests were
        // served.
        ASSERT_TRUE(again.boot(why)) << why;
        EXPECT_EQ(value_of(again, sys, "a"), "one");
        EXPECT_EQ(value_of(again, sys, "b"), "three");
        EXPECT_FALSE(again.application(1));
        Outcome o;
        auto d = req<DeleteReq>(MessType::DeleteReq, local({test_rdn("a")}));
        again.serve(*d, name_of(d->oi, sys), Requester{1, true}, o);
        EXPECT_EQ(types(o), "12");
    }
    {
        Store third(sys, file, true, "");
        ASSERT_TRUE(third.boot(why)) << why;
        EXPECT_EQ(value_of(third, sys, "a"), "(none)");
        EXPECT_EQ(value_of(third, sys, "b"), "three");
    }
    // A damaged file is refused with a reason, and left as it is.
    std::string text;
    {
        std::ifstream in(file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The payload begins at octet 12, after 8 octets of mark and 4 of length. Flipping a bit of
    // octet 14 thus leaves the length right and only the check sum wrong, cutting 3 octets off
    // leaves the file shorter than its length says, and octet 7 is the version digit at the end of
    // the mark.
    struct Damage {
        const char* what;
        std::string bytes;
        const char* says;
    } damages[] = {
        {"flipped payload", text.substr(0, 14) + char(text[14] ^ 1) + text.substr(15), "checksum"},
        {"truncated", text.substr(0, text.size() - 3), "truncated"},
        {"other version", text.substr(0, 7) + "2" + text.substr(8), "version"},
        {"not ours", "hello world, this is not it", "not a data file"},
    };
    for (const Damage& d : damages) {
        // The stream is a temporary, closed at the end of this statement, so the damaged octets
        // are in the file before boot reads it.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << d.bytes;
        Store s(sys, file, true, "");
        EXPECT_FALSE(s.boot(why)) << d.what;
        EXPECT_NE(why.find(d.says), std::string::npos) << why;
        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), d.bytes) << "left as it is";
    }
}

TEST(MisStoreTest, SigkillDuringWritesLeavesAReadableFile) {
    TempDir dir;
    std::string file = dir.path + "/objects.ber", why;
    System sys("hostA");
    // The rounds share one data file: each child starts from what the killed one before it left
    // behind.
    for (int round = 0; round < 5; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            Store store(sys, file, true, "");
            std::string w;
            // The child leaves with _exit, so it runs neither destructors nor the exit handlers of
            // the test program it was forked from. An exit code instead of a signal fails the
            // WIFSIGNALED check in the parent.
            if (!store.boot(w)) _exit(3);
            // Writes for ever, every write a complete new file.
            for (long i = 0;; ++i) {
                // The round is part of the name, so objects kept from earlier rounds do not turn
                // these creates into duplicates.
                create(store, sys, "r" + std::to_string(round) + "n" + std::to_string(i), std::string(200, 'x'));
                // Counting from 0, this is after 21 creates. The octet tells the parent that they
                // are done, and the child goes on writing so that the kill finds it at work.
                if (i == 20) {
                    char c = 1;
                    if (write(ready[1], &c, 1) != 1) _exit(4);
                }
            }
        }
        // The parent must give up its copy of the write end: otherwise the read below would wait
        // for ever if the child ended early, instead of returning 0.
        close(ready[1]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        // Killed somewhere in one of its writes.
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        Store after(sys, file, true, "");
        ASSERT_TRUE(after.boot(why)) << "round " << round << ": " << why;
        // A lower bound: 21 creates were done before the octet was sent and 4 allows for fixed
        // objects made by boot. The child may have finished more before the signal, and later
        // rounds add to the earlier ones.
        EXPECT_GE(after.size(), 21u + 4u) << "the objects of the completed writes are there";
    }
}

// Agent entries of the FDN table: created, changed and deleted by privileged associations
// only; the repository's own entry stays as it is for the others.
TEST(MisStoreTest, AgentEntriesNeedAPrivilegedAssociation) {
    System sys("hostA");
    Store store(sys, "", false, "{,,,hostA:5599}");
    std::string why;
    ASSERT_TRUE(store.boot(why)) << why;
    Asn1Value id;
    // The entry is named by an OBJECT IDENTIFIER, whereas the repository's own entry has a text as
    // its name; both kinds must work below the same container.
    id.encode_oid(TAG_OID, Oid("1.3.6.1.4.1.32473.86.600"));
    const Asn1Value entry = local({rdn(kFdnContainerAttr, text_value("CMIP")), rdn(kFdnEntryAttr, id)});
    // Only borrows the message, so the caller can serve the same request again with other rights.
    auto serve = [&](Message* m, bool privileged) {
        Outcome o;
        store.serve(*m, name_of(static_cast<ObjReqMess*>(m)->oi, sys), Requester{3, privileged}, o);
        return types(o);
    };
    auto create = [&](bool privileged) {
        auto c = req<CreateReq>(MessType::CreateReq, entry, kFdnEntryClass);
        c->attr_list = local({attribute(Oid(kAgentAddressInfoAttr), text_value("{,,,h:1}", TAG_OCTSTR)),
                              attribute(Oid(kAdministrativeStateAttr), enum_value(1))},
                             TAG_CONT(7));
        return serve(c.get(), privileged);
    };
    EXPECT_EQ(create(false), "16");
    // Succeeds only if the refused attempt before it left no object behind; otherwise this would
    // be the duplicate, "25".
    EXPECT_EQ(create(true), "11");
    EXPECT_EQ(create(true), "25");
    auto set = req<SetReq>(MessType::SetReq, entry, kFdnEntryClass);
    // An attribute has the same shape as a modification without an operator, so this list asks for
    // a replace.
    set->mod_list = local({attribute(Oid(kAdministrativeStateAttr), enum_value(0))}, TAG_CONT(12));
    // Only the success reply is ruled out here; which error is given is left open.
    EXPECT_NE(serve(set.get(), false), "9");
    EXPECT_EQ(serve(set.get(), true), "9");
    auto del = req<DeleteReq>(MessType::DeleteReq, entry, kFdnEntryClass);
    EXPECT_EQ(serve(del.get(), false), "16");
    EXPECT_EQ(serve(del.get(), true), "12");
    // The refused delete kept the entry, the privileged one removed it, and the third finds no
    // such object.
    EXPECT_EQ(serve(del.get(), true), "15");
}
