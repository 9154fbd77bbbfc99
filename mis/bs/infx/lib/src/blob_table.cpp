// Blob tables (blob_table.h): key/value rows in database tables, one table per blob store,
// over the process's database connection, with their cursors and statements.
#include "bs/infx/blob_table.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "ifx/sql.h"
#include "mis/mis_cat.h"

int esql_info = 0;
int ConnectStatus = 0;

namespace {

using ifx::Param;
using ifx::Row;

// ---- open tables and the names of their cursors and statements ----

struct OpenTable {
    std::string full, cut, index;
    int refs = 0;
};

struct SlotNames {
    std::string sel_cur, sel_upd_cur, sel_all_cur, ins_stmt, upd_stmt, del_stmt;
    std::string sel_key2_cur, probe_key2_cur, sel_upd_key2_cur, del_key2_stmt;
    std::string probe_all_key2_cur;

    std::string* all[11] = {&sel_cur,          &sel_upd_cur,   &sel_all_cur,       &ins_stmt,
                            &upd_stmt,         &del_stmt,      &sel_key2_cur,      &probe_key2_cur,
                            &sel_upd_key2_cur, &del_key2_stmt, &probe_all_key2_cur};
};

OpenTable g_tables[INFX_MAX_TABLES];
SlotNames g_names[INFX_MAX_TABLES];

void free_slot_names(int slot) {
    for (std::string* name : g_names[slot].all) {
        if (!name->empty()) ifx::free_id(*name);
        name->clear();
    }
}

// ---- messages ----

std::string vformat(const char* fmt, va_list ap) {
    char buf[1024];
    vsnprintf(buf, sizeof buf, fmt, ap);
    return buf;
}

// A catalogue message (or the given text) handed to the diagnostics report.
void report(int number, const char* text, ...) {
    va_list ap;
    va_start(ap, text);
    std::string s = vformat(text != nullptr ? text : vx_mis_cat_text(number), ap);
    va_end(ap);
    whenexp_chk(s.c_str());
}

// A catalogue message written on standard error.
void report_stderr(int number, ...) {
    va_list ap;
    va_start(ap, number);
    std::string s = vformat(vx_mis_cat_text(number), ap);
    va_end(ap);
    fputs(s.c_str(), stderr);
}

void trace(const char* fmt, ...) {
    if (!esql_info) return;
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
}

std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char buf[512];  // statement texts are built in 512 bytes
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return n >= 0 && n < static_cast<int>(sizeof buf) ? std::string(buf) : std::string();
}

bool usable(const BlobTableContext* ctx) {
    return ctx != nullptr && ctx->slot >= 0 && ctx->slot < INFX_MAX_TABLES;
}

// ---- rows ----

void put_be32(std::string& s, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 3; i >= 0; i--) s.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
}

int32_t get_be32(const char* p) {
    uint32_t u = 0;
    for (int i = 0; i < 4; i++) u = (u << 8) | static_cast<unsigned char>(p[i]);
    return static_cast<int32_t>(u);
}

void encode_blob(BlobTableContext* ctx) {
    std::string& r = ctx->row;
    r.clear();
    put_be32(r, static_cast<int32_t>(ctx->key.size()));
    r += ctx->key;
    if (ctx->type == 1) {
        put_be32(r, static_cast<int32_t>(ctx->key2.size()));
        r += ctx->key2;
    }
    r += ctx->value;
}

// Reads a stored row into the context; every stored length is checked
// against the column. -1 (message 676) for a row that does not decode.
int decode_blob(BlobTableContext* ctx, const std::string& col) {
    ctx->key.clear();
    ctx->key2.clear();
    ctx->value.clear();
    long size = static_cast<long>(col.size());
    long klen = size >= 4 ? get_be32(col.data()) : 0;
    if (klen < 1 || klen > size - 5) {
        report_stderr(676, static_cast<int>(klen));
        return -1;
    }
    long pos = 4 + klen;
    long k2len = 0;
    if (ctx->type == 1) {
        k2len = pos + 4 <= size ? get_be32(col.data() + pos) : -1;
        if (k2len < 0 || k2len > size - pos - 5) {
            report_stderr(676, static_cast<int>(k2len));
            return -1;
        }
        pos += 4;
    }
    ctx->key.assign(col, 4, klen);
    if (ctx->type == 1) ctx->key2.assign(col, pos, k2len);
    ctx->value.assign(col, pos + k2len, std::string::npos);
    return 0;
}

bool same(const std::string& a, const unsigned char* b, int n) {
    return static_cast<int>(a.size()) == n && (n == 0 || memcmp(a.data(), b, n) == 0);
}

Param as_bytes(const std::string& s) {
    return Param::bytes(s.data(), s.size());
}

// ---- cursor and statement preparation ----

int create_cursor(BlobTableContext* ctx, std::string& name, const char* name_fmt,
                  const char* prep_id, const char* sql_fmt, int msg_prep, const char* text_prep,
                  int msg_decl, const char* text_decl, bool dirty_read) {
    name = format(name_fmt, ctx->slot);
    std::string sql = format(sql_fmt, ctx->table_name);
    int rc = ifx::prepare(prep_id, sql);
    if (rc != 0) {
        report(msg_prep, text_prep, ctx->table_name);
        name.clear();
        return rc;
    }
    rc = ifx::declare_cursor(name, prep_id);
    if (rc != 0) {
        report(msg_decl, text_decl, ctx->table_name);
        name.clear();
        ifx::free_id(prep_id);
        return rc;
    }
    ifx::free_id(prep_id);
    if (dirty_read && ifx::execute_immediate(" SET ISOLATION TO DIRTY READ") != 0)
        report(900, nullptr, ctx->table_name);
    return 0;
}

int create_stmt(BlobTableContext* ctx, std::string& name, const char* name_fmt,
                const std::string& sql, int msg) {
    name = format(name_fmt, ctx->slot);
    int rc = ifx::prepare(name, sql);
    if (rc != 0) {
        report(msg, nullptr, ctx->table_name);
        name.clear();
    }
    return rc;
}

SlotNames& names(const BlobTableContext* ctx) {
    return g_names[ctx->slot];
}

int create_sel_cur(BlobTableContext* ctx) {
    return create_cursor(ctx, names(ctx).sel_cur, "sel_cur_%d", "prep_sel_id",
                         "SELECT blob FROM %s WHERE keyhashed = ? ;", 677, nullptr, 678, nullptr,
                         false);
}

int create_sel_upd_cur(BlobTableContext* ctx) {
    return create_cursor(ctx, names(ctx).sel_upd_cur, "sel_upd_cur_%d", "prep_sel_upd_id",
                         "SELECT blob FROM %s WHERE keyhashed = ? FOR UPDATE ;", 679, nullptr, 680,
                         nullptr, false);
}

int create_sel_all_cur(BlobTableContext* ctx) {
    return create_cursor(ctx, names(ctx).sel_all_cur, "sel_all_cur_%d", "prep_sel_all_id",
                         "SELECT blob FROM %s;", 681, nullptr, 682, nullptr, false);
}

int create_sel_key2_cur(BlobTableContext* ctx) {
    return create_cursor(ctx, names(ctx).sel_key2_cur, "sel_cur2_%d", "prep_key2_sel_id",
                         "SELECT blob FROM %s WHERE secondkey = ? ;", 677, nullptr, 678, nullptr,
                         true);
}

// The probe reads a few rows of the second key's hash only: a cursor read outside a
// transaction is kept whole by the server, and a parent with many children would make
// every probe read all of them.
constexpr int kProbeRows = 16;

int create_probe_key2_cur(BlobTableContext* ctx) {
    return create_cursor(ctx, names(ctx).probe_key2_cur, "probe_cur2_%d", "probe_key2_sel_id",
                         "SELECT blob FROM %s WHERE secondkey = ? LIMIT 16 ;", 677,
                         "can't prepare probe_key2 cursor, table=%s", 678,
                         "can't declare probe_key2 cursor, table=%s", true);
}

// Every row of the hash, for the rare probe whose first rows all carry other second
// keys of the same hash.
int create_probe_all_key2_cur(BlobTableContext* ctx) {
    return create_cursor(ctx, names(ctx).probe_all_key2_cur, "probe_all_cur2_%d",
                         "probe_all_key2_sel_id", "SELECT blob FROM %s WHERE secondkey = ? ;", 677,
                         "can't prepare probe_key2 cursor, table=%s", 678,
                         "can't declare probe_key2 cursor, table=%s", true);
}

int create_sel_upd_key2_cur(BlobTableContext* ctx) {
    return create_cursor(ctx, names(ctx).sel_upd_key2_cur, "sel_upd_cur2_%d", "prep_sel_upd2_id",
                         "SELECT blob FROM %s WHERE secondkey = ? FOR UPDATE ;", 679, nullptr, 680,
                         nullptr, false);
}

int create_ins_stmt(BlobTableContext* ctx) {
    const char* fmt =
        ctx->type == 1 ? "INSERT INTO %s VALUES ( ?, ? ,? );" : "INSERT INTO %s VALUES ( ?, ? );";
    return create_stmt(ctx, names(ctx).ins_stmt, "ins_stmt_%d", format(fmt, ctx->table_name), 683);
}

int create_upd_stmt(BlobTableContext* ctx) {
    if (names(ctx).sel_upd_cur.empty()) return -1;
    return create_stmt(ctx, names(ctx).upd_stmt, "upd_stmt_%d",
                       format("UPDATE %s SET blob = ? WHERE CURRENT OF %s ;", ctx->table_name,
                              names(ctx).sel_upd_cur.c_str()),
                       684);
}

int create_del_stmt(BlobTableContext* ctx) {
    if (names(ctx).sel_upd_cur.empty()) return -1;
    return create_stmt(ctx, names(ctx).del_stmt, "del_stmt_%d",
                       format("DELETE FROM %s WHERE CURRENT OF %s ;", ctx->table_name,
                              names(ctx).sel_upd_cur.c_str()),
                       685);
}

int create_del_key2_stmt(BlobTableContext* ctx) {
    if (names(ctx).sel_upd_key2_cur.empty()) return -1;
    return create_stmt(ctx, names(ctx).del_key2_stmt, "del_key2_stmt_%d",
                       format("DELETE FROM %s WHERE CURRENT OF %s ;", ctx->table_name,
                              names(ctx).sel_upd_key2_cur.c_str()),
                       685);
}

// Opens a cursor, preparing it first when needed and once more after a failure.
int open_with_retry(BlobTableContext* ctx, std::string& name, int (*create)(BlobTableContext*),
                    const Param* param) {
    int rc = name.empty() ? create(ctx) : 0;
    if (rc != 0) return rc;
    std::span<const Param> params(param, param != nullptr ? 1 : 0);
    rc = ifx::open_cursor(name, params);
    if (rc == 0) return 0;
    trace("open of cursor %s failed (%d), preparing it again\n", name.c_str(), rc);
    if ((rc = create(ctx)) != 0) return rc;
    return ifx::open_cursor(name, params);
}

// Executes a slot statement, preparing it when needed; after a failure it is
// prepared again and executed once more.
int exec_with_retry(BlobTableContext* ctx, std::string& name, int (*create)(BlobTableContext*),
                    std::span<const Param> params, int msg_second) {
    int rc = name.empty() ? create(ctx) : 0;
    if (rc == 0) rc = ifx::execute(name, params);
    if (rc == 0 || rc == 100) return rc;
    if ((rc = create(ctx)) != 0) return rc;
    rc = ifx::execute(name, params);
    if (rc != 0 && rc != 100) report(msg_second, nullptr, ctx->table_name);
    return rc;
}

// Looks for the row of a key; for update the update cursor stays open on it.
// Rows that do not decode are reported and passed over; when one was seen and
// the key was not found, a strict search fails (-1) rather than say "no row".
int find_row(BlobTableContext* ctx, const unsigned char* key, int key_length, bool for_update,
             bool strict = false) {
    int32_t hash = infx_key_hash(key, key_length);
    SlotNames& n = names(ctx);
    std::string& cursor = for_update ? n.sel_upd_cur : n.sel_cur;
    int (*create)(BlobTableContext*) = for_update ? create_sel_upd_cur : create_sel_cur;
    int rc = cursor.empty() ? create(ctx) : 0;
    if (rc != 0) return rc;
    Param p = Param::integer(hash);
    rc = ifx::open_cursor(cursor, std::span<const Param>(&p, 1));
    if (rc != 0) {
        trace("find_row: open failed (%d), table=%s\n", rc, ctx->table_name);
        if (for_update) {
            // The positioned statements name the cursor: they are prepared again with it.
            if (!n.upd_stmt.empty()) ifx::free_id(n.upd_stmt);
            if (!n.del_stmt.empty()) ifx::free_id(n.del_stmt);
            n.upd_stmt.clear();
            n.del_stmt.clear();
        }
        if ((rc = create(ctx)) == 0) rc = ifx::open_cursor(cursor, std::span<const Param>(&p, 1));
        if (rc != 0) {
            report(for_update ? 686 : 687, nullptr, ctx->table_name);
            return rc;
        }
    }
    trace("find_row: Fetching row from table %s, keyhashed %ld\n", ctx->table_name,
          static_cast<long>(hash));
    int tries = 0;
    bool bad_row = false;
    Row row;
    for (;;) {
        rc = ifx::fetch(cursor, row);
        tries++;
        if (rc != 0) break;
        if (row.empty() || row[0].is_null()) continue;
        if (row[0].kind != ifx::Value::Bytes) {
            fprintf(stderr, vx_mis_cat_text(689), -1);
            ifx::close_cursor(cursor);
            return -1;
        }
        if (decode_blob(ctx, row[0].data) != 0) {
            bad_row = true;
            continue;
        }
        if (same(ctx->key, key, key_length)) {
            if (!for_update) ifx::close_cursor(cursor);
            return 0;
        }
    }
    if (rc == 100) {
        trace("find_row: No row found in %d tries, table=%s.\n", tries, ctx->table_name);
        if (bad_row && strict) rc = -1;  // the row may be the one that did not decode
    } else {
        report(688, nullptr, ctx->table_name);
    }
    int keep = rc;
    ifx::close_cursor(cursor);
    return keep;
}

// Next row of an iteration cursor that decodes (and, with key2, carries that second key).
int next_row(BlobTableContext* ctx, const std::string& cursor, const std::string* key2,
             const char* fetch_error, bool cursor_first = false) {
    Row row;
    for (;;) {
        int rc = ifx::fetch(cursor, row);
        if (rc == 100) {
            ifx::close_cursor(cursor);
            return 100;
        }
        if (rc != 0) {
            if (cursor_first) {
                report(0, fetch_error, cursor.c_str(), ctx->table_name);
            } else {
                report(0, fetch_error, ctx->table_name);
            }
            ifx::close_cursor(cursor);
            return rc;
        }
        if (row.empty() || row[0].is_null() || row[0].kind != ifx::Value::Bytes) continue;
        if (decode_blob(ctx, row[0].data) != 0) continue;
        if (key2 != nullptr && ctx->key2 != *key2) continue;
        return 0;
    }
}

std::string lower_name(const char* name) {
    std::string s = name != nullptr ? name : "";
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

int store_common(BlobTableContext* ctx, const unsigned char* key, int key_length,
                 const unsigned char* key2, int key2_length, const unsigned char* value,
                 int value_length, int replace) {
    bool two = key2 != nullptr;
    if (!usable(ctx) || (ctx->type == 1) != two || key == nullptr || key_length <= 0 ||
        value == nullptr || value_length <= 0 || (two && key2_length <= 0))
        return -1;
    int rc;
    if (replace) {
        rc = infx_update(ctx, key, key_length, value, value_length);
        if (rc != 100) return rc;
    } else {
        rc = find_row(ctx, key, key_length, false);
        if (rc == 0) return INFX_EXISTS;
        if (rc != 100) return rc;
    }
    ctx->key.assign(reinterpret_cast<const char*>(key), key_length);
    if (two) ctx->key2.assign(reinterpret_cast<const char*>(key2), key2_length);
    ctx->value.assign(reinterpret_cast<const char*>(value), value_length);
    encode_blob(ctx);
    Param params[3] = {Param::integer(infx_key_hash(key, key_length)), as_bytes(ctx->row), {}};
    if (two)
        params[1] = Param::integer(infx_key_hash(key2, key2_length)),
        params[2] = as_bytes(ctx->row);
    rc = exec_with_retry(ctx, names(ctx).ins_stmt, create_ins_stmt,
                         std::span<const Param>(params, two ? 3 : 2), 694);
    if (rc != 0) return rc;
    ctx->valid = 0;
    return 0;
}

}  // namespace

BlobTableContext::~BlobTableContext() {
    infx_release_context(this);
}

int32_t infx_key_hash(const unsigned char* key, int length) {
    static const uint32_t kWeights[16] = {61, 59, 53, 47, 43, 41, 37, 31,
                                          29, 23, 17, 13, 11, 7,  3,  1};
    if (key == nullptr || length <= 0) return 0;
    int n = length < 128 ? length : 128;
    uint32_t h = 0;
    for (int i = 0; i < n; i++) h = (h + kWeights[i % 16] * key[i]) * 5;
    return static_cast<int32_t>(h);
}

int init_xa_context(BlobTableContext* ctx, const char* name, int type) {
    infx_release_context(ctx);
    ctx->table_name[0] = ctx->index_name[0] = '\0';
    ctx->key.clear();
    ctx->key2.clear();
    ctx->value.clear();
    ctx->row.clear();
    ctx->walk_key2.clear();
    ctx->walking_key2 = false;
    ctx->valid = 0;
    ctx->type = type;
    ctx->slot = -1;
    std::string full = lower_name(name);
    if (!ifx::is_identifier(full, 128)) {
        fprintf(stderr, "init_xa_context: refused table name \"%s\"\n", name ? name : "(null)");
        return -1;
    }
    std::string cut = full.substr(0, INFX_TABLE_NAME_LEN);
    std::string index = full.substr(0, INFX_INDEX_STEM_LEN) + "_idx";
    snprintf(ctx->table_name, sizeof ctx->table_name, "%s", cut.c_str());
    snprintf(ctx->index_name, sizeof ctx->index_name, "%s", index.c_str());
    ctx->full_name = full;

    int free_slot = -1;
    for (int i = 0; i < INFX_MAX_TABLES; i++) {
        OpenTable& t = g_tables[i];
        if (t.refs == 0) {
            if (free_slot < 0) free_slot = i;
            continue;
        }
        if (t.full == full) {
            t.refs++;
            ctx->slot = i;
            return 0;
        }
        if (t.cut == cut || t.index == index) {
            fprintf(stderr, "init_xa_context: table name \"%s\" collides with open table \"%s\"\n",
                    full.c_str(), t.full.c_str());
            return -1;
        }
    }
    if (free_slot < 0) {
        report_stderr(675, INFX_MAX_TABLES);
        return -1;
    }
    g_tables[free_slot] = OpenTable{full, cut, index, 1};
    free_slot_names(free_slot);
    ctx->slot = free_slot;
    return 0;
}

void infx_release_context(BlobTableContext* ctx) {
    if (!usable(ctx)) return;
    OpenTable& t = g_tables[ctx->slot];
    if (t.refs > 0 && --t.refs == 0) {
        free_slot_names(ctx->slot);
        t = OpenTable{};
    }
    ctx->slot = -1;
    ctx->valid = 0;
}

int infx_table_exists(const char* name) {
    std::string cut = lower_name(name).substr(0, INFX_TABLE_NAME_LEN);
    if (!ifx::is_identifier(cut)) return 1;
    static const char kStmt[] = "tabexists_stmt";
    Param p = Param::text(cut);
    Row row;
    int rc = ifx::execute(kStmt, std::span<const Param>(&p, 1), &row);
    if (rc == ifx::SQL_NO_STATEMENT) {
        rc = ifx::prepare(kStmt, "SELECT tabtype FROM systables WHERE tabname = ?");
        if (rc == 0) rc = ifx::execute(kStmt, std::span<const Param>(&p, 1), &row);
    }
    if (rc == 0) return 0;
    if (rc == 100 || rc == ifx::SQL_NOTABLE) return 1;
    whenexp_chk("infx_table_exists");
    return rc;
}

int infx_create_table(BlobTableContext* ctx, const char* name) {
    if (init_xa_context(ctx, name, ctx->type) != 0) return -1;
    int rc = infx_table_exists(ctx->table_name);
    if (rc == 0) return -1;
    if (rc != 1) return rc;
    const char* columns = ctx->type == 1 ? " (keyhashed integer,secondkey integer,  blob byte)"
                                         : " (keyhashed integer, blob byte)";
    std::string sql = format("CREATE TABLE %s %s LOCK MODE ROW", ctx->table_name, columns);
    if ((rc = ifx::execute_immediate(sql)) != 0) {
        report(690, nullptr, sql.c_str());
        return rc;
    }
    sql = format("CREATE INDEX %s ON %s (keyhashed);", ctx->index_name, ctx->table_name);
    if ((rc = ifx::execute_immediate(sql)) != 0) {
        report(691, nullptr, sql.c_str());
        return rc;
    }
    if (ctx->type == 1) {
        sql = format("CREATE INDEX %s_2  ON %s (secondkey);", ctx->index_name, ctx->table_name);
        if ((rc = ifx::execute_immediate(sql)) != 0) {
            report(691, nullptr, sql.c_str());
            return rc;
        }
    }
    return 0;
}

int infx_drop_table(BlobTableContext* ctx) {
    if (!usable(ctx)) return -1;
    free_slot_names(ctx->slot);  // their statements name the table
    int rc;
    if (ctx->index_name[0] != '\0') {
        std::string sql = format("DROP INDEX %s", ctx->index_name);
        if ((rc = ifx::execute_immediate(sql)) != 0) {
            report(692, nullptr, sql.c_str());
            return rc;
        }
        if (ctx->type == 1) {
            sql = format("DROP INDEX %s_2", ctx->index_name);
            if ((rc = ifx::execute_immediate(sql)) != 0) {
                report(692, nullptr, sql.c_str());
                return rc;
            }
        }
    }
    if (ctx->table_name[0] != '\0') {
        std::string sql = format("DROP TABLE %s", ctx->table_name);
        if ((rc = ifx::execute_immediate(sql)) != 0) {
            report(693, nullptr, sql.c_str());
            return rc;
        }
    }
    ctx->valid = 0;
    return 0;
}

int infx_store(BlobTableContext* ctx, const unsigned char* key, int key_length,
               const unsigned char* value, int value_length, int replace) {
    return store_common(ctx, key, key_length, nullptr, 0, value, value_length, replace);
}

int infx_key2_store(BlobTableContext* ctx, const unsigned char* key, int key_length,
                    const unsigned char* key2, int key2_length, const unsigned char* value,
                    int value_length, int replace) {
    if (key2 == nullptr) return -1;
    return store_common(ctx, key, key_length, key2, key2_length, value, value_length, replace);
}

int infx_update(BlobTableContext* ctx, const unsigned char* key, int key_length,
                const unsigned char* value, int value_length) {
    if (!usable(ctx) || key == nullptr || key_length <= 0 || value == nullptr || value_length <= 0)
        return -1;
    int rc = find_row(ctx, key, key_length, true);
    if (rc != 0) return rc;
    SlotNames& n = names(ctx);
    ctx->value.assign(reinterpret_cast<const char*>(value), value_length);
    encode_blob(ctx);  // key and second key as read
    Param p = as_bytes(ctx->row);
    rc = n.upd_stmt.empty() ? create_upd_stmt(ctx) : 0;
    if (rc == 0) rc = ifx::execute(n.upd_stmt, std::span<const Param>(&p, 1));
    if (rc != 0) {
        if ((rc = find_row(ctx, key, key_length, true)) != 0) return rc;
        ctx->value.assign(reinterpret_cast<const char*>(value), value_length);
        encode_blob(ctx);
        p = as_bytes(ctx->row);
        if ((rc = create_upd_stmt(ctx)) == 0)
            rc = ifx::execute(n.upd_stmt, std::span<const Param>(&p, 1));
        if (rc != 0) {
            report(695, nullptr, ctx->table_name);
            ifx::close_cursor(n.sel_upd_cur);
            return rc;
        }
    }
    long rows = ifx::rowcount();
    ctx->valid = 0;
    ifx::free_id(n.upd_stmt);
    n.upd_stmt.clear();
    rc = ifx::close_cursor(n.sel_upd_cur);  // ends the update outside a transaction
    if (rc != 0) return rc;
    return rows == 1 ? 0 : -1;
}

int infx_fetch(BlobTableContext* ctx, const unsigned char* key, int key_length,
               const unsigned char*& value, int& value_length) {
    value = nullptr;
    value_length = 0;
    if (!usable(ctx) || key == nullptr || key_length <= 0) return -1;
    if (ctx->valid && same(ctx->key, key, key_length)) {
        value = reinterpret_cast<const unsigned char*>(ctx->value.data());
        value_length = static_cast<int>(ctx->value.size());
        return 0;
    }
    int rc = find_row(ctx, key, key_length, false, true);
    if (rc == 0) {
        value = reinterpret_cast<const unsigned char*>(ctx->value.data());
        value_length = static_cast<int>(ctx->value.size());
        return 0;
    }
    return rc == 100 ? 0 : rc;
}

int infx_destroy(BlobTableContext* ctx, const unsigned char* key, int key_length) {
    if (!usable(ctx) || key == nullptr || key_length <= 0) return -1;
    int rc = find_row(ctx, key, key_length, true);
    if (rc != 0) return rc;
    SlotNames& n = names(ctx);
    rc = n.del_stmt.empty() ? create_del_stmt(ctx) : 0;
    if (rc == 0) rc = ifx::execute(n.del_stmt);
    if (rc != 0 && rc != 100) {
        if ((rc = create_del_stmt(ctx)) != 0) {
            ifx::close_cursor(n.sel_upd_cur);
            return rc;
        }
        if ((rc = ifx::execute(n.del_stmt)) != 0) report(696, nullptr, ctx->table_name);
    }
    ifx::free_id(n.del_stmt);
    n.del_stmt.clear();
    int closed = ifx::close_cursor(n.sel_upd_cur);
    ctx->valid = 0;
    return rc != 0 ? rc : closed;
}

int infx_firstkey(BlobTableContext* ctx, const unsigned char*& key, int& key_length) {
    key = nullptr;
    key_length = 0;
    if (!usable(ctx)) return -1;
    SlotNames& n = names(ctx);
    int rc = open_with_retry(ctx, n.sel_all_cur, create_sel_all_cur, nullptr);
    if (rc != 0) {
        report(697, nullptr, ctx->table_name);
        return rc;
    }
    rc = next_row(ctx, n.sel_all_cur, nullptr, vx_mis_cat_text(698));
    if (rc != 0) return rc;
    ctx->valid = 1;
    key = reinterpret_cast<const unsigned char*>(ctx->key.data());
    key_length = static_cast<int>(ctx->key.size());
    return 0;
}

int infx_nextkey(BlobTableContext* ctx, const unsigned char*& key, int& key_length) {
    key = nullptr;
    key_length = 0;
    if (!usable(ctx)) return -1;
    SlotNames& n = names(ctx);
    if (n.sel_all_cur.empty()) return -1;
    int rc = next_row(ctx, n.sel_all_cur, nullptr, vx_mis_cat_text(699), true);
    if (rc == 100) trace("infx_nextkey: At end of table\n");
    if (rc != 0) return rc;
    ctx->valid = 1;
    key = reinterpret_cast<const unsigned char*>(ctx->key.data());
    key_length = static_cast<int>(ctx->key.size());
    return 0;
}

int infx_first_key2_val(BlobTableContext* ctx, const unsigned char* key2, int key2_length,
                        const unsigned char*& value, int& value_length) {
    if (!usable(ctx) || ctx->type != 1 || key2 == nullptr || key2_length <= 0) return -1;
    SlotNames& n = names(ctx);
    Param p = Param::integer(infx_key_hash(key2, key2_length));
    int rc = open_with_retry(ctx, n.sel_key2_cur, create_sel_key2_cur, &p);
    if (rc != 0) {
        report(697, nullptr, ctx->table_name);
        return rc;
    }
    ctx->walk_key2.assign(reinterpret_cast<const char*>(key2), key2_length);
    ctx->walking_key2 = true;
    rc = next_row(ctx, n.sel_key2_cur, &ctx->walk_key2,
                  "infx_first_key2_val: Fetch ERROR, table=%s");
    if (rc != 0) {
        ctx->walking_key2 = false;
        return rc == 100 ? 0 : rc;  // value and length are already null and 0
    }
    ctx->valid = 1;
    value = reinterpret_cast<const unsigned char*>(ctx->value.data());
    value_length = static_cast<int>(ctx->value.size());
    return 0;
}

int infx_next_key2_val(BlobTableContext* ctx, const unsigned char*& value, int& value_length) {
    value = nullptr;
    value_length = 0;
    if (!usable(ctx) || !ctx->walking_key2) return -1;
    int rc = next_row(ctx, names(ctx).sel_key2_cur, &ctx->walk_key2,
                      "infx_next_key2_val: Fetch ERROR, table=%s");
    if (rc != 0) {
        ctx->walking_key2 = false;
        ctx->valid = 0;
        return rc;
    }
    ctx->valid = 1;
    value = reinterpret_cast<const unsigned char*>(ctx->value.data());
    value_length = static_cast<int>(ctx->value.size());
    return 0;
}

int infx_row_exists(BlobTableContext* ctx, const unsigned char* key2, int key2_length) {
    if (!usable(ctx) || ctx->type != 1 || key2 == nullptr || key2_length <= 0) return -1;
    SlotNames& n = names(ctx);
    Param p = Param::integer(infx_key_hash(key2, key2_length));
    std::string want(reinterpret_cast<const char*>(key2), key2_length);
    struct Pass {
        std::string* cursor;
        int (*create)(BlobTableContext*);
    };
    for (Pass pass : {Pass{&n.probe_key2_cur, create_probe_key2_cur},
                      Pass{&n.probe_all_key2_cur, create_probe_all_key2_cur}}) {
        int rc = open_with_retry(ctx, *pass.cursor, pass.create, &p);
        if (rc != 0) {
            report(697, "Error opening probe_sel_cur cursor for table %s", ctx->table_name);
            return rc < 0 ? rc : -1;
        }
        // Rows of the hash read in this pass, whatever their second key.
        int seen = 0;
        Row row;
        for (;;) {
            rc = ifx::fetch(*pass.cursor, row);
            if (rc == 100) break;
            if (rc != 0) {
                report(0, "infx_row_exists: Fetch ERROR, table=%s", ctx->table_name);
                ifx::close_cursor(*pass.cursor);
                return rc < 0 ? rc : -1;
            }
            ++seen;
            if (row.empty() || row[0].is_null() || row[0].kind != ifx::Value::Bytes) continue;
            if (decode_blob(ctx, row[0].data) != 0 || ctx->key2 != want) continue;
            ifx::close_cursor(*pass.cursor);
            return 1;
        }
        ifx::close_cursor(*pass.cursor);
        if (seen < kProbeRows) return 0;  // the first pass saw every row of the hash
    }
    return 0;
}

int infx_key2_destroy(BlobTableContext* ctx, const unsigned char* key2, int key2_length) {
    if (!usable(ctx) || ctx->type != 1 || key2 == nullptr || key2_length <= 0) return -1;
    SlotNames& n = names(ctx);
    Param p = Param::integer(infx_key_hash(key2, key2_length));
    std::string want(reinterpret_cast<const char*>(key2), key2_length);
    int rc = 0;
    // Only rows whose stored second key equals key2 are deleted, not every
    // row whose second key merely hashes alike. A failed pass is undone
    // (outside a transaction) and tried once more.
    for (int attempt = 0; attempt < 2; attempt++) {
        if (attempt > 0) {
            if (!n.del_key2_stmt.empty()) ifx::free_id(n.del_key2_stmt);
            n.del_key2_stmt.clear();
            if ((rc = create_sel_upd_key2_cur(ctx)) != 0) break;
        }
        rc = open_with_retry(ctx, n.sel_upd_key2_cur, create_sel_upd_key2_cur, &p);
        if (rc == 0 && n.del_key2_stmt.empty()) rc = create_del_key2_stmt(ctx);
        int deleted = 0;
        Row row;
        while (rc == 0) {
            rc = ifx::fetch(n.sel_upd_key2_cur, row);
            if (rc != 0) break;
            if (row.empty() || row[0].kind != ifx::Value::Bytes) continue;
            if (decode_blob(ctx, row[0].data) != 0 || ctx->key2 != want) continue;
            rc = ifx::execute(n.del_key2_stmt);
            if (rc == 0) deleted++;
        }
        if (rc == 100) {
            rc = ifx::close_cursor(n.sel_upd_key2_cur);
            if (rc == 0) {
                ctx->valid = 0;
                return deleted > 0 ? 0 : 100;
            }
        } else {
            ifx::close_cursor(n.sel_upd_key2_cur);
        }
    }
    report(696, nullptr, ctx->table_name);
    return rc;
}

int infx_set_lock_mode(int mode, int seconds) {
    std::string sql;
    switch (mode) {
        case 0:
            sql = "SET LOCK MODE TO NOT WAIT;";
            break;
        case 1:
            sql = format("SET LOCK MODE TO WAIT %d;", seconds < 0 ? 0 : seconds);
            break;
        case 2:
            sql = "SET LOCK MODE TO WAIT;";
            break;
        default:
            return -1;
    }
    int rc = ifx::execute_immediate(sql);
    if (rc != 0) whenexp_chk("infx_set_lock_mode");
    return rc;
}

int infx_connect(const char* database) {
    if (database == nullptr || ifx::connect(database) != 0) {
        report_stderr(700, database != nullptr ? database : "");
        return -1;
    }
    ConnectStatus = 1;
    return 0;
}

int infx_disconnect() {
    ifx::disconnect();
    ConnectStatus = 0;
    return 0;
}

static int run_work(const char* sql, const char* failure) {
    int rc = ifx::execute_immediate(sql);
    if (rc != 0) whenexp_chk(failure);
    return rc;
}

int infx_start() {
    return run_work("BEGIN WORK", "infx_start: failed to start transaction");
}
int infx_commit() {
    return run_work("COMMIT WORK", "infx_commit: failed to commit");
}
int infx_abort() {
    return run_work("ROLLBACK WORK", "infx_abort: failed to abort transaction");
}
int infx_update_stats() {
    return run_work("UPDATE STATISTICS HIGH", "infx_abort: failed to update statistics");
}
