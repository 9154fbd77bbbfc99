// The table and outliner stand-ins on an Xvfb of the program's own: contexts and their
// specials, rows added and deleted, range lists, clicks through xdotool with their
// callback data and veto, the PostScript page, scrolling by wheel and keys; the outliner's
// node objects, selected-node list, labels and clicks, scrolling to the last of 10^5 rows
// and the keyboard alone.
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <Xm/Form.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>
#include <gtest/gtest.h>
#include <limits.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "apptk/XvfbSession.h"
#include "xrt/Outliner.h"
#include "xrt/Table.h"

namespace {

class XrtX : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        x_ = new apptk_testing::Xvfb("800x600x24");
        if (!x_->ok()) return;
        display_ = apptk_testing::open_display(*x_, "xrt_x", app_);
    }
    static void TearDownTestSuite() {
        if (display_) XtCloseDisplay(display_);
        delete x_;
        x_ = nullptr;
    }
    void SetUp() override {
        if (!x_->ok() || !display_) GTEST_SKIP() << "no Xvfb";
        shell_ = XtVaAppCreateShell("xrt_x", "ApptkX", applicationShellWidgetClass, display_, XtNx, 0, XtNy, 0,
                                    XtNwidth, 600, XtNheight, 400, nullptr);
    }
    void TearDown() override {
        if (shell_) XtDestroyWidget(shell_);
        pump();
    }
    static void pump() { apptk_testing::pump_events(app_, 20); }
    // Keys pressed by xdotool, one after the other, into the shell (the widget with
    // Motif's focus takes them), then handled.
    void keys(const std::vector<std::string>& names) {
        XSetInputFocus(display_, XtWindow(shell_), RevertToParent, CurrentTime);
        pump();
        std::vector<std::string> args{"key", "--delay", "30"};
        args.insert(args.end(), names.begin(), names.end());
        auto r = apptk_testing::xdotool(x_->display(), args);
        ASSERT_EQ(r.status, 0) << r.err;
        XSync(display_, False);
        pump();
        pump();
    }
    // Wheel steps (button 4 up, 5 down) over a point of a widget's window.
    void wheel(Widget w, int button, int steps) {
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(display_, XtWindow(w), DefaultRootWindow(display_), 20, 20, &rx, &ry, &child);
        auto r = apptk_testing::xdotool(x_->display(), {"mousemove", std::to_string(rx), std::to_string(ry), "click",
                                                        "--repeat", std::to_string(steps), "--delay", "20",
                                                        std::to_string(button)});
        ASSERT_EQ(r.status, 0) << r.err;
        XSync(display_, False);
        pump();
        pump();
    }
    // Waits until the widget's window is viewable on the screen.
    void show() {
        XtRealizeWidget(shell_);
        ASSERT_TRUE(apptk_testing::wait_until(
            [&] {
                XWindowAttributes a;
                return XGetWindowAttributes(display_, XtWindow(shell_), &a) && a.map_state == IsViewable;
            },
            pump));
        pump();
    }
    // Clicks (count times) at a point of a widget's window.
    void click(Widget w, int x, int y, int count = 1, int button = 1) {
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(display_, XtWindow(w), DefaultRootWindow(display_), x, y, &rx, &ry, &child);
        auto r = apptk_testing::xdotool(x_->display(), {"mousemove", std::to_string(rx), std::to_string(ry),
                                                        "click", "--repeat", std::to_string(count), "--delay", "50",
                                                        std::to_string(button)});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    static apptk_testing::Xvfb* x_;
    static XtAppContext app_;
    static Display* display_;
    Widget shell_ = nullptr;
};

// The display's multi-click time made long for as long as it lives: xdotool sends a double
// click's presses 50 ms apart, and a loaded machine can hold them apart longer than the
// usual 200 ms, which parts the double click into two clicks.
class LongMultiClick {
  public:
    explicit LongMultiClick(Display* d) : d_(d), was_(XtGetMultiClickTime(d)) { XtSetMultiClickTime(d, 5000); }
    ~LongMultiClick() { XtSetMultiClickTime(d_, was_); }
    LongMultiClick(const LongMultiClick&) = delete;
    LongMultiClick& operator=(const LongMultiClick&) = delete;

  private:
    Display* d_;
    int was_;
};

apptk_testing::Xvfb* XrtX::x_ = nullptr;
XtAppContext XrtX::app_ = nullptr;
Display* XrtX::display_ = nullptr;

std::string cell_text(Widget t, int row, int column) {
    XmString s = nullptr;
    XtVaSetValues(t, XmNxrtTblContext, XrtTblSetContext(row, column), nullptr);
    XtVaGetValues(t, XmNxrtTblCellValueContext, &s, nullptr);
    char* text = XrtTblCvtXmStringToString(s);
    std::string out = text ? text : "<null>";
    XtFree(text);
    return out;
}

void set_cell(Widget t, int row, int column, const char* text) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(text));
    XtVaSetValues(t, XmNxrtTblContext, XrtTblSetContext(row, column), XmNxrtTblCellValueContext, s, nullptr);
    XmStringFree(s);
}

Widget make_table(Widget parent, int rows, int columns) {
    return XtVaCreateManagedWidget("al_table", xtXrtTableWidgetClass, parent, XmNxrtTblNumRows, rows,
                                   XmNxrtTblNumColumns, columns, nullptr);
}

TEST_F(XrtX, ContextsNameCellsLabelsAndEverything) {
    Widget t = make_table(shell_, 3, 2);
    set_cell(t, XRTTBL_ALL, XRTTBL_ALL, "all");
    set_cell(t, 1, XRTTBL_ALLCELLS, "row1");
    set_cell(t, 2, 1, "one");
    EXPECT_EQ(cell_text(t, 0, 0), "all");
    EXPECT_EQ(cell_text(t, 1, 0), "row1");
    EXPECT_EQ(cell_text(t, 1, 1), "row1");
    EXPECT_EQ(cell_text(t, 2, 1), "one");
    EXPECT_EQ(cell_text(t, 5, 0), "<null>");  // beyond the rows

    // Attributes: the last rule that covers a cell wins; labels are their own row/column.
    XtVaSetValues(t, XmNxrtTblContext, XrtTblSetContext(XRTTBL_ALL, XRTTBL_ALL), XmNxrtTblEditableContext, True,
                  XmNxrtTblContext, XrtTblSetContext(XRTTBL_LABEL, XRTTBL_ALL), XmNxrtTblEditableContext, False,
                  nullptr);
    Boolean editable = False;
    XtVaSetValues(t, XmNxrtTblContext, XrtTblSetContext(0, 1), nullptr);
    XtVaGetValues(t, XmNxrtTblEditableContext, &editable, nullptr);
    EXPECT_TRUE(editable);
    XtVaSetValues(t, XmNxrtTblContext, XrtTblSetContext(XRTTBL_LABEL, 1), nullptr);
    XtVaGetValues(t, XmNxrtTblEditableContext, &editable, nullptr);
    EXPECT_FALSE(editable);
    int width = 0;
    XtVaGetValues(t, XmNxrtTblPixelWidthContext, &width, nullptr);
    EXPECT_EQ(width, XRTTBL_NOVALUE);

    XmString label = XmStringCreateLocalized(const_cast<char*>("Name"));
    XtVaSetValues(t, XmNxrtTblContext, XrtTblSetContext(XRTTBL_LABEL, 0), XmNxrtTblLabelContext, label, nullptr);
    XmStringFree(label);
    XmString got = nullptr;
    XtVaGetValues(t, XmNxrtTblLabelContext, &got, nullptr);  // the context (-998, 0) still holds
    char* text = XrtTblCvtXmStringToString(got);
    EXPECT_STREQ(text, "Name");
    XtFree(text);

    int rows = 0, columns = 0;
    XrtTblGetCellValuesSize(t, &rows, &columns);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(columns, 2);
    XrtTblXmStringTable values = nullptr;
    XtVaGetValues(t, XmNxrtTblCellValues, &values, nullptr);
    ASSERT_NE(values, nullptr);
    text = XrtTblCvtXmStringToString(values[2][1]);
    EXPECT_STREQ(text, "one");
    XtFree(text);
    EXPECT_EQ(XrtTblCvtXmStringToString(nullptr), nullptr);
}

bool editable_at(Widget t, int row, int column) {
    Boolean editable = False;
    XtVaSetValues(t, XmNxrtTblContext, XrtTblSetContext(row, column), nullptr);
    XtVaGetValues(t, XmNxrtTblEditableContext, &editable, nullptr);
    return editable;
}

void set_editable(Widget t, int row, int column, Boolean on) {
    XtVaSetValues(t, XmNxrtTblContext, XrtTblSetContext(row, column), XmNxrtTblEditableContext, on, nullptr);
}

// An attribute set on one cell is the cell's: it moves with its row and column, goes with
// them, and stands in the order of every attribute set (the last that covers a cell wins),
// beside those set on many cells at once.
TEST_F(XrtX, ACellsOwnAttributeFollowsItsCellAndTheOrderOfSetting) {
    struct Cell {
        int row, column;
        bool editable;
    };
    struct Row {
        const char* name;
        void (*steps)(Widget);  // on a table of 3 rows and 3 columns
        std::vector<Cell> expect;
    } rows[] = {
        {"a cell's own after the whole table's wins",
         [](Widget t) {
             set_editable(t, XRTTBL_ALL, XRTTBL_ALL, False);
             set_editable(t, 1, 1, True);
         },
         {{1, 1, true}, {1, 0, false}, {0, 1, false}}},
        {"the whole table's after a cell's own wins",
         [](Widget t) {
             set_editable(t, 1, 1, True);
             set_editable(t, XRTTBL_ALLCELLS, XRTTBL_ALLCELLS, False);
         },
         {{1, 1, false}}},
        {"a whole column's after a cell's own wins, in the column only",
         [](Widget t) {
             set_editable(t, 1, 1, True);
             set_editable(t, 1, 2, True);
             set_editable(t, XRTTBL_ALL, 1, False);
         },
         {{1, 1, false}, {1, 2, true}, {XRTTBL_ALL, 1, false}}},
        {"a cell set twice keeps the last",
         [](Widget t) {
             set_editable(t, 2, 0, True);
             set_editable(t, 2, 0, False);
         },
         {{2, 0, false}}},
        {"a row inserted above moves it down",
         [](Widget t) {
             set_editable(t, 1, 1, True);
             XrtTblAddRows(t, 0, 1, nullptr, 0);
         },
         {{2, 1, true}, {1, 1, false}}},
        {"a row inserted below leaves it",
         [](Widget t) {
             set_editable(t, 1, 1, True);
             XrtTblAddRows(t, 2, 1, nullptr, 0);
         },
         {{1, 1, true}, {2, 1, false}}},
        {"its row deleted takes it",
         [](Widget t) {
             set_editable(t, 1, 1, True);
             set_editable(t, 2, 1, True);
             XrtTblDeleteRows(t, 1, 1);
         },
         {{1, 1, true}, {2, 1, false}}},
        {"a column inserted before it moves it right",
         [](Widget t) {
             set_editable(t, 1, 1, True);
             XrtTblAddColumns(t, 0, 1, nullptr, 0);
         },
         {{1, 2, true}, {1, 1, false}}},
        {"its column deleted takes it",
         [](Widget t) {
             set_editable(t, 1, 1, True);
             XrtTblDeleteColumns(t, 1, 1);
         },
         {{1, 1, false}, {1, 0, false}}},
        {"a row label's and a column label's stay with their labels",
         [](Widget t) {
             set_editable(t, 1, XRTTBL_LABEL, True);
             set_editable(t, XRTTBL_LABEL, 1, True);
             XrtTblAddRows(t, 0, 1, nullptr, 0);
             XrtTblAddColumns(t, 0, 1, nullptr, 0);
         },
         {{2, XRTTBL_LABEL, true}, {XRTTBL_LABEL, 2, true}, {2, 2, false}, {1, XRTTBL_LABEL, false}}},
        {"a row cut by the row count comes back without it",
         [](Widget t) {
             set_editable(t, 2, 1, True);
             XtVaSetValues(t, XmNxrtTblNumRows, 2, nullptr);
             XtVaSetValues(t, XmNxrtTblNumRows, 3, nullptr);
         },
         {{2, 1, false}}},
        {"a cell beyond the rows keeps what was set for it until it is made",
         [](Widget t) {
             set_editable(t, 5, 1, True);
             XtVaSetValues(t, XmNxrtTblNumRows, 6, nullptr);
         },
         {{5, 1, true}, {4, 1, false}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Widget t = make_table(shell_, 3, 3);
        r.steps(t);
        for (const Cell& c : r.expect) EXPECT_EQ(editable_at(t, c.row, c.column), c.editable) << c.row << "," << c.column;
        XtDestroyWidget(t);
    }
}

// Cells set one by one on a shown table are drawn together once the events are handled,
// not one by one as they are set, and then the window shows what a full draw of the table
// shows.
TEST_F(XrtX, CellsSetOneByOneAreDrawnOnceTheEventsAreHandled) {
    struct Row {
        const char* name;
        bool repaint_held;  // the cells set between xrtTblRepaint False and True
    } rows[] = {{"repaint left on", false}, {"between repaint off and on", true}};
    show();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Widget t = make_table(shell_, 30, 3);
        XSync(display_, False);
        pump();
        ASSERT_TRUE(apptk_testing::wait_until([&] { return apptk_testing::viewable(t); }, pump));
        XSync(display_, False);
        pump();
        const auto blank = apptk_testing::window_pixels(t);
        if (r.repaint_held) XtVaSetValues(t, XmNxrtTblRepaint, False, nullptr);
        for (int row = 0; row < 30; ++row)
            for (int column = 0; column < 3; ++column)
                set_cell(t, row, column, (std::to_string(row) + "," + std::to_string(column)).c_str());
        if (r.repaint_held) XtVaSetValues(t, XmNxrtTblRepaint, True, nullptr);
        EXPECT_EQ(apptk_testing::window_pixels(t), blank) << "drawn while the cells were set";
        XSync(display_, False);
        pump();
        const auto drawn = apptk_testing::window_pixels(t);
        EXPECT_NE(drawn, blank) << "not drawn once the events were handled";
        XClearArea(display_, XtWindow(t), 0, 0, 0, 0, True);
        XSync(display_, False);
        pump();
        EXPECT_EQ(apptk_testing::window_pixels(t), drawn) << "a full draw shows another table";
        EXPECT_EQ(cell_text(t, 29, 2), "29,2");
        XtDestroyWidget(t);
        pump();
    }
}

// The label column shows while any row has a label, however the labelled rows go.
TEST_F(XrtX, TheLabelColumnShowsWhileARowHasALabel) {
    struct Row {
        const char* name;
        void (*steps)(Widget);  // on a table of 3 rows with a label on row 1
        bool shown;
    } rows[] = {
        {"labelled", [](Widget) {}, true},
        {"its row deleted", [](Widget t) { XrtTblDeleteRows(t, 1, 1); }, false},
        {"another row deleted", [](Widget t) { XrtTblDeleteRows(t, 0, 1); }, true},
        {"its row cut by the row count", [](Widget t) { XtVaSetValues(t, XmNxrtTblNumRows, 1, nullptr); }, false},
        {"its label cleared", [](Widget t) {
             XtVaSetValues(t, XmNxrtTblContext, XrtTblSetContext(1, XRTTBL_LABEL), XmNxrtTblLabelContext, nullptr,
                           nullptr);
         }, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Widget t = make_table(shell_, 3, 2);
        XmString l = XmStringCreateLocalized(const_cast<char*>("r1"));
        XtVaSetValues(t, XmNxrtTblContext, XrtTblSetContext(1, XRTTBL_LABEL), XmNxrtTblLabelContext, l, nullptr);
        XmStringFree(l);
        r.steps(t);
        XRectangle label;
        EXPECT_EQ(XrtTblCellRectangle(t, 0, XRTTBL_LABEL, &label), r.shown);
        XtDestroyWidget(t);
    }
}

TEST_F(XrtX, RowsAndColumnsAreInsertedBeforeAPositionAndDeleted) {
    Widget t = make_table(shell_, 2, 2);
    set_cell(t, 0, 0, "a");
    set_cell(t, 1, 0, "b");
    XmString values[2] = {XmStringCreateLocalized(const_cast<char*>("new")), nullptr};
    ASSERT_TRUE(XrtTblAddRows(t, 1, 1, values, 2));
    XmStringFree(values[0]);
    EXPECT_EQ(cell_text(t, 0, 0), "a");
    EXPECT_EQ(cell_text(t, 1, 0), "new");
    EXPECT_EQ(cell_text(t, 2, 0), "b");
    ASSERT_TRUE(XrtTblAddColumns(t, 0, 1, nullptr, 0));
    EXPECT_EQ(cell_text(t, 2, 1), "b");
    ASSERT_TRUE(XrtTblDeleteRows(t, 0, 1));
    EXPECT_EQ(cell_text(t, 0, 1), "new");
    EXPECT_FALSE(XrtTblDeleteRows(t, 7, 1));
    ASSERT_TRUE(XrtTblDeleteColumns(t, 0, 1));
    int rows = 0, columns = 0;
    XrtTblGetCellValuesSize(t, &rows, &columns);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(columns, 2);
    EXPECT_EQ(cell_text(t, 1, 0), "b");
}

TEST_F(XrtX, RangeListsAndTheSelectedCells) {
    Widget t = make_table(shell_, 5, 3);
    XrtTblRange r;
    XrtTblSetRange(&r, 1, 0, 1, INT_MAX);
    XrtTblRangeList list = XrtTblRangeListAdd(nullptr, &r);
    XrtTblSetRange(&r, 3, 1, 4, 2);
    XrtTblRangeListAdd(list, &r);
    XrtTblRangeList copy = XrtTblRangeListCopy(list);
    EXPECT_TRUE(XrtTblRangeListDelete(copy, 0));
    EXPECT_FALSE(XrtTblRangeListDelete(copy, 5));
    EXPECT_EQ(XrtTblRangeListCount(copy), 1);
    EXPECT_EQ(XrtTblRangeListCount(list), 2);
    XtVaSetValues(t, XmNxrtTblSelectedCellList, list, nullptr);
    XrtTblRangeListFree(list);
    XrtTblRangeListFree(copy);

    struct Case {
        int row, column;
        bool selected;
        int index;
    } cases[] = {{1, 2, true, 0}, {1, 0, true, 0}, {0, 0, false, -1}, {4, 2, true, 1}, {3, 0, false, -1}};
    for (const auto& c : cases) {
        int index = -1;
        EXPECT_EQ(XrtTblIsCellSelected(t, c.row, c.column, &index), c.selected) << c.row << "," << c.column;
        EXPECT_EQ(index, c.index) << c.row << "," << c.column;
    }
    XrtTblRangeList held = nullptr;
    XtVaGetValues(t, XmNxrtTblSelectedCellList, &held, nullptr);
    EXPECT_EQ(XrtTblRangeListCount(held), 2);

    XtVaSetValues(t, XmNxrtTblVisibleRows, 2, XmNxrtTblTopRow, 1, nullptr);
    EXPECT_FALSE(XrtTblIsCellVisible(t, 0, 0));
    EXPECT_TRUE(XrtTblIsCellVisible(t, 2, 0));
    EXPECT_FALSE(XrtTblIsCellVisible(t, 3, 0));
}

struct Seen {
    std::vector<XrtTblSelectCallbackStruct> calls;
    bool veto = false;
};

void record_select(Widget, XtPointer client, XtPointer call) {
    auto* seen = static_cast<Seen*>(client);
    auto* cb = static_cast<XrtTblSelectCallbackStruct*>(call);
    seen->calls.push_back(*cb);
    if (seen->veto) cb->select_ok = False;
}

TEST_F(XrtX, ClicksCallBackWithTheCellAndAVetoKeepsTheSelection) {
    Widget t = make_table(shell_, 4, 2);
    XmString l = XmStringCreateLocalized(const_cast<char*>("r"));
    XtVaSetValues(t, XmNxrtTblContext, XrtTblSetContext(XRTTBL_ALL, XRTTBL_LABEL), XmNxrtTblLabelContext, l, nullptr);
    XmStringFree(l);
    Seen seen;
    XtAddCallback(t, XmNxrtTblSelectCallback, record_select, &seen);
    show();
    XRectangle cell;
    ASSERT_TRUE(XrtTblCellRectangle(t, 2, 1, &cell));
    click(t, cell.x + 4, cell.y + 4);
    ASSERT_TRUE(apptk_testing::wait_until([&] { return seen.calls.size() >= 2; }, pump));
    EXPECT_EQ(seen.calls[0].reason, XRTTBL_REASON_SELECT_BEGIN);
    EXPECT_EQ(seen.calls[0].row, 2);
    EXPECT_EQ(seen.calls[0].column, 1);
    EXPECT_EQ(seen.calls[0].click_count, 1);
    EXPECT_NE(seen.calls[0].event, nullptr);
    EXPECT_EQ(seen.calls[1].reason, XRTTBL_REASON_SELECT_END);
    EXPECT_TRUE(XrtTblIsCellSelected(t, 2, 1, nullptr));

    // A row label covers the row (column -1); a double click counts 2.
    seen.calls.clear();
    XRectangle label;
    ASSERT_TRUE(XrtTblCellRectangle(t, 0, XRTTBL_LABEL, &label));
    {
        LongMultiClick double_click(display_);
        click(t, label.x + 2, label.y + 4, 2);
        ASSERT_TRUE(apptk_testing::wait_until([&] { return seen.calls.size() >= 4; }, pump));
    }
    EXPECT_EQ(seen.calls[0].column, -1);
    EXPECT_EQ(seen.calls[2].click_count, 2);
    EXPECT_TRUE(XrtTblIsCellSelected(t, 0, 1, nullptr));

    // Vetoed: the selection stays where it was.
    seen.calls.clear();
    seen.veto = true;
    click(t, cell.x + 4, cell.y + 4);
    ASSERT_TRUE(apptk_testing::wait_until([&] { return seen.calls.size() >= 2; }, pump));
    EXPECT_FALSE(XrtTblIsCellSelected(t, 2, 1, nullptr));
    EXPECT_TRUE(XrtTblIsCellSelected(t, 0, 0, nullptr));
}

// Rows below the window have no rectangle, however far down they are (an offset past a
// short's range once wrapped back onto the window).
TEST_F(XrtX, AnEditableCellIsEditedInPlaceCommittedOrCancelled) {
    Widget t = make_table(shell_, 3, 2);
    set_cell(t, XRTTBL_ALL, XRTTBL_ALL, "old");
    XtVaSetValues(t, XmNxrtTblContext, XrtTblSetContext(XRTTBL_ALLCELLS, 1), XmNxrtTblEditableContext, True,
                  XmNxrtTblTraversableContext, True, XmNxrtTblContext, XrtTblSetContext(2, 0),
                  XmNxrtTblEditableContext, True, nullptr);  // (2, 0) is not traversable
    show();
    auto press_cell = [&](int row, int column) {
        XRectangle r;
        ASSERT_TRUE(XrtTblCellRectangle(t, row, column, &r));
        click(t, r.x + r.width / 2, r.y + r.height / 2);
    };
    auto editing = [&] {
        Widget f = XtNameToWidget(t, "edit");
        return f && XtIsManaged(f);
    };
    auto field_text = [&] {
        char* v = XmTextFieldGetString(XtNameToWidget(t, "edit"));
        std::string out = v ? v : "";
        XtFree(v);
        return out;
    };
    struct Row {
        const char* name;
        const char* typed;
        std::string end;  // "commit", "cancel", or the key xdotool presses in the field
        const char* after;
    } rows[] = {
        {"commit takes the typed text", "new", "commit", "new"},
        {"cancel keeps the value", "zzz", "cancel", "new"},
        {"Return in the field commits", "ret", "Return", "ret"},
        {"Escape in the field cancels", "esc", "Escape", "ret"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        press_cell(1, 1);
        ASSERT_TRUE(apptk_testing::wait_until(editing, pump));
        EXPECT_EQ(field_text(), cell_text(t, 1, 1));  // the edit starts from the value
        XmTextFieldSetString(XtNameToWidget(t, "edit"), const_cast<char*>(r.typed));
        if (r.end == "commit") {
            EXPECT_TRUE(XrtTblCommitEdit(t, False));
        } else if (r.end == "cancel") {
            EXPECT_TRUE(XrtTblCancelEdit(t, False));
        } else {
            ASSERT_TRUE(apptk_testing::wait_until(
                [&] { return apptk_testing::viewable(XtNameToWidget(t, "edit")); }, pump));
            ASSERT_EQ(apptk_testing::click_widget(x_->display(), XtNameToWidget(t, "edit")).status, 0);
            auto key = apptk_testing::xdotool(x_->display(), {"key", r.end});
            ASSERT_EQ(key.status, 0) << key.err;
        }
        ASSERT_TRUE(apptk_testing::wait_until([&] { return !editing(); }, pump));
        EXPECT_EQ(cell_text(t, 1, 1), r.after);
    }
    // Pressing another editable cell ends the pending edit with its text.
    press_cell(1, 1);
    ASSERT_TRUE(apptk_testing::wait_until(editing, pump));
    XmTextFieldSetString(XtNameToWidget(t, "edit"), const_cast<char*>("moved"));
    press_cell(0, 1);
    ASSERT_TRUE(apptk_testing::wait_until([&] { return cell_text(t, 1, 1) == "moved"; }, pump));
    EXPECT_TRUE(editing());
    EXPECT_EQ(field_text(), "old");
    EXPECT_TRUE(XrtTblCancelEdit(t, False));
    // Cells not editable, or editable but not traversable, start no edit.
    for (auto [row, column] : {std::pair{0, 0}, std::pair{2, 0}}) {
        press_cell(row, column);
        pump();
        EXPECT_FALSE(editing()) << row << "," << column;
    }
    EXPECT_EQ(cell_text(t, 1, 1), "moved");
    EXPECT_EQ(cell_text(t, 0, 1), "old");
    EXPECT_EQ(cell_text(t, 0, 0), "old");
    // Nothing pending: both succeed and change nothing.
    EXPECT_TRUE(XrtTblCommitEdit(t, True));
    EXPECT_TRUE(XrtTblCancelEdit(t, True));
    EXPECT_FALSE(XrtTblCommitEdit(shell_, True));
}

TEST_F(XrtX, RowsBelowTheWindowHaveNoRectangle) {
    Widget t = make_table(shell_, 5000, 1);
    show();
    XRectangle cell;
    ASSERT_TRUE(XrtTblCellRectangle(t, 0, 0, &cell));
    Dimension height = 0;
    XtVaGetValues(t, XmNheight, &height, nullptr);
    int inside = 0;
    for (int r = 0; r < 5000; ++r)
        if (XrtTblCellRectangle(t, r, 0, &cell)) {
            ++inside;
            EXPECT_GE(cell.y, 0) << r;
            EXPECT_LT(cell.y, static_cast<int>(height)) << r;
        }
    EXPECT_LT(inside, 200);
}

TEST_F(XrtX, PostScriptPageHoldsTheCells) {
    Widget t = make_table(shell_, 2, 2);
    set_cell(t, 1, 1, "needle (x)");
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    EXPECT_EQ(XrtTblVaDrawPS(t, f, 20, 12, 27, 1, 7, 18, 0), 0);
    std::fclose(f);
    std::string page(buf, len);
    free(buf);
    EXPECT_EQ(page.rfind("%!PS", 0), 0u);
    EXPECT_NE(page.find("(needle \\(x\\)) show"), std::string::npos);
    EXPECT_NE(page.find("20=12 27=1 7=18"), std::string::npos);
    EXPECT_NE(page.find("showpage"), std::string::npos);
    EXPECT_EQ(XrtTblVaDrawPS(t, nullptr, 0), 1);
}

struct GearSeen {
    std::vector<std::pair<int, Widget>> calls;
};

void record_gear(Widget, XtPointer client, XtPointer call) {
    auto* cb = static_cast<XrtGearCallbackStruct*>(call);
    static_cast<GearSeen*>(client)->calls.emplace_back(cb->reason, cb->node);
}

Widget folder(Widget parent, const char* label, XtPointer data) {
    return XtVaCreateWidget("folder", xmXrtNodeFolderObjectClass, parent, XmNxrtGearLabel,
                            XrtGearStringCreateCharString(label), XmNuserData, data, nullptr);
}

TEST_F(XrtX, OutlinerNodesFollowTheTreeAndTheSelectedListDrains) {
    Widget ol = XtVaCreateManagedWidget("cf_nav_ol", xmXrtOutlinerWidgetClass, shell_, XmNxrtGearAutoSort, True,
                                        nullptr);
    int data = 7;
    Widget root = folder(ol, "AND", &data);
    Widget item = folder(root, "item : x", nullptr);
    Widget nested = folder(root, "NOT", nullptr);
    Widget leaf = folder(nested, "item : y", nullptr);
    EXPECT_EQ(XtParent(leaf), nested);
    EXPECT_EQ(XtParent(nested), root);
    EXPECT_EQ(XtParent(root), ol);
    XtPointer got = nullptr;
    XtVaGetValues(root, XmNuserData, &got, nullptr);
    EXPECT_EQ(got, &data);
    EXPECT_STREQ(XrtGearNodeLabelText(item), "item : x");
    XtVaSetValues(item, XmNxrtGearLabel, XrtGearStringCreateCharString("item : z"), nullptr);
    EXPECT_STREQ(XrtGearNodeLabelText(item), "item : z");

    XtVaSetValues(item, XmNxrtGearSelected, True, nullptr);
    XtVaSetValues(leaf, XmNxrtGearSelected, True, nullptr);
    XrtGearList list = nullptr;
    XtVaGetValues(ol, XmNxrtGearSelectedNodeList, &list, nullptr);
    ASSERT_EQ(XrtGearListGetItemCount(list), 2);
    while (XrtGearListGetItemCount(list) > 0)
        XtVaSetValues(XrtGearListGetItem(list, 0), XmNxrtGearSelected, False, nullptr);
    EXPECT_EQ(XrtGearListGetItem(list, 0), nullptr);

    // A destroyed subtree leaves the list and takes its gadgets.
    XtVaSetValues(leaf, XmNxrtGearSelected, True, nullptr);
    Widget leaf_gadget = XrtGearNodeGadget(leaf);
    int gadget_gone = 0;
    XtAddCallback(
        leaf_gadget, XtNdestroyCallback, [](Widget, XtPointer n, XtPointer) { ++*static_cast<int*>(n); }, &gadget_gone);
    XtDestroyWidget(nested);
    pump();
    EXPECT_EQ(gadget_gone, 1);
    EXPECT_EQ(XrtGearListGetItemCount(list), 0);
}

// The children of one folder as the outliner shows them, top to bottom, by their index
// in `nodes` (a null one is gone).
std::vector<int> shown_order(const std::vector<Widget>& nodes) {
    std::vector<std::pair<Position, int>> at;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (!nodes[i]) continue;
        Position y = 0;
        XtVaGetValues(XrtGearNodeGadget(nodes[i]), XmNy, &y, nullptr);
        at.push_back({y, static_cast<int>(i)});
    }
    std::sort(at.begin(), at.end());
    std::vector<int> out;
    for (const auto& a : at) out.push_back(a.second);
    return out;
}

// Nodes take their places whether they come before the outline is first laid out or
// after (made, relabelled or destroyed between two layouts).
TEST_F(XrtX, AutoSortPutsSiblingsInTheOrderOfTheirLabels) {
    struct Row {
        const char* name;
        Boolean auto_sort;
        std::vector<const char*> made;  // the children of one folder, in the order made
        int relabel;                    // the child whose label then changes, or -1
        const char* new_label;
        std::vector<int> shown;         // top to bottom, by index in `made`
        size_t laid_out_after = 0;      // the outline is laid out once this many are made (0: not)
        int destroyed = -1;             // the child then destroyed, or -1
    } rows[] = {
        {"off: the order they were made", False, {"item : b", "OR ", "item : a", "AND"}, -1, nullptr, {0, 1, 2, 3}},
        {"on: byte order of the labels", True, {"item : b", "OR ", "item : a", "AND"}, -1, nullptr, {3, 1, 2, 0}},
        {"on: equal labels in the order made", True, {"item : x", "AND", "item : x", "item : x"}, -1, nullptr,
         {1, 0, 2, 3}},
        {"on: a changed label moves its node", True, {"item : a", "item : c", "item : e"}, 0, "item : d", {1, 0, 2}},
        {"off: a changed label stays", False, {"item : a", "item : c"}, 0, "item : d", {0, 1}},
        {"on: nodes made after a layout merge in after their equals", True,
         {"item : c", "item : a", "item : e", "item : b", "item : a", "item : f"}, -1, nullptr, {1, 4, 3, 0, 2, 5}, 3},
        {"on: a label changed after a layout goes after its equals", True, {"item : a", "item : c", "item : e"}, 0,
         "item : c", {1, 0, 2}, 3},
        {"on: a sibling destroyed between two layouts", True,
         {"item : d", "item : b", "item : a", "item : c", "item : a"}, -1, nullptr, {2, 4, 3, 0}, 4, 1},
        {"off: made after a layout, in the order made", False, {"item : c", "item : a", "item : b"}, -1, nullptr,
         {0, 1, 2}, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Widget ol = XtVaCreateManagedWidget("cf_nav_ol", xmXrtOutlinerWidgetClass, shell_, XmNxrtGearAutoSort,
                                            r.auto_sort, nullptr);
        Widget root = folder(ol, "AND", nullptr);
        std::vector<Widget> nodes;
        for (const char* label : r.made) {
            nodes.push_back(folder(root, label, nullptr));
            if (nodes.size() != r.laid_out_after) continue;
            shown_order(nodes);  // asking for a gadget's place lays the outline out
            if (r.destroyed >= 0) {
                XtDestroyWidget(nodes[static_cast<size_t>(r.destroyed)]);
                nodes[static_cast<size_t>(r.destroyed)] = nullptr;
            }
        }
        if (r.relabel >= 0)
            XtVaSetValues(nodes[static_cast<size_t>(r.relabel)], XmNxrtGearLabel,
                          XrtGearStringCreateCharString(r.new_label), nullptr);
        if (!XtIsRealized(shell_)) show();
        pump();
        EXPECT_EQ(shown_order(nodes), r.shown);
        XtDestroyWidget(ol);
        pump();
    }
}

TEST_F(XrtX, ClickingANodeCallsBackWithIt) {
    Widget ol = XtVaCreateManagedWidget("cf_nav_ol", xmXrtOutlinerWidgetClass, shell_, nullptr);
    GearSeen seen;
    XtAddCallback(ol, XmNxrtGearSelectionCallback, record_gear, &seen);
    Widget root = folder(ol, "OR ", nullptr);
    Widget child = folder(root, "item : a", nullptr);
    show();
    Widget g = XrtGearNodeGadget(child);
    Position gx = 0, gy = 0;
    Dimension gw = 0, gh = 0;
    XtVaGetValues(g, XmNx, &gx, XmNy, &gy, XmNwidth, &gw, XmNheight, &gh, nullptr);
    click(ol, gx + gw / 2, gy + gh / 2);
    ASSERT_TRUE(apptk_testing::wait_until([&] { return !seen.calls.empty(); }, pump));
    EXPECT_EQ(seen.calls[0].first, XRTGEAR_REASON_SELECT);
    EXPECT_EQ(seen.calls[0].second, child);
    XrtGearList list = nullptr;
    XtVaGetValues(ol, XmNxrtGearSelectedNodeList, &list, nullptr);
    EXPECT_EQ(XrtGearListGetItem(list, 0), child);
    std::string shot = apptk_testing::screenshot(x_->display(), "xrt_outliner");
    EXPECT_FALSE(shot.empty());

    // Two clicks on the root in quick succession: a click, then a double click.
    seen.calls.clear();
    g = XrtGearNodeGadget(root);
    XtVaGetValues(g, XmNx, &gx, XmNy, &gy, XmNwidth, &gw, XmNheight, &gh, nullptr);
    LongMultiClick double_click(display_);
    click(ol, gx + gw / 2, gy + gh / 2, 2);
    ASSERT_TRUE(apptk_testing::wait_until([&] { return seen.calls.size() >= 2; }, pump));
    const std::vector<std::pair<int, Widget>> want{{XRTGEAR_REASON_SELECT, root}, {XRTGEAR_REASON_DOUBLE_CLICK, root}};
    EXPECT_EQ(seen.calls, want);
}

// A first-button click left of a folder's label, on its box, closes the folder: the
// folder-state callbacks come before and after with the new state, the rows below it go
// (their gadgets have no room, nothing is found where they stood) and the next row moves
// up; a second click opens it again. A node without children has no box.
TEST_F(XrtX, AFolderClosesAndOpensByItsBox) {
    Widget ol = XtVaCreateManagedWidget("cf_nav_ol", xmXrtOutlinerWidgetClass, shell_, nullptr);
    GearSeen states;
    XtAddCallback(
        ol, XmNxrtGearFolderStateCallback,
        [](Widget, XtPointer client, XtPointer call) {
            auto* cb = static_cast<XrtGearCallbackStruct*>(call);
            static_cast<GearSeen*>(client)->calls.emplace_back(cb->reason * 10 + (cb->state == XmEXPANDED), cb->node);
        },
        &states);
    Widget root = folder(ol, "AND", nullptr);
    Widget group = folder(root, "OR ", nullptr);
    Widget inner = folder(group, "item : a", nullptr);
    Widget last = folder(root, "item : b", nullptr);
    show();
    auto place = [](Widget node) {
        Position x = 0, y = 0;
        Dimension w = 0, h = 0;
        XtVaGetValues(XrtGearNodeGadget(node), XmNx, &x, XmNy, &y, XmNwidth, &w, XmNheight, &h, nullptr);
        return std::vector<int>{x, y, w, h};
    };
    const std::vector<int> open_inner = place(inner), open_group = place(group), open_last = place(last);
    ASSERT_GT(open_inner[2], 0);
    EXPECT_EQ(XmObjectAtPoint(ol, open_inner[0] + 1, open_inner[1] + 1), XrtGearNodeGadget(inner));
    // The box stands left of the label, in the gap the level's indent leaves.
    auto click_box = [&](Widget node) { click(ol, place(node)[0] - 8, place(node)[1] + place(node)[3] / 2); };

    struct Step {
        const char* name;
        Widget clicked;
        int ends_with;  // reason * 10 + whether the folder is open after the change
        bool inner_shown;
    } steps[] = {
        {"close", group, XRTGEAR_REASON_STATE_CHANGE_END * 10 + 0, false},
        {"open again", group, XRTGEAR_REASON_STATE_CHANGE_END * 10 + 1, true},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.name);
        states.calls.clear();
        click_box(st.clicked);
        ASSERT_TRUE(apptk_testing::wait_until([&] { return states.calls.size() >= 2; }, pump));
        const int open = st.ends_with % 10;
        const std::vector<std::pair<int, Widget>> want{
            {XRTGEAR_REASON_STATE_CHANGE_BEGIN * 10 + open, st.clicked}, {st.ends_with, st.clicked}};
        EXPECT_EQ(states.calls, want);
        EXPECT_EQ(place(group), open_group);
        if (st.inner_shown) {
            EXPECT_EQ(place(inner), open_inner);
            EXPECT_EQ(place(last), open_last);
        } else {
            EXPECT_EQ(place(inner)[2], 0);
            EXPECT_EQ(place(last)[1], open_inner[1]);  // the next row moved up
            EXPECT_EQ(XmObjectAtPoint(ol, open_last[0] + 1, open_last[1] + 1), nullptr);
        }
    }
    // A leaf has no box: a click there changes nothing (seen once a later click on a label
    // has come through).
    GearSeen picks;
    XtAddCallback(ol, XmNxrtGearSelectionCallback, record_gear, &picks);
    states.calls.clear();
    click_box(last);
    click(ol, open_group[0] + 2, open_group[1] + open_group[3] / 2);
    ASSERT_TRUE(apptk_testing::wait_until([&] { return !picks.calls.empty(); }, pump));
    EXPECT_EQ(picks.calls[0].second, group);
    EXPECT_TRUE(states.calls.empty());
    EXPECT_EQ(place(inner), open_inner);
}

// The place of a node's gadget in the outliner's window: x, y, width, height.
std::vector<int> gadget_place(Widget node) {
    Position x = 0, y = 0;
    Dimension w = 0, h = 0;
    XtVaGetValues(XrtGearNodeGadget(node), XmNx, &x, XmNy, &y, XmNwidth, &w, XmNheight, &h, nullptr);
    return {x, y, w, h};
}

// The first-button presses that reached a widget's window, where they landed.
struct Presses {
    std::vector<std::pair<int, int>> at;
};

void record_press(Widget, XtPointer client, XEvent* e, Boolean*) {
    if (e->type == ButtonPress && e->xbutton.button == Button1)
        static_cast<Presses*>(client)->at.emplace_back(e->xbutton.x, e->xbutton.y);
}

// What a click that called nothing back met: the presses that reached the widget's window,
// where the pointer is in it, the buttons held, and the deepest window under the pointer
// (the widget's own, another of this program's by its Xt name, or another client's).
std::string click_report(Widget w, const Presses& presses) {
    std::ostringstream out;
    out << "presses on the window:";
    for (const auto& [x, y] : presses.at) out << " (" << x << "," << y << ")";
    if (presses.at.empty()) out << " none";
    Display* d = XtDisplay(w);
    Window root = 0, child = 0;
    int rx = 0, ry = 0, x = 0, y = 0;
    unsigned int buttons = 0;
    XQueryPointer(d, XtWindow(w), &root, &child, &rx, &ry, &x, &y, &buttons);
    Window at = root;
    int ax = 0, ay = 0;
    for (Window inner = None; XTranslateCoordinates(d, root, at, rx, ry, &ax, &ay, &inner) && inner != None;) at = inner;
    out << "; the pointer at (" << x << "," << y << ") of it, buttons 0x" << std::hex << buttons << ", over window 0x"
        << at << std::dec;
    if (at == XtWindow(w))
        out << " (its own)";
    else if (Widget owner = XtWindowToWidget(d, at))
        out << " (" << XtName(owner) << ")";
    else
        out << " (another client's)";
    return out.str();
}

// Whether the node's whole row lies in the outliner's window.
bool row_in_window(Widget ol, Widget node) {
    const std::vector<int> p = gadget_place(node);
    Dimension height = 0;
    XtVaGetValues(ol, XmNheight, &height, nullptr);
    return p[3] > 0 && p[1] >= 0 && p[1] + p[3] <= height;
}

// An outline as the filter editor shows a big filter: an `and` root over `and` folders of
// nine items each, `nodes` in all; the last node made is the last row.
Widget big_outline(Widget ol, int nodes, Widget& last) {
    Widget root = folder(ol, "AND", nullptr);
    last = root;
    for (int made = 1; made < nodes;) {
        Widget group = last = folder(root, "AND", nullptr);
        ++made;
        for (int i = 0; i < 9 && made < nodes; ++i, ++made) last = folder(group, "item : present : x", nullptr);
    }
    return root;
}

// The requests a change of the outliner sends the server. Nodes made or destroyed on a
// shown outliner send none each (Xt would clear its window for every gadget it managed or
// unmanaged): one redraw is asked for the lot.
constexpr unsigned long kFewRequests = 4;
unsigned long requests_for(Display* d, const std::function<void()>& change) {
    const unsigned long before = XNextRequest(d);
    change();
    return XNextRequest(d) - before;
}

// A big subtree destroyed leaves no row, no selection and no gadget behind that a node
// still carries; its gadgets serve the next nodes, so building it again adds no child to
// the outliner; the new outline shows from its first row though the old one was scrolled.
TEST_F(XrtX, ABigSubtreeDestroyedLeavesNothingAndItsGadgetsServeAgain) {
    Widget ol = XtVaCreateManagedWidget("cf_nav_ol", xmXrtOutlinerWidgetClass, shell_, nullptr);
    show();
    auto children = [&] {
        Cardinal n = 0;
        XtVaGetValues(ol, XmNnumChildren, &n, nullptr);
        return n;
    };
    Widget last = nullptr;
    Widget root = nullptr;
    EXPECT_LE(requests_for(display_, [&] { root = big_outline(ol, 1000, last); }), kFewRequests);
    // A small subtree's gadgets are destroyed one by one, still with no request each.
    Widget small_last = nullptr;
    Widget small_root = big_outline(ol, 200, small_last);
    pump();
    EXPECT_LE(requests_for(display_, [&] { XtDestroyWidget(small_root); }), kFewRequests);
    XtVaSetValues(last, XmNxrtGearSelected, True, nullptr);
    pump();
    const Cardinal built = children();
    const std::vector<int> first_row = gadget_place(root);
    wheel(ol, 5, 10);  // scrolled down: the next outline still shows from its first row
    ASSERT_TRUE(apptk_testing::wait_until([&] { return !row_in_window(ol, root); }, pump));
    XtDestroyWidget(root);
    pump();
    XrtGearList list = nullptr;
    XtVaGetValues(ol, XmNxrtGearSelectedNodeList, &list, nullptr);
    EXPECT_EQ(XrtGearListGetItemCount(list), 0);
    EXPECT_EQ(XmObjectAtPoint(ol, static_cast<Position>(first_row[0] + 1), static_cast<Position>(first_row[1] + 1)),
              nullptr);
    root = big_outline(ol, 1000, last);
    pump();
    EXPECT_EQ(children(), built);
    EXPECT_TRUE(row_in_window(ol, root));
    const std::vector<int> p = gadget_place(root);
    EXPECT_EQ(XmObjectAtPoint(ol, static_cast<Position>(p[0] + 1), static_cast<Position>(p[1] + 1)),
              XrtGearNodeGadget(root));
    XtPointer shown = nullptr;
    XtVaGetValues(XrtGearNodeGadget(last), XmNuserData, &shown, nullptr);
    EXPECT_EQ(shown, last);
}

// A 40-item filter and one of 10^5 nodes (rows far past the 32,767 pixels a window
// coordinate reaches) scroll to their last row by the wheel and by the keys; the last row
// is then drawn (screenshot), found under the pointer and selected by a click.
TEST_F(XrtX, OutlinerScrollsToItsLastRowByWheelAndKeys) {
    struct Row {
        const char* name;
        int nodes;
        std::vector<std::string> keys;  // none: the wheel
        int wheel_steps;
    } rows[] = {
        {"40 items, the wheel", 41, {}, 20},
        {"40 items, the keys", 41, {"Page_Down", "Page_Down", "End"}, 0},
        {"10^5 nodes, the keys", 100000, {"ctrl+End"}, 0},
        {"10^5 nodes, Page_Down after Down", 100000, {"ctrl+End", "Page_Up", "Page_Down", "Down"}, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Widget ol = XtVaCreateManagedWidget("cf_nav_ol", xmXrtOutlinerWidgetClass, shell_, nullptr);
        Widget last = nullptr;
        Widget root = nullptr;
        EXPECT_LE(requests_for(display_, [&] { root = big_outline(ol, r.nodes, last); }), kFewRequests);
        GearSeen seen;
        XtAddCallback(ol, XmNxrtGearSelectionCallback, record_gear, &seen);
        if (!XtIsRealized(shell_)) show();
        pump();
        ASSERT_TRUE(row_in_window(ol, root));
        ASSERT_FALSE(row_in_window(ol, last));
        if (r.keys.empty()) {
            wheel(ol, 5, r.wheel_steps);
        } else {
            XmProcessTraversal(ol, XmTRAVERSE_CURRENT);
            keys(r.keys);
        }
        ASSERT_TRUE(apptk_testing::wait_until([&] { return row_in_window(ol, last); }, pump));
        EXPECT_FALSE(row_in_window(ol, root));
        if (!r.keys.empty()) {
            // The keys selected the row they ended on.
            ASSERT_FALSE(seen.calls.empty());
            EXPECT_EQ(seen.calls.back(), std::make_pair(static_cast<int>(XRTGEAR_REASON_SELECT), last));
        }
        EXPECT_FALSE(apptk_testing::screenshot(x_->display(), std::string("xrt_outliner_last_row_") +
                                                                  std::to_string(r.nodes) + (r.keys.empty() ? "_wheel" : "_keys"))
                         .empty());
        const std::vector<int> p = gadget_place(last);
        EXPECT_EQ(XmObjectAtPoint(ol, static_cast<Position>(p[0] + 1), static_cast<Position>(p[1] + 1)),
                  XrtGearNodeGadget(last));
        seen.calls.clear();
        Presses presses;
        XtAddEventHandler(ol, ButtonPressMask, False, record_press, &presses);
        click(ol, p[0] + p[2] / 2, p[1] + p[3] / 2);
        ASSERT_TRUE(apptk_testing::wait_until([&] { return !seen.calls.empty(); }, pump))
            << "clicked at (" << p[0] + p[2] / 2 << "," << p[1] + p[3] / 2 << "), the last row now at "
            << gadget_place(last)[1] << "; " << click_report(ol, presses);
        EXPECT_EQ(seen.calls[0].second, last);
        // The wheel back up moves the rows down, three a step.
        wheel(ol, 4, 2);
        ASSERT_TRUE(apptk_testing::wait_until([&] { return gadget_place(last)[1] == p[1] + 6 * p[3]; }, pump))
            << gadget_place(last)[1] << " from " << p[1];
        XtDestroyWidget(ol);
        pump();
    }
}

// Tab gives the outliner the focus; the arrows move the selection (Left on a leaf goes to
// its parent), Left and Right close and open a folder, Return opens or closes it, space
// selects, Home and End go to the ends; Tab moves on. Every step tells the callbacks as a
// click does.
TEST_F(XrtX, OutlinerIsOperatedFromTheKeyboard) {
    Widget form = XtVaCreateManagedWidget("form", xmFormWidgetClass, shell_, nullptr);
    Widget field = XtVaCreateManagedWidget("field", xmTextFieldWidgetClass, form, XmNtopAttachment, XmATTACH_FORM,
                                           XmNleftAttachment, XmATTACH_FORM, nullptr);
    Widget ol = XtVaCreateManagedWidget("cf_nav_ol", xmXrtOutlinerWidgetClass, form, XmNtopAttachment,
                                        XmATTACH_WIDGET, XmNtopWidget, field, XmNleftAttachment, XmATTACH_FORM,
                                        XmNrightAttachment, XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, nullptr);
    GearSeen picks, states;
    XtAddCallback(ol, XmNxrtGearSelectionCallback, record_gear, &picks);
    XtAddCallback(ol, XmNxrtGearFolderStateCallback, record_gear, &states);
    Widget root = folder(ol, "AND", nullptr);
    Widget group = folder(root, "OR ", nullptr);
    Widget a = folder(group, "item : a", nullptr);
    folder(group, "item : b", nullptr);
    Widget c = folder(root, "item : c", nullptr);
    show();
    XSetInputFocus(display_, XtWindow(shell_), RevertToParent, CurrentTime);
    XmProcessTraversal(field, XmTRAVERSE_CURRENT);
    pump();
    keys({"Tab"});
    ASSERT_TRUE(apptk_testing::wait_until([&] { return XmGetFocusWidget(shell_) == ol; }, pump));

    auto selected = [&] {
        XrtGearList list = nullptr;
        XtVaGetValues(ol, XmNxrtGearSelectedNodeList, &list, nullptr);
        return XrtGearListGetItem(list, 0);
    };
    auto open = [&] { return gadget_place(a)[3] > 0; };
    struct Step {
        std::string key;
        Widget selected;
        bool group_open;
        int folder_changes;  // begin and end callbacks
    } steps[] = {
        {"Down", root, true, 0},  {"Down", group, true, 0}, {"Left", group, false, 2}, {"Down", c, false, 0},
        {"Up", group, false, 0},  {"Right", group, true, 2}, {"Down", a, true, 0},     {"Left", group, true, 0},
        {"Return", group, false, 2}, {"Return", group, true, 2}, {"End", c, true, 0},   {"Home", root, true, 0},
        {"space", root, true, 0},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.key);
        picks.calls.clear();
        states.calls.clear();
        keys({st.key});
        ASSERT_TRUE(apptk_testing::wait_until([&] { return !picks.calls.empty() || !states.calls.empty(); }, pump));
        EXPECT_EQ(selected(), st.selected);
        if (!picks.calls.empty()) {
            EXPECT_EQ(picks.calls.back().second, st.selected);
        }
        EXPECT_EQ(open(), st.group_open);
        EXPECT_EQ(static_cast<int>(states.calls.size()), st.folder_changes);
    }
    EXPECT_FALSE(apptk_testing::screenshot(x_->display(), "xrt_outliner_keyboard").empty());
    keys({"Tab"});
    ASSERT_TRUE(apptk_testing::wait_until([&] { return XmGetFocusWidget(shell_) != ol; }, pump));
}

// A table of 10^4 rows: the wheel scrolls it three rows a step; with the focus a click
// gives it, the keys move the selected row (the select callback sees a first-button press
// on it) and the window follows, to the last row and back.
TEST_F(XrtX, TableScrollsByWheelAndKeysAndTheSelectionFollows) {
    constexpr int kRows = 10000;
    Widget t = make_table(shell_, kRows, 2);
    set_cell(t, kRows - 1, 0, "last");
    XtVaSetValues(t, XmNwidth, 400, XmNheight, 300, nullptr);
    std::vector<XrtTblSelectCallbackStruct> seen;
    XtAddCallback(
        t, XmNxrtTblSelectCallback,
        [](Widget, XtPointer client, XtPointer call) {
            auto* cb = static_cast<XrtTblSelectCallbackStruct*>(call);
            if (cb->reason == XRTTBL_REASON_SELECT_BEGIN)
                static_cast<std::vector<XrtTblSelectCallbackStruct>*>(client)->push_back(*cb);
        },
        &seen);
    show();
    auto top = [&] {
        int r = -1;
        XtVaGetValues(t, XmNxrtTblTopRow, &r, nullptr);
        return r;
    };
    wheel(t, 5, 4);
    ASSERT_TRUE(apptk_testing::wait_until([&] { return top() == 12; }, pump)) << top();
    wheel(t, 4, 1);
    ASSERT_TRUE(apptk_testing::wait_until([&] { return top() == 9; }, pump)) << top();

    click(t, 5, 2);  // the top row
    ASSERT_TRUE(apptk_testing::wait_until([&] { return !seen.empty(); }, pump));
    ASSERT_EQ(seen.back().row, 9);
    // To the last row first: the window then shows the rows the page keys move by.
    seen.clear();
    keys({"ctrl+End"});
    ASSERT_TRUE(apptk_testing::wait_until([&] { return !seen.empty(); }, pump));
    EXPECT_EQ(seen.back().row, kRows - 1);
    const int shown = kRows - top();
    ASSERT_GT(shown, 5);
    ASSERT_LT(shown, 30);
    EXPECT_FALSE(apptk_testing::screenshot(x_->display(), "xrt_table_last_row").empty());
    struct Step {
        std::string key;
        int row;  // selected after it
    } steps[] = {
        {"Prior", kRows - shown}, {"Next", kRows - 1}, {"ctrl+Home", 0},
        {"Down", 1},              {"Up", 0},           {"Next", shown - 1},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.key);
        seen.clear();
        keys({st.key});
        ASSERT_TRUE(apptk_testing::wait_until([&] { return !seen.empty(); }, pump));
        EXPECT_EQ(seen.back().row, st.row);
        ASSERT_NE(seen.back().event, nullptr);
        int index = -1;
        EXPECT_TRUE(XrtTblIsCellSelected(t, st.row, 0, &index));
        EXPECT_GE(st.row, top());
        EXPECT_LT(st.row, top() + shown);
    }
    EXPECT_EQ(top(), 0);
    // A key that does not move (Page_Down and End on the last row, Up and Home on the
    // first) presses nothing: the row stays selected and the callback hears nothing.
    struct Still {
        std::string to_row, key;
        int row;
    } still[] = {{"ctrl+End", "Next", kRows - 1}, {"ctrl+End", "End", kRows - 1}, {"ctrl+Home", "Up", 0},
                 {"ctrl+Home", "Home", 0}};
    for (const auto& st : still) {
        SCOPED_TRACE(st.key);
        keys({st.to_row});
        ASSERT_TRUE(apptk_testing::wait_until([&] { return XrtTblIsCellSelected(t, st.row, 0, nullptr); }, pump));
        seen.clear();
        keys({st.key});  // handled when it returns
        EXPECT_TRUE(seen.empty());
        EXPECT_TRUE(XrtTblIsCellSelected(t, st.row, 0, nullptr));
    }
}

// The table's top row, and its scroll bar's value, slider size and maximum.
int top_row(Widget t) {
    int r = -1;
    XtVaGetValues(t, XmNxrtTblTopRow, &r, nullptr);
    return r;
}
struct Bar {
    int value = -1, slider = -1, maximum = -1;
};
Bar bar_of(Widget t) {
    Bar b;
    Widget bar = XtNameToWidget(t, "vertical");
    if (bar) XtVaGetValues(bar, XmNvalue, &b.value, XmNsliderSize, &b.slider, XmNmaximum, &b.maximum, nullptr);
    return b;
}
// The rows drawn whole, counted from the top row down by their rectangles.
int rows_drawn(Widget t, int rows) {
    Dimension height = 0;
    XtVaGetValues(t, XmNheight, &height, nullptr);
    int drawn = 0;
    XRectangle cell;
    for (int r = top_row(t); r < rows && XrtTblCellRectangle(t, r, 0, &cell) && cell.y + cell.height <= height; ++r)
        ++drawn;
    return drawn;
}

// Scrolled to the last of 10^4 rows (the keys select it) and then made large, the table
// moves its top row back so that rows fill the window; made small, it keeps the selected
// row in view; a selected row out of view stays out of view. The scroll bar follows each
// time, and moves the rows when it is clicked. Each case's table is clicked after the last
// one was destroyed with the focus (which its shell then no longer counts on).
TEST_F(XrtX, TableAfterAResizeKeepsItsRowsFilledAndTheSelectedRowInView) {
    constexpr int kRows = 10000;
    struct Row {
        const char* name;
        std::vector<std::string> keys;  // from the top row, selected by a click
        int height;
        int top_before_resize;  // -1: whatever the keys left
        int expect_top;         // -1: rows fill the window and the selected row shows at its bottom
    } rows[] = {
        {"at the end, made large", {"ctrl+End"}, 560, -1, -1},
        {"at the end, made small", {"ctrl+End"}, 120, -1, -1},
        {"in the middle, made small", {"Next", "Next"}, 120, -1, -1},
        {"selected out of view, made small", {}, 120, 100, 100},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Widget t = make_table(shell_, kRows, 2);
        set_cell(t, kRows - 1, 0, "last");
        XtVaSetValues(t, XmNwidth, 400, XmNheight, 300, nullptr);
        if (!XtIsRealized(shell_)) show();
        pump();
        click(t, 5, 2);  // the top row: selected, and the focus
        ASSERT_TRUE(apptk_testing::wait_until([&] { return XrtTblIsCellSelected(t, 0, 0, nullptr); }, pump));
        if (!r.keys.empty()) keys(r.keys);
        if (r.top_before_resize >= 0) XtVaSetValues(t, XmNxrtTblTopRow, r.top_before_resize, nullptr);
        pump();
        int selected = -1;
        for (int row = 0; row < kRows && selected < 0; ++row)
            if (XrtTblIsCellSelected(t, row, 0, nullptr)) selected = row;
        ASSERT_GE(selected, 0);
        XtVaSetValues(shell_, XmNheight, r.height, nullptr);  // the table fills the shell
        pump();
        Dimension height = 0;
        XtVaGetValues(t, XmNheight, &height, nullptr);
        ASSERT_EQ(height, r.height);
        const int drawn = rows_drawn(t, kRows);
        if (r.expect_top >= 0) {
            EXPECT_EQ(top_row(t), r.expect_top);
            EXPECT_FALSE(XrtTblIsCellVisible(t, selected, 0));
        } else {
            EXPECT_TRUE(XrtTblIsCellVisible(t, selected, 0)) << selected << " from " << top_row(t);
            EXPECT_GE(selected, top_row(t));
            if (selected == kRows - 1) {
                EXPECT_EQ(top_row(t), kRows - drawn);
            }
        }
        // Rows fill the window: as many drawn whole as its height holds.
        XRectangle cell;
        ASSERT_TRUE(XrtTblCellRectangle(t, top_row(t), 0, &cell));
        EXPECT_EQ(drawn, r.height / cell.height);
        const Bar b = bar_of(t);
        EXPECT_EQ(b.value, top_row(t));
        EXPECT_EQ(b.slider, drawn);
        EXPECT_EQ(b.maximum, kRows);
        EXPECT_FALSE(apptk_testing::screenshot(x_->display(), std::string("xrt_table_resized_") +
                                                                  std::to_string(r.height) + "_" +
                                                                  std::to_string(&r - rows))
                         .empty());
        // A click on the scroll bar's trough below its slider moves a page down, unless
        // the table is at its end.
        const int top = top_row(t);
        click(XtNameToWidget(t, "vertical"), 7, r.height - 20);
        XSync(display_, False);
        pump();
        if (top + drawn < kRows) {
            ASSERT_TRUE(apptk_testing::wait_until([&] { return top_row(t) > top; }, pump));
            EXPECT_EQ(bar_of(t).value, top_row(t));
        } else {
            EXPECT_EQ(top_row(t), top);
        }
        XtDestroyWidget(t);
        pump();
    }
}

// XrtTblIsCellVisible answers by what the window shows: the rows drawn whole and the
// columns that start left of the scroll bar, whatever the visible rows asked for (10).
TEST_F(XrtX, TableCellIsVisibleWhenItIsDrawn) {
    Widget t = make_table(shell_, 100, 6);
    XtVaSetValues(t, XmNxrtTblVisibleRows, 10, nullptr);
    XtVaSetValues(shell_, XmNwidth, 300, nullptr);  // the table fills the shell
    show();
    struct Row {
        int height;
        int top;
    } rows[] = {{500, 0}, {95, 0}, {500, 40}, {95, 50}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.height) + " from row " + std::to_string(r.top));
        XtVaSetValues(shell_, XmNheight, r.height, nullptr);
        XtVaSetValues(t, XmNxrtTblTopRow, r.top, nullptr);
        pump();
        Dimension width = 0, height = 0;
        XtVaGetValues(t, XmNwidth, &width, XmNheight, &height, nullptr);
        ASSERT_EQ(width, 300);
        ASSERT_EQ(height, r.height);
        const int drawn = rows_drawn(t, 100);
        ASSERT_GT(drawn, 0);
        EXPECT_EQ(top_row(t), r.top);
        for (int row = std::max(0, r.top - 2); row < r.top + drawn + 3; ++row) {
            const bool inside = row >= r.top && row < r.top + drawn;
            EXPECT_EQ(XrtTblIsCellVisible(t, row, 0), inside) << row;
        }
        // Columns: those that start left of the scroll bar.
        for (int column = 0; column < 6; ++column) {
            XRectangle cell;
            const bool starts_inside = XrtTblCellRectangle(t, r.top, column, &cell) && cell.x < 300 - 15;
            EXPECT_EQ(XrtTblIsCellVisible(t, r.top, column), starts_inside) << column;
        }
        EXPECT_TRUE(XrtTblIsCellVisible(t, r.top, 0));
        EXPECT_FALSE(XrtTblIsCellVisible(t, r.top, 5));
    }
}

// Rows wider than the outliner's window (a long item two levels down in a pane of 150
// pixels, as the editor's tree pane is at 900x500) scroll sideways: a horizontal scroll bar
// shows along the foot, a click on its trough moves the rows left by a page, and the row
// is then clicked where it now is. Made wide enough, the outliner hides the bar and shows
// the rows from their left edge again; rows that fit never show it.
TEST_F(XrtX, OutlinerScrollsSidewaysWhenItsRowsAreWiderThanItsWindow) {
    const std::string item = "item : equality : { attributeId objectClass, attributeValue globalForm:\"Rec. X.721 | "
                             "ISO/IEC 10165-2 : 1992\":system }";
    struct Row {
        const char* name;
        const char* label;  // the label of the node two levels down
        int width;          // the outliner's
        bool sideways;      // the horizontal bar shows
    } rows[] = {
        {"a long item in a narrow pane", item.c_str(), 150, true},
        {"a short item in a narrow pane", "item : x", 150, false},
        {"a long item in a wide pane", item.c_str(), 790, false},
    };
    XtVaSetValues(shell_, XmNwidth, 800, XmNheight, 300, nullptr);
    Widget form = XtVaCreateManagedWidget("form", xmFormWidgetClass, shell_, nullptr);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Widget ol = XtVaCreateManagedWidget("cf_nav_ol", xmXrtOutlinerWidgetClass, form, XmNwidth, r.width, XmNheight,
                                            200, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
                                            nullptr);
        GearSeen picks;
        XtAddCallback(ol, XmNxrtGearSelectionCallback, record_gear, &picks);
        Widget root = folder(ol, "AND", nullptr);
        Widget group = folder(root, "OR ", nullptr);
        Widget deep = folder(group, r.label, nullptr);
        if (!XtIsRealized(shell_)) show();
        pump();
        Dimension width = 0;
        XtVaGetValues(ol, XmNwidth, &width, nullptr);
        ASSERT_EQ(width, r.width);
        Widget bar = XtNameToWidget(ol, "horizontal");
        ASSERT_NE(bar, nullptr);
        const std::vector<int> before = gadget_place(deep);
        ASSERT_TRUE(apptk_testing::wait_until([&] { return apptk_testing::viewable(bar) == r.sideways; }, pump));
        if (r.sideways) {
            ASSERT_GT(before[0] + before[2], r.width);
            int maximum = 0, slider = 0, value = -1;
            XtVaGetValues(bar, XmNmaximum, &maximum, XmNsliderSize, &slider, XmNvalue, &value, nullptr);
            EXPECT_GE(maximum, before[0] + before[2]);
            EXPECT_EQ(slider, r.width - 15);
            EXPECT_EQ(value, 0);
            // The trough right of the slider: a page to the left.
            Dimension bar_width = 0;
            XtVaGetValues(bar, XmNwidth, &bar_width, nullptr);
            click(bar, bar_width - 20, 7);
            ASSERT_TRUE(apptk_testing::wait_until([&] { return gadget_place(deep)[0] < before[0]; }, pump));
            XtVaGetValues(bar, XmNvalue, &value, nullptr);
            EXPECT_GT(value, 0);
            const std::vector<int> after = gadget_place(deep);
            EXPECT_EQ(after[0], before[0] - value);
            EXPECT_EQ(gadget_place(root)[0], gadget_place(deep)[0] - 2 * 16);  // the rows move together
            EXPECT_FALSE(apptk_testing::screenshot(x_->display(), "xrt_outliner_sideways").empty());
            // The row is clicked where it now shows, and taken as clicked.
            click(ol, std::max(after[0], 0) + 10, after[1] + after[3] / 2);
            ASSERT_TRUE(apptk_testing::wait_until([&] { return !picks.calls.empty(); }, pump));
            EXPECT_EQ(picks.calls.back().second, deep);
            // Made wide enough, the outliner shows the rows from their left edge again.
            XtVaSetValues(ol, XmNwidth, 790, nullptr);
            ASSERT_TRUE(apptk_testing::wait_until([&] { return !apptk_testing::viewable(bar); }, pump));
            EXPECT_EQ(gadget_place(deep)[0], before[0]);
        } else {
            EXPECT_LE(before[0] + before[2], r.width - 15);
        }
        XtDestroyWidget(ol);
        pump();
    }
}

}  // namespace
