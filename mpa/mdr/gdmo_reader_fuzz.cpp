// Fuzz target: any text to the GDMO reader of vx_mdr_load. It reads the templates or
// gives a reason; it never crashes or hangs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "GdmoReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    GdmoReader reader;
    reader.learn_names(text, "Canonical");
    std::vector<GdmoLoad> loads;
    std::string error;
    if (!reader.read(text, "Canonical", loads, error) && error.empty()) std::abort();
    return 0;
}
