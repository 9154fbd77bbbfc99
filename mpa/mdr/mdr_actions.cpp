// The action table of the metaMgr object and the dispatch of one M-ACTION.
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "MdrActions.h"
#include "MdrDocLoad.h"
#include "MdrMpa.h"
#include "MdrObjImpl.h"
#include "MdrOid.h"
#include "MdrUtil.h"
#include "mis/MdrError.h"
#include "mis/MdrServerVariant.h"
#include "pmi/Asn1Tag.h"
#include "pmi/MessageSAP.h"
#include "pmi/TimeValue.h"

namespace {
// Error messages built here give this text as their file name, in place of the real path of the
// source.
constexpr const char* kMdrFile = "mdr_set";

// The map is made on first use and never destroyed, so it can be used at any point of start-up or
// exit, whatever the order of static objects.
std::unordered_map<std::string, int>& actions_map() {
    static auto* m = new std::unordered_map<std::string, int>;
    return *m;
}

// The key is the Oid's own bytes, not its dotted text. The length is passed along, so zero bytes
// inside an identifier count; an Oid without bytes gives the empty key.
std::string action_key_of(const Oid& oid) {
    const unsigned char* p = oid;
    return p ? std::string(reinterpret_cast<const char*>(p), oid.size()) : std::string();
}

// Raises an error from a throw that escaped a handler.
void raise_thrown(ExceptionType* e) {
    // A null pointer can be thrown too. It still has to leave an error behind, or the caller would
    // see a failure with no cause. A real one is handed on to mdr_raise and so must not be deleted
    // here.
    if (!e) {
        mdr_raise(new InvalidX("Failed \"handler\" in %s line %d", kMdrFile, __LINE__));
        return;
    }
    mdr_raise(e);
}

}  // namespace

// The expression must be a string literal, since it is joined to its neighbours at compile time.
// It becomes part of a format string, so it must hold no percent sign. The line reported is that
// of the macro's use.
#define MDR_SET_FAILED(X, expr) \
    mdr_raise(new X("Failed \"" expr "\" in %s line %d", kMdrFile, __LINE__))

// The index is the slot number and must agree with the order in mdr_action_types: entry 21 here is
// get_oid, and entry 21 there is OID_Mdr_getOid. Moving a row in one table alone would run the
// wrong handler. A null entry marks a slot that mdr_action_slot refuses.
const MdrActionHandler PerformDispatch[MdrSetActions::NACTIONS] = {
    &MdrSetActions::set_doc,                       // 0
    &MdrSetActions::set_oc,                        // 1
    &MdrSetActions::set_package,                   // 2
    &MdrSetActions::set_parameter,                 // 3
    &MdrSetActions::set_nb,                        // 4
    &MdrSetActions::set_attr,                      // 5
    &MdrSetActions::set_attrgroup,                 // 6
    &MdrSetActions::set_behaviour,                 // 7
    &MdrSetActions::set_action,                    // 8
    &MdrSetActions::set_notification,              // 9
    &MdrGetActions::get_oc,                        // 10
    &MdrGetActions::get_package,                   // 11
    &MdrGetActions::get_parameter,                 // 12
    &MdrGetActions::get_nb,                        // 13
    &MdrGetActions::get_sup_nb,                    // 14
    &MdrGetActions::get_name_bindings,             // 15
    &MdrGetActions::get_attr,                      // 16
    &MdrGetActions::get_nb_values,                 // 17
    &MdrGetActions::get_behaviour,                 // 18
    &MdrGetActions::get_action,                    // 19
    &MdrGetActions::get_notification,              // 20
    &MdrGetActions::get_oid,                       // 21
    &MdrGetActions::get_oc_values,                 // 22
    &MdrGetActions::get_module,                    // 23
    &MdrGetActions::get_oidname,                   // 24
    &MdrGetActions::get_anytype,                   // 25
    &MdrGetActions::get_all_documents,             // 26
    &MdrGetActions::get_document,                  // 27
    &MdrGetActions::get_notifs_by_oc,              // 28
    &MdrGetActions::get_notification_attributes,   // 29
    &MdrGetActions::get_packages_by_oc,            // 30
    &MdrGetActions::get_oc_rep,                    // 31
    &MdrGetActions::get_pack_rep,                  // 32
    &MdrGetActions::get_nb_rep,                    // 33
    &MdrGetActions::get_attr_rep,                  // 34
    &MdrGetActions::get_action_rep,                // 35
    &MdrGetActions::get_notif_rep,                 // 36
    &MdrSetActions::set_oid,                       // 37
    &MdrGetActions::get_nb_info,                   // 38
    nullptr,                                       // 39
    nullptr,                                       // 40
    nullptr,                                       // 41
};

// The action types in slot order.
std::span<const Oid* const> mdr_action_types() {
    // Addresses are stored rather than copies, so the identifiers are read only when the table is
    // used. The list has 39 entries, for slots 0 to 38; the last three slots of PerformDispatch
    // have no type and never enter the map.
    static const Oid* const types[] = {
        &MDROid::OID_Mdr_setDocument,
        &MDROid::OID_Mdr_setObjectClass,
        &MDROid::OID_Mdr_setPackage,
        &MDROid::OID_Mdr_setParameter,
        &MDROid::OID_Mdr_setNameBinding,
        &MDROid::OID_Mdr_setAttribute,
        &MDROid::OID_Mdr_setAttributeGroup,
        &MDROid::OID_Mdr_setBehaviour,
        &MDROid::OID_Mdr_setAction,
        &MDROid::OID_Mdr_setNotification,
        &MDROid::OID_Mdr_getObjectClass,
        &MDROid::OID_Mdr_getPackage,
        &MDROid::OID_Mdr_getParameter,
        &MDROid::OID_Mdr_getNB,
        &MDROid::OID_Mdr_getSupNB,
        &MDROid::OID_Mdr_getNameBindings,
        &MDROid::OID_Mdr_getAttribute,
        &MDROid::OID_Mdr_getNBValues,
        &MDROid::OID_Mdr_getBehaviour,
        &MDROid::OID_Mdr_getAction,
        &MDROid::OID_Mdr_getNotification,
        &MDROid::OID_Mdr_getOid,
        &MDROid::OID_Mdr_getObjectClassValues,
        &MDROid::OID_Mdr_getAsn1Module,
        &MDROid::OID_Mdr_getOidName,
        &MDROid::OID_Mdr_getAnyType,
        &MDROid::OID_Mdr_getAllDocuments,
        &MDROid::OID_Mdr_getDocument,
        &MDROid::OID_Mdr_getNotificationsByOC,
        &MDROid::OID_Mdr_getNotificationAndAttributeIds,
        &MDROid::OID_Mdr_getPackagesByOC,
        &MDROid::OID_Mdr_get_oc_rep,
        &MDROid::OID_Mdr_get_pack_rep,
        &MDROid::OID_Mdr_get_nb_rep,
        &MDROid::OID_Mdr_get_attr_rep,
        &MDROid::OID_Mdr_get_action_rep,
        &MDROid::OID_Mdr_get_notif_rep,
        &MDROid::OID_Mdr_setOID,
        &MDROid::OID_Mdr_get_nb_info,
    };
    return types;
}

// Must run before the first action is looked up, because an empty map makes every action type
// unknown. Running it again only writes the same slots over the same keys.
bool init_actions_map() {
    mdr_info.print("\n\ninit_actions_map:\n\n");
    auto types = mdr_action_types();
    auto& m = actions_map();
    // In slot order: of the three slots that share one type, the last (20) stays.
    for (int slot = 0; slot < static_cast<int>(types.size()); ++slot)
        m[action_key_of(*types[slot])] = slot;
    return true;
}

// On failure the slot argument keeps its old value, so callers must test the result. The range is
// checked before the table is indexed.
bool mdr_action_slot(const Oid& action_type, int& slot) {
    auto& m = actions_map();
    auto it = m.find(action_key_of(action_type));
    if (it == m.end() || it->second >= MdrSetActions::NACTIONS ||
        !PerformDispatch[it->second])
        return false;
    slot = it->second;
    return true;
}

namespace {

// The reply of a journaled action that failed with the error e.
Asn1Value failure_reply(const ExceptionType* e) {
    // Errors of other kinds carry no code of their own and go out under this one. The type value
    // is compared first because it is what makes the casts below valid.
    long code = MDR_ERR_OTHER;
    if (e->type() == MdrStringErrorXValue)
        code = static_cast<const MdrStringErrorX*>(e)->error();
    else if (e->type() == MdrAsn1ErrorXValue)
        code = static_cast<const MdrAsn1ErrorX*>(e)->error();
    const char* reason = e->reason();
    std::string text = reason ? reason : "";
    // The reply is a PrintableString: control characters go out escaped (\xNN), eight-bit
    // bytes as spaces.
    text = mdr_shown(text, text.size());
    // The cast matters: where plain char is signed, an eight-bit byte is negative and would never
    // compare as 128 or more.
    for (char& ch : text)
        if (static_cast<unsigned char>(ch) >= 128) ch = ' ';
    Asn1Value status, str, rv;
    status.encode_enum(TAG_ENUM, code);
    str.encode_octets(TAG_PRINTSTR, reinterpret_cast<const unsigned char*>(text.data()),
                      text.size());
    rv.start_construct(TAG_SEQ, 0);
    rv.add_component(status);
    rv.add_component(str);
    return rv;
}

// Same shape as a failure reply, an enumerated status and then a string, so a requester reads both
// alike: status 0 and empty text mean success.
Asn1Value success_reply() {
    Asn1Value status, str, rv;
    status.encode_enum(TAG_ENUM, 0);
    str.encode_octets(TAG_PRINTSTR, reinterpret_cast<const unsigned char*>(""), 0);
    rv.start_construct(TAG_SEQ, 0);
    rv.add_component(status);
    rv.add_component(str);
    return rv;
}

// Runs a handler in the current frame, turning a throw into a recorded error.
bool run_handler(int slot, const Asn1Value& info, Asn1Value& rv) {
    try {
        // Slots from 1 up to NSETACTIONS go through mdr_apply_template and not through their table
        // entries; slot 0 and the slots from NSETACTIONS on are called directly. The slot must
        // already have passed mdr_action_slot, as nothing is checked here.
        if (slot > 0 && slot < MdrSetActions::NSETACTIONS) return mdr_apply_template(slot, info, rv);
        return PerformDispatch[slot](info, rv);
    } catch (ExceptionType* e) {
        raise_thrown(e);
    } catch (std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, so that running out of memory is
        // reported as a resource limit and not as an invalid request.
        mdr_raise(new ResourceLimX);
    } catch (std::exception& e) {
        mdr_raise(new InvalidX("Failed \"handler\" in %s line %d", kMdrFile, __LINE__));
    }
    return false;
}

}  // namespace

// Gives other sources the bare handler call: no journal, no reply building and no error frame. The
// caller needs a frame of its own to catch what is raised.
bool mdr_run_slot(int slot, const Asn1Value& info, Asn1Value& rv) {
    return run_handler(slot, info, rv);
}

bool MdrSetTransaction::perform_mdr_action(Oid action_type, Asn1Value info, Asn1Value& rv) {
    if (mdr_info.is_on()) {
        mdr_info.print("perform_mdr_action:");
        action_type.print(mdr_info);
    }
    int ix = 0;
    // An unknown action type is the one case that returns false. Its error is raised with no frame
    // opened here, so it reaches the caller.
    if (!mdr_action_slot(action_type, ix)) {
        MDR_SET_FAILED(NoSuchX, "*ix < MdrSetActions::NACTIONS");
        return false;
    }
    // These slots run without a transaction, so nothing is journaled or rolled back for them.
    if (ix >= MdrSetActions::NSETACTIONS) {
        bool ok;
        {
            PMIException frame;
            ok = run_handler(ix, info, rv);
            // The general error is raised only when the handler left none, so that a more exact
            // one is not covered up.
            if (!ok && !mdr_pending()) MDR_SET_FAILED(InvalidX, "PerformDispatch[(*ix)](info, rv)");
            // The frame has the last word: a handler that returned true but left an error in it
            // counts as failed.
            ok = static_cast<ExceptionValue>(frame) == NoException;
        }
        // A failed query answers the integer 1; what it had filled in is dropped, so that
        // a partial result never passes for a success.
        if (!ok) {
            rv = Asn1Value();
            rv.encode_int(TAG_CONT(0), 1);
        }
        // True even for a failed query, since the failure travels inside the reply.
        return true;
    }
    {
        PMIException frame;
        bool routed = false;
        try {
            // The document loader is offered the action first. If it takes it, rv is already the
            // final reply and no transaction is opened here.
            routed = mdr_docload_route(ix, info, rv);
        } catch (ExceptionType* e) {
            delete e;
        } catch (std::bad_alloc&) {
        }
        if (routed) return true;
        // Whatever a declined attempt left in rv must go, because an empty rv is later read as a
        // handler with no reply of its own.
        rv = Asn1Value();
    }
    Asn1Value reply;
    std::unique_ptr<ExceptionType> error;
    {
        PMIException frame;
        // Declared after the frame and so destroyed before it: anything the transaction's
        // destructor raises still lands in this frame.
        MdrSetTransaction mst(static_cast<unsigned long>(ix), info);
        // Each step runs only if the one before it succeeded, so a failed precommit never reaches
        // the handler and a failed handler is never committed. Each failing branch makes sure an
        // error is pending, as the test below looks at the frame and not at the results.
        if (!mst.precommit()) {
            if (!mdr_pending()) MDR_SET_FAILED(InvalidX, "mst->precommit()");
        } else if (!run_handler(ix, info, rv)) {
            if (!mdr_pending()) MDR_SET_FAILED(InvalidX, "PerformDispatch[(*ix)](info, rv)");
        } else if (!mst.commit()) {
            if (!mdr_pending()) MDR_SET_FAILED(InvalidX, "mst->commit()");
        }
        if (const ExceptionType* e = frame.get(); e && e->type() != NoException) {
            // Built before the abort, while the frame still holds the error that caused it.
            reply = failure_reply(e);
            mst.abort();
        } else if (!rv) {
            reply = success_reply();
        } else {
            reply = rv;
        }
    }
    rv = reply;
    return true;
}

// ---------------------------------------------------------------------------
// The document-load event and slot 37

bool MdrSetActions::make_mdr_document_load_notification(const Asn1Value& info) {
    if (mdr_info.is_on()) {
        mdr_info.print("\n\nMdrSetActions::make_mdr_document_load_notification :\n\n");
        info.print(mdr_info, 0);
    }
    static const Oid kEventType("1.3.6.1.4.1.32473.2.2.2.1.10.5");
    Asn1Value event_type, oc;
    // Both identifiers are encoded before a message is made. This is the only failure here that
    // raises an error; the later ones just log and return false.
    if (!event_type.encode_oid(TAG_CONT(6), kEventType) ||
        !oc.encode_oid(TAG_CONT(0), MDROid::OID_Mdr_metaMgr)) {
        mdr_raise(new ResourceLimX);
        return false;
    }
    MessagePtr m(Message::new_message(MessType::EventReq));
    if (!m) {
        mdr_error.print("Not enough memory to create Event Message\n");
        return false;
    }
    MDRmpa* server = MDRmpa::get_instancePtr();
    // Nobody to tell yet (start-up recovery, or no request so far).
    if (!server || server->peer.empty() || !server->sap) return true;
    auto* ev = static_cast<EventReq*>(m.get());
    ev->dst = server->peer.copy();
    ev->mode = UNCONFIRMED;
    ev->oc = oc;
    ev->oi = MdrObjImpl::oi;
    getGeneralizedTime(ev->event_time, TAG_CONT(5));
    ev->event_type = event_type;
    ev->event_info = info;
    bool sent = false;
    // A throw counts as an unsent message. The exception is deleted here because it goes no
    // further, and the message stays with its holder.
    try {
        sent = server->sap->send(m.get(), MessageSAP::NO_BLOCK_LIMIT);
    } catch (ExceptionType* e) {
        delete e;
    }
    if (!sent) {
        mdr_error.print("Unable to send event message.\n");
        return false;
    }
    m.release();  // the SAP's now
    return true;
}

bool MdrSetActions::set_oid(const Asn1Value& info, Asn1Value&) {
    if (mdr_info.is_on()) {
        mdr_info.print("\n\nMdrSetActions::set_oid :\n\n");
        info.print(mdr_info, 0);
    }
    // Every request is refused: the error carries the request's own value back, and the reply
    // argument is left untouched.
    mdr_raise(new MdrAsn1ErrorX(2, info));
    return false;
}


// This file's macros end with it: its library compiles several sources as one unit.
#undef MDR_SET_FAILED
