// The ZUZ server's service access point towards vx_mis. Null until the server has
// connected. Everything the server sends to vx_mis goes through it: its own event
// reports, the discriminator messages for the event distribution server, the
// access-control engine's traffic and the requests of the object services.
//
// It is set with set_raw_sap (mis/ServReq.h), which also follows the connection's
// detach; the event machinery only reads it.
//
//   if (MessageSAP* s = raw_sap) s->send(m, MessageSAP::NO_BLOCK_LIMIT);
//
// Single-threaded (the server's dispatch loop).
#pragma once

class MessageSAP;

extern MessageSAP* raw_sap;
