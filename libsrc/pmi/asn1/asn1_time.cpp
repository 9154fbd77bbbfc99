// GeneralizedTime as an ASN.1 value: the conversions the time values of the core leave
// to this library, so that the core never depends on the encoder.
#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "pmi/Asn1Value.h"
#include "pmi/TimeValue.h"

GeneralizedTime::GeneralizedTime(const Asn1Value& av) {
    if (av) av.decode_octets(text_);
    validate();
}

GeneralizedTime::operator Asn1Value() const {
    Asn1Value v;
    if (text_.size()) v.encode_octets(TAG_CONT(5), text_);
    return v;
}

// ---------------------------------------------------------------------------
// Current time as GeneralizedTime

static bool make_gentime(time_t secs, int tenths, Asn1Value& out, const Asn1Tag& tag) {
    struct tm t;
    localtime_r(&secs, &t);
    const char* d = Pmi_local_utc_time_differential::get_local_utc_time_differential();
    char buf[64];
    if (!d)
        snprintf(buf, sizeof buf, "%4d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                 t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    else
        snprintf(buf, sizeof buf, "%4d%02d%02d%02d%02d%02d.%01d%s", t.tm_year + 1900, t.tm_mon + 1,
                 t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, tenths, d);
    return out.encode_octets(tag, DataUnit(buf));
}

bool getGeneralizedTime(Asn1Value& out, const Asn1Tag& tag) {
    TimeVal tv;
    gettimeofday(&tv, nullptr);
    return make_gentime(tv.tv_sec, static_cast<int>(tv.tv_usec / 100000), out, tag);
}

bool getGeneralizedTime(long seconds, Asn1Value& out, const Asn1Tag& tag) {
    return make_gentime(static_cast<time_t>(seconds), 0, out, tag);
}
