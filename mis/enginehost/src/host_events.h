// The event reports of the engine host on its standard output, so that a test in another
// process sees what the host issued: every report goes to the recorder as it would
// without printing, and then out as one line
//
//   EVENT <event type> <object instance> <event information>
//
// each field the BER of the report's value in hex, "-" when the report has none. A
// report the recorder refuses is not printed.
#pragma once

#include <string>

#include "pmi/Message.h"

// Installs the printing issue function.
void host_print_events();
// The line of a report, without its newline (empty for anything but an event report).
std::string host_event_line(const Message* m);
