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
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "apptk/CMISFilterDialog.h"
#include "apptk/EditorApplication.h"
#include "filter_test_support.h"
#include "pmi/Platform.h"

namespace {

CMISFilterDialog* editor = nullptr;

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vx_filter_editor_host <server port> <application type>\n");
        return 2;
    }
    EditorApplication a;
    std::string why;
    if (!open_editor_application("FilterEditorHost", argv[1], argv[2], argv[0], a, why)) {
        line("ERROR " + why);
        return 1;
    }
    editor = a.editor;
    read_command_lines(a.app, command);
    line("READY");
    XtAppMainLoop(a.app);
    return 0;
}
