// vx_apptk_demo: the filter editor on $DISPLAY, connected to the management information
// server, showing a filter given on the command line; a script drives it as a user would
// (make gui-demo) and asks it on standard input where to click.
//
//   vx_apptk_demo <server port> <application type> <filter text>
//
// Prints "READY" once the editor shows the filter, or "ERROR <reason>" and ends with
// status 1 when it refuses the filter. When the platform does not connect (within the
// metadata questions' bound, VX_FILTER_REPOSITORY_TIMEOUT, 10 s) it prints "ERROR
// <reason>" and the editor stays up, saying why in its error box, until the input
// closes. Commands, one a line:
//
//   where root            "AT <x> <y>": the root coordinates of the middle of the tree's
//   where <name>          root node, of the editor's widget <name> (e.g. *cf_item_bt) or
//   where item <name>     of the item dialog's; answered once it is on the screen (at
//                         most 10 s, else "HIDDEN")
//   gone item <name>      "GONE" once the item dialog's widget has left the screen (at
//                         most 10 s, else "SHOWN")
//   window                "WINDOW <id>": the editor's window, drawn, for a screenshot
//   row <cell>\t<cell>     appends a row to the table window's table (two columns, headed
//                         "Attribute" and "Properties"); answers "ROW <rows>"
//   table                 "WINDOW <id>": the table window, shown and drawn (at most 10 s,
//                         else "HIDDEN")
//   quit                  prints the filter text the editor holds, then "END", and ends
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <Xm/Form.h>
#include <Xm/Xm.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "apptk/CMISFilterDialog.h"
#include "apptk/EditorApplication.h"
#include "apptk/Table.h"
#include "xrt/Outliner.h"

namespace {

using Clock = std::chrono::steady_clock;

EditorApplication demo;

void line(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

bool viewable(Widget w) {
    Widget windowed = XtIsWidget(w) ? w : XtParent(w);
    if (!windowed || !XtIsRealized(windowed) || !XtIsManaged(w)) return false;
    XWindowAttributes a;
    return XGetWindowAttributes(XtDisplay(windowed), XtWindow(windowed), &a) && a.map_state == IsViewable;
}

Widget target(const std::string& spec) {
    if (spec == "root") return demo.editor->root_widget() ? XrtGearNodeGadget(demo.editor->root_widget()) : nullptr;
    if (spec.rfind("item ", 0) == 0) {
        Widget shell = demo.editor->item_dialog()->xd_rootwidget();
        return shell ? XtNameToWidget(shell, spec.substr(5).c_str()) : nullptr;
    }
    return XtNameToWidget(demo.editor->xd_rootwidget(), spec.c_str());
}

// The table window: a shell of its own holding a two-column list, made on the first row.
struct TableWindow {
    Widget shell = nullptr;
    DoubleClickTable table;
};
TableWindow* table_window = nullptr;

TableWindow& table_window_made() {
    if (table_window) return *table_window;
    table_window = new TableWindow;
    table_window->shell = XtVaAppCreateShell("table", "VxApptkDemo", topLevelShellWidgetClass, XtDisplay(demo.top),
                                             XmNtitle, "System attributes", XmNwidth, 520, XmNheight, 320, nullptr);
    Widget form = XtVaCreateManagedWidget("form", xmFormWidgetClass, table_window->shell, nullptr);
    DoubleClickTable& t = table_window->table;
    t.set_parent(form);
    t.create_table(10, 2);
    t.add_col(0);
    t.add_col(1);
    t.create_col_label(0, "Attribute", 18);
    t.create_col_label(1, "Properties", 16);
    XtVaSetValues(t.get_table(), XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
                  XmNrightAttachment, XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, nullptr);
    XtManageChild(t.get_table());
    return *table_window;
}

// Answers "WINDOW <id>" once the table window is on the screen and drawn.
void table_shown(XtPointer deadline_at, XtIntervalId*) {
    auto* deadline = static_cast<Clock::time_point*>(deadline_at);
    Widget t = table_window->table.get_table();
    if (viewable(t)) {
        XmUpdateDisplay(table_window->shell);
        XSync(XtDisplay(t), False);
        char id[32];
        std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(XtWindow(table_window->shell)));
        line(std::string("WINDOW ") + id);
    } else if (Clock::now() >= *deadline) {
        line("HIDDEN");
    } else {
        XtAppAddTimeOut(demo.app, 20, table_shown, deadline);
        return;
    }
    delete deadline;
}

// A question the screen answers later: asked again on every turn of the event loop that
// follows an event, answered at the latest by its deadline.
struct Wait {
    std::string spec;
    bool shown;  // waiting for the widget to show (else to go)
    Clock::time_point deadline;
};

void check(XtPointer me, XtIntervalId*) {
    auto* w = static_cast<Wait*>(me);
    Widget t = target(w->spec);
    bool on = t && viewable(t);
    if (on == w->shown) {
        line(w->shown ? "AT " + middle_on_root(t) : "GONE");
    } else if (Clock::now() >= w->deadline) {
        line(w->shown ? "HIDDEN" : "SHOWN");
    } else {
        XtAppAddTimeOut(demo.app, 20, check, w);
        return;
    }
    delete w;
}

void command(const std::string& text) {
    if (text.rfind("where ", 0) == 0 || text.rfind("gone ", 0) == 0) {
        bool shown = text[0] == 'w';
        auto* w = new Wait{text.substr(text.find(' ') + 1), shown, Clock::now() + std::chrono::seconds(10)};
        check(w, nullptr);
        return;
    }
    if (text == "window") {
        // What the last events changed is drawn before the screenshot is taken.
        XmUpdateDisplay(demo.top);
        XSync(XtDisplay(demo.top), False);
        char id[32];
        std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(XtWindow(demo.editor->xd_rootwidget())));
        return line(std::string("WINDOW ") + id);
    }
    if (text.rfind("row ", 0) == 0) {
        DoubleClickTable& t = table_window_made().table;
        std::string cells = text.substr(4);
        size_t tab = cells.find('\t');
        int row = t.get_num_rows();
        t.add_row(row);
        t.create_cell(row, 0, cells.substr(0, tab).c_str());
        t.create_cell(row, 1, tab == std::string::npos ? "" : cells.substr(tab + 1).c_str());
        return line("ROW " + std::to_string(t.get_num_rows()));
    }
    if (text == "table") {
        TableWindow& w = table_window_made();
        XtPopup(w.shell, XtGrabNone);
        return table_shown(new Clock::time_point(Clock::now() + std::chrono::seconds(10)), nullptr);
    }
    if (text == "quit") {
        RWCString shown;
        demo.editor->get_cmis_filter_text(shown);
        line(shown.std());
        line("END");
        _exit(0);
    }
    line("UNKNOWN " + text);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: vx_apptk_demo <server port> <application type> <filter text>\n");
        return 2;
    }
    std::string why;
    if (!open_editor_application("VxApptkDemo", argv[1], argv[2], argv[0], demo, why)) {
        line("ERROR " + why);
        // The editor stays up, saying why in its error box, until the input closes.
        read_command_lines(demo.app, command);
        XtAppMainLoop(demo.app);
        return 1;
    }
    demo.editor->manage(argv[3]);
    if (XtIsManaged(*demo.editor->error_box()->getwidget())) {
        line("ERROR the editor refused the filter");
        return 1;
    }
    read_command_lines(demo.app, command);
    line("READY");
    XtAppMainLoop(demo.app);
    return 0;
}
