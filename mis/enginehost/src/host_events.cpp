// Event reports of the engine host as lines on its standard output and on its association
// to the management information server.
#include "host_events.h"

#include <cstdio>

#include "mis/OamNotif.h"
#include "mis/ServReq.h"
#include "mis/ZuzVxm.h"

namespace {

bool g_print = false;
bool g_forward = false;
unsigned long g_unsent = 0;

std::string hex(const Asn1Value& v) {
    if (!v) return "-";
    DataUnit d = v;
    const unsigned char* p = d;
    if (!p || d.size() == 0) return "-";
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(2 * d.size());
    for (unsigned long i = 0; i < d.size(); ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 0xF];
    }
    return s;
}

// Sends `copy` (taken over) unconfirmed on the association; false when it did not leave.
bool forward(Message* copy, MessageSAP* sap) {
    if (!copy) return false;
    if (!sap) {
        Message::delete_message(copy);
        return false;
    }
    auto* e = static_cast<EventReq*>(copy);
    e->mode = UNCONFIRMED;
    e->id = static_cast<int32_t>(sap->new_id());
    e->src.aclass = Address::PRIM;
    e->src.atag = 0;
    e->dst.aclass = Address::DEF;
    bool sent = false;
    try {
        sent = sap->send(copy, MessageSAP::NO_BLOCK_LIMIT);
    } catch (ExceptionType* x) {
        delete x;
        sent = false;
    }
    if (!sent) Message::delete_message(copy);
    return sent;
}

bool issue(Message* m) {
    if (!m || m->type() != MessType::EventReq) return issue_evr_record(m);
    // The recorder takes the report over: its line and its copy are made first.
    std::string line = g_print ? host_event_line(m) : "";
    Message* copy = g_forward ? m->dup() : nullptr;
    if (!issue_evr_record(m)) {
        Message::delete_message(copy);
        return false;
    }
    if (g_forward && !forward(copy, raw_sap)) ++g_unsent;
    if (g_print) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    return true;
}

}  // namespace

std::string host_event_line(const Message* m) {
    if (!m || m->type() != MessType::EventReq) return "";
    const auto* e = static_cast<const EventReq*>(m);
    return "EVENT " + hex(e->event_type) + " " + hex(e->oi) + " " + hex(e->event_info);
}

void host_print_events() {
    g_print = true;
    set_issue_evr(issue);
}

void host_forward_events(bool on) {
    g_forward = on;
    set_issue_evr(g_print || g_forward ? issue : issue_evr_record);
}

unsigned long host_events_unsent() {
    return g_unsent;
}
