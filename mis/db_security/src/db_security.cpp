// Table privileges and database users kept in step with the platform's users
// (db_security.h), sent to the auxiliary process through its channel.
#include "mis/db_security.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "bs/infx/blob_table.h"
#include "ifx/sql.h"

namespace {

DbAccessExecuteFn g_channel = nullptr;

bool valid_table(const char* table) {
    return table != nullptr && ifx::is_identifier(table, 128);
}
bool valid_user(const char* user) {
    return user != nullptr && ifx::is_identifier(user, 32);
}

std::string lower(const char* s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

void refuse(const char* function, const char* what, const char* name) {
    fprintf(stderr, "%s: refused %s \"%s\"\n", function, what, name != nullptr ? name : "(null)");
}

void report(const char* fmt, const std::string& name) {
    char buf[512];
    snprintf(buf, sizeof buf, fmt, name.c_str());
    whenexp_chk(buf);
}

// Sends a statement to the auxiliary process, or runs it here without a channel.
bool send(const std::string& statement) {
    if (g_channel != nullptr) return g_channel(statement.c_str()) == 1;
    return ifx::execute_immediate(statement) == 0;
}

int change_privilege(bool grant, int all, const char* table, char** users, int count) {
    const char* function = grant ? "grant_privilege" : "revoke_privilege";
    if (!valid_table(table)) {
        refuse(function, "table", table);
        return 0;
    }
    for (int i = 0; i < count; i++) {
        if (users == nullptr || !valid_user(users[i])) {
            refuse(function, "user", users != nullptr ? users[i] : nullptr);
            return 0;
        }
    }
    std::string stmt = std::string(grant ? "GRANT" : "REVOKE") + " " + (all ? "ALL" : "SELECT") +
                       " ON " + table + " " + (grant ? "TO" : "FROM") + " ";
    if (count <= 0) {
        stmt += "PUBLIC ;";
    } else {
        for (int i = 0; i < count; i++) stmt += users[i] + std::string(i + 1 < count ? ", " : ";");
    }
    return send(stmt) ? 1 : 0;
}

// A change of the user list: two statements. Roles belong to the whole database
// server, so each change runs on one side only: through the auxiliary process when
// there is a channel (a role made here inside a transaction would hold the
// auxiliary process's statement on the same role until that transaction ends,
// and the server waits for its answer), else here, inside a transaction (or a
// savepoint of the caller's). A failure undoes what was done on that side.
struct Step {
    std::string local;  // text run here (the name bound as a parameter where it is a literal)
    bool bind_name;
    std::string remote;  // the same statement as sent to the auxiliary process
    std::string undo;    // what reverses it in the auxiliary process
    const char* error;   // report of a local failure
};

int change_user(const std::string& name, const Step (&steps)[2]) {
    if (g_channel != nullptr) {
        std::vector<const Step*> sent;
        for (const Step& s : steps) {
            if (g_channel(s.remote.c_str()) != 1) {
                for (auto it = sent.rbegin(); it != sent.rend(); ++it) g_channel((*it)->undo.c_str());
                return 0;
            }
            sent.push_back(&s);
        }
        return 1;
    }
    bool nested = ifx::in_transaction();
    if (ifx::execute_immediate(nested ? "SAVEPOINT vx_user_change" : "BEGIN WORK") != 0) return 0;
    auto undo_local = [&] {
        ifx::execute_immediate(nested ? "ROLLBACK TO SAVEPOINT vx_user_change" : "ROLLBACK WORK");
    };
    for (const Step& s : steps) {
        int rc;
        if (s.bind_name) {
            ifx::Param p = ifx::Param::text(name);
            rc = ifx::prepare("vx_user_stmt", s.local);
            if (rc == 0) rc = ifx::execute("vx_user_stmt", std::span<const ifx::Param>(&p, 1));
        } else {
            rc = ifx::execute_immediate(s.local);
        }
        if (rc != 0) {
            report(s.error, name);
            undo_local();
            return 0;
        }
    }
    if (ifx::execute_immediate(nested ? "RELEASE SAVEPOINT vx_user_change" : "COMMIT WORK") != 0) {
        undo_local();
        return 0;
    }
    return 1;
}

// One row of a count query with text parameters: the count, or -1.
int count_of(const char* id, const char* sql, std::initializer_list<std::string> values) {
    std::vector<ifx::Param> params;
    for (const std::string& v : values) params.push_back(ifx::Param::text(v));
    ifx::Row row;
    if (ifx::prepare(id, sql) != 0 ||
        ifx::execute(id, std::span<const ifx::Param>(params), &row) != 0 || row.size() != 1)
        return -1;
    return static_cast<int>(row[0].i);
}

}  // namespace

extern "C" {

void set_db_access_execute(DbAccessExecuteFn fn) {
    g_channel = fn;
}

int grant_privilege(int all, const char* table, char** users, int count) {
    return change_privilege(true, all, table, users, count);
}

int revoke_privilege(int all, const char* table, char** users, int count) {
    return change_privilege(false, all, table, users, count);
}

int get_authorized_users(const char* table, char*** users, int* count) {
    if (users == nullptr || count == nullptr) return 0;
    *count = 0;
    *users = nullptr;
    if (!valid_table(table)) {
        refuse("get_authorized_users", "table", table);
        return 0;
    }
    std::string name = lower(table);
    auto fail = [&](const char* fmt, bool close) {
        report(fmt, name);
        if (close) ifx::close_cursor("select_cursor");
        ifx::free_id("select_cursor");
        ifx::free_id("prep_select");
        return 0;
    };
    if (ifx::prepare("prep_select",
                     "SELECT grantee FROM systabauth WHERE tabid == (SELECT tabid FROM systables "
                     "WHERE tabname == ?);") != 0 ||
        ifx::declare_cursor("select_cursor", "prep_select") != 0)
        return fail("get_authorized_users: can't declare cursor, table=%s", false);
    ifx::Param p = ifx::Param::text(name);
    if (ifx::open_cursor("select_cursor", std::span<const ifx::Param>(&p, 1)) != 0)
        return fail("get_authorized_users: can't open cursor, table=%s", false);
    int capacity = 10;
    char** list = static_cast<char**>(calloc(capacity, sizeof(char*)));
    if (list == nullptr) return fail("get_authorized_users: can't fetch, table=%s", true);
    *users = list;
    ifx::Row row;
    int rc;
    while ((rc = ifx::fetch("select_cursor", row)) == 0) {
        std::string grantee = row.empty() ? std::string() : row[0].data;
        while (!grantee.empty() && grantee.back() == ' ') grantee.pop_back();
        if (*count == capacity) {
            char** grown = static_cast<char**>(realloc(*users, (capacity + 10) * sizeof(char*)));
            if (grown == nullptr) return fail("get_authorized_users: can't fetch, table=%s", true);
            memset(grown + capacity, 0, 10 * sizeof(char*));
            capacity += 10;
            *users = grown;
        }
        char* copy = strdup(grantee.c_str());
        if (copy == nullptr) return fail("get_authorized_users: can't fetch, table=%s", true);
        (*users)[(*count)++] = copy;
    }
    if (rc != 100) return fail("get_authorized_users: can't fetch, table=%s", true);
    ifx::close_cursor("select_cursor");
    ifx::free_id("select_cursor");
    ifx::free_id("prep_select");
    return 1;
}

int db_user_exists(const char* user) {
    if (!valid_user(user)) return -1;
    int n = count_of("vx_user_exists", "SELECT count(*) FROM sysusers WHERE username = ?;", {lower(user)});
    return n < 0 ? -1 : n > 0 ? 1 : 0;
}

int table_administrator(const char* table, const char* user) {
    if (!valid_table(table) || user == nullptr || *user == '\0') return -1;
    // Only a role that exists can be asked about.
    int n = count_of("vx_table_admin",
                     "SELECT count(*) FROM pg_catalog.pg_class c, pg_catalog.pg_roles r "
                     "WHERE c.relname = ? AND r.rolname = ? AND c.relkind IN ('r', 'p', 'v', 'm', 'f') "
                     "AND pg_catalog.pg_table_is_visible(c.oid) "
                     "AND pg_catalog.has_table_privilege(r.oid, c.oid, 'SELECT WITH GRANT OPTION')",
                     {lower(table), user});
    return n < 0 ? -1 : n > 0 ? 1 : 0;
}

int create_db_user(const char* user) {
    if (!valid_user(user)) {
        refuse("create_db_user", "user", user);
        return 0;
    }
    std::string u = lower(user);
    const Step steps[2] = {
        {"INSERT INTO sysusers VALUES(?, 'C', 5, null);", true,
         "INSERT INTO sysusers VALUES('" + u + "', 'C', 5, null);",
         "DELETE FROM sysusers WHERE username = '" + u + "';",
         "create_db_user: can't create user %s"},
        {"GRANT CONNECT TO " + u + ";", false, "GRANT CONNECT TO " + u + ";",
         "REVOKE CONNECT FROM " + u + ";", "create_db_user: can't grant connect to %s"},
    };
    return change_user(u, steps);
}

int delete_db_user(const char* user) {
    if (!valid_user(user)) {
        refuse("delete_db_user", "user", user);
        return 0;
    }
    std::string u = lower(user);
    const Step steps[2] = {
        {"REVOKE CONNECT FROM " + u + ";", false, "REVOKE CONNECT FROM " + u + ";",
         "GRANT CONNECT TO " + u + ";", "delete_db_user: can't revoke connect from %s"},
        {"DELETE FROM sysusers WHERE username = ?;", true,
         "DELETE FROM sysusers WHERE username = '" + u + "';",
         "INSERT INTO sysusers VALUES('" + u + "', 'C', 5, null);",
         "delete_db_user: can't delete user %s"},
    };
    return change_user(u, steps);
}

}  // extern "C"
