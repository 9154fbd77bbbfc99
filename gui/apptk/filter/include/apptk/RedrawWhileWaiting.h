// While a question blocks in the management API (a metadata query, the platform's
// connection), the X events that arrive are handled from inside the wait, so the windows
// keep drawing, and the Xt timers that fall due run. The waiting window should be
// insensitive or modal: input is handled too.
//
//   { RedrawWhileWaiting redraw(shell);  platform.connect(...); }
//
// Process-wide, GUI thread only; nested waits share the outermost.
#pragma once

#include <X11/Intrinsic.h>

class RedrawWhileWaiting {
  public:
    explicit RedrawWhileWaiting(Widget w);
    ~RedrawWhileWaiting();
    RedrawWhileWaiting(const RedrawWhileWaiting&) = delete;
    RedrawWhileWaiting& operator=(const RedrawWhileWaiting&) = delete;
};
