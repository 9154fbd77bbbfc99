// vx_datad_setup: prepares a ZUZ server for vx_datad. Composes the classes of the
// document "VX Data Collector" (persistent) and their name bindings with the local object
// manager, then creates the collector object TheDataCollector, unlocked.
//
//   vx_datad_setup -mis host:port
//
// Exit status 0 when the collector exists afterwards, 1 on a usage error, 2 otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DataCollector.h"
#include "pmi/Config.h"
#include "pmi/PMIException.h"

namespace {

constexpr double kTimeout = 60.0;
const char* const kLObjMgr = "subsystemId=\"VX-ZUZ\"/subsystemId=\"LocalObjectManager\"";
const char* const kClasses[] = {"{ 1 3 6 1 4 1 32473 2 2 2 24 3 1 }", "{ 1 3 6 1 4 1 32473 2 2 2 24 3 2 }"};
const char* const kBindings[] = {"{ 1 3 6 1 4 1 32473 2 2 2 24 6 1 }", "{ 1 3 6 1 4 1 32473 2 2 2 24 6 2 }"};

DataUnit du(const std::string& s) {
    return DataUnit(s.c_str()).copy();
}

std::string text(const DataUnit& d) {
    const unsigned char* p = d;
    return p ? std::string(reinterpret_cast<const char*>(p), d.size()) : std::string();
}

// One compose action: done, or already done by an earlier setup.
bool compose(Image& mgr, const char* action, const char* oid) {
    std::string reply = text(mgr.call(du(action), du(oid), kTimeout));
    if (mgr.get_error_type() != 0) {
        std::fprintf(stderr, "vx_datad_setup: %s %s: %s\n", action, oid, mgr.get_error_string());
        mgr.reset_error();
        return false;
    }
    // SEQUENCE { code, text }: done, or present from an earlier setup; a binding
    // installed already is refused as such.
    const bool ok = reply.find("code done") != std::string::npos || reply.find("code present") != std::string::npos ||
                    reply.find("rejects name binding") != std::string::npos;
    std::printf("vx_datad_setup: %s %s: %s\n", action, oid, ok ? "ready" : reply.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc != 3 || std::strcmp(argv[1], "-mis") != 0 || !std::strchr(argv[2], ':')) {
        std::fprintf(stderr, "Usage: vx_datad_setup -mis host:port\n");
        return 1;
    }
    const std::string where = argv[2];
    const std::string host = where.substr(0, where.rfind(':'));
    const std::string port = where.substr(where.rfind(':') + 1);
    vx_config.store(strdup("VX_MIS_PORT"), strdup(port.c_str()));
    try {
        Platform p(du("VX"), DataUnit());
        if (!p.connect(du(host), du("vx_datad"), kTimeout)) {
            std::fprintf(stderr, "vx_datad_setup: cannot connect to %s: %s\n", where.c_str(), p.get_error_string());
            return 2;
        }
        Image mgr(du(kLObjMgr), DataUnit(), p);
        bool composed = true;
        for (const char* c : kClasses) composed = compose(mgr, "composePoc", c) && composed;
        for (const char* b : kBindings) composed = compose(mgr, "composeNb", b) && composed;
        if (!composed) return 2;
        Image dc(du(kDataCollectorName), du("dataCollector"), p);
        dc.set_str(du("administrativeState"), du("unlocked"), du("REPLACE"), 0);
        Image ref;
        if (!dc.create(ref, kTimeout)) {
            std::string why = dc.get_error_string();
            dc.reset_error();
            Image again(du(kDataCollectorName), DataUnit(), p);
            if (!again.boot(kTimeout) || !again.exists()) {
                std::fprintf(stderr, "vx_datad_setup: cannot create the collector: %s\n", why.c_str());
                return 2;
            }
        }
        std::printf("vx_datad_setup: collector ready\n");
    } catch (ExceptionType* e) {
        std::fprintf(stderr, "vx_datad_setup: %s %s\n", e->name(), e->reason() ? e->reason() : "");
        delete e;
        return 2;
    }
    std::fflush(nullptr);
    _exit(0);
}
