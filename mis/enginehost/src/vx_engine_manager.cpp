// vx_engine_manager: a manager of the engine host's stored objects (vx_engine_host
// -stored) for the demonstration, on this process's own CMIS port over loopback.
//
//   vx_engine_manager <port> work    create "demo1" and one object named by the class,
//                                    read, change and act on demo1, create and delete
//                                    "gone"; prints every request with its replies
//   vx_engine_manager <port> check   reads every object below the system and checks
//                                    that what "work" was told is there: demo1 changed,
//                                    the object named by the class, no "gone"
//
// Exits 0 when every reply is the one expected, 1 otherwise, 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_process.h"

namespace {

using hosttest::Manager;

int usage() {
    std::fprintf(stderr, "Usage: vx_engine_manager <port> work|check\n");
    return 2;
}

struct Step {
    const char* what;
    Message* request;
    std::string want;  // the start of the replies as described
};

bool run(const Address& host, Step& s) {
    Manager::Exchange x = Manager::get().exchange(host, s.request);
    std::string got = hosttest::joined(x.replies);
    bool ok = x.final_seen && got.rfind(s.want, 0) == 0;
    std::printf("%-34s -> %s%s\n", s.what, got.empty() ? "(no reply)" : got.c_str(),
                ok ? "" : "   [UNEXPECTED]");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc != 3) return usage();
    char* end = nullptr;
    long port = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end || port <= 0 || port > 65535) return usage();
    bool work = std::strcmp(argv[2], "work") == 0;
    if (!work && std::strcmp(argv[2], "check") != 0) return usage();
    if (!Manager::get().ok()) {
        std::fprintf(stderr, "vx_engine_manager: no CMIS port of its own\n");
        return 1;
    }
    Address host(Address::PRIM, 2, stacktest::loopback_paddr(static_cast<unsigned short>(port)));
    const std::string sys = "sys/";
    bool ok = true;
    if (work) {
        Step steps[] = {
            {"M-CREATE demo1 (single=hello)", hosttest::perf_create({"demo1"}, "hello"),
             "create response sys/demo1 vxPerfID=demo1 single=hello"},
            {"M-CREATE named by the class", hosttest::perf_create({}, "auto", true),
             "create response sys/AUTOG_"},
            {"M-GET demo1", hosttest::perf_get({"demo1"}), "get response sys/demo1 single=hello"},
            {"M-SET demo1 single=changed", hosttest::perf_set({"demo1"}, "changed"),
             "set response sys/demo1 single=changed"},
            {"M-ACTION demo1 vxPerfAction ping", hosttest::perf_action({"demo1"}, "ping"),
             "action response sys/demo1 reply=ping"},
            {"M-CREATE gone", hosttest::perf_create({"gone"}, "brief"), "create response sys/gone"},
            {"M-DELETE gone", hosttest::perf_delete({"gone"}), "delete response sys/gone"},
        };
        for (Step& s : steps) ok = run(host, s) && ok;
    } else {
        Step steps[] = {
            {"M-GET demo1", hosttest::perf_get({"demo1"}), "get response sys/demo1 single=changed"},
            {"M-GET gone", hosttest::perf_get({"gone"}), "no_such_obj_instance sys/gone"},
        };
        for (Step& s : steps) ok = run(host, s) && ok;
        // Every object below the system, the objects first, then the system (which has
        // no single attribute) and the end of the reply.
        Manager::Exchange x =
            Manager::get().exchange(host, hosttest::perf_get({}, MessScope(ALL_LEVELS, 0)));
        std::printf(
            "M-GET below the system, all levels (the system itself has no single "
            "attribute):\n");
        bool auto_named = false;
        for (const std::string& r : x.replies) {
            std::printf("    %s\n", r.c_str());
            auto_named = auto_named || r.find(" " + sys + "AUTOG_") != std::string::npos;
        }
        if (!auto_named) std::printf("    [UNEXPECTED] the object named by the class is missing\n");
        ok = ok && x.final_seen && auto_named;
    }
    std::fflush(nullptr);
    // The association may still be open: leave without the library's static destructors.
    _exit(ok ? 0 : 1);
}
