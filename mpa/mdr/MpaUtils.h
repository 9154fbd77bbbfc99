// Adapter utilities of the metadata repository server: attribute lists, responses and
// the parameters of CMIS errors; notification destinations and event reports; object
// instance hashing; FDN-table registration; relative names; access checks.
//
// Conventions: [n] is a context-specific tag. The parse functions and
// make_attr_resp_list keep their errors in a frame of their own and answer false;
// break_up_ava, make_ava, make_set_info_status, decode_rdn and add_last_rdn raise into
// the caller's frame, each check first looking whether an error is already pending.
#pragma once

#include <cstdint>

#include "pmi/Address.h"
#include "pmi/Asn1Value.h"
#include "pmi/Debug.h"
#include "pmi/GenArrays.h"
#include "pmi/Message.h"
#include "pmi/MessageSAP.h"
#include "pmi/Oid.h"

class ACE;

extern Debug mpautils_error;
extern Debug mpautils_info;

VX_DECLARE_PLAIN_ARRAY(I32Array, int32_t);

// --- lists (Part of the request answering) ---------------------------------------------

// A get list: each element [0] or universal OBJECT IDENTIFIER, decoded into ids (values
// stays sized and empty). An empty list (no components) succeeds and leaves the arrays.
bool parse_get_attr_list(const Asn1Value& list, OidArray& ids, Asn1ValueArray& values);
// A modification list: SEQUENCE { [2] ENUMERATED operator OPTIONAL, id, value }. An
// operator 3 (set to default) carries no value and is taken without one.
bool parse_mod_attr_list(const Asn1Value& list, OidArray& ids, Asn1ValueArray& values,
                         I32Array& ops);
// A create list: SEQUENCE { id, value } elements.
bool parse_cr_attr_list(const Asn1Value& list, OidArray& ids, Asn1ValueArray& values);
bool break_up_ava(const Asn1Value& ava, Oid& id, Asn1Value& value);
// SEQUENCE { [0] id, value }.
bool make_ava(const Oid& id, const Asn1Value& value, Asn1Value& ava);
// [6] { AVA ... } of the attributes that have a value.
bool make_attr_resp_list(const OidArray& ids, const Asn1ValueArray& values, Asn1Value& list);
// Appends to list [0] { ENUMERATED status, [2] ENUMERATED modify operator (for 24 and
// 25), [0] id, value when given }.
bool make_set_info_status(long status, const Oid& id, const Asn1Value& value, Asn1Value& list,
                          long mod_op = 0);

// --- responses ---------------------------------------------------------------------

// The error information of a processing failure that names class and instance: the
// engine's specific error (errorId 2.9.3.2.5.1, errorInfo NULL).
Asn1Value processing_failure_info();
// Fills the error parameters of `res` from the request and the two extra values by the
// response type; fields the request's class does not carry stay empty.
void fill_in_err_resp(Message* res, const Message* req, const Asn1Value& first,
                      const Asn1Value& second);
// A new response of type t to `req` (its id, addresses swapped, errors filled) sent on
// sap; false (and the response freed) when it cannot be made or sent.
bool send_resp_to_source(MessageSAP* sap, MessType t, const Message* req, const Asn1Value& first,
                         const Asn1Value& second);
bool send_resp_to_source_linked(MessageSAP* sap, MessType t, const Message* req,
                                const Asn1Value& first, const Asn1Value& second, char linked);

// --- notifications ---------------------------------------------------------------------

class AddrListEntry {
  public:
    AddrListEntry(const Address& addr, MessageSAP* sap);
    ~AddrListEntry();
    AddrListEntry(const AddrListEntry&) = delete;
    AddrListEntry& operator=(const AddrListEntry&) = delete;

    static void add_address(const Address& addr, MessageSAP* sap);
    static bool send_notif_to_all(const Oid& event_type, const Asn1Value& oi, const Asn1Value& oc,
                                  const Asn1Value& info);
    // The entry of an address value, or null.
    static AddrListEntry* find(const Address& addr);
    static int count();

    Address addr;
    MessageSAP* sap;
};

// A relative name of one attribute: SET { SEQUENCE { OBJECT IDENTIFIER type, value } }.
Asn1Value rdn_of(const Oid& type, const Asn1Value& value);
// The local system's RDN that unqualified instances are placed under (a SET holding one
// SEQUENCE { systemId, the host name }).
Asn1Value my_local_system_rdn();
bool issue_notif(MessageSAP* sap, const Address& dst, const Oid& event_type, const Asn1Value& oi,
                 const Asn1Value& oc, const Asn1Value& info);
bool make_attr_chginfo(const OidArray& ids, const Asn1ValueArray& old_values,
                       const Asn1ValueArray& new_values, Asn1Value& result);

unsigned long hash_oi(const Asn1Value* oi);
int cmp_ois(const void* a, const void* b);

// --- FDN table -------------------------------------------------------------------------

// How long fdn_register and fdn_unregister wait for their reply, in milliseconds.
extern long fdn_reply_timeout_ms;
extern int no_reply;
// Where the FDN table requests go (the management information server's association);
// empty: the SAP's default destination.
extern Address fdn_table_address;
Asn1Value get_fdn_table_dn();
// Sends the registration and waits (dispatching) for its reply: true when a result or an
// error reply came; false when it could not be sent, when the wait timed out, or when
// another registration is still waiting.
bool fdn_register(MessageSAP* sap, long id, const Asn1Value& dn);
bool fdn_unregister(MessageSAP* sap, long id, const Asn1Value& dn);
void receive_resp(void* sap, void* handle);
// Waits for the reply of the one outstanding FDN request; false on time-out or when a
// wait is already under way.
bool wait_for_resp();

// --- relative names and access control -----------------------------------------------

bool decode_rdn(const Asn1Value& rdn, Oid& type, Asn1Value& value);
bool add_last_rdn(Asn1Value& oi, const Oid& type, const Asn1Value& value);
// The engine's decision on the request, asked as ace_operation_of(type) says; a refusal
// (1) for a type that is no CMIS request and when the engine fails.
int perform_access_control(ACE* engine, MessType type, const Asn1Value& first,
                           const Asn1Value& second, const ObjReqMess* req, const Message* res);
