// Test environments of the blob-store back ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "mis/BlobBackingStore.h"

// A fresh temporary directory, removed with its contents.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/vxbs.XXXXXX";
        const char* p = mkdtemp(tmpl);
        path = p ? p : "";
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// What a back end needs around a test: a place for its stores (and, for the database
// back end, a running server).
class StoreTestEnv {
  public:
    virtual ~StoreTestEnv() = default;
    // The name to open a store under: unique per environment.
    virtual std::string store_name(const char* base) = 0;
};

// The environment of the named back end, or null when it cannot run here.
std::unique_ptr<StoreTestEnv> store_test_env(const char* backend);
