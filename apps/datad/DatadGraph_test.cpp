// Tests of the collector's graphs: the list of working graphs once one failed, graphs kept
// or added as the datasets change, and a failed point retried once after a redraw.
#include "DatadGraph.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

struct Graphs : ::testing::Test {
    void SetUp() override {
        unsetenv("VX_GRAPH_FAIL");
        unsetenv("VX_GRAPH_RECORD_FILE");
    }
    void TearDown() override { unsetenv("VX_GRAPH_FAIL"); }
};

TEST_F(Graphs, TextListsTheWorkingGraphsOnceOneFailed) {
    DatadGraphList list("Data Collection: e");
    EXPECT_EQ(std::string(list.get_str().data()), "");  // no graph
    EXPECT_FALSE(list.update_graphs({"h1", "h2"}, {100, 200}));
    int d = list.add_dataset("obj\nifSpeed");
    EXPECT_EQ(std::string(list.get_str().data()), "");  // every graph works
    setenv("VX_GRAPH_FAIL", "h2:200", 1);
    list.add_values(d, 1, 5);
    EXPECT_EQ(std::string(list.get_str().data()), "{ { \"h1\", 100 }}");
    setenv("VX_GRAPH_FAIL", "h1:100,h2:200", 1);
    list.add_values(d, 2, 5);
    EXPECT_EQ(std::string(list.get_str().data()), "{}");
    // Switched off for good: a working tool does not bring the graph back.
    unsetenv("VX_GRAPH_FAIL");
    list.add_values(d, 3, 5);
    EXPECT_EQ(std::string(list.get_str().data()), "{}");
    EXPECT_EQ(list.graphs().front()->dataset(0)->points().size(), 1u);
}

TEST_F(Graphs, UpdateKeepsGraphsStillNamedAndGivesNewOnesEveryDataset) {
    DatadGraphList list("t");
    list.update_graphs({"h1"}, {100});
    DatadGraph* kept = list.graphs().front();
    for (const char* n : {"a", "b", "c"}) list.add_dataset(n);
    list.add_values(1, 0, 7);
    EXPECT_FALSE(list.update_graphs({"h2", "h1", "h2"}, {200, 100, 200}));
    ASSERT_EQ(list.graphs().size(), 3u);
    auto it = list.graphs().begin();
    DatadGraph* first = *it++;
    EXPECT_EQ(*it, kept);  // the same object, its points and draws unchanged
    EXPECT_EQ(kept->draw_count(), 1u);
    EXPECT_EQ(kept->dataset(1)->points().size(), 1u);
    // A new graph has the three datasets, in order, and was drawn once.
    ASSERT_EQ(first->num_datasets(), 3u);
    EXPECT_EQ(first->dataset(2)->getName(), "c");
    EXPECT_EQ(first->draw_count(), 1u);
    EXPECT_TRUE(first->equals("h2", 200));
    EXPECT_FALSE(first->equals("h2", 100));
    // A pair named twice has two graphs; a new graph that fails its draw is reported.
    setenv("VX_GRAPH_FAIL", "h3:300", 1);
    EXPECT_TRUE(list.update_graphs({"h1", "h3"}, {100, 300}));
    EXPECT_EQ(list.graphs().size(), 2u);
    EXPECT_EQ(list.graphs().front(), kept);
}

TEST_F(Graphs, AFailedPointIsRetriedOnceAfterARedraw) {
    // A graph tool that answers again by the redraw keeps the graph.
    struct Flaky : DatadGraph {
        using DatadGraph::DatadGraph;
        int fails = 1;
        bool add_values(unsigned long id, double x, double y) override {
            if (fails-- > 0) return false;
            return VXgraph::add_values(id, x, y);
        }
    } g("t", "h", 1, "client");
    g.add_dataset(new VXdynamicDataset("d", 1));
    g.DatadGraph::add_values(0, 1, 2);
    EXPECT_TRUE(g.isValid());
    EXPECT_EQ(g.draw_count(), 1u);
    EXPECT_EQ(g.dataset(0)->points().size(), 1u);
    g.fails = 2;  // fails again after the redraw: the point is lost, the graph off
    g.DatadGraph::add_values(0, 2, 2);
    EXPECT_FALSE(g.isValid());
    EXPECT_EQ(g.dataset(0)->points().size(), 1u);
}

}  // namespace
