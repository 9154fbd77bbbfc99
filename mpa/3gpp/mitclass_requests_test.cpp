// Class entries against a repository double on an in-process pair of access points: the
// class-information reply filling the entry (attributes skipped when incomplete, shared
// templates, property flags, behaviour answers), replies that are unusable, silence
// bounded by the request time limit, the index mappings, and threads asking for
// overlapping classes.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MdrSubr.h"
#include "MdrSubr3gpp.h"
#include "mitclass.h"
#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Message.h"
#include "pmi/PMIException.h"
#include "x3gpp_test_support.h"
#include "pmi/Scheduler.h"

// This file's cases and helpers, apart from the other files built with it.
namespace mitclass_requests_test_cases {

using namespace x3gpp;

namespace {

using x3gpp_test::reason;

// Root of the OIDs these cases make up. The trailing dot matters because callers append the rest
// directly: classes sit under "3.", attributes under "7.", name bindings under "6.". So cls(500)
// is 1.3.6.1.4.1.32473.86.400.3.500 and can't collide with att(500).
const std::string kArc = "1.3.6.1.4.1.32473.86.400.";
Oid cls(int n) { return Oid((kArc + "3." + std::to_string(n)).c_str()); }
Oid att(int n) { return Oid((kArc + "7." + std::to_string(n)).c_str()); }

// An empty list still gives a constructed value with no components, which the replies use for
// parts they leave blank. The tag can be replaced, for instance by TAG_SET for an attribute's
// properties.
Asn1Value seq(const std::vector<Asn1Value>& items, const Asn1Tag& tag = TAG_SEQ) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& i : items) v.add_component(i);
    return v;
}
// The tag parameter matters to the receiver: class replies carry their OIDs under TAG_CONT(0), and
// index_of_attr refuses the same OID under the plain TAG_OID.
Asn1Value oid_v(const Oid& o, const Asn1Tag& tag = TAG_OID) {
    Asn1Value v;
    v.encode_oid(tag, o);
    return v;
}
Asn1Value octets(const std::string& s, const Asn1Tag& tag = TAG_OCTSTR) {
    Asn1Value v;
    v.encode_octets(tag, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}
Asn1Value enumv(long n) {
    Asn1Value v;
    v.encode_enum(TAG_ENUM, n);
    return v;
}
Asn1Value null_v() {
    Asn1Value v;
    v.encode_null(TAG_NULL);
    return v;
}

// An attribute entry of a class-information reply; `complete` false leaves out the
// initial value.
Asn1Value attr_entry(int n, const std::string& notation, std::vector<long> props, const Asn1Value& dflt,
                     bool complete = true) {
    // A full entry has six parts in fixed order: id, an empty sequence, the type (an empty string,
    // then the notation), the set of properties, the default and the initial value. A NULL default
    // means that there is none.
    std::vector<Asn1Value> p;
    for (long e : props) p.push_back(enumv(e));
    std::vector<Asn1Value> parts{oid_v(att(n), TAG_CONT(0)), seq({}), seq({octets(""), octets(notation)}),
                                 seq(p, TAG_SET), dflt};
    // Without this part the entry has five components, and the class under test leaves the
    // attribute out instead of failing the whole reply.
    if (complete) parts.push_back(null_v());
    return seq(parts);
}

// The class-information reply for `c` with the attributes and behaviour answers.
Asn1Value class_reply(const Oid& c, const std::vector<Asn1Value>& attrs, const std::vector<Asn1Value>& answers = {}) {
    // Five parts in fixed order: the class id, an empty sequence, the attributes, another empty
    // sequence and the behaviour answers. The id has to be the class that was asked for, or the
    // entry ends as failed.
    return seq({oid_v(c, TAG_CONT(0)), seq({}), seq(attrs), seq({}), seq(answers)});
}

// The repository double: answers each action on the other half of the pair by `answer`
// (null: silence), counting the requests per class.
class Double {
  public:
    enum Kind { action_result, processing_failure, get_result, silence };
    struct Answer {
        Kind kind = action_result;
        Asn1Value info;
    };
    // Called after m is released and read without a lock, so a case sets it before its requests
    // start and not while one is running. Lambdas that capture locals by reference work because
    // the request is answered while the test body is still waiting.
    std::function<Answer(const Oid& action, const Asn1Value& arg)> answer;
    std::mutex m;
    // Counts requests whatever their action, so class information, bindings and behaviour text for
    // one class add up. The counts are not reset between cases: a case either uses class numbers
    // of its own or compares with an earlier count.
    std::map<std::string, int> asked;  // by the dotted OID of the argument's class

    // One end of the pair becomes the global MIS_SAP that the code under test sends on, the other
    // stays here. The callback keeps this object's address, so the double must outlive the pair.
    Double() {
        MessageSAP* mine = nullptr;
        EXPECT_TRUE(create_kern_sap_pair(&MIS_SAP, &mine));
        sap_ = mine;
        sap_->request_cb = Callback(&Double::on_request, this);
    }
    int count(const Oid& c) {
        char t[256];
        c.format(t, sizeof t);
        std::lock_guard<std::mutex> l(m);
        // operator[] adds a zero for a class nobody asked about, so such a class reads as 0 and
        // needs no special case.
        return asked[t];
    }

  private:
    // Static so that it can serve as a callback; the object comes back through self. One call may
    // find several requests waiting, so it loops until receive_request gives no more.
    static void on_request(void* self, void*) {
        auto* d = static_cast<Double*>(self);
        Message* m = nullptr;
        while (d->sap_->receive_request(m)) {
            MessagePtr req(m);
            // The cast relies on actions being the only requests that the cases send to this end;
            // the message type is not checked.
            auto* a = static_cast<ActionReq*>(req.get());
            Oid action, c;
            a->action_type.decode_oid(action);
            // The class is either the first component of a constructed argument or the whole
            // argument. If neither decodes, as with a document's name, c keeps its default value
            // and the request is counted under that.
            Asn1Value first;
            if (a->action_info.constructed() && a->action_info.first_component(first))
                first.decode_oid(c);
            else
                a->action_info.decode_oid(c);
            char t[256] = "";
            c.format(t, sizeof t);
            {
                std::lock_guard<std::mutex> l(d->m);
                ++d->asked[t];
            }
            Answer ans = d->answer(action, a->action_info);
            // The request is already counted here, so a case can tell "asked but unanswered" from
            // "not asked". The requester gets nothing and waits until its time limit.
            if (ans.kind == silence) continue;
            MessType rt = ans.kind == action_result       ? MessType::ActionRes
                          : ans.kind == processing_failure ? MessType::ProcessFailure
                                                            : MessType::GetRes;
            // The reply repeats the request's id and swaps source and destination, which is how it
            // gets back to the waiting requester. Only an ActionRes carries info; the other kinds
            // go out with these header fields alone.
            Message* r = Message::new_message(rt);
            r->id = req->id;
            r->src = req->dst;
            r->dst = req->src;
            if (rt == MessType::ActionRes) {
                static_cast<ActionRes*>(r)->action_type = a->action_type;
                static_cast<ActionRes*>(r)->action_reply = ans.info;
            }
            // A message that was sent is no longer this function's to free; only a refused one is
            // deleted here.
            if (!d->sap_->send(r)) Message::delete_message(r);
        }
    }
    MessageSAP* sap_ = nullptr;
};

// The cache of classes is shared by the whole process, so the cases here use separate class
// numbers and delete the entries they make. An entry left behind would be found by a later case in
// place of a fresh one.
class ClassEntries : public ::testing::Test {
  protected:
    // One double for every suite of the program (Queries runs this too): the cache keeps
    // MIS_SAP, so the double and its pair stay as long as the process.
    static void SetUpTestSuite() {
        if (!d) d = new Double;
    }
    void SetUp() override {
        ::setenv("VX_MDR_REQUEST_TIMEOUT", "5", 1);
        // Also replaces the lambda of the previous case, whose captured references died with that
        // test body. A case that sets no answer of its own therefore runs into the time limit
        // rather than into stale data.
        d->answer = [](const Oid&, const Asn1Value&) { return Double::Answer{Double::silence, {}}; };
    }
    static Double* d;
};
Double* ClassEntries::d;

// With 1 as its third argument the constructor sends the request itself, so the entry is already
// resolved when it returns. Cases that want to watch the request fail pass 0 and call
// get_class_info themselves.
TEST_F(ClassEntries, TheClassInformationFillsASeededEntry) {
    const Oid c = cls(1);
    Asn1Value five;
    five.encode_int(TAG_INT, 5);
    d->answer = [&](const Oid&, const Asn1Value&) {
        return Double::Answer{
            Double::action_result,
            class_reply(c, {attr_entry(1, "INTEGER", {0, 5}, null_v()), attr_entry(2, "BOOLEAN", {0}, null_v(), false),
                            attr_entry(3, "INTEGER", {0, 1, 4}, five)})};
    };
    auto* e = new MT_BaseOC(c, 1, 1, 0, nullptr);
    EXPECT_EQ(e->get_state(), RESOLVE_DONE);
    EXPECT_EQ(MT_BaseOC::find_class(c), e);
    EXPECT_EQ(d->count(c), 1);
    // The second entry lacks its initial value: two attributes, in reply order.
    ASSERT_EQ(e->numb_attrs(), 2);
    // Indices are given after incomplete entries are dropped: of the three entries sent, att(1)
    // gets 0 and att(3) gets 1, not 2.
    EXPECT_EQ(e->index_of_attr(att(1), 0), 0u);
    EXPECT_EQ(e->index_of_attr(att(3), 0), 1u);
    EXPECT_EQ(e->index_of_attr(att(2), 0), ~0UL);
    // att(3) sits at index 1, so with 2 as the second argument it is not found either, and the
    // answer is ~0UL as for an unknown attribute.
    EXPECT_EQ(e->index_of_attr(att(3), 2), ~0UL);
    // The 99 is a value no lookup here would give, so the checks on it show that lookup_attr
    // really wrote the index.
    unsigned long at = 99;
    const AttributeInfo* a1 = e->lookup_attr(att(1), &at, 0);
    ASSERT_TRUE(a1);
    EXPECT_EQ(at, 0u);
    // Property n of the reply becomes bit n + 1 of props: {0, 5} gives 0x02 | 0x40 = 0x42, and {0,
    // 1, 4} below gives 0x02 | 0x04 | 0x20.
    EXPECT_EQ(a1->props, 0x42u);
    EXPECT_FALSE(a1->default_val);
    const AttributeInfo* a3 = e->lookup_attr(att(3), &at, 0);
    ASSERT_TRUE(a3);
    EXPECT_EQ(a3->props, 0x02u | 0x04u | 0x20u);
    EXPECT_TRUE(a3->default_val);
    // A second class with the same attribute shares its template.
    const Oid c2 = cls(2);
    d->answer = [&](const Oid&, const Asn1Value&) {
        return Double::Answer{Double::action_result, class_reply(c2, {attr_entry(1, "GraphicString", {0}, null_v())})};
    };
    auto* e2 = new MT_BaseOC(c2, 1, 1, 0, nullptr);
    EXPECT_EQ(e2->get_attr_tmpl(0), e->get_attr_tmpl(0));
    // The second reply calls att(1) a GraphicString, yet the kind stays INTEGER: the template made
    // from the first reply is reused and the later notation has no effect.
    EXPECT_EQ(e2->get_attr_tmpl(0)->get_syntax().kind(), AK_INTEGER);
    // The class has one attribute, so index 1 is just past the end. reason gives the thrown
    // exception as text that begins with its class name, and rfind(name, 0) == 0 tests for that
    // prefix without depending on the rest of the message.
    EXPECT_EQ(reason([&] { e2->get_attr_tmpl(1); }).rfind("InvalidX", 0), 0u);
    delete e2;
    EXPECT_EQ(MT_BaseOC::find_class(c2), nullptr);
    delete e;
}

TEST_F(ClassEntries, UnusableRepliesLeaveTheEntryFailed) {
    // The first reply is well formed and only names the wrong class, so the entry has to compare
    // the id with its own. In these four cases the constructor doesn't throw; the failure shows in
    // the state and in the empty attribute list.
    struct Case {
        const char* what;
        Double::Kind kind;
        Asn1Value info;
    } cases[] = {
        {"another class", Double::action_result, class_reply(cls(99), {})},
        {"not a sequence", Double::action_result, octets("x")},
        {"an error answer", Double::processing_failure, Asn1Value()},
        {"another kind of reply", Double::get_result, Asn1Value()},
    };
    int n = 10;
    for (const Case& k : cases) {
        const Oid c = cls(n++);
        d->answer = [&](const Oid&, const Asn1Value&) { return Double::Answer{k.kind, k.info}; };
        auto* e = new MT_BaseOC(c, 1, 1, 0, nullptr);
        EXPECT_EQ(e->get_state(), RESOLVE_FAILED) << k.what;
        EXPECT_EQ(e->numb_attrs(), 0) << k.what;
        delete e;
    }
    // A type the parser refuses: the class keeps the list it had, and is failed.
    const Oid c = cls(20);
    auto* e = new MT_BaseOC(c, 1, 0, 0, nullptr);
    d->answer = [&](const Oid&, const Asn1Value&) {
        return Double::Answer{Double::action_result, class_reply(c, {attr_entry(4, "INTEGER", {0}, null_v())})};
    };
    e->get_class_info();
    ASSERT_EQ(e->numb_attrs(), 1);
    // The usable att(5) comes before the unparsable att(6) on purpose of the check below: a list
    // filled in place would already hold att(5) when the parser throws.
    d->answer = [&](const Oid&, const Asn1Value&) {
        return Double::Answer{Double::action_result,
                              class_reply(c, {attr_entry(5, "INTEGER", {0}, null_v()), attr_entry(6, "SEQUENCE {", {0}, null_v())})};
    };
    EXPECT_EQ(reason([&] { e->get_class_info(); }).rfind("InvalidX", 0), 0u);
    EXPECT_EQ(e->get_state(), RESOLVE_FAILED);
    // Still the one attribute of the first reply. The new list takes over only once the whole
    // reply has been parsed, so a failed refresh changes the state but not the attributes.
    EXPECT_EQ(e->numb_attrs(), 1);
    EXPECT_EQ(e->index_of_attr(att(4), 0), 0u);
    delete e;
}

// Silence ends at the limit with TimeoutX, waiting in blocking dispatch steps.
TEST_F(ClassEntries, SilenceEndsAtTheLimitWithoutSpinning) {
    ::setenv("VX_MDR_REQUEST_TIMEOUT", "0.4", 1);
    // Built without a fetch, so that the wait happens inside the measured get_class_info call and
    // its exception can be read.
    auto* e = new MT_BaseOC(cls(30), 1, 0, 0, nullptr);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto t0 = std::chrono::steady_clock::now();
    std::string why = reason([&] { e->get_class_info(); });
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    getrusage(RUSAGE_SELF, &after);
    // User plus system time of the whole process, seconds and microseconds added separately. With
    // a wall time near 0.4 s the bound below leaves about 0.1 s of CPU time, which a loop polling
    // without blocking would exceed.
    const double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) + (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                       ((after.ru_utime.tv_usec - before.ru_utime.tv_usec) + (after.ru_stime.tv_usec - before.ru_stime.tv_usec)) / 1e6;
    EXPECT_EQ(why.rfind("TimeoutX", 0), 0u) << why;
    EXPECT_EQ(e->get_state(), RESOLVE_FAILED);
    // The lower bound leaves some slack under the 0.4 s limit. The upper one lies below the 5 s
    // that SetUp sets, so it also shows that the changed variable took effect.
    EXPECT_GE(wall, 0.35);
    EXPECT_LT(wall, 3.0);
    EXPECT_LT(cpu, wall / 4) << "cpu " << cpu << " s, wall " << wall << " s";
    delete e;
    // Without the access point nothing is sent.
    MessageSAP* saved = MIS_SAP;
    // MIS_SAP is shared with the later cases and must be put back. The check in between is an
    // EXPECT, which doesn't leave the function, so the restore runs even if it fails.
    MIS_SAP = nullptr;
    auto* f = new MT_BaseOC(cls(31), 1, 0, 0, nullptr);
    EXPECT_EQ(reason([&] { f->get_class_info(); }).rfind("ProcessFailX: MIS_SAP is not initialized", 0), 0u);
    MIS_SAP = saved;
    delete f;
}

TEST_F(ClassEntries, BehaviourAnswersAndTheBehaviourText) {
    const Oid c = cls(40);
    MT_LookupReqArray req;
    req.alloc(3);
    req[0].lookupString = DataUnit("KEY1");
    req[1].lookupString = DataUnit("NB-ONLY");
    req[1].kind = 1;  // a name binding's: not the class's
    req[2].lookupString = DataUnit("KEY2");
    req[2].kind = 4;
    Asn1Value looked;
    d->answer = [&](const Oid& action, const Asn1Value& arg) {
        // The behaviour text is a separate action and returns before looked is set, so looked
        // holds the argument of the class-information request only.
        if (action == Oid("1.3.6.1.2.1.32473.0.2.1073"))
            return Double::Answer{Double::action_result, octets("the behaviour", TAG_GRAPHSTR)};
        looked = arg;
        return Double::Answer{
            Double::action_result,
            class_reply(c, {}, {seq({octets("KEY1"), octets("found one", TAG_PRINTSTR), enumv(1)}),
                                seq({octets("KEY2"), octets("", TAG_PRINTSTR), enumv(0)})})};
    };
    auto* e = new MT_BaseOC(c, 1, 1, 0, &req);
    // The request named the two class-level look-ups.
    Asn1Value first, list;
    // The argument is the class followed by the list of look-ups. Two of the three requests are in
    // it, since the one with kind 1 is held back, and the reply's two answers correspond to those
    // two.
    ASSERT_TRUE(looked.first_component(first) && looked.next_component(first, list));
    EXPECT_EQ(list.num_comps(), 2u);
    DataUnit v;
    EXPECT_EQ(e->lookup_behaviour_key(DataUnit("KEY1"), v), 1);
    EXPECT_EQ(v, DataUnit("found one"));
    // The answer for KEY2 arrived with 0 as its last part, so the key counts as asked but not
    // found, and the result is 0 as for a key without a request.
    EXPECT_EQ(e->lookup_behaviour_key(DataUnit("KEY2"), v), 0);
    DataUnit text;
    EXPECT_EQ(e->get_behaviour(text), 1);
    EXPECT_EQ(text, DataUnit("the behaviour"));
    // One request for the class information and one for the behaviour text; both name class c and
    // so share a counter.
    EXPECT_EQ(d->count(c), 2);
    // A key no request has: FALSE, and without keep_behaviour the text is fetched again.
    v = DataUnit("unchanged");
    EXPECT_EQ(e->lookup_behaviour_key(DataUnit("NB-ONLY"), v), 0);
    EXPECT_EQ(v, DataUnit("unchanged"));
    e->get_behaviour(text);
    EXPECT_EQ(d->count(c), 3);
    delete e;
    // Answers whose number differs from the requests' are not taken.
    const Oid c2 = cls(41);
    // One answer comes back for two look-ups sent. Since the numbers differ, no answer can be
    // matched to its request, and even KEY1, which was answered, is reported as not found.
    d->answer = [&](const Oid&, const Asn1Value&) {
        return Double::Answer{Double::action_result,
                              class_reply(c2, {}, {seq({octets("KEY1"), octets("x", TAG_PRINTSTR), enumv(1)})})};
    };
    auto* e2 = new MT_BaseOC(c2, 1, 1, 1, &req);
    EXPECT_EQ(e2->lookup_behaviour_key(DataUnit("KEY1"), v), 0);
    delete e2;
}

TEST_F(ClassEntries, TheIndexSpacesOfValueConversion) {
    const Oid c = cls(50);
    std::vector<Asn1Value> attrs;
    // Five attributes are the fewest that reach past the special indices: 0 stands for the class
    // id and 1 to 3 yield no value. Index 4 is then the last attribute, and 5 is already out of
    // range.
    for (int i = 0; i < 5; ++i) attrs.push_back(attr_entry(60 + i, "INTEGER", {0}, null_v()));
    d->answer = [&](const Oid&, const Asn1Value&) { return Double::Answer{Double::action_result, class_reply(c, attrs)}; };
    auto* e = new MT_BaseOC(c, 1, 1, 0, nullptr);
    ASSERT_EQ(e->numb_attrs(), 5);
    // Index 0 gives the class id under TAG_CONT(0) and ignores the text passed in.
    EXPECT_EQ(DataUnit(e->format_encode_at_index(0, "whatever", 0)), DataUnit(oid_v(c, TAG_CONT(0))));
    for (unsigned long i : {1UL, 2UL, 3UL}) EXPECT_FALSE(e->format_encode_at_index(i, "7", 0)) << i;
    long n = 0;
    ASSERT_TRUE(e->format_encode_at_index(4, "42", 0).decode_int(n));
    EXPECT_EQ(n, 42);
    EXPECT_EQ(reason([&] { e->format_encode_at_index(5, "1", 0); }).rfind("InvalidX", 0), 0u);
    char buf[64];
    char* p = buf;
    unsigned long room = sizeof buf;
    const Asn1Type* type = nullptr;
    Asn1Value v;
    v.encode_int(TAG_INT, 17);
    ASSERT_EQ(e->format_decode_at_index(4, v, p, room, type, 0, EXPLICIT_TAGGING, DataUnit(), 0), 1);
    EXPECT_EQ(std::string(buf), "17");
    // The text is written to the buffer, but the pointer passed in isn't moved, so the caller can
    // still read from it.
    EXPECT_EQ(p, buf);
    EXPECT_EQ(reason([&] { e->format_decode_at_index(5, v, p, room, type, 0, EXPLICIT_TAGGING, DataUnit(), 0); })
                  .rfind("InvalidX", 0),
              0u);
    // The overload taking an encoded value wants the OID under TAG_CONT(0), as replies carry it.
    // The same OID under the universal tag is an error, not a "not found".
    EXPECT_EQ(reason([&] { e->index_of_attr(oid_v(att(60)), 0); }).rfind("InvalidX", 0), 0u);
    EXPECT_EQ(e->index_of_attr(oid_v(att(61), TAG_CONT(0)), 0), 1u);
    delete e;
    // The second constructor: counts as given, nothing fetched.
    auto* given = new MT_BaseOC(cls(51), 3, 1, 2, 0, 0, 0, 0, 1, 0, 1, nullptr, DataUnit("text"));
    EXPECT_EQ(given->get_state(), RESOLVE_DONE);
    EXPECT_EQ(given->numb_attrs(), 3);
    EXPECT_EQ(d->count(cls(51)), 0);
    delete given;
}

// Eight threads ask for overlapping classes under the cache mutex: each class is fetched
// once, the others find it.
TEST_F(ClassEntries, ThreadsAskingOverlappingClassesFetchEachOnce) {
    // Takes the class from the request because several threads ask for different ones, and
    // captures nothing, so it doesn't matter which thread runs it.
    d->answer = [](const Oid&, const Asn1Value& arg) {
        Asn1Value first;
        Oid c;
        arg.first_component(first);
        first.decode_oid(c);
        return Double::Answer{Double::action_result, class_reply(c, {attr_entry(70, "INTEGER", {0}, null_v())})};
    };
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 6; ++k) {
                // Each thread visits the same six classes from a different start: thread 2 goes
                // 102, 103, 104, 105, 100, 101. Early on, several threads therefore want classes
                // that aren't cached yet.
                const Oid c = cls(100 + (t + k) % 6);
                // Held from the look-up until the new entry is filled. If it were released between
                // find_class and new, two threads could both miss the class and fetch it twice,
                // and the count below would be 2.
                std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
                MT_BaseOC* e = MT_BaseOC::find_class(c);
                if (!e) e = new MT_BaseOC(c, 1, 1, 0, nullptr);
                if (e->get_state() != RESOLVE_DONE || e->numb_attrs() != 1) ++wrong;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(d->count(cls(100 + i)), 1) << i;
        delete MT_BaseOC::find_class(cls(100 + i));
    }
}

// Registered class names of the binding tests: "\"DOC\":sub<n>" is cls(n).
bool doc_names(const DataUnit& name, Oid& oid) {
    // Built from pointer and size, as the name's bytes are not assumed to end in a zero.
    std::string s(reinterpret_cast<const char*>(static_cast<const unsigned char*>(name)), name.size());
    const std::string prefix = "\"DOC\":sub";
    // Thrown as a pointer, so a handler has to catch NoSuchX*. An unknown name does not come back
    // as false; callers see the exception, which the loader case relies on.
    if (s.rfind(prefix, 0) != 0) throw new NoSuchX("no such name");
    oid = cls(std::stoi(s.substr(prefix.size())));
    return true;
}

std::string dotted(const Oid& o) {
    char t[256];
    o.format(t, sizeof t);
    return t;
}

Asn1Value nb_entry(int sub, const Oid& nb) {
    // Label and document travel as separate parts, and the registered look-up resolves them joined
    // as "\"DOC\":sub<n>". The binding's OID is sent as dotted text, not as an encoded OID.
    return seq({octets("sub" + std::to_string(sub), TAG_CONT(0)), octets("DOC", TAG_CONT(1)),
                octets(dotted(nb), TAG_CONT(2)), seq({})});
}

TEST_F(ClassEntries, NameBindingsBringTheirSubordinateClassesAndNamingAttributes) {
    OidNameRegistry::register_n2o(&doc_names);
    const Oid sup = cls(200), nb1 = Oid((kArc + "6.1").c_str()), nb2 = Oid((kArc + "6.2").c_str());
    // sub201 is cached already; sub202 is new and named by att(211).
    d->answer = [&](const Oid& action, const Asn1Value& arg) {
        // Three kinds of request arrive here, told apart by the end of the action's OID: .1057
        // asks for the bindings below a class, .1072 for those above it, and anything else for
        // class information.
        std::string a = dotted(action);
        const Oid c = x3gpp_test::requested_class(arg);
        // The trailing string is not a binding entry. It is passed over, so the number of bindings
        // grows by two and the good entries are kept.
        if (a.ends_with(".1057"))
            return Double::Answer{Double::action_result, seq({nb_entry(201, nb1), nb_entry(202, nb2), octets("junk")})};
        // This reply supplies the naming attribute of nb2. Its second entry names 6.99, which has
        // no binding in the table; such an entry is ignored and creates none.
        if (a.ends_with(".1072"))
            return Double::Answer{Double::action_result,
                                  seq({seq({octets("n", TAG_CONT(0)), octets(dotted(nb2), TAG_CONT(1)),
                                            octets(dotted(att(211)), TAG_CONT(2))}),
                                       seq({octets("n", TAG_CONT(0)), octets(kArc + "6.99", TAG_CONT(1)),
                                            octets(dotted(att(211)), TAG_CONT(2))})})};
        return Double::Answer{Double::action_result, class_reply(c, {attr_entry(210, "INTEGER", {0}, null_v()),
                                                                     attr_entry(211, "GraphicString", {0}, null_v())})};
    };
    auto* s = new MT_BaseOC(sup, 1, 1, 0, nullptr);
    auto* known = new MT_BaseOC(cls(201), 1, 1, 0, nullptr);
    // The counter covers the whole process, so the checks compare with its value before the fetch.
    const int bindings = MT_BaseNBI::num_nbis;
    ASSERT_EQ(s->get_mdr_nb(nullptr), 1);
    EXPECT_EQ(s->get_state(), RESOLVE_DONE);
    EXPECT_EQ(s->subords_in_cache(), 1);
    EXPECT_EQ(MT_BaseNBI::num_nbis, bindings + 2);
    MT_BaseNBI* b1 = MT_BaseNBI::find_binding(nb1);
    MT_BaseNBI* b2 = MT_BaseNBI::find_binding(nb2);
    ASSERT_TRUE(b1 && b2);
    EXPECT_EQ(b1->get_sub_class(), known);
    // No reply gives a naming attribute for nb1, so this binding knows its subordinate class but
    // remains partial, with -1 as the index.
    EXPECT_EQ(b1->get_state(), RESOLVE_PARTIAL);
    EXPECT_EQ(b1->get_nm_index(), -1);
    // The new class was fetched, with its superior bindings: its binding is complete.
    MT_BaseOC* fresh = MT_BaseOC::find_class(cls(202));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(b2->get_sub_class(), fresh);
    EXPECT_FALSE(fresh->being_seeded());
    EXPECT_EQ(fresh->numb_attrs(), 2);
    EXPECT_EQ(b2->get_state(), RESOLVE_DONE);
    EXPECT_EQ(b2->get_nm_id(), att(211));
    // att(211) is the second attribute in the reply for cls(202), hence index 1.
    EXPECT_EQ(b2->get_nm_index(), 1);
    EXPECT_EQ(b2->get_properties(), NBP_CREATE_OK);
    EXPECT_EQ(b2->check_sup(sup, nullptr), 1);
    // The 1 cast to a pointer is only a non-null value, not a usable address, so check_sup must
    // not follow it.
    EXPECT_EQ(b2->check_sup(cls(202), reinterpret_cast<void*>(1)), 0);
    EXPECT_EQ(b2->check_inf(cls(202), nullptr), 1);
    DataUnit text("x");
    EXPECT_EQ(b2->get_behaviour(text), 1);
    EXPECT_EQ(text.size(), 0u);
    EXPECT_EQ(MT_BaseNBI::find_binding(Oid((kArc + "6.99").c_str())), nullptr);
    // Once cached, no second request; after clear_subords_info, again.
    const int asked = d->count(sup);
    s->get_mdr_nb(nullptr);
    EXPECT_EQ(d->count(sup), asked);
    s->clear_subords_info(nullptr);
    EXPECT_EQ(s->subords_in_cache(), 0);
    s->get_mdr_nb(nullptr);
    EXPECT_EQ(d->count(sup), asked + 1);
    // A binding that goes leaves the table.
    delete b1;
    EXPECT_EQ(MT_BaseNBI::find_binding(nb1), nullptr);
    EXPECT_EQ(MT_BaseNBI::num_nbis, bindings + 1);
    delete b2;
    delete fresh;
    delete known;
    delete s;
    OidNameRegistry::register_n2o(nullptr);
}

TEST_F(ClassEntries, ADocumentListsTheClassesOfItsLastReply) {
    d->answer = [&](const Oid& action, const Asn1Value& arg) {
        // The third entry has a label but no OID. It is skipped, and the document lists two
        // classes.
        if (dotted(action).ends_with(".1069"))
            return Double::Answer{Double::action_result,
                                  seq({seq({octets("a", TAG_CONT(0)), octets(dotted(cls(301)), TAG_CONT(1))}),
                                       seq({octets("b", TAG_CONT(0)), octets(dotted(cls(302)), TAG_CONT(1))}),
                                       seq({octets("c", TAG_CONT(0))})})};
        Asn1Value first;
        Oid c;
        arg.first_component(first);
        first.decode_oid(c);
        return Double::Answer{Double::action_result, class_reply(c, {})};
    };
    auto* doc = new DocRepository(DataUnit("VX 3GPP TEST"));
    EXPECT_EQ(DocRepository::find_doc(DataUnit("VX 3GPP TEST")), doc);
    // Creating the entry sends nothing; get_mdr_doc makes the request and also fetches the listed
    // classes, so they are resolved when it returns.
    EXPECT_EQ(doc->get_state(), RESOLVE_NOT_STARTED);
    ASSERT_EQ(doc->get_mdr_doc(), 1);
    EXPECT_EQ(doc->get_state(), RESOLVE_DONE);
    ASSERT_EQ(doc->get_classes().size(), 2u);
    EXPECT_EQ(doc->get_classes()[0]->get_id(), cls(301));
    EXPECT_EQ(doc->get_classes()[0]->get_state(), RESOLVE_DONE);
    // A second fetch gives the same list, not the classes twice.
    doc->get_mdr_doc();
    EXPECT_EQ(doc->get_classes().size(), 2u);
    // A class that goes leaves the list.
    delete MT_BaseOC::find_class(cls(301));
    ASSERT_EQ(doc->get_classes().size(), 1u);
    EXPECT_EQ(doc->get_classes()[0]->get_id(), cls(302));
    delete MT_BaseOC::find_class(cls(302));
    delete doc;
    EXPECT_EQ(DocRepository::find_doc(DataUnit("VX 3GPP TEST")), nullptr);
}

TEST(MitDocName, TheDocumentNameInsideAClassName) {
    // A name counts only if it opens with a quote; the result is the text up to the closing quote.
    // Colons inside the quotes are kept, as in the first case, and either ':' or '.' may follow.
    // Without quotes the result is empty, even for "a:x".
    struct Case {
        const char* full;
        const char* doc;
    } cases[] = {
        {"\"Rec. X.721 | ISO/IEC 10165-2 : 1992\":system", "Rec. X.721 | ISO/IEC 10165-2 : 1992"},
        {"\"VX MPA\":agentEntry", "VX MPA"},
        {"\"doc\".label", "doc"},
        {"plain", ""},
        {":x", ""},
        {"a:x", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        DataUnit got = mit_get_doc_name(DataUnit(c.full));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(got)), got.size()), c.doc)
            << c.full;
    }
}

// A small repository for the query tests: classes 500.. with their attributes (an
// INTEGER with a default, a mandatory GraphicString), class 500 naming 501 and 502 by
// bindings 6.500 and 6.501 with attribute 7.502; class 599 is unknown (an error reply).
Double::Answer small_world(const Oid& action, const Asn1Value& arg) {
    const std::string a = dotted(action);
    Asn1Value first;
    Oid c;
    // The argument may be a sequence starting with the class, a bare OID, or a document's name. In
    // the last case c keeps its default value, which is why the document action is handled before
    // any test on c.
    if (arg.constructed() && arg.first_component(first))
        first.decode_oid(c);
    else if (!arg.decode_oid(c)) {
        DataUnit doc;
        arg.decode_octets(doc);
    }
    if (a.ends_with(".1069"))
        return {Double::action_result, seq({seq({octets("x", TAG_CONT(0)), octets(dotted(cls(501)), TAG_CONT(1))})})};
    // Placed ahead of the binding actions so that class 599 fails for those as well as for class
    // information.
    if (c == cls(599)) return {Double::processing_failure, {}};
    if (a.ends_with(".1057")) {
        // A class without subordinates gets an empty list, which is a valid answer and not an
        // error.
        if (!(c == cls(500))) return {Double::action_result, seq({})};
        return {Double::action_result,
                seq({nb_entry(501, Oid((kArc + "6.500").c_str())), nb_entry(502, Oid((kArc + "6.501").c_str()))})};
    }
    if (a.ends_with(".1072")) {
        std::vector<Asn1Value> out;
        // cls(501) is named by att(502) through 6.500, and cls(502) by att(501) through 6.501.
        // Since the naming attributes differ, a naming attribute leads back to exactly one
        // subordinate. Other classes get an empty list.
        if (c == cls(501) || c == cls(502))
            out.push_back(seq({octets("n", TAG_CONT(0)), octets(kArc + (c == cls(501) ? "6.500" : "6.501"), TAG_CONT(1)),
                               octets(dotted(att(c == cls(501) ? 502 : 501)), TAG_CONT(2))}));
        return {Double::action_result, seq(out)};
    }
    Asn1Value dflt;
    dflt = Asn1Type(AK_INTEGER).parse_value(DataUnit(""), "12", 0);
    // Property 5 marks att(502) as mandatory, while att(501) has property 4 and the default 12.
    // The attribute, mandatory and default queries below all rest on these values.
    return {Double::action_result,
            class_reply(c, {attr_entry(501, "INTEGER", {0, 4}, dflt), attr_entry(502, "GraphicString", {0, 5}, null_v())})};
}

class Queries : public ClassEntries {
  protected:
    void SetUp() override {
        // The base SetUp must come first: it installs the silent answer, which would otherwise
        // overwrite small_world.
        ClassEntries::SetUp();
        OidNameRegistry::register_n2o(&doc_names);
        d->answer = &small_world;
    }
    void TearDown() override {
        // Leave no entry of these tests behind.
        for (const Oid& o : mit_class_snapshot()) delete MT_BaseOC::find_class(o);
        // Both bindings are looked up before the first delete, after the classes have gone. A
        // binding that no longer exists gives a null pointer, and deleting that does nothing.
        for (MT_BaseNBI* b : std::vector<MT_BaseNBI*>{MT_BaseNBI::find_binding(Oid((kArc + "6.500").c_str())),
                                                      MT_BaseNBI::find_binding(Oid((kArc + "6.501").c_str()))})
            delete b;
        delete DocRepository::find_doc(DataUnit("D"));
        OidNameRegistry::register_n2o(nullptr);
    }
    // Keeps the array's order, so comparisons with its result check order as well as content.
    static std::vector<std::string> texts(const OidArray& a) {
        std::vector<std::string> out;
        for (unsigned long i = 0; i < a.size; ++i) out.push_back(dotted(a[i]));
        return out;
    }
};

TEST_F(Queries, WhatTheCacheLacksIsNotInventedOrFetched) {
    OidArray x, y;
    x.alloc(1);
    // Both arrays start with one element so that the checks can tell an output left alone (size 1)
    // from one that was emptied (size 0).
    x[0] = att(1);
    y.alloc(1);
    EXPECT_EQ(MdrSubr::get_subord_ocs(cls(500), x, y), 0);
    EXPECT_EQ(x.size, 1u);
    EXPECT_EQ(MdrSubr::get_nb(cls(500), x, y), 0);
    EXPECT_EQ(x.size, 1u);
    EXPECT_EQ(MdrSubr::get_sup_nbs(cls(500), x, y), 0);
    // An absolute count, and the next case expects exactly 2 for the same class. Both hold only if
    // no earlier case has asked for cls(500), so the order of these cases matters.
    EXPECT_EQ(d->count(cls(500)), 0);
    // Unlike get_subord_ocs, this reports success for an uncached class and empties the arrays.
    EXPECT_EQ(MdrSubr::cached_subord_oc(cls(500), x, y), 1);
    EXPECT_EQ(x.size, 0u);
    EXPECT_EQ(MdrSubr::get_subord_nbs(cls(500), x), 1);
    EXPECT_EQ(x.size, 0u);
    Asn1Value v;
    v.encode_int(TAG_INT, 1);
    EXPECT_EQ(MdrSubr::get_attr_def_val(cls(500), att(501), v), 1);
    EXPECT_FALSE(v);
    char found = 1;
    EXPECT_EQ(MdrSubr::is_attr_in_oc(cls(500), att(501), found), 1);
    EXPECT_EQ(found, 0);
    Oid sup;
    EXPECT_EQ(MdrSubr::get_first_superior_oc(cls(501), sup), 0);
    EXPECT_EQ(reason([] {
                  DataUnit val;
                  MdrSubr::lookup_oc_beh_key(cls(500), DataUnit("k"), val);
              }).rfind("InvalidX: Error locating OC", 0),
              0u);
    timeval a{5, 7}, b{5, 7};
    // The comparison is strict: equal times give 0, and {5, 7} counts as more recent than {5, 6}
    // but not the other way round.
    EXPECT_EQ(MdrSubr::recent(a, b), 0);
    b.tv_usec = 6;
    EXPECT_EQ(MdrSubr::recent(a, b), 1);
    EXPECT_EQ(MdrSubr::recent(b, a), 0);
    EXPECT_EQ(MdrSubr::get_all_ocs(x), 0);
    EXPECT_EQ(MdrSubr::cached_nb(cls(500), x, y), 0);
    EXPECT_EQ(x.size + y.size, 0u);
    EXPECT_EQ(d->count(cls(500)), 0);
}

TEST_F(Queries, AttributesAndValuesFetchAClassOnce) {
    OidArray attrs;
    ASSERT_EQ(MdrSubr::get_all_attrs(cls(500), attrs), 1);
    EXPECT_EQ(texts(attrs), (std::vector<std::string>{dotted(att(501)), dotted(att(502))}));
    ASSERT_EQ(MdrSubr::get_manda_attrs(cls(500), attrs), 1);
    EXPECT_EQ(texts(attrs), (std::vector<std::string>{dotted(att(502))}));
    // Class information and superior bindings, once.
    EXPECT_EQ(d->count(cls(500)), 2);
    MT_BaseOC* c = MT_BaseOC::find_class(cls(500));
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->being_seeded());
    Asn1ValueArray values;
    ASSERT_EQ(MdrSubr::get_all_def_vals(cls(500), values), 1);
    ASSERT_EQ(values.size, 2u);
    long n = 0;
    // Values line up with the attributes by position: 12 for att(501), and an empty value for
    // att(502), whose default was NULL. Attributes without a value keep their place, so the size
    // stays 2.
    ASSERT_TRUE(values[0].decode_int(n));
    EXPECT_EQ(n, 12);
    EXPECT_FALSE(values[1]);
    ASSERT_EQ(MdrSubr::get_all_init_vals(cls(500), values), 1);
    EXPECT_EQ(values.size, 2u);
    EXPECT_FALSE(values[0]);
    char found = 0;
    MdrSubr::is_attr_in_oc(cls(500), att(502), found);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(d->count(cls(500)), 2);
    // A class whose information cannot be had: ProcessFailX, not an empty list.
    EXPECT_EQ(reason([&] { MdrSubr::get_all_attrs(cls(599), attrs); }).rfind("ProcessFailX", 0), 0u);
    // validate_oc keeps only a class that resolved, and asks again next time.
    EXPECT_EQ(MdrSubr::validate_oc(cls(598)), 1);
    EXPECT_NE(MT_BaseOC::find_class(cls(598)), nullptr);
    const int before = d->count(cls(599));
    delete MT_BaseOC::find_class(cls(599));
    EXPECT_EQ(MdrSubr::validate_oc(cls(599)), 0);
    EXPECT_EQ(MT_BaseOC::find_class(cls(599)), nullptr);
    EXPECT_EQ(MdrSubr::validate_oc(cls(599)), 0);
    // Two calls add two requests: the failed entry isn't remembered, and once the class
    // information fails the superior bindings are not asked for.
    EXPECT_EQ(d->count(cls(599)), before + 2);
}

TEST_F(Queries, SubordinateClassesAndTheirBindings) {
    ASSERT_EQ(MdrSubr::validate_oc(cls(500)), 1);
    OidArray subs, naming;
    ASSERT_EQ(MdrSubr::get_subord_ocs(cls(500), subs, naming), 1);
    const int asked = d->count(cls(500));
    ASSERT_EQ(subs.size, 2u);
    ASSERT_EQ(naming.size, 2u);
    // Collected in a map because the order of the subordinates is not part of what is checked;
    // only the pairing of class and naming attribute is.
    std::map<std::string, std::string> pairs;
    for (unsigned long i = 0; i < subs.size; ++i) pairs[dotted(subs[i])] = dotted(naming[i]);
    EXPECT_EQ(pairs, (std::map<std::string, std::string>{{dotted(cls(501)), dotted(att(502))},
                                                         {dotted(cls(502)), dotted(att(501))}}));
    // From the cache the second time.
    MdrSubr::get_subord_ocs(cls(500), subs, naming);
    EXPECT_EQ(d->count(cls(500)), asked);
    OidArray nbs;
    ASSERT_EQ(MdrSubr::get_sup_nbs(cls(501), nbs, naming), 1);
    EXPECT_EQ(texts(nbs), (std::vector<std::string>{kArc + "6.500"}));
    ASSERT_EQ(MdrSubr::get_nb(cls(502), nbs, naming), 1);
    EXPECT_EQ(texts(nbs), (std::vector<std::string>{kArc + "6.501"}));
    EXPECT_EQ(texts(naming), (std::vector<std::string>{dotted(att(501))}));
    // The class is cached but has no binding above it: the result is 0 as for an uncached class,
    // but here the arrays are emptied.
    ASSERT_EQ(MdrSubr::get_nb(cls(500), nbs, naming), 0);
    EXPECT_EQ(nbs.size + naming.size, 0u);
    Oid sup;
    ASSERT_EQ(MdrSubr::get_first_superior_oc(cls(502), sup), 1);
    EXPECT_EQ(sup, cls(500));
    ASSERT_EQ(MdrSubr::get_subord_nbs(cls(500), nbs), 1);
    EXPECT_EQ(nbs.size, 2u);
    DataUnit text("x");
    EXPECT_EQ(MdrSubr::get_nb_behaviour(Oid((kArc + "6.500").c_str()), text), 1);
    EXPECT_EQ(text.size(), 0u);

    // A flush keeps the seeded class and drops what the bindings brought; the loop fetches
    // them again.
    ASSERT_EQ(MdrSubr::update_subord_oc(1), 1);
    EXPECT_NE(MT_BaseOC::find_class(cls(500)), nullptr);
    EXPECT_EQ(MT_BaseOC::find_class(cls(500))->subords_in_cache(), 1);
    // One more request for the class: its own information is kept and only the list of bindings is
    // asked for again.
    EXPECT_EQ(d->count(cls(500)), asked + 1);
    ASSERT_EQ(MdrSubr::cached_subord_oc(cls(500), subs, naming), 1);
    EXPECT_EQ(subs.size, 2u);
}

TEST_F(Queries, DocumentsTakeTwoCalls) {
    OidArray classes;
    classes.alloc(1);
    EXPECT_EQ(MdrSubr::get_doc_ocs(DataUnit("D"), classes, 0), 1);
    EXPECT_EQ(DocRepository::find_doc(DataUnit("D")), nullptr);
    // With 1 as the last argument the document is requested, but the list isn't delivered by this
    // call. A later call with 0 reads it; for an unknown document that form succeeds without
    // creating an entry.
    EXPECT_EQ(MdrSubr::get_doc_ocs(DataUnit("D"), classes, 1), 1);
    EXPECT_EQ(classes.size, 1u);  // unchanged: ask again
    ASSERT_EQ(MdrSubr::get_doc_ocs(DataUnit("D"), classes, 0), 1);
    EXPECT_EQ(texts(classes), (std::vector<std::string>{dotted(cls(501))}));
    // A flush takes the document's class away, and the document's list with it.
    MdrSubr::update_subord_oc(1);
    EXPECT_TRUE(DocRepository::find_doc(DataUnit("D"))->get_classes().empty());
}

// The registered names of the test classes, for their documents: cls(n) is "\"DOC\":sub<n>".
bool doc_class_names(const Oid& oid, DataUnit& name) {
    // The inverse of doc_names: the OID ending in 3.500 becomes "\"DOC\":sub500". An OID outside
    // the class arc gives false here, where doc_names throws for an unknown name.
    const std::string t = dotted(oid), prefix = kArc + "3.";
    if (t.rfind(prefix, 0) != 0) return false;
    std::string n = "\"DOC\":sub" + t.substr(prefix.size());
    name = DataUnit(n.size(), reinterpret_cast<unsigned char*>(n.data()));
    return true;
}

class Loader : public Queries {
  protected:
    // The look-up from OID to name is what lets the loader work out the document of a class; the
    // other Queries cases run without it.
    void SetUp() override {
        Queries::SetUp();
        OidNameRegistry::register_o2n(&doc_class_names);
    }
    // Removes what this fixture added before the base cleans up, since Queries::TearDown only
    // deletes the document "D" and not "DOC".
    void TearDown() override {
        OidNameRegistry::register_o2n(nullptr);
        delete DocRepository::find_doc(DataUnit("DOC"));
        Queries::TearDown();
    }
};

TEST_F(Loader, TheListedClassesComeWithTheirBindingsAndDocuments) {
    MessageSAP* sap = MIS_SAP;
    // The empty names between the commas are skipped, so only class 500 is asked for by name.
    // Classes 501 and 502 come in through its bindings.
    ASSERT_EQ(MdrSubr_3gpp::init(sap, RWCString(",,\"DOC\":sub500,")), 1);
    EXPECT_EQ(MIS_SAP, sap);
    for (int n : {500, 501, 502}) EXPECT_NE(MT_BaseOC::find_class(cls(n)), nullptr) << n;
    EXPECT_TRUE(MT_BaseOC::find_class(cls(500))->being_seeded());
    ASSERT_NE(DocRepository::find_doc(DataUnit("DOC")), nullptr);
    // get_rdn and get_subordinate_class are inverse over the bindings.
    for (int n : {501, 502}) {
        // For example, cls(501) gives att(502) as its naming attribute, and looking up att(502)
        // below cls(500) leads back to cls(501).
        Asn1Value naming;
        ASSERT_EQ(MdrSubr_3gpp::get_rdn(cls(500), cls(n), naming), 1) << n;
        Oid back;
        ASSERT_EQ(MdrSubr_3gpp::get_subordinate_class(cls(500), naming, back), 1);
        EXPECT_EQ(back, cls(n));
    }
    Asn1Value untouched;
    untouched.encode_int(TAG_INT, 3);
    // No binding puts class 500 below itself, so the call gives 0 and the output keeps the INTEGER
    // set before.
    EXPECT_EQ(MdrSubr_3gpp::get_rdn(cls(500), cls(500), untouched), 0);
    EXPECT_TRUE(untouched.tag() == TAG_INT);
    Asn1Value nb;
    ASSERT_EQ(MdrSubr_3gpp::get_nb(cls(501), nb), 1);
    Oid nboid;
    ASSERT_TRUE(nb.decode_oid(nboid));
    EXPECT_EQ(dotted(nboid), kArc + "6.500");
    EXPECT_EQ(MdrSubr_3gpp::get_nb(cls(597), untouched), 0);
    // A sequence is refused even though it holds a valid naming attribute; the value must be the
    // OID itself.
    Asn1Value constructed = seq({oid_v(att(502))});
    Oid sub;
    EXPECT_EQ(reason([&] { MdrSubr_3gpp::get_subordinate_class(cls(500), constructed, sub); }).rfind("ProcessFailX", 0),
              0u);

    // A later name refreshes every class's bindings: the naming attributes stay.
    MT_BaseNBI::find_binding(Oid((kArc + "6.500").c_str()))->set_nm_index(7);
    // The 7 set above can't come from a reply, as the classes have only two attributes. Finding it
    // afterwards shows that the refresh carried the old naming data over.
    ASSERT_EQ(MdrSubr_3gpp::load_mdr_info(RWCString("\"DOC\":sub598")), 1);
    MT_BaseNBI* b = MT_BaseNBI::find_binding(Oid((kArc + "6.500").c_str()));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->get_nm_id(), att(502));
    EXPECT_EQ(b->get_nm_index(), 7);
    EXPECT_EQ(MT_BaseNBI::num_nbis, 2);
}

TEST_F(Loader, NamesThatGiveNoClass) {
    // An unknown name: the look-up's NoSuchX passes out after the first class loaded; no
    // document is fetched.
    EXPECT_EQ(reason([] { MdrSubr_3gpp::init(MIS_SAP, RWCString("\"DOC\":sub500,unknown")); }).rfind("NoSuchX", 0), 0u);
    // Names are handled in order and a failure doesn't undo earlier ones. The document pass runs
    // after the last name, so the exception leaves it out.
    EXPECT_NE(MT_BaseOC::find_class(cls(500)), nullptr);
    EXPECT_EQ(DocRepository::find_doc(DataUnit("DOC")), nullptr);
    // Without a look-up the first name gives no OID: FALSE, nothing loaded.
    OidNameRegistry::register_n2o(nullptr);
    EXPECT_EQ(MdrSubr_3gpp::init(MIS_SAP, RWCString("\"DOC\":sub596")), 0);
    EXPECT_EQ(MT_BaseOC::find_class(cls(596)), nullptr);
    // An empty list loads nothing and runs the document pass.
    EXPECT_EQ(MdrSubr_3gpp::init(MIS_SAP, RWCString(",,")), 1);
    // The classes loaded by the first init are still cached. The document pass works from those
    // and not from the list, so "DOC" is fetched although no name was given.
    EXPECT_NE(DocRepository::find_doc(DataUnit("DOC")), nullptr);
}

}  // namespace

}  // namespace mitclass_requests_test_cases
