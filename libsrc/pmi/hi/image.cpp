// The Image handle: interning per object instance, replacement images and the release
// rule.
#include <string>
#include <unordered_map>

#include "pmi/Asn1Tag.h"
#include "pmi/HiIdentity.h"
#include "pmi/Image.h"

namespace {
// The image tables of the platforms, guarded by Image::find_lock.
typedef std::unordered_map<std::string, Image*> ImageTable;
std::unordered_map<const PlatformData*, ImageTable>& tables() {
    static auto* t = new std::unordered_map<const PlatformData*, ImageTable>;
    return *t;
}

// A handle object whose body pointer is dropped without a release (the body is gone).
struct Detach : Image {
    static void forget(Image* h) { static_cast<Detach*>(h)->body_ = nullptr; }
};
}  // namespace

VXMutex& Image::find_lock() {
    static VXMutex* m = new VXMutex(PTHREAD_MUTEX_RECURSIVE);
    return *m;
}

DataUnit hi_canonical_oi(const DataUnit& encoded) {
    if (encoded.size() == 0) return DataUnit();
    try {
        Asn1Value v(encoded);
        if (v.tag() != Asn1Tag(CLASS_CONT, 2) && v.tag() != Asn1Tag(CLASS_CONT, 4))
            return encoded.copy();
        Asn1Value full;
        full.start_construct(Asn1Tag(CLASS_CONT, 2), 0);
        if (v.tag() == Asn1Tag(CLASS_CONT, 4)) {
            Asn1Value sys = hi_local_system_rdn();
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
    return encoded.copy();
}

void hi_register_image(PlatformData* p, const DataUnit& encoded, ImageData* b) {
    VXMutexLock l(Image::find_lock());
    std::string key = hi_str(hi_canonical_oi(encoded));
    Image*& slot = tables()[p][key];
    Image* old = slot;
    slot = new Image(b);
    delete old;
}

void hi_unregister_image(PlatformData* p, const DataUnit& encoded, ImageData* b) {
    VXMutexLock l(Image::find_lock());
    auto t = tables().find(p);
    if (t == tables().end()) return;
    auto it = t->second.find(hi_str(hi_canonical_oi(encoded)));
    if (it == t->second.end() || it->second->body() != b) return;
    Image* h = it->second;
    t->second.erase(it);
    if (t->second.empty()) tables().erase(t);
    Detach::forget(h);  // b is being destroyed: its entry's reference goes with it
    delete h;
}

size_t hi_image_table_size(PlatformData* p) {
    VXMutexLock l(Image::find_lock());
    auto t = tables().find(p);
    return t == tables().end() ? 0 : t->second.size();
}

Asn1Value PlatformData::name2oi(const DataUnit&, DataUnit&) {
    return Asn1Value();
}

Image PlatformData::find_image_by_oi(const DataUnit& encoded) {
    VXMutexLock l(Image::find_lock());
    auto t = tables().find(this);
    if (t == tables().end()) return Image();
    auto it = t->second.find(hi_str(hi_canonical_oi(encoded)));
    return it == t->second.end() ? Image() : *it->second;
}

// ---------------------------------------------------------------------------
// ImageData

ImageData::ImageData(const Asn1Value& oi, const Asn1Value& oc, const Platform& p)
    : HiBody(false), op_lock(PTHREAD_MUTEX_RECURSIVE), platform(p) {
    if (oi) encoded_oi = static_cast<DataUnit>(oi).copy();
    (void)oc;
}

ImageData::~ImageData() {
    free_attrs();
}

void ImageData::free_attrs() {
    while (AttrTracker* a = attrs.deq()) delete a;
}

DataUnit ImageData::get_prop(const DataUnit& name) {
    if (name == duOBJNAME) return get_objname();
    if (name == duOBJCLASS) return get_objclass();
    if (name == duSHARED) return shared ? duYES : duNO;
    if (name == duEXISTS) return existence == 1 ? duYES : existence == 2 ? duNO : duMAYBE;
    throw new InvalidX();
}

char ImageData::set_prop(const DataUnit&, const DataUnit&) {
    throw new InvalidX();
}

// ---------------------------------------------------------------------------
// Image

Image::Image(ImageData* b) {
    if (!b) return;
    VXMutexLock l(b->op_lock);
    b->hi_take();
    body_ = b;
}

Image::Image(const Image& o) : HiHandle() {
    Error::operator=(o);
    if (!o.body_) return;
    { VXMutexLock wait_for_operation(o.body_->op_lock); }
    o.follow();
    o.body_->hi_take();
    body_ = o.body_;
}

void Image::release_rule(ImageData*& b) {
    // Under find_lock.
    if (!b) return;
    bool was_zero = false;
    bool zero = b->hi_drop(&was_zero);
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
    if (b->hi_refs() != 1) {
        b = nullptr;
        return;
    }
    // The last other holder may be the image table of the body's own platform.
    PlatformData* p = b->platform.body();
    auto t = tables().find(p);
    if (t != tables().end()) {
        auto it = t->second.find(hi_str(hi_canonical_oi(b->get_encoded_oi())));
        if (it != t->second.end() && it->second->body() == b) {
            Image* h = it->second;
            t->second.erase(it);
            if (t->second.empty()) tables().erase(t);
            Detach::forget(h);
            delete h;
            b->hi_drop();
            b->free_attrs();
            delete b;
        }
    }
    b = nullptr;
}

void Image::follow() const {
    auto* self = const_cast<Image*>(this);
    while (self->body_ && self->body_->replacement.body_) {
        Image next(self->body_->replacement);  // follows the replacement's own first
        VXMutexLock l(find_lock());
        ImageData* old = self->body_;
        release_rule(old);
        next.body_->hi_take();
        self->body_ = next.body_;
    }
}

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
    Error::operator=(o);
    VXMutexLock l(find_lock());
    if (o.body_) {
        o.follow();
        o.body_->hi_take();
    }
    ImageData* old = body_;
    body_ = o.body_;
    release_rule(old);
    return *this;
}

static void need_platform(const Platform& p) {
    if (p.get_plat_id() != 1) throw new InvalidX();
}

static Image lookup(const DataUnit& encoded) {
    Platform def = Platform::default_platform();
    if (!def) throw new InvalidX();
    return def.body()->find_image_by_oi(encoded);
}

static Asn1Value convert(Platform& p, const DataUnit& objname) {
    DataUnit error;
    Asn1Value oi = p.body()->name2oi(objname, error);
    if (!oi) throw hi_exc<InvalidX>(70);
    if (error.size()) throw hi_exc<InvalidX>(71);
    return oi;
}

Image::Image(const DataUnit& objname, const DataUnit& objclass, Platform p) {
    need_platform(p);
    Asn1Value oc;  // the class value comes with the implementation's name conversions
    (void)objclass;
    if (objname == duNONE) {
        ImageData* b = hi_body_factory().make_image(Asn1Value(), oc, p);
        {
            VXMutexLock l(b->count_mutex);
            b->shared = 0;
        }
        b->hi_take();
        body_ = b;
        return;
    }
    Asn1Value oi = convert(p, objname);
    VXMutexLock l(find_lock());
    Image found = lookup(static_cast<DataUnit>(oi));
    ImageData* b = found.body_;
    if (b && b->existence != 1 && objclass.size() && b->get_objclass() != objclass) b = nullptr;
    if (!b) {
        b = hi_body_factory().make_image(oi, oc, p);
        if (objclass.size()) b->objclass = objclass.copy();
    }
    b->hi_take();
    body_ = b;
}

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

DataUnit Image::get_encoded_oi() const {
    return body_ ? body_->get_encoded_oi() : DataUnit();
}
DataUnit Image::get_objname() {
    need();
    follow();
    return body_->get_objname();
}
DataUnit Image::get_objclass() {
    need();
    follow();
    return body_->get_objclass();
}
DataUnit Image::get_prop(const DataUnit& n) {
    need();
    follow();
    return body_->get_prop(n);
}
char Image::set_prop(const DataUnit& n, const DataUnit& v) {
    need();
    follow();
    return body_->set_prop(n, v);
}
