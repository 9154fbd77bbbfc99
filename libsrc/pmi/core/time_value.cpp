// Time stamps, durations, UTC conversion, GeneralizedTime and the local time
// differential.
#include <sys/times.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "pmi/Config.h"
#include "pmi/PMIException.h"
#include "pmi/TimeValue.h"

namespace {

constexpr int32_t kUsecPerSec = 1000000;

TimeVal now_tv() {
    TimeVal tv;
    gettimeofday(&tv, nullptr);
    return tv;
}

// Carries or borrows microseconds into the seconds.
template <class T>
void normalise(T& t) {
    while (t.usec >= kUsecPerSec) {
        t.usec -= kUsecPerSec;
        ++t.sec;
    }
    while (t.usec < 0) {
        t.usec += kUsecPerSec;
        --t.sec;
    }
}

// The interval of that many seconds and microseconds, normalised.
Duration interval(int64_t sec, int32_t usec) {
    Duration r;
    r.sec = sec;
    r.usec = usec;
    normalise(r);
    return r;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::mutex g_diff_lock;

}  // namespace

// ---------------------------------------------------------------------------
// Duration

Duration::Duration(long ms) {
    if (ms >= 0) {
        sec = ms / 1000;
        usec = static_cast<int32_t>(ms % 1000) * 1000;
    } else {
        sec = ms / 1000 - 1;
        usec = kUsecPerSec - static_cast<int32_t>((-(ms % 1000)) * 1000);
    }
}

Duration::Duration(double ms) {
    double a = std::fabs(ms);
    double s = std::trunc(a / 1000);
    int32_t us = static_cast<int32_t>(std::trunc((a - s * 1000) * 1000));
    if (ms < 0) {
        sec = -static_cast<int64_t>(s) - 1;
        usec = kUsecPerSec - us;
    } else {
        sec = static_cast<int64_t>(s);
        usec = us;
    }
}

Duration::Duration(const TimeVal& tv) : sec(tv.tv_sec), usec(0) {
    int64_t us = tv.tv_usec;
    sec += us / kUsecPerSec;
    us %= kUsecPerSec;
    if (us < 0) {
        us += kUsecPerSec;
        --sec;
    }
    usec = static_cast<int32_t>(us);
}

Duration::operator TimeVal() const {
    TimeVal tv;
    if (sec < 0) {
        tv.tv_sec = sec + 1;
        tv.tv_usec = usec - kUsecPerSec;
    } else {
        tv.tv_sec = sec;
        tv.tv_usec = usec;
    }
    return tv;
}

Duration operator+(const Duration& a, const Duration& b) {
    return interval(a.sec + b.sec, a.usec + b.usec);
}

Duration operator-(const Duration& a, const Duration& b) {
    return interval(a.sec - b.sec, a.usec - b.usec);
}

// ---------------------------------------------------------------------------
// TimeStamp

TimeStamp::TimeStamp(long ms) : TimeStamp(TimeStamp(now_tv()) + ms) {}

TimeStamp::TimeStamp(const Duration& d) : TimeStamp(TimeStamp(now_tv()) + d) {}

TimeStamp::TimeStamp(const Tm& t) : sec(TimeGm::timegm(t)), usec(t.usec) {}

TimeStamp::operator long() const {
    TimeVal n = now_tv();
    return static_cast<long>((sec - n.tv_sec) * 1000 + (usec - n.tv_usec) / 1000);
}

TimeStamp::operator Duration() const {
    TimeVal n = now_tv();
    TimeVal d;
    d.tv_sec = sec - n.tv_sec;
    d.tv_usec = usec - n.tv_usec;
    return Duration(d);
}

TimeStamp::operator TimeVal() const {
    TimeVal tv;
    tv.tv_sec = sec;
    tv.tv_usec = usec;
    return tv;
}

TimeStamp::operator Tm() const {
    Tm t;
    time_t s = static_cast<time_t>(sec);
    gmtime_r(&s, &t);
    t.usec = usec;
    return t;
}

TimeStamp operator+(const TimeStamp& t, const Duration& d) {
    TimeStamp r(t.sec + d.sec, t.usec + d.usec);
    normalise(r);
    return r;
}

TimeStamp operator-(const TimeStamp& t, const Duration& d) {
    TimeStamp r(t.sec - d.sec, t.usec - d.usec);
    normalise(r);
    return r;
}

TimeStamp operator+(const TimeStamp& t, long ms) {
    if (ms < 0) return t - (-ms);
    TimeStamp r(t.sec + ms / 1000, t.usec + static_cast<int32_t>(ms % 1000) * 1000);
    normalise(r);
    return r;
}

TimeStamp operator-(const TimeStamp& t, long ms) {
    if (ms < 0) return t + (-ms);
    TimeStamp r(t.sec - ms / 1000, t.usec - static_cast<int32_t>(ms % 1000) * 1000);
    normalise(r);
    return r;
}

Duration operator-(const TimeStamp& a, const TimeStamp& b) {
    return interval(a.sec - b.sec, a.usec - b.usec);
}

// ---------------------------------------------------------------------------
// TimeGm

int64_t TimeGm::pgm_start = 0;

void TimeGm::init() {
    static std::once_flag once;
    std::call_once(once, [] { pgm_start = now_tv().tv_sec; });
}

int64_t TimeGm::cheat(const tm& t) {
    if (t.tm_mon < 0 || t.tm_mon > 11) throw InvalidX().copy();
    int64_t year = static_cast<int64_t>(t.tm_year) + 1900;
    return (days_from_civil(year, static_cast<unsigned>(t.tm_mon) + 1, 1) - 1) * TDAYS;
}

int64_t TimeGm::timegm(const tm& t) {
    init();
    return cheat(t) + static_cast<int64_t>(t.tm_mday) * TDAYS +
           static_cast<int64_t>(t.tm_hour) * THR + static_cast<int64_t>(t.tm_min) * TMIN +
           static_cast<int64_t>(t.tm_sec) * TSEC;
}

// ---------------------------------------------------------------------------
// Local time differential

bool Pmi_local_utc_time_differential::initialized = false;
bool Pmi_local_utc_time_differential::is_enabled = false;
int Pmi_local_utc_time_differential::daylight = 0;
char Pmi_local_utc_time_differential::local_utc_time_differential_str[8] = "";

namespace {

// The local time's daylight-saving flag now.
int current_dst() {
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    return lt.tm_isdst > 0;
}

// Seconds east of UTC of local time with the given daylight-saving flag: taken from the
// current local time when its flag matches, else from a time half a year away.
long gmtoff_for(int dst) {
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    if ((lt.tm_isdst > 0) == (dst != 0)) return lt.tm_gmtoff;
    for (int months = 1; months <= 11; ++months) {
        time_t other = now + static_cast<time_t>(months) * 30 * 86400;
        struct tm ot;
        localtime_r(&other, &ot);
        if ((ot.tm_isdst > 0) == (dst != 0)) return ot.tm_gmtoff;
    }
    return lt.tm_gmtoff;
}

void make_text(int dst, char* out, size_t room) {
    long west = -gmtoff_for(dst);
    long a = west < 0 ? -west : west;
    snprintf(out, room, "%c%02ld%02ld", west < 0 ? '+' : '-', (a / 3600) % 100, (a % 3600) / 60);
}

}  // namespace

void Pmi_local_utc_time_differential::initialize() {
    std::lock_guard<std::mutex> g(g_diff_lock);
    if (initialized) return;
    std::string path;
    if (const char* rt = std::getenv("VX_RUNTIME"))
        path = std::string(rt) + "/conf/VX-config";
    else
        path = "/var/opt/CRVNconn/vx/conf/VX-config";
    Config cfg;
    try {
        cfg.load(path.c_str());
    } catch (ExceptionType* e) {
        delete e;  // a bad line elsewhere in the file does not hide this setting
    }
    const char* v = cfg.fetch("VX_LOCAL_UTC_TIME_DIFFERENTIAL", nullptr);
    std::string value = v ? v : "";
    while (!value.empty() && isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    while (!value.empty() && isspace(static_cast<unsigned char>(value.front()))) value.erase(0, 1);
    is_enabled = value == "ENABLED";
    daylight = current_dst();
    make_text(daylight, local_utc_time_differential_str, sizeof local_utc_time_differential_str);
    initialized = true;
}

void Pmi_local_utc_time_differential::make_differential(int daylight_flag) {
    std::lock_guard<std::mutex> g(g_diff_lock);
    make_text(daylight_flag, local_utc_time_differential_str,
              sizeof local_utc_time_differential_str);
}

const char* Pmi_local_utc_time_differential::get_local_utc_time_differential() {
    initialize();
    if (!is_enabled) return nullptr;
    return current_differential();
}

const char* Pmi_local_utc_time_differential::current_differential() {
    initialize();
    std::lock_guard<std::mutex> g(g_diff_lock);
    // Remade on every use: cheap, and it follows changes of daylight-saving time.
    daylight = current_dst();
    make_text(daylight, local_utc_time_differential_str, sizeof local_utc_time_differential_str);
    return local_utc_time_differential_str;
}

void Pmi_local_utc_time_differential::reset() {
    std::lock_guard<std::mutex> g(g_diff_lock);
    initialized = false;
    is_enabled = false;
}

// ---------------------------------------------------------------------------
// GeneralizedTime

namespace {

struct GtFields {
    int year, month, day, hour, minute, second, tenths;
    bool year_moved;
};

int digits(const unsigned char* s, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

// Checks a GeneralizedTime text; 0 when valid (fields filled), else the catalogue number
// of the first fault found.
int check_text(const DataUnit& text, GtFields& f) {
    const unsigned long n = text.size();
    const unsigned char* s = text;
    if (n < 14) return 211;
    for (int i = 0; i < 14; ++i)
        if (!isdigit(s[i])) return 212;
    if (n == 15) return 213;
    if (n >= 16 && (s[14] != '.' || !isdigit(s[15]))) return 214;
    if (n == 17 && s[16] != 'Z') return 215;
    if ((n >= 18 && n <= 20) || n > 21) return 216;
    if (n == 21) {
        // A zone other than "+hhmm" or "-hhmm" is not accepted as a valid time.
        if (s[16] != '+' && s[16] != '-') return 216;
        for (int i = 17; i < 21; ++i)
            if (!isdigit(s[i])) return 217;
        if (digits(s + 17, 2) > 23) return 218;
        if (digits(s + 19, 2) > 59) return 219;
    }
    f.year = digits(s, 4);
    f.month = digits(s + 4, 2);
    f.day = digits(s + 6, 2);
    f.hour = digits(s + 8, 2);
    f.minute = digits(s + 10, 2);
    f.second = digits(s + 12, 2);
    f.tenths = n >= 16 ? s[15] - '0' : 0;
    f.year_moved = false;
    if (f.year <= 68) {
        f.year += 2000;
        f.year_moved = true;
    } else if (f.year <= 199) {
        f.year += 1900;
        f.year_moved = true;
    }
    if (f.year < 1900) return 220;
    if (f.month < 1 || f.month > 12) return 221;
    if (f.day < 1 || f.day > 31) return 222;
    if (f.hour > 23) return 223;
    if (f.minute > 59) return 224;
    if (f.second > 59) return 225;
    return 0;
}

bool to_stamp(const DataUnit& text, TimeStamp& ts) {
    GtFields f;
    if (check_text(text, f) != 0) return false;
    tm t{};
    t.tm_year = f.year - 1900;
    t.tm_mon = f.month - 1;
    t.tm_mday = f.day;
    t.tm_hour = f.hour;
    t.tm_min = f.minute;
    t.tm_sec = f.second;
    ts = TimeStamp(TimeGm::timegm(t), f.tenths * 100000);
    return true;
}

}  // namespace

GeneralizedTime::GeneralizedTime(const TimeStamp& ts, char utc) {
    time_t s = static_cast<time_t>(ts.sec);
    struct tm t;
    if (utc)
        gmtime_r(&s, &t);
    else
        localtime_r(&s, &t);
    char buf[64];
    int n = snprintf(buf, sizeof buf, "%4d%02d%02d%02d%02d%02d.%01d", t.tm_year + 1900,
                     t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ts.usec / 100000);
    if (utc) {
        snprintf(buf + n, sizeof buf - n, "Z");
    } else if (const char* d = Pmi_local_utc_time_differential::get_local_utc_time_differential()) {
        snprintf(buf + n, sizeof buf - n, "%s", d);
    }
    text_ = DataUnit(buf);
}

GeneralizedTime::GeneralizedTime(const DataUnit& du) : text_(du) {
    validate();
}

bool GeneralizedTime::validate() {
    error_ = DataUnit();
    GtFields f;
    int fault = check_text(text_, f);
    if (fault) {
        error_ = DataUnit(const_cast<char*>(pmi_cat_text(fault)));
        return false;
    }
    if (f.year_moved) {
        // The text may be shared or wrap constant bytes: write into a private copy.
        text_ = text_.copy();
        char y[8];
        snprintf(y, sizeof y, "%4d", f.year);
        text_.copyin(reinterpret_cast<const unsigned char*>(y), 0, 4);
    }
    return true;
}

GeneralizedTime::operator TimeStamp() const {
    TimeStamp ts;
    if (!to_stamp(text_, ts)) return TimeStamp();
    return ts;
}

TimeStamp GeneralizedTime::utc() const {
    TimeStamp ts;
    if (!to_stamp(text_, ts)) return TimeStamp();
    char sign;
    int hh = 0, mm = 0;
    const unsigned char* s = text_;
    if (text_.size() > 16 && s[16] == 'Z') return ts;
    if (text_.size() >= 21 && (s[16] == '+' || s[16] == '-')) {
        sign = static_cast<char>(s[16]);
        hh = digits(s + 17, 2);
        mm = digits(s + 19, 2);
    } else {
        const char* d = Pmi_local_utc_time_differential::current_differential();
        sign = d[0];
        hh = (d[1] - '0') * 10 + (d[2] - '0');
        mm = (d[3] - '0') * 10 + (d[4] - '0');
    }
    Duration iv(static_cast<long>((hh * 3600L + mm * 60L) * 1000L));
    return sign == '-' ? ts + iv : ts - iv;
}

// ---------------------------------------------------------------------------
// Timing printer

void print_ts(int flag, const char* label, long id) {
    static long ticks = 0;
    static struct tms start_tms;
    static clock_t start_clock = 0;
    if (!ticks) ticks = sysconf(_SC_CLK_TCK);
    printf("\n%s", label ? label : "");
    if (id >= 0) printf(" ID %ld", id);
    TimeVal tv = now_tv();
    printf("\n\tCurrent Time (usec): %ld.%ld\n", static_cast<long>(tv.tv_sec),
           static_cast<long>(tv.tv_usec));
    if (flag) {
        start_clock = times(&start_tms);
        return;
    }
    struct tms now_tms;
    clock_t now_clock = times(&now_tms);
    printf("\tClock Ticks (1/%ld sec) U:%-4ld S:%-4ld C:%ld\n", ticks,
           static_cast<long>(now_tms.tms_utime - start_tms.tms_utime),
           static_cast<long>(now_tms.tms_stime - start_tms.tms_stime),
           static_cast<long>(now_clock - start_clock));
}
