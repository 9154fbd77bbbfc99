// The front end, the pending-request queue and the metaMgr object, through an in-process
// SAP pair: which requests are taken, how each is answered, in which order.
#include <gtest/gtest.h>

#include "MdrObjImpl.h"
#include "MpaUtils.h"
#include "PendingRequest.h"
#include "mdr_test_support.h"

using namespace mdrtest;

// Sends management requests from an in-process client to the server side and checks each reply by
// type, id, addresses and encoded bytes. A request first has to be accepted for its class and
// instance, then goes through the pending-request queue to the object, and its answer comes back
// to the client that sent it. Tests either wait for the replies to one id or, where order or
// volume matters, send several requests first and dispatch afterwards. The object, the queue count
// and the dropped-event counter belong to the process, not to a client, so several tests check
// that nothing is left queued.
extern long mdr_dropped_events;

namespace {

const char* kMetaName = "1.3.6.1.2.1.32473.0.1.1050";
// Class id with which a request leaves the class open, so the instance name alone has to decide
// whether the object is meant.
const char* kActualClass = "2.9.3.4.3.42";

// The instance name used by most tests: a host component followed by the metaName component.
// Passing another value, as the burst test does with "a" and "b", still reaches the object,
// because the value of metaName is not compared.
Asn1Value meta_dn(const char* value = "MDR") {
    return dn({rdn("2.9.3.2.7.4", printable("host")), rdn(kMetaName, printable(value))});
}

// A null message maps to NoSuchDest, a type no row here expects, so a missing reply shows up as a
// mismatch instead of a null dereference.
MessType type_of(const Message* m) {
    return m ? m->type() : MessType::NoSuchDest;
}

}  // namespace

// With the metaMgr class the instance is not examined at all; even a bare string in place of a
// name is served. With the actual class, metaName must be the first component or follow a [2]
// component, and everything else gets NoSuchOI. Another class is refused even when the instance is
// the object's usual name.
TEST(MdrFrontEnd, WhichRequestsReachTheObject) {
    struct Row {
        const char* what;
        Asn1Value oc, oi;
        MessType answer;
    } rows[] = {
        {"metaMgr, any instance", meta_class(), printable("anything"), MessType::GetRes},
        {"actual class, metaName first", oid_value(TAG_CONT(0), kActualClass),
         dn({rdn(kMetaName, printable("whatever"))}), MessType::GetRes},
        {"actual class, after a [2] component", oid_value(TAG_CONT(0), kActualClass),
         dn({construct(TAG_CONT(2), {}), rdn(kMetaName, printable("x"))}), MessType::GetRes},
        {"actual class, [2] component alone", oid_value(TAG_CONT(0), kActualClass),
         dn({construct(TAG_CONT(2), {})}), MessType::NoSuchOI},
        {"actual class, another attribute", oid_value(TAG_CONT(0), kActualClass),
         dn({rdn("2.9.3.2.7.4", printable("host"))}), MessType::NoSuchOI},
        {"actual class, empty instance", oid_value(TAG_CONT(0), kActualClass), dn({}),
         MessType::NoSuchOI},
        {"another class", oid_value(TAG_CONT(0), "2.9.3.2.3.13"), meta_dn(), MessType::NoSuchOI},
        {"local-form class", [] { Asn1Value v; v.encode_int(TAG_CONT(1), 5); return v; }(),
         meta_dn(), MessType::NoSuchOI},
    };
    Client c;
    for (auto& r : rows) {
        int32_t id = c.send(get_req(r.oc, r.oi));
        auto got = c.replies_for(id);
        // An assertion rather than an expectation, because got[0] is read next and would be out of
        // bounds on an empty list.
        ASSERT_EQ(got.size(), 1u) << r.what;
        EXPECT_EQ(type_of(got[0]), r.answer) << r.what;
        // The instance the request carried is echoed, never the object's own name.
        EXPECT_EQ(hex(static_cast<ResMess*>(got[0])->oi), hex(r.oi)) << r.what;
    }
    // Refused requests must leave the queue as well as served ones, so the count is taken after
    // both kinds have been answered.
    EXPECT_EQ(PendingRequest::queued(), 0);
}

TEST(MdrFrontEnd, RepliesCarryTheRequestIdAndSwappedAddresses) {
    Client c;
    GetReq* g = get_req(meta_class(), meta_dn());
    int32_t id = c.send(g);
    auto got = c.replies_for(id);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->id, id);
    // The reply's source is the address the request was sent to, and its destination is the
    // requester's own address.
    EXPECT_EQ(got[0]->src, Address(Address::PRIM, 8, DataUnit("server")));
    EXPECT_EQ(got[0]->dst, Address(Address::PRIM, 7, DataUnit("manager")));
    // The front end remembers the first requester.
    EXPECT_EQ(MDRmpa::get_instancePtr()->peer, Address(Address::PRIM, 7, DataUnit("manager")));
}

// A base-object get yields one unlinked reply. Any wider scope that includes the base object
// yields a linked reply with the result and then an unlinked one that closes the sequence, so
// ALL_LEVELS gives two. NTH_LEVEL depends on its level: 0 is the base object itself and gives two
// replies, while 1 selects nothing here and gives a single ProcessFailure. Synchronisation changes
// none of these outcomes, as the get succeeds.
TEST(MdrPending, ScopeAndSynchronisation) {
    struct Row {
        MessScopeType type;
        unsigned long level;
        MessSync sync;
        std::vector<std::pair<MessType, bool>> replies;  // type, linked
    } rows[] = {
        {BASE_OBJECT, 0, BEST_EFFORT, {{MessType::GetRes, false}}},
        {BASE_OBJECT, 0, ATOMIC, {{MessType::GetRes, false}}},
        {ALL_LEVELS, 0, BEST_EFFORT, {{MessType::GetRes, true}, {MessType::GetRes, false}}},
        {ALL_LEVELS, 0, ATOMIC, {{MessType::GetRes, true}, {MessType::GetRes, false}}},
        {BASE_TO_NTH_LEVEL, 2, BEST_EFFORT, {{MessType::GetRes, true}, {MessType::GetRes, false}}},
        {NTH_LEVEL, 0, BEST_EFFORT, {{MessType::GetRes, true}, {MessType::GetRes, false}}},
        {NTH_LEVEL, 1, BEST_EFFORT, {{MessType::ProcessFailure, false}}},
        {NTH_LEVEL, 1, ATOMIC, {{MessType::ProcessFailure, false}}},
    };
    Client c;
    for (auto& r : rows) {
        GetReq* g = get_req(meta_class(), meta_dn());
        g->scope = MessScope(r.type, r.level);
        g->sync = r.sync;
        auto got = c.replies_for(c.send(g));
        ASSERT_EQ(got.size(), r.replies.size()) << r.type << "/" << r.level << "/" << r.sync;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i]->type(), r.replies[i].first) << i;
            EXPECT_EQ(static_cast<ResMess*>(got[i])->linked, r.replies[i].second) << i;
        }
        // Two replies mean a scoped request; the closing one must carry no attributes, or a
        // manager would count the result twice.
        if (got.size() == 2) {
            EXPECT_FALSE(static_cast<GetRes*>(got[1])->attr_list);
        }
    }
}

// The unknown attribute id makes the object's own reply an error. Under ATOMIC the usual pair of
// linked result and closing reply must then collapse into one ProcessFailure, which still names
// the class and instance.
TEST(MdrPending, AnAtomicRequestWhoseReplyFailedGetsOneProcessingFailure) {
    Client c;
    GetReq* g = get_req(meta_class(), meta_dn());
    g->scope = MessScope(ALL_LEVELS, 0);
    g->sync = ATOMIC;
    g->attr_id_list = construct(TAG_CONT(12), {oid_value(TAG_CONT(0), "1.2.3.4")});
    auto got = c.replies_for(c.send(g));
    ASSERT_EQ(got.size(), 1u);
    auto* pf = static_cast<ProcessFailure*>(got[0]);
    EXPECT_EQ(pf->type(), MessType::ProcessFailure);
    EXPECT_EQ(hex(pf->oc), hex(meta_class()));
    EXPECT_EQ(hex(pf->oi), hex(meta_dn()));
    // With class and instance goes the specific error information the protocol requires.
    EXPECT_EQ(hex(pf->spec_err_info), "3009060559030205010500");
}

// The first request is served and the second refused for its class. Both are sent before
// dispatching starts, so a refusal that bypassed the queue could overtake the earlier get and
// would fail here.
TEST(MdrPending, ABurstIsAnsweredInArrivalOrder) {
    Client c;
    int32_t a = c.send(get_req(meta_class(), meta_dn("a")));
    int32_t b = c.send(get_req(oid_value(TAG_CONT(0), "2.9.3.2.3.13"), meta_dn("b")));
    ASSERT_TRUE(dispatch_until([&] { return c.replies.size() == 2; }));
    EXPECT_EQ(c.replies[0]->id, a);
    EXPECT_EQ(c.replies[0]->type(), MessType::GetRes);
    EXPECT_EQ(c.replies[1]->id, b);
    EXPECT_EQ(c.replies[1]->type(), MessType::NoSuchOI);
}

TEST(MdrPending, EveryConfirmedRequestIsAnswered) {
    Client c;
    // Builds a request of the given type with only class and instance filled in. The set request
    // therefore has no modification list, which is what its row means by empty.
    auto with_class = [](MessType t) {
        auto* o = static_cast<ObjReqMess*>(Message::new_message(t));
        o->oc = meta_class();
        o->oi = meta_dn();
        return o;
    };
    struct Row {
        const char* what;
        Message* req;
        MessType answer;
    } rows[] = {
        {"create", with_class(MessType::CreateReq), MessType::ProcessFailure},
        {"confirmed event report", with_class(MessType::EventReq), MessType::ProcessFailure},
        {"delete", with_class(MessType::DeleteReq), MessType::ProcessFailure},
        {"empty set", with_class(MessType::SetReq), MessType::ProcessFailure},
    };
    for (auto& r : rows) {
        auto got = c.replies_for(c.send(r.req));
        ASSERT_EQ(got.size(), 1u) << r.what;
        EXPECT_EQ(got[0]->type(), r.answer) << r.what;
    }
    // An unconfirmed event report is dropped, counted, and leaves nothing queued.
    long before = mdr_dropped_events;
    // No reply will come, so there is no id to wait for; settle lets the dispatching finish before
    // the counter is compared with its earlier value.
    auto* ev = with_class(MessType::EventReq);
    ev->mode = UNCONFIRMED;
    c.send(ev);
    c.settle();
    EXPECT_EQ(mdr_dropped_events, before + 1);
    EXPECT_EQ(PendingRequest::queued(), 0);
}

// Two ids are involved: the reply is matched by the id of the cancel request itself, while get_id
// names the get to be cancelled and comes back unchanged.
TEST(MdrPending, ACancelForNoQueuedGetIsAnsweredNoSuchMessageId) {
    Client c;
    auto* cg = static_cast<CancelGetReq*>(Message::new_message(MessType::CancelGetReq));
    cg->get_id = 4711;
    int32_t id = c.send(cg);
    auto got = c.replies_for(id);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->type(), MessType::NoSuchMessageId);
    EXPECT_EQ(static_cast<ResMess*>(got[0])->get_id, 4711);
}

// ---------------------------------------------------------------------------
// The metaMgr object

TEST(MetaMgr, GetOfAllAttributesIsByteExact) {
    Client c;
    // A list that is absent and a list that is present but empty both ask for all attributes, so
    // both must produce the same bytes.
    for (Asn1Value list : {Asn1Value(), construct(TAG_CONT(12), {})}) {
        GetReq* g = get_req(meta_class(), meta_dn());
        g->attr_id_list = list;
        auto got = c.replies_for(c.send(g));
        ASSERT_EQ(got.size(), 1u);
        auto* r = static_cast<GetRes*>(got[0]);
        // The cast above is unchecked, so the type is asserted before any GetRes field is read.
        ASSERT_EQ(r->type(), MessType::GetRes);
        EXPECT_EQ(hex(r->oc), "800C2B0601020181FD590003881A");
        EXPECT_EQ(hex(r->attr_list),
                  "A643301580055903020741800C2B0601020181FD590003881A30158005590302073F060C2B06"
                  "01020181FD590005881C3013800C2B0601020181FD590001881A13034D4452");
    }
}

// Duplicates are not merged, so two equal ids give two components. One failing id turns the whole
// answer into a GetListErr, but the attributes that were found are still returned in it.
TEST(MetaMgr, UnknownAndDuplicateAttributeIds) {
    Client c;
    // Twice the same attribute: reported twice.
    GetReq* g = get_req(meta_class(), meta_dn());
    g->attr_id_list = construct(TAG_CONT(12), {oid_value(TAG_CONT(0), kMetaName),
                                               oid_value(TAG_CONT(0), kMetaName)});
    auto got = c.replies_for(c.send(g));
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0]->type(), MessType::GetRes);
    EXPECT_EQ(static_cast<GetRes*>(got[0])->attr_list.num_comps(), 2u);

    // A known and an unknown one: the get-list error lists both, in request order.
    g = get_req(meta_class(), meta_dn());
    Asn1Value local;
    local.encode_int(TAG_CONT(1), 9);
    g->attr_id_list = construct(TAG_CONT(12), {oid_value(TAG_CONT(0), "2.9.3.2.7.65"),
                                               oid_value(TAG_CONT(0), "1.2.3.4"), local});
    got = c.replies_for(c.send(g));
    ASSERT_EQ(got.size(), 1u);
    auto* e = static_cast<GetListErr*>(got[0]);
    ASSERT_EQ(e->type(), MessType::GetListErr);
    EXPECT_EQ(hex(e->oi), hex(meta_dn()));
    // [1] the found attribute; [0] {noSuchAttribute, 1.2.3.4}; the local id as it was asked.
    EXPECT_EQ(hex(e->get_info_list),
              "A629" "A11580055903020741800C2B0601020181FD590003881A"
              "A0080A010580032A0304" "A0060A0105810109");                                  // the local id as asked
}

// Three modifications are sent: one without an operator, one with operator 1 and one with operator
// 3 and no value. Each is refused separately, so the error list has three entries in request
// order, and the value is repeated only where the request had one.
TEST(MetaMgr, SetIsRefusedPerAttributeWithItsOperator) {
    Client c;
    auto* s = static_cast<SetReq*>(Message::new_message(MessType::SetReq));
    s->oc = meta_class();
    s->oi = meta_dn();
    Asn1Value add_op, default_op;
    add_op.encode_enum(TAG_CONT(2), 1);
    default_op.encode_enum(TAG_CONT(2), 3);
    s->mod_list = construct(
        TAG_CONT(12),
        {construct(TAG_SEQ, {oid_value(TAG_CONT(0), kMetaName), printable("other")}),
         construct(TAG_SEQ, {add_op, oid_value(TAG_CONT(0), kMetaName), printable("more")}),
         construct(TAG_SEQ, {default_op, oid_value(TAG_CONT(0), kMetaName)})});
    auto got = c.replies_for(c.send(s));
    ASSERT_EQ(got.size(), 1u);
    auto* e = static_cast<SetListErr*>(got[0]);
    ASSERT_EQ(e->type(), MessType::SetListErr);
    EXPECT_EQ(hex(e->oi), hex(meta_dn()));
    // invalidOperation (24) for each, with the modification's own operator in [2].
    EXPECT_EQ(hex(e->set_info_list),
              "A64F"
              "A01B0A0118820100800C2B0601020181FD590001881A13056F74686572"
              "A01A0A0118820101800C2B0601020181FD590001881A13046D6F7265"
              "A0140A0118820103800C2B0601020181FD590001881A");
    // Nothing changed.
    auto again = c.replies_for(c.send(get_req(meta_class(), meta_dn())));
    EXPECT_NE(hex(static_cast<GetRes*>(again[0])->attr_list).find("13034D4452"), std::string::npos);
}

// An action type the table does not serve (get_doc_rep, a foreign one, a local form) is
// answered noSuchAction, naming the class and the type as sent.
TEST(MetaMgr, ActionsTheTableDoesNotServeAreNoSuchAction) {
    Client c;
    Asn1Value local;
    local.encode_int(TAG_CONT(3), 5);
    for (Asn1Value type :
         {oid_value(TAG_CONT(2), "1.3.6.4.1.32473.1.1.2.7.11"), oid_value(TAG_CONT(2), "1.3.6.1.4.1.32473.89.1"), local}) {
        auto* a = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
        a->oc = meta_class();
        a->oi = meta_dn();
        a->action_type = type;
        auto got = c.replies_for(c.send(a));
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0]->type(), MessType::NoSuchAction);
        auto* n = static_cast<NoSuchAction*>(got[0]);
        // The type is compared in encoded form, so the local id must come back as a local id and
        // not be converted to an object identifier.
        EXPECT_EQ(hex(n->action_type), hex(type));
        EXPECT_EQ(hex(n->oc), hex(meta_class()));
    }
}

// The filter is evaluated before the operation is considered: a delete that would end in
// ProcessFailure, and an action whose type would otherwise be judged, both get NoSuchOI when it is
// false. A scoped get is different, since its closing reply is sent even if no object matched.
TEST(MetaMgr, AFilterThatIsNotTrueSkipsTheObject) {
    Client c;
    // not(and{}) is false, whatever the object holds.
    Asn1Value never = construct(TAG_CONT(11), {construct(TAG_CONT(9), {})});
    // An and without operands is true, as none of them is false.
    Asn1Value always = construct(TAG_CONT(9), {});
    struct Row {
        MessType t;
        Asn1Value filter;
        MessScopeType scope;
        std::vector<MessType> replies;
    } rows[] = {
        {MessType::GetReq, never, BASE_OBJECT, {MessType::NoSuchOI}},
        {MessType::GetReq, never, ALL_LEVELS, {MessType::GetRes}},  // only the empty final reply
        {MessType::GetReq, always, BASE_OBJECT, {MessType::GetRes}},
        {MessType::DeleteReq, never, BASE_OBJECT, {MessType::NoSuchOI}},
        {MessType::DeleteReq, always, BASE_OBJECT, {MessType::ProcessFailure}},
        {MessType::ActionReq, never, BASE_OBJECT, {MessType::NoSuchOI}},
    };
    for (auto& r : rows) {
        auto* s = static_cast<ScopedReqMess*>(Message::new_message(r.t));
        s->oc = meta_class();
        s->oi = meta_dn();
        s->filter = r.filter;
        s->scope = MessScope(r.scope, 0);
        if (r.t == MessType::ActionReq)
            static_cast<ActionReq*>(s)->action_type = oid_value(TAG_CONT(2), "1.2.3");
        auto got = c.replies_for(c.send(s));
        ASSERT_EQ(got.size(), r.replies.size()) << static_cast<int>(r.t);
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i]->type(), r.replies[i]);
        // The only row with a wider scope is a get that is expected to return GetRes, so this cast
        // fits; the reply must be the closing one, without attributes.
        if (r.scope != BASE_OBJECT) {
            EXPECT_FALSE(static_cast<GetRes*>(got[0])->attr_list);
        }
    }
}

// Each round sends one get that the filter rejects and one action that fails, so 1000 rounds must
// give exactly 2000 replies. The wait comes once after the loop, which lets requests pile up in
// the queue.
TEST(MetaMgr, ManyFilteredOutGetsAndFailedActionsLeaveNothingBehind) {
    Client c;
    Asn1Value never = construct(TAG_CONT(11), {construct(TAG_CONT(9), {})});
    for (int i = 0; i < 1000; ++i) {
        GetReq* g = get_req(meta_class(), meta_dn());
        g->filter = never;
        c.send(g);
        auto* a = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
        a->oc = meta_class();
        a->oi = meta_dn();
        a->action_type = oid_value(TAG_CONT(2), "1.2.3");
        c.send(a);
    }
    ASSERT_TRUE(dispatch_until([&] { return c.replies.size() == 2000; }, std::chrono::seconds(60)));
    EXPECT_EQ(PendingRequest::queued(), 0);
    // The object outlives each request, so a response still held here after the last reply would
    // be one that an error path failed to release.
    MdrObjImpl* obj = MdrObjImpl::get_instance();
    EXPECT_FALSE(obj->get_resp);
    EXPECT_FALSE(obj->action_resp);
    c.replies.clear();
}
