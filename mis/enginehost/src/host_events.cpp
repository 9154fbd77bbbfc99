// Event reports of the engine host as lines on its standard output.
#include "host_events.h"

#include <cstdio>

#include "mis/IssueEvr.h"

namespace {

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

bool print_and_record(Message* m) {
    // The recorder takes the report over: its line is made first.
    std::string line = host_event_line(m);
    if (!issue_evr_default(m)) return false;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace

std::string host_event_line(const Message* m) {
    if (!m || m->type() != MessType::EventReq) return "";
    const auto* e = static_cast<const EventReq*>(m);
    return "EVENT " + hex(e->event_type) + " " + hex(e->oi) + " " + hex(e->event_info);
}

void host_print_events() {
    set_issue_evr(print_and_record);
}
