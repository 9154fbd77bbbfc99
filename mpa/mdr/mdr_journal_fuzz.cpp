// Fuzz target: any bytes as a committed journal file and as a document file of the
// metadata folders. Recovery logs and skips what it cannot use; it never crashes, hangs
// or leaves an error pending.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mdr_fuzz_support.h"
#include "HookKern.h"
#include "MdrActions.h"
#include "MdrMpa.h"
#include "mis/MdrServerVariant.h"

namespace {

void put(const std::string& path, const uint8_t* data, size_t size) {
    ::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    if (size && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    ::fchmod(fd, 0444);
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        ready = true;
        mdr_set_dirs(mdrfuzz::folder("vx_mdr_journalfuzz_").c_str());
        std::filesystem::create_directories(sys_mdr_dir);
        mdr_server_variant_select(&remember_shortname);
        init_oidname(nullptr);
        init_actions_map();
    }
    std::string journal = sys_mdr_dir + "/MAB00000001", doc = sys_mdr_dir + "/document";
    put(journal, data, size);
    // The same bytes behind the magic of a document file.
    std::string with_magic("MdRFiLe", 7);
    with_magic += '\0';
    with_magic.append(reinterpret_cast<const char*>(data), size);
    put(doc, reinterpret_cast<const uint8_t*>(with_magic.data()), with_magic.size());
    PMIException frame;
    struct stat st {};
    MdrSetTransaction::recover_MA(journal.c_str(), st);
    MdrSetTransaction::recover_doc(doc.c_str(), st);
    if (static_cast<ExceptionValue>(frame) != NoException) std::abort();
    return 0;
}
