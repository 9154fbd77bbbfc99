// Action lock levels, the asynchronous secretaries table and operation errors.
#include "mis/OamLock.h"

#include <new>
#include <unordered_map>

const char* const kOperrErrorId = "2.9.3.2.7.18";

namespace {

// The length goes into the key along with the bytes, so a zero byte inside the identifier does not
// cut it short.
std::string oid_key(const Oid& o) {
    const unsigned char* b = o;
    return std::string(reinterpret_cast<const char*>(b), o.size());
}

// Created at first use and never destroyed, so records made or deleted during static
// initialisation or exit still find it. It holds plain pointers; the records enter and remove
// themselves.
std::unordered_map<std::string, ActionLockInfo*>& lock_table() {
    static auto* t = new std::unordered_map<std::string, ActionLockInfo*>();
    return *t;
}

std::unordered_map<std::string, AsynTblInfo*>& asyn_table() {
    static auto* t = new std::unordered_map<std::string, AsynTblInfo*>();
    return *t;
}

}  // namespace

// ---------------------------------------------------------------------------
// Action lock levels

ActionLockInfo::ActionLockInfo(const Oid& action, RsrcLockType lock)
    : action_(action), key_(oid_key(action)), lock_(lock) {
    // Replacing an entry leaves the old record out of the table; its destructor then
    // finds this one there and leaves it alone.
    lock_table()[key_] = this;
}

ActionLockInfo::~ActionLockInfo() {
    auto it = lock_table().find(key_);
    if (it != lock_table().end() && it->second == this) lock_table().erase(it);
}

// Hands out the registered record itself: set_lock on it changes what later lookups see, and
// deleting it ends the override.
ActionLockInfo* ActionLockInfo::find(const Oid& action) {
    auto it = lock_table().find(oid_key(action));
    return it == lock_table().end() ? nullptr : it->second;
}

size_t ActionLockInfo::table_size() {
    return lock_table().size();
}

// False means that the level stands for no lock, and out is left as it was. set_action_lock_level
// takes that answer as the request to drop the override.
bool ActionLockInfo::map_into_rsrc_lock(OAMLockType in, RsrcLockType& out) {
    switch (in) {
        case OAM_LOCK_SHARE:
            out = LOCK_SHARE;
            return true;
        case OAM_LOCK_EXCL:
            out = LOCK_EXCL;
            return true;
        default:
            return false;
    }
}

// Every type other than LOCK_SHARE is reported as exclusive.
OAMLockType ActionLockInfo::map_into_oam_lock(RsrcLockType in) {
    return in == LOCK_SHARE ? OAM_LOCK_SHARE : OAM_LOCK_EXCL;
}

// type is written only when there is an entry, so a default that the caller put there survives a
// false answer.
bool ActionLockInfo::is_action_lock_overide(const Oid& action, RsrcLockType& type) {
    ActionLockInfo* e = find(action);
    if (!e) return false;
    type = e->lock();
    return true;
}

bool check_action_lock_level(const Oid& action, RsrcLockType& type) {
    return ActionLockInfo::is_action_lock_overide(action, type);
}

// A level without a lock type removes the entry, and the answer then tells whether there was one:
// after a shared level was set, the first OAM_LOCK_NO_OVERRIDE gives true and a second one false.
bool oamlockif::set_action_lock_level(const Oid& action, OAMLockType level) {
    ActionLockInfo* e = ActionLockInfo::find(action);
    RsrcLockType t;
    if (!ActionLockInfo::map_into_rsrc_lock(level, t)) {
        if (!e) return false;
        delete e;
        return true;
    }
    if (e) {
        // Updated in place: a second record would leave the first one behind.
        e->set_lock(t);
        return true;
    }
    // The pointer may be dropped here because the constructor has entered the record in the table,
    // where find() gets it back for a later update or removal.
    return new (std::nothrow) ActionLockInfo(action, t) != nullptr;
}

// An action without an override is answered by false with level untouched, not by
// OAM_LOCK_NO_OVERRIDE.
bool oamlockif::get_action_lock_level(const Oid& action, OAMLockType& level) {
    ActionLockInfo* e = ActionLockInfo::find(action);
    if (!e) return false;
    level = ActionLockInfo::map_into_oam_lock(e->lock());
    return true;
}

// ---------------------------------------------------------------------------
// Asynchronous secretaries

AsynTblInfo::AsynTblInfo(const Oid& id, bool async) : id_(id), key_(oid_key(id)), async_(async) {
    asyn_table()[key_] = this;
}

// As with the lock levels, a record whose entry was taken over by a newer one must not erase that
// one.
AsynTblInfo::~AsynTblInfo() {
    auto it = asyn_table().find(key_);
    if (it != asyn_table().end() && it->second == this) asyn_table().erase(it);
}

AsynTblInfo* AsynTblInfo::find(const Oid& id) {
    auto it = asyn_table().find(oid_key(id));
    return it == asyn_table().end() ? nullptr : it->second;
}

// The result says whether the identifier is listed, flag how it is listed; flag keeps its old
// value when it is not.
bool AsynTblInfo::InAsynTbl(const Oid& id, bool& flag) {
    AsynTblInfo* e = find(id);
    if (!e) return false;
    flag = e->IsAsyn();
    return true;
}

bool oamasyntblif::AppendAsynTbl(const Oid& id, bool async) {
    if (AsynTblInfo* e = AsynTblInfo::find(id)) {
        e->setAsync(async);
        return true;
    }
    return new (std::nothrow) AsynTblInfo(id, async) != nullptr;
}

// An unlisted identifier and one listed with false give the same answer here; InAsynTbl tells them
// apart.
bool oamasyntblif::IsAsynSecty(const Oid& id) {
    bool flag = false;
    return AsynTblInfo::InAsynTbl(id, flag) && flag;
}

// ---------------------------------------------------------------------------
// Operation errors

Operr::Operr(int32_t c) : kind(CODE), message(nullptr), code(c) {}
// The record owns the reply from here on, until take_reply hands it out.
Operr::Operr(Message* reply) : kind(REPLY), message(reply), code(0) {}
Operr::Operr(const Oid& i, const Asn1Value& v)
    : kind(ID_AND_INFO), message(nullptr), info(v), id(i), code(0) {}
Operr::Operr(const Oid& i) : kind(OID_INFO), message(nullptr), id(i), code(0) {}

Operr::~Operr() {
    Message::delete_message(message);
}

// Small numbers passed in place of a pointer mean success, up to and including kOperrSmallSuccess.
// Anything larger must be an Operr made with new, because the returned pointer deletes it.
std::unique_ptr<Operr> take_operr(void* data) {
    if (reinterpret_cast<uintptr_t>(data) <= kOperrSmallSuccess) return nullptr;
    return std::unique_ptr<Operr>(static_cast<Operr*>(data));
}

// Builds a sequence of an error identifier and its information. Only ID_AND_INFO brings its own
// identifier; the other two kinds use kOperrErrorId and put their value in the information, so
// code 8 becomes that identifier followed by the integer 8. A REPLY record has no such form and
// gives false.
bool Operr::specific_error_info(Asn1Value& out) const {
    Asn1Value errid, errinfo;
    switch (kind) {
        case ID_AND_INFO:
            if (!errid.encode_oid(TAG_OID, id)) return false;
            errinfo = info;
            break;
        case OID_INFO:
            if (!errid.encode_oid(TAG_OID, Oid(kOperrErrorId))) return false;
            if (!errinfo.encode_oid(TAG_OID, id)) return false;
            break;
        case CODE:
            if (!errid.encode_oid(TAG_OID, Oid(kOperrErrorId))) return false;
            if (!errinfo.encode_int(TAG_INT, code)) return false;
            break;
        default:
            return false;
    }
    // The information of ID_AND_INFO comes from the creator of the record and has not been through
    // an encode call here, so it is tested before use.
    if (!errinfo) return false;
    Asn1Value seq;
    if (!seq.start_construct(TAG_SEQ, 0) || !seq.add_component(errid) ||
        !seq.add_component(errinfo))
        return false;
    // Assigned last, so a failed encoding leaves the caller's value alone.
    out = seq;
    return true;
}

// The caller owns the result. A REPLY record gives its message once and null afterwards; the other
// kinds build a new ProcessFailure at each call, or give null when encoding or allocation fails.
Message* Operr::take_reply() {
    if (kind == REPLY) {
        Message* m = message;
        // Without this the destructor would delete a message that now belongs to the caller.
        message = nullptr;
        return m;
    }
    Asn1Value sei;
    if (!specific_error_info(sei)) return nullptr;
    auto* pf = static_cast<ProcessFailure*>(Message::new_message(MessType::ProcessFailure));
    if (!pf) return nullptr;
    pf->spec_err_info = sei;
    return pf;
}
