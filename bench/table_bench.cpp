// The toolkit's table wrapper at size, beside Motif's XmList given the same rows and the
// same selections, on an Xvfb of the program's own (skipped without one):
//  - AddRow/Table, AddRow/XmList: 10^4 rows of one text cell appended one at a time to a
//    realized table (list), destroyed outside the timing;
//  - SelectAll/*: every one of 10^4 rows selected (Table::select_all; the list's
//    positions one by one), cleared outside the timing;
//  - Drag/*: a drag with button 1 from row 0 to row 9999 whose pointer reports a motion
//    every 10^4/<motions> rows: the table's select callback gets the begin, each extend,
//    the end and the done as the widget gives them; the list deselects and selects the
//    range from the anchor on each motion, as its extended selection does;
//  - SelectDeselect/*: select_row then deselect_row of each of 10^4 rows (2 * 10^4 calls;
//    XmListSelectPos / XmListDeselectPos).
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <Xm/Form.h>
#include <Xm/List.h>
#include <Xm/Xm.h>
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apptk/Table.h"
#include "apptk/XvfbSession.h"

namespace {

constexpr int kRows = 10000;

struct Screen {
    apptk_testing::Xvfb x{"1024x768x24"};
    XtAppContext app = nullptr;
    Display* display = nullptr;
    std::vector<std::string> texts;
    Screen() {
        for (int r = 0; r < kRows; ++r) texts.push_back("router-" + std::to_string(r) + " : operational");
        if (!x.ok()) return;
        display = apptk_testing::open_display(x, "table_bench", app);
    }
};

Screen& screen() {
    static Screen s;
    return s;
}

Widget new_shell() {
    Widget shell = XtVaAppCreateShell("bench", "Bench", applicationShellWidgetClass, screen().display, XtNwidth,
                                      600, XtNheight, 400, nullptr);
    return XtVaCreateManagedWidget("form", xmFormWidgetClass, shell, nullptr);
}

void settle(Widget w) {
    XSync(XtDisplay(w), False);
    apptk_testing::pump_events(screen().app, 0);
}

void destroy(Widget form) {
    XtDestroyWidget(XtParent(form));
    apptk_testing::pump_events(screen().app, 0);
}

// A realized, empty table of one column.
void make_table(Table& t, Widget form) {
    t.set_parent(form);
    t.create_table(10, 1);
    t.add_col(0);
    XtManageChild(t.get_table());
    XtRealizeWidget(XtParent(form));
    settle(form);
}

void fill_table(Table& t, int rows) {
    for (int r = 0; r < rows; ++r) {
        t.add_row(r);
        t.create_cell(r, 0, screen().texts[static_cast<size_t>(r)].c_str());
    }
}

Widget make_list(Widget form) {
    Widget list = XtVaCreateManagedWidget("list", xmListWidgetClass, form, XmNselectionPolicy, XmMULTIPLE_SELECT,
                                          XmNvisibleItemCount, 20, nullptr);
    XtRealizeWidget(XtParent(form));
    settle(form);
    return list;
}

void fill_list(Widget list, int rows) {
    for (int r = 0; r < rows; ++r) {
        XmString s = XmStringCreateLocalized(const_cast<char*>(screen().texts[static_cast<size_t>(r)].c_str()));
        XmListAddItemUnselected(list, s, 0);
        XmStringFree(s);
    }
}

int list_selected(Widget list) {
    int n = 0;
    XtVaGetValues(list, XmNselectedItemCount, &n, nullptr);
    return n;
}

void BM_AddRowTable(benchmark::State& state) {
    if (!screen().display) return state.SkipWithError("no Xvfb");
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Widget form = new_shell();
        Table t;
        make_table(t, form);
        state.ResumeTiming();
        t.repaint_off();
        fill_table(t, rows);
        t.repaint_on();
        settle(form);
        state.PauseTiming();
        if (t.get_num_rows() != rows) {
            state.SkipWithError("rows lost");
            break;
        }
        destroy(form);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_AddRowTable)->Name("AddRow/Table")->Arg(1000)->Arg(kRows)->Unit(benchmark::kMillisecond);

void BM_AddRowList(benchmark::State& state) {
    if (!screen().display) return state.SkipWithError("no Xvfb");
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Widget form = new_shell();
        Widget list = make_list(form);
        state.ResumeTiming();
        fill_list(list, rows);
        settle(form);
        state.PauseTiming();
        destroy(form);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_AddRowList)->Name("AddRow/XmList")->Arg(1000)->Arg(kRows)->Unit(benchmark::kMillisecond);

// The filled table and list the selection rows share, made once.
struct Filled {
    Widget form = nullptr;
    Table table;
    Widget list = nullptr;
    explicit Filled(int rows) {
        form = new_shell();
        make_table(table, form);
        table.repaint_off();
        fill_table(table, rows);
        table.repaint_on();
        Widget lform = new_shell();
        list = make_list(lform);
        fill_list(list, rows);
    }
};

Filled& filled(int rows) {
    static std::map<int, std::unique_ptr<Filled>> made;
    auto& f = made[rows];
    if (!f) f = std::make_unique<Filled>(rows);
    return *f;
}

void BM_SelectAllTable(benchmark::State& state) {
    if (!screen().display) return state.SkipWithError("no Xvfb");
    const int rows = static_cast<int>(state.range(0));
    Table& t = filled(rows).table;
    for (auto _ : state) {
        t.select_all();
        state.PauseTiming();
        if (t.get_num_selected() != rows) {
            state.SkipWithError("not every row is selected");
            break;
        }
        t.deselect_all();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_SelectAllTable)->Name("SelectAll/Table")->Arg(1000)->Arg(kRows)->Unit(benchmark::kMillisecond);

void BM_SelectAllList(benchmark::State& state) {
    if (!screen().display) return state.SkipWithError("no Xvfb");
    const int rows = static_cast<int>(state.range(0));
    Widget list = filled(rows).list;
    for (auto _ : state) {
        for (int p = 1; p <= rows; ++p) XmListSelectPos(list, p, False);
        state.PauseTiming();
        if (list_selected(list) != rows) {
            state.SkipWithError("not every row is selected");
            break;
        }
        XmListDeselectAllItems(list);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_SelectAllList)->Name("SelectAll/XmList")->Arg(1000)->Arg(kRows)->Unit(benchmark::kMillisecond);

void drag_step(Table& t, int reason, int row, XEvent& event) {
    XrtTblSelectCallbackStruct cbs{};
    cbs.reason = reason;
    cbs.event = &event;
    cbs.row = row;
    cbs.column = 0;
    cbs.select_ok = True;
    t.select_cb(&cbs);
}

void BM_DragTable(benchmark::State& state) {
    if (!screen().display) return state.SkipWithError("no Xvfb");
    const int rows = static_cast<int>(state.range(0));
    Table& t = filled(rows).table;
    const int motions = static_cast<int>(state.range(1));
    XEvent press{}, motion{}, release{};
    press.type = ButtonPress;
    press.xbutton.button = 1;
    motion.type = MotionNotify;
    motion.xmotion.state = Button1Mask;
    release.type = ButtonRelease;
    release.xbutton.button = 1;
    for (auto _ : state) {
        drag_step(t, XRTTBL_REASON_SELECT_BEGIN, 0, press);
        for (int m = 1; m <= motions; ++m) drag_step(t, XRTTBL_REASON_SELECT_EXTEND, rows * m / motions - 1, motion);
        drag_step(t, XRTTBL_REASON_SELECT_END, rows - 1, release);
        drag_step(t, XRTTBL_REASON_SELECT_DONE, rows - 1, release);
        state.PauseTiming();
        if (t.get_num_selected() != rows) {
            state.SkipWithError("the drag did not select every row");
            break;
        }
        t.deselect_all();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_DragTable)->Name("Drag/Table")->Args({1000, 1})->Args({kRows, 1})->Args({kRows, 10})->Unit(benchmark::kMillisecond);

void BM_DragList(benchmark::State& state) {
    if (!screen().display) return state.SkipWithError("no Xvfb");
    const int rows = static_cast<int>(state.range(0));
    Widget list = filled(rows).list;
    const int motions = static_cast<int>(state.range(1));
    for (auto _ : state) {
        XmListSelectPos(list, 1, False);
        for (int m = 1; m <= motions; ++m) {
            XmListDeselectAllItems(list);
            for (int p = 1; p <= rows * m / motions; ++p) XmListSelectPos(list, p, False);
        }
        state.PauseTiming();
        if (list_selected(list) != rows) {
            state.SkipWithError("the drag did not select every row");
            break;
        }
        XmListDeselectAllItems(list);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_DragList)->Name("Drag/XmList")->Args({1000, 1})->Args({kRows, 1})->Args({kRows, 10})->Unit(benchmark::kMillisecond);

void BM_SelectDeselectTable(benchmark::State& state) {
    if (!screen().display) return state.SkipWithError("no Xvfb");
    const int rows = static_cast<int>(state.range(0));
    Table& t = filled(rows).table;
    for (auto _ : state) {
        for (int r = 0; r < rows; ++r) t.select_row(r);
        for (int r = 0; r < rows; ++r) t.deselect_row(r);
        if (t.get_num_selected() != 0) {
            state.SkipWithError("rows stayed selected");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 2 * rows);
}
BENCHMARK(BM_SelectDeselectTable)->Name("SelectDeselect/Table")->Arg(1000)->Arg(kRows)->Unit(benchmark::kMillisecond);

void BM_SelectDeselectList(benchmark::State& state) {
    if (!screen().display) return state.SkipWithError("no Xvfb");
    const int rows = static_cast<int>(state.range(0));
    Widget list = filled(rows).list;
    for (auto _ : state) {
        for (int p = 1; p <= rows; ++p) XmListSelectPos(list, p, False);
        for (int p = 1; p <= rows; ++p) XmListDeselectPos(list, p);
        if (list_selected(list) != 0) {
            state.SkipWithError("rows stayed selected");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 2 * rows);
}
BENCHMARK(BM_SelectDeselectList)->Name("SelectDeselect/XmList")->Arg(1000)->Arg(kRows)->Unit(benchmark::kMillisecond);

}  // namespace
