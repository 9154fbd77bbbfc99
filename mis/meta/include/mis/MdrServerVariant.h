// The metadata repository server's variant of the repository.
//
// The server (vx_mdr) keeps its definitions in the same repository as the object server,
// with a few differences that it selects once at start-up, before any entry is made:
//   - every new entry and every new OID name offers its label and OID to a new-name hook
//     (the server's short-name cache);
//   - a behaviour may have an empty definition text;
//   - Repository::printall prints the ten definition kinds only.
// Without the selection the repository behaves as the object server expects. The two
// server-only queries (OIDRepository::get_oid_name_list_str and
// MdrSubr::get_derived_sup_nb_detail) are declared with their classes.
#pragma once

#include <string>

#include "pmi/Oid.h"

typedef void (*MdrNewNameHook)(const char* label, const Oid& oid);

// Selects the server variant with the hook (null: no hook, the other differences still
// apply).
void mdr_server_variant_select(MdrNewNameHook hook);
// Back to the object server's behaviour (for tests).
void mdr_server_variant_clear();
bool mdr_server_variant_selected();
// The hook of the selected variant, null when none.
MdrNewNameHook mdr_new_name_hook();

// The dotted text of an OID, however long; the empty text for an empty or malformed one.
std::string mdr_dotted_oid(const Oid& oid);
