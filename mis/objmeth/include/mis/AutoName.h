// Automatic naming: two instance secretaries that give an object created without a
// value of its naming attribute the next name of a sequence kept in the platform's
// counter store, so naming goes on where it stopped after a restart.
//
//   "autoname"   -> "AUTO_" + 8 upper-case hex digits, tag [UNIVERSAL 19]
//   "autogrname" -> "AUTOG_" + 8 upper-case hex digits, GraphicString
//
// The counter record always holds the next number to hand out; a record holding
// 0xFFFFFFFF (or none) starts the sequence again at 0, so the last number given before
// a wrap is 0xFFFFFFFE. "_" is no PrintableString character: the naming attribute of a
// class that uses "autoname" needs a syntax that accepts the value as it stands (an
// OCTET STRING under tag 19, for instance).
//
// A class implementation names either secretary (document "VX") among its instance
// secretaries; its start-up steps "Autonaming" and "AutoGrnaming" (level 4) enter the
// definitions. Single-threaded.
#pragma once

#include <vector>

#include "mis/ContainSecty.h"

class AutoNameInstanceSecty : public InstanceSecty {
  public:
    AutoNameInstanceSecty(ObjMethMOC& cls, const Oid& impl, std::vector<uint32_t>& attrs);
    static InstanceSecty* new_secty(ObjMethMOC& cls, const Oid& impl,
                                    std::vector<uint32_t>& attrs);
    bool auto_name(CreateReqXact* xact, Asn1Value& av) override;
    static const Oid counter_oid;  // 1.3.6.1.2.1.32473.0.12.1000.1
};

class AutoGrNameInstanceSecty : public InstanceSecty {
  public:
    AutoGrNameInstanceSecty(ObjMethMOC& cls, const Oid& impl, std::vector<uint32_t>& attrs);
    static InstanceSecty* new_secty(ObjMethMOC& cls, const Oid& impl,
                                    std::vector<uint32_t>& attrs);
    bool auto_name(CreateReqXact* xact, Asn1Value& av) override;
    static const Oid counter_oid;  // 1.3.6.1.2.1.32473.0.12.1100.1
};

// The secretary implementation identifiers.
inline constexpr const char* AUTONAME_SECTY_OID = "1.3.6.1.2.1.32473.0.12.1000";
inline constexpr const char* AUTOGRNAME_SECTY_OID = "1.3.6.1.2.1.32473.0.12.1100";
