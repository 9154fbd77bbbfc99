// Failed password checks per key and the pauses they earn.
#include "pmi/LoginFailures.h"

namespace login_detail {

namespace {

std::string group_of(const std::string& key) {
    return key.substr(0, key.find('\0'));
}

}  // namespace

FailureTable::iterator FailureTable::erase(iterator it) {
    auto g = groups_.find(group_of(it->first));
    if (g != groups_.end() && --g->second == 0) groups_.erase(g);
    return entries_.erase(it);
}

bool FailureTable::paused(const std::string& key, time_point now) const {
    auto it = entries_.find(key);
    return it != entries_.end() && it->second.paused_until > now;
}

bool FailureTable::fail(const std::string& key, time_point now, seconds& pause) {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        if (entries_.size() >= capacity_ && !make_room(now)) return false;
        it = entries_.emplace(key, Entry{}).first;
        it->second.window_start = now;
        ++groups_[group_of(key)];
    }
    Entry& e = it->second;
    if (e.paused_until > now) return false;
    if (e.pauses && now - e.last >= LONGEST_PAUSE) e.pauses = 0;
    if (now - e.window_start >= WINDOW) {
        e.window_start = now;
        e.count = 0;
    }
    e.last = now;
    if (++e.count < LIMIT) return false;
    seconds length = LONGEST_PAUSE;
    if (e.pauses < 10 && FIRST_PAUSE * (1L << e.pauses) < LONGEST_PAUSE)
        length = FIRST_PAUSE * (1L << e.pauses);
    ++e.pauses;
    e.count = 0;
    e.paused_until = now + length;
    e.window_start = e.paused_until;
    e.last = e.paused_until;
    pause = length;
    return true;
}

void FailureTable::succeed(const std::string& key) {
    auto it = entries_.find(key);
    if (it != entries_.end()) erase(it);
}

bool FailureTable::make_room(time_point now) {
    // Keys that no longer count for anything go first.
    for (auto it = entries_.begin(); it != entries_.end();) {
        const Entry& e = it->second;
        bool idle = e.paused_until <= now && now - e.window_start >= WINDOW &&
                    (e.pauses == 0 || now - e.last >= LONGEST_PAUSE);
        it = idle ? erase(it) : std::next(it);
    }
    if (entries_.size() < capacity_) return true;
    // Then the key whose last failure is oldest, unless it is paused.
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->second.paused_until <= now &&
            (oldest == entries_.end() || it->second.last < oldest->second.last))
            oldest = it;
    if (oldest == entries_.end()) return false;
    erase(oldest);
    return true;
}

bool UserPace::turn(const std::string& user, const std::string& sender, time_point now) {
    auto it = users_.find(user);
    if (it == users_.end()) return true;
    Entry& e = it->second;
    if (now - e.window_start >= FailureTable::WINDOW || e.count < FailureTable::LIMIT) return true;
    auto f = e.failed.find(sender);
    if (f == e.failed.end() || now - f->second >= FailureTable::WINDOW) return true;
    if (e.last_turn != time_point{} && now - e.last_turn < std::chrono::seconds(1)) return false;
    e.last_turn = now;
    return true;
}

void UserPace::fail(const std::string& user, const std::string& sender, time_point now) {
    auto it = users_.find(user);
    if (it == users_.end()) {
        if (users_.size() >= capacity_) {
            // Users without a failure in the window go first; else the one seen least lately.
            for (auto u = users_.begin(); u != users_.end();)
                u = now - u->second.window_start >= FailureTable::WINDOW ? users_.erase(u) : std::next(u);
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
    if (now - e.window_start >= FailureTable::WINDOW) {
        e.window_start = now;
        e.count = 0;
        e.failed.clear();
    }
    ++e.count;
    if (e.failed.size() < capacity_ || e.failed.count(sender)) e.failed[sender] = now;
}

void UserPace::succeed(const std::string& user, const std::string& sender) {
    auto it = users_.find(user);
    if (it != users_.end()) it->second.failed.erase(sender);
}

}  // namespace login_detail
