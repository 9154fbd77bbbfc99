// The time an API call gives the look-ups it makes at the metadata repository (labels,
// identifiers, ANY DEFINED BY types, modules, class descriptions).
//
// A blocking call that takes a time-out holds a LookupTimeout of it for its whole run, so
// that its look-ups wait no longer than it does. An application (or a bridge to another
// language) holds one around calls that take no time-out (the Image constructor, get_str,
// set_str ...) to bound their look-ups by a time of its own choosing. The look-ups inside
// one scope share its time: each waits what is left of it, and one that finds nothing left
// raises TimeoutX before it sends anything. The innermost scope of the thread counts.
// Outside every scope a look-up waits the default platform's DEFAULT_TIMEOUT (3600 seconds
// unless set).
#pragma once

#include "pmi/Timer.h"

class LookupTimeout {
  public:
    // `seconds` as a blocking call has evaluated its time-out (-12345.0 already replaced):
    // above 0 and below 1000000.0 a bound counted from now, from 1000000.0 on no bound. At
    // or below 0 the scope chooses nothing and the enclosing one stays in force.
    explicit LookupTimeout(double seconds);
    ~LookupTimeout();
    LookupTimeout(const LookupTimeout&) = delete;
    LookupTimeout& operator=(const LookupTimeout&) = delete;

    // The seconds left to the innermost scope of the calling thread that chose a time (0
    // once they have run out); false when the thread holds none.
    static bool left(double& seconds);

  private:
    LookupTimeout* outer_;
    double seconds_;
    TOD deadline_;
};
