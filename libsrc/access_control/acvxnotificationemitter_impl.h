// ACVXNotificationEmitterImpl: the shared implementation of the notification emitter over
// the image of its object (class "vxNotificationEmitter").
#pragma once

#include "acobject_impl.h"

class ACVXNotificationEmitterImpl : public ACObjectImpl {
  public:
    explicit ACVXNotificationEmitterImpl(const RWCString& dn);

    ACVXAuditLevel get_audit_level(char from_server);
    ACVXSecurityLevel get_security_level(char from_server);
    long get_valid_access_attempts();
    long get_invalid_access_attempts();
    char set_audit_level(ACVXAuditLevel level);
    char set_security_level(ACVXSecurityLevel level);

  private:
    // The level word's value (0 to 2), or `other` for any other text.
    int read_level(const char* attr, char from_server, int other);
    char write_level(const char* attr, int level);
    long read_count(const char* attr);
};
