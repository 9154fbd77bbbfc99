// The process's database session (session.h): its PostgreSQL connections, named statements
// and cursors, and the catalogue views of the server's dialect.
#include "session.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "translate.h"

namespace ifx::detail {

namespace {

// Catalogue tables of the server's dialect, as views over PostgreSQL's own
// catalogue, installed once per database in the schema vx_ifx that every
// connection has last on its search path. Inserting into and deleting from
// sysusers creates and drops a role.
const char kCatalogueMark[] = "vx_ifx catalogue 1";
const char kCatalogueSql[] = R"SQL(
BEGIN;
SELECT pg_advisory_xact_lock(1769235302);
CREATE SCHEMA IF NOT EXISTS vx_ifx;
CREATE OR REPLACE VIEW vx_ifx.systables AS
  SELECT c.oid::integer AS tabid, c.relname::varchar(128) AS tabname,
         pg_catalog.pg_get_userbyid(c.relowner)::varchar(32) AS owner,
         (CASE c.relkind WHEN 'v' THEN 'V' WHEN 'm' THEN 'V' WHEN 'S' THEN 'Q' ELSE 'T' END)::char(1)
           AS tabtype
  FROM pg_catalog.pg_class c
  WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f', 'S') AND pg_catalog.pg_table_is_visible(c.oid);
CREATE OR REPLACE VIEW vx_ifx.systabauth AS
  SELECT DISTINCT pg_catalog.pg_get_userbyid(a.grantor)::varchar(32) AS grantor,
         (CASE WHEN a.grantee = 0 THEN 'public'
               ELSE pg_catalog.pg_get_userbyid(a.grantee) END)::varchar(32) AS grantee,
         c.oid::integer AS tabid
  FROM pg_catalog.pg_class c, LATERAL pg_catalog.aclexplode(c.relacl) a
  WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') AND a.grantee <> c.relowner
    AND pg_catalog.pg_table_is_visible(c.oid);
CREATE OR REPLACE VIEW vx_ifx.sysusers AS
  SELECT r.rolname::varchar(32) AS username, 'C'::char(1) AS usertype,
         5::smallint AS priority, NULL::varchar(8) AS password
  FROM pg_catalog.pg_roles r WHERE r.rolname !~ '^pg_';
CREATE OR REPLACE FUNCTION vx_ifx.sysusers_change() RETURNS trigger LANGUAGE plpgsql AS $f$
DECLARE
  t regclass;
BEGIN
  IF TG_OP = 'INSERT' THEN
    IF NEW.username IS NULL OR NEW.username !~ '^[A-Za-z_][A-Za-z0-9_]*$' THEN
      RAISE EXCEPTION 'invalid user name' USING ERRCODE = '42602';
    END IF;
    EXECUTE format('CREATE ROLE %I LOGIN', lower(NEW.username));
    RETURN NEW;
  END IF;
  FOR t IN SELECT DISTINCT c.oid::regclass
           FROM pg_catalog.pg_class c, LATERAL pg_catalog.aclexplode(c.relacl) a
           WHERE a.grantee = (SELECT oid FROM pg_catalog.pg_roles WHERE rolname = OLD.username)
  LOOP
    EXECUTE format('REVOKE ALL ON %s FROM %I', t, OLD.username);
  END LOOP;
  EXECUTE format('DROP ROLE %I', OLD.username);
  RETURN OLD;
END
$f$;
CREATE OR REPLACE TRIGGER sysusers_change INSTEAD OF INSERT OR DELETE ON vx_ifx.sysusers
  FOR EACH ROW EXECUTE FUNCTION vx_ifx.sysusers_change();
GRANT USAGE ON SCHEMA vx_ifx TO PUBLIC;
GRANT SELECT ON vx_ifx.systables, vx_ifx.systabauth, vx_ifx.sysusers TO PUBLIC;
COMMENT ON SCHEMA vx_ifx IS 'vx_ifx catalogue 1';
COMMIT;
)SQL";

struct CodeMap {
    const char* state;
    int code;
};
const CodeMap kCodes[] = {
    {"02000", SQL_NOTFOUND},
    {"23505", SQL_DUPLICATE},
    {"42710", SQL_DUPLICATE},
    {"42P07", SQL_TABLE_EXISTS},
    {"42P01", SQL_NOTABLE},
    {"42703", SQL_NOCOLUMN},
    {"42601", SQL_SYNTAX},
    {"42501", SQL_NOPERMISSION},
    {"34000", SQL_CURSOR_NOT_OPEN},
    {"26000", SQL_NO_STATEMENT},
    {"3D000", -329},
    {"21000", -284},
    {"40P01", -143},
    {"55P03", -244},
    {"57014", -213},
    {"42704", -319},
};

int map_state(const char* state) {
    if (state == nullptr) return SQL_OTHER;
    if (strncmp(state, "08", 2) == 0) return SQL_CONNECTION_BROKEN;
    for (const auto& m : kCodes) {
        if (strcmp(m.state, state) == 0) return m.code;
    }
    return SQL_OTHER;
}

void ignore_notice(void*, const char*) {}

std::string physical_name(uint64_t id) {
    return "vxs_" + std::to_string(id);
}

// Input parameters: integers and texts as text, byte strings in binary.
struct Bound {
    std::vector<std::string> ints;
    std::vector<const char*> values;
    std::vector<int> lengths, formats;

    explicit Bound(std::span<const Param> params) {
        ints.reserve(params.size());
        for (const Param& p : params) {
            switch (p.kind) {
                case Param::Null:
                    values.push_back(nullptr);
                    lengths.push_back(0);
                    formats.push_back(0);
                    break;
                case Param::Int:
                    ints.push_back(std::to_string(p.i));
                    values.push_back(ints.back().c_str());
                    lengths.push_back(0);
                    formats.push_back(0);
                    break;
                case Param::Text:
                    ints.emplace_back(p.data, p.size);  // needs a terminating zero
                    values.push_back(ints.back().c_str());
                    lengths.push_back(0);
                    formats.push_back(0);
                    break;
                case Param::Bytes:
                    values.push_back(p.size > 0 ? p.data : "");
                    lengths.push_back(static_cast<int>(p.size));
                    formats.push_back(1);
                    break;
            }
        }
    }
    int count() const { return static_cast<int>(values.size()); }
};

uint64_t get_be(const char* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

Row decode_row(PGresult* res, int r) {
    Row row(PQnfields(res));
    for (int f = 0; f < PQnfields(res); f++) {
        if (PQgetisnull(res, r, f)) continue;
        const char* v = PQgetvalue(res, r, f);
        int len = PQgetlength(res, r, f);
        Value& out = row[f];
        switch (PQftype(res, f)) {
            case 16:  // bool
                out.kind = Value::Int;
                out.i = len > 0 && v[0] != 0;
                break;
            case 21:  // int2
                out.kind = Value::Int;
                out.i = static_cast<int16_t>(get_be(v, 2));
                break;
            case 23:  // int4
                out.kind = Value::Int;
                out.i = static_cast<int32_t>(get_be(v, 4));
                break;
            case 26:  // oid
                out.kind = Value::Int;
                out.i = static_cast<uint32_t>(get_be(v, 4));
                break;
            case 20:  // int8
                out.kind = Value::Int;
                out.i = static_cast<int64_t>(get_be(v, 8));
                break;
            case 18:
            case 19:
            case 25:
            case 1042:
            case 1043:  // char, name, text, bpchar, varchar
                out.kind = Value::Text;
                out.data.assign(v, len);
                break;
            default:
                out.kind = Value::Bytes;
                out.data.assign(v, len);
                break;
        }
    }
    return row;
}

bool require_connection() {
    if (session().base() != nullptr) return true;
    set_error(SQL_NOT_CONNECTED, "08003", "not connected to a database");
    return false;
}

Conn* open_conn() {
    Session& s = session();
    std::vector<const char*> keys, values;
    for (size_t i = 0; i < s.keys.size(); i++) {
        keys.push_back(s.keys[i].c_str());
        values.push_back(s.values[i].c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    auto c = std::make_unique<Conn>();
    c->pg = PQconnectdbParams(keys.data(), values.data(), 1);
    if (c->pg == nullptr || PQstatus(c->pg) != CONNECTION_OK) {
        set_error(SQL_CONNECT_FAILED, "08001",
                  c->pg != nullptr ? PQerrorMessage(c->pg) : "out of memory");
        return nullptr;
    }
    PQsetNoticeProcessor(c->pg, ignore_notice, nullptr);
    if (!run(c.get(), "SET search_path TO \"$user\", public, vx_ifx")) return nullptr;
    s.conns.push_back(std::move(c));
    return s.conns.back().get();
}

void install_catalogue(Conn* c) {
    const char* params[] = {kCatalogueMark};
    PGresult* res = PQexecParams(c->pg,
                                 "SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = 'vx_ifx' "
                                 "AND pg_catalog.obj_description(oid, 'pg_namespace') = $1",
                                 1, nullptr, params, nullptr, nullptr, 0);
    bool present = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1;
    PQclear(res);
    if (present) return;
    res = PQexec(c->pg, kCatalogueSql);
    PQclear(res);
    // Without the privilege to install it the catalogue look-ups fail later with -206.
    if (PQtransactionStatus(c->pg) != PQTRANS_IDLE) PQclear(PQexec(c->pg, "ROLLBACK"));
}

Conn* current_conn() {
    Session& s = session();
    return s.current != nullptr ? s.current : s.base();
}

bool ensure_prepared(Conn* c, const Statement& st) {
    if (c->prepared.count(st.id)) return true;
    PGresult* res = PQprepare(c->pg, physical_name(st.id).c_str(), st.sql.c_str(), 0, nullptr);
    bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
    if (!ok) set_result_error(c->pg, res);
    PQclear(res);
    if (ok) c->prepared.insert(st.id);
    return ok;
}

// Sets the diagnostics from a result and frees it.
int complete(Conn* c, PGresult* res, bool changes_rows, Row* row) {
    int rc;
    switch (PQresultStatus(res)) {
        case PGRES_COMMAND_OK: {
            long rows = atol(PQcmdTuples(res));
            if (changes_rows && rows == 0) {
                rc = set_error(SQL_NOTFOUND, "02000", "");
                diag().message.clear();
            } else {
                set_ok(rows);
                rc = SQL_OK;
            }
            break;
        }
        case PGRES_TUPLES_OK: {
            int n = PQntuples(res);
            if (row != nullptr && n == 0) {
                rc = set_error(SQL_NOTFOUND, "02000", "");
                diag().message.clear();
            } else if (row != nullptr && n > 1) {
                rc = set_error(-284, "21000", "a singleton select returned more than one row");
            } else {
                if (row != nullptr) *row = decode_row(res, 0);
                set_ok(n);
                rc = SQL_OK;
            }
            break;
        }
        default:
            rc = set_result_error(c->pg, res);
            break;
    }
    PQclear(res);
    if (PQtransactionStatus(c->pg) == PQTRANS_IDLE) transaction_ended(c);
    return rc;
}

void close_cursor_entry(Cursor& cur, const std::string& name) {
    if (!cur.open) return;
    Conn* c = cur.conn;
    cur.open = false;
    cur.rows.clear();
    if (c == nullptr || c->pg == nullptr) return;
    PGTransactionStatusType ts = PQtransactionStatus(c->pg);
    if (ts == PQTRANS_INTRANS || (cur.hold && ts == PQTRANS_IDLE))
        PQclear(PQexec(c->pg, ("CLOSE " + name).c_str()));
    if (cur.implicit_owner && c->implicit_txn) {
        ts = PQtransactionStatus(c->pg);
        run(c, ts == PQTRANS_INERROR ? "ROLLBACK" : "COMMIT");
        transaction_ended(c);
    }
}

void drop_statement(Session& s, std::map<std::string, Statement, std::less<>>::iterator it) {
    std::string pname = physical_name(it->second.id);
    for (auto& c : s.conns) {
        if (c->prepared.erase(it->second.id) && PQtransactionStatus(c->pg) != PQTRANS_INERROR)
            PQclear(PQexec(c->pg, ("DEALLOCATE " + pname).c_str()));
    }
    s.statements.erase(it);
}

}  // namespace

Session& session() {
    static Session s;
    return s;
}

Diagnostics& diag() {
    static Diagnostics d;
    return d;
}

void set_ok(long rows) {
    Diagnostics& d = diag();
    d.sqlcode = 0;
    memcpy(d.sqlstate, "00000", 6);
    d.rowcount = rows;
    d.message.clear();
    d.class_origin.clear();
    d.subclass_origin.clear();
}

int set_error(int code, const char* state, const std::string& message) {
    Diagnostics& d = diag();
    d.sqlcode = code;
    snprintf(d.sqlstate, sizeof d.sqlstate, "%.5s", state);
    d.rowcount = 0;
    d.message = message;
    while (!d.message.empty() && d.message.back() == '\n') d.message.pop_back();
    d.class_origin = "ISO 9075";
    d.subclass_origin = "ISO 9075";
    return code;
}

int set_result_error(PGconn* pg, PGresult* res) {
    if (res == nullptr || PQstatus(pg) == CONNECTION_BAD) {
        return set_error(SQL_CONNECTION_BROKEN, "08006", PQerrorMessage(pg));
    }
    const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    const char* text = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    return set_error(map_state(state), state != nullptr ? state : "HY000",
                     text != nullptr ? text : PQresultErrorMessage(res));
}

bool run(Conn* c, const std::string& sql) {
    PGresult* res = PQexec(c->pg, sql.c_str());
    ExecStatusType st = PQresultStatus(res);
    bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    if (ok) {
        set_ok();
    } else {
        set_result_error(c->pg, res);
    }
    PQclear(res);
    return ok;
}

void transaction_ended(Conn* c) {
    c->implicit_txn = false;
    for (auto& [name, cur] : session().cursors) {
        if (cur.open && cur.conn == c && !cur.hold) {
            cur.open = false;
            cur.rows.clear();
        }
    }
}

bool apply_settings(Conn* c, bool force) {
    Session& s = session();
    if (!force && c->settings_applied == s.settings_gen) return true;
    bool ok = true;
    for (const auto& [key, sql] : s.settings) {
        PGresult* res = PQexec(c->pg, sql.c_str());
        ok = ok && PQresultStatus(res) == PGRES_COMMAND_OK;
        PQclear(res);
    }
    c->settings_applied = s.settings_gen;
    return ok;
}

Conn* acquire_conn() {
    Session& s = session();
    for (size_t i = 1; i < s.conns.size(); i++) {
        Conn* c = s.conns[i].get();
        if (!c->in_use && PQstatus(c->pg) == CONNECTION_OK &&
            PQtransactionStatus(c->pg) == PQTRANS_IDLE) {
            c->in_use = true;
            return c;
        }
    }
    Conn* c = open_conn();
    if (c != nullptr) c->in_use = true;
    return c;
}

void release_conn(Conn* c) {
    if (c == nullptr) return;
    transaction_ended(c);
    c->in_use = false;
    Session& s = session();
    if (s.current == c) s.current = s.base();
}

}  // namespace ifx::detail

namespace ifx {

using namespace detail;

const Diagnostics& diagnostics() {
    return diag();
}

bool is_identifier(std::string_view name, size_t max_length) {
    if (name.empty() || name.size() > max_length) return false;
    if (!(isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
    for (char c : name) {
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    }
    return true;
}

int connect(const char* database) {
    disconnect();
    if (database == nullptr || *database == '\0')
        return set_error(SQL_CONNECT_FAILED, "08001", "no database named");
    Session& s = session();
    // A name with '=' (or a URI) is a libpq connection string.
    s.keys = {"dbname", "fallback_application_name"};
    s.values = {database, "vx"};
    Conn* c = open_conn();
    if (c == nullptr) {
        s.conns.clear();
        return diag().sqlcode;
    }
    s.database = PQdb(c->pg);
    s.current = c;
    install_catalogue(c);
    set_ok();
    return SQL_OK;
}

int disconnect() {
    Session& s = session();
    s.cursors.clear();
    s.statements.clear();
    s.branches.clear();
    s.settings.clear();
    s.conns.clear();
    s.current = nullptr;
    s.database.clear();
    s.recover_pos = 0;
    set_ok();
    return SQL_OK;
}

bool connected() {
    return session().base() != nullptr;
}

std::string database() {
    return session().database;
}

bool in_transaction() {
    if (!connected()) return false;
    Conn* c = current_conn();
    return c->in_use || PQtransactionStatus(c->pg) != PQTRANS_IDLE;
}

int execute_immediate(std::string_view statement, Row* row) {
    if (!require_connection()) return diag().sqlcode;
    Session& s = session();
    Translation t = translate(statement, s.database);
    if (!t.ok) return set_error(SQL_SYNTAX, "42601", t.error);
    if (t.params > 0) return set_error(-254, "07001", "parameters need a prepared statement");
    Conn* c = current_conn();
    if (c->in_use && (t.kind == Translation::Begin || t.kind == Translation::Commit ||
                      t.kind == Translation::Rollback))
        return set_error(-535, "25000", "transaction statements are not allowed in an XA branch");
    if (t.kind == Translation::Setting) {
        s.settings[t.setting] = t.sql;
        s.settings_gen++;
    }
    apply_settings(c);
    if (t.kind == Translation::Begin) c->implicit_txn = false;  // the transaction is the user's now
    PGresult* res = PQexecParams(c->pg, t.sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
    if (t.kind == Translation::Setting) c->settings_applied = s.settings_gen;
    return complete(c, res, t.changes_rows, row);
}

int prepare(std::string_view name, std::string_view statement) {
    if (!require_connection()) return diag().sqlcode;
    if (!is_identifier(name)) return set_error(SQL_BAD_NAME, "42602", "bad statement name");
    Session& s = session();
    auto old = s.statements.find(name);
    if (old != s.statements.end()) drop_statement(s, old);
    Translation t = translate(statement, s.database);
    if (!t.ok) return set_error(SQL_SYNTAX, "42601", t.error);
    Statement st;
    st.id = s.next_statement++;
    st.sql = t.sql;
    st.params = t.params;
    st.for_update = t.for_update;
    st.changes_rows = t.changes_rows;
    st.current_of = t.current_of;
    Conn* c = current_conn();
    apply_settings(c);
    if (!ensure_prepared(c, st)) return diag().sqlcode;
    s.statements.emplace(std::string(name), std::move(st));
    set_ok();
    return SQL_OK;
}

int execute(std::string_view name, std::span<const Param> params, Row* row) {
    if (!require_connection()) return diag().sqlcode;
    Session& s = session();
    auto it = s.statements.find(name);
    if (it == s.statements.end()) return set_error(SQL_NO_STATEMENT, "26000", "no such statement");
    const Statement& st = it->second;
    if (static_cast<int>(params.size()) != st.params)
        return set_error(-254, "07001", "wrong number of parameters");
    Conn* c = current_conn();
    if (!st.current_of.empty()) {
        auto cur = s.cursors.find(st.current_of);
        if (cur != s.cursors.end() && cur->second.open) c = cur->second.conn;
    }
    apply_settings(c);
    if (!ensure_prepared(c, st)) return diag().sqlcode;
    Bound b(params);
    PGresult* res = PQexecPrepared(c->pg, physical_name(st.id).c_str(), b.count(), b.values.data(),
                                   b.lengths.data(), b.formats.data(), 1);
    return complete(c, res, st.changes_rows, row);
}

int declare_cursor(std::string_view cursor, std::string_view statement) {
    if (!require_connection()) return diag().sqlcode;
    if (!is_identifier(cursor)) return set_error(SQL_BAD_NAME, "42602", "bad cursor name");
    Session& s = session();
    auto st = s.statements.find(statement);
    if (st == s.statements.end()) return set_error(SQL_NO_STATEMENT, "26000", "no such statement");
    auto it = s.cursors.find(cursor);
    if (it != s.cursors.end()) close_cursor_entry(it->second, it->first);
    Cursor cur;
    cur.sql = st->second.sql;
    cur.params = st->second.params;
    cur.for_update = st->second.for_update;
    s.cursors[std::string(cursor)] = std::move(cur);
    set_ok();
    return SQL_OK;
}

int open_cursor(std::string_view cursor, std::span<const Param> params) {
    if (!require_connection()) return diag().sqlcode;
    Session& s = session();
    auto it = s.cursors.find(cursor);
    if (it == s.cursors.end()) return set_error(SQL_CURSOR_NOT_OPEN, "34000", "no such cursor");
    Cursor& cur = it->second;
    close_cursor_entry(cur, it->first);
    if (static_cast<int>(params.size()) != cur.params)
        return set_error(-254, "07001", "wrong number of parameters");
    Conn* c = current_conn();
    apply_settings(c);
    // Outside a transaction a read cursor is kept over the statements'
    // own commits (WITH HOLD); an update cursor gets a transaction that
    // lasts until the cursor is closed.
    bool hold = false, implicit = false;
    if (!c->in_use) {
        PGTransactionStatusType ts = PQtransactionStatus(c->pg);
        if (ts == PQTRANS_IDLE) {
            if (cur.for_update) {
                if (!run(c, "BEGIN")) return diag().sqlcode;
                c->implicit_txn = implicit = true;
            } else {
                hold = true;
            }
        } else if (c->implicit_txn && !cur.for_update) {
            hold = true;
        }
    }
    std::string sql = "DECLARE " + it->first + " NO SCROLL CURSOR " + (hold ? "WITH HOLD " : "") +
                      "FOR " + cur.sql;
    Bound b(params);
    PGresult* res = PQexecParams(c->pg, sql.c_str(), b.count(), nullptr, b.values.data(),
                                 b.lengths.data(), b.formats.data(), 1);
    if (PQresultStatus(res) != PGRES_COMMAND_OK) {
        int rc = set_result_error(c->pg, res);
        PQclear(res);
        if (implicit) {
            PQclear(PQexec(c->pg, "ROLLBACK"));
            transaction_ended(c);
        }
        return rc;
    }
    PQclear(res);
    cur.open = true;
    cur.hold = hold;
    cur.implicit_owner = implicit;
    cur.exhausted = false;
    cur.conn = c;
    set_ok();
    return SQL_OK;
}

int fetch(std::string_view cursor, Row& row) {
    if (!require_connection()) return diag().sqlcode;
    Session& s = session();
    auto it = s.cursors.find(cursor);
    if (it == s.cursors.end() || !it->second.open)
        return set_error(SQL_CURSOR_NOT_OPEN, "24000", "cursor is not open");
    Cursor& cur = it->second;
    if (cur.rows.empty() && !cur.exhausted) {
        // An update cursor must stand on the row handed out; others read ahead.
        int batch = cur.for_update ? 1 : 64;
        std::string sql = "FETCH FORWARD " + std::to_string(batch) + " FROM " + it->first;
        PGresult* res =
            PQexecParams(cur.conn->pg, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
        if (PQresultStatus(res) != PGRES_TUPLES_OK) {
            int rc = set_result_error(cur.conn->pg, res);
            PQclear(res);
            return rc;
        }
        int n = PQntuples(res);
        for (int r = 0; r < n; r++) cur.rows.push_back(decode_row(res, r));
        cur.exhausted = n < batch;
        PQclear(res);
    }
    if (cur.rows.empty()) {
        set_error(SQL_NOTFOUND, "02000", "");
        diag().message.clear();
        return SQL_NOTFOUND;
    }
    row = std::move(cur.rows.front());
    cur.rows.pop_front();
    set_ok(1);
    return SQL_OK;
}

int close_cursor(std::string_view cursor) {
    Session& s = session();
    auto it = s.cursors.find(cursor);
    set_ok();
    if (it != s.cursors.end()) close_cursor_entry(it->second, it->first);
    return diag().sqlcode;
}

int free_id(std::string_view name) {
    Session& s = session();
    auto cur = s.cursors.find(name);
    if (cur != s.cursors.end()) {
        close_cursor_entry(cur->second, cur->first);
        s.cursors.erase(cur);
    }
    auto st = s.statements.find(name);
    if (st != s.statements.end()) drop_statement(s, st);
    set_ok();
    return SQL_OK;
}

}  // namespace ifx
