// A filter subtree on the Motif clipboard, labelled "CMISFILTER", in its byte form under
// the clipboard format of its root node ("CMISFILTER_ITEM", "CMISFILTER_AND", ...).
//
//   std::string why;
//   if (!filter_copy_to_clipboard(outliner, node, why)) show_error_dialog(why);
//
// Another client may hold the clipboard locked: each step (start, copy, end) is tried at
// most kClipboardTries times, kClipboardRetryMs apart, then the copy is given up with a
// reason. GUI thread only; the waits block it.
#pragma once

#include <X11/Intrinsic.h>

#include <string>

#include "apptk/CMISFilterTree.h"

inline constexpr int kClipboardTries = 10;
inline constexpr int kClipboardRetryMs = 50;

// 1 when the subtree is on the clipboard; 0 with the reason otherwise.
int filter_copy_to_clipboard(Widget w, const CMISFilterTreeNode* node, std::string& why);
