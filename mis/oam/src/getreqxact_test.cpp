// M-GET over the fixture tree: the attribute selection and the per-object outcomes, with
// a test class whose attributes keep fixed values.
#include "mis/GetReqXact.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mis/FdnCache.h"
#include "mis/MetaFlags.h"
#include "oam_fixture.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"

namespace {

// x1, x2 readable; x3 not readable by managers; x4 readable but without value; x5
// readable, fetched first (its fetch may report an error).
const char* const kAttr[] = {"1.3.6.1.4.1.99999.7.1", "1.3.6.1.4.1.99999.7.2",
                             "1.3.6.1.4.1.99999.7.3", "1.3.6.1.4.1.99999.7.4",
                             "1.3.6.1.4.1.99999.7.5"};
const char* const kUnknown = "1.3.6.1.4.1.99999.7.9";
bool fetch_fails = false;
// x2's read throws its error instead of recording it (as some classes' code does).
bool x2_read_throws = false;
// The objects whose x1 has no value, as a writer left them in memory.
std::map<const LocalMOI*, bool> x1_unset;

// x1 and x2 of the objects a writer has changed (both at once, or only x1 when the
// writer is half way), in place of 1 and 2.
std::map<const LocalMOI*, std::pair<long, long>> written;
// x5's fetches wait here while set, until the test answers them.
bool hold_fetches = false;
std::vector<Callback> held_fetches;

void read_value(LocalMOI* moi, const AttributeInfo& ai, Asn1Value& out) {
    if (x2_read_throws && ai.tmpl->id == Oid(kAttr[1])) throw new NoSuchX("x2 is gone");
    for (long i = 0; i < 5; ++i) {
        Oid o(kAttr[i]);
        if (cmpOid(const_cast<Oid*>(&ai.tmpl->id), &o) == 0 && i != 3 &&
            !(i == 0 && x1_unset[moi])) {
            auto w = written.find(moi);
            long v = w == written.end() || i > 1 ? i + 1 : i == 0 ? w->second.first : w->second.second;
            out.encode_int(TAG_INT, v);
        }
    }
}

void fetch_value(LocalMOI*, const AttributeInfo&, const Callback& done) {
    if (hold_fetches) {
        held_fetches.push_back(done);
        return;
    }
    done.exec(fetch_fails ? static_cast<void*>(new Operr(7)) : nullptr);
}

std::string name_of(const Asn1Value& id) {
    Oid o;
    if (id.tag() != TAG_CONT(0) || !id.decode_oid(o)) return "?";
    for (int i = 0; i < 5; ++i) {
        Oid k(kAttr[i]);
        if (cmpOid(&o, &k) == 0) return "x" + std::to_string(i + 1);
    }
    return "u";
}

class Recorder : public ReplyRecorder {
  public:
    using ReplyRecorder::ReplyRecorder;
    std::string describe(Message* m) override { return describe_attr_reply(m, name_of); }
};

class GetReqXactTest : public ::testing::Test {
  protected:
    GetReqXactTest() {
        static AttributeInfo infos[5];
        static bool made = false;
        if (!made) {
            made = true;
            for (int i = 0; i < 5; ++i) {
                auto* t = new AttributeTmpl(Oid(kAttr[i]), Asn1Type(AK_INTEGER), 0);
                AttrAccessFuncs afs;
                afs.read = read_value;
                if (i == 4) afs.fetch = fetch_value;
                infos[i].initialize(t, U32PackageIndexDict(), i == 2 ? 0u : static_cast<uint32_t>(AP_GET), Asn1Value(),
                                    Asn1Value(), Asn1Type(), Asn1Type(), afs, nullptr, nullptr);
            }
        }
        saved_attrs = tree.test_class->attrs;
        tree.test_class->attrs = OidAttributeInfoDict(infos, 5);
        a = tree.add(tree.system, OamTree::name_ava("a"));
        b = tree.add(a, OamTree::name_ava("b"));
        c = tree.add(a, OamTree::name_ava("c"));
        ObjReqXact::set_factory(MessType::GetReq, &GetReqXact::new_xact);
        MisAccessControl::SetAce(&permit);
        fdn_cache_clear();
        fetch_fails = false;
        x2_read_throws = false;
        x1_unset.clear();
        written.clear();
        hold_fetches = false;
        held_fetches.clear();
    }
    ~GetReqXactTest() override {
        drain();
        MisAccessControl::SetAce(nullptr);
        EXPECT_EQ(request_engine_leftovers(), "");
        EXPECT_EQ(get_req_stats().counter(GR_A_XACT), 0u);
        ObjReqXact::set_factory(MessType::GetReq, nullptr);
        fdn_cache_clear();
        tree.test_class->attrs = saved_attrs;
    }
    static Asn1Value ids(const std::vector<const char*>& oids) {
        Asn1Value l;
        l.start_construct(TAG_SET, 0);
        for (const char* o : oids) {
            Asn1Value id;
            id.encode_oid(TAG_CONT(0), Oid(o));
            l.add_component(id);
        }
        return l;
    }
    std::string run(const Asn1Value& list, uint32_t flags = 0, MessScopeType st = BASE_OBJECT,
                    MessSync sync = BEST_EFFORT, Asn1Value filter = Asn1Value(),
                    unsigned long level = 0) {
        std::vector<std::string> sent;
        start(sent, list, flags, st, sync, filter, level);
        drain();
        return joined_replies(sent);
    }
    void start(std::vector<std::string>& sent, const Asn1Value& list, uint32_t flags = 0,
               MessScopeType st = BASE_OBJECT, MessSync sync = BEST_EFFORT,
               Asn1Value filter = Asn1Value(), unsigned long level = 0) {
        auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
        g->id = 11;
        g->mode = CONFIRMED;
        g->sync = sync;
        g->flags = flags;
        g->scope = MessScope(st, level);
        g->oi = tree.dn({"a"});
        g->oc.encode_oid(TAG_CONT(0), Oid(kTestClass));
        g->attr_id_list = list;
        g->filter = filter;
        auto* act = new Recorder(g);
        act->sent = &sent;
        act->start();
    }
    OamTree tree;
    OidAttributeInfoDict saved_attrs;
    ACE permit{ace_policy::fixed(ACE_PERMIT)};
    LocalMOI *a, *b, *c;
    PMIException frame;
};

TEST_F(GetReqXactTest, AttributeSelection) {
    const char* x1 = kAttr[0];
    const char* x2 = kAttr[1];
    const char* x3 = kAttr[2];
    const char* x4 = kAttr[3];
    struct Case {
        const char* what;
        Asn1Value list;
        uint32_t flags;
        const char* want;
    } cases[] = {
        // Without a list every readable attribute with a value, in class order; x3 may
        // not be read, x4 has no value.
        {"no list", Asn1Value(), 0, "8 x1 x2 x5"},
        {"no list, overridden", Asn1Value(), ReqMess::OVERRIDE_ATTR_CHECKS, "8 x1 x2 x3 x5"},
        {"named in order", ids({x2, x1}), 0, "8 x2 x1"},
        {"unknown and known", ids({kUnknown, x1}), 0, "21 E5:u x1!"},
        // accessDenied (2): the class has it, managers may not read it.
        {"not readable", ids({x3}), 0, "21 E2:x3"},
        {"override", ids({x3}), ReqMess::OVERRIDE_ATTR_CHECKS, "8 x3"},
        {"duplicate", ids({x1, x1}), 0, "8 x1"},
        {"no value", ids({x4, x2}), 0, "21 E5:x4 x2!"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.list, c.flags), c.want);
    }
    // A list that is not a SET OF identifiers is a mistyped argument.
    Asn1Value bad;
    bad.encode_int(TAG_INT, 3);
    EXPECT_EQ(run(bad), "44");
}

// The reply names its object by the object's own name, whichever encoding of that name
// the request used: on the first get (the look-up) and on the next ones (the name cache).
TEST_F(GetReqXactTest, TheReplyNamesTheObjectByItsOwnName) {
    class NameRecorder : public ReplyRecorder {
      public:
        using ReplyRecorder::ReplyRecorder;
        std::string describe(Message* m) override {
            if (m->type() != MessType::GetRes) return "?";
            const DataUnit name = static_cast<GetRes*>(m)->oi;
            return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(name)),
                               name.size());
        }
    };
    const DataUnit own = a->fdn();
    const std::string want(reinterpret_cast<const char*>(static_cast<const unsigned char*>(own)),
                           own.size());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
        g->id = 11;
        g->mode = CONFIRMED;
        g->oi = with_long_lengths(tree.dn({"a"}));
        g->oc.encode_oid(TAG_CONT(0), Oid(kTestClass));
        g->attr_id_list = ids({kAttr[0]});
        std::vector<std::string> sent;
        auto* act = new NameRecorder(g);
        act->sent = &sent;
        act->start();
        drain();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], want);
    }
    EXPECT_EQ(fdn_cache_size(), 1u);
}

TEST_F(GetReqXactTest, FetchErrorAndAtomic) {
    fetch_fails = true;
    // The fetch error replaces the object's reply even though x1 could be read.
    EXPECT_EQ(run(ids({kAttr[0], kAttr[4]})), "24");
    fetch_fails = false;
    // An atomic request turns a per-attribute error into a processing failure.
    EXPECT_EQ(run(ids({kUnknown, kAttr[0]}), 0, BASE_OBJECT, ATOMIC), "24");
    EXPECT_EQ(run(ids({kAttr[0]}), 0, BASE_OBJECT, ATOMIC), "8 x1");
}

// A read that throws its error is answered as one that records it: the attribute is
// left out with an error, the others are read, and nothing escapes the request.
TEST_F(GetReqXactTest, AReadThatThrowsIsAnAttributeError) {
    x2_read_throws = true;
    EXPECT_EQ(run(ids({kAttr[1], kAttr[0]})), "21 E5:x2 x1!");
    EXPECT_EQ(run(Asn1Value()), "21 x1! x5!");
}

TEST_F(GetReqXactTest, ScopedGetLinksRepliesPerObject) {
    std::string s = run(ids({kAttr[0]}), 0, ALL_LEVELS_EXCEPT_BASE);
    EXPECT_EQ(s, "8L x1 | 8L x1 | 8");
}

TEST_F(GetReqXactTest, ReadsOnlyUnderTheLock) {
    // Held exclusively by another request: the get waits and reads after the release;
    // when the object is deleted meanwhile the get hears of it and reads nothing.
    for (bool deleted : {false, true}) {
        SCOPED_TRACE(deleted);
        auto* writer = new Recorder(Message::new_message(MessType::SetReq));
        ASSERT_EQ(RsrcLock::acquire(a->puid(), writer->puid(), LOCK_EXCL), LOCK_GRANTED);
        std::vector<std::string> sent;
        start(sent, ids({kAttr[0]}));
        drain();
        EXPECT_EQ(joined_replies(sent), "");
        if (deleted) {
            MOIHandle h(a->puid());
            OamReqXact::notify_delete(h);
        }
        RsrcOwner::release(writer->puid());
        drain();
        EXPECT_EQ(joined_replies(sent), deleted ? "15" : "8 x1");
        delete writer;
    }
}

// An empty `or` matches nothing, an empty `and` everything.
Asn1Value filter_of(bool match) {
    Asn1Value f;
    f.start_construct(TAG_CONT(match ? 9 : 10), 0);
    return f;
}

TEST_F(GetReqXactTest, FilterDecidesWhichObjectsAnswer) {
    // The base object that does not match answers an empty result.
    EXPECT_EQ(run(ids({kAttr[0]}), 0, BASE_OBJECT, BEST_EFFORT, filter_of(false)), "8");
    EXPECT_EQ(run(ids({kAttr[0]}), 0, BASE_OBJECT, BEST_EFFORT, filter_of(true)), "8 x1");
    // A wider scope skips the objects that do not match.
    EXPECT_EQ(run(ids({kAttr[0]}), 0, ALL_LEVELS_EXCEPT_BASE, BEST_EFFORT, filter_of(false)), "8");
}

// x1 has a value.
Asn1Value x1_present() {
    Asn1Value id, present, item;
    id.encode_oid(TAG_CONT(0), Oid(kAttr[0]));
    present.start_construct(TAG_CONT(4), 0);
    present.add_component(id);
    item.start_construct(TAG_CONT(8), 0);
    item.add_component(present);
    return item;
}

// A best-effort get of the level below the base passes over the objects its filter
// rejects without a transaction of their own; what a writer holds, and what the filter
// selects, is judged again under the object's lock.
TEST_F(GetReqXactTest, FilterAtOnceAndAgainUnderTheLock) {
    auto scoped = [&](std::vector<std::string>& sent) {
        start(sent, ids({kAttr[0]}), 0, NTH_LEVEL, BEST_EFFORT, x1_present(), 1);
    };
    unsigned long passed = oamxact_stats().counter(OX_OXL_FILTERED);
    unsigned long made = get_req_stats().counter(GR_T_XACT);
    x1_unset[c] = true;
    EXPECT_EQ(run(ids({kAttr[0]}), 0, NTH_LEVEL, BEST_EFFORT, x1_present(), 1), "8L x1 | 8");
    EXPECT_EQ(oamxact_stats().counter(OX_OXL_FILTERED), passed + 1);  // c
    EXPECT_EQ(get_req_stats().counter(GR_T_XACT), made + 1);         // b only

    // A writer holds c, its uncommitted change not matching: the get waits for it and
    // reads what the writer leaves (here: it undoes its change).
    {
        auto* writer = new Recorder(Message::new_message(MessType::SetReq));
        ASSERT_EQ(RsrcLock::acquire(c->puid(), writer->puid(), LOCK_EXCL), LOCK_GRANTED);
        unsigned long freed = get_req_stats().counter(GR_L_FREE);
        std::vector<std::string> sent;
        scoped(sent);
        drain();
        x1_unset[c] = false;
        RsrcOwner::release(writer->puid());
        drain();
        EXPECT_EQ(joined_replies(sent), "8L x1 | 8L x1 | 8");
        EXPECT_EQ(get_req_stats().counter(GR_L_FREE), freed + 1);  // the wait, in the get's record
        delete writer;
    }

    // b matches when the filter first sees it, but a writer queued before the get
    // changes it before the get's lock is granted: b does not answer.
    {
        auto* reader = new Recorder(Message::new_message(MessType::GetReq));
        auto* writer = new Recorder(Message::new_message(MessType::SetReq));
        ASSERT_EQ(RsrcLock::acquire(b->puid(), reader->puid(), LOCK_SHARE), LOCK_GRANTED);
        struct Writer {
            Recorder* owner;
            LocalMOI* b;
            static void answer(void* me, void* d) {
                auto* w = static_cast<Writer*>(me);
                auto* r = static_cast<RsrcLockData*>(d);
                if (r->result == LOCK_FREE &&
                    RsrcLock::acquire(w->b->puid(), w->owner->puid(), LOCK_EXCL) != LOCK_GRANTED)
                    return;
                x1_unset[w->b] = true;
                RsrcOwner::release(w->owner->puid());
            }
        } w{writer, b};
        ASSERT_TRUE(RsrcLock::acquire(b->puid(), writer->puid(), LOCK_EXCL,
                                      Callback(&Writer::answer, &w)));
        x1_unset[c] = true;
        std::vector<std::string> sent;
        scoped(sent);
        drain();
        EXPECT_EQ(joined_replies(sent), "");
        RsrcOwner::release(reader->puid());
        drain();
        EXPECT_TRUE(x1_unset[b]);
        EXPECT_EQ(joined_replies(sent), "8");
        delete writer;
        delete reader;
    }
}

// The values of a get result: "x1=1 x2=2 x5=5"; the reply's type alone otherwise.
std::string values_of(Message* m) {
    if (m->type() != MessType::GetRes) return std::to_string(static_cast<int>(m->type()));
    std::string s;
    Asn1Value e;
    const Asn1Value& list = static_cast<GetRes*>(m)->attr_list;
    for (bool more = list.first_component(e); more && e; more = list.next_component(e, e)) {
        Asn1Value id, v;
        long n = -1;
        e.first_component(id);
        e.next_component(id, v);
        v.decode_int(n);
        s += (s.empty() ? "" : " ") + name_of(id) + "=" + std::to_string(n);
    }
    return s;
}

class ValueRecorder : public ReplyRecorder {
  public:
    using ReplyRecorder::ReplyRecorder;
    std::string describe(Message* m) override { return values_of(m); }
};

// x5 and x1 present: true of the object before and after the write of the race below
// (which takes x1 away half way and gives it its new value at the end), false half way.
Asn1Value half_way_filter() {
    auto present = [](const char* attr) {
        Asn1Value id, body, it;
        id.encode_oid(TAG_CONT(0), Oid(attr));
        body.start_construct(TAG_CONT(4), 0);
        body.add_component(id);
        it.start_construct(TAG_CONT(8), 0);
        it.add_component(body);
        return it;
    };
    Asn1Value all;
    all.start_construct(TAG_CONT(9), 0);
    all.add_component(present(kAttr[4]));
    all.add_component(present(kAttr[0]));
    return all;
}

// A best-effort get that no writer holds up reads without a lock-table entry; a writer
// that takes hold of the object while the get waits for a fetch makes it read again
// under the lock. Whatever the order, the get sees the object before the write or after
// it, never half way (x1 written, x2 not yet).
TEST_F(GetReqXactTest, AReadRacingAWriteSeesWholeStates) {
    enum class Writer { None, CommitsBeforeTheRead, HoldsAtTheReadThenCommits,
                        HoldsAtTheReadThenUndoes, OnAnotherObject, HoldsBeforeTheGet };
    struct Case {
        const char* what;
        Writer writer;
        MessSync sync;
        const char* want;
        size_t locks_while_fetching;  // lock-table entries while the fetch waits (no writer yet)
        bool filtered;  // with half_way_filter (its fetch of x5 is the one that waits)
    } cases[] = {
        {"no writer", Writer::None, BEST_EFFORT, "x1=1 x2=2 x5=5", 0, false},
        {"atomic: locks as before", Writer::None, ATOMIC, "x1=1 x2=2 x5=5", 1, false},
        {"commits before the read", Writer::CommitsBeforeTheRead, BEST_EFFORT,
         "x1=10 x2=20 x5=5", 0, false},
        {"holds at the read, commits", Writer::HoldsAtTheReadThenCommits, BEST_EFFORT,
         "x1=10 x2=20 x5=5", 0, false},
        // The filter, judging the half-way state, would answer no match.
        {"holds while the filter judges, commits", Writer::HoldsAtTheReadThenCommits,
         BEST_EFFORT, "x1=10 x2=20 x5=5", 0, true},
        {"holds at the read, undoes", Writer::HoldsAtTheReadThenUndoes, BEST_EFFORT,
         "x1=1 x2=2 x5=5", 0, false},
        // Any exclusive hold makes the read start again: still the whole state.
        {"writes another object", Writer::OnAnotherObject, BEST_EFFORT, "x1=1 x2=2 x5=5", 0,
         false},
        {"holds before the get, commits", Writer::HoldsBeforeTheGet, BEST_EFFORT,
         "x1=10 x2=20 x5=5", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        written.clear();
        hold_fetches = true;
        held_fetches.clear();
        auto* writer = new Recorder(Message::new_message(MessType::SetReq));
        LocalMOI* target = c.writer == Writer::OnAnotherObject ? b : a;
        auto take_hold = [&] {
            ASSERT_EQ(RsrcLock::acquire(target->puid(), writer->puid(), LOCK_EXCL), LOCK_GRANTED);
            if (target != a) return;
            written[a] = {10, 2};  // half way
            if (c.filtered) x1_unset[a] = true;
        };
        auto commit = [&] {
            if (target == a) written[a] = {10, 20};
            x1_unset.erase(a);
            RsrcOwner::release(writer->puid());
        };
        if (c.writer == Writer::HoldsBeforeTheGet) take_hold();
        std::vector<std::string> sent;
        auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
        g->id = 11;
        g->mode = CONFIRMED;
        g->sync = c.sync;
        g->scope = MessScope(BASE_OBJECT, 0);
        g->oi = tree.dn({"a"});
        g->oc.encode_oid(TAG_CONT(0), Oid(kTestClass));
        g->attr_id_list = ids({kAttr[0], kAttr[1], kAttr[4]});
        if (c.filtered) g->filter = half_way_filter();
        auto* act = new ValueRecorder(g);
        act->sent = &sent;
        act->start();
        drain();
        if (c.writer == Writer::HoldsBeforeTheGet) {
            EXPECT_TRUE(held_fetches.empty());  // the get waits for the lock
            hold_fetches = false;
            commit();
            drain();
        } else {
            ASSERT_EQ(held_fetches.size(), 1u);
            EXPECT_EQ(RsrcLock::lock_count(), c.locks_while_fetching);
            if (c.writer != Writer::None) take_hold();
            if (c.writer == Writer::CommitsBeforeTheRead || c.writer == Writer::OnAnotherObject)
                commit();
            hold_fetches = false;
            Callback done = held_fetches[0];
            held_fetches.clear();
            done.exec(nullptr);
            drain();
            if (c.writer == Writer::HoldsAtTheReadThenCommits ||
                c.writer == Writer::HoldsAtTheReadThenUndoes) {
                EXPECT_EQ(joined_replies(sent), "");  // waits for the writer
                if (c.writer == Writer::HoldsAtTheReadThenUndoes) {
                    written.erase(a);
                    x1_unset.erase(a);
                    RsrcOwner::release(writer->puid());
                } else {
                    commit();
                }
                drain();
            }
        }
        EXPECT_EQ(joined_replies(sent), c.want);
        EXPECT_EQ(RsrcLock::lock_count(), 0u);
        delete writer;
    }
}

TEST_F(GetReqXactTest, PerObjectAccessCheck) {
    struct Case {
        const char* what;
        ACEPolicy policy;
        MessSync sync;
        const char* want;
    } cases[] = {
        {"permit", ace_policy::fixed(ACE_PERMIT), BEST_EFFORT, "8 x1"},
        {"refuse 0", ace_policy::fixed(static_cast<ACEEnforcementAction>(0)), BEST_EFFORT, "16"},
        {"refuse 1", ace_policy::fixed(static_cast<ACEEnforcementAction>(1)), BEST_EFFORT, "16"},
        {"refuse 1 atomic", ace_policy::fixed(static_cast<ACEEnforcementAction>(1)), ATOMIC, "16"},
        {"refuse 2", ace_policy::fixed(static_cast<ACEEnforcementAction>(2)), BEST_EFFORT, "16"},
        {"invalid 3", ace_policy::fixed(static_cast<ACEEnforcementAction>(3)), BEST_EFFORT, "24"},
        {"no response", ace_policy::fixed(static_cast<ACEEnforcementAction>(1), false), BEST_EFFORT,
         "24"},
        {"throw", ace_policy::throwing("no rules"), BEST_EFFORT, "24"},
        {"throw other", ace_policy::throwing_unknown(), BEST_EFFORT, "24"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        permit.set_policy(ace_policy::checking_each(c.policy));
        EXPECT_EQ(run(ids({kAttr[0]}), 0, BASE_OBJECT, c.sync), c.want);
    }
}

}  // namespace
