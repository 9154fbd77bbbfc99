// The event reports of the engine host leave the process in two ways, each optional:
//
// - printed on its standard output, so that a test in another process sees what the host
//   issued: one line per report,
//
//     EVENT <event type> <object instance> <event information>
//
//   each field the BER of the report's value in hex, "-" when the report has none;
// - sent unconfirmed on the server's client connection (raw_sap, its association to the
//   management information server), as the object server hands its events to the
//   server for distribution.
//
// Every report still goes to the recorder as it would without either. A report the
// recorder refuses is neither printed nor sent.
#pragma once

#include <string>

#include "pmi/Message.h"

// Installs the printing issue function.
void host_print_events();
// Sends a copy of every report on raw_sap, unconfirmed, while `on`; a report that cannot
// be sent (no connection, or the send fails) is counted, and the recorder keeps it all
// the same.
void host_forward_events(bool on);
// Reports that could not be sent on the association.
unsigned long host_events_unsent();
// The line of a report, without its newline (empty for anything but an event report).
std::string host_event_line(const Message* m);
