// The ZUZ server's answers to the access-control engine's questions: filters and classes
// of local objects as the request under check sees them (the context is that request's
// Activity), reads through the management information server, and filters over create
// requests and event reports.
//
// Single-threaded (the server's dispatch thread).
#pragma once

#include "ace/ACE.h"

class MisAuxServer : public AuxServerUtils {
  public:
    // FR_TRUE or FR_FALSE once the evaluation has ended; FR_INVALID (not decided) when the
    // object is not in the local tree or the evaluation has to wait.
    FilterResult check_filter(const Asn1Value& instance, const Asn1Value& filter,
                              const void* context) override;
    // [0] OBJECT IDENTIFIER, or an empty value without a context or without the object.
    Asn1Value determine_class(const Asn1Value& instance, const void* context) override;
    // Always to the management information server over the server's connection, whatever
    // `local` says; `sap` is not used. 0 with the error current when it was not sent.
    char aux_get_req(MessageSAP* sap, const Asn1Value& instance, const MessScope& scope,
                     const Callback& reply, const Asn1Value& object_class,
                     const Asn1Value& attr_ids, const Asn1Value& filter, const Asn1Value& access,
                     const MessSync& sync, long& id, const unsigned long flags,
                     const char& local) override;
    Message* extract_message(void* handle) override;
    FilterResult aux_check_create_filter(const Message* create, const Asn1Value& filter) override;
    FilterResult aux_check_event_filter(const Message* event, const Asn1Value& filter) override;
};
