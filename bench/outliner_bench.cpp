// The filter editor's outliner at size, on an Xvfb of the program's own (skipped without
// one):
//  - Outliner/<nodes>: an outliner filled with node objects for a tree of 10^3, 10^4 and
//    10^5 nodes (an `and` root over `and` nodes of 9 items each), realized and drawn, then
//    destroyed outside the timing;
//  - OutlinerDestroy/<nodes>: the root of such an outline destroyed while its outliner
//    stays, as the editor drops a filter (the outline built and drawn outside the timing);
//  - OutlinerReplace/<nodes>: the same outline replaced by a one-item one and drawn, as
//    the editor shows a small filter after a big one;
//  - PlainTreeFree/<nodes>: the floor of the two rows above: a tree of plain nodes in the
//    same shape, each owning heap blocks as many bytes in all as a node of such an outline
//    holds (measured with mallinfo2 on an outline of as many nodes), freed in outline
//    order; what grows per node here from 10^3 to 10^5 is the memory (caches and the
//    allocator), not the outliner;
//  - PlainContainer/<nodes>: Motif's XmContainer in outline layout filled with the same
//    number of plain icon gadgets in the same shape, the peer of the row above (what the
//    outliner was built on before). It stops at 10^4: every icon gadget keeps a style
//    record of its own that is compared with all the others' when it is made, so 10^5
//    takes minutes;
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
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <Xm/Container.h>
#include <Xm/IconG.h>
#include <Xm/Xm.h>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "apptk/XvfbSession.h"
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

// Destroys an outline of `nodes` under a standing outliner, then (with `replace`) shows a
// one-item outline in its place; only that is timed.
void outline_gone(benchmark::State& state, bool replace) {
    if (!screen().display) return state.SkipWithError("no Xvfb");
    const int nodes = static_cast<int>(state.range(0));
    Widget shell = new_shell();
    Widget ol =
        XtVaCreateManagedWidget("cf_nav_ol", xmXrtOutlinerWidgetClass, shell, XmNxrtGearAutoSort, True, nullptr);
    settle(shell);
    for (auto _ : state) {
        state.PauseTiming();
        Widget root = big_outline(ol, nodes);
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
BENCHMARK(BM_OutlinerDestroy)->Arg(1000)->Arg(10000)->Arg(100000)->MinWarmUpTime(kWarmUp)->Unit(kMs);
BENCHMARK(BM_OutlinerReplace)->Arg(1000)->Arg(10000)->Arg(100000)->MinWarmUpTime(kWarmUp)->Unit(kMs);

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

}  // namespace
