// The CMIS filter editor's tree: `and`, `or` and `not` nodes inside, item nodes (one
// filter item each, held as its text) at the leaves. The editor's cut, paste, drag and
// change-type commands work on it; printing gives back the filter's text notation, which
// CMISFilterParser reads into the same shape.
//
//   CMISFilterTreeNode* root = new CMISFilterTreeAndNode("AND");
//   root->insert_child(new CMISFilterTreeItemNode("item : present : attributeId x"));
//   RWCString text; root->print_data(text, 0); delete root;   // the root owns the tree
//
// GUI thread only: the id counter is a plain class-wide integer.
#pragma once

#include "rw/cstring.h"
#include "rw/tpslist.h"

class CMISFilterTreeNode {
  public:
    // One bit each, so that a set of types is a mask (get_allowable_children).
    enum CMISFilterTreeNodeType { ITEM_NODE = 1, AND_NODE = 2, OR_NODE = 4, NOT_NODE = 8 };

    // Either text may be null (then it stays empty); takes the next id.
    CMISFilterTreeNode(CMISFilterTreeNodeType type, const char* clipboard_format, const char* data);
    // Deletes the children, and with them their subtrees.
    virtual ~CMISFilterTreeNode();
    CMISFilterTreeNode(const CMISFilterTreeNode&) = delete;
    CMISFilterTreeNode& operator=(const CMISFilterTreeNode&) = delete;

    // Appends the node's text notation indented to `level` (four blanks a level); 1 when
    // it printed something.
    virtual int print_data(RWCString& text, int level) = 0;
    // The mask of the node types that may go below this node.
    virtual char get_allowable_children() = 0;

    CMISFilterTreeNode* get_parent() const { return parent_; }
    // The caller also inserts the node among the parent's children.
    void set_parent(CMISFilterTreeNode* parent) { parent_ = parent; }
    CMISFilterTreeNodeType get_type() const { return type_; }
    int get_id() const { return id_; }

    int get_num_children() const { return static_cast<int>(children_.entries()); }
    // Null for an index below 0 or not below the count. The list is linked: this walks
    // it from the front, so going over every child is done with children() instead.
    CMISFilterTreeNode* get_child(int index) const;
    // The children in order, for a range-for that steps from one to the next.
    const RWTPtrSlist<CMISFilterTreeNode>& children() const { return children_; }
    // Appends as the last child; null is ignored. Does not set the child's parent.
    void insert_child(CMISFilterTreeNode* child);
    // Takes the first child equal to `child` out of the list, without deleting it.
    void remove_child(CMISFilterTreeNode* child);
    // As remove_child, then deletes it with its subtree.
    void remove_and_destroy_child(CMISFilterTreeNode* child);
    // 1 when `node` is among this node's children or their descendants (the node itself
    // does not count); 0 for null.
    int has_descendent(CMISFilterTreeNode* node) const;
    // This node takes `old`'s place (appended last among its parent's children) and
    // children, then `old` is deleted; null changes nothing.
    void copy_and_destroy(CMISFilterTreeNode* old);

    void get_data(RWCString& out) const { out = data_; }
    const RWCString& data() const { return data_; }
    void set_data(const char* text) { data_ = RWCString(text); }
    const char* get_clipboard_format() const { return clipboard_format_.data(); }

    // Prints the children at `level`, ",\n" between two that print something; 1 when one
    // did.
    int print_children_data(RWCString& text, int level);

    // Equal when the ids are (the child list's look-ups use this).
    bool operator==(const CMISFilterTreeNode& o) const { return id_ == o.id_; }

    // The editor's widget of the node; the core neither reads nor frees it.
    void* widget = nullptr;

    // The next id to give; starts at 0, never reused.
    static int m_new_id;

  protected:
    static void indent(RWCString& text, int level);

  private:
    RWCString data_;
    RWCString clipboard_format_;
    int id_;
    CMISFilterTreeNodeType type_;
    RWTPtrSlist<CMISFilterTreeNode> children_;
    CMISFilterTreeNode* parent_ = nullptr;
};

class CMISFilterTreeItemNode : public CMISFilterTreeNode {
  public:
    explicit CMISFilterTreeItemNode(const char* data);
    int print_data(RWCString& text, int level) override;
    char get_allowable_children() override { return 0; }

    // Splits the item text into the item dialog's fields: the operator ("equality" ...),
    // the substring kind ("initialString" ...), the attribute and the value. A text it
    // cannot split gets a "parse error" line on standard output; the results it did not
    // reach keep their values.
    void parse_data(RWCString& op, RWCString& substring_kind, RWCString& attribute,
                    RWCString& value) const;
};

class CMISFilterTreeAndNode : public CMISFilterTreeNode {
  public:
    explicit CMISFilterTreeAndNode(const char* label);
    int print_data(RWCString& text, int level) override;
    char get_allowable_children() override { return ITEM_NODE | AND_NODE | OR_NODE | NOT_NODE; }
};

class CMISFilterTreeOrNode : public CMISFilterTreeNode {
  public:
    explicit CMISFilterTreeOrNode(const char* label);
    int print_data(RWCString& text, int level) override;
    char get_allowable_children() override { return ITEM_NODE | AND_NODE | OR_NODE | NOT_NODE; }
};

// Holds at most one child.
class CMISFilterTreeNotNode : public CMISFilterTreeNode {
  public:
    explicit CMISFilterTreeNotNode(const char* label);
    int print_data(RWCString& text, int level) override;
    char get_allowable_children() override {
        return get_num_children() == 0 ? ITEM_NODE | AND_NODE | OR_NODE | NOT_NODE : 0;
    }
};
