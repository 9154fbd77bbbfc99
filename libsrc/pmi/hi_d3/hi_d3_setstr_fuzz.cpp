// Any text through set_str of a value of each kind, then printed and read back: no
// crash, and a value that was set prints as text that sets the same value again.
#include <cstdint>
#include <cstdlib>

#include "hi_d3_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const types[] = {"Fixture.Flag", "Fixture.Level", "Fixture.Colour", "Fixture.Ratio",
                                        "Fixture.Blob", "Fixture.Bits",  "Fixture.Record", "Fixture.Names",
                                        "Fixture.Either", "Fixture.Wrapped", "Fixture.Typed"};
    if (size == 0) return 0;
    const char* type = types[data[0] % (sizeof types / sizeof types[0])];
    DataUnit text(size - 1, const_cast<unsigned char*>(data + 1));
    Syntax sy = d3test::syntax(type);
    Morf m(new D3MorfData(sy));
    auto* b = d3_morf(m);
    try {
        b->set_str(text, 0);
    } catch (ExceptionType* e) {
        delete e;
        return 0;
    }
    try {
        DataUnit printed = b->get(0);
        Morf again(new D3MorfData(sy, printed));
        if (!d3_morf(again)->operator==(m)) std::abort();
        b->get_str(0);
    } catch (ExceptionType* e) {
        delete e;
    }
    return 0;
}
