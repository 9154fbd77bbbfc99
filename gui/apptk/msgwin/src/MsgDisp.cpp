// The message and log windows over a template message box holding a scrolled text.
#include "apptk/MsgDisp.h"

#include <Xm/DialogS.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/Text.h>

// Builds Motif dialogs around a scrolled text, either standalone or owned by a log.
// createDispWindow builds the widgets through createWin and replays the owner's stored messages
// through show, which also handles each later message. Button callbacks hide or delete the window,
// run the exit callback, or set g_answer, on which msg_add_callbacks waits in a nested event loop.
// The buttons, the fatal flag, the exit callback and the answer are shared by all windows, so a
// new window overwrites what an earlier one set.
Widget theOKButton = nullptr;
Widget theCancelButton = nullptr;

MsgDisp* MsgDisp::theMsgDisp = nullptr;
bool MsgDisp::fatal = false;
XtCallbackProc MsgDisp::theExitButtonCB = nullptr;

namespace {

// The answer of the OK/Cancel window being waited for; -1 while there is none.
int g_answer = -1;

XmString xm(const char* s) { return XmStringCreateLocalized(const_cast<char*>(s)); }

void set_label(Widget w, const char* text) {
    // The label widget keeps its own copy of the string, so this one is freed here.
    XmString s = xm(text);
    XtVaSetValues(w, XmNlabelString, s, nullptr);
    XmStringFree(s);
}

}  // namespace

MsgDisp::MsgDisp(XtCallbackProc exit_cb, MsgLog* owner) : owner_(owner) {
    theExitButtonCB = exit_cb;
    // A new window starts without a fatal message, so its first one can turn Close into Exit
    // again.
    fatal = false;
    theMsgDisp = nullptr;
    if (!owner) theMsgDisp = this;
}

void MsgDisp::createWin(Widget parent, const char* title) {
    shell_ = XtVaCreatePopupShell("theShell", xmDialogShellWidgetClass, parent, XmNallowShellResize, True,
                                  XmNtitle, title ? title : "", nullptr);
    // With autoUnmanage off, pressing a button does not hide the box by itself; the callbacks
    // decide when it goes.
    box_ = XtVaCreateWidget("theBox", xmMessageBoxWidgetClass, shell_, XmNdialogType, XmDIALOG_TEMPLATE,
                            XmNautoUnmanage, False, nullptr);
    // A standalone window blocks input to the application's other windows until it is answered or
    // closed; a log's window does not.
    if (!owner_) XtVaSetValues(box_, XmNdialogStyle, XmDIALOG_PRIMARY_APPLICATION_MODAL, nullptr);
    if (ok_cancel_) {
        theOKButton = XtVaCreateManagedWidget("theOKButton", xmPushButtonWidgetClass, box_, nullptr);
        set_label(theOKButton, "OK");
        theCancelButton = XtVaCreateManagedWidget("theCancelButton", xmPushButtonWidgetClass, box_, nullptr);
        set_label(theCancelButton, "Cancel");
    } else {
        close_button_ = XtVaCreateManagedWidget("theButton", xmPushButtonWidgetClass, box_, nullptr);
        set_label(close_button_, "Close");
        XtAddCallback(close_button_, XmNactivateCallback, closeButtonCB, this);
    }
    Arg args[8];
    Cardinal n = 0;
    XtSetArg(args[n], XmNrows, 8), ++n;
    XtSetArg(args[n], XmNcolumns, 60), ++n;
    XtSetArg(args[n], XmNeditable, False), ++n;
    XtSetArg(args[n], XmNeditMode, XmMULTI_LINE_EDIT), ++n;
    XtSetArg(args[n], XmNresizeWidth, True), ++n;
    XtSetArg(args[n], XmNresizeHeight, True), ++n;
    text_ = XmCreateScrolledText(box_, const_cast<char*>("log_text"), args, n);
    // XmCreateScrolledText returns the text widget; its parent is the scrolled window around it,
    // which takes the margins.
    XtVaSetValues(XtParent(text_), XmNscrolledWindowMarginWidth, 0, XmNscrolledWindowMarginHeight, 0, nullptr);
    XtManageChild(text_);
}

void MsgDisp::createDispWindow(Widget parent, const char* title, Boolean show_now, Boolean ok_cancel) {
    // Set before createWin, which chooses the buttons by it.
    ok_cancel_ = ok_cancel ? 1 : 0;
    createWin(parent, title);
    if (owner_)
        for (const auto& m : owner_->messages()) {
            // Stored with their newline; show adds one.
            std::string line = m.substr(0, m.empty() ? 0 : m.size() - 1);
            // Replayed without managing, so the window appears at most once, after the whole
            // backlog is in. A stored "Hi\n" is passed as "Hi".
            show(False, line.c_str(), False, XtWidgetToApplicationContext(parent));
        }
    if (show_now) show(True, nullptr, False, XtWidgetToApplicationContext(parent));
}

void MsgDisp::show(Boolean manage, const char* message, Boolean fatal_message, XtAppContext app) {
    if (!text_) return;
    if (message) {
        std::string line = std::string(message) + "\n";
        XmTextPosition end = XmTextGetLastPosition(text_);
        XmTextInsert(text_, end, const_cast<char*>(line.c_str()));
        // Read again because the insertion moved the end: after "ab\n" goes into an empty text it
        // is 3, not 0.
        end = XmTextGetLastPosition(text_);
        XmTextSetInsertionPosition(text_, end);
        XmTextShowPosition(text_, end);
    }
    bool fatal_now = false;
    // Only the first fatal message gets here, so the exit callback is not added to the button
    // twice.
    if (fatal_message && !fatal) {
        fatal = true;
        fatal_now = true;
        if (close_button_) {
            set_label(close_button_, "Exit");
            XtAddCallback(close_button_, XmNactivateCallback, exitButtonCB, nullptr);
        }
    }
    if (manage) {
        // Managing the child of a dialog shell also pops the shell up.
        XtManageChild(box_);
        if (fatal_now && !owner_ && !ok_cancel_) {
            // Nothing can go on after a fatal message: the Exit button ends the process.
            for (;;) XtAppProcessEvent(app ? app : XtWidgetToApplicationContext(box_), XtIMAll);
        }
    }
}

void MsgDisp::closeButton() {
    // The log owns this object through a unique_ptr, so it is only hidden and can be shown again.
    if (owner_) {
        XtUnmanageChild(box_);
        return;
    }
    if (theMsgDisp == this) theMsgDisp = nullptr;
    fatal = false;
    XtUnmanageChild(box_);
    // The object is gone after this; callers must not touch it.
    delete this;
}

void MsgDisp::exitButton(Widget w, XtPointer call_data) { exitButtonCB(w, nullptr, call_data); }

int MsgDisp::msg_add_callbacks() {
    if (!ok_cancel_ || !theOKButton || !theCancelButton) return MSG_CANCEL_BUTTON;
    // Local copies, since events handled in the loop may create another OK/Cancel window and
    // replace the globals.
    Widget ok = theOKButton, cancel = theCancelButton;
    g_answer = -1;
    XtAddCallback(ok, XmNactivateCallback, okButtonCB, nullptr);
    XtAddCallback(cancel, XmNactivateCallback, cancelButtonCB, nullptr);
    XtAppContext app = XtWidgetToApplicationContext(box_);
    while (g_answer == -1) XtAppProcessEvent(app, XtIMAll);
    // Removed so that a second wait on the same window does not register them twice.
    XtRemoveCallback(ok, XmNactivateCallback, okButtonCB, nullptr);
    XtRemoveCallback(cancel, XmNactivateCallback, cancelButtonCB, nullptr);
    XtUnmanageChild(box_);
    int answer = g_answer;
    g_answer = -1;
    return answer;
}

void MsgDisp::closeButtonCB(Widget, XtPointer client, XtPointer) { static_cast<MsgDisp*>(client)->closeButton(); }

// Uses only the class-wide exit callback: the Close callback before it may have deleted
// the window object.
void MsgDisp::exitButtonCB(Widget w, XtPointer, XtPointer call) {
    // Cleared before the call, so a further press, even during the callback, finds nothing to run.
    XtCallbackProc cb = theExitButtonCB;
    theExitButtonCB = nullptr;
    if (cb) cb(w, nullptr, call);
}

void MsgDisp::okButtonCB(Widget, XtPointer, XtPointer) {
    // Ends the wait loop in msg_add_callbacks.
    g_answer = MSG_OK_BUTTON;
    theMsgDisp = nullptr;
    fatal = false;
}

void MsgDisp::cancelButtonCB(Widget, XtPointer, XtPointer) {
    g_answer = MSG_CANCEL_BUTTON;
    theMsgDisp = nullptr;
    fatal = false;
}

MsgLog::~MsgLog() = default;

void MsgLog::createLogWindow(Widget parent, const char* title, Boolean show_now) {
    window_ = std::make_unique<MsgDisp>(nullptr, this);
    window_->createDispWindow(parent, title, show_now, False);
}

void MsgLog::log(const char* message, Boolean show_now) {
    // Stored even while there is no window; createLogWindow shows it later.
    if (message) messages_.push_back(std::string(message) + "\n");
    if (window_ && window_->text())
        window_->show(show_now, message, False, XtWidgetToApplicationContext(window_->text()));
}

// A null message stores nothing and only manages the window.
void MsgLog::show() { log(nullptr, True); }
