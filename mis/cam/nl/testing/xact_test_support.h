// Test support for code that keeps its data on page files under transactions: a
// temporary directory removed with everything in it, and a step run inside a
// transaction of its own.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <type_traits>

#include "mis/Pxact.h"

namespace xact_testing {

struct TempDir {
    explicit TempDir(const char* prefix = "vx") {
        std::string t = std::string("/tmp/") + prefix + ".XXXXXX";
        if (mkdtemp(t.data())) path = t;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path;  // empty when the directory could not be made
};

// Runs fn inside a transaction of its own and ends it: true when the transaction
// committed and fn, if it answers, answered true.
template <class F>
bool in_xact(F fn) {
    DataUnit x = PxactTm::mgr().ap_start();
    SchedContext prev = SchedContext::swtch(SchedContext(x));
    bool ok = true;
    if constexpr (std::is_same_v<decltype(fn()), void>)
        fn();
    else
        ok = static_cast<bool>(fn());
    SchedContext::swtch(prev);
    return PxactTm::mgr().ap_end(x) && ok;
}

}  // namespace xact_testing
