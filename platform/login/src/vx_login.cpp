// vx_login: answers the login questions of the installation's processes.
//
//   vx_login [-d] [-D pattern]
//
// Listens on VX_LOGIN_SERVER_PORT (5561 when unset; "0" an ephemeral port) for UDP and
// TCP and prints "vx_login: listening on port N" once both sockets are bound; -d then
// detaches from the terminal. Start-up reads the access-control file named by
// VX_ACCESS_STANDIN_FILE and checks the password file VX_LOGIN_PASSWORD_FILE; either
// being unusable, or a port setting that is no port number, ends it with status 1.
// -D switches on the debug categories whose names match the pattern ("*": all).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pmi/Config.h"
#include "pmi/Debug.h"
#include "pmi/LoginChecks.h"
#include "pmi/LoginServer.h"
#include "pmi/Scheduler.h"
#include "pmi/Socket.h"

namespace {

[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "vx_login: %s\n", message.c_str());
    std::exit(1);
}

const char* setting(const char* name) {
    return Installation::theInstallationObject.getenv(name);
}

}  // namespace

int main(int argc, char** argv) {
    bool detach = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-d") == 0) {
            detach = true;
        } else if (std::strcmp(argv[i], "-D") == 0 && i + 1 < argc) {
            Debug::able(argv[++i], 1, Debug::ableizer, nullptr);
        } else {
            std::fprintf(stderr, "usage: vx_login [-d] [-D pattern]\n");
            return 1;
        }
    }
    int port = LoginServer::get_login_server_port_from_env();
    if (port < 0)
        stop(std::string("VX_LOGIN_SERVER_PORT is not a port number: ") +
             setting("VX_LOGIN_SERVER_PORT"));

    static LoginAccessFile access;
    const char* access_path = setting("VX_ACCESS_STANDIN_FILE");
    if (access_path && *access_path) {
        std::string why;
        if (!access.load(access_path, why)) stop(why);
    }
    set_login_access_control(&access);
    std::printf("vx_login: %s\n", access.describe().c_str());

    const char* pw_path = setting("VX_LOGIN_PASSWORD_FILE");
    if (pw_path && *pw_path) {
        std::string why;
        if (!login_password_file_usable(pw_path, why)) stop("password file refused: " + why);
        std::printf("vx_login: password file %s before the system's\n", pw_path);
    }
    std::printf(
        "vx_login: no connection to the management information server: access-control "
        "events and the application object are not used\n");

    LoginServer* server = LoginServer::prepare(static_cast<unsigned short>(port));
    std::printf("vx_login: listening on port %u\n", server->get_port());
    std::fflush(stdout);
    if (detach) SocketServer::init_server(server->udp_sd(), server->tcp_sd());
    server->start();
    for (;;) dispatch_recursive(1);
}
