// Loading ASN.1 module texts into the module store at start-up, until the repository
// client fetches modules on demand.
#pragma once

// The module files read from the directory, in this order.
extern const char* const kAsn1ModuleFiles[];

// Loads the module files of `dir` into the module store. The first module of a name is
// kept: a later module of a name already held (from these files or from before) is
// reported on oam_debug and left out. InformationFramework is held under the name
// "Information-Framework" as well. False, with InvalidX naming the file, when a file
// cannot be read or yields no module.
bool asn1_load_module_dir(const char* dir);

// The module the registrations after the loading step need first (X.721's attribute
// types).
extern const char* const kAsn1ModuleNeeded;

// The start-up step: loads from the directory named by the setting VX_ASN1_MODULE_DIR.
// Without that setting nothing is loaded, and the step fails with InvalidX naming the
// setting and the files it stands for unless kAsn1ModuleNeeded is held already or comes
// from the module look-up registered (the repository server's, in a server linked to it).
char asn1_module_load_step(void* arg);
