// Living with the library's scheduler: draining pending callbacks and asking the
// server how many messages it still holds for this application. Every wait here is
// bounded by the default platform's DEFAULT_TIMEOUT.
#pragma once

#include <sys/select.h>

#include "pmi/Platform.h"

class Message;

// Runs dispatch passes until the run queue is empty and the server holds nothing more
// for this application (or DEFAULT_TIMEOUT has passed).
void flush_events_callbacks();
// The number of outgoing messages the server holds for this application; 0 without a
// default platform (nothing is sent), when the send fails or when no reply comes within
// DEFAULT_TIMEOUT.
int queued_outgoing_count();
// Empties the class table and the platform switches.
void hi_hash_cleanup();
// Drains the pending callbacks and, with `exchange`, makes one request-and-reply round
// with the server of `p` (the default platform), waiting at most DEFAULT_TIMEOUT.
void flush_scheduler_buffer(char exchange, Platform p);
// The scheduler's descriptor interests for a host program's own select loop. The first
// calls first make sure the event server forwards this application's events: unless
// three read descriptors below 32 are already registered, up to two rounds let every
// event through, send an "edssync" event report and restore the application's
// discriminator; a failed restore leaves that for the next call.
void pmi_sched_get_fds(fd_set& rd, fd_set& wr, fd_set& ex);
// Fetches the description of an object class from the repository once; true.
char precache_class_mdr(const DataUnit& cls);

// The requests these functions send (new messages; the caller owns them).
Message* hi_queued_count_request(long id);
Message* hi_flush_request(long id);

// The pause between the steps of the synchronisation (tests replace it; null restores
// sleep(3)), and its state.
void hi_set_eds_pause(void (*pause)(unsigned seconds));
bool hi_eds_sync_pending();
void hi_reset_eds_sync();
