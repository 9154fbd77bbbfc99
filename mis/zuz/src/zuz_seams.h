// What the ZUZ server's start-up calls of the server's event and access-control parts.
// zuz_seams.cpp holds stand-ins for them until those parts are built into the program:
// each stand-in says below what it does meanwhile.
#pragma once

#include <string>

class MessageSAP;

// Subscribes the server to the event reports that the management information server hands
// it on `sap`, its client connection (each one goes to zuz_raw_event_cb). False with the
// reason in `why` when the subscription is refused. Stand-in: nothing is subscribed
// (zuz_raw_event_cb of mis/ZuzEvents.h is the callback to subscribe).
bool zuz_subscribe_raw_events(MessageSAP* sap, std::string& why);

// Builds the access-control sieve and starts the access-control engine; the first work of
// the dispatch loop. False with the engine's text in `why` when the engine refuses to
// start (thrown as ACEException by the engine: the caller catches it). Stand-in: no sieve;
// the engine is the default one of platform/ace, made from VX_ACE_RULES or
// VX_ACE_PERMIT_ALL.
bool zuz_start_access_control_engine(std::string& why);
