// A composed class through the request engine: an instance of a class made from
// secretaries is created, read, set, acted on and deleted by M-CREATE, M-GET, M-SET,
// M-ACTION and M-DELETE, each answered from the class's in-memory secretaries.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ace/ACE.h"
#include "mis/ActionReqXact.h"
#include "mis/CreateReqXact.h"
#include "mis/DeleteReqXact.h"
#include "mis/FdnCache.h"
#include "mis/GetReqXact.h"
#include "mis/OamLock.h"
#include "mis/OamNotif.h"
#include "mis/SetReqXact.h"
#include "oam_fixture.h"
#include "om_module.h"
#include "pmi/PMIException.h"

namespace {

// The labels of the identifiers the replies carry.
std::string label_of(const Oid& o) {
    // The two characters in front of each name belong to the look-up key and are cut off for the
    // reply text, so "a.vxCrateName" shows as vxCrateName. An identifier missing from this table
    // comes out in dotted form, and an expected reply that gives its label then fails to match.
    static const char* const keys[] = {"a.objectClass", "a.nameBinding", "a.packages",
                                       "a.allomorphs",  "a.vxCrateName", "a.vxCrateColour",
                                       "a.vxCrateSize", "c.vxCrate",     "x.vxCratePing",
                                       "x.vxCrateDrop", "n.vxCrate-nb"};
    for (const char* k : keys)
        if (o == om::oid(k)) return std::string(k + 2);
    if (o == Oid(kSystemIdAttr)) return "systemId";
    return om_dotted(o);
}

// A value as text: strings as they are, integers in decimal, identifiers by label,
// constructed values as "{...}" of their components.
std::string show(const Asn1Value& v) {
    if (!v) return "-";
    if (v.constructed()) {
        std::string s = "{";
        Asn1Value c;
        // next_component takes c as the current component and writes the following one into the
        // same variable. A blank is added once s holds more than the opening brace, so the
        // components 'b1' and 3 give {'b1' 3}.
        for (bool more = v.first_component(c); more && c; more = v.next_component(c, c))
            s += (s.size() > 1 ? " " : "") + show(c);
        return s + "}";
    }
    if (v.tag() == TAG_INT || v.tag() == TAG_ENUM) {
        long n = 0;
        return v.decode_int(n) ? std::to_string(n) : "?int";
    }
    if (v.tag() == TAG_UNIV(4)) return "'" + om::text_of(v) + "'";
    // Identifiers are recognised by trying to decode them and not by tag, because the messages
    // carry them under context tags such as [0] and [2].
    Oid o;
    if (v.decode_oid(o)) return label_of(o);
    return "?";
}

// "<type> <class> <instance's own name> <body>", the body being the reply's list or
// value.
std::string reply_text(Message* m) {
    // The number of the message type leads, so the expected texts depend on the values of
    // MessType: a create reply starts with 11, a get reply with 8.
    std::string s = std::to_string(static_cast<int>(m->type()));
    // The cast is unchecked, so whatever is passed in has to be a ResMess, error replies included.
    auto* r = static_cast<ResMess*>(m);
    if (r->linked) s += "L";
    if (r->oc) s += " " + show(r->oc);
    if (r->oi) {
        // Takes the last RDN, which names the instance itself, and from its first type-and-value
        // pair the second component. For the system followed by b1 the text gets 'b1'. A name that
        // breaks off earlier adds nothing.
        Asn1ValueArray rdns;
        Asn1Value ava, id, val;
        if (r->oi.get_components(rdns) && rdns.size > 0 &&
            rdns[rdns.size - 1].first_component(ava) && ava.first_component(id) &&
            ava.next_component(id, val))
            s += " " + show(val);
    }
    Asn1Value body;
    // The type decides the cast, as the field with the result sits in a different class for each
    // kind. A type not listed, such as the delete reply, leaves body unset, and its text ends
    // after the name: 12 vxCrate 'b1'.
    switch (m->type()) {
        case MessType::GetRes:
            body = static_cast<GetRes*>(m)->attr_list;
            break;
        case MessType::SetRes:
            body = static_cast<SetRes*>(m)->attr_list;
            break;
        case MessType::CreateRes:
            body = static_cast<CreateRes*>(m)->attr_list;
            break;
        case MessType::GetListErr:
            body = static_cast<GetListErr*>(m)->get_info_list;
            break;
        case MessType::SetListErr:
            body = static_cast<SetListErr*>(m)->set_info_list;
            break;
        case MessType::MissingAttrVal:
            body = static_cast<MissingAttrVal*>(m)->attr_id_list;
            break;
        case MessType::InvalidActionArg:
            body = static_cast<InvalidActionArg*>(m)->action_info;
            break;
        case MessType::ActionRes: {
            auto* a = static_cast<ActionRes*>(m);
            s += " " + show(a->action_type);
            body = a->action_reply;
            break;
        }
        default:
            break;
    }
    if (body) s += " " + show(body);
    return s;
}

class Recorder : public ReplyRecorder {
  public:
    using ReplyRecorder::ReplyRecorder;
    std::string describe(Message* m) override { return reply_text(m); }
};

// The request types whose factories the fixture sets. The destructor goes through this list to
// reset them, so a factory added in the constructor needs its type here too.
const MessType kTypes[] = {MessType::GetReq, MessType::SetReq, MessType::ActionReq,
                           MessType::CreateReq, MessType::DeleteReq};

// Sets up the process-wide state the engine works with: factories, access control, name cache and
// logs. The destructor resets the parts that later tests in the same process would otherwise
// inherit.
class ComposedThroughEngine : public ::testing::Test {
  protected:
    ComposedThroughEngine() {
        // The frame catches an error from install_crate. Its reason is copied into why before the
        // frame is cleared, because a constructor cannot end the test with an assertion; the test
        // asserts installed and prints why.
        PMIException frame;
        installed = om::install_crate(Oid(kSystemClass));
        if (!installed && frame.get()) why = frame.get()->reason();
        frame.set(nullptr);
        ObjReqXact::set_factory(MessType::GetReq, &GetReqXact::new_xact);
        ObjReqXact::set_factory(MessType::SetReq, &SetReqXact::new_xact);
        ObjReqXact::set_factory(MessType::ActionReq, &ActionReqXact::new_xact);
        ObjReqXact::set_factory(MessType::CreateReq, &CreateReqXact::new_xact);
        ObjReqXact::set_factory(MessType::DeleteReq, &DeleteReqXact::new_xact);
        // SetAce is given the address of a member of this fixture, so the destructor has to
        // withdraw it before the members are destroyed.
        MisAccessControl::SetAce(&permit);
        fdn_cache_clear();
        EvrRecorder::instance().clear();
        om::log().clear();
    }
    ~ComposedThroughEngine() override {
        // Draining comes first, while access control and factories are still in place for pending
        // work. The check for leftovers has to follow it, or it could report that work.
        drain();
        MisAccessControl::SetAce(nullptr);
        EXPECT_EQ(request_engine_leftovers(), "");
        for (MessType t : kTypes) ObjReqXact::set_factory(t, nullptr);
        fdn_cache_clear();
        EvrRecorder::instance().clear();
    }

    // The replies to one request (owned), joined by " | ".
    static std::string run(Message* request) { return ReplyRecorder::run(new Recorder(request)); }

    // Builds the full name from the top down: the system's RDN, then one RDN with vxCrateName and
    // the given name. The order matters, since reply_text takes the last RDN as the instance's
    // own.
    Asn1Value crate_dn(const std::string& name) const {
        Asn1Value ava, id, d;
        id.encode_oid(TAG_OID, om::oid("a.vxCrateName"));
        ava.start_construct(TAG_SEQ, 0);
        ava.add_component(id);
        ava.add_component(om::text(name));
        d.start_construct(TAG_CONT(2), 0);
        d.add_component(OamTree::rdn({tree.system_ava}));
        d.add_component(OamTree::rdn({ava}));
        return d;
    }
    static Asn1Value number(long n) {
        Asn1Value v;
        v.encode_int(TAG_INT, n);
        return v;
    }
    // {[0] id, value}
    static Asn1Value attribute(const char* key, const Asn1Value& v) {
        Asn1Value a, id;
        id.encode_oid(TAG_CONT(0), om::oid(key));
        a.start_construct(TAG_SEQ, 0);
        a.add_component(id);
        a.add_component(v);
        return a;
    }

    // An empty name leaves it to the class, below the system.
    Message* create(const std::string& name, std::initializer_list<Asn1Value> attrs) const {
        // new_message returns a plain Message pointer, so the type passed and the cast have to
        // agree, here and in the builders below. run takes over the message.
        auto* c = static_cast<CreateReq*>(Message::new_message(MessType::CreateReq));
        c->id = 1;
        c->mode = CONFIRMED;
        c->oc.encode_oid(TAG_CONT(0), om::oid("c.vxCrate"));
        if (name.empty())
            c->superior_oi = tree.dn({});
        else
            c->oi = crate_dn(name);
        // The list is built even when attrs is empty, so create("b2", {}) sends an empty list and
        // not a missing one.
        c->attr_list.start_construct(TAG_CONT(7), 0);
        for (const Asn1Value& a : attrs) c->attr_list.add_component(a);
        return c;
    }
    // An empty list asks for every attribute.
    Message* get(const std::string& name, std::initializer_list<const char*> keys) const {
        auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
        g->id = 2;
        g->mode = CONFIRMED;
        g->scope = MessScope(BASE_OBJECT, 0);
        g->oi = crate_dn(name);
        g->oc.encode_oid(TAG_CONT(0), om::oid("c.vxCrate"));
        if (keys.size()) {
            g->attr_id_list.start_construct(TAG_SET, 0);
            for (const char* k : keys) {
                Asn1Value id;
                id.encode_oid(TAG_CONT(0), om::oid(k));
                g->attr_id_list.add_component(id);
            }
        }
        return g;
    }
    // Replaces the attribute's value.
    Message* set(const std::string& name, const char* key, const Asn1Value& v) const {
        auto* s = static_cast<SetReq*>(Message::new_message(MessType::SetReq));
        s->id = 3;
        s->mode = CONFIRMED;
        s->scope = MessScope(BASE_OBJECT, 0);
        s->oi = crate_dn(name);
        s->oc.encode_oid(TAG_CONT(0), om::oid("c.vxCrate"));
        Asn1Value item, op, id;
        // The item is built as operator, identifier and value; operator 0 is replace.
        op.encode_enum(TAG_CONT(2), 0);
        id.encode_oid(TAG_CONT(0), om::oid(key));
        item.start_construct(TAG_SEQ, 0);
        item.add_component(op);
        item.add_component(id);
        item.add_component(v);
        s->mod_list.start_construct(TAG_CONT(12), 0);
        s->mod_list.add_component(item);
        return s;
    }
    // arg goes into the request as it stands. The refusal of vxCrateDrop shows it again behind the
    // action's identifier: {vxCrateDrop {'x'}}.
    Message* action(const std::string& name, const char* key, const Asn1Value& arg) const {
        auto* a = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
        a->id = 4;
        a->mode = CONFIRMED;
        a->scope = MessScope(BASE_OBJECT, 0);
        a->oi = crate_dn(name);
        a->oc.encode_oid(TAG_CONT(0), om::oid("c.vxCrate"));
        a->action_type.encode_oid(TAG_CONT(2), om::oid(key));
        a->action_info = arg;
        return a;
    }
    Message* remove(const std::string& name) const {
        auto* d = static_cast<DeleteReq*>(Message::new_message(MessType::DeleteReq));
        d->id = 5;
        d->mode = CONFIRMED;
        d->scope = MessScope(BASE_OBJECT, 0);
        d->oi = crate_dn(name);
        d->oc.encode_oid(TAG_CONT(0), om::oid("c.vxCrate"));
        return d;
    }

    OamTree tree;
    ACE permit{ace_policy::fixed(ACE_PERMIT)};
    bool installed = false;
    std::string why;
};

// The steps build on each other and cannot be reordered: later replies show what earlier steps
// left, such as 'blue' after the set. In the logs the attributes of vxCrate-mem are numbered 0 for
// the name, 1 for the colour and 2 for the size.
TEST_F(ComposedThroughEngine, LifeOfAnInstanceWithExactReplies) {
    ASSERT_TRUE(installed) << why;
    struct Step {
        const char* what;
        // A function, so that each message is built when its step runs and not while the table is
        // filled.
        std::function<Message*()> request;
        const char* reply;
        const char* secretaries;  // what the in-memory secretaries were asked, in order
    };
    const Step steps[] = {
        {"create",
         [&] {
             // vxCrateName is not in the attribute list, yet attribute 0 is written along with 1
             // and 2 and appears in the reply: its value comes from the instance name in the
             // request.
             return create("b1", {attribute("a.vxCrateColour", om::text("red")),
                                  attribute("a.vxCrateSize", number(3))});
         },
         "11 vxCrate 'b1' {{vxCrateName 'b1'} {vxCrateColour 'red'} {vxCrateSize 3}}",
         "new vxCrate; write vxCrate-mem 0; write vxCrate-mem 1; write vxCrate-mem 2; "
         "store vxCrate-mem 0; store vxCrate-mem 1; store vxCrate-mem 2"},
        {"get all", [&] { return get("b1", {}); },
         "8 vxCrate 'b1' {{vxCrateName 'b1'} {vxCrateColour 'red'} {vxCrateSize 3}}",
         "fetch vxCrate-mem 0; fetch vxCrate-mem 1; fetch vxCrate-mem 2; "
         "read vxCrate-mem 0; read vxCrate-mem 1; read vxCrate-mem 2"},
        {"get one", [&] { return get("b1", {"a.vxCrateColour"}); },
         "8 vxCrate 'b1' {{vxCrateColour 'red'}}", "fetch vxCrate-mem 1; read vxCrate-mem 1"},
        {"set", [&] { return set("b1", "a.vxCrateColour", om::text("blue")); },
         "9 vxCrate 'b1' {{vxCrateColour 'blue'}}",
         "fetch vxCrate-mem 1; read vxCrate-mem 1; write vxCrate-mem 1; store vxCrate-mem 1"},
        {"get after set",
         [&] {
             // Both values are fetched before either is read, so the log holds fetch 1, fetch 2,
             // read 1, read 2.
             return get("b1", {"a.vxCrateColour", "a.vxCrateSize"});
         },
         "8 vxCrate 'b1' {{vxCrateColour 'blue'} {vxCrateSize 3}}",
         "fetch vxCrate-mem 1; fetch vxCrate-mem 2; read vxCrate-mem 1; read vxCrate-mem 2"},
        {"action routed to the echo leaf",
         [&] { return action("b1", "x.vxCratePing", om::text("hi")); },
         "10 vxCrate 'b1' vxCratePing 'hi'", "check leaf-act 0; perform leaf-act 0"},
        {"action routed nowhere: the check's refusal is the reply",
         [&] { return action("b1", "x.vxCrateDrop", om::text("x")); }, "30 {vxCrateDrop {'x'}}",
         ""},
        {"a create without the mandatory attributes never reaches the secretaries",
         [&] { return create("b2", {}); }, "34 {vxCrateColour vxCrateSize}", ""},
        {"a second create of the name: the made instance is deleted again",
         [&] {
             // The duplicate is noticed when the new instance is registered, which comes after its
             // attributes are written and stored. The class then undoes the create with delete
             // type 3, which leaves the tree entry of the first b1 alone. A delete by request logs
             // type 1 instead.
             return create("b1", {attribute("a.vxCrateColour", om::text("green")),
                                  attribute("a.vxCrateSize", number(4))});
         },
         "25 'b1'",
         "new vxCrate; write vxCrate-mem 0; write vxCrate-mem 1; write vxCrate-mem 2; "
         "store vxCrate-mem 0; store vxCrate-mem 1; store vxCrate-mem 2; delete vxCrate 3"},
        {"the first instance is untouched", [&] { return get("b1", {"a.vxCrateColour"}); },
         "8 vxCrate 'b1' {{vxCrateColour 'blue'}}", "fetch vxCrate-mem 1; read vxCrate-mem 1"},
        {"a create that leaves the name to the class's instance secretary",
         [&] {
             // auto_name is asked before new, because the instance has to be made with its final
             // name; 'auto-1' then also becomes the value of attribute 0.
             return create("", {attribute("a.vxCrateColour", om::text("grey")),
                                attribute("a.vxCrateSize", number(1))});
         },
         "11 vxCrate 'auto-1' {{vxCrateName 'auto-1'} {vxCrateColour 'grey'} {vxCrateSize 1}}",
         "auto_name vxCrate; new vxCrate; write vxCrate-mem 0; write vxCrate-mem 1; "
         "write vxCrate-mem 2; store vxCrate-mem 0; store vxCrate-mem 1; store vxCrate-mem 2"},
        {"the named instance", [&] { return get("auto-1", {"a.vxCrateName"}); },
         "8 vxCrate 'auto-1' {{vxCrateName 'auto-1'}}", "fetch vxCrate-mem 0; read vxCrate-mem 0"},
        {"delete", [&] { return remove("b1"); }, "12 vxCrate 'b1'", "delete vxCrate 1"},
        {"delete the named one", [&] { return remove("auto-1"); }, "12 vxCrate 'auto-1'",
         "delete vxCrate 1"},
        {"get after delete", [&] { return get("b1", {}); }, "15 'b1'", ""},
    };
    for (const Step& s : steps) {
        // Emptied so that the second comparison sees the calls of this step alone. A mismatch does
        // not stop the later steps.
        om::log().clear();
        EXPECT_EQ(run(s.request()), s.reply) << s.what;
        EXPECT_EQ(om::take_log(), s.secretaries) << s.what;
    }
}

}  // namespace
