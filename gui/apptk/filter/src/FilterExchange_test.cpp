// The byte form of filter subtrees: the examples written and read back, and malformed
// streams from other clients refused without touching the parent.
#include "apptk/FilterExchange.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filter_test_support.h"

namespace {

// Big-endian bytes of an int, as BitStream stores it.
std::string be(int v) {
    // The shifts work on the unsigned value, so a negative count has a fixed form too: be(-1) is
    // four 0xff bytes, and be(258) is 00 00 01 02.
    const auto u = static_cast<unsigned>(v);
    return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8), static_cast<char>(u)};
}
// The NUL is appended as a character of its own, so it counts in the string's size and survives
// the concatenations below.
std::string text(const char* s) { return std::string(s) + '\0'; }

// The length is passed because the stream is full of zero bytes: the first count or type would end
// a plain C string.
std::string bytes_of(const BitStream& s) { return std::string(s.data(), static_cast<size_t>(s.length())); }

TEST(FilterPack, WritesTypeTextAndChildCountInPreOrder) {
    CMISFilterTreeItemNode item("item : present : x");
    BitStream one;
    ASSERT_EQ(filter_pack(one, &item), 1);
    EXPECT_EQ(bytes_of(one), be(1) + text("item : present : x") + be(0));

    auto parsed = filtertest::parse("and : { item : present : attributeId a, not : item : present : attributeId b }");
    ASSERT_TRUE(parsed.accepted);
    std::unique_ptr<CMISFilterTreeNode> root = std::move(parsed.root);
    BitStream tree;
    ASSERT_EQ(filter_pack(tree, root.get()), 1);
    // In order: and (2) with two children, the item (1) with its text and no children, then not
    // (8) with one child, the second item. Only items carry text. The texts come from the parsed
    // nodes, so the check doesn't depend on how the parser spells them.
    EXPECT_EQ(bytes_of(tree), be(2) + be(2) + be(1) + text(root->get_child(0)->data().data()) + be(0) + be(8) +
                                  be(1) + be(1) + text(root->get_child(1)->get_child(0)->data().data()) + be(0));
    BitStream empty;
    // A null subtree counts as success and writes nothing.
    EXPECT_EQ(filter_pack(empty, nullptr), 1);
    EXPECT_EQ(empty.length(), 0);
}

TEST(FilterUnpack, ReadsASubtreeBackAsTheParentsLastChild) {
    const auto& pool = filtertest::item_pool();
    auto parsed = filtertest::parse("and : { " + pool[1] + ", or : { " + pool[0] + ", " + pool[3] + " } }");
    ASSERT_TRUE(parsed.accepted);
    std::unique_ptr<CMISFilterTreeNode> src = std::move(parsed.root);
    BitStream out;
    ASSERT_EQ(filter_pack(out, src.get()), 1);
    BitStream in(out.data(), out.length());
    CMISFilterTreeOrNode parent("OR ");
    CMISFilterTreeItemNode first("item : present : first");
    first.set_parent(&parent);
    parent.insert_child(&first);
    CMISFilterTreeNode* got = filter_unpack(in, &parent);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->get_parent(), &parent);
    // The parent already had a child at index 0, so index 1 shows that the subtree was appended.
    EXPECT_EQ(parent.get_child(1), got);
    EXPECT_EQ(filtertest::shape(got), "and(item,or(item,item))");
    EXPECT_EQ(got->data(), RWCString("AND"));
    // The shape shows only the kinds of node; the printed form compares the item texts as well.
    EXPECT_EQ(filtertest::print(got), filtertest::print(src.get()));
    EXPECT_EQ(in.remaining(), 0);
    parent.remove_and_destroy_child(got);
    // This child lives on the stack, so it is detached and not destroyed, unlike the one that was
    // read.
    parent.remove_child(&first);
    // A new stream over the same good bytes, since the first was read to its end: the null parent
    // alone causes the refusal.
    BitStream again(out.data(), out.length());
    EXPECT_EQ(filter_unpack(again, nullptr), nullptr);
}

TEST(FilterUnpack, RefusesMalformedStreamsAndLeavesTheParentAlone) {
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += be(8) + be(1);
    deep += be(1) + text("item : present : x") + be(0);
    std::string at_limit;
    // Counting from 1 gives one not fewer than the limit, and the item below them fills the last
    // level: with a limit of 4, three nots and the item.
    for (int i = 1; i < kFilterMaxDepth; ++i) at_limit += be(8) + be(1);
    at_limit += be(1) + text("item : present : x") + be(0);
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"one item", be(1) + text("item : present : x") + be(0), true},
        {"empty", "", false},
        {"type cut short", be(2).substr(0, 3), false},
        {"unknown type", be(3) + be(0), false},
        {"count missing", be(2), false},
        {"count cut short", be(2) + be(1).substr(0, 2), false},
        {"huge count", be(2) + be(0x7fffffff) + be(1) + text("item : present : x") + be(0), false},
        {"negative count", be(2) + be(-1), false},
        {"fewer children than counted", be(2) + be(2) + be(1) + text("item : present : x") + be(0), false},
        {"item text without its NUL", be(1) + "item : present : x", false},
        {"item with children", be(1) + text("item : present : x") + be(1) + be(1) + text("i") + be(0), false},
        {"not with two children", be(8) + be(2) + be(1) + text("a") + be(0) + be(1) + text("b") + be(0), false},
        {"depth 300", deep, false},
        {"depth at the limit", at_limit, true},
    };
    for (const auto& c : cases) {
        BitStream in(c.bytes.data(), static_cast<int>(c.bytes.size()));
        CMISFilterTreeAndNode parent("AND");
        CMISFilterTreeNode* got = filter_unpack(in, &parent);
        EXPECT_EQ(got != nullptr, c.ok) << c.name;
        // A new parent for each row makes the count exact: even where a first child reads well
        // before the stream runs out, nothing stays attached.
        EXPECT_EQ(parent.get_num_children(), c.ok ? 1 : 0) << c.name;
    }
}

TEST(ClipboardFormat, NamesTheFourNodeTypes) {
    struct Case {
        const char* format;
        int found;
        int type;
    } cases[] = {{"CMISFILTER_ITEM", 1, 1}, {"CMISFILTER_AND", 1, 2}, {"CMISFILTER_OR", 1, 4},
                 {"CMISFILTER_NOT", 1, 8},  {"CMISFILTER", 0, -1},    {nullptr, 0, -1}};
    for (const auto& c : cases) {
        // No node type has the value -1, so finding it afterwards shows that a refused name left
        // the output untouched.
        auto type = static_cast<CMISFilterTreeNode::CMISFilterTreeNodeType>(-1);
        EXPECT_EQ(get_type_from_clipboard_format(c.format, type), c.found) << (c.format ? c.format : "null");
        EXPECT_EQ(static_cast<int>(type), c.type) << (c.format ? c.format : "null");
    }
}

}  // namespace
