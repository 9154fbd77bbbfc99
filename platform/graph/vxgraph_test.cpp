// Tests of the graph stand-in (VXgraph.h): points kept and recorded one line each in
// VX_GRAPH_RECORD_FILE, and graphs named in VX_GRAPH_FAIL failing.
#include "vxgraph/VXgraph.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

struct GraphEnv : ::testing::Test {
    std::string path;
    void SetUp() override {
        char tmpl[] = "/tmp/vxgraph_testXXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
        setenv("VX_GRAPH_RECORD_FILE", path.c_str(), 1);
        unsetenv("VX_GRAPH_FAIL");
    }
    void TearDown() override {
        unlink(path.c_str());
        unsetenv("VX_GRAPH_RECORD_FILE");
        unsetenv("VX_GRAPH_FAIL");
    }
    std::string recorded() const {
        std::ifstream f(path);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

TEST_F(GraphEnv, PointsAreKeptAndRecordedOneLineEach) {
    VXgraph g("Data Collection: e1", "h1", 100, "client");
    unsigned long a = g.add_dataset(new VXdynamicDataset("obj\nifSpeed", 1));
    unsigned long b = g.add_dataset(new VXdynamicDataset("b", 1));
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 1u);
    EXPECT_TRUE(g.add_values(a, 1, 3.5));
    EXPECT_TRUE(g.add_values(b, 2, -4));
    EXPECT_FALSE(g.add_values(7, 1, 1));  // no such dataset
    EXPECT_EQ(g.dataset(a)->points().size(), 1u);
    EXPECT_EQ(recorded(), "Data Collection: e1 h1 100 obj\\nifSpeed 1 3.5\nData Collection: e1 h1 100 b 2 -4\n");
    EXPECT_STREQ(g.getHostname(), "h1");
    EXPECT_EQ(g.getRpcId(), 100u);
    EXPECT_EQ(g.GetErrType(), 0);
}

TEST_F(GraphEnv, GraphsNamedToFailFailTheirDrawAndPoints) {
    setenv("VX_GRAPH_FAIL", "h0:1,h2:200", 1);
    VXgraph ok("t", "h1", 100, "client"), bad("t", "h2", 200, "client");
    unsigned long d = bad.add_dataset(new VXdynamicDataset("x", 1));
    ok.add_dataset(new VXdynamicDataset("x", 1));
    ok.draw();
    bad.draw();
    EXPECT_EQ(ok.GetErrType(), 0);
    EXPECT_NE(bad.GetErrType(), 0);
    EXPECT_FALSE(bad.add_values(d, 1, 1));
    EXPECT_TRUE(ok.add_values(0, 1, 1));
    // Read at every call: the graph recovers once it is no longer named.
    unsetenv("VX_GRAPH_FAIL");
    bad.draw();
    EXPECT_EQ(bad.GetErrType(), 0);
    EXPECT_TRUE(bad.add_values(d, 2, 2));
    EXPECT_EQ(bad.draw_count(), 2u);
}

}  // namespace
