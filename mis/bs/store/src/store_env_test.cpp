// Test environments: the page-file back end in a temporary directory.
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

// The database back end's environment, when that back end is linked in.
std::unique_ptr<StoreTestEnv> informix_test_env() __attribute__((weak));

std::unique_ptr<StoreTestEnv> store_test_env(const char* backend) {
    if (!BlobBackingStoreIntf::lookup(backend)) return nullptr;
    if (std::string(backend) == "DBM") return std::make_unique<DbmEnv>();
    if (std::string(backend) == "informix" && informix_test_env) return informix_test_env();
    return nullptr;
}
