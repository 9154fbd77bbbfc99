// The environment and its per-MIS elements on the in-process double: MIS names, the
// look-ups of elements, the progress texts of a fetch, every failure of an element's
// construction, the request managers' derivation that never ends, and the callbacks of
// the application.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nci/NcEnv.h"
#include "nci_double.h"

namespace {

using namespace ncitest;

// Texts passed to status_cb, in order of arrival. SetUp empties it, so a test sees its own texts
// only.
std::vector<std::string> statuses;
// StatusMsg hands over the characters of a local copy that ends with the call, so the text is
// copied into a string here rather than kept as a pointer.
void status_cb(void*, void* text) {
    statuses.push_back(static_cast<const char*>(text));
}

// Gives each test its own DoubleWorld with the containers in place. The status callback,
// pNCEnvElemInit and alarm_wait are process-wide, so TearDown puts them back for the next test.
struct EnvTest : ::testing::Test {
    DoubleWorld w;
    void SetUp() override {
        w.add_containers();
        statuses.clear();
        Callback cb(&status_cb, nullptr);
        RegisterStatusCb(cb);
    }
    void TearDown() override {
        // A Callback without a handler makes StatusMsg return at once.
        Callback none;
        RegisterStatusCb(none);
        NCDefines::pNCEnvElemInit = nullptr;
        NCEnvElem::alarm_wait = 180.0;
        w.server.hang_start_derive = false;
    }
    // A second MIS "other" with all its containers.
    void add_other() {
        std::string mis = "/systemId=name:\"other\"";
        // Walks a copy of the object map, so what add() does to the server cannot disturb the
        // loop. A name that starts with kMis keeps its tail and class: /systemId=name:"sys"/X
        // gives /systemId=name:"other"/X.
        for (const auto& [name, o] : std::map<std::string, DoubleObject>(w.server.objects))
            if (name.rfind(DoubleWorld::kMis, 0) == 0)
                w.add(mis + name.substr(std::string(DoubleWorld::kMis).size()), o.cls);
    }
    // The text of the NCException a construction raises.
    template <class F>
    std::string failure(F f) {
        // Only NCException is turned into text; an API error that escapes as a pointer passes
        // through and fails the test.
        try {
            f();
        } catch (const NCException& e) {
            return e.what();
        }
        // Nothing was raised. The empty text matches none of the expected messages, so the
        // caller's check fails.
        return "";
    }
};

TEST(EnvNames, FdnFormat) {
    struct Case {
        const char* name;
        const char* fdn;
    } cases[] = {
        {"sys", "/systemId=name:\"sys\""},
        {"/systemId=name:\"sys\"", "/systemId=name:\"sys\""},
        {"", ""},
        {"a\"b", "/systemId=name:\"a\"\"b\""},
        {"a/b", "/systemId=name:\"a/b\""},
    };
    // Only a leading slash marks a full name, which is why a/b is still wrapped in quotes while
    // the second case comes back unchanged.
    for (const Case& k : cases) EXPECT_EQ(str(NCEnvElem::fdnFormat(DataUnit(k.name))), k.fdn);
}

TEST_F(EnvTest, LocalElementReportsEachFetchInOrder) {
    NCEnv env(w.p);
    // Seven texts precede the fetches, in kFetch order rather than slot order, and one closes
    // them. No connection texts appear, because an environment built over a given Platform does
    // not go through ncConnect.
    EXPECT_EQ(statuses,
              (std::vector<std::string>{
                  "Fetching Conditions.", "Fetching Action Templates.", "Fetching Poll Rates.",
                  "Fetching Severities.", "Fetching Sensor Templates.", "Fetching Actions.",
                  "Fetching Sensor Managers and Sensors.", "Fetching of Objects complete."}));
    NCEnvElem* local = env.fiq();
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(str(local->getMISFdn()), DoubleWorld::kMis);
    EXPECT_EQ(NCDefines::pNCEnvElemInit, local);
    // Indexed by slot, so the order must follow NCContainerSlot as kSlots does, not the fetch
    // order above.
    const char* rdns[NC_SLOT_COUNT] = {NCDefines::NC_COND_FDN,      NCDefines::NC_DEF_FDN,
                                       NCDefines::NC_ACTION_FDN,    NCDefines::NC_ALARM_FDN,
                                       NCDefines::NC_POLL_RATE_FDN, NCDefines::NC_SEVERITY_FDN,
                                       NCDefines::NC_ATMPL_FDN};
    // Also by slot. Conditions and actions share one object class and differ only in their
    // container's name.
    const char* ocs[NC_SLOT_COUNT] = {
        "condition", "minigerDef", "condition",     "minigerImplementation",
        "pollRate",  "severity",   "actionTemplate"};
    for (int s = 0; s < NC_SLOT_COUNT; ++s) {
        NC_GenericAlbum* c = local->container(static_cast<NCContainerSlot>(s));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(str(c->get_fdn()), DoubleWorld::container(rdns[s]));
        EXPECT_EQ(str(c->get_oc()), ocs[s]);
        Album a = c->album();
        // createContainers stores the container's own pointer in its album, so callbacks given the
        // album can get back to the container.
        EXPECT_EQ(NC_GenericAlbum::instanceptr(a), c);
        // derive_slot and derive_alarms build the same scope, one level below the container.
        EXPECT_EQ(str(a.get_derivation()), DoubleWorld::container(rdns[s]) + "/LV(1)");
    }
    EXPECT_EQ(local->ncDefnContainer().type(), NC_DEFN_CONTAINER_TYPE);
    EXPECT_EQ(local->ncAlarmContainer().type(), NC_ALARM_CONTAINER_TYPE);
}

TEST_F(EnvTest, ElementsByName) {
    add_other();
    NCEnv env(w.p);
    NCEnvElem* local = env.fiq();
    EXPECT_TRUE(local->isSelf(DataUnit("sys")));
    EXPECT_TRUE(local->isSelf(DataUnit(DoubleWorld::kMis)));
    // An empty name is compared with the platform's own object name, so it matches the local
    // element alone.
    EXPECT_TRUE(local->isSelf(DataUnit()));
    EXPECT_FALSE(local->isSelf(DataUnit("other")));

    // NC_ENV_FIND must not build anything: the queue still holds one element although the server
    // has the objects of "other".
    EXPECT_EQ(env.getMISEnvElem(DataUnit("other"), NCEnv::NC_ENV_FIND), nullptr);
    EXPECT_EQ(env.nmq(), 1u);
    NCEnvElem* other = env.getMISEnvElem(DataUnit("other"), NCEnv::NC_ENV_CREATE);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(env.nmq(), 2u);
    EXPECT_EQ(env.niq(local), other);
    // isSelf formats the name before comparing, so the short and the full form reach the same
    // element.
    EXPECT_EQ(env.getMISEnvElem(DataUnit("/systemId=name:\"other\""), NCEnv::NC_ENV_FIND), other);
    // The accessor looks up with NC_ENV_CREATE, yet finds the existing element, so the count stays
    // at two.
    EXPECT_EQ(&env.ncDefnContainer(DataUnit("other")), other->container(NC_SLOT_DEFNS));
    EXPECT_EQ(env.nmq(), 2u);
    // The empty name is the local MIS, whatever else is there.
    EXPECT_EQ(env.getMISEnvElem(DataUnit(), NCEnv::NC_ENV_FIND), local);

    // nci_find_elem searches the environment set here. It is cleared at the end of the test,
    // before env goes out of scope and would leave the pointer dangling.
    NCDefines::pNCIEnv = &env;
    EXPECT_EQ(nci_find_elem(DataUnit("other")), other);
    EXPECT_EQ(nci_find_elem(DataUnit("nowhere")), nullptr);
    EXPECT_EQ(str(nci_error_reason), "Unknown MIS nowhere.");
    NCDefines::pNCIEnv = nullptr;
}

TEST_F(EnvTest, FailedElementsLeaveNothingBehind) {
    NCEnv env(w.p);
    NCEnvElem* local = env.fiq();
    std::string other = "/systemId=name:\"other\"";
    std::string cond = other + "/" + NCDefines::NC_COND_FDN;
    struct Case {
        // Changes the server before the attempt. The changes add up, so the order of the cases
        // matters: the second lifts the boot refusal while the objects are still absent, and the
        // third adds them without the condition container.
        std::function<void()> script;
        const char* text;
    } cases[] = {
        {[&] { w.server.refuse_boot.insert(other); },
         "NCException : Cannot boot the MIS '/systemId=name:\"other\"' image."},
        {[&] { w.server.refuse_boot.clear(); },
         "NCException : MIS '/systemId=name:\"other\"' may not be connected to the local MIS."},
        // Only the condition container is missing: its derivation fails.
        {[&] {
             add_other();
             w.server.objects.erase(cond);
         },
         "NCException : ProcessFailX Exception caught when deriving containers:\n\tCan't derive "
         "(in "},
    };
    for (const Case& k : cases) {
        k.script();
        // Emptied per case, so the count after the loop covers the last attempt only. There the
        // error stays in the frame until the loop over the containers is done, which gives all
        // eight texts.
        statuses.clear();
        std::string text =
            failure([&] { env.getMISEnvElem(DataUnit("other"), NCEnv::NC_ENV_CREATE); });
        EXPECT_EQ(text.rfind(k.text, 0), 0u) << text;
        // getMISEnvElem queues an element only after its constructor has returned, so a failed one
        // is never in the queue.
        EXPECT_EQ(env.nmq(), 1u);
        // Look-ups made afterwards find nothing of the failed element.
        EXPECT_EQ(NCDefines::pNCEnvElemInit, local);
        EXPECT_EQ(nci_find_elem(DataUnit("other")), nullptr);
        EXPECT_EQ(str(nci_error_reason), "Unknown MIS other.");
    }
    // The failed derivation still ran every step and reported the end.
    EXPECT_EQ(statuses.size(), 8u);
}

TEST_F(EnvTest, RequestManagersThatNeverArriveTimeOut) {
    w.server.hang_start_derive = true;
    // Read while the element is being constructed, so it must be shortened before the environment
    // is made. The message gives the wait in whole seconds, hence 0 for 0.05.
    NCEnvElem::alarm_wait = 0.05;
    EXPECT_EQ(failure([&] { NCEnv env(w.p); }),
              "NCException : TimeoutX Exception caught when deriving containers:\n\tNo response "
              "after 0 seconds (" +
                  DoubleWorld::container(NCDefines::NC_ALARM_FDN) + ")\n");
    // The constructor restores the earlier pointer, which was null as no element existed before.
    EXPECT_EQ(NCDefines::pNCEnvElemInit, nullptr);
}

// The management API throws its own errors out of a step of the construction (the real
// one does for a base object the server cannot locate): each ends the element as the
// library's NCException, named by its step, and the environment is not made.
TEST_F(EnvTest, ErrorsTheApiThrowsBecomeTheElementsFailure) {
    struct Case {
        const char* name;
        const char* step;   // the double's step that throws
        const char* where;  // the part of the name or derivation it throws for
        const char* text;
    } cases[] = {
        {"the conditions' derivation", "derive", NCDefines::NC_COND_FDN,
         "NCException : NoSuchX Exception caught when deriving containers:\n\tCan't locate base "
         "object ("},
        {"the request managers' derivation", "start_derive", NCDefines::NC_ALARM_FDN,
         "NCException : NoSuchX Exception caught when deriving containers:\n\tCan't locate base "
         "object ("},
        {"the boot of the MIS object", "boot", DoubleWorld::kMis,
         "NCException : Cannot boot the MIS '/systemId=name:\"sys\"' image."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Runs at the double's steps and throws for the chosen step and name only. The error is a
        // heap pointer, as the API throws it, and the library code that catches it deletes it.
        w.server.fault = [&](const std::string& step, const std::string& name) {
            if (step == k.step && name.find(k.where) != std::string::npos)
                throw new NoSuchX("Can't locate base object");
        };
        std::string text = failure([&] { NCEnv env(w.p); });
        // Only the start is compared; the name of the container or the cause of the failed boot
        // follows it.
        EXPECT_EQ(text.rfind(k.text, 0), 0u) << text;
        EXPECT_NE(text.find(k.where), std::string::npos) << text;
        EXPECT_EQ(NCDefines::pNCEnvElemInit, nullptr);
    }
    // The function refers to the loop's case, so it must not stay installed after the loop.
    w.server.fault = nullptr;
}

int disconnects[2];
// The callback's user data carries an index rather than an address, which tells the two
// registrations apart.
void disconnect_cb(void* which, void*) {
    ++disconnects[reinterpret_cast<intptr_t>(which)];
}

TEST(EnvCallbacks, TimeoutAndDisconnection) {
    EXPECT_EQ(NCEnv::get_timeout(), 60.0);
    NCEnv::set_timeout(30.0);
    EXPECT_EQ(NCEnv::get_timeout(), 30.0);
    // The timeout is static and would otherwise carry over into later tests.
    NCEnv::set_timeout(60.0);

    Debug::able("misc_stderr", 1, Debug::ableizer, nullptr);
    testing::internal::CaptureStderr();
    // With no callback registered yet, the loss is still printed.
    disconnected_cb(nullptr, nullptr);
    Callback first(&disconnect_cb, reinterpret_cast<void*>(0));
    Callback second(&disconnect_cb, reinterpret_cast<void*>(1));
    RegisterDisconnectCb(first);
    // Registering replaces the earlier callback instead of adding to it, so the next loss raises
    // only the second counter.
    RegisterDisconnectCb(second);
    disconnected_cb(nullptr, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    Debug::able("misc_stderr", 0, Debug::ableizer, nullptr);
    EXPECT_EQ(disconnects[0], 0);
    EXPECT_EQ(disconnects[1], 1);
    size_t at = err.find("Lost connection to Platform.\n");
    ASSERT_NE(at, std::string::npos);
    // Searching from one past the first match proves a second message, one for each call of
    // disconnected_cb.
    EXPECT_NE(err.find("Lost connection to Platform.\n", at + 1), std::string::npos);
    Callback none;
    RegisterDisconnectCb(none);
}

}  // namespace
