// The process's database session: its PostgreSQL connections, named
// statements and cursors, and the state shared with the XA entries.
#pragma once

#include <libpq-fe.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ifx/sql.h"
#include "ifx/xa.h"

namespace ifx::detail {

struct Conn {
    PGconn* pg = nullptr;
    std::set<uint64_t> prepared;  // statement ids prepared on this connection
    uint64_t settings_applied = 0;
    bool implicit_txn = false;  // a transaction opened only for an update cursor
    bool in_use = false;        // serves an XA branch
    ~Conn() {
        if (pg != nullptr) PQfinish(pg);
    }
};

struct Statement {
    uint64_t id = 0;
    std::string sql;
    int params = 0;
    bool for_update = false;
    bool changes_rows = false;
    std::string current_of;
};

struct Cursor {
    std::string sql;
    int params = 0;
    bool for_update = false;
    bool open = false;
    bool hold = false;
    bool implicit_owner = false;
    bool exhausted = false;
    Conn* conn = nullptr;
    std::deque<Row> rows;
};

struct Branch {
    enum State { Active, Suspended, Ended, RollbackOnly, Prepared } state = Active;
    XID xid{};
    Conn* conn = nullptr;
};

struct Session {
    std::string database;
    std::vector<std::string> keys, values;     // connection parameters
    std::vector<std::unique_ptr<Conn>> conns;  // conns[0] serves work outside any branch
    Conn* current = nullptr;
    std::map<std::string, Statement, std::less<>> statements;
    std::map<std::string, Cursor, std::less<>> cursors;
    std::map<std::string, std::string> settings;  // applied to every connection
    uint64_t settings_gen = 0;
    uint64_t next_statement = 1;
    std::map<std::string, Branch> branches;  // by global transaction id text
    size_t recover_pos = 0;

    Conn* base() { return conns.empty() ? nullptr : conns[0].get(); }
};

Session& session();
Diagnostics& diag();

// Diagnostics helpers.
void set_ok(long rows = 0);
int set_error(int code, const char* state, const std::string& message);
int set_result_error(PGconn* pg, PGresult* res);

// A connection for a new branch (idle or new); null with diagnostics set on failure.
Conn* acquire_conn();
void release_conn(Conn* c);
// Runs a plain command on a connection; true on success (diagnostics set either way).
bool run(Conn* c, const std::string& sql);
// Marks cursors of c that ended with its transaction as closed.
void transaction_ended(Conn* c);
// Applies the session settings to c when it lacks them.
bool apply_settings(Conn* c, bool force = false);

}  // namespace ifx::detail
