// ACAccessControlRulesImpl: the shared implementation of the access-control rules object;
// all of them share one callback queue.
#pragma once

#include "acobject_impl.h"
#include "pmi/acaccesscontrolrules.h"

class ACAccessControlRulesImpl : public ACObjectImpl {
  public:
    explicit ACAccessControlRulesImpl(const RWCString& dn);
    static ACCallbackQueue& itsCallbackQueue();

    RWTValSlist<RWCString> get_default_access(char from_server);
    RWCString get_domain_identity(char from_server);
    ACDenialGranularity get_denial_granularity(char from_server);
    EnforcementAction get_denial_response(char from_server);
    ACAccessControlSwitch get_access_control_switch(char from_server);
    EnforcementAction get_default_event_access(char from_server);
    char set_default_access(const RWTValSlist<RWCString>& entries);
    char set_domain_identity(const RWCString& identity);
    char set_denial_granularity(ACDenialGranularity g);
    char set_denial_response(EnforcementAction a);
    char set_access_control_switch(ACAccessControlSwitch s);
    char set_default_event_access(EnforcementAction a);
    ACNameSet get_trusted_host_list(char from_server);
    char add_trusted_hosts(const ACNameSet& hosts);
    char remove_trusted_hosts(const ACNameSet& hosts);
    char replace_trusted_host_list(const ACNameSet& hosts);
    bool is_trusted_host(const RWCString& host);

  private:
    // The text of a scalar attribute; an image error sets error 1, the text still counts.
    RWCString scalar(const char* attr, char from_server);
    char write_enum(const char* attr, int value, const char* const* texts, int count);
    DataUnit host_op_;
};
