// The Image handle: interning per object instance, replacement images and the release
// rule.
#include <string>
#include <unordered_map>

#include "pmi/Asn1Tag.h"
#include "pmi/HiIdentity.h"
#include "pmi/HiLookupTime.h"
#include "pmi/Image.h"

namespace {
// The image tables of the platforms, guarded by Image::find_lock.
typedef std::unordered_map<std::string, Image*> ImageTable;
// Each platform has its own table from canonical instance to a handle on the heap, and each handle
// holds one reference to its image. The outer table is not deleted, so handles destroyed at exit
// can still search it.
std::unordered_map<const PlatformData*, ImageTable>& tables() {
    static auto* t = new std::unordered_map<const PlatformData*, ImageTable>;
    return *t;
}
// The image nickname tables, also guarded by Image::find_lock.
std::unordered_map<const PlatformData*, ImageTable>& nick_tables() {
    static auto* t = new std::unordered_map<const PlatformData*, ImageTable>;
    return *t;
}

// A handle object whose body pointer is dropped without a release (the body is gone).
struct Detach : Image {
    // With the pointer cleared, the destructor returns at once: no count changes and the body is
    // not touched.
    static void forget(Image* h) { static_cast<Detach*>(h)->body_ = nullptr; }
};
}  // namespace

// Recursive because the code under it destroys and copies handles, which take it again:
// hi_register_image, for example, deletes the old entry while holding it. Like the tables it is
// not deleted.
VXMutex& Image::find_lock() {
    static VXMutex* m = new VXMutex(PTHREAD_MUTEX_RECURSIVE);
    return *m;
}

// Gives the key under which the image tables store an instance. With hostA as the local system,
// the local name {X} and the full name {hostA, X} both give the full form {hostA, X}, so they meet
// in one entry. Registering, finding and releasing must all use this function, or an entry would
// be missed.
DataUnit hi_canonical_oi(const DataUnit& encoded) {
    if (encoded.size() == 0) return DataUnit();
    Asn1Value v;
    try {
        v = Asn1Value(encoded);
    } catch (ExceptionType* e) {
        delete e;
        return encoded.copy();  // unreadable: only the same bytes are the same key
    }
    // The value as read: bytes after it do not count, as in the comparison.
    DataUnit as_read = static_cast<DataUnit>(v).copy();
    try {
        // Other forms have no second way to name the same object, so their octets serve as the
        // key.
        if (v.tag() != Asn1Tag(CLASS_CONT, 2) && v.tag() != Asn1Tag(CLASS_CONT, 4))
            return as_read;
        Asn1Value full;
        full.start_construct(Asn1Tag(CLASS_CONT, 2), 0);
        if (v.tag() == Asn1Tag(CLASS_CONT, 4)) {
            Asn1Value sys = hi_local_system_rdn();
            // Before a local system is set there is no RDN to add, and the local name's own RDNs
            // make up the key.
            if (sys) full.add_component(sys);
        }
        Asn1ValueArray rdns;
        if (v.get_components(rdns))
            for (const Asn1Value& r : rdns) full.add_component(Asn1Value(static_cast<DataUnit>(r)));
        return static_cast<DataUnit>(full).copy();
    } catch (ExceptionType* e) {
        delete e;
    } catch (...) {
    }
    // Reached when the rebuilding threw: the octets as read still give a usable key.
    return as_read;
}

namespace {
// Takes the nickname entries of a dying body out without releasing it again.
void forget_nicknames(PlatformData* p, ImageData* b) {
    // The caller holds find_lock. The whole table is walked because it is keyed by nickname, not
    // by body, and several entries can lead to the same one.
    auto t = nick_tables().find(p);
    if (t == nick_tables().end()) return;
    for (auto it = t->second.begin(); it != t->second.end();) {
        if (it->second->body() == b) {
            Detach::forget(it->second);
            delete it->second;
            it = t->second.erase(it);
        } else {
            ++it;
        }
    }
    if (t->second.empty()) nick_tables().erase(t);
}
}  // namespace

// Puts an image into its platform's table, in place of an earlier one under the same instance.
void hi_register_image(PlatformData* p, const DataUnit& encoded, ImageData* b) {
    VXMutexLock l(Image::find_lock());
    std::string key = hi_str(hi_canonical_oi(encoded));
    Image*& slot = tables()[p][key];
    Image* old = slot;
    // The new handle goes in before the old one is deleted. The old handle's destructor searches
    // this table for its own body and must not find the entry being replaced; and if both have the
    // same body, its count does not fall to zero in between.
    slot = new Image(b);
    delete old;
}

// For a body that is being destroyed. A missing entry is no error.
void hi_unregister_image(PlatformData* p, const DataUnit& encoded, ImageData* b) {
    VXMutexLock l(Image::find_lock());
    auto t = tables().find(p);
    if (t == tables().end()) return;
    auto it = t->second.find(hi_str(hi_canonical_oi(encoded)));
    // Another image may have taken this instance over since; its entry must stay.
    if (it == t->second.end() || it->second->body() != b) return;
    Image* h = it->second;
    t->second.erase(it);
    if (t->second.empty()) tables().erase(t);
    forget_nicknames(p, b);
    Detach::forget(h);  // b is being destroyed: its entry's reference goes with it
    delete h;
}

// Moves b from old_nick to nick; an empty nick only removes the old entry. A nickname given to a
// second image passes to it, as the slot is overwritten.
void hi_set_image_nickname(ImageData* b, const DataUnit& old_nick, const DataUnit& nick) {
    VXMutexLock l(Image::find_lock());
    PlatformData* p = b->platform.body();
    if (!p) throw new InvalidX();
    // The check for a registered image comes before any change, so a throw leaves the old nickname
    // working.
    Image* entry = nullptr;
    if (nick.size()) {
        auto t = tables().find(p);
        if (t != tables().end()) {
            auto it = t->second.find(hi_str(hi_canonical_oi(b->get_encoded_oi())));
            if (it != t->second.end() && it->second->body() == b) entry = it->second;
        }
        if (!entry)
            throw new InvalidX("NICKNAME needs an image registered under its instance");
    }
    // Creates the platform's table when there is none, even for a mere removal; the end of the
    // function takes it out again if it stayed empty.
    ImageTable& nt = nick_tables()[p];
    if (old_nick.size()) {
        auto it = nt.find(hi_str(old_nick));
        if (it != nt.end() && it->second->body() == b) {
            Image* h = it->second;
            nt.erase(it);
            delete h;  // the release rule: b is held by its caller
        }
    }
    if (entry) {
        // The nickname holds a reference of its own, made by copying the handle in the image
        // table. As on registration, the old handle is deleted only after the slot holds the new
        // one.
        Image*& slot = nt[hi_str(nick)];
        Image* old = slot;
        slot = new Image(*entry);
        delete old;
    }
    if (nt.empty()) nick_tables().erase(p);
}

// Nicknames are matched byte for byte, without the canonical form used for instances. The copy
// returned is made under the lock; an unknown nickname gives a null handle.
Image PlatformData::find_image_by_nickname(const DataUnit& nick) {
    VXMutexLock l(Image::find_lock());
    auto t = nick_tables().find(this);
    if (t == nick_tables().end()) return Image();
    auto it = t->second.find(hi_str(nick));
    return it == t->second.end() ? Image() : *it->second;
}

Image PlatformData::find_image_by_objname(const DataUnit& name) {
    DataUnit error;
    LookupExpiry since;  // a name that failed for a look-up's time-out says so
    Asn1Value oi = name2oi(name, error);
    if (!oi) {
        since.raise_if_expired();
        throw hi_exc<ProcessFailX>(70);
    }
    // A conversion that gives a value and also an error text counts as failed.
    if (error.size()) throw hi_exc<ProcessFailX>(71);
    return find_image_by_oi(static_cast<DataUnit>(oi));
}

Image Platform::find_image_by_oi(const DataUnit& encoded) {
    return need()->find_image_by_oi(encoded);
}
Image Platform::find_image_by_objname(const DataUnit& name) {
    return need()->find_image_by_objname(name);
}
Image Platform::find_image_by_nickname(const DataUnit& nick) {
    return need()->find_image_by_nickname(nick);
}

// This conversion and the two after it know no names and answer with empty text.
DataUnit PlatformData::oi2name(const Asn1Value&) {
    return DataUnit();
}
DataUnit PlatformData::oi2fullname(const Asn1Value&) {
    return DataUnit();
}
DataUnit PlatformData::oc2name(const Asn1Value&) {
    return DataUnit();
}

// Counts the entries by instance; nicknames are not included.
size_t hi_image_table_size(PlatformData* p) {
    VXMutexLock l(Image::find_lock());
    auto t = tables().find(p);
    return t == tables().end() ? 0 : t->second.size();
}

// Knows no names: it returns an empty value and leaves the error text alone, which
// find_image_by_objname and convert turn into an exception.
Asn1Value PlatformData::name2oi(const DataUnit&, DataUnit&) {
    return Asn1Value();
}

// Either form of a name finds the image, since the key is canonical. The handle is copied while
// the lock is held, so the image cannot be released between finding and counting it.
Image PlatformData::find_image_by_oi(const DataUnit& encoded) {
    VXMutexLock l(Image::find_lock());
    auto t = tables().find(this);
    if (t == tables().end()) return Image();
    auto it = t->second.find(hi_str(hi_canonical_oi(encoded)));
    return it == t->second.end() ? Image() : *it->second;
}

// ---------------------------------------------------------------------------
// Image

Image::Image(ImageData* b) {
    // A null body gives a null handle.
    if (!b) return;
    VXMutexLock l(b->op_lock);
    b->hi_take();
    body_ = b;
}

Image::Image(const Image& o) : HiHandle() {
    Error::operator=(o);
    if (!o.body_) return;
    { VXMutexLock wait_for_operation(o.body_->op_lock); }
    // Done before the count is taken, so the copy refers to the replacement if there is one. It
    // moves o itself along too, although o is const.
    o.follow();
    o.body_->hi_take();
    body_ = o.body_;
}

// Gives up one reference and sets b to null in every case. An image in the table with one user
// handle has two references; when the handle goes, one is left, the table's, and the image is
// taken out and deleted. With a nickname there were three, so two remain and the image stays. The
// table's reference alone does not keep an image alive.
void Image::release_rule(ImageData*& b) {
    // Under find_lock.
    if (!b) return;
    bool was_zero = false;
    bool zero = b->hi_drop(&was_zero);
    // The count had already reached zero, so the body is being destroyed elsewhere and must not be
    // touched.
    if (was_zero) {
        b = nullptr;
        return;
    }
    if (zero) {
        b->free_attrs();
        delete b;
        b = nullptr;
        return;
    }
    // Two or more holders are left, so at least one is not the image table.
    if (b->hi_refs() != 1) {
        b = nullptr;
        return;
    }
    // The last other holder may be the image table of the body's own platform.
    PlatformData* p = b->platform.body();
    auto t = tables().find(p);
    if (t != tables().end()) {
        auto it = t->second.find(hi_str(hi_canonical_oi(b->get_encoded_oi())));
        // If the entry is missing or has another body, the last reference belongs to an ordinary
        // holder and the image must live on.
        if (it != t->second.end() && it->second->body() == b) {
            Image* h = it->second;
            t->second.erase(it);
            if (t->second.empty()) tables().erase(t);
            // The entry's reference is dropped by hand below. Left to the destructor of the
            // handle, it would enter this rule a second time for the same body.
            Detach::forget(h);
            delete h;
            b->hi_drop();
            b->free_attrs();
            delete b;
        }
    }
    b = nullptr;
}

// Moves the handle from a replaced image to its replacement, giving up the old reference and
// taking a new one. It is const because reading methods need it too, hence the cast.
void Image::follow() const {
    auto* self = const_cast<Image*>(this);
    while (self->body_ && self->body_->replacement.body_) {
        // This copy also keeps the replacement alive: the old body owns the handle to it, and the
        // release below may destroy that body.
        Image next(self->body_->replacement);  // follows the replacement's own first
        VXMutexLock l(find_lock());
        ImageData* old = self->body_;
        release_rule(old);
        // A reference for this handle; the one held by next goes when next leaves its scope.
        next.body_->hi_take();
        self->body_ = next.body_;
    }
}

// No exception may leave a destructor, since that would end the program, so all are caught here.
// Those of the library are thrown as pointers and must be deleted.
Image::~Image() {
    if (!body_) return;
    try {
        follow();
        VXMutexLock l(find_lock());
        release_rule(body_);
    } catch (ExceptionType* e) {
        delete e;
    } catch (...) {
    }
    body_ = nullptr;
}

Image& Image::operator=(const Image& o) {
    // The error state goes with the handle, as in the copy constructor.
    Error::operator=(o);
    VXMutexLock l(find_lock());
    if (o.body_) {
        o.follow();
        // The new reference is taken before the old one is released, so assigning a handle to
        // itself does not bring the count to zero.
        o.body_->hi_take();
    }
    ImageData* old = body_;
    body_ = o.body_;
    // Works on a local pointer because the rule sets its argument to null, which would otherwise
    // wipe out the body just assigned.
    release_rule(old);
    return *this;
}

// Asked for by the constructors and by the look-ups by object name and nickname; find_by_oi only
// needs a platform handle that is not null.
static void need_platform(const Platform& p) {
    if (p.get_plat_id() != 1) throw new InvalidX();
}

static Image lookup(const DataUnit& encoded) {
    Platform def = Platform::default_platform();
    if (!def) throw new InvalidX();
    return def.body()->find_image_by_oi(encoded);
}

// Converts a name as PlatformData::find_image_by_objname does, but reports a failure as InvalidX
// instead of ProcessFailX.
static Asn1Value convert(Platform& p, const DataUnit& objname) {
    DataUnit error;
    LookupExpiry since;
    Asn1Value oi = p.body()->name2oi(objname, error);
    if (!oi) {
        since.raise_if_expired();
        throw hi_exc<InvalidX>(70);
    }
    if (error.size()) throw hi_exc<InvalidX>(71);
    return oi;
}

// With the name duNONE this makes a new image without an instance, to be created later under a
// superior. Any other name is converted and gives the image already known for that instance, or a
// new one.
Image::Image(const DataUnit& objname, const DataUnit& objclass, Platform p) {
    need_platform(p);
    Asn1Value oc;  // the class value comes with the implementation's name conversions
    (void)objclass;
    if (objname == duNONE) {
        // There is no instance to search by, so each such call gets a body of its own.
        ImageData* b = hi_body_factory().make_image(Asn1Value(), oc, p);
        {
            VXMutexLock l(b->count_mutex);
            b->shared = 0;
        }
        // The class of the object to create.
        if (objclass.size()) b->objclass = objclass.copy();
        b->hi_take();
        body_ = b;
        return;
    }
    // Converted before the lock is taken: a name look-up may run into its time-out, and other
    // threads should not wait for it.
    Asn1Value oi = convert(p, objname);
    // Held from the search until the count is taken, so no other thread can register or release
    // this image in between.
    VXMutexLock l(find_lock());
    Image found = lookup(static_cast<DataUnit>(oi));
    ImageData* b = found.body_;
    // A known image that is not marked as existing gives way to a new body if another class is
    // asked for. One marked YES is used whatever class the caller names.
    if (b && b->existence != ImageData::YES && objclass.size() && b->get_objclass() != objclass) b = nullptr;
    if (!b) {
        b = hi_body_factory().make_image(oi, oc, p);
        if (objclass.size()) b->objclass = objclass.copy();
    }
    // The local handle gives its own reference back on return, so this one must have been taken by
    // then.
    b->hi_take();
    body_ = b;
}

// Interns by instance value; an empty value gives a null handle. The class is used only when a new
// body has to be made, and an image already known keeps its own.
Image::Image(const Asn1Value& oi, const Asn1Value& oc, Platform p) {
    need_platform(p);
    if (!oi) return;
    VXMutexLock l(find_lock());
    Image found = lookup(static_cast<DataUnit>(oi));
    ImageData* b = found.body_ ? found.body_ : hi_body_factory().make_image(oi, oc, p);
    b->hi_take();
    body_ = b;
}

Image Image::find_by_oi(const DataUnit& encoded, Platform p) {
    if (!p) throw new InvalidX();
    return p.body()->find_image_by_oi(encoded);
}

Image Image::find_by_objname(const DataUnit& objname, Platform p) {
    need_platform(p);
    Asn1Value oi = convert(p, objname);
    VXMutexLock l(find_lock());
    return lookup(static_cast<DataUnit>(oi));
}

Image Image::find_by_nickname(const DataUnit& nick, Platform p) {
    need_platform(p);
    return p.body()->find_image_by_nickname(nick);
}

// This getter and the next two answer for a null handle with an empty value, and they read the
// present body without moving on to a replacement.
Asn1Value Image::get_oi() const {
    return body_ ? body_->get_oi() : Asn1Value();
}
DataUnit Image::get_encoded_oi() const {
    return body_ ? body_->get_encoded_oi() : DataUnit();
}
Asn1Value Image::get_oc() const {
    // Without a class name there is nothing to give, so the body is not asked for a class value.
    if (!body_ || body_->get_objclass().size() == 0) return Asn1Value();
    return body_->get_oc();
}

// The way to the body for the methods below: they act on the replacement once an image has been
// replaced. need() comes first because follow() lets a null body pass. The pointer returned is not
// counted; it is valid only while this handle keeps the body.
ImageData* Image::use() const {
    need();
    follow();
    return body_;
}

unsigned long Image::num_albums() {
    ImageData* b = use();
    VXMutexLock l(b->op_lock);  // the links change it under this lock
    return b->album_count;
}
// This and the other plain forwarders take no lock on the body here; locking during the operation
// is left to the body.
DataUnit Image::get_state() {
    return use()->get_state();
}
char Image::exists() {
    return use()->exists();
}
char Image::send_event(DataUnit type, DataUnit info, struct tm* when) {
    return use()->send_event(type, info, when);
}
char Image::set_from_ref(Image& ref) {
    ImageData* b = use();
    // Tested here, so the body does not receive a null reference image.
    if (!ref.body()) throw hi_exc<InvalidX>(76);
    return b->set_from_ref(ref);
}
char Image::create_within(const DataUnit& superior, Image& ref, const double timeout) {
    ImageData* b = use();
    // Only an image made with the name duNONE can be created under a superior; one that has a name
    // already is refused.
    if (b->get_objname() != duNONE) throw hi_exc<InvalidX>(77);
    return b->create_within(superior, ref, timeout);
}
Waiter Image::start_create_within(const DataUnit& superior, Image& ref, const Callback& cb) {
    ImageData* b = use();
    // Same condition as the blocking form. It is thrown at the call itself and does not come
    // through the callback or the Waiter.
    if (b->get_objname() != duNONE) throw hi_exc<InvalidX>(77);
    return b->start_create_within(superior, ref, cb);
}
char Image::send_event(const DataUnit& type, Asn1Value& info, Asn1Value& when) {
    return use()->send_event(type, info, when);
}
Image Image::snapshot(const DataUnit& nickname) {
    return use()->snapshot(nickname);
}
DataUnit Image::get_prop(const DataUnit& name) {
    return use()->get_prop(name);
}
char Image::set_prop(const DataUnit& name, const DataUnit& value) {
    return use()->set_prop(name, value);
}
DataUnit Image::get_objname() {
    return use()->get_objname();
}
DataUnit Image::get_objclass() {
    return use()->get_objclass();
}
char Image::set_objclass(const DataUnit& cls) {
    return use()->set_objclass(cls);
}
DataUnit Image::get_nickname() {
    return use()->get_nickname();
}
char Image::set_nickname(const DataUnit& nick) {
    return use()->set_nickname(nick);
}
// Asks the body, so the answer is not the error state that this handle carries and copies itself.
DataUnit Image::get_last_error() {
    return use()->get_last_error();
}
DataUnit Image::get_userdata(const DataUnit& key) {
    return use()->get_userdata(key);
}
char Image::set_userdata(const DataUnit& key, const DataUnit& value) {
    return use()->set_userdata(key, value);
}
HiDUArray Image::get_attr_names(char all) {
    return use()->get_attr_names(all);
}
unsigned long Image::get_attr_numerrors() {
    return use()->get_attr_numerrors();
}
DataUnit Image::get_attr_prop(const DataUnit& attr, const DataUnit& prop) {
    return use()->get_attr_prop(attr, prop);
}
char Image::set_attr_prop(const DataUnit& attr, const DataUnit& prop, const DataUnit& value) {
    return use()->set_attr_prop(attr, prop, value);
}
char Image::attr_exists(const DataUnit& attr) {
    return use()->attr_exists(attr);
}
char Image::attr_changed(const DataUnit& attr) {
    return use()->attr_changed(attr);
}
DataUnit Image::get_attr_trackmode(const DataUnit& attr) {
    return use()->get_attr_trackmode(attr);
}
DataUnit Image::get_attr_last_error(const DataUnit& attr) {
    return use()->get_attr_last_error(attr);
}
// The blocking operations take a timeout; their start_ forms take a callback instead and return a
// Waiter.
char Image::boot(const double timeout) {
    return use()->boot(timeout);
}
Waiter Image::start_boot(const Callback& cb) {
    return use()->start_boot(cb);
}
char Image::boot(HiDUArray attrs, double timeout) {
    return use()->boot(attrs, timeout);
}
Waiter Image::start_boot(HiDUArray attrs, const Callback& cb) {
    return use()->start_boot(attrs, cb);
}
char Image::shutdown(const double timeout) {
    return use()->shutdown(timeout);
}
Waiter Image::start_shutdown(const Callback& cb) {
    return use()->start_shutdown(cb);
}
DataUnit Image::get(const DataUnit& attr, unsigned long flags) {
    return use()->get(attr, flags);
}
DataUnit Image::get_str(const DataUnit& attr, unsigned long flags) {
    return use()->get_str(attr, flags);
}
long Image::get_long(const DataUnit& attr) {
    return use()->get_long(attr);
}
GenInt Image::get_gint(const DataUnit& attr) {
    return use()->get_gint(attr);
}
double Image::get_dbl(const DataUnit& attr) {
    return use()->get_dbl(attr);
}
Morf Image::get_raw(const DataUnit& attr) {
    return use()->get_raw(attr);
}
char Image::set(const DataUnit& attr, const DataUnit& value, const DataUnit& op, unsigned long flags) {
    return use()->set(attr, value, op, flags);
}
char Image::set_str(const DataUnit& attr, const DataUnit& value, const DataUnit& op, unsigned long flags) {
    return use()->set_str(attr, value, op, flags);
}
char Image::set_long(const DataUnit& attr, long value, const DataUnit& op) {
    return use()->set_long(attr, value, op);
}
// The number is passed on by reference, not as a copy, and so is the value in set_raw.
char Image::set_gint(const DataUnit& attr, GenInt& value, const DataUnit& op) {
    return use()->set_gint(attr, value, op);
}
char Image::set_dbl(const DataUnit& attr, double value, const DataUnit& op) {
    return use()->set_dbl(attr, value, op);
}
char Image::set_raw(const DataUnit& attr, Morf& value, const DataUnit& op) {
    return use()->set_raw(attr, value, op);
}
DataUnit Image::get_set(const DataUnit& attr, unsigned long flags) {
    return use()->get_set(attr, flags);
}
DataUnit Image::get_set_str(const DataUnit& attr, unsigned long flags) {
    return use()->get_set_str(attr, flags);
}
long Image::get_set_long(const DataUnit& attr) {
    return use()->get_set_long(attr);
}
GenInt Image::get_set_gint(const DataUnit& attr) {
    return use()->get_set_gint(attr);
}
double Image::get_set_dbl(const DataUnit& attr) {
    return use()->get_set_dbl(attr);
}
Morf Image::get_set_raw(const DataUnit& attr) {
    return use()->get_set_raw(attr);
}
char Image::revert() {
    return use()->revert();
}
char Image::store(const double timeout) {
    return use()->store(timeout);
}
Waiter Image::start_store(const Callback& cb) {
    return use()->start_store(cb);
}
// Makes no demand on the object name, unlike create_within.
char Image::create(Image& ref, const double timeout) {
    return use()->create(ref, timeout);
}
Waiter Image::start_create(Image& ref, const Callback& cb) {
    return use()->start_create(ref, cb);
}
char Image::destroy(const double timeout) {
    return use()->destroy(timeout);
}
Waiter Image::start_destroy(const Callback& cb) {
    return use()->start_destroy(cb);
}
DataUnit Image::call(const DataUnit& action, const DataUnit& arg, const double timeout) {
    return use()->call(action, arg, timeout);
}
Morf Image::call_raw(const DataUnit& action, Morf arg, const double timeout) {
    return use()->call_raw(action, arg, timeout);
}
Waiter Image::start(const DataUnit& action, const DataUnit& arg, const Callback& cb) {
    return use()->start(action, arg, cb);
}
Waiter Image::start_raw(const DataUnit& action, Morf arg, const Callback& cb) {
    return use()->start_raw(action, arg, cb);
}
Syntax Image::get_param_syntax(const DataUnit& action) {
    return use()->get_param_syntax(action);
}
Syntax Image::get_result_syntax(const DataUnit& action) {
    return use()->get_result_syntax(action);
}
char Image::when(const DataUnit& event, const Callback& cb) {
    return use()->when(event, cb);
}
Syntax Image::get_when_syntax(const DataUnit& event) {
    return use()->get_when_syntax(event);
}
