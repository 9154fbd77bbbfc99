// Start-up of the metadata repository server (vx_mdr).
#pragma once

class LockFile;

// The settings file and the readiness marker; the environment's VX_MDR_CONFIG_FILE and
// VX_MDR_NOT_READY_FILE name others.
const char* mdr_config_path();
const char* mdr_not_ready_path();

// Reads the settings, opens the debug service and the log file, starts the server,
// removes the marker and runs the dispatch loop for good. Ends the process on failure:
// 255 for unusable settings, 1 for a debug service, folder or port that cannot be had.
// Once the log file takes the server's output, a start-up that ends the process leaves
// what it wrote there on the error stream it was started with too.
[[noreturn]] void mdr_server_main(LockFile& marker);
