// The metadata repository server's one managed object, of class metaMgr, and the filter
// that CMIS requests apply to it.
//
// M-GET reads its three attributes (objectClass, nameBinding, metaName); M-SET is refused
// attribute by attribute (every attribute is read-only); M-ACTION runs the action table;
// M-DELETE is refused. A request whose filter is not true is answered "no such object
// instance" and not performed. Each start operation completes before it returns.
#pragma once

#include "pmi/Asn1Value.h"
#include "pmi/Filter.h"
#include "pmi/GenArrays.h"
#include "pmi/Message.h"
#include "pmi/Oid.h"

class PendingRequest;

class MdrObjImpl {
  public:
    // The object, made on first use.
    static MdrObjImpl* get_instance();

    static MdrObjImpl* instancePtr;
    static Asn1Value oc;  // [0] OBJECT IDENTIFIER metaMgr
    static Asn1Value nb;  // OBJECT IDENTIFIER metaMgr-system
    static Asn1Value oi;  // [2] { {systemId "<host>"}, {metaName "MDR"} }

    bool start_get_req(PendingRequest* pr, const Asn1Value& attr_ids_req);
    bool start_set_req(PendingRequest* pr, const Asn1Value& mod_list);
    bool start_action_req(PendingRequest* pr, const Asn1Value& action_type,
                          const Asn1Value& action_info);
    bool start_cr_req(PendingRequest* pr, const Asn1Value& value);
    bool start_del_req(PendingRequest* pr);

    // Hand the stored response over (moved out of its slot).
    bool get_get_resp(Message*& m);
    bool get_set_resp(Message*& m);
    bool get_cr_resp(Message*& m);
    bool get_del_resp(Message*& m);
    bool get_action_resp(Message*& m);

    bool process_get_attr_list(PendingRequest* pr, const Asn1Value& attr_ids_req);

    int32_t selected_count = 0;
    MessagePtr get_resp;
    MessagePtr set_resp;
    MessagePtr cr_resp;
    MessagePtr del_resp;
    MessagePtr action_resp;
    Asn1ValueArray attr_values;
    OidArray attr_ids;
    Asn1Value err_info;
    Asn1Value get_attr_list;

  private:
    MdrObjImpl();
    // The filter gate: true to go on; false when the request was answered (not true) or
    // failed (`failed` set).
    bool filter_passes(PendingRequest* pr, bool& failed);
};

// The filter of a request, evaluated against the metaMgr object; every question is
// answered at once.
class MsgFilter : public Filter {
  public:
    explicit MsgFilter(const Asn1Value& filter) : Filter(filter) {}
    FilterResult get_filter_result() const { return filter_result; }

  protected:
    bool need_type(const Asn1Value& attr_id) override;
    bool need_value(const Asn1Value& attr_id) override;
    void end_filter(FilterResult result) override { filter_result = result; }

  private:
    FilterResult filter_result = FR_INVALID;
};
