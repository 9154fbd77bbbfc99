// A time limit given in the installation's settings as seconds.
#pragma once

// The setting `name` as milliseconds (fractions of a second allowed, at least 1 ms); dflt
// when it is unset or empty. A text that is not a positive number of seconds below 10^7
// also gives dflt, and *refused then points at it so that the caller can say so.
long seconds_setting_ms(const char* name, long dflt, const char** refused);
