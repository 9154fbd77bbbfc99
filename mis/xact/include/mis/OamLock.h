// Three process-wide facilities of the request engine:
//  - the action lock levels: an M-ACTION of an action type with an entry locks its
//    object at that level instead of exclusively (oamlockif, ActionLockInfo);
//  - the asynchronous secretaries table (oamasyntblif, AsynTblInfo);
//  - Operr, the error record that attribute and action implementations hand to their
//    continuation: the continuation's data is null on success and an Operr* on failure,
//    and the receiver owns the record; take_operr reads that data.
//
//   oamlockif::set_action_lock_level(Oid("1.2.3.4"), OAM_LOCK_SHARE);
//   RsrcLockType t;
//   if (!check_action_lock_level(action_type, t)) t = LOCK_EXCL;
//
//   done.exec(new Operr(8));               // a failed write, reported with code 8
//   Message* reply = operr->take_reply(); // the error reply it stands for
//   std::unique_ptr<Operr> e = take_operr(data);  // in the continuation: null on success
//
// Errors: a failed attribute or action function reports through its continuation (an
// Operr, never a throw); the request engine turns the record into the object's reply.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mis/RsrcLock.h"
#include "pmi/Asn1Value.h"
#include "pmi/Message.h"
#include "pmi/Oid.h"

enum OAMLockType { OAM_LOCK_SHARE = 0, OAM_LOCK_EXCL = 1, OAM_LOCK_NO_OVERRIDE = 2 };

class ActionLockInfo {
  public:
    // Enters the action's entry in the table (replacing an entry of the same action).
    ActionLockInfo(const Oid& action, RsrcLockType lock);
    ~ActionLockInfo();
    ActionLockInfo(const ActionLockInfo&) = delete;
    ActionLockInfo& operator=(const ActionLockInfo&) = delete;

    RsrcLockType lock() const { return lock_; }
    void set_lock(RsrcLockType t) { lock_ = t; }
    const Oid& action() const { return action_; }

    // The entry of the action, or null.
    static ActionLockInfo* find(const Oid& action);
    static bool is_action_lock_overide(const Oid& action, RsrcLockType& type);
    static bool map_into_rsrc_lock(OAMLockType in, RsrcLockType& out);
    static OAMLockType map_into_oam_lock(RsrcLockType in);
    static size_t table_size();

  private:
    Oid action_;
    std::string key_;
    RsrcLockType lock_;
};

class oamlockif {
  public:
    // Level 2 removes the action's entry (false when it had none); 0 and 1 set it.
    static bool set_action_lock_level(const Oid& action, OAMLockType level);
    static bool get_action_lock_level(const Oid& action, OAMLockType& level);
};

// The lock type an M-ACTION of that type takes when it has an entry (else false: the
// action locks exclusively).
bool check_action_lock_level(const Oid& action, RsrcLockType& type);

class AsynTblInfo {
  public:
    AsynTblInfo(const Oid& id, bool async);
    ~AsynTblInfo();
    AsynTblInfo(const AsynTblInfo&) = delete;
    AsynTblInfo& operator=(const AsynTblInfo&) = delete;

    bool IsAsyn() const { return async_; }
    void setAsync(bool a) { async_ = a; }

    // The flag of the identifier's entry; false when there is none.
    static bool InAsynTbl(const Oid& id, bool& flag);
    static AsynTblInfo* find(const Oid& id);

  private:
    Oid id_;
    std::string key_;
    bool async_;
};

class oamasyntblif {
  public:
    static bool AppendAsynTbl(const Oid& id, bool async);
    static bool IsAsynSecty(const Oid& id);
};

// The error record of a failed attribute or action function.
class Operr {
  public:
    enum Kind { REPLY = 0, ID_AND_INFO = 1, OID_INFO = 2, CODE = 3 };

    // Kind 3: an integer error code.
    explicit Operr(int32_t code);
    // Kind 0: a complete error reply, owned by the record until taken.
    explicit Operr(Message* reply);
    // Kind 1: an error identifier and its information.
    Operr(const Oid& id, const Asn1Value& info);
    // Kind 2: an object identifier as the error information.
    explicit Operr(const Oid& info);
    virtual ~Operr();
    Operr(const Operr&) = delete;
    Operr& operator=(const Operr&) = delete;

    // The specific error information of a processing failure (kinds 1 to 3): a SEQUENCE
    // of the error identifier and the error information. False for kind 0.
    bool specific_error_info(Asn1Value& out) const;
    // The error reply the record stands for, handed over to the caller: kind 0 its
    // message, kinds 1 to 3 a processing failure. Null when memory is short.
    Message* take_reply();

    int32_t kind;
    Message* message;
    Asn1Value info;
    Oid id;
    int32_t code;
};

// What the continuation of an attribute or action function was handed: the error record
// it carries on failure, now owned by the caller, or null on success. Some functions
// report success with a small number (at most kOperrSmallSuccess) instead of null; it
// carries no record.
constexpr uintptr_t kOperrSmallSuccess = 1000;
std::unique_ptr<Operr> take_operr(void* data);

// The error identifier of the processing failures made from kinds 2 and 3.
extern const char* const kOperrErrorId;  // "2.9.3.2.7.18"
