// A port number read from a setting (the environment or a settings file), checked whole
// before a server takes it.
#pragma once

#include <string>

// The port `value` names for the setting `name`: decimal digits (a leading '-' where
// `lowest` is below 0), blanks around them allowed, from `lowest` to 65535. Anything else
// (70000, "12abc", "", a number below `lowest`) is refused: false, `port` untouched, and
// `why` reads `<name> is not a port number (<lowest> to 65535): "<value>"`, the value
// quoted whole, a byte that is not printable written as \xNN.
bool port_setting(const char* name, const char* value, int lowest, int& port, std::string& why);

// `text` in double quotes as an operator reads it back: '"' and '\' escaped with '\',
// any byte outside printable ASCII as \xNN.
std::string quoted_setting(const std::string& text);
