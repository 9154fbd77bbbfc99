// The time an API call gives the look-ups it makes at the metadata repository (labels,
// identifiers, ANY DEFINED BY types, modules, class descriptions).
//
// A blocking call that takes a time-out holds a LookupTimeout of it for its whole run, so
// that its look-ups wait no longer than it does. An application (or a bridge to another
// language) holds one around calls that take no time-out (the Image constructor, get_str,
// set_str ...) to bound their look-ups by a time of its own choosing. The look-ups inside
// one scope share its time: each waits what is left of it, and one that finds nothing left
// raises TimeoutX before it sends anything. The innermost scope of the thread counts.
// Outside every scope a look-up waits the default platform's DEFAULT_TIMEOUT (3600 seconds
// unless set).
//
// Work done for a call on another thread (the replies of an album's request are decoded by
// whichever thread dispatches them) takes the call's bound along: `current` on the
// caller's thread when the request goes out, a scope made of it where the work runs, so
// that those look-ups share the call's time as well.
//
// A look-up that runs out of time raises TimeoutX "No response after %d seconds" with the
// wait it had (its scope's whole time, not what was left of it when it was sent), and
// notes that on its thread. A call whose own parse or encoding swallows the look-up's
// exception holds a LookupExpiry over its run and asks it before reporting a failure of its
// own, so that the caller hears of the time-out instead of a text that blames the input.
#pragma once

#include <atomic>
#include <memory>

#include "pmi/Timer.h"

class ExceptionType;

class LookupTimeout {
  public:
    // `seconds` as a blocking call has evaluated its time-out (-12345.0 already replaced):
    // above 0 and below 1000000.0 a bound counted from now, from 1000000.0 on no bound. At
    // or below 0 the scope chooses nothing and the enclosing one stays in force.
    explicit LookupTimeout(double seconds);
    // The innermost chosen scope of a thread as it stands: its whole time and deadline
    // (`seconds` 0 when the thread holds none), and the mark a look-up that runs out of
    // it on another thread leaves for the scope's own `expired`.
    struct Bound {
        double seconds = 0;
        TOD deadline;
        std::shared_ptr<std::atomic<bool>> ran_out;
    };
    static Bound current();
    // A scope with that whole time and deadline on this thread (one whose deadline has
    // passed is already run out); a bound of none chooses nothing. It runs work of the
    // call the bound came from: a look-up that runs out of time within it marks that call,
    // and the scopes of this thread it runs inside do not count it as theirs.
    explicit LookupTimeout(const Bound& bound);
    ~LookupTimeout();
    LookupTimeout(const LookupTimeout&) = delete;
    LookupTimeout& operator=(const LookupTimeout&) = delete;

    // The seconds left to the innermost scope of the calling thread that chose a time (0
    // once they have run out); false when the thread holds none.
    static bool left(double& seconds);

    // The whole time of the innermost scope of the calling thread that chose one; false
    // when the thread holds none.
    static bool chosen(double& seconds);

    // Whether a look-up of this thread, or one made within this scope's bound on another
    // thread, ran out of time since the scope began: the call that holds the scope then
    // failed, even where its parse or its reply's decoding took the look-up's failure for
    // something else. `checked` passes a result on, or raises that look-up's TimeoutX;
    // `expiry` makes it (the caller owns it), null when there was none.
    bool expired() const;
    ExceptionType* expiry() const;
    template <class T>
    T checked(T result) const {
        raise_if_expired();
        return result;
    }
    void raise_if_expired() const;

  private:
    friend class LookupExpiry;
    // The innermost scope of the calling thread that chose a time; null when none did.
    static LookupTimeout* innermost_chosen();

    LookupTimeout* outer_;
    double seconds_;
    TOD deadline_;
    unsigned long expiries_at_;
    std::shared_ptr<std::atomic<bool>> ran_out_;  // made when the bound is first carried
    bool carried_ = false;                         // made from a Bound that chose a time
    double wait_at_ = 0;                           // the thread's last expired wait before it
};

class LookupExpiry {
  public:
    LookupExpiry();
    // True when a look-up of this thread ran out of time since construction.
    bool expired() const;
    // Raises that look-up's TimeoutX again, when there was one.
    void raise_if_expired() const;
    // The failure a call reports for `error`: that look-up's TimeoutX in its place (`error`
    // freed) when there was one, else `error` itself.
    ExceptionType* outcome(ExceptionType* error) const;

    // A look-up's wait of `seconds` ran out: noted, and the TimeoutX it raises made.
    static ExceptionType* note(double seconds);
    // The wait a look-up that was given `wait` had: its scope's whole time inside one.
    static double named_wait(double wait);

  private:
    unsigned long at_;
};
