#include "datad_debug.h"

Debug datacollection_debug("datacollection_debug", 1, stderr);

void dc_debug_switch(bool on) {
    Debug::ableizer(datacollection_debug, on ? 1 : 0, nullptr);
}
