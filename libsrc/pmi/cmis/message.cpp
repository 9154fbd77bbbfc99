// The CMIS message family: construction, copying and printing.
#include "pmi/Message.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "pmi/Asn1Type.h"
#include "pmi/Debug.h"
#include "pmi/PMIException.h"

const char* const msg_type_text[64] = {
    "event_report request",
    "get request",
    "set request",
    "action request",
    "create request",
    "delete request",
    "cancel_get request",
    "event_report response",
    "get response",
    "set response",
    "action response",
    "create response",
    "delete response",
    "cancel_get response",
    "no_such_obj_class",
    "no_such_obj_instance",
    "access_denied",
    "sync_not_supported",
    "invalid_filter",
    "no_such_attribute",
    "invalid_attribute_value",
    "get_list_error",
    "set_list_error",
    "no_such_action",
    "processing_failure",
    "duplicate_managed_oi",
    "no_such_reference_oi",
    "no_such_event_type",
    "no_such_argument (action_id choice)",
    "no_such_argument (event_id choice)",
    "invalid_argument (action_value choice)",
    "invalid_argument (event_value choice)",
    "invalid_scope",
    "invalid_oi",
    "missing_attribute_value",
    "class_instance_conflict",
    "complexity_limitation",
    "mistyped_operation",
    "invalid_operation",
    "invalid_operator",
    "no_such_message_id",
    "operation_cancelled",
    "duplicate message_id",
    "unrecognized operator",
    "mistyped argument",
    "resource limitation",
    "association released",
    "unrecognized linked id",
    "linked response unexpected",
    "unexpected child operation",
    "unrecognized message id",
    "unexpected response",
    "mistyped response",
    "error response unexpected",
    "unrecognized error",
    "unexpected error",
    "mistyped error",
    "timed out",
    "destination unreachable",
    "no such destination",
    "???",
    "???",
    "???",
    "???",
};

namespace {

constexpr int kTypeTextBase = 349;

// Base type of each message type.
int base_of(MessType t) {
    switch (t) {
        case MessType::CancelGetReq:
            return MB_PLAIN_REQ;
        case MessType::EventReq:
        case MessType::CreateReq:
            return MB_OBJECT_REQ;
        case MessType::GetReq:
        case MessType::SetReq:
        case MessType::ActionReq:
        case MessType::DeleteReq:
            return MB_SCOPED_REQ;
        default:
            return static_cast<int32_t>(t) <= 13 ? MB_RESULT : MB_ERROR;
    }
}

Asn1Value copy_value(const Asn1Value& v) {
    return v.copy();
}

// Copies a message of class M; null when memory is short.
template <class M>
Message* dup_message(const M& m) {
    try {
        return new M(m);
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (ResourceLimX* e) {
        delete e;
        return nullptr;
    }
}

constexpr size_t kMaxValueText = 8192;
constexpr int kMaxValueDepth = 32;

void append_octets(std::string& out, const DataUnit& du) {
    const unsigned char* p = du;
    unsigned long n = du.size();
    bool printable = n > 0;
    for (unsigned long i = 0; i < n && printable; ++i) printable = std::isprint(p[i]) != 0;
    char buf[8];
    if (printable) {
        out += '"';
        for (unsigned long i = 0; i < n; ++i) {
            if (p[i] == '"') out += '"';  // doubled, as in value notation
            out += static_cast<char>(p[i]);
        }
        out += '"';
        return;
    }
    out += '\'';
    for (unsigned long i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", p[i]);
        out += buf;
    }
    out += "'H";
}

// One-line notation of a value whose type is not known: universal values as their
// type's notation, others as their tag followed by the contents.
void append_value(std::string& out, const Asn1Value& v, int depth) {
    if (out.size() > kMaxValueText || depth > kMaxValueDepth) {
        out += "...";
        return;
    }
    const Asn1Tag& tag = v.tag();
    bool universal = tag.tclass == CLASS_UNIV;
    if (v.constructed()) {
        if (universal && tag.value == 16)
            out += "SEQUENCE ";
        else if (universal && tag.value == 17)
            out += "SET ";
        else if (char* t = format_tag(tag)) {
            out += t;
            out += ' ';
            std::free(t);
        }
        out += "{ ";
        Asn1Value c, next;
        bool first = true;
        if (!v.first_component(c)) c = Asn1Value();
        while (c) {
            if (!first) out += ", ";
            first = false;
            append_value(out, c, depth + 1);
            if (out.size() > kMaxValueText || !v.next_component(c, next)) break;
            c = next;
        }
        out += first ? "}" : " }";
        return;
    }
    char buf[64];
    if (universal) {
        switch (tag.value) {
            case 1: {
                char b = 0;
                if (v.decode_boolean(b)) {
                    out += b ? "TRUE" : "FALSE";
                    return;
                }
                break;
            }
            case 2:
            case 10: {
                long n = 0;
                if (v.decode_int(n)) {
                    std::snprintf(buf, sizeof buf, "%ld", n);
                    out += buf;
                    return;
                }
                break;
            }
            case 5:
                out += "NULL";
                return;
            case 6: {
                Oid oid;
                char text[512];
                if (v.decode_oid(oid) && oid.format(text, sizeof text)) {
                    out += "{ ";
                    for (char* q = text; *q; ++q) out += *q == '.' ? ' ' : *q;
                    out += " }";
                    return;
                }
                break;
            }
            default:
                break;
        }
    } else if (char* t = format_tag(tag)) {
        out += t;
        out += ' ';
        std::free(t);
    }
    DataUnit du;
    if (v.decode_octets(du))
        append_octets(out, du);
    else
        out += "?";
}

void print_value(Debug& d, const char* name, const Asn1Value& v) {
    if (!v) return;
    std::string text;
    try {
        append_value(text, v, 0);
    } catch (ExceptionType* e) {  // a value that cannot be read prints as far as it goes
        delete e;
        text += " ?";
    }
    d.print("%s: %s\n", name, text.c_str());
}

void print_scope(Debug& d, const char* name, const MessScope& s) {
    d.print("%s: %s %lu\n", name, mess_scope_type_text(s.type), s.level);
}

void print_sync(Debug& d, const char* name, MessSync s) {
    d.print("%s: %s\n", name, s == ATOMIC ? "ATOMIC" : "BEST_EFFORT");
}

void print_int(Debug& d, const char* name, long v) {
    d.print("%s: %ld\n", name, v);
}

void print_address(Debug& d, const char* name, const Address& a) {
    d.print(" %s=%s/%d", name, address_class_text(a.aclass), a.atag);
}

}  // namespace

const char* address_class_text(int32_t aclass) {
    static const char* const names[] = {"DEF", "APP", "DIR", "PRIM"};
    return aclass >= 0 && aclass < 4 ? names[aclass] : "???";
}

const char* mess_scope_type_text(int type) {
    static const char* const names[] = {"BASE_OBJECT", "NTH_LEVEL", "BASE_TO_NTH_LEVEL",
                                        "ALL_LEVELS", "ALL_LEVELS_EXCEPT_BASE"};
    return type >= 0 && type < 5 ? names[type] : "???";
}

const char* mess_type_text(int type) {
    if (type < 0 || type >= NUM_MESS_TYPES) return "???";
    return pmi_cat_text(kTypeTextBase + type);
}

// ---------------------------------------------------------------------------------------
// Message

MessType scoped_result_type(MessType request) {
    switch (request) {
        case MessType::GetReq:
            return MessType::GetRes;
        case MessType::SetReq:
            return MessType::SetRes;
        case MessType::ActionReq:
            return MessType::ActionRes;
        case MessType::DeleteReq:
            return MessType::DeleteRes;
        default:
            return MessType(-1);
    }
}

Message* Message::new_message(MessType t) {
    switch (t) {
        case MessType::EventReq:
            return new (std::nothrow) EventReq;
        case MessType::GetReq:
            return new (std::nothrow) GetReq;
        case MessType::SetReq:
            return new (std::nothrow) SetReq;
        case MessType::ActionReq:
            return new (std::nothrow) ActionReq;
        case MessType::CreateReq:
            return new (std::nothrow) CreateReq;
        case MessType::DeleteReq:
            return new (std::nothrow) DeleteReq;
        case MessType::CancelGetReq:
            return new (std::nothrow) CancelGetReq;
        case MessType::EventRes:
            return new (std::nothrow) EventRes;
        case MessType::GetRes:
            return new (std::nothrow) GetRes;
        case MessType::SetRes:
            return new (std::nothrow) SetRes;
        case MessType::ActionRes:
            return new (std::nothrow) ActionRes;
        case MessType::CreateRes:
            return new (std::nothrow) CreateRes;
        case MessType::DeleteRes:
            return new (std::nothrow) DeleteRes;
        case MessType::CancelGetRes:
            return new (std::nothrow) CancelGetRes;
        case MessType::NoSuchOC:
            return new (std::nothrow) NoSuchOC;
        case MessType::NoSuchOI:
            return new (std::nothrow) NoSuchOI;
        case MessType::AccessDenied:
            return new (std::nothrow) AccessDenied;
        case MessType::SyncNotSupp:
            return new (std::nothrow) SyncNotSupp;
        case MessType::InvalidFilter:
            return new (std::nothrow) InvalidFilter;
        case MessType::NoSuchAttr:
            return new (std::nothrow) NoSuchAttr;
        case MessType::InvalidAttrVal:
            return new (std::nothrow) InvalidAttrVal;
        case MessType::GetListErr:
            return new (std::nothrow) GetListErr;
        case MessType::SetListErr:
            return new (std::nothrow) SetListErr;
        case MessType::NoSuchAction:
            return new (std::nothrow) NoSuchAction;
        case MessType::ProcessFailure:
            return new (std::nothrow) ProcessFailure;
        case MessType::DuplicateOI:
            return new (std::nothrow) DuplicateOI;
        case MessType::NoSuchRefOI:
            return new (std::nothrow) NoSuchRefOI;
        case MessType::NoSuchEvent:
            return new (std::nothrow) NoSuchEvent;
        case MessType::NoSuchActionArg:
            return new (std::nothrow) NoSuchActionArg;
        case MessType::NoSuchEventArg:
            return new (std::nothrow) NoSuchEventArg;
        case MessType::InvalidActionArg:
            return new (std::nothrow) InvalidActionArg;
        case MessType::InvalidEventArg:
            return new (std::nothrow) InvalidEventArg;
        case MessType::InvalidScope:
            return new (std::nothrow) InvalidScope;
        case MessType::InvalidOI:
            return new (std::nothrow) InvalidOI;
        case MessType::MissingAttrVal:
            return new (std::nothrow) MissingAttrVal;
        case MessType::ClassInstConfl:
            return new (std::nothrow) ClassInstConfl;
        case MessType::ComplexLimit:
            return new (std::nothrow) ComplexLimit;
        case MessType::InvalidOperator:
            return new (std::nothrow) InvalidOperator;
        case MessType::NoSuchMessageId:
            return new (std::nothrow) NoSuchMessageId;
        default:
            break;
    }
    int32_t code = static_cast<int32_t>(t);
    if (code < 0 || code >= NUM_MESS_TYPES) return nullptr;
    return new (std::nothrow) ErrMess(t);
}

void Message::delete_message(Message* m) {
    delete m;
}

Message::~Message() {}

Message::Message(const Message& o)
    : QueueElem(),
      id(o.id),
      cb(o.cb),
      src(o.src.copy()),
      dst(o.dst.copy()),
      remote(o.remote.copy()),
      value(o.value.copy()),
      type_(o.type_) {}

int Message::basetype() const {
    return base_of(type_);
}

void Message::print(Debug& d) const {
    if (!d.is_on()) return;
    int t = static_cast<int32_t>(type_);
    d.print("%s id=%d", mess_type_text(t), id);
    print_address(d, "src", src);
    print_address(d, "dst", dst);
    if (is_request()) {
        const auto* r = static_cast<const ReqMess*>(this);
        d.print(" mode=%s flags=%#x\n", r->mode == UNCONFIRMED ? "UNCONFIRMED" : "CONFIRMED",
                r->flags);
    } else {
        d.print(" linked=%s\n", static_cast<const ResMess*>(this)->linked ? "TRUE" : "FALSE");
    }
    print_fields(d);
}

void Message::print_fields(Debug& d) const {
    print_value(d, "value", value);
}

ReqMess::ReqMess(const ReqMess& o) : Message(o), mode(o.mode), acn(o.acn.copy()), flags(o.flags) {}

void ReqMess::print_fields(Debug& d) const {
    Message::print_fields(d);
}

ObjReqMess::ObjReqMess(const ObjReqMess& o)
    : ReqMess(o), oc(copy_value(o.oc)), oi(copy_value(o.oi)) {}

void ObjReqMess::print_fields(Debug& d) const {
    ReqMess::print_fields(d);
    print_value(d, "oc", oc);
    print_value(d, "oi", oi);
}

ScopedReqMess::ScopedReqMess(const ScopedReqMess& o)
    : ObjReqMess(o),
      scope(o.scope),
      filter(copy_value(o.filter)),
      access(copy_value(o.access)),
      sync(o.sync) {}

void ScopedReqMess::print_fields(Debug& d) const {
    ObjReqMess::print_fields(d);
    print_scope(d, "scope", scope);
    print_value(d, "filter", filter);
    print_value(d, "access", access);
    print_sync(d, "sync", sync);
}

ResMess::ResMess(const ResMess& o)
    : Message(o),
      linked(o.linked),
      oc(copy_value(o.oc)),
      oi(copy_value(o.oi)),
      curr_time(copy_value(o.curr_time)),
      get_id(o.get_id) {}

void ResMess::print_fields(Debug& d) const {
    Message::print_fields(d);
    print_value(d, "oc", oc);
    print_value(d, "oi", oi);
    print_value(d, "curr_time", curr_time);
    if (get_id != -1) print_int(d, "get_id", get_id);
}

Message* ErrMess::dup() const {
    return dup_message(*this);
}

// ---------------------------------------------------------------------------------------
// Concrete classes

EventReq::EventReq(const EventReq& o)
    : ObjReqMess(o),
      event_type(copy_value(o.event_type)),
      event_time(copy_value(o.event_time)),
      event_info(copy_value(o.event_info)) {}
Message* EventReq::dup() const {
    return dup_message(*this);
}
void EventReq::print_fields(Debug& d) const {
    ObjReqMess::print_fields(d);
    print_value(d, "event_type", event_type);
    print_value(d, "event_time", event_time);
    print_value(d, "event_info", event_info);
}

GetReq::GetReq(const GetReq& o) : ScopedReqMess(o), attr_id_list(copy_value(o.attr_id_list)) {}
Message* GetReq::dup() const {
    return dup_message(*this);
}
void GetReq::print_fields(Debug& d) const {
    ScopedReqMess::print_fields(d);
    print_value(d, "attr_id_list", attr_id_list);
}

SetReq::SetReq(const SetReq& o) : ScopedReqMess(o), mod_list(copy_value(o.mod_list)) {}
Message* SetReq::dup() const {
    return dup_message(*this);
}
void SetReq::print_fields(Debug& d) const {
    ScopedReqMess::print_fields(d);
    print_value(d, "mod_list", mod_list);
}

ActionReq::ActionReq(const ActionReq& o)
    : ScopedReqMess(o),
      action_type(copy_value(o.action_type)),
      action_info(copy_value(o.action_info)) {}
Message* ActionReq::dup() const {
    return dup_message(*this);
}
void ActionReq::print_fields(Debug& d) const {
    ScopedReqMess::print_fields(d);
    print_value(d, "action_type", action_type);
    print_value(d, "action_info", action_info);
}

CreateReq::CreateReq(const CreateReq& o)
    : ObjReqMess(o),
      superior_oi(copy_value(o.superior_oi)),
      access(copy_value(o.access)),
      reference_oi(copy_value(o.reference_oi)),
      attr_list(copy_value(o.attr_list)) {}
Message* CreateReq::dup() const {
    return dup_message(*this);
}
void CreateReq::print_fields(Debug& d) const {
    ObjReqMess::print_fields(d);
    print_value(d, "superior_oi", superior_oi);
    print_value(d, "access", access);
    print_value(d, "reference_oi", reference_oi);
    print_value(d, "attr_list", attr_list);
}

DeleteReq::DeleteReq(const DeleteReq& o) : ScopedReqMess(o) {}
Message* DeleteReq::dup() const {
    return dup_message(*this);
}

CancelGetReq::CancelGetReq(const CancelGetReq& o) : ReqMess(o), get_id(o.get_id) {}
Message* CancelGetReq::dup() const {
    return dup_message(*this);
}
void CancelGetReq::print_fields(Debug& d) const {
    ReqMess::print_fields(d);
    print_int(d, "get_id", get_id);
}

EventRes::EventRes(const EventRes& o)
    : ResMess(o), event_type(copy_value(o.event_type)), event_info(copy_value(o.event_info)) {}
Message* EventRes::dup() const {
    return dup_message(*this);
}
void EventRes::print_fields(Debug& d) const {
    ResMess::print_fields(d);
    print_value(d, "event_type", event_type);
    print_value(d, "event_info", event_info);
}

GetRes::GetRes(const GetRes& o) : ResMess(o), attr_list(copy_value(o.attr_list)) {}
Message* GetRes::dup() const {
    return dup_message(*this);
}
void GetRes::print_fields(Debug& d) const {
    ResMess::print_fields(d);
    print_value(d, "attr_list", attr_list);
}

SetRes::SetRes(const SetRes& o) : ResMess(o), attr_list(copy_value(o.attr_list)) {}
Message* SetRes::dup() const {
    return dup_message(*this);
}
void SetRes::print_fields(Debug& d) const {
    ResMess::print_fields(d);
    print_value(d, "attr_list", attr_list);
}

ActionRes::ActionRes(const ActionRes& o)
    : ResMess(o),
      action_type(copy_value(o.action_type)),
      action_reply(copy_value(o.action_reply)) {}
Message* ActionRes::dup() const {
    return dup_message(*this);
}
void ActionRes::print_fields(Debug& d) const {
    ResMess::print_fields(d);
    print_value(d, "action_type", action_type);
    print_value(d, "action_reply", action_reply);
}

CreateRes::CreateRes(const CreateRes& o) : ResMess(o), attr_list(copy_value(o.attr_list)) {}
Message* CreateRes::dup() const {
    return dup_message(*this);
}
void CreateRes::print_fields(Debug& d) const {
    ResMess::print_fields(d);
    print_value(d, "attr_list", attr_list);
}

DeleteRes::DeleteRes(const DeleteRes& o) : ResMess(o) {}
Message* DeleteRes::dup() const {
    return dup_message(*this);
}

CancelGetRes::CancelGetRes(const CancelGetRes& o) : ResMess(o) {}
Message* CancelGetRes::dup() const {
    return dup_message(*this);
}

NoSuchOC::NoSuchOC(const NoSuchOC& o) : ResMess(o) {}
Message* NoSuchOC::dup() const {
    return dup_message(*this);
}

NoSuchOI::NoSuchOI(const NoSuchOI& o) : ResMess(o) {}
Message* NoSuchOI::dup() const {
    return dup_message(*this);
}

AccessDenied::AccessDenied(const AccessDenied& o)
    : ResMess(o), action_type(copy_value(o.action_type)) {}
Message* AccessDenied::dup() const {
    return dup_message(*this);
}
void AccessDenied::print_fields(Debug& d) const {
    ResMess::print_fields(d);
    print_value(d, "action_type", action_type);
}

SyncNotSupp::SyncNotSupp(const SyncNotSupp& o) : ResMess(o), sync(o.sync) {}
Message* SyncNotSupp::dup() const {
    return dup_message(*this);
}
void SyncNotSupp::print_fields(Debug& d) const {
    ResMess::print_fields(d);
    print_sync(d, "sync", sync);
}

InvalidFilter::InvalidFilter(const InvalidFilter& o) : ResMess(o), filter(copy_value(o.filter)) {}
Message* InvalidFilter::dup() const {
    return dup_message(*this);
}
void InvalidFilter::print_fields(Debug& d) const {
    ResMess::print_fields(d);
    print_value(d, "filter", filter);
}

NoSuchAttr::NoSuchAttr(const NoSuchAttr& o) : ResMess(o), attr_id(copy_value(o.attr_id)) {}
Message* NoSuchAttr::dup() const {
    return dup_message(*this);
}
void NoSuchAttr::print_fields(Debug& d) const {
    ResMess::print_fields(d);
    print_value(d, "attr_id", attr_id);
}

InvalidAttrVal::InvalidAttrVal(const InvalidAttrVal& o) : ResMess(o), attr(copy_value(o.attr)) {}
Message* InvalidAttrVal::dup() const {
    return dup_message(*this);
}
void InvalidAttrVal::print_fields(Debug& d) const {
    ResMess::print_fields(d);
    print_value(d, "attr", attr);
}

GetListErr::GetListErr(const GetListErr& o)
    : ResMess(o), get_info_list(copy_value(o.get_info_list)) {}
Message* GetListErr::dup() const {
    return dup_message(*this);
}
void GetListErr::print_fields(Debug& d) const {
    ResMess::print_fields(d);
    print_value(d, "get_info_list", get_info_list);
}

SetListErr::SetListErr(const SetListErr& o)
    : ResMess(o), set_info_list(copy_value(o.set_info_list)) {}
Message* SetListErr::dup() const {
    return dup_message(*this);
}
void SetListErr::print_fields(Debug& d) const {
    ResMess::print_fields(d);
    print_value(d, "set_info_list", set_info_list);
}

NoSuchAction::NoSuchAction(const NoSuchAction& o)
    : ResMess(o), action_type(copy_value(o.action_type)) {}
Message* NoSuchAction::dup() const {
    return dup_message(*this);
}
void NoSuchAction::print_fields(Debug& d) const {
    ResMess::print_fields(d);
    print_value(d, "action_type", action_type);
}

ProcessFailure::ProcessFailure(const ProcessFailure& o)
    : ResMess(o), spec_err_info(copy_value(o.spec_err_info)) {}
Message* ProcessFailure::dup() const {
    return dup_message(*this);
}
void ProcessFailure::print_fields(Debug& d) const {
    ResMess::print_fields(d);
    print_value(d, "spec_err_info", spec_err_info);
}

DuplicateOI::DuplicateOI(const DuplicateOI& o) : ResMess(o) {}
Message* DuplicateOI::dup() const {
    return dup_message(*this);
}

NoSuchRefOI::NoSuchRefOI(const NoSuchRefOI& o) : ResMess(o) {}
Message* NoSuchRefOI::dup() const {
    return dup_message(*this);
}

NoSuchEvent::NoSuchEvent(const NoSuchEvent& o) : ResMess(o), event_type(copy_value(o.event_type)) {}
Message* NoSuchEvent::dup() const {
    return dup_message(*this);
}
void NoSuchEvent::print_fields(Debug& d) const {
    ResMess::print_fields(d);
    print_value(d, "event_type", event_type);
}

NoSuchActionArg::NoSuchActionArg(const NoSuchActionArg& o)
    : ResMess(o), action_type(copy_value(o.action_type)) {}
Message* NoSuchActionArg::dup() const {
    return dup_message(*this);
}
void NoSuchActionArg::print_fields(Debug& d) const {
    ResMess::print_fields(d);
    print_value(d, "action_type", action_type);
}

NoSuchEventArg::NoSuchEventArg(const NoSuchEventArg& o)
    : ResMess(o), event_type(copy_value(o.event_type)) {}
Message* NoSuchEventArg::dup() const {
    return dup_message(*this);
}
void NoSuchEventArg::print_fields(Debug& d) const {
    ResMess::print_fields(d);
    print_value(d, "event_type", event_type);
}

InvalidActionArg::InvalidActionArg(const InvalidActionArg& o)
    : ResMess(o), action_info(copy_value(o.action_info)) {}
Message* InvalidActionArg::dup() const {
    return dup_message(*this);
}
void InvalidActionArg::print_fields(Debug& d) const {
    ResMess::print_fields(d);
    print_value(d, "action_info", action_info);
}

InvalidEventArg::InvalidEventArg(const InvalidEventArg& o)
    : ResMess(o), event_type(copy_value(o.event_type)), event_info(copy_value(o.event_info)) {}
Message* InvalidEventArg::dup() const {
    return dup_message(*this);
}
void InvalidEventArg::print_fields(Debug& d) const {
    ResMess::print_fields(d);
    print_value(d, "event_type", event_type);
    print_value(d, "event_info", event_info);
}

InvalidScope::InvalidScope(const InvalidScope& o) : ResMess(o), scope(o.scope) {}
Message* InvalidScope::dup() const {
    return dup_message(*this);
}
void InvalidScope::print_fields(Debug& d) const {
    ResMess::print_fields(d);
    print_scope(d, "scope", scope);
}

InvalidOI::InvalidOI(const InvalidOI& o) : ResMess(o) {}
Message* InvalidOI::dup() const {
    return dup_message(*this);
}

MissingAttrVal::MissingAttrVal(const MissingAttrVal& o)
    : ResMess(o), attr_id_list(copy_value(o.attr_id_list)) {}
Message* MissingAttrVal::dup() const {
    return dup_message(*this);
}
void MissingAttrVal::print_fields(Debug& d) const {
    ResMess::print_fields(d);
    print_value(d, "attr_id_list", attr_id_list);
}

ClassInstConfl::ClassInstConfl(const ClassInstConfl& o) : ResMess(o) {}
Message* ClassInstConfl::dup() const {
    return dup_message(*this);
}

ComplexLimit::ComplexLimit(const ComplexLimit& o)
    : ResMess(o), scope(o.scope), filter(copy_value(o.filter)), sync(o.sync) {}
Message* ComplexLimit::dup() const {
    return dup_message(*this);
}
void ComplexLimit::print_fields(Debug& d) const {
    ResMess::print_fields(d);
    print_scope(d, "scope", scope);
    print_value(d, "filter", filter);
    print_sync(d, "sync", sync);
}

InvalidOperator::InvalidOperator(const InvalidOperator& o) : ResMess(o), mod_op(o.mod_op) {}
Message* InvalidOperator::dup() const {
    return dup_message(*this);
}
void InvalidOperator::print_fields(Debug& d) const {
    ResMess::print_fields(d);
    print_int(d, "mod_op", mod_op);
}

NoSuchMessageId::NoSuchMessageId(const NoSuchMessageId& o) : ResMess(o) {}
Message* NoSuchMessageId::dup() const {
    return dup_message(*this);
}
