// The comments form on an Xvfb of the program's own: its icon and title, the hint for an
// empty comment, and a comment sent by a real click through s-nail as mailx to the
// capturing SMTP server: once, with To, Subject and Cc, the form closed and emptied, mailx
// reaped (no zombie), nothing left in /tmp.
#include <X11/Shell.h>
#include <Xm/Label.h>
#include <Xm/Text.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "apptk/FakeSpooler.h"
#include "apptk/MailTemporaries.h"
#include "apptk/SmtpCapture.h"
#include "apptk/XtComments.h"
#include "apptk/XvfbSession.h"

namespace {

using apptk_testing::ScopedEnv;
using apptk_testing::SmtpCapture;

// Turns the label's compound string back into plain text for comparison. XtVaGetValues hands out a
// copy of XmNlabelString, so it is freed here along with the converted text; a missing string
// reads as empty.
std::string label_text(Widget w) {
    XmString s = nullptr;
    XtVaGetValues(w, XmNlabelString, &s, nullptr);
    char* t = s ? static_cast<char*>(XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT,
                                                     nullptr, 0, XmOUTPUT_ALL))
                : nullptr;
    std::string out = t ? t : "";
    XtFree(t);
    if (s) XmStringFree(s);
    return out;
}

// Children of this process that have ended and not been reaped.
int zombies() {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "stat");
        std::string stat;
        // Skips entries of /proc that have no stat file and processes that vanished during the
        // scan.
        if (!std::getline(in, stat)) continue;
        // The command name stands in parentheses and may itself hold blanks or a ")", so the
        // fields are counted from the last one. In "42 (a) b) Z 7" the text after it is " Z 7":
        // state Z, parent 7.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == getpid() && state == 'Z')
            ++n;
    }
    return n;
}

// Drives one form through its whole life: built, shown, refused while empty, sent, closed and
// shown again. The X server, SMTP server and s-nail are real, so the test is skipped where one of
// them is missing.
TEST(CommentsFormX, SendsTheCommentOnceAndClosesEmptied) {
    apptk_testing::Xvfb x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "no Xvfb";
    SmtpCapture smtp;
    if (!smtp.ok()) GTEST_SKIP() << smtp.why();
    if (access("/usr/bin/s-nail", X_OK) != 0) GTEST_SKIP() << "no s-nail";
    ScopedEnv path("PATH"), mailrc("MAILRC"), logname("LOGNAME"), address("VX_COMMENTS_ADDRESS");
    const char* old_path = std::getenv("PATH");
    // The folder with the "mailx" link comes first, so a search of PATH finds it before an
    // installed mailx.
    path.set(smtp.bin_dir() + ":" + (old_path ? old_path : "/usr/bin:/bin"));
    mailrc.set(smtp.mailrc());
    const passwd* me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    // Kept for the check of the Cc header, which must name the user running the test.
    const std::string user = me->pw_name;
    logname.set(user);
    address.set("team@example.org");

    XtAppContext app = nullptr;
    Display* display = apptk_testing::open_display(x, "comments_x_test", app);
    ASSERT_NE(display, nullptr);
    auto pump = [&] { apptk_testing::pump_events(app, 20); };
    Widget top = XtVaAppCreateShell("comments", "Comments", applicationShellWidgetClass, display,
                                    XmNwidth, 100, XmNheight, 50, nullptr);
    XtRealizeWidget(top);
    // Taken before anything is sent, so that files already in /tmp are not blamed on this mail.
    auto before = apptk_testing::mail_temporaries();
    {
        // The inner block ends the form's life while its parent shell and the display still exist,
        // because its destructor destroys widgets.
        XtComments comments("VX", "unused");
        EXPECT_FALSE(comments.is_initialized());
        comments.initialize(top);
        ASSERT_TRUE(comments.is_initialized());
        commentWin_c* form = comments.form();
        char* title = nullptr;
        XtVaGetValues(form->xd_rootwidget(), XmNtitle, &title, nullptr);
        EXPECT_STREQ(title, "VX: Comments");
        Pixmap icon = 0;
        XtVaGetValues(form->commentIcon, XmNlabelPixmap, &icon, nullptr);
        Window root;
        int gx, gy;
        unsigned w = 0, h = 0, border, depth;
        // The label holds only a pixmap id, so its size is asked of the X server; this also proves
        // that the pixmap exists.
        ASSERT_TRUE(XGetGeometry(display, icon, &root, &gx, &gy, &w, &h, &border, &depth));
        EXPECT_EQ(w, 48u);
        EXPECT_EQ(h, 48u);

        comments.show(true);
        ASSERT_TRUE(apptk_testing::wait_until(
            [&] { return apptk_testing::viewable(form->commentSendButton); }, pump));
        EXPECT_EQ(label_text(form->messageValueLabel), "We thank you for your feedback!");

        // The text is still empty, so this click must give the hint and leave the form open.
        apptk_testing::click_widget(x.display(), form->commentSendButton);
        EXPECT_TRUE(apptk_testing::wait_until(
            [&] {
                return label_text(form->messageValueLabel) ==
                       "Please type your comments into the text window above.";
            },
            pump));
        EXPECT_TRUE(XtIsManaged(form->comment_template));
        // Several rounds of sync and event handling let the form finish drawing before the picture
        // is taken.
        for (int round = 0; round < 5; ++round) XSync(display, False), apptk_testing::pump_events(app, 50);
        EXPECT_FALSE(apptk_testing::screenshot(x.display(), "comments-form").empty());

        // The first line looks like a mail header on purpose. It must arrive in the body and leave
        // the real Subject as it is; both are checked below.
        XmTextSetString(form->commentText,
                        const_cast<char*>("Subject: x\nThe table view is great."));
        apptk_testing::click_widget(x.display(), form->commentSendButton);
        EXPECT_TRUE(
            apptk_testing::wait_until([&] { return !XtIsManaged(form->comment_template); }, pump));
        // Still readable after closing, because hiding the form does not reset its status line.
        EXPECT_EQ(label_text(form->messageValueLabel),
                  "Your comments have been sent to the VX team.");

        // The closed form proves only that the mailer was started, so the message itself is waited
        // for.
        auto msgs = smtp.wait_for_messages(1, std::chrono::seconds(30));
        ASSERT_EQ(msgs.size(), 1u);
        const std::string& m = msgs[0];
        // The first blank line ends the headers. Taking split + 1 characters keeps the last
        // header's newline, which the patterns below need: in "To: a\n\nhi" split is 5, the
        // headers are "To: a\n" and the body is "hi".
        auto split = m.find("\n\n");
        ASSERT_NE(split, std::string::npos) << m;
        std::string headers = m.substr(0, split + 1), body = m.substr(split + 2);
        EXPECT_TRUE(std::regex_search(headers, std::regex("(^|\n)To: team@example.org\n")))
            << headers;
        EXPECT_TRUE(std::regex_search(headers, std::regex("(^|\n)Subject: VX comments\n")))
            << headers;
        // The mailer may leave the local user name bare or add the host, so both forms pass.
        EXPECT_TRUE(std::regex_search(headers, std::regex("(^|\n)Cc: " + user + "(@localhost)?\n")))
            << headers;
        EXPECT_NE(body.find("Subject: x\nThe table view is great."), std::string::npos) << body;
        // mailx is reaped by the form's event loop once it ends.
        EXPECT_TRUE(apptk_testing::wait_until([&] { return zombies() == 0; }, pump,
                                              std::chrono::seconds(20)));

        // Showing the form again must give an empty text and the greeting in place of the last
        // result.
        comments.show(true);
        char* text = XmTextGetString(form->commentText);
        EXPECT_STREQ(text, "");
        XtFree(text);
        EXPECT_EQ(label_text(form->messageValueLabel), "We thank you for your feedback!");
        // Counted again after the wait for the mailer to end, so a second delivery by it would
        // show here.
        EXPECT_EQ(smtp.messages().size(), 1u) << "sent once";
    }
    // Compares with the earlier snapshot and looks for the comment's own words, so another
    // program's temporary file does not fail the test.
    for (const auto& t : apptk_testing::new_temporaries_holding(before, "The table view is great."))
        ADD_FAILURE() << t << " was left in /tmp";
    // Taken down from the inside out: the widgets need the display, and the display belongs to the
    // application context.
    XtDestroyWidget(top);
    XtCloseDisplay(display);
    XtDestroyApplicationContext(app);
}

}  // namespace
