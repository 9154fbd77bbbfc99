// Errors and diagnostic categories of the metadata repository.
#include <cstdio>
#include <cstring>

#include "mis/MdrError.h"

Debug mdr_debug("mdr_debug", 0, stderr);
Debug mdr_info("mdr_info", 0, stderr);
DebugError mdr_error("mdr_error", 1, stderr);

namespace {
constexpr size_t kMaxReason = 1024;
}

MdrStringErrorX::MdrStringErrorX(MdrErrorType code, const char* first, const char* second)
    : StringExceptionType(MdrStringErrorXValue), code_(code) {
    char text[kMaxReason + 1];
    int n = std::snprintf(text, sizeof text, "\"%s\":%s", first ? first : "???",
                          second ? second : "???");
    // snprintf returns the length it wanted, not what it wrote: a 2000-character text is cut to
    // 1024, and a negative result counts as empty.
    size_t len = n < 0 ? 0 : std::min(static_cast<size_t>(n), kMaxReason);
    text[len] = '\0';
    // The length includes the terminating NUL.
    reason_ = ExceptDataUnit(len + 1, reinterpret_cast<unsigned char*>(text));
}

// Takes ownership of e. The first error in the top frame wins; a later one is deleted.
void mdr_raise(ExceptionType* e) {
    PMIException* top = PMIException::top();
    if (static_cast<ExceptionValue>(*top) != NoException) {
        delete e;
        return;
    }
    top->set(e);
}

// Hands the error to the next frame, unless that already holds one. It passes a copy because frame
// keeps its own.
void mdr_reraise(const PMIException& frame) {
    const ExceptionType* e = frame.get();
    PMIException* below = frame.next_frame();
    if (!e || !below || e->type() == NoException) return;
    if (static_cast<ExceptionValue>(*below) == NoException) below->set(e->copy());
}

bool mdr_pending() {
    return static_cast<ExceptionValue>(*PMIException::top()) != NoException;
}
