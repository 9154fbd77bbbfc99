// The installation's relay secret: how the management information server proves, on each
// association it opens to an object server, that the requests on it come from it, so that
// the object server believes the requester their access-control field names.
//
// The secret is 32 random octets in the file $VX_RUNTIME/data/vx_mis_relay.secret of the
// platform's user, made by the management information server at its first start. The
// file is text: the line "vx relay secret 1" (format and version), the secret as 64
// hexadecimal digits, and the CRC-32 of the 32 octets as 8 hexadecimal digits. It must be
// a regular file of the process's user that no one else may read, write or run (mode 0600
// or stricter); any other file is refused, never used.
//
// On the wire the secret is the AARQ's calling-authentication-value, alternative
// bitstring ([1] IMPLICIT BIT STRING, 256 bits).
#pragma once

#include <array>
#include <string>

#include "pmi/Asn1Value.h"

class RelaySecret {
  public:
    static constexpr size_t kSize = 32;
    static constexpr const char* kFileName = "vx_mis_relay.secret";

    RelaySecret() = default;
    ~RelaySecret();
    RelaySecret(const RelaySecret&) = default;
    RelaySecret& operator=(const RelaySecret&) = default;

    // $VX_RUNTIME/data/vx_mis_relay.secret; empty when VX_RUNTIME is unset.
    static std::string default_path();

    // Reads the secret from `path`. False with the reason in `why` (which never holds the
    // secret) when the file is missing, not the user's own, open to others, or malformed.
    bool load(const std::string& path, std::string& why);
    // Reads the secret, or makes the file first when there is none (its folder too, mode
    // 0700, when missing). Two processes making it at once end with the same secret.
    bool load_or_make(const std::string& path, std::string& why);

    bool present() const { return present_; }
    // The authentication value that carries the secret ([1] IMPLICIT BIT STRING); empty
    // when there is no secret.
    Asn1Value authentication_value() const;
    // Whether `auth` is exactly this secret's authentication value; compares the octets in
    // time that does not depend on where they differ. False when there is no secret.
    bool matches(const Asn1Value& auth) const;
    // Forgets the secret, overwriting it.
    void clear();

  private:
    std::array<unsigned char, kSize> bytes_{};
    bool present_ = false;
};
