// The start-up steps of the nerve-center classes against a repository that holds none of
// their definitions (and no repository server to ask): each class and binding is
// reported with its message and start-up goes on; the steps are entered at level 9 in
// their order.
#include "nc_reg.h"

#include <gtest/gtest.h>

#include <string>

#include "mis/ActionSecty.h"
#include "mis/InitConf.h"
#include "mis/Registry.h"
#include "nc_log.h"
#include "pmi/PMIException.h"

namespace {

TEST(NcReg, ClassesMissingFromTheRepositoryAreReportedAndStartUpGoesOn) {
    unsetenv("VX_MDR_HOST");
    unsetenv("VX_MDR_PORT");
    nc_take_logged();
    struct Step {
        char (*fn)(void*);
        const char* logged;
    } steps[] = {
        {&varaz_conf, "501 502 503 504 505 506 507"},
        {&nc_poll_conf, "508"},
        {&nc_mdef_conf, "499 500"},
        {&nc_cond_conf, "497 498"},
        {&minigreg_conf, "496"},
        {&nc_at_conf, "472"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.logged);
        PMIException frame;
        EXPECT_EQ(s.fn(nullptr), 1);
        EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException) << "no error is left behind";
        EXPECT_EQ(nc_take_logged(), s.logged);
        // A second run enters nothing twice and reports the same.
        EXPECT_EQ(s.fn(nullptr), 1);
        EXPECT_EQ(nc_take_logged(), s.logged);
        frame.set(nullptr);
    }
    // The implementations are there for a repository that has the classes.
    EXPECT_NE(OCImplRepository::retrieve("VARAZ", "zevodOdedivMetaImpl1"), nullptr);
    EXPECT_NE(OCImplRepository::retrieve("MINIGREG", "minigerImplementationMetaImpl1"), nullptr);
    EXPECT_NE(AttrSectyRegistry::find(Oid("1.3.6.1.4.1.32473.2.2.2.8.3.11.10")), nullptr);
    EXPECT_NE(ActionSectyRegistry::find(Oid("1.3.6.1.4.1.32473.2.2.2.8.3.11.11")), nullptr);

    std::string order;
    for (const char* n : {"varaz", "pollRatereg", "nc_mdef", "nc_cond", "minigreg", "actionTemplatereg"}) {
        InitConf* c = InitConf::find(n);
        ASSERT_NE(c, nullptr) << n;
        EXPECT_EQ(c->level(), 9) << n;
        order += std::to_string(c->key()) + " ";
    }
    EXPECT_EQ(order, "530 540 550 560 570 580 ");
    ASSERT_NE(InitConf::find("ZevodOdediv Done Inst"), nullptr);
    EXPECT_EQ(InitConf::find("ZevodOdediv Done Inst")->level(), 6);
}

}  // namespace
