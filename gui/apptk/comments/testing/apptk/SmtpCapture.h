// Test support of the comments mail: Python's aiosmtpd as a capturing SMTP server on a
// loopback port of its choosing (testing/smtp_capture.py), messages kept as files in a
// temporary folder; and a mailrc sending through it, for s-nail as mailx.
//
//   SmtpCapture smtp;
//   if (!smtp.ok()) GTEST_SKIP() << smtp.why();
//   setenv("MAILRC", smtp.mailrc().c_str(), 1);
//   ... send ...
//   auto msgs = smtp.wait_for_messages(1, std::chrono::seconds(20));
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apptk/WaitForFile.h"

#ifndef VX_SMTP_CAPTURE_SCRIPT
#error "VX_SMTP_CAPTURE_SCRIPT names testing/smtp_capture.py"
#endif

namespace apptk_testing {

class SmtpCapture {
  public:
    SmtpCapture() {
        if (access("/usr/bin/python3", X_OK) != 0) {
            why_ = "no python3";
            return;
        }
        char tmpl[] = "/tmp/vx_smtp_XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::filesystem::create_directories(dir_ / "mail");
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
            why_ = "pipe";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execl("/usr/bin/python3", "python3", VX_SMTP_CAPTURE_SCRIPT, (dir_ / "mail").c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        stdin_ = in[1];
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[32];
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        close(out[0]);
        port_ = std::atoi(got.c_str());
        if (port_ <= 0) {
            why_ = "the capturing SMTP server did not start (python3-aiosmtpd?)";
            return;
        }
        std::ofstream(dir_ / "mailrc") << "set v15-compat\nset smtp-auth=none\nset mta=smtp://127.0.0.1:" << port_
                                       << "\nset from=tester@localhost\nset sendwait\nset hostname=localhost\n"
                                          "set expandaddr=nametoaddr\nunset save\n";
        // s-nail as mailx, as Debian installs it under its own name.
        std::filesystem::create_directories(dir_ / "bin");
        std::filesystem::create_symlink("/usr/bin/s-nail", dir_ / "bin" / "mailx");
    }
    ~SmtpCapture() {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    SmtpCapture(const SmtpCapture&) = delete;
    SmtpCapture& operator=(const SmtpCapture&) = delete;

    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    int port() const { return port_; }
    std::string mailrc() const { return (dir_ / "mailrc").string(); }
    // Local user names (the Cc of LOGNAME) become <name>@localhost; failed messages are
    // not kept in dead.letter.
    // A folder holding "mailx" (s-nail), to put first on PATH.
    std::string bin_dir() const { return (dir_ / "bin").string(); }

    // The messages received so far, in order.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (int i = 1;; ++i) {
            auto p = dir_ / "mail" / ("msg-" + std::to_string(i) + ".eml");
            if (!std::filesystem::exists(p)) break;
            std::ifstream f(p, std::ios::binary);
            std::ostringstream ss;
            ss << f.rdbuf();
            out.push_back(ss.str());
        }
        return out;
    }
    // Waits until the n-th message is there; all received then.
    std::vector<std::string> wait_for_messages(int n, std::chrono::milliseconds limit) const {
        wait_for_file(dir_ / "mail", "msg-" + std::to_string(n) + ".eml", limit);
        return messages();
    }

  private:
    std::filesystem::path dir_;
    std::string why_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

}  // namespace apptk_testing
