// What the scripted applications of the stand-in's tests share: the association to the
// server at 127.0.0.1:<port> through init_ai, and command lines read from standard input
// inside the dispatch loop.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pmi/AiClient.h"
#include "pmi/PAddr.h"
#include "pmi/Scheduler.h"

namespace testclient {

// Associates `sap` as <application> for <real user> with the server on the loopback port;
// prints "ERROR <code> <text>" and returns false when it is refused.
inline bool connect(const char* port_text, const char* application, const char* user, ApplMessageSAP* sap,
                    AiConnection& c) {
    unsigned short port = static_cast<unsigned short>(std::atoi(port_text));
    DataUnit paddr, psel("Kernel"), ssel;
    unsigned long ip = htonl(INADDR_LOOPBACK);
    make_up_paddr(paddr, psel, ssel, &ip, &port);
    AiLoginParams login;
    login.real_user = user;
    login.effective_user = user;
    login.time_limit_ms = 10000;
    if (!init_ai(DataUnit(application), Address(Address::PRIM, 2, paddr), sap, login, c)) {
        std::printf("ERROR %u %s\n", c.error, c.error_text.c_str());
        return false;
    }
    return true;
}

// Runs `command` for each line of standard input from the dispatch loop, for ever; the
// end of the input ends the association and the process.
inline void serve_stdin(void (*command)(const std::string& line)) {
    static void (*run)(const std::string&) = nullptr;
    run = command;
    struct Reader {
        static void on_stdin(void*, void*) {
            static std::string pending;
            char buf[512];
            ssize_t n = read(0, buf, sizeof buf);
            if (n == 0) {
                delete_aa();
                _exit(0);
            }
            if (n > 0) pending.append(buf, static_cast<size_t>(n));
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                run(line);
            }
            post_fd_read_callback(0, Callback(on_stdin, nullptr));
        }
    };
    std::fflush(stdout);
    fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    post_fd_read_callback(0, Callback(Reader::on_stdin, nullptr));
    for (;;) dispatch_recursive(1);
}

// The command "quit": ends the association and the process.
[[noreturn]] inline void quit() {
    delete_aa();
    std::fflush(stdout);
    _exit(0);
}

}  // namespace testclient
