// vx_dbaux: the database auxiliary process. Reads command lines from the
// command pipe and answers each with one line on the response pipe, on one
// database connection.
//
//   vx_dbaux [-d name] [-c connection] [-p folder] [-w seconds] [-1]
//
// -d: the database name the server puts before each command ("vxdb");
// -c: the database to connect to (a name or a libpq connection string; the
//     name of -d by default); -p: the folder of DBCMDPIPE and DBRESPIPE
//     ($VX_RUNTIME/data, else /var/opt/CRVNconn/vx/data); -1: stop when the
//     first server closes the pipes instead of waiting for the next one; -w: the
//     longest wait for a lock held by another session (10 s), after which the
//     command answers an error: the server waits for every answer, and a
//     statement waiting on the server's own uncommitted work would otherwise
//     hold both until the server gives the channel up.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbaux.h"
#include "ifx/sql.h"

namespace {

// Opens an existing FIFO of this user that nobody else may use.
int open_fifo(const std::string& path, int flags) {
    struct stat st, now;
    if (lstat(path.c_str(), &st) != 0) {
        fprintf(stderr, "vx_dbaux: %s: %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    if (!S_ISFIFO(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        fprintf(stderr, "vx_dbaux: %s: not a named pipe of this user only\n", path.c_str());
        return -1;
    }
    int fd;
    do {
        fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fprintf(stderr, "vx_dbaux: %s: %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    if (fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        fprintf(stderr, "vx_dbaux: %s: replaced while being opened\n", path.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

bool write_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Serves one server until it closes the command pipe or stops reading answers.
void serve(int in, int out, dbaux::Executor& ex) {
    std::string line;
    bool too_long = false;
    char buf[4096];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; i++) {
            if (buf[i] != '\n') {
                if (line.size() < dbaux::kMaxLine + 1)
                    line += buf[i];
                else
                    too_long = true;
                continue;
            }
            std::string answer = too_long ? "ERROR:refused" : ex.answer(line);
            line.clear();
            too_long = false;
            if (!write_all(out, answer + "\n")) return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = "vxdb", conn, folder;
    bool once = false;
    int lock_wait = 10;
    int opt;
    while ((opt = getopt(argc, argv, "d:c:p:w:1")) != -1) {
        switch (opt) {
            case 'd':
                name = optarg;
                break;
            case 'c':
                conn = optarg;
                break;
            case 'p':
                folder = optarg;
                break;
            case '1':
                once = true;
                break;
            case 'w':
                lock_wait = atoi(optarg);
                if (lock_wait < 1 || lock_wait > 3600) lock_wait = 10;
                break;
            default:
                fprintf(stderr,
                        "usage: vx_dbaux [-d name] [-c connection] [-p folder] [-w seconds] [-1]\n");
                return 2;
        }
    }
    if (folder.empty()) {
        const char* rt = getenv("VX_RUNTIME");
        folder = rt != nullptr ? std::string(rt) + "/data" : "/var/opt/CRVNconn/vx/data";
    }
    if (conn.empty()) conn = name;
    signal(SIGPIPE, SIG_IGN);
    if (ifx::connect(conn.c_str()) != 0) {
        fprintf(stderr, "vx_dbaux: cannot connect to %s: %s\n", conn.c_str(),
                ifx::diagnostics().message.c_str());
        return 1;
    }
    std::string wait = "SET LOCK MODE TO WAIT " + std::to_string(lock_wait);
    if (ifx::execute_immediate(wait) != 0) {
        fprintf(stderr, "vx_dbaux: %s: %s\n", wait.c_str(), ifx::diagnostics().message.c_str());
        return 1;
    }
    dbaux::Executor ex(name);
    const std::string cmd = folder + "/DBCMDPIPE", res = folder + "/DBRESPIPE";
    for (;;) {
        int in = open_fifo(cmd, O_RDONLY);
        if (in < 0) return 1;
        int out = open_fifo(res, O_WRONLY);
        if (out < 0) {
            close(in);
            return 1;
        }
        serve(in, out, ex);
        ex.client_gone();
        close(in);
        close(out);
        if (once) return 0;
    }
}
