// The frame of the scripted test applications on the high-level object API (vx_hi_test_app,
// vx_ac_test_app): connect the default platform, print "CONNECTED <application object
// name>" (or "ERROR <text>" and end with status 1; a refused connection says the platform's
// error number: "ERROR connect <number>: <text>"), then answer each line of standard
// input with the line `command` returns ("ERROR <text>" on one line for an exception). The loss of
// the connection prints "DISCONNECTED" and ends the process with status 3.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pmi/Config.h"
#include "pmi/PMIException.h"
#include "pmi/Platform.h"
#include "pmi/Scheduler.h"

namespace lineapp {

inline DataUnit du(const std::string& s) {
    return DataUnit(s.c_str()).copy();
}

inline std::string text(const DataUnit& d) {
    const unsigned char* p = d;
    return p ? std::string(reinterpret_cast<const char*>(p), d.size()) : std::string();
}

using Command = std::string (*)(const std::string& line);

inline Command& current_command() {
    static Command c = nullptr;
    return c;
}

inline void on_disconnect(void*, void*) {
    std::printf("DISCONNECTED\n");
    std::fflush(stdout);
    _exit(3);
}

inline void on_stdin(void*, void*) {
    static std::string pending;
    char buf[4096];
    ssize_t n = read(0, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        std::fflush(nullptr);
        _exit(0);
    }
    if (n > 0) pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (line == "quit") {  // every application of this frame ends on it
            std::fflush(nullptr);
            _exit(0);
        }
        std::string out;
        try {
            out = current_command()(line);
        } catch (ExceptionType* e) {
            out = std::string("ERROR ") + (e->reason() ? e->reason() : e->name());
            delete e;
            // An error is one line, however many its reason has.
            for (char& c : out)
                if (c == '\n' || c == '\r') c = ' ';
        }
        std::printf("%s\n", out.c_str());
        std::fflush(stdout);
    }
    post_fd_read_callback(0, Callback(on_stdin, nullptr));
}

// Runs the application; `raw_events`: every event prints through that callback.
inline int run(int argc, char** argv, const char* program, Command command, CallbackFunc raw_events,
               double timeout) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <application type>\n", program);
        return 2;
    }
    current_command() = command;
    // The program's settings: the server's port from the environment.
    if (const char* port = std::getenv("VX_MIS_PORT")) vx_config.store(strdup("VX_MIS_PORT"), strdup(port));
    Platform p(du("VX"), DataUnit());
    const char* step = "connect";
    try {
        p.connect(DataUnit(), du(argv[1]), timeout);
        step = "DISCONNECTED callback";
        p.when(du("DISCONNECTED"), Callback(on_disconnect, nullptr));
        if (raw_events) {
            step = "RAW_EVENT callback";
            p.when(du("RAW_EVENT"), Callback(raw_events, nullptr));
        }
    } catch (ExceptionType* e) {
        std::string where = step;
        if (p.get_error_type() != 0) where += " " + std::to_string(p.get_error_type());
        std::printf("ERROR %s: %s %s\n", where.c_str(), e->name(), e->reason() ? e->reason() : "");
        delete e;
        return 1;
    }
    std::printf("CONNECTED %s\n", text(p.get_prop(du("APPLICATION_OBJNAME"))).c_str());
    fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    post_fd_read_callback(0, Callback(on_stdin, nullptr));
    for (;;) dispatch_recursive(1);
}

}  // namespace lineapp
