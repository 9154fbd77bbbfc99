// What the files of the "oam" performance node share.
#pragma once

#include <string>

#include "mis/OamPerf.h"
#include "pmi/Address.h"

namespace oamperf {

extern const char* const kDoc;
extern const char* const kSendFailed;

// "oamperf: couldn't send message!\n" on oam_error: the catalogue message, or the
// uncatalogued text for 0.
void send_failed(int catalogue);
// An error answer; the command ends and the connection is released.
void refuse(DbgPerfArgv* r, const std::string& text);
// Posts the command's start with the test description (null: none), accepted or not.
void start(DbgPerfArgv* r, DbgPerfData* d, bool accepted);
const char* word(DbgPerfArgv* r, unsigned long i);
// The OID of a label of the performance module's document.
bool lookup(const char* label, Oid& out);
Asn1Value graphic(const std::string& text);
// A relative name of one assertion: attr = GraphicString value.
bool rdn(Asn1Value& out, const Oid& attr, const std::string& value);
// A request of that type for the class ([0] OID), addressed to the server's own port.
ObjReqMess* new_request(MessType t, const Oid& cls);
// Sends on oam_sap; on failure the message is deleted and false answered.
bool send(Message* m, const Callback& reply);
// The reply the continuation was called for, or null.
Message* take_reply(void* handle);

}  // namespace oamperf

void sys_get_setup(DbgPerfArgv* r);
void set_test_setup(DbgPerfArgv* r);
void action_test_setup(DbgPerfArgv* r);
void get_malloc_setup(DbgPerfArgv* r);
void malloc_setup(DbgPerfArgv* r);
