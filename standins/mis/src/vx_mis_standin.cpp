// vx_mis_standin: the management information server stand-in.
//
//   vx_mis_standin [-D pattern]
//   vx_mis_standin --renew-secret
//
// Settings come from the environment and $VX_RUNTIME/conf/VX-config (mis_settings.h). It
// first takes the identifiers of its access-control tree from the repository server
// (VX_MDR_HOST, VX_MDR_PORT; mis_labels.h), waiting until it has them unless
// VX_MIS_LABELS is "compiled". It then listens for application associations on
// VX_MIS_PORT (0: a free port), serves its own objects, relays the rest to the object servers and distributes event reports. Once it
// serves it prints "vx_mis port <n>" (and "vx_mis debug port <n>" when it has one), then
// "vx_mis ready", and removes /tmp/misNotReady. A start that cannot go on ends with status
// 1 and its cause on standard error: a port it cannot open with the system's reason and,
// when another socket holds it, the holder's user; a port setting that is no port, quoted
// whole; the data file's folder when it is missing and cannot be made (only a missing last
// level is) or when it cannot make files there. An option it does not know ends it with
// status 2, named, above the usage. SIGTERM aborts every association and
// ends it with status 0. -D switches on the debug categories whose names match the
// pattern ("*": all).
//
// --renew-secret replaces the relay secret $VX_RUNTIME/data/vx_mis_relay.secret by a new
// one, in place (RelaySecret::renew), and ends: 0 once the file holds the new secret
// durably, 1 with the reason otherwise. Nothing is stopped: the running stand-in and
// vx_zuz read the file again for each association the stand-in opens to vx_zuz, so the
// next one proves itself with the new secret; the associations open now stay as they
// were proven. Only the file's owner may renew it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ace/RelaySecret.h"
#include "mis/ModuleLoader.h"
#include "mis_debug.h"
#include "mis_labels.h"
#include "mis_server.h"
#include "pmi/Config.h"
#include "pmi/Debug.h"
#include "pmi/DebugPort.h"
#include "pmi/DebugService.h"
#include "pmi/LoginChecks.h"
#include "pmi/LoginClient.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"
#include "util/PortSetting.h"

namespace {

int term_pipe[2] = {-1, -1};

void on_term(int) {
    char c = 1;
    ssize_t n = write(term_pipe[1], &c, 1);
    (void)n;
}

void terminate_cb(void*, void*) {
    if (mis::Server* s = mis::Server::instance) {
        s->abort_all();
        // Let the aborts reach the applications before the process goes.
        for (int i = 0; i < 20; ++i) dispatch_recursive(0);
    }
    std::fflush(nullptr);
    _exit(0);
}

[[noreturn]] void stop(const std::string& why) {
    std::fprintf(stderr, "vx_mis_standin: %s\n", why.c_str());
    std::exit(1);
}

// --renew-secret: the process's exit status.
int renew_secret() {
    const std::string path = RelaySecret::default_path();
    uint64_t generation = 0;
    std::string why;
    if (!RelaySecret::renew(path, generation, why)) {
        std::fprintf(stderr, "vx_mis_standin: the relay secret was not renewed: %s\n", why.c_str());
        return 1;
    }
    std::printf("vx_mis_standin: relay secret %s renewed (generation %llu): the next association to vx_zuz "
                "proves itself with it; those open now stay as they were proven\n",
                path.c_str(), static_cast<unsigned long long>(generation));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 2 && std::strcmp(argv[1], "--renew-secret") == 0) return renew_secret();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-D") == 0 && i + 1 < argc) {
            Debug::able(argv[++i], 1, Debug::ableizer, nullptr);
        } else {
            if (std::strcmp(argv[i], "-D") == 0)
                std::fprintf(stderr, "vx_mis_standin: -D wants a pattern after it\n");
            else
                std::fprintf(stderr, "vx_mis_standin: unknown option %s\n", quoted_setting(argv[i]).c_str());
            std::fprintf(stderr, "usage: vx_mis_standin [-D pattern]\n       vx_mis_standin --renew-secret\n");
            return 2;
        }
    }
    mis::Settings settings;
    std::string why;
    if (!mis::load_settings(settings, why)) stop(why);

    if (!settings.ac_initial_switch)
        std::fprintf(stderr,
                     "vx_mis: WARNING: VX_MIS_AC_INITIAL_SWITCH off: a rules object made now has "
                     "access control switched off\n");
    LoginClient::set_protocol(Installation::theInstallationObject.getenv("VX_LOGIN_CLIENT_PROTOCOL"));

    // The types of the event fields discriminators ask about (CMIP-1, X.721).
    const char* modules = Installation::theInstallationObject.getenv("VX_ASN1_MODULE_DIR");
    if (modules && *modules) {
        PMIException frame;
        if (!asn1_load_module_dir(modules)) {
            const ExceptionType* e = frame.get();
            stop(std::string("ASN.1 modules: ") + (e && e->reason() ? e->reason() : modules));
        }
    } else {
        std::printf("vx_mis: VX_ASN1_MODULE_DIR unset: discriminator items on event fields are "
                    "not decided\n");
    }

    // The identifiers that no standard fixes come from the repository's documents; until
    // they do, nothing is served.
    if (settings.labels_from_mdr) {
        mis::resolve_access_labels_or_wait(settings);
    } else {
        std::fprintf(stderr,
                     "vx_mis: WARNING: VX_MIS_LABELS compiled: the access-control tree uses the "
                     "identifiers compiled in, not the repository's\n");
    }

    auto* server = new mis::Server(settings);
    if (!server->start(why)) stop(why);

    if (pipe2(term_pipe, O_CLOEXEC | O_NONBLOCK) != 0) stop("no pipe for signals");
    post_fd_read_callback(term_pipe[0], Callback(terminate_cb, nullptr));
    struct sigaction sa{};
    sa.sa_handler = on_term;
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::printf("vx_mis port %u\n", static_cast<unsigned>(server->port()));
    if (settings.debug_port >= 0) {
        if (!mis::open_debug_port(settings.debug_port, why)) stop(why);
        std::printf("vx_mis debug port %u\n", static_cast<unsigned>(StdDbgPort->port));
    }
    std::printf("vx_mis ready\n");
    std::fflush(stdout);
    unlink("/tmp/misNotReady");
    for (;;) dispatch_recursive(1);
}
