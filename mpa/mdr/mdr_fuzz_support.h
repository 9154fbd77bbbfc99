// The fuzz targets' working folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace mdrfuzz {

// A fresh folder /tmp/<prefix>XXXXXX, made once per run and removed when the run ends.
inline const std::string& folder(const char* prefix) {
    static const std::string* dir = [prefix] {
        std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        auto* d = new std::string(tmpl);
        std::atexit([] { std::filesystem::remove_all(*dir); });
        return d;
    }();
    return *dir;
}

}  // namespace mdrfuzz
