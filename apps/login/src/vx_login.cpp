// vx_login: answers the login questions of the installation's processes.
//
//   vx_login [-d] [-D pattern]
//
// Listens on VX_LOGIN_SERVER_PORT (5561 when unset; "0" an ephemeral port) for UDP and
// TCP and prints "vx_login: listening on port N" once both sockets are bound; -d then
// detaches from the terminal. Start-up checks the password file VX_LOGIN_PASSWORD_FILE;
// it being unusable, a word of the command line it does not take (named), a port setting
// that is no port number, an empty one included (VX_LOGIN_SERVER_PORT, or VX_MIS_PORT when
// it connects to the server, quoted as it reads back, with the range), or a port it cannot
// bind (named with its protocol and holder) ends it with status 1, the reason on the error
// stream.
// -D switches on the debug categories whose names match the pattern ("*": all).
//
// Before it answers anyone, the daemon connects to the management information server
// on this host (VX_MIS_PORT, 5555 when unset) as the application "vx_login", trying
// again every 10 seconds until it is accepted; it then sets its application object's
// discriminator to match no event ("or : {}") and asks for the access-control events
// (vxSpecialEvents {accessControlEvent}). It ends with status -1 when that fails or when
// the association is lost later. From then on its super users, trusted hosts and
// access-control switch are those of the server's access-control tree, followed through
// its events: a change there counts from the next request, without a restart.
//
// VX_LOGIN_STANDALONE=TRUE leaves the server out (tests of the daemon alone): then no one
// but root and the database user is a super user, no host but this one is trusted, and
// access control is on.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pmi/Config.h"
#include "pmi/Debug.h"
#include "pmi/Image.h"
#include "pmi/LoginChecks.h"
#include "pmi/LoginServer.h"
#include "pmi/PMIException.h"
#include "pmi/Platform.h"
#include "pmi/Scheduler.h"
#include "pmi/Socket.h"
#include "pmi/acloginanswers.h"
#include "util/PortSetting.h"

namespace {

[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "vx_login: %s\n", message.c_str());
    std::exit(1);
}

const char* setting(const char* name) {
    return Installation::theInstallationObject.getenv(name);
}

// The server's port the connection will use: one that is no port can never connect, so it
// ends the start instead of being tried every 10 seconds for ever. "" when it is usable or
// not set (5555).
std::string unusable_mis_port() {
    const char* v = setting("VX_MIS_PORT");
    if (!v) return "";
    int port = 0;
    std::string why;
    return port_setting("VX_MIS_PORT", v, 1, port, why) ? "" : why;
}

// ---------------------------------------------------------------------------
// The connection to the management information server

constexpr const char* kSetFailed = "LoginServer: Unable to set vxSpecialEvents discriminator";

// The reason on standard output and on the error stream, then the message there, the
// daemon's last.
[[noreturn]] void set_failed(const char* why) {
    const char* reason = why && *why ? why : "the application object could not be written";
    std::printf("vx_login: %s\n", reason);
    std::fflush(stdout);
    std::fprintf(stderr, "vx_login: %s\n", reason);
    std::fputs(kSetFailed, stderr);
    std::fflush(nullptr);
    // No clean-up at exit: the API's objects would talk to a server that is not there.
    _exit(-1);
}

void platform_disconnect_cb(void*, void*) {
    std::fputs("LoginServer:: Platform disconected\n", stderr);
    std::fflush(nullptr);
    _exit(-1);
}

std::string text_of(const DataUnit& d) {
    const unsigned char* p = d;
    return p ? std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), d.size()))
             : std::string();
}

// Connects (for ever, every 10 seconds), registers the end of the association, then
// sets the discriminator and the special events of the daemon's application object.
// Ends the process with -1 when either cannot be set.
Platform& connect_mis() {
    // The server's port comes from the environment like every other setting here.
    if (const char* port = setting("VX_MIS_PORT")) vx_config.store(strdup("VX_MIS_PORT"), strdup(port));
    // The daemon's connection lives as long as the process (never destroyed). A failed
    // attempt's platform is disconnected and a fresh one tried.
    Platform* p = nullptr;
    for (;;) {
        p = new Platform(DataUnit("VX"), DataUnit(""));
        Platform& platform = *p;
        Platform::set_default_platform(platform);
        std::string why;
        try {
            if (platform.connect(DataUnit("localhost"), DataUnit("vx_login"), kDefaultTimeout)) break;
            const char* t = platform.get_error_string();
            why = t ? t : "";
        } catch (ExceptionType* e) {
            why = std::string(e->name()) + (e->reason() ? std::string(": ") + e->reason() : std::string());
            delete e;
        }
        platform.reset_error();
        try {
            platform.disconnect(0);
        } catch (ExceptionType* e) {
            delete e;
        }
        std::printf("vx_login: no connection to the management information server (%s); trying again in 10 s\n",
                    why.c_str());
        std::fflush(stdout);
        sleep(10);
    }
    Platform& platform = *p;
    platform.when(DataUnit("DISCONNECTED"), Callback(platform_disconnect_cb, nullptr));
    DataUnit objname = platform.get_prop(DataUnit("APPLICATION_OBJNAME")).copy();
    std::printf("vx_login: connected to the management information server as %s\n", text_of(objname).c_str());
    std::fflush(stdout);

    // A filter that matches no event, then the access-control events, on the daemon's own
    // application object.
    try {
        if (!platform.replace_discriminator(DataUnit("or : {}"))) set_failed(platform.get_error_string());
        Image app(objname, duEMPTY, Platform::default_platform());
        if (app.get_error_type() != 0) set_failed(app.get_error_string());
        if (!app.set_str(DataUnit("vxSpecialEvents"), DataUnit("{accessControlEvent}"), duREPLACE, 0) ||
            app.get_error_type() != 0)
            set_failed(app.get_error_string());
        if (!app.store(kDefaultTimeout) || app.get_error_type() != 0) set_failed(app.get_error_string());
    } catch (ExceptionType* e) {
        std::string why = e->reason() ? e->reason() : e->name();
        delete e;
        set_failed(why.c_str());
    }
    std::printf("vx_login: access-control events asked for\n");
    std::fflush(stdout);
    return platform;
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
            // The word refused is named, as it reads back; "-D" without its pattern too.
            std::fprintf(stderr, "vx_login: %s %s\nusage: vx_login [-d] [-D pattern]\n",
                         std::strcmp(argv[i], "-D") == 0 ? "option wants a pattern after it:" : "unknown option",
                         quoted_setting(argv[i]).c_str());
            return 1;
        }
    }
    // The daemon's own port: set, it must be one (an empty value too, never taken for the
    // default).
    int port = LoginServer::DEFAULT_VX_LOGIN_SERVER_PORT;
    if (const char* v = setting("VX_LOGIN_SERVER_PORT")) {
        std::string why;
        if (!port_setting("VX_LOGIN_SERVER_PORT", v, 0, port, why)) stop(why);
    }

    const char* pw_path = setting("VX_LOGIN_PASSWORD_FILE");
    if (pw_path && *pw_path) {
        std::string why;
        if (!login_password_file_usable(pw_path, why)) stop("password file refused: " + why);
        std::printf("vx_login: password file %s before the system's\n", pw_path);
    }
    const char* standalone = setting("VX_LOGIN_STANDALONE");
    bool with_mis = !(standalone && std::strcmp(standalone, "TRUE") == 0);

    if (!with_mis)
        std::printf(
            "vx_login: no connection to the management information server: access-control "
            "events and the application object are not used; no super user but root and the "
            "database user, no trusted host but this one, access control on\n");

    LoginServer* server = LoginServer::prepare(static_cast<unsigned short>(port));
    // With the settings file the server has read.
    if (with_mis) {
        std::string why = unusable_mis_port();
        if (!why.empty()) stop(why);
    }
    std::printf("vx_login: listening on port %u\n", server->get_port());
    std::fflush(stdout);
    if (detach) SocketServer::init_server(server->udp_sd(), server->tcp_sd());
    if (with_mis) {
        connect_mis();
        // Super users, trusted hosts and the switch from the server's access-control tree.
        auto* answers = new ACLoginAnswers;
        set_login_access_control(answers);
        std::string trouble = answers->trouble();
        if (trouble.empty())
            std::printf("vx_login: answering from the access-control tree\n");
        else
            std::printf("vx_login: answering from the access-control tree; for now: %s\n", trouble.c_str());
        std::fflush(stdout);
    }
    server->start();
    for (;;) dispatch_recursive(1);
}
