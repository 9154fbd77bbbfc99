// Puts a daemon into a session of its own and sends its output to a log file.
#pragma once

#include <string>

// Starts a new session (without forking; a failure is reported on standard error) and
// reads standard input from /dev/null. With a variable name: the log file is the
// installation value of that variable, else VX_RUNTIME + "/debug/" + default_name (when
// both are known); it is opened for appending (created with mode 0664) and becomes
// standard output and standard error. A log file that cannot be opened is reported on
// standard output, which then stays where it was.
void detach_process(const char* variable, const char* default_name);
// The log file detach_process would open for these arguments; "" when it opens none.
std::string detach_log_path(const char* variable, const char* default_name);
// detach_process without a log name, then standard output and standard error into the log
// `log_fd` the caller opened at its start (closed here), when it is one.
void detach_process_into(int log_fd);
