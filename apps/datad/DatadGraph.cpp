// Graphs of data-collector entries over the graph library.
#include "DatadGraph.h"

#include <string>

namespace {
constexpr DynamicMode kDynamicMode = 1;
}

// The graph library's destructors are not virtual; the list deletes only the DatadGraphs
// it made itself, never through a base pointer.
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"

DatadGraph::DatadGraph(const RWCString& title, const RWCString& host, unsigned long rpc, const RWCString& kind)
    : VXgraph(title, host, rpc, kind) {
    text_ = RWCString("{ \"") + host + "\", " + std::to_string(rpc).c_str() + " }";
}

// The id's position in datasetIds_ is the index add_values takes, so each graph of a list must
// receive its datasets in the same order.
void DatadGraph::add_dataset(VXdynamicDataset* set) {
    datasetIds_.push_back(VXgraph::add_dataset(set));
}

void DatadGraph::add_values(int index, double x, double y) {
    // A switched-off graph or an index outside the registered datasets, such as -1, drops the
    // point silently.
    if (!valid_ || index < 0 || static_cast<size_t>(index) >= datasetIds_.size()) return;
    const unsigned long id = datasetIds_[static_cast<size_t>(index)];
    // Through the graph's own add_values, as a derived graph may replace it.
    VXgraph* graph = this;
    if (graph->add_values(id, x, y)) return;
    draw();
    // When the redraw itself reports an error, the graph goes off without a second try at the
    // point.
    if (GetErrType() != 0) {
        valid_ = false;
        return;
    }
    if (!graph->add_values(id, x, y)) valid_ = false;
}

bool DatadGraph::equals(const RWCString& host, unsigned long rpc) const {
    return RWCString(getHostname()) == host && getRpcId() == rpc;
}

DatadGraphList::DatadGraphList(const RWCString& title) : title_(title) {}

DatadGraphList::~DatadGraphList() {
    clear_and_destroy();
}

DatadGraph* DatadGraphList::add_graph(const RWCString& host, unsigned long rpc) {
    auto* g = new DatadGraph(title_, host, rpc, "client");
    graphs_.push_back(g);
    // Replaying the names in order gives the new graph the indices already handed out; its
    // datasets start without the points the other graphs hold.
    for (const RWCString& name : datasetNames_) g->add_dataset(new VXdynamicDataset(name, kDynamicMode));
    return g;
}

bool DatadGraphList::update_graphs(const std::vector<RWCString>& hosts, const std::vector<unsigned long>& rpcs) {
    std::list<DatadGraph*> old;
    old.swap(graphs_);
    bool failed = false;
    for (size_t i = 0; i < hosts.size() && i < rpcs.size(); ++i) {
        auto it = old.begin();
        while (it != old.end() && !(*it)->equals(hosts[i], rpcs[i])) ++it;
        // The match looks at host and RPC number only, so a graph that was switched off is kept
        // and stays off.
        if (it != old.end()) {
            graphs_.push_back(*it);
            // Taking the graph out of old keeps a pair named twice from claiming it twice, and
            // leaves there only the graphs to delete.
            old.erase(it);
            continue;
        }
        DatadGraph* g = add_graph(hosts[i], rpcs[i]);
        g->draw();
        if (g->GetErrType() != 0) failed = true;
    }
    for (DatadGraph* g : old) delete g;
    return failed;
}

int DatadGraphList::add_dataset(const RWCString& name) {
    datasetNames_.push_back(name);
    for (DatadGraph* g : graphs_) g->add_dataset(new VXdynamicDataset(name, kDynamicMode));
    return static_cast<int>(datasetNames_.size()) - 1;
}

void DatadGraphList::add_values(int index, double x, double y) {
    for (DatadGraph* g : graphs_) g->add_values(index, x, y);
}

void DatadGraphList::clear_and_destroy() {
    for (DatadGraph* g : graphs_) delete g;
    // datasetNames_ stays, so indices remain valid and graphs added later still get every dataset.
    graphs_.clear();
}

RWCString DatadGraphList::get_str() const {
    bool all_valid = true;
    std::string text = "{ ";
    for (const DatadGraph* g : graphs_) {
        if (!g->isValid()) {
            all_valid = false;
            continue;
        }
        text += g->get_str().data();
        text += ",";
    }
    if (all_valid) return RWCString();
    // This overwrites the last comma, giving { { "h1", 100 }}, or the opening's space when no
    // graph works, giving {}.
    text.back() = '}';
    return RWCString(text.c_str());
}
