// Bytes as a help file: parsed whole or refused, never a crash; a refused file leaves no
// topics, an accepted one has its topics' texts within the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "xthelp/XtHelp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::map<int, std::string> topics;
    std::string error;
    bool ok = xthelp_parse(bytes, topics, error);
    if (!ok && !topics.empty()) std::abort();
    if (ok) {
        std::size_t total = 0;
        for (const auto& [n, text] : topics) {
            if (n < 0) std::abort();
            total += text.size();
        }
        if (total > size) std::abort();
    }
    return 0;
}
