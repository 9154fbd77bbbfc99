// vx_filter_editor_host: the filter editor in an application of its own on $DISPLAY,
// connected to the management information server, driven line by line on standard input
// (a test tool).
//
//   vx_filter_editor_host <server port> <application type>
//
// Connects the default platform to the server on 127.0.0.1, shows the editor and prints
// "READY", or "ERROR <reason>" and ends with status 1. Texts travel in hex. Commands:
//
//   manage <hex>    shows the editor with the text: "SHOWN <1 when the error box shows>"
//   load <path>     reads a filter file: "LOADED <1 when the error box shows>"
//   save <path>     writes the filter file: "SAVED <1 when written>"
//   text            "TEXT <the filter text in hex>"
//   shape           "SHAPE <the tree's shape, and(item,not(item)) ...>"
//   set             makes the filter text this application's discriminator construct on
//                   the server: "SET 1", or "SET 0 <reason>"
//   quit
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "apptk/CMISFilterDialog.h"
#include "filter_test_support.h"
#include "pmi/Config.h"
#include "pmi/Platform.h"
#include "pmi/Scheduler.h"

namespace {

CMISFilterDialog* editor = nullptr;
std::string pending;

void line(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

bool error_shown() { return XtIsManaged(*editor->error_box()->getwidget()); }

void command(const std::string& text) {
    const std::string cmd = text.substr(0, text.find(' '));
    const std::string arg = text.size() > cmd.size() ? text.substr(cmd.size() + 1) : "";
    editor->error_box()->unmanage();
    if (cmd == "manage") {
        editor->manage(unhex(arg).c_str());
        return line(std::string("SHOWN ") + (error_shown() ? "1" : "0"));
    }
    if (cmd == "load") {
        std::ifstream in(arg);
        editor->load(in);
        return line(std::string("LOADED ") + (error_shown() ? "1" : "0"));
    }
    if (cmd == "save") {
        std::ofstream out(arg, std::ios::trunc);
        editor->save(out);
        out.close();
        return line(std::string("SAVED ") + (out ? "1" : "0"));
    }
    RWCString shown;
    editor->get_cmis_filter_text(shown);
    if (cmd == "text") return line("TEXT " + hex(shown.std()));
    if (cmd == "shape") return line("SHAPE " + filtertest::shape(editor->root()));
    if (cmd == "set") {
        try {
            Platform p = Platform::default_platform();
            if (p.replace_discriminator(DataUnit(shown.data()))) return line("SET 1");
            return line(std::string("SET 0 ") + (p.get_error_string() ? p.get_error_string() : ""));
        } catch (ExceptionType* e) {
            line(std::string("SET 0 ") + (e->reason() ? e->reason() : ""));
            delete e;
            return;
        }
    }
    if (cmd == "quit") {
        std::fflush(stdout);
        _exit(0);
    }
    line("UNKNOWN " + cmd);
}

void on_input(XtPointer, int* fd, XtInputId*) {
    char buf[65536];
    ssize_t n = read(*fd, buf, sizeof buf);
    if (n <= 0) _exit(0);
    pending.append(buf, static_cast<size_t>(n));
    for (size_t at; (at = pending.find('\n')) != std::string::npos;) {
        std::string l = pending.substr(0, at);
        pending.erase(0, at + 1);
        command(l);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vx_filter_editor_host <server port> <application type>\n");
        return 2;
    }
    // The table owns what it holds and frees it at exit: heap copies.
    vx_config.store(strdup("VX_MIS_PORT"), strdup(argv[1]));
    try {
        Platform p(DataUnit("VX"), DataUnit("filter"));
        p.set_prop(DataUnit("DEFAULT_TIMEOUT"), DataUnit("20"));
        if (!p.connect(DataUnit("127.0.0.1"), DataUnit(argv[2]), -12345.0)) {
            line(std::string("ERROR ") + (p.get_error_string() ? p.get_error_string() : "connect"));
            return 1;
        }
        Platform::set_default_platform(p);
    } catch (ExceptionType* e) {
        line(std::string("ERROR ") + e->reason());
        delete e;
        return 1;
    }
    launch_dispatch_recursive();
    static String fallback[] = {const_cast<char*>("*renderTable: fixed"), nullptr};
    int xargc = 1;
    XtAppContext app = nullptr;
    Widget top = XtOpenApplication(&app, "FilterEditorHost", nullptr, 0, &xargc, argv, fallback,
                                   applicationShellWidgetClass, nullptr, 0);
    XtVaSetValues(top, XtNwidth, 100, XtNheight, 60, nullptr);
    XtRealizeWidget(top);
    editor = new CMISFilterDialog;
    editor->create(top, nullptr, nullptr);
    editor->manage(nullptr);
    XtAppAddInput(app, 0, reinterpret_cast<XtPointer>(XtInputReadMask), on_input, nullptr);
    line("READY");
    XtAppMainLoop(app);
    return 0;
}
