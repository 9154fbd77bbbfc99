// Blob rows in a database table (blob_table.h) behind the BlobKV interface.
#pragma once

#include <memory>
#include <string>

#include "bs/BlobKV.h"
#include "bs/infx/blob_table.h"

namespace vxbs {

class TableBlobStore : public BlobKV {
  public:
    // The store of table `name`, created when missing; null when the table
    // cannot be given a slot or created. Needs a database connection.
    static std::unique_ptr<TableBlobStore> open(const char* name, bool with_key2);
    // Closes the store; the table and its rows stay.
    ~TableBlobStore() override = default;

    bool has_key2() const override { return ctx_.type == 1; }
    int store(Bytes key, Bytes value, int replace) override;
    int store(Bytes key, Bytes key2, Bytes value, int replace) override;
    int fetch(Bytes key, Bytes& value) override;
    int destroy(Bytes key) override;
    int firstkey(Bytes& key) override;
    int nextkey(Bytes& key) override;
    int first_key2_val(Bytes key2, Bytes& value) override;
    int next_key2_val(Bytes& value) override;
    int row_exists(Bytes key2) override;
    int destroy_key2(Bytes key2) override;

    BlobTableContext& context() { return ctx_; }

  private:
    TableBlobStore() = default;
    BlobTableContext ctx_;
};

}  // namespace vxbs
