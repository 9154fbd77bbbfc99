// Blob rows in a database table behind the BlobKV interface (TableBlobStore.h).
#include "bs/infx/TableBlobStore.h"

namespace vxbs {
namespace {

int len(Bytes b) {
    return b.size > 0x7fffffff ? -1 : static_cast<int>(b.size);
}

// Table results as BlobKV results: SQL errors stay negative.
int result(int rc) {
    if (rc == 0 || rc == 100 || rc == INFX_EXISTS || rc < 0) return rc;
    return kBsFailed;
}

}  // namespace

std::unique_ptr<TableBlobStore> TableBlobStore::open(const char* name, bool with_key2) {
    std::unique_ptr<TableBlobStore> s(new TableBlobStore);
    s->ctx_.type = with_key2 ? 1 : 0;
    if (init_xa_context(&s->ctx_, name, s->ctx_.type) != 0) return nullptr;
    int rc = infx_table_exists(s->ctx_.table_name);
    if (rc == 1) rc = infx_create_table(&s->ctx_, name);
    return rc == 0 ? std::move(s) : nullptr;
}

int TableBlobStore::store(Bytes key, Bytes value, int replace) {
    return result(infx_store(&ctx_, key.data, len(key), value.data, len(value), replace));
}

int TableBlobStore::store(Bytes key, Bytes key2, Bytes value, int replace) {
    return result(infx_key2_store(&ctx_, key.data, len(key), key2.data, len(key2), value.data,
                                  len(value), replace));
}

int TableBlobStore::fetch(Bytes key, Bytes& value) {
    const unsigned char* v = nullptr;
    int n = 0;
    value = Bytes();
    int rc = infx_fetch(&ctx_, key.data, len(key), v, n);
    if (rc != 0) return result(rc);
    if (v == nullptr) return kBsNotFound;
    value = Bytes(v, n);
    return kBsOk;
}

int TableBlobStore::destroy(Bytes key) {
    return result(infx_destroy(&ctx_, key.data, len(key)));
}

int TableBlobStore::firstkey(Bytes& key) {
    const unsigned char* k = nullptr;
    int n = 0;
    int rc = infx_firstkey(&ctx_, k, n);
    key = rc == 0 ? Bytes(k, n) : Bytes();
    return result(rc);
}

int TableBlobStore::nextkey(Bytes& key) {
    const unsigned char* k = nullptr;
    int n = 0;
    int rc = infx_nextkey(&ctx_, k, n);
    key = rc == 0 ? Bytes(k, n) : Bytes();
    return result(rc);
}

int TableBlobStore::first_key2_val(Bytes key2, Bytes& value) {
    const unsigned char* v = nullptr;
    int n = 0;
    value = Bytes();
    int rc = infx_first_key2_val(&ctx_, key2.data, len(key2), v, n);
    if (rc != 0) return result(rc);
    if (v == nullptr) return kBsNotFound;
    value = Bytes(v, n);
    return kBsOk;
}

int TableBlobStore::next_key2_val(Bytes& value) {
    const unsigned char* v = nullptr;
    int n = 0;
    int rc = infx_next_key2_val(&ctx_, v, n);
    value = rc == 0 ? Bytes(v, n) : Bytes();
    return result(rc);
}

int TableBlobStore::row_exists(Bytes key2) {
    int rc = infx_row_exists(&ctx_, key2.data, len(key2));
    return rc == 1 || rc == 0 ? rc : result(rc);
}

int TableBlobStore::destroy_key2(Bytes key2) {
    return result(infx_key2_destroy(&ctx_, key2.data, len(key2)));
}

}  // namespace vxbs
