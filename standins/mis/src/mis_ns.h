// The name server's object: the AE-title entries that the name-service clients of the
// API ask for with confirmed M-ACTIONs on the application association. The object is
// rooted, instance { 1.3.6.1.4.1.32473.2.2.2.20.7.1 "vx_ns_server" }, class
// 1.3.6.1.4.1.32473.2.2.2.20.3.1; its actions 1.3.6.1.4.1.32473.2.2.2.20.9.n:
//
//   1 get     SEQUENCE { title }                     [0] { SEQUENCE { title, INTEGER,
//                                                    OCTET STRING } }; absent: [1] NULL
//   2 set     SEQUENCE { title, INTEGER type,        INTEGER 3 added, 0 replaced
//             GraphicString data }
//   3 delete  SEQUENCE { title }                     INTEGER 0 deleted, 2 absent
//   4 list    [11] { [t] { prefix } }                [0] { SET OF SEQUENCE { title, INTEGER,
//                                                    OCTET STRING } }; none: [2] NULL;
//                                                    t = 1 (any substring): [1] NULL
//
// Titles are compared by arcs. An initial-substring list takes the titles that begin with
// every arc of the prefix (the empty prefix: all). A final-substring pattern's first two
// arcs only make it an identifier: a title matches when it ends in the remaining arcs.
// Every association may read; set and delete need a privileged one (accessDenied 16).
// Update notifications are not sent.
//
// The entries persist: a snapshot is a record of the server's data file (one attribute,
// the SET OF entries above), and every change since the last snapshot is appended to a
// log beside it ("<data file>.ns-log") before the change is answered. The log is
// "VXNSLOG1" and then records of a length (4 octets, most significant first), the BER
// of [0] SEQUENCE { title, INTEGER, OCTET STRING } (set) or [1] SEQUENCE { title }
// (delete) and the CRC-32 of that BER (4 octets). After kCompactAfter records the data
// file is rewritten and the log emptied. A torn last record (a crash mid-write) is cut
// off at start-up with a line on standard error; a log that cannot be opened leaves the
// entries readable and every write refused with a processing failure.
//
// At start-up the server's own title is entered (persistence type 0, not logged):
// 1.3.6.1.4.1.32473.2.2.2.14, the IPv4 address of the host, the version arcs (the first
// word of $VX_MIS_HOME/.version), 3.0; its data the entry value with entity address
// "{,,,<host>:5581}". The host is the system's name when that is a host name (an IPv4
// address, "localhost" or one of this machine's own names), else this machine's name: a
// system named by a label ("sys") is never looked up, since a resolver asked for a name
// it does not know can keep the start waiting for seconds. Without VX_MIS_HOME or a
// readable version there is no seed entry (a line on standard error says so).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mis_names.h"
#include "mis_store.h"
#include "pmi/Message.h"

namespace mis {

extern const char* const kNsClass;        // 1.3.6.1.4.1.32473.2.2.2.20.3.1
extern const char* const kNsNameAttr;     // 1.3.6.1.4.1.32473.2.2.2.20.7.1
extern const char* const kNsEntriesAttr;  // 1.3.6.1.4.1.32473.2.2.2.20.7.2 (data file only)
extern const char* const kNsActionArc;    // 1.3.6.1.4.1.32473.2.2.2.20.9

// One action, read from its number (the last arc) and information.
struct NsRequest {
    enum Kind { get = 1, set = 2, remove = 3, list = 4 } kind = get;
    std::vector<uint32_t> title;  // get, set, remove: the title; list: the prefix or pattern
    long type = 0;                // set: persistence type
    std::string data;             // set: entry data octets
    int substring = 0;            // list: 0 initial, 1 any, 2 final
};

// Reads an action's information; false with `why` when it does not read (or is past a
// bound: titles of at most 128 arcs, data of at most kMaxNsData octets).
bool read_ns_request(uint32_t action, const Asn1Value& info, NsRequest& out, std::string& why);

// What the system's name is, for the seed entry: an IPv4 address, a name of this host
// ("localhost" or one of `own`, the machine's names, compared without regard to case),
// or a label that names no host.
enum class SystemNameKind { address, this_host, label };
SystemNameKind system_name_kind(const std::string& name, const std::vector<std::string>& own);

constexpr size_t kMaxNsData = 65536;
constexpr size_t kMaxNsEntries = 200000;

class NameServer {
  public:
    NameServer(const System& sys, Store& store, const std::string& data_file);
    ~NameServer();
    NameServer(const NameServer&) = delete;
    NameServer& operator=(const NameServer&) = delete;

    // Hooks the entries into the store's data file; before Store::boot.
    void attach();
    // After Store::boot: replays the log and enters the seed; false with `why` when the
    // log is damaged in a way that is not a torn last record.
    bool boot(std::string& why);

    // Whether a normal-form name is the server's object.
    static bool owns(const Name& n);
    static const Name& name();

    // Serves a request on the object (types 1 to 5).
    void serve(const Message& req, const Requester& who, Outcome& out);

    // What an action does to the entries: its reply value, or the error reply's type
    // (AccessDenied; ResourceLimit past kMaxNsEntries; ProcessFailure when the log cannot
    // be written, and then nothing changed).
    MessType act(const NsRequest& r, bool privileged, Asn1Value& reply);

    size_t size() const { return entries_.size(); }
    long log_records() const { return log_records_; }
    // Records between snapshots.
    static constexpr long kCompactAfter = 4096;

  private:
    struct Entry {
        long type = 0;
        std::string data;
    };
    bool append_log(const Asn1Value& rec, std::string& why);
    void compact();
    bool replay(std::string& why);
    void seed();
    bool take_record(const Oid& cls, const Asn1Value& rec, std::string& why);
    void records(std::vector<Asn1Value>& out) const;
    static Asn1Value entry_value(const std::vector<uint32_t>& title, const Entry& e);

    const System& sys_;
    Store& store_;
    std::string log_path_;  // empty: no persistence
    int log_fd_ = -1;
    long log_records_ = 0;
    std::map<std::vector<uint32_t>, Entry> entries_;
};

}  // namespace mis
