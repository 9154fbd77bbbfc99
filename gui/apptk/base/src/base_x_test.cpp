// The toolkit's base on a real X server (an Xvfb of the program's own): the wrapper
// classes on real widgets, the message boxes, the file chooser and the busy cursor.
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/PushB.h>
#include <limits.h>
#include <Xm/Xm.h>
#include <gtest/gtest.h>

#include <Xm/FileSB.h>
#include <Xm/MessageB.h>
#include <Xm/Protocols.h>
#include <Xm/Text.h>
#include <nl_types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "apptk/BusyCursor.h"
#include "apptk/Catalogue.h"
#include "apptk/DialogBox.h"
#include "apptk/FileChooser.h"
#include "apptk/XvfbSession.h"
#include "apptk/xd_base.h"

namespace {

// Shares one X server, display connection and realized top shell among the tests of a suite
// through static members, and skips the tests when the server or display is not there. Clicks
// enter through the server, so a test waits until a widget is viewable, clicks it, and pumps
// events until the expected state shows. The derived chooser fixture adds a new chooser and a
// scratch folder around each test. Free helper functions read titles, labels and messages back
// from the widgets. The catalogue descriptor and the list of covering windows are process-wide, so
// the tests that fill them empty them again.
class BaseX : public ::testing::Test {
  protected:
    // Runs once for each suite, so the chooser suite, which inherits it, starts a server of its
    // own.
    static void SetUpTestSuite() {
        x_ = new apptk_testing::Xvfb("800x600x24");
        // Returning here leaves the rest unset; SetUp then skips each test instead of failing it.
        if (!x_->ok()) return;
        display_ = apptk_testing::open_display(*x_, "apptk_x", app_);
        top_ = XtVaAppCreateShell("apptk_x", "ApptkX", applicationShellWidgetClass, display_, XtNwidth, 300,
                                  XtNheight, 200, nullptr);
        // Realizing gives the shell a window, which the busy cursor and the dialogs on it need.
        XtRealizeWidget(top_);
    }
    static void TearDownTestSuite() {
        // Widgets need their connection and the connection needs its server, so they go in that
        // order.
        if (top_) XtDestroyWidget(top_);
        if (display_) XtCloseDisplay(display_);
        delete x_;
        x_ = nullptr;
    }
    void SetUp() override {
        if (!x_->ok() || !display_) GTEST_SKIP() << "no Xvfb";
    }
    static void pump() { apptk_testing::pump_events(app_, 20); }

    static inline apptk_testing::Xvfb* x_ = nullptr;
    static inline XtAppContext app_ = nullptr;
    static inline Display* display_ = nullptr;
    static inline Widget top_ = nullptr;
};


// The text of a message box's message, its line breaks as newlines.
std::string message_of(Widget box) {
    // Motif hands out a copy of the compound string, which is freed at the end.
    XmString m = nullptr;
    XtVaGetValues(box, XmNmessageString, &m, nullptr);
    std::string out;
    XmStringContext ctx;
    if (m && XmStringInitContext(&ctx, m)) {
        char* text = nullptr;
        XmStringCharSet tag = nullptr;
        XmStringDirection dir;
        Boolean separator = False;
        // Each step yields one run of text and whether a line break follows: "Bad\nthing" comes as
        // "Bad" with a separator, then "thing". The text and the tag are allocated for each
        // segment.
        while (XmStringGetNextSegment(ctx, &text, &tag, &dir, &separator)) {
            out += text ? text : "";
            if (separator) out += "\n";
            XtFree(text);
            XtFree(tag);
        }
        XmStringFreeContext(ctx);
    }
    XmStringFree(m);
    return out;
}

std::string title_of(Widget box) {
    char* title = nullptr;
    // The title sits on the dialog shell. The pointer is the shell's own storage, so unlike the
    // label below it must not be freed.
    XtVaGetValues(XtParent(box), XmNtitle, &title, nullptr);
    return title ? title : "";
}

std::string label_of(Widget button) {
    XmString l = nullptr;
    XtVaGetValues(button, XmNlabelString, &l, nullptr);
    // Turns the compound string back into plain text in a new buffer, which XtFree releases.
    char* text = static_cast<char*>(XmStringUnparse(l, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    std::string out = text ? text : "";
    XtFree(text);
    XmStringFree(l);
    return out;
}

class FileChooserX : public BaseX {
  protected:
    void SetUp() override {
        BaseX::SetUp();
        // GTEST_SKIP returns from the base SetUp only, so without this check the chooser would be
        // built with no display.
        if (IsSkipped()) return;
        // The process id keeps runs at the same time out of each other's files.
        dir_ = std::filesystem::temp_directory_path() / ("apptk_fc_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_ / "sub");
        ASSERT_EQ(create_file_chooser_shell(top_), 0);
        box_ = *fchooser_getwidget();
    }
    void TearDown() override {
        if (IsSkipped()) return;
        // A test that stopped at a failed assertion may leave a box up. Boxes are children of the
        // chooser, so they go before it.
        for (Widget e : boxes("*ErrorDialog")) XtDestroyWidget(XtParent(e));
        for (Widget e : boxes("*FileWarning")) XtDestroyWidget(XtParent(e));
        destroy_file_chooser_shell();
        pump();
        std::filesystem::remove_all(dir_);
    }
    // The chooser's question or error boxes now alive.
    std::vector<Widget> boxes(const char* name) {
        std::vector<Widget> out;
        // The leading asterisk searches at any depth, which is needed because a box hangs below
        // the chooser, which itself hangs below top_. The result holds one widget at the most.
        Widget w = XtNameToWidget(top_, name);
        if (w) out.push_back(w);
        return out;
    }
    void choose(const std::string& path) {
        // Puts the path in as if typed and then clicks the real OK button, so the chooser's own
        // callback runs.
        XmTextSetString(XmFileSelectionBoxGetChild(box_, XmDIALOG_TEXT), const_cast<char*>(path.c_str()));
        press(XmFileSelectionBoxGetChild(box_, XmDIALOG_OK_BUTTON));
    }
    void press(Widget button) {
        // A click on a button that is not yet on the screen would land on whatever is there. A
        // failed assertion leaves this helper only, not the test that called it.
        ASSERT_TRUE(apptk_testing::wait_until(
            [&] { return apptk_testing::viewable(button); },
            pump));
        ASSERT_EQ(apptk_testing::click_widget(x_->display(), button).status, 0);
        // The round trip ensures that the server has passed on what it had for this connection;
        // the pumps then dispatch it and what follows from it.
        XSync(display_, False);
        pump();
        pump();
    }
    Widget wait_box(const char* name) {
        Widget found = nullptr;
        apptk_testing::wait_until(
            [&] {
                auto b = boxes(name);
                // The box exists before it is managed, so finding its name is not enough. Null
                // after the wait means that it never came up.
                found = b.empty() || !XtIsManaged(b[0]) ? nullptr : b[0];
                return found != nullptr;
            },
            pump);
        return found;
    }
    static std::string read(const std::filesystem::path& p) {
        // A file that is missing reads as an empty string, which lets a test poll for contents.
        std::ifstream f(p);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    std::filesystem::path dir_;
    Widget box_ = nullptr;
};

// fputs returns a negative number on failure, so the comparison gives 0 for success, as the
// chooser expects.
int write_hello(void* stream) { return std::fputs("hello\n", static_cast<FILE*>(stream)) < 0; }

// Walks through the branches of the OK callback in save mode: a new name, an existing file with
// Cancel and then OK, a folder, and a path that is too long.
TEST_F(FileChooserX, SavingAsksBeforeOverwritingAndReportsWhatCannotBeWritten) {
    std::ofstream(dir_ / "old.txt") << "old\n";
    fchooser_setup(SAVE_FILE, write_hello);
    EXPECT_TRUE(XtIsManaged(box_));

    // A new name: written without a question, the chooser hidden.
    choose((dir_ / "new.txt").string());
    // save_file_info closes the file before it hides the chooser, so once the chooser is gone the
    // contents are complete.
    ASSERT_TRUE(apptk_testing::wait_until([&] { return !XtIsManaged(box_); }, pump));
    EXPECT_EQ(read(dir_ / "new.txt"), "hello\n");
    EXPECT_EQ(std::string(fchooser_file_name()), (dir_ / "new.txt").string());

    // An existing file: asked; Cancel writes nothing and keeps the chooser.
    fchooser_setup(SAVE_FILE, write_hello);
    // Fills in the folder and the file, so the OK press below needs no typed path.
    fchooser_default_file(dir_.c_str(), "old.txt");
    press(XmFileSelectionBoxGetChild(box_, XmDIALOG_OK_BUTTON));
    Widget question = wait_box("*FileWarning");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(message_of(question), "Overwrite Existing File\n" + (dir_ / "old.txt").string() + "?");
    apptk_testing::screenshot(x_->display(), "file_chooser_overwrite");
    press(XmMessageBoxGetChild(question, XmDIALOG_CANCEL_BUTTON));
    // The file is first opened for writing after a yes, so Cancel leaves even its old contents in
    // place.
    EXPECT_EQ(read(dir_ / "old.txt"), "old\n");
    EXPECT_TRUE(XtIsManaged(box_));
    // OK overwrites and hides the chooser.
    press(XmFileSelectionBoxGetChild(box_, XmDIALOG_OK_BUTTON));
    question = wait_box("*FileWarning");
    ASSERT_NE(question, nullptr);
    press(XmMessageBoxGetChild(question, XmDIALOG_OK_BUTTON));
    // Polls the contents first, as the callback writes before it hides the chooser.
    ASSERT_TRUE(apptk_testing::wait_until([&] { return read(dir_ / "old.txt") == "hello\n"; }, pump));
    ASSERT_TRUE(apptk_testing::wait_until([&] { return !XtIsManaged(box_); }, pump));

    // A folder, and a path longer than the system's limit: refused in the error box.
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {(dir_ / "sub").string(), "Cannot Write To File\n" + (dir_ / "sub").string()},
        {"/" + std::string(PATH_MAX + 10, 'a'), "Cannot Write To File\n/" + std::string(63, 'a') + "..."},
    };
    // The folder passes stat but is not a regular file. The long path is cut to 64 characters in
    // the message: the slash, 63 letters and then the dots.
    for (const auto& c : cases) {
        fchooser_setup(SAVE_FILE, write_hello);
        choose(c.path);
        Widget error = wait_box("*ErrorDialog");
        // Shortens the path so that a failure does not print thousands of letters.
        ASSERT_NE(error, nullptr) << c.path.substr(0, 40);
        EXPECT_EQ(message_of(error), c.message);
        EXPECT_TRUE(XtIsManaged(box_));
        press(XmMessageBoxGetChild(error, XmDIALOG_OK_BUTTON));
        // The next round looks a box up by the same name, so this one must be gone or it would be
        // taken for the new one.
        ASSERT_TRUE(apptk_testing::wait_until([&] { return boxes("*ErrorDialog").empty(); }, pump));
    }
}

struct ReadSeen {
    // Collects what the function read; the call count beside it tells a function never called from
    // one that found an empty file.
    std::string text;
    int calls = 0;
};

int read_into(void* stream, void* user) {
    // The user data given to the set-up arrives as the second argument, after the stream.
    auto* seen = static_cast<ReadSeen*>(user);
    char buf[64];
    while (std::fgets(buf, sizeof buf, static_cast<FILE*>(stream))) seen->text += buf;
    ++seen->calls;
    return 0;
}

// Fails although the file opened, so the error box must come from the function's result.
int read_fails(void*) { return 1; }

TEST_F(FileChooserX, ReadingPassesOverFoldersAndReportsMissingFiles) {
    std::ofstream(dir_ / "in.txt") << "data\n";
    ReadSeen seen;
    // normal_mode turns 7 into READ_FILE, and the non-null user data selects the two-argument
    // function.
    fchooser_setup(7, read_into, &seen);  // an unknown mode reads
    choose((dir_ / "sub").string());      // a folder: nothing happens
    // choose has already dispatched the click, so a wrong call or box would have shown by now.
    EXPECT_EQ(seen.calls, 0);
    EXPECT_TRUE(boxes("*ErrorDialog").empty());
    EXPECT_TRUE(XtIsManaged(box_));
    choose((dir_ / "in.txt").string());
    ASSERT_TRUE(apptk_testing::wait_until([&] { return seen.calls == 1; }, pump));
    EXPECT_EQ(seen.text, "data\n");
    ASSERT_TRUE(apptk_testing::wait_until([&] { return !XtIsManaged(box_); }, pump));

    // The one-function set-up after one with user data calls its own function.
    fchooser_setup(READ_FILE, read_fails);
    choose((dir_ / "in.txt").string());
    Widget error = wait_box("*ErrorDialog");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(message_of(error), "Cannot Read From File\n" + (dir_ / "in.txt").string());
    // On the chooser, which raised it: its focus goes back there as it goes.
    EXPECT_EQ(XtParent(XtParent(error)), box_);
    EXPECT_EQ(seen.calls, 1);
    press(XmMessageBoxGetChild(error, XmDIALOG_OK_BUTTON));
    ASSERT_TRUE(apptk_testing::wait_until([&] { return boxes("*ErrorDialog").empty(); }, pump));

    // Here stat fails, so the report comes without an attempt to open the file.
    choose((dir_ / "missing.txt").string());
    error = wait_box("*ErrorDialog");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(message_of(error), "Cannot Read From File\n" + (dir_ / "missing.txt").string());

    // An empty folder presets nothing.
    XmTextSetString(XmFileSelectionBoxGetChild(box_, XmDIALOG_TEXT), const_cast<char*>("kept"));
    // An empty folder returns before the search, which would otherwise replace the mask and could
    // change the text set above.
    fchooser_default_file("", "x");
    char* kept = XmTextGetString(XmFileSelectionBoxGetChild(box_, XmDIALOG_TEXT));
    EXPECT_STREQ(kept, "kept");
    XtFree(kept);
}

// A dialog's widget tree the way the generated layers build one.
struct ProbeDialogXD : xd_XmDialog_c {
    // Shell and form are made in separate steps so that a test can ask for the child before there
    // is one.
    void create_shell(Widget parent) {
        _xd_rootwidget = XtVaCreatePopupShell("probe", xmDialogShellWidgetClass, parent, nullptr);
    }
    // Created unmanaged, so that managing it is left to xd_show and can be checked.
    Widget add_form() { return XtVaCreateWidget("form", xmFormWidgetClass, _xd_rootwidget, nullptr); }
};

// Follows one wrapper from an empty shell to its destruction; showing and hiding are checked on
// the form, sensitivity on the shell.
TEST_F(BaseX, DialogWrapperFindsItsChildShowsAndDestroysOnce) {
    ProbeDialogXD d;
    d.create_shell(top_);
    Widget shell = d.xd_rootwidget();
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(d.xd_getchildwidget(), nullptr);  // no child yet, and not cached
    Widget form = d.add_form();
    EXPECT_EQ(d.xd_getchildwidget(), form);
    d.xd_show();
    pump();
    EXPECT_TRUE(XtIsManaged(form));
    d.xd_hide();
    pump();
    EXPECT_FALSE(XtIsManaged(form));
    d.xd_disable();
    EXPECT_FALSE(XtIsSensitive(shell));
    d.xd_enable();
    EXPECT_TRUE(XtIsSensitive(shell));

    int destroyed = 0;
    // Xt calls this when the shell is really destroyed, so the counter shows whether the second
    // xd_destroy reached it again.
    XtAddCallback(
        shell, XtNdestroyCallback, [](Widget, XtPointer n, XtPointer) { ++*static_cast<int*>(n); }, &destroyed);
    d.xd_destroy();
    d.xd_destroy();
    pump();
    EXPECT_EQ(destroyed, 1);
    // The wrapper has to forget the widget, since the handle no longer refers to anything.
    EXPECT_EQ(d.xd_rootwidget(), nullptr);
}

TEST_F(BaseX, VaSetValuesHonoursAZeroOnlyInFirstPlace) {
    struct ButtonXD : xd_NonShellWidget_c {
        explicit ButtonXD(Widget parent) {
            _xd_rootwidget = XtVaCreateWidget("button", xmPushButtonWidgetClass, parent, XmNwidth, 50, nullptr);
        }
    } b(top_);
    // The values are written as long because a variable argument list carries no types, and a
    // plain int may be narrower than what is read. The zero in first place is applied.
    b.VaSetValues(XmNsensitive, 0L, XmNwidth, 80L, nullptr);
    EXPECT_FALSE(XtIsSensitive(b.xd_rootwidget()));
    b.SetValue(XmNsensitive, True);
    // The sensitivity set to True just before must survive this call, while the width of 90 in
    // first place goes through.
    b.VaSetValues(XmNwidth, 90L, XmNsensitive, 0L, nullptr);
    EXPECT_TRUE(XtIsSensitive(b.xd_rootwidget()));  // the second pair's zero is not applied
    // Xt writes as many bytes as the resource has, so the variables must have the exact resource
    // types.
    Dimension w = 0;
    Boolean sensitive = False;
    b.VaGetValues(XmNwidth, &w, XmNsensitive, &sensitive, nullptr);
    EXPECT_EQ(w, 90);
    EXPECT_TRUE(sensitive);
    b.xd_destroy();
}

TEST_F(BaseX, ScreenshotsAreKeptAndMeasured) {
    pump();
    std::string shot = apptk_testing::screenshot(x_->display(), "base_screen");
    ASSERT_FALSE(shot.empty());
    // The picture shows the whole screen, so its size is the one the server was started with.
    EXPECT_EQ(apptk_testing::image_size(shot), std::make_pair(800, 600));
    // A picture compared with itself must give 0; this checks the measuring helper, not the
    // toolkit.
    EXPECT_EQ(apptk_testing::differing_pixels(shot, shot, "40x20+0+0"), 0);
}

TEST_F(BaseX, MessageBoxKindsTheirTitlesButtonsAndCodes) {
    struct Case {
        const char* name;
        // Held by pointer because the boxes cannot be copied; the virtual destructor lets the loop
        // at the end delete them through the base class.
        AppsDialogBox* box;
        const char* title;
        bool cancel_shown;
        const char* ok_label;
        const char* cancel_label;
        unsigned char style;
    };
    Arg qa;
    // One harmless resource is enough to reach the constructor that takes an argument list.
    XtSetArg(qa, XmNwidth, 300);
    const Case cases[] = {
        {"error", new ErrDialogBox(top_, "Bad\nthing"), "Error", false, "OK", "Cancel", XmDIALOG_FULL_APPLICATION_MODAL},
        {"question", new QuestionDialogBox(top_, "Sure?"), "Question", true, "OK", "CANCEL",
         XmDIALOG_FULL_APPLICATION_MODAL},
        {"question with resources", new QuestionDialogBox(top_, &qa, 1), "Question", true, "Yes", "No",
         XmDIALOG_FULL_APPLICATION_MODAL},
        {"warning", new WarningDialogBox(top_, "Careful"), "Warning", true, "OK", "Cancel",
         XmDIALOG_FULL_APPLICATION_MODAL},
        {"information", new InformationDialogBox(top_, "Note"), "FYI", false, "OK", "Cancel", XmDIALOG_MODELESS},
    };
    for (const auto& c : cases) {
        Widget w = *c.box->getwidget();
        EXPECT_EQ(title_of(w), c.title) << c.name;
        EXPECT_FALSE(XtIsManaged(w)) << c.name;
        EXPECT_EQ(XtIsManaged(XmMessageBoxGetChild(w, XmDIALOG_CANCEL_BUTTON)), c.cancel_shown) << c.name;
        EXPECT_FALSE(XtIsManaged(XmMessageBoxGetChild(w, XmDIALOG_HELP_BUTTON))) << c.name;
        EXPECT_EQ(label_of(XmMessageBoxGetChild(w, XmDIALOG_OK_BUTTON)), c.ok_label) << c.name;
        EXPECT_EQ(label_of(XmMessageBoxGetChild(w, XmDIALOG_CANCEL_BUTTON)), c.cancel_label) << c.name;
        // Motif stores the dialog style in an unsigned char, so a wider variable would be filled
        // only in part.
        unsigned char style = 0;
        XtVaGetValues(w, XmNdialogStyle, &style, nullptr);
        EXPECT_EQ(style, c.style) << c.name;
    }
    // The newline survives the way into a compound string and back.
    EXPECT_EQ(message_of(*cases[0].box->getwidget()), "Bad\nthing");

    // Button codes: 1-3 name the buttons, 4 only the window manager's close.
    AppsDialogBox& q = *cases[1].box;
    Widget w = *q.getwidget();
    q.manage_button(HELP_BUTTON);
    EXPECT_TRUE(XtIsManaged(XmMessageBoxGetChild(w, XmDIALOG_HELP_BUTTON)));
    q.unmanage_button(CANCEL_BUTTON);
    EXPECT_FALSE(XtIsManaged(XmMessageBoxGetChild(w, XmDIALOG_CANCEL_BUTTON)));
    // Code 4 maps to no child and no label, so these two calls must change nothing.
    q.manage_button(CLOSE_MENUITEM);
    q.label_button(CLOSE_MENUITEM, "x");
    q.label_button(HELP_BUTTON, "Hilfe");
    EXPECT_EQ(label_of(XmMessageBoxGetChild(w, XmDIALOG_HELP_BUTTON)), "Hilfe");
    q.change_title("Asked");
    EXPECT_EQ(title_of(w), "Asked");
    q.setmessage("Now?");
    EXPECT_EQ(message_of(w), "Now?");

    // Static, because a lambda used as an Xt callback cannot capture. The code itself travels as
    // client data and is the index, so 10 entries cover codes up to 9.
    static int pressed[10];
    for (int code : {OK_BUTTON, CANCEL_BUTTON, HELP_BUTTON, CLOSE_MENUITEM, 9})
        q.add_callback(code, [](Widget, XtPointer c, XtPointer) { ++pressed[reinterpret_cast<long>(c)]; },
                       reinterpret_cast<XtPointer>(static_cast<long>(code)));
    // Cancel was hidden above and has to be on the screen again to be clicked.
    q.manage_button(CANCEL_BUTTON);
    q.manage();
    pump();
    ASSERT_TRUE(apptk_testing::wait_until([&] { return XtIsRealized(w) && XtIsManaged(w); }, pump));
    for (int code : {HELP_BUTTON, CANCEL_BUTTON}) {
        Widget b = XmMessageBoxGetChild(w, code == HELP_BUTTON ? XmDIALOG_HELP_BUTTON : XmDIALOG_CANCEL_BUTTON);
        ASSERT_TRUE(apptk_testing::wait_until(
            [&] { return apptk_testing::viewable(b); },
            pump));
        ASSERT_EQ(apptk_testing::click_widget(x_->display(), b).status, 0);
        ASSERT_TRUE(apptk_testing::wait_until([&] { return pressed[code] == 1; }, pump)) << code;
        if (code == HELP_BUTTON) apptk_testing::screenshot(x_->display(), "question_box");
        // By default Motif takes a message box down after Cancel, so it is managed again for the
        // next step; for a box still up the call does nothing.
        q.manage();
        pump();
    }
    // The window manager's close, as a client message to the shell.
    XEvent e{};
    // The form a window manager uses: type WM_PROTOCOLS, 32-bit data, and WM_DELETE_WINDOW in the
    // first slot. With an empty event mask the server sends it to the client that created the
    // window, which is this one.
    e.xclient.type = ClientMessage;
    e.xclient.window = XtWindow(XtParent(w));
    e.xclient.message_type = XmInternAtom(display_, const_cast<char*>("WM_PROTOCOLS"), False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XmInternAtom(display_, const_cast<char*>("WM_DELETE_WINDOW"), False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, XtWindow(XtParent(w)), False, NoEventMask, &e);
    ASSERT_TRUE(apptk_testing::wait_until([&] { return pressed[CLOSE_MENUITEM] == 1; }, pump));
    // OK was never clicked, and code 9 has no callback resource, so its registration was dropped.
    EXPECT_EQ(pressed[OK_BUTTON], 0);
    EXPECT_EQ(pressed[9], 0);
    for (const auto& c : cases) delete c.box;
    pump();
}

TEST_F(BaseX, TextsComeFromTheLoadingProgramsCatalogue) {
    auto dir = std::filesystem::temp_directory_path() / ("apptk_cat_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Two messages of set 8 are enough: one for a title, one for a button label.
    std::ofstream(dir / "vx.msg") << "$set 8\n606 Fehler\n405 Gut\n";
    auto r = apptk_testing::run_tool({"gencat", (dir / "vx.cat").string(), (dir / "vx.msg").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Must come before the box is made, because its constructor is what reads the texts.
    catd = catopen((dir / "vx.cat").c_str(), 0);
    ASSERT_NE(catd, reinterpret_cast<nl_catd>(-1));
    {
        ErrDialogBox box(top_, "x");
        EXPECT_EQ(title_of(*box.getwidget()), "Fehler");
        EXPECT_EQ(label_of(XmMessageBoxGetChild(*box.getwidget(), XmDIALOG_OK_BUTTON)), "Gut");
        EXPECT_EQ(apptk_text(406, "Cancel"), "Cancel");  // not in the catalogue: the default
    }
    catclose(catd);
    // Back to the unopened value, so later tests get the defaults instead of using a closed
    // descriptor.
    catd = reinterpret_cast<nl_catd>(-1);
    std::filesystem::remove_all(dir);
}

// Whether an X window exists.
bool window_exists(Display* d, Window w) {
    // Xlib's own handler ends the program on an error such as a bad window id; this one ignores it
    // and leaves the answer to the returned status.
    XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes a;
    Status ok = XGetWindowAttributes(d, w, &a);
    // Errors still under way must arrive before the old handler is put back.
    XSync(d, False);
    XSetErrorHandler(old);
    return ok != 0;
}

// Checks the counter and the registration first, then the covering windows with real clicks on a
// button.
TEST_F(BaseX, BusyPeriodsNestAndCoveringWindowsKeepClicksAway) {
    Application app;
    app.add_window(top_);
    // The second registration and the null are both ignored, so the list holds a single widget.
    app.add_window(top_);
    app.add_window(nullptr);
    EXPECT_EQ(app.windows().size(), 1u);
    app.reset();
    EXPECT_EQ(app.busy_count(), 0);
    // The count goes 1, 2, 1 and then 0; the hourglass is put on at the first step and taken off
    // at the last.
    app.busy();
    app.busy();
    app.reset();
    EXPECT_EQ(app.busy_count(), 1);
    app.reset();
    EXPECT_EQ(app.busy_count(), 0);
    app.remove_window(top_);
    EXPECT_TRUE(app.windows().empty());

    kwapp_resetBusyCursor(top_);  // nothing recorded: nothing happens
    kwapp_setBusyCursor(nullptr);
    EXPECT_TRUE(kwapp_busyWindowList.empty());

    // A shell with a button and two popup dialogs: three covering windows.
    Widget shell = XtVaAppCreateShell("busy", "ApptkX", applicationShellWidgetClass, display_, XtNx, 0, XtNy, 0,
                                      nullptr);
    Widget button = XtVaCreateManagedWidget("press", xmPushButtonWidgetClass, shell, XmNwidth, 120, XmNheight, 60,
                                            nullptr);
    int presses = 0;
    XtAddCallback(
        button, XmNactivateCallback, [](Widget, XtPointer n, XtPointer) { ++*static_cast<int*>(n); }, &presses);
    // The popups are realized because widgets without a window are passed over; with the shell
    // that makes three windows to cover.
    for (const char* name : {"first", "second"}) {
        Widget popup = XtVaCreatePopupShell(name, xmDialogShellWidgetClass, shell, nullptr);
        XtRealizeWidget(popup);
    }
    XtRealizeWidget(shell);
    ASSERT_TRUE(apptk_testing::wait_until(
        [&] { return apptk_testing::viewable(button); },
        pump));
    // Shows that a click reaches the button when nothing covers it, without which the unchanged
    // count later would prove nothing.
    ASSERT_EQ(apptk_testing::click_widget(x_->display(), button).status, 0);
    ASSERT_TRUE(apptk_testing::wait_until([&] { return presses == 1; }, pump));

    set_busy_cursor(shell);
    reset_busy_cursor(shell);
    kwapp_setBusyCursor(shell);
    ASSERT_EQ(kwapp_busyWindowList.size(), 3u);
    std::ostringstream id;
    // xwininfo prints ids in hexadecimal, so the ids are formatted the same way for the search.
    id << "0x" << std::hex << XtWindow(shell);
    auto tree = apptk_testing::run_tool({"xwininfo", "-tree", "-id", id.str()}, x_->display());
    ASSERT_EQ(tree.status, 0) << tree.err;
    std::ostringstream first;
    // The shell itself is covered before its popups, so the first entry belongs in the shell's
    // window tree.
    first << "0x" << std::hex << kwapp_busyWindowList[0];
    EXPECT_NE(tree.out.find(first.str()), std::string::npos) << tree.out;

    // Aims at the same spot as before; now the covering window on top takes the click.
    ASSERT_EQ(apptk_testing::click_widget(x_->display(), button).status, 0);
    // The click is answered (the server has seen it) before the check.
    XSync(display_, False);
    pump();
    EXPECT_EQ(presses, 1);

    // Copied, because the reset clears the list and the ids are needed to check that the windows
    // are gone.
    std::vector<unsigned long> covering = kwapp_busyWindowList;
    kwapp_resetBusyCursor(shell);
    EXPECT_TRUE(kwapp_busyWindowList.empty());
    for (unsigned long w : covering) EXPECT_FALSE(window_exists(display_, w));
    // With the cover gone the button must react again, which takes the count to 2.
    ASSERT_EQ(apptk_testing::click_widget(x_->display(), button).status, 0);
    ASSERT_TRUE(apptk_testing::wait_until([&] { return presses == 2; }, pump));
    XtDestroyWidget(shell);
    pump();
}

}  // namespace
