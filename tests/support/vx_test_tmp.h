// Temporary folders of tests that write, kill and reopen files many times over.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace vxtest {

// A fresh folder named <prefix>.XXXXXX, in memory (/dev/shm) where the system has it, else
// in /tmp; "" when none could be made. A killed process leaves what it wrote to the next
// one on either, and only a power loss, which no test makes, tells a disk from memory;
// but a disk that other work keeps busy throttles every write (a crash sweep took minutes
// beside disk-bound work, seconds in memory). The caller removes it.
inline std::string memory_temp_dir(const std::string& prefix) {
    std::error_code ec;
    std::string tmpl = (std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm/" : "/tmp/") + prefix + ".XXXXXX";
    return mkdtemp(tmpl.data()) ? tmpl : "";
}

}  // namespace vxtest
