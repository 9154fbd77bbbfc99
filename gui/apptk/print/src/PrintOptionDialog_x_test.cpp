// The print dialog on an Xvfb of the program's own over the fake spooler: the printer list
// (the default once, with its mark, handed to lp without it), an unknown printer's
// failure, an existing file asked about first, the file chooser's checks (a folder, a path
// past the system's limit, a relative name joined to the chooser's folder, nothing
// created), and the print type hidden by post.
#include <Dt/ComboBox.h>
#include <X11/IntrinsicP.h>
#include <X11/Shell.h>
#include <Xm/FileSB.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/Text.h>
#include <Xm/ToggleBG.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apptk/DialogBox.h"
#include "apptk/FakeSpooler.h"
#include "apptk/PrintOptionDialog.h"
#include "apptk/PrinterObject.h"
#include "apptk/XvfbSession.h"
#include "xthelp/XtHelp.h"

namespace fs = std::filesystem;

namespace {

// The dialog with its widgets in reach of the test.
class Dialog : public PrintOptionDialog {
  public:
    Widget file_tb() const { return po_file_tb; }
    Widget file_text() const { return po_file_text; }
    Widget combo() const { return po_printer_combo; }
    Widget type_box() const { return po_text_table_radiobox; }
    Widget separator() const { return sep1; }
    Widget type_text() const { return po_type_text_tb; }
    Widget type_table() const { return po_type_table_tb; }
};

// XmStringUnparse allocates its result, so the text is copied and the buffer freed here; a null
// result comes back as an empty string.
std::string text_of(XmString s) {
    char* t = static_cast<char*>(
        XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    std::string out = t ? t : "";
    XtFree(t);
    return out;
}

// A file that cannot be opened reads as an empty string, so a missing file fails a comparison with
// expected text instead of throwing.
std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The help search path and the working folder, put back afterwards.
struct ScopedEnvHelp {
    apptk_testing::ScopedEnv path{"VX_HELP_PATH"};
    // The folder is noted at construction. The object is local to a test body, so its destructor
    // moves the process out of the temporary folder before TearDown deletes that folder.
    std::string cwd = fs::current_path().string();
    ~ScopedEnvHelp() { [[maybe_unused]] int r = chdir(cwd.c_str()); }
};

// The server, application context and display connection are shared by the whole suite, while the
// spooler, folder, shell and dialog are new for each test.
class PrintDialogX : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        x_ = new apptk_testing::Xvfb("800x600x24");
        // Without a working server display_ stays null, and SetUp turns that into a skip.
        if (x_->ok()) display_ = apptk_testing::open_display(*x_, "print_dialog_x_test", app_);
    }
    static void TearDownTestSuite() {
        // The connection closes before its application context goes, and the server object is
        // deleted last, because Xlib treats a server that vanishes under an open connection as a
        // fatal error.
        if (display_) XtCloseDisplay(display_);
        if (app_) XtDestroyApplicationContext(app_);
        delete x_;
        x_ = nullptr, display_ = nullptr, app_ = nullptr;
    }
    void SetUp() override {
        if (!display_) GTEST_SKIP() << "no Xvfb";
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char tmpl[] = "/tmp/vx_print_dialog_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The spooler's answers are in place before the dialog is created, so it cannot ask too
        // early. The default is second in the device list on purpose: the tests expect it to move
        // to the front.
        fake_.write("lpstat-d.out", "system default destination: vxdefault\n");
        fake_.write("lpstat-v.out",
                    "device for alpha: file:///dev/null\ndevice for vxdefault: file:///dev/null\n");
        std::ofstream(dir_ / "job.txt") << "job text\n";
        // The shell has no managed child to take a size from, and Xt refuses to realize a shell of
        // zero width or height.
        shell_ = XtVaAppCreateShell("print", "Print", applicationShellWidgetClass, display_,
                                    XmNwidth, 200, XmNheight, 100, nullptr);
        XtRealizeWidget(shell_);
        dialog_.create(shell_, nullptr);
    }
    void TearDown() override {
        // The widgets are destroyed while dialog_ still exists, and the pump handles leftover
        // events before the next test uses the same connection.
        if (shell_) XtDestroyWidget(shell_);
        pump();
        fs::remove_all(dir_);
    }
    static void pump() { apptk_testing::pump_events(app_, 20); }

    // Text of the error box now on show, or an empty string when the box does not exist or is not
    // managed. Tests can therefore use "" to mean that no error was reported.
    std::string error_text() {
        Widget box = *dialog_.error_box()->getwidget();
        if (!box || !XtIsManaged(box)) return "";
        XmString s = nullptr;
        XtVaGetValues(box, XmNmessageString, &s, nullptr);
        std::string out = s ? text_of(s) : "";
        // XmNmessageString is fetched as a copy that belongs to the caller.
        if (s) XmStringFree(s);
        return out;
    }
    // Runs the chooser's OK callback directly with a made-up callback structure, so a test can
    // supply names that would be awkward to type. The chooser is managed first; whether it is
    // still managed afterwards shows if the name was refused or taken.
    void choose(const std::string& value) {
        XmString v = XmStringCreateLocalized(const_cast<char*>(value.c_str()));
        XmFileSelectionBoxCallbackStruct cbs{};
        cbs.reason = XmCR_OK;
        cbs.value = v;
        XtManageChild(dialog_.file_chooser());
        PrintOptionDialog::po_fchooser_ok_cb(dialog_.file_chooser(), &dialog_, &cbs);
        XmStringFree(v);
    }

    static apptk_testing::Xvfb* x_;
    static XtAppContext app_;
    static Display* display_;
    // Members are destroyed in reverse order, so dialog_ goes before the spooler it was built
    // over.
    apptk_testing::FakeSpooler fake_;
    fs::path dir_;
    Widget shell_ = nullptr;
    Dialog dialog_;
};

apptk_testing::Xvfb* PrintDialogX::x_ = nullptr;
XtAppContext PrintDialogX::app_ = nullptr;
Display* PrintDialogX::display_ = nullptr;

TEST_F(PrintDialogX, TheDefaultPrinterIsListedOnceAndPrintedToWithoutItsMark) {
    // The names come without the mark; the combo box items below carry it.
    EXPECT_EQ(dialog_.printer_names(), (std::vector<std::string>{"vxdefault", "alpha"}));
    XmStringTable items = nullptr;
    int count = 0;
    XtVaGetValues(dialog_.combo(), XmNitems, &items, XmNitemCount, &count, nullptr);
    std::vector<std::string> shown;
    for (int i = 0; i < count; ++i) shown.push_back(text_of(items[i]));
    EXPECT_EQ(shown, (std::vector<std::string>{"vxdefault ( default )", "alpha"}));

    PrinterObjectFile job((dir_ / "job.txt").c_str());
    dialog_.post(&job, 1, nullptr);
    EXPECT_TRUE(XtIsManaged(dialog_.template_widget()));
    dialog_.print();
    auto lp = fake_.argv("lp");
    ASSERT_FALSE(lp.empty());
    auto d = std::find(lp.begin(), lp.end(), "-d");
    ASSERT_NE(d, lp.end());
    // Both iterator checks are ASSERTs because the next line dereferences the element after -d.
    ASSERT_NE(d + 1, lp.end());
    EXPECT_EQ(*(d + 1), "vxdefault");
    // The searched piece, "default )", occurs in the marked item "vxdefault ( default )" but not
    // in the plain name "vxdefault", so the correct argument does not trip the check.
    for (const auto& a : lp) EXPECT_EQ(a.find("default )"), std::string::npos) << a;
    EXPECT_FALSE(XtIsManaged(dialog_.template_widget()));
}

TEST_F(PrintDialogX, AFailedJobOnAnUnlistedPrinterSaysUnknownPrinter) {
    // Makes the fake lp fail, so both halves of the test see a failed job and differ just in the
    // printer selected.
    fake_.write("lp.status", "1");
    PrinterObjectFile job((dir_ / "job.txt").c_str());
    dialog_.post(&job, 1, nullptr);
    dialog_.print();
    EXPECT_NE(error_text(), "");
    EXPECT_NE(error_text(), "Unknown printer.");
    EXPECT_TRUE(XtIsManaged(dialog_.template_widget()));
    // Dismisses the first error so that the text read later belongs to the second attempt.
    dialog_.po_error_dialog_box_ok_cb(nullptr, nullptr);

    XmString ghost = XmStringCreateLocalized(const_cast<char*>("ghost"));
    // Position 0 appends the item at the end. The combo box now offers a name that the spooler did
    // not list.
    DtComboBoxAddItem(dialog_.combo(), ghost, 0, False);
    DtComboBoxSelectItem(dialog_.combo(), ghost);
    XmStringFree(ghost);
    dialog_.print();
    EXPECT_EQ(error_text(), "Unknown printer.");
    EXPECT_TRUE(XtIsManaged(dialog_.template_widget()));
}

// Answers the question box under `parent`, once it is on the screen, by a click on its Yes
// or No button.
struct Answer {
    Widget parent;
    int button;
    std::string display;
    // Lets the test tell an answered question from one that was not asked.
    bool done = false;
};
// An Xt work procedure: returning False keeps it registered for the next idle moment, returning
// True removes it. It can run while print() waits for the answer, since the wait dispatches
// events.
Boolean answer_question(XtPointer client) {
    auto* a = static_cast<Answer*>(client);
    // Dialog shells are popup children, which the ordinary child list leaves out; the core record
    // is read directly to find them.
    for (Cardinal i = 0; i < a->parent->core.num_popups; ++i) {
        Widget shell = a->parent->core.popup_list[i];
        // The shell of an earlier question may still be awaiting destruction and must not be
        // clicked.
        if (!XtIsSubclass(shell, transientShellWidgetClass) || shell->core.being_destroyed)
            continue;
        WidgetList kids = nullptr;
        Cardinal n = 0;
        XtVaGetValues(shell, XmNchildren, &kids, XmNnumChildren, &n, nullptr);
        for (Cardinal k = 0; k < n; ++k) {
            if (!XtIsManaged(kids[k]) || !XmIsMessageBox(kids[k])) continue;
            unsigned char type = 0;
            XtVaGetValues(kids[k], XmNdialogType, &type, nullptr);
            // The error box is a message box too, so the dialog type is what singles out the
            // question.
            if (type != XmDIALOG_QUESTION) continue;
            Widget b = XmMessageBoxGetChild(kids[k], a->button);
            // A managed button may not be on the screen yet. Returning False tries again later
            // instead of clicking at nothing.
            if (!apptk_testing::viewable(b)) return False;
            auto r = apptk_testing::click_widget(a->display, b);
            if (r.status != 0) return False;
            a->done = true;
            return True;
        }
    }
    return False;
}

TEST_F(PrintDialogX, AnExistingFileIsAskedAboutFirst) {
    fs::path out = dir_ / "out.txt";
    std::ofstream(out) << "keep me\n";
    PrinterObjectFile job((dir_ / "job.txt").c_str());
    dialog_.post(&job, 1, nullptr);
    // The last True runs the toggle's callbacks, as a user's click would.
    XmToggleButtonGadgetSetState(dialog_.file_tb(), True, True);
    XmTextSetString(dialog_.file_text(), const_cast<char*>(out.c_str()));

    // The answer is queued before print(), which does not return until the question is dealt with.
    // Cancel stands for No: the file keeps its text and the dialog stays up.
    Answer no{dialog_.xd_rootwidget(), XmDIALOG_CANCEL_BUTTON, x_->display()};
    XtAppAddWorkProc(app_, answer_question, &no);
    dialog_.print();
    EXPECT_TRUE(no.done);
    EXPECT_EQ(read_file(out), "keep me\n");
    EXPECT_TRUE(XtIsManaged(dialog_.template_widget()));

    // The dialog is still posted after the No, so the second attempt needs no new post().
    Answer yes{dialog_.xd_rootwidget(), XmDIALOG_OK_BUTTON, x_->display()};
    XtAppAddWorkProc(app_, answer_question, &yes);
    dialog_.print();
    EXPECT_TRUE(yes.done);
    EXPECT_EQ(read_file(out), "job text\n");
    EXPECT_FALSE(XtIsManaged(dialog_.template_widget()));

    // No name at all.
    dialog_.post(&job, 1, nullptr);
    // The choice of printing to a file is still in force after the second post, so the empty name
    // is what print() meets.
    XmTextSetString(dialog_.file_text(), const_cast<char*>(""));
    dialog_.print();
    EXPECT_EQ(error_text(), "Please specify a file name.");
}

TEST_F(PrintDialogX, TheChoosersNameIsCheckedBeforeItIsTaken) {
    XmString folder = XmStringCreateLocalized(const_cast<char*>(dir_.c_str()));
    // Gives the chooser a known folder, against which the relative name further down is resolved.
    XtVaSetValues(dialog_.file_chooser(), XmNdirectory, folder, nullptr);
    XmStringFree(folder);
    // The folder "sub" is not created, so its trailing slash is enough to have it refused as a
    // directory. The name of 5001 characters exceeds Linux's path limit of 4096.
    struct Case {
        std::string value;
        std::string error;  // empty: taken
    } cases[] = {
        {dir_.string() + "/sub/", dir_.string() + "/sub/ is a directory."},
        {"/" + std::string(5000, 'x'), "/" + std::string(5000, 'x') + " is not writable."},
        {"/nonexistent-folder/out.ps", "/nonexistent-folder/out.ps is not writable."},
    };
    for (const auto& c : cases) {
        choose(c.value);
        EXPECT_EQ(error_text(), c.error) << c.value.substr(0, 40);
        EXPECT_TRUE(XtIsManaged(dialog_.file_chooser()));
        // Closes the error box so that the next case cannot read this one's message.
        dialog_.po_error_dialog_box_ok_cb(nullptr, nullptr);
    }
    // A relative name lands in the chooser's folder; nothing is created there.
    choose("report.ps");
    EXPECT_EQ(error_text(), "");
    EXPECT_FALSE(XtIsManaged(dialog_.file_chooser()));
    char* taken = XmTextGetString(dialog_.file_text());
    std::string name = taken;
    XtFree(taken);
    EXPECT_EQ(fs::path(name).filename(), "report.ps");
    // Both sides are made canonical, so a different spelling of the same folder, such as an extra
    // slash, does not fail the test.
    EXPECT_EQ(fs::weakly_canonical(fs::path(name).parent_path()), fs::weakly_canonical(dir_));
    EXPECT_FALSE(fs::exists(dir_ / "report.ps"));
}

TEST_F(PrintDialogX, PostWithoutTheTypeHidesTheChoice) {
    PrinterObjectFile job((dir_ / "job.txt").c_str());
    dialog_.post(&job, 0, nullptr);
    EXPECT_FALSE(XtIsManaged(dialog_.type_box()));
    EXPECT_FALSE(XtIsManaged(dialog_.separator()));
    EXPECT_EQ(dialog_.get_print_type(), kPrintText);
    // The hidden toggles still decide the type: with the table toggle on and the text toggle off,
    // the result changes from text to PostScript.
    XmToggleButtonGadgetSetState(dialog_.type_table(), True, True);
    XmToggleButtonGadgetSetState(dialog_.type_text(), False, True);
    EXPECT_EQ(dialog_.get_print_type(), kPrintPostScript);
    // This entry point takes no type flag and brings the choice back after the post that hid it.
    dialog_.start_print_option_dialog(&job, nullptr);
    EXPECT_TRUE(XtIsManaged(dialog_.type_box()));
    EXPECT_TRUE(XtIsManaged(dialog_.separator()));
    pump();
    EXPECT_FALSE(apptk_testing::screenshot(x_->display(), "print-dialog").empty());
}

// Help shows topic 1860, the chooser's 400; without the help file the dialog still asks
// for its topic and the chooser does not, each failure on standard error.
TEST_F(PrintDialogX, HelpShowsItsTopicsAndReportsFailures) {
    ScopedEnvHelp env;
    XtHelp help;
    help.initialize(shell_);
    dialog_.set_help(&help);
    // The search path names an empty folder and the working folder moves to the test's own, so a
    // help file lying elsewhere cannot satisfy the lookup.
    env.path.set((dir_ / "empty").string());
    fs::create_directory(dir_ / "empty");
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // Standard error is captured separately for the two callbacks because their expected messages
    // differ.
    testing::internal::CaptureStderr();
    dialog_.po_help_cb(nullptr, nullptr);
    std::string dialog_err = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    dialog_.po_fchooser_help_cb(nullptr, nullptr);
    std::string chooser_err = testing::internal::GetCapturedStderr();
    EXPECT_NE(dialog_err.find("setHelpFile failed: "), std::string::npos) << dialog_err;
    EXPECT_NE(dialog_err.find("showHelpOnTopic failed: "), std::string::npos) << dialog_err;
    EXPECT_NE(chooser_err.find("setHelpFile failed: "), std::string::npos) << chooser_err;
    EXPECT_EQ(chooser_err.find("showHelpOnTopic failed: "), std::string::npos) << chooser_err;

    std::ofstream(dir_ / "empty" / "vx_help.hlp") << "@1860\nPrinting\n@400\nChoosing a file\n";
    // Drops what the failed attempts recorded, so the topics found below come from the calls that
    // follow.
    xthelp_clear_record();
    testing::internal::CaptureStderr();
    dialog_.po_help_cb(nullptr, nullptr);
    dialog_.po_fchooser_help_cb(nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::string record;
    // The bar between entries keeps the end of one and the start of the next from forming a topic
    // number together.
    for (const auto& r : xthelp_recorded()) record += r + "|";
    EXPECT_NE(record.find("1860"), std::string::npos) << record;
    EXPECT_NE(record.find("400"), std::string::npos) << record;
}

}  // namespace
