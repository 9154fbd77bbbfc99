// Any bytes as lpstat's output: both listings parse without a crash, and every printer
// name is a non-empty word without blanks.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "apptk/Lpstat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view out(reinterpret_cast<const char*>(data), size);
    auto check = [](const std::string& name) {
        if (name.empty() || name.find_first_of(" \t\n\r\f\v") != std::string::npos) abort();
    };
    if (auto d = apptk::parse_lpstat_default(out)) check(*d);
    auto names = apptk::parse_lpstat_devices(out);
    if (names.size() > apptk::kMaxPrinters) abort();
    for (const auto& n : names) check(n);
    return 0;
}
