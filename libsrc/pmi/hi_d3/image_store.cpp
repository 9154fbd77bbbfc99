// Storing an image's modifications (M-SET), creating (M-CREATE), deleting (M-DELETE) and
// shutting down an image's object.
#include <cstdio>
#include <string>

#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Tag.h"
#include "pmi/HiIdentity.h"
#include "pmi/hi_d3.h"

namespace {

// Changes the managed object behind an image and brings the image's attribute records, state and
// existence into line with the outcome. Each start method queues a D3ImageOp, the matching really
// method sends the request, and the reply goes to process_set_response, which also serves creates,
// or to process_delete_response. A store takes its attribute list when it is started, a create
// only when its request is built. Replies may report some attributes as failed; record_list sorts
// these from the good values. The records are guarded by op_lock, which the helpers take
// themselves.
const char kFile[] = "libsrc/pmi/hi_d3/image_store.cpp";

std::string text_of(const DataUnit& d) {
    return hi_str(d);
}

// A catalogue text filled with two strings (the texts are checked against their defaults).
DataUnit d3_format(const char* format, const char* a, const char* b) {
    // The first snprintf only measures. A text of 12 characters needs a buffer of 13 for the
    // closing zero, and the string is then cut back to 12. If measuring fails, the format is
    // returned unfilled, so there is still some message.
    int n = std::snprintf(nullptr, 0, format, a, b);
    if (n < 0) return DataUnit(format);
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, a, b);
    out.resize(static_cast<size_t>(n));
    return hi_du(out);
}

// The caller passes its own __LINE__, so the error points to the encoding step that failed and not
// to this helper.
[[noreturn]] void build_failed(int line) {
    throw hi_not_encoded("The attribute list of the request", kFile, line);
}

}  // namespace

// The modification list of a store ([12]) or the attribute list of a create ([7]); the
// attributes left out carry their error text and count in the image's error count.
DataUnit D3ImageData::build_attr_list(bool create) {
    // Walks the attribute records and encodes each pending modification as one sequence in the
    // list. An encoding failure ends the whole request, while an attribute that merely cannot be
    // sent is left out and the others still go.
    Asn1Value list;
    if (!list.start_construct(TAG_CONT(create ? 7 : 12), 0))
        build_failed(__LINE__);
    // Held until the list is finished, so that operations, pending values and error counts belong
    // to one state of the records. The lock object also releases it when build_failed throws.
    VXMutexLock l(op_lock);
    attr_errors = 0;
    // With three pending modifications, one of them without a value, the list gets two entries and
    // attr_errors becomes 1. Each refused record keeps its own text, while the image's last_error
    // holds that of the latest refusal.
    auto refuse = [&](AttrTracker* a, int text) {
        DataUnit e = d3_format(hi_text(text), hi_attr_opname[a->operation], text_of(a->name).c_str());
        a->last_error = e;
        last_error = e;
        ++attr_errors;
    };
    for (AttrTracker* a = attrs.fiq(); a; a = attrs.niq(a)) {
        a->last_error = DataUnit();
        if (create) a->existence = NO;
        int op = a->operation;
        // Operations 1 to 4 are modifications to send; a record with any other number has nothing
        // pending. The check also keeps the index into hi_attr_opname within this range.
        if (op < 1 || op > 4) continue;
        // A new object has no earlier values to modify, so a create takes operation 1 only.
        if (create && op != 1) {
            refuse(a, 162);
            continue;
        }
        Asn1Value value;
        // Operation 4 is sent without a value, so it needs no pending one. For the others, missing
        // octets and octets that cannot be read both leave value empty and lead to the same
        // refusal.
        if (op != 4) {
            D3MorfData* pm = d3_morf(a->pending);
            if (pm && pm->octets.size()) {
                try {
                    value = Asn1Value(pm->octets);
                } catch (ExceptionType* e) {
                    delete e;
                    value = Asn1Value();
                }
            }
            if (!value) {
                refuse(a, 152);
                continue;
            }
        }
        Oid oid;
        if (!OidNameRegistry::find_oid_by_name(a->name, oid) || oid.size() == 0) {
            refuse(a, 600);
            continue;
        }
        Asn1Value seq, comp;
        if (!seq.start_construct(TAG_SEQ, 0)) build_failed(__LINE__);
        // The modify operator is the operation less one: 2, 3 and 4 are sent as 1, 2 and 3.
        // Operation 1 would be 0, which is CMIP's default, so the field is left out. This also
        // gives a create, where only operation 1 gets this far, plain pairs of identifier and
        // value.
        if (op != 1) {
            if (!comp.encode_int(TAG_CONT(2), static_cast<long>(op - 1)))
                build_failed(__LINE__);
            if (!seq.add_component(comp)) build_failed(__LINE__);
        }
        Asn1Value id;
        if (!id.encode_oid(TAG_CONT(0), oid)) build_failed(__LINE__);
        if (!seq.add_component(id)) build_failed(__LINE__);
        if (op != 4 && !seq.add_component(value)) build_failed(__LINE__);
        if (!list.add_component(seq))
            build_failed(__LINE__);
    }
    return static_cast<DataUnit>(list).copy();
}

// After an unconfirmed store (keep_last false: every value forgotten) or a deletion
// (keep_last: the last known values become the pending ones).
void D3ImageData::values_forgotten(bool keep_last) {
    // Both uses empty the known values but keep each record and its syntax. After a deletion the
    // last value moves to pending, so it is still at hand if the object is created again;
    // operation is not touched. After an unconfirmed store the operation is reset as well, since
    // no reply will tell what the agent accepted.
    VXMutexLock l(op_lock);
    for (AttrTracker* a = attrs.fiq(); a; a = attrs.niq(a)) {
        Syntax s = a->value.get_syntax();
        Morf empty = s.body() ? Morf(new D3MorfData(s)) : Morf();
        if (keep_last) {
            a->existence = NO;
            // Has to come before value is emptied, or the last known value would be lost.
            a->pending = a->value;
            a->value = empty;
        } else {
            a->operation = 0;
            a->value = empty;
            a->pending = empty;
        }
    }
}

// ---------------------------------------------------------------------------
// Store

char D3ImageData::store(double timeout) {
    // Blocking form of start_store. Success means that the wait delivered an event; attributes
    // left out of the list show only in attr_errors and last_error.
    double t = platform.body()->eval_timeout(timeout);
    LookupTimeout lookups(t);
    Waiter w = start_store(do_nothing_cb);
    return lookups.checked(w.wait(t).body() != nullptr);
}

Waiter D3ImageData::start_store(const Callback& cb) {
    // Built here and not in really_store, so the request carries the modifications as they stood
    // at the time of the call, even if the application changes attributes before it is sent.
    DataUnit list = build_attr_list(false);
    auto* op = new D3ImageOp(this, IMAGE_STORE, cb.handler != nullptr);
    op->primary = list;
    return start_op(op, cb);
}

char D3ImageData::really_store() {
    auto* op = static_cast<D3ImageOp*>(current.get_data());
    // Only a known NO is refused. An image whose existence is MAYBE is tried, and the agent's
    // answer settles the question.
    if (existence == NO) throw hi_exc<InvalidX>(150);
    if (encoded_oi.size() == 0) throw hi_exc<ProcessFailX>(151);
    auto* m = new SetReq;
    MessagePtr own(m);
    m->id = sap()->new_id();
    m->oc = class_value();
    m->oi = get_oi();
    m->mod_list = Asn1Value(op->primary);
    if (op->with_callback) {
        send_confirmed(own.release(), &D3ImageData::start_store_cb, kFile, __LINE__);
        return 1;
    }
    send_unconfirmed(own.release(), kFile, __LINE__);
    // No reply will confirm the new values, so the old ones can no longer be relied on and the
    // sent modifications must not be sent again.
    values_forgotten(false);
    return 0;
}

void D3ImageData::start_store_cb(void* user, void* arg) {
    finish(user, arg, IMAGE_STORE, 0, 154);
}

// Takes in the attribute list of a set or create reply. An absent or empty list returns before the
// changed marks are cleared, so the marks of an earlier reply then stay.
void D3ImageData::record_list(const Asn1Value& list, char set_reply) {
    if (!list || !list.constructed()) return;
    Asn1ValueArray comps;
    list.get_components(comps);
    if (comps.size == 0) return;
    {
        VXMutexLock l(op_lock);
        for (AttrTracker* a = attrs.fiq(); a; a = attrs.niq(a)) a->changed = 0;
    }
    for (Asn1Value& c : comps) {
        // An element under [0] reports an attribute that failed; the others carry a value. An
        // element that cannot be taken in ends the walk with an exception, and those before it
        // stay recorded.
        if (c.tag() == TAG_CONT(0)) {
            if (!assert_unreal_val(c)) throw hi_malformed_reply("an attribute error of the reply");
        } else if (!assert_real_val(c, set_reply)) {
            throw hi_malformed_reply("an attribute of the reply");
        }
    }
}

// Handles the reply to a store and, through its CreateRes branch, to both forms of create. Errors
// that concern the whole request throw from the switch; SetRes and SetListErr go on to the common
// end, where the attributes are recorded.
char D3ImageData::process_set_response(void* handle) {
    MessagePtr r(take_reply(handle));
    auto* res = dynamic_cast<ResMess*>(r.get());
    Asn1Value list;
    switch (r->type()) {
        case MessType::SetRes:
            state = UP;
            list = static_cast<SetRes*>(r.get())->attr_list;
            // An image that was set up without a class takes it from the first reply that can tell
            // it.
            if (objclass.size() == 0) learn_class(res);
            break;
        case MessType::SetListErr:
            list = static_cast<SetListErr*>(r.get())->set_info_list;
            if (objclass.size() == 0) learn_class(res);
            break;
        case MessType::CreateRes:
            created(res);
            return 1;
        case MessType::NoSuchOI:
            existence = NO;
            throw hi_exc<NoSuchX>(157);
        case MessType::AccessDenied: throw hi_exc<ProcessFailX>(158);
        case MessType::MissingAttrVal:
            throw hi_exc<InvalidX>(156, text_of(handle_missing_attribute_value(r.get())).c_str());
        case MessType::ProcessFailure:
            throw hi_exc_text<ProcessFailX>(text_of(handle_processing_failure(r.get())));
        case MessType::AssocReleased: throw hi_exc<ProcessFailX>(159);
        default: throw hi_exc<ProcessFailX>(149, hi_msg_type_text(static_cast<int>(r->type())));
    }
    existence = YES;
    record_list(list, 1);
    // Thrown only after record_list has run: a partly failed store still leaves the accepted
    // values and the separate errors in the records.
    if (r->type() == MessType::SetListErr) throw hi_exc<ProcessFailX>(155);
    return 1;
}

// Reads one attribute error: status, perhaps the modify operator under [2], identifier and value.
// The parts are checked before a record is touched, so a malformed element leaves the records as
// they were.
char D3ImageData::assert_unreal_val(Asn1Value& aterr) {
    Asn1Value status_v, next, id, val;
    long status = 0, modop = 0;
    Oid oid;
    DataUnit name;
    if (!aterr.constructed() || !aterr.first_component(status_v))
        throw hi_malformed_reply("an attribute error without its status");
    if (status_v.constructed() || !status_v.decode_int(status))
        throw hi_malformed_reply("an attribute error whose status is no integer");
    if (!aterr.next_component(status_v, next)) throw hi_malformed_reply("an attribute error without its identifier");
    // The operator is optional. If it is there, the identifier is the component after it; if not,
    // the component just read is the identifier.
    if (next.tag() == TAG_CONT(2)) {
        if (next.constructed() || !next.decode_int(modop))
            throw hi_malformed_reply("an attribute error whose modify operator is no integer");
        if (!aterr.next_component(next, id)) throw hi_malformed_reply("an attribute error without its identifier");
    } else {
        id = next;
    }
    if (!aterr.next_component(id, val) || !val) throw hi_malformed_reply("an attribute error without its value");
    if (id.constructed() || !id.decode_oid(oid))
        throw hi_malformed_reply("an attribute error whose identifier is no object identifier");
    const LookupExpiry since;
    if (!OidNameRegistry::find_name_by_oid(oid, name) || name.size() == 0) throw hi_no_name(since, oid, "Attribute");
    AttrTracker* rec = find_attr(name, 1);
    DataUnit text = d3_format(hi_text(177), hi_attr_error_status_text(status), text_of(name).c_str());
    VXMutexLock l(op_lock);
    ++attr_errors;
    last_error = text;
    rec->last_error = text;
    // Status 5 marks the attribute as not existing and drops its modification. With another status
    // the attribute exists and its operation is left alone, so the next list that is built still
    // includes it.
    if (status == 5) {
        rec->existence = NO;
        rec->operation = 0;
    } else {
        rec->existence = YES;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Create

char D3ImageData::create(Image& ref, double timeout) {
    double t = platform.body()->eval_timeout(timeout);
    LookupTimeout lookups(t);
    Waiter w = start_create(ref, do_nothing_cb);
    return lookups.checked(w.wait(t).body() != nullptr);
}

// The list of attributes is not built here, so modifications made until the request is built are
// included.
Waiter D3ImageData::start_create(Image& ref, const Callback& cb) {
    auto* op = new D3ImageOp(this, IMAGE_CREATE, cb.handler != nullptr);
    op->reference = ref;
    return start_op(op, cb);
}

char D3ImageData::create_within(const DataUnit& superior, Image& ref, double timeout) {
    double t = platform.body()->eval_timeout(timeout);
    LookupTimeout lookups(t);
    Waiter w = start_create_within(superior, ref, do_nothing_cb);
    return lookups.checked(w.wait(t).body() != nullptr);
}

// The superior's name is copied for the operation; it is turned into an object instance only in
// really_create_within.
Waiter D3ImageData::start_create_within(const DataUnit& superior, Image& ref, const Callback& cb) {
    auto* op = new D3ImageOp(this, IMAGE_CREATE_WITHIN, cb.handler != nullptr);
    op->primary = superior.copy();
    op->reference = ref;
    return start_op(op, cb);
}

namespace {
Message* create_request(D3ImageData* img) {
    // MAYBE and NO both let the create go ahead. The request is returned without an owner, so each
    // caller puts it into a MessagePtr at once.
    if (img->existence == ImageData::YES) throw hi_exc<InvalidX>(160);
    if (img->objclass.size() == 0) throw hi_exc<InvalidX>(161);
    auto* m = new CreateReq;
    m->oc = d3_class_value(img->objclass);
    if (!m->oc) {
        delete m;
        throw hi_exc<InvalidX>(161);
    }
    return m;
}
}  // namespace

// Names the object by the image's own instance. A create is sent confirmed whether or not the
// application gave a callback, as only the reply tells which instance was made.
char D3ImageData::really_create() {
    MessagePtr own(create_request(this));
    auto* m = static_cast<CreateReq*>(own.get());
    m->oi = get_oi();
    m->attr_list = Asn1Value(build_attr_list(true));
    m->id = sap()->new_id();
    send_confirmed(own.release(), &D3ImageData::start_create_cb, kFile, __LINE__);
    return 1;
}

char D3ImageData::really_create_within() {
    auto* op = static_cast<D3ImageOp*>(current.get_data());
    MessagePtr own(create_request(this));
    auto* m = static_cast<CreateReq*>(own.get());
    auto* pd = dynamic_cast<D3PlatformData*>(platform.body());
    DataUnit rest;
    // Made before the name is resolved, so that raise_if_expired can report a lookup that ran out
    // of time as such; otherwise it would look like an unknown name.
    LookupExpiry since;
    Asn1Value sup = pd ? pd->name2oi(op->primary, rest, 0) : Asn1Value();
    std::string name = text_of(op->primary);
    if (!sup) {
        since.raise_if_expired();
        throw hi_exc<InvalidX>(164, name.c_str());
    }
    // Part of the name was left unresolved. The object has to be created under exactly the named
    // superior, so a partial match is refused.
    if (rest.size()) throw hi_exc<InvalidX>(165, text_of(rest).c_str(), name.c_str());
    // Only the superior is given, so the agent chooses the name of the new object, and created
    // learns it from the reply.
    m->superior_oi = sup;
    m->attr_list = Asn1Value(build_attr_list(true));
    op->sent_attrs = m->attr_list;
    m->id = sap()->new_id();
    send_confirmed(own.release(), &D3ImageData::start_create_within_cb, kFile, __LINE__);
    return 1;
}

void D3ImageData::start_create_cb(void* user, void* arg) {
    finish(user, arg, IMAGE_CREATE, 0, 163);
}

void D3ImageData::start_create_within_cb(void* user, void* arg) {
    finish(user, arg, IMAGE_CREATE_WITHIN, 0, 163);
}

// The CreateRes branch: the image learns its object instance, or hands over to the image
// that already stands for the object.
void D3ImageData::created(ResMess* reply) {
    // target is the image that receives the reply's data: this one, or the image that already
    // stands for the new instance.
    D3ImageData* target = this;
    Image other_handle;
    Asn1Value newoi = reply->oi;
    DataUnit new_key = newoi ? static_cast<DataUnit>(newoi).copy() : DataUnit();
    // Nothing has to move if the reply names no instance or names the one this image is already
    // shared under. The canonical forms are compared because one name can be encoded in more than
    // one way.
    bool same = !new_key.size() ||
                (shared && encoded_oi.size() && hi_canonical_oi(encoded_oi) == hi_canonical_oi(new_key));
    if (!same) {
        PlatformData* p = platform.body();
        Image other = p->find_image_by_oi(new_key);
        auto* ob = dynamic_cast<D3ImageData*>(other.body());
        // In use: held by more than its table entry and the handle just taken.
        if (ob && ob != this && ob->hi_refs() > 2) {
            {
                VXMutexLock l(op_lock);
                // From here on the other image stands for the object; this one keeps a reference
                // to it and passes on its user data.
                replacement = other;
            }
            ob->take_userdata(*this);
            target = ob;
            // other ends with this block, but target is used after it, so a second handle keeps
            // that image referenced until the method returns.
            other_handle = other;
        } else {
            // The old registration goes first, so that the old instance no longer finds
            // this image.
            DataUnit nick = nickname.copy();
            bool was_registered = false;
            if (encoded_oi.size()) {
                // The entry is removed only if it really leads to this image; another image may be
                // registered under the same instance.
                Image mine = p->find_image_by_oi(encoded_oi);
                was_registered = mine.body() == this;
            }
            if (was_registered) {
                if (nick.size()) hi_set_image_nickname(this, nick, DataUnit());
                hi_unregister_image(p, encoded_oi, this);
                hi_drop();  // the entry's reference (the running operation holds another)
            }
            {
                VXMutexLock l(op_lock);
                encoded_oi = new_key;
                // The old name belonged to the old instance, so it is marked as not loaded along
                // with the change of instance.
                objname = duNOT_LOADED;
                shared = 1;
            }
            // The handle to an image that was found but is not in use is given up before this
            // image is registered under the same instance.
            other = Image();
            hi_register_image(p, new_key, this);
            // The nickname was taken off together with the old entry and is set again now that the
            // new one is in place.
            if (was_registered && nick.size()) hi_set_image_nickname(this, DataUnit(), nick);
        }
    }
    DataUnit cls = reply->oc ? oc2name(reply->oc) : DataUnit();
    {
        // The old attribute records go before the reply is read, because the class may have
        // changed and only values from the new object should remain. The block ends before
        // record_list, which takes op_lock itself.
        VXMutexLock l(target->op_lock);
        if (cls.size()) target->objclass = cls.copy();
        target->attr_info_loaded = 0;
        target->free_attrs();
        target->state = UP;
        target->existence = YES;
    }
    target->record_list(static_cast<CreateRes*>(reply)->attr_list, 1);
}

// ---------------------------------------------------------------------------
// Destroy and shutdown

char D3ImageData::destroy(double timeout) {
    double t = platform.body()->eval_timeout(timeout);
    LookupTimeout lookups(t);
    Waiter w = start_destroy(do_nothing_cb);
    return lookups.checked(w.wait(t).body() != nullptr);
}

Waiter D3ImageData::start_destroy(const Callback& cb) {
    return start_op(new D3ImageOp(this, IMAGE_DESTROY, cb.handler != nullptr), cb);
}

// Existence is not checked, only that there is an instance to name. A confirmed delete leaves the
// image unchanged until the reply arrives.
char D3ImageData::really_destroy() {
    auto* op = static_cast<D3ImageOp*>(current.get_data());
    if (encoded_oi.size() == 0) throw hi_exc<ProcessFailX>(166);
    auto* m = new DeleteReq;
    MessagePtr own(m);
    m->id = sap()->new_id();
    m->oc = class_value();
    m->oi = get_oi();
    if (op->with_callback) {
        send_confirmed(own.release(), &D3ImageData::start_destroy_cb, kFile, __LINE__);
        return 1;
    }
    send_unconfirmed(own.release(), kFile, __LINE__);
    // Without a reply the outcome is unknown, hence MAYBE and not NO.
    state = DOWN;
    existence = MAYBE;
    values_forgotten(true);
    return 0;
}

void D3ImageData::start_destroy_cb(void* user, void* arg) {
    finish(user, arg, IMAGE_DESTROY, 0, 167);
}

char D3ImageData::process_delete_response(void* handle) {
    MessagePtr r;
    try {
        r.reset(take_reply(handle));
    } catch (ExceptionType*) {
        // A reply that could not be taken may answer a delete that was done: the image is
        // left as a delete that asks for no reply leaves it (DOWN, existence MAYBE), and
        // the next boot finds out.
        state = DOWN;
        existence = MAYBE;
        values_forgotten(true);
        // Passed on to the caller, so the exception is not deleted here as it is in the handlers
        // that swallow theirs.
        throw;
    }
    switch (r->type()) {
        case MessType::DeleteRes:
            state = DOWN;
            existence = NO;
            values_forgotten(true);
            return 1;
        // The object is gone, as the caller wanted, but this delete did not remove it, so it
        // counts as a failure. Unlike after DeleteRes, the values are left where they are.
        case MessType::NoSuchOI:
            state = DOWN;
            existence = NO;
            throw hi_exc<ProcessFailX>(168);
        case MessType::AccessDenied: throw hi_exc<ProcessFailX>(169);
        case MessType::AssocReleased: throw hi_exc<ProcessFailX>(170);
        case MessType::ProcessFailure:
            throw hi_exc_text<ProcessFailX>(text_of(handle_processing_failure(r.get())));
        default: throw hi_exc<ProcessFailX>(149, hi_msg_type_text(static_cast<int>(r->type())));
    }
}

// Goes through the same operation and wait as the other calls although nothing is sent to the
// agent.
char D3ImageData::shutdown(double timeout) {
    double t = platform.body()->eval_timeout(timeout);
    LookupTimeout lookups(t);
    Waiter w = start_shutdown(do_nothing_cb);
    return lookups.checked(w.wait(t).body() != nullptr);
}

Waiter D3ImageData::start_shutdown(const Callback& cb) {
    return start_op(new D3ImageOp(this, IMAGE_SHUTDOWN, cb.handler != nullptr), cb);
}

// Only the image is shut down. The object may live on, so existence goes back to MAYBE, the
// attribute records are kept, and 0 tells that no reply is awaited.
char D3ImageData::really_shutdown() {
    state = DOWN;
    existence = MAYBE;
    return 0;
}
