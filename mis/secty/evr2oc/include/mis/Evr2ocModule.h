// The event-to-object-class module's start-up (the list itself: mis/Evr2oc.h).
//
// Single-threaded.
#pragma once

// The module's start-up, run by its step at level 8 (callable alone in tests).
bool evr2oc_load();
