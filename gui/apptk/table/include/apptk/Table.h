// Row-oriented wrappers over the XRT table widget: rows and columns added and deleted one
// at a time, cells set from plain text, whole rows selected, and a selection that follows
// the mouse (click: just this row; Ctrl-click or button 2: toggle it; a drag with button 1:
// every row from where it started). DoubleClickTable adds application callbacks for single
// and double clicks on a row.
//
//   DoubleClickTable t;
//   t.set_parent(form);
//   t.create_table(10, 3);
//   t.add_double_click_row_call_back(open_object, this);
//   t.add_row(t.get_num_rows());
//   t.create_cell(0, 0, "router-1");
//   t.allow_select(true);
//
// The widget never shows fewer than the minimum rows and columns; rows past the row count
// are empty spares. GUI thread only.
#pragma once

#include <Xm/Xm.h>

#include <cstdio>

#include "xrt/Table.h"

// Pixels per character of a label's or cell's width.
constexpr int PIXELS_PER_CHAR = 14;
// Callbacks of each kind a DoubleClickTable keeps.
constexpr int MAX_TABLE_CALL_BACKS = 5;

class Table {
  public:
    Table() = default;
    explicit Table(Widget parent) : parent_(parent) {}
    // Leaves the widget alive.
    virtual ~Table() = default;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    virtual void add_row(int position);
    virtual void add_filled_row(int position, XmString* values, int num_values);
    virtual void allow_select(bool on);
    virtual void create_cell(int row, int column, const char* text);
    virtual void create_col_label(int column, const char* text, int width_chars);
    virtual void create_table();
    virtual void delete_row(int row);
    virtual int get_selected_row();
    virtual void select_cb(XrtTblSelectCallbackStruct* cbs);
    // The Xt callback: the object is the client data.
    static void select_cb(Widget w, XtPointer client, XtPointer call);

    void set_parent(Widget parent) { parent_ = parent; }
    // Sets the minimums and makes the widget (unmanaged).
    void create_table(int rows, int columns);
    void set_table(Widget table);

    void add_col(int position);
    void create_edit_cell(int row, int column, const char* text);
    void create_row_label(int row, const char* text, int width_chars);
    // The cell's text, to be freed with XtFree; null when it has none.
    char* get_cell(int row, int column);
    void clear_all();
    void set_num_rows(int n);
    void set_num_cols(int n);

    int get_num_rows() const { return num_rows_; }
    int get_num_cols() const { return num_cols_; }
    int get_num_selected() const { return num_selected_; }
    Widget get_parent() const { return parent_; }
    Widget get_table() const { return table_; }
    int get_top_row() const;
    // Applied only for 0 <= row <= the row count.
    void set_top_row(int row);
    void repaint_off();
    void repaint_on();
    void pointer_off();
    void pointer_on();
    bool commit(bool force);
    bool cancel(bool force);
    // The table as a PostScript page into an open stream.
    void print_table(FILE* out);

    // The index of the selected range holding the row's first cell, or -1.
    int is_selected(int row) const;
    void select_row(int row);
    void deselect_row(int row);
    void deselect_all();
    void select_all();
    void delete_selected();

  protected:
    // Inserts the row (with values when given) and keeps top and selected rows in place.
    void insert_row(int position, XmString* values, int num_values, bool keep_min_by_deleting);
    // The selection rules shared by both classes: steps for reasons 129, 130 and 131.
    void select_start(int row, int button, bool ctrl, int& start_row);
    void select_extend(int row, int button, bool ctrl, int start_row);
    void set_cells_context(int row, int column, const char* name, XtArgVal value);
    void override_translations();

    int num_cols_ = 0;
    int min_cols_ = 5;
    int min_rows_ = 10;
    int num_rows_ = 0;
    int num_selected_ = 0;
    int selected_row_ = -1;
    Widget parent_ = nullptr;
    Widget table_ = nullptr;

  private:
    static int sel_start_row_;
};

// A list whose rows are picked by single and double clicks.
class DoubleClickTable : public Table {
  public:
    using RowCallBack = void (*)(void*);

    DoubleClickTable() = default;
    // Destroys the widget.
    ~DoubleClickTable() override;

    void add_row(int position) override;
    void add_filled_row(int position, XmString* values, int num_values) override;
    void allow_select(bool on) override;
    void create_cell(int row, int column, const char* text) override;
    void create_col_label(int column, const char* text, int width_chars) override;
    void create_table() override;
    void delete_row(int row) override;
    int get_selected_row() override;
    void select_cb(XrtTblSelectCallbackStruct* cbs) override;
    using Table::create_table;
    using Table::select_cb;

    // Appends a callback; past MAX_TABLE_CALL_BACKS it is refused with a message on
    // standard error. False when refused.
    bool add_single_click_row_call_back(RowCallBack fn, void* data);
    bool add_double_click_row_call_back(RowCallBack fn, void* data);

  private:
    struct Entry {
        RowCallBack fn;
        void* data;
    };
    void call(const Entry* table, int count);
    void fit_rows();

    Entry single_[MAX_TABLE_CALL_BACKS]{};
    Entry double_[MAX_TABLE_CALL_BACKS]{};
    int num_single_ = 0;
    int num_double_ = 0;
    static int sel_start_row_;
};
