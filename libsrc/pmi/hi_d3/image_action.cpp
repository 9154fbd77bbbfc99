// Actions on an image's object (M-ACTION with linked replies), the event reports an image
// sends, the events it receives (change tracking) and the properties the body handles.
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Debug.h"
#include "pmi/HiIdentity.h"
#include "pmi/Scheduler.h"
#include "pmi/TimeValue.h"
#include "pmi/hi_d3.h"

namespace {

// Carries out actions and event reports for an image and takes in what the agent sends. start and
// start_raw put an action into a D3ImageOp, which really reads back from current to build the
// request; process_action_response then hands each reply to the waiter's callback, gathers it in
// the waiter's event, or both. Outgoing reports need no operation: they are built and sent at
// once. Incoming events pass through process_event, which lets the application's callbacks run
// before the image's own default change and tells the albums last. Attribute records are changed
// under op_lock, tracking counts under event_vars_lock.
const char kFile[] = "libsrc/pmi/hi_d3/image_action.cpp";

std::string text_of(const DataUnit& d) {
    return hi_str(d);
}

// The dotted text of an identifier, however long.
std::string dotted(const Oid& oid) {
    // The buffer grows fourfold from 1024 octets up to 16777216 (2 to the 24th), eight tries in
    // all. An identifier that is refused at each size gives an empty string.
    for (size_t room = 1024; room <= (size_t(1) << 24); room *= 4) {
        std::string buf(room, '\0');
        if (!oid.format(buf.data(), buf.size())) continue;
        // The buffer was filled with zeros, so strlen finds the end of the text. Without the cut
        // the trailing zeros would stay part of the string and end up inside the braces that
        // event_request builds.
        buf.resize(strlen(buf.c_str()));
        return buf;
    }
    return std::string();
}

// Gives back the reference that process_action_response took with hi_take. A true result of
// hi_drop means that it was the last one, so the event is deleted here.
void drop_event(void* event, void*) {
    auto* ev = static_cast<CurrentEventData*>(event);
    if (ev->hi_drop()) delete ev;
}

}  // namespace

// ---------------------------------------------------------------------------
// Actions

Syntax D3ImageData::get_param_stuff(const DataUnit& action, const char* component, Asn1Value& action_value) {
    // Works in two steps: the name gives the action's identifier, and the identifier, as a value
    // of actionType, selects the type registered for the component. The identifier stays in
    // action_value even when no type is found, which lets really send an action that takes no
    // argument.
    Oid oid;
    if (!OidNameRegistry::find_oid_by_name(action, oid) || oid.size() == 0)
        throw hi_exc<NoSuchX>(175, text_of(action).c_str());
    action_value = Asn1Value();
    action_value.encode_oid(TAG_OID, oid);
    Asn1Type type = Asn1Type::lookup_type(DataUnit(component), DataUnit("actionType"), action_value);
    if (!type) {
        // An action may have no argument or no reply information, so for these two components a
        // missing type is an answer, the empty Syntax, and not an error.
        if (!strcmp(component, "actionInfoArg") || !strcmp(component, "actionReplyInfo")) return Syntax();
        throw hi_exc<ProcessFailX>(176, text_of(action).c_str());
    }
    return Syntax(new D3SyntaxData(platform, type, DataUnit()));
}

// The identifier that get_param_stuff delivers as well is not wanted here. An empty result means
// that the action has no argument type, while an unknown action name throws NoSuchX.
Syntax D3ImageData::get_param_syntax(const DataUnit& action) {
    Asn1Value scratch;
    return get_param_stuff(action, "actionInfoArg", scratch);
}

Syntax D3ImageData::get_result_syntax(const DataUnit& action) {
    Asn1Value scratch;
    return get_param_stuff(action, "actionReplyInfo", scratch);
}

// Blocking text form: the same limit t serves the lookups and the wait. The result is duNONE both
// when start gives no waiter and when the reply has no text.
DataUnit D3ImageData::call(const DataUnit& action, const DataUnit& arg, double timeout) {
    double t = platform.body()->eval_timeout(timeout);
    LookupTimeout lookups(t);
    Waiter w = start(action, arg, do_nothing_cb);
    if (!w.body()) return duNONE;
    DataUnit text = lookups.checked(w.wait(t).get_info());
    return text.size() ? text : duNONE;
}

// Blocking value form. A missing waiter gives an empty Morf, and the reply's value is passed on
// without the duNONE substitution that call makes.
Morf D3ImageData::call_raw(const DataUnit& action, Morf arg, double timeout) {
    double t = platform.body()->eval_timeout(timeout);
    LookupTimeout lookups(t);
    Waiter w = start_raw(action, arg, do_nothing_cb);
    if (!w.body()) return Morf();
    return lookups.checked(w.wait(t).get_info_raw());
}

// Whether cb has a handler decides how the request goes out: really reads it as with_callback and
// sends confirmed or unconfirmed. Both texts are copied, so the operation does not depend on the
// caller's buffers.
Waiter D3ImageData::start(const DataUnit& action, const DataUnit& arg, const Callback& cb) {
    auto* op = new D3ImageOp(this, IMAGE_ACTION, cb.handler != nullptr);
    op->primary = action.copy();
    op->argument_text = arg.copy();
    return start_op(op, cb);
}

Waiter D3ImageData::start_raw(const DataUnit& action, Morf arg, const Callback& cb) {
    auto* op = new D3ImageOp(this, IMAGE_ACTION_RAW, cb.handler != nullptr);
    op->primary = action.copy();
    // The value is kept as given; whether the action takes an argument at all is found out in
    // really.
    op->argument = arg;
    return start_op(op, cb);
}

namespace {
// The value's octets with the outer tags of its syntax's type put back.
Asn1Value with_tags(const Morf& m) {
    D3MorfData* md = d3_morf(m);
    D3SyntaxData* sd = md ? d3_syntax(m.get_syntax(), "really") : nullptr;
    // An empty result covers a value without a D3 body, one without a syntax and one without
    // octets. The callers test for it before they put the value into a request.
    if (!md || !sd || md->octets.size() == 0) return Asn1Value();
    return sd->type.add_tags(Asn1Value(md->octets), false);
}
}  // namespace

// The request of both action forms: the text form parses its argument in the action's
// argument type, the value form sends the value it was given.
char D3ImageData::really() {
    // own holds the request until it is handed to a send call, so a throw on the way frees it. The
    // result is 1 when a confirmed request leaves a reply to wait for, and 0 when the operation
    // ends with the sending.
    auto* op = static_cast<D3ImageOp*>(current.get_data());
    auto* m = new ActionReq;
    MessagePtr own(m);
    m->oc = class_value();
    m->oi = get_oi();
    Asn1Value av;
    Syntax syn = get_param_stuff(op->primary, "actionInfoArg", av);
    if (op->operation == IMAGE_ACTION_RAW) {
        // In the value form the argument is optional: it is attached when the action has an
        // argument type and the value has contents.
        if (syn && op->argument && op->argument.has_value()) {
            Asn1Value arg = with_tags(op->argument);
            if (arg) m->action_info = arg;
        }
    } else if (!(op->argument_text == duNONE && !syn)) {
        // Reached with a text for an action that has no argument type. Only duNONE goes with such
        // an action, and then no information is attached; for an action that has a type, duNONE is
        // parsed like any other text.
        if (!syn) throw new InvalidX("Unknown name: %s", text_of(op->primary).c_str());
        Morf value;
        try {
            Morf holder(syn);
            value = holder.set(op->argument_text, 0);
        } catch (ExceptionType* e) {
            // Exceptions are thrown as pointers, so the handler must delete what it swallows. The
            // parser's own reason is dropped, and a text that cannot be parsed ends in the Bad
            // parameter error below.
            delete e;
            value = Morf();
        }
        Asn1Value arg = value ? with_tags(value) : Asn1Value();
        if (!arg) throw new InvalidX("Bad parameter: %s", text_of(op->argument_text).c_str());
        m->action_info = arg;
    }
    // The registry lookup needed the identifier under its universal tag. CMIP carries the global
    // form of an action type under [2], so the tag is exchanged here and the contents stay as they
    // are.
    if (!av.retag(TAG_CONT(2)))
        throw op->operation == IMAGE_ACTION_RAW ? new ProcessFailX("Can't retag oidav") : hi_exc<ProcessFailX>(171);
    m->action_type = av;
    m->id = sap()->new_id();
    if (op->with_callback) {
        send_confirmed(own.release(), &D3ImageData::start_cb, kFile, __LINE__);
        return 1;
    }
    send_unconfirmed(own.release(), kFile, __LINE__);
    return 0;
}

char D3ImageData::really_raw() {
    // Both forms share one request builder, which tells them apart by op->operation where it
    // handles the argument.
    return really();
}

void D3ImageData::start_cb(void* user, void* arg) {
    // Replies to the value form arrive here too, because really passes this callback for both
    // forms.
    finish(user, arg, IMAGE_ACTION, 1, 0);
}

// Takes in one reply. The result is 1 for a linked reply, which others may follow, and 0 for one
// that is not linked; failures leave as exceptions. A reply without an action type, or with one
// that has no registered reply type, returns early and changes neither the waiter's event nor the
// image's state.
char D3ImageData::process_action_response(void* handle, Waiter& w) {
    MessagePtr r(take_reply(handle));
    switch (r->type()) {
        case MessType::ActionRes: {
            auto* res = static_cast<ActionRes*>(r.get());
            char linked = res->linked ? 1 : 0;
            if (!res->action_type) return linked;
            // The lookup wants the universal identifier tag. A copy is retagged, so the message
            // keeps the tag it came with and can still be duplicated for the event below.
            Asn1Value key = res->action_type.copy();
            if (key.constructed() || !key.retag(TAG_OID)) return linked;
            Asn1Type rt = Asn1Type::lookup_type(DataUnit("actionReplyInfo"), DataUnit("actionType"), key);
            if (!rt) return linked;
            Syntax rs(new D3SyntaxData(platform, rt, DataUnit()));
            DataUnit reply_octets = res->action_reply ? static_cast<DataUnit>(res->action_reply) : DataUnit();
            // In BER a value of two octets is a tag and a length of zero. The callback is
            // therefore called only for a reply that has contents and only if the waiter has a
            // handler.
            if (reply_octets.size() > 2 && w.body() && w.body()->get_response().handler) {
                // The event gets its own duplicate of the message, since r frees the original when
                // this method returns.
                auto* ev = new D3CurrentEventData(platform, r->dup());
                CurrentEvent hold(ev);
                ev->set_image(Image(this));
                // A reply may leave out instance and class; the image's own name and class then
                // stand in.
                ev->set_objname(res->oi ? oi2fdn(res->oi) : get_objname());
                ev->set_objclass(res->oc ? oc2name(res->oc) : objclass);
                ev->set_info_raw(Morf(new D3MorfData(rs, res->action_reply)));
                Oid oid;
                DataUnit label;
                if (key.decode_oid(oid) && OidNameRegistry::find_name_by_oid(oid, label)) ev->set_eventtype(label);
                // The event lives until its callback has run: a reference dropped by a
                // callback posted behind it.
                ev->hi_take();
                w.send_resp(ev);
                post_callback(Callback(&drop_event, ev), nullptr);
            }
            CurrentEvent cev = w.body() ? w.body()->get_current_event() : CurrentEvent();
            if (cev.body() && reply_octets.size()) {
                Morf info = cev.get_info_raw();
                bool empty = !info || !info.has_value();
                // The first reply with octets becomes the information of the waiter's event as it
                // stands. Later linked replies are joined to it.
                if (empty) {
                    cev.set_info_raw(Morf(new D3MorfData(rs, res->action_reply)));
                } else if (linked) {
                    // Linked parts are joined component by component under the tag of what was
                    // gathered so far: two gathered components and a part with three give one
                    // value with five. If either side is not constructed or cannot be taken apart,
                    // the gathered value stays unchanged.
                    Asn1Value acc = info.get_value(), part = res->action_reply, joined;
                    Asn1ValueArray old_comps, new_comps;
                    if (acc.constructed() && part.constructed() && joined.start_construct(acc.tag(), 0) &&
                        acc.get_components(old_comps) && part.get_components(new_comps)) {
                        for (Asn1Value& c : old_comps) joined.add_component(c);
                        for (Asn1Value& c : new_comps) joined.add_component(c);
                        info.set_value(joined);
                    }
                }
            }
            state = UP;
            return linked;
        }
        case MessType::NoSuchOI:
            // The agent did answer, so the image counts as UP although its object does not exist.
            existence = NO;
            state = UP;
            throw hi_exc<NoSuchX>(157);
        case MessType::AccessDenied: throw hi_exc<ProcessFailX>(173);
        case MessType::AssocReleased: throw hi_exc<ProcessFailX>(174);
        case MessType::ProcessFailure:
            throw hi_exc_text<ProcessFailX>(text_of(handle_processing_failure(r.get())));
        default: throw hi_exc<ProcessFailX>(149, hi_msg_type_text(static_cast<int>(r->type())));
    }
}

// ---------------------------------------------------------------------------
// Event reports

namespace {
// Steps shared by both forms: the request with class, instance, mode, id and type.
EventReq* event_request(D3ImageData* img, const DataUnit& event_type) {
    // Class and instance are checked before the request is allocated. From then on own frees it if
    // a step throws, and on success the caller becomes its owner.
    if (img->objclass.size() == 0) throw hi_exc<InvalidX>(134);
    Asn1Value oi = img->get_oi();
    if (!oi) throw hi_exc<InvalidX>(135);
    auto* m = new EventReq;
    MessagePtr own(m);
    Platform p = img->platform;
    // For the generic name actualClass the class is taken from get_oc; other class names are
    // encoded directly.
    if (p.get_shortname(img->objclass) == DataUnit("actualClass"))
        m->oc = img->get_oc();
    else
        m->oc = d3_class_value(img->objclass);
    // In CMIP [4] marks a local name, which leaves out the system. It is rebuilt as a full name
    // under [2] with the system's part in front, so a local name of two parts becomes one of
    // three. If no system part is known, only the outer tag changes.
    if (oi.tag() == TAG_CONT(4)) {
        Asn1Value full;
        full.start_construct(TAG_CONT(2), 0);
        Asn1Value sys = hi_local_system_rdn();
        if (sys) full.add_component(sys);
        Asn1ValueArray rdns;
        if (oi.get_components(rdns))
            for (const Asn1Value& r : rdns) full.add_component(Asn1Value(static_cast<DataUnit>(r)));
        oi = full;
    }
    m->oi = oi;
    m->mode = UNCONFIRMED;
    auto* sap = static_cast<ApplMessageSAP*>(p.body()->get_raw_sap());
    if (!sap) throw hi_exc<InvalidX>(142);
    m->id = sap->new_id();
    Oid oid;
    if (!OidNameRegistry::find_oid_by_name(event_type, oid) || oid.size() == 0)
        throw hi_exc<InvalidX>(136, text_of(event_type).c_str());
    std::string d = dotted(oid);
    // ASN.1 value notation separates the numbers of an identifier with blanks: 1.2.3 becomes
    // globalForm:{1 2 3}.
    for (char& c : d)
        if (c == '.') c = ' ';
    std::string text = "globalForm:{" + d + "}";
    m->event_type = enc("CMIP-1", "EventTypeId", text.c_str());
    if (!m->event_type) throw hi_exc<InvalidX>(137);
    return static_cast<EventReq*>(own.release());
}

// Owns req from its first line on. A missing SAP, a refused send and an exception while sending
// all end in error 142 with the request freed; own lets go of it only after a successful send.
void send_report(D3ImageData* img, EventReq* req) {
    MessagePtr own(req);
    auto* sap = static_cast<ApplMessageSAP*>(img->platform.body()->get_raw_sap());
    bool ok = false;
    try {
        ok = sap && sap->send(own.get(), MessageSAP::NO_BLOCK_LIMIT);
    } catch (ExceptionType* e) {
        delete e;
    }
    if (!ok) throw hi_exc<InvalidX>(142);
    own.release();
}

Asn1Value current_time() {
    Asn1Value t;
    // The event time is field [5] of a CMIP event report, so the value gets that tag at once and
    // can be put into the request as it is.
    if (!getGeneralizedTime(t, TAG_CONT(5))) throw hi_exc<InvalidX>(141);
    return t;
}
}  // namespace

// Text form: info is parsed in the syntax registered for the event type, and a text that does not
// parse gives the same error 139 as one that yields no octets. Because event_request comes first,
// a missing class or instance or an unknown event name is reported before any fault in info. A
// null time means now.
char D3ImageData::send_event(DataUnit type, DataUnit info, struct tm* when) {
    MessagePtr own(event_request(this, type));
    auto* m = static_cast<EventReq*>(own.get());
    Syntax syn = WhenList::syntax(type, platform);
    if (!syn) throw hi_exc<InvalidX>(138);
    Morf value;
    try {
        Morf holder(syn);
        value = holder.set(info, 0);
    } catch (ExceptionType* e) {
        delete e;
        value = Morf();
    }
    D3MorfData* md = d3_morf(value);
    if (!md || md->octets.size() == 0) throw hi_exc<InvalidX>(139);
    m->event_info = with_tags(value);
    if (!m->event_info) throw hi_exc<InvalidX>(139);
    if (when) {
        if (!tmToAsn1Time(m->event_time, when)) throw hi_exc<InvalidX>(140);
    } else {
        m->event_time = current_time();
    }
    send_report(this, static_cast<EventReq*>(own.release()));
    return 1;
}

// Value form: info and when go into the request as given, with no check against the event's
// syntax. An unset info leaves the field empty, and an unset time is replaced by the current one.
char D3ImageData::send_event(const DataUnit& type, Asn1Value& info, Asn1Value& when) {
    MessagePtr own(event_request(this, type));
    auto* m = static_cast<EventReq*>(own.get());
    if (info) m->event_info = info;
    m->event_time = when ? when : current_time();
    send_report(this, static_cast<EventReq*>(own.release()));
    return 1;
}

// ---------------------------------------------------------------------------
// Events received

char D3ImageData::when(const DataUnit& event, const Callback& cb) {
    return when_list.when(event, cb);
}

Syntax D3ImageData::get_when_syntax(const DataUnit& event) {
    return WhenList::syntax(event, platform);
}

// The order matters. A tracking image first attaches its default change to the event, then the
// callbacks registered with when are dispatched, and do_something applies the change only if the
// event does not count as handled by then. A callback can thus still look at the image as it was
// before the change.
void D3ImageData::process_event(const DataUnit& event_type, CurrentEvent& ev) {
    if (trackmode == TM_TRACK) {
        CallbackFunc fn = nullptr;
        if (event_type == DataUnit("ATTR_CHANGED") || event_type == DataUnit("STATE_CHANGED") ||
            event_type == DataUnit("RELATIONSHIP_CHANGED"))
            fn = &D3ImageData::do_attrchanged;
        else if (event_type == DataUnit("OBJECT_CREATED"))
            fn = &D3ImageData::do_objcreated;
        else if (event_type == DataUnit("OBJECT_DESTROYED"))
            fn = &D3ImageData::do_objdestroyed;
        if (fn) ev.something_to_do(Callback(fn, this), ev.body());
    }
    when_list.dispatch(event_type, ev);
    if (!ev.handled()) ev.do_something();
    // Then the albums that hold the image; a filtered tracking album hears of changes
    // through the platform.
    std::vector<Album> albums;
    // The handles are collected before any album is called, so a change of membership during a
    // call cannot disturb the walk along the list.
    for (AlbumImage c = first_album(); c; c = c.next_album()) albums.push_back(c);
    for (Album& a : albums) {
        auto* ab = dynamic_cast<D3AlbumData*>(a.body());
        if (!ab) continue;
        // Only ATTR_CHANGED is held back, and only while the album is tracking, filtered and UP.
        // Creations and deletions still reach such an album from here.
        if (event_type == DataUnit("ATTR_CHANGED") && tracked_filter_albums > 0 && ab->trackmode == 3 &&
            ab->has_filter() && ab->state == AlbumData::UP)
            continue;
        ab->process_event(event_type, ev);
    }
}

void D3ImageData::do_objcreated(void* image, void*) {
    // The image arrives as the user argument because process_event made the callback with this.
    static_cast<D3ImageData*>(image)->existence = YES;
}

void D3ImageData::do_objdestroyed(void* image, void*) {
    auto* img = static_cast<D3ImageData*>(image);
    img->existence = NO;
    img->state = DOWN;
}

// Copies the values reported by a change event into the attribute records. An event about the
// object shows that it exists, so existence becomes YES even if the event cannot be read any
// further.
void D3ImageData::do_attrchanged(void* image, void* event) {
    auto* img = static_cast<D3ImageData*>(image);
    CurrentEvent ev(event);
    auto* body = dynamic_cast<D3CurrentEventData*>(ev.body());
    img->existence = YES;
    if (!body) return;
    Oid type = body->get_oid();
    // The three event types differ here only in the name of the member that holds the list of
    // changes. An event of another type records no values.
    const char* member = type == oid_attributeValueChange ? "attributeValueChangeDefinition"
                         : type == oid_stateChange        ? "stateChangeDefinition"
                         : type == oid_relationshipChange ? "relationshipChangeDefinition"
                                                          : nullptr;
    if (!member) return;
    Morf info = body->get_info_raw();
    D3MorfData* md = d3_morf(info);
    Morf chlist = md ? md->extract(DataUnit(member)) : Morf();
    D3MorfData* cm = d3_morf(chlist);
    if (!cm || cm->octets.size() == 0)
        throw hi_exc_text<InvalidX>(std::string("The event's information has no ") + member);
    Asn1Value list(cm->octets);
    {
        VXMutexLock l(img->op_lock);
        // Marks left by an earlier report are cleared before this one is read. The lock is given
        // back afterwards, since the loop below takes it again for each attribute.
        for (AttrTracker* a = img->attrs.fiq(); a; a = img->attrs.niq(a)) a->changed = 0;
    }
    Asn1ValueArray elems;
    if (!list.constructed() || !list.get_components(elems)) return;
    for (Asn1Value& av : elems) {
        Asn1Value id, avnew, third;
        if (!av.constructed() || !av.first_component(id) || !id)
            throw hi_malformed_reply("a changed attribute without its identifier");
        if (!av.next_component(id, avnew) || !avnew) throw hi_malformed_reply("a changed attribute without its value");
        // An element holds the identifier, perhaps the old value under [1], and the new value.
        // With an old value present the new one is the third component, without it the second.
        if (avnew.tag() == TAG_CONT(1)) {
            if (!av.next_component(avnew, third) || !third)
                throw hi_malformed_reply("a changed attribute without its new value");
            avnew = third;
        }
        Asn1Value idv = id, newv = avnew;
        if (idv.constructed() && !idv.first_component(idv))
            throw hi_exc<ProcessFailX>(132, kFile, __LINE__);
        if (newv.constructed()) {
            Asn1Value inner;
            if (!newv.first_component(inner) || !inner)
                throw hi_malformed_reply("a changed attribute whose new value is empty");
            newv = inner;
        }
        // assert_real_val is given a plain sequence of identifier and value, so one is built from
        // the two parts now that their outer wrapping is off.
        Asn1Value ava;
        ava.start_construct(TAG_SEQ, 0);
        ava.add_component(idv);
        ava.add_component(newv);
        Oid oid;
        if (idv.constructed() || !idv.decode_oid(oid)) throw hi_exc<ProcessFailX>(132, kFile, __LINE__);
        DataUnit name;
        // Has to exist before the lookup starts, so that hi_no_name can judge from it whether the
        // lookup ran out of time.
        const LookupExpiry since;
        if (!OidNameRegistry::find_name_by_oid(oid, name) || name.size() == 0) throw hi_no_name(since, oid, "Attribute");
        // Recorded as a reported value; the modification stays as it was.
        AttrTracker* rec = img->find_attr(name, 1);
        int op;
        {
            VXMutexLock l(img->op_lock);
            // Saved here and put back after assert_real_val, so that a value reported by the agent
            // does not cancel a modification the application has yet to store. The lock is not
            // held across that call.
            op = rec->operation;
        }
        img->assert_real_val(ava, 0);
        VXMutexLock l(img->op_lock);
        rec->operation = op;
        if (hi_debug.is_on()) {
            std::string v = text_of(rec->value.get(FV_WHOLE_CHOICE));
            hi_debug.print("ATTR %s = %s\n", text_of(name).c_str(), v.c_str());
        }
    }
}

// ---------------------------------------------------------------------------
// Properties

char D3ImageData::set_prop(const DataUnit& name, const DataUnit& value) {
    if (name == duTRACKMODE) {
        // The value is checked (and stored) first: a refused value changes no count.
        int before = trackmode;
        char r = ImageData::set_prop(name, value);
        int after = trackmode;
        // Entering TM_TRACK gives 1, leaving it gives -1 and anything else 0, so setting TM_TRACK
        // twice in a row counts once. The three counts move together under the lock.
        int delta = (before != TM_TRACK && after == TM_TRACK) ? 1 : (before == TM_TRACK && after != TM_TRACK) ? -1 : 0;
        if (delta) {
            VXMutexLock l(event_vars_lock);
            for (int i = 1; i <= 3; ++i) when_list_vars[i] += delta;
        }
        return r;
    }
    if (name == DataUnit("ACTUAL_CLASS")) {
        // An empty value removes the setting. A class that cannot be encoded throws below, before
        // the old setting is replaced.
        if (value.size() == 0) {
            actual_class = Asn1Value();
            return 1;
        }
        Asn1Value v = d3_class_value(value);
        if (!v) throw hi_exc<InvalidX>(144);
        actual_class = v;
        return 1;
    }
    if (name == duOBJCLASS) {
        // The base class goes first: if it throws, class_learned keeps its value.
        char r = ImageData::set_prop(name, value);
        class_learned = 0;  // the application's now
        return r;
    }
    return ImageData::set_prop(name, value);
}

// ---------------------------------------------------------------------------
// The information and the image of an event's object

Morf D3CurrentEventData::get_info_raw() {
    // Builds the information on first use and stores it, so later calls return the stored value.
    // Events made by process_action_response come with it already set. For the others the event's
    // label selects the syntax; a message without information gives an empty Morf, and a label
    // without a syntax throws.
    Morf stored = CurrentEventData::get_info_raw();
    if (stored) return stored;
    Asn1Value value;
    if (auto* e = dynamic_cast<EventReq*>(msg())) value = e->event_info;
    if (auto* r = dynamic_cast<ActionRes*>(msg())) {
        DataUnit octets = r->action_reply ? static_cast<DataUnit>(r->action_reply) : DataUnit();
        if (octets.size() == 0) return Morf();
        value = r->action_reply;
    }
    if (!value) return Morf();
    DataUnit name = get_label();
    Syntax syn = WhenList::syntax(name, platform);
    if (!syn) throw hi_exc<InvalidX>(191, text_of(name).c_str());
    Morf info(new D3MorfData(syn, value));
    set_info_raw(info);
    return info;
}

// Looks for a stored image, then for one the platform already holds for the object instance, and
// makes a new one only if create is set. The base is asked with 0 so that it does not create one
// itself before the search. Whatever is found is stored for the next call.
Image D3CurrentEventData::get_image(char create) {
    Image stored = CurrentEventData::get_image(0);
    if (stored.body()) return stored;
    Asn1Value oi = get_oi();
    if (!oi || !platform) return Image();
    Image found = platform.body()->find_image_by_oi(static_cast<DataUnit>(oi));
    if (!found.body() && create) found = Image(oi, get_oc(), platform);
    if (found.body()) set_image(found);
    return found;
}
