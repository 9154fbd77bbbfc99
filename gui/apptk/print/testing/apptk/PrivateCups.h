// Test support of the print path: a private cupsd of the test's own in a temporary folder
// (its own cupsd.conf and cups-files.conf, a Unix socket, a backend of its own that
// appends each job to a file there), with queues added by lpadmin. CUPS_SERVER points lp
// and lpstat at it while it lives; no system queue is touched.
//
//   PrivateCups cups;
//   if (!cups.ok()) GTEST_SKIP() << cups.why();
//   cups.add_queue("vxtest", /*make_default=*/true);
//   ...print...
//   std::string got = cups.wait_for_output("vxtest", std::chrono::seconds(20));
//
// Waits are on inotify events with a deadline, never sleeps.
#pragma once

#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "apptk/FakeSpooler.h"
#include "apptk/WaitForFile.h"

namespace apptk_testing {

class PrivateCups {
  public:
    PrivateCups() : server_("CUPS_SERVER") {
        if (access("/usr/sbin/cupsd", X_OK) != 0 || access("/usr/sbin/lpadmin", X_OK) != 0) {
            why_ = "no cupsd";
            return;
        }
        char tmpl[] = "/tmp/vx_cups_XXXXXX";
        dir_ = mkdtemp(tmpl);
        namespace fs = std::filesystem;
        for (const char* d : {"spool", "tmp", "cache", "state", "out", "bin/backend"}) fs::create_directories(dir_ / d);
        // The spooler's user writes the jobs.
        chmod((dir_ / "out").c_str(), 0777);
        chmod(dir_.c_str(), 0755);
        for (const char* d : {"filter", "daemon", "cgi-bin", "monitor", "notifier", "driver"})
            fs::create_symlink(fs::path("/usr/lib/cups") / d, dir_ / "bin" / d);
        write(dir_ / "bin/backend/vxfile",
              "#!/bin/sh\n"
              "# Appends the job to the file its device URI names (vxfile:/path).\n"
              "[ $# -eq 0 ] && exit 0\n"
              "out=\"${DEVICE_URI#vxfile:}\"\n"
              "if [ -n \"$6\" ]; then cat \"$6\" > \"$out.part\"; else cat > \"$out.part\"; fi\n"
              "mv \"$out.part\" \"$out\"\n");
        chmod((dir_ / "bin/backend/vxfile").c_str(), 0755);
        socket_ = (dir_ / "cups.sock").string();
        write(dir_ / "cupsd.conf", "Listen " + socket_ +
                                       "\nLogLevel warn\nBrowsing No\nWebInterface No\nDefaultPolicy default\n"
                                       "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                       "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
        write(dir_ / "cups-files.conf",
              "FileDevice Yes\nServerRoot " + dir_.string() + "\nServerBin " + (dir_ / "bin").string() +
                  "\nRequestRoot " + (dir_ / "spool").string() + "\nTempDir " + (dir_ / "tmp").string() +
                  "\nCacheDir " + (dir_ / "cache").string() + "\nStateDir " + (dir_ / "state").string() +
                  "\nErrorLog " + (dir_ / "error_log").string() + "\nAccessLog " + (dir_ / "access_log").string() +
                  "\nPageLog " + (dir_ / "page_log").string() + "\n");
        pid_ = fork();
        if (pid_ == 0) {
            execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", (dir_ / "cupsd.conf").c_str(), "-s",
                  (dir_ / "cups-files.conf").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ < 0 || !wait_for_file(dir_, "cups.sock", std::chrono::seconds(20))) {
            why_ = "cupsd did not start";
            return;
        }
        server_.set(socket_);
    }
    ~PrivateCups() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    const std::filesystem::path& dir() const { return dir_; }

    // A raw queue whose jobs land in out/<name>.
    bool add_queue(const std::string& name, bool make_default) {
        std::string uri = "vxfile:" + (dir_ / "out" / name).string();
        if (run({"lpadmin", "-p", name, "-E", "-v", uri}) != 0) return false;
        return !make_default || run({"lpadmin", "-d", name}) == 0;
    }

    // What the queue's last job wrote, once it is there; empty when nothing came in time.
    std::string wait_for_output(const std::string& queue, std::chrono::milliseconds limit) {
        auto path = dir_ / "out" / queue;
        if (!std::filesystem::exists(path) && !wait_for_file(dir_ / "out", queue, limit)) return "";
        std::ifstream f(path, std::ios::binary);
        std::ostringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Forgets a queue's output, so that the next job's can be waited for.
    void clear_output(const std::string& queue) {
        std::error_code ec;
        std::filesystem::remove(dir_ / "out" / queue, ec);
    }

  private:
    static void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }
    static int run(const std::vector<std::string>& argv) {
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        int st = 0;
        if (pid < 0 || waitpid(pid, &st, 0) < 0) return -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    std::filesystem::path dir_;
    std::string socket_, why_;
    pid_t pid_ = -1;
    ScopedEnv server_;
};

}  // namespace apptk_testing
