// Resolution and the walk of compiled-in modules, with small fake modules.
#include "mis/Boot.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pmi/PMIException.h"

namespace {

std::vector<std::string> calls;  // "<document> <kind> <label>" of every boot call

// A module whose boot operations register simple entries: an attribute needs its OID, a
// package its attributes (by the package's rule), a class its OID and packages, a name
// binding its OID and classes. `hook` may replace any boot operation.
class FakeBoot : public Boot {
  public:
    using Hook = std::function<int(const char* kind, const char* label)>;  // -1: default
    FakeBoot(const DefinitionDesc& d, const ImportDesc* i, const OIDDesc* o, const AttrDesc* a,
             const ActionDesc* c, const NBDesc* n, const PackageDesc* p, const OCDesc* k)
        : Boot(d, i, o, a, c, n, p, k) {}
    Hook hook;
    // Attributes of each package, by package label.
    std::function<std::vector<const char*>(const char*)> package_attrs = [](const char*) {
        return std::vector<const char*>{};
    };

    int hooked(const char* kind, const char* label) {
        calls.push_back(std::string(def_->name) + " " + kind + " " + label);
        return hook ? hook(kind, label) : -1;
    }
    bool boot_oid(uint32_t, const char* label, const char* value) override {
        if (int r = hooked("oid", label); r >= 0) return r;
        new OIDRegistry(def_->name, label, Oid(value));
        return true;
    }
    bool boot_attr(uint32_t i, const char* label) override {
        if (int r = hooked("attr", label); r >= 0) return r;
        if (!attrs_[i].label) return reg_fail(new InvalidX);
        OIDRegistry* o = nullptr;
        if (!retrieve(label, o)) return false;
        new AttributeRegistry(def_->name, label, o->oid, Asn1Type(AK_BOOLEAN), F_EQUALITY);
        return true;
    }
    bool boot_action(uint32_t, const char* label) override { return hooked("action", label) == 1; }
    bool boot_nb(uint32_t, const char* label) override {
        if (int r = hooked("nb", label); r >= 0) return r;
        OIDRegistry* o = nullptr;
        OCRegistry *sup = nullptr, *sub = nullptr;
        if (!retrieve(label, o) || !retrieve("root", sup) || !retrieve("leaf", sub)) return false;
        new NBRegistry(def_->name, label, o->oid, *sup, *sub, o->oid, 0);
        return true;
    }
    bool boot_package(uint32_t, const char* label) override {
        if (int r = hooked("package", label); r >= 0) return r;
        auto* p = new PackageRegistry(def_->name, label);
        for (const char* a : package_attrs(label)) {
            AttributeRegistry* ar = nullptr;
            if (!retrieve(a, ar)) return false;
            new AttributeInfoRegistry(*p, *ar, AP_GET, Asn1Value(), Asn1Value(), Asn1Type(),
                                      Asn1Type());
        }
        return true;
    }
    bool boot_class(uint32_t i, const char* label) override {
        if (int r = hooked("class", label); r >= 0) return r;
        OIDRegistry* o = nullptr;
        if (!retrieve(label, o)) return false;
        auto* c = new OCRegistry(def_->name, label, o->oid, i, 0, nullptr);
        PackageRegistryHandle* h = nullptr;
        if (!retrieve("pkg", h)) return false;
        c->add_elem(*h, true);
        return true;
    }
};

std::string reason_of(const PMIException& f) {
    return f.get() ? f.get()->reason() : "";
}

// Module A imports B. A defines "common" and "own"; B defines "common", "onlyB" and
// "fromB" (an attribute whose OID only B has).
const DefinitionDesc kDefA{"FAKE-A", "1.2.3"};
const DefinitionDesc kDefB{"FAKE-B", "1.2.3"};
const ImportDesc kImpA[] = {{"FAKE-B"}, {nullptr}};
const ImportDesc kImpB[] = {{"FAKE-A"}, {nullptr}};  // mutual
const OIDDesc kOidA[] = {{"common", "1.3.9998.1.1"}, {"own", "1.3.9998.1.2"},
                         {"root", "1.3.9998.1.3"},   {"leaf", "1.3.9998.1.4"},
                         {"nb", "1.3.9998.1.5"},     {nullptr, nullptr}};
const OIDDesc kOidB[] = {{"common", "1.3.9998.2.1"},
                         {"onlyB", "1.3.9998.2.2"},
                         {"fromB", "1.3.9998.2.3"},
                         {nullptr, nullptr}};
const AttrDesc kAttrA[] = {{"common"}, {"own"}, {"fromB"}, {"broken"}, {nullptr}};
const AttrDesc kAttrB[] = {{"common"}, {"onlyB"}, {nullptr}};
const ActionDesc kNoActions[] = {{nullptr}};
const NBDesc kNbA[] = {{"nb"}, {nullptr}};
const NBDesc kNoNb[] = {{nullptr}};
const PackageDesc kPkgA[] = {{"pkg"}, {nullptr}};
const PackageDesc kNoPkg[] = {{nullptr}};
const OCDesc kOcA[] = {{"root"}, {"leaf"}, {nullptr}};
const OCDesc kNoOc[] = {{nullptr}};

class BootTest : public ::testing::Test {
  protected:
    void SetUp() override {
        calls.clear();
        a = new FakeBoot(kDefA, kImpA, kOidA, kAttrA, kNoActions, kNbA, kPkgA, kOcA);
        b = new FakeBoot(kDefB, kImpB, kOidB, kAttrB, kNoActions, kNoNb, kNoPkg, kNoOc);
        a->package_attrs = [](const char*) { return std::vector<const char*>{"own"}; };
    }
    void TearDown() override {
        delete a;
        delete b;
    }
    FakeBoot* a;
    FakeBoot* b;
};

// Each test uses labels no other test registers (entries live for the process).
TEST_F(BootTest, OwnDefinitionWinsAndImportsAreOneLevelDeep) {
    PMIException frame;
    OIDRegistry* o = nullptr;
    ASSERT_TRUE(a->retrieve("common", o));
    EXPECT_STREQ(o->document, "FAKE-A");
    OIDRegistry* only = nullptr;
    ASSERT_TRUE(a->retrieve("onlyB", only));
    EXPECT_STREQ(only->document, "FAKE-B");  // booted by B under B's document
    EXPECT_STREQ(&only->name[0], "FAKE-B$onlyB");
    // Found again without booting.
    calls.clear();
    OIDRegistry* again = nullptr;
    ASSERT_TRUE(a->retrieve("onlyB", again));
    EXPECT_EQ(again, only);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(cur_except, NoException);
}

TEST_F(BootTest, MutualImportsTerminateWithInvalidX) {
    PMIException frame;
    OIDRegistry* o = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(a->retrieve("nowhere", o));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(cur_except, InvalidXValue);
}

TEST_F(BootTest, InvalidXIsSwallowedAndOtherFailuresPassedOn) {
    PMIException frame;
    // A's attribute "fromB" takes its OID from the imported module.
    AttributeRegistry* ar = nullptr;
    ASSERT_TRUE(a->retrieve("fromB", ar)) << reason_of(frame);
    EXPECT_STREQ(ar->document, "FAKE-A");
    // A ProcessFailX of a boot operation ends the resolution at once: B, which defines
    // "common" too, is never asked.
    a->hook = [](const char* kind, const char*) {
        return std::string(kind) == "attr" ? (reg_fail(new ProcessFailX("on purpose")) ? 1 : 0)
                                           : -1;
    };
    calls.clear();
    EXPECT_FALSE(a->retrieve("common", ar));
    EXPECT_EQ(cur_except, ProcessFailXValue);
    EXPECT_EQ(calls, std::vector<std::string>{"FAKE-A attr common"});
    // An InvalidX of A's boot (as for a dependency it cannot find) lets B be asked.
    frame.set(nullptr);
    a->hook = [](const char* kind, const char*) {
        return std::string(kind) == "attr" ? (reg_fail(new InvalidX) ? 1 : 0) : -1;
    };
    calls.clear();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(a->retrieve("common", ar)) << reason_of(frame);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(ar->document, "FAKE-B");
    EXPECT_EQ(calls, (std::vector<std::string>{"FAKE-A attr common", "FAKE-B attr common",
                                               "FAKE-B oid common"}));
    EXPECT_EQ(cur_except, NoException);
}

TEST_F(BootTest, BootThatRegistersNothingFailsTheLookup) {
    a->hook = [](const char* kind, const char*) { return std::string(kind) == "action" ? 1 : -1; };
    const ActionDesc acts[] = {{"phantom"}, {nullptr}};
    static const DefinitionDesc def_fake_c{"FAKE-C", "1.2.3"};
    FakeBoot c(def_fake_c, kImpA + 1, kOidB + 3, kAttrB + 2, acts, kNoNb, kNoPkg, kNoOc);
    c.hook = a->hook;
    PMIException frame;
    ActionRegistry* ar = nullptr;
    EXPECT_FALSE(c.retrieve("phantom", ar));
    ASSERT_EQ(cur_except, ProcessFailXValue);
    EXPECT_NE(reason_of(frame).find("GlobalRegistry::retrieve(&rname[0], (GlobalRegistry *&)value"),
              std::string::npos);
}

TEST_F(BootTest, SelfDependencyIsAnUnresolvedLabel) {
    // An OID whose boot needs the attribute of the same label, whose boot needs the OID.
    const OIDDesc oids[] = {{"selfish", "1.3.9998.3.1"}, {nullptr, nullptr}};
    const AttrDesc attrs[] = {{"selfish"}, {nullptr}};
    static const DefinitionDesc def_fake_cycle{"FAKE-CYCLE", "1.2.3"};
    FakeBoot c(def_fake_cycle, kImpA + 1, oids, attrs, kNoActions, kNoNb, kNoPkg, kNoOc);
    c.hook = [&c](const char* kind, const char* label) {
        if (std::string(kind) != "oid") return -1;
        AttributeRegistry* ar = nullptr;
        return c.retrieve(label, ar) ? 1 : 0;
    };
    PMIException frame;
    AttributeRegistry* ar = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(c.retrieve("selfish", ar));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(cur_except, InvalidXValue);
}

TEST(BootStrap, OrderFailuresAndRecovery) {
    const OIDDesc oids[] = {{"s-root", "1.3.9998.4.1"},
                            {"s-nb", "1.3.9998.4.2"},
                            {"s-attr", "1.3.9998.4.3"},
                            {nullptr, nullptr}};
    const AttrDesc attrs[] = {{"s-attr"}, {"s-flaky"}, {nullptr}};
    const ActionDesc acts[] = {{"s-act"}, {nullptr}};
    const NBDesc nbs[] = {{"s-nb"}, {nullptr}};
    const PackageDesc pkgs[] = {{"s-pkg"}, {nullptr}};
    const OCDesc ocs[] = {{"s-root"}, {nullptr}};
    static const DefinitionDesc def_fake_strap{"FAKE-STRAP", "1.2.3"};
    FakeBoot m(def_fake_strap, kImpA + 1, oids, attrs, acts, nbs, pkgs, ocs);
    int flaky = 0;
    m.hook = [&](const char* kind, const char* label) -> int {
        std::string k = kind, l = label;
        if (k == "action") return reg_fail(new InvalidX) ? 1 : 0;  // never registers
        if (k == "attr" && l == "s-flaky") {
            // Fails when asked through the look-up, succeeds when booted directly.
            if (flaky++ == 0) return reg_fail(new ProcessFailX("not yet")) ? 1 : 0;
            new AttributeRegistry("FAKE-STRAP", label, Oid("1.3.9998.4.9"), Asn1Type(AK_NULL), 0);
            return 1;
        }
        if (k == "class") {
            new OCRegistry("FAKE-STRAP", label, Oid("1.3.9998.4.1"), 0, 0, nullptr);
            return 1;
        }
        if (k == "nb") {
            new NBRegistry("FAKE-STRAP", label, Oid("1.3.9998.4.2"), Oid("1.3.9998.4.1"),
                           Oid("1.3.9998.4.1"), Oid("1.3.9998.4.3"), 0);
            return 1;
        }
        return -1;
    };
    calls.clear();
    PMIException step;
    testing::internal::CaptureStdout();
    Boot::strap_module(&m);
    testing::internal::GetCapturedStdout();
    std::vector<std::string> want = {
        "FAKE-STRAP oid s-root",   "FAKE-STRAP oid s-nb",     "FAKE-STRAP oid s-attr",
        "FAKE-STRAP attr s-attr",  "FAKE-STRAP attr s-flaky", "FAKE-STRAP attr s-flaky",
        "FAKE-STRAP action s-act", "FAKE-STRAP action s-act", "FAKE-STRAP package s-pkg",
        "FAKE-STRAP class s-root", "FAKE-STRAP nb s-nb"};
    EXPECT_EQ(calls, want);
    // The action never registers: its failure stays current for the step; the flaky
    // attribute's first failure does not.
    EXPECT_EQ(cur_except, InvalidXValue);
    EXPECT_NE(AttributeRegistry::retrieve("FAKE-STRAP", "s-flaky"), nullptr);
    EXPECT_NE(PackageRegistry::retrieve("FAKE-STRAP", "s-pkg"), nullptr);
    GlobalRegistry* e = nullptr;
    EXPECT_TRUE(GlobalRegistry::retrieve("FAKE-STRAP$s-nb", e, R_NB));
    // A second walk boots nothing again but the action.
    calls.clear();
    step.set(nullptr);
    testing::internal::CaptureStdout();
    Boot::strap_module(&m);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(calls,
              (std::vector<std::string>{"FAKE-STRAP action s-act", "FAKE-STRAP action s-act"}));
}

TEST(BootTable, DestroyedModuleLeavesTheTable) {
    const DefinitionDesc def{"FAKE-GONE", "1.2.3"};
    auto* m = new FakeBoot(def, kImpA + 1, kOidB + 3, kAttrB + 2, kNoActions, kNoNb, kNoPkg, kNoOc);
    EXPECT_EQ(Boot::find_module("FAKE-GONE"), m);
    EXPECT_TRUE(Boot::is_module(m));
    delete m;
    EXPECT_EQ(Boot::find_module("FAKE-GONE"), nullptr);
    int dummy;
    EXPECT_FALSE(Boot::is_module(&dummy));
}

int later_calls = 0;
void* returns_one() {
    return reinterpret_cast<void*>(1);
}
void* returns_null() {
    return nullptr;
}
void* counts() {
    ++later_calls;
    return &later_calls;
}

TEST(ObjectBootstrapList, NullStopsTheRunAnyOtherValueIsSuccess) {
    auto* a = new ObjConf(returns_one);
    auto* b = new ObjConf(returns_null);
    auto* c = new ObjConf(counts);
    {
        PMIException frame;
        EXPECT_FALSE(ObjConf::run());
        EXPECT_EQ(later_calls, 0);  // entries after the failing one are not run
        ASSERT_EQ(cur_except, InvalidXValue);
        EXPECT_EQ(std::string(frame.get()->reason()).rfind("Failed \"obj->func()\"", 0), 0u);
        EXPECT_EQ(a->result, reinterpret_cast<void*>(1));
        EXPECT_FALSE(Boot::is_module(a->result));  // a non-null value that is no module
    }
    delete b;
    {
        PMIException frame;
        EXPECT_TRUE(ObjConf::run());
        EXPECT_EQ(later_calls, 1);
        EXPECT_TRUE(ObjConf::run());  // entries stay in the list and run again
        EXPECT_EQ(later_calls, 2);
        EXPECT_EQ(cur_except, NoException);
    }
    delete a;
    delete c;
    PMIException frame;
    EXPECT_TRUE(ObjConf::run());  // an empty list
}

}  // namespace
