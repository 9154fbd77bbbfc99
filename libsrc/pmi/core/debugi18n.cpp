// Catalogue and dated debug categories.
#include "pmi/DebugI18n.h"

#include <nl_types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::atomic<nl_catd> catalog{reinterpret_cast<nl_catd>(-1)};
std::atomic<int> catalog_set{0};

// Stamp of the dated categories; written under the debug output lock.
char stamp[32] = "";

}  // namespace

// The catalogue stays open for the life of the process: a category going away does
// not take the texts away from the others (nor from a thread reading one right now).
DebugI18n::~DebugI18n() {}

int DebugI18n::set_catalog(const char* name, int oflag) {
    nl_catd c = catopen(name, oflag);
    // A catalogue selected before stays open: a thread may still read a text from it.
    // Every one opened is kept on a list, so none is ever lost track of.
    if (c != reinterpret_cast<nl_catd>(-1)) {
        static std::mutex opened_lock;
        static std::vector<nl_catd>* opened = new std::vector<nl_catd>;
        std::lock_guard<std::mutex> g(opened_lock);
        opened->push_back(c);
    }
    catalog.store(c, std::memory_order_release);
    return c == reinterpret_cast<nl_catd>(-1) ? -1 : 0;
}

void DebugI18n::set_catalog_set(int set) {
    catalog_set.store(set, std::memory_order_release);
}

nl_catd DebugI18n::get_catalog() {
    return catalog.load(std::memory_order_acquire);
}

int DebugI18n::get_catalog_set() {
    return catalog_set.load(std::memory_order_acquire);
}

extern "C" nl_catd DebugI18n_get_catalog() {
    return DebugI18n::get_catalog();
}

extern "C" int DebugI18n_get_catalog_set() {
    return DebugI18n::get_catalog_set();
}

const char* DebugI18n::lookup(int number, const char* def) {
    return catgets(get_catalog(), get_catalog_set(), number, def);
}

void DebugI18n::vprint(const char* fmt, va_list args) const {
    Debug::vprint(fmt, args);
}

void DebugI18n::print(const char* fmt, ...) const {
    if (!is_on()) return;
    va_list ap;
    va_start(ap, fmt);
    write(fmt, ap);
    va_end(ap);
}

void DebugI18n::vprint(int number, const char* def, va_list args) const {
    if (!is_on()) return;
    Debug::vprint(lookup(number, def), args);
}

void DebugI18n::print(int number, const char* def, ...) const {
    if (!is_on()) return;
    va_list ap;
    va_start(ap, def);
    write(lookup(number, def), ap);
    va_end(ap);
}

// ---------------------------------------------------------------------------

DTDebugI18n::DTDebugI18n(const char* name, char on, FILE* out, char with_pid)
    : DebugI18n(name, on, out), pid(with_pid ? getpid() : 0), separator('\t') {}

void DTDebugI18n::vprint(const char* fmt, va_list args) const {
    DebugI18n::vprint(fmt, args);
}

void DTDebugI18n::print(const char* fmt, ...) const {
    if (!is_on()) return;
    va_list ap;
    va_start(ap, fmt);
    write(fmt, ap);
    va_end(ap);
}

void DTDebugI18n::vprint(int number, const char* def, va_list args) const {
    DebugI18n::vprint(number, def, args);
}

void DTDebugI18n::print(int number, const char* def, ...) const {
    if (!is_on()) return;
    va_list ap;
    va_start(ap, def);
    write(lookup(number, def), ap);
    va_end(ap);
}

char* DTDebugI18n::dt_stamp() const {
    VXMutexLock l(debug_output_lock());
    time_t now = time(nullptr);
    struct tm tm;
    if (now != 0 && now != static_cast<time_t>(-1) && localtime_r(&now, &tm)) {
        std::snprintf(stamp, sizeof stamp, "%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d ", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
    return stamp;
}

void DTDebugI18n::write(const char* fmt, va_list args) const {
    VXMutexLock l(debug_output_lock());
    if (!(flags.load(std::memory_order_relaxed) & WITHINLINE)) {
        if (pid)
            send("[%d]%s%s: ", pid, dt_stamp(), name);
        else
            send("%s%s: ", dt_stamp(), name);
    }
    vsend(fmt, args);
    finish_line(fmt);
}
