// Tests of Platform: its properties, timeouts (kDefaultTimeout, kCancelTimeout) and empty
// handles, FDNs and discriminators, title look-ups through the name service,
// authorization, and the default platform's disconnect.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hi_test_support.h"
#include "hi_fakes.h"
#include "hi_far_side.h"
#include "../../ns/ns_test_support.h"
#include "pmi/AETGlobals.h"
#include "pmi/Scheduler.h"
#include "pmi/Image.h"
#include "pmi/Platform.h"
#include "rw/cstring.h"

namespace {

using namespace hitest;



// The fakes in bodies are constructed before p and destroyed after it, because members are built
// in declaration order. p therefore never outlives the bodies behind it. Keep the two in this
// order.
struct PlatformTest : ::testing::Test {
    FakeBodies bodies;
    Platform p{duVX, DataUnit("nick")};
    // The cast is unchecked. It holds only while p's body is the fake kind, and it gives tests
    // direct access to fields that Platform itself does not let them set.
    FakePlatformData* body() { return static_cast<FakePlatformData*>(p.body()); }
    // Runs before the members are destroyed, so the default platform and the process-wide switches
    // are dropped while the fakes still exist. Without it a switch set in one test would be seen
    // by the next one in the same process.
    void TearDown() override { Platform::cleanup_def_platform(); }
};

TEST_F(PlatformTest, PropertyTable) {
    // One attempt to set a property, followed by one read of it. Both expectations are exact
    // texts, so a changed error message fails the table too.
    struct Case {
        const char* name;
        const char* set;      // value to set
        std::string outcome;  // "" (accepted) or the exception
        std::string read;     // get_prop afterwards ("-" when get_prop refuses)
    };
    // The rows run in order against the same platform, so a read shows what earlier rows left
    // behind. For MULTIPLECALLBACKS the refused "maybe" has to come before the accepted "YES": the
    // read after the refusal is "" only because nothing was stored yet. The same holds for the
    // PRE_CACHE_ALL_TITLES pair.
    const std::vector<Case> cases = {
        {"STATE", "UP", "InvalidX: You may not set STATE directly", "DOWN"},
        {"PLATFORM_TYPE", "X", "InvalidX: You may not set PLATFORM_TYPE directly", "VX"},
        {"PLATFORM_OBJNAME", "X", "InvalidX: You may not set PLATFORM_OBJNAME directly", ""},
        {"PLATFORM_NICKNAME", "other", "", "other"},
        {"USER", "ann", "", "ann"},
        {"EFFECTIVE_USER", "bob", "", "bob"},
        {"APPLICATION_OBJNAME", "X", "InvalidX: You may not set APPLICATION_OBJNAME directly",
         ""},
        {"TICKET", "X", "InvalidX: You may not set TICKET directly", ""},
        {"LOCATION", "X", "InvalidX: You may not set LOCATION directly", ""},
        {"APPLICATION_TYPE", "X", "InvalidX: You may not set APPLICATION_TYPE directly", ""},
        {"DEFAULT_TIMEOUT", "2.5", "", "2.5"},
        {"MAX_GETSTR_SIZE", "80", "", "80"},
        {"VX_LOGIN_CLIENT_PROTOCOL", "TCP", "", "TCP"},
        {"MULTIPLECALLBACKS", "maybe", "InvalidX: Invalid value for MULTIPLECALLBACKS : maybe",
         ""},
        {"MULTIPLECALLBACKS", "YES", "", "YES"},
        {"PRE_CACHE_ALL_TITLES", "yes",
         "InvalidX: Invalid value for PRE_CACHE_ALL_TITLES : yes", ""},
        {"PRE_CACHE_ALL_TITLES", "NO", "", "NO"},
        {"APP_ENTITY_TITLE", "1.2", "InvalidX: You may not set APP_ENTITY_TITLE directly", ""},
        {"NUMBER_OF_QUEUED_OUTGOING_MESSAGES", "1",
         "InvalidX: Unrecognized property name: NUMBER_OF_QUEUED_OUTGOING_MESSAGES",
         "0"},  // no connection: nothing asked
        {"NO_SUCH", "1", "InvalidX: Unrecognized property name: NO_SUCH", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrown([&] { p.set_prop(DataUnit(c.name), DataUnit(c.set)); }), c.outcome);
        // A refused set does not imply a refused read. STATE throws when set but still reads DOWN,
        // whereas NO_SUCH is unknown to both calls and must give the same message from each.
        if (c.read == "-") {
            EXPECT_EQ(thrown([&] { p.get_prop(DataUnit(c.name)); }),
                      std::string("InvalidX: Unrecognized property name: ") + c.name);
        } else {
            EXPECT_EQ(s(p.get_prop(DataUnit(c.name))), c.read);
        }
    }
    // The switches are process-wide: another platform sees them; the clean-up drops them.
    Platform q(duVX, DataUnit("q"));
    // Nothing was set on q, so the value can only come from the row that set it on p.
    EXPECT_EQ(s(q.get_prop(duVX_LOGIN_CLIENT_PROTOCOL)), "TCP");
    // The timeout is kept per platform: p holds 2.5 by now, yet q still has its initial 3600.
    EXPECT_EQ(s(q.get_prop(duDEFAULT_TIMEOUT)), "3600");
    Platform::cleanup_def_platform();
    EXPECT_EQ(s(q.get_prop(duVX_LOGIN_CLIENT_PROTOCOL)), "TCP");  // unset: the login client's default
    // The table left this switch at NO, so the empty text shows that the clean-up dropped it.
    EXPECT_EQ(s(q.get_prop(duPRE_CACHE_ALL_TITLES)), "");
}

TEST_F(PlatformTest, TimeoutsAndEmptyHandles) {
    // kDefaultTimeout is a marker that is replaced by the DEFAULT_TIMEOUT property, here still the
    // initial 3600. After the next set the same call gives 2.5.
    EXPECT_EQ(p.eval_timeout(kDefaultTimeout), 3600.0);
    p.set_prop(duDEFAULT_TIMEOUT, DataUnit("2.5"));
    EXPECT_EQ(p.eval_timeout(kDefaultTimeout), 2.5);
    // Zero, negative values and kCancelTimeout are refused by an exception and not returned, even
    // though the platform's own default is a usable 2.5 at this point.
    for (double t : {0.0, -1.0, kCancelTimeout})
        EXPECT_EQ(thrown([&] { p.eval_timeout(t); }),
                  "CanceledX: Default timeout forbids operations that wait");
    p.set_prop(duDEFAULT_TIMEOUT, DataUnit("soon"));  // no number: 0, nothing may wait
    EXPECT_EQ(thrown([&] { p.eval_timeout(kDefaultTimeout); }),
              "CanceledX: Default timeout forbids operations that wait");

    // On a handle without a body the plain getters give neutral values (0, or an empty name), but
    // get_prop throws. Callers can thus probe an empty handle's id without a try block.
    Platform empty;
    DataUnit n("x");
    EXPECT_EQ(empty.get_plat_id(), 0u);
    EXPECT_EQ(empty.get_connection_fd(), 0);
    EXPECT_EQ(empty.get_fdn(n).size(), 0u);
    EXPECT_EQ(thrown([&] { empty.get_prop(duSTATE); }), "InvalidX: (no reason provided)");
    // A platform type other than the supported one is refused in the constructor, so no half-made
    // platform is left.
    EXPECT_EQ(thrown([] { Platform x(DataUnit("OTHER"), DataUnit("n")); }),
              "InvalidX: (no reason provided)");
}

TEST_F(PlatformTest, FdnAndDiscriminatorItems) {
    DataUnit rel("a=1"), abs("/b=2"), none("");
    EXPECT_EQ(s(p.get_fdn(rel)), "a=1");
    // With no prefix a relative name comes back unchanged. With "/sys=x" the name "a=1" becomes
    // "/sys=x/a=1", while "/b=2" already starts at the root and is kept. An empty name stays empty
    // and does not turn into the prefix.
    body()->name_prefix = "/sys=x";
    EXPECT_EQ(s(p.get_fdn(rel)), "/sys=x/a=1");
    EXPECT_EQ(s(p.get_fdn(abs)), "/b=2");
    EXPECT_EQ(s(p.get_fdn(none)), "");
    // Items of any length: nothing is cut at a buffer's end.
    std::string long_class(500, 'c');
    EXPECT_EQ(discriminator_item("managedObjectClass", long_class.c_str()),
              "item:equality:{managedObjectClass," + long_class + "}");
}

TEST_F(PlatformTest, ReplaceDiscriminator) {
    p.connect(DataUnit("hostA"), DataUnit("app"), 5);
    // The platform finds the image to change by this name, so it must be the same as the name
    // given to the image below. The test reads the result back through that image.
    body()->application_objname = DataUnit("app-object");
    Image app(DataUnit("app-object"), duEMPTY, p);
    auto* fake = static_cast<FakeImageData*>(app.body());
    // The label starts this image's journal entries, which is why the expected steps read "app
    // boot" and "app store".
    fake->label = "app";
    auto arr = [](std::vector<const char*> v) {
        HiDUArray a(v.size());
        for (size_t i = 0; i < v.size(); ++i) a[i] = DataUnit(v[i]);
        return a;
    };
    struct Case {
        std::vector<const char*> classes, types;
        const char* construct;  // nullptr: nothing is sent
    };
    // Class items come before event type items, in the order given. A single item is sent bare;
    // from two on they are wrapped in or:{...}. The last row has two classes and one type, so
    // three items inside one or. No classes and no types means there is nothing to select on.
    const Case cases[] = {
        {{}, {}, nullptr},
        {{"system"}, {}, "item:equality:{managedObjectClass,system}"},
        {{}, {"objectCreation"}, "item:equality:{eventType,objectCreation}"},
        {{"system", "log"},
         {"attributeValueChange"},
         "or:{item:equality:{managedObjectClass,system},item:equality:{managedObjectClass,log},"
         "item:equality:{eventType,attributeValueChange}}"},
    };
    for (const Case& c : cases) {
        // The journal is shared by the fake images and outlives a row, so it is emptied to keep
        // the earlier steps out of the comparison.
        FakeImageData::journal().clear();
        HiDUArray classes = arr(c.classes), types = arr(c.types);
        EXPECT_TRUE(p.replace_discriminator_classes(classes, types));
        // Empty lists still count as success, but the image must not be touched: neither a boot
        // nor a store may be recorded.
        if (!c.construct) {
            EXPECT_TRUE(FakeImageData::journal().empty());
            continue;
        }
        EXPECT_EQ(s(app.get_set(DataUnit("discriminatorConstruct"), 0)), c.construct);
        EXPECT_EQ(FakeImageData::journal(),
                  (std::vector<std::string>{"app boot", "app store"}));
    }
    // A failed step is false with the image's error text on the platform handle.
    fake->fail = true;
    app.body()->last_error = DataUnit("store refused");
    EXPECT_FALSE(p.replace_discriminator(DataUnit("and:{}")));
    EXPECT_EQ(std::string(p.get_error_string()), "store refused");
}

// A name server behind the far side of the application's SAP pair: answers from its
// entry store, except a look-up of a title in `fail`, which gets a reply without value.
struct NsFarSide : HiFarSide {
    nstest::NsEntryStore store;
    std::vector<std::string> fail;
    std::vector<std::string> gets;  // the titles looked up, in order
    NsFarSide() {
        // The handler captures this, so the object must stay where it was built; a copy would go
        // on answering from the original's store and lists.
        answer = [this](Message* m) -> Message* {
            auto* req = static_cast<ActionReq*>(m);
            uint32_t n = nstest::action_number(req->action_type);
            auto* res = static_cast<ActionRes*>(Message::new_message(MessType::ActionRes));
            res->action_type = req->action_type;
            std::string title;
            // Only action 1 has its title recorded. The title is the first component of the action
            // info, decoded as an OID and formatted as dotted text. If one of these steps fails
            // the title stays empty, and that empty text is recorded as well.
            if (n == 1) {
                Asn1Value t;
                Oid o;
                req->action_info.first_component(t);
                char buf[512];
                if (t && t.decode_oid(o) && o.format(buf, sizeof buf)) title = buf;
                gets.push_back(title);
            }
            bool failing = false;
            for (const std::string& x : fail) failing |= x == title;
            // The store reports a missing entry or a bad request by throwing a pointer, which has
            // to be deleted here. The reply then goes out without a value, exactly as for a title
            // listed in fail, so the caller sees a failed look-up and not a lost message.
            try {
                if (!failing) res->action_reply = store.answer(n, req->action_info);
            } catch (ExceptionType* e) {
                delete e;
            }
            return res;
        };
    }
};

// Resolves whatever host name it is given to 192.168.7.12. The same four numbers appear inside
// ns_title below, so the two must be changed together.
bool ns_host(const char*, unsigned char ip[4]) {
    const unsigned char a[4] = {192, 168, 7, 12};
    std::memcpy(ip, a, 4);
    return true;
}

TEST_F(PlatformTest, PreCacheAllTitlesWalksTheNameService) {
    const char* ns_title = "1.3.6.1.4.1.32473.2.2.2.14.192.168.7.12.3.0.3.0";
    const char* titles[] = {"1.3.6.1.4.1.32473.2.2.2.14.10.0.0.1.3.0.9.1",
                            "1.3.6.1.4.1.32473.2.2.2.14.10.0.0.2.3.0.9.1",
                            "1.3.6.1.4.1.32473.2.2.2.14.10.0.0.3.3.0.9.1"};
    struct Case {
        const char* failing;  // a title whose look-up fails, or ""
        const char* error;
        // How many of the titles, counted from the first, must have been asked for. When titles[1]
        // fails the number is 2: the first one and the failing one, but not the third.
        size_t gets;
    };
    const Case cases[] = {
        {"", "", 3},
        {titles[1], "InvalidX: Error in getting NS entries PRE_CACHE_ALL_TITLES : YES", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        // Entries cached by an earlier row or test would answer look-ups without a request, and
        // the recorded list would come out too short.
        nstest::reset_cache();
        // The global names handle is set aside so that the row starts without one. It is put back
        // at the end of the row.
        AETNames* saved = AET_names_handle;
        AET_names_handle = nullptr;
        AETGlobals::set_host_resolver(&ns_host);
        NsFarSide side;
        side.store.put(Oid(ns_title), 0, nstest::entry_data("{,,,127.0.0.1:5581}"));
        for (const char* t : titles) side.store.put(Oid(t), 0, nstest::entry_data("{,,,10.0.0.1:1}"));
        if (*c.failing) side.fail.push_back(c.failing);
        // The platform now points into side, which lives only for this pass of the loop. The
        // pointer is therefore reset to nullptr below, before side is destroyed.
        body()->raw_sap = &side.near;
        EXPECT_EQ(thrown([&] { p.set_prop(duPRE_CACHE_ALL_TITLES, duYES); }), c.error);
        // The server's own title was learnt when binding; the walk asks for the others
        // in order and stops at the first that fails.
        std::vector<std::string> expect(titles, titles + c.gets);
        std::vector<std::string> asked;
        // Look-ups of the server's own title are left out because they belong to the binding and
        // not to the walk. What remains must match in number and in order.
        for (const std::string& g : side.gets)
            if (g != ns_title) asked.push_back(g);
        EXPECT_EQ(asked, expect);
        // The switch reads YES after the failing walk too: the exception reports the walk and does
        // not undo the setting.
        EXPECT_EQ(s(p.get_prop(duPRE_CACHE_ALL_TITLES)), "YES");
        nstest::restore_names_handle(saved);
        AETGlobals::set_host_resolver(nullptr);
        body()->raw_sap = nullptr;
        nstest::reset_cache();
    }
}

TEST_F(PlatformTest, AppEntityTitleFromTheApplicationObject) {
    // mkdtemp writes the final name into its argument, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/hi_home_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string home = tmpl;
    { std::ofstream(home + "/.version") << "3.0\n"; }
    const char* old = getenv("VX_MIS_HOME");
    // The value is copied before setenv runs, since setenv may invalidate the text getenv
    // returned. Afterwards old only tells whether the variable was set.
    std::string old_home = old ? old : "";
    setenv("VX_MIS_HOME", home.c_str(), 1);
    // The result is kept and asserted only after the directory is removed and the variable
    // restored. An assertion here would return early and leave both behind.
    bool inited = AETGlobals::init(AETGlobals::INIT_ON_SERVER_HOST);
    std::filesystem::remove_all(home);
    if (old) setenv("VX_MIS_HOME", old_home.c_str(), 1); else unsetenv("VX_MIS_HOME");
    ASSERT_TRUE(inited);
    EXPECT_EQ(s(p.get_prop(duAPP_ENTITY_TITLE)), "");  // before a connection
    p.connect(DataUnit("localhost"), DataUnit("vx_app"), 5);
    // The number after the equals sign is the application id that goes into the title. The
    // expected title is built separately from "vx_app" and 7, and its last component must be 7.
    body()->application_objname = DataUnit("vxApplicationID=7");
    Oid expected;
    ASSERT_TRUE(AETGlobals::make_up_aetitle(RWCString("vx_app"), 7, expected));
    char buf[2048];
    ASSERT_TRUE(expected.format(buf, sizeof buf));
    EXPECT_EQ(s(p.get_prop(duAPP_ENTITY_TITLE)), buf);
    EXPECT_EQ(std::string(buf).substr(std::string(buf).size() - 2), ".7");
}

// Counts the calls of the hooks that end the process's association and repository link,
// for as long as it lives (the hooks are put back to none however the test ends).
struct ProcessStateHooks {
    int aa = 0, mdr = 0;
    // The hook lambdas capture nothing, so they reach the counters through this pointer. That
    // allows one live instance at a time: a second one would take over the counts, and its
    // destructor would remove the hooks for both.
    static inline ProcessStateHooks* current = nullptr;
    ProcessStateHooks() {
        current = this;
        hi_delete_aa_hook = [] { ++current->aa; };
        hi_cleanup_mdrsap_hook = [] { ++current->mdr; };
    }
    ~ProcessStateHooks() {
        hi_delete_aa_hook = nullptr;
        hi_cleanup_mdrsap_hook = nullptr;
        current = nullptr;
    }
};

TEST_F(PlatformTest, DefaultPlatformAndDisconnect) {
    ProcessStateHooks hooks;
    int &aa = hooks.aa, &mdr = hooks.mdr;
    Platform second(duVX, DataUnit("second"));
    p.connect(DataUnit("h1"), DataUnit("app"), 5);
    second.connect(DataUnit("h2"), DataUnit("app"), 5);
    // The first platform to connect becomes the default, and a later connect by another one does
    // not replace it.
    EXPECT_EQ(Platform::default_platform().body(), p.body());
    // Not the default: its SAP goes, the process-wide state stays.
    second.disconnect(5);
    EXPECT_EQ(static_cast<FakePlatformData*>(second.body())->sap_deletes, 1);
    EXPECT_EQ(aa + mdr, 0);
    EXPECT_EQ(Platform::default_platform().body(), p.body());
    p.disconnect(5);
    EXPECT_EQ(aa, 1);
    EXPECT_EQ(mdr, 1);
    // Once the default disconnects there is none: the platform that connected second is not
    // promoted.
    EXPECT_FALSE(Platform::default_platform());
}

// A platform whose connect fails does not stay the default: what it opened goes (its access
// point, the association, the repository's link), and the next platform to connect becomes
// the default. A failed connect while another platform is the default touches nothing of
// the process's.
TEST_F(PlatformTest, AFailedConnectLeavesNoDefault) {
    ProcessStateHooks hooks;
    int &aa = hooks.aa, &mdr = hooks.mdr;
    body()->fail_connect = true;
    EXPECT_EQ(thrown([&] { p.connect(DataUnit("h1"), DataUnit("app"), 5); }),
              "ProcessFailX: Can't connect to h1");
    EXPECT_FALSE(Platform::default_platform());
    EXPECT_EQ(body()->sap_deletes, 1);
    EXPECT_FALSE(body()->sap_live);
    EXPECT_EQ(aa, 1);
    EXPECT_EQ(mdr, 1);
    Platform second(duVX, DataUnit("second"));
    second.connect(DataUnit("h2"), DataUnit("app"), 5);
    EXPECT_EQ(Platform::default_platform().body(), second.body());
    // The failing platform is not the default this time, so the counts stay where the first
    // failure left them: one association plus one repository link makes 2, and a single access
    // point deleted.
    EXPECT_EQ(thrown([&] { p.connect(DataUnit("h1"), DataUnit("app"), 5); }),
              "ProcessFailX: Can't connect to h1");
    EXPECT_EQ(Platform::default_platform().body(), second.body());
    EXPECT_EQ(aa + mdr, 2);
    EXPECT_EQ(body()->sap_deletes, 1);
    // A retry that connects makes the platform work as a first try would.
    body()->fail_connect = false;
    // The default has to be vacated first; otherwise p would connect but second would remain the
    // default.
    second.disconnect(5);
    p.connect(DataUnit("h1"), DataUnit("app"), 5);
    EXPECT_EQ(Platform::default_platform().body(), p.body());
}

// Privilege answers a test installs.
struct Answers : HiPrivilegeQueries {
    bool ok = true;
    std::vector<std::string> names;
    std::string asked;
    // Records who was asked about and hands over the names even when ok is false. That lets a test
    // check that names coming with a failed answer are not used.
    bool fill(const DataUnit& user, DataUnitArray& out) {
        asked = s(user);
        out.alloc(names.size());
        for (size_t i = 0; i < names.size(); ++i) out[i] = hi_du(names[i]);
        return ok;
    }
    bool ac_get_user_feature_privileges(const DataUnit& u, const DataUnit& app,
                                        DataUnitArray& out) override {
        asked_app = s(app);
        return fill(u, out);
    }
    // This query has no application argument, so asked_app keeps whatever the feature query stored
    // last.
    bool ac_get_user_appl_privileges(const DataUnit& u, DataUnitArray& out) override {
        return fill(u, out);
    }
    std::string asked_app;
};

TEST_F(PlatformTest, AuthorizedLookUps) {
    p.set_prop(duEFFECTIVE_USER, DataUnit("eve"));
    body()->application_type = DataUnit("vx_gui");
    {
        AuthApps apps;  // default queries: nothing granted
        EXPECT_EQ(p.get_authorized_applications(apps, nullptr), 0);
        EXPECT_EQ(apps.all_authorized(), 0);
    }
    Answers a;
    // The global keeps a pointer to the local object, so it has to be reset before a goes out of
    // scope at the end of the test.
    hi_set_privilege_queries(&a);
    struct Case {
        char super;
        bool ok;
        std::vector<std::string> names;
        char result, all;
        size_t count;
    };
    // Row by row: a super user gets everything although the query would fail; a good answer
    // without names also means everything; a good answer with names grants just those, here f1 and
    // f2; a failed answer grants nothing, and its f1 must not show up in the count.
    for (const Case& c : std::vector<Case>{{1, false, {"x"}, 1, 1, 0},
                                           {0, true, {}, 1, 1, 0},
                                           {0, true, {"f1", "f2"}, 1, 0, 2},
                                           {0, false, {"f1"}, 0, 0, 0}}) {
        body()->super_user = c.super;
        a.ok = c.ok;
        a.names = c.names;
        AuthFeatures f;
        EXPECT_EQ(p.get_authorized_features(f, "eve", nullptr), c.result);
        EXPECT_EQ(f.all_authorized(), c.all);
        EXPECT_EQ(f.names().size, c.count);
        // f2 is authorized in the first two rows because everything is, and in the third because
        // it is listed. In the last row the failed result rules it out.
        EXPECT_EQ(f.is_authorized("f2"), c.result && (c.all || c.count == 2) ? 1 : 0);
        if (!c.super) {
            EXPECT_EQ(a.asked, "eve");
            EXPECT_EQ(a.asked_app, "vx_gui");
        }
    }
    hi_set_privilege_queries(nullptr);
}

TEST_F(PlatformTest, AnotherUserWithTheLoginDaemonDownFailsClosed) {
    p.set_prop(duEFFECTIVE_USER, DataUnit("eve"));
    p.connect(DataUnit("localhost"), DataUnit("app"), 1);
    body()->super_user = 1;  // only the effective user's flag: not for another user
    setenv("VX_LOGIN_SERVER_PORT", "1", 1);  // nothing listens there
    AuthApps apps;
    // In the feature table the super user flag alone gave result 1. Here the question is about a
    // user other than the effective one, so the flag must not help, and an unreachable daemon has
    // to end in a refusal.
    EXPECT_EQ(p.get_authorized_applications(apps, "mallory"), 0);
    EXPECT_EQ(apps.is_authorized("app"), 0);
    unsetenv("VX_LOGIN_SERVER_PORT");
}

}  // namespace
