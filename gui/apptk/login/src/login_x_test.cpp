// The login window on an Xvfb of the program's own: the password field masks what is
// typed, Backspace takes the last character, typing inside the text and pasting are
// refused, the 100th character is refused with a beep, OK delivers the password and
// Cancel leaves the buffers alone. xdotool types while the window's own loop runs.
#include <X11/XKBlib.h>
#include <X11/Intrinsic.h>
#include <X11/Shell.h>
#include <Xm/TextF.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "apptk/PasswordGui.h"
#include "apptk/XvfbSession.h"

namespace {

using apptk_testing::pump_events;

// The test server and both display connections are shared by the suite, while each test gets its
// own parent shell. A test's script runs from an Xt timer inside the window's nested loop, so it
// can drive the open window step by step while get_password_gui has not yet returned.
class LoginX : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        x_ = new apptk_testing::Xvfb("800x600x24");
        // Returning here leaves display_ null, which SetUp takes as its sign to skip.
        if (!x_->ok()) return;
        XtToolkitInitialize();
        app_ = XtCreateApplicationContext();
        int argc = 0;
        display_ = XtOpenDisplay(app_, x_->display().c_str(), "login_x_test", "LoginXTest", nullptr, 0, &argc,
                                 nullptr);
        // A second connection hears the bells.
        int ev = 0, err = 0, major = XkbMajorVersion, minor = XkbMinorVersion, reason = 0;
        // A separate connection lets bells() read its queue to the end without taking events that
        // Xt needs on display_. The call stores the base code of Xkb events in ev, and bells()
        // compares event types with it.
        bells_ = XkbOpenDisplay(const_cast<char*>(x_->display().c_str()), &ev, &err, &major, &minor, &reason);
        if (bells_) XkbSelectEvents(bells_, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
        xkb_event_ = ev;
    }
    // The order matters: destroying the context would itself close a display still open in it, and
    // the server goes last because Xlib ends a process whose server connection breaks.
    static void TearDownTestSuite() {
        if (bells_) XCloseDisplay(bells_);
        if (display_) XtCloseDisplay(display_);
        if (app_) XtDestroyApplicationContext(app_);
        delete x_;
        x_ = nullptr, display_ = nullptr, app_ = nullptr, bells_ = nullptr;
    }
    void SetUp() override {
        if (!display_) GTEST_SKIP() << "no Xvfb";
        shell_ = XtVaAppCreateShell("login", "Login", applicationShellWidgetClass, display_, XmNwidth, 100,
                                    XmNheight, 50, nullptr);
        XtRealizeWidget(shell_);
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when shell_ is still null.
        if (shell_) XtDestroyWidget(shell_);
        pump_events(app_, 10);
    }

    // Runs get_password_gui with `user` and `password` buffers; `script` runs once the
    // window is up, inside its loop, and must end it.
    int run_window(char* user, char* password, std::function<void(Widget dialog)> script) {
        script_ = std::move(script);
        // The timer must be set first, because the next call blocks until the script has ended the
        // window.
        XtAppAddTimeOut(app_, 10, on_timer, this);
        return get_password_gui(user, password, shell_, app_);
    }
    static void on_timer(XtPointer self, XtIntervalId*) {
        auto* t = static_cast<LoginX*>(self);
        Widget dialog = login_window_dialog();
        // An Xt timeout fires once, so it is set again until the window is ready; after that the
        // script runs just once per window.
        if (!dialog || !XtIsRealized(dialog)) {
            XtAppAddTimeOut(app_, 10, on_timer, self);
            return;
        }
        t->script_(dialog);
    }
    static Widget passwd(Widget dialog) { return XtNameToWidget(dialog, "*passwd_text"); }
    static std::string shown(Widget dialog) {
        // This reads the widget's own text, which holds the asterisks and not the typed
        // characters. The returned copy belongs to the caller.
        char* s = XmTextFieldGetString(passwd(dialog));
        std::string out = s ? s : "";
        XtFree(s);
        return out;
    }
    // Keys typed by xdotool into the password field, then handled.
    static void keys(Widget dialog, std::vector<std::string> args) {
        Widget shell = XtParent(dialog);
        // xdotool's keys go to the window with the X focus, and Motif passes them on to the field
        // chosen by traversal, so both are set and pumped before typing.
        XSetInputFocus(XtDisplay(shell), XtWindow(shell), RevertToParent, CurrentTime);
        XmProcessTraversal(passwd(dialog), XmTRAVERSE_CURRENT);
        pump_events(app_, 10);
        apptk_testing::xdotool(x_->display(), args);
        // The round trip brings the key events into this connection's queue before they are
        // pumped.
        XSync(XtDisplay(shell), False);
        for (int i = 0; i < 3; ++i) pump_events(app_, 20);
    }
    static void type(Widget dialog, const std::string& text) { keys(dialog, {"type", "--delay", "10", text}); }
    static void key(Widget dialog, const std::string& name) { keys(dialog, {"key", name}); }
    // Counts the bells since the previous call, as reading empties the queue; -1 means there is no
    // bell connection.
    static int bells() {
        if (!bells_) return -1;
        // The first sync makes the server carry out pending bell requests, the second brings their
        // notifications over.
        XSync(display_, False);
        XSync(bells_, False);
        int n = 0;
        while (XPending(bells_)) {
            XEvent e;
            XNextEvent(bells_, &e);
            if (e.type == xkb_event_ && reinterpret_cast<XkbEvent*>(&e)->any.xkb_type == XkbBellNotify) ++n;
        }
        return n;
    }

    static apptk_testing::Xvfb* x_;
    static XtAppContext app_;
    static Display* display_;
    static Display* bells_;
    static int xkb_event_;
    Widget shell_ = nullptr;
    std::function<void(Widget)> script_;
};

apptk_testing::Xvfb* LoginX::x_ = nullptr;
XtAppContext LoginX::app_ = nullptr;
Display* LoginX::display_ = nullptr;
Display* LoginX::bells_ = nullptr;
int LoginX::xkb_event_ = 0;

TEST_F(LoginX, MaskedTypingWithBackspaceDeliversThePasswordOnEnter) {
    char user[PasswordTty::BUFFER_SIZE] = "alice";
    char password[PasswordTty::BUFFER_SIZE] = "unchanged";
    std::string seen_after_three, seen_after_backspace, seen_at_end;
    int r = run_window(user, password, [&](Widget d) {
        type(d, "wo1");
        seen_after_three = shown(d);
        // Backspace at the end of "wo1" starts at position 2, before the cursor at 3, so the
        // callback keeps two characters and the next "n" gives "won".
        key(d, "BackSpace");
        seen_after_backspace = shown(d);
        type(d, "n");
        seen_at_end = shown(d);
        apptk_testing::screenshot(x_->display(), "login-window");
        key(d, "Return");
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(seen_after_three, "***");
    EXPECT_EQ(seen_after_backspace, "**");
    EXPECT_EQ(seen_at_end, "***");
    EXPECT_STREQ(password, "won");
    EXPECT_STREQ(user, "alice");
}

TEST_F(LoginX, TypingInsideThePasteAndThe100thCharacterAreRefused) {
    char user[PasswordTty::BUFFER_SIZE] = "alice";
    char password[PasswordTty::BUFFER_SIZE] = "";
    int bells_before = 0, bells_after = 0;
    std::string after_inside, after_paste;
    int r = run_window(user, password, [&](Widget d) {
        Widget f = passwd(d);
        type(d, "abc");
        // With the cursor at 1 and the text ending at 3, the callback refuses the "x".
        XmTextFieldSetInsertionPosition(f, 1);
        type(d, "x");
        after_inside = shown(d);
        // The cursor returns to the end so that the paste is refused for its length of six, not
        // for its position.
        XmTextFieldSetInsertionPosition(f, XmTextFieldGetLastPosition(f));
        XmTextFieldInsert(f, XmTextFieldGetLastPosition(f), const_cast<char*>("pasted"));
        after_paste = shown(d);
        // Single characters pass the paste check: 3 + 96 makes 99, the limit.
        for (int i = 3; i < 99; ++i) XmTextFieldInsert(f, XmTextFieldGetLastPosition(f), const_cast<char*>("z"));
        // This call also discards earlier bells, so the next one counts only those of the "!".
        bells_before = bells();
        XmTextFieldInsert(f, XmTextFieldGetLastPosition(f), const_cast<char*>("!"));
        bells_after = bells();
        key(d, "Return");
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(after_inside, "***") << "typing inside the text changes nothing";
    EXPECT_EQ(after_paste, "***") << "pasting changes nothing";
    EXPECT_EQ(std::strlen(password), 99u);
    EXPECT_EQ(std::string(password, 3), "abc");
    EXPECT_EQ(password[98], 'z');
    if (bells_before >= 0) {
        EXPECT_EQ(bells_after, 1) << "the 100th character beeps, once";
    }
}

TEST_F(LoginX, CancelReturnsZeroAndLeavesTheBuffers) {
    char user[PasswordTty::BUFFER_SIZE] = "alice";
    char password[PasswordTty::BUFFER_SIZE] = "before";
    int r = run_window(user, password, [&](Widget d) {
        type(d, "secret");
        Widget cancel = XtNameToWidget(d, "*cancel_button");
        // Runs the button's callbacks directly, with no pointer involved.
        XtCallCallbacks(cancel, XmNactivateCallback, nullptr);
    });
    EXPECT_EQ(r, 0);
    EXPECT_STREQ(password, "before");
    EXPECT_STREQ(user, "alice");

    // A second window in the same test also shows that "secret" does not carry over from the
    // first.
    r = run_window(user, password, [&](Widget d) {
        // OK with nothing typed delivers the empty password.
        XtCallCallbacks(XtNameToWidget(d, "*okay_button"), XmNactivateCallback, nullptr);
    });
    EXPECT_EQ(r, 1);
    EXPECT_STREQ(password, "");
}

}  // namespace
