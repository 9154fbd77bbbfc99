// Tests of the access-control engine (ACE.h): fixed policies, server-built decisions, the
// rule language and its faults, rule plans shared by threads, and the engine's start-up
// from settings and rule files.
#include "ace/ACE.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pmi/Debug.h"
#include "pmi/PMIException.h"

namespace {

// Builds requests, names and rule texts, puts them to the engine and compares the action and
// proposed reply with fixed expectations. Small builders make the values: class_value, dn and
// request go through the library's own encoder, while tlv, cat and decoded start from raw BER
// octets so that unusual and malformed encodings can be asked about. Plan tests ask the rule table
// through decide and hold the answer against decide_by_every_rule or a literal. The AceInit
// fixture drives the process-wide engine through environment variables and a temporary rules file,
// so its tests share global state that TearDown has to put back.
const char* kClass = "1.3.6.1.4.1.99.3.1";
const char* kOtherClass = "1.3.6.1.4.1.99.3.2";
const char* kNameAttr = "2.5.4.3";

// The class goes under context tag [0], the form in which messages carry a class given by OID.
// plan_classes sets it against the universal OBJECT IDENTIFIER form and against [1], which holds
// an integer.
Asn1Value class_value(const char* dotted) {
    Asn1Value v;
    v.encode_oid(TAG_CONT(0), Oid(dotted));
    return v;
}

// [2] SEQUENCE OF RDN, one single-assertion RDN per (attribute, text).
Asn1Value dn(std::initializer_list<std::pair<const char*, const char*>> rdns) {
    // Built from the inside out: type and value go into a SEQUENCE (16), that into a SET (17), and
    // that into the name under [2]. An empty list still yields a constructed name with no RDNs,
    // which is a different value from a default Asn1Value; plan_names asks about both.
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

// The type must be one whose message derives from ObjReqMess, because the static_cast below is
// unchecked. Cancel-gets are therefore made straight from Message::new_message in the test that
// needs one. The result owns the message, so callers keep it alive while a raw pointer from get()
// is in use.
MessagePtr request(MessType t, const char* oc, Asn1Value oi) {
    MessagePtr m(Message::new_message(t));
    auto* r = static_cast<ObjReqMess*>(m.get());
    r->id = 42;
    // Source and destination differ, so expect_denial_of can tell a reply whose addresses were
    // swapped from one that merely copied them.
    r->src = Address(Address::APP, 1, DataUnit("manager"));
    r->dst = Address(Address::APP, 2, DataUnit("agent"));
    r->oc = class_value(oc);
    r->oi = std::move(oi);
    // The action type exists on action requests alone, hence the narrower cast under this test. A
    // denial of an action has to repeat it, which expect_denial_of checks.
    if (t == MessType::ActionReq)
        static_cast<ActionReq*>(r)->action_type.encode_oid(TAG_CONT(0), Oid("1.3.6.1.4.1.99.5.1"));
    return m;
}

// Asks in the top-level form: whole message, no list of object-class components, the null context,
// and 1 as the last argument. The per-object form is the other overload of check_access, fed by
// per_object.
ACEDecision top(ACE& ace, const Message* m) {
    return ace.check_access(m, nullptr, ACEGlobals::null_oc_component_list,
                            ACEGlobals::null_ace_context, 1);
}

// Leaves the request and access fields of the data at their defaults, so a decision made from it
// has no requester. Tests of the requester column fill those two in afterwards.
ACEReqData per_object(int op, const char* oc, Asn1Value oi) {
    ACEReqData d;
    d.operation = op;
    d.oc = class_value(oc);
    d.oi = std::move(oi);
    return d;
}

// The access-denied reply goes back where the request came from and names its object.
void expect_denial_of(const Message* reply, const Message* req) {
    // A fatal assertion leaves just this helper, which is enough to keep a null reply from being
    // read below. The calling test carries on with its remaining checks.
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), MessType::AccessDenied);
    auto* ad = static_cast<const AccessDenied*>(reply);
    auto* r = static_cast<const ObjReqMess*>(req);
    EXPECT_EQ(ad->id, r->id);
    EXPECT_TRUE(ad->src == r->dst);
    EXPECT_TRUE(ad->dst == r->src);
    // Class and name are compared as encoded octets through DataUnit, so two values count as equal
    // when they encode alike, however each was put together.
    EXPECT_EQ(DataUnit(ad->oc), DataUnit(r->oc));
    EXPECT_EQ(DataUnit(ad->oi), DataUnit(r->oi));
    if (req->type() == MessType::ActionReq) {
        EXPECT_EQ(DataUnit(ad->action_type),
                  DataUnit(static_cast<const ActionReq*>(req)->action_type));
    }
}

// Runs each action from 0 to 5 with and without a response. A reply is expected when two things
// hold: the action lies below ACE_INVALID, so it refuses, and the policy was made with a response.
// Action 0 with a response gives a denial, action 0 without one gives null, and action 4 gives
// null either way.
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
            bool refusal = action < ACE_INVALID;
            EXPECT_EQ(p1 != nullptr, refusal && with_response);
            if (p1) {
                expect_denial_of(p1.get(), req.get());
                // Each call hands out a fresh message; the caller owns both.
                MessagePtr p2(d.get_proposed_response());
                EXPECT_NE(p1.get(), p2.get());
            }
            // The per-object form has no request message here, so the reply cannot be compared
            // with one. Only its presence and its type are checked.
            ACEDecision o =
                ace.check_access(per_object(ACE_OP_SET, kClass, dn({{kNameAttr, "a"}})));
            EXPECT_EQ(o.get_enforcement_action(), action);
            MessagePtr po(o.get_proposed_response());
            EXPECT_EQ(po != nullptr, refusal && with_response);
            if (po) {
                EXPECT_EQ(po->type(), MessType::AccessDenied);
            }
        }
    }
}

TEST(AceDecision, ServerBuiltDecisionsAndCopies) {
    // Permitting decision of a request that needs no top-level check.
    ACEDecision permit(ACEGlobals::null_asn1_value, ACEGlobals::null_asn1_value, 5, nullptr);
    EXPECT_EQ(permit.get_enforcement_action(), 5);
    EXPECT_EQ(permit.get_proposed_response(), nullptr);

    // A refusal built on a request proposes the access-denied reply to it, and a copy of
    // the decision outlives the request and the original.
    auto req = request(MessType::GetReq, kClass, dn({{kNameAttr, "a"}}));
    // Made on the heap so that the original can be destroyed before its copies are asked. The copy
    // constructor and the assignment are both used, since each must leave the new decision with a
    // reply that does not depend on the original.
    auto* orig =
        new ACEDecision(ACEGlobals::null_asn1_value, ACEGlobals::null_asn1_value, 1, req.get());
    ACEDecision copy(*orig);
    ACEDecision assigned;
    assigned = *orig;
    delete orig;
    MessagePtr a(copy.get_proposed_response()), b(assigned.get_proposed_response());
    expect_denial_of(a.get(), req.get());
    expect_denial_of(b.get(), req.get());

    // A reply given as it stands is proposed as a copy.
    MessagePtr reply(Message::new_message(MessType::ProcessFailure));
    reply->id = 7;
    ACEDecision with_reply(ACEGlobals::null_asn1_value, ACEGlobals::null_asn1_value, 0,
                           reply.get());
    // The message given to the decision is destroyed first, so the reply read next can come only
    // from what the decision kept for itself. The id 7 shows that the content survived and not
    // just the type.
    reply.reset();
    MessagePtr c(with_reply.get_proposed_response());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->type(), MessType::ProcessFailure);
    EXPECT_EQ(c->id, 7);
}

// An exception thrown by a policy must pass through check_access unchanged, both an ACEException
// with its text and one of another type. Were the engine to swallow it, the caller would receive a
// decision that no policy made.
TEST(AceEngine, ThrowingPoliciesReachTheCaller) {
    auto req = request(MessType::GetReq, kClass, dn({}));
    ACE ace(ace_policy::throwing("rules store unavailable"));
    // Caught by hand because the text is to be checked as well; EXPECT_THROW below looks at the
    // type alone.
    try {
        top(ace, req.get());
        FAIL() << "no exception";
    } catch (const ACEException& e) {
        EXPECT_STREQ(e.text(), "rules store unavailable");
    }
    EXPECT_THROW(ace.check_access(per_object(ACE_OP_SET, kClass, dn({}))), ACEException);
    ace.set_policy(ace_policy::throwing_unknown());
    bool other = false;
    try {
        top(ace, req.get());
    } catch (const ACEException&) {
    } catch (...) {
        // Reached only when what was thrown is not an ACEException. The handler before it leaves
        // the flag false, so a policy exception converted to the engine's own type fails the test.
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
        ACERuleTable t;
        std::string error;
        bool ok = t.parse(c.text, error);
        // An empty expected error means that the text must parse, so the result is compared with
        // that before the message is looked at.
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

// Every caller asks the engine with one table: a cancel-get is its own operation, so a
// rule for gets says nothing about cancelling one, and an event report is EVENT_REPORT.
TEST(AceRules, EachRequestTypeIsCheckedAsItsOwnOperation) {
    // Types that are not requests, such as a get result or a denial, map to ACE_OP_NONE.
    const std::pair<MessType, int> rows[] = {
        {MessType::EventReq, ACE_OP_EVENT_REPORT}, {MessType::GetReq, ACE_OP_GET},
        {MessType::SetReq, ACE_OP_SET},            {MessType::ActionReq, ACE_OP_ACTION},
        {MessType::CreateReq, ACE_OP_CREATE},      {MessType::DeleteReq, ACE_OP_DELETE},
        {MessType::CancelGetReq, ACE_OP_CANCEL_GET}, {MessType::GetRes, ACE_OP_NONE},
        {MessType::AccessDenied, ACE_OP_NONE},
    };
    for (const auto& [type, op] : rows) EXPECT_EQ(ace_operation_of(type), op) << int(type);

    ACERuleTable t;
    std::string error;
    ASSERT_TRUE(t.parse("get * * 4\nevent-report * * 5\ncancel-get * * 0\n", error)) << error;
    ACE ace(t.policy());
    MessagePtr get = request(MessType::GetReq, kClass, dn({}));
    // No class or name is set on the cancel, so its rule has to match through the two wildcards.
    // The expected answer is 0 and not the 1 given when no rule matches, which shows that the
    // cancel-get rule itself was found.
    MessagePtr cancel(Message::new_message(MessType::CancelGetReq));
    EXPECT_EQ(top(ace, get.get()).get_enforcement_action(), ACE_PERMIT);
    EXPECT_EQ(top(ace, cancel.get()).get_enforcement_action(), ACE_REFUSE_0);
    EXPECT_EQ(ace.check_access(per_object(ace_operation_of(MessType::EventReq), kClass, dn({})))
                  .get_enforcement_action(),
              ACE_PERMIT_CHECK_EACH);
}

// Order in the text is what decides. For net/sw1/p the first rule's prefix net/sw1 fits and gives
// 0. For net/sw2 that rule fails and the wider net rule gives 4. With the two get rules exchanged,
// the sw1 subtree would be permitted. A request that fits no rule, such as any delete here, gets
// 1.
TEST(AceRules, FirstMatchWinsAndNoMatchRefuses) {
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
        auto req = request(c.type, c.oc, c.oi);
        ACEDecision d = top(ace, req.get());
        EXPECT_EQ(d.get_enforcement_action(), c.action);
        MessagePtr p(d.get_proposed_response());
        // Refusals that come from a rule and those that come from no match both carry a denial of
        // the request asked about. Permits carry no reply, and a caller could otherwise send one
        // for a request that is to be carried out.
        if (c.action < ACE_INVALID)
            expect_denial_of(p.get(), req.get());
        else
            EXPECT_EQ(p, nullptr);
    }
    // The per-object form is matched on the same fields.
    int op_set = ACE_OP_SET;
    EXPECT_EQ(ace.check_access(per_object(op_set, kOtherClass, dn({}))).get_enforcement_action(),
              2);
    EXPECT_EQ(ace.check_access(per_object(op_set, kClass, dn({}))).get_enforcement_action(), 1);
}

// A prefix is a list of RDNs, each a list of assertions, matched from the front of the name.
// Values are compared whole: the name "ne" does not fit the rule value "net". The empty prefix
// fits everything, even an absent name, which is how a "*" in the name column can match an object
// with none.
TEST(AceRules, NamePrefixReadsStringsAndIntegers) {
    std::vector<std::vector<ACERule::Ava>> prefix = {{{Oid(kNameAttr), "net"}}};
    EXPECT_TRUE(ace_dn_has_prefix(dn({{kNameAttr, "net"}}), prefix));
    EXPECT_FALSE(ace_dn_has_prefix(dn({{kNameAttr, "ne"}}), prefix));
    EXPECT_FALSE(ace_dn_has_prefix(dn({{"2.5.4.4", "net"}}), prefix));
    EXPECT_FALSE(ace_dn_has_prefix(Asn1Value(), prefix));
    EXPECT_TRUE(ace_dn_has_prefix(Asn1Value(), {}));
    // An integer naming value.
    Asn1Value name, type, value, ava, rdn;
    // The outer tag here is a plain SEQUENCE and not the [2] that dn() writes; both are accepted
    // as names.
    name.start_construct(TAG_UNIV(16), 0);
    type.encode_oid(TAG_UNIV(6), Oid(kNameAttr));
    value.encode_int(TAG_UNIV(2), 17);
    ava.start_construct(TAG_UNIV(16), 0);
    ava.add_component(type);
    ava.add_component(value);
    rdn.start_construct(TAG_UNIV(17), 0);
    rdn.add_component(ava);
    name.add_component(rdn);
    // An INTEGER is compared by its decimal text, so 17 fits "17" and not "7".
    EXPECT_TRUE(ace_dn_has_prefix(name, {{{Oid(kNameAttr), "17"}}}));
    EXPECT_FALSE(ace_dn_has_prefix(name, {{{Oid(kNameAttr), "7"}}}));
    // A primitive value where a name should be matches nothing.
    EXPECT_FALSE(ace_dn_has_prefix(value, prefix));
}

// --- plans of the rule table ----------------------------------------------------------

typedef std::vector<unsigned char> Bytes;

// One BER element: identifier, definite length (short form, or the long form of
// `length_octets` octets), contents.
Bytes tlv(unsigned char id, const Bytes& contents, int length_octets = 0) {
    // With length_octets 0 the shortest usual form is chosen: 3 octets of contents give the length
    // 03, 200 give 81 C8, and 300 give 82 01 2C. Passing 4 forces the long form on short contents,
    // so "net" gets 84 00 00 00 03. The automatic choice stops at two length octets, which holds
    // contents up to 65535 octets.
    Bytes b{id};
    const size_t n = contents.size();
    if (length_octets == 0 && n < 128) {
        b.push_back(static_cast<unsigned char>(n));
    } else {
        const int octets = length_octets ? length_octets : (n < 256 ? 1 : 2);
        b.push_back(static_cast<unsigned char>(0x80 | octets));
        // Length octets go out most significant first, as BER requires.
        for (int i = octets - 1; i >= 0; --i) b.push_back(static_cast<unsigned char>(n >> (8 * i)));
    }
    b.insert(b.end(), contents.begin(), contents.end());
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
Bytes text(const char* s) {
    // The terminating zero is left out, since it would become part of the encoded value and no
    // rule value would match it.
    return Bytes(s, s + std::strlen(s));
}
const Bytes kCn = tlv(0x06, {0x55, 0x04, 0x03});  // 2.5.4.3
const Bytes kSn = tlv(0x06, {0x55, 0x04, 0x04});  // 2.5.4.4
// An AVA {type, value} and an RDN of one AVA.
Bytes ava(const Bytes& type, const Bytes& value) {
    return tlv(0x30, cat({type, value}));
}
Bytes rdn(const Bytes& ava) {
    return tlv(0x31, ava);
}
// Gives a single RDN without the outer name tag, so that callers can choose that tag or join
// several RDNs with cat.
Bytes cn(const char* s) {
    return rdn(ava(kCn, tlv(0x13, text(s))));
}
// A value decoded from the octets (as a peer's or a stored name is).
Asn1Value decoded(const Bytes& b) {
    DataUnit du(b.size(), const_cast<unsigned char*>(b.data()));
    return Asn1Value(du);
}
// Encodes a built value and decodes it again. The tests can then ask about the same name in both
// states and expect the same answer.
Asn1Value decoded(const Asn1Value& built) {
    DataUnit enc = built;
    return decoded(Bytes(static_cast<const unsigned char*>(enc),
                         static_cast<const unsigned char*>(enc) + enc.size()));
}

// An action, or -1 when deciding threw the library's exception (a malformed value).
int outcome(const std::function<int()>& decide) {
    try {
        return decide();
    } catch (ExceptionType* e) {
        delete e;
        return -1;
    }
}

// A class of its own keeps the long-prefix rules apart from the rules for kClass, so neither set
// can hide the other.
const char* kDeepClass = "1.3.6.1.4.1.99.3.3";

// The rules the plan tables below are made from: by requester, operation, class, and by
// name (strings, integers, an RDN of two assertions, a prefix deeper than the eight RDNs
// a decision reads in place).
std::string plan_rules() {
    // Order matters in this table. The alice and bob rules stand first and have no name prefix, so
    // they decide before a name is read. The net/sw1 and net+x rules precede the plain net rule,
    // which would otherwise take their names. The set rule has no counterpart for a delete, so a
    // delete by anyone but bob falls through to 1.
    const std::string c = kClass, deep = kDeepClass;
    std::string deep_prefix;
    // Runs from a to i, which makes nine RDNs, one more than the eight that are read in place.
    for (char k = 'a'; k <= 'i'; ++k) deep_prefix += std::string("/2.5.4.3=") + k;
    return "alice get " + c + " * 4\n" +
           "bob * * * 2\n" +
           "get " + c + " /2.5.4.3=net/2.5.4.3=sw1 0\n" +
           "get " + c + " /2.5.4.3=net+2.5.4.4=x 3\n" +
           "get " + c + " /2.5.4.3=17 5\n" +
           "get " + c + " /2.5.4.3=net 4\n" +
           "set " + c + " * 2\n" +
           "get " + deep + " " + deep_prefix + " 0\n" +
           "get " + deep + " * 4\n" +
           "action * /2.5.4.3=net 5\n";
}

// The names asked about: built and decoded alike, and encodings of every kind the
// matching reads in place or leaves to Asn1Value (long lengths, an indefinite length,
// INTEGERs of five octets or none, constructed values, tags of more than one octet,
// malformed octets).
std::vector<std::pair<const char*, Asn1Value>> plan_names() {
    // Each name has a label that DecideAsTheRulesSay looks up, so a label changed here must be
    // changed there too. Names that no literal case covers are still asked about in the comparison
    // of decide with decide_by_every_rule.
    std::vector<std::pair<const char*, Asn1Value>> n;
    Asn1Value sw1 = dn({{kNameAttr, "net"}, {kNameAttr, "sw1"}, {kNameAttr, "p"}});
    n.push_back({"built net/sw1/p", sw1});
    n.push_back({"decoded net/sw1/p", decoded(sw1)});
    n.push_back({"built net/sw2", dn({{kNameAttr, "net"}, {kNameAttr, "sw2"}})});
    n.push_back({"decoded net", decoded(dn({{kNameAttr, "net"}}))});
    n.push_back({"other", decoded(dn({{kNameAttr, "other"}}))});
    n.push_back({"the empty name", dn({})});
    n.push_back({"no name", Asn1Value()});
    n.push_back({"net+sn=x", decoded(tlv(0xA2, tlv(0x31, cat({ava(kCn, tlv(0x13, text("net"))),
                                                              ava(kSn, tlv(0x13, text("x")))}))))});
    n.push_back({"sn=x+net", decoded(tlv(0xA2, tlv(0x31, cat({ava(kSn, tlv(0x13, text("x"))),
                                                              ava(kCn, tlv(0x13, text("net")))}))))});
    n.push_back({"INTEGER 17", decoded(tlv(0xA2, rdn(ava(kCn, tlv(0x02, {0x11})))))});
    // Four leading zero octets do not change the number, so this is still 17 and gets the action 5
    // of the rule for "17".
    n.push_back({"INTEGER 17 in five octets",
                 decoded(tlv(0xA2, rdn(ava(kCn, tlv(0x02, {0, 0, 0, 0, 0x11})))))});
    n.push_back({"INTEGER -1", decoded(tlv(0xA2, rdn(ava(kCn, tlv(0x02, {0xFF})))))});
    // An INTEGER needs at least one content octet. Reading this one throws, and outcome turns that
    // into -1.
    n.push_back({"INTEGER of no octets", decoded(tlv(0xA2, rdn(ava(kCn, tlv(0x02, {})))))});
    // Identifier 24 is an OCTET STRING in constructed form with "net" in an inner piece. It is not
    // put together into "net" for the match, so no rule fits and the answer is 1.
    n.push_back({"constructed value",
                 decoded(tlv(0xA2, rdn(ava(kCn, tlv(0x24, tlv(0x04, text("net")))))))});
    n.push_back({"constructed type",
                 decoded(tlv(0xA2, rdn(ava(tlv(0x26, kCn), tlv(0x13, text("net"))))))});
    n.push_back({"three components",
                 decoded(tlv(0xA2, rdn(tlv(0x30, cat({kCn, tlv(0x13, text("net")), kSn})))))});
    n.push_back({"AVA of one component", decoded(tlv(0xA2, rdn(tlv(0x30, kCn))))});
    // Both the value and the AVA around it carry padded lengths. The name still means net and must
    // get 4, as it does with short lengths.
    n.push_back({"lengths of four octets",
                 decoded(tlv(0xA2, rdn(tlv(0x30, cat({kCn, tlv(0x13, text("net"), 4)}), 4))))});
    n.push_back({"lengths of two octets", decoded(tlv(0xA2, rdn(tlv(0x30, cat({kCn, tlv(0x13, text("net"), 2)}), 2))))});
    // The length octet 80 opens an indefinite length, and the two zero octets at the end close it.
    // The enclosing RDN and name keep definite lengths.
    n.push_back({"indefinite AVA",
                 decoded(tlv(0xA2, rdn(cat({{0x30, 0x80}, kCn, tlv(0x13, text("net")), {0, 0}}))))});
    // Identifier 1F says that the tag number follows in further octets. The 13 after it is number
    // 19, so this is the same string type as elsewhere in the long tag form, and 03 is the length
    // of "net".
    n.push_back({"tag of two octets",
                 decoded(tlv(0xA2, rdn(ava(kCn, cat({{0x1F, 0x13, 0x03}, text("net")})))))});
    n.push_back({"INTEGER 17 tagged in two octets",
                 decoded(tlv(0xA2, rdn(ava(kCn, {0x1F, 0x02, 0x01, 0x11}))))});
    n.push_back({"an RDN that is not constructed", decoded(tlv(0xA2, tlv(0x04, text("net"))))});
    n.push_back({"an empty RDN", decoded(tlv(0xA2, tlv(0x31, {})))});
    // Three outer tags around the same RDN. Under [4] the name is matched and gets 4, while under
    // [3] it is not taken as a name and gets 1.
    n.push_back({"[4] net", decoded(tlv(0xA4, cn("net")))});
    n.push_back({"SEQUENCE net", decoded(tlv(0x30, cn("net")))});
    n.push_back({"[3] net", decoded(tlv(0xA3, cn("net")))});
    n.push_back({"end-of-contents in an AVA",
                 decoded(tlv(0xA2, rdn(tlv(0x30, cat({{0, 0}, kCn, tlv(0x13, text("net"))})))))});
    // The RDN claims nine octets of contents where two are present. The name around it has a
    // correct length, so the fault comes to light only when a rule looks inside.
    n.push_back({"an RDN cut short", decoded(tlv(0xA2, {0x31, 0x09, 0x30, 0x01}))});
    // The same fault one level further in: the RDN's length is right and the AVA claims nine
    // octets where two follow.
    n.push_back({"an AVA cut short", decoded(tlv(0xA2, tlv(0x31, {0x30, 0x09, 0x06, 0x01})))});
    Bytes nine, eight;
    for (char k = 'a'; k <= 'i'; ++k) {
        const char name[2] = {k, 0};
        nine = cat({nine, cn(name)});
        // The last letter is left out of the shorter name, which gives names on both sides of the
        // eight-RDN limit from one loop. With the nine-RDN rule, eight RDNs are too few to match,
        // while nine and ten match.
        if (k < 'i') eight = cat({eight, cn(name)});
    }
    n.push_back({"nine RDNs", decoded(tlv(0xA2, nine))});
    n.push_back({"eight RDNs", decoded(tlv(0xA2, eight))});
    n.push_back({"ten RDNs", decoded(tlv(0xA2, cat({nine, cn("j")})))});
    return n;
}

std::vector<std::pair<const char*, Asn1Value>> plan_classes() {
    // Covers one class in three encodings, two further classes, and values that do not yield a
    // class. The local form holds an integer, and the constructed one hides its OID inside another
    // element. In the cut one the last octet, 86, has its continuation bit set with nothing after
    // it.
    Asn1Value univ, local, cut, constructed;
    univ.encode_oid(TAG_UNIV(6), Oid(kClass));
    local.encode_int(TAG_CONT(1), 5);
    constructed = decoded(tlv(0xA0, tlv(0x06, {0x2B, 0x06})));
    cut = decoded(tlv(0x80, {0x2B, 0x86}));
    return {{"class", class_value(kClass)},
            {"class as OBJECT IDENTIFIER", univ},
            {"class decoded", decoded(class_value(kClass))},
            {"other class", class_value(kOtherClass)},
            {"deep class", class_value(kDeepClass)},
            {"local form", local},
            {"identifier cut short", cut},
            {"constructed", constructed},
            {"no class", Asn1Value()}};
}

// Asks each combination of 9 classes, 4 operations, 4 requesters and 33 names, 4752 in all. The
// plain walk over the rules is the reference, and decide must agree with it, thrown exceptions
// included. A plan that skipped a rule whose name check throws would show up here as an action
// where -1 was expected.
TEST(AceRulePlans, DecisionsFromPlansAreThoseOfEveryRule) {
    ACERuleTable t;
    std::string error;
    ASSERT_TRUE(t.parse(plan_rules(), error)) << error;
    const auto names = plan_names();
    const auto classes = plan_classes();
    const int ops[] = {ACE_OP_GET, ACE_OP_SET, ACE_OP_ACTION, ACE_OP_DELETE};
    const char* const requesters[] = {"", "alice", "bob", "carol"};
    size_t asked = 0, threw = 0;
    for (const auto& [cname, oc] : classes)
        for (int op : ops)
            for (const char* who : requesters)
                for (const auto& [nname, oi] : names) {
                    SCOPED_TRACE(testing::Message() << cname << ", operation " << op << ", "
                                                    << (*who ? who : "no one") << ", " << nname);
                    ACEReqData d;
                    d.operation = op;
                    d.oc = oc;
                    d.oi = oi;
                    ACEQuery q;
                    q.data = &d;
                    q.requester_user = who;
                    const int every = outcome([&] { return t.decide_by_every_rule(q); });
                    // The first question makes the plan, the second finds it.
                    EXPECT_EQ(outcome([&] { return t.decide(q); }), every);
                    EXPECT_EQ(outcome([&] { return t.decide(q); }), every);
                    ++asked;
                    threw += every == -1;
                }
    EXPECT_GT(threw, 0u);  // the malformed names were asked about
    // An upper bound on the failures, here a quarter of 4752 or 1188. Without it the comparison
    // could pass while most questions ended in an exception on both sides.
    EXPECT_LT(threw, asked / 4);
    // One plan per requester, operation and class read: the class in its three forms
    // is one, the three values that name no class are one, with the other class, the
    // deep class and the identifier cut short five.
    EXPECT_EQ(t.plans(), 5u * 4 * 4);

    // The top-level form: the request's class and name.
    for (const auto& [nname, oi] : names)
        for (MessType type : {MessType::GetReq, MessType::SetReq, MessType::ActionReq}) {
            SCOPED_TRACE(testing::Message() << "request " << int(type) << ", " << nname);
            auto req = request(type, kClass, oi);
            // Only the request is set, so class, name and operation have to be taken from the
            // message itself.
            ACEQuery q;
            q.request = req.get();
            q.top_level = 1;
            const int every = outcome([&] { return t.decide_by_every_rule(q); });
            EXPECT_EQ(outcome([&] { return t.decide(q); }), every);
        }
}

// States the answers as literals, because the comparison of the two ways of deciding would not
// notice both being wrong alike. The name "an RDN cut short" gives -1 for no one but 4 for alice:
// her rule comes first and has no name prefix, so the malformed octets are not read. An action on
// no class still fits "action *" and gets 5 for net.
TEST(AceRulePlans, DecideAsTheRulesSay) {
    ACERuleTable t;
    std::string error;
    ASSERT_TRUE(t.parse(plan_rules(), error)) << error;
    std::map<std::string, Asn1Value> names;
    for (auto& [n, v] : plan_names()) names[n] = v;
    Asn1Value univ;
    univ.encode_oid(TAG_UNIV(6), Oid(kClass));
    struct Case {
        const char* who;
        int op;
        Asn1Value oc;
        const char* name;
        int want;
    } cases[] = {
        {"", ACE_OP_GET, class_value(kClass), "built net/sw1/p", 0},
        {"", ACE_OP_GET, class_value(kClass), "decoded net/sw1/p", 0},
        {"", ACE_OP_GET, univ, "decoded net/sw1/p", 0},
        {"", ACE_OP_GET, class_value(kClass), "built net/sw2", 4},
        {"", ACE_OP_GET, class_value(kClass), "net+sn=x", 3},
        {"", ACE_OP_GET, class_value(kClass), "sn=x+net", 3},
        {"", ACE_OP_GET, class_value(kClass), "INTEGER 17", 5},
        {"", ACE_OP_GET, class_value(kClass), "INTEGER 17 in five octets", 5},
        {"", ACE_OP_GET, class_value(kClass), "INTEGER -1", 1},
        {"", ACE_OP_GET, class_value(kClass), "INTEGER of no octets", -1},
        {"", ACE_OP_GET, class_value(kClass), "constructed value", 1},
        {"", ACE_OP_GET, class_value(kClass), "lengths of four octets", 4},
        {"", ACE_OP_GET, class_value(kClass), "indefinite AVA", 4},
        {"", ACE_OP_GET, class_value(kClass), "tag of two octets", 4},
        {"", ACE_OP_GET, class_value(kClass), "INTEGER 17 tagged in two octets", 5},
        {"", ACE_OP_GET, class_value(kClass), "[4] net", 4},
        {"", ACE_OP_GET, class_value(kClass), "[3] net", 1},
        {"", ACE_OP_GET, class_value(kClass), "an RDN cut short", -1},
        {"", ACE_OP_GET, class_value(kClass), "other", 1},
        {"", ACE_OP_SET, class_value(kClass), "other", 2},
        {"alice", ACE_OP_GET, class_value(kClass), "built net/sw1/p", 4},
        {"alice", ACE_OP_GET, class_value(kClass), "an RDN cut short", 4},
        {"bob", ACE_OP_DELETE, class_value(kOtherClass), "other", 2},
        {"", ACE_OP_ACTION, Asn1Value(), "decoded net", 5},
        {"", ACE_OP_ACTION, Asn1Value(), "other", 1},
        {"", ACE_OP_GET, class_value(kDeepClass), "nine RDNs", 0},
        {"", ACE_OP_GET, class_value(kDeepClass), "ten RDNs", 0},
        {"", ACE_OP_GET, class_value(kDeepClass), "eight RDNs", 4},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.who << " " << c.op << " " << c.name);
        ACEReqData d;
        d.operation = c.op;
        d.oc = c.oc;
        // The lookup throws for a label that plan_names does not have, so a misspelt case fails
        // and is not asked with an empty name.
        d.oi = names.at(c.name);
        ACEQuery q;
        q.data = &d;
        q.requester_user = c.who;
        EXPECT_EQ(outcome([&] { return t.decide(q); }), c.want);
        EXPECT_EQ(outcome([&] { return t.decide_by_every_rule(q); }), c.want);
    }
}

TEST(AceRulePlans, NewRulesDropThePlans) {
    ACERuleTable t;
    std::string error;
    ACEReqData d = per_object(ACE_OP_GET, kClass, dn({{kNameAttr, "net"}}));
    ACEQuery q;
    // The query holds a pointer, so d must stay in place for as long as q is used.
    q.data = &d;
    ASSERT_TRUE(t.parse(std::string("get ") + kClass + " * 4\n", error));
    EXPECT_EQ(t.decide(q), 4);
    EXPECT_EQ(t.decide(q), 4);
    EXPECT_EQ(t.plans(), 1u);
    // A copy (as a policy holds) makes its own.
    ACERuleTable copy(t);
    EXPECT_EQ(copy.plans(), 0u);
    EXPECT_EQ(copy.decide(q), 4);
    ASSERT_TRUE(t.parse(std::string("get ") + kClass + " /" + kNameAttr + "=net 0\n", error));
    // Plans are made from the rules, so a successful parse has to discard them. The key asked
    // about is the same before and after; a plan left over would still answer 4 where the new rule
    // says 0.
    EXPECT_EQ(t.plans(), 0u);
    EXPECT_EQ(t.decide(q), 0);
    // The copy has a plan of its own by now, made from the old rules. Assignment must drop that
    // plan along with the rules, or the next answer would stay 4.
    copy = t;
    EXPECT_EQ(copy.plans(), 0u);
    EXPECT_EQ(copy.decide(q), 0);
    // A text that does not parse keeps the rules.
    EXPECT_FALSE(t.parse("get * * 9\n", error));
    EXPECT_EQ(t.decide(q), 0);
    // The policy's copy is taken when the policy is made: later changes are not its.
    ACE ace(t.policy());
    EXPECT_EQ(ace.check_access(d).get_enforcement_action(), 0);
    ASSERT_TRUE(t.parse(std::string("get ") + kClass + " * 5\n", error));
    EXPECT_EQ(ace.check_access(d).get_enforcement_action(), 0);
    ace.set_policy(t.policy());
    EXPECT_EQ(ace.check_access(d).get_enforcement_action(), 5);
}

// Eight threads ask one table while plans are being made and the limit is reached, and each checks
// its answers against the plain walk. There are 3 x 2 x 400 = 2400 keys.
TEST(AceRulePlans, ThreadsShareBoundedPlans) {
    ACERuleTable t;
    std::string error;
    ASSERT_TRUE(t.parse(std::string("u1 * * * 2\n") + "get * /" + kNameAttr + "=x 0\n" +
                            "get " + kClass + " * 4\n" + "get * * 5\n",
                        error));
    // More keys than the table keeps: 3 requesters, 2 operations, 400 classes.
    constexpr int kThreads = 8, kClasses = 400;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int th = 0; th < kThreads; ++th)
        threads.emplace_back([&, th] {
            // Values of its own: a value tree is read by one thread at a time.
            const Asn1Value names[2] = {dn({{kNameAttr, "x"}}), dn({{kNameAttr, "y"}})};
            for (int k = 0; k < kClasses; ++k) {
                const std::string oc = k == 0 ? kClass : "1.3.6.1.4.1.99.7." + std::to_string(k);
                // Twelve rounds cover each mix of 2 operations, 2 names and 3 requesters once: i %
                // 2 picks the operation, i / 2 the name and i / 4 the requester. Adding the thread
                // number shifts the last two, so neighbouring threads ask about different names
                // and requesters at the same moment.
                for (int i = 0; i < 12; ++i) {
                    ACEReqData d;
                    d.operation = i % 2 ? ACE_OP_SET : ACE_OP_GET;
                    d.oc = class_value(oc.c_str());
                    d.oi = names[(i / 2 + th) % 2];
                    ACEQuery q;
                    q.data = &d;
                    q.requester_user = "u" + std::to_string((i / 4 + th) % 3);
                    // Each thread writes to its own element, so the counts need no lock. They are
                    // read after the joins.
                    if (t.decide(q) != t.decide_by_every_rule(q)) ++mismatches[th];
                }
            }
        });
    for (auto& th : threads) th.join();
    for (int th = 0; th < kThreads; ++th) EXPECT_EQ(mismatches[th], 0) << "thread " << th;
    EXPECT_LE(t.plans(), ACERuleTable::kMaxPlans);
    // The upper bound alone would hold for a table that kept nothing. This one shows that plans
    // are still held after more keys than fit have been asked.
    EXPECT_GT(t.plans(), ACERuleTable::kMaxPlans / 2);

    // A class longer than any a server names is decided and not kept.
    ACERuleTable u;
    ASSERT_TRUE(u.parse("get * * 4\n", error));
    std::string dotted = "1.3";
    // The arcs 1.3 share one octet and each ".7" adds another, so the encoded class is at least
    // one octet over the limit. Such a class is still decided by the rules, but no plan is stored,
    // which keeps a caller from filling the table with long keys.
    for (size_t i = 0; i < ACERuleTable::kMaxKeyOctets; ++i) dotted += ".7";  // an octet each
    ACEReqData d = per_object(ACE_OP_GET, dotted.c_str(), dn({}));
    ACEQuery q;
    q.data = &d;
    EXPECT_EQ(u.decide(q), 4);
    EXPECT_EQ(u.plans(), 0u);
    // An ordinary class in the same table is kept, so the count of 0 above was due to the length
    // and not to a table that had stopped keeping plans.
    d.oc = class_value(kClass);
    EXPECT_EQ(u.decide(q), 4);
    EXPECT_EQ(u.plans(), 1u);
}

// Start-up of the process's engine from the settings.
class AceInit : public testing::Test {
  protected:
    // Clears both settings first, so that variables from the environment the tests run in cannot
    // decide a result. Warnings go to a temporary stream that written() reads back, and each test
    // has its own directory for its rules file.
    void SetUp() override {
        unsetenv("VX_ACE_PERMIT_ALL");
        unsetenv("VX_ACE_RULES");
        out_ = std::tmpfile();
        warn_ = new Debug("ace_init_test", 1, out_);
        // mkdtemp writes the chosen name into the template, so this must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/ace_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // Puts back the process-wide state so that the next test starts without settings or an
    // installed engine. The Debug object goes before the stream it writes to is closed, and the
    // rules file before its directory, since rmdir removes only an empty one.
    void TearDown() override {
        unsetenv("VX_ACE_PERMIT_ALL");
        unsetenv("VX_ACE_RULES");
        MisAccessControl::SetAce(nullptr);
        delete warn_;
        std::fclose(out_);
        std::remove((dir_ + "/rules").c_str());
        rmdir(dir_.c_str());
    }
    std::string written() {
        // The stream is both written and read. The flush puts pending output in place before the
        // rewind, and reading to the end leaves the position there, so later warnings are
        // appended. Each call therefore returns all the text since SetUp.
        std::fflush(out_);
        std::rewind(out_);
        std::string s;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, out_)) > 0) s.append(buf, n);
        return s;
    }
    // Asks about a get of kClass on the object net, by way of whichever engine GetAce returns at
    // that moment. The same helper thus serves for default, loaded and installed engines.
    int decide() {
        auto req = request(MessType::GetReq, kClass, dn({{kNameAttr, "net"}}));
        return top(MisAccessControl::GetAce(), req.get()).get_enforcement_action();
    }
    FILE* out_ = nullptr;
    Debug* warn_ = nullptr;
    std::string dir_;
};

// Having no settings is not an error: init returns true and writes no warning, and requests get
// the 1 of a table in which nothing matches.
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
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // init reads it.
    std::ofstream(path) << "get " << kClass << " * 4\n";
    setenv("VX_ACE_RULES", path.c_str(), 1);
    EXPECT_TRUE(MisAccessControl::init(*warn_));
    EXPECT_EQ(decide(), 4);

    // The first rule is valid and would permit the request. Because the second is faulty, the file
    // counts as a whole, and the answer is 1: neither the good line nor the rules loaded before
    // stay in force.
    std::ofstream(path) << "get " << kClass << " * 4\nget * * nine\n";
    std::string error;
    EXPECT_FALSE(MisAccessControl::init(*warn_, &error));
    EXPECT_EQ(error, path + ": line 2: action \"nine\" is not 0 to 5");
    EXPECT_EQ(decide(), 1);
    EXPECT_NE(written().find("every request is refused"), std::string::npos);

    setenv("VX_ACE_RULES", (dir_ + "/missing").c_str(), 1);
    // A file that cannot be read is treated like a faulty one, with init returning false and
    // requests refused. The error string is used again, so the text must have been replaced by the
    // new fault.
    EXPECT_FALSE(MisAccessControl::init(*warn_, &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
    EXPECT_EQ(decide(), 1);
}

// Loads four rule texts in turn under the same path and asks the same question after each.
// Operation, class and requester do not change, so a plan surviving from the step before would
// give the old action. The last text is empty, which is valid and refuses with 1.
TEST_F(AceInit, RulesLoadedAgainDecideTheNextRequest) {
    std::string path = dir_ + "/rules";
    setenv("VX_ACE_RULES", path.c_str(), 1);
    ACEReqData d = per_object(ACE_OP_GET, kClass, dn({{kNameAttr, "net"}}));
    struct Step {
        std::string rules;
        int want;
    } steps[] = {
        {std::string("get ") + kClass + " * 4\n", 4},
        {std::string("get ") + kClass + " /" + kNameAttr + "=net 0\nget * * 4\n", 0},
        {std::string("get ") + kClass + " * 2\n", 2},
        {"", 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.rules);
        std::ofstream(path, std::ios::trunc) << s.rules;
        ASSERT_TRUE(MisAccessControl::init(*warn_));
        // Asked twice: the second answer comes from the plan the first made.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(decide(), s.want);
            EXPECT_EQ(MisAccessControl::GetAce().check_access(d).get_enforcement_action(),
                      s.want);
        }
    }
}

TEST_F(AceInit, HostInstalledEngineIsTheOneGiven) {
    // The engine is a local, so it must be uninstalled before the test returns or the process
    // would keep a pointer to a destroyed object. After SetAce(nullptr), GetAce still returns an
    // engine, just not this one.
    ACE mine(ace_policy::fixed(5));
    MisAccessControl::SetAce(&mine);
    EXPECT_EQ(&MisAccessControl::GetAce(), &mine);
    EXPECT_EQ(decide(), 5);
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
    // An address used purely for comparison. It points to no real object, so nothing in this test
    // may read through it.
    auto* sap = reinterpret_cast<MessageSAP*>(0x1234);
    ACEDomain domain(DataUnit(name), sap);
    // Changes the caller's buffer after the domain was made. The name checked next must still be
    // the old one, so the domain cannot be reading from that buffer.
    name[0] = 'X';
    EXPECT_EQ(domain.name(), DataUnit("MisAccessControl"));
    EXPECT_EQ(domain.sap(), sap);

    SilentAux aux;
    EXPECT_EQ(MisAccessControl::Installed(), nullptr);
    ACE* built = MisAccessControl::build(sap, aux);
    // build installs the engine and also returns it, and the caller owns it. The auxiliary server
    // is declared earlier and so outlives the engine that points to it.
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
    // Uninstalled here and not left to TearDown, because the owning pointer destroys the engine
    // when the body ends, which is before TearDown runs.
    MisAccessControl::SetAce(nullptr);
}

// Makes an event report with just class, name and event type, the three things the journal lists.
// The type goes under context tag [6].
MessagePtr event(const char* oc, Asn1Value oi, const char* type) {
    MessagePtr m(Message::new_message(MessType::EventReq));
    auto* e = static_cast<EventReq*>(m.get());
    e->oc = class_value(oc);
    e->oi = std::move(oi);
    e->event_type.encode_oid(TAG_CONT(6), Oid(type));
    return m;
}

// Follows events from lo_process_ace_event into the journal and out through the debug command. The
// command needs an installed engine and takes exactly "events"; other text gets the usage line.
// The listing gives the total, the count for each class, and then the events numbered from the
// oldest.
TEST_F(AceInit, EventsReachTheBoundedJournalAndTheDebugCommand) {
    EXPECT_EQ(ace_debug_command("events"), "access-control engine not built\n");
    SilentAux aux;
    std::unique_ptr<ACE> ace(MisAccessControl::build(nullptr, aux));
    EXPECT_EQ(ace_debug_command("events"), "events 0\n");
    EXPECT_EQ(ace_debug_command(""), "usage: ace events\n");
    EXPECT_EQ(ace_debug_command("events now"), "usage: ace events\n");

    auto first = event(kClass, dn({{kNameAttr, "net"}, {kNameAttr, "a b"}}), "2.9.3.2.10.6");
    ACE::lo_process_ace_event(ace.get(), first.get());
    auto odd = event(kOtherClass, Asn1Value(), "2.9.3.2.10.7");
    // An integer in place of a name. The event is still counted and listed, with "?" where the
    // name would stand.
    static_cast<EventReq*>(odd.get())->oi.encode_int(TAG_UNIV(2), 3);  // not a name
    ACE::lo_process_ace_event(ace.get(), odd.get());
    // Nothing happens without an engine or an event.
    ACE::lo_process_ace_event(nullptr, first.get());
    ACE::lo_process_ace_event(ace.get(), nullptr);
    // The messages are still the caller's.
    EXPECT_EQ(first->type(), MessType::EventReq);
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
    EXPECT_EQ(j.latest().back().object_class, "1.3.6.1.4.1.99.50." + std::to_string(n - 1));
    EXPECT_EQ(j.per_class().size(), ACEEventJournal::kMaxClasses + 1);
    // The two earlier classes take two of the kMaxClasses places and new ones fill the rest. Later
    // classes share the entry "other", which is why the map holds one more than the limit. The
    // shared count is the total less one event for each named class, that is kJournalSize + 12.
    EXPECT_EQ(j.per_class().at("other"), n + 2 - ACEEventJournal::kMaxClasses);
    MisAccessControl::SetAce(nullptr);
}

// Stands for an association whose requester names may be believed. Passing a null function instead
// makes the engine treat no request that way.
bool trust_all(const Message*) {
    return true;
}

// The actions 4 and 5 tell which rule decided: 4 is alice's own, 5 the one for anybody. Alice gets
// 4 when the request is trusted; otherwise her name is ignored and the second rule applies. An
// access field that is absent or not a requester value also counts as no one and is not an error.
TEST_F(AceInit, RequesterColumnDecidesOnlyForTrustedRequests) {
    std::string path = dir_ + "/rules";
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
        // The operation comes from this data and the requester from the attached message. The
        // message is a create, yet the get rules decide. The access field names alice in all three
        // cases, so an engine that read it would give 4 where 5 is expected.
        ACEReqData d = per_object(ACE_OP_GET, kClass, dn({}));
        d.request = p.request;
        d.access = ace_requester_value("alice", "vxGui");
        EXPECT_EQ(MisAccessControl::GetAce().check_access(d).get_enforcement_action(), p.want);
    }
    // The trust function is process-wide and TearDown does not reset it, so it is cleared here for
    // the tests that follow.
    MisAccessControl::SetRequesterTrust(nullptr);
}

// A requester value carries a user and an application name and must come back unchanged. Values of
// another kind or with an overlong user are refused, and the user is then left empty.
TEST(AceRequester, ValuesRoundTripAndMalformedOnesNameNoOne) {
    std::string user, appl;
    EXPECT_TRUE(ace_requester_of(ace_requester_value("root", "vxMis"), user, appl));
    EXPECT_EQ(user, "root");
    EXPECT_EQ(appl, "vxMis");
    Asn1Value other_ref = ace_requester_value("root", "vxMis");
    Asn1ValueArray parts;
    ASSERT_TRUE(other_ref.get_components(parts));
    // Replaces the leading identifier and rebuilds the value under universal tag 8, the EXTERNAL
    // type. The names inside are untouched, so the refusal is due to the foreign identifier alone.
    parts[0].encode_oid(TAG_UNIV(6), Oid("1.3.6.1.4.1.99.1"));
    Asn1Value rebuilt;
    rebuilt.start_construct(TAG_UNIV(8), 0);
    rebuilt.add_components(parts);
    Asn1Value too_long = ace_requester_value(std::string(300, 'u'), "x");
    for (const Asn1Value* v : {&rebuilt, &too_long}) {
        EXPECT_FALSE(ace_requester_of(*v, user, appl));
        // The string still holds "root" from the successful call above when the first value is
        // tried. It must be cleared on failure, or a caller that overlooked the result would go on
        // with the earlier user.
        EXPECT_EQ(user, "");
    }
}

}  // namespace
