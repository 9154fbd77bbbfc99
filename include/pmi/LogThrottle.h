// A log line that outside input can cause (a hostile peer's packets, a failed proof),
// written at most `burst` times a period (once by default): the lines left out meanwhile
// are counted, and their number goes with the next line written.
//
//   static LogThrottle throttle;
//   unsigned long left_out;
//   if (throttle.admit(left_out)) log("... (%lu more left out)", left_out);
//
// Any thread may call admit.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

class LogThrottle {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    explicit LogThrottle(std::chrono::milliseconds period = std::chrono::seconds(1), Clock clock = {},
                         unsigned burst = 1)
        : period_(period), clock_(std::move(clock)), burst_(burst ? burst : 1) {}

    // Whether the line may be written now; then `left_out` is the number left out since
    // the last one written (and the count starts again). Otherwise the line is counted.
    bool admit(unsigned long& left_out) {
        TimePoint now = clock_ ? clock_() : std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> l(m_);
        if (written_ && now - last_ < period_) {
            if (in_period_ >= burst_) {
                ++left_out_;
                return false;
            }
            ++in_period_;
        } else {
            written_ = true;
            last_ = now;
            in_period_ = 1;
        }
        left_out = left_out_;
        left_out_ = 0;
        return true;
    }

  private:
    std::chrono::milliseconds period_;
    Clock clock_;
    std::mutex m_;
    unsigned burst_;
    bool written_ = false;
    TimePoint last_{};  // the start of the period the lines written last are counted in
    unsigned in_period_ = 0;
    unsigned long left_out_ = 0;
};
