// Mapping of the server's SQL dialect onto PostgreSQL (translate.h).
#include "translate.h"

#include <cctype>
#include <string>
#include <vector>

namespace ifx::detail {
namespace {

struct Token {
    enum Type { Space, Word, Number, String, QuotedIdent, Marker, Op, Semicolon } type;
    std::string text;
};

bool tokenize(std::string_view s, std::vector<Token>& out, std::string& error) {
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (isspace(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < s.size() && isspace(static_cast<unsigned char>(s[j]))) j++;
            out.push_back({Token::Space, " "});
            i = j;
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            while (i < s.size() && s[i] != '\n') i++;
            out.push_back({Token::Space, " "});
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            size_t end = s.find("*/", i + 2);
            if (end == std::string_view::npos) {
                error = "unterminated comment";
                return false;
            }
            i = end + 2;
            out.push_back({Token::Space, " "});
        } else if (isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t j = i;
            while (j < s.size() &&
                   (isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' || s[j] == '$'))
                j++;
            out.push_back({Token::Word, std::string(s.substr(i, j - i))});
            i = j;
        } else if (isdigit(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < s.size() && (isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.')) j++;
            out.push_back({Token::Number, std::string(s.substr(i, j - i))});
            i = j;
        } else if (c == '\'' || c == '"') {
            size_t j = i + 1;
            for (;;) {
                if (j >= s.size()) {
                    error = "unterminated quoted text";
                    return false;
                }
                if (s[j] == c) {
                    if (j + 1 < s.size() && s[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                j++;
            }
            out.push_back({c == '\'' ? Token::String : Token::QuotedIdent,
                           std::string(s.substr(i, j + 1 - i))});
            i = j + 1;
        } else if (c == '?') {
            out.push_back({Token::Marker, "?"});
            i++;
        } else if (c == ';') {
            out.push_back({Token::Semicolon, ";"});
            i++;
        } else if (c == '=' && i + 1 < s.size() && s[i + 1] == '=') {
            out.push_back({Token::Op, "="});
            i += 2;
        } else if (c == '$') {
            error = "'$' outside quoted text";  // keeps PostgreSQL's own markers and quoting out
            return false;
        } else {
            out.push_back({Token::Op, std::string(1, c)});
            i++;
        }
    }
    return true;
}

std::string upper(const std::string& s) {
    std::string u = s;
    for (char& c : u) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return u;
}

std::string quote_ident(std::string_view s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

}  // namespace

Translation translate(std::string_view statement, std::string_view database) {
    Translation t;
    std::vector<Token> toks;
    if (!tokenize(statement, toks, t.error)) return t;
    while (!toks.empty() &&
           (toks.back().type == Token::Space || toks.back().type == Token::Semicolon))
        toks.pop_back();
    while (!toks.empty() && toks.front().type == Token::Space) toks.erase(toks.begin());
    if (toks.empty()) {
        t.error = "empty statement";
        return t;
    }
    // Indexes of the significant tokens, and their words in upper case.
    std::vector<size_t> sig;
    std::vector<std::string> w;
    for (size_t i = 0; i < toks.size(); i++) {
        if (toks[i].type == Token::Semicolon) {
            t.error = "more than one statement";
            return t;
        }
        if (toks[i].type == Token::Space) continue;
        sig.push_back(i);
        w.push_back(toks[i].type == Token::Word ? upper(toks[i].text) : toks[i].text);
    }
    auto word = [&](size_t k) -> std::string { return k < w.size() ? w[k] : std::string(); };
    auto only = [&](std::initializer_list<const char*> words) {
        if (w.size() != words.size()) return false;
        size_t k = 0;
        for (const char* x : words) {
            if (w[k++] != x) return false;
        }
        return true;
    };

    t.ok = true;
    const std::string first = word(0);
    if ((first == "BEGIN" || first == "COMMIT" || first == "ROLLBACK") &&
        (w.size() == 1 || (w.size() == 2 && (w[1] == "WORK" || w[1] == "TRANSACTION")))) {
        t.kind = first == "BEGIN"    ? Translation::Begin
                 : first == "COMMIT" ? Translation::Commit
                                     : Translation::Rollback;
        t.sql = first;
        return t;
    }
    if (first == "SET" && word(1) == "LOCK" && word(2) == "MODE" && word(3) == "TO") {
        t.kind = Translation::Setting;
        t.setting = "lock";
        if (only({"SET", "LOCK", "MODE", "TO", "NOT", "WAIT"})) {
            t.sql = "SET lock_timeout = 1";
        } else if (only({"SET", "LOCK", "MODE", "TO", "WAIT"})) {
            t.sql = "SET lock_timeout = 0";
        } else if (w.size() == 6 && w[4] == "WAIT" && toks[sig[5]].type == Token::Number &&
                   w[5].size() <= 6 && w[5].find_first_not_of("0123456789") == std::string::npos) {
            t.sql = "SET lock_timeout = " + std::to_string(std::stol(w[5]) * 1000);
        } else {
            t.ok = false;
            t.error = "unknown lock mode";
        }
        return t;
    }
    if (first == "SET" && word(1) == "ISOLATION" && word(2) == "TO") {
        t.kind = Translation::Setting;
        t.setting = "isolation";
        const char* level = nullptr;
        if (only({"SET", "ISOLATION", "TO", "DIRTY", "READ"})) level = "READ UNCOMMITTED";
        if (only({"SET", "ISOLATION", "TO", "COMMITTED", "READ"})) level = "READ COMMITTED";
        if (only({"SET", "ISOLATION", "TO", "CURSOR", "STABILITY"})) level = "READ COMMITTED";
        if (only({"SET", "ISOLATION", "TO", "REPEATABLE", "READ"})) level = "REPEATABLE READ";
        if (level == nullptr) {
            t.ok = false;
            t.error = "unknown isolation level";
            return t;
        }
        t.sql = std::string("SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL ") + level;
        return t;
    }
    if (first == "UPDATE" && word(1) == "STATISTICS") {
        t.sql = "ANALYZE";
        return t;
    }
    if ((first == "GRANT" || first == "REVOKE") && word(1) == "CONNECT" &&
        word(2) == (first == "GRANT" ? "TO" : "FROM")) {
        // GRANT CONNECT TO u1, u2 -> the database's CONNECT privilege.
        std::string users;
        for (size_t k = 3; k < w.size(); k++) {
            const Token& tok = toks[sig[k]];
            bool name = (k - 3) % 2 == 0;
            if (name ? tok.type != Token::Word : tok.text != ",") {
                t.ok = false;
                t.error = "bad user list";
                return t;
            }
            users += name ? tok.text : ", ";
        }
        if (users.empty() || (w.size() - 3) % 2 == 0) {
            t.ok = false;
            t.error = "bad user list";
            return t;
        }
        t.sql = first + " CONNECT ON DATABASE " + quote_ident(database) +
                (first == "GRANT" ? " TO " : " FROM ") + users;
        return t;
    }

    const bool create_table = first == "CREATE" && word(1) == "TABLE";
    if (create_table && w.size() >= 3 && word(w.size() - 3) == "LOCK" &&
        word(w.size() - 2) == "MODE" && (w.back() == "ROW" || w.back() == "PAGE")) {
        toks.resize(sig[w.size() - 3]);
        while (!toks.empty() && toks.back().type == Token::Space) toks.pop_back();
        sig.resize(w.size() - 3);
        w.resize(w.size() - 3);
    }
    t.kind = first == "SELECT" ? Translation::Select : Translation::Other;
    t.changes_rows = first == "INSERT" || first == "UPDATE" || first == "DELETE";
    for (size_t k = 0; k < w.size(); k++) {
        if (w[k] == "FOR" && word(k + 1) == "UPDATE") t.for_update = true;
        if (w[k] == "CURRENT" && word(k + 1) == "OF" && k + 2 < w.size() &&
            toks[sig[k + 2]].type == Token::Word)
            t.current_of = toks[sig[k + 2]].text;
        if (create_table && w[k] == "BYTE" && k > 0 && toks[sig[k - 1]].type == Token::Word)
            toks[sig[k]].text = "bytea";
    }
    for (auto& tok : toks) {
        if (tok.type == Token::Marker) tok.text = "$" + std::to_string(++t.params);
        t.sql += tok.text;
    }
    return t;
}

}  // namespace ifx::detail
