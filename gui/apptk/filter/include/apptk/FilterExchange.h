// The byte form of a filter subtree, as the filter editor puts it on the clipboard and
// hands it to a drag: in pre-order, each node's type, an item's text, then its number of
// children (BitStream's big-endian ints), then the children.
//
//   BitStream out;  filter_pack(out, node);
//   BitStream in(bytes, n);
//   if (CMISFilterTreeNode* got = filter_unpack(in, parent)) ...   // last child of parent
//
// The bytes may come from any client, so filter_unpack checks every read, refuses a tree
// deeper than kFilterMaxDepth and a child count larger than the bytes left could hold,
// and on any failure deletes what it had read: the parent is left as it was.
// GUI thread only.
#pragma once

#include "apptk/BitStream.h"
#include "apptk/CMISFilterTree.h"

inline constexpr int kFilterMaxDepth = 256;

// Appends the node's subtree; nothing for null. 0 when the stream cannot grow.
int filter_pack(BitStream& out, const CMISFilterTreeNode* node);

// Reads one subtree and links it as the parent's last child; null (and the parent
// unchanged) for a null parent or a stream that is not one whole subtree. An unknown node
// type prints "unknown type" on standard output.
CMISFilterTreeNode* filter_unpack(BitStream& in, CMISFilterTreeNode* parent);

// The clipboard format names: "CMISFILTER_ITEM" 1, "CMISFILTER_AND" 2, "CMISFILTER_OR" 4,
// "CMISFILTER_NOT" 8. 1 with the type for a known name, else 0.
int get_type_from_clipboard_format(const char* format, CMISFilterTreeNode::CMISFilterTreeNodeType& type);
