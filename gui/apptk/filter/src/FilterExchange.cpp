// The byte form of filter subtrees, read back with bounds on every count.
#include "apptk/FilterExchange.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The fewest bytes a node takes: its type and its child count.
constexpr int kSmallestNode = 8;

// Reads in the order filter_pack writes: type, text for an item, child count, then the children by
// recursion. Null at any depth refuses the whole subtree, and bytes already read stay consumed.
std::unique_ptr<CMISFilterTreeNode> read_node(BitStream& in, int depth) {
    // The root is read at depth 1, so exactly kFilterMaxDepth levels are accepted. The limit keeps
    // hostile nesting from exhausting the call stack.
    if (depth > kFilterMaxDepth) return nullptr;
    // With four bytes left a refused type is an unknown one, not a short stream.
    if (in.remaining() < 4) return nullptr;
    CMISFilterTreeNode::CMISFilterTreeNodeType type;
    if (!in.get(type)) {
        std::fputs("unknown type\n", stdout);
        return nullptr;
    }
    std::unique_ptr<CMISFilterTreeNode> node;
    switch (type) {
        case CMISFilterTreeNode::ITEM_NODE: {
            char* text = nullptr;
            if (!in.get(text)) return nullptr;
            // The buffer is deleted on the next line, so the node must keep its own copy of the
            // text.
            node = std::make_unique<CMISFilterTreeItemNode>(text);
            delete[] text;
            break;
        }
        // Operator labels are fixed here and are not part of the byte form.
        case CMISFilterTreeNode::AND_NODE: node = std::make_unique<CMISFilterTreeAndNode>("AND"); break;
        case CMISFilterTreeNode::OR_NODE: node = std::make_unique<CMISFilterTreeOrNode>("OR "); break;
        case CMISFilterTreeNode::NOT_NODE: node = std::make_unique<CMISFilterTreeNotNode>("NOT"); break;
    }
    int count = 0;
    // Each child needs at least 8 bytes, so with 40 bytes left after the count, 5 children pass
    // and 6 are refused before any is read.
    if (!in.get(count) || count < 0 || count > in.remaining() / kSmallestNode) return nullptr;
    if (count > 0 && !(node->get_allowable_children())) return nullptr;  // an item has no children
    for (int i = 0; i < count; ++i) {
        // A not node takes one child; more is not a filter.
        if (!(node->get_allowable_children())) return nullptr;
        std::unique_ptr<CMISFilterTreeNode> child = read_node(in, depth + 1);
        if (!child) return nullptr;
        // The parent link is set while the child is still owned here; release then hands it to the
        // parent.
        child->set_parent(node.get());
        node->insert_child(child.release());
    }
    return node;
}

}  // namespace

// Writes a node before its children. An AND over two items gives: AND type, 2, ITEM type, text, 0,
// ITEM type, text, 0. A null node writes nothing and counts as success. After a failure the stream
// may hold a partial subtree, so its content must not be used.
int filter_pack(BitStream& out, const CMISFilterTreeNode* node) {
    if (!node) return 1;
    const CMISFilterTreeNode::CMISFilterTreeNodeType type = node->get_type();
    if (!out.store(type)) return 0;
    if (type == CMISFilterTreeNode::ITEM_NODE && !out.store(node->data().data())) return 0;
    const int count = node->get_num_children();
    // The count must match the children written below, or the reader would take later bytes for
    // the wrong field.
    if (!out.store(count)) return 0;
    for (const CMISFilterTreeNode* child : node->children())
        if (!filter_pack(out, child)) return 0;
    return 1;
}

CMISFilterTreeNode* filter_unpack(BitStream& in, CMISFilterTreeNode* parent) {
    if (!parent) return nullptr;
    // The subtree is read completely before the parent is touched, so bad input leaves the parent
    // unchanged.
    std::unique_ptr<CMISFilterTreeNode> node = read_node(in, 1);
    if (!node) return nullptr;
    node->set_parent(parent);
    parent->insert_child(node.get());
    // The parent's tree now holds the node; the returned pointer is for reference and must not be
    // deleted by the caller.
    return node.release();
}

// The match is exact and case-sensitive: "CMISFILTER_AND" gives AND_NODE. On 0, type is left as it
// was.
int get_type_from_clipboard_format(const char* format, CMISFilterTreeNode::CMISFilterTreeNodeType& type) {
    static const struct {
        const char* name;
        CMISFilterTreeNode::CMISFilterTreeNodeType type;
    } kFormats[] = {
        {"CMISFILTER_ITEM", CMISFilterTreeNode::ITEM_NODE},
        {"CMISFILTER_AND", CMISFilterTreeNode::AND_NODE},
        {"CMISFILTER_OR", CMISFilterTreeNode::OR_NODE},
        {"CMISFILTER_NOT", CMISFilterTreeNode::NOT_NODE},
    };
    // strcmp may not be given a null pointer, so a missing name is answered as unknown.
    if (!format) return 0;
    for (const auto& f : kFormats)
        if (std::strcmp(format, f.name) == 0) {
            type = f.type;
            return 1;
        }
    return 0;
}
