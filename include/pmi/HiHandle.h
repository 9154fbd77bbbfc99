// The high-level object API: what every handle and body shares.
//
// A handle is an Error (code and text of the last failure) plus one pointer to a
// reference-counted body; copies share the body and the last handle deletes it. The
// keyword constants name every property, state, event, operator and yes/no value that
// crosses the API.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>

#include "pmi/Callback.h"
#include "pmi/DataUnit.h"
#include "pmi/GenArrays.h"
#include "pmi/PMIException.h"
#include "pmi/VXMutex.h"

// ---------------------------------------------------------------------------
// Keyword constants

#define VX_HI_KEYWORDS(X)                                                                 \
    X(ACCESS) X(ACCESS_DENIED) X(APPLICATION_OBJNAME) X(APPLICATION_TYPE) X(ATTR_CHANGED) \
    X(STATE_CHANGED) X(RELATIONSHIP_CHANGED) X(AUTOIMAGE) X(BOOT) X(CHANGED) X(DEFAULT)   \
    X(DEFAULT_ALLOWED) X(DEFAULT_TIMEOUT) X(DERIVATION) X(DISCONNECTED) X(DOWN)           \
    X(EFFECTIVE_USER) X(PMI_ERROR) X(EXCLUDE) X(EXCLUDE_ALLOWED) X(EXISTS) X(FALSE)       \
    X(IGNORE) X(IGNORE_ALLOWED) X(IMAGE_EXCLUDED) X(IMAGE_INCLUDED) X(INCLUDE)            \
    X(INCLUDE_ALLOWED) X(LAST_ERROR) X(LOCATION) X(MAYBE) X(MISC_EVENT) X(MODIFIABLE)     \
    X(MOD_PENDING) X(NICKNAME) X(NICKNAME_IS_PERMANENT) X(NO) X(NONE) X(NOT_LOADED)       \
    X(OBJCLASS) X(OBJECT_CREATED) X(OBJECT_DESTROYED) X(OBJNAME) X(OBJFULLNAME)           \
    X(OWNERSHIP) X(PLATFORM_NICKNAME) X(PLATFORM_OBJNAME) X(PLATFORM_TYPE) X(POLL)        \
    X(RAW_EVENT) X(REPLACE) X(ADD) X(REMOVE) X(SET_TO_DEFAULT) X(BEST_EFFORT) X(ATOMIC)   \
    X(REPLACE_ALLOWED) X(SHARED) X(SHUTDOWN) X(SNAP) X(STATE) X(TICKET) X(TRACK)          \
    X(TRACKMODE) X(TRUE) X(UP) X(USER) X(WAIT) X(YES) X(ACTUAL_CLASS) X(MAX_GETSTR_SIZE)  \
    X(REPORT_GET_LIST_ERROR) X(REPORT_ANY_ERROR) X(VX_LOGIN_CLIENT_PROTOCOL) X(UDP)       \
    X(TCP) X(PRE_CACHE_ALL_TITLES) X(APP_ENTITY_TITLE) X(NUMBER_OF_QUEUED_OUTGOING_MESSAGES)

#define VX_HI_DECLARE_KEYWORD(name) extern const DataUnit du##name;
VX_HI_KEYWORDS(VX_HI_DECLARE_KEYWORD)
#undef VX_HI_DECLARE_KEYWORD
extern const DataUnit duVX;                // "VX"
extern const DataUnit duEMPTY;             // ""
extern const DataUnit duREQUEST_DENIED;    // "Request for Image is denied"
extern const DataUnit duREQUEST_FAILED;    // "Request for Image issue a processing failure"

// Every keyword in declaration order (83 of them).
extern const DataUnit* const hi_keywords[];
extern const unsigned hi_keyword_count;

// Text of a DataUnit, and a DataUnit owning a copy of a text.
std::string hi_str(const DataUnit& d);
DataUnit hi_du(const std::string& s);

// Catalogue text n of the library's set, the built-in text when the catalogue lacks it.
const char* hi_text(int n);

// A new heap exception whose reason is catalogue text n, formatted with the arguments.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <class X, class... A>
X* hi_exc(int n, A... args) {
    return new X(hi_text(n), args...);
}

// A new heap exception of class X whose reason is the text as it stands (its first 900
// characters): a "%s" of a format would cut each part at 100 characters and mark it "...".
template <class X>
X* hi_exc_text(const std::string& text) {
    std::string format;
    for (char c : text.substr(0, 900)) {
        if (c == '%') format += '%';
        format += c;
    }
    return new X(format.c_str());
}
#pragma GCC diagnostic pop

// ---------------------------------------------------------------------------
// Bodies

// Base of every body: the reference count and the mutex that guards it.
class HiBody {
  public:
    explicit HiBody(bool recursive);
    virtual ~HiBody();
    HiBody(const HiBody&) = delete;
    HiBody& operator=(const HiBody&) = delete;

    // One more reference, under the count mutex.
    void hi_take();
    // One reference fewer (never below 0); true when the count reached 0 and the
    // caller must delete the body. `was_zero` is set when there was nothing to drop.
    bool hi_drop(bool* was_zero = nullptr);
    unsigned long hi_refs();

    VXMutex count_mutex;
    unsigned long refcnt = 0;
};

// The handle part every handle class shares: the Error part and the body pointer.
template <class Body>
class HiHandle : public Error {
  public:
    HiHandle() : body_(nullptr) {}
    // Takes one reference on `b` (may be null).
    explicit HiHandle(Body* b) : body_(b) {
        if (body_) body_->hi_take();
    }
    HiHandle(const HiHandle& o) : Error(o), body_(o.body_) {
        if (body_) body_->hi_take();
    }
    HiHandle& operator=(const HiHandle& o) {
        Error::operator=(o);
        Body* nb = o.body_;
        if (nb) nb->hi_take();  // first, so that a = a keeps the body
        Body* old = body_;
        body_ = nb;
        release(old);
        return *this;
    }
    ~HiHandle() {
        release(body_);
        body_ = nullptr;
    }

    operator void*() const { return body_; }
    bool operator!() const { return body_ == nullptr; }
    Body* body() const { return body_; }

  protected:
    // The body or InvalidX with an empty reason.
    Body* need() const {
        if (!body_) throw new InvalidX();
        return body_;
    }
    static void release(Body* b) {
        if (b && b->hi_drop()) delete b;
    }
    // Adopts an already counted reference.
    void adopt(Body* b) {
        Body* old = body_;
        body_ = b;
        release(old);
    }

    Body* body_;
};

// The body behind a ref() token (its address plus one). An even token throws
// ProcessFailX with catalogue text `even_text`, a null body with `null_text` (0: an empty
// reason). keep 0 takes the token's reference over (one token fewer); any other value
// takes a reference of its own and leaves the token valid.
template <class Body>
Body* hi_from_token(void* token, char keep, int even_text, int null_text) {
    auto v = reinterpret_cast<uintptr_t>(token);
    if ((v & 1) == 0) throw hi_exc<ProcessFailX>(even_text);
    auto* b = reinterpret_cast<Body*>(v - 1);
    if (!b) throw null_text ? hi_exc<ProcessFailX>(null_text) : new ProcessFailX();
    if (keep) {
        b->hi_take();
    } else {
        VXMutexLock l(b->count_mutex);
        if (b->tokens > 0) --b->tokens;
    }
    return b;
}

// Index check of the API's arrays: InvalidX at or past the end.
[[noreturn]] void hi_index_fault(unsigned long index, unsigned long size);

// An array of the API header: copies move the elements out of the source.
template <class T>
class HiArray : public ObjectArray<T> {
  public:
    using ObjectArray<T>::ObjectArray;
    HiArray() = default;
    T& operator[](unsigned long i) const {
        if (i >= this->size) hi_index_fault(i, this->size);
        return ObjectArray<T>::operator[](i);
    }
};

// ---------------------------------------------------------------------------
// Deleters of the typed tables: each frees one object, nothing for null.
void deldu(void* p);
void delU32(void* p);
void delcallback(void* p);
void Delfunc(void* p);

// The callback the blocking forms pass (no function), and one that returns at once.
extern const Callback hi_empty_callback;
extern const Callback noop_callback;
