// Any text as an album's derivation: it is read whole or refused with an error of the
// library; a refused text leaves the album's derivation, scope and filter as they were,
// and an accepted one gives a depth range that starts at the base's depth.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hi_d3_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static D3PlatformData* body = [] {
        Platform p = d3test::platform();
        init_mirel3g_types(p);
        auto* b = new D3PlatformData(DataUnit("fuzz"));
        b->hi_take();
        b->set_system_id("/s=1");
        return b;
    }();
    Platform plat(body);
    Platform::set_default_platform(plat);
    std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos) return 0;  // a C text ends at its first NUL
    try {
        D3Derivation d = d3_parse_derivation(body, hi_du(text));
        if (!d.base || d.min_depth > d.max_depth || d.min_depth < d3_full_depth(d.base)) std::abort();
    } catch (ExceptionType* e) {
        delete e;
    }
    Album a(DataUnit(""), plat);
    a.set_derivation(DataUnit("/s=1/LV(1)"));
    auto* ab = static_cast<D3AlbumData*>(a.body());
    try {
        a.set_derivation(hi_du(text));
    } catch (ExceptionType* e) {
        delete e;
        if (hi_str(a.get_derivation()) != "/s=1/LV(1)" || ab->scope != MessScope(NTH_LEVEL, 1) || ab->filter ||
            ab->min_depth != 2 || ab->max_depth != 2)
            std::abort();
    }
    return 0;
}
