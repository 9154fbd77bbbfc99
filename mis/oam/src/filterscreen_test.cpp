// The filter made ready once per request (FilterScreen) against the full evaluation
// (filter_at_once): over instances with varied values (absent attributes, SET OF values,
// strings for substrings, a value of the wrong type) and filters with and, or, not and
// every item kind, wherever the screen decides it decides as the full evaluation does,
// and it leaves undecided what the full evaluation reports as an error. The same holds
// for the values told by a stored-value source, as the screening of stored children
// reads them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mis/LocalMOC.h"
#include "mis/MetaFlags.h"
#include "mis/OamFilter.h"
#include "oam_fixture.h"
#include "pmi/Asn1Views.h"
#include "pmi/PMIException.h"

// This file's cases and helpers, apart from the other files built with it.
namespace filterscreen_test_cases {

namespace {

// Attributes of the test class (A, S, N, H, R) and one known but not in the class (B).
const char* const kOids[] = {
    "1.3.6.1.4.1.32473.99.7.20",  // A  OCTET STRING: equality, ordering, substrings
    "1.3.6.1.4.1.32473.99.7.21",  // S  SET OF OCTET STRING: every rule
    "1.3.6.1.4.1.32473.99.7.22",  // N  INTEGER: equality, ordering
    "1.3.6.1.4.1.32473.99.7.23",  // H  OCTET STRING, not readable by managers
    "1.3.6.1.4.1.32473.99.7.24",  // R  OCTET STRING with substrings matching alone
    "1.3.6.1.4.1.32473.99.7.25",  // B  known, not in the class
};
enum Attr { A, S, N, H, R, B, kAttrs };
constexpr int kInClass = B;

// Values per instance and attribute; a missing entry is an absent attribute.
std::map<const LocalMOI*, std::map<int, Asn1Value>> g_values;
AttributeInfo g_infos[kInClass];

int attr_index(const AttributeInfo& info) {
    return static_cast<int>(&info - g_infos);
}

void fetch_now(LocalMOI*, const AttributeInfo&, const Callback& cb) {
    cb.exec(nullptr);
}
void read_value(LocalMOI* m, const AttributeInfo& info, Asn1Value& out) {
    auto& vals = g_values[m];
    auto it = vals.find(attr_index(info));
    out = it == vals.end() ? Asn1Value() : it->second;
}

// The same values as a stored-value source tells them; `views`: also as the bytes of
// their encodings, which equality may compare without decoding.
class Stored : public StoredValueSource {
  public:
    Stored(const LocalMOI& m, bool views) : m_(m), views_(views) {}
    bool value(const AttributeInfo& info, Asn1Value& out) override {
        read_value(const_cast<LocalMOI*>(&m_), info, out);
        return true;
    }
    bool view(const AttributeInfo& info, const unsigned char*& at, size_t& size) override {
        if (!views_) return false;
        read_value(const_cast<LocalMOI*>(&m_), info, held_);
        DataUnit d = held_ ? static_cast<DataUnit>(held_) : DataUnit();
        at = d;
        size = d.size();
        return true;
    }

  private:
    const LocalMOI& m_;
    bool views_;
    Asn1Value held_;
};

Asn1Value str(const std::string& s) {
    Asn1Value v;
    v.encode_octets(TAG_UNIV(4), reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}
Asn1Value raw(const char* bytes, unsigned long size) {
    return Asn1Value(DataUnit(size, reinterpret_cast<const unsigned char*>(bytes)).copy());
}
Asn1Value num(long n) {
    Asn1Value v;
    v.encode_int(TAG_UNIV(2), n);
    return v;
}
Asn1Value set_of(std::vector<std::string> members) {
    Asn1Value v;
    v.start_construct(TAG_SET, 0);
    for (const std::string& m : members) v.add_component(str(m));
    return v;
}
Asn1Value id(int attr) {
    Asn1Value v;
    v.encode_oid(TAG_CONT(0), Oid(kOids[attr]));
    return v;
}
Asn1Value cons(unsigned long tag, std::vector<Asn1Value> parts) {
    Asn1Value v;
    v.start_construct(TAG_CONT(tag), 0);
    for (const Asn1Value& p : parts) v.add_component(p);
    return v;
}
// Items under [8], and the and [9], or [10] and not [11] of filters.
Asn1Value item(unsigned long tag, int attr, const Asn1Value& asserted) {
    return cons(8, {cons(tag, {id(attr), asserted})});
}
Asn1Value eq(int attr, const Asn1Value& v) {
    return item(0, attr, v);
}
Asn1Value ge(int attr, const Asn1Value& v) {
    return item(2, attr, v);
}
Asn1Value le(int attr, const Asn1Value& v) {
    return item(3, attr, v);
}
Asn1Value present(int attr) {
    return cons(8, {cons(4, {id(attr)})});
}
// Substrings: each element a choice tag (0 initial, 1 any, 2 final) and its string.
Asn1Value subs(int attr, std::vector<std::pair<unsigned long, std::string>> parts) {
    std::vector<Asn1Value> elems;
    for (auto& [tag, s] : parts) elems.push_back(cons(tag, {id(attr), str(s)}));
    return cons(8, {cons(1, elems)});
}
Asn1Value all(std::vector<Asn1Value> f) {
    return cons(9, f);
}
Asn1Value any(std::vector<Asn1Value> f) {
    return cons(10, f);
}
Asn1Value negate(std::vector<Asn1Value> f) {
    return cons(11, f);
}

class FilterScreens : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        oam_register_test_syntaxes();
        const unsigned long every =
            F_EQUALITY | F_ORDERING | F_SUBSTRINGS | F_SET_COMPARISON | F_SET_INTERSECTION;
        const Asn1Type octets(AK_OCTET_STRING);
        static AttributeTmpl* tmpl[kAttrs] = {
            new AttributeTmpl(Oid(kOids[A]), octets, F_EQUALITY | F_ORDERING | F_SUBSTRINGS),
            new AttributeTmpl(Oid(kOids[S]), Asn1TypeE(AK_SET_OF, octets), every),
            new AttributeTmpl(Oid(kOids[N]), Asn1Type(AK_INTEGER), F_EQUALITY | F_ORDERING),
            new AttributeTmpl(Oid(kOids[H]), octets, F_EQUALITY),
            new AttributeTmpl(Oid(kOids[R]), octets, F_SUBSTRINGS),
            new AttributeTmpl(Oid(kOids[B]), octets, F_EQUALITY),
        };
        AttrAccessFuncs afs;
        afs.fetch = fetch_now;
        afs.read = read_value;
        for (int i = 0; i < kInClass; ++i)
            g_infos[i].initialize(tmpl[i], U32PackageIndexDict(), i == H ? 0u : unsigned(AP_GET),
                                  Asn1Value(), Asn1Value(), Asn1Type(), Asn1Type(), afs, nullptr,
                                  nullptr);
    }
    void SetUp() override {
        static PackageInfo none[1];
        cls = std::make_unique<LocalMOC>(
            Oid("1.3.6.1.4.1.32473.99.3.60"), U32PackageInfoDict(none, 0),
            OidAttributeInfoDict(g_infos, kInClass), OidAttributeGroupInfoDict(),
            OidActionInfoDict(), 0);
        Asn1Value wrong;  // A holding a value of another type
        wrong.encode_int(TAG_UNIV(2), 7);
        std::vector<std::map<int, Asn1Value>> rows = {
            {{A, str("abc")}, {S, set_of({"x", "y"})}, {N, num(5)}, {H, str("abc")}, {R, str("r")}},
            {{A, str("abd")}, {S, set_of({"y"})}, {N, num(-3)}},
            {{N, num(7)}},
            {{A, str("zabcz")}, {S, set_of({})}, {N, num(5)}, {H, str("zz")}},
            {{A, str("")}, {S, set_of({"x", "y", "z"})}},
            {{A, wrong}, {S, set_of({"xy"})}, {N, num(0)}},
        };
        for (size_t i = 0; i < rows.size(); ++i) {
            Asn1Value ava = OamTree::name_ava("s" + std::to_string(i));
            Asn1Value fdn = tree.system->fdn().copy();
            fdn.add_component(OamTree::rdn({ava}));
            auto m = std::make_unique<LocalMOI>(
                fdn, ava, tree.system->puid(), Oid(), *cls,
                LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 3100 + static_cast<uint32_t>(i))));
            LookupData ld;
            ld.type = LOOKUP_LOCAL;
            ld.ava = ava;
            m->init_moh(ld.local);
            m->register_self(ld);
            g_values[m.get()] = rows[i];
            mois.push_back(std::move(m));
        }
    }
    void TearDown() override {
        for (auto& m : mois) m->unregister_self();
        g_values.clear();
    }

    PMIException frame;
    OamTree tree;
    std::unique_ptr<LocalMOC> cls;
    std::vector<std::unique_ptr<LocalMOI>> mois;
};

TEST_F(FilterScreens, DecideAsTheFullEvaluationDoes) {
    Asn1Value class_is;
    class_is.encode_oid(TAG_CONT(0), Oid("1.3.6.1.4.1.32473.99.3.60"));
    struct Case {
        const char* name;
        Asn1Value filter;
        bool decides;  // the screen decides it on every instance (in memory)
    } cases[] = {
        {"A=abc", eq(A, str("abc")), true},
        {"A=none", eq(A, str("none")), true},
        {"N=5", eq(N, num(5)), true},
        {"N>=0", ge(N, num(0)), true},
        {"A<=abc", le(A, str("abc")), true},
        {"A initial ab", subs(A, {{0, "ab"}}), true},
        {"A any bc final z", subs(A, {{1, "bc"}, {2, "z"}}), true},
        {"A initial longer than any value", subs(A, {{0, "abcdefgh"}}), true},
        {"present A", present(A), true},
        {"present H (hidden)", present(H), true},
        {"H=abc (hidden)", eq(H, str("abc")), true},
        {"present B (not in the class)", present(B), true},
        {"S={y,x}", eq(S, set_of({"y", "x"})), true},
        {"S subset of {x,y,z}", item(5, S, set_of({"x", "y", "z"})), true},
        {"S superset of {y}", item(6, S, set_of({"y"})), true},
        {"S meets {z}", item(7, S, set_of({"z"})), true},
        {"S member initial x", subs(S, {{0, "x"}}), true},
        {"S member >= y", ge(S, str("y")), true},
        {"not A=abc", negate({eq(A, str("abc"))}), true},
        {"A=none or not present N", any({eq(A, str("none")), negate({present(N)})}), true},
        {"present A and (A any b or N=7)",
         all({present(A), any({subs(A, {{1, "b"}}), eq(N, num(7))})}), true},
        {"empty and", all({}), true},
        {"empty or", any({}), true},
        {"empty not", negate({}), true},
        {"objectClass is the class", eq(B, class_is), true},
        // Items the full evaluation reports invalid where the attribute is present.
        {"N=text (invalid asserted value)", eq(N, str("x")), false},
        {"R=r (no equality matching)", eq(R, str("r")), false},
        {"not with two operands", negate({present(A), present(N)}), false},
        {"A=none and N=text", all({eq(A, str("none")), eq(N, str("x"))}), false},
        {"N=text or A=abc", any({eq(N, str("x")), eq(A, str("abc"))}), false},
        {"A with a bad substring element", cons(8, {cons(1, {cons(0, {id(A)})})}), false},
        {"unknown choice", cons(12, {present(A)}), false},
        // Equality told from encodings where they are canonical, decoded where not.
        {"N=-1", eq(N, num(-1)), true},
        {"N=5 in two octets", eq(N, raw("\x02\x02\x00\x05", 4)), true},
        {"A=abc with a long length", eq(A, raw("\x04\x81\x03" "abc", 6)), true},
        {"A=abc constructed", eq(A, raw("\x24\x05\x04\x03" "abc", 7)), true},
    };
    // The objectClass case names B's slot: give it objectClass's identifier.
    {
        Asn1Value oc_id;
        oc_id.encode_oid(TAG_CONT(0), Oid("2.9.3.2.7.65"));
        cases[24].filter = cons(8, {cons(0, {oc_id, class_is})});
    }
    std::map<FilterResult, int> outcomes;
    for (bool readable_only : {true, false}) {
        for (const Case& c : cases) {
            FilterScreen screen(c.filter, readable_only);
            for (auto& m : mois) {
                SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(&m - &mois[0]) +
                             (readable_only ? "" : ", every attribute"));
                const FilterResult full = filter_at_once(c.filter, *m, readable_only);
                const bool decided_fully = full == FR_TRUE || full == FR_FALSE;
                ++outcomes[full];
                const FilterResult now = screen.judge(*m);
                // Decided: as the full evaluation. Undecided wherever the full evaluation
                // reports an error, and never on a case it must decide.
                if (now != FR_PROCESS) {
                    EXPECT_EQ(now, full);
                }
                if (!decided_fully || c.decides) {
                    EXPECT_EQ(now, decided_fully ? full : FR_PROCESS);
                }
                for (bool views : {false, true}) {
                    SCOPED_TRACE(views ? "stored, as encodings" : "stored");
                    Stored src(*m, views);
                    const FilterResult stored = screen.judge(*cls, src);
                    if (stored != FR_PROCESS) {
                        EXPECT_EQ(stored, full);
                    }
                    // The stored source tells every value; the class of an instance is
                    // the instance's own answer.
                    if (decided_fully && c.decides && &c != &cases[24]) {
                        EXPECT_EQ(stored, full);
                    }
                }
            }
        }
    }
    // The table holds cases of every outcome.
    EXPECT_GT(outcomes[FR_TRUE], 50);
    EXPECT_GT(outcomes[FR_FALSE], 50);
    EXPECT_GT(outcomes[FR_PROCESS], 10);  // the full evaluation's errors
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
}

}  // namespace

}  // namespace filterscreen_test_cases
