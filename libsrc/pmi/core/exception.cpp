// The exception family, error frames, Error/ErrorTable, VXException and the catalogue.
#include <locale.h>
#include <nl_types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "pmi/Debug.h"
#include "pmi/ErrorScope.h"
#include "pmi/PMIException.h"

// ---------------------------------------------------------------------------
// Catalogue

nl_catd pmi_catd = reinterpret_cast<nl_catd>(-1);

namespace {

struct MsgDef {
    int number;
    const char* text;
};

const MsgDef kBuiltinMsgs[] = {
#define MSG(n, s) {n, s},
#include "pmi_msgs_all.inc"
#undef MSG
    {-1, ""}};

// The built-in defaults sorted by number (the first definition of a number wins).
const std::vector<MsgDef>& builtin_table() {
    static const std::vector<MsgDef> table = [] {
        std::vector<MsgDef> t(std::begin(kBuiltinMsgs), std::end(kBuiltinMsgs) - 1);
        std::stable_sort(t.begin(), t.end(),
                         [](const MsgDef& a, const MsgDef& b) { return a.number < b.number; });
        return t;
    }();
    return table;
}

const char* builtin_text(int number) {
    const auto& t = builtin_table();
    auto it = std::lower_bound(t.begin(), t.end(), number,
                               [](const MsgDef& d, int n) { return d.number < n; });
    return (it != t.end() && it->number == number) ? it->text : "";
}

}  // namespace

const char* pmi_cat_text(int number) {
    return catgets(pmi_catd, PMI_CAT_SET, number, builtin_text(number));
}

extern "C" void vx_assert_fail(const char* expr, const char* file, int line) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, file, line);
    std::fflush(stderr);
    std::abort();
}

// ---------------------------------------------------------------------------
// Reason texts

ExceptDataUnit::ExceptDataUnit(unsigned long length, unsigned char* source)
    : duc(nullptr), start(0), len(0) {
    if (length == 0) return;
    void* block = std::malloc(sizeof(EDUChunk) + length);
    if (!block) throw new ResourceLimX;
    EDUChunk* c = new (block) EDUChunk;
    c->count.store(1, std::memory_order_relaxed);
    c->head = reinterpret_cast<unsigned char*>(c + 1);
    c->size = static_cast<uint32_t>(length);
    if (source) std::memcpy(c->head, source, length);
    duc = c;
    len = c->size;
}

void ExceptDataUnit::release() {
    if (!duc) return;
    EDUChunk* c = duc;
    duc = nullptr;
    if (c->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        c->~EDUChunk();
        std::free(c);
    }
}

const char* StringExceptionType::reason() const {
    if (reason_.size() == 0) return "(no reason provided)";
    return reinterpret_cast<const char*>(static_cast<const unsigned char*>(reason_));
}

namespace {

// The longest reason kept: far above any message of the system, a bound only against a
// runaway argument. A reason cut there says so, and how long it was.
constexpr size_t kReasonRoom = 64 * 1024;

}  // namespace

void StringExceptionType::set_reason(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    char first[512];
    const int n = std::vsnprintf(first, sizeof first, format ? format : "", args);
    std::string text;
    if (n > 0 && static_cast<size_t>(n) < sizeof first) {
        text.assign(first, static_cast<size_t>(n));
    } else if (n > 0) {
        // Formatted again, whole up to the bound.
        const size_t keep = std::min(static_cast<size_t>(n), kReasonRoom);
        text.resize(keep + 1);
        std::vsnprintf(text.data(), keep + 1, format, again);
        text.resize(keep);
        if (static_cast<size_t>(n) > kReasonRoom)
            text += " [the reason is cut here, at " + std::to_string(kReasonRoom) + " of its " +
                    std::to_string(n) + " bytes]";
    }
    va_end(again);
    if (text.empty() || text.back() != '\n') text += '\n';
    reason_ = ExceptDataUnit(text.size() + 1, reinterpret_cast<unsigned char*>(text.data()));
}

#define PMI_STRING_EXCEPTION_CTOR(X, V)                      \
    X::X(const char* format, ...) : StringExceptionType(V) { \
        va_list ap;                                          \
        va_start(ap, format);                                \
        set_reason(format, ap);                              \
        va_end(ap);                                          \
    }

PMI_STRING_EXCEPTION_CTOR(InvalidX, InvalidXValue)
PMI_STRING_EXCEPTION_CTOR(ProcessFailX, ProcessFailXValue)
PMI_STRING_EXCEPTION_CTOR(NoSuchX, NoSuchXValue)
PMI_STRING_EXCEPTION_CTOR(TimeoutX, TimeoutXValue)
PMI_STRING_EXCEPTION_CTOR(CanceledX, CanceledXValue)
PMI_STRING_EXCEPTION_CTOR(MultiplyDefinedX, MultiplyDefinedXValue)

namespace {

void set_reason_f(StringExceptionType& x, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    x.set_reason(format, ap);
    va_end(ap);
}

// Format of a consistency-check reason; a percent sign of the expression stays literal.
std::string failed_format(const char* expr) {
    std::string f = "Failed \"";
    for (const char* p = expr; *p; ++p) {
        if (*p == '%') f += '%';
        f += *p;
    }
    f += "\" in %s line %d";
    return f;
}

}  // namespace

void pmi_throw_failed_invalid(const char* expr, const char* file, int line) {
    InvalidX x;
    set_reason_f(x, failed_format(expr).c_str(), file, line);
    throw x.copy();
}

void pmi_throw_failed_procfail(const char* expr, const char* file, int line) {
    ProcessFailX x;
    set_reason_f(x, failed_format(expr).c_str(), file, line);
    throw x.copy();
}

// ---------------------------------------------------------------------------
// Error frames

// Read and set by every scope opened and closed, several dozen times a request: words of
// the initial thread-local block (no look-up call per use here), like error_scope_top.
__attribute__((tls_model("initial-exec"))) thread_local PMIException* exception = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local ExceptionValue cur_except = NoException;
PMIException::CaughtCallback PMIException::caught_cb = &PMIException::default_caught_cb;

namespace {

// The bottom frame of a thread, freed when the thread ends.
struct BottomFrame {
    PMIException* frame = nullptr;
    ~BottomFrame() { delete frame; }
};
thread_local BottomFrame bottom_frame;

// The innermost open ErrorScope of the thread. Scopes without a frame are always the
// innermost ones: building any frame builds theirs first.
// Read on every scope opened and closed: a word of the initial thread-local block.
__attribute__((tls_model("initial-exec"))) thread_local ErrorScope* error_scope_top = nullptr;

}  // namespace

ErrorScope::ErrorScope() noexcept : outer_(error_scope_top), frame_(nullptr) {
    error_scope_top = this;
    cur_except = NoException;
}

ErrorScope::~ErrorScope() {
    error_scope_top = outer_;
    if (frame_) {
        frame_->~PMIException();
    } else if (outer_ && !outer_->frame_) {
        cur_except = NoException;
    } else {
        cur_except = exception ? static_cast<ExceptionValue>(*exception) : NoException;
    }
}

void ErrorScope::build(ErrorScope* s, int n) {
    if (n > 1) build(s->outer_, n - 1);
    new (s->storage_) PMIException(nullptr);
}

void ErrorScope::materialize() {
    // Every pending scope is marked first, so that building one frame does not come back
    // here for the scopes inside it; then the frames are built outermost first, each
    // linked above the one before it.
    int n = 0;
    for (ErrorScope* s = error_scope_top; s && !s->frame_; s = s->outer_, ++n)
        s->frame_ = reinterpret_cast<PMIException*>(s->storage_);
    if (n > 0) build(error_scope_top, n);
}

PMIException::PMIException(ExceptionType* e) : except_(e), next_(exception), success_(1) {
    if (error_scope_top && !error_scope_top->frame_) {
        ErrorScope::materialize();
        next_ = exception;
    }
    exception = this;
    cur_except = e ? e->type() : NoException;
}

PMIException::~PMIException() {
    if (exception == this) {
        exception = next_;
    } else {
        // Out-of-order destruction: unlink the frame where it is.
        for (PMIException* f = exception; f; f = f->next_) {
            if (f->next_ == this) {
                f->next_ = next_;
                break;
            }
        }
    }
    cur_except = exception ? static_cast<ExceptionValue>(*exception) : NoException;
    delete except_;
}

void PMIException::set(ExceptionType* e) {
    if (e != except_) delete except_;
    except_ = e;
    ExceptionValue v = e ? e->type() : NoException;
    if (v != NoException) {
        success_ = 0;
        if (caught_cb) caught_cb(v, e->reason());
    } else {
        success_ = 1;
    }
    // The top frame's value, unless a scope without a frame yet stands above it.
    if (exception == this && !(error_scope_top && !error_scope_top->frame_)) cur_except = v;
}

PMIException* PMIException::top() {
    if (error_scope_top && !error_scope_top->frame_) ErrorScope::materialize();
    if (!exception) bottom_frame.frame = new PMIException(nullptr);
    return exception;
}

void PMIException::default_caught_cb(ExceptionValue value, const char* reason) {
    exception_info.print("In Exception::default_caught_cb : value %d, reason : %s\n",
                         static_cast<int>(value), reason ? reason : "");
}

ExceptionInit::ExceptionInit() {
    PMIException::top();
}

// ---------------------------------------------------------------------------
// Error and ErrorTable

ErrorTable* pmi_error_table = nullptr;
void (*Error::error_entry_callback)(Error*) = nullptr;

ErrorTable::ErrorTable() {
    setlocale(LC_ALL, "");
    // Numbers are read and written in the portable notation whatever the environment's
    // locale (the protocol texts of the system depend on it).
    setlocale(LC_NUMERIC, "C");
    pmi_catd = catopen("pmi.cat", 0);
    for (int i = 0; i < NUM_ENTRIES; ++i)
        texts_[i] = catgets(pmi_catd, PMI_CAT_SET, i + 1, builtin_text(i + 1));
    pmi_error_table = this;
}

ErrorTable::~ErrorTable() {
    if (pmi_error_table == this) pmi_error_table = nullptr;
}

const char* ErrorTable::get_error_string(int code) const {
    if (code < 0 || code >= NUM_ENTRIES - 1) code = NUM_ENTRIES - 1;
    return texts_[code];
}

const char* Error::error_to_string(ErrorType code) {
    if (pmi_error_table) return pmi_error_table->get_error_string(code);
    int n = code < ErrorTable::NUM_ENTRIES - 1 ? code : ErrorTable::NUM_ENTRIES - 1;
    return pmi_cat_text(n + 1);
}

void Error::set_error_entry_callback(void (*cb)(Error*)) {
    error_entry_callback = cb;
}

Error::Error(const Error& o) : code_(o.code_), shared_(o.shared_), text_(o.text_) {
    if (o.text_ && !o.shared_) text_ = strdup(o.text_);
}

Error::~Error() {
    drop_text();
}

void Error::drop_text() {
    if (text_ && !shared_) std::free(text_);
    text_ = nullptr;
    shared_ = 0;
}

Error& Error::operator=(const Error& o) {
    if (this == &o) return *this;
    if (o.text_ && o.shared_) {
        drop_text();
        code_ = o.code_;
        text_ = o.text_;
        shared_ = 1;
        return *this;
    }
    drop_text();
    set_error(o.code_, o.text_);
    return *this;
}

const char* Error::get_error_string() {
    if (!text_) {
        text_ = const_cast<char*>(error_to_string(code_));
        shared_ = 1;
    }
    return text_;
}

void Error::set_error_type(ErrorType code) {
    code_ = code;
    drop_text();
}

void Error::set_error_string(const char* text) {
    if (!text || !*text) return;
    if (text_ && (text_ == text || std::strcmp(text_, text) == 0)) return;
    size_t n = std::strlen(text);
    if (text_ && !shared_ && std::strlen(text_) >= n) {
        std::memmove(text_, text, n + 1);
        return;
    }
    drop_text();
    if (text == error_to_string(code_)) {
        text_ = const_cast<char*>(text);
        shared_ = 1;
    } else {
        text_ = strdup(text);
        shared_ = 0;
    }
}

void Error::set_error(ErrorType code, const char* text) {
    set_error_type(code);
    set_error_string(text);
}

void Error::reset_error() {
    code_ = 0;
    drop_text();
}

// ---------------------------------------------------------------------------
// VXException

const char* const VXException::typeDelimiter = " : ";
const unsigned long VXException::typeDelimiterLen = std::strlen(VXException::typeDelimiter);

namespace {

char* join_message(const char* type, const char* why) {
    std::string m = type ? type : "";
    m += VXException::typeDelimiter;
    m += why ? why : "";
    return strdup(m.c_str());
}

}  // namespace

VXException::VXException(const char* type, const char* why) : message_(join_message(type, why)) {}

VXException::VXException(const VXException& o)
    : std::exception(o), message_(strdup(o.message_ ? o.message_ : "")) {}

VXException& VXException::operator=(const VXException& o) {
    if (this != &o) {
        char* m = strdup(o.message_ ? o.message_ : "");
        std::free(message_);
        message_ = m;
    }
    return *this;
}

VXException::~VXException() {
    std::free(message_);
}

const char* VXException::what() const noexcept {
    return message_ ? message_ : "";
}

void VXException::raise() const {
    throw VXException(*this);
}

void raise(const VXException& e) {
    e.raise();
    std::abort();  // not reached: raise always throws
}

// ---------------------------------------------------------------------------
// Load-time objects, constructed before the ordinary globals of the library.

__attribute__((init_priority(110))) Debug exception_info("exception_info", 0, stderr);
__attribute__((init_priority(110))) static ErrorTable error_table;

// This file's macros end with it: its library compiles several sources as one unit.
#undef PMI_STRING_EXCEPTION_CTOR
