// The stand-in's commands on the debug port (loopback only):
//
//   mis assoc                 associations: tag, application, login user, privileged,
//                             queue length, peer, AE title in hex (never a cookie)
//   mis objects [prefix]      own objects
//   mis routes                the route table and the relays
//   mis actions               the M-ACTIONs each relay sent on, by action type:
//                             "<target> <action type> <count>" lines ("none" before any)
//   mis counters              refused, accepted, stray replies, dropped events, timeouts
//   mis inject <hex BER>      distributes an EventReportArgument as an internal event
//   mis record on|off         appends every decoded message (association user information
//                             never) to $VX_RUNTIME/debug/vx_mis_standin.rec, and each
//                             APDU of the application associations as "IN <hex>" or
//                             "OUT <hex>" to $VX_RUNTIME/debug/vx_mis_standin.apdu
//   mis abort <tag>           aborts one application association
//   mis refuse-set <application> <attribute OID>
//                             the next association of that application accepted after
//                             it has its M-SETs of the attribute answered accessDenied
//   mis refuse-attr <application> <attribute OID>
//                             the same, answered with an attribute error (accessDenied)
//                             for that attribute, the set's other attributes listed as
//                             asked and none applied
//   mis refuse-set off        no more (of either)
//   mis eds                   the event distribution entries, one line each
//   mis eds switch <efdName> <n>
//                             makes backup destination n (from 1) of the discriminator
//                             active (efdName: the hex BER of its [2] name, or the text of
//                             its last RDN) and distributes the active-destination report
#pragma once

#include <string>

namespace mis {

// Opens the standard debug port on `port` (0: a free one) with the standard commands and
// "mis"; false with `why`.
bool open_debug_port(long port, std::string& why);
// Runs one "mis" command line (the words after "mis") and returns the reply text.
std::string run_command(const std::string& line);

}  // namespace mis
