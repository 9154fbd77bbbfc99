// The 3GPP adapter's CMIS port and its agent object in the management information server.
//
//   GenericRequestListener l(port, &on_request, &GenericRequestListener::null_cb);
//   Oid id("1.3.6.1.4.1.99.1");
//   if (!l.init_cmip_agent_object(id, "{ { { ... } } }")) ...   // after def_platform connects
//
// The constructor opens the port through libvxmpa (init_mpa). Each request that arrives
// there is queued on the listener's MessageSAP and the receive callback is called with
// (listener, sap): it takes requests with MessageSAP::receive_request, answers through
// MessageSAP::send and frees what it received. The detach callback runs with the same
// arguments when the association library's half of the SAP pair goes. The listener
// looks at no request and answers none itself.
//
// Peers: libvxmpa accepts associations only from the hosts in VX_MPA_ALLOWED_PEERS
// (default the local host and the VX_SERVER host), so the adapter's port is not open to
// any peer.
//
// init_cmip_agent_object makes sure the server's FDN table holds the adapter's entry
// (class ...2.2.2.10.3.3, named {10.7.4 "CMIP"}/{10.7.3 agent_id}): it boots the entry
// and, when it is missing, sets its eleven "VX MPA" attributes (addresses of this host
// and port, the managed names) and creates it. An existing entry is left as it is. It
// blocks its thread during the boot and the create.
//
// Failures: the constructor throws ResourceLimX* when the port cannot be opened and
// InvalidX* for a port outside 1..65535; init_cmip_agent_object returns false (with a
// config_debug line, except for a value the API refuses) and passes the API's exceptions
// on.
//
// Threads: the callbacks run in the scheduler, on whichever thread dispatches posted
// callbacks; the listener takes no lock.
#pragma once

#include "pmi/MessageSAP.h"
#include "pmi/Oid.h"

class GenericRequestListener {
  public:
    using ListenerCallback = void (*)(void* listener, void* sap);

    GenericRequestListener(unsigned long port, ListenerCallback receive_cb, ListenerCallback detach_cb);

    bool init_cmip_agent_object(Oid& agent_id, const char* managed_dns);

    // Prints "detached  from port " on config_debug; fits either callback.
    static void null_cb(void* listener, void* sap);

    unsigned long get_port() const { return port; }
    MessageSAP* get_sap() const { return sap; }

  private:
    unsigned long port;
    MessageSAP* sap;
};

// The agent object's class and the attribute types of its two RDNs.
extern const Oid agent_class_oid;
extern const Oid agent_rdn1_oid;
extern const Oid agent_rdn2_oid;
