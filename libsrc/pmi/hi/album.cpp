// Albums: the handle and its tear-down, the membership links and their cursors, the
// album properties and the operations on every member.
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pmi/Album.h"
#include "pmi/Debug.h"
#include "pmi/HiLookupTime.h"
#include "pmi/Scheduler.h"

Debug hi_debug("hi_debug", 0, stderr);

namespace {
std::string str(const DataUnit& d) {
    return hi_str(d);
}

// The album nickname tables, guarded by Album::find_lock.
typedef std::map<std::string, Album*> AlbumTable;
std::unordered_map<const PlatformData*, AlbumTable>& registry() {
    static auto* t = new std::unordered_map<const PlatformData*, AlbumTable>;
    return *t;
}

// Handles of the registry let go of their body without the tear-down of ~Album; a
// body being destroyed is only forgotten.
struct Plain : Album {
    static void forget(Album* h) { static_cast<Plain*>(h)->body_ = nullptr; }
    static void release(Album* h) {
        AlbumData* b = h->body();
        forget(h);
        if (b && b->hi_drop()) delete b;
    }
};

AlbumData* registered(const PlatformData* p, const DataUnit& nick) {
    if (!p || nick.size() == 0) return nullptr;
    auto t = registry().find(p);
    if (t == registry().end()) return nullptr;
    auto it = t->second.find(str(nick));
    return it == t->second.end() ? nullptr : it->second->body();
}

void unregister(const PlatformData* p, const DataUnit& nick, AlbumData* b, bool release) {
    auto t = registry().find(p);
    if (t == registry().end()) return;
    auto it = t->second.find(str(nick));
    if (it == t->second.end() || it->second->body() != b) return;
    Album* h = it->second;
    t->second.erase(it);
    if (t->second.empty()) registry().erase(t);
    if (release)
        Plain::release(h);
    else
        Plain::forget(h);
    delete h;
}

void register_album(const PlatformData* p, const DataUnit& nick, AlbumData* b) {
    Album*& slot = registry()[p][str(nick)];
    Album* old = slot;
    slot = new Album(b);
    if (old) {
        Plain::release(old);
        delete old;
    }
}

// Takes one reference off a link; at zero the link leaves both lists and is freed
// (its handles let go of the album and the image). True when it was freed.
bool drop_link(AlbumImageData* l) {
    AlbumData* ab = l->album.body();
    ImageData* ib = l->image.body();
    {
        VXMutexLock al(ab->count_mutex);
        VXMutexLock ll(l->mutex);
        if (l->refcnt == 0 || --l->refcnt != 0) return false;
        (l->album_prev ? l->album_prev->album_next : ab->first_link) = l->album_next;
        (l->album_next ? l->album_next->album_prev : ab->last_link) = l->album_prev;
    }
    {
        VXMutexLock il(ib->op_lock);
        (l->image_prev ? l->image_prev->image_next : ib->album_first) = l->image_next;
        (l->image_next ? l->image_next->image_prev : ib->album_last) = l->image_prev;
    }
    delete l;
    return true;
}

// One more reference on a live link (under the lock of the list it was found in).
bool take_live(AlbumImageData* l) {
    VXMutexLock ll(l->mutex);
    if (l->deleted) return false;
    ++l->refcnt;
    return true;
}
}  // namespace

void hi_register_album(PlatformData* p, const DataUnit& nick, AlbumData* b) {
    VXMutexLock l(Album::find_lock());
    register_album(p, nick, b);
}

void hi_unregister_album(PlatformData* p, const DataUnit& nick, AlbumData* b) {
    VXMutexLock l(Album::find_lock());
    unregister(p, nick, b, false);
}

Album PlatformData::find_album_by_nickname(const DataUnit& nick) {
    VXMutexLock l(Album::find_lock());
    return Album(registered(this, nick));
}

Album Platform::find_album_by_nickname(const DataUnit& nick) {
    return need()->find_album_by_nickname(nick);
}

// ---------------------------------------------------------------------------
// Links and cursors

AlbumImageData::AlbumImageData(Album& a, Image& i)
    : album(a), image(i.body()), mutex(PTHREAD_MUTEX_RECURSIVE) {}

AlbumImage::AlbumImage(Album& album, Image& image) : link_(nullptr) {
    AlbumData* ab = album.body();
    if (!ab || !image) throw new InvalidX();
    ImageData* ib = ImageData::imdata(image);
    auto* l = new AlbumImageData(album, image);
    // The cursor's reference and the membership's, both before anyone can see the link:
    // a callback of the event below may end the membership at once.
    l->refcnt = 2;
    {
        VXMutexLock al(ab->count_mutex);
        l->album_prev = ab->last_link;
        (ab->last_link ? ab->last_link->album_next : ab->first_link) = l;
        ab->last_link = l;
        ++ab->member_count;
    }
    {
        VXMutexLock il(ib->op_lock);
        l->image_prev = ib->album_last;
        (ib->album_last ? ib->album_last->image_next : ib->album_first) = l;
        ib->album_last = l;
        ++ib->album_count;
    }
    link_ = l;
    Image member(ib);
    ab->clude_event(duIMAGE_INCLUDED, member);
}

AlbumImage AlbumImage::on(AlbumImageData* l) {
    AlbumImage c;
    if (l && take_live(l)) c.link_ = l;
    return c;
}

AlbumImage::AlbumImage(const AlbumImage& o) : link_(o.link_) {
    if (link_) {
        VXMutexLock ll(link_->mutex);
        ++link_->refcnt;
    }
}

AlbumImage& AlbumImage::operator=(const AlbumImage& o) {
    AlbumImageData* n = o.link_;
    if (n) {
        VXMutexLock ll(n->mutex);
        ++n->refcnt;
    }
    release();
    link_ = n;
    return *this;
}

AlbumImage::~AlbumImage() {
    release();
}

void AlbumImage::release() {
    AlbumImageData* l = link_;
    link_ = nullptr;
    if (l) drop_link(l);
}

AlbumImage::operator Album() const {
    return link_ ? link_->album : Album();
}

AlbumImage::operator Image() const {
    return link_ ? Image(link_->image.body()) : Image();
}

namespace {
// A cursor on the first live link after `from` along one of its two lists (the caller
// holds that list's lock).
AlbumImage next_live(AlbumImageData* from, AlbumImageData* AlbumImageData::*next) {
    for (AlbumImageData* n = from->*next; n; n = n->*next) {
        AlbumImage c = AlbumImage::on(n);
        if (c) return c;
    }
    return AlbumImage();
}
}  // namespace

AlbumImage AlbumImage::next_image() const {
    if (!link_) return AlbumImage();
    VXMutexLock al(link_->album.body()->count_mutex);
    return next_live(link_, &AlbumImageData::album_next);
}

AlbumImage AlbumImage::next_album() const {
    if (!link_) return AlbumImage();
    VXMutexLock il(link_->image.body()->op_lock);
    return next_live(link_, &AlbumImageData::image_next);
}

void AlbumImage::delete_yourself() {
    AlbumImageData* l = link_;
    if (!l) return;
    {
        VXMutexLock ll(l->mutex);
        if (l->deleted) return;
        l->deleted = 1;
    }
    AlbumData* ab = l->album.body();
    ImageData* ib = l->image.body();
    {
        VXMutexLock al(ab->count_mutex);
        --ab->member_count;
    }
    {
        VXMutexLock il(ib->op_lock);
        --ib->album_count;
    }
    Image member(ib);
    ab->clude_event(duIMAGE_EXCLUDED, member);
    if (drop_link(l)) link_ = nullptr;  // the membership reference
}

AlbumImage ImageData::first_album() {
    VXMutexLock il(op_lock);
    AlbumImage c = AlbumImage::on(album_first);
    return c ? c : album_first ? next_live(album_first, &AlbumImageData::image_next) : c;
}

char ImageData::is_in_album(Album& a) {
    for (AlbumImage c = first_album(); c; c = c.next_album())
        if (c.link()->album.body() == a.body()) return 1;
    return 0;
}

AlbumImage Image::first_album() {
    return use()->first_album();
}
char Image::is_in_album(Album& a) {
    return use()->is_in_album(a);
}

AlbumImage AlbumData::first_image() {
    VXMutexLock al(count_mutex);
    AlbumImage c = AlbumImage::on(first_link);
    return c ? c : first_link ? next_live(first_link, &AlbumImageData::album_next) : c;
}

// ---------------------------------------------------------------------------
// The handle

VXMutex& Album::find_lock() {
    static VXMutex* m = new VXMutex(PTHREAD_MUTEX_RECURSIVE);
    return *m;
}

Album::Album(const DataUnit& nick, Platform p) {
    if (p.get_plat_id() != 1) throw new InvalidX();
    VXMutexLock l(find_lock());
    if (registered(p.body(), nick)) throw hi_exc<InvalidX>(97);
    AlbumData* b = hi_body_factory().make_album(p, nick);
    b->hi_take();
    body_ = b;
}

Album::~Album() {
    AlbumData* b = body_;
    body_ = nullptr;
    if (!b) return;
    try {
        VXMutexLock fl(find_lock());
        bool reg = false, tear = false;
        {
            VXMutexLock bl(b->count_mutex);
            if (b->refcnt == 0) return;
            if (--b->refcnt == 0) {
                // Nothing holds it any more, not even a registry entry.
                bl.unlock();
                delete b;
                return;
            }
            if (!b->tearing_down) {
                reg = registered(b->platform.body(), b->nickname) == b;
                unsigned long internal = b->member_count + (b->trackmode == 3 ? 1 : 0) + reg;
                tear = b->refcnt == internal;
            }
        }
        if (!tear) return;
        // Only internal references are left: empty the album and delete it.
        b->tearing_down = 1;
        Album self(b);
        if (b->trackmode == 3) b->set_prop(duTRACKMODE, duSNAP);
        for (AlbumImage c = b->first_image(); c;) {
            AlbumImage next = c.next_image();
            c.delete_yourself();
            c = next;
        }
        VXMutexLock bl(b->count_mutex);
        if (b->refcnt == 1u + (reg ? 1u : 0u)) {
            bl.unlock();
            Plain::forget(&self);
            if (reg) unregister(b->platform.body(), b->nickname, b, false);
            delete b;
            return;
        }
        b->tearing_down = 0;  // someone took it meanwhile
    } catch (ExceptionType* e) {
        delete e;
    } catch (...) {
    }
}

Album Album::find_by_nickname(const DataUnit& nick, Platform p) {
    if (p.get_plat_id() != 1) throw new InvalidX();
    return p.body()->find_album_by_nickname(nick);
}

AlbumImage Album::first_image() {
    return need()->first_image();
}
unsigned long Album::num_images() {
    AlbumData* b = need();
    VXMutexLock l(b->count_mutex);  // the links change it under this lock
    return b->member_count;
}

// ---------------------------------------------------------------------------
// The body: properties, user data, membership

AlbumData::AlbumData(const Platform& p, const DataUnit& nick)
    : HiBody(true), platform(p), nickname(nick.copy()) {}

AlbumData::~AlbumData() {}

Album AlbumData::snapshot(const DataUnit&) {
    throw hi_exc<ProcessFailX>(51);
}
DataUnit AlbumData::get_derivation() {
    return get_prop(duDERIVATION);
}
char AlbumData::set_derivation(const DataUnit& d) {
    return set_prop(duDERIVATION, d);
}

DataUnit AlbumData::get_prop(const DataUnit& name) {
    static const DataUnit* const states[] = {&duDOWN, &duBOOT, &duUP, &duSHUTDOWN};
    static const DataUnit* const modes[] = {&duNONE, &duSNAP, &duPOLL, &duTRACK};
    if (name == duSTATE) return state >= 0 && state <= 3 ? *states[state] : duEMPTY;
    if (name == duDERIVATION) return derivation;
    if (name == duNICKNAME) return nickname;
    if (name == duOWNERSHIP) return ownership;
    if (name == duACCESS) return access;
    if (name == duLAST_ERROR) return last_error;
    if (name == duAUTOIMAGE) return autoimage ? duYES : duNO;
    if (name == duSHARED) return shared ? duYES : duNO;
    if (name == duTRACKMODE) return trackmode >= 0 && trackmode <= 3 ? *modes[trackmode] : duEMPTY;
    if (name == duREPORT_ANY_ERROR || name == duREPORT_GET_LIST_ERROR) return get_userdata(name);
    return duEMPTY;
}

char AlbumData::set_prop(const DataUnit& name, const DataUnit& value) {
    // The registry's lock comes before the body's.
    VXMutexLock fl(Album::find_lock());
    VXMutexLock l(count_mutex);
    if (name == duSTATE) throw hi_exc<InvalidX>(62);
    if (name == duDERIVATION) {
        derivation = value.copy();
    } else if (name == duNICKNAME) {
        const PlatformData* p = platform.body();
        if (nickname.size()) unregister(p, nickname, this, true);
        nickname = value.copy();
        if (nickname.size()) register_album(p, nickname, this);
    } else if (name == duOWNERSHIP) {
        ownership = value.copy();
    } else if (name == duACCESS) {
        access = value.copy();
    } else if (name == duLAST_ERROR) {
        last_error = value.copy();
    } else if (name == duAUTOIMAGE) {
        if (value == duYES)
            autoimage = 1;
        else if (value == duNO)
            autoimage = 0;
        else
            throw hi_exc<InvalidX>(98, str(value).c_str());
    } else if (name == duSHARED) {
        throw hi_exc<InvalidX>(83);
    } else if (name == duTRACKMODE) {
        int m = value == duSNAP ? 1 : value == duPOLL ? 2 : value == duTRACK ? 3 : -1;
        if (m < 0) throw hi_exc<InvalidX>(86, str(value).c_str());
        trackmode = m;
    } else if (name == duREPORT_ANY_ERROR || name == duREPORT_GET_LIST_ERROR) {
        if (value != duYES && value != duNO)
            throw new InvalidX("%s may not be set to %s", str(name).c_str(), str(value).c_str());
        if (!set_userdata(name, value)) throw new InvalidX("Set property failed.");
    } else {
        throw hi_exc<InvalidX>(69, str(name).c_str());
    }
    return 1;
}

DataUnit AlbumData::get_userdata(const DataUnit& key) {
    if (!userdata_) return duEMPTY;
    auto it = userdata_->find(str(key));
    return it == userdata_->end() ? duEMPTY : hi_du(it->second);
}

char AlbumData::set_userdata(const DataUnit& key, const DataUnit& value) {
    if (!userdata_) userdata_ = std::make_unique<std::map<std::string, std::string>>();
    (*userdata_)[str(key)] = str(value);
    return 1;
}

namespace {
// The image's link to this album, cleared of its exclude-maybe mark; false when none.
bool clear_mark_if_member(ImageData* ib, AlbumData* album) {
    for (AlbumImage c = ib->first_album(); c; c = c.next_album())
        if (c.link()->album.body() == album) {
            VXMutexLock ll(c.link()->mutex);
            c.link()->excludemaybe = 0;
            return true;
        }
    return false;
}
}  // namespace

char AlbumData::include(Image& image) {
    if (!image) return 0;
    ImageData* ib = imdata(image);
    if (clear_mark_if_member(ib, this)) return 1;
    if (autoimage && !((ib->state == ImageData::UP || ib->state == ImageData::ACCESS_DENIED) &&
                       ib->trackmode == ImageData::TM_TRACK)) {
        try {
            ib->set_prop(duTRACKMODE, duTRACK);
            if (attr_list.size) {
                HiDUArray attrs(attr_list.size);
                for (unsigned long i = 0; i < attr_list.size; ++i) attrs[i] = attr_list[i].copy();
                ib->boot(attrs, kDefaultTimeout);
            } else {
                ib->boot(kDefaultTimeout);
            }
        } catch (ExceptionType* e) {
            delete e;  // the image follows the album as far as it can
        }
        if (clear_mark_if_member(ib, this)) return 1;
    }
    Album self(this);
    AlbumImage link(self, image);
    return 1;
}

char AlbumData::exclude(Image& image) {
    if (!image) return 0;
    for (AlbumImage c = image.first_album(); c; c = c.next_album())
        if (c.link()->album.body() == this) {
            c.delete_yourself();
            return 1;
        }
    return 0;
}

char AlbumData::include(Album& other) {
    char ok = 1;
    for (AlbumImage c = other.first_image(); c; c = c.next_image()) {
        Image member = c;
        if (!include(member)) ok = 0;
    }
    return ok;
}

char AlbumData::exclude(Album& other) {
    char ok = 1;
    for (AlbumImage c = other.first_image(); c; c = c.next_image()) {
        Image member = c;
        if (!exclude(member)) ok = 0;
    }
    return ok;
}

void AlbumData::mark_excludemaybe() {
    for (AlbumImage c = first_image(); c; c = c.next_image()) {
        VXMutexLock ll(c.link()->mutex);
        c.link()->excludemaybe = 1;
    }
}

void AlbumData::check_excludemaybe() {
    for (AlbumImage c = first_image(); c;) {
        AlbumImage next = c.next_image();
        bool marked;
        {
            VXMutexLock ll(c.link()->mutex);
            marked = c.link()->excludemaybe;
            c.link()->excludemaybe = 0;
        }
        if (marked) c.delete_yourself();
        c = next;
    }
}

// ---------------------------------------------------------------------------
// Operations on every member

template <class F>
char AlbumData::each(F f) {
    char ok = 1;
    for (AlbumImage c = first_image(); c; c = c.next_image()) {
        Image member = c;
        if (!f(member)) ok = 0;
    }
    return ok;
}

void AlbumData::all_start_cb(void* token, void*) {
    try {
        Waiter agg(token, 1);
        if (agg.body()->is_done()) return;  // a late member after the end
        unsigned long left = agg.dec();
        if (hi_debug.is_on()) hi_debug.print("Pending = %d\n", static_cast<int>(left));
        if (left > 0) {
            double t = agg.body()->get_last_timeout();
            agg.waitmore(t > 0 ? t : kDefaultTimeout);
            return;
        }
        auto* album = static_cast<AlbumData*>(agg.get_data());
        agg.complete();
        if (album && album->hi_drop()) delete album;
    } catch (ExceptionType* e) {
        delete e;  // never into the scheduler
    }
}

void AlbumData::all_start_reply_cb(void* aggregate, void* response) {
    Waiter agg(static_cast<WaiterData*>(aggregate));
    agg.send_resp(response);
}

namespace {
// The members' requests a blocking album call started on this thread, while it holds the
// list: each member with its request's Waiter.
thread_local std::vector<std::pair<Image, Waiter>>* started_members = nullptr;
}  // namespace

template <class F>
Waiter AlbumData::aggregate(const Callback& cb, StartKind kind, F start) {
    Waiter agg(this, cb, 3600.0);
    hi_take();  // released when the aggregate completes
    Callback member_cb(&all_start_cb, agg.ref());
    for (AlbumImage c = first_image(); c; c = c.next_image()) {
        Image member = c;
        agg.inc();
        Waiter w;
        try {
            w = start(member, member_cb);
        } catch (ExceptionType* e) {
            if (kind == PLAIN) throw;
            delete e;
        }
        if (started_members && w) started_members->emplace_back(member, w);
        if (kind == WITH_RESPONSES &&
            (!w || w.get_except() || !w.when_resp(Callback(&all_start_reply_cb, agg.body())))) {
            agg.clobber(hi_exc<ProcessFailX>(413));
            // A member's Waiter that exists still runs its callback (which counts it off);
            // an empty one never will.
            if (!w) agg.dec();
            break;
        }
        if (!w) agg.dec();
    }
    all_start_cb(member_cb.data, nullptr);
    return agg;
}

template <class F>
char AlbumData::blocking(double timeout, bool dispatch_first, F start) {
    double t = platform.eval_timeout(timeout);
    // The members' look-ups, made while their requests are built, wait no longer either.
    LookupTimeout lookups(t);
    std::vector<std::pair<Image, Waiter>> members;
    Waiter w;
    {
        auto* outer = started_members;
        started_members = &members;
        try {
            w = start(noop_callback);
        } catch (...) {
            started_members = outer;
            throw;
        }
        started_members = outer;
    }
    if (!w) return 1;
    if (dispatch_first) dispatch_recursive(0);
    CurrentEvent e;
    try {
        e = w.wait(t);
    } catch (ExceptionType* x) {
        // The call ran out of time (or was cancelled) before every member answered: each
        // member still without an answer has that failure recorded on its own image, as a
        // member whose request failed does.
        const std::string why = std::string(x->name()) + ": " + (x->reason() ? x->reason() : "");
        for (auto& [member, mw] : members) {
            ImageData* ib = member.body();
            if (!ib || !mw.body() || mw.body()->is_done()) continue;
            VXMutexLock l(ib->op_lock);
            ib->last_error = hi_du(why);
        }
        throw;
    }
    ExceptionType* late = lookups.expiry();
    if (!late) return e ? 1 : 0;
    // A member whose look-ups ran out of time (on whichever thread decoded its reply) was
    // not done: the call failed, and the album's last error says why.
    {
        VXMutexLock l(count_mutex);
        last_error = hi_du(std::string(late->name()) + ": " + late->reason());
    }
    delete late;
    return 0;
}

char AlbumData::all(char (*fn)(Image&, void*), void* data) {
    return each([&](Image& i) { return fn(i, data); });
}
char AlbumData::all_set_prop(const DataUnit& name, const DataUnit& value) {
    return each([&](Image& i) { return i.set_prop(name, value); });
}
char AlbumData::all_set_attr_prop(const DataUnit& attr, const DataUnit& name,
                                  const DataUnit& value) {
    return each([&](Image& i) { return i.set_attr_prop(attr, name, value); });
}
char AlbumData::all_set(const DataUnit& attr, const DataUnit& value, const DataUnit& op,
                        unsigned long flags) {
    return each([&](Image& i) { return i.set(attr, value, op, flags); });
}
char AlbumData::all_set_str(const DataUnit& attr, const DataUnit& value, const DataUnit& op,
                            unsigned long flags) {
    return each([&](Image& i) { return i.set_str(attr, value, op, flags); });
}
char AlbumData::all_set_long(const DataUnit& attr, long value, const DataUnit& op) {
    return each([&](Image& i) { return i.set_long(attr, value, op); });
}
char AlbumData::all_set_gint(const DataUnit& attr, GenInt& value, const DataUnit& op) {
    return each([&](Image& i) { return i.set_gint(attr, value, op); });
}
char AlbumData::all_set_dbl(const DataUnit& attr, double value, const DataUnit& op) {
    return each([&](Image& i) { return i.set_dbl(attr, value, op); });
}
char AlbumData::all_set_raw(const DataUnit& attr, Morf& value, const DataUnit& op) {
    return each([&](Image& i) { return i.set_raw(attr, value, op); });
}
char AlbumData::all_set_from_ref(Image& ref) {
    return each([&](Image& i) { return i.set_from_ref(ref); });
}
char AlbumData::all_revert() {
    return each([&](Image& i) { return i.revert(); });
}
char AlbumData::all_when(const DataUnit& event, const Callback& cb) {
    return each([&](Image& i) { return i.when(event, cb); });
}

Waiter AlbumData::all_start_boot(const Callback& cb) {
    return aggregate(cb, PLAIN, [](Image& i, const Callback& c) { return i.start_boot(c); });
}
Waiter AlbumData::all_start_shutdown(const Callback& cb) {
    return aggregate(cb, PLAIN, [](Image& i, const Callback& c) { return i.start_shutdown(c); });
}
Waiter AlbumData::all_start_store(const Callback& cb) {
    return aggregate(cb, PLAIN, [](Image& i, const Callback& c) { return i.start_store(c); });
}
Waiter AlbumData::all_start_create(Image& ref, const Callback& cb) {
    return aggregate(cb, PLAIN,
                     [&](Image& i, const Callback& c) { return i.start_create(ref, c); });
}
Waiter AlbumData::all_start_create_within(const DataUnit& sup, Image& ref, const Callback& cb) {
    return aggregate(cb, PLAIN, [&](Image& i, const Callback& c) {
        return i.start_create_within(sup, ref, c);
    });
}
Waiter AlbumData::all_start_destroy(const Callback& cb) {
    return aggregate(cb, PLAIN, [](Image& i, const Callback& c) { return i.start_destroy(c); });
}
Waiter AlbumData::all_start(const DataUnit& action, const DataUnit& arg, const Callback& cb) {
    return aggregate(cb, WITH_RESPONSES,
                     [&](Image& i, const Callback& c) { return i.start(action, arg, c); });
}
Waiter AlbumData::all_start_raw(const DataUnit& action, Morf arg, const Callback& cb) {
    return aggregate(cb, WITH_RESPONSES,
                     [&](Image& i, const Callback& c) { return i.start_raw(action, arg, c); });
}

char AlbumData::all_boot(double t) {
    return blocking(t, false, [&](const Callback& c) { return all_start_boot(c); });
}
char AlbumData::all_shutdown(double t) {
    return blocking(t, true, [&](const Callback& c) { return all_start_shutdown(c); });
}
char AlbumData::all_store(double t) {
    return blocking(t, false, [&](const Callback& c) { return all_start_store(c); });
}
char AlbumData::all_create(Image& ref, double t) {
    return blocking(t, false, [&](const Callback& c) { return all_start_create(ref, c); });
}
char AlbumData::all_create_within(const DataUnit& sup, Image& ref, double t) {
    return blocking(t, false,
                    [&](const Callback& c) { return all_start_create_within(sup, ref, c); });
}
char AlbumData::all_destroy(double t) {
    return blocking(t, false, [&](const Callback& c) { return all_start_destroy(c); });
}
char AlbumData::all_call(const DataUnit& action, const DataUnit& arg, double t) {
    return blocking(t, false, [&](const Callback& c) { return all_start(action, arg, c); });
}

// ---------------------------------------------------------------------------
// Forwarding methods of the handle

Album Album::snapshot(const DataUnit& nickname) {
    return need()->snapshot(nickname);
}
DataUnit Album::get_derivation() {
    return need()->get_derivation();
}
char Album::set_derivation(const DataUnit& d) {
    return need()->set_derivation(d);
}
char Album::derive(double timeout) {
    return need()->derive(timeout);
}
Waiter Album::start_derive(const Callback& cb) {
    return need()->start_derive(cb);
}
char Album::derive(HiDUArray attrs, double timeout) {
    return need()->derive(attrs, timeout);
}
Waiter Album::start_derive(HiDUArray attrs, const Callback& cb) {
    return need()->start_derive(attrs, cb);
}
Waiter Album::start_m_get(HiDUArray attrs, const Callback& cb) {
    return need()->start_m_get(attrs, cb);
}
Waiter Album::start_m_set(AttrModifierQueue& mods, const Callback& cb, const DataUnit& extra) {
    return need()->start_m_set(mods, cb, extra);
}
Waiter Album::start_m_action(const DataUnit& action, const DataUnit& arg, const Callback& cb, const DataUnit& extra) {
    return need()->start_m_action(action, arg, cb, extra);
}
Waiter Album::start_m_action_raw(const DataUnit& action, Morf arg, const Callback& cb, const DataUnit& extra) {
    return need()->start_m_action_raw(action, arg, cb, extra);
}
Waiter Album::start_m_delete(const Callback& cb) {
    return need()->start_m_delete(cb);
}
char Album::include(Image& i) {
    return need()->include(i);
}
char Album::exclude(Image& i) {
    return need()->exclude(i);
}
char Album::include(Album& a) {
    return need()->include(a);
}
char Album::exclude(Album& a) {
    return need()->exclude(a);
}
DataUnit Album::get_prop(const DataUnit& name) {
    return need()->get_prop(name);
}
char Album::set_prop(const DataUnit& name, const DataUnit& value) {
    return need()->set_prop(name, value);
}
DataUnit Album::get_userdata(const DataUnit& key) {
    return need()->get_userdata(key);
}
char Album::set_userdata(const DataUnit& key, const DataUnit& value) {
    return need()->set_userdata(key, value);
}
char Album::all(char (*fn)(Image&, void*), void* data) {
    return need()->all(fn, data);
}
char Album::all_set_prop(const DataUnit& name, const DataUnit& value) {
    return need()->all_set_prop(name, value);
}
char Album::all_set_attr_prop(const DataUnit& attr, const DataUnit& name, const DataUnit& value) {
    return need()->all_set_attr_prop(attr, name, value);
}
char Album::all_boot(double timeout) {
    return need()->all_boot(timeout);
}
Waiter Album::all_start_boot(const Callback& cb) {
    return need()->all_start_boot(cb);
}
char Album::all_shutdown(double timeout) {
    return need()->all_shutdown(timeout);
}
Waiter Album::all_start_shutdown(const Callback& cb) {
    return need()->all_start_shutdown(cb);
}
char Album::all_set(const DataUnit& attr, const DataUnit& value, const DataUnit& op, unsigned long flags) {
    return need()->all_set(attr, value, op, flags);
}
char Album::all_set_str(const DataUnit& attr, const DataUnit& value, const DataUnit& op, unsigned long flags) {
    return need()->all_set_str(attr, value, op, flags);
}
char Album::all_set_long(const DataUnit& attr, long value, const DataUnit& op) {
    return need()->all_set_long(attr, value, op);
}
char Album::all_set_gint(const DataUnit& attr, GenInt& value, const DataUnit& op) {
    return need()->all_set_gint(attr, value, op);
}
char Album::all_set_dbl(const DataUnit& attr, double value, const DataUnit& op) {
    return need()->all_set_dbl(attr, value, op);
}
char Album::all_set_raw(const DataUnit& attr, Morf& value, const DataUnit& op) {
    return need()->all_set_raw(attr, value, op);
}
char Album::all_set_from_ref(Image& ref) {
    return need()->all_set_from_ref(ref);
}
char Album::all_revert() {
    return need()->all_revert();
}
char Album::all_store(double timeout) {
    return need()->all_store(timeout);
}
Waiter Album::all_start_store(const Callback& cb) {
    return need()->all_start_store(cb);
}
char Album::all_create(Image& ref, double timeout) {
    return need()->all_create(ref, timeout);
}
Waiter Album::all_start_create(Image& ref, const Callback& cb) {
    return need()->all_start_create(ref, cb);
}
char Album::all_create_within(const DataUnit& superior, Image& ref, double timeout) {
    return need()->all_create_within(superior, ref, timeout);
}
Waiter Album::all_start_create_within(const DataUnit& superior, Image& ref, const Callback& cb) {
    return need()->all_start_create_within(superior, ref, cb);
}
char Album::all_destroy(double timeout) {
    return need()->all_destroy(timeout);
}
Waiter Album::all_start_destroy(const Callback& cb) {
    return need()->all_start_destroy(cb);
}
char Album::all_call(const DataUnit& action, const DataUnit& arg, double timeout) {
    return need()->all_call(action, arg, timeout);
}
Waiter Album::all_start(const DataUnit& action, const DataUnit& arg, const Callback& cb) {
    return need()->all_start(action, arg, cb);
}
Waiter Album::all_start_raw(const DataUnit& action, Morf arg, const Callback& cb) {
    return need()->all_start_raw(action, arg, cb);
}
char Album::all_when(const DataUnit& event, const Callback& cb) {
    return need()->all_when(event, cb);
}
char Album::when(const DataUnit& event, const Callback& cb) {
    return need()->when(event, cb);
}
Syntax Album::get_when_syntax(const DataUnit& event) {
    return need()->get_when_syntax(event);
}
