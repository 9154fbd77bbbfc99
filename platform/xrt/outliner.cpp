// The outliner (an XmManager subclass that lays out and draws its outline itself) and its
// node objects. Every node object is shown by a small rectangle object of the outliner's,
// its gadget: the outliner places the gadgets of the rows it shows, draws them, and finds
// the row under the pointer. Layout is one pass over the shown nodes, done when something
// next needs it (drawing, a press, a gadget's geometry asked for), so building an outline
// costs time in proportion to its nodes.
//
// The outliner scrolls by rows: a vertical scroll bar of its own counts rows, and only the
// rows from the top row down are drawn, each at its distance from the top row, so window
// coordinates stay small whatever the outline's length. Rows wider than its window scroll
// sideways, by pixels, with a horizontal scroll bar along its foot, shown only then. It takes the keyboard focus as a
// tab group of its own and moves a location cursor (the selected node) with the keys.
#include "xrt/Outliner.h"

#include <X11/IntrinsicP.h>
#include <X11/ObjectP.h>
#include <X11/RectObjP.h>
#include <X11/StringDefs.h>
#include <X11/keysym.h>
#include <Xm/BaseClassP.h>
#include <Xm/ManagerP.h>
#include <Xm/ScrollBar.h>
#include <Xm/XmP.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "key_move.h"

struct XrtGearStringRec {
    std::string text;
};
struct XrtGearListRec {
    std::vector<Widget> items;
};

namespace {

// Geometry of a row, in pixels: a level's indent, the folder box and the gaps around a label.
constexpr int kIndent = 16;
constexpr int kBox = 9;
constexpr int kLabelGap = 4;
constexpr int kMargin = 2;
// Gadgets of rows further from the top row than a Position can say are parked at its
// largest (or smallest) value.
constexpr int kFarthest = SHRT_MAX;
constexpr int kNearest = SHRT_MIN;
// The scroll bar's width and the most rows the outliner asks room for (it scrolls through
// the rest; a wheel step moves three rows, as its translations say).
constexpr Dimension kScrollBarWidth = 15;
constexpr int kPreferredRows = 32;

struct OutlinerState {
    std::vector<Widget> roots;  // the node objects directly under the outliner
    size_t roots_sorted = 0;    // with auto-sort: the roots in order, from the first (see put_in_order)
    XrtGearListRec selected;
    std::vector<Widget> rows;  // the shown nodes, top to bottom, as of the last layout
    bool stale = true;         // the rows and the gadgets' places need a layout
    bool redraw_asked = false;
    GC gc = nullptr;
    XmRenderTable render_table = nullptr;
    Dimension row_height = 0;
    Dimension content_width = 0;
    Time last_press = 0;
    Widget last_pressed = nullptr;
    Widget scroll_bar = nullptr;
    Widget sideways_bar = nullptr;  // the horizontal one
    bool sideways_shown = false;    // mapped: the rows are wider than the room for them
    long top = 0;               // the row drawn first, at the top of the window
    int left = 0;               // pixels of the rows scrolled out of the window to the left
    Widget cursor = nullptr;    // the node the keys move from: the one selected last
    bool focused = false;
    bool scroll_bar_busy = false;  // the scroll bar is being set, not moved by the user
    // Gadgets of destroyed nodes kept for the next nodes, and how many big subtrees are
    // being destroyed (their gadgets are kept rather than destroyed one by one).
    std::vector<Widget> spare_gadgets;
    int keeping_gadgets = 0;
};

struct OutlinerPart {
    XtCallbackList selection_callback;
    XtCallbackList folder_state_callback;
    Boolean auto_sort;
    XmRenderTable render_table;
    OutlinerState* state;
};

struct OutlinerRec {
    CorePart core;
    CompositePart composite;
    ConstraintPart constraint;
    XmManagerPart manager;
    OutlinerPart outliner;
};

struct NodePart {
    XrtGearString label;
    XtPointer user_data;
    Boolean selected;
    Widget gadget;
    Widget outliner;
    std::vector<Widget>* children;
    size_t children_sorted;  // with auto-sort: the children in order, from the first (see put_in_order)
    XmString shown;  // the label as drawn
    Dimension label_width;
    Boolean expanded;
    int depth;
    long row;  // its row as of the last layout, -1 in a closed folder
    Boolean keeps_gadgets;  // its destruction keeps the gadgets of its subtree
};

// A root node's Xt parent is the outliner, a constraint widget whose children get
// geometry fields: the room of a rectangle's part keeps such writes off the node's own.
struct NodeRec {
    ObjectPart object;
    RectObjPart geometry_room;
    NodePart node;
};

struct GadgetPart {
    Pixel foreground;
    Pixel background;
    XtPointer user_data;  // the node object shown
    Cardinal slot;        // its place among the outliner's children, for a removal in one step
};

struct GadgetRec {
    ObjectPart object;
    RectObjPart rectangle;
    GadgetPart gadget;
};

OutlinerRec* outliner_of(Widget w) {
    return reinterpret_cast<OutlinerRec*>(w);
}
OutlinerState& state_of(Widget ol) {
    return *outliner_of(ol)->outliner.state;
}
NodeRec* node_of(Widget w) {
    return reinterpret_cast<NodeRec*>(w);
}
GadgetRec* gadget_of(Widget w) {
    return reinterpret_cast<GadgetRec*>(w);
}
bool is_node(Widget w) {
    return w && XtIsSubclass(w, xmXrtNodeFolderObjectClass);
}
bool is_outliner(Widget w) {
    return w && XtIsSubclass(w, xmXrtOutlinerWidgetClass);
}

// A row's distance from the top row, in pixels, as a Position.
Position row_y(const OutlinerState& s, long row) {
    return static_cast<Position>(std::clamp<long>((row - s.top) * s.row_height, kNearest, kFarthest));
}

// Room above the horizontal scroll bar, when it is shown.
int rows_height(Widget ol) {
    const int bar = state_of(ol).sideways_shown ? kScrollBarWidth : 0;
    return std::max(1, static_cast<int>(ol->core.height) - bar);
}

// Whole rows the window shows (at least one).
long visible_rows(Widget ol) {
    const OutlinerState& s = state_of(ol);
    return s.row_height ? std::max<long>(1, rows_height(ol) / s.row_height) : 1;
}

// Room left of the scroll bar.
int content_width(Widget ol) {
    return std::max(1, static_cast<int>(ol->core.width) - kScrollBarWidth);
}

// Where a node's label starts in the outline, and in the window as it is scrolled sideways.
int label_x(int depth) {
    return kMargin + depth * kIndent + kBox + kLabelGap;
}
Position gadget_x(const OutlinerState& s, int depth) {
    return static_cast<Position>(std::clamp<long>(static_cast<long>(label_x(depth)) - s.left, kNearest, kFarthest));
}

void fit_scroll_bar(Widget ol);
void put_in_order(Widget ol, std::vector<Widget>& siblings, size_t& sorted);

// Places the shown nodes' gadgets row under row and notes the rows; the gadgets of nodes
// in closed folders get no room. One pass over the nodes.
void layout(Widget ol) {
    OutlinerState& s = state_of(ol);
    if (!s.stale) return;
    s.stale = false;
    s.rows.clear();
    s.content_width = 0;
    struct Next {
        Widget node;
        int depth;
        bool shown;
    };
    std::vector<Next> todo;  // the next node in outline order at the back
    put_in_order(ol, s.roots, s.roots_sorted);
    for (auto r = s.roots.rbegin(); r != s.roots.rend(); ++r) todo.push_back({*r, 0, true});
    while (!todo.empty()) {
        const Next next = todo.back();
        todo.pop_back();
        NodeRec* n = node_of(next.node);
        n->node.depth = next.depth;
        Widget g = n->node.gadget;
        if (!next.shown) {
            n->node.row = -1;
            if (g) gadget_of(g)->rectangle.width = gadget_of(g)->rectangle.height = 0;
        } else {
            n->node.row = static_cast<long>(s.rows.size());
            s.rows.push_back(next.node);
            if (g) {
                RectObjPart& r = gadget_of(g)->rectangle;
                r.x = gadget_x(s, next.depth);
                r.y = row_y(s, n->node.row);
                r.width = static_cast<Dimension>(n->node.label_width + 2 * kMargin);
                r.height = s.row_height;
                const long right = static_cast<long>(label_x(next.depth)) + r.width;
                s.content_width = static_cast<Dimension>(std::min<long>(USHRT_MAX, std::max<long>(s.content_width, right)));
            }
        }
        const bool children_shown = next.shown && n->node.expanded;
        put_in_order(ol, *n->node.children, n->node.children_sorted);
        for (auto c = n->node.children->rbegin(); c != n->node.children->rend(); ++c)
            todo.push_back({*c, next.depth + 1, children_shown});
    }
    fit_scroll_bar(ol);
}

// Asks once for the outliner to be drawn again (the Expose that follows draws it).
void ask_redraw(Widget ol) {
    OutlinerState& s = state_of(ol);
    if (!XtIsRealized(ol) || s.redraw_asked || ol->core.being_destroyed) return;
    s.redraw_asked = true;
    XClearArea(XtDisplay(ol), XtWindow(ol), 0, 0, 0, 0, True);
}

void outline_changed(Widget ol) {
    state_of(ol).stale = true;
    ask_redraw(ol);
}

void draw_row(Widget ol, Widget node, long row) {
    OutlinerState& s = state_of(ol);
    NodeRec* n = node_of(node);
    Display* d = XtDisplay(ol);
    const Window win = XtWindow(ol);
    const int y = static_cast<int>(row - s.top) * s.row_height;
    const int box_x = kMargin + n->node.depth * kIndent - s.left;
    XSetForeground(d, s.gc, outliner_of(ol)->manager.foreground);
    if (!n->node.children->empty()) {
        const int by = y + (s.row_height - kBox) / 2;
        XDrawRectangle(d, win, s.gc, box_x, by, kBox - 1, kBox - 1);
        XDrawLine(d, win, s.gc, box_x + 2, by + kBox / 2, box_x + kBox - 3, by + kBox / 2);
        if (!n->node.expanded) XDrawLine(d, win, s.gc, box_x + kBox / 2, by + 2, box_x + kBox / 2, by + kBox - 3);
    }
    Widget g = n->node.gadget;
    if (!g) return;
    const GadgetPart& gp = gadget_of(g)->gadget;
    RectObjPart& r = gadget_of(g)->rectangle;
    r.x = gadget_x(s, n->node.depth);
    XSetForeground(d, s.gc, gp.background);
    XFillRectangle(d, win, s.gc, r.x, y, r.width, s.row_height);
    XSetForeground(d, s.gc, gp.foreground);
    if (n->node.selected) XDrawRectangle(d, win, s.gc, r.x, y, r.width - 1, s.row_height - 1);
    if (n->node.shown)
        XmStringDraw(d, win, s.render_table, n->node.shown, s.gc, static_cast<Position>(r.x + kMargin),
                     static_cast<Position>(y + kMargin), n->node.label_width, XmALIGNMENT_BEGINNING,
                     XmSTRING_DIRECTION_L_TO_R, nullptr);
    // The location cursor: a dashed frame round the row while the outliner has the focus.
    if (s.focused && node == s.cursor) {
        XSetForeground(d, s.gc, outliner_of(ol)->manager.foreground);
        XSetLineAttributes(d, s.gc, 1, LineOnOffDash, CapButt, JoinMiter);
        const int from = std::max(0, box_x - 1);
        XDrawRectangle(d, win, s.gc, from, y, static_cast<unsigned>(std::max(1, content_width(ol) - from - 1)),
                       s.row_height - 1);
        XSetLineAttributes(d, s.gc, 0, LineSolid, CapButt, JoinMiter);
    }
}

// Draws the rows that the exposed area crosses.
void outliner_expose(Widget ol, XEvent* event, Region) {
    OutlinerState& s = state_of(ol);
    s.redraw_asked = false;
    layout(ol);
    if (s.row_height == 0) return;
    int top = 0, bottom = rows_height(ol);
    if (event && event->type == Expose) {
        top = event->xexpose.y;
        bottom = event->xexpose.y + event->xexpose.height;
    }
    const long first = s.top + std::max(0, top) / s.row_height;
    const long last = std::min(static_cast<long>(s.rows.size()), s.top + bottom / s.row_height + 1);
    for (long i = first; i < last; ++i) draw_row(ol, s.rows[static_cast<size_t>(i)], i);
}

void call(Widget outliner, XtCallbackList list, int reason, XEvent* event, Widget node, unsigned char state) {
    XrtGearCallbackStruct cb{reason, event, True, node, state};
    XtCallCallbackList(outliner, list, &cb);
}

Widget row_at(Widget ol, int y) {
    OutlinerState& s = state_of(ol);
    layout(ol);
    if (y < 0 || s.row_height == 0) return nullptr;
    const size_t row = static_cast<size_t>(s.top + y / s.row_height);
    return row < s.rows.size() ? s.rows[row] : nullptr;
}

void set_selected(Widget node, bool on);

// The largest top row: the last row at the bottom of the window.
long last_top(Widget ol) {
    const OutlinerState& s = state_of(ol);
    return std::max<long>(0, static_cast<long>(s.rows.size()) - visible_rows(ol));
}

void place_scroll_bar(Widget w);

// The horizontal scroll bar: shown when the widest row is wider than the room, set to the
// rows' width, the room and the pixels scrolled (which it first brings within range).
void fit_sideways_bar(Widget ol) {
    OutlinerState& s = state_of(ol);
    const int room = content_width(ol);
    const int wide = s.content_width + kMargin;
    s.left = std::clamp(s.left, 0, std::max(0, wide - room));
    if (!s.sideways_bar || ol->core.being_destroyed) return;
    const bool shown = wide > room;
    if (shown != s.sideways_shown) {
        s.sideways_shown = shown;
        XtSetMappedWhenManaged(s.sideways_bar, shown);
        place_scroll_bar(ol);
        ask_redraw(ol);
    }
    if (!shown) return;
    s.scroll_bar_busy = true;
    XtVaSetValues(s.sideways_bar, XmNminimum, 0, XmNmaximum, wide, XmNsliderSize, room, XmNvalue, s.left,
                  XmNpageIncrement, std::max(1, room - kIndent), XmNincrement, kIndent, nullptr);
    s.scroll_bar_busy = false;
}

// Sets the scroll bars to the rows, the window and the top row (which it first brings
// within range).
void fit_scroll_bar(Widget ol) {
    OutlinerState& s = state_of(ol);
    fit_sideways_bar(ol);
    s.top = std::clamp<long>(s.top, 0, last_top(ol));
    if (!s.scroll_bar || ol->core.being_destroyed) return;
    const long rows = static_cast<long>(s.rows.size());
    const int seen = static_cast<int>(std::min<long>(std::max<long>(1, rows), visible_rows(ol)));
    s.scroll_bar_busy = true;
    XtVaSetValues(s.scroll_bar, XmNminimum, 0, XmNmaximum, static_cast<int>(std::max<long>(1, rows)), XmNsliderSize,
                  seen, XmNvalue, static_cast<int>(s.top), XmNpageIncrement, std::max(1, seen - 1), XmNincrement, 1,
                  nullptr);
    s.scroll_bar_busy = false;
}

// Makes `row` the top row (within range) and draws the window again.
void scroll_to(Widget ol, long row) {
    OutlinerState& s = state_of(ol);
    layout(ol);
    const long top = std::clamp<long>(row, 0, last_top(ol));
    if (top == s.top) return;
    s.top = top;
    fit_scroll_bar(ol);
    ask_redraw(ol);
}

// Scrolls as little as brings a row into the window.
void show_row(Widget ol, long row) {
    const OutlinerState& s = state_of(ol);
    if (row < 0) return;
    if (row < s.top)
        scroll_to(ol, row);
    else if (row >= s.top + visible_rows(ol))
        scroll_to(ol, row - visible_rows(ol) + 1);
}

void scroll_bar_moved(Widget, XtPointer client, XtPointer call) {
    Widget ol = static_cast<Widget>(client);
    if (state_of(ol).scroll_bar_busy) return;
    scroll_to(ol, static_cast<XmScrollBarCallbackStruct*>(call)->value);
}

// The horizontal bar moved: the rows move sideways by as many pixels.
void sideways_bar_moved(Widget, XtPointer client, XtPointer call) {
    Widget ol = static_cast<Widget>(client);
    OutlinerState& s = state_of(ol);
    if (s.scroll_bar_busy) return;
    const int left = static_cast<XmScrollBarCallbackStruct*>(call)->value;
    if (left == s.left) return;
    s.left = left;
    ask_redraw(ol);
}

// Opens or closes a folder, between the folder-state callbacks.
void toggle_folder(Widget ol, Widget node, XEvent* event) {
    NodeRec* n = node_of(node);
    if (n->node.children->empty()) return;
    auto list = outliner_of(ol)->outliner.folder_state_callback;
    const unsigned char next = n->node.expanded ? XmCOLLAPSED : XmEXPANDED;
    call(ol, list, XRTGEAR_REASON_STATE_CHANGE_BEGIN, event, node, next);
    n->node.expanded = next == XmEXPANDED;
    outline_changed(ol);
    call(ol, list, XRTGEAR_REASON_STATE_CHANGE_END, event, node, next);
}

// Makes the node the only selected one and tells the selection callbacks.
void select_node(Widget ol, Widget node, XEvent* event, int reason) {
    OutlinerState& s = state_of(ol);
    while (!s.selected.items.empty() && s.selected.items.front() != node) set_selected(s.selected.items.front(), false);
    if (!node_of(node)->node.selected) set_selected(node, true);
    s.cursor = node;
    call(ol, outliner_of(ol)->outliner.selection_callback, reason, event, node, 0);
}

// A first-button press: on a folder's box it opens or closes the folder, on a label it
// selects the node (a second press soon after on the same node is a double click).
void press_action(Widget ol, XEvent* event, String*, Cardinal*) {
    if (!event || event->type != ButtonPress) return;
    Widget node = row_at(ol, event->xbutton.y);
    if (!node) return;
    NodeRec* n = node_of(node);
    const int box_x = kMargin + n->node.depth * kIndent;
    const int x = event->xbutton.x + state_of(ol).left;  // in the outline
    // A click gives the outliner the keyboard focus, as it does a Motif list.
    XmProcessTraversal(ol, XmTRAVERSE_CURRENT);
    if (!n->node.children->empty() && x >= box_x && x < box_x + kBox + kLabelGap / 2) {
        toggle_folder(ol, node, event);
        return;
    }
    Widget g = n->node.gadget;
    if (!g || x < label_x(n->node.depth) || x >= label_x(n->node.depth) + gadget_of(g)->rectangle.width) return;
    OutlinerState& s = state_of(ol);
    const Time t = event->xbutton.time;
    const bool double_click =
        s.last_pressed == node && t - s.last_press <= static_cast<Time>(XtGetMultiClickTime(XtDisplay(ol)));
    s.last_pressed = double_click ? nullptr : node;
    s.last_press = t;
    select_node(ol, node, event, double_click ? XRTGEAR_REASON_DOUBLE_CLICK : XRTGEAR_REASON_SELECT);
}

// The wheel: scrolls by the rows of the argument (negative: up).
void scroll_action(Widget ol, XEvent*, String* params, Cardinal* count) {
    const long rows = std::strtol(xrt_keys::action_argument(params, count).c_str(), nullptr, 10);
    scroll_to(ol, state_of(ol).top + rows);
}

// The row the keys move from: the cursor's, or the row of its nearest open ancestor
// when it lies in a closed folder; -1 when there is none.
long cursor_row(Widget ol) {
    OutlinerState& s = state_of(ol);
    layout(ol);
    for (Widget c = s.cursor; is_node(c); c = XtParent(c))
        if (node_of(c)->node.row >= 0) return node_of(c)->node.row;
    return -1;
}

// Moves the location cursor (Up, Down, PageUp, PageDown, First, Last) and selects the
// node it lands on, as a click on it would, scrolling it into the window.
void move_action(Widget ol, XEvent* event, String* params, Cardinal* count) {
    OutlinerState& s = state_of(ol);
    layout(ol);
    const long rows = static_cast<long>(s.rows.size());
    if (rows == 0) return;
    const std::string to = xrt_keys::action_argument(params, count);
    const long at = cursor_row(ol);
    const long page = std::max<long>(1, visible_rows(ol) - 1);
    const long next = xrt_keys::key_move(to, at, rows, page, 0);
    show_row(ol, next);
    Widget node = s.rows[static_cast<size_t>(next)];
    if (node != s.cursor || !node_of(node)->node.selected) select_node(ol, node, event, XRTGEAR_REASON_SELECT);
    ask_redraw(ol);
}

// Right opens the cursor's folder; Left closes it, or moves to its parent when it is
// closed or no folder; Toggle (Return) opens or closes it; Select (space) selects it.
void folder_action(Widget ol, XEvent* event, String* params, Cardinal* count) {
    OutlinerState& s = state_of(ol);
    const long at = cursor_row(ol);
    if (at < 0) {
        String first = const_cast<char*>("First");
        Cardinal one = 1;
        move_action(ol, event, &first, &one);
        return;
    }
    Widget node = s.rows[static_cast<size_t>(at)];
    NodeRec* n = node_of(node);
    const std::string what = xrt_keys::action_argument(params, count);
    const bool folder = !n->node.children->empty();
    if (what == "Select" || node != s.cursor || !n->node.selected) select_node(ol, node, event, XRTGEAR_REASON_SELECT);
    if (what == "Toggle" || (what == "Open" && folder && !n->node.expanded) ||
        (what == "Close" && folder && n->node.expanded)) {
        toggle_folder(ol, node, event);
    } else if (what == "Close" && is_node(XtParent(node))) {
        layout(ol);
        show_row(ol, node_of(XtParent(node))->node.row);
        select_node(ol, XtParent(node), event, XRTGEAR_REASON_SELECT);
    }
    layout(ol);
    show_row(ol, cursor_row(ol));
    ask_redraw(ol);
}

void focus_action(Widget ol, XEvent* event, String*, Cardinal*) {
    if (!event || (event->type != FocusIn && event->type != FocusOut)) return;
    state_of(ol).focused = event->type == FocusIn;
    ask_redraw(ol);
}

// What a translation binds to take a key or button away from the outliner.
void no_action(Widget, XEvent*, String*, Cardinal*) {}

XtActionsRec outliner_actions[] = {
    {const_cast<char*>("XrtGearPress"), press_action},   {const_cast<char*>("XrtGearScroll"), scroll_action},
    {const_cast<char*>("XrtGearMove"), move_action},     {const_cast<char*>("XrtGearFolder"), folder_action},
    {const_cast<char*>("XrtGearFocus"), focus_action},   {const_cast<char*>("NoAction"), no_action}};
// The wheel scrolls; Tab leaves for the next tab group as it does from Motif's own widgets.
char outliner_translations[] =
    "<Btn1Down>: XrtGearPress()\n"
    "<Btn4Down>: XrtGearScroll(-3)\n"
    "<Btn5Down>: XrtGearScroll(3)\n"
    "<FocusIn>: XrtGearFocus()\n"
    "<FocusOut>: XrtGearFocus()\n"
    "Shift ~Meta ~Alt <Key>Tab: ManagerGadgetPrevTabGroup()\n"
    "~Meta ~Alt <Key>Tab: ManagerGadgetNextTabGroup()\n"
    "<Key>osfHelp: ManagerGadgetHelp()\n"
    "Ctrl <Key>osfBeginLine: XrtGearMove(First)\n"
    "Ctrl <Key>osfEndLine: XrtGearMove(Last)\n"
    "<Key>osfBeginLine: XrtGearMove(First)\n"
    "<Key>osfEndLine: XrtGearMove(Last)\n"
    "<Key>osfUp: XrtGearMove(Up)\n"
    "<Key>osfDown: XrtGearMove(Down)\n"
    "<Key>osfPageUp: XrtGearMove(PageUp)\n"
    "<Key>osfPageDown: XrtGearMove(PageDown)\n"
    "<Key>osfLeft: XrtGearFolder(Close)\n"
    "<Key>osfRight: XrtGearFolder(Open)\n"
    "<Key>osfSelect: XrtGearFolder(Select)\n"
    "~Ctrl <Key>space: XrtGearFolder(Select)\n"
    "<Key>Return: XrtGearFolder(Toggle)\n"
    "<Key>osfActivate: XrtGearFolder(Toggle)";

// The outliner takes the focus itself: its children (gadgets that are rectangles of its
// own, a scroll bar kept out of traversal) take none.
XmNavigability outliner_navigable(Widget w) {
    const XmManagerPart& m = outliner_of(w)->manager;
    if (!XtIsSensitive(w) || !m.traversal_on) return XmNOT_NAVIGABLE;
    return m.navigation_type == XmNONE ? XmCONTROL_NAVIGABLE : XmTAB_NAVIGABLE;
}

void outliner_initialize(Widget, Widget w, ArgList, Cardinal*) {
    OutlinerPart& o = outliner_of(w)->outliner;
    o.state = new OutlinerState;
    XmRenderTable rt = o.render_table ? o.render_table : XmeGetDefaultRenderTable(w, XmLABEL_FONTLIST);
    o.render_table = XmRenderTableCopy(rt, nullptr, 0);
    o.state->render_table = o.render_table;
    XmString probe = XmStringCreateLocalized(const_cast<char*>("Ag"));
    o.state->row_height =
        static_cast<Dimension>(std::max<int>(XmStringHeight(o.render_table, probe), kBox) + 2 * kMargin);
    XmStringFree(probe);
    if (w->core.width == 0) w->core.width = 200;
    if (w->core.height == 0) w->core.height = 100;
    // Out of the tab order: the keys that would move it move the outliner's rows.
    OutlinerState& s = *o.state;
    s.scroll_bar = XtVaCreateManagedWidget("vertical", xmScrollBarWidgetClass, w, XmNorientation, XmVERTICAL,
                                           XmNtraversalOn, False, XmNwidth, kScrollBarWidth, XmNminimum, 0,
                                           XmNmaximum, 1, XmNsliderSize, 1, nullptr);
    XtAddCallback(s.scroll_bar, XmNvalueChangedCallback, scroll_bar_moved, w);
    XtAddCallback(s.scroll_bar, XmNdragCallback, scroll_bar_moved, w);
    s.sideways_bar = XtVaCreateManagedWidget("horizontal", xmScrollBarWidgetClass, w, XmNorientation, XmHORIZONTAL,
                                             XmNtraversalOn, False, XmNheight, kScrollBarWidth, XmNmappedWhenManaged,
                                             False, XmNminimum, 0, XmNmaximum, 1, XmNsliderSize, 1, nullptr);
    XtAddCallback(s.sideways_bar, XmNvalueChangedCallback, sideways_bar_moved, w);
    XtAddCallback(s.sideways_bar, XmNdragCallback, sideways_bar_moved, w);
}

// The vertical scroll bar stands along the right side, the rows' height; the horizontal
// one along the foot, the room's width.
void place_scroll_bar(Widget w) {
    OutlinerState& s = state_of(w);
    if (!s.scroll_bar) return;
    const int x = std::max(0, static_cast<int>(w->core.width) - kScrollBarWidth);
    XtConfigureWidget(s.scroll_bar, static_cast<Position>(x), 0, kScrollBarWidth,
                      static_cast<Dimension>(rows_height(w)), 0);
    if (s.sideways_bar)
        XtConfigureWidget(s.sideways_bar, 0,
                          static_cast<Position>(std::max(0, static_cast<int>(w->core.height) - kScrollBarWidth)),
                          static_cast<Dimension>(content_width(w)), kScrollBarWidth, 0);
}

void outliner_realize(Widget w, XtValueMask* mask, XSetWindowAttributes* attributes) {
    reinterpret_cast<WidgetClass>(xmManagerWidgetClass)->core_class.realize(w, mask, attributes);
    state_of(w).gc = XCreateGC(XtDisplay(w), XtWindow(w), 0, nullptr);
    place_scroll_bar(w);
}

void outliner_destroy(Widget w) {
    OutlinerState* s = outliner_of(w)->outliner.state;
    s->scroll_bar = s->sideways_bar = nullptr;
    // The gadgets go with the outliner's children; the node objects are destroyed here.
    std::vector<Widget> roots = s->roots;
    for (Widget r : roots) XtDestroyWidget(r);
    if (s->gc) XFreeGC(XtDisplay(w), s->gc);
    XmRenderTableFree(outliner_of(w)->outliner.render_table);
    delete s;
    outliner_of(w)->outliner.state = nullptr;
}

void outliner_get_values(Widget w, ArgList args, Cardinal* n) {
    for (Cardinal i = 0; i < *n; ++i)
        if (std::string(args[i].name) == XmNxrtGearSelectedNodeList)
            *reinterpret_cast<XrtGearList*>(args[i].value) = &state_of(w).selected;
}

XtGeometryResult outliner_query_geometry(Widget w, XtWidgetGeometry*, XtWidgetGeometry* preferred) {
    OutlinerState& s = state_of(w);
    layout(w);
    preferred->request_mode = CWWidth | CWHeight;
    preferred->width = static_cast<Dimension>(std::min<int>(USHRT_MAX, std::max<int>(s.content_width, 1) + kScrollBarWidth));
    const long rows = std::min<long>(static_cast<long>(s.rows.size()), kPreferredRows);
    preferred->height = static_cast<Dimension>(std::max<long>(rows * s.row_height, 1));
    return XtGeometryAlmost;
}

// The gadgets keep the places the layout gives them.
void outliner_change_managed(Widget w) {
    outline_changed(w);
}
XtGeometryResult outliner_geometry_manager(Widget, XtWidgetGeometry*, XtWidgetGeometry*) {
    return XtGeometryNo;
}
void outliner_resize(Widget w) {
    place_scroll_bar(w);
    if (!state_of(w).stale) fit_scroll_bar(w);
    ask_redraw(w);
}

// Node objects are not rectangles: the outliner keeps them itself, out of its children.
bool is_gadget(Widget w);

void outliner_insert_child(Widget child) {
    if (!XtIsRectObj(child)) return;
    reinterpret_cast<CompositeWidgetClass>(xmManagerWidgetClass)->composite_class.insert_child(child);
    CompositePart& c = outliner_of(XtParent(child))->composite;
    if (is_gadget(child) && c.num_children > 0 && c.children[c.num_children - 1] == child)
        gadget_of(child)->gadget.slot = c.num_children - 1;
}

// A gadget leaves the children in one step: the last child takes its place (the order of
// the children means nothing here; the rows have an order of their own). Xt's own removal
// moves every later child down, which made taking down a big outline quadratic.
void outliner_delete_child(Widget child) {
    if (!XtIsRectObj(child)) return;
    CompositePart& c = outliner_of(XtParent(child))->composite;
    if (is_gadget(child)) {
        const Cardinal at = gadget_of(child)->gadget.slot;
        if (at < c.num_children && c.children[at] == child) {
            Widget last = c.children[c.num_children - 1];
            c.children[at] = last;
            if (is_gadget(last)) gadget_of(last)->gadget.slot = at;
            --c.num_children;
            return;
        }
    }
    reinterpret_cast<CompositeWidgetClass>(xmManagerWidgetClass)->composite_class.delete_child(child);
    // The children after it moved down a place.
    for (Cardinal i = 0; i < c.num_children; ++i)
        if (is_gadget(c.children[i])) gadget_of(c.children[i])->gadget.slot = i;
}

Widget outliner_object_at_point(Widget w, Position x, Position y) {
    Widget node = row_at(w, y);
    Widget g = node ? node_of(node)->node.gadget : nullptr;
    if (!g) return nullptr;
    RectObjPart& r = gadget_of(g)->rectangle;
    r.x = gadget_x(state_of(w), node_of(node)->node.depth);
    return x >= r.x && x < r.x + r.width ? g : nullptr;
}

XtResource outliner_resources[] = {
    {const_cast<char*>(XmNxrtGearSelectionCallback), const_cast<char*>(XtCCallback), const_cast<char*>(XtRCallback),
     sizeof(XtCallbackList), XtOffsetOf(OutlinerRec, outliner.selection_callback), const_cast<char*>(XtRCallback),
     nullptr},
    {const_cast<char*>(XmNxrtGearFolderStateCallback), const_cast<char*>(XtCCallback), const_cast<char*>(XtRCallback),
     sizeof(XtCallbackList), XtOffsetOf(OutlinerRec, outliner.folder_state_callback), const_cast<char*>(XtRCallback),
     nullptr},
    {const_cast<char*>(XmNxrtGearAutoSort), const_cast<char*>("XrtGearAutoSort"), const_cast<char*>(XtRBoolean),
     sizeof(Boolean), XtOffsetOf(OutlinerRec, outliner.auto_sort), const_cast<char*>(XtRImmediate),
     reinterpret_cast<XtPointer>(False)},
    {const_cast<char*>(XmNrenderTable), const_cast<char*>(XmCRenderTable), const_cast<char*>(XmRRenderTable),
     sizeof(XmRenderTable), XtOffsetOf(OutlinerRec, outliner.render_table), const_cast<char*>(XtRImmediate), nullptr},
};

XmManagerClassExtRec outliner_manager_extension = {
    nullptr,
    NULLQUARK,
    XmManagerClassExtVersion,
    sizeof(XmManagerClassExtRec),
    XmInheritTraversalChildrenProc,
    outliner_object_at_point,
};

struct OutlinerClassRec {
    CoreClassPart core_class;
    CompositeClassPart composite_class;
    ConstraintClassPart constraint_class;
    XmManagerClassPart manager_class;
};

// Motif's record of the class's own: it says the outliner takes the focus itself.
XmBaseClassExtRec outliner_base_extension = {
    nullptr,
    NULLQUARK,  // XmQmotif, known once the class initializes
    XmBaseClassExtVersion,
    sizeof(XmBaseClassExtRec),
    XmInheritInitializePrehook,
    XmInheritSetValuesPrehook,
    XmInheritInitializePosthook,
    XmInheritSetValuesPosthook,
    XmInheritClass,
    XmInheritSecObjectCreate,
    XmInheritGetSecResData,
    {0},
    XmInheritGetValuesPrehook,
    XmInheritGetValuesPosthook,
    XmInheritClassPartInitPrehook,
    XmInheritClassPartInitPosthook,
    nullptr,
    nullptr,
    0,
    False,
    outliner_navigable,
    XmInheritFocusChange,
    nullptr,
};

void outliner_class_initialize() {
    outliner_base_extension.record_type = XmQmotif;
}

OutlinerClassRec outliner_class_rec = {
    {
        reinterpret_cast<WidgetClass>(&xmManagerClassRec),
        const_cast<char*>("XmXrtOutliner"),
        sizeof(OutlinerRec),
        outliner_class_initialize,
        nullptr,
        False,
        outliner_initialize,
        nullptr,
        outliner_realize,
        outliner_actions,
        XtNumber(outliner_actions),
        outliner_resources,
        XtNumber(outliner_resources),
        NULLQUARK,
        True,
        XtExposeCompressMaximal,
        True,
        False,
        outliner_destroy,
        outliner_resize,
        outliner_expose,
        nullptr,
        nullptr,
        XtInheritSetValuesAlmost,
        outliner_get_values,
        nullptr,
        XtVersion,
        nullptr,
        outliner_translations,
        outliner_query_geometry,
        nullptr,
        &outliner_base_extension,
    },
    {outliner_geometry_manager, outliner_change_managed, outliner_insert_child, outliner_delete_child, nullptr},
    {nullptr, 0, sizeof(XmManagerConstraintRec), nullptr, nullptr, nullptr, nullptr},
    // No traversal translations of XmManager's: they would take the arrows, space and
    // Return for moving among children; the outliner's own bind them.
    {nullptr, nullptr, 0, nullptr, 0, XmInheritParentProcess, &outliner_manager_extension},
};

// The gadget: a rectangle of the outliner's with the colours of its label.
void default_foreground(Widget w, int, XrmValue* value) {
    static Pixel p;
    p = outliner_of(XtParent(w))->manager.foreground;
    value->addr = reinterpret_cast<XPointer>(&p);
}

void default_background(Widget w, int, XrmValue* value) {
    static Pixel p;
    p = XtParent(w)->core.background_pixel;
    value->addr = reinterpret_cast<XPointer>(&p);
}

// Its place is asked for: the outliner lays out first, so the answer is current.
void gadget_get_values(Widget w, ArgList args, Cardinal* n) {
    Widget ol = XtParent(w);
    if (!is_outliner(ol) || ol->core.being_destroyed) return;
    layout(ol);
    // The row's distance from the top row as the outliner now scrolls.
    RectObjPart& r = gadget_of(w)->rectangle;
    Widget node = static_cast<Widget>(gadget_of(w)->gadget.user_data);
    if (is_node(node) && node_of(node)->node.row >= 0) {
        r.y = row_y(state_of(ol), node_of(node)->node.row);
        r.x = gadget_x(state_of(ol), node_of(node)->node.depth);
    }
    for (Cardinal i = 0; i < *n; ++i) {
        const std::string name = args[i].name;
        if (name == XtNx)
            *reinterpret_cast<Position*>(args[i].value) = r.x;
        else if (name == XtNy)
            *reinterpret_cast<Position*>(args[i].value) = r.y;
        else if (name == XtNwidth)
            *reinterpret_cast<Dimension*>(args[i].value) = r.width;
        else if (name == XtNheight)
            *reinterpret_cast<Dimension*>(args[i].value) = r.height;
    }
}

Boolean gadget_set_values(Widget old, Widget, Widget w, ArgList, Cardinal*) {
    const GadgetPart& o = gadget_of(old)->gadget;
    const GadgetPart& g = gadget_of(w)->gadget;
    if ((o.foreground != g.foreground || o.background != g.background) && is_outliner(XtParent(w)))
        ask_redraw(XtParent(w));
    return False;
}

XtResource gadget_resources[] = {
    {const_cast<char*>(XmNforeground), const_cast<char*>(XmCForeground), const_cast<char*>(XtRPixel), sizeof(Pixel),
     XtOffsetOf(GadgetRec, gadget.foreground), const_cast<char*>(XtRCallProc),
     reinterpret_cast<XtPointer>(default_foreground)},
    {const_cast<char*>(XmNbackground), const_cast<char*>(XmCBackground), const_cast<char*>(XtRPixel), sizeof(Pixel),
     XtOffsetOf(GadgetRec, gadget.background), const_cast<char*>(XtRCallProc),
     reinterpret_cast<XtPointer>(default_background)},
    {const_cast<char*>(XmNuserData), const_cast<char*>(XmCUserData), const_cast<char*>(XtRPointer), sizeof(XtPointer),
     XtOffsetOf(GadgetRec, gadget.user_data), const_cast<char*>(XtRImmediate), nullptr},
};

struct GadgetClassRec {
    RectObjClassPart rect_class;
};

GadgetClassRec gadget_class_rec = {{
    reinterpret_cast<WidgetClass>(&rectObjClassRec),
    const_cast<char*>("XmXrtNodeGadget"),
    sizeof(GadgetRec),
    nullptr,
    nullptr,
    False,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    gadget_resources,
    XtNumber(gadget_resources),
    NULLQUARK,
    False,
    False,
    False,
    False,
    nullptr,
    nullptr,
    nullptr,
    gadget_set_values,
    nullptr,
    XtInheritSetValuesAlmost,
    gadget_get_values,
    nullptr,
    XtVersion,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
}};

WidgetClass node_gadget_class = reinterpret_cast<WidgetClass>(&gadget_class_rec);

bool is_gadget(Widget w) {
    return w && XtClass(w) == node_gadget_class;
}

// A gadget is managed and unmanaged by its flag alone, not through Xt: Xt clears a
// rectangle's area of its parent's window, with exposures, as it manages or unmanages it,
// and a gadget not yet placed has no size, so its area is the whole window: a request and
// a redraw for each node made on a shown outliner (10^5 of each for a big filter), which
// kept a loaded machine busy long after. The outliner has nothing for its change-managed
// procedure to do that a change of the outline does not, and asks for one redraw per
// change itself (see ask_redraw).
void set_managed(Widget gadget, bool on) {
    gadget->core.managed = on;
}

void set_selected(Widget node, bool on) {
    NodeRec* n = node_of(node);
    const bool changed = n->node.selected != on;
    n->node.selected = on;
    OutlinerState& s = state_of(n->node.outliner);
    auto& items = s.selected.items;
    items.erase(std::remove(items.begin(), items.end(), node), items.end());
    if (on) {
        items.push_back(node);
        s.cursor = node;
    }
    if (changed) ask_redraw(n->node.outliner);
}

const std::string& label_text(Widget node) {
    static const std::string none;
    const XrtGearString l = node_of(node)->node.label;
    return l ? l->text : none;
}

void take_label(Widget node) {
    NodeRec* n = node_of(node);
    if (n->node.shown) XmStringFree(n->node.shown);
    n->node.shown = XmStringCreateLocalized(const_cast<char*>(label_text(node).c_str()));
    n->node.label_width = XmStringWidth(state_of(n->node.outliner).render_table, n->node.shown);
}

// The list a node stands in among its brothers and sisters (its parent node's children
// or the outliner's roots), and how many of them stand in order.
struct Siblings {
    std::vector<Widget>& nodes;
    size_t& sorted;
};
Siblings siblings_of(Widget node) {
    Widget parent = XtParent(node);
    if (is_node(parent)) return {*node_of(parent)->node.children, node_of(parent)->node.children_sorted};
    return {state_of(parent).roots, state_of(parent).roots_sorted};
}

// Takes a node out of its siblings.
void leave_siblings(Widget node) {
    Siblings sib = siblings_of(node);
    auto at = std::find(sib.nodes.rbegin(), sib.nodes.rend(), node);
    if (at == sib.nodes.rend()) return;
    const auto index = static_cast<size_t>(sib.nodes.rend() - at - 1);
    if (index < sib.sorted) --sib.sorted;
    sib.nodes.erase(sib.nodes.begin() + static_cast<std::ptrdiff_t>(index));
}

bool label_before(Widget a, Widget b) {
    return label_text(a) < label_text(b);
}

// With auto-sort on, siblings stand in the byte order of their labels, a node after the
// siblings of an equal label that were in place before it. A node made, or given a new
// label, goes to the back of its siblings, after the `sorted` ones in order; the next
// layout sorts the nodes that came since and merges them in (stably), so showing n nodes
// costs n log n, and however they come, never a move of all the siblings per node.
void put_in_order(Widget ol, std::vector<Widget>& siblings, size_t& sorted) {
    if (sorted >= siblings.size()) {
        sorted = siblings.size();
        return;
    }
    if (outliner_of(ol)->outliner.auto_sort) {
        const auto middle = siblings.begin() + static_cast<std::ptrdiff_t>(sorted);
        // Sorted by keys side by side rather than through the nodes: a comparison then
        // reads no node, only the two labels' text.
        struct Keyed {
            std::string_view label;
            Widget node;
        };
        std::vector<Keyed> came;
        came.reserve(static_cast<size_t>(siblings.end() - middle));
        for (auto it = middle; it != siblings.end(); ++it) came.push_back({label_text(*it), *it});
        std::stable_sort(came.begin(), came.end(), [](const Keyed& a, const Keyed& b) { return a.label < b.label; });
        std::transform(came.begin(), came.end(), middle, [](const Keyed& k) { return k.node; });
        if (middle != siblings.begin() && label_before(*middle, *(middle - 1)))
            std::inplace_merge(siblings.begin(), middle, siblings.end(), label_before);
    }
    sorted = siblings.size();
}

// A node whose label changed takes its place again: it goes to the back of its siblings,
// among the nodes the next layout puts in order.
void sort_into_place(Widget node) {
    NodeRec* n = node_of(node);
    if (!outliner_of(n->node.outliner)->outliner.auto_sort) return;
    leave_siblings(node);
    siblings_of(node).nodes.push_back(node);
}

// Subtrees of more nodes than this keep their gadgets for later nodes when destroyed: Xt
// queues each widget destroyed while a destroy is under way and moves the whole queue up
// as it takes each one off, so destroying n gadgets one by one costs n^2 steps.
constexpr size_t kGadgetsDestroyedAtOnce = 256;

size_t subtree_size(Widget node) {
    size_t count = 0;
    std::vector<Widget> todo{node};
    while (!todo.empty()) {
        Widget w = todo.back();
        todo.pop_back();
        ++count;
        for (Widget c : *node_of(w)->node.children) todo.push_back(c);
    }
    return count;
}

void node_initialize(Widget, Widget w, ArgList, Cardinal*) {
    NodeRec* n = node_of(w);
    Widget parent = XtParent(w);
    n->node.children = new std::vector<Widget>;
    n->node.children_sorted = 0;
    n->node.shown = nullptr;
    n->node.expanded = True;
    n->node.depth = 0;
    n->node.row = -1;
    n->node.keeps_gadgets = False;
    if (is_node(parent)) {
        n->node.outliner = node_of(parent)->node.outliner;
        node_of(parent)->node.children->push_back(w);
    } else if (is_outliner(parent)) {
        n->node.outliner = parent;
        state_of(parent).roots.push_back(w);
    } else {
        XtAppWarning(XtWidgetToApplicationContext(w), "folder object outside an outliner");
        n->node.outliner = nullptr;
        n->node.gadget = nullptr;
        return;
    }
    take_label(w);
    OutlinerState& s = state_of(n->node.outliner);
    if (!s.spare_gadgets.empty()) {
        n->node.gadget = s.spare_gadgets.back();
        s.spare_gadgets.pop_back();
        GadgetPart& g = gadget_of(n->node.gadget)->gadget;
        g.user_data = w;
        g.foreground = outliner_of(n->node.outliner)->manager.foreground;
        g.background = n->node.outliner->core.background_pixel;
    } else {
        n->node.gadget = XtVaCreateWidget("folder", node_gadget_class, n->node.outliner, XmNuserData, w, nullptr);
        set_managed(n->node.gadget, true);
    }
    n->node.keeps_gadgets = False;
    // Made last among its siblings: with auto-sort, the next layout puts it in its place.
    outline_changed(n->node.outliner);
    if (n->node.selected) {
        n->node.selected = False;
        set_selected(w, true);
    }
}

Boolean node_set_values(Widget old, Widget, Widget w, ArgList, Cardinal*) {
    NodeRec* o = node_of(old);
    NodeRec* n = node_of(w);
    if (o->node.label != n->node.label) delete o->node.label;
    if (!n->node.outliner) return False;
    if (o->node.label != n->node.label) {
        take_label(w);
        sort_into_place(w);
        outline_changed(n->node.outliner);
    }
    if (o->node.selected != n->node.selected) {
        n->node.selected = o->node.selected;
        set_selected(w, !o->node.selected);
    }
    return False;
}

// A node's destroy procedure destroys its children: Xt destroys them on the spot there
// (they descend from the node whose destroy procedures it is calling), where from a destroy
// callback it would queue them all and take each off the front of the queue, moving the
// rest up: n^2 steps for a folder of n items. A subtree bigger than
// kGadgetsDestroyedAtOnce, destroyed from its top, keeps its gadgets.
void node_destroy(Widget w) {
    NodeRec* n = node_of(w);
    Widget ol = n->node.outliner;
    Widget parent = XtParent(w);
    const bool top = !(is_node(parent) && parent->core.being_destroyed);
    if (top && ol && !ol->core.being_destroyed && outliner_of(ol)->outliner.state &&
        subtree_size(w) > kGadgetsDestroyedAtOnce) {
        n->node.keeps_gadgets = True;
        ++state_of(ol).keeping_gadgets;
    }
    std::vector<Widget> children;
    children.swap(*n->node.children);
    // In the order they lie in memory (much the order they were made), not the order of
    // their labels: a big folder sorted by labels would be freed all over the heap.
    std::sort(children.begin(), children.end(), std::less<Widget>());
    for (Widget c : children) XtDestroyWidget(c);
    if (ol) {
        OutlinerState* s = outliner_of(ol)->outliner.state;
        if (s) {
            auto& items = s->selected.items;
            items.erase(std::remove(items.begin(), items.end(), w), items.end());
            // Out of its siblings, unless they all go with their parent node.
            if (!is_node(parent) || !parent->core.being_destroyed) leave_siblings(w);
            // An outline that is gone entirely takes its scrolling with it: the next one
            // shows from its first row.
            if (s->roots.empty()) s->top = 0, s->left = 0;
            if (s->last_pressed == w) s->last_pressed = nullptr;
            if (s->cursor == w) s->cursor = nullptr;
        }
        if (!ol->core.being_destroyed && s) {
            if (Widget g = n->node.gadget) {
                if (s->keeping_gadgets > 0) {
                    // Kept for the next node: it carries none and takes no room.
                    gadget_of(g)->gadget.user_data = nullptr;
                    gadget_of(g)->rectangle.width = gadget_of(g)->rectangle.height = 0;
                    s->spare_gadgets.push_back(g);
                } else {
                    set_managed(g, false);
                    XtDestroyWidget(g);
                }
            }
            if (n->node.keeps_gadgets) --s->keeping_gadgets;
            outline_changed(ol);
        }
    }
    if (n->node.shown) XmStringFree(n->node.shown);
    delete n->node.children;
    delete n->node.label;
}

XtResource node_resources[] = {
    {const_cast<char*>(XmNxrtGearLabel), const_cast<char*>("XrtGearLabel"), const_cast<char*>(XtRPointer),
     sizeof(XtPointer), XtOffsetOf(NodeRec, node.label), const_cast<char*>(XtRImmediate), nullptr},
    {const_cast<char*>(XmNuserData), const_cast<char*>(XmCUserData), const_cast<char*>(XtRPointer), sizeof(XtPointer),
     XtOffsetOf(NodeRec, node.user_data), const_cast<char*>(XtRImmediate), nullptr},
    {const_cast<char*>(XmNxrtGearSelected), const_cast<char*>("XrtGearSelected"), const_cast<char*>(XtRBoolean),
     sizeof(Boolean), XtOffsetOf(NodeRec, node.selected), const_cast<char*>(XtRImmediate),
     reinterpret_cast<XtPointer>(False)},
};

struct NodeClassRec {
    ObjectClassPart object_class;
};

NodeClassRec node_class_rec = {{
    reinterpret_cast<WidgetClass>(&objectClassRec),
    const_cast<char*>("XmXrtNodeFolder"),
    sizeof(NodeRec),
    nullptr,
    nullptr,
    False,
    node_initialize,
    nullptr,
    nullptr,
    nullptr,
    0,
    node_resources,
    XtNumber(node_resources),
    NULLQUARK,
    False,
    False,
    False,
    False,
    node_destroy,
    nullptr,
    nullptr,
    node_set_values,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    XtVersion,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
}};

}  // namespace

WidgetClass xmXrtOutlinerWidgetClass = reinterpret_cast<WidgetClass>(&outliner_class_rec);
WidgetClass xmXrtNodeFolderObjectClass = reinterpret_cast<WidgetClass>(&node_class_rec);

XrtGearString XrtGearStringCreateCharString(const char* text) {
    return new XrtGearStringRec{text ? text : ""};
}

const char* XrtGearNodeLabelText(Widget node) {
    if (!is_node(node) || !node_of(node)->node.label) return "";
    return node_of(node)->node.label->text.c_str();
}

int XrtGearListGetItemCount(XrtGearList list) {
    return list ? static_cast<int>(list->items.size()) : 0;
}

Widget XrtGearListGetItem(XrtGearList list, int index) {
    if (!list || index < 0 || index >= static_cast<int>(list->items.size())) return nullptr;
    return list->items[static_cast<size_t>(index)];
}

Widget XrtGearNodeGadget(Widget node) {
    return is_node(node) ? node_of(node)->node.gadget : nullptr;
}
