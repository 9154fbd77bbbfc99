// M-DELETE over the fixture tree with the creatable in-memory class: the deletion rules
// of the name bindings, the internal deletion of subordinates, filters, aborts, the
// deletion report and the lock answers.
#include "mis/DeleteReqXact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "creatable_class.h"
#include "mis/Activity.h"
#include "mis/FdnCache.h"
#include "mis/MetaFlags.h"
#include "mis/OamAp.h"
#include "mis/OamNotif.h"
#include "mis/ZuzVxm.h"
#include "pmi/PMIException.h"
#include "recording_sap.h"

namespace {

// An empty `or` matches nothing.
Asn1Value match_nothing() {
    Asn1Value f;
    f.start_construct(TAG_CONT(10), 0);
    return f;
}

int refused = 0;
bool refuse_reports(Message*) {
    ++refused;
    return false;
}

// Lock requests: the n-th is refused (nothing answered); the first is answered "freed,
// ask again" when free_first; every other is granted.
int lock_calls = 0;
int refuse_at = 0;
bool free_first = false;
bool scripted_lock(const Puid& rsrc, const Puid&, RsrcLockType type, const Callback& cont) {
    int n = ++lock_calls;
    if (n == refuse_at) return false;
    RsrcLockData d{n == 1 && free_first ? LOCK_FREE : LOCK_GRANTED, PuidImpl(rsrc), type};
    cont.exec(&d);
    return true;
}

class DeleteReqXactTest : public ::testing::Test {
  protected:
    DeleteReqXactTest() {
        ObjReqXact::set_factory(MessType::DeleteReq, &DeleteReqXact::new_xact);
        MisAccessControl::SetAce(&permit);
        fdn_cache_clear();
    }
    ~DeleteReqXactTest() override {
        drain();
        DeleteReqXact::set_lock_fn(nullptr);
        set_issue_evr(issue_evr_record);
        EvrRecorder::instance().clear();
        MisAccessControl::SetAce(nullptr);
        for (OamXactStatCounter k : {OX_A_ACT, OX_A_INTERNACT, OX_A_DESC, OX_A_XACT, OX_A_REQXACT,
                                     OX_A_OBJXACT, OX_A_LOOKUP, OX_A_HREF})
            EXPECT_EQ(oamxact_stats().counter(k), 0u) << "counter " << k;
        EXPECT_EQ(delete_req_stats().counter(DR_A_XACT), 0u);
        EXPECT_EQ(RsrcLock::lock_count(), 0u);
        ObjReqXact::set_factory(MessType::DeleteReq, nullptr);
        fdn_cache_clear();
    }
    static Message* request(LocalMOI* m, uint32_t flags = 0, MessScopeType st = BASE_OBJECT,
                            MessSync sync = BEST_EFFORT, const Asn1Value& filter = Asn1Value()) {
        auto* d = static_cast<DeleteReq*>(Message::new_message(MessType::DeleteReq));
        d->id = 31;
        d->mode = CONFIRMED;
        d->flags = flags;
        d->sync = sync;
        d->scope = MessScope(st, 0);
        d->filter = filter;
        d->oi = m->fdn();
        d->oc.encode_oid(TAG_CONT(0), Oid(kCrClass));
        return d;
    }
    static std::string del(LocalMOI* m, uint32_t flags = 0, MessScopeType st = BASE_OBJECT,
                           MessSync sync = BEST_EFFORT, const Asn1Value& filter = Asn1Value()) {
        return run_request(request(m, flags, st, sync, filter));
    }
    // Which of the names still exist.
    static std::string alive(std::initializer_list<const char*> names) {
        std::string s;
        for (const char* n : names)
            if (CrClass::find(n)) s += (s.empty() ? "" : " ") + std::string(n);
        return s;
    }
    // Gives m a children set that holds nothing (its containment rules are asked at the
    // next enumeration).
    void empty_child_set(CrMOI* m) {
        CrMOI* t = cr.make(m, std::string("tmp-") + m->name, kNbNested);
        t->set_del_type(DEL_MEMORY);
        t->unregister_self();
        delete t;
    }

    OamTree tree;
    CrClass cr;
    ACE permit{ace_policy::fixed(ACE_PERMIT)};
    PMIException frame;
};

TEST_F(DeleteReqXactTest, RulesOfTheBinding) {
    struct Case {
        const char* what;
        const char* nb;
        int children;     // subordinates "<name>c" (nested binding), each with none
        bool rule_child;  // a child only the containment rules know (set dirty)
        uint32_t flags;
        const char* want;
        bool gone;
    } cases[] = {
        {"no deletion flag", kNbNoDelete, 0, false, 0, "24", false},
        {"no deletion flag, overridden", kNbNoDelete, 0, false, ReqMess::OVERRIDE_NB_PERMS, "12 o2",
         true},
        {"no rule, no children", kNbSystem, 0, false, 0, "12 o3", true},
        {"no rule, a child", kNbSystem, 1, false, 0, "24", false},
        {"only if none, none", kNbOnlyIfNone, 0, false, 0, "12 o5", true},
        {"only if none, a child", kNbOnlyIfNone, 1, false, 0, "24", false},
        {"only if none, a child the rules know", kNbOnlyIfNone, 0, true, 0, "24", false},
        {"both flags act as only if none", kNbBoth, 1, false, 0, "24", false},
        {"contained, none", kNbContained, 0, false, 0, "12 o9", true},
        {"contained, two", kNbContained, 2, false, 0, "12 o10", true},
    };
    int i = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "o" + std::to_string(++i);
        CrMOI* o = cr.make(tree.system, name, c.nb);
        for (int k = 0; k < c.children; ++k) cr.make(o, name + "c" + std::to_string(k), kNbNested);
        if (c.rule_child) {
            empty_child_set(o);
            o->rule_children.push_back(CrClass::name_ava("ghost"));
        }
        EXPECT_EQ(del(o, c.flags), c.want);
        EXPECT_EQ(CrClass::find(name) == nullptr, c.gone);
        for (int k = 0; k < c.children; ++k)
            EXPECT_EQ(CrClass::find(name + "c" + std::to_string(k)) == nullptr, c.gone);
    }
}

TEST_F(DeleteReqXactTest, SubordinatesGoInOneAtomicRequest) {
    // x (deletes what it contains) > y > z: one internal request deletes y and z, then x.
    CrMOI* x = cr.make(tree.system, "x", kNbContained);
    CrMOI* y = cr.make(x, "y", kNbNested);
    cr.make(y, "z", kNbNested);
    uint64_t before = oamxact_stats().counter(OX_T_INTERNACT);
    EXPECT_EQ(del(x), "12 x");
    EXPECT_EQ(oamxact_stats().counter(OX_T_INTERNACT) - before, 1u);
    EXPECT_EQ(alive({"x", "y", "z"}), "");
    EXPECT_EQ(tree.system->active_children(), 0u);
}

TEST_F(DeleteReqXactTest, FailingSubordinateLeavesEveryObject) {
    // The internal request's first error is the object's answer, and nothing goes.
    struct Case {
        const char* what;
        const char* child_nb;  // binding of y
        bool fail_z;           // the class cannot remove z
        const char* want;
    } cases[] = {
        {"a subordinate that may not be deleted", kNbNoDelete, false, "24"},
        {"a subordinate the class cannot remove", kNbNested, true, "24"},
        {"below one that forbids deleting what it contains", kNbOnlyIfNone, false, "16"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        CrMOI* x = cr.make(tree.system, "x", kNbContained);
        CrMOI* y = cr.make(x, "y", c.child_nb);
        cr.make(y, "z", kNbNested);
        cr.make(x, "w", kNbNested);
        if (c.fail_z) CrClass::fail_delete.insert("z");
        EXPECT_EQ(del(x), c.want);
        EXPECT_EQ(alive({"x", "y", "z", "w"}), "x y z w");
        EXPECT_EQ(x->active_children(), 2u);
        EXPECT_EQ(y->active_children(), 1u);
        CrClass::fail_delete.clear();
        for (const char* n : {"z", "y", "w", "x"}) {
            CrMOI* m = CrClass::find(n);
            m->set_del_type(DEL_MEMORY);
            m->unregister_self();
            delete m;
        }
    }
}

TEST_F(DeleteReqXactTest, AbortRestoresTheSubordinates) {
    // The subordinates are deleted within the transaction, then the object itself cannot
    // be removed: the abort brings the subordinates back.
    CrMOI* x = cr.make(tree.system, "x", kNbContained);
    cr.make(x, "y", kNbNested);
    CrClass::fail_delete.insert("x");
    EXPECT_EQ(del(x), "24");
    EXPECT_EQ(alive({"x", "y"}), "x y");
    EXPECT_EQ(x->active_children(), 1u);
    EXPECT_EQ(x->get_del_type(), DEL_NONE);
    CrClass::fail_delete.clear();
    EXPECT_EQ(del(x), "12 x");
    EXPECT_EQ(alive({"x", "y"}), "");
}

TEST_F(DeleteReqXactTest, FilterMismatchDestroysNothing) {
    CrMOI* x = cr.make(tree.system, "x", kNbContained);
    cr.make(x, "y", kNbNested);
    // On the object alone: an empty result; below it: only the final result.
    EXPECT_EQ(del(x, 0, BASE_OBJECT, BEST_EFFORT, match_nothing()), "12");
    EXPECT_EQ(del(x, 0, ALL_LEVELS_EXCEPT_BASE, BEST_EFFORT, match_nothing()), "12");
    EXPECT_EQ(alive({"x", "y"}), "x y");
    // A scoped delete without filter: each object answered, linked, then the final one.
    EXPECT_EQ(del(x, 0, ALL_LEVELS_EXCEPT_BASE), "12L y | 12");
    EXPECT_EQ(alive({"x", "y"}), "x");
}

TEST_F(DeleteReqXactTest, FailingReportIsSwallowed) {
    cr.cls->flags |= STD_DEENROL;
    EvrRecorder::instance().clear();
    CrMOI* x = cr.make(tree.system, "x", kNbSystem);
    EXPECT_EQ(del(x), "12 x");
    ASSERT_EQ(EvrRecorder::instance().size(), 1u);
    Oid type;
    static_cast<const EventReq*>(EvrRecorder::instance().at(0))->event_type.decode_oid(type);
    EXPECT_TRUE(type == objectDeletionOid);
    // Refused: the object goes all the same.
    set_issue_evr(refuse_reports);
    refused = 0;
    CrMOI* y = cr.make(tree.system, "y", kNbSystem);
    EXPECT_EQ(del(y), "12 y");
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(alive({"x", "y"}), "");
    cr.cls->flags &= ~uint32_t(STD_DEENROL);
}

TEST_F(DeleteReqXactTest, ErrorLeftByTheDestructionDoesNotFailTheCommit) {
    CrMOI* x = cr.make(tree.system, "x", kNbSystem);
    x->raise_when_destroyed = true;
    uint64_t errors = activity_stats().counter(AS_DFP_ERROR);
    EXPECT_EQ(del(x), "12 x");
    EXPECT_EQ(alive({"x"}), "");
    EXPECT_EQ(activity_stats().counter(AS_DFP_ERROR), errors);
}

TEST_F(DeleteReqXactTest, FailedChildrenEnumerationAnswersOnce) {
    CrMOI* x = cr.make(tree.system, "x", kNbOnlyIfNone);
    empty_child_set(x);
    x->rule_error = true;
    EXPECT_EQ(del(x), "24");
    EXPECT_EQ(alive({"x"}), "x");
}

TEST_F(DeleteReqXactTest, LockAnswers) {
    // Refused requests: the repeated one after "freed" (object), the superior's.
    struct Case {
        const char* what;
        bool free_first;
        int refuse_at;
        const char* want;
        bool gone;
    } cases[] = {
        {"freed, asked again, granted", true, 0, "12 x", true},
        {"freed, asked again, refused", true, 2, "24", false},
        {"superior's refused", false, 2, "24", false},
        {"object's refused", false, 1, "24", false},
    };
    DeleteReqXact::set_lock_fn(scripted_lock);
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        CrMOI* x = cr.make(tree.system, "x", kNbSystem);
        lock_calls = 0;
        free_first = c.free_first;
        refuse_at = c.refuse_at;
        EXPECT_EQ(del(x), c.want);
        EXPECT_EQ(alive({"x"}) == "", c.gone);
        if (!c.gone) {
            x->set_del_type(DEL_MEMORY);
            x->unregister_self();
            delete x;
        }
    }
    DeleteReqXact::set_lock_fn(nullptr);
    // The request's own shared hold on the object: waiting would never end.
    CrMOI* x = cr.make(tree.system, "x", kNbSystem);
    auto* act = new RecordingActivity(request(x));
    std::vector<std::string> sent;
    act->sent = &sent;
    auto* d = new OamActXactDesc(*act, &act->desc, BOND_COMMIT, nullptr);
    d->xact = ObjReqXact::new_xact(*d);
    ASSERT_EQ(RsrcLock::acquire(x->puid(), act->puid(), LOCK_SHARE), LOCK_GRANTED);
    act->perform(nullptr);
    drain();
    EXPECT_EQ(joined(sent), "45");
    EXPECT_EQ(alive({"x"}), "x");
}

TEST_F(DeleteReqXactTest, ThroughTheAccessPoint) {
    // The access point's own table: a manager creates an object and deletes it again.
    ObjReqXact::set_factory(MessType::DeleteReq, nullptr);
    RecordingSap sap;
    auto* c = static_cast<CreateReq*>(Message::new_message(MessType::CreateReq));
    c->id = 41;
    c->oc.encode_oid(TAG_CONT(0), Oid(kCrClass));
    c->oi = tree.system->fdn().copy();
    c->oi.add_component(OamTree::rdn({CrClass::name_ava("m")}));
    Asn1Value attrs, a, id, v;
    attrs.start_construct(TAG_CONT(7), 0);
    for (const char* o : {kCrReq, kCrReq2}) {
        id.encode_oid(TAG_CONT(0), Oid(o));
        v.encode_int(TAG_INT, 1);
        a.start_construct(TAG_SEQ, 0);
        a.add_component(id);
        a.add_component(v);
        attrs.add_component(a);
    }
    c->attr_list = attrs;
    OamAp::receive_req(c, sap);
    drain();
    ASSERT_TRUE(CrClass::find("m"));
    Message* d = request(CrClass::find("m"));
    d->id = 42;
    OamAp::receive_req(d, sap);
    drain();
    EXPECT_EQ(sap.joined(), "11#41 12#42");
    EXPECT_EQ(alive({"m"}), "");
}

TEST_F(DeleteReqXactTest, DeletedObjectLeavesNoCachedLookUp) {
    CrMOI* o = cr.make(tree.system, "cached", kNbSystem);
    LookupData ld;
    ld.type = LOOKUP_LOCAL;
    ld.local = MOIHandle(o->puid());
    // Found earlier under another encoding of its name.
    ASSERT_TRUE(fdn_cache_store(with_long_lengths(o->fdn()), &ld));
    EXPECT_EQ(del(o), "12 cached");
    EXPECT_EQ(alive({"cached"}), "");
    EXPECT_EQ(fdn_cache_size(), 0u);
}

}  // namespace
