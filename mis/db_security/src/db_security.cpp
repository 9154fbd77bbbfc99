#include "mis/db_security.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A change of the user list: two statements, run here inside a transaction
// (or a savepoint of the caller's) and sent to the auxiliary process; a
// failure anywhere undoes what was done on both sides.
struct Step {
    std::string local;  // text run here (the name bound as a parameter where it is a literal)
    bool bind_name;
    std::string remote;  // the same statement as sent to the auxiliary process
    std::string undo;    // what reverses it in the auxiliary process
    const char* error;   // report of a local failure
};

int change_user(const std::string& name, const Step (&steps)[2]) {
    bool nested = ifx::in_transaction();
    if (ifx::execute_immediate(nested ? "SAVEPOINT vx_user_change" : "BEGIN WORK") != 0) return 0;
    auto undo_local = [&] {
        ifx::execute_immediate(nested ? "ROLLBACK TO SAVEPOINT vx_user_change" : "ROLLBACK WORK");
    };
    std::vector<const Step*> sent;
    auto undo_remote = [&] {
        if (g_channel == nullptr) return;
        for (auto it = sent.rbegin(); it != sent.rend(); ++it) g_channel((*it)->undo.c_str());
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
            undo_remote();
            return 0;
        }
        if (g_channel != nullptr) {
            if (g_channel(s.remote.c_str()) != 1) {
                undo_local();
                undo_remote();
                return 0;
            }
            sent.push_back(&s);
        }
    }
    if (ifx::execute_immediate(nested ? "RELEASE SAVEPOINT vx_user_change" : "COMMIT WORK") != 0) {
        undo_local();
        undo_remote();
        return 0;
    }
    return 1;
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
