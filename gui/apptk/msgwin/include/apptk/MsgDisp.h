// Message windows: MsgDisp, a scrolling read-only text window for running messages, with
// a Close button (relabelled Exit once a fatal message was shown) or OK and Cancel for a
// question; MsgLog, which keeps every message of a task and shows them in a MsgDisp that
// can be closed and reopened while the log goes on.
//
//   MsgLog log;
//   log.createLogWindow(toplevel, "Import", True);
//   log.log("Reading the module...", True);
//
//   MsgDisp* q = new MsgDisp(nullptr, nullptr);
//   q->createDispWindow(toplevel, "Question", True, True);
//   q->show(False, "Overwrite?", False, app);
//   if (q->msg_add_callbacks() == MSG_OK_BUTTON) ...
//
// GUI thread; the class-wide state serves one standalone window at a time.
#pragma once

#include <X11/Intrinsic.h>

#include <memory>
#include <string>
#include <vector>

inline constexpr int MSG_OK_BUTTON = 1;
inline constexpr int MSG_CANCEL_BUTTON = 2;

// The OK and Cancel buttons of the last window made in OK/Cancel mode.
extern Widget theOKButton;
extern Widget theCancelButton;

class MsgLog;

class MsgDisp {
  public:
    // Stores the exit callback class-wide (replacing any earlier one); a window without
    // owner becomes the current standalone window.
    MsgDisp(XtCallbackProc exit_cb, MsgLog* owner);
    virtual ~MsgDisp() = default;
    MsgDisp(const MsgDisp&) = delete;
    MsgDisp& operator=(const MsgDisp&) = delete;

    // Builds the window (createWin); a log's window shows every message logged so far;
    // with show_now the window is shown.
    virtual void createDispWindow(Widget parent, const char* title, Boolean show_now, Boolean ok_cancel);
    // Appends a message (when given) at the end of the text and scrolls to it; a first
    // fatal message turns Close into Exit; manage shows the window. A standalone window
    // not in OK/Cancel mode that has shown a fatal message then processes events forever:
    // its Exit button's callback is expected to end the process.
    virtual void show(Boolean manage, const char* message, Boolean fatal_message, XtAppContext app);
    // Close: a standalone window is forgotten and deleted; a log's window is hidden.
    virtual void closeButton();
    // Runs the exit callback once.
    virtual void exitButton(Widget w, XtPointer call_data);
    virtual void createWin(Widget parent, const char* title);

    // OK/Cancel mode: waits for the answer (MSG_OK_BUTTON or MSG_CANCEL_BUTTON), then
    // hides the window.
    int msg_add_callbacks();

    Widget shell() const { return shell_; }
    Widget box() const { return box_; }
    Widget text() const { return text_; }
    Widget close_button() const { return close_button_; }

    static MsgDisp* theMsgDisp;
    static bool fatal;
    static XtCallbackProc theExitButtonCB;

    static void closeButtonCB(Widget w, XtPointer client, XtPointer call);
    static void exitButtonCB(Widget w, XtPointer client, XtPointer call);
    static void okButtonCB(Widget w, XtPointer client, XtPointer call);
    static void cancelButtonCB(Widget w, XtPointer client, XtPointer call);

  private:
    Widget shell_ = nullptr;
    Widget box_ = nullptr;
    Widget text_ = nullptr;
    Widget close_button_ = nullptr;
    int ok_cancel_ = 0;
    MsgLog* owner_ = nullptr;
};

class MsgLog {
  public:
    MsgLog() = default;
    virtual ~MsgLog();
    MsgLog(const MsgLog&) = delete;
    MsgLog& operator=(const MsgLog&) = delete;

    // Makes the window, which shows every message logged so far.
    virtual void createLogWindow(Widget parent, const char* title, Boolean show_now);
    // Stores a message (when given) and passes it to the window, shown when asked.
    virtual void log(const char* message, Boolean show_now);
    // Shows the window, when there is one.
    virtual void show();

    const std::vector<std::string>& messages() const { return messages_; }
    MsgDisp* window() const { return window_.get(); }

  private:
    std::unique_ptr<MsgDisp> window_;
    std::vector<std::string> messages_;  // each ending in a newline
};
