// Texts of the data-collector daemon.
#include "datad_text.h"

#include <netdb.h>
#include <rpc/netdb.h>

#include <cctype>
#include <cstring>

#include "apptk/QlmNames.h"

namespace {

// A terminating null is not a digit, so a text shorter than n yields false at its end rather than
// being read past it.
bool digits(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// Does not check the characters, so digits() must have accepted them first. The widest field read
// here is the four-digit year, far from overflowing an int.
int number(const char* s, size_t n) {
    int v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

// mktime carries out-of-range fields over instead of rejecting them: 30 February 2002 would become
// 2 March. Callers must therefore pass a date and time already checked.
time_t local_time(int year, int month, int day, int hour, int minute, int second) {
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value makes mktime work out whether daylight saving time applies; the zero left
    // by the initialiser would state that it does not.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// Double quotes enclose texts in the report row, so one inside a name or value would end it early.
// Each becomes one blank, which keeps the length.
std::string replace_quotes(const RWCString& s) {
    std::string out = s.data();
    for (char& c : out)
        if (c == '"') c = ' ';
    return out;
}

// The older manager's form of a name; a name it does not convert stays as it is.
std::string qlm_name(const std::string& name) {
    const char* c = cvt_vxname2qlm(name.c_str());
    return c ? c : name;
}

}  // namespace

bool dc_parse_time(const char* text, time_t& out) {
    // Checking for exactly 14 characters first keeps the fixed offsets below inside the text.
    // Signs, blanks and separators fail the digit test.
    if (!text || std::strlen(text) != 14 || !digits(text, 14)) return false;
    const int year = number(text, 4), month = number(text + 4, 2), day = number(text + 6, 2);
    const int hour = number(text + 8, 2), minute = number(text + 10, 2), second = number(text + 12, 2);
    // February gets 29 days here; the leap-year test below refuses the 29th in other years.
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 ||
        second > 59)
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return false;
    out = local_time(year, month, day, hour, minute, second);
    // mktime reports failure as -1, which is also the second before the epoch, so that one time
    // counts as unreadable. In this case out has already been overwritten.
    return out != static_cast<time_t>(-1);
}

time_t dc_unreadable_time() {
    return local_time(5555, 10, 10, 10, 10, 10);
}

std::string dc_request_time(time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    // strftime returns the length without the terminating null, or 0 when the text does not fit,
    // so the string is built from the count.
    size_t n = strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    return std::string(buf, n);
}

std::string dc_logging_time(time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[64];
    size_t n = strftime(buf, sizeof buf, "%m/%d/%y %H:%M:%S", &tm);
    return std::string(buf, n);
}

RWCString dc_short_name(const RWCString& name) {
    const char* s = name.data();
    const char* colon = std::strrchr(s, ':');
    return RWCString(colon ? colon + 1 : s);
}

RWCString dc_datalog_text(const RWCString& objclass, const RWCString& objname,
                          const std::vector<DatadAttrValue>& values, long flags) {
    // Values-only output shortens the class name as well, although flag 2 alone does not ask for
    // short names. The object name is written whole under every flag.
    std::string out = (flags & (kFlagShortNames | kFlagValuesOnly)) ? dc_short_name(objclass).data() : objclass.data();
    out += "::";
    out += objname.data();
    out += "\n";
    for (const DatadAttrValue& v : values) {
        if (!(flags & kFlagValuesOnly)) {
            out += (flags & kFlagShortNames) ? dc_short_name(v.name).data() : v.name.data();
            out += " = ";
        }
        out += v.value.data();
        out += "\n";
    }
    return RWCString(out);
}

RWCString cvt_vxdata2qlm(const char* text) {
    // A null text is treated as empty. The seven percent tokens are replaced before any "upcSIGN"
    // is handled, so the character raised may itself be a '%', which stays as it is.
    std::string s = text ? text : "";
    for (const char* token : {"atrSIGN", "tblSIGN", "typSIGN", "dotSIGN", "pctSIGN", "usrSIGN", "plsSIGN"}) {
        // Searched again from the start: a replacement may complete another token.
        for (size_t at; (at = s.find(token)) != std::string::npos;) s.replace(at, 7, "%");
    }
    // Each round removes seven characters, so the loop ends. In "xupcSIGNy" the token is at 1: the
    // 'x' at 0 is raised and the token erased, giving "Xy".
    for (size_t at; (at = s.find("upcSIGN")) != std::string::npos;) {
        if (at == 0) {
            s.erase(0, 7);  // nothing before it to raise
            continue;
        }
        s[at - 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[at - 1])));
        s.erase(at, 7);
    }
    return RWCString(s);
}

long dc_rpc_by_name(const char* name) {
    struct rpcent ent, *res = nullptr;
    char buf[1024];
    // The entry's strings live in the local buffer, so only the number may leave this function. A
    // failed look-up and a missing entry both give -1.
    if (getrpcbyname_r(name, &ent, buf, sizeof buf, &res) != 0 || !res) return -1;
    return res->r_number;
}

// Looks for the proxy form first and the RPC form only without it. Either sets host_at just past
// its prefix, where the quoted host is expected; with neither, the agent stays unnamed with number
// 0.
DatadAgent dc_agent_of(const char* objname, const char* objclass, long (*rpc_by_name)(const char*)) {
    DatadAgent a;
    const std::string name = objname ? objname : "";
    const std::string cls = objclass ? objclass : "";
    static const std::string kProxy = "cmipsnmpProxyAgentId=";
    static const std::string kRpc = "agentTableType=\"RPC\"/agentId=id:";
    size_t host_at = std::string::npos;
    if (size_t p = name.find(kProxy); p != std::string::npos) {
        a.rpc = 100122;
        host_at = p + kProxy.size();
    } else if (size_t q = name.find(kRpc); q != std::string::npos) {
        host_at = q + kRpc.size();
        // The program name lies between the first dash of the class and the next double quote.
        // From "RPC Agent - rstatd":rstatd, with its quotes, the cuts below leave rstatd.
        size_t dash = cls.find('-');
        if (dash != std::string::npos && cls.find('"', dash) != std::string::npos) {
            std::string rest = cls.substr(dash + 1);
            rest.erase(0, rest.find_first_not_of(' '));
            rest = rest.substr(0, rest.find('"'));
            long n = rpc_by_name ? rpc_by_name(rest.c_str()) : -1;
            // A failed look-up keeps the default 0, so the -1 never reaches the report record.
            if (n >= 0) a.rpc = n;
        }
    }
    if (host_at == std::string::npos) return a;
    a.named = true;
    // Without an opening quote the host stays empty, yet the agent is still named. The size test
    // covers a name that ends right after the prefix.
    if (host_at < name.size() && name[host_at] == '"') {
        // An unclosed quote takes the rest of the name as the host.
        size_t close = name.find('"', host_at + 1);
        a.host = name.substr(host_at + 1, close == std::string::npos ? std::string::npos : close - host_at - 1);
    }
    return a;
}

// The name matters only for an unknown kind. A kind without a letter of its own gives 'X', which
// dc_report_row turns into 'S' for table members.
char dc_value_letter(const RWCString& short_name, int kind) {
    switch (kind) {
        case kKindInteger: return 'I';
        case kKindOid: return 'O';
        case kKindEnumerated: return 'E';
        case kKindReal: return 'F';
        case kKindUnknown: return std::strcmp(short_name.data(), "sysUpTime") == 0 ? 'T' : 'X';
        default: return 'X';
    }
}

// Quotes are blanked before the class is shortened and converted, so "Doc":ifupcSIGNentry ends as
// iFentry. The host is written as passed, so the caller must supply any quotes it needs.
RWCString dc_report_row(const RWCString& host, const RWCString& objclass, const std::vector<DatadReportAttr>& attrs) {
    std::string row = host.data();
    row += " ";
    row += qlm_name(dc_short_name(replace_quotes(objclass)).data());
    row += " \"\" ";
    for (const DatadReportAttr& a : attrs) {
        if (!a.readable) continue;
        const std::string short_name = dc_short_name(replace_quotes(a.name)).data();
        // Declared outside the row loops because a table member of unknown kind keeps the letter
        // of the member before it, even across rows. After an integer ifIndex, an ifDescr of
        // unknown kind is written with 'I'.
        char letter = dc_value_letter(short_name.c_str(), kKindUnknown);
        if (a.table) {
            for (const auto& r : a.rows) {
                for (const DatadRowMember& m : r) {
                    const std::string value = replace_quotes(m.value);
                    if (m.kind != kKindUnknown) {
                        letter = dc_value_letter("", m.kind);
                        if (letter == 'X') letter = 'S';
                    }
                    // An empty member is left out with its name, but its kind has already updated
                    // the letter carried on to later members.
                    if (value.empty()) continue;
                    const std::string conv = cvt_vxdata2qlm(value.c_str()).data();
                    // Decided on the text before conversion. A colon also forces quotes in a
                    // table, so a:b is quoted here, while a single value is quoted only for a
                    // blank.
                    const bool quote = value.find_first_of(" :") != std::string::npos;
                    row += qlm_name(m.name.data());
                    row += " ";
                    row += letter;
                    row += " ";
                    row += quote ? "\"" + conv + "\"" : conv;
                    row += " ";
                }
                row += "netmgt_endofrow ";
            }
        } else {
            std::string value = replace_quotes(a.value);
            letter = dc_value_letter(short_name.c_str(), a.kind);
            // A single empty value keeps its place as a pair of quotes. These hold no blank, so
            // the test below does not enclose them again.
            if (value.empty()) value = "\"\"";
            row += qlm_name(short_name);
            row += " ";
            row += letter;
            row += " ";
            row += value.find(' ') != std::string::npos ? "\"" + value + "\"" : value;
            row += " ";
        }
        // Comes on top of the blank after each value or row marker, so every readable attribute
        // ends with two blanks.
        row += " ";
    }
    return RWCString(row);
}

RWCString dc_report_record(const char* agent_ip, long rpc, const char* server_ip, const timeval& start, long now,
                           bool last, const RWCString& row) {
    std::string line = "D \"\" ";
    line += agent_ip ? agent_ip : "0.0.0.0";
    line += " " + std::to_string(rpc) + " ";
    line += server_ip ? server_ip : "0.0.0.0";
    line += " " + std::to_string(static_cast<long>(start.tv_sec)) + " " + std::to_string(static_cast<long>(start.tv_usec));
    line += " " + std::to_string(now) + " " + std::to_string(now) + " 0 0 " + (last ? "64" : "0") + " ";
    line += row.data();
    line += "\n";
    return RWCString(line);
}
