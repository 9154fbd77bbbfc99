// Living with the library's scheduler: draining pending callbacks and asking the
// server how many messages it still holds for this application. Every wait here is
// bounded by the default platform's DEFAULT_TIMEOUT.
#pragma once

#include "pmi/Platform.h"

// Runs dispatch passes until the run queue is empty and the server holds nothing more
// for this application (or DEFAULT_TIMEOUT has passed).
void flush_events_callbacks();
// The number of outgoing messages the server holds for this application; 0 without a
// default platform (nothing is sent), when the send fails or when no reply comes within
// DEFAULT_TIMEOUT.
int queued_outgoing_count();
// Empties the class table and the platform switches.
void hi_hash_cleanup();
