// The requests an application on the object API puts on the wire, as the engine host
// receives them through the management information server's relay, and the replies it
// reads back: the host records its CMIS port's traffic (-record) while vx_hi_test_app
// boots, stores, acts on, creates and deletes objects, derives a filtered album, gets over
// it and cancels a scoped get; Erlang's ASN.1 compiler over the CMIP modules of the 1997
// standard decodes the recording, and each request kind is checked in its decoded form
// (operation, attribute identifiers, scope, filter) with the replies that answer it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host_erlang.h"
#include "host_platform.h"

namespace {

// The number after `key` in a decoded term ("invokeId=>{present," gives the invoke
// identifier); -1 when the key is missing.
long number_after(const std::string& term, const std::string& key) {
    size_t at = term.find(key);
    if (at == std::string::npos) return -1;
    return std::atol(term.c_str() + at + key.size());
}

bool has(const std::string& term, const std::string& part) {
    return term.find(part) != std::string::npos;
}

// Object n<d> of the host's -objects.
#define VX_N_OBJECT(d) \
    "{distinguishedName,[" VX_SYS ",[#{id=>{1,3,6,1,4,1,32473,99,7,1},value=>{asn1_OPENTYPE,<<4,2,110," d ">>}}]]}"
#define VX_SYSTEM_ONLY "{distinguishedName,[" VX_SYS "]}"
#define VX_LOG_CLASS "{globalForm,{2,9,3,2,3,6}}"
#define VX_SLOW "{globalForm,{1,3,6,1,4,1,32473,99,7,23}}"
// The class of an object the image does not know the class of yet.
#define VX_ACTUAL_CLASS "{globalForm,{2,9,3,4,3,42}}"
#define VX_LOG_OBJECT \
    "{distinguishedName,[" VX_SYS ",[#{id=>{2,9,3,2,7,2},value=>{asn1_OPENTYPE,<<2,1,7>>}}]]}"

// One request the application sends, in the order the host receives them.
struct Want {
    const char* what;
    std::vector<const char*> request;  // parts of the decoded invoke
    std::vector<const char*> final;    // parts of the decoded reply that ends it
    int linked;                        // linked replies before it (-1: at least one)
};

TEST(EngineHostApiOutside, EveryRequestKindOfTheApiDecodesOutside) {
    VX_REQUIRE_ERLANG();
    erltest::TempDir rec_dir("vx_engine_api_rec_");
    ASSERT_FALSE(rec_dir.path.empty());
    std::string rec = (rec_dir.path / "traffic").string();
    // The application encodes the derivation's filter with the CMIP module of the standards.
    setenv("VX_ASN1_MODULE_DIR", VX_TEST_STANDARDS, 1);
    // The slow attribute's fetch never answers within the test, so the cancel finds the
    // scoped get open.
    hostplatform::World w({"-record", rec, "-slow", "600000", "-objects", "4"});
    ASSERT_TRUE(w.ok) << w.why;
    mistest::Child app;
    ASSERT_TRUE(w.start_api_app(app, "vx_hi_test_app")) << (app.lines.empty() ? "" : app.lines.back());

    const std::string sys = "/systemId=name:\"sys\"";
    struct Step {
        std::string line, answer;
    } steps[] = {
        {"boot " + sys + "/hostName=\"n0\" count,label", "BOOT UP count=0"},
        {"set " + sys + "/hostName=\"n1\" count 42", "STORED"},
        {"call " + sys + "/hostName=\"n2\" bump 5", "CALLED "},
        {"create " + sys + "/logId=number:7 log administrativeState=unlocked,operationalState=enabled,logFullAction=halt",
         "CREATED "},
        {"destroy " + sys + "/logId=number:7", "DESTROYED"},
        {"derive big count " + sys + "/LV(1)/CMISFilter(and:{not:or:{}})", "DERIVED "},
        {"mget big label", "MGET "},
        {"cancel slow slow " + sys + "/LV(1)", "CANCELLED CanceledX"},
        // Its answer comes after the host answered the cancel.
        {"boot " + sys + "/hostName=\"n3\" count", "BOOT UP count=3"},
    };
    for (const Step& s : steps) {
        std::string got = hostplatform::World::ask(app, s.line, std::chrono::seconds(60));
        ASSERT_EQ(got.rfind(s.answer, 0), 0u) << s.line << "\n got: " << got << "\n" << w.errors("app");
    }

    const Want wants[] = {
        // The relay's association first proves itself (RelaySecret.h).
        {"the relay's proof", {"opcode=>{local,7}", "{1,3,6,1,4,1,32473,2,2,2,15,20,2}"}, {"{returnResult,"}, 0},
        {"get",
         {"opcode=>{local,3}", "baseManagedObjectInstance=>" VX_N_OBJECT("48"),
          "attributeIdList=>[" VX_COUNT "," VX_LABEL "]"},
         {"{returnResult,", "opcode=>{local,3}", "attributeList=>["},
         0},
        // The store boots the image asking for no attribute, then replaces.
        {"get before the store", {"opcode=>{local,3}", "attributeIdList=>[]"}, {"{returnResult,"}, 0},
        {"set",
         {"opcode=>{local,5}", "baseManagedObjectInstance=>" VX_N_OBJECT("49"),
          "modificationList=>[#{attributeId=>" VX_COUNT ",attributeValue=>" VX_INT("42")},
         {"{returnResult,", "opcode=>{local,5}"},
         0},
        {"action",
         {"opcode=>{local,7}", "actionType=>" VX_BUMP, "actionInfoArg=>" VX_INT("5"),
          "baseManagedObjectInstance=>" VX_N_OBJECT("50")},
         {"{returnResult,", "opcode=>{local,7}", "actionReplyInfo=>"},
         0},
        {"create",
         {"opcode=>{local,8}", "managedObjectClass=>" VX_LOG_CLASS,
          "managedOrSuperiorObjectInstance=>{managedObjectInstance," VX_LOG_OBJECT "}",
          // administrativeState unlocked, operationalState enabled, logFullAction halt
          "attributeList=>[#{id=>{globalForm,{2,9,3,2,7,31}},value=>{asn1_OPENTYPE,<<10,1,1>>}}",
          "#{id=>{globalForm,{2,9,3,2,7,35}},value=>{asn1_OPENTYPE,<<10,1,1>>}}",
          "#{id=>{globalForm,{2,9,3,2,7,58}},value=>{asn1_OPENTYPE,<<10,1,1>>}}"},
         {"{returnResult,", "opcode=>{local,8}"},
         0},
        {"delete",
         {"opcode=>{local,9}", "baseManagedObjectInstance=>" VX_LOG_OBJECT},
         {"{returnResult,", "opcode=>{local,9}"},
         0},
        {"filtered derivation",
         {"opcode=>{local,3}", "baseManagedObjectInstance=>" VX_SYSTEM_ONLY, "scope=>{namedNumbers,firstLevelOnly}",
          "filter=>{'and',[{'not',{'or',[]}}]}",
          "attributeIdList=>[" VX_COUNT "]"},
         {"{returnResult,#{invokeId=>"},
         -1},
        {"scoped get of the album",
         {"opcode=>{local,3}", "baseManagedObjectInstance=>" VX_SYSTEM_ONLY, "scope=>{namedNumbers,firstLevelOnly}",
          "filter=>{'and',[{'not',{'or',[]}}]}",
          "attributeIdList=>[" VX_LABEL "]"},
         {"{returnResult,#{invokeId=>"},
         -1},
        {"cancelled scoped get",
         {"opcode=>{local,3}", "scope=>{namedNumbers,firstLevelOnly}", "attributeIdList=>[" VX_SLOW "]"},
         {"{returnError,#{errcode=>{local,23},"},
         0},
        {"cancel-get", {"opcode=>{local,10}"}, {"{returnResult,"}, 0},
        {"get after the cancel", {"opcode=>{local,3}", "attributeIdList=>[" VX_COUNT "]"}, {"{returnResult,"}, 0},
    };

    std::vector<std::string> lines = hosttest::read_lines(rec);
    std::vector<std::string> terms = hosttest::decode_recording(lines);
    ASSERT_EQ(terms.size(), lines.size());
    for (const std::string& t : terms) EXPECT_FALSE(has(t, "DECFAIL")) << t;

    // The invokes in the order received; the replies by the invoke they answer.
    std::vector<std::string> invokes;
    std::map<long, std::vector<std::string>> linked, final;
    for (const std::string& t : terms) {
        bool in = t.rfind("IN ", 0) == 0;
        if (in && has(t, "{invoke,")) {
            invokes.push_back(t);
        } else if (!in && has(t, "{invoke,") && has(t, "opcode=>{local,2}")) {
            linked[number_after(t, "linkedId=>{present,")].push_back(t);
        } else if (!in) {
            final[number_after(t, "invokeId=>{present,")].push_back(t);
        }
    }
    ASSERT_EQ(invokes.size(), std::size(wants));
    // The application answers "CANCELLED" once it has sent the cancel-get, and its next
    // request may reach the host before it: the last two invokes come in either order.
    size_t n = invokes.size();
    if (n >= 2 && has(invokes[n - 1], "opcode=>{local,10}") && !has(invokes[n - 2], "opcode=>{local,10}"))
        std::swap(invokes[n - 1], invokes[n - 2]);
    long cancelled_id = -1;
    for (size_t i = 0; i < invokes.size(); ++i) {
        const Want& want = wants[i];
        const std::string& req = invokes[i];
        SCOPED_TRACE(std::string(want.what) + "\n" + req);
        for (const char* part : want.request) EXPECT_TRUE(has(req, part)) << part;
        // The destroy names the object's class when its image knows it (it may share the
        // image of the create before it), else actualClass.
        if (std::string(want.what) == "delete") {
            EXPECT_TRUE(has(req, "baseManagedObjectClass=>" VX_ACTUAL_CLASS) ||
                        has(req, "baseManagedObjectClass=>" VX_LOG_CLASS));
        }
        long id = number_after(req, "invokeId=>{present,");
        if (std::string(want.what) == "cancelled scoped get") cancelled_id = id;
        // A cancel-get names the scoped get it cancels.
        if (std::string(want.what) == "cancel-get") {
            EXPECT_TRUE(has(req, "argument=>{present," + std::to_string(cancelled_id) + "}"));
        }
        const std::vector<std::string>& l = linked[id];
        if (want.linked >= 0) {
            EXPECT_EQ(l.size(), static_cast<size_t>(want.linked));
        } else {
            EXPECT_FALSE(l.empty());
        }
        for (const std::string& t : l) EXPECT_TRUE(has(t, "getResult")) << t;
        ASSERT_EQ(final[id].size(), 1u);
        for (const char* part : want.final) EXPECT_TRUE(has(final[id][0], part)) << part << "\n" << final[id][0];
    }
}

}  // namespace
