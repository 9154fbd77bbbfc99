// The parts of the ZUZ server's start-up that stand on their own: the command line, the
// port settings, the pageable-classes list, the switch to the database user and the exit
// report with its stack listing.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// ---- command line
// Only "-d" (detach), any number of times. False for anything else: `refused` holds the
// word in double quotes, which the usage follows ("-help", which asks for the usage,
// leaves it empty).
bool zuz_parse_args(int argc, char** argv, bool& detach, std::string& refused);

// ---- ports of VX-config
// The port of `value` (the setting `key`, null when absent). Absent: `dflt`, true, with
// the warning to print in `said`. A decimal number from 1 to 65535 (blanks around it
// allowed): that port, true, `said` empty. Anything else is refused: false, with `said`
// naming the key and the value quoted whole (the server does not start).
bool zuz_port_setting(const char* key, const char* value, uint16_t dflt, uint16_t& port, std::string& said);

// ---- pageable classes
// One entry of the list: the number of instances of the class kept in memory before the
// class pages out, and the class OID in dotted text.
struct ZuzPageable {
    int count = 0;
    std::string oid;
};
constexpr size_t kZuzPageableMax = 100;     // entries kept
constexpr size_t kZuzPageableLine = 511;    // longest line read
constexpr size_t kZuzPageableName = 127;    // longest class OID
// What reading the list says: a negative count (the entry is kept) or a line left out.
struct ZuzPageableNote {
    enum Kind { NEGATIVE_COUNT, LINE_LEFT_OUT } kind;
    int line;
    int count;           // NEGATIVE_COUNT
    std::string reason;  // LINE_LEFT_OUT
};
// Reads the list at `path`: "#" starts a comment line, blank lines are skipped, every
// other line is "<class OID> <count>". Lines too long, malformed or beyond the
// kZuzPageableMax-th entry are left out with a note naming the line. A file that cannot
// be opened gives no entry and no note.
std::vector<ZuzPageable> zuz_read_pageable(const char* path, std::vector<ZuzPageableNote>& notes);

// ---- database user
enum class ZuzUserSwitch { SWITCHED, ALREADY, NO_USER, GROUP_FAILED, USER_FAILED };
// Makes the process the user `name` in every user and group ID (real, effective, saved)
// with the user's supplementary groups; nothing when it is that user already. `gid` and
// `uid` give the user's IDs (for the messages).
ZuzUserSwitch zuz_switch_user(const char* name, gid_t& gid, uid_t& uid);

// ---- exit report
// Prepares the stack listing of this process: the command of the installation value
// VX_ZUZ_STACK_TOOL, else "/usr/bin/eu-stack -p %d", split at blanks, with "%d" replaced
// by the process id. Nothing is run when its program is not an executable file. Call once
// the process id is final (after detaching, which does not fork).
void zuz_prepare_stack_tool();
// The argument vector prepared ("" when none), for display.
std::string zuz_stack_tool_command();
// Writes the report's first two lines with write(2) on `fd`, runs the stack tool (fork
// and execv, no shell; the child writes on `fd` too), waits for it,
// and writes the last line. Safe in a signal handler and without free memory.
void zuz_write_exit_report(int fd);
// The process is ending as asked (a usage request, a stop by a termination signal), not
// failing: the report keeps its lines but runs no stack tool, whose listing would read
// as a crash to an operator.
void zuz_exit_without_stack_listing();
