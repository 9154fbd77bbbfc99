// Shared state of the implementation, its one-time type set-up and the small utilities
// the platform, image and album bodies share.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>

#include "pmi/Asn1Module.h"
#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Asn1Views.h"
#include "pmi/Debug.h"
#include "pmi/MessageSAP.h"
#include "pmi/Scheduler.h"
#include "pmi/hi_d3.h"

// Keeps the process-wide handles to ASN.1 types and syntaxes, turns values and failure replies
// into text, and carries one confirmed request through to its reply. The handles start empty and
// are filled once by init_name_types and init_mirel3g_types, so code that prints with them tests
// them first. Failure texts are built in stages, from the relay's own words down to a plain dump,
// and relay_failure_code can read the code back out of them. An exchange registers a token in a
// table, sends, then dispatches events until a callback marks its entry, time runs out or the
// association goes.
Debug hi_info("hi_info", 0, stderr);
DebugError hi_error("hi_error", 0, stderr);

int when_list_vars[kWhenListVars];
VXMutex event_vars_lock;

// The lock is held over the whole pass, so another holder of event_vars_lock does not see the
// counters half cleared.
void when_list_vars_cleanup() {
    VXMutexLock l(event_vars_lock);
    for (int& v : when_list_vars) v = 0;
}

const Oid oid_managedObjectClass("2.9.3.2.7.60");
const Oid oid_managedObjectInstance("2.9.3.2.7.61");
const Oid oid_objectClass("2.9.3.2.7.65");
const Oid oid_eventType("2.9.3.2.7.14");
const Oid oid_eventTime("2.9.3.2.7.13");
const Oid oid_logRecordId("2.9.3.2.7.3");
const Oid oid_attributeValueChange("2.9.3.2.10.1");
const Oid oid_stateChange("2.9.3.2.10.14");
const Oid oid_relationshipChange("2.9.3.2.10.12");
const Oid oid_objectCreation("2.9.3.2.10.6");
const Oid oid_objectDeletion("2.9.3.2.10.7");

// A handle stays empty for good when its module or type was not found during the one-time set-up.
Syntax synsyn;
Syntax event_report_syntax;
Syntax dn_syntax;
Syntax ip_address_syntax;
Asn1Type oc_type;
Asn1Type ava_type;
Asn1Type error_info_type;
Asn1Type attr_id_list_type;
Asn1Value actualClass;
Asn1Value class_info_action;

const char* const hi_attr_opname[5] = {"IGNORE", "REPLACE", "INCLUDE", "EXCLUDE", "DEFAULT"};

static void nothing(void*, void*) {}
const Callback do_nothing_cb(nothing, nullptr);

namespace {

// An unknown module gives an empty type instead of an exception, so callers test the result.
Asn1Type module_type(const char* module, const char* type) {
    Asn1Module m = Asn1Module::find_module_by_name(DataUnit(module));
    if (!m) return Asn1Type();
    return m.find_type(DataUnit(type));
}

// A syntax over a module's type; empty when the store lacks it.
Syntax module_syntax(Platform& p, const char* module, const char* type) {
    Asn1Type t = module_type(module, type);
    if (!t) return Syntax();
    return Syntax(new D3SyntaxData(p, t, DataUnit()));
}

// Two flags, because the name types can be set up alone, without a Platform. init_mirel3g_types
// runs that smaller step first and then its own, and neither body is repeated after it has
// completed.
std::once_flag name_types_once;
std::once_flag types_once;

}  // namespace

void init_name_types() {
    std::call_once(name_types_once, [] {
        oc_type = module_type("CMIP-1", "ObjectClass");
        ava_type = module_type("InformationFramework", "AttributeValueAssertion");
    });
}

// Only the first completed call uses its Platform; later calls return without looking at theirs.
// The name types must come first, because actualClass is encoded only if oc_type was found.
void init_mirel3g_types(Platform& p) {
    init_name_types();
    std::call_once(types_once, [&p] {
        synsyn = module_syntax(p, "ASN-1", "Asn1-Type");
        event_report_syntax = module_syntax(p, "CMIP-1", "EventReportArgument");
        dn_syntax = module_syntax(p, "InformationFramework", "DistinguishedName");
        // The special coder is attached only to a syntax that exists, since module_syntax may have
        // returned an empty one.
        if (dn_syntax) dn_syntax.set_coder(Coder(new OiCoderData(p)));
        ip_address_syntax = module_syntax(p, "SNMPv2-SMI", "IpAddress");
        if (ip_address_syntax) ip_address_syntax.set_coder(Coder(new IpAddressCoderData(p)));
        error_info_type = module_type("CMIP-1", "SpecificErrorInfo");
        Asn1Type attr_id = module_type("CMIP-1", "AttributeId");
        if (attr_id) attr_id_list_type = Asn1TypeE(AK_SET_OF, attr_id);
        if (oc_type) actualClass = enc("CMIP-1", "ObjectClass", "globalForm:{2 9 3 4 3 42}");
        class_info_action.encode_oid(TAG_CONT(2), Oid("1.3.6.1.2.1.32473.0.2.1053"));
    });
}

// ---------------------------------------------------------------------------
// Utilities

char tmToAsn1Time(Asn1Value& value, struct tm* t) {
    // tm_year counts from 1900, so the accepted span is the years 0 to 9999, and tm_mon runs from
    // 0 to 11. Second 60 is let through for a leap second. These bounds also keep the text at 14
    // characters, well inside buf.
    if (!t || t->tm_year < -1900 || t->tm_year > 9999 - 1900 || t->tm_mon < 0 || t->tm_mon > 11 ||
        t->tm_mday < 1 || t->tm_mday > 31 || t->tm_hour < 0 || t->tm_hour > 23 || t->tm_min < 0 ||
        t->tm_min > 59 || t->tm_sec < 0 || t->tm_sec > 60)
        throw hi_exc<InvalidX>(140);
    char buf[32];
    // With tm_year 101, tm_mon 2, day 5 and time 7:08:09 this gives 20010305070809. The
    // terminating zero is not counted in n and so is not encoded.
    int n = snprintf(buf, sizeof buf, "%4d%02d%02d%02d%02d%02d", t->tm_year + 1900, t->tm_mon + 1,
                     t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
    return value.encode_octets(TAG_CONT(5), reinterpret_cast<const unsigned char*>(buf),
                               static_cast<unsigned long>(n));
}

// Takes void* so that it fits where a generic destroy function is wanted. The value must come from
// new; null does nothing.
void delasn1val(void* v) {
    delete static_cast<Asn1Value*>(v);
}

namespace {
// The thread's kept print room (see HiPrintRoom) and its size; null while a print on the
// thread holds it.
thread_local std::unique_ptr<char[]> kept_room;
// Meaningful only while kept_room is set: taking the room leaves the old size here, so the pointer
// is tested before the size.
thread_local size_t kept_room_size = 0;
}  // namespace

// Takes over the thread's kept buffer if it is large enough, and then size_ is the full kept size,
// which may exceed the request. A print nested in another finds no kept room and allocates its
// own. New memory is not initialised, so only octets already written may be read.
HiPrintRoom::HiPrintRoom(size_t octets) {
    if (kept_room && kept_room_size >= octets) {
        buf_ = std::move(kept_room);
        size_ = kept_room_size;
    } else {
        buf_ = std::make_unique_for_overwrite<char[]>(octets);
        size_ = octets;
    }
}

// Hands the buffer back if it is within kKeptOctets and larger than what is kept now. When prints
// nest, the inner one ends first and may leave its small buffer; the outer, larger one then
// replaces it. A buffer not handed back is freed with the object.
HiPrintRoom::~HiPrintRoom() {
    if (size_ <= kKeptOctets && (!kept_room || kept_room_size < size_)) {
        kept_room = std::move(buf_);
        kept_room_size = size_;
    }
}

DataUnit hi_print_value_once(const Asn1Type& t, const Asn1Value& v, unsigned long pflags,
                             unsigned long room) {
    HiPrintRoom buf(room + 1);
    char* p = buf.data();
    // The formatter gets four octets less than the room, so 65532 becomes 65528. The test keeps
    // the unsigned subtraction from wrapping for a room of 4 or less.
    unsigned long r = room > 4 ? room - 4 : 0;
    bool ok = false;
    try {
        ok = t.format_value(v, p, r, 0, EXPLICIT_TAGGING, DataUnit(), pflags);
    } catch (ExceptionType* e) {
        // The library throws exceptions by pointer, so the catcher has to free them.
        delete e;
    }
    const size_t n = static_cast<size_t>(p - buf.data());
    if (ok) return buf.text(n);
    std::string out(buf.data(), n);
    return hi_du(out + "???");
}

// Types 0 to 59 map to the consecutive texts 349 to 408, so the order of those texts must follow
// the type numbers.
const char* hi_msg_type_text(int type) {
    if (type < 0 || type > 59) return "???";
    return hi_text(349 + type);
}

namespace {

// The specific error information without its type: SEQUENCE { OBJECT IDENTIFIER, value },
// the identifier by its registered label (else dotted), an INTEGER or NULL as such, any
// other value in hexadecimal. Empty when the value is not of that shape. Servers answer
// with error identifiers their peers' modules do not define (the open type's set is
// empty there), and the reason must still say what happened.
std::string plain_error_info(const Asn1Value& info) {
    Asn1Value id, value;
    Oid oid;
    if (!info || !info.constructed() || !info.first_component(id) || id.constructed() || !id.decode_oid(oid))
        return std::string();
    DataUnit name;
    std::string id_text;
    if (OidNameRegistry::find_name_by_oid(oid, name) && name.size()) {
        // The label without its document: the reason's room is short.
        id_text = hi_str(name);
        // A label such as "Doc":probableCause is cut after the quote and colon, leaving
        // probableCause.
        size_t doc_end = id_text.rfind("\":");
        if (doc_end != std::string::npos) id_text.erase(0, doc_end + 2);
    } else {
        std::string buf(1024, '\0');
        if (!oid.format(buf.data(), buf.size())) return std::string();
        // The buffer is cut at the first zero, otherwise the unused part of the 1024 octets would
        // end up in the message.
        buf.resize(std::strlen(buf.c_str()));
        id_text = buf;
    }
    std::string out = "{ errorId " + id_text;
    if (!info.next_component(id, value) || !value) return out + " }";
    long n = 0;
    // An INTEGER that does not decode into a long falls through to the hexadecimal form instead of
    // being lost.
    if (value.tag() == TAG_INT && !value.constructed() && value.decode_int(n)) return out + ", errorInfo " + std::to_string(n) + " }";
    if (value.tag() == TAG_UNIV(5)) return out + ", errorInfo NULL }";
    static const char digits[] = "0123456789ABCDEF";
    const DataUnit octets = static_cast<DataUnit>(value);
    const unsigned char* p = octets;
    std::string hex;
    // At most 1024 octets are shown, which makes 2048 digits, and "..." marks the cut. The octets
    // include the value's tag and length: an OCTET STRING holding 01 AB appears as 040201AB.
    const size_t shown = std::min<size_t>(octets.size(), 1024);
    for (size_t i = 0; p && i < shown; ++i) {
        hex += digits[p[i] >> 4];
        hex += digits[p[i] & 15];
    }
    return out + ", errorInfo '" + hex + (shown < octets.size() ? "..." : "") + "'H }";
}

// The management information server's processing failures for a request it could not
// pass on to the object server: { probableCause, INTEGER code }.
const char* const kProbableCause = "2.9.3.2.7.18";
// The words go into the failure text and are searched for again by relay_failure_code, so changing
// them also changes which texts can be read back.
const struct {
    long code;
    const char* words;
} kRelayFailures[] = {
    {1001, "the object server is not running or cannot be reached"},
    {1002, "the object server ended before it answered"},
    {1003, "the object server did not answer in time"},
};

// The relay's code that the specific error information holds; 0 when it holds none.
long relay_code_of(const Asn1Value& info) {
    Asn1Value id, value;
    Oid oid;
    long code = 0;
    if (!info || !info.constructed() || !info.first_component(id) || id.constructed() ||
        !id.decode_oid(oid) || !(oid == Oid(kProbableCause)) || !info.next_component(id, value) ||
        !value || value.constructed() || value.tag() != TAG_INT || !value.decode_int(code))
        return 0;
    // A code outside the table, such as 1004, counts as none, and the caller goes on to print the
    // value in notation. This also means 0 cannot serve as a table code.
    return relay_failure_words(code) ? code : 0;
}

}  // namespace

const char* relay_failure_words(long code) {
    for (const auto& f : kRelayFailures)
        if (f.code == code) return f.words;
    return nullptr;
}

// Looks first for a failure's words together with its own code, so the words of 1002 followed by
// code 1001 match nothing. The text may stand anywhere in the reason, since callers may have put
// their own words around it.
long relay_failure_code(const std::string& reason) {
    for (const auto& f : kRelayFailures)
        if (reason.find(std::string(f.words) + " (relay code " + std::to_string(f.code) + ")") !=
            std::string::npos)
            return f.code;
    // As value notation, inside a processing failure's text.
    if (reason.find("Processing Failure: {") == std::string::npos) return 0;
    for (const auto& f : kRelayFailures)
        if (reason.find("errorInfo " + std::to_string(f.code) + " }") != std::string::npos)
            return f.code;
    return 0;
}

DataUnit handle_processing_failure(Message* reply) {
    static const char prefix[] = "Processing Failure: ";
    auto* pf = dynamic_cast<ProcessFailure*>(reply);
    std::string out = prefix;
    if (!pf) return hi_du(out + "???");
    // The relay's failures in words, its code kept.
    if (const long code = relay_code_of(pf->spec_err_info))
        return hi_du(out + relay_failure_words(code) + " (relay code " + std::to_string(code) +
                     ")");
    if (error_info_type) {
        // The prefix is 20 characters long, which leaves 65512 for the body, so both together stay
        // within 65532.
        DataUnit body = hi_print_value_once(error_info_type, pf->spec_err_info, FMT_OID_NAMES,
                                            65532 - (sizeof prefix - 1));
        std::string text = hi_str(body);
        if (text.size() < 3 || text.compare(text.size() - 3, 3, "???") != 0) return hi_du(out + text);
    }
    std::string plain = plain_error_info(pf->spec_err_info);
    return hi_du(out + (plain.empty() ? "???" : plain));
}

DataUnit handle_missing_attribute_value(Message* reply) {
    auto* m = dynamic_cast<MissingAttrVal*>(reply);
    if (!m || !attr_id_list_type) return DataUnit("???");
    return hi_print_value_once(attr_id_list_type, m->attr_id_list, FMT_OID_NAMES, 65532);
}

// ---------------------------------------------------------------------------
// One confirmed request and its bounded wait. The reply callback finds the waiting
// request through a table (never through the waiter's stack), so a reply that comes late,
// or on another thread, writes nowhere once the waiter has left.

namespace {

// State shared between the waiter and the callbacks through shared_ptr. The mutex guards reply and
// the three flags, while sap is set before the entry enters the table. A reply the waiter did not
// take is freed with the last reference.
struct Pending {
    std::mutex m;
    MessageSAP* sap = nullptr;
    Message* reply = nullptr;
    bool done = false, failed = false, timed_out = false;
    ~Pending() { Message::delete_message(reply); }
};
std::mutex pending_lock;
// The map is allocated and never destroyed, so a callback arriving while the process shuts down
// still finds a valid one.
std::unordered_map<uintptr_t, std::shared_ptr<Pending>>& pending =
    *new std::unordered_map<uintptr_t, std::shared_ptr<Pending>>;
// Each exchange draws a fresh number, so a late callback cannot hit the entry of a newer request.
std::atomic<uintptr_t> next_token{1};

// Returns a shared reference, so the entry outlives the table lock even if the waiter erases it
// meanwhile.
std::shared_ptr<Pending> find_pending(void* token) {
    std::lock_guard<std::mutex> l(pending_lock);
    auto it = pending.find(reinterpret_cast<uintptr_t>(token));
    return it == pending.end() ? nullptr : it->second;
}

void reply_cb(void* token, void* handle) {
    std::shared_ptr<Pending> p = find_pending(token);
    if (!p) return;  // the waiter has left
    Message* msg = nullptr;
    bool got = p->sap->receive_response(handle, msg);
    std::lock_guard<std::mutex> l(p->m);
    if (!got) {
        // Set before the throw, because the exception leaves through the dispatcher and the waiter
        // may learn of the failure only from this flag.
        p->failed = true;
        throw hi_reply_lost();
    }
    // A second reply may arrive before the waiter has taken the first; the older one is freed and
    // the newer kept.
    Message::delete_message(p->reply);
    p->reply = msg;
    p->done = true;
}

// Only marks the entry; the wait loop raises the timeout, and a reply that is already there still
// wins.
void timeout_cb(void* token, void*) {
    std::shared_ptr<Pending> p = find_pending(token);
    if (!p) return;
    std::lock_guard<std::mutex> l(p->m);
    p->timed_out = true;
}

}  // namespace

ExceptionType* hi_not_connected() {
    return new ProcessFailX(
        "The platform has no association to the management information server (not connected, or the "
        "association is gone)");
}

ExceptionType* hi_not_sent() {
    return new ProcessFailX(
        "The request was not sent: the association to the management information server did not take it "
        "(it is gone or going)");
}

ExceptionType* hi_reply_lost() {
    return new ProcessFailX("The reply to the request could not be read from the association");
}

ExceptionType* hi_malformed_reply(const std::string& part) {
    return hi_exc_text<ProcessFailX>("The server's reply is malformed: " + part);
}

ExceptionType* hi_unreadable_reply() {
    return hi_malformed_reply("the association could not decode it");
}

// An identifier that does not fit the 512 octets is shown as "(unprintable)", so the message can
// still be built.
ExceptionType* hi_no_name(const LookupExpiry& since, const Oid& oid, const char* what) {
    char buf[512];
    if (!oid.format(buf, sizeof buf)) std::snprintf(buf, sizeof buf, "(unprintable)");
    return since.outcome(hi_exc_text<ProcessFailX>(std::string(what) + " " + buf + ": the repository gives it no name"));
}

ExceptionType* hi_not_encoded(const char* what, const char* file, int line) {
    return hi_exc_text<ProcessFailX>(std::string(what) +
                                     " could not be encoded (out of memory, or a fault of the library at " + file +
                                     ":" + std::to_string(line) + ")");
}

// Takes over m: it is freed here when the send fails or throws, and not touched after a successful
// send. An empty result means the reply could not be read or the association is gone; a timeout, a
// refused send and an undecodable reply are thrown.
MessagePtr hi_d3_exchange(MessageSAP* sap, Message* m, double seconds, bool (*gone)(MessageSAP*),
                          bool mdr_dispatch) {
    auto p = std::make_shared<Pending>();
    p->sap = sap;
    uintptr_t token = next_token++;
    {
        std::lock_guard<std::mutex> l(pending_lock);
        // Registered before the send, so a reply that comes at once already finds its entry.
        pending[token] = p;
    }
    void* tk = reinterpret_cast<void*>(token);
    Timer timer(static_cast<long>(seconds * 1000), 0, timeout_cb, tk);
    // Runs on each way out, by return or throw, and before timer and p are destroyed, as it is
    // declared after them. The table lock is taken only after the timer and callback are
    // withdrawn, since the callbacks need that lock themselves.
    struct Cleanup {
        uintptr_t token;
        MessageSAP* sap;
        bool (*gone)(MessageSAP*);
        Timer* timer;
        long id = 0;
        bool posted = false;
        ~Cleanup() {
            if (posted) hi_timer_service().purge(*timer);
            // The pending reply callback is withdrawn while the SAP is still there.
            if (id && !gone(sap)) sap->cancel_callback(id);
            std::lock_guard<std::mutex> l(pending_lock);
            pending.erase(token);
        }
    } cleanup{token, sap, gone, &timer};
    m->id = static_cast<int32_t>(sap->new_id());
    long id = m->id;
    bool sent = false;
    try {
        sent = sap->send(m, Callback(reply_cb, tk), MessageSAP::NO_BLOCK_LIMIT);
    } catch (...) {
        Message::delete_message(m);
        throw;
    }
    if (!sent) {
        Message::delete_message(m);
        throw hi_not_sent();
    }
    // Set only once the send has succeeded; until then the id is 0 and there is no callback to
    // cancel.
    cleanup.id = id;
    hi_timer_service().post(timer);
    cleanup.posted = true;
    // The loop looks at the clock itself as well: the repository link's passes
    // (mdr_dispatch_recursive) serve its descriptor only, never the timers.
    const bool bounded =
        seconds * 1000.0 < static_cast<double>(std::numeric_limits<int32_t>::max());
    const TOD deadline = hi_timer_service().now() + (bounded ? hi_timer_ms(seconds) : 0);
    for (;;) {
        {
            // The lock covers only this look at the state. It must be free again before
            // dispatching, because reply_cb and timeout_cb take it and may run on this very
            // thread.
            std::lock_guard<std::mutex> l(p->m);
            if (p->done) {
                Message* r = p->reply;
                // Ownership moves to the caller, so the entry's destructor must no longer see the
                // reply.
                p->reply = nullptr;
                auto* res = dynamic_cast<ResMess*>(r);
                // After a linked reply more may follow, so the id is kept and Cleanup withdraws
                // the callback.
                if (!res || !res->linked) cleanup.id = 0;  // the last reply freed the entry
                if (r && r->type() == MessType::MistypedRes) {
                    Message::delete_message(r);
                    throw hi_unreadable_reply();
                }
                return MessagePtr(r);
            }
            if (p->failed) return MessagePtr();
            if (p->timed_out || (bounded && hi_timer_service().now() >= deadline))
                throw hi_exc<TimeoutX>(60, static_cast<int>(seconds));
        }
        if (gone(sap)) return MessagePtr();
        if (mdr_dispatch)
            mdr_dispatch_recursive(1);
        else
            dispatch_recursive(1);
    }
}
