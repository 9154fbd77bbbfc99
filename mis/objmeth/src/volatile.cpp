// The volatile attribute secretary: values kept in memory for the life of the instance
// object, never read from or written to a store.
#include <new>

#include "mis/InitConf.h"
#include "mis/Persist.h"
#include "mis/Volatile.h"
#include "pmi/PMIException.h"

namespace {
// Registers an attribute secretary whose values sit in an array with one slot for each attribute
// of its template. The constructor registry and the repository entry are both keyed by this
// identifier, so the two must agree. Read and write turn an attribute into its slot through the
// same dictionary whose element count sized the array.
const char* const kVolatileImpl = "1.3.6.1.2.1.32473.0.10.1100";
AttrSectyRegistry volatile_registry(Oid(kVolatileImpl), &VolatileAttrSecty::new_secty, nullptr,
                                    nullptr);
}  // namespace

VolatileAttrSecty::VolatileAttrSecty(ObjMethMOI& m, const AttrSecty* parent,
                                     const AttrSectyTmpl& t)
    : AttrSecty(m, parent, t) {
    // The base constructor may already have raised an error; stop before the array is allocated.
    if (om_error_current()) return;
    if (!values.alloc(t.super_dict.num_elems())) OM_FAIL_PROCESS("values.alloc(n)");
}

AttrSecty* VolatileAttrSecty::new_secty(ObjMethMOI& moi, const AttrSecty* parent,
                                        const AttrSectyTmpl& tmpl) {
    return om_build<VolatileAttrSecty>(moi, parent, tmpl);
}

bool VolatileAttrSecty::read(const AttrSectyInfo& e, Asn1Value& value) {
    uint32_t p = tmpl.super_dict.position(&e);
    if (p == kNoIndex || p >= values.size) return OM_FAIL_INVALID("position(info) < size");
    value = values[p];
    return true;
}

bool VolatileAttrSecty::write(const AttrSectyInfo& e, const Asn1Value& value) {
    uint32_t p = tmpl.super_dict.position(&e);
    // An attribute outside the dictionary has no slot, so it is refused before the array is
    // indexed.
    if (p == kNoIndex || p >= values.size) return OM_FAIL_INVALID("position(info) < size");
    values[p] = value.copy();
    return true;
}

char volatile_init(void*) {
    // An entry that is already present counts as success, so a repeated call inserts nothing.
    if (AttrSectyRepository::retrieve("VX", "volatile-attr")) return 1;
    PMIException frame;
    AttrSectyInfoRepositoryArray in;
    OCImplElementArray out;
    AttrSectyRepository* r =
        AttrSectyRepository::insert("VX", "volatile-attr", Oid(kVolatileImpl), in, out, 0);
    // The general error is raised only when the insert left none of its own in the frame, which
    // keeps a more exact one from being replaced.
    if (!r && !frame.get())
        om_fail(new InvalidX("Failed \"%s\" in %s line %d",
                             "AttrSectyRepository::insert(DOC_VX, \"volatile-attr\", "
                             "Oid(OID_MGMT_ENTERPRISE \".0.10.1100\"), input_list, output_list, "
                             "FALSE)",
                             "oamsvc/volatile", __LINE__));
    // An error in the frame fails the step even if r is set.
    if (frame.get()) {
        om_pass_on(frame);
        return 0;
    }
    return 1;
}

namespace {
InitConf volatile_step(volatile_init, nullptr, "Volatile", 4, INIT_KEY_VOLATILE);
}  // namespace
