// Scheduling of collection passes.
#include "datad_schedule.h"

namespace {

// Splits a long delay into steps of at most kMaxTimerStepMs and keeps the rest in remaining_ms,
// which dc_request_timer passes back here until it reaches zero. A delay of 2.5 times the limit
// takes three steps: full, full, half. A negative delay counts as zero.
void arm_delay(ScheduledRequest* r, SchedulerPort& port, int64_t ms) {
    port.purge(r);
    if (ms < 0) ms = 0;
    const int64_t step = ms > kMaxTimerStepMs ? kMaxTimerStepMs : ms;
    r->remaining_ms = ms - step;
    port.arm(r, static_cast<long>(step));
}

enum class PassOutcome { done, deleted, rescheduled };

// Runs a pass when the collector is unlocked and handles what happened during it.
PassOutcome pass(ScheduledRequest* r, SchedulerPort& port, int more, const char* deleted_line) {
    // With the collector locked the pass is skipped but still reported as done, so the callers go
    // on to set up the next one.
    if (port.collector_unlocked()) {
        // State 1 makes a dc_process_request call from inside run_pass set reschedule_after_pass
        // and return, rather than start a nested pass.
        r->set_operation_state(1);
        r->run_pass(more);
        if (r->get_delete_entry_flag()) {
            port.debug(deleted_line, r);
            port.destroy(r);
            // The entry is gone from here on, so callers must return without touching it.
            return PassOutcome::deleted;
        }
        r->set_operation_state(0);
    }
    if (r->reschedule_after_pass) {
        // Cleared before the call, and after the operation state is back to 0: otherwise the
        // nested call would defer again or its own pass would find the old flag. That call settles
        // timer and state itself and may destroy the entry, so callers stop on this outcome too.
        r->reschedule_after_pass = false;
        dc_process_request(r, port);
        return PassOutcome::rescheduled;
    }
    return PassOutcome::done;
}

// Whether another pass follows one made at `now`.
int more_after(time_t now, time_t stop, long interval) {
    // The comparison is strict: with stop 100 and interval 10, a pass at 89 has a successor, one
    // at 90 has none. The callers repeat this test with the same values before arming, so it must
    // change together with theirs.
    return interval > 0 && stop > now + interval ? 1 : 0;
}

}  // namespace

void dc_process_request(ScheduledRequest* r, SchedulerPort& port) {
    if (r->get_operation_state() == 1) {
        // From a blocking call of the running pass: decided when the pass returns.
        r->reschedule_after_pass = true;
        port.debug("process_request(Delay reschedule): entry=%p\n", r);
        return;
    }
    // Filed first: a deletion reported during the first pass finds the entry and defers
    // to the pass's end, instead of missing it and leaving it running.
    port.file(r);
    if (r->entry_locked()) {
        port.purge(r);
        r->store_request_state(kRequestDisabled);
        return;
    }
    const time_t start = r->request_start(), stop = r->request_stop();
    const long interval = r->request_interval();
    const time_t now = port.now();
    if (start > now) {
        // Widened before multiplying, so that a far-off start cannot overflow a 32-bit type.
        arm_delay(r, port, (static_cast<int64_t>(start) - now) * 1000);
        r->store_request_state(kRequestWaiting);
    } else if (stop > now) {
        switch (pass(r, port, more_after(now, stop, interval), "process_request(Delay delete): entry=%p\n")) {
            case PassOutcome::deleted:
            case PassOutcome::rescheduled: return;
            case PassOutcome::done: break;
        }
        if (interval <= 0) {
            port.debug("process_request: interval below one second, one pass only: entry=%p\n", r);
            r->store_request_state(kRequestFinished);
        } else if (stop > now + interval) {
            arm_delay(r, port, static_cast<int64_t>(interval) * 1000);
            r->store_request_state(kRequestRunning);
        } else {
            r->store_request_state(kRequestFinished);
        }
    } else {
        r->store_request_state(kRequestFinished);
    }
}

void dc_request_timer(ScheduledRequest* r, SchedulerPort& port) {
    // No pass is due until the whole delay has been used up.
    if (r->remaining_ms > 0) {
        // A step of a long delay.
        arm_delay(r, port, r->remaining_ms);
        return;
    }
    const int state = r->get_request_state();
    if (state != kRequestWaiting && state != kRequestRunning) {
        port.debug("Request state error.\n", r);
        return;
    }
    const time_t stop = r->request_stop();
    const long interval = r->request_interval();
    const time_t now = port.now();
    if (pass(r, port, more_after(now, stop, interval), "timer_callback(Delay delete): entry=%p\n") != PassOutcome::done)
        return;
    if (interval <= 0) {
        port.debug("timer_callback: interval below one second, one pass only: entry=%p\n", r);
        r->store_request_state(kRequestFinished);
    } else if (stop > now + interval) {
        arm_delay(r, port, static_cast<int64_t>(interval) * 1000);
        // The first timed pass moves a waiting request to running; later ones skip the redundant
        // store.
        if (r->get_request_state() != kRequestRunning) r->store_request_state(kRequestRunning);
    } else {
        r->store_request_state(kRequestFinished);
    }
}

void dc_restart_request(ScheduledRequest* r, SchedulerPort& port) {
    port.debug("restart_request: entry=%p\n", r);
    const int state = r->get_request_state();
    if (state == kRequestWaiting || state == kRequestRunning) port.purge(r);
    // Drops what was left of a long delay.
    r->remaining_ms = 0;
    r->store_request_state(kRequestWaiting);
    dc_process_request(r, port);
}
