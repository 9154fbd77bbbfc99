// The common frame of the nerve-center classes (nc_frame.h): their instances, which pass
// the nerve-center commands between themselves and their secretaries.
#include "nc_frame.h"

#include <new>

#include "mis/InitConf.h"
#include "mis/Repository.h"
#include "pmi/PMIException.h"

// Commands are told apart by address: invoke_moi compares &cmd with the address of each object.
// Callers must pass these very objects by reference; a copy would match nothing.
const Command ncmoi_is_finished;
const Command ncmoi_register_child;
const Command ncmoi_register_parent;
const Command ncmoi_find_secty;
const Command ncparentmoi_find_secty;
const Command ncmoi_attach;

namespace {

// This registry object and the next tie an Oid to the function that makes the secretary.
// nc_done_conf enters the same Oids in the repositories, so the two places must agree.
InstanceSectyRegistry done_instance_registry(Oid(kDoneInstanceSectyOid),
                                             &DoneInstanceSecty::new_secty, nullptr);
ContainSectyRegistry nc_parent_contain_registry(Oid(kNcParentContainSectyOid),
                                                &NcParentContainSecty::new_secty);

}  // namespace

// ---- DoneMOI

bool DoneMOI::call_sectys(const Command& cmd, void* data) {
    // A refusal does not end the loop: the remaining secretaries are still called, and the answer
    // is false if at least one left an error. Each call has its own frame, so an error is seen for
    // the secretary that raised it and then passed on to the caller's frame.
    bool refused = false;
    for (OmSectyRef* r = _secty_q.fiq(); r; r = _secty_q.niq(r)) {
        PMIException frame;
        r->secty.invoke_secty(this, cmd, data);
        if (frame.get()) {
            refused = true;
            om_pass_on(frame);
        }
    }
    return !refused;
}

// `result` must point to an OmSecty pointer and `name` to a DataUnit. The pointer is null when no
// name matches, and the first match in the queue wins.
void DoneMOI::find_secty(void* result, void* name) {
    auto** out = static_cast<OmSecty**>(result);
    const DataUnit& want = *static_cast<const DataUnit*>(name);
    *out = nullptr;
    for (OmSectyRef* r = _secty_q.fiq(); r; r = _secty_q.niq(r)) {
        // Sizes are compared first, and two empty names match without comparing contents.
        if (r->name.size() == want.size() && (want.size() == 0 || r->name == want)) {
            *out = &r->secty;
            return;
        }
    }
}

// The meaning of `result` depends on the command: a place for the answer when finding, the other
// instance when registering. For ncmoi_find_secty true only says that the search ran; the caller
// must still test the pointer.
bool DoneMOI::invoke_moi(void* result, const Command& cmd, void* data) {
    if (&cmd == &register_attribute_secretary) return false;
    if (&cmd == &ncmoi_find_secty) {
        find_secty(result, data);
        return true;
    }
    if (&cmd == &ncparentmoi_find_secty) {
        // The search is handed to the superior's own invoke_moi. If the superior is no ObjMethMOI
        // the answer is false and nothing is written to `result`.
        MOIHandle h(parent());
        auto* up = dynamic_cast<ObjMethMOI*>(h.oi());
        return up ? up->invoke_moi(result, ncmoi_find_secty, data) : false;
    }
    if (&cmd == &ncmoi_register_child || &cmd == &ncmoi_register_parent)
        return call_sectys(cmd, result);
    return false;
}

AttrSecty* DoneMOI::get_attr_secty() {
    // Asks the secretaries to attach only while none is set. The result can still be null if none
    // of them did.
    if (!attr_) call_sectys(ncmoi_attach, this);
    return attr_;
}

ActionSecty* DoneMOI::get_action_secty() {
    if (!action_) call_sectys(ncmoi_attach, this);
    return action_;
}

bool DoneMOI::init_instance(const CreateReqParams& params) {
    // The base class must finish first; the secretaries are told of the end of initialisation only
    // when it succeeded.
    if (!ObjMethMOI::init_instance(params)) return false;
    call_sectys(ncmoi_is_finished, nullptr);
    return true;
}

// ---- DoneInstanceSecty

InstanceSecty* DoneInstanceSecty::new_secty(ObjMethMOC& cls, const Oid& impl,
                                            std::vector<uint32_t>& indices) {
    auto* s = om_build<DoneInstanceSecty>(cls, impl, indices);
    // Set on the class, and only once the secretary has been built.
    if (s) cls.persistent_containment = 1;
    return s;
}

ObjMethMOI* DoneInstanceSecty::new_moi(const ObjMethMOC& k, const Asn1Value& fdn,
                                       const Asn1Value& ava, const Puid& parent, const Oid& nb,
                                       const DataUnit& packages, const Puid& identity,
                                       LookupData& ld) {
    DoneMOI* m = nullptr;
    {
        PMIException frame;
        m = new (std::nothrow) DoneMOI(k, fdn, ava, parent, nb, k, packages, identity);
        // Allocation gives null instead of throwing. An error is then raised by hand, so the one
        // test below covers both a missing object and a constructor that failed.
        if (!m && !frame.get()) OM_FAIL_INVALID("moi");
        if (frame.get()) {
            delete m;
            om_pass_on(frame);
            return nullptr;
        }
    }
    ld.type = LOOKUP_LOCAL;
    ld.ava = m->ava();
    m->init_moh(ld.local);
    Asn1Value key;
    key.encode_octets(TAG_OCTSTR, bskey(m));
    // The key is set before the secretaries attach and before registration, so both find the
    // instance complete with its key.
    m->set_key(key);
    m->call_sectys(ncmoi_attach, m);
    m->do_registration();
    return m;
}

// ---- NcParentContainSecty

ContainSecty* NcParentContainSecty::new_secty(ObjMethMOI& moi, const Oid& impl) {
    return om_build<NcParentContainSecty>(moi, impl);
}

// Adds the child through the base class, then introduces the two instances: first the superior's
// secretaries hear of the child, then the child's hear of the superior. Only an error from the
// child's side takes the addition back.
bool NcParentContainSecty::add_child(const Asn1Value& ava, const Oid& nb, LocalMOI* child,
                                     const Asn1Value& key, char persistent, LookupData& ld) {
    if (PersistContainSecty::add_child(ava, nb, child, key, persistent, ld) != true) return false;
    ObjMethMOI& p = moi();
    p.invoke_moi(child, ncmoi_register_child, nullptr);
    auto* kid = dynamic_cast<ObjMethMOI*>(child);
    // A child that is no ObjMethMOI cannot be sent the command and counts as accepted.
    if (!kid) return true;
    bool accepted;
    {
        PMIException frame;
        // A plain false without an error is no refusal, since an instance may simply not handle
        // the command. Only an error in the frame refuses the child.
        accepted = kid->invoke_moi(&p, ncmoi_register_parent, nullptr) || !frame.get();
        if (frame.get()) {
            accepted = false;
            om_pass_on(frame);
        }
    }
    if (accepted) return true;
    // The child's secretaries could not take it (a definition that does not build):
    // its row goes, the superior's other secretaries are rolled back by the caller.
    if (persistent) {
        DataUnit key1;
        // Errors of the clean-up stay in this frame and are cleared, so the caller sees why the
        // child was refused.
        PMIException frame;
        if (persist_child_key(parent_number(), ava, key1) && child_bs()) child_bs()->destroy(key1);
        frame.set(nullptr);
    }
    return false;
}

// ---- start-up

bool nc_done_conf() {
    // Stops at the first entry that cannot be made, so the second insert runs only after the first
    // succeeded.
    if (!InstanceSectyRepository::insert(NERVE_CENTER_MIB, "nc-done-instance",
                                         Oid(kDoneInstanceSectyOid), 0))
        return OM_FAIL_INVALID("InstanceSectyRepository::insert(NERVE_CENTER_MIB, \"nc-done-instance\")");
    if (!ContainSectyRepository::insert(NERVE_CENTER_MIB, "nc-parent-contain",
                                        Oid(kNcParentContainSectyOid), 0))
        return OM_FAIL_INVALID("ContainSectyRepository::insert(NERVE_CENTER_MIB, \"nc-parent-contain\")");
    return true;
}

namespace {
char nc_done_step(void*) {
    // Turns the bool into the char result that a start-up step returns: 1 for success, 0 for
    // failure.
    return nc_done_conf() ? 1 : 0;
}
}  // namespace

InitConf NcDoneConf("ZevodOdediv Done Inst", 6, &nc_done_step, INIT_KEY_NCE_DONE_INST);
