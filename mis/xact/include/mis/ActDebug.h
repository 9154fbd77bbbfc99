// The debug-port command "act": lists the activities of the server and the trees of
// their transaction descriptors while it runs.
//
//   act all_act     every activity with its descriptor tree
//   act act_stat    one line per activity (number, state, age, master, subs, name)
//   act desc_stat   one line per descriptor
//
// It only reads. Registered by the start-up step "Activity Debug".
#pragma once

#include <sys/time.h>

#include <string>

class DbgProtoArgv;

class ActDebug {
  public:
    // The command's handler (user data: the node, argument: the DbgProtoArgv).
    static void handler(void* node, void* argv);
    // Answers "Usage incorrect" as an error.
    static void usage(DbgProtoArgv& args);
    // Registers the command; false with the failure raised.
    static bool init();
    // Elapsed time from start to now: days "%2d+", hours "%2d:", minutes and seconds
    // two digits each, printed from the first that is not zero, then always ".%02d"
    // hundredths.
    static std::string print_time(const struct timeval& now, const struct timeval& start);
    // The clock the ages are taken from (replaceable for tests).
    static void (*clock)(struct timeval* now);
};
