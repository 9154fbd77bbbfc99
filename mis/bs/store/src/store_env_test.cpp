// Test environments: the page-file back end in a temporary directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "store_test_support.h"

namespace {

class DbmEnv : public StoreTestEnv {
  public:
    std::string store_name(const char* base) override { return dir_.path + "/" + base; }

  private:
    TempDir dir_;
};

}  // namespace

// The store folder of the test program (run identity, commit decisions): a temporary
// directory, unless the environment names one. Children started by the tests inherit
// it, so that a child and the process that reopens its stores are one instance.
class StoreFolder : public ::testing::Environment {
  public:
    void SetUp() override {
        if (std::getenv("VX_PAGEFILE_DIR")) return;
        dir_ = std::make_unique<TempDir>();
        setenv("VX_PAGEFILE_DIR", dir_->path.c_str(), 1);
        setenv("VX_STORE_SYNC", "0", 0);  // nothing here survives power loss anyway
    }
    void TearDown() override {
        if (dir_) unsetenv("VX_PAGEFILE_DIR");
        dir_.reset();
    }

  private:
    std::unique_ptr<TempDir> dir_;
};

const auto* const folder_env = ::testing::AddGlobalTestEnvironment(new StoreFolder);

// The database back end's environment (infx_env_test.cpp).
std::unique_ptr<StoreTestEnv> informix_test_env();

std::unique_ptr<StoreTestEnv> store_test_env(const char* backend) {
    if (!BlobBackingStoreIntf::lookup(backend)) return nullptr;
    if (std::string(backend) == "DBM") return std::make_unique<DbmEnv>();
    if (std::string(backend) == "informix") return informix_test_env();
    return nullptr;
}
