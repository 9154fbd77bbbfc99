// Fuzz target: the input as each of the adapter's four configuration files at once; the
// readers must neither crash nor end the process, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "OidTranslationInfo.h"
#include "x3gpp_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static x3gpp_test::Runtime* rt = [] {
        OidNameRegistry::register_n2o(&x3gpp_test::test_names);
        Debug::able("config_debug", 0, Debug::ableizer, nullptr);
        return new x3gpp_test::Runtime;
    }();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    rt->files(bytes, bytes, bytes, bytes.c_str());
    rt->write("vx_3gpp_corba_oid_rdn_map.conf", bytes);
    try {
        OidTranslationInfo::initialize();
    } catch (ExceptionType* e) {
        // A name the look-up cannot answer leaves initialize, as it does in the adapter.
        delete e;
    }
    return 0;
}
