// A server in the test process itself: the start-up levels run here over a temporary
// folder, with an OamTree standing in for the root and the system that the object-class
// modules make in a real server.
//
//   xact_testing::TempDir g_dir("vx_mine");        // namespace scope: removed at exit
//   ...
//   if (g_dir.path.empty()) ...
//   enter_server_folder(g_dir.path);               // VX_RUNTIME, database, page files
//   g_tree = new OamTree();
//   if (!run_start_up(std::chrono::seconds(30), &g_failure)) ...
#pragma once

#include <stdlib.h>

#include <chrono>
#include <string>

#include "mis/BlobBackingStore.h"
#include "mis/InitConf.h"
#include "mis/OamMoi.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"
#include "xact_test_support.h"

// Points the server at `folder`: VX_RUNTIME, the system database and the page files
// (with the transactions' log). VX_DB_SERVER_TYPE is unset, so that the stores take
// their default type.
inline void enter_server_folder(const std::string& folder) {
    setenv("VX_RUNTIME", folder.c_str(), 1);
    unsetenv("VX_DB_SERVER_TYPE");
    set_sys_dbm_dir(folder.c_str());
    BlobBackingStore::set_pagefile_dir(folder.c_str());
}

// Runs the start-up levels, and the scheduler until every step has run or `limit` has
// passed. False when a step failed or time ran out, with "start-up: " and the failure's
// reason in *why.
inline bool run_start_up(std::chrono::seconds limit, std::string* why = nullptr) {
    struct Done {
        static void cb(void* ctx, void* result) {
            *static_cast<int*>(ctx) = result && static_cast<InitConfResult*>(result)->ok ? 1 : 2;
        }
    };
    PMIException frame;
    int state = 0;
    const bool ok = InitConf::init(Callback(&Done::cb, &state));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (ok && state == 0 && std::chrono::steady_clock::now() < deadline) dispatch_recursive(0);
    if (ok && state == 1) return true;
    if (why) {
        // A step that failed after an asynchronous one left nothing in this frame.
        const char* reason = frame.get() ? frame.get()->reason() : nullptr;
        *why = std::string("start-up: ") + (reason && *reason ? reason : InitConf::last_failure().c_str());
    }
    return false;
}
