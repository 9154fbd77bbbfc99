// Start-up, objects and the CMIS port of the engine host.
#include "engine_host.h"

#include <chrono>
#include <cstdlib>
#include <map>

#include "Mpa.h"
#include "mis/BlobBackingStore.h"
#include "mis/InitConf.h"
#include "mis/OamAp.h"
#include "mis/PxactDurable.h"
#include "msg_print.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"
#include "util/FileFolder.h"

const HostObject kHostObjects[] = {
    {"a", "", 1},
    {"b", "a", 2},
    {"c", "a", 3},
    {"d", "", 4},
};

void host_populate(HostModel& model, long extra) {
    std::map<std::string, LocalMOI*> made;
    for (const HostObject& o : kHostObjects) {
        LocalMOI* sup = *o.superior ? made[o.superior] : model.tree.system;
        made[o.name] = model.add(sup, o.name, o.count);
    }
    for (long i = 0; i < extra; ++i) model.add(model.tree.system, "n" + std::to_string(i), i);
}

namespace {

struct StartUp {
    bool done = false;
    bool ok = false;
};

void started(void* ctx, void* result) {
    auto* s = static_cast<StartUp*>(ctx);
    s->done = true;
    s->ok = result && static_cast<InitConfResult*>(result)->ok;
}

std::string current_reason(PMIException& frame) {
    const ExceptionType* e = frame.get();
    return e && e->type() != NoException ? e->reason() : "";
}

}  // namespace

bool host_start_up(const char* data_dir, std::string& why) {
    set_sys_dbm_dir(data_dir);
    // The stores named without a folder and the transactions' run identity and decisions
    // go to the data folder too, unless a page-file directory is set: a host run from a
    // test leaves nothing in its working directory.
    const char* pagefiles = std::getenv("VX_PAGEFILE_DIR");
    if (!pagefiles || !*pagefiles) {
        // Only its last level is made, as every server makes its own folders.
        if (!make_file_folder(std::string(data_dir) + "/page", 0777, why)) {
            why = "the data folder " + why;
            return false;
        }
        BlobBackingStore::set_pagefile_dir(data_dir);
    }
    PMIException frame;
    StartUp s;
    bool ok = InitConf::init(Callback(started, &s));
    // Asynchronous steps finish from the scheduler.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ok && !s.done && std::chrono::steady_clock::now() < deadline) dispatch_recursive(0);
    if (!ok || !s.ok) {
        // The failing step and its reason; a step that failed after an asynchronous one
        // left nothing in this frame.
        std::string reason = InitConf::last_failure();
        if (reason.empty()) reason = current_reason(frame);
        while (!reason.empty() && reason.back() == '\n') reason.pop_back();
        why = "start-up failed at " + (reason.empty() ? std::string("a step that gave no reason") : reason);
        return false;
    }
    if (!s.done) {
        why = "start-up did not finish within 60 s";
        return false;
    }
    // The full message prints of the engine are this host's.
    oam_msg_printer = &print_msg_info;
    return true;
}

MessageSAP* host_open_port(uint16_t port, std::string& why) {
    PMIException frame;
    vx_mis_state = 1;
    zuz_port_num = port;
    // From now on the stores' commits hand their syncs to their logs' threads and the
    // replies wait for them: the commits of every association share the syncs.
    pxact_durable::set_deferred(true);
    bool ok = OamAp::initialize(nullptr);
    if (!ok || static_cast<ExceptionValue>(frame) != NoException || !oam_sap ||
        !mpa_listen_port()) {
        std::string reason = current_reason(frame);
        while (!reason.empty() && reason.back() == '\n') reason.pop_back();
        why = "cannot open the CMIS port " + std::to_string(port) + ": " +
              (reason.empty() ? std::string("no reason given") : reason);
        return nullptr;
    }
    return oam_sap;
}
