// Any bytes as filter text: the parser ends without a crash or a leak (a partial tree
// goes with its root), and a text it accepts prints to a fixed point: printed, read and
// printed again it is the same text, and so is it with its line breaks taken out when no
// item holds one of its own.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filter_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    filtertest::Parsed p = filtertest::parse(text);
    if (!p.accepted) return 0;
    const std::string printed = filtertest::print(p.root.get());
    filtertest::Parsed again = filtertest::parse(printed);
    if (!again.accepted || filtertest::print(again.root.get()) != printed) std::abort();
    bool own_newline = false;
    for (const std::string& item : filtertest::items(p.root.get()))
        own_newline = own_newline || item.find('\n') != std::string::npos;
    if (!own_newline) {
        filtertest::Parsed joined = filtertest::parse(filtertest::without_newlines(printed));
        if (!joined.accepted || filtertest::print(joined.root.get()) != printed) std::abort();
    }
    return 0;
}
