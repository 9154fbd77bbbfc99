// Blob tables: key/value rows kept in database tables, one table per blob
// store, over the process's database connection (ifx/sql.h).
//
// A row is found through an integer hash of its key held in the indexed
// column keyhashed; the full key is kept inside the row's byte column, so
// that rows whose keys hash alike are told apart. Tables of the second kind
// (type 1) carry a second key, also hashed into an indexed column, by which
// many rows are listed and removed together.
//
// Results: 0 success, 100 no such row (or the end of an iteration), -1 a
// failure of these functions, INFX_EXISTS for an insert of a stored key,
// any other value the SQL error code of the failing statement.
//
// Single-threaded: all tables share the one connection. At most
// INFX_MAX_TABLES tables are open at a time.
#pragma once

#include <cstdint>
#include <string>

enum {
    INFX_MAX_TABLES = 20,
    INFX_TABLE_NAME_LEN = 18,  // longer names are cut to this length
    INFX_INDEX_STEM_LEN = 14,  // the index name is the first 14 characters and "_idx"
    INFX_EXISTS = -239,
};

struct BlobTableContext {
    char table_name[INFX_TABLE_NAME_LEN + 1] = {};
    char index_name[INFX_INDEX_STEM_LEN + 5] = {};
    int type = 0;  // 1: rows with a second key
    // The row last stored, updated or read.
    std::string key;
    std::string key2;
    std::string value;
    int slot = -1;  // the table's number among the open tables; -1: none
    int valid = 0;  // the context holds the row last returned by an iteration
    // Internal state.
    std::string full_name;  // the name as given (lower case)
    std::string row;        // encoding buffer
    std::string walk_key2;  // the second key listed by infx_first/next_key2_val
    bool walking_key2 = false;

    BlobTableContext() {
        key.reserve(1024);
        key2.reserve(1024);
        value.reserve(4096);
        row.reserve(5120);
    }
    ~BlobTableContext();
    BlobTableContext(const BlobTableContext&) = delete;
    BlobTableContext& operator=(const BlobTableContext&) = delete;
};

// Trace lines on standard output when non-zero.
extern int esql_info;

// The key hash of the keyhashed and secondkey columns.
int32_t infx_key_hash(const unsigned char* key, int length);

// Gives the context its table: 0, or -1 when the name is not a plain
// identifier, when 20 tables are open (message 675) or when its cut form
// (18 characters, 14 for the index) collides with another open table's.
int init_xa_context(BlobTableContext* ctx, const char* name, int type);
// Gives the table's slot back (its cursors and statements are freed with the
// last context of the table). The table itself stays.
void infx_release_context(BlobTableContext* ctx);

int infx_table_exists(const char* name);  // 0 exists, 1 does not, else the SQL error
int infx_create_table(BlobTableContext* ctx, const char* name);
int infx_drop_table(BlobTableContext* ctx);

int infx_store(BlobTableContext* ctx, const unsigned char* key, int key_length,
               const unsigned char* value, int value_length, int replace);
int infx_key2_store(BlobTableContext* ctx, const unsigned char* key, int key_length,
                    const unsigned char* key2, int key2_length, const unsigned char* value,
                    int value_length, int replace);
int infx_update(BlobTableContext* ctx, const unsigned char* key, int key_length,
                const unsigned char* value, int value_length);
// value points into the context (null when there is no such row).
int infx_fetch(BlobTableContext* ctx, const unsigned char* key, int key_length,
               const unsigned char*& value, int& value_length);
int infx_destroy(BlobTableContext* ctx, const unsigned char* key, int key_length);

int infx_firstkey(BlobTableContext* ctx, const unsigned char*& key, int& key_length);
int infx_nextkey(BlobTableContext* ctx, const unsigned char*& key, int& key_length);

// 0 with the value of the first row whose second key is key2, or with a null
// value when there is none.
int infx_first_key2_val(BlobTableContext* ctx, const unsigned char* key2, int key2_length,
                        const unsigned char*& value, int& value_length);
int infx_next_key2_val(BlobTableContext* ctx, const unsigned char*& value, int& value_length);
// 1 when a row with that second key exists, 0 when none, negative on failure.
int infx_row_exists(BlobTableContext* ctx, const unsigned char* key2, int key2_length);
// Deletes the rows whose second key is key2: 0, or 100 when there were none.
int infx_key2_destroy(BlobTableContext* ctx, const unsigned char* key2, int key2_length);

// Connection and transactions.
extern int ConnectStatus;
int infx_set_lock_mode(int mode, int seconds);  // 0 not wait, 1 wait seconds, 2 wait
int infx_connect(const char* database);
int infx_disconnect();
int infx_start();
int infx_commit();
int infx_abort();
int infx_update_stats();

// Diagnostics of the last SQL statement (standard output).
extern "C" {
int sqlstate_err();  // 0 success, 1 warning, 100 no data, -1 error
int whenexp_chk(const char* statement);
void disp_sqlstate_err();
void disp_error(const char* statement);
void disp_warning(const char* statement);
void disp_exception(const char* statement, int sqlerr_code, int warn_flg);
int exp_chk(const char* statement, int warn_flg);
int exp_chk2(const char* statement, int warn_flg);
}
