// The start-up steps of the nerve-center classes (all level 9, in this order after the
// level-9 steps of other modules):
//
//   "varaz"              varaz_conf      the container class (document "VARAZ") with its
//                                        two bindings, then the summary and severity
//                                        classes composed from the repository
//   "pollRatereg"        nc_poll_conf    the poll-rate class ("POLLRATEREG")
//   "nc_mdef"            nc_mdef_conf    the miniger-definition class, from the repository
//   "nc_cond"            nc_cond_conf    the condition class, from the repository
//   "minigreg"           minigreg_conf   the miniger-implementation class ("MINIGREG")
//   "actionTemplatereg"  nc_at_conf      the action-template class ("ACTTMPLREG")
//
// Entering the implementation descriptions and the secretary registries is required: a
// failure there stops start-up with "Failed \"<call>\" ...". A class or name binding that
// cannot be composed or installed (a repository without it) is reported with its
// catalogue message on the step's error category and start-up goes on without it.
#pragma once

#include "mis/AttrSecty.h"

// The container's naming attribute: stored through "persist-attr", nothing kept here.
class PrintString_CGRS_Secty : public AttrSecty {
  public:
    using AttrSecty::AttrSecty;
    static AttrSecty* new_secty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl);
    bool fetch(const AttrSectyInfo& e, const Callback& done) override;
    bool read(const AttrSectyInfo& e, Asn1Value& value) override;
    bool write(const AttrSectyInfo& e, const Asn1Value& value) override;
    bool store(const AttrSectyInfo& e, const Callback& done) override;
};

inline constexpr const char* NC_GDMO = "VX Nerve Center";
inline constexpr const char* NCOL_GDMO = "VX ZUVE";
inline constexpr const char* NC_REG = "VARAZ";

inline constexpr const char* containerObjectOCOid = "1.3.6.1.4.1.32473.2.2.2.8.3.1";
inline constexpr const char* containerObjectNb1Oid = "1.3.6.1.4.1.32473.2.2.2.8.6.1";
inline constexpr const char* containerObjectNb2Oid = "1.3.6.1.4.1.32473.2.2.2.8.6.2";
inline constexpr const char* summaryOCOid = "1.3.6.1.4.1.32473.2.2.2.8.3.14";
inline constexpr const char* summaryNbOid = "1.3.6.1.4.1.32473.2.2.2.8.6.14";
inline constexpr const char* severityOCOid = "1.3.6.1.4.1.32473.2.2.2.8.3.15";
inline constexpr const char* severityNbOid = "1.3.6.1.4.1.32473.2.2.2.8.6.13";
inline constexpr const char* conditionOCOid = "1.3.6.1.4.1.32473.2.2.2.8.3.10";
inline constexpr const char* conditionNbOid = "1.3.6.1.4.1.32473.2.2.2.8.6.9";
inline constexpr const char* minigerDefOCOid = "1.3.6.1.4.1.32473.2.2.2.8.3.3";
inline constexpr const char* minigerDefNbOid = "1.3.6.1.4.1.32473.2.2.2.8.6.4";
inline constexpr const char* minigerImplementationOCOid = "1.3.6.1.4.1.32473.2.2.2.8.3.11";
inline constexpr const char* minigerImplementationNbOid = "1.3.6.1.4.1.32473.2.2.2.8.6.8";
inline constexpr const char* pollRateOCOid = "1.3.6.1.4.1.32473.2.2.2.8.3.13";
inline constexpr const char* pollRateNbOid = "1.3.6.1.4.1.32473.2.2.2.8.6.12";
inline constexpr const char* actionTemplateOCOid = "1.3.6.1.4.1.32473.2.2.2.8.3.17";
inline constexpr const char* actionTemplateNbOid = "1.3.6.1.4.1.32473.2.2.2.8.6.15";

char varaz_conf(void*);
char nc_poll_conf(void*);
char nc_mdef_conf(void*);
char nc_cond_conf(void*);
char minigreg_conf(void*);
char nc_at_conf(void*);

// Renews every stored miniger implementation (with the containers above it) and builds
// its miniger, so that its stored requests run again without waiting for a request that
// names it; an implementation built already is left as it is, so the requests start once.
// Posted by minigreg_conf to run from the dispatch loop; answers how many were renewed.
long nc_renew_implementations();
