// ErrorScope: an error frame built only when an error is raised under it, for code on hot
// paths that must keep the errors of what it calls apart from its caller's frame without
// paying for a PMIException each time nothing fails. Per thread, like the frames.
#pragma once

#include "pmi/PMIException.h"

// A frame made only when an error is raised under it. Code that wants the errors raised
// by what it calls kept apart from its caller's frame opens one of these instead of a
// PMIException: while nothing is raised, opening and closing it writes two thread-local
// words; the first raise under it (anything that reaches PMIException::top(), or a
// PMIException made under it) builds its frame in place, outermost pending scope first,
// so the stack of frames is the one plain PMIException frames would have made.
//
//     ErrorScope scope;
//     if (!step()) ...;
//     if (scope != NoException) pobj_reraise(scope.frame());
//
// Scopes are stack objects of one thread, closed in the reverse order of opening.
class ErrorScope {
  public:
    ErrorScope() noexcept;
    ~ErrorScope();
    ErrorScope(const ErrorScope&) = delete;
    ErrorScope& operator=(const ErrorScope&) = delete;

    operator ExceptionValue() const {
        return frame_ ? static_cast<ExceptionValue>(*frame_) : NoException;
    }
    // The scope's frame, or null while nothing has been raised under it.
    const PMIException* frame() const { return frame_; }
    // The object held by the scope's frame, or null.
    const ExceptionType* get() const { return frame_ ? frame_->get() : nullptr; }

  private:
    friend class PMIException;
    // Builds the frames of the calling thread's scopes still without one.
    static void materialize();
    // Builds the frames of `s` and of the n - 1 scopes outside it, outermost first.
    static void build(ErrorScope* s, int n);

    ErrorScope* outer_;
    PMIException* frame_;
    alignas(PMIException) unsigned char storage_[sizeof(PMIException)];
};
