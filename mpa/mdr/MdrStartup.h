// Start-up of the metadata repository server (vx_mdr).
#pragma once

class LockFile;

// The settings file and the readiness marker; the environment's VX_MDR_CONFIG_FILE and
// VX_MDR_NOT_READY_FILE name others.
const char* mdr_config_path();
const char* mdr_not_ready_path();

// Reads the settings, opens the debug service and the log file, starts the server,
// removes the marker and runs the dispatch loop for good. The server takes no argument:
// one given ends it at once with status 1, named, above the usage. Ends the process on
// failure: 255 for unusable settings (a port key whose value is not a port is named with
// its value, quoted whole), 1 for a debug service, folder or port that cannot be had (a
// port another socket holds named with whose it is). Once the log file takes the
// server's output, a start-up that ends the process leaves what it wrote there on the
// error stream it was started with too.
[[noreturn]] void mdr_server_main(LockFile& marker, int argc, char** argv);
