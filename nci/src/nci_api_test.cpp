// The procedural interface's frame and its condition, poll-rate and severity functions
// on the in-process double: initialisation, refusals before it, argument tables, and the
// reason a failure leaves (a success never clears it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nci/NcApi.h"
#include "nci_double.h"

namespace {

using namespace ncitest;

const char kBeforeInit[] =
    "NCException : nci_init() must be called before calling nci_request_info()";

struct ApiTest : ::testing::Test {
    DoubleWorld w;
    DataUnit mis{DoubleWorld::kMis};

    void SetUp() override {
        w.add_containers();
        nci_error_reason = DataUnit();
    }
    void TearDown() override {
        delete NCDefines::pNCIEnv;
        NCDefines::pNCIEnv = nullptr;
        NCDefines::pNCEnvElemInit = nullptr;
    }
    void init() {
        DataUnit err;
        ASSERT_TRUE(nci_init(w.p, err)) << str(err);
    }
    std::string in(const char* rdn, const std::string& attr, const std::string& name) {
        return DoubleWorld::container(rdn) + "/" + attr + "=\"" + name + "\"";
    }
    std::string reason() { return str(nci_error_reason); }
};

TEST_F(ApiTest, EveryFunctionRefusesBeforeInit) {
    char buf[16] = "untouched";
    char sev[] = "s";
    std::vector<std::pair<const char*, std::function<bool()>>> calls = {
        {"condition_add", [&] { return nci_condition_add("c", "d", "$x = 1;", mis); }},
        {"condition_get", [&] { return nci_condition_get("c", buf, mis) != nullptr; }},
        {"condition_get_n", [&] { return nci_condition_get_n("c", buf, sizeof buf, mis) != nullptr; }},
        {"condition_delete", [&] { return nci_condition_delete("c", mis); }},
        {"pollrate_add", [&] { return nci_pollrate_add("p", 5, mis); }},
        {"pollrate_delete", [&] { return nci_pollrate_delete("p", mis); }},
        {"severity_add", [&] { return nci_severity_add("s", 1, "red", mis); }},
        {"severity_delete", [&] { return nci_severity_delete(sev, mis); }},
        {"ncSeverity_Create", [&] { return !!ncSeverity_Create("s", mis); }},
    };
    for (auto& [name, call] : calls) {
        nci_error_reason = DataUnit();
        EXPECT_FALSE(call()) << name;
        EXPECT_EQ(reason(), kBeforeInit) << name;
    }
    EXPECT_STREQ(buf, "untouched");
    EXPECT_TRUE(w.server.creates == 0);
    try {
        check_mis_env(mis, NCEnv::NC_ENV_FIND);
        ADD_FAILURE();
    } catch (const NCException& e) {
        EXPECT_STREQ(e.what(), kBeforeInit);
    }
}

TEST_F(ApiTest, InitOnceOnly) {
    DataUnit err;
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
    EXPECT_EQ(str(err).rfind("NCException : ", 0), 0u) << str(err);
    EXPECT_EQ(NCDefines::pNCIEnv, nullptr);

    w.add_containers();
    nci_error_reason = DataUnit("earlier");
    init();
    NCEnv* env = NCDefines::pNCIEnv;
    ASSERT_NE(env, nullptr);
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
        EXPECT_STREQ(e.what(),
                     "NCException : MIS 'elsewhere' may not be connected to the local MIS.");
        EXPECT_EQ(reason(), "MIS 'elsewhere' may not be connected to the local MIS.");
    }
    EXPECT_NO_THROW(check_mis_env(DataUnit("sys"), NCEnv::NC_ENV_FIND));
    EXPECT_NO_THROW(check_mis_env(DataUnit(), NCEnv::NC_ENV_FIND));
}

TEST_F(ApiTest, ConditionArguments) {
    init();
    struct Case {
        const char* name;
        const char* expr;
        const char* reason;  // "" when created
    } cases[] = {
        {nullptr, "$x = 1;", "Invalid condition name."},
        {"", "$x = 1;", "Invalid condition name."},
        {"c", nullptr, "Invalid condition name."},
        {"c", "", "Invalid condition name."},
        {" \t ", "$x = 1;", "Invalid condition name."},
        {"abc", "$x = 1;", ""},
        {"abc", "$x = 2;", "Condition abc already exists."},
        // The name is trimmed before its existence check.
        {" \tabc", "$x = 2;", "Condition  \tabc already exists."},
        {"bad", "$x = ;", "Line "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name ? k.name : "(null)");
        nci_error_reason = DataUnit("before");
        char ok = nci_condition_add(k.name, "desc", k.expr, mis);
        EXPECT_EQ(ok, *k.reason ? 0 : 1);
        if (*k.reason)
            EXPECT_EQ(reason().rfind(k.reason, 0), 0u) << reason();
        else
            EXPECT_EQ(reason(), "before");
    }
    EXPECT_TRUE(w.server.objects.count(in(NCDefines::NC_COND_FDN, "conditionName", "abc")));

    std::string long_name(NCI_MAX_ARG + 1, 'n');
    EXPECT_FALSE(nci_condition_add(long_name.c_str(), "", "$x = 1;", mis));
    EXPECT_EQ(reason(), "Invalid arguments.");

    // Reading back: the description into the caller's buffer.
    char buf[32];
    std::memset(buf, 'x', sizeof buf);
    char* e = nci_condition_get("abc", buf, mis);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "$x = 1;");
    EXPECT_STREQ(buf, "desc");
    std::free(e);
    char small[3] = {'x', 'x', 'x'};
    e = nci_condition_get_n("abc", small, sizeof small, mis);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(small, "de");
    std::free(e);
    e = nci_condition_get_n("abc", nullptr, 10, mis);
    ASSERT_NE(e, nullptr);
    std::free(e);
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

TEST_F(ApiTest, PollRateAndSeverityArguments) {
    init();
    struct Rate {
        const char* name;
        int interval;
        const char* reason;
    } rates[] = {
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
        EXPECT_EQ(reason(), *k.reason ? k.reason : "before");
    }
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
    } sevs[] = {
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
