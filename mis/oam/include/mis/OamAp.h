// The access point: where CMIS requests enter the server. Every request that arrives on
// the server's CMIS service access point becomes a manager request activity whose one
// descriptor gets the transaction that the table of request types makes for it; requests
// the server issues to its own objects run as internal activities under a descriptor of
// the caller. Besides, the access point keeps the pending response callbacks of requests
// sent on a SAP and writes the full and the concise request logs.
//
//   OamAp::attach(sap);                   // the server's CMIS port: requests flow in
//   OamAp::receive_req(m, sap);           // or hand one over directly (takes m)
//   OamAp::receive_req(m, sup, BOND_ATOMIC, Callback(&done, me));   // internal request
//
// Single-threaded (scheduler thread).
#pragma once

#include <cstdint>
#include <string>

#include "mis/CheckData.h"
#include "mis/OamAct.h"
#include "mis/ObjReqXact.h"
#include "pmi/DebugI18n.h"
#include "pmi/MessageSAP.h"
#include "pmi/Pstatistic.h"

// Full prints of the requests received and the replies sent: action requests and
// results on actmsg_debug, every other message on oammsg_debug. The concise one-line
// log on concise_debug; scoped requests add their filter when concise_debug_filter is
// on too. All off at start-up.
extern Debug oammsg_debug;
extern Debug actmsg_debug;
extern DTDebugI18n concise_debug;
extern DTDebugI18n concise_debug_filter;

// The transaction the access point makes for a request's descriptor; null when none
// could be made.
typedef ActXact* (*OamApFactory)(ActXactDesc& d);

// The event report factory: the server takes no event reports on its CMIS port, so
// there is never a transaction (the request is answered resource limitation).
ActXact* DummyEventXact(ActXactDesc& d);

// The "OamApStats" record, in this order.
enum OamApStatCounter : unsigned long {
    AP_T_CALLBACK,
    AP_T_SAPS,
    AP_A_CALLBACK,
    AP_A_SAPS,
    AP_R_NOTREQ,  // messages taken from the port that were not requests (deleted)
    AP_NCOUNTERS
};
Pstatistic& oamap_stats();

class OamApSap;

// A pending response callback: the party (by Puid) that waits for the response to a
// request sent on a SAP under a response handle.
class OamApCallback {
  public:
    // Registers the callback; an existing one of that Puid is returned unchanged. Null
    // with ResourceLimX pending when it cannot be recorded.
    static OamApCallback* new_cb(MessageSAP& sap, const Puid& p, long handle, const Callback& cb);
    // The pending callback of that Puid, or null.
    static OamApCallback* find(const Puid& p);
    static size_t live();
    ~OamApCallback();

    PuidImpl puid;
    Callback cb;
    unsigned char notify = 0;
    OamApSap* sap = nullptr;
    long handle = 0;

  private:
    OamApCallback(const Puid& p, const Callback& c, long h) : puid(p), cb(c), handle(h) {}
};

class OamAp {
  public:
    // The start-up step: opens the server's CMIS port (init_mpa on zuz_port_num) and
    // attaches it. False with the failure raised when the port cannot be opened.
    static bool initialize(void* unused);
    // Makes `sap` the server's CMIS port: its requests come in through oam_receive_msgs
    // and its detach ends the process.
    static void attach(MessageSAP* sap);

    // A request from a manager on `sap`; takes m over. Always true: a request that
    // cannot be started is answered on `sap` (resource limitation or processing
    // failure); a message that is not a request is deleted and counted.
    static bool receive_req(Message* m, MessageSAP& sap);
    // A request of the server itself, run as an internal activity under `sup` (null:
    // the descriptor of the current transaction) with that bond; `done` receives an
    // ActivityResult once it has finished and then owns the activity (an
    // OamInternActivity holding the replies). Takes m over. False when it could not be
    // started for lack of resources (ResourceLimX is then the caller's exception), and
    // with InvalidX for a message that is not a request or a missing descriptor.
    static bool receive_req(Message* m, ActXactDesc* sup, ActXactBond bond, const Callback& done);
    // The completion of every management activity: destroys it.
    static void done_activity(void* unused, void* result);

    // The transaction factory of a request type, and the per-object factory that the
    // object request uses for it; null for types without one.
    static OamApFactory factory(MessType t);
    static OamReqXactFactory object_factory(MessType t);

    // Sends nothing in this server: true.
    static bool send_req(const Puid& p, Message* m, const Callback& cb, MessType* type,
                         long* handle);
    // The SAP reports the response for a pending callback (user data: the
    // OamApCallback, argument: the response handle). The callback is posted with the
    // response, or with null when the response cannot be taken or is not a reply.
    static void receive_resp(void* pending, void* handle);
    // Withdraws the pending callback of that Puid, if any.
    static void unpost_req(const Puid& p);
    // Everything that must happen when `sap` goes away: its activities stop replying
    // and its pending callbacks are posted with null.
    static void detach(MessageSAP& sap);

    // Ends the process after the server's own port went away (std::exit by default;
    // tests replace it).
    static void (*exit_process)(int status);
};

// The descriptor of a transaction; with null, that of the current transaction (null
// with InvalidX pending when there is none).
class OamApXact {
  public:
    static ActXactDesc* descp(ActXact* x);
};

// The server's CMIS SAP (null until attached, again null after its detach) and the
// port number start-up opens it on.
extern MessageSAP* oam_sap;
extern uint16_t zuz_port_num;

// The receive and detach callbacks of the server's CMIS SAP (user data: the SAP).
void oam_receive_msgs(void* sap, void* unused);
void oam_handle_detach(void* sap, void* unused);

// An activity for a request of the server itself: replies are kept, not sent.
class OamInternActivity : public OamActivity {
  public:
    OamInternActivity(Message* req, ActXactDesc* sup, ActXactBond bond, const Callback& done);
    ~OamInternActivity() override;
    const char* name() override { return "OAM Internal Request"; }
    void process(Message* reply) override;
    // Cancels nothing: answers status 2 at once.
    bool cancel(long msgid, bool (*match)(OamActivity*, OamActivity*), const Callback& cb) override;
    // The replies produced for the request, in order (owned).
    MessageQueue replies;
};

// The concise one-line log of a message (the request's source, or the reply's
// destination, as peer number): written on `d` when it is on. The text form is what
// oam_concise_text returns (with the filter when `with_filter`); empty for messages
// that have no concise form.
void print_concise_msg_info(Debug& d, const Message* m, const char* tag);
std::string oam_concise_text(const Message* m, const char* tag, bool with_filter);
// The slash form of a distinguished name: "/" before each RDN of a full name (none
// before the first of a local name), each RDN as label=value of its first assertion.
std::string oam_fdn_text(const Asn1Value& oi);

// The full print of a message under a title (none when null), with the access-control
// fields shown as "<hidden>". A host may install a fuller printer in oam_msg_printer.
void oam_print_msg(Debug& d, const Message* m, const char* title);
extern void (*oam_msg_printer)(Debug& d, const Message* m, const char* title);
