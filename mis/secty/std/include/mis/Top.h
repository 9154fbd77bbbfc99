// The attribute secretary of the four X.721 top attributes (objectClass, nameBinding,
// packages, allomorphs), which every class of the server routes those attributes to, and
// the names of the documents the standard classes come from.
//
// Start-up step (InitConf, mis/InitConf.h):
//   level 4  "Top Attribute Secty"   Top_init
//
// Single-threaded.
#pragma once

inline constexpr const char* DMI_DOC = "Rec. X.721 | ISO/IEC 10165-2 : 1992";
inline constexpr const char* TOP_DOCUMENT = DMI_DOC;
inline constexpr const char* DOC_VX = "VX";

// The step (one untyped argument, not read; 1 on success, 0 with the reason as the
// current error).
char Top_init(void*);
