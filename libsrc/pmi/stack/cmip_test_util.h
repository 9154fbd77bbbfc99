// Shared pieces of the CMIP codec tests: field values, one message of every kind and a
// printable summary of a message's fields.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "asn1_test_util.h"
#include "pmi/Cmip.h"

namespace cmiptest {

using asn1test::enc;
using asn1test::hex;

inline Asn1Value val(const char* h) {
    return Asn1Value(hex(h));
}

// Field values, stored as the codec stores them.
inline Asn1Value OC() {
    return val("80 03 2A 03 04");
}  // globalForm 1.2.3.4
inline Asn1Value OC_LOCAL() {
    return val("81 01 05");
}  // localForm 5
inline Asn1Value OI() {  // DN {{2.5.4.3 "ne"}}
    return val("A2 0D 31 0B 30 09 06 03 55 04 03 13 02 6E 65");
}
inline Asn1Value OI_NONSPEC() {
    return val("83 03 61 62 63");
}
inline Asn1Value ATTR_LIST() {
    return val("A6 09 30 07 80 02 2A 03 02 01 07");
}
inline Asn1Value ATTR_IDS() {
    return val("AC 04 80 02 2A 03");
}
inline Asn1Value MOD_LIST() {
    return val("AC 0B 30 09 82 01 01 80 01 2A 02 01 07");
}
inline Asn1Value CREATE_ATTRS() {
    return val("A7 09 30 07 80 02 2A 03 02 01 07");
}
inline Asn1Value ACTION_TYPE() {
    return val("82 02 2A 03");
}
inline Asn1Value ACTION_LOCAL() {
    return val("83 01 05");
}
inline Asn1Value INFO() {
    return val("02 01 09");
}
inline Asn1Value EVENT_TYPE() {
    return val("86 02 2A 03");
}
inline Asn1Value EVENT_LOCAL() {
    return val("87 01 01");
}
inline Asn1Value TIME5() {
    return val("85 0F 32 30 32 36 31 32 31 32 31 32 30 30 30 30 5A");  // 20261212120000Z
}
inline Asn1Value FILTER() {
    return val("A8 06 A4 04 80 02 2A 03");
}  // item: present
inline Asn1Value ACCESS() {
    return val("28 06 02 01 01 81 01 00");
}  // EXTERNAL
inline Asn1Value SPEC_ERR() {
    return val("30 06 06 01 2A 02 01 01");
}
inline Asn1Value GET_INFO() {
    return val("A6 09 A1 07 80 02 2A 03 02 01 07");
}
inline Asn1Value SET_INFO() {
    return val("A6 09 A0 07 0A 01 02 80 02 2A 03");
}
inline Asn1Value ATTR() {
    return val("30 07 80 02 2A 03 02 01 07");
}
inline Asn1Value ATTR_ID() {
    return val("80 02 2A 03");
}
inline Asn1Value ACTION_INFO() {
    return val("30 09 82 02 2A 03 A4 03 02 01 09");
}
inline Asn1Value MISSING_IDS() {
    return val("31 04 80 02 2A 03");
}

template <class T>
T* make(MessType t, int32_t id) {
    Message* m = Message::new_message(t);
    m->id = id;
    return static_cast<T*>(m);
}

// Every field of a message as text; two messages with equal fields give equal texts.
inline std::string summary(const Message* m) {
    if (!m) return "(null)";
    std::string s =
        "type=" + std::to_string(static_cast<int>(m->type())) + " id=" + std::to_string(m->id);
    auto f = [&s](const char* name, const Asn1Value& v) {
        if (v) s += std::string(" ") + name + "=" + enc(v);
    };
    auto scope = [&s](const MessScope& sc) {
        s += " scope=" + std::to_string(sc.type) + "/" + std::to_string(sc.level);
    };
    if (m->is_request()) {
        const ReqMess* r = static_cast<const ReqMess*>(m);
        s += " mode=" + std::to_string(r->mode) + " flags=" + std::to_string(r->flags);
        if (m->type() != MessType::CancelGetReq) {
            const ObjReqMess* o = static_cast<const ObjReqMess*>(m);
            f("oc", o->oc);
            f("oi", o->oi);
        }
        switch (m->type()) {
            case MessType::GetReq:
            case MessType::SetReq:
            case MessType::ActionReq:
            case MessType::DeleteReq: {
                const ScopedReqMess* sr = static_cast<const ScopedReqMess*>(m);
                scope(sr->scope);
                s += " sync=" + std::to_string(sr->sync);
                f("filter", sr->filter);
                f("access", sr->access);
                break;
            }
            default:
                break;
        }
        switch (m->type()) {
            case MessType::EventReq: {
                auto* e = static_cast<const EventReq*>(m);
                f("event_type", e->event_type);
                f("event_time", e->event_time);
                f("event_info", e->event_info);
                break;
            }
            case MessType::GetReq:
                f("attr_id_list", static_cast<const GetReq*>(m)->attr_id_list);
                break;
            case MessType::SetReq:
                f("mod_list", static_cast<const SetReq*>(m)->mod_list);
                break;
            case MessType::ActionReq:
                f("action_type", static_cast<const ActionReq*>(m)->action_type);
                f("action_info", static_cast<const ActionReq*>(m)->action_info);
                break;
            case MessType::CreateReq: {
                auto* c = static_cast<const CreateReq*>(m);
                f("superior_oi", c->superior_oi);
                f("access", c->access);
                f("reference_oi", c->reference_oi);
                f("attr_list", c->attr_list);
                break;
            }
            case MessType::CancelGetReq:
                s += " get_id=" + std::to_string(static_cast<const CancelGetReq*>(m)->get_id);
                break;
            default:
                break;
        }
        return s;
    }
    const ResMess* r = static_cast<const ResMess*>(m);
    s += std::string(" linked=") + (r->linked ? "1" : "0") + " get_id=" + std::to_string(r->get_id);
    f("oc", r->oc);
    f("oi", r->oi);
    f("curr_time", r->curr_time);
    switch (m->type()) {
        case MessType::EventRes:
            f("event_type", static_cast<const EventRes*>(m)->event_type);
            f("event_info", static_cast<const EventRes*>(m)->event_info);
            break;
        case MessType::GetRes:
            f("attr_list", static_cast<const GetRes*>(m)->attr_list);
            break;
        case MessType::SetRes:
            f("attr_list", static_cast<const SetRes*>(m)->attr_list);
            break;
        case MessType::CreateRes:
            f("attr_list", static_cast<const CreateRes*>(m)->attr_list);
            break;
        case MessType::ActionRes:
            f("action_type", static_cast<const ActionRes*>(m)->action_type);
            f("action_reply", static_cast<const ActionRes*>(m)->action_reply);
            break;
        case MessType::AccessDenied:
            f("action_type", static_cast<const AccessDenied*>(m)->action_type);
            break;
        case MessType::SyncNotSupp:
            s += " sync=" + std::to_string(static_cast<const SyncNotSupp*>(m)->sync);
            break;
        case MessType::InvalidFilter:
            f("filter", static_cast<const InvalidFilter*>(m)->filter);
            break;
        case MessType::NoSuchAttr:
            f("attr_id", static_cast<const NoSuchAttr*>(m)->attr_id);
            break;
        case MessType::InvalidAttrVal:
            f("attr", static_cast<const InvalidAttrVal*>(m)->attr);
            break;
        case MessType::GetListErr:
            f("get_info_list", static_cast<const GetListErr*>(m)->get_info_list);
            break;
        case MessType::SetListErr:
            f("set_info_list", static_cast<const SetListErr*>(m)->set_info_list);
            break;
        case MessType::NoSuchAction:
            f("action_type", static_cast<const NoSuchAction*>(m)->action_type);
            break;
        case MessType::ProcessFailure:
            f("spec_err_info", static_cast<const ProcessFailure*>(m)->spec_err_info);
            break;
        case MessType::NoSuchEvent:
            f("event_type", static_cast<const NoSuchEvent*>(m)->event_type);
            break;
        case MessType::NoSuchActionArg:
            f("action_type", static_cast<const NoSuchActionArg*>(m)->action_type);
            break;
        case MessType::NoSuchEventArg:
            f("event_type", static_cast<const NoSuchEventArg*>(m)->event_type);
            break;
        case MessType::InvalidActionArg:
            f("action_info", static_cast<const InvalidActionArg*>(m)->action_info);
            break;
        case MessType::InvalidEventArg:
            f("event_type", static_cast<const InvalidEventArg*>(m)->event_type);
            f("event_info", static_cast<const InvalidEventArg*>(m)->event_info);
            break;
        case MessType::InvalidScope:
            scope(static_cast<const InvalidScope*>(m)->scope);
            break;
        case MessType::MissingAttrVal:
            f("attr_id_list", static_cast<const MissingAttrVal*>(m)->attr_id_list);
            break;
        case MessType::ComplexLimit: {
            auto* c = static_cast<const ComplexLimit*>(m);
            scope(c->scope);
            f("filter", c->filter);
            s += " sync=" + std::to_string(c->sync);
            break;
        }
        case MessType::InvalidOperator:
            s += " mod_op=" + std::to_string(static_cast<const InvalidOperator*>(m)->mod_op);
            break;
        default:
            break;
    }
    return s;
}

// One message of every kind that crosses the wire, with its fields filled the way a
// peer's reply or request of that kind carries them.
struct Case {
    const char* name;
    std::function<Message*()> make;
};

inline std::vector<Case> all_cases() {
    std::vector<Case> v;
    auto add = [&v](const char* n, std::function<Message*()> f) { v.push_back({n, f}); };
    add("event_report", [] {
        auto* m = make<EventReq>(MessType::EventReq, 1);
        m->mode = UNCONFIRMED;
        m->oc = OC();
        m->oi = OI();
        m->event_time = TIME5();
        m->event_type = EVENT_TYPE();
        m->event_info = INFO();
        return m;
    });
    add("event_report_confirmed", [] {
        auto* m = make<EventReq>(MessType::EventReq, 2);
        m->oc = OC_LOCAL();
        m->oi = OI_NONSPEC();
        m->event_type = EVENT_LOCAL();
        return m;
    });
    add("get_scoped", [] {
        auto* m = make<GetReq>(MessType::GetReq, 3);
        m->oc = OC();
        m->oi = OI();
        m->access = ACCESS();
        m->sync = ATOMIC;
        m->scope = MessScope(BASE_TO_NTH_LEVEL, 3);
        m->filter = FILTER();
        m->attr_id_list = ATTR_IDS();
        return m;
    });
    add("get_defaults", [] {
        auto* m = make<GetReq>(MessType::GetReq, 4);
        m->oc = OC();
        m->oi = OI();
        return m;
    });
    add("set_unconfirmed", [] {
        auto* m = make<SetReq>(MessType::SetReq, 5);
        m->mode = UNCONFIRMED;
        m->oc = OC();
        m->oi = OI();
        m->scope = MessScope(NTH_LEVEL, 1);
        m->mod_list = MOD_LIST();
        return m;
    });
    add("set_confirmed", [] {
        auto* m = make<SetReq>(MessType::SetReq, 6);
        m->oc = OC();
        m->oi = OI();
        m->scope = MessScope(NTH_LEVEL, 4);
        m->mod_list = MOD_LIST();
        return m;
    });
    add("action_unconfirmed", [] {
        auto* m = make<ActionReq>(MessType::ActionReq, 7);
        m->mode = UNCONFIRMED;
        m->oc = OC();
        m->oi = OI();
        m->action_type = ACTION_LOCAL();
        return m;
    });
    add("action_confirmed", [] {
        auto* m = make<ActionReq>(MessType::ActionReq, 8);
        m->oc = OC();
        m->oi = OI();
        m->scope = MessScope(ALL_LEVELS, 0);
        m->action_type = ACTION_TYPE();
        m->action_info = INFO();
        return m;
    });
    add("create_with_instance", [] {
        auto* m = make<CreateReq>(MessType::CreateReq, 9);
        m->oc = OC();
        m->oi = OI();
        m->access = ACCESS();
        m->reference_oi = OI_NONSPEC();
        m->attr_list = CREATE_ATTRS();
        return m;
    });
    add("create_under_superior", [] {
        auto* m = make<CreateReq>(MessType::CreateReq, 10);
        m->oc = OC();
        m->superior_oi = OI();
        return m;
    });
    add("delete", [] {
        auto* m = make<DeleteReq>(MessType::DeleteReq, 11);
        m->oc = OC();
        m->oi = OI();
        m->scope = MessScope(ALL_LEVELS, 0);
        m->filter = FILTER();
        return m;
    });
    add("cancel_get", [] {
        auto* m = make<CancelGetReq>(MessType::CancelGetReq, 12);
        m->get_id = 3;
        return m;
    });
    add("event_report_result", [] {
        auto* m = make<EventRes>(MessType::EventRes, 13);
        m->oc = OC();
        m->oi = OI();
        m->curr_time = TIME5();
        m->event_type = EVENT_TYPE();
        m->event_info = INFO();
        return m;
    });
    for (bool linked : {false, true}) {
        add(linked ? "get_result_linked" : "get_result", [linked] {
            auto* m = make<GetRes>(MessType::GetRes, 14);
            m->linked = linked;
            m->oc = OC();
            m->oi = OI();
            m->curr_time = TIME5();
            m->attr_list = ATTR_LIST();
            return m;
        });
        add(linked ? "set_result_linked" : "set_result", [linked] {
            auto* m = make<SetRes>(MessType::SetRes, 15);
            m->linked = linked;
            m->oc = OC();
            m->oi = OI();
            m->attr_list = ATTR_LIST();
            return m;
        });
        add(linked ? "action_result_linked" : "action_result", [linked] {
            auto* m = make<ActionRes>(MessType::ActionRes, 16);
            m->linked = linked;
            m->oc = OC();
            m->oi = OI();
            m->action_type = ACTION_TYPE();
            m->action_reply = INFO();
            return m;
        });
        add(linked ? "delete_result_linked" : "delete_result", [linked] {
            auto* m = make<DeleteRes>(MessType::DeleteRes, 17);
            m->linked = linked;
            m->oc = OC();
            m->oi = OI();
            return m;
        });
        add(linked ? "get_list_error_linked" : "get_list_error", [linked] {
            auto* m = make<GetListErr>(MessType::GetListErr, 18);
            m->linked = linked;
            m->oc = OC();
            m->oi = OI();
            m->get_info_list = GET_INFO();
            return m;
        });
        add(linked ? "set_list_error_linked" : "set_list_error", [linked] {
            auto* m = make<SetListErr>(MessType::SetListErr, 19);
            m->linked = linked;
            m->oc = OC();
            m->oi = OI();
            m->set_info_list = SET_INFO();
            return m;
        });
        add(linked ? "processing_failure_linked" : "processing_failure", [linked] {
            auto* m = make<ProcessFailure>(MessType::ProcessFailure, 20);
            m->linked = linked;
            m->oc = OC();
            m->oi = OI();
            m->spec_err_info = SPEC_ERR();
            return m;
        });
        add(linked ? "access_denied_action_linked" : "access_denied", [linked] {
            auto* m = make<AccessDenied>(MessType::AccessDenied, 21);
            m->linked = linked;
            if (linked) {
                m->oc = OC();
                m->action_type = ACTION_TYPE();
            }
            return m;
        });
        add(linked ? "no_such_action_linked" : "no_such_action", [linked] {
            auto* m = make<NoSuchAction>(MessType::NoSuchAction, 22);
            m->linked = linked;
            m->oc = OC();
            m->action_type = ACTION_TYPE();
            return m;
        });
        add(linked ? "no_such_action_arg_linked" : "no_such_action_arg", [linked] {
            auto* m = make<NoSuchActionArg>(MessType::NoSuchActionArg, 23);
            m->linked = linked;
            m->oc = OC();
            m->action_type = ACTION_TYPE();
            return m;
        });
        add(linked ? "invalid_action_arg_linked" : "invalid_action_arg", [linked] {
            auto* m = make<InvalidActionArg>(MessType::InvalidActionArg, 24);
            m->linked = linked;
            m->action_info = ACTION_INFO();
            return m;
        });
    }
    add("access_denied_delete_linked", [] {
        auto* m = make<AccessDenied>(MessType::AccessDenied, 25);
        m->linked = true;
        m->oc = OC();
        m->oi = OI();
        m->curr_time = TIME5();
        return m;
    });
    add("create_result", [] {
        auto* m = make<CreateRes>(MessType::CreateRes, 26);
        m->oc = OC();
        m->oi = OI();
        m->attr_list = ATTR_LIST();
        return m;
    });
    add("empty_delete_result", [] { return make<DeleteRes>(MessType::DeleteRes, 27); });
    add("cancel_get_result", [] { return make<CancelGetRes>(MessType::CancelGetRes, 28); });
    add("no_such_object_class", [] {
        auto* m = make<ResMess>(MessType::NoSuchOC, 29);
        m->oc = OC();
        return m;
    });
    for (MessType t :
         {MessType::NoSuchOI, MessType::DuplicateOI, MessType::NoSuchRefOI, MessType::InvalidOI}) {
        add(mess_type_text(static_cast<int>(t)), [t] {
            auto* m = make<ResMess>(t, 30);
            m->oi = OI();
            return m;
        });
    }
    add("sync_not_supported", [] {
        auto* m = make<SyncNotSupp>(MessType::SyncNotSupp, 31);
        m->sync = ATOMIC;
        return m;
    });
    add("invalid_filter", [] {
        auto* m = make<InvalidFilter>(MessType::InvalidFilter, 32);
        m->filter = FILTER();
        return m;
    });
    add("no_such_attribute", [] {
        auto* m = make<NoSuchAttr>(MessType::NoSuchAttr, 33);
        m->attr_id = ATTR_ID();
        return m;
    });
    add("invalid_attribute_value", [] {
        auto* m = make<InvalidAttrVal>(MessType::InvalidAttrVal, 34);
        m->attr = ATTR();
        return m;
    });
    add("processing_failure_bare",
        [] { return make<ProcessFailure>(MessType::ProcessFailure, 35); });
    add("no_such_event_type", [] {
        auto* m = make<NoSuchEvent>(MessType::NoSuchEvent, 36);
        m->oc = OC();
        m->event_type = EVENT_TYPE();
        return m;
    });
    add("no_such_event_arg", [] {
        auto* m = make<NoSuchEventArg>(MessType::NoSuchEventArg, 37);
        m->event_type = EVENT_LOCAL();
        return m;
    });
    add("invalid_event_arg", [] {
        auto* m = make<InvalidEventArg>(MessType::InvalidEventArg, 38);
        m->event_type = EVENT_TYPE();
        m->event_info = INFO();
        return m;
    });
    add("invalid_scope", [] {
        auto* m = make<InvalidScope>(MessType::InvalidScope, 39);
        m->scope = MessScope(NTH_LEVEL, 7);
        return m;
    });
    add("missing_attribute_value", [] {
        auto* m = make<MissingAttrVal>(MessType::MissingAttrVal, 40);
        m->attr_id_list = MISSING_IDS();
        return m;
    });
    add("class_instance_conflict", [] {
        auto* m = make<ResMess>(MessType::ClassInstConfl, 41);
        m->oc = OC();
        m->oi = OI();
        return m;
    });
    add("complexity_limitation", [] {
        auto* m = make<ComplexLimit>(MessType::ComplexLimit, 42);
        m->scope = MessScope(ALL_LEVELS, 0);
        m->filter = FILTER();
        m->sync = ATOMIC;
        return m;
    });
    add("complexity_limitation_bare",
        [] { return make<ComplexLimit>(MessType::ComplexLimit, 43); });
    add("invalid_operator", [] {
        auto* m = make<InvalidOperator>(MessType::InvalidOperator, 44);
        m->oc = OC();
        m->oi = OI();
        m->mod_op = 3;
        return m;
    });
    add("invalid_operation", [] {
        auto* m = make<ResMess>(MessType::InvalidOperation, 46);
        m->oc = OC_LOCAL();
        return m;
    });
    add("no_such_invoke_id", [] {
        auto* m = make<ResMess>(MessType::NoSuchMessageId, 45);
        m->get_id = 12;
        return m;
    });
    for (MessType t : {MessType::MistypedOp, MessType::OpCancelled})
        add(mess_type_text(static_cast<int>(t)), [t] { return make<ResMess>(t, 46); });
    for (int t = 42; t <= 56; ++t)
        add(mess_type_text(t), [t] { return make<ResMess>(static_cast<MessType>(t), 47); });
    return v;
}

// Hand encodings from X.711 of a handful of PDUs: the message, the invoke id it is
// encoded with and its octets.
struct Golden {
    const char* name;
    std::function<Message*()> make;
    long invoke;
    const char* bytes;
};

inline std::vector<Golden> golden_vectors() {
    return {
        {"M-GET with scope, filter and attribute ids",
         [] {
             auto* m = make<GetReq>(MessType::GetReq, 5);
             m->oc = OC();
             m->oi = OI();
             m->scope = MessScope(ALL_LEVELS, 0);
             m->filter = FILTER();
             m->attr_id_list = ATTR_IDS();
             return m;
         },
         5,
         "A1 2F 02 01 05 02 01 03 30 27 80 03 2A 03 04 A2 0D 31 0B 30 09 06 03 55 04 03 13 02 "
         "6E 65 A7 03 02 01 02 A8 06 A4 04 80 02 2A 03 AC 04 80 02 2A 03"},
        {"M-GET with every default written out by the caller",
         [] {
             auto* m = make<GetReq>(MessType::GetReq, 4);
             m->oc = OC();
             m->oi = OI();
             m->scope = MessScope(BASE_OBJECT, 0);
             m->sync = BEST_EFFORT;
             m->filter = val("A9 00");  // and:{}
             return m;
         },
         4,
         "A1 1C 02 01 04 02 01 03 30 14 80 03 2A 03 04 A2 0D 31 0B 30 09 06 03 55 04 03 13 02 "
         "6E 65"},
        {"linked get reply",
         [] {
             auto* m = make<GetRes>(MessType::GetRes, 5);
             m->linked = true;
             m->oc = OC();
             m->oi = OI();
             m->attr_list = val("31 09 30 07 80 02 2A 03 02 01 07");  // universal tag accepted
             return m;
         },
         9,
         "A1 2A 02 01 09 80 01 05 02 01 02 A0 1F 80 03 2A 03 04 A2 0D 31 0B 30 09 06 03 55 04 "
         "03 13 02 6E 65 A6 09 30 07 80 02 2A 03 02 01 07"},
        {"set-list error",
         [] {
             auto* m = make<SetListErr>(MessType::SetListErr, 6);
             m->oc = OC();
             m->oi = OI();
             m->set_info_list = SET_INFO();
             return m;
         },
         0,
         "A3 27 02 01 06 02 01 08 30 1F 80 03 2A 03 04 A2 0D 31 0B 30 09 06 03 55 04 03 13 02 "
         "6E 65 A6 09 A0 07 0A 01 02 80 02 2A 03"},
        {"action error noSuchAction",
         [] {
             auto* m = make<NoSuchAction>(MessType::NoSuchAction, 7);
             m->oc = OC();
             m->action_type = ACTION_TYPE();
             return m;
         },
         0, "A3 11 02 01 07 02 01 09 30 09 80 03 2A 03 04 82 02 2A 03"},
        {"linked action error invalidArgumentValue",
         [] {
             auto* m = make<InvalidActionArg>(MessType::InvalidActionArg, 7);
             m->linked = true;
             m->action_info = ACTION_INFO();
             return m;
         },
         10,
         "A1 1F 02 01 0A 80 01 07 02 01 02 A7 14 A6 12 30 10 0A 01 0F A1 0B A0 09 82 02 2A 03 "
         "A4 03 02 01 09"},
        {"reject mistypedArgument", [] { return make<ResMess>(MessType::MistypedArg, 8); }, 0,
         "A4 06 02 01 08 81 01 02"},
        {"empty final reply of a scoped get", [] { return make<GetRes>(MessType::GetRes, 3); }, 0,
         "A2 03 02 01 03"},
    };
}

// A Lookup that answers one pending request type for every invoke id.
struct PendingType {
    MessType type = static_cast<MessType>(-1);
    Lookup lookup() {
        return Lookup([](void* u, void*, Lookup*) { return static_cast<PendingType*>(u)->type; },
                      this);
    }
};

// The request type a reply of type t answers (for results without an operation value).
inline MessType request_of(MessType t) {
    int v = static_cast<int>(t);
    if (v >= 7 && v <= 13) return static_cast<MessType>(v - 7);
    return static_cast<MessType>(-1);
}

}  // namespace cmiptest
