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
// The secret never leaves the process that holds it. Each association the relay opens to
// the object server proves both ends by challenge and answer, keyed by the secret
// (HMAC-SHA-256):
//   AARQ  calling-authentication-value  [1] BIT STRING, 256 bits: the relay's fresh nonce Nr
//   AARE  responding-authentication-value [1] BIT STRING, 512 bits: the server's fresh
//         nonce Ns, then its digest over ("object server", Nr, Ns, called port)
//   M-ACTION relayProof, its information the Authentication-value [1] BIT STRING, 256
//         bits: the relay's digest over ("relay", Nr, Ns, called port)
// The relay sends nothing else before it has checked the AARE; the server believes the
// association only after it has checked the action. A recorded exchange proves nothing:
// each end's nonce is new on every association.
#pragma once

#include <array>
#include <string>

#include "pmi/Asn1Value.h"

class RelaySecret {
  public:
    static constexpr size_t kSize = 32;
    static constexpr const char* kFileName = "vx_mis_relay.secret";
    // The confirming action's type (relayProof).
    static constexpr const char* kProofAction = "1.3.6.1.4.1.32473.2.2.2.15.20.2";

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

    using Nonce = std::array<unsigned char, 32>;
    using Digest = std::array<unsigned char, 32>;

    // The relay's opening: a fresh nonce in `mine` and the AARQ's authentication value
    // carrying it. False (no secret, no random octets) when nothing can be proven.
    bool challenge(Nonce& mine, Asn1Value& value) const;
    // The object server's answer to the AARQ's value `challenge`, for an association that
    // called its port `called_port`: the AARE's value in `answer` and the relay's digest
    // the confirming action must carry in `expect`. False when `challenge` is no
    // challenge or there is no secret.
    bool answer(const Asn1Value& challenge, unsigned short called_port, Asn1Value& answer,
                Digest& expect) const;
    // The relay's check of the AARE's value `answer` for its nonce `mine`: true when the
    // server proved the secret, with the confirming action's information in `confirm`.
    bool check_answer(const Nonce& mine, const Asn1Value& answer, unsigned short called_port,
                      Asn1Value& confirm) const;
    // Whether the confirming action's information `confirm` is `expect`; compares in time
    // that does not depend on where they differ.
    static bool confirms(const Digest& expect, const Asn1Value& confirm);

    // Forgets the secret, overwriting it.
    void clear();

  private:
    std::array<unsigned char, kSize> bytes_{};
    bool present_ = false;
};
