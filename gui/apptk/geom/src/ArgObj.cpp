// The argument list: nodes in a vector, the plain array rebuilt on demand.
#include "apptk/ArgObj.h"

#include <cstring>

bool ArgNode::operator==(const ArgNode& o) const {
    if (this == &o) return true;
    bool same_name = arg_.name == o.arg_.name ||
                     (arg_.name && o.arg_.name && std::strcmp(arg_.name, o.arg_.name) == 0);
    return same_name && arg_.value == o.arg_.value;
}

Arg* ArgObj::args() {
    auto fresh = std::make_unique<Arg[]>(nodes_.size() ? nodes_.size() : 1);
    for (std::size_t i = 0; i < nodes_.size(); ++i) fresh[i] = nodes_[i].arg();
    built_ = std::move(fresh);
    return built_.get();
}

void ArgObj::clear() {
    built_.reset();
    nodes_.clear();
}
