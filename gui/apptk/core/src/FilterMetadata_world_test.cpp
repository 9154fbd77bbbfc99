// The filter editor's metadata queries against the real repository server through the
// management information server stand-in: vx_mdr holding X.721, X.723 and the platform's
// documents, vx_login, the stand-in relaying metaName="MDR" to vx_mdr (the ZUZ server's
// world without the ZUZ server), and an application (vx_filter_query_app) that asks.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "filter_test_support.h"
#include "rw/cstring.h"
#include "zuz_world.h"

namespace {

using mistest::Child;

const std::string kX721 = "Rec. X.721 | ISO/IEC 10165-2 : 1992";

struct Answer {
    std::vector<std::string> items, said;  // the list; the other lines it printed
    std::string done;                       // "DONE <result> <code> <text>"
};

zuztest::ZuzWorld* world = nullptr;
Child* app = nullptr;

class FilterMetadata : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        world = new zuztest::ZuzWorld();
        if (!world->ok) return;
        app = new Child();
        std::vector<std::string> env = {"VX_ACCESS_USER=alice", "VX_ACCESS_EUSER=alice",
                                        "VX_ACCESS_HOST=" + world->local_host,
                                        "VX_ACCESS_COOKIE=" + world->fx.cookie("alice"),
                                        "VX_LOGIN_SERVER_PORT=" + std::to_string(world->login_port)};
        started = app->start({mistest::bin("vx_filter_query_app"), std::to_string(world->mis_port), "vx_datad"}, env,
                             "READY", world->fx.dir.path + "/app.err");
    }
    static void TearDownTestSuite() {
        if (app) app->send_line("quit");
        delete app;
        app = nullptr;
        delete world;
        world = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(world->ok) << world->why;
        ASSERT_TRUE(started) << ::testing::PrintToString(app->lines) << zuztest::slurp(world->fx.dir.path + "/app.err");
    }
    static Answer ask(const std::string& command) {
        Answer a;
        app->send_line(command);
        std::string l;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline &&
               app->next_line(l, std::chrono::duration_cast<std::chrono::milliseconds>(
                                     deadline - std::chrono::steady_clock::now()))) {
            if (l.rfind("DONE ", 0) == 0) {
                a.done = l;
                break;
            }
            if (l.rfind("ITEM ", 0) == 0)
                a.items.push_back(l.substr(5));
            else
                a.said.push_back(l);
        }
        return a;
    }
    static inline bool started = false;
};

std::vector<std::string> sorted_unique(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

bool has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

const std::string kQuoted = "\"" + kX721 + "\"";

TEST_F(FilterMetadata, DocumentClassesOfEveryDocument) {
    Answer all = ask("documents ");
    EXPECT_EQ(all.done, "DONE 1 0 ");
    EXPECT_TRUE(has(all.items, kQuoted + ":system")) << ::testing::PrintToString(all.items);
    EXPECT_TRUE(has(all.items, kQuoted + ":log"));
    EXPECT_TRUE(has(all.items, "\"VX GMI\":vxKernel"));
    // Document by document: X.721's classes stand together, in the repository's order.
    Answer x721 = ask("classes " + kX721 + "\t");
    EXPECT_EQ(x721.done, "DONE 1 0 ");
    auto first = std::find(all.items.begin(), all.items.end(), x721.items.front());
    ASSERT_NE(first, all.items.end());
    EXPECT_EQ(std::vector<std::string>(first, first + static_cast<long>(x721.items.size())), x721.items);

    // With a filter, letter case ignored; every class kept is said.
    Answer state = ask("documents STATE");
    EXPECT_TRUE(has(state.items, kQuoted + ":stateChangeRecord")) << ::testing::PrintToString(state.items);
    for (const std::string& c : state.items) EXPECT_NE(RWCString(c).index("state", 0, RWCString::ignoreCase), RW_NPOS);
    EXPECT_TRUE(has(state.said, "class is stateChangeRecord")) << ::testing::PrintToString(state.said);
}

TEST_F(FilterMetadata, AttributesOfAClassEachOnce) {
    Answer system = ask("attributes " + kQuoted + ":system\t");
    EXPECT_EQ(system.done, "DONE 1 0 ");
    for (const char* a : {"systemId", "operationalState", "administrativeState", "objectClass"})
        EXPECT_TRUE(has(system.items, kQuoted + ":" + a)) << a << ::testing::PrintToString(system.items);
    EXPECT_EQ(sorted_unique(system.items).size(), system.items.size());

    // Asked twice into one list: what the list holds is not appended again.
    Answer twice = ask("twice " + kQuoted + ":system");
    EXPECT_EQ(twice.items, system.items);

    Answer state = ask("attributes " + kQuoted + ":system\tstate");
    EXPECT_EQ(state.items, (std::vector<std::string>{kQuoted + ":operationalState", kQuoted + ":usageState",
                                                     kQuoted + ":administrativeState"}));
}

TEST_F(FilterMetadata, UnknownNamesGiveEmptyLists) {
    // The repository answers an unknown document with no labels.
    Answer doc = ask("classes no such document\t");
    EXPECT_EQ(doc.done, "DONE 1 0 ");
    EXPECT_TRUE(doc.items.empty());
    // A class of an unknown document does not convert: nothing asked, the API's error
    // for the caller.
    Answer cls = ask("attributes \"no such document\":system\t");
    EXPECT_TRUE(cls.items.empty());
    EXPECT_EQ(cls.done.rfind("DONE 0 ", 0), 0u) << cls.done;
    EXPECT_GT(cls.done.size(), std::string("DONE 0 1 ").size()) << cls.done;
    EXPECT_TRUE(has(cls.said, "Can't construct morf for object class \"no such document\":system"))
        << ::testing::PrintToString(cls.said);
}

TEST_F(FilterMetadata, MorfSplitOnTheRepositorysReplies) {
    // Depth 2, index 1 of getAllDocuments: the first member of each element, the names.
    Answer docs = ask("split 2\t1\tgetAllDocuments\tgetAllDocuments");
    EXPECT_EQ(docs.done, "DONE 1 0 ");
    EXPECT_TRUE(has(docs.items, kX721)) << ::testing::PrintToString(docs.items);
    EXPECT_TRUE(has(docs.items, "VX GMI"));
    // An index past the members, or 0, or depth 0: nothing.
    for (const char* c : {"split 2\t3\tgetAllDocuments\tgetAllDocuments", "split 2\t0\tgetAllDocuments\tx",
                          "split 0\t1\tgetAllDocuments\tgetAllDocuments"}) {
        Answer none = ask(c);
        EXPECT_TRUE(none.items.empty()) << c << ::testing::PrintToString(none.items);
    }
}

// The parser against the platform's own coder of discriminatorConstruct (the
// CMISFilter of the standards' CMIP module), on filters over X.721's attributes. Where
// the two differ the row says why; every text the parser accepts and the coder refuses,
// and every text the coder accepts and the parser refuses, is such a row.
TEST_F(FilterMetadata, TheParserAgreesWithThePlatformsCoder) {
    enum Why { Agree, NotRead, Differ };
    struct Row {
        const char* name;
        std::string text;
        bool parser, coder;
        Why why;
    };
    const std::string m = "\"" + kX721 + "\"";
    const std::string locked = "item : equality : { attributeId administrativeState , attributeValue locked }";
    const std::vector<Row> rows = {
        {"empty and", "and : { }", true, true, Agree},
        {"empty or", "or : { }", true, true, Agree},
        {"a lone comma", "and : { , }", false, false, Agree},
        {"a comma before the brace", "and : { " + locked + " , }", false, false, Agree},
        {"AND as a word", "AND : { }", false, false, Agree},
        {"nested not", "not : not : " + locked, true, true, Agree},
        {"globalForm identifier and value",
         "item : equality : { attributeId globalForm : " + m + " : objectClass , attributeValue globalForm : " + m +
             " : system }",
         true, true, Agree},
        {"a quoted globalForm value last", "item : equality : { attributeId objectClass , attributeValue globalForm : " + m + " }",
         true, false, Differ},  // the module name alone is no value of the coder's
        {"something after the globalForm value",
         "item : equality : { attributeId objectClass , attributeValue globalForm : " + m + " : system y }", false,
         false, Agree},
        {"no blanks around separators", "item:equality:{attributeId administrativeState,attributeValue locked}", true,
         true, Agree},
        {"quoted braces and commas", "item : equality : { attributeId additionalText , attributeValue \"a } b , {\" }",
         true, true, Agree},
        {"a quote never closed", "item : equality : { attributeId additionalText , attributeValue \"abc }", false,
         false, Agree},
        {"end of text inside a value", "item : equality : { attributeId numberOfRecords , attributeValue { 1 , { 2 }",
         false, false, Agree},
        {"substrings",
         "item : substrings : { initialString : { attributeId additionalText , string \"ab\" } , finalString : { "
         "attributeId additionalText , string \"yz\" } }",
         true, true, Agree},
        {"a value without its keyword", "item : greaterOrEqual : { attributeId numberOfRecords , 5 }", true, true,
         Agree},
        {"lessOrEqual", "item : lessOrEqual : { attributeId numberOfRecords , attributeValue 5 }", true, true, Agree},
        {"sets inside sets", "or : { and : { } , not : or : { " + locked + " } }", true, true, Agree},
        {"subsetOf", "item : subsetOf : { attributeId packages , attributeValue { } }", false, true, NotRead},
        {"supersetOf", "item : supersetOf : { attributeId packages , attributeValue { } }", false, true, NotRead},
        {"nonNullSetIntersection", "item : nonNullSetIntersection : { attributeId allomorphs , attributeValue { } }",
         false, true, NotRead},
        {"localForm", "item : equality : { attributeId localForm : 5 , attributeValue 1 }", false, false, NotRead},
        // The standards' module names the alternative valuepresent; the notation's present
        // is read by the parser only.
        {"present", "item : present : attributeId operationalState", true, false, Differ},
        {"valuepresent", "item : valuepresent : operationalState", false, true, Differ},
        // The coder reads the whole text; the parser stops after the first filter.
        {"trailing text", locked + " y z", true, false, Differ},
        // The coder takes a carriage return for white space, the parser for part of a word.
        {"a carriage return in a word", "item : equality : { attributeId administrativeState , attributeValue lo\rcked }",
         true, false, Differ},
        // The parser asks for at least one substring; the standard's SEQUENCE OF has none.
        {"an empty substring list", "item : substrings : { }", false, true, Differ},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string hex;
        for (unsigned char c : r.text) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", c);
            hex += b;
        }
        app->send_line("coder " + hex);
        const std::string coder = app->wait_line("CODER ", std::chrono::seconds(30));
        ASSERT_FALSE(coder.empty());
        EXPECT_EQ(coder.rfind("CODER 1", 0) == 0, r.coder) << coder;
        EXPECT_EQ(filtertest::parse(r.text).accepted, r.parser);
        if (r.why == Agree) {
            EXPECT_EQ(r.parser, r.coder);
        }
        // What the coder takes and the parser does not is the unread column or a named
        // difference.
        if (r.coder && !r.parser) {
            EXPECT_NE(r.why, Agree);
        }
    }
}

}  // namespace
