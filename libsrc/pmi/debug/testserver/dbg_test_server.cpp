// A server with nothing but the debug service, for trying the debug port by hand:
//
//   dbg_test_server [port]     (0 or none: an ephemeral port)
//
// It prints the port it listens on, then serves until it is killed.
#include <cstdio>
#include <cstdlib>

#include "pmi/DebugPort.h"
#include "pmi/DebugService.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"

int main(int argc, char** argv) {
    int port = argc > 1 ? std::atoi(argv[1]) : 0;
    try {
        DbgProto_init(nullptr);
        DbgPerf_init(nullptr);
        DbgStats_init(nullptr);
        DbgPort_init(&port);
    } catch (ExceptionType* x) {
        std::fprintf(stderr, "debug service: %s: %s\n", x->name(), x->reason());
        delete x;
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(StdDbgPort->port));
    std::fflush(stdout);
    vx_mis_state = 1;
    dispatch_main_loop();
}
