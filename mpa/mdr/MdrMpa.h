// The metadata repository server's front end to the adapter association library: it
// opens the CMIS port, prepares the server and takes every request that arrives,
// queueing those addressed to the metaMgr object and answering the others "no such
// object instance". It also finds ASN.1 module files for the module store.
#pragma once

#include <string>

#include "pmi/Address.h"
#include "pmi/Asn1Module.h"
#include "pmi/DebugI18n.h"
#include "pmi/Message.h"
#include "pmi/MessageSAP.h"

class MDRmpa {
  public:
    // Selects the server's catalogue and creates the instance unless one exists. The
    // host is not used.
    static void init_mpa(const char* host, int port);
    static MDRmpa* get_instancePtr() { return _inst; }
    // A front end over a SAP the caller already has (no port, no folders, no loading):
    // for a host that serves the metaMgr object itself, and for tests. Replaces the
    // instance's SAP when one exists.
    static MDRmpa* attach(MessageSAP* sap);

    // The SAP's request callback: takes one request.
    static void receive_request(void* sap, void*);
    // The SAP's detach callback: the process ends with status 0.
    static void handle_detach(void* sap, void*);
    // 1 when the request was taken over (queued, or a cancel handled), 0 when it is to be
    // refused.
    int verify_request(Message* req);

    Address peer;
    MessageSAP* sap = nullptr;
    int port = 0;

  private:
    MDRmpa() = default;
    MDRmpa(const char* host, int port);
    ~MDRmpa();
    static MDRmpa* _inst;
};

// Folders of the server (set by the front end before anything is loaded).
extern std::string runtime_dir;
extern std::string data_dir;
extern std::string sys_mdr_dir;
extern std::string sys_asn1_dir;
extern std::string usr_mdr_dir;
extern std::string usr_asn1_dir;
// Derives the five folders from the runtime folder.
void mdr_set_dirs(const std::string& runtime);

// True for a module reference (a letter, then letters, digits and hyphens): the only
// module names that name files.
bool mdr_module_name_ok(const std::string& name);
// The module stored in the folder under its dotted OID (when not empty) or its name;
// empty when there is none or the file does not hold a module.
Asn1Module asn1_lookup_dir(const char* dir, const Oid& oid, const DataUnit& name);
// The look-up hook of the module store: the user folder first, then the system one.
Asn1Module asn1_lookup_module(const Oid& oid, const DataUnit& name);

// Categories of the front end.
extern DebugI18n mdr_server_error;
extern DebugI18n mpa_mdr_error;
