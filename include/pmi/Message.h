// CMIS messages.
//
// Every CMIS request, result and error travels through the library as an object of
// the Message family. A message is an intrusive queue element, so it sits in at most
// one MessageQueue at a time. Fields are public; value fields are empty when absent.
//
// How values are stored: a component that the protocol tags implicitly is kept with
// its context tag ([6] on result attribute lists, [7] on create lists, [12] on get and
// modification lists, [5] event time); a component that the protocol tags explicitly
// (access control, superior and reference instance, event, action and reply
// information, specific error information) is kept as the inner value; choice-typed
// fields (class, instance, event and action types) are kept as the chosen alternative.
//
// Ownership: a message handed to a MessageSAP whose send returned true belongs to the
// receiver, which frees it with Message::delete_message. When send returns false or
// throws, the sender still owns it.
#pragma once

#include <cstdint>
#include <memory>

#include "pmi/Address.h"
#include "pmi/Asn1Value.h"
#include "pmi/Callback.h"
#include "pmi/MessScope.h"
#include "pmi/Oid.h"
#include "pmi/Queue.h"

class Debug;

// Message types. Scoped, because most enumerators are also class names.
enum class MessType : int32_t {
    EventReq = 0,
    GetReq = 1,
    SetReq = 2,
    ActionReq = 3,
    CreateReq = 4,
    DeleteReq = 5,
    CancelGetReq = 6,
    EventRes = 7,
    GetRes = 8,
    SetRes = 9,
    ActionRes = 10,
    CreateRes = 11,
    DeleteRes = 12,
    CancelGetRes = 13,
    NoSuchOC = 14,
    NoSuchOI = 15,
    AccessDenied = 16,
    SyncNotSupp = 17,
    InvalidFilter = 18,
    NoSuchAttr = 19,
    InvalidAttrVal = 20,
    GetListErr = 21,
    SetListErr = 22,
    NoSuchAction = 23,
    ProcessFailure = 24,
    DuplicateOI = 25,
    NoSuchRefOI = 26,
    NoSuchEvent = 27,
    NoSuchActionArg = 28,
    NoSuchEventArg = 29,
    InvalidActionArg = 30,
    InvalidEventArg = 31,
    InvalidScope = 32,
    InvalidOI = 33,
    MissingAttrVal = 34,
    ClassInstConfl = 35,
    ComplexLimit = 36,
    MistypedOp = 37,
    InvalidOperation = 38,
    InvalidOperator = 39,
    NoSuchMessageId = 40,
    OpCancelled = 41,
    DupMessageId = 42,
    UnrecOp = 43,
    MistypedArg = 44,
    ResourceLimit = 45,
    AssocReleased = 46,
    UnrecLinkedId = 47,
    LinkedResUnexp = 48,
    UnexpChildOp = 49,
    UnrecMessageId = 50,
    UnexpRes = 51,
    MistypedRes = 52,
    ErrorResUnexp = 53,
    UnrecError = 54,
    UnexpError = 55,
    MistypedError = 56,
    TimedOut = 57,
    DestUnreach = 58,
    NoSuchDest = 59
};

// Type of an M-GET result: types below it are requests and event-report results.
constexpr MessType GET_RES = MessType::GetRes;
constexpr int NUM_MESS_TYPES = 60;

inline bool operator<(MessType a, MessType b) {
    return static_cast<int32_t>(a) < static_cast<int32_t>(b);
}
inline bool operator>(MessType a, MessType b) {
    return b < a;
}
inline bool operator<=(MessType a, MessType b) {
    return !(b < a);
}
inline bool operator>=(MessType a, MessType b) {
    return !(a < b);
}

// Base types: the kind of record a message type uses.
enum MessBaseType {
    MB_PLAIN_REQ = 1,   // request without an object
    MB_OBJECT_REQ = 2,  // request to one object
    MB_SCOPED_REQ = 3,  // request with scope, filter, access control and sync
    MB_RESULT = 4,
    MB_ERROR = 5
};

enum MessMode { CONFIRMED = 0, UNCONFIRMED = 1 };
enum MessSync { BEST_EFFORT = 0, ATOMIC = 1 };

// The result that ends a scoped request (M-GET, M-SET, M-ACTION, M-DELETE): the empty
// reply after its linked ones; MessType(-1) for any other type.
MessType scoped_result_type(MessType request);

// Built-in texts of the message types 0 to 63; 60 to 63 read "???".
extern const char* const msg_type_text[64];

// The text shown to users: catalogue text 349 + type of set 85, the built-in text as
// default; "???" for a type outside 0 to 59.
const char* mess_type_text(int type);

class Message : public QueueElem {
  public:
    // A new message of the class for `t` with every field at its default (mode
    // CONFIRMED, flags 0, scope BASE_OBJECT/0, no filter, BEST_EFFORT, linked false,
    // get_id -1, other fields empty). Null for a type outside 0 to 59 or when memory is
    // short; never throws.
    static Message* new_message(MessType t);
    static Message* new_message(int t) { return new_message(static_cast<MessType>(t)); }
    // Deletes any message; null is allowed.
    static void delete_message(Message* m);

    virtual ~Message();

    MessType type() const { return type_; }
    int basetype() const;
    bool is_request() const { return static_cast<int32_t>(type_) < 7; }
    bool is_error() const { return static_cast<int32_t>(type_) > 13; }

    // A new message of the same class with every field copied (values deep-copied);
    // not queued anywhere. Null when memory is short.
    virtual Message* dup() const = 0;

    // Writes the message on `d` when `d` is on: a header line with the type text, id,
    // addresses and mode/flags or linked flag, then "<name>: <value>" per non-empty
    // field.
    virtual void print(Debug& d) const;

    // Keeps the decoded value the message's fields were taken from (the CMIP decoder
    // does): while the message holds that tree, the fields need no count of their own on
    // the received octets. A field copied out still outlives the message; a copy of the
    // message (dup) does not keep the tree.
    void keep_decoded(const Asn1Value& tree) { decoded_ = tree; }

    int32_t id;
    Callback cb;
    Address src;
    Address dst;
    Address remote;
    Asn1Value value;

  protected:
    explicit Message(MessType t) : id(0), type_(t) {}
    Message(const Message& o);
    Message& operator=(const Message&) = delete;

    // Prints this class's own fields (after the header line); each class adds its own
    // and calls its base first.
    virtual void print_fields(Debug& d) const;

  private:
    MessType type_;
    Asn1Value decoded_;
};

// Owns one message and frees it the way the library does. Hand-offs that transfer a
// message take or return one; where an interface takes a raw pointer (a SAP's send, a
// queue), release it only once the receiver has taken the message.
struct MessageDeleter {
    void operator()(Message* m) const { Message::delete_message(m); }
};
using MessagePtr = std::unique_ptr<Message, MessageDeleter>;

VX_DECLARE_QUEUE(Message);

// --- requests --------------------------------------------------------------------------

class ReqMess : public Message {
  public:
    // Request flags.
    static constexpr uint32_t OVERRIDE_NB_PERMS = 0x1;     // create/delete despite name binding
    static constexpr uint32_t OVERRIDE_ATTR_CHECKS = 0x2;  // skip attribute access checks
    static constexpr uint32_t LOG_RECORD_EVENT = 0x08;     // event of a log record
    static constexpr uint32_t ACE_PROCESSED = 0x10;        // access control already applied
    static constexpr uint32_t DELIVER_NOW = 0x20;    // receiver runs its request callback at once
    static constexpr uint32_t DELIVER_FIRST = 0x40;  // queue at the front and run at once
    static constexpr uint32_t REPLY_NOW = 0x100;     // run the reply callback at once
    // Came over an association whose peer had proven itself when the request arrived
    // (set by the association alone: what a peer sends never carries it).
    static constexpr uint32_t PEER_PROVEN = 0x200;

    MessMode mode;
    Oid acn;
    uint32_t flags;

  protected:
    explicit ReqMess(MessType t) : Message(t), mode(CONFIRMED), flags(0) {}
    ReqMess(const ReqMess& o);
    void print_fields(Debug& d) const override;
};

class ObjReqMess : public ReqMess {
  public:
    Asn1Value oc;
    Asn1Value oi;

  protected:
    explicit ObjReqMess(MessType t) : ReqMess(t) {}
    ObjReqMess(const ObjReqMess& o);
    void print_fields(Debug& d) const override;
};

class ScopedReqMess : public ObjReqMess {
  public:
    MessScope scope;
    Asn1Value filter;
    Asn1Value access;
    MessSync sync;

  protected:
    explicit ScopedReqMess(MessType t) : ObjReqMess(t), sync(BEST_EFFORT) {}
    ScopedReqMess(const ScopedReqMess& o);
    void print_fields(Debug& d) const override;
};

// --- replies ---------------------------------------------------------------------------

class ResMess : public Message {
  public:
    bool linked;  // more linked replies follow
    Asn1Value oc;
    Asn1Value oi;
    Asn1Value curr_time;
    int32_t get_id;  // invoke id of a cancelled M-GET; -1 = none

  protected:
    explicit ResMess(MessType t) : Message(t), linked(false), get_id(-1) {}
    ResMess(const ResMess& o);
    void print_fields(Debug& d) const override;
};

// The error types without a class of their own (37, 38 and 41 to 59).
class ErrMess : public ResMess {
  public:
    explicit ErrMess(MessType t) : ResMess(t) {}
    ErrMess(const ErrMess& o) = default;
    Message* dup() const override;
};

// --- concrete classes --------------------------------------------------------------

class EventReq : public ObjReqMess {
  public:
    EventReq() : ObjReqMess(MessType::EventReq) {}
    EventReq(const EventReq& o);
    Message* dup() const override;

    Asn1Value event_type;
    Asn1Value event_time;
    Asn1Value event_info;

  protected:
    void print_fields(Debug& d) const override;
};

class GetReq : public ScopedReqMess {
  public:
    GetReq() : ScopedReqMess(MessType::GetReq) {}
    GetReq(const GetReq& o);
    Message* dup() const override;

    Asn1Value attr_id_list;

  protected:
    void print_fields(Debug& d) const override;
};

class SetReq : public ScopedReqMess {
  public:
    SetReq() : ScopedReqMess(MessType::SetReq) {}
    SetReq(const SetReq& o);
    Message* dup() const override;

    Asn1Value mod_list;

  protected:
    void print_fields(Debug& d) const override;
};

class ActionReq : public ScopedReqMess {
  public:
    ActionReq() : ScopedReqMess(MessType::ActionReq) {}
    ActionReq(const ActionReq& o);
    Message* dup() const override;

    Asn1Value action_type;
    Asn1Value action_info;

  protected:
    void print_fields(Debug& d) const override;
};

class CreateReq : public ObjReqMess {
  public:
    CreateReq() : ObjReqMess(MessType::CreateReq) {}
    CreateReq(const CreateReq& o);
    Message* dup() const override;

    Asn1Value superior_oi;
    Asn1Value access;
    Asn1Value reference_oi;
    Asn1Value attr_list;

  protected:
    void print_fields(Debug& d) const override;
};

class DeleteReq : public ScopedReqMess {
  public:
    DeleteReq() : ScopedReqMess(MessType::DeleteReq) {}
    DeleteReq(const DeleteReq& o);
    Message* dup() const override;
};

class CancelGetReq : public ReqMess {
  public:
    CancelGetReq() : ReqMess(MessType::CancelGetReq) {}
    CancelGetReq(const CancelGetReq& o);
    Message* dup() const override;

    int32_t get_id = -1;

  protected:
    void print_fields(Debug& d) const override;
};

class EventRes : public ResMess {
  public:
    EventRes() : ResMess(MessType::EventRes) {}
    EventRes(const EventRes& o);
    Message* dup() const override;

    Asn1Value event_type;
    Asn1Value event_info;

  protected:
    void print_fields(Debug& d) const override;
};

class GetRes : public ResMess {
  public:
    GetRes() : ResMess(MessType::GetRes) {}
    GetRes(const GetRes& o);
    Message* dup() const override;

    Asn1Value attr_list;

  protected:
    void print_fields(Debug& d) const override;
};

class SetRes : public ResMess {
  public:
    SetRes() : ResMess(MessType::SetRes) {}
    SetRes(const SetRes& o);
    Message* dup() const override;

    Asn1Value attr_list;

  protected:
    void print_fields(Debug& d) const override;
};

class ActionRes : public ResMess {
  public:
    ActionRes() : ResMess(MessType::ActionRes) {}
    ActionRes(const ActionRes& o);
    Message* dup() const override;

    Asn1Value action_type;
    Asn1Value action_reply;

  protected:
    void print_fields(Debug& d) const override;
};

class CreateRes : public ResMess {
  public:
    CreateRes() : ResMess(MessType::CreateRes) {}
    CreateRes(const CreateRes& o);
    Message* dup() const override;

    Asn1Value attr_list;

  protected:
    void print_fields(Debug& d) const override;
};

class DeleteRes : public ResMess {
  public:
    DeleteRes() : ResMess(MessType::DeleteRes) {}
    DeleteRes(const DeleteRes& o);
    Message* dup() const override;
};

class CancelGetRes : public ResMess {
  public:
    CancelGetRes() : ResMess(MessType::CancelGetRes) {}
    CancelGetRes(const CancelGetRes& o);
    Message* dup() const override;
};

class NoSuchOC : public ResMess {
  public:
    NoSuchOC() : ResMess(MessType::NoSuchOC) {}
    NoSuchOC(const NoSuchOC& o);
    Message* dup() const override;
};

class NoSuchOI : public ResMess {
  public:
    NoSuchOI() : ResMess(MessType::NoSuchOI) {}
    NoSuchOI(const NoSuchOI& o);
    Message* dup() const override;
};

class AccessDenied : public ResMess {
  public:
    AccessDenied() : ResMess(MessType::AccessDenied) {}
    AccessDenied(const AccessDenied& o);
    Message* dup() const override;

    Asn1Value action_type;

  protected:
    void print_fields(Debug& d) const override;
};

class SyncNotSupp : public ResMess {
  public:
    SyncNotSupp() : ResMess(MessType::SyncNotSupp) {}
    SyncNotSupp(const SyncNotSupp& o);
    Message* dup() const override;

    MessSync sync = BEST_EFFORT;

  protected:
    void print_fields(Debug& d) const override;
};

class InvalidFilter : public ResMess {
  public:
    InvalidFilter() : ResMess(MessType::InvalidFilter) {}
    InvalidFilter(const InvalidFilter& o);
    Message* dup() const override;

    Asn1Value filter;

  protected:
    void print_fields(Debug& d) const override;
};

class NoSuchAttr : public ResMess {
  public:
    NoSuchAttr() : ResMess(MessType::NoSuchAttr) {}
    NoSuchAttr(const NoSuchAttr& o);
    Message* dup() const override;

    Asn1Value attr_id;

  protected:
    void print_fields(Debug& d) const override;
};

class InvalidAttrVal : public ResMess {
  public:
    InvalidAttrVal() : ResMess(MessType::InvalidAttrVal) {}
    InvalidAttrVal(const InvalidAttrVal& o);
    Message* dup() const override;

    Asn1Value attr;

  protected:
    void print_fields(Debug& d) const override;
};

class GetListErr : public ResMess {
  public:
    GetListErr() : ResMess(MessType::GetListErr) {}
    GetListErr(const GetListErr& o);
    Message* dup() const override;

    Asn1Value get_info_list;

  protected:
    void print_fields(Debug& d) const override;
};

class SetListErr : public ResMess {
  public:
    SetListErr() : ResMess(MessType::SetListErr) {}
    SetListErr(const SetListErr& o);
    Message* dup() const override;

    Asn1Value set_info_list;

  protected:
    void print_fields(Debug& d) const override;
};

class NoSuchAction : public ResMess {
  public:
    NoSuchAction() : ResMess(MessType::NoSuchAction) {}
    NoSuchAction(const NoSuchAction& o);
    Message* dup() const override;

    Asn1Value action_type;

  protected:
    void print_fields(Debug& d) const override;
};

class ProcessFailure : public ResMess {
  public:
    ProcessFailure() : ResMess(MessType::ProcessFailure) {}
    ProcessFailure(const ProcessFailure& o);
    Message* dup() const override;

    Asn1Value spec_err_info;

  protected:
    void print_fields(Debug& d) const override;
};

class DuplicateOI : public ResMess {
  public:
    DuplicateOI() : ResMess(MessType::DuplicateOI) {}
    DuplicateOI(const DuplicateOI& o);
    Message* dup() const override;
};

class NoSuchRefOI : public ResMess {
  public:
    NoSuchRefOI() : ResMess(MessType::NoSuchRefOI) {}
    NoSuchRefOI(const NoSuchRefOI& o);
    Message* dup() const override;
};

class NoSuchEvent : public ResMess {
  public:
    NoSuchEvent() : ResMess(MessType::NoSuchEvent) {}
    NoSuchEvent(const NoSuchEvent& o);
    Message* dup() const override;

    Asn1Value event_type;

  protected:
    void print_fields(Debug& d) const override;
};

class NoSuchActionArg : public ResMess {
  public:
    NoSuchActionArg() : ResMess(MessType::NoSuchActionArg) {}
    NoSuchActionArg(const NoSuchActionArg& o);
    Message* dup() const override;

    Asn1Value action_type;

  protected:
    void print_fields(Debug& d) const override;
};

class NoSuchEventArg : public ResMess {
  public:
    NoSuchEventArg() : ResMess(MessType::NoSuchEventArg) {}
    NoSuchEventArg(const NoSuchEventArg& o);
    Message* dup() const override;

    Asn1Value event_type;

  protected:
    void print_fields(Debug& d) const override;
};

class InvalidActionArg : public ResMess {
  public:
    InvalidActionArg() : ResMess(MessType::InvalidActionArg) {}
    InvalidActionArg(const InvalidActionArg& o);
    Message* dup() const override;

    Asn1Value action_info;

  protected:
    void print_fields(Debug& d) const override;
};

class InvalidEventArg : public ResMess {
  public:
    InvalidEventArg() : ResMess(MessType::InvalidEventArg) {}
    InvalidEventArg(const InvalidEventArg& o);
    Message* dup() const override;

    Asn1Value event_type;
    Asn1Value event_info;

  protected:
    void print_fields(Debug& d) const override;
};

class InvalidScope : public ResMess {
  public:
    InvalidScope() : ResMess(MessType::InvalidScope) {}
    InvalidScope(const InvalidScope& o);
    Message* dup() const override;

    MessScope scope;

  protected:
    void print_fields(Debug& d) const override;
};

class InvalidOI : public ResMess {
  public:
    InvalidOI() : ResMess(MessType::InvalidOI) {}
    InvalidOI(const InvalidOI& o);
    Message* dup() const override;
};

class MissingAttrVal : public ResMess {
  public:
    MissingAttrVal() : ResMess(MessType::MissingAttrVal) {}
    MissingAttrVal(const MissingAttrVal& o);
    Message* dup() const override;

    Asn1Value attr_id_list;

  protected:
    void print_fields(Debug& d) const override;
};

class ClassInstConfl : public ResMess {
  public:
    ClassInstConfl() : ResMess(MessType::ClassInstConfl) {}
    ClassInstConfl(const ClassInstConfl& o);
    Message* dup() const override;
};

class ComplexLimit : public ResMess {
  public:
    ComplexLimit() : ResMess(MessType::ComplexLimit) {}
    ComplexLimit(const ComplexLimit& o);
    Message* dup() const override;

    MessScope scope;
    Asn1Value filter;
    MessSync sync = BEST_EFFORT;

  protected:
    void print_fields(Debug& d) const override;
};

class InvalidOperator : public ResMess {
  public:
    InvalidOperator() : ResMess(MessType::InvalidOperator) {}
    InvalidOperator(const InvalidOperator& o);
    Message* dup() const override;

    int32_t mod_op = 0;

  protected:
    void print_fields(Debug& d) const override;
};

class NoSuchMessageId : public ResMess {
  public:
    NoSuchMessageId() : ResMess(MessType::NoSuchMessageId) {}
    NoSuchMessageId(const NoSuchMessageId& o);
    Message* dup() const override;
};
