// The toolkit's small widgets on an Xvfb of the program's own, driven by xdotool: the
// bounded spin box (wrapping at its ends, a typed value clamped), the list spin box (a
// typed value selects its entry, one not in the list is ignored), and the message
// windows (Close/Exit, OK/Cancel, a log reopened with every message). Screenshots go to
// the artefact folder.
#include <X11/Intrinsic.h>
#include <X11/IntrinsicP.h>
#include <X11/Shell.h>
#include <Xm/MessageB.h>
#include <Xm/RowColumn.h>
#include <Xm/SpinBP.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "apptk/HelpMenu.h"
#include "apptk/KwSpinBox.h"
#include "apptk/MsgDisp.h"
#include "apptk/FakeSpooler.h"
#include "apptk/WaitForFile.h"
#include "apptk/XvfbSession.h"
#include "xthelp/XtHelp.h"

#include <Xm/RowColumn.h>
#include <fstream>
#include <filesystem>
#include <vector>

namespace {

// A screenshot of the whole screen, kept; the window drawn on it differs from the empty
// screen's black.
void keep_screen(XtAppContext app, const std::string& display, const std::string& name) {
    // Draw what is exposed before the picture is taken.
    Display** displays = nullptr;
    Cardinal n = 0;
    XtGetDisplays(app, &displays, &n);
    // XSync brings in the events the server has already sent, and pumping lets the widgets draw in
    // answer. Several rounds are made because drawing or layout can lead to further events.
    for (int round = 0; round < 5 && n > 0; ++round) {
        XSync(displays[0], False);
        apptk_testing::pump_events(app, 50);
    }
    // Only the array is freed; the displays in it stay open.
    XtFree(reinterpret_cast<char*>(displays));
    std::string shot = apptk_testing::screenshot(display, name);
    // A failed ASSERT leaves just this helper, and the calling test carries on.
    ASSERT_FALSE(shot.empty()) << name;
    EXPECT_EQ(apptk_testing::image_size(shot), std::make_pair(800, 600)) << name;
    auto black = apptk_testing::run_tool({"convert", "-size", "800x600", "xc:black", shot + ".black.png"});
    // When the black picture cannot be made the comparison is skipped, and the checks on the
    // screenshot's existence and size still stand.
    if (black.status == 0) {
        // The area compared is the top left corner, 200 by 100 pixels, where SetUp places the
        // shell at 10,10. More than 1000 of its 20000 pixels must differ from black.
        EXPECT_GT(apptk_testing::differing_pixels(shot, shot + ".black.png", "200x100+0+0"), 1000) << name;
        std::remove((shot + ".black.png").c_str());
    }
}

using apptk_testing::pump_events;
using apptk_testing::wait_until;

// The server, application context and display connection are shared by the whole suite, while each
// test builds its own shell and row-column box. Tests create widgets in box_, call show_shell,
// then click or type through xdotool and pump events before checking.
class WidgetsX : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        x_ = new apptk_testing::Xvfb("800x600x24");
        // Leaving early keeps display_ null, which SetUp takes as the sign to skip each test.
        if (!x_->ok()) return;
        XtToolkitInitialize();
        app_ = XtCreateApplicationContext();
        int argc = 0;
        display_ = XtOpenDisplay(app_, x_->display().c_str(), "widgets_x_test", "WidgetsXTest", nullptr, 0, &argc,
                                 nullptr);
    }
    static void TearDownTestSuite() {
        // The connection is closed while its context and server still exist; the context goes next
        // and the server last.
        if (display_) XtCloseDisplay(display_);
        if (app_) XtDestroyApplicationContext(app_);
        delete x_;
        x_ = nullptr, display_ = nullptr, app_ = nullptr;
    }
    void SetUp() override {
        if (!display_) GTEST_SKIP() << "no Xvfb";
        shell_ = XtVaAppCreateShell("widgets", "Widgets", applicationShellWidgetClass, display_, XmNx, 10, XmNy, 10,
                                    nullptr);
        box_ = XtVaCreateManagedWidget("box", xmRowColumnWidgetClass, shell_, nullptr);
    }
    void TearDown() override {
        // Destroying the shell takes the box and the test's widgets in it along, so nothing is
        // left on screen for the next test.
        if (shell_) XtDestroyWidget(shell_);
        pump();
    }
    static void pump() { pump_events(app_, 20); }
    static bool viewable(Widget w) {
        // An unrealized widget has no window to ask about, so this test comes first. IsViewable
        // also requires every ancestor window to be mapped.
        if (!XtIsRealized(w)) return false;
        XWindowAttributes a;
        return XGetWindowAttributes(XtDisplay(w), XtWindow(w), &a) && a.map_state == IsViewable;
    }
    void show_shell() {
        XtRealizeWidget(shell_);
        // Mapping is asynchronous: after XtRealizeWidget returns, the window may not be on screen
        // yet, and a click sent too early would miss it.
        ASSERT_TRUE(wait_until([&] { return viewable(box_); }, pump));
    }
    // Screen position of a point inside a widget.
    static std::pair<int, int> on_screen(Widget w, int x, int y) {
        Window child;
        int rx = 0, ry = 0;
        // xdotool moves the pointer in screen coordinates, so the point is translated to the root
        // window.
        XTranslateCoordinates(XtDisplay(w), XtWindow(w), DefaultRootWindow(XtDisplay(w)), x, y, &rx, &ry, &child);
        return {rx, ry};
    }
    static void click(Widget w, int x, int y) {
        auto [sx, sy] = on_screen(w, x, y);
        apptk_testing::xdotool(x_->display(), {"mousemove", std::to_string(sx), std::to_string(sy),
                                               "click", "1"});
        // The click comes from another client of the server. The round trip fetches the events it
        // caused, and pumping then dispatches them to the callbacks.
        XSync(XtDisplay(w), False);
        pump();
    }
  public:
    // Opens the protected helper to press_cancel, a plain function outside the fixture.
    static void click_middle_public(Widget w) { click_middle(w); }

  protected:
    static void click_middle(Widget w) {
        Dimension wd = 0, ht = 0;
        XtVaGetValues(w, XmNwidth, &wd, XmNheight, &ht, nullptr);
        click(w, wd / 2, ht / 2);
    }
    // The spin box steps the child that has the keyboard focus: its text field first.
    static void click_arrow(Widget spin, bool up) {
        Widget t = nullptr;
        XtVaGetValues(spin, DtNtextField, &t, nullptr);
        // The spin box sits in box_ and box_ in the shell, so the parent's parent is the shell. It
        // receives the X focus first, then the traversal call moves the focus inside it to the
        // text field.
        XSetInputFocus(XtDisplay(spin), XtWindow(XtParent(XtParent(spin))), RevertToParent, CurrentTime);
        XmProcessTraversal(t, XmTRAVERSE_CURRENT);
        pump();
        // The arrows are areas inside the spin box's own window, not child widgets, so their
        // places are read from the private widget record. The rectangles are relative to that
        // window, as click expects.
        const XRectangle& r = up ? reinterpret_cast<XmSpinBoxWidget>(spin)->spinBox.up_arrow_rect
                                 : reinterpret_cast<XmSpinBoxWidget>(spin)->spinBox.down_arrow_rect;
        click(spin, r.x + r.width / 2, r.y + r.height / 2);
    }
    // Types into a text field that has the keyboard focus.
    static void type_into(Widget text, const std::string& keys, bool enter) {
        // Clearing the field first makes the typed keys its whole content. This change has no user
        // event, so the bounded spin box's callback ignores it.
        XmTextFieldSetString(text, const_cast<char*>(""));
        click_middle(text);
        apptk_testing::xdotool(x_->display(), {"type", "--delay", "20", keys});
        // Enter matters for the list spin box, which acts on activation; the bounded one reacts to
        // each change.
        if (enter) apptk_testing::xdotool(x_->display(), {"key", "Return"});
        XSync(XtDisplay(text), False);
        pump();
    }
    // Reads what the user sees, where the value getters read the spin box's list and position.
    // Checking both shows that they agree.
    static std::string field(Widget spin) {
        Widget t = nullptr;
        XtVaGetValues(spin, DtNtextField, &t, nullptr);
        char* s = XmTextFieldGetString(t);
        std::string out = s ? s : "";
        XtFree(s);
        return out;
    }
    static Widget text_of(Widget spin) {
        Widget t = nullptr;
        XtVaGetValues(spin, DtNtextField, &t, nullptr);
        return t;
    }

    // Static because the suite-wide setup and teardown run without a test object.
    static apptk_testing::Xvfb* x_;
    static XtAppContext app_;
    static Display* display_;
    Widget shell_ = nullptr;
    Widget box_ = nullptr;
};

apptk_testing::Xvfb* WidgetsX::x_ = nullptr;
XtAppContext WidgetsX::app_ = nullptr;
Display* WidgetsX::display_ = nullptr;

TEST_F(WidgetsX, BoundedSpinBoxWrapsAtItsEndsAndClampsATypedValue) {
    Widget spin = XtVaCreateManagedWidget("po_copies_spinbox", dtSpinBoxWidgetClass, box_, XmNcolumns, 4, nullptr);
    // Built before the shell is realized, so the field already holds 1 when it first appears.
    CSpinBox_KWapp copies(spin, 1, 100, 1);
    ASSERT_TRUE(copies.is_initialized());
    show_shell();
    EXPECT_EQ(copies.spinbox_get_value(), 1);
    EXPECT_EQ(field(spin), "1");

    click_arrow(spin, true);
    EXPECT_EQ(copies.spinbox_get_value(), 2) << "the up arrow steps once";
    // Sets the upper end directly instead of clicking up from 2; the next click computes 101,
    // which is above 100 and wraps.
    copies.spinbox_set_value(100);
    click_arrow(spin, true);
    EXPECT_EQ(copies.spinbox_get_value(), 1) << "up at 100 wraps to 1";
    click_arrow(spin, false);
    EXPECT_EQ(copies.spinbox_get_value(), 100) << "down at 1 wraps to 100";

    // No Enter is sent. The keys give "2" and "25", both in range, and the third makes 250, which
    // is at once replaced by 100.
    type_into(text_of(spin), "250", false);
    EXPECT_EQ(field(spin), "100") << "a typed value above the maximum is clamped";
    EXPECT_EQ(copies.spinbox_get_value(), 100);
    keep_screen(app_, x_->display(), "spinbox");

    EXPECT_TRUE(copies.spinbox_set_value(0)) << "clamped";
    EXPECT_EQ(copies.spinbox_get_value(), 1);
    // Both rejected objects return from the constructor before any value or callback is set, so
    // these temporaries leave nothing behind in the widgets.
    EXPECT_FALSE(CSpinBox_KWapp(spin, 5, 5, 1).is_initialized()) << "minimum equal to maximum";
    EXPECT_FALSE(CSpinBox_KWapp(box_, 1, 5, 1).is_initialized()) << "not a spin box";
}

TEST_F(WidgetsX, ListSpinBoxSelectsATypedValueAndIgnoresOneNotInTheList) {
    Widget spin = XtVaCreateManagedWidget("list_spinbox", dtSpinBoxWidgetClass, box_, XmNcolumns, 4, nullptr);
    kwapp_set_spinbox_value_range(spin, 0, 10, 3);
    int n = 0;
    XtVaGetValues(spin, DtNnumValues, &n, nullptr);
    EXPECT_EQ(n, 4) << "0, 3, 6, 9";
    EXPECT_TRUE(kwapp_set_spinbox_position(spin, 9));
    // 10 lies within the range but not on a step of 3, so there is no such entry. The position
    // stays at 9, as the read below confirms.
    EXPECT_FALSE(kwapp_set_spinbox_position(spin, 10));
    int v = -1;
    kwapp_get_spinbox_value(spin, &v);
    EXPECT_EQ(v, 9);

    kwapp_set_spinbox_value_range(spin, 1, 100, 1);
    // The earlier selection left position 3, which in the new list would be the value 4; the test
    // starts from the first entry instead.
    XtVaSetValues(spin, DtNposition, 0, nullptr);
    kwapp_setup_spinbox_text_cb(spin);
    show_shell();
    // Enter runs the activate callback, which finds "42" at position 41 of a list starting at 1.
    type_into(text_of(spin), "42", true);
    kwapp_get_spinbox_value(spin, &v);
    EXPECT_EQ(v, 42) << "the typed value selects its entry";
    type_into(text_of(spin), "250", true);
    kwapp_get_spinbox_value(spin, &v);
    EXPECT_EQ(v, 42) << "a value not in the list is ignored";
    // The field held "250" when Enter was pressed; the callback wrote the current entry back, so
    // text and selection match again.
    EXPECT_EQ(field(spin), "42");
}

// The test passes null as the client data, so the count is kept in a global that it resets before
// use.
int g_exit_calls = 0;
void on_exit_button(Widget, XtPointer, XtPointer) { ++g_exit_calls; }

TEST_F(WidgetsX, MessageWindowCloseTurnsIntoExitAfterAFatalMessage) {
    show_shell();
    g_exit_calls = 0;
    auto* win = new MsgDisp(on_exit_button, nullptr);
    EXPECT_EQ(MsgDisp::theMsgDisp, win);
    // There is no text widget yet, and this message is not kept for later: it is absent from the
    // text checked below.
    win->show(True, "before the window", False, app_);  // nothing yet
    win->createDispWindow(shell_, "Messages", False, False);
    win->show(False, "working", False, app_);
    // The third argument marks the message as fatal. Two fatal messages in a row check that the
    // exit action is not registered twice.
    win->show(False, "cannot go on", True, app_);
    win->show(False, "second fatal", True, app_);
    // The widgets are fetched before the click, because the test does not use win again once the
    // window has closed.
    Widget box = win->box(), button = win->close_button(), text = win->text();
    char* all = XmTextGetString(text);
    EXPECT_STREQ(all, "working\ncannot go on\nsecond fatal\n");
    XtFree(all);
    XmString label = nullptr;
    XtVaGetValues(button, XmNlabelString, &label, nullptr);
    char* l = static_cast<char*>(XmStringUnparse(label, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0,
                                                XmOUTPUT_ALL));
    EXPECT_STREQ(l, "Exit");
    XtFree(l);
    // Reading a label string from a Motif widget gives the caller a copy, which has to be freed.
    XmStringFree(label);

    XtManageChild(box);
    // Managing the box only starts the mapping; the button must be viewable before its screen
    // position can be clicked.
    ASSERT_TRUE(wait_until([&] { return viewable(button); }, pump));
    keep_screen(app_, x_->display(), "msgdisp-exit");
    click_middle(button);
    EXPECT_EQ(g_exit_calls, 1) << "one Exit action, though two fatal messages came";
    EXPECT_EQ(MsgDisp::theMsgDisp, nullptr) << "the window closed";
    EXPECT_FALSE(XtIsManaged(box));
}

// Runs as a timer while msg_add_callbacks is waiting for an answer, so the click happens inside
// that call. The client data is the address of the test's local variable, which stays alive until
// the call returns.
void press_cancel(XtPointer client, XtIntervalId*) {
    auto* self = static_cast<Widget*>(client);
    WidgetsX::click_middle_public(*self);
}

TEST_F(WidgetsX, QuestionWindowReturnsTheAnswerAndForgetsItsButtons) {
    show_shell();
    auto* q = new MsgDisp(nullptr, nullptr);
    q->createDispWindow(shell_, "Question", True, True);
    q->show(False, "Overwrite the file?", False, app_);
    ASSERT_TRUE(wait_until([&] { return viewable(theCancelButton); }, pump));
    keep_screen(app_, x_->display(), "msgdisp-question");
    // Local copies keep both buttons at hand for the checks after the answer, whatever becomes of
    // the globals.
    Widget cancel = theCancelButton, ok = theOKButton;
    // The timer must be set beforehand, since the next call returns only after a button is
    // pressed. With a delay of 0 it is due as soon as events are processed.
    XtAppAddTimeOut(app_, 0, press_cancel, &cancel);
    EXPECT_EQ(q->msg_add_callbacks(), MSG_CANCEL_BUTTON);
    // After the answer neither button has an activate callback left, so asking again would not
    // stack a second set.
    EXPECT_EQ(XtHasCallbacks(ok, XmNactivateCallback), XtCallbackHasNone);
    EXPECT_EQ(XtHasCallbacks(cancel, XmNactivateCallback), XtCallbackHasNone);
    delete q;
}

TEST_F(WidgetsX, ALogReopenedShowsEveryMessage) {
    show_shell();
    MsgLog log;
    // Unlike a bare MsgDisp, the log keeps messages that come before its window exists; this one
    // must be the first line of the text below.
    log.log("before the window", False);
    log.createLogWindow(shell_, "Import log", True);
    log.log("one", True);
    MsgDisp* win = log.window();
    // The window came up through the log itself, without the test managing it, so the test only
    // waits until it can be clicked.
    ASSERT_TRUE(wait_until([&] { return viewable(win->close_button()); }, pump));
    click_middle(win->close_button());
    EXPECT_FALSE(XtIsManaged(win->box())) << "Close hides a log's window";
    // With False the message is stored but the closed window stays closed; only show brings it
    // back.
    log.log("two while closed", False);
    EXPECT_FALSE(XtIsManaged(win->box()));
    log.show();
    EXPECT_TRUE(XtIsManaged(win->box()));
    char* all = XmTextGetString(win->text());
    // The text holds the messages from before the window, while open and while closed, in the
    // order they were logged.
    EXPECT_STREQ(all, "before the window\none\ntwo while closed\n");
    XtFree(all);
    EXPECT_EQ(log.messages().size(), 3u);
    ASSERT_TRUE(wait_until([&] { return viewable(win->text()); }, pump));
    keep_screen(app_, x_->display(), "msglog");
}

// A temporary folder, removed when it goes.
struct TempFolder {
    std::filesystem::path path;
    explicit TempFolder(const char* prefix) {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // string and not a literal.
        std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
        path = mkdtemp(tmpl.data());
    }
    ~TempFolder() {
        std::error_code ec;
        // The error_code form does not throw on a failed removal, which matters in a destructor.
        std::filesystem::remove_all(path, ec);
    }
};

// The names of a pulldown's entries, in order.
std::vector<std::string> entries(Widget cascade) {
    // A cascade button only refers to its menu; the entries are children of the pulldown it names.
    Widget pulldown = nullptr;
    XtVaGetValues(cascade, XmNsubMenuId, &pulldown, nullptr);
    std::vector<std::string> out;
    // The child array belongs to the pulldown and is not freed here.
    WidgetList kids = nullptr;
    Cardinal n = 0;
    XtVaGetValues(pulldown, XmNchildren, &kids, XmNnumChildren, &n, nullptr);
    for (Cardinal i = 0; i < n; ++i) out.push_back(XtName(kids[i]));
    return out;
}

int topic_of(Widget w) {
    XtPointer data = nullptr;
    XtVaGetValues(w, XmNuserData, &data, nullptr);
    // The topic number is stored in the pointer itself, not behind it. Going through intptr_t
    // keeps negative topics such as -1 intact.
    return static_cast<int>(reinterpret_cast<intptr_t>(data));
}

// An entry of a cascade's pulldown by its name (names like "Index..." hold dots, which
// XtNameToWidget would take apart).
Widget entry(Widget cascade, const char* name) {
    Widget pulldown = nullptr;
    XtVaGetValues(cascade, XmNsubMenuId, &pulldown, nullptr);
    WidgetList kids = nullptr;
    Cardinal n = 0;
    XtVaGetValues(pulldown, XmNchildren, &kids, XmNnumChildren, &n, nullptr);
    // The first match wins, so a repeated name such as "_sep" always gives its first entry. With
    // no match the result is null.
    for (Cardinal i = 0; i < n; ++i)
        if (std::string(XtName(kids[i])) == name) return kids[i];
    return nullptr;
}

TEST_F(WidgetsX, HelpMenuEntriesTopicsAndHowToCascade) {
    Widget bar = XmCreateMenuBar(box_, const_cast<char*>("menubar"), nullptr, 0);
    XtManageChild(bar);
    XtHelp* help = nullptr;
    // The menu gets the address of the help pointer, which is still null. That is what lets an
    // object created later in this test receive the topics.
    create_help_menu(bar, &help, 0);
    Widget helpw = nullptr;
    // The menu bar's help widget is the Help cascade, so its entries can be reached without
    // knowing how the menu was built.
    XtVaGetValues(bar, XmNmenuHelpWidget, &helpw, nullptr);
    ASSERT_NE(helpw, nullptr);
    EXPECT_STREQ(XtName(helpw), "Help");
    EXPECT_EQ(entries(helpw), (std::vector<std::string>{"Using Help", "_sep", "Using AVX", "Contents",
                                                        "Keyboard Commands", "Glossary", "Index...", "Support",
                                                        "_sep", "_sep", "About AVX..."}));
    EXPECT_EQ(topic_of(entry(helpw, "Index...")), -1);
    EXPECT_EQ(topic_of(entry(helpw, "Using Help")), -2);
    EXPECT_EQ(entries(entry(helpw, "Using AVX")),
              (std::vector<std::string>{"Overview", "Windows and Dialogs", "Menus", "Keyboard Commands",
                                        "Related Publications"}));

    // A how-to list of two, and the web entry.
    Widget bar2 = XmCreateMenuBar(box_, const_cast<char*>("menubar2"), nullptr, 0);
    XtManageChild(bar2);
    // Each node carries a label, a mnemonic and a topic number; the topic must come out again as
    // the user data of its entry.
    RWTPtrSlist<MenuNode> howto;
    howto.append(new MenuNode(RWCString("Print a Table"), 'P', 9001));
    howto.append(new MenuNode(RWCString("Edit a Filter"), 'E', 9002));
    // The flag 1 adds the web entry that was absent with 0, and the list adds "How To" between
    // Contents and Keyboard Commands.
    create_help_menu(bar2, &help, 1, howto);
    howto.clear();  // the nodes went with the menu's working tree
    Widget help2 = nullptr;
    XtVaGetValues(bar2, XmNmenuHelpWidget, &help2, nullptr);
    EXPECT_EQ(entries(help2), (std::vector<std::string>{"Using Help", "_sep", "Using AVX", "Contents", "How To",
                                                        "Keyboard Commands", "Glossary", "Index...", "Support",
                                                        "_sep", "AVX on the Web...", "_sep", "About AVX..."}));
    Widget how = entry(help2, "How To");
    ASSERT_NE(how, nullptr);
    EXPECT_EQ(entries(how), (std::vector<std::string>{"Print a Table", "Edit a Filter"}));
    EXPECT_EQ(topic_of(entry(how, "Print a Table")), 9001);

    // A topic chosen reaches the help object that exists by then.
    TempFolder folder("vx_help_test_");
    std::string dir = folder.path.string();
    // A small help file with topics 10 and 3610; the second is the one the Overview entry asks for
    // below.
    std::ofstream(dir + "/vx_help.hlp") << "@10\nThe contents.\n@3610\nOverview.\n";
    apptk_testing::ScopedEnv path("VX_HELP_PATH");
    path.set(dir);
    // Both menus were given the address of this variable, so assigning it now is enough for their
    // entries to find the object.
    help = new XtHelp;
    ASSERT_EQ(help->initialize(shell_), 0);
    show_shell();
    // Drops what was recorded so far, so the list checked below comes only from the two choices.
    xthelp_clear_record();
    // The callbacks are run directly, so no menu has to be posted or clicked.
    XtCallCallbacks(entry(helpw, "Index..."), XmNactivateCallback, nullptr);
    XtCallCallbacks(entry(entry(helpw, "Using AVX"), "Overview"), XmNactivateCallback, nullptr);
    auto rec = xthelp_recorded();
    // Two choices leave four records, two for each, with the topic second: at index 1 and index 3.
    // The size is asserted first because the indexing relies on it.
    ASSERT_EQ(rec.size(), 4u) << ::testing::PrintToString(rec);
    EXPECT_EQ(rec[1], "topic -1");
    EXPECT_EQ(rec[3], "topic 3610");
    ASSERT_NE(help->dialog(), nullptr);
    EXPECT_TRUE(XtIsManaged(help->dialog()));
    delete help;
}

TEST_F(WidgetsX, BrowserGetsThePageAsItsOneArgumentAndAboutBoxesStack) {
    Widget bar = XmCreateMenuBar(box_, const_cast<char*>("menubar"), nullptr, 0);
    XtManageChild(bar);
    XtHelp* help = nullptr;
    create_help_menu(bar, &help, 1);
    Widget helpw = nullptr;
    XtVaGetValues(bar, XmNmenuHelpWidget, &helpw, nullptr);
    show_shell();

    TempFolder folder("vx_browser_test_");
    const std::filesystem::path& dir = folder.path;
    std::filesystem::path rec = dir / "browser";
    std::ofstream(rec) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.part\"\n"
                          "printf '%s\\n' \"$#\" >> \"$0.args.part\"\nmv \"$0.args.part\" \"$0.args\"\n";
    // The script is started as a program, so it needs execute permission.
    std::filesystem::permissions(rec, std::filesystem::perms::owner_all);
    apptk_testing::ScopedEnv browser("VX_WWW_BROWSER"), page("VX_WWW_HOMEPAGE");
    browser.set(rec.string());
    // The space and the command substitution show how the page is passed. A shell reading it would
    // split it or run touch; passed straight through, it arrives unchanged with a count of 1.
    page.set("https://example.org/a page?x=$(touch y)");
    XtCallCallbacks(entry(helpw, "AVX on the Web..."), XmNactivateCallback, nullptr);
    // The browser is a separate process, so the test waits for its file for up to 20 seconds.
    ASSERT_TRUE(apptk_testing::wait_for_file(dir, "browser.args", std::chrono::seconds(20)));
    std::ifstream f(dir / "browser.args");
    std::string got((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(got, "https://example.org/a page?x=$(touch y)\n1\n") << "the page, as one argument";
    // The file y would appear in the working directory if the text in the page had been run as a
    // command.
    EXPECT_FALSE(std::filesystem::exists("y"));

    // Without a browser: the error box, nothing started.
    browser.unset();
    XtCallCallbacks(entry(helpw, "AVX on the Web..."), XmNactivateCallback, nullptr);
    // The leading asterisk finds the dialog at any depth below the box, so the test does not
    // depend on the shells between them.
    Widget err = XtNameToWidget(box_, "*ErrorDialog");
    ASSERT_NE(err, nullptr);
    XmString msg = nullptr;
    XtVaGetValues(err, XmNmessageString, &msg, nullptr);
    char* text = static_cast<char*>(XmStringUnparse(msg, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0,
                                                   XmOUTPUT_ALL));
    EXPECT_STREQ(text, "Please specify a WWW browser using VX_WWW_BROWSER environment variable");
    XtFree(text);
    XmStringFree(msg);

    XtCallCallbacks(entry(helpw, "About AVX..."), XmNactivateCallback, nullptr);
    XtCallCallbacks(entry(helpw, "About AVX..."), XmNactivateCallback, nullptr);
    // The About boxes hang in dialog shells of the menu bar (the Help cascade's parent).
    int abouts = 0;
    // Popup shells are kept in a list apart from a widget's normal children, so the private core
    // record is read to count them.
    for (Cardinal i = 0; i < bar->core.num_popups; ++i)
        if (XtNameToWidget(bar->core.popup_list[i], "about")) ++abouts;
    EXPECT_EQ(abouts, 2) << "each choice makes a new About box";
    keep_screen(app_, x_->display(), "about-box");
}

}  // namespace
