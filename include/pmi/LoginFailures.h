// Failed password checks counted per user and sender, so that guessing is slowed down
// without refusing anyone a check: once a user has had LIMIT failures within WINDOW from
// all senders together, each sender that itself failed for the user within WINDOW has its
// checks of that user made at most once a second (its own turns: no sender waits behind
// another's). A check that may not be made yet is held back by the caller until its turn,
// never answered unchecked; a sender without such a failure is always checked at once.
// The login daemon and the management information server's stand-in (which counts the
// failures of the applications whose logins it checks) keep one each; neither is shared
// between threads without a lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

namespace login_detail {

class UserPace {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    using seconds = std::chrono::seconds;
    static constexpr int LIMIT = 10;
    static constexpr seconds WINDOW{60};
    static constexpr seconds TURN{1};
    static constexpr size_t DEFAULT_CAPACITY = 4096;

    // At most `capacity` users, and as many senders of one user, are kept.
    explicit UserPace(size_t capacity = DEFAULT_CAPACITY) : capacity_(capacity) {}
    // Whether `sender`'s check of `user` may be made at `now`; if so it takes its turn.
    bool turn(const std::string& user, const std::string& sender, time_point now);
    // When the sender's next check of the user may be made (`now` or earlier when at once).
    time_point next_turn(const std::string& user, const std::string& sender, time_point now) const;
    // Counts a failed check. True the first time within the window that the sender's checks
    // of the user are paced by it (for one line in the log).
    bool fail(const std::string& user, const std::string& sender, time_point now);
    // A right password: the sender's failures for the user are forgotten.
    void succeed(const std::string& user, const std::string& sender);
    // Whether the user has failures on record (else no sender of it is paced).
    bool knows(const std::string& user) const { return users_.count(user) != 0; }
    // Whether the sender has failures of the user on record.
    bool knows(const std::string& user, const std::string& sender) const;
    // Whether the user's checks are paced at `now` and `which` takes one of the senders
    // that failed for it within the window (a sender whose checks may be held back).
    bool paces_any(const std::string& user, time_point now,
                   const std::function<bool(const std::string& sender)>& which) const;
    size_t size() const { return users_.size(); }

  private:
    struct Sender {
        time_point failed{};     // its last failure
        time_point last_turn{};  // its last check made while paced
        bool told = false;       // its pacing was reported in this window
    };
    struct Entry {
        time_point window_start{};
        int count = 0;
        std::unordered_map<std::string, Sender> senders;
    };
    // The sender, when it failed for the user within the window while the user is paced.
    const Sender* paced(const std::string& user, const std::string& sender, time_point now) const;
    Sender* paced(const std::string& user, const std::string& sender, time_point now) {
        return const_cast<Sender*>(std::as_const(*this).paced(user, sender, now));
    }

    std::unordered_map<std::string, Entry> users_;
    size_t capacity_;
};

}  // namespace login_detail
