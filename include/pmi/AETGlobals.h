// AE titles: forming and reading the object identifiers that name the platform's
// application entities, and the encodings of the name service's entries.
//
// An AE title is 1.3.6.1.4.1.32473.2.2.2.14, the four bytes of the entity's host's IPv4
// address, the installation's version arcs (at most four), the register id of the
// entity's label and an optional instance number. AETGlobals holds, once per process,
// the registry of well-known labels, the local title prefix and version, and the name
// server's own title and presentation address.
//
// AETGlobals::init and shutdown change the process-wide state without a lock; the other
// operations read it. Failures are told by false results and by the register ids 998
// (a title no longer than the local prefix) and 999 (an unknown label), except where an
// operation names an exception (thrown as a pointer to a heap object).
#pragma once

#include <cstdint>

#include <rw/cstring.h>

#include "pmi/Address.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Asn1Value.h"
#include "pmi/GenArrays.h"
#include "pmi/MessScope.h"
#include "pmi/Oid.h"

// An array of byte strings (the options of an AE-title entry).
typedef DataUnitArray DUArray;

class AETGlobals {
  public:
    enum InitMode { INIT_FROM_NAME_SERVICE = 0, INIT_ON_SERVER_HOST = 1 };
    typedef int32_t RegisterId;
    // -1: a title's version is lower than the reference, 0 equal, 1 higher.
    typedef int VersionLevel;

    static constexpr RegisterId REG_UNDEFINED = 998;  // title no longer than the prefix
    static constexpr RegisterId REG_UNKNOWN = 999;    // label not in the registry
    static constexpr int vx_max_version_oid_len = 4;
    static constexpr unsigned short DEFAULT_NS_MPA_PORT = 5581;
    static const char* const AET_PREFIX;  // "1.3.6.1.4.1.32473.2.2.2.14"

    // Well-known labels (compared exactly: the label of AET_ALARM_MGR ends in a blank).
    static const RWCString AET_MIS, AET_CONTROLLER, AET_SER_NS, AET_TARNHOLD, AET_EDS_REG,
        AET_EDS_PEA, AET_EDS_SINK, AET_SER_LOG, AET_QLMFWD, AET_MPA_SNMP, AET_SNMP_TRAP,
        AET_MPA_RPC, AET_DATAD, AET_TRELLANT, AET_MPA_CMIP, AET_LOGIN, AET_OBED, AET_VIEWER,
        AET_ALARM_MGR, AET_MIS_MGR, AET_AOI_NAME, AET_UNDEFINED, AET_UNKNOWN;

    // Fills the registry (replacing what an earlier init put there) and the process-wide
    // state. False, with a line on cmip_error, when VX_MIS_HOME is unset, the version
    // file cannot be read or holds more than four version arcs, the host has no IPv4
    // address, or INIT_FROM_NAME_SERVICE is asked without AET_names_handle or the name
    // service does not know the name server. Throws ProcessFailX when a name-service call
    // fails or an address cannot be built.
    static bool init(InitMode mode);
    // Empties the registry; the version, the prefix and the addresses stay. True.
    static bool shutdown();

    // The title of the label on the local host; InvalidX unless version is null.
    static bool make_up_aetitle(const RWCString& label, int instance, Oid& out,
                                RWCString* version = nullptr);
    // The title of AET_MIS on the named host, optionally with another version text (the
    // first word of *version after its first "(" is taken as a blank; *version is not
    // changed). False for any other label and for a host without an IPv4 address.
    static bool make_up_aetitle(const RWCString& label, const char* host, Oid& out,
                                int instance = -1, RWCString* version = nullptr);
    // The local title as an address of class 3, tag 4 (the BER of the OID value).
    static bool make_up_aetitle(const RWCString& label, int instance, Address& out,
                                RWCString* version = nullptr);

    // The label's register id; 999 for an unknown label, -1 before init.
    static RegisterId get_register_id(const RWCString& label);
    // The register arc of a title (998 when it has no arc behind the local prefix).
    static bool look_up_registry(const Oid& aet, RegisterId& reg_id);
    static bool look_up_registry(const DataUnit& aet_ber, RegisterId& reg_id);
    // The label of a title's register arc (empty when no label has it).
    static bool look_up_registry(const Oid& aet, RWCString& label);

    // The OID of a title value; a value that is not an OBJECT IDENTIFIER leaves oid as
    // it was. InvalidX for malformed contents.
    static bool aet2oid(const Asn1Value& aet, Oid& oid);

    // The version arcs of a title as dotted text (empty for a title of fewer than 17
    // arcs, or of more than four version arcs); with level, compared with *reference or
    // the local version.
    static RWCString extract_version_from_aet(const Oid& aet, VersionLevel* level = nullptr,
                                              const RWCString* reference = nullptr);
    static RWCString extract_version_from_aet(const DataUnit& aet_ber,
                                              VersionLevel* level = nullptr,
                                              const RWCString* reference = nullptr);
    // The second-to-last arc; -1 for a title of fewer than three arcs.
    static int extract_aequalifier_from_aet(const Oid& aet);
    // Always the empty OID.
    static Oid extract_aptitle_from_aet(const Oid& aet);

    // SEQUENCE { INTEGER 3, INTEGER 4, OCTET STRING (the BER of the local title of the
    // label) }; InvalidX unless version is null.
    static bool encode_aet_address(const RWCString& label, int instance, Asn1Value& out,
                                   RWCString* version = nullptr);

    // Process-wide state (see init).
    static bool vx_version_set;  // false until an init has found the version
    static RWCString vx_version;
    static RWCString vx_instance_str;
    static Oid vx_instance_oid;
    static int32_t vx_min_instance_oid_len;
    static Address vx_ns_addr_by_aet;
    static Address vx_ns_addr_by_psaddr;

    // Seams to the rest of the API.
    //
    // The host's first IPv4 address (network order in four bytes); the default resolves
    // with pmi_get_hostent.
    typedef bool (*HostResolver)(const char* host, unsigned char ip[4]);
    static void set_host_resolver(HostResolver r);  // null restores the default
    // The PLATFORM_OBJNAME of the process's default platform while it is up; false when
    // there is none. Unset: no platform.
    typedef bool (*PlatformNameHook)(RWCString& objname);
    static void set_platform_name_hook(PlatformNameHook h);
    static PlatformNameHook get_platform_name_hook();
};

// One entry of the label registry.
class AETRegisElem {
  public:
    AETRegisElem(const RWCString& label, AETGlobals::RegisterId reg) : label_(label), reg_(reg) {}
    const RWCString& get_label() const { return label_; }
    AETGlobals::RegisterId get_reg() const { return reg_; }
    bool operator==(const AETRegisElem& o) const { return label_ == o.label_; }

    // The registry takes over an entry made with new.
    static void add_entry(AETRegisElem* e);
    // The entry with the key's label, or null.
    static AETRegisElem* find_entry(const AETRegisElem& key);
    // The first entry with that register id, or null.
    static AETRegisElem* find_reg(AETGlobals::RegisterId reg);
    static void remove_all();
    static unsigned hash_rw_string(const AETRegisElem& e) { return e.label_.hash(); }
    static size_t count();

  private:
    RWCString label_;
    AETGlobals::RegisterId reg_;
};

// Process-wide empty values of the API types, and the identifier hash of the generated
// tables.
class PMIGlobals {
  public:
    static const MessScope null_scope;
    static const Asn1Value null_asn1_value;
    static const Oid null_oid;
    static const OidArray null_oids;
    static const DUArray null_dus;
    static const Asn1ValueArray null_asn1s;
    static const Address null_address;
    static const int32_t null_msg_id;  // -1

    // The sum of the encoded arcs' bytes (exported; a poor spread for titles that share
    // their prefix, which is why the AE-title cache uses a hash of its own).
    static int hash_oid(const Oid* oid);
    // 0 when the encodings are equal.
    static int comp_oids(const void* a, const void* b);
};

// The AE-title entry value: SEQUENCE { entity address, [0] { SEQUENCE { host, port } } or
// [1] { NULL } when there is an adapter address, the agent instance (the first option,
// as complete BER) when there is one }. False when an address cannot be encoded.
bool encode_aetcache_data(Asn1Value& out, const Address& addr, const Address& mpa,
                          const DUArray& options);
// Reads an entry value: the entity address, an adapter address in [0] and the agent
// instance ([2] in second place, or whatever follows [0]); [1] and what follows it are
// ignored. InvalidX / ProcessFailX for entries that do not read; true otherwise.
bool decode_aetcache_data(DataUnit data, Asn1Value& agent, Address& addr, Address& mpa);

// The formal text of a distinguished-name text without its choice label, and the choice
// tag ([2] distinguishedName, [4] localDistinguishedName, [3] otherwise).
DataUnit fdn2formal_return_tag(const DataUnit& fdn, Asn1Tag* tag = nullptr);
// The converter of distinguished-name texts into value notation; until one is set,
// fdn2formal_return_tag gives the empty text and writes no tag.
typedef DataUnit (*Fdn2FormalHook)(const DataUnit& fdn);
void set_fdn2formal_hook(Fdn2FormalHook h);
