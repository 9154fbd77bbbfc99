// The daemon's debug channel: every diagnostic of the collector, its entries and their
// files, on standard error (the log file once detached), while "-debug" is given.
#pragma once

#include "pmi/Debug.h"

extern Debug datacollection_debug;

// Switches the channel on or off.
void dc_debug_switch(bool on);
