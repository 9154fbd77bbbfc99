// Start-up of the metadata repository server.
#include "MdrStartup.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "HookKern.h"
#include "MdrMpa.h"
#include "mis/MdrError.h"
#include "pmi/Config.h"
#include "pmi/DebugI18n.h"
#include "pmi/DebugService.h"
#include "pmi/Scheduler.h"
#include "pmi/SocketOwner.h"
#include "util/FileFolder.h"
#include "util/LockFile.h"
#include "util/PortSetting.h"

namespace {

const char* env_or(const char* name, const char* dflt) {
    const char* v = std::getenv(name);
    return v && *v ? v : dflt;
}

// A numbered message of the start-up on mdr_error.
void message(int number, const char* def) {
    mdr_error.print("%s", DebugI18n::lookup(number, def));
    std::fflush(stderr);
}

// A numbered message on a key of the settings file, then a line that names the file
// read; the process ends with status 255.
[[noreturn]] void refuse_in(const char* path, int number, const char* def) {
    message(number, def);
    mdr_error.print("vx_mdr: in the settings file %s\n", path);
    std::fflush(stderr);
    std::exit(-1);
}

// A port key whose value is no port: the key's numbered message, a line quoting the value
// whole, then the line naming the file; the process ends with status 255.
[[noreturn]] void refuse_port_in(const char* path, const char* def, const std::string& why) {
    mdr_error.print("vx_mdr: %s\n", why.c_str());
    refuse_in(path, 3, def);
}

void freeStoreException() {
    message(140, "vx_mdr: free store exhausted, exit\n");
    std::exit(-1);
}

constexpr const char kBadDebugPort[] = "Invalid port number specified in VX_MDR_MPA_DBG_PORT\n";

// The error stream the server was started with, kept while its start-up runs with its
// output in the log file: a start-up that ends the process leaves what it wrote to the
// log since then there too, where whoever started the server looks for why it ended.
struct StartupStream {
    int fd = -1;
    std::string log;
    off_t from = 0;
};
StartupStream startup_stream;

void copy_startup_failure() {
    StartupStream& s = startup_stream;
    if (s.fd < 0) return;
    std::fflush(nullptr);
    const int in = ::open(s.log.c_str(), O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
        // At most the last 64 KiB of it: the end says why.
        const off_t end = ::lseek(in, 0, SEEK_END);
        const off_t at = end - s.from > 65536 ? end - 65536 : s.from;
        char buf[4096];
        ssize_t n = 0;
        if (end > at && ::lseek(in, at, SEEK_SET) == at) {
            while ((n = ::read(in, buf, sizeof buf)) > 0)
                if (::write(s.fd, buf, static_cast<size_t>(n)) != n) break;
        }
        ::close(in);
    }
    ::close(s.fd);
    s.fd = -1;
}

}  // namespace

const char* mdr_config_path() {
    return env_or("VX_MDR_CONFIG_FILE", "/etc/opt/CRVNconn/vx/conf/mdr_mpa_config");
}

const char* mdr_not_ready_path() {
    return env_or("VX_MDR_NOT_READY_FILE", "/tmp/mdrNotReady");
}

void mdr_server_main(LockFile& marker, int argc, char** argv) {
    DebugI18n::set_catalog("vx_mdr.msg", 0);
    DebugI18n::set_catalog_set(42);
    std::set_new_handler(freeStoreException);
    // Its settings come from the file alone: a word on the command line is a mistake (an
    // option meant for another server, or a port given where none is read), never
    // something to pass over.
    if (argc > 1) {
        std::fprintf(stderr, "vx_mdr: unknown option %s\nUsage: vx_mdr (its settings are in the file "
                     "VX_MDR_CONFIG_FILE names)\n", quoted_setting(argv[1]).c_str());
        std::fflush(stderr);
        std::exit(1);
    }

    // A settings file that cannot be read defines nothing, so the first required key is
    // missing; the line after the message names the file and why it could not be read.
    const char* path = mdr_config_path();
    if (::access(path, R_OK) != 0) {
        const int err = errno;
        message(3, kBadDebugPort);
        mdr_error.print("vx_mdr: cannot read the settings file %s: %s (VX_MDR_CONFIG_FILE names another)\n",
                        path, std::strerror(err));
        std::fflush(stderr);
        std::exit(-1);
    }
    vx_config.load(path);

    // The debug port: -1 for none, else a port; 0 names none and is refused as the value
    // of a port key that is no port.
    const char* dbg = vx_config.fetch("VX_MDR_MPA_DBG_PORT", nullptr);
    if (!dbg) refuse_in(path, 3, kBadDebugPort);
    int debug_port = 0;
    std::string bad_port;
    if (!port_setting("VX_MDR_MPA_DBG_PORT", dbg, -1, debug_port, bad_port))
        refuse_port_in(path, kBadDebugPort, bad_port);
    if (debug_port == 0)
        refuse_port_in(path, kBadDebugPort,
                       "VX_MDR_MPA_DBG_PORT is 0, which is no port (-1: no debug port): " + quoted_setting(dbg));
    mdr_debug.print("debug_port=%d\n", debug_port);
    if (debug_port > 0) {
        bool ok = false;
        try {
            ok = DbgProto_init(nullptr) != 0;
        } catch (ExceptionType* e) {
            delete e;
        }
        if (!ok) {
            mdr_error.print("Failed to initialize the VX debug protocol service\n");
            std::exit(1);
        }
        ok = false;
        try {
            ok = DbgPort_init(&debug_port) != 0;
        } catch (ExceptionType* e) {
            delete e;
        }
        if (!ok) {
            mdr_error.print("Failed to initialize the VX debug port service\n");
            // Whose socket stands on it, where the kernel says.
            const std::string held = port_holders_text(IPPROTO_TCP, static_cast<unsigned short>(debug_port));
            if (!held.empty()) mdr_error.print("vx_mdr: debug port %d: %s\n", debug_port, held.c_str());
            std::exit(1);
        }
        HookKern_init(nullptr);
    }

    const char* host = vx_config.fetch("VX_MIS_DEFAULT_HOST", nullptr);
    if (!host) refuse_in(path, 1, "Configuration file does not specify VX_MIS_DEFAULT_HOST \n");
    mdr_debug.print("host=\"%s\"\n", host);

    const char* port_text = vx_config.fetch("VX_MDR_MPA_DEFAULT_PORT", nullptr);
    if (!port_text) refuse_in(path, 2, "Configuration file does not specify VX_MDR_MPA_DEFAULT_PORT\n ");
    // The port as written: a value past 65535 or with more than digits is refused, never
    // cut down to another port the server would then serve on unannounced.
    int cmis_port = 0;
    if (!port_setting("VX_MDR_MPA_DEFAULT_PORT", port_text, 1, cmis_port, bad_port))
        refuse_port_in(path, "Invalid port number specified in VX_MDR_MPA_DEFAULT_PORT\n", bad_port);
    const unsigned short port = static_cast<unsigned short>(cmis_port);
    mdr_debug.print("port=%d\n", port);

    // The log named in the settings file must be had: its folder is made when only that is
    // missing, and a log that still cannot be opened ends the start rather than leaving a
    // server whose output goes nowhere it was told to. The installation's default, when the
    // file names none, may be missing: the output then stays where it was, and that is said.
    const char* named_log = vx_config.fetch("VX_MDR_MPA_LOG_FILE", nullptr);
    const char* log = named_log ? named_log : "/var/opt/CRVNconn/vx/debug/vx_mdr.log";
    mdr_debug.print("logfile=\"%s\"\n", log);
    std::string no_folder;
    int fd = make_file_folder(log, 0755, no_folder) ? ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0664) : -1;
    if (fd < 0) {
        const std::string why = no_folder.empty() ? std::string(std::strerror(errno)) : "its folder " + no_folder;
        if (named_log) {
            mdr_error.print("vx_mdr: cannot open the log file %s (VX_MDR_MPA_LOG_FILE): %s; not started\n", log,
                            why.c_str());
            std::fflush(stderr);
            std::exit(1);
        }
        mdr_error.print("vx_mdr: cannot open the log file %s (VX_MDR_MPA_LOG_FILE unset): %s; the output stays "
                        "on the error stream it was started with\n",
                        log, why.c_str());
        std::fflush(stderr);
    }
    if (fd >= 0) {
        std::fflush(stdout);
        std::fflush(stderr);
        startup_stream.fd = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
        startup_stream.log = log;
        startup_stream.from = ::lseek(fd, 0, SEEK_END);
        if (startup_stream.fd >= 0) std::atexit(copy_startup_failure);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
    }

    ::signal(SIGPIPE, SIG_IGN);
    MDRmpa::init_mpa(host, port);
    // Serving: what it writes from now on is the log's alone.
    if (startup_stream.fd >= 0) ::close(startup_stream.fd);
    startup_stream.fd = -1;
    (void)::setsid();
    marker.unlock();
    dispatch_main_loop();
}
