// Our stand-in for the outside graph library (libvxgraphapi): a graph named by the host
// its graph tool runs on and an RPC program number, holding datasets of points.
//
// Nothing is drawn on a screen. Each point a graph takes is appended as one line
//   <title> <host> <rpc> <dataset> <x> <y>
// to the file named by VX_GRAPH_RECORD_FILE (when set; a newline in the title or the
// dataset name is written as the two characters "\n"). The graphs named in VX_GRAPH_FAIL
// ("host:rpc,host:rpc,...", read at every call) fail: their draw sets an error and they
// take no points.
#pragma once

#include <string>
#include <vector>

typedef int ErrType;
typedef int DynamicMode;

// A graph's error state: 0 while nothing failed.
class Err {
  public:
    ErrType GetErrType() const { return type_; }
    const char* GetErrText() const { return text_.c_str(); }
    void SetErr(ErrType type, const std::string& text) {
        type_ = type;
        text_ = text;
    }
    void ClearErr() { SetErr(0, ""); }

  private:
    ErrType type_ = 0;
    std::string text_;
};

struct VXpoint {
    double x, y;
};

class VXdataset {
  public:
    explicit VXdataset(const char* name) : name_(name ? name : "") {}
    virtual ~VXdataset() = default;
    const std::string& getName() const { return name_; }
    const std::vector<VXpoint>& points() const { return points_; }
    void add_point(double x, double y) { points_.push_back({x, y}); }

  private:
    std::string name_;
    std::vector<VXpoint> points_;
};

// A dataset that grows while the graph is shown.
class VXdynamicDataset : public VXdataset {
  public:
    VXdynamicDataset(const char* name, DynamicMode mode) : VXdataset(name), mode_(mode) {}
    DynamicMode getMode() const { return mode_; }

  private:
    DynamicMode mode_;
};

class VXgraph : public Err {
  public:
    VXgraph(const char* title, const char* host, unsigned long rpc, const char* kind);
    // Frees the datasets the graph took.
    ~VXgraph();
    VXgraph(const VXgraph&) = delete;
    VXgraph& operator=(const VXgraph&) = delete;

    // Takes the dataset (the graph owns it from now on); returns its id.
    virtual unsigned long add_dataset(VXdataset* set);
    // Adds a point to the dataset of that id; false when the graph failed or the id is unknown.
    virtual bool add_values(unsigned long id, double x, double y);
    // Shows the graph again; sets the error when its graph tool cannot be reached.
    virtual void draw();

    const char* getHostname() const { return host_.c_str(); }
    unsigned long getRpcId() const { return rpc_; }
    const char* getTitle() const { return title_.c_str(); }
    const char* getKind() const { return kind_.c_str(); }
    size_t num_datasets() const { return datasets_.size(); }
    const VXdataset* dataset(unsigned long id) const { return id < datasets_.size() ? datasets_[id] : nullptr; }
    // How often the graph was drawn.
    unsigned long draw_count() const { return draws_; }

  private:
    bool failing() const;
    void record(const VXdataset& set, double x, double y) const;

    std::string title_, host_, kind_;
    unsigned long rpc_;
    std::vector<VXdataset*> datasets_;
    unsigned long draws_ = 0;
};
