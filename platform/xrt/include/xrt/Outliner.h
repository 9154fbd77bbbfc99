// Our stand-in for the XRT gear outliner: a Motif manager that lays out and draws an
// outline of its own, one row per shown node, whose nodes are Xt objects of class
// xmXrtNodeFolderObjectClass. A node object's Xt parent is the outliner (a root node) or
// its parent node object, so the Xt parent chain follows the tree; each node is shown by a
// gadget of the outliner's (a rectangle object with the row's place, XmNforeground and
// XmNbackground for its label's colours, and the node object as XmNuserData), which
// XmObjectAtPoint finds. A folder opens and closes by a first-button click on its box;
// a click on a label selects the node. Layout is deferred until drawing, a press or a
// gadget's place asks for it, so building an outline of n nodes takes time in proportion
// to n, and destroying it too (the gadgets of a big destroyed subtree are kept for later
// nodes). The outliner takes the size its parent gives it (asking for at most 32 rows) and
// scrolls by rows: a vertical scroll bar of its own, the wheel, and the keys. Only the
// rows in its window are drawn; a gadget's y is its row's distance from the top row
// (beyond the window it may be negative, or parked at the largest Position). Rows wider
// than its window scroll sideways by a horizontal scroll bar along its foot, shown only
// then; a gadget's x is where its label shows as the rows are scrolled (negative when it
// starts left of the window).
// Keyboard: the outliner is a tab group of its own (Tab and Shift+Tab leave it); the arrows,
// Page_Up/Page_Down and Home/End (Ctrl too) move the location cursor (drawn dashed while
// it has the focus) and select the node they reach, as a click does; Left closes the
// cursor's folder or goes to its parent, Right opens it, Return opens or closes it, space
// selects it. A press of the first button gives it the focus.
//
//   Widget ol = XtVaCreateManagedWidget("cf_nav_ol", xmXrtOutlinerWidgetClass, sw, nullptr);
//   Widget root = XtVaCreateWidget("folder", xmXrtNodeFolderObjectClass, ol,
//       XmNxrtGearLabel, XrtGearStringCreateCharString("AND"), XmNuserData, node, nullptr);
//   XtVaCreateWidget("folder", xmXrtNodeFolderObjectClass, root, ...);   // a child
//
// A label string belongs to the node it is set on (the caller never frees it). Destroying
// a node object destroys the objects below it and its gadget. The selected-node list
// (xrtGearSelectedNodeList) is the outliner's own, live: a node set unselected leaves it.
// With xrtGearAutoSort True (default False) siblings stand in the byte order of their
// labels: a node takes its place when it is made and again when its label changes, after
// the siblings of an equal label (the nodes made since the last layout are sorted together
// when the outline is next laid out, so making n nodes costs n log n); with it False they
// stand in the order they were made.
// Callback data put the reason first and the node object fourth: selection reasons 248
// (a click, which also makes the node the only selected one) and 252 (a second click on
// it within the display's multi-click time); folder-state reason 219 comes before a folder
// opens or closes, 221 after it. GUI thread only.
#pragma once

#include <Xm/Xm.h>

extern WidgetClass xmXrtOutlinerWidgetClass;
extern WidgetClass xmXrtNodeFolderObjectClass;

#define XmNxrtGearLabel "xrtGearLabel"
#define XmNxrtGearSelected "xrtGearSelected"
#define XmNxrtGearAutoSort "xrtGearAutoSort"
#define XmNxrtGearSelectedNodeList "xrtGearSelectedNodeList"
#define XmNxrtGearSelectionCallback "xrtGearSelectionCallback"
#define XmNxrtGearFolderStateCallback "xrtGearFolderStateCallback"

enum {
    XRTGEAR_REASON_STATE_CHANGE_BEGIN = 219,
    XRTGEAR_REASON_STATE_CHANGE_END = 221,
    XRTGEAR_REASON_SELECT = 248,
    XRTGEAR_REASON_DOUBLE_CLICK = 252,
};

struct XrtGearCallbackStruct {
    int reason;
    XEvent* event;
    Boolean doit;
    Widget node;
    unsigned char state;  // folder state after the change: XmEXPANDED or XmCOLLAPSED
};

struct XrtGearStringRec;
typedef XrtGearStringRec* XrtGearString;
struct XrtGearListRec;
typedef XrtGearListRec* XrtGearList;

XrtGearString XrtGearStringCreateCharString(const char* text);
// The text of a node's label ("" for none); owned by the node.
const char* XrtGearNodeLabelText(Widget node);
int XrtGearListGetItemCount(XrtGearList list);
// The list's item at index: the node object, or null out of range.
Widget XrtGearListGetItem(XrtGearList list, int index);
// The gadget that shows a node (for tests that click it); its place is in the outliner's
// window.
Widget XrtGearNodeGadget(Widget node);
