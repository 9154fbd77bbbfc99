// Logging in from a Motif application: PasswordGui, the process's password-entry object
// that asks in a modal login window; get_password_gui, the window itself; and
// platform_connect_gui, which connects a platform handle and asks after a failed attempt
// whether to retry.
//
//   PasswordGui prompter(toplevel, app);          // the process's only prompter
//   Platform p("VX", "gui");
//   if (!platform_connect_gui(p, host, application, toplevel, app)) report(p);
//
// GUI thread; the windows run nested event loops in the given application context. One
// login window at a time.
#pragma once

#include <X11/Intrinsic.h>

#include "pmi/DataUnit.h"
#include "pmi/PasswordTty.h"

class Platform;

class PasswordGui : public PasswordTty {
  public:
    PasswordGui(Widget parent, XtAppContext app);
    ~PasswordGui() override;
    PasswordGui(const PasswordGui&) = delete;
    PasswordGui& operator=(const PasswordGui&) = delete;

    // Asks in the login window: 1 with the password in `password` (PasswordTty::BUFFER_SIZE
    // bytes), 0 when the user cancelled.
    int password_function(const char* user, char* password) const override;
    int password_function_gui(char* user, char* password, Widget parent, XtAppContext app) const;

  private:
    Widget parent_;
    XtAppContext app_;
};

// The login window: 1 after OK (user and password buffers of PasswordTty::BUFFER_SIZE bytes
// filled; the password empty when none was typed), 0 after Cancel or a close by the
// window manager (both buffers unchanged). A password is at most 99 characters: the
// field refuses more with a beep.
int get_password_gui(char* user, char* password, Widget parent, XtAppContext app);

// Connects the platform, at most `attempts` times. After a failed attempt that is not the
// last, an error box shows the platform's error and offers Retry; Cancel there, or Cancel
// in a login window during this call, gives up. The platform's error stays set on failure.
bool platform_connect_gui(Platform& platform, const DataUnit& host, const DataUnit& application, Widget parent,
                          XtAppContext app, const unsigned long& attempts = 5);

// The login window's widgets while it is open (for tests); null otherwise.
Widget login_window_dialog();
