// Window helpers of the toolkit over Xt.
#include "apptk/KwWindow.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

// Brings a widget's window to the front and sends a panel's answer over a descriptor.
void kw_win_show(Widget w) {
    if (!w) return;
    XtManageChild(w);
    Widget shell = XtParent(w);
    if (shell && XtIsRealized(shell)) XRaiseWindow(XtDisplay(shell), XtWindow(shell));
}

void kw_panel_response(int fd, char* text) {
    if (fd == -1) return;
    const char* p = text ? text : "";
    size_t left = std::strlen(p) + 1;
    while (left > 0) {
        // May write only part: if 2 of the 3 bytes of "ok" go out, the next round sends the NUL.
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
}
