// The collector, its entries and their monitored objects over the management API.
#include "DataCollector.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <nl_types.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datad_debug.h"
#include "datad_files.h"
#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Asn1Type.h"
#include "pmi/HiIdentity.h"
#include "pmi/HostAddr.h"
#include "pmi/Oid.h"
#include "pmi/PMIException.h"
#include "pmi/Timer.h"
#include "pmi/Waiter.h"
#include "pmi/hi_d3.h"

// Keeps one entry for each data collector entry object, samples the attributes of that entry's
// monitored objects and writes them to a log as data or report records. Callbacks on the
// collector's album create, change and delete entries; each entry has its own album and table of
// monitored objects, which its callbacks refresh. The scheduler drives the entries through a
// SchedulerPort that supplies the clock, timers, filing and destruction. A pass walks the entry's
// table, so changes or a deletion arriving meanwhile are only flagged and take effect when it
// ends. Failures of the API come as thrown ExceptionType pointers, which are turned into debug
// lines.
const char* const kDataCollectorName = "subsystemId=\"VX-ZUZ\"/dataCollectorId=\"TheDataCollector\"";

int debugging_on = 0;
DataCollector* datacollector = nullptr;
// report_log_pass puts this text into each report record, next to the agent's address and RPC
// number.
char vx_server_ip_addr[40] = "0.0.0.0";
Platform* dc_platform = nullptr;
// Set together with rpc_agent_number by collect_data_in_qlm_format for the object it has just
// read, and used by report_log_pass directly afterwards. Reading another object in between would
// label the record with the wrong agent.
RWCString dc_snmp_agent_ip_addr;
long rpc_agent_number = 0;
// Static, so it is independent of the life of a DataCollector object. It stays locked until a
// recognised administrativeState text has been read, and the scheduler sees it through
// collector_unlocked().
DataCollector::DCAdministrativeState DataCollector::adminState_ = DataCollector::locked;

namespace {

// Indexed by the number of the request state, so the order of the texts has to follow
// DCRequestState; code using it checks for 0 to 3 first.
const char* const kStateTexts[] = {"disabled", "waiting", "running", "finished"};

// Copies by size() and so needs no terminating zero; an empty unit gives an empty string without
// its pointer being used.
std::string text(const DataUnit& d) {
    return d.size() ? std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)), d.size())
                    : std::string();
}

// A string attribute's text: the value notation's enclosing quotes removed.
std::string unquoted(const std::string& t) {
    // Takes off one pair only: "abc" in quotes becomes abc, while a text that is a single quote
    // character stays as it is because the length must be at least 2.
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return t.substr(1, t.size() - 2);
    return t;
}

DataUnit du(const std::string& s) {
    return DataUnit(const_cast<char*>(s.c_str()));
}

// Runs an API call; an exception it throws is written as a debug line and gives false.
template <class F>
bool guarded(const char* what, F&& f) {
    // False means either that f returned false or that it threw, and callers cannot tell which.
    // Whatever f assigned through its captures before a throw stays assigned. The exception is a
    // heap object that belongs to the catcher, hence the delete; exceptions of other types pass
    // through.
    try {
        return f();
    } catch (ExceptionType* e) {
        datacollection_debug.print("%s: %s %s\n", what, e->name(), e->reason() ? e->reason() : "");
        delete e;
        return false;
    }
}

// The two components of one element of an entry's list attribute (what names it in the
// debug lines); false, with a debug line, when it is no pair.
bool pair_of(Morf& element, const char* what, HiArray<Morf>& parts) {
    // The list test comes before split_array so that a plain value is refused instead of being
    // split.
    if (!guarded(what, [&] {
            if (!element.get_syntax().is_list()) return false;
            parts = element.split_array();
            return true;
        })) {
        datacollection_debug.print("Is_list failed.\n");
        return false;
    }
    // Callers read parts[0] and parts[1] without a check of their own, so an element with one or
    // three components must be refused here.
    if (parts.size != 2) {
        datacollection_debug.print("Size of requestdata_sequence is not 2.\n");
        return false;
    }
    return true;
}

// A failure thrown by the management API inside a callback: written, and the dispatch
// loop goes on.
void report_exception(const char* where, ExceptionType* e) {
    // reason() may be null, which "%s" must not be given, so an empty text takes its place. The
    // function takes over e and deletes it.
    datacollection_debug.print("%s: %s %s\n", where, e->name(), e->reason() ? e->reason() : "");
    delete e;
}

// One callback of the management API: its arrival written, a failure it throws reported
// under `where` so that the dispatch loop goes on.
template <class F>
void in_callback(const char* name, const char* where, F&& body) {
    try {
        datacollection_debug.print("In %s callback\n", name);
        body();
    } catch (ExceptionType* e) {
        report_exception(where, e);
    }
}

Platform default_platform() {
    return Platform::default_platform();
}

// The scheduler's port of the running daemon: the wall clock, the API's timers.
class ApiSchedulerPort : public SchedulerPort {
  public:
    time_t now() override { return time(nullptr); }
    // The entry pointer travels as the timer's user data and is also the key by which purge()
    // finds the timer again. Both use the ScheduledRequest pointer, and timer_callback casts back
    // to that same type; an entry is also an Image, so a pointer of another base could hold a
    // different address.
    void arm(ScheduledRequest* r, long ms) override { post_timer(Timer(ms, 0, DataCollector::timer_callback, r)); }
    void purge(ScheduledRequest* r) override { purge_timer_data(r); }
    bool collector_unlocked() override { return DataCollector::get_admin_state() == DataCollector::unlocked; }
    void file(ScheduledRequest* r) override {
        // Files the entry under its object instance unless that place is taken, in which case the
        // present holder stays. The key is a heap copy made for the table. Because of this,
        // destroy() has to cope with an entry that was never filed.
        auto* e = static_cast<DataCollectorEntry*>(r);
        Asn1Value oi = e->get_objectinstance();
        if (!DataCollector::requests().fetch(oi)) DataCollector::requests().store(new Asn1Value(oi), e);
    }
    void destroy(ScheduledRequest* r) override {
        auto* e = static_cast<DataCollectorEntry*>(r);
        // Timers go first, so that none can fire later with a pointer to the deleted entry.
        purge(r);
        // The replacement image and the object instance are copied out here because the entry that
        // holds them is deleted below.
        Image again = e->get_replacement();
        const Asn1Value oi = e->get_objectinstance();
        if (DataCollector::requests().fetch(oi) == e)
            DataCollector::destroy_entry(oi);
        else
            delete e;  // not filed under its object: only this one goes
        // Comes last: the replacement has the same object instance, and entry_created would
        // otherwise still find the old entry in the table and try to replace it again.
        if (again) DataCollector::entry_created(again);
    }
    void debug(const char* line, const void* entry) override { datacollection_debug.print(line, entry); }
};

ApiSchedulerPort api_port;
// The port handed to the scheduler functions. It is api_port unless set_scheduler_port installs
// another one.
SchedulerPort* current_port = &api_port;

Image event_image(void* event, bool handle) {
    // With handle true, do_something() runs on the event before its image is taken. The creation
    // and change callbacks ask for that; the deletion callbacks do not and only need the image to
    // identify the object.
    CurrentEvent ev(event);
    if (handle) ev.do_something();
    return ev.get_image(0);
}

// The callback event's image into img; false where the event has none or the API threw
// (written as a debug line).
bool callback_image(void* event, bool handle, Image& img) {
    return guarded("event", [&] {
        // If event_image throws, the assignment does not happen and img keeps its former value, so
        // callers use img only after a true result.
        img = event_image(event, handle);
        return !!img;
    });
}

// callback_image; where there is none, a debug line says so.
bool noted_callback_image(void* event, bool handle, Image& img) {
    if (callback_image(event, handle, img)) return true;
    datacollection_debug.print("No Image found in the callback event\n");
    return false;
}

// The collector's administrativeState text as its state; false for a text it does not know.
bool admin_state_of(const std::string& s, DataCollector::DCAdministrativeState& state) {
    // On an unknown text state is not touched. The DataCollector constructor relies on this to
    // keep the current state when the attribute could not be read.
    if (s == "locked")
        state = DataCollector::locked;
    else if (s == "unlocked")
        state = DataCollector::unlocked;
    else if (s == "shuttingDown")
        state = DataCollector::shuttingDown;
    else
        return false;
    return true;
}

}  // namespace

const char* dc_message(int set, int n, const char* def) {
    // The catalogue is opened once, on the first call, and the handle is kept. If opening failed,
    // each call gives the default text; catgets gives the same default for a message it cannot
    // find.
    static nl_catd catd = catopen("vx.cat", 0);
    if (catd == reinterpret_cast<nl_catd>(-1)) return def;
    return catgets(catd, set, n, def);
}

// --- tables ----------------------------------------------------------------------------

template <class V, void (*DelV)(void*)>
HashImpl::CompareFn Asn1ValueHash<V, DelV>::cmp_ois_fn() {
    // Keys are matched through cmp_ois and hashed through hash_oi rather than by address, so a
    // lookup may use a local Asn1Value of the same object instance. The two functions must agree
    // on what counts as equal.
    return cmp_ois;
}
template <class V, void (*DelV)(void*)>
HashImpl::DeleteFn Asn1ValueHash<V, DelV>::delasn_fn() {
    return delasn;
}
template <class V, void (*DelV)(void*)>
uint32_t Asn1ValueHash<V, DelV>::hash_of(const Asn1Value* key) {
    return static_cast<uint32_t>(hash_oi(key));
}
template <class V, void (*DelV)(void*)>
std::vector<V*> Asn1ValueHash<V, DelV>::values() {
    std::vector<V*> out;
    // Collects the value pointers first, so that callers do not hold the table's iteration open
    // while they work. Only the pointers are copied: an element destroyed during the caller's loop
    // leaves a dangling one, which is why table changes are put off while a pass runs.
    table_.iterate();
    void *k, *v;
    uint32_t h;
    while (table_.next(k, v, h)) out.push_back(static_cast<V*>(v));
    return out;
}
// The member templates are defined in this source file, so a table with another value type needs
// its own instantiation line here.
template class Asn1ValueHash<RequestData, delRequestData>;
template class Asn1ValueHash<DataCollectorEntry, delDataCollectorEntry>;

// The table keeps plain void pointers; the cast back to the real type is what makes the right
// destructor run.
void delRequestData(void* p) {
    delete static_cast<RequestData*>(p);
}
void delDataCollectorEntry(void* p) {
    delete static_cast<DataCollectorEntry*>(p);
}

// --- RequestData -----------------------------------------------------------------------

namespace {

std::string trimmed(const std::string& s) {
    // A text of nothing but blanks, tabs and newlines gives an empty string; otherwise only the
    // ends are cut, so "  a b " becomes "a b".
    size_t b = s.find_first_not_of(" \t\n");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\n") - b + 1);
}

// The identifier of an attribute named as the value notation writes it: a name, a
// document-qualified name, or "globalForm : " followed by either or by { 1 2 ... }.
bool attribute_oid(const std::string& name, Oid& oid) {
    // The name is tried as it stands first, and taken apart only if the registry does not know it.
    if (OidNameRegistry::find_oid_by_name(du(name), oid)) return true;
    std::string t = trimmed(name);
    const size_t colon = t.find(':');
    // Drops the prefix up to the first colon: "globalForm : { 1 3 6 }" leaves "{ 1 3 6 }".
    if (t.rfind("globalForm", 0) == 0 && colon != std::string::npos) t = trimmed(t.substr(colon + 1));
    if (!t.empty() && t.front() == '{') {
        std::string dotted;
        // Turns the braces form into a dotted one. For "{ 1 3 6 }" the blank after the brace is
        // ignored because dotted is still empty, each later blank adds one dot, and the closing
        // brace adds none after a dot. The result "1.3.6." then loses its last dot.
        for (char c : t) {
            if (std::isdigit(static_cast<unsigned char>(c)))
                dotted += c;
            else if ((c == ' ' || c == '}') && !dotted.empty() && dotted.back() != '.')
                dotted += '.';
        }
        if (!dotted.empty() && dotted.back() == '.') dotted.pop_back();
        // A single number such as "{ 5 }" has no dot and is refused as an identifier.
        if (dotted.find('.') == std::string::npos) return false;
        oid = Oid(dotted.c_str());
        return oid.size() > 0;
    }
    if (OidNameRegistry::find_oid_by_name(du(t), oid)) return true;
    // For a document-qualified name the part after the last colon is looked up alone, so
    // "Doc:name" is tried as "name".
    const size_t last = t.rfind(':');
    return last != std::string::npos && OidNameRegistry::find_oid_by_name(du(t.substr(last + 1)), oid);
}

}  // namespace

// Goes from the name to its identifier, encodes that as an ASN.1 value and uses it as the key for
// looking up the type of attributeValue selected by attributeId. The result of guarded is not
// needed: kind is set only in the last step, so a failure at any earlier one leaves kKindUnknown.
int dc_attribute_kind(const DataUnit& attribute) {
    int kind = kKindUnknown;
    guarded("attribute type", [&] {
        Oid oid;
        if (!attribute_oid(text(attribute), oid)) return false;
        Asn1Value id;
        if (!id.encode_oid(TAG_OID, oid)) return false;
        Asn1Type t = Asn1Type::lookup_type(DataUnit("attributeValue"), DataUnit("attributeId"), id);
        if (!static_cast<void*>(t)) return false;
        kind = static_cast<int>(t.base_kind());
        return true;
    });
    return kind;
}

RequestData::RequestData(const Image& image, HiDUArray& attributes, DatadGraphList* graphs)
    : Image(image), graphs_(graphs) {
    for (unsigned long i = 0; i < attributes.size; ++i) attributes_.push_back(attributes[i]);
    // An exception while asking counts as "does not exist"; such an object is passed over until a
    // creation event marks it as present.
    exists_ = guarded("exists", [&] { return Image::exists() != 0; }) ? 1 : 0;
    // The start time goes into each report record of this object. If the clock cannot be read it
    // is zeroed, so that the record holds a defined value.
    if (gettimeofday(&startTime_, nullptr) != 0) {
        datacollection_debug.print("Get system time error.\n");
        startTime_ = timeval{};
    }
    // Without a graph list datasetIndices_ stays empty, and feed_graphs returns before using it.
    if (!graphs_) return;
    const std::string objname = text(get_objname());
    // datasetIndices_ runs parallel to attributes_, so an attribute that cannot be drawn still
    // takes a place, marked -1. A dataset's label is the object name, a newline and the short
    // attribute name.
    for (const DataUnit& a : attributes_) {
        if (is_graphable(a))
            datasetIndices_.push_back(graphs_->add_dataset((objname + "\n" + dc_short_name(text(a)).data()).c_str()));
        else
            datasetIndices_.push_back(-1);
    }
}

HiDUArray RequestData::get_attributes() const {
    HiDUArray out(attributes_.size());
    for (size_t i = 0; i < attributes_.size(); ++i) out[i] = attributes_[i];
    return out;
}

void RequestData::update_attributes_values() {
    // Reads the attributes anew from the server; the value readers then work on what this fetched.
    // On failure the error has to be reset, because value_text takes any error still set on the
    // image as a failed read.
    HiDUArray attrs = get_attributes();
    bool ok = guarded("boot", [&] { return boot(attrs, kDefaultTimeout) != 0; });
    if (!ok) {
        datacollection_debug.print("Boot failed .\n");
        datacollection_debug.print("Reason: %s\n", get_error_string());
        reset_error();
    }
}

char RequestData::is_graphable(const DataUnit& attribute) {
    // Only integers and reals qualify; an attribute of unknown kind gets no dataset.
    int k = dc_attribute_kind(attribute);
    return k == kKindInteger || k == kKindReal;
}

RWCString RequestData::value_text(const DataUnit& attribute) {
    std::string v;
    // A read can fail by throwing or by leaving an error type on the image, and both count. The
    // caller then gets an empty text, and the error is cleared so that the next attribute is
    // judged on its own.
    bool ok = guarded("get_str", [&] {
        v = text(Image::get_str(attribute, 0));
        return get_error_type() == 0;
    });
    if (!ok) {
        reset_error();
        v.clear();
        datacollection_debug.print("Get_str failed .\n");
    }
    return RWCString(v);
}

// Adds one point: the pass count is the x value and the number at the start of the text the y
// value, so "12.5" gives 12.5 and a text without a leading number gives 0. Nothing is added for an
// attribute whose dataset index is -1.
void RequestData::feed_graphs(size_t attribute, const RWCString& value) {
    if (!graphs_ || attribute >= datasetIndices_.size() || datasetIndices_[attribute] < 0) return;
    // The value read as a number, fractions kept.
    graphs_->add_values(datasetIndices_[attribute], static_cast<double>(count_), std::strtod(value.data(), nullptr));
}

RWCString RequestData::collect_data(long flags) {
    // Raised once per pass and before any value is read, so all attributes of one pass are drawn
    // at the same x.
    ++count_;
    update_attributes_values();
    std::vector<DatadAttrValue> values;
    for (size_t i = 0; i < attributes_.size(); ++i) {
        // An attribute that cannot be read stays in the list with an empty value, keeping the
        // order and number of the attributes.
        RWCString v = value_text(attributes_[i]);
        feed_graphs(i, v);
        values.push_back({RWCString(text(attributes_[i])), v});
    }
    std::string cls, name;
    // Guarded apart from the values: if the names cannot be read they stay empty and the collected
    // values are still returned.
    guarded("names", [&] {
        cls = text(get_objclass());
        name = text(get_objname());
        return true;
    });
    return dc_datalog_text(RWCString(cls), RWCString(name), values, flags);
}

namespace {

// The dotted address of a host, or "0.0.0.0" with the catalogue message.
std::string host_address(const std::string& host) {
    // gethostbyname_r writes into buffers of the caller, so the result is valid only within this
    // function and is turned into text before returning. A lookup that needs more than buf holds
    // fails with a nonzero result and ends at the fallback address.
    struct hostent he, *res = nullptr;
    char buf[2048];
    int err = 0;
    // Only IPv4 results are taken, and of those only the first address.
    if (!host.empty() && gethostbyname_r(host.c_str(), &he, buf, sizeof buf, &res, &err) == 0 && res &&
        res->h_addrtype == AF_INET && res->h_addr_list[0]) {
        char out[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, res->h_addr_list[0], out, sizeof out)) return out;
    }
    std::printf("%s\n", dc_message(45, 11, "Host information not found "));
    std::fflush(stdout);
    return "0.0.0.0";
}

int syntax_kind(const Syntax& s) {
    // The cast gives null both for a missing body and for a body of another class; either way, as
    // with a body that has no type, the kind is unknown.
    auto* d = dynamic_cast<D3SyntaxData*>(s.body());
    if (!d || !static_cast<void*>(d->get_type())) return kKindUnknown;
    return static_cast<int>(d->get_type().base_kind());
}

}  // namespace

// Builds one report row for the object. As a side effect it sets rpc_agent_number and
// dc_snmp_agent_ip_addr, which the caller needs for the record around the row.
RWCString RequestData::collect_data_in_qlm_format(long) {
    ++count_;
    update_attributes_values();
    std::string cls, name;
    guarded("names", [&] {
        cls = text(get_objclass());
        name = text(get_objname());
        return true;
    });
    DatadAgent agent = dc_agent_of(name.c_str(), cls.c_str(), dc_rpc_by_name);
    // An object naming no agent has no RPC number (not the previous object's).
    rpc_agent_number = agent.rpc;
    std::string host = "\"\"";
    dc_snmp_agent_ip_addr = "0.0.0.0";
    if (agent.named && !agent.host.empty()) {
        host = agent.host;
        dc_snmp_agent_ip_addr = host_address(agent.host).c_str();
    }
    std::vector<DatadReportAttr> attrs;
    for (size_t i = 0; i < attributes_.size(); ++i) {
        DatadReportAttr a;
        a.name = text(attributes_[i]);
        Morf raw;
        // Three things count as failure here: an exception, an empty Morf and an error type left
        // on the image.
        bool ok = guarded("get_raw", [&] {
            raw = get_raw(attributes_[i]);
            return !!raw && get_error_type() == 0;
        });
        if (!ok) {
            // The attribute still goes into the row, marked unreadable, and the reset keeps its
            // error from spoiling the test of the next one.
            reset_error();
            datacollection_debug.print("Get_raw failed .\n");
            a.readable = false;
            attrs.push_back(a);
            continue;
        }
        // An exception during the list test gives false, so the attribute is then treated as a
        // single value.
        bool table = guarded("is_list", [&] { return raw.get_syntax().is_list() != 0; });
        if (table) {
            a.table = true;
            // If reading breaks off in the middle, the rows already added to a.rows stay and are
            // reported. The table's own result is not checked.
            guarded("table", [&] {
                HiArray<Morf> rows = raw.split_array();
                for (unsigned long r = 0; r < rows.size; ++r) {
                    // An element that is not itself a list has no members to name and is left out
                    // of the table.
                    if (!rows[r].get_syntax().is_list()) continue;
                    HiArray<Morf> members = rows[r].split_array();
                    std::vector<DatadRowMember> row;
                    for (unsigned long m = 0; m < members.size; ++m) {
                        Syntax s = members[m].get_syntax();
                        DatadRowMember member;
                        // Without a syntax body there is no member name to read, so the name is
                        // empty while value and kind are still filled in.
                        member.name = s.body() ? text(s.body()->member_name).c_str() : "";
                        member.value = text(members[m].get_str(0)).c_str();
                        member.kind = syntax_kind(s);
                        row.push_back(member);
                    }
                    a.rows.push_back(row);
                }
                return true;
            });
        } else {
            a.value = value_text(attributes_[i]);
            a.kind = dc_attribute_kind(attributes_[i]);
            // The letter depends on the short name as well as on the kind. Only 'I' and 'F' are
            // drawn, and feed_graphs still requires that the attribute was given a dataset when
            // this object was built.
            char letter = dc_value_letter(dc_short_name(a.name), a.kind);
            if (letter == 'I' || letter == 'F') feed_graphs(i, a.value);
        }
        attrs.push_back(a);
    }
    return dc_report_row(RWCString(host), RWCString(cls), attrs);
}

// --- DataCollectorEntry ----------------------------------------------------------------

namespace {
// Shared by all entries and raised before use, so the first clash of an entry "x" gives the
// nickname "x#1" and the next clash of any entry ends in "#2".
unsigned long album_serial = 0;
}

DataCollectorEntry::DataCollectorEntry(const Image& image) : Image(image) {
    // The object instance is kept in the entry because it is the key for filing, finding and
    // destroying it.
    guarded("entry instance", [&] {
        oi_ = Image::get_oi();
        return true;
    });
    const std::string id = unquoted(text(get_str("dataCollectorEntryId")));
    Platform p = default_platform();
    // A nickname still held by an entry of the same object (replaced while its pass
    // runs) gets a serial number.
    if (!guarded("album", [&] {
            moiAlbum_ = Album(du(id), p);
            return true;
        }))
        guarded("album", [&] {
            moiAlbum_ = Album(du(id + "#" + std::to_string(++album_serial)), p);
            return true;
        });
    // The callbacks are set before init_request_info puts the monitored objects into the album.
    // They receive this as user data, so the entry must stay at its address for as long as the
    // album can call back.
    guarded("album callbacks", [&] {
        moiAlbum_.when(DataUnit("OBJECT_CREATED"), Callback(dc_moi_created, this));
        moiAlbum_.when(DataUnit("OBJECT_DESTROYED"), Callback(dc_moi_deleted, this));
        moiAlbum_.when(DataUnit("ATTR_CHANGED"), Callback(dc_moi_changed, this));
        return true;
    });
    init_request_info();
    requestState_ = waiting;
    deleteEntryFlag_ = 0;
    operationState_ = idle;
}

DataCollectorEntry::~DataCollectorEntry() {
    // The entry owns the graph list; its RequestData objects only hold a pointer to it.
    delete graphList_;
    graphList_ = nullptr;
    requestData_.clear();
}

// Reads without throwing: a failure gives an empty unit and clears the error on the image. Callers
// therefore see an unreadable attribute as an empty text.
DataUnit DataCollectorEntry::get_str(const DataUnit& attribute) {
    DataUnit v;
    if (!guarded("get_str", [&] {
            v = Image::get_str(attribute, 0);
            return true;
        }))
        reset_error();
    return v;
}

// A failed read gives 0, which callers cannot tell from a stored 0.
long DataCollectorEntry::get_long(const DataUnit& attribute) {
    long v = 0;
    if (!guarded("get_long", [&] {
            v = Image::get_long(attribute);
            return true;
        }))
        reset_error();
    return v;
}

time_t DataCollectorEntry::get_time(const DataUnit& attribute) {
    // Set only when dc_parse_time accepts the text, and not used otherwise. An attribute that is
    // missing or cannot be read arrives as an empty text, and a text that does not parse gives the
    // value of dc_unreadable_time().
    time_t t;
    if (dc_parse_time(unquoted(text(get_str(attribute))).c_str(), t)) return t;
    datacollection_debug.print("Get_time failed.\n");
    return dc_unreadable_time();
}

bool DataCollectorEntry::entry_locked() {
    // An unreadable attribute gives an empty text and so counts as not locked.
    return text(get_str("administrativeState")) == "locked";
}

void DataCollectorEntry::set_requeststate(int s) {
    // The state in memory changes first and stays changed even if the server refuses the store. If
    // the two drift apart, datacollectorentry_changed writes the text of this state again when
    // requestState changes.
    requestState_ = static_cast<DCRequestState>(s);
    bool ok = guarded("requestState", [&] {
        if (s >= 0 && s <= 3) set_str(DataUnit("requestState"), DataUnit(kStateTexts[s]), DataUnit("REPLACE"), 0);
        return store(kDefaultTimeout) != 0;
    });
    if (!ok) {
        datacollection_debug.print("State store failed.\n");
        reset_error();
    }
}

void DataCollectorEntry::init_grapher_info() {
    // RequestData objects keep the pointer to this list, so it may be replaced only while none of
    // them are in use: init_request_info calls this before building them, and change_requestinfo
    // clears the table first.
    delete graphList_;
    graphList_ =
        new DatadGraphList(RWCString("Data Collection: ") + unquoted(text(get_str("dataCollectorEntryId"))).c_str());
}

bool DataCollectorEntry::list_elements(const char* attr, HiArray<Morf>& elems) {
    Morf raw;
    // Reading the attribute and splitting it are guarded separately, so the debug lines show which
    // step failed. elems is set only when the result is true.
    if (!guarded("get_raw", [&] {
            raw = get_raw(attr);
            return !!raw;
        })) {
        datacollection_debug.print("Get_raw failed.\n");
        datacollection_debug.print("Reason: %s\n", get_error_string());
        reset_error();
        return false;
    }
    if (!guarded(attr, [&] {
            if (!raw.get_syntax().is_list()) return false;
            elems = raw.split_array();
            return true;
        })) {
        datacollection_debug.print("Is_list failed.\n");
        return false;
    }
    return true;
}

void DataCollectorEntry::init_request_info() {
    // The graph list has to exist first, because each RequestData built below registers its
    // datasets in it.
    init_grapher_info();
    HiArray<Morf> elems;
    if (!list_elements("requestInfo", elems)) return;
    Platform p = default_platform();
    for (unsigned long i = 0; i < elems.size; ++i) {
        HiArray<Morf> parts;
        // An element of the wrong form ends the whole reading, and change_grapher_info is then not
        // reached. Objects filed before it stay. A failed boot further down is milder and only
        // skips its own object.
        if (!pair_of(elems[i], "requestInfo element", parts)) return;
        Asn1Value oi;
        DataUnit fdn;
        HiArray<Morf> ids;
        if (!guarded("requestInfo object", [&] {
                oi = parts[0].get_value();
                fdn = oi2fdn(oi);
                if (!parts[1].get_syntax().is_list()) return false;
                ids = parts[1].split_array();
                return true;
            })) {
            datacollection_debug.print("Is_list failed.\n");
            return;
        }
        HiDUArray attrs(ids.size);
        for (unsigned long k = 0; k < ids.size; ++k) attrs[k] = ids[k].get(0).copy();
        Image img;
        bool booted = guarded("boot", [&] {
            img = Image(fdn, DataUnit(), p);
            // boot is given an array of its own, as attrs is needed again below for the
            // RequestData.
            HiDUArray copy(attrs.size);
            for (unsigned long k = 0; k < attrs.size; ++k) copy[k] = attrs[k];
            return img.boot(copy, kDefaultTimeout) != 0;
        });
        if (!booted) {
            datacollection_debug.print("Boot failed.\n");
            datacollection_debug.print("Reason: %s\n", img ? img.get_error_string() : "no image");
            continue;
        }
        // The image joins the album before its RequestData is filed, since it is through the album
        // that the entry learns of the object's creation, deletion and changes.
        if (!guarded("include", [&] { return moiAlbum_.include(img) != 0; })) {
            datacollection_debug.print("Album moiAlbum_ include failed.\n");
            return;
        }
        // The same object may be named by several elements. Their attributes are joined in order
        // and repeats are kept: "a b" followed by "b c" gives "a b b c".
        if (RequestData* old = requestData_.fetch(oi)) {
            HiDUArray before = old->get_attributes();
            HiDUArray merged(before.size + attrs.size);
            for (unsigned long k = 0; k < before.size; ++k) merged[k] = before[k];
            for (unsigned long k = 0; k < attrs.size; ++k) merged[before.size + k] = attrs[k];
            // The old attributes were copied out above because this deletes their holder, and the
            // key must be free before the joined RequestData is stored under it.
            requestData_.destroy(oi);
            requestData_.store(new Asn1Value(oi), new RequestData(img, merged, graphList_));
        } else {
            requestData_.store(new Asn1Value(oi), new RequestData(img, attrs, graphList_));
        }
    }
    // Comes after the loop, when the datasets of all filed objects are in the graph list.
    change_grapher_info();
}

void DataCollectorEntry::change_requestinfo() {
    if (operationState_ == collecting) {
        // The pass iterates the table: rebuilt at its end.
        requestInfoChanged_ = true;
        return;
    }
    // Cleared before init_request_info replaces the graph list that the old RequestData objects
    // point to.
    requestData_.clear();
    if (!guarded("clear", [&] {
            // Every member excluded.
            std::vector<Image> members;
            // The images are collected first because exclude() changes the very album that this
            // loop walks through.
            for (AlbumImage ai = moiAlbum_.first_image(); ai; ai = ai.next_image()) members.push_back(static_cast<Image>(ai));
            bool ok = true;
            // exclude() stands on the left of the "&&" so that it runs for each member, even after
            // one has failed.
            for (Image& m : members) ok = moiAlbum_.exclude(m) && ok;
            return ok;
        })) {
        datacollection_debug.print("Album moiAlbum_ include failed.\n");
        return;
    }
    init_request_info();
}

// Fills two parallel lists: hosts[i] belongs to rpcs[i]. An element that is no pair ends the
// reading, and the pairs found so far remain.
void DataCollectorEntry::extract_grapher_info(std::vector<RWCString>& hosts,
                                              std::vector<unsigned long>& rpcs) {
    HiArray<Morf> elems;
    if (!list_elements("grapherInfoList", elems)) return;
    for (unsigned long i = 0; i < elems.size; ++i) {
        HiArray<Morf> parts;
        if (!pair_of(elems[i], "grapherInfoList element", parts)) return;
        unsigned long rpc = 0;
        std::string host;
        // The result is ignored on purpose of the pairing: if either half fails, its empty text or
        // 0 is still added, so both lists keep the same length.
        guarded("grapherInfoList pair", [&] {
            host = text(parts[0].get_str(0));
            parts[1].get_value().decode_unsigned(rpc);
            return true;
        });
        hosts.push_back(RWCString(host));
        // Keeps the low 32 bits where unsigned long is wider, so 0x100000005 becomes 5.
        rpcs.push_back(rpc & 0xffffffffUL);
    }
}

void DataCollectorEntry::change_grapher_info() {
    // A running pass feeds the graphs, so the change is only noted here and finish_pass carries it
    // out.
    if (operationState_ == collecting) {
        grapherInfoChanged_ = true;
        return;
    }
    std::vector<RWCString> hosts;
    std::vector<unsigned long> rpcs;
    extract_grapher_info(hosts, rpcs);
    // The graphs take over hosts and RPC numbers first, so that the text stored next already
    // describes the updated list.
    if (graphList_) graphList_->update_graphs(hosts, rpcs);
    store_grapher_info();
}

void DataCollectorEntry::store_grapher_info() {
    if (!graphList_) return;
    RWCString t = graphList_->get_str();
    // With no text to store, the attribute on the server is left as it is.
    if (t.length() == 0) return;
    bool ok = guarded("grapherInfoList", [&] {
        set_str(DataUnit("grapherInfoList"), DataUnit(const_cast<char*>(t.data())), DataUnit("REPLACE"), 0);
        return store(kDefaultTimeout) != 0;
    });
    if (!ok) {
        datacollection_debug.print("grapherInfoList store failed.\n");
        reset_error();
    }
}

bool DataCollectorEntry::log_file_ready(const std::string& file, LogKind kind, unsigned long max) {
    return log_.ready(unquoted(text(get_str("dataCollectorEntryId"))), file, kind, max);
}

void DataCollectorEntry::report_log_pass(int more, long flags) {
    // Going through uint32_t keeps the size within 32 bits: a stored -1 is read as 4294967295,
    // whatever the width of long.
    const unsigned long max = static_cast<unsigned long>(static_cast<uint32_t>(get_long("logFileMaxSize")));
    const std::string file = unquoted(text(get_str("logFile")));
    // If the log is not ready the pass ends before any object is read. collect_data still calls
    // finish_pass afterwards.
    if (!log_file_ready(file, LogKind::report, max)) return;
    for (RequestData* r : requestData_.values()) {
        if (!r) {
            datacollection_debug.print("Hash table requestData_ error.\n");
            continue;
        }
        // Objects marked as deleted keep their place in the table but are not sampled until a
        // creation event marks them as present again.
        if (!r->real_exists()) continue;
        // Must run before dc_report_record, since it sets the agent address and RPC number that
        // are passed there.
        RWCString row = r->collect_data_in_qlm_format(flags);
        timeval now{};
        if (gettimeofday(&now, nullptr) != 0) {
            datacollection_debug.print("Get system time error.\n");
            now = timeval{};
        }
        // The record spans from the object's start time to now, and the argument more == 0 tells
        // whether this is the last pass.
        RWCString line = dc_report_record(dc_snmp_agent_ip_addr.data(), rpc_agent_number, vx_server_ip_addr,
                                          r->get_start_time(), static_cast<long>(now.tv_sec), more == 0, row);
        ReportResult res = log_.put_line(line);
        // A failed write leaves at once without storing the graph information, while a full log
        // only ends the loop and the information is still stored.
        if (res == ReportResult::failed) return;
        if (res == ReportResult::full) break;
    }
    store_grapher_info();
}

void DataCollectorEntry::data_log_pass(long flags) {
    const std::string file = unquoted(text(get_str("logFile")));
    const unsigned long max = static_cast<unsigned long>(static_cast<uint32_t>(get_long("logFileMaxSize")));
    if (!log_file_ready(file, LogKind::data, max)) return;
    // The data of all objects is gathered into one text and given to the log in a single call,
    // unlike the report pass, which writes a line per object.
    std::string record;
    for (RequestData* r : requestData_.values()) {
        if (!r) {
            datacollection_debug.print("Hash table requestData_ error.\n");
            continue;
        }
        if (!r->real_exists()) continue;
        RWCString t = r->collect_data(flags);
        // The heading is added with the first object that is sampled, so the record has one
        // logging time, and with no object present it stays empty.
        if (record.empty()) record = "Logging Time : " + dc_logging_time(time(nullptr)) + "\n";
        record += t.data();
    }
    // A refusal (the name swapped since its check), a failed write or a record the log
    // has no room for is told by the log.
    log_.put_record(RWCString(record), (flags & kFlagWrap) != 0);
    store_grapher_info();
}

void DataCollectorEntry::collect_data(int more) {
    // If the flag cannot be read it is 0, which selects the report log.
    const long flags = get_long("requestFlag");
    if (flags & kFlagDataLog)
        data_log_pass(flags);
    else
        report_log_pass(more, flags);
    // Runs after either kind of pass, also when that returned early, so that changes put off in
    // the meantime are not left waiting.
    finish_pass();
}

void DataCollectorEntry::finish_pass() {
    // Changes that arrived during the pass, now that nothing iterates the tables.
    if (!requestInfoChanged_ && !grapherInfoChanged_) return;
    const DCOperationState saved = operationState_;
    // While the state says collecting, the two change functions would merely set their flags
    // again. It is therefore idle for the duration of the rebuild and put back afterwards.
    operationState_ = idle;
    // The flags are copied and cleared before the work, so the same change is not carried out
    // again after the next pass.
    const bool info = requestInfoChanged_, graphs = grapherInfoChanged_;
    requestInfoChanged_ = grapherInfoChanged_ = false;
    if (info) change_requestinfo();
    if (graphs) change_grapher_info();
    operationState_ = saved;
}

void DataCollectorEntry::moi_created(void* event) {
    datacollection_debug.print("In moi_created callback\n");
    Image img;
    if (!callback_image(event, true, img))
        return;
    if (RequestData* r = requestData_.fetch(img.get_oi())) {
        // The values are read before the object is marked as present, so that a pass does not take
        // it up with those from before its deletion.
        r->update_attributes_values();
        r->set_existence(1);
    } else {
        datacollection_debug.print("The RequestData must already exist.\n");
    }
}

void DataCollectorEntry::moi_deleted(void* event) {
    datacollection_debug.print("In moi_deleted callback\n");
    Image img;
    if (!callback_image(event, false, img))
        return;
    // The RequestData is only marked and not removed, which keeps its attributes and datasets for
    // the case that the object is created again.
    if (RequestData* r = requestData_.fetch(img.get_oi()))
        r->set_existence(0);
    else
        datacollection_debug.print("Couldn't find the key in hash table.\n");
}

void DataCollectorEntry::moi_changed(void* event) {
    datacollection_debug.print("In moi_changed callback\n");
    Image img;
    if (!callback_image(event, true, img))
        return;
    if (RequestData* r = requestData_.fetch(img.get_oi()))
        r->update_attributes_values();
    else
        datacollection_debug.print("The RequestData must already exist.\n");
}

// The album calls plain functions with two void pointers; the first is the DataCollectorEntry
// pointer given when the callback was set, so the cast restores exactly that type.
void dc_moi_created(void* entry, void* event) {
    in_callback("dc_moi_created", "dc_moi_created",
                [&] { static_cast<DataCollectorEntry*>(entry)->moi_created(event); });
}
void dc_moi_deleted(void* entry, void* event) {
    in_callback("dc_moi_deleted", "dc_moi_deleted",
                [&] { static_cast<DataCollectorEntry*>(entry)->moi_deleted(event); });
}
void dc_moi_changed(void* entry, void* event) {
    in_callback("dc_moi_changed", "dc_moi_changed",
                [&] { static_cast<DataCollectorEntry*>(entry)->moi_changed(event); });
}

// --- DataCollector ---------------------------------------------------------------------

Asn1ValueDataCollectorEntry_hash& DataCollector::requests() {
    // Built on first use and shared by all static functions, so the entries belong to this table
    // and not to a DataCollector object.
    static Asn1ValueDataCollectorEntry_hash table;
    return table;
}

void DataCollector::set_scheduler_port(SchedulerPort* port) {
    // A null port brings back the daemon's own one, so scheduler_port() has something to refer to
    // in any case.
    current_port = port ? port : &api_port;
}

SchedulerPort& DataCollector::scheduler_port() {
    return *current_port;
}

DataCollector::DataCollector(Platform& platform, Image& image, int debug) : platform_(platform), image_(image) {
    dc_debug_switch(debug != 0);
    std::string state;
    guarded("administrativeState", [&] {
        state = text(image_.get_str(DataUnit("administrativeState"), 0));
        return true;
    });
    // The result may be ignored: an unknown or unreadable text leaves adminState_ unchanged.
    admin_state_of(state, adminState_);
    Platform p = default_platform();
    guarded("collector album", [&] {
        album_ = Album(DataUnit("DataCollectorAlbum"), p);
        // Properties and callbacks are in place before derive() fills the album.
        album_.set_prop(DataUnit("TRACKMODE"), DataUnit("TRACK"));
        album_.set_prop(DataUnit("AUTOIMAGE"), DataUnit("YES"));
        album_.when(DataUnit("OBJECT_CREATED"), Callback(datacollectorentry_created, nullptr));
        album_.when(DataUnit("OBJECT_DESTROYED"), Callback(datacollectorentry_deleted, nullptr));
        album_.when(DataUnit("ATTR_CHANGED"), Callback(datacollectorentry_changed, nullptr));
        return true;
    });
    // The collector's own name as the platform spells it: the base object of the derivation.
    std::string base;
    guarded("collector name", [&] {
        base = text(image_.get_objname());
        return true;
    });
    if (base.empty()) base = kDataCollectorName;
    // The added scope selects the objects one level below the collector, which are its entries. If
    // the platform gave no name, the fixed name serves as base.
    const std::string derivation = base + "/LV(1)";
    if (!guarded("derivation", [&] { return album_.set_derivation(du(derivation)) != 0; })) {
        datacollection_debug.print("Set derivation failed.\n");
        datacollection_debug.print("Reason: %s\n", album_ ? album_.get_error_string() : "");
        return;
    }
    if (!guarded("derive", [&] { return album_.derive(kDefaultTimeout) != 0; })) {
        datacollection_debug.print("Derive failed.\n");
        datacollection_debug.print("Reason: %s\n", album_.get_error_string());
        return;
    }
    // Collected first because entry_created waits on the server, and events handled meanwhile may
    // change the album being walked.
    std::vector<Image> found;
    for (AlbumImage ai = album_.first_image(); ai; ai = ai.next_image()) found.push_back(static_cast<Image>(ai));
    for (Image& img : found) entry_created(img);
}

DataCollector::~DataCollector() = default;

void DataCollector::destroy_entry(const Asn1Value& oi) {
    // Removing the entry from the table also deletes it through delDataCollectorEntry, so pointers
    // to it must not be used afterwards.
    requests().destroy(oi);
}

void DataCollector::process_request(DataCollectorEntry* e) {
    dc_process_request(e, scheduler_port());
}

void DataCollector::timer_callback(void* entry, void*) {
    try {
        // The cast must name the type that arm() passed, ScheduledRequest, and not
        // DataCollectorEntry.
        dc_request_timer(static_cast<ScheduledRequest*>(entry), scheduler_port());
    } catch (ExceptionType* e) {
        report_exception("DataCollector::timer_callback", e);
    }
}

void DataCollector::entry_created(Image& img) {
    datacollection_debug.print("Image name is %s\n", text(img.get_objname()).c_str());
    Asn1Value oi = img.get_oi();
    if (DataCollectorEntry* old = requests().fetch(oi)) {
        // The object was created again while its entry lives: a new entry replaces it.
        datacollection_debug.print("Entry replaced: entry=%p\n", static_cast<void*>(old));
        // The old entry must not start another pass, whether it is deleted now or only when its
        // present pass returns.
        scheduler_port().purge(old);
        if (old->get_operation_state() == 1) {
            // Its pass deletes it when it returns and then builds the new one.
            old->set_delete_entry_flag(1);
            // Held by the old entry until ApiSchedulerPort::destroy takes it out and calls this
            // function again with it.
            old->set_replacement(img);
            return;
        }
        destroy_entry(oi);
    }
    DataCollectorEntry* e = nullptr;
    // If the constructor throws, e stays null and nothing has been filed, so there is nothing to
    // undo.
    if (!guarded("entry", [&] {
            e = new DataCollectorEntry(img);
            return true;
        }) ||
        !e) {
        datacollection_debug.print("Error in processing image to entry\n");
        return;
    }
    // Building the entry waits on the server: its object may have gone meanwhile, and
    // that deletion found no entry to delete.
    if (!guarded("exists", [&] { return e->exists() != 0; })) {
        datacollection_debug.print("Entry object gone while the entry was built: entry=%p\n", static_cast<void*>(e));
        // The entry is not in the table yet, so it is deleted directly and not through
        // destroy_entry.
        delete e;
        return;
    }
    // Nothing is stored in the table here; that is done by the port's file().
    process_request(e);
}

void DataCollector::datacollectorentry_created(void*, void* event) {
    in_callback("datacollectorentry_created", "DataCollector::datacollectorentry_created", [&] {
        Image img;
        if (!noted_callback_image(event, true, img)) return;
        entry_created(img);
    });
}

void DataCollector::datacollectorentry_deleted(void*, void* event) {
    in_callback("datacollectorentry_deleted", "DataCollector::datacollectorentry_deleted", [&] {
        Image img;
        if (!noted_callback_image(event, false, img)) return;
        datacollection_debug.print("Image name is %s\n", text(img.get_objname()).c_str());
        Asn1Value oi = img.get_oi();
        DataCollectorEntry* e = requests().fetch(oi);
        if (!e) {
            datacollection_debug.print("Entry not found in the hash table\n");
            return;
        }
        if (e->get_requeststate() == DataCollectorEntry::waiting ||
            e->get_requeststate() == DataCollectorEntry::running)
            scheduler_port().purge(e);
        datacollection_debug.print("delete(): objectinstance=%s\n",
                                   text(img.get_objname()).c_str());
        datacollection_debug.print("delete(): entry=%p\n", static_cast<void*>(e));
        // A running pass still uses the entry, so it is only flagged and deleted after the pass.
        if (e->get_operation_state() == 1) {
            e->set_delete_entry_flag(1);
            // Clears an image left by an earlier re-creation during the same pass. Without this,
            // an object created again and then deleted would come back as an entry when the pass
            // ends.
            e->set_replacement(Image());
            datacollection_debug.print("delete(Delay delete): entry=%p\n", static_cast<void*>(e));
        } else {
            destroy_entry(oi);
        }
    });
}

void DataCollector::datacollectorentry_changed(void*, void* event) {
    in_callback("datacollectorentry_changed", "DataCollector::datacollectorentry_changed", [&] {
        Image img;
        if (!noted_callback_image(event, true, img)) return;
        datacollection_debug.print("Image name is %s\n", text(img.get_objname()).c_str());
        DataCollectorEntry* e = requests().fetch(img.get_oi());
        if (!e) {
            datacollection_debug.print("Entry not found in the hash table\n");
            return;
        }
        // An exception while asking counts as "not changed", so one failing attribute does not
        // keep the others from being handled.
        auto changed = [&](const char* a) {
            return guarded("attr_changed", [&] { return img.attr_changed(DataUnit(a)) != 0; });
        };
        // The daemon's own state wins: if the server shows another text, the own one is stored
        // again. When the texts agree nothing is written, so the event caused by the daemon's own
        // store does not lead to a further store.
        if (changed("requestState")) {
            const int s = e->get_requeststate();
            const std::string own = s >= 0 && s <= 3 ? kStateTexts[s] : "";
            if (own != text(e->get_str("requestState"))) e->set_requeststate(s);
        }
        if (changed("requestInfo")) e->change_requestinfo();
        if (changed("grapherInfoList")) e->change_grapher_info();
        // One restart covers all four attributes, so the loop stops at the first that changed and
        // an event with several changes restarts the request once.
        for (const char* a :
             {"requestStart", "requestStop", "requestInterval", "administrativeState"})
            if (changed(a)) {
                dc_restart_request(e, scheduler_port());
                break;
            }
    });
}

// --- the collector object --------------------------------------------------------------

void dc_datacollector_created(void*, void* event) {
    in_callback("dc_datacollector_created", "dc_datacollector_created", [&] {
        Image img;
        if (!noted_callback_image(event, true, img)) return;
        datacollection_debug.print("Image name is %s\n", text(img.get_objname()).c_str());
        // Only one collector is held at a time; a further creation event is noted and ignored.
        if (datacollector) {
            datacollection_debug.print("The datacollector pointer should be empty.\n");
            return;
        }
        Platform p = dc_platform ? *dc_platform : default_platform();
        // The pointer is set only after the constructor has returned, so it is still null while
        // the first entries are being built.
        datacollector = new DataCollector(p, img, debugging_on);
    });
}

void dc_datacollector_deleted(void*, void*) {
    in_callback("dc_datacollector_deleted", "dc_datacollector_deleted", [&] {
        if (!datacollector) {
            datacollection_debug.print("The datacollector pointer is should not empty.\n");
            return;
        }
        delete datacollector;
        // Back to null, so that a later creation event is accepted again.
        datacollector = nullptr;
    });
}

void dc_datacollector_changed(void*, void* event) {
    in_callback("dc_datacollector_changed", "dc_datacollector_changed", [&] {
        Image img;
        if (!noted_callback_image(event, true, img)) return;
        datacollection_debug.print("Image name is %s\n", text(img.get_objname()).c_str());
        if (!datacollector) {
            datacollection_debug.print("The datacollector pointer is should not empty.\n");
            return;
        }
        // Of the collector's attributes only administrativeState is followed. Setting the state
        // touches no entry directly; the scheduler asks for it through the port.
        if (guarded("attr_changed",
                    [&] { return img.attr_changed(DataUnit("administrativeState")) != 0; })) {
            // Left without a value until admin_state_of recognises the text, and so used only when
            // that returns true.
            DataCollector::DCAdministrativeState state;
            if (admin_state_of(text(img.get_str(DataUnit("administrativeState"), 0)), state))
                DataCollector::set_admin_state(state);
        }
    });
}
