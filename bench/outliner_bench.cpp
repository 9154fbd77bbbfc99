// The filter editor's outliner at size, on an Xvfb of the program's own (skipped without
// one):
//  - Outliner/<nodes>: an outliner filled with node objects for a tree of 10^3, 10^4 and
//    10^5 nodes (an `and` root over `and` nodes of 9 items each), realized and drawn, then
//    destroyed outside the timing;
//  - OutlinerDestroy/<nodes>: the root of such an outline destroyed while its outliner
//    stays, as the editor drops a filter (the outline built and drawn outside the timing);
//  - OutlinerReplace/<nodes>: the same outline replaced by a one-item one and drawn, as
//    the editor shows a small filter after a big one;
//  - ReplaceFilter/<items>: the filter of ShowFilter below (shown with auto-sort) replaced
//    the same way;
//  - PlainTreeFree/<nodes>: the floor of the three rows above: a tree of plain nodes in the
//    same shape, each owning heap blocks as many bytes in all as a node of such an outline
//    holds (measured with mallinfo2 on an outline of as many nodes), freed in outline
//    order; what grows per node here from 10^3 to 10^5 is the memory (caches and the
//    allocator), not the outliner;
//  - PlainContainer/<nodes>: Motif's XmContainer in outline layout filled with the same
//    number of plain icon gadgets in the same shape, the peer of the row above (what the
//    outliner was built on before). It stops at 10^4: every icon gadget keeps a style
//    record of its own that is compared with all the others' when it is made, so 10^5
//    takes minutes;
//  - ShowFilter/<items>: a filter of 10^3, 10^4 and 10^5 items (an `and` root over the
//    items, labelled as the editor labels them, the pool's 8 items over and over) shown as
//    node objects on a standing outliner window and drawn, with auto-sort on and off in
//    turns (counters sorted_us and unsorted_us, per node); the time auto-sort adds per node
//    is the difference of the two (added_us), taken pass by pass;
//  - PlainFilterBuild/<items>: the floor of the row above: plain nodes in the same shape,
//    as many heap bytes each as a node of an outline, allocated in the same order, each
//    with a copy of its label, the items then sorted by label (a stable sort, as auto-sort
//    orders siblings); freed outside the timing;
//  - TextToOutlinerToText/<items>: a filter text of 10^3, 10^4 and 10^5 items parsed,
//    shown as node objects, and printed back from the nodes the objects carry;
//  - TreeOutline/<items>: the texts of 10^3, 10^4 and 10^5 items parsed, their trees
//    walked (no display needed) in outline order as vx_filter_fmt and the editor's tree
//    building walk them, each child reached from the one before, then printed back;
//  - TreeOutlineByIndex/<items>: the same, each child asked for by its index (the list is
//    walked from its front each time), the way the walk went before: the peer of the row
//    above.
// Every row first runs unmeasured for a while (kWarmUp), so that a row of one long pass
// (10^5) is not measured on the first touch of its memory while the short rows are
// measured warm.
// After the rows, a table prints the per-node times of showing a filter (with auto-sort
// and without, and what auto-sort adds), of replacing an outline and of their floors at
// 10^3, 10^4 and 10^5 side by side (the median of the repetitions when the run repeats),
// then the verdicts: what auto-sort adds per node at 10^5 within 3 times what it adds at
// 10^4, replacing within 3 times per node; each row beside its floor. The program ends
// non-zero when a row beat its floor.
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <Xm/Container.h>
#include <Xm/IconG.h>
#include <Xm/Xm.h>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apptk/XvfbSession.h"
#include "bench_verdict.h"
#include "filter_test_support.h"
#include "xrt/Outliner.h"

namespace {

constexpr double kWarmUp = 0.5;  // seconds
constexpr benchmark::TimeUnit kMs = benchmark::kMillisecond;

struct Screen {
    apptk_testing::Xvfb x{"1024x768x24"};
    XtAppContext app = nullptr;
    Display* display = nullptr;
    Screen() {
        if (!x.ok()) return;
        display = apptk_testing::open_display(x, "outliner_bench", app);
    }
};

Screen& screen() {
    static Screen s;
    return s;
}

Widget new_shell() {
    return XtVaAppCreateShell("bench", "Bench", applicationShellWidgetClass, screen().display, XtNwidth, 600,
                              XtNheight, 400, nullptr);
}

void settle(Widget shell) {
    XtRealizeWidget(shell);
    XSync(screen().display, False);
    apptk_testing::pump_events(screen().app, 0);
}

Widget folder(Widget parent, const char* label, void* data = nullptr) {
    return XtVaCreateWidget("folder", xmXrtNodeFolderObjectClass, parent, XmNxrtGearLabel,
                            XrtGearStringCreateCharString(label), XmNuserData, data, nullptr);
}

// An `and` root over `and` nodes of 9 items each, `nodes` in all, under an outliner;
// its root.
Widget big_outline(Widget ol, int nodes) {
    Widget root = folder(ol, "AND");
    int made = 1;
    while (made < nodes) {
        Widget group = folder(root, "AND");
        ++made;
        for (int i = 0; i < 9 && made < nodes; ++i, ++made) folder(group, "item : present : attributeId x");
    }
    return root;
}

void BM_Outliner(benchmark::State& state) {
    if (!screen().display) return state.SkipWithError("no Xvfb");
    const int nodes = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Widget shell = new_shell();
        Widget ol = XtVaCreateManagedWidget("cf_nav_ol", xmXrtOutlinerWidgetClass, shell, XmNxrtGearAutoSort, True,
                                            nullptr);
        big_outline(ol, nodes);
        settle(shell);
        state.PauseTiming();
        XtDestroyWidget(shell);
        apptk_testing::pump_events(screen().app, 0);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * nodes);
}
BENCHMARK(BM_Outliner)->Arg(1000)->Arg(10000)->Arg(100000)->MinWarmUpTime(kWarmUp)->Unit(kMs);

Widget build(Widget parent, CMISFilterTreeNode* node);
CMISFilterTreeNode* filter_tree(int items);

// Destroys an outline of `nodes` under a standing outliner, then (with `replace`) shows a
// one-item outline in its place; only that is timed. The outline is the `and` of `and`
// folders, or (with `filter`) the filter of ShowFilter.
void outline_gone(benchmark::State& state, bool replace, bool filter = false) {
    if (!screen().display) return state.SkipWithError("no Xvfb");
    const int nodes = static_cast<int>(state.range(0));
    CMISFilterTreeNode* tree = filter ? filter_tree(nodes) : nullptr;
    if (filter && !tree) return state.SkipWithError("the text was refused");
    Widget shell = new_shell();
    Widget ol =
        XtVaCreateManagedWidget("cf_nav_ol", xmXrtOutlinerWidgetClass, shell, XmNxrtGearAutoSort, True, nullptr);
    settle(shell);
    for (auto _ : state) {
        state.PauseTiming();
        Widget root = filter ? build(ol, tree) : big_outline(ol, nodes);
        settle(shell);
        state.ResumeTiming();
        XtDestroyWidget(root);
        if (replace) root = folder(ol, "item : present : attributeId x");
        settle(shell);
        if (replace) {
            state.PauseTiming();
            XtDestroyWidget(root);
            state.ResumeTiming();
        }
    }
    XtDestroyWidget(shell);
    apptk_testing::pump_events(screen().app, 0);
    state.SetItemsProcessed(state.iterations() * nodes);
}
void BM_OutlinerDestroy(benchmark::State& state) { outline_gone(state, false); }
void BM_OutlinerReplace(benchmark::State& state) { outline_gone(state, true); }
void BM_ReplaceFilter(benchmark::State& state) { outline_gone(state, true, true); }
BENCHMARK(BM_OutlinerDestroy)->Arg(1000)->Arg(10000)->Arg(100000)->MinWarmUpTime(kWarmUp)->Unit(kMs);
BENCHMARK(BM_OutlinerReplace)->Arg(1000)->Arg(10000)->Arg(100000)->MinWarmUpTime(kWarmUp)->Unit(kMs);
BENCHMARK(BM_ReplaceFilter)->Arg(1000)->Arg(10000)->Arg(100000)->MinWarmUpTime(kWarmUp)->Unit(kMs);

// The heap bytes a node of an outline of `nodes` holds, its gadget's and labels' included.
size_t outline_bytes_per_node(int nodes) {
    Widget shell = new_shell();
    Widget ol =
        XtVaCreateManagedWidget("cf_nav_ol", xmXrtOutlinerWidgetClass, shell, XmNxrtGearAutoSort, True, nullptr);
    settle(shell);
    const size_t before = mallinfo2().uordblks;
    Widget root = big_outline(ol, nodes);
    settle(shell);
    const size_t after = mallinfo2().uordblks;
    XtDestroyWidget(root);
    XtDestroyWidget(shell);
    apptk_testing::pump_events(screen().app, 0);
    return after > before ? (after - before) / static_cast<size_t>(nodes) : 0;
}

struct PlainNode {
    static constexpr int kBlocks = 6;  // a node object, its gadget, its lists and labels
    std::unique_ptr<char[]> blocks[kBlocks];
    std::vector<PlainNode*> children;
};

void BM_PlainTreeFree(benchmark::State& state) {
    if (!screen().display) return state.SkipWithError("no Xvfb");
    const int nodes = static_cast<int>(state.range(0));
    const size_t block = std::max<size_t>(outline_bytes_per_node(nodes) / PlainNode::kBlocks, 16);
    auto make = [block] {
        auto* n = new PlainNode;
        for (auto& b : n->blocks) {
            b.reset(new char[block]);
            b[0] = 1;
        }
        return n;
    };
    long touched = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PlainNode* root = make();
        int made = 1;
        while (made < nodes) {
            PlainNode* group = make();
            root->children.push_back(group);
            ++made;
            for (int i = 0; i < 9 && made < nodes; ++i, ++made) group->children.push_back(make());
        }
        state.ResumeTiming();
        std::vector<PlainNode*> todo{root};
        while (!todo.empty()) {
            PlainNode* n = todo.back();
            todo.pop_back();
            for (auto& b : n->blocks) touched += b[0];
            todo.insert(todo.end(), n->children.rbegin(), n->children.rend());
            delete n;
        }
    }
    benchmark::DoNotOptimize(touched);
    state.counters["bytes_per_node"] = static_cast<double>(block * PlainNode::kBlocks);
    state.SetItemsProcessed(state.iterations() * nodes);
}
BENCHMARK(BM_PlainTreeFree)->Arg(1000)->Arg(10000)->Arg(100000)->MinWarmUpTime(kWarmUp)->Unit(kMs);

void BM_PlainContainer(benchmark::State& state) {
    if (!screen().display) return state.SkipWithError("no Xvfb");
    const int nodes = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Widget shell = new_shell();
        Widget c = XtVaCreateManagedWidget("container", xmContainerWidgetClass, shell, XmNlayoutType, XmOUTLINE,
                                           XmNentryViewType, XmSMALL_ICON, nullptr);
        XmString label = XmStringCreateLocalized(const_cast<char*>("item : present : attributeId x"));
        Widget root = XtVaCreateManagedWidget("folder", xmIconGadgetClass, c, XmNlabelString, label, nullptr);
        int made = 1;
        while (made < nodes) {
            Widget group = XtVaCreateManagedWidget("folder", xmIconGadgetClass, c, XmNlabelString, label,
                                                   XmNentryParent, root, nullptr);
            ++made;
            for (int i = 0; i < 9 && made < nodes; ++i, ++made)
                XtVaCreateManagedWidget("folder", xmIconGadgetClass, c, XmNlabelString, label, XmNentryParent, group,
                                        nullptr);
        }
        XmStringFree(label);
        settle(shell);
        state.PauseTiming();
        XtDestroyWidget(shell);
        apptk_testing::pump_events(screen().app, 0);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * nodes);
}
BENCHMARK(BM_PlainContainer)->Arg(1000)->Arg(10000)->MinWarmUpTime(kWarmUp)->Unit(kMs);

Widget build(Widget parent, CMISFilterTreeNode* node) {
    Widget w = folder(parent, node->data().data(), node);
    for (CMISFilterTreeNode* child : node->children()) build(w, child);
    return w;
}

std::string filter_of(int items);

// The parsed filter of `items` items, kept for the rows that show it.
CMISFilterTreeNode* filter_tree(int items) {
    static std::map<int, filtertest::Parsed> parsed;
    auto it = parsed.find(items);
    if (it == parsed.end()) it = parsed.emplace(items, filtertest::parse(filter_of(items))).first;
    return it->second.accepted ? it->second.root.get() : nullptr;
}

// The filter shown on an outliner window of its own that stands realized: the time from
// the first node made to the window drawn (its layout included), in seconds.
double show_once(CMISFilterTreeNode* tree, Boolean sorted) {
    Widget shell = new_shell();
    Widget ol = XtVaCreateManagedWidget("cf_nav_ol", xmXrtOutlinerWidgetClass, shell, XmNxrtGearAutoSort, sorted, nullptr);
    settle(shell);
    const auto start = std::chrono::steady_clock::now();
    build(ol, tree);
    settle(shell);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    XtDestroyWidget(shell);
    apptk_testing::pump_events(screen().app, 0);
    return took.count();
}

// Each pass shows the filter with auto-sort and without, in turns (which goes first
// alternates), so that both meet the same load; the counters say their times per node.
void BM_ShowFilter(benchmark::State& state) {
    if (!screen().display) return state.SkipWithError("no Xvfb");
    const int items = static_cast<int>(state.range(0));
    CMISFilterTreeNode* tree = filter_tree(items);
    if (!tree) return state.SkipWithError("the text was refused");
    double sorted = 0, unsorted = 0;
    bool sorted_first = true;
    for (auto _ : state) {
        if (sorted_first) sorted += show_once(tree, True);
        unsorted += show_once(tree, False);
        if (!sorted_first) sorted += show_once(tree, True);
        sorted_first = !sorted_first;
    }
    const double per_node = 1e6 / static_cast<double>(state.iterations()) / items;
    state.counters["sorted_us"] = sorted * per_node;
    state.counters["unsorted_us"] = unsorted * per_node;
    state.counters["added_us"] = (sorted - unsorted) * per_node;
    state.SetItemsProcessed(state.iterations() * items);
}
BENCHMARK(BM_ShowFilter)->Arg(1000)->Arg(10000)->Arg(100000)->MinWarmUpTime(kWarmUp)->Unit(kMs);

struct LabelledNode {
    PlainNode plain;
    std::string label;
};

void BM_PlainFilterBuild(benchmark::State& state) {
    if (!screen().display) return state.SkipWithError("no Xvfb");
    const int items = static_cast<int>(state.range(0));
    CMISFilterTreeNode* tree = filter_tree(items);
    if (!tree) return state.SkipWithError("the text was refused");
    const size_t block = std::max<size_t>(outline_bytes_per_node(items) / PlainNode::kBlocks, 16);
    std::vector<LabelledNode*> made;
    made.reserve(static_cast<size_t>(items) + 1);
    auto make = [&](const CMISFilterTreeNode* from) {
        auto* n = new LabelledNode;
        for (auto& b : n->plain.blocks) {
            b.reset(new char[block]);
            b[0] = 1;
        }
        n->label = from->data().std();
        made.push_back(n);
        return n;
    };
    for (auto _ : state) {
        LabelledNode* root = make(tree);
        std::vector<LabelledNode*> children;
        for (const CMISFilterTreeNode* c : tree->children()) children.push_back(make(c));
        std::stable_sort(children.begin(), children.end(),
                         [](const LabelledNode* a, const LabelledNode* b) { return a->label < b->label; });
        for (LabelledNode* c : children) root->plain.children.push_back(&c->plain);
        benchmark::DoNotOptimize(root);
        state.PauseTiming();
        for (LabelledNode* n : made) delete n;
        made.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * items);
}
BENCHMARK(BM_PlainFilterBuild)->Arg(1000)->Arg(10000)->Arg(100000)->MinWarmUpTime(kWarmUp)->Unit(kMs);

void BM_TextToOutlinerToText(benchmark::State& state) {
    if (!screen().display) return state.SkipWithError("no Xvfb");
    const int items = static_cast<int>(state.range(0));
    const auto& pool = filtertest::item_pool();
    std::string text = "and : { ";
    for (int i = 0; i < items; ++i) text += (i ? ", " : "") + pool[static_cast<size_t>(i) % pool.size()];
    text += " }";
    std::string printed;
    for (auto _ : state) {
        auto parsed = filtertest::parse(text);
        if (!parsed.accepted) return state.SkipWithError("the text was refused");
        Widget shell = new_shell();
        Widget ol = XtVaCreateManagedWidget("cf_nav_ol", xmXrtOutlinerWidgetClass, shell, nullptr);
        Widget root = build(ol, parsed.root.get());
        settle(shell);
        // The tree the root object carries, printed back.
        CMISFilterTreeNode* node = nullptr;
        XtVaGetValues(root, XmNuserData, &node, nullptr);
        printed = filtertest::print(node);
        state.PauseTiming();
        XtDestroyWidget(shell);
        apptk_testing::pump_events(screen().app, 0);
        state.ResumeTiming();
    }
    state.counters["text_bytes"] = static_cast<double>(printed.size());
    state.SetItemsProcessed(state.iterations() * items);
}
BENCHMARK(BM_TextToOutlinerToText)->Arg(1000)->Arg(10000)->Arg(100000)->MinWarmUpTime(kWarmUp)->Unit(kMs);

std::string filter_of(int items) {
    const auto& pool = filtertest::item_pool();
    std::string text = "and : { ";
    for (int i = 0; i < items; ++i) text += (i ? ", " : "") + pool[static_cast<size_t>(i) % pool.size()];
    return text + " }";
}

// One line per node, indented by its level, as vx_filter_fmt prints the tree.
void outline_in_order(const CMISFilterTreeNode* n, int level, std::string& out) {
    out.append(static_cast<size_t>(level) * 4, ' ');
    out += n->data().std();
    out += '\n';
    for (const CMISFilterTreeNode* c : n->children()) outline_in_order(c, level + 1, out);
}

void outline_by_index(const CMISFilterTreeNode* n, int level, std::string& out) {
    out.append(static_cast<size_t>(level) * 4, ' ');
    out += n->data().std();
    out += '\n';
    for (int i = 0; i < n->get_num_children(); ++i) outline_by_index(n->get_child(i), level + 1, out);
}

template <void (*Walk)(const CMISFilterTreeNode*, int, std::string&)>
void BM_Tree(benchmark::State& state) {
    const int items = static_cast<int>(state.range(0));
    const std::string text = filter_of(items);
    std::string outline, printed;
    for (auto _ : state) {
        auto parsed = filtertest::parse(text);
        if (!parsed.accepted) return state.SkipWithError("the text was refused");
        outline.clear();
        Walk(parsed.root.get(), 0, outline);
        printed = filtertest::print(parsed.root.get());
        benchmark::DoNotOptimize(outline.data());
    }
    state.counters["outline_bytes"] = static_cast<double>(outline.size());
    state.SetItemsProcessed(state.iterations() * items);
}
void BM_TreeOutline(benchmark::State& state) { BM_Tree<outline_in_order>(state); }
void BM_TreeOutlineByIndex(benchmark::State& state) { BM_Tree<outline_by_index>(state); }
BENCHMARK(BM_TreeOutline)->Arg(1000)->Arg(10000)->Arg(100000)->MinWarmUpTime(kWarmUp)->Unit(kMs);
// At 10^5 one pass walks the list some 5 * 10^9 steps: minutes, so it stops at 10^4.
BENCHMARK(BM_TreeOutlineByIndex)->Arg(1000)->Arg(10000)->MinWarmUpTime(kWarmUp)->Unit(kMs);

// The rows' times as they are reported: microseconds per node (wall), each row's
// repetitions kept, by the row's name without its warm-up ("OutlinerReplace/1000"), and
// the counters of microseconds they report ("ShowFilter/1000:sorted_us").
class PerNode : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations <= 0) continue;
            std::string name = r.run_name.function_name;
            if (name.rfind("BM_", 0) == 0) name.erase(0, 3);
            const long nodes = std::strtol(r.run_name.args.c_str(), nullptr, 10);
            if (nodes <= 0) continue;
            const std::string row = name + "/" + r.run_name.args;
            seen_[row].push_back(r.real_accumulated_time * 1e6 / static_cast<double>(r.iterations) /
                                 static_cast<double>(nodes));
            for (const auto& [counter, value] : r.counters)
                if (counter.size() > 3 && counter.compare(counter.size() - 3, 3, "_us") == 0)
                    seen_[row + ":" + counter].push_back(value);
        }
    }
    // The median of the row's repetitions (or of a counter's: "<row>:<counter>"); 0 when it
    // did not run.
    double us(const std::string& row) const {
        auto it = seen_.find(row);
        if (it == seen_.end() || it->second.empty()) return 0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        const size_t m = v.size() / 2;
        return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
    }

  private:
    std::map<std::string, std::vector<double>> seen_;
};

// The per-node figures at each size side by side, then the verdicts; false when a row beat
// its floor (the run proves nothing then).
bool report(const PerNode& t) {
    const char* sizes[] = {"1000", "10000", "100000"};
    struct Line {
        const char* what;
        std::string row;  // with the size put in for %s
    };
    auto at = [&](const std::string& pattern, const char* n) {
        std::string r = pattern;
        r.replace(r.find("%s"), 2, n);
        return t.us(r);
    };
    // Of the same passes, so the median of its repetitions rather than the difference of
    // the other two medians.
    auto added = [&](const char* n) { return at("ShowFilter/%s:added_us", n); };
    const Line lines[] = {
        {"show a filter, auto-sort", "ShowFilter/%s:sorted_us"},
        {"show a filter, no sort", "ShowFilter/%s:unsorted_us"},
        {"floor: plain nodes + sort", "PlainFilterBuild/%s"},
        {"replace an outline", "OutlinerReplace/%s"},
        {"replace a filter", "ReplaceFilter/%s"},
        {"destroy an outline", "OutlinerDestroy/%s"},
        {"floor: plain nodes freed", "PlainTreeFree/%s"},
    };
    std::printf("\nus per node (wall)              %10s %10s %10s\n", "10^3", "10^4", "10^5");
    for (const Line& l : lines) {
        std::printf("%-32s", l.what);
        for (const char* n : sizes) std::printf(" %10.3f", at(l.row, n));
        std::printf("\n");
    }
    std::printf("%-32s", "what auto-sort adds");
    for (const char* n : sizes) std::printf(" %10.3f", added(n));
    std::printf("\n");

    using benchverdict::Figure;
    auto fig = [&](const char* name, const std::string& row, const char* n) {
        return Figure{std::string(name) + " " + n, at(row, n)};
    };
    const Figure added4{"added 10^4", added("10000")}, added5{"added 10^5", added("100000")};
    struct Printed {
        benchverdict::Row row;
        const char* target_text;
    };
    // Each row beside its floor at each size, then the growths from 10^4 to 10^5.
    struct Beside {
        const char* what;
        const char* figure;
        const char* row;
        const char* floor_figure;
        const char* floor_row;
    } beside[] = {
        {"show, auto-sort", "show sorted", "ShowFilter/%s:sorted_us", "plain build", "PlainFilterBuild/%s"},
        {"show, no sort", "show unsorted", "ShowFilter/%s:unsorted_us", "plain build", "PlainFilterBuild/%s"},
        {"replace", "replace", "OutlinerReplace/%s", "plain free", "PlainTreeFree/%s"},
        {"replace a filter", "replace filter", "ReplaceFilter/%s", "plain free", "PlainTreeFree/%s"},
    };
    std::vector<Printed> table;
    for (const char* n : sizes)
        for (const Beside& b : beside)
            table.push_back({{std::string(b.what) + " 10^" + std::to_string(std::strlen(n) - 1),
                              fig(b.figure, b.row, n), fig(b.floor_figure, b.floor_row, n), true},
                             "beside its floor"});
    table.push_back({{"auto-sort adds, 10^5 / 10^4", added5, added4, true, 3, false}, "at most 3x per node"});
    struct Growth {
        const char* what;
        const char* figure;
        const char* row;
        double target;
        const char* target_text;
    } growths[] = {
        {"replace, 10^5 / 10^4", "replace", "OutlinerReplace/%s", 3, "at most 3x per node"},
        {"replace a filter, 10^5 / 10^4", "replace filter", "ReplaceFilter/%s", 3, "at most 3x per node"},
        {"floor: plain free, 10^5 / 10^4", "plain free", "PlainTreeFree/%s", 0, "what memory alone adds"},
    };
    for (const Growth& g : growths)
        table.push_back({{g.what, fig(g.figure, g.row, "100000"), fig(g.figure, g.row, "10000"), true, g.target, false},
                         g.target_text});
    std::vector<benchverdict::Row> rows;
    for (const Printed& p : table) rows.push_back(p.row);
    const std::vector<benchverdict::Judged> judged = benchverdict::judge(rows);
    std::printf("\n%-32s %11s %11s %8s  %s\n", "row", "us/node", "peer", "ratio", "target");
    for (size_t i = 0; i < table.size(); ++i) {
        const benchverdict::Row& r = table[i].row;
        const char* verdict = benchverdict::text(judged[i].verdict, r.target > 0);
        const char* gap = *verdict ? " " : "";
        if (judged[i].verdict == benchverdict::Verdict::kNotMeasured)
            std::printf("%-32s %11s %11s %8s  %s%s%s\n", r.name.c_str(), "-", "-", "-", table[i].target_text, gap,
                        verdict);
        else
            std::printf("%-32s %11.3f %11.3f %8.2f  %s%s%s\n", r.name.c_str(), r.got.value, r.peer.value,
                        judged[i].ratio, table[i].target_text, gap, verdict);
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
    PerNode reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return report(reporter) ? 0 : 1;
}
