// The class bodies' failures as the application is told them: a class the repository
// does not know, and one whose look-up the repository leaves unanswered, each named by
// its cause (the unknown class, the time-out), never by a text of the library's source.
#include <gtest/gtest.h>

#include <string>

#include "hi_d3_fixture.h"
#include "hi_test_support.h"
#include "pmi/HiClass.h"
#include "pmi/HiLookupTime.h"

namespace {

// A repository that takes every look-up and answers none.
struct Silent {
    ApplMessageSAP server;
    static void take(void* self, void*) {
        Message* m = nullptr;
        while (static_cast<Silent*>(self)->server.receive_request(m)) Message::delete_message(m);
    }
};

TEST(ClassBodies, AClassThatCannotBeReadNamesItsCause) {
    Platform p = d3test::platform();
    // A name of a document's label that the fixture's registry does not know.
    std::string got = hitest::thrown([&] { HiClass c(DataUnit("\"Doc : 1\":noSuchClass"), p); });
    EXPECT_EQ(got.rfind("ProcessFailX: Unknown object class \"\"Doc : 1\":noSuchClass\": ", 0), 0u) << got;
    EXPECT_EQ(got.find("Failed"), std::string::npos) << got;
    EXPECT_EQ(got.find(" line "), std::string::npos) << got;

    // The look-ups go to a repository that never answers: the class's look-up runs out,
    // within a call that gave it a time and outside one (the platform's time-out).
    Platform::set_default_platform(p);
    init_mirel3g_types(p);
    p.body()->default_timeout = 0.2;
    Silent repository;
    ApplMessageSAP look;
    look.set_peer(&repository.server);
    repository.server.request_cb = Callback(&Silent::take, &repository);
    init_oidname(&look);
    for (bool in_call : {false, true}) {
        SCOPED_TRACE(in_call);
        got = hitest::thrown([&] {
            LookupTimeout call(in_call ? 0.3 : 0);
            HiClass c(DataUnit("\"Doc : 1\":neverAnsweredClass"), p);
        });
        EXPECT_EQ(got.rfind("TimeoutX: No response after ", 0), 0u) << got;
        EXPECT_EQ(got.find("Failed"), std::string::npos) << got;
    }
    set_mysap();
    OidNameRegistry::register_n2o(d3test::n2o);
    OidNameRegistry::register_o2n(d3test::o2n);
    p.body()->default_timeout = 3600.0;
}

}  // namespace
