// Failed password checks per user and sender, and the pace they set.
#include "pmi/LoginFailures.h"

namespace login_detail {

// Slows password checks for a user once enough of them have failed within one window. Failures are
// counted per user over all senders, but only a sender that itself failed is held to one check per
// TURN, on its own clock. fail() records a failure, paced() decides from that record whether a
// sender is held, and next_turn() and turn() build on its answer; null means the sender may check
// at once.
const UserPace::Sender* UserPace::paced(const std::string& user, const std::string& sender,
                                        time_point now) const {
    auto it = users_.find(user);
    if (it == users_.end()) return nullptr;
    const Entry& e = it->second;
    if (now - e.window_start >= WINDOW || e.count < LIMIT) return nullptr;
    auto s = e.senders.find(sender);
    if (s == e.senders.end() || s->second.failed == time_point{} || now - s->second.failed >= WINDOW)
        return nullptr;
    return &s->second;
}

// Only reads: asking for the time does not use up the turn, which turn() does. A turn taken at
// 1000 ms and asked about at 1500 ms gives 2000 ms.
UserPace::time_point UserPace::next_turn(const std::string& user, const std::string& sender,
                                         time_point now) const {
    const Sender* s = paced(user, sender, now);
    if (!s || s->last_turn == time_point{} || now - s->last_turn >= TURN) return now;
    return s->last_turn + TURN;
}

bool UserPace::turn(const std::string& user, const std::string& sender, time_point now) {
    Sender* s = paced(user, sender, now);
    if (!s) return true;
    if (s->last_turn != time_point{} && now - s->last_turn < TURN) return false;
    s->last_turn = now;
    return true;
}

// Returns true only when the caller should report the sender: the user's count has reached LIMIT
// and this sender was not yet told.
bool UserPace::fail(const std::string& user, const std::string& sender, time_point now) {
    auto it = users_.find(user);
    if (it == users_.end()) {
        if (users_.size() >= capacity_) {
            // Users without a failure in the window go first; else the one seen least lately.
            for (auto u = users_.begin(); u != users_.end();)
                u = now - u->second.window_start >= WINDOW ? users_.erase(u) : std::next(u);
            if (users_.size() >= capacity_) {
                auto oldest = users_.begin();
                for (auto u = users_.begin(); u != users_.end(); ++u)
                    if (u->second.window_start < oldest->second.window_start) oldest = u;
                users_.erase(oldest);
            }
        }
        it = users_.emplace(user, Entry{}).first;
        it->second.window_start = now;
    }
    Entry& e = it->second;
    // The window is fixed from its first failure and does not slide. With failures every 7 s, the
    // ninth at 56 s makes the count 9, and the tenth at 63 s starts again at 1.
    if (now - e.window_start >= WINDOW) {
        e.window_start = now;
        e.count = 0;
        e.senders.clear();
    }
    ++e.count;
    auto s = e.senders.find(sender);
    if (s == e.senders.end()) {
        if (e.senders.size() >= capacity_) {
            // Senders whose last failure left the window go first; else the oldest.
            for (auto o = e.senders.begin(); o != e.senders.end();)
                o = now - o->second.failed >= WINDOW ? e.senders.erase(o) : std::next(o);
            if (e.senders.size() >= capacity_) {
                auto oldest = e.senders.begin();
                for (auto o = e.senders.begin(); o != e.senders.end(); ++o)
                    if (o->second.failed < oldest->second.failed) oldest = o;
                e.senders.erase(oldest);
            }
        }
        s = e.senders.emplace(sender, Sender{}).first;
    }
    s->second.failed = now;
    if (e.count < LIMIT || s->second.told) return false;
    s->second.told = true;
    return true;
}

// Ignores the window, so an expired record still counts until fail() clears or evicts it.
bool UserPace::knows(const std::string& user, const std::string& sender) const {
    auto it = users_.find(user);
    return it != users_.end() && it->second.senders.count(sender) != 0;
}

bool UserPace::paces_any(const std::string& user, time_point now,
                         const std::function<bool(const std::string& sender)>& which) const {
    auto it = users_.find(user);
    if (it == users_.end() || now - it->second.window_start >= WINDOW || it->second.count < LIMIT) return false;
    for (const auto& [name, s] : it->second.senders)
        if (s.failed != time_point{} && now - s.failed < WINDOW && which(name)) return true;
    return false;
}

// The user's count stays, so other failed senders remain paced, and a new failure by this one in
// the same window can pace it at once.
void UserPace::succeed(const std::string& user, const std::string& sender) {
    auto it = users_.find(user);
    if (it != users_.end()) it->second.senders.erase(sender);
}

}  // namespace login_detail
