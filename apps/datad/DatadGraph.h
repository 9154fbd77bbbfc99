// The graphs of a data-collector entry: one graph per host and RPC number of the entry's
// "grapherInfoList", each with one dataset per graphable attribute of each monitored
// object, all graphs holding their datasets in the same order.
#pragma once

#include <rw/cstring.h>

#include <list>
#include <vector>

#include "vxgraph/VXgraph.h"

class DatadGraph : public VXgraph {
  public:
    DatadGraph(const RWCString& title, const RWCString& host, unsigned long rpc, const RWCString& kind);

    using VXgraph::add_dataset;
    using VXgraph::add_values;
    // Gives the graph the dataset and remembers its id at the next dataset index.
    virtual void add_dataset(VXdynamicDataset* set);
    // Adds a point to the dataset at that index; after a failure the graph is drawn again
    // and the point retried once; a graph that fails then is switched off for good.
    virtual void add_values(int index, double x, double y);

    bool equals(const RWCString& host, unsigned long rpc) const;
    bool isValid() const { return valid_; }
    // The graph as a value-notation pair: { "host", rpc }.
    RWCString get_str() const { return text_; }

  private:
    std::vector<unsigned long> datasetIds_;
    bool valid_ = true;
    RWCString text_;
};

class DatadGraphList {
  public:
    explicit DatadGraphList(const RWCString& title);
    ~DatadGraphList();
    DatadGraphList(const DatadGraphList&) = delete;
    DatadGraphList& operator=(const DatadGraphList&) = delete;

    // A new graph that takes every dataset registered so far, in order.
    DatadGraph* add_graph(const RWCString& host, unsigned long rpc);
    // Makes the graphs those of the pairs: a graph still named is kept with its datasets,
    // the others are deleted, new ones are made and drawn. True when a new graph failed.
    bool update_graphs(const std::vector<RWCString>& hosts, const std::vector<unsigned long>& rpcs);
    // Registers a dataset in every graph; returns its index.
    int add_dataset(const RWCString& name);
    void add_values(int index, double x, double y);
    void clear_and_destroy();
    // The working graphs as a value-notation list once some graph failed; else empty.
    RWCString get_str() const;

    const RWCString& title() const { return title_; }
    const std::list<DatadGraph*>& graphs() const { return graphs_; }
    size_t num_datasets() const { return datasetNames_.size(); }

  private:
    RWCString title_;
    std::list<DatadGraph*> graphs_;
    std::vector<RWCString> datasetNames_;
};
