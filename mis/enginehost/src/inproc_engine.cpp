// The in-process engine of the fuzz target and the benchmark.
#include "inproc_engine.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

InProcEngine& InProcEngine::get(long extra) {
    static InProcEngine* e = [extra] {
        auto* engine = new InProcEngine();
        setenv("VX_ASN1_MODULE_DIR", VX_ENGINE_STANDARDS, 0);
        char tmpl[] = "/tmp/vx_inproc_engine_XXXXXX";
        std::string dir = mkdtemp(tmpl) ? tmpl : "";
        engine->permit_all();
        if (dir.empty() || !host_start_up((dir + "/DBM").c_str(), engine->failure)) {
            if (engine->failure.empty()) engine->failure = "no temporary folder";
        }
        // The stores keep using the folder: it goes when the process ends.
        if (!dir.empty()) {
            static std::string* keep = new std::string(dir);
            std::atexit([] {
                std::error_code ec;
                std::filesystem::remove_all(*keep, ec);
            });
        }
        engine->tree = new OamTree();
        engine->model = new HostModel(*engine->tree);
        host_populate(*engine->model, extra);
        return engine;
    }();
    return *e;
}
