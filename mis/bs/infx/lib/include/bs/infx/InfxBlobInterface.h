// The object face of the blob-table functions (blob_table.h): one table context, made
// for a table name and a table type, and one forwarding operation per function.
//
//   Infx_Blob_Interface t("vx_object", 0);   // 1: rows with a second key
//   if (t.infx_table_exists_Intf("vx_object") == 1) t.infx_create_table_Intf("vx_object");
//   t.infx_store_Intf(key, key_length, value, value_length, 1);
//
// Each operation returns the function's result, or -1 when there is no usable context
// (0 for infx_row_exists_Intf).
#pragma once

#include "bs/infx/blob_table.h"

typedef int TableType;  // 1: a table with a second key; any other value: one key

class Infx_Blob_Interface {
  public:
    Infx_Blob_Interface(const char* name, TableType type);
    ~Infx_Blob_Interface();
    Infx_Blob_Interface(const Infx_Blob_Interface&) = delete;
    Infx_Blob_Interface& operator=(const Infx_Blob_Interface&) = delete;

    // False when the table was refused a context (a name that is not a plain
    // identifier, 20 tables open, or a cut name that collides with an open table's).
    bool usable() const;
    BlobTableContext* context() const { return ctx_; }

    // Gives the context the table again (keeping its type).
    int infx_set_table_name(const char* name);
    int infx_table_exists_Intf(const char* name);
    int infx_create_table_Intf(const char* name);
    int infx_drop_table_Intf(const char* name);
    int infx_store_Intf(const unsigned char* key, int key_length, const unsigned char* value,
                        int value_length, int replace);
    // -1 unless the table has a second key.
    int infx_store_Intf(const unsigned char* key, int key_length, const unsigned char* key2,
                        int key2_length, const unsigned char* value, int value_length, int replace);
    int infx_fetch_Intf(const unsigned char* key, int key_length, const unsigned char*& value,
                        int& value_length);
    int infx_destroy_Intf(const unsigned char* key, int key_length);
    int infx_destroy_key2_Intf(const unsigned char* key2, int key2_length);
    int infx_firstkey_Intf(const unsigned char*& key, int& key_length);
    int infx_nextkey_Intf(const unsigned char*& key, int& key_length);
    // 1 when a row with that second key exists, 0 when none, negative on failure.
    int infx_row_exists_Intf(const unsigned char* key2, int key2_length);
    int infx_firstkey_key2_Intf(const unsigned char* key2, int key2_length,
                                const unsigned char*& value, int& value_length);
    int infx_nextkey_key2_Intf(const unsigned char*& value, int& value_length);

  private:
    BlobTableContext* ctx_;
};
