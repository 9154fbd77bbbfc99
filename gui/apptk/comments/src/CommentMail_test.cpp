// The comments mail: the message's text, and a real send through s-nail as mailx to a
// capturing SMTP server on loopback.
#include "apptk/CommentMail.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "apptk/FakeSpooler.h"  // ScopedEnv
#include "apptk/MailTemporaries.h"
#include "apptk/SmtpCapture.h"

namespace {

using apptk_testing::ScopedEnv;
using apptk_testing::SmtpCapture;

// Checks the message text exactly, then the choice of address, then one complete send. The text
// cases call comment_message directly, so they need neither a mail program nor a server. The send
// runs start_comment_mail and finish_comment_mail against a capturing server, then inspects the
// received message, the child process and the temporary files.
TEST(CommentMessage, HeadersThenAnEmptyLineThenTheComment) {
    struct Case {
        const char* name;
        const char* product;
        const char* logname;
        const char* comment;
        const char* want;
    } cases[] = {
        {"with a copy to the user", "VX", "jdoe", "Nice tool.",
         "To: team@example.org\nSubject: VX comments\nCc: jdoe\n\nNice tool.\n"},
        {"no LOGNAME, no copy", "VX", "", "x", "To: team@example.org\nSubject: VX comments\n\nx\n"},
        {"a header-like first line stays in the body", "VX", "jdoe", "Subject: x\nBcc: someone",
         "To: team@example.org\nSubject: VX comments\nCc: jdoe\n\nSubject: x\nBcc: someone\n"},
        {"line breaks leave header values", "VX\r\nBcc: evil@example.org", "jdoe", "x",
         "To: team@example.org\nSubject: VXBcc: evil@example.org comments\nCc: jdoe\n\nx\n"},
        {"a LOGNAME that is not a plain name gives no copy", "VX", "jdoe\nBcc: evil@example.org", "x",
         "To: team@example.org\nSubject: VX comments\n\nx\n"},
        {"an address is not a user name", "VX", "a@b", "x", "To: team@example.org\nSubject: VX comments\n\nx\n"},
        {"a user name like an option", "VX", "-oQ", "x", "To: team@example.org\nSubject: VX comments\n\nx\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(comment_message("team@example.org", c.product, c.logname, c.comment), c.want) << c.name;
}

TEST(CommentMessage, TheAddressIsASettingWithADefault) {
    // Both the unset and the set state are forced here, so the result does not depend on the
    // environment the tests run in.
    ScopedEnv address("VX_COMMENTS_ADDRESS");
    address.unset();
    EXPECT_EQ(comments_address(), "vx-comments@localhost");
    address.set("team@example.org");
    EXPECT_EQ(comments_address(), "team@example.org");
}

// The comment opens with a line shaped like a header, so one send also shows that the empty line
// keeps such text in the body.
TEST(CommentMail, SentOnceThroughMailxWithNothingLeftBehind) {
    SmtpCapture smtp;
    if (!smtp.ok()) GTEST_SKIP() << smtp.why();
    if (access("/usr/bin/s-nail", X_OK) != 0) GTEST_SKIP() << "no s-nail";
    ScopedEnv path("PATH"), mailrc("MAILRC"), logname("LOGNAME"), address("VX_COMMENTS_ADDRESS");
    const char* old_path = std::getenv("PATH");
    // The capture directory comes first because posix_spawnp looks mailx up through PATH; the old
    // entries stay behind it for other programs.
    path.set(smtp.bin_dir() + ":" + (old_path ? old_path : "/usr/bin:/bin"));
    mailrc.set(smtp.mailrc());
    const passwd* me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    const std::string user = me->pw_name;
    logname.set(user);
    address.set("team@example.org");

    // Taken before the send, so that files already in /tmp are not blamed on it.
    auto before = apptk_testing::mail_temporaries();
    CommentMail mail = start_comment_mail("VX", "Subject: x\nThe table view is great.");
    ASSERT_EQ(mail.outcome, CommentMail::Outcome::Started);
    // finish_comment_mail resets mail.pid to -1, so the number is kept for the waitpid check
    // below.
    pid_t pid = mail.pid;
    ASSERT_EQ(finish_comment_mail(mail), 0) << "mailx handed the message on";
    // waitpid fails for a child that has already been reaped; 0 would mean it still runs, and the
    // pid itself that it had been left as a zombie.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "no zombie is left";

    auto msgs = smtp.wait_for_messages(1, std::chrono::seconds(30));
    ASSERT_EQ(msgs.size(), 1u);
    const std::string& m = msgs[0];
    auto split = m.find("\n\n");
    ASSERT_NE(split, std::string::npos) << m;
    // The headers keep their last line break, since the patterns below expect one after every
    // header, even the final one. The body starts after both breaks.
    std::string headers = m.substr(0, split + 1), body = m.substr(split + 2);
    EXPECT_TRUE(std::regex_search(headers, std::regex("(^|\n)To: team@example.org\n"))) << headers;
    EXPECT_TRUE(std::regex_search(headers, std::regex("(^|\n)Subject: VX comments\n"))) << headers;
    // The mail program may complete a bare user name with the host, so both forms are accepted.
    EXPECT_TRUE(std::regex_search(headers, std::regex("(^|\n)Cc: " + user + "(@localhost)?\n"))) << headers;
    EXPECT_FALSE(std::regex_search(headers, std::regex("(^|\n)Subject: x\n"))) << headers;
    EXPECT_NE(body.find("Subject: x\nThe table view is great."), std::string::npos) << body;

    // Looks for the comment's own words, so unrelated new files do not fail the test.
    for (const auto& t : apptk_testing::new_temporaries_holding(before, "The table view is great."))
        ADD_FAILURE() << t << " was left in /tmp";
    // Counted again at the end, so a second copy arriving after the wait is noticed too.
    EXPECT_EQ(smtp.messages().size(), 1u) << "sent once";
}

}  // namespace
