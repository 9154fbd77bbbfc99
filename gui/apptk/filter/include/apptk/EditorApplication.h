// The filter editor in an application of its own on $DISPLAY, as the demonstration and
// the test host run it: an Xt application with the fallback resources every host names,
// the editor created and shown empty, the default platform connected to the management
// information server on 127.0.0.1, and commands read line by line on standard input.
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

// Opens the application and shows the editor empty, then connects the platform, waiting
// no longer than the metadata questions' bound (metadata_query_bound(): the connection's
// VX_MDR_CONNECT_TIMEOUT and VX_MDR_REQUEST_TIMEOUT default to it here, and the whole
// connect is given it as its time-out) while the editor keeps drawing. False with the
// reason when the platform does not connect: the editor then shows it in its error box,
// and `out` holds the application and the editor. The reason names what is missing, one
// line each: "No login daemon answers on port N." (or, where the login client sent the
// daemon nothing, its own reason: "Port N of the login daemon is held by uid 65534, not
// by root or this process's user: nothing was sent to it."), "Nothing listens on port
// N." (the server's) and "Nothing listens on the metadata repository's port N."; when nothing is
// missing and the time ran out, "The metadata repository did not answer within 10
// seconds."
// `silent`, when given, hears the message as the editor shows it, once the bound has
// passed while the connection still waits or as the connection gives up at the bound.
bool open_editor_application(const char* app_class, const char* server_port, const char* application_type,
                             char* program, EditorApplication& out, std::string& why,
                             const std::function<void(const std::string&)>& silent = {});

// The root window's coordinates of the middle of a widget or gadget, as "<x> <y>" (where
// a script points xdotool).
std::string middle_on_root(Widget w);

// Calls `command` with each line arriving on standard input (without its newline); the
// process ends with status 0 when the input closes.
void read_command_lines(XtAppContext app, std::function<void(const std::string&)> command);
