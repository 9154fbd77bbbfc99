// The availability rule of a forwarding schedule: a start and a stop time (the stop may
// be NULL: no end), intervals of the day and a week mask (X.721 shapes).
//
//   available = eds_is_available(start, stop, intervals, weekmask);
//
// All four absent: available. The window is open strictly after the start second and,
// unless the stop is NULL, strictly before the stop second. The week result is true when
// an entry of the week mask holds today and an interval of it holds the current minute
// (start < end, both ends inclusive, seconds ignored). With start, stop and week mask:
// window and week; with start and stop only: the window; otherwise the week result.
//
// Times are GeneralizedTime texts; a time without a zone is local, a time ending in "Z"
// or +hhmm/-hhmm is converted to local time first. A time that cannot be read closes the
// window. A week mask that cannot be read records InvalidX in the caller's error scope
// and counts as not matching.
//
// The rule reads the local time through a clock that tests replace.
#pragma once

#include <ctime>

#include "pmi/Asn1Value.h"

using EdsClock = time_t (*)();
// Replaces the clock (null: the system clock). Returns the previous one.
EdsClock eds_set_clock(EdsClock clock);
time_t eds_now();

bool eds_is_available(const Asn1Value& start, const Asn1Value& stop, const Asn1Value& intervals,
                      const Asn1Value& weekmask);
// Whether the day bits (Sunday 0x80 ... Saturday 0x02) hold a weekday 1 Monday ... 7
// Sunday; false for any other number.
bool eds_check_week_day(unsigned char daymask, int weekday);
// Minutes of the day of a time of day SEQUENCE { hour, minute }; false when it is not one.
bool eds_minutes_of(const Asn1Value& t, long& out);
// The local 14-character text YYYYMMDDhhmmss of a GeneralizedTime value, a zone
// converted; false when the value is not such a time.
bool eds_local_time_text(const Asn1Value& time, char out[15]);
