// vx_mdr: the metadata repository server.
#include "MdrStartup.h"
#include "util/LockFile.h"
#include "util/ShutdownManager.h"

// A stop signal ends the server at once; the readiness marker is never created here.
static ShutdownManager shutdown_manager(ShutdownManager::STOP_NOW);
static LockFile mdr_ready(mdr_not_ready_path(), 0);

int main(int argc, char** argv) {
    mdr_server_main(mdr_ready, argc, argv);
}
