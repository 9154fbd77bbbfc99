// The installation's script of vx_dbaux's role (mis/db_security/install/vx_dbaux_role.sql)
// as statements for database db, so that the tests' databases get the role the way an
// installation does. Its users are compiled with VX_DBAUX_ROLE_SQL, the script's path
// (${VX_DBAUX_ROLE_DEFINITION} in CMake).
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dbsectest {

inline std::vector<std::string> dbaux_role_statements(const std::string& db) {
    std::ifstream in(VX_DBAUX_ROLE_SQL);
    std::string text, line;
    while (std::getline(in, line))
        if (line.rfind("--", 0) != 0) text += line + "\n";
    for (size_t at; (at = text.find(":\"dbname\"")) != std::string::npos;) text.replace(at, 9, "\"" + db + "\"");
    std::vector<std::string> out;
    std::istringstream parts(text);
    for (std::string s; std::getline(parts, s, ';');) {
        size_t b = s.find_first_not_of(" \n"), e = s.find_last_not_of(" \n");
        if (b != std::string::npos) out.push_back(s.substr(b, e - b + 1));
    }
    return out;
}

}  // namespace dbsectest
