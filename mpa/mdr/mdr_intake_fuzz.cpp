// Fuzz target: CMIP octets through the landed decoder into the metadata repository
// server's intake. Every request the decoder makes is handed to the front end over an
// in-process SAP pair; each confirmed one must be answered exactly once and nothing may
// stay queued.
//
// Input: BER-framed ROSE APDUs, one after the other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "MdrMpa.h"
#include "PendingRequest.h"
#include "pmi/Cmip.h"
#include "pmi/Scheduler.h"
#include "stack_private.h"

namespace {

MessageSAP* client = nullptr;
std::map<int32_t, int> finals;  // id -> final replies seen

void on_reply(void*, void* handle) {
    Message* m = nullptr;
    while (client->receive_response(ResponseHandle(handle), m) && m) {
        if (!static_cast<ResMess*>(m)->linked) ++finals[m->id];
        Message::delete_message(m);
        m = nullptr;
    }
}

void setup() {
    static bool done = false;
    if (done) return;
    done = true;
    MessageSAP* server = nullptr;
    if (!create_kern_sap_pair(&client, &server)) std::abort();
    MDRmpa::attach(server);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup();
    finals.clear();
    std::map<int32_t, bool> confirmed;
    size_t off = 0;
    while (off < size) {
        size_t len = 0;
        if (ber_frame(data + off, size - off, 1 << 20, len) != 1 || len == 0) break;
        DataUnit du(static_cast<unsigned long>(len), data + off);
        off += len;
        Asn1Value pdu;
        try {
            pdu = Asn1Value(du.copy());
        } catch (ExceptionType* e) {
            delete e;
            continue;
        }
        Message* m = nullptr;
        Asn1Value reject;
        Lookup lk;
        if (!CmipDecode(pdu, m, reject, lk, false) || !m) continue;
        MessagePtr msg(m);
        if (!msg->is_request()) continue;
        auto* r = static_cast<ReqMess*>(msg.get());
        msg->id = static_cast<int32_t>(client->new_id());
        bool conf = msg->type() == MessType::CancelGetReq || r->mode == CONFIRMED;
        int32_t id = msg->id;
        bool sent = false;
        try {
            sent = conf ? client->send(msg.get(), Callback(on_reply, nullptr)) : client->send(msg.get());
        } catch (ExceptionType* e) {
            delete e;
        }
        if (!sent) continue;
        msg.release();
        if (conf) confirmed[id] = true;
        for (int i = 0; i < 4; ++i) dispatch_recursive(0);
    }
    for (int i = 0; i < 8; ++i) dispatch_recursive(0);
    if (PendingRequest::queued() != 0) std::abort();
    for (auto& c : confirmed)
        if (finals[c.first] != 1) std::abort();
    for (auto& f : finals)
        if (f.second != 1) std::abort();
    return 0;
}
