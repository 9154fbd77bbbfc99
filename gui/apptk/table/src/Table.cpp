// The table wrappers' bookkeeping over the XRT table: counts of data rows and columns,
// spare rows up to the minimum, the selected rows as whole-row ranges, and the selection
// rules the mouse follows.
#include "apptk/Table.h"

#include <Xm/DragDrop.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

// Wraps an XRT table widget so that callers work in data rows while the widget may show extra
// empty ones. The widget must be created first, then rows and columns added, then cells filled,
// because the cell setters check against num_rows_ and num_cols_. Once allow_select is on, select
// events go through the static select_cb to the object's own handler, which applies select_start
// and select_extend. These change the widget's selected list together with num_selected_ and
// selected_row_. DoubleClickTable reuses the insertion and selection code, sizes its rows
// differently and runs registered callbacks on clicks.
int Table::sel_start_row_ = -1;
// Each class has one start row for all its tables, not one per object. The shared helpers take it
// as an argument, since inside a Table method the plain name would mean Table's copy.
int DoubleClickTable::sel_start_row_ = -1;

namespace {

// A motion event carries no button number, so the button is read from the held-button mask; button
// 1 wins when both are down. Events of other types, such as keys, give 0, which the selection
// rules ignore.
int button_of(const XEvent* e) {
    if (e->type == ButtonPress || e->type == ButtonRelease)
        return static_cast<int>(e->xbutton.button);
    if (e->type == MotionNotify) {
        if (e->xmotion.state & Button1Mask) return 1;
        if (e->xmotion.state & Button2Mask) return 2;
    }
    return 0;
}

bool ctrl_of(const XEvent* e) {
    unsigned state = 0;
    if (e->type == ButtonPress || e->type == ButtonRelease)
        state = e->xbutton.state;
    else if (e->type == MotionNotify)
        state = e->xmotion.state;
    return (state & ControlMask) != 0;
}

// The list is the widget's current one. select_row and deselect_row copy it before changing it,
// then set the copy and free it.
XrtTblRangeList selected_list(Widget table) {
    XrtTblRangeList list = nullptr;
    XtVaGetValues(table, XmNxrtTblSelectedCellList, &list, nullptr);
    return list;
}

Pixel white(Widget w) {
    return WhitePixelOfScreen(XtScreen(w));
}
Pixel black(Widget w) {
    return BlackPixelOfScreen(XtScreen(w));
}

}  // namespace

// The minimums must be stored before the widget is made, since create_table() sizes it from them.
void Table::create_table(int rows, int columns) {
    min_rows_ = rows;
    min_cols_ = columns;
    create_table();
}

// The widget being replaced is only unmanaged, not destroyed, so it remains its owner's to
// destroy. Passing the current widget returns at once and does not manage it.
void Table::set_table(Widget table) {
    if (table == table_) return;
    if (table_) XtUnmanageChild(table_);
    table_ = table;
    if (table_) XtManageChild(table_);
}

// The context goes in the same call, ahead of the value, because it tells the widget which cells
// the value is for. The context stays where it was put, so later calls must set their own.
void Table::set_cells_context(int row, int column, const char* name, XtArgVal value) {
    Arg args[2];
    XtSetArg(args[0], const_cast<char*>(XmNxrtTblContext), XrtTblSetContext(row, column));
    XtSetArg(args[1], const_cast<char*>(name), value);
    XtSetValues(table_, args, 2);
}

// The widget starts with min_rows_ by min_cols_ empty cells, but num_rows_ and num_cols_ are not
// raised here. Cells are therefore refused until add_row and add_col, or set_num_rows and
// set_num_cols, have been called.
void Table::create_table() {
    table_ =
        XtVaCreateWidget("al_table", xtXrtTableWidgetClass, parent_, XmNxrtTblNumRows, min_rows_,
                         XmNxrtTblNumColumns, min_cols_, XmNxrtTblAllowResize, False, nullptr);
    for (auto [row, column] :
         {std::pair{XRTTBL_ALL, XRTTBL_LABEL}, std::pair{XRTTBL_LABEL, XRTTBL_ALL}})
        XtVaSetValues(table_, XmNxrtTblContext, XrtTblSetContext(row, column),
                      XmNxrtTblBorderTypeContext, 4, XmNxrtTblSelectionPolicy, XRTTBL_SELECT_NONE,
                      nullptr);
    XtVaSetValues(table_, XmNxrtTblContext, XrtTblSetContext(XRTTBL_ALLCELLS, XRTTBL_ALLCELLS),
                  XmNxrtTblShadowThickness, 1, XmNxrtTblEditableContext, False,
                  XmNxrtTblTraversableContext, False, XmNxrtTblBackgroundContext, white(table_),
                  XmNxrtTblForegroundContext, black(table_), nullptr);
    XtVaSetValues(table_, XmNxrtTblImportTargets, 0, nullptr);
    // These resources belong to the XmDisplay object, so drag and drop is turned off for the
    // application's whole display connection, not just for this table.
    XtVaSetValues(XmGetXmDisplay(XtDisplay(table_)), XmNdragInitiatorProtocolStyle, XmDRAG_NONE,
                  XmNdragReceiverProtocolStyle, XmDRAG_NONE, nullptr);
}

// Shared by both classes; keep_min_by_deleting picks how the widget's row count is settled. The
// top row and left column are read first because adding the row can change what is in view.
void Table::insert_row(int position, XmString* values, int num_values, bool keep_min_by_deleting) {
    int left = 0, top = 0;
    XtVaGetValues(table_, XmNxrtTblLeftColumn, &left, XmNxrtTblTopRow, &top, nullptr);
    // Past the data the row is appended after the last data row.
    int p = std::clamp(position, 0, num_rows_);
    ++num_rows_;
    XrtTblAddRows(table_, p, 1, values, num_values);
    if (keep_min_by_deleting) {
        // With a minimum of 10 and 2 data rows, adding one makes 11 widget rows, and row 9, a
        // spare, is deleted to return to 10. From the tenth data row on nothing is deleted, so
        // 10,000 data rows leave 10,001 in the widget.
        if (num_rows_ < min_rows_) XrtTblDeleteRows(table_, min_rows_ - 1, 1);
    } else {
        // Here the widget gets exactly the larger count, with no spare row past the data: 12 data
        // rows with a minimum of 10 give 12.
        XtVaSetValues(table_, XmNxrtTblNumRows, std::max(num_rows_, min_rows_), nullptr);
    }
    // A row put in at or above the top row pushes the view's rows down, so the top moves with
    // them. A top of 0 is left alone here, which lets a new first row show.
    if (top != 0 && p <= top) XtVaSetValues(table_, XmNxrtTblTopRow, top + 1, nullptr);
    if (selected_row_ >= 0) {
        int candidate = top;
        // The selected row's index moves down with its row, and scrolling by one keeps it at the
        // same place on screen. With top 0 and row 15 selected, inserting at 2 gives selected row
        // 16 and top 1.
        if (p <= selected_row_) ++selected_row_, candidate = top + 1;
        // Only a selected row that is actually drawn moves the view. The leftmost column in view
        // is tested so that sideways scrolling does not make the row count as hidden.
        if (XrtTblIsCellVisible(table_, selected_row_, left))
            XtVaSetValues(table_, XmNxrtTblTopRow, candidate, nullptr);
    }
}

void Table::add_row(int position) {
    insert_row(position, nullptr, 0, true);
}

void Table::add_filled_row(int position, XmString* values, int num_values) {
    insert_row(position, values, num_values, true);
}

// Columns follow the same scheme as rows: while data columns are fewer than min_cols_, the column
// at min_cols_ - 1 is a spare and is dropped to make up for the new one.
void Table::add_col(int position) {
    int p = std::clamp(position, 0, num_cols_);
    ++num_cols_;
    XrtTblAddColumns(table_, p, 1, nullptr, 0);
    if (num_cols_ < min_cols_) XrtTblDeleteColumns(table_, min_cols_ - 1, 1);
}

void Table::create_cell(int row, int column, const char* text) {
    // The bounds are the data counts, not the widget's size: with a minimum of 10 and 4 rows
    // added, row 7 is on screen but is still refused.
    if (row >= num_rows_ || column >= num_cols_ || row < 0 || column < 0) {
        std::printf("Error: create_cell -row or column not created yet.\n");
        return;
    }
    XmString s = XmStringCreateLocalized(const_cast<char*>(text ? text : ""));
    XtVaSetValues(table_, XmNxrtTblContext, XrtTblSetContext(row, column),
                  XmNxrtTblCellValueContext, s, XmNxrtTblEditableContext, False, nullptr);
    XmStringFree(s);
}

void Table::create_edit_cell(int row, int column, const char* text) {
    if (row >= num_rows_ || column >= num_cols_ || row < 0 || column < 0) {
        std::printf("Error: create_edit_cell -row or column not created yet.\n");
        return;
    }
    XmString s = XmStringCreateLocalized(const_cast<char*>(text ? text : ""));
    // Unlike create_cell, this also makes the cell traversable, which create_table turned off for
    // all cells, so that the keyboard focus can enter it.
    XtVaSetValues(table_, XmNxrtTblContext, XrtTblSetContext(row, column),
                  XmNxrtTblCellValueContext, s, XmNxrtTblEditableContext, True,
                  XmNxrtTblTraversableContext, True, nullptr);
    XmStringFree(s);
}

void Table::create_col_label(int column, const char* text, int width_chars) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(text ? text : ""));
    XtVaSetValues(table_, XmNxrtTblContext, XrtTblSetContext(XRTTBL_LABEL, column),
                  XmNxrtTblLabelContext, s, XmNxrtTblAlignmentContext, 3,
                  XmNxrtTblPixelWidthContext, PIXELS_PER_CHAR * width_chars, nullptr);
    XmStringFree(s);
}

void Table::create_row_label(int row, const char* text, int width_chars) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(text ? text : ""));
    // The pixel width is cleared with XRTTBL_NOVALUE so that the width in characters is the one
    // that counts.
    XtVaSetValues(table_, XmNxrtTblContext, XrtTblSetContext(row, XRTTBL_LABEL),
                  XmNxrtTblLabelContext, s, XmNxrtTblAlignmentContext, 5, XmNxrtTblCharWidthContext,
                  width_chars, XmNxrtTblPixelWidthContext, XRTTBL_NOVALUE, nullptr);
    XmStringFree(s);
    // This second call reaches beyond the label: it gives all data cells the same character width
    // and alignment, and clears their pixel width.
    XtVaSetValues(table_, XmNxrtTblContext, XrtTblSetContext(XRTTBL_ALLCELLS, XRTTBL_ALLCELLS),
                  XmNxrtTblCharWidthContext, width_chars, XmNxrtTblPixelWidthContext,
                  XRTTBL_NOVALUE, XmNxrtTblAlignmentContext, 3, nullptr);
}

// Returns a new string that the caller frees with XtFree, or null when the position is outside the
// stored values or the cell has none. The bounds are those of the widget's value table, so a row
// without stored values also gives null.
char* Table::get_cell(int row, int column) {
    XrtTblXmStringTable values = nullptr;
    XtVaGetValues(table_, XmNxrtTblCellValues, &values, nullptr);
    int rows = 0, columns = 0;
    XrtTblGetCellValuesSize(table_, &rows, &columns);
    if (!values || row < 0 || column < 0 || row >= rows || column >= columns || !values[row])
        return nullptr;
    XmString v = values[row][column];
    return v ? XrtTblCvtXmStringToString(v) : nullptr;
}

// Columns and their count are kept; only the rows go back to min_rows_ empty ones. Rows must be
// added again before cells can be set.
void Table::clear_all() {
    XtVaSetValues(table_, XmNxrtTblCellValues, 0, nullptr);
    XtVaSetValues(table_, XmNxrtTblNumRows, min_rows_, nullptr);
    deselect_all();
    num_rows_ = 0;
}

// Sets the minimum as well as the count, so the n rows accept cells at once and later deletions
// pad back up to n.
void Table::set_num_rows(int n) {
    num_rows_ = min_rows_ = n;
    XtVaSetValues(table_, XmNxrtTblNumRows, n, nullptr);
}

void Table::set_num_cols(int n) {
    num_cols_ = min_cols_ = n;
    XtVaSetValues(table_, XmNxrtTblNumColumns, n, nullptr);
}

int Table::get_top_row() const {
    int top = 0;
    XtVaGetValues(table_, XmNxrtTblTopRow, &top, nullptr);
    return top;
}

// A row outside 0 to num_rows_ is ignored and the view stays put; num_rows_ itself, one past the
// last data row, is accepted.
void Table::set_top_row(int row) {
    if (row < 0 || row > num_rows_) return;
    XtVaSetValues(table_, XmNxrtTblTopRow, row, nullptr);
}

// Repainting is a flag, not a count: one repaint_on ends any number of repaint_off calls.
// select_all ends with repaint_on, so it also ends a caller's own repaint_off.
void Table::repaint_off() {
    XtVaSetValues(table_, XmNxrtTblRepaint, False, nullptr);
}
void Table::repaint_on() {
    XtVaSetValues(table_, XmNxrtTblRepaint, True, nullptr);
}
void Table::pointer_off() {
    set_cells_context(XRTTBL_ALLCELLS, XRTTBL_ALLCELLS, XmNxrtTblTrackCursor, False);
}
void Table::pointer_on() {
    set_cells_context(XRTTBL_ALLCELLS, XRTTBL_ALLCELLS, XmNxrtTblTrackCursor, True);
}
bool Table::commit(bool force) {
    return XrtTblCommitEdit(table_, force);
}
bool Table::cancel(bool force) {
    return XrtTblCancelEdit(table_, force);
}
void Table::print_table(FILE* out) {
    XrtTblVaDrawPS(table_, out, 20, 12, 27, 1, 7, 18, 0);
}

// Returns the index of the row's range in the widget's selected list, or -1. Index 0 is a valid
// hit, so callers must compare with >= 0. Column 0 can stand for the row because the ranges made
// here span all columns.
int Table::is_selected(int row) const {
    int index = -1;
    return XrtTblIsCellSelected(table_, row, 0, &index) ? index : -1;
}

void Table::select_row(int row) {
    bool already = is_selected(row) >= 0;
    // The row becomes the current one even if it was already selected; only the list and the count
    // are guarded against a duplicate.
    selected_row_ = row;
    if (already) return;
    XrtTblRange range;
    XrtTblSetRange(&range, row, 0, row, INT_MAX);
    XrtTblRangeList list = XrtTblRangeListAdd(XrtTblRangeListCopy(selected_list(table_)), &range);
    XtVaSetValues(table_, XmNxrtTblSelectedCellList, list, nullptr);
    XrtTblRangeListFree(list);
    ++num_selected_;
}

void Table::deselect_row(int row) {
    if (row >= num_rows_) return;
    int index = is_selected(row);
    if (index < 0) return;
    XrtTblRangeList list = XrtTblRangeListCopy(selected_list(table_));
    // This removes a whole range while the count drops by one, so it depends on each range
    // covering a single row, as select_row and select_all build them.
    XrtTblRangeListDelete(list, index);
    XtVaSetValues(table_, XmNxrtTblSelectedCellList, list, nullptr);
    XrtTblRangeListFree(list);
    if (--num_selected_ <= 0) num_selected_ = 0, selected_row_ = -1;
}

void Table::deselect_all() {
    XtVaSetValues(table_, XmNxrtTblSelectedCellList, 0, nullptr);
    num_selected_ = 0;
    selected_row_ = -1;
}

// Builds the list once and sets it once. Calling select_row for each row would copy the growing
// list every time, about 50 million ranges for 10,000 rows. Spare rows are left out.
void Table::select_all() {
    repaint_off();
    deselect_all();
    XrtTblRangeList list = nullptr;
    for (int r = 0; r < num_rows_; ++r) {
        XrtTblRange range;
        XrtTblSetRange(&range, r, 0, r, INT_MAX);
        list = XrtTblRangeListAdd(list, &range);
    }
    XtVaSetValues(table_, XmNxrtTblSelectedCellList, list, nullptr);
    if (list) XrtTblRangeListFree(list);
    num_selected_ = num_rows_;
    selected_row_ = get_top_row();
    repaint_on();
}

// Relies on the widget moving its selected ranges up when a row is deleted. With rows 1 and 2 of
// five selected, deleting row 1 brings old row 2 to index 1, where the next pass finds it.
void Table::delete_selected() {
    bool top_set = false;
    for (int r = 0; r < num_rows_;) {
        if (is_selected(r) >= 0) {
            delete_row(r);  // the next row now has this index
            continue;
        }
        // At the first unselected row r is still 0, since any rows before it were deleted, so the
        // table scrolls to its start.
        if (!top_set) set_top_row(r), top_set = true;
        ++r;
    }
}

int Table::get_selected_row() {
    return selected_row_;
}

void Table::delete_row(int row) {
    int top = get_top_row();
    if (row >= 0 && row < num_rows_) {
        --num_rows_;
        // This must come before the deletion, after which the index would mean the next row.
        if (is_selected(row) >= 0) --num_selected_, selected_row_ = -1;
        XrtTblDeleteRows(table_, row, 1);
        // While the data is short of the minimum, an empty row is put right after the last data
        // row to replace the one removed.
        if (num_rows_ < min_rows_) XrtTblAddRows(table_, num_rows_, 1, nullptr, 0);
    }
    if (top != 0 && row <= top) XtVaSetValues(table_, XmNxrtTblTopRow, top - 1, nullptr);
    // If the old top no longer holds data, the view goes to the last data row, or to 0 when the
    // data fits in the minimum.
    if (top >= num_rows_)
        XtVaSetValues(table_, XmNxrtTblTopRow, num_rows_ > min_rows_ ? num_rows_ - 1 : 0, nullptr);
}

// Adds Ctrl with button 1 and plain button 2 as selection starts, so that these presses reach
// select_cb. The clip children are separate widgets with their own translations, so each one needs
// the override too.
void Table::override_translations() {
    XtTranslations t = XtParseTranslationTable(
        "Ctrl ~Alt ~Meta ~Shift <Btn1Down>: Select(Start)\n<Btn2Down>: Select(Start)\n<Btn2Up>: "
        "Select(End)");
    XtOverrideTranslations(table_, t);
    Widget* clips = nullptr;
    XtVaGetValues(table_, XmNxrtTblClipChildren, &clips, nullptr);
    for (Widget* c = clips; c && *c; ++c) XtOverrideTranslations(*c, t);
}

// Turn it on once per widget: XtAddCallback keeps duplicates, and a second entry would apply each
// press twice. Turning it off changes the policy and leaves the callback in place.
void Table::allow_select(bool on) {
    if (on) {
        XtVaSetValues(table_, XmNxrtTblContext, XrtTblSetContext(XRTTBL_ALLCELLS, XRTTBL_ALLCELLS),
                      XmNxrtTblSelectionPolicy, XRTTBL_SELECT_RANGE, XmNxrtTblBackgroundContext,
                      white(table_), XmNxrtTblForegroundContext, black(table_), nullptr);
        XtAddCallback(table_, XmNxrtTblSelectCallback, &Table::select_cb, this);
    } else {
        set_cells_context(XRTTBL_ALLCELLS, XRTTBL_ALLCELLS, XmNxrtTblSelectionPolicy,
                          XRTTBL_SELECT_NONE);
    }
    override_translations();
}

// Xt needs a plain function, so the object travels as client data. DoubleClickTable registers this
// same function, and the inner call reaches its own handler.
void Table::select_cb(Widget, XtPointer client, XtPointer call) {
    static_cast<Table*>(client)->select_cb(static_cast<XrtTblSelectCallbackStruct*>(call));
}

// Ctrl with button 1, or button 2, toggles the row. Plain button 1 makes it the only selected row,
// or clears it if it already was. From {2}, Ctrl-click on 4 gives {2, 4}, Ctrl-click on 2 gives
// {4}, and a click on 4 gives none. When the press takes the row out, start_row becomes -1 so that
// a drag from there selects nothing.
void Table::select_start(int row, int button, bool ctrl, int& start_row) {
    start_row = row;
    if (is_selected(row) >= 0) {
        if (button == 2 || (button == 1 && ctrl)) {
            deselect_row(row);
            start_row = -1;
        } else if (button == 1) {
            if (num_selected_ <= 1) {
                deselect_row(row);
                start_row = -1;
            } else {
                deselect_all();
                select_row(row);
            }
        }
    } else if (button == 2 || (button == 1 && ctrl)) {
        select_row(row);
    } else if (button == 1) {
        deselect_all();
        select_row(row);
    }
}

void Table::select_extend(int row, int button, bool ctrl, int start_row) {
    if (button != 1 || start_row < 0) return;
    // Without Ctrl the range is rebuilt from the start row at each step, so dragging back shrinks
    // it; with Ctrl, rows already selected stay.
    if (!ctrl) deselect_all();
    int step = row >= start_row ? 1 : -1;
    // The end is tested after selecting, so both ends are included in either direction. From 7 to
    // 3 the step is -1 and rows 7, 6, 5, 4 and 3 are taken; a drag within one row takes just that
    // row.
    for (int r = start_row;; r += step) {
        select_row(r);
        if (r == row) break;
    }
}

// The kit's own step is vetoed whenever the wrapper has changed the selection itself, so
// the widget's selected list and the wrapper's counts stay the same.
void Table::select_cb(XrtTblSelectCallbackStruct* cbs) {
    if (!cbs->event) return;
    // Spare rows cannot be selected. This return comes before repaint_off, so painting is not left
    // off.
    if (cbs->row < 0 || cbs->row >= num_rows_) {
        cbs->select_ok = False;
        return;
    }
    cbs->select_ok = True;
    cbs->column = -1;
    repaint_off();
    int button = button_of(cbs->event);
    bool ctrl = ctrl_of(cbs->event);
    switch (cbs->reason) {
        case XRTTBL_REASON_SELECT_BEGIN:
            select_start(cbs->row, button, ctrl, sel_start_row_);
            cbs->select_ok = False;
            break;
        case XRTTBL_REASON_SELECT_END:
            // A press that cleared its row left -1; the release puts a real row back as the start
            // for a later extension.
            if (sel_start_row_ == -1) sel_start_row_ = cbs->row;
            break;
        case XRTTBL_REASON_SELECT_EXTEND:
            select_extend(cbs->row, button, ctrl, sel_start_row_);
            cbs->select_ok = False;
            break;
        case XRTTBL_REASON_SELECT_DONE:
            cbs->select_ok = False;
            break;
        default:
            break;
    }
    repaint_on();
}

// DoubleClickTable

DoubleClickTable::~DoubleClickTable() {
    // The wrapper owns its widget, so it must be destroyed before the widget's parent is, while
    // table_ is still valid.
    if (table_) XtDestroyWidget(table_);
}

void DoubleClickTable::create_table() {
    table_ =
        XtVaCreateWidget("al_table", xtXrtTableWidgetClass, parent_, XmNxrtTblVisibleRows,
                         min_rows_, XmNxrtTblVisibleColumns, min_cols_, XmNxrtTblNumRows, min_rows_,
                         XmNxrtTblNumColumns, min_cols_, XmNxrtTblAllowResize, False, nullptr);
    // Makes all the columns data columns at once, so cells need only add_row first. It sets a
    // widget resource and so must follow the creation.
    set_num_cols(min_cols_);
    for (auto [row, column] :
         {std::pair{XRTTBL_ALL, XRTTBL_LABEL}, std::pair{XRTTBL_LABEL, XRTTBL_ALL}})
        set_cells_context(row, column, XmNxrtTblSelectionPolicy, XRTTBL_SELECT_NONE);
    for (int c = 0; c < min_cols_; ++c)
        XtVaSetValues(table_, XmNxrtTblContext, XrtTblSetContext(XRTTBL_ALLCELLS, c),
                      XmNxrtTblShadowThickness, 1, XmNxrtTblEditableContext, False,
                      XmNxrtTblTraversableContext, False, XmNxrtTblBackgroundContext,
                      WhitePixelOfScreen(XtScreen(table_)), XmNxrtTblForegroundContext,
                      BlackPixelOfScreen(XtScreen(table_)), nullptr);
    set_cells_context(XRTTBL_ALLCELLS, XRTTBL_ALLCELLS, XmNxrtTblAllowCellResize, 2);
    XtVaSetValues(table_, XmNxrtTblFrozenColumns, 1, nullptr);
}

// Drops or restores spare rows in one step: with a minimum of 10, going from 12 data rows to 9
// leaves 10 in the widget.
void DoubleClickTable::fit_rows() {
    XtVaSetValues(table_, XmNxrtTblNumRows, std::max(num_rows_, min_rows_), nullptr);
}

void DoubleClickTable::add_row(int position) {
    insert_row(position, nullptr, 0, false);
}

void DoubleClickTable::add_filled_row(int position, XmString* values, int num_values) {
    insert_row(position, values, num_values, false);
}

void DoubleClickTable::delete_row(int row) {
    if (row < 0 || row >= num_rows_) return;
    --num_rows_;
    if (is_selected(row) >= 0) --num_selected_, selected_row_ = -1;
    XrtTblDeleteRows(table_, row, 1);
    fit_rows();
}

void DoubleClickTable::create_cell(int row, int column, const char* text) {
    if (row >= num_rows_ || column >= num_cols_ || row < 0 || column < 0) {
        std::printf("Error: create_cell -row or column not created yet.\n");
        return;
    }
    // strlen counts bytes, so the width is an estimate from the text's length, not a measured one;
    // null text counts as 0.
    const int width = PIXELS_PER_CHAR * static_cast<int>(std::strlen(text ? text : ""));
    // The cell's value, not editable, and its width in one call, which leaves the context
    // on the whole column: its width as the kit resolves it is read next.
    XmString s = XmStringCreateLocalized(const_cast<char*>(text ? text : ""));
    XtVaSetValues(table_, XmNxrtTblContext, XrtTblSetContext(row, column), XmNxrtTblCellValueContext, s,
                  XmNxrtTblEditableContext, False, XmNxrtTblPixelWidthContext, width, XmNxrtTblContext,
                  XrtTblSetContext(XRTTBL_ALL, column), nullptr);
    XmStringFree(s);
    int current = 0;
    XtVaGetValues(table_, XmNxrtTblPixelWidthContext, &current, nullptr);
    // The column only ever widens here, so a short text does not narrow it under a longer one. Ten
    // characters come to 140 pixels.
    if (current < width) set_cells_context(XRTTBL_LABEL, column, XmNxrtTblPixelWidthContext, width);
}

void DoubleClickTable::create_col_label(int column, const char* text, int width_chars) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(text ? text : ""));
    // The context covers the label and the cells of the column, and the policy set here stops
    // selection in it. Create labels before allow_select(true), which sets the cells' policy
    // again.
    XtVaSetValues(table_, XmNxrtTblContext, XrtTblSetContext(XRTTBL_ALL, column),
                  XmNxrtTblLabelContext, s, XmNxrtTblAlignmentContext, 3,
                  XmNxrtTblPixelWidthContext, PIXELS_PER_CHAR * width_chars,
                  XmNxrtTblSelectionPolicy, XRTTBL_SELECT_NONE, nullptr);
    XmStringFree(s);
}

void DoubleClickTable::allow_select(bool on) {
    set_cells_context(XRTTBL_ALLCELLS, XRTTBL_ALLCELLS, XmNxrtTblSelectionPolicy,
                      on ? XRTTBL_SELECT_RANGE : XRTTBL_SELECT_NONE);
    if (on) XtAddCallback(table_, XmNxrtTblSelectCallback, &Table::select_cb, this);
    override_translations();
}

// Answers only when exactly one row is selected, and reads it from the widget's list instead of
// selected_row_. With {2, 4} selected it gives -1, as it does for a range of several rows.
int DoubleClickTable::get_selected_row() {
    if (num_selected_ != 1) return -1;
    XrtTblRangeList list = nullptr;
    XtVaGetValues(table_, XmNxrtTblSelectedCellList, &list, nullptr);
    const XrtTblRange* r =
        list && XrtTblRangeListCount(list) > 0 ? XrtTblRangeListGet(list, 0) : nullptr;
    return r && r->start_row == r->end_row ? r->start_row : -1;
}

// Callbacks run in the order they were added. Nothing checks for duplicates, so a function added
// twice runs twice; once the array is full the new one is refused with false.
bool DoubleClickTable::add_single_click_row_call_back(RowCallBack fn, void* data) {
    if (num_single_ >= MAX_TABLE_CALL_BACKS) {
        std::fprintf(stderr,
                     "DoubleClickTable::set_single_click_row_call_back: Exceeded MAX registered "
                     "table callbacks!\n");
        return false;
    }
    single_[num_single_++] = {fn, data};
    return true;
}

bool DoubleClickTable::add_double_click_row_call_back(RowCallBack fn, void* data) {
    if (num_double_ >= MAX_TABLE_CALL_BACKS) {
        std::fprintf(stderr,
                     "DoubleClickTable::set_double_click_row_call_back: Exceeded MAX registered "
                     "table callbacks!\n");
        return false;
    }
    double_[num_double_++] = {fn, data};
    return true;
}

// The count is taken before the loop, so a callback added by a running callback first runs at the
// next event.
void DoubleClickTable::call(const Entry* table, int count) {
    for (int i = 0; i < count; ++i)
        if (table[i].fn) table[i].fn(table[i].data);
}

void DoubleClickTable::select_cb(XrtTblSelectCallbackStruct* cbs) {
    if (!cbs->event) return;
    if (cbs->row < 0 || cbs->row >= num_rows_) {
        cbs->select_ok = False;
        return;
    }
    cbs->select_ok = True;
    cbs->column = -1;
    repaint_off();
    int button = button_of(cbs->event);
    bool ctrl = ctrl_of(cbs->event);
    // Single-click callbacks wait until painting is back on and the selection is settled, so they
    // see the result of the event.
    bool singles = false;
    switch (cbs->reason) {
        case XRTTBL_REASON_SELECT_BEGIN:
            if (cbs->click_count == 2) {
                if (button == 1) {
                    // The first press of the pair has already gone through select_start as an
                    // ordinary click; the second leaves the selection as it is. These callbacks
                    // run while repainting is still off.
                    call(double_, num_double_);
                    cbs->select_ok = False;
                } else if (button == 2) {
                    if (is_selected(cbs->row) >= 0) {
                        deselect_row(cbs->row);
                    } else {
                        select_row(cbs->row);
                        sel_start_row_ = cbs->row;
                    }
                    call(single_, num_single_);
                    cbs->select_ok = False;
                }
            } else {
                select_start(cbs->row, button, ctrl, sel_start_row_);
                cbs->select_ok = False;
                singles = true;
            }
            break;
        case XRTTBL_REASON_SELECT_END:
            if (sel_start_row_ == -1) sel_start_row_ = cbs->row;
            // The press has already run the same callbacks, so a plain click runs each one twice,
            // and a drag adds a run for each extension. Callbacks must cope with being repeated.
            singles = true;
            break;
        case XRTTBL_REASON_SELECT_EXTEND:
            select_extend(cbs->row, button, ctrl, sel_start_row_);
            cbs->select_ok = False;
            singles = true;
            break;
        case XRTTBL_REASON_SELECT_DONE:
            cbs->select_ok = False;
            break;
        default:
            break;
    }
    repaint_on();
    if (singles) call(single_, num_single_);
}
