// Requests over the fixture tree: the shapes of every scope, look-up failures and the
// top-level access check, with a per-object step that answers a get result naming its
// object.
#include "mis/ObjReqXact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "mis/FdnCache.h"
#include "mis/Registry.h"
#include "oam_fixture.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"

// This file's cases and helpers, apart from the other files built with it.
namespace objreqxact_test_cases {

namespace {

class NamingXact : public OamReqXact {
  public:
    using OamReqXact::OamReqXact;
    static OamReqXact* make(ActXactDesc& d, ObjReqXact& o, LookupData& ld) {
        return new NamingXact(d, &o, ld);
    }
    bool perform(const Callback& done) override {
        cont = done;
        if (!GetMOI()) {
            deleted_moi();
            done.exec(nullptr);
            return true;
        }
        return lock_object(LOCK_SHARE, Callback(&NamingXact::locked, this));
    }
    static void locked(void* me, void*) {
        auto* x = static_cast<NamingXact*>(me);
        auto* m = static_cast<GetRes*>(Message::new_message(MessType::GetRes));
        oam_reply_header(m, x->_req());
        m->oi = x->moi->fdn();
        *x->reply = m;
        x->cont.exec(nullptr);
    }
};

std::map<std::string, std::string> names;  // fdn bytes -> short name

// "<type>[:<name>][L]": the reply's object by its short name.
class Recorder : public ReplyRecorder {
  public:
    using ReplyRecorder::ReplyRecorder;
    std::string describe(Message* m) override {
        std::string s = std::to_string(static_cast<int>(m->type()));
        if (!m->is_request()) {
            auto* r = static_cast<ResMess*>(m);
            DataUnit du = r->oi;
            const unsigned char* b = du;
            std::string key(reinterpret_cast<const char*>(b), du.size());
            if (names.count(key)) s += ":" + names[key];
            if (r->linked) s += "L";
        }
        return s;
    }
};

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> w;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find(' ', i);
        if (j == std::string::npos) j = s.size();
        w.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return w;
}

// The replies with the linked ones sorted by name (siblings may answer in any order);
// the final response stays last.
std::string in_order_of_names(const std::string& s) {
    std::vector<std::string> w = words(s);
    if (w.size() > 1) std::sort(w.begin(), w.end() - 1);
    return joined(w);
}

// An object answers only after its children (a scoped request works leaves first).
bool children_first(const std::string& s) {
    std::map<char, size_t> at;
    std::vector<std::string> w = words(s);
    for (size_t i = 0; i < w.size(); ++i)
        if (w[i].size() > 2 && w[i][1] == ':') at[w[i][2]] = i;
    auto before = [&](char child, char parent) {
        return !at.count(child) || !at.count(parent) || at[child] < at[parent];
    };
    return before('d', 'b') && before('b', 'a') && before('c', 'a');
}

class ObjReqXactTest : public ::testing::Test {
  protected:
    ObjReqXactTest() {
        // system - a - b - d
        //            \ c
        a = tree.add(tree.system, OamTree::name_ava("a"));
        b = tree.add(a, OamTree::name_ava("b"));
        c = tree.add(a, OamTree::name_ava("c"));
        d = tree.add(b, OamTree::name_ava("d"));
        for (auto [moi, n] : {std::pair{a, "a"}, {b, "b"}, {c, "c"}, {d, "d"}}) {
            DataUnit du = moi->fdn();
            const unsigned char* p = du;
            names[std::string(reinterpret_cast<const char*>(p), du.size())] = n;
        }
        ObjReqXact::set_factory(MessType::GetReq, &NamingXact::make);
        MisAccessControl::SetAce(&permit);
        fdn_cache_clear();
    }
    ~ObjReqXactTest() override {
        drain();
        MisAccessControl::SetAce(nullptr);
        EXPECT_EQ(request_engine_leftovers(), "");
        ObjReqXact::set_factory(MessType::GetReq, nullptr);
        fdn_cache_clear();
    }
    std::string run(MessScopeType st, unsigned long level, MessMode mode = CONFIRMED,
                    MessSync sync = BEST_EFFORT, Asn1Value oi = Asn1Value(),
                    Asn1Value oc = Asn1Value()) {
        auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
        g->id = 11;
        g->mode = mode;
        g->sync = sync;
        g->scope = MessScope(st, level);
        g->oi = oi ? oi : tree.dn({"a"});
        if (oc)
            g->oc = oc;
        else
            g->oc.encode_oid(TAG_CONT(0), Oid(kTestClass));
        return submit(g);
    }
    // Runs `request` through a new transaction and returns what it sent.
    std::string submit(Message* request) {
        std::vector<std::string> sent;
        auto* act = new Recorder(request);
        act->sent = &sent;
        act->start();
        drain();
        return joined(sent);
    }
    OamTree tree;
    ACE permit{ace_policy::fixed(ACE_PERMIT)};
    LocalMOI *a, *b, *c, *d;
    PMIException frame;
};

TEST_F(ObjReqXactTest, ShapesOfTheScopes) {
    struct Case {
        MessScopeType scope;
        unsigned long level;
        MessMode mode;
        const char* want;
    } cases[] = {
        {BASE_OBJECT, 0, CONFIRMED, "8:a"},
        {NTH_LEVEL, 0, CONFIRMED, "8:aL 8"},
        {NTH_LEVEL, 1, CONFIRMED, "8:bL 8:cL 8"},
        {NTH_LEVEL, 2, CONFIRMED, "8:dL 8"},
        {BASE_TO_NTH_LEVEL, 1, CONFIRMED, "8:aL 8:bL 8:cL 8"},
        {ALL_LEVELS, 0, CONFIRMED, "8:aL 8:bL 8:cL 8:dL 8"},
        {ALL_LEVELS_EXCEPT_BASE, 0, CONFIRMED, "8:bL 8:cL 8:dL 8"},
        {ALL_LEVELS, 0, UNCONFIRMED, ""},
        {BASE_OBJECT, 0, UNCONFIRMED, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "scope " << c.scope << " level " << c.level);
        std::string got = run(c.scope, c.level, c.mode);
        EXPECT_EQ(in_order_of_names(got), c.want);
        EXPECT_TRUE(children_first(got)) << got;
    }
    // Atomic scoped: all objects join one group and answer at the end together.
    std::string atomic = run(ALL_LEVELS, 0, CONFIRMED, ATOMIC);
    EXPECT_EQ(in_order_of_names(atomic), "8:aL 8:bL 8:cL 8:dL 8");
    EXPECT_TRUE(children_first(atomic)) << atomic;
}

TEST_F(ObjReqXactTest, BaseObjectFailures) {
    // A missing instance is answered no-such-instance, also when the look-up says the
    // name is invalid.
    EXPECT_EQ(run(BASE_OBJECT, 0, CONFIRMED, BEST_EFFORT, tree.dn({"zz"})), "15");
    EXPECT_EQ(run(ALL_LEVELS, 0, CONFIRMED, BEST_EFFORT, tree.dn({"zz"})), "15");
    // A class that is not a [0] OBJECT IDENTIFIER.
    Asn1Value bad;
    bad.encode_int(TAG_CONT(1), 7);
    EXPECT_EQ(run(BASE_OBJECT, 0, CONFIRMED, BEST_EFFORT, Asn1Value(), bad), "14");
    // An object whose per-object transaction cannot be made fails the request as a whole.
    ObjReqXact::set_factory(
        MessType::GetReq,
        [](ActXactDesc&, ObjReqXact&, LookupData&) -> OamReqXact* { return nullptr; });
    EXPECT_EQ(run(BASE_OBJECT, 0), "24:a");
}

TEST_F(ObjReqXactTest, TopLevelAccessCheck) {
    struct Case {
        ACEPolicy policy;
        const char* name;
        const char* want;
    } cases[] = {
        {ace_policy::fixed(0), "0", "16:a"},
        {ace_policy::fixed(1), "1", "16:a"},
        {ace_policy::fixed(2), "2", "16:a"},
        {ace_policy::fixed(1, false), "refusal without response", "16:a"},
        {ace_policy::fixed(3), "3", "24:a"},
        {ace_policy::fixed(4), "4", "8:bL 8:cL 8"},
        {ace_policy::fixed(5), "5", "8:bL 8:cL 8"},
        {ace_policy::throwing("rules gone"), "throw", "24:a"},
        {ace_policy::throwing_unknown(), "unknown throw", "24:a"},
    };
    for (auto& c : cases) {
        for (MessSync sync : {BEST_EFFORT, ATOMIC}) {
            SCOPED_TRACE(testing::Message() << c.name << " sync " << sync);
            ACE ace(c.policy);
            MisAccessControl::SetAce(&ace);
            EXPECT_EQ(run(NTH_LEVEL, 1, CONFIRMED, sync), c.want);
            MisAccessControl::SetAce(&permit);
        }
    }
    // A request on the base object alone is not asked about at the top level.
    ACE refuse(ace_policy::fixed(1));
    MisAccessControl::SetAce(&refuse);
    EXPECT_EQ(run(BASE_OBJECT, 0), "8:a");
}

TEST_F(ObjReqXactTest, LocalNamesConvertBelowTheSystem) {
    Asn1Value full;
    ASSERT_TRUE(convert_distname(OamTree::local_dn({"a", "b"}), full));
    EXPECT_EQ(DataUnit(full), DataUnit(b->fdn()));
    Asn1Value same;
    ASSERT_TRUE(convert_distname(b->fdn(), same));
    EXPECT_EQ(DataUnit(same), DataUnit(b->fdn()));
    EXPECT_EQ(run(BASE_OBJECT, 0, CONFIRMED, BEST_EFFORT, OamTree::local_dn({"a", "b"})), "8:b");
}

// A best-effort get at one level answers each object as it is found and lets its
// descriptor go; an object whose lock is taken keeps its descriptor and answers later.
TEST_F(ObjReqXactTest, OneLevelGetAnswersObjectsAsFound) {
    auto* holder = new Recorder(Message::new_message(MessType::SetReq));
    ASSERT_EQ(RsrcLock::acquire(b->puid(), holder->puid(), LOCK_EXCL), LOCK_GRANTED);
    auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
    g->id = 12;
    g->scope = MessScope(NTH_LEVEL, 1);
    g->oi = tree.dn({"a"});
    auto* act = new Recorder(g);
    std::vector<std::string> sent;
    act->sent = &sent;
    act->start();
    drain();
    EXPECT_EQ(joined(sent), "8:cL");
    // c's descriptor is gone already; the request's own and b's remain.
    EXPECT_EQ(oamxact_stats().counter(OX_A_DESC), 2u);
    RsrcOwner::release(holder->puid());
    drain();
    EXPECT_EQ(joined(sent), "8:cL 8:bL 8");
    delete holder;
}

// A delete of everything below the base object is refused when it would reach below an
// object whose name binding forbids deleting what it contains.
TEST_F(ObjReqXactTest, ScopedDeleteHonoursNameBindings) {
    ObjReqXact::set_factory(MessType::DeleteReq, &NamingXact::make);
    NameBindingInfo* keep = NameBindingInfo::create(Oid("1.3.6.1.4.1.99.7.1"), Oid(kTestClass),
                                                    Oid(kTestClass), Oid(kTestNameAttr), 0x10);
    ASSERT_NE(keep, nullptr);
    // e (bound by `keep`) under a, with f under it; g under a without a binding.
    LocalMOI* e = tree.add(a, OamTree::name_ava("e"), PuidImpl(), keep->id);
    tree.add(e, OamTree::name_ava("f"));
    auto del = [&](const std::vector<std::string>& base, MessScopeType st) {
        auto* r = static_cast<DeleteReq*>(Message::new_message(MessType::DeleteReq));
        r->id = 13;
        r->scope = MessScope(st, 0);
        r->oi = tree.dn(base);
        return submit(r);
    };
    // Below b nothing is bound that way: d goes, then the final response.
    EXPECT_EQ(del({"a", "b"}, ALL_LEVELS_EXCEPT_BASE), "8:dL 12");
    // Below a, e may not lose f: access denied instead of any reply.
    std::string got = del({"a"}, ALL_LEVELS_EXCEPT_BASE);
    EXPECT_EQ(got, "16:a");
    delete keep;
    ObjReqXact::set_factory(MessType::DeleteReq, nullptr);
}

// Look-up reports the request cannot use still get the request answered.
TEST_F(ObjReqXactTest, UnusableLookupReportsAnswerProcessingFailure) {
    struct Case {
        const char* name;
        uint32_t depth;
        int status;
        bool diagnostic;
    } cases[] = {
        {"base result naming no object", 0, LOOKUP_LOCAL, true},
        {"children look-up failed", 1, LOOKUP_ERROR, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
        g->id = 4;
        g->scope = MessScope(ALL_LEVELS, 0);
        g->oi = tree.dn({"a"});
        g->access.encode_octets(TAG_UNIV(4), reinterpret_cast<const unsigned char*>("s3cr3t"), 6);
        auto* act = new Recorder(g);
        std::vector<std::string> sent;
        act->sent = &sent;
        act->resp = Message::new_message(MessType::GetRes);  // the prepared final response
        auto* rd = new OamActXactDesc(*act, &act->desc, BOND_COMMIT, nullptr);
        auto* x = static_cast<ObjReqXact*>(ObjReqXact::new_xact(*rd));
        rd->xact = x;
        x->request = g;
        x->scope = g->scope;
        int conts = 0;
        x->cb = Callback([](void* n, void*) { ++*static_cast<int*>(n); }, &conts);
        auto* lt = new LookupTag(act->puid(), x, &NamingXact::make, c.depth, g->scope, CONFIRMED,
                                 &act->desc, BOND_COMMIT);
        LookupData ld;
        ld.type = c.status;
        ld.error = MessType::ProcessFailure;
        testing::internal::CaptureStderr();
        x->build_xact(*lt, ld);
        std::string diagnostic = testing::internal::GetCapturedStderr();
        // The diagnostic shows the request, but not what it proves its rights with.
        EXPECT_EQ(diagnostic.find("get request id=4") != std::string::npos, c.diagnostic)
            << diagnostic;
        EXPECT_EQ(diagnostic.find("access: <hidden>") != std::string::npos, c.diagnostic)
            << diagnostic;
        EXPECT_EQ(diagnostic.find("s3cr3t"), std::string::npos) << diagnostic;
        EXPECT_EQ(x->lookup_cnt, 0);
        EXPECT_EQ(conts, 1);
        ASSERT_NE(act->resp, nullptr);
        EXPECT_EQ(act->resp->type(), MessType::ProcessFailure);
        EXPECT_EQ(act->state, Activity::STATE_FATAL);
        delete act;
    }
}

TEST_F(ObjReqXactTest, LookupCacheIsKeyedByTheFullNameAndChecksTheClass) {
    EXPECT_EQ(run(BASE_OBJECT, 0), "8:a");
    ASSERT_EQ(fdn_cache_size(), 1u);
    myLookupData* e = fdn_cache_fetch(a->fdn());
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->isTemporary());
    // The local name of the same object hits the same entry.
    EXPECT_EQ(run(BASE_OBJECT, 0, CONFIRMED, BEST_EFFORT, OamTree::local_dn({"a"})), "8:a");
    EXPECT_EQ(fdn_cache_size(), 1u);
    // A hit with another class is answered as the look-up would answer it.
    Asn1Value sys;
    sys.encode_oid(TAG_CONT(0), Oid(kSystemClass));
    EXPECT_EQ(run(BASE_OBJECT, 0, CONFIRMED, BEST_EFFORT, Asn1Value(), sys), "35:a");
    // Scoped requests leave no entry behind, temporary or permanent.
    fdn_cache_clear();
    EXPECT_EQ(in_order_of_names(run(NTH_LEVEL, 1)), "8:bL 8:cL 8");
    EXPECT_EQ(fdn_cache_size(), 0u);
    // A failed look-up leaves nothing either.
    EXPECT_EQ(run(BASE_OBJECT, 0, CONFIRMED, BEST_EFFORT, tree.dn({"zz"})), "15");
    EXPECT_EQ(fdn_cache_size(), 0u);
}

TEST_F(ObjReqXactTest, LookupCacheHoldsOneEntryPerNameWithinItsBound) {
    // Other encodings of one name meet its one entry.
    Asn1Value long_a = with_long_lengths(tree.dn({"a"}));
    ASSERT_TRUE(long_a);
    EXPECT_NE(DataUnit(long_a).size(), DataUnit(tree.dn({"a"})).size());
    EXPECT_EQ(run(BASE_OBJECT, 0, CONFIRMED, BEST_EFFORT, long_a), "8:a");
    EXPECT_EQ(run(BASE_OBJECT, 0), "8:a");
    EXPECT_EQ(run(BASE_OBJECT, 0, CONFIRMED, BEST_EFFORT, OamTree::local_dn({"a"})), "8:a");
    EXPECT_EQ(fdn_cache_size(), 1u);
    // Found by the octets it was stored under and by its relative names alike; removed
    // under one encoding, it is gone under the other.
    myLookupData* e = fdn_cache_fetch(tree.dn({"a"}));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(fdn_cache_fetch(long_a), e);
    fdn_cache_remove(long_a);
    EXPECT_EQ(fdn_cache_fetch(tree.dn({"a"})), nullptr);
    EXPECT_EQ(run(BASE_OBJECT, 0), "8:a");
    EXPECT_EQ(fdn_cache_size(), 1u);
    // Past its bound the least recently used entry goes.
    size_t bound = fdn_cache_limit();
    fdn_cache_set_limit(2);
    EXPECT_EQ(run(BASE_OBJECT, 0, CONFIRMED, BEST_EFFORT, tree.dn({"a", "b"})), "8:b");
    EXPECT_EQ(run(BASE_OBJECT, 0, CONFIRMED, BEST_EFFORT, tree.dn({"a"})), "8:a");
    EXPECT_EQ(run(BASE_OBJECT, 0, CONFIRMED, BEST_EFFORT, tree.dn({"a", "c"})), "8:c");
    EXPECT_EQ(fdn_cache_size(), 2u);
    EXPECT_EQ(fdn_cache_fetch(tree.dn({"a", "b"})), nullptr);
    EXPECT_NE(fdn_cache_fetch(tree.dn({"a"})), nullptr);
    fdn_cache_set_limit(bound);
}

// A request's name may be a view of the buffer it was decoded from; the entry made for it
// keeps its own octets when that buffer is gone.
TEST_F(ObjReqXactTest, LookupCacheOwnsTheNamesItKeeps) {
    DataUnit enc = tree.dn({"a"});
    std::vector<unsigned char> buffer(static_cast<const unsigned char*>(enc),
                                      static_cast<const unsigned char*>(enc) + enc.size());
    {
        Asn1Value view(DataUnit(buffer.size(), static_cast<const unsigned char*>(buffer.data())));
        EXPECT_EQ(run(BASE_OBJECT, 0, CONFIRMED, BEST_EFFORT, view), "8:a");
    }
    std::fill(buffer.begin(), buffer.end(), 0);  // the request's buffer, reused
    EXPECT_NE(fdn_cache_fetch(tree.dn({"a"})), nullptr);
}

}  // namespace

}  // namespace objreqxact_test_cases
