// Orderly shutdown of a program on SIGHUP, SIGINT, SIGQUIT, SIGTERM and SIGABRT.
//
// TSShutdownManager::instance() must be called early in the main thread, before other
// threads exist: it blocks the five signals in the calling thread (threads created
// later inherit that) and receives them on one dedicated signal thread, which runs the
// shutdown sequence: the registered callback once, then exit with status 0.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <sstream>
#include <string>

#include "pmi/PMIException.h"

class TSShutdownManagerCallback {
  public:
    virtual ~TSShutdownManagerCallback() {}
    virtual void operator()() = 0;
};

class TSShutdownManagerException : public VXException {
  public:
    explicit TSShutdownManagerException(const char* text)
        : VXException("TSShutdownManagerException", text) {}
    TSShutdownManagerException(const TSShutdownManagerException& o) = default;
    [[noreturn]] void raise() const override { throw TSShutdownManagerException(*this); }
};

// Output string stream with a growing buffer.
class DynamicOutputStringStream : public std::ostringstream {
  public:
    // The text written so far.
    const char* get_string() {
        text_ = str();
        return text_.c_str();
    }

  private:
    std::string text_;
};

class TSShutdownManager {
  public:
    static TSShutdownManager* instance();

    // The shutdown sequence; runs once per process (later calls return at once). Runs
    // the callback, stops the signal thread and ends the process with status 0 (when
    // running as the exit handler of a process that is already ending, it returns).
    static void shutdown();
    // From any thread but the signal thread: asks the signal thread to shut down.
    static void async_shutdown();

    // Registers the one callback (not owned), replacing an earlier one.
    void add_callback(TSShutdownManagerCallback* cb);
    void remove_callback();

    static void* signal_waiter(void* arg);
    [[noreturn]] static void throw_exception(const char* text, int error);

  private:
    TSShutdownManager();
    ~TSShutdownManager() = delete;

    static void exit_handler();

    pthread_t signal_thread_;
    sigset_t signals_;
    std::atomic<TSShutdownManagerCallback*> callback_{nullptr};

    static std::atomic<TSShutdownManager*> instance_;
};
