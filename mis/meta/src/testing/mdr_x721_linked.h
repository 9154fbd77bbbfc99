// The platform an object server links through, all real processes on loopback: vx_mdr
// loaded with X.721 and X.723 (mdr_x721_server.h), a vx_login of its own and the
// management information server stand-in that gives vx_mdr's address. The login settings
// of this process (VX_LOGIN_SERVER_PORT, VX_ACCESS_*) are set so that init_ai here, and in
// the children started after it, logs in as the fixture user "root" (a super user of this
// host, so privileged: it may load documents through the stand-in) with the cookie a saved
// login gives. Everything ends and its folders go at the end.
#pragma once

#include <crypt.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>

#include <string>
#include <vector>

#include "login_test_support.h"
#include "mdr_x721_server.h"
#include "stack_test_support.h"
#include "pmi/HostAddr.h"

namespace mdrx721 {

// The stand-in as a child process; its port once it is ready.
class Standin {
  public:
    bool start(const std::string& bin, const std::vector<std::string>& env, const std::string& err_path) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (e >= 0) dup2(e, 2);
            for (auto& kv : env) putenv(strdup(kv.c_str()));
            std::string exe = bin + "/vx_mis_standin";
            execl(exe.c_str(), "vx_mis_standin", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
        // "vx_mis port <n>" comes before "vx_mis ready".
        std::string line;
        while (stacktest::read_line(out_, text_, line, std::chrono::seconds(30))) {
            if (line.rfind("vx_mis port ", 0) == 0)
                port_ = static_cast<unsigned short>(std::atoi(line.c_str() + 12));
            if (line.rfind("vx_mis debug port ", 0) == 0)
                debug_port_ = static_cast<unsigned short>(std::atoi(line.c_str() + 18));
            if (line.find("vx_mis ready") != std::string::npos) return port_ != 0;
        }
        return false;
    }
    ~Standin() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    unsigned short port() const { return port_; }
    // The debug port (0 when the stand-in opened none).
    unsigned short debug_port() const { return debug_port_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    unsigned short port_ = 0;
    unsigned short debug_port_ = 0;
    std::string text_;
};

inline std::string des(const std::string& password) {
    crypt_data d{};
    const char* h = crypt_r(password.c_str(), "ab", &d);
    return h ? h : "";
}

// bin: the folder of the programs; asn1, standards: as X721Server takes them.
struct LinkedServers {
    X721Server mdr;
    logintest::TempDir dir;
    logintest::Daemon login;
    Standin mis;
    bool ok = false;
    std::string why;

    LinkedServers(const std::string& bin, const std::string& asn1, const std::string& standards)
        : mdr(bin, asn1, standards, false) {
        if (!mdr.ok) {
            why = mdr.why;
            return;
        }
        std::string passwd = dir.file("passwd", "root:" + des("wonder1") + "\n");
        if (!login.start({"VX_LOGIN_PASSWORD_FILE=" + passwd}, dir.path + "/login.err")) {
            why = "vx_login did not start";
            return;
        }
        if (!mis.start(bin,
                       {"VX_MIS_PORT=0", "VX_MIS_DEBUG_PORT=0", "VX_MIS_LABELS=compiled", "system=hostA", "VX_MDR_HOST=127.0.0.1",
                        "VX_MDR_PORT=" + std::to_string(mdr.port), "VX_RUNTIME=" + dir.path,
                        "VX_MIS_DATA_FILE=" + dir.path + "/objects.ber",
                        "VX_LOGIN_SERVER_PORT=" + std::to_string(login.port()),
                        "VX_ASN1_MODULE_DIR=" + standards},
                       dir.path + "/standin.err")) {
            why = "vx_mis_standin did not start";
            return;
        }
        // The login as the object server, with root's cookie as a saved login gives it.
        char host[256] = "";
        struct passwd pw, *found = nullptr;
        char buf[4096];
        if (!get_local_host(host) || getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) != 0 || !found) {
            why = "no local host or user name";
            return;
        }
        setenv("VX_LOGIN_SERVER_PORT", std::to_string(login.port()).c_str(), 1);
        setenv("VX_ACCESS_USER", found->pw_name, 1);
        setenv("VX_ACCESS_HOST", host, 1);
        setenv("VX_ACCESS_EUSER", "root", 1);
        setenv("VX_ACCESS_COOKIE", des("wonder1").c_str(), 1);
        ok = true;
    }
    ~LinkedServers() {
        for (const char* v : {"VX_LOGIN_SERVER_PORT", "VX_ACCESS_USER", "VX_ACCESS_HOST", "VX_ACCESS_EUSER",
                              "VX_ACCESS_COOKIE"})
            unsetenv(v);
    }
    // The stand-in's address as -mis takes it.
    std::string mis_address() const { return "127.0.0.1:" + std::to_string(mis.port()); }
};

}  // namespace mdrx721
