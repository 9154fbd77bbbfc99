// The application's association in the thread-safe library: the process is marked
// connected (vx_mis_state) while the set-up waits, so that the dispatcher serves the
// association, and stays so once it is up; a failed set-up unmarks it.
#include <gtest/gtest.h>

#include "ai_test_support.h"
#include "pmi/Scheduler.h"

using namespace aitest;

namespace {

TEST(AiClientMtTest, ConnectedStateFollowsTheSetUp) {
    Fixture f;
    struct Case {
        const char* what;
        Answer answer;
        int want_state;
    } cases[] = {
        {"refused", Answer::refuse, 0},
        {"accepted", Answer::accept, 1},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        vx_mis_state = 0;
        f.sap->answer = k.answer;
        ApplMessageSAP app;
        AiLoginParams login;
        login.time_limit_ms = 10000;
        AiConnection c;
        int d = init_ai(DataUnit("vx_login"), f.server(f.port), &app, login, c);
        EXPECT_EQ(d != 0, k.want_state == 1) << c.error_text;
        EXPECT_EQ(vx_mis_state.load(), k.want_state);
        delete_aa();
    }
    vx_mis_state = 0;
}

}  // namespace
