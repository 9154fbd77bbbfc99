// Registries that teach the ASN.1 types what the type model cannot know by itself.
//
// - ANY DEFINED BY resolvers (Asn1Type::register_any_handler / lookup_type), registered
//   under the pair (ANY component name, defining component name); an empty name in a
//   registration is a wildcard. Look-up order: the exact pair, then (empty, defining
//   name), then (empty, empty). Resolvers always receive the caller's names.
// - The OID-name registry: two hooks (name to OID, OID to name) that the high-level API
//   installs; this library only calls them.
// - AnyContext: the per-thread stack of the components of the SEQUENCE or SET values
//   being converted or examined, through which an ANY DEFINED BY component finds its
//   defining value.
//
// The resolver table and the hooks are filled at start-up, before the threads that use
// them run, and only read afterwards.
#pragma once

#include "pmi/Asn1Type.h"
#include "pmi/DataUnit.h"
#include "pmi/GenArrays.h"
#include "pmi/Oid.h"
#include "pmi/Queue.h"

// A registered resolver: both names (empty in a wildcard entry) and the function.
class AnyRegister {
  public:
    AnyRegister(const DataUnit& any, const DataUnit& defining, Asn1AnyResolver fn)
        : any_name(any), defining_name(defining), resolver(fn) {}
    DataUnit any_name;
    DataUnit defining_name;
    Asn1AnyResolver resolver;
};

// Removes every registered resolver (the table stays, empty).
void asn1_type_hash_cleanup();

// One open ANY DEFINED BY context of the calling thread. Construction pushes it at the
// front of the thread's queue; destruction removes it.
class AnyContext : public QueueElem {
  public:
    AnyContext(Asn1ValueArray& values, const Asn1ElementArray& elements);
    ~AnyContext();
    AnyContext(const AnyContext&) = delete;
    AnyContext& operator=(const AnyContext&) = delete;

    // One entry per element of the enclosing type's flattened element list.
    Asn1ValueArray& values;
    const Asn1ElementArray& elements;
    // Name of the ANY component being resolved; set by the code that resolves it.
    DataUnit name;
};
VX_DECLARE_QUEUE(AnyContext);

// The calling thread's queue of open contexts (innermost first), or null when the thread
// never opened one.
AnyContextQueue* _any_context();

class OidNameRegistry {
  public:
    typedef bool (*NameToOid)(const DataUnit& name, Oid& oid);
    typedef bool (*OidToName)(const Oid& oid, DataUnit& name);

    // Install a hook, replacing the previous one (null switches that direction off).
    static void register_n2o(NameToOid fn);
    static void register_o2n(OidToName fn);

    // The hook's answer; false when no hook is installed.
    static bool find_oid_by_name(const DataUnit& name, Oid& oid);
    static bool find_name_by_oid(const Oid& oid, DataUnit& name);
    // find_oid_by_name with MultiplyDefinedX and NominalX of the hook dropped; always
    // true: callers judge by whether `oid` came back empty.
    static bool find_oid_by_name_nomultiple(const DataUnit& name, Oid& oid);

  private:
    static NameToOid reg_n2o;
    static OidToName reg_o2n;
};
