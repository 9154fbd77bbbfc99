// The image body: identity and registration, the operation queue, the two calling styles,
// the serialisation of the boot and action replies, timeouts and cancellation, and the
// reading of an image's attributes (M-GET).
#include <cstring>
#include <string>

#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Debug.h"
#include "pmi/Scheduler.h"
#include "pmi/hi_d3.h"

namespace {

const char kFile[] = "libsrc/pmi/hi_d3/image.cpp";

// The serialisation of the boot and action replies of all images.
struct Serial {
    VXMutex lock{PTHREAD_MUTEX_RECURSIVE};
    char in_callback = 0;
    Blockage queue;
};
Serial& serial() {
    static Serial* s = new Serial;
    return *s;
}

// True when the caller may process its reply now; otherwise the call is queued.
bool serial_enter(CallbackFunc fn, void* user, void* arg) {
    Serial& s = serial();
    VXMutexLock l(s.lock);
    if (s.in_callback) {
        s.queue.sleep(Callback(fn, user), arg);
        return false;
    }
    s.in_callback = 1;
    return true;
}

void serial_leave() {
    Serial& s = serial();
    VXMutexLock l(s.lock);
    s.in_callback = 0;
    if (s.queue.size()) s.queue.wakeup_first();
}

CallbackFunc response_fn(int operation) {
    switch (operation) {
        case IMAGE_BOOT: return &D3ImageData::start_boot_cb;
        case IMAGE_STORE: return &D3ImageData::start_store_cb;
        case IMAGE_CREATE: return &D3ImageData::start_create_cb;
        case IMAGE_CREATE_WITHIN: return &D3ImageData::start_create_within_cb;
        case IMAGE_DESTROY: return &D3ImageData::start_destroy_cb;
        case IMAGE_ACTION:
        case IMAGE_ACTION_RAW: return &D3ImageData::start_cb;
        default: return nullptr;
    }
}

std::string text_of(const DataUnit& d) {
    return hi_str(d);
}

// The attribute values an event filter reads from the image of the event's object.
Asn1Value image_value(const CurrentEvent& ev, const Oid&, const DataUnit& name) {
    Image img = ev.get_image(0);
    ImageData* b = img.body();
    if (!b || !b->exists()) return Asn1Value();
    VXMutexLock l(b->op_lock);
    AttrTracker* a = b->find_attr(name, 0);
    if (!a || a->existence != ImageData::YES) return Asn1Value();
    D3MorfData* m = d3_morf(a->value);
    if (!m || m->octets.size() == 0) return Asn1Value();
    return Asn1Value(m->octets);
}
const bool image_values_installed = (D3HiFilter::set_image_value_fn(&image_value), true);

}  // namespace

Asn1Value d3_class_value(const DataUnit& name) {
    if (name.size() == 0) return Asn1Value();
    Asn1Value v;
    switch (hi_d3_global_form(text_of(name), TAG_CONT(0), v)) {
        case GlobalForm::built: return v;
        case GlobalForm::unknown: return Asn1Value();
        case GlobalForm::parse_it: break;
    }
    v = name2oc(name);
    return v ? v : name2oc(hi_du("globalForm:" + text_of(name)));
}

const char* hi_attr_error_status_text(long status) {
    if (status < 0 || status > 45) return "???";
    return hi_msg_type_text(static_cast<int>(14 + status));
}

unsigned long D3ImageData::serialised_waiting() {
    return serial().queue.size();
}

// ---------------------------------------------------------------------------
// Operation records

D3ImageOp::D3ImageOp(D3ImageData* img, int op, char wc)
    : operation(op), image(img), hold(img), with_callback(wc) {}

// ---------------------------------------------------------------------------
// Construction and identity

D3ImageData::D3ImageData(const Asn1Value& oi, const Asn1Value& oc, Platform& p)
    : ImageData(oi, oc, p), queue_lock(PTHREAD_MUTEX_RECURSIVE) {
    (void)image_values_installed;
    if (encoded_oi.size()) hi_register_image(p.body(), encoded_oi, this);
}

D3ImageData::~D3ImageData() {
    // A tracking image counts in the change-event registrations while it lives.
    if (trackmode == TM_TRACK) {
        VXMutexLock l(event_vars_lock);
        for (int i = 1; i <= 3; ++i)
            if (when_list_vars[i] > 0) --when_list_vars[i];
    }
    if (encoded_oi.size() && platform) hi_unregister_image(platform.body(), encoded_oi, this);
}

Asn1Value D3ImageData::get_oc() {
    return d3_class_value(objclass);
}

Asn1Value D3ImageData::class_value() {
    Asn1Value v = d3_class_value(objclass);
    return v ? v : actualClass;
}

ApplMessageSAP* D3ImageData::sap() {
    auto* s = platform ? static_cast<ApplMessageSAP*>(platform.body()->get_raw_sap()) : nullptr;
    if (!s) throw hi_not_connected();
    return s;
}

void D3ImageData::fail(Waiter& w, ExceptionType* e) {
    {
        VXMutexLock l(op_lock);
        last_error = hi_du(std::string(e->name()) + ": " + e->reason());
    }
    if (w.body())
        w.clobber(e);
    else
        delete e;
}

// ---------------------------------------------------------------------------
// The queue

char D3ImageData::my_turn(Waiter& w) {
    if (WaiterData* wd = w.body()) wd->get_current_event().set_image(Image(this));
    VXMutexLock l(queue_lock);
    if (busy) {
        waiting.sleep(Callback(&D3ImageData::restart_something_cb, w.ref()), nullptr);
        return 0;
    }
    busy = 1;
    current = w;
    return 1;
}

void D3ImageData::your_turn() {
    Waiter done;
    D3ImageOp* op = nullptr;
    {
        VXMutexLock l(queue_lock);
        done = current;
        current = Waiter();
        if (WaiterData* wd = done.body()) {
            op = static_cast<D3ImageOp*>(wd->user_data);
            wd->user_data = nullptr;
        }
        busy = 0;
        wakeup_something();
    }
    // The record holds the operation's reference on this body: freeing it may free the
    // body, so it comes last.
    done = Waiter();
    delete op;
}

void D3ImageData::wakeup_something() {
    VXMutexLock l(queue_lock);
    if (!busy && waiting.size()) waiting.wakeup_first();
}

void D3ImageData::restart_something_cb(void* user, void*) {
    Waiter w(user, 0);
    auto* op = static_cast<D3ImageOp*>(w.get_data());
    if (!op) return;
    // An image that was replaced by another one passes its queued operations on.
    while (op->image->replacement.body()) {
        Image next = op->image->replacement;
        next.follow();
        auto* d = dynamic_cast<D3ImageData*>(next.body());
        if (!d || d == op->image) break;
        op->hold = next;
        op->image = d;
    }
    D3ImageData* img = op->image;
    if (!img->my_turn(w)) return;
    if (w.body()->is_done()) {
        img->your_turn();
        return;
    }
    bool pending = false;
    {
        LookupTimeout lookups(op->lookups);
        LookupExpiry since;
        try {
            pending = img->run_step(op);
        } catch (ExceptionType* e) {
            img->fail(w, since.outcome(e));
        }
    }
    if (pending) return;
    w.complete();
    img->your_turn();
}

char D3ImageData::run_step(D3ImageOp* op) {
    switch (op->operation) {
        case IMAGE_BOOT: return really_boot();
        case IMAGE_SHUTDOWN: return really_shutdown();
        case IMAGE_STORE: return really_store();
        case IMAGE_CREATE: return really_create();
        case IMAGE_CREATE_WITHIN: return really_create_within();
        case IMAGE_DESTROY: return really_destroy();
        case IMAGE_ACTION: return really();
        case IMAGE_ACTION_RAW: return really_raw();
        default: throw hi_exc<ProcessFailX>(143, op->operation);
    }
}

Waiter D3ImageData::start_op(D3ImageOp* op, const Callback& cb) {
    double t = platform ? platform.body()->default_timeout : 3600.0;
    Waiter w(op, cb, t);
    if (!my_turn(w)) return w;
    // The caller's handle holds this body, so it outlives the turn's release below.
    bool pending = false;
    try {
        pending = run_step(op);
    } catch (ExceptionType* e) {
        fail(w, e);
    }
    if (pending) return w;
    w.complete();
    your_turn();
    return w;
}

void D3ImageData::timeout_cb(void* user, void*) {
    Waiter w(user, 0);
    auto* op = static_cast<D3ImageOp*>(w.get_data());
    if (!op) return;
    w.dec();  // the response callback's reference
    D3ImageData* img = op->image;
    if (CallbackFunc fn = response_fn(op->operation)) {
        Callback rc(fn, user);
        auto* s = img->platform ? static_cast<ApplMessageSAP*>(img->platform.body()->get_raw_sap()) : nullptr;
        if (s && !d3_sap_gone(s)) s->cancel_callback(rc);
        purge_callback(rc);
        serial().queue.purge(rc);
    }
    img->your_turn();
}

// ---------------------------------------------------------------------------
// Requests and replies

void D3ImageData::send_confirmed(Message* m, CallbackFunc response, const char* file, int line) {
    MessagePtr own(m);
    ApplMessageSAP* s = sap();
    Callback tcb(&D3ImageData::timeout_cb, current.ref());
    current.when_canceled(tcb, 0);
    void* token = current.ref();
    bool ok = false;
    ExceptionType* err = nullptr;
    try {
        ok = s->send(own.get(), Callback(response, token), MessageSAP::NO_BLOCK_LIMIT);
    } catch (ExceptionType* e) {
        err = e;
    }
    if (ok) {
        own.release();
        return;
    }
    // Nothing is outstanding: both references go back and the timeout hook goes, so
    // that completing the failed operation releases the turn once.
    current.when_canceled(tcb, 1);
    current.dec();
    current.dec();
    if (err) throw err;
    (void)file;
    (void)line;
    throw hi_not_sent();
}

void D3ImageData::send_unconfirmed(Message* m, const char* file, int line) {
    (void)file;
    (void)line;
    MessagePtr own(m);
    static_cast<ReqMess*>(m)->mode = UNCONFIRMED;
    if (!sap()->send(own.get(), MessageSAP::NO_BLOCK_LIMIT))
        throw hi_not_sent();
    own.release();
}

Message* D3ImageData::take_reply(void* handle) {
    Message* m = nullptr;
    if (!sap()->receive_response(handle, m) || !m)
        throw hi_reply_lost();
    if (WaiterData* wd = current.body()) wd->get_current_event().set_message(m->dup());
    // Read as its types say before anything of it is taken: a reply that does not decode or
    // is wrongly typed ends the request and leaves the image as it was (a delete's as a
    // delete without reply: process_delete_response). A create's reply names the class
    // asked for; another reply names the class the image learned from the server, or one
    // that is not learned (a class the application gave may be another of the object's
    // classes). A refused reply to a create or a delete may come from one that was done:
    // the error says so.
    MessagePtr own(m);
    auto* op = current.body() ? static_cast<D3ImageOp*>(current.get_data()) : nullptr;
    const bool create = op && (op->operation == IMAGE_CREATE || op->operation == IMAGE_CREATE_WITHIN);
    const char* done = nullptr;  // what a refused reply leaves open
    if (create)
        done = " The object may exist on the server.";
    else if (op && op->operation == IMAGE_DESTROY)
        done = " The object may have been deleted on the server.";
    const HiObjectText object = [this] {
        DataUnit n;
        {
            VXMutexLock l(op_lock);
            n = objname;
        }
        return text_of(n == duNOT_LOADED ? oi2fdn(get_oi()) : n);
    };
    try {
        if (m->type() == MessType::MistypedRes) throw hi_unreadable_reply();
        hi_check_reply(m, object, create && op->operation == IMAGE_CREATE_WITHIN ? &op->sent_attrs : nullptr);
        Asn1Value mine;
        auto* r = dynamic_cast<ResMess*>(m);
        if (r && r->oc && objclass.size() && (create || class_learned)) mine = d3_class_value(objclass);
        hi_check_reply_class(m, mine, create && m->type() == MessType::CreateRes, object);
    } catch (ExceptionType* e) {
        if (!done) throw;
        std::string reason = e->reason() ? e->reason() : "";
        delete e;
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
        if (!reason.empty() && reason.back() != '.') reason += '.';
        throw hi_exc_text<ProcessFailX>(reason + done);
    }
    return own.release();
}

void D3ImageData::learn_class(ResMess* reply) {
    if (!reply->oc) return;
    // A class the repository does not name (one damaged on the way, say) is not learned:
    // sent back in the next request it would fail there, where the actual class serves.
    Oid oid;
    if (reply->oc.tag() == TAG_CONT(0) && reply->oc.decode_oid(oid)) {
        DataUnit label;
        bool named = false;
        try {
            named = OidNameRegistry::find_name_by_oid(oid, label) && label.size();
        } catch (ExceptionType* e) {
            delete e;
        }
        if (!named) return;
    }
    DataUnit n = oc2name(reply->oc);
    if (n.size() == 0) return;
    VXMutexLock l(op_lock);
    objclass = n.copy();
    class_learned = 1;
}

// The response callbacks share this: serialisation, the reply step, linked replies,
// completion and the release of the turn.
void D3ImageData::finish(void* user, void* arg, int kind, char serialised, int fail_text) {
    CallbackFunc self = response_fn(kind);
    if (serialised && !serial_enter(self, user, arg)) return;
    Waiter w(user, 0);
    auto* op = static_cast<D3ImageOp*>(w.get_data());
    if (!op) {
        if (serialised) serial_leave();
        return;
    }
    D3ImageData* img = op->image;
    char more = 0;
    {
        LookupTimeout lookups(op->lookups);
        LookupExpiry since;
        try {
            char ok = 1;
            switch (kind) {
                case IMAGE_BOOT: ok = img->process_get_response(arg); break;
                case IMAGE_STORE:
                case IMAGE_CREATE:
                case IMAGE_CREATE_WITHIN: ok = img->process_set_response(arg); break;
                case IMAGE_DESTROY: ok = img->process_delete_response(arg); break;
                default: more = img->process_action_response(arg, w); break;
            }
            if (!ok) throw hi_exc<ProcessFailX>(fail_text, kFile, __LINE__);
            // A look-up that ran out of the call's time left the reply's values
            // undecoded, whatever the decoding made of it: the request failed with it.
            since.raise_if_expired();
        } catch (ExceptionType* e) {
            img->fail(w, since.outcome(e));
            more = 0;
        }
    }
    if (more && !w.body()->is_done()) {
        w.inc();
        w.waitmore(kDefaultTimeout);
        if (serialised) serial_leave();
        return;
    }
    if (serialised) serial_leave();
    Callback rc(self, user);
    if (more) {
        // Cancelled between two linked replies: the rest are not wanted.
        w.inc();
        return;
    }
    w.dec();  // timeout_cb's reference
    Callback tcb(&D3ImageData::timeout_cb, user);
    w.when_canceled(tcb, 1);
    purge_callback(tcb);
    // Replies still queued for this request (an error ended it early) are dropped.
    auto* s = img->platform ? static_cast<ApplMessageSAP*>(img->platform.body()->get_raw_sap()) : nullptr;
    if (s && !d3_sap_gone(s)) s->cancel_callback(rc);
    purge_callback(rc);
    w.complete();
    img->your_turn();
}

void D3ImageData::start_boot_cb(void* user, void* arg) {
    finish(user, arg, IMAGE_BOOT, 1, 147);
}

// ---------------------------------------------------------------------------
// Booting

namespace {
void check_bootable(int state) {
    if (state == ImageData::SHUTDOWN || state == ImageData::ACCESS_DENIED) throw hi_exc<InvalidX>(145);
}
}  // namespace

char D3ImageData::boot(double timeout) {
    check_bootable(state);
    double t = platform.body()->eval_timeout(timeout);
    LookupTimeout lookups(t);
    Waiter w = start_boot(do_nothing_cb);
    return lookups.checked(w.wait(t).body() != nullptr);
}

Waiter D3ImageData::start_boot(const Callback& cb) {
    check_bootable(state);
    return start_op(new D3ImageOp(this, IMAGE_BOOT, cb.handler != nullptr), cb);
}

char D3ImageData::boot(HiDUArray attrs, double timeout) {
    check_bootable(state);
    double t = platform.body()->eval_timeout(timeout);
    LookupTimeout lookups(t);
    Waiter w = start_boot(attrs, do_nothing_cb);
    return lookups.checked(w.wait(t).body() != nullptr);
}

namespace {
// The attribute list of bare labels as the SET OF AttributeId the parser makes of
// "{label,...}"; empty when the parser is to read it (InvalidX 146 when a label is unknown).
DataUnit attr_id_list(const HiDUArray& attrs, const LookupExpiry& since) {
    Asn1Value list;
    list.start_construct(TAG_SET, 0);
    for (unsigned long i = 0; i < attrs.size; ++i) {
        Asn1Value id;
        switch (hi_d3_global_form(text_of(attrs[i]), TAG_CONT(0), id)) {
            case GlobalForm::built: list.add_component(id); break;
            case GlobalForm::unknown:
                since.raise_if_expired();
                throw hi_exc<InvalidX>(146);
            case GlobalForm::parse_it: return DataUnit();
        }
    }
    return static_cast<DataUnit>(list).copy();
}
}  // namespace

Waiter D3ImageData::start_boot(HiDUArray attrs, const Callback& cb) {
    check_bootable(state);
    DataUnit primary;
    LookupExpiry since;  // a list that failed for a look-up's time-out says so
    if (attrs.size > 0 && !(primary = attr_id_list(attrs, since)).size()) {
        std::string text = "{";
        for (unsigned long i = 0; i < attrs.size; ++i) {
            if (i) text += ",";
            text += text_of(attrs[i]);
        }
        text += "}";
        Asn1Value v;
        if (attr_id_list_type) {
            // A name the registry does not know fails the look-up inside the parse; the
            // caller is told the list did not parse, whatever the parser threw.
            try {
                Asn1Value tree = attr_id_list_type.parse_value(DataUnit(), text.c_str(), 9);
                if (tree) v = attr_id_list_type.determine_real_val(tree, false, 0);
            } catch (ExceptionType* e) {
                delete e;
                v = Asn1Value();
            }
        }
        if (!v) {
            since.raise_if_expired();
            throw hi_exc<InvalidX>(146);
        }
        primary = static_cast<DataUnit>(v).copy();
    }
    auto* op = new D3ImageOp(this, IMAGE_BOOT, cb.handler != nullptr);
    op->primary = primary;
    op->with_list = 1;
    return start_op(op, cb);
}

char D3ImageData::really_boot() {
    auto* op = static_cast<D3ImageOp*>(current.get_data());
    state = BOOT;
    if (encoded_oi.size() == 0) {
        existence = NO;
        state = UP;
        return 0;
    }
    auto* m = new GetReq;
    MessagePtr own(m);
    m->id = sap()->new_id();
    m->oc = class_value();
    m->oi = get_oi();
    if (op && op->primary.size()) {
        m->attr_id_list = Asn1Value(op->primary);
    } else if (op && op->with_list) {
        Asn1Value empty;
        empty.start_construct(TAG_SET, 0);
        m->attr_id_list = empty;
    }
    send_confirmed(own.release(), &D3ImageData::start_boot_cb, kFile, __LINE__);
    return 1;
}

char D3ImageData::process_get_response(void* handle) {
    MessagePtr r(take_reply(handle));
    Asn1Value list;
    auto* res = dynamic_cast<ResMess*>(r.get());
    switch (r->type()) {
        case MessType::GetRes: {
            list = static_cast<GetRes*>(r.get())->attr_list;
            bool unknown = objclass.size() == 0;
            if (!unknown && platform) unknown = platform.body()->get_shortname(objclass) == DataUnit("actualClass");
            if (unknown) learn_class(res);
            break;
        }
        case MessType::GetListErr:
            list = static_cast<GetListErr*>(r.get())->get_info_list;
            if (objclass.size() == 0) learn_class(res);
            break;
        case MessType::NoSuchOI:
            existence = NO;
            state = UP;
            return 1;
        case MessType::AccessDenied: throw hi_exc<ProcessFailX>(148);
        case MessType::ProcessFailure:
            throw hi_exc_text<ProcessFailX>(text_of(handle_processing_failure(r.get())));
        case MessType::AssocReleased: throw hi_exc<ProcessFailX>(159);
        default: throw hi_exc<ProcessFailX>(149, hi_msg_type_text(static_cast<int>(r->type())));
    }
    existence = YES;
    if (list && list.constructed()) {
        Asn1ValueArray comps;
        list.get_components(comps);
        for (Asn1Value& c : comps) {
            if (c.tag() == TAG_CONT(0)) continue;
            if (!assert_real_val(c, 0)) throw hi_malformed_reply("an attribute of the get reply");
        }
    }
    if (r->type() == MessType::GetListErr && get_prop(duREPORT_GET_LIST_ERROR) == duYES)
        throw hi_exc<ProcessFailX>(513);
    state = UP;
    return 1;
}

char D3ImageData::assert_real_val(Asn1Value& ava, char set_reply) {
    Asn1Value id, val;
    Oid oid;
    DataUnit name;
    if (!ava.constructed() || !ava.first_component(id)) throw hi_malformed_reply("an attribute without its identifier");
    if (!ava.next_component(id, val) || !val) throw hi_malformed_reply("an attribute without its value");
    if (id.constructed() || !id.decode_oid(oid))
        throw hi_malformed_reply("an attribute identifier that is no object identifier");
    const LookupExpiry since;
    if (!OidNameRegistry::find_name_by_oid(oid, name) || name.size() == 0) throw hi_no_name(since, oid, "Attribute");
    AttrTracker* rec = find_attr(name, 1);
    VXMutexLock l(op_lock);
    D3MorfData* vm = d3_morf(rec->value);
    if (vm) {
        vm->set_value(val);
        auto* sd = d3_syntax(rec->value.get_syntax(), "assert_real_val");
        if (sd && sd->is_choice()) sd->find_memname(vm);
    } else {
        Asn1Value key = id.copy();
        Asn1Type type;
        if (key.retag(TAG_OID)) type = Asn1Type::lookup_type(DataUnit("attributeValue"), DataUnit("attributeId"), key);
        if (!type) throw hi_exc_text<ProcessFailX>("Attribute " + text_of(name) + ": the repository gives no type for it");
        Syntax s(new D3SyntaxData(platform, type, DataUnit()));
        rec->value = Morf(new D3MorfData(s, val));
    }
    rec->existence = YES;
    rec->changed = 1;
    rec->operation = 0;
    if (set_reply && rec->pending.body() != rec->value.body()) {
        D3MorfData* pm = d3_morf(rec->pending);
        if (pm && pm->octets.size()) {
            if (!(rec->pending == rec->value)) pm->set_value(val);
        } else {
            Syntax s = rec->value.get_syntax();
            rec->pending = Morf(new D3MorfData(s));
        }
    }
    return 1;
}
