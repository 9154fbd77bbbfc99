// OID and name look-ups of the metadata repository server, and the loading of ASN.1
// module files.
//
// Every conversion between an OID and a name in the server goes through name2oid and
// oid2name, which answer from two caches, from the repository and from the modules of
// the module store. Names take three forms: "\"document\":label", "Module.value" and
// the bare label while only one OID claims it. Modules are read from the user and the
// system ASN.1 folders on demand (an unknown OID) and in the background, a few at a time.
#pragma once

#include <cstddef>
#include <string>

#include "pmi/Asn1Module.h"
#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"
#include "pmi/Debug.h"
#include "pmi/Oid.h"

#include "pmi/PMIException.h"

class DbgProtoNode;

// A label that more than one document claims (kind 6, no text).
class ConflictX : public BaseExceptionType {
  public:
    ConflictX() : BaseExceptionType(ConflictXValue) {}
    const char* name() const override { return "ConflictX"; }
    ConflictX* copy() const override { return new ConflictX(*this); }
};
class DbgProtoArgv;

// Installs the look-up hooks, makes the caches and registers the ANY DEFINED BY
// resolvers; always true.
bool init_oidname(void*);
bool name2oid(const DataUnit& name, Oid& oid);
bool oid2name(const Oid& oid, DataUnit& name);
bool get_oid_name_list(DataUnit& name, Asn1Value& result);
void remember_shortname(const char* label, const Oid& oid);
void remember_oid(const char* doc, const char* label, const Oid& oid);
// Loads modules of one folder until one teaches a new OID value; true when one did.
bool load_asn1_dir(const char* dir, long& last_mtime);
bool load_some_module_or_other();
void background_loader(void*, void*);
Asn1Type attribute_lookup_repository(const Oid& attr);
void remember_module_value(const Asn1ParsedValue& value, const Asn1Type& type,
                           const DataUnit& module, const DataUnit& value_name);
Asn1Value make_oid_name_pair(const Oid& oid, const DataUnit& name);
bool HookKern_init(void*);

// The OID values learnt from modules so far.
unsigned long mdr_values_learned();
// The modification times recorded for the two folders (0: read them again).
extern long usr_asn1_mtime;
extern long sys_asn1_mtime;
// Cache sizes and look-ups without loading (for the debug node and tests).
size_t mdr_n2o_cache_size();
size_t mdr_o2n_cache_size();
bool mdr_cached_name(const Oid& oid, std::string& name);
bool mdr_cached_oid(const std::string& name, Oid& oid);

// The "hook_kern" node of the debug port.
class HookKern {
  public:
    static void handler(void* node, void* args);
    static void name2oid(DbgProtoNode* node, DbgProtoArgv* args);
    static void all_name2oid(DbgProtoNode* node, DbgProtoArgv* args);
    static void oid2name(DbgProtoNode* node, DbgProtoArgv* args);
    static void all_oid2name(DbgProtoNode* node, DbgProtoArgv* args);
    static const char* usage() { return "Usage incorrect"; }
};

extern Debug hook_debug;
