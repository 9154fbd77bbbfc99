// The notification emitter's levels and counters.
#include <cstdlib>
#include <new>
#include <string>

#include "ac_internal.h"
#include "acvxnotificationemitter_impl.h"
#include "pmi/acvxnotificationemitter.h"

namespace {
// Translates the emitter's audit and security levels between enum values and the words stored in
// its object, and reads its two access counters. The facade forwards to an implementation keyed by
// distinguished name; setters index this table and getters search it. A word's position is
// therefore its enum value, so the order here must match both enums.
const char* const kLevelWords[] = {"off", "level1", "level2"};
}

ACVXNotificationEmitter::ACVXNotificationEmitter(const RWCString& name) {
    // The name is resolved first, so that a short name and the full distinguished name of one
    // object lead to the same implementation.
    RWCString dn = ACGlobal::ac_name2dn(name, AC_TYPE_CONTROL_OBJECT);
    attach<ACVXNotificationEmitterImpl>(
        name, dn, "No memory available in                   ACVXNotificationEmitter::ACVXNotificationEmitter",
        [&] { return new (std::nothrow) ACVXNotificationEmitterImpl(dn); });
}

ACVXNotificationEmitterImpl* ACVXNotificationEmitter::e() const {
    return kind<ACVXNotificationEmitterImpl>();
}

ACVXAuditLevel ACVXNotificationEmitter::get_audit_level() {
    return get_audit_level(0);
}
ACVXAuditLevel ACVXNotificationEmitter::get_audit_level(char from_server) {
    return e() ? e()->get_audit_level(from_server) : AC_AUDIT_OFF;
}
ACVXSecurityLevel ACVXNotificationEmitter::get_security_level() {
    return get_security_level(0);
}
ACVXSecurityLevel ACVXNotificationEmitter::get_security_level(char from_server) {
    // Without an implementation the answer is off, whereas an implementation in error answers
    // level1.
    return e() ? e()->get_security_level(from_server) : AC_SECURITY_OFF;
}
long ACVXNotificationEmitter::get_valid_access_attempts() {
    return e() ? e()->get_valid_access_attempts() : 0;
}
long ACVXNotificationEmitter::get_invalid_access_attempts() {
    return e() ? e()->get_invalid_access_attempts() : 0;
}
char ACVXNotificationEmitter::set_audit_level(ACVXAuditLevel l) {
    return e() ? e()->set_audit_level(l) : 0;
}
char ACVXNotificationEmitter::set_security_level(ACVXSecurityLevel l) {
    return e() ? e()->set_security_level(l) : 0;
}

ACVXNotificationEmitterImpl::ACVXNotificationEmitterImpl(const RWCString& dn) : ACObjectImpl(dn) {
    // These starting levels are also the fallbacks of the two getters, so a new object and an
    // unreadable one report the same: security level1, audit off.
    build("vxNotificationEmitter", {TRACK_STEP, BOOT_STEP, PRESET_STEP}, nullptr,
          {{"securityLevel", "level1"}, {"auditLevel", "off"}}, nullptr);
}

int ACVXNotificationEmitterImpl::read_level(const char* attr, char from_server, int other) {
    RWCString text, err;
    // A failed read records the error but does not return; the text then goes through the same
    // search, and `other` is the result if no word matches.
    if (!read_str(attr, from_server, text, err)) fail(err);
    // The match is exact, including case: "level2" gives 2, while "Level2" matches nothing and
    // gives `other`.
    for (int i = 0; i < 3; ++i)
        if (text == kLevelWords[i]) return i;
    return other;
}

ACVXAuditLevel ACVXNotificationEmitterImpl::get_audit_level(char from_server) {
    if (in_error()) return AC_AUDIT_OFF;
    return static_cast<ACVXAuditLevel>(read_level("auditLevel", from_server, AC_AUDIT_OFF));
}

ACVXSecurityLevel ACVXNotificationEmitterImpl::get_security_level(char from_server) {
    if (in_error()) return AC_SECURITY_LEVEL1;
    return static_cast<ACVXSecurityLevel>(read_level("securityLevel", from_server, AC_SECURITY_LEVEL1));
}

long ACVXNotificationEmitterImpl::read_count(const char* attr) {
    if (in_error()) return 0;
    RWCString text, err;
    if (!read_str(attr, 0, text, err)) {
        fail(err);
        return 0;
    }
    // The copy gives strtol a terminated string. Text without leading digits counts as 0 and
    // raises no error: "17" gives 17, "level1" gives 0.
    return std::strtol(std::string(text.data(), text.length()).c_str(), nullptr, 10);
}

long ACVXNotificationEmitterImpl::get_valid_access_attempts() {
    return read_count("validAccessAttempts");
}
long ACVXNotificationEmitterImpl::get_invalid_access_attempts() {
    return read_count("invalidAccessAttempts");
}

char ACVXNotificationEmitterImpl::write_level(const char* attr, int level) {
    // An object already in error refuses the write, even for a valid level.
    if (in_error()) return 0;
    // Out-of-range values answer false and leave the sticky error alone.
    if (level < 0 || level > 2) return 0;
    // Safe to index only because of the range check above; level 2 writes "level2" in place of the
    // former value.
    return write_str(attr, kLevelWords[level], duREPLACE);
}

char ACVXNotificationEmitterImpl::set_audit_level(ACVXAuditLevel l) {
    return write_level("auditLevel", l);
}
char ACVXNotificationEmitterImpl::set_security_level(ACVXSecurityLevel l) {
    return write_level("securityLevel", l);
}
