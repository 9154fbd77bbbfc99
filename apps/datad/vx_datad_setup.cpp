// vx_datad_setup: prepares a ZUZ server for vx_datad. Composes the classes of the
// document "VX Data Collector" (persistent) and their name bindings with the local object
// manager, then creates the collector object TheDataCollector, unlocked.
//
//   vx_datad_setup -mis host:port [-entry <id> <logFile> <requestFlag> <seconds>]
//
// With -entry it also creates an entry that reads the kernel's vxVersion every second,
// from now for the given seconds, into the file. Exit status 0 when the collector (and the
// entry) exist afterwards, 1 on a usage error, 2 otherwise.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DataCollector.h"
#include "datad_text.h"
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

// Creates the object `name` that obj describes; one an earlier attempt made (the server
// answers a duplicate) is taken as made. False, with why the creation failed, when it
// could not be made and is not there.
bool create_or_find(Image& obj, const std::string& name, Platform& p, std::string& why) {
    Image ref;
    bool created = false;
    try {
        created = obj.create(ref, kTimeout);
        if (!created) why = obj.get_error_string();
    } catch (ExceptionType* x) {
        why = std::string(x->name()) + " " + (x->reason() ? x->reason() : "");
        delete x;
    }
    if (created) return true;
    obj.reset_error();
    Image again(du(name), DataUnit(), p);
    return again.boot(kTimeout) && again.exists();
}

// An entry over the kernel's vxVersion, every second from now for `seconds`.
bool create_entry(Platform& p, const std::string& id, const std::string& file, long flags, long seconds) {
    const std::string name = std::string(kDataCollectorName) + "/dataCollectorEntryId=\"" + id + "\"";
    Image e(du(name), du("dataCollectorEntry"), p);
    const time_t now = time(nullptr);
    const std::pair<std::string, std::string> values[] = {
        {"requestInfo",
         "{ { objectInstance localDistinguishedName: { { { { 2 9 3 5 7 11 }, GraphicString: \"VX-ZUZ\" } } }, "
         "attributeIds { globalForm: { 1 3 6 1 4 1 32473 2 2 2 1 7 4 } } } }"},
        {"grapherInfoList", "{}"},
        {"requestState", "waiting"},
        {"requestFlag", std::to_string(flags)},
        {"logFileMaxSize", "100000"},
        {"requestInterval", "1"},
        {"logFile", "\"" + file + "\""},
        {"requestStart", "\"" + dc_request_time(now) + "\""},
        {"requestStop", "\"" + dc_request_time(now + seconds) + "\""},
        {"administrativeState", "unlocked"}};
    for (const auto& [a, v] : values) e.set_str(du(a), du(v), du("REPLACE"), 0);
    std::string why;
    if (!create_or_find(e, name, p, why)) {
        std::fprintf(stderr, "vx_datad_setup: cannot create the entry %s: %s\n", id.c_str(), why.c_str());
        return false;
    }
    std::printf("vx_datad_setup: entry %s ready\n", id.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool with_entry = argc == 8 && std::strcmp(argv[3], "-entry") == 0;
    if ((argc != 3 && !with_entry) || std::strcmp(argv[1], "-mis") != 0 || !std::strchr(argv[2], ':')) {
        std::fprintf(stderr, "Usage: vx_datad_setup -mis host:port [-entry <id> <logFile> <requestFlag> <seconds>]\n");
        return 1;
    }
    const std::string where = argv[2];
    const std::string host = where.substr(0, where.rfind(':'));
    const std::string port = where.substr(where.rfind(':') + 1);
    vx_config.store(strdup("VX_MIS_PORT"), strdup(port.c_str()));
    const char* stage = "connecting";
    try {
        Platform p(du("VX"), DataUnit());
        if (!p.connect(du(host), du("vx_datad"), kTimeout)) {
            std::fprintf(stderr, "vx_datad_setup: cannot connect to %s: %s\n", where.c_str(), p.get_error_string());
            return 2;
        }
        stage = "composing the classes";
        Image mgr(du(kLObjMgr), DataUnit(), p);
        bool composed = true;
        for (const char* c : kClasses) composed = compose(mgr, "composePoc", c) && composed;
        for (const char* b : kBindings) composed = compose(mgr, "composeNb", b) && composed;
        if (!composed) return 2;
        stage = "creating the collector";
        Image dc(du(kDataCollectorName), du("dataCollector"), p);
        dc.set_str(du("administrativeState"), du("unlocked"), du("REPLACE"), 0);
        std::string why;
        if (!create_or_find(dc, kDataCollectorName, p, why)) {
            std::fprintf(stderr, "vx_datad_setup: cannot create the collector: %s\n", why.c_str());
            return 2;
        }
        std::printf("vx_datad_setup: collector ready\n");
        stage = "creating the entry";
        if (with_entry && !create_entry(p, argv[4], argv[5], std::atol(argv[6]), std::atol(argv[7]))) return 2;
    } catch (ExceptionType* e) {
        std::fprintf(stderr, "vx_datad_setup: %s: %s %s\n", stage, e->name(), e->reason() ? e->reason() : "");
        delete e;
        return 2;
    }
    std::fflush(nullptr);
    _exit(0);
}
