// Time values of the management API.
//
//  - TimeStamp: a point in time, seconds and microseconds since 1970-01-01 00:00:00 UTC;
//  - Duration: an interval in the same units (microseconds always 0..1,000,000, the
//    seconds taken downward for negative intervals);
//  - Tm: a broken-down UTC time with microseconds;
//  - GeneralizedTime: the ASN.1 GeneralizedTime text YYYYMMDDHHMMSS[.t[Z|+hhmm|-hhmm]]
//    and its validation;
//  - getGeneralizedTime: the current (or a given) local time as a GeneralizedTime value;
//  - Pmi_local_utc_time_differential: the "+hhmm" / "-hhmm" text that may follow local
//    times, switched on by VX_LOCAL_UTC_TIME_DIFFERENTIAL: ENABLED in VX-config;
//  - TimeGm: conversion of a broken-down UTC time to seconds.
//
// Seconds are 64-bit, so times after 2038 convert; the text forms are those of the
// 14-digit GeneralizedTime with four-digit years.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <ctime>

#include "pmi/DataUnit.h"

// The conversions to and from ASN.1 values are defined by the ASN.1 library (asn1), which
// sits above the core: the core itself never encodes.
class Asn1Tag;
class Asn1Value;

typedef struct timeval TimeVal;

class Duration {
  public:
    Duration() : sec(0), usec(0) {}
    // Milliseconds; a negative amount takes the seconds downward (-1,500 ms is -2 s and
    // 500,000 us).
    Duration(long ms);
    Duration(double ms);
    // A microsecond part outside 0..999,999 is carried into (or borrowed from) the seconds.
    Duration(const TimeVal& tv);

    // A negative interval gives seconds + 1 and microseconds - 1,000,000.
    operator TimeVal() const;

    int64_t sec;
    int32_t usec;
};

Duration operator+(const Duration& a, const Duration& b);
Duration operator-(const Duration& a, const Duration& b);

struct Tm : public tm {
    Tm() : tm(), usec(0) {}
    int32_t usec;
};

class TimeStamp {
  public:
    // The zero stamp: no time.
    TimeStamp() : sec(0), usec(0) {}
    // Now plus that many milliseconds.
    TimeStamp(long ms);
    // Now plus the interval.
    TimeStamp(const Duration& d);
    TimeStamp(const TimeVal& tv) : sec(tv.tv_sec), usec(static_cast<int32_t>(tv.tv_usec)) {}
    // The broken-down UTC time.
    TimeStamp(const Tm& t);
    TimeStamp(int64_t seconds, int32_t microseconds) : sec(seconds), usec(microseconds) {}

    // Milliseconds from now until the stamp (negative when it lies in the past).
    operator long() const;
    // The stamp minus now.
    operator Duration() const;
    operator TimeVal() const;
    // Broken down in UTC.
    operator Tm() const;

    bool is_zero() const { return sec == 0 && usec == 0; }

    int64_t sec;
    int32_t usec;
};

TimeStamp operator+(const TimeStamp& t, const Duration& d);
TimeStamp operator-(const TimeStamp& t, const Duration& d);
TimeStamp operator+(const TimeStamp& t, long ms);
TimeStamp operator-(const TimeStamp& t, long ms);
Duration operator-(const TimeStamp& a, const TimeStamp& b);

// Conversion of broken-down UTC times to seconds since the epoch. Weekday, day of the
// year and daylight-saving fields are ignored; days, hours, minutes and seconds are
// not normalised (day 0 is the last day of the previous month). A month outside 0..11
// throws InvalidX. Thread-safe.
class TimeGm {
  public:
    static void init();
    static int64_t timegm(const tm& t);
    // Seconds of the midnight before the first day of the month of `t`.
    static int64_t cheat(const tm& t);

    static const int64_t TSEC = 1;
    static const int64_t TMIN = 60;
    static const int64_t THR = 3600;
    static const int64_t TDAYS = 86400;

    // Time of the first conversion (seconds).
    static int64_t pgm_start;
};

class Pmi_local_utc_time_differential {
  public:
    // Reads the setting once per process.
    static void initialize();
    // Makes the differential text for the given daylight-saving flag.
    static void make_differential(int daylight_flag);
    // The differential text ("+hhmm" east of UTC, "-hhmm" otherwise), or null when not
    // enabled. Follows changes of daylight-saving time.
    static const char* get_local_utc_time_differential();
    // The current differential text whether enabled or not.
    static const char* current_differential();
    // Forgets the setting read, so that the next use reads it again.
    static void reset();

    static bool initialized;
    static bool is_enabled;
    static int daylight;
    static char local_utc_time_differential_str[8];
};

class GeneralizedTime {
  public:
    GeneralizedTime() {}
    // The time of the stamp: in UTC with "Z" when `utc` is set, else in local time with
    // the differential appended when it is enabled. Not validated.
    GeneralizedTime(const TimeStamp& ts, char utc);
    // The contents of the value, validated.
    GeneralizedTime(const Asn1Value& av);
    // The text (shared), validated.
    GeneralizedTime(const DataUnit& du);

    // Checks the text; on failure error() holds the message and the result is false. A
    // two- or three-digit year (0..199) is rewritten as the full year in a private copy
    // of the text.
    bool validate();
    DataUnit& error() { return error_; }
    const DataUnit& text() const { return text_; }

    // The primitive value [5] holding the text (undefined when there is no text).
    operator Asn1Value() const;
    // The fields taken as UTC; the zero stamp for a missing or invalid text.
    operator TimeStamp() const;
    // The time in UTC, corrected by the zone of the text (the process's differential
    // for a local time without zone).
    TimeStamp utc() const;

  private:
    DataUnit text_;
    DataUnit error_;
};

// `out` becomes a primitive value with the given tag holding the current local time (or
// the given seconds) as GeneralizedTime text: 14 characters, or with tenths and the
// differential when the differential is enabled.
bool getGeneralizedTime(Asn1Value& out, const Asn1Tag& tag);
bool getGeneralizedTime(long seconds, Asn1Value& out, const Asn1Tag& tag);

// Prints the label, the id (when not negative) and the current time; with `flag` set
// records the process times as the start, otherwise prints the ticks used since.
void print_ts(int flag, const char* label, long id);
