// The generic operations, data bodies, callback lists and the image and album handles
// of the nerve-center object layer.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "pmi/Boogie.h"
#include "nci/NcDefines.h"
#include "nci/NcEnv.h"
#include "pmi/HiUserdata.h"
#include "pmi/Syntax.h"

// Ties client objects to the platform's images and albums by storing raw pointers as user data on
// them: one key leads to the data body, another to the client object. Image methods mostly fetch
// the body and forward to it, giving a default when there is none; the look-up is cached and
// checked against counters that move when bodies change. Albums load, find and report their
// members, and free them in an order that keeps bodies readable while exclusion callbacks run.
// Errors go mostly into the current error frame with a zero result, while the action calls throw.
Debug ncapi_trace("ncapi_trace", 0, stderr);
Debug ncapi_debug("ncapi_debug", 0, stderr);
Debug ncapi_error("ncapi_error", 0, stderr);

// The first two keys serve images and albums alike but lead to different types: behind an image's
// data key is a GenericData, behind an album's an NC_GenericAlbumData. Read each through its own
// class.
const char* const data_key = "__DATAPTR";
const char* const instance_key = "__INSTANCEPTR";
const char* const container_fdn = "__CONTAINER_FDN";
const char* const child_oc = "__CHILD_OC";
const char* const usr_data1 = "_USR_DATA1";
const char* const EV_IMG_INCL = "IMAGE_INCLUDED";
const char* const EV_IMG_EXCL = "IMAGE_EXCLUDED";
const char* const NN_COND = "NC_COND";
const char* const NN_DEFN = "NC_DEFN";
const char* const NN_COLLECTION = "NC_COLLECTION";
const char* const NN_ACTIONS = "NC_ACTIONS";
const char* const NN_ALARMS = "NC_ALARMS";
const char* const NN_POLL_RATES = "NC_POLL_RATES";
const char* const NN_SEVERITIES = "NC_SEVERITIES";
const char* const NN_ATMPL = "NC_ACTION_TEMPLATE";
const char* const NoName = "NoName";

namespace {

constexpr const char* kNotImplemented = "FEATURE NOT IMPLEMENTED.\n";

// Sets the error into the current frame unless one is current already.
void set_first(ExceptionType* e) {
    // The earliest error is the one kept. The function owns e, so a later one has to be deleted
    // here.
    if (cur_except == NoException)
        PMIException::top()->set(e);
    else
        delete e;
}

// Runs f in an error frame of its own; errors set or thrown there are dropped.
template <class F>
void quietly(F f) {
    // The frame must exist before f runs so that errors set there land in it and go with it.
    // Thrown errors are caught by pointer and deleted; exceptions of another type pass through.
    PMIException frame;
    try {
        f();
    } catch (ExceptionType* e) {
        delete e;
    }
}

}  // namespace

// Stores the address itself, not what it points to. The copy is needed because the unit is first
// built over the parameter, which ends with the call. A null pointer gives a unit of zero bytes
// that reads back as null.
DataUnit nci_pointer_du(const void* p) {
    return DataUnit(sizeof p, reinterpret_cast<const unsigned char*>(&p)).copy();
}

// The reverse of nci_pointer_du. A unit of another size, such as the empty one, gives null; memcpy
// avoids assuming that the bytes are aligned for a pointer.
void* nci_du_pointer(const DataUnit& d) {
    void* p = nullptr;
    if (d.size() == sizeof p) std::memcpy(&p, static_cast<const unsigned char*>(d), sizeof p);
    return p;
}

// ---------------------------------------------------------------------------
// NC_GenericOps

void NC_GenericOps::feature_not_implemented() const {
    ncapi_error.print("%s", kNotImplemented);
}

// A class that does not override this has no parent to give: the notice is printed and callers get
// null.
NC_GenericOps* NC_GenericOps::parent() {
    feature_not_implemented();
    return nullptr;
}

NC_GenericOps* NC_GenericOps::clone(int) {
    feature_not_implemented();
    return nullptr;
}

// ---------------------------------------------------------------------------
// CallbackList

void CallbackList::add_callback(const Callback& cb, void* userdata) {
    // Duplicates are not looked for: the same pair added twice makes two elements and runs twice.
    auto* e = new (std::nothrow) CallbackElem(cb, userdata);
    if (!e) {
        set_first(new ResourceLimX);
        return;
    }
    q_.enq(e);
}

// Removes the registrations of cb whatever their userdata. The next element is fetched first
// because the current one may be freed.
void CallbackList::rm_callback(const Callback& cb) {
    for (CallbackElem* e = q_.fiq(); e;) {
        CallbackElem* next = q_.niq(e);
        if (e->e == cb) delete q_.exq(e);
        e = next;
    }
}

// Both the callback and the userdata must match, so other registrations of the same function stay.
void CallbackList::rm_callback(const Callback& cb, void* userdata) {
    for (CallbackElem* e = q_.fiq(); e;) {
        CallbackElem* next = q_.niq(e);
        if (e->e == cb && e->data == userdata) delete q_.exq(e);
        e = next;
    }
}

void CallbackList::exec(void* arg) {
    for (CallbackElem* e = q_.fiq(); e;) {
        CallbackElem* next = q_.niq(e);
        Callback cb = e->e;  // the callback may remove its own registration
        // The element's userdata is not passed on; in this list it serves to tell registrations
        // apart. The element after this one must still be there when the callback returns, since
        // its pointer has been taken already.
        cb.exec(arg);
        e = next;
    }
}

// Builds a fresh argument for each call, for receivers that take over a reference of their own. A
// callback without a handler gets none, because nobody would release it.
void CallbackList::exec_each(void* (*arg_for_call)(void*), void* context) {
    for (CallbackElem* e = q_.fiq(); e;) {
        CallbackElem* next = q_.niq(e);
        Callback cb = e->e;
        if (cb.handler) cb.exec(arg_for_call(context));
        e = next;
    }
}

void CallbackList::rm_callbacks() {
    while (CallbackElem* e = q_.deq()) delete e;
}

void CallbackList::feature_not_implemented() const {
    ncapi_error.print("%s", kNotImplemented);
}

// ---------------------------------------------------------------------------
// Data bodies

GenericData::GenericData() : descr_(DataUnit("Please Enter Description")) {
    Boogie depth;
}

// Carries over the name and description as copies. The source's ids and callbacks stay behind.
GenericData::GenericData(const GenericData& o) : name_(o.name_.copy()), descr_(o.descr_.copy()) {
    Boogie depth;
}

// The ids are zeroed because they belong to the source's identity, and the target's callbacks are
// left as they are. Self-assignment changes nothing, not even the ids.
GenericData& GenericData::operator=(const GenericData& o) {
    Boogie depth;
    if (this != &o) {
        id_ = 0;
        nn_id_ = 0;
        name_ = o.name_.copy();
        descr_ = o.descr_.copy();
    }
    return *this;
}

// The copied name does not survive: set_noname replaces it with a generated one, so in effect the
// description is what comes across. With a null source the ids and the name are still reset.
void GenericData::copy_generic_data(GenericData* other, int) {
    Boogie depth;
    if (other) *this = *other;
    id_ = 0;
    nn_id_ = 0;
    set_noname();
}

// Refuses an empty name with 0 and a text in err; the old name then stays. On success err is not
// touched.
char GenericData::set_name(const DataUnit& name, DataUnit& err) {
    Boogie depth;
    if (name.size() == 0) {
        err = DataUnit("Invalid Name.");
        return 0;
    }
    name_ = name.copy();
    return 1;
}

// The number must be drawn first, since the name is built from it: 7 gives "NoName:7".
void GenericData::set_noname() {
    Boogie depth;
    next_nn_id();
    name_ = GenNoName(nn_id_);
}

// Unlike a name, an empty description is accepted.
char GenericData::set_descr(const DataUnit& descr, DataUnit&) {
    Boogie depth;
    descr_ = descr.copy();
    return 1;
}

// Copying is refused with a notice and the new body starts out empty. The made list holds objects
// that release_members deletes, so two bodies sharing it would delete them twice.
NC_GenericAlbumData::NC_GenericAlbumData(const NC_GenericAlbumData&) {
    callbacks.feature_not_implemented();
}

NC_GenericAlbumData& NC_GenericAlbumData::operator=(const NC_GenericAlbumData&) {
    callbacks.feature_not_implemented();
    return *this;
}

namespace {

// Accepts ASCII-style labels of letters, digits and hyphens; null and empty are refused. The cast
// matters because isalnum is undefined for negative char values.
bool is_label(const char* s) {
    if (!s || !*s) return false;
    for (const char* p = s; *p; ++p)
        if (!isalnum(static_cast<unsigned char>(*p)) && *p != '-') return false;
    return true;
}

}  // namespace

// Appends one name component to parent, doubling quotes in the value: parent /A=1, attribute x and
// value a"b give /A=1/x = "a""b". A bad label or a null value gives an empty unit.
DataUnit Name2Oi(const DataUnit& parent, const char* attr, const char* value) {
    Boogie depth;
    if (!is_label(attr) || !value) return DataUnit();
    std::string v;
    for (const char* p = value; *p; ++p) {
        if (*p == '"') v += '"';  // the name parser reads "" as one quote inside a value
        v += *p;
    }
    std::string out(reinterpret_cast<const char*>(static_cast<const unsigned char*>(parent)),
                    parent.size());
    out += "/";
    out += attr;
    out += " = \"";
    out += v;
    out += "\"";
    return DataUnit(out.size(), reinterpret_cast<const unsigned char*>(out.data())).copy();
}

DataUnit ParentFdn(const DataUnit&) {
    Boogie depth;
    return DataUnit();
}

DataUnit GenNoName(unsigned long n) {
    Boogie depth;
    return DataUnit::printf("%s:%lu", NoName, n);
}

// Compares the prefix alone, so a chosen name such as "NoName2" also counts as generated. Null
// gives 0.
char is_noname(const char* text) {
    Boogie depth;
    return text && std::strncmp(text, NoName, std::strlen(NoName)) == 0;
}

// ---------------------------------------------------------------------------
// NC_GenericImage

NC_GenericImage::NC_GenericImage(NCObjectType t, const DataUnit& objname, const DataUnit& objclass)
    : NC_GenericOps(t), im(objname, objclass, NCEnv::getNCEnvPlatform()) {
    Boogie depth;
}

// Copies the handle and not the object: afterwards both handles reach the same image and through
// it the same data body.
NC_GenericImage& NC_GenericImage::operator=(const NC_GenericImage& o) {
    Boogie depth;
    im = o.im;
    type_ = o.type_;
    cached_image_ = o.cached_image_;  // checked against the same image and generation
    cached_data_ = o.cached_data_;
    cached_generation_ = o.cached_generation_;
    cached_moves_ = o.cached_moves_;
    return *this;
}

namespace {
// Advanced whenever any image's body pointer is set or cleared: a handle's cached body
// pointer is good only while the generation it was read under is still current. Bodies
// change when objects are made, copied or deleted, not while they are read, so a read
// of a whole template looks the body up about once per handle.
std::atomic<unsigned long long> body_generation{1};

void body_changed() {
    body_generation.fetch_add(1, std::memory_order_acq_rel);
}
}  // namespace

// A class whose objects carry data must override this: create_new_generic_image stores the result
// as the body, and the default is null.
GenericData* NC_GenericImage::alloc_data() {
    Boogie depth;
    feature_not_implemented();
    return nullptr;
}

// The default answers 0, which Boot treats as a failed load of that member.
char NC_GenericImage::image2data(Image&) {
    Boogie depth;
    feature_not_implemented();
    return 0;
}

char NC_GenericImage::data2image(DataUnit& err) {
    Boogie depth;
    GenericData* d = dataptr();
    return d ? d->data2image(im, err) : 0;
}

DataUnit NC_GenericImage::par_fdn() {
    Boogie depth;
    NC_GenericAlbum* c = Container();
    return c ? c->get_fdn() : DataUnit();  // an image in no container has no parent here
}

char NC_GenericImage::validate(DataUnit& err) {
    Boogie depth;
    GenericData* d = dataptr();
    return d ? d->validate(err) : 0;
}

DataUnit NC_GenericImage::get_objname() {
    Boogie depth;
    return im.get_objname();
}

DataUnit NC_GenericImage::get_prop(const DataUnit& name) {
    Boogie depth;
    return im ? im.get_prop(name) : DataUnit();
}

GenericData* NC_GenericImage::dataptr() const {
    Boogie depth;
    if (!im) return nullptr;
    // The user-data look-up takes the image's lock and a keyed search; most calls that
    // reach a body (names, conditions) find it unchanged since the last one.
    const ImageData* b = im.body();
    // Both counters are read before the look-up. If a body changes while it runs, the stored
    // numbers are already out of date and the next call looks again.
    unsigned long long gen = body_generation.load(std::memory_order_acquire);
    unsigned long long moves = hi_userdata_moves();
    if (cached_image_ && cached_image_ == b && cached_generation_ == gen && cached_moves_ == moves &&
        !b->replacement)
        return cached_data_;
    void* p = nullptr;
    // A second handle on the same image, since this method is const and im cannot be changed
    // through it.
    Image i = im;
    quietly([&] { p = nci_du_pointer(i.get_userdata(DataUnit(data_key))); });
    // The cache is emptied first and refilled only for a non-null result, so an image without a
    // body is looked up again on each call.
    cached_image_ = nullptr;
    if (p && i.body() == b) {  // not when the image has been replaced since
        cached_image_ = b;
        cached_data_ = static_cast<GenericData*>(p);
        cached_generation_ = gen;
        cached_moves_ = moves;
    }
    return static_cast<GenericData*>(p);
}

// Does not free a body stored before; delete_data does that. Without an image, or when the image
// refuses, an error is set and the caller still owns p.
void NC_GenericImage::set_dataptr(const GenericData* p) {
    Boogie depth;
    bool set = im && im.set_userdata(DataUnit(data_key), nci_pointer_du(p));
    body_changed();  // after the change: a look-up racing it is not kept
    if (!set)
        set_first(im ? new ProcessFailX("The object's image did not take the data kept with it")
                     : new ProcessFailX("The object has no image to keep its data with"));
}

// Null when the image has no client object or its pointer was cleared. The pointer is stored and
// read as NC_GenericImage, the same type both ways, which the cast from void* depends on.
NC_GenericImage* NC_GenericImage::instanceptr(Image& i) {
    Boogie depth;
    if (!i) return nullptr;
    void* p = nullptr;
    quietly([&] { p = nci_du_pointer(i.get_userdata(DataUnit(instance_key))); });
    return static_cast<NC_GenericImage*>(p);
}

void NC_GenericImage::set_instanceptr(const NC_GenericImage* p) {
    Boogie depth;
    set_instanceptr(im, p);
}

void NC_GenericImage::set_instanceptr(Image& i, const NC_GenericImage* p) {
    Boogie depth;
    if (!i) return;
    quietly([&] { i.set_userdata(DataUnit(instance_key), nci_pointer_du(p)); });
}

// The generation moves once before the destructor and once after the pointer is cleared, so
// neither an older cached body nor one looked up during the destructor stays valid. Without a body
// the delete does nothing.
void NC_GenericImage::delete_data() {
    Boogie depth;
    GenericData* d = dataptr();
    body_changed();
    delete d;  // its destructor may still reach it through handles; none caches it after
    // The key is cleared so that later look-ups give null instead of the freed address.
    if (im) quietly([&] { im.set_userdata(DataUnit(data_key), nci_pointer_du(nullptr)); });
    body_changed();
}

// Looks at the first album alone; for an image held by several, the others are not considered.
Album NC_GenericImage::get_album() {
    Boogie depth;
    if (!im) return Album();
    AlbumImage a = im.first_album();
    if (!a) return Album();
    return static_cast<Album>(a);
}

// Null when the image is in no album, or when the album has no client object stored on it.
NC_GenericAlbum* NC_GenericImage::Container() {
    Boogie depth;
    Album a = get_album();
    return a ? NC_GenericAlbum::instanceptr(a) : nullptr;
}

// Gives one line per attribute with an error, such as "state: text", and an empty unit when there
// is none.
DataUnit NC_GenericImage::format_attr_errors() {
    Boogie depth;
    std::string out;
    if (!im) return DataUnit();
    HiDUArray names = im.get_attr_names(0);
    for (unsigned long k = 0; k < names.size; ++k) {
        DataUnit e = im.get_attr_last_error(names[k]);
        if (e.size() == 0) continue;
        out.append(reinterpret_cast<const char*>(static_cast<const unsigned char*>(names[k])),
                   names[k].size());
        out += ": ";
        out.append(reinterpret_cast<const char*>(static_cast<const unsigned char*>(e)), e.size());
        out += "\n";
    }
    return DataUnit(out.size(), reinterpret_cast<const unsigned char*>(out.data())).copy();
}

// The local frame takes errors set during the search, so a missing object leaves none behind for
// the caller. Null also means that the image exists but has no client object.
NC_GenericOps* NC_GenericImage::find_by_objname(const DataUnit& objname) {
    Boogie depth;
    PMIException frame;
    Image i = Image::find_by_objname(objname, NCEnv::getNCEnvPlatform());
    return i ? instanceptr(i) : nullptr;
}

void NC_GenericImage::copy_generic_image(NC_GenericImage* other, int deep) {
    Boogie depth;
    if (!other) return;
    // A shallow copy shares the image and body with the other handle; the deep path below makes
    // both anew.
    if (!deep) {
        *this = *other;
        return;
    }
    bool done = false;
    quietly([&] {
        Image ref = other->im;
        Image copy(DataUnit("NONE"), ref ? ref.get_objclass() : DataUnit(),
                   NCEnv::getNCEnvPlatform());
        // The early returns leave done false, as does an error thrown in here, and both end in the
        // reset below.
        if (!ref || !copy.set_from_ref(ref)) return;
        GenericData* body = other->dataptr();
        GenericData* mine = body ? body->clone(deep) : nullptr;
        if (!mine) return;
        // The image must be replaced before set_dataptr, which writes to im; otherwise the new
        // body would be attached to the old image.
        im = copy;
        cached_image_ = nullptr;
        set_dataptr(mine);
        mine->set_noname();
        set_instanceptr(this);
        done = true;
    });
    if (!done) {
        im = Image();  // the caller sees an empty handle instead of a half copy
        cached_image_ = nullptr;
    }
}

// Checks twice, once that the action has a syntax and once that the argument fits it, and throws
// NCException with the platform's text in either case.
Morf NC_GenericImage::build_action_arg_morf(const DataUnit& action, const Asn1Value& arg) {
    Syntax s = im.get_param_syntax(action);
    if (s.get_error_type()) throw NCException(s.get_error_string());
    Morf m(s);
    Asn1Value v = arg;
    m.set_value(v);
    if (m.get_error_type()) throw NCException(m.get_error_string());
    return m;
}

// Waits for the reply up to the environment's timeout. An error carried by the reply is thrown as
// well, so a returned Morf has no error type set.
Morf NC_GenericImage::invoke_action(const DataUnit& action, const Asn1Value& arg) {
    Morf m = build_action_arg_morf(action, arg);
    Morf r = im.call_raw(action, m, NCEnv::get_timeout());
    if (r.get_error_type()) throw NCException(r.get_error_string());
    return r;
}

namespace {
void reply_read_by_waiter(void*, void*) {}
}  // namespace

// An argument that does not fit throws here, before a request goes out; later failures reach the
// caller through the Waiter.
Waiter NC_GenericImage::invoke_action_async(const DataUnit& action, const Asn1Value& arg) {
    Morf m = build_action_arg_morf(action, arg);
    // Sent confirmed: the server's reply (or the relay's failure when it cannot reach the
    // server) completes the Waiter, through which the caller learns the outcome.
    return im.start_raw(action, m, Callback(&reply_read_by_waiter, nullptr));
}

void NC_GenericImage::set_noname() {
    Boogie depth;
    if (GenericData* d = im ? dataptr() : nullptr) d->set_noname();
}

// Kept under a key of its own, apart from the body and the instance pointer. The pointed-to data
// is neither freed nor read here, so it stays the caller's.
void NC_GenericImage::set_userdata(const void* p) {
    Boogie depth;
    if (im) quietly([&] { im.set_userdata(DataUnit(usr_data1), nci_pointer_du(p)); });
}

const void* NC_GenericImage::get_userdata() {
    Boogie depth;
    void* p = nullptr;
    if (im) quietly([&] { p = nci_du_pointer(im.get_userdata(DataUnit(usr_data1))); });
    return p;
}

NC_GenericOps* NC_GenericImage::parent() {
    Boogie depth;
    return Container();
}

// Gives an empty text and not null without a body: the album's name index builds strings from this
// result, which null would break.
const char* NC_GenericImage::name() const {
    Boogie depth;
    GenericData* d = dataptr();
    return d ? d->name() : "";
}

const char* NC_GenericImage::descr() {
    Boogie depth;
    GenericData* d = dataptr();
    return d ? d->descr() : "";
}

char NC_GenericImage::set_name(DataUnit& name, DataUnit& err) {
    Boogie depth;
    if (!im) return 0;
    GenericData* d = dataptr();
    return d ? d->set_name(name, err) : 1;
}

char NC_GenericImage::set_descr(DataUnit& descr, DataUnit& err) {
    Boogie depth;
    GenericData* d = dataptr();
    return d ? d->set_descr(descr, err) : 0;
}

unsigned long NC_GenericImage::Id() {
    Boogie depth;
    GenericData* d = dataptr();
    return d ? d->Id() : 0;
}

DataUnit NC_GenericImage::get_oc() {
    Boogie depth;
    return im ? im.get_objclass() : DataUnit();
}

DataUnit NC_GenericImage::get_fdn() const {
    Boogie depth;
    if (!im) return DataUnit();
    Image i = im;
    return i.get_objname();
}

// Handles of different kinds, or without an image, are not the same. One shared image settles it;
// otherwise two images match when they lead to the same client object.
char NC_GenericImage::is_handle_same(NC_GenericOps* other) {
    Boogie depth;
    if (!other || other->type() != type()) return 0;
    NC_GenericImage* o = other->castToGenericImage();
    if (!o || !im || !o->im) return 0;
    if (im.body() == o->im.body()) return 1;  // one image holds one instance pointer
    NC_GenericImage* a = instanceptr(im);
    NC_GenericImage* b = instanceptr(o->im);
    if (!a && !b) return im.body() == o->im.body();  // the same managed object, or not
    return a == b;
}

// Takes the image back first and then reloads the body from it. A failure or an error in either
// step gives 0.
char NC_GenericImage::Revert() {
    Boogie depth;
    char ok = 0;
    quietly([&] {
        if (im && im.revert()) ok = image2data(im);
    });
    return ok;
}

// The list lives in the data body, so handles on the same image share their registrations. Without
// a body the call is ignored.
void NC_GenericImage::add_callback(Callback& cb, void* ud) {
    Boogie depth;
    if (GenericData* d = dataptr()) d->callbacks().add_callback(cb, ud);
}

void NC_GenericImage::rm_callback(Callback& cb) {
    Boogie depth;
    if (GenericData* d = dataptr()) d->callbacks().rm_callback(cb);
}

void NC_GenericImage::rm_callback(Callback& cb, void* ud) {
    Boogie depth;
    if (GenericData* d = dataptr()) d->callbacks().rm_callback(cb, ud);
}

void NC_GenericImage::exec(void* arg) {
    Boogie depth;
    if (GenericData* d = dataptr()) d->callbacks().exec(arg);
}

void NC_GenericImage::set_cb_reason(CB_REASON r) {
    Boogie depth;
    if (GenericData* d = dataptr()) d->set_cb_reason(r);
}

CB_REASON NC_GenericImage::cb_reason() {
    Boogie depth;
    GenericData* d = dataptr();
    return d ? d->cb_reason() : NC_CB_NONE;
}

// ---------------------------------------------------------------------------
// ContainerOps: the object-level operations are refused.

void ContainerOps::set_noname() {
    feature_not_implemented();
}
char ContainerOps::has_changed() {
    feature_not_implemented();
    return 0;
}
char ContainerOps::has_name_changed() {
    feature_not_implemented();
    return 0;
}
void ContainerOps::set_userdata(const void*) {
    feature_not_implemented();
}
const void* ContainerOps::get_userdata() {
    feature_not_implemented();
    return nullptr;
}
NC_GenericOps* ContainerOps::parent() {
    feature_not_implemented();
    return nullptr;
}
const char* ContainerOps::name() const {
    feature_not_implemented();
    return "";
}
const char* ContainerOps::descr() {
    feature_not_implemented();
    return "";
}
char ContainerOps::set_name(DataUnit&, DataUnit&) {
    feature_not_implemented();
    return 0;
}
char ContainerOps::set_descr(DataUnit&, DataUnit&) {
    feature_not_implemented();
    return 0;
}
unsigned long ContainerOps::Id() {
    feature_not_implemented();
    return 0;
}
// NC_GenericAlbum answers this and get_fdn from its album's user data instead of refusing.
DataUnit ContainerOps::get_oc() {
    feature_not_implemented();
    return DataUnit();
}
DataUnit ContainerOps::get_fdn() const {
    feature_not_implemented();
    return DataUnit();
}

// ---------------------------------------------------------------------------
// NC_GenericAlbum

NC_GenericAlbum::NC_GenericAlbum(NCObjectType t, const DataUnit&, const DataUnit& fdn,
                                 const DataUnit& oc)
    : ContainerOps(t), ca(fdn, NCEnv::getNCEnvPlatform()) {
    Boogie depth;
    set_fdn(fdn);
    set_oc(oc);
    // This body is freed in release_members. Copies of the handle find the same one through the
    // album's user data.
    set_dataptr(new NC_GenericAlbumData);
}

// Makes this handle point to the other album. No body is copied, and the one on the former album
// is not freed.
NC_GenericAlbum& NC_GenericAlbum::operator=(const NC_GenericAlbum& o) {
    Boogie depth;
    if (this != &o) {
        ca = o.ca;
        type_ = o.type_;
    }
    return *this;
}

char NC_GenericAlbum::set_fdn(const DataUnit& fdn) {
    Boogie depth;
    ca.set_userdata(DataUnit(container_fdn), fdn.copy());
    return 1;
}

char NC_GenericAlbum::set_oc(const DataUnit& oc) {
    Boogie depth;
    ca.set_userdata(DataUnit(child_oc), oc.copy());
    return 1;
}

DataUnit NC_GenericAlbum::get_fdn() const {
    Boogie depth;
    if (!ca) return DataUnit();
    Album a = ca;
    return a.get_userdata(DataUnit(container_fdn));
}

DataUnit NC_GenericAlbum::get_oc() {
    Boogie depth;
    return ca ? ca.get_userdata(DataUnit(child_oc)) : DataUnit();
}

// Unlike the image's version this looks the pointer up on each call and lets errors through.
NC_GenericAlbumData* NC_GenericAlbum::dataptr() const {
    Boogie depth;
    if (!ca) return nullptr;
    Album a = ca;
    return static_cast<NC_GenericAlbumData*>(nci_du_pointer(a.get_userdata(DataUnit(data_key))));
}

void NC_GenericAlbum::set_dataptr(const NC_GenericAlbumData* p) {
    Boogie depth;
    if (ca) ca.set_userdata(DataUnit(data_key), nci_pointer_du(p));
}

NC_GenericAlbum* NC_GenericAlbum::instanceptr(Album& a) {
    Boogie depth;
    if (!a) return nullptr;
    return static_cast<NC_GenericAlbum*>(nci_du_pointer(a.get_userdata(DataUnit(instance_key))));
}

void NC_GenericAlbum::set_instanceptr(Album& a, const NC_GenericAlbum* p) {
    Boogie depth;
    if (a) a.set_userdata(DataUnit(instance_key), nci_pointer_du(p));
}

void NC_GenericAlbum::set_instanceptr(const NC_GenericAlbum* p) {
    Boogie depth;
    set_instanceptr(ca, p);
}

// The Waiter is kept in the shared body, so other handles on the album see it; without a body it
// is not kept and the result is 0.
char NC_GenericAlbum::set_waiter(Waiter& w) {
    Boogie depth;
    NC_GenericAlbumData* d = dataptr();
    if (!d) return 0;
    d->waiter = w;
    return 1;
}

Waiter NC_GenericAlbum::waiter() {
    Boogie depth;
    NC_GenericAlbumData* d = dataptr();
    return d ? d->waiter : Waiter();
}

// A container built without FDN and class has no body: its callbacks are ignored.
void NC_GenericAlbum::add_callback(Callback& cb, void* ud) {
    Boogie depth;
    if (NC_GenericAlbumData* d = dataptr()) d->callbacks.add_callback(cb, ud);
}

void NC_GenericAlbum::rm_callback(Callback& cb) {
    Boogie depth;
    if (NC_GenericAlbumData* d = dataptr()) d->callbacks.rm_callback(cb);
}

void NC_GenericAlbum::rm_callback(Callback& cb, void* ud) {
    Boogie depth;
    if (NC_GenericAlbumData* d = dataptr()) d->callbacks.rm_callback(cb, ud);
}

void NC_GenericAlbum::exec(void* arg) {
    Boogie depth;
    if (NC_GenericAlbumData* d = dataptr()) d->callbacks.exec(arg);
}

char NC_GenericAlbum::include(NC_GenericImage* o) {
    Boogie depth;
    if (!o || !ca) return 0;
    Image i = o->image();
    return ca.include(i);
}

char NC_GenericAlbum::exclude(NC_GenericImage* o) {
    Boogie depth;
    if (!o || !ca) return 0;
    Image i = o->image();
    return ca.exclude(i);
}

// Like the image's version, except that the bodies are compared when neither album has a client
// object. The dynamic cast turns away an object of the same type code that is not an album.
char NC_GenericAlbum::is_handle_same(NC_GenericOps* other) {
    Boogie depth;
    if (!other || other->type() != type()) return 0;
    auto* o = dynamic_cast<NC_GenericAlbum*>(other);
    if (!o || !ca || !o->ca) return 0;
    NC_GenericAlbum* a = instanceptr(ca);
    NC_GenericAlbum* b = instanceptr(o->ca);
    if (!a && !b) return ca.body() == o->ca.body();
    return a == b;
}

// The failure formatted whole: an exception's own "%s" would cut the file's name at 100
// characters and mark it "...".
#define NCI_FAIL(text)                                                                      \
    do {                                                                                    \
        set_first(hi_exc_text<ProcessFailX>(std::string(text " (in ") + __FILE__ + " line " + \
                                            std::to_string(__LINE__) + ")"));               \
        return 0;                                                                           \
    } while (0)

// The two properties are set before the derivation so that derive runs with them in place. The
// first failing step ends the call and sets an error; what earlier steps set is not undone.
char NC_GenericAlbum::Derive(DataUnit derivation) {
    Boogie depth;
    if (!ca) NCI_FAIL("Can't set trackmode");
    if (!ca.set_prop(duTRACKMODE, duTRACK)) NCI_FAIL("Can't set trackmode");
    if (!ca.set_prop(duAUTOIMAGE, duYES)) NCI_FAIL("Can't set autoimage");
    if (!ca.set_derivation(derivation)) NCI_FAIL("Can't set derivation");
    if (!ca.derive(NCEnv::get_timeout())) NCI_FAIL("Can't derive");
    return 1;
}

// Starts the member objects first and then fills each client object from its image. The first
// member that fails to load ends the walk, so those after it stay unloaded.
char NC_GenericAlbum::Boot() {
    Boogie depth;
    if (!ca || !ca.all_boot(NCEnv::get_timeout())) NCI_FAIL("Can't boot objects");
    for (AlbumImage c = ca.first_image(); c; c = c.next_image()) {
        Image i = c;
        NC_GenericImage* o = NC_GenericImage::instanceptr(i);
        if (!o) continue;  // a member without a client object has nothing to load
        if (!o->image2data(i)) NCI_FAIL("Can't perform image2data");
    }
    return 1;
}

char NC_GenericAlbum::ShutDown() {
    Boogie depth;
    if (!ca || !ca.all_shutdown(NCEnv::get_timeout())) NCI_FAIL("Can't Shutdown objects");
    return 1;
}

char NC_GenericAlbum::Dump() {
    Boogie depth;
    // Reports success when debugging is off, without walking the album or reading attributes.
    if (!ncapi_debug.is_on() || !ca) return 1;
    for (AlbumImage c = ca.first_image(); c; c = c.next_image()) {
        Image i = c;
        ncapi_debug.print("============================\n");
        ncapi_debug.print("FDN: %s\n", i.get_objname().chp());
        if (!i.exists()) {
            ncapi_debug.print("Object doesn't exist\n");
            continue;
        }
        HiDUArray names = i.get_attr_names(0);
        // A first pass finds the longest name so that the values line up: with "id" and "state"
        // the width is 5 and "id" gets three spaces of padding.
        int width = 0;
        for (unsigned long k = 0; k < names.size; ++k)
            width = std::max(width, static_cast<int>(names[k].size()));
        for (unsigned long k = 0; k < names.size; ++k)
            ncapi_debug.print("%-*s => %s\n", width, names[k].chp(), i.get_str(names[k], 0).chp());
    }
    return 1;
}

// A null or empty name finds nothing, so create_new_generic_image with such a name goes on to make
// a new object.
NC_GenericImage* NC_GenericAlbum::find(const char* name) {
    Boogie depth;
    if (!name || !*name) return nullptr;
    return _find(DataUnit(name));
}

NC_GenericImage* NC_GenericAlbum::_find(DataUnit name) {
    Boogie depth;
    NC_GenericImage* found = nullptr;
    if (!ca) return nullptr;
    if (NC_GenericAlbumData* d = dataptr()) {
        auto it = d->by_name.find(std::string(
            reinterpret_cast<const char*>(static_cast<const unsigned char*>(name)), name.size()));
        // The index is not updated when an object is renamed, so a hit counts only if the object
        // still has that name. An object indexed as "a" and renamed "b" fails this test for "a",
        // and is found as "b" by the walk below.
        if (it != d->by_name.end() && name == it->second->name()) return it->second;
    }
    quietly([&] {
        for (AlbumImage c = ca.first_image(); c; c = c.next_image()) {
            Image i = c;
            NC_GenericImage* o = NC_GenericImage::instanceptr(i);
            if (!o) {
                ncapi_debug.print("Element does not exist.\n");
                continue;
            }
            if (name == o->name()) {
                found = o;
                // Leaves the lambda and with it the walk; the method returns the result
                // afterwards.
                return;
            }
        }
    });
    return found;
}

// Called for the album's members with the caller's queue as q. Members without a client object are
// skipped, and the new elements belong to that queue.
char NC_GenericAlbum::append_elem(Image& i, void* q) {
    Boogie depth;
    if (NC_GenericImage* o = NC_GenericImage::instanceptr(i))
        static_cast<DataElemQueue*>(q)->enq(new DataElem(o));
    return 1;
}

void NC_GenericAlbum::get_all(DataElemQueue& q) {
    Boogie depth;
    if (ca) ca.all(&append_elem, &q);
}

// Reuses the client object already on the image and asks the factory only when there is none. An
// object that has a body keeps it. Unlike the version by name, this one does not enter the object
// in the made list.
NC_GenericImage* NC_GenericAlbum::create_new_generic_image(Image& i, ImageFactory factory) {
    Boogie depth;
    NC_GenericImage* o = NC_GenericImage::instanceptr(i);
    if (!o && factory) o = factory(i);
    if (!o) return nullptr;
    if (!o->dataptr()) {
        o->set_dataptr(o->alloc_data());
        o->set_instanceptr(o);
    }
    return o;
}

NC_GenericImage* NC_GenericAlbum::create_new_generic_image(const char* name, const char* descr,
                                                           NameFactory factory) {
    Boogie depth;
    // An object found by name is returned as it is; the description passed in is not applied to
    // it.
    if (NC_GenericImage* found = find(name)) return found;
    if (!factory) return nullptr;
    NC_GenericImage* o = factory(DataUnit("NONE"), get_oc());
    if (!o) return nullptr;
    o->set_dataptr(o->alloc_data());
    o->set_instanceptr(o);
    // A new object is not a member of the album yet, so this list is what lets release_members
    // find and free it.
    if (NC_GenericAlbumData* d = dataptr()) d->made.push_back(o);
    // No name at all counts as a generated one.
    if (!name || is_noname(name)) {
        o->set_noname();
    } else {
        DataUnit err, n(name), d(descr ? descr : "");
        o->set_name(n, err);
        // A null description leaves the body's default text, while an empty one replaces it.
        if (descr) o->set_descr(d, err);
    }
    return o;
}

void NC_GenericAlbum::register_event_cbs() {
    Boogie depth;
    // The callbacks carry this object's bare address, so it must live as long as the registrations
    // can fire.
    Callback inc_cb(&image_inc_cb, this), exc_cb(&image_exc_cb, this);
    auto reg = [&](const char* ev, const Callback& cb) {
        // A refused registration sets an error and returns false, on which the method stops
        // without trying the later ones.
        if (ca.when(DataUnit(ev), cb)) return true;
        set_first(hi_exc_text<ProcessFailX>(std::string("The album did not take the callback of its event ") + ev));
        return false;
    };
    if (ca.get_prop(duNICKNAME) == NN_DEFN) {
        if (!reg(EV_IMG_INCL, exc_cb)) return;
        if (!reg(EV_IMG_EXCL, exc_cb)) return;
        if (!reg("RAW_EVENT", exc_cb)) return;
    }
    if (!reg(EV_IMG_INCL, inc_cb)) return;
    reg(EV_IMG_EXCL, exc_cb);
}

// The album pointer is the one passed in register_event_cbs; it has to be an NC_GenericAlbum
// address for the cast to hold.
void NC_GenericAlbum::image_inc_cb(void* album, void* event) {
    Boogie depth;
    CurrentEvent ev(event);
    static_cast<NC_GenericAlbum*>(album)->image_included_cb(ev);
}

void NC_GenericAlbum::image_exc_cb(void* album, void* event) {
    Boogie depth;
    CurrentEvent ev(event);
    static_cast<NC_GenericAlbum*>(album)->image_excluded_cb(ev);
}

void NC_GenericAlbum::when_tick_cb(void* album, void*) {
    Boogie depth;
    static_cast<NC_GenericAlbum*>(album)->when_ticked_cb();
}

void NC_GenericAlbum::exec_include_callbacks(NC_GenericOps& o) {
    Boogie depth;
    NC_GenericAlbumData* d = dataptr();
    // Indexed before the callbacks run, so they can already find the object by name. A second
    // object with the same name takes over the entry.
    if (NC_GenericImage* i = o.castToGenericImage(); d && i) d->by_name[i->name()] = i;
    o.set_cb_reason(NC_CB_INCLUDED);
    exec(o.castToGenericOps());
}

// The reason is set first so that callbacks can read it. The album's list runs before the object's
// own, and the object must stay alive through both.
void NC_GenericAlbum::exec_exclude_callbacks(NC_GenericOps& o) {
    Boogie depth;
    o.set_cb_reason(NC_CB_EXCLUDED);
    exec(o.castToGenericOps());
    o.exec(o.castToGenericOps());
}

// Takes a member out for good and deletes its client object. The order matters: lists, callbacks,
// body, instance pointer, object.
void NC_GenericAlbum::drop_member(Image& i) {
    Boogie depth;
    NC_GenericImage* o = NC_GenericImage::instanceptr(i);
    if (!o) return;
    if (NC_GenericAlbumData* d = dataptr()) {
        auto it = d->by_name.find(o->name());
        // The entry may by now belong to another object of the same name, so it is erased only
        // when it points to this one.
        if (it != d->by_name.end() && it->second == o) d->by_name.erase(it);
        // Without this, release_members would delete the object a second time.
        d->made.erase(std::remove(d->made.begin(), d->made.end(), o), d->made.end());
    }
    // Runs while the body still exists, because the callbacks are reached through it and may read
    // the object's name and reason.
    exec_exclude_callbacks(*o);
    o->delete_data();
    // Cleared before the delete so that the image does not lead to a freed object.
    NC_GenericImage::set_instanceptr(i, nullptr);
    delete o;
}

void NC_GenericAlbum::release_members() {
    Boogie depth;
    if (!ca) return;
    // The members are collected first, so the walk does not depend on the album staying unchanged
    // while their objects are destroyed.
    std::vector<Image> members;
    for (AlbumImage c = ca.first_image(); c; c = c.next_image()) members.push_back(c);
    NC_GenericAlbumData* d = dataptr();
    // Objects made by name may have become members since; they leave the made list here so that
    // the second loop does not delete them again.
    auto forget = [d](NC_GenericImage* o) {
        if (d) d->made.erase(std::remove(d->made.begin(), d->made.end(), o), d->made.end());
    };
    for (Image& i : members) {
        NC_GenericImage* o = NC_GenericImage::instanceptr(i);
        if (!o) continue;
        forget(o);
        // No exclusion callbacks run on this path, unlike in drop_member.
        o->delete_data();
        NC_GenericImage::set_instanceptr(i, nullptr);
        delete o;
    }
    // What is left was made by name but has no place among the members. Each entry is popped
    // before its object is deleted.
    while (d && !d->made.empty()) {
        NC_GenericImage* o = d->made.back();
        d->made.pop_back();
        Image i = o->image();
        o->delete_data();
        NC_GenericImage::set_instanceptr(i, nullptr);
        delete o;
    }
    // The album's body goes last because d is used up to here. With the pointer cleared
    // afterwards, a second call finds no body and no client objects to delete.
    delete dataptr();
    set_dataptr(nullptr);
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef NCI_FAIL
