// Orderly shutdown of a single-threaded program: termination signals run named
// callbacks in priority order, then the process exits.
//
// The signal handlers do nothing that is unsafe in signal context:
//   - stop when ready (speed != 0): records that a shutdown is pending; the program
//     checks is_shutdown_pending() where no callback is in progress and calls shutdown();
//   - stop now (speed 0): records the signal and wakes the scheduler's dispatch loop; the
//     loop's dispatch hook then runs the callbacks and exits with status 0;
//   - abort (SIGABRT): removes the auto-unlock lock files and ends with _exit(1).
// An exit of the process (exit(), the end of main) runs the callbacks that are left.
//
// Multi-threaded programs use TSShutdownManager of the management API instead.
#pragma once

#include <csignal>
#include <string>

#include "pmi/Callback.h"
#include "pmi/Queue.h"

class Debug;
class DebugError;

class ShutdownCallback : public QueueElem {
  public:
    ShutdownCallback() : priority(5) {}
    ShutdownCallback(const Callback& cb, const char* name, int priority)
        : cb(cb), name(name ? name : ""), priority(priority) {}
    virtual ~ShutdownCallback() = default;
    void exec() const { cb.exec(nullptr); }

    Callback cb;
    std::string name;
    int priority;
};
VX_DECLARE_QUEUE(ShutdownCallback);

class ShutdownManager {
  public:
    enum ShutdownSpeed { STOP_NOW = 0, STOP_WHEN_READY = 1 };
    enum SignalAction { SA_SHUTDOWN = 0, SA_ABORT = 1, SA_DEFAULT = 3 };

    // One per process: a second one fails the assertion "!constructed". Installs the
    // stop and abort handlers, the dispatch hook and the exit handler.
    explicit ShutdownManager(ShutdownSpeed speed);
    ShutdownManager(int speed) : ShutdownManager(speed ? STOP_WHEN_READY : STOP_NOW) {}
    ~ShutdownManager();
    ShutdownManager(const ShutdownManager&) = delete;
    ShutdownManager& operator=(const ShutdownManager&) = delete;

    // Installs the handler for every signal whose action is `action` (and for the
    // real-time signals when it is SA_SHUTDOWN).
    static void init_handlers(SignalAction action, void (*handler)(int));
    // The action of a signal number by the table (SA_DEFAULT for numbers it lacks).
    static SignalAction action_of(int signo);

    // Inserts before the first callback of equal or greater priority: the list stays in
    // ascending priority, and among equal priorities the one registered last runs first.
    static void register_callback(const Callback& cb, const char* name,
                                  int priority = default_priority);
    static bool is_shutdown_pending();

    // Signal handlers.
    static void stop_when_ready(int signo);
    static void stop_now(int signo);
    static void abort(int signo);

    // Runs the callbacks, then exit(0).
    [[noreturn]] static void shutdown();
    // Runs and deletes every registered callback, once each.
    static void execute_callbacks();

    // The dispatch hook: performs a stop-now shutdown that a signal asked for.
    static void dispatch_hook(void*);

    // Lock files the abort handler removes (their paths are copied; at most 16). A copy
    // removed stays allocated, since a handler may be reading it, and is reused when the
    // same path is added again.
    static void add_abort_unlink(const char* path);
    static void remove_abort_unlink(const char* path);

    static constexpr int default_priority = 5;

  private:
    static void exit_handler();
};

// The manager's categories "shutdown_debug" (progress, off) and "shutdown_error"
// (warnings, on), both on standard error. Made on first use: a static manager of another
// translation unit may need them before this one's static objects exist.
Debug& shutdown_debug();
DebugError& shutdown_error();
