// The dump tool as the object server: logged in through the management information
// server stand-in (a real vx_login beside it) and linked to a real vx_mdr loaded with
// X.721, it enters no definition of its own and composes every X.721 class from cache
// misses answered over that link; the outside check compares each class's attributes and
// each name binding's classes with the standard's GDMO text.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "mdr_x721_linked.h"

namespace {

// Runs a command; its exit status and everything it printed.
int run(const std::string& cmd, std::string& out) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

TEST(OmfX721Dump, EveryClassAndBindingFromTheRepositoryServerAgreesWithX721) {
    mdrx721::LinkedServers servers(VX_TEST_BIN, VX_MDR_ASN1, VX_TEST_STANDARDS_DIR);
    ASSERT_TRUE(servers.ok) << servers.why;
    setenv("VX_MDR_REQUEST_TIMEOUT", "20", 1);
    std::string out;
    int rc = run(quoted(VX_PYTHON) + " " + quoted(VX_CHECK_OMF_X721) + " " +
                     quoted(std::string(VX_TEST_BIN) + "/omf_x721_dump") + " " + quoted(VX_TEST_STANDARDS_DIR) +
                     " -mis " + servers.mis_address(),
                 out);
    unsetenv("VX_MDR_REQUEST_TIMEOUT");
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("14 of 14 composed classes agree with X.721"), std::string::npos) << out;
    EXPECT_NE(out.find("3 of 3 name bindings agree with X.721"), std::string::npos) << out;
}

}  // namespace
