// The table wrappers on an Xvfb of the program's own: the minimum rows and columns kept
// while rows come and go, cells set only where rows and columns were added, and the
// selection following real clicks, Ctrl-clicks, drags and double clicks sent by xdotool;
// the callback tables' bound; select_all over 10,000 rows; a print job of a table; tables
// filled cell by cell and row by row, read back and drawn.
#include <X11/Shell.h>
#include <Xm/Form.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "apptk/PrinterObject.h"
#include "apptk/Table.h"
#include "apptk/XvfbSession.h"

namespace {

using apptk_testing::pump_events;
using apptk_testing::wait_until;

class TableX : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        x_ = new apptk_testing::Xvfb("800x600x24");
        if (x_->ok()) display_ = apptk_testing::open_display(*x_, "table_x_test", app_);
    }
    static void TearDownTestSuite() {
        if (display_) XtCloseDisplay(display_);
        if (app_) XtDestroyApplicationContext(app_);
        delete x_;
        x_ = nullptr, display_ = nullptr, app_ = nullptr;
    }
    void SetUp() override {
        if (!display_) GTEST_SKIP() << "no Xvfb";
        shell_ = XtVaAppCreateShell("tables", "Tables", applicationShellWidgetClass, display_, XmNx,
                                    0, XmNy, 0, nullptr);
        form_ = XtVaCreateManagedWidget("form", xmFormWidgetClass, shell_, nullptr);
    }
    void TearDown() override {
        if (shell_) XtDestroyWidget(shell_);
        pump();
    }
    static void pump() { pump_events(app_, 20); }

    static int widget_rows(Widget t) {
        int rows = 0;
        XtVaGetValues(t, XmNxrtTblNumRows, &rows, nullptr);
        return rows;
    }
    static std::set<int> selected(const Table& t) {
        std::set<int> rows;
        for (int r = 0; r < t.get_num_rows(); ++r)
            if (t.is_selected(r) >= 0) rows.insert(r);
        return rows;
    }
    static std::pair<int, int> row_on_screen(Widget t, int row) {
        XRectangle rect{};
        EXPECT_TRUE(XrtTblCellRectangle(t, row, 0, &rect)) << row;
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(XtDisplay(t), XtWindow(t), DefaultRootWindow(XtDisplay(t)),
                              rect.x + rect.width / 2, rect.y + rect.height / 2, &rx, &ry, &child);
        return {rx, ry};
    }

    static apptk_testing::Xvfb* x_;
    static XtAppContext app_;
    static Display* display_;
    Widget shell_ = nullptr;
    Widget form_ = nullptr;
};

apptk_testing::Xvfb* TableX::x_ = nullptr;
XtAppContext TableX::app_ = nullptr;
Display* TableX::display_ = nullptr;

TEST_F(TableX, RowsComeAndGoAboveTheMinimum) {
    Table plain(form_);
    plain.create_table(10, 5);
    Widget t = plain.get_table();
    EXPECT_EQ(widget_rows(t), 10);
    int columns = 0;
    XtVaGetValues(t, XmNxrtTblNumColumns, &columns, nullptr);
    EXPECT_EQ(columns, 5);
    plain.add_col(0);
    plain.add_col(1);
    for (int r = 0; r < 3; ++r) plain.add_row(plain.get_num_rows());
    EXPECT_EQ(widget_rows(t), 10);
    EXPECT_EQ(plain.get_num_rows(), 3);
    for (int r = 0; r < 3; ++r) plain.create_cell(r, 1, ("cell" + std::to_string(r)).c_str());
    for (int r = 0; r < 3; ++r) {
        char* text = plain.get_cell(r, 1);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), "cell" + std::to_string(r));
        XtFree(text);
    }
    // A row inserted before the others moves them down.
    plain.add_row(0);
    char* moved = plain.get_cell(1, 1);
    ASSERT_NE(moved, nullptr);
    EXPECT_STREQ(moved, "cell0");
    XtFree(moved);
    // Cells outside the added rows and columns are refused and nothing changes.
    testing::internal::CaptureStdout();
    plain.create_cell(7, 0, "x");
    plain.create_cell(0, 3, "x");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("Error: create_cell -row or column not created yet.\n"
                          "Error: create_cell -row or column not created yet.\n"));
    EXPECT_EQ(plain.get_cell(7, 0), nullptr);
    // A top row past the data is not taken.
    plain.set_top_row(2);
    plain.set_top_row(9);
    EXPECT_EQ(plain.get_top_row(), 2);
    while (plain.get_num_rows() > 0) plain.delete_row(0);
    EXPECT_EQ(widget_rows(t), 10);
    EXPECT_EQ(plain.get_top_row(), 0);
    XtDestroyWidget(t);

    DoubleClickTable list;
    list.set_parent(form_);
    list.create_table(10, 3);
    EXPECT_EQ(list.get_num_cols(), 3);
    for (int r = 0; r < 12; ++r) list.add_row(list.get_num_rows());
    EXPECT_EQ(widget_rows(list.get_table()), 12);
    list.delete_row(0);
    list.delete_row(0);
    list.delete_row(0);
    EXPECT_EQ(widget_rows(list.get_table()), 10);
    testing::internal::CaptureStdout();
    list.create_cell(9, 0, "x");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: create_cell -row or column not created yet.\n");
    list.create_cell(8, 2, "abcdefghij");
    int width = 0;
    XtVaSetValues(list.get_table(), XmNxrtTblContext, XrtTblSetContext(XRTTBL_LABEL, 2), nullptr);
    XtVaGetValues(list.get_table(), XmNxrtTblPixelWidthContext, &width, nullptr);
    EXPECT_EQ(width, 140);
}

int single_calls[6];
int double_calls;
void count_single(void* slot) {
    ++*static_cast<int*>(slot);
}
void count_double(void*) {
    ++double_calls;
}

TEST_F(TableX, TheSelectionFollowsClicksCtrlClicksDragsAndDoubleClicks) {
    DoubleClickTable list;
    list.set_parent(form_);
    list.create_table(12, 2);
    for (int r = 0; r < 12; ++r) list.add_row(r);
    for (int r = 0; r < 12; ++r) list.create_cell(r, 0, ("row " + std::to_string(r)).c_str());
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(list.add_single_click_row_call_back(count_single, &single_calls[i]));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(list.add_single_click_row_call_back(count_single, &single_calls[5]));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DoubleClickTable::set_single_click_row_call_back: Exceeded MAX registered table "
              "callbacks!\n");
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(list.add_double_click_row_call_back(count_double, nullptr));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(list.add_double_click_row_call_back(count_double, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DoubleClickTable::set_double_click_row_call_back: Exceeded MAX registered table "
              "callbacks!\n");
    list.allow_select(true);
    list.set_table(list.get_table());
    XtManageChild(list.get_table());
    XtRealizeWidget(shell_);
    Widget t = list.get_table();
    ASSERT_TRUE(wait_until([&] { return apptk_testing::viewable(t); }, pump));
    const std::string& d = x_->display();

    auto expect_selection = [&](const std::set<int>& want, const char* what) {
        XSync(display_, False);
        bool got =
            wait_until([&] { return selected(list) == want; }, pump, std::chrono::seconds(5));
        EXPECT_TRUE(got) << what;
        EXPECT_EQ(list.get_num_selected(), static_cast<int>(want.size())) << what;
    };
    auto click = [&](int row, bool ctrl) {
        auto [x, y] = row_on_screen(t, row);
        std::vector<std::string> args = {"mousemove", std::to_string(x), std::to_string(y)};
        if (ctrl) args.insert(args.end(), {"keydown", "ctrl"});
        args.insert(args.end(), {"click", "1"});
        if (ctrl) args.insert(args.end(), {"keyup", "ctrl"});
        apptk_testing::xdotool(d, args);
    };

    click(2, false);
    expect_selection({2}, "click");
    EXPECT_EQ(list.get_selected_row(), 2);
    // Press and release each ran the five callbacks that were taken.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(single_calls[i], 2) << i;
    EXPECT_EQ(single_calls[5], 0);
    click(4, true);
    expect_selection({2, 4}, "ctrl-click adds");
    EXPECT_EQ(list.get_selected_row(), -1);
    click(2, true);
    expect_selection({4}, "ctrl-click removes");
    click(4, false);
    expect_selection({}, "click on the only selected row");

    auto [x7, y7] = row_on_screen(t, 7);
    auto [x5, y5] = row_on_screen(t, 5);
    auto [x3, y3] = row_on_screen(t, 3);
    apptk_testing::xdotool(
        d, {"mousemove", std::to_string(x7), std::to_string(y7), "mousedown", "1", "mousemove",
            std::to_string(x5), std::to_string(y5), "mousemove", std::to_string(x3),
            std::to_string(y3), "mouseup", "1"});
    expect_selection({3, 4, 5, 6, 7}, "drag from 7 to 3");
    click(5, false);
    expect_selection({5}, "click among several selected");

    auto [x1, y1] = row_on_screen(t, 1);
    apptk_testing::xdotool(d, {"mousemove", std::to_string(x1), std::to_string(y1), "click",
                               "--repeat", "2", "--delay", "60", "1"});
    XSync(display_, False);
    EXPECT_TRUE(wait_until([&] { return double_calls == 5; }, pump, std::chrono::seconds(5)))
        << double_calls;
    pump();
    EXPECT_EQ(double_calls, 5);
    EXPECT_FALSE(apptk_testing::screenshot(d, "table-selection").empty());

    // The keys, once a click gave the table the focus: the selected row follows them, as a
    // click on the row would make it the one selected.
    // On another row than the double click's: a third press on that row within the
    // multi-click time would count as a second double click.
    const int before_click = single_calls[0];
    click(0, false);
    expect_selection({0}, "click before the keys");
    // Its press and release ran the callbacks.
    EXPECT_TRUE(wait_until([&] { return single_calls[0] == before_click + 2; }, pump, std::chrono::seconds(5)));
    const int singles = single_calls[0];
    struct Step {
        const char* key;
        int row;
    } steps[] = {{"Down", 1}, {"Down", 2}, {"ctrl+End", 11}, {"Up", 10}, {"ctrl+Home", 0}};
    for (const auto& st : steps) {
        apptk_testing::xdotool(d, {"key", st.key});
        expect_selection({st.row}, st.key);
        EXPECT_EQ(list.get_selected_row(), st.row) << st.key;
    }
    // Each key ran the single-click callbacks as a click does (a press and a release).
    EXPECT_TRUE(wait_until([&] { return single_calls[0] == singles + 2 * 5; }, pump, std::chrono::seconds(5)))
        << single_calls[0] - singles;

    // A key that does not move leaves the selected row selected: it presses nothing (a
    // press on the only selected row would take it out).
    struct Still {
        const char* to_row;
        const char* key;
        int row;
    } still[] = {{"ctrl+End", "Next", 11}, {"ctrl+End", "End", 11}, {"ctrl+Home", "Prior", 0}, {"ctrl+Home", "Up", 0}};
    for (const auto& st : still) {
        apptk_testing::xdotool(d, {"key", st.to_row});
        expect_selection({st.row}, st.to_row);
        const int before = single_calls[0];
        apptk_testing::xdotool(d, {"key", st.key});
        XSync(display_, False);  // the key is on its way: handled by the next pump
        pump();
        EXPECT_EQ(selected(list), std::set<int>{st.row}) << st.key;
        EXPECT_EQ(list.get_num_selected(), 1) << st.key;
        EXPECT_EQ(single_calls[0], before) << st.key;
    }
}

// A row inserted above the selected row moves the rows in view down by one when the
// selected row is drawn, so that it stays where it was on the screen; a selected row out
// of view leaves the top row as it was. What is drawn decides, not the visible rows the
// table was made with (10).
TEST_F(TableX, ARowInsertedAboveTheSelectedRowKeepsItWhereItIsShown) {
    struct Row {
        const char* name;
        int height_rows;  // the window's height in rows
        int selected;
        int expect_top;
    } rows[] = {
        {"drawn, past the visible rows asked for", 25, 15, 1},
        {"drawn, within them", 25, 5, 1},
        {"not drawn, within the visible rows asked for", 5, 8, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Table plain(form_);
        plain.create_table(10, 2);
        for (int i = 0; i < 40; ++i) plain.add_row(plain.get_num_rows());
        Widget t = plain.get_table();
        XtManageChild(t);
        XtRealizeWidget(shell_);
        ASSERT_TRUE(wait_until([&] { return apptk_testing::viewable(t); }, pump));
        XRectangle cell{};
        ASSERT_TRUE(XrtTblCellRectangle(t, 0, 0, &cell));
        XtVaSetValues(t, XmNheight, r.height_rows * cell.height, nullptr);
        pump();
        plain.select_row(r.selected);
        plain.add_row(2);
        EXPECT_EQ(plain.get_selected_row(), r.selected + 1);
        EXPECT_EQ(plain.get_top_row(), r.expect_top);
        if (r.expect_top > 0) {
            XRectangle now{};
            ASSERT_TRUE(XrtTblCellRectangle(t, r.selected + 1, 0, &now));
            EXPECT_EQ(now.y, r.selected * cell.height);
        }
        XtDestroyWidget(t);
        pump();
    }
}

TEST_F(TableX, SelectAllCoversTenThousandRows) {
    Table big(form_);
    big.create_table(10, 2);
    big.add_col(0);
    big.repaint_off();
    XmString value = XmStringCreateLocalized(const_cast<char*>("v"));
    XmString values[2] = {value, value};
    for (int r = 0; r < 10000; ++r) big.add_filled_row(r, values, 2);
    XmStringFree(value);
    big.repaint_on();
    EXPECT_EQ(widget_rows(big.get_table()), 10000 + 1);  // one spare row past the data
    big.select_all();
    EXPECT_EQ(big.get_num_selected(), 10000);
    EXPECT_EQ(big.get_selected_row(), 0);
    for (int r : {0, 4999, 9999}) EXPECT_GE(big.is_selected(r), 0) << r;
    big.deselect_row(4999);
    EXPECT_EQ(big.get_num_selected(), 9999);
    EXPECT_LT(big.is_selected(4999), 0);
    big.delete_selected();
    EXPECT_EQ(big.get_num_rows(), 1);
    EXPECT_EQ(big.get_num_selected(), 0);
    XtDestroyWidget(big.get_table());
}

// A shown table filled cell by cell (each cell read back as soon as it is set) or row by
// row holds every cell it was given, the cells made editable alone editable; once the
// events are handled its window shows what a full draw of it shows, and a Table draws the
// same whichever way its rows came.
TEST_F(TableX, TablesFilledCellByCellOrRowByRowHoldAndDrawTheirCells) {
    constexpr int kRows = 40, kColumns = 3;
    auto text = [](int row, int column) { return "cell " + std::to_string(row) + "," + std::to_string(column); };
    struct Row {
        const char* name;
        bool double_click;
        bool by_cell;  // else add_filled_row
    } rows[] = {
        {"Table, cell by cell", false, true},
        {"Table, row by row", false, false},
        {"DoubleClickTable, cell by cell", true, true},
        {"DoubleClickTable, row by row", true, false},
    };
    std::map<std::string, std::vector<unsigned long>> drawn;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::unique_ptr<Table> t;
        if (r.double_click) t = std::make_unique<DoubleClickTable>();
        else t = std::make_unique<Table>();
        t->set_parent(form_);
        t->create_table(10, kColumns);
        while (t->get_num_cols() < kColumns) t->add_col(t->get_num_cols());
        Widget w = t->get_table();
        XtManageChild(w);
        if (!XtIsRealized(shell_)) XtRealizeWidget(shell_);
        ASSERT_TRUE(wait_until([&] { return apptk_testing::viewable(w); }, pump));
        XSync(display_, False);
        pump();
        const auto blank = apptk_testing::window_pixels(w);
        for (int row = 0; row < kRows; ++row) {
            if (r.by_cell) {
                t->add_row(row);
                for (int column = 0; column < kColumns; ++column) {
                    if (column == kColumns - 1) t->create_edit_cell(row, column, text(row, column).c_str());
                    else t->create_cell(row, column, text(row, column).c_str());
                    char* got = t->get_cell(row, column);
                    EXPECT_STREQ(got, text(row, column).c_str());
                    XtFree(got);
                }
            } else {
                XmString values[kColumns];
                for (int column = 0; column < kColumns; ++column)
                    values[column] = XmStringCreateLocalized(const_cast<char*>(text(row, column).c_str()));
                t->add_filled_row(row, values, kColumns);
                for (XmString v : values) XmStringFree(v);
            }
        }
        for (int row = 0; row < kRows; ++row)
            for (int column = 0; column < kColumns; ++column) {
                char* got = t->get_cell(row, column);
                EXPECT_STREQ(got, text(row, column).c_str()) << row << "," << column;
                XtFree(got);
                Boolean editable = False;
                XtVaSetValues(w, XmNxrtTblContext, XrtTblSetContext(row, column), nullptr);
                XtVaGetValues(w, XmNxrtTblEditableContext, &editable, nullptr);
                EXPECT_EQ(editable, r.by_cell && column == kColumns - 1) << row << "," << column;
            }
        XSync(display_, False);
        pump();
        const auto after = apptk_testing::window_pixels(w);
        EXPECT_NE(after, blank) << "the cells were not drawn";
        XClearArea(display_, XtWindow(w), 0, 0, 0, 0, True);
        XSync(display_, False);
        pump();
        EXPECT_EQ(apptk_testing::window_pixels(w), after) << "a full draw shows other cells";
        drawn[r.name] = after;
        if (!r.double_click) XtDestroyWidget(w);  // a DoubleClickTable takes its widget with it
        t.reset();
        pump();
    }
    EXPECT_EQ(drawn["Table, cell by cell"], drawn["Table, row by row"]);
}

// A print job made from the wrapper exports the wrapper's cells, an empty cell as an
// empty field.
TEST_F(TableX, APrintJobMadeFromTheTableExportsItsCells) {
    Table small(form_);
    small.create_table(2, 3);
    for (int c = 0; c < 3; ++c) small.add_col(c);
    small.add_row(0);
    small.add_row(1);
    small.create_cell(0, 0, "a");
    small.create_cell(0, 2, "c");
    small.create_cell(1, 1, "e");
    PrinterObjectTable job(small);
    EXPECT_EQ(job.table(), small.get_table());
    ASSERT_EQ(job.create_text_file(), PrinterObjectBase::kOk) << get_error_message();
    ASSERT_TRUE(job.file());
    std::ifstream in(*job.file());
    std::stringstream text;
    text << in.rdbuf();
    // Every row and column of the widget, spare ones included: the data in the first.
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    int rows = 0, columns = 0;
    XrtTblGetCellValuesSize(small.get_table(), &rows, &columns);
    ASSERT_EQ(lines.size(), static_cast<size_t>(rows));
    // Each field ends in a tab.
    EXPECT_EQ(lines[0], "a\t\tc\t" + std::string(columns - 3, '\t'));
    EXPECT_EQ(lines[1], "\te\t\t" + std::string(columns - 3, '\t'));
    job.remove_file();
    XtDestroyWidget(small.get_table());
}

}  // namespace
