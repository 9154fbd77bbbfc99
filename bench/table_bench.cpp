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
//    XmListSelectPos / XmListDeselectPos);
//  - FillByCell/Table/<rows>: a realized Table of 3 columns, repaint left on as an
//    application leaves it, filled with 10^3, 10^4 and 10^5 rows one cell at a time: each
//    row added at the end, then its cells set (two by create_cell, the third by
//    create_edit_cell), then the events handled until the window is drawn; made and
//    destroyed outside the timing;
//  - FillByCell/DoubleClickTable/<rows>: the same with the list the toolkit's applications
//    pick rows from, whose cells also widen their columns to their text;
//  - FillByCell/Widget/<rows>: the table widget alone, made with the rows, its cells set
//    one XtSetValues each (the value and whether it is editable), then drawn the same way.
// After the rows, a table prints the time per cell of both fills at each size (the median
// of the repetitions when the run repeats), then the verdicts: each fill at 10^4 and 10^5
// within 2x of its time per cell at 10^3, the floor it is printed beside.
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <Xm/Form.h>
#include <Xm/List.h>
#include <Xm/Xm.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apptk/Table.h"
#include "apptk/XvfbSession.h"
#include "bench_verdict.h"

namespace {

constexpr int kRows = 10000;
constexpr int kFillColumns = 3;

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

// The rows the fills set, made as they are needed (the texts of the selection rows are
// the first 10^4).
const char* fill_text(int row) {
    static std::vector<std::string> texts;
    while (static_cast<int>(texts.size()) <= row)
        texts.push_back("router-" + std::to_string(texts.size()) + " : operational");
    return texts[static_cast<size_t>(row)].c_str();
}

template <class Kind>
void BM_FillByCellTable(benchmark::State& state) {
    if (!screen().display) return state.SkipWithError("no Xvfb");
    const int rows = static_cast<int>(state.range(0));
    fill_text(rows - 1);
    for (auto _ : state) {
        state.PauseTiming();
        Widget form = new_shell();
        // A DoubleClickTable takes its widget with it, a Table leaves it to the shell.
        auto made = std::make_unique<Kind>();
        Kind& t = *made;
        t.set_parent(form);
        t.create_table(10, kFillColumns);
        while (t.get_num_cols() < kFillColumns) t.add_col(t.get_num_cols());
        XtManageChild(t.get_table());
        XtRealizeWidget(XtParent(form));
        settle(form);
        state.ResumeTiming();
        for (int r = 0; r < rows; ++r) {
            t.add_row(r);
            t.create_cell(r, 0, fill_text(r));
            t.create_cell(r, 1, "operational");
            t.create_edit_cell(r, 2, fill_text(rows - 1 - r));
        }
        settle(form);
        state.PauseTiming();
        char* last = t.get_cell(rows - 1, 2);
        const bool kept = t.get_num_rows() == rows && last && std::string(last) == fill_text(0);
        XtFree(last);
        made.reset();
        destroy(form);
        state.ResumeTiming();
        if (!kept) {
            state.SkipWithError("cells lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * rows * kFillColumns);
}
BENCHMARK(BM_FillByCellTable<Table>)->Name("FillByCell/Table")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillByCellTable<DoubleClickTable>)
    ->Name("FillByCell/DoubleClickTable")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_FillByCellWidget(benchmark::State& state) {
    if (!screen().display) return state.SkipWithError("no Xvfb");
    const int rows = static_cast<int>(state.range(0));
    fill_text(rows - 1);
    for (auto _ : state) {
        state.PauseTiming();
        Widget form = new_shell();
        Widget t = XtVaCreateManagedWidget("al_table", xtXrtTableWidgetClass, form, XmNxrtTblNumRows, rows,
                                           XmNxrtTblNumColumns, kFillColumns, nullptr);
        XtRealizeWidget(XtParent(form));
        settle(form);
        state.ResumeTiming();
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < kFillColumns; ++c) {
                XmString s = XmStringCreateLocalized(const_cast<char*>(fill_text(r)));
                XtVaSetValues(t, XmNxrtTblContext, XrtTblSetContext(r, c), XmNxrtTblCellValueContext, s,
                              XmNxrtTblEditableContext, c == kFillColumns - 1, nullptr);
                XmStringFree(s);
            }
        settle(form);
        state.PauseTiming();
        destroy(form);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * rows * kFillColumns);
}
BENCHMARK(BM_FillByCellWidget)->Name("FillByCell/Widget")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The time per cell of each fill row: the median of its repetitions, or the median the
// run reports when it reports its aggregates only.
class PerCell : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if ((r.run_type != Run::RT_Iteration && !median) || r.error_occurred || r.iterations <= 0) continue;
            const std::string name = r.run_name.function_name;
            if (name.rfind("FillByCell/", 0) != 0) continue;
            const long rows = std::strtol(r.run_name.args.c_str(), nullptr, 10);
            if (rows <= 0) continue;
            const double us = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e6 /
                              static_cast<double>(rows * kFillColumns);
            (median ? medians_ : seen_)[name + "/" + r.run_name.args].push_back(us);
        }
    }
    // 0 when the row did not run.
    double us(const std::string& row) const {
        auto it = seen_.find(row);
        if (it == seen_.end() || it->second.empty()) {
            auto m = medians_.find(row);
            return m == medians_.end() || m->second.empty() ? 0 : m->second.back();
        }
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        const size_t m = v.size() / 2;
        return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
    }

  private:
    std::map<std::string, std::vector<double>> seen_, medians_;
};

// The figures side by side, then each fill's growth beside its 10^3 figure; false when a
// row beat a floor (the run proves nothing then).
bool report(const PerCell& t) {
    const char* sizes[] = {"1000", "10000", "100000"};
    const struct Fill {
        const char* what;
        const char* row;
    } fills[] = {{"Table, cell by cell", "FillByCell/Table/"},
                 {"DoubleClickTable, cell by cell", "FillByCell/DoubleClickTable/"},
                 {"widget, cell by cell", "FillByCell/Widget/"}};
    std::printf("\nus per cell (wall)              %10s %10s %10s\n", "10^3", "10^4", "10^5");
    for (const Fill& f : fills) {
        std::printf("%-32s", f.what);
        for (const char* n : sizes) std::printf(" %10.3f", t.us(std::string(f.row) + n));
        std::printf("\n");
    }
    std::vector<benchverdict::Row> rows;
    for (const Fill& f : fills)
        for (const char* n : {"10000", "100000"}) {
            const std::string size = "10^" + std::to_string(std::strlen(n) - 1);
            const benchverdict::Figure got{std::string(f.what) + " " + size, t.us(std::string(f.row) + n)};
            const benchverdict::Figure floor{std::string(f.what) + " 10^3", t.us(std::string(f.row) + "1000")};
            // Faster per cell at size is no fault: what a fill costs once weighs less there.
            rows.push_back({std::string(f.what) + ", " + size + " / 10^3", got, floor, true, 2, false});
        }
    const std::vector<benchverdict::Judged> judged = benchverdict::judge(rows);
    std::printf("\n%-44s %11s %11s %8s  %s\n", "row", "us/cell", "10^3 floor", "ratio", "target");
    for (size_t i = 0; i < rows.size(); ++i) {
        const benchverdict::Row& r = rows[i];
        const char* verdict = benchverdict::text(judged[i].verdict, true);
        if (judged[i].verdict == benchverdict::Verdict::kNotMeasured)
            std::printf("%-44s %11s %11s %8s  at most 2x per cell %s\n", r.name.c_str(), "-", "-", "-", verdict);
        else
            std::printf("%-44s %11.3f %11.3f %8.2f  at most 2x per cell %s\n", r.name.c_str(), r.got.value,
                        r.peer.value, judged[i].ratio, verdict);
    }
    const bool faulty = benchverdict::faulty(judged);
    if (faulty) std::printf("a row beat its floor in this run: its figures judge nothing, and the run fails\n");
    std::fflush(stdout);
    return !faulty;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    PerCell reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return report(reporter) ? 0 : 1;
}
