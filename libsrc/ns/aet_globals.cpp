// AE-title registry and title formation, and the encodings of the name service's entries.
#include "pmi/AETGlobals.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pmi/AETNames.h"
#include "pmi/Acse.h"
#include "pmi/Config.h"
#include "pmi/HostAddr.h"
#include "pmi/PAddr.h"
#include "pmi/PMIException.h"
#include "ns_internal.h"

// ---------------------------------------------------------------------------
// Labels and state

const char* const AETGlobals::AET_PREFIX = "1.3.6.1.4.1.32473.2.2.2.14";

// The label texts are the registry's keys: init() pairs them with the ids of kRegistered, and a
// title carries the id, not the text. A text that is not registered gets an arc made from its
// hash, so changing a label here changes the titles of whoever still uses the old text.
const RWCString AETGlobals::AET_MIS("vx_mis");
const RWCString AETGlobals::AET_CONTROLLER("vx_pilot");
const RWCString AETGlobals::AET_SER_NS("vx_ns_server");
const RWCString AETGlobals::AET_TARNHOLD("tarnhold");
const RWCString AETGlobals::AET_EDS_REG("vx_spillway");
const RWCString AETGlobals::AET_EDS_PEA("vx_sluice");
const RWCString AETGlobals::AET_EDS_SINK("vx_culvert");
const RWCString AETGlobals::AET_SER_LOG("vxs_Quillet");
const RWCString AETGlobals::AET_QLMFWD("vx_ferrule");
const RWCString AETGlobals::AET_MPA_SNMP("vx_gimlet");
const RWCString AETGlobals::AET_SNMP_TRAP("vx_lintel");
const RWCString AETGlobals::AET_MPA_RPC("vx_mortise");
const RWCString AETGlobals::AET_DATAD("vx_datad");
const RWCString AETGlobals::AET_TRELLANT("Trellant");
const RWCString AETGlobals::AET_MPA_CMIP("vx_tenon");
const RWCString AETGlobals::AET_LOGIN("vx_login");
const RWCString AETGlobals::AET_OBED("vx_corbel");
const RWCString AETGlobals::AET_VIEWER("vx_oriel");
const RWCString AETGlobals::AET_ALARM_MGR("vx_plinth ");
const RWCString AETGlobals::AET_MIS_MGR("vx_gable");
const RWCString AETGlobals::AET_AOI_NAME("vx_finial");
const RWCString AETGlobals::AET_UNDEFINED("undefined");
const RWCString AETGlobals::AET_UNKNOWN("unknown");

// Set by init() once the version is known. Until then the title functions refuse with false or -1,
// because vx_instance_oid has no value yet.
bool AETGlobals::vx_version_set = false;
RWCString AETGlobals::vx_version;
RWCString AETGlobals::vx_instance_str;
Oid AETGlobals::vx_instance_oid;
// The arcs of a title without its version: 11 of AET_PREFIX, 4 of the host address, the id and the
// instance, 17 together. extract_version_from_aet() takes what a title has beyond that as the
// version.
int32_t AETGlobals::vx_min_instance_oid_len = 0;
// Two ways to reach the name server, both filled in by init(): through its title and through its
// presentation address.
Address AETGlobals::vx_ns_addr_by_aet;
Address AETGlobals::vx_ns_addr_by_psaddr;

namespace {

bool default_resolver(const char* host, unsigned char ip[4]) {
    struct hostent he;
    char buf[4096];
    if (!host || !pmi_get_hostent(host, &he, buf, sizeof buf)) return false;
    // Only a four-byte IPv4 address will do, since a title has exactly four arcs for the host.
    if (he.h_addrtype != AF_INET || he.h_length != 4 || !he.h_addr_list || !he.h_addr_list[0])
        return false;
    // The entry's pointers may lead into buf, which ends with this function, so the bytes are
    // copied out.
    std::memcpy(ip, he.h_addr_list[0], 4);
    return true;
}

// The resolver is never null, as setting null restores the default, and it is called without a
// check. The two hooks below may be null and are tested before use.
AETGlobals::HostResolver host_resolver = &default_resolver;
AETGlobals::PlatformNameHook platform_name_hook = nullptr;
Fdn2FormalHook fdn2formal_hook = nullptr;

std::vector<std::unique_ptr<AETRegisElem>>& registry() {
    // Made on first use and never deleted, so it does not depend on the order in which static
    // objects are built or destroyed. It owns its elements.
    static auto* r = new std::vector<std::unique_ptr<AETRegisElem>>();
    return *r;
}

struct Registered {
    // A pointer, so that the table needs only the label's address and not a constructed label; the
    // text is read when init() runs.
    const RWCString* label;
    AETGlobals::RegisterId id;
};

// The ids become arcs of the titles, so changing one changes the titles formed from it, and titles
// already handed out no longer lead back to their label.
const Registered kRegistered[] = {
    {&AETGlobals::AET_MIS, 1},        {&AETGlobals::AET_CONTROLLER, 2},
    {&AETGlobals::AET_SER_NS, 3},     {&AETGlobals::AET_TARNHOLD, 4},
    {&AETGlobals::AET_EDS_REG, 5},    {&AETGlobals::AET_EDS_PEA, 6},
    {&AETGlobals::AET_EDS_SINK, 7},   {&AETGlobals::AET_SER_LOG, 11},
    {&AETGlobals::AET_QLMFWD, 12},    {&AETGlobals::AET_MPA_SNMP, 13},
    {&AETGlobals::AET_SNMP_TRAP, 14}, {&AETGlobals::AET_MPA_RPC, 15},
    {&AETGlobals::AET_DATAD, 16},     {&AETGlobals::AET_TRELLANT, 17},
    {&AETGlobals::AET_MPA_CMIP, 18},  {&AETGlobals::AET_LOGIN, 32},
    {&AETGlobals::AET_OBED, 33},      {&AETGlobals::AET_VIEWER, 34},
    {&AETGlobals::AET_ALARM_MGR, 35}, {&AETGlobals::AET_MIS_MGR, 36},
    {&AETGlobals::AET_UNDEFINED, 998}, {&AETGlobals::AET_UNKNOWN, 999},
};

// Dotted version text: one to four decimal arcs.
bool valid_version(const std::string& v) {
    // Refusing a dot at the end also keeps the look at v[i + 1] below inside the text.
    if (v.empty() || v.front() == '.' || v.back() == '.') return false;
    int arcs = 1;
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (c == '.') {
            if (v[i + 1] == '.') return false;
            ++arcs;
        } else if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    // "3.0" has two arcs and passes; "1.2.3.4.5" has five and does not.
    return arcs <= AETGlobals::vx_max_version_oid_len;
}

// The format needs exactly one %s, which is why callers with nothing to show pass an empty string.
// The result is false in every case, so a caller can return it directly.
bool fail(const char* fmt, const char* arg) {
    cmip_error.print(fmt, arg ? arg : "");
    return false;
}

// base followed by the arcs.
Oid append_arcs(const Oid& base, std::initializer_list<unsigned long> arcs) {
    // Works on a copy, because the base is usually the shared vx_instance_oid. place is the byte
    // offset where the next arc goes, and the final fragment cuts the result off after the last
    // one.
    Oid o(base.copy());
    unsigned long place = o.size();
    for (unsigned long a : arcs) o.add_id(a, place);
    return Oid(o.fragment(0, place));
}

DataUnit oid_value_ber(const Oid& oid) {
    Asn1Value v;
    // An Oid that cannot be encoded gives an empty DataUnit, which encode_aet_address() checks
    // for.
    if (!v.encode_oid(TAG_OID, oid)) return DataUnit();
    return static_cast<DataUnit>(v);
}

}  // namespace

void AETGlobals::set_host_resolver(HostResolver r) {
    host_resolver = r ? r : &default_resolver;
}

void AETGlobals::set_platform_name_hook(PlatformNameHook h) {
    platform_name_hook = h;
}

AETGlobals::PlatformNameHook AETGlobals::get_platform_name_hook() {
    return platform_name_hook;
}

// ---------------------------------------------------------------------------
// Registry

void AETRegisElem::add_entry(AETRegisElem* e) {
    // The registry takes ownership. Duplicates are not refused; the searches below return the
    // first match.
    if (e) registry().emplace_back(e);
}

// The pointer returned belongs to the registry and is valid until remove_all(), which each init()
// calls.
AETRegisElem* AETRegisElem::find_entry(const AETRegisElem& key) {
    for (auto& e : registry())
        if (*e == key) return e.get();
    return nullptr;
}

AETRegisElem* AETRegisElem::find_reg(AETGlobals::RegisterId reg) {
    for (auto& e : registry())
        if (e->get_reg() == reg) return e.get();
    return nullptr;
}

void AETRegisElem::remove_all() {
    registry().clear();
}

size_t AETRegisElem::count() {
    return registry().size();
}

// ---------------------------------------------------------------------------
// init and shutdown

bool AETGlobals::init(InitMode mode) {
    // 1. The registry, replacing what an earlier init put there.
    AETRegisElem::remove_all();
    for (const Registered& r : kRegistered) AETRegisElem::add_entry(new AETRegisElem(*r.label, r.id));
    // 2.
    vx_min_instance_oid_len = 17;

    // 3. The host: the default platform's, else the local one.
    std::string host;
    RWCString objname;
    if (platform_name_hook && platform_name_hook(objname)) {
        const char* s = objname.data();
        // The host is the text between the first two double quotes: name="alpha" gives alpha. With
        // fewer than two quotes, or nothing between them, the local host name is used.
        const char* q1 = std::strchr(s, '"');
        const char* q2 = q1 ? std::strchr(q1 + 1, '"') : nullptr;
        if (q2) host.assign(q1 + 1, q2);
    }
    if (host.empty()) {
        const char* lh = get_local_host();
        if (!lh) return fail("AETGlobals::init: the local host name is unknown%s\n", "");
        host = lh;
    }

    // 4, 5. The host's IPv4 address.
    unsigned char ip[4];
    if (!host_resolver(host.c_str(), ip))
        return fail("AETGlobals::init: host %s has no IPv4 address\n", host.c_str());
    char hostpart[64];
    std::snprintf(hostpart, sizeof hostpart, ".%d.%d.%d.%d.", ip[0], ip[1], ip[2], ip[3]);
    std::string instance_str = std::string(AET_PREFIX) + hostpart;

    // 6. The version.
    std::string version;
    if (mode == INIT_ON_SERVER_HOST) {
        // On the server's own host the version is the first word of the first line of .version, so
        // it can be had without a name service.
        const char* home = Installation::theInstallationObject.getenv("VX_MIS_HOME");
        if (!home) return fail("AETGlobals::init: VX_MIS_HOME is not set%s\n", "");
        std::string path = std::string(home) + "/.version";
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f) return fail("AETGlobals::init: cannot open %s\n", path.c_str());
        char line[2048] = "";
        bool got = std::fgets(line, sizeof line, f) != nullptr;
        std::fclose(f);
        if (!got) return fail("AETGlobals::init: %s is empty\n", path.c_str());
        // Cuts at the first blank or line end: "3.0 beta" becomes "3.0". A line that starts with a
        // blank becomes empty, and valid_version() refuses it.
        line[std::strcspn(line, " \t\r\n")] = '\0';
        version = line;
        if (!valid_version(version))
            return fail("AETGlobals::init: version \"%s\" is not one to four numbers\n",
                        version.c_str());
    } else {
        // Elsewhere the version is read out of the name server's own title, so a working handle
        // has to exist before init() is called.
        if (!AET_names_handle)
            return fail("AETGlobals::init: no name-service handle%s\n", "");
        // The last two arcs, 3 and 0, are those that end the name server's title: its id in
        // kRegistered and the instance used in step 8.
        Oid suf(DataUnit::printf("2.40.%d.%d", 3, 0).chp());
        AETNames::NS_Result match = AETNames::NS_SUCCESS;
        OidArray match_list;
        if (!AET_names_handle->list_aetitles(suf, match, match_list, AETNames::final_substring))
            pmi_throw_failed_procfail(
                "AET_names_handle->list_aetitles(suf, match, match_list, "
                "AETNames::final_substring)",
                __FILE__, __LINE__);
        if (match != AETNames::NS_SUCCESS || match_list.size == 0)
            return fail("AETGlobals::init: the name service does not know its own title%s\n", "");
        Oid prefix(instance_str.c_str());
        bool found = false;
        // Servers on several hosts may match, so the first title that begins with the prefix and
        // this host's address decides.
        for (const Oid& t : match_list) {
            if (t.size() && Oid::is_same_prefix(prefix, t)) {
                // Needs vx_min_instance_oid_len from step 2. It asks for no level, so vx_version
                // need not be set yet.
                version = std::string(extract_version_from_aet(t).data());
                found = true;
                break;
            }
        }
        if (!found)
            return fail("AETGlobals::init: no name server on this host%s\n", "");
        // A title without version arcs gives an empty version, which is accepted here but not from
        // the .version file.
        if (!version.empty() && !valid_version(version))
            return fail("AETGlobals::init: version \"%s\" is not one to four numbers\n",
                        version.c_str());
    }
    vx_version = RWCString(version);
    // Has to be set before step 8, as make_up_aetitle() returns false without it.
    vx_version_set = true;

    // 7.
    instance_str += version;
    vx_instance_str = RWCString(instance_str);
    vx_instance_oid = Oid(instance_str.c_str());

    // 8. The name server's title as an address.
    Oid ns_title;
    // Id 3 and instance 0, so with the values above the title ends in .3.0.3.0: the version, then
    // the id and the instance.
    make_up_aetitle(AET_SER_NS, 0, ns_title);
    DataUnit ns_ber = oid_value_ber(ns_title);
    vx_ns_addr_by_aet = Address(0, 4, ns_ber);

    // 9. The name server's presentation address.
    if (mode == INIT_ON_SERVER_HOST) {
        char hostname[2048];
        if (gethostname(hostname, sizeof hostname) != 0) hostname[0] = '\0';
        // gethostname() need not terminate a name that it had to cut, so the last byte is set by
        // hand. If the call fails the name is empty.
        hostname[sizeof hostname - 1] = '\0';
        if (!build_cmot_config_address(nullptr, hostname, DEFAULT_NS_MPA_PORT,
                                       vx_ns_addr_by_psaddr))
            pmi_throw_failed_procfail(
                "build_cmot_config_address(0, hostname, (u_short)DEFAULT_NS_MPA_PORT, "
                "vx_ns_addr_by_psaddr)",
                __FILE__, __LINE__);
    } else {
        Asn1Value ns_asn(ns_ber);
        AETNames::NS_Result match = AETNames::NS_FOUND;
        // A call that fails throws, while one that succeeds without finding the entry makes init()
        // return false.
        if (!AET_names_handle->get_aetitle(ns_asn, match, vx_ns_addr_by_psaddr))
            pmi_throw_failed_procfail(
                "AET_names_handle->get_aetitle(ns_asn, match, vx_ns_addr_by_psaddr)", __FILE__,
                __LINE__);
        if (match != AETNames::NS_FOUND)
            return fail("AETGlobals::init: the name server's own entry is missing%s\n", "");
    }

    // 10. The binary form.
    if (vx_ns_addr_by_psaddr.atag != 2) {
        DataUnit temp_addr;
        // The value carries its own length and need not end in a zero, but create_paddr() is given
        // a C string, so the bytes go through a std::string.
        std::string text(reinterpret_cast<const char*>(
                             static_cast<const unsigned char*>(vx_ns_addr_by_psaddr.aval)),
                         vx_ns_addr_by_psaddr.aval.size());
        if (!create_paddr(text.c_str(), temp_addr))
            pmi_throw_failed_procfail(
                "create_paddr((Octet *)(const Octet*) vx_ns_addr_by_psaddr.aval, temp_addr)",
                __FILE__, __LINE__);
        // An address whose tag was not 2 is replaced by its converted form, so after a successful
        // init() the tag is 2 in either mode.
        vx_ns_addr_by_psaddr = Address(3, 2, temp_addr);
    }
    return true;
}

bool AETGlobals::shutdown() {
    // Only the registry is emptied; the version, the instance prefix and both addresses keep their
    // values.
    AETRegisElem::remove_all();
    return true;
}

// ---------------------------------------------------------------------------
// Titles

AETGlobals::RegisterId AETGlobals::get_register_id(const RWCString& label) {
    // -1 means that init() has not set a version, REG_UNKNOWN that the label is not registered.
    if (!vx_version_set) return -1;
    AETRegisElem* e = AETRegisElem::find_entry(AETRegisElem(label, 0));
    return e ? e->get_reg() : REG_UNKNOWN;
}

bool AETGlobals::make_up_aetitle(const RWCString& label, int instance, Oid& out,
                                 RWCString* version) {
    // This overload works with the installation's own version only, so a version argument that is
    // not null throws.
    if (version != nullptr) pmi_throw_failed_invalid("version==0", __FILE__, __LINE__);
    if (!vx_version_set) return false;
    uint32_t arc = static_cast<uint32_t>(get_register_id(label));
    if (arc == static_cast<uint32_t>(REG_UNKNOWN)) {
        DataUnit du(label.data());
        // The sum is taken modulo 2^32, so a label gives the same arc each time, though two labels
        // with equal hashes share one. An arc of 0 is replaced by REG_UNKNOWN.
        arc = static_cast<uint32_t>(REG_UNKNOWN) + static_cast<uint32_t>(DataUnit::hash(&du));
        if (arc == 0) arc = REG_UNKNOWN;
    }
    // Instance -1 leaves the last arc out: id 16 gives a title ending in .16, and with instance 2
    // one ending in .16.2.
    if (instance == -1)
        out = append_arcs(vx_instance_oid, {arc});
    else
        out = append_arcs(vx_instance_oid, {arc, static_cast<uint32_t>(instance)});
    return true;
}

bool AETGlobals::make_up_aetitle(const RWCString& label, const char* host, Oid& out,
                                 int instance, RWCString* version) {
    if (!vx_version_set) return false;
    std::string ver;
    if (version) {
        std::string copy(version->data());  // the caller's text stays as it was
        size_t p = copy.find('(');
        // Turning the bracket into a blank makes it end the word: " 3.0(12)" gives "3.0". Blank
        // text leaves ver empty, and the title then has no version arcs.
        if (p != std::string::npos) copy[p] = ' ';
        size_t b = copy.find_first_not_of(" \t\r\n");
        if (b != std::string::npos) {
            size_t e = copy.find_first_of(" \t\r\n", b);
            ver = copy.substr(b, e == std::string::npos ? std::string::npos : e - b);
        }
    } else {
        ver = vx_version.data();
    }
    // Only the label with id 1 can be named on another host, which is why the format below ends in
    // a fixed .1.
    if (get_register_id(label) != 1) return false;
    if (!ver.empty() && !valid_version(ver)) return false;
    unsigned char ip[4];
    if (!host || !host_resolver(host, ip)) return false;
    char text[160];
    std::snprintf(text, sizeof text, "%s.%d.%d.%d.%d%s%s.1", AET_PREFIX, ip[0], ip[1], ip[2],
                  ip[3], ver.empty() ? "" : ".", ver.c_str());
    std::string t(text);
    if (instance != -1) t += "." + std::to_string(static_cast<uint32_t>(instance));
    out = Oid(t.c_str());
    return true;
}

bool AETGlobals::make_up_aetitle(const RWCString& label, int instance, Address& out,
                                 RWCString* version) {
    Oid title;
    if (!make_up_aetitle(label, instance, title, version)) return false;
    // The value is the title's full encoding with tag and length, not just its arcs.
    out = Address(3, 4, oid_value_ber(title));
    return true;
}

bool AETGlobals::look_up_registry(const Oid& aet, RegisterId& reg_id) {
    if (!vx_version_set) return false;
    unsigned long n = aet.size() ? aet.num_ids() : 0;
    unsigned long num_vx_ids = vx_instance_oid.size() ? vx_instance_oid.num_ids() : 0;
    // A title no longer than the instance prefix has no arc for an id. That is an answer, not an
    // error, so the result is true.
    if (n <= num_vx_ids) {
        reg_id = REG_UNDEFINED;
        return true;
    }
    uint32_t temp_id = 0;
    unsigned long dum_place = 0;
    // Arcs are counted from 1. With version 3.0 the prefix has 17, so the id is arc 18. Only the
    // number of arcs is used; they are not compared with the prefix.
    if (!aet.get_id(num_vx_ids + 1, temp_id, dum_place))
        pmi_throw_failed_procfail("aet.get_id(num_vx_ids+1, temp_id, dum_place)", __FILE__,
                                  __LINE__);
    reg_id = static_cast<RegisterId>(temp_id);
    return true;
}

bool AETGlobals::look_up_registry(const DataUnit& aet_ber, RegisterId& reg_id) {
    Asn1Value v(aet_ber);
    Oid aet;
    // A value that is no object identifier leaves aet empty, and the lookup then gives
    // REG_UNDEFINED.
    aet2oid(v, aet);
    return look_up_registry(aet, reg_id);
}

bool AETGlobals::look_up_registry(const Oid& aet, RWCString& label) {
    RegisterId reg_id = 0;
    // Unlike the overloads that return an id, this one throws when init() has not run.
    if (!look_up_registry(aet, reg_id))
        pmi_throw_failed_invalid("look_up_registry(aet, reg_id)", __FILE__, __LINE__);
    label = RWCString();
    // The label stays empty for an id that is not registered, such as one made from a hash.
    if (AETRegisElem* e = AETRegisElem::find_reg(reg_id)) label = e->get_label();
    return true;
}

bool AETGlobals::aet2oid(const Asn1Value& aet, Oid& oid) {
    // Any other value leaves oid untouched and still returns true, so callers pass an empty Oid
    // and look at its size.
    if (aet && aet.tag() == TAG_OID && !aet.constructed()) {
        Oid tmp;
        if (!aet.decode_oid(tmp)) pmi_throw_failed_invalid("aet.decode_oid(oid)", __FILE__, __LINE__);
        // Counting the arcs walks the whole encoding, and this comes before the assignment so that
        // a malformed one never reaches the caller.
        if (tmp.size()) tmp.num_ids();  // InvalidX for a malformed encoding
        oid = tmp;
    }
    return true;
}

RWCString AETGlobals::extract_version_from_aet(const Oid& aet, VersionLevel* level,
                                               const RWCString* reference) {
    unsigned long n = aet.size() ? aet.num_ids() : 0;
    if (n < static_cast<unsigned long>(vx_min_instance_oid_len)) return RWCString();
    // A title of 19 arcs has a version of 2. The early returns here give an empty text and do not
    // write *level.
    unsigned long v = n - static_cast<unsigned long>(vx_min_instance_oid_len);
    if (v > static_cast<unsigned long>(vx_max_version_oid_len)) return RWCString();
    std::vector<uint32_t> arcs;
    std::string text;
    unsigned long place = 0;
    // Arc 16 is the first after the 11 of the prefix and the 4 of the host. For
    // ...10.0.0.1.3.0.16.2 the loop reads arcs 16 and 17 and gives "3.0".
    for (unsigned long i = 16; i < 16 + v; ++i) {
        uint32_t id = 0;
        place = 0;
        if (!aet.get_id(i, id, place)) return RWCString();
        arcs.push_back(id);
        if (!text.empty()) text += ".";
        text += std::to_string(id);
    }
    if (level) {
        *level = 0;
        std::string ref = reference ? reference->data() : vx_version.data();
        size_t pos = 0;
        bool more = !ref.empty();
        // The first differing arc decides: 3.1 against 3.0 gives 1, 2.9 against 3.0 gives -1. If
        // either side ends first the level stays 0, so 3.0.2 against 3.0 counts as equal.
        for (size_t i = 0; i < arcs.size() && *level == 0 && more; ++i) {
            size_t dot = ref.find('.', pos);
            std::string part = ref.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
            more = dot != std::string::npos;
            // Without a further dot this wraps to 0, which does no harm as more is then false and
            // the loop ends.
            pos = dot + 1;
            unsigned long r = std::strtoul(part.c_str(), nullptr, 10);
            if (arcs[i] < r) *level = -1;
            else if (arcs[i] > r) *level = 1;
        }
    }
    return RWCString(text);
}

RWCString AETGlobals::extract_version_from_aet(const DataUnit& aet_ber, VersionLevel* level,
                                               const RWCString* reference) {
    Asn1Value v(aet_ber);
    Oid aet;
    aet2oid(v, aet);
    return extract_version_from_aet(aet, level, reference);
}

int AETGlobals::extract_aequalifier_from_aet(const Oid& aet) {
    unsigned long n = aet.size() ? aet.num_ids() : 0;
    if (n < 3) return -1;
    uint32_t id = 0;
    unsigned long place = 0;
    // The id stands before the instance, so it is the last arc but one: a title ending in .16.2
    // gives 16. A title formed without an instance would give the arc before its id.
    if (!aet.get_id(n - 1, id, place)) return -1;
    return static_cast<int>(id);
}

Oid AETGlobals::extract_aptitle_from_aet(const Oid&) {
    return Oid();
}

bool AETGlobals::encode_aet_address(const RWCString& label, int instance, Asn1Value& out,
                                    RWCString* version) {
    Oid title;
    if (!make_up_aetitle(label, instance, title, version)) return false;
    Asn1Value c, t, v;
    DataUnit ber = oid_value_ber(title);
    // The chain runs left to right and so fixes the order of class, tag and value. The 3 and 4 are
    // the same as in the Address overload of make_up_aetitle(). A failure in the chain throws;
    // only a title that cannot be formed returns false.
    if (!out.start_construct(TAG_SEQ, 0) || !c.encode_int(TAG_INT, 3) || !out.add_component(c) ||
        !t.encode_int(TAG_INT, 4) || !out.add_component(t) || ber.size() == 0 ||
        !v.encode_octets(TAG_OCTSTR, ber) || !out.add_component(v))
        throw ResourceLimX().copy();
    return true;
}

// ---------------------------------------------------------------------------
// PMIGlobals

const MessScope PMIGlobals::null_scope;
const Asn1Value PMIGlobals::null_asn1_value;
const Oid PMIGlobals::null_oid;
const OidArray PMIGlobals::null_oids;
const DUArray PMIGlobals::null_dus;
const Asn1ValueArray PMIGlobals::null_asn1s;
const Address PMIGlobals::null_address;
const int32_t PMIGlobals::null_msg_id = -1;

int PMIGlobals::hash_oid(const Oid* oid) {
    int sum = 0;
    if (!oid) return 0;
    const unsigned char* p = *oid;
    // The sum ignores order, so encodings with the same bytes in another order collide and
    // comp_oids() has to tell them apart.
    for (unsigned long i = 0; i < oid->size(); ++i) sum += p[i];
    return sum;
}

int PMIGlobals::comp_oids(const void* a, const void* b) {
    const Oid* x = static_cast<const Oid*>(a);
    const Oid* y = static_cast<const Oid*>(b);
    // Tells equal from unequal only. The 1 gives no order, so this cannot serve as a sort
    // comparison.
    return *x == *y ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Entry values

Address read_entity_address(const Asn1Value& entity, const char* const texts[3]) {
    Asn1Value a_class, a_tag, a_val;
    long cls = 0, tg = 0;
    DataUnit val;
    // A missing or primitive entity is reported with the text for the class, the first component
    // it fails to supply.
    if (!entity || !entity.constructed()) pmi_throw_failed_procfail(texts[0], __FILE__, __LINE__);
    entity.first_component(a_class);
    if (!a_class || !a_class.decode_enum(cls)) pmi_throw_failed_procfail(texts[0], __FILE__, __LINE__);
    // Each component is found from the one before it, so class, tag and value must come in this
    // order.
    entity.next_component(a_class, a_tag);
    if (!a_tag || !a_tag.decode_int(tg)) pmi_throw_failed_procfail(texts[1], __FILE__, __LINE__);
    entity.next_component(a_tag, a_val);
    if (!a_val || !a_val.decode_octets(val)) pmi_throw_failed_procfail(texts[2], __FILE__, __LINE__);
    // The value is copied so that the Address does not depend on the buffer it was decoded from.
    return Address(static_cast<int32_t>(cls), static_cast<int32_t>(tg), val.copy());
}

bool encode_aetcache_data(Asn1Value& out, const Address& addr, const Address& mpa,
                          const DUArray& options) {
    out = Asn1Value();
    out.start_construct(TAG_SEQ, 0);
    Asn1Value ent;
    if (!encode_address(ent, addr)) return false;
    out.add_component(ent);
    // An MPA address with class and tag both 0 counts as absent and is left out. The optional
    // parts are recognised by their tags when read back, so no placeholder is needed.
    if (!(mpa.aclass == 0 && mpa.atag == 0)) {
        Asn1Value m;
        if (!encode_mpa_address(m, mpa)) return false;
        out.add_component(m);
    }
    if (options.size > 0 && options[0].size() > 0) {
        // options[0] must already be a complete encoding, as it is appended unchanged as the
        // agent. Further options are ignored.
        Asn1Value agent(options[0]);
        out.add_component(agent);
    }
    return true;
}

bool decode_aetcache_data(DataUnit data, Asn1Value& agent, Address& addr, Address& mpa) {
    Asn1Value a_data(data);
    if (!(a_data && a_data.tag() == TAG_SEQ && a_data.constructed()))
        pmi_throw_failed_invalid("a_data.tag() == TAG_SEQ", __FILE__, __LINE__);
    Asn1Value entity, second, mpa_val;
    a_data.first_component(entity);
    if (entity) a_data.next_component(entity, second);
    if (second) {
        // The agent is either the component after a [0] or a second component tagged [2]. With
        // neither, agent and mpa keep what the caller passed in, so pass empty ones.
        if (second.tag() == TAG_CONT(0)) {
            mpa_val = second;
            Asn1Value after;
            a_data.next_component(second, after);
            agent = after;
        } else if (second.tag() == TAG_CONT(2)) {
            agent = second;
        }
    }
    static const char* const texts[3] = {"a_class.decode_enum((I32 &)entity.aclass)",
                                         "a_tag.decode_int((I32 &)entity.atag)",
                                         "a_val.decode_octets(entity.aval)"};
    addr = read_entity_address(entity, texts);
    if (mpa_val) {
        Address m;
        if (!decode_mpa_address(mpa_val, m))
            pmi_throw_failed_procfail("decode_mpa_address(mpa, mpaAddr)", __FILE__, __LINE__);
        mpa = m;
    }
    return true;
}

DataUnit fdn2formal_return_tag(const DataUnit& fdn, Asn1Tag* tag) {
    // Without a hook, or when the hook returns nothing, the result is empty and *tag is not
    // written.
    if (!fdn2formal_hook) return DataUnit();
    DataUnit f = fdn2formal_hook(fdn);
    if (f.size() == 0) return f;
    const char* s = f.chp();
    std::string text(s, f.size());
    Asn1Tag t = TAG_CONT(3);
    DataUnit result = f;
    // Skips the 17 letters and the one character after them; text of 18 characters or fewer leaves
    // an empty result. The local form below does the same with 22 and 23. Text with neither word
    // is returned whole with tag [3].
    if (text.compare(0, 17, "distinguishedName") == 0) {
        result = DataUnit(const_cast<char*>(text.size() > 18 ? text.c_str() + 18 : ""));
        t = TAG_CONT(2);
    } else if (text.compare(0, 22, "localDistinguishedName") == 0) {
        result = DataUnit(const_cast<char*>(text.size() > 23 ? text.c_str() + 23 : ""));
        t = TAG_CONT(4);
    }
    if (tag) *tag = t;
    return result;
}

void set_fdn2formal_hook(Fdn2FormalHook h) {
    // Null switches the conversion off.
    fdn2formal_hook = h;
}
