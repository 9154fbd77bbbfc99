// Fuzz target: any octets as an ASN.1 module file of the metadata repository server.
// The look-up must give a module or the empty module, never crash, hang or leave an
// error pending.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mdr_fuzz_support.h"
#include "MdrMpa.h"
#include "pmi/PMIException.h"

namespace {
std::string folder() {
    return mdrfuzz::folder("vx_mdr_fuzz_");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string dir = folder();
    std::string path = dir + "/Fuzzed-Module";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::abort();
    if (size && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    ::close(fd);
    PMIException frame;
    Asn1Module m = asn1_lookup_dir(dir.c_str(), Oid(), DataUnit("Fuzzed-Module"));
    if (m) {
        // A module that was built can be written out again.
        try {
            Asn1Value v = static_cast<Asn1Value>(m);
            (void)static_cast<DataUnit>(v);
        } catch (ExceptionType* e) {
            delete e;
        }
    }
    if (static_cast<ExceptionValue>(frame) != NoException) std::abort();
    return 0;
}
