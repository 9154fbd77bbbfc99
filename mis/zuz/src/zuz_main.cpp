// vx_zuz: the ZUZ server. Reads its settings, connects to the management information
// server as the application "vx_zuz", becomes the database user, opens its CMIS port and
// its debug port, runs the start-up levels of its object framework and then serves for
// the rest of its life from the scheduler's dispatch loop.
//
//   vx_zuz [-d]        -d: a session of its own, output appended to the log file
//
// Environment: VX_MIS_HOME (the version file), VX_RUNTIME (conf/VX-config, the
// pageable-classes list conf/vx_pageable_classes unless VX_PAGEABLE_CLASSES names
// another, data/DBM for the stores (made when only that level is missing),
// debug/vx_zuz.log unless VX_ZUZ_LOG_FILE names another), VX_DB_USER_NAME (default
// "informix"), VX_ZUZ_NOT_READY_FILE (the readiness marker, default /tmp/zuzNotReady),
// VX_ZUZ_STACK_TOOL (the stack listing of the exit report, default
// "/usr/bin/eu-stack -p %d"). VX-config: VX_SERVER, VX_MDR_HOST,
// VX_MDR_PORT, VX_ZUZ_DEFAULT_PORT, VX_ZUZ_DEFAULT_DEBUG_PORT (and VX_MIS_PORT, the
// management information server's port); a port key with a value that is no port, an
// empty one included, ends the start.
//
// Exit statuses: 0 when the management information server goes away or after a
// termination signal; 1 for a failed start-up (a failing start-up step included: the
// readiness marker then stays) and after SIGABRT; 255 when memory runs out or an
// exception is caught nowhere. Every exit writes the exit report; the stack listing in it
// is left out where the server ends as asked (a usage request, a termination signal).
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "ace/ACE.h"
#include "ace/RelaySecret.h"
#include "mis/BlobBackingStore.h"
#include "mis/DaziClient.h"
#include "mis/Evr2oc.h"
#include "mis/EdsIntf.h"
#include "mis/Efd.h"
#include "mis/Evr2ocModule.h"
#include "mis/InitConf.h"
#include "mis/MdrAccess.h"
#include "mis/OamAp.h"
#include "mis/OamMoi.h"
#include "mis/PxactDurable.h"
#include "mis/Registry.h"
#include "mis/ServReq.h"
#include "mis/System.h"
#include "mis/VxPerf.h"
#include "mis/TestObject.h"
#include "mis/mis_cat.h"
#include "pmi/AETGlobals.h"
#include "pmi/Asn1Registry.h"
#include "pmi/Address.h"
#include "pmi/Config.h"
#include "pmi/DebugI18n.h"
#include "pmi/DebugPort.h"
#include "pmi/DebugService.h"
#include "pmi/HostAddr.h"
#include "pmi/HugeHeap.h"
#include "pmi/PAddr.h"
#include "pmi/PMIException.h"
#include "pmi/Presentation.h"
#include "pmi/Scheduler.h"
#include "pmi/SocketOwner.h"
#include "pmi/MdrLink.h"
#include "pmi/Platform.h"
#include "pmi/hi_d3.h"
#include "util/DetachProcess.h"
#include "util/FileFolder.h"
#include "util/LockFile.h"
#include "util/ShutdownManager.h"
#include "zuz_objects.h"
#include "zuz_seams.h"
#include "mis/ZuzVxm.h"
#include "zuz_startup.h"

// ---- state of the server's start-up
// The first line of the version file, cut at 127 characters: the kernel's vxVersion,
// held by the kernel's module.
extern char version[128];
namespace {
std::string sys_dir;
std::string runtime_dir;
std::string data_dir;
std::string config_dir;
std::string dbm_dir;
char mdr_host[257] = "";
uint16_t mdr_port = 5599;
Address mdr_addr;
int zuz_debug_port = 5563;
bool make_daemon = false;
std::vector<ZuzPageable> ocp_table;
}  // namespace

Debug zuz_error("zuz_error", 1, stderr);
DTErrorI18n zuz_error_msg("zuz_error_msg", 1, stderr, 0);
DTErrorI18n zuz_stop("zuz_stop", 1, stderr, 0);
DTErrorI18n zuz_start("zuz_start", 1, stderr, 0);

namespace {

ShutdownManager shutdown_manager(ShutdownManager::STOP_WHEN_READY);

const char* marker_path() {
    const char* p = Installation::theInstallationObject.getenv("VX_ZUZ_NOT_READY_FILE");
    return p && *p ? p : "/tmp/zuzNotReady";
}

LockFile& zuz_ready() {
    static LockFile* f = new LockFile(marker_path(), 0);
    return *f;
}

// Set when memory ran out: the exit report then allocates nothing.
volatile sig_atomic_t low_memory = 0;

void msg(DebugI18n& d, int number, ...) __attribute__((unused));
void msg(DebugI18n& d, int number, ...) {
    va_list ap;
    va_start(ap, number);
    d.vprint(number, vx_mis_cat_text(number), ap);
    va_end(ap);
}

[[noreturn]] void help_usage() {
    msg(zuz_error_msg, 1);
    msg(zuz_error_msg, 2);
    msg(zuz_error_msg, 3);
    std::exit(1);
}

void exit_cb() {
    if (!low_memory) {
        std::fflush(stdout);
        std::fflush(stderr);
    }
    zuz_write_exit_report(2);
}

[[noreturn]] void process_uncaught_exception() {
    msg(zuz_error_msg, 669);
    std::exit(-1);
}

[[noreturn]] void freeStoreException() {
    low_memory = 1;
    static const char* text = vx_mis_cat_text(140);
    ssize_t w = ::write(2, text, std::strlen(text));
    (void)w;
    std::exit(-1);
}

// A termination signal: the shutdown waits for the next dispatch pass, which the wake-up
// starts at once even when the signal reached another thread.
void stop_signal(int signo) {
    int saved = errno;
    ShutdownManager::stop_when_ready(signo);
    wake_scheduler_thread();
    errno = saved;
}

// SIGABRT: the report, then the shutdown manager's abort (lock files, status 1).
void abort_signal(int signo) {
    zuz_write_exit_report(2);
    ShutdownManager::abort(signo);
}

void shutdown_hook(void*) {
    if (!ShutdownManager::is_shutdown_pending()) return;
    zuz_exit_without_stack_listing();
    ShutdownManager::shutdown();
}

void handle_detach(void*, void*) {
    zuz_error.print("vx_mis has exited .............\n");
    std::exit(0);
}

void no_op(void*, void* result) {
    // A step that completed later and failed ends the server as a failure at once does.
    auto* r = static_cast<InitConfResult*>(result);
    if (r && !r->ok) std::exit(1);
}

// The marker goes once access control runs (start_access_control): until then every
// request would be refused, and steps of the later levels let requests in while they
// wait for the repository.
char remove_lock_file(void*) {
    zuz_start.print("vx_zuz started \n");
    return 1;
}

InitConf RemoveLockFile(&remove_lock_file, nullptr, "Lock File Removal", 11);

// The performance module's classes are served too: a reference keeps its library (and
// its start-up step) in the program.
bool (*volatile keep_vx_perf)() = &vx_perf_load;
// Likewise the test object class.
char (*volatile keep_test_object)(void*) = &TestInit;

// The event-to-object-class list's module, and the action-manager client that the server
// offers though nothing in it calls the client: references keep their libraries (and the
// list's start-up step) in the program.
bool (*volatile keep_evr2oc)() = &evr2oc_load;
Interface2_AM** volatile keep_dazi = &Open_AM_port::Kernel_int;

std::string error_text(const ExceptionType* e) {
    if (!e) return "no reason given";
    std::string s = e->name();
    if (e->reason()) s += std::string(": ") + e->reason();
    return s;
}

[[noreturn]] void cannot_connect() {
    zuz_error.print("vx_zuz is unable to connect to vx_mis exiting .....\n");
    std::exit(1);
}

void connect_mis(void*, void*) {
    unsigned long ip = 0;
    if (!pmi_get_ip_addr(mdr_host, ip) || ip == 0) cannot_connect();
    DataUnit paddr, psel, ssel;
    unsigned short port = mdr_port;
    if (!make_up_paddr(paddr, psel, ssel, &ip, &port)) cannot_connect();
    mdr_addr = Address(Address::PRIM, 2, paddr);
    // Requests relayed by the management information server come over associations it
    // proves with the installation's secret.
    zuz_trust_relay_secret(data_dir + "/" + RelaySecret::kFileName);
    // The server connects as an application of the platform does, through its Platform:
    // the login, the association (to VX_MIS_PORT of the settings, 5555 by default, checked
    // at the start), the link to the metadata repository server.
    static Platform vx_plat(duVX, DataUnit(""));
    ApplMessageSAP* sap = nullptr;
    for (int attempt = 1;; ++attempt) {
        std::string why;
        bool ok = false;
        try {
            if (!sap) {
                ok = vx_plat.connect(DataUnit(theHostName), DataUnit("vx_zuz"), kDefaultTimeout) != 0;
                if (!ok) why = vx_plat.get_error_string() ? vx_plat.get_error_string() : "refused";
            } else {
                // Connected, but without the repository link: only the link is tried again.
                ok = init_mdr_ai(&vx_plat) > 0;
            }
        } catch (ExceptionType* e) {
            why = error_text(e);
            delete e;
        }
        if (ok) {
            sap = static_cast<ApplMessageSAP*>(vx_plat.get_raw_sap());
            // Without the repository the server cannot compose its classes.
            if (!sap) {
                ok = false;
                why = "no service access point";
            } else if (!get_mdr_sap()) {
                ok = false;
                why = "no link to the metadata repository server (see mdr_error)";
            }
        }
        if (ok) break;
        zuz_info.print("connection attempt %d to vx_mis failed: %s\n", attempt, why.c_str());
        vx_plat.reset_error();
        if (PMIException* top = PMIException::top()) top->set(nullptr);
        dispatch_recursive(0);
        dispatch_recursive(0);
        if (attempt == 5) {
            zuz_error.print("vx_zuz: the last connection attempt: %s\n", why.c_str());
            cannot_connect();
        }
    }
    // Labels, identifiers and modules the server does not hold are asked of the
    // repository over the link the connection made, as an application's are; each
    // look-up is bounded by the repository's request limit.
    hook_appl_set_timeout(static_cast<double>(mdr_request_timeout_ms()) / 1000.0);
    // The end of the association ends the server; requests waiting on it end first.
    (void)vx_plat.when(DataUnit("DISCONNECTED"), Callback(handle_detach, nullptr));
    // Every event report on the association is the server's raw event (the platform's own
    // event handling is for applications).
    std::string why;
    if (!zuz_subscribe_raw_events(sap, why)) {
        zuz_error.print("Failed to register event callback: %s\n", why.c_str());
        std::exit(1);
    }
    set_raw_sap(sap);
    // The forwarding discriminators' entries go to the event distribution server on it.
    EDSInterface::set_sap(sap);
    zuz_info.print("connect to vx_mis succeeded \n");
}

// The access-control engine and its sieve; the first work of the dispatch loop.
void start_access_control(void*, void*) {
    int status = 1;
    try {
        status = zuz_start_access_control_engine();
    } catch (...) {
        msg(zuz_error_msg, 128);
        msg(zuz_error_msg, 129);
    }
    if (status) std::exit(status);
    (void)zuz_ready().unlock();
    if (PMIException* top = PMIException::top()) top->set(nullptr);
}

// An installation value that start-up cannot go without.
std::string required(const char* name) {
    const char* v = Installation::theInstallationObject.getenv(name);
    if (!v || !*v) {
        zuz_error.print("vx_zuz: %s is not set\n", name);
        std::exit(1);
    }
    return v;
}

void read_version() {
    std::string path = sys_dir + "/.version";
    std::ifstream in(path);
    if (!in) {
        version[0] = 0;
        zuz_error.print("Warning: %s is missing.\n", path.c_str());
        return;
    }
    std::string line;
    std::getline(in, line);
    std::strncpy(version, line.c_str(), sizeof version - 1);
    version[sizeof version - 1] = 0;
}

void read_pageable() {
    const char* named = Installation::theInstallationObject.getenv("VX_PAGEABLE_CLASSES");
    std::string path = named && *named ? named : config_dir + "/vx_pageable_classes";
    std::vector<ZuzPageableNote> notes;
    ocp_table = zuz_read_pageable(path.c_str(), notes);
    for (const ZuzPageableNote& n : notes) {
        if (n.kind == ZuzPageableNote::NEGATIVE_COUNT)
            msg(zuz_error_msg, 146, n.count);
        else
            zuz_error_msg.print("Warning: %s line %d: %s; the line is left out\n", path.c_str(), n.line,
                                n.reason.c_str());
    }
    // The classes look their limits up here when they are made.
    static std::vector<PageableClass> records;
    static std::vector<const PageableClass*> table;
    records.resize(ocp_table.size());
    table.clear();
    for (size_t i = 0; i < ocp_table.size(); ++i) {
        records[i].hint = ocp_table[i].count < 0 ? 0xffffffffu : static_cast<uint32_t>(ocp_table[i].count);
        std::strncpy(records[i].oid, ocp_table[i].oid.c_str(), sizeof records[i].oid - 1);
        records[i].oid[sizeof records[i].oid - 1] = 0;
        table.push_back(&records[i]);
    }
    table.push_back(nullptr);
    ManagedObjectClass::set_pageable_classes(table.data());
}

void switch_user(const char* user) {
    gid_t gid = 0;
    uid_t uid = 0;
    switch (zuz_switch_user(user, gid, uid)) {
        case ZuzUserSwitch::SWITCHED:
        case ZuzUserSwitch::ALREADY:
            return;
        case ZuzUserSwitch::NO_USER:
            msg(zuz_error_msg, 143, user);
            help_usage();
        case ZuzUserSwitch::GROUP_FAILED:
            msg(zuz_error_msg, 144, static_cast<int>(gid));
            std::exit(1);
        case ZuzUserSwitch::USER_FAILED:
            msg(zuz_error_msg, 145, user);
            help_usage();
    }
}

// Whose socket stands on the debug port, where the kernel says: a line, or "".
std::string debug_port_holders() {
    const std::string held = port_holders_text(IPPROTO_TCP, static_cast<unsigned short>(zuz_debug_port));
    return held.empty() ? "" : "vx_zuz: debug port " + std::to_string(zuz_debug_port) + ": " + held + "\n";
}

bool open_debug(std::string& why) {
    PMIException frame;
    try {
        if (!DbgProto_init(nullptr)) {
            why = "Failed to initialize the VX debug protocol service\n";
            return false;
        }
        if (!DbgPort_init(&zuz_debug_port) || !StdDbgPort) {
            why = "Failed to initialize the VX debug port service\n" + debug_port_holders();
            return false;
        }
    } catch (ExceptionType* x) {
        why = "Failed to initialize the VX debug port service\n" + debug_port_holders();
        delete x;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    vx_heap_on_huge_pages(argv);
    std::set_terminate(process_uncaught_exception);
    if (std::atexit(exit_cb) != 0) zuz_error.print("Couldn't set up exit handler\n");
    // The shutdown manager's signals, woken and reported as this server needs them.
    ShutdownManager::init_handlers(ShutdownManager::SA_SHUTDOWN, &stop_signal);
    ShutdownManager::init_handlers(ShutdownManager::SA_ABORT, &abort_signal);
    zuz_prepare_stack_tool();

    DebugI18n::set_catalog("vx_mis.cat", 0);
    DebugI18n::set_catalog_set(26);
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    putenv(const_cast<char*>("IFX_AUTOFREE=1"));
    const char* user_setting = Installation::theInstallationObject.getenv("VX_DB_USER_NAME");
    std::string db_user = user_setting && *user_setting ? user_setting : "informix";

    std::string refused;
    if (!zuz_parse_args(argc, argv, make_daemon, refused)) {
        zuz_exit_without_stack_listing();
        if (!refused.empty()) zuz_error.print("vx_zuz: unknown option %s\n", refused.c_str());
        help_usage();
    }
    static char errbuf[1024];
    setvbuf(stderr, errbuf, _IOLBF, sizeof errbuf);
    register_dispatch_hook(Hook(shutdown_hook, nullptr));

    sys_dir = required("VX_MIS_HOME");
    runtime_dir = required("VX_RUNTIME");
    read_version();
    data_dir = runtime_dir + "/data";
    config_dir = runtime_dir + "/conf";
    dbm_dir = data_dir + "/DBM";
    try {
        vx_config.load((config_dir + "/VX-config").c_str());
    } catch (ExceptionType* e) {
        zuz_error.print("vx_zuz: %s\n", error_text(e).c_str());
        delete e;
        std::exit(1);
    }

    const char* server = vx_config.fetch("VX_SERVER", nullptr);
    if (server && *server && std::strcmp(server, "localhost") != 0) {
        std::strncpy(theHostName, server, sizeof theHostName - 1);
    } else if (!get_local_host(theHostName)) {
        msg(zuz_error_msg, 130);
        std::exit(1);
    }
    const char* mdr = vx_config.fetch("VX_MDR_HOST", nullptr);
    if (mdr && *mdr && std::strcmp(mdr, "localhost") != 0)
        std::strncpy(mdr_host, mdr, sizeof mdr_host - 1);
    else
        (void)get_local_host(mdr_host);
    // A port key whose value is no port ends the start, an empty one too: the server would
    // otherwise talk to, or serve on, a port nobody named.
    std::string said;
    auto port_or_end = [&](const char* key, uint16_t dflt, bool warn_absent) {
        const char* text = vx_config.written(key);
        uint16_t port = dflt;
        const bool ok = zuz_port_setting(key, text, dflt, port, said);
        if (!ok || (text || warn_absent)) zuz_error.print("%s", said.c_str());
        if (!ok) {
            // A setting refused is no fault of the process: no stack listing.
            zuz_exit_without_stack_listing();
            std::exit(1);
        }
        return port;
    };
    mdr_port = port_or_end("VX_MDR_PORT", 5599, false);
    // The management information server's port, which the connection reads for itself: one
    // that is no port could never connect, and is refused here rather than after the
    // attempts.
    (void)port_or_end("VX_MIS_PORT", 5555, false);

    signal(SIGPIPE, SIG_IGN);
    set_p_ol_config(&vx_config);

    zuz_port_num = port_or_end("VX_ZUZ_DEFAULT_PORT", 5562, true);
    zuz_debug_port = port_or_end("VX_ZUZ_DEFAULT_DEBUG_PORT", 5563, true);

    read_pageable();

    PMIException outermost;

    // The log a detached server writes, opened before anything else is done, so that one
    // it cannot write ends the start at once rather than leaving a server whose output
    // goes nowhere; its folder is made when only that is missing.
    int log_fd = -1;
    if (make_daemon) {
        std::string why;
        log_fd = open_detach_log("VX_ZUZ_LOG_FILE", "vx_zuz.log", why);
        if (!why.empty()) {
            zuz_exit_without_stack_listing();
            zuz_error.print("vx_zuz: %s; not started\n", why.c_str());
            std::exit(1);
        }
    }

    connect_mis(nullptr, nullptr);
    switch_user(db_user.c_str());

    std::set_new_handler(freeStoreException);
    {
        PMIException frame;
        vx_mis_state = 1;
        bool ok = false;
        try {
            ok = OamAp::initialize(nullptr);
        } catch (ExceptionType* e) {
            frame.set(e);
        }
        if (!ok || static_cast<ExceptionValue>(frame) != NoException) {
            zuz_error.print("vx_zuz: cannot open the CMIS port %u: %s\n", static_cast<unsigned>(zuz_port_num),
                            error_text(frame.get()).c_str());
            std::exit(1);
        }
    }
    std::string why;
    if (!open_debug(why)) {
        zuz_error.print("%s", why.c_str());
        std::exit(1);
    }
    if (!ace_register_debug_command()) zuz_error.print("vx_zuz: the debug command \"ace\" is not available\n");
    if (make_daemon) {
        detach_process_into(log_fd);
        zuz_prepare_stack_tool();
    }

    // Said whatever the state of zuz_info: where the log of a detached server starts.
    time_t now = std::time(nullptr);
    char stamp[64] = "";
    if (!ctime_r(&now, stamp)) std::strcpy(stamp, "\n");
    std::fprintf(stderr, "ZUZ Server started %s\n", stamp);
    try {
        (void)AETGlobals::init(AETGlobals::INIT_ON_SERVER_HOST);
    } catch (ExceptionType* e) {
        zuz_error.print("vx_zuz: AE-title registry: %s\n", error_text(e).c_str());
        delete e;
    }

    // The stores live in the page-file directory below the runtime folder. A store folder
    // that cannot be made, or that the server cannot write (it would take its objects and
    // lose them at the first commit), ends the start, naming the folder and the cause.
    if (std::string unwritable; !zuz_prepare_objects(dbm_dir, unwritable) ||
                                !file_folder_writable(dbm_dir + "/page", unwritable)) {
        zuz_error.print("vx_zuz: the store folder %s; not started\n", unwritable.c_str());
        std::exit(1);
    }
    {
        PMIException frame;
        bool ok = InitConf::init(Callback(no_op, nullptr));
        if (!ok && static_cast<ExceptionValue>(frame) == NoException)
            frame.set(new InvalidX("Failed \"InitConf::init(cb)\" in %s line %d", "zuz_main", __LINE__));
        if (static_cast<ExceptionValue>(frame) != NoException) std::exit(1);
    }
    pxact_durable::set_deferred(true);
    // The event distribution server's manager object lives under the system object.
    if (ManagedObjectInstance::systemMOI) EDSInterface::set_system_name(ManagedObjectInstance::systemMOI->fdn());

    for (const ZuzPageable& p : ocp_table) {
        ManagedObjectClass* cls = nullptr;
        try {
            cls = ManagedObjectClass::find_class(Oid(p.oid.c_str()));
        } catch (ExceptionType* e) {
            delete e;
        }
        if (!cls) msg(zuz_error_msg, 701, p.oid.c_str());
    }
    if (PMIException* top = PMIException::top()) top->set(nullptr);

    post_callback(Callback(start_access_control, nullptr), nullptr);
    dispatch_main_loop();
}
