// Rows of the NM-Forum library module's tables, shared by its boot operations.
#pragma once

#include <cstdint>

#include "mis/ForumBoot.h"

struct ForumAttrRow {
    int syntax;  // index into forum_syntaxes; 24 to 26 are types of "CMIP-1"
    uint32_t match;
};
struct ForumNbRow {
    const char* superior;
    const char* subordinate;
    const char* naming;
    uint32_t flags;
    const char* flags_text;
};
extern const char* const forum_syntaxes[];
extern const ForumAttrRow forum_attr_rows[];
extern const ForumNbRow forum_nb_rows[];
