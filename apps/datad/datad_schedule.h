// The scheduling of an entry's collection passes: whether its request is disabled,
// waiting for its start, running or finished; the passes, run at once or from one-shot
// timers; and the entry's "requestState" kept up to date.
//
// Times are whole seconds of the wall clock; delays are milliseconds in 64 bits, armed
// in steps of at most 2^31-1 ms (a step that is not the last only re-arms). An entry has
// at most one pending timer: every arming first removes the pending one. A schedule
// change that arrives while a pass of the entry runs (from a blocking call inside the
// pass) is recorded and acted on when the pass returns, as is the entry's deletion.
#pragma once

#include <time.h>

#include <cstdint>

// Request states, as "requestState" spells them: disabled, waiting, running, finished.
enum DCRequestStateValue { kRequestDisabled = 0, kRequestWaiting = 1, kRequestRunning = 2, kRequestFinished = 3 };

// What the scheduler needs of an entry.
class ScheduledRequest {
  public:
    virtual ~ScheduledRequest() = default;
    // The entry's "administrativeState" reads "locked".
    virtual bool entry_locked() = 0;
    // "requestStart", "requestStop" (an unreadable time is far in the future), "requestInterval".
    virtual time_t request_start() = 0;
    virtual time_t request_stop() = 0;
    virtual long request_interval() = 0;
    virtual int get_request_state() const = 0;
    // Sets the state and stores "requestState".
    virtual void store_request_state(int state) = 0;
    virtual int get_operation_state() const = 0;
    virtual void set_operation_state(int state) = 0;
    virtual char get_delete_entry_flag() const = 0;
    // One collection pass; `more` is 1 when another pass follows, 0 for the last.
    virtual void run_pass(int more) = 0;

    // The scheduler's own bookkeeping of the entry.
    int64_t remaining_ms = 0;       // of a long delay, after the armed step
    bool reschedule_after_pass = false;
};

// What the scheduler uses around the entries: the clock, the timers, the collector's
// administrative state and the table of entries.
class SchedulerPort {
  public:
    virtual ~SchedulerPort() = default;
    virtual time_t now() = 0;
    // Arms a one-shot timer of `ms` milliseconds (at most 2^31-1) for the entry.
    virtual void arm(ScheduledRequest* r, long ms) = 0;
    // Removes the entry's pending timer, if any.
    virtual void purge(ScheduledRequest* r) = 0;
    // The collector is unlocked: passes run.
    virtual bool collector_unlocked() = 0;
    // Files the entry in the table when its object is not there yet.
    virtual void file(ScheduledRequest* r) = 0;
    // Removes the entry from the table and deletes it.
    virtual void destroy(ScheduledRequest* r) = 0;
    // A debug line.
    virtual void debug(const char* line, const void* entry) = 0;
};

constexpr long kMaxTimerStepMs = 2147483647L;

// Decides the request anew (its creation or a change of its schedule); files the entry
// first.
void dc_process_request(ScheduledRequest* r, SchedulerPort& port);
// One expiry of the entry's timer.
void dc_request_timer(ScheduledRequest* r, SchedulerPort& port);
// A change of requestStart, requestStop, requestInterval or the entry's
// administrativeState: the pending timer removed, "waiting" stored, decided anew.
void dc_restart_request(ScheduledRequest* r, SchedulerPort& port);
