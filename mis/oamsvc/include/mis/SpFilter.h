// Filters on create requests: before the object of an M-CREATE exists, an access rule's
// filter is evaluated over the attribute list the request carries.
//
//   FilterResult r = acc_check_create_filter(rule_filter, &create_req);
//
// Types come from the attribute templates; the first attribute of the list with the
// identifier's exact encoding gives the value, none means absent. Single-threaded.
#pragma once

#include "pmi/Filter.h"
#include "pmi/Message.h"

class SpFilter : public Filter {
  public:
    // The list is referred to, not copied: it must outlive the evaluation.
    SpFilter(const Asn1Value& filter, const Asn1Value& attr_list, FilterResult* result);

  protected:
    bool need_type(const Asn1Value& id) override;
    bool need_value(const Asn1Value& id) override;
    void end_filter(FilterResult r) override;

  private:
    FilterResult* result_;
    const Asn1Value& attr_list_;
};

FilterResult acc_check_create_filter(const Asn1Value& filter, const CreateReq* req);
// The same over an attribute list.
FilterResult acc_check_create_filter(const Asn1Value& filter, const Asn1Value& attr_list);
