// Fuzz target: the input as value notation for a few attribute types (str_to_asn1) and as
// BER of their values (asn1_to_str); no crash, and a printed text under 1024 characters
// or InvalidX.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "BasicValueConverter.h"
#include "pmi/Asn1Registry.h"
#include "pmi/PMIException.h"

namespace {

const char* const kTypes[] = {"INTEGER", "ENUMERATED { up(0), down(1) }",
                              "SEQUENCE { a INTEGER, b GraphicString, c OBJECT IDENTIFIER OPTIONAL }",
                              "OBJECT IDENTIFIER", "SET OF GraphicString"};
constexpr int kCount = sizeof kTypes / sizeof kTypes[0];

// The last arc of the identifier is the index into kTypes: one ending in ".900.3" gives n = 3,
// OBJECT IDENTIFIER. The arcs before it are not checked, and an index outside the table gives an
// empty type.
Asn1Type resolve(const DataUnit&, const DataUnit&, const Asn1Value& id) {
    Oid o;
    if (!id.decode_oid(o)) return Asn1Type();
    char text[128];
    o.format(text, sizeof text);
    std::string s = text;
    int n = std::atoi(s.substr(s.rfind('.') + 1).c_str());
    if (n < 0 || n >= kCount) return Asn1Type();
    static Asn1Type types[kCount];
    // Each type is built from its notation on first use and then kept; one that came out empty is
    // tried again on the next call.
    if (!types[n]) types[n] = Asn1Type(DataUnit("Fuzz"), kTypes[n], 0);
    return types[n];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static BasicValueConverter** conv = [] {
        Asn1Type::register_any_handler(DataUnit("attributeValue"), DataUnit("attributeId"), &resolve);
        auto** c = new BasicValueConverter*[kCount];
        for (int i = 0; i < kCount; ++i)
            c[i] = new BasicValueConverter(Oid(("1.3.6.1.4.1.32473.86.900." + std::to_string(i)).c_str()));
        return c;
    }();
    // Without a first byte there is no selector, and size - 1 below would wrap around.
    if (size == 0) return 0;
    // The first byte picks the converter, so 7 % 5 = 2 takes the SEQUENCE; the remaining bytes are
    // the input.
    BasicValueConverter& c = *conv[data[0] % kCount];
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        Asn1Value v;
        if (c.str_to_asn1(RWCString(rest), v)) {
            RWCString text;
            // kTextRoom counts the NUL, so 1023 characters pass and 1024 abort.
            if (c.asn1_to_str(v, text) && text.length() >= BasicValueConverter::kTextRoom) std::abort();
        }
    } catch (ExceptionType* e) {
        delete e;
    }
    // A separate try, so bytes refused as text are still tried as BER.
    try {
        Asn1Value ber(DataUnit(rest.size(), reinterpret_cast<unsigned char*>(const_cast<char*>(rest.data()))));
        RWCString text;
        if (ber && c.asn1_to_str(ber, text) && text.length() >= BasicValueConverter::kTextRoom) std::abort();
    } catch (ExceptionType* e) {
        delete e;
    }
    return 0;
}
