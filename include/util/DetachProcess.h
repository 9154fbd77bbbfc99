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
// The log detach_process would open, opened now (its folder made when only that is
// missing), so that a daemon that could not write it ends its start at once rather than
// leaving a server whose output goes nowhere: its descriptor; -1 with `why` empty when
// there is no log, or with `why` "cannot open the log file <path> (<variable>): <reason>".
int open_detach_log(const char* variable, const char* default_name, std::string& why);
// detach_process without a log name, then standard output and standard error into the log
// `log_fd` the caller opened at its start (closed here), when it is one.
void detach_process_into(int log_fd);
