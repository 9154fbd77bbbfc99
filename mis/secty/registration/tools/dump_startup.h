// The start-up of the dump tools that print what the registrations entered: the steps up
// to level 4 with the ASN.1 modules of a directory. The object stores the start-up opens,
// and the files it leaves in the current folder, go to a temporary folder made from
// `folder_template` (ending in XXXXXX) and removed at the end.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mis/InitConf.h"
#include "mis/OamMoi.h"
#include "pmi/PMIException.h"

// True once the steps have run; else false, with the reason on standard error.
inline bool dump_startup(const char* module_dir, const char* folder_template) {
    setenv("VX_ASN1_MODULE_DIR", std::filesystem::absolute(module_dir).c_str(), 1);
    std::string dir = folder_template;
    if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) return false;
    set_sys_dbm_dir((dir + "/DBM").c_str());
    PMIException frame;
    const char* failed = nullptr;
    bool started = InitConf::run_all(4, &failed);
    if (chdir("/") != 0) started = false;
    std::filesystem::remove_all(dir);
    if (!started)
        std::fprintf(stderr, "start-up failed at %s: %s\n", failed ? failed : "?",
                     frame.get() ? frame.get()->reason() : "");
    return started;
}
