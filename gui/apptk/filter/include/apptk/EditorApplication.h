// The filter editor in an application of its own on $DISPLAY, as the demonstration and
// the test host run it: the default platform connected to the management information
// server on 127.0.0.1, an Xt application with the fallback resources every host names,
// the editor created and shown empty, and commands read line by line on standard input.
//
//   EditorApplication a;  std::string why;
//   if (!open_editor_application("VxApptkDemo", port, "vx_datad", argv[0], a, why)) ...
//   read_command_lines(a.app, [](const std::string& line) { ... });
//   XtAppMainLoop(a.app);
#pragma once

#include <X11/Intrinsic.h>

#include <functional>
#include <string>

class CMISFilterDialog;

struct EditorApplication {
    XtAppContext app = nullptr;
    Widget top = nullptr;
    CMISFilterDialog* editor = nullptr;  // lives as long as the process
};

// False with the reason when the platform does not connect (nothing of X is opened then).
bool open_editor_application(const char* app_class, const char* server_port, const char* application_type,
                             char* program, EditorApplication& out, std::string& why);

// The root window's coordinates of the middle of a widget or gadget, as "<x> <y>" (where
// a script points xdotool).
std::string middle_on_root(Widget w);

// Calls `command` with each line arriving on standard input (without its newline); the
// process ends with status 0 when the input closes.
void read_command_lines(XtAppContext app, std::function<void(const std::string&)> command);
