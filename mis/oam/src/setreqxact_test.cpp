// M-SET over the fixture tree: the modification checks, one read, write and store per
// attribute, the replies, the change reports, partial failures, atomic requests and the
// undo of an aborted set.
#include "mis/SetReqXact.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "erlang_test_support.h"
#include "mis/FdnCache.h"
#include "mis/NotifCfg.h"
#include "mis/OamNotif.h"
#include "mis/ZuzVxm.h"
#include "oam_fixture.h"
#include "pmi/Asn1Views.h"
#include "pmi/Cmip.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"

// This file's cases and helpers, apart from the other files built with it.
namespace setreqxact_test_cases {

namespace {

// The test class's attributes, in identifier order (the fixture's naming attribute
// 99.7.1 first). N: INTEGER with default 0; S: SET OF INTEGER; R: read-only; A: SET OF
// INTEGER that may only be added to; D: setToDefault from its default function; T: its
// changes go into the state-change report; Q: its changes are not reported.
enum Attr { NAME, N, S, R, A, D, T, Q, NATTRS };
// The expected strings and the keys of g.calls are built from these short names. kName, kOid and
// the flags table in the fixture are all indexed by Attr, so a new attribute needs an entry at the
// same place in each of them.
const char* const kName[NATTRS] = {"NAME", "N", "S", "R", "A", "D", "T", "Q"};
const char* const kOid[NATTRS] = {kTestNameAttr,
                                  "1.3.6.1.4.1.32473.99.7.11",
                                  "1.3.6.1.4.1.32473.99.7.12",
                                  "1.3.6.1.4.1.32473.99.7.13",
                                  "1.3.6.1.4.1.32473.99.7.14",
                                  "1.3.6.1.4.1.32473.99.7.15",
                                  "1.3.6.1.4.1.32473.99.7.16",
                                  "1.3.6.1.4.1.32473.99.7.17"};
// No AttributeInfo is made for this identifier. name_of prints it as "U", and mods writes it for a
// name that kName does not hold.
const char* const kUnknown = "1.3.6.1.4.1.32473.99.7.99";

Asn1Value num(long n) {
    Asn1Value v;
    v.encode_int(TAG_INT, n);
    return v;
}

// Members go in as given, duplicates included, so a test can hand over {3,2,3} and see what the
// set makes of it.
Asn1Value set_of(std::initializer_list<long> ns) {
    Asn1Value v;
    v.start_construct(TAG_SET, 0);
    for (long n : ns) v.add_component(num(n));
    return v;
}

// The terminating zero is not part of the value. The tag is that of an OCTET STRING, which suits
// NAME and serves as a value of the wrong syntax for N.
Asn1Value octets(const char* s) {
    Asn1Value v;
    v.encode_octets(TAG_UNIV(4), reinterpret_cast<const unsigned char*>(s), strlen(s));
    return v;
}

// "5" or "{1,2}" (members in stored order); "-" for no value.
std::string text(const Asn1Value& v) {
    if (!v) return "-";
    // A primitive value is read as an integer from its contents, whatever its tag: the naming
    // value "a" is the single octet 0x61 and so shows as 97 in the modification table.
    if (!v.constructed()) {
        long n = 0;
        return v.decode_int(n) ? std::to_string(n) : "?";
    }
    std::string s = "{";
    Asn1Value c;
    // c is both the current member and the place for the next one. Before the first member the
    // string holds just "{", so its size tells when a comma is due; an empty set gives "{}".
    for (bool more = v.first_component(c); more && c; more = v.next_component(c, c))
        s += (s.size() > 1 ? "," : "") + text(c);
    return s + "}";
}

// The result is the Attr number, found by comparing identifiers. The access functions below use it
// directly as an index, so they may be attached only to attributes listed in kOid.
int index_of(const AttributeInfo& ai) {
    for (int i = 0; i < NATTRS; ++i) {
        Oid o(kOid[i]);
        if (cmpOid(const_cast<Oid*>(&ai.tmpl->id), &o) == 0) return i;
    }
    return -1;
}

// Accepts only the context tag 0 form, in which replies, reports and modification lists carry an
// attribute identifier. An identifier with another tag shows as "?" and spoils the comparison
// instead of passing unnoticed.
std::string name_of(const Asn1Value& id) {
    Oid o;
    if (id.tag() != TAG_CONT(0) || !id.decode_oid(o)) return "?";
    for (int i = 0; i < NATTRS; ++i) {
        Oid k(kOid[i]);
        if (cmpOid(&o, &k) == 0) return kName[i];
    }
    return "U";
}

// The values the test class keeps, per instance, and what its functions were asked.
struct Store {
    // The inner key is the Attr number. Reading with [] creates an empty value for an attribute
    // that was never set, which text shows as "-".
    std::map<LocalMOI*, std::map<int, Asn1Value>> values;
    // A key appears with its first call, so comparing the whole map also proves that no other
    // attribute was touched.
    std::map<std::string, int> calls;  // "fetch N", "write N", "store N"
    LocalMOI* store_fails = nullptr;   // its stores answer an error
    LocalMOI* write_fails = nullptr;   // its writes raise
};
// The access functions are plain functions that get no pointer to the test, so they share this one
// object. The fixture replaces it before each test.
Store g;

// The answer is given within the call, and a null argument means success. The value itself is
// handed over separately, by read_fn.
void fetch_fn(LocalMOI*, const AttributeInfo& ai, const Callback& done) {
    ++g.calls[std::string("fetch ") + kName[index_of(ai)]];
    done.exec(nullptr);
}
void read_fn(LocalMOI* moi, const AttributeInfo& ai, Asn1Value& out) {
    out = g.values[moi][index_of(ai)];
}
// Writes that put an old value back come through here too and are counted, which the abort test
// relies on.
void write_fn(LocalMOI* moi, const AttributeInfo& ai, const Asn1Value& v) {
    ++g.calls[std::string("write ") + kName[index_of(ai)]];
    if (moi == g.write_fails) {
        pobj_raise(new ProcessFailX("write refused"));
        return;
    }
    g.values[moi][index_of(ai)] = v;
}
void store_fn(LocalMOI* moi, const AttributeInfo& ai, const Callback& done) {
    ++g.calls[std::string("store ") + kName[index_of(ai)]];
    // The argument carries the outcome: null for success, an Operr object for failure. A failing
    // store leaves the value already written in g.values, so restoring it is up to the
    // transaction.
    done.exec(moi == g.store_fails ? static_cast<void*>(new Operr(7)) : nullptr);
}
// 42 differs from the 7 that D starts with, so the expected result cannot come about unless this
// function was asked.
void default_of_d(LocalMOI*, const AttributeInfo&, Asn1Value& out) {
    out = num(42);
}

class Recorder : public ReplyRecorder {
  public:
    using ReplyRecorder::ReplyRecorder;
    // Passing name_of puts the short names into the text: "9 N" is a reply of type 9 that carries
    // attribute N.
    std::string describe(Message* m) override { return describe_attr_reply(m, name_of); }
};

// One modification: operator (-1: none), attribute, value (empty: none).
struct Mod {
    // In the cases below 0 replaces, 1 adds members, 2 removes members and 3 sets the default.
    // Without an operator the modification counts as a replace; 7 is used as an operator that must
    // be refused.
    int op;
    const char* attr;
    Asn1Value value;
};

// "avc N:1>5 N:5>6 | stc T:..." for the recorded reports, oldest first.
std::string reports() {
    std::string s;
    EvrRecorder& r = EvrRecorder::instance();
    for (size_t i = 0; i < r.size(); ++i) {
        auto* e = static_cast<const EventReq*>(r.at(i));
        Oid type;
        e->event_type.decode_oid(type);
        s += s.empty() ? "" : " | ";
        // Just two kinds are told apart: whatever is not an attribute value change is printed as
        // "stc".
        s += cmpOid(&type, const_cast<Oid*>(&attributeValueChangeOid)) == 0 ? "avc" : "stc";
        Asn1Value source, list, change;
        // The event information is read by position: first the source, then the set of changes.
        // The source has to be taken even when it is not printed, because the list is found as its
        // successor.
        e->event_info.first_component(source);
        e->event_info.next_component(source, list);
        long src = 0;
        source.decode_enum(src);
        // Source 1 is the expected one and stays out of the text. Another source adds a note, so
        // the comparison fails visibly.
        if (src != 1) s += "(source " + std::to_string(src) + ")";
        for (bool more = list.first_component(change); more && change;
             more = list.next_component(change, change)) {
            // A change holds the identifier, the old value and the new value, the last two each
            // wrapped in a context tag. tagged_component takes the wrapper off: A1 03 02 01 01
            // yields the integer 1.
            Asn1Value id, o, n, oi, ni;
            change.first_component(id);
            change.next_component(id, o);
            change.next_component(o, n);
            o.tagged_component(oi);
            n.tagged_component(ni);
            s += " " + name_of(id) + ":" + text(oi) + ">" + text(ni);
        }
    }
    return s;
}

class SetReqXactTest : public ::testing::Test {
  protected:
    SetReqXactTest() {
        // The table is filled by the first test of the process and reused by the later ones. Only
        // its link to the class is set and removed for each test.
        static AttributeInfo infos[NATTRS];
        static bool made = false;
        if (!made) {
            made = true;
            Asn1Type integer = asn1_plain_integer_type();
            Asn1Type integers = Asn1TypeE(AK_SET_OF, integer);
            // NAME has AP_REPLACE here, so its refusal in the modification table comes from its
            // being the naming attribute and not from a missing permission. R lacks AP_REPLACE,
            // which is why the override flag makes a difference for it.
            const uint32_t flags[NATTRS] = {
                AP_GET | AP_REPLACE,
                AP_GET | AP_REPLACE | AP_REPLACE_WITH_DEFAULT,
                AP_GET | AP_REPLACE | AP_ADD | AP_REMOVE,
                AP_GET,
                AP_GET | AP_ADD,
                AP_GET | AP_REPLACE_WITH_DEFAULT,
                AP_GET | AP_REPLACE,
                AP_GET | AP_REPLACE,
            };
            for (int i = 0; i < NATTRS; ++i) {
                // A template may already be registered, by an earlier user of the same identifier,
                // so a new one is made only when the search finds none.
                const AttributeTmpl* t = AttributeTmpl::find_attribute(Oid(kOid[i]));
                if (!t)
                    t = new AttributeTmpl(Oid(kOid[i]), i == S || i == A ? integers : integer, 0);
                AttrAccessFuncs afs;
                afs.fetch = fetch_fn;
                afs.read = read_fn;
                afs.write = write_fn;
                afs.store = store_fn;
                // The default function travels in the spare2 slot, and D alone has one. N gets its
                // default as a plain value in the call below, so both sources of a default are
                // exercised.
                if (i == D) afs.spare2 = reinterpret_cast<void*>(&default_of_d);
                infos[i].initialize(t, U32PackageIndexDict(), flags[i],
                                    i == N ? num(0) : Asn1Value(), Asn1Value(), Asn1Type(),
                                    Asn1Type(), afs, nullptr, nullptr);
            }
        }
        // The class's own attributes and flags are kept here and put back by the destructor while
        // the tree still exists.
        saved_attrs = tree.test_class->attrs;
        saved_flags = tree.test_class->flags;
        tree.test_class->attrs = OidAttributeInfoDict(infos, NATTRS);
        // With 0x1 the class reports its changes; ChangeReports sets 0x10 instead and expects no
        // report.
        tree.test_class->flags = 0x1;
        // b lies beneath a, so a request on a reaches both objects with ALL_LEVELS and a alone
        // with BASE_OBJECT.
        a = tree.add(tree.system, OamTree::name_ava("a"));
        b = tree.add(a, OamTree::name_ava("b"));
        // Drops the values, counts and failure switches of the test before. This has to come
        // before the loop that fills in the starting values.
        g = Store();
        for (LocalMOI* m : {a, b}) {
            auto& v = g.values[m];
            v[NAME] = octets(m == a ? "a" : "b");
            v[N] = num(1);
            v[S] = set_of({1, 2});
            v[R] = num(5);
            v[A] = set_of({1});
            v[D] = num(7);
            v[T] = num(0);
            v[Q] = num(0);
        }
        Oid cls(kTestClass);
        setNotifConfig.clear();
        // Attributes without an entry here, such as N and S, are reported as ordinary value
        // changes.
        setNotifConfig.insert(cls, Oid(kOid[T]), NOTIF_STC);
        setNotifConfig.insert(cls, Oid(kOid[Q]), NOTIF_NONE);
        // This makes a SetReq be carried out by SetReqXact, so it must be in place before a
        // request starts.
        ObjReqXact::set_factory(MessType::SetReq, &SetReqXact::new_xact);
        MisAccessControl::SetAce(&permit);
        fdn_cache_clear();
        EvrRecorder::instance().clear();
    }
    ~SetReqXactTest() override {
        // Outstanding work is finished first; a request still under way would otherwise show up in
        // the leftover checks below.
        drain();
        // The access control holds the address of permit, a member of this fixture, so it is
        // withdrawn before that member is destroyed.
        MisAccessControl::SetAce(nullptr);
        EXPECT_EQ(request_engine_leftovers(), "");
        EXPECT_EQ(set_req_stats().counter(SR_A_XACT), 0u);
        ObjReqXact::set_factory(MessType::SetReq, nullptr);
        fdn_cache_clear();
        setNotifConfig.clear();
        EvrRecorder::instance().clear();
        tree.test_class->attrs = saved_attrs;
        tree.test_class->flags = saved_flags;
        // ChangeReports switches this off, and the setting is global, so it is put back for the
        // tests that follow.
        delay_notif_issue = true;
    }
    // Builds a [12] list of sequences, each with the operator under [2] if given, the identifier
    // under [0] and the value if given. The order is fixed: {1, "S", {3}} yields all three parts,
    // {3, "N"} without a value just the first two.
    static Asn1Value mods(const std::vector<Mod>& ms) {
        Asn1Value l;
        l.start_construct(TAG_CONT(12), 0);
        for (const Mod& m : ms) {
            Asn1Value item, id;
            item.start_construct(TAG_SEQ, 0);
            if (m.op >= 0) {
                Asn1Value op;
                op.encode_enum(TAG_CONT(2), m.op);
                item.add_component(op);
            }
            int i = -1;
            for (int k = 0; k < NATTRS; ++k)
                if (std::string(kName[k]) == m.attr) i = k;
            id.encode_oid(TAG_CONT(0), Oid(i >= 0 ? kOid[i] : kUnknown));
            item.add_component(id);
            if (m.value) item.add_component(m.value);
            l.add_component(item);
        }
        return l;
    }
    // Only starts the request. Replies are added to sent while the work proceeds, so the vector
    // must outlive the following drain. The base object is a in each case; st decides how far
    // below it the request goes.
    void start(std::vector<std::string>& sent, const Asn1Value& list, uint32_t flags = 0,
               MessSync sync = BEST_EFFORT, MessScopeType st = BASE_OBJECT,
               std::vector<MessagePtr>* kept = nullptr, const Asn1Value& filter = Asn1Value()) {
        auto* s = static_cast<SetReq*>(Message::new_message(MessType::SetReq));
        // The replies carry this id back, which is the 02 01 0C in the expected octets of the wire
        // test.
        s->id = 12;
        s->mode = CONFIRMED;
        s->sync = sync;
        s->flags = flags;
        s->scope = MessScope(st, 0);
        s->oi = tree.dn({"a"});
        s->oc.encode_oid(TAG_CONT(0), Oid(kTestClass));
        s->mod_list = list;
        s->filter = filter;
        auto* act = new Recorder(s);
        act->sent = &sent;
        act->kept = kept;
        act->start();
    }
    // Runs one request to its end and returns its replies joined by " | ". In "24L | 9L N | 9" the
    // L marks linked replies, and the last part is the final answer.
    std::string run(const Asn1Value& list, uint32_t flags = 0, MessSync sync = BEST_EFFORT,
                    MessScopeType st = BASE_OBJECT, const Asn1Value& filter = Asn1Value()) {
        std::vector<std::string> sent;
        start(sent, list, flags, sync, st, nullptr, filter);
        drain();
        return joined_replies(sent);
    }
    // Looks into the store directly, not through a request, so it also shows changes that are
    // written but not yet committed.
    std::string value(LocalMOI* m, Attr i) { return text(g.values[m][i]); }

    // Members are destroyed in reverse order, so the tree, declared first, outlives the access
    // control object and the error frame.
    OamTree tree;
    OidAttributeInfoDict saved_attrs;
    uint32_t saved_flags = 0;
    ACE permit{ace_policy::fixed(ACE_PERMIT)};
    LocalMOI *a, *b;
    // Being a member, this error frame is open before the constructor body runs and stays open for
    // the whole test.
    PMIException frame;
};

TEST_F(SetReqXactTest, ModificationTable) {
    // The flag lifts the refusal of a replace on R and of a remove on A. The cases also fix its
    // limits: it does not allow changing the naming attribute, adding to an INTEGER, or a default
    // where none exists.
    const uint32_t OV = ReqMess::OVERRIDE_ATTR_CHECKS;
    struct Case {
        const char* what;
        std::vector<Mod> mods;
        uint32_t flags;
        // "9" with names is a set result, "22" a set-list error. In the latter "E5:U" is error
        // status 5 for U, "E25/0:S" is status 25 with operator 0, and "N!" is an attribute that
        // was set all the same. Operator 7 with a wrongly typed value gives E6 and not E25, so the
        // syntax is checked before the operator.
        const char* reply;
        Attr attr;          // the attribute to look at afterwards
        const char* after;  // its value then
    } cases[] = {
        {"no operator is replace", {{-1, "N", num(9)}}, 0, "9 N", N, "9"},
        {"replace", {{0, "N", num(9)}}, 0, "9 N", N, "9"},
        {"operator 7", {{7, "N", num(9)}}, 0, "22 E25/0:N", N, "1"},
        {"operator 7 with a bad value", {{7, "N", octets("x")}}, 0, "22 E6:N", N, "1"},
        {"unknown attribute", {{0, "U", num(9)}}, 0, "22 E5:U", N, "1"},
        {"value of another syntax", {{0, "N", octets("x")}}, 0, "22 E6:N", N, "1"},
        {"replace without value", {{0, "N", Asn1Value()}}, 0, "22 E6:N", N, "1"},
        {"naming attribute", {{0, "NAME", octets("z")}}, 0, "22 E24/0:NAME", NAME, "97"},
        {"naming attribute, override", {{0, "NAME", octets("z")}}, OV, "22 E24/0:NAME", NAME, "97"},
        {"read-only", {{0, "R", num(3)}}, 0, "22 E24/0:R", R, "5"},
        {"read-only, override", {{0, "R", num(3)}}, OV, "9 R", R, "3"},
        {"add to a plain attribute", {{1, "N", num(3)}}, 0, "22 E24/1:N", N, "1"},
        {"add to a plain attribute, override", {{1, "N", num(3)}}, OV, "22 E24/1:N", N, "1"},
        {"remove where only add is allowed", {{2, "A", set_of({1})}}, 0, "22 E24/2:A", A, "{1}"},
        {"remove where only add is allowed, override", {{2, "A", set_of({1})}}, OV, "9 A", A, "{}"},
        {"default not allowed", {{3, "R", Asn1Value()}}, 0, "22 E24/3:R", R, "5"},
        {"default not allowed, override", {{3, "R", Asn1Value()}}, OV, "22 E24/3:R", R, "5"},
        {"default value", {{3, "N", Asn1Value()}}, 0, "9 N", N, "0"},
        {"default from the class's function", {{3, "D", Asn1Value()}}, 0, "9 D", D, "42"},
        {"add members", {{1, "S", set_of({3, 2, 3})}}, 0, "9 S", S, "{1,2,3}"},
        {"remove members", {{2, "S", set_of({1})}}, 0, "9 S", S, "{2}"},
        {"replace a SET OF drops duplicates", {{0, "S", set_of({4, 4})}}, 0, "9 S", S, "{4}"},
        {"one fails, the rest is committed",
         {{0, "U", num(1)}, {0, "N", num(9)}, {7, "S", set_of({})}},
         0,
         "22 E5:U N! E25/0:S",
         N,
         "9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one fixture, so the attributes that a case can change get their starting
        // values back here. NAME is left out because both of its cases must be refused.
        g.values[a][N] = num(1);
        g.values[a][S] = set_of({1, 2});
        g.values[a][A] = set_of({1});
        g.values[a][R] = num(5);
        g.values[a][D] = num(7);
        EXPECT_EQ(run(mods(c.mods), c.flags), c.reply);
        EXPECT_EQ(value(a, c.attr), c.after);
    }
}

// The whole request is answered by one error of type 44, without naming an attribute, and nothing
// is changed.
TEST_F(SetReqXactTest, MalformedModificationListIsMistyped) {
    Asn1Value not_a_list = num(3);
    Asn1Value extra, item, id;
    extra.start_construct(TAG_CONT(12), 0);
    item.start_construct(TAG_SEQ, 0);
    id.encode_oid(TAG_CONT(0), Oid(kOid[N]));
    item.add_component(id);
    item.add_component(num(1));
    item.add_component(num(2));  // nothing may follow the value
    extra.add_component(item);
    // Here the single item has an operator but no attribute identifier.
    Asn1Value no_id;
    no_id.start_construct(TAG_CONT(12), 0);
    Asn1Value only_op, op;
    only_op.start_construct(TAG_SEQ, 0);
    op.encode_enum(TAG_CONT(2), 1);
    only_op.add_component(op);
    no_id.add_component(only_op);
    int i = 0;
    // The empty value stands for a request with no modification list at all.
    for (const Asn1Value& l : {Asn1Value(), not_a_list, extra, no_id}) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(run(l), "44");
        EXPECT_EQ(value(a, N), "1");
    }
}

TEST_F(SetReqXactTest, OneAttributeIsFetchedWrittenAndStoredOnce) {
    // The second change of N starts from the result of the first, 1>5 and then 5>6, yet only the
    // final 6 is written. The reply still names N twice, once for each modification.
    EXPECT_EQ(run(mods({{0, "N", num(5)}, {0, "N", num(6)}, {1, "S", set_of({7})}})), "9 N N S");
    EXPECT_EQ(value(a, N), "6");
    EXPECT_EQ(value(a, S), "{1,2,7}");
    std::map<std::string, int> once = {{"fetch N", 1}, {"write N", 1}, {"store N", 1},
                                       {"fetch S", 1}, {"write S", 1}, {"store S", 1}};
    EXPECT_EQ(g.calls, once);
    // Both changes of N are reported, in request order, in one report.
    EXPECT_EQ(reports(), "avc N:1>5 N:5>6 S:{1,2}>{1,2,7}");
}

// The reports are split by kind: with T listed before N, the value change of N still comes first
// and the state change of T follows in a report of its own.
TEST_F(SetReqXactTest, ChangeReports) {
    struct Case {
        const char* what;
        std::vector<Mod> mods;
        uint32_t class_flags;
        const char* want;
    } cases[] = {
        {"an equivalent value is no change", {{0, "N", num(1)}}, 0x1, ""},
        {"state attribute", {{0, "T", num(2)}, {0, "N", num(3)}}, 0x1, "avc N:1>3 | stc T:0>2"},
        {"attribute set to report nothing", {{0, "Q", num(2)}}, 0x1, ""},
        {"class without change reports", {{0, "N", num(3)}}, 0x10, ""},
        {"default", {{3, "D", Asn1Value()}}, 0x1, "avc D:7>42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g.values[a][N] = num(1);
        g.values[a][T] = num(0);
        g.values[a][D] = num(7);
        tree.test_class->flags = c.class_flags;
        EvrRecorder::instance().clear();
        // Only the reply type is compared here. An equivalent value is also answered with 9,
        // although it causes no report.
        EXPECT_EQ(run(mods(c.mods)).substr(0, 1), "9");
        EXPECT_EQ(reports(), c.want);
    }
    // The same reports leave at once when they need not wait for the commit; a refused
    // report does not undo the change.
    tree.test_class->flags = 0x1;
    delay_notif_issue = false;
    EvrRecorder::instance().clear();
    EXPECT_EQ(run(mods({{0, "N", num(4)}})), "9 N");
    EXPECT_EQ(reports(), "avc N:1>4");
    // Replaces the issuing function by one that refuses each report, and keeps the former one so
    // that it can be put back after the run.
    IssueEvrFunc old = set_issue_evr([](Message*) { return false; });
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(mods({{0, "N", num(5)}})), "9 N");
    std::string said = testing::internal::GetCapturedStderr();
    set_issue_evr(old);
    EXPECT_EQ(value(a, N), "5");
    EXPECT_NE(said.find("Couldn't issue ATTRCHG Event"), std::string::npos) << said;
}

TEST_F(SetReqXactTest, AtomicRequestFailsAsAWhole) {
    // The change of N is valid by itself. In a best effort request it would be committed next to
    // the error for U; here the single failure keeps N at 1.
    EXPECT_EQ(run(mods({{0, "U", num(1)}, {0, "N", num(9)}}), 0, ATOMIC), "24");
    EXPECT_EQ(value(a, N), "1");
    EXPECT_EQ(reports(), "");
    EXPECT_EQ(run(mods({{0, "N", num(9)}}), 0, ATOMIC), "9 N");
    EXPECT_EQ(value(a, N), "9");
}

TEST_F(SetReqXactTest, AbortRestoresTheValuesRead) {
    // Atomic over a and b: b is changed first, then a's store fails, so the group aborts
    // and b gets back what was read; no change is reported.
    g.store_fails = a;
    std::string sent = run(mods({{0, "N", num(9)}, {1, "S", set_of({5})}}), 0, ATOMIC, ALL_LEVELS);
    EXPECT_EQ(sent, "24");
    EXPECT_EQ(value(a, N), "1");
    EXPECT_EQ(value(a, S), "{1,2}");
    EXPECT_EQ(value(b, N), "1");
    EXPECT_EQ(value(b, S), "{1,2}");
    // Two writes of the new value and two of the old one make four. The count shows that both
    // objects really had been changed before the abort.
    EXPECT_EQ(g.calls["write N"], 4) << "a and b written, then written back";
    EXPECT_EQ(reports(), "");
    g.store_fails = b;
    // Best effort: b answers its failure, a is committed.
    sent = run(mods({{0, "N", num(9)}}), 0, BEST_EFFORT, ALL_LEVELS);
    // b's failure and a's success are sent as linked replies, and an empty result closes the
    // sequence.
    EXPECT_EQ(sent, "24L | 9L N | 9");
    EXPECT_EQ(value(a, N), "9");
    EXPECT_EQ(reports(), "avc N:1>9");
}

TEST_F(SetReqXactTest, AbortTurnsTheReplyIntoResourceLimitation) {
    // The transaction on its own, as the atomic group drives it.
    auto* s = static_cast<SetReq*>(Message::new_message(MessType::SetReq));
    s->oi = tree.dn({"a"});
    s->mod_list = mods({{0, "N", num(9)}});
    std::vector<std::string> sent;
    auto* act = new Recorder(s);
    act->sent = &sent;
    // BOND_COMMIT stops the transaction after its changes are made and before they are final,
    // which leaves room for the abort below.
    auto* d = new OamActXactDesc(*act, &act->desc, BOND_COMMIT, nullptr);
    LookupData ld;
    // The object is handed over as already found, so no name lookup takes part in this test.
    ld.type = LOOKUP_LOCAL;
    ld.local = MOIHandle(a->puid());
    auto* x = new SetReqXact(*d, nullptr, ld);
    d->xact = x;
    int done = 0;
    // A lambda without captures is passed as a plain function, so the counter reaches it through
    // the callback's first argument. The count also shows that completion is signalled exactly
    // once.
    x->perform(Callback([](void* n, void*) { ++*static_cast<int*>(n); }, &done));
    drain();
    ASSERT_EQ(done, 1);
    ASSERT_NE(*x->reply, nullptr);
    EXPECT_EQ((*x->reply)->type(), MessType::SetRes);
    // The new value is in the store although nothing has been committed; the abort has to write
    // the old one back.
    EXPECT_EQ(value(a, N), "9");
    x->abort();
    EXPECT_EQ(value(a, N), "1");
    EXPECT_EQ(joined_replies(sent), "45");
    EXPECT_EQ(reports(), "");
    // The activity was never started, so the test frees it itself. The fixture's destructor then
    // checks that nothing is left over.
    delete act;
}

TEST_F(SetReqXactTest, ChangesOnlyUnderTheLock) {
    // Held exclusively by another request: the set waits and changes after the release.
    auto* other = new Recorder(Message::new_message(MessType::GetReq));
    ASSERT_EQ(RsrcLock::acquire(a->puid(), other->puid(), LOCK_EXCL), LOCK_GRANTED);
    std::vector<std::string> sent;
    start(sent, mods({{0, "N", num(9)}}));
    // Runs everything that can run. An empty reply list afterwards means that the set is waiting,
    // not that it has failed.
    drain();
    EXPECT_EQ(joined_replies(sent), "");
    EXPECT_EQ(value(a, N), "1");
    RsrcOwner::release(other->puid());
    drain();
    EXPECT_EQ(joined_replies(sent), "9 N");
    EXPECT_EQ(value(a, N), "9");
    delete other;
}

// The conversion to DataUnit gives the whole encoding with tag and length, so the integer 9
// becomes "020109". The digits are upper case like those in the expected strings.
std::string hex_of(const Asn1Value& v) {
    DataUnit du = v;
    const unsigned char* b = du;
    std::string h;
    char two[3];
    for (unsigned long i = 0; i < du.size(); ++i) {
        snprintf(two, sizeof two, "%02X", b[i]);
        h += two;
    }
    return h;
}

// The octets of a report or reply as they go out (the report's time fixed, so that the
// octets can be compared).
std::string wire(Message* m) {
    if (m->type() == MessType::EventReq) {
        const char* t = "20260101120000";
        // The tag is context 5 and the text has 14 characters, hence the 85 0E at the head of the
        // expected time.
        static_cast<EventReq*>(m)->event_time.encode_octets(
            TAG_CONT(5), reinterpret_cast<const unsigned char*>(t), strlen(t));
    }
    Asn1Value apdu;
    Message* complaint = nullptr;
    // A report is a request and is given invoke identifier 1; a reply keeps the identifier of the
    // request it answers.
    bool ok = CmipEncode(m->is_request() ? 1 : m->id, m, apdu, complaint);
    // Takes ownership of a complaint, if there is one, so it is freed on the failing path as well.
    MessagePtr dropped(complaint);
    return ok ? hex_of(apdu) : "ENCODE FAILED";
}

TEST_F(SetReqXactTest, RepliesAndReportsOnTheWire) {
    // The replies and reports of two sets, and the creation and deletion reports of the
    // same object.
    std::vector<std::string> sent;
    std::vector<MessagePtr> kept;
    start(sent, mods({{0, "N", num(9)}, {0, "T", num(1)}}), 0, BEST_EFFORT, BASE_OBJECT, &kept);
    drain();
    // The bad operator on N and the valid change of S give a set-list error that holds a failed
    // and a successful item. Only S leads to a report.
    start(sent, mods({{7, "N", num(2)}, {1, "S", set_of({4})}}), 0, BEST_EFFORT, BASE_OBJECT,
          &kept);
    drain();
    ASSERT_EQ(joined_replies(sent), "9 N T | 22 E25/0:N S!");
    EvrRecorder& r = EvrRecorder::instance();
    ASSERT_EQ(r.size(), 3u);  // avc and stc of the first set, avc of the second
    // The reports follow the two replies in kept, in the order in which want lists them.
    kept.push_back(r.take());
    kept.push_back(r.take());
    kept.erase(kept.begin() + 4, kept.end());
    // These two reports are built directly; no object is created or deleted for them.
    for (auto kind : {OamNotif::ENROL_EVENT, OamNotif::DEENROL_EVENT})
        kept.emplace_back(OamNotif::make_notif(kind, a->fdn(), a->object_class(), Asn1Value()));

    // What each must look like on the wire, and what the outside codec must call it.
    const std::string oc = "800B2B0601040181FD59630302";  // [0] the test class
    const std::string dn =                                // [2] {{systemId "sys"}, {name "a"}}
        "A224310E300C06055903020704190373797331123010060B2B0601040181FD59630701040161";
    const std::string n = "800B2B0601040181FD5963070B", s = "800B2B0601040181FD5963070C",
                      t = "800B2B0601040181FD59630710";  // [0] attribute identifiers
    const std::string head = "020101020100";             // invoke 1, m-EventReport
    const std::string time = "850E3230323630313031313230303030";
    // The inner lengths add up from the 13 octets of the identifier and 5 for each wrapped value:
    // 23 is 17, with its header 25 is 19, and with the source and another header 30 is 1E.
    const std::string avc_info = "301E0A010131193017" + n + "A103020101A203020109";
    const std::string stc_info = "301E0A010131193017" + t + "A103020100A203020101";
    struct Wire {
        const char* what;
        std::string hex;
        // Pieces of text that the outside codec's printed term must contain.
        std::vector<std::string> named;
    } want[] = {
        {"set result",
         "A263"
         "02010C"
         "305E"
         "020105"
         "3059" +
             oc + dn +
             "A624"
             "3010" +
             n +
             "020109"
             "3010" +
             t + "020101",
         {"opcode => {local,5}", "attributeList"}},
        {"set-list error",
         "A36F"
         "02010C"
         "020108"
         "3067" +
             oc + dn +
             "A632"
             "A016"
             "0A0119"
             "820100" +
             n +
             "020102"
             "A118" +
             s + "3109020101020102020104",
         {"errcode => {local,8}", "setInfoList", "{attributeError,",
          "errorStatus => invalidOperator", "modifyOperator => replace", "{attribute,"}},
        {"attribute value change",
         "A174" + head + "306C" + oc + dn + time +
             "86055903020A01"
             "A820" +
             avc_info,
         {"opcode => {local,0}", "{globalForm,{2,9,3,2,10,1}}", "eventInfo"}},
        {"state change",
         "A174" + head + "306C" + oc + dn + time +
             "86055903020A0E"
             "A820" +
             stc_info,
         {"opcode => {local,0}", "{globalForm,{2,9,3,2,10,14}}", "eventInfo"}},
        {"object creation",
         "A152" + head + "304A" + oc + dn + time + "86055903020A06",
         {"{globalForm,{2,9,3,2,10,6}}"}},
        {"object deletion",
         "A152" + head + "304A" + oc + dn + time + "86055903020A07",
         {"{globalForm,{2,9,3,2,10,7}}"}},
    };
    // The loop indexes want by the position in kept, so the two must match in number before it
    // starts.
    ASSERT_EQ(kept.size(), std::size(want));
    std::vector<std::string> hexes;
    for (size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(want[i].what);
        hexes.push_back(wire(kept[i].get()));
        EXPECT_EQ(hexes.back(), want[i].hex);
    }

    // The event information as an outside BER reader sees it.
    erltest::TempDir tmp("vx_set_erl_");
    ASSERT_FALSE(tmp.path.empty());
    const char* kAvcParsed =
        "0 SEQUENCE|1 ENUMERATED :01|1 SET|2 SEQUENCE|3 cont [ 0 ]|3 cont [ 1 ]|4 INTEGER :01|"
        "3 cont [ 2 ]|4 INTEGER :09|";
    VX_REQUIRE(erltest::on_path("openssl"), "openssl");
    {
        std::string der = (tmp.path / "info.der").string();
        // The stream is a temporary, so the file is closed at the end of this statement and
        // complete before openssl reads it. The lambda turns each pair of digits into one octet.
        std::ofstream(der, std::ios::binary) << [&] {
            std::string bytes;
            for (size_t i = 0; i < avc_info.size(); i += 2)
                bytes.push_back(static_cast<char>(std::stoi(avc_info.substr(i, 2), nullptr, 16)));
            return bytes;
        }();
        std::string txt = (tmp.path / "info.txt").string();
        ASSERT_EQ(std::system(
                      ("openssl asn1parse -inform DER -in " + der + " >" + txt + " 2>&1").c_str()),
                  0);
        // "    9:d=3  hl=2 l=  11 prim: cont [ 0 ]" -> "3 cont [ 0 ]"
        std::ifstream f(txt);
        std::string line, parsed;
        while (std::getline(f, line)) {
            size_t d = line.find("d=");
            // The search starts at the depth field, so an earlier colon, such as the one after the
            // offset, is not taken. Lines without both marks are skipped.
            size_t kind = line.find(": ", d);
            if (d == std::string::npos || kind == std::string::npos) continue;
            // The kind and value, blanks collapsed.
            std::istringstream words(line.substr(kind + 2));
            std::string w, compact;
            while (words >> w) compact += (compact.empty() ? "" : " ") + w;
            parsed += line.substr(d + 2, line.find(' ', d) - d - 2) + " " + compact + "|";
        }
        EXPECT_EQ(parsed, kAvcParsed);
    }

    VX_REQUIRE_ERLANG();
    erltest::copy_cmip_modules(tmp.path);
    std::ofstream(tmp.path / "rt.erl")
        << erltest::rose_driver(erltest::kRoseReencoded, erltest::kNoTerms);
    {
        // The inner scope closes the file before the Erlang program starts. One encoding per line
        // keeps the answers in step with hexes.
        std::ofstream in(tmp.path / "in.txt");
        for (const std::string& h : hexes) in << h << "\n";
        std::ofstream(tmp.path / "terms.txt") << "";
    }
    ASSERT_TRUE(erltest::run_erlang(tmp.path, {"-bber +der +maps cmip.set.asn"}, "rt"))
        << "outside codec failed; see " << tmp.path / "erlc.log";
    erltest::DriverOutput out = erltest::read_driver_output(tmp.path);
    ASSERT_EQ(out.answers.size(), hexes.size());
    for (size_t i = 0; i < hexes.size(); ++i) {
        SCOPED_TRACE(want[i].what);
        const auto& [in_hex, re_hex, term] = out.answers[i];
        ASSERT_NE(re_hex, "DECFAIL") << term;
        // The outside codec writes back the same octets from what it read.
        EXPECT_EQ(re_hex, hexes[i]) << term;
        for (const std::string& s : want[i].named)
            EXPECT_NE(term.find(s), std::string::npos) << s << " in " << term;
    }
}

// A set on its base object whose filter does not match still gets its final answer, an
// empty set result, and changes nothing; one that matches is carried out.
TEST_F(SetReqXactTest, FilterDecidesWhetherTheObjectIsSet) {
    auto filter_of = [](bool match) {  // an empty `and` matches everything, an empty `or` nothing
        Asn1Value f;
        f.start_construct(TAG_CONT(match ? 9 : 10), 0);
        return f;
    };
    std::string before = value(a, N);
    EXPECT_EQ(run(mods({{-1, "N", num(5)}}), 0, BEST_EFFORT, BASE_OBJECT, filter_of(false)), "9");
    EXPECT_EQ(value(a, N), before);
    // Both runs set N to 5 and the comparison is of their replies, so it does not matter which of
    // them is carried out first.
    EXPECT_EQ(run(mods({{-1, "N", num(5)}}), 0, BEST_EFFORT, BASE_OBJECT, filter_of(true)),
              run(mods({{-1, "N", num(5)}})));
    EXPECT_EQ(value(a, N), "5");
}

}  // namespace

}  // namespace setreqxact_test_cases
