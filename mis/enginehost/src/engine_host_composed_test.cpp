// A class composed from secretaries, served by the engine host on its CMIS port: a
// manager in this process creates an instance over loopback, reads it, sets it, acts on
// it and deletes it, and every exchange is held to its exact replies.
#include <gtest/gtest.h>

#include <string>

#include "host_process.h"
#include "om_module.h"

namespace {

using hosttest::Manager;

// The distinguished name of a crate below the host's system.
Asn1Value crate_dn(const std::string& name) {
    // The base name is extended by one RDN holding a single attribute and value pair, so "b1"
    // gives the system's name followed by kCrateName=b1.
    Asn1Value dn = hosttest::host_dn({});
    Asn1Value ava, id, v;
    id.encode_oid(TAG_OID, Oid(om::kCrateName));
    // The length is passed explicitly, so the whole string goes in, whatever bytes it holds.
    v.encode_octets(TAG_UNIV(4), reinterpret_cast<const unsigned char*>(name.data()), name.size());
    ava.start_construct(TAG_SEQ, 0);
    ava.add_component(id);
    ava.add_component(v);
    dn.add_component(OamTree::rdn({ava}));
    return dn;
}

// An OCTET STRING whose length comes from strlen: the argument must be non-null and ends at its
// first zero byte. It serves for colours and for action arguments.
Asn1Value text(const char* s) {
    Asn1Value v;
    v.encode_octets(TAG_UNIV(4), reinterpret_cast<const unsigned char*>(s), strlen(s));
    return v;
}

Asn1Value number(long n) {
    Asn1Value v;
    v.encode_int(TAG_INT, n);
    return v;
}

// {[0] id, value}
Asn1Value attribute(const char* id, const Asn1Value& v) {
    // The order is part of the encoding: the identifier under context tag 0 comes first, then the
    // value with its own universal tag.
    Asn1Value a;
    a.start_construct(TAG_SEQ, 0);
    a.add_component(hosttest::oid_value(TAG_CONT(0), id));
    a.add_component(v);
    return a;
}

// An empty Asn1Value for colour or size leaves that attribute out of the request, which is how the
// "b2" step provokes missing_attribute_value.
Message* create(const std::string& name, const Asn1Value& colour, const Asn1Value& size) {
    auto* c = static_cast<CreateReq*>(Message::new_message(MessType::CreateReq));
    c->mode = CONFIRMED;
    c->oc = hosttest::oid_value(TAG_CONT(0), om::kCrateClass);
    c->oi = crate_dn(name);
    // The list is started unconditionally, so with both values empty it is still present but has
    // no components.
    c->attr_list.start_construct(TAG_CONT(7), 0);
    if (colour) c->attr_list.add_component(attribute(om::kCrateColour, colour));
    if (size) c->attr_list.add_component(attribute(om::kCrateSize, size));
    return c;
}

// Every attribute when `attrs` is empty.
Message* get(const std::string& name, std::initializer_list<const char*> attrs) {
    auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
    g->mode = CONFIRMED;
    g->oc = hosttest::oid_value(TAG_CONT(0), om::kCrateClass);
    g->oi = crate_dn(name);
    // The list is left unset, not started empty, when no attributes are named: in CMIS an absent
    // list is what asks for all of them.
    if (attrs.size()) {
        g->attr_id_list.start_construct(TAG_CONT(12), 0);
        for (const char* a : attrs)
            g->attr_id_list.add_component(hosttest::oid_value(TAG_CONT(0), a));
    }
    return g;
}

// Replaces the colour.
Message* set_colour(const std::string& name, const char* colour) {
    auto* s = static_cast<SetReq*>(Message::new_message(MessType::SetReq));
    s->mode = CONFIRMED;
    s->oc = hosttest::oid_value(TAG_CONT(0), om::kCrateClass);
    s->oi = crate_dn(name);
    Asn1Value item, op;
    // In CMIP's modify operator 0 means replace, so "blue" takes the place of "red". The operator
    // has context tag 2 and goes before the identifier and value, which is why attribute() can't
    // build this item.
    op.encode_enum(TAG_CONT(2), 0);
    item.start_construct(TAG_SEQ, 0);
    item.add_component(op);
    item.add_component(hosttest::oid_value(TAG_CONT(0), om::kCrateColour));
    item.add_component(text(colour));
    s->mod_list.start_construct(TAG_CONT(12), 0);
    s->mod_list.add_component(item);
    return s;
}

// The type goes under context tag 2, unlike the class and attribute identifiers, which use tag 0.
// The argument travels as a plain OCTET STRING.
Message* action(const std::string& name, const char* type, const char* arg) {
    auto* a = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
    a->mode = CONFIRMED;
    a->oc = hosttest::oid_value(TAG_CONT(0), om::kCrateClass);
    a->oi = crate_dn(name);
    a->action_type = hosttest::oid_value(TAG_CONT(2), type);
    a->action_info = text(arg);
    return a;
}

Message* remove(const std::string& name) {
    auto* d = static_cast<DeleteReq*>(Message::new_message(MessType::DeleteReq));
    d->mode = CONFIRMED;
    d->oc = hosttest::oid_value(TAG_CONT(0), om::kCrateClass);
    d->oi = crate_dn(name);
    return d;
}

// One host process serves the whole suite, so instances created by one test would still be there
// for the next unless deleted.
class ComposedClassOverLoopback : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Both variables are set before start() so that the host process begins with them in its
        // environment.
        setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
        setenv("VX_ASN1_MODULE_DIR", VX_TEST_STANDARDS, 1);
        host = new hosttest::HostProcess();
        // The outcome is only stored here; SetUp checks it before each test.
        started = host->start(VX_TEST_BIN_DIR "/vx_engine_host", {"-composed"});
    }
    static void TearDownTestSuite() {
        delete host;
        host = nullptr;
    }
    // A failed ASSERT here keeps the test body from running, so no request is sent to a host that
    // did not start.
    void SetUp() override {
        ASSERT_TRUE(started) << "the engine host did not start";
        ASSERT_TRUE(Manager::get().ok()) << "no CMIS port for the manager";
    }
    static hosttest::HostProcess* host;
    static bool started;
};
hosttest::HostProcess* ComposedClassOverLoopback::host = nullptr;
bool ComposedClassOverLoopback::started = false;

// The steps share state and must run in this order. Instance b1 lives from the first step until
// "delete": the set turns red into blue, and the refused second create with green and 4 must leave
// blue in place. The last read shows that the name is gone.
TEST_F(ComposedClassOverLoopback, CreateReadSetActDeleteWithExactReplies) {
    // The host describes attributes it does not know by their dotted identifiers.
    const std::string name = om::kCrateName, colour = om::kCrateColour, size = om::kCrateSize;
    // Every request is built while this array is initialised, before the first one is sent, so no
    // request can depend on an earlier reply.
    struct Step {
        const char* what;
        Message* request;
        std::string want;
    } steps[] = {
        {"create", create("b1", text("red"), number(3)),
         "create response sys/b1 " + name + "=b1 " + colour + "=red " + size + "=3"},
        {"read every attribute", get("b1", {}),
         "get response sys/b1 " + name + "=b1 " + colour + "=red " + size + "=3"},
        {"set", set_colour("b1", "blue"), "set response sys/b1 " + colour + "=blue"},
        {"read back", get("b1", {om::kCrateColour, om::kCrateSize}),
         "get response sys/b1 " + colour + "=blue " + size + "=3"},
        {"action routed to its secretary", action("b1", om::kCratePing, "hi"),
         "action response sys/b1 reply=hi"},
        // The refusal of the class's action secretary reaches the manager as an error
        // carrying the action's information.
        {"action its secretaries refuse", action("b1", om::kCrateDrop, "x"),
         "invalid_argument (action_value choice)"},
        {"a second create of the name", create("b1", text("green"), number(4)),
         "duplicate_managed_oi sys/b1"},
        {"the first instance is untouched", get("b1", {om::kCrateColour}),
         "get response sys/b1 " + colour + "=blue"},
        {"a create without the mandatory attributes", create("b2", Asn1Value(), Asn1Value()),
         "missing_attribute_value " + colour + " " + size},
        {"delete", remove("b1"), "delete response sys/b1"},
        {"gone", get("b1", {}), "no_such_obj_instance sys/b1"},
    };
    // The checks are EXPECTs, so a failed step does not stop the loop; since later steps build on
    // earlier ones, the first failure reported is the one to look at.
    for (Step& s : steps) {
        SCOPED_TRACE(s.what);
        Manager::Exchange x = Manager::get().exchange(host->address(), s.request);
        EXPECT_TRUE(x.final_seen);
        EXPECT_TRUE(x.ids_match);
        // All replies are joined into one text, so an extra or missing reply fails the comparison
        // just as a wrong value does.
        EXPECT_EQ(hosttest::joined(x.replies), s.want);
    }
}

}  // namespace
