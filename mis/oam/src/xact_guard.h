// How the request transactions run the code of a managed object's class.
#pragma once

#include "pmi/ErrorScope.h"
#include "pmi/PMIException.h"

// The failure of `f`: an error recorded in a frame of its own or thrown as an exception
// object (NoException when neither happened). A thrown object is taken and freed.
template <class F>
ExceptionValue guarded(F&& f) {
    ErrorScope scope;
    try {
        f();
    } catch (ExceptionType* e) {
        ExceptionValue v = e->type();
        delete e;
        return v == NoException ? InvalidXValue : v;
    }
    return static_cast<ExceptionValue>(scope);
}

// Whether `f` failed that way (the error is dropped).
template <class F>
bool raises(F&& f) {
    return guarded(static_cast<F&&>(f)) != NoException;
}
