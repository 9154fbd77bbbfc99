// Helpers of the filter tree's tests, fuzz targets and benchmark: a tree's shape as a
// short text, its item texts in order, parsing and printing in one call, and random
// trees over a pool of item texts in their normal form.
//
//   EXPECT_EQ(filtertest::shape(root), "and(item,not(item))");
//   std::unique_ptr<CMISFilterTreeNode> t = filtertest::random_tree(rng, 4);
#pragma once

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "apptk/CMISFilterParser.h"
#include "apptk/CMISFilterTree.h"

namespace filtertest {

// "item", "and(...)", "or(...)", "not(...)"; "" for null.
inline std::string shape(const CMISFilterTreeNode* n) {
    if (!n) return "";
    std::string s;
    switch (n->get_type()) {
        case CMISFilterTreeNode::ITEM_NODE:
            return "item";
        case CMISFilterTreeNode::AND_NODE:
            s = "and(";
            break;
        case CMISFilterTreeNode::OR_NODE:
            s = "or(";
            break;
        case CMISFilterTreeNode::NOT_NODE:
            s = "not(";
            break;
    }
    bool first = true;
    for (const CMISFilterTreeNode* c : n->children()) {
        s += (first ? "" : ",") + shape(c);
        first = false;
    }
    return s + ")";
}

inline void items(const CMISFilterTreeNode* n, std::vector<std::string>& out) {
    if (!n) return;
    if (n->get_type() == CMISFilterTreeNode::ITEM_NODE) out.push_back(n->data().std());
    for (const CMISFilterTreeNode* c : n->children()) items(c, out);
}
inline std::vector<std::string> items(const CMISFilterTreeNode* n) {
    std::vector<std::string> out;
    items(n, out);
    return out;
}

inline std::string print(CMISFilterTreeNode* n) {
    RWCString text;
    if (n) n->print_data(text, 0);
    return text.std();
}

struct Parsed {
    bool accepted = false;
    std::unique_ptr<CMISFilterTreeNode> root;  // also the partial tree of a failure
};
inline Parsed parse(const std::string& text) {
    CMISFilterParser p(text.c_str());
    CMISFilterTreeNode* root = nullptr;
    Parsed r;
    r.accepted = p.is_cmisfilter(root) == 1;
    r.root.reset(root);
    return r;
}

// Item texts in the normal form the parser stores.
inline const std::vector<std::string>& item_pool() {
    static const std::vector<std::string> pool = {
        "item : present : attributeId operationalState",
        "item : equality : { attributeId globalForm:\"Rec. X.721 | ISO/IEC 10165-2 : "
        "1992\":objectClass, "
        "attributeValue globalForm:\"Rec. X.721 | ISO/IEC 10165-2 : 1992\":system }",
        "item : substrings : { initialString : { attributeId userLabel, string \"ab\" }, "
        "finalString: { "
        "attributeId userLabel, string \"yz\" }} ",
        "item : greaterOrEqual : { attributeId 2.9.3.2.7.35, attributeValue 5 }",
        "item : lessOrEqual : { attributeId x, attributeValue { 1 , { 2 } } }",
        "item : equality : { attributeId userLabel, attributeValue \"a } b , {\" }",
        "item : equality : { attributeId objectClass, attributeValue globalForm:\"m\" }",
        "item : substrings : { anyString : { attributeId globalForm:2.9.3.2.7.1, string \"x\" }} ",
    };
    return pool;
}

// A random tree of at most `depth` levels: items from the pool, `and` and `or` with zero
// to four children, `not` with none or one.
inline std::unique_ptr<CMISFilterTreeNode> random_tree(std::mt19937& rng, int depth) {
    const auto& pool = item_pool();
    int kind = depth <= 0 ? 0 : static_cast<int>(rng() % 4);
    if (kind == 0)
        return std::make_unique<CMISFilterTreeItemNode>(pool[rng() % pool.size()].c_str());
    std::unique_ptr<CMISFilterTreeNode> n;
    int children = static_cast<int>(rng() % 5);
    if (kind == 1) n = std::make_unique<CMISFilterTreeAndNode>("AND");
    if (kind == 2) n = std::make_unique<CMISFilterTreeOrNode>("OR");
    if (kind == 3) {
        n = std::make_unique<CMISFilterTreeNotNode>("NOT");
        children = static_cast<int>(rng() % 4) != 0;
    }
    for (int i = 0; i < children; ++i) {
        CMISFilterTreeNode* c = random_tree(rng, depth - 1).release();
        c->set_parent(n.get());
        n->insert_child(c);
    }
    return n;
}

inline std::string without_newlines(std::string s) {
    std::erase(s, '\n');
    return s;
}

}  // namespace filtertest
