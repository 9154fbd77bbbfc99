// A growable list of Xt resource arguments that yields the plain array Xt calls take.
//
//   ArgObj a;
//   a.insert(ArgNode(Arg{XmNwidth, 64}));
//   XtSetValues(w, a.args(), a.entries());   // the array stays a's until the next args()
//
// GUI thread, like the Xt calls it feeds; nothing here touches the display.
#pragma once

#include <X11/Intrinsic.h>

#include <cstddef>
#include <memory>
#include <vector>

// One Xt argument: resource name and value.
class ArgNode {
  public:
    ArgNode() : arg_{nullptr, 0} {}
    ArgNode(const Arg& a) : arg_(a) {}
    ArgNode(const ArgNode&) = default;
    ArgNode& operator=(const ArgNode&) = default;

    const Arg& arg() const { return arg_; }
    void arg(const Arg& a) { arg_ = a; }
    operator Arg() const { return arg_; }

    // The same node, or equal resource names (as texts) and equal values.
    bool operator==(const ArgNode& o) const;

  private:
    Arg arg_;
};

// An ordered vector of ArgNode, as the ordered-vector container keeps it, plus the array
// last built by args().
class ArgObj {
  public:
    ArgObj() = default;
    ArgObj(const ArgObj& o) : nodes_(o.nodes_) {}
    ArgObj& operator=(const ArgObj& o) {
        if (this != &o) {
            nodes_ = o.nodes_;
            built_.reset();
        }
        return *this;
    }

    void insert(const ArgNode& n) { nodes_.push_back(n); }
    void insertAt(std::size_t i, const ArgNode& n) { nodes_.insert(nodes_.begin() + static_cast<long>(i), n); }
    ArgNode& operator[](std::size_t i) { return nodes_[i]; }
    const ArgNode& operator[](std::size_t i) const { return nodes_[i]; }
    ArgNode& at(std::size_t i) { return nodes_.at(i); }
    std::size_t entries() const { return nodes_.size(); }
    bool isEmpty() const { return nodes_.empty(); }

    // A new array with one Arg per entry in order, replacing the one built before; valid
    // until the next args(), clear() or destruction.
    Arg* args();
    // Frees the built array and empties the vector.
    void clear();

  private:
    std::vector<ArgNode> nodes_;
    std::unique_ptr<Arg[]> built_;
};
