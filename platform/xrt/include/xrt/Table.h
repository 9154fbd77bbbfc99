// Our stand-in for the XRT table: a grid widget of its own ("al_table") with row and
// column labels, compound-string cells, per-cell attributes set through a context, range
// selection with a select callback, and a PostScript rendering.
//
//   Widget t = XtVaCreateWidget("al_table", xtXrtTableWidgetClass, parent,
//                               XmNxrtTblNumRows, 10, XmNxrtTblNumColumns, 5, nullptr);
//   XtVaSetValues(t, XmNxrtTblContext, XrtTblSetContext(2, 1),
//                 XmNxrtTblCellValueContext, XmStringCreateLocalized("x"), nullptr);
//
// Per-cell resources apply to the cells the context names, in the order given in one
// XtSetValues call; the context itself is set in that call before them. Context rows and
// columns: a number, or XRTTBL_ALL (-1, labels included), XRTTBL_ALLCELLS (-997, every
// cell row or column) or XRTTBL_LABEL (-998, the label row or column). Cell values and
// labels are copied into the widget; read values belong to it. Setting one cell costs the
// same in a table of any size. Rows cut off by a smaller xrtTblNumRows (columns by
// xrtTblNumColumns) go with their values and attributes, as deleted ones do.
// A shown table draws its changes when the events are next handled: however many cells a
// batch sets, the window is drawn once, after it (the scroll bar follows each change).
// Select call data: reason 129 (start), 130 (extend), 131 (end), 136 (a step the kit
// ends), the event, row, column (-1 when the action covers the row, i.e. a row label was
// clicked), click count (2 on a double click) and a go-ahead flag a handler clears to
// veto the kit's own step. The translations bind Select(Start), Select(Extend) and
// Select(End). A vertical scroll bar along the table's right side (a child "vertical")
// shows and moves the rows in view; the wheel scrolls the table three rows a step; a click
// (or Tab) gives it the keyboard focus, and then Up, Down, Page_Up, Page_Down, Home and
// End (Ctrl too) move the selected row: the select callback sees reasons 129 and 131 with
// a first-button press and release on the row (column -1), which it may veto, and the
// window scrolls as little as shows the row; a key that leads nowhere else (Page_Down on
// the last row) presses nothing. Resized on the screen, the table keeps its window filled
// with rows as far as there are rows and a selected row that was in view in view.
// GUI thread only.
#pragma once

#include <Xm/Xm.h>

#include <cstdio>

extern WidgetClass xtXrtTableWidgetClass;

#define XmNxrtTblContext "xrtTblContext"
#define XmNxrtTblNumRows "xrtTblNumRows"
#define XmNxrtTblNumColumns "xrtTblNumColumns"
#define XmNxrtTblVisibleRows "xrtTblVisibleRows"
#define XmNxrtTblVisibleColumns "xrtTblVisibleColumns"
#define XmNxrtTblTopRow "xrtTblTopRow"
#define XmNxrtTblLeftColumn "xrtTblLeftColumn"
#define XmNxrtTblRepaint "xrtTblRepaint"
#define XmNxrtTblAllowResize "xrtTblAllowResize"
#define XmNxrtTblAllowCellResize "xrtTblAllowCellResize"
#define XmNxrtTblFrozenColumns "xrtTblFrozenColumns"
#define XmNxrtTblImportTargets "xrtTblImportTargets"
#define XmNxrtTblSelectionPolicy "xrtTblSelectionPolicy"
#define XmNxrtTblSelectCallback "xrtTblSelectCallback"
#define XmNxrtTblSelectedCellList "xrtTblSelectedCellList"
#define XmNxrtTblCellValues "xrtTblCellValues"
#define XmNxrtTblClipChildren "xrtTblClipChildren"
#define XmNxrtTblCellValueContext "xrtTblCellValueContext"
#define XmNxrtTblLabelContext "xrtTblLabelContext"
#define XmNxrtTblEditableContext "xrtTblEditableContext"
#define XmNxrtTblTraversableContext "xrtTblTraversableContext"
#define XmNxrtTblTrackCursor "xrtTblTrackCursor"
#define XmNxrtTblBackgroundContext "xrtTblBackgroundContext"
#define XmNxrtTblForegroundContext "xrtTblForegroundContext"
#define XmNxrtTblShadowThickness "xrtTblShadowThickness"
#define XmNxrtTblBorderTypeContext "xrtTblBorderTypeContext"
#define XmNxrtTblAlignmentContext "xrtTblAlignmentContext"
#define XmNxrtTblPixelWidthContext "xrtTblPixelWidthContext"
#define XmNxrtTblCharWidthContext "xrtTblCharWidthContext"

enum {
    XRTTBL_ALL = -1,
    XRTTBL_ALLCELLS = -997,
    XRTTBL_LABEL = -998,
    XRTTBL_NOVALUE = -999,  // pixel width: none (the character width rules)
};

enum {
    XRTTBL_SELECT_NONE = 0,
    XRTTBL_SELECT_RANGE = 3,
};

enum {
    XRTTBL_REASON_SELECT_BEGIN = 129,
    XRTTBL_REASON_SELECT_EXTEND = 130,
    XRTTBL_REASON_SELECT_END = 131,
    XRTTBL_REASON_SELECT_DONE = 136,
};

struct XrtTblSelectCallbackStruct {
    int reason;
    XEvent* event;
    int row;
    int column;
    int click_count;
    Boolean select_ok;
};

struct XrtTblRange {
    int start_row, start_column, end_row, end_column;
};
struct XrtTblRangeListRec;
typedef XrtTblRangeListRec* XrtTblRangeList;

// A table of compound strings, rows of columns, as xrtTblCellValues takes and gives it.
typedef XmString** XrtTblXmStringTable;

XtArgVal XrtTblSetContext(int row, int column);

// Insert `num` rows (columns) before `position` (clamped to the count), filled from
// `values` (row-major, may be null); delete `num` from `position`. False when out of range.
Boolean XrtTblAddRows(Widget table, int position, int num, XmString* values, int num_values);
Boolean XrtTblAddColumns(Widget table, int position, int num, XmString* values, int num_values);
Boolean XrtTblDeleteRows(Widget table, int position, int num);
Boolean XrtTblDeleteColumns(Widget table, int position, int num);

// Whether the window shows the cell: its row drawn whole and its column starting left of
// the scroll bar (the window's size decides, not xrtTblVisibleRows).
Boolean XrtTblIsCellVisible(Widget table, int row, int column);
// True when the cell lies in a selected range; that range's index goes to *index.
Boolean XrtTblIsCellSelected(Widget table, int row, int column, int* index);

void XrtTblSetRange(XrtTblRange* range, int start_row, int start_column, int end_row, int end_column);
// Appends a copy of the range; a null list starts a new one, which is returned.
XrtTblRangeList XrtTblRangeListAdd(XrtTblRangeList list, const XrtTblRange* range);
XrtTblRangeList XrtTblRangeListCopy(XrtTblRangeList list);
Boolean XrtTblRangeListDelete(XrtTblRangeList list, int index);
void XrtTblRangeListFree(XrtTblRangeList list);
int XrtTblRangeListCount(XrtTblRangeList list);
const XrtTblRange* XrtTblRangeListGet(XrtTblRangeList list, int index);

// Editing a cell in place: a first-button press on a cell that is editable and traversable
// (and not vetoed by the select callback) opens a text field "edit" over it holding the
// cell's text. Return in the field, a press on another such cell or XrtTblCommitEdit puts
// the field's text into the cell's value; Escape or XrtTblCancelEdit leaves the value as it
// was. Adding or deleting rows or columns cancels the edit. Both calls are True on a table,
// with an edit pending or not.
Boolean XrtTblCommitEdit(Widget table, Boolean force);
Boolean XrtTblCancelEdit(Widget table, Boolean force);
// Counts of rows and columns of the table's cell values.
void XrtTblGetCellValuesSize(Widget table, int* rows, int* columns);
// The text of a compound string, allocated with XtMalloc (free with XtFree), or null.
char* XrtTblCvtXmStringToString(XmString s);
// A PostScript page of the table's labels and cells into an open stream; the integer
// name/value pairs that follow the stream (ended by 0) are page options the stand-in
// records in the page's comments. 0 on success.
int XrtTblVaDrawPS(Widget table, FILE* out, ...);
// Where a cell (or label: XRTTBL_LABEL) is drawn, for tests that click it; False when
// it is not on the screen.
Boolean XrtTblCellRectangle(Widget table, int row, int column, XRectangle* rect);
