// Failed password checks counted per key (a user name, or a sender address) so that
// guessing is slowed down: after LIMIT failures within WINDOW a key is paused, first for
// FIRST_PAUSE, each later pause twice as long up to LONGEST_PAUSE. While a key is paused
// its checks are answered "wrong" without being made. A key without a failure for
// LONGEST_PAUSE starts again at the first pause. The table holds at most `capacity` keys.
// The login daemon and the management information server's stand-in (which counts the
// failures of the applications whose logins it checks) keep one each; neither is shared
// between threads without a lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace login_detail {

class FailureTable {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    using seconds = std::chrono::seconds;
    static constexpr int LIMIT = 10;
    static constexpr seconds WINDOW{60};
    static constexpr seconds FIRST_PAUSE{30};
    static constexpr seconds LONGEST_PAUSE{15 * 60};
    static constexpr size_t DEFAULT_CAPACITY = 4096;

    explicit FailureTable(size_t capacity = DEFAULT_CAPACITY) : capacity_(capacity) {}

    // Whether the key is paused at `now`.
    bool paused(const std::string& key, time_point now) const;
    // Counts a failure of the key at `now`. True when it starts a pause; `pause` then
    // holds its length.
    bool fail(const std::string& key, time_point now, seconds& pause);
    // A right password: the key's failures are forgotten.
    void succeed(const std::string& key);
    size_t size() const { return entries_.size(); }
    // Whether a key of the group is kept: keys are grouped by their text before a NUL
    // (a user name, where the key is user NUL sender). A group without keys has nothing
    // paused or counted, so its checks need not tell their senders apart.
    bool any(const std::string& group) const { return groups_.count(group) != 0; }

  private:
    struct Entry {
        time_point window_start{};
        time_point paused_until{};
        time_point last{};
        int count = 0;
        int pauses = 0;  // pauses so far: the next lasts FIRST_PAUSE << pauses
    };
    // Makes room for one more key; false when every key is still needed.
    bool make_room(time_point now);
    using iterator = std::unordered_map<std::string, Entry>::iterator;
    iterator erase(iterator it);

    std::unordered_map<std::string, Entry> entries_;
    std::unordered_map<std::string, size_t> groups_;  // group: its keys
    size_t capacity_;
};

// A user's checks from all senders together: once the user has had LIMIT failures within
// WINDOW, a check from a sender that itself failed for the user within WINDOW is made at
// most once a second: `turn` says whether it may be made now, and the caller holds back
// one that may not until a later turn (never answering it unchecked); a sender without
// such a failure is always checked, so that no one's guessing refuses or holds back
// another's right password. At most `capacity` users and senders are kept.
class UserPace {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    explicit UserPace(size_t capacity = FailureTable::DEFAULT_CAPACITY) : capacity_(capacity) {}
    // Whether `sender`'s check of `user` may be made at `now` (and then takes its turn).
    bool turn(const std::string& user, const std::string& sender, time_point now);
    void fail(const std::string& user, const std::string& sender, time_point now);
    void succeed(const std::string& user, const std::string& sender);
    // Whether the user has failures on record (else no sender of it is paced).
    bool knows(const std::string& user) const { return users_.count(user) != 0; }

  private:
    struct Entry {
        time_point window_start{};
        int count = 0;
        time_point last_turn{};
        std::unordered_map<std::string, time_point> failed;  // sender: its last failure
    };
    std::unordered_map<std::string, Entry> users_;
    size_t capacity_;
};

}  // namespace login_detail
