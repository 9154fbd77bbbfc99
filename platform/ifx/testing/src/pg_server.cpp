// A throw-away PostgreSQL server for tests (PgServer.h): made with initdb in a temporary
// folder, reached through a Unix socket there, removed when the test program ends.
#include <fcntl.h>
#include <glob.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "ifx/testing/PgServer.h"

namespace ifx::testing {
namespace {

// The first call of instance() runs the whole start-up inside the constructor: folder, watchdog
// shell, initdb, pg_ctl start and finally the PG* environment variables. A step that fails leaves
// its reason in error_ and ok_ false instead of throwing. Cleanup belongs to the watchdog, which
// blocks on a pipe whose write end this process holds; stop() merely closes that end and waits.
// The connection strings are built from dir_, so they lead to a server only after a successful
// start.
const char kUser[] = "vxtest";

// An environment override wins without a check of its contents. An empty result makes start() use
// bare program names, which execvp looks up in PATH.
std::string newest_bindir() {
    if (const char* env = getenv("VX_PG_BINDIR"); env != nullptr && *env) return env;
    glob_t g;
    std::string best;
    int best_version = -1;
    if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; i++) {
            std::string p = g.gl_pathv[i];
            // atoi stops at the slash, so ".../16/bin/initdb" gives 16. Comparing numbers ranks 10
            // above 9, which text order would not.
            int v = atoi(p.c_str() + strlen("/usr/lib/postgresql/"));
            if (v > best_version) {
                best_version = v;
                best = p.substr(0, p.size() - strlen("/initdb"));
            }
        }
        globfree(&g);
    }
    return best;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

PgServer& PgServer::instance() {
    // Initialised once, so a failed start is not retried; destruction at normal exit runs stop().
    static std::unique_ptr<PgServer> server(new PgServer);
    return *server;
}

PgServer::PgServer() {
    ok_ = start();
}

PgServer::~PgServer() {
    stop();
}

bool PgServer::start() {
    char tmpl[] = "/tmp/vxpg.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        error_ = "cannot make a temporary folder";
        return false;
    }
    dir_ = tmpl;
    bindir_ = newest_bindir();
    std::string initdb = bindir_.empty() ? "initdb" : bindir_ + "/initdb";
    std::string pg_ctl = bindir_.empty() ? "pg_ctl" : bindir_ + "/pg_ctl";
    // initdb refuses to run as root, and mkdtemp makes the folder accessible to its owner alone,
    // so ownership passes to postgres.
    if (geteuid() == 0) {
        struct passwd* pw = getpwnam("postgres");
        if (pw == nullptr || chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            error_ = "running as root needs the user postgres";
            rmdir(dir_.c_str());
            return false;
        }
        as_postgres_ = true;
    }
    // Runs a command (as postgres when root), its output into setup.log.
    auto run = [&](std::vector<std::string> args) {
        if (as_postgres_) args.insert(args.begin(), {"runuser", "-u", "postgres", "--"});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string log = dir_ + "/setup.log";
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execvp(argv[0], argv.data());
            // _exit skips the exit handlers and stdio buffers copied from the parent; status 127
            // makes run return false.
            _exit(127);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };

    // The watchdog stops the server and removes the folder once this process
    // closes its end of the pipe, whether at exit or by dying.
    int fds[2];
    // Close-on-exec keeps the write end out of the server and the other programs started here; a
    // copy held there would keep the watchdog from seeing end of file.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return false;
    }
    std::string script = "cat >/dev/null; ";
    if (as_postgres_) script += "runuser -u postgres -- ";
    // $0 is the folder and $1 is pg_ctl. The semicolon lets the removal run even when there is no
    // server to stop, as after a failed initdb.
    script += "\"$1\" -D \"$0/data\" -m immediate -w -t 30 stop >/dev/null 2>&1; rm -rf \"$0\"";
    watchdog_ = fork();
    if (watchdog_ == 0) {
        // A session of its own keeps a Ctrl-C at the terminal from killing the watchdog before it
        // cleans up.
        setsid();
        dup2(fds[0], 0);
        execl("/bin/sh", "sh", "-c", script.c_str(), dir_.c_str(), pg_ctl.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[0]);
    watchdog_fd_ = fds[1];
    if (watchdog_ < 0) {
        close(watchdog_fd_);
        watchdog_fd_ = -1;
        error_ = "fork failed";
        return false;
    }

    std::string data = dir_ + "/data";
    if (!run({initdb, "-D", data, "-U", kUser, "-A", "trust", "-N", "-E", "UTF8", "--locale=C"})) {
        error_ = "initdb failed: " + read_file(dir_ + "/setup.log");
        return false;
    }
    // No TCP listener, and the socket lives in the private folder, so port 5432 cannot clash with
    // another server. Durability is off because the data is thrown away.
    std::string options = "-c listen_addresses='' -k " + dir_ +
                          " -c max_prepared_transactions=20 -c max_connections=40"
                          " -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
                          " -c shared_buffers=16MB";
    if (!run({pg_ctl, "-D", data, "-w", "-t", "60", "-l", dir_ + "/server.log", "-o", options,
              "start"})) {
        error_ = "pg_ctl start failed: " + read_file(dir_ + "/setup.log") +
                 read_file(dir_ + "/server.log");
        return false;
    }
    setenv("PGHOST", dir_.c_str(), 1);
    setenv("PGPORT", "5432", 1);
    setenv("PGUSER", kUser, 1);
    return true;
}

std::string PgServer::conninfo(const std::string& database) const {
    return "host=" + dir_ + " port=5432 user=" + kUser + " dbname=" + database;
}

std::string PgServer::create_database(const std::string& name) {
    PGconn* c = PQconnectdb(conninfo("postgres").c_str());
    if (PQstatus(c) == CONNECTION_OK) {
        const char* params[] = {name.c_str()};
        PGresult* r = PQexecParams(c, "SELECT 1 FROM pg_database WHERE datname = $1", 1, nullptr,
                                   params, nullptr, nullptr, 0);
        bool exists = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
        PQclear(r);
        if (!exists) {
            // CREATE DATABASE takes no bound parameters, so the name is quoted as an identifier
            // instead.
            char* quoted = PQescapeIdentifier(c, name.c_str(), name.size());
            PQclear(PQexec(c, (std::string("CREATE DATABASE ") + quoted).c_str()));
            PQfreemem(quoted);
        }
    }
    PQfinish(c);
    return conninfo(name);
}

void PgServer::stop() {
    if (watchdog_fd_ >= 0) {
        // Closing must precede waitpid: the watchdog's cat ends only at end of file, so the
        // reverse order would hang.
        close(watchdog_fd_);
        watchdog_fd_ = -1;
    }
    if (watchdog_ > 0) {
        int status;
        waitpid(watchdog_, &status, 0);
        watchdog_ = -1;
    }
    ok_ = false;
}

}  // namespace ifx::testing
