// TSShutdownManager: termination signals turned into one orderly shutdown.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pmi/ShutdownManager.h"

std::atomic<TSShutdownManager*> TSShutdownManager::instance_{nullptr};

namespace {
std::atomic<bool> g_shutdown_started{false};
// Set while shutdown() runs as the exit handler: the process is already ending.
std::atomic<bool> g_in_exit_handler{false};
}  // namespace

TSShutdownManager* TSShutdownManager::instance() {
    TSShutdownManager* m = instance_.load();
    if (!m) m = new TSShutdownManager();
    return m;
}

TSShutdownManager::TSShutdownManager() {
    instance_.store(this);
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGHUP);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGQUIT);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGABRT);
    int rc = pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    if (rc != 0) throw_exception("Failed to set signal mask: ", rc);
    if (std::atexit(&TSShutdownManager::exit_handler) != 0)
        throw_exception("Failed to register with atexit(): ", errno);
    rc = pthread_create(&signal_thread_, nullptr, &TSShutdownManager::signal_waiter, this);
    if (rc != 0) throw_exception("Failed to create the signal thread: ", rc);
}

void TSShutdownManager::add_callback(TSShutdownManagerCallback* cb) {
    callback_.store(cb);
}

void TSShutdownManager::remove_callback() {
    callback_.store(nullptr);
}

void TSShutdownManager::throw_exception(const char* text, int error) {
    DynamicOutputStringStream s;
    s << text << std::strerror(error) << "\n";
    throw TSShutdownManagerException(s.get_string());
}

void* TSShutdownManager::signal_waiter(void* arg) {
    TSShutdownManager* m = static_cast<TSShutdownManager*>(arg);
    int sig = 0;
    if (sigwait(&m->signals_, &sig) != 0) std::exit(1);
    shutdown();
    return nullptr;
}

void TSShutdownManager::exit_handler() {
    g_in_exit_handler.store(true);
    shutdown();
}

void TSShutdownManager::shutdown() {
    if (g_shutdown_started.exchange(true)) return;
    TSShutdownManager* m = instance_.load();
    if (!m) return;
    if (TSShutdownManagerCallback* cb = m->callback_.load()) (*cb)();
    if (!pthread_equal(pthread_self(), m->signal_thread_)) pthread_kill(m->signal_thread_, SIGQUIT);
    if (g_in_exit_handler.load()) return;
    std::exit(0);
}

void TSShutdownManager::async_shutdown() {
    TSShutdownManager* m = instance_.load();
    if (!m || pthread_equal(pthread_self(), m->signal_thread_)) return;
    pthread_kill(m->signal_thread_, SIGQUIT);
}
