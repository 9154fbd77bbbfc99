// Texts of the data-collector daemon that need no server: request times, the data-log
// text of an object, the report row and record line of the older network manager's
// report log, its value conversion and the agent an object name designates.
#pragma once

#include <sys/time.h>
#include <time.h>

#include <rw/cstring.h>

#include <string>
#include <vector>

// Bits of an entry's "requestFlag".
enum DatadRequestFlag : long {
    kFlagShortNames = 1,  // names lose the text up to their last ':'
    kFlagValuesOnly = 2,  // data-log lines hold values only
    kFlagWrap = 4,        // the data log is a ring
    kFlagDataLog = 8,     // a data log rather than a report log
};

// The kinds of attribute types the report row tells apart (Asn1Kind).
enum DatadKind : int { kKindUnknown = -1, kKindInteger = 2, kKindOid = 14, kKindEnumerated = 15, kKindReal = 16 };

// A request time, "YYYYMMDDhhmmss" in local time: true with the time when the text is 14
// digits naming a real date and time.
bool dc_parse_time(const char* text, time_t& out);
// The request-time text of a time, local: what dc_parse_time reads back.
std::string dc_request_time(time_t t);
// The time that stands for an unreadable request time: 10 October 5555, 10:10:10 local.
time_t dc_unreadable_time();
// The time text of a data-log record: "%m/%d/%y %H:%M:%S", local time.
std::string dc_logging_time(time_t t);

// The text after the last ':' (all of it without one).
RWCString dc_short_name(const RWCString& name);

struct DatadAttrValue {
    RWCString name;
    RWCString value;
};
// The data-log text of one object: its class, "::", its name; then a line per attribute,
// "name = value" or the value alone, as the flags say. Every line ends with a newline.
RWCString dc_datalog_text(const RWCString& objclass, const RWCString& objname,
                          const std::vector<DatadAttrValue>& values, long flags);

// The older manager's form of a value text: the seven escape tokens become '%', an
// "upcSIGN" raises the character before it (a leading one is dropped).
RWCString cvt_vxdata2qlm(const char* text);

// The agent an object name designates for its report row.
struct DatadAgent {
    bool named = false;     // the name designates an agent (a host part)
    std::string host;       // the host name; empty when there is no quoted host
    long rpc = 0;           // the agent's RPC program number
};
// `rpc_by_name` looks an RPC program name up (getrpcbyname): its number, or -1.
DatadAgent dc_agent_of(const char* objname, const char* objclass, long (*rpc_by_name)(const char*));
long dc_rpc_by_name(const char* name);

// One attribute of a report row.
struct DatadRowMember {
    RWCString name;   // the member name, as the value carries it
    RWCString value;  // its text
    int kind = kKindUnknown;
};
struct DatadReportAttr {
    RWCString name;              // the attribute name
    bool readable = true;        // false: left out of the row
    bool table = false;          // a list of rows
    RWCString value;             // a single value's text
    int kind = kKindUnknown;     // a single value's type kind
    std::vector<std::vector<DatadRowMember>> rows;  // a table's rows that are lists
};
// The type letter of a single value: "T" for sysUpTime of unknown type, else by kind.
char dc_value_letter(const RWCString& short_name, int kind);
// The report row: host, class, "" and the attributes; no newline.
RWCString dc_report_row(const RWCString& host, const RWCString& objclass, const std::vector<DatadReportAttr>& attrs);
// The report-log record line of a row.
RWCString dc_report_record(const char* agent_ip, long rpc, const char* server_ip, const timeval& start, long now,
                           bool last, const RWCString& row);
