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
// Renewal (renew) rewrites the file in place, never under a new name, so that a process
// that keeps the file open (load) reads the new secret through its descriptor even after
// it has become a user who may not open the file. The first renewal appends two records
// of 91 octets, "<generation, 16 hex digits> <secret, 64> <CRC-32 of the generation's 8
// octets and the secret's 32, 8>\n", the first holding generation 1 and the new secret, the
// second empty (generation 0), makes them durable, and only then changes the header's last
// character to "2"; a later renewal writes the record that does not hold the newest
// secret, with the next generation. The secret in force is, in version 1, the three
// lines' (generation 0; what follows them is an unfinished renewal's records, ignored),
// in version 2 the valid record of the highest generation (the first on a tie). A write
// cut short leaves a record that fails its checksum: the secret before stays in force,
// for every reader alike.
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

#include <sys/types.h>

#include <array>
#include <cstdint>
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
    // A copy holds the secret as it is now; the file stays with the original.
    RelaySecret(const RelaySecret& other);
    RelaySecret& operator=(const RelaySecret& other);

    // $VX_RUNTIME/data/vx_mis_relay.secret; empty when VX_RUNTIME is unset.
    static std::string default_path();

    // Reads the secret from `path` and keeps the file open (refresh). False with the reason
    // in `why` (which never holds the secret) when the file is missing, not the user's own,
    // open to others, or malformed.
    bool load(const std::string& path, std::string& why);
    // Reads the secret again through the file that load kept open: a renewal since is
    // taken, also by a process that has changed user since. The file must still be a
    // regular file of the user who loaded it, open to no one else; otherwise, or when it
    // holds no valid secret, false with the reason, and nothing is present. A secret
    // without a file (a copy) stays as it is.
    bool refresh(std::string& why);
    // Whether load kept a file open to refresh from.
    bool reads_file() const { return fd_ >= 0; }
    // Which secret of the file this is: 0 the one made first, one more for each renewal.
    uint64_t generation() const { return generation_; }
    // Reads the secret, or makes the file first when there is none (its folder too, mode
    // 0700, when missing). Two processes making it at once end with the same secret.
    bool load_or_make(const std::string& path, std::string& why);

    bool present() const { return present_; }

    // Replaces the secret in the file at `path`, which must be one load accepts and that
    // the caller may write, by fresh random octets, in place (see above), and makes the
    // file durable: true with the new secret's generation in `generation` once a reading
    // of the file gives it back. False with the reason otherwise; the file then holds
    // either the secret before or, when only making it durable failed, the new one, but
    // always one secret that every reader takes alike. Two renewals at once take turns.
    static bool renew(const std::string& path, uint64_t& generation, std::string& why);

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
    // The same check for an association opened (its challenge made) under `opened` while
    // the file holds `now` when the answer arrives: the answer is checked under `now`, and
    // under `opened` only when a renewal came in between (a server proves itself under
    // the secret in force when it read the challenge). Nothing is proven when `now` is not
    // present (the file was refused meanwhile).
    static bool check_answer_across(const RelaySecret& now, const RelaySecret& opened, const Nonce& mine,
                                    const Asn1Value& answer, unsigned short called_port, Asn1Value& confirm);
    // Whether the confirming action's information `confirm` is `expect`; compares in time
    // that does not depend on where they differ.
    static bool confirms(const Digest& expect, const Asn1Value& confirm);

    // Forgets the secret, overwriting it.
    void clear();

  private:
    // Reads the descriptor `fd` of the file `path` (owned by `owner`) into this.
    bool read_from(int fd, const std::string& path, uid_t owner, std::string& why);

    std::array<unsigned char, kSize> bytes_{};
    bool present_ = false;
    uint64_t generation_ = 0;
    // The file load read, kept open for refresh; -1: none.
    int fd_ = -1;
    uid_t owner_ = 0;
    std::string path_;
};
