// The hourglass pointer while an application waits for the server, three ways:
//
//   Application app; app.add_window(top); app.busy(); ... app.reset();   // nested periods
//   set_busy_cursor(dialog); ... reset_busy_cursor(dialog);               // one window
//   kwapp_setBusyCursor(top); ... kwapp_resetBusyCursor(top);             // covering windows
//
// The kwapp_ family covers the widget's window and those of its popup children with
// input-only windows that show the hourglass and keep key, button and motion events from
// the covered widgets; their ids stay in kwapp_busyWindowList until the reset.
// Each way keeps its own hourglass, made once from the first widget it sees (later
// widgets must be on that display). Widgets without a window are passed over.
// GUI thread only; no locking.
#pragma once

#include <X11/Intrinsic.h>

#include <vector>

class Application {
  public:
    Application() = default;
    void add_window(Widget w);
    void remove_window(Widget w);
    // Opens a busy period: the first one puts the hourglass on every registered widget.
    void busy();
    // Closes one: the last one takes the hourglass away; never below 0.
    void reset();
    void set_busy_cursor(Widget w);
    void reset_busy_cursor(Widget w);

    int busy_count() const { return count_; }
    const std::vector<Widget>& windows() const { return windows_; }

  private:
    int count_ = 0;
    std::vector<Widget> windows_;
};

void set_busy_cursor(Widget w);
void reset_busy_cursor(Widget w);

// Makes the hourglass into `cursor` when it holds 0.
void kwapp_createCursor(Widget w, unsigned long& cursor);
void kwapp_createBusyWindows(Widget w);
void kwapp_setBusyCursor(Widget w);
void kwapp_resetBusyCursor(Widget w);

// The covering windows made and not yet destroyed.
extern std::vector<unsigned long> kwapp_busyWindowList;
