// The comments form's mail: the message (To the feedback address, Subject naming the
// product, Cc the user when LOGNAME is a plain name, an empty line, the comment) written
// to a 0600 temporary file in /tmp and handed to `mailx -t` as its standard input. The
// file is unlinked as soon as mailx holds it open; the caller reaps the child.
//
//   CommentMail mail = start_comment_mail("VX", text);
//   if (mail.outcome == CommentMail::Outcome::Started) watch_and_reap(mail.pid, mail.pidfd);
//
// No shell: mailx is an argument vector started with posix_spawnp. GUI thread.
#pragma once

#include <sys/types.h>

#include <string>

// The feedback address when the setting VX_COMMENTS_ADDRESS is not given.
inline constexpr const char* kDefaultCommentsAddress = "vx-comments@localhost";

// The message as mailx -t reads it. CR and LF are dropped from every header value; a
// `logname` that is not a plain user name gives no Cc line.
std::string comment_message(const std::string& address, const std::string& product, const std::string& logname,
                            const std::string& comment);

// The feedback address: the setting, or the default.
std::string comments_address();

struct CommentMail {
    enum class Outcome { Started, NoTemporaryFile, NotStarted };
    Outcome outcome = Outcome::NotStarted;
    pid_t pid = -1;  // mailx, to be reaped
    int pidfd = -1;  // readable once mailx has ended (-1 when the system has none); the caller closes it
};

// Writes the message and starts mailx on it.
CommentMail start_comment_mail(const std::string& product, const std::string& comment);

// Reaps mailx (blocking); its exit status, or -1. Closes the pidfd.
int finish_comment_mail(CommentMail& mail);
