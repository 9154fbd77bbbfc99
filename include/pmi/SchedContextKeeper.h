// The program's current scheduling context, for a program that keeps one.
//
// The management library keeps none: SchedContext::current() is empty and
// SchedContext::swtch() changes nothing until a program installs its own operations here.
// The library's own calls (every Callback's construction, Callback::exec) go through the
// installed operations, so the context reaches them however the program's libraries are
// linked and whatever the compiler inlined.
#pragma once

#include "pmi/Callback.h"

// `current` answers SchedContext::current(); `swtch` makes its argument current and
// returns the previous one. Installed once, before any callback that should carry a
// context is made (the server's transaction manager does it when its library is
// loaded); null for either puts back the library's empty one.
void sched_keep_contexts(SchedContext (*current)(), SchedContext (*swtch)(const SchedContext&));
