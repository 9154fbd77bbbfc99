// Mapping of the server's SQL dialect onto PostgreSQL.
#pragma once

#include <string>
#include <string_view>

namespace ifx::detail {

struct Translation {
    enum Kind { Other, Begin, Commit, Rollback, Setting, Select };

    bool ok = false;
    std::string error;  // why the statement was refused
    std::string sql;    // the PostgreSQL text, parameters as $1, $2, ...
    int params = 0;
    Kind kind = Other;
    std::string setting;        // for Setting: which session setting ("lock", "isolation")
    bool for_update = false;    // a SELECT ... FOR UPDATE
    std::string current_of;     // cursor named by WHERE CURRENT OF
    bool changes_rows = false;  // INSERT, UPDATE or DELETE
};

// database: the connection's database, named by GRANT/REVOKE CONNECT.
Translation translate(std::string_view statement, std::string_view database);

}  // namespace ifx::detail
