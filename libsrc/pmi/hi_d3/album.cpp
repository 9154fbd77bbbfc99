// The album body: its properties, the derivation text, the derivation's M-GET, the
// album's reply queue and the interpretation of derivation replies, and the cancel of a
// derivation or scoped M-GET.
#include <cctype>
#include <climits>
#include <cstdint>
#include <list>
#include <string>

#include "album_internal.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Debug.h"
#include "pmi/Scheduler.h"

int tracked_filter_albums = 0;

namespace {

constexpr unsigned long kAllLevels = 9999999;

std::string str(const DataUnit& d) {
    return hi_str(d);
}

void count(int index, int delta) {
    VXMutexLock l(event_vars_lock);
    when_list_vars[index] += delta;
}

void count_filters(int delta) {
    VXMutexLock l(event_vars_lock);
    tracked_filter_albums += delta;
}

// The records of every pending album request, each holding one reference; searched by
// serial number (what the cancel hooks of derivations and scoped M-GETs carry) and by
// SAP when the association is lost.
std::mutex& derivations_lock() {
    static auto* m = new std::mutex;
    return *m;
}
std::list<std::pair<uintptr_t, D3AlbumOp*>>& derivations() {
    static auto* l = new std::list<std::pair<uintptr_t, D3AlbumOp*>>;
    return *l;
}
std::atomic<uintptr_t> next_serial{1};

void add_record(uintptr_t serial, D3AlbumOp* op) {
    op->take();
    std::lock_guard<std::mutex> l(derivations_lock());
    derivations().emplace_back(serial, op);
}

// Takes the record out (its reference passes to the caller); null when it is not there.
D3AlbumOp* take_record(uintptr_t serial) {
    std::lock_guard<std::mutex> l(derivations_lock());
    for (auto it = derivations().begin(); it != derivations().end(); ++it)
        if (it->first == serial) {
            D3AlbumOp* op = it->second;
            derivations().erase(it);
            return op;
        }
    return nullptr;
}

D3AlbumOp* take_record(D3AlbumOp* op) {
    std::lock_guard<std::mutex> l(derivations_lock());
    for (auto it = derivations().begin(); it != derivations().end(); ++it)
        if (it->second == op) {
            derivations().erase(it);
            return op;
        }
    return nullptr;
}

// Derivations and scoped M-GETs can be cancelled (a cancel-get goes to the server).
bool cancellable(D3AlbumOp::Kind kind) {
    return kind == D3AlbumOp::DERIVE || kind == D3AlbumOp::MGET;
}

}  // namespace

// ---------------------------------------------------------------------------
// The derivation text

unsigned long d3_full_depth(const Asn1Value& oi) {
    if (!oi) return 0;
    unsigned long n = oi.num_comps();
    return oi.tag() == TAG_CONT(4) ? n + 1 : n;
}

bool d3_filter_text(const std::string& s, std::string& out) {
    out.clear();
    long depth = 0;
    char quote = 0;
    for (char c : s) {
        if (quote) {
            if (c == quote)
                quote = 0;
            else if (quote == '\'' && c == '"')
                quote = '"';
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(' || c == '{') {
            ++depth;
        } else if (c == ')' || c == '}') {
            if (depth == 0) return c == ')';
            --depth;
        }
        out += c;
    }
    return false;
}

namespace {

bool starts(const std::string& s, size_t at, const char* p) {
    return s.compare(at, std::char_traits<char>::length(p), p) == 0;
}

// n of "LV(" n ")" from `at` (just after the parenthesis); `end` after the ")". False when
// malformed: a character other than a digit or a blank before the ")", no ")", or a
// number beyond the depths an album counts.
bool scope_number(const std::string& s, size_t at, unsigned long& n, size_t& end) {
    size_t i = at;
    while (i < s.size() && s[i] == ' ') ++i;
    n = 0;
    while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) {
        n = n * 10 + static_cast<unsigned long>(s[i] - '0');
        if (n > kAllLevels) return false;
        ++i;
    }
    while (i < s.size() && (s[i] == ' ' || isdigit(static_cast<unsigned char>(s[i])))) ++i;
    if (i >= s.size() || s[i] != ')') return false;
    end = i + 1;
    return true;
}

}  // namespace

D3Derivation d3_parse_derivation(D3PlatformData* p, const DataUnit& text) {
    D3Derivation d;
    std::string whole = str(text);
    DataUnit rest_du;
    LookupExpiry since;  // a base that failed for a look-up's time-out says so
    d.base = p->name2oi(text, rest_du, 1);
    if (!d.base) {
        since.raise_if_expired();
        throw hi_album_exc<InvalidX>(164, whole);
    }
    std::string rest = str(rest_du);
    size_t i = 0;
    if (starts(rest, 0, "ALL")) {
        d.scope = MessScope(ALL_LEVELS, 0);
        d.max_depth = kAllLevels;
        i = 3;
    } else if (starts(rest, 0, "LV(") || starts(rest, 0, "TO(")) {
        bool lv = rest[0] == 'L';
        unsigned long n;
        if (!scope_number(rest, 3, n, i)) throw hi_album_exc<InvalidX>(lv ? 178 : 179, whole);
        d.scope = MessScope(lv ? NTH_LEVEL : BASE_TO_NTH_LEVEL, n);
        d.min_depth = lv ? n : 0;
        d.max_depth = n;
    } else if (starts(rest, 0, "*")) {
        unsigned long stars = 0;
        while (i < rest.size() && rest[i] == '*') {
            ++stars;
            ++i;
            if (i + 1 < rest.size() && rest[i] == '/' && rest[i + 1] == '*') ++i;
        }
        d.scope = MessScope(NTH_LEVEL, stars);
        d.min_depth = d.max_depth = stars;
    }
    if (i < rest.size() && rest[i] == '/') ++i;
    std::string f = rest.substr(i);
    if (f.empty()) {
        // no filter
    } else if (starts(f, 0, "IF(")) {
        throw new InvalidX("IF() not implemented");
    } else if (starts(f, 0, "CMISFilter(")) {
        std::string inner;
        if (!d3_filter_text(f.substr(11), inner)) throw hi_exc<InvalidX>(180);
        d.filter = enc("CMIP-1", "CMISFilter", inner.c_str());
        if (!d.filter) throw hi_album_exc<InvalidX>(181, f);
    } else {
        throw hi_album_exc<InvalidX>(181, f);
    }
    unsigned long base_depth = d3_full_depth(d.base);
    d.min_depth += base_depth;
    d.max_depth += base_depth;
    return d;
}

// ---------------------------------------------------------------------------
// The body

D3AlbumData::D3AlbumData(Platform& p, const DataUnit& nick) : AlbumData(p, nick) {
    if (nickname.size()) hi_register_album(p.body(), nickname, this);
}

D3AlbumData::~D3AlbumData() {
    if (nickname.size()) hi_unregister_album(platform.body(), nickname, this);
    if (trackmode == 3 && filter) count_filters(-1);
}

D3PlatformData* D3AlbumData::d3platform() {
    auto* d = dynamic_cast<D3PlatformData*>(platform.body());
    if (!d) throw new InvalidX("Platform mismatch");
    return d;
}

bool D3AlbumData::has_filter() {
    VXMutexLock l(count_mutex);
    return filter;
}

Album D3AlbumData::snapshot(const DataUnit&) {
    throw new ProcessFailX("NOT IMPLEMENTED");
}

Waiter D3AlbumData::all_start_destroy(const Callback& cb) {
    return AlbumData::all_start_destroy(cb);
}

DataUnit D3AlbumData::get_prop(const DataUnit& name) {
    if (name == duACTUAL_CLASS) {
        VXMutexLock l(count_mutex);
        return actual_class ? oc2name(actual_class) : DataUnit();
    }
    return AlbumData::get_prop(name);
}

char D3AlbumData::set_prop(const DataUnit& name, const DataUnit& value) {
    VXMutexLock fl(Album::find_lock());
    VXMutexLock l(count_mutex);
    if (name == duTRACKMODE) {
        // The value is checked before anything changes.
        if (value != duSNAP && value != duPOLL && value != duTRACK)
            throw hi_exc<InvalidX>(86, str(value).c_str());
        D3PlatformData* p = d3platform();
        Album leaving;  // released after the mode has changed
        if (value == duTRACK && trackmode != 3) {
            if (filter) count_filters(1);
            count(4, 1);
            count(5, 1);
            std::lock_guard<std::mutex> tl(p->tracking_lock);
            p->tracking_albums.push_back(Album(this));
        } else if (value != duTRACK && trackmode == 3) {
            if (filter) count_filters(-1);
            count(4, -1);
            count(5, -1);
            std::lock_guard<std::mutex> tl(p->tracking_lock);
            for (auto it = p->tracking_albums.begin(); it != p->tracking_albums.end(); ++it)
                if (it->body() == this) {
                    leaving = *it;
                    p->tracking_albums.erase(it);
                    break;
                }
        }
        return AlbumData::set_prop(name, value);
    }
    if (name == duDERIVATION) {
        // The whole text is read before the album changes.
        D3Derivation d = d3_parse_derivation(d3platform(), value);
        if (trackmode == 3) {
            if (filter) count_filters(-1);
            if (d.filter) count_filters(1);
        }
        base = static_cast<DataUnit>(d.base).copy();
        scope = d.scope;
        min_depth = d.min_depth;
        max_depth = d.max_depth;
        filter = d.filter;
        return AlbumData::set_prop(name, value);
    }
    if (name == duACTUAL_CLASS) {
        if (value.size() == 0) {
            actual_class = Asn1Value();
            return 1;
        }
        Asn1Value oc = name2oc(value);
        actual_class = oc;
        if (!oc) throw hi_exc<InvalidX>(144);
        return 1;
    }
    return AlbumData::set_prop(name, value);
}

char D3AlbumData::derive(double timeout) {
    double t = platform.eval_timeout(timeout);
    LookupTimeout lookups(t);
    Waiter w = start_derive(do_nothing_cb);
    // A member whose look-ups ran out of time was left out: the derivation timed out.
    return lookups.checked(w.wait(t) ? 1 : 0);
}

char D3AlbumData::derive(HiDUArray names, double timeout) {
    {
        VXMutexLock l(count_mutex);
        HiDUArray copy(names.size);
        for (unsigned long i = 0; i < names.size; ++i) copy[i] = names[i].copy();
        attr_list = copy;
    }
    double t = platform.eval_timeout(timeout);
    LookupTimeout lookups(t);
    Waiter w = start_derive(names, do_nothing_cb);
    return lookups.checked(w.wait(t) ? 1 : 0);
}

namespace {

// The request's class, instance, scope and filter from the album (under its mutex).
void fill_scoped(D3AlbumData* a, ScopedReqMess* m) {
    VXMutexLock l(a->count_mutex);
    m->oc = a->actual_class ? a->actual_class : actualClass;
    m->oi = Asn1Value(a->base);
    m->scope = a->scope;
    if (a->filter) m->filter = a->filter;
}

// The names as a SET OF AttributeId value (labels looked up); InvalidX 146 when they do
// not parse.
Asn1Value parse_names(HiDUArray& names) {
    LookupExpiry since;
    std::string text = "{";
    for (unsigned long i = 0; i < names.size; ++i) {
        if (i) text += ",";
        text += str(names[i]);
    }
    text += "}";
    Asn1Value v;
    if (attr_id_list_type) {
        try {
            v = attr_id_list_type.parse_value(DataUnit(), text.c_str(), 9);
            if (v) v = attr_id_list_type.determine_real_val(v, false, 0);
        } catch (ExceptionType* e) {
            delete e;
            v = Asn1Value();
        }
    }
    if (!v) {
        since.raise_if_expired();
        throw hi_exc<InvalidX>(146);
    }
    return v;
}

}  // namespace

namespace {

// The derivation's M-GET: `names` null for the plain form, whose attribute list follows
// AUTOIMAGE (left out: all attributes; an empty SET: none).
Waiter derive_request(D3AlbumData* a, HiDUArray* names, const Callback& cb) {
    auto* m = new GetReq;
    MessagePtr own(m);
    {
        VXMutexLock l(a->count_mutex);
        if (a->base.size() == 0) throw hi_exc<InvalidX>(182);
        if (names && names->size)
            m->attr_id_list = parse_names(*names);
        else if (!names && !a->autoimage)
            m->attr_id_list.start_construct(TAG_SET, 0);
        fill_scoped(a, m);
        a->set_userdata(DataUnit("VX_ALBUM_PREVIOUS_ERROR"), DataUnit());
        a->state = AlbumData::BOOT;
    }
    D3AlbumOp* op = d3_album_send(a, D3AlbumOp::DERIVE, own.release(), cb);
    Waiter w = op->waiter;
    op->release();
    return w;
}

}  // namespace

Waiter D3AlbumData::start_derive(const Callback& cb) {
    return derive_request(this, nullptr, cb);
}

Waiter D3AlbumData::start_derive(HiDUArray names, const Callback& cb) {
    return derive_request(this, &names, cb);
}

// ---------------------------------------------------------------------------
// Sending, the reply queue and completion

D3AlbumOp* d3_album_send(D3AlbumData* a, D3AlbumOp::Kind kind, Message* msg, const Callback& cb) {
    MessagePtr own(msg);
    auto* sap = static_cast<ApplMessageSAP*>(a->d3platform()->get_raw_sap());
    if (!sap) throw hi_exc<ProcessFailX>(183);
    msg->id = static_cast<int32_t>(sap->new_id());
    auto* op = new D3AlbumOp(kind, a, sap);
    op->id = msg->id;
    op->waiter = Waiter(a, cb, 3600.0);
    op->lookups = LookupTimeout::current();
    op->album = Album(a);  // the album lives while the request does
    op->take();            // the caller's reference
    bool hook = cancellable(kind);
    uintptr_t serial = next_serial.fetch_add(1);
    if (kind == D3AlbumOp::DERIVE) a->mark_excludemaybe();
    op->serial = serial;
    add_record(serial, op);
    if (hook) op->waiter.when_canceled(Callback(&d3_album_cancel_get_cb, reinterpret_cast<void*>(serial)), 0);
    bool sent = false;
    try {
        sent = sap->send(msg, Callback(&d3_album_reply_cb, op), MessageSAP::NO_BLOCK_LIMIT);
    } catch (ExceptionType* e) {
        delete e;
    }
    if (!sent) {
        // Nothing will answer: the request ends here, its references with it.
        if (hook) op->waiter.when_canceled(Callback(&d3_album_cancel_get_cb, reinterpret_cast<void*>(serial)), 1);
        if (D3AlbumOp* r = take_record(serial)) r->release();
        op->finished = true;
        op->release();  // the caller's
        op->release();  // the SAP's (freeing the record and its album handle)
        throw hi_exc<ProcessFailX>(183);
    }
    own.release();
    return op;
}

void d3_album_reply_cb(void* data, void* handle) {
    auto* op = static_cast<D3AlbumOp*>(data);
    Message* m = nullptr;
    if (d3_sap_gone(op->sap) || !op->sap->receive_response(handle, m) || !m) return;
    auto* r = dynamic_cast<ResMess*>(m);
    bool last = !(r && r->linked);
    auto* a = static_cast<D3AlbumData*>(op->album.body());
    a->queue_reply(op, m);
    if (last) op->sap_done();
}

namespace {

// The album's last error, and its previous error when none is recorded since the start.
void note_error(D3AlbumData* a, const ExceptionType* error) {
    std::string t = std::string(error->name()) + ": " + error->reason();
    if (!t.empty() && t.back() == '\n') t.pop_back();
    const DataUnit previous("VX_ALBUM_PREVIOUS_ERROR");
    VXMutexLock l(a->count_mutex);
    a->last_error = hi_du(t);
    if (a->get_userdata(previous).size() == 0) a->set_userdata(previous, hi_du(t));
}

void interpret_cb(void* data, void* msg) {
    auto* op = static_cast<D3AlbumOp*>(data);
    auto* m = static_cast<Message*>(msg);
    auto* a = static_cast<D3AlbumData*>(op->album.body());
    bool completed = op->is_finished() || op->waiter.body()->is_done();
    bool more = false;
    const ExceptionType* error = nullptr;
    {
        LookupTimeout lookups(op->lookups);
        LookupExpiry since;
        try {
            more = d3_album_interpret(op, m, completed);  // may take m over
            // A look-up that ran out of the call's time left this reply's values
            // undecoded, whatever the decoding made of it: the request failed with it.
            since.raise_if_expired();
        } catch (ExceptionType* e) {
            error = since.outcome(e);
            more = false;
        }
    }
    if (error) note_error(a, error);
    // The queue goes on before the waiter completes and the application's callbacks run.
    {
        std::lock_guard<std::mutex> l(a->busy_lock);
        a->busy = false;
    }
    a->wakeup_something();
    if (more) {
        if (!op->waiter.body()->is_done()) {
            double t = op->waiter.body()->get_last_timeout();
            op->waiter.waitmore(t > 0 ? t : kDefaultTimeout);
        }
        Message::delete_message(m);
    } else {
        d3_album_complete(op, error, m);  // frees m
    }
    op->release();
}

}  // namespace

void D3AlbumData::queue_reply(D3AlbumOp* op, Message* m) {
    op->take();
    reply_queue.sleep(Callback(&interpret_cb, op), m);
    wakeup_something();
}

void D3AlbumData::wakeup_something() {
    std::lock_guard<std::mutex> l(busy_lock);
    if (busy || reply_queue.size() == 0) return;
    busy = true;
    reply_queue.wakeup_first();
}

void d3_album_complete(D3AlbumOp* op, const ExceptionType* error, Message* final_reply) {
    MessagePtr own(final_reply);
    if (!op->finish_once()) {
        delete error;
        return;
    }
    auto* a = static_cast<D3AlbumData*>(op->album.body());
    if (cancellable(op->kind))
        op->waiter.when_canceled(Callback(&d3_album_cancel_get_cb, reinterpret_cast<void*>(op->serial)), 1);
    if (D3AlbumOp* r = take_record(op)) r->release();
    if (op->kind == D3AlbumOp::DERIVE) {
        {
            VXMutexLock l(a->count_mutex);
            a->state = AlbumData::UP;
        }
        a->check_excludemaybe();
    }
    if (error) op->waiter.clobber(error);
    if (op->kind != D3AlbumOp::DERIVE && final_reply && !op->waiter.body()->is_done())
        op->waiter.body()->get_current_event().set_message(final_reply->dup());
    op->waiter.complete();
}

void d3_album_cancel_get_cb(void* data, void*) {
    auto serial = reinterpret_cast<uintptr_t>(data);
    D3AlbumOp* op = take_record(serial);
    if (!op) return;
    if (!d3_sap_gone(op->sap)) {
        auto* c = new CancelGetReq;
        c->id = static_cast<int32_t>(op->sap->new_id());
        c->get_id = static_cast<int32_t>(op->id);
        bool sent = false;
        try {
            sent = op->sap->send(c, MessageSAP::NO_BLOCK_LIMIT);
        } catch (ExceptionType* e) {
            delete e;
        }
        if (!sent) {
            Message::delete_message(c);
            hi_error.print("The cancellation of a scoped get was not sent: the association did not take it\n");
        }
        // No reply of the M-GET is delivered any more.
        op->sap->cancel_callback(op->id);
    }
    op->sap_done();  // a deleted SAP runs no callback either
    if (hi_debug.is_on())
        hi_debug.print(op->kind == D3AlbumOp::DERIVE ? "CANCELING %d\n" : "CANCELING M_GET %d\n",
                       static_cast<int>(op->id));
    if (op->finish_once() && op->kind == D3AlbumOp::DERIVE) {
        auto* a = static_cast<D3AlbumData*>(op->album.body());
        {
            VXMutexLock l(a->count_mutex);
            a->state = AlbumData::UP;
        }
        a->check_excludemaybe();
    }
    op->waiter.complete();
    op->release();  // the record's
}

void d3_album_sap_lost(MessageSAP* sap) {
    std::vector<D3AlbumOp*> lost;
    {
        std::lock_guard<std::mutex> l(derivations_lock());
        for (auto it = derivations().begin(); it != derivations().end();)
            if (it->second->sap == sap && !it->second->sap_given_back()) {
                lost.push_back(it->second);
                it = derivations().erase(it);
            } else {
                ++it;
            }
    }
    for (D3AlbumOp* op : lost) {
        // No reply can come any more: the SAP's entry and its reference go now.
        if (!d3_sap_gone(sap)) sap->cancel_callback(op->id);
        op->sap_done();
        auto* error = new ProcessFailX("MIS Disconnected");
        if (!op->is_finished()) note_error(static_cast<D3AlbumData*>(op->album.body()), error);
        d3_album_complete(op, error, nullptr);
        op->release();  // the record's
    }
}
