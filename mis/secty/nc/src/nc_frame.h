// The common frame of the nerve-center classes: their instances (DoneMOI) pass the
// nerve-center commands between themselves and their secretaries; the instance
// secretary "nc-done-instance" makes them, and the containment secretary
// "nc-parent-contain" tells a container about each new child and the child about its
// container (document "nerve_center_mib").
//
//   ncmoi_is_finished        to every secretary of a new instance, once its initial
//                            values are in place
//   ncmoi_register_child     to the container's secretaries (data: the child)
//   ncmoi_register_parent    to the child's secretaries (data: the container); a
//                            secretary that leaves an error refuses the child, which is
//                            then not kept
//   ncmoi_find_secty         the instance's secretary of a name (result: OmSecty*)
//   ncparentmoi_find_secty   the same asked of the superior
#pragma once

#include "mis/ActionSecty.h"
#include "mis/AttrSecty.h"
#include "mis/ObjMethMOI.h"
#include "mis/Persist.h"

extern const Command ncmoi_is_finished;
extern const Command ncmoi_register_child;
extern const Command ncmoi_register_parent;
extern const Command ncmoi_find_secty;
extern const Command ncparentmoi_find_secty;
// To every secretary of a DoneMOI once the instance is whole (data: the DoneMOI): a
// secretary that the instance's actions need registers itself (set_attr_secty,
// set_action_secty). Secretaries are built while the instance is still being
// constructed, so they cannot register from their own constructors.
extern const Command ncmoi_attach;

inline constexpr const char* NERVE_CENTER_MIB = "nerve_center_mib";
inline constexpr const char* kDoneInstanceSectyOid = "1.3.6.1.4.1.32473.2.2.2.8.12.1";
inline constexpr const char* kNcParentContainSectyOid = "1.3.6.1.4.1.32473.2.2.2.8.11.1";

class DoneMOI : public ObjMethMOI {
  public:
    using ObjMethMOI::ObjMethMOI;

    bool invoke_moi(void* result, const Command& cmd, void* data) override;
    // The base's, then ncmoi_is_finished to every secretary; a failure sends nothing.
    bool init_instance(const CreateReqParams& params) override;

    // Hands the command to every secretary; false when one of them left an error.
    bool call_sectys(const Command& cmd, void* data);
    // The first queued secretary whose name equals *(DataUnit*)name, or null.
    void find_secty(void* result, void* name);

    void set_attr_secty(AttrSecty* s) { attr_ = s; }
    AttrSecty* get_attr_secty();
    void set_action_secty(ActionSecty* s) { action_ = s; }
    ActionSecty* get_action_secty();

  private:
    AttrSecty* attr_ = nullptr;
    ActionSecty* action_ = nullptr;
};

class DoneInstanceSecty : public PersistInstanceSecty {
  public:
    using PersistInstanceSecty::PersistInstanceSecty;
    static InstanceSecty* new_secty(ObjMethMOC& cls, const Oid& impl,
                                    std::vector<uint32_t>& indices);
    ObjMethMOI* new_moi(const ObjMethMOC& cls, const Asn1Value& fdn, const Asn1Value& ava,
                        const Puid& parent, const Oid& nb, const DataUnit& packages,
                        const Puid& identity, LookupData& ld) override;
};

class NcParentContainSecty : public PersistContainSecty {
  public:
    using PersistContainSecty::PersistContainSecty;
    static ContainSecty* new_secty(ObjMethMOI& moi, const Oid& impl);
    bool add_child(const Asn1Value& ava, const Oid& nb, LocalMOI* child, const Asn1Value& key,
                   char persistent, LookupData& ld) override;
};

// Enters "nc-done-instance" and "nc-parent-contain" of "nerve_center_mib" (the start-up
// step "ZevodOdediv Done Inst"); true when done or already done.
bool nc_done_conf();
