// ACVXNotificationEmitter: the facade of the access-control notification emitter: its
// security and audit levels and its counts of valid and invalid access attempts.
#pragma once

#include <rw/cstring.h>

#include "pmi/acobject.h"

class ACVXNotificationEmitterImpl;

class ACVXNotificationEmitter : public ACObject {
  public:
    // "vxNotificationEmitter" and the full distinguished name name the same object.
    explicit ACVXNotificationEmitter(const RWCString& name);
    ~ACVXNotificationEmitter() override {}

    // Pending values unless from_server.
    ACVXAuditLevel get_audit_level();
    ACVXAuditLevel get_audit_level(char from_server);
    ACVXSecurityLevel get_security_level();
    ACVXSecurityLevel get_security_level(char from_server);
    long get_valid_access_attempts();
    long get_invalid_access_attempts();
    // Out-of-range values answer 0 and write nothing.
    char set_audit_level(ACVXAuditLevel level);
    char set_security_level(ACVXSecurityLevel level);

  private:
    ACVXNotificationEmitterImpl* e() const;
};
