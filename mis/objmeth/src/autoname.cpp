// Automatic naming: the "autoname" and "autogrname" instance secretaries.
#include "mis/AutoName.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "mis/Counter.h"
#include "mis/InitConf.h"
#include "mis/OmSecty.h"
#include "mis/Pxact.h"
#include "mis/Repository.h"
#include "pmi/PMIException.h"

namespace {

// The platform's own document, under which both secretary definitions are entered.
const char* const DOC_VX = "VX";

struct NameForm {
    const Oid& counter;
    const char* format;
    const Asn1Tag& tag;
    const char* encode_expr;
};

// Hands out the counter's next number as a name. The number is taken and the counter
// advanced in a transaction of their own that commits before the name is used: the
// counter's record is never held by a create still in progress (which would refuse the
// advance of every create that overlaps it), and a number once given is used up even
// when the create that took it fails later, so no name is ever handed out twice. The
// counter is advanced only once the value has been made, so a failed encoding uses up
// no number; a failed advance leaves the record at the number just given, which the next
// call offers again.
bool next_name(const NameForm& f, Asn1Value& av) {
    if (!PlatformCounter) return OM_FAIL_INVALID("PlatformCounter");
    Asn1Value made;
    bool ok = pxact_own_transaction(
        [&] {
            U32 n = PlatformCounter->counter(f.counter);
            // A record that cannot be read is an error of its own; taking it for "no
            // record" would start the sequence again and repeat names.
            if (om_error_current()) return false;
            if (n == U32_NO_COUNTER) {
                if (!PlatformCounter->update(f.counter, 0u))
                    return OM_FAIL_INVALID("PlatformCounter->update(counter_oid, 0)");
                n = 0;
            }
            char buf[32];
            std::snprintf(buf, sizeof buf, f.format, n);
            if (!made.encode_octets(f.tag, reinterpret_cast<const unsigned char*>(buf),
                                    std::strlen(buf)))
                return OM_FAIL_INVALID(f.encode_expr);
            if (!PlatformCounter->increment(f.counter))
                return OM_FAIL_INVALID("PlatformCounter->increment(counter_oid)");
            return true;
        },
        "commit of the automatic name counter");
    if (ok) av = made;
    return ok;
}

bool enter_definition(const char* label, const char* dotted, const char* expr) {
    Oid oid(dotted);
    if (InstanceSectyRepository::insert(DOC_VX, label, oid, 0)) return true;
    return OM_FAIL_INVALID(expr);
}

}  // namespace

// ---- "autoname"

InstanceSectyRegistry AutoNameSecty(Oid(AUTONAME_SECTY_OID), &AutoNameInstanceSecty::new_secty,
                                    nullptr);
const Oid AutoNameInstanceSecty::counter_oid("1.3.6.1.2.1.32473.0.12.1000.1");

AutoNameInstanceSecty::AutoNameInstanceSecty(ObjMethMOC& cls, const Oid& impl,
                                             std::vector<uint32_t>& attrs)
    : InstanceSecty(cls, impl, attrs) {}

InstanceSecty* AutoNameInstanceSecty::new_secty(ObjMethMOC& cls, const Oid& impl,
                                                std::vector<uint32_t>& attrs) {
    return om_build_passing<AutoNameInstanceSecty>(cls, impl, attrs);
}

bool AutoNameInstanceSecty::auto_name(CreateReqXact*, Asn1Value& av) {
    return next_name({counter_oid, "AUTO_%-8.8X", TAG_PRINTSTR,
                      "av.encode_octets(TAG_PRINTSTR, (Octet *)buf, strlen(buf))"},
                     av);
}

namespace {
char autoname_init(void*) {
    return enter_definition("autoname", AUTONAME_SECTY_OID,
                            "InstanceSectyRepository::insert(DOC_VX, \"autoname\", oid, 0)")
               ? 1
               : 0;
}
}  // namespace

InitConf AutonameInit(&autoname_init, nullptr, "Autonaming", 4, INIT_KEY_AUTONAMING);

// ---- "autogrname"

InstanceSectyRegistry AutoGrNameSecty(Oid(AUTOGRNAME_SECTY_OID),
                                      &AutoGrNameInstanceSecty::new_secty, nullptr);
const Oid AutoGrNameInstanceSecty::counter_oid("1.3.6.1.2.1.32473.0.12.1100.1");

AutoGrNameInstanceSecty::AutoGrNameInstanceSecty(ObjMethMOC& cls, const Oid& impl,
                                                 std::vector<uint32_t>& attrs)
    : InstanceSecty(cls, impl, attrs) {}

InstanceSecty* AutoGrNameInstanceSecty::new_secty(ObjMethMOC& cls, const Oid& impl,
                                                  std::vector<uint32_t>& attrs) {
    return om_build_passing<AutoGrNameInstanceSecty>(cls, impl, attrs);
}

bool AutoGrNameInstanceSecty::auto_name(CreateReqXact*, Asn1Value& av) {
    return next_name({counter_oid, "AUTOG_%-8.8X", TAG_GRAPHSTR,
                      "av.encode_octets(TAG_GRAPHSTR, (Octet *)buf, strlen(buf))"},
                     av);
}

namespace {
char autogrname_init(void*) {
    return enter_definition("autogrname", AUTOGRNAME_SECTY_OID,
                            "InstanceSectyRepository::insert(DOC_VX, \"autogrname\", oid, 0)")
               ? 1
               : 0;
}
}  // namespace

InitConf AutoGrnameInit(&autogrname_init, nullptr, "AutoGrnaming", 4, INIT_KEY_AUTOGRNAMING);
