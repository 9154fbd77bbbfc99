// The filter editor as an application of its own on $DISPLAY (EditorApplication.h): the
// default platform, the Xt application and its fallback resources, the editor's dialog.
#include "apptk/EditorApplication.h"

#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <unistd.h>

#include <cstring>

#include "apptk/CMISFilterDialog.h"
#include "pmi/Config.h"
#include "pmi/Platform.h"
#include "pmi/Scheduler.h"

bool open_editor_application(const char* app_class, const char* server_port, const char* application_type,
                             char* program, EditorApplication& out, std::string& why) {
    // The table owns what it holds and frees it at exit: heap copies.
    vx_config.store(strdup("VX_MIS_PORT"), strdup(server_port));
    try {
        Platform p(DataUnit("VX"), DataUnit("filter"));
        p.set_prop(DataUnit("DEFAULT_TIMEOUT"), DataUnit("20"));
        if (!p.connect(DataUnit("127.0.0.1"), DataUnit(application_type), kDefaultTimeout)) {
            why = p.get_error_string() ? p.get_error_string() : "connect";
            return false;
        }
        Platform::set_default_platform(p);
    } catch (ExceptionType* e) {
        why = e->reason() ? e->reason() : "connect";
        delete e;
        return false;
    }
    launch_dispatch_recursive();
    // Motif's default render table names fonts a bare X server may lack.
    static String fallback[] = {const_cast<char*>("*renderTable: fixed"), nullptr};
    static char* xargv[] = {program, nullptr};
    int xargc = 1;
    out.top = XtOpenApplication(&out.app, app_class, nullptr, 0, &xargc, xargv, fallback,
                                applicationShellWidgetClass, nullptr, 0);
    // Only the editor shows: an empty shell of every such application at the screen's
    // corner would lie over the others' editors.
    XtVaSetValues(out.top, XtNwidth, 100, XtNheight, 60, XtNmappedWhenManaged, False, nullptr);
    XtRealizeWidget(out.top);
    out.editor = new CMISFilterDialog;
    out.editor->create(out.top, nullptr, nullptr);
    out.editor->manage(nullptr);
    return true;
}

std::string middle_on_root(Widget w) {
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XtNwidth, &width, XtNheight, &height, nullptr);
    Widget windowed = XtIsWidget(w) ? w : XtParent(w);
    Position gx = 0, gy = 0;
    if (!XtIsWidget(w)) XtVaGetValues(w, XtNx, &gx, XtNy, &gy, nullptr);
    int rx = 0, ry = 0;
    Window child;
    Display* d = XtDisplay(windowed);
    XTranslateCoordinates(d, XtWindow(windowed), DefaultRootWindow(d), gx + width / 2, gy + height / 2, &rx, &ry,
                          &child);
    return std::to_string(rx) + " " + std::to_string(ry);
}

namespace {

struct LineReader {
    std::function<void(const std::string&)> command;
    std::string pending;
};

void on_input(XtPointer me, int* fd, XtInputId*) {
    auto* reader = static_cast<LineReader*>(me);
    char buf[65536];
    ssize_t n = read(*fd, buf, sizeof buf);
    if (n <= 0) _exit(0);
    reader->pending.append(buf, static_cast<size_t>(n));
    for (size_t at; (at = reader->pending.find('\n')) != std::string::npos;) {
        std::string l = reader->pending.substr(0, at);
        reader->pending.erase(0, at + 1);
        reader->command(l);
    }
}

}  // namespace

void read_command_lines(XtAppContext app, std::function<void(const std::string&)> command) {
    auto* reader = new LineReader{std::move(command), {}};  // as long as the process
    XtAppAddInput(app, 0, reinterpret_cast<XtPointer>(XtInputReadMask), on_input, reader);
}
