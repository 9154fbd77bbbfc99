// The image body: its fields, the image properties and the user data.
#include <atomic>
#include <string>

#include "pmi/HiUserdata.h"
#include "pmi/Image.h"

namespace {
// One count for all images. The release on the increment pairs with the acquire in
// hi_userdata_moves, so a reader that sees the new count also sees the move that preceded it.
std::atomic<unsigned long long> userdata_moves{0};

std::string str(const DataUnit& d) {
    return hi_str(d);
}
}  // namespace

ImageData::ImageData(const Asn1Value& oi, const Asn1Value& oc, const Platform& p)
    : HiBody(false),
      op_lock(PTHREAD_MUTEX_RECURSIVE),
      objname(duNONE),
      platform(p),
      second_lock(PTHREAD_MUTEX_RECURSIVE) {
    // The identifier is kept encoded and the name marked as not loaded, which postpones the
    // platform query until get_prop is asked for the name. Without an identifier the name stays
    // NONE.
    if (oi) {
        encoded_oi = static_cast<DataUnit>(oi).copy();
        objname = duNOT_LOADED;
    }
    if (oc) {
        // Without a platform, or when the class is not known to it, objclass stays empty and the
        // class value is not kept.
        DataUnit cls = p.body() ? p.body()->oc2name(oc) : DataUnit();
        if (cls.size()) objclass = cls.copy();
    }
}

ImageData::~ImageData() {
    free_attrs();
}

void ImageData::free_attrs() {
    // The index holds plain pointers to the records, so it is emptied before the list, their
    // owner, deletes them.
    attr_index_.clear();
    while (AttrTracker* a = attrs.deq()) delete a;
}

const DataUnit& ImageData::state_to_du(int s) {
    // The table order must follow the numbers of the state values. Out-of-range numbers give the
    // empty value instead of reading past the table.
    static const DataUnit* const t[] = {&duDOWN, &duBOOT, &duUP, &duSHUTDOWN, &duACCESS_DENIED};
    return s >= 0 && s <= 4 ? *t[s] : duEMPTY;
}
const DataUnit& ImageData::existence_to_du(int e) {
    static const DataUnit* const t[] = {&duNO, &duMAYBE, &duYES};
    return e >= 0 && e <= 2 ? *t[e] : duEMPTY;
}
const DataUnit& ImageData::trackmode_to_du(int m) {
    // Mode 0 reads as NONE for an image, while the same number on an attribute reads as IGNORE.
    static const DataUnit* const t[] = {&duNONE, &duSNAP, &duPOLL, &duTRACK};
    return m >= 0 && m <= 3 ? *t[m] : duEMPTY;
}

Asn1Value ImageData::get_oi() const {
    // Decoded afresh on each call. An identifier that fails to decode gives the same empty value
    // as an absent one, so callers cannot tell the two apart.
    if (encoded_oi.size() == 0) return Asn1Value();
    try {
        return Asn1Value(encoded_oi);
    } catch (ExceptionType* e) {
        delete e;
    }
    return Asn1Value();
}

Asn1Value ImageData::get_oc() {
    // The class value comes from the implementation's class look-up; the base knows the
    // class by name only.
    return Asn1Value();
}

void ImageData::check_changeable(bool plain) const {
    // DOWN, BOOT and UP all let changes through; setters call this before they modify anything.
    if (state == SHUTDOWN || state == ACCESS_DENIED) {
        if (plain) throw new InvalidX("Request for Image is denied");
        throw hi_exc<InvalidX>(78);
    }
}

Image ImageData::snapshot(const DataUnit&) {
    throw hi_exc<ProcessFailX>(51);
}

DataUnit ImageData::get_prop(const DataUnit& name) {
    // The lock has to be recursive, since the REPORT_GET_LIST_ERROR branch calls get_userdata,
    // which takes it again.
    VXMutexLock l(op_lock);
    if (name == duOBJNAME) {
        // A name found is cached; if the platform gives none, the marker stays and the next read
        // asks again.
        if (objname == duNOT_LOADED && platform) {
            DataUnit n = platform.body()->oi2name(get_oi());
            if (n.size()) objname = n.copy();
        }
        return objname;
    }
    if (name == duOBJFULLNAME) return platform ? platform.body()->oi2fullname(get_oi()) : DataUnit();
    if (name == duOBJCLASS) return objclass;
    if (name == duLAST_ERROR) return last_error;
    if (name == duTRACKMODE) return trackmode_to_du(trackmode);
    if (name == duNICKNAME) return nickname;
    if (name == duNICKNAME_IS_PERMANENT) return nickname_is_permanent ? duYES : duNO;
    if (name == duSTATE) return state_to_du(state);
    if (name == duEXISTS) return existence_to_du(existence);
    if (name == duSHARED) return shared ? duYES : duNO;
    if (name == duREPORT_GET_LIST_ERROR) return get_userdata(duREPORT_GET_LIST_ERROR);
    // Reading an unknown property gives the empty value, whereas set_prop raises an exception for
    // it.
    return duEMPTY;
}

char ImageData::set_prop(const DataUnit& name, const DataUnit& value) {
    // No lock is taken for the function as a whole, because the nickname branch must acquire
    // another lock before op_lock.
    check_changeable();
    if (name == duOBJNAME) throw hi_exc<InvalidX>(79);
    if (name == duOBJCLASS) {
        VXMutexLock l(op_lock);
        if (state != DOWN) throw hi_exc<InvalidX>(80);
        objclass = value.copy();
        // The class object built from the old name is dropped, so a later load builds one from the
        // new name.
        hiclass = HiClass();
        return 1;
    }
    if (name == duTRACKMODE) {
        int m = value == duSNAP ? TM_SNAP : value == duPOLL ? TM_POLL : value == duTRACK ? TM_TRACK : -1;
        if (m < 0) throw new InvalidX("Invalid value for TRACKMODE: %s", str(value).c_str());
        trackmode = m;
        // The new mode spreads to the attributes, except those set to IGNORE (0), which stay
        // unreadable until their own TRACKMODE is changed.
        for (AttrTracker* a = attrs.fiq(); a; a = attrs.niq(a))
            if (a->trackmode != 0) a->trackmode = m;
        return 1;
    }
    if (name == duNICKNAME) {
        // The intern tables' lock comes before a body's operation lock.
        VXMutexLock fl(Image::find_lock());
        VXMutexLock l(op_lock);
        // Must run while nickname still holds the old name, as the call receives both old and new.
        hi_set_image_nickname(this, nickname, value);
        nickname = value.copy();
        return 1;
    }
    if (name == duNICKNAME_IS_PERMANENT) {
        if (value == duYES)
            nickname_is_permanent = 1;
        else if (value == duNO)
            nickname_is_permanent = 0;
        else
            throw hi_exc<InvalidX>(81, str(value).c_str());
        return 1;
    }
    if (name == duSTATE) throw hi_exc<InvalidX>(62);
    if (name == duEXISTS) throw hi_exc<InvalidX>(82);
    if (name == duSHARED) throw hi_exc<InvalidX>(83);
    if (name == duREPORT_GET_LIST_ERROR) {
        // The setting lives in the user data, so until it is first set get_prop returns the empty
        // value, not NO.
        if (value != duYES && value != duNO)
            throw new InvalidX("REPORT_GET_LIST_ERROR may not be set to %s", str(value).c_str());
        if (!set_userdata(duREPORT_GET_LIST_ERROR, value)) throw new InvalidX("Set property failed.");
        return 1;
    }
    throw hi_exc<InvalidX>(69, str(name).c_str());
}

DataUnit ImageData::get_objname() {
    return get_prop(duOBJNAME);
}
DataUnit ImageData::get_objclass() {
    return get_prop(duOBJCLASS);
}
char ImageData::set_objclass(const DataUnit& cls) {
    return set_prop(duOBJCLASS, cls);
}
DataUnit ImageData::get_nickname() {
    return get_prop(duNICKNAME);
}
char ImageData::set_nickname(const DataUnit& nick) {
    return set_prop(duNICKNAME, nick);
}
DataUnit ImageData::get_last_error() {
    VXMutexLock l(op_lock);
    return last_error.copy();
}

DataUnit ImageData::get_userdata(const DataUnit& key) {
    VXMutexLock l(op_lock);
    if (!userdata_) return duEMPTY;
    auto it = userdata_->find(str(key));
    return it == userdata_->end() ? duEMPTY : hi_du(it->second);
}

char ImageData::set_userdata(const DataUnit& key, const DataUnit& value) {
    check_changeable();
    VXMutexLock l(op_lock);
    // The map is created on the first store; until then get_userdata answers every key with the
    // empty value.
    if (!userdata_) userdata_ = std::make_unique<std::map<std::string, std::string>>();
    (*userdata_)[str(key)] = str(value);
    return 1;
}

// Moves the whole map, replacing rather than merging what this image held. The two locks are taken
// one after the other, not together, so two images taking from each other cannot deadlock here.
void ImageData::take_userdata(ImageData& from) {
    if (&from == this) return;
    std::unique_ptr<std::map<std::string, std::string>> moved;
    {
        VXMutexLock l(from.op_lock);
        moved = std::move(from.userdata_);
    }
    // A source without a map leaves this image's own data in place and the move count unchanged.
    if (!moved) return;
    {
        VXMutexLock l(op_lock);
        userdata_ = std::move(moved);
    }
    userdata_moves.fetch_add(1, std::memory_order_acq_rel);
}

unsigned long long hi_userdata_moves() {
    return userdata_moves.load(std::memory_order_acquire);
}
