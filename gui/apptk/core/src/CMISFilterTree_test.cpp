// The filter tree: ids, printing (separators, empty sets, `not` nodes that leave no
// trace), the editor's edits (replacing a node, descendants, removal), ownership of the
// children, and the splitting of an item's text for the item dialog.
#include "apptk/CMISFilterTree.h"

#include <gtest/gtest.h>

#include "filter_test_support.h"

namespace {

using filtertest::parse;
using filtertest::print;
using filtertest::shape;

// Written without braces, as print_data copies an item's text unchanged and the expected strings
// below can be built from the same constants.
const char kPresent[] = "item : present : attributeId operationalState";
const char kEquality[] = "item : equality : { attributeId userLabel, attributeValue \"a\" }";

// Counts the item nodes destroyed.
int destroyed = 0;
// The count goes up when a delete through a CMISFilterTreeNode pointer reaches this destructor.
// The counter is shared by the tests, so a test that reads it sets it to 0 first.
struct CountedItem : CMISFilterTreeItemNode {
    explicit CountedItem(const char* d) : CMISFilterTreeItemNode(d) {}
    ~CountedItem() override { ++destroyed; }
};

// insert_child appends to the list and leaves the parent pointer alone, so both calls are needed:
// copy_and_destroy finds the list to update through that pointer. The parent owns the child from
// here on. Returning the child lets calls nest: add(add(a, not), item) puts the item under the
// not.
CMISFilterTreeNode* add(CMISFilterTreeNode* parent, CMISFilterTreeNode* child) {
    child->set_parent(parent);
    parent->insert_child(child);
    return child;
}

TEST(CMISFilterTree, IdsComeFromOneCounterWhateverTheType) {
    // Read from the counter and not assumed to be 0, since nodes made by earlier tests in the same
    // process have already taken ids.
    const int next = CMISFilterTreeNode::m_new_id;
    CMISFilterTreeItemNode a("x");
    CMISFilterTreeNotNode b("NOT");
    CMISFilterTreeOrNode c("OR");
    EXPECT_EQ(a.get_id(), next);
    EXPECT_EQ(b.get_id(), next + 1);
    EXPECT_EQ(c.get_id(), next + 2);
    EXPECT_EQ(CMISFilterTreeNode::m_new_id, next + 3);
}

TEST(CMISFilterTree, TypesFormatsAndAllowedChildren) {
    struct {
        std::unique_ptr<CMISFilterTreeNode> node;
        CMISFilterTreeNode::CMISFilterTreeNodeType type;
        const char* format;
        int allowed;
    } rows[] = {
        {std::make_unique<CMISFilterTreeItemNode>("i"), CMISFilterTreeNode::ITEM_NODE, "CMISFILTER_ITEM", 0},
        {std::make_unique<CMISFilterTreeAndNode>("AND"), CMISFilterTreeNode::AND_NODE, "CMISFILTER_AND", 15},
        {std::make_unique<CMISFilterTreeOrNode>("OR"), CMISFilterTreeNode::OR_NODE, "CMISFILTER_OR", 15},
        {std::make_unique<CMISFilterTreeNotNode>("NOT"), CMISFilterTreeNode::NOT_NODE, "CMISFILTER_NOT", 15},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.format);
        EXPECT_EQ(r.node->get_type(), r.type);
        EXPECT_STREQ(r.node->get_clipboard_format(), r.format);
        EXPECT_EQ(r.node->get_allowable_children(), r.allowed);
    }
    // A `not` takes one child only.
    CMISFilterTreeNotNode n("NOT");
    // The node on the stack owns this heap item and deletes it when the test ends. The answer then
    // falls from the 15 of an empty `not`, as in the table, to 0.
    add(&n, new CMISFilterTreeItemNode("i"));
    EXPECT_EQ(n.get_allowable_children(), 0);
}

TEST(CMISFilterTree, Printing) {
    struct Row {
        const char* name;
        // A function and not a finished tree, so that the nodes are made when their row runs and
        // the loop's unique_ptr owns them.
        std::function<CMISFilterTreeNode*()> make;
        std::string printed;
    };
    const std::string p = kPresent, e = kEquality;
    std::vector<Row> rows = {
        {"an empty and", [] { return new CMISFilterTreeAndNode("AND"); }, "and : {\n}"},
        {"an empty or", [] { return new CMISFilterTreeOrNode("OR"); }, "or : {\n}"},
        {"two items under an and",
         [] {
             auto* a = new CMISFilterTreeAndNode("AND");
             add(a, new CMISFilterTreeItemNode(kPresent));
             add(a, new CMISFilterTreeItemNode(kEquality));
             return a;
         },
         "and : {\n    " + p + ",\n    " + e + "\n}"},
        {"an empty not between two items leaves no trace",
         [] {
             auto* a = new CMISFilterTreeOrNode("OR");
             add(a, new CMISFilterTreeItemNode(kPresent));
             // The separator is appended before this node is asked to print. It returns 0, so
             // print_children_data cuts the text back and the comma goes with it.
             add(a, new CMISFilterTreeNotNode("NOT"));
             // The outer `not` has a child, so it gets past the count test and writes its indent
             // and "not :" before the inner one returns 0. It then restores the length it noted,
             // and the item that follows gets one separator, not three.
             add(add(a, new CMISFilterTreeNotNode("NOT")), new CMISFilterTreeNotNode("NOT"));
             add(a, new CMISFilterTreeItemNode(kEquality));
             return a;
         },
         "or : {\n    " + p + ",\n    " + e + "\n}"},
        {"only empty nots under an and",
         [] {
             auto* a = new CMISFilterTreeAndNode("AND");
             // The set still prints its braces, but the newline after the children depends on one
             // of them having printed, so no blank line appears between the braces.
             add(a, new CMISFilterTreeNotNode("NOT"));
             return a;
         },
         "and : {\n}"},
        {"a chain of empty nots prints nothing",
         [] {
             auto* n = new CMISFilterTreeNotNode("NOT");
             // The outer node returns 0 because its child did, so the emptiness passes up the
             // chain to the root.
             add(n, new CMISFilterTreeNotNode("NOT"));
             return n;
         },
         ""},
        {"nested, indented four blanks a level",
         [] {
             auto* a = new CMISFilterTreeAndNode("AND");
             // The and is at level 0, the `not` at level 1 with 4 blanks, its item at level 2 with
             // 8. A `not` has no closing brace, so the comma follows the item directly.
             add(add(a, new CMISFilterTreeNotNode("NOT")), new CMISFilterTreeItemNode(kPresent));
             add(add(a, new CMISFilterTreeOrNode("OR")), new CMISFilterTreeItemNode(kEquality));
             return a;
         },
         "and : {\n    not :\n        " + p + ",\n    or : {\n        " + e + "\n    }\n}"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::unique_ptr<CMISFilterTreeNode> n(r.make());
        // Starting with some text shows that printing appends, and that a `not` which takes its
        // output back stops at the place where it began and does not clear the whole string.
        RWCString text("before|");
        const int result = n->print_data(text, 0);
        EXPECT_EQ(text.std(), "before|" + r.printed);
        EXPECT_EQ(result, r.printed.empty() ? 0 : 1);
    }
    // The empty and's text reads back as an and without children.
    EXPECT_EQ(shape(parse("and : {\n}").root.get()), "and()");
}

// The old node is taken out of the parent's list and the new one appended, so the order a, middle,
// c becomes a, c, changed. The position among the siblings is not kept.
TEST(CMISFilterTree, CopyAndDestroyMovesTheNewNodeLast) {
    destroyed = 0;
    auto root = std::make_unique<CMISFilterTreeAndNode>("AND");
    CMISFilterTreeNode* first = add(root.get(), new CountedItem("item : present : a"));
    CMISFilterTreeNode* middle = add(root.get(), new CMISFilterTreeAndNode("AND"));
    CMISFilterTreeNode* last = add(root.get(), new CountedItem("item : present : c"));
    CMISFilterTreeNode* g1 = add(middle, new CountedItem("item : present : g1"));
    CMISFilterTreeNode* g2 = add(middle, new CountedItem("item : present : g2"));

    auto* changed = new CMISFilterTreeOrNode("OR");
    // The old node's list is cleared before it is deleted; otherwise its destructor would destroy
    // g1 and g2, which the new node now holds. From here on `middle` points to a deleted node and
    // must not be used.
    changed->copy_and_destroy(middle);
    EXPECT_EQ(destroyed, 0);  // the old node went, its children stayed
    ASSERT_EQ(root->get_num_children(), 3);
    EXPECT_EQ(root->get_child(0), first);
    EXPECT_EQ(root->get_child(1), last);
    EXPECT_EQ(root->get_child(2), changed);
    EXPECT_EQ(changed->get_parent(), root.get());
    ASSERT_EQ(changed->get_num_children(), 2);
    EXPECT_EQ(changed->get_child(0), g1);
    EXPECT_EQ(changed->get_child(1), g2);
    EXPECT_EQ(g1->get_parent(), changed);
    EXPECT_EQ(g2->get_parent(), changed);

    // Null changes nothing.
    changed->copy_and_destroy(nullptr);
    EXPECT_EQ(changed->get_num_children(), 2);

    // A root replaced: no parent either way.
    auto* lone = new CMISFilterTreeNotNode("NOT");
    add(lone, new CountedItem("item : present : z"));
    auto* replacement = new CMISFilterTreeAndNode("AND");
    // With no parent there is no list to update: the children move over and the old root is
    // deleted. The caller has to keep the new root itself.
    replacement->copy_and_destroy(lone);
    EXPECT_EQ(replacement->get_parent(), nullptr);
    EXPECT_EQ(shape(replacement), "and(item)");
    delete replacement;
    // The item z went with the replacement, which had taken it over.
    EXPECT_EQ(destroyed, 1);
    root.reset();
    // Adds the four items still in the tree to the one already counted: a and c under the root, g1
    // and g2 under `changed`.
    EXPECT_EQ(destroyed, 5);
}

TEST(CMISFilterTree, DescendantsChildrenAndRemoval) {
    destroyed = 0;
    auto root = std::make_unique<CMISFilterTreeOrNode>("OR");
    CMISFilterTreeNode* child = add(root.get(), new CMISFilterTreeNotNode("NOT"));
    CMISFilterTreeNode* grandchild = add(child, new CountedItem("item : present : a"));
    // Lives on the stack and is never inserted, so it may be passed to remove_child but must not
    // end up owned by a tree, which would delete it.
    CMISFilterTreeItemNode stranger("item : present : b");

    // The search starts at the children, so a node is not its own descendant.
    EXPECT_EQ(root->has_descendent(root.get()), 0);
    EXPECT_EQ(root->has_descendent(child), 1);
    EXPECT_EQ(root->has_descendent(grandchild), 1);
    EXPECT_EQ(root->has_descendent(&stranger), 0);
    EXPECT_EQ(root->has_descendent(nullptr), 0);
    EXPECT_EQ(child->has_descendent(root.get()), 0);

    EXPECT_EQ(root->get_child(-1), nullptr);
    EXPECT_EQ(root->get_child(1), nullptr);
    EXPECT_EQ(root->get_child(0), child);

    // Nulls and nodes that are not children change nothing.
    root->insert_child(nullptr);
    root->remove_child(nullptr);
    root->remove_and_destroy_child(nullptr);
    root->remove_child(&stranger);
    EXPECT_EQ(root->get_num_children(), 1);

    // Removing keeps the node alive; removing and destroying takes its subtree with it.
    root->remove_child(child);
    EXPECT_EQ(root->get_num_children(), 0);
    EXPECT_EQ(destroyed, 0);
    // No set_parent is needed, because remove_child left the parent pointer as add had set it.
    root->insert_child(child);
    root->remove_and_destroy_child(child);
    EXPECT_EQ(root->get_num_children(), 0);
    // The deleted `not` destroys its own children in its destructor, which is how the counted item
    // below it goes.
    EXPECT_EQ(destroyed, 1);
}

// The items sit one, two and three levels below the root, so a count of 3 needs the destruction to
// run down through the or and the `not`. The inner block ends the root's life before the count is
// read.
TEST(CMISFilterTree, ChildrenAreDestroyedWithTheirParent) {
    destroyed = 0;
    {
        auto root = std::make_unique<CMISFilterTreeAndNode>("AND");
        add(root.get(), new CountedItem("item : present : a"));
        CMISFilterTreeNode* o = add(root.get(), new CMISFilterTreeOrNode("OR"));
        add(o, new CountedItem("item : present : b"));
        add(add(o, new CMISFilterTreeNotNode("NOT")), new CountedItem("item : present : c"));
    }
    EXPECT_EQ(destroyed, 3);
}

TEST(CMISFilterTree, ParseDataSplitsAnItemText) {
    struct Row {
        const char* name;
        std::string text;
        // The four output fields as parse_data leaves them, then the exact message on stdout. Some
        // messages have a blank before the newline and some have not, depending on the step that
        // failed.
        std::string op, kind, attribute, value, said;
    };
    const std::string x721 = "\"Rec. X.721 | ISO/IEC 10165-2 : 1992\"";
    // Put into the four arguments beforehand, so a row shows which of them were written. A failure
    // does not undo earlier writes: with the kind "middle", op and kind are already set when the
    // kind is refused.
    const std::string u = "(unchanged)";
    // The splitting takes the first brace and comma it finds and knows nothing of quotes. In "a,b"
    // the comma inside the quotes ends the attribute at "a, and the rest goes to the value.
    // Without braces, as in the stored present, all after the second colon is the attribute.
    std::vector<Row> rows = {
        {"a stored equality", "item : equality : { attributeId globalForm:" + x721 +
                                  ":objectClass, attributeValue globalForm:" + x721 + ":system }",
         "equality", u, "attributeId globalForm:" + x721 + ":objectClass",
         "attributeValue globalForm:" + x721 + ":system", ""},
        {"a stored present", "item : present : attributeId operationalState", "present", u,
         "attributeId operationalState", u, ""},
        {"a stored substrings: the first substring",
         "item : substrings : { initialString : { attributeId userLabel, string \"ab\" }, finalString: { "
         "attributeId userLabel, string \"yz\" }} ",
         "substrings", "initialString", "attributeId userLabel", "string \"ab\"", ""},
        {"the dialog's own text", "item : greaterOrEqual : {  severity ,\t5 }", "greaterOrEqual", u, "severity",
         "\t5", ""},
        {"a comma in the attribute cuts it", "item : equality : { attributeId \"a,b\":x, attributeValue 1 }",
         "equality", u, "attributeId \"a", "b\":x, attributeValue 1", ""},
        {"the empty text", "", u, u, u, u, "parse error : length is 0\n"},
        {"no colon", "item present x", u, u, u, u, "parse error\n"},
        {"one colon only", "item : present x", u, u, u, u, "parse error\n"},
        {"substrings without a kind", "item : substrings : { middle : { a, b } }", "substrings", "middle", u, u,
         "parse error \n"},
        {"substrings without braces", "item : substrings : initialString", "substrings", u, u, u, "parse error \n"},
        {"a closing brace before the opening one", "item : equality : } a , { b", "equality", u, u, u,
         "parse error\n"},
        {"a brace before the second colon", "item { : equality : a , b }", "{", u, u, u, "parse error\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CMISFilterTreeItemNode n(r.text.c_str());
        RWCString op(u.c_str()), kind(u.c_str()), attribute(u.c_str()), value(u.c_str());
        testing::internal::CaptureStdout();
        n.parse_data(op, kind, attribute, value);
        // Taking the captured text also ends the capture, so it comes before the other
        // expectations, whose failure reports would otherwise be at risk of being swallowed.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.said);
        EXPECT_EQ(op.std(), r.op);
        EXPECT_EQ(kind.std(), r.kind);
        EXPECT_EQ(attribute.std(), r.attribute);
        EXPECT_EQ(value.std(), r.value);
    }
}

TEST(CMISFilterTree, DataAndLabels) {
    // A null label reads back as empty text, and get_data overwrites the "x" put there before.
    CMISFilterTreeAndNode a(nullptr);
    RWCString d("x");
    a.get_data(d);
    EXPECT_EQ(d.std(), "");
    a.set_data("AND");
    a.get_data(d);
    EXPECT_EQ(d.std(), "AND");
    // The label is not printed.
    EXPECT_EQ(print(&a), "and : {\n}");
}

}  // namespace
