// Debug categories: named trace channels that are switched on and off at run time by
// name patterns. A category that is off costs one test per call.
//
//   Debug my_trace("my_trace", 0, stdout);
//   my_trace.print("value %d\n", v);     // "Thread Id: <id> my_trace: value 7"
//
// Output of a category bound to debug-port connections goes to those connections
// (through the hooks the debug port installs) instead of its stream.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "pmi/PMIException.h"
#include "pmi/Queue.h"
#include "pmi/VXMutex.h"

class DbgConnection;  // a client of the debug port
class FilePtrLockTable;
class Debug;

// Hooks through which the debug port receives the output of categories bound to its
// connections. Until the port installs them, bound categories write nothing.
struct DebugPortHooks {
    // Id of a connection.
    unsigned long (*connection_id)(DbgConnection* conn);
    // Sends formatted text to the connection with that id.
    void (*vsend)(unsigned long id, const char* fmt, va_list args);
    // Lets the connection remember a category bound to it.
    void (*add_debug_agent)(DbgConnection* conn, Debug* category);
};

// A debug-port connection a category is bound to.
class DebugConnection : public QueueElem {
  public:
    explicit DebugConnection(unsigned long id_) : id(id_) {}
    unsigned long id;
};
VX_DECLARE_QUEUE(DebugConnection);

class Debug;
VX_DECLARE_QUEUE(Debug);

// A category; the queue link is its place in the registry of all categories.
class Debug : public QueueElem {
  public:
    static constexpr unsigned char WITHINLINE = 2;

    typedef char (*Applier)(Debug& category, unsigned long value, DbgConnection* conn);

    Debug(const char* name, char on, FILE* out);
    virtual ~Debug();

    Debug(const Debug&) = delete;
    Debug& operator=(const Debug&) = delete;

    virtual void vprint(const char* fmt, va_list args) const;
    virtual void print(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));

    // Writes with the line header; callers normally use print.
    void write(const char* fmt, va_list args) const;
    // Text without header and without touching the line state.
    void send(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void vsend(const char* fmt, va_list args) const;

    // Applies `applier` to every category whose name matches the glob `pattern`
    // ("*" any text, "?" one character, anchored at both ends); 1 when one matched.
    static char able(const char* pattern, unsigned long value, Applier applier,
                     DbgConnection* conn);
    static char apply(Applier applier, unsigned long value, DbgConnection* conn);
    // Switch a matching category on (value != 0) or off, binding it to conn if given.
    static char ableizer(Debug& category, unsigned long value, DbgConnection* conn);
    // Set the tag byte of a matching category.
    static char tagizer(Debug& category, unsigned long value, DbgConnection* conn);

    void addDbgConnection(DbgConnection* conn);
    void removeDbgConnection(DbgConnection* conn);

    // First registered category of exactly that name, or null.
    static Debug* fetchDebugAgent(const char* name);

    // Installs (or, with null, removes) the debug port's output hooks.
    static void set_port_hooks(const DebugPortHooks* hooks);

    bool is_on() const { return flags.load(std::memory_order_relaxed) != 0; }
    unsigned char get_flags() const { return flags.load(std::memory_order_relaxed); }
    const char* get_name() const { return name; }
    char get_tag() const { return tag; }
    FILE* get_out() const { return out; }
    bool has_connections() const;

    // Every live category, in the order of construction.
    static DebugQueue* registry;

  private:
    // Compiled pattern of the running `able` (one per thread).
    static thread_local char* s;

    // Set to 1 by a program that serves a debug port.
    static int debugServerExists;

  protected:
    // Shared state of the write path: the header is written when the previous format
    // ended a line, and the line state follows the last character of `fmt`.
    void finish_line(const char* fmt) const;

    FilePtrLockTable* table;
    mutable std::atomic<unsigned char> flags;
    const char* name;
    char tag;
    DebugConnectionQueue connections;  // bound debug-port connections
    FILE* out;
};

// Marks the error categories (<area>_error); same behaviour as Debug.
class DebugError : public Debug {
  public:
    DebugError(const char* name, char on, FILE* out) : Debug(name, on, out) {}
    void vprint(const char* fmt, va_list args) const override;
    void print(const char* fmt, ...) const override __attribute__((format(printf, 2, 3)));
};

// The process-wide lock that serialises the write path of all categories.
VXMutex& debug_output_lock();

// Table of one mutex per output stream, so that categories sharing a stream never
// interleave their characters.
class FilePtrLockTable {
  public:
    static FilePtrLockTable& getInstance();
    static void removeInstance();

    bool contains(FILE* stream);
    void add(FILE* stream);
    VXMutex& get_lock(FILE* stream);

  private:
    FilePtrLockTable() = default;
    ~FilePtrLockTable();
    struct FilePtrLockElem {
        FILE* stream;
        VXMutex* lock;
    };
    std::vector<FilePtrLockElem> elems_;
    VXMutex elems_lock_;

    static FilePtrLockTable* inst;
    static int num_ref;
};

class NotFoundException : public VXException {
  public:
    explicit NotFoundException(const char* why = nullptr)
        : VXException("NotFoundException", why ? why : "") {}
    NotFoundException(const NotFoundException& o) = default;
    [[noreturn]] void raise() const override { throw NotFoundException(*this); }
};

class AlreadyExistsException : public VXException {
  public:
    explicit AlreadyExistsException(const char* why = nullptr)
        : VXException("AlreadyExistsException", why ? why : "") {}
    AlreadyExistsException(const AlreadyExistsException& o) = default;
    [[noreturn]] void raise() const override { throw AlreadyExistsException(*this); }
};

// Categories of the library (all off until switched on).
extern Debug misc_stdout;
extern Debug misc_stderr;
extern Debug misc_trace;
extern Debug throw_trace;
extern Debug cfm_trace;
extern Debug cfm_info;
extern Debug cfm_debug;
extern DebugError cfm_error;
extern Debug exception_info;
