// Embedded-SQL style access to the server's database, over PostgreSQL.
//
// The process has one logical database connection (as an ESQL/C program
// does): statements and cursors are named, prepared once and reused, and
// every call leaves its outcome in the diagnostics area (SQLCODE, SQLSTATE,
// row count). Statements use the database dialect of the server's SQL code:
// '?' parameter markers, the BYTE column type, "LOCK MODE ROW", "SET LOCK
// MODE", "SET ISOLATION", "UPDATE STATISTICS", "GRANT/REVOKE CONNECT" and the
// catalogue tables systables, systabauth and sysusers are mapped to their
// PostgreSQL counterparts.
//
// Results: 0 success, 100 no (more) rows, negative error codes otherwise:
// -206 no such table, -217 no such column, -201 syntax error, -239
// duplicate value, -310 table exists, -400 cursor not open, -410 no such
// statement, -908 cannot connect, -25582 connection broken, -746 any other
// database error (its SQLSTATE and text are in the diagnostics area).
//
// Outside a transaction every statement commits by itself; "BEGIN WORK"
// starts a transaction, and XA branches (ifx/xa.h) give their own. Within a
// transaction a failed statement makes the whole transaction fail (it can
// only be rolled back). The connection is not thread-safe: it is used from
// one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ifx {

enum : int {
    SQL_OK = 0,
    SQL_NOTFOUND = 100,
    SQL_SYNTAX = -201,
    SQL_NOTABLE = -206,
    SQL_NOCOLUMN = -217,
    SQL_DUPLICATE = -239,
    SQL_TABLE_EXISTS = -310,
    SQL_NOPERMISSION = -272,
    SQL_CURSOR_NOT_OPEN = -400,
    SQL_NO_STATEMENT = -410,
    SQL_BAD_NAME = -354,  // a statement, cursor or object name that is not a plain identifier
    SQL_NOT_CONNECTED = -349,
    SQL_CONNECT_FAILED = -908,
    SQL_CONNECTION_BROKEN = -25582,
    SQL_OTHER = -746,
};

// The outcome of the last call, like the ESQL/C communication area.
struct Diagnostics {
    int sqlcode = 0;
    char sqlstate[6] = "00000";
    long rowcount = 0;  // rows inserted, updated, deleted or fetched
    std::string message;
    std::string class_origin;
    std::string subclass_origin;
};

const Diagnostics& diagnostics();
inline int sqlcode() {
    return diagnostics().sqlcode;
}
inline const char* sqlstate() {
    return diagnostics().sqlstate;
}
inline long rowcount() {
    return diagnostics().rowcount;
}

// A bound input value.
struct Param {
    enum Kind { Null, Int, Text, Bytes } kind = Null;
    int32_t i = 0;
    const char* data = nullptr;
    size_t size = 0;

    static Param null() { return {}; }
    static Param integer(int32_t v) {
        Param p;
        p.kind = Int;
        p.i = v;
        return p;
    }
    static Param text(std::string_view s) {
        Param p;
        p.kind = Text;
        p.data = s.data();
        p.size = s.size();
        return p;
    }
    static Param bytes(const void* d, size_t n) {
        Param p;
        p.kind = Bytes;
        p.data = static_cast<const char*>(d);
        p.size = n;
        return p;
    }
};

// A fetched column.
struct Value {
    enum Kind { Null, Int, Text, Bytes } kind = Null;
    int64_t i = 0;
    std::string data;  // text or bytes

    bool is_null() const { return kind == Null; }
};

using Row = std::vector<Value>;

// A plain SQL identifier: a letter or '_', then letters, digits or '_'.
bool is_identifier(std::string_view name, size_t max_length = 63);

// CONNECT TO database: a database name (the server is found through the
// usual PG* environment settings), or a libpq connection string when it
// contains '='. A previous connection is closed first.
int connect(const char* database);
// DISCONNECT: closes the connection; open transactions are rolled back,
// prepared XA branches stay in the database.
int disconnect();
bool connected();
// The database name of the connection, empty when not connected.
std::string database();
// True while the statements run inside a transaction (BEGIN WORK, an XA
// branch, or an open update cursor).
bool in_transaction();

// EXECUTE IMMEDIATE (no parameters). A singleton SELECT fills *row when given.
int execute_immediate(std::string_view statement, Row* row = nullptr);
// PREPARE name FROM statement; replaces an earlier statement of that name.
int prepare(std::string_view name, std::string_view statement);
// EXECUTE name USING params. A singleton SELECT fills *row when given (100: no row).
int execute(std::string_view name, std::span<const Param> params = {}, Row* row = nullptr);
// DECLARE cursor FOR statement (a prepared SELECT; "FOR UPDATE" makes an update cursor).
int declare_cursor(std::string_view cursor, std::string_view statement);
// OPEN cursor USING params; an open cursor is closed and opened again.
int open_cursor(std::string_view cursor, std::span<const Param> params = {});
// FETCH cursor INTO row: 0 with a row, 100 after the last row.
int fetch(std::string_view cursor, Row& row);
// CLOSE cursor: closing a cursor that is not open does nothing.
int close_cursor(std::string_view cursor);
// FREE a prepared statement or a cursor.
int free_id(std::string_view name);

}  // namespace ifx
