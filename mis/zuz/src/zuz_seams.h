// What the ZUZ server's start-up calls of the server's event and access-control parts.
#pragma once

#include <cstdint>
#include <string>

class Asn1Value;
class DataUnit;
class Message;
class MessageSAP;

// Subscribes the server to the event reports that the management information server hands
// it on `sap`, its client connection: every event report that arrives there goes to
// zuz_raw_event_cb (mis/ZuzVxm.h), other requests are answered with a processing
// failure. Then unlocks the server's application object (administrativeState unlocked,
// the discriminator left as the server made it, and:{}), so that the management
// information server starts handing the events over. False with the reason in `why`
// when the unlocking is refused or not answered within `seconds`.
bool zuz_subscribe_raw_events(MessageSAP* sap, std::string& why, double seconds = 30.0);

// The two halves of the subscription. The request callback of the client connection
// (`sap` the connection's MessageSAP): takes every queued request in arrival order; an
// event report runs through zuz_raw_event_cb (a confirmed one is then answered with an
// empty result), a confirmed request of any other kind is answered with a processing
// failure. And the unlocking of the application object of association `tag`: a confirmed
// M-SET of its administrativeState, waited for at most `seconds`.
void zuz_receive_raw_events(void* sap, void* unused);
bool zuz_unlock_application(MessageSAP* sap, int tag, std::string& why, double seconds);

// Reads the installation's relay secret from `path` (a file refused or missing is
// reported: then no association names its requester) and has the CMIS port ask each
// association it accepts for the relay's proof (zuz_relay_challenge, then
// zuz_relay_confirmed). Runs before the server becomes the database user, who need not
// own the file: the file stays open, and each challenge reads the secret in force again
// through it, so a renewal (RelaySecret::renew) counts from the next association on.
void zuz_trust_relay_secret(const std::string& path);
// The two steps of the proof (MpaPeerProof): the answer to the AARQ's challenge `auth`
// (false for an association that offers none), under the secret the file holds now,
// then whether the relay's confirming
// value `shown` is the one expected. An association that does not prove itself is
// reported with its peer at `calling_paddr` (never a value), at most once a second.
bool zuz_relay_challenge(const Asn1Value& auth, const DataUnit& calling_paddr, Asn1Value& answer,
                         std::string& expect);
bool zuz_relay_confirmed(const std::string& expect, const Asn1Value& shown,
                         const DataUnit& calling_paddr);
// Whether the request came over such an association: only such a request may name its
// requester in the access-control field (MisAccessControl::SetRequesterTrust).
bool zuz_request_from_mis(const Message* request);

// The filter text the access-control sieve is built from; a test build of the server may
// point it elsewhere before start-up.
extern const char* zuz_ac_filter_text;

// Loads the engine's rule table, builds the access-control sieve and the server's
// access-control engine, trusts the requester named by requests from the management
// information server; the first work of the dispatch loop. 0 when access control runs,
// otherwise the exit status, the reason printed: catalogue text 10 for a filter that
// cannot be built, the engine's text and 127 for an engine that refuses to start
// (ACEException), 128 and 129 for anything else it throws, the rule table's reason and
// 127 for rules that cannot be read. Raw events that arrive meanwhile wait on the
// connection and go through the sieves once it has ended.
int zuz_start_access_control_engine();
