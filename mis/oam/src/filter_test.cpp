// Filters on local instances and on create requests. The filter values are encoded by
// the CMIP codec that Erlang's ASN.1 compiler makes from the standard's modules, so the
// filter bytes come from an encoder written elsewhere.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "erlang_test_support.h"
#include "mis/Activity.h"
#include "mis/AvaKey.h"
#include "mis/OamFilter.h"
#include "mis/OamLock.h"
#include "mis/SpFilter.h"
#include "oam_fixture.h"
#include "pmi/PMIException.h"

// This file's cases and helpers, apart from the other files built with it.
namespace filter_test_cases {

namespace {

constexpr const char* kAttrA = "1.3.6.1.4.1.32473.99.7.2";  // in the class, equality
constexpr const char* kAttrB = "1.3.6.1.4.1.32473.99.7.3";  // known, not in the class

// The filters, as Erlang terms of CMISFilter, and their names in the tests.
struct Named {
    const char* name;
    const char* term;
};
const Named kFilters[] = {
    {"A=abc",
     "{item,{equality,#{id=>{globalForm,{1,3,6,1,4,1,32473,99,7,2}},"
     "value=>{asn1_OPENTYPE,<<4,3,97,98,99>>}}}}"},
    {"A=xyz",
     "{item,{equality,#{id=>{globalForm,{1,3,6,1,4,1,32473,99,7,2}},"
     "value=>{asn1_OPENTYPE,<<4,3,120,121,122>>}}}}"},
    {"present B", "{item,{present,{globalForm,{1,3,6,1,4,1,32473,99,7,3}}}}"},
    {"not present B", "{'not',{item,{present,{globalForm,{1,3,6,1,4,1,32473,99,7,3}}}}}"},
    {"present local 5", "{item,{present,{localForm,5}}}"},
    {"local 5=abc",
     "{item,{equality,#{id=>{localForm,5},value=>{asn1_OPENTYPE,<<4,3,97,98,99>>}}}}"},
    {"A=abc and present A",
     "{'and',[{item,{equality,#{id=>{globalForm,{1,3,6,1,4,1,32473,99,7,2}},"
     "value=>{asn1_OPENTYPE,<<4,3,97,98,99>>}}}},"
     "{item,{present,{globalForm,{1,3,6,1,4,1,32473,99,7,2}}}}]}"},
    // objectClass (2.9.3.2.7.65), globalForm: the test class, and another.
    {"class is cls",
     "{item,{equality,#{id=>{globalForm,{2,9,3,2,7,65}},"
     "value=>{asn1_OPENTYPE,<<128,11,43,6,1,4,1,129,253,89,99,3,60>>}}}}"},
    {"class is other",
     "{item,{equality,#{id=>{globalForm,{2,9,3,2,7,65}},"
     "value=>{asn1_OPENTYPE,<<128,11,43,6,1,4,1,129,253,89,99,3,61>>}}}}"},
};

const char* kDriver = R"erl(
line(_) -> "".
term(T) -> {ok, B} = cmip:encode('CMISFilter', T), ["TERM ", hex(B), "\n"].
)erl";

Asn1Value unhex(const std::string& h) {
    std::vector<unsigned char> b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(std::stoi(h.substr(i, 2), nullptr, 16));
    return Asn1Value(DataUnit(b.size(), b.data()));
}

// The encoded filters, made once per test program.
const std::map<std::string, Asn1Value>& filters() {
    static std::map<std::string, Asn1Value>* made = [] {
        auto* m = new std::map<std::string, Asn1Value>();
        erltest::TempDir dir("oamfilt");
        erltest::copy_cmip_modules(dir.path);
        std::ofstream(dir.path / "rt.erl") << erltest::kRoundTripHead << kDriver;
        std::ofstream(dir.path / "in.txt") << "";
        {
            std::ofstream terms(dir.path / "terms.txt");
            for (const Named& f : kFilters) terms << f.term << ".\n";
        }
        if (!erltest::run_erlang(dir.path, {"-bber +maps cmip.set.asn"}, "rt")) return m;
        erltest::DriverOutput out = erltest::read_driver_output(dir.path);
        for (size_t i = 0; i < out.terms.size() && i < std::size(kFilters); ++i)
            (*m)[kFilters[i].name] = unhex(out.terms[i]);
        return m;
    }();
    return *made;
}

// Values of A per instance; a fetch that answers later keeps its callback here.
std::map<LocalMOI*, Asn1Value> g_values;
bool g_later = false;
std::vector<Callback> g_pending;

Asn1Value octets(const std::string& s) {
    Asn1Value v;
    v.encode_octets(TAG_UNIV(4), reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}

void fetch_a(LocalMOI*, const AttributeInfo&, const Callback& cb) {
    if (g_later)
        g_pending.push_back(cb);
    else
        cb.exec(nullptr);
}
void read_a(LocalMOI* m, const AttributeInfo&, Asn1Value& out) {
    out = g_values[m];
}

struct Result {
    int calls = 0;
    FilterResult r = FR_PROCESS;
    static void on(void* self, void* arg) {
        auto* me = static_cast<Result*>(self);
        ++me->calls;
        me->r = static_cast<LocalMOIFilterData*>(arg)->result;
    }
    static void on_acc(void* self, void* arg) {
        auto* me = static_cast<Result*>(self);
        ++me->calls;
        me->r = static_cast<AccLocalMOIFilterData*>(arg)->result;
    }
};

class Filters : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        oam_register_test_syntaxes();
        static auto* a = new AttributeTmpl(Oid(kAttrA), Asn1Type(AK_OCTET_STRING), F_EQUALITY);
        static auto* b = new AttributeTmpl(Oid(kAttrB), Asn1Type(AK_OCTET_STRING), F_EQUALITY);
        (void)b;
        AttrAccessFuncs afs;
        afs.fetch = fetch_a;
        afs.read = read_a;
        attrs[0].initialize(a, U32PackageIndexDict(), AP_GET, Asn1Value(), Asn1Value(), Asn1Type(),
                            Asn1Type(), afs, nullptr, nullptr);
    }
    void SetUp() override {
        VX_REQUIRE_ERLANG();
        ASSERT_EQ(filters().size(), std::size(kFilters)) << "the Erlang codec did not run";
        static PackageInfo none[1];
        cls = std::make_unique<LocalMOC>(
            Oid("1.3.6.1.4.1.32473.99.3.60"), U32PackageInfoDict(none, 0),
            OidAttributeInfoDict(attrs, 1), OidAttributeGroupInfoDict(), OidActionInfoDict(), 0);
        Asn1Value ava = OamTree::name_ava("f");
        Asn1Value fdn = tree.system->fdn().copy();
        fdn.add_component(OamTree::rdn({ava}));
        moi = std::make_unique<LocalMOI>(fdn, ava, tree.system->puid(), Oid(), *cls,
                                         LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 3000)));
        LookupData ld;
        ld.type = LOOKUP_LOCAL;
        ld.ava = ava;
        moi->init_moh(ld.local);
        moi->register_self(ld);
        g_values[moi.get()] = octets("abc");
        g_later = false;
        g_pending.clear();
    }
    void TearDown() override {
        if (moi) moi->unregister_self();
        g_values.clear();
    }
    FilterResult on_moi(const char* name) {
        Result res;
        LocalMOIFilter f(filters().at(name), *moi);
        f.done = Callback(&Result::on, &res);
        f.start_filter();
        EXPECT_EQ(res.calls, 1) << name;
        return res.r;
    }

    static AttributeInfo attrs[1];
    PMIException frame;
    OamTree tree;
    std::unique_ptr<LocalMOC> cls;
    std::unique_ptr<LocalMOI> moi;
};
AttributeInfo Filters::attrs[1];

TEST_F(Filters, OnALocalInstance) {
    struct Case {
        const char* filter;
        FilterResult want;
    } cases[] = {
        {"A=abc", FR_TRUE},
        {"A=xyz", FR_FALSE},
        {"present B", FR_FALSE},  // known attribute the class lacks: absent
        {"not present B", FR_TRUE},
        {"present local 5", FR_FALSE},  // no value in local form: absent
        {"local 5=abc", FR_FALSE},      // likewise
        {"A=abc and present A", FR_TRUE},
        // Every object has its class, though its class does not list the attribute.
        {"class is cls", FR_TRUE},
        {"class is other", FR_FALSE},
    };
    for (const Case& c : cases) EXPECT_EQ(on_moi(c.filter), c.want) << c.filter;
    // A best-effort scoped get decides on the objects it finds the same way.
    EXPECT_EQ(filter_at_once(filters().at("class is cls"), *moi, true), FR_TRUE);
    EXPECT_EQ(filter_at_once(filters().at("class is other"), *moi, true), FR_FALSE);
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
}

TEST_F(Filters, AFetchThatAnswersLaterResumesTheEvaluation) {
    g_later = true;
    Result res;
    LocalMOIFilter f(filters().at("A=abc and present A"), *moi);
    f.done = Callback(&Result::on, &res);
    ASSERT_TRUE(f.start_filter());
    EXPECT_EQ(res.calls, 0);
    ASSERT_EQ(g_pending.size(), 1u);
    Callback first = g_pending[0];
    first.exec(nullptr);  // the value serves both items
    EXPECT_EQ(res.calls, 1);
    EXPECT_EQ(res.r, FR_TRUE);
}

// A failed fetch hands the filter its error record: the filter frees it and reads what
// the class has (the sanitizer runs see a record left behind), before and after it ends.
TEST_F(Filters, AFailedFetchIsTheFiltersToFree) {
    g_later = true;
    Result res;
    auto fail_fetch = [](size_t i) { g_pending.at(i).exec(new Operr(int32_t{8})); };
    {
        LocalMOIFilter ended(filters().at("A=abc"), *moi), left(filters().at("A=abc"), *moi);
        ended.done = Callback(&Result::on, &res);
        ASSERT_TRUE(ended.start_filter() && left.start_filter());
        fail_fetch(0);  // the value the class reads decides: a match
    }
    fail_fetch(1);  // its filter is gone
    EXPECT_EQ(res.calls, 1);
    EXPECT_EQ(res.r, FR_TRUE);
}

// The request engine answers five outcomes; a result outside them is a failure, never a
// match that would let the operation run.
static_assert(filter_outcome(FR_FALSE) == FilterOutcome::NoMatch);
static_assert(filter_outcome(FR_TRUE) == FilterOutcome::Match);
static_assert(filter_outcome(FR_INVALID) == FilterOutcome::Invalid);
static_assert(filter_outcome(FR_RESOURCE) == FilterOutcome::ResourceLimit);
static_assert(filter_outcome(FR_PROCESS) == FilterOutcome::ProcessFailure);
TEST(FilterOutcomes, AResultOutsideTheFiveIsAFailure) {
    LocalMOIFilterData d{static_cast<FilterResult>(7), nullptr};
    EXPECT_EQ(d.outcome(), FilterOutcome::ProcessFailure);
}

// The activity on whose behalf the access-control engine asks.
class Asker : public Activity {
  public:
    Asker() : Activity(Callback()) {}
    void done(ActXactDesc*) override {}
};

TEST_F(Filters, AnAccessQuestionIgnoresAnswersAfterItEnded) {
    Asn1Value dn = tree.dn({"f"});
    EXPECT_TRUE(acc_determine_class(nullptr, dn).operator!());  // no activity, no answer
    Asker asker;
    Activity* act = &asker;
    Asn1Value cls = acc_determine_class(act, dn);
    Oid got;
    ASSERT_TRUE(cls.decode_oid(got));
    EXPECT_TRUE(got == Oid("1.3.6.1.4.1.32473.99.3.60"));
    EXPECT_TRUE(acc_determine_class(act, tree.dn({"nobody"})).operator!());
    g_later = true;
    Result res;
    {
        AccLocalMOIFilter f(filters().at("A=abc"), act, dn, Callback(&Result::on_acc, &res));
        ASSERT_EQ(f.base(), moi.get());
        f.start_filter();
        EXPECT_EQ(res.calls, 0);  // the engine takes its default and destroys the filter
    }
    ASSERT_EQ(g_pending.size(), 1u);
    g_pending[0].exec(nullptr);  // the late answer finds no filter
    EXPECT_EQ(res.calls, 0);
    g_later = false;
    AccLocalMOIFilter g(filters().at("A=xyz"), act, dn, Callback(&Result::on_acc, &res));
    g.start_filter();
    EXPECT_EQ(res.calls, 1);
    EXPECT_EQ(res.r, FR_FALSE);
}

TEST_F(Filters, OnTheAttributesOfACreateRequest) {
    auto attr = [](const char* id, const std::string& v) {
        Asn1Value a, i;
        i.encode_oid(TAG_CONT(0), Oid(id));
        a.start_construct(TAG_SEQ, 0);
        a.add_component(i);
        a.add_component(octets(v));
        return a;
    };
    auto list = [](std::initializer_list<Asn1Value> attrs) {
        Asn1Value l;
        l.start_construct(TAG_CONT(7), 0);
        for (const Asn1Value& a : attrs) l.add_component(a);
        return l;
    };
    Asn1Value has_abc = list({attr(kAttrA, "abc")});
    Asn1Value twice = list({attr(kAttrA, "xyz"), attr(kAttrA, "abc")});
    Asn1Value none = list({});
    CreateReq req;
    req.attr_list = has_abc;
    EXPECT_EQ(acc_check_create_filter(filters().at("A=abc"), &req), FR_TRUE);
    EXPECT_EQ(acc_check_create_filter(filters().at("A=xyz"), has_abc), FR_FALSE);
    EXPECT_EQ(acc_check_create_filter(filters().at("A=abc"), twice), FR_FALSE);  // first wins
    EXPECT_EQ(acc_check_create_filter(filters().at("present B"), none), FR_FALSE);
    // A value under a local-form identifier has no type to compare with.
    Asn1Value local_id, local_attr;
    local_id.encode_int(TAG_CONT(1), 5);
    local_attr.start_construct(TAG_SEQ, 0);
    local_attr.add_component(local_id);
    local_attr.add_component(octets("abc"));
    EXPECT_EQ(acc_check_create_filter(filters().at("local 5=abc"), list({local_attr})), FR_INVALID);
}

TEST(ValidateAva, Table) {
    oam_register_test_syntaxes();
    auto seq = [](std::initializer_list<Asn1Value> comps, const Asn1Tag& tag = TAG_SEQ) {
        Asn1Value s;
        s.start_construct(tag, 0);
        for (const Asn1Value& c : comps) s.add_component(c);
        return s;
    };
    Asn1Value id, cont_id, val, bad_val, int_id;
    id.encode_oid(TAG_OID, Oid(kTestNameAttr));
    cont_id.encode_oid(TAG_CONT(0), Oid(kTestNameAttr));
    val = octets("v");
    bad_val.encode_int(TAG_UNIV(2), 5);
    int_id.encode_int(TAG_OID, 5);
    Asn1Value unknown;
    unknown.encode_oid(TAG_OID, Oid("1.2.3.4.5"));
    struct Case {
        const char* what;
        Asn1Value ava;
        bool ok;
        const char* reason;
    } cases[] = {
        {"a good AVA", seq({id, val}), true, ""},
        {"a SET", seq({id, val}, TAG_SET), false, "ava.tag() == TAG_SEQ"},
        {"empty", seq({}), false, "ava.first_component(aid)"},
        {"identifier tag", seq({cont_id, val}), false, "aid.tag() == tag"},
        {"no value", seq({id}), false, "ava.next_component(aid, attr_val)"},
        {"wrong syntax", seq({id, bad_val}), false, "syn.validate(attr_val)"},
        {"unknown attribute", seq({unknown, val}), false, "syn.validate(attr_val)"},
        {"three components", seq({id, val, val}), false, "!aid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PMIException frame;
        Oid got_id;
        Asn1Value got_val;
        EXPECT_EQ(validate_ava(c.ava, got_id, got_val, TAG_OID), c.ok);
        if (c.ok) {
            EXPECT_TRUE(got_id == Oid(kTestNameAttr));
        } else {
            ASSERT_NE(frame.get(), nullptr);
            EXPECT_NE(std::string(frame.get()->reason()).find(c.reason), std::string::npos)
                << frame.get()->reason();
        }
    }
}

}  // namespace

}  // namespace filter_test_cases
