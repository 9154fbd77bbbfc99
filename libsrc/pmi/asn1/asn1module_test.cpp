// The module store: look-up hooks, imports, the OID-value function, the walk, clean-up and
// the module value form.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "asn1type_test_util.h"

// This file's cases and helpers, apart from the other files built with it.
namespace asn1module_test_cases {

using namespace typetest;

namespace {

// Modules the fake look-up function can supply, and its calls.
std::map<std::string, Asn1Module> g_available;
// One entry per call of the fake hook, in call order: the word `oid` for a look-up by OID,
// otherwise the name asked for. The tests compare it to tell a store hit from a fresh look-up.
std::vector<std::string> g_calls;

// An OID, when given, decides the key and the name is ignored. The `oid:` prefix keeps OID keys
// apart from module names in the one map. The call is logged before the search, so misses count
// too, and a miss answers with the empty handle.
Asn1Module fake_lookup(const Oid& oid, const DataUnit& name) {
    std::string key = oid.size() ? "oid:" + text(oid) : text(name);
    g_calls.push_back(oid.size() ? "oid" : text(name));
    auto it = g_available.find(key);
    return it == g_available.end() ? Asn1Module() : it->second;
}

// Makes a module available to the hook without putting it in the store. A module with an OID goes
// in under two keys, so it can be found either way; one without is reachable by name only.
void offer(const Asn1Module& m) {
    g_available[text(m.name())] = m;
    if (m.oid().size()) g_available["oid:" + text(m.oid())] = m;
}

DataUnitArray symbols(std::initializer_list<const char*> names) {
    DataUnitArray a(names.size());
    unsigned long i = 0;
    for (const char* n : names) a[i++] = du(n);
    return a;
}

// Lines of the form `module.name=oid`, appended by `remember` in the order in which the store
// reports the values.
std::vector<std::string> g_oid_values;

void remember(const Asn1ParsedValue& v, const Asn1Type& t, const DataUnit& module,
              const DataUnit& name) {
    // The module is in the store already, so the value converts through it.
    Asn1Value real = v.get_real_val(t, false);
    g_oid_values.push_back(text(module) + "." + text(name) + "=" + oid_text(real));
}

// Hooks and held modules are static state shared by the whole process, so each test must start
// from a known hook and leave nothing behind for the next one.
class ModuleStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_available.clear();
        g_calls.clear();
        g_oid_values.clear();
        Asn1Module::register_lookup(&fake_lookup);
    }
    // Passing nullptr takes a hook out. For the OID-value function this matters beyond tidiness: a
    // second registration is refused while one is in place, so a leftover would fail the test that
    // registers it.
    void TearDown() override {
        Asn1Module::register_lookup(nullptr);
        Asn1Module::register_oidname(nullptr);
        Asn1Module::register_loader(nullptr);
        asn1_module_hash_cleanup();
        g_available.clear();
    }
};

TEST_F(ModuleStoreTest, MissHitAndAModuleThatAppearsLater) {
    EXPECT_FALSE(Asn1Module::find_module_by_name(du("Late")));
    EXPECT_FALSE(Asn1Module::find_module_by_name(du("Late")));
    EXPECT_EQ(g_calls.size(), 2u);  // no negative cache

    Asn1Module late(du("Late"), Oid("1.2.840.1"), IMPLICIT_TAGGING);
    late.add_type(du("T"), Asn1Type(AK_BOOLEAN));
    offer(late);
    Asn1Module got = Asn1Module::find_module_by_name(du("Late"));
    ASSERT_TRUE(got);
    EXPECT_EQ(got.default_tagging(), IMPLICIT_TAGGING);
    EXPECT_EQ(Asn1Module::find_module_by_name(du("Late")), got);  // held now
    EXPECT_EQ(Asn1Module::find_module_by_oid(Oid("1.2.840.1")), got);
    // Two misses and one successful look-up make three calls. The later searches by name and by
    // OID were answered from the store, so one look-up makes the module reachable under both.
    EXPECT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(got.find_type(du("T")).kind(), AK_BOOLEAN);
    EXPECT_FALSE(got.find_type(du("U")));
    // The type starts as AK_NULL so that a failed value search can be seen to leave the output
    // argument alone.
    Asn1Type untouched(AK_NULL);
    EXPECT_FALSE(got.find_value(du("v"), untouched));
    EXPECT_EQ(untouched.kind(), AK_NULL);
    // The empty handle.
    Asn1Module none;
    EXPECT_TRUE(!none);
    EXPECT_FALSE(none.find_type(du("T")));
    EXPECT_EQ(none.default_tagging(), EXPLICIT_TAGGING);
    EXPECT_FALSE(static_cast<Asn1Value>(none));
}

TEST_F(ModuleStoreTest, ImportsByOidAndByNameAndCycles) {
    Asn1Module b(du("B"), Oid("1.3.9.2"), EXPLICIT_TAGGING);
    b.add_type(du("T"), Asn1TypeNN(AK_INTEGER));
    b.add_value(du("v"), Asn1TypeNN(AK_INTEGER), pnum(7));
    Asn1Module c(du("C"), Oid(), EXPLICIT_TAGGING);
    c.add_type(du("U"), Asn1Type(AK_REAL));
    offer(b);
    offer(c);
    Asn1Module a(du("A"), Oid(), EXPLICIT_TAGGING);
    a.add_import(du("B-by-another-name"), Oid("1.3.9.2"), symbols({"T", "v"}));
    a.add_import(du("C"), Oid(), symbols({"U"}));
    Asn1Module::add_module(a);

    EXPECT_EQ(a.find_type(du("T")).kind(), AK_INTEGER);
    EXPECT_EQ(a.find_type(du("U")).kind(), AK_REAL);
    EXPECT_FALSE(a.find_type(du("W")));  // not imported
    Asn1Type t;
    const Asn1ParsedValue& v = a.find_value(du("v"), t);
    ASSERT_TRUE(v);
    EXPECT_EQ(t.kind(), AK_INTEGER);
    EXPECT_EQ(asn1test::enc(v.get_real_val(t, false)), "02 01 07");
    // Four symbols were asked for, yet the hook ran once per imported module: `T` and `v` share
    // the one look-up of B, `U` needs C, and `W`, which is in neither import list, causes no
    // look-up.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"oid", "C"}));
    // A value reference of A resolves through the import.
    EXPECT_EQ(
        asn1test::enc(
            Asn1TypeNN(AK_INTEGER).determine_real_val(asn1pv::defined(du("A"), du("v")), false, 0)),
        "02 01 07");

    // P and Q import X from each other: the search ends empty.
    Asn1Module p(du("P"), Oid(), EXPLICIT_TAGGING), q(du("Q"), Oid(), EXPLICIT_TAGGING);
    // Asking P for X leads to Q, whose import leads back to P. Neither module assigns X, so a
    // search without a stop would go round for ever.
    p.add_import(du("Q"), Oid(), symbols({"X"}));
    q.add_import(du("P"), Oid(), symbols({"X"}));
    Asn1Module::add_module(p);
    Asn1Module::add_module(q);
    EXPECT_FALSE(p.find_type(du("X")));
    Asn1Type unused;
    EXPECT_FALSE(p.find_value(du("X"), unused));
}

TEST_F(ModuleStoreTest, OidValuesAreReportedAfterInsertion) {
    // The first registration is accepted and the second refused, even though it passes the same
    // function.
    ASSERT_TRUE(Asn1Module::register_oidname(&remember));
    EXPECT_FALSE(Asn1Module::register_oidname(&remember));
    using namespace asn1pv;
    Asn1Module m(du("Oids"), Oid(), EXPLICIT_TAGGING);
    m.add_value(du("base"), Asn1Type(AK_OBJECT_IDENTIFIER),
                Asn1ParsedValue(oid_list({number(1), number(3), number(6)})));
    // Refers to `base` of the same module: converting it needs the module in the store.
    m.add_value(du("sub"), Asn1Type(AK_OBJECT_IDENTIFIER),
                Asn1ParsedValue(oid_list({defined(du("Oids"), du("base")), number(1)})));
    // Two values that must not be reported: `count` is no OBJECT IDENTIFIER, and the type of
    // `dangling` refers to a module that cannot be found. The unresolved type must not make
    // `add_module` fail either.
    m.add_value(du("count"), Asn1TypeNN(AK_INTEGER), pnum(3));
    m.add_value(du("dangling"), Asn1TypeDefinedType(du("Nowhere"), du("T")), pnum(3));
    Asn1Module::add_module(m);
    // `base` gives 1.3.6 from its three numbers; `sub` puts the arc 1 after the value of `base`,
    // which gives 1.3.6.1.
    EXPECT_EQ(g_oid_values, (std::vector<std::string>{"Oids.base=1.3.6", "Oids.sub=1.3.6.1"}));
}

TEST_F(ModuleStoreTest, WalkReplacementAndInconsistency) {
    Asn1Module one(du("One"), Oid("1.9.1"), EXPLICIT_TAGGING);
    Asn1Module two(du("Two"), Oid(), EXPLICIT_TAGGING);
    Asn1Module::add_module(one);
    Asn1Module::add_module(two);
    // The walk follows the order of insertion, and an empty handle marks its end.
    EXPECT_EQ(Asn1Module::first_module(), one);
    EXPECT_EQ(Asn1Module::next_module(one), two);
    EXPECT_FALSE(Asn1Module::next_module(two));

    // A module of a held name replaces it; the old handle keeps its body but leaves the walk.
    Asn1Module one_again(du("One"), Oid("1.9.1"), IMPLICIT_TAGGING);
    one_again.add_type(du("New"), Asn1Type(AK_NULL));
    Asn1Module::add_module(one_again);
    EXPECT_EQ(Asn1Module::find_module_by_name(du("One")), one_again);
    EXPECT_FALSE(Asn1Module::next_module(one));
    // The replacement does not take over the old position: One stood first, but after the exchange
    // the walk begins with Two.
    EXPECT_EQ(Asn1Module::first_module(), two);
    EXPECT_EQ(one.default_tagging(), EXPLICIT_TAGGING);
    // Added modules do not change.
    EXPECT_EQ(thrown([&] { one_again.add_type(du("Later"), Asn1Type(AK_NULL)); }), InvalidXValue);

    // Name and OID must agree with what is held. The first module repeats the name One with OID
    // 1.9.2 instead of 1.9.1; the second brings the held OID 1.9.1 under another name. Both have
    // to be refused, unlike the replacement above, where both matched.
    Asn1Module clash_oid(du("One"), Oid("1.9.2"), EXPLICIT_TAGGING);
    Asn1Module clash_name(du("Other"), Oid("1.9.1"), EXPLICIT_TAGGING);
    for (Asn1Module* m : {&clash_oid, &clash_name}) {
        std::string r = reason_of([&] { Asn1Module::add_module(*m); });
        EXPECT_TRUE(contains(r, "inconsistent with loaded module")) << r;
    }
}

TEST_F(ModuleStoreTest, FindValueAnyCallsTheLoaderOnce) {
    // A static local can be used in the lambda without a capture. It outlives the test body, hence
    // the explicit reset to zero.
    static int loads;
    loads = 0;
    Asn1Module::register_loader([] {
        ++loads;
        return true;
    });
    Asn1Module first(du("First"), Oid(), EXPLICIT_TAGGING),
        second(du("Second"), Oid(), EXPLICIT_TAGGING);
    second.add_value(du("x"), Asn1TypeNN(AK_INTEGER), pnum(2));
    // First precedes Second in the walk and imports `x`, so a search that followed imports could
    // stop at First and report the wrong module.
    first.add_import(du("Second"), Oid(), symbols({"x"}));
    Asn1Module::add_module(first);
    Asn1Module::add_module(second);
    Asn1Type t;
    DataUnit where;
    const Asn1ParsedValue& v = Asn1Module::find_value_any(du("x"), t, where);
    EXPECT_TRUE(v);
    EXPECT_EQ(text(where), "Second");  // own assignments only, not imports
    EXPECT_FALSE(Asn1Module::find_value_any(du("y"), t, where));
    // Two searches, one that finds its value and one that does not, bring the count to 2: the
    // loader runs once per search, not once per process.
    EXPECT_EQ(loads, 2);
}

TEST_F(ModuleStoreTest, CleanupRebuildsThePredefinedModule) {
    Asn1Module pre = Asn1Module::find_module_by_name(du(""));
    ASSERT_TRUE(pre);
    EXPECT_EQ(pre.find_type(du("IA5String")).kind(), AK_TAGGED);
    EXPECT_EQ(ftype(pre.find_type(du("GeneralizedTime"))), "[UNIVERSAL 24] IMPLICIT OCTET STRING");
    EXPECT_EQ(ftype(pre.find_type(du("ObjectDescriptor"))), "[UNIVERSAL 7] IMPLICIT OCTET STRING");
    Asn1Module::add_module(Asn1Module(du("Held"), Oid(), EXPLICIT_TAGGING));
    EXPECT_FALSE(Asn1Module::first_module() == pre);  // not part of the walk

    asn1_module_hash_cleanup();
    EXPECT_FALSE(Asn1Module::first_module());
    // With the hook gone, the search for Held can be answered from the store alone, so a miss
    // proves that clean-up dropped the module.
    Asn1Module::register_lookup(nullptr);
    EXPECT_FALSE(Asn1Module::find_module_by_name(du("Held")));
    Asn1Module rebuilt = Asn1Module::find_module_by_name(du(""));
    ASSERT_TRUE(rebuilt);
    // Clean-up builds a new module rather than keeping the old one, so a handle taken before it no
    // longer equals the one found afterwards.
    EXPECT_FALSE(rebuilt == pre);
    EXPECT_EQ(IA5StringType.base_kind(), AK_OCTET_STRING);
}

TEST_F(ModuleStoreTest, ValueFormRoundTrip) {
    using namespace asn1pv;
    Asn1Module m(du("Round-Trip"), Oid("1.3.6.1.4.1.99"), IMPLICIT_TAGGING);
    m.add_export(du("Level"));
    m.add_import(du("Elsewhere"), Oid("1.2.3"), symbols({"X", "y"}));
    m.add_type(du("Level"), nn_type(AK_INTEGER, {{"low", 1}, {"high", 9}}));
    m.add_type(du("Tagged"), Asn1TypeTagged(CLASS_APPL, pnum(4), IMPLICIT_TAGGING,
                                            Asn1TypeDefinedType(du("Round-Trip"), du("Level"))));
    // No value called `high` is assigned in this module; the name is a named number of Level. The
    // reference therefore has to survive the round trip in its unresolved form.
    m.add_value(du("top"), Asn1TypeDefinedType(du("Round-Trip"), du("Level")),
                Asn1ParsedValue(defined(du("Round-Trip"), du("high"))));
    m.add_value(du("id"), Asn1Type(AK_OBJECT_IDENTIFIER),
                Asn1ParsedValue(oid_list({defined(du(""), du("iso")), number(3)})));

    DataUnit ber = static_cast<Asn1Value>(m);
    Asn1Module back{Asn1Value(ber)};
    EXPECT_EQ(text(back.name()), "Round-Trip");
    EXPECT_TRUE(back.oid() == m.oid());
    EXPECT_EQ(back.default_tagging(), IMPLICIT_TAGGING);
    ASSERT_EQ(back.num_types(), m.num_types());
    for (unsigned long i = 0; i < m.num_types(); ++i) {
        const DataUnit& n = m.type_name(i);
        EXPECT_EQ(ftype(back.find_type(n)), ftype(m.find_type(n)));
    }
    // `missing` covers the failing search: both modules must answer with an empty value.
    for (const char* n : {"top", "id", "missing"}) {
        Asn1Type t1, t2;
        const Asn1ParsedValue& a = m.find_value(du(n), t1);
        const Asn1ParsedValue& b = back.find_value(du(n), t2);
        EXPECT_EQ(static_cast<bool>(a), static_cast<bool>(b));
        if (a) {
            // The notation is compared, not the converted value. Neither module has been added to
            // the store, so references to Round-Trip could not be resolved through it.
            EXPECT_EQ(asn1test::enc(a.get_parsed_val()), asn1test::enc(b.get_parsed_val()));
            EXPECT_EQ(ftype(t1), ftype(t2));
        }
    }
    // Encoding the rebuilt module again must give the same bytes. This also covers parts not
    // compared one by one above, such as the export and the import list.
    EXPECT_EQ(asn1test::to_hex(static_cast<DataUnit>(static_cast<Asn1Value>(back))),
              asn1test::to_hex(ber));

    // A five-component form (no values) is accepted; malformed forms are refused.
    Asn1Value form(ber);
    Asn1ValueArray parts;
    form.get_components(parts);
    Asn1Value shorter;
    shorter.start_construct(TAG_SEQ, 0);
    // Copies the first five components and leaves out the rest, so the result keeps both types,
    // Level and Tagged, but has no values.
    for (unsigned long i = 0; i < 5; ++i) shorter.add_component(parts[i]);
    Asn1Module no_values(shorter);
    EXPECT_EQ(no_values.num_values(), 0u);
    EXPECT_EQ(no_values.num_types(), 2u);
    Asn1Value bad;
    bad.start_construct(TAG_SEQ, 0);
    // Two malformed forms: a sequence that ends after its first component, and an INTEGER (02 01
    // 00) where a sequence is expected.
    bad.add_component(parts[0]);
    EXPECT_EQ(thrown([&] { Asn1Module x(bad); }), InvalidXValue);
    EXPECT_EQ(thrown([&] { Asn1Module x(asn1test::hex("02 01 00")); }), InvalidXValue);
}

}  // namespace

}  // namespace asn1module_test_cases
