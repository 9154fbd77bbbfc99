// The table widget: a Composite of its own that draws its grid with Xlib and keeps its
// cells, attribute rules and selection in a C++ state object. A vertical scroll bar along
// its right side shows and moves the rows in view, as a Motif list's does; the wheel
// scrolls it by rows; with the keyboard focus (a click or Tab gives it, as to Motif's own
// widgets) the arrow and page keys move the selected row, which the window follows. A
// resize keeps the window filled with rows as far as there are rows, and the selected row
// in view when it was.
#include <X11/IntrinsicP.h>
#include <X11/CompositeP.h>
#include <X11/StringDefs.h>
#include <X11/keysym.h>
#include <Xm/BaseClassP.h>
#include <Xm/ScrollBar.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>
#include <Xm/XmP.h>
#include <limits.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "key_move.h"
#include "xrt/Table.h"

// Motif's own (its widgets' destroy methods call it; no public header declares it): takes
// a widget that goes out of its shell's focus records.
extern "C" void _XmNavigDestroy(Widget);

struct XrtTblRangeListRec {
    std::vector<XrtTblRange> ranges;
};

namespace {

enum class Attr {
    Editable,
    Traversable,
    TrackCursor,
    Background,
    Foreground,
    Shadow,
    BorderType,
    Alignment,
    PixelWidth,
    CharWidth,
    SelectionPolicy,
    AllowCellResize,
};

// An attribute set through a context, and where it stands in the order attributes were
// set (the last one set that covers a cell wins).
struct Rule {
    int row, column;
    Attr attr;
    XtArgVal value;
    uint64_t order;
};

// An attribute set on one cell or label alone, kept with its row so that it moves with it.
struct CellAttr {
    int column;  // or XRTTBL_LABEL
    Attr attr;
    XtArgVal value;
    uint64_t order;
};
using CellAttrs = std::vector<CellAttr>;

// A context position matches a row (or column) index, or the label row (column) given as
// XRTTBL_LABEL.
bool matches(int spec, int pos) {
    if (spec == XRTTBL_ALL) return true;
    if (spec == XRTTBL_ALLCELLS) return pos >= 0;
    if (spec == XRTTBL_LABEL) return pos == XRTTBL_LABEL;
    return spec == pos;
}

struct TableState {
    int rows = 0, columns = 0;
    int visible_rows = 10, visible_columns = 5;
    int top_row = 0, left_column = 0;
    bool repaint = true;
    bool allow_resize = true;
    int frozen_columns = 0;
    XtArgVal import_targets = 0;
    int context_row = XRTTBL_ALL, context_column = XRTTBL_ALL;
    std::vector<std::vector<XmString>> cells;  // rows x columns, null for empty
    std::vector<XmString> row_labels, column_labels;
    int row_label_count = 0, column_label_count = 0;  // of the labels above that are set
    std::vector<XmString*> row_pointers;  // what xrtTblCellValues gives
    bool row_pointers_stale = true;       // rows or columns came or went since it was made
    // Attributes set on one cell or label each: those of a row's cells and its label (by
    // row), and those of the column labels and the corner. A table filled cell by cell
    // holds one or more per cell; keeping them by row makes setting and finding one cost
    // the same however many rows there are.
    std::vector<CellAttrs> row_attrs;
    CellAttrs label_row_attrs;
    // Every other attribute set: those whose context names several cells (few: a repeated
    // one replaces what it covers) and those of cells the table does not have yet.
    std::vector<Rule> rules;
    uint64_t attrs_set = 0;  // the order of the last attribute set
    XrtTblRangeListRec selected;
    std::vector<Widget> clip_children;  // null-ended copy
    XFontStruct* font = nullptr;
    GC gc = nullptr;
    // Double clicks and the range an Extend grows.
    int last_row = INT_MIN, last_column = INT_MIN;
    Time last_time = 0;
    int anchor_row = -1, anchor_column = -1;
    int key_row = -1;  // the row last pressed or moved to by a key: where the keys move from
    // The cell being edited in place (row -1: none) and the text field over it, made at
    // the first edit and kept hidden between edits.
    int edit_row = -1, edit_column = -1;
    Widget edit_field = nullptr;
    // The scroll bar, what it was last set to (minimum 0): maximum, slider size and value,
    // and the whole rows the window showed at its last size.
    Widget scroll_bar = nullptr;
    int bar_maximum = -1, bar_slider = -1, bar_value = -1;
    int window_rows = 0;
    bool draw_pending = false;  // an Expose sent to draw the changes is on its way

    // The attributes kept for one cell or label, or null when the position names several
    // or one the table does not have.
    CellAttrs* own_attrs(int row, int column) {
        if (column != XRTTBL_LABEL && (column < 0 || column >= columns)) return nullptr;
        if (row == XRTTBL_LABEL) return &label_row_attrs;
        if (row < 0 || row >= rows) return nullptr;
        return &row_attrs[static_cast<size_t>(row)];
    }
    const CellAttr* own_attr(int row, int column, Attr attr) const {
        const CellAttrs* own = const_cast<TableState*>(this)->own_attrs(row, column);
        if (!own) return nullptr;
        for (const CellAttr& a : *own)
            if (a.column == column && a.attr == attr) return &a;
        return nullptr;
    }
    XtArgVal lookup(int row, int column, Attr attr, XtArgVal fallback) const {
        const CellAttr* own = own_attr(row, column, attr);
        for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
            if (own && it->order < own->order) break;
            if (it->attr == attr && matches(it->row, row) && matches(it->column, column)) return it->value;
        }
        return own ? own->value : fallback;
    }
    void set_attr(int row, int column, Attr attr, XtArgVal value) {
        const uint64_t order = ++attrs_set;
        if (CellAttrs* own = own_attrs(row, column)) {
            for (CellAttr& a : *own)
                if (a.column == column && a.attr == attr) {
                    a.value = value, a.order = order;
                    return;
                }
            own->push_back({column, attr, value, order});
            return;
        }
        // What the new one covers, it overrides for good: rows and columns that come and
        // go move or drop both alike.
        auto covers = [](int by, int spec) {
            return by == XRTTBL_ALL || by == spec || (by == XRTTBL_ALLCELLS && (spec >= 0 || spec == XRTTBL_ALLCELLS));
        };
        rules.erase(std::remove_if(rules.begin(), rules.end(),
                                   [&](const Rule& r) {
                                       return r.attr == attr && covers(row, r.row) && covers(column, r.column);
                                   }),
                    rules.end());
        rules.push_back({row, column, attr, value, order});
    }
};

// The scroll bar's width, beside the cells.
constexpr Dimension kScrollBarWidth = 15;

struct XrtTableRec {
    CorePart core;
    CompositePart composite;
    struct {
        XtCallbackList select_callback;
        TableState* state;
    } table;
};

TableState& state_of(Widget w) { return *reinterpret_cast<XrtTableRec*>(w)->table.state; }

void free_string(XmString& s) {
    if (s) XmStringFree(s);
    s = nullptr;
}

void set_string(XmString& slot, XtArgVal value) {
    free_string(slot);
    if (value) slot = XmStringCopy(reinterpret_cast<XmString>(value));
}

// A label set or cleared, with the count of the labels set beside it.
void set_label(XmString& slot, XtArgVal value, int& count) {
    if (slot) --count;
    set_string(slot, value);
    if (slot) ++count;
}

// The rows past n go with their cells, labels and attributes, as deleted rows do; new rows
// come empty.
void set_row_count(TableState& s, int n) {
    for (int r = n; r < s.rows; ++r) {
        for (auto& c : s.cells[static_cast<size_t>(r)]) free_string(c);
        set_label(s.row_labels[static_cast<size_t>(r)], 0, s.row_label_count);
    }
    s.cells.resize(static_cast<size_t>(n), std::vector<XmString>(static_cast<size_t>(s.columns), nullptr));
    s.row_labels.resize(static_cast<size_t>(n), nullptr);
    s.row_attrs.resize(static_cast<size_t>(n));
    if (n != s.rows) s.row_pointers_stale = true;
    s.rows = n;
}

// The same for the columns past n.
void set_column_count(TableState& s, int n) {
    if (n == s.columns) return;
    for (auto& r : s.cells) {
        for (size_t c = static_cast<size_t>(n); c < r.size(); ++c) free_string(r[c]);
        r.resize(static_cast<size_t>(n), nullptr);
    }
    for (int c = n; c < s.columns; ++c) set_label(s.column_labels[static_cast<size_t>(c)], 0, s.column_label_count);
    s.column_labels.resize(static_cast<size_t>(n), nullptr);
    auto gone = [n](const CellAttr& a) { return a.column != XRTTBL_LABEL && a.column >= n; };
    for (auto& attrs : s.row_attrs) attrs.erase(std::remove_if(attrs.begin(), attrs.end(), gone), attrs.end());
    s.label_row_attrs.erase(std::remove_if(s.label_row_attrs.begin(), s.label_row_attrs.end(), gone),
                            s.label_row_attrs.end());
    s.columns = n;
    s.row_pointers_stale = true;
}

// The rows (or columns) of `count` a context position names: all of them, one, or none.
template <class Fn>
void for_each_named(int spec, int count, Fn fn) {
    if (spec == XRTTBL_ALL || spec == XRTTBL_ALLCELLS) {
        for (int i = 0; i < count; ++i) fn(i);
    } else if (spec >= 0 && spec < count) {
        fn(spec);
    }
}

const std::map<std::string, Attr>& attr_names() {
    static const std::map<std::string, Attr> names = {
        {XmNxrtTblEditableContext, Attr::Editable},       {XmNxrtTblTraversableContext, Attr::Traversable},
        {XmNxrtTblTrackCursor, Attr::TrackCursor},        {XmNxrtTblBackgroundContext, Attr::Background},
        {XmNxrtTblForegroundContext, Attr::Foreground},   {XmNxrtTblShadowThickness, Attr::Shadow},
        {XmNxrtTblBorderTypeContext, Attr::BorderType},   {XmNxrtTblAlignmentContext, Attr::Alignment},
        {XmNxrtTblPixelWidthContext, Attr::PixelWidth},   {XmNxrtTblCharWidthContext, Attr::CharWidth},
        {XmNxrtTblSelectionPolicy, Attr::SelectionPolicy}, {XmNxrtTblAllowCellResize, Attr::AllowCellResize},
    };
    return names;
}

XtArgVal attr_default(Attr a) {
    switch (a) {
    case Attr::PixelWidth: return XRTTBL_NOVALUE;
    case Attr::CharWidth: return 10;
    case Attr::SelectionPolicy: return XRTTBL_SELECT_RANGE;
    case Attr::Shadow: return 1;
    default: return 0;
    }
}

// Geometry: the label column and row are shown once any label (or label width) is set.
int char_w(const TableState& s) { return s.font ? s.font->max_bounds.width : 6; }
int row_h(const TableState& s) { return (s.font ? s.font->ascent + s.font->descent : 13) + 6; }
int column_width(const TableState& s, int column) {
    XtArgVal px = s.lookup(XRTTBL_LABEL, column, Attr::PixelWidth, XRTTBL_NOVALUE);
    if (column >= 0) px = std::max<XtArgVal>(px, s.lookup(0, column, Attr::PixelWidth, XRTTBL_NOVALUE));
    if (px != XRTTBL_NOVALUE && px > 0) return static_cast<int>(px);
    XtArgVal chars = s.lookup(column < 0 ? 0 : XRTTBL_LABEL, column, Attr::CharWidth, 10);
    return static_cast<int>(chars) * char_w(s) + 6;
}
bool has_row_labels(const TableState& s) { return s.row_label_count > 0; }
bool has_column_labels(const TableState& s) { return s.column_label_count > 0; }
int label_column_width(const TableState& s) { return has_row_labels(s) ? column_width(s, XRTTBL_LABEL) : 0; }
int label_row_height(const TableState& s) { return has_column_labels(s) ? row_h(s) : 0; }

// The columns in drawing order: the frozen ones, then from the left column on.
std::vector<int> shown_columns(const TableState& s) {
    std::vector<int> out;
    for (int c = 0; c < std::min(s.frozen_columns, s.columns); ++c) out.push_back(c);
    for (int c = std::max(s.left_column, s.frozen_columns); c < s.columns; ++c) out.push_back(c);
    return out;
}

Boolean cell_rect(Widget w, int row, int column, XRectangle* r) {
    auto& s = state_of(w);
    int x = label_column_width(s), y = label_row_height(s);
    if (column == XRTTBL_LABEL) {
        if (!has_row_labels(s)) return False;
        r->x = 0, r->width = static_cast<unsigned short>(label_column_width(s));
    } else {
        bool found = false;
        for (int c : shown_columns(s)) {
            if (c == column) {
                found = true;
                break;
            }
            x += column_width(s, c);
        }
        if (!found) return False;
        r->x = static_cast<short>(x), r->width = static_cast<unsigned short>(column_width(s, column));
    }
    if (row == XRTTBL_LABEL) {
        if (!has_column_labels(s)) return False;
        r->y = 0;
    } else {
        if (row < s.top_row || row >= s.rows) return False;
        // Rows below the window are not on it; their offset would not fit a short.
        long below = static_cast<long>(y) + static_cast<long>(row - s.top_row) * row_h(s);
        if (below >= static_cast<long>(w->core.height)) return False;
        r->y = static_cast<short>(below);
    }
    r->height = static_cast<unsigned short>(row_h(s));
    return r->x < static_cast<int>(w->core.width) && r->y < static_cast<int>(w->core.height);
}

std::string text_of(XmString s) {
    char* t = XrtTblCvtXmStringToString(s);
    std::string out = t ? t : "";
    XtFree(t);
    return out;
}

void draw_cell(Widget w, int row, int column, XmString value) {
    auto& s = state_of(w);
    XRectangle r;
    if (!cell_rect(w, row, column, &r)) return;
    Display* d = XtDisplay(w);
    bool label = row == XRTTBL_LABEL || column == XRTTBL_LABEL;
    Pixel bg = static_cast<Pixel>(s.lookup(row, column, Attr::Background, static_cast<XtArgVal>(w->core.background_pixel)));
    int index = -1;
    if (!label && XrtTblIsCellSelected(w, row, column, &index)) bg = BlackPixelOfScreen(XtScreen(w));
    Pixel fg = static_cast<Pixel>(s.lookup(row, column, Attr::Foreground, static_cast<XtArgVal>(BlackPixelOfScreen(XtScreen(w)))));
    if (index >= 0) fg = WhitePixelOfScreen(XtScreen(w));
    XSetForeground(d, s.gc, label ? BlackPixelOfScreen(XtScreen(w)) : bg);
    if (!label) XFillRectangle(d, XtWindow(w), s.gc, r.x, r.y, r.width, r.height);
    XSetForeground(d, s.gc, BlackPixelOfScreen(XtScreen(w)));
    XDrawRectangle(d, XtWindow(w), s.gc, r.x, r.y, r.width - 1, r.height - 1);
    std::string text = text_of(value);
    if (text.empty()) return;
    XSetForeground(d, s.gc, label ? BlackPixelOfScreen(XtScreen(w)) : fg);
    int ascent = s.font ? s.font->ascent : 10;
    XDrawString(d, XtWindow(w), s.gc, r.x + 3, r.y + 3 + ascent, text.c_str(), static_cast<int>(text.size()));
}

int visible_rows(Widget w);

// Sets the scroll bar to the rows, the rows in view and the top row, when they changed.
void fit_scroll_bar(Widget w) {
    auto& s = state_of(w);
    if (!s.scroll_bar) return;
    const int maximum = std::max(1, s.rows);
    const int slider = std::min(maximum, visible_rows(w));
    const int value = std::clamp(s.top_row, 0, maximum - slider);
    if (maximum == s.bar_maximum && slider == s.bar_slider && value == s.bar_value) return;
    s.bar_maximum = maximum, s.bar_slider = slider, s.bar_value = value;
    XtVaSetValues(s.scroll_bar, XmNminimum, 0, XmNmaximum, maximum, XmNsliderSize, slider, XmNvalue, value,
                  XmNincrement, 1, XmNpageIncrement, std::max(1, slider - 1), nullptr);
}

// Draws the window now: the labels and the rows in view.
void draw(Widget w) {
    auto& s = state_of(w);
    s.draw_pending = false;
    if (!s.repaint) return;
    fit_scroll_bar(w);
    if (!XtIsRealized(w)) return;
    XClearWindow(XtDisplay(w), XtWindow(w));
    for (int c : shown_columns(s)) draw_cell(w, XRTTBL_LABEL, c, s.column_labels[static_cast<size_t>(c)]);
    // Only the rows the window shows: the rest cost nothing however many there are.
    int last = s.top_row + (static_cast<int>(w->core.height) - label_row_height(s)) / std::max(1, row_h(s));
    for (int r = s.top_row; r < s.rows && r <= last; ++r) {
        draw_cell(w, r, XRTTBL_LABEL, s.row_labels[static_cast<size_t>(r)]);
        for (int c : shown_columns(s)) draw_cell(w, r, c, s.cells[static_cast<size_t>(r)][static_cast<size_t>(c)]);
    }
}

// What the window shows has changed. The scroll bar follows at once; the cells are drawn
// when the events are next handled, by an Expose the table sends itself: however many
// changes a batch makes (a table filled cell by cell), it is drawn once, at its end.
void redraw(Widget w) {
    auto& s = state_of(w);
    if (!s.repaint) return;
    fit_scroll_bar(w);
    if (!XtIsRealized(w) || s.draw_pending) return;
    XEvent e{};
    e.xexpose.type = Expose;
    e.xexpose.display = XtDisplay(w);
    e.xexpose.window = XtWindow(w);
    e.xexpose.width = w->core.width;
    e.xexpose.height = w->core.height;
    if (XSendEvent(XtDisplay(w), XtWindow(w), False, ExposureMask, &e)) s.draw_pending = true;
    else draw(w);
}

void preferred_size(Widget w, Dimension* width, Dimension* height) {
    auto& s = state_of(w);
    int x = label_column_width(s);
    auto cols = shown_columns(s);
    for (size_t i = 0; i < cols.size() && static_cast<int>(i) < std::max(1, s.visible_columns); ++i)
        x += column_width(s, cols[i]);
    *width = static_cast<Dimension>(std::max(x, 20) + kScrollBarWidth);
    *height = static_cast<Dimension>(std::max(label_row_height(s) + std::max(1, s.visible_rows) * row_h(s), 20));
}

void apply_range_list(TableState& s, XtArgVal value) {
    s.selected.ranges.clear();
    if (value) s.selected.ranges = reinterpret_cast<XrtTblRangeList>(value)->ranges;
}

// One argument list, in order: the context first, then what it governs.
void apply_args(Widget w, ArgList args, Cardinal n) {
    auto& s = state_of(w);
    bool resized = false;
    for (Cardinal i = 0; i < n; ++i) {
        std::string name = args[i].name;
        XtArgVal v = args[i].value;
        if (name == XmNxrtTblContext) {
            s.context_row = static_cast<int>(static_cast<int64_t>(v) >> 32);
            s.context_column = static_cast<int>(static_cast<int32_t>(v & 0xffffffff));
        } else if (name == XmNxrtTblNumRows) {
            set_row_count(s, std::max(0, static_cast<int>(v))), resized = true;
        } else if (name == XmNxrtTblNumColumns) {
            set_column_count(s, std::max(0, static_cast<int>(v))), resized = true;
        } else if (name == XmNxrtTblVisibleRows) {
            s.visible_rows = static_cast<int>(v), resized = true;
        } else if (name == XmNxrtTblVisibleColumns) {
            s.visible_columns = static_cast<int>(v), resized = true;
        } else if (name == XmNxrtTblTopRow) {
            s.top_row = std::clamp(static_cast<int>(v), 0, std::max(0, s.rows - 1));
        } else if (name == XmNxrtTblLeftColumn) {
            s.left_column = std::clamp(static_cast<int>(v), 0, std::max(0, s.columns - 1));
        } else if (name == XmNxrtTblRepaint) {
            s.repaint = v != 0;
        } else if (name == XmNxrtTblAllowResize) {
            s.allow_resize = v != 0;
        } else if (name == XmNxrtTblFrozenColumns) {
            s.frozen_columns = std::max(0, static_cast<int>(v));
        } else if (name == XmNxrtTblImportTargets) {
            s.import_targets = v;
        } else if (name == XmNxrtTblSelectedCellList) {
            apply_range_list(s, v);
        } else if (name == XmNxrtTblClipChildren) {
            s.clip_children.clear();
            for (auto* p = reinterpret_cast<Widget*>(v); p && *p; ++p) s.clip_children.push_back(*p);
        } else if (name == XmNxrtTblCellValues) {
            auto table = reinterpret_cast<XrtTblXmStringTable>(v);
            for (int r = 0; r < s.rows; ++r)
                for (int c = 0; c < s.columns; ++c)
                    set_string(s.cells[static_cast<size_t>(r)][static_cast<size_t>(c)],
                               table && table[r] ? reinterpret_cast<XtArgVal>(table[r][c]) : 0);
        } else if (name == XmNxrtTblCellValueContext) {
            // Only the cells the context names: one cell costs the same in any table.
            for_each_named(s.context_row, s.rows, [&](int r) {
                for_each_named(s.context_column, s.columns, [&](int c) {
                    set_string(s.cells[static_cast<size_t>(r)][static_cast<size_t>(c)], v);
                });
            });
        } else if (name == XmNxrtTblLabelContext) {
            if (matches(s.context_row, XRTTBL_LABEL))
                for_each_named(s.context_column, s.columns, [&](int c) {
                    set_label(s.column_labels[static_cast<size_t>(c)], v, s.column_label_count);
                });
            if (matches(s.context_column, XRTTBL_LABEL))
                for_each_named(s.context_row, s.rows, [&](int r) {
                    set_label(s.row_labels[static_cast<size_t>(r)], v, s.row_label_count);
                });
            resized = true;
        } else if (auto it = attr_names().find(name); it != attr_names().end()) {
            s.set_attr(s.context_row, s.context_column, it->second, v);
            if (it->second == Attr::PixelWidth || it->second == Attr::CharWidth) resized = true;
        }
    }
    if (resized && s.allow_resize) {
        Dimension pw, ph;
        preferred_size(w, &pw, &ph);
        if (!XtIsRealized(w)) w->core.width = pw, w->core.height = ph;
    }
}

void place_scroll_bar(Widget w);
void scroll_bar_moved(Widget, XtPointer table, XtPointer call);

void table_initialize(Widget, Widget w, ArgList args, Cardinal* n) {
    auto* rec = reinterpret_cast<XrtTableRec*>(w);
    rec->table.state = new TableState;
    auto& s = *rec->table.state;
    s.font = XLoadQueryFont(XtDisplay(w), "fixed");
    apply_args(w, args, *n);
    Dimension pw, ph;
    preferred_size(w, &pw, &ph);
    if (w->core.width == 0) w->core.width = pw;
    if (w->core.height == 0) w->core.height = ph;
    // Out of the tab order: the table's own keys move its rows.
    s.scroll_bar = XtVaCreateManagedWidget("vertical", xmScrollBarWidgetClass, w, XmNorientation, XmVERTICAL,
                                           XmNtraversalOn, False, XmNwidth, kScrollBarWidth, nullptr);
    XtAddCallback(s.scroll_bar, XmNvalueChangedCallback, scroll_bar_moved, w);
    XtAddCallback(s.scroll_bar, XmNdragCallback, scroll_bar_moved, w);
    place_scroll_bar(w);
    s.window_rows = visible_rows(w);
    fit_scroll_bar(w);
}

// The row a resize keeps in view: the selected row the keys last moved to or that was last
// pressed, else the first row of the last selected range; -1 with nothing selected.
int selected_row(const TableState& s) {
    auto selected = [&](int row) {
        return std::any_of(s.selected.ranges.begin(), s.selected.ranges.end(),
                           [&](const XrtTblRange& r) { return row >= r.start_row && row <= r.end_row; });
    };
    if (s.key_row >= 0 && s.key_row < s.rows && selected(s.key_row)) return s.key_row;
    if (s.selected.ranges.empty()) return -1;
    const int row = s.selected.ranges.back().start_row;
    return row >= 0 && row < s.rows ? row : -1;
}

// A new size of the window on the screen: rows fill it as far as there are rows (the top
// row moves back when the window grows past the last one), and a selected row in view
// stays in view when it shrinks. Sized before it has a window (the visible rows set with
// the top row, say), the table keeps its top row.
void table_resize(Widget w) {
    auto& s = state_of(w);
    place_scroll_bar(w);
    const int before = s.window_rows, now = visible_rows(w);
    s.window_rows = now;
    if (!XtIsRealized(w)) return fit_scroll_bar(w);
    int top = s.top_row;
    const int keep = selected_row(s);
    if (keep >= top && keep < top + before && keep >= top + now) top = keep - now + 1;
    s.top_row = std::clamp(top, 0, std::max(0, s.rows - now));
    redraw(w);
}

// The scroll bar stands along the right side, the window's height.
void place_scroll_bar(Widget w) {
    auto& s = state_of(w);
    if (!s.scroll_bar) return;
    XtConfigureWidget(s.scroll_bar, static_cast<Position>(std::max(0, static_cast<int>(w->core.width) - kScrollBarWidth)),
                      0, kScrollBarWidth, std::max<Dimension>(1, w->core.height), 0);
}

void table_realize(Widget w, XtValueMask* mask, XSetWindowAttributes* attrs) {
    XtCreateWindow(w, InputOutput, CopyFromParent, *mask, attrs);
    auto& s = state_of(w);
    s.gc = XCreateGC(XtDisplay(w), XtWindow(w), 0, nullptr);
    if (s.font) XSetFont(XtDisplay(w), s.gc, s.font->fid);
}

void table_destroy(Widget w) {
    // The table took the focus as a Motif widget does: a table destroyed with it must not
    // stay the focus its shell's next traversal starts from.
    _XmNavigDestroy(w);
    auto* rec = reinterpret_cast<XrtTableRec*>(w);
    auto* s = rec->table.state;
    for (auto& r : s->cells)
        for (auto& c : r) free_string(c);
    for (auto& l : s->row_labels) free_string(l);
    for (auto& l : s->column_labels) free_string(l);
    if (s->gc) XFreeGC(XtDisplay(w), s->gc);
    if (s->font) XFreeFont(XtDisplay(w), s->font);
    delete s;
    rec->table.state = nullptr;
}

void table_expose(Widget w, XEvent*, Region) { draw(w); }

Boolean table_set_values(Widget, Widget, Widget w, ArgList args, Cardinal* n) {
    apply_args(w, args, *n);
    redraw(w);
    return False;
}

void table_get_values(Widget w, ArgList args, Cardinal* n) {
    auto& s = state_of(w);
    for (Cardinal i = 0; i < *n; ++i) {
        std::string name = args[i].name;
        auto put = [&](auto value) { *reinterpret_cast<decltype(value)*>(args[i].value) = value; };
        if (name == XmNxrtTblContext) {
            s.context_row = s.context_row;  // a read names no context
        } else if (name == XmNxrtTblNumRows) {
            put(s.rows);
        } else if (name == XmNxrtTblNumColumns) {
            put(s.columns);
        } else if (name == XmNxrtTblVisibleRows) {
            put(s.visible_rows);
        } else if (name == XmNxrtTblVisibleColumns) {
            put(s.visible_columns);
        } else if (name == XmNxrtTblTopRow) {
            put(s.top_row);
        } else if (name == XmNxrtTblLeftColumn) {
            put(s.left_column);
        } else if (name == XmNxrtTblRepaint) {
            put(static_cast<Boolean>(s.repaint));
        } else if (name == XmNxrtTblAllowResize) {
            put(static_cast<Boolean>(s.allow_resize));
        } else if (name == XmNxrtTblFrozenColumns) {
            put(s.frozen_columns);
        } else if (name == XmNxrtTblSelectedCellList) {
            put(static_cast<XrtTblRangeList>(&s.selected));
        } else if (name == XmNxrtTblClipChildren) {
            s.clip_children.push_back(nullptr);
            std::vector<Widget> copy = s.clip_children;
            s.clip_children.pop_back();
            static std::vector<Widget> held;  // the list the last read gave; the kit owns it
            held = copy;
            put(held.data());
        } else if (name == XmNxrtTblCellValues) {
            // Made again only when rows or columns came or went: a cell read back after
            // each one set costs the same in any table.
            if (s.row_pointers_stale) {
                s.row_pointers.clear();
                for (auto& r : s.cells) s.row_pointers.push_back(r.data());
                s.row_pointers_stale = false;
            }
            put(s.row_pointers.empty() ? static_cast<XrtTblXmStringTable>(nullptr) : s.row_pointers.data());
        } else if (name == XmNxrtTblCellValueContext) {
            bool in = s.context_row >= 0 && s.context_row < s.rows && s.context_column >= 0 && s.context_column < s.columns;
            put(in ? s.cells[static_cast<size_t>(s.context_row)][static_cast<size_t>(s.context_column)]
                   : static_cast<XmString>(nullptr));
        } else if (name == XmNxrtTblLabelContext) {
            XmString l = nullptr;
            if (s.context_row == XRTTBL_LABEL && s.context_column >= 0 && s.context_column < s.columns)
                l = s.column_labels[static_cast<size_t>(s.context_column)];
            if (s.context_column == XRTTBL_LABEL && s.context_row >= 0 && s.context_row < s.rows)
                l = s.row_labels[static_cast<size_t>(s.context_row)];
            put(l);
        } else if (auto it = attr_names().find(name); it != attr_names().end()) {
            XtArgVal v = s.lookup(s.context_row, s.context_column, it->second, attr_default(it->second));
            switch (it->second) {
            case Attr::Background:
            case Attr::Foreground: put(static_cast<Pixel>(v)); break;
            case Attr::PixelWidth:
            case Attr::CharWidth:
            case Attr::SelectionPolicy:
            case Attr::AllowCellResize: put(static_cast<int>(v)); break;
            case Attr::Shadow: put(static_cast<Dimension>(v)); break;
            case Attr::BorderType:
            case Attr::Alignment: put(static_cast<unsigned char>(v)); break;
            default: put(static_cast<Boolean>(v)); break;
            }
        }
    }
}

XtGeometryResult table_geometry_manager(Widget, XtWidgetGeometry*, XtWidgetGeometry*) { return XtGeometryYes; }

XtGeometryResult table_query_geometry(Widget w, XtWidgetGeometry*, XtWidgetGeometry* reply) {
    reply->request_mode = CWWidth | CWHeight;
    preferred_size(w, &reply->width, &reply->height);
    return XtGeometryAlmost;
}

// ---- editing a cell in place ----

void end_edit(Widget w, bool commit) {
    auto& s = state_of(w);
    if (s.edit_row < 0) return;
    const int row = s.edit_row, column = s.edit_column;
    s.edit_row = s.edit_column = -1;
    if (commit && row < s.rows && column < s.columns) {
        char* text = XmTextFieldGetString(s.edit_field);
        XmString value = XmStringCreateLocalized(text ? text : const_cast<char*>(""));
        XtFree(text);
        free_string(s.cells[static_cast<size_t>(row)][static_cast<size_t>(column)]);
        s.cells[static_cast<size_t>(row)][static_cast<size_t>(column)] = value;
    }
    XtUnmanageChild(s.edit_field);
    redraw(w);
}

void edit_activated(Widget, XtPointer table, XtPointer) { end_edit(static_cast<Widget>(table), true); }

void edit_key(Widget, XtPointer table, XEvent* event, Boolean*) {
    if (event->type == KeyPress && XLookupKeysym(&event->xkey, 0) == XK_Escape) end_edit(static_cast<Widget>(table), false);
}

// A press on a cell that is editable and traversable ends the edit of another cell
// (taking its text) and opens a text field over this one, holding the cell's text.
void begin_edit(Widget w, int row, int column) {
    auto& s = state_of(w);
    if (row < 0 || column < 0 || row >= s.rows || column >= s.columns) return;
    if (!s.lookup(row, column, Attr::Editable, 0) || !s.lookup(row, column, Attr::Traversable, 0)) return;
    if (row == s.edit_row && column == s.edit_column) return;
    end_edit(w, true);
    XRectangle r;
    if (!cell_rect(w, row, column, &r)) return;
    if (!s.edit_field) {
        s.edit_field = XtVaCreateWidget("edit", xmTextFieldWidgetClass, w, XmNshadowThickness, 1,
                                        XmNmarginHeight, 0, XmNmarginWidth, 2, nullptr);
        XtAddCallback(s.edit_field, XmNactivateCallback, edit_activated, w);
        XtAddEventHandler(s.edit_field, KeyPressMask, False, edit_key, w);
    }
    s.edit_row = row, s.edit_column = column;
    std::string text = text_of(s.cells[static_cast<size_t>(row)][static_cast<size_t>(column)]);
    XmTextFieldSetString(s.edit_field, const_cast<char*>(text.c_str()));
    XtConfigureWidget(s.edit_field, r.x, r.y, r.width, r.height, 0);
    XtManageChild(s.edit_field);
    XmTextFieldSetInsertionPosition(s.edit_field, static_cast<XmTextPosition>(text.size()));
    XmProcessTraversal(s.edit_field, XmTRAVERSE_CURRENT);
}

// The cell under a point: row label clicks give column -1; false off the cells.
bool cell_at(Widget w, int x, int y, int& row, int& column) {
    auto& s = state_of(w);
    if (y < label_row_height(s)) return false;
    row = s.top_row + (y - label_row_height(s)) / row_h(s);
    if (row >= s.rows) return false;
    if (x < label_column_width(s)) {
        column = -1;
        return true;
    }
    int at = label_column_width(s);
    for (int c : shown_columns(s)) {
        at += column_width(s, c);
        if (x < at) {
            column = c;
            return true;
        }
    }
    return false;
}

void select_action(Widget w, XEvent* event, String* params, Cardinal* nparams) {
    if (*nparams < 1 || !event || (event->type != ButtonPress && event->type != ButtonRelease && event->type != MotionNotify))
        return;
    auto& s = state_of(w);
    int x = event->type == MotionNotify ? event->xmotion.x : event->xbutton.x;
    int y = event->type == MotionNotify ? event->xmotion.y : event->xbutton.y;
    Time t = event->type == MotionNotify ? event->xmotion.time : event->xbutton.time;
    int row = 0, column = 0;
    if (!cell_at(w, x, y, row, column)) return;
    std::string step = params[0];
    XrtTblSelectCallbackStruct cb{};
    cb.event = event;
    cb.row = row;
    cb.column = column;
    cb.click_count = 1;
    cb.select_ok = True;
    if (step == "Start") {
        cb.reason = XRTTBL_REASON_SELECT_BEGIN;
        s.key_row = row;
        if (row == s.last_row && column == s.last_column &&
            t - s.last_time <= static_cast<Time>(XtGetMultiClickTime(XtDisplay(w))))
            cb.click_count = 2;
        s.last_row = row, s.last_column = column, s.last_time = t;
    } else if (step == "Extend") {
        cb.reason = XRTTBL_REASON_SELECT_EXTEND;
    } else if (step == "End") {
        cb.reason = XRTTBL_REASON_SELECT_END;
    } else {
        return;
    }
    XtCallCallbackList(w, reinterpret_cast<XrtTableRec*>(w)->table.select_callback, &cb);
    if (!cb.select_ok || !reinterpret_cast<XrtTableRec*>(w)->table.state) return;
    if (cb.reason == XRTTBL_REASON_SELECT_BEGIN && event->type == ButtonPress && event->xbutton.button == Button1)
        begin_edit(w, cb.row, cb.column);
    int policy = static_cast<int>(s.lookup(row, column < 0 ? 0 : column, Attr::SelectionPolicy, XRTTBL_SELECT_RANGE));
    if (policy == XRTTBL_SELECT_NONE) return;
    int end_column = cb.column < 0 ? INT_MAX : cb.column;
    int start_column = cb.column < 0 ? 0 : cb.column;
    if (cb.reason == XRTTBL_REASON_SELECT_BEGIN) {
        s.selected.ranges = {{cb.row, start_column, cb.row, end_column}};
        s.anchor_row = cb.row, s.anchor_column = start_column;
    } else if (cb.reason == XRTTBL_REASON_SELECT_EXTEND && s.anchor_row >= 0 && !s.selected.ranges.empty()) {
        auto& r = s.selected.ranges.back();
        r.start_row = std::min(s.anchor_row, cb.row), r.end_row = std::max(s.anchor_row, cb.row);
        if (end_column != INT_MAX)
            r.start_column = std::min(s.anchor_column, cb.column), r.end_column = std::max(s.anchor_column, cb.column);
    }
    redraw(w);
}

// ---- scrolling and the keyboard ----

// Whole rows below the label row (at least one).
int visible_rows(Widget w) {
    const auto& s = state_of(w);
    return std::max(1, (static_cast<int>(w->core.height) - label_row_height(s)) / std::max(1, row_h(s)));
}

void scroll_to(Widget w, int row) {
    auto& s = state_of(w);
    const int top = std::clamp(row, 0, std::max(0, s.rows - visible_rows(w)));
    if (top == s.top_row) return;
    s.top_row = top;
    redraw(w);
}

void scroll_bar_moved(Widget, XtPointer table, XtPointer call) {
    scroll_to(static_cast<Widget>(table), static_cast<XmScrollBarCallbackStruct*>(call)->value);
}

// The wheel: scrolls by the rows of the argument (negative: up).
void scroll_action(Widget w, XEvent*, String* params, Cardinal* count) {
    scroll_to(w, state_of(w).top_row + static_cast<int>(std::strtol(xrt_keys::action_argument(params, count).c_str(), nullptr, 10)));
}

// The row the keys move from: the row last pressed or moved to, else the last selected
// range's first row; -1 when there is none.
int key_row(const TableState& s) {
    if (s.key_row >= 0 && s.key_row < s.rows) return s.key_row;
    if (!s.selected.ranges.empty()) return s.selected.ranges.back().start_row;
    return -1;
}

// Up, Down, PageUp, PageDown, First, Last: the row the key names becomes the selected
// one as a first-button click on it would make it (the select callback sees a button
// press on the row, which it may veto), and the window scrolls as little as shows it.
void move_action(Widget w, XEvent* event, String* params, Cardinal* count) {
    auto& s = state_of(w);
    if (s.rows <= 0 || !event || event->type != KeyPress) return;
    const std::string to = xrt_keys::action_argument(params, count);
    const int at = key_row(s);
    const int page = std::max(1, visible_rows(w) - 1);
    const int row = static_cast<int>(xrt_keys::key_move(to, at, s.rows, page, s.top_row));
    if (row < s.top_row)
        scroll_to(w, row);
    else if (row >= s.top_row + visible_rows(w))
        scroll_to(w, row - visible_rows(w) + 1);
    // A key that does not move (Page_Down on the last row) presses nothing: a press on the
    // row would toggle its selection.
    if (row == at) return;
    // A press of the first button on the row's label column, without modifiers.
    XEvent press{};
    press.xbutton.type = ButtonPress;
    press.xbutton.display = event->xkey.display;
    press.xbutton.window = event->xkey.window;
    press.xbutton.root = event->xkey.root;
    press.xbutton.time = event->xkey.time;
    press.xbutton.x = 0;
    press.xbutton.y = label_row_height(s) + (row - s.top_row) * row_h(s) + row_h(s) / 2;
    press.xbutton.x_root = event->xkey.x_root;
    press.xbutton.y_root = event->xkey.y_root;
    press.xbutton.button = Button1;
    press.xbutton.same_screen = True;
    auto* table = reinterpret_cast<XrtTableRec*>(w);
    for (int reason : {XRTTBL_REASON_SELECT_BEGIN, XRTTBL_REASON_SELECT_END}) {
        if (reason == XRTTBL_REASON_SELECT_END) press.xbutton.type = ButtonRelease;
        XrtTblSelectCallbackStruct cb{};
        cb.reason = reason;
        cb.event = &press;
        cb.row = row;
        cb.column = -1;  // the action covers the row
        cb.click_count = 1;
        cb.select_ok = True;
        XtCallCallbackList(w, table->table.select_callback, &cb);
        if (!table->table.state) return;
        if (reason == XRTTBL_REASON_SELECT_BEGIN && cb.select_ok &&
            s.lookup(row, 0, Attr::SelectionPolicy, XRTTBL_SELECT_RANGE) != XRTTBL_SELECT_NONE)
            s.selected.ranges = {{row, 0, row, INT_MAX}};
    }
    // The next key moves on from here, whatever the callbacks left selected.
    s.key_row = row;
    redraw(w);
}

// A press gives the table the keyboard focus.
void focus_action(Widget w, XEvent*, String*, Cardinal*) { XmProcessTraversal(w, XmTRAVERSE_CURRENT); }

XtActionsRec table_actions[] = {{const_cast<char*>("Select"), select_action},
                                {const_cast<char*>("XrtTblScroll"), scroll_action},
                                {const_cast<char*>("XrtTblMove"), move_action},
                                {const_cast<char*>("XrtTblFocus"), focus_action}};

char table_translations[] =
    "<Btn1Down>: XrtTblFocus() Select(Start)\n<Btn1Motion>: Select(Extend)\n<Btn1Up>: Select(End)\n"
    "<Btn2Down>: Select(Start)\n<Btn2Up>: Select(End)\n"
    "<Btn4Down>: XrtTblScroll(-3)\n<Btn5Down>: XrtTblScroll(3)\n"
    "Ctrl <Key>osfBeginLine: XrtTblMove(First)\nCtrl <Key>osfEndLine: XrtTblMove(Last)\n"
    "<Key>osfBeginLine: XrtTblMove(First)\n<Key>osfEndLine: XrtTblMove(Last)\n"
    "<Key>osfUp: XrtTblMove(Up)\n<Key>osfDown: XrtTblMove(Down)\n"
    "<Key>osfPageUp: XrtTblMove(PageUp)\n<Key>osfPageDown: XrtTblMove(PageDown)";

// The table takes the keyboard focus itself, as a tab group of its own; the text field it
// edits a cell in takes it from there while the edit lasts.
XmNavigability table_navigable(Widget w) {
    return XtIsSensitive(w) && XtIsManaged(w) ? XmTAB_NAVIGABLE : XmNOT_NAVIGABLE;
}

// Motif's record of a class, which a widget of another toolkit may carry: Motif asks it
// only whether the table takes the focus (nothing of Motif's own classes is inherited).
XmBaseClassExtRec table_base_extension = {
    nullptr, NULLQUARK /* XmQmotif, known once the class initializes */, XmBaseClassExtVersion,
    sizeof(XmBaseClassExtRec), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {0}, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, 0, False, table_navigable, nullptr, nullptr,
};

void table_class_initialize() { table_base_extension.record_type = XmQmotif; }

XtResource table_resources[] = {
    {const_cast<char*>(XmNxrtTblSelectCallback), const_cast<char*>(XtCCallback), const_cast<char*>(XtRCallback),
     sizeof(XtCallbackList), XtOffsetOf(XrtTableRec, table.select_callback), const_cast<char*>(XtRCallback), nullptr},
};

struct XrtTableClassRec {
    CoreClassPart core_class;
    CompositeClassPart composite_class;
};

XrtTableClassRec table_class_rec = {
    {
        reinterpret_cast<WidgetClass>(&compositeClassRec), const_cast<char*>("XrtTable"), sizeof(XrtTableRec),
        table_class_initialize, nullptr, False, table_initialize, nullptr, table_realize, table_actions, XtNumber(table_actions),
        table_resources, XtNumber(table_resources), NULLQUARK, True, XtExposeCompressMaximal, True, False,
        table_destroy, table_resize, table_expose, table_set_values, nullptr, XtInheritSetValuesAlmost, table_get_values,
        nullptr, XtVersion, nullptr, table_translations, table_query_geometry, nullptr, &table_base_extension,
    },
    {table_geometry_manager, XtInheritChangeManaged, XtInheritInsertChild, XtInheritDeleteChild, nullptr},
};

bool is_table(Widget w) { return w && XtIsSubclass(w, xtXrtTableWidgetClass); }

template <class Line>
void insert_lines(std::vector<Line>& v, int position, int num, Line fill) {
    v.insert(v.begin() + position, static_cast<size_t>(num), fill);
}

// Rows and columns inserted (delta > 0) or deleted before `position`: the attributes set
// through contexts follow their rows and columns, and go with them. Those of single cells
// move with their rows already; their columns move here.
void shift_rules(TableState& s, bool rows, int position, int delta) {
    if (!rows) {
        auto shift = [&](CellAttrs& attrs) {
            for (auto it = attrs.begin(); it != attrs.end();) {
                if (it->column >= position) {
                    if (delta < 0 && it->column < position - delta) {
                        it = attrs.erase(it);
                        continue;
                    }
                    it->column += delta;
                }
                ++it;
            }
        };
        for (auto& attrs : s.row_attrs) shift(attrs);
        shift(s.label_row_attrs);
    }
    for (auto it = s.rules.begin(); it != s.rules.end();) {
        int& at = rows ? it->row : it->column;
        if (at >= 0 && at >= position) {
            if (delta < 0 && at < position - delta) {
                it = s.rules.erase(it);
                continue;
            }
            at += delta;
        }
        ++it;
    }
}

}  // namespace

WidgetClass xtXrtTableWidgetClass = reinterpret_cast<WidgetClass>(&table_class_rec);

XtArgVal XrtTblSetContext(int row, int column) {
    return static_cast<XtArgVal>((static_cast<uint64_t>(static_cast<uint32_t>(row)) << 32) |
                                 static_cast<uint32_t>(column));
}

Boolean XrtTblAddRows(Widget w, int position, int num, XmString* values, int num_values) {
    if (!is_table(w) || num <= 0 || position < 0) return False;
    end_edit(w, false);  // the edited cell may move or go
    auto& s = state_of(w);
    position = std::min(position, s.rows);
    std::vector<std::vector<XmString>> fresh(static_cast<size_t>(num), std::vector<XmString>(static_cast<size_t>(s.columns), nullptr));
    for (int i = 0; values && i < num_values && i < num * s.columns; ++i)
        if (values[i]) fresh[static_cast<size_t>(i / s.columns)][static_cast<size_t>(i % s.columns)] = XmStringCopy(values[i]);
    s.cells.insert(s.cells.begin() + position, std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    insert_lines(s.row_labels, position, num, XmString{nullptr});
    s.row_attrs.insert(s.row_attrs.begin() + position, static_cast<size_t>(num), CellAttrs{});
    s.rows += num;
    s.row_pointers_stale = true;
    shift_rules(s, true, position, num);
    for (auto& r : s.selected.ranges) {
        if (r.start_row >= position) r.start_row += num;
        if (r.end_row >= position) r.end_row += num;
    }
    redraw(w);
    return True;
}

Boolean XrtTblAddColumns(Widget w, int position, int num, XmString* values, int num_values) {
    if (!is_table(w) || num <= 0 || position < 0) return False;
    end_edit(w, false);  // the edited cell may move or go
    auto& s = state_of(w);
    position = std::min(position, s.columns);
    for (size_t r = 0; r < s.cells.size(); ++r) {
        insert_lines(s.cells[r], position, num, XmString{nullptr});
        for (int i = 0; i < num; ++i) {
            int k = static_cast<int>(r) * num + i;
            if (values && k < num_values && values[k]) s.cells[r][static_cast<size_t>(position + i)] = XmStringCopy(values[k]);
        }
    }
    insert_lines(s.column_labels, position, num, XmString{nullptr});
    s.columns += num;
    s.row_pointers_stale = true;
    shift_rules(s, false, position, num);
    redraw(w);
    return True;
}

Boolean XrtTblDeleteRows(Widget w, int position, int num) {
    if (!is_table(w) || num <= 0 || position < 0 || position >= state_of(w).rows) return False;
    end_edit(w, false);  // the edited cell may move or go
    auto& s = state_of(w);
    num = std::min(num, s.rows - position);
    for (int r = position; r < position + num; ++r) {
        for (auto& c : s.cells[static_cast<size_t>(r)]) free_string(c);
        set_label(s.row_labels[static_cast<size_t>(r)], 0, s.row_label_count);
    }
    s.cells.erase(s.cells.begin() + position, s.cells.begin() + position + num);
    s.row_labels.erase(s.row_labels.begin() + position, s.row_labels.begin() + position + num);
    s.row_attrs.erase(s.row_attrs.begin() + position, s.row_attrs.begin() + position + num);
    s.rows -= num;
    s.row_pointers_stale = true;
    shift_rules(s, true, position, -num);
    auto& rs = s.selected.ranges;
    rs.erase(std::remove_if(rs.begin(), rs.end(),
                            [&](const XrtTblRange& r) { return r.start_row >= position && r.end_row < position + num; }),
             rs.end());
    for (auto& r : rs) {
        if (r.start_row >= position + num) r.start_row -= num;
        if (r.end_row >= position + num) r.end_row -= num;
    }
    s.top_row = std::clamp(s.top_row, 0, std::max(0, s.rows - 1));
    redraw(w);
    return True;
}

Boolean XrtTblDeleteColumns(Widget w, int position, int num) {
    if (!is_table(w) || num <= 0 || position < 0 || position >= state_of(w).columns) return False;
    end_edit(w, false);  // the edited cell may move or go
    auto& s = state_of(w);
    num = std::min(num, s.columns - position);
    for (auto& r : s.cells) {
        for (int c = position; c < position + num; ++c) free_string(r[static_cast<size_t>(c)]);
        r.erase(r.begin() + position, r.begin() + position + num);
    }
    for (int c = position; c < position + num; ++c)
        set_label(s.column_labels[static_cast<size_t>(c)], 0, s.column_label_count);
    s.column_labels.erase(s.column_labels.begin() + position, s.column_labels.begin() + position + num);
    s.columns -= num;
    s.row_pointers_stale = true;
    shift_rules(s, false, position, -num);
    s.left_column = std::clamp(s.left_column, 0, std::max(0, s.columns - 1));
    redraw(w);
    return True;
}

Boolean XrtTblIsCellVisible(Widget w, int row, int column) {
    if (!is_table(w)) return False;
    auto& s = state_of(w);
    if (row < 0 || row >= s.rows || column < 0 || column >= s.columns) return False;
    // The rows drawn whole, and the columns drawn from their left edge on (left of the
    // scroll bar): what the window shows, whatever the visible rows and columns asked for.
    if (row < s.top_row || row >= s.top_row + visible_rows(w)) return False;
    XRectangle r;
    return cell_rect(w, row, column, &r) && r.x < static_cast<int>(w->core.width) - kScrollBarWidth;
}

Boolean XrtTblIsCellSelected(Widget w, int row, int column, int* index) {
    if (!is_table(w)) return False;
    const auto& rs = state_of(w).selected.ranges;
    for (size_t i = 0; i < rs.size(); ++i) {
        const auto& r = rs[i];
        if (row >= r.start_row && row <= r.end_row && column >= r.start_column && column <= r.end_column) {
            if (index) *index = static_cast<int>(i);
            return True;
        }
    }
    return False;
}

void XrtTblSetRange(XrtTblRange* r, int start_row, int start_column, int end_row, int end_column) {
    *r = {start_row, start_column, end_row, end_column};
}

XrtTblRangeList XrtTblRangeListAdd(XrtTblRangeList list, const XrtTblRange* range) {
    if (!list) list = new XrtTblRangeListRec;
    if (range) list->ranges.push_back(*range);
    return list;
}

XrtTblRangeList XrtTblRangeListCopy(XrtTblRangeList list) {
    return list ? new XrtTblRangeListRec(*list) : nullptr;
}

Boolean XrtTblRangeListDelete(XrtTblRangeList list, int index) {
    if (!list || index < 0 || index >= static_cast<int>(list->ranges.size())) return False;
    list->ranges.erase(list->ranges.begin() + index);
    return True;
}

void XrtTblRangeListFree(XrtTblRangeList list) { delete list; }

int XrtTblRangeListCount(XrtTblRangeList list) { return list ? static_cast<int>(list->ranges.size()) : 0; }

const XrtTblRange* XrtTblRangeListGet(XrtTblRangeList list, int index) {
    if (!list || index < 0 || index >= static_cast<int>(list->ranges.size())) return nullptr;
    return &list->ranges[static_cast<size_t>(index)];
}

Boolean XrtTblCommitEdit(Widget w, Boolean) {
    if (!is_table(w)) return False;
    end_edit(w, true);
    return True;
}

Boolean XrtTblCancelEdit(Widget w, Boolean) {
    if (!is_table(w)) return False;
    end_edit(w, false);
    return True;
}

void XrtTblGetCellValuesSize(Widget w, int* rows, int* columns) {
    int r = 0, c = 0;
    if (is_table(w)) r = state_of(w).rows, c = state_of(w).columns;
    if (rows) *rows = r;
    if (columns) *columns = c;
}

char* XrtTblCvtXmStringToString(XmString s) {
    if (!s) return nullptr;
    char* text = static_cast<char*>(XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    if (!text) return nullptr;
    char* out = XtNewString(text);
    XtFree(text);
    return out;
}

namespace {

std::string ps_escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace

int XrtTblVaDrawPS(Widget w, FILE* out, ...) {
    if (!is_table(w) || !out) return 1;
    auto& s = state_of(w);
    va_list ap;
    va_start(ap, out);
    std::string options;
    for (int name = va_arg(ap, int); name != 0; name = va_arg(ap, int)) {
        int value = va_arg(ap, int);
        options += " " + std::to_string(name) + "=" + std::to_string(value);
    }
    va_end(ap);
    std::fprintf(out, "%%!PS-Adobe-3.0\n%%%%Title: al_table\n%%%%Options:%s\n%%%%Pages: 1\n%%%%EndComments\n",
                 options.c_str());
    std::fprintf(out, "/Courier findfont 9 scalefont setfont\n");
    int y = 760;
    auto line = [&](const std::vector<std::string>& fields) {
        int x = 36;
        for (const auto& f : fields) {
            std::fprintf(out, "%d %d moveto (%s) show\n", x, y, ps_escaped(f).c_str());
            x += 90;
        }
        y -= 12;
    };
    std::vector<std::string> labels{""};
    for (int c = 0; c < s.columns; ++c) labels.push_back(text_of(s.column_labels[static_cast<size_t>(c)]));
    line(labels);
    for (int r = 0; r < s.rows && y > 36; ++r) {
        std::vector<std::string> f{text_of(s.row_labels[static_cast<size_t>(r)])};
        for (int c = 0; c < s.columns; ++c) f.push_back(text_of(s.cells[static_cast<size_t>(r)][static_cast<size_t>(c)]));
        line(f);
    }
    std::fprintf(out, "showpage\n%%%%EOF\n");
    return std::ferror(out) ? 1 : 0;
}

Boolean XrtTblCellRectangle(Widget w, int row, int column, XRectangle* rect) {
    return is_table(w) && rect ? cell_rect(w, row, column, rect) : False;
}
