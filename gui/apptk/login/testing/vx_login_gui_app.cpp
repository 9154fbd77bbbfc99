// vx_login_gui_app: a GUI application that logs in through the toolkit's login window (a
// test tool).
//
//   vx_login_gui_app <server port> <application type> <attempts>
//
// Opens the display of DISPLAY, makes its PasswordGui, prints "READY" and connects the
// platform to the server on 127.0.0.1 with platform_connect_gui; then prints
// "RESULT 1", or "RESULT 0 <error code> <error text>", and ends.
#include <X11/Intrinsic.h>
#include <X11/Shell.h>
#include <Xm/RepType.h>
#include <Xm/Xm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apptk/PasswordGui.h"
#include "pmi/Config.h"
#include "pmi/PMIException.h"
#include "pmi/Platform.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: vx_login_gui_app <server port> <application type> <attempts>\n");
        return 2;
    }
    vx_config.store(strdup("VX_MIS_PORT"), strdup(argv[1]));
    // A Motif call of the program's own keeps libXm ahead of libXt, so that the shells
    // are Motif's.
    XmRepTypeInstallTearOffModelConverter();
    XtAppContext app = nullptr;
    int xargc = 1;
    Widget top = XtVaOpenApplication(&app, "VxLoginGuiApp", nullptr, 0, &xargc, argv, nullptr,
                                     applicationShellWidgetClass, XmNwidth, 200, XmNheight, 80, nullptr);
    XtRealizeWidget(top);
    PasswordGui prompter(top, app);
    std::printf("READY\n");
    std::fflush(stdout);
    try {
        Platform p(DataUnit("VX"), DataUnit("gui"));
        p.set_prop(DataUnit("DEFAULT_TIMEOUT"), DataUnit("20"));
        const unsigned long attempts = std::strtoul(argv[3], nullptr, 10);
        bool ok = platform_connect_gui(p, DataUnit("127.0.0.1"), DataUnit(argv[2]), top, app, attempts);
        if (ok) std::printf("RESULT 1\n");
        else
            std::printf("RESULT 0 %d %s\n", static_cast<int>(p.get_error_type()),
                        p.get_error_string() ? p.get_error_string() : "");
    } catch (ExceptionType* e) {
        std::printf("EXCEPTION %s\n", e->reason());
        delete e;
    }
    std::fflush(stdout);
    _exit(0);
}
