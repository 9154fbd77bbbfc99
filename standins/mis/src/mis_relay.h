// Relaying requests of applications to an object server (the ZUZ server's CMIS port, the
// repository, a configured peer) over one association per address, opened on first need.
//
// In-flight entries are keyed by the relay's own identifier of the request and record the
// application association, its invoke identifier and the request type. Replies go back
// under the application's identifier (linked replies keep the entry); a reply that
// matches no entry (late, cancelled, its application gone) is dropped and counted. An
// M-CANCEL-GET is mapped through the application's own table of relayed gets only.
//
// Failures are answered as processing failures {2.9.3.2.7.18, INTEGER code}:
// kRelayUnreachable (1001) the target could not be reached, kRelayAssociationLost (1002)
// the association was lost before the final reply, kRelayTimedOut (1003) no reply within
// VX_MIS_RELAY_TIMEOUT seconds of the last one. Errors take that one channel: a reply to
// the application, never a throw.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ace/RelaySecret.h"
#include "mis_names.h"
#include "pmi/Message.h"
#include "pmi/MessageSAP.h"

namespace mis {

class AppAssoc;
class Server;
class RelayAssoc;
class RelaySap;

// Reads the installation's relay secret from `path` (RelaySecret.h), made first when
// there is none; associations to the ZUZ server prove themselves with it. The file stays
// open, and each association opened reads the secret in force again, so a renewal
// (vx_mis_standin --renew-secret) counts from the next association on. False with the
// reason: relayed requests then name no requester there.
bool load_relay_secret(const std::string& path, std::string& why);

// The codes of the relay's processing failures (their values are on the wire).
constexpr long kRelayUnreachable = 1001;
constexpr long kRelayAssociationLost = 1002;
constexpr long kRelayTimedOut = 1003;

class Relay {
  public:
    // Requests of one application in flight on one relay, past which it gets
    // resourceLimitation.
    static constexpr long kMaxInFlight = 10000;

    Relay(Server& srv, const Target& t, const std::string& host, unsigned short port);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    const Target& target() const { return target_; }
    // Forwards a request of application association `from` (taken over).
    void forward(AppAssoc* from, MessagePtr m);
    // The application's cancel-get `cancel_id` of its get `app_get_id`, relayed as
    // `host_get_id`.
    void cancel(AppAssoc* from, long app_get_id, long host_get_id, long cancel_id);
    // The application association ended: its entries go; replies for them are dropped.
    void forget(AppAssoc* from);

    // From the association.
    void on_message(MessagePtr m);
    // The association was accepted: whether the server proved itself (a relay to the ZUZ
    // server), with the relay's confirmation put before everything queued on `a`.
    bool on_accepted(RelayAssoc& a);
    void on_up();
    void on_lost();
    // Ages the entries (timer).
    void age();

    std::string describe() const;
    // The M-ACTIONs sent on to the target, one line per action type (dotted, or the
    // value's hex for a local form): "<target> <action type> <count>".
    std::string describe_actions() const;
    size_t in_flight() const { return inflight_.size(); }
    long stray = 0;
    // Distinct action types counted one by one; past them, under "other".
    static constexpr size_t kMaxCountedActions = 256;

  private:
    struct Entry {
        AppAssoc* app = nullptr;
        long tag = 0;
        long app_id = 0;
        MessType type = MessType::GetReq;
        Asn1Value oc, oi;
        long get_host_id = -1;  // cancel-get: the get it cancels
        std::chrono::steady_clock::time_point last;
    };
    bool open();
    // Whether an opening attempt is not allowed yet (one a second), and how long until it is.
    bool opening_held(long& wait_ms) const;
    // Requests that arrived while the next opening attempt was held wait for it.
    void wait_for_opening(AppAssoc* from, MessagePtr m, long wait_ms);
    void retry_waiting();
    static void retry_cb(void* relay, void*);
    // Answers a request that cannot be relayed with the opening failure (1001).
    static void refuse(AppAssoc* from, const Message& m);
    void answer(const Entry& e, long code);
    // Removes an entry, keeping the count of its application's.
    void drop(std::unordered_map<long, Entry>::iterator it);
    void fail_all(long code);

    Server& srv_;
    Target target_;
    std::string host_;
    unsigned short port_;
    RelayAssoc* assoc_ = nullptr;
    bool ever_up_ = false;
    std::unique_ptr<RelaySap> sap_;
    std::unordered_map<long, Entry> inflight_;  // by the relay's identifier
    std::unordered_map<long, long> per_tag_;    // entries of each application
    long next_id_ = 1;
    std::chrono::steady_clock::time_point last_attempt_{};
    struct Waiting {
        long tag;
        MessagePtr m;
    };
    std::vector<Waiting> waiting_;  // for the next opening attempt, in arrival order
    bool retry_posted_ = false;
    std::map<std::string, long> actions_;  // M-ACTIONs sent on, by action type
    // The relay's nonce of the association being opened, and the identifier of its
    // confirming action while that is unanswered (0: none).
    std::array<unsigned char, 32> nonce_{};
    // The secret the association being opened challenged under (a copy, wiped once the
    // AARE is checked).
    RelaySecret opening_secret_;
    long proof_id_ = 0;
};

}  // namespace mis
