// Debug categories: registry, pattern switching, write path and stream locks.
#include "pmi/Debug.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "regcmp.h"

namespace {

// Process-wide state is created on first use and never destroyed, so that categories
// constructed or destroyed in any order during start-up and exit find it.
VXMutex& registry_lock() {
    static VXMutex* m = new VXMutex(PTHREAD_MUTEX_RECURSIVE);
    return *m;
}

// Guards inst and num_ref of FilePtrLockTable; the entries inside a table have their own
// elems_lock_.
VXMutex& table_lock() {
    static VXMutex* m = new VXMutex;
    return *m;
}

// Null means that no hooks are installed, so each reader tests the pointer before using it.
std::atomic<const DebugPortHooks*> port_hooks{nullptr};

// Judges the format string, not the formatted text: print("%s", "done\n") counts as an unfinished
// line. Null and empty formats give false.
bool ends_line(const char* fmt) {
    size_t n = fmt ? std::strlen(fmt) : 0;
    return n > 0 && fmt[n - 1] == '\n';
}

}  // namespace

VXMutex& debug_output_lock() {
    // Recursive: the write path sends its header and its text through send / vsend,
    // which take the lock themselves when called directly.
    static VXMutex* m = new VXMutex(PTHREAD_MUTEX_RECURSIVE);
    return *m;
}

int Debug::debugServerExists = 0;
// Compiled pattern of the able() call running on this thread, read by ableizer and tagizer. It is
// per thread, so concurrent calls with different patterns do not disturb each other.
thread_local char* Debug::s = nullptr;
DebugQueue* Debug::registry = nullptr;

// The name is kept as a pointer, so the caller's string must outlive the category. Each category
// takes one reference on the stream lock table, which the destructor gives back.
Debug::Debug(const char* name_, char on, FILE* out_)
    : table(&FilePtrLockTable::getInstance()),
      flags(static_cast<unsigned char>(on)),
      name(name_ ? name_ : ""),
      tag(0x20),
      out(out_) {
    {
        VXMutexLock l(registry_lock());
        if (!registry) registry = new DebugQueue;
    }
    registry->enq(this);
    if (out && !table->contains(out)) {
        try {
            table->add(out);
        } catch (const AlreadyExistsException&) {
            // added by a concurrent constructor
        }
    }
}

Debug::~Debug() {
    flags.store(0, std::memory_order_relaxed);
    if (registry && next) registry->exq(this);
    {
        // vsend walks the connections under this same lock, so none is deleted while a message is
        // going out.
        VXMutexLock l(debug_output_lock());
        while (DebugConnection* c = connections.deq()) delete c;
    }
    FilePtrLockTable::removeInstance();
}

void Debug::vprint(const char* fmt, va_list args) const {
    if (flags.load(std::memory_order_relaxed)) write(fmt, args);
}

void Debug::print(const char* fmt, ...) const {
    if (!flags.load(std::memory_order_relaxed)) return;
    va_list ap;
    va_start(ap, fmt);
    write(fmt, ap);
    va_end(ap);
}

void DebugError::vprint(const char* fmt, va_list args) const {
    Debug::vprint(fmt, args);
}

void DebugError::print(const char* fmt, ...) const {
    if (!flags.load(std::memory_order_relaxed)) return;
    va_list ap;
    va_start(ap, fmt);
    write(fmt, ap);
    va_end(ap);
}

// Leaves 1 (on, at line start) or 3 (on, within a line) for the next write. After print("a=%d ",
// 1) the flags are 3, so a following print("b\n") adds no header and sets them back to 1. A failed
// exchange reloads cur, and the loop ends once cur is 0.
void Debug::finish_line(const char* fmt) const {
    // A category switched off while the line was written stays off.
    unsigned char want = ends_line(fmt) ? 1 : 3;
    unsigned char cur = flags.load(std::memory_order_relaxed);
    while (cur != 0 && !flags.compare_exchange_weak(cur, want, std::memory_order_relaxed)) {
    }
}

// The lock spans header, text and flag update, so another thread's message cannot fall between
// them. A line built from several print calls can still be interrupted between the calls.
void Debug::write(const char* fmt, va_list args) const {
    VXMutexLock l(debug_output_lock());
    if (!(flags.load(std::memory_order_relaxed) & WITHINLINE))
        send("Thread Id: %lu %s: ", static_cast<unsigned long>(pthread_self()), name);
    vsend(fmt, args);
    finish_line(fmt);
}

void Debug::send(const char* fmt, ...) const {
    va_list ap;
    va_start(ap, fmt);
    vsend(fmt, ap);
    va_end(ap);
}

void Debug::vsend(const char* fmt, va_list args) const {
    VXMutexLock l(debug_output_lock());
    // Connections replace the stream: with at least one attached, nothing goes to out, even when
    // no hook can deliver the text.
    if (connections.fiq()) {
        const DebugPortHooks* h = port_hooks.load(std::memory_order_acquire);
        if (!h || !h->vsend) return;
        for (DebugConnection* c = connections.fiq(); c; c = connections.niq(c)) {
            va_list ap;
            // Formatting consumes a va_list, so each connection needs its own copy of args.
            va_copy(ap, args);
            h->vsend(c->id, fmt, ap);
            va_end(ap);
        }
        return;
    }
    if (!out) return;
    // Lock order is output lock first, then stream lock. get_lock throws for a stream that is not
    // in the table, which is why the constructor registers out.
    VXMutexLock sl(table->get_lock(out));
    std::vfprintf(out, fmt, args);
    std::fflush(out);
}

bool Debug::has_connections() const {
    VXMutexLock l(debug_output_lock());
    return connections.fiq() != nullptr;
}

// Stores only the pointer, so the hooks structure must stay valid while it is installed. The
// release store pairs with the acquire loads, making the filled-in structure visible to readers.
void Debug::set_port_hooks(const DebugPortHooks* hooks) {
    port_hooks.store(hooks, std::memory_order_release);
}

// Turns a wildcard pattern into an anchored regular expression and runs the applier over the
// categories: "cfm_*" becomes "^cfm_.*$", which matches cfm_trace but not misc_trace. Other
// characters pass through unchanged, so a '.' matches any character. A null pattern becomes "^$".
// Returns 1 if the applier accepted at least one category, otherwise 0, also when the pattern does
// not compile.
char Debug::able(const char* pattern, unsigned long value, Applier applier, DbgConnection* conn) {
    std::string rx = "^";
    for (const char* p = pattern ? pattern : ""; *p; ++p) {
        if (*p == '*')
            rx += ".*";
        else if (*p == '?')
            rx += '.';
        else
            rx += *p;
    }
    rx += '$';
    char* compiled = regcmp(rx.c_str(), static_cast<char*>(nullptr));
    if (!compiled) {
        cfm_error.print("debug_able: %s\n", pattern ? pattern : "");
        return 0;
    }
    // The previous pattern is put back on both the normal and the exception path, so a nested call
    // on this thread does not leave the outer one with a freed pattern.
    char* saved = s;
    s = compiled;
    char r = 0;
    try {
        r = apply(applier, value, conn);
    } catch (...) {
        s = saved;
        std::free(compiled);
        throw;
    }
    s = saved;
    std::free(compiled);
    return r;
}

// Visits the whole queue even after a match. The registry lock is held while appliers run, and
// they may take the output lock, so code holding the output lock must not wait for the registry.
char Debug::apply(Applier applier, unsigned long value, DbgConnection* conn) {
    if (!registry) return 0;
    VXMutexLock l(registry->get_lock());
    char result = 0;
    for (Debug* d = registry->fiq(); d; d = registry->niq(d))
        if (applier(*d, value, conn) == 1) result = 1;
    return result;
}

char Debug::ableizer(Debug& category, unsigned long value, DbgConnection* conn) {
    if (!s || !regex(s, category.name)) return 0;
    // Attached before the flags change, so the first output they allow already goes to this
    // connection.
    if (conn) category.addDbgConnection(conn);
    unsigned char now = static_cast<unsigned char>(value & 0xff);
    // The exchange yields the old value in the same step, so the message below depends on an
    // actual change. Switching cfm_info itself off logs nothing, as its flags are already 0 by
    // then.
    unsigned char old = category.flags.exchange(now, std::memory_order_relaxed);
    if (old != now) cfm_info.print("Debug(%s) turned %s\n", category.name, value ? "on" : "off");
    return 1;
}

// Works like ableizer but sets the tag and leaves the flags alone, so tagging does not switch a
// category on.
char Debug::tagizer(Debug& category, unsigned long value, DbgConnection* conn) {
    if (!s || !regex(s, category.name)) return 0;
    if (conn) category.addDbgConnection(conn);
    char now = static_cast<char>(value & 0xff);
    char old = category.tag;
    category.tag = now;
    if (old != now)
        cfm_info.print("Debug(%s) tagging turned %s (0x%02x)\n", category.name,
                       value ? "on" : "off", static_cast<unsigned>(value & 0xff));
    return 1;
}

void Debug::addDbgConnection(DbgConnection* conn) {
    if (!conn) return;
    VXMutexLock l(debug_output_lock());
    const DebugPortHooks* h = port_hooks.load(std::memory_order_acquire);
    unsigned long id =
        (h && h->connection_id) ? h->connection_id(conn) : reinterpret_cast<unsigned long>(conn);
    // A connection already attached is ignored, so it does not receive each message twice.
    for (DebugConnection* c = connections.fiq(); c; c = connections.niq(c))
        if (c->id == id) return;
    connections.enq(new DebugConnection(id));
    if (h && h->add_debug_agent) h->add_debug_agent(conn, this);
}

void Debug::removeDbgConnection(DbgConnection* conn) {
    if (!conn) return;
    VXMutexLock l(debug_output_lock());
    const DebugPortHooks* h = port_hooks.load(std::memory_order_acquire);
    // The id must be derived as in addDbgConnection, or the entry will not be found.
    unsigned long id =
        (h && h->connection_id) ? h->connection_id(conn) : reinterpret_cast<unsigned long>(conn);
    DebugConnection* found = nullptr;
    for (DebugConnection* c = connections.fiq(); c; c = connections.niq(c))
        if (c->id == id) {
            found = c;
            break;
        }
    // Returning here also keeps a category that writes to its stream switched on when an unknown
    // connection is removed.
    if (!found) return;
    delete connections.exq(found);
    // A category switched on for debug-port clients goes off with the last of them.
    if (!connections.fiq()) flags.store(0, std::memory_order_relaxed);
}

// Returns the first category with exactly this name, without wildcards. The lock ends with the
// call, so the caller must know that the category stays alive.
Debug* Debug::fetchDebugAgent(const char* name) {
    if (!name) return nullptr;
    if (!registry) return nullptr;
    VXMutexLock l(registry->get_lock());
    for (Debug* d = registry->fiq(); d; d = registry->niq(d))
        if (std::strcmp(d->name, name) == 0) return d;
    return nullptr;
}

// ---------------------------------------------------------------------------
// FilePtrLockTable

FilePtrLockTable* FilePtrLockTable::inst = nullptr;
// One reference per live category; the table exists while this is above zero.
int FilePtrLockTable::num_ref = 0;

FilePtrLockTable& FilePtrLockTable::getInstance() {
    VXMutexLock l(table_lock());
    if (!inst) inst = new FilePtrLockTable;
    ++num_ref;
    return *inst;
}

void FilePtrLockTable::removeInstance() {
    VXMutexLock l(table_lock());
    if (num_ref > 0 && --num_ref == 0) {
        delete inst;
        inst = nullptr;
    }
}

FilePtrLockTable::~FilePtrLockTable() {
    for (auto& e : elems_) delete e.lock;
}

bool FilePtrLockTable::contains(FILE* stream) {
    if (!stream) return false;
    VXMutexLock l(elems_lock_);
    for (auto& e : elems_)
        if (e.stream == stream) return true;
    return false;
}

// Checks again under the lock, because another thread may have added the stream since the caller's
// contains().
void FilePtrLockTable::add(FILE* stream) {
    VXMutexLock l(elems_lock_);
    for (auto& e : elems_)
        if (e.stream == stream) throw AlreadyExistsException();
    elems_.push_back({stream, new VXMutex});
}

// The reference outlives elems_lock_. Each mutex is allocated separately, so it stays in place
// when the list grows, until the table is destroyed.
VXMutex& FilePtrLockTable::get_lock(FILE* stream) {
    VXMutexLock l(elems_lock_);
    if (stream)
        for (auto& e : elems_)
            if (e.stream == stream) return *e.lock;
    throw NotFoundException();
}

// ---------------------------------------------------------------------------
// Categories of the library, constructed before the ordinary globals.

__attribute__((init_priority(110))) Debug misc_stdout("misc_stdout", 0, stdout);
// Categories naming the same stream share one mutex from the table. All of these start switched
// off.
__attribute__((init_priority(110))) Debug misc_stderr("misc_stderr", 0, stderr);
__attribute__((init_priority(110))) Debug misc_trace("misc_trace", 0, stdout);
__attribute__((init_priority(110))) Debug throw_trace("throw_trace", 0, stdout);
__attribute__((init_priority(110))) Debug cfm_trace("cfm_trace", 0, stdout);
__attribute__((init_priority(110))) Debug cfm_info("cfm_info", 0, stderr);
__attribute__((init_priority(110))) Debug cfm_debug("cfm_debug", 0, stderr);
__attribute__((init_priority(110))) DebugError cfm_error("cfm_error", 0, stderr);
