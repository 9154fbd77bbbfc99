// Start-up, objects and the CMIS port of the engine host.
#include "engine_host.h"

#include <chrono>
#include <map>

#include "Mpa.h"
#include "mis/GetReqXact.h"
#include "mis/InitConf.h"
#include "mis/OamMgmntActivity.h"
#include "mis/ObjReqXact.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"

const HostObject kHostObjects[] = {
    {"a", "", 1},
    {"b", "a", 2},
    {"c", "a", 3},
    {"d", "", 4},
};
const size_t kHostObjectCount = sizeof kHostObjects / sizeof kHostObjects[0];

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
    PMIException frame;
    StartUp s;
    bool ok = InitConf::init(Callback(started, &s));
    // Asynchronous steps finish from the scheduler.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ok && !s.done && std::chrono::steady_clock::now() < deadline) dispatch_recursive(0);
    if (!ok || !s.ok) {
        why = "start-up failed: " + current_reason(frame);
        return false;
    }
    if (!s.done) {
        why = "start-up did not finish within 60 s";
        return false;
    }
    ObjReqXact::set_factory(MessType::GetReq, &GetReqXact::new_xact);
    return true;
}

namespace {

MessageSAP* host_sap = nullptr;

}  // namespace

void host_receive_req(Message* m, MessageSAP& sap) {
    PMIException frame;
    auto* act = new OamMgmntActivity(m, sap);
    OamActXactDesc* d = nullptr;
    if (static_cast<ExceptionValue>(frame) == NoException) {
        d = new OamActXactDesc(*act, &act->desc, BOND_COMMIT, nullptr);
        if (m->type() != MessType::EventReq && m->type() != MessType::CancelGetReq)
            d->xact = ObjReqXact::new_xact(*d);
    }
    if (d && d->xact) {
        // From here the activity answers for itself, failures included.
        if (!act->perform(nullptr)) frame.set(nullptr);
        return;
    }
    frame.set(nullptr);
    Message* r = Message::new_message(MessType::ResourceLimit);
    if (r) {
        oam_reply_header(r, m);
        if (static_cast<ReqMess*>(m)->mode != CONFIRMED || !sap.send(r)) Message::delete_message(r);
    }
    delete act;
}

namespace {

void on_request(void*, void*) {
    Message* m = nullptr;
    while (host_sap && host_sap->receive_request(m) && m) {
        Message* taken = m;
        m = nullptr;
        if (!taken->is_request()) {
            Message::delete_message(taken);
            continue;
        }
        host_receive_req(taken, *host_sap);
    }
}

void on_detach(void*, void*) {
    std::fprintf(stderr, "vx_engine_host: the CMIS port went away\n");
    std::exit(1);
}

}  // namespace

MessageSAP* host_open_port(uint16_t port, std::string& why) {
    PMIException frame;
    vx_mis_state = 1;
    MessageSAP* sap = nullptr;
    init_mpa(port, &sap);
    if (static_cast<ExceptionValue>(frame) != NoException || !sap || !mpa_listen_port()) {
        why = "cannot open the CMIS port: " + current_reason(frame);
        return nullptr;
    }
    host_sap = sap;
    sap->request_cb = Callback(on_request, sap);
    sap->detach_cb = Callback(on_detach, sap);
    return sap;
}
