// ACAccessControlRules: the facade of the one access-control rules object: default
// access, denial granularity and response, the switch, event access, domain identity and
// the trusted hosts.
#pragma once

#include <rw/cstring.h>
#include <rw/tvslist.h>

#include "pmi/acaccessuserlist.h"
#include "pmi/acobject.h"

class ACAccessControlRulesImpl;

class ACAccessControlRules : public ACObject {
  public:
    ACAccessControlRules();
    ~ACAccessControlRules() override {}

    RWTValSlist<RWCString> get_default_access(char from_server = 0);
    RWCString get_domain_identity(char from_server = 0);
    ACDenialGranularity get_denial_granularity(char from_server = 0);
    EnforcementAction get_denial_response(char from_server = 0);
    ACAccessControlSwitch get_access_control_switch(char from_server = 0);
    EnforcementAction get_default_event_access(char from_server = 0);
    char set_default_access(RWTValSlist<RWCString>& entries);
    char set_domain_identity(const RWCString& identity);
    char set_denial_granularity(ACDenialGranularity g);
    char set_denial_response(EnforcementAction a);
    char set_access_control_switch(ACAccessControlSwitch s);
    char set_default_event_access(EnforcementAction a);
    ACNameSet get_trusted_host_list(char from_server) const;
    char add_trusted_hosts(ACNameSet& hosts);
    char remove_trusted_hosts(ACNameSet& hosts);
    char replace_trusted_host_list(ACNameSet& hosts);
    // From the value last received, without a request; false when it cannot be read.
    bool is_trusted_host(const RWCString& host) const;

  private:
    ACAccessControlRulesImpl* r() const;
};
