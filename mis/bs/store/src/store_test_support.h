// Test environments of the blob-store back ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "mis/BlobBackingStore.h"
#include "vx_test_tmp.h"

// A row value of the tests: an array of one octet string holding s.
inline Asn1ValueArray one(const std::string& s) {
    Asn1ValueArray a(1);
    a[0].encode_octets(TAG_UNIV(4), reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return a;
}

// The contents of an octet-string value.
inline std::string octets_text(const Asn1Value& v) {
    DataUnit d;
    v.decode_octets(d);
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                       d.size());
}

// A fresh temporary directory, removed with its contents (in memory where it can be: the
// sweeps write, kill and reopen stores thousands of times).
struct TempDir {
    std::string path = vxtest::memory_temp_dir("vxbs");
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
