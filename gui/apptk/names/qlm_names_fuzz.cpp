// Any bytes as names for the three conversions, with and without a table: no crash, no
// read or write beyond the buffers, and the results within their sizes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apptk/QlmNames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string all(reinterpret_cast<const char*>(data), size);
    const size_t nul = all.find('\0');
    const std::string name = all.substr(0, nul);
    const std::string table = nul == std::string::npos ? "" : all.substr(nul + 1);
    for (int flag = 0; flag < 2; ++flag) {
        const char* e = cvt_qlmname2vx(name.c_str(), table.empty() ? nullptr : table.c_str(), static_cast<char>(flag));
        if (!e) continue;
        if (std::strlen(e) > 511) abort();
        const std::string escaped = e;
        const char* back = cvt_vxname2qlm(escaped.c_str());
        if (back && std::strlen(back) > 255) abort();
    }
    (void)cvt_module2schema(name.c_str());
    return 0;
}
