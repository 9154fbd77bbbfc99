// Building and sending the lines of a debug command's answer.
#pragma once

#include <string>

class DbgProtoArgv;

namespace dbglines {

// printf into a string of whatever length the line needs: names and values that go
// into debug answers have no length limit.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));

// Sends `text` as plain output of the command `args` answers.
void send(DbgProtoArgv& args, const std::string& text);

}  // namespace dbglines
