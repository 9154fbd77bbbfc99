// Building and sending the lines of a debug command's answer.
#include "mis/DebugLines.h"

#include <cstdarg>
#include <cstdio>

#include "pmi/DebugCommand.h"

namespace dbglines {

// Measures with a null buffer first, then formats through a second argument list, since the first
// pass uses up its own. Empty output or a formatting error gives an empty string.
std::string fmt(const char* f, ...) {
    va_list a;
    va_start(a, f);
    va_list b;
    va_copy(b, a);
    int n = std::vsnprintf(nullptr, 0, f, a);
    va_end(a);
    std::string s;
    if (n > 0) {
        // The extra byte takes vsnprintf's terminating zero.
        s.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(s.data(), s.size(), f, b);
        s.resize(static_cast<size_t>(n));
    }
    va_end(b);
    return s;
}

void send(DbgProtoArgv& args, const std::string& text) {
    DbgProto::respond(args,
                      DataUnit(text.size(), reinterpret_cast<const unsigned char*>(text.data())),
                      DbgProto::Plain);
}

}  // namespace dbglines
