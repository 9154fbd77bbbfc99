// The availability rule of a forwarding schedule.
#include <cstdio>
#include <cstring>
#include <new>

#include "mis/EdsSchedule.h"
#include "pmi/PMIException.h"

namespace {

// Decides whether a schedule is open at the current moment, from an optional start/stop window and
// an optional list of week entries. eds_is_available reads the replaceable clock once and turns
// that instant into local time. It compares the window as 14-digit text and the week entries as a
// weekday bit plus minutes since midnight. Values that cannot be read close the part they belong
// to instead of throwing, and the week walk also records an error. The clock pointer is the state
// shared by all calls, and eds_set_clock swaps it.
time_t system_clock() {
    return std::time(nullptr);
}

EdsClock eds_clock = system_clock;

// Keeps the first error: once the current frame holds an exception, later failures of the same
// walk add nothing.
void record_invalid(const char* expr) {
    PMIException* top = PMIException::top();
    if (cur_except == NoException) top->set(new InvalidX("Failed \"%s\" in %s line %d", expr, "eds_schedule", 0));
}

// Reads exactly n characters without a bounds check, so the caller must have checked the length.
// On false, out may hold a partial number.
bool digits(const unsigned char* p, int n, int& out) {
    out = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        out = out * 10 + (p[i] - '0');
    }
    return true;
}


// True when an interval of the list holds minute n; false on a list that cannot be read
// (recorded) or that holds no such interval.
bool intervals_hold(const Asn1Value& list, long n, bool& failed) {
    bool hit = false;
    Asn1Value entry;
    try {
        bool more = list.first_component(entry);
        while (more && entry) {
            Asn1Value s, e;
            long start = 0, end = 0;
            if (!entry.first_component(s) || !s || !eds_minutes_of(s, start) ||
                !entry.next_component(s, e) || !e || !eds_minutes_of(e, end)) {
                record_invalid("interval_entry.first_component(asn_start)");
                failed = true;
                // A hit from an earlier interval survives a bad later one: with 9:00-10:00
                // followed by a plain number, 9:30 still counts as held.
                return hit;
            }
            // The end minute is inclusive, so 9:00-10:00 (540 to 600) still holds at 10:00:59.
            // Requiring start < end drops 8:00-8:00 and also 22:00-2:00 (1320 to 120), so an
            // interval never wraps past midnight. The walk goes on after a hit, so malformed later
            // entries are still recorded.
            if (start < end && start <= n && n <= end) hit = true;
            more = list.next_component(entry, entry);
        }
    } catch (ExceptionType* x) {
        delete x;
        record_invalid("interval_list.next_component(interval_entry,interval_entry)");
        failed = true;
    }
    return hit;
}

// The week result: some entry holds today and the current minute.
bool week_result(const Asn1Value& weekmask, const struct tm& now) {
    bool result = false;
    // tm_wday counts Sunday as 0, while eds_check_week_day expects 7 for it.
    int weekday = now.tm_wday == 0 ? 7 : now.tm_wday;
    long n = now.tm_hour * 60L + now.tm_min;
    Asn1Value entry;
    try {
        if (!weekmask.constructed()) {
            record_invalid("weekmask_list.first_component(weekmask_entry)");
            return false;
        }
        if (!weekmask.first_component(entry)) {
            record_invalid("weekmask_list.first_component(weekmask_entry)");
            return false;
        }
    } catch (ExceptionType* x) {
        delete x;
        record_invalid("weekmask_list.first_component(weekmask_entry)");
        return false;
    }
    try {
        while (entry) {
            Asn1Value daymask, intervals;
            unsigned char dm[1] = {0};
            unsigned long len = 7;
            if (!entry.first_component(daymask) || !daymask) {
                record_invalid("weekmask_entry.first_component(daymask)");
                // Stops the walk at the unreadable entry but keeps what earlier entries found.
                return result;
            }
            if (!daymask.decode_bits(dm, len)) {
                record_invalid("daymask.decode_bits(&dm,len)");
                return result;
            }
            if (!entry.next_component(daymask, intervals)) {
                record_invalid("weekmask_entry.next_component(daymask,interval_list)");
                return result;
            }
            if (eds_check_week_day(dm[0], weekday) && intervals && intervals.constructed() &&
                intervals.num_comps() > 0) {
                bool failed = false;
                if (intervals_hold(intervals, n, failed)) result = true;
            }
            if (!weekmask.next_component(entry, entry)) break;
        }
    } catch (ExceptionType* x) {
        delete x;
        record_invalid("weekmask_list.next_component(weekmask_entry,weekmask_entry)");
    }
    return result;
}

// The fixed width and most-significant-first order let strcmp order two such texts by time.
void local_text(time_t t, char out[15]) {
    struct tm lt;
    localtime_r(&t, &lt);
    // Years past 9999 do not fit the text: they compare as the last one.
    int year = lt.tm_year + 1900;
    if (year > 9999) year = 9999;
    if (year < 0) year = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", year, lt.tm_mon + 1,
                  lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    std::memcpy(out, buf, 14);
    out[14] = '\0';
}

}  // namespace

// A null clock reinstates the system clock. The returned pointer lets the caller restore the
// previous one.
EdsClock eds_set_clock(EdsClock clock) {
    EdsClock old = eds_clock;
    eds_clock = clock ? clock : system_clock;
    return old;
}

time_t eds_now() {
    return eds_clock();
}

bool eds_check_week_day(unsigned char daymask, int weekday) {
    // Sunday is the first bit; the weekday counts from Monday 1 to Sunday 7.
    if (weekday < 1 || weekday > 7) return false;
    // Monday (1) gives 0x80 >> 1 = 0x40 and Saturday (6) gives 0x02; Sunday needs its own case
    // because it holds the top bit.
    unsigned char bit = weekday == 7 ? 0x80 : static_cast<unsigned char>(0x80 >> weekday);
    return (daymask & bit) != 0;
}

// Accepts YYYYMMDDhhmmss, an optional fraction, which is dropped, then nothing, Z or a four-digit
// offset. On false, out must not be used.
bool eds_local_time_text(const Asn1Value& time, char out[15]) {
    DataUnit c;
    try {
        if (!time || time.constructed() || time.tag() == TAG_NULL) return false;
        if (!time.decode_octets(c)) return false;
    } catch (ExceptionType* x) {
        delete x;
        return false;
    }
    const unsigned char* p = c;
    unsigned long n = c.size();
    if (n < 14) return false;
    int year, mon, day, hour, min, sec;
    if (!digits(p, 4, year) || !digits(p + 4, 2, mon) || !digits(p + 6, 2, day) ||
        !digits(p + 8, 2, hour) || !digits(p + 10, 2, min) || !digits(p + 12, 2, sec))
        return false;
    if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60)
        return false;
    unsigned long i = 14;
    if (i < n && (p[i] == '.' || p[i] == ',')) {
        ++i;
        unsigned long f = i;
        while (i < n && p[i] >= '0' && p[i] <= '9') ++i;
        // A separator needs at least one digit after it.
        if (i == f) return false;
    }
    if (i == n) {
        // No zone: local time as written.
        std::memcpy(out, p, 14);
        out[14] = '\0';
        return true;
    }
    long offset = 0;  // seconds east of UTC
    if (p[i] == 'Z' && i + 1 == n) {
        offset = 0;
    } else if ((p[i] == '+' || p[i] == '-') && i + 5 == n) {
        int oh, om;
        if (!digits(p + i + 1, 2, oh) || !digits(p + i + 3, 2, om) || oh > 23 || om > 59)
            return false;
        // Local time ahead of UTC is positive, so subtracting the offset yields UTC: 16:00:00+0100
        // gives 3600 and becomes 15:00:00 UTC, which is 10:00:00 in a zone five hours behind.
        offset = (oh * 60L + om) * 60L * (p[i] == '-' ? -1 : 1);
    } else {
        return false;
    }
    struct tm u {};
    u.tm_year = year - 1900;
    u.tm_mon = mon - 1;
    u.tm_mday = day;
    u.tm_hour = hour;
    u.tm_min = min;
    u.tm_sec = sec;
    time_t t = timegm(&u) - offset;
    local_text(t, out);
    return true;
}

bool eds_is_available(const Asn1Value& start, const Asn1Value& stop, const Asn1Value& intervals,
                      const Asn1Value& weekmask) {
    time_t t = eds_now();
    // The intervals argument counts only here; the week result uses the intervals inside each
    // weekmask entry.
    if (!start && !stop && !intervals && !weekmask) return true;
    char now[15];
    local_text(t, now);
    struct tm lt;
    localtime_r(&t, &lt);

    bool week = false;
    bool has_entries = false;
    try {
        has_entries = weekmask && weekmask.constructed() && weekmask.num_comps() > 0;
    } catch (ExceptionType* x) {
        delete x;
        has_entries = true;  // the walk records what is wrong with it
    }
    if (has_entries) week = week_result(weekmask, lt);

    bool window = false;
    if (start && stop) {
        char s[15], e[15];
        // A NULL stop means the window has no end. It must be recognised first, because
        // eds_local_time_text rejects NULL.
        bool continual = stop.tag() == TAG_NULL && !stop.constructed();
        // Both ends are exclusive: a start of 10:00:00 opens at 10:00:01, and a stop of 11:00:00
        // is already closed at 11:00:00. When continual, e stays unfilled and the short circuit
        // keeps it from being read.
        if (eds_local_time_text(start, s) && (continual || eds_local_time_text(stop, e)))
            window = std::strcmp(s, now) < 0 && (continual || std::strcmp(now, e) < 0);
    }
    // A weekmask that is present but has no entries leaves week false and so closes the schedule.
    // Start or stop alone is ignored, and the week decides.
    if (start && stop && weekmask) return window && week;
    if (start && stop) return window;
    return week;
}

// Gives minutes since midnight, 9:30 becoming 570. Hour and minute are not range-checked, and out
// is written only on success.
bool eds_minutes_of(const Asn1Value& t, long& out) {
    Asn1Value h, m;
    long hour = 0, minute = 0;
    if (!t.first_component(h) || !h || !h.decode_int(hour)) return false;
    if (!t.next_component(h, m) || !m || !m.decode_int(minute)) return false;
    out = hour * 60 + minute;
    return true;
}
