// Failure reporting of the management API:
//  - the exception family rooted at ExceptionType, thrown as pointers to heap objects;
//  - PMIException error frames with the current error value cur_except (per thread);
//  - Error / ErrorTable, the error code and text of API objects;
//  - VXException, the standard-library style exception of the utilities;
//  - pmi_catd / pmi_cat_text, the message catalogue "pmi.cat" (set 85).
#pragma once

#include <nl_types.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <exception>
#include <utility>

#include "pmi/VXAssert.h"

// ---------------------------------------------------------------------------
// Message catalogue

// Descriptor of the catalogue "pmi.cat", opened when the library is loaded
// ((nl_catd)-1 when it could not be opened).
extern nl_catd pmi_catd;

// Set of the management API's texts in pmi.cat.
constexpr int PMI_CAT_SET = 85;

// Text number `number` of set 85: the catalogue's text, or the built-in default when
// the catalogue or the entry is missing; "" for a number without a built-in default.
const char* pmi_cat_text(int number);

// ---------------------------------------------------------------------------
// Exception family

enum ExceptionValue {
    NoException = 0,
    InvalidXValue = 1,
    ResourceLimXValue = 2,
    ProcessFailXValue = 3,
    NoSuchXValue = 4,
    WouldBlockXValue = 5,
    ConflictXValue = 6,
    Asn1ErrorXValue = 7,
    MdrStringErrorXValue = 8,
    MdrAsn1ErrorXValue = 9,
    TimeoutXValue = 11,
    CanceledXValue = 12,
    MultiplyDefinedXValue = 13
};

// Reference-counted reason text of the exceptions (shares its chunk like DataUnit; the
// owning chunk holds exactly the bytes given, the caller includes the NUL).
class ExceptDataUnit {
  public:
    struct EDUChunk {
        std::atomic<uint32_t> count;
        unsigned char* head;
        uint32_t size;
    };

    ExceptDataUnit() : duc(nullptr), start(0), len(0) {}
    ExceptDataUnit(unsigned long length, unsigned char* source);
    ExceptDataUnit(const ExceptDataUnit& o) : duc(o.duc), start(o.start), len(o.len) {
        if (duc) duc->count.fetch_add(1, std::memory_order_relaxed);
    }
    ExceptDataUnit& operator=(const ExceptDataUnit& o) {
        // The copy holds `o` (which may be this handle) before the old chunk is let go.
        ExceptDataUnit held(o);
        std::swap(duc, held.duc);
        std::swap(start, held.start);
        std::swap(len, held.len);
        return *this;
    }
    ~ExceptDataUnit() { release(); }

    unsigned long size() const { return duc ? len : 0; }
    operator const unsigned char*() const { return duc ? duc->head + start : nullptr; }
    const unsigned char& operator[](unsigned long index) const {
        VX_ASSERT(duc && len > index);
        return duc->head[start + index];
    }

    EDUChunk* duc;
    uint32_t start;
    uint32_t len;

  private:
    void release();
};

class ExceptionType {
  public:
    virtual ExceptionValue type() const = 0;
    virtual const char* name() const = 0;
    // A new heap copy of the object; the receiver owns it.
    virtual ExceptionType* copy() const = 0;
    virtual ~ExceptionType() {}
    virtual const char* reason() const { return "No particular reason"; }
};

class BaseExceptionType : public ExceptionType {
  public:
    explicit BaseExceptionType(ExceptionValue v) : value_(v) {}
    ExceptionValue type() const override { return value_; }
    const char* reason() const override { return "No basic reason"; }

  private:
    ExceptionValue value_;
};

class StringExceptionType : public BaseExceptionType {
  public:
    explicit StringExceptionType(ExceptionValue v) : BaseExceptionType(v) {}
    StringExceptionType(ExceptionValue v, const ExceptDataUnit& r)
        : BaseExceptionType(v), reason_(r) {}
    const char* reason() const override;
    // Formats the reason whole (past 64 KiB it is cut, with a note saying where), and the
    // text always ends in a newline.
    void set_reason(const char* format, va_list args);

  protected:
    ExceptDataUnit reason_;
};

#define PMI_STRING_EXCEPTION(X, V)                                                 \
    class X : public StringExceptionType {                                         \
      public:                                                                      \
        X() : StringExceptionType(V) {}                                            \
        explicit X(const char* format, ...) __attribute__((format(printf, 2, 3))); \
        X(const X& o) : StringExceptionType(o) {}                                  \
        ExceptionValue type() const override { return V; }                         \
        const char* name() const override { return #X; }                           \
        X* copy() const override { return new X(*this); }                          \
    }

PMI_STRING_EXCEPTION(InvalidX, InvalidXValue);
PMI_STRING_EXCEPTION(ProcessFailX, ProcessFailXValue);
PMI_STRING_EXCEPTION(NoSuchX, NoSuchXValue);
PMI_STRING_EXCEPTION(TimeoutX, TimeoutXValue);
PMI_STRING_EXCEPTION(CanceledX, CanceledXValue);
PMI_STRING_EXCEPTION(MultiplyDefinedX, MultiplyDefinedXValue);

class ResourceLimX : public ExceptionType {
  public:
    ResourceLimX() {}
    ExceptionValue type() const override { return ResourceLimXValue; }
    const char* name() const override { return "ResourceLimX"; }
    ResourceLimX* copy() const override { return new ResourceLimX(*this); }
};

// Never thrown by the library; catchers of the family drop it without a report.
class NominalX : public ExceptionType {
  public:
    ExceptionValue type() const override { return NoException; }
    const char* name() const override { return "NominalX"; }
    NominalX* copy() const override { return new NominalX(*this); }
};

// Throws a heap copy of a consistency-check failure of class X whose reason reads
// Failed "<expr>" in <file> line <n>.
[[noreturn]] void pmi_throw_failed_invalid(const char* expr, const char* file, int line);
[[noreturn]] void pmi_throw_failed_procfail(const char* expr, const char* file, int line);

#define PMI_CHECK_INVALID(c) \
    (__builtin_expect(!!(c), 1) ? (void)0 : pmi_throw_failed_invalid(#c, __FILE__, __LINE__))
#define PMI_CHECK_PROCFAIL(c) \
    (__builtin_expect(!!(c), 1) ? (void)0 : pmi_throw_failed_procfail(#c, __FILE__, __LINE__))

// ---------------------------------------------------------------------------
// Error frames

class PMIException;

// Top frame of the calling thread's stack (null in a thread that has pushed none).
extern thread_local PMIException* exception;
// ExceptionValue of the top frame's object (0 when it holds none).
extern thread_local ExceptionValue cur_except;

class PMIException {
  public:
    typedef void (*CaughtCallback)(ExceptionValue value, const char* reason);

    explicit PMIException(ExceptionType* e = nullptr);
    ~PMIException();

    PMIException(const PMIException&) = delete;
    PMIException& operator=(const PMIException&) = delete;

    // Replaces the held object (taking ownership of the new one).
    void set(ExceptionType* e);
    operator ExceptionValue() const { return except_ ? except_->type() : NoException; }

    // Object held by the frame (owned by the frame), or null.
    const ExceptionType* get() const { return except_; }
    bool success() const { return success_ != 0; }
    PMIException* next_frame() const { return next_; }

    // The calling thread's top frame; creates the thread's bottom frame when it has none.
    static PMIException* top();

    static void default_caught_cb(ExceptionValue value, const char* reason);
    // Process-wide hook called whenever a failure is set (set once at start-up).
    static CaughtCallback caught_cb;

  private:
    ExceptionType* except_;
    PMIException* next_;
    unsigned char success_;
};

// Every translation unit that includes this header makes sure the bottom frame exists.
class ExceptionInit {
  public:
    ExceptionInit();
};
static ExceptionInit pmi_exception_init_;

// ---------------------------------------------------------------------------
// Error codes and texts of API objects

typedef unsigned short ErrorType;

class Error {
  public:
    explicit Error(ErrorType code = 0) : code_(code), shared_(0), text_(nullptr) {}
    Error(const Error& o);
    ~Error();
    Error& operator=(const Error& o);

    ErrorType get_error_type() const { return code_; }
    const char* get_error_string();
    void set_error_type(ErrorType code);
    void set_error_string(const char* text);
    void set_error(ErrorType code, const char* text);
    void reset_error();

    static const char* error_to_string(ErrorType code);
    static void set_error_entry_callback(void (*cb)(Error*));
    static void (*error_entry_callback)(Error*);

    // Calls into the API now running (held by Boogie, pmi/Boogie.h). The counter belongs to
    // the single-threaded build: the thread-safe library defines none.
    static int pmi_call_depth;

  private:
    void drop_text();

    ErrorType code_;
    short shared_;
    char* text_;
};

class ErrorTable {
  public:
    static constexpr int NUM_ENTRIES = 27;
    ErrorTable();
    ~ErrorTable();
    // Text of code 0..25; "Invalid error type" for every other code.
    const char* get_error_string(int code) const;

  private:
    const char* texts_[NUM_ENTRIES];
};

// The process-wide table, built when the library is loaded.
extern ErrorTable* pmi_error_table;

// ---------------------------------------------------------------------------
// VXException

class VXException : public std::exception {
  public:
    VXException(const char* type, const char* why);
    VXException(const VXException& o);
    VXException& operator=(const VXException& o);
    ~VXException() override;
    const char* what() const noexcept override;
    [[noreturn]] virtual void raise() const;
    virtual const char* why() const { return what(); }

    static const char* const typeDelimiter;
    static const unsigned long typeDelimiterLen;

  private:
    char* message_;
};

// Throws the object with its dynamic type.
[[noreturn]] void raise(const VXException& e);
