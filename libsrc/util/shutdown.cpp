// The shutdown manager of single-threaded programs.
#include "util/ShutdownManager.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "pmi/Debug.h"
#include "pmi/Scheduler.h"
#include "pmi/VXAssert.h"

Debug& shutdown_debug() {
    static Debug* d = new Debug("shutdown_debug", 0, stderr);
    return *d;
}

DebugError& shutdown_error() {
    static DebugError* d = new DebugError("shutdown_error", 1, stderr);
    return *d;
}

namespace {

bool constructed = false;
int shutdown_speed = ShutdownManager::STOP_NOW;
volatile sig_atomic_t shutdown_state = 0;  // 1 once a shutdown is pending
volatile sig_atomic_t stop_signal = 0;     // a stop-now signal waits for the dispatch loop

ShutdownCallbackQueue& callbacks() {
    static auto* q = new ShutdownCallbackQueue(QueueUnlocked{});
    return *q;
}

// What each signal does, by name; signals not listed keep their default action.
struct SignalEntry {
    int signo;
    ShutdownManager::SignalAction action;
};
const SignalEntry kSignals[] = {
    {SIGHUP, ShutdownManager::SA_SHUTDOWN},    {SIGINT, ShutdownManager::SA_SHUTDOWN},
    {SIGQUIT, ShutdownManager::SA_SHUTDOWN},   {SIGALRM, ShutdownManager::SA_SHUTDOWN},
    {SIGTERM, ShutdownManager::SA_SHUTDOWN},   {SIGUSR1, ShutdownManager::SA_SHUTDOWN},
    {SIGUSR2, ShutdownManager::SA_SHUTDOWN},   {SIGPOLL, ShutdownManager::SA_SHUTDOWN},
    {SIGVTALRM, ShutdownManager::SA_SHUTDOWN}, {SIGPROF, ShutdownManager::SA_SHUTDOWN},
    {SIGXCPU, ShutdownManager::SA_SHUTDOWN},   {SIGXFSZ, ShutdownManager::SA_SHUTDOWN},
    {SIGABRT, ShutdownManager::SA_ABORT},
};

// Lock files the abort handler removes: read in signal context, so plain atomic slots.
constexpr int kAbortSlots = 16;
std::atomic<char*> abort_paths[kAbortSlots];

// Copies taken out of the slots: a handler may still be reading one, so none is freed;
// they stay here, and a path added again reuses its old copy, so the list holds each
// path once at most.
struct RetiredPaths {
    std::mutex lock;
    std::vector<char*> paths;
};
RetiredPaths& retired_paths() {
    static auto* r = new RetiredPaths();
    return *r;
}

// A copy of `path`: a retired one when there is one, else a new one (null when out of
// memory).
char* abort_copy(const char* path) {
    RetiredPaths& r = retired_paths();
    std::lock_guard<std::mutex> l(r.lock);
    for (auto it = r.paths.begin(); it != r.paths.end(); ++it)
        if (std::strcmp(*it, path) == 0) {
            char* p = *it;
            r.paths.erase(it);
            return p;
        }
    return strdup(path);
}

// Keeps a copy out of the slots reachable; false when there is no room for it.
bool retire_copy(char* copy) {
    RetiredPaths& r = retired_paths();
    std::lock_guard<std::mutex> l(r.lock);
    try {
        r.paths.push_back(copy);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

ShutdownManager::SignalAction ShutdownManager::action_of(int signo) {
    for (const SignalEntry& e : kSignals)
        if (e.signo == signo) return e.action;
    if (signo >= SIGRTMIN && signo <= SIGRTMAX) return SA_SHUTDOWN;
    return SA_DEFAULT;
}

ShutdownManager::ShutdownManager(ShutdownSpeed speed) {
    VX_ASSERT(!constructed);
    constructed = true;
    shutdown_speed = speed;
    // The handlers wake the dispatch loop through the scheduler's pipe; make it now, so
    // that a signal before the first wait is not lost.
    init_sched_pipe();
    register_dispatch_hook(Hook(&ShutdownManager::dispatch_hook, nullptr));
    init_handlers(SA_SHUTDOWN, speed != STOP_NOW ? &ShutdownManager::stop_when_ready
                                                 : &ShutdownManager::stop_now);
    init_handlers(SA_ABORT, &ShutdownManager::abort);
    if (std::atexit(&ShutdownManager::exit_handler) != 0) {
        shutdown_error().print("ShutdownManager: Can't register shutdown() on exit (%s)\n",
                             std::strerror(errno));
        std::exit(1);
    }
}

ShutdownManager::~ShutdownManager() {
    if (constructed) execute_callbacks();
}

void ShutdownManager::init_handlers(SignalAction action, void (*handler)(int)) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sa.sa_flags = SA_RESTART;
    if (sigemptyset(&sa.sa_mask) != 0) {
        shutdown_error().print("Warning: ShutdownManager can't empty signal set (%s)\n",
                             std::strerror(errno));
        std::exit(1);
    }
    // While a handler runs, every stop signal is held back.
    for (const SignalEntry& e : kSignals)
        if (e.action == SA_SHUTDOWN && sigaddset(&sa.sa_mask, e.signo) != 0)
            shutdown_error().print("Warning: ShutdownManager can't add signal %d to signal set (%s)\n",
                                 e.signo, std::strerror(errno));
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        if (sigaddset(&sa.sa_mask, s) != 0)
            shutdown_error().print("Warning: ShutdownManager can't add signal %d to signal set (%s)\n",
                                 s, std::strerror(errno));
    shutdown_debug().print(
        "ShutdownManager::init_handlers: This system has %d realtime signals (%d..%d)\n",
        SIGRTMAX - SIGRTMIN + 1, SIGRTMIN, SIGRTMAX);
    auto install = [&](int s) {
        shutdown_debug().print("ShutdownManager::init_handlers: signal %d, action %d\n", s,
                             static_cast<int>(action));
        if (sigaction(s, &sa, nullptr) != 0)
            shutdown_error().print("Warning: ShutdownManager can't set action on signal %d (%s)\n", s,
                                 std::strerror(errno));
    };
    for (const SignalEntry& e : kSignals)
        if (e.action == action) install(e.signo);
    if (action == SA_SHUTDOWN)
        for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) install(s);
}

void ShutdownManager::register_callback(const Callback& cb, const char* name, int priority) {
    auto* n = new ShutdownCallback(cb, name, priority);
    ShutdownCallbackQueue& q = callbacks();
    for (ShutdownCallback* e = q.fiq(); e; e = q.niq(e))
        if (e->priority >= priority) {
            q.inq(e, n);
            return;
        }
    q.enq(n);
}

bool ShutdownManager::is_shutdown_pending() {
    return shutdown_state != 0;
}

void ShutdownManager::stop_when_ready(int) {
    shutdown_state = 1;
}

void ShutdownManager::stop_now(int) {
    // Nothing here that is unsafe in a handler: the dispatch loop does the work.
    shutdown_state = 1;
    stop_signal = 1;
    int saved = errno;
    wake_scheduler_thread();
    errno = saved;
}

void ShutdownManager::abort(int) {
    for (auto& slot : abort_paths)
        if (char* p = slot.load()) ::unlink(p);
    _exit(1);
}

void ShutdownManager::dispatch_hook(void*) {
    if (stop_signal && shutdown_speed == STOP_NOW) shutdown();
}

void ShutdownManager::shutdown() {
    execute_callbacks();
    std::exit(0);
}

void ShutdownManager::execute_callbacks() {
    shutdown_debug().print("The process is shutting down:\n");
    ShutdownCallbackQueue& q = callbacks();
    for (int n = q.nmq(); n > 0; --n) {
        ShutdownCallback* c = q.deq();
        if (!c) break;
        c->exec();
        delete c;
    }
    shutdown_debug().print("Shutdown completed gracefully.  Exiting....\n");
}

void ShutdownManager::exit_handler() {
    execute_callbacks();
}

void ShutdownManager::add_abort_unlink(const char* path) {
    if (!path) return;
    for (auto& slot : abort_paths) {
        char* cur = slot.load();
        if (cur && std::strcmp(cur, path) == 0) return;
    }
    char* copy = abort_copy(path);
    if (!copy) return;
    for (auto& slot : abort_paths) {
        char* expected = nullptr;
        if (slot.compare_exchange_strong(expected, copy)) return;
    }
    // No free slot: no handler has seen this copy.
    if (!retire_copy(copy)) std::free(copy);
}

void ShutdownManager::remove_abort_unlink(const char* path) {
    if (!path) return;
    for (auto& slot : abort_paths) {
        char* cur = slot.load();
        if (cur && std::strcmp(cur, path) == 0 && slot.compare_exchange_strong(cur, nullptr)) {
            // Left allocated: a handler may be reading it. Were there no room to
            // keep it listed, it stays allocated all the same.
            (void)retire_copy(cur);
            return;
        }
    }
}
