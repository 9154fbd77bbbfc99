// The database auxiliary process vx_dbaux: the command lines it accepts and
// the statements it runs for them.
//
// A line is "<database>:<command>"; the database must be the process's own.
// The commands are the few forms the server sends (transaction words, table
// privileges, the database's CONNECT privilege, and adding and removing a
// user); each is parsed into its verb, privilege, table and names, and the
// statement that runs is built here from those parts, with quoted
// identifiers and bound values, never from the received text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dbaux {

// Longest command line accepted, without its newline.
constexpr size_t kMaxLine = 4096;

struct Command {
    enum Verb {
        Begin,
        Commit,
        Rollback,
        GrantTable,
        RevokeTable,
        GrantConnect,
        RevokeConnect,
        CreateUser,
        DeleteUser,
    } verb = Begin;
    bool all = false;                // table privilege ALL, else SELECT
    std::string table;               // lower case
    std::vector<std::string> names;  // users, lower case; empty: PUBLIC (table forms)

    bool operator==(const Command&) const = default;
};

// Parses one line (without its newline). False for anything but an accepted
// form naming own_database.
bool parse_line(std::string_view line, std::string_view own_database, Command& out);

// The command as the server writes it (without the database), for traces and tests.
std::string render(const Command& c);

// One statement for the database: text with '?' markers and its bound values.
struct Statement {
    std::string sql;
    std::vector<std::string> params;
};

// The statement of a command on the named database (the connection's own).
Statement statement_for(const Command& c, std::string_view database);

// "name" with embedded double quotes doubled.
std::string quote_ident(std::string_view name);

// Runs commands on the process's database connection (ifx/sql.h), which is
// connected before the first call.
class Executor {
  public:
    explicit Executor(std::string own_database) : own_(std::move(own_database)) {}

    // The answer line to one command line: "OK", or "ERROR:<text>"
    // ("ERROR:refused" for a line that is not an accepted form).
    std::string answer(std::string_view line);
    // Rolls back what the last client left open.
    void client_gone();

  private:
    bool load_identity();
    bool managed(const Command& c);

    std::string own_;
    std::string database_;  // the connection's database
    std::string role_;      // the connection's role
    bool prepared_select_ = false, prepared_all_ = false;
};

}  // namespace dbaux
