// vx_datad, the data-collector daemon: connects to the management information server as
// "vx_datad", follows the data-collector object of the ZUZ server and its entries, and
// collects the entries' objects on timers into report logs, data logs and graphs.
#include <arpa/inet.h>
#include <netdb.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "DataCollector.h"
#include "datad_debug.h"
#include "datad_files.h"
#include "pmi/Callback.h"
#include "pmi/Config.h"
#include "pmi/HostAddr.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"
#include "pmi/Timer.h"
#include "util/DetachProcess.h"
#include "util/PortSetting.h"
#include "util/ShutdownManager.h"

Platform platform(DataUnit("VX"), DataUnit());
ShutdownManager shutdown_manager(0);

namespace {

void say(int n, const char* def) {
    std::printf("%s\n", dc_message(45, n, def));
    std::fflush(stdout);
}

// A failure that ends the start-up: on the error stream, where whoever started the daemon
// looks for why it ended.
void say_failure(int n, const char* def) {
    std::fprintf(stderr, "%s\n", dc_message(45, n, def));
    std::fflush(stderr);
}

// The usage, and the end with status 1: asked for ("-help"), on standard output; after a
// word it does not take, on the error stream, below a line naming that word.
[[noreturn]] void usage(const char* refused = nullptr) {
    auto line = refused ? say_failure : say;
    if (refused) std::fprintf(stderr, "vx_datad: %s\n", refused);
    line(3, "Usage: vx_datad [-help] [-debug] [-host <server>]");
    line(4, "     -help  :  Print help message");
    line(5, "     -debug :  Turn debug message on");
    line(6, "     -host  :  MIS server");
    std::exit(1);
}

// A start-up that cannot go on: the reason on the error stream, status 1.
[[noreturn]] void refuse_start(const std::string& why) {
    std::fprintf(stderr, "vx_datad: %s\n", why.c_str());
    std::fflush(stderr);
    std::exit(1);
}

// The server's port the connection will use (VX_MIS_PORT of the environment or VX-config,
// 5555 when not set), in `port`: one that is no port can never connect, so it ends the
// start instead of being tried for ever. "" when it is usable or not set.
std::string unusable_port(int& port) {
    const char* v = vx_config.written("VX_MIS_PORT");
    port = 5555;
    std::string why;
    return !v || port_setting("VX_MIS_PORT", v, 1, port, why) ? "" : why;
}

// Seconds one connection attempt may take, its login and the repository's link included:
// far above what a server that answers needs, so that one whose port takes the connection
// but never answers ends the attempt with its cause instead of holding the daemon for the
// platform's hour.
constexpr double kConnectSeconds = 60.0;

// A step of the start that waits for a server's answer (the connection, the collector's
// boot, its entries' derivation): a server that does not answer (stopped, or a port that
// takes the connection and says nothing) would leave the daemon silent for the step's
// whole bound, so once the step has waited 5 s, and every minute after, the daemon says
// what it waits for; the step's own cause follows when it ends.
class StartWait {
  public:
    // `what` completes "waiting for ...".
    explicit StartWait(std::string what) : what_(std::move(what)), since_(std::chrono::steady_clock::now()) {
        post_timer(Timer(kFirstMs, kPeriodMs, &StartWait::still_waiting, this));
    }
    ~StartWait() { purge_timer_data(this); }
    StartWait(const StartWait&) = delete;
    StartWait& operator=(const StartWait&) = delete;

  private:
    static constexpr long kFirstMs = 5000;
    static constexpr long kPeriodMs = 60000;
    static void still_waiting(void* self, void*) {
        auto* w = static_cast<StartWait*>(self);
        const auto waited =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - w->since_).count();
        std::fprintf(stderr, "vx_datad: waiting for %s (%lld s so far)\n", w->what_.c_str(),
                     static_cast<long long>(waited));
        std::fflush(stderr);
    }
    std::string what_;
    std::chrono::steady_clock::time_point since_;
};

// The log the daemon detaches into, opened (its folder made when only that is missing)
// before anything else is done, so that one it cannot write ends the start at once
// rather than leaving a daemon that writes nowhere: its descriptor, or -1 when there is
// no log to open (neither VX_DATAD_LOG_FILE nor VX_RUNTIME).
int open_log() {
    std::string why;
    const int fd = open_detach_log("VX_DATAD_LOG_FILE", "vx_datad.log", why);
    if (!why.empty()) refuse_start(why + "; not started");
    return fd;
}

void vx_disconnect_cb(void*, void*) {
    std::fprintf(stderr, "vx_datad: connection to the server lost\n");
    std::fflush(nullptr);
    std::exit(0);
}

// Seconds between connection attempts: 10, or VX_DATAD_RETRY_SECONDS (1 to 3600; 0 is
// the smallest pause, 1, so that the attempts never follow each other without one).
unsigned retry_seconds() {
    const char* v = std::getenv("VX_DATAD_RETRY_SECONDS");
    if (!v || !*v) return 10;
    char* end = nullptr;
    unsigned long n = std::strtoul(v, &end, 10);
    if (*end || n > 3600) return 10;
    return n == 0 ? 1 : static_cast<unsigned>(n);
}

void pause_seconds(unsigned s) {
    timespec t{static_cast<time_t>(s), 0};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// Until the dispatch loop runs, a termination signal ends the process at once: the
// shutdown manager's handler only wakes that loop, and the first connection (whose
// login waits up to its own time-out for an answer) and the pauses between attempts
// dispatch nothing. The daemon registers no shutdown callback, so nothing is skipped.
void end_while_starting(int) {
    _exit(0);
}

// One attempt, bounded by kConnectSeconds; false with the cause.
bool try_connect(const std::string& host, int port, std::string& why) {
    try {
        const StartWait wait("the management information server on " + host + " port " + std::to_string(port) +
                             " to answer the connection");
        if (platform.connect(DataUnit(const_cast<char*>(host.c_str())), DataUnit("vx_datad"), kConnectSeconds) != 0)
            return true;
        why = platform.get_error_string() ? platform.get_error_string() : "";
    } catch (ExceptionType* e) {
        if (debugging_on) std::printf("vx_datad: %s %s\n", e->name(), e->reason() ? e->reason() : "");
        why = e->reason() ? e->reason() : e->name();
        delete e;
    }
    // One line: the reasons of the layers below come on lines of their own.
    for (char& c : why)
        if (c == '\n' || c == '\r') c = ' ';
    while (!why.empty() && why.back() == ' ') why.pop_back();
    if (why.empty()) why = "no reason given";
    return false;
}

std::string local_host_or(const char* fallback) {
    const char* h = get_local_host();
    return h && *h ? h : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    dc_message(45, 1, "");  // opens the catalogue
    if (platform.get_error_type() != 0) {
        say_failure(2, "Construction platform failed.");
        return 1;
    }
    // Before connecting, so that it cannot take effect: the default discriminator lets the
    // collector's and the entries' events through, this one would stop them.
    try {
        (void)platform.replace_discriminator(DataUnit("or : {} "));
    } catch (ExceptionType* e) {
        delete e;
    }
    if (const char* port = std::getenv("VX_MIS_PORT")) vx_config.store(strdup("VX_MIS_PORT"), strdup(port));
    const char* env_server = std::getenv("VX_SERVER");
    std::string server = env_server ? env_server : local_host_or("localhost");
    const std::string local = local_host_or("localhost");

    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-debug") == 0) {
            debugging_on = 1;
        } else if (std::strcmp(argv[i], "-help") == 0) {
            usage();
        } else if (std::strcmp(argv[i], "-host") == 0) {
            if (i + 1 >= argc) usage("-host wants the server's host after it");
            server = argv[++i];
        } else {
            usage(("unknown option \"" + std::string(argv[i]) + "\"").c_str());
        }
    }
    dc_debug_switch(debugging_on != 0);
    int port = 0;
    if (const std::string bad = unusable_port(port); !bad.empty()) refuse_start(bad);
    const int log_fd = open_log();
    // The folder of the entries' logs: one the daemon cannot write would have it collect
    // for nothing, each entry refused in turn.
    if (std::string why; !dc_prepare_log_folder(why))
        refuse_start("cannot write the data folder " + why + " (VX_DATAD_DATA_DIR); not started");

    ShutdownManager::init_handlers(ShutdownManager::SA_SHUTDOWN, &end_while_starting);
    if (debugging_on) std::printf("\nvx_datad: Connecting to %s\n", server.c_str());
    const unsigned pause = retry_seconds();
    // A failed attempt is said on standard error, each cause once while it lasts.
    std::string why, said;
    while (!try_connect(server, port, why)) {
        platform.reset_error();
        if (why != said) {
            std::fprintf(stderr, "vx_datad: no connection to %s: %s; trying again every %u s\n", server.c_str(),
                         why.c_str(), pause);
            std::fflush(stderr);
            said = why;
        }
        if (debugging_on) std::printf("vx_datad: no connection to %s; trying again in %u s\n", server.c_str(), pause);
        pause_seconds(pause);
    }
    if (!said.empty()) {
        std::fprintf(stderr, "vx_datad: connected to %s\n", server.c_str());
        std::fflush(stderr);
    }
    if (debugging_on) std::printf("vx_datad: Success.\n");
    dc_platform = &platform;

    {
        struct hostent he, *res = nullptr;
        char buf[2048];
        int err = 0;
        if (gethostbyname_r(local.c_str(), &he, buf, sizeof buf, &res, &err) == 0 && res &&
            res->h_addrtype == AF_INET && res->h_addr_list[0] &&
            inet_ntop(AF_INET, res->h_addr_list[0], vx_server_ip_addr, sizeof vx_server_ip_addr)) {
        } else {
            say(7, "Host information not found ");
            std::snprintf(vx_server_ip_addr, sizeof vx_server_ip_addr, "0.0.0.0");
        }
    }
    try {
        platform.when(DataUnit("DISCONNECTED"), Callback(vx_disconnect_cb, nullptr));
    } catch (ExceptionType* e) {
        delete e;
    }

    // A boot that succeeds tells whether the object exists (a server without it answers
    // no such object); one that fails (the object server did not answer, or refused)
    // tells nothing about it, and says its own reason.
    Image collector;
    bool booted = false;
    std::string boot_failure;
    try {
        const StartWait wait(std::string("the object server's answer to the boot of ") + kDataCollectorName + " on " +
                             server);
        collector = Image(DataUnit(kDataCollectorName), DataUnit(), Platform::default_platform());
        booted = collector.boot(kDefaultTimeout) != 0;
        if (!booted && collector.get_error_string()) boot_failure = collector.get_error_string();
    } catch (ExceptionType* e) {
        boot_failure = std::string(e->name()) + ": " + (e->reason() ? e->reason() : "");
        delete e;
    }
    if (!booted) {
        for (char& c : boot_failure)
            if (c == '\n' || c == '\r') c = ' ';
        while (!boot_failure.empty() && boot_failure.back() == ' ') boot_failure.pop_back();
        say_failure(8, "DataCollector object boot failed.");
        std::fprintf(stderr, "vx_datad: %s on %s: %s\n", kDataCollectorName, server.c_str(),
                     boot_failure.empty() ? "no reason given" : boot_failure.c_str());
        return 2;
    }
    try {
        collector.set_prop(DataUnit("TRACKMODE"), DataUnit("TRACK"));
        collector.when(DataUnit("OBJECT_CREATED"), Callback(dc_datacollector_created, nullptr));
        collector.when(DataUnit("OBJECT_DESTROYED"), Callback(dc_datacollector_deleted, nullptr));
        collector.when(DataUnit("ATTR_CHANGED"), Callback(dc_datacollector_changed, nullptr));
    } catch (ExceptionType* e) {
        delete e;
    }
    bool exists = false;
    try {
        exists = collector.exists() != 0;
    } catch (ExceptionType* e) {
        delete e;
    }
    if (!exists) {
        say_failure(9, "DataCollector object doesn't exist.");
        return 2;
    }
    {
        const StartWait wait(std::string("the object server's answer to the reading of the entries of ") +
                             kDataCollectorName + " on " + server);
        datacollector = new (std::nothrow) DataCollector(platform, collector, debugging_on);
    }
    if (!datacollector) {
        say_failure(10, "No enough memory available.");
        return 2;
    }
    // Detached into the log opened at the start (detach_process opens none without a name).
    detach_process_into(log_fd);
    // From here on the dispatch loop runs, and ends the process for the shutdown manager.
    ShutdownManager::init_handlers(ShutdownManager::SA_SHUTDOWN, &ShutdownManager::stop_now);
    for (;;) dispatch_recursive(1);
}
