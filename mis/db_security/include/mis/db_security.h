// Table privileges and database users, kept in step with the platform's users.
//
// Changes go to the database auxiliary process through its command channel;
// users (roles of the whole database server) are created and deleted there too,
// or on the server's own connection when there is no channel. Table and
// user names must be plain identifiers (user names are taken in lower
// case); other names are refused before any statement is built.
// Each function returns 1 for success and 0 for failure.
#pragma once

extern "C" {

int grant_privilege(int all, const char* table, char** users, int count);
int revoke_privilege(int all, const char* table, char** users, int count);
// A new array (room for a multiple of 10 names, unused entries null) of new
// names in *users, their number in *count; the caller frees both with free().
int get_authorized_users(const char* table, char*** users, int* count);
int create_db_user(const char* user);
int delete_db_user(const char* user);
// Whether the user exists in the database's user table: 1, 0, or -1 when it cannot
// be asked (or the name is no plain identifier).
int db_user_exists(const char* user);
// Whether the role may pass SELECT on the table on (grant option: the table's owner,
// the auxiliary process's role): 1, 0, or -1 when it cannot be asked.
int table_administrator(const char* table, const char* user);

// The command channel: runs one statement text in the database auxiliary
// process and returns 1 when it succeeded. Without a channel the statements
// of grant and revoke run on the server's own connection, and users are
// created and deleted there only.
typedef int (*DbAccessExecuteFn)(const char* command);
void set_db_access_execute(DbAccessExecuteFn fn);
}
