// The object face of the blob-table functions.
#include <new>

#include "bs/infx/InfxBlobInterface.h"

Infx_Blob_Interface::Infx_Blob_Interface(const char* name, TableType type)
    : ctx_(new (std::nothrow) BlobTableContext()) {
    if (ctx_) init_xa_context(ctx_, name, type);
}

Infx_Blob_Interface::~Infx_Blob_Interface() {
    delete ctx_;  // gives the table's slot back; the table stays
}

bool Infx_Blob_Interface::usable() const {
    return ctx_ && ctx_->slot >= 0;
}

int Infx_Blob_Interface::infx_set_table_name(const char* name) {
    return ctx_ ? init_xa_context(ctx_, name, ctx_->type) : -1;
}

int Infx_Blob_Interface::infx_table_exists_Intf(const char* name) {
    return ctx_ ? infx_table_exists(name) : -1;
}

int Infx_Blob_Interface::infx_create_table_Intf(const char* name) {
    return ctx_ ? infx_create_table(ctx_, name) : -1;
}

int Infx_Blob_Interface::infx_drop_table_Intf(const char*) {
    return ctx_ ? infx_drop_table(ctx_) : -1;
}

int Infx_Blob_Interface::infx_store_Intf(const unsigned char* key, int key_length,
                                         const unsigned char* value, int value_length,
                                         int replace) {
    return ctx_ ? infx_store(ctx_, key, key_length, value, value_length, replace) : -1;
}

int Infx_Blob_Interface::infx_store_Intf(const unsigned char* key, int key_length,
                                         const unsigned char* key2, int key2_length,
                                         const unsigned char* value, int value_length,
                                         int replace) {
    if (!ctx_ || ctx_->type != 1) return -1;
    return infx_key2_store(ctx_, key, key_length, key2, key2_length, value, value_length, replace);
}

int Infx_Blob_Interface::infx_fetch_Intf(const unsigned char* key, int key_length,
                                         const unsigned char*& value, int& value_length) {
    return ctx_ ? infx_fetch(ctx_, key, key_length, value, value_length) : -1;
}

int Infx_Blob_Interface::infx_destroy_Intf(const unsigned char* key, int key_length) {
    return ctx_ ? infx_destroy(ctx_, key, key_length) : -1;
}

int Infx_Blob_Interface::infx_destroy_key2_Intf(const unsigned char* key2, int key2_length) {
    return ctx_ ? infx_key2_destroy(ctx_, key2, key2_length) : -1;
}

int Infx_Blob_Interface::infx_firstkey_Intf(const unsigned char*& key, int& key_length) {
    return ctx_ ? infx_firstkey(ctx_, key, key_length) : -1;
}

int Infx_Blob_Interface::infx_nextkey_Intf(const unsigned char*& key, int& key_length) {
    return ctx_ ? infx_nextkey(ctx_, key, key_length) : -1;
}

int Infx_Blob_Interface::infx_row_exists_Intf(const unsigned char* key2, int key2_length) {
    return ctx_ ? infx_row_exists(ctx_, key2, key2_length) : 0;
}

int Infx_Blob_Interface::infx_firstkey_key2_Intf(const unsigned char* key2, int key2_length,
                                                 const unsigned char*& value, int& value_length) {
    return ctx_ ? infx_first_key2_val(ctx_, key2, key2_length, value, value_length) : -1;
}

int Infx_Blob_Interface::infx_nextkey_key2_Intf(const unsigned char*& value, int& value_length) {
    return ctx_ ? infx_next_key2_val(ctx_, value, value_length) : -1;
}
