// The command channel to the database auxiliary process (db_channel.h): two named pipes
// under the runtime data folder, checked to be ours, one command line each way.
#include "mis/db_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "pmi/Config.h"
#include "pmi/Debug.h"

// Sends one text command at a time to a peer process over one FIFO and reads its verdict from
// another. DatabaseClient checks the command, puts the database name in front and interprets the
// answer, while PipeClientIPC moves the lines and watches the time. Sending sets a deadline that
// receiving then shares, so a command and its answer have one time budget. The first failure is
// recorded in failure_, and from then on every send and receive is refused, so a late answer
// cannot be taken for the answer to a newer command.
Debug dbaclnt_debug("dbaclnt_debug", 0, stderr);

DatabaseClient* DatabaseClient::default_connection = nullptr;

namespace {

using Clock = std::chrono::steady_clock;

const char kDefaultDataDir[] = "/var/opt/CRVNconn/vx/data";
constexpr int kDefaultTimeoutMs = 30 * 1000;

// Whole milliseconds left, rounded down and never negative. Callers treat 0 as expired, because a
// negative value passed to poll would wait forever.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// Checks that path is an existing FIFO of ours that nobody else may use.
bool check_fifo(const std::string& path, struct stat& st, std::string& why) {
    // lstat judges the path itself, so a symbolic link is refused by the next test even when it
    // points to a FIFO.
    if (lstat(path.c_str(), &st) != 0) {
        why = path + ": " + strerror(errno);
        return false;
    }
    if (!S_ISFIFO(st.st_mode)) {
        why = path + ": not a named pipe";
        return false;
    }
    if (st.st_uid != geteuid()) {
        why = path + ": owned by another user";
        return false;
    }
    // No group or other permission bit may be set: 0600 passes, while 0622 leaves 022 and is
    // refused.
    if ((st.st_mode & 077) != 0) {
        why = path + ": open to other users";
        return false;
    }
    return true;
}

// Opens the checked FIFO and makes sure the open reached the same file.
int open_fifo(const std::string& path, const struct stat& st, int flags, std::string& why) {
    // O_NONBLOCK stays in force on the descriptor, so reads and writes later return EAGAIN and the
    // waiting is done in poll, where the deadline applies.
    int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ENXIO ? path + ": no auxiliary process reads it"
                             : path + ": " + strerror(errno);
        return -1;
    }
    // The path could be exchanged between the check and the open. Comparing device and inode ties
    // the descriptor to the file whose type, owner and mode were checked.
    struct stat now;
    if (fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        close(fd);
        why = path + ": replaced while being opened";
        return -1;
    }
    return fd;
}

// write() with SIGPIPE held back: a reader that went away gives EPIPE here
// instead of ending the process.
ssize_t write_no_sigpipe(int fd, const char* data, size_t size) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE that was already pending belongs to someone else, so it is left in place; only one
    // raised by this write is consumed below.
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t n = write(fd, data, size);
    int saved = errno;
    if (n < 0 && saved == EPIPE && !was_pending) {
        timespec zero{0, 0};
        // The signal must be taken off before the old mask returns, or it would be delivered at
        // that moment. The zero time-out keeps this from waiting.
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The calls above may change errno, and send_command decides between retrying, waiting and
    // failing by the value the write left.
    errno = saved;
    return n;
}

}  // namespace

// Turns a setting in seconds into milliseconds, rounding up: "0.25" gives 250 and "0.0001" gives
// 1. Null, empty, trailing text such as "5s", non-finite, zero, negative or more than a day gives
// the default of 30000. The one-day limit also keeps the result, at most 86400000, within an int.
int db_channel_timeout_ms(const char* text) {
    if (text == nullptr || *text == '\0') return kDefaultTimeoutMs;
    char* end = nullptr;
    errno = 0;
    double seconds = strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 ||
        seconds > 86400)
        return kDefaultTimeoutMs;
    double ms = std::ceil(seconds * 1000);
    return ms < 1 ? 1 : static_cast<int>(ms);
}

PipeClientIPC::PipeClientIPC() : timeout_ms_(kDefaultTimeoutMs) {
    Installation& inst = Installation::theInstallationObject;
    const char* runtime = inst.getenv("VX_RUNTIME");
    std::string dir = runtime != nullptr ? std::string(runtime) + "/data" : kDefaultDataDir;
    cmd_path_ = dir + "/DBCMDPIPE";
    res_path_ = dir + "/DBRESPIPE";
    timeout_ms_ = db_channel_timeout_ms(inst.getenv("VX_DB_CHANNEL_TIMEOUT"));
    open_pipes();
}

PipeClientIPC::PipeClientIPC(const std::string& command_pipe, const std::string& response_pipe,
                             int timeout_ms)
    : cmd_path_(command_pipe),
      res_path_(response_pipe),
      timeout_ms_(timeout_ms > 0 ? timeout_ms : kDefaultTimeoutMs) {
    open_pipes();
}

PipeClientIPC::~PipeClientIPC() {
    if (cmd_fd_ >= 0) close(cmd_fd_);
    if (res_fd_ >= 0) close(res_fd_);
}

// Keeps the first reason, since later ones are usually its consequences. An empty reason is
// replaced because connection_status reads an empty failure_ as a working channel.
void PipeClientIPC::fail(const std::string& why) {
    if (failure_.empty()) failure_ = why.empty() ? "failed" : why;
    dbaclnt_debug.print("PipeClientIPC: channel failed: %s\n", failure_.c_str());
}

// The command pipe is opened first and without waiting: when no auxiliary
// process has it open for reading the open fails (ENXIO) and so does the
// channel, while the server's start-up goes on. The response pipe's read end
// never waits either; a peer that never opens its end is caught by the
// time-out of the first answer.
void PipeClientIPC::open_pipes() {
    struct stat cmd_st, res_st;
    std::string why;
    if (!check_fifo(cmd_path_, cmd_st, why) || !check_fifo(res_path_, res_st, why)) {
        fail(why);
        return;
    }
    cmd_fd_ = open_fifo(cmd_path_, cmd_st, O_WRONLY, why);
    if (cmd_fd_ < 0) {
        fail(why);
        return;
    }
    res_fd_ = open_fifo(res_path_, res_st, O_RDONLY, why);
    if (res_fd_ < 0) {
        close(cmd_fd_);
        cmd_fd_ = -1;
        fail(why);
    }
}

bool PipeClientIPC::connection_status() {
    return failure_.empty() && cmd_fd_ >= 0 && res_fd_ >= 0;
}

// Writes the whole line or fails the channel. A partial write continues from the bytes already
// done; if the time runs out halfway, the failed state ensures no further command is appended to
// the broken line.
bool PipeClientIPC::send_command(const std::string& line) {
    if (!connection_status()) return false;
    deadline_ = Clock::now() + std::chrono::milliseconds(timeout_ms_);
    std::string out = line + '\n';
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = write_no_sigpipe(cmd_fd_, out.data() + done, out.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            fail(errno == EPIPE ? "the auxiliary process closed the command pipe"
                                : std::string("command pipe: ") + strerror(errno));
            return false;
        }
        pollfd p{cmd_fd_, POLLOUT, 0};
        int left = remaining_ms(deadline_);
        int r = left > 0 ? poll(&p, 1, left) : 0;
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) {
            fail("the auxiliary process does not read its commands");
            return false;
        }
        if (r < 0) {
            fail(std::string("command pipe: ") + strerror(errno));
            return false;
        }
        // POLLERR (the reader went away) shows as EPIPE on the next write.
    }
    return true;
}

bool PipeClientIPC::receive_response(std::string& line) {
    line.clear();
    if (!connection_status()) return false;
    // Applies only when nothing has been sent yet. Otherwise the deadline of the last send stands,
    // so repeated calls for one answer do not gain extra time.
    if (deadline_ == Clock::time_point()) deadline_ = Clock::now() + std::chrono::milliseconds(timeout_ms_);
    char buf[4096];
    for (;;) {
        size_t nl = pending_.find('\n');
        size_t take = nl == std::string::npos ? pending_.size() : nl;
        // Text beyond kMaxKept is dropped, but reading goes on to the line end; stopping early
        // would leave the rest to be read as the next answer.
        if (line.size() < kMaxKept) line.append(pending_, 0, std::min(take, kMaxKept - line.size()));
        if (nl != std::string::npos) {
            // Bytes after the line end stay in pending_ for the next call, as one read may bring
            // several lines.
            pending_.erase(0, nl + 1);
            return true;
        }
        pending_.clear();
        pollfd p{res_fd_, POLLIN, 0};
        int left = remaining_ms(deadline_);
        int r = left > 0 ? poll(&p, 1, left) : 0;
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) {
            fail("no answer from the auxiliary process in time");
            return false;
        }
        if (r < 0) {
            fail(std::string("response pipe: ") + strerror(errno));
            return false;
        }
        ssize_t n = read(res_fd_, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) {
            fail(std::string("response pipe: ") + strerror(errno));
            return false;
        }
        // End of file before a line end fails even if text has arrived, so an "OK" that was cut
        // off does not count as success.
        if (n == 0) {
            fail("the auxiliary process closed the response pipe");
            return false;
        }
        pending_.assign(buf, static_cast<size_t>(n));
    }
}

// The first client becomes the default and later ones do not displace it. The transport is only
// borrowed here, so it must outlive the client's use of it.
DatabaseClient::DatabaseClient(ClientIPC* ipc) : ipc_(ipc) {
    if (default_connection == nullptr) default_connection = this;
}

DatabaseClient::~DatabaseClient() {
    if (default_connection == this) default_connection = nullptr;
}

bool DatabaseClient::connection_status() {
    return ipc_ != nullptr && ipc_->connection_status();
}

// True only when the peer answers OK. A refused command sends nothing and leaves the channel
// usable, whereas a transport error ends it. Otherwise error_ holds the peer's own text, which may
// be empty.
bool DatabaseClient::execute_command(const std::string& command, const std::string& database) {
    dbaclnt_debug.print("DatabaseClient::execute_command start : %s\n", command.c_str());
    error_.clear();
    if (command.empty() || ipc_ == nullptr) return false;
    // One command is one line: a name holding a line end would smuggle in a second one.
    if (command.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
        database.empty() || database.find_first_of(std::string_view(":\r\n\0", 4)) != std::string::npos) {
        error_ = "refused";
        return false;
    }
    if (!ipc_->send_command(database + ":" + command)) {
        dbaclnt_debug.print("execute_command:: has pipe problems\n");
        error_ = "has pipe problems";
        return false;
    }
    std::string answer;
    // Blank lines are skipped, all under the same deadline, so a peer sending nothing else still
    // runs into the time-out.
    do {
        bool ok = ipc_->receive_response(answer);
        dbaclnt_debug.print("PipeClientIPC::receive_response() : %s errno=%d\n", answer.c_str(),
                            errno);
        if (!ok) {
            dbaclnt_debug.print("execute_command:: has pipe problems\n");
            error_ = "has pipe problems";
            return false;
        }
    } while (answer.empty());
    dbaclnt_debug.print("%s\n", answer.c_str());
    // The verdict is the first field after any leading colons, compared whole. "::OK:done" gives
    // start 2 and end 4, hence "OK"; "OKAY" does not match. "ERROR:no such table" fails with the
    // text after its colon, and an answer of colons alone fails with no text.
    size_t start = answer.find_first_not_of(':');
    if (start == std::string::npos) start = answer.size();
    size_t end = answer.find(':', start);
    if (answer.compare(start, end == std::string::npos ? std::string::npos : end - start, "OK") ==
        0)
        return true;
    error_ = end == std::string::npos ? std::string() : answer.substr(end + 1);
    return false;
}

// Runs a statement against "vxdb" on the default client. A missing client, a null statement, a
// refusal and a failed command all come back as the same false; the reason stays in the client's
// error string.
bool dbAccessExecuteCmd(const char* statement) {
    DatabaseClient* client = DatabaseClient::get_default_connection();
    bool res = client != nullptr && statement != nullptr && client->execute_command(statement, "vxdb");
    dbaclnt_debug.print("dbAccessExecuteCmd done res=%d, %s\n", res ? 1 : 0,
                        statement != nullptr ? statement : "(null)");
    return res;
}
