// The repository client: fetches the GDMO definitions that the server's metadata
// repository lacks from the metadata repository server (vx_mdr), and the subclass query
// over the repository.
//
// A request is one M-ACTION to the server's management object asking for a dump of one
// definition, sent on the look-up side of the repository link (pmi/MdrLink.h) and waited
// for with mdr_dispatch_recursive. The decoders enter the dump into the repository and
// fetch, depth first, every definition it refers to that the repository lacks. The
// repository is the cache: a definition once entered is found there by the next caller.
//
// Failures are raised into the caller's error frame (the first error wins) and the
// operation returns 0 or null:
//   - no link: ProcessFailX "MDR Disconnected";
//   - no answer within VX_MDR_REQUEST_TIMEOUT: TimeoutX;
//   - a definition the server does not know (an error reply or the failure value
//     [0] 1): ProcessFailX "<dotted OID or "document":label> is not known to the metadata
//     repository server", with one line on mdr_error;
//   - a malformed dump: InvalidX or MdrAsn1ErrorX naming the step;
//   - fetches nested deeper than kMdrMaxNesting: InvalidX naming the chain.
// Nothing is thrown out of these functions, and no error leaves the reply callback.
#pragma once

#include <string>

#include "mis/MdrDocLabel.h"
#include "mis/Repository.h"
#include "pmi/Asn1Module.h"
#include "pmi/Message.h"
#include "pmi/MessageSAP.h"

// How deep fetches may nest (a class, its superclass, that one's package ...).
constexpr int kMdrMaxNesting = 64;

class MdrAccess {
  public:
    // The kind of dump a request asks for; selects the action type.
    enum MdrData {
        DOC_REP = 0,
        OC_REP = 1,
        PACK_REP = 2,
        PARAMETER_REP = 3,
        NB_REP = 4,
        ATTR_REP = 5,
        BEHAV_REP = 6,
        ACTION_REP = 7,
        NOTIF_REP = 8,
        NB_INFO = 9,
        ASN1_MODULE = 10,  // an ASN.1 module by OID, or by name when the OID is empty
    };

    // Sends one dump request, naming the definition by `oid` ([1]) or, when the OID is
    // empty, by `dl` ([2] document, label), and waits for the reply. 1 when an answer
    // came: `reply` holds the dump, or an ASN.1 NULL when the answer was no usable action
    // result (the error raised says why). 0 when nothing could be sent or the link was
    // lost while waiting.
    static char send_action_req(MdrData kind, const Oid& oid, const MdrDocLabel& dl,
                                Asn1Value& reply);
    // The request send_action_req sends (without destination and id); null when memory
    // runs out. The caller owns it.
    static ActionReq* request(MdrData kind, const Oid& oid, const MdrDocLabel& dl);

    // The object class of that OID, fetched with everything it needs and its name
    // bindings when the repository lacks it.
    static OCRepository* mdr_retrieve(const Oid& oc);
    // The name binding of that OID, fetched when the repository lacks it.
    static NBRepository* mdr_retrieve_nb(const Oid& nb);

    // The ASN.1 module of that OID or name from the server, as the module store takes it;
    // empty when the server does not have it or cannot be asked (no error is left).
    static Asn1Module mdr_retrieve_module(const Oid& oid, const DataUnit& name);
    // From now on a module missing from the module store (the types of a platform
    // document, named by the syntaxes of its definitions) is fetched from the server.
    // Idempotent.
    static void fetch_missing_modules();

    // The decoders: each enters one dump into the repository (fetching what it refers to
    // and the repository lacks); 1 on success, 0 with an error raised. decode_oc_rep
    // leaves the class's names in `dl`.
    static char decode_oc_rep(const Asn1Value& av, MdrDocLabel& dl);
    static char decode_pack_rep(const Asn1Value& av);
    static char decode_attr_rep(const Asn1Value& av);
    static char decode_action_rep(const Asn1Value& av);
    static char decode_notif_rep(const Asn1Value& av);
    // The name bindings that can name instances of the class `oc`; a binding the
    // repository lacks is fetched on its own (NB_INFO) and entered with its own
    // subordinate class.
    static char decode_nb_rep(const Asn1Value& av, const Oid& oc);
    static char decode_nb_info(const Asn1Value& av);

  private:
    static OCRepository* fetch_class(const Oid& oc, const MdrDocLabel& dl);
};

// Whether the class derives, directly or through other classes, from the class of the
// OID base: answer 1 or 0. Returns 1 when the walk completed, 0 when it failed with an
// error raised: a superclass absent from the repository (MdrStringErrorX 8 with its
// document and label), or a class that derives from itself (InvalidX naming it). The
// class's own OID is not compared: a class is no subclass of itself. Nothing is sent.
char is_subclass_of(const OCRepository& oc, const Oid& base, char& answer);

