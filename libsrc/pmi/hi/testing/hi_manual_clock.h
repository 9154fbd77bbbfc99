// A manual clock for the requests' timers: time moves only when a test says so, and the
// timers that expire then are posted to the run queue as the timer thread would.
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

#include "pmi/Scheduler.h"
#include "pmi/Waiter.h"

class HiManualClock : public HiTimerService {
  public:
    HiManualClock() : now_(1000, 0) { hi_set_timer_service(this); }
    ~HiManualClock() override { hi_set_timer_service(nullptr); }

    void post(const Timer& t) override {
        std::lock_guard<std::mutex> l(lock_);
        armed_.push_back({now_ + t.delay, t});
    }
    void purge(const Timer& t) override {
        std::lock_guard<std::mutex> l(lock_);
        auto it = std::find_if(armed_.begin(), armed_.end(),
                               [&](const Armed& a) { return a.timer == t; });
        if (it != armed_.end()) armed_.erase(it);
    }
    TOD now() override {
        std::lock_guard<std::mutex> l(lock_);
        return now_;
    }
    // Moves the clock on and posts what expired (periodic timers re-armed).
    void advance(long ms) {
        std::vector<Callback> due;
        {
            std::lock_guard<std::mutex> l(lock_);
            now_ = now_ + ms;
            for (auto it = armed_.begin(); it != armed_.end();) {
                if (now_ >= it->deadline) {
                    due.push_back(it->timer.callback);
                    if (it->timer.period) {
                        it->deadline = it->deadline + it->timer.period;
                        ++it;
                        continue;
                    }
                    it = armed_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const Callback& cb : due) post_callback(cb, nullptr);
    }
    size_t armed() {
        std::lock_guard<std::mutex> l(lock_);
        return armed_.size();
    }
    // Milliseconds until the earliest armed timer; -1 when none.
    long next_in() {
        std::lock_guard<std::mutex> l(lock_);
        long best = -1;
        for (const Armed& a : armed_) {
            long ms = (a.deadline.sec - now_.sec) * 1000 + (a.deadline.usec - now_.usec) / 1000;
            if (best < 0 || ms < best) best = ms;
        }
        return best;
    }

  private:
    struct Armed {
        TOD deadline;
        Timer timer;
    };
    std::mutex lock_;
    TOD now_;
    std::vector<Armed> armed_;
};
