/*
 * Drives the access-control engine from outside: requests, per-object data and events are built by
 * hand, handed to an ACE, and the enforcement action and proposed reply are compared with what the
 * policy should give. The plain tests give each engine its own policy, fixed, throwing or from a
 * parsed rule table. The AceInit tests work on process-wide state instead: they set environment
 * variables, call MisAccessControl::init and then ask whichever engine GetAce returns. That state
 * outlives a test, so engines and trust functions have to be uninstalled before the objects behind
 * them go away.
 */
#include "ace/ACE.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "pmi/Debug.h"

namespace {

// The two classes differ only in their last arc, so a rule for one that also matched the other
// would show up in the rule tests.
const char* kClass = "1.3.6.1.4.1.99.3.1";
const char* kOtherClass = "1.3.6.1.4.1.99.3.2";
const char* kNameAttr = "2.5.4.3";

// Requests, events and per-object data all take their class from here, so the forms of the check
// are compared on the same [0] encoding.
Asn1Value class_value(const char* dotted) {
    Asn1Value v;
    v.encode_oid(TAG_CONT(0), Oid(dotted));
    return v;
}

// [2] SEQUENCE OF RDN, one single-assertion RDN per (attribute, text).
Asn1Value dn(std::initializer_list<std::pair<const char*, const char*>> rdns) {
    // The RDNs keep the order of the list, outermost first. An empty list still gives a
    // constructed [2] value with no components, which is not the same input as a default
    // Asn1Value.
    Asn1Value name;
    name.start_construct(TAG_CONT(2), 0);
    for (const auto& [attr, text] : rdns) {
        Asn1Value type, value, ava, rdn;
        type.encode_oid(TAG_UNIV(6), Oid(attr));
        value.encode_octets(TAG_UNIV(19), reinterpret_cast<const unsigned char*>(text),
                            std::strlen(text));
        ava.start_construct(TAG_UNIV(16), 0);
        ava.add_component(type);
        ava.add_component(value);
        rdn.start_construct(TAG_UNIV(17), 0);
        rdn.add_component(ava);
        name.add_component(rdn);
    }
    return name;
}

// `t` must be a type whose message class derives from ObjReqMess, because the cast below is
// unchecked. Events therefore have their own builder further down.
MessagePtr request(MessType t, const char* oc, Asn1Value oi) {
    MessagePtr m(Message::new_message(t));
    auto* r = static_cast<ObjReqMess*>(m.get());
    r->id = 42;
    // Source and destination differ so that expect_denial_of can tell a reply sent back to the
    // manager from one that merely copied the addresses.
    r->src = Address(Address::APP, 1, DataUnit("manager"));
    r->dst = Address(Address::APP, 2, DataUnit("agent"));
    r->oc = class_value(oc);
    r->oi = std::move(oi);
    // Only an ActionReq has this field; the cast would be undefined for the other request types.
    if (t == MessType::ActionReq)
        static_cast<ActionReq*>(r)->action_type.encode_oid(TAG_CONT(0), Oid("1.3.6.1.4.1.99.5.1"));
    return m;
}

// The message form of the check. The object-class list and context are the null globals, so these
// tests vary only the message and the engine's policy.
ACEDecision top(ACE& ace, const Message* m) {
    return ace.check_access(m, nullptr, ACEGlobals::null_oc_component_list,
                            ACEGlobals::null_ace_context, 1);
}

// The per-object form. Neither the request nor the access data is set here; the requester test
// fills them in itself.
ACEReqData per_object(int op, const char* oc, Asn1Value oi) {
    ACEReqData d;
    d.operation = op;
    d.oc = class_value(oc);
    d.oi = std::move(oi);
    return d;
}

// The access-denied reply goes back where the request came from and names its object.
void expect_denial_of(const Message* reply, const Message* req) {
    // A fatal assertion in a helper returns from the helper only. It keeps the lines below from
    // dereferencing null, while the calling test goes on.
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), MessType::AccessDenied);
    auto* ad = static_cast<const AccessDenied*>(reply);
    auto* r = static_cast<const ObjReqMess*>(req);
    EXPECT_EQ(ad->id, r->id);
    // The addresses are crossed: with a request from manager to agent, the denial must go from
    // agent to manager.
    EXPECT_TRUE(ad->src == r->dst);
    EXPECT_TRUE(ad->dst == r->src);
    EXPECT_EQ(DataUnit(ad->oc), DataUnit(r->oc));
    EXPECT_EQ(DataUnit(ad->oi), DataUnit(r->oi));
    // A denied action must also say which action was refused, since class and instance alone do
    // not identify it.
    if (req->type() == MessType::ActionReq) {
        EXPECT_EQ(DataUnit(ad->action_type),
                  DataUnit(static_cast<const ActionReq*>(req)->action_type));
    }
}

// Runs 12 combinations, actions 0 to 5 with and without a response. The action must come back
// unchanged from both forms of the check, whatever the response setting.
TEST(AceDecision, FixedPoliciesAnswerTheirActionOnBothForms) {
    auto req = request(MessType::ActionReq, kClass, dn({{kNameAttr, "a"}}));
    for (int action = 0; action <= 5; ++action) {
        for (bool with_response : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << "action " << action << " response " << with_response);
            ACE ace(ace_policy::fixed(action, with_response));
            ACEDecision d = top(ace, req.get());
            EXPECT_EQ(d.get_enforcement_action(), action);
            MessagePtr p1(d.get_proposed_response());
            // Actions below ACE_INVALID are the refusals. A reply is expected only when the action
            // is a refusal and the policy was built to respond, so either condition alone must
            // give null.
            bool refusal = action < ACE_INVALID;
            EXPECT_EQ(p1 != nullptr, refusal && with_response);
            if (p1) {
                expect_denial_of(p1.get(), req.get());
                // Each call hands out a fresh message; the caller owns both.
                MessagePtr p2(d.get_proposed_response());
                EXPECT_NE(p1.get(), p2.get());
            }
            ACEDecision o =
                ace.check_access(per_object(ACE_OP_SET, kClass, dn({{kNameAttr, "a"}})));
            EXPECT_EQ(o.get_enforcement_action(), action);
            MessagePtr po(o.get_proposed_response());
            EXPECT_EQ(po != nullptr, refusal && with_response);
            // Only the reply's type is checked, because per_object supplies no request whose id or
            // addresses could be compared.
            if (po) {
                EXPECT_EQ(po->type(), MessType::AccessDenied);
            }
        }
    }
}

TEST(AceDecision, ServerBuiltDecisionsAndCopies) {
    // Permitting decision of a request that needs no top-level check.
    ACEDecision permit(ACEGlobals::null_asn1_value, ACEGlobals::null_asn1_value, 5, nullptr);
    // With a null message there is nothing to answer, so the decision carries its action but
    // proposes no reply.
    EXPECT_EQ(permit.get_enforcement_action(), 5);
    EXPECT_EQ(permit.get_proposed_response(), nullptr);

    // A refusal built on a request proposes the access-denied reply to it, and a copy of
    // the decision outlives the request and the original.
    auto req = request(MessType::GetReq, kClass, dn({{kNameAttr, "a"}}));
    // Held on the heap so that it can be destroyed before its copies are used. A copy that shared
    // the original's message pointer would then read freed memory.
    auto* orig =
        new ACEDecision(ACEGlobals::null_asn1_value, ACEGlobals::null_asn1_value, 1, req.get());
    ACEDecision copy(*orig);
    // Default-constructed first, so that the assignment operator is exercised and not the copy
    // constructor a second time.
    ACEDecision assigned;
    assigned = *orig;
    delete orig;
    MessagePtr a(copy.get_proposed_response()), b(assigned.get_proposed_response());
    expect_denial_of(a.get(), req.get());
    expect_denial_of(b.get(), req.get());

    // A reply given as it stands is proposed as a copy.
    MessagePtr reply(Message::new_message(MessType::ProcessFailure));
    // A ProcessFailure with its own id can be told from an access-denied reply the decision might
    // have built itself.
    reply->id = 7;
    ACEDecision with_reply(ACEGlobals::null_asn1_value, ACEGlobals::null_asn1_value, 0,
                           reply.get());
    // The caller's reply is gone before the decision is asked, so the decision must have taken its
    // own copy when it was constructed.
    reply.reset();
    MessagePtr c(with_reply.get_proposed_response());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->type(), MessType::ProcessFailure);
    EXPECT_EQ(c->id, 7);
}

TEST(AceEngine, ThrowingPoliciesReachTheCaller) {
    auto req = request(MessType::GetReq, kClass, dn({}));
    // An exception from the policy must pass through check_access unchanged, not be turned into a
    // decision. The text shows that it is the policy's own exception.
    ACE ace(ace_policy::throwing("rules store unavailable"));
    try {
        top(ace, req.get());
        FAIL() << "no exception";
    } catch (const ACEException& e) {
        EXPECT_STREQ(e.text(), "rules store unavailable");
    }
    EXPECT_THROW(ace.check_access(per_object(ACE_OP_SET, kClass, dn({}))), ACEException);
    // Replaces the policy on the same engine. This one throws something other than an
    // ACEException, and that too must not be swallowed or converted.
    ace.set_policy(ace_policy::throwing_unknown());
    bool other = false;
    try {
        top(ace, req.get());
    } catch (const ACEException&) {
    } catch (...) {
        // Reached only for a foreign exception type. No exception at all, or an ACEException,
        // leaves `other` false and fails the test.
        other = true;
    }
    EXPECT_TRUE(other);
}

TEST(AceRules, ParseFaultsNameTheLine) {
    struct Case {
        const char* text;
        const char* error;  // empty: parses
    } cases[] = {
        {"", ""},
        {"# only a comment\n\n", ""},
        {"get * * 4\nset 1.3.6.1 /2.5.4.3=a/2.5.4.3=b+2.5.4.4=c 1 # trailing\n", ""},
        {"get * *\n", "line 1: expected [<requester>] <operation> <class> <dn-prefix> <action>"},
        {"alice get * * 4\n* set * * 1\n", ""},
        {"alice bob get * * 4\n", "line 1: expected [<requester>] <operation> <class> <dn-prefix> <action>"},
        {"alice fetch * * 4\n", "line 1: unknown operation \"fetch\""},
        {"\nfetch * * 4\n", "line 2: unknown operation \"fetch\""},
        {"get 1.3.x * 4\n", "line 1: class \"1.3.x\" is not an OID"},
        {"get 3.1 * 4\n", "line 1: class \"3.1\" is not an OID"},
        {"get 1.3.6.1. * 4\n", "line 1: class \"1.3.6.1.\" is not an OID"},
        {"get * /2.5.4.3=a//x=b 4\n", "line 1: empty RDN in name prefix"},
        {"get * cn 4\n", "line 1: name prefix assertion \"cn\" is not oid=value"},
        {"get * * 6\n", "line 1: action \"6\" is not 0 to 5"},
        {"get * * -1\n", "line 1: action \"-1\" is not 0 to 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh table for each case, since a failed parse keeps earlier rules and could hide a
        // fault in the next case.
        ACERuleTable t;
        std::string error;
        bool ok = t.parse(c.text, error);
        EXPECT_EQ(ok, *c.error == 0);
        if (!ok) {
            EXPECT_EQ(error, c.error);
        }
    }
    ACERuleTable t;
    std::string error;
    ASSERT_TRUE(t.parse("get * * 4\nset 1.3.6.1 /2.5.4.3=a/2.5.4.3=b+2.5.4.4=c 1\n", error));
    ASSERT_EQ(t.rules().size(), 2u);
    EXPECT_EQ(t.rules()[1].dn_prefix.size(), 2u);
    EXPECT_EQ(t.rules()[1].dn_prefix[1].size(), 2u);
    // A table that fails to parse keeps its earlier rules.
    EXPECT_FALSE(t.parse("get * * 9\n", error));
    EXPECT_EQ(t.rules().size(), 2u);
}

TEST(AceRules, FirstMatchWinsAndNoMatchRefuses) {
    // Order matters: the sw1 rule has to stand before the wider net rule. The name net/sw1/p
    // matches both and gets 0 from the first; net/sw2 falls through to the second and gets 4;
    // other matches neither and gets the default refusal, 1.
    std::string text = std::string("get ") + kClass + " /" + kNameAttr + "=net/" + kNameAttr +
                       "=sw1 0\n" +                                       // one subtree refused
                       "get " + kClass + " /" + kNameAttr + "=net 4\n" +  // rest permitted
                       "action * * 5\n" +                                 // actions re-checked
                       "set " + kOtherClass + " * 2\n";
    ACERuleTable t;
    std::string error;
    ASSERT_TRUE(t.parse(text, error)) << error;
    ACE ace(t.policy());
    struct Case {
        MessType type;
        const char* oc;
        Asn1Value oi;
        int action;
    } cases[] = {
        {MessType::GetReq, kClass, dn({{kNameAttr, "net"}, {kNameAttr, "sw1"}, {kNameAttr, "p"}}),
         0},
        {MessType::GetReq, kClass, dn({{kNameAttr, "net"}, {kNameAttr, "sw2"}}), 4},
        {MessType::GetReq, kClass, dn({{kNameAttr, "net"}}), 4},
        {MessType::GetReq, kClass, dn({{kNameAttr, "other"}}), 1},
        {MessType::GetReq, kClass, dn({}), 1},
        {MessType::GetReq, kOtherClass, dn({{kNameAttr, "net"}}), 1},
        {MessType::ActionReq, kOtherClass, dn({}), 5},
        {MessType::SetReq, kOtherClass, dn({{kNameAttr, "x"}}), 2},
        {MessType::SetReq, kClass, dn({{kNameAttr, "x"}}), 1},
        {MessType::DeleteReq, kClass, dn({{kNameAttr, "net"}}), 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "type " << int(c.type) << " oc " << c.oc << " want " << c.action);
        // The instance is passed by value, so the case's own copy is left intact.
        auto req = request(c.type, c.oc, c.oi);
        ACEDecision d = top(ace, req.get());
        EXPECT_EQ(d.get_enforcement_action(), c.action);
        MessagePtr p(d.get_proposed_response());
        if (c.action < ACE_INVALID)
            expect_denial_of(p.get(), req.get());
        else
            EXPECT_EQ(p, nullptr);
    }
    // The per-object form is matched on the same fields.
    int op_set = ACE_OP_SET;
    // The set rule has * for its name prefix, so even an empty name matches and gives 2. The same
    // operation on kClass has no rule and falls back to 1.
    EXPECT_EQ(ace.check_access(per_object(op_set, kOtherClass, dn({}))).get_enforcement_action(),
              2);
    EXPECT_EQ(ace.check_access(per_object(op_set, kClass, dn({}))).get_enforcement_action(), 1);
}

TEST(AceRules, NamePrefixReadsStringsAndIntegers) {
    // The outer list holds RDNs, the inner one the assertions within an RDN. This prefix is a
    // single RDN with a single assertion.
    std::vector<std::vector<ACERule::Ava>> prefix = {{{Oid(kNameAttr), "net"}}};
    EXPECT_TRUE(ace_dn_has_prefix(dn({{kNameAttr, "net"}}), prefix));
    // Prefix means leading RDNs, not leading characters: the value "ne" does not satisfy an
    // assertion for "net".
    EXPECT_FALSE(ace_dn_has_prefix(dn({{kNameAttr, "ne"}}), prefix));
    EXPECT_FALSE(ace_dn_has_prefix(dn({{"2.5.4.4", "net"}}), prefix));
    EXPECT_FALSE(ace_dn_has_prefix(Asn1Value(), prefix));
    // An empty prefix matches even a value that is no name at all, which is how it differs from
    // the line above.
    EXPECT_TRUE(ace_dn_has_prefix(Asn1Value(), {}));
    // An integer naming value.
    Asn1Value name, type, value, ava, rdn;
    // The name is tagged as a universal SEQUENCE here and as [2] in dn(), and the match must work
    // with both.
    name.start_construct(TAG_UNIV(16), 0);
    type.encode_oid(TAG_UNIV(6), Oid(kNameAttr));
    value.encode_int(TAG_UNIV(2), 17);
    ava.start_construct(TAG_UNIV(16), 0);
    ava.add_component(type);
    ava.add_component(value);
    rdn.start_construct(TAG_UNIV(17), 0);
    rdn.add_component(ava);
    name.add_component(rdn);
    // The integer is compared as its whole decimal text, so 17 matches "17" but not "7".
    EXPECT_TRUE(ace_dn_has_prefix(name, {{{Oid(kNameAttr), "17"}}}));
    EXPECT_FALSE(ace_dn_has_prefix(name, {{{Oid(kNameAttr), "7"}}}));
    // A primitive value where a name should be matches nothing.
    EXPECT_FALSE(ace_dn_has_prefix(value, prefix));
}

// Start-up of the process's engine from the settings.
class AceInit : public testing::Test {
  protected:
    void SetUp() override {
        // Settings inherited from the shell that runs the tests would otherwise decide the
        // outcome.
        unsetenv("VX_ACE_PERMIT_ALL");
        unsetenv("VX_ACE_RULES");
        out_ = std::tmpfile();
        warn_ = new Debug("ace_init_test", 1, out_);
        // mkdtemp writes the chosen name into its argument, so this must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/ace_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        unsetenv("VX_ACE_PERMIT_ALL");
        unsetenv("VX_ACE_RULES");
        MisAccessControl::SetAce(nullptr);
        // The Debug object was given this stream, so it is deleted before the stream is closed.
        delete warn_;
        std::fclose(out_);
        // rmdir removes only an empty directory, so the rules file goes first. In tests that wrote
        // none, this call just fails and the result is ignored.
        std::remove((dir_ + "/rules").c_str());
        rmdir(dir_.c_str());
    }
    std::string written() {
        // Flushes and then reads from the start, so each call returns everything written since
        // SetUp. Reading to the end leaves the position there, and later warnings are appended.
        std::fflush(out_);
        std::rewind(out_);
        std::string s;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, out_)) > 0) s.append(buf, n);
        return s;
    }
    // Looks the engine up anew on each call, so it shows the effect of the latest init or SetAce.
    // It asks for a get on kClass at /net; a rule must cover that to change the answer.
    int decide() {
        auto req = request(MessType::GetReq, kClass, dn({{kNameAttr, "net"}}));
        return top(MisAccessControl::GetAce(), req.get()).get_enforcement_action();
    }
    FILE* out_ = nullptr;
    Debug* warn_ = nullptr;
    std::string dir_;
};

TEST_F(AceInit, WithoutSettingsEverythingIsRefused) {
    EXPECT_TRUE(MisAccessControl::init(*warn_));
    EXPECT_EQ(decide(), 1);
    EXPECT_EQ(written(), "");
    // Anything but exactly TRUE is not permit-all.
    setenv("VX_ACE_PERMIT_ALL", "true", 1);
    EXPECT_TRUE(MisAccessControl::init(*warn_));
    EXPECT_EQ(decide(), 1);
}

TEST_F(AceInit, PermitAllIsAnnounced) {
    setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
    EXPECT_TRUE(MisAccessControl::init(*warn_));
    EXPECT_EQ(decide(), 4);
    EXPECT_NE(written().find("WARNING: VX_ACE_PERMIT_ALL=TRUE"), std::string::npos);
}

TEST_F(AceInit, RulesFileDecidesAndFaultsRefuseEverything) {
    std::string path = dir_ + "/rules";
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // init reads it.
    std::ofstream(path) << "get " << kClass << " * 4\n";
    setenv("VX_ACE_RULES", path.c_str(), 1);
    EXPECT_TRUE(MisAccessControl::init(*warn_));
    EXPECT_EQ(decide(), 4);

    // The first line alone would permit what decide() asks. The refusal below shows that one bad
    // line discards the whole file, and that the rules loaded before do not stay in force, unlike
    // a bare ACERuleTable after a failed parse.
    std::ofstream(path) << "get " << kClass << " * 4\nget * * nine\n";
    std::string error;
    EXPECT_FALSE(MisAccessControl::init(*warn_, &error));
    EXPECT_EQ(error, path + ": line 2: action \"nine\" is not 0 to 5");
    EXPECT_EQ(decide(), 1);
    EXPECT_NE(written().find("every request is refused"), std::string::npos);

    setenv("VX_ACE_RULES", (dir_ + "/missing").c_str(), 1);
    EXPECT_FALSE(MisAccessControl::init(*warn_, &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
    EXPECT_EQ(decide(), 1);
}

TEST_F(AceInit, HostInstalledEngineIsTheOneGiven) {
    ACE mine(ace_policy::fixed(5));
    MisAccessControl::SetAce(&mine);
    EXPECT_EQ(&MisAccessControl::GetAce(), &mine);
    EXPECT_EQ(decide(), 5);
    // `mine` lives on the stack, so it is uninstalled before it goes out of scope. GetAce returns
    // a reference and still yields an engine afterwards, just not this one.
    MisAccessControl::SetAce(nullptr);
    EXPECT_NE(&MisAccessControl::GetAce(), &mine);
}

// The server's engine: a domain built over a name the caller then changes, an auxiliary
// server that is never asked anything here.
class SilentAux : public AuxServerUtils {
  public:
    FilterResult check_filter(const Asn1Value&, const Asn1Value&, const void*) override {
        return FR_INVALID;
    }
    Asn1Value determine_class(const Asn1Value&, const void*) override { return Asn1Value(); }
    char aux_get_req(MessageSAP*, const Asn1Value&, const MessScope&, const Callback&,
                     const Asn1Value&, const Asn1Value&, const Asn1Value&, const Asn1Value&,
                     const MessSync&, long&, const unsigned long, const char&) override {
        return 0;
    }
    Message* extract_message(void* h) override { return static_cast<Message*>(h); }
    FilterResult aux_check_create_filter(const Message*, const Asn1Value&) override {
        return FR_INVALID;
    }
    FilterResult aux_check_event_filter(const Message*, const Asn1Value&) override {
        return FR_INVALID;
    }
};

TEST_F(AceInit, ServerEngineKeepsItsDomainAndDecidesOnTheLoadedRules) {
    char name[] = "MisAccessControl";
    // An arbitrary address that is only stored and compared; nothing on this path may dereference
    // it.
    auto* sap = reinterpret_cast<MessageSAP*>(0x1234);
    ACEDomain domain(DataUnit(name), sap);
    // Changing the caller's buffer after construction shows that the domain's name does not point
    // into it.
    name[0] = 'X';
    EXPECT_EQ(domain.name(), DataUnit("MisAccessControl"));
    EXPECT_EQ(domain.sap(), sap);

    SilentAux aux;
    // Installed() tells whether an engine has been put in place and can be null, while GetAce()
    // hands out an engine either way.
    EXPECT_EQ(MisAccessControl::Installed(), nullptr);
    ACE* built = MisAccessControl::build(sap, aux);
    // build() both installs the engine and leaves its ownership to the caller. `aux` is declared
    // earlier and so destroyed later, which keeps the engine's pointer to it valid.
    std::unique_ptr<ACE> owned(built);
    EXPECT_EQ(MisAccessControl::Installed(), built);
    EXPECT_EQ(&MisAccessControl::GetAce(), built);
    EXPECT_EQ(built->domain_name(), DataUnit("MisAccessControl"));
    EXPECT_EQ(built->sap(), sap);
    EXPECT_EQ(built->aux(), &aux);
    // No rules: refused; rules loaded after the engine was built apply to it.
    EXPECT_EQ(decide(), 1);
    std::string path = dir_ + "/rules";
    std::ofstream(path) << "get " << kClass << " * 4\n";
    setenv("VX_ACE_RULES", path.c_str(), 1);
    EXPECT_TRUE(MisAccessControl::init(*warn_));
    EXPECT_EQ(decide(), 4);
    // `owned` is destroyed when the test body ends, before TearDown runs, so the engine is
    // uninstalled here first.
    MisAccessControl::SetAce(nullptr);
}

MessagePtr event(const char* oc, Asn1Value oi, const char* type) {
    MessagePtr m(Message::new_message(MessType::EventReq));
    auto* e = static_cast<EventReq*>(m.get());
    e->oc = class_value(oc);
    e->oi = std::move(oi);
    e->event_type.encode_oid(TAG_CONT(6), Oid(type));
    return m;
}

TEST_F(AceInit, EventsReachTheBoundedJournalAndTheDebugCommand) {
    // The command looks for the installed engine and reports its absence instead of failing.
    EXPECT_EQ(ace_debug_command("events"), "access-control engine not built\n");
    SilentAux aux;
    std::unique_ptr<ACE> ace(MisAccessControl::build(nullptr, aux));
    EXPECT_EQ(ace_debug_command("events"), "events 0\n");
    EXPECT_EQ(ace_debug_command(""), "usage: ace events\n");
    EXPECT_EQ(ace_debug_command("events now"), "usage: ace events\n");

    auto first = event(kClass, dn({{kNameAttr, "net"}, {kNameAttr, "a b"}}), "2.9.3.2.10.6");
    ACE::lo_process_ace_event(ace.get(), first.get());
    auto odd = event(kOtherClass, Asn1Value(), "2.9.3.2.10.7");
    // An integer replaces the instance name, and the journal must print it as "?" and still count
    // the event.
    static_cast<EventReq*>(odd.get())->oi.encode_int(TAG_UNIV(2), 3);  // not a name
    ACE::lo_process_ace_event(ace.get(), odd.get());
    // Nothing happens without an engine or an event.
    ACE::lo_process_ace_event(nullptr, first.get());
    ACE::lo_process_ace_event(ace.get(), nullptr);
    // The messages are still the caller's.
    EXPECT_EQ(first->type(), MessType::EventReq);
    // First the total, then a count for each class, then the events numbered from the oldest. The
    // space in "a b" is printed as it is, without quotes.
    EXPECT_EQ(ace_debug_command("events"),
              std::string("events 2\nclass ") + kClass + " 1\nclass " + kOtherClass + " 1\n" +
                  "1 " + kClass + " /2.5.4.3=net/2.5.4.3=a b 2.9.3.2.10.6\n" + "2 " + kOtherClass +
                  " ? 2.9.3.2.10.7\n");

    // A peer sending many classes and events: the journal and the class counts stay bounded.
    const size_t n = ACEEventJournal::kJournalSize + ACEEventJournal::kMaxClasses + 10;
    for (size_t i = 0; i < n; ++i) {
        std::string oc = "1.3.6.1.4.1.99.50." + std::to_string(i);
        auto e = event(oc.c_str(), dn({}), "2.9.3.2.10.1");
        ACE::lo_process_ace_event(ace.get(), e.get());
    }
    const ACEEventJournal& j = ace->journal();
    EXPECT_EQ(j.total(), n + 2);
    EXPECT_EQ(j.latest().size(), ACEEventJournal::kJournalSize);
    // The newest event is at the back, so it is the oldest ones that are dropped when the journal
    // is full.
    EXPECT_EQ(j.latest().back().object_class, "1.3.6.1.4.1.99.50." + std::to_string(n - 1));
    EXPECT_EQ(j.per_class().size(), ACEEventJournal::kMaxClasses + 1);
    // The first kMaxClasses classes keep their own counts, one event each, and the rest are added
    // up under "other". If the limits were 50 events and 100 classes, n would be 160, the total
    // 162 and "other" 62.
    EXPECT_EQ(j.per_class().at("other"), n + 2 - ACEEventJournal::kMaxClasses);
    MisAccessControl::SetAce(nullptr);
}

bool trust_all(const Message*) {
    return true;
}

TEST_F(AceInit, RequesterColumnDecidesOnlyForTrustedRequests) {
    std::string path = dir_ + "/rules";
    // Alice's rule comes first, so 4 means the engine accepted her as the requester. Anyone else,
    // or an unknown requester, falls to the second rule and gets 5.
    std::ofstream(path) << "alice get * * 4\n"
                           "*     get * * 5\n";
    setenv("VX_ACE_RULES", path.c_str(), 1);
    ASSERT_TRUE(MisAccessControl::init(*warn_));
    struct Case {
        const char* what;
        Asn1Value access;
        bool trusted;
        int want;
    } cases[] = {
        {"alice, trusted", ace_requester_value("alice", "vxGui"), true, 4},
        {"bob, trusted", ace_requester_value("bob", "vxGui"), true, 5},
        {"alice on another association", ace_requester_value("alice", "vxGui"), false, 5},
        {"no access field", Asn1Value(), true, 5},
        {"not a requester", [] {
             Asn1Value v;
             v.encode_int(TAG_UNIV(2), 1);
             return v;
         }(), true, 5},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A null trust function means no request's access field is believed, so a request naming
        // alice is then treated like one naming nobody.
        MisAccessControl::SetRequesterTrust(c.trusted ? &trust_all : nullptr);
        auto req = request(MessType::GetReq, kClass, dn({{kNameAttr, "net"}}));
        static_cast<GetReq*>(req.get())->access = c.access;
        EXPECT_EQ(top(MisAccessControl::GetAce(), req.get()).get_enforcement_action(), c.want);
    }
    // The per-object form decides who asked from the request alone, by the same test:
    // access data naming alice without a request, or with an untrusted one, is no one.
    auto named = request(MessType::CreateReq, kClass, dn({{kNameAttr, "net"}}));
    static_cast<CreateReq*>(named.get())->access = ace_requester_value("alice", "vxGui");
    struct PerObject {
        const char* what;
        const Message* request;
        bool trusted;
        int want;
    } per[] = {
        {"a trusted create naming alice", named.get(), true, 4},
        {"the create on another association", named.get(), false, 5},
        {"no request", nullptr, true, 5},
    };
    for (const PerObject& p : per) {
        SCOPED_TRACE(p.what);
        MisAccessControl::SetRequesterTrust(p.trusted ? &trust_all : nullptr);
        // The operation is a get although the request is a create, because the rules file covers
        // only get; another operation would be refused before the requester made a difference.
        ACEReqData d = per_object(ACE_OP_GET, kClass, dn({}));
        d.request = p.request;
        d.access = ace_requester_value("alice", "vxGui");
        EXPECT_EQ(MisAccessControl::GetAce().check_access(d).get_enforcement_action(), p.want);
    }
    // The trust function is process-wide and TearDown does not reset it, so it has to be cleared
    // here or later tests would trust every request.
    MisAccessControl::SetRequesterTrust(nullptr);
}

TEST(AceRequester, ValuesRoundTripAndMalformedOnesNameNoOne) {
    std::string user, appl;
    EXPECT_TRUE(ace_requester_of(ace_requester_value("root", "vxMis"), user, appl));
    EXPECT_EQ(user, "root");
    EXPECT_EQ(appl, "vxMis");
    Asn1Value other_ref = ace_requester_value("root", "vxMis");
    Asn1ValueArray parts;
    ASSERT_TRUE(other_ref.get_components(parts));
    // Only the leading OID changes and the other parts are put back as they were, so the rejection
    // can come only from the identifier.
    parts[0].encode_oid(TAG_UNIV(6), Oid("1.3.6.1.4.1.99.1"));
    Asn1Value rebuilt;
    rebuilt.start_construct(TAG_UNIV(8), 0);
    rebuilt.add_components(parts);
    Asn1Value too_long = ace_requester_value(std::string(300, 'u'), "x");
    for (const Asn1Value* v : {&rebuilt, &too_long}) {
        EXPECT_FALSE(ace_requester_of(*v, user, appl));
        // `user` still holds "root" from the successful call above, so this shows that a failed
        // call clears the output and leaves no earlier name behind.
        EXPECT_EQ(user, "");
    }
}

}  // namespace
