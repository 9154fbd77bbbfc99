// The procedural interface's frame and its condition, poll-rate and severity functions
// on the in-process double: initialisation, refusals before it, argument tables, and the
// reason a failure leaves (a success never clears it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nci/NcApi.h"
#include "nci/NcReqDeletor.h"
#include "nci_double.h"
#include "pmi/Boogie.h"
#include "pmi/hi_d3.h"

namespace {

using namespace ncitest;

// The refusal before nci_init names the function called.
std::string before_init(const std::string& called) {
    // The expected text carries the exception's prefix and the called function's name, so a
    // function that reports another's name fails the comparison.
    return "NCException : nci_init() must be called before calling " + called + "()";
}

// Each test gets its own world. The reason and the environment pointers are static, however, so
// SetUp clears the reason and TearDown drops the environment; otherwise one test's state would
// reach the next.
struct ApiTest : ::testing::Test {
    DoubleWorld w;
    DataUnit mis{DoubleWorld::kMis};

    void SetUp() override {
        w.add_containers();
        nci_error_reason = DataUnit();
    }
    void TearDown() override {
        // Deletes the environment that init() left, if there is one. The pointers must then be
        // cleared, because a set pNCIEnv makes the next nci_init answer that it was already
        // invoked.
        delete NCDefines::pNCIEnv;
        NCDefines::pNCIEnv = nullptr;
        NCDefines::pNCEnvElemInit = nullptr;
    }
    // A failed ASSERT ends only this helper, not the test that called it, so later failures in a
    // test may merely follow from this one.
    void init() {
        DataUnit err;
        ASSERT_TRUE(nci_init(w.p, err)) << str(err);
    }
    // Builds the full object name used as the key of the double's object map, for looking up what
    // a call created or deleted.
    std::string in(const char* rdn, const std::string& attr, const std::string& name) {
        return DoubleWorld::container(rdn) + "/" + attr + "=\"" + name + "\"";
    }
    std::string reason() { return str(nci_error_reason); }
};

// Every interface function refuses before nci_init naming itself, and nci_initialised in
// each of its forms (a null place among them) names itself; after nci_init it answers yes.
TEST_F(ApiTest, EveryFunctionRefusesBeforeInit) {
    char buf[16] = "untouched";
    char sev[] = "s";
    // This handle has all its fields up to an invoke id followed by a plus sign, so it would
    // parse. A refusal can therefore not come from the handle's form.
    const char handle[] = "1+t+0+t+m+1+1";
    // An empty template would be refused after nci_init as well. Expecting the initialisation text
    // for it shows that this test comes before the argument checks.
    NC_Defn none;
    const struct {
        const char* called;
        std::function<bool()> call;
    } calls[] = {
        {"nci_condition_add", [&] { return nci_condition_add("c", "d", "$x = 1;", mis); }},
        {"nci_condition_get", [&] { return nci_condition_get("c", buf, mis) != nullptr; }},
        {"nci_condition_get_n", [&] { return nci_condition_get_n("c", buf, sizeof buf, mis) != nullptr; }},
        {"nci_condition_delete", [&] { return nci_condition_delete("c", mis); }},
        {"nci_pollrate_add", [&] { return nci_pollrate_add("p", 5, mis); }},
        {"nci_pollrate_delete", [&] { return nci_pollrate_delete("p", mis); }},
        {"nci_severity_add", [&] { return nci_severity_add("s", 1, "red", mis); }},
        {"nci_severity_delete", [&] { return nci_severity_delete(sev, mis); }},
        {"ncSeverity_Create", [&] { return !!ncSeverity_Create("s", mis); }},
        {"nci_template_find", [&] { return !!nci_template_find("t", mis); }},
        {"nci_template_revert", [&] { return !!nci_template_revert("t", mis); }},
        {"nci_request_dump", [&] { return nci_request_dump(DataUnit(handle)).size != 0; }},
        {"nci_request_dump", [&] { return nci_request_dump(DataUnit()).size != 0; }},
        {"nci_request_info", [&] {
             DataUnit state, severity;
             return nci_request_info(DataUnit(handle), state, severity, nullptr) != 0;
         }},
        {"nci_request_delete", [&] { return nci_request_delete(DataUnit(handle)) != 0; }},
        {"nci_request_list", [&] { return nci_request_list(mis, false, nullptr, nullptr).size != 0; }},
        {"nci_request_start", [&] { return nci_request_start("t", DataUnit("sys:1"), "tag").size() != 0; }},
        {"nci_transition_add", [&] { return nci_transition_add(none, "a", "b", "c") != 0; }},
        // Asked outside an interface function, as callers built before `here` ask it.
        {"nci_initialised", [&] { return nci_initialised(); }},
        {"nci_initialised", [&] { return nci_initialised(nullptr); }},
        {"here", [&] { return nci_initialised("here"); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.called);
        // Cleared for each row, so a reason left by the row before cannot satisfy the comparison.
        nci_error_reason = DataUnit();
        EXPECT_FALSE(c.call());
        EXPECT_EQ(reason(), before_init(c.called));
    }
    // nci_requests_delete raises its failures.
    DUArray handles(1);
    // The handle parses, so the batch gets past the grouping and it is the call for the manager
    // that meets the refusal.
    handles[0] = DataUnit(handle);
    try {
        nci_requests_delete(handles);
        ADD_FAILURE() << "nci_requests_delete before nci_init";
    } catch (const NCException& e) {
        EXPECT_EQ(std::string(e.what()), before_init("nci_requests_delete"));
    }
    // The refused reads wrote nothing into the caller's buffer, and the refused adds sent no
    // create to the server.
    EXPECT_STREQ(buf, "untouched");
    EXPECT_TRUE(w.server.creates == 0);
    try {
        check_mis_env(mis, NCEnv::NC_ENV_FIND);
        ADD_FAILURE();
    } catch (const NCException& e) {
        EXPECT_EQ(std::string(e.what()), before_init("check_mis_env"));
    }
    init();
    nci_error_reason = DataUnit();
    EXPECT_TRUE(nci_initialised());
    EXPECT_TRUE(nci_initialised(nullptr));
    EXPECT_EQ(reason(), "");
}

TEST_F(ApiTest, InitOnceOnly) {
    DataUnit err;
    // The cast selects the overload that takes a location, since nci_init also accepts a platform
    // object. Null and empty locations get the same text.
    EXPECT_FALSE(nci_init(static_cast<const char*>(nullptr), err));
    EXPECT_EQ(str(err), "Invalid 'location' argument.");
    err = DataUnit();
    EXPECT_FALSE(nci_init("", err));
    EXPECT_EQ(str(err), "Invalid 'location' argument.");
    EXPECT_EQ(NCDefines::pNCIEnv, nullptr);

    // A MIS without its containers fails the environment; the library stays
    // uninitialised and a later call may try again.
    w.server.objects.clear();
    err = DataUnit();
    EXPECT_FALSE(nci_init(w.p, err));
    // With position 0, rfind can match only at the start, so this is a prefix test. The rest of
    // the message is left open.
    EXPECT_EQ(str(err).rfind("NCException : ", 0), 0u) << str(err);
    EXPECT_EQ(NCDefines::pNCIEnv, nullptr);

    w.add_containers();
    // Marks the reason so that the last check can show it unchanged: neither the successful call
    // nor the refused repeats, which report through err, write to it.
    nci_error_reason = DataUnit("earlier");
    init();
    NCEnv* env = NCDefines::pNCIEnv;
    ASSERT_NE(env, nullptr);
    // Form 0 passes the platform and form 1 a location. Both must be refused, and the environment
    // pointer must stay the one first made.
    for (int form = 0; form < 2; ++form) {
        err = DataUnit();
        EXPECT_FALSE(form ? nci_init("somewhere", err) : nci_init(w.p, err));
        EXPECT_EQ(str(err), "nci_init() already invoked and NCI is initialized\n");
        EXPECT_EQ(NCDefines::pNCIEnv, env);
    }
    EXPECT_EQ(reason(), "earlier");

    // A MIS the environment does not hold: looked up only, or added (and failing here).
    try {
        check_mis_env(DataUnit("elsewhere"), NCEnv::NC_ENV_FIND);
        ADD_FAILURE();
    } catch (const NCException& e) {
        // The exception's text has the "NCException : " prefix, while the reason holds the bare
        // message.
        EXPECT_STREQ(e.what(),
                     "NCException : MIS 'elsewhere' may not be connected to the local MIS.");
        EXPECT_EQ(reason(), "MIS 'elsewhere' may not be connected to the local MIS.");
    }
    // Both a short name and an empty one are found in the environment by lookup alone, without
    // adding a MIS.
    EXPECT_NO_THROW(check_mis_env(DataUnit("sys"), NCEnv::NC_ENV_FIND));
    EXPECT_NO_THROW(check_mis_env(DataUnit(), NCEnv::NC_ENV_FIND));
}

TEST_F(ApiTest, ConditionArguments) {
    init();
    struct Case {
        const char* name;
        const char* expr;
        const char* reason;  // "" when created
    };
    // These strings must outlive the table, which keeps only their c_str() pointers. The indented
    // one is longer than NCI_MAX_NAME in total, but not once its blanks are gone.
    const std::string longest(NCI_MAX_NAME, 'm'), indented(" \t" + std::string(NCI_MAX_NAME, 'i')),
        too_long(NCI_MAX_NAME + 1, 'm');
    // The rows depend on their order: "abc" is first created and then refused as existing, both
    // plain and with leading blanks. Expected reasons are matched as prefixes, so "Line " accepts
    // whatever parse position follows.
    const Case cases[] = {
        {nullptr, "$x = 1;", "Invalid condition name."},
        {"", "$x = 1;", "Invalid condition name."},
        {"c", nullptr, "Invalid condition name."},
        {"c", "", "Invalid condition name."},
        {" \t ", "$x = 1;", "Invalid condition name."},
        {"abc", "$x = 1;", ""},
        // The server's limit of names, counted after the leading blanks.
        {longest.c_str(), "$x = 1;", ""},
        {indented.c_str(), "$x = 1;", ""},
        {too_long.c_str(), "$x = 1;", "Invalid arguments."},
        {"abc", "$x = 2;", "Condition abc already exists."},
        // The name is trimmed before its existence check.
        {" \tabc", "$x = 2;", "Condition  \tabc already exists."},
        {"bad", "$x = ;", "Line "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name ? k.name : "(null)");
        nci_error_reason = DataUnit("before");
        char ok = nci_condition_add(k.name, "desc", k.expr, mis);
        // An empty expected reason marks success. In that case the reason must still be "before",
        // which shows that success does not clear it.
        EXPECT_EQ(ok, *k.reason ? 0 : 1);
        if (*k.reason)
            EXPECT_EQ(reason().rfind(k.reason, 0), 0u) << reason();
        else
            EXPECT_EQ(reason(), "before");
    }
    EXPECT_TRUE(w.server.objects.count(in(NCDefines::NC_COND_FDN, "conditionName", "abc")));

    // One character past NCI_MAX_ARG, to exercise that bound as well; the refusal has the same
    // text as for a name that is too long.
    std::string long_name(NCI_MAX_ARG + 1, 'n');
    EXPECT_FALSE(nci_condition_add(long_name.c_str(), "", "$x = 1;", mis));
    EXPECT_EQ(reason(), "Invalid arguments.");

    // Reading back: the description into the caller's buffer.
    char buf[32];
    // Filled with x first, so that the string comparison also fails if the description is written
    // without its terminator.
    std::memset(buf, 'x', sizeof buf);
    char* e = nci_condition_get("abc", buf, mis);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "$x = 1;");
    EXPECT_STREQ(buf, "desc");
    // The returned expression belongs to the caller, who releases it with free.
    std::free(e);
    // Three bytes hold two characters and the terminator, so "desc" is cut to "de".
    char small[3] = {'x', 'x', 'x'};
    e = nci_condition_get_n("abc", small, sizeof small, mis);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(small, "de");
    std::free(e);
    // A null description buffer is accepted whatever size is given, and the expression is still
    // returned.
    e = nci_condition_get_n("abc", nullptr, 10, mis);
    ASSERT_NE(e, nullptr);
    std::free(e);
    // A failed lookup must leave the caller's buffer alone, so "kept" is expected to survive the
    // next call.
    std::strcpy(buf, "kept");
    EXPECT_EQ(nci_condition_get("missing", buf, mis), nullptr);
    EXPECT_EQ(reason(), "Condition missing not found.");
    EXPECT_STREQ(buf, "kept");
    EXPECT_EQ(nci_condition_get("", buf, mis), nullptr);
    EXPECT_EQ(reason(), "Invalid condition name");
    EXPECT_EQ(nci_condition_get("abc", buf, DataUnit("elsewhere")), nullptr);
    EXPECT_EQ(reason().rfind("NCException : ", 0), 0u) << reason();

    EXPECT_FALSE(nci_condition_delete(nullptr, mis));
    EXPECT_EQ(reason(), "Invalid condition name");
    EXPECT_FALSE(nci_condition_delete("missing", mis));
    EXPECT_EQ(reason(), "Condition missing not found.");
    EXPECT_TRUE(nci_condition_delete("abc", mis));
    EXPECT_FALSE(w.server.objects.count(in(NCDefines::NC_COND_FDN, "conditionName", "abc")));
}

// The call-depth guard: a call counts as one level of the API while it runs (the
// operations it calls, which hold the guard too, count on top) and leaves the count as it
// found it, also when an error of the API is thrown inside it.
TEST_F(ApiTest, CallsHoldTheCallDepthGuard) {
    init();
    struct Case {
        const char* name;
        std::function<bool(const char*)> call;
    } cases[] = {
        {"condition_add", [&](const char* n) { return nci_condition_add(n, "d", "$x = 1;", mis); }},
        {"pollrate_add", [&](const char* n) { return nci_pollrate_add(n, 5, mis); }},
        {"severity_add", [&](const char* n) { return nci_severity_add(n, 1, "red", mis); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The value -1 means that the hook did not run. The depth inside a call is at least 1, so
        // the two cannot be confused.
        int inside = -1;
        w.server.on_create = [&] { inside = Error::pmi_call_depth; };
        ASSERT_EQ(Error::pmi_call_depth, 0);
        EXPECT_TRUE(k.call("first")) << reason();
        // Tested as at least 1, not equal to 1, because nested operations that hold the guard add
        // their own levels.
        EXPECT_GE(inside, 1);
        EXPECT_EQ(Error::pmi_call_depth, 0);
        // The error unwinds the guards between the server and the handler that takes it.
        inside = -1;
        w.server.on_create = [&] {
            inside = Error::pmi_call_depth;
            // Thrown as a pointer, the way this API raises its errors, so whoever catches it has
            // to delete it.
            throw new ProcessFailX("scripted failure");
        };
        try {
            // A new name, so the failure comes from the scripted error and not from an object that
            // exists already. The function may turn the error into a 0 or let it pass; the test
            // accepts both and looks at the depth afterwards.
            EXPECT_FALSE(k.call("second"));
        } catch (ExceptionType* e) {
            delete e;
        }
        EXPECT_GE(inside, 1);
        EXPECT_EQ(Error::pmi_call_depth, 0);
    }
    // The hook refers to a variable local to the loop body, so it must be gone before anything
    // else creates an object.
    w.server.on_create = nullptr;
}

TEST_F(ApiTest, PollRateAndSeverityArguments) {
    init();
    struct Rate {
        const char* name;
        int interval;
        const char* reason;
    };
    const std::string longest(NCI_MAX_NAME, 'r'),
        padded(" " + std::string(NCI_MAX_NAME, 'p') + "\t"), too_long(NCI_MAX_NAME + 1, 'r');
    // The padded name shows that blanks on both ends are left out of the length. A name of blanks
    // only gets past the first argument check and fails with an exception's text, hence the
    // different reason.
    const Rate rates[] = {
        {longest.c_str(), 5, ""},
        {padded.c_str(), 5, ""},
        {too_long.c_str(), 5, "Invalid arguments."},
        {nullptr, 5, "Invalid arguments."},
        {"", 5, "Invalid arguments."},
        {"r", 0, "Invalid arguments."},
        {"r", -1, "Invalid arguments."},
        {" \t", 5, "NCException : Invalid pollRateName."},
        {" fast ", 5, ""},
    };
    for (const Rate& k : rates) {
        SCOPED_TRACE(k.name ? k.name : "(null)");
        nci_error_reason = DataUnit("before");
        EXPECT_EQ(nci_pollrate_add(k.name, k.interval, mis), *k.reason ? 0 : 1);
        // Whole texts are compared here, unlike the prefixes in the condition table.
        EXPECT_EQ(reason(), *k.reason ? k.reason : "before");
    }
    // The row " fast " must have created the object under its trimmed name, so it is looked up as
    // "fast".
    std::string rate = in(NCDefines::NC_POLL_RATE_FDN, "pollRateName", "fast");
    ASSERT_TRUE(w.server.objects.count(rate));
    EXPECT_EQ(w.server.objects[rate].attrs["pollInterval"], "5");
    EXPECT_FALSE(nci_pollrate_delete("", mis));
    EXPECT_EQ(reason(), "Invalid pollrate name.");
    EXPECT_FALSE(nci_pollrate_delete("slow", mis));
    EXPECT_EQ(reason(), "NCException : Pollrate not found.");
    EXPECT_TRUE(nci_pollrate_delete("fast", mis));
    EXPECT_FALSE(w.server.objects.count(rate));

    struct Sev {
        const char* name;
        int value;
        const char* color;
        const char* reason;
    };
    const std::string sev_longest(NCI_MAX_NAME, 's'), sev_too_long(NCI_MAX_NAME + 1, 's');
    // The value rows stand on both sides of the accepted range: 0 and 32000 pass, -1 and 32001 do
    // not. Null or empty texts get the plain refusal, while texts of blanks only fail with the
    // prefixed text of an exception.
    const Sev sevs[] = {
        {sev_longest.c_str(), 1, "green", ""},
        {sev_too_long.c_str(), 1, "green", "Invalid arguments."},
        {"zero", 0, "green", ""},
        {"top", 32000, "red", ""},
        {"under", -1, "red", "Invalid arguments"},
        {"over", 32001, "red", "Invalid arguments"},
        {nullptr, 1, "red", "Invalid arguments"},
        {"c", 1, nullptr, "Invalid arguments"},
        {"c", 1, "", "Invalid arguments"},
        {" ", 1, "red", "NCException : Invalid arguments"},
        {"c", 1, "\t ", "NCException : Invalid arguments"},
    };
    for (const Sev& k : sevs) {
        SCOPED_TRACE(k.name ? k.name : "(null)");
        nci_error_reason = DataUnit("before");
        EXPECT_EQ(nci_severity_add(k.name, k.value, k.color, mis), *k.reason ? 0 : 1);
        EXPECT_EQ(reason(), *k.reason ? k.reason : "before");
    }
    std::string top = in(NCDefines::NC_SEVERITY_FDN, "severityName", "top");
    ASSERT_TRUE(w.server.objects.count(top));
    // The double keeps attributes as text, so the number is compared as a string.
    EXPECT_EQ(w.server.objects[top].attrs["severityValue"], "32000");
    EXPECT_EQ(w.server.objects[top].attrs["severityColor"], "red");
    char none[] = "none", name[] = "top", empty[] = "";
    EXPECT_FALSE(nci_severity_delete(empty, mis));
    EXPECT_EQ(reason(), "Invalid severity name");
    EXPECT_FALSE(nci_severity_delete(none, mis));
    EXPECT_EQ(reason(), "NCException : Severity object not found.");
    EXPECT_TRUE(nci_severity_delete(name, mis));
    EXPECT_FALSE(w.server.objects.count(top));
}

}  // namespace

namespace {

// The tag decides how the same bytes are typed: the fixture uses the default for syntax names and
// passes others for expressions and labels.
Asn1Value octets(const std::string& s, const Asn1Tag& tag = TAG_OCTSTR) {
    Asn1Value v;
    v.encode_octets(tag, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}

// Adds the components in the order given, which matters for sequences whose reader goes by
// position.
Asn1Value cons(const Asn1Tag& tag, const std::vector<Asn1Value>& comps) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& c : comps) v.add_component(c);
    return v;
}

// Wraps an encoded value as an attribute the double can hand out. The value is set from a local
// copy, since the argument is const.
Morf raw(Platform& p, const Asn1Value& v) {
    Syntax s(p, DataUnit("RAW"));
    Morf m(s);
    Asn1Value copy = v;
    m.set_value(copy);
    return m;
}

// The environment over a MIS holding poll rates, severities, conditions and action
// templates to build templates from.
struct TemplateApiTest : ApiTest {
    // The base SetUp supplies the containers, then the objects go in, and init() runs last so that
    // the environment is built over a filled MIS.
    void SetUp() override {
        ApiTest::SetUp();
        // This check is set for the whole process and not for one environment, so TearDown has to
        // take it out again.
        nci_set_in_use_check(&NC_DefnContainer::templates_use);
        for (auto [name, every] : {std::pair{"default_rate", "60"}, {"fast", "5"}})
            w.add(in(NCDefines::NC_POLL_RATE_FDN, "pollRateName", name), "pollRate",
                  {{"pollRateName", name}, {"pollInterval", every}});
        for (auto [name, value] : {std::pair{"Normal", "0"}, {"Major", "3"}})
            w.add(in(NCDefines::NC_SEVERITY_FDN, "severityName", name), "severity",
                  {{"severityName", name}, {"severityValue", value}});
        for (auto [name, expr] : {std::pair{"c1", "$a = 1;"}, {"c2", "$b = 2;"}}) {
            std::string n = in(NCDefines::NC_COND_FDN, "conditionName", name);
            w.add(n, "condition", {{"conditionName", name}, {"conditionDesc", ""}});
            // The expression goes into raws as an encoded printable string, while the name and
            // description are plain attribute texts.
            w.server.objects[n].raws["conditionExpression"] = raw(w.p, octets(expr, TAG_PRINTSTR));
        }
        add_action("CONDITION", {{"GraphicString", "condition"}});
        add_action("page", {{"GraphicString", "who"}, {"INTEGER", "how often"}});
        init();
    }
    void TearDown() override {
        ApiTest::TearDown();
        nci_set_in_use_check(nullptr);
    }
    // Each argument becomes a sequence of its syntax name and its label, and these form the outer
    // sequence in order. For "page" that gives two elements, a GraphicString and an INTEGER, so a
    // page action takes two arguments.
    void add_action(const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& args) {
        std::string n = in(NCDefines::NC_ATMPL_FDN, "actionTemplateName", name);
        w.add(n, "actionTemplate", {{"actionTemplateName", name}, {"actionTemplateDesc", ""}});
        std::vector<Asn1Value> elems;
        for (const auto& [syn, label] : args)
            elems.push_back(cons(TAG_SEQ, {octets(syn), octets(label, TAG_GRAPHSTR)}));
        w.server.objects[n].raws["actionTemplateFormats"] = raw(w.p, cons(TAG_SEQ, elems));
    }
    // Gives 0 both for a transition that is not found and for one without actions, so a test that
    // must tell them apart has to look up the transition itself.
    unsigned long actions(NC_Defn& t, const char* from, const char* to, const char* c) {
        NC_Transition tr = nci_transition_find(t, from, to, c);
        return tr ? tr.num_ais() : 0;
    }
};

TEST_F(TemplateApiTest, TemplateNames) {
    struct Case {
        const char* name;
        const char* reason;
    };
    // The leading blank is not counted, so this name is one character too long after trimming. The
    // accepted name further down has the same blank and exactly NCI_MAX_NAME characters.
    const std::string too_long = " " + std::string(NCI_MAX_NAME + 1, 't');
    // A plus sign is refused because a template name becomes a field of the request handle, where
    // that character is the separator.
    const Case refused[] = {
        {too_long.c_str(), "Invalid arguments."},
        {nullptr, "Invalid template name."},
        {"", "Invalid template name."},
        {" \t", "Invalid template name."},
        {"  a+b", "Template name contains invalid character '+'."},
        {" +", "Template name contains invalid character '+'."},
    };
    for (const Case& k : refused) {
        nci_error_reason = DataUnit();
        EXPECT_TRUE(!nci_template_create(k.name, "d", mis)) << (k.name ? k.name : "(null)");
        EXPECT_EQ(reason(), k.reason);
    }
    EXPECT_FALSE(!nci_template_create((" " + std::string(NCI_MAX_NAME, 't')).c_str(), "d", mis))
        << reason();
    NC_Defn t = nci_template_create("  abc", "d", mis);
    ASSERT_FALSE(!t);
    EXPECT_STREQ(t.name(), "abc");
    // States come before the transition, which names them, and the store comes last because it
    // sends the finished template.
    ASSERT_TRUE(nci_state_add(t, "up", "fast", "Normal", "running")) << reason();
    ASSERT_TRUE(nci_state_add(t, "down", "fast", "Major", "stopped")) << reason();
    ASSERT_TRUE(nci_transition_add(t, "up", "down", "c1")) << reason();
    ASSERT_TRUE(nci_template_store(t, "  abc", "d", mis)) << reason();
    // The template was stored under a name with leading blanks and is found under the trimmed one.
    EXPECT_FALSE(!nci_template_find("abc", mis));
    // A new name is bounded as the add functions bound it, before anything is sent.
    const int creates = w.server.creates;
    nci_error_reason = DataUnit();
    EXPECT_TRUE(!nci_template_copy(t, too_long.c_str(), "d", mis));
    EXPECT_EQ(reason(), "Invalid arguments.");
    EXPECT_EQ(w.server.creates, creates);
    // Names are compared after trimming, so adding blanks does not turn the source's own name into
    // a new one.
    for (const char* same : {"abc", " abc", "\tabc"}) {
        nci_error_reason = DataUnit();
        EXPECT_TRUE(!nci_template_copy(t, same, "d", mis)) << same;
        EXPECT_EQ(reason(), "Cannot copy template to the same name.");
    }
    // An empty template is refused by store and delete, each with its own wording; the two texts
    // differ in their endings.
    NC_Defn none;
    EXPECT_FALSE(nci_template_store(none, "x", "d", mis));
    EXPECT_EQ(reason(), "Invalid NC_Defn object passed as an argument.");
    EXPECT_FALSE(nci_template_add(t, " ", "d", mis));
    EXPECT_EQ(reason(), "Invalid parameter.");
    EXPECT_FALSE(nci_template_delete(none));
    EXPECT_EQ(reason(), "Invalid NC_Defn object passed.");
    EXPECT_TRUE(!nci_template_find("missing", mis));
    EXPECT_EQ(reason(), "Template 'missing' not found.");
}

// Every object the interface creates waits the environment's bound, the severity too;
// and a reason that names an argument holds it whole.
TEST_F(TemplateApiTest, EachCreateWaitsTheEnvironmentsBoundAndReasonsAreWhole) {
    // The timeout is static and outlives the test's world, so the old value is kept and put back
    // after the loop.
    const double before = NCEnv::get_timeout();
    NCEnv::set_timeout(7.5);
    const struct {
        const char* name;
        std::function<bool()> add;
    } creates[] = {
        {"condition", [&] { return nci_condition_add("bc", "d", "$x = 1;", mis); }},
        {"poll rate", [&] { return nci_pollrate_add("br", 9, mis); }},
        {"severity", [&] { return nci_severity_add("bs", 4, "red", mis); }},
    };
    for (const auto& c : creates) {
        SCOPED_TRACE(c.name);
        // Reset for each row, so a bound recorded by the previous create cannot pass for this one.
        // The value 7.5 is exact in binary, so plain equality is enough.
        w.server.create_timeout = -1;
        EXPECT_TRUE(c.add()) << reason();
        EXPECT_EQ(w.server.create_timeout, 7.5);
    }
    NCEnv::set_timeout(before);

    NC_Defn t = nci_template_create("whole", "d", mis);
    ASSERT_FALSE(!t);
    ASSERT_TRUE(nci_state_add(t, "first", "fast", "Normal", nullptr)) << reason();
    // 64 * 1024 = 65536 characters, one more than the 65535 that DataUnit::printf can hold, so a
    // reason formatted that way could not contain the whole name.
    const std::string big(64 * 1024, 's');
    EXPECT_FALSE(nci_state_add(t, "second", "fast", big.c_str(), nullptr));
    EXPECT_EQ(reason(), "Severity '" + big + "' not found.");
}

TEST_F(TemplateApiTest, StatesTransitionsAndActions) {
    NC_Defn t = nci_template_create("tmpl", "d", mis);
    ASSERT_FALSE(!t);
    EXPECT_FALSE(nci_state_add(t, "s", "", "Normal", nullptr));
    EXPECT_EQ(reason(), "Invalid parameters.");
    EXPECT_FALSE(nci_state_add(t, " ", "fast", "Normal", nullptr));
    EXPECT_EQ(reason(), "NCException : Invalid state name.");
    ASSERT_TRUE(nci_state_add(t, "first", "fast", "Normal", nullptr)) << reason();
    // Added with a leading blank and read back as "second" below, so state names are trimmed as
    // well.
    ASSERT_TRUE(nci_state_add(t, " second", "default_rate", "Major", "two")) << reason();
    // The first state added is the ground state, and stays it.
    EXPECT_TRUE(nci_state_get(t, "first").ground());
    EXPECT_FALSE(nci_state_get(t, "second").ground());
    EXPECT_TRUE(!nci_state_get(t, ""));
    EXPECT_EQ(reason(), "Invalid arguments.");

    // Transitions: each branch of the add, each with its reason.
    EXPECT_FALSE(nci_transition_add(t, "first", "second", ""));
    EXPECT_EQ(reason(), "Incorrect parameters to nci_transition_add.");
    EXPECT_FALSE(nci_transition_add(t, "nowhere", "second", "c1"));
    EXPECT_EQ(reason(), "NCException : Could not create NC_Transition object.");
    EXPECT_FALSE(nci_transition_add(t, "first", "second", "c1", "CONDITION", "<new>..."));
    EXPECT_EQ(reason(), "Invalid <arg0> argument.");
    // The "page" template has two argument formats, so a single argument is not enough.
    EXPECT_FALSE(nci_transition_add(t, "first", "second", "c1", "page", "\"bob\""));
    EXPECT_EQ(reason(), "A non-condition action must have two arguments.");
    EXPECT_FALSE(nci_transition_add(t, "first", "second", "nocond"));
    EXPECT_EQ(reason(), "NCException : nocond condition not found.");
    ASSERT_TRUE(nci_transition_add(t, "first", "second", "c1")) << reason();
    // Repeating the add without an action is an error, but repeating it with one, as the next
    // calls do, appends to the existing transition.
    EXPECT_FALSE(nci_transition_add(t, "first", "second", "c1"));
    EXPECT_EQ(reason(), "The transition exists already.");
    // An existing transition takes further actions.
    ASSERT_TRUE(nci_transition_add(t, "first", "second", "c1", "page", "\"bob\"", "5")) << reason();
    // The second value, 50, contains the text 5, so both instances could match the delete below.
    // The count of 1 afterwards shows that a single instance was removed.
    ASSERT_TRUE(nci_transition_add(t, "first", "second", "c1", "page", "\"bob\"", "50")) << reason();
    EXPECT_EQ(actions(t, "first", "second", "c1"), 2u);
    // Only the first instance that holds both texts goes.
    NC_Transition tr = nci_transition_find(t, "first", "second", "c1");
    ASSERT_FALSE(!tr);
    // The action was added with its string argument in quotes; the delete names the same argument
    // without them.
    EXPECT_TRUE(nci_action_delete(tr, "page", "bob", "5"));
    EXPECT_EQ(actions(t, "first", "second", "c1"), 1u);
    // The remaining instance holds no "alice", so nothing matches and the call fails, even though
    // the action name and the number would fit.
    EXPECT_FALSE(nci_action_delete(tr, "page", "alice", "5"));
    EXPECT_EQ(reason(), "Action delete failed.");
    NC_Transition empty;
    EXPECT_FALSE(nci_action_delete(empty, "page", "bob", "5"));
    EXPECT_EQ(reason(), "NCException : Invalid arguments.");
    EXPECT_FALSE(nci_action_add(tr, "page", "\"bob\"", "5", DataUnit("elsewhere")));
    EXPECT_EQ(reason(), "elsewhere: Unknown mis.");

    // The reason names the state that could not be found. In the next call both states and
    // condition c2 exist, but no transition joins them.
    EXPECT_FALSE(nci_transition_delete(t, "first", "nowhere", "c1"));
    EXPECT_EQ(reason(), "NCException : To state 'nowhere' not found.");
    EXPECT_FALSE(nci_transition_delete(t, "first", "second", "c2"));
    EXPECT_EQ(reason(), "NCException : Transition not found.");
    EXPECT_TRUE(nci_transition_delete(t, "first", "second", "c1"));
    EXPECT_TRUE(!nci_transition_find(t, "first", "second", "c1"));
}

TEST_F(TemplateApiTest, StartArguments) {
    // Ids follow C notation: 0x1F with a suffix is 31, and 017 is 8 + 7 = 15. The limit is 32
    // bits, so 4294967295 passes and 4294967296 is refused. The object-name row has a colon inside
    // the MIS part too, so the split cannot be at the first colon.
    struct Topo {
        const char* ref;
        const char* mis;
        unsigned long id;
        bool refused;
    } refs[] = {
        {"mis1:12", "mis1", 12, false},
        {"0x1Fl", "", 31, false},
        {"017", "", 15, false},
        {"", "", 0, false},
        {"mis1:", "mis1", 0, false},
        {"/systemId=name:\"x\":7", "/systemId=name:\"x\"", 7, false},
        {"mis1:4294967295", "mis1", 4294967295UL, false},
        {"mis1:4294967296", "", 0, true},
        {"mis1:99999999999999999999999", "", 0, true},
    };
    for (const Topo& k : refs) {
        SCOPED_TRACE(k.ref);
        DataUnit m;
        unsigned long id = 0;
        if (k.refused) {
            EXPECT_THROW(parse_mis_topo(DataUnit(k.ref), m, id), NCException);
            // A refused row ends here; its MIS and id columns are only fillers and are not
            // compared.
            continue;
        }
        parse_mis_topo(DataUnit(k.ref), m, id);
        EXPECT_EQ(str(m), k.mis);
        EXPECT_EQ(id, k.id);
    }

    // Compared again after all the refused starts, to show that none of them created anything on
    // the server.
    int before = w.server.creates;
    // The tag is also a field of the handle, so a plus sign in it is refused like one in a
    // template name.
    DataUnit none = nci_request_start("t", DataUnit("1"), "a+b");
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(reason(), "Invalid arguments.");
    EXPECT_EQ(nci_request_start(nullptr, DataUnit("1")).size(), 0u);
    EXPECT_EQ(reason(), "Invalid template name");
    // More object sets than references: nothing starts.
    DUArrayArray sets(2);
    sets[0] = DUArray(1);
    sets[1] = DUArray(1);
    DUArray one_ref(1);
    DUArray r = nci_request_start("t", sets, one_ref);
    EXPECT_EQ(reason(), "Invalid arguments.");
    ASSERT_EQ(r.size, 1u);
    EXPECT_EQ(r[0].size(), 0u);
    // No references: one empty handle.
    DUArray no_refs;
    r = nci_request_start("t", no_refs);
    ASSERT_EQ(r.size, 1u);
    EXPECT_EQ(r[0].size(), 0u);
    EXPECT_EQ(w.server.creates, before);

    // Before any start: nothing runs, and the lists say so.
    nci_error_reason = DataUnit("before");
    EXPECT_EQ(nci_request_list(mis, false, nullptr, nullptr).size, 0u);
    EXPECT_FALSE(nci_request_delete(DataUnit()));
    EXPECT_EQ(reason(), "NCException : Invalid requestHandle");
    EXPECT_EQ(nci_request_dump(DataUnit()).size, 0u);
    DataUnit state, sev;
    // This handle has no plus sign after its last 0. The parser takes 1, a, 12, t and host1, then
    // finds no end for the invoke id and raises.
    EXPECT_FALSE(nci_request_info(DataUnit("1+a+12+t+host1+0"), state, sev, nullptr));
    EXPECT_EQ(reason(), "NCException : Invalid request handle was passed to parse\n");
}

}  // namespace

namespace {

// Every entry point the management API can fail from below, with the API throwing its own
// error (as the real one throws a base object the server cannot locate) at whatever step
// the call reaches first: each answers its own failure with the API's text as the reason,
// and nothing of the API's family leaves it; nci_requests_delete raises NCException only.
TEST_F(TemplateApiTest, TheApisErrorsBecomeEachFunctionsOwnFailure) {
    // A stored template: two states and a transition, on "fast" and "Normal" only.
    auto made = [&](const char* name) {
        // Each step runs only if the one before it succeeded, and any failure gives an empty
        // template. This lets the store row use the whole chain as one call that yields true or
        // false.
        NC_Defn t = nci_template_create(name, "d", mis);
        return t && nci_state_add(t, "up", "fast", "Normal", nullptr) &&
                       nci_state_add(t, "down", "fast", "Normal", nullptr) &&
                       nci_transition_add(t, "up", "down", "c1") &&
                       nci_template_store(t, name, "d", mis)
                   ? t
                   : NC_Defn();
    };
    // Built before a fault is installed, so the rows that add, revert, delete or start "kept" have
    // a stored template to work on.
    NC_Defn kept = made("kept");
    ASSERT_FALSE(!kept) << reason();
    // A second MIS with its containers, which the environment does not hold yet.
    const std::string other = "/systemId=name:\"other\"";
    // Walks over a copy of the map, because w.add inserts into the original. Swapping the name's
    // prefix moves each container under the other MIS, and the filter leaves out the condition,
    // rate, severity, action and template objects.
    for (const auto& [name, o] : std::map<std::string, DoubleObject>(w.server.objects))
        if (name.rfind(DoubleWorld::kMis, 0) == 0 && o.cls != "condition" && o.cls != "pollRate" &&
            o.cls != "severity" && o.cls != "actionTemplate" && o.cls != "minigerDef")
            w.add(other + name.substr(std::string(DoubleWorld::kMis).size()), o.cls);
    char severity[] = "Major";
    const char kLocate[] = "Can't locate base object";
    // The step limits the fault to one kind of server operation, or to none in particular when
    // empty. The reason is a part that must occur in the text, since the API adds words around it.
    struct Row {
        const char* name;
        const char* step;            // the double's step that throws ("": every step)
        const char* reason;          // what the reason holds
        std::function<bool()> call;  // true: the call succeeded
    } rows[] = {
        {"nci_init over the platform", "derive",
         "NoSuchX Exception caught when deriving containers:\n\tCan't locate base object (",
         [&] {
             // The environment is set aside so that nci_init does not stop at its "already
             // invoked" answer, and it is put back for the later rows. One made by an unexpected
             // success is deleted first.
             NCEnv* env = NCDefines::pNCIEnv;
             NCDefines::pNCIEnv = nullptr;
             DataUnit err;
             char ok = nci_init(w.p, err);
             // This call reports through err, so its text is moved to where the shared check after
             // the loop's call looks.
             nci_error_reason = err;
             if (ok) delete NCDefines::pNCIEnv;
             NCDefines::pNCIEnv = env;
             return ok != 0;
         }},
        {"nci_condition_add", "", kLocate,
         [&] { return nci_condition_add("c9", "d", "$x = 1;", mis) != 0; }},
        {"nci_condition_delete", "", kLocate, [&] { return nci_condition_delete("c2", mis) != 0; }},
        {"nci_pollrate_add", "", kLocate, [&] { return nci_pollrate_add("slow", 600, mis) != 0; }},
        {"nci_pollrate_delete", "", kLocate,
         [&] { return nci_pollrate_delete("default_rate", mis) != 0; }},
        {"nci_severity_add", "", kLocate,
         [&] { return nci_severity_add("Minor", 2, "yellow", mis) != 0; }},
        {"nci_severity_delete", "", kLocate,
         [&] { return nci_severity_delete(severity, mis) != 0; }},
        {"nci_template_store", "", kLocate, [&] { return !!made("fresh"); }},
        {"nci_template_add", "", kLocate,
         [&] { return nci_template_add(kept, "kept", "e", mis) != 0; }},
        {"nci_template_revert", "", "Template 'kept' could not be read again: NoSuchX: Can't locate base object.",
         [&] { return !!nci_template_revert("kept", mis); }},
        {"nci_template_delete", "", kLocate, [&] { return nci_template_delete(kept) != 0; }},
        // The manager's creation meets the error first; its own text says so.
        {"nci_request_start", "", "NCException : Cannot create MinigerImplementaion object : ",
         [&] { return nci_request_start("kept", DataUnit(), "tag").size() != 0; }},
        // An object name the API cannot encode: nothing is started.
        {"nci_request_start on an object name", "", "InvalidX: ",
         [&] {
             // The single quote mark in the name makes it one the API cannot encode, so the
             // failure expected here is the name's own and not the server's.
             return nci_request_start("kept", DataUnit("/no=such\"name"), DataUnit(), "tag")
                        .size() != 0;
         }},
        {"nci_request_list on a MIS not yet in the environment", "derive", kLocate,
         [&] { return nci_request_list(DataUnit("other"), false, nullptr, nullptr).size != 0; }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        nci_error_reason = DataUnit();
        const std::string step = r.step;
        w.server.fault = [&](const std::string& s, const std::string&) {
            // A new error object for each throw, since the one who catches it deletes it.
            if (step.empty() || s == step) throw new NoSuchX("Can't locate base object");
        };
        // Starts as true, so that a call left by an exception also fails the check for false
        // below, besides the failure recorded in the handler.
        bool ok = true;
        try {
            ok = r.call();
        } catch (ExceptionType* e) {
            ADD_FAILURE() << "the API's " << e->name() << " left the function";
            // An API error is caught as a pointer and would leak if it were not deleted here.
            delete e;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "an exception left the function: " << e.what();
        }
        // Removed before the next iteration, because the fault refers to this iteration's step,
        // which goes out of scope.
        w.server.fault = nullptr;
        EXPECT_FALSE(ok);
        EXPECT_NE(reason().find(r.reason), std::string::npos) << reason();
    }
}

// The relay's processing failures (an object server that could not be reached, that
// ended or that kept silent) are told in words and whole; any other error keeps the
// API's own text, its trailing newline dropped.
TEST(ApiTexts, TheRelaysFailuresInWords) {
    // Codes 1001 to 1003 have words of their own, while 1004 keeps the API's text. The row with a
    // numeric errorId shows that the words do not depend on the errorId being spelled
    // probableCause.
    struct Case {
        const char* reason;  // as the API makes it: "%s" of the processing failure's text
        const char* text;
    } cases[] = {
        {"Processing Failure: { errorId probableCause, errorInfo 1002 }",
         "ProcessFailX: the object server ended before it answered (relay code 1002)"},
        {"Processing Failure: { errorId probableCause, errorInfo 1001 }",
         "ProcessFailX: the object server is not running or cannot be reached (relay code 1001)"},
        {"Processing Failure: { errorId 2.9.3.2.7.18, errorInfo 1003 }",
         "ProcessFailX: the object server did not answer in time (relay code 1003)"},
        {"Processing Failure: { errorId probableCause, errorInfo 1004 }",
         "ProcessFailX: Processing Failure: { errorId probableCause, errorInfo 1004 }"},
    };
    // The reason is passed through "%s", so it is taken as text and not read as a format.
    for (const Case& k : cases) EXPECT_EQ(nci_api_text(ProcessFailX("%s", k.reason)), k.text);
    // A reply the association could not decode stays malformed: no time-out in words.
    std::unique_ptr<ExceptionType> unreadable(hi_unreadable_reply());
    EXPECT_EQ(nci_api_text(*unreadable),
              "ProcessFailX: The server's reply is malformed: the association could not decode it");
}

}  // namespace
