// A byte script drives asynchronous starts on the in-process double of the MIS: the
// order, loss and duplication of look-up replies and creation reports, failures, reports
// of foreign and malformed handles, ticks and time-outs. Whatever the script, nothing
// crashes or leaks, every start's callback runs exactly once, and no start is left in
// the monitor's table.
//
// Input: [1 byte: places, bits 0-3 count, bit 4-5 MISes][1 byte: which MISes lack the
//         template / manager / node sets][1 byte: time-out seconds (0: none)]
//        then one operation per byte (low 3 bits: kind, the rest: its argument)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hi_manual_clock.h"
#include "nci_async_double.h"
#include "pmi/Scheduler.h"

namespace {

using namespace ncitest;

struct World {
    HiManualClock clock;
    DoubleWorld w;
    World() {
        w.add_containers();
        DataUnit err;
        if (!nci_init(w.p, err)) std::abort();
    }
};

World& world() {
    static World* w = new World;
    return *w;
}

void settle() {
    for (int i = 0; i < 12; ++i) dispatch_recursive(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    World& wd = world();
    AsyncDoubleIO io;
    NCAsyncIO::install(&io);
    const char* mises[] = {"m0", "m1", "m2",
                           "/systemId=name:\"t\"/serverTableType=1/systemId=name:\"u\""};
    unsigned places = data[0] & 15, nmis = 1 + ((data[0] >> 4) & 3);
    for (unsigned m = 0; m < nmis; ++m) {
        if (!(data[1] & (1u << m))) io.templates[mises[m]] = {"t"};
        if (!(data[1] & (16u << m))) io.managers.insert({mises[m], "t"});
        for (unsigned long id = 1; id < 8; id += 2)
            io.nodes.insert(std::string(mises[m]) + ":" + std::to_string(id));
    }
    io.refuse.insert("m1:6");
    io.empty_waiter.insert("m2:4");
    NCTopoInfoList l;
    for (unsigned i = 0; i < places; ++i) l.add_topo_info(i % 8, DataUnit(mises[i % nmis]));
    Outcome out;
    double timeout = data[2] % 40;
    nci_async_request_start("t", l, Callback(&on_done, &out), (data[2] & 64) ? "tag" : nullptr,
                            timeout);
    settle();
    for (size_t i = 3; i < size; ++i) {
        unsigned arg = data[i] >> 3;
        std::vector<std::string> sent;
        for (auto& [mis, hs] : io.sent)
            for (auto& h : hs) sent.push_back(h);
        switch (data[i] & 7) {
            case 0:  // a look-up reply, maybe again
                if (!io.lookups.empty()) io.reply(arg % io.lookups.size());
                break;
            case 1:  // a creation report
                if (!sent.empty())
                    NCAsyncReqMonitor::process_mosi_create(NC_Mosi(du(sent[arg % sent.size()])));
                break;
            case 2:  // a creation failure
                if (!sent.empty()) io.report_failure(sent[arg % sent.size()], "refused");
                break;
            case 3: {  // a report of another start or a malformed handle
                std::string h = arg & 1 ? std::string("garbage+") + std::to_string(arg)
                                        : str(NCReqHandle("t", "m0", 0, "", arg).get_req_handle());
                io.report_failure(h, "x");
                NCAsyncReqMonitor::process_mosi_create(NC_Mosi(du(h)));
                break;
            }
            case 4:  // time passes: ticks, caps, time-outs
                wd.clock.advance(1000L * (arg + 1));
                break;
            default:
                break;
        }
        settle();
    }
    // The end: look-ups run out of time and every request sent is reported created, so
    // that even a start without time limit ends.
    setenv("VX_NCI_MAX_WAIT", "30", 1);
    for (int i = 0; i < 40 && out.calls == 0; ++i) {
        for (auto& [mis, hs] : std::vector(io.sent))
            for (auto& h : hs) NCAsyncReqMonitor::process_mosi_create(NC_Mosi(du(h)));
        wd.clock.advance(5000);
        settle();
    }
    unsetenv("VX_NCI_MAX_WAIT");
    settle();
    if (out.calls != 1 || NCAsyncReqMonitor::in_progress() != 0 || io.bad_args != 0) std::abort();
    NCAsyncIO::install(nullptr);
    return 0;
}
