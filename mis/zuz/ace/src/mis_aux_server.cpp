// The access-control engine's questions answered by the ZUZ server, and the building of
// the server's engine.
#include "mis/MisAuxServer.h"

#include "mis/Activity.h"
#include "mis/OamFilter.h"
#include "mis/ServReq.h"
#include "mis/SpFilter.h"
#include "mis/OmniSieve.h"

namespace {

// Answers the access-control engine's questions and builds the engine itself. The opaque context
// the engine passes is the activity of the request, cast back before use. A filter on an object
// runs through a local filter whose callback, this function, copies the result into the asker's
// variable; a filter on a message is evaluated directly once the message type fits. Attribute
// reads go out as requests.
void store_result(void* answer, void* arg) {
    auto* d = static_cast<AccLocalMOIFilterData*>(arg);
    if (d) *static_cast<FilterResult*>(answer) = d->result;
}

Activity* activity_of(const void* context) {
    return static_cast<Activity*>(const_cast<void*>(context));
}

}  // namespace

FilterResult MisAuxServer::check_filter(const Asn1Value& instance, const Asn1Value& filter,
                                        const void* context) {
    Asn1Value copy(instance);
    FilterResult answer = FR_INVALID;
    Activity* act = activity_of(context);
    if (!act) return answer;  // no request: no local view to look the object up in
    AccLocalMOIFilter f(filter, act, copy, Callback(&store_result, &answer));
    // Without a base the filter is not started, and the answer stays at its initial FR_INVALID.
    if (f.base()) f.start_filter();
    return answer;
}

Asn1Value MisAuxServer::determine_class(const Asn1Value& instance, const void* context) {
    Asn1Value v = acc_determine_class(activity_of(context), instance);
    if (!v) return v;
    Oid oc;
    Asn1Value global;
    // Decoding and encoding again gives the class tag [0] whatever tag it arrived with; a failure
    // in either step answers an undefined value.
    if (!v.decode_oid(oc) || !global.encode_oid(TAG_CONT(0), oc)) return Asn1Value();
    return global;
}

char MisAuxServer::aux_get_req(MessageSAP*, const Asn1Value& instance, const MessScope& scope,
                               const Callback& reply, const Asn1Value& object_class,
                               const Asn1Value& attr_ids, const Asn1Value& filter,
                               const Asn1Value& access, const MessSync& sync, long& id,
                               const unsigned long flags, const char&) {
    int32_t sent_id = 0;
    // The final false is fixed: the unnamed last parameter, the caller's local flag, has no
    // influence on where the read goes.
    bool ok = get_req(object_class, instance, attr_ids, scope, filter, access, sync, reply, sent_id,
                      static_cast<uint32_t>(flags), false);
    id = sent_id;
    return ok ? 1 : 0;
}

Message* MisAuxServer::extract_message(void* handle) {
    return static_cast<Message*>(handle);
}

FilterResult MisAuxServer::aux_check_create_filter(const Message* create,
                                                   const Asn1Value& filter) {
    // The type test must precede the cast, which checks nothing itself.
    if (!create || create->type() != MessType::CreateReq) return FR_INVALID;
    return acc_check_create_filter(filter, static_cast<const CreateReq*>(create));
}

FilterResult MisAuxServer::aux_check_event_filter(const Message* event, const Asn1Value& filter) {
    if (!event || event->type() != MessType::EventReq) return FR_INVALID;
    return acc_check_event_filter(filter, const_cast<EventReq*>(static_cast<const EventReq*>(event)));
}

MisAccessControl::MisAccessControl() {
    // The engine asks its questions through the auxiliary server for as long as it lives.
    auto* aux = new MisAuxServer;
    try {
        // On success aux is left alive for the engine; only a throwing build deletes it.
        MisAccessControl::build(raw_sap, *aux);
    } catch (...) {
        delete aux;
        throw;
    }
}
