// Action templates, poll rates, severities, conditions and action instances on the
// in-process double, in an environment over its local MIS.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nce/NcParser.h"
#include "nci/NcDefn.h"
#include "nci_double.h"
#include "pmi/Asn1Tag.h"

// This file's cases and helpers, apart from the other files built with it.
namespace nci_classes_test_cases {

namespace {

using namespace ncitest;

// Tag 4 is OCTET STRING and 25 is GraphicString in ASN.1's universal class. The default suits the
// syntax part of a format pair, and formats() passes 25 for the label.
Asn1Value octets(const std::string& s, int tag = 4) {
    Asn1Value v;
    v.encode_octets(TAG_UNIV(tag), reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}

// An empty list still gives a constructed SEQUENCE with no components. That is a different value
// from a default Asn1Value: the first counts as zero arguments, the second as -1.
Asn1Value seq(const std::vector<Asn1Value>& comps) {
    Asn1Value v;
    v.start_construct(TAG_UNIV(16), 0);
    for (const Asn1Value& c : comps) v.add_component(c);
    return v;
}

// "actionTemplateFormats" of (syntax, label) pairs.
Asn1Value formats(const std::vector<std::pair<std::string, std::string>>& args) {
    // Each pair becomes an inner SEQUENCE with the syntax first and the label second, so part 0 is
    // the syntax and part 1 the label when nci_format_part reads it back.
    std::vector<Asn1Value> elems;
    for (const auto& [syn, label] : args) elems.push_back(seq({octets(syn), octets(label, 25)}));
    return seq(elems);
}

// Runs the lexer alone: the strings it reads and the count of each punctuation token.
class Lexer : public NCTextParser {
  public:
    // The constructor's body runs after all members are initialised, so text_ and pos_ are ready
    // when the lexer is reset, although they are declared last.
    explicit Lexer(std::string t) : text_(std::move(t)) { reset_lexer(); }
    int nextchar() override {
        // The cast keeps a byte such as 0xFF at 255. As a signed char it would become -1 and look
        // like the end of the input.
        return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : -1;
    }
    void error(const char* t) override { err = t; }
    void run() {
        // The bound of 100 tokens ends the test even if the lexer never reports the end of its
        // input.
        for (int k = 0; k < 100; ++k) {
            int t = lex();
            NcYYValue v = take_value();
            if (t == -1) break;
            if (t == TK_STRING) strings.emplace_back(v.tok->text());
            if (t == TK_COMMA) ++commas;
            if (t == TK_SEMICOLON) ++semicolons;
        }
    }
    std::vector<std::string> strings;
    int commas = 0, semicolons = 0;
    std::string err;

  private:
    std::string text_;
    size_t pos_ = 0;
};

// The environment is built on the world's platform w.p, so w is declared before env and outlives
// it when the members are destroyed in reverse order.
struct ClassesTest : ::testing::Test {
    DoubleWorld w;
    std::unique_ptr<NCEnv> env;
    DataUnit mis{DoubleWorld::kMis};

    void SetUp() override { w.add_containers(); }
    // Publishes the environment through the library's global pointer, which calls such as
    // NC_Defn::Create read to find a MIS. The tests that need templates put them on the server
    // before calling this.
    void start() {
        env = std::make_unique<NCEnv>(w.p);
        NCDefines::pNCIEnv = env.get();
    }
    // The global pointer is cleared before the environment goes, so that it never points to a
    // destroyed one. The in-use check is put back here as well because a failed ASSERT leaves a
    // test before its own restoring line is reached.
    void TearDown() override {
        NCDefines::pNCIEnv = nullptr;
        env.reset();
        nci_set_in_use_check(&NC_DefnContainer::templates_use);
    }
    // Joins a container's name and a member's RDN. For the poll rate "fast" the result ends in
    // /pollRateName="fast", which is the key of the object in the server double.
    std::string in(const char* rdn, const std::string& attr, const std::string& name) {
        return DoubleWorld::container(rdn) + "/" + attr + "=\"" + name + "\"";
    }
    // A null fmts leaves the formats attribute out altogether, which is not the same as an empty
    // list: nci-plain then reports -1 arguments, while nci-none registers with none.
    void add_template(const std::string& name, const Asn1Value* fmts) {
        std::string n = in(NCDefines::NC_ATMPL_FDN, "actionTemplateName", name);
        w.add(n, "actionTemplate", {{"actionTemplateName", name}, {"actionTemplateDesc", "d"}});
        if (fmts) w.server.objects[n].raws["actionTemplateFormats"] = raw_morf(w.p, *fmts);
    }
    // Takes the first element of the environment without a null check, so start() has to come
    // first.
    NCEnvElem& local() { return *env->fiq(); }
};

// Covers values that do not have the expected shape as well as good ones. A value that is not a
// sequence counts -1. An index outside 0 to count-1 sets the error text, but a part that is
// missing, such as part 5 of a pair or the label of a lone syntax, only gives empty text.
TEST(Formats, CountsAndPartsOfAnyShape) {
    Asn1Value two = formats({{"INTEGER", "count"}, {"GraphicString", "text"}});
    Asn1Value no_label = seq({seq({octets("INTEGER")})});
    Asn1Value prim = octets("INTEGER");
    Asn1Value prim_elem = seq({octets("x")});
    struct Case {
        const Asn1Value* v;
        long index, part;
        long count;
        const char* out;
        const char* err;
    } cases[] = {
        {&two, 0, 0, 2, "INTEGER", ""},
        {&two, 1, 1, 2, "text", ""},
        {&two, -1, 0, 2, "", "Index out of range with numargs."},
        {&two, 2, 0, 2, "", "Index out of range with numargs."},
        {&two, 0, 5, 2, "", ""},
        {&no_label, 0, 1, 1, "", ""},
        {&prim, 0, 0, -1, "", ""},
        {&prim_elem, 0, 0, 1, "", ""},
    };
    for (const Case& k : cases) {
        // Both results are fresh for each case, so text left by one case cannot satisfy or spoil
        // the next.
        DataUnit out, err;
        EXPECT_EQ(nci_format_count(*k.v), k.count);
        nci_format_part(*k.v, k.index, k.part, out, err);
        EXPECT_EQ(str(out), k.out) << k.index << " " << k.part;
        EXPECT_EQ(str(err), k.err);
    }
    EXPECT_EQ(nci_format_count(Asn1Value()), -1);
}

// Follows templates from the server into handles and on into NCEActionTemplate's registry. The
// five objects differ in their formats: good, empty, absent, unreadable, and good under the name
// CONDITION.
TEST_F(ClassesTest, TemplatesAreReadAndRegisteredForTheLanguage) {
    Asn1Value three =
        formats({{"GraphicString", "to"}, {"GraphicString", "text"}, {"INTEGER", "level"}});
    Asn1Value empty = seq({});
    // The opening brace is never closed, so this syntax cannot be read as a type and the template
    // cannot be registered.
    Asn1Value bad = formats({{"SEQUENCE {", "x"}});
    add_template("nci-notify", &three);
    add_template("nci-none", &empty);
    add_template("nci-plain", nullptr);
    add_template("nci-bad", &bad);
    add_template("CONDITION", &three);
    // The frame is in place before the environment starts, so that an exception left behind while
    // the templates load would show in the null check further down.
    PMIException frame;
    start();
    NC_ATmplContainer& c = local().ncATmplContainer();

    NC_ATmpl t = c.find("nci-notify");
    ASSERT_FALSE(!t);
    EXPECT_STREQ(t.descr(), "d");
    EXPECT_EQ(t.num_args(), 3);
    DataUnit err;
    // Labels are indexed from zero, so index 2 is the third pair, "level".
    EXPECT_EQ(str(t.label(2, err)), "level");
    NCEActionTemplate* reg = NCEActionTemplate::find(DataUnit("nci-notify"));
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->args().size, 3u);
    NCEActionTemplate* none = NCEActionTemplate::find(DataUnit("nci-none"));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->args().size, 0u);

    NC_ATmpl plain = c.find("nci-plain");
    EXPECT_EQ(plain.num_args(), -1);
    // Cleared so that the size check below sees only what syntax() itself puts there.
    err = DataUnit();
    EXPECT_EQ(plain.syntax(0, err).size(), 0u);
    EXPECT_EQ(err.size(), 0u);
    EXPECT_EQ(NCEActionTemplate::find(DataUnit("nci-plain")), nullptr);
    EXPECT_EQ(NCEActionTemplate::find(DataUnit("nci-bad")), nullptr);
    EXPECT_EQ(NCEActionTemplate::find(DataUnit("condition")), nullptr);
    EXPECT_EQ(frame.get(), nullptr);  // one bad template fails nothing else
    // The negation binds before the comparison, so this asks for a valid handle: nci-bad can still
    // be found in its container although it was not registered.
    EXPECT_TRUE(!c.find("nci-bad") == false);
    {
        // This inner frame takes the exception of the direct register_template call, whose reason
        // is then examined.
        PMIException own;
        NC_ATmpl b = c.find("nci-bad");
        EXPECT_FALSE(NC_ATmplContainer::register_template(b));
        ASSERT_NE(own.get(), nullptr);
        // The reason names the template, the argument and its syntax.
        EXPECT_EQ(std::string(own.get()->reason()).rfind("Action template nci-bad: the syntax of argument 1 (\"", 0), 0u)
            << own.get()->reason();
    }

    // Values are checked in value notation of the argument's type.
    struct Case {
        long index;
        const char* value;
        bool ok;
        const char* err;
    } cases[] = {
        {2, "12", true, ""},
        {2, "twelve", false, "Validation Failed."},
        {0, "\"hi\"", true, ""},
        {7, "", true, "Index out of range with numargs."},
        {-1, "1", false, "Index out of range with numargs."},
    };
    // Index 2 is the INTEGER argument, so "12" passes and "twelve" does not, while index 0 takes a
    // string in quotes. The two indexes out of range set the same text but differ in their result:
    // 7 returns true and -1 returns false.
    for (const Case& k : cases) {
        DataUnit e;
        EXPECT_EQ(t.validate_atmpl(k.index, DataUnit(k.value), e) != 0, k.ok) << k.value;
        // The expected text is matched as a prefix, so an empty one accepts whatever the call
        // reports.
        EXPECT_EQ(str(e).rfind(k.err, 0), 0u) << str(e);
    }
    DataUnit e2;
    // Templates can only be read through this class: the three writing calls all return false. The
    // text, with its newline, is checked for Create.
    EXPECT_FALSE(t.Create(mis, e2));
    EXPECT_EQ(str(e2), "FEATURE NOT IMPLEMENTED.\n");
    EXPECT_FALSE(t.Store(e2));
    EXPECT_FALSE(t.Delete(e2));
}

// Takes poll rates and severities through create, store and delete, with the refusals on the way.
// The steps build on each other: "fast" must exist before it can be stored, refused, found in use
// and finally deleted.
TEST_F(ClassesTest, PollRatesAndSeverities) {
    start();
    NC_PollRateContainer& rates = local().ncPollRateContainer();
    NC_SeverityContainer& sevs = local().ncSeverityContainer();
    DataUnit err;

    // The name "NoName" asks for a generated one, and an object that still carries a generated
    // name cannot be created on the server.
    NC_PollRate unnamed = rates.nc_create_new("NoName", "");
    EXPECT_FALSE(unnamed.Create(mis, err));
    EXPECT_EQ(str(err), "Name not given yet.");

    // No rate is set here, so the new object still has an interval of zero, which Create refuses.
    NC_PollRate zero = rates.nc_create_new("zero", "");
    EXPECT_FALSE(zero.Create(mis, err));
    EXPECT_EQ(str(err), "Poll interval must not be zero.");

    NC_PollRate fast = rates.nc_create_new("fast", "");
    ASSERT_TRUE(fast.set_rate(5));
    ASSERT_TRUE(fast.Create(mis, err)) << str(err);
    EXPECT_EQ(w.server.objects[in(NCDefines::NC_POLL_RATE_FDN, "pollRateName", "fast")]
                  .attrs["pollInterval"],
              "5");
    // The new rate is found without reading the container again, so a successful Create has also
    // entered it there.
    EXPECT_EQ(rates.find("fast").rate(), 5u);
    EXPECT_EQ(rates.count(), 1);
    EXPECT_EQ(ncPollRate_Find("fast", mis).rate(), 5u);
    // The local MIS answers to "sys" as well as to its full name.
    EXPECT_EQ(ncPollRate_Find("fast", DataUnit("sys")).rate(), 5u);

    // The zero is caught by Store. The setter's own result is not looked at here.
    fast.set_rate(0);
    EXPECT_FALSE(fast.Store(err));
    EXPECT_EQ(str(err), "Poll interval must not be zero.");
    fast.set_rate(9);
    // Stores are counted relative to this point, since the test cares about one more request and
    // not about the total.
    int stores = w.server.stores;
    ASSERT_TRUE(fast.Store(err));
    EXPECT_EQ(w.server.stores, stores + 1);
    EXPECT_EQ(fast.rate(), 9u);
    ASSERT_TRUE(fast.Store(err));  // nothing pending: nothing sent
    EXPECT_EQ(w.server.stores, stores + 1);

    // A refused M-SET is a failure with the server's reason.
    w.server.refuse_store.insert(in(NCDefines::NC_POLL_RATE_FDN, "pollRateName", "fast"));
    fast.set_rate(11);
    EXPECT_FALSE(fast.Store(err));
    EXPECT_EQ(str(err), "pollInterval: refused by the server\n");
    w.server.refuse_store.clear();

    NC_Severity crit = sevs.nc_create_new("Critical", "");
    crit.set_severity(0);  // zero is a valid level
    crit.set_color(DataUnit("red"));
    ASSERT_TRUE(crit.Create(mis, err)) << str(err);
    // A change of the colour alone is stored.
    crit.set_color(DataUnit("purple"));
    ASSERT_TRUE(crit.Store(err)) << str(err);
    EXPECT_EQ(str(crit.color()), "purple");

    // In use by a template: refused, naming the template.
    nci_set_in_use_check([](const DataUnit&, NCObjectType kind, const char* name, DataUnit& user) {
        // The check reports the user through its last parameter, with a different name for each
        // kind, so the two messages below also prove that the right kind was passed.
        user = DataUnit(kind == NC_POLL_RATE_TYPE ? "poller" : "alarmer");
        return std::string(name) == "fast" || std::string(name) == "Critical";
    });
    EXPECT_FALSE(fast.Delete(err));
    EXPECT_EQ(str(err), "PollRate 'fast' is being used by atleast one template (poller)\n");
    EXPECT_FALSE(crit.Delete(err));
    EXPECT_EQ(str(err), "Severity 'Critical' is being used by atleast one template (alarmer)\n");
    // With the library's own check back in place no template uses either object, so the same
    // deletes now go through.
    nci_set_in_use_check(&NC_DefnContainer::templates_use);

    ASSERT_TRUE(fast.Delete(err)) << str(err);
    EXPECT_EQ(rates.count(), 0);
    EXPECT_TRUE(!rates.find("fast"));
    // The handle outlives its object. The second delete reaches the server, and its exception
    // comes back in the layout of nci_caught_text: exception name, operation, then the reason
    // after a newline and a tab.
    EXPECT_FALSE(fast.Delete(err));
    EXPECT_NE(str(err).find("Object does not exist."), std::string::npos) << str(err);
    EXPECT_EQ(str(err).rfind("Exception InvalidX caught in PollRate Delete:\n\t", 0), 0u);
    ASSERT_TRUE(crit.Delete(err));

    // A null name or a null description gives an empty handle, while an empty description is
    // accepted.
    EXPECT_TRUE(!rates.nc_create_new(nullptr, ""));
    EXPECT_TRUE(!rates.nc_create_new("x", nullptr));
    // Generated names of new objects never repeat.
    NC_PollRate g1 = rates.nc_create_new("NoName", ""), g2 = rates.nc_create_new("NoName", "");
    EXPECT_STRNE(g1.name(), g2.name());
}

// Takes a condition through its life cycle and compares the server's copy with the local one after
// each step.
TEST_F(ClassesTest, ConditionsCreateStoreAndDelete) {
    start();
    NC_CondContainer& conds = local().ncCondContainer();
    DataUnit err;

    NC_Cond bad = conds.nc_create_new("bad", "a bad one");
    // The text is kept even though it does not parse, as the check of expr() below shows. The
    // error begins with the line at which parsing stopped.
    EXPECT_FALSE(bad.set_expr(DataUnit("$x = ;"), err));
    EXPECT_EQ(str(err).rfind("Line ", 0), 0u) << str(err);
    EXPECT_STREQ(bad.expr(), "$x = ;");

    NC_Cond c = conds.nc_create_new("up", "is it up");
    ASSERT_TRUE(c.set_expr(DataUnit("$x = 1;"), err)) << str(err);
    ASSERT_TRUE(c.Create(mis, err)) << str(err);
    std::string name = in(NCDefines::NC_COND_FDN, "conditionName", "up");
    ASSERT_TRUE(w.server.objects.count(name));
    // The expression goes as the attrExpr alternative.
    Morf stored = w.server.objects[name].raws["conditionExpression"];
    EXPECT_EQ(stored.get_value().tag(), TAG_UNIV(19));
    EXPECT_EQ(str(nci_condition_text(stored)), "$x = 1;");
    EXPECT_EQ(w.server.objects[name].attrs["conditionDesc"], "is it up");

    NC_Cond found = ncCond_Find("up", mis);
    ASSERT_FALSE(!found);
    EXPECT_STREQ(found.expr(), "$x = 1;");
    EXPECT_TRUE(!ncCond_Find("down", mis));

    ASSERT_TRUE(c.set_expr(DataUnit("$x = 2;"), err));
    ASSERT_TRUE(c.Store(err)) << str(err);
    EXPECT_EQ(str(nci_condition_text(w.server.objects[name].raws["conditionExpression"])),
              "$x = 2;");

    w.server.refuse_store.insert(name);
    c.set_expr(DataUnit("$x = 3;"), err);
    // Cleared so that the exact comparison below sees nothing but the text from Store.
    err = DataUnit();
    EXPECT_FALSE(c.Store(err));
    // The refusal is reported with one line per attribute. Both are named although only the
    // expression was changed.
    EXPECT_EQ(str(err),
              "conditionDesc: refused by the server\nconditionExpression: refused by the server\n");
    w.server.refuse_store.clear();

    // The copy takes the local text "$x = 3;", which the server has just refused, and not the last
    // stored one. Its name is a generated one.
    NC_Cond copy = c.Dup();
    ASSERT_FALSE(!copy);
    EXPECT_STREQ(copy.expr(), "$x = 3;");
    EXPECT_TRUE(is_noname(copy.name()));
    // The copy's object of record is its own, on its own image.
    Image copied = copy.image(), original = c.image();
    NC_GenericImage* record = NC_GenericImage::instanceptr(copied);
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record, NC_GenericImage::instanceptr(original));
    EXPECT_STREQ(record->castToCond()->expr(), "$x = 3;");
    // The record is on the heap and the test owns it here. Its data goes first, then the image's
    // pointer to it is cleared, and only then is the record deleted, so that the image, which is
    // still held, does not point to freed memory.
    record->delete_data();
    NC_GenericImage::set_instanceptr(copied, nullptr);
    delete record;

    ASSERT_TRUE(c.Delete(err)) << str(err);
    EXPECT_FALSE(w.server.objects.count(name));
    EXPECT_TRUE(!ncCond_Find("up", mis));
    EXPECT_TRUE(get_req());
}

// Covers action instances from an unknown template to shared handles. The instance a is filled
// step by step, so the order of the set_arg calls matters to the rendering checks.
TEST_F(ClassesTest, ActionInstancesCheckAndRenderTheirArguments) {
    Asn1Value three =
        formats({{"GraphicString", "to"}, {"GraphicString", "text"}, {"INTEGER", "level"}});
    Asn1Value cond = formats({{"GraphicString", "condition"}});
    add_template("nci-notify", &three);
    add_template("CONDITION", &cond);
    start();

    // An instance can be made for a template that does not exist. The error comes with the first
    // argument set.
    NC_AInstance unknown("nci-nothing", mis);
    DataUnit err;
    EXPECT_FALSE(unknown.set_arg(0, DataUnit("1"), err, 0));
    EXPECT_EQ(str(err), "Invalid action template.");

    NC_AInstance a("nci-notify", mis);
    EXPECT_EQ(a.num_args(), 3);
    // Arguments not yet set render as nothing between their commas, so three of them give two
    // commas.
    EXPECT_EQ(str(a.data2expr()), "nci-notify(,,);\n");
    // Arguments never set are refused before anything is written.
    EXPECT_FALSE(a.validate(err));
    // Messages number the arguments from 1, while set_arg and arg count from 0.
    EXPECT_EQ(str(err), "Error in argument #1:No Argument specified.");

    struct Case {
        long index;
        const char* value;
        char check_only;
        bool ok;
        const char* err;
    } cases[] = {
        {3, "1", 0, false, "Argument # out of range."},
        {0, "", 0, false, "No Argument specified."},
        {2, "high", 0, false, "Validation Failed."},
        {2, "7", 1, true, ""},
    };
    // Index 3 is one past the last of three arguments. The last case passes a nonzero check_only,
    // which validates the value without keeping it, as the empty argument after the loop confirms.
    for (const Case& k : cases) {
        DataUnit e;
        EXPECT_EQ(a.set_arg(k.index, DataUnit(k.value), e, k.check_only) != 0, k.ok) << k.value;
        EXPECT_EQ(str(e), k.err);
    }
    EXPECT_EQ(a.arg(2).size(), 0u);  // checked only

    // Strings with quotes, backslashes and commas come back from the lexer unchanged.
    ASSERT_TRUE(a.set_arg(0, DataUnit("\"say \"\"hi\"\"\""), err, 0));
    ASSERT_TRUE(a.set_arg(1, DataUnit("\"a\\b,\"\");x(\""), err, 0));
    ASSERT_TRUE(a.set_arg(2, DataUnit("7"), err, 0));
    ASSERT_TRUE(a.validate(err)) << str(err);
    DataUnit expr = a.data2expr();
    Lexer lx(str(expr));
    lx.run();
    EXPECT_EQ(lx.err, "");
    EXPECT_EQ(lx.strings, (std::vector<std::string>{"say \"hi\"", "a\\b,\");x("}));
    // Only the separators between the arguments count: the comma and the semicolon inside the
    // second string must not show up as tokens.
    EXPECT_EQ(lx.commas, 2);
    EXPECT_EQ(lx.semicolons, 1);

    // What cannot be written back exactly is not written at all.
    ASSERT_TRUE(a.set_arg(1, DataUnit("\"ends in \\\""), err, 0));
    EXPECT_EQ(a.data2expr().size(), 0u);
    // set_arg accepts this text without quotes, so the refusal is left to data2expr, which returns
    // an empty text.
    ASSERT_TRUE(a.set_arg(1, DataUnit("x);evil("), err, 0));
    EXPECT_EQ(a.data2expr().size(), 0u);

    // The instance was made on its own and belongs to no transition, so there is nothing to store
    // it in.
    EXPECT_FALSE(a.Store(err));
    EXPECT_EQ(str(err), "Action instance has no parent transition.");

    // A condition action stands for its condition.
    NC_Cond c = local().ncCondContainer().nc_create_new("ready", "");
    ASSERT_TRUE(c.set_expr(DataUnit("$r = 1;"), err));
    ASSERT_TRUE(c.Create(mis, err)) << str(err);
    NC_AInstance ca("CONDITION", mis);
    EXPECT_FALSE(ca.set_arg(0, DataUnit("missing"), err, 0));
    EXPECT_EQ(str(err), "Unable to find condition.");
    ASSERT_TRUE(ca.set_arg(0, DataUnit("ready"), err, 0)) << str(err);
    EXPECT_EQ(str(ca.arg(0)), "ready");
    // What is rendered is the condition's own expression, not a call of the CONDITION template
    // with a name.
    EXPECT_EQ(str(ca.data2expr()), "$r = 1;");
    EXPECT_TRUE(ca.is_cond_used(DataUnit("ready")));
    ASSERT_TRUE(c.Delete(err));
    // validate looks the condition up again, so a delete made after set_arg is noticed.
    EXPECT_FALSE(ca.validate(err));
    EXPECT_EQ(str(err), "Error in argument #1:Unable to find condition.");

    // Handles share one body; assignment lets the old one go.
    NC_AInstance b = a;
    EXPECT_TRUE(b.is_handle_same(&a));
    b = ca;
    EXPECT_TRUE(b.is_handle_same(&ca));
    // A handle without a body has nothing to check, so it validates, but it takes no argument.
    NC_AInstance empty;
    EXPECT_TRUE(empty.validate(err));
    EXPECT_FALSE(empty.set_arg(0, DataUnit("1"), err, 0));
}

}  // namespace

}  // namespace nci_classes_test_cases
