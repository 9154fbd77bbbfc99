// The name server's object (mis_ns.h): the AE-title entries the API's name-service clients
// ask for with confirmed M-ACTIONs.
#include "mis_ns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "mis_filter.h"
#include "mis_server.h"
#include "pmi/Config.h"
#include "pmi/HostAddr.h"
#include "pmi/PMIException.h"

namespace mis {

const char* const kNsClass = "1.3.6.1.4.1.32473.2.2.2.20.3.1";
const char* const kNsNameAttr = "1.3.6.1.4.1.32473.2.2.2.20.7.1";
const char* const kNsEntriesAttr = "1.3.6.1.4.1.32473.2.2.2.20.7.2";
const char* const kNsActionArc = "1.3.6.1.4.1.32473.2.2.2.20.9";

namespace {

// Eight octets with no terminating NUL, so the array is handled by its size. The last octet is the
// format version, which replay tests apart from the first seven.
const char kLogMagic[8] = {'V', 'X', 'N', 'S', 'L', 'O', 'G', '1'};
constexpr size_t kMaxArcs = 128;
// Upper bound on the length replay accepts. Entry data of at most 65536 octets and a title of at
// most 128 arcs (five octets each at the most) stay well below it, so a larger length field means
// a damaged record.
constexpr uint32_t kMaxLogRecord = 1u << 20;

// The arcs of an identifier's contents octets; false for the empty identifier, one cut
// short, one of an arc beyond 32 bits or of more than kMaxArcs arcs.
bool arcs_of(const Oid& o, std::vector<uint32_t>& out) {
    out.clear();
    const unsigned char* p = o;
    // In BER the high bit of an octet says that the arc goes on in the next one. A last octet with
    // that bit set is therefore an identifier cut short, and it is refused before the arcs are
    // counted or read.
    if (o.size() == 0 || !p || (p[o.size() - 1] & 0x80)) return false;
    try {
        unsigned long n = o.num_ids(), place = 0;
        if (n < 2 || n > kMaxArcs) return false;
        for (unsigned long i = 1; i <= n; ++i) {
            uint32_t id = 0;
            if (!o.get_id(i, id, place)) return false;
            out.push_back(id);
        }
    } catch (ExceptionType* e) {
        // The library throws exceptions by pointer, so the handler owns the object and must delete
        // it. The other handlers here do the same.
        delete e;
        return false;
    }
    return true;
}

// Goes through dotted text: {1, 3, 6} becomes "1.3.6". The separator is added when the text is no
// longer empty, so there is no leading dot.
Oid oid_of(const std::vector<uint32_t>& arcs) {
    std::string text;
    for (uint32_t a : arcs) text += (text.empty() ? "" : ".") + std::to_string(a);
    return Oid(text.c_str());
}

// The components of a constructed value.
std::vector<Asn1Value> parts(const Asn1Value& v) {
    std::vector<Asn1Value> out;
    Asn1Value c;
    if (v && v.constructed())
        for (bool more = v.first_component(c); more && c; more = v.next_component(c, c)) out.push_back(c);
    return out;
}

// Accepts a primitive OBJECT IDENTIFIER of 2 to 128 arcs. A null value gives false instead of
// being decoded.
bool read_title(const Asn1Value& v, std::vector<uint32_t>& arcs) {
    Oid o;
    return v && v.tag() == TAG_OID && !v.constructed() && v.decode_oid(o) && arcs_of(o, arcs);
}

Asn1Value null_value(const Asn1Tag& t) {
    Asn1Value n;
    n.encode_null(t);
    return n;
}

Asn1Value octets_value(const std::string& s, const Asn1Tag& t) {
    Asn1Value v;
    v.encode_octets(t, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}

Asn1Value from_ber(const std::string& b) {
    return Asn1Value(DataUnit(b.size(), reinterpret_cast<const unsigned char*>(b.data())).copy());
}

// Most significant octet first: 258 is written as 00 00 01 02. get_u32 reads the same order, which
// keeps the log independent of the machine's byte order.
void put_u32(std::string& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

uint32_t get_u32(const unsigned char* p) {
    // The octets are widened to unsigned before the shift; as a plain int, a first octet of 0x80
    // or more would be shifted into the sign bit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The first IPv4 address of a host (network order), false when it has none.
bool ipv4_of(const std::string& host, unsigned char ip[4]) {
    if (host.empty()) return false;
    addrinfo hints{}, *res = nullptr;
    // Restricting the lookup to AF_INET is what makes the cast to sockaddr_in below valid. `ip` is
    // written only on success.
    hints.ai_family = AF_INET;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    auto* sin = reinterpret_cast<sockaddr_in*>(res->ai_addr);
    std::memcpy(ip, &sin->sin_addr, 4);
    freeaddrinfo(res);
    return true;
}

// T must be the class that new_message creates for `t`, because the cast is unchecked. The result
// may be null and belongs to the caller, who puts it in a MessagePtr.
template <class T>
T* make(MessType t, const Message& req) {
    auto* m = static_cast<T*>(Message::new_message(t));
    if (m) m->id = req.id;
    return m;
}

}  // namespace

// The address test comes first, so a dotted IPv4 name is an address even if the machine lists it
// as its own. An empty name matches nothing, not even an empty string in `own`, and ends up as a
// label. "LOCALHOST" gives this_host.
SystemNameKind system_name_kind(const std::string& name, const std::vector<std::string>& own) {
    unsigned char ip[4];
    if (inet_pton(AF_INET, name.c_str(), ip) == 1) return SystemNameKind::address;
    auto same = [&](const std::string& other) { return !name.empty() && strcasecmp(name.c_str(), other.c_str()) == 0; };
    if (same("localhost") || std::any_of(own.begin(), own.end(), same)) return SystemNameKind::this_host;
    return SystemNameKind::label;
}

bool read_ns_request(uint32_t action, const Asn1Value& info, NsRequest& out, std::string& why) {
    // Resets the request first, so nothing from an earlier use of `out` shows through in fields
    // that this action does not set.
    out = NsRequest();
    try {
        switch (action) {
            case 1:
            case 3: {
                out.kind = action == 1 ? NsRequest::get : NsRequest::remove;
                std::vector<Asn1Value> f = parts(info);
                // The emptiness test must stand before f[0]. Components after the title are
                // ignored.
                if (!info || info.tag() != TAG_SEQ || f.empty() || !read_title(f[0], out.title)) {
                    why = "expected SEQUENCE { title }";
                    return false;
                }
                return true;
            }
            case 2: {
                out.kind = NsRequest::set;
                std::vector<Asn1Value> f = parts(info);
                // The size test guards the indexing that follows it. The data may be a
                // GraphicString or an OCTET STRING but must be primitive; the choice is not kept,
                // and entry_value gives it back as an OCTET STRING.
                if (!info || info.tag() != TAG_SEQ || f.size() < 3 || !read_title(f[0], out.title) ||
                    f[1].tag() != TAG_INT || !f[1].decode_int(out.type) || f[2].constructed() ||
                    (f[2].tag() != TAG_GRAPHSTR && f[2].tag() != TAG_OCTSTR)) {
                    why = "expected SEQUENCE { title, INTEGER, GraphicString }";
                    return false;
                }
                DataUnit d;
                if (!f[2].decode_octets(d)) {
                    why = "entry data that does not read";
                    return false;
                }
                if (d.size() > kMaxNsData) {
                    why = "entry data of " + std::to_string(d.size()) + " octets (at most " +
                          std::to_string(kMaxNsData) + ")";
                    return false;
                }
                const unsigned char* p = d;
                // A zero-length value may come with a null pointer, in which case the length is
                // forced to 0 and the data is the empty string.
                out.data.assign(reinterpret_cast<const char*>(p), p ? d.size() : 0);
                return true;
            }
            case 4: {
                out.kind = NsRequest::list;
                std::vector<Asn1Value> outer = parts(info);
                if (!info || info.tag() != TAG_CONT(11) || outer.size() != 1) {
                    why = "expected [11] { [t] { prefix } }";
                    return false;
                }
                const Asn1Tag& t = outer[0].tag();
                std::vector<Asn1Value> inner = parts(outer[0]);
                // The inner context tag number itself selects the kind of match, so 0, 1 and 2 are
                // the accepted values and are copied straight into `substring`.
                if (t.tclass != CLASS_CONT || t.value > 2 || inner.size() != 1 || inner[0].tag() != TAG_OID ||
                    inner[0].constructed()) {
                    why = "expected [0], [1] or [2] { prefix }";
                    return false;
                }
                out.substring = static_cast<int>(t.value);
                Oid o;
                if (!inner[0].decode_oid(o)) {
                    why = "a prefix that does not read";
                    return false;
                }
                // The empty prefix (every title) is the only identifier of no arcs.
                if (o.size() != 0 && !arcs_of(o, out.title)) {
                    why = "a prefix that is not an identifier";
                    return false;
                }
                return true;
            }
            default:
                why = "no such action";
                return false;
        }
    } catch (ExceptionType* e) {
        delete e;
        why = "information that does not read";
        return false;
    }
}

// ---------------------------------------------------------------------------

NameServer::NameServer(const System& sys, Store& store, const std::string& data_file)
    : sys_(sys), store_(store), log_path_(data_file.empty() ? "" : data_file + ".ns-log") {}

NameServer::~NameServer() {
    if (log_fd_ >= 0) ::close(log_fd_);
}

// Built once, on the first call, and shared from then on; the returned reference stays valid until
// the program ends. The name is rooted, so owns matches the rooted form and not the full name that
// sys_.full_dn makes of it for replies.
const Name& NameServer::name() {
    static const Name n = [] {
        Name x;
        x.rooted = true;
        x.rdns.push_back(rdn(kNsNameAttr, text_value("vx_ns_server")));
        return x;
    }();
    return n;
}

bool NameServer::owns(const Name& n) {
    return n == name();
}

// Both hooks capture `this`, so the object must outlive any use the store makes of them.
void NameServer::attach() {
    store_.extra_records = [this](std::vector<Asn1Value>& out) { records(out); };
    store_.extra_record = [this](const Oid& cls, const Asn1Value& rec, std::string& why) {
        return take_record(cls, rec, why);
    };
}

// One encoding serves the get reply, the list reply and the snapshot record. A change here also
// changes the data file, and take_record must be able to read the result.
Asn1Value NameServer::entry_value(const std::vector<uint32_t>& title, const Entry& e) {
    Asn1Value seq;
    seq.start_construct(TAG_SEQ, 0);
    seq.add_component(oid_value(TAG_OID, oid_of(title)));
    seq.add_component(int_value(e.type));
    seq.add_component(octets_value(e.data, TAG_OCTSTR));
    return seq;
}

// Writes one record holding name, class and a SET with a single attribute whose value is the SET
// of entries. take_record insists on these counts. With no entries the record is still written,
// with an empty inner SET.
void NameServer::records(std::vector<Asn1Value>& out) const {
    Asn1Value set, attrs, rec;
    set.start_construct(TAG_SET, 0);
    for (const auto& [t, e] : entries_) set.add_component(entry_value(t, e));
    attrs.start_construct(TAG_SET, 0);
    attrs.add_component(attribute(Oid(kNsEntriesAttr), set));
    rec.start_construct(TAG_SEQ, 0);
    rec.add_component(sys_.full_dn(name()));
    rec.add_component(oid_value(TAG_OID, kNsClass));
    rec.add_component(attrs);
    out.push_back(rec);
}

bool NameServer::take_record(const Oid& cls, const Asn1Value& rec, std::string& why) {
    // A record of another class returns false with `why` untouched, while an unreadable record of
    // this class returns false with `why` filled in. That difference is the only sign of which
    // case it was.
    if (!(cls == Oid(kNsClass))) return false;
    std::vector<Asn1Value> f = parts(rec);
    // A wrong count at any level yields an empty list for the next one, so the single test of
    // a.size() below catches every misshapen nesting without an index out of range.
    std::vector<Asn1Value> attrs = f.size() == 3 ? parts(f[2]) : std::vector<Asn1Value>();
    std::vector<Asn1Value> a = attrs.size() == 1 ? parts(attrs[0]) : std::vector<Asn1Value>();
    Oid id;
    if (a.size() != 2 || !global_oid(a[0], id) || !(id == Oid(kNsEntriesAttr)) || a[1].tag() != TAG_SET) {
        why = "a name-server record that does not read";
        return false;
    }
    // Entries are collected aside and moved in at the end, so a record that fails halfway leaves
    // the current entries as they were. If a title occurs twice, the later one wins.
    std::map<std::vector<uint32_t>, Entry> got;
    for (const Asn1Value& v : parts(a[1])) {
        std::vector<Asn1Value> e = parts(v);
        std::vector<uint32_t> t;
        Entry en;
        DataUnit d;
        if (e.size() != 3 || !read_title(e[0], t) || !e[1].decode_int(en.type) || e[2].tag() != TAG_OCTSTR ||
            !e[2].decode_octets(d)) {
            why = "a name-server entry that does not read";
            return false;
        }
        const unsigned char* p = d;
        en.data.assign(reinterpret_cast<const char*>(p), p ? d.size() : 0);
        got[t] = std::move(en);
    }
    entries_ = std::move(got);
    return true;
}

// The order matters. The log's changes are newer than the snapshot and go on top of it, and the
// seed comes last, so it replaces a stored entry of the same title. Without a log path only the
// seed step runs.
bool NameServer::boot(std::string& why) {
    if (!log_path_.empty() && !replay(why)) return false;
    seed();
    return true;
}

bool NameServer::replay(std::string& why) {
    std::ifstream in(log_path_, std::ios::binary);
    std::string file;
    if (in) {
        std::stringstream ss;
        ss << in.rdbuf();
        file = ss.str();
    } else if (errno != ENOENT) {
        why = log_path_ + ": " + std::strerror(errno);
        return false;
    }
    // `at` is the record being read, and `good` is the end of the last record that was applied.
    // The file is later cut at `good`.
    size_t at = 0, good = 0;
    if (!file.empty()) {
        // The first seven octets identify the file and the eighth is checked separately, so
        // another version gets its own message. Both refusals return before the file is opened for
        // writing, which leaves it unchanged.
        if (file.size() < sizeof kLogMagic || file.compare(0, 7, kLogMagic, 7) != 0) {
            why = log_path_ + ": not a name-server log; the file is left as it is";
            return false;
        }
        if (file[7] != kLogMagic[7]) {
            why = log_path_ + ": log format version " + file[7] + " is not 1; the file is left as it is";
            return false;
        }
        at = good = sizeof kLogMagic;
        auto u = [&](size_t i) { return reinterpret_cast<const unsigned char*>(file.data()) + i; };
        // Eight octets are the length and the CRC around the BER. With 20 octets of BER at offset
        // 8, the length is at 8 to 11, the BER at 12 to 31, the CRC at 32 to 35, and the next
        // record starts at 36.
        while (at + 8 <= file.size()) {
            uint32_t len = get_u32(u(at));
            // The length is bounded before it is used, so neither substr nor the CRC read can go
            // past the end of the file. A record that is not complete ends the loop.
            if (len == 0 || len > kMaxLogRecord || at + 8 + len > file.size()) break;
            std::string ber = file.substr(at + 4, len);
            if (get_u32(u(at + 4 + len)) != crc32_of(ber)) break;
            // A matching CRC is not enough: a record with an unknown tag, a wrong number of
            // components or a decoding exception leaves this false and ends the replay as a bad
            // CRC does.
            bool ok = false;
            try {
                Asn1Value rec = from_ber(ber);
                std::vector<Asn1Value> f = parts(rec);
                std::vector<uint32_t> t;
                if (rec.tag() == TAG_CONT(0) && f.size() == 3 && read_title(f[0], t)) {
                    Entry e;
                    DataUnit d;
                    if (f[1].decode_int(e.type) && f[2].decode_octets(d)) {
                        const unsigned char* p = d;
                        e.data.assign(reinterpret_cast<const char*>(p), p ? d.size() : 0);
                        entries_[t] = std::move(e);
                        ok = true;
                    }
                } else if (rec.tag() == TAG_CONT(1) && f.size() == 1 && read_title(f[0], t)) {
                    // Erasing a title that is not there does nothing, so a delete can be replayed
                    // over a snapshot that already reflects it.
                    entries_.erase(t);
                    ok = true;
                }
            } catch (ExceptionType* e) {
                delete e;
            }
            if (!ok) break;
            at += 8 + len;
            good = at;
            // Replayed records count towards kCompactAfter too, so a log that grows over several
            // short runs is still compacted.
            ++log_records_;
        }
    }
    if (good != file.size()) {
        // Only a torn tail is cut off: anything after a bad record is not trusted either.
        std::fprintf(stderr, "vx_mis_standin: %s: %zu octets after the last whole record cut off\n",
                     log_path_.c_str(), file.size() - good);
    }
    // No O_TRUNC, because the records just read must stay, and no O_APPEND, so the write position
    // has to be set explicitly below. Only the owner may read or write a newly created file.
    log_fd_ = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (log_fd_ < 0) {
        // The server still reads; writes are refused until the log can be kept.
        std::fprintf(stderr, "vx_mis_standin: cannot open %s: %s: the name server refuses writes\n",
                     log_path_.c_str(), std::strerror(errno));
        // log_fd_ stays -1, which is the state append_log tests to refuse changes.
        return true;
    }
    // `good` is 0 only for a missing or empty file, since a file that passes the header check
    // starts at 8. In that case the header is written; otherwise the file is cut after the last
    // good record, so new records follow it directly.
    if (good == 0) {
        if (::ftruncate(log_fd_, 0) != 0 ||
            ::write(log_fd_, kLogMagic, sizeof kLogMagic) != static_cast<ssize_t>(sizeof kLogMagic)) {
            why = "cannot write " + log_path_ + ": " + std::strerror(errno);
            return false;
        }
        good = sizeof kLogMagic;
    } else if (::ftruncate(log_fd_, static_cast<off_t>(good)) != 0) {
        why = "cannot cut " + log_path_ + ": " + std::strerror(errno);
        return false;
    }
    ::lseek(log_fd_, static_cast<off_t>(good), SEEK_SET);
    return true;
}

// Each early return leaves the entries from the snapshot and the log in place and skips only the
// server's own title.
void NameServer::seed() {
    const char* home = Installation::theInstallationObject.getenv("VX_MIS_HOME");
    std::string version;
    if (home && *home) {
        std::ifstream in(std::string(home) + "/.version");
        in >> version;
    }
    std::vector<uint32_t> arcs{1, 3, 6, 1, 4, 1, 32473, 2, 2, 2, 14};
    std::vector<uint32_t> v;
    // Splits the version at its dots: "4.10.2" gives {4, 10, 2}. An empty part, a part with a
    // non-digit, or more than four parts means no seed entry.
    bool ok = !version.empty() && version.size() < 64;
    for (size_t i = 0; ok && i < version.size();) {
        size_t dot = version.find('.', i);
        std::string part = version.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
        // Nine digits at most keep the value below 2^32 and stop stoul from throwing.
        ok = !part.empty() && part.size() <= 9 && part.find_first_not_of("0123456789") == std::string::npos;
        if (ok) v.push_back(static_cast<uint32_t>(std::stoul(part)));
        i = dot == std::string::npos ? version.size() : dot + 1;
        // A trailing dot, as in "4.1.", would otherwise end the loop unnoticed, since no empty
        // part is left to fail the test above.
        if (dot != std::string::npos && i == version.size()) ok = false;
    }
    if (!ok || v.empty() || v.size() > 4) {
        std::fprintf(stderr,
                     "vx_mis_standin: no version in $VX_MIS_HOME/.version: the name server has no entry "
                     "of its own\n");
        return;
    }
    // The machine's names: the one the platform uses and the system's own.
    char local[256] = {0}, full[256] = {0};
    // The order counts: the platform's name goes in first and is the one used when the system's
    // name is only a label.
    std::vector<std::string> own;
    if (get_local_host(local)) own.push_back(local);
    // One octet less than the zero-filled buffer is offered, so the name stays terminated even if
    // it is cut.
    if (gethostname(full, sizeof full - 1) == 0) own.push_back(full);
    std::string host = sys_.name();
    unsigned char ip[4];
    bool found = false;
    switch (system_name_kind(host, own)) {
        case SystemNameKind::address:
            found = inet_pton(AF_INET, host.c_str(), ip) == 1;
            break;
        case SystemNameKind::this_host:
            found = ipv4_of(host, ip);
            break;
        case SystemNameKind::label:
            // Replaces `host` itself, so the machine's name also goes into the entity address
            // below. An empty `own` gives an empty host, which ipv4_of refuses without a lookup.
            host = own.empty() ? "" : own.front();
            found = ipv4_of(host, ip);
            break;
    }
    if (!found) {
        std::fprintf(stderr, "vx_mis_standin: no IPv4 address of %s: the name server has no entry of its own\n",
                     host.c_str());
        return;
    }
    // The title is the 11 fixed arcs, 4 address arcs, 1 to 4 version arcs and the closing 3 and 0.
    // Version "4.1" makes 11 + 4 + 2 + 2 = 19 arcs.
    for (int i = 0; i < 4; ++i) arcs.push_back(ip[i]);
    arcs.insert(arcs.end(), v.begin(), v.end());
    arcs.push_back(3);
    arcs.push_back(0);
    // The entry value: SEQUENCE { SEQUENCE { ENUMERATED 3, INTEGER 8, GraphicString text } }
    Asn1Value addr, entry;
    addr.start_construct(TAG_SEQ, 0);
    addr.add_component(enum_value(3));
    addr.add_component(int_value(8));
    addr.add_component(text_value("{,,," + host + ":5581}"));
    entry.start_construct(TAG_SEQ, 0);
    entry.add_component(addr);
    // Goes straight into the map, past append_log, and is made again at each start. A later
    // snapshot does include it, because records writes the whole map.
    entries_[arcs] = Entry{0, ber(entry)};
}

// Callers change the entries only after this returns true. With no log path it succeeds without
// counting a record, so compaction is never triggered in that case.
bool NameServer::append_log(const Asn1Value& rec, std::string& why) {
    if (log_path_.empty()) return true;  // no data file: nothing persists
    if (log_fd_ < 0) {
        why = "no log " + log_path_ + " to keep the change in";
        return false;
    }
    std::string b = ber(rec);
    // Length, BER and CRC are joined in one buffer, so a single `done` count tells how much of the
    // whole record went out.
    std::string out;
    put_u32(out, static_cast<uint32_t>(b.size()));
    out += b;
    put_u32(out, crc32_of(b));
    size_t done = 0;
    if (!write_all(log_fd_, out, done)) {
        // The message is built before the lseek and ftruncate calls below, which could overwrite
        // errno.
        why = "cannot write " + log_path_ + ": " + std::strerror(errno);
        // Whatever part went out is cut off again, so the log stays whole.
        off_t end = ::lseek(log_fd_, 0, SEEK_CUR);
        if (end >= static_cast<off_t>(done) && ::ftruncate(log_fd_, end - static_cast<off_t>(done)) == 0)
            ::lseek(log_fd_, end - static_cast<off_t>(done), SEEK_SET);
        return false;
    }
    ++log_records_;
    return true;
}

// Snapshot first, then the log is emptied; the other order could lose changes in a crash between
// the two. A crash after the save is harmless, as replaying the old log over the new snapshot sets
// or erases the same titles and ends in the same state. The caller has just appended a record, so
// log_fd_ is open here.
void NameServer::compact() {
    std::string why;
    if (!store_.save_now(why)) {
        // The log stays: nothing is lost, the next change tries again.
        ++store_.save_failures;
        std::fprintf(stderr, "vx_mis_standin: %s\n", why.c_str());
        return;
    }
    // The header stays in place. If the cut fails, the record count stays at the threshold and the
    // next logged change tries again.
    if (::ftruncate(log_fd_, sizeof kLogMagic) == 0) {
        ::lseek(log_fd_, sizeof kLogMagic, SEEK_SET);
        log_records_ = 0;
    }
}

// `reply` is filled in only when ActionRes is returned. For set and remove the order is privilege,
// limits, log, then entries, so a refused or failed request changes nothing in the map.
MessType NameServer::act(const NsRequest& r, bool privileged, Asn1Value& reply) {
    switch (r.kind) {
        case NsRequest::get: {
            auto it = entries_.find(r.title);
            if (it == entries_.end()) {
                reply = null_value(TAG_CONT(1));
            } else {
                reply.start_construct(TAG_CONT(0), 0);
                reply.add_component(entry_value(it->first, it->second));
            }
            return MessType::ActionRes;
        }
        case NsRequest::set:
        case NsRequest::remove: {
            if (!privileged) return MessType::AccessDenied;
            // Taken before the change, since the reply to a set (0 replaced, 3 added) depends on
            // what was there earlier.
            bool present = entries_.count(r.title) != 0;
            // Deleting an absent title is an answer and not an error, and it leaves no record in
            // the log.
            if (r.kind == NsRequest::remove && !present) {
                reply = int_value(2);
                return MessType::ActionRes;
            }
            // The limit applies to new titles only; a full table still takes replacements and
            // deletes.
            if (r.kind == NsRequest::set && !present && entries_.size() >= kMaxNsEntries)
                return MessType::ResourceLimit;
            Asn1Value rec, body;
            body.start_construct(TAG_SEQ, 0);
            body.add_component(oid_value(TAG_OID, oid_of(r.title)));
            if (r.kind == NsRequest::set) {
                body.add_component(int_value(r.type));
                body.add_component(octets_value(r.data, TAG_OCTSTR));
            }
            rec.start_construct(TAG_CONT(r.kind == NsRequest::set ? 0 : 1), 0);
            // The components go directly under the [0] or [1] tag, without a SEQUENCE around them.
            // replay counts on this when it expects three components for a set and one for a
            // delete.
            for (const Asn1Value& c : parts(body)) rec.add_component(c);
            std::string why;
            // Logged before the map is touched, so a change that cannot be kept is never visible
            // to readers.
            if (!append_log(rec, why)) {
                std::fprintf(stderr, "vx_mis_standin: %s\n", why.c_str());
                return MessType::ProcessFailure;
            }
            if (r.kind == NsRequest::set) {
                entries_[r.title] = Entry{r.type, r.data};
                reply = int_value(present ? 0 : 3);
            } else {
                entries_.erase(r.title);
                reply = int_value(0);
            }
            // Once the change is in the entries: a snapshot taken now holds it.
            if (log_records_ >= kCompactAfter) compact();
            return MessType::ActionRes;
        }
        case NsRequest::list: {
            if (r.substring == 1) {
                reply = null_value(TAG_CONT(1));
                return MessType::ActionRes;
            }
            Asn1Value set;
            set.start_construct(TAG_SET, 0);
            size_t found = 0;
            const std::vector<uint32_t>& p = r.title;
            if (r.substring == 0) {
                // The titles that begin with the prefix are one run of the ordered map.
                for (auto it = entries_.lower_bound(p); it != entries_.end(); ++it) {
                    const std::vector<uint32_t>& t = it->first;
                    // Vectors sort arc by arc, with a prefix ahead of its extensions. For {1, 3}
                    // the walk takes {1, 3}, {1, 3, 6} and {1, 3, 9, 1}, then stops at {1, 4}. An
                    // empty prefix starts at the first entry and never stops early.
                    if (t.size() < p.size() || !std::equal(p.begin(), p.end(), t.begin())) break;
                    set.add_component(entry_value(t, it->second));
                    ++found;
                }
            } else {
                size_t k = p.size() >= 2 ? p.size() - 2 : 0;
                // Endings are not grouped by the map's order, so this goes through all the
                // entries. Testing k against the title's length first keeps the iterator
                // arithmetic within short titles.
                for (const auto& [t, e] : entries_)
                    if (k <= t.size() && std::equal(p.end() - static_cast<long>(k), p.end(),
                                                    t.end() - static_cast<long>(k))) {
                        set.add_component(entry_value(t, e));
                        ++found;
                    }
            }
            if (!found) {
                reply = null_value(TAG_CONT(2));
            } else {
                reply.start_construct(TAG_CONT(0), 0);
                reply.add_component(set);
            }
            return MessType::ActionRes;
        }
    }
    // Reached only when `kind` holds a value outside the four enumerators.
    return MessType::InvalidActionArg;
}

void NameServer::serve(const Message& req, const Requester& who, Outcome& out) {
    // The cast is unchecked, so the caller must pass requests whose type derives from ObjReqMess.
    const auto& r = static_cast<const ObjReqMess&>(req);
    Asn1Value oc = oid_value(TAG_CONT(0), kNsClass);
    Asn1Value oi = sys_.full_dn(name());
    // Builds a reply with the request's id and this object's class and name. The message type must
    // be one that derives from ResMess. The pointer is null if no message could be made, so
    // callers that add fields test it first.
    auto answer = [&](MessType t) {
        auto* m = static_cast<ResMess*>(Message::new_message(t));
        MessagePtr p(m);
        if (m) {
            m->id = req.id;
            m->oc = oc;
            m->oi = oi;
        }
        return p;
    };
    Oid asked;
    // Checked ahead of the request type, so a wrong class gives the same conflict for a get, an
    // action or anything else.
    if (!global_oid(r.oc, asked) || !(asked == Oid(kActualClass) || asked == Oid(kNsClass))) {
        out.replies.push_back(answer(MessType::ClassInstConfl));
        return;
    }
    if (req.type() == MessType::GetReq) {
        const auto& g = static_cast<const GetReq&>(req);
        // These two attributes are all that a get or a filter can see; the entries themselves can
        // be reached through the actions alone.
        std::vector<std::pair<Oid, Asn1Value>> attrs{{Oid(kObjectClassAttr), oc},
                                                     {Oid(kNsNameAttr), text_value("vx_ns_server")}};
        FilterResult fr = evaluate_filter(
            g.filter,
            [&](const Oid& id) {
                for (const auto& [k, v] : attrs)
                    if (k == id) return v;
                // An empty value tells the filter that the object does not have this attribute.
                return Asn1Value();
            },
            [](const Oid& id, bool& is_set) { return known_attribute_type(id, is_set); });
        // Any result other than true or false is reported as an invalid filter, and no closing
        // reply follows it.
        if (fr != FR_TRUE && fr != FR_FALSE) {
            auto* m = make<InvalidFilter>(MessType::InvalidFilter, req);
            MessagePtr p(m);
            if (m) m->filter = g.filter;
            out.replies.push_back(std::move(p));
            return;
        }
        bool scoped = g.scope.type != BASE_OBJECT;
        // The object has no subordinates: a scope selects it or nothing.
        bool selected = g.scope.type == BASE_OBJECT || g.scope.type == BASE_TO_NTH_LEVEL ||
                        g.scope.type == ALL_LEVELS || (g.scope.type == NTH_LEVEL && g.scope.level == 0);
        if (fr == FR_TRUE && selected) {
            Asn1Value list;
            list.start_construct(TAG_CONT(6), 0);
            // Two lists are built side by side because it is not known until the end whether an
            // attribute is missing. One missing attribute turns the whole answer into a
            // GetListErr, which must also carry the values that were found.
            Asn1Value errors;
            errors.start_construct(TAG_SET, 0);
            bool bad = false;
            if (!g.attr_id_list) {
                for (const auto& [id, v] : attrs) list.add_component(attribute(id, v));
            } else {
                for (const Asn1Value& id : parts(g.attr_id_list)) {
                    Oid want;
                    const Asn1Value* v = nullptr;
                    if (global_oid(id, want))
                        for (const auto& [k, val] : attrs)
                            if (k == want) v = &val;
                    if (v) {
                        list.add_component(attribute(want, *v));
                        Asn1Value item = attribute(want, *v);
                        // In the error list a found attribute is tagged [1] and a missing one [0],
                        // so the values need a tag other than the one they have in the plain list.
                        item.retag(TAG_CONT(1));
                        errors.add_component(item);
                    } else {
                        Asn1Value e;
                        e.start_construct(TAG_CONT(0), 0);
                        e.add_component(enum_value(5));
                        e.add_component(id);
                        errors.add_component(e);
                        bad = true;
                    }
                }
            }
            MessagePtr m = answer(bad ? MessType::GetListErr : MessType::GetRes);
            if (m) {
                auto* res = static_cast<ResMess*>(m.get());
                res->curr_time = time_now();
                // Marks this reply as one of a series, which the empty GetRes below then closes.
                res->linked = scoped;
                if (bad)
                    static_cast<GetListErr*>(res)->get_info_list = errors;
                else
                    static_cast<GetRes*>(res)->attr_list = list;
            }
            out.replies.push_back(std::move(m));
        }
        // A scoped get that selects the object gives two replies, the linked one and this empty
        // one. A scoped get that selects nothing gives just this one, as does an unscoped get
        // whose filter is false.
        if (scoped || fr == FR_FALSE) {
            MessagePtr end(Message::new_message(MessType::GetRes));
            if (end) end->id = req.id;
            out.replies.push_back(std::move(end));
        }
        return;
    }
    if (req.type() != MessType::ActionReq) {
        out.replies.push_back(answer(MessType::AccessDenied));
        return;
    }
    const auto& a = static_cast<const ActionReq&>(req);
    Oid type;
    Oid arc(kNsActionArc);
    uint32_t n = 0;
    std::vector<uint32_t> arcs, base;
    // The type must be the action arc plus exactly one more arc, and that last arc is the action
    // number. Anything else leaves `n` at 0, which the range test below turns into NoSuchAction.
    if (global_oid(a.action_type, type) && arcs_of(type, arcs) && arcs_of(arc, base) &&
        arcs.size() == base.size() + 1 && std::equal(base.begin(), base.end(), arcs.begin()))
        n = arcs.back();
    if (n < 1 || n > 4) {
        auto* m = make<NoSuchAction>(MessType::NoSuchAction, req);
        MessagePtr p(m);
        if (m) {
            m->oc = oc;
            m->action_type = a.action_type;
        }
        out.replies.push_back(std::move(p));
        return;
    }
    NsRequest nr;
    std::string why;
    Asn1Value reply;
    // The information is read in full before act runs, so a malformed request never reaches the
    // entries or the log.
    MessType t = read_ns_request(n, a.action_info, nr, why) ? act(nr, who.privileged, reply)
                                                             : MessType::InvalidActionArg;
    if (t == MessType::ActionRes) {
        MessagePtr m = answer(MessType::ActionRes);
        if (m) {
            auto* res = static_cast<ActionRes*>(m.get());
            res->curr_time = time_now();
            res->action_type = a.action_type;
            res->action_reply = reply;
        }
        out.replies.push_back(std::move(m));
    } else if (t == MessType::InvalidActionArg) {
        auto* m = make<InvalidActionArg>(MessType::InvalidActionArg, req);
        MessagePtr p(m);
        if (m) {
            m->oc = oc;
            m->oi = oi;
            // ActionInfo without the argument: only its type is echoed.
            m->action_info.start_construct(TAG_SEQ, 0);
            m->action_info.add_component(a.action_type);
        }
        out.replies.push_back(std::move(p));
    } else if (t == MessType::ProcessFailure) {
        out.replies.push_back(relay_failure(req.id, 0, oc, oi));
    } else {
        // AccessDenied and ResourceLimit from act end here and need nothing beyond the common
        // fields.
        out.replies.push_back(answer(t));
    }
}

}  // namespace mis
