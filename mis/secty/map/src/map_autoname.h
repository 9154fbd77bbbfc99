// Names the server gives to maps created without one: "AUTO_" and eight upper-case
// hexadecimal digits from a persistent counter that holds the number of the next name.
#pragma once

#include "mis/Counter.h"
#include "pmi/Asn1Value.h"
#include "pmi/Oid.h"

// The highest number handed out. The counter cannot step past it: one more would read
// as a store without the counter, and numbering would start again at 0 and give names
// already given. Naming is refused (ResourceLimX) once the counter reaches it.
inline constexpr U32 kMapLastAutoNumber = U32_NO_COUNTER - 2;

// Makes the next name (a GraphicString) and steps the counter. False with the error in
// the caller's frame: the counter store's own, or ResourceLimX when the numbers are used
// up.
bool map_auto_name(U32Counter& counters, const Oid& key, Asn1Value& name);
