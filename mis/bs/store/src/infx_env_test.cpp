// Test environment of the database back end: a throw-away PostgreSQL server.
#include <cstdlib>
#include <memory>
#include <string>

#include "ifx/testing/PgServer.h"
#include "mis/BlobInfx.h"
#include "store_test_support.h"

namespace {

class InfxEnv : public StoreTestEnv {
  public:
    // Table names are unique within the test program's database.
    std::string store_name(const char* base) override {
        static int serial = 0;
        return std::string(base) + "_" + std::to_string(++serial);
    }
};

}  // namespace

std::unique_ptr<StoreTestEnv> informix_test_env() {
    auto& pg = ifx::testing::PgServer::instance();
    if (!pg.ok()) return nullptr;
    static bool made = [&] {
        pg.create_database("vxbs_test");
        setenv("VX_MISDB_NAME", "vxbs_test", 1);
        return true;
    }();
    (void)made;
    (void)xa_run_epoch();  // links the back end in
    return std::make_unique<InfxEnv>();
}
