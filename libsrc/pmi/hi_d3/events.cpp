// Event callback lists, the current-event body, the reception and dispatch of event
// reports and the event subscription.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "album_internal.h"
#include "pmi/AiClient.h"
#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Debug.h"
#include "pmi/LogThrottle.h"
#include "pmi/Scheduler.h"
#include "pmi/hi_d3.h"

namespace {

// Keeps the application's callbacks by event name and runs them for arriving event reports. A
// report received on the SAP joins a backlog that one thread at a time works off; it is checked
// against its types, offered to the callback list and the emitting object's image under several
// names, and then to tracking albums. when_list_vars counts registrations over all lists, so the
// dispatch passes over names nobody listens to. A SAP has to be attached before the subscription
// is sent. When the connection goes, pending album requests end first, then the listeners run,
// then the DISCONNECTED callback.
const char* const kCounted[] = {"RAW_EVENT",      "ATTR_CHANGED",     "STATE_CHANGED",
                                "RELATIONSHIP_CHANGED", "OBJECT_CREATED", "OBJECT_DESTROYED",
                                "IMAGE_INCLUDED", "IMAGE_EXCLUDED",   "DISCONNECTED",
                                "PMI_ERROR",      "WAIT",             "MISC_EVENT"};

// The property is read at each registration and each dispatch, so a change also affects lists that
// are already filled. An unset property or exactly "NO" means one callback for a name; other text
// means several.
bool several_callbacks() {
    Platform p = Platform::default_platform();
    std::string v = p ? hi_str(p.get_prop(DataUnit("MULTIPLECALLBACKS"))) : std::string();
    return !(v.empty() || v == "NO");
}

// A negative index is what an empty event name gives and is not counted. WhenList::when calls this
// with its own lock held, so the order of locks is the list's lock first, then event_vars_lock.
void count(int index, int delta) {
    if (index < 0) return;
    VXMutexLock l(event_vars_lock);
    when_list_vars[index] += delta;
}

std::string dotted(const Oid& oid) {
    std::string buf(512, '\0');
    if (!oid.format(buf.data(), buf.size())) return std::string();
    // Without this cut the string would keep all its 512 characters, padding included, and would
    // not equal a name registered as dotted text.
    buf.resize(strlen(buf.c_str()));
    return buf;
}

}  // namespace

// Gives 0 to 11 for the API's own events by their place in kCounted, 12 for other names (labels
// and dotted identifiers share that counter) and -1 for an empty name. The order of kCounted is
// therefore fixed: other code uses the numbers directly, such as 8 for DISCONNECTED.
int when_list_index(const DataUnit& event) {
    if (event.size() == 0) return -1;
    // The names in the table begin with a capital letter, so a name starting with a digit or a
    // quotation mark, such as 2.9.3.2.10.1, needs no comparison.
    if (event[0] < 'A') return 12;
    for (int i = 0; i < 12; ++i)
        if (event == kCounted[i]) return i;
    return 12;
}

WhenList::~WhenList() {}

size_t WhenList::size() {
    std::lock_guard<std::mutex> l(lock_);
    return elems_.size();
}

// A callback without a handler removes the registration. The result is 0 only for an empty name;
// removing a name that was never registered still gives 1 and leaves the counters alone.
char WhenList::when(const DataUnit& event, const Callback& cb) {
    int index = when_list_index(event);
    if (index < 0) return 0;
    std::string name = hi_str(event);
    bool several = several_callbacks();
    bool remove = cb.handler == nullptr;
    std::lock_guard<std::mutex> l(lock_);
    if (!several) {
        for (auto it = elems_.begin(); it != elems_.end(); ++it) {
            if (it->first != name) continue;
            if (remove) {
                elems_.erase(it);
                count(index, -1);
            } else {
                // Replacing keeps the entry's place and the counter: registering a and then b
                // under RAW_EVENT leaves one entry, b, and a count of 1.
                it->second = cb;
            }
            return 1;
        }
        if (!remove) {
            elems_.emplace_back(name, cb);
            count(index, 1);
        }
        return 1;
    }
    // With several callbacks allowed, a removal takes out every entry of the name, because the
    // call can't say which one is meant. The counter falls once for each: two registrations and
    // one removal bring it from 2 back to 0.
    if (remove) {
        for (auto it = elems_.begin(); it != elems_.end();) {
            if (it->first == name) {
                // erase returns the entry that follows, so the iterator is advanced only in the
                // other branch; advancing here too would skip an entry.
                it = elems_.erase(it);
                count(index, -1);
            } else {
                ++it;
            }
        }
        return 1;
    }
    elems_.emplace_back(name, cb);
    count(index, 1);
    return 1;
}

void WhenList::dispatch(const DataUnit& event, CurrentEvent& ev) {
    bool several = several_callbacks();
    std::string name = hi_str(event);
    std::vector<Callback> run;
    {
        std::lock_guard<std::mutex> l(lock_);
        for (auto& e : elems_) {
            if (e.first != name) continue;
            run.push_back(e.second);
            // Entries collected while several were allowed may still be in the list; under the
            // single setting only the oldest of them runs.
            if (!several) break;
        }
    }
    // Callbacks run without the list's lock: they may register and remove callbacks.
    for (const Callback& cb : run) {
        // Set again before each callback, because the same event is dispatched under one name
        // after another and an earlier callback may have dispatched it itself.
        ev.set_eventtype(event);
        cb.exec(ev.body());
    }
}

// Types other than the API's own are found through the registered type of eventInfo for the
// event's identifier. After a miss in the cache the name is either stored or invalidated, so a
// failed look-up raises its exception and leaves no syntax behind.
Syntax WhenList::syntax(const DataUnit& event, Platform& platform) {
    // The API's own events: the raw report's syntax, or none (no information value).
    int index = when_list_index(event);
    if (index == 0 || index == 11) return event_report_syntax;
    if (index >= 1 && index <= 10) return Syntax();
    Syntax cached = syntax_cache.fetch(event, 1);
    if (cached) return cached;
    std::string n = hi_str(event);
    hi_debug.print("Looking up type for event \"%s\"\n", n.c_str());
    Syntax made;
    try {
        Oid oid;
        // A leading digit marks a dotted identifier; other names go through the name registry, and
        // one it does not know leaves the identifier empty, which raises NoSuchX below.
        if (!n.empty() && n[0] >= '0' && n[0] <= '9')
            oid = Oid(n.c_str());
        else
            OidNameRegistry::find_oid_by_name(event, oid);
        if (oid.size() == 0) throw hi_exc<NoSuchX>(103, n.c_str());
        Asn1Value id;
        id.encode_oid(TAG_OID, oid);
        Asn1Type t = Asn1Type::lookup_type(DataUnit("eventInfo"), DataUnit("eventType"), id);
        if (!t) throw hi_exc<ProcessFailX>(104, n.c_str());
        made = Syntax(new D3SyntaxData(platform, t, DataUnit()));
    } catch (...) {
        syntax_cache.invalidate(event);
        throw;
    }
    syntax_cache.store(event, made);
    // The syntax is also stored under the name's other form, so that a later request by either
    // form finds it. If the short name is the name given, the full name is tried instead.
    DataUnit other = platform.get_shortname(event);
    if (other == event) {
        try {
            other = platform.get_fullname(event);
        } catch (ExceptionType* e) {
            // The syntax is already found and stored, so a missing full name only costs the second
            // cache entry.
            delete e;
        }
    }
    if (!(other == event) && other.size()) syntax_cache.store(other, made);
    return made;
}

// ---------------------------------------------------------------------------
// Current event body

D3CurrentEventData::D3CurrentEventData(Platform& p, void* message)
    : CurrentEventData(message, nullptr), platform(p) {}

// Both event reports and results can stand behind a current event. With another message, or none
// as for DISCONNECTED, the value is empty.
Asn1Value D3CurrentEventData::get_oi() {
    if (auto* e = dynamic_cast<EventReq*>(msg())) return e->oi;
    if (auto* r = dynamic_cast<ResMess*>(msg())) return r->oi;
    return Asn1Value();
}

Asn1Value D3CurrentEventData::get_oc() {
    if (auto* e = dynamic_cast<EventReq*>(msg())) return e->oc;
    if (auto* r = dynamic_cast<ResMess*>(msg())) return r->oc;
    return Asn1Value();
}

// The name is worked out on first use and kept. An event without a message takes it from its
// image; an empty result counts as not yet known and is tried again at the next call.
DataUnit D3CurrentEventData::get_objname() {
    if (objname_.size()) return objname_;
    if (!msg() && image_ && *image_) return objname_ = image_->get_objname();
    Asn1Value oi = get_oi();
    auto* d = dynamic_cast<D3PlatformData*>(platform.body());
    if (oi && d) objname_ = d->oi2name(oi);
    return objname_;
}

DataUnit D3CurrentEventData::get_objclass() {
    if (objclass_.size()) return objclass_;
    if (!msg() && image_ && *image_) return objclass_ = image_->get_objclass();
    Asn1Value oc = get_oc();
    if (oc) objclass_ = oc2name(oc);
    return objclass_;
}

DataUnit D3CurrentEventData::get_time() {
    if (time_.size()) return time_;
    Asn1Value t;
    if (auto* e = dynamic_cast<EventReq*>(msg())) t = e->event_time;
    if (auto* r = dynamic_cast<ResMess*>(msg())) t = r->curr_time;
    DataUnit d;
    if (t && t.decode_octets(d)) time_ = d;
    return time_;
}

// The identifier stays empty for a message that is no event report; get_label then raises NoSuchX.
Oid D3CurrentEventData::get_oid() {
    Oid oid;
    if (auto* e = dynamic_cast<EventReq*>(msg())) e->event_type.decode_oid(oid);
    return oid;
}

// have_label_ is set only after a successful look-up, so an unknown type raises NoSuchX on each
// call and not just on the first.
DataUnit D3CurrentEventData::get_label() {
    if (have_label_) return label_;
    Oid oid = get_oid();
    DataUnit name;
    if (oid.size() == 0 || !OidNameRegistry::find_name_by_oid(oid, name) || name.size() == 0)
        throw hi_exc<NoSuchX>(103, dotted(oid).c_str());
    label_ = name;
    have_label_ = true;
    return label_;
}

// ---------------------------------------------------------------------------
// Reception and dispatch

void D3PlatformData::attach_sap(ApplMessageSAP* sap) {
    // The SAP gets its callbacks and is entered as live before raw_sap_ shows it, so an exchange
    // started on it finds it live. A null SAP only detaches the present one.
    if (sap) {
        sap->request_cb = Callback(&D3PlatformData::receive_request, this);
        sap->detach_cb = Callback(&D3PlatformData::disconnected, this);
        d3_sap_live(sap, true);
    }
    ApplMessageSAP* old = raw_sap_.exchange(sap);
    // Attaching the same SAP again must not strike it off the live list, hence the comparison. The
    // old SAP is not deleted here.
    if (old && old != sap) d3_sap_live(old, false);
}

void D3PlatformData::give(const DataUnit& name, CurrentEvent& ev) {
    when_list.dispatch(name, ev);
    // Then the image of the emitting object, when the application has one.
    Image img = ev.get_image(0);
    if (!img.body()) return;
    if (auto* d = dynamic_cast<D3ImageData*>(ImageData::imdata(img))) d->process_event(name, ev);
}

// Runs from the most general name to the most specific and ends with MISC_EVENT and the deferred
// work. The counters are looked at first, so the type's label is resolved only when slot 12 has a
// registration.
void D3PlatformData::process_event(CurrentEvent& ev) {
    auto* body = static_cast<D3CurrentEventData*>(ev.body());
    Oid type = body->get_oid();
    if (when_list_vars[0]) give(DataUnit("RAW_EVENT"), ev);
    if (when_list_vars[12]) {
        // Under the type's label, then under its dotted identifier.
        const ExceptionType* unknown = nullptr;
        try {
            give(body->get_label(), ev);
        } catch (NoSuchX* e) {
            // The exception is held back so that callbacks under the dotted identifier still run
            // for a type without a label. It is raised again afterwards, which ends the work on
            // this report before the change events and MISC_EVENT.
            unknown = e;
        }
        give(hi_du(dotted(type)), ev);
        if (unknown) throw const_cast<ExceptionType*>(unknown);
    }
    // The index is both the event's place in kCounted and its counter in when_list_vars, so these
    // numbers have to follow that table. A report has one type, and the loop stops at the entry
    // that matches it.
    struct Change {
        int index;
        const Oid& type;
        const char* name;
    } changes[] = {{1, oid_attributeValueChange, "ATTR_CHANGED"},
                   {2, oid_stateChange, "STATE_CHANGED"},
                   {3, oid_relationshipChange, "RELATIONSHIP_CHANGED"},
                   {4, oid_objectCreation, "OBJECT_CREATED"},
                   {5, oid_objectDeletion, "OBJECT_DESTROYED"}};
    for (const Change& c : changes) {
        // Tracking albums with a filter follow the changes even when nobody else listens.
        bool albums = c.index <= 3 && tracked_filter_albums;
        if (!(when_list_vars[c.index] || albums) || !(type == c.type)) continue;
        if (when_list_vars[c.index]) give(DataUnit(c.name), ev);
        if (albums) give_tracking_albums(DataUnit(c.name), ev);
        if (c.index == 4 && when_list_vars[4]) {
            // Each tracking album that is up, except those that already hold the image.
            Image image = body->get_image(0);
            for (Album& a : tracking_snapshot()) {
                auto* ab = dynamic_cast<D3AlbumData*>(a.body());
                if (!ab || ab->state != AlbumData::UP) continue;
                if (image && image.num_albums() && image.is_in_album(a)) continue;
                ab->process_event(DataUnit(c.name), ev);
            }
        }
        break;
    }
    if (when_list_vars[11] && !ev.handled()) give(DataUnit("MISC_EVENT"), ev);
    // Work that callbacks left with something_to_do runs last, and only if none of them marked the
    // event as handled.
    if (!ev.handled()) ev.do_something();
}

// Callers walk over a copy, so tracking_lock is not held while an album's processing runs
// application code that may change the list.
std::vector<Album> D3PlatformData::tracking_snapshot() {
    std::lock_guard<std::mutex> l(tracking_lock);
    return tracking_albums;
}

void D3PlatformData::give_tracking_albums(const DataUnit& name, CurrentEvent& ev) {
    for (Album& a : tracking_snapshot()) {
        auto* ab = dynamic_cast<D3AlbumData*>(a.body());
        if (!ab || ab->state != AlbumData::UP || !ab->has_filter()) continue;
        try {
            // Each album works on its own CurrentEvent, and an exception from one is logged and
            // deleted here so that the remaining albums still get the event.
            CurrentEvent copy(ev);
            ab->process_event(name, copy);
        } catch (ExceptionType* e) {
            hi_error.print("AlbumData::process_event failed in D3PlatformData::process_event while "
                           "processing for-loop for Alds\n: %s: %s\n",
                           e->name(), e->reason());
            delete e;
        }
    }
}

namespace {

// Whether the report is read as its types say; one that is not is said on the error
// stream, at most five lines a second (the ones left out counted in the next).
bool checked_event(EventReq* e) {
    try {
        hi_check_event(e);
        return true;
    } catch (ExceptionType* x) {
        // Being static, the throttle is shared by all platforms and threads, so the limit of five
        // lines holds for the whole process.
        static LogThrottle throttle(std::chrono::seconds(1), {}, 5);
        unsigned long left_out = 0;
        if (throttle.admit(left_out)) {
            // The reason may be null or end in newlines; they are taken off so that the count of
            // lines left out lands on the same line.
            std::string why = x->reason() ? x->reason() : "";
            while (!why.empty() && why.back() == '\n') why.pop_back();
            if (left_out) why += " (" + std::to_string(left_out) + " more left out)";
            std::fprintf(stderr, "Dropped an event report: %s: %s\n", x->name(), why.c_str());
            std::fflush(stderr);
        }
        delete x;
        return false;
    }
}

}  // namespace

// Called by the SAP for an incoming message; self is the platform body given in attach_sap. The
// call may return at once, or stay to process reports that other threads append meanwhile.
void D3PlatformData::receive_request(void* self, void*) {
    auto* d = static_cast<D3PlatformData*>(self);
    ApplMessageSAP* sap = d->raw_sap_.load();
    if (!sap) return;
    Message* m = nullptr;
    if (!sap->receive_request(m)) return;
    if (m->type() != MessType::EventReq) {
        Message::delete_message(m);
        hi_error.print("Got non-event request\n");
        return;
    }
    Message* head;
    {
        // The test for a running loop and the append are one step: the thread whose
        // append made the backlog non-empty processes it, in arrival order.
        std::lock_guard<std::mutex> l(d->backlog_lock_);
        d->backlog_.push_back(m);
        // A size above 1 means a loop is already running. That also covers a callback that brings
        // in the next report: the inner call appends it, returns here, and the outer loop takes it
        // after the current one.
        if (d->backlog_.size() > 1) return;
        head = m;
    }
    Platform p(d);
    for (;;) {
        {
            // The inner block ends the CurrentEvent before the backlog lock is taken below, so
            // nothing its destruction does runs under that lock.
            auto* body = new D3CurrentEventData(p, head);
            CurrentEvent ev(body);
            body->get_oi();
            try {
                // A wrongly typed report is dropped, said on the error stream whatever
                // the debug categories say (a bounded number of lines a second).
                if (checked_event(static_cast<EventReq*>(head))) d->process_event(ev);
            } catch (ExceptionType* e) {
                std::string label;
                // Finding the label for the message may itself fail, for instance when the unknown
                // label was the error; the text is then written without it.
                try {
                    label = hi_str(body->get_label());
                } catch (ExceptionType* x) {
                    delete x;
                }
                if (label.empty())
                    hi_error.print("Couldn't handle event request: %s: %s\n", e->name(), e->reason());
                else
                    hi_error.print("Couldn't handle %s event request: %s: %s\n", label.c_str(), e->name(),
                                   e->reason());
                delete e;
            }
        }
        // Taking the event done off the backlog and looking at the next are one step too:
        // an append in between sees the backlog still busy and leaves its event here.
        std::lock_guard<std::mutex> l(d->backlog_lock_);
        d->backlog_.pop_front();
        if (d->backlog_.empty()) return;
        head = d->backlog_.front();
    }
}

namespace {
std::mutex lost_lock;
long lost_next = 0;
// Held through a reference to a heap object that is not destroyed at exit, so listeners can still
// be removed while static objects are being torn down.
std::vector<std::pair<long, Callback>>& lost_listeners =
    *new std::vector<std::pair<long, Callback>>;
}  // namespace

// Identifiers start at 1 and are not given out twice, which leaves 0 to say that a callback
// without a handler was refused.
long hi_d3_add_lost_listener(const Callback& cb) {
    if (!cb.handler) return 0;
    std::lock_guard<std::mutex> l(lost_lock);
    lost_listeners.emplace_back(++lost_next, cb);
    return lost_next;
}

void hi_d3_remove_lost_listener(long id) {
    std::lock_guard<std::mutex> l(lost_lock);
    for (auto it = lost_listeners.begin(); it != lost_listeners.end(); ++it)
        if (it->first == id) {
            lost_listeners.erase(it);
            return;
        }
}

// Because of the copy, a listener removed by another during the run is still called this once. An
// exception is logged and does not keep the others from running.
void hi_d3_connection_lost(PlatformData* platform) {
    // Run over a copy without the lock: a listener may add or remove listeners.
    std::vector<Callback> run;
    {
        std::lock_guard<std::mutex> l(lost_lock);
        for (auto& e : lost_listeners) run.push_back(e.second);
    }
    for (const Callback& cb : run) {
        try {
            cb.exec(platform);
        } catch (ExceptionType* e) {
            hi_error.print("Caught %s in a lost-connection listener: %s\n", e->name(), e->reason());
            delete e;
        }
    }
}

void D3PlatformData::disconnected(void* self, void* arg) {
    auto* d = static_cast<D3PlatformData*>(self);
    // Both states are cleared before anything else runs, so the listeners and callbacks below
    // already find the platform disconnected.
    d->state = 0;
    vx_mis_state = 0;
    // No reply comes any more: the albums' pending requests end in error now.
    auto* sap = static_cast<MessageSAP*>(arg ? arg : d->get_raw_sap());
    if (sap) d3_album_sap_lost(sap);
    hi_d3_connection_lost(d);
    // Slot 8 is DISCONNECTED. Without a registration no event is built, but the albums and the
    // listeners have had their turn by then.
    if (!when_list_vars[8]) {
        hi_debug.print("disconnected\n");
        return;
    }
    Platform p(d);
    CurrentEvent ev(new D3CurrentEventData(p, nullptr));
    hi_debug.print("disconnected--calling DISCONNECTED callback\n");
    d->when_list.dispatch(DataUnit("DISCONNECTED"), ev);
}

// ---------------------------------------------------------------------------
// Event subscription

namespace {
std::mutex live_lock;
std::vector<MessageSAP*>& live_saps = *new std::vector<MessageSAP*>;

}  // namespace

// Only addresses are compared and the SAP itself is not touched, so the question may be asked
// about one that has been deleted.
bool d3_sap_gone(MessageSAP* sap) {
    std::lock_guard<std::mutex> l(live_lock);
    for (MessageSAP* s : live_saps)
        if (s == sap) return false;
    return true;
}

// Entering a SAP twice keeps one entry, so a single removal is enough; removing one that is not
// listed does nothing.
void d3_sap_live(MessageSAP* sap, bool live) {
    std::lock_guard<std::mutex> l(live_lock);
    for (auto it = live_saps.begin(); it != live_saps.end(); ++it)
        if (*it == sap) {
            if (!live) live_saps.erase(it);
            return;
        }
    if (live) live_saps.push_back(sap);
}

// Sends a set request to the application's own object at the server and waits for the reply. It
// raises an exception without a SAP, on a failed encoding, on a lost reply and on a reply other
// than SetRes; otherwise the result is 1.
char D3PlatformData::request_events() {
    ApplMessageSAP* sap = raw_sap_.load();
    if (!sap) throw hi_not_connected();
    // The line is passed in because __LINE__ inside the lambda would be the same for each of the
    // failing steps.
    auto fail = [](int line) {
        return hi_not_encoded("The subscription to the server's events", "libsrc/pmi/hi_d3/events.cpp", line);
    };
    auto* m = new SetReq;
    MessagePtr own(m);
    m->oc = actualClass;
    // Stays 0 when there is no association; the number becomes the last part of the object's name.
    int tag = 0;
    get_assoc_tag(&tag);
    char text[256];
    snprintf(text, sizeof text, "localDistinguishedName:{{{ {2 9 3 5 7 11}, \"VX-MIS\"}},{{ {%s}, %d}}}",
             "1 3 6 1 4 1 32473 2 2 2 1 7 1", tag);
    m->oi = enc("CMIP-1", "ObjectInstance", text);
    Asn1Value modlist, set, comp, av;
    // The list holds one sequence of an attribute identifier and its value; the inner parts are
    // encoded first and then added from the inside outwards.
    if (!modlist.start_construct(TAG_CONT(12), 0)) throw fail(__LINE__);
    if (!set.start_construct(TAG_SEQ, 0)) throw fail(__LINE__);
    if (!comp.encode_oid(TAG_CONT(0), Oid("2.9.3.2.7.31"))) throw fail(__LINE__);
    av.encode_enum(TAG_ENUM, 1);
    if (!set.add_component(comp)) throw fail(__LINE__);
    if (!set.add_component(av)) throw fail(__LINE__);
    if (!modlist.add_component(set)) throw fail(__LINE__);
    m->mod_list = modlist;
    // release hands the request over to the exchange, while until then own deletes it if an
    // encoding step raises. d3_sap_gone lets the wait be checked against a SAP that is detached
    // meanwhile.
    MessagePtr reply = hi_d3_exchange(sap, own.release(), default_timeout, d3_sap_gone, false);
    if (!reply) throw hi_reply_lost();
    if (reply->type() != MessType::SetRes)
        throw hi_exc<InvalidX>(115, hi_msg_type_text(static_cast<int>(reply->type())));
    // The name is taken from the reply and not from the request, since the server may answer with
    // another identifier than the tag sent.
    application_objname = oi2name(static_cast<ResMess*>(reply.get())->oi);
    return 1;
}
