// The daemon's debug channel (datad_debug.h): on standard error, or the log file once
// detached, while "-debug" is given.
#include "datad_debug.h"

Debug datacollection_debug("datacollection_debug", 1, stderr);

void dc_debug_switch(bool on) {
    Debug::able(datacollection_debug.get_name(), on ? 1 : 0, &Debug::ableizer, nullptr);
}
