// The comment as a mail message, and mailx started on it without a shell.
#include "apptk/CommentMail.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "apptk/Spawn.h"

namespace {

// Turns a comment into mail text and runs mailx with that text as its standard input.
// start_comment_mail builds the message, writes it to a temporary file, spawns mailx on it and
// removes the name. The child's pid and pidfd travel back in CommentMail, and the caller must
// later pass that to finish_comment_mail, which reaps the child.
std::string header_value(const std::string& v) {
    std::string out;
    for (char c : v)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

// A user name as the system makes them: letters, digits, '.', '_' and '-', not first '-'.
bool plain_user_name(const std::string& s) {
    if (s.empty() || s.size() > 64 || s.front() == '-') return false;
    for (unsigned char c : s)
        if (!(std::isalnum(c) || c == '.' || c == '_' || c == '-')) return false;
    return true;
}

bool write_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure too, otherwise the loop could spin without
        // progress.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string comment_message(const std::string& address, const std::string& product, const std::string& logname,
                            const std::string& comment) {
    std::string m = "To: " + header_value(address) + "\n";
    m += "Subject: " + header_value(product) + " comments\n";
    // A name such as "a@b" or "-oQ" is refused whole rather than trimmed, and the message goes out
    // without a copy.
    if (plain_user_name(logname)) m += "Cc: " + logname + "\n";
    // The empty line ends the headers: a first line of the comment that looks like one
    // stays in the body.
    m += "\n";
    m += comment;
    m += "\n";
    return m;
}

std::string comments_address() {
    const char* a = std::getenv("VX_COMMENTS_ADDRESS");
    // A variable that is set but empty counts as not given.
    return a && *a ? a : kDefaultCommentsAddress;
}

CommentMail start_comment_mail(const std::string& product, const std::string& comment) {
    CommentMail mail;
    const char* logname = std::getenv("LOGNAME");
    std::string message = comment_message(comments_address(), product, logname ? logname : "", comment);
    // mkstemp replaces the X characters in place, so this must be a writable array; the later open
    // and unlink use the resulting name.
    char name[] = "/tmp/vx_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) {
        mail.outcome = CommentMail::Outcome::NoTemporaryFile;
        return mail;
    }
    bool written = write_all(fd, message);
    close(fd);
    if (!written) {
        unlink(name);
        mail.outcome = CommentMail::Outcome::NoTemporaryFile;
        return mail;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child opens the file by name as descriptor 0, so the name must exist until the spawn has
    // been made.
    posix_spawn_file_actions_addopen(&fa, 0, name, O_RDONLY, 0);
    char* argv[] = {const_cast<char*>("mailx"), const_cast<char*>("-t"), nullptr};
    auto env = apptk::environment_with({});
    std::vector<char*> envp;
    // The pointers lead into the strings of env, which must stay alive and unchanged until the
    // spawn returns.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "mailx", &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // mailx has the file open on its input by now (or never will).
    unlink(name);
    // The outcome is still its initial NotStarted here, and pid stays -1, so there is nothing to
    // reap.
    if (rc != 0) return mail;
    mail.outcome = CommentMail::Outcome::Started;
    mail.pid = pid;
    // A failing call gives -1, which callers read as having no pidfd; the child can still be
    // reaped by pid.
    mail.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return mail;
}

int finish_comment_mail(CommentMail& mail) {
    if (mail.pidfd >= 0) close(mail.pidfd);
    mail.pidfd = -1;
    if (mail.pid <= 0) return -1;
    int st = 0;
    while (waitpid(mail.pid, &st, 0) < 0)
        if (errno != EINTR) return -1;
    // With both fields at -1, a second call closes nothing and returns -1.
    mail.pid = -1;
    // A mailx ended by a signal has no exit status and also gives -1.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
