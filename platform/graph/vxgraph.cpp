// The graph library's stand-in: points kept in memory and recorded in a file.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "vxgraph/VXgraph.h"

namespace {

std::string one_line(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

}  // namespace

VXgraph::VXgraph(const char* title, const char* host, unsigned long rpc, const char* kind)
    : title_(title ? title : ""), host_(host ? host : ""), kind_(kind ? kind : ""), rpc_(rpc) {}

VXgraph::~VXgraph() {
    for (VXdataset* d : datasets_) delete d;
}

bool VXgraph::failing() const {
    const char* list = std::getenv("VX_GRAPH_FAIL");
    if (!list) return false;
    const std::string me = host_ + ":" + std::to_string(rpc_);
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
        if (item == me) return true;
    return false;
}

void VXgraph::record(const VXdataset& set, double x, double y) const {
    const char* path = std::getenv("VX_GRAPH_RECORD_FILE");
    if (!path || !*path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s %s %lu %s %.17g %.17g\n", one_line(title_).c_str(), host_.c_str(), rpc_,
                     one_line(set.getName()).c_str(), x, y);
        std::fclose(f);
    }
}

unsigned long VXgraph::add_dataset(VXdataset* set) {
    datasets_.push_back(set);
    return datasets_.size() - 1;
}

bool VXgraph::add_values(unsigned long id, double x, double y) {
    if (failing()) {
        SetErr(1, "the graph tool of " + host_ + " does not answer");
        return false;
    }
    if (id >= datasets_.size() || !datasets_[id]) return false;
    datasets_[id]->add_point(x, y);
    record(*datasets_[id], x, y);
    return true;
}

void VXgraph::draw() {
    ++draws_;
    if (failing())
        SetErr(1, "the graph tool of " + host_ + " does not answer");
    else
        ClearErr();
}
