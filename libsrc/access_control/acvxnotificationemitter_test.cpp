// The notification emitter: the pending levels of a new object, the level words both
// ways, the counters, and its two names.
#include "ac_kinds_support.h"
#include "acvxnotificationemitter_impl.h"
#include "pmi/acvxnotificationemitter.h"

using namespace actest;

namespace {

using Emitter = KindsFixture;

// Checks the emitter first as a new object, whose levels are set before it is created, then as
// objects already on the fake server with known, unknown and empty level words. It ends with an
// emitter forced into error and one with a refused name. The first emitter stays in use
// throughout, so the order of the steps matters.
TEST_F(Emitter, LevelsAndCounters) {
    ACVXNotificationEmitter fresh("vxNotificationEmitter");
    ACVXNotificationEmitter same(ACGlobal::AC_VX_NOTIFICATION_EMITTER_NAME);
    EXPECT_EQ(fresh.get_impl(), same.get_impl());
    EXPECT_EQ(fresh.get_security_level(), AC_SECURITY_LEVEL1);
    EXPECT_EQ(fresh.get_audit_level(), AC_AUDIT_OFF);
    ASSERT_TRUE(fresh.set_audit_level(AC_AUDIT_LEVEL2));
    ASSERT_TRUE(fresh.set_security_level(AC_SECURITY_OFF));
    // Out of range: nothing written, true refused, no error.
    EXPECT_FALSE(fresh.set_audit_level(static_cast<ACVXAuditLevel>(3)));
    EXPECT_EQ(fresh.get_error_type(), ACC_OK);
    ASSERT_TRUE(fresh.create());
    const std::string dn = s(ACGlobal::AC_VX_NOTIFICATION_EMITTER_NAME);
    // Still level2: the refused value 3 did not disturb the level set before it.
    EXPECT_EQ(value(dn, "auditLevel"), "level2");
    EXPECT_EQ(value(dn, "securityLevel"), "off");

    // One text serves both levels, and the last two rows show where they part: an unrecognised
    // word means off for audit but level1 for security.
    struct Case {
        const char* text;
        ACVXAuditLevel audit;
        ACVXSecurityLevel security;
    } cases[] = {
        {"off", AC_AUDIT_OFF, AC_SECURITY_OFF},
        {"level1", AC_AUDIT_LEVEL1, AC_SECURITY_LEVEL1},
        {"level2", AC_AUDIT_LEVEL2, AC_SECURITY_LEVEL2},
        {"Level2", AC_AUDIT_OFF, AC_SECURITY_LEVEL1},
        {"", AC_AUDIT_OFF, AC_SECURITY_LEVEL1},
    };
    int i = 0;
    for (const Case& c : cases) {
        // Names run from e1 to e5, so each case gets its own object rather than an implementation
        // shared with an earlier one.
        std::string n = "e" + std::to_string(++i);
        put(dn_of(ACGlobal::ACCESS_CONTROL_CONTAINER_NAME, "accessControlObjectName", n), "vxNotificationEmitter",
            {{"auditLevel", c.text}, {"securityLevel", c.text}, {"validAccessAttempts", "17"},
             {"invalidAccessAttempts", c.text}});
        ACVXNotificationEmitter e(n.c_str());
        EXPECT_EQ(e.get_audit_level(1), c.audit) << c.text;
        EXPECT_EQ(e.get_security_level(1), c.security) << c.text;
        EXPECT_EQ(e.get_valid_access_attempts(), 17) << c.text;
        // This counter holds the level word, which has no leading digits, so it reads as 0, even
        // for "level1".
        EXPECT_EQ(e.get_invalid_access_attempts(), 0) << c.text;
        EXPECT_EQ(e.get_error_type(), ACC_OK) << c.text;
    }
    // In error: the defaults of a new object; without implementation: zeros.
    fresh.set_error(ACC_FAILURE, "x");
    // The stored levels are off and level2 by now, so getting the defaults shows that the error
    // check comes before any read.
    EXPECT_EQ(fresh.get_security_level(), AC_SECURITY_LEVEL1);
    EXPECT_EQ(fresh.get_audit_level(), AC_AUDIT_OFF);
    EXPECT_FALSE(fresh.set_audit_level(AC_AUDIT_LEVEL1));
    // The name contains a double quote, the character that encloses values in a distinguished
    // name.
    ACVXNotificationEmitter refused("a\"b");
    EXPECT_EQ(s(refused.get_error_string()), "Invalid name");
}

}  // namespace
